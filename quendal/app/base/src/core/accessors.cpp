/*
 * Gives the program free functions over state held in the single CQuendalApp object. Each function
 * that needs the object asks GetQuendalApp for it and copes with null: readers fall back to a
 * fixed result such as zero, an empty string or a null pointer, and setters leave the
 * application's state alone. Flags and strings are copied out, but the serial lists and the
 * migration mode are handed out by reference or pointer, so a caller can change the application's
 * own data through them. A few functions reach past the application, to the managers, the resource
 * module and the probe log stream.
 */
#include "app/accessors.h"

#include <algorithm>

#include "app/quendalapp.h"
#include "kelvet/cryptosession.h"
#include "app/settings.h"
#include "kelvet/pkcscontext.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "platform/ui/strings.h"

namespace {

// Stands in for the serial lists when there is no application. It is emptied on each call because
// callers get a writable reference, and entries one of them added would otherwise show up for the
// next.
std::list<std::string>& emptyList() {
  static std::list<std::string> none;
  none.clear();
  return none;
}

// Common path of the flag readers: without an application the answer is 0, so a flag reads as off
// before the object exists.
template <class F>
int read(F f) {
  CQuendalApp* a = GetQuendalApp();
  return a ? f(*a) : 0;
}

}  // namespace

CQuendalDocument* GetAppDocument() { return GetQuendalApp() ? GetQuendalApp()->m_pDocument : nullptr; }
std::string GetCurrentUserLogin() { return GetQuendalApp() ? GetQuendalApp()->m_strLogin : std::string(); }

// With LKC4 one delegate thread serves whatever slot is asked for, and the slot number is not
// checked. Otherwise slots 0 to 3 have their own thread and another number, such as 4 or -1, gives
// null. The application keeps ownership of the per-slot threads.
nbx::win::WinThread* GetSlotDelegateThread(int slot) {
  CQuendalApp* a = GetQuendalApp();
  if (!a) return nullptr;
  if (CPkcsContext::IsLKC4()) return a->m_pQorvDelegateThread;
  return slot >= 0 && slot <= 3 ? a->m_pSlotDelegateThreads[slot].get() : nullptr;
}

// This is the default document path kept with the command line, not the name of the file given
// there.
std::string GetDocumentPath() {
  return GetQuendalApp() ? GetQuendalApp()->m_CmdInfo.m_strDefaultDocumentPath : std::string();
}
std::list<std::string>& GetSerialBlackList() { return GetQuendalApp() ? GetQuendalApp()->m_SerialBlackList : emptyList(); }
std::list<std::string>& GetSerialWhiteList() { return GetQuendalApp() ? GetQuendalApp()->m_SerialWhiteList : emptyList(); }

int IsZodMode() { return read([](CQuendalApp& a) { return a.m_bZodMode; }); }
int IsSecureAdminMode() { return read([](CQuendalApp& a) { return a.m_bSecureAdmin; }); }
int IsAutomaticCikMode() { return read([](CQuendalApp& a) { return a.m_bCikMode; }); }
int IsAutomaticRegisterMode() { return read([](CQuendalApp& a) { return a.m_bRegisterMode; }); }
int IsCikAndRegisterControlled() { return read([](CQuendalApp& a) { return a.m_bCikAndRegisterControlled; }); }
int GetWhiteListControlMode() { return read([](CQuendalApp& a) { return a.m_bCikAndRegisterControlledWhiteList; }); }
int IsClassesNumberOptimization() { return read([](CQuendalApp& a) { return a.m_bClassesNumberOptimization; }); }
int IsHideGuiXml() { return read([](CQuendalApp& a) { return a.m_bHideGuiXml; }); }
int IsClientsIpsecSupport() { return read([](CQuendalApp& a) { return a.m_bClientsIpsecSupport; }); }
// Can only switch the support on, and saves the display settings at once.
void SetClientsIpsecSupport() {
  if (CQuendalApp* a = GetQuendalApp()) {
    a->m_bClientsIpsecSupport = 1;
    SaveDisplaySettings();
  }
}
// Any nonzero argument is stored as 1, so -1 and 5 both read back as 1.
void SetFullIpsecDrMode(int on) {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bFullIpsecDr = on ? 1 : 0;
}
int GetShowDevicesInDomainView() { return read([](CQuendalApp& a) { return a.m_bShowDomainDevices; }); }
void SetShowDevicesInDomainView(int show) {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bShowDomainDevices = show ? 1 : 0;
}
int IsZeph3PromiscuousEnabled() { return read([](CQuendalApp& a) { return a.m_bZeph3PromiscuousEnabled; }); }
int IsNoMaxClassControl() { return read([](CQuendalApp& a) { return a.m_bNoMaxClassControl; }); }
// The pointer leads to the application's own field, so writing through it changes the mode.
// Without an application it leads to a static that starts at -1.
int* GetLkc2MigrationMode() {
  static int none = -1;
  return GetQuendalApp() ? &GetQuendalApp()->m_nLkc2MigrationMode : &none;
}

