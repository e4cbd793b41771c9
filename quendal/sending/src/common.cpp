// Helpers shared by the run's sources.
#include "common.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "model/vpndevice.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "quendaltask/tasks.h"
#include "resource.h"

namespace win = nbx::win;

namespace nbx::sending {

namespace {
// Recursive, so a thread that already holds it may take it again, as when a condition run by
// PumpUntilImpl takes a ThreadsLock itself.
std::recursive_mutex g_ownThreadsLock;  // without an application object (tools, tests)
// Asked afresh at each lock and each unlock, so the application's mutex must neither appear nor go
// away between the two; otherwise the unlock would go to the other lock.
bool useApp() {
  CQuendalApp* app = GetQuendalApp();
  return app && app->m_hThreadsMutex;
}
}  // namespace

void LockThreads() {
  if (useApp())
    GetQuendalApp()->WaitOnThreadsMutex();
  else
    g_ownThreadsLock.lock();
}

void UnlockThreads() {
  if (useApp())
    GetQuendalApp()->ReleaseThreadsMutex();
  else
    g_ownThreadsLock.unlock();
}

// The module's strings are registered before the load, so the first text asked for needs no
// earlier setup call.
std::string Text(unsigned id, const std::vector<std::string>& args) {
  RegisterSendingStrings();
  return nbx::insertArgs(ui::loadString(kModule, id), args);
}

int Box(unsigned id, unsigned style, const std::vector<std::string>& args) {
  return ui::messageBox(Text(id, args), style, AppTitle());
}

// The line number in the record is this helper's own, so the source name is what tells callers
// apart.
void Report(int severity, const char* source, const std::string& text) {
  ReportRecord(severity, source, __LINE__, text);
}

// The record is written before the box opens, so it exists while the box waits for an answer. The
// abort runs no destructors: locks held by the caller are not given back.
void Fatal(const char* source, const std::string& record, unsigned boxId) {
  Report(DRAVIT_ERROR, source, record);
  Box(boxId, ui::kMbIconError);
  std::abort();
}

void Probe(const std::string& text) { WriteProbeLog(text); }

// Does nothing without a task list. A null device leaves the name in the text empty.
void EndDevice(CQuendalTasks* tasks, unsigned row, unsigned state, unsigned textId, CVpnDevice* device) {
  if (!tasks) return;
  tasks->SetTaskProgress(row, kTaskProgressComplete);
  tasks->SetTaskState(row, state, Text(textId, {device ? device->GetName() : ""}), kTaskLevelError);
}

// Takes no lock itself: for a shared list the caller must hold the threads mutex from the search
// to the insertion, or two threads could both add the device.
void AddUnique(std::list<CVpnDevice*>& list, CVpnDevice* device) {
  if (!Contains(list, device)) list.push_back(device);
}

void AddUniqueLocked(std::list<CVpnDevice*>& list, CVpnDevice* device) {
  ThreadsLock lock;
  AddUnique(list, device);
}

// Compares pointers, so two objects describing the same device count as different.
bool Contains(const std::list<CVpnDevice*>& list, const CVpnDevice* device) {
  return std::find(list.begin(), list.end(), device) != list.end();
}

bool AuditFilesGenerated() {
  CQuendalApp* app = GetQuendalApp();
  return app && (app->m_bYrtFilesGenerationForAnalysis || app->m_bYrtFilesGenerationForCollect);
}

bool UpdateAtScheduled() { return GetDocumentValues().updateAtDate != -1; }

bool IsUninstalled(CVpnDevice* device) { return device->IsUninstalled(); }

// With modifiedOnly at 0 the modified state is not looked at and only the installed state decides.
bool IsSkipped(CVpnDevice* device, int modifiedOnly) {
  if (modifiedOnly && !device->IsModified()) return true;
  return !device->IsInstalled();  // uninstalled or transparent
}

void WaitForFreeContext(win::HWND runWindow, unsigned pauseMs) {
  if (runWindow && win::GetWindowThreadProcessId(runWindow, nullptr) == win::GetCurrentThreadId()) {
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessage(&msg);
    }
  }
  win::Sleep(pauseMs);
}

// The condition is tested once before any message is handled, so one that is already true returns
// at once. The lock is held for the test alone, never while a message is dispatched or the thread
// waits, so other threads can change what the condition reads.
void PumpUntilImpl(bool (*done)(void*), void* ctx, const char* where) {
  HANDLE* idle = GetQuendalApp() ? GetQuendalApp()->GetIdleWaitEvent() : nullptr;
  for (;;) {
    {
      ThreadsLock lock;
      if (done(ctx)) return;
    }
    // Every pending message, looking at the condition again after each one.
    win::MSG msg;
    // Leaving right after the message that fulfilled the condition keeps the later ones queued for
    // the thread's next pump.
    bool left = false;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessage(&msg);
      ThreadsLock lock;
      if (done(ctx)) {
        left = true;
        break;
      }
    }
    if (left) return;
    const HANDLE* handles = idle && *idle ? idle : nullptr;
    // The 100 ms limit lets the loop notice a change made by another thread that sent no message
    // here.
    win::DWORD r = win::MsgWaitForMultipleObjects(handles ? 1 : 0, handles, 0, 100, win::QS_ALLINPUT);
    // The result for new input is the number of handles: 1 with the idle event, where 0 means the
    // event itself, and 0 without it.
    const win::DWORD input = handles ? 1 : 0;
    if (r != win::WAIT_OBJECT_0 && r != input && r != win::WAIT_TIMEOUT) {
      std::string text = Text(IDS_MSGWAIT_FAILED, {std::to_string(r)});
      Report(DRAVIT_ERROR, "newsendconfigclasses", std::string(where) + text);
      ui::messageBox(text, ui::kMbIconError, AppTitle());
      std::abort();
    }
  }
}

}  // namespace nbx::sending
