// The polling run's workers: the version requests and the sending steps that build secured
// requests themselves.
#include <cstring>
#include <ctime>
#include <memory>

#include "app/helpers.h"
#include "common.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "pollingcommon.h"
#include "quendaltask/tasks.h"
#include "sending/polling.h"
#include "sending/routes.h"
#include "sending/update.h"
#include "app/accessors.h"

namespace win = nbx::win;
using namespace nbx::polling;
using nbx::sending::ThreadsLock;

// The caller owns the returned request. Only AES mode passes the second base key. The window,
// message and cookie decide where the answer arrives and which record or device it belongs to.
CComRequest* NewDeviceRequest(CVpnDevice* d, int pduType, unsigned timeout, unsigned retries, win::HWND window,
                              win::UINT message, win::LPARAM cookie) {
  const unsigned options = ComOptionPolling | (d->IsHalvex() ? ComOptionHalvex : 0u);
  const std::string target = FormatIpAddress(d->GetAdminAddress());
  const int t = static_cast<int>(timeout), n = static_cast<int>(retries);
  if (d->IsAesMode())
    return new CComRequestAES(d->GetSlotNumber(), pduType, target.c_str(), DevZeph, t, n, d->GetPrimaryBaseKey(),
                              d->GetSecondBaseKey(), window, message, cookie, options);
  return new CComRequest(d->GetSlotNumber(), pduType, target.c_str(), DevZeph, t, n, d->GetPrimaryBaseKey(), window,
                         message, cookie, options);
}

// Returns once the flush succeeds. Only the busy case is retried, after 5 ms; another error, or a
// stop during the busy case, is thrown on to the caller.
void FlushPollingRequest(CComRequest& request, CQuendalTasks* tasks) {
  for (;;) {
    try {
      request.Flush();
      return;
    } catch (const CDravitException& e) {
      // Every exchange context busy: the answers being handled free them.
      if (std::strstr(e.what(), "No free communication context") == nullptr || (tasks && tasks->IsStopped())) throw;
    }
    win::Sleep(5);
  }
}

namespace {

// The pointer given to a worker must have been an SDeviceTaskRequest pointer when it became void*.
// Jobs with a larger request type cast down from this base afterwards.
SDeviceTaskRequest* PollRequestOf(void* p) { return static_cast<SDeviceTaskRequest*>(p); }

// Attempts include the first sending, so 3 attempts are 2 retries. 0 stays 0, as the unsigned
// subtraction would wrap to a huge count.
unsigned PollRetries(const SDeviceTaskRequest& q) { return q.attempts ? q.attempts - 1 : 0; }

// One device's request of a sending step: built, filled, its row Executing, flushed. Returns false
// after a local cryptography error (box 617 and message 1045 for the record).
template <class Fill>
bool PollSendOne(SDeviceTaskRequest& q, CVpnInterrogationsBeforeAction* r, int pduType, win::UINT message, Fill fill) {
  // The building, the filling and the flush share one try, so an error in any of them closes the
  // record the same way. The record is the cookie by which the answer handler finds its device
  // again.
  try {
    std::unique_ptr<CComRequest> request(NewDeviceRequest(r->m_pDevice, pduType, q.timeout, PollRetries(q),
                                                          r->m_pRun->GetWindowHandle(), message,
                                                          reinterpret_cast<win::LPARAM>(r)));
    fill(*request);
    // Before the flush, so that this state cannot overwrite the one set by a quick answer.
    if (r->m_pTasks) r->m_pTasks->SetTaskState(r->m_task, kTaskStateExecuting);
    FlushPollingRequest(*request, q.tasks);
  } catch (const CDravitException&) {
    LocalCryptoError(r);
    return false;
  }
  if (q.tasks) q.tasks->CancelComOperationIfStopped();
  return true;
}

// A GET of the given objects for every record; 0.
win::DWORD PollSendGets(SDeviceTaskRequest& q, win::UINT message, std::initializer_list<const char*> oids) {
  if (q.tasks) q.tasks->EnableStop(1);
  // The result of each sending is ignored: a device that fails is closed by LocalCryptoError and
  // the others still get their request.
  for (CVpnInterrogationsBeforeAction* r : q.run->Records())
    PollSendOne(q, r, SNMP_PDU_GET, message, [&](CComRequest& request) {
      // All the objects go into one request, so a device gives a single answer for them.
      for (const char* oid : oids) request << CSnmpMibObject(oid, SNMP_SYNTAX_OCTETS);
    });
  return 0;
}

}  // namespace

