// The console's side of the trap table.
#include "registration/traps.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "dravit/dravit.h"
#include "model/vpndevice.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "report.h"
#include "registration/resource.h"

namespace win = nbx::win;
using namespace nbx::registration;

namespace {

// Length of one wait, not a limit: each time it runs out an error record is written and the wait
// starts again.
constexpr DWORD kTrapWaitStepMs = 6000;
// Bounds how long a status changed without any message to this thread can go unnoticed.
constexpr DWORD kOwnRequestStepMs = 100;
// AllocateSharedMemEntry copies the serial into the entry with no other bound, so this must not
// exceed the size of the data field.
constexpr std::size_t kMaxSerialLength = 16;

// How deep the calling thread holds the table's mutex.
thread_local int t_trapMutexDepth = 0;

CTrapHost g_defaultTrapHost;
std::atomic<CTrapHost*> g_trapHost{nullptr};

bool isUsed(const TrapTableEntry& e) { return e.status != kTrapStatusFree; }
// The frozen bit is masked out, so a frozen anomaly is still an anomaly. Tests for pending and
// processing compare the whole status instead, and a frozen entry does not pass them.
bool isAnomaly(std::uint32_t status) { return (status & ~kTrapStatusFrozen) == kTrapStatusAnomaly; }

// Index at most 4999; otherwise the WARNING record, the message and FALSE.
bool checkIndex(unsigned index, const char* operation) {
  if (index < static_cast<unsigned>(kTrapTableEntries)) return true;
  Report(DRAVIT_WARNING, std::string("Out of range table index ") + operation + " : " + std::to_string(index));
  RegistrationText::message(IDS_INVALID_TRAP_ENTRY, nbx::ui::kMbIconError);
  return false;
}

// What this process left at its last first-level release of the table: the link (its mapping's
// handle, never given twice) and the counter. A counter that moved since was changed by another
// holder and is recounted at the next first-level lock; so is one after a step here that made an
// entry used without counting it (`g_recountDue`), and the first one of a link.
std::atomic<win::HANDLE> g_leftLink{nullptr};
std::atomic<std::uint32_t> g_leftCount{0};
// Starts true so that the first lock recounts whatever another process left in the table.
std::atomic<bool> g_recountDue{true};

bool countMoved(const CQuendalApp& app, const TrapTable& t) {
  return g_leftLink.load(std::memory_order_relaxed) != app.m_hTrapMapping ||
         g_leftCount.load(std::memory_order_relaxed) != t.header.usedCount;
}

// A status written over a free entry makes it used without counting it.
void setStatus(TrapTableEntry& e, std::uint32_t status) {
  // The counter is not raised here; the flag makes the next first-level lock recount the entries
  // instead.
  if (!isUsed(e) && status != kTrapStatusFree) g_recountDue.store(true, std::memory_order_relaxed);
  e.status = status;
}

// Recounts the used entries; a header that disagrees is corrected and logged.
void checkUsedCount(TrapTable& t, const char* why) {
  std::uint32_t used = 0;
  for (const TrapTableEntry& e : t.entries) used += isUsed(e) ? 1 : 0;
  if (used == t.header.usedCount) return;
  Report(DRAVIT_WARNING, std::string("Trap table ") + why + ": used entries counter " +
                             std::to_string(t.header.usedCount) + " corrected to " + std::to_string(used));
  t.header.usedCount = used;
}

// Calls `f` (index, entry) for the used entries, stopping once usedCount of them were seen or when
// `f` answers false.
template <class F>
void forEachUsed(TrapTable& t, F f) {
  // The callback must not free entries, because that lowers usedCount during the walk. With 3 used
  // entries, freeing the first makes the limit 2, and the walk ends after the second without
  // reaching the third.
  std::uint32_t seen = 0;
  for (unsigned i = 0; i < static_cast<unsigned>(kTrapTableEntries) && seen < t.header.usedCount; ++i) {
    TrapTableEntry& e = t.entries[i];
    if (!isUsed(e)) continue;
    ++seen;
    if (!f(i, e)) return;
  }
}

void zeroEntry(TrapTable& t, unsigned index) {
  std::memset(static_cast<void*>(&t.entries[index]), 0, sizeof(TrapTableEntry));
  if (t.header.usedCount > 0) --t.header.usedCount;
}

CQuendalApp& trapApp() { return *GetQuendalApp(); }

// The entry's fields as views, without copies.
std::string_view addressView(const TrapTableEntry& e) { return {e.ipAddress, strnlen(e.ipAddress, sizeof e.ipAddress)}; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trimmedData(const TrapTableEntry& e) { return trimmed({e.data, strnlen(e.data, sizeof e.data)}); }
// Whether the entry's trimmed text is `wanted` (trimmed, not empty); the first byte is compared
// before the text's end is looked for.
bool dataIs(const TrapTableEntry& e, std::string_view wanted) {
  // For a stored text with one leading blank and the wanted A12, the index stops at 1 and finds A,
  // and only then is the full text trimmed and compared. An empty wanted text must not come here,
  // since front() needs a character.
  std::size_t at = 0;
  while (at < sizeof e.data && isSpace(e.data[at])) ++at;
  return at < sizeof e.data && e.data[at] == wanted.front() && trimmedData(e) == wanted;
}

// Takes out of the thread's queue the messages 1024 to 2024, drops the notifications (`first` or
// `second`) of the freed entries, releases the mutex and posts the others again in their order.
void purgeNotifications(const std::vector<unsigned>& freed, win::UINT first, win::UINT second,
                        const char* failure) {
  // The messages are held back until the queue range is empty: posting one inside the loop would
  // bring it round again without end.
  std::vector<win::MSG> kept;
  win::MSG m;
  while (win::PeekMessage(&m, nullptr, win::WM_USER, win::WM_USER + 1000, win::PM_REMOVE)) {
    bool notification = m.message == first || m.message == second;
    // A notification carries its entry's index in wParam. One left in the queue would point at an
    // entry that is now free or reused.
    if (notification && std::find(freed.begin(), freed.end(), static_cast<unsigned>(m.wParam)) != freed.end())
      continue;
    kept.push_back(m);
  }
  // This gives back the lock that the caller took, so callers must not release it again.
  trapApp().ReleaseSharedMemoryMutex();
  for (const win::MSG& k : kept)
    if (!win::PostMessage(k.hwnd, k.message, k.wParam, k.lParam))
      Report(DRAVIT_ERROR, std::string(failure) + std::to_string(win::GetLastError()));
}

}  // namespace

TrapTable* GetTrapTable() {
  CQuendalApp* a = GetQuendalApp();
  return a ? static_cast<TrapTable*>(a->m_pTrapTable) : nullptr;
}

std::string TrapEntryAddressText(const TrapTableEntry& e) { return std::string(addressView(e)); }
std::string TrapEntryDataText(const TrapTableEntry& e) { return std::string(e.data, strnlen(e.data, sizeof e.data)); }
std::uint32_t TrapEntryAddress(const TrapTableEntry& e) {
  return ParseIpAddress(std::string(trimmed(addressView(e))));
}

// ---- the mutex --------------------------------------------------------------------------------

void CQuendalApp::WaitForSharedMemoryMutex() {
  // Waits for the mutex while still dispatching this thread's messages, so handlers can run during
  // the call. A thread may take the mutex again while it holds it; t_trapMutexDepth counts these
  // levels and each needs its own release.
  static const char* kWhere = "CQuendalApp::WaitForSharedMemoryMutex() : ";
  for (;;) {
    DWORD r = win::MsgWaitForMultipleObjects(1, &m_hTrapMutex, 0, kTrapWaitStepMs, win::QS_ALLINPUT);
    if (r == win::WAIT_OBJECT_0 || r == win::WAIT_ABANDONED_0) {
      TrapTable* t = GetTrapTable();
      // Taken before the check: a status set over a free entry from here on is seen at the next lock.
      const bool due = t_trapMutexDepth == 0 && g_recountDue.exchange(false, std::memory_order_relaxed);
      if (r == win::WAIT_ABANDONED_0) {
        // The relay ended while it held the table: what it wrote is complete or not at all
        // counted, so the entries are recounted and the console goes on.
        Report(DRAVIT_ERROR, std::string(kWhere) + "trap table mutex abandoned by its holder; taken over");
        if (t) checkUsedCount(*t, "taken over");
      } else if (t_trapMutexDepth == 0 && t && (due || countMoved(*this, *t))) {
        // Nested locks skip this, because the holder may have changed the counter itself since its
        // first-level lock. After an allocation from 3 to 4, for instance, g_leftCount is still 3
        // and the counter would look moved.
        checkUsedCount(*t, "checked");
      }
      ++t_trapMutexDepth;
      return;
    }
    if (r == win::WAIT_OBJECT_0 + 1) {
      PumpWaitingMessages();
    } else if (r == win::WAIT_TIMEOUT) {
      Report(DRAVIT_ERROR, std::string(kWhere) + ConsoleText::text(IDS_WAIT_TIMEOUT));
    } else {
      Fatal(kWhere, nbx::insertArgs(ConsoleText::text(IDS_WAIT_FAILED), {std::to_string(static_cast<int>(r))}));
    }
  }
}

void CQuendalApp::ReleaseSharedMemoryMutex() {
  // Saved before the release, while no other holder can change the counter, and only when this
  // release ends the outermost level.
  if (const TrapTable* t = GetTrapTable(); t && t_trapMutexDepth == 1) {
    g_leftLink.store(m_hTrapMapping, std::memory_order_relaxed);
    g_leftCount.store(t->header.usedCount, std::memory_order_relaxed);
  }
  if (win::ReleaseMutex(m_hTrapMutex)) {
    if (t_trapMutexDepth > 0) --t_trapMutexDepth;
    return;
  }
  Fatal("CQuendalApp::ReleaseSharedMemoryMutex() : ",
        nbx::insertArgs(ConsoleText::text(IDS_RELEASE_MUTEX_FAILED), {std::to_string(win::GetLastError())}));
}

namespace {
// The mutex for one operation that locks.
struct TrapLock {
  TrapLock() { trapApp().WaitForSharedMemoryMutex(); }
  ~TrapLock() { trapApp().ReleaseSharedMemoryMutex(); }
  TrapLock(const TrapLock&) = delete;
  TrapLock& operator=(const TrapLock&) = delete;
};
}  // namespace

// ---- entries ----------------------------------------------------------------------------------

int FreeSharedMemEntry(unsigned index, int all) {
  TrapTable* t = GetTrapTable();
  if (!t) return 1;
  if (all) {
    std::memset(static_cast<void*>(t->entries), 0, sizeof t->entries);
    t->header.usedCount = 0;
    return 1;
  }
  if (!checkIndex(index, "FreeSharedMemEntry")) return 0;
  if (isUsed(t->entries[index])) {
    zeroEntry(*t, index);
  } else {
    std::memset(static_cast<void*>(&t->entries[index]), 0, sizeof(TrapTableEntry));
  }
  return 1;
}

int SetSharedMemEntryProcessing(unsigned index) {
  // The index is checked before the lock so that the message box for a bad one does not open while
  // this call holds the mutex.
  if (!checkIndex(index, "SetSharedMemEntryProcessing")) return 0;
  TrapLock lock;
  setStatus(GetTrapTable()->entries[index], kTrapStatusProcessing);
  return 1;
}

int SetSharedMemEntryPending(unsigned index) {
  if (!checkIndex(index, "SetSharedMemEntryPending")) return 0;
  TrapLock lock;
  setStatus(GetTrapTable()->entries[index], kTrapStatusPending);
  return 1;
}

// Unlike the two setters above, this one takes no lock, so the caller must hold the mutex. Only
// the frozen bit of the old status is kept: a frozen entry becomes a frozen anomaly.
int SetSharedMemEntryAnomaly(unsigned index) {
  if (!checkIndex(index, "SetSharedMemEntryAnomaly")) return 0;
  TrapTableEntry& e = GetTrapTable()->entries[index];
  setStatus(e, (e.status & kTrapStatusFrozen) | kTrapStatusAnomaly);
  return 1;
}

int FreezeSharedMemEntry(unsigned index) {
  if (!checkIndex(index, "FreezeSharedMemEntry")) return 0;
  TrapTableEntry& e = GetTrapTable()->entries[index];
  // Adds the bit and keeps the state under it. On a free entry this makes the status non-free,
  // which setStatus notes for the recount.
  setStatus(e, e.status | kTrapStatusFrozen);
  return 1;
}

int IsSharedMemEntryFree(unsigned index) {
  if (!checkIndex(index, "IsSharedMemEntryFree")) return 0;
  TrapLock lock;
  return GetTrapTable()->entries[index].status == kTrapStatusFree;
}

int IsSharedMemEntryProcessing(unsigned index) {
  if (!checkIndex(index, "IsSharedMemEntryProcessing")) return 0;
  TrapLock lock;
  return GetTrapTable()->entries[index].status == kTrapStatusProcessing;
}

int IsSharedMemEntryAnomaly(unsigned index) {
  if (!checkIndex(index, "IsSharedMemEntryAnomaly")) return 0;
  return isAnomaly(GetTrapTable()->entries[index].status);
}

int IsConsoleRegisterEntry(unsigned index) {
  if (index >= static_cast<unsigned>(kTrapTableEntries)) return 0;
  const TrapTableEntry& e = GetTrapTable()->entries[index];
  return e.trap == kTrapRegisterRequest && (e.rfu & 1) != 0;
}

// Adds to out without clearing it. A kind or address of 0 and a blank serial each match every
// entry. The caller must hold the mutex, as the walk does not lock.
void FindSharedMemEntries(std::vector<unsigned>& out, std::uint32_t kind, std::uint32_t address,
                          const std::string& serial) {
  std::string wanted = nbx::text::trim(serial);
  // The cheap tests first: the address is parsed only for an entry of that kind and serial.
  forEachUsed(*GetTrapTable(), [&](unsigned i, const TrapTableEntry& e) {
    if ((kind == 0 || kind == e.trap) && (wanted.empty() || dataIs(e, wanted)) &&
        (address == 0 || TrapEntryAddress(e) == address))
      out.push_back(i);
    return true;
  });
}

int CountProcessingSharedMemEntries(std::uint32_t kind) {
  TrapLock lock;
  int n = 0;
  forEachUsed(*GetTrapTable(), [&](unsigned, const TrapTableEntry& e) {
    if (e.status == kTrapStatusProcessing && (kind == 0 || e.trap == kind)) ++n;
    return true;
  });
  return n;
}

int HasPendingSharedMemEntry(std::uint32_t kind) {
  bool found = false;
  forEachUsed(*GetTrapTable(), [&](unsigned, const TrapTableEntry& e) {
    found = e.trap == kind && e.status == kTrapStatusPending;
    return !found;
  });
  return found;
}

void FreePendingSharedMemEntries(std::uint32_t kind) {
  TrapTable& t = *GetTrapTable();
  // Collected first and cleared after the walk, because zeroEntry lowers the counter that ends the
  // walk.
  std::vector<unsigned> freed;
  forEachUsed(t, [&](unsigned i, const TrapTableEntry& e) {
    if (e.trap == kind && e.status == kTrapStatusPending) freed.push_back(i);
    return true;
  });
  for (unsigned i : freed) zeroEntry(t, i);
}

// Frees the entry whatever its status, and with it the pending and anomaly entries of the same
// kind and address, with any serial. Notifications for the freed entries leave the thread's queue
// too.
void FreeSharedMemEntryAndAnomalies(unsigned index) {
  if (index >= static_cast<unsigned>(kTrapTableEntries)) return;
  trapApp().WaitForSharedMemoryMutex();
  TrapTable& t = *GetTrapTable();
  const TrapTableEntry& e = t.entries[index];
  if (!isUsed(e)) {
    trapApp().ReleaseSharedMemoryMutex();
    return;
  }
  std::uint32_t kind = e.trap;
  win::UINT message = kind == kTrapCikRequest ? WM_USER_CIK_REQUEST : WM_USER_REGISTER_REQUEST;
  std::vector<unsigned> found;
  FindSharedMemEntries(found, kind, TrapEntryAddress(e), std::string());
  std::vector<unsigned> freed{index};
  for (unsigned i : found) {
    std::uint32_t s = t.entries[i].status;
    if (i != index && (s == kTrapStatusPending || isAnomaly(s))) freed.push_back(i);
  }
  for (unsigned i : freed) FreeSharedMemEntry(i, 0);
  purgeNotifications(freed, message, message, "FreeSharedMemEntryAndAnomalies PostMessage() failed ");
}

void FreeSharedMemEntryAndAnomalies(std::uint32_t kind, std::uint32_t address, const std::string& serial,
                                    const std::vector<unsigned>* indexes) {
  win::UINT first = kind == kTrapCikRequest ? WM_USER_CIK_REQUEST : WM_USER_REGISTER_REQUEST;
  // Kind 0 covers both request types, so both notification messages have to be looked for.
  win::UINT second = kind == 0 ? WM_USER_CIK_REQUEST : first;
  trapApp().WaitForSharedMemoryMutex();
  TrapTable& t = *GetTrapTable();
  std::vector<unsigned> candidates;
  if (indexes)
    candidates = *indexes;
  else
    FindSharedMemEntries(candidates, kind, address, serial);
  std::vector<unsigned> freed;
  for (unsigned i : candidates) {
    if (i >= static_cast<unsigned>(kTrapTableEntries)) continue;
    std::uint32_t s = t.entries[i].status;
    // A repeated index is freed once: the first pass leaves the entry free, and the second fails
    // this test.
    if (s == kTrapStatusPending || isAnomaly(s)) {
      FreeSharedMemEntry(i, 0);
      freed.push_back(i);
    }
  }
  purgeNotifications(freed, first, second, "FreeSharedMemEntryAndAnomalies PostMessage() failed : erc :");
}

// ---- the console's own requests -----------------------------------------------------------------

int AllocateSharedMemEntry(std::uint32_t kind, std::uint32_t address, const std::string& serialText,
                           std::uint32_t rfu, unsigned& index) {
  // Gives 0 with index set for a new or renewed entry, 1 when the same request is already pending
  // or being processed, 2 when the table is full and -1 for an unusable address or serial. The
  // caller must hold the mutex.
  std::string serial = nbx::text::trim(serialText);
  if (address == 0 || serial.empty() || serial.size() > kMaxSerialLength) return -1;
  TrapTable& t = *GetTrapTable();
  int firstFree = -1;
  int match = -1;
  std::uint32_t seen = 0;
  for (int i = 0; i < kTrapTableEntries; ++i) {
    TrapTableEntry& e = t.entries[i];
    if (!isUsed(e)) {
      if (firstFree < 0) firstFree = i;
      // Stopping needs both facts: all used entries have been compared and a free one is known.
      // With 2 used entries at 0 and 1, the walk passes them, notes 2 as free and ends there.
      if (seen >= t.header.usedCount) break;
      continue;
    }
    ++seen;
    if (e.trap == kind && trimmedData(e) == serial && TrapEntryAddress(e) == address) {
      match = i;
      break;
    }
    if (seen >= t.header.usedCount && firstFree >= 0) break;
  }
  if (match >= 0) {
    TrapTableEntry& e = t.entries[match];
    if (e.status == kTrapStatusPending || e.status == kTrapStatusProcessing) return 1;
    // Left here are the other states, such as an anomaly: the same entry becomes pending again
    // with a new time, keeps its rfu and is not counted twice.
    e.time = nbx::time::now();
    e.status = kTrapStatusPending;
    index = static_cast<unsigned>(match);
    return 0;
  }
  if (firstFree < 0) return 2;
  TrapTableEntry& e = t.entries[firstFree];
  std::memset(static_cast<void*>(&e), 0, sizeof e);
  e.time = nbx::time::now();
  e.trap = kind;
  e.status = kTrapStatusPending;
  std::string text = FormatIpAddress(address, true);
  // The last byte stays 0 from the memset, so the address is terminated even when it is cut.
  std::memcpy(e.ipAddress, text.data(), std::min(text.size(), sizeof e.ipAddress - 1));
  std::memcpy(e.data, serial.data(), serial.size());
  e.rfu = rfu;
  // The status was written directly and not through setStatus, so the counter is raised here by
  // hand.
  ++t.header.usedCount;
  index = static_cast<unsigned>(firstFree);
  return 0;
}

int AllocateSharedMemEntry(std::uint32_t kind, const CVpnDevice* device, std::uint32_t rfu, unsigned& index) {
  if (!device) return -1;
  return AllocateSharedMemEntry(kind, device->GetAdminAddress(), device->GetSerialNumber(), rfu, index);
}

int CQuendalApp::AllocateEntryAndPostTrap(std::uint32_t kind, const CVpnDevice* device, std::uint32_t rfu) {
  if (!device) return -1;
  return AllocateEntryAndPostTrap(kind, device->GetAdminAddress(), device->GetSerialNumber(), rfu);
}

// Puts a request in the table, posts it to the window named in the header and then waits until the
// entry is freed (0) or an anomaly (4). It gives 3 when posting fails and passes on the
// allocation's -1, 1 and 2. Messages are dispatched meanwhile, so other handlers of this thread
// can run before it returns.
int CQuendalApp::AllocateEntryAndPostTrap(std::uint32_t kind, std::uint32_t address, const std::string& serial,
                                          std::uint32_t rfu) {
  WaitForSharedMemoryMutex();
  unsigned index = 0;
  int r = AllocateSharedMemEntry(kind, address, serial, rfu, index);
  if (r != 0) {
    ReleaseSharedMemoryMutex();
    return r;
  }
  TrapTable& t = *GetTrapTable();
  if (!win::PostMessage(win::hwndFromValue(t.header.window), WM_USER_REGISTER_REQUEST, index, 0)) {
    ReleaseSharedMemoryMutex();
    return 3;
  }
  auto settled = [&] {
    std::uint32_t s = t.entries[index].status;
    return s == kTrapStatusFree || isAnomaly(s);
  };
  // The condition reads the table, so the mutex is held at each test and given up inside the loop,
  // where the request can make progress.
  while (!settled()) {
    ReleaseSharedMemoryMutex();
    bool early = false;
    win::MSG msg;
    win::WinThread* thread = win::CurrentThread();
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
      if (!thread->PumpMessage()) break;
      WaitForSharedMemoryMutex();
      std::uint32_t s = t.entries[index].status;
      ReleaseSharedMemoryMutex();
      // Pending also ends the dispatching here, unlike in settled(). The outer loop then tests the
      // entry under the mutex and, if it is still pending, goes round again without the wait.
      if (s == kTrapStatusFree || s == kTrapStatusPending || isAnomaly(s)) {
        early = true;
        break;
      }
    }
    if (!early) {
      DWORD count = m_hIdleWaitEvent ? 1 : 0;
      DWORD w = win::MsgWaitForMultipleObjects(count, &m_hIdleWaitEvent, 0, kOwnRequestStepMs, win::QS_ALLINPUT);
      if (w != win::WAIT_OBJECT_0 && w != win::WAIT_OBJECT_0 + count && w != win::WAIT_TIMEOUT)
        Fatal("CQuendalApp::AllocateEntryAndPostTrap() : ",
              nbx::insertArgs(ConsoleText::text(IDS_WAIT_FAILED), {std::to_string(static_cast<int>(w))}));
    }
    WaitForSharedMemoryMutex();
  }
  bool anomaly = isAnomaly(t.entries[index].status);
  ReleaseSharedMemoryMutex();
  return anomaly ? 4 : 0;
}

