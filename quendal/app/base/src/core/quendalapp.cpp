/*
 * Creates and tears down the application object, which the rest of the program reaches through a
 * pointer kept here and the model reaches through a host adapter. The constructor sets the pointer
 * and installs the host. The destructor withdraws both as its last steps, so code run during the
 * tear-down can still find the application. Profile values go to the registry under a key built
 * from the maker, the product and a section, so both names must be set before a profile call.
 */
#include "app/quendalapp.h"
#include "app/startup.h"

#include <cstring>

#include "app/helpers.h"
#include "app/paths.h"
#include "app/resource.h"
#include "model/classlist.h"
#include "platform/archive/archive.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "rq7300tools/rq7300tools.h"
#include "kelvet/comrequest.h"
#include "app/accessors.h"

using nbx::registry::Root;
namespace win = nbx::win;

// ---- program-wide objects, in their order
CQOSRulesList g_QosRules;
unsigned g_uActivateFirstInstanceMessage = win::RegisterWindowMessage("QuendalActivateFirstInstance");
// Win32 hands out registered message ids from 0xC000 to 0xFFFF, so the cast to 16 bits loses
// nothing.
std::uint16_t g_nXelClipboardFormat = static_cast<std::uint16_t>(win::RegisterWindowMessage("CF_XEL"));
std::ofstream g_ProbeLogStream;
int g_bLoadingConfiguration = 0;
int g_bOpeningStartupDocument = 0;

namespace {
CQuendalApp* g_app = nullptr;
}

CQuendalApp* GetQuendalApp() { return g_app; }

// The tips switched off around a long tree change (the tree views' moves among them), then back to
// the setting.
void SuspendGlimmerbox() {
  // Entry 0 is the value in use and entry 1 the setting. Clearing entry 0 alone leaves the setting
  // there to restore and to save. Calls do not nest: the first restore ends every suspension.
  if (CQuendalApp* app = GetQuendalApp()) app->m_bDisplayGlimmerbox[0] = 0;
}
void RestoreGlimmerbox() {
  if (CQuendalApp* app = GetQuendalApp()) app->m_bDisplayGlimmerbox[0] = app->m_bDisplayGlimmerbox[1];
}

// ---- CMutex

CMutex::CMutex() : m_hObject(win::CreateMutex(nullptr, 0, nullptr)) {}
CMutex::~CMutex() {
  if (m_hObject) win::CloseHandle(m_hObject);
}
bool CMutex::Lock(DWORD timeoutMs) {
  DWORD r = win::WaitForSingleObject(m_hObject, timeoutMs);
  // An abandoned mutex counts as taken: its owner ended without releasing it, and the caller now
  // holds it and has to unlock it. A timeout gives false, and then Unlock must not be called.
  return r == win::WAIT_OBJECT_0 || r == win::WAIT_ABANDONED_0;
}
bool CMutex::Unlock() { return win::ReleaseMutex(m_hObject) != 0; }

// ---- QoS rules

namespace {
// Fixes the order in which a rule is stored. The loading half of Serialize assigns w[0] to w[9] in
// this same order, so a change here needs the same change there, and archives already written
// would no longer read correctly.
void ruleWords(const QoSRule& r, std::int32_t (&w)[10]) {
  std::int32_t v[10] = {r.sourceAddress,       r.sourceMask,         r.sourcePortLow,      r.sourcePortHigh,
                        r.destinationAddress,  r.destinationMask,    r.destinationPortLow, r.destinationPortHigh,
                        r.protocol,            r.dscp};
  std::memcpy(w, v, sizeof v);
}
}  // namespace

BOOL CQOSRulesList::IsEqual(const CQOSRulesList& other) const {
  if (m_rules.size() != other.m_rules.size()) return 0;
  // Rules are compared position by position, so the same two rules in swapped order count as
  // different. The size test above keeps the index valid for both lists.
  for (std::size_t i = 0; i < m_rules.size(); ++i)
    if (std::memcmp(&m_rules[i], &other.m_rules[i], sizeof(QoSRule)) != 0) return 0;
  return 1;
}

