#pragma once
// The small modeless window shown while the configuration's key ids are checked and corrected. The
// operator cannot close it: Enter, Escape and the close box do nothing; its caller destroys it.
#include "platform/ui/dialog.h"

class CCheckingConfDlg : public nbx::ui::Dialog {
 public:
  explicit CCheckingConfDlg(QWidget* parent = nullptr);
  void OnOK() override {}
  void OnCancel() override {}
  void OnClose() override {}
};
