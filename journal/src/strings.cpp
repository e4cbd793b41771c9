/*
 * Fills the string table of the module "journal" under the ids that the rendering and the dialogs
 * load their texts by. A static object registers it during static initialization, and the same
 * function can be called again later.
 */
#include "strings.h"

#include "platform/ui/strings.h"

namespace nbx::journal {

void registerJournalStrings() {
  // The two markers are padded to the same 10 characters, so the values before and after a change
  // line up. The %1 to %5 places are filled in by the users of a text, so their numbers must keep
  // the meaning noted beside the ids.
  ui::registerStrings(kModule, {
      {kStrBefore, " (Before) "},
      {kStrAfter, " (After)  "},
      {kStrReuseQuestion,
       "The journal file \"%1\" is full.\n"
       "The next journal file \"%2\" was last written on %3, less than %4 days ago.\n"
       "Reusing it deletes the records it holds.\n\n"
       "Do you want to reuse it?"},
      {kStrNone, "none"},
      {kStrOptionsCaption, "Journal Options"},
      {kStrOnlyHighLevel, "Only High Level Security Reporting"},
      {kStrFileSize, "Maximum file size (KB):"},
      {kStrFileNumber, "Number of files:"},
      {kStrLifetime, "Number of days for files keeping:"},
      {kStrInformationLevel, "Information level:"},
      {kStrOk, "OK"},
      {kStrCancel, "Cancel"},
      {kStrReadOnly, "You are not allowed to modify the journal options."},
      {kStrOutOfRange, "Please enter a number between %1 and %2."},
      {kStrInfoCaption, "Journal Information"},
      {kStrFilesPage, "Journal Files"},
      {kStrFolder, "Folder:"},
      {kStrColumnName, "Name"},
      {kStrColumnSize, "Size (bytes)"},
      {kStrColumnWritten, "Last written"},
      {kStrColumnCurrent, "Current"},
      {kStrDelete, "Delete"},
      {kStrDeleteQuestion, "Do you really want to delete these journal files?\n%1"},
      {kStrDeleteFailed, "These journal files could not be deleted:\n%1"},
      {kStrSummary,
       "Information level: %1\nMaximum file size: %2 KB\nNumber of files: %3\n"
       "Number of days for files keeping: %4\nOnly High Level Security Reporting: %5"},
      {kStrYes, "Yes"},
      {kStrNo, "No"},
  });
}

namespace {
// Its constructor runs when the library's static objects are set up, so no explicit call is
// needed.
struct Registrar {
  Registrar() { registerJournalStrings(); }
} g_registrar;
}  // namespace

}  // namespace nbx::journal