void CQOSRulesList::Serialize(nbx::archive::Archive& ar) {
  if (ar.IsStoring()) {
    // The layout is the count, then ten 32-bit numbers per rule: two rules give the count 2 and 20
    // numbers.
    ar.WriteCount(static_cast<std::uint32_t>(m_rules.size()));
    for (const QoSRule& r : m_rules) {
      std::int32_t w[10];
      ruleWords(r, w);
      for (std::int32_t x : w) ar << x;
    }
  } else {
    // Loading replaces the list, so rules held before do not mix with those read. A count of 0
    // leaves it empty.
    m_rules.clear();
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      std::int32_t w[10];
      for (std::int32_t& x : w) ar >> x;
      QoSRule r;
      r.sourceAddress = w[0], r.sourceMask = w[1], r.sourcePortLow = w[2], r.sourcePortHigh = w[3];
      r.destinationAddress = w[4], r.destinationMask = w[5], r.destinationPortLow = w[6];
      r.destinationPortHigh = w[7], r.protocol = w[8], r.dscp = w[9];
      m_rules.push_back(r);
    }
  }
}

// ---- the application object

CQuendalApp::CQuendalApp() {
  win::GetSystemInfo(&m_SystemInfo);
  nbx::ui::setApplicationTitle(ConsoleText::text(IDS_APP_TITLE));
  m_pszRegistryKey = ConsoleText::text(IDS_MAKER);
  m_pszProfileName = ConsoleText::text(IDS_PRODUCT);
  // Made first: the model takes it whenever it reads or changes the register database.
  m_hRegisterDatabaseMutex = win::CreateMutex(nullptr, 0, nullptr);
  // From here on GetQuendalApp finds this object, although the constructor has not finished.
  g_app = this;
  // The host in place before is kept, so that the destructor can put it back.
  m_previousModelHost = setModelHost(&m_modelHost);
}

// Copes with a start-up that stopped part way: each handle and the trap table are tested before
// use. It can block, because the waits for the trap mutex and for the delegate threads have no
// time limit.
CQuendalApp::~CQuendalApp() {
  // The frame and the document the start-up made, when the shut-down has not released them.
  if (m_pReleaseFrame) m_pReleaseFrame();
  // 1. The mutex objects.
  delete m_pZodMutex;
  m_pZodMutex = nullptr;
  delete m_pDelegateMutex;
  m_pDelegateMutex = nullptr;
  // 2. The crypto sessions.
  for (auto& s : m_pSlotSessions) s.reset();
  m_pQorvSession.reset();
  // 3. The trap link: every entry freed and the main view's handle cleared under its mutex.
  if (m_hTrapMutex) {
    DWORD r = win::WaitForSingleObject(m_hTrapMutex, win::INFINITE);
    if (m_pTrapTable) std::memset(m_pTrapTable, 0, kTrapTableSize);
    if (m_hTrapMapping) win::CloseHandle(m_hTrapMapping);
    m_hTrapMapping = nullptr;
    // A mutex may be released just by its holder, hence the test of the wait's result.
    if (r == win::WAIT_OBJECT_0 || r == win::WAIT_ABANDONED_0) win::ReleaseMutex(m_hTrapMutex);
    win::CloseHandle(m_hTrapMutex);
    m_hTrapMutex = nullptr;
  }
  // 4. The delegate threads, each ended and joined before it is deleted.
  StopDelegateThreads();
  // 5. The class record pool.
  ReleaseClassRecordPool();
  // 6. The key stores and the shell's windows.
  m_pKipacStore.reset();
  m_pKipaiStore.reset();
  m_pBackgroundMonitor.reset();
  m_pProcessingDialog.reset();
  // 7. The trap indicator icons belong to the main frame's image list.
  m_hTrapIcon[0] = m_hTrapIcon[1] = nullptr;
  // 8. The probe log, the secured communication layer, and the pointer.
  CloseProbeLog();
  ComClose();
  ClearUsers(m_UserList);
  ClearProfiles(m_ProfileList);
  // The loop runs over the addresses of the members, not copies of the handles, so setting a
  // handle to null reaches the member itself.
  for (HANDLE* h : {&m_hThreadsMutex, &m_hRegisterDatabaseMutex, &m_hIdleWaitEvent})
    if (*h) {
      win::CloseHandle(*h);
      *h = nullptr;
    }
  // The pointer is cleared just when it still names this object; if another application object has
  // taken it over, that one stays reachable. The host below is treated the same way.
  if (g_app == this) g_app = nullptr;
  if (&modelHost() == &m_modelHost) setModelHost(m_previousModelHost);
}

