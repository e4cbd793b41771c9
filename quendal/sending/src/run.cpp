// The update run: the per-device records with their two requests, the run's maps, the two phases
// and their workers.
#include <algorithm>
#include <cstring>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "common.h"
#include "document/document.h"
#include "document/update.h"
#include "dravit/dravit.h"
#include "model/classlist.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasks.h"
#include "resource.h"
#include "sending/mibimage.h"
#include "sending/update.h"

namespace win = nbx::win;
using namespace nbx::sending;

namespace {

// Runs a configuration update in two passes, with one heap record per device that owns its version
// and configuration requests. The driver fills the firstPass map, a worker thread flushes the
// version requests, and a record that has to wait moves to the retry map, which a second worker
// flushes again. The calling thread pumps messages until a map is empty, so that records can be
// taken out meanwhile. Everything shares one UpdateRunState, whose maps are changed under
// ThreadsLock; its params and updateWindow must be set before a worker starts.
const SSnmpMibObjectProfile kVersionObject = {KELVET_ARC ".128.1", SNMP_SYNTAX_OCTETS};

void DeleteDevicesBehind(UpdateRunState& s) { s.devicesBehind.clear(); }

}  // namespace

// The temporary driver lives until the call returns, so its destructor clears both maps and the
// window however the run ends.
void RunUpdateSendingAllDevices(UpdateRunParameters* p) { CSendInterrogationsBeforeUpdate(p).All_InterrogationsSend(p); }
void RunUpdateSendingOneDevice(UpdateRunParameters* p) { CSendInterrogationsBeforeUpdate(p).OneDevice_ClassesSendWithVersion(p); }

// The one state of the process, built on the first call and shared by the driver, the workers and
// the map operations.
UpdateRunState& GetUpdateRunState() {
  static UpdateRunState state;
  return state;
}

// ---- the map ----------------------------------------------------------------------------------

CVpnInterrogationsBeforeUpdate* CMapDevNameToInterrogation::LookupLocked(const std::string& name) {
  ThreadsLock lock;
  return Lookup(name);
}

// Takes no lock itself: a caller that does not hold ThreadsLock uses LookupLocked.
CVpnInterrogationsBeforeUpdate* CMapDevNameToInterrogation::Lookup(const std::string& name) const {
  auto it = m_map.find(name);
  return it == m_map.end() ? nullptr : it->second;
}

// Ownership passes to the caller. An absent name gives nullptr, so deleting the result directly is
// fine even when there was no record.
CVpnInterrogationsBeforeUpdate* CMapDevNameToInterrogation::Take(const std::string& name) {
  auto it = m_map.find(name);
  if (it == m_map.end()) return nullptr;
  CVpnInterrogationsBeforeUpdate* r = it->second;
  m_map.erase(it);
  return r;
}

void CMapDevNameToInterrogation::DeleteAll() {
  for (auto& [name, r] : m_map) delete r;
  m_map.clear();
}

// ---- one device's record ----------------------------------------------------------------------

CVpnInterrogationsBeforeUpdate::CVpnInterrogationsBeforeUpdate(CVpnDevice* device, UpdateRunParameters* params,
                                                               win::HWND reportWindow)
    : m_params(params), m_device(device), m_reportWindow(reportWindow) {
  // The record gets a task row only when no update-at is scheduled and the run has a task list.
  if (!UpdateAtScheduled() && params && params->tasks) {
    m_taskRow = params->tasks->CreateTask(device->GetName(), device->GetAdminAddress(), 100, 1, 0);
    params->tasks->SetTaskState(m_taskRow, kTaskStateExecuting);
  }
  // Without a local manager the version request stays null. AddVersionObject and
  // FlushVersionRequest both check for that, and the driver abandons the record.
  if (GetLocalManager(1)) {
    unsigned options = ComOptionPolling | (device->IsHalvex() ? ComOptionHalvex : 0u);
    m_versionRequest.reset(makeRequest(SNMP_PDU_GET, WM_UPDATE_VERSION_ANSWER, options, device->IsAesMode()));
  }
}

CVpnInterrogationsBeforeUpdate::~CVpnInterrogationsBeforeUpdate() = default;

