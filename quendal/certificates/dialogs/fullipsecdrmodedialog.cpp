#include "certificates/dialogs/fullipsecdrmodedialog.h"

#include "app/checks.h"
#include "model/services.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;

namespace {
enum : int { IDD_FULL_IPSEC_DR_OPTIONS = 1113, IDC_FULL_IPSEC_DR = 1987, IDC_FULL_IPSEC_DR_TEXT = 1988 };
}

CFullIPsecDRModeOptionsDialog::CFullIPsecDRModeOptionsDialog(QWidget* parent)
    : Dialog(IDD_FULL_IPSEC_DR_OPTIONS, parent) {
  using namespace ui::layout;
  build(*this, "IPsec options",
        column({group(IDC_FULL_IPSEC_DR_TEXT, "Specify IPsec settings",
                      {check(IDC_FULL_IPSEC_DR, "Activate the Full IPsec DR mode")}),
                row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")})}));
}

bool CFullIPsecDRModeOptionsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  m_fullIpsecDr = IsFullIPsecDRMode() ? 1 : 0;
  CheckDlgButton(IDC_FULL_IPSEC_DR, m_fullIpsecDr ? ui::kBstChecked : ui::kBstUnchecked);
  return true;
}

void CFullIPsecDRModeOptionsDialog::OnOK() {
  const int state = IsDlgButtonChecked(IDC_FULL_IPSEC_DR) == ui::kBstChecked ? 1 : 0;
  if (!CheckFullIpsecDrMode(state, 0)) return;
  m_fullIpsecDr = state;
  EndDialog(ui::kIdOk);
}
