// The polling before an action: the runner, the run's job, the run object with its records and the
// phase driver.
#include "sending/polling.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "common.h"
#include "document/classdisplays.h"
#include "document/classes.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "document/update.h"
#include "model/classlist.h"
#include "model/slotnumber.h"
#include "dravit/dravit.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "pollingcommon.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"
#include "registration/anomalies.h"
#include "sending/pollingkeys.h"
#include "sending/update.h"

namespace win = nbx::win;
using namespace nbx::polling;
using nbx::sending::ThreadsLock;

// ---- records ------------------------------------------------------------------------------------

CVpnInterrogationsBeforeAction::CVpnInterrogationsBeforeAction(CSendInterrogationsBeforeAction* run,
                                                               CQuendalTasks* tasks, CVpnDevice* device,
                                                               int interrogateFirst, int operation, int single)
    : m_pRun(run),
      m_pTasks(tasks),
      m_task(tasks ? tasks->CreateTask(device->GetName(), device->GetAdminAddress(), 100, 1, 0) : 0),
      m_pDevice(device),
      m_interrogateFirst(interrogateFirst),
      m_operation(operation),
      m_single(single) {}

// The record owns its update job, so removing a record from the run also ends the job.
CVpnInterrogationsBeforeAction::~CVpnInterrogationsBeforeAction() { delete m_pUpdateAtJob; }

// ---- the run --------------------------------------------------------------------------------------

namespace {
// The runs in progress: a run whose runner was entered while another runs is nested.
std::atomic<int> g_pollingRunDepth{0};
}  // namespace

// The runner has already counted itself when this object is built, so a run on its own reads a
// depth of 1 and a run inside another reads 2 or more.
CSendInterrogationsBeforeAction::CSendInterrogationsBeforeAction(CQuendalTasks* tasks)
    : m_pTasks(tasks), m_pWindow(new CWndSendInterrogationBeforeAction(tasks, this)),
      m_nested(g_pollingRunDepth.load() > 1) {}

// The device goes into the run's own list in every case, and into the global list only for an
// outer run.
void CSendInterrogationsBeforeAction::AppendCompleted(CVpnDevice* device) {
  ThreadsLock lock;
  m_completed.push_back(device);
  if (!m_nested) SucceededDevices.push_back(device);
}

// The test and the insertion share one lock, so two threads cannot both find the device missing.
// Uniqueness is judged by this run's list, not by the global one.
void CSendInterrogationsBeforeAction::AppendFailed(CVpnDevice* device, bool unique) {
  ThreadsLock lock;
  if (unique && nbx::sending::Contains(m_failed, device)) return;
  m_failed.push_back(device);
  if (!m_nested) FailedDevices.push_back(device);
}

// Returns a copy made under the lock, so the caller can walk it while answers still come in.
std::list<CVpnDevice*> CSendInterrogationsBeforeAction::CompletedDevices() const {
  ThreadsLock lock;
  return m_completed;
}

std::list<CVpnDevice*> CSendInterrogationsBeforeAction::FailedDevicesOfRun() const {
  ThreadsLock lock;
  return m_failed;
}

// The window was given a pointer to this run, so it goes before the records that can be found
// through that pointer.
CSendInterrogationsBeforeAction::~CSendInterrogationsBeforeAction() {
  ThreadsLock lock;
  delete m_pWindow;
  m_pWindow = nullptr;
  m_answeredVersions.clear();
  for (CVpnInterrogationsBeforeAction* r : m_records) delete r;
  m_records.clear();
}

// Each record is built outside the lock, which is taken only to add it. Building a record also
// creates its row in the task list when there is one.
void CSendInterrogationsBeforeAction::BuildRecords(SDeviceTaskRequest* request) {
  if (!request->devices) return;
  for (SDeviceTaskEntry* e : *request->devices) {
    auto* r = new CVpnInterrogationsBeforeAction(this, m_pTasks, e->device, request->interrogateFirst,
                                                 request->operation, e->single);
    ThreadsLock lock;
    m_records.push_back(r);
  }
}