CComRequest* CVpnInterrogationsBeforeUpdate::makeRequest(int pduType, unsigned message, unsigned options, bool aes) {
  CVpnBaseManager* manager = GetLocalManager(1);
  const int timeout = manager ? static_cast<int>(manager->GetAcknowledgementTimeout()) : 0;
  // The manager counts attempts and the request counts retries after the first send, so 3 attempts
  // become 2 retries.
  const int retries = manager ? static_cast<int>(manager->GetNumberOfAttempts()) - 1 : 0;
  const std::string target = FormatIpAddress(m_device->GetAdminAddress());
  // The device pointer travels as the cookie of the request, so the device must outlive the
  // exchange.
  const auto cookie = reinterpret_cast<win::LPARAM>(m_device);
  if (aes)
    return new CComRequestAES(m_device->GetSlotNumber(), pduType, target.c_str(), DevZeph, timeout, retries,
                              m_device->GetPrimaryBaseKey(), m_device->GetSecondBaseKey(), m_reportWindow, message,
                              cookie, options);
  return new CComRequest(m_device->GetSlotNumber(), pduType, target.c_str(), DevZeph, timeout, retries,
                         m_device->GetPrimaryBaseKey(), m_reportWindow, message, cookie, options);
}

int CVpnInterrogationsBeforeUpdate::AddVersionObject(CVpnDevice*) {
  if (m_versionRequest) *m_versionRequest << CSnmpMibObject(kVersionObject, ".0");
  return 1;
}

// Chooses options and cipher from the version the caller passes, not from m_version. For example
// "03.02.00" gives options 3 without AES even on an AES device, "01.09.00" gives 2, and AES is
// considered only from "04.02.10". An earlier configuration request is replaced.
void CVpnInterrogationsBeforeUpdate::PrepareConfigurationRequest(const std::string& version) {
  const unsigned message = UpdateAtScheduled() ? WM_UPDATE_AT_CONFIG_ANSWER : WM_UPDATE_CONFIG_ANSWER;
  bool aes = false;
  unsigned options = 2;
  if (VersionAtLeast(version, "04.02.10")) {
    aes = m_device->IsAesMode() != 0;
    options = 3 | (aes && m_device->IsHalvex() ? ComOptionHalvex : 0u);
  } else if (VersionAtLeast(version, "02.00.00")) {
    options = 3;
  }
  m_configRequest.reset(makeRequest(SNMP_PDU_SET, message, options, aes));
}

namespace {

// A refused hand-over waits while every exchange context is busy, and gives up only on Stop.
bool FlushOrWait(CComRequest& request, CQuendalTasks* tasks) {
  for (;;) {
    try {
      request.Flush();
      return true;
    } catch (const CDravitException& e) {
      // A busy context is recognised by the text of the exception, so rewording that message would
      // turn a wait into a failure. Other errors, and a busy context after Stop, go on to the
      // caller.
      if (std::strstr(e.what(), "No free communication context") == nullptr || (tasks && tasks->IsStopped())) throw;
    }
    WaitForFreeContext(GetUpdateRunState().updateWindow);
  }
}

}  // namespace

// Returns 1 once the request is handed over. A 0 means Stop, no request or a failed flush, and the
// workers then post an "ended" message to the update window so that the device is still accounted
// for.
int CVpnInterrogationsBeforeUpdate::FlushVersionRequest(CVpnDevice* device) {
  CQuendalTasks* tasks = m_params ? m_params->tasks : nullptr;
  if (tasks && tasks->IsStopped()) {
    MarkDeviceTasksFailed(device, m_params);
    tasks->CancelComOperationIfStopped();
    return 0;
  }
  if (!m_versionRequest) return 0;
  try {
    FlushOrWait(*m_versionRequest, tasks);
    return 1;
  } catch (const CDravitException&) {
    Box(IDS_REQUEST_NOT_SENT, nbx::ui::kMbIconError);
    return 0;
  }
}

int CVpnInterrogationsBeforeUpdate::FlushConfigurationRequest(bool checkStopAfter) {
  CQuendalTasks* tasks = m_params ? m_params->tasks : nullptr;
  if (tasks && tasks->IsStopped()) return 0;
  if (!m_configRequest) return 0;
  try {
    FlushOrWait(*m_configRequest, tasks);
    // The request has already been handed over here, so a Stop seen now cancels the communication
    // but the result stays 1.
    if (tasks && checkStopAfter) tasks->CancelComOperationIfStopped();
    return 1;
  } catch (const CDravitException&) {
    Box(IDS_REQUEST_NOT_SENT, nbx::ui::kMbIconError);
    return 0;
  }
}

