/*
 * Fills the library's string table under its module name and looks texts up by number. The table
 * is registered by the constructor of a static object, so it runs before main without a call, and
 * a static object in another source file must not count on the texts being there yet.
 */
#include "strings.h"

#include "platform/ui/strings.h"

namespace quendaltask {

namespace {
// Exists for its constructor alone; g_registrar is the one instance that triggers the
// registration.
struct Registrar {
  Registrar() {
    // Placeholders differ by user: numbered ones such as %1 are filled by nbx::insertArgs, while
    // the %s of kStrFileOpenFailed is replaced by hand in
    // CQuendalTasksDialog::OnButtonWriteToFile.
    nbx::ui::registerStrings(kModule, {
        {kStrExecuting, "Executing..."},
        {kStrCompleted, "Completed"},
        {kStrFailed, "Failed"},
        {kStrCancelled, "Cancelled"},
        {kStrOperational, "Operational"},
        {kStrDown, "Down"},
        {kStrTasksStatusColumns, "Tasks\nStatus"},
        {kStrMessagesColumn, "Messages"},
        {kStrSheetCaption, "Tasks"},
        {kStrSupported, "Supported"},
        {kStrNotSupported, "Not supported"},
        {kStrTimeout, "Timeout"},
        {kStrCompletedSeeMessages, "Completed (see Messages)"},
        {kStrWriteToFile, "Write to file"},
        {kStrFileDialogFailed, "CFileDialog open failed : error 0x%X"},
        {kStrName, "Name:"},
        {kStrAddress, "Address:"},
        {kStrStatus, "Status:"},
        {kStrMessage, "Message:"},
        {kStrFileOpenFailed, "CStdioFile::Open(%1) failed - error : %s."},
        {kStrWaitFailed, "MsgWaitForMultipleObjects() failed - error: %1.\nApplication will be stopped."},
        {kStrAllCompleted, "The requested tasks were completed successfully"},
        {kStrErrorsWarnings, "%1 error(s), %2 warning(s)"},
        {kStrTasksAndMessages, "Tasks & Messages"},
        {kStrCompletedTasks, "%1 of %2 task(s) have completed successfully"},
        {kStrClose, "Close"},
        {kStrStop, "Stop"},
        {kStrDetails, "Details"},
        {kStrMessageCaption, "Message"},
        {kStrTasksTab, "Tasks"},
        {kStrMessagesTab, "Messages"},
    });
  }
} g_registrar;
}  // namespace

std::string text(unsigned id) { return nbx::ui::loadString(kModule, id); }

}  // namespace quendaltask