// The record is searched for by address before it is deleted, so a second call for the same record
// does nothing. The result is 1 in both cases. Emptying the list this way is what ends the waits
// in All_InterrogationsSend.
int CSendInterrogationsBeforeAction::RemoveRecord(CVpnInterrogationsBeforeAction* record) {
  ThreadsLock lock;
  auto it = std::find(m_records.begin(), m_records.end(), record);
  if (it != m_records.end()) {
    m_records.erase(it);
    delete record;
  }
  return 1;
}

void CSendInterrogationsBeforeAction::Empty() {
  ThreadsLock lock;
  for (CVpnInterrogationsBeforeAction* r : m_records) delete r;
  m_records.clear();
}

bool CSendInterrogationsBeforeAction::IsEmpty() const {
  ThreadsLock lock;
  return m_records.empty();
}

std::size_t CSendInterrogationsBeforeAction::GetRecordCount() const {
  ThreadsLock lock;
  return m_records.size();
}

// A snapshot of pointers the run still owns: a record can be deleted after the lock is released,
// and HoldsRecord tells whether it is still there.
std::vector<CVpnInterrogationsBeforeAction*> CSendInterrogationsBeforeAction::Records() const {
  ThreadsLock lock;
  return {m_records.begin(), m_records.end()};
}

// Compares addresses without reading the record, so it can be asked about one that has already
// been deleted.
bool CSendInterrogationsBeforeAction::HoldsRecord(const CVpnInterrogationsBeforeAction* record) const {
  ThreadsLock lock;
  return std::find(m_records.begin(), m_records.end(), record) != m_records.end();
}

// A null job matches nothing; without that test it would match a record that has no job.
CVpnInterrogationsBeforeAction* CSendInterrogationsBeforeAction::RecordOfUpdateAtJob(const UpdateAtJob* job) const {
  ThreadsLock lock;
  for (CVpnInterrogationsBeforeAction* r : m_records)
    if (job && r->m_pUpdateAtJob == job) return r;
  return nullptr;
}

// The first entry with the name wins, and a device that has not answered gives an empty text.
std::string CSendInterrogationsBeforeAction::GetAnsweredVersion(const std::string& name) const {
  ThreadsLock lock;
  for (const CDeviceNameVersion& v : m_answeredVersions)
    if (v.name == name) return v.version;
  return {};
}

// ---- waits ------------------------------------------------------------------------------------------

win::DWORD WaitForPollingBeforeActionThreadEnd(win::WinThread* worker) {
  // A worker that could not be started counts as a failed step, since callers take 0 as success.
  if (!worker) return 1;
  HANDLE h = worker->m_hThread;
  for (;;) {
    win::MSG msg;
    // The queue is emptied before each wait, because MsgWaitForMultipleObjects does not wake for
    // messages that were already seen and left there. Handling messages also keeps this thread's
    // windows alive and lets calls sent to it from the worker complete.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessage(&msg);
    }
    const win::DWORD r = win::MsgWaitForMultipleObjects(1, &h, 0, win::INFINITE, win::QS_ALLINPUT);
    // With one handle, WAIT_OBJECT_0 means the thread has ended and the next value means that
    // input arrived, which starts another round. Any other result is reported and ends the
    // program.
    if (r == win::WAIT_OBJECT_0) break;
    if (r != win::WAIT_OBJECT_0 + 1) {
      const std::string text = PollingText::format(IDS_POLL_MSGWAIT_FAILED, {std::to_string(r)});
      ReportRecord(DRAVIT_ERROR, "pollingbeforeaction", __LINE__, "WaitForPollingBeforeActionThreadEnd() : " + text);
      nbx::ui::messageBox(text, nbx::ui::kMbIconError, AppTitle());
      std::abort();
    }
  }
  win::DWORD code = 1;
  if (!win::GetExitCodeThread(h, &code)) code = 1;
  // The worker object is deleted here, so the caller must not use its pointer again.
  delete worker;
  return code;
}

