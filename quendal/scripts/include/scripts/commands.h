#pragma once
// The script commands: one class per command kind with its parameters in member order, their
// required bits, keywords and readers, the write operation of its script, its lookup by name in the
// registry and its apply to the open configuration (pass 1, then pass 2).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "scripts/descriptor.h"

class CXConfWriter;
class CXelTreeItem;
class CVpnBaseManager;
class CZephDevice;
class COsmalConf;
class COsmalPort;
class COsmalDevice;
class CVlan;

// The twelve interface address and mask tags of the device and network-setting commands, in member
// and writing order.
extern const std::array<int, 12> kInterfaceAddressTags;

// Device creation commands.
class CTDeviceDescriptor : public CObjDescriptorHeader {
 public:
  CTDeviceDescriptor(int type, bool bRequired, bool adminRequired);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  // The device command of that type id and exact name in the per-type list (which 1) or the network
  // side list (which 2); null when none.
  static CTDeviceDescriptor* FindByName(int type, const std::string& name, int registry, int which);
  CParameterString* GetBehindParameter() override { return &m_behind; }
  bool IsBehindDevice() const { return m_behind.IsSet() && m_behind.GetValue() != "the_internet"; }
  virtual int GetModelCode() const { return 0; }
  virtual int WriteFamilyParameters(CXConfWriter&) { return 0; }
  // Leaves the device's VRRP group: members, master, virtual addresses and VLANs back to their
  // defaults.
  virtual void ResetVrrpValues();
  std::array<CParameterString*, 12> InterfaceAddresses() {
    return {&m_ipAddrA,     &m_ipMaskA,     &m_ipAddrB,      &m_ipMaskB,      &m_ipAddrIpsec, &m_ipMaskIpsec,
            &m_ipAddrAdmin, &m_ipMaskAdmin, &m_ipAddrSuperv, &m_ipMaskSuperv, &m_ipAddrAudit, &m_ipMaskAudit};
  }

  std::int32_t m_flag = 0;
  CParameterString m_behind;
  CParameterString m_ipAddrA, m_ipMaskA, m_ipAddrB, m_ipMaskB, m_ipAddrIpsec, m_ipMaskIpsec, m_ipAddrAdmin,
      m_ipMaskAdmin, m_ipAddrSuperv, m_ipMaskSuperv, m_ipAddrAudit, m_ipMaskAudit, m_mode;
  CParameterInt m_mtu;
  CParameterString m_compress, m_networkProfile, m_comments;
  // VRRP values that the VRRP distribution fills.
  CParameterStringList m_vrrpMembers;
  CParameterString m_vrrpMaster;
  CParameterInt m_vrrpIdA;
  CParameterString m_vrrpAddressA, m_vrrpMaskA;
  CParameterInt m_vrrpIdB;
  CParameterString m_vrrpAddressB, m_vrrpMaskB;
  CParameterString m_vrrpAddressIpsec, m_vrrpMaskIpsec;
  CParameterVlanList m_vrrpVlans;

 protected:
  // A tag of neither the command nor its family is ignored.
  bool ParseUnboundTag(const CTagOrParam&, int) override { return true; }
  bool CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) override;
  // A refused address or family item is reported again with the command's tag.
  void OnParameterRefused(const SParamBinding& b, const CTagOrParam& item) override;
  virtual bool IsFamilyTag(int tag) const;

  // Family rules of the apply.
  virtual void GetManagerRouteTexts(std::string& manager, std::string& gateway, std::string& interface) const {}
  virtual bool CheckForbiddenInterfaces(const std::array<std::string, 15>& texts) { return true; }
  // Conversions throw CScriptValueRefused after their message.
  // Without a route to the manager: none, through interface B.
  virtual void ConvertManagerRoute(std::uint32_t& manager, int& interface, std::uint32_t& gateway,
                                   std::uint32_t admin, std::uint32_t adminMask) {
    manager = 0, interface = 2, gateway = 0;
  }
  virtual void CheckInterfaceNetworks(std::uint32_t a, std::uint32_t aMask, std::uint32_t b, std::uint32_t bMask) {}
  virtual void ReportAddressesError(const std::array<std::string, 15>& texts) {}
  virtual void ApplyFamilyOptions(CZephDevice& device, std::uint32_t gateway) {}
  virtual bool ApplyFamilyMode(CZephDevice& device) { return true; }
  // The item of the "behind" device, or the topology root; null after the message.
  CXelTreeItem* ParentItem();
  // Installed, uninstalled or transparent, as "mode" says (installed when absent).
  void ApplyMode(CZephDevice& device);
  // The mode, then MTU and compression from the named network profile, or else MTU, compression,
  // comments and the family's mode from the command; false after the family's refusal.
  bool ApplyModeAndNetworkParameters(CZephDevice& device);

 private:
  bool applyCreation();
  bool applyVrrp();
};

