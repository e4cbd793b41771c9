#pragma once
// RQ7300Tools: the console's users, rights profiles and rights domains; the users-and-profiles file
// sealed with the domain's rights keys on the card; the rights check; export and import; the card
// tools (key listing, password data, keys by identifier) and the card installation checks.
// Results: 0 success, -1 failure, -2 cancelled by the operator, unless a function says otherwise.
// Free of Qt: the dialogs are declared in rq7300tools/dialogs.h.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"

class QWidget;

// The rights domain of users, profiles and rights keys.
enum deviceRightsType : int { RightsNbx = 0, RightsYrt = 1, RightsZrt = 2, RightsZod = 3, RightsQzm = 4 };

bool IsValidRightsDomain(int domain);
// Rights slots of a profile of the domain (NBX 175, YRT 70, ZRT 23, ZOD 9, QZM 1); 0 when invalid.
int GetRightsSlotCount(int domain);

// One console user.
class CUser {
 public:
  std::string m_login;
  std::string m_detailedName;
  std::string m_description;
  std::string m_profileName;
  std::string m_passwordData;  // raw bytes, 24 when set; empty: no password
  std::int32_t m_userCard = 0; // 1 once a user smart card was made
};

// One rights profile; the slot count is fixed by its domain.
class CProfile {
 public:
  explicit CProfile(deviceRightsType domain = RightsNbx);
  std::string m_name;
  std::string m_description;
  std::string m_comments;
  std::vector<std::int32_t> m_rights;
};

// The caller owns the records (created with new); ClearUsers / ClearProfiles delete them.
using CUserList = std::list<CUser*>;
using CProfileList = std::list<CProfile*>;
void ClearUsers(CUserList& users);
void ClearProfiles(CProfileList& profiles);

// ---- users and the administrator
std::string GetAdministratorLogin();
std::string GetAdministratorPasswordData();
void SetAdministratorPasswordData(const std::string& data);
// The first user whose login equals `login` exactly; null when none.
CUser* FindUser(const CUserList& users, const std::string& login);
// The first profile whose name equals `name` exactly; null when none.
CProfile* FindProfile(const CProfileList& profiles, const std::string& name);

// ---- rights check
int GetCommandUserRights(unsigned command, const std::string& login, int domain, const CProfileList& profiles,
                         const CUserList& users);
int LookupNbxCommandRight(unsigned command, const CProfile& profile);
int LookupYrtCommandRight(unsigned command, const CProfile& profile);
int LookupZrtCommandRight(unsigned command, const CProfile& profile);
int LookupZodCommandRight(unsigned command, const CProfile& profile);
int LookupQzmCommandRight(unsigned command, const CProfile& profile);

// ---- consistency of a profile's rights: the string id of the first warning that the rights call
// for, 0 for none; ConfirmProfileRights asks the operator about it (true: store anyway)
unsigned CheckRightsNbx(const std::vector<std::int32_t>& rights);
unsigned CheckRightsYrt(const std::vector<std::int32_t>& rights);
unsigned CheckRightsZrt(const std::vector<std::int32_t>& rights);
unsigned CheckRightsZod(const std::vector<std::int32_t>& rights);
unsigned CheckProfileRights(int domain, const std::vector<std::int32_t>& rights);
bool ConfirmProfileRights(int domain, const std::vector<std::int32_t>& rights);

// ---- rights keys on the card
const char* GetRightsEncryptionLabel(int domain);  // null for an invalid domain
const char* GetRightsSignatureLabel(int domain);
CCryptoKey FindRightsEncryptionKey(CCryptoSession& session, int domain, int& error);
CCryptoKey FindRightsSignatureKey(CCryptoSession& session, int domain, int& error);
CCryptoKey GenerateRightsEncryptionKey(CCryptoSession& session, int domain);
CCryptoKey GenerateRightsSignatureKey(CCryptoSession& session, int domain);
int DestroyRightsEncryptionKey(CCryptoSession& session, int domain);
int DestroyRightsSignatureKey(CCryptoSession& session, int domain);
int DestroyPrivateRightsEncryptionKey(CCryptoSession& session, int domain);
int DestroyPrivateRightsSignatureKey(CCryptoSession& session, int domain);
int SaveSlotsRightsKeysToBuffer(CCryptoSession& session, CBuffer& out, int domain, int mode = 0);
int SaveRightsKeysToBuffer(CCryptoSession& session, CBuffer& out, int domain, int lkc1Format);
int RestoreKeysFromBufferToSlot(CCryptoSession& session, const CBuffer& keys, unsigned slotIndex);
int RestoreRightsKeysFromExport(CCryptoSession& session, const CBuffer& keys, int domain, int lkc1Format,
                                EModeLKC2& mode);

