/*
 * Links property pages to their sheet so that a press involving several pages runs ApplyChanges
 * once. The sheet's applying flag is the shared state: the page whose OnApply finds it at 0 runs
 * the sheet's step, the following ones find 1 and skip it, and OnKillActive clears it again. Under
 * a sheet of another class the pointer is null and pages behave as plain ones.
 */
#include "app/sheetbases.h"

#include "app/helpers.h"
#include "app/resource.h"
#include "platform/ui/presenter.h"
#include "platform/ui/qt_presenter.h"
#include "platform/ui/strings.h"

_CPropertySheetEx::_CPropertySheetEx(unsigned captionId, QWidget* parent, int selectPage)
    : nbx::ui::PropertySheet(captionId, parent, selectPage) {}

_CPropertySheetEx::_CPropertySheetEx(const std::string& caption, QWidget* parent, int selectPage)
    : nbx::ui::PropertySheet(caption, parent, selectPage) {}

int _CPropertySheetEx::SetApplying(int flag) {
  const int previous = applying_;
  applying_ = flag;
  return previous;
}

int _CPropertySheetEx::ShowSheetMessage(const std::string& text, bool useApplicationBox) {
  if (useApplicationBox) return nbx::ui::messageBox(text, nbx::ui::kMbIconError);
  return nbx::ui::messageBox(text, nbx::ui::kMbIconError, AppTitle(),
                             nbx::ui::ownerHandle(this));
}

int _CPropertySheetEx::ShowSheetMessageId(unsigned id, bool useApplicationBox) {
  return ShowSheetMessage(ConsoleText::text(id), useApplicationBox);
}

int _CPropertySheetEx::ShowSheetMessageId1(unsigned id, const std::string& text, bool useApplicationBox) {
  std::string message;
  FormatText1(message, ConsoleText::text(id), text);
  return ShowSheetMessage(message, useApplicationBox);
}

int _CPropertySheetEx::ShowSheetMessageIdNumber(unsigned id, int number, bool useApplicationBox) {
  return ShowSheetMessageId1(id, std::to_string(number), useApplicationBox);
}

_CPropertyPageEx::_CPropertyPageEx(int templateId, unsigned captionId)
    : nbx::ui::PropertyPage(templateId, captionId) {}

void _CPropertyPageEx::SetModified(bool changed) {
  nbx::ui::PropertyPage::SetModified(changed);
  modified_ = changed ? 1 : 0;
}

bool _CPropertyPageEx::OnInitDialog() {
  // The sheet's hook runs before the exchange fills the controls.
  parentSheet_ = dynamic_cast<_CPropertySheetEx*>(GetSheet());
  // The answer is kept until the end, so the page is initialised even when the hook returns 0.
  const int result = parentSheet_ ? parentSheet_->OnPageInitDialog(this) : 1;
  nbx::ui::PropertyPage::OnInitDialog();
  return result != 0;
}

bool _CPropertyPageEx::OnSetActive() {
  // A refusal by the sheet also skips the page's own activation.
  if (parentSheet_ && !parentSheet_->OnPageSetActive(this)) return false;
  return nbx::ui::PropertyPage::OnSetActive();
}

bool _CPropertyPageEx::OnKillActive() {
  // Cleared before the page's own check, hence even when that check refuses, so the next OnApply
  // runs the sheet's step again.
  if (parentSheet_) parentSheet_->SetApplying(0);
  if (!nbx::ui::PropertyPage::OnKillActive()) return false;
  return parentSheet_ ? parentSheet_->OnPageKillActive(this) != 0 : true;
}

bool _CPropertyPageEx::OnApply() {
  // A page that refuses leaves the flag as it was and never reaches the sheet.
  if (!nbx::ui::PropertyPage::OnApply()) return false;
  if (!parentSheet_) return true;
  // The first page of the press hands the apply to the sheet; the others only ran their own OK.
  if (parentSheet_->SetApplying(1)) return true;
  // After an answer of 0 the flag stays at 1 until something calls SetApplying(0).
  return parentSheet_->ApplyChanges() != 0;
}
