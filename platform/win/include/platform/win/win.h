#pragma once
// Stands in for the window, message, thread and synchronisation calls of the original platform
// (user and kernel). Windows are entries of a process-wide handle table with a window procedure and
// an owner thread; every thread gets a message queue on its first call; worker threads run their own
// loop; the user-interface thread's queue is drained from Qt's event loop (platform/win/qt.h).
// Handles, message numbers, results and error codes keep the values callers test for. Named
// objects and windows of other processes are reached through platform/ipc, which plugs into the
// hooks of platform/win/object.h.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nbx::win {

using BOOL = int;
using UINT = unsigned;
using DWORD = std::uint32_t;
using ATOM = std::uint16_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;

struct HWND__;
using HWND = HWND__*;  // a window handle; its value fits in 32 bits
struct HANDLE__;
using HANDLE = HANDLE__*;  // a kernel-object handle (event, mutex, semaphore, thread, mapping)

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

inline HWND hwndFromValue(std::uint32_t v) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v)); }
inline std::uint32_t hwndValue(HWND h) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)); }
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// PeekMessage.
inline constexpr UINT PM_NOREMOVE = 0x0;
inline constexpr UINT PM_REMOVE = 0x1;
inline constexpr UINT PM_NOYIELD = 0x2;

// Wake masks of MsgWaitForMultipleObjects.
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_INPUT = 0x0C07;
inline constexpr DWORD QS_ALLEVENTS = 0x04BF;
inline constexpr DWORD QS_ALLINPUT = 0x1CFF;

// Wait results.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD STILL_ACTIVE = 259;

// System error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// Thread priorities and creation flags.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

// Window longs.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_USERDATA = -21;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_RESTORE = 9;

// Window styles kept by the table (no drawing here).
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Most queued posted messages per thread; one more fails with ERROR_NOT_ENOUGH_QUOTA.
inline constexpr std::size_t kQueueLimit = 10000;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using THREAD_START_ROUTINE = DWORD (*)(void*);
// A window procedure that may carry state (a member function bound to its object, a lambda).
using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  void* hInstance = nullptr;
  const char* lpszClassName = nullptr;
};

struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HWND hwndParent = nullptr;
  DWORD style = 0;
  const char* lpszName = nullptr;
  const char* lpszClass = nullptr;
};

// ---- Errors -------------------------------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD code);
// The system's text of an error code ("The operation completed successfully.", ...).
std::string ErrorText(DWORD code);

// ---- Window classes and windows -----------------------------------------------------------------
ATOM RegisterClass(const WNDCLASS* wc);
BOOL UnregisterClass(const char* className, void* hInstance);
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, void* menu, void* hInstance, void* param);
HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, void* menu, void* hInstance, void* param);
// A hidden window of no registered class whose procedure is `proc` (unhandled messages: return
// DefWindowProc). The window belongs to the calling thread.
HWND CreateMessageWindow(WindowProc proc, const char* windowName = "", HWND parent = nullptr);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsIconic(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND FindWindow(const char* className, const char* windowName);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
// Replaces the procedure of a window with a stateful one; returns false for an unknown window.
bool SetWindowProc(HWND hwnd, WindowProc proc);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Messages -----------------------------------------------------------------------------------
// The same name gives the same number in every process of the user, in 0xC000..0xFFFF.
UINT RegisterWindowMessage(const char* name);
// Handle 0 posts to the caller's own thread. A destroyed window fails with 1400, a full queue 1816.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Across threads it blocks until handled; while blocked, the caller handles messages sent to it.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SendNotifyMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Returns 0 for WM_QUIT, -1 on error, else non-zero.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
LRESULT DispatchMessage(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);
BOOL WaitMessage();
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
DWORD GetTickCount();

// Runs `fn` on thread `threadId` as a sent message: blocks until it ran there (directly when the
// caller is that thread). Returns false when the thread has no queue or ended before running it.
bool SendToThread(DWORD threadId, const std::function<void()>& fn);

// The user-interface thread (set by nbx::win::qt::attach), 0 while there is none.
DWORD UiThreadId();
void SetUiThreadId(DWORD threadId);
// Carries a call of a user-interface stand-in made on a worker over to the user-interface thread
// as a blocking send; runs it directly on that thread, or when there is none.
bool CallOnUiThread(const std::function<void()>& fn);

// ---- Threads ------------------------------------------------------------------------------------
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
HANDLE CreateThread(void* security, std::size_t stackSize, THREAD_START_ROUTINE start, void* param, DWORD flags,
                    DWORD* threadId);
// The same with a callable; the result is the thread's exit code.
HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* threadId = nullptr);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
void Sleep(DWORD ms);

