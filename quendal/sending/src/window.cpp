// The update run's hidden window: the answers of the devices and the notices of devices that
// cannot go on, and what each one means for the device and the devices behind it.
#include <chrono>

#include "app/accessors.h"
#include "app/startup.h"
#include "common.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "model/domain.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasks.h"
#include "resource.h"
#include "sending/update.h"

namespace win = nbx::win;
using namespace nbx::sending;

namespace {

// ReleaseDevicesBehind posts the device as a raw pointer in the LPARAM and UpdateWindowMessage
// turns it back here, so a device has to outlive the messages still queued for it.
CVpnDevice* DeviceOf(win::LPARAM l) { return reinterpret_cast<CVpnDevice*>(l); }
// Null before CreateUpdateWindow has stored the parameters, or when these carry no task list. Code
// that calls a method on the result tests it first.
CQuendalTasks* Tasks() { return GetUpdateRunState().params ? GetUpdateRunState().params->tasks : nullptr; }

// Failure text and state by report code.
void EndByCode(CVpnInterrogationsBeforeUpdate* r, CVpnDevice* d, EReportCode code, unsigned genericId) {
  // Timeout and abort have their own state and text; any other code becomes a failure with the
  // text the caller chose, which tells the two kinds of failed answer apart.
  if (code == FailTimeout)
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateTimeout, IDS_TIMEOUT_RESPONSE, d);
  else if (code == FailAborted)
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateCancelled, IDS_REQUEST_ABORTED, d);
  else
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateFailed, genericId, d);
}

// Closes the task row and stamps the time. The lists of succeeded devices, the update flags and
// the removal of the interrogation stay with the callers, because a leading device keeps its
// interrogation for a while after success.
void EndCompleted(CVpnInterrogationsBeforeUpdate* r) {
  if (CQuendalTasks* t = Tasks()) {
    t->SetTaskProgress(r->GetTaskRow(), kTaskProgressComplete);
    t->SetTaskState(r->GetTaskRow(), kTaskStateCompleted);
  }
  GetUpdateRunState().lastConfigurationAnswer = std::chrono::steady_clock::now();
}

// Decides how the devices behind `d` are let go: a leading device is counted by LeadingAccounting
// and the followers go together after the last one, while for any other device the callers use
// ReleaseDevicesBehind at once. Without manager gateways no device is treated as leading.
bool LeadingAccountingApplies(CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  ThreadsLock lock;
  return !s.managerGateways.empty() && Contains(s.leadingDevices, d);
}

// Starts the devices that waited for `d`. One whose version request cannot be sent gets
// WM_UPDATE_FIRST_ENDED, and FirstEnded then closes it as aborted and releases the devices behind
// it in turn, so a break in the chain does not leave the rest waiting.
void ReleaseDevicesBehind(CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  std::list<CVpnDevice*> behind;
  {
    ThreadsLock lock;
    auto it = s.devicesBehind.find(d->GetName());
    if (it == s.devicesBehind.end()) return;
    // The list is copied under the lock so that the loop below can send requests and post messages
    // without holding it.
    behind = it->second;
  }
  for (CVpnDevice* b : behind) {
    CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(b->GetName());
    // The end is posted, not called directly, so a long chain of failing devices is worked off
    // message by message and does not nest. Should the post itself fail, nothing would end the
    // device, hence Fatal.
    if (r && !r->FlushVersionRequest(b) &&
        !win::PostMessage(s.updateWindow, WM_UPDATE_FIRST_ENDED, 0, reinterpret_cast<win::LPARAM>(b)))
      Fatal("newsendconfigclasses", std::string("PostMessage() failed - device : ") + b->GetName(), IDS_POST_FAILED);
  }
}

// Runs once all leading devices have answered. Their followers are released first, then the
// leading interrogation is dropped; for a leading device that succeeded this is where it goes,
// since ConfigAnswer leaves it in the first pass.
void ReleaseLeadingDevices() {
  UpdateRunState& s = GetUpdateRunState();
  std::list<CVpnDevice*> leading;
  {
    ThreadsLock lock;
    leading = s.leadingDevices;
  }
  for (CVpnDevice* d : leading) {
    ReleaseDevicesBehind(d);
    RemoveFirstPassInterrogation(d, nullptr);
  }
}

