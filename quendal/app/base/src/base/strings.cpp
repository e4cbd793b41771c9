// The console's string table, registered when the library is loaded.
#include "app/resource.h"
#include "platform/ui/strings.h"

namespace {

struct ConsoleStrings {
  ConsoleStrings() {
    nbx::ui::registerStrings(kConsoleStrings, {
#include "strings.inc"
    });
  }
} g_consoleStrings;

}  // namespace
