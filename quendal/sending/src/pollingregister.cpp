// The polling run's register operations: the Register sending step of operations 4, 5 and 14 with
// its completion and answer, the securization restart of operation 6 (the device's serial read
// from its sysDescr and a Register placed in the trap table) and the front ends update of
// operations 7 and 8.
#include <ctime>
#include <map>
#include <memory>

#include "app/accessors.h"
#include "app/apphost.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "cikregister/hooks.h"
#include "common.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyindex.h"
#include "keys/kipa.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "pollingcommon.h"
#include "quendaltask/tasks.h"
#include "registration/cikregister.h"
#include "registration/database.h"
#include "registration/frontend.h"
#include "registration/traps.h"
#include "sending/frontends.h"
#include "sending/polling.h"

namespace win = nbx::win;
using namespace nbx::polling;
using nbx::sending::ThreadsLock;

namespace {

// Each operation here has two halves: a job that walks the run's records and tries to send a
// request for each, and an answer handler that later closes the matching record. The link between
// them is the record's address, carried as the request's LPARAM. A Register has a step in between:
// CompleteRegisterRequest goes out with the request, decides whether the serial is accepted and
// adds the administration keys to the exchange. Work on the model runs on the user-interface
// thread or under ThreadsLock. A request that cannot be sent hands its record to the local
// cryptography error instead.
constexpr std::uint32_t kRegisterTrapKind = 80;

SDeviceTaskRequest* RegisterRequestOf(void* p) { return static_cast<SDeviceTaskRequest*>(p); }
CVpnInterrogationsBeforeAction* RegisterRecordOf(win::LPARAM l) {
  return reinterpret_cast<CVpnInterrogationsBeforeAction*>(l);
}
// The task counts attempts, the requests count repeats after the first one: 3 attempts give 2
// retries. Without the test, 0 attempts would wrap to a huge unsigned number.
unsigned RegisterRetries(const SDeviceTaskRequest& q) { return q.attempts ? q.attempts - 1 : 0; }

// The length is passed explicitly, so the buffer needs no terminating zero and zero bytes inside
// it are kept.
std::string BufferText(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

void RegisterArrowCursor() { nbx::cikregister::ExchangeHost().SetCursor(0); }

// The operation whose latest-results list a register family uses.
int FamilyOperation(int family) {
  switch (family) {
    case 13: return PollRegisterMorl;
    case 3: return PollRegisterHalvex;
    default: return PollRegisterZeph;
  }
}
// Has to agree with OnMessage, which turns the message back into the family number: 13 is sent out
// as the Morl message and comes back as OnRegisterAnswer(13, ...). A pair that disagrees would put
// the result in another operation's list.
win::UINT FamilyMessage(int family) {
  switch (family) {
    case 13: return WM_POLL_REGISTER_MORL_ANSWER;
    case 3: return WM_POLL_REGISTER_HALVEX_ANSWER;
    default: return WM_POLL_REGISTER_ZEPH_ANSWER;
  }
}

void RegisterCryptoError(CVpnInterrogationsBeforeAction* r) { LocalCryptoError(r); }

// The key index on the thread that makes the Register's keys (the user-interface thread, or this one
// without it) while the requests are sent: each device's search of leftover keys answers from it.
class UiThreadKeyIndex {
 public:
  UiThreadKeyIndex() : m_entered(win::CallOnUiThread(kelvet::EnterSecretKeyIndex)) {}
  ~UiThreadKeyIndex() {
    // Left only if the constructor's call was made, so that each Enter has one Leave on the same
    // thread.
    if (m_entered) win::CallOnUiThread(kelvet::LeaveSecretKeyIndex);
  }
  // A copy would run Leave a second time for a single Enter, hence no copying.
  UiThreadKeyIndex(const UiThreadKeyIndex&) = delete;
  UiThreadKeyIndex& operator=(const UiThreadKeyIndex&) = delete;

 private:
  bool m_entered;
};

// Shared body of the three register jobs, which differ only in the answer message. A nonzero
// result of SendRegisterRequest leaves the record open for OnRegisterAnswer to close; zero passes
// it to the local cryptography error, and the loop goes on with the next device.
win::DWORD SendRegisterJob(int family, SDeviceTaskRequest& q) {
  const UiThreadKeyIndex keyIndex;
  PollTaskMessage(q.tasks, IDS_POLL_SENDING_REGISTER);
  if (q.tasks) q.tasks->EnableStop(0);
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    if (r->m_pTasks) r->m_pTasks->SetTaskState(r->m_task, kTaskStateExecuting);
    auto* z = dynamic_cast<CZephDevice*>(r->m_pDevice);
    // Stays 0 when the device is not a CZephDevice, so that such a record also ends with an error
    // instead of waiting for an answer.
    int started = 0;
    if (z) {
      // The card slot and the new keys belong to the model: made on the user-interface thread.
      const int timeout = static_cast<int>(q.timeout), retries = static_cast<int>(RegisterRetries(q));
      const win::HWND window = q.run->GetWindowHandle();
      // Read back in two places: CompleteRegisterRequest finds the record through the context's
      // m_cookie, OnRegisterAnswer through its LPARAM.
      const win::LPARAM cookie = reinterpret_cast<win::LPARAM>(r);
      const win::UINT message = FamilyMessage(family);
      auto start = [&] { started = SendRegisterRequest(z, timeout, retries, window, message, cookie, CompleteRegisterRequest); };
      // A false return is taken to mean that the lambda has not run, so it runs here. The lambda
      // writes to a local by reference that is read just below, so the call has to be over when
      // CallOnUiThread returns.
      if (!win::CallOnUiThread(start)) start();
    }
    RegisterArrowCursor();
    if (started) {
      if (q.tasks) q.tasks->CancelComOperationIfStopped();
      continue;
    }
    RegisterCryptoError(r);
  }
  return 0;
}

}  // namespace

