#pragma once
// The console's one application object, CQuendalApp: the program-wide store of what is not part of
// the topology document (command line, card sessions and their delegate threads, the console's
// key handles, users and profiles, options, "Special Behaviour" switches, trap link, display names,
// the shell's modeless windows), reached through GetQuendalApp(). Beside it: the program-wide QoS
// rules, the report channel, the thread coordination and the single-instance check. Free of Qt:
// windows the shell owns are held through COwned, whose deleter the creating code supplies.
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/settings.h"
#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"
#include "model/host.h"
#include "platform/base/traptable.h"
#include "platform/win/win.h"

namespace nbx::archive {
class Archive;
}
class CQuendalDocument;
class CQuendalMainFrame;
class CUser;
class CVpnDevice;
class CProfile;
class CKipaKeyStore;
class CBackgroundActivityMonitorDialog;
class CProcessingDialog;
class CTrapRequestsDialog;
class CImageList;

using nbx::win::BOOL;
using nbx::win::DWORD;
using nbx::win::HANDLE;

// An owned object of a type the core does not see whole: the code that makes it gives the deleter.
template <class T>
class COwned {
 public:
  COwned() = default;
  ~COwned() { reset(); }
  COwned(const COwned&) = delete;
  COwned& operator=(const COwned&) = delete;
  void reset(T* p = nullptr, void (*deleter)(T*) = nullptr) {
    if (p_ && deleter_) deleter_(p_);
    p_ = p;
    deleter_ = deleter;
  }
  T* get() const { return p_; }
  operator T*() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
  void (*deleter_)(T*) = nullptr;
};

// An unnamed mutex object (recursive), locked without time-out by default.
class CMutex {
 public:
  CMutex();
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;
  bool Lock(DWORD timeoutMs = nbx::win::INFINITE);
  bool Unlock();
  HANDLE m_hObject;
};

// One QoS rule: ten signed 32-bit words; an address or mask of all bits set means none.
struct QoSRule {
  std::int32_t sourceAddress = -1, sourceMask = -1, sourcePortLow = 0, sourcePortHigh = 0;
  std::int32_t destinationAddress = -1, destinationMask = -1, destinationPortLow = 0, destinationPortHigh = 0;
  std::int32_t protocol = 0;  // 0 all, 1 TCP, 2 UDP, 3 ICMP
  std::int32_t dscp = 0;
};
static_assert(sizeof(QoSRule) == 40);

class CQOSRulesList {
 public:
  void AddTail(const QoSRule& rule) { m_rules.push_back(rule); }
  void RemoveAt(std::size_t index) { m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(index)); }
  void RemoveAll() { m_rules.clear(); }
  std::size_t GetCount() const { return m_rules.size(); }
  const std::vector<QoSRule>& Rules() const { return m_rules; }
  std::vector<QoSRule>& Rules() { return m_rules; }
  // Same count and each rule equal byte for byte to the one at the same position.
  BOOL IsEqual(const CQOSRulesList& other) const;
  // The count, then each rule as its raw 40 bytes (little-endian words).
  void Serialize(nbx::archive::Archive& ar);

 private:
  std::vector<QoSRule> m_rules;
};


// Program-wide objects of the application.
extern CQOSRulesList g_QosRules;
extern unsigned g_uActivateFirstInstanceMessage;  // "QuendalActivateFirstInstance"
extern std::uint16_t g_nXelClipboardFormat;       // "CF_XEL"
extern std::ofstream g_ProbeLogStream;
extern int g_bLoadingConfiguration;
extern int g_bOpeningStartupDocument;

class CQuendalApp;

// What the application and the model ask of the main frame, Qt-free; the frame implements it.
class CFrameLink {
 public:
  virtual ~CFrameLink() = default;
  // The kind of the active view: 1 topology, 2 domain, 3 real domain, 4 real topology.
  virtual int ActiveViewKind() = 0;
  virtual void SetActiveViewKind(int kind) = 0;
  // Shows or clears the icon of status pane 0 (pending Register/CIK) or 1 (in error).
  virtual void SetTrapIcon(int pane, bool shown) = 0;
  virtual void UpdateTitle(const std::string& extra) = 0;
  virtual void* MainWindow() = 0;
};