void nbx::polling::AppendPollingDateTime(CComRequest& request) {
  // The clock is read once, so the date and the time describe the same instant even around
  // midnight.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], hour[16];
  std::strftime(date, sizeof date, "%d%m%y", &local);
  std::strftime(hour, sizeof hour, "%H%M%S", &local);
  CSnmpMibObject d(KELVET_ARC ".128.16.0", SNMP_SYNTAX_OCTETS), h(KELVET_ARC ".128.17.0", SNMP_SYNTAX_OCTETS);
  // Both formats pad with zeros and give six characters: 9:07:02 becomes "090702". The terminating
  // null is not sent.
  d = CBuffer(date, 6);
  h = CBuffer(hour, 6);
  request << d << h;
}

win::DWORD VersionInterrogationJob(void* p) {
  SDeviceTaskRequest& q = *PollRequestOf(p);
  if (q.tasks) q.tasks->EnableStop(1);
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    CVpnDevice* d = r->m_pDevice;
    if (q.operation == PollUpdateAt) {
      ThreadsLock lock;
      // Compared before the flags are saved and cleared below, since those calls change what is
      // compared. The document is marked as modified only when a difference was found.
      const bool changed = d->IsUpdateNeededFirst(1) != d->IsUpdateNeededFirst() || d->IsModified(1) != d->IsModified();
      d->SaveDeferredFlags();
      d->SetUpdateNeededFirst(0);
      d->SetUpdateNeededSecond(0);
      if (changed)
        if (CQuendalDocument* doc = ProgramDocument()) doc->SetModifiedFlag(1);
    }
    // The version is requested for every operation; the flag handling above is done only for
    // PollUpdateAt.
    PollSendOne(q, r, SNMP_PDU_GET, WM_POLL_VERSION_ANSWER,
            [](CComRequest& request) { request << CSnmpMibObject(KELVET_ARC ".128.1.0", SNMP_SYNTAX_OCTETS); });
  }
  return 0;
}

win::DWORD SendPollingJob(void* p) {
  return PollSendGets(*PollRequestOf(p), WM_POLL_POLLING_ANSWER, {KELVET_ARC ".128.3.1.0", KELVET_ARC ".128.3.2.0"});
}

win::DWORD SendGetVersionJob(void* p) {
  return PollSendGets(*PollRequestOf(p), WM_POLL_GET_VERSION_ANSWER, {KELVET_ARC ".128.1.0"});
}

win::DWORD SendCancelUpdateAtJob(void* p) {
  SDeviceTaskRequest& q = *PollRequestOf(p);
  PollTaskMessage(q.tasks, IDS_POLL_CANCELLING_UPDATE_AT);
  if (q.tasks) q.tasks->EnableStop(1);
  // The value returned when the run has no records.
  win::DWORD code = 1;
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    const bool sent = PollSendOne(q, r, SNMP_PDU_SET, WM_POLL_CANCEL_UPDATE_AT_ANSWER, [](CComRequest& request) {
      // The date and time go first, then the cancel word, in the same order as in SendCancel.
      AppendPollingDateTime(request);
      CSnmpMibObject cancel(KELVET_ARC ".128.90.10.0", SNMP_SYNTAX_OCTETS);
      cancel = CBuffer("cancel", 6);
      request << cancel;
    });
    code = sent ? 0 : 1;
  }
  return code;
}

win::DWORD SendRoutesJob(void* p) {
  SDeviceTaskRequest& q = *PollRequestOf(p);
  PollTaskMessage(q.tasks, IDS_POLL_SENDING_ROUTES);
  if (q.tasks) q.tasks->EnableStop(1);
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    if (r->m_pTasks) r->m_pTasks->SetTaskState(r->m_task, kTaskStateExecuting);
    // The route table sends its own requests, so PollSendOne is not used. The retries, the window
    // and the record as cookie are passed as it would pass them, and a false result is closed as a
    // local cryptography error.
    if (!SendDeviceRouteTable(r->m_pDevice, q.timeout, PollRetries(q), r->m_pRun->GetWindowHandle(),
                              WM_POLL_ROUTE_TABLE_ANSWER, reinterpret_cast<win::LPARAM>(r))) {
      LocalCryptoError(r);
      continue;
    }
    if (q.tasks) q.tasks->CancelComOperationIfStopped();
  }
  return 0;
}