class CZephFamilyDescriptor : public CTDeviceDescriptor {
 public:
  explicit CZephFamilyDescriptor(int type);
  int GetModelCode() const override;
  int WriteFamilyParameters(CXConfWriter& w) override;
  CParameterString m_managerIpAddr, m_gatewayAddrToManager, m_interfaceToManager;

 protected:
  bool IsFamilyTag(int tag) const override;
  void GetManagerRouteTexts(std::string& manager, std::string& gateway, std::string& interface) const override;
  bool CheckForbiddenInterfaces(const std::array<std::string, 15>& texts) override;
  void ConvertManagerRoute(std::uint32_t& manager, int& interface, std::uint32_t& gateway, std::uint32_t admin,
                           std::uint32_t adminMask) override;
  void CheckInterfaceNetworks(std::uint32_t a, std::uint32_t aMask, std::uint32_t b, std::uint32_t bMask) override;
  void ReportAddressesError(const std::array<std::string, 15>& texts) override;
  void ApplyFamilyOptions(CZephDevice& device, std::uint32_t gateway) override;
};

class CMorlFamilyDescriptor : public CTDeviceDescriptor {
 public:
  explicit CMorlFamilyDescriptor(int type);
  int GetModelCode() const override;
  int WriteFamilyParameters(CXConfWriter& w) override;
  CParameterString m_morlPlusMode;

 protected:
  bool IsFamilyTag(int tag) const override;
  void CheckInterfaceNetworks(std::uint32_t a, std::uint32_t aMask, std::uint32_t b, std::uint32_t bMask) override;
  void ReportAddressesError(const std::array<std::string, 15>& texts) override;
  void ApplyFamilyOptions(CZephDevice& device, std::uint32_t gateway) override;
  bool ApplyFamilyMode(CZephDevice& device) override;
};

class CVrrpGroupDescriptor;
class COsmalDescriptor;

// The first Halvex creation command of that name in the per-type list (kind 1) or the network side
// list (kind 2).
COsmalDescriptor* FindOsmalDescriptor(const std::string& name, int registry, int listKind);

// The Halvex device: a ZEPH-family command carrying the device's port configuration, read from
// its "Interface" blocks instead of the command-level addresses.
class COsmalDescriptor : public CZephFamilyDescriptor {
 public:
  // With a device: its configuration without the device-level address pairs, for its export.
  explicit COsmalDescriptor(int type = 400, COsmalDevice* device = nullptr);
  ~COsmalDescriptor() override;
  bool ParseChildren() override;
  bool Apply(int registry, int pass) override;
  int GetModelCode() const override { return 8; }
  int WriteFamilyParameters(CXConfWriter& w) override;
  static COsmalDescriptor* FindByName(const std::string& name, int registry, int which) {
    return FindOsmalDescriptor(name, registry, which);
  }
  COsmalConf& GetConf() { return *m_conf; }
  int GetPortCount() const;
  // The port at an index (0 to the count minus one), as the model holds it.
  COsmalPort* GetPortAt(int index) const;
  // Marks every port as not used by a VRRP interface.
  void ClearPortVrrpFlags();
  // The VRRP step of pass 2: checks the group data taken from the group command, then sets it on
  // the device.
  virtual bool ApplyPorts();
  // Takes the group's members, master and IPsec virtual texts, and every row on the port that the
  // row names for this device; FALSE after a message for a row it cannot take.
  bool TakeVrrpGroup(CVrrpGroupDescriptor& group);
  bool ApplyVrrpGroup(CVrrpGroupDescriptor& group) { return TakeVrrpGroup(group); }
  void ClearVrrpGroup();

 protected:
  bool ParseUnboundTag(const CTagOrParam& item, int tag) override;
  // One tag of the port block, at its start and at its end; FALSE refuses it.
  virtual bool ParseFamilyTag(int tag, const CTagOrParam& item, COsmalPort*& port, int& counter);
  bool CheckConsistency() override;

