#pragma once
// The Network pages of the device sheets: the JXB device's one interface, shown only, and the
// ZEPH family's six addresses and masks with the gateway and the interface towards the manager.
#include <cstdint>
#include <vector>

#include "app/resizable.h"

class CVpnDevice;
class CZephDevice;

class CVpnDevicePropertyPage_Network : public _CScrollDialog {
 public:
  CVpnDevicePropertyPage_Network();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnSize(int type, int cx, int cy) override;

  std::uint32_t m_address = 0, m_mask = 0;
  std::uint32_t m_deviceWord = 0;  // carried for the sheet's apply

 private:
  CDlgItemResizer m_resizer;
};

class CZephDevicePropertyPage_Network : public _CScrollDialog {
 public:
  CZephDevicePropertyPage_Network();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  int IsAdministrationEdited() const { return m_adminEdited; }
  void ShowMode(bool router);

  std::uint32_t m_adminAddress = 0, m_adminMask = 0, m_auditAddress = 0, m_auditMask = 0;
  std::uint32_t m_supervisionAddress = 0, m_supervisionMask = 0, m_aAddress = 0, m_aMask = 0;
  std::uint32_t m_bAddress = 0, m_bMask = 0, m_ipsecAddress = 0, m_ipsecMask = 0, m_gateway = 0;
  int m_accessInterface = 2;
  int m_morlPlus = 0;
  CZephDevice* m_device = nullptr;
  int m_adminEdited = 0;

 private:
  void setEditable(int id, bool editable);
  void followA(int from, int first, int second);
};

// The three address checks of a device of a VRRP group; each refuses with its message at `id`.
void DDV_VrrpAddressesDiffer(nbx::ui::DataExchange& dx, int id, std::uint32_t a, std::uint32_t b);
void DDV_NotOwnVrrpVirtualAddress(nbx::ui::DataExchange& dx, int id, std::uint32_t address, CZephDevice* device);
void DDV_NotGroupMemberAddress(nbx::ui::DataExchange& dx, int id, std::uint32_t address, CZephDevice* device,
                               const std::vector<CZephDevice*>& members, bool interfaceA);