namespace {

// The row of the operation table that the phases read.
struct PollOperationTexts {
  // In this row a zero identifier means that the text is left out. For a question, the run then
  // goes on without asking.
  unsigned noAnswerQuestion = 0;
  unsigned inadequateMessage = 0;
  unsigned inadequateQuestion = 0;
  unsigned finalMessage = 0;
  // Runs on a worker with the request as its parameter, and its exit code becomes the result of
  // the run. Null means that there is nothing to send.
  win::DWORD (*sendingStep)(void*) = nullptr;
};

PollOperationTexts PollTextsOf(int operation) {
  switch (operation) {
    case PollChangeSystemKeys:
      // No question for inadequate versions here: a single inadequate device ends a system key
      // change.
      return {IDS_POLL_KEYS_QUESTION, IDS_POLL_KEYS_VERSION, 0, IDS_POLL_COMPLETED, SendNewKeysJob};
    case PollChangeBaseKeys:
      return {IDS_POLL_BASE_QUESTION, IDS_POLL_BASE_VERSION, IDS_POLL_BASE_QUESTION, IDS_POLL_COMPLETED,
              SendBaseKeyChangeJob};
    case PollRegisterZeph:
      return {0, 0, 0, IDS_POLL_REGISTER_DONE, SendRegisterZephJob};
    case PollRegisterMorl:
      return {0, 0, 0, IDS_POLL_REGISTER_DONE, SendRegisterMorlJob};
    case PollRegisterHalvex:
      return {0, 0, 0, IDS_POLL_REGISTER_DONE, SendRegisterHalvexJob};
    case PollSecurizationRestart:
      return {0, 0, 0, IDS_POLL_COMPLETED, SendSecurizationRestartJob};
    case PollFrontEndAfterExchange:
      return {0, 0, 0, IDS_POLL_FRONT_DONE, SendFrontEndUpdateJob};
    case PollFrontEndUpdate:
      return {IDS_POLL_FRONT_QUESTION, IDS_POLL_FRONT_VERSION, IDS_POLL_FRONT_QUESTION, IDS_POLL_FRONT_DONE,
              SendFrontEndUpdateJob};
    case PollApplyRoutes:
      return {IDS_POLL_ROUTES_QUESTION, IDS_POLL_ROUTES_VERSION, IDS_POLL_ROUTES_QUESTION, IDS_POLL_COMPLETED,
              SendRoutesJob};
    case PollPolling:
      return {0, 0, 0, IDS_POLL_COMPLETED, SendPollingJob};
    case PollGetVersion:
      return {0, 0, 0, IDS_POLL_COMPLETED, SendGetVersionJob};
    case PollUpdateAt:
      return {IDS_POLL_UPDATE_AT_QUESTION, IDS_POLL_UPDATE_AT_VERSION, IDS_POLL_UPDATE_AT_QUESTION,
              IDS_POLL_COMPLETED, SendUpdateAtJob};
    case PollCancelUpdateAt:
      return {IDS_POLL_CANCEL_AT_QUESTION, IDS_POLL_CANCEL_AT_VERSION, IDS_POLL_CANCEL_AT_QUESTION,
              IDS_POLL_COMPLETED, SendCancelUpdateAtJob};
    case PollOcspCertificates:
      // This row and the next two have no sending step and no final message, because the run
      // returns after the version check and the command does its own sending.
      return {IDS_POLL_OCSP_QUESTION, IDS_POLL_OCSP_VERSION, IDS_POLL_OCSP_COMPATIBLE, 0, nullptr};
    case PollExternalDevices:
      return {IDS_POLL_EXTERNAL_QUESTION, IDS_POLL_EXTERNAL_VERSION, IDS_POLL_EXTERNAL_COMPATIBLE, 0, nullptr};
    case PollSnatByDscp:
      return {IDS_POLL_SNAT_QUESTION, IDS_POLL_SNAT_VERSION, IDS_POLL_SNAT_COMPATIBLE, 0, nullptr};
    default:
      return {};
  }
}

// Any answer other than Yes counts as a refusal, including a box closed in another way.
bool PollAskYes(unsigned question) {
  return PollingText::message(question, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) == nbx::ui::kIdYes;
}

}  // namespace

namespace {
// Operation 12's class generation, on a worker of its own while the run asks the versions.
struct ClassGenerationState {
  // Not null means that a generation still has to be waited for. It is set back to null after the
  // wait, which deletes the worker.
  win::WinThread* worker = nullptr;
  CQuendalTasks* tasks = nullptr;
  UpdateAtParameters* context = nullptr;
  CQuendalDocument* document = nullptr;
};
ClassGenerationState g_classGeneration;

}  // namespace

