/*
 * Registers the texts of the registration dialogs under one module name and looks them up again by
 * id. Registration happens in the constructor of a file-level object, so no dialog has to call
 * anything first.
 */
#include <mutex>

#include "dialogs_resource.h"
#include "platform/ui/strings.h"

namespace nbx::registration {
namespace {

// Exists only for its constructor, which runs during static initialization. A text with line
// breaks holds several column titles, split by the dialog that shows it; %1 and %2 are the places
// insertArgs fills in.
struct DialogStrings {
  DialogStrings() {
    ui::registerStrings(kDialogModule, {
        {IDS_TRAP_ENTRIES_COLUMNS, "Index\nTrap\nStatus\nDate-Time\nDevice Name\nIP Address\nData\nrfu"},
        {IDS_REMOVE_COLUMNS, "Date-Time\nName\nIP admin address\nSerial number"},
        {IDS_LIST_COLUMN_NAME, "Name"},
        {IDS_LIST_COLUMN_SERIAL, "Serial number"},
        {IDS_BLACK_LIST_TITLE, "Devices blacklist"},
        {IDS_WHITE_LIST_TITLE, "Devices whitelist"},
        {IDS_BLACK_LIST_INSTRUCTION, "Specify devices not allowed to operate (in blacklist)"},
        {IDS_WHITE_LIST_INSTRUCTION, "Specify devices allowed to operate (in whitelist)"},
        {IDS_BLACK_LIST_EDITED, "Devices in blacklist"},
        {IDS_WHITE_LIST_EDITED, "Devices in whitelist"},
        {IDS_BLACK_REMOVE_REFUSED, "User \"%1\" is not allowed to remove a device from blacklist."},
        {IDS_BLACK_ADD_REFUSED, "User \"%1\" is not allowed to add a device to blacklist."},
        {IDS_WHITE_REMOVE_REFUSED, "User \"%1\" is not allowed to remove a device from whitelist."},
        {IDS_WHITE_ADD_REFUSED, "User \"%1\" is not allowed to add a device to whitelist."},
        {IDS_EXTERNAL_LIST_CAPTION, "Open external black list file"},
        {IDS_EXTERNAL_LIST_FILTER, "Serial number black list files (*.bl)|*.bl|(*.*)|*.*|"},
        {IDS_OWN_BLACK_LIST_REFUSED, "Cannot open private serial number back list file."},
        {IDS_EXTERNAL_OPEN_FAILED, "CStdioFile::Open(%1) failed - error: %2."},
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

// Uses the module name given at registration; the two must agree. Not meant for static
// initializers in other source files, which may run before the texts are registered.
std::string DialogString(unsigned id) { return ui::loadString(kDialogModule, id); }

}  // namespace nbx::registration
