#pragma once
// Systems (hosts and subnets), supervisors, the Any System and the Internet object.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/classlist.h"
#include "model/keys.h"
#include "model/objectlist.h"
#include "model/xelobject.h"

struct DHCPRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
struct DHCPFixed {
  std::uint32_t address = 0;
  std::uint32_t words[3] = {};
};
static_assert(sizeof(DHCPRange) == 8 && sizeof(DHCPFixed) == 16);

class CVpnSystem : public CVpnObject {
  NBX_DECLARE_CLASS(CVpnSystem)
 public:
  using List = CObjectList<CVpnSystem>;
  CVpnSystem();
  // name null: the Any System's form.
  CVpnSystem(const char* name, std::uint32_t address, std::uint32_t mask, std::uint16_t minimalSecurity, int noKeys);
  ~CVpnSystem() override;

  void Serialize(nbx::archive::Archive& ar) override;
  std::uint32_t GetTypeCode() const override { return kTypeSystem; }
  const char* GetName() const override { return m_name.c_str(); }
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  int CanModify() override { return !IsAnyOperationInProgress(); }
  int CanDelete(int) override { return !IsAnyOperationInProgress(); }
  void GetDisplayInfo(XelDisplayInfo& info) override;
  std::string GetTypeName() const override;
  virtual int IsAnySystem() const { return 0; }
  virtual int IsSubnet() const { return m_mask != 0xFFFFFFFFu; }
  virtual CVpnKd& GetKd() { return m_kd; }
  virtual CVpnKa& GetKa() { return m_ka; }
  const CVpnKd& GetKd() const { return m_kd; }
  const CVpnKa& GetKa() const { return m_ka; }

  static CVpnSystem* Create(const std::string& name, std::uint32_t address, std::uint32_t mask,
                            std::uint16_t minimalSecurity);
  static CVpnSystem* CreateCopy(CVpnSystem* source);
  static CVpnSystem* FindByAddress(std::uint32_t address, std::uint32_t mask, int underMask);
  static CVpnSystem* FindByName(const std::string& name);
  // The systems of the configuration list bearing `name`, in list order.
  static std::vector<CVpnSystem*> FindAllInConfigByName(const std::string& name);
  // The list in force for the active view (null when none).
  static List* GetList();
  static List* GetListOfKind(int kind);
  List* GetOwnList() const { return GetListOfKind(m_listKind); }
  int IsNameShared() const;
  // Whether the object joined a list (false when its keys could not be obtained).
  bool IsListed() const;

