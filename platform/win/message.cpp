// Window classes, windows, posted and sent messages, message loops, timers, registered messages.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "detail.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace nbx::win {
using namespace detail;

namespace {

// Filter value with every bit set. It cannot collide with a window, since findWindow rejects
// values above 32 bits, and it selects only messages and timers that have no window.
const HWND kThreadOnly = reinterpret_cast<HWND>(~std::uintptr_t{0});

// Keeps the nesting count of the thread's waits balanced even when a window handler throws out of
// the loop.
struct DepthScope {
  ThreadState& ts;
  explicit DepthScope(ThreadState& t) : ts(t) { ++ts.depth; }
  ~DepthScope() { --ts.depth; }
};

// Both procedures are copied under the lock and called without it, so a handler may use this API
// again and may even replace its own procedure while it runs. The caller must not hold the library
// lock. A function object wins over a plain procedure.
LRESULT callWindow(const std::shared_ptr<Window>& w, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowProc fn;
  WNDPROC proc;
  {
    std::lock_guard lk(g().m);
    fn = w->fn;
    proc = w->proc;
  }
  if (fn) return fn(h, msg, wp, lp);
  if (proc) return proc(h, msg, wp, lp);
  return DefWindowProc(h, msg, wp, lp);
}

// A null window accepts every message, and a range of 0 to 0 means no range. With mn and mx both
// WM_TIMER, only that message passes.
bool matches(const MSG& m, HWND hwnd, UINT mn, UINT mx) {
  if (hwnd == kThreadOnly) {
    if (m.hwnd) return false;
  } else if (hwnd && m.hwnd != hwnd) {
    return false;
  }
  if (mn == 0 && mx == 0) return true;
  return m.message >= mn && m.message <= mx;
}

// Takes the next message in a fixed order: sent messages are handled first, then come posted ones,
// then WM_QUIT, then due timers. The caller holds the lock, but it is dropped while sent messages
// run, so nothing read from the queues before this call can be relied on after it.
bool takeLocked(ThreadState& ts, std::unique_lock<std::mutex>& lk, MSG* out, HWND hwnd, UINT mn, UINT mx,
                bool remove) {
  handleSentLocked(ts, lk);
  // Cleared under the same lock as the scan below. An arrival after the scan sets it again through
  // queueLocked, so GetMessage does not go to sleep over it.
  ts.newInput = false;
  for (auto it = ts.posted.begin(); it != ts.posted.end(); ++it) {
    if (!matches(*it, hwnd, mn, mx)) continue;
    *out = *it;
    if (remove) ts.posted.erase(it);
    return true;
  }
  // The quit flag ignores the window and range filters, but it waits until no matching posted
  // message is left. A peek without removal leaves it set.
  if (ts.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(ts.quitCode), 0, tickCount()};
    if (remove) ts.quit = false;
    return true;
  }
  if ((mn == 0 && mx == 0) || (mn <= WM_TIMER && WM_TIMER <= mx)) {
    auto now = Clock::now();
    for (auto& t : ts.timers) {
      if (t.due > now) continue;
      bool ok = hwnd == nullptr || (hwnd == kThreadOnly ? t.hwnd == nullptr : t.hwnd == hwnd);
      if (!ok) continue;
      *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), tickCount()};
      // The next tick counts from now, not from the missed due time, so late ticks do not pile up.
      // With a period of 100 ms, a timer due at 1000 and fetched at 1350 is next due at 1450 and
      // gives one message, not four.
      if (remove) t.due = now + t.period;
      return true;
    }
  }
  return false;
}

