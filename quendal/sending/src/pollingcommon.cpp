// The polling run's helpers, the version gate, the latest-results lists and the invalid-versions
// dialog's records.
#include "pollingcommon.h"

#include <algorithm>
#include <atomic>

#include "app/helpers.h"
#include "common.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "kelvet/log.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "quendaltask/tasks.h"
#include "sending/host.h"
#include "sending/update.h"

namespace win = nbx::win;
using nbx::sending::ThreadsLock;

namespace nbx::polling {

void PollTaskMessage(CQuendalTasks* tasks, unsigned id) {
  if (tasks) tasks->SetMessage(PollingText::format(id));
}

// Ends the display only: the record stays in the run, and callers such as SendNewKeysJob remove it
// afterwards. Without a task list nothing is done.
void EndRow(CVpnInterrogationsBeforeAction* r, unsigned state, unsigned textId, unsigned level) {
  if (!r->m_pTasks) return;
  r->m_pTasks->SetTaskProgress(r->m_task, kTaskProgressComplete);
  r->m_pTasks->SetTaskState(r->m_task, state, PollingText::format(textId, {r->m_pDevice->GetName()}), level);
}

// The text and state passed in serve only codes other than a timeout or an abort; those two have
// their own text and ignore the arguments.
void EndRowByCode(CVpnInterrogationsBeforeAction* r, int code, unsigned otherText, unsigned otherState) {
  if (code == FailTimeout)
    EndRow(r, kTaskStateTimeout, IDS_POLL_TIMEOUT, kTaskLevelError);
  else if (code == FailAborted)
    EndRow(r, kTaskStateCancelled, IDS_POLL_ABORTED, kTaskLevelError);
  else
    EndRow(r, otherState, otherText, kTaskLevelError);
}

void EndRowCompleted(CVpnInterrogationsBeforeAction* r, unsigned state) {
  if (r->m_pTasks) {
    r->m_pTasks->SetTaskProgress(r->m_task, kTaskProgressComplete);
    r->m_pTasks->SetTaskState(r->m_task, state);
  }
  // Outside the test, so a device counts as completed even when there is no task list to show it
  // in.
  r->m_pRun->AppendCompleted(r->m_pDevice);
}

void AppendCompleted(CVpnDevice* device) {
  // The lock is needed because the list is shared between threads. No duplicate check is made: a
  // device added twice is listed twice.
  ThreadsLock lock;
  SucceededDevices.push_back(device);
}

void AppendFailed(CVpnDevice* device) {
  ThreadsLock lock;
  FailedDevices.push_back(device);
}

void LocalCryptoError(CVpnInterrogationsBeforeAction* r) {
  PollingText::message(IDS_POLL_CRYPTO_ERROR, ui::kMbIconError);
  const win::HWND window = r->m_pRun ? r->m_pRun->GetWindowHandle() : nullptr;
  // Posting leaves the closing of the record to the thread that owns the window, since this runs
  // on a sending worker. The record itself travels as LPARAM. Without a run or a window the post
  // is skipped and the code below closes the record.
  if (window && win::PostMessage(window, WM_POLL_LOCAL_CRYPTO_ERROR, 0, reinterpret_cast<win::LPARAM>(r))) return;
  Log_Warning(__FILE__, __LINE__, "PostMessage() failed");
  // Nobody else will close the record: it is closed here, as its handler would.
  if (r->m_pTasks) {
    r->m_pTasks->SetTaskProgress(r->m_task, kTaskProgressComplete);
    r->m_pTasks->SetTaskState(r->m_task, kTaskStateFailed, PollingText::format(IDS_POLL_CRYPTO_COMPUTING, {r->m_pDevice->GetName()}),
                              kTaskLevelError);
  }
  // Last, after the final use of the record's row and device.
  if (r->m_pRun) r->m_pRun->RemoveRecord(r);
}

win::WinThread* StartPollingWorker(win::DWORD (*proc)(void*), void* param) {
  // Created suspended so that m_bAutoDelete is cleared before the thread can run. A short worker
  // could otherwise finish and delete its thread object while the caller still holds the pointer
  // to wait on.
  win::WinThread* t = BeginThreadOrExit(proc, param, win::THREAD_PRIORITY_NORMAL, 0, win::CREATE_SUSPENDED);
  t->m_bAutoDelete = false;
  t->ResumeThread();
  return t;
}

}  // namespace nbx::polling

using namespace nbx::polling;

// ---- the version gate ---------------------------------------------------------------------------