// ---- indicators ---------------------------------------------------------------------------------

CTrapHost& TrapHost() {
  CTrapHost* host = g_trapHost.load();
  return host ? *host : g_defaultTrapHost;
}
// Gives back the previous host, null for the default, so that a caller can put it back later. The
// host is not owned here.
CTrapHost* SetTrapHost(CTrapHost* host) { return g_trapHost.exchange(host); }

void RefreshTrapIndicators() {
  TrapLock lock;
  std::string previous = nbx::ui::setResourceModule(trapApp().m_hResources);
  // Restores the resource module on every return path. Being destroyed before the lock object, it
  // does so while the mutex is still held.
  struct Restore {
    std::string module;
    ~Restore() { nbx::ui::setResourceModule(module); }
  } restore{previous};
  CTrapIndicatorPanes* panes = TrapHost().TrapIndicatorPanes();
  if (!panes) return;
  int pending = panes->GetStatusPaneIndex(ID_INDICATOR_PENDING);
  if (pending < 0) return;
  panes->SetPaneIcon(pending, nullptr);
  int anomaly = panes->GetStatusPaneIndex(ID_INDICATOR_ANOMALY);
  if (anomaly < 0) return;
  panes->SetPaneIcon(anomaly, nullptr);
  const TrapTable& t = *GetTrapTable();
  for (const TrapTableEntry& e : t.entries) {
    if (e.status != kTrapStatusPending) continue;
    // The first pending entry alone decides: the icon shows when requests of its kind are not
    // handled automatically.
    if ((e.trap == kTrapCikRequest && !IsAutomaticCikMode()) ||
        (e.trap == kTrapRegisterRequest && !IsAutomaticRegisterMode()))
      panes->SetPaneIcon(pending, trapApp().m_hTrapIcon[0]);
    break;
  }
  for (const TrapTableEntry& e : t.entries)
    if (isAnomaly(e.status)) {
      panes->SetPaneIcon(anomaly, trapApp().m_hTrapIcon[1]);
      break;
    }
}

void RefreshTrapDialogs() {
  std::string previous = nbx::ui::setResourceModule(trapApp().m_hResources);
  TrapHost().RefillTrapDialogs();
  nbx::ui::setResourceModule(previous);
}
