#pragma once
// The extension points of platform/win: kernel objects that the waits accept, the hook through which
// an event loop (Qt's) drains a thread's queue, and the transports that platform/ipc installs for
// named objects and windows of other processes. Callers of the system code do not need this header.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/win/win.h"

namespace nbx::win {

using Clock = std::chrono::steady_clock;

enum class Acquire { No, Yes, Abandoned };

// A waitable object. tryAcquire and undo run under the library's lock (no blocking there).
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Takes the object for thread `tid` when it is signalled (an auto-reset event resets, a mutex
  // becomes owned, a semaphore counts down).
  virtual Acquire tryAcquire(DWORD tid) = 0;
  // Gives back what tryAcquire took (a wait for all that could not get all).
  virtual void undo(DWORD tid) {}
  // True when another process can signal it: waits on it look again at short intervals.
  virtual bool crossProcess() const { return false; }
  // Crossing-process objects may block the thread directly when it waits on them alone.
  virtual bool blockingAcquire(DWORD tid, Clock::time_point deadline, Acquire& result) { return false; }
  // ReleaseMutex on this object; false with the error code in `error`.
  virtual bool releaseMutex(DWORD tid, DWORD& error) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  virtual bool waitable() const { return true; }
};

// Enters an object into the handle table.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookupHandle(HANDLE h);
// Wakes every waiting thread so that it looks at its objects again (call after signalling).
void signalWaiters();

// An event loop that drains one thread's queue (Qt's, platform/win/qt.h).
class LoopHook {
 public:
  virtual ~LoopHook() = default;
  // Something arrived in the queue: `posted` once per posted message (and the quit), else a sent
  // message or a timer change. May be called from any thread, with the library's lock held: only
  // schedule work.
  virtual void arrived(bool posted) = 0;
  // An object was signalled while the hooked thread waits (any thread, lock held).
  virtual void wake() = 0;
  // On the hooked thread, inside a wait: run the event loop until woken or until `until`.
  virtual void runUntil(Clock::time_point until) = 0;
};
// Installs a hook for the calling thread (nullptr removes it).
void setLoopHook(LoopHook* hook);
// Number of waits (MsgWait, SendMessage, GetMessage) the calling thread is inside.
int waitDepth();
// Handles every message sent to the calling thread; true if one was handled.
bool handleSentMessages();
// When the next timer of the calling thread is due.
std::optional<Clock::time_point> nextTimerDue();
// Count of posted messages in the calling thread's queue.
std::size_t postedCount();

// Windows and named objects of other processes (platform/ipc).
class RemoteTransport {
 public:
  virtual ~RemoteTransport() = default;
  // A handle unique among the user's processes for a new window of this process (0: none).
  virtual std::uint32_t claim() = 0;
  virtual void release(std::uint32_t handle) = 0;
  // Posts to a window of another process: 0, ERROR_INVALID_WINDOW_HANDLE or ERROR_NOT_ENOUGH_QUOTA.
  virtual DWORD post(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Sends and waits for the result (at most `timeoutMs`); 0 or an error code.
  virtual DWORD send(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                     DWORD timeoutMs) = 0;
  // Sends to every window of the other processes that is top-level there.
  virtual void broadcast(UINT msg, WPARAM wParam, LPARAM lParam, bool wait) = 0;
  // Takes what other processes sent into this process's queues now.
  virtual void drain() = 0;
};
void setRemoteTransport(RemoteTransport* transport);

// Creation of named objects (platform/ipc). Each sets the last error (0, 183, 5 ...).
class NamedObjects {
 public:
  virtual ~NamedObjects() = default;
  virtual HANDLE createMutex(const char* name, bool initialOwner) = 0;
  virtual HANDLE openMutex(const char* name) = 0;
};
void setNamedObjects(NamedObjects* provider);

// Receiving side of the remote transport: hands a message from another process to the owner of a
// local window. deliverPosted: 0, 1400 or 1816. deliverSent calls `done` with the result once the
// owner handled it (or 0 when it cannot).
DWORD deliverPosted(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, bool broadcast = false);
void deliverSent(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, bool broadcast,
                 std::function<void(LRESULT)> done);

}  // namespace nbx::win
