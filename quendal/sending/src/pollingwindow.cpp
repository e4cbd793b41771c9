// The polling run's answers window: the version answer with its gate, the local cryptography
// error and the answers of the per-operation requests.
#include <cstdio>

#include "common.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "pollingcommon.h"
#include "quendaltask/tasks.h"
#include "sending/polling.h"
#include "sending/routes.h"
#include "sending/update.h"

namespace win = nbx::win;
using namespace nbx::polling;
using nbx::sending::ThreadsLock;

namespace {

// Receives the answers to a run's requests in a message window and turns each into a row state,
// list entries and a closed record. The window procedure gives the messages of the polling range
// to OnMessage, which makes sure the run still holds the record and calls the handler for the
// message. A handler takes the exchange from WPARAM and the record from LPARAM, and must not touch
// the record after RemoveRecord. The route table answer is the exception to one answer per record:
// it can send a second request and leave the record open for that answer.
CVpnInterrogationsBeforeAction* PollRecordOf(win::LPARAM l) { return reinterpret_cast<CVpnInterrogationsBeforeAction*>(l); }

// Operations whose latest-results list takes a device that fails its version request.
bool PollListsVersionFailures(int op) {
  switch (op) {
    case PollChangeSystemKeys:
    case PollChangeBaseKeys:
    case PollFrontEndUpdate:
    case PollApplyRoutes:
    case PollUpdateAt:
    case PollCancelUpdateAt:
    case PollOcspCertificates:
    case PollExternalDevices:
    case PollSnatByDscp:
      return true;
    // Polling, get version, the registers and the securization restart come here: a device that
    // fails its version request then joins only the run's failed list.
    default:
      return false;
  }
}

// The version text of a version description, with the upgrade model code of a long one.
std::string PollAnsweredVersion(const CSnmpMibObject& o, char* upgradeModel) {
  std::string v = ParseVersionValue(o.Data(), o.Size());
  // Written only from 91 bytes on; a shorter description leaves the caller's 0 in place, which is
  // why the callers repeat the size test before they store the code.
  if (o.Size() >= 91) *upgradeModel = static_cast<char>(o.Data()[41]);
  return v;
}

// Shared rule 3 with the polling answers' Down state, and the operation's list and failed list.
void PollFailDown(CVpnInterrogationsBeforeAction* r, int code) {
  EndRowByCode(r, code, IDS_POLL_FAIL_RESPONSE_DOT, kTaskStateDown);
  AddLatestResult(r->m_operation, r->m_pDevice);
  r->m_pRun->AppendFailed(r->m_pDevice);
}

// Unlike PollFailDown, it sets the Failed state and lets the caller keep the device out of the
// latest results, as the cancellation of an update does. Neither function removes the record: the
// caller does so afterwards.
void PollFailGeneric(CVpnInterrogationsBeforeAction* r, int code, bool toList) {
  EndRowByCode(r, code, IDS_POLL_FAIL_RESPONSE_DOT, kTaskStateFailed);
  if (toList) AddLatestResult(r->m_operation, r->m_pDevice);
  r->m_pRun->AppendFailed(r->m_pDevice);
}

}  // namespace

CWndSendInterrogationBeforeAction::CWndSendInterrogationBeforeAction(CQuendalTasks* tasks,
                                                                     CSendInterrogationsBeforeAction* run)
    : m_pTasks(tasks), m_pRun(run) {
  m_hWnd = win::CreateMessageWindow(
      [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        // The polling messages are treated as one unbroken range, so a new message needs a value
        // between these two or it never reaches OnMessage.
        if (m >= WM_POLL_LOCAL_CRYPTO_ERROR && m <= WM_POLL_UPDATE_AT_ENDED) {
          // Zero means not handled and lets DefWindowProc have the message.
          if (win::LRESULT handled = OnMessage(m, w, l)) return handled;
        }
        return win::DefWindowProc(h, m, w, l);
      },
      "SendInterrogationsBeforeActionWindow");
}

CWndSendInterrogationBeforeAction::~CWndSendInterrogationBeforeAction() {
  // The window's procedure captured this object, so the window must not outlive it.
  if (m_hWnd) win::DestroyWindow(m_hWnd);
}