// Posts a quit message to each thread, waits for it to end and then frees its object, so no thread
// runs on with a freed object. A second call finds the pointers empty and does nothing, which
// matters because both ExitApplication and the destructor call it.
void CQuendalApp::StopDelegateThreads() {
  auto stop = [](COwned<win::WinThread>& t) {
    if (!t) return;
    if (t->m_hThread) {
      t->PostThreadMessage(win::WM_QUIT, 0, 0);
      win::WaitForSingleObject(t->m_hThread, win::INFINITE);
    }
    t.reset();
  };
  for (auto& t : m_pSlotDelegateThreads) stop(t);
  stop(m_pQorvDelegateThread);
}

BOOL CQuendalApp::InitATL() {
  m_bAtlInitialised = 1;
  return 1;
}

// ---- profile

int CQuendalApp::GetProfileInt(const char* section, const char* entry, int defaultValue) {
  auto v = nbx::registry::getInt(Root::CurrentUser, nbx::registry::appSection(m_pszRegistryKey, m_pszProfileName, section),
                                 entry);
  // The default stands in just for a value the registry does not give; a stored 0 is returned as
  // 0.
  return v ? *v : defaultValue;
}

BOOL CQuendalApp::WriteProfileInt(const char* section, const char* entry, int value) {
  return nbx::registry::setInt(Root::CurrentUser, nbx::registry::appSection(m_pszRegistryKey, m_pszProfileName, section),
                               entry, value)
             ? 1
             : 0;
}

std::string CQuendalApp::GetProfileString(const char* section, const char* entry, const std::string& defaultValue) {
  auto v = nbx::registry::getString(Root::CurrentUser,
                                    nbx::registry::appSection(m_pszRegistryKey, m_pszProfileName, section), entry);
  return v ? *v : defaultValue;
}

BOOL CQuendalApp::WriteProfileString(const char* section, const char* entry, const std::string& value) {
  return nbx::registry::setString(Root::CurrentUser,
                                  nbx::registry::appSection(m_pszRegistryKey, m_pszProfileName, section), entry, value)
             ? 1
             : 0;
}

// ---- values the model reads

CCryptoSession* CQuendalApp::SlotCryptoSession(int slot) const {
  // The Qorv session, when there is one, answers for every slot number, even one out of range.
  // Without it, slots 0 to 3 give their own session and others null. The application keeps
  // ownership of what is returned.
  if (m_pQorvSession) return m_pQorvSession;
  return slot >= 0 && slot <= 3 ? m_pSlotSessions[slot].get() : nullptr;
}

int CQuendalApp::MaxParallelThreads() const {
  int n = static_cast<int>(m_SystemInfo.dwNumberOfProcessors);
  // Keeps the count between 1 and 12: 16 processors give 12, and a reported 0 gives 1.
  return n < 1 ? 1 : n > 12 ? 12 : n;
}

std::uint32_t CQuendalApp::SecurityLevelColor(unsigned code) const {
  // Codes 1 to 3 share the first colour; from 4 to 7 the index is the code less 3, so 6 gives
  // colors[3]. Other codes give 0.
  switch (code) {
    case 1: case 2: case 3: return m_Colors.colors[0];
    case 4: return m_Colors.colors[1];
    case 5: return m_Colors.colors[2];
    case 6: return m_Colors.colors[3];
    case 7: return m_Colors.colors[4];
    default: return 0;
  }
}

unsigned long CQuendalApp::SlotManagerKey(int slot) const {
  return slot >= 0 && slot <= 3 ? static_cast<unsigned long>(m_SlotManagerKeys[slot]) : 0;
}

void CQuendalApp::SetSlotManagerKey(int slot, unsigned long handle) {
  // A slot outside 0 to 3 is ignored without a report, and SlotManagerKey answers 0 for it.
  if (slot >= 0 && slot <= 3) m_SlotManagerKeys[slot] = CCryptoKey(handle);
}

// ---- start-up readers