// ---- the Register completion -----------------------------------------------------------------

int CompleteRegisterRequest(CComContextRegister* context) {
  // Every value comes from the model on the user-interface thread.
  int result = 0;
  // The result becomes 1 only on the last line of this lambda; each early return leaves it at 0
  // and refuses the exchange. The serial is checked before any key is made, so a refused device
  // costs no new key on the card slot.
  auto body = [&] {
    // Taken before the checks and the key creation, so the exchange carries the time at which the
    // completion began, not the time at which it ended.
    const std::time_t now = std::time(nullptr);
    auto* r = RegisterRecordOf(context->m_cookie);
    auto* device = r ? dynamic_cast<CZephDevice*>(r->m_pDevice) : nullptr;
    if (!device) return;
    const std::string serial = BufferText(context->m_serial);
    const std::string address = FormatIpAddress(device->GetAdminAddress());
    using nbx::cikregister::ExchangeMessageBox;
    if (IsSerialBlackListed(serial)) {
      ExchangeMessageBox(IDS_POLL_REGISTER_BLACK_LISTED, nbx::ui::kMbIconError, {address, serial});
      return;
    }
    // An empty serial passes the lists' own tests: it is refused while a control is on.
    if (!IsSerialWhiteListed(serial, GetWhiteListControlMode()) || (serial.empty() && GetWhiteListControlMode())) {
      ExchangeMessageBox(IDS_POLL_REGISTER_NOT_WHITE_LISTED, nbx::ui::kMbIconError, {address, serial});
      return;
    }
    if (!IsSerialToRegister(serial) || (serial.empty() && GetToRegisterControlMode())) {
      ExchangeMessageBox(IDS_POLL_REGISTER_NOT_TO_REGISTER, nbx::ui::kMbIconError, {address, serial});
      return;
    }
    if (!IsRecordableSerial(serial)) {
      ExchangeMessageBox(IDS_POLL_REGISTER_NOT_RECORDABLE, nbx::ui::kMbIconError, {address, serial});
      return;
    }
    if (!CheckRegisterDatabase(serial, device->GetAdminAddress(), 0)) return;
    if (IsSecurizedAdministrationFor(device)) {
      const int slot = device->GetSlotNumber();
      CCryptoKey c = NewKipacKey(slot), i = NewKipaiKey(slot, device->IsHalvex() ? 0 : 1);
      // One key may exist while the other failed, so both handles are given to DestroyKipaKey,
      // which therefore has to accept a zero handle.
      if (c == 0 || i == 0) {
        DestroyKipaKey(slot, c);
        DestroyKipaKey(slot, i);
        return;
      }
      const CBuffer ec = GetKipacKeyEntry(slot, c), ei = GetKipaiKeyEntry(slot, i);
      // Both entries are tested before anything is stored. On failure the device keeps the entries
      // it had and the two new keys are destroyed, as nothing would refer to them any more.
      if (ec.IsEmpty() || ei.IsEmpty()) {
        DestroyKipaKey(slot, c);
        DestroyKipaKey(slot, i);
        return;
      }
      // The entries stay on the device until OnRegisterAnswer saves them after a successful
      // answer; the key handles travel in the context of this exchange.
      device->SetKipaEntries(ec, ei);
      context->m_kipsc = c;
      context->m_kipsi = i;
    }
    PutExchangeDateAndHour(now, context->m_date, context->m_hour);
    result = 1;
  };
  if (!win::CallOnUiThread(body)) body();
  return result;
}

