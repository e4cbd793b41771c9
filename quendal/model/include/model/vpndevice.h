#pragma once
// The managed encryption device: the base of every device family and the class of the JXB box.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "model/deviceparams.h"
#include "model/services.h"
#include "model/objectlist.h"
#include "model/slotnumber.h"
#include "model/vlan.h"
#include "model/xelobject.h"
#include "platform/routing/route.h"

class CVpnBaseManager;

class CBaseDialog;
// A route in the routing library's record: five 32-bit fields kept in order.
using CNetworkRoute = nbx::routing::Route;

enum EDeviceModel : std::int32_t {
  ModelNone = 0,
  ModelJxb = 1,
  ModelZeph = 2,
  ModelZeph2 = 3,
  ModelZeph3 = 4,
  ModelMorl = 5,
  ModelMorl2 = 6,
  ModelMorl3 = 7,
  ModelHalvex = 8,
  ModelQuilc = 16,
};
// The type name of a model code.
std::string GetModelTypeName(int model);

class CVpnDevice : public CVpnObject,
                   public CAuthAlarms,
                   public CNetAlarms,
                   public CNetAlarmsJXB,
                   public CNetAlarmsZEPH,
                   public CBasicParameters,
                   public CSlotNumber,
                   public CDeviceStatus {
  NBX_DECLARE_CLASS(CVpnDevice)
 public:
  using List = CObjectList<CVpnDevice>;
  CVpnDevice();
  CVpnDevice(const std::string& name, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway);
  ~CVpnDevice() override;

  void Serialize(nbx::archive::Archive& ar) override;
  std::uint32_t GetTypeCode() const override { return kTypeDevice; }
  const char* GetName() const override { return m_name.c_str(); }
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  int CanModify() override { return !IsAnyOperationInProgress(); }
  int CanShowProperties() override { return 1; }
  int CanDelete(int) override { return !IsAnyOperationInProgress(); }
  void GetDisplayInfo(XelDisplayInfo& info) override;
  std::string GetTypeName() const override { return GetModelTypeName(m_model); }

  virtual int IsRouterMode() const { return 0; }
  virtual int IsInVrrpGroup() const { return 0; }
  virtual void SetSerialNumber(const std::string&) {}
  virtual std::string GetSerialNumber() const { return {}; }
  virtual std::uint32_t GetInterfaceBAddress() const { return m_address; }
  virtual std::uint32_t GetInterfaceBMask() const { return m_mask; }
  virtual std::uint32_t GetIpsecAddress() const { return m_address; }
  virtual std::uint32_t GetIpsecMask() const { return m_mask; }
  virtual std::uint32_t GetAdminAddress() const { return m_address; }
  virtual std::uint32_t GetAdminMask() const { return m_mask; }
  virtual std::uint32_t GetSupervisionAddress() const { return m_address; }
  virtual std::uint32_t GetSupervisionMask() const { return m_mask; }
  virtual std::uint32_t GetAuditAddress() const { return m_address; }
  virtual std::uint32_t GetAuditMask() const { return m_mask; }
  virtual std::uint32_t GetMainAddress() const { return GetAdminAddress(); }
  virtual void SetInterfaceBAddress(std::uint32_t) {}
  virtual void SetInterfaceBMask(std::uint32_t) {}
  virtual void SetIpsecAddress(std::uint32_t) {}
  virtual void SetIpsecMask(std::uint32_t) {}
  virtual void SetAdminAddress(std::uint32_t) {}
  virtual void SetAdminMask(std::uint32_t) {}
  virtual void SetSupervisionAddress(std::uint32_t) {}
  virtual void SetSupervisionMask(std::uint32_t) {}
  virtual void SetAuditAddress(std::uint32_t) {}
  virtual void SetAuditMask(std::uint32_t) {}

  // The base-key part's questions.
  int GetOwnerListKind() const override { return m_listKind; }
  std::string GetOwnerName() const override { return m_name; }
  std::string GetOwnerSerialNumber() const override { return GetSerialNumber(); }
  std::uint32_t GetOwnerMainAddress() const override { return GetMainAddress(); }
  CVpnObject* GetOwner() override { return this; }

  static CVpnDevice* Create(const std::string& name, std::uint32_t address, std::uint32_t mask,
                            std::uint32_t gateway, const CBuffer& keyValue);
  static List* GetList();
  static List* GetListOfKind(int kind);
  static CVpnDevice* FindByName(const std::string& name);
  static CVpnDevice* FindByAddress(std::uint32_t address);
  static int ForEachDevice(int (*callback)(CVpnDevice*, void*), void* data);

  int GetDeviceModel() const { return m_model; }
  void SetDeviceModel(int model) { m_model = model; }
  int IsZeph() const { return m_model == ModelZeph; }
  int IsZeph2() const { return m_model == ModelZeph2; }
  int IsZeph3() const { return m_model == ModelZeph3; }
  int IsMorl() const { return m_model == ModelMorl; }
  int IsMorl2() const { return m_model == ModelMorl2; }
  int IsMorl3() const { return m_model == ModelMorl3; }
  int IsMorlFamily() const { return m_model >= ModelMorl && m_model <= ModelMorl3; }
  int IsHalvex() const { return m_model == ModelHalvex; }
  int CanManageClients() const { return m_model >= ModelZeph && m_model <= ModelZeph3; }
  int GetCryptography() const { return m_crypto; }
  int IsDes3Cryptography() const { return m_crypto == 0; }
  int IsAesCryptography() const { return m_crypto == 1; }
  int IsFullAesCryptography() const { return m_crypto == 2; }
  int IsAnyAesCryptography() const { return m_crypto == 1 || m_crypto == 2; }
  void SetAesCryptography() { m_crypto = 1; }
  void SetFullAesCryptography() { m_crypto = 2; }
  void SetDes3Cryptography() { m_crypto = 0; }
  void SetCikModeNbx() { m_cikMode = 1; }
  void SetCikModeSmartCard() { m_cikMode = 0; }
  void SetCikModeFromManager() { SetCikModeNbx(); }
  // 0 DES3, 1 AES, 2 Full AES.
  int GetCryptographyCode() const { return m_crypto; }
  void SetRestrictMib2Access(int f) { m_restrictMib2 = f; }
  void SetMorlPlusMode(int mode) { m_morlPlus = mode; }
  int GetCikMode() const { return m_cikMode; }
  int IsSmartCardCikMode() const { return m_cikMode == 0; }
  int IsMorlPlusMode() const { return m_morlPlus; }
  // The slot part's AES mode follows the source: ZRT-personalised devices administer with AES keys.
  void SetPersoMode(int source) {
    m_persoSource = source;
    m_aesMode = source != 1 ? 1 : 0;
  }
  int GetPersoSource() const { return m_persoSource; }
  std::uint32_t GetIpAddress() const { return m_address; }
  void SetIpAddress(std::uint32_t a) {
    m_address = a;
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  std::uint32_t GetIpMask() const { return m_mask; }
  void SetIpMask(std::uint32_t m) { m_mask = m; }
  std::uint32_t GetGateway() const { return m_gateway; }
  int GetDeviceListKind() const { return m_listKind; }
  int GetRestrictMib2Access() const { return m_restrictMib2; }
  void SetName(const std::string& name) {
    m_name = name;
    ++NameEdits();
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  std::vector<CNetworkRoute>& GetRoutes() { return m_routes; }
  // The one window of the device's routes (define, table, display); the window clears it when it closes.
  CBaseDialog*& RouteWindowSlot() { return m_routeWindow; }
  CVlanList& GetVlans() { return m_vlans; }
  void SetVlans(const CVlanList& vlans) { m_vlans = vlans; }
  void GetSnmpSupervisors(std::vector<std::string>& out) const { out = m_getTrapsSupervisors; }
  void GetOcspServers(std::vector<std::string>& out) const { out = m_ocspServers; }
  int HasSnmpSupervisor(const std::string& name) const;
  int HasOcspServer(const std::string& name) const;
  std::vector<std::string>& GetSupervisorServers() { return m_supervisorServers; }
  std::vector<std::string>& GetSyslogServers() { return m_syslogServers; }
  std::vector<std::string>& GetDhcpServers() { return m_dhcpServers; }
  std::vector<std::string>& GetUpdateServers() { return m_updateServers; }
  std::vector<std::string>& GetAuditServers() { return m_auditServers; }
  std::vector<std::string>& GetSnmpSupervisorList() { return m_getTrapsSupervisors; }
  void ClearSnmpSupervisors() { m_getTrapsSupervisors.clear(); }
  void SetSnmpSupervisors(const std::vector<std::string>& names) {
    ClearSnmpSupervisors();
    m_getTrapsSupervisors.insert(m_getTrapsSupervisors.end(), names.begin(), names.end());
  }
  std::vector<std::string>& GetOcspServerList() { return m_ocspServers; }
  // The server list of a role (2, 4, 8, 16, 32, 64), null for any other value.
  std::vector<std::string>* GetServerList(std::uint32_t role);
  // The server lists' edits: replace (clear, then append each name), clear, add when absent, remove
  // the first equal name (true when one was removed).
  static void ReplaceNames(std::vector<std::string>& list, const std::vector<std::string>& names);
  static bool AddName(std::vector<std::string>& list, const std::string& name);
  static bool RemoveName(std::vector<std::string>& list, const std::string& name);
  void SetSupervisorServers(const std::vector<std::string>& n) { ReplaceNames(m_supervisorServers, n); }
  void ClearSupervisorServers() { m_supervisorServers.clear(); }
  bool AddSupervisorServer(const std::string& n) { return AddName(m_supervisorServers, n); }
  bool RemoveSupervisorServer(const std::string& n) { return RemoveName(m_supervisorServers, n); }
  int GetSupervisorServerCount() const { return static_cast<int>(m_supervisorServers.size()); }
  void SetSyslogServers(const std::vector<std::string>& n) { ReplaceNames(m_syslogServers, n); }
  void ClearSyslogServers() { m_syslogServers.clear(); }
  bool AddSyslogServer(const std::string& n) { return AddName(m_syslogServers, n); }
  bool RemoveSyslogServer(const std::string& n) { return RemoveName(m_syslogServers, n); }
  int GetSyslogServerCount() const { return static_cast<int>(m_syslogServers.size()); }
  void SetDhcpServers(const std::vector<std::string>& n) { ReplaceNames(m_dhcpServers, n); }
  void ClearDhcpServers() { m_dhcpServers.clear(); }
  bool AddDhcpServer(const std::string& n) { return AddName(m_dhcpServers, n); }
  bool RemoveDhcpServer(const std::string& n) { return RemoveName(m_dhcpServers, n); }
  int GetDhcpServerCount() const { return static_cast<int>(m_dhcpServers.size()); }
  void SetUpdateServers(const std::vector<std::string>& n) { ReplaceNames(m_updateServers, n); }
  void ClearUpdateServers() { m_updateServers.clear(); }
  bool AddUpdateServer(const std::string& n) { return AddName(m_updateServers, n); }
  bool RemoveUpdateServer(const std::string& n) { return RemoveName(m_updateServers, n); }
  void SetAuditServers(const std::vector<std::string>& n) { ReplaceNames(m_auditServers, n); }
  void ClearAuditServers() { m_auditServers.clear(); }
  bool AddAuditServer(const std::string& n) { return AddName(m_auditServers, n); }
  bool RemoveAuditServer(const std::string& n) { return RemoveName(m_auditServers, n); }
  void SetOcspServers(const std::vector<std::string>& n) { ReplaceNames(m_ocspServers, n); }
  void ClearOcspServers() { m_ocspServers.clear(); }
  bool AddOcspServer(const std::string& n) { return AddName(m_ocspServers, n); }
  bool RemoveOcspServer(const std::string& n) { return RemoveName(m_ocspServers, n); }
  // The passing-thru supervisors: add when absent, remove (true when it was there).
  bool AddSnmpSupervisor(const std::string& n) { return AddName(m_getTrapsSupervisors, n); }
  bool RemoveSnmpSupervisor(const std::string& n) { return RemoveName(m_getTrapsSupervisors, n); }
  std::uint16_t GetInterfaceKeyNumber(int index) const { return m_keyNumbers[index]; }
  void SetInterfaceKeyNumber(int index, std::uint16_t number) { m_keyNumbers[index] = number; }

  int GetMaxClassCount() const;
  const CBuffer& GetWrappedBaseKeyAes();
  const CBuffer& GetWrappedBaseKeyWithProfile();
  void WrapBaseKeyAes();
  void WrapBaseKeyWithProfile();
  int CheckKeysAndRegistration(int quiet);

  // Topology queries over the direct children of the device's first topology item.
  int IsDirectChild(const CXelObject* object) const;
  int ProtectsSystem() const;
  int GetManagersBehind(std::vector<CVpnBaseManager*>& list) const;
  int CountManagersBehind() const;
  CVpnBaseManager* GetYrtBehind() const;
  int CountYrtsBehind() const;
  int ProtectsSecurizedManager(const CVpnBaseManager* manager) const;
  CVpnBaseManager* GetProtectedSecurizedManager() const;
  int CountProtectedSecurizedManagers() const;
  int HasProtectedSecurizedManager() const { return GetProtectedSecurizedManager() != nullptr; }
  int IsBehindDevice() const;

  CVpnDomain* FindDomainWithSecurityFeature(std::uint32_t role) const;
  CVpnObject* FindRoleDomainServer(std::uint32_t role) const;
  std::uint32_t GetUpdateServerAddress() const;
  std::uint32_t GetAuditServerAddress() const;

  int RemoveRoute(const CNetworkRoute& route);
  int RemoveVlan(const CVlan& vlan);

 protected:
  CXelTreeItem* firstTopologyItem() const;
  void joinList();
  // Counts the renames of devices, so that the device lists' indexes by name know when to be rebuilt.
  static std::uint64_t& NameEdits();
  // Takes this device off its list of `kind` (of the plain devices), its index by name kept in step.
  void leaveDeviceList(int kind);
  CBuffer m_wrappedAes;
  CBuffer m_wrappedProfile;
  std::int32_t m_model = 0;
  std::int32_t m_crypto = 0;
  std::int32_t m_cikMode = 1;
  std::int32_t m_morlPlus = 0;
  std::vector<CNetworkRoute> m_routes;
  CBaseDialog* m_routeWindow = nullptr;
  CVlanList m_vlans;
  std::string m_name;
  std::int32_t m_listKind = 1;
  std::uint32_t m_address = 0;
  std::uint32_t m_mask = 0;
  std::uint32_t m_gateway = 0;
  std::vector<CXelObject*> m_legacySupervisors;
  std::vector<std::string> m_getTrapsSupervisors;
  std::vector<CXelObject*> m_legacySupervisorServers;
  std::vector<std::string> m_supervisorServers;
  std::vector<std::string> m_syslogServers;
  std::vector<std::string> m_dhcpServers;
  std::vector<std::string> m_updateServers;
  std::vector<std::string> m_auditServers;
  std::vector<std::string> m_ocspServers;
  std::int32_t m_restrictMib2 = 0;
  std::string m_mibSuffix;
  std::string m_mibFileName;
  std::int32_t m_reserved = 0;
  std::uint16_t m_keyNumbers[4] = {};
};

CVpnDevice::List* GetConfigDeviceList();
CVpnDevice::List* GetRealDeviceList();

// Once per archive: the document clears these before each load and each save.
void ClearDeviceListReadFlag();
void ClearDeviceListWrittenFlag();
// The program-wide string list and word the device format carries.
std::vector<std::string>& GetDeviceProgramStringList();
std::int32_t& GetDeviceProgramWord();

// Application options the devices read.
int GetNoClassLimitOption();
void SetNoClassLimitOption(int value);
// Set around the removal of a device whose base keys go from the card.
int GetDeleteDeviceKeysFlag();
void SetDeleteDeviceKeysFlag(int value);
// The application's first and second token keys (wrapping keys of the base keys).
void SetTokenKeys(unsigned long first, unsigned long second);
CCryptoKey GetFirstTokenKey();
CCryptoKey GetSecondTokenKey();
// The fixed initialisation vector of base keys wrapped under the first token key.
extern const unsigned char kBaseKeyWrapIv[16];

// True when the root manager or a sub-manager carries the secure-administration flag.
int HasSecurizedManager();
// Marks every device in front of a manager as needing an update.
void MarkDevicesProtectingManagers();
// The ZEPH-family devices (Halvex included) of the list in force.
std::vector<CVpnDevice*> GetZephFamilyDevices();
// Every device of the configuration in force: the base list's, then the ZEPH family's.
std::vector<CVpnDevice*> GetAllDevices();

using DeviceManagersMap = std::map<CVpnDevice*, std::vector<CVpnBaseManager*>*>;
int BuildManagersBehindMap(DeviceManagersMap& map);
void ClearManagersBehindMap(DeviceManagersMap& map);
int BuildYrtBehindMap(std::map<CVpnDevice*, CVpnBaseManager*>& map);
int BuildSecurizedManagerDeviceMap(std::map<CVpnDevice*, CVpnBaseManager*>& map);