// Counts one leading device as finished, whether it succeeded or failed. With three leading
// devices the first two calls just raise the count; the third finds 3 == 3, waits and releases all
// followers.
void LeadingAccounting() {
  UpdateRunState& s = GetUpdateRunState();
  LockThreads();
  ++s.leadingAnswerCount;
  if (s.leadingAnswerCount == static_cast<int>(s.leadingDevices.size()) && s.leadingReleased == 0) {
    // Set while the lock is still held, so a later call that finds the same count cannot release
    // the followers a second time.
    s.leadingReleased = 1;
    // The lock is given back before the sleep; otherwise the other threads would stand still for
    // the whole delay.
    UnlockThreads();
    win::Sleep(s.leadingReleaseDelayMs);
    ReleaseLeadingDevices();
    return;
  }
  UnlockThreads();
}

// Whether one of the device's domain-view items lies under a domain matching `test`.
template <class F>
bool UnderDomain(CVpnDevice* d, F test) {
  // A device that has no item in the domain view counts as being under no domain, so both version
  // checks pass for it.
  const auto* items = d->GetTreeItems(GetDomainViewRootItem());
  if (!items) return false;
  // A device can have several items, and domains can be nested: each item is followed up through
  // its parents until one matching domain is found. The item itself is not tested.
  for (CXelTreeItem* item : *items)
    for (CXelTreeItem* p = item->GetParent(); p; p = p->GetParent())
      if (p->GetObjectTypeCode() == kTypeDomain && test(static_cast<CVpnDomain*>(p->GetObject()))) return true;
  return false;
}

// The two version checks; 0 when passed, else the text id.
unsigned VersionCheck(CVpnDevice* d, const std::string& v) {
  // The comparison is textual and relies on two-digit, zero-padded parts: "02.10.00" ranks above
  // "02.05.01" because '1' is above '0' at the fourth character. A version like "2.5.1" would be
  // ranked wrongly.
  if (v.compare("02.05.01") < 0 && UnderDomain(d, [](CVpnDomain* dom) {
        const unsigned level = dom->GetSecurityLevel();
        return level == 4 || level == 5;
      })) {
    Report(DRAVIT_WARNING, "newsendconfigclasses", "Ipsec Transport not supported ");
    return IDS_TRANSPORT_NOT_SUPPORTED;
  }
  // Version 02.05.01 passes the check above but is still too old here, so the order decides which
  // text a device failing both gets.
  if (v.compare("02.05.02") < 0 && UnderDomain(d, [](CVpnDomain* dom) { return dom->IsAllIpSecurization(); })) {
    Report(DRAVIT_WARNING, "newsendconfigclasses", "All IP protocols securization not supported ");
    return IDS_ALL_IP_NOT_SUPPORTED;
  }
  return 0;
}

std::string VersionOfAnswer(CComResponse& response, CVpnDevice* d, bool firstPhase) {
  CSnmpMibObject o;
  response >> o;
  char model = 0;
  // Without a place for the model, as in the second phase, `model` stays 0 and the upgrade model
  // name set in the first phase is kept.
  std::string v = ParseVersionValue(o.Data(), o.Size(), firstPhase ? &model : nullptr);
  auto* z = dynamic_cast<CZephDevice*>(d);
  if (z) {
    if (model) z->SetUpgradeModelName(model);
    z->SetSoftwareVersion(v);
  }
  // The substitute affects the returned value alone; the device has already been given the
  // "00.00.00" it answered. With 04.04.09 it passes both version checks and its configuration is
  // prepared for that version.
  if (firstPhase && v == "00.00.00") v = "04.04.09";
  return v;
}

// Hands the interrogation to the device's own delegate thread, or to the thread of its slot when
// it has none. The pointer crosses threads, so after a true result the interrogation must stay in
// its table until the job has been answered or ended. False means no thread or a failed post.
bool PostJob(CVpnInterrogationsBeforeUpdate* r) {
  win::WinThread* thread = r->GetDevice()->GetDelegateThread();
  if (!thread) thread = GetSlotDelegateThread(r->GetDevice()->GetSlotNumber());
  return thread && win::PostThreadMessage(thread->m_nThreadID, WM_DELEGATE_UPDATE, 0, reinterpret_cast<win::LPARAM>(r));
}

