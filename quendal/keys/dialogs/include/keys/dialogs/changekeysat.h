#pragma once
// When a scheduled operation runs (dialog 243, "Change keys at..."): at once (the target 0) or at a
// local date and time (the target that time plus 59 seconds; the document marked modified). A time
// in the past is refused with 609 and leaves the target -1, the dialog open. For the document's
// scheduled update time (the update-at form) only the date is offered, under "Update at...".
#include <cstdint>

#include "platform/ui/dialog.h"

class QCalendarWidget;
class QTimeEdit;

class CChangeKeysAtDlg : public nbx::ui::Dialog {
 public:
  explicit CChangeKeysAtDlg(std::int64_t* target, QWidget* parent = nullptr);
  QCalendarWidget* Calendar() const { return m_pCalendar; }
  QTimeEdit* TimePicker() const { return m_pTime; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnChangeKeysNow();
  void OnChangeKeysAtDate();

 private:
  QTimeEdit* m_pTime = nullptr;
  QCalendarWidget* m_pCalendar = nullptr;
  std::int64_t* m_pTarget;
};
