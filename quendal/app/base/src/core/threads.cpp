// Thread coordination and the single-instance check of the application object.
#include <cstdlib>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "dravit/dravit.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"

namespace win = nbx::win;

namespace {

constexpr DWORD kWaitStepMs = 6000;
constexpr int kMaxWaitHandles = 12;

// One ERROR record of the report channel, when it admits ERROR.
void reportError(const std::string& text) { ReportRecord(DRAVIT_ERROR, "quendal", __LINE__, text); }

// Record, error box, then the end of the program: nothing is saved.
[[noreturn]] void fatal(const char* where, unsigned id, const std::string& number) {
  std::string text = nbx::insertArgs(ConsoleText::text(id), {number});
  reportError(std::string(where) + " : " + text);
  nbx::ui::messageBox(text, nbx::ui::kMbIconError, AppTitle());
  std::abort();
}

// Lets the calling thread handle every message waiting in its queue.
void pumpPending() {
  win::MSG msg;
  win::WinThread* thread = win::CurrentThread();
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE))
    if (!thread->PumpMessage()) break;
}

}  // namespace

namespace {

// Returns once the calling thread owns `mutex`, keeping its messages moving; each 6000 ms round
// counts from its start and a round without the mutex is logged.
void waitPumping(HANDLE mutex, const char* where) {
  DWORD stepEnd = win::GetTickCount() + kWaitStepMs;
  for (;;) {
    DWORD now = win::GetTickCount();
    DWORD left = static_cast<std::int32_t>(stepEnd - now) > 0 ? stepEnd - now : 0;
    DWORD r = win::MsgWaitForMultipleObjects(1, &mutex, 0, left, win::QS_ALLINPUT);
    if (r == win::WAIT_OBJECT_0) return;
    if (r == win::WAIT_OBJECT_0 + 1) {
      pumpPending();
    } else if (r == win::WAIT_TIMEOUT) {
      reportError(std::string(where) + " : " + ConsoleText::text(IDS_WAIT_TIMEOUT));
      stepEnd = win::GetTickCount() + kWaitStepMs;
    } else {
      fatal(where, IDS_WAIT_FAILED, std::to_string(static_cast<int>(r)));
    }
  }
}

void releaseOrEnd(HANDLE mutex, const char* where) {
  if (win::ReleaseMutex(mutex)) return;
  fatal(where, IDS_RELEASE_MUTEX_FAILED, std::to_string(win::GetLastError()));
}

}  // namespace

void CQuendalApp::WaitOnThreadsMutex() { waitPumping(m_hThreadsMutex, "CQuendalApp::WaitOnThreadsMutex()"); }
void CQuendalApp::ReleaseThreadsMutex() { releaseOrEnd(m_hThreadsMutex, "CQuendalApp::ReleaseThreadsMutex()"); }

void CQuendalApp::WaitOnRegisterDatabaseMutex() {
  waitPumping(m_hRegisterDatabaseMutex, "CQuendalApp::WaitOnRegisterDatabaseMutex()");
}
void CQuendalApp::ReleaseRegisterDatabaseMutex() {
  releaseOrEnd(m_hRegisterDatabaseMutex, "CQuendalApp::ReleaseRegisterDatabaseMutex()");
}

BOOL CQuendalApp::WaitForMultiThreads(int& count, win::WinThread** threads) {
  if (count <= 0) return 1;
  // The wait's table holds 12 handles: the callers keep at most 12 threads running.
  const int waited = count < kMaxWaitHandles ? count : kMaxWaitHandles;
  HANDLE handles[kMaxWaitHandles] = {};
  for (int i = 0; i < waited; ++i)
    if (threads[i]) handles[i] = threads[i]->m_hThread;
  BOOL result = 1;
  DWORD n = static_cast<DWORD>(waited);
  DWORD r;
  for (;;) {
    pumpPending();
    r = win::MsgWaitForMultipleObjects(n, handles, 0, win::INFINITE, win::QS_ALLINPUT);
    if (r == win::WAIT_FAILED)
      fatal("CQuendalApp::WaitForMultiThreads()", IDS_WAIT_FAILED, std::to_string(win::GetLastError()));
    if (r < n) break;
    if (r != n) fatal("CQuendalApp::WaitForMultiThreads()", IDS_WAIT_FAILED, std::to_string(static_cast<int>(r)));
  }
  DWORD code = 0;
  win::GetExitCodeThread(handles[r], &code);
  if (code != 0) result = 0;
  delete threads[r];
  threads[r] = nullptr;
  // The others keep their order from index 0.
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (threads[i]) threads[kept++] = threads[i];
  for (int i = kept; i < count; ++i) threads[i] = nullptr;
  --count;
  return result;
}

BOOL CQuendalApp::CheckSingleInstance() {
  // Held, never closed, for the life of the first instance: the trap relay program watches it.
  [[maybe_unused]] static HANDLE instance = nullptr;
  HANDLE h = win::CreateMutex(nullptr, 1, "Local\\QuendalSharedMutex");
  if (!h || win::GetLastError() != win::ERROR_ALREADY_EXISTS) {
    if (h) instance = h;
    return 1;
  }
  win::CloseHandle(h);
  win::SendMessage(win::HWND_BROADCAST, g_uActivateFirstInstanceMessage, 0, 0);
  // A window manager may keep the first's window where it is: the second says why it ends.
  MessageBoxId(IDS_ALREADY_RUNNING, nbx::ui::kMbOk | nbx::ui::kMbIconInformation);
  return 0;
}
