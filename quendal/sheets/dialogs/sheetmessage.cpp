/*
 * Shows message boxes on behalf of a dialog or property page. A page is first resolved to the
 * sheet that holds it, so the whole sheet is disabled while the box is open, then enabled,
 * activated and focused again. Messages given by string id and messages given as finished text
 * both pass through the same helper, which returns the user's answer.
 */
#include "sheetsdlg/sheetmessage.h"

#include <QPointer>

#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/strings.h"
#include "sheets/corestrings.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

namespace {
template <class F>
int disabledDuring(nbx::ui::Dialog& window, F&& show) {
  // The sheet can be deleted while show() runs. The QPointer then becomes null and the restoring
  // steps are skipped.
  QPointer<nbx::ui::Dialog> sheet(&SheetWindowOf(window));
  sheet->setEnabled(false);
  const int answer = show();
  if (sheet) {
    sheet->setEnabled(true);
    sheet->activateWindow();
    sheet->setFocus(Qt::OtherFocusReason);
  }
  return answer;
}
}  // namespace

nbx::ui::Dialog& SheetWindowOf(nbx::ui::Dialog& window) {
  // A page without a sheet, like a plain dialog, stands for itself.
  if (auto* page = dynamic_cast<nbx::ui::PropertyPage*>(&window); page && page->GetSheet()) return *page->GetSheet();
  return window;
}

int ShowSheetMessage(nbx::ui::Dialog& window, const char* module, unsigned id, unsigned type,
                     const std::vector<std::string>& args) {
  return disabledDuring(window, [&] {
    RegisterSheetsStrings();
    RegisterSheetsCoreStrings();
    // A null module selects this library's own table.
    nbx::ui::ResourceScope scope(module ? module : kSheetsStrings);
    return nbx::ui::messageBoxId(id, type, args);
  });
}

int ShowPageMessage(nbx::ui::Dialog& page, unsigned id, const std::vector<std::string>& args, unsigned type) {
  return ShowSheetMessage(page, kSheetsStrings, id, type, args);
}

int ShowSheetText(nbx::ui::Dialog& window, const std::string& text, unsigned type) {
  return disabledDuring(window, [&] { return nbx::ui::messageBox(text, type); });
}
