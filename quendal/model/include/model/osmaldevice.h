#pragma once
// The Halvex gateway: a ZEPH-family device (model 8) whose role addresses live on up to 24 ports.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/externalpackage.h"
#include "model/vlan.h"
#include "model/zephdevice.h"

// One role address of a port: present flag, address, mask.
struct COsmalRoleAddress {
  std::int32_t present = 0;
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  bool operator==(const COsmalRoleAddress&) const = default;
};

class COsmalPort : public nbx::archive::Object {
  NBX_DECLARE_CLASS(COsmalPort)
 public:
  COsmalPort() = default;
  COsmalPort(const COsmalPort& other);
  COsmalPort& operator=(const COsmalPort& other);

  void Serialize(nbx::archive::Archive& ar) override;
  bool Equals(const COsmalPort& other) const;
  bool Differs(const COsmalPort& other) const { return !Equals(other); }

  std::uint32_t GetId() const { return m_id; }
  int IsInterfaceA() const { return m_interfaceA; }
  int IsInterfaceB() const { return m_interfaceB; }
  std::uint32_t GetAddress() const { return m_address; }
  std::uint32_t GetMask() const { return m_mask; }
  std::uint16_t GetKeyNumber() const { return m_keyNumber; }
  void SetKeyNumber(std::uint16_t n) { m_keyNumber = n; }
  int HasAdminAddress() const { return m_admin.present; }
  std::uint32_t GetAdminAddress() const { return m_admin.address; }
  std::uint32_t GetAdminMask() const { return m_admin.mask; }
  int HasAuditAddress() const { return m_audit.present; }
  std::uint32_t GetAuditAddress() const { return m_audit.address; }
  std::uint32_t GetAuditMask() const { return m_audit.mask; }
  int HasSupervAddress() const { return m_superv.present; }
  std::uint32_t GetSupervAddress() const { return m_superv.address; }
  std::uint32_t GetSupervMask() const { return m_superv.mask; }
  int HasIpsecAddress() const { return m_ipsec.present; }
  std::uint32_t GetIpsecAddress() const { return m_ipsec.address; }
  std::uint32_t GetIpsecMask() const { return m_ipsec.mask; }
  CVlanList& GetVlanList() { return m_vlans; }
  CVlan GetVlanAt(int i) const { return m_vlans.at(static_cast<std::size_t>(i)); }
  int IsVrrpInterface() const { return m_vrrpInterface; }
  void SetVrrpInterface(int used) { m_vrrpInterface = used ? 1 : 0; }
  std::int32_t GetVrrpId() const { return m_vrrpId; }
  std::uint32_t GetVrrpVirtualAddress() const { return m_vrrpAddress; }
  std::uint32_t GetVrrpVirtualMask() const { return m_vrrpMask; }
  CVlanList& GetVrrpVlanList() { return m_vrrpVlans; }
  bool HasVlan(std::int32_t identifier, std::uint32_t number) const;
  void SetVrrpVlans(const CVlanList& list) { m_vrrpVlans = list; }
  void SetVrrpId(std::int32_t id) { m_vrrpId = id; }
  void SetVrrpVirtualAddress(std::uint32_t address) { m_vrrpAddress = address; }
  void SetVrrpVirtualMask(std::uint32_t mask) { m_vrrpMask = mask; }

  std::uint32_t m_id = 0xFFFF;
  std::int32_t m_interfaceA = 0;
  std::int32_t m_interfaceB = 0;
  std::uint32_t m_address = 0, m_mask = 0;
  std::uint16_t m_keyNumber = 0;
  COsmalRoleAddress m_admin, m_audit, m_superv, m_ipsec;
  CVlanList m_vlans;
  std::int32_t m_vrrpInterface = 0;
  std::int32_t m_vrrpId = 0;
  std::uint32_t m_vrrpAddress = 0, m_vrrpMask = 0;
  CVlanList m_vrrpVlans;
};

class COsmalConf : public nbx::archive::Object {
  NBX_DECLARE_CLASS(COsmalConf)
 public:
  static constexpr int kMaxPorts = 24;

  explicit COsmalConf(int portCount = 0);
  COsmalConf(const COsmalConf& other);
  COsmalConf& operator=(const COsmalConf& other);
  ~COsmalConf() override;