// Works in two phases, each with its own set of records: the versions are asked first if the
// request wants it, then the operation is sent to the devices that are left. Answers remove
// records, and an empty list ends a phase. Returns 0 on success; a refusal, an ending error or a
// failed step gives another value.
int CSendInterrogationsBeforeAction::All_InterrogationsSend(SDeviceTaskRequest* request) {
  const int op = request->operation;
  const PollOperationTexts texts = PollTextsOf(op);
  CInvalidDevicesVersions invalid;
  if (request->interrogateFirst) {
    if (m_pTasks && m_pTasks->IsStopped()) {
      Empty();
      return 1;
    }
    BuildRecords(request);
    // Counted before the worker starts, because the records disappear as the devices are dealt
    // with. The number is compared with the answers further down.
    const std::size_t n = GetRecordCount();
    if (n == 0) {
      PollTaskMessage(m_pTasks, IDS_POLL_COMPLETED_DOT);
      PollingText::message(IDS_POLL_NO_DEVICE, nbx::ui::kMbIconWarning);
      return 1;
    }
    nbx::sending::Probe("  BEGIN : version interrogation phase");
    win::WinThread* worker = StartPollingWorker(VersionInterrogationJob, request);
    // This thread keeps handling messages until the last record is gone, and only then waits for
    // the worker itself.
    nbx::sending::PumpUntil([&] { return m_records.empty(); },
                            "CSendInterrogationsBeforeAction::All_InterrogationsSend() 1 : ");
    WaitForPollingBeforeActionThreadEnd(worker);
    nbx::sending::Probe("  END   : version interrogation phase");
    if (op == PollUpdateAt && g_classGeneration.worker) {
      const win::DWORD generated = WaitForPollingBeforeActionThreadEnd(g_classGeneration.worker);
      // Keeps the second wait, ahead of the sending phase, from using a worker that has been
      // deleted.
      g_classGeneration.worker = nullptr;
      if (generated != 0) return 1;
    }
    std::size_t answered;
    {
      ThreadsLock lock;
      answered = m_answeredVersions.size();
    }
    // With 5 devices and 4 answers the user is asked whether to go on, if the operation has a
    // question. With 1 device and no answer there is nobody left to send to, so the run ends at
    // once.
    if (answered != n) {
      PollTaskMessage(m_pTasks, IDS_POLL_POLLING_ERROR);
      if (n == 1) return 1;
      // This operation does not stop for the user: missing answers, and inadequate versions below,
      // go to the anomaly log and the run continues.
      if (op == PollFrontEndAfterExchange) {
        WriteAnomalyLog(PollingText::format(IDS_POLL_FRONT_NO_ANSWER), 0);
      } else if (texts.noAnswerQuestion && !PollAskYes(texts.noAnswerQuestion)) {
        ClearLatestResults(op);
        return 1;
      }
    }
    std::list<CDeviceNameVersion> versions;
    {
      ThreadsLock lock;
      // Working on a copy keeps the lock free during the loop; it is taken again briefly for each
      // change to a device.
      versions = m_answeredVersions;
    }
    for (const CDeviceNameVersion& v : versions) {
      CZephDevice* device = CZephDevice::FindByName(v.name);
      if (device) {
        ThreadsLock lock;
        device->SetSoftwareVersion(v.version);
      }
      // The version is stored for adequate and inadequate devices alike. Only the inadequate ones
      // go on to the latest results, which the sending phase reads to leave them out.
      if (v.adequate) continue;
      AddLatestResult(op, device);
      if (op == PollCancelUpdateAt && device) {
        ThreadsLock lock;
        device->RestoreDeferredFlags();
      }
      invalid.Add(v);
    }
    if (invalid.GetCount()) {
      // The key change is all or nothing as far as versions go: the inadequate devices are shown
      // and the run ends before new keys are generated.
      if (op == PollChangeSystemKeys) {
        PollTaskMessage(m_pTasks, IDS_POLL_KEYS_VERSION);
        invalid.DoModal();
        return 1;
      }
      if (op == PollFrontEndAfterExchange) {
        WriteAnomalyLog(PollingText::format(IDS_POLL_FRONT_BAD_VERSION), 0);
      } else {
        PollTaskMessage(m_pTasks, texts.inadequateMessage);
        // No ends the run. Yes goes on with the adequate devices, and the others are shown as
        // failed in the sending phase.
        if (texts.inadequateQuestion && !PollAskYes(texts.inadequateQuestion)) return 1;
      }
    }
    if (op == PollOcspCertificates || op == PollExternalDevices || op == PollSnatByDscp) {
      // The command goes on with its own sending: the task list is hidden on its own thread.
      if (CQuendalTasksDialog* d = m_pTasks ? m_pTasks->GetTasksDialog() : nullptr)
        win::SendToThread(d->OwnerThreadId(), [d] { d->ShowWindow(false); });
      return 0;
    }
    // Reached only when no device that answered had an inadequate version. A negative result ends
    // the run before any request is sent.
    if (op == PollChangeSystemKeys && request->option == 0) {
      nbx::sending::Probe("  BEGIN : new keys generation phase");
      const int generated = GenerateNewSystemKeys(m_pTasks);
      nbx::sending::Probe("  END   : new keys generation phase");
      if (generated < 0) return 1;
    }
  }
  // Needed when the versions were not asked, since the generation has then not been waited for.
  // After a version phase the worker is already null and this step is passed over.
  if (op == PollUpdateAt && g_classGeneration.worker) {
    const win::DWORD generated = WaitForPollingBeforeActionThreadEnd(g_classGeneration.worker);
    g_classGeneration.worker = nullptr;
    if (generated != 0) return 1;
  }
  nbx::sending::Probe("  BEGIN : requests sending phase");
  if (!m_pWindow) m_pWindow = new CWndSendInterrogationBeforeAction(m_pTasks, this);
  if (m_pTasks) {
    // The rows of the version phase are cleared because the new records create their own. Stopping
    // is switched off before the first request goes out.
    m_pTasks->RemoveAllTasks();
    m_pTasks->EnableStop(0);
  }
  if (request->devices)
    for (SDeviceTaskEntry* e : *request->devices) {
      // An inadequate device gets a finished row and a place among the failed devices, but no
      // record, so the wait below does not count it.
      if (request->interrogateFirst && IsLatestResult(op, e->device)) {
        if (m_pTasks) {
          const unsigned row = m_pTasks->CreateTask(e->device->GetName(), e->device->GetAdminAddress(), 100, 1, 0);
          m_pTasks->SetTaskProgress(row, kTaskProgressComplete);
          m_pTasks->SetTaskState(row, kTaskStateDown, PollingText::format(IDS_POLL_FAIL_RESPONSE, {e->device->GetName()}),
                                 kTaskLevelError);
        }
        AppendFailed(e->device, true);
        continue;
      }
      // All the records are in the list before the worker starts, so the final wait covers each
      // device that is to get a request.
      auto* r = new CVpnInterrogationsBeforeAction(this, m_pTasks, e->device, request->interrogateFirst, op,
                                                   e->single);
      ThreadsLock lock;
      m_records.push_back(r);
    }
  // Stays 1, a failure, when the operation has no sending step.
  win::DWORD r = 1;
  // The Register answers look their new base keys up on this thread: one listing of the card answers them.
  std::optional<CBaseKeyIndexScope> keyIndex;
  // The scope lasts until the method returns, so it also covers the two waits below, during which
  // the answers are handled.
  if (op == PollRegisterZeph || op == PollRegisterHalvex || op == PollRegisterMorl) keyIndex.emplace();
  if (texts.sendingStep) {
    win::WinThread* worker = StartPollingWorker(texts.sendingStep, request);
    r = WaitForPollingBeforeActionThreadEnd(worker);
  }
  // Every open record is waited for, whatever the step's exit code: a local error on one device
  // leaves the answers of the others to be handled.
  nbx::sending::PumpUntil([&] { return m_records.empty(); },
                          "CSendInterrogationsBeforeAction::All_InterrogationsSend() 2 : ");
  // The result is the exit code of the step. Devices that fail after a good step do not change it;
  // they are found in the run's failed list.
  if (r == 0 && texts.finalMessage) PollTaskMessage(m_pTasks, texts.finalMessage);
  nbx::sending::Probe("  END   : requests sending phase");
  return static_cast<int>(r);
}