struct SYSTEM_INFO {
  DWORD dwNumberOfProcessors = 0;
  DWORD dwPageSize = 0;
};
void GetSystemInfo(SYSTEM_INFO* info);

// ---- Synchronisation ----------------------------------------------------------------------------
// A name ("Local\\...") makes the object shared between the user's processes (platform/ipc); then
// GetLastError tells 0 (created) or ERROR_ALREADY_EXISTS (183).
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutex(void* security, BOOL initialOwner, const char* name);
HANDLE OpenMutex(DWORD access, BOOL inherit, const char* name);
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateSemaphore(void* security, long initialCount, long maximumCount, const char* name);
BOOL ReleaseSemaphore(HANDLE semaphore, long releaseCount, long* previousCount);
BOOL CloseHandle(HANDLE h);
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// Results: WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i (a mutex whose owner ended), WAIT_TIMEOUT,
// WAIT_FAILED. MsgWaitForMultipleObjects also returns WAIT_OBJECT_0 + count when input of the wake
// mask arrived in the caller's queue since it last looked.
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);

// ---- Thread objects with their own loop ---------------------------------------------------------
// A thread object: either a worker running a function, or a thread with its own message loop
// (override InitInstance to return true) whose thread messages go to the handlers registered with
// OnThreadMessage. With m_bAutoDelete set, the object deletes itself when its thread ends; clear it
// to keep the handle and the exit code readable until the owner deletes the object.
class WinThread {
 public:
  using Worker = std::function<DWORD()>;
  WinThread();
  explicit WinThread(Worker worker);
  virtual ~WinThread();
  WinThread(const WinThread&) = delete;
  WinThread& operator=(const WinThread&) = delete;

  bool CreateThread(DWORD flags = 0, std::size_t stackSize = 0);
  DWORD ResumeThread();
  BOOL SetThreadPriority(int priority);
  int GetThreadPriority();
  BOOL PostThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  virtual bool InitInstance();  // true: run the message loop
  virtual int ExitInstance();   // the exit code of a looping thread
  virtual int Run();            // the message loop, until WM_QUIT
  // Takes one message and handles it; false on WM_QUIT.
  virtual bool PumpMessage();
  // Handles one message taken from the queue: PreTranslateMessage, then the thread-message handler
  // (no window) or the window procedure.
  void HandleMessage(MSG& msg);
  // Called with each message before it is handled; true when it was handled here.
  virtual bool PreTranslateMessage(MSG* msg);
  void OnThreadMessage(UINT msg, std::function<void(WPARAM, LPARAM)> handler);

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  bool m_bAutoDelete = true;
  MSG m_msgCur;

 private:
  friend struct ThreadStarter;
  Worker worker_;
  std::function<void(WPARAM, LPARAM)>* findHandler(UINT msg);
  struct Handlers;
  Handlers* handlers_;
};

// Starts a worker thread on `fn(param)` (priority, stack size, creation flags as the caller gives).
// Returns nullptr (GetLastError set) when no thread can be started.
WinThread* BeginThread(DWORD (*fn)(void*), void* param, int priority = THREAD_PRIORITY_NORMAL,
                       std::size_t stackSize = 0, DWORD flags = 0);
// Starts a thread object made by the caller (a class derived from WinThread).
WinThread* BeginThread(WinThread* thread, int priority = THREAD_PRIORITY_NORMAL, std::size_t stackSize = 0,
                       DWORD flags = 0);
// The thread object of the calling thread; a thread not started by BeginThread gets a plain one
// (not deleted automatically) on first use.
WinThread* CurrentThread();

}  // namespace nbx::win