// The application's side of the model's host: its flags, settings, card sessions and keys, the
// services table and the register database. The active view kind stays the default host's until
// the main frame exists.
class CQuendalModelHost : public DefaultModelHost {
 public:
  explicit CQuendalModelHost(CQuendalApp& app) : app_(app) {}
  int openingDocument() override;
  void setOpeningDocument(int value) override;
  int closing() override;
  int setupRun() override;
  int cardReady() override;
  int configurationReady() override;
  int fullIpsecDrMode() override;
  int maxParallelThreads() override;
  int clientPersonalisationStationInstalled() override;
  std::uint32_t securityLevelColor(unsigned securityCode) override;
  const std::map<std::uint16_t, std::string>& services() override;
  CCryptoSession* slotCryptoSession(int slot) override;
  unsigned long slotManagerKey(int slot) override;
  nbx::win::WinThread* slotDelegateThread(int slot) override;
  unsigned long clientPasswordKey() override;
  std::string registeredSerial(std::uint32_t address) override;
  // The main frame's active view once it exists.
  int activeViewKind() override;
  void setMainFrameActiveView(int viewKind) override;
  void lockRegisterDatabase() override;
  void unlockRegisterDatabase() override;

 private:
  CQuendalApp& app_;
};

class CQuendalApp {
 public:
  CQuendalApp();
  virtual ~CQuendalApp();
  CQuendalApp(const CQuendalApp&) = delete;
  CQuendalApp& operator=(const CQuendalApp&) = delete;

  // ---- profile (the sections of the user's key SOFTWARE\<maker>\<product>)
  int GetProfileInt(const char* section, const char* entry, int defaultValue);
  BOOL WriteProfileInt(const char* section, const char* entry, int value);
  std::string GetProfileString(const char* section, const char* entry, const std::string& defaultValue = {});
  BOOL WriteProfileString(const char* section, const char* entry, const std::string& value);
  std::string m_pszRegistryKey;  // the maker
  std::string m_pszProfileName;  // the product

  // ---- framework parts
  CQuendalMainFrame* m_pMainWnd = nullptr;  // not owned
  CQuendalMainFrame* GetMainFrame() const { return m_pMainWnd; }
  CFrameLink* m_pFrameLink = nullptr;  // the main frame, not owned
  void (*m_pReleaseFrame)() = nullptr;  // releases the frame and document the start-up made
  BOOL InitATL();
  // The shut-down: the exit code of the program.
  int ExitInstance();
  // The idle hook: the document's modified state reaches the views when it changed.
  BOOL OnIdle(long count);
  // The steps from the document template to the frame's timer and processing mode; FALSE when the
  // configuration could not be opened.
  BOOL OpenStartupConfiguration();

  // ---- start-up (the nbx_app_startup library). TRUE when the program is to run; the fatal
  // failures end the process through ExitApplication.
  BOOL InitInstance(const std::vector<std::string>& args);
  // Card library, secured layer, sessions and delegate threads; FALSE after the start-up's message.
  BOOL OpenCardSessions();
  // The rights keys on every slot (LKC2) or slot 0 (LKC4); ends the process on failure.
  void CheckRightsKeys();
  void RestoreSlotsRightsKeys();
  // "KNBX" and "KNBXCPSW" found or created on slot 0; ends the process on failure.
  void OpenManagerKeys();
  void CreateDummySessionKeys();
  // The trap table shared with the relay program; FALSE ends the start-up.
  BOOL OpenTrapLink();
  BOOL LoadSettings();

  // ---- trap table and register database (quendal/registration)
  // Returns once the calling thread holds the trap table's mutex (counted per thread), dispatching
  // the thread's messages meanwhile; a 6000 ms round without it is logged and the wait goes on.
  void WaitForSharedMemoryMutex();
  void ReleaseSharedMemoryMutex();
  // Places the console's own request of `kind` for the device, notifies the table's window and
  // waits, dispatching messages, for its outcome: 0 handled, 4 ended in anomaly; -1 no address or
  // serial (or one over 16 characters), 1 already pending or processing, 2 table full, 3 not posted.
  int AllocateEntryAndPostTrap(std::uint32_t kind, const CVpnDevice* device, std::uint32_t rfu);
  int AllocateEntryAndPostTrap(std::uint32_t kind, std::uint32_t address, const std::string& serial,
                               std::uint32_t rfu);
  // Loads "register.db" into the map; FALSE after the open failure's message.
  BOOL InitRegisterDatabase();
  // Asks the delegate threads to leave their loop and waits for each.
  void StopDelegateThreads();