// Failure of a device in a run of several. The leading branch records the failure before
// LeadingAccounting, since that call may sleep and then release all followers; the other branch
// lets the devices behind go first.
void FirstPhaseFailure(CVpnInterrogationsBeforeUpdate* r, CVpnDevice* d, EReportCode code) {
  if (LeadingAccountingApplies(d)) {
    EndByCode(r, d, code, IDS_FAIL_RESPONSE_FIRST);
    SetDeviceUpdateNeeded(*d);
    AddUniqueLocked(FailedDevices, d);
    LeadingAccounting();
    RemoveFirstPassInterrogation(d, nullptr);
    return;
  }
  ReleaseDevicesBehind(d);
  EndByCode(r, d, code, IDS_FAIL_RESPONSE_FIRST);
  SetDeviceUpdateNeeded(*d);
  RemoveFirstPassInterrogation(d, nullptr);
  AddUniqueLocked(FailedDevices, d);
}

// Counts a device of the second phase as finished, whatever the outcome. A version answer whose
// configuration job was posted is not counted yet: the configuration answer or the end notice does
// it.
void RetryEnded(CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  ThreadsLock lock;
  ++s.retryAnswerCount;
  s.singleDeviceRun = 0;
}

// ---- second phase ----

void SecondVersionAnswer(win::WPARAM w, CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  CComResponse response(w);
  CVpnInterrogationsBeforeUpdate* r = s.retry.LookupLocked(d->GetName());
  if (!r) {
    RetryEnded(d);
    return;
  }
  r->m_classRecordCounter = 0;
  if (response.ReportCode() != Success) {
    AddUniqueLocked(FailedDevices, d);
    EndByCode(r, d, response.ReportCode(), IDS_FAIL_RESPONSE);
    RemoveRetryInterrogation(d);
    SetDeviceUpdateNeeded(*d);
    RetryEnded(d);
    return;
  }
  // In the second phase the version is used as answered: "00.00.00" stays and lies below both
  // limits of VersionCheck.
  const std::string v = VersionOfAnswer(response, d, false);
  if (unsigned id = VersionCheck(d, v)) {
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateNotSupported, id, d);
    RemoveRetryInterrogation(d);
    SetDeviceUpdateNeeded(*d);
    RetryEnded(d);
    return;
  }
  r->SetVersion(v);
  r->PrepareConfigurationRequest(v);
  if (!PostJob(r)) {
    Report(DRAVIT_ERROR, "newsendconfigclasses", std::string("PostMessage() failed - device : ") + d->GetName());
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateFailed, IDS_GENERATING_FAILED, d);
    SetDeviceUpdateNeeded(*d);
    AddUniqueLocked(FailedDevices, d);
    RemoveRetryInterrogation(d);
    RetryEnded(d);
  }
  if (Tasks()) Tasks()->CancelComOperationIfStopped();
}

void SecondConfigAnswer(win::WPARAM w, CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  CComResponse response(w);
  CVpnInterrogationsBeforeUpdate* r = s.retry.LookupLocked(d->GetName());
  if (!r) return;
  r->m_classRecordCounter = 0;
  if (response.ReportCode() == Success) {
    EndCompleted(r);
    {
      // The device got into FailedDevices in the first phase. Removal and addition share one lock,
      // so another thread that takes it does not find the device in neither list.
      ThreadsLock lock;
      FailedDevices.remove(d);
      AddUniqueLocked(SucceededDevices, d);
    }
    d->SetUpdateNeededFirst(0);
    d->SetUpdateNeededSecond(0);
    RemoveRetryInterrogation(d);
  } else {
    EndByCode(r, d, response.ReportCode(), IDS_FAIL_RESPONSE_FIRST);
    SetDeviceUpdateNeeded(*d);
    RemoveRetryInterrogation(d);
    {
      ThreadsLock lock;
      AddUniqueLocked(FailedDevices, d);
    }
  }
  RetryEnded(d);
}

void SecondEnded(CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  CVpnInterrogationsBeforeUpdate* r = s.retry.LookupLocked(d->GetName());
  if (!r) {
    RetryEnded(d);
    return;
  }
  r->m_classRecordCounter = 0;
  EndDevice(Tasks(), r->GetTaskRow(), kTaskStateCancelled, IDS_REQUEST_ABORTED, d);
  AddUniqueLocked(FailedDevices, d);
  RemoveRetryInterrogation(d);
  {
    ThreadsLock lock;
    // Raises the leading count without the release step of LeadingAccounting.
    if (!s.managerGateways.empty() && Contains(s.leadingDevices, d)) ++s.leadingAnswerCount;
  }
  SetDeviceUpdateNeeded(*d);
  RetryEnded(d);
}

