// The CIK and Register exchanges with a device: the personalisation keys, the parameters every
// exchange shares, the trap requests' checks and starts, the callbacks, the register database and
// the Register's base keys.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/accessors.h"
#include "app/apphost.h"
#include "app/commandids.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "app/startup.h"
#include "keys/installed.h"
#include "cikregister/hooks.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "registration/anomalies.h"
#include "registration/cikregister.h"
#include "registration/database.h"
#include "registration/traps.h"
#include "exchangestrings.h"

namespace win = nbx::win;
using namespace nbx::cikregister;

namespace {

// ---- host -------------------------------------------------------------------------------------

CExchangeHost g_defaultHost;
// Never null: SetExchangeHost turns a null argument into the default host, so the code below calls
// through it without a test. The installed host is not owned and has to outlive its installation.
CExchangeHost* g_host = &g_defaultHost;

// ---- small helpers ----------------------------------------------------------------------------

std::string Trim(const std::string& s) {
  // Text made only of these characters, or none at all, comes back empty. Otherwise the length is
  // last minus first plus one: for " AB12 \r\n" the first kept character is at 1 and the last at
  // 4, so substr(1, 4) gives "AB12".
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The length comes from the buffer, not from a terminator, so a zero byte inside a serial or an
// identifier is kept and takes part in comparisons.
std::string Bytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

std::string Label(unsigned id) { return ExchangeText(id); }

void Debug(const std::string& text) { ReportRecord(DRAVIT_DEBUG, "quendaltreeview_cikregister", __LINE__, text); }
void Error(const std::string& text) { ReportRecord(DRAVIT_ERROR, "quendaltreeview_cikregister", __LINE__, text); }

TrapTableEntry* Entry(unsigned index) {
  // Null without a trap table or for an index past its end. Callers pass indexes taken from
  // request cookies; as the index is unsigned, a negative cookie becomes a large number and is
  // refused by the same test.
  TrapTable* t = GetTrapTable();
  return t && index < static_cast<unsigned>(kTrapTableEntries) ? &t->entries[index] : nullptr;
}

void LockTable() {
  // Does nothing when there is no application or no mutex. UnlockTable tests the same two things,
  // so a pair stays balanced in both situations.
  if (CQuendalApp* app = GetQuendalApp(); app && app->m_hTrapMutex) app->WaitForSharedMemoryMutex();
}
void UnlockTable() {
  if (CQuendalApp* app = GetQuendalApp(); app && app->m_hTrapMutex) app->ReleaseSharedMemoryMutex();
}

// One line of the anomalies log with the entry's time.
void AnomalyLine(unsigned index, unsigned id, std::initializer_list<std::string> args) {
  // Only writes the log; the entry's status is left alone. That lets callers change the status
  // under the mutex first and write the line after giving the mutex back. Without an entry the
  // time is 0.
  const TrapTableEntry* e = Entry(index);
  WriteAnomalyLog(FormatExchangeAnomaly(id, args), e ? e->time : 0);
}

// Set the entry to anomaly, then its line.
void Anomaly(unsigned index, unsigned id, std::initializer_list<std::string> args) {
  SetSharedMemEntryAnomaly(index);
  AnomalyLine(index, id, args);
}

void RefreshTrapDisplay() {
  RefreshTrapIndicators();
  RefreshTrapDialogs();
}

// The personalisation key row of a card slot: on an LKC4 card every slot is the one session's.
const CCryptoKey* PersoRow(int slot) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return nullptr;
  // This test comes before the range check, so on such a card even the slot -1 of a device without
  // a slot gets row 0. On other cards only the slots 0 to 3 have a row.
  if (CPkcsContext::IsLKC4()) return app->m_ZodKeys[0];
  if (slot < 0 || slot > 3) return nullptr;
  return app->m_ZodKeys[slot];
}
CCryptoKey PersoKey(int slot, int index) {
  const CCryptoKey* row = PersoRow(slot);
  // A missing row gives a default key instead of an error, so the Get...Key functions below do not
  // report a bad slot. Starts therefore assign the slot and check the keys before they read them.
  return row ? row[index] : CCryptoKey();
}

std::string DeviceName(const CVpnDevice* d) { return d && d->GetName() ? d->GetName() : ""; }
std::string AdminText(const CVpnDevice* d) { return d ? FormatIpAddress(d->GetAdminAddress()) : std::string(); }

// An empty serial passes the lists' own tests; the exchanges refuse it while a control is on.
bool EmptySerialRefused(const std::string& serial) {
  return serial.empty() && (GetToRegisterControlMode() != 0 || GetWhiteListControlMode() != 0);
}

// Runs a callback's work on the user-interface thread: the model, the trap table and the boxes
// belong to it. 0 when that thread is gone.
template <class F>
int OnUiThread(F&& body) {
  // The lambda refers to this local and to the caller's body, so the work has to be finished when
  // CallOnUiThread returns. The 0 counts as a refusal in the callbacks, which is also what they
  // answer when the thread is gone.
  int result = 0;
  if (!win::CallOnUiThread([&] { result = body(); })) return 0;
  return result;
}

// ---- the Register's pending base keys ---------------------------------------------------------

struct PendingKeys {
  // The slot whose session made the keys. Commit and discard go back to this session through the
  // record, not through the device's current slot.
  int slot = -1;
  CCryptoKey kbc, kbi;
  unsigned message = 0;  // the request's answer and cookie
  win::LPARAM cookie = 0;
};
// Guards the map below. It is held only around map operations, never while the card is called or a
// box is shown.
std::mutex g_pendingMutex;
std::map<const CZephDevice*, PendingKeys>& Pending() {
  // Keyed by the device's address, one record per device. A device that goes must be removed with
  // ForgetRegisterBaseKeys, or a later device created at the same address would seem to have a
  // Register in flight.
  static std::map<const CZephDevice*, PendingKeys> m;
  return m;
}

// The temporary identifier of a device's new keys: its base-key identifier and "~new".
CBuffer TemporaryId(const CZephDevice* d) {
  // Depends on the current base-key identifier: four bytes there give an eight-byte temporary one.
  // It must be built after any change of that identifier, and both new keys share it until they
  // are committed.
  std::string id = Bytes(d->GetBaseKeyId()) + "~new";
  return CBuffer(id.data(), id.size());
}

CCryptoSession* SessionOf(int slot) { return GetSlotCryptoSession(slot); }

// Destroys every key left under the temporary identifier (a Register whose answer never came).
void DestroyLeftovers(CCryptoSession& s, const CBuffer& id) {
  // Find gives one key at a time, and one broken-off Register can leave two under the same
  // identifier. The limit of 8 keeps a key that is still found after Destroy from looping forever.
  // An exception from the card goes up to SendRegisterRequest, which then makes no new keys.
  for (int i = 0; i < 8; ++i) {
    CCryptoKey k = s.Find(id);
    if (k == 0) return;
    s.Destroy(k);
  }
}

// The front-end update before a trap Register: 1 when there was nothing to do or it ran.
int RunTrapFrontEnds(CZephDevice* device, const std::string& serial) {
  // Asks for keys derived from the master keys with the serial, and only for the front ends of the
  // local manager. The default host answers 0, so in securized administration a trap Register
  // stops here until a host that can update front ends is installed.
  return g_host->UpdateFrontEnds(device, 1, serial, 7, 0, 1);
}

}  // namespace