// ---- users-and-profiles file
std::string GetUsersAndProfilesFilePath();
int RestoreProfilesAndUsersFromFile(CCryptoSession& session, int domain, CProfileList& profiles, CUserList& users);
int SaveProfilesAndUsers(CCryptoSession& session, CProfileList& profiles, CUserList& users, int domain);
int EncodeProfilesAndUsers(CCryptoSession& session, const CProfileList& profiles, const CUserList& users, int domain,
                           CBuffer& out);
// The same sealed with the given keys (handles) instead of the keys found by label.
int EncodeProfilesAndUsersWithKeys(CCryptoSession& session, const CProfileList& profiles, const CUserList& users,
                                   int domain, const CCryptoKey& encryption, const CCryptoKey& signature, CBuffer& out);
int DecodeProfilesAndUsers(CCryptoSession& session, const CBuffer& sealed, int domain, CProfileList& profiles,
                           CUserList& users);
// Archive writers and readers (version, profiles, administrator's password data, users).
int WriteNbxProfilesAndUsers(const CProfileList& profiles, const CUserList& users, CBuffer& out);
int WriteYrtProfilesAndUsers(const CProfileList& profiles, const CUserList& users, CBuffer& out);
int WriteZrtProfilesAndUsers(const CProfileList& profiles, const CUserList& users, CBuffer& out);
int WriteZodProfilesAndUsers(const CProfileList& profiles, const CUserList& users, CBuffer& out);
int WriteQzmProfilesAndUsers(const CProfileList& profiles, const CUserList& users, CBuffer& out);
int ReadNbxProfilesAndUsers(const CBuffer& archive, CProfileList& profiles, CUserList& users);
int ReadYrtProfilesAndUsers(const CBuffer& archive, CProfileList& profiles, CUserList& users);
int ReadZrtProfilesAndUsers(const CBuffer& archive, CProfileList& profiles, CUserList& users);
int ReadZodProfilesAndUsers(const CBuffer& archive, CProfileList& profiles, CUserList& users);
int ReadQzmProfilesAndUsers(const CBuffer& archive, CProfileList& profiles, CUserList& users);
// The archive of one domain at a given version (the writer's own form at older versions, used to
// check the readers); -1 for a version the domain never had.
int WriteProfilesAndUsersVersion(int domain, int version, const CProfileList& profiles, const CUserList& users,
                                 CBuffer& out);
int GetCurrentFileVersion(int domain);

// ---- export and import
std::string GetRightsBackupFilePath(const std::string& folder);
int ExportRights(CCryptoSession& session, const std::string& folder, CProfileList& profiles, CUserList& users,
                 int domain, int lkc1Format, QWidget* parent);
int ExportRights(CCryptoSession& session, const std::string& folder, CProfileList& profiles, CUserList& users,
                 int option, deviceRightsType domain, int lkc1Format, QWidget* parent);
int SaveExportedProfilesAndUsersToFile(CCryptoSession& session, const std::string& path, CProfileList& profiles,
                                       CUserList& users, int domain, int lkc1Format, int option = 0);
int ImportRights(CCryptoSession& session, const std::string& folder, CProfileList& profiles, CUserList& users,
                 int domain, int lkc1Format, QWidget* parent, EModeLKC2& mode);
int RestoreExportedProfilesAndUsersFromFile(CCryptoSession& session, const std::string& path, CProfileList& profiles,
                                            CUserList& users, int domain, int lkc1Format, EModeLKC2& mode);
int RestoreExportedProfilesAndUsersFromFile(CCryptoSession& session, const std::string& path, CProfileList& profiles,
                                            CUserList& users, int domain, int lkc1Format, int option,
                                            EModeLKC2& mode);
int ReadExportFile(const std::string& path, CBuffer& data, CBuffer& keys);
void MergeExportParts(const CBuffer& data, const CBuffer& keys, CBuffer& image);
void SplitExportParts(const unsigned char* bytes, std::size_t size, CBuffer& data, CBuffer& keys);

// ---- card tools
struct CkObjectId {
  std::uint32_t handle = 0;
  char id[68] = {};
  std::uint32_t idLength = 0;
  char prefix[65] = {};
  char rest[71] = {};
  std::uint32_t keyClass = 0;
  std::uint32_t keyType = 0;
  std::uint32_t keyLength = 0;
};
using CkObjectIdList = std::list<CkObjectId>;
bool FindAllKeys(unsigned long sessionHandle, bool tokenObjects, CkObjectIdList& out);
bool FindKeysWithSpecifiedId(const CkObjectIdList& all, const std::string& prefix, bool wholeIdentifier,
                             CkObjectIdList& out);

int DerivePasswordKeyValue(CCryptoSession& session, const std::string& password, unsigned char value[32],
                           CBuffer& salt);
int MakePasswordData(CCryptoSession& session, const std::string& login, const std::string& password,
                     const std::string& pin, std::string& data);
int CheckPasswordData(CCryptoSession& session, const std::string& login, const std::string& data,
                      const std::string& password, std::string& pin);
int MakeFirstPasswordData(CCryptoSession& session, const std::string& pin, const std::string& password,
                          std::string& data);
