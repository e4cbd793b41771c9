#pragma once
// "IPsec options": the Full IPsec DR mode switched on or off. OK refuses to switch it on when the
// configuration does not allow it; the caller applies the box's state.
#include "platform/ui/dialog.h"

class CFullIPsecDRModeOptionsDialog : public nbx::ui::Dialog {
 public:
  explicit CFullIPsecDRModeOptionsDialog(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void OnOK() override;

  int m_fullIpsecDr = 0;  // the box's state after OK
};