// ---- map operations -----------------------------------------------------------------------------

int RemoveFirstPassInterrogation(CVpnDevice* device, CMapDevNameToInterrogation* destination) {
  // Moves the record to the destination map, or deletes it when there is none. Taking it out and
  // storing it again happen under one lock, so no other holder of the lock sees the device missing
  // from both maps.
  UpdateRunState& s = GetUpdateRunState();
  ThreadsLock lock;
  if (CVpnInterrogationsBeforeUpdate* r = s.firstPass.Take(device->GetName())) {
    if (destination)
      destination->Set(device->GetName(), r);
    else
      delete r;
    // devicesBehind is of use only during the first pass, so it goes with the last record. Code
    // that walks that map must therefore not call this function on the way.
    if (s.firstPass.IsEmpty()) DeleteDevicesBehind(s);
  }
  return 1;
}

void RemoveRetryInterrogation(CVpnDevice* device) {
  UpdateRunState& s = GetUpdateRunState();
  ThreadsLock lock;
  delete s.retry.Take(device->GetName());
  // The window stays until the run's maps are cleared: its handlers are still on the stack here.
}

void ClearAllInterrogations() {
  UpdateRunState& s = GetUpdateRunState();
  {
    // This lock ends before the window is destroyed, so the destruction does not run under it.
    ThreadsLock lock;
    s.firstPass.DeleteAll();
    s.retry.DeleteAll();
    DeleteDevicesBehind(s);
  }
  DestroyUpdateWindow();
}

void ClearRetryInterrogations() {
  UpdateRunState& s = GetUpdateRunState();
  ThreadsLock lock;
  // Devices still waiting for a retry were not updated, so they are flagged again before their
  // records go.
  for (auto& [name, r] : s.retry.Items()) {
    for (CVpnDevice* d : GetZephFamilyDevices())
      if (name == d->GetName()) SetDeviceUpdateNeeded(*d);
    delete r;
  }
  // The records were deleted in the loop, so the map is only emptied; DeleteAll would delete them
  // twice.
  s.retry.Items().clear();
}

// Closes the device's row and every row above it. With row 2 the loop visits 2, 1 and 0: row 2
// becomes failed and the others cancelled, or all three become cancelled after Stop. Without a
// first-pass record or a task list nothing happens.
void MarkDeviceTasksFailed(CVpnDevice* device, UpdateRunParameters* params) {
  UpdateRunState& s = GetUpdateRunState();
  CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(device->GetName());
  if (!r || !params || !params->tasks) return;
  CQuendalTasks* t = params->tasks;
  const unsigned row = r->GetTaskRow();
  const bool stopped = t->IsStopped() != 0;
  // The test comes before the decrement, so the unsigned index ends cleanly after row 0.
  for (unsigned i = row + 1; i-- > 0;) {
    const std::string label = t->GetTaskLabel(i);
    t->SetTaskProgress(i, kTaskProgressComplete);
    if (stopped)
      t->SetTaskState(i, kTaskStateCancelled, Text(IDS_REQUEST_ABORTED, {label}), kTaskLevelError);
    else if (i == row)
      t->SetTaskState(i, kTaskStateFailed, Text(IDS_ERROR_COMPUTING, {label}), kTaskLevelError);
    else
      t->SetTaskState(i, kTaskStateCancelled, Text(IDS_COMPUTING_CANCELLED, {label}), kTaskLevelError);
  }
}

// ---- the driver ---------------------------------------------------------------------------------

CSendInterrogationsBeforeUpdate::CSendInterrogationsBeforeUpdate(UpdateRunParameters* params) {
  // Records take the window handle when they are built, so the window must exist before the first
  // of them; one that is already there is reused.
  if (!GetUpdateRunState().updateWindow) CreateUpdateWindow(params);
}

CSendInterrogationsBeforeUpdate::~CSendInterrogationsBeforeUpdate() { ClearAllInterrogations(); }

