// Runs through CQuendalTasks::Execute: the procedure on a worker, its calls served by the pump,
// Stop during a secured exchange with a silent simulated device, sorting refused while a task runs.
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "helpers.h"
#include "kelvet/comrequest.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "quendaltask/tasks.h"
#include "platform/base/appkeys.h"

namespace win = nbx::win;

namespace {

using namespace quendaltask;

// Runs `f` on the user-interface thread from the next turn of its event loop (as the operator's
// click would come), without waiting for it.
void later(const std::function<void()>& f) {
  // The timer is started on the user-interface thread because a single shot fires in the event
  // loop of the thread that starts it. The callable is copied, but locals it captures by reference
  // must stay alive until it has run.
  win::SendToThread(win::UiThreadId(), [f] { QTimer::singleShot(0, f); });
}

class TaskRun : public ::testing::Test {
 protected:
  void SetUp() override {
    CQuendalTasksPropertyPage_Tasks::s_lastSortedColumn = -1;
    CQuendalTasksPropertyPage_Tasks::s_descending = 1;
    // The dialog is put into the state in which a run starts, with Stop enabled; the status test
    // repeats these three calls before each of its cases.
    d.Reset();
    d.ResetCompletedTasks();
    d.EnableStop(1);
  }
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  qtest::DialogFixture f{home.path("logs/")};
  CQuendalTasksDialog& d = f.dialog;
};

// What the run procedure needs and what it observed. The procedure is a lambda without captures,
// so it reaches this data through a static object.
struct Devices {
  std::vector<std::string> names;
  win::DWORD workerThread = 0;
  bool closeDisabledDuringRun = false;
  unsigned levelCountRows = 0;
};

TEST_F(TaskRun, SeveralTasksWithProgressAndMessagesOnAWorker) {
  static Devices run;
  // Assigned afresh because the static keeps its values if the test is repeated in the same
  // process.
  run = Devices{{"zeph-1", "morl-2", "quilc-3"}};
  CQuendalTasks tasks(&d);
  EXPECT_EQ(tasks.GetTasksDialog(), &d);
  for (auto& n : run.names) tasks.CreateTask(n, 0, 10, 3, 0);
  const win::DWORD ui = win::GetCurrentThreadId();
  // Execute hands 7 to the procedure as param and returns the procedure's result, so the checks
  // below run after the worker's part is over.
  unsigned code = tasks.Execute(7, [](CQuendalTasks* t, std::int32_t param) -> unsigned {
    run.workerThread = win::GetCurrentThreadId();
    run.closeDisabledDuringRun = t->GetTasksDialog()->IsRunning();
    for (unsigned i = 0; i < run.names.size(); ++i) {
      t->SetMessage("Updating " + t->GetTaskLabel(i));
      t->SetTaskState(i, kTaskStateExecuting);
      for (int s = 0; s < 3; ++s) t->SetTaskProgress(i, kTaskProgressStep);
      if (i == 1) {
        t->SetTaskState(i, kTaskStateFailed, "No answer from the device", kTaskLevelError);
      } else {
        t->SetTaskMessage(i, "Configuration sent", kTaskLevelInformation);
        t->SetTaskState(i, kTaskStateCompleted);
      }
    }
    unsigned info = 0, warn = 0, err = 0;
    // The return value counts the rows: two information messages and one error make 3.
    run.levelCountRows = t->GetLevelCounts(kAllTasks, info, warn, err);
    // With param 7 and one error this is 7 * 100 + 1 = 701, which proves both that the parameter
    // arrived and that the error was counted.
    return static_cast<unsigned>(param) * 100 + err;
  });
  EXPECT_EQ(code, 701u);
  EXPECT_NE(run.workerThread, ui);
  EXPECT_TRUE(run.closeDisabledDuringRun);
  EXPECT_EQ(run.levelCountRows, 3u);
  // The end of Execute does not release the dialog; Close stays disabled until TaskIsCompleted(1).
  EXPECT_FALSE(f.button(IDC_CLOSE)->isEnabled());
  d.TaskIsCompleted(1);
  EXPECT_TRUE(f.button(IDC_CLOSE)->isEnabled());
  EXPECT_FALSE(f.button(IDC_STOP)->isEnabled());
  EXPECT_EQ(f.text(IDC_COMPLETED_TASKS), "2 of 3 task(s) have completed successfully");
  EXPECT_EQ(f.text(IDC_ERRORS_WARNINGS), "1 error(s), 0 warning(s)");
  EXPECT_EQ(f.text(IDC_STATUS), "Updating quilc-3");
  unsigned total = 0;
  // Each task was created with 10 and 3, and 3 tasks * 10 * 3 = 90. The failed task also made its
  // three steps, so progress reaches the total.
  EXPECT_EQ(d.Sheet().m_tasks.GetProgress(total), 90u);
  EXPECT_EQ(total, 90u);
  EXPECT_EQ(f.tasks().GetItemText(0, 1), "Completed");
  EXPECT_EQ(f.tasks().GetItemText(1, 1), "Failed");
  EXPECT_EQ(f.tasks().GetItemImage(0), 4);  // the information outlives the completion
  EXPECT_EQ(f.tasks().GetItemImage(1), 6);
  ASSERT_EQ(f.messages().GetItemCount(), 3);
  EXPECT_EQ(f.messages().GetItemText(1, 0), "No answer from the device");
  // The row's data is the index of the task the message belongs to, here the failed task 1.
  EXPECT_EQ(f.messages().GetItemData(1), 1u);
}

// A run whose work is the derived class's own ThreadEntry.
class CountingTasks : public CQuendalTasks {
 public:
  using CQuendalTasks::CQuendalTasks;
  // Creates as many tasks as param says and finishes each at once, using the id CreateTask
  // returns. The result equals param, so the test can tell that this override ran.
  unsigned ThreadEntry(std::int32_t param) override {
    for (int i = 0; i < param; ++i) SetTaskState(CreateTask("item " + std::to_string(i), 0, 1, 1, 1), 2);
    return static_cast<unsigned>(param);
  }
};

TEST_F(TaskRun, WithoutAProcedureTheVirtualThreadEntryRuns) {
  CountingTasks tasks(&d);
  EXPECT_EQ(tasks.Execute(4), 4u);
  EXPECT_EQ(d.GetTasksCounts(), 4u);
  CQuendalTasks plain(&d);
  // The base class's own ThreadEntry gives 0 whatever the parameter.
  EXPECT_EQ(plain.Execute(9), 0u);
}

TEST_F(TaskRun, SortIsRefusedWhileATaskRunsAndDoneAfter) {
  static qtest::DialogFixture* fixture;
  static std::vector<std::string> duringRun;
  fixture = &f;
  duringRun.clear();
  CQuendalTasks tasks(&d);
  for (const char* n : {"b", "c", "a"}) tasks.CreateTask(n, 0, 1, 1, 0);
  tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) -> unsigned {
    t->SetTaskState(0, kTaskStateExecuting);
    // The operator clicks the "Tasks" header while task 0 executes.
    std::atomic<bool> clicked{false};
    // Captures clicked by reference, so the procedure must stay in this scope until the flag is
    // set. The flag is set last, after the labels have been recorded.
    later([&] {
      fixture->clickHeader(0);
      duringRun = fixture->labels();
      clicked = true;
    });
    while (!clicked) win::MsgWaitForMultipleObjects(0, nullptr, 0, 20, win::QS_ALLINPUT);
    t->SetTaskState(0, kTaskStateCompleted);
    for (unsigned i = 1; i < 3; ++i) t->SetTaskState(i, kTaskStateCompleted);
    return 0;
  });
  EXPECT_EQ(duringRun, (std::vector<std::string>{"b", "c", "a"}));
  d.TaskIsCompleted(1);
  f.clickHeader(0);
  // The first accepted click gives Z to A, as on a fresh dialog, so the refused click did not turn
  // the direction round. The next click on the same column does.
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"c", "b", "a"}));
  f.clickHeader(0);
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TaskRun, AQuitRequestedDuringTheRunIsKeptForTheLoopOutside) {
  CQuendalTasks tasks(&d);
  tasks.Execute(0, [](CQuendalTasks*, std::int32_t) -> unsigned {
    std::atomic<bool> posted{false};
    later([&] {
      // A quit message goes to the queue of the thread that posts it, hence the detour through the
      // user-interface thread.
      win::PostQuitMessage(3);
      posted = true;
    });
    while (!posted) win::MsgWaitForMultipleObjects(0, nullptr, 0, 20, win::QS_ALLINPUT);
    return 0;
  });
  win::MSG msg;
  // Filtering on WM_QUIT alone finds the message the run's pump left behind, and PM_REMOVE takes
  // it out so that it cannot end a later loop. Its wParam is the exit code, 3.
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

// ---- Stop against a silent simulated device

const char* const kSnmpKey = nbx::kAppSnmpKey;
// The message number under which the request reports its outcome to the window of the run
// procedure.
constexpr unsigned kReport = 30000;
constexpr std::uint32_t kDes3 = 201;

// Two lower-case digits a byte, high half first: 15 becomes "0f". The simulator's configuration
// takes the key in this form.
std::string hex(const CBuffer& b) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (std::size_t i = 0; i < b.Size(); ++i) {
    r += digits[b.Data()[i] >> 4];
    r += digits[b.Data()[i] & 15];
  }
  return r;
}