  void Serialize(nbx::archive::Archive& ar) override;
  bool Equals(const COsmalConf& other) const;
  bool Differs(const COsmalConf& other) const { return !Equals(other); }

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  int GetPortCount() const { return static_cast<int>(m_portCount); }
  int SetPortCount(int n);
  COsmalPort* GetPort(int slot) const;
  COsmalPort* FindPortById(std::uint32_t id) const;

  std::string m_name;
  std::array<std::int32_t, kMaxPorts> m_flagA{};
  std::array<std::int32_t, kMaxPorts> m_flagB{};
  std::uint32_t m_portCount = 0;
  std::array<COsmalPort*, kMaxPorts> m_ports{};
  std::uint32_t m_adminAddress = 0, m_adminMask = 0;
  std::uint32_t m_ipsecAddress = 0, m_ipsecMask = 0;
  std::uint32_t m_auditAddress = 0, m_auditMask = 0;
  std::uint32_t m_supervisionAddress = 0, m_supervisionMask = 0;
  std::uint32_t m_managerAddress = 0;
  std::uint32_t m_gateway = 0;
};

class COsmalDevice;

// One SNAT-by-DSCP rule: the local IPsec address (host order) and the DSCP code.
class RuleInformation {
 public:
  RuleInformation() = default;
  RuleInformation(std::uint32_t ipsecAddress, std::int32_t dscp) : m_ipsecAddress(ipsecAddress), m_dscp(dscp) {}
  void Serialize(nbx::archive::Archive& ar);
  std::uint32_t GetIpsecAddress() const { return m_ipsecAddress; }
  void SetIpsecAddress(std::uint32_t address) { m_ipsecAddress = address; }
  std::int32_t GetDscp() const { return m_dscp; }
  void SetDscp(std::int32_t dscp) { m_dscp = dscp; }
  bool operator==(const RuleInformation&) const = default;

 private:
  std::uint32_t m_ipsecAddress = 0;
  std::int32_t m_dscp = 0;
};

// A named list of SNAT-by-DSCP rules belonging to one Halvex device. Its record is written by the
// device without a class tag; the owner is not stored (the device's loader sets it).
class CSNATByDSCPDeviceConfiguration : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CSNATByDSCPDeviceConfiguration)
 public:
  using RuleList = std::vector<RuleInformation>;
  CSNATByDSCPDeviceConfiguration() = default;
  CSNATByDSCPDeviceConfiguration(COsmalDevice* owner, const std::string& name, const std::string& comments,
                                 const RuleList* rules);
  void Serialize(nbx::archive::Archive& ar) override;
  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  const std::string& GetComments() const { return m_comments; }
  void SetComments(const std::string& comments) { m_comments = comments; }
  // Replaces the rules by copies of the source's (none when null).
  void SetRules(const RuleList* source);
  RuleList& GetRules() { return m_rules; }
  const RuleList& GetRules() const { return m_rules; }
  COsmalDevice* GetOwnerDevice() const { return m_owner; }
  void SetOwnerDevice(COsmalDevice* owner) { m_owner = owner; }
  // The owner's name; empty without an owner.
  std::string GetOwnerDeviceName() const;

 private:
  COsmalDevice* m_owner = nullptr;
  std::string m_name;
  std::string m_comments;
  RuleList m_rules;
};

class COsmalDevice : public CZephDevice {
  NBX_DECLARE_CLASS(COsmalDevice)
 public:
  explicit COsmalDevice(int portCount = 0);
  explicit COsmalDevice(const COsmalConf& conf);
  ~COsmalDevice() override;

  void Serialize(nbx::archive::Archive& ar) override;
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  void ResolveSharedInterfaces() override;

  // Ports are edited in place: handing out the mutable configuration counts as an edit of the
  // device's addresses for an index that listens (NoteNameAddressEdit); readers take the const one.
  COsmalConf& GetConf() {
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
    return m_conf;
  }
  const COsmalConf& GetConf() const { return m_conf; }
  const std::shared_ptr<CExternalPackage>& GetAttachedPackage() const { return m_package; }
  void SetAttachedPackage(std::shared_ptr<CExternalPackage> p) { m_package = std::move(p); }
  // The chosen package's name; empty without one, or in Full IPsec DR mode for a package that is
  // not compliant.
  std::string GetPackageName() const;

