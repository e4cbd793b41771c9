/*
 * Shows a copy of the selected rows of another dialog's list and asks whether to remove them. It
 * removes nothing itself: the caller acts on how the dialog ends.
 */
#include "removeanomalies.h"

#include <QApplication>
#include <QStyle>

#include <sstream>

#include "dialogs_resource.h"
#include "platform/base/traptable.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

using namespace nbx::registration;
namespace ui = nbx::ui;

// Keeps a reference to the asking dialog's list and reads it in OnInitDialog, so that list must
// still exist then.
CViewRemoveCIKRegAnomalies::CViewRemoveCIKRegAnomalies(bool onErrorMode, ui::ListCtrl& source, int kind,
                                                       QWidget* parent)
    : Dialog(IDD_REMOVE_CIKREG_ANOMALIES, parent), m_onError(onErrorMode), m_source(source), m_kind(kind) {
  using namespace ui::layout;
  build(*this, "Remove Register anomalies",
        column({
            report(IDC_REMOVE_LIST, kNoSortHeader).grow(1),
            label(IDC_REMOVE_QUESTION, "Do you really want to remove these anomalies?"),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  resize(560, 300);
  m_list = item<ui::ListCtrl>(IDC_REMOVE_LIST);
}

bool CViewRemoveCIKRegAnomalies::OnInitDialog() {
  Dialog::OnInitDialog();
  // Register anomalies need no branch, because the title and question set in the constructor
  // already fit them.
  if (m_kind == 0)
    SetWindowText(DialogString(m_onError ? IDS_REMOVE_CIK_ANOMALIES : IDS_REMOVE_CIK_REQUESTS));
  else if (!m_onError)
    SetWindowText(DialogString(IDS_REMOVE_REGISTER_REQUESTS));
  if (!m_onError) SetDlgItemText(IDC_REMOVE_QUESTION, DialogString(IDS_REMOVE_REQUESTS_QUESTION));
  // Room for a vertical scroll bar is taken off first: 417 pixels with a 17-pixel bar give four
  // columns of 100.
  int width = (m_list->viewport()->width() - QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent)) / 4;
  std::istringstream titles(DialogString(IDS_REMOVE_COLUMNS));
  int c = 0;
  for (std::string t; std::getline(titles, t); ++c) m_list->InsertColumn(c, t, ui::kLvcfmtLeft, width);
  for (int i = m_source.GetNextItem(-1, ui::kLvniSelected); i >= 0; i = m_source.GetNextItem(i, ui::kLvniSelected)) {
    // Item data is a trap table index; rows with a value beyond the table are left out.
    if (m_source.GetItemData(i) >= static_cast<std::uintptr_t>(kTrapTableEntries)) continue;
    int row = m_list->InsertItem(m_list->GetItemCount(), m_source.GetItemText(i, 0));
    for (int s = 1; s < 4; ++s) m_list->SetItemText(row, s, m_source.GetItemText(i, s));
  }
  return true;
}
