#pragma once
// VPN clients, client groups with their group key on the card, and QUILC client groups.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"
#include "model/objectlist.h"
#include "model/xelobject.h"

class CVpnClientGroup;

std::uint32_t HashObjectKey(std::uint32_t key);

// One server a client reaches: the system's raw mask, the IPsec address of the device in front of it
// (0 when that device's software is too old to use it), and whether that device's version is known.
struct ClientServerEntry {
  std::uint32_t mask = 0;
  std::uint32_t ipsecAddress = 0;
  std::int32_t versionKnown = 0;
};
struct ClientServerKeyHash {
  std::size_t operator()(std::uint32_t key) const { return HashObjectKey(key); }
};
// The servers of a client by system address (host order); rebuilt on demand, never saved.
using ClientServerTable = std::unordered_map<std::uint32_t, ClientServerEntry, ClientServerKeyHash>;

// Set by the document while it reads a groups file: the objects read then join no list.
int IsReadingGroupsFile();
void SetReadingGroupsFile(int value);
// Set once a client group has been loaded.
int AreClientGroupsLoaded();
void SetClientGroupsLoaded(int value);

class CVpnClient : public CVpnObject {
  NBX_DECLARE_CLASS(CVpnClient)
 public:
  using List = CObjectList<CVpnClient>;
  CVpnClient() = default;
  CVpnClient(const std::string& name, std::uint32_t address, const std::string& groupName, std::int32_t identity);
  ~CVpnClient() override;

  void Serialize(nbx::archive::Archive& ar) override;
  std::uint32_t GetTypeCode() const override { return kTypeClient; }
  const char* GetName() const override { return m_name.c_str(); }
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  int CanModify() override;
  int CanDelete(int flag) override;
  void GetDisplayInfo(XelDisplayInfo& info) override;
  std::string GetTypeName() const override;

  static CVpnClient* Create(const std::string& name, std::uint32_t address, CVpnClientGroup* group);
  static CVpnClient* FindByName(const std::string& name);
  static List* GetList();
  static List* GetListOfKind(int kind);
  int ForEachClient(int (*callback)(CVpnClient*, void*), void* data);

  void SetInstallerConfigurationGenerated() { m_installerGenerated = 1; }
  void SetSmartCardConfigurationGenerated() { m_smartCardGenerated = 1; }
  void SetFileConfigurationGenerated() { m_fileGenerated = 1; }
  int IsInstallerConfigurationGenerated() const { return m_installerGenerated; }
  int IsSmartCardConfigurationGenerated() const { return m_smartCardGenerated; }
  int IsFileConfigurationGenerated() const { return m_fileGenerated; }
  std::int32_t GetIdentity() const { return m_identity; }
  std::uint32_t GetIpAddress() const { return m_address; }
  const std::string& GetGroupName() const { return m_groupName; }
  const std::string& GetCertificateData1() const { return m_certificate1; }
  const std::string& GetCertificateData2() const { return m_certificate2; }
  int HasCertificate() const { return !m_certificate1.empty() && !m_certificate2.empty(); }
  int GetListKind() const { return m_listKind; }
  const nbx::archive::OleDateTime& GetCreationDate() const { return m_created; }
  const CBuffer& GetPassword() const { return m_password; }
  void SetName(const std::string& name) { m_name = name; }
  void SetGroupName(const std::string& name) { m_groupName = name; }
  void SetIpAddress(std::uint32_t address) { m_address = address; }
  // An installer, smart card or file configuration was generated for it.
  int HasConfiguration() const { return m_installerGenerated || m_smartCardGenerated || m_fileGenerated; }
  // The text and "xx" enciphered on the card under the client-password key; false after message
  // 184 on a card error.
  bool SetPassword(const std::string& text);
  // The first six characters of the deciphered password; false after message 184 on a card error.
  bool GetDecryptedPassword(CBuffer& password) const;
  // Both certificate strings emptied (a new medium replaces the certificate).
  void ClearCertificateData() {
    m_certificate1.clear();
    m_certificate2.clear();
  }
  void SetCertificateData(const std::string& first, const std::string& second) {
    m_certificate1 = first;
    m_certificate2 = second;
  }
  // The excluded flag its group holds for it, the group found by name in the client-group list of
  // the view kind's plane (kinds 1 and 2 the configuration, 3 and 4 the real one); 0 when not found.
  int IsBlacklisted(int viewKind) const;
  ClientServerTable& GetServerTable() { return m_serverTable; }
  const ClientServerTable& GetServerTable() const { return m_serverTable; }

