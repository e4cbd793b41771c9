// The cancellation of a scheduled change of the systems keys.
#include <map>
#include <memory>

#include "app/helpers.h"
#include "common.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/log.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "platform/ui/presenter.h"
#include "pollingcommon.h"
#include "quendaltask/tasks.h"
#include "sending/cancelkeys.h"
#include "sending/polling.h"
#include "sending/update.h"

namespace win = nbx::win;
using namespace nbx::polling;
using nbx::sending::ThreadsLock;

namespace {

// The map and the window: changed by the handlers on the task thread, read by the sending worker,
// both under the threads mutex.
std::map<std::string, CVpnCancelChangeKeysAt*> g_cancelEntries;
win::HWND g_cancelWindow = nullptr;
// Null means that no rows are shown. The constructor of CCancelChangeKeysAt sets it and the
// destructor clears it.
CQuendalTasks* g_cancelTasks = nullptr;

CVpnDevice* CancelDeviceOf(win::LPARAM l) { return reinterpret_cast<CVpnDevice*>(l); }

// The handle is taken out and cleared under the lock, then destroyed after the lock is released. A
// second call finds null and does nothing, so the last answer, a stop and the destructor can each
// call it.
void DestroyCancelWindow() {
  win::HWND h;
  {
    ThreadsLock lock;
    h = g_cancelWindow;
    g_cancelWindow = nullptr;
  }
  if (h) win::DestroyWindow(h);
}

void EmptyCancelEntries() {
  ThreadsLock lock;
  // The map owns its entries through raw pointers, so each is deleted before clear() drops them.
  for (auto& [name, e] : g_cancelEntries) delete e;
  g_cancelEntries.clear();
}

// The entry of the device, taken out of the map; null without one.
std::unique_ptr<CVpnCancelChangeKeysAt> TakeCancelEntry(CVpnDevice* d) {
  ThreadsLock lock;
  auto it = g_cancelEntries.find(d->GetName());
  if (it == g_cancelEntries.end()) return nullptr;
  // Ownership passes to the unique_ptr before the erase, so an entry can be taken once: a second
  // message for the same device name gets null and its handler returns.
  std::unique_ptr<CVpnCancelChangeKeysAt> e(it->second);
  g_cancelEntries.erase(it);
  return e;
}

// A textId of 0 sets the bare state; another value adds that text, filled with the device's name,
// at error level.
void CancelRow(unsigned task, unsigned state, unsigned textId, CVpnDevice* d) {
  if (!g_cancelTasks) return;
  g_cancelTasks->SetTaskProgress(task, kTaskProgressComplete);
  if (textId)
    g_cancelTasks->SetTaskState(task, state, PollingText::format(textId, {d->GetName()}), kTaskLevelError);
  else
    g_cancelTasks->SetTaskState(task, state);
}

void AfterCancelEntry() {
  bool empty;
  {
    ThreadsLock lock;
    empty = g_cancelEntries.empty();
  }
  // Called once the block above has released the lock, as DestroyCancelWindow takes it itself.
  if (empty) DestroyCancelWindow();
}

void OnCancelKeysAnswer(win::WPARAM w, CVpnDevice* d) {
  CComResponse response(w);
  std::unique_ptr<CVpnCancelChangeKeysAt> e = TakeCancelEntry(d);
  if (!e) return;
  const int code = response.ReportCode();
  if (code == Success) {
    CancelRow(e->m_task, kTaskStateCompleted, 0, d);
    AppendCompleted(d);
  } else {
    // A timeout ends the row as Timeout, an abort as Cancelled and another code as Failed, each
    // with its own text; in all three cases the device joins the failed list.
    CancelRow(e->m_task, code == FailTimeout ? kTaskStateTimeout : code == FailAborted ? kTaskStateCancelled : kTaskStateFailed,
              code == FailTimeout   ? IDS_POLL_TIMEOUT
              : code == FailAborted ? IDS_POLL_ABORTED
                                    : IDS_POLL_FAIL_RESPONSE_DOT,
              d);
    AppendFailed(d);
  }
  AfterCancelEntry();
}

void OnCancelKeysNotSent(CVpnDevice* d) {
  std::unique_ptr<CVpnCancelChangeKeysAt> e = TakeCancelEntry(d);
  if (!e) return;
  CancelRow(e->m_task, kTaskStateFailed, IDS_POLL_CANCEL_NOT_SENT, d);
  AfterCancelEntry();
}

// Both tree walks use this filter, so the same tests decide which devices get an entry and which
// are sent a request. A null item, or one that holds no device, gives null.
CVpnDevice* ConcernedDevice(CXelTreeItem* item) {
  auto* d = item ? dynamic_cast<CVpnDevice*>(item->GetObject()) : nullptr;
  if (!d || d->IsUninstalled() || d->IsTransparent() || !d->CheckKeysAndRegistration(1) || !d->IsDisplayed())
    return nullptr;
  return d;
}

}  // namespace