// The caller holds the lock. A full queue drops the new message and leaves the queued ones as they
// are.
BOOL postLocked(ThreadState& ts, const MSG& m) {
  if (ts.posted.size() >= kQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  ts.posted.push_back(m);
  notifyLocked(ts, true);
  return TRUE;
}

// As postLocked, but the thread's condition is notified by the caller once the lock is released:
// a thread woken under the lock would at once wait again, for the lock.
BOOL queueLocked(ThreadState& ts, const MSG& m) {
  if (ts.posted.size() >= kQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  ts.posted.push_back(m);
  ts.newInput = true;
  // Told while the lock is still held, so two posting threads cannot report their arrivals in
  // another order than their queue entries.
  if (ts.hook) ts.hook->arrived(true);
  return TRUE;
}

RemoteTransport* transportNow() {
  std::lock_guard lk(g().m);
  return g().transport;
}

// Only values from 0x10000 to 0xFFFFFFFF can belong to another process. Handles that
// allocateHandle numbers locally stay below 0xFF00, so a stale local handle such as 0x100 is never
// sent to the transport.
bool remoteValue(HWND h, std::uint32_t& v) {
  auto raw = reinterpret_cast<std::uintptr_t>(h);
  if (raw > 0xFFFFFFFFu || raw < 0x10000) return false;
  v = static_cast<std::uint32_t>(raw);
  return true;
}

// Sorted by handle, so broadcasts and FindWindow do not depend on the table's own order. Windows
// already being destroyed are left out.
std::vector<HWND> topLevelWindowsLocked() {
  std::vector<HWND> out;
  for (auto& [v, w] : g().windows)
    if (!w->parent && !w->destroying) out.push_back(hwndFromValue(v));
  std::sort(out.begin(), out.end());
  return out;
}

// Prefers a number claimed from the transport and falls back to a local one when there is no
// transport or it returns 0. The flag tells the caller whether the number must be released later.
std::uint32_t allocateHandle(bool& claimed) {
  claimed = false;
  if (auto* tr = transportNow()) {
    if (auto v = tr->claim()) {
      claimed = true;
      return v;
    }
  }
  std::lock_guard lk(g().m);
  std::uint32_t v;
  do {
    v = g().nextLocalWindow++;
    // After 0xFEFF has been given out the counter would be 0xFF00, so it wraps to 0x100. The loop
    // then skips numbers still held by live windows.
    if (g().nextLocalWindow >= 0xFF00) g().nextLocalWindow = 0x100;
  } while (g().windows.count(v));
  return v;
}

// The new window belongs to the calling thread, which is the one that must later destroy it and
// run its messages.
HWND createWindow(const char* cls, const char* name, DWORD style, HWND parent, WNDPROC proc, WindowProc fn,
                  void* param) {
  auto self = current();
  bool claimed = false;
  auto value = allocateHandle(claimed);
  auto w = std::make_shared<Window>();
  w->handle = value;
  w->cls = cls ? cls : "";
  w->name = name ? name : "";
  w->proc = proc;
  w->fn = std::move(fn);
  w->tid = self->tid;
  w->parent = parent;
  w->style = style;
  w->claimed = claimed;
  HWND h = hwndFromValue(value);
  {
    // Entered in the table before WM_CREATE, so the handler can already use its handle with the
    // other functions here.
    std::lock_guard lk(g().m);
    g().windows[value] = w;
  }
  // This structure lives on the stack, so a WM_CREATE handler must copy what it wants to keep.
  CREATESTRUCT cs{param, parent, style, name, cls};
  // A result of -1 refuses the window. The table entry, the class's window count and a claimed
  // handle are then all given back.
  if (callWindow(w, h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    {
      std::lock_guard lk(g().m);
      g().windows.erase(value);
      // CreateWindowEx raised the count for a named class. Windows from CreateMessageWindow have
      // an empty class name and were never counted.
      if (!w->cls.empty()) {
        auto it = g().classes.find(text::toLowerAscii(w->cls));
        if (it != g().classes.end()) --it->second.windows;
      }
    }
    if (claimed)
      if (auto* tr = transportNow()) tr->release(value);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(0);
  return h;
}

}  // namespace

// ---- Shared with core.cpp -----------------------------------------------------------------------

std::shared_ptr<Window> detail::findWindow(HWND h) {
  auto raw = reinterpret_cast<std::uintptr_t>(h);
  // The caller holds the lock. Without the upper bound the cast below would cut the value, and
  // 0x100000100 would find window 0x100. The returned pointer keeps the record alive even after
  // the table entry is erased.
  if (raw == 0 || raw > 0xFFFFFFFFu) return nullptr;
  auto it = g().windows.find(static_cast<std::uint32_t>(raw));
  return it == g().windows.end() ? nullptr : it->second;
}

// Runs sent messages until none is left, including those that arrive meanwhile. Each is taken off
// the queue before its handler runs, so a nested call from that handler goes on with the next one
// instead of repeating it. The lock is held on entry and on return.
bool detail::handleSentLocked(ThreadState& ts, std::unique_lock<std::mutex>& lk) {
  bool any = false;
  while (!ts.sent.empty()) {
    auto sm = ts.sent.front();
    ts.sent.pop_front();
    any = true;
    std::shared_ptr<Window> w;
    // Looked up now, not when it was sent. If the window has gone since, the result is 0 and the
    // sender is still released.
    if (!sm->call) w = findWindow(sm->hwnd);
    lk.unlock();
    LRESULT r = 0;
    try {
      if (sm->call) {
        sm->call();
        r = 1;
      } else if (w && !(sm->broadcast && w->parent)) {
        // The parent was tested again just above, because a window may have gained or lost one
        // since the broadcast was queued.
        r = callWindow(w, sm->hwnd, sm->msg, sm->wParam, sm->lParam);
      }
    } catch (...) {
      // The lock is retaken before the exception goes on, because callers expect to hold it. The
      // sender is marked done first, or it would wait forever for a result.
      lk.lock();
      sm->done = true;
      if (sm->sender) wakeLocked(*sm->sender);
      throw;
    }
    // Runs without the lock, so the callback may post or send in turn.
    if (sm->onDone) sm->onDone(r);
    lk.lock();
    sm->result = r;
    sm->done = true;
    if (sm->sender) wakeLocked(*sm->sender);
  }
  return any;
}

// Drops a thread's windows without sending them WM_DESTROY or WM_NCDESTROY. Claimed handles are
// collected for the caller, because the lock is held here and the transport is called elsewhere
// without it.
void detail::removeThreadWindowsLocked(DWORD tid, std::vector<std::uint32_t>& released) {
  for (auto it = g().windows.begin(); it != g().windows.end();) {
    if (it->second->tid != tid) {
      ++it;
      continue;
    }
    if (!it->second->cls.empty()) {
      auto c = g().classes.find(text::toLowerAscii(it->second->cls));
      if (c != g().classes.end()) --c->second.windows;
    }
    if (it->second->claimed) released.push_back(it->first);
    it = g().windows.erase(it);
  }
}

// Handles sent messages only and leaves posted ones queued, which is what the Qt pump needs for
// its sent-message event.
bool handleSentMessages() {
  auto ts = current();
  std::unique_lock lk(g().m);
  return handleSentLocked(*ts, lk);
}

// Reports failure by its return value, not through SetLastError. The shared pointer keeps the
// thread state alive for the wake-up after the lock is released.
DWORD deliverPosted(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, bool broadcast) {
  std::shared_ptr<ThreadState> ts;
  bool poke = false;
  {
    std::lock_guard lk(g().m);
    HWND h = hwndFromValue(handle);
    auto w = findWindow(h);
    ts = w ? findThread(w->tid) : nullptr;
    if (!ts || (broadcast && w->parent)) return ERROR_INVALID_WINDOW_HANDLE;
    if (!queueLocked(*ts, MSG{h, msg, wParam, lParam, tickCount()})) return ERROR_NOT_ENOUGH_QUOTA;
    poke = ts->fdWait;
  }
  ts->cv.notify_all();
  if (poke) wakeInput(*ts);
  return 0;
}

// Does not wait for the handler. The callback gets the result later on the window's own thread, or
// 0 at once on this thread when there is no suitable window.
void deliverSent(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, bool broadcast,
                 std::function<void(LRESULT)> done) {
  std::unique_lock lk(g().m);
  HWND h = hwndFromValue(handle);
  auto w = findWindow(h);
  auto ts = w ? findThread(w->tid) : nullptr;
  if (!ts || (broadcast && w->parent)) {
    lk.unlock();
    if (done) done(0);
    return;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = h;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->broadcast = broadcast;
  sm->onDone = std::move(done);
  ts->sent.push_back(std::move(sm));
  notifyLocked(*ts, false);
}

// The result may lie in the past when a timer is overdue. It is empty when the thread has no
// timers.
std::optional<Clock::time_point> nextTimerDue() {
  auto ts = current();
  std::lock_guard lk(g().m);
  std::optional<Clock::time_point> r;
  for (auto& t : ts->timers)
    if (!r || t.due < *r) r = t.due;
  return r;
}

// ---- Classes and windows ------------------------------------------------------------------------

ATOM RegisterClass(const WNDCLASS* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lk(g().m);
  auto key = text::toLowerAscii(wc->lpszClassName);
  if (g().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  g().classes[key] = WindowClass{wc->lpszClassName, wc->lpfnWndProc, 0};
  // Guarded by the lock taken above. The counter stops at 0xFFFF, since wrapping to 0 would look
  // like a failure.
  static ATOM next = 0xC000;
  return next == 0xFFFF ? next : next++;
}

BOOL UnregisterClass(const char* className, void*) {
  std::lock_guard lk(g().m);
  auto it = className ? g().classes.find(text::toLowerAscii(className)) : g().classes.end();
  if (it == g().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The count includes windows still being created, because CreateWindowEx raises it before the
  // window exists.
  if (it->second.windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  g().classes.erase(it);
  return TRUE;
}

// The extended style, position, size, menu and instance are ignored; only class, name, style,
// parent and the creation parameter have an effect.
HWND CreateWindowEx(DWORD, const char* className, const char* windowName, DWORD style, int, int, int, int,
                    HWND parent, void*, void*, void* param) {
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  WNDPROC proc = nullptr;
  {
    std::lock_guard lk(g().m);
    auto it = className ? g().classes.find(text::toLowerAscii(className)) : g().classes.end();
    if (it == g().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    proc = it->second.proc;
    // Raised under the same lock as the lookup, so the class cannot be unregistered before its
    // window is in the table. createWindow lowers it again if WM_CREATE refuses.
    ++it->second.windows;
  }
  return createWindow(className, windowName, style, parent, proc, nullptr, param);
}

HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, void* menu, void* hInstance, void* param) {
  return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, hInstance, param);
}

HWND CreateMessageWindow(WindowProc proc, const char* windowName, HWND parent) {
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return createWindow("", windowName, 0, parent, nullptr, std::move(proc), nullptr);
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lk(g().m);
  return findWindow(hwnd) ? TRUE : FALSE;
}

// The window stays in the table through WM_DESTROY, the end of its children and WM_NCDESTROY, so
// its handlers can still use the handle. Only then are the entry, timers and queued messages
// removed.
BOOL DestroyWindow(HWND h) {
  std::shared_ptr<Window> w;
  {
    std::lock_guard lk(g().m);
    w = findWindow(h);
  }
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->tid != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard lk(g().m);
    // A handler that destroys its window again from within WM_DESTROY gets success here, and the
    // messages are not sent twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  callWindow(w, h, WM_DESTROY, 0, 0);
  // The handles are copied out first, because destroying a child takes the lock itself and changes
  // the table being walked.
  std::vector<HWND> children;
  {
    std::lock_guard lk(g().m);
    for (auto& [v, c] : g().windows)
      if (c->parent == h) children.push_back(hwndFromValue(v));
  }
  for (HWND c : children) {
    // A child owned by another thread cannot be destroyed from here. It is made a top-level
    // window, so it does not keep a dead parent handle.
    if (!DestroyWindow(c)) {
      std::lock_guard lk(g().m);
      if (auto cw = findWindow(c)) cw->parent = nullptr;
    }
  }
  callWindow(w, h, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard lk(g().m);
    g().windows.erase(w->handle);
    if (!w->cls.empty()) {
      auto it = g().classes.find(text::toLowerAscii(w->cls));
      if (it != g().classes.end()) --it->second.windows;
    }
    // Leftover timers and posted messages are dropped, or a later window that gets the same number
    // would receive them.
    if (auto ts = findThread(w->tid)) {
      auto& t = ts->timers;
      t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == h; }), t.end());
      auto& q = ts->posted;
      q.erase(std::remove_if(q.begin(), q.end(), [&](const MSG& m) { return m.hwnd == h; }), q.end());
    }
  }
  // Given back only once the table entry is gone, so a new claim of the number cannot meet the old
  // window.
  if (w->claimed)
    if (auto* tr = transportNow()) tr->release(w->handle);
  return TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

// Changes only the style bits and returns whether the window was visible before. SW_HIDE keeps
// WS_MINIMIZE, so a minimized window that is then hidden still counts as iconic.
BOOL ShowWindow(HWND hwnd, int cmd) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  BOOL was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  switch (cmd) {
    case SW_HIDE: w->style &= ~WS_VISIBLE; break;
    case SW_SHOWMINIMIZED: w->style |= WS_VISIBLE | WS_MINIMIZE; break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: w->style = (w->style | WS_VISIBLE) & ~WS_MINIMIZE; break;
    default: w->style |= WS_VISIBLE; break;
  }
  return was;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  return w ? w->parent : nullptr;
}

// Searches this process only. The class is compared without case, the title exactly, and a null
// argument matches anything. Among several matches the lowest handle wins.
HWND FindWindow(const char* className, const char* windowName) {
  std::lock_guard lk(g().m);
  for (HWND h : topLevelWindowsLocked()) {
    auto w = findWindow(h);
    if (className && !text::equalsNoCase(w->cls, className)) continue;
    if (windowName && w->name != windowName) continue;
    return h;
  }
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = static_cast<DWORD>(::getpid());
  return w->tid;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  if (index == GWLP_USERDATA) {
    old = w->user;
    w->user = value;
  } else if (index == GWLP_WNDPROC) {
    old = reinterpret_cast<LONG_PTR>(w->proc);
    w->proc = reinterpret_cast<WNDPROC>(value);
    // callWindow prefers the function object, so it must go for the new procedure to receive
    // anything.
    w->fn = nullptr;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return old;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index == GWLP_USERDATA) return w->user;
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(w->proc);
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

bool SetWindowProc(HWND hwnd, WindowProc proc) {
  std::lock_guard lk(g().m);
  auto w = findWindow(hwnd);
  if (!w) return false;
  // The plain procedure stays underneath. Setting an empty function makes callWindow fall back to
  // it.
  w->fn = std::move(proc);
  return true;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---- Posting and sending ------------------------------------------------------------------------

BOOL PostMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m{h, msg, wParam, lParam, tickCount()};
  // Without a window the message goes to the calling thread's own queue.
  if (!h) {
    auto ts = current();
    std::lock_guard lk(g().m);
    return postLocked(*ts, m);
  }
  if (h == HWND_BROADCAST) {
    RemoteTransport* tr;
    {
      std::lock_guard lk(g().m);
      // Queued for all local top-level windows under one lock and with one time stamp. A thread
      // whose queue is full misses the message, and the others still get it.
      for (HWND t : topLevelWindowsLocked()) {
        auto w = findWindow(t);
        if (auto ts = findThread(w->tid)) postLocked(*ts, MSG{t, msg, wParam, lParam, m.time});
      }
      tr = g().transport;
    }
    if (tr) tr->broadcast(msg, wParam, lParam, false);
    return TRUE;
  }
  RemoteTransport* tr;
  {
    std::shared_ptr<ThreadState> ts;
    bool poke = false;
    {
      std::lock_guard lk(g().m);
      if (auto w = findWindow(h)) {
        ts = findThread(w->tid);
        if (!ts) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return FALSE;
        }
        if (!queueLocked(*ts, m)) return FALSE;
        poke = ts->fdWait;
      }
      tr = g().transport;
    }
    // Set only when the window is local and the message is queued. The wake-up comes after the
    // lock is released, so the woken thread does not block on it at once.
    if (ts) {
      ts->cv.notify_all();
      if (poke) wakeInput(*ts);
      return TRUE;
    }
  }
  std::uint32_t v;
  // A handle missing from the local table is tried as another process's window.
  if (tr && remoteValue(h, v)) {
    DWORD err = tr->post(v, msg, wParam, lParam);
    if (!err) return TRUE;
    SetLastError(err);
    return FALSE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

namespace {

// Queues a message for another thread and waits for its result, handling messages sent to this
// thread meanwhile. If A sends to B and B's handler sends back to A, A answers from inside this
// loop, B finishes, and A gets its result. Without that, both would wait forever. Posted messages
// stay queued.
LRESULT sendLocal(const std::shared_ptr<ThreadState>& self, std::unique_lock<std::mutex>& lk,
                  const std::shared_ptr<ThreadState>& target, std::shared_ptr<SentMessage> sm) {
  // Set before the message is queued, so the receiver knows whom to wake.
  sm->sender = self;
  target->sent.push_back(sm);
  notifyLocked(*target, false);
  DepthScope depth(*self);
  while (!sm->done) {
    if (!self->sent.empty()) {
      handleSentLocked(*self, lk);
      continue;
    }
    waitForInput(*self, lk, Clock::time_point::max());
  }
  return sm->result;
}

}  // namespace

LRESULT SendMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (h == HWND_BROADCAST) {
    std::vector<HWND> tops;
    RemoteTransport* tr;
    {
      std::lock_guard lk(g().m);
      // A snapshot, because the handlers run without the lock and may create or destroy windows. A
      // window that has gone by its turn simply fails on its own.
      tops = topLevelWindowsLocked();
      tr = g().transport;
    }
    for (HWND t : tops) SendMessage(t, msg, wParam, lParam);
    if (tr) tr->broadcast(msg, wParam, lParam, true);
    return 0;
  }
  auto self = current();
  std::unique_lock lk(g().m);
  auto w = findWindow(h);
  if (!w) {
    auto* tr = g().transport;
    lk.unlock();
    std::uint32_t v;
    if (tr && remoteValue(h, v)) {
      LRESULT r = 0;
      if (DWORD err = tr->send(v, msg, wParam, lParam, &r, INFINITE)) SetLastError(err);
      return r;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // On the own thread the handler is called directly, ahead of everything queued. The lock must go
  // first, because callWindow takes it again.
  if (w->tid == self->tid) {
    lk.unlock();
    return callWindow(w, h, msg, wParam, lParam);
  }
  auto target = findThread(w->tid);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = h;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  return sendLocal(self, lk, target, sm);
}

// Like SendMessage for a window of the calling thread, but for another thread's window it returns
// at once. No sender is recorded, so nobody is woken and the result is dropped.
BOOL SendNotifyMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (h == HWND_BROADCAST) return PostMessage(h, msg, wParam, lParam);
  auto self = current();
  std::unique_lock lk(g().m);
  auto w = findWindow(h);
  if (!w) {
    lk.unlock();
    return PostMessage(h, msg, wParam, lParam);  // another process: delivered in sending order
  }
  if (w->tid == self->tid) {
    lk.unlock();
    callWindow(w, h, msg, wParam, lParam);
    return TRUE;
  }
  auto target = findThread(w->tid);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = h;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  target->sent.push_back(std::move(sm));
  notifyLocked(*target, false);
  return TRUE;
}

bool SendToThread(DWORD threadId, const std::function<void()>& fn) {
  auto self = current();
  if (threadId == self->tid) {
    fn();
    return true;
  }
  std::unique_lock lk(g().m);
  auto target = findThread(threadId);
  if (!target) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->call = fn;
  // 1 is the result handleSentLocked records once the function has returned.
  return sendLocal(self, lk, target, sm) == 1;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lk(g().m);
  auto ts = findThread(threadId);
  if (!ts) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // The message has no window, so DispatchMessage ignores it. The receiving loop has to look for
  // it itself.
  return postLocked(*ts, MSG{nullptr, msg, wParam, lParam, tickCount()});
}

void PostQuitMessage(int exitCode) {
  auto ts = current();
  std::lock_guard lk(g().m);
  // A flag, not a queue entry: if A is posted, then quit is requested, then B is posted, the loop
  // sees A, B and only then WM_QUIT.
  ts->quit = true;
  ts->quitCode = exitCode;
  notifyLocked(*ts, true);
}

// ---- Loops --------------------------------------------------------------------------------------

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  auto ts = current();
  if (auto* tr = transportNow()) tr->drain();
  std::unique_lock lk(g().m);
  // Fetched into a local first, so the caller may pass null. With PM_REMOVE the message is then
  // still removed.
  MSG m;
  if (!takeLocked(*ts, lk, &m, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)) return FALSE;
  if (msg) *msg = m;
  return TRUE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  // An error returns -1, which is also nonzero. A loop that stops only on 0 would not stop for it.
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != kThreadOnly && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto ts = current();
  std::unique_lock lk(g().m);
  DepthScope depth(*ts);
  // Without a filter, a message already queued comes before anything the transport would add.
  const bool unfiltered = hwnd == nullptr && filterMin == 0 && filterMax == 0;
  for (;;) {
    if (auto* tr = g().transport; tr && !(unfiltered && ts->sent.empty() && !ts->posted.empty())) {
      lk.unlock();
      tr->drain();
      lk.lock();
    }
    if (takeLocked(*ts, lk, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
    // Sleep ends at the earliest timer of the thread, or has no limit without timers.
    auto until = Clock::time_point::max();
    for (auto& t : ts->timers) until = std::min(until, t.due);
    if (!ts->sent.empty() || ts->newInput) continue;
    if (ts->hook) {
      LoopHook* hook = ts->hook;
      ts->waiting = true;
      // Released because the hook runs Qt events whose handlers use this API. An arrival before
      // runUntil has registered its wait is not lost: the pump keeps it in pendingWake_.
      lk.unlock();
      hook->runUntil(until);
      lk.lock();
      ts->waiting = false;
    } else {
      waitForInput(*ts, lk, until);
    }
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // A timer with its own callback needs no window. takeLocked put the callback into lParam.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, tickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  std::shared_ptr<Window> w;
  {
    std::lock_guard lk(g().m);
    w = findWindow(msg->hwnd);
  }
  // The window may have been destroyed between fetching the message and dispatching it.
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return callWindow(w, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

BOOL WaitMessage() {
  return MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  auto self = current();
  std::lock_guard lk(g().m);
  std::shared_ptr<ThreadState> owner = self;
  if (h) {
    auto w = findWindow(h);
    owner = w ? findThread(w->tid) : nullptr;
    if (!owner) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // At least 10 ms: 0 and 3 both become 10. A zero period would leave the timer due at every look.
  auto period = std::chrono::milliseconds(std::max<UINT>(elapseMs, 10));
  auto& timers = owner->timers;
  // The same window and id restart the existing timer with the new period and callback instead of
  // adding a second one.
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  // Without a window an unknown id is replaced by a fresh one, so the caller must keep the
  // returned id for KillTimer.
  if (!h && it == timers.end()) id = owner->nextTimerId++;
  Timer t{h, id, period, proc, Clock::now() + period};
  if (it != timers.end())
    *it = t;
  else
    timers.push_back(t);
  // Wakes the owner, which may be asleep until a later timer, so that it works out its wait again.
  notifyLocked(*owner, false);
  // Id 0 on a window is reported as 1, because 0 means failure. The timer itself is still stored
  // under 0.
  return id ? id : 1;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  auto self = current();
  std::lock_guard lk(g().m);
  std::shared_ptr<ThreadState> owner = self;
  if (h) {
    auto w = findWindow(h);
    owner = w ? findThread(w->tid) : nullptr;
  }
  if (owner) {
    auto& timers = owner->timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; });
    if (it != timers.end()) {
      // WM_TIMER is made only when it is fetched, so a tick that is due but not yet taken vanishes
      // with the timer.
      timers.erase(it);
      notifyLocked(*owner, false);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

DWORD GetTickCount() { return tickCount(); }

// ---- Registered messages ------------------------------------------------------------------------

UINT RegisterWindowMessage(const char* name) {
  // The table holds one record per line, so a line break in a name would split its record.
  if (!name || !*name || std::string_view(name).find('\n') != std::string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static std::mutex m;
  // Never deleted, so registrations made while static objects are being destroyed still find it.
  static std::map<std::string, UINT>* cache = new std::map<std::string, UINT>;
  std::lock_guard lk(m);
  // One table per user, in the runtime folder, so every process gives the same number.
  std::string path = paths::runtime() + "/registered-messages";
  std::string key = text::toLowerAscii(name);
  // The path is part of the key, so numbers cached for one runtime folder are not used for
  // another.
  std::string cacheKey = path + '\n' + key;
  if (auto it = cache->find(cacheKey); it != cache->end()) return it->second;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  UINT number = 0;
  // The exclusive lock covers both reading and appending, or two processes could give the same
  // number to different names. Closing the file releases it.
  if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    std::istringstream in(all);
    std::string line;
    UINT count = 0;
    while (std::getline(in, line)) {
      auto sp = line.find(' ');
      if (sp == std::string::npos) continue;
      ++count;
      if (line.compare(sp + 1, std::string::npos, key) == 0) number = static_cast<UINT>(std::stoul(line.substr(0, sp), nullptr, 16));
    }
    if (!number && count <= 0x3FFF) {
      // Numbers follow the count of records: with C000 to C002 taken, the next name gets C003. The
      // limit of 0x3FFF keeps the last one at 0xFFFF.
      number = 0xC000 + count;
      char rec[16];
      std::snprintf(rec, sizeof rec, "%04X ", number);
      std::string out = std::string(rec) + key + "\n";
      // Reading to the end left the file position there, so this appends. A short write discards
      // the number and the fallback below is used.
      if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) number = 0;
    }
  }
  if (fd >= 0) ::close(fd);
  if (!number) {
    // No shared table: numbers are then only this process's.
    number = static_cast<UINT>(0xFFFF - cache->size());
  }
  (*cache)[cacheKey] = number;
  return number;
}

}  // namespace nbx::win