std::string PollingMinimumVersion(int operation, int packageId) {
  // An operation without a case gives an empty string, which IsVersionAdequate takes as no
  // minimum. For external devices the package counts: package 2 needs "06.01.09", while 0 or 1
  // needs "06.01.01".
  switch (operation) {
    case PollChangeSystemKeys:
      return "02.04.00";
    case PollChangeBaseKeys:
      return "04.01.23";
    case PollFrontEndAfterExchange:
    case PollFrontEndUpdate:
    case PollUpdateAt:
    case PollCancelUpdateAt:
      return "04.06.01";
    case PollApplyRoutes:
      return "04.02.10";
    case PollOcspCertificates:
      return "06.01.10";
    case PollExternalDevices:
      return packageId >= 2 ? "06.01.09" : "06.01.01";
    case PollSnatByDscp:
      return "06.01.11";
    default:
      return {};
  }
}

// The comparison is by text, which orders versions correctly only while the fields are
// zero-padded: "04.02.10" passes "04.01.23" at the fourth digit. An unpadded "4.01.00" would pass
// too, as '4' sorts after '0'. An empty version fails unless the minimum is empty.
bool IsVersionAdequate(const std::string& version, const std::string& minimum) {
  if (minimum.empty()) return true;
  return !version.empty() && version.compare(minimum) >= 0;
}

int GetPackageId(const CVpnDevice* device) {
  // The cast of a null device gives null, so a missing device, another kind of device and one
  // without a package all return 0.
  const auto* halvex = dynamic_cast<const COsmalDevice*>(device);
  const CExternalPackage* package = halvex ? halvex->GetAttachedPackage().get() : nullptr;
  return package ? package->GetVersion() : 0;
}

// ---- the latest-results lists -------------------------------------------------------------------

namespace {

// The two front-end operations share one list, so adding, removing or clearing under one code also
// shows under the other.
int PollListCode(int operation) { return operation == PollFrontEndAfterExchange ? PollFrontEndUpdate : operation; }

void PollMarkModified() {
  if (CQuendalDocument* d = ProgramDocument()) d->SetModifiedFlag(1);
}

}  // namespace

void AddLatestResult(int operation, CVpnDevice* device) {
  auto* z = dynamic_cast<CZephDevice*>(device);
  if (!z || operation < 1 || operation > 17) return;
  ThreadsLock lock;
  CRetryList& list = GetRetryList(PollListCode(operation));
  // Keeps each device in the list once. The document is marked as modified only when the list
  // really changes.
  if (std::find(list.begin(), list.end(), z) != list.end()) return;
  list.push_back(z);
  PollMarkModified();
}

void RemoveLatestResult(int operation, CVpnDevice* device) {
  auto* z = dynamic_cast<CZephDevice*>(device);
  if (!z || operation < 1 || operation > 17) return;
  ThreadsLock lock;
  CRetryList& list = GetRetryList(PollListCode(operation));
  auto it = std::find(list.begin(), list.end(), z);
  if (it == list.end()) return;
  // One erase is enough, because AddLatestResult does not add duplicates.
  list.erase(it);
  PollMarkModified();
}

void ClearLatestResults(int operation) {
  if (operation < 1 || operation > 17) return;
  ThreadsLock lock;
  CRetryList& list = GetRetryList(PollListCode(operation));
  if (list.empty()) return;
  list.clear();
  PollMarkModified();
}

bool IsLatestResult(int operation, const CVpnDevice* device) {
  if (!device || operation < 1 || operation > 17) return false;
  ThreadsLock lock;
  const CRetryList& list = GetRetryList(PollListCode(operation));
  return std::any_of(list.begin(), list.end(),
                     [&](const CZephDevice* z) { return static_cast<const CVpnDevice*>(z) == device; });
}

std::vector<CZephDevice*> LatestResults(int operation) {
  if (operation < 1 || operation > 17) return {};
  ThreadsLock lock;
  // The caller gets a copy made under the lock and can walk it without holding the lock, though
  // later changes do not show in it.
  return GetRetryList(PollListCode(operation));
}

// ---- the invalid-versions dialog ----------------------------------------------------------------

namespace {
CSendingHost g_defaultSendingHost;
std::atomic<CSendingHost*> g_sendingHost{nullptr};
}  // namespace

int CSendingHost::ShowInvalidVersions(const CInvalidDevicesVersions& /*list*/) { return nbx::ui::kIdOk; }

CSendingHost& SendingHost() {
  // Loaded once into a local, so a host swapped by another thread between the test and the use
  // cannot turn the result into a null dereference.
  CSendingHost* host = g_sendingHost.load();
  return host ? *host : g_defaultSendingHost;
}

// Returns the host that was set before, so a caller can put it back; null brings back the default
// host, which answers OK without showing anything. The pointer is not owned: nothing here deletes
// it, so the host must outlive its use.
CSendingHost* SetSendingHost(CSendingHost* host) { return g_sendingHost.exchange(host); }

int CInvalidDevicesVersions::DoModal() { return SendingHost().ShowInvalidVersions(*this); }