// ---- the job and the runner -------------------------------------------------------------------------

int PollingRunJob(CQuendalTasks* tasks, SDeviceTaskRequest* request) {
  const int op = request->operation;
  if (op != PollRegisterZeph && op != PollRegisterHalvex && op != PollRegisterMorl && op != PollSecurizationRestart &&
      op != PollPolling && op != PollGetVersion)
    PollTaskMessage(tasks, IDS_POLL_POLLING);
  tasks->EnableStop(0);
  tasks->TaskIsCompleted(0);
  int result;
  {
    CSendInterrogationsBeforeAction run(tasks);
    // The sending steps are handed only the request, so this pointer is their way to the run. It
    // is valid inside this block only and is reset after it.
    request->run = &run;
    result = run.All_InterrogationsSend(request);
    // Both lists are copied before the block closes, because the run object and its lists end
    // there.
    request->completedDevices = run.CompletedDevices();
    request->failedDevices = run.FailedDevicesOfRun();
    tasks->TaskIsCompleted(1);
  }
  request->run = nullptr;
  return result;
}

namespace {

// Execute passes a 32-bit parameter: the requests of the runs in progress by number.
std::mutex g_requestsLock;
// The map does not own the requests. An entry is added before Execute and erased after it, so
// PollingRunEntry finds its number for as long as the job can start.
std::map<std::int32_t, SDeviceTaskRequest*> g_requests;
std::int32_t g_nextRequest = 0;

// Its parameters come from g_classGeneration, not from the argument. The result becomes the exit
// code, and All_InterrogationsSend ends the run on any value but 0.
win::DWORD ClassGenerationWorker(void*) {
  UpdateRunParameters params;
  params.classList = g_classGeneration.context->classList;
  params.document = g_classGeneration.document;
  params.tasks = g_classGeneration.tasks;
  const int result = ComputeDeviceClasses(g_classGeneration.tasks, &params);
  if (result == kClassesFailed) PollTaskMessage(g_classGeneration.tasks, IDS_POLL_CLASSES_ERROR);
  // A stop by the user is handled like a cancelled generation, even when the computation itself
  // returned another result.
  if (result == kClassesCancelled || g_classGeneration.tasks->IsStopped()) {
    g_classGeneration.tasks->TaskIsCompleted(1);
    PollTaskMessage(g_classGeneration.tasks, IDS_POLL_UPDATES_CANCELLED);
  }
  return static_cast<win::DWORD>(result);
}

// The shared state is filled in and the old classes are removed before the worker starts, because
// the worker reads the state as soon as it runs.
bool StartClassGenerationWorker(CQuendalTasks* tasks, UpdateAtParameters* context, CQuendalDocument* document) {
  g_classGeneration.tasks = tasks;
  g_classGeneration.context = context;
  g_classGeneration.document = document;
  if (CVpnClassList* store = context->classList) {
    // The records are released while the store still lists them; after RemoveAll they could no
    // longer be reached from here.
    store->ForEachEntry([](CVpnClassList::Key owner, CVpnClass* record) { return ReleaseClass(owner, record, nullptr); });
    store->RemoveAll();
  }
  g_classGeneration.worker = StartPollingWorker(ClassGenerationWorker, nullptr);
  return g_classGeneration.worker != nullptr;
}

// The lock covers the lookup only. Holding it during the job would block a nested run, which has
// to register its own request.
unsigned PollingRunEntry(CQuendalTasks* tasks, std::int32_t param) {
  SDeviceTaskRequest* request;
  {
    std::lock_guard<std::mutex> lock(g_requestsLock);
    request = g_requests.at(param);
  }
  return static_cast<unsigned>(PollingRunJob(tasks, request));
}

}  // namespace