// ---- host -------------------------------------------------------------------------------------

namespace nbx::cikregister {
win::HWND CExchangeHost::TrapWindow() {
  // Read again at each call, so a request gets the window registered at the moment it is built;
  // without a trap table it is null.
  TrapTable* t = GetTrapTable();
  return t ? win::hwndFromValue(t->header.window) : nullptr;
}
void CExchangeHost::AddMonitorRow(unsigned key, int kind, std::uint32_t address, const std::string& name,
                                   const std::string& serial) {
  AppHost().AddBackgroundActivity(key, kind, address, name, serial);
}
void CExchangeHost::RemoveMonitorRow(unsigned key) { AppHost().RemoveBackgroundActivity(key); }
CExchangeHost* SetExchangeHost(CExchangeHost* host) {
  // The default host is reported as null, so the returned value can be handed straight back to
  // this function to restore what was there. Installing A over the defaults returns null,
  // installing B over A returns A, and undoing in reverse order ends at the defaults.
  CExchangeHost* prev = g_host == &g_defaultHost ? nullptr : g_host;
  g_host = host ? host : &g_defaultHost;
  return prev;
}
CExchangeHost& ExchangeHost() { return *g_host; }
}  // namespace nbx::cikregister

// ---- personalisation keys ---------------------------------------------------------------------

CCryptoKey GetKrsatcikPublicKey(int slot) { return PersoKey(slot, 2); }
// The number is the key's position in the slot's row. The positions used in this group have to
// match the order in which m_ZodKeys is filled; a shift there would silently give one key in place
// of another.
CCryptoKey GetKrsatcikPrivateKey(int slot) { return PersoKey(slot, 3); }
CCryptoKey GetKauthcliKey(int slot) { return PersoKey(slot, 4); }
CCryptoKey GetKdcikmasKey(int slot) { return PersoKey(slot, 5); }
CCryptoKey GetKmastcaKey(int slot) { return PersoKey(slot, 6); }
CCryptoKey GetKmastccKey(int slot) { return PersoKey(slot, 7); }
CCryptoKey GetKmasttaKey(int slot) { return PersoKey(slot, 8); }
CCryptoKey GetKmasttcKey(int slot) { return PersoKey(slot, 9); }

CBuffer GetCardSecretBlob() {
  CQuendalApp* app = GetQuendalApp();
  return app ? app->m_Lkc2SecretKeys : CBuffer();
}

int CheckZrtKeysInstalled(int silent) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  if (!app->m_bZrtKeysInstalled) {
    // Keys installed since the start-up are found again.
    std::string label;
    // The result is not used: the call is made for its effect on m_bZrtKeysInstalled, which is
    // read again below and alone decides the answer.
    CheckZodPersoKeysInstalled(label);
  }
  if (app->m_bZrtKeysInstalled) return 1;
  if (!silent) ExchangeMessageBox(IDS_REINSTALL_ZRT_CDROM, nbx::ui::kMbIconWarning);
  return 0;
}

// ---- what every start shares -----------------------------------------------------------------

int AssignDeviceCardSlot(CZephDevice* device) {
  if (!device) return 0;
  // -1 means no slot yet; a slot once given is kept. A new number is stored before
  // InitSlotResources, which takes no argument and so works from the device's own state, and the
  // document is marked modified because the device has changed.
  if (device->GetSlotNumber() != -1) return 1;
  CQuendalDocument* doc = GetAppDocument();
  if (!doc) return 0;
  device->SetSlotNumber(doc->NextCryptoSessionIndex());
  doc->SetModifiedFlag(1);
  device->InitSlotResources();
  return 1;
}

int CheckExchangePersoKeys() {
  // Without the client personalisation station there is nothing to check and the exchange may go
  // on. With it, the keys are looked for at each start.
  if (!IsClientPersonalisationStationInstalled()) return 1;
  std::string label;
  return CheckZodPersoKeysInstalled(label) ? 1 : 0;
}

int GetExchangeTimeout(int quiet) {
  CVpnBaseManager* m = GetLocalManager(quiet);
  const int t = m ? static_cast<int>(m->GetAcknowledgementTimeout()) : 0;
  // The manager's timeout counts only above 30: a setting of 10 gives 30, a setting of 45 stays
  // 45, and no local manager gives 0 and so 30.
  return std::max(t, 30);
}

int GetExchangeRetries(int quiet) {
  CVpnBaseManager* m = GetLocalManager(quiet);
  const int n = m ? static_cast<int>(m->GetNumberOfAttempts()) : 1;
  // The manager counts attempts including the first sending, the request counts only the repeats.
  // So 3 attempts give 2 retries, and 1 attempt, 0 attempts or no manager give 0.
  return std::max(n - 1, 0);
}

unsigned GetExchangeOptions(const CVpnDevice* device) { return device && device->IsHalvex() ? ComOptionHalvex : 0u; }

