/*
 * Exchanges a security level with five radios, whose order the switch and the header's tables must
 * share.
 */
#include "securityradios.h"

#include "platform/ui/dialog.h"

int SecurityRadioIndex(std::uint16_t level) {
  switch (level) {
    case 1: return 4;
    case 4: return 3;
    case 5: return 2;
    case 6: return 1;
    default: return 0;
  }
}

void DDX_SecurityRadios(nbx::ui::DataExchange& dx, const int (&ids)[5], std::uint16_t allowed, std::uint16_t& level) {
  nbx::ui::Dialog* d = dx.m_pDlgWnd;
  if (!dx.m_bSaveAndValidate) {
    for (int i = 0; i < 5; ++i) d->EnableDlgItem(ids[i], (allowed & kRadioBits[i]) != 0);
    // Level 5 selects radio 2. Level 3 is unknown, selects radio 0 and is saved as 7.
    d->CheckRadioButton(ids[0], ids[4], ids[SecurityRadioIndex(level)]);
    return;
  }
  // With no radio checked, `level` keeps its value.
  for (int i = 0; i < 5; ++i)
    if (d->IsDlgButtonChecked(ids[i])) level = kRadioLevels[i];
}