// Prepares the dialog and the classes, runs the job through Execute and cleans up. Returns 1 only
// if the job went through. Each early return after the depth was raised has to lower it again and
// reset the request's task pointer.
int RunPollingBeforeAction(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                           int showDialog) {
  if (!dialog || !request) return 0;
  const bool classListAsked = ReadClassDisplayRequest().classList;
  RegisterPollingStrings();
  CQuendalTasks tasks(dialog);
  // Points to a local object, so it is set back to null on every way out from here on.
  request->tasks = &tasks;
  dialog->Reset();
  dialog->ResetCompletedTasks();
  dialog->EnableStop(1);
  dialog->ShowWindow(showDialog != 0);
  // A run inside another one (a Register answer's front-end update) keeps its lists to itself.
  const bool nested = ++g_pollingRunDepth > 1;
  // A nested run that emptied the global lists would wipe the results of the outer run still in
  // progress.
  if (!nested) {
    ThreadsLock lock;
    SucceededDevices.clear();
    FailedDevices.clear();
  }
  ClearLatestResults(request->operation);
  if (request->operation == PollGetVersion) tasks.SetTaskStateColumnLabel(PollingText::format(IDS_POLL_VERSION_COLUMN));

  if (request->operation == PollChangeSystemKeys) {
    CVpnClassList* store = static_cast<SChangeKeysAtRequest*>(request)->classStore;
    // Classes are computed here, on the calling thread, only if the store has none and the option
    // is 0.
    if (store && GetSecurityClassCount(store) == 0 && request->option == 0) {
      UpdateRunParameters params;
      params.classList = store;
      params.document = document;
      params.tasks = &tasks;
      if (ComputeDeviceClasses(&tasks, &params) == kClassesFailed) {
        PollTaskMessage(&tasks, IDS_POLL_CLASSES_ERROR);
        request->tasks = nullptr;
        --g_pollingRunDepth;
        return 0;
      }
    }
  }
  UpdateAtParameters updateAt;
  if (request->operation == PollUpdateAt) {
    updateAt.classList = document ? &document->GetClassList() : nullptr;
    updateAt.tasks = &tasks;
    // Classes are generated if there is no list or the list is empty. With classes present and
    // option 0 they are generated again when CheckNoModifiedDevice returns 0; with another option
    // the existing ones are kept.
    bool generate = !updateAt.classList || GetSecurityClassCount(updateAt.classList) == 0;
    if (!generate && request->option == 0) generate = !CheckNoModifiedDevice(1);
    // Without a class list there is nowhere to put the classes, so the run ends here, as it does
    // when the worker cannot be started.
    if (generate && (!updateAt.classList || !StartClassGenerationWorker(&tasks, &updateAt, document))) {
      request->tasks = nullptr;
      --g_pollingRunDepth;
      return 0;
    }
    // Classes already generated: Ctrl and Shift held at the start show them; Cancel ends the run.
    if (!generate && classListAsked && GetClassDisplays().ShowClassList(&tasks, updateAt.classList) == 2) {
      if (request->option == 0) ClearScheduledUpdateAt();  // nothing went out for the date
      request->tasks = nullptr;
      --g_pollingRunDepth;
      return 0;
    }
    // Points to a local variable of this method, so it is taken out of the request again after
    // Execute.
    static_cast<SUpdateAtRequest*>(request)->updateAtContext = &updateAt;
  }
  std::int32_t id;
  {
    std::lock_guard<std::mutex> lock(g_requestsLock);
    // Incremented under the lock, so runs in progress get different numbers, starting at 1.
    id = ++g_nextRequest;
    g_requests[id] = request;
  }
  // Execute is given the number instead of the request, and a result of 0 from it counts as
  // success.
  const bool wentThrough = tasks.Execute(id, PollingRunEntry) == 0;
  --g_pollingRunDepth;
  {
    std::lock_guard<std::mutex> lock(g_requestsLock);
    g_requests.erase(id);
  }
  // The document is saved whether or not the run went through, provided that the user has the
  // right and the document already has a path.
  if (request->operation == PollChangeSystemKeys && document && GetCurrentUserCommandRights(92) == 1) {
    const std::string path = document->GetPathName();
    if (!path.empty()) document->OnSaveDocument(path);
  }
  if (request->operation == PollUpdateAt) {
    // A failed run with option 0 leaves no scheduled update behind; with another option the
    // schedule is left as it was.
    if (!wentThrough && request->option == 0) ClearScheduledUpdateAt();
    static_cast<SUpdateAtRequest*>(request)->updateAtContext = nullptr;
  }
  if (request->operation == PollCancelUpdateAt) ClearLatestResults(PollCancelUpdateAt);
  request->tasks = nullptr;
  return wentThrough ? 1 : 0;
}