void PutExchangeDateAndHour(std::time_t now, CBuffer& date, CBuffer& hour) {
  std::tm local{};
  localtime_r(&now, &local);
  char d[16], h[16];
  // Both fields are six digits of local time, zero-padded: 14:07:09 gives "140709", and the fifth
  // day of the third month begins the date with "0503". The buffers take exactly those 6
  // characters, without the terminator strftime adds.
  std::strftime(d, sizeof d, "%d%m%y", &local);
  std::strftime(h, sizeof h, "%H%M%S", &local);
  date = CBuffer(d, 6);
  hour = CBuffer(h, 6);
}

void PutExchangeDateAndHour(CComContextCIK* context) {
  PutExchangeDateAndHour(std::time(nullptr), context->m_date, context->m_hour);
}

int HasSecurizedLocalManagerBehind(CVpnDevice* device) {
  CVpnBaseManager* local = GetLocalManager(1);
  if (!device || !local || !local->IsSecurized()) return 0;
  // Only the device's first item in the topology view is looked at, and only its direct children;
  // a local manager further down does not count. A device that is not in the view gives 0.
  const auto* items = device->GetTreeItems(GetTopologyViewRootItem());
  if (!items || items->empty()) return 0;
  for (CXelTreeItem* child : items->front()->GetChildren())
    if (child && child->GetObject() == local) return 1;
  return 0;
}

int IsSecurizedAdministrationFor(CVpnDevice* device) {
  CVpnBaseManager* local = GetLocalManager(1);
  // 1 only when the local manager is securized and is not itself directly behind the device. In
  // that case a Register also needs the front ends update and new administration-flow keys;
  // otherwise both are skipped.
  return local && local->IsSecurized() && !HasSecurizedLocalManagerBehind(device) ? 1 : 0;
}

// ---- the trap entries' failures ---------------------------------------------------------------

void MarkTrapEntryFailed(unsigned index, CZephDevice* device, int registerKind) {
  LockTable();
  SetSharedMemEntryAnomaly(index);
  const int automatic = registerKind ? IsAutomaticRegisterMode() : IsAutomaticCikMode();
  // Outside the automatic mode of this kind, or with no device whose attempts could be counted,
  // the first failure freezes the entry.
  if (!automatic || !device) {
    FreezeSharedMemEntry(index);
  } else {
    if (registerKind)
      device->DecrementRegisterAttempts();
    else
      device->DecrementCikAttempts();
    // Tested after the decrement: a device with one attempt left loses it and the entry freezes,
    // one with two left keeps the entry in anomaly but not frozen. CIK and Register attempts are
    // counted apart.
    if (!(registerKind ? device->HasRegisterAttemptsLeft() : device->HasCikAttemptsLeft())) FreezeSharedMemEntry(index);
  }
  UnlockTable();
}

namespace {

// "Give up" of a trap start: the entry fails under the attempts rule and the handler's hold on the
// mutex goes (MarkTrapEntryFailed takes and gives it once more).
void GiveUp(unsigned index, CZephDevice* device, int registerKind) {
  // The caller must hold the mutex on entry and must not give it back again afterwards. The two
  // holds overlap for a moment, so the mutex has to accept a second wait by the thread that
  // already owns it.
  MarkTrapEntryFailed(index, device, registerKind);
  UnlockTable();
}

enum class Kind { Cik, Register };

// What the checks of a trap request print in its anomaly lines.
struct TrapCheck {
  std::string title, ip, serial, name;
};

// The checks both trap requests start with: the entry goes processing, its device is found and
// still has attempts of that kind, its serial is neither black-listed nor missing from the white
// list. 0 when the entry stops there (in anomaly, freed or frozen).
int CheckTrapEntryStart(unsigned index, Kind kind, CZephDevice*& device, TrapCheck& c) {
  device = nullptr;
  TrapTableEntry* e = Entry(index);
  // An entry freed meanwhile (or since taken by a request of the other kind) is no request of
  // this kind: it is left as it is.
  if (!e || e->status == kTrapStatusFree || e->trap != (kind == Kind::Cik ? kTrapCikRequest : kTrapRegisterRequest))
    return 0;
  // Kept before the entry goes processing, because the call below overwrites it and the attempts
  // test still needs the former state. The frozen bit is masked out, so a frozen pending entry
  // still compares equal to pending.
  const std::uint32_t status = e->status & ~kTrapStatusFrozen;
  SetSharedMemEntryProcessing(index);
  c.title = Label(kind == Kind::Cik ? IDS_TITLE_REQUEST_CIK : IDS_TITLE_REQUEST_REGISTER);
  c.ip = TrapEntryAddressText(*e);
  c.serial = TrapEntryDataText(*e);
  CZephDevice* d = CZephDevice::FindByAddress(TrapEntryAddress(*e));
  if (!d) {
    Anomaly(index, IDS_ANOMALY_DEVICE_NOT_FOUND, {c.title, c.ip});
    return 0;
  }
  // Handed out before the remaining checks, so a caller can get 0 together with a device. The
  // return value decides, not the pointer.
  device = d;
  c.name = DeviceName(d);
  if (!(kind == Kind::Cik ? d->HasCikAttemptsLeft() : d->HasRegisterAttemptsLeft())) {
    Debug(std::string(kind == Kind::Cik ? "No more CIK attempts allowed" : "No more Register allowed") +
          " for device : " + c.name + " IP Address : " + AdminText(d));
    // With no attempts left, a request that was still pending is simply dropped from the table.
    // One that was in another state, such as an earlier failure, stays visible in anomaly and is
    // frozen.
    if (status == kTrapStatusPending) {
      FreeSharedMemEntry(index, 0);
    } else {
      SetSharedMemEntryAnomaly(index);
      FreezeSharedMemEntry(index);
    }
    return 0;
  }
  if (IsSerialBlackListed(c.serial)) {
    Anomaly(index, IDS_ANOMALY_BLACK_LISTED, {c.title, c.serial});
    return 0;
  }
  if (!IsSerialWhiteListed(c.serial, GetWhiteListControlMode())) {
    Anomaly(index, IDS_ANOMALY_NOT_WHITE_LISTED, {c.title, c.serial});
    return 0;
  }
  return 1;
}

}  // namespace