namespace {

bool Stopped(UpdateRunParameters* p) { return p && p->tasks && p->tasks->IsStopped(); }

void TaskMessage(UpdateRunParameters* p, unsigned id) {
  if (p && p->tasks) p->tasks->SetMessage(Text(id));
}

// A device whose row fails because the run's worker could not post to the window.
void PostFailed(CVpnDevice* d, CVpnInterrogationsBeforeUpdate* r, bool retry) {
  UpdateRunState& s = GetUpdateRunState();
  Report(DRAVIT_WARNING, "newsendconfigclasses", "PostMessage() failed ");
  // The row is read from the record first, because the removal below deletes the record.
  if (r) EndDevice(s.params->tasks, r->GetTaskRow(), kTaskStateFailed, IDS_FLUSH_SYSTEM_ERROR, d);
  if (retry) {
    RemoveRetryInterrogation(d);
  } else {
    RemoveFirstPassInterrogation(d, nullptr);
  }
  SetDeviceUpdateNeeded(*d);
  s.singleDeviceRun = 0;
}

win::DWORD VersionRequestsThreadProc(void*) {
  UpdateRunState& s = GetUpdateRunState();
  UpdateRunParameters* p = s.params;
  if (p->tasks) p->tasks->EnableStop(1);
  {
    ThreadsLock lock;
    s.leadingAnswerCount = 0;
    s.leadingReleased = 0;
  }
  // The loop works on a copy, since DeferDevicesBehind can remove entries from leadingDevices
  // while it runs.
  std::vector<CVpnDevice*> leading;
  {
    ThreadsLock lock;
    leading.assign(s.leadingDevices.begin(), s.leadingDevices.end());
  }
  for (CVpnDevice* d : leading) {
    if (IsSkipped(d, p->modifiedOnly)) {
      // A skipped device has no record of its own, but the devices behind it may have one; those
      // move to the retry map.
      CSendInterrogationsBeforeUpdate::DeferDevicesBehind(d);
    } else if (CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(d->GetName())) {
      if (!r->FlushVersionRequest(d) &&
          !win::PostMessage(s.updateWindow, WM_UPDATE_FIRST_ENDED, 0, reinterpret_cast<win::LPARAM>(d)))
        PostFailed(d, r, false);
    }
    if (p->tasks) p->tasks->CancelComOperationIfStopped();
  }
  return 0;
}

// Repeats passes over the retry map as long as its size changes. With 5 devices of which 2 remain,
// a second pass runs; if 2 still remain, the loop ends and ClearRetryInterrogations flags them for
// a later update. The initial value of previous, the largest size_t, lets the first pass run.
win::DWORD FlushRetryThreadProc(void*) {
  UpdateRunState& s = GetUpdateRunState();
  std::size_t previous = static_cast<std::size_t>(-1);
  for (;;) {
    std::vector<CVpnDevice*> devices;
    {
      ThreadsLock lock;
      if (s.retry.IsEmpty() || s.retry.GetCount() == previous) break;
      for (auto& [name, r] : s.retry.Items()) devices.push_back(r->GetDevice());
      // Reset before any flush of this pass, so that an early answer is not lost from the count.
      s.retryAnswerCount = 0;
    }
    previous = devices.size();
    int count = 0;
    for (CVpnDevice* d : devices) {
      ++count;
      CVpnInterrogationsBeforeUpdate* r = s.retry.LookupLocked(d->GetName());
      if (!r) continue;
      if (!r->FlushVersionRequest(d) &&
          !win::PostMessage(s.updateWindow, WM_UPDATE_SECOND_ENDED, 0, reinterpret_cast<win::LPARAM>(d))) {
        PostFailed(d, r, true);
        ThreadsLock lock;
        // No message was posted for this device, so it is counted here; otherwise the wait below
        // would stay one short.
        ++s.retryAnswerCount;
      }
    }
    PumpUntil([&] { return s.retryAnswerCount >= count; }, "pFlushRetryBeforeUpdateFunc() : ");
  }
  ClearRetryInterrogations();
  return 0;
}

win::DWORD OneDeviceVersionRequestThreadProc(void*) {
  UpdateRunState& s = GetUpdateRunState();
  UpdateRunParameters* p = s.params;
  CVpnDevice* d = p->singleDevice;
  {
    ThreadsLock lock;
    s.singleDeviceRun = 1;
  }
  if (p->tasks) p->tasks->EnableStop(1);
  // The record may already be gone, in which case the thread has nothing to send.
  CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(d->GetName());
  if (r && !r->FlushVersionRequest(d) &&
      !win::PostMessage(s.updateWindow, WM_UPDATE_FIRST_ENDED, 0, reinterpret_cast<win::LPARAM>(d)))
    PostFailed(d, r, false);
  return 0;
}

// Runs a worker on its own thread and waits for it, pumping messages.
void RunWorker(win::DWORD (*proc)(void*)) {
  // The thread starts suspended so that auto-delete is off before it can run; otherwise a quick
  // worker could free its object before the wait below uses it.
  win::WinThread* t = BeginThreadOrExit(proc, nullptr, win::THREAD_PRIORITY_NORMAL, 0, win::CREATE_SUSPENDED);
  t->m_bAutoDelete = false;
  t->ResumeThread();
  ::WaitForThreadEnd(t);  // the document's pumping wait
}

bool CanUpdateDevice(CVpnDevice* d, int modifiedOnly) {
  // A skipped device counts as fit, because it is left out anyway and should not raise the
  // question about unregistered devices.
  return IsSkipped(d, modifiedOnly) || d->CheckKeysAndRegistration(1);
}

// Keeps the model's objects unchanged while the delegate threads read them.
struct UpdateMarker {
  // A counter held by scope, so each early return of the driver gives it back.
  UpdateMarker() { ++GetOperationMarkers().update; }
  ~UpdateMarker() { --GetOperationMarkers().update; }
};

}  // namespace

