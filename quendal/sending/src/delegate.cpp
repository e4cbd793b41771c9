// The delegate threads' jobs: format one device's configuration on the thread of its card slot,
// send it, and report back.
#include <functional>
#include <memory>

#include "app/quendalapp.h"
#include "common.h"
#include "dravit/dravit.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "quendaltask/tasks.h"
#include "resource.h"
#include "sending/delegatethread.h"
#include "sending/update.h"

namespace win = nbx::win;
using namespace nbx::sending;

namespace {

// The audit-file mutex, held only while a dump flag is set.
struct AuditFileLock {
  // Null while nothing is held.
  CMutex* mutex = nullptr;
  // Remembers the mutex it locked, so the release does not depend on the dump flags still being
  // set. A set flag also implies an application object, which is why the pointer is used without a
  // test of its own.
  AuditFileLock() {
    CQuendalApp* app = GetQuendalApp();
    if (AuditFilesGenerated() && app->m_pDelegateMutex) {
      mutex = app->m_pDelegateMutex;
      mutex->Lock();
    }
  }
  // May be called more than once: clearing the pointer turns the destructor's call into a no-op
  // after an early release.
  void Release() {
    if (mutex) mutex->Unlock();
    mutex = nullptr;
  }
  ~AuditFileLock() { Release(); }
};

std::string Phase(const char* edge, CVpnDevice* d) {
  return std::string("      ") + edge + " : configuration formating phase " + d->GetTypeName() + " '" + d->GetName() +
         "'";
}

// The device pointer travels in the message, so the device must still exist when the window
// handles it. A failed post ends the program.
void PostEnded(CVpnDevice* d) {
  if (!win::PostMessage(GetUpdateRunState().updateWindow, WM_UPDATE_FIRST_ENDED, 0, reinterpret_cast<win::LPARAM>(d)))
    Fatal("delegatethread", std::string("PostMessage() failed - device : ") + d->GetName(), IDS_POST_FAILED);
}

}  // namespace

// Runs on the delegate thread. A stopped run, a failed formatting and a failed flush each post the
// ended message from here; after a successful flush nothing is posted here.
void DelegateUpdateJob(CVpnInterrogationsBeforeUpdate* r) {
  CVpnDevice* d = r->GetDevice();
  CQuendalTasks* tasks = r->GetParams() ? r->GetParams()->tasks : nullptr;
  if (tasks && tasks->IsStopped()) {
    PostEnded(d);
    return;
  }
  Probe(Phase("BEGIN", d));
  AuditFileLock lock;
  if (r->FormatConfiguration(0)) {
    // Given up before the flush, so that sending one device does not hold back the formatting of
    // another while dumps are on.
    lock.Release();
    Probe(Phase("END  ", d));
    if (!r->FlushConfigurationRequest()) PostEnded(d);
  } else {
    Probe(Phase("END  ", d));
    lock.Release();
    PostEnded(d);
  }
}

// The parameters and the record live on this function's stack, while the job is only borrowed: its
// address goes out with the request and in the ended message, so it must outlive this call.
void DelegateUpdateAtJob(UpdateAtParameters* p, UpdateAtJob* job) {
  if (job->tasks) job->tasks->CancelComOperationIfStopped();
  UpdateRunParameters params;
  params.classList = p->classList;
  params.tasks = p->tasks;
  CVpnInterrogationsBeforeUpdate record(job->device, &params, job->reportWindow);
  auto* z = dynamic_cast<CZephDevice*>(job->device);
  // A device of another class gets an empty version, and the request is prepared with that.
  record.SetVersion(z ? z->GetSoftwareVersion() : std::string());
  record.PrepareConfigurationRequest(record.GetVersion());
  // Has to follow the preparation, since it works on the request obtained from the record.
  record.GetConfigurationRequest()->SetReportBack(reinterpret_cast<win::LPARAM>(job));
  Probe(Phase("BEGIN", job->device));
  AuditFileLock lock;
  const int formatted = record.FormatConfigurationWithActivationTime();
  lock.Release();
  Probe(Phase("END  ", job->device));
  // Zero stands for success; otherwise it is the text to show in the task row.
  unsigned failure = 0;
  if (!formatted)
    failure = IDS_UPDATE_AT_FORMAT_FAILED;
  else if (!record.FlushConfigurationRequest(false))
    failure = IDS_UPDATE_AT_SEND_FAILED;
  if (failure) {
    if (job->tasks) job->tasks->SetTaskState(job->taskRow, kTaskStateFailed, Text(failure), kTaskLevelError);
    {
      ThreadsLock listsLock;  // the device lists are shared with the polling threads and the window
      if (p->retryList) AddUnique(*p->retryList, job->device);
      AddUnique(FailedDevices, job->device);
    }
    // Posted after the lists are updated and the lock is released, so the receiver already finds
    // the device among the failed ones. Without a message number or a window nobody is told.
    if (job->endedMessage && job->reportWindow)
      win::PostMessage(job->reportWindow, job->endedMessage, 0, reinterpret_cast<win::LPARAM>(job));
  }
}

bool CDelegateThread::InitInstance() {
  OnThreadMessage(WM_DELEGATE_JOB, [](win::WPARAM, win::LPARAM l) {
    // Takes over the function allocated by PostJob and frees it after the run, even if the job
    // throws. An empty function is skipped.
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(l));
    if (*job) (*job)();
  });
  OnThreadMessage(WM_DELEGATE_UPDATE, [](win::WPARAM, win::LPARAM l) {
    // Unlike a posted function, the record is not deleted here and stays with its owner.
    DelegateUpdateJob(reinterpret_cast<CVpnInterrogationsBeforeUpdate*>(l));
  });
  OnThreadMessage(WM_DELEGATE_UPDATE_AT, [](win::WPARAM w, win::LPARAM l) {
    DelegateUpdateAtJob(reinterpret_cast<UpdateAtParameters*>(w), reinterpret_cast<UpdateAtJob*>(l));
  });
  return true;
}

// Ownership passes to the thread only if the post succeeds; on failure the copy is deleted here
// and 0 tells the caller that the job will not run.
win::BOOL CDelegateThread::PostJob(std::function<void()> job) {
  auto* p = new std::function<void()>(std::move(job));
  if (PostThreadMessage(WM_DELEGATE_JOB, 0, reinterpret_cast<win::LPARAM>(p))) return 1;
  delete p;
  return 0;
}