// ---- CIK requests of the trap table --------------------------------------------------------------

int CheckCikTrapEntry(unsigned index, CZephDevice*& device) {
  TrapCheck c;
  // The lock helpers are not used in these checks: the handler holds the mutex around them and
  // keeps it whatever the answer. SendCikForTrapEntry is what gives it back.
  if (!CheckTrapEntryStart(index, Kind::Cik, device, c)) return 0;
  CZephDevice* d = device;
  const std::string& title = c.title;
  const std::string& ip = c.ip;
  const std::string& name = c.name;
  if (!d->IsMorlFamily() && !d->IsZeph3() && !d->IsHalvex()) {
    Anomaly(index, IDS_ANOMALY_WRONG_TYPE, {title, name, ip});
    return 0;
  }
  if (d->IsSmartCardCikMode()) {
    Anomaly(index, IDS_ANOMALY_SMART_CARD_CIK, {title, name, ip});
    return 0;
  }
  if (d->IsUninstalled() || d->IsTransparent()) {
    Anomaly(index, IDS_ANOMALY_NOT_INSTALLED, {title, name, ip});
    return 0;
  }
  // The right is that of the user logged in at the console, checked as for the menu command, since
  // the request is sent in that user's session.
  if (!CheckCommandUserRights(ID_SEND_CIK)) {
    Anomaly(index, IDS_ANOMALY_NOT_GRANTED, {title, name, ip, GetCurrentUserLogin()});
    return 0;
  }
  return 1;
}

namespace {

// Builds and flushes a CIK request of a trap entry (the mutex already given back). False when the
// start failed (the entry then failed with its line, under the mutex).
bool StartTrapCik(unsigned index, CZephDevice* device, unsigned message, ComCikCallback callback, int monitorKind,
                  int registerKind, unsigned title) {
  const TrapTableEntry* e = Entry(index);
  const std::string ip = e ? TrapEntryAddressText(*e) : std::string();
  const std::string serial = e ? TrapEntryDataText(*e) : std::string();
  // A start that cannot go on fails the entry: it must not stay processing.
  if (!AssignDeviceCardSlot(device) || !CheckExchangePersoKeys()) {
    MarkTrapEntryFailed(index, device, registerKind);
    AnomalyLine(index, IDS_ANOMALY_NO_PERSO_KEYS, {Label(title), DeviceName(device), ip});
    RefreshTrapDisplay();
    return false;
  }
  // Valid only now: AssignDeviceCardSlot above may just have given the device its slot, and every
  // key of the request is read by this number.
  const int slot = device->GetSlotNumber();
  const std::string target = AdminText(device);
  try {
    // The entry's index travels as the cookie. It is how the callback, and the handler of the
    // answer message, find the trap entry again; the command exchanges put a device pointer there
    // instead.
    CComRequestCIK request(slot, SNMP_PDU_SET, target.c_str(), DevZeph, GetExchangeTimeout(), GetExchangeRetries(),
                           GetKrsatcikPrivateKey(slot), GetKauthcliKey(slot), GetKdcikmasKey(slot),
                           g_host->TrapWindow(), message, static_cast<win::LPARAM>(index), callback,
                           GetCardSecretBlob(), GetExchangeOptions(device));
    g_host->SetCursor(1);
    g_host->AddMonitorRow(index, monitorKind, device->GetAdminAddress(), DeviceName(device), serial);
    request.Flush();
  } catch (const CDravitException& x) {
    // Reached whether the constructor or Flush threw, so the cursor and the row may not have been
    // set yet. A host therefore has to accept the removal of a row it does not have.
    Error(std::string("CIK request of trap entry not sent: ") + x.what());
    g_host->SetCursor(0);
    g_host->RemoveMonitorRow(index);
    MarkTrapEntryFailed(index, device, registerKind);
    AnomalyLine(index, IDS_ANOMALY_SEND_FAILED, {Label(title), DeviceName(device), target});
    RefreshTrapDisplay();
    return false;
  }
  return true;
}

}  // namespace

void SendCikForTrapEntry(unsigned index, CZephDevice* device) {
  const TrapTableEntry* e = Entry(index);
  const std::string ip = e ? TrapEntryAddressText(*e) : std::string();
  const std::string title = Label(IDS_TITLE_REQUEST_CIK);
  if (!CheckZrtKeysInstalled(1)) {
    // Gives the mutex back as well, so the log line and the refresh of the displays do not keep
    // other users of the table waiting.
    GiveUp(index, device, 0);
    AnomalyLine(index, IDS_ANOMALY_NO_ZRT_KEYS, {title, DeviceName(device), ip});
    RefreshTrapDisplay();
    return;
  }
  if (!GetLocalManager(1)) {
    GiveUp(index, device, 0);
    AnomalyLine(index, IDS_ANOMALY_NO_ACTIVE_MANAGER, {title, DeviceName(device), ip});
    RefreshTrapDisplay();
    return;
  }
  // The mutex must not stay held through the exchange: TrapCikCallback takes it again when the
  // device's serial arrives. From here on StartTrapCik takes it only to mark a failure.
  UnlockTable();
  StartTrapCik(index, device, WM_TRAP_CIK_ANSWER, TrapCikCallback, kMonitorCik, 0, IDS_TITLE_REQUEST_CIK);
}

// ---- Register requests of the trap table ---------------------------------------------------------