// Shared by the test body, the stop procedure and the run procedure, which capture nothing. The
// code stays -1 if no response was ever read.
struct StopRun {
  qtest::DialogFixture* fixture = nullptr;
  int reportCode = -1;
  bool sawStop = false;
  std::int32_t stopParam = 0;
};
StopRun stopRun;

TEST_F(TaskRun, StopCancelsTheRunningSecuredExchange) {
  const int port = nbx::test::freeUdpPort();
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpKey, "AgentPort", static_cast<std::uint32_t>(port));
  unsigned char bytes[24];
  // Gives 24 different bytes, 1, 8, 15 up to 23 * 7 + 1 = 162, so none wraps round.
  for (int i = 0; i < 24; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  CBuffer key(bytes, sizeof bytes, 0);
  ComDemoInit(0, 1);
  // Closes the communication layer and then ends its demo mode on every way out of the test,
  // including the early return of a failed ASSERT.
  struct ComLayerGuard {
    ~ComLayerGuard() {
      ComClose();
      ComDemoInit(0, 0);
    }
  } comLayer;
  ComDemoSetKey(CCryptoKey(kDes3), key);
  // One device at 127.0.0.2; 127.0.0.9 is served by nobody and never answers.
  const std::string conf = home.path("sim.conf"), log = home.path("sim.log");
  {
    std::ofstream out(conf);
    out << "agent_port = " << port << "\n[device 127.0.0.2]\nsysdescr = ZEPH3 06.01.10\nserial = SN-2\ndes3 = "
        << hex(key) << "\n";
  }
  nbx::test::Child sim({nbx::test::buildDir() + "/sim/nbxsim", "run", conf}, log);
  // The simulator is a separate process, so the test waits for "ready" in its log before it goes
  // on.
  ASSERT_TRUE(nbx::test::waitFor([&] {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find("ready") != std::string::npos;
  })) << "nbxsim did not start";

  stopRun = StopRun{&f};
  d.SetStopProc([](std::int32_t param, std::intptr_t) -> unsigned {
    stopRun.stopParam = param;
    return 0;
  });
  d.SetStopParam(5);
  CQuendalTasks tasks(&d);
  tasks.CreateTask("silent", 0x7F000009, 1, 1, 0);
  const auto begin = std::chrono::steady_clock::now();
  unsigned code = tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) -> unsigned {
    t->SetTaskState(0, kTaskStateExecuting);
    std::map<int, win::WPARAM> answered;
    // The window is created on the worker, so its messages are dispatched by the loop below on
    // this same thread and the map needs no lock.
    win::HWND window = win::CreateMessageWindow([&](win::HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) {
      if (m == kReport) answered[0] = wp;
      return win::DefWindowProc(h, m, wp, lp);
    });
    SSnmpMibObjectProfile profile = {KELVET_ARC ".6.1", SNMP_SYNTAX_OCTETS};
    // With 30 seconds a try and 2 repeats, three tries would take the 90 seconds that the time
    // check at the end rules out.
    CComRequest request(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 30, 2, CCryptoKey(kDes3), window, kReport, 1, 0);
    request << CSnmpMibObject(profile, ".0");
    request.Flush();
    // The operator presses Stop while the exchange waits for its answer.
    later([] { QTest::mouseClick(stopRun.fixture->button(quendaltask::IDC_STOP), Qt::LeftButton); });
    // Cancelling does not end the loop by itself: the aborted exchange still reports through the
    // window, and only that report fills the map.
    while (answered.empty()) {
      // Wakes at least every 50 ms, so a Stop is noticed even if no message reaches this thread.
      win::MsgWaitForMultipleObjects(0, nullptr, 0, 50, win::QS_ALLINPUT);
      win::MSG msg;
      while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
      if (t->IsStopped()) {
        stopRun.sawStop = true;
        t->CancelComOperationIfStopped();
      }
    }
    // The report's wParam leads to the response, from which both the code and the text shown for
    // the task are taken.
    CComResponse response(answered[0]);
    stopRun.reportCode = response.ReportCode();
    t->SetTaskState(0, kTaskStateCancelled, response.Text(), kTaskLevelError);
    win::DestroyWindow(window);
    return static_cast<unsigned>(response.ReportCode());
  });
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));  // not the 90 s of timeouts
  // The procedure returns the report code, so 12 here and FailAborted below are the same value.
  EXPECT_EQ(code, 12u);
  EXPECT_EQ(stopRun.reportCode, FailAborted);
  EXPECT_TRUE(stopRun.sawStop);
  // The stop procedure received the value given to SetStopParam before the run.
  EXPECT_EQ(stopRun.stopParam, 5);
  EXPECT_TRUE(d.IsStopped());
  EXPECT_FALSE(f.button(IDC_CLOSE)->isEnabled());
  EXPECT_EQ(f.tasks().GetItemText(0, 1), "Cancelled");
  d.TaskIsCompleted(1);
  EXPECT_TRUE(f.button(IDC_CLOSE)->isEnabled());
  EXPECT_FALSE(f.button(IDC_STOP)->isEnabled());
  EXPECT_EQ(f.text(IDC_COMPLETED_TASKS), "0 of 1 task(s) have completed successfully");
}

