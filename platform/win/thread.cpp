// Threads: handles that can be waited on after the end, exit codes, priorities, thread objects
// with their own message loop.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "detail.h"

namespace nbx::win {
using namespace detail;

namespace {

// The waitable state of one thread. It is shared by the handle and by threadMain, so it outlives
// whichever of the two goes first.
class ThreadObject : public KernelObject {
 public:
  // Waiting on a thread takes nothing away, so once ended is set every later wait succeeds too.
  Acquire tryAcquire(DWORD) override { return ended ? Acquire::Yes : Acquire::No; }
  DWORD tid = 0;
  bool started = false;  // tid known
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  // The body starts only when this is 0. Suspension holds back the start; it does not stop a body
  // that is already running.
  int suspendCount = 0;
  std::condition_variable cv;  // start and resume, under the library's lock
  std::function<DWORD()> body;
};

// Normal and higher priorities all map to 0, which applyPriority treats as nothing to do.
int niceOf(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    default: return 0;
  }
}

void applyPriority(DWORD tid, int priority) {
  // Raising needs a privilege this program does not have: only lower priorities reach the system.
  int nice = niceOf(priority);
  // On Linux a thread id given with PRIO_PROCESS changes that one thread, not the whole process.
  if (nice > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// Reports its id before it waits for the resume, since StartThread blocks until started is set
// even for a suspended thread.
void* threadMain(void* arg) {
  auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(arg);
  // Takes over the heap-allocated pointer from StartThread; obj then keeps the state alive even if
  // the handle is closed while the thread runs.
  std::shared_ptr<ThreadObject> obj = std::move(*holder);
  delete holder;
  auto ts = current();
  {
    std::unique_lock lk(g().m);
    obj->tid = ts->tid;
    obj->started = true;
    obj->cv.notify_all();
    obj->cv.wait(lk, [&] { return obj->suspendCount == 0; });
  }
  applyPriority(obj->tid, obj->priority);
  DWORD code = 0;
  auto body = std::move(obj->body);
  code = body();
  // Destroys what the body captured before the thread counts as ended, so a waiter does not race
  // with those destructors.
  body = nullptr;
  threadExit(ts);
  std::lock_guard lk(g().m);
  // Set after threadExit, so whoever waited on the handle finds that step finished. The exit code
  // is written under the same lock, before any waiter can look.
  obj->ended = true;
  obj->exitCode = code;
  signalWaitersLocked();
  return nullptr;
}

std::shared_ptr<ThreadObject> threadObject(HANDLE h) {
  return std::dynamic_pointer_cast<ThreadObject>(lookupHandle(h));
}

}  // namespace


// Returns when the new thread has reported its id, so both the handle and *threadId are usable at
// once. The body may already be running by then, unless CREATE_SUSPENDED was given.
HANDLE StartThread(std::function<DWORD()> body, DWORD flags, DWORD* threadId) {
  auto obj = std::make_shared<ThreadObject>();
  obj->body = std::move(body);
  obj->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE h = insertHandle(obj);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached because nobody joins it; its end is learned through the ended flag of the handle's
  // object.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  // Ownership passes to threadMain, which frees it; if the thread cannot be created it is freed
  // here.
  auto* arg = new std::shared_ptr<ThreadObject>(obj);
  if (::pthread_create(&th, &attr, threadMain, arg) != 0) {
    pthread_attr_destroy(&attr);
    delete arg;
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_attr_destroy(&attr);
  std::unique_lock lk(g().m);
  obj->cv.wait(lk, [&] { return obj->started; });
  if (threadId) *threadId = obj->tid;
  return h;
}

HANDLE CreateThread(void*, std::size_t, THREAD_START_ROUTINE start, void* param, DWORD flags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return StartThread([start, param] { return start(param); }, flags, threadId);
}

// Returns the count before the call, or -1 for a bad handle. A suspended thread gives 1 and
// starts; a further call gives 0 and changes nothing.
DWORD ResumeThread(HANDLE h) {
  auto t = threadObject(h);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard lk(g().m);
  int prev = t->suspendCount;
  if (t->suspendCount > 0 && --t->suspendCount == 0) t->cv.notify_all();
  return static_cast<DWORD>(prev);
}

// Gives STILL_ACTIVE until the thread has ended.
BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
  auto t = threadObject(h);
  if (!t || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lk(g().m);
  *exitCode = t->exitCode;
  return TRUE;
}

DWORD GetThreadId(HANDLE h) {
  auto t = threadObject(h);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return t->tid;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  static const int allowed[] = {THREAD_PRIORITY_IDLE,   THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
                                THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                THREAD_PRIORITY_TIME_CRITICAL};
  if (std::find(std::begin(allowed), std::end(allowed), priority) == std::end(allowed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto t = threadObject(h);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool running;
  DWORD tid;
  {
    std::lock_guard lk(g().m);
    t->priority = priority;
    // A thread still suspended only gets the value stored, and threadMain applies it on resume.
    // After the end the system could have given the id to another thread, so it is left alone.
    running = t->suspendCount == 0 && !t->ended;
    tid = t->tid;
  }
  if (running) applyPriority(tid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  auto t = threadObject(h);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    // Lies outside the accepted priorities, so it cannot be mistaken for one.
    return 0x7FFFFFFF;
  }
  std::lock_guard lk(g().m);
  return t->priority;
}

// ---- WinThread ----------------------------------------------------------------------------------

struct WinThread::Handlers {
  std::unordered_map<UINT, std::function<void(WPARAM, LPARAM)>> map;
};

// Body of each thread started by WinThread::CreateThread. It runs either the worker function or
// InitInstance followed by the message loop; if InitInstance returns false, ExitInstance alone
// supplies the exit code.
struct ThreadStarter {
  static DWORD run(WinThread* t) {
    auto ts = current();
    {
      std::lock_guard lk(g().m);
      // Makes CurrentThread() return this object while the worker or the loop runs.
      ts->thread = t;
    }
    DWORD code;
    if (t->worker_) {
      code = t->worker_();
    } else if (t->InitInstance()) {
      code = static_cast<DWORD>(t->Run());
    } else {
      code = static_cast<DWORD>(t->ExitInstance());
    }
    {
      std::lock_guard lk(g().m);
      // Cleared before the delete below, so the thread's state does not keep a pointer to a
      // deleted object.
      ts->thread = nullptr;
    }
    // Read after the body, so the thread itself may still change the flag. From here on an object
    // that deletes itself must not be used by others.
    if (t->m_bAutoDelete) delete t;
    return code;
  }
};

WinThread::WinThread() : handlers_(new Handlers) {}
WinThread::WinThread(Worker worker) : worker_(std::move(worker)), handlers_(new Handlers) {}

WinThread::~WinThread() {
  // May run on the thread itself when it deletes its own object; closing the handle then does not
  // end the thread.
  if (m_hThread) CloseHandle(m_hThread);
  delete handlers_;
}

bool WinThread::CreateThread(DWORD flags, std::size_t) {
  // Started suspended in every case, so m_hThread and m_nThreadID are set before the body can read
  // them.
  m_hThread = StartThread([this] { return ThreadStarter::run(this); }, flags | CREATE_SUSPENDED, &m_nThreadID);
  if (!m_hThread) return false;
  // The queue exists before the thread runs, so that posts made right after the start arrive.
  if (!(flags & CREATE_SUSPENDED)) ::nbx::win::ResumeThread(m_hThread);
  return true;
}

DWORD WinThread::ResumeThread() { return ::nbx::win::ResumeThread(m_hThread); }
BOOL WinThread::SetThreadPriority(int priority) { return ::nbx::win::SetThreadPriority(m_hThread, priority); }
int WinThread::GetThreadPriority() { return ::nbx::win::GetThreadPriority(m_hThread); }
BOOL WinThread::PostThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::nbx::win::PostThreadMessage(m_nThreadID, msg, wParam, lParam);
}

bool WinThread::InitInstance() { return false; }
// After a normal loop m_msgCur still holds WM_QUIT, so PostQuitMessage(5) gives exit code 5.
// Without a quit message the code is 0.
int WinThread::ExitInstance() { return static_cast<int>(m_msgCur.message == WM_QUIT ? m_msgCur.wParam : 0); }

int WinThread::Run() {
  while (PumpMessage()) {
  }
  return ExitInstance();
}

bool WinThread::PumpMessage() {
  if (GetMessage(&m_msgCur, nullptr, 0, 0) <= 0) return false;
  // The handler works on a copy, because one that pumps messages itself would overwrite m_msgCur.
  MSG msg = m_msgCur;
  HandleMessage(msg);
  return true;
}

// PreTranslateMessage can swallow the message by returning true. After that, messages without a
// window go to the handler registered for their number, and the rest go to their window.
void WinThread::HandleMessage(MSG& msg) {
  if (PreTranslateMessage(&msg)) return;
  if (!msg.hwnd) {
    if (auto* h = findHandler(msg.message))
      (*h)(msg.wParam, msg.lParam);
    else
      DispatchMessage(&msg);  // a thread timer's procedure
    return;
  }
  TranslateMessage(&msg);
  DispatchMessage(&msg);
}

namespace {
// 0 means that no user-interface thread has been named.
std::atomic<DWORD> uiThread{0};
}

DWORD UiThreadId() { return uiThread.load(); }
void SetUiThreadId(DWORD threadId) { uiThread = threadId; }

// Runs fn in place on the user-interface thread itself, or when none is named. From other threads
// it goes through SendToThread, whose false result means that fn did not run.
bool CallOnUiThread(const std::function<void()>& fn) {
  DWORD ui = uiThread.load();
  if (!ui || ui == GetCurrentThreadId()) {
    fn();
    return true;
  }
  return SendToThread(ui, fn);
}

bool WinThread::PreTranslateMessage(MSG*) { return false; }

// A second handler for the same number replaces the first. The map has no lock, so register before
// the thread starts or on the thread itself.
void WinThread::OnThreadMessage(UINT msg, std::function<void(WPARAM, LPARAM)> handler) {
  handlers_->map[msg] = std::move(handler);
}

// The pointer leads into the map; adding handlers for other numbers does not invalidate it.
std::function<void(WPARAM, LPARAM)>* WinThread::findHandler(UINT msg) {
  auto it = handlers_->map.find(msg);
  return it == handlers_->map.end() ? nullptr : &it->second;
}

WinThread* BeginThread(DWORD (*fn)(void*), void* param, int priority, std::size_t stackSize, DWORD flags) {
  if (!fn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return BeginThread(new WinThread([fn, param] { return fn(param); }), priority, stackSize, flags);
}

// Takes ownership of the object: on failure it is deleted here, and after the start it deletes
// itself at the end unless m_bAutoDelete is cleared.
WinThread* BeginThread(WinThread* thread, int priority, std::size_t stackSize, DWORD flags) {
  if (!thread->CreateThread(flags | CREATE_SUSPENDED, stackSize)) {
    // Saved because the destructor may change the last error.
    DWORD e = GetLastError();
    delete thread;
    SetLastError(e);
    return nullptr;
  }
  // Set while the thread is still suspended, so the body runs with this priority from its first
  // step.
  thread->SetThreadPriority(priority);
  if (!(flags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

// A thread that was not started through a WinThread gets an object on its first call, and later
// calls return the same one. It has no thread handle, and ownsThreadObject records that the
// thread's state owns it.
WinThread* CurrentThread() {
  auto ts = current();
  {
    std::lock_guard lk(g().m);
    if (ts->thread) return ts->thread;
  }
  auto* t = new WinThread();
  t->m_bAutoDelete = false;
  t->m_nThreadID = ts->tid;
  std::lock_guard lk(g().m);
  ts->thread = t;
  ts->ownsThreadObject = true;
  return t;
}

}  // namespace nbx::win