int CheckRegisterTrapEntry(unsigned index, CZephDevice*& device) {
  TrapCheck c;
  if (!CheckTrapEntryStart(index, Kind::Register, device, c)) return 0;
  CZephDevice* d = device;
  const std::string& title = c.title;
  const std::string& ip = c.ip;
  const std::string& serial = c.serial;
  const std::string& name = c.name;
  if (d->IsSmartCardMode()) {
    Anomaly(index, IDS_ANOMALY_NOT_ZRT_PERSONALIZED, {title, name, ip});
    return 0;
  }
  if (d->IsSmartCardCikMode()) {
    Anomaly(index, IDS_ANOMALY_SMART_CARD_CIK, {title, name, ip});
    return 0;
  }
  if (d->IsUninstalled() || d->IsTransparent()) {
    Anomaly(index, IDS_ANOMALY_NOT_INSTALLED, {title, name, ip});
    return 0;
  }
  // An empty serial passes IsSerialToRegister, so it needs the second test, which refuses it as
  // soon as the register control or the white list is on.
  if (!IsSerialToRegister(serial) || EmptySerialRefused(serial)) {
    Anomaly(index, IDS_ANOMALY_NOT_TO_REGISTER, {title, serial});
    return 0;
  }
  // The right asked for is that of the combined command, because SendRegisterForTrapEntry may have
  // to send a CIK ahead of the Register.
  if (!CheckCommandUserRights(ID_SEND_CIK_AND_REGISTER)) {
    Anomaly(index, IDS_ANOMALY_NOT_GRANTED, {title, name, ip, GetCurrentUserLogin()});
    return 0;
  }
  return 1;
}

void SendRegisterForTrapEntry(unsigned index, CZephDevice* device) {
  const TrapTableEntry* e = Entry(index);
  const std::string ip = e ? TrapEntryAddressText(*e) : std::string();
  const std::string serial = e ? TrapEntryDataText(*e) : std::string();
  const std::string title = Label(IDS_TITLE_REQUEST_REGISTER);
  const std::string name = DeviceName(device);
  if (!CheckZrtKeysInstalled(1)) {
    GiveUp(index, device, 1);
    AnomalyLine(index, IDS_ANOMALY_NO_ZRT_KEYS, {title, name, ip});
    RefreshTrapDisplay();
    return;
  }
  if (!GetLocalManager(1)) {
    GiveUp(index, device, 1);
    AnomalyLine(index, IDS_ANOMALY_NO_ACTIVE_MANAGER, {title, name, ip});
    RefreshTrapDisplay();
    return;
  }
  // Such a device gets a CIK first and no Register is sent in this call. The CIK carries its own
  // answer message to set it apart from a plain one, and the Register kind, so a failure costs a
  // Register attempt and not a CIK attempt.
  if (!device->IsZeph2() && !IsConsoleRegisterEntry(index)) {
    UnlockTable();
    StartTrapCik(index, device, WM_TRAP_CIK_BEFORE_REGISTER_ANSWER, TrapCikBeforeRegisterCallback, kMonitorRegister, 1,
                 IDS_TITLE_CIK_BEFORE_REGISTER);
    return;
  }
  if (device->IsSmartCardMode()) {
    g_host->SetCursor(0);
    GiveUp(index, device, 1);
    AnomalyLine(index, IDS_ANOMALY_SMART_CARD_INSTALLED, {title, name, AdminText(device)});
    RefreshTrapDisplay();
    return;
  }
  if (IsSecurizedAdministrationFor(device)) {
    UnlockTable();
    g_host->AddMonitorRow(index, kMonitorRegister, device->GetAdminAddress(), name, serial);
    // The front ends come before the Register: if they cannot be updated, no request goes to the
    // device and no base keys are made. The mutex is already given back, so the failure is marked
    // through MarkTrapEntryFailed alone, not GiveUp.
    if (!RunTrapFrontEnds(device, serial)) {
      g_host->RemoveMonitorRow(index);
      MarkTrapEntryFailed(index, device, 1);
      AnomalyLine(index, IDS_ANOMALY_FRONT_ENDS_UPDATE, {title, name, ip});
      RefreshTrapDisplay();
      return;
    }
  } else {
    UnlockTable();
  }
  g_host->AddMonitorRow(index, kMonitorRegister, device->GetAdminAddress(), name, serial);
  // 0 covers every reason for not sending: no slot, missing keys, a Register already in flight, a
  // card error or a failed Flush. Keys made by this call are already destroyed then, so only the
  // cursor, the row and the entry are left to put right.
  if (!SendRegisterRequest(device, GetExchangeTimeout(), GetExchangeRetries(), g_host->TrapWindow(),
                           WM_TRAP_REGISTER_ANSWER, static_cast<win::LPARAM>(index), TrapRegisterCallback)) {
    g_host->SetCursor(0);
    g_host->RemoveMonitorRow(index);
    MarkTrapEntryFailed(index, device, 1);
    AnomalyLine(index, IDS_ANOMALY_SEND_FAILED, {title, name, AdminText(device)});
    RefreshTrapDisplay();
  }
}

// ---- the register database -------------------------------------------------------------------

int CheckRegisterDatabase(const std::string& serial, std::uint32_t address, int automatic) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 1;
  // Both lookups are done under one hold so that they agree with each other. The results are
  // copied out and the mutex released before any box opens, since the operator may leave it open
  // for long.
  app->WaitOnRegisterDatabaseMutex();
  const auto it = app->m_RegisterDatabase.find(address);
  const std::string registered = it == app->m_RegisterDatabase.end() ? std::string() : it->second;
  const std::uint32_t other = FindAddressBySerial(serial);
  app->ReleaseRegisterDatabaseMutex();
  const std::string here = FormatIpAddress(address);
  unsigned id = 0;
  std::vector<std::string> args;
  // Blanks around either serial do not count as a difference. The second condition matters when
  // both are empty: nothing is registered then, and the cases below still have to be looked at.
  if (Trim(registered) == Trim(serial) && !registered.empty()) return 1;
  // Takes precedence over a different serial at this address. If S is recorded at A and a device
  // at B presents S, the text names both addresses when A is in the configuration; otherwise it
  // gives only S and A.
  if (other != 0 && other != address) {
    const std::string there = FormatIpAddress(other);
    if (CZephDevice::FindByAddress(other)) {
      id = IDS_SERIAL_REGISTERED_IN_CONFIGURATION;
      args = {serial, there, here};
    } else {
      id = IDS_SERIAL_REGISTERED_OUTSIDE;
      args = {serial, there};
    }
  } else if (!registered.empty()) {
    id = IDS_DEVICE_REGISTERED_OTHER_SERIAL;
    args = {here, registered, serial};
  } else {
    return 1;
  }
  // Nobody is asked in automatic mode: the conflict goes to the anomalies log and the exchange is
  // admitted. The inserts are escaped one by one before they enter the text, so the escaping does
  // not touch the text itself.
  if (automatic) {
    std::vector<std::string> escaped;
    for (const auto& a : args) escaped.push_back(EscapeAnomalyInsert(a));
    WriteAnomalyLog(nbx::insertArgs(ExchangeText(id), escaped), 0);
    return 1;
  }
  return ExchangeMessageBox(id, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, args) == nbx::ui::kIdYes ? 1 : 0;
}