// Family 11 has no case of its own in FamilyOperation and FamilyMessage: their default branches
// serve it.
win::DWORD SendRegisterZephJob(void* p) { return SendRegisterJob(11, *RegisterRequestOf(p)); }
win::DWORD SendRegisterMorlJob(void* p) { return SendRegisterJob(13, *RegisterRequestOf(p)); }
win::DWORD SendRegisterHalvexJob(void* p) { return SendRegisterJob(3, *RegisterRequestOf(p)); }

// Closes a Register exchange. A failure discards the base keys prepared for it; a success commits
// them, records the new serial, closes the record and then, under securized administration, saves
// the administration keys and prepares the front ends. The order matters: the commit comes before
// the wrapping of the base key, and the record is not used once it is removed.
win::LRESULT CWndSendInterrogationBeforeAction::OnRegisterAnswer(int family, win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = RegisterRecordOf(l);
  auto* d = dynamic_cast<CZephDevice*>(r->m_pDevice);
  const int operation = FamilyOperation(family);
  CComResponse response(w);
  if (m_pTasks) m_pTasks->SetTaskProgress(r->m_task, kTaskProgressComplete);
  const int code = response.ReportCode();
  if (code != Success || !d) {
    EndRowByCode(r, code, IDS_POLL_FAIL_RESPONSE_DOT, kTaskStateFailed);
    if (d) {
      ThreadsLock lock;
      DiscardRegisterBaseKeys(d);
    }
    // Code 12 still puts the device in the run's failed list, but keeps it out of the latest
    // results.
    if (code != 12) AddLatestResult(operation, d);
    m_pRun->AppendFailed(d);
    m_pRun->RemoveRecord(r);
    return 1;
  }
  int committed;
  {
    ThreadsLock lock;
    // The device uses its new keys now: they stay whatever the card answers.
    committed = CommitRegisterBaseKeys(d);
  }
  if (committed) {
    EndRowCompleted(r, kTaskStateCompleted);
  } else {
    // The keys stay extractable on the card: said on the row, the registration still stands.
    EndRow(r, kTaskStateCompletedSeeMessages, IDS_POLL_SENDING_CRYPTO_ERROR, kTaskLevelSuccessWarning);
    m_pRun->AppendCompleted(d);
  }
  const std::string serial = BufferText(response.Serial());
  {
    ThreadsLock lock;
    // Receives the serial the device had before this Register. Moved below SetSerialNumber, the
    // call would receive the new one.
    FreeSharedMemEntryAndAnomalies(kRegisterTrapKind, d->GetAdminAddress(), d->GetSerialNumber(), nullptr);
    d->SetRegisterAttempts(GetRegisterMaxAttempts());
    d->SetSerialNumber(serial);
    RecordRegistration(serial, d->GetAdminAddress());
    RemoveDeviceWithoutBaseKey(d);
    // Comes after CommitRegisterBaseKeys so that the wrapped forms are made from the new base key
    // and not from the one it replaces.
    if (d->IsZeph2() || d->IsMorlFamily()) {
      d->WrapBaseKeyAes();
      d->WrapBaseKeyWithProfile();
    }
  }
  RemoveLatestResult(operation, d);
  // From here on only d is used, which was taken from the record at the start.
  m_pRun->RemoveRecord(r);
  if (IsSecurizedAdministrationFor(d)) {
    ThreadsLock lock;
    SaveKipaCipherEntry(d->GetAdminAddress(), d->GetKipacEntry());
    SaveKipaIntegrityEntry(d->GetAdminAddress(), d->GetKipaiEntry());
    std::map<CVpnDevice*, CVpnBaseManager*> map;
    BuildSecurizedManagerDeviceMap(map);
    // Returning 0 makes the window procedure pass the message on to DefWindowProc; the row and the
    // record are already closed by then.
    if (!PrepareFrontEndsUpdate(d, map, 0, std::string())) return 0;
  }
  return 1;
}