// Builds all records first, then sends. A Stop or a missing version request during building drops
// the whole run, so nothing is sent for a partial list.
void CSendInterrogationsBeforeUpdate::All_InterrogationsSend(UpdateRunParameters* p) {
  UpdateRunState& s = GetUpdateRunState();
  s.params = p;
  UpdateMarker marker;
  if (Stopped(p)) {
    TaskMessage(p, IDS_ERROR_SENDING);
    ClearAllInterrogations();
    return;
  }
  CleanAuditDataFolder();
  std::vector<CVpnDevice*> devices;
  p->classList->ForEachDevice([&](CVpnDevice* d) {
    devices.push_back(d);
    return 1;
  });
  for (CVpnDevice* d : devices)
    if (!CanUpdateDevice(d, p->modifiedOnly)) {
      if (Box(IDS_NOT_REGISTERED_CONTINUE, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes) {
        TaskMessage(p, IDS_ERROR_SENDING);
        ClearAllInterrogations();
        return;
      }
      // One question covers all unregistered devices; after a yes, the building loop leaves each
      // of them out.
      break;
    }
  Probe("  BEGIN : version requests formating phase");
  bool stopped = false;
  for (CVpnDevice* d : devices) {
    if (IsSkipped(d, p->modifiedOnly) || !d->CheckKeysAndRegistration(1)) continue;
    auto* r = new CVpnInterrogationsBeforeUpdate(d, p, s.updateWindow);
    {
      ThreadsLock lock;
      // A record left under the same name is deleted first, so that the map does not lose its only
      // pointer to it.
      delete s.firstPass.Take(d->GetName());
      s.firstPass.Set(d->GetName(), r);
    }
    if (Stopped(p) || !r->GetVersionRequest()) {
      MarkDeviceTasksFailed(d, p);
      stopped = true;
      break;
    }
    r->AddVersionObject(d);
  }
  Probe("  END   : version requests formating phase");
  if (stopped) {
    TaskMessage(p, IDS_ERROR_SENDING);
    ClearAllInterrogations();
    return;
  }
  bool empty;
  {
    ThreadsLock lock;
    empty = s.firstPass.IsEmpty();
    // The flag is set only when exactly one device takes part, even in a run over all devices.
    s.singleDeviceRun = s.firstPass.GetCount() == 1 ? 1 : 0;
  }
  if (empty) {
    Box(IDS_NO_MODIFIED_DEVICE, nbx::ui::kMbIconWarning);
    TaskMessage(p, IDS_UPDATE_FINISHED);
    return;
  }
  TaskMessage(p, IDS_SENDING_CONFIGURATION);
  {
    ThreadsLock lock;
    s.retry.DeleteAll();
  }
  OrderDevices(p);
  Probe("  BEGIN : configuration sending phase");
  RunWorker(VersionRequestsThreadProc);
  // The end of the worker means only that the requests were handed over. The retry pass waits
  // until every first-pass record has been finished or moved to the retry map.
  PumpUntil([&] { return s.firstPass.IsEmpty(); }, "CSendInterrogationsBeforeUpdate::All_InterrogationsSend() 1 : ");
  RunWorker(FlushRetryThreadProc);
  PumpUntil([&] { return s.retry.IsEmpty(); }, "CSendInterrogationsBeforeUpdate::All_InterrogationsSend() 2 : ");
  if (Stopped(p)) {
    Probe("  END   : configuration sending phase");
    ClearAllInterrogations();
    return;
  }
  bool retryEmpty;
  {
    ThreadsLock lock;
    retryEmpty = s.retry.IsEmpty();
  }
  if (retryEmpty)
    TaskMessage(p, IDS_UPDATE_FINISHED);
  else
    ClearAllInterrogations();
  Probe("  END   : configuration sending phase");
}

// Leaves without a message when there is no device, after Stop, or when the device is not
// installed or fails the key and registration check.
void CSendInterrogationsBeforeUpdate::OneDevice_ClassesSendWithVersion(UpdateRunParameters* p) {
  UpdateRunState& s = GetUpdateRunState();
  s.params = p;
  CVpnDevice* d = p->singleDevice;
  if (!d || Stopped(p) || !d->IsInstalled() || !d->CheckKeysAndRegistration(0)) return;
  UpdateMarker marker;
  CleanAuditDataFolder();
  auto* r = new CVpnInterrogationsBeforeUpdate(d, p, s.updateWindow);
  {
    ThreadsLock lock;
    delete s.firstPass.Take(d->GetName());
    s.firstPass.Set(d->GetName(), r);
  }
  Probe("  BEGIN : version requests formating phase");
  r->AddVersionObject(d);
  Probe("  END   : version requests formating phase");
  if (!r->GetVersionRequest()) {
    MarkDeviceTasksFailed(d, p);
    // Removing the record makes the lookup below find nothing, which ends the run before a worker
    // starts.
    RemoveFirstPassInterrogation(d, nullptr);
  }
  if (s.firstPass.LookupLocked(d->GetName()) == nullptr) {
    TaskMessage(p, IDS_UPDATE_FINISHED);
    return;
  }
  Probe("  BEGIN : configuration sending phase");
  RunWorker(OneDeviceVersionRequestThreadProc);
  PumpUntil([&] { return s.firstPass.IsEmpty(); },
            "CSendInterrogationsBeforeUpdate::OneDevice_ClassesSendWithVersion() : ");
  TaskMessage(p, IDS_UPDATE_FINISHED);
  Probe("  END   : configuration sending phase");
}

// Moves a device and all devices behind it, at any depth, from the first pass to the retry map. If
// B is behind A and C behind B, deferring A moves B, C and then A.
void CSendInterrogationsBeforeUpdate::DeferDevicesBehind(CVpnDevice* device) {
  UpdateRunState& s = GetUpdateRunState();
  if (CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(device->GetName())) r->m_classRecordCounter = 0;
  std::vector<CVpnDevice*> collected;
  std::function<void(CVpnDevice*)> collect = [&](CVpnDevice* d) {
    auto it = s.devicesBehind.find(d->GetName());
    if (it == s.devicesBehind.end()) return;
    for (CVpnDevice* b : it->second) {
      collected.push_back(b);
      collect(b);
    }
  };
  // The names are gathered before anything moves, because taking out the last first-pass record
  // clears devicesBehind, the very map this recursion walks.
  collect(device);
  for (CVpnDevice* b : collected)
    if (s.firstPass.LookupLocked(b->GetName())) RemoveFirstPassInterrogation(b, &s.retry);
  RemoveFirstPassInterrogation(device, &s.retry);
  ThreadsLock lock;
  if (!s.managerGateways.empty()) s.leadingDevices.remove(device);
}