void RecordRegistration(const std::string& serial, std::uint32_t address) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return;
  app->WaitOnRegisterDatabaseMutex();
  const auto it = app->m_RegisterDatabase.find(address);
  if (it != app->m_RegisterDatabase.end() && it->second == serial) {
    app->ReleaseRegisterDatabaseMutex();
    return;
  }
  // Looked up before the assignment below; afterwards the serial would lead to the new address and
  // its former holder could no longer be found.
  const std::uint32_t other = FindAddressBySerial(serial);
  AssignRegisteredSerial(address, serial);
  app->ReleaseRegisterDatabaseMutex();
  if (other != 0 && other != address)
    if (CZephDevice* d = CZephDevice::FindByAddress(other); d && d->GetAdminAddress() != address) {
      // A serial belongs to one device: the former holder loses it and joins the list of devices
      // without base key.
      d->SetSerialNumber(std::string());
      AddDeviceWithoutBaseKey(d);
      RefreshDevicesWithoutBaseKeyWindow();
    }
}

// ---- the Register exchange and its base keys -----------------------------------------------------

int HasPendingRegisterBaseKeys(const CZephDevice* device) {
  // The answer holds only for this moment; it is used to refuse a second Register and does not
  // reserve anything.
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  return Pending().count(device) ? 1 : 0;
}

int SendRegisterRequest(CZephDevice* device, int timeout, int retries, win::HWND window, unsigned message,
                        win::LPARAM cookie, RegisterCompletion callback) {
  if (!device || !AssignDeviceCardSlot(device) || !CheckExchangePersoKeys()) return 0;
  // One Register at a time per device: the keys of the one in flight wait for its answer.
  if (HasPendingRegisterBaseKeys(device)) return 0;
  const int slot = device->GetSlotNumber();
  CCryptoSession* s = SessionOf(slot);
  if (!s) {
    ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  const CCryptoKey kmastca = GetKmastcaKey(slot), kmastcc = GetKmastccKey(slot);
  if (device->GetPrimaryBaseKey() == 0 || device->GetSecondBaseKey() == 0) device->LookUpBaseKeys(slot);
  // A number waiting here becomes both the base-key identifier and the administration address. It
  // is applied before the temporary identifier and the target address are built, as both derive
  // from it. If the identifier cannot be set, the number stays pending and the next start tries
  // again.
  if (const int pending = device->GetPendingKeyNumber()) {
    if (!device->SetBaseKeyIdentifier(slot, static_cast<std::uint32_t>(pending))) return 0;
    device->SetAdminAddress(static_cast<std::uint32_t>(pending));
    device->SetPendingKeyNumber(0);
  }
  const CBuffer id = TemporaryId(device);
  PendingKeys keys;
  keys.slot = slot;
  keys.message = message;
  keys.cookie = cookie;
  // Follows the step in progress, so the single catch below can show the right text. Trouble while
  // removing leftovers is reported as a failure of the first key.
  unsigned failing = IDS_CREATE_KBC_FAILED;
  try {
    DestroyLeftovers(*s, id);
    keys.kbc = s->Key(CKeyProfile(KeyBase_Kbc, DevZeph, id).Generate());
    if (keys.kbc == 0) throw CDravitException("no key");
    failing = IDS_CREATE_KBI_FAILED;
    keys.kbi = s->Key(CKeyProfile(device->IsHalvex() ? KeyBase_KbiSHA256 : KeyBase_Kbi, DevZeph, id).Generate());
    if (keys.kbi == 0) throw CDravitException("no key");
  } catch (const CDravitException&) {
    // When the second key fails the first one is already on the card and has to go. Destroying may
    // throw in turn, which must not hide the message of the first failure.
    try {
      if (keys.kbc != 0) s->Destroy(keys.kbc);
    } catch (const CDravitException&) {
    }
    ExchangeMessageBox(failing, nbx::ui::kMbIconError);
    return 0;
  }
  {
    // Recorded before the request leaves, because committing, discarding and finding the device by
    // its answer all start from this record.
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    Pending()[device] = keys;
  }
  const std::string target = AdminText(device);
  try {
    CComRequestRegister request(slot, SNMP_PDU_SET, target.c_str(), DevZeph, timeout, retries, keys.kbc, keys.kbi,
                                kmastca, kmastcc, window, message, cookie, callback, GetCardSecretBlob(),
                                GetExchangeOptions(device));
    g_host->SetCursor(1);
    request.Flush();
  } catch (const CDravitException& x) {
    Error(std::string("Register request not sent: ") + x.what());
    // Destroys both keys and drops the record; otherwise HasPendingRegisterBaseKeys would refuse
    // every later Register of this device. The cursor is left to the caller, as
    // SendRegisterForTrapEntry does.
    DiscardRegisterBaseKeys(device);
    return 0;
  }
  return 1;
}

namespace {
// Takes the device's pending Register keys out of the table; false when it has none.
bool TakePendingKeys(CZephDevice* device, PendingKeys& keys) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  auto it = Pending().find(device);
  if (it == Pending().end()) return false;
  // Copied and erased under one lock, so only one commit or discard gets the keys. A second call
  // finds nothing and answers 1 without touching the card.
  keys = it->second;
  Pending().erase(it);
  return true;
}
}  // namespace

