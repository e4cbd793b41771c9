/*
 * Runs a task procedure on a worker thread while the dialog's thread keeps serving messages, and
 * gives that procedure a way to reach the dialog. Execute starts the thread and pumps messages
 * until it ends; meanwhile the forwarding methods hand their work to the dialog's thread and
 * return when it is done. The stop query and the cancel call are the exceptions and run directly
 * on the calling thread. Because forwarded calls depend on the pump, the dialog's thread must not
 * block on the worker in any other way during a run.
 */
#include "quendaltask/tasks.h"

#include <cstdlib>

#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "quendaltask/tasksdialog.h"
#include "strings.h"

namespace win = nbx::win;

namespace {

// Carries a call to the dialog's thread as a sent message (served by the pump of Execute); runs it
// directly on that thread.
void send(const CQuendalTasksDialog* dialog, const std::function<void()>& f) {
  // The functions passed here capture the caller's locals by reference, which holds only because a
  // sent message returns after f has run. Posting instead would leave them with dangling
  // references and results not yet filled in.
  win::SendToThread(dialog->OwnerThreadId(), f);
}

}  // namespace

// What the worker needs to start. It lives on the stack of Execute, which therefore must not
// return before the thread has ended.
struct CQuendalTasks::RunContext {
  CQuendalTasks* tasks;
  std::int32_t param;
  QuendalTaskProc proc;
};

CQuendalTasks::CQuendalTasks(CQuendalTasksDialog* dialog) : m_pTasksDialog(dialog) {}
CQuendalTasks::~CQuendalTasks() = default;

// The new task's number is written on the dialog's thread into the local variable and is complete
// when send returns.
unsigned CQuendalTasks::CreateTask(const std::string& label, std::uint32_t address, unsigned stepSize,
                                   unsigned stepCount, unsigned state) {
  unsigned task = 0;
  send(m_pTasksDialog, [&] { task = m_pTasksDialog->CreateTask(label, address, stepSize, stepCount, state); });
  return task;
}

void CQuendalTasks::SetTaskState(unsigned task, unsigned state) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskState(task, state); });
}

void CQuendalTasks::SetTaskState(unsigned task, unsigned state, const std::string& message, unsigned level) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskState(task, state, message, level); });
}

void CQuendalTasks::SetTaskMessage(unsigned task, const std::string& text, unsigned level) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskMessage(task, text, level); });
}

void CQuendalTasks::SetTaskLevel(unsigned task, unsigned level) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskLevel(task, level); });
}

void CQuendalTasks::SetTaskProgress(unsigned task, unsigned value) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskProgress(task, value); });
}

void CQuendalTasks::SetTaskLabel(unsigned task, const std::string& label) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskLabel(task, label); });
}

void CQuendalTasks::SetTaskStateLabel(unsigned task, const std::string& label) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskStateLabel(task, label); });
}

void CQuendalTasks::SetTaskStateColumnLabel(const std::string& label) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetTaskStateColumnLabel(label); });
}

std::string CQuendalTasks::GetTaskLabel(unsigned task) const {
  std::string label;
  send(m_pTasksDialog, [&] { label = m_pTasksDialog->GetTaskLabel(task); });
  return label;
}

// The three counters are the caller's own variables, filled in on the dialog's thread while the
// caller waits.
unsigned CQuendalTasks::GetLevelCounts(unsigned filter, unsigned& information, unsigned& warnings,
                                       unsigned& errors) const {
  unsigned rows = 0;
  send(m_pTasksDialog, [&] { rows = m_pTasksDialog->GetLevelCounts(filter, information, warnings, errors); });
  return rows;
}

void CQuendalTasks::SetMessage(const std::string& text) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetMessage(text); });
}

void CQuendalTasks::SetExternalTaskProgress(unsigned range, unsigned position) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SetExternalTaskProgress(range, position); });
}

void CQuendalTasks::EnableStop(int enable) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->EnableStop(enable); });
}

// The flag is written on the user-interface thread and only read here.
int CQuendalTasks::IsStopped() const { return m_pTasksDialog->IsStopped(); }

// Not sent to the dialog's thread: the cancel has to be issued on the thread that calls this.
void CQuendalTasks::CancelComOperationIfStopped() { m_pTasksDialog->CancelComOperationIfStopped(); }

