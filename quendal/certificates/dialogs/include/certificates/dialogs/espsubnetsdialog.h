#pragma once
// The "Subnets" tab of a package's ESP part: the subnets protected by the local and the remote device.
#include <cstdint>

#include "platform/ui/dialog.h"

class ESPInformationSubnetsDialog : public nbx::ui::Dialog {
 public:
  explicit ESPInformationSubnetsDialog(QWidget* parent = nullptr);

  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}

  // New: the four boxes cleared; else each shows its address.
  void Display(bool reset);
  // 1 with the four values read (0xFFFFFFFF for a blank box); 0 when a box holds no address.
  int ReadAddresses();
  // 1 when no box is blank, else 0 after message 460 naming the first blank one.
  int CheckAddresses();

  static constexpr std::uint32_t kBlank = 0xFFFFFFFF;
  std::uint32_t localSubnetAddress = kBlank, localSubnetMask = kBlank;
  std::uint32_t remoteSubnetAddress = kBlank, remoteSubnetMask = kBlank;

 private:
  bool m_readOnly = false;
};
