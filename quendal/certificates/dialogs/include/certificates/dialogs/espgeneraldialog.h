#pragma once
// The "General" tab of a package's ESP part: the ESP lifetime in seconds.
#include "platform/ui/dialog.h"

class ESPInformationGeneralDialog : public nbx::ui::Dialog {
 public:
  explicit ESPInformationGeneralDialog(QWidget* parent = nullptr);

  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}

  // New: 28800; then the value goes to the box.
  void Display(bool reset);
  // 1 with the box's value in espLifetime; 0 when the box holds no number.
  int ReadControls();
  // 1 when 240 <= espLifetime <= 28800, else 0 after message 275.
  int CheckLifetime();

  int espLifetime = 28800;

 private:
  bool m_readOnly = false;
};
