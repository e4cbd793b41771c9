/*
 * Declares a dialog that holds the password in its own std::string, so the caller's string need
 * not outlive the constructor call.
 */
#pragma once
// Dialog 215: one client's password, read-only.
#include <string>

#include "platform/ui/dialog.h"

class CDisplayClientPasswordDialog : public nbx::ui::Dialog {
 public:
  explicit CDisplayClientPasswordDialog(QWidget* parent);
  CDisplayClientPasswordDialog(const std::string& password, QWidget* parent);
  ~CDisplayClientPasswordDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

 private:
  std::string m_password;
};