  // ---- thread coordination
  // Returns once the calling thread owns the threads mutex (recursive); keeps the thread's
  // messages moving; each 6000 ms time-out is logged. An abandoned mutex or a failed wait ends the
  // program after message 120.
  void WaitOnThreadsMutex();
  // Returns only after releasing it; a failure ends the program after message 62528.
  void ReleaseThreadsMutex();
  // The register-database mutex (made with the object; the model takes it too), waited for and
  // released as the threads mutex.
  void WaitOnRegisterDatabaseMutex();
  void ReleaseRegisterDatabaseMutex();
  // Waits, pumping messages, until one of the `count` (at most 12) threads ends; deletes it, closes
  // the gap keeping the others' order and decrements `count`. FALSE when its exit code was not 0.
  BOOL WaitForMultiThreads(int& count, nbx::win::WinThread** threads);
  // TRUE when no other instance runs; else asks it to come forward and answers FALSE.
  BOOL CheckSingleInstance();
  HANDLE* GetIdleWaitEvent() { return &m_hIdleWaitEvent; }

  // ---- values the model reads through its host
  // The LKC4 session when there is one (for every slot, -1 included); else the LKC2 session of
  // slot 0 to 3; null otherwise.
  CCryptoSession* SlotCryptoSession(int slot) const;
  // The processor count, at least 1 and at most 12.
  int MaxParallelThreads() const;
  // The colour of a security code: 1 to 3 Forward, 4 to 7 the four others; 0 for any other code.
  std::uint32_t SecurityLevelColor(unsigned securityCode) const;
  // The manager key "KNBX" of card slot 0 to 3; others ignored (0).
  unsigned long SlotManagerKey(int slot) const;
  void SetSlotManagerKey(int slot, unsigned long handle);

  // ---- services file
  // Fills m_ServicesByPort; 1 after the whole file, 0 after a file error (shown).
  int LoadServicesFile(const std::string& path);
  const std::map<std::uint16_t, std::string>& GetServicesTable() const { return m_ServicesByPort; }

