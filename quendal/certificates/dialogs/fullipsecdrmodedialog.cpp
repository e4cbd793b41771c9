/*
 * Shows one check box for the Full IPsec DR mode. OnInitDialog ticks it from the mode now in
 * force, and OnOK leaves the accepted choice in m_fullIpsecDr.
 */
#include "certificates/dialogs/fullipsecdrmodedialog.h"

#include "app/checks.h"
#include "certificates/resource.h"
#include "model/services.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;

CFullIPsecDRModeOptionsDialog::CFullIPsecDRModeOptionsDialog(QWidget* parent)
    : Dialog(nbx::certificates::IDD_FULL_IPSEC_DR_OPTIONS, parent) {
  using namespace ui::layout;
  build(*this, "IPsec options",
        column({group(nbx::certificates::IDC_FULL_IPSEC_DR_TEXT, "Specify IPsec settings",
                      {check(nbx::certificates::IDC_FULL_IPSEC_DR, "Activate the Full IPsec DR mode")}),
                row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")})}));
}

bool CFullIPsecDRModeOptionsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  m_fullIpsecDr = IsFullIPsecDRMode() ? 1 : 0;
  CheckDlgButton(nbx::certificates::IDC_FULL_IPSEC_DR, m_fullIpsecDr ? ui::kBstChecked : ui::kBstUnchecked);
  return true;
}

void CFullIPsecDRModeOptionsDialog::OnOK() {
  const int state = IsDlgButtonChecked(nbx::certificates::IDC_FULL_IPSEC_DR) == ui::kBstChecked ? 1 : 0;
  // A refused state returns before anything is stored: the dialog stays open and m_fullIpsecDr
  // keeps the value it had on opening.
  if (!CheckFullIpsecDrMode(state, 0)) return;
  m_fullIpsecDr = state;
  EndDialog(ui::kIdOk);
}