// Looks up the record before anything reads it, because an answer can arrive after its record was
// closed. Each path that calls no handler still has to free the exchange in WPARAM.
win::LRESULT CWndSendInterrogationBeforeAction::OnMessage(win::UINT m, win::WPARAM w, win::LPARAM l) {
  // Operation 12's answers name the device's update-at job.
  if (m == WM_POLL_UPDATE_AT_ANSWER || m == WM_POLL_UPDATE_AT_ENDED) {
    CVpnInterrogationsBeforeAction* r = m_pRun->RecordOfUpdateAtJob(reinterpret_cast<const UpdateAtJob*>(l));
    if (!r) {
      // The object exists only for its destructor, which frees the exchange; a zero WPARAM carries
      // none.
      if (w) CComResponse ignored(w);
      return 1;
    }
    // From here on LPARAM holds a record as for the other messages, so the check and the handlers
    // below need no special case.
    l = reinterpret_cast<win::LPARAM>(r);
    // The only way to OnUpdateAtEnded: the switch below has no case for this message.
    if (m == WM_POLL_UPDATE_AT_ENDED) return OnUpdateAtEnded(w, l);
  }
  // An answer for a record this run does not hold (already closed) only frees its exchange.
  if (!m_pRun->HoldsRecord(PollRecordOf(l))) {
    if (w) CComResponse ignored(w);
    return 1;
  }
  switch (m) {
    case WM_POLL_LOCAL_CRYPTO_ERROR:
      return OnLocalCryptoError(w, l);
    case WM_POLL_VERSION_ANSWER:
      return OnVersionAnswer(w, l);
    case WM_POLL_POLLING_ANSWER:
      return OnPollingAnswer(w, l);
    case WM_POLL_GET_VERSION_ANSWER:
      return OnGetVersionAnswer(w, l);
    case WM_POLL_NEW_KEYS_ANSWER:
      return OnNewKeysAnswer(w, l);
    case WM_POLL_CANCEL_UPDATE_AT_ANSWER:
      return OnCancelUpdateAtAnswer(w, l);
    case WM_POLL_UPDATE_AT_ANSWER:
      return OnUpdateAtAnswer(w, l);
    case WM_POLL_BASE_KEY_ANSWER:
      return OnBaseKeyChangeAnswer(w, l);
    case WM_POLL_ROUTE_TABLE_ANSWER:
      return OnRouteTableAnswer(w, l);
    case WM_POLL_ROUTE_STATUS_ANSWER:
      return OnRouteStatusAnswer(w, l);
    case WM_POLL_REGISTER_ZEPH_ANSWER:
      return OnRegisterAnswer(11, w, l);
    case WM_POLL_REGISTER_MORL_ANSWER:
      return OnRegisterAnswer(13, w, l);
    case WM_POLL_REGISTER_HALVEX_ANSWER:
      return OnRegisterAnswer(3, w, l);
    case WM_POLL_RESTART_ANSWER:
      return OnSecurizationRestartAnswer(w, l);
    case WM_POLL_FRONT_END_ANSWER:
      return OnFrontEndUpdateAnswer(w, l);
    default:
      if (w) CComResponse ignored(w);
      return 0;
  }
}

// Closes a record whose request could not be sent. No exchange comes with it, so WPARAM is left
// unnamed.
win::LRESULT CWndSendInterrogationBeforeAction::OnLocalCryptoError(win::WPARAM, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  EndRow(r, kTaskStateFailed, IDS_POLL_CRYPTO_COMPUTING, kTaskLevelError);
  m_pRun->RemoveRecord(r);
  return 1;
}