win::HWND GetCancelChangeKeysAtWindow() {
  ThreadsLock lock;
  return g_cancelWindow;
}

std::size_t GetCancelChangeKeysAtCount() {
  ThreadsLock lock;
  return g_cancelEntries.size();
}

bool HasCancelChangeKeysAtEntry(const std::string& name) {
  ThreadsLock lock;
  return g_cancelEntries.count(name) != 0;
}

CVpnCancelChangeKeysAt::CVpnCancelChangeKeysAt(CVpnDevice* device, CQuendalTasks* tasks)
    : m_task(tasks ? tasks->CreateTask(device->GetName(), device->GetAdminAddress(), 100, 1, 0) : 0) {}

// Returns 1 once the request is flushed, and 0 without a local manager or after a cryptography
// error. On 0 the caller has to close the entry itself. The device pointer is the request's
// cookie, which the answer message brings back as its LPARAM.
int CVpnCancelChangeKeysAt::SendCancel(CVpnDevice* device, CQuendalTasks* tasks) {
  CVpnBaseManager* manager = GetLocalManager(1);
  if (!manager) return 0;
  try {
    // The local manager's attempts, unchanged: this request is not one of the polling run's.
    std::unique_ptr<CComRequest> request(NewDeviceRequest(device, SNMP_PDU_SET, manager->GetAcknowledgementTimeout(),
                                                          manager->GetNumberOfAttempts(),
                                                          GetCancelChangeKeysAtWindow(), WM_CANCEL_KEYS_ANSWER,
                                                          reinterpret_cast<win::LPARAM>(device)));
    AppendPollingDateTime(*request);
    CSnmpMibObject date(KELVET_ARC ".128.90.3.0", SNMP_SYNTAX_OCTETS);
    // SendNewKeysJob puts the change date in this same object; here it carries the six letters of
    // the word instead.
    date = CBuffer("cancel", 6);
    *request << date;
    // Set before the flush, because the answer is handled on another thread: set afterwards,
    // Executing could overwrite the row's final state.
    if (tasks) tasks->SetTaskState(m_task, kTaskStateExecuting);
    FlushPollingRequest(*request, tasks);
    return 1;
  } catch (const CDravitException&) {
    PollingText::message(IDS_POLL_SENDING_CRYPTO_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
}

CCancelChangeKeysAt::CCancelChangeKeysAt(CQuendalTasks* tasks) {
  ThreadsLock lock;
  g_cancelTasks = tasks;
  if (g_cancelWindow) return;
  // The window belongs to the thread that constructs this object, so its handlers run there, while
  // that thread pumps messages. An existing window is kept and only the task list is replaced.
  g_cancelWindow = win::CreateMessageWindow(
      [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        if (m == WM_CANCEL_KEYS_ANSWER) {
          OnCancelKeysAnswer(w, CancelDeviceOf(l));
          return 1;
        }
        if (m == WM_CANCEL_KEYS_NOT_SENT) {
          OnCancelKeysNotSent(CancelDeviceOf(l));
          return 1;
        }
        return win::DefWindowProc(h, m, w, l);
      },
      "CancelChangeKeysAtWindow");
}

CCancelChangeKeysAt::~CCancelChangeKeysAt() {
  // The window goes first, so that no answer is dispatched to it once the entries are deleted.
  DestroyCancelWindow();
  EmptyCancelEntries();
  ThreadsLock lock;
  g_cancelTasks = nullptr;
}

int SelectCancelKeysDevice(CXelTreeItem*, CXelTreeItem* item, void* p) {
  auto* tasks = static_cast<CQuendalTasks*>(p);
  CVpnDevice* d = ConcernedDevice(item);
  if (!d || (tasks && tasks->IsStopped())) return 1;
  ThreadsLock lock;
  // The lookup before the new keeps one entry and one row per device name, even if the tree holds
  // the device twice.
  if (!g_cancelEntries.count(d->GetName())) g_cancelEntries[d->GetName()] = new CVpnCancelChangeKeysAt(d, tasks);
  return 1;
}

int SendCancelKeysToDevice(CXelTreeItem*, CXelTreeItem* item, void* p) {
  auto* tasks = static_cast<CQuendalTasks*>(p);
  CVpnDevice* d = ConcernedDevice(item);
  if (!d) return 1;
  CVpnCancelChangeKeysAt* e;
  {
    ThreadsLock lock;
    auto it = g_cancelEntries.find(d->GetName());
    if (it == g_cancelEntries.end() || it->second->m_sent) return 1;
    e = it->second;
    // Marked under the same lock as the lookup, so a device met again in the walk is not sent a
    // second request.
    e->m_sent = true;
  }
  // The entry stays until the device's answer (or 1048) is handled on the task thread.
  if (!e->SendCancel(d, tasks) &&
      !win::PostMessage(GetCancelChangeKeysAtWindow(), WM_CANCEL_KEYS_NOT_SENT, 0, reinterpret_cast<win::LPARAM>(d))) {
    Log_Warning(__FILE__, __LINE__, "PostMessage() failed ");
    // Nobody else will close it: closed here, as 1048 would.
    OnCancelKeysNotSent(d);
  }
  return 1;
}

win::DWORD SendCancelKeysJob(void* p) {
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (!root || !root->WalkSubtree(SendCancelKeysToDevice, 0x20001, p)) {
    PollingText::message(IDS_POLL_CANCEL_FAILED, nbx::ui::kMbIconError);
    // The exit code is -1 as an unsigned value, given without a root item or when the walk returns
    // 0.
    return static_cast<win::DWORD>(-1);
  }
  return 0;
}

// Three steps: a tree walk creates the entries, a worker sends one request for each, and this
// thread then handles the answers. A stop before the first step drops the entries and the window
// and sends nothing.
void CCancelChangeKeysAt::All_CancelChangeKeysAt(CQuendalTasks* tasks) {
  if (tasks && tasks->IsStopped()) {
    EmptyCancelEntries();
    DestroyCancelWindow();
    return;
  }
  if (CXelTreeItem* root = GetTopologyViewRootItem()) root->WalkSubtree(SelectCancelKeysDevice, 0x20001, tasks);
  if (GetCancelChangeKeysAtCount() == 0) {
    PollingText::message(IDS_POLL_NO_CANCEL_DEVICE, nbx::ui::kMbIconWarning);
    PollTaskMessage(tasks, IDS_POLL_CANCEL_DONE);
    return;
  }
  WaitForPollingBeforeActionThreadEnd(StartPollingWorker(SendCancelKeysJob, tasks));
  // Each handled answer or not-sent message takes one entry out, so the wait ends when the map is
  // empty. The pumping is what lets those handlers run on this thread.
  nbx::sending::PumpUntil([] { return g_cancelEntries.empty(); }, "CCancelChangeKeysAt::All_CancelChangeKeysAt() : ");
  PollTaskMessage(tasks, IDS_POLL_CANCEL_DONE);
}

unsigned RunCancelChangeKeysAt(CQuendalTasks* tasks) {
  ClearLatestResults(PollChangeSystemKeys);
  {
    ThreadsLock lock;
    // Reset before the first request goes out, so it becomes -1 whatever the devices answer.
    GetDocumentValues().changeKeysAtDate = -1;
  }
  PollTaskMessage(tasks, IDS_POLL_SENDING_CANCELS);
  if (tasks) tasks->EnableStop(0);
  {
    // The inner scope destroys the object, and with it the window and the task pointer, before the
    // task is reported as completed.
    CCancelChangeKeysAt cancellation(tasks);
    cancellation.All_CancelChangeKeysAt(tasks);
  }
  if (tasks) tasks->TaskIsCompleted(1);
  return 0;
}
