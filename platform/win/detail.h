#pragma once
// State shared by the sources of nbx_win: one lock guards every queue, window and object.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/input.h"
#include "platform/win/object.h"

namespace nbx::win::detail {

struct ThreadState;

struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool broadcast = false;          // only a top-level window takes it
  std::function<void()> call;      // SendToThread: run this instead of a window procedure
  std::function<void(LRESULT)> onDone;  // a send from another process: the reply
  std::shared_ptr<ThreadState> sender;  // null: nobody waits (notify, remote)
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  std::chrono::milliseconds period{0};
  TIMERPROC proc = nullptr;
  Clock::time_point due;
};

struct ThreadState {
  ~ThreadState();
  DWORD tid = 0;
  std::condition_variable cv;
  int wakeFd = -1;       // an eventfd, made for the first wait in the transport
  bool fdWait = false;   // blocked in the transport's waitInput: woken through wakeFd
  bool alive = true;
  bool waiting = false;  // inside a wait that a signalled object should end
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  bool newInput = false;  // posted since the thread last looked at its queue
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 1;
  LoopHook* hook = nullptr;
  int depth = 0;
  std::vector<std::weak_ptr<KernelObject>> owned;  // local mutexes this thread owns
  WinThread* thread = nullptr;
  bool ownsThreadObject = false;
};

struct Window {
  std::uint32_t handle = 0;
  std::string cls;
  std::string name;
  WNDPROC proc = nullptr;
  WindowProc fn;
  DWORD tid = 0;
  HWND parent = nullptr;
  DWORD style = 0;
  LONG_PTR user = 0;
  bool destroying = false;
  bool claimed = false;  // handle from the remote transport
};

struct WindowClass {
  std::string name;
  WNDPROC proc = nullptr;
  int windows = 0;
};

struct Global {
  std::mutex m;
  std::unordered_map<DWORD, std::shared_ptr<ThreadState>> threads;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> handles;
  std::uintptr_t nextHandle = 0x1000;
  std::unordered_map<std::uint32_t, std::shared_ptr<Window>> windows;
  std::map<std::string, WindowClass> classes;  // by lower-case name
  std::uint32_t nextLocalWindow = 0x100;
  RemoteTransport* transport = nullptr;
  InputReader* reader = nullptr;
  NamedObjects* named = nullptr;
};

Global& g();
// The calling thread's state (made on first use).
std::shared_ptr<ThreadState> current();
// Under the lock.
std::shared_ptr<ThreadState> findThread(DWORD tid);
std::shared_ptr<Window> findWindow(HWND h);
void notifyLocked(ThreadState& ts, bool posted);
// Wakes `ts` out of the transport's wait; under the lock, or after it with fdWait read under it.
void wakeInput(ThreadState& ts);
// Wakes `ts` wherever it waits (under the lock).
void wakeLocked(ThreadState& ts);
// A message wait of the calling thread: on the condition, or in the transport when it reads the
// thread's connections itself. The lock is held on entry and exit.
void waitForInput(ThreadState& ts, std::unique_lock<std::mutex>& lk, Clock::time_point until);
void signalWaitersLocked();
// Runs the messages sent to `ts` (the calling thread); the lock is held on entry and exit.
bool handleSentLocked(ThreadState& ts, std::unique_lock<std::mutex>& lk);
// Ends the calling thread's participation: windows, queue, owned mutexes.
void threadExit(const std::shared_ptr<ThreadState>& ts);
void removeThreadWindowsLocked(DWORD tid, std::vector<std::uint32_t>& released);
void abandonOwnedLocked(ThreadState& ts);
DWORD tickCount();

}  // namespace nbx::win::detail