// ---- first phase ----

void VersionAnswer(win::WPARAM w, CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  bool firstEmpty;
  {
    ThreadsLock lock;
    firstEmpty = s.firstPass.IsEmpty();
  }
  // The version message is the same in both phases, so an empty first-pass table is what marks the
  // second one.
  if (firstEmpty) {
    SecondVersionAnswer(w, d);
    return;
  }
  CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(d->GetName());
  if (!r) {
    CComResponse ignored(w);
    return;
  }
  r->m_classRecordCounter = 0;
  s.lastVersionAnswer = std::chrono::steady_clock::now();
  try {
    // Held by pointer so it can be freed early: FirstPhaseFailure may sleep in LeadingAccounting,
    // and the response would otherwise live through that wait.
    auto response = std::make_unique<CComResponse>(w);
    const EReportCode code = response->ReportCode();
    if (code != Success) {
      response.reset();
      // A run for a single device has no followers to release and no leading devices to count, so
      // it is closed right here.
      if (s.singleDeviceRun) {
        EndByCode(r, d, code, IDS_FAIL_RESPONSE);
        RemoveFirstPassInterrogation(d, nullptr);
        SetDeviceUpdateNeeded(*d);
        AddUniqueLocked(FailedDevices, d);
        s.singleDeviceRun = 0;
      } else {
        FirstPhaseFailure(r, d, code);
      }
      return;
    }
    const std::string v = VersionOfAnswer(*response, d, true);
    response.reset();
    // Halvex devices skip the two version checks.
    if (!d->IsHalvex()) {
      if (unsigned id = VersionCheck(d, v)) {
        EndDevice(Tasks(), r->GetTaskRow(), kTaskStateNotSupported, id, d);
        if (s.singleDeviceRun) {
          RemoveFirstPassInterrogation(d, nullptr);
          SetDeviceUpdateNeeded(*d);
          AddUniqueLocked(FailedDevices, d);
          s.singleDeviceRun = 0;
          return;
        }
        if (LeadingAccountingApplies(d))
          LeadingAccounting();
        else
          ReleaseDevicesBehind(d);
        SetDeviceUpdateNeeded(*d);
        RemoveFirstPassInterrogation(d, nullptr);
        s.singleDeviceRun = 0;
        AddUniqueLocked(FailedDevices, d);
        return;
      }
    }
    r->SetVersion(v);
    r->PrepareConfigurationRequest(v);
    // A full message queue is a passing state, so the post is tried again every ten seconds, which
    // holds up this window's other messages meanwhile. Any other error ends in Fatal.
    while (!PostJob(r)) {
      if (win::GetLastError() != win::ERROR_NOT_ENOUGH_QUOTA)
        Fatal("newsendconfigclasses", std::string("PostThreadMessage() failed - device : ") + d->GetName(),
              IDS_POST_FAILED);
      win::Sleep(10000);
    }
  } catch (const CDravitException&) {
    Box(IDS_ERROR_SENDING, nbx::ui::kMbIconError);
    SetDeviceUpdateNeeded(*d);
    RemoveFirstPassInterrogation(d, nullptr);
    s.singleDeviceRun = 0;
    AddUniqueLocked(FailedDevices, d);
  }
}

void ConfigAnswer(win::WPARAM w, CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  // Here the phase is found from the device's own interrogation, not from the table being empty.
  // `w` is still untouched, so SecondConfigAnswer can build the response from it.
  CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(d->GetName());
  if (!r) {
    SecondConfigAnswer(w, d);
    return;
  }
  r->m_classRecordCounter = 0;
  EReportCode code;
  {
    // The block ends the response's life before the accounting below, which may sleep.
    CComResponse response(w);
    code = response.ReportCode();
  }
  if (code == Success) {
    EndCompleted(r);
    AddUniqueLocked(SucceededDevices, d);
    d->SetUpdateNeededFirst(0);
    d->SetUpdateNeededSecond(0);
    if (!s.singleDeviceRun) {
      // A leading device returns with its interrogation still in the first pass;
      // ReleaseLeadingDevices removes it after the last leading answer.
      if (LeadingAccountingApplies(d)) {
        LeadingAccounting();
        return;
      }
      ReleaseDevicesBehind(d);
    }
    s.singleDeviceRun = 0;
    RemoveFirstPassInterrogation(d, nullptr);
    return;
  }
  if (s.singleDeviceRun) {
    EndByCode(r, d, code, IDS_FAIL_RESPONSE_FIRST);
    RemoveFirstPassInterrogation(d, nullptr);
    s.singleDeviceRun = 0;
    SetDeviceUpdateNeeded(*d);
    AddUniqueLocked(FailedDevices, d);
  } else {
    FirstPhaseFailure(r, d, code);
  }
  s.singleDeviceRun = 0;
}

