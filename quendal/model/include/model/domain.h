#pragma once
// Security domains.
#include <cstdint>
#include <string>
#include <vector>

#include "model/objectlist.h"
#include "model/xelobject.h"

class CVpnSystem;

// The domain's root gateways (ZEPH-family devices), serialized as one list: count, then references.
class CRootDevicesList : public std::vector<CVpnObject*> {
 public:
  void Serialize(nbx::archive::Archive& ar);
  // The same devices, in any order.
  bool operator==(const CRootDevicesList& other) const;
  bool operator!=(const CRootDevicesList& other) const { return !(*this == other); }
};

// The object lists of a class: index 0 the configuration's, 1 the other (real) one.
// The list kind in force for the active view: 1 configuration, 2 real, 0 none.
int GetCurrentListKind();

class CVpnDomain : public CVpnObject {
  NBX_DECLARE_CLASS(CVpnDomain)
 public:
  using List = CObjectList<CVpnDomain>;
  CVpnDomain();
  CVpnDomain(const std::string& name, std::uint16_t securityType, const std::uint32_t* requestedNumber = nullptr);
  ~CVpnDomain() override;

  void Serialize(nbx::archive::Archive& ar) override;
  std::uint32_t GetTypeCode() const override { return kTypeDomain; }
  const char* GetName() const override { return m_name.c_str(); }
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  void GetDisplayInfo(XelDisplayInfo& info) override;
  std::string GetTypeName() const override;
  virtual std::uint32_t GetDomainAttribute() const { return m_number; }

  static CVpnDomain* Create(const std::string& name, std::uint16_t securityType,
                            const std::uint32_t* requestedNumber = nullptr);
  static CVpnDomain* CreateTemporaryCopy(CVpnDomain* source);
  static CVpnDomain* FindByName(const std::string& name);
  static CVpnDomain* FindByNumber(std::uint32_t number);
  // The lowest number from 33 on that no domain of this domain's own list carries.
  std::uint32_t GetNextFreeNumber() const;
  List* GetList() const;
  // The list of a kind (1 or 2), null for any other.
  static List* GetListOfKind(int kind);

  void SetName(const std::string& name) { m_name = name; }
  std::uint16_t GetSecurityLevel() const { return m_securityType; }
  void SetSecurityLevel(std::uint16_t level) { m_securityType = level; }
  std::uint16_t GetOcspPolicy() const { return m_ocspPolicy; }
  void SetOcspPolicy(std::uint16_t policy) { m_ocspPolicy = policy; }
  CVpnSystem* GetOcspPrimaryServer() const { return m_ocspServer; }
  void SetOcspPrimaryServer(CVpnSystem* s);
  CVpnSystem* GetSelectedServer() const { return m_selectedServer; }
  void SetRoleServer(CVpnSystem* s);
  // Whether some domain, listed or not, names the system as its selected or OCSP server.
  static bool NamesServer(const CVpnSystem* s);
  std::uint32_t GetRole() const { return m_roles; }
  void SetRole(std::uint32_t role) { m_roles = role; }
  int IsStandardDomain() const { return (m_roles & 0x1) != 0; }
  int IsRoleDomain() const { return !IsStandardDomain(); }
  int GetListKind() const { return m_listKind; }
  std::uint32_t GetNumber() const { return m_number; }

  CRootDevicesList& GetRootDevices() { return m_rootDevices; }
  int IsCentralized() const { return !m_rootDevices.empty(); }
  int RemoveRootDevice(CVpnObject* device);
  void SetRootDevices(const CRootDevicesList& list);

  std::uint32_t GetTransparentDevices() const { return m_transparentDevices; }
  void IncrementTransparentDevices() { ++m_transparentDevices; }
  void DecrementTransparentDevices() {
    if (m_transparentDevices) --m_transparentDevices;
  }
  // Names the sheets and scripts use for the same fields.
  int IsSystemsKeysCombination() const { return m_keysCombination != 0; }
  void SetKeysCombination(int f) { m_keysCombination = static_cast<std::uint32_t>(f); }
  int IsAllIpSecurization() const { return static_cast<int>(m_allProtocols); }
  int IsAllProtocolsSecured() const { return m_allProtocols == 1; }
  void SetAllIpSecurization(int f) { m_allProtocols = static_cast<std::uint32_t>(f); }
  int IsMulticast() const { return m_multicast != 0; }
  static CVpnDomain* Clone(CVpnDomain* source) { return CreateTemporaryCopy(source); }
  // 0 for a domain created while the program runs until its first sheet closed, 1 otherwise.
  int GetNewDomainMark() const { return m_newDomainMark; }
  void SetNewDomainMark(int mark) { m_newDomainMark = mark; }

  std::uint32_t GetSystemsDataKeysCombination() const { return m_keysCombination; }
  void SetSystemsDataKeysCombination(std::uint32_t f) { m_keysCombination = f; }
  std::uint32_t GetAllIpProtocolsSecurization() const { return m_allProtocols; }
  void SetAllIpProtocolsSecurization(std::uint32_t f) { m_allProtocols = f; }
  int IsIkeSaGeneration() const { return m_ike != 0; }
  void SetSasGenerationByIke(std::uint32_t f) { m_ike = f; }
  std::uint32_t GetMulticast() const { return m_multicast; }
  void SetMulticast(std::uint32_t f) { m_multicast = f; }
  std::uint32_t GetRedGroupAddress() const { return m_redGroup; }
  void SetRedGroupAddress(std::uint32_t a) { m_redGroup = a; }
  std::uint32_t GetBlackGroupAddress() const { return m_blackGroup; }
  void SetBlackGroupAddress(std::uint32_t a) { m_blackGroup = a; }

  std::string GetDomainTypeText() const;
  int CanSetSecurityFeature(std::uint32_t role);
  void CollectMemberSystems(std::vector<CVpnSystem*>& list);

 private:
  void join(int kind);
  std::string m_name;
  std::uint16_t m_securityType = 0;
  std::uint16_t m_ocspPolicy = 1;
  std::int32_t m_listKind = 0;
  std::uint32_t m_number = 0;
  std::uint32_t m_transparentDevices = 0;
  std::uint32_t m_keysCombination = 1;
  std::uint32_t m_allProtocols = 0;
  std::uint32_t m_ike = 0;
  CRootDevicesList m_rootDevices;
  std::uint32_t m_multicast = 0;
  std::uint32_t m_redGroup = 0;
  std::uint32_t m_blackGroup = 0;
  CVpnSystem* m_selectedServer = nullptr;
  CVpnSystem* m_ocspServer = nullptr;
  int m_newDomainMark = 1;
};

CVpnDomain::List* GetDomainViewDomainList();

// Queries on the security domain above an item (callbacks for CXelObject::ForEachTreeItem).
int IsOutsideAnyDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
int IsNotInKeyCombinationDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
int HasNoDomainOrKeyCombination(CXelTreeItem* root, CXelTreeItem* item, void* context);
int IsNotInAllProtocolsDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
int IsNotInTransportDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
// The Find* callbacks set the context's int to 1 and stop when they find such a domain.
int FindCipheringDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
int FindAesDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
int FindCipherDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
int FindNonForwardDomain(CXelTreeItem* root, CXelTreeItem* item, void* context);
// Stores in the context (void**) the tree handle of the object's item under a view root and stops.
int GetViewItemOfRoot(CXelTreeItem* root, CXelTreeItem* item, void* context);
