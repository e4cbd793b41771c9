#pragma once
// Dialog 216: the passwords of a group's clients that have a configuration file and no certificate,
// in the group's table order; the filling stops at the first password that does not decipher.
#include "platform/ui/dialog.h"

class CVpnClientGroup;
namespace nbx::ui {
class ListCtrl;
}

class CDisplayClientsPasswordsDialog : public nbx::ui::Dialog {
 public:
  explicit CDisplayClientsPasswordsDialog(QWidget* parent);
  CDisplayClientsPasswordsDialog(CVpnClientGroup* group, QWidget* parent);
  bool OnInitDialog() override;

 private:
  CVpnClientGroup* m_group = nullptr;  // not owned
  nbx::ui::ListCtrl* m_list = nullptr;
};