 private:
  bool applyCreation();
  bool portPasses(const COsmalPort& port) const;
  bool readPortValue(int tag, const CTagOrParam& item, COsmalPort& port, int position);
  std::unique_ptr<COsmalConf> m_conf;
  std::unique_ptr<CVlan> m_vlan;  // the add_vlan block being read
  COsmalPort* m_currentPort = nullptr;
  int m_interfaceCounter = 0;
};

class CSupervisorDescriptor : public CObjDescriptorHeader {
 public:
  explicit CSupervisorDescriptor(int type = 10);
  bool Apply(int registry, int pass) override;
  static CSupervisorDescriptor* FindByName(const std::string& name, int registry, int which);
  void WriteToScript() override;
  CParameterString* GetBehindParameter() override { return &m_behind; }
  CParameterString m_behind, m_ipAddr{1}, m_comments;
};

class CSystemDescriptor : public CObjDescriptorHeader {
 public:
  explicit CSystemDescriptor(int type = 11);
  bool Apply(int registry, int pass) override;
  static CSystemDescriptor* FindByName(const std::string& name, int registry, int which);
  void WriteToScript() override;
  CParameterString* GetBehindParameter() override { return &m_behind; }
  CParameterString m_behind, m_ipAddr{1};
  CParameterStringList m_objectRole;
  CParameterString m_comments;
};

class CSubnetDescriptor : public CObjDescriptorHeader {
 public:
  explicit CSubnetDescriptor(int type = 12);
  bool Apply(int registry, int pass) override;
  static CSubnetDescriptor* FindByName(const std::string& name, int registry, int which);
  void WriteToScript() override;
  CParameterString* GetBehindParameter() override { return &m_behind; }
  CParameterString m_behind, m_ipAddr{1}, m_ipMask{1}, m_comments;
};

// Managers, sub-managers and audit servers.
class CStationDescriptor : public CObjDescriptorHeader {
 public:
  CStationDescriptor(int type, bool addressRequired);
  CParameterString* GetBehindParameter() override { return &m_behind; }
  // Sets the station's time-out, attempts and comments that are given.
  void ApplyCommunication(CVpnBaseManager& station);
  // Moves the station's item directly under the Internet behind the "behind" device.
  bool MoveBehindDevice(const std::string& stationName);
  CParameterString m_behind, m_ipAddr;
  CParameterInt m_timeout, m_numberOfAttempts;
  CParameterString m_comments;
};

class CManagerDescriptor : public CStationDescriptor {
 public:
  explicit CManagerDescriptor(int type = 13) : CStationDescriptor(type, false) {}
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CManagerDescriptor* FindByName(const std::string& name, int registry, int which);
};

class CSubmanagerDescriptor : public CStationDescriptor {
 public:
  explicit CSubmanagerDescriptor(int type = 14) : CStationDescriptor(type, true) {}
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CSubmanagerDescriptor* FindByName(const std::string& name, int registry, int which);
};

class CYrtDescriptor : public CStationDescriptor {
 public:
  explicit CYrtDescriptor(int type = 15) : CStationDescriptor(type, true) {}
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CYrtDescriptor* FindByName(const std::string& name, int registry, int which);
};

class CClientGroupDescriptor : public CObjDescriptorHeader {
 public:
  explicit CClientGroupDescriptor(int type = 16);
  bool Apply(int registry, int pass) override;
  static CClientGroupDescriptor* FindByName(const std::string& name, int registry, int which);
  void WriteToScript() override;
  CParameterInt m_identifier, m_timeout;
  CParameterString m_csp{1}, m_comments;
};

class CQuilGroupDescriptor : public CObjDescriptorHeader {
 public:
  explicit CQuilGroupDescriptor(int type = 21);
  bool Apply(int registry, int pass) override;
  static CQuilGroupDescriptor* FindByName(const std::string& name, int registry, int which);
  void WriteToScript() override;
  CParameterString m_identifier{1}, m_rangeMin{1}, m_rangeMax{1};
  CParameterInt m_deadPeerDetectionInterval{1}, m_ikeSaLifetime{1}, m_espSaLifetime{1};
  CParameterString m_comments;
  CParameterBool m_securityLevel{0};  // accepted and ignored
};

class CClientDescriptor : public CObjDescriptorHeader {
 public:
  explicit CClientDescriptor(int type = 17);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  // The client command of that name in that group.
  static CClientDescriptor* FindByName(const std::string& name, const std::string& group, int registry, int which);
  CParameterString* GetBehindParameter() override { return &m_behind; }
  CParameterString m_behind{1}, m_ipAddr, m_medium, m_comments;
};