void CQuendalTasks::TaskIsCompleted(int completed) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->TaskIsCompleted(completed); });
}
void CQuendalTasks::SelectMessages(unsigned task) {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SelectMessages(task); });
}

void CQuendalTasks::SelectTasks() {
  send(m_pTasksDialog, [&] { m_pTasksDialog->SelectTasks(); });
}

void CQuendalTasks::RemoveAllTasks() {
  send(m_pTasksDialog, [&] { m_pTasksDialog->RemoveAllTasks(); });
}

// The default body for a run without a procedure: it does no work and gives exit code 0.
unsigned CQuendalTasks::ThreadEntry(std::int32_t) { return 0; }

unsigned CQuendalTasks::ThreadEntry(RunContext* context) {
  // Keeps the thread object after the end, so that Execute reads the exit code.
  win::CurrentThread()->m_bAutoDelete = false;
  // A procedure given to Execute takes precedence over ThreadEntry; the value either returns
  // becomes the thread's exit code and so the result of Execute.
  if (context->proc) return context->proc(context->tasks, context->param);
  return context->tasks->ThreadEntry(context->param);
}

// Returns the exit code of the run, or 0 when the thread cannot be started or its code cannot be
// read.
unsigned CQuendalTasks::Execute(std::int32_t param, QuendalTaskProc proc) {
  // The disabled Close button is also what CQuendalTasksDialog::IsRunning reads, so from here on
  // the dialog counts as running. After a normal run Execute does not enable it again; that is
  // left to TaskIsCompleted.
  m_pTasksDialog->EnableDlgItem(quendaltask::IDC_CLOSE, false);
  RunContext context{this, param, proc};
  win::WinThread* thread = win::BeginThread(
      [](void* p) -> win::DWORD { return ThreadEntry(static_cast<RunContext*>(p)); }, &context,
      win::THREAD_PRIORITY_NORMAL, 0, win::CREATE_SUSPENDED);
  if (!thread) {
    // No run: the dialog can be closed again.
    m_pTasksDialog->EnableDlgItem(quendaltask::IDC_CLOSE, true);
    return 0;
  }
  // The thread was created suspended so that this flag is set and the handle copied before it can
  // run. Otherwise a very short run could delete its own object first.
  thread->m_bAutoDelete = false;
  win::HANDLE handle = thread->m_hThread;
  thread->ResumeThread();

  bool quit = false;
  int quitCode = 0;
  // A failed query counts as ended, so the loop cannot go on forever on a handle that no longer
  // answers.
  auto ended = [&] {
    win::DWORD code = 0;
    return !win::GetExitCodeThread(handle, &code) || code != win::STILL_ACTIVE;
  };
  for (bool done = false; !done;) {
    win::MSG msg;
    // The message is only looked at here, so that WM_QUIT can be told apart before PumpMessage
    // takes the next one out.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
      if (msg.message == win::WM_QUIT) {
        // Kept for the loop outside, which ends the program once the run is over.
        win::PeekMessage(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE);
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
      } else {
        win::CurrentThread()->PumpMessage();
      }
      // Checked after each message, since a steady stream of them would otherwise keep the inner
      // loop busy after the thread has ended.
      if (ended()) {
        done = true;
        break;
      }
    }
    if (done) break;
    // Wakes for the thread's end (first result), for new input (second) or after 100 ms; the last
    // two go back to the queue.
    win::DWORD r = win::MsgWaitForMultipleObjects(1, &handle, win::FALSE, 100, win::QS_ALLINPUT);
    if (r == win::WAIT_OBJECT_0) break;
    if (r == win::WAIT_OBJECT_0 + 1 || r == win::WAIT_TIMEOUT) continue;
    nbx::ui::messageBox(nbx::insertArgs(quendaltask::text(quendaltask::kStrWaitFailed), {std::to_string(r)}),
                        nbx::ui::kMbOk | nbx::ui::kMbIconError);
    // Returning is no way out here: the worker may still be using the context on this stack.
    std::abort();
  }
  // The loop can also end through the exit code, so this makes sure the thread is really over
  // before its object is deleted and the context goes out of scope.
  win::WaitForSingleObject(handle, win::INFINITE);
  win::DWORD code = 0;
  if (!win::GetExitCodeThread(handle, &code)) code = 0;
  delete thread;
  if (quit) win::PostQuitMessage(quitCode);
  return code;
}
