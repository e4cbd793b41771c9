/*
 * Lays out the fixed-size check window: one centred line of text in a 240 by 38 area, without
 * buttons.
 */
#include "views/walkcallbacks_checkingconf.h"

#include "platform/ui/layout.h"
#include "views/resource.h"

CCheckingConfDlg::CCheckingConfDlg(QWidget* parent) : Dialog(IDD_CHECKING_CONF, parent) {
  using namespace nbx::ui::layout;
  build(*this, "Veldmark Domain Manager",
        fixed(240, 38, {label(IDC_CHECKING_CONF_TEXT, "Checking/correcting configuration consistency...", kCenter).at(7, 14, 226, 10)},
              kFixedSize));
}
