#include <mutex>

#include "dialogs_resource.h"
#include "platform/ui/strings.h"

namespace nbx::registration {
namespace {

struct DialogStrings {
  DialogStrings() {
    ui::registerStrings(kDialogModule, {
        {IDS_TRAP_ENTRIES_COLUMNS, "Index\nTrap\nStatus\nDate-Time\nDevice Name\nIP Address\nData\nrfu"},
        {IDS_REMOVE_COLUMNS, "Date-Time\nName\nIP admin address\nSerial number"},
        {IDS_TRAP_ENTRIES_COUNTER, "Allocated entries counter: %1"},
        {IDS_TRAP_ENTRIES_LISTED, "%1 listed entries"},
        {IDS_REMOVE_CIK_ANOMALIES, "Remove CIK anomalies"},
        {IDS_REMOVE_CIK_REQUESTS, "Remove CIK requests"},
        {IDS_REMOVE_REGISTER_REQUESTS, "Remove register requests"},
        {IDS_REMOVE_REQUESTS_QUESTION, "Do you really want to remove these requests?"},
    });
  }
} g_dialogStrings;

}  // namespace

std::string DialogString(unsigned id) { return ui::loadString(kDialogModule, id); }

}  // namespace nbx::registration