int DecipherWithKey(CCryptoSession& session, const CBuffer& in, CBuffer& out, const std::string& keyId);
int EncipherWithKey(CCryptoSession& session, const CBuffer& in, CBuffer& out, const std::string& keyId);
int SignWithKey(CCryptoSession& session, const CBuffer& in, CBuffer& out, const std::string& keyId);
int VerifyWithKey(CCryptoSession& session, const CBuffer& data, const CBuffer& signature, const std::string& keyId);
void SafeErase(void* buffer, std::size_t length);

// A thread created suspended: StartProc stores the procedure, its parameter and a value, then runs it.
// The destructor waits for the procedure's end.
class CInterfaceThread {
 public:
  using Proc = unsigned (*)(void*);
  CInterfaceThread() = default;
  ~CInterfaceThread();
  CInterfaceThread(const CInterfaceThread&) = delete;
  CInterfaceThread& operator=(const CInterfaceThread&) = delete;
  void StartProc(Proc proc, void* param, int value);
  void Join();
  int GetValue() const { return m_value; }

 private:
  Proc m_proc = nullptr;
  void* m_param = nullptr;
  int m_value = 0;
  struct Impl;
  Impl* m_impl = nullptr;
};

// ---- card installation checks
enum rq7300_type : int { Rq7300Unknown = 0, Rq7300V1 = 1, Rq7300V2 = 2, Rq7300V3 = 3 };
std::string ReadMachineRegistryString(const std::string& key, const std::string& value);
bool DriverStarted();
int GetCardInfo(std::vector<unsigned char>& statuses, std::vector<std::string>& cip, std::vector<std::string>& iop,
                std::vector<std::string>& hardware, std::vector<std::string>& firmware,
                std::vector<std::string>& software);
rq7300_type GetRq7300Type();
bool CanStartCardAdmin();
// `applicationName`: the product name whose "Compatibility" key holds the minimum CD-ROM version.
bool InstallCoherent(const std::string& applicationName);

// ---- card logins on the worker thread behind the safe-pad notice (need a user interface)
int WaitForRQ7300UserLogin(QWidget* parent, const std::string& title, const std::string& login,
                           unsigned long slotId, int alreadyLoggedIn = 0);
bool CreateRQ7300UserCard(QWidget* parent, const std::string& title, const std::string& login, unsigned long slotId);
bool WaitForRQ7300Login(QWidget* parent, const std::string& caption, unsigned long first, unsigned long second);

// ---- journal records of user and profile administration
// Each writer answers the journal library's result (kJournalOk when written or filtered out); a
// refused record leaves an error record naming the entry and the result, never the values.
class CParamsList;
int JournalUserAuthenticationFailure(const std::string& login, unsigned long address);
// The failed card authentication before the action named (a command's name).
int JournalUserAuthenticationFailure(const std::string& login, const std::string& action, unsigned long address);
int JournalCreateUser(const std::string& login, const std::string& profile);
int JournalDeleteUser(const std::string& login);
int JournalModifyUser(const std::string& login, CParamsList* before, CParamsList* after);
int JournalChangeAdminPassword();
int JournalChangeUserPassword(const std::string& login);
int JournalCreateNbxProfile(const CProfile& profile);
int JournalCreateYrtProfile(const CProfile& profile);
int JournalCreateZrtProfile(const CProfile& profile);
int JournalCreateZodProfile(const CProfile& profile);
int JournalDeleteProfile(const CProfile& profile, int domain = RightsNbx);
int JournalModifyNbxProfile(const CProfile& profile, CParamsList* before, CParamsList* after);
int JournalModifyYrtProfile(const CProfile& profile, CParamsList* before, CParamsList* after);
int JournalModifyZrtProfile(const CProfile& profile, CParamsList* before, CParamsList* after);
int JournalModifyZodProfile(const CProfile& profile, CParamsList* before, CParamsList* after);
int JournalExportUsersAndProfiles(const std::string& file, const CProfileList& profiles, const CUserList& users,
                                  int lkc1Format);
int JournalImportUsersAndProfiles(const std::string& file, int lkc1Format);
void GetUserJournalParams(const CUser& user, CParamsList& list);
void GetNbxProfileJournalParams(const CProfile& profile, CParamsList& list);
void GetYrtProfileJournalParams(const CProfile& profile, CParamsList& list);
void GetZrtProfileJournalParams(const CProfile& profile, CParamsList& list);
void GetZodProfileJournalParams(const CProfile& profile, CParamsList& list);
// By domain: the builder, the creation and the change record (nothing for QZM).
void GetProfileJournalParams(int domain, const CProfile& profile, CParamsList& list);
int JournalCreateProfile(int domain, const CProfile& profile);
int JournalModifyProfile(int domain, const CProfile& profile, CParamsList* before, CParamsList* after);

// The library's string table module and its report scope ("NBX").
inline constexpr char kRq7300Module[] = "RQ7300Tools";