class CNetworkZephProfileDescriptor : public CObjDescriptorHeader {
 public:
  explicit CNetworkZephProfileDescriptor(int type = 1);
  void WriteToScript() override {}
  // Never applied: the commands that name the profile take its values.
  bool Apply(int, int) override { return true; }
  static CNetworkZephProfileDescriptor* FindByName(const std::string& name, int registry, int which);
  CParameterInt m_mtu{1};
  CParameterString m_compress{1};
  CParameterRouteList m_routes;
  CParameterVlanList m_vlans;
  CParameterString m_comments;
};

class CSetNetworkZephDescriptor : public CObjDescriptorHeader {
 public:
  explicit CSetNetworkZephDescriptor(int type = 33);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CSetNetworkZephDescriptor* FindByName(const std::string& name, int registry, int which);
  std::array<CParameterString*, 12> InterfaceAddresses() {
    return {&m_ipAddrA,     &m_ipMaskA,     &m_ipAddrB,      &m_ipMaskB,      &m_ipAddrIpsec, &m_ipMaskIpsec,
            &m_ipAddrAdmin, &m_ipMaskAdmin, &m_ipAddrSuperv, &m_ipMaskSuperv, &m_ipAddrAudit, &m_ipMaskAudit};
  }
  CParameterString m_ipAddrA, m_ipMaskA, m_ipAddrB, m_ipMaskB, m_ipAddrIpsec, m_ipMaskIpsec, m_ipAddrAdmin,
      m_ipMaskAdmin, m_ipAddrSuperv, m_ipMaskSuperv, m_ipAddrAudit, m_ipMaskAudit, m_managerIpAddr,
      m_gatewayAddrToManager, m_interfaceToManager, m_mode;
  CParameterInt m_mtu;
  CParameterString m_compress;
  CParameterRouteList m_addRoutes, m_removeRoutes;
  CParameterVlanList m_addVlans, m_removeVlans;
  CParameterString m_networkProfile, m_comments;

 protected:
  bool CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) override;

 private:
  bool applyPass1(int registry);
  bool applyPass2();
};

class CSetNetworkManagerDescriptor : public CObjDescriptorHeader {
 public:
  explicit CSetNetworkManagerDescriptor(int type = 34);
  bool Apply(int registry, int pass) override;
  static CSetNetworkManagerDescriptor* FindByName(const std::string& name, int registry, int which);
  void WriteToScript() override {}
  CParameterInt m_timeout, m_numberOfAttempts;
  CParameterString m_comments;
};

// A VRRP group has no name: its members stand for it.
class CVrrpGroupDescriptor : public CObjDescriptorHeader {
 public:
  static constexpr int kEntries = 24;
  static constexpr int kMaxMembers = 4;
  explicit CVrrpGroupDescriptor(int type = 18);
  void WriteToScript() override;
  // The devices' creation commands apply the group.
  bool Apply(int, int) override { return true; }
  bool ParseNameParameter(const CTagOrParam& item) override;
  CParameterStringList m_members{1};
  CParameterString m_master;
  // Each "id_a" starts a row of side A; the n-th address, mask and port list belong to the n-th row.
  CParameterIntList m_idA{1};
  CParameterStringList m_virtualAddressA{1}, m_virtualMaskA;
  std::array<CParameterIntList, kEntries> m_portIdsA;
  CParameterIntList m_idB;
  CParameterStringList m_virtualAddressB, m_virtualMaskB;
  std::array<CParameterIntList, kEntries> m_portIdsB;
  CParameterString m_virtualAddressIpsec, m_virtualMaskIpsec;
  CParameterVlanList m_vrrpVlans;
  // The first row of each side (identifier -1 and empty texts for none), copied to the ZEPH and
  // MORL members.
  int m_firstIdA = -1;
  std::string m_firstAddressA, m_firstMaskA;
  int m_firstIdB = -1;
  std::string m_firstAddressB, m_firstMaskB;

 protected:
  bool ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) override;
  bool CheckConsistency() override;
};

class CVrrpGroupDeleteDescriptor : public CObjDescriptorHeader {
 public:
  explicit CVrrpGroupDeleteDescriptor(int type = 22);
  void WriteToScript() override {}
  bool Apply(int, int) override { return true; }
  bool ParseNameParameter(const CTagOrParam& item) override;
  CParameterStringList m_members{1};

