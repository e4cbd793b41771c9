#pragma once
// The "LKC2 migration" dialog: the LKC2 migration mode chosen by radio button (applied at once, saved
// by OK, put back by Cancel) and the button that obtains the LKC2 secret from the card again.
#include "platform/ui/dialog.h"

class CMigrationModeLKC2OptionDlg : public nbx::ui::Dialog {
 public:
  explicit CMigrationModeLKC2OptionDlg(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  int m_bSmartCards = 0;   // check state of 1747
  int m_bManual = 0;       // check state of 1748
  int m_nInitialMode = -1;  // the mode when the dialog was made
};
