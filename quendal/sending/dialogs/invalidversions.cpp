/*
 * Shows a warning with a two-column table of device names and the versions they answered, and
 * waits for the operator to close it. The constructor builds the controls, OnInitDialog fills them
 * from the caller's records, and the free function at the end carries the whole exchange over to
 * the user-interface thread.
 */
#include "invalidversions.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

#include "app/helpers.h"
#include "app/apphost.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui_thread.h"
#include "sending/polling.h"
#include "sendingdlg/multipledlg.h"

namespace ui = nbx::ui;

namespace {

enum : int {
  IDD_INVALID_VERSIONS = 257,
  IDC_INVALID_VERSIONS_ICON = 1346,
  IDC_INVALID_VERSIONS_LIST = 1347,
};

constexpr int kInvalidDeviceColumnWidth = 175;
constexpr int kInvalidVersionColumnWidth = 90;

}  // namespace

// The records are held by reference and read again in OnInitDialog, so they must outlive the
// dialog.
CInvalidDevicesVersionsDialog::CInvalidDevicesVersionsDialog(const CInvalidDevicesVersions& records, QWidget* parent)
    : Dialog(IDD_INVALID_VERSIONS, parent), m_records(records) {
  using namespace ui::layout;
  build(*this, "Invalid Device Version",
        column({
            row({label(IDC_INVALID_VERSIONS_ICON, "", kTop),
                 label("The following devices do not support operation.\nOperation cancelled.", kWordWrap).grow(1)}),
            report(IDC_INVALID_VERSIONS_LIST, kNoSortHeader).grow(1),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), stretch()}),
        }));
  resize(320, 260);
  // Looked up only after build() has created the control; OnInitDialog uses the pointer untested.
  m_list = item<ui::ListCtrl>(IDC_INVALID_VERSIONS_LIST);
}

bool CInvalidDevicesVersionsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (auto* icon = item<QLabel>(IDC_INVALID_VERSIONS_ICON)) {
    const int size = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
  }
  m_list->InsertColumn(0, "Device", ui::kLvcfmtLeft, kInvalidDeviceColumnWidth);
  m_list->InsertColumn(1, "Version", ui::kLvcfmtLeft, kInvalidVersionColumnWidth);
  for (const CDeviceNameVersion& r : m_records.Records()) {
    // Inserting at the current count appends, which keeps the records' order; the returned row
    // then takes the version in column 1.
    const int row = m_list->InsertItem(m_list->GetItemCount(), r.name);
    m_list->SetItemText(row, 1, r.version);
  }
  SetWindowText(AppTitle());
  return true;
}

// Runs on the polling run's thread: the dialog itself is made and shown on the user-interface
// thread, which the run's wait keeps serving.
int ShowInvalidVersionsDialog(const CInvalidDevicesVersions& records) {
  // The lambda may capture by reference because the call hands back DoModal's result, so this
  // frame is still there while the dialog is open.
  return ui::callOnUiThreadFor([&] {
    CInvalidDevicesVersionsDialog dialog(records, AppHost().MainWindow());
    return dialog.DoModal();
  });
}