int CommitRegisterBaseKeys(CZephDevice* device) {
  PendingKeys keys;
  if (!TakePendingKeys(device, keys)) return 1;
  CCryptoSession* s = SessionOf(keys.slot);
  if (!s) return 0;
  // The device uses the new keys now: they become its base keys whatever the card says next.
  CCryptoKey oldKbc = device->GetPrimaryBaseKey(), oldKbi = device->GetSecondBaseKey();
  // The former keys go first, while the new ones still carry the temporary identifier; two sets
  // under the same base-key identifier could not be told apart by a lookup. A key that cannot be
  // destroyed is logged and does not stop the change.
  for (CCryptoKey* k : {&oldKbc, &oldKbi}) {
    if (*k == 0 || *k == keys.kbc || *k == keys.kbi) continue;
    try {
      s->Destroy(*k);
    } catch (const CDravitException& x) {
      Error(std::string("former base key not destroyed: ") + x.what());
    }
  }
  const CBuffer id = device->GetBaseKeyId();
  device->SetBaseKeys(keys.kbc, keys.kbi);
  device->SetAesMode(1);
  int ok = 1;
  CK_BBOOL no = CK_FALSE;
  // Each attribute has its own try, so a failure with one neither skips the other nor the second
  // key. Only a failure to make a key non-extractable turns the result to 0. PKCS#11 does not let
  // that attribute go back to true, so it is set only once the keys are committed.
  for (const CCryptoKey& k : {keys.kbc, keys.kbi}) {
    try {
      CK_ATTRIBUTE t{CKA_ID, const_cast<unsigned char*>(id.Data()), id.Size()};
      s->SetAttributeValue(k, &t, 1);
    } catch (const CDravitException& x) {
      Error(std::string("new base key keeps its temporary identifier: ") + x.what());
    }
    try {
      CK_ATTRIBUTE t{CKA_EXTRACTABLE, &no, 1};
      s->SetAttributeValue(k, &t, 1);
    } catch (const CDravitException&) {
      ok = 0;
    }
  }
  // Handles, key types and the list of devices without base key from the card again.
  device->LookUpBaseKeys(keys.slot);
  // A key whose identifier could not be changed is not found under the base-key identifier. The
  // handles already known are then put back, and the device leaves the list the lookup may have
  // put it on.
  if (device->GetPrimaryBaseKey() == 0 || device->GetSecondBaseKey() == 0) {
    device->SetBaseKeys(keys.kbc, keys.kbi);
    RemoveDeviceWithoutBaseKey(device);
  }
  return ok;
}

int DiscardRegisterBaseKeys(CZephDevice* device) {
  PendingKeys keys;
  if (!TakePendingKeys(device, keys)) return 1;
  CCryptoSession* s = SessionOf(keys.slot);
  if (!s) return 0;
  int ok = 1;
  // Both keys are tried even if the first cannot be destroyed. What remains keeps the temporary
  // identifier and is removed by DestroyLeftovers at the device's next Register.
  for (CCryptoKey* k : {&keys.kbc, &keys.kbi}) {
    try {
      if (*k != 0) s->Destroy(*k);
    } catch (const CDravitException&) {
      ok = 0;
    }
  }
  return ok;
}

CZephDevice* FindPendingRegisterDevice(unsigned message, win::LPARAM cookie) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  for (const auto& [device, keys] : Pending())
    if (keys.message == message && keys.cookie == cookie) return const_cast<CZephDevice*>(device);
  return nullptr;
}

void ForgetRegisterBaseKeys(const CZephDevice* device) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  // Only the record goes; the key objects stay on the card, since neither the device nor the
  // session is used here.
  Pending().erase(device);
}

// ---- callbacks -------------------------------------------------------------------------------

namespace {

// The lists' refusals of a command callback as its boxes; 0 when refused.
int ListsAdmitForCommand(const std::string& address, const std::string& serial, bool toRegister) {
  if (IsSerialBlackListed(serial)) {
    ExchangeMessageBox(IDS_BOX_BLACK_LISTED, nbx::ui::kMbIconError, {address, serial});
    return 0;
  }
  if (!IsSerialWhiteListed(serial, GetWhiteListControlMode()) ||
      (serial.empty() && GetWhiteListControlMode() != 0)) {
    ExchangeMessageBox(IDS_BOX_NOT_WHITE_LISTED, nbx::ui::kMbIconError, {address, serial});
    return 0;
  }
  if (toRegister && (!IsSerialToRegister(serial) || EmptySerialRefused(serial))) {
    ExchangeMessageBox(IDS_BOX_NOT_TO_REGISTER, nbx::ui::kMbIconError, {address, serial});
    return 0;
  }
  if (toRegister && !IsRecordableSerial(serial)) {
    ExchangeMessageBox(IDS_BOX_SERIAL_NOT_RECORDABLE, nbx::ui::kMbIconError, {address, serial});
    return 0;
  }
  return 1;
}

// The administration-flow keys of a Register in securized administration, into the context and the
// device; 0 when they could not be made.
int MakeAdminFlowKeys(CZephDevice* device, CComContextRegister* context) {
  return g_host->MakeAdminFlowKeys(device, context->m_kipsc, context->m_kipsi);
}

// Whether the lists admit the exchange's serial for its command and, before a Register, the register
// database takes it; `device` gets the exchange's device.
template <class Context>
bool AdmitsExchange(Context* context, bool registering, CZephDevice*& device) {
  // Valid for the command exchanges only, whose cookie is the device itself. The context type may
  // be either exchange's, as both have m_cookie and m_serial.
  device = reinterpret_cast<CZephDevice*>(context->m_cookie);
  const std::string serial = Bytes(context->m_serial);
  if (!ListsAdmitForCommand(AdminText(device), serial, registering)) return false;
  // The lists come first, so the operator is not asked about a conflict for a serial that is
  // refused anyway. The last 0 selects the question box; a No ends the exchange.
  return !registering || CheckRegisterDatabase(serial, device ? device->GetAdminAddress() : 0, 0);
}
}  // namespace

int CikCallback(CComContextCIK* context) {
  return OnUiThread([context] {
    CZephDevice* device = nullptr;
    if (!AdmitsExchange(context, false, device)) return 0;
    PutExchangeDateAndHour(context);
    return 1;
  });
}

