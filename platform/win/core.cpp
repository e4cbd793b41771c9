// Thread states, the handle table, events, mutexes, semaphores and the waits.
#include <errno.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "detail.h"

namespace nbx::win {
namespace detail {

// The first call builds the object, and the language guarantees that this happens once even when
// several threads arrive together.
Global& g() {
  static Global* p = new Global;  // outlives every thread, threads of static destructors included
  return *p;
}

namespace {
thread_local DWORD tlsLastError = 0;

// Its destructor runs as the thread ends, which is how threadExit is reached without the thread
// having to call anything.
struct Holder {
  std::shared_ptr<ThreadState> ts;
  bool gone = false;
  ~Holder() {
    if (ts) threadExit(ts);
    gone = true;
  }
};
thread_local Holder tlsHolder;
}  // namespace

// Returns the calling thread's state, creating and registering it on the first call. That path
// locks g().m, which is not recursive, so callers fetch the state before they take the lock.
std::shared_ptr<ThreadState> current() {
  if (tlsHolder.ts) return tlsHolder.ts;
  auto ts = std::make_shared<ThreadState>();
  ts->tid = static_cast<DWORD>(::syscall(SYS_gettid));
  if (!tlsHolder.gone) tlsHolder.ts = ts;
  std::lock_guard lk(g().m);
  g().threads[ts->tid] = ts;
  return ts;
}

// Takes no lock itself; the callers here hold g().m. A thread that has exited is no longer in the
// table and gives null.
std::shared_ptr<ThreadState> findThread(DWORD tid) {
  auto it = g().threads.find(tid);
  return it == g().threads.end() ? nullptr : it->second;
}

// Runs when the last shared reference goes, so the descriptor stays open while another thread
// still holds the state. A negative value means that none was created.
ThreadState::~ThreadState() {
  if (wakeFd >= 0) ::close(wakeFd);
}

// Call with g().m held. A thread may be sleeping on its condition variable, in the input reader or
// inside its loop hook, so all three are told. `newInput` is what a message wait tests afterwards.
void notifyLocked(ThreadState& ts, bool posted) {
  if (posted) ts.newInput = true;
  ts.cv.notify_all();
  if (ts.fdWait) wakeInput(ts);
  if (ts.hook) ts.hook->arrived(posted);
}

// Wakes the thread without marking new input and without its hook, as for a sender whose message
// has been dealt with.
void wakeLocked(ThreadState& ts) {
  ts.cv.notify_all();
  if (ts.fdWait) wakeInput(ts);
}

void wakeInput(ThreadState& ts) {
  // A thread taking its own input needs no wake-up.
  if (tlsHolder.ts.get() == &ts) return;
  std::uint64_t one = 1;
  // Retries only when a signal interrupted the write. If the counter is full the write fails too,
  // but then the descriptor is already readable and the sleeper wakes anyway.
  while (::write(ts.wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Expects the lock held and returns with it held, having released it during the sleep. It may
// return early, so the caller must check its condition again.
void waitForInput(ThreadState& ts, std::unique_lock<std::mutex>& lk, Clock::time_point until) {
  InputReader* tr = g().reader;
  if (tr && tr->readsInput()) {
    if (ts.wakeFd < 0) ts.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ts.wakeFd >= 0) {
      // Set before the lock is released, so anyone who takes the lock next knows to write to the
      // descriptor. The eventfd remembers that write, so a wake-up between the unlock and the
      // sleep is not lost.
      ts.fdWait = true;
      lk.unlock();
      tr->waitInput(ts.wakeFd, until);
      lk.lock();
      ts.fdWait = false;
      return;
    }
  }
  // Reached when no reader takes input or the eventfd could not be created. max() means that there
  // is no deadline.
  if (until == Clock::time_point::max())
    ts.cv.wait(lk);
  else
    ts.cv.wait_until(lk, until);
}

// Objects keep no list of their waiters, so each waiting thread is woken and tries its own objects
// again. Threads not marked as waiting can be skipped, because they test their objects under this
// lock before they sleep.
void signalWaitersLocked() {
  for (auto& [tid, ts] : g().threads) {
    if (!ts->waiting) continue;
    ts->cv.notify_all();
    if (ts->fdWait) wakeInput(*ts);
    if (ts->hook) ts->hook->wake();
  }
}

// Takes the thread out of the shared state. `alive` makes a second call harmless. What needs calls
// to others, releasing remote handles and deleting the thread object, is collected under the lock
// and done after it is dropped.
void threadExit(const std::shared_ptr<ThreadState>& ts) {
  std::vector<std::uint32_t> released;
  WinThread* own = nullptr;
  {
    std::unique_lock lk(g().m);
    if (!ts->alive) return;
    ts->alive = false;
    g().threads.erase(ts->tid);
    // Messages sent to this thread will not be handled any more. They are marked done and their
    // senders woken, since a sender waiting for the reply would otherwise go on waiting.
    for (auto& sm : ts->sent) {
      sm->done = true;
      if (sm->sender) wakeLocked(*sm->sender);
      if (sm->onDone) sm->onDone(0);
    }
    ts->sent.clear();
    ts->posted.clear();
    ts->timers.clear();
    abandonOwnedLocked(*ts);
    removeThreadWindowsLocked(ts->tid, released);
    if (ts->ownsThreadObject) own = ts->thread;
    ts->thread = nullptr;
    ts->hook = nullptr;
    // Comes after the owned mutexes were abandoned, so that their waiters find them free when they
    // look again.
    signalWaitersLocked();
  }
  if (auto* t = g().transport)
    for (auto h : released) t->release(h);
  delete own;
}

DWORD tickCount() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

}  // namespace detail

using namespace detail;

// ---- Errors -------------------------------------------------------------------------------------

DWORD GetLastError() { return tlsLastError; }
void SetLastError(DWORD code) { tlsLastError = code; }

// Unlisted codes still give a usable text: 99999 becomes "Unknown error 99999.". WAIT_TIMEOUT and
// STILL_ACTIVE are status values without the ERROR_ prefix but have texts here as well.
std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case WAIT_TIMEOUT: return "The wait operation timed out.";
    case STILL_ACTIVE: return "No more data is available.";
    case ERROR_NOT_OWNER: return "Attempt to release mutex not owned by caller.";
    case ERROR_TOO_MANY_POSTS: return "Too many posts were made to a semaphore.";
    case ERROR_INVALID_WINDOW_HANDLE: return "Invalid window handle.";
    case ERROR_CANNOT_FIND_WND_CLASS: return "Cannot find window class.";
    case ERROR_CLASS_ALREADY_EXISTS: return "Class already exists.";
    case ERROR_CLASS_DOES_NOT_EXIST: return "Class does not exist.";
    case ERROR_CLASS_HAS_WINDOWS: return "Class still has open windows.";
    case ERROR_INVALID_THREAD_ID: return "Invalid thread identifier.";
    case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
    case ERROR_NOT_ENOUGH_QUOTA: return "Not enough quota is available to process this command.";
    default: return "Unknown error " + std::to_string(code) + ".";
  }
}

// ---- Handles ------------------------------------------------------------------------------------

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard lk(g().m);
  auto v = g().nextHandle;
  // Values move upwards and CloseHandle does not give them back, so a closed handle is reported as
  // unknown and does not name a newer object.
  g().nextHandle += 4;
  g().handles[v] = std::move(object);
  return reinterpret_cast<HANDLE>(v);
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile. It takes g().m, so it must not be called with that lock held.
std::shared_ptr<KernelObject> lookupHandle(HANDLE h) {
  std::lock_guard lk(g().m);
  auto it = g().handles.find(reinterpret_cast<std::uintptr_t>(h));
  return it == g().handles.end() ? nullptr : it->second;
}

BOOL CloseHandle(HANDLE h) {
  // Declared before the lock guard and therefore destroyed after it, which lets the object's
  // destructor take the lock itself.
  std::shared_ptr<KernelObject> keep;  // destroyed outside the lock
  std::lock_guard lk(g().m);
  auto it = g().handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == g().handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  keep = std::move(it->second);
  g().handles.erase(it);
  return TRUE;
}

void signalWaiters() {
  std::lock_guard lk(g().m);
  signalWaitersLocked();
}

void setNamedObjects(NamedObjects* provider) {
  std::lock_guard lk(g().m);
  g().named = provider;
}

// ---- Local objects ------------------------------------------------------------------------------

namespace {

// The state is read and changed under g().m. A successful wait resets an automatic event, so one
// SetEvent lets one wait through, while a manual event stays set until ResetEvent.
class EventObject : public KernelObject {
 public:
  EventObject(bool manual, bool state) : manual_(manual), state_(state) {}
  Acquire tryAcquire(DWORD) override {
    if (!state_) return Acquire::No;
    if (!manual_) state_ = false;
    return Acquire::Yes;
  }
  void undo(DWORD) override {
    // A manual event was not changed by the acquisition, so there is nothing to put back.
    if (!manual_) state_ = true;
  }
  bool manual_;
  bool state_;
};

// A recursive mutex owned by thread id, where 0 means free. While it is held, its owner's state
// lists it, so that the thread's exit can find and abandon it.
class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  Acquire tryAcquire(DWORD tid) override {
    // The owner may take it again, and each acquisition needs its own release.
    if (owner_ == tid) {
      ++count_;
      return Acquire::Yes;
    }
    if (owner_ != 0) return Acquire::No;
    owner_ = tid;
    count_ = 1;
    // A weak reference, so the list does not keep a mutex alive once its handles are closed.
    if (auto ts = findThread(tid)) ts->owned.push_back(weak_from_this());
    // The caller owns the mutex in this case too. The flag is cleared, so only the first owner
    // after the abandonment is told.
    if (abandoned_) {
      abandoned_ = false;
      return Acquire::Abandoned;
    }
    return Acquire::Yes;
  }
  void undo(DWORD tid) override {
    DWORD e;
    releaseLocked(tid, e);
  }
  bool releaseMutex(DWORD tid, DWORD& error) override {
    std::lock_guard lk(g().m);
    return releaseLocked(tid, error);
  }
  // For callers that already hold g().m. The mutex becomes free when the count reaches 0: after
  // two acquisitions the first release leaves it owned and wakes nobody.
  bool releaseLocked(DWORD tid, DWORD& error) {
    if (owner_ != tid) {
      error = ERROR_NOT_OWNER;
      return false;
    }
    if (--count_ == 0) {
      owner_ = 0;
      if (auto ts = findThread(tid)) {
        auto& o = ts->owned;
        o.erase(std::remove_if(o.begin(), o.end(),
                               [this](const std::weak_ptr<KernelObject>& w) {
                                 auto p = w.lock();
                                 // Entries whose mutex no longer exists are dropped along the way.
                                 return !p || p.get() == this;
                               }),
                o.end());
      }
      signalWaitersLocked();
    }
    return true;
  }
  // Gives up all levels of ownership at once. It wakes nobody; threadExit does that once, after
  // all the thread's mutexes have been treated.
  void abandon(DWORD tid) {
    if (owner_ != tid) return;
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
  }
  DWORD owner_ = 0;
  unsigned count_ = 0;
  bool abandoned_ = false;
};

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(long count, long max) : count_(count), max_(max) {}
  Acquire tryAcquire(DWORD) override {
    if (count_ <= 0) return Acquire::No;
    --count_;
    return Acquire::Yes;
  }
  void undo(DWORD) override { ++count_; }
  long count_;
  long max_;
};