// Acts as the gate for the operation: it compares the answered version with the minimum and leaves
// the verdict in AnsweredVersions. The device's stored software version is not changed here,
// unlike in OnGetVersionAnswer.
win::LRESULT CWndSendInterrogationBeforeAction::OnVersionAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  CVpnDevice* d = r->m_pDevice;
  CComResponse response(w);
  const int code = response.ReportCode();
  if (code != Success) {
    EndRowByCode(r, code, IDS_POLL_FAIL_RESPONSE, kTaskStateDown);
    if (PollListsVersionFailures(r->m_operation)) AddLatestResult(r->m_operation, d);
    m_pRun->RemoveRecord(r);
    // Uses d, read before the removal; r can no longer be followed here.
    m_pRun->AppendFailed(d);
    return 1;
  }
  CSnmpMibObject o;
  response >> o;
  char model = 0;
  const std::string version = PollAnsweredVersion(o, &model);
  if (o.Size() >= 91)
    if (auto* z = dynamic_cast<CZephDevice*>(d)) {
      ThreadsLock lock;
      z->SetUpgradeModelName(model);
    }
  CDeviceNameVersion answered(d->GetName(), version);
  // The minimum depends on the operation and on the device's package, so the same version can pass
  // in one run and fail in another. A version that is too low is marked by adequate = 0 and does
  // not enter the failed list here.
  answered.adequate = IsVersionAdequate(version, PollingMinimumVersion(r->m_operation, GetPackageId(d))) ? 1 : 0;
  {
    ThreadsLock lock;
    m_pRun->AnsweredVersions().push_back(answered);
  }
  // Only the display needs m_pTasks. The verdict is already stored, so a run without task rows
  // gets it too.
  if (m_pTasks) {
    m_pTasks->SetTaskProgress(r->m_task, kTaskProgressComplete);
    if (answered.adequate)
      m_pTasks->SetTaskState(r->m_task, kTaskStateSupported);
    else
      m_pTasks->SetTaskState(r->m_task, kTaskStateNotSupported, PollingText::format(IDS_POLL_NOT_SUPPORTED, {d->GetName()}),
                             kTaskLevelError);
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnPollingAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  {
    // The inner block ends the response, and with it the exchange, before the record is removed.
    // Several handlers below have the same form.
    CComResponse response(w);
    if (response.ReportCode() == Success) {
      EndRowCompleted(r, kTaskStateOperational);
      RemoveLatestResult(PollPolling, r->m_pDevice);
    } else {
      PollFailDown(r, response.ReportCode());
    }
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnGetVersionAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  {
    CComResponse response(w);
    if (response.ReportCode() == Success) {
      EndRowCompleted(r, kTaskStateCompleted);
      RemoveLatestResult(PollGetVersion, r->m_pDevice);
      CSnmpMibObject o;
      response >> o;
      char model = 0;
      const std::string version = PollAnsweredVersion(o, &model);
      if (auto* z = dynamic_cast<CZephDevice*>(r->m_pDevice)) {
        ThreadsLock lock;
        // For a short description model is still 0, and storing it would overwrite the code the
        // device already has.
        if (o.Size() >= 91) z->SetUpgradeModelName(model);
        z->SetSoftwareVersion(version);
      }
      if (m_pTasks) m_pTasks->SetTaskStateLabel(r->m_task, version);
    } else {
      PollFailDown(r, response.ReportCode());
    }
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

// Changes only the row and the lists. No key of the model is touched, unlike in
// OnBaseKeyChangeAnswer, which installs the new one.
win::LRESULT CWndSendInterrogationBeforeAction::OnNewKeysAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  {
    CComResponse response(w);
    if (response.ReportCode() == Success) {
      EndRowCompleted(r, kTaskStateCompleted);
      RemoveLatestResult(PollChangeSystemKeys, r->m_pDevice);
    } else {
      PollFailGeneric(r, response.ReportCode(), true);
    }
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnCancelUpdateAtAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  {
    CComResponse response(w);
    if (response.ReportCode() == Success) {
      EndRowCompleted(r, kTaskStateCompleted);
      ThreadsLock lock;
      // Done only once the device has confirmed the cancellation. After a failure the flags stay,
      // as the change may still be due on the device.
      r->m_pDevice->RestoreDeferredFlags();
    } else {
      PollFailGeneric(r, response.ReportCode(), false);
    }
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnUpdateAtAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  {
    CComResponse response(w);
    if (response.ReportCode() == Success) {
      EndRowCompleted(r, kTaskStateCompleted);
      RemoveLatestResult(PollUpdateAt, r->m_pDevice);
    } else {
      PollFailGeneric(r, response.ReportCode(), true);
    }
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

// First of two steps. Once the device has accepted the table, an empty route list ends the
// operation; otherwise a status request goes out under the same record, which stays open until
// OnRouteStatusAnswer.
win::LRESULT CWndSendInterrogationBeforeAction::OnRouteTableAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  CVpnDevice* d = r->m_pDevice;
  CComResponse response(w);
  if (response.ReportCode() != Success) {
    PollFailGeneric(r, response.ReportCode(), true);
    m_pRun->RemoveRecord(r);
    return 1;
  }
  bool noRoutes;
  {
    ThreadsLock lock;
    // Cleared as soon as the table is accepted; the status answer does not set it again, even when
    // routes were not applied. The flag and the test for an empty list share one lock, so both
    // concern the same route list.
    d->SetRoutesPending(0);
    noRoutes = d->GetRoutes().empty();
  }
  if (noRoutes) {
    EndRowCompleted(r, kTaskStateCompleted);
    RemoveLatestResult(PollApplyRoutes, d);
    m_pRun->RemoveRecord(r);
    return 1;
  }
  // Reuses the timeout and retries of the exchange just answered. When nothing was sent no second
  // answer will come, so the record has to be closed here.
  if (!SendDeviceRouteStatus(d, response.Timeout(), response.Retries(), m_hWnd, WM_POLL_ROUTE_STATUS_ANSWER,
                             reinterpret_cast<win::LPARAM>(r))) {
    EndRow(r, kTaskStateFailed, IDS_POLL_CRYPTO_ERROR, kTaskLevelError);
    m_pRun->AppendFailed(d);
    m_pRun->RemoveRecord(r);
  }
  return 1;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnRouteStatusAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  {
    CComResponse response(w);
    if (response.ReportCode() == Success) {
      const int n = response.Count();
      int notApplied = 0;
      for (int i = 0; i < n; ++i) {
        CSnmpMibObject o;
        // Each extraction moves on to the next object, so i only counts and is not an index.
        response >> o;
        if (!IsRouteApplied(o.Data(), o.Size())) ++notApplied;
      }
      if (notApplied) {
        char text[96];
        // With 5 objects of which 2 fail the test, the row reads "2 route(s) out of 5 could not be
        // applied." The fixed part has 39 characters and two ints add at most 22, so 96 bytes are
        // enough.
        std::snprintf(text, sizeof text, "%d route(s) out of %d could not be applied.", notApplied, n);
        if (m_pTasks) {
          m_pTasks->SetTaskProgress(r->m_task, kTaskProgressComplete);
          m_pTasks->SetTaskState(r->m_task, kTaskStateCompletedSeeMessages, text, kTaskLevelSuccessWarning);
        }
        // A partial result still counts as completed and also leaves the latest results below; the
        // warning stays on the row.
        m_pRun->AppendCompleted(r->m_pDevice);
      } else {
        EndRowCompleted(r, kTaskStateCompleted);
      }
      RemoveLatestResult(PollApplyRoutes, r->m_pDevice);
    } else {
      PollFailGeneric(r, response.ReportCode(), true);
    }
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnBaseKeyChangeAnswer(win::WPARAM w, win::LPARAM l) {
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  CVpnDevice* d = r->m_pDevice;
  {
    CComResponse response(w);
    if (response.ReportCode() == Success) {
      // The device has accepted its new key by now, so it counts as completed even if the
      // installation below fails and the row shows an error.
      m_pRun->AppendCompleted(d);
      auto* z = dynamic_cast<CZephDevice*>(d);
      int installed;
      {
        ThreadsLock lock;
        // A device that is not a CZephDevice has nothing to install here and gives 0, which the
        // row reports as a failure to apply the key.
        installed = z ? z->InstallCikKeys() : 0;
      }
      if (!installed) {
        EndRow(r, kTaskStateFailed, IDS_POLL_BASE_APPLY_FAILED, kTaskLevelError);
      } else if (m_pTasks) {
        m_pTasks->SetTaskProgress(r->m_task, kTaskProgressComplete);
        m_pTasks->SetTaskState(r->m_task, kTaskStateCompleted);
      }
      // Has to follow InstallCikKeys, so that the wrapped forms are made from the key just
      // installed.
      if (d->IsZeph2() || d->IsMorlFamily()) {
        ThreadsLock lock;
        d->WrapBaseKeyAes();
        d->WrapBaseKeyWithProfile();
      }
      RemoveLatestResult(PollChangeBaseKeys, d);
    } else {
      // A failure is kept out of the latest results when m_single is 1, but enters the failed list
      // in both cases.
      PollFailGeneric(r, response.ReportCode(), r->m_single != 1);
    }
  }
  m_pRun->RemoveRecord(r);
  return 1;
}

win::LRESULT CWndSendInterrogationBeforeAction::OnUpdateAtEnded(win::WPARAM, win::LPARAM l) {
  // The delegate thread set the row and the failed list; the device's record closes here.
  CVpnInterrogationsBeforeAction* r = PollRecordOf(l);
  // There is no report code to test: each record closed by this message goes into the latest
  // results.
  AddLatestResult(PollUpdateAt, r->m_pDevice);
  m_pRun->RemoveRecord(r);
  return 1;
}