void ReadSpecialBehaviour(CQuendalApp& app) {
  std::string key = nbx::registry::appSection(app.m_pszRegistryKey, app.m_pszProfileName, "Special Behaviour");
  auto flag = [&](const char* name) {
    CBuffer bytes = RegistryGetValue(key.c_str(), name);
    std::string text(static_cast<const char*>(bytes), bytes.Size());
    // The registry bytes may include the closing zero, and "yes" with a zero behind it would not
    // equal "yes". Cutting at the first zero makes the stored bytes "YES\0" count as 1.
    if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    std::string s = nbx::text::toLowerAscii(text);
    // Anything but y or yes, in either case, switches the flag off, "1" and "true" included.
    return s == "y" || s == "yes" ? 1 : 0;
  };
  app.m_bNoMaxClassControl = flag("NoMaxClassControl");
  app.m_bActiveProbePoints = flag("ActiveProbePoints");
  app.m_bYrtFilesGenerationForAnalysis = flag("YrtFilesGenerationForAnalysis");
  app.m_bYrtFilesGenerationForCollect = flag("YrtFilesGenerationForCollect");
  app.m_bZeph3PromiscuousEnabled = flag("Zeph3PromiscuousEnabled");
}

void LoadTypeNames(CQuendalApp& app) {
  // The position in this table is the index into m_TypeNames. The ids are not one run (index 8 is
  // 62735, index 9 is 515), so they cannot be computed from the first one.
  static const unsigned kIds[25] = {62493, 62494, 62495, 62496, 62497, 62498, 62499, 62500, 62735,
                                    515,   62501, 62502, 62503, 62504, 62505, 62506, 249,   62507,
                                    62508, 62509, 62510, 62511, 62512, 62513, 766};
  for (int i = 0; i < 25; ++i) app.m_TypeNames[i] = ConsoleText::text(kIds[i]);
}

// ---- the model's host

int CQuendalModelHost::openingDocument() { return app_.m_bOpeningDocument; }
// These calls read and write the application's fields directly and keep no copies, so the model
// sees a change at its next call.
void CQuendalModelHost::setOpeningDocument(int value) { app_.m_bOpeningDocument = value; }
int CQuendalModelHost::closing() { return app_.m_bClosing; }
int CQuendalModelHost::setupRun() { return app_.m_CmdInfo.m_bInstall; }
int CQuendalModelHost::cardReady() { return app_.m_bCardReady; }
int CQuendalModelHost::configurationReady() { return app_.m_bConfigurationReady; }
int CQuendalModelHost::fullIpsecDrMode() { return app_.m_bFullIpsecDr; }
int CQuendalModelHost::maxParallelThreads() { return app_.MaxParallelThreads(); }
int CQuendalModelHost::clientPersonalisationStationInstalled() { return IsCalmerbyInstalled() ? 1 : 0; }
std::uint32_t CQuendalModelHost::securityLevelColor(unsigned code) { return app_.SecurityLevelColor(code); }
const std::map<std::uint16_t, std::string>& CQuendalModelHost::services() { return app_.m_ServicesByPort; }
CCryptoSession* CQuendalModelHost::slotCryptoSession(int slot) { return app_.SlotCryptoSession(slot); }
unsigned long CQuendalModelHost::slotManagerKey(int slot) { return app_.SlotManagerKey(slot); }
nbx::win::WinThread* CQuendalModelHost::slotDelegateThread(int slot) { return GetSlotDelegateThread(slot); }
unsigned long CQuendalModelHost::clientPasswordKey() { return app_.m_ClientPasswordKey; }
void CQuendalModelHost::lockRegisterDatabase() { app_.WaitOnRegisterDatabaseMutex(); }
void CQuendalModelHost::unlockRegisterDatabase() { app_.ReleaseRegisterDatabaseMutex(); }

std::string CQuendalModelHost::registeredSerial(std::uint32_t address) {
  // Uses find, so asking for an unknown address does not add it to the map. The empty answer looks
  // the same as an entry with an empty serial. No lock is taken here; lockRegisterDatabase is a
  // separate call.
  auto it = app_.m_RegisterDatabase.find(address);
  return it == app_.m_RegisterDatabase.end() ? std::string() : it->second;
}

int CQuendalModelHost::activeViewKind() {
  // While there is no frame link, reading and setting the view kind both fall back to the base
  // class, so the model can run without a main window.
  return app_.m_pFrameLink ? app_.m_pFrameLink->ActiveViewKind() : DefaultModelHost::activeViewKind();
}

void CQuendalModelHost::setMainFrameActiveView(int viewKind) {
  if (app_.m_pFrameLink)
    app_.m_pFrameLink->SetActiveViewKind(viewKind);
  else
    DefaultModelHost::setMainFrameActiveView(viewKind);
}
