#pragma once
// The confirmation before requests or anomalies are removed: the selected rows of the asking
// dialog's list (four columns) under a title and question that follow the kind and the mode.
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CViewRemoveCIKRegAnomalies : public nbx::ui::Dialog {
 public:
  // onErrorMode: the asking dialog lists anomalies (else pending requests); kind 1 Register, 0 CIK.
  CViewRemoveCIKRegAnomalies(bool onErrorMode, nbx::ui::ListCtrl& source, int kind, QWidget* parent = nullptr);
  bool OnInitDialog() override;

  nbx::ui::ListCtrl* m_list = nullptr;

 private:
  bool m_onError;
  nbx::ui::ListCtrl& m_source;
  int m_kind;
};
