#pragma once
// The devices of the main VPN family (ZEPH, ZEPH2, ZEPH3, MORL, MORL2, MORL3 and, derived, the
// Halvex device): interfaces and their key numbers, VRRP settings, VLANs, protocol filters, Kd and
// Ka keys, their stored form, base keys on the card and the CIK key exchange.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/keys.h"
#include "model/objectlist.h"
#include "model/vpndevice.h"

class CComRequestAES;

namespace nbx::win {
struct HWND__;
using HWND = HWND__*;
}

class CZephDevice : public CVpnDevice {
  NBX_DECLARE_CLASS(CZephDevice)
 public:
  using List = CObjectList<CZephDevice>;
  static constexpr int kFilterBytes = 40;
  static constexpr int kStoredFilterBytes = 33;

  CZephDevice();
  CZephDevice(const std::string& name, int model, std::uint32_t address, std::uint32_t mask, std::uint32_t bAddress,
              std::uint32_t bMask, std::uint32_t ipsecAddress, std::uint32_t ipsecMask, std::uint32_t adminAddress,
              std::uint32_t adminMask, std::uint32_t supervisionAddress, std::uint32_t supervisionMask,
              std::uint32_t auditAddress, std::uint32_t auditMask, std::uint32_t managerAddress,
              std::uint32_t gateway, int interfaceToManager);
  ~CZephDevice() override;

  // Null when the Kd or Ka key can be neither found nor generated.
  static CZephDevice* Create(const std::string& name, int model, std::uint32_t address, std::uint32_t mask,
                             std::uint32_t bAddress, std::uint32_t bMask, std::uint32_t ipsecAddress,
                             std::uint32_t ipsecMask, std::uint32_t adminAddress, std::uint32_t adminMask,
                             std::uint32_t supervisionAddress, std::uint32_t supervisionMask,
                             std::uint32_t auditAddress, std::uint32_t auditMask, std::uint32_t managerAddress,
                             std::uint32_t gateway, int interfaceToManager);

  void Serialize(nbx::archive::Archive& ar) override;
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  void GetDisplayInfo(XelDisplayInfo& info) override;