 protected:
  bool ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) override;
};

class CQosRuleDescriptor : public CObjDescriptorHeader {
 public:
  explicit CQosRuleDescriptor(int type = 19);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  CParameterString m_ipAddrSource, m_ipMaskSource;
  CParameterDoubleInt m_portSourceRange;
  CParameterString m_ipAddrDestination, m_ipMaskDestination;
  CParameterDoubleInt m_portDestinationRange;
  CParameterInt m_dscpCode{1};
  CParameterString m_protocol{1};

 protected:
  // The addresses and masks: dotted IPv4 text.
  bool ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) override;
  // A rule has no name.
  bool ParseNameParameter(const CTagOrParam& item) override;
};

class CQosRuleDeleteDescriptor : public CQosRuleDescriptor {
 public:
  explicit CQosRuleDeleteDescriptor(int type = 23) : CQosRuleDescriptor(type) {}
  void WriteToScript() override {}
  bool Apply(int registry, int pass) override;
};

class CDomainDescriptor : public CObjDescriptorHeader {
 public:
  explicit CDomainDescriptor(int type = 20);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CDomainDescriptor* FindByName(const std::string& name, int registry, int which);
  CParameterString m_domainType, m_securityLevel{1}, m_allIpSecurization{1}, m_sasGenerationByIke;
  CParameterStringList m_addRootDevice;
  CParameterString m_addServer;
  CParameterInt m_index;
  CParameterString m_comments, m_addOcspPrimaryServer, m_ocspPolicy;

 protected:
  // "index": a domain number from 1.
  bool ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) override;
};

class CCopyDescriptor : public CObjDescriptorHeader {
 public:
  explicit CCopyDescriptor(int type = 30);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  CParameterString* GetBehindParameter() override { return &m_behind; }
  void SetObjectType(int type) { m_objectType = type; }
  int GetObjectType() const { return m_objectType; }
  CParameterString m_behind, m_text1, m_text2;
  int m_objectType = -1;
};

class CAddToDomainDescriptor : public CObjDescriptorHeader {
 public:
  explicit CAddToDomainDescriptor(int type = 31);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  // The command of that domain, object and "behind" (empty when not set).
  static CAddToDomainDescriptor* FindMember(const std::string& domain, const std::string& object,
                                            const std::string& behind, int registry, int which);
  CParameterString* GetBehindParameter() override { return &m_behind; }
  CParameterString m_object{1}, m_behind;
};

class CAddToSpecialDomainDescriptor : public CObjDescriptorHeader {
 public:
  explicit CAddToSpecialDomainDescriptor(int type = 32);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CAddToSpecialDomainDescriptor* FindByNameAndBehind(const std::string& name, const std::string& behind,
                                                            int registry, int which);
  // A channel may be empty.
  CParameterStringList m_objectA, m_objectB;
  CParameterString m_behind{1};

 protected:
  bool ParseNameParameter(const CTagOrParam& item) override;
};

// The security policy of a ZEPH device, shared by its profile command.
struct SZephSecurityParameters {
  static constexpr int kAlarms = 11, kFilters = 29;
  CParameterString xFlag, uFlag, sFlag, crlPolicy, perso, optimized, cikMode;
  CParameterStringList pathThruSupervisors, getTrapSupervisors, syslogServers, dhcpServers, auditServers,
      updateServers, ocspServers;
  CParameterString restrictMib2Access;
  std::array<CParameterDoubleInt, kAlarms> alarms;
  std::array<CParameterString, kFilters> filters;
};
// The alarm and filter tags in member order, and the six groups with their members.
extern const std::array<int, SZephSecurityParameters::kAlarms> kAlarmTags;
extern const std::array<int, SZephSecurityParameters::kFilters> kFilterTags;
struct SSecurityGroup {
  int tag;
  int first;  // index of the first member in the alarm or filter table
  int count;
  bool alarms;
};
extern const std::array<SSecurityGroup, 6> kSecurityGroups;

// The reading of a ZEPH security parameter set: alarms and filters inside their blocks.
class CZephSecurityDescriptor : public CObjDescriptorHeader {
 public:
  CZephSecurityDescriptor(int type, bool profile);
  SZephSecurityParameters m_security;
  int m_currentAlarmBlock = -1, m_currentFilterBlock = -1;