// ---- operation 6 -------------------------------------------------------------------------------

win::DWORD SendSecurizationRestartJob(void* p) {
  SDeviceTaskRequest& q = *RegisterRequestOf(p);
  PollTaskMessage(q.tasks, IDS_POLL_SENDING_RESTART);
  if (q.tasks) q.tasks->EnableStop(0);
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    if (r->m_pTasks) r->m_pTasks->SetTaskState(r->m_task, kTaskStateExecuting);
    try {
      CVpnDevice* d = r->m_pDevice;
      const std::string target = FormatIpAddress(d->GetAdminAddress());
      // Works on any CVpnDevice, without the cast the register jobs need, and gives DevZeph for
      // each of them.
      CComRequestGetSysdescr request(d->GetSlotNumber(), SNMP_PDU_GET, target.c_str(), DevZeph,
                                     static_cast<int>(q.timeout), static_cast<int>(RegisterRetries(q)),
                                     q.run->GetWindowHandle(), WM_POLL_RESTART_ANSWER, reinterpret_cast<win::LPARAM>(r));
      request.Flush();
    } catch (const CDravitException&) {
      RegisterCryptoError(r);
      return 1;
    }
    if (q.tasks) q.tasks->CancelComOperationIfStopped();
  }
  return 0;
}

// Takes the text between the first "[" and the next "]": "Box [AB12] v3" gives "AB12", and so does
// "AB12] v3". The closing bracket is searched from after the opening one, so "a] [B7]" gives "B7".
// Without a closing bracket the result is empty.
std::string SerialOfSysDescr(const std::string& text) {
  // Without "[" the serial number runs from the start of the text.
  const std::size_t open = text.find('[');
  const std::size_t from = open == std::string::npos ? 0 : open + 1;
  const std::size_t close = text.find(']', from);
  if (close == std::string::npos) return {};
  return text.substr(from, close - from);
}