  int IsRouterMode() const override;
  int IsInVrrpGroup() const override { return !m_vrrpGroup.empty(); }
  void SetSerialNumber(const std::string& serial) override { m_serial = serial; }
  std::string GetSerialNumber() const override { return m_serial; }
  std::uint32_t GetInterfaceBAddress() const override { return m_bAddress; }
  std::uint32_t GetInterfaceBMask() const override { return m_bMask; }
  std::uint32_t GetIpsecAddress() const override { return m_ipsecAddress; }
  std::uint32_t GetIpsecMask() const override { return m_ipsecMask; }
  std::uint32_t GetAdminAddress() const override { return m_adminAddress; }
  std::uint32_t GetAdminMask() const override { return m_adminMask; }
  std::uint32_t GetSupervisionAddress() const override { return m_supervisionAddress; }
  std::uint32_t GetSupervisionMask() const override { return m_supervisionMask; }
  std::uint32_t GetAuditAddress() const override { return m_auditAddress; }
  std::uint32_t GetAuditMask() const override { return m_auditMask; }
  void SetInterfaceBAddress(std::uint32_t a) override {
    m_bAddress = a;
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  void SetInterfaceBMask(std::uint32_t m) override { m_bMask = m; }
  void SetIpsecAddress(std::uint32_t a) override {
    m_ipsecAddress = m_vrrpIpsecAddress = a;
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  void SetIpsecMask(std::uint32_t m) override { m_ipsecMask = m_vrrpIpsecMask = m; }
  void SetAdminAddress(std::uint32_t a) override {
    m_adminAddress = a;
    ++AddressEdits();
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  void SetAdminMask(std::uint32_t m) override { m_adminMask = m; }
  void SetSupervisionAddress(std::uint32_t a) override {
    m_supervisionAddress = a;
    ++AddressEdits();
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  void SetSupervisionMask(std::uint32_t m) override { m_supervisionMask = m; }
  void SetAuditAddress(std::uint32_t a) override {
    m_auditAddress = a;
    ++AddressEdits();
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  void SetAuditMask(std::uint32_t m) override { m_auditMask = m; }
  virtual void ResolveSharedInterfaces();

  static List* GetList();
  static List* GetListOfKind(int kind);
  List* GetOwnList() const { return GetListOfKind(m_listKind); }
  static CZephDevice* FindByName(const std::string& name);
  static CZephDevice* FindByAddress(std::uint32_t address);
  static CZephDevice* FindBySerialNumber(const std::string& serial);
  static CZephDevice* FindByKeyObjects(const CVpnKd* kd, const CVpnKa* ka);
  static int ForEach(int (*callback)(CZephDevice*, void*), void* data);

  std::uint16_t UpdateInterfaceKeyNumbers(std::uint32_t supervision, std::uint32_t audit, std::uint32_t main,
                                          std::uint32_t interfaceB);

  std::string GetSoftwareVersion() const { return m_softwareVersion; }
  void SetSoftwareVersion(const std::string& version);
  std::string GetUpgradeModelName() const { return m_upgradeModel; }
  void SetUpgradeModelName(char code);
  int GetPendingKeyNumber() const { return m_pendingKeyNumber; }
  void SetPendingKeyNumber(int n) { m_pendingKeyNumber = n; }
  int GetInterfaceToManager() const { return m_interfaceToManager; }
  void SetInterfaceToManager(int i) { m_interfaceToManager = i; }
  std::uint32_t GetManagerAddress() const { return m_managerAddress; }
  void SetManagerAddress(std::uint32_t a) { m_managerAddress = a; }
  std::uint32_t GetGatewayToManager() const { return m_gateway; }
  void SetGatewayToManager(std::uint32_t g) { m_gateway = g; }
  void SetSmartCardRegenerationNeeded(int f) { m_smartCardRegeneration = f; }
  int IsSmartCardRegenerationNeeded();
  int IsVrrpMaster() const { return m_vrrpMaster; }
  void SetVrrpMaster(int f) { m_vrrpMaster = f; }
  std::uint32_t GetVrrpVirtualIdA() const { return m_vrrpA[0]; }
  std::uint32_t GetVrrpVirtualAddressA() const { return m_vrrpA[1]; }
  std::uint32_t GetVrrpVirtualMaskA() const { return m_vrrpA[2]; }
  std::uint32_t GetVrrpVirtualIdB() const { return m_vrrpB[0]; }
  std::uint32_t GetVrrpVirtualAddressB() const { return m_vrrpB[1]; }
  std::uint32_t GetVrrpVirtualMaskB() const { return m_vrrpB[2]; }
  void SetVrrpVirtualIdA(std::uint32_t v) { m_vrrpA[0] = v; }
  void SetVrrpVirtualAddressA(std::uint32_t v) { m_vrrpA[1] = v; }
  void SetVrrpVirtualMaskA(std::uint32_t v) { m_vrrpA[2] = v; }
  void SetVrrpVirtualIdB(std::uint32_t v) { m_vrrpB[0] = v; }
  void SetVrrpVirtualAddressB(std::uint32_t v) { m_vrrpB[1] = v; }
  void SetVrrpVirtualMaskB(std::uint32_t v) { m_vrrpB[2] = v; }
  // The device's own IPsec pair, kept while a VRRP group's pair is the effective one
  // (GetIpsecAddress). The group setters write the effective pair only; Restore copies the own
  // pair back into it.
  std::uint32_t GetVrrpIpsecAddress() const { return m_vrrpIpsecAddress; }
  std::uint32_t GetVrrpIpsecMask() const { return m_vrrpIpsecMask; }
  void SetVrrpIpsecAddress(std::uint32_t a) {
    m_ipsecAddress = a;
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  void SetVrrpIpsecMask(std::uint32_t m) { m_ipsecMask = m; }
  void RestoreIpsecAddress() { m_ipsecAddress = m_vrrpIpsecAddress; }
  void RestoreIpsecMask() { m_ipsecMask = m_vrrpIpsecMask; }
  std::vector<CZephDevice*>& GetVrrpGroupMembers() { return m_vrrpGroup; }
  int SetVrrpGroupDevices(const std::vector<CZephDevice*>& list);
  CVlanList& GetVlanList() { return m_vlanList; }
  void SetVlanList(const CVlanList& list) { m_vlanList = list; }
  CVpnKd& GetKd() { return m_kd; }
  CVpnKa& GetKa() { return m_ka; }
  int GetSoftwareDownloadPending() const { return m_downloadPending; }
  void SetSoftwareDownloadPending(int v) { m_downloadPending = v; }
  int GetSoftwareApplyState() const { return m_applyState; }
  void SetSoftwareApplyState(int v) { m_applyState = v; }
  const std::string& GetSpareText(int i) const { return i ? m_spare2 : m_spare1; }
  const std::string& GetMibFileName() const { return m_mibFileName; }
  void BuildMibFileName();

  const unsigned char* GetProtocolFilters() const { return m_filters; }
  unsigned char* ProtocolFilters() { return m_filters; }
  void ResetProtocolFilters();
  // The protocol-filter record of kFilterBytes bytes: its defaults, and its kStoredFilterBytes flags
  // stored or loaded in their archive order (the record's integer is not archived).
  static void SetDefaultProtocolFilters(unsigned char* filters);
  static void SerializeProtocolFilters(nbx::archive::Archive& ar, unsigned char* filters);
  // The protocol filters by their index in the scripts' order: the 18 ICMP types, the three
  // ports (BGP, RIP, BOOTP/DHCP), the six routing protocols, ARP and RARP. The record keeps 0 for
  // an applied filter.
  static constexpr int kProtocolFilterCount = 29;
  int IsFilterApplied(int index) const;
  void SetFilterApplied(int index, int applied);
  int HasDefaultProtocolFilters() const;
  // The filters one by one, in the order of their indexes: Is...Filtered answers 1 for an applied
  // filter, Set...Filtered(applied) applies (non-zero) or lifts it.
#define NBX_PROTOCOL_FILTERS(X)                                                                                 \
  X(EchoReply) X(DestinationUnreachable) X(SourceQuench) X(Redirect) X(AlternateHostAddress) X(EchoRequest)    \
  X(RouterAdvertisement) X(RouterSelection) X(TimeExceeded) X(ParameterProblem) X(TimestampRequest)            \
  X(TimestampReply) X(InformationRequest) X(InformationReply) X(AddressMaskRequest) X(AddressMaskReply)        \
  X(TraceRoute) X(DatagramConversionError) X(PortTcpBgp) X(PortUdpRip) X(PortUdpBootpDhcp) X(Ggp) X(Egp)      \
  X(Igp) X(Hello) X(Igrp) X(Ospf) X(Arp) X(Rarp)
#define NBX_FILTER_INDEX(name) kFilter##name,
  enum EProtocolFilter { NBX_PROTOCOL_FILTERS(NBX_FILTER_INDEX) };
#undef NBX_FILTER_INDEX
#define NBX_FILTER_ACCESSORS(name)                                                    \
  int Is##name##Filtered() const { return IsFilterApplied(kFilter##name); }          \
  void Set##name##Filtered(int applied) { SetFilterApplied(kFilter##name, applied); }
  NBX_PROTOCOL_FILTERS(NBX_FILTER_ACCESSORS)
#undef NBX_FILTER_ACCESSORS
  static_assert(kFilterRarp + 1 == kProtocolFilterCount);

  int UsesDhcpServer(const std::string& n) const;
  int UsesSyslogServer(const std::string& n) const;
  int UsesSupervisorServer(const std::string& n) const;

  int Install(int slot, std::uint32_t ipsecAddress, std::uint32_t ipsecMask, std::uint32_t gateway,
              int interfaceToManager, std::uint32_t managerAddress);

  // Base keys and the CIK exchange.
  int SetBaseKeyIdentifier(int slot, std::uint32_t number);
  int GenerateDes3BaseKey(int slot, int keepExtractable);
  int GenerateBaseKeys(int slot, int keepExtractable);
  int PrepareCikKeys();
  int SendCikKeys(int timeout, int retries, nbx::win::HWND window, std::intptr_t cookie);
  int InstallCikKeys();
  const CBuffer& GetWrappedCikKey(int i) const { return i ? m_cik2 : m_cik1; }

  bool KeysFailed() const { return m_keysFailed; }

  // The front-end request being filled with administration-flow classes (owned; null: none).
  CComRequestAES* GetFrontEndRequest() const { return m_frontEndRequest; }
  // Replaces the pending request, deleting the previous one.
  void SetFrontEndRequest(CComRequestAES* request);
  // The pending request handed over to the caller, which then owns it.
  CComRequestAES* TakeFrontEndRequest();
  // The KIPA store entries (the administration-flow keys wrapped under KNBX) made for the device's
  // registration, saved in the stores once the device confirms it.
  const CBuffer& GetKipacEntry() const { return m_kipacEntry; }
  const CBuffer& GetKipaiEntry() const { return m_kipaiEntry; }
  void SetKipaEntries(const CBuffer& cipher, const CBuffer& integrity) {
    m_kipacEntry = cipher;
    m_kipaiEntry = integrity;
  }

 protected:
  // Counts the changes of the administration, supervision and audit addresses, for the lists'
  // indexes by address.
  static std::uint64_t& AddressEdits();
  void moveToZephList();
  void locateBaseKeysAfterReading();
  // Makes the key profile of the second (Kbi) key.
  EKeyProfileType secondKeyType() const { return IsHalvex() ? KeyBase_KbiSHA256 : KeyBase_Kbi; }
  CCryptoSession* slotSession(int slot) const;

  unsigned char m_filters[kFilterBytes];
  std::string m_serial;
  std::string m_softwareVersion;
  std::string m_spare1, m_spare2;
  std::string m_upgradeModel;
  std::uint32_t m_bAddress = 0, m_bMask = 0;
  std::uint32_t m_ipsecAddress = 0, m_ipsecMask = 0;
  std::uint32_t m_adminAddress = 0, m_adminMask = 0;
  std::uint32_t m_auditAddress = 0, m_auditMask = 0;
  std::uint32_t m_supervisionAddress = 0, m_supervisionMask = 0;
  std::int32_t m_interfaceToManager = 0;
  std::uint32_t m_managerAddress = 0;
  std::int32_t m_smartCardRegeneration = 0;
  std::int32_t m_vrrpMaster = 0;
  std::uint32_t m_vrrpA[3] = {1, 0, 0};
  std::uint32_t m_vrrpB[3] = {1, 0, 0};
  std::vector<CZephDevice*> m_vrrpGroup;
  CVlanList m_vlanList;
  std::uint32_t m_vrrpIpsecAddress = 0, m_vrrpIpsecMask = 0;
  std::int32_t m_downloadPending = 0;
  std::int32_t m_applyState = 0;
  std::int32_t m_pendingKeyNumber = 0;
  CBuffer m_cik1, m_cik2;
  CVpnKd m_kd;
  CVpnKa m_ka;
  bool m_keysFailed = false;
  CComRequestAES* m_frontEndRequest = nullptr;
  CBuffer m_kipacEntry, m_kipaiEntry;
};

CZephDevice::List* GetZephDeviceList();
CZephDevice::List* GetLightZephDeviceList();
void SerializeZephDeviceArray(nbx::archive::Archive& ar, CZephDevice** array, int count);
void RemoveServerFromZephDevices(const std::string& name, std::uint32_t role);
void RenameServerInZephDevices(const std::string& oldName, const std::string& newName);

// What the ZEPH devices ask of registration and the application.
std::string GetRegisteredSerial(std::uint32_t address);
void WaitOnRegisterDatabaseMutex();
void ReleaseRegisterDatabaseMutex();
int GetCryptoSlotCount();
void SetCryptoSlotCount(int count);