// Gives null for an unknown handle and for an object of another kind, so callers report both as an
// invalid handle.
template <class T>
std::shared_ptr<T> objectAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(lookupHandle(h));
}

}  // namespace

void detail::abandonOwnedLocked(ThreadState& ts) {
  for (auto& w : ts.owned)
    if (auto p = w.lock())
      if (auto* m = dynamic_cast<MutexObject*>(p.get())) m->abandon(ts.tid);
  ts.owned.clear();
}

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Clears an older error, so a caller that looks at the last error after a successful creation
  // does not see a stale one.
  SetLastError(0);
  return insertHandle(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE h) {
  auto e = objectAs<EventObject>(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lk(g().m);
  e->state_ = true;
  // Wakes all waiters even for an automatic event. The first to get the lock takes the event; the
  // others find it reset and sleep again.
  signalWaitersLocked();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  auto e = objectAs<EventObject>(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lk(g().m);
  e->state_ = false;
  return TRUE;
}

HANDLE CreateMutex(void*, BOOL initialOwner, const char* name) {
  if (name && *name) {
    NamedObjects* n;
    {
      std::lock_guard lk(g().m);
      n = g().named;
    }
    if (!n) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    // Called with the lock released, so the provider may use functions that take it, such as the
    // one that inserts a handle.
    return n->createMutex(name, initialOwner != 0);
  }
  auto m = std::make_shared<MutexObject>();
  if (initialOwner) {
    auto ts = current();
    std::lock_guard lk(g().m);
    // Nobody else can see the new mutex yet, so this acquisition succeeds.
    m->tryAcquire(ts->tid);
  }
  SetLastError(0);
  return insertHandle(m);
}

HANDLE OpenMutex(DWORD, BOOL, const char* name) {
  NamedObjects* n;
  {
    std::lock_guard lk(g().m);
    n = g().named;
  }
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!n) {
    // With no provider there can be no named mutex to open, so this is reported as not found,
    // while creating one is reported as not supported.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return n->openMutex(name);
}

BOOL ReleaseMutex(HANDLE h) {
  auto o = lookupHandle(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD err = 0;
  // Goes through the virtual call and not a cast to the local class, so mutexes from a
  // named-object provider can be released here too.
  if (!o->releaseMutex(current()->tid, err)) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphore(void*, long initialCount, long maximumCount, const char* name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(0);
  return insertHandle(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE h, long releaseCount, long* previousCount) {
  auto s = objectAs<SemaphoreObject>(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lk(g().m);
  // A release is done in full or not at all: with a count of 3 and a maximum of 5, releasing 3
  // fails and the count stays 3.
  if (releaseCount <= 0 || s->count_ + releaseCount > s->max_) {
    SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = s->count_;
  s->count_ += releaseCount;
  signalWaitersLocked();
  return TRUE;
}

// ---- Waits --------------------------------------------------------------------------------------

namespace {

// Under the lock: the index satisfied (with `abandoned`), or -1.
int tryObjects(std::vector<std::shared_ptr<KernelObject>>& objs, bool all, DWORD tid, bool& abandoned) {
  abandoned = false;
  if (!all) {
    // Tried in order, so the lowest index wins when several objects are ready. The later ones are
    // left untouched.
    for (std::size_t i = 0; i < objs.size(); ++i) {
      Acquire a = objs[i]->tryAcquire(tid);
      if (a == Acquire::No) continue;
      abandoned = a == Acquire::Abandoned;
      return static_cast<int>(i);
    }
    return -1;
  }
  int firstAbandoned = -1;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    Acquire a = objs[i]->tryAcquire(tid);
    if (a == Acquire::No) {
      // Gives back what was already taken, newest first: if the third object is not free, the
      // second and then the first are undone. The lock is held throughout, so no other thread sees
      // the partial state.
      for (std::size_t k = i; k-- > 0;) objs[k]->undo(tid);
      return -1;
    }
    if (a == Acquire::Abandoned && firstAbandoned < 0) firstAbandoned = static_cast<int>(i);
  }
  if (firstAbandoned >= 0) {
    abandoned = true;
    return firstAbandoned;
  }
  return 0;
}

bool hasInputLocked(ThreadState& ts, DWORD mask, Clock::time_point now) {
  if ((mask & QS_SENDMESSAGE) && !ts.sent.empty()) return true;
  // Tests the flag and not the queue, so messages that already ended one wait do not end the next
  // one; a new arrival is needed.
  if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && ts.newInput) return true;
  if (mask & QS_TIMER)
    for (auto& t : ts.timers)
      if (t.due <= now) return true;
  return false;
}

// The shared body of the waits. It resolves the handles once, then loops: try the objects, then
// the input, then the deadline, then sleep until something may have changed. A timeout of 0
// therefore still makes one attempt.
DWORD waitImpl(DWORD count, const HANDLE* handles, bool all, DWORD ms, bool msgWait, DWORD mask) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !msgWait)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objs;
  bool cross = false;
  for (DWORD i = 0; i < count; ++i) {
    auto o = lookupHandle(handles[i]);
    if (!o || !o->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    cross = cross || o->crossProcess();
    objs.push_back(std::move(o));
  }
  auto ts = current();
  const bool forever = ms == INFINITE;
  const auto deadline = forever ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);

  if (!msgWait && count == 1 && cross) {
    Acquire a;
    // Such an object may be able to block by itself. If it declines by returning false, the loop
    // below polls it instead.
    if (objs[0]->blockingAcquire(ts->tid, deadline, a)) {
      if (a == Acquire::No) return WAIT_TIMEOUT;
      return a == Acquire::Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    }
  }

  auto step = std::chrono::milliseconds(1);
  RemoteTransport* transport = nullptr;
  std::unique_lock lk(g().m);
  transport = g().transport;
  ++ts->depth;
  // Declared after the lock and so destroyed before it, which means the depth is lowered while
  // g().m is still held, whichever return is taken.
  struct DepthGuard {
    ThreadState& ts;
    ~DepthGuard() { --ts.depth; }
  } guard{*ts};
  for (;;) {
    if (msgWait && transport) {
      // Released around the call, because what the transport delivers may need this lock.
      lk.unlock();
      transport->drain();
      lk.lock();
    }
    bool abandoned = false;
    int i = tryObjects(objs, all, ts->tid, abandoned);
    if (i >= 0) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
    auto now = Clock::now();
    // Objects were tried first, so a ready object takes precedence over input. With two handles,
    // input is reported as WAIT_OBJECT_0 + 2.
    if (msgWait && hasInputLocked(*ts, mask, now)) {
      ts->newInput = false;
      return WAIT_OBJECT_0 + count;
    }
    if (now >= deadline) return WAIT_TIMEOUT;
    auto until = deadline;
    // A change made by another process does not signal this thread, so the object is polled, with
    // pauses of 1, 2, 4, 8 and then 10 ms.
    if (cross) {
      until = std::min(until, now + step);
      step = std::min(step * 2, std::chrono::milliseconds(10));
    }
    if (msgWait && (mask & QS_TIMER))
      for (auto& t : ts->timers) until = std::min(until, t.due);
    // Tells signalWaitersLocked to wake this thread. It is set under the same lock as the attempt
    // above, so no change can slip in between unnoticed.
    ts->waiting = true;
    if (msgWait && ts->hook) {
      LoopHook* hook = ts->hook;
      lk.unlock();
      // Runs unlocked, since the hook's loop may execute code that calls back into these
      // functions, nested waits included.
      hook->runUntil(until);
      lk.lock();
    } else if (msgWait) {
      waitForInput(*ts, lk, until);
    } else if (until == Clock::time_point::max()) {
      ts->cv.wait(lk);
    } else {
      ts->cv.wait_until(lk, until);
    }
    ts->waiting = false;
  }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return waitImpl(1, &h, false, ms, false, 0); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  return waitImpl(count, handles, waitAll != 0, ms, false, 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  return waitImpl(count, handles, waitAll != 0, ms, true, wakeMask);
}

// Applies to the calling thread alone. Null removes the hook, and message waits then sleep in
// waitForInput.
void setLoopHook(LoopHook* hook) {
  auto ts = current();
  std::lock_guard lk(g().m);
  ts->hook = hook;
}

// Counts the waits this thread is inside: a wait started from within a loop hook that is itself
// serving a wait gives 2.
int waitDepth() {
  auto ts = current();
  std::lock_guard lk(g().m);
  return ts->depth;
}

std::size_t postedCount() {
  auto ts = current();
  std::lock_guard lk(g().m);
  // A pending quit is kept apart from the queue and counts as one more message.
  return ts->posted.size() + (ts->quit ? 1 : 0);
}

void setRemoteTransport(RemoteTransport* transport) {
  std::lock_guard lk(g().m);
  g().transport = transport;
}

void setInputReader(InputReader* reader) {
  std::lock_guard lk(g().m);
  g().reader = reader;
}

void Sleep(DWORD ms) {
  if (ms == INFINITE) {
    // pause returns after a signal handler has run, so the loop is what makes the sleep endless.
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; at least one processor is reported, so callers can divide by the
  // number.
  info->dwNumberOfProcessors = n > 0 ? static_cast<DWORD>(n) : 1;
  info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
}

DWORD GetCurrentThreadId() { return current()->tid; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

}  // namespace nbx::win