  // ---- fields, in their order
  void* m_pTopologyView = nullptr;  // not owned
  void* m_pDomainView = nullptr;
  void* m_pRealTopologyView = nullptr;
  void* m_pThirdPane = nullptr;
  CQuendalDocument* m_pDocument = nullptr;  // not owned
  CBuffer m_ZodKeyBuffers[8];
  CQuendalCommandLineInfo m_CmdInfo;
  int m_bZrtKeysInstalled = 0;
  CCryptoKey m_ZodKeys[4][10];
  COwned<CKipaKeyStore> m_pKipacStore;
  COwned<CKipaKeyStore> m_pKipaiStore;
  int m_bCikMode = 0;                    // "CIK"
  int m_nCikMaxAttempts = 0;             // "CIK max attempts"
  int m_bRegisterMode = 0;               // "Register"
  int m_nRegisterMaxAttempts = 0;        // "Register max attempts"
  std::list<std::string> m_ToRegisterList;
  std::list<std::string> m_SerialBlackList;
  std::list<std::string> m_SerialWhiteList;
  int m_bCikAndRegisterControlled = 0;           // "CIK and Register Controlled"
  int m_bCikAndRegisterControlledWhiteList = 0;  // "... White List"
  int m_bClassesNumberOptimization = 1;          // "Classes Number Optimization"
  HANDLE m_hRegisterDatabaseMutex = nullptr;
  std::map<std::uint32_t, std::string> m_RegisterDatabase;
  int m_bHideGuiXml = 0;  // "Hide GUI XML"
  int m_bCollectOnlyInstalled = 0;
  int m_bAlwaysCollectFromFile = 0;
  int m_bCommonCollectAnalyzisSelection = 0;
  int m_bStartWithNewConfiguration = 0;
  std::map<std::uint16_t, std::string> m_ServicesByPort;
  int m_bClientsIpsecSupport = 0;  // "Clients IPSEC Support"
  int m_bShowDomainDevices = 0;
  int m_bAtlInitialised = 0;
  ColorSettings m_Colors;
  int m_bOpeningDocument = 0;
  int m_bDeletingKeys = 0;
  int m_nCryptoSlotCount = 0;
  COwned<CCryptoSession> m_pSlotSessions[4];
  COwned<CCryptoSession> m_pQorvSession;
  int m_nQorvSlot = 0;
  CMutex* m_pZodMutex = nullptr;
  CCryptoKey m_SlotManagerKeys[4];
  CCryptoKey m_ClientPasswordKey;
  // The two AES transport keys ("KNBXTRC", "KNBXTRI") under which the ZEPH2 and MORL-family devices'
  // base keys are wrapped into their class records; the model's first and second token keys.
  CCryptoKey m_TransportKeys[2];
  std::string m_strUserName;
  int m_nTokenStatusValue = 0;
  void* m_hTokenLibrary = nullptr;
  void* m_pTokenFunctionList = nullptr;
  int m_bNoMaxClassControl = 0;
  int m_bActiveProbePoints = 0;
  int m_bYrtFilesGenerationForAnalysis = 0;
  int m_bYrtFilesGenerationForCollect = 0;
  int m_bZeph3PromiscuousEnabled = 0;
  nbx::win::SYSTEM_INFO m_SystemInfo;
  std::string m_hResources = "nbx";  // the program's resource module
  HANDLE m_hTrapMutex = nullptr;
  HANDLE m_hTrapMapping = nullptr;
  void* m_pTrapTable = nullptr;
  CImageList* m_TrapIcons = nullptr;  // owned by the main frame
  void* m_hTrapIcon[2] = {};
  COwned<CTrapRequestsDialog> m_pPendingTrapsDialog;
  COwned<CTrapRequestsDialog> m_pFailedTrapsDialog;
  std::ofstream m_AnomaliesLog;
  int m_bZodMode = 0;              // "ZOD"
  int m_nLkc2MigrationMode = -1;   // "Migration Mode LKC2"
  int m_bSecureAdmin = 0;          // "Secure Admin"
  int m_bFullIpsecDr = 0;          // "Full IPsec DR"
  int m_bBackgroundMonitorStartWhenActivity = 0;
  COwned<CBackgroundActivityMonitorDialog> m_pBackgroundMonitor;
  COwned<nbx::win::WinThread> m_pSlotDelegateThreads[4];
  COwned<nbx::win::WinThread> m_pQorvDelegateThread;
  HANDLE m_hThreadsMutex = nullptr;
  HANDLE m_hIdleWaitEvent = nullptr;
  CMutex* m_pDelegateMutex = nullptr;
  std::string m_TaskWindowLogPaths[kTaskWindowLogPathCount];
  std::string m_TypeNames[25];
  int m_bConfigurationReady = 1;
  int m_bDisplayGlimmerbox[2] = {1, 1};  // current, saved
  CBuffer m_Lkc2SecretKeys;
  std::list<CProfile*> m_ProfileList;  // owned
  std::list<CUser*> m_UserList;        // owned
  std::string m_strLogin;
  CCryptoKey m_DummyKeys[2];
  int m_bClientGroupsLoaded = 0;
  COwned<CProcessingDialog> m_pProcessingDialog;
  int m_bCommunicationSimulation = 0;
  int m_bSavedCommunicationSimulation = 0;

  // State the other subsystems read besides the fields above.
  int m_bClosing = 0;        // non-zero once the program is closing
  int m_bCardReady = 0;      // crypto sessions open, not during a new configuration
  int m_bSettingsLoaded = 0;
  int m_BusyFlags[4] = {};       // long background operations in progress
  int m_ZodSessionKeysState[9] = {};
  int m_ZodTokenKeysState[17] = {};

  // The model's host while the object lives.
  CQuendalModelHost m_modelHost{*this};
  ModelHost* m_previousModelHost = nullptr;
};

// The application object; null before its construction and after its destruction.
CQuendalApp* GetQuendalApp();

// Reads the "Special Behaviour" switches of the machine key SOFTWARE\<maker>\<product>\Special
// Behaviour: a switch is on when its text value, in lower case, is "y" or "yes".
void ReadSpecialBehaviour(CQuendalApp& app);
// The display names of the object types, from the string table.
void LoadTypeNames(CQuendalApp& app);