// The status line and the summary follow the run: nothing is said to have succeeded while tasks run
// or before any run; the template's "completed successfully" comes only over a run whose every task
// did; a run's own message stays; an empty list has no summary.
TEST_F(TaskRun, TheStatusAndTheSummaryFollowTheRunsState) {
  const std::string allDone = "The requested tasks were completed successfully";
  {
    // A window that never ran, shown by its "Latest results" command.
    qtest::DialogFixture fresh{home.path("logs/"), "Polling"};
    fresh.dialog.TaskIsCompleted(1);
    EXPECT_EQ(fresh.text(IDC_STATUS), "");
    EXPECT_FALSE(fresh.dialog.IsDlgItemVisible(IDC_COMPLETED_TASKS));
  }
  struct Seen {
    // These three defaults are the opposite of what the first case expects, so a snapshot that was
    // never taken makes that case fail.
    std::string status;
    bool summaryShown = true, stopEnabled = false, closeEnabled = true;
  };
  static Seen during;
  struct Case {
    const char* name;
    std::vector<unsigned> finalStates;  // one task each
    const char* message;                // the run's own message, if any
    bool stop;
    std::string status;   // after TaskIsCompleted(1)
    std::string summary;  // empty: hidden
  };
  const Case cases[] = {
      {"every task completed", {kTaskStateOperational, kTaskStateCompleted}, nullptr, false, allDone,
       "2 of 2 task(s) have completed successfully"},
      {"one task failed", {kTaskStateOperational, kTaskStateDown}, nullptr, false, "",
       "1 of 2 task(s) have completed successfully"},
      {"stopped", {kTaskStateCompleted, kTaskStateCompleted}, nullptr, true, "",
       "2 of 2 task(s) have completed successfully"},
      {"with the run's message", {kTaskStateCompleted}, "Action on devices completed", false,
       "Action on devices completed", "1 of 1 task(s) have completed successfully"},
      {"nothing to do", {}, nullptr, false, "", ""},
  };
  // Points the procedure at the running case; the array outlives every Execute call in the loop.
  static const Case* current;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    d.Reset();
    d.ResetCompletedTasks();
    d.EnableStop(1);
    // Stop is pressed before the run begins and must still count: both tasks complete, yet the
    // status stays empty.
    if (c.stop) QTest::mouseClick(f.button(IDC_STOP), Qt::LeftButton);
    CQuendalTasks tasks(&d);
    for (std::size_t i = 0; i < c.finalStates.size(); ++i) tasks.CreateTask("dev-" + std::to_string(i), 0, 1, 1, 0);
    tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) -> unsigned {
      t->TaskIsCompleted(0);
      // Every task is executing before the snapshot is taken; in the case without tasks both loops
      // do nothing.
      for (unsigned i = 0; i < current->finalStates.size(); ++i) t->SetTaskState(i, kTaskStateExecuting);
      CQuendalTasksDialog* w = t->GetTasksDialog();
      // The controls are read on the thread that owns the dialog, since Qt widgets may not be
      // touched from a worker.
      win::SendToThread(w->OwnerThreadId(), [w] {
        during.status = w->GetDlgItemText(IDC_STATUS);
        during.summaryShown = w->IsDlgItemVisible(IDC_COMPLETED_TASKS);
        during.stopEnabled = w->IsDlgItemEnabled(IDC_STOP);
        during.closeEnabled = w->IsDlgItemEnabled(IDC_CLOSE);
      });
      for (unsigned i = 0; i < current->finalStates.size(); ++i) t->SetTaskState(i, current->finalStates[i]);
      if (current->message) t->SetMessage(current->message);
      return 0;
    });
    EXPECT_EQ(during.status, "") << "while the tasks run";
    EXPECT_FALSE(during.summaryShown);
    EXPECT_EQ(during.stopEnabled, !c.stop);
    EXPECT_FALSE(during.closeEnabled);
    d.TaskIsCompleted(1);
    // An operational task counts as a success and one that is down does not, which gives "2 of 2"
    // and "1 of 2" in the first two cases.
    EXPECT_EQ(f.text(IDC_STATUS), c.status);
    EXPECT_EQ(d.IsDlgItemVisible(IDC_COMPLETED_TASKS), !c.summary.empty());
    if (!c.summary.empty()) {
      EXPECT_EQ(f.text(IDC_COMPLETED_TASKS), c.summary);
    }
    EXPECT_TRUE(f.button(IDC_CLOSE)->isEnabled());
  }
}

}  // namespace
