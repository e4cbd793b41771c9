#pragma once
// The devices whose software version does not support an operation, with the versions they
// answered: shown by the polling run when its version gate cancels the operation.
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CInvalidDevicesVersions;

class CInvalidDevicesVersionsDialog : public nbx::ui::Dialog {
 public:
  explicit CInvalidDevicesVersionsDialog(const CInvalidDevicesVersions& records, QWidget* parent = nullptr);
  bool OnInitDialog() override;

  nbx::ui::ListCtrl* m_list = nullptr;

 private:
  const CInvalidDevicesVersions& m_records;
};