win::LRESULT CWndSendInterrogationBeforeAction::OnSecurizationRestartAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = RegisterRecordOf(l);
  CVpnDevice* d = r->m_pDevice;
  CComResponse response(w);
  if (response.ReportCode() != Success) {
    EndRowByCode(r, response.ReportCode(), IDS_POLL_FAIL_RESPONSE_DOT, kTaskStateFailed);
    AddLatestResult(PollSecurizationRestart, d);
    m_pRun->AppendFailed(d);
    m_pRun->RemoveRecord(r);
    return 1;
  }
  CSnmpMibObject o;
  response >> o;
  // The serial goes into the console's trap entry only: the device's own changes when the sealed
  // Register confirms it.
  const std::string serial = SerialOfSysDescr(BufferText(o.Value()));
  // This value is none of those tested below, so a missing application object ends in the internal
  // error text.
  int placed = -1;
  auto post = [&] {
    if (CQuendalApp* app = GetQuendalApp())
      placed = app->AllocateEntryAndPostTrap(kRegisterTrapKind, d->GetAdminAddress(), serial, 1);
  };
  if (!win::CallOnUiThread(post)) post();
  if (placed == 0) {
    EndRowCompleted(r, kTaskStateCompleted);
    RemoveLatestResult(PollSecurizationRestart, d);
  } else {
    // Only 1 and 4 have a text of their own; another nonzero result, 2 for example, shows the
    // internal error.
    const unsigned text =
        placed == 1 ? IDS_POLL_RESTART_BUSY : placed == 4 ? IDS_POLL_RESTART_ANOMALIES : IDS_POLL_RESTART_INTERNAL;
    EndRow(r, kTaskStateFailed, text, kTaskLevelError);
    AddLatestResult(PollSecurizationRestart, d);
    m_pRun->AppendFailed(d);
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

// ---- operations 7 and 8 ----------------------------------------------------------------------------

win::DWORD SendFrontEndUpdateJob(void* p) {
  SDeviceTaskRequest& q = *RegisterRequestOf(p);
  PollTaskMessage(q.tasks, IDS_POLL_UPDATING_FRONT);
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    auto* f = dynamic_cast<CZephDevice*>(r->m_pDevice);
    CComRequestAES* request = f ? f->GetFrontEndRequest() : nullptr;
    if (!request) {
      RegisterCryptoError(r);
      continue;
    }
    // The window, the record and the message must be set before the flush, since the answer finds
    // its record through them.
    request->SetReportWindow(q.run->GetWindowHandle());
    request->SetReportBack(reinterpret_cast<win::LPARAM>(r));
    request->m_reportMessage = WM_POLL_FRONT_END_ANSWER;
    try {
      FlushPollingRequest(*request, q.tasks);
    } catch (const CDravitException&) {
      RegisterCryptoError(r);
      continue;
    }
    if (q.tasks) q.tasks->CancelComOperationIfStopped();
  }
  return 0;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnFrontEndUpdateAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = RegisterRecordOf(l);
  if (auto* f = dynamic_cast<CZephDevice*>(r->m_pDevice)) {
    ThreadsLock lock;
    // Dropped whatever the answer says: RunFrontEndsUpdate picks its devices by this pointer and
    // would otherwise send the same request again in the next run.
    f->SetFrontEndRequest(nullptr);
  }
  CComResponse response(w);
  if (response.ReportCode() == Success) {
    EndRowCompleted(r, kTaskStateCompleted);
    RemoveLatestResult(PollFrontEndUpdate, r->m_pDevice);
  } else {
    EndRowByCode(r, response.ReportCode(), IDS_POLL_FAIL_RESPONSE_DOT, kTaskStateFailed);
    ReportRecord(DRAVIT_ERROR, "pollingbeforeaction", __LINE__,
                 "FrontEndUpdate Error : " + std::to_string(static_cast<int>(response.ReportCode())));
    m_pRun->AppendFailed(r->m_pDevice);
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

// Runs the update on the devices that carry a prepared request. Returns 0 without a run if there
// is no local manager or no such device, and otherwise 1 when RunMultiDeviceTasks returns nonzero.
// Which front ends failed is told by the lists in result, which may be null.
int RunFrontEndsUpdate(int operation, SDeviceTaskRequest* result) {
  CVpnBaseManager* manager = GetLocalManager(1);
  if (!manager) return 0;
  SDeviceTaskEntryList frontEnds;
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* d : *devices)
      if (d->GetFrontEndRequest()) frontEnds.push_back(new SDeviceTaskEntry{d, 0});
  if (frontEnds.empty()) return 0;
  SDeviceTaskRequest request;
  // The timeout and the number of attempts are the local manager's, the same for all front ends of
  // the run.
  InitDeviceTaskRequest(request, 1, operation, manager->GetAcknowledgementTimeout(), manager->GetNumberOfAttempts(),
                        &frontEnds, 0);
  const int ran = RunMultiDeviceTasks(AppHost().TaskWindow(TaskWindowFrontEndUpdate), GetAppDocument(), &request, 1);
  // The requests of front ends the run did not reach go with it.
  for (SDeviceTaskEntry* e : frontEnds)
    if (auto* f = dynamic_cast<CZephDevice*>(e->device)) f->SetFrontEndRequest(nullptr);
  if (result) {
    result->completedDevices = request.completedDevices;
    result->failedDevices = request.failedDevices;
  }
  // The entries were allocated above and are still read by the run and by the loop that clears the
  // requests, so they are freed after both.
  FreeDeviceTaskEntries(frontEnds);
  return ran ? 1 : 0;
}