  int IsSNATByDSCPEnabled() const { return m_snatEnabled; }
  void SetSNATByDSCPEnabled(int f) { m_snatEnabled = f; }
  std::vector<CSNATByDSCPDeviceConfiguration*>& GetSNATByDSCPConfigurations() { return m_snatConfigurations; }
  // Takes the configuration out of the device's list (when it is there) without destroying it.
  void RemoveSNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration);
  CSNATByDSCPDeviceConfiguration* GetActiveSNATByDSCPConfiguration() const { return m_snatCurrent; }
  void SetActiveSNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* c) { m_snatCurrent = c; }
  std::string GetSNATByDSCPConfigurationName() const;

  int CheckPortAddresses();

  // The VRRP settings of the port of that Id. An Id that names no port answers "not a VRRP
  // interface", 0 and an empty list, and its setters change nothing.
  int IsPortVrrpInterface(std::uint32_t portId) const;
  std::int32_t GetPortVrrpId(std::uint32_t portId) const;
  std::uint32_t GetPortVrrpVirtualAddress(std::uint32_t portId) const;
  std::uint32_t GetPortVrrpVirtualMask(std::uint32_t portId) const;
  const CVlanList& GetPortVrrpVlanList(std::uint32_t portId) const;
  void SetPortVrrpInterface(std::uint32_t portId, int used);
  void SetPortVrrpId(std::uint32_t portId, std::int32_t id);
  void SetPortVrrpVirtualAddress(std::uint32_t portId, std::uint32_t address);
  void SetPortVrrpVirtualMask(std::uint32_t portId, std::uint32_t mask);
  void SetPortVrrpVlans(std::uint32_t portId, const CVlanList& list);
  void UpdatePortKeyNumbers(std::uint32_t supervision, std::uint32_t audit, COsmalConf& conf);

 private:
  void numberPorts();
  void clearUncarriedRoleAddresses();
  void clearSnatConfigurations();

  COsmalConf m_conf;
  std::shared_ptr<CExternalPackage> m_package;
  std::int32_t m_snatEnabled = 0;
  CSNATByDSCPDeviceConfiguration* m_snatCurrent = nullptr;
  std::vector<CSNATByDSCPDeviceConfiguration*> m_snatConfigurations;
};

// Null when the device's keys can be neither found nor generated.
COsmalDevice* CreateOsmalDevice(const COsmalConf& conf);

// The Halvex device object of a device of model Halvex; null for another model, and for a device
// whose model says Halvex while its object is not one (it holds no ports).
inline COsmalDevice* HalvexObjectOf(CVpnDevice* device) {
  return device && device->IsHalvex() ? dynamic_cast<COsmalDevice*>(device) : nullptr;
}
// True when the device's model is Halvex but its object is no Halvex device.
inline bool IsHalvexWithoutPorts(CVpnDevice* device) {
  return device && device->IsHalvex() && !dynamic_cast<COsmalDevice*>(device);
}

inline constexpr const char* kSNATByDSCPFileName = "SNATByDSCP.cfg";
inline std::string GetSNATByDSCPFileName() { return kSNATByDSCPFileName; }
// The digest of the SNAT-by-DSCP file last pushed to the devices, stored with the document.
const std::string& GetSNATByDSCPFileDigest();
void SetSNATByDSCPFileDigest(const std::string& text);


// Combo boxes of the Halvex dialogs, through their entries' item data (entry index to data).
// The index of the entry whose data equals value, looking from the last entry down; -1 when none.
int FindOsmalComboEntry(int count, const std::function<std::uintptr_t(int)>& data, std::uintptr_t value);
// Saving: the variable becomes the selected entry's data, or defaultValue when selection is -1.
// Loading: selection becomes the entry whose data equals the variable (-1 when none).
void ExchangeOsmalComboData(bool saving, int& selection, int count, const std::function<std::uintptr_t(int)>& data,
                            std::uintptr_t& variable, std::uintptr_t defaultValue);