 protected:
  bool ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) override;
  // "threshold" and "period" outside an alarm are passed over.
  bool ParseUnboundTag(const CTagOrParam& item, int tag) override;

 private:
  bool readAlarm(const CTagOrParam& item, int index, const SSecurityGroup& group);
  bool readFilter(const CTagOrParam& item, int index, const SSecurityGroup& group);
};

class CSetSecurityZephDescriptor : public CZephSecurityDescriptor {
 public:
  // With a device: the parameters of the device's policy, for its export.
  explicit CSetSecurityZephDescriptor(int type = 40, CZephDevice* device = nullptr);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CSetSecurityZephDescriptor* FindByName(const std::string& name, int registry, int which);
  virtual int GetCommandType() const { return 40; }
  CParameterStringList m_removePathThruSupervisors, m_removeGetTrapSupervisors, m_removeSyslogServers,
      m_removeDhcpServers, m_removeAuditServers, m_removeUpdateServers;
  CParameterString m_securityPolicyProfile;

 protected:
  bool CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) override;

 private:
  bool applyPass1(CZephDevice& device, const SZephSecurityParameters& source, bool fromProfile);
  bool applyPass2(CZephDevice& device, const SZephSecurityParameters& source, bool fromProfile);
};

class CSetSecurityOsmalDescriptor : public CSetSecurityZephDescriptor {
 public:
  explicit CSetSecurityOsmalDescriptor(int type = 403, CZephDevice* device = nullptr)
      : CSetSecurityZephDescriptor(type, device) {}
  int GetCommandType() const override { return 403; }
};

class CSecurityZephProfileDescriptor : public CZephSecurityDescriptor {
 public:
  explicit CSecurityZephProfileDescriptor(int type = 2);
  void WriteToScript() override {}
  // Never applied: the commands that name the profile take its values.
  bool Apply(int, int) override { return true; }
  static CSecurityZephProfileDescriptor* FindByName(const std::string& name, int registry, int which);
  CParameterString m_comments;
};

// The host security settings, shared by the host profile command.
class CHostSecurityDescriptor : public CObjDescriptorHeader {
 public:
  CHostSecurityDescriptor(int type, bool levelRequired, bool profile);
  std::string& GetPortListType() { return m_portListType; }
  std::string m_portListType;
  CParameterString m_securityLevel;
  CParameterStringIntList m_portList;
  CParameterString m_securityPolicyProfile;  // comments in the profile command
  CParameterString m_ocspServerPort, m_ocspServerRessource;

 protected:
  // "port_list" and its ports.
  bool ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) override;
  bool CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) override;

 private:
  bool m_profile;
};

class CSecurityHostProfileDescriptor : public CHostSecurityDescriptor {
 public:
  explicit CSecurityHostProfileDescriptor(int type = 3) : CHostSecurityDescriptor(type, true, true) {}
  void WriteToScript() override {}
  bool Apply(int, int) override { return true; }
  static CSecurityHostProfileDescriptor* FindByName(const std::string& name, int registry, int which);
};

class CSetSecurityHostDescriptor : public CHostSecurityDescriptor {
 public:
  explicit CSetSecurityHostDescriptor(int type = 41) : CHostSecurityDescriptor(type, false, false) {}
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CSetSecurityHostDescriptor* FindByName(const std::string& name, int registry, int which);
};

class CSetSecurityManagerDescriptor : public CObjDescriptorHeader {
 public:
  explicit CSetSecurityManagerDescriptor(int type = 42);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CSetSecurityManagerDescriptor* FindByName(const std::string& name, int registry, int which);
  CParameterString m_securized;
};

class CSetSecurityDomainDescriptor : public CObjDescriptorHeader {
 public:
  explicit CSetSecurityDomainDescriptor(int type = 43);
  void WriteToScript() override;
  bool Apply(int registry, int pass) override;
  static CSetSecurityDomainDescriptor* FindByName(const std::string& name, int registry, int which);
  CParameterString m_domainType, m_securityLevel, m_allIpSecurization, m_sasGenerationByIke;
  CParameterStringList m_addRootDevice, m_removeRootDevice;
  CParameterString m_addServer, m_removeServer, m_addOcspPrimaryServer, m_ocspPolicy;
};

// The command of a tag in a script of the given configuration type; null for a tag the type does
// not hold.
std::unique_ptr<CObjDescriptorHeader> NewDescriptorForTag(int type, const std::string& configurationType);
