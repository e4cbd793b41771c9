#include "keys/dialogs/changekeysat.h"

#include <QCalendarWidget>
#include <QLayout>
#include <QTimeEdit>

#include <ctime>

#include "app/accessors.h"
#include "document/document.h"
#include "keys/resource.h"
#include "platform/ui/layout.h"

namespace layout = nbx::ui::layout;

namespace {
// Puts `w` in the place of the control `placeholder` (which goes), under the id `id`.
void ReplaceControl(nbx::ui::Dialog& d, int placeholder, QWidget* w, int id) {
  QWidget* old = d.GetDlgItem(placeholder);
  nbx::ui::Dialog::setControlId(w, id);
  if (old && old->parentWidget() && old->parentWidget()->layout()) {
    w->setParent(old->parentWidget());
    delete old->parentWidget()->layout()->replaceWidget(old, w);
    old->hide();
    old->deleteLater();
  }
}
}  // namespace

CChangeKeysAtDlg::CChangeKeysAtDlg(std::int64_t* target, QWidget* parent)
    : Dialog(IDD_CHANGE_KEYS_AT, parent), m_pTarget(target) {
  setObjectName("CChangeKeysAtDlg");
  layout::build(*this, "Change keys at...",
                layout::column({layout::radio(IDC_KEYS_NOW, "Change keys now"),
                                layout::radio(IDC_KEYS_AT_DATE, "Change keys at the specified date:"),
                                layout::row({layout::group("Date", {layout::label(IDC_KEYS_CALENDAR_PLACE, "")}),
                                             layout::group("Time", {layout::label(IDC_KEYS_TIME, ""), layout::stretch()})}),
                                layout::row({layout::stretch(), layout::button(nbx::ui::kIdOk, "OK", layout::kDefault),
                                             layout::button(nbx::ui::kIdCancel, "Cancel")})}));
  m_pTime = new QTimeEdit(this);
  m_pTime->setDisplayFormat("HH:mm:ss");
  ReplaceControl(*this, IDC_KEYS_TIME, m_pTime, IDC_KEYS_TIME);
  onCommand(IDC_KEYS_NOW, [this] { OnChangeKeysNow(); });
  onCommand(IDC_KEYS_AT_DATE, [this] { OnChangeKeysAtDate(); });
}

bool CChangeKeysAtDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  m_pCalendar = new QCalendarWidget(this);
  m_pCalendar->setGridVisible(false);
  ReplaceControl(*this, IDC_KEYS_CALENDAR_PLACE, m_pCalendar, IDC_KEYS_CALENDAR);
  m_pCalendar->show();
  CheckRadioButton(IDC_KEYS_NOW, IDC_KEYS_AT_DATE, IDC_KEYS_NOW);
  m_pCalendar->setEnabled(false);
  m_pTime->setEnabled(false);
  if (m_pTarget == &GetDocumentValues().updateAtDate) {
    ShowDlgItem(IDC_KEYS_NOW, false);
    CheckRadioButton(IDC_KEYS_NOW, IDC_KEYS_AT_DATE, IDC_KEYS_AT_DATE);
    OnChangeKeysAtDate();
    ShowDlgItem(IDC_KEYS_AT_DATE, false);
    SetWindowText(KeysText::text(IDS_UPDATE_AT_CAPTION));
  }
  adjustSize();
  return true;
}

void CChangeKeysAtDlg::OnChangeKeysNow() {
  if (m_pCalendar) m_pCalendar->setEnabled(false);
  m_pTime->setEnabled(false);
}

void CChangeKeysAtDlg::OnChangeKeysAtDate() {
  if (m_pCalendar) m_pCalendar->setEnabled(true);
  m_pTime->setEnabled(true);
}

void CChangeKeysAtDlg::OnOK() {
  if (!UpdateData(true)) return;
  *m_pTarget = 0;
  if (m_pCalendar && m_pCalendar->isEnabled()) {
    const QDate date = m_pCalendar->selectedDate();
    const QTime time = m_pTime->time();
    std::tm tm{};
    tm.tm_year = date.year() - 1900;
    tm.tm_mon = date.month() - 1;
    tm.tm_mday = date.day();
    tm.tm_hour = time.hour();
    tm.tm_min = time.minute();
    tm.tm_sec = time.second();
    tm.tm_isdst = -1;
    const std::int64_t chosen = tm.tm_year < 0 ? 0 : static_cast<std::int64_t>(std::mktime(&tm));
    if (chosen < static_cast<std::int64_t>(std::time(nullptr))) {
      KeysText::message(IDS_KEYS_INVALID_DATE, nbx::ui::kMbIconError);
      *m_pTarget = -1;
      return;
    }
    *m_pTarget = chosen + 59;
    if (CQuendalDocument* doc = GetAppDocument()) doc->SetModifiedFlag(1);
  }
  EndDialog(nbx::ui::kIdOk);
}
