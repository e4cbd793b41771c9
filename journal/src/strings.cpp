#include "strings.h"

#include "platform/ui/strings.h"

namespace nbx::journal {

void registerJournalStrings() {
  ui::registerStrings(kModule, {
      {kStrBefore, " (Before) "},
      {kStrAfter, " (After)  "},
      {kStrReuseQuestion,
       "The journal file \"%1\" is full.\n"
       "The next journal file \"%2\" was last written on %3, less than %4 days ago.\n"
       "Reusing it deletes the records it holds.\n\n"
       "Do you want to reuse it?"},
      {kStrNone, "none"},
  });
}

namespace {
struct Registrar {
  Registrar() { registerJournalStrings(); }
} g_registrar;
}  // namespace

}  // namespace nbx::journal