int CikBeforeRegisterCallback(CComContextCIK* context) {
  return OnUiThread([context] {
    CZephDevice* device = nullptr;
    // Checked with the Register's rules already at the CIK, so a serial that cannot be registered
    // is refused before the device gets its CIK.
    if (!AdmitsExchange(context, true, device)) return 0;
    PutExchangeDateAndHour(context);
    return 1;
  });
}

int RegisterCallback(CComContextRegister* context) {
  return OnUiThread([context] {
    CZephDevice* device = nullptr;
    if (!AdmitsExchange(context, true, device)) return 0;
    // Made only after the serial is admitted, so a refused exchange leaves no new
    // administration-flow keys in the device.
    if (IsSecurizedAdministrationFor(device) && !MakeAdminFlowKeys(device, context)) return 0;
    PutExchangeDateAndHour(context);
    return 1;
  });
}

namespace {

// The trap callbacks' common checks under the trap-table mutex; 0 (entry in anomaly, mutex given
// back, line written) when refused, 1 with the mutex still held.
int TrapSerialsAdmit(unsigned index, const std::string& serial, unsigned title, CZephDevice** deviceOut,
                     bool toRegister) {
  LockTable();
  const TrapTableEntry* e = Entry(index);
  // The entry may have been freed while the request was on its way. There is then nothing to mark
  // or describe, so this is the one refusal that writes no line.
  if (!e || e->status == kTrapStatusFree) {
    UnlockTable();
    return 0;
  }
  const std::string data = TrapEntryDataText(*e);
  const std::string trapSerial = Trim(data);
  const std::string label = Label(title);
  // Marks the entry while the mutex is held, gives it back, then logs. Returning its 0 directly
  // keeps a refusal from leaving with the mutex held.
  auto refuse = [&](unsigned id, std::initializer_list<std::string> args) {
    SetSharedMemEntryAnomaly(index);
    UnlockTable();
    AnomalyLine(index, id, args);
    return 0;
  };
  CZephDevice* device = CZephDevice::FindByAddress(TrapEntryAddress(*e));
  // Without this pointer the device need not exist for the serial to be admitted; with it, a 1
  // guarantees a device that is not null, on which TrapRegisterCallback relies.
  if (deviceOut) {
    *deviceOut = device;
    if (!device) return refuse(IDS_ANOMALY_DEVICE_NOT_FOUND, {label, TrapEntryAddressText(*e)});
  }
  // The serial just read from the device must be the one the trap announced. Both are trimmed, so
  // "AB12" matches an entry holding "AB12  ", while "AB13" is refused: another device may now
  // answer at that address.
  if (serial != trapSerial) return refuse(IDS_ANOMALY_INCOHERENT_SERIALS, {label, serial, trapSerial});
  if (IsSerialBlackListed(data)) return refuse(IDS_ANOMALY_BLACK_LISTED, {label, data});
  if (!IsSerialWhiteListed(data, GetWhiteListControlMode()))
    return refuse(IDS_ANOMALY_NOT_WHITE_LISTED, {label, data});
  if (toRegister && (!IsSerialToRegister(data) || EmptySerialRefused(trapSerial)))
    return refuse(IDS_ANOMALY_NOT_TO_REGISTER, {label, data});
  if (toRegister && !IsRecordableSerial(trapSerial)) return refuse(IDS_ANOMALY_SERIAL_NOT_RECORDABLE, {label, trapSerial});
  return 1;
}

}  // namespace

int TrapCikCallback(CComContextCIK* context) {
  return OnUiThread([context] {
    const auto index = static_cast<unsigned>(context->m_cookie);
    // After a 1 the mutex is still held, so the entry cannot change until the date is written, and
    // each way out from here has to unlock.
    if (!TrapSerialsAdmit(index, Trim(Bytes(context->m_serial)), IDS_TITLE_REQUEST_CIK, nullptr, false)) return 0;
    PutExchangeDateAndHour(context);
    UnlockTable();
    return 1;
  });
}

int TrapCikBeforeRegisterCallback(CComContextCIK* context) {
  return OnUiThread([context] {
    const auto index = static_cast<unsigned>(context->m_cookie);
    if (!TrapSerialsAdmit(index, Trim(Bytes(context->m_serial)), IDS_TITLE_CIK_BEFORE_REGISTER, nullptr, true))
      return 0;
    const TrapTableEntry* e = Entry(index);
    // The entry can be read without a test, as TrapSerialsAdmit has just found it in use under the
    // same hold. The 1 selects the automatic mode, so no question box opens while the table is
    // locked.
    if (!CheckRegisterDatabase(Trim(TrapEntryDataText(*e)), TrapEntryAddress(*e), 1)) {
      SetSharedMemEntryAnomaly(index);
      UnlockTable();
      return 0;
    }
    PutExchangeDateAndHour(context);
    UnlockTable();
    return 1;
  });
}

int TrapRegisterCallback(CComContextRegister* context) {
  return OnUiThread([context] {
    const auto index = static_cast<unsigned>(context->m_cookie);
    CZephDevice* device = nullptr;
    if (!TrapSerialsAdmit(index, Trim(Bytes(context->m_serial)), IDS_TITLE_REGISTER_PARAM_SENDING, &device, true))
      return 0;
    const TrapTableEntry* e = Entry(index);
    const std::string trapSerial = Trim(TrapEntryDataText(*e));
    // Uses the address of the device found by TrapSerialsAdmit, the one under which the base keys
    // in flight are recorded.
    if (!CheckRegisterDatabase(trapSerial, device->GetAdminAddress(), 1)) {
      SetSharedMemEntryAnomaly(index);
      UnlockTable();
      return 0;
    }
    if (IsSecurizedAdministrationFor(device) && !MakeAdminFlowKeys(device, context)) {
      UnlockTable();
      AnomalyLine(index, IDS_ANOMALY_ABORTED,
                  {Label(IDS_TITLE_REGISTER_PARAM_SENDING), DeviceName(device), TrapEntryAddressText(*e)});
      return 0;
    }
    PutExchangeDateAndHour(context);
    UnlockTable();
    return 1;
  });
}