void FirstEnded(CVpnDevice* d) {
  UpdateRunState& s = GetUpdateRunState();
  CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(d->GetName());
  if (!r) {
    // A device that has already moved to the retry table is closed as a second-phase device
    // although the first-phase notice arrived.
    if (s.retry.LookupLocked(d->GetName()))
      SecondEnded(d);
    else
      s.singleDeviceRun = 0;
    return;
  }
  if (s.singleDeviceRun) {
    r->m_classRecordCounter = 0;
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateCancelled, IDS_REQUEST_ABORTED, d);
    RemoveFirstPassInterrogation(d, nullptr);
    s.singleDeviceRun = 0;
    SetDeviceUpdateNeeded(*d);
    AddUniqueLocked(FailedDevices, d);
    return;
  }
  if (LeadingAccountingApplies(d)) {
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateCancelled, IDS_REQUEST_ABORTED, d);
    LeadingAccounting();
    RemoveFirstPassInterrogation(d, nullptr);
    AddUniqueLocked(FailedDevices, d);
    return;
  }
  try {
    // The followers are let go before the device's own row is closed and its interrogation
    // removed.
    ReleaseDevicesBehind(d);
    EndDevice(Tasks(), r->GetTaskRow(), kTaskStateCancelled, IDS_REQUEST_ABORTED, d);
    RemoveFirstPassInterrogation(d, nullptr);
    AddUniqueLocked(FailedDevices, d);
  } catch (const CDravitException&) {
    Box(IDS_ERROR_SENDING, nbx::ui::kMbIconError);
    // This call passes the retry table, where the other removals from the first pass give nullptr.
    RemoveFirstPassInterrogation(d, &s.retry);
  }
}

}  // namespace

// Returns 1 for the four update messages and 0 for others. The cast before the switch does not
// touch the device, so a foreign message with some other LPARAM does no harm.
win::LRESULT UpdateWindowMessage(win::UINT message, win::WPARAM w, win::LPARAM l) {
  CVpnDevice* d = DeviceOf(l);
  switch (message) {
    case WM_UPDATE_VERSION_ANSWER:
      VersionAnswer(w, d);
      return 1;
    case WM_UPDATE_CONFIG_ANSWER:
      ConfigAnswer(w, d);
      return 1;
    case WM_UPDATE_FIRST_ENDED:
      FirstEnded(d);
      return 1;
    case WM_UPDATE_SECOND_ENDED:
      SecondEnded(d);
      return 1;
    default:
      return 0;
  }
}

void CreateUpdateWindow(UpdateRunParameters* params) {
  UpdateRunState& s = GetUpdateRunState();
  // Stored before the window exists, so the first message already finds the task list through
  // Tasks().
  s.params = params;
  s.updateWindow = win::CreateMessageWindow(
      [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        // Messages other than the four go to DefWindowProc, because creating and destroying the
        // window depends on its default handling.
        if (m == WM_UPDATE_VERSION_ANSWER || m == WM_UPDATE_CONFIG_ANSWER || m == WM_UPDATE_FIRST_ENDED ||
            m == WM_UPDATE_SECOND_ENDED)
          return UpdateWindowMessage(m, w, l);
        return win::DefWindowProc(h, m, w, l);
      },
      "SendInterrogationsWindow");
}

void DestroyUpdateWindow() {
  UpdateRunState& s = GetUpdateRunState();
  if (s.updateWindow) win::DestroyWindow(s.updateWindow);
  // Cleared so that a second call does nothing.
  s.updateWindow = nullptr;
}