int IsNewConfigurationMode() { return read([](CQuendalApp& a) { return a.m_bStartWithNewConfiguration; }); }
// SetDefaultDocumentPath reads this flag to choose the file name, so it has to be set before that
// call to have an effect on the path.
void SetNewConfigurationMode(int flag) {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bStartWithNewConfiguration = flag;
}
void SetKeysDeletionInProgress(int flag) {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bDeletingKeys = flag;
  // The devices deleted meanwhile take their base keys off the card.
  SetDeleteDeviceKeysFlag(flag);
}
int IsKeysDeletionInProgress() { return read([](CQuendalApp& a) { return a.m_bDeletingKeys; }); }
void MarkConfigurationLoading() {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bConfigurationReady = 0;
}
void MarkConfigurationReady() {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bConfigurationReady = 1;
}
void SetApplicationClosing(int flag) {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bClosing = flag;
}
void SetCardReady(int flag) {
  if (CQuendalApp* a = GetQuendalApp()) a->m_bCardReady = flag;
}

// The root manager is asked first, then the submanagers of kind 1; the first securized one ends
// the search. A missing root, a missing list and null entries are passed over.
int HasSecurizedManager() {
  if (CVpnManager* root = GetRootManager(); root && root->IsSecurized()) return 1;
  if (CVpnSubManager::List* subs = CVpnSubManager::GetListOfKind(1))
    for (CVpnSubManager* m : *subs)
      if (m && m->IsSecurized()) return 1;
  return 0;
}

CMutex* GetZodMutex() { return GetQuendalApp() ? GetQuendalApp()->m_pZodMutex : nullptr; }
void RestoreAppResourceHandle() {
  nbx::ui::setResourceModule(GetQuendalApp() ? GetQuendalApp()->m_hResources : std::string("nbx"));
}
// One nonzero entry among the busy flags is enough, so an operation that ends must clear its own
// index without touching the others.
int IsBackgroundOperationRunning() {
  return read([](CQuendalApp& a) {
    return std::any_of(std::begin(a.m_BusyFlags), std::end(a.m_BusyFlags), [](int f) { return f != 0; }) ? 1 : 0;
  });
}
void SetBackgroundOperation(int index, int running) {
  if (CQuendalApp* a = GetQuendalApp(); a && index >= 0 && index < 4) a->m_BusyFlags[index] = running;
}
int IsBackgroundOperationSet(int index) {
  CQuendalApp* a = GetQuendalApp();
  return a && index >= 0 && index < 4 && a->m_BusyFlags[index] ? 1 : 0;
}

// The array size in the parameter is not enforced by the language: the caller must supply room for
// 9 values. They are all written, as zeros when there is no application.
void GetZodSessionKeysState(int state[9]) {
  CQuendalApp* a = GetQuendalApp();
  for (int i = 0; i < 9; ++i) state[i] = a ? a->m_ZodSessionKeysState[i] : 0;
}
void GetZodTokenKeysState(int state[17]) {
  CQuendalApp* a = GetQuendalApp();
  for (int i = 0; i < 17; ++i) state[i] = a ? a->m_ZodTokenKeysState[i] : 0;
}
void SetZodSessionKeysState(const int state[9]) {
  if (CQuendalApp* a = GetQuendalApp()) std::copy(state, state + 9, a->m_ZodSessionKeysState);
}
void SetZodTokenKeysState(const int state[17]) {
  if (CQuendalApp* a = GetQuendalApp()) std::copy(state, state + 17, a->m_ZodTokenKeysState);
}

void SetSlotManagerKey(int slot, unsigned long handle) {
  if (CQuendalApp* a = GetQuendalApp()) a->SetSlotManagerKey(slot, handle);
}
void SetClientPasswordKey(unsigned long handle) {
  if (CQuendalApp* a = GetQuendalApp()) a->m_ClientPasswordKey = CCryptoKey(handle);
}

void ClearSpiAllocationTable() { ClearSpiTable(); }

// The check lets this be called when the log was never opened or is already closed.
void CloseProbeLog() {
  if (g_ProbeLogStream.is_open()) g_ProbeLogStream.close();
}