 private:
  std::string m_name;
  std::uint32_t m_address = 0;
  std::int32_t m_listKind = 0;
  std::string m_groupName;
  std::int32_t m_installerGenerated = 0;
  std::int32_t m_smartCardGenerated = 0;
  std::int32_t m_fileGenerated = 0;
  nbx::archive::OleDateTime m_created;
  std::int32_t m_identity = 0;
  CBuffer m_password{nullptr, 8, 0};
  std::string m_certificate1;
  std::string m_certificate2;
  ClientServerTable m_serverTable;
};

class CVpnClientGroup : public CVpnObject {
  NBX_DECLARE_CLASS(CVpnClientGroup)
 public:
  using List = CObjectList<CVpnClientGroup>;
  using ClientMap = std::map<CVpnClient*, std::uint32_t>;
  static constexpr int kSlots = 4;
  CVpnClientGroup() = default;
  CVpnClientGroup(const std::string& name, std::int32_t identity);
  ~CVpnClientGroup() override;

  void Serialize(nbx::archive::Archive& ar) override;
  std::uint32_t GetTypeCode() const override { return kTypeClientGroup; }
  const char* GetName() const override { return m_name.c_str(); }
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  int CanModify() override;
  int CanDelete(int flag) override { return flag != 1; }
  void GetDisplayInfo(XelDisplayInfo& info) override;
  std::string GetTypeName() const override;

  static CVpnClientGroup* Create(const std::string& name);
  static CVpnClientGroup* CreateWithIdentity(const std::string& name, std::int32_t identity);
  static CVpnClientGroup* FindByName(const std::string& name);
  static CVpnClientGroup* FindByIdentity(std::int32_t identity);
  static List* GetList();
  static List* GetListOfKind(int kind);
  // The groups whose key is missing from the card.
  static List& GetGroupsWithoutKey();
  // "KBG_" and the identity's four bytes, least significant first.
  static CBuffer MakeKeyLabel(std::int32_t identity);

  std::int32_t NextClientIdentity();
  void GetClients(ClientMap& map) const { map = m_clients; }
  // The client table itself, for lookups that copy nothing.
  const ClientMap& Clients() const { return m_clients; }
  void SetClients(const ClientMap& map, int replace);
  void RemoveClient(CVpnClient* client) { m_clients.erase(client); }
  // 0 when the client is already in the table (left unchanged), else 1.
  int AddClient(CVpnClient* client, std::uint32_t excluded) { return m_clients.emplace(client, excluded).second ? 1 : 0; }
  int HasSameClients(const ClientMap& map) const;
  int ForEachClient(int (*callback)(CVpnClientGroup*, CVpnClient*, std::uint32_t, void*), void* data);
  int CountBlackListed() const;
  void DeleteClients();
  int IsBlackListed(const CVpnClient* client) const;

  int GenerateKey();
  CCryptoKey GetSlotKey(int slot) const { return slot >= 0 && slot < kSlots ? m_slotKeys[slot] : CCryptoKey(); }
  void SetSlotKey(int slot, CCryptoKey key) {
    if (slot >= 0 && slot < kSlots) m_slotKeys[slot] = key;
  }
  CBuffer GetKeyLabel() const { return m_keyLabel; }
  void SetName(const std::string& name) { m_name = name; }
  std::uint16_t GetTimeout() const { return m_timeout; }
  std::int32_t GetIdentity() const { return m_identity; }
  // The group's number (Idg), its identity.
  std::uint32_t GetNumber() const { return static_cast<std::uint32_t>(m_identity); }
  // The 3.02 migration mark (the saved display-state flag): 1 while the group waits for its migration.
  int GetMigrationMark() const { return m_displayState; }
  void SetMigrationMark(int mark) { m_displayState = mark; }
  // Set on a group created in this session (never stored): its first sheet applies without the
  // group right; the sheet's destructor clears it.
  int IsNewGroup() const { return m_newGroup; }
  void SetNewGroup(int value) { m_newGroup = value; }
  std::int32_t GetCryptoServiceProvider() const { return m_provider; }
  int IsSoftwareClientType() const { return m_provider == 0; }
  int IsClientType1() const { return m_provider == 1; }
  int IsFullAesProvider() const { return m_provider == 2; }
  void SetClientType1() { m_provider = 1; }
  void SetSoftwareClientType() { m_provider = 0; }
  void SetSessionTimeout(int seconds) { m_timeout = static_cast<std::uint16_t>(seconds); }
  void SetFullAesClientType() { m_provider = 2; }
  int GetDisplayState() const { return m_displayState; }
  std::int32_t GetNextClientIdentityValue() const { return m_nextClient; }
  int GetListKind() const { return m_listKind; }
  const nbx::archive::OleDateTime& GetCreationDate() const { return m_created; }

