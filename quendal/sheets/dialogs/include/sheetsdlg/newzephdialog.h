#pragma once
// The new device dialog of the ZEPH and MORL families (ZEPH2, ZEPH3, MORL, MORL2, MORL3): it creates
// the device, writes its installation smart card when asked, hands it to the placement, which puts
// it in the topology, and journals it. And the dialog that writes an existing device's installation
// smart card.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "model/vlan.h"
#include "platform/ui/dialog.h"
#include "sheetsdlg/placement.h"

class CXelObject;
class CZephDevice;

class CNewZephDialog : public nbx::ui::Dialog {
 public:
  using Placement = NewObjectPlacement;
  CNewZephDialog(Placement placement, int modelCode, QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  // The values read by the last exchange.
  std::string m_name;
  std::uint32_t m_aAddress = 0, m_aMask = 0, m_bAddress = 0, m_bMask = 0, m_ipsecAddress = 0, m_ipsecMask = 0;
  std::uint32_t m_adminAddress = 0, m_adminMask = 0, m_auditAddress = 0, m_auditMask = 0;
  std::uint32_t m_supervisionAddress = 0, m_supervisionMask = 0;
  std::uint32_t m_managerAddress = 0, m_gateway = 0;
  CVlanList m_vlans;
  int m_accessInterface = 2;  // 1 A, 2 B
  int m_bySmartCard = 0;
  int m_des3 = 0, m_aes = 0, m_fullAes = 0;
  int m_generateNow = 0;
  int m_promiscuous = 1;
  int m_morlPlus = 0;

 private:
  enum Edited { BAddress, BMask, IpsecAddress, IpsecMask, AdminAddress, AdminMask, AuditAddress, AuditMask,
                SupervisionAddress, SupervisionMask, EditedCount };
  bool IsMorlFamily() const { return m_model >= 5 && m_model <= 7; }
  bool MayGenerateCard() const;
  void ApplyModelLayout();
  void OnInstalledBy();
  void OnOptimizedFor();
  void OnPromiscuous();
  void OnRouter();
  void OnAccessInterface();
  void OnEditChange(int id);
  void OnVlanReport();
  // Copies the source edit's text into the target unless the target was typed into.
  void CopyUnlessEdited(int source, int target, Edited flag);
  void Copy(int source, int target);
  bool Edited(Edited flag) const { return m_edited[flag] != 0; }

  Placement m_placement;
  int m_model;
  std::array<int, EditedCount> m_edited{};
};

class CGenerateKV9ZephDialog : public nbx::ui::Dialog {
 public:
  CGenerateKV9ZephDialog(CZephDevice* device, QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  CZephDevice* m_device;
  std::uint32_t m_gateway, m_managerAddress;
  int m_accessInterface;
  int m_firstExchange = 1;
};

// The manager combo's entries: every sub-manager with an address, then the root manager.
void FillManagerAddresses(nbx::ui::Dialog& dialog, int comboId);