win::DWORD SendBaseKeyChangeJob(void* p) {
  SDeviceTaskRequest& q = *PollRequestOf(p);
  PollTaskMessage(q.tasks, IDS_POLL_CHANGING_BASE);
  if (q.tasks) q.tasks->EnableStop(1);
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    auto* z = dynamic_cast<CZephDevice*>(r->m_pDevice);
    // A device that is not a CZephDevice counts as not prepared and ends in the failure branch
    // below.
    const bool prepared = z && z->PrepareCikKeys();
    if (prepared) {
      if (r->m_pTasks) r->m_pTasks->SetTaskState(r->m_task, kTaskStateExecuting);
      if (z->SendCikKeys(static_cast<int>(q.timeout), static_cast<int>(PollRetries(q)), r->m_pRun->GetWindowHandle(),
                         reinterpret_cast<std::intptr_t>(r))) {
        if (q.tasks) q.tasks->CancelComOperationIfStopped();
        continue;
      }
      // The keys were prepared but not sent: LocalCryptoError ends this record, so the steps for
      // an unprepared device are skipped.
      LocalCryptoError(r);
      continue;
    }
    // A device whose change cannot be prepared failed: it goes on the latest results and the failed
    // devices, and its record is closed here.
    EndRow(r, kTaskStateFailed, IDS_POLL_BASE_PREPARE_FAILED, kTaskLevelError);
    AddLatestResult(PollChangeBaseKeys, r->m_pDevice);
    q.run->AppendFailed(r->m_pDevice);
    PollingText::message(IDS_POLL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    // Last, because the lines above still use the record.
    q.run->RemoveRecord(r);
  }
  return 0;
}

win::DWORD SendUpdateAtJob(void* p) {
  auto& q = *static_cast<SUpdateAtRequest*>(PollRequestOf(p));
  PollTaskMessage(q.tasks, IDS_POLL_SENDING_UPDATE_AT);
  if (q.tasks) q.tasks->EnableStop(0);
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    if (q.tasks) q.tasks->CancelComOperationIfStopped();
    if (r->m_pTasks) r->m_pTasks->SetTaskState(r->m_task, kTaskStateExecuting);
    // The job carries what the delegate thread needs to work without the record: the row, the
    // device, and the window and message for reporting the end.
    auto* job = new UpdateAtJob;
    job->tasks = r->m_pTasks;
    job->taskRow = r->m_task;
    job->device = r->m_pDevice;
    job->reportWindow = q.run->GetWindowHandle();
    job->endedMessage = WM_POLL_UPDATE_AT_ENDED;
    {
      ThreadsLock lock;
      // Stored before the post, so the record already knows its job if the ended message comes
      // back at once.
      r->m_pUpdateAtJob = job;
    }
    // The device's own thread is preferred; without one, the thread of its slot takes the job.
    win::WinThread* thread = r->m_pDevice->GetDelegateThread();
    if (!thread) thread = GetSlotDelegateThread(r->m_pDevice->GetSlotNumber());
    if (!thread || !win::PostThreadMessage(thread->m_nThreadID, WM_DELEGATE_UPDATE_AT,
                                          reinterpret_cast<win::WPARAM>(q.updateAtContext),
                                          reinterpret_cast<win::LPARAM>(job))) {
      ReportRecord(DRAVIT_ERROR, "pollingbeforeaction", __LINE__,
                   std::string("PostMessage() failed - device : ") + r->m_pDevice->GetName());
      PollingText::message(IDS_POLL_POST_THREAD_FAILED, nbx::ui::kMbIconError);
      // Ends the whole program: without a thread to take the job, its ended message would never
      // come and the run would keep waiting for this record.
      std::abort();
    }
  }
  return 0;
}