  void SetName(const std::string& name) {
    m_name = name;
    ++NameEdits();
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  std::uint32_t GetAddress() const { return m_address; }
  void SetAddress(std::uint32_t a) {
    m_address = a;
    ++AddressEdits();
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  std::uint32_t GetRawMask() const { return m_mask; }
  void SetMask(std::uint32_t m) {
    m_mask = m;
    ++AddressEdits();
    NoteNameAddressEdit(dynamic_cast<const void*>(this));
  }
  std::uint32_t GetInverseMask() const { return ~m_mask; }
  std::uint16_t GetMinimalSecurity() const { return m_minimalSecurity; }
  void SetMinimalSecurity(std::uint16_t s) { m_minimalSecurity = s; }
  void SetRoles(std::uint32_t roles) { m_roles = roles; }
  int IsOcspServer() const { return (m_roles & 0x40) != 0; }
  const std::string& GetOcspUrl() const { return m_ocspUrl; }
  void SetOcspUrl(const std::string& url) { m_ocspUrl = url; }
  std::uint32_t GetOcspPortNumber() const { return m_ocspPort; }
  void SetOcspPortNumber(std::uint32_t p) { m_ocspPort = p; }
  int IsDhcpEnabled() const { return m_dhcp != 0; }
  void SetDhcpEnabled(std::uint32_t f) { m_dhcp = f; }
  CPortList& GetPortFilter() { return m_ports; }
  void SetPortFilter(const CPortList& ports) { CopyPortList(m_ports, ports); }
  std::vector<DHCPRange>& GetDhcpRanges() { return m_ranges; }
  std::vector<DHCPFixed>& GetDhcpFixed() { return m_fixed; }
  int GetListKind() const { return m_listKind; }
  std::string GetRoleText() const;
  void RemoveFromVlanDhcpServers();
  // Names other parts use for the same operations.
  static CVpnSystem* Clone(CVpnSystem* source) { return CreateCopy(source); }
  int HasNamesake() const { return IsNameShared(); }
  void AddRole(std::uint32_t role) { m_roles |= role; }
  void RemoveFromHalvexDhcp() { RemoveFromVlanDhcpServers(); }

  // After a host change: the devices concerned by every system that bears the name of the active
  // view's selected object, in the domain view (real domain view for the real views).
  static void MarkSameNamedSystems();
  // Marks each device directly above a system item bearing the selected object's name, in the
  // topology view of the active view's kind (the domain view when it is active).
  static void MarkDevicesOfSameNamedSystems();

 protected:
  // Obtains both keys (saved copies of the address, else generated); false when one fails.
  bool obtainKeys();
  void leaveLists();
  // Counts the renames, so that the lists' indexes by name know when to be rebuilt.
  static std::uint64_t& NameEdits();
  // Counts the changes of an address or a mask, for the lists' indexes by address.
  static std::uint64_t& AddressEdits();
  std::uint32_t m_mask = 0;
  std::uint16_t m_minimalSecurity = 1;
  std::vector<DHCPRange> m_ranges;
  std::vector<DHCPFixed> m_fixed;
  std::uint32_t m_dhcp = 0;
  std::string m_ocspUrl = "responder/ocsp";
  std::uint32_t m_ocspPort = 8080;
  CPortList m_ports;
  std::string m_name;
  std::int32_t m_listKind = 0;
  std::uint32_t m_address = 0xFFFFFFFFu;
  CVpnKd m_kd;
  CVpnKa m_ka;
  int m_keysFailed = 0;  // 1 Kd, 2 Ka: the key that could not be obtained at creation
};

class CVpnSupervisor : public CVpnSystem {
  NBX_DECLARE_CLASS(CVpnSupervisor)
 public:
  using List = CObjectList<CVpnSupervisor>;
  CVpnSupervisor();
  CVpnSupervisor(const std::string& name, std::uint32_t address, std::uint16_t minimalSecurity, int noKeys);
  ~CVpnSupervisor() override;
  void Serialize(nbx::archive::Archive& ar) override;

  static CVpnSupervisor* Create(const std::string& name, std::uint32_t address, std::uint16_t minimalSecurity);
  static CVpnSupervisor* FindByAddress(std::uint32_t address);
  static CVpnSupervisor* FindByName(const std::string& name);
  static int ForEach(int (*callback)(CVpnSupervisor*, void*), void* context);
  static List* GetList();
  static List* GetListOfKind(int kind);
};

class CVpnAnySystem : public CVpnSystem {
  NBX_DECLARE_CLASS(CVpnAnySystem)
 public:
  CVpnAnySystem();
  ~CVpnAnySystem() override;
  void Serialize(nbx::archive::Archive& ar) override;
  int OpenPropertySheet(int, int, int) override { return 0; }
  int CanModify() override { return 0; }
  int CanShowProperties() override { return 0; }
  int CanDelete(int flag) override { return flag == 0 ? 1 : 0; }
  void GetDisplayInfo(XelDisplayInfo& info) override;
  int IsAnySystem() const override { return 1; }
  int IsSubnet() const override { return 0; }
};
CVpnAnySystem* GetAnySystem();
void DeleteAnySystem();

class CVpnInternet : public CVpnObject {
  NBX_DECLARE_CLASS(CVpnInternet)
 public:
  CVpnInternet();
  ~CVpnInternet() override;
  void Serialize(nbx::archive::Archive&) override {}
  std::uint32_t GetTypeCode() const override { return kTypeInternet; }
  const char* GetName() const override { return m_name.c_str(); }
  int CanModify() override { return 0; }
  int CanShowProperties() override { return 0; }
  int CanDelete(int) override { return 0; }
  void GetDisplayInfo(XelDisplayInfo& info) override;

 private:
  std::string m_name;
};
CVpnInternet* GetInternet();
void DeleteInternet();

CVpnSystem::List* GetConfigSystemList();
int HostHasSystemRole(CVpnObject* host);
int HostIsDhcpServer(CVpnObject* host);
int HostIsAuditServer(CVpnObject* host);
int HostIsOcspServer(CVpnObject* host);