 private:
  void loadKeys();
  std::string m_name;
  std::int32_t m_listKind = 0;
  std::int32_t m_identity = 0;
  CCryptoKey m_slotKeys[kSlots];
  CBuffer m_keyLabel;
  std::uint16_t m_timeout = 10;
  std::int32_t m_provider = 1;
  std::int32_t m_displayState = 0;
  nbx::archive::OleDateTime m_created;
  ClientMap m_clients;
  std::int32_t m_nextClient = 1;
  int m_newGroup = 0;
};

// The redraw callback for CVpnClientGroup::ForEachClient.
int RedrawClientItems(CVpnClientGroup* group, CVpnClient* client, std::uint32_t value, void* data);

class CVpnQuilGroup : public CVpnObject {
  NBX_DECLARE_CLASS(CVpnQuilGroup)
 public:
  using List = CObjectList<CVpnQuilGroup>;
  CVpnQuilGroup() = default;
  explicit CVpnQuilGroup(const std::string& name, int join = 1);
  ~CVpnQuilGroup() override;

  void Serialize(nbx::archive::Archive& ar) override;
  std::uint32_t GetTypeCode() const override { return kTypeQuilGroup; }
  const char* GetName() const override { return m_name.c_str(); }
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  int CanModify() override;
  void GetDisplayInfo(XelDisplayInfo& info) override;
  std::string GetTypeName() const override;
  const std::string& GetIdentityText() const { return m_identity; }
  void SetName(const std::string& name) { m_name = name; }

  static CVpnQuilGroup* Create(const std::string& name, const std::string& identity, std::uint32_t minimum,
                               std::uint32_t maximum, std::int32_t deadPeerDetection, std::int32_t ikeSaLifetime,
                               std::int32_t childSaLifetime);
  static CVpnQuilGroup* FindOrCreateByName(const std::string& name);
  static CVpnQuilGroup* FindByName(const std::string& name);
  static CVpnQuilGroup* FindByRange(std::uint32_t minimum, std::uint32_t maximum);
  static CVpnQuilGroup* FindByIdentity(const std::string& identity);
  static List* GetList();
  static List* GetListOfKind(int kind);

  std::uint32_t GetMinimum() const { return m_minimum; }
  std::uint32_t GetMaximum() const { return m_maximum; }
  std::int32_t GetDeadPeerDetection() const { return m_dpd; }
  std::int32_t GetIkeSaLifetime() const { return m_ikeLifetime; }
  std::int32_t GetSessionTimeout() const { return m_childLifetime; }
  void SetIdentityText(const std::string& identity) { m_identity = identity; }
  void SetMinimum(std::uint32_t a) { m_minimum = a; }
  void SetMaximum(std::uint32_t a) { m_maximum = a; }
  void SetDeadPeerDetection(std::int32_t v) { m_dpd = v; }
  void SetIkeSaLifetime(std::int32_t v) { m_ikeLifetime = v; }
  void SetChildSaLifetime(std::int32_t v) { m_childLifetime = v; }
  std::uint16_t GetReservedWord() const { return m_reserved; }
  int GetListKind() const { return m_listKind; }

 private:
  std::string m_name;
  std::string m_identity;
  std::uint32_t m_minimum = 0xFFFFFFFF;
  std::uint32_t m_maximum = 0xFFFFFFFF;
  std::int32_t m_dpd = 600;
  std::int32_t m_ikeLifetime = 86400;
  std::int32_t m_childLifetime = 28800;
  std::uint16_t m_reserved = 7;
  std::int32_t m_listKind = 0;
};
