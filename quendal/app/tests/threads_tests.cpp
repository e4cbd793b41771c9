// The threads mutex, the wait for worker threads and the single instance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/quendalapp.h"
#include "platform/ipc/ipc.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "test_presenter.h"

namespace win = nbx::win;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so the temporary home and the scripted presenter exist
// before the application object and outlive it. Keep app last.
struct Threads : ::testing::Test {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  CQuendalApp app;
  // The mutex is unnamed and starts unowned, so each test has its own and the first wait gets it
  // at once.
  void SetUp() override { app.m_hThreadsMutex = win::CreateMutex(nullptr, 0, nullptr); }
};

// The records of the report channel's log so far.
std::string reportLog(const nbx::test::TempHome& home) {
  // Directory order is unspecified, so callers may count records in the joined text but not rely
  // on the order of files.
  std::string all;
  for (const auto& e : fs::directory_iterator(home.home() + "/VQlog")) {
    if (e.path().extension() != ".log") continue;
    std::ifstream in(e.path());
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Threads, AWaitPastATimeOutLogsItAndKeepsTheMessagesMoving) {
  std::atomic<bool> held{false};
  std::thread holder([&] {
    app.WaitOnThreadsMutex();
    // Two waits need two releases; after only one, this thread would still own the mutex and the
    // test's own wait would go on.
    app.WaitOnThreadsMutex();  // recursive
    // Set only once the mutex is owned, so the test thread cannot get there first and skip the
    // wait.
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(6600));
    app.ReleaseThreadsMutex();
    app.ReleaseThreadsMutex();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::atomic<int> handled{0};
  // The window belongs to the test thread, which runs no message loop of its own here. The handler
  // can therefore count only messages dispatched from inside WaitOnThreadsMutex().
  win::HWND window = win::CreateMessageWindow([&](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) {
    if (msg == win::WM_USER + 9) ++handled;
    return win::DefWindowProc(h, msg, w, l);
  });
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      // One message per 100 ms over roughly 6.5 s gives about 65, so the check for more than 30
      // leaves room for a slow machine.
      win::PostMessage(window, win::WM_USER + 9, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto start = std::chrono::steady_clock::now();
  app.WaitOnThreadsMutex();
  auto waited = std::chrono::steady_clock::now() - start;
  stop = true;
  poster.join();
  holder.join();
  EXPECT_GT(waited, std::chrono::milliseconds(6000));
  EXPECT_GT(handled.load(), 30) << "posted messages are handled while the thread waits";
  app.ReleaseThreadsMutex();
  win::DestroyWindow(window);

  std::string log = reportLog(home);
  EXPECT_EQ(count(log, "CQuendalApp::WaitOnThreadsMutex() : MsgWaitForMultipleObjects() timeout."), 1u) << log;
  EXPECT_EQ(count(log, "severity: ERROR"), 1u);
  EXPECT_TRUE(presenter.messages().empty()) << "a time-out shows no box";
}

// In the death test's child: an application object with its threads mutex, boxes printed.
void inApp(const std::function<void(CQuendalApp&)>& body) {
  // Runs in the child process. If the body returns, the exit code of 0 makes EXPECT_DEATH fail,
  // and the printed line shows why.
  nbx::test::TempHome home;
  PrintingPresenter::install();
  CQuendalApp app;
  app.m_hThreadsMutex = win::CreateMutex(nullptr, 0, nullptr);
  body(app);
  std::fprintf(stderr, "still running\n");
  std::exit(0);
}

TEST(ThreadsDeathTest, AnAbandonedMutexEndsTheProgramAfterMessage120) {
  // This style starts the test binary afresh for the child instead of only forking, which matters
  // because the statement uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(inApp([](CQuendalApp& app) {
                 // The join makes sure the owner has ended before the second wait, which then
                 // reports WAIT_ABANDONED_0, 128.
                 std::thread([&] { app.WaitOnThreadsMutex(); }).join();  // ends owning it
                 app.WaitOnThreadsMutex();
               }),
               "BOX 16: MsgWaitForMultipleObjects\\(\\) failed - error: 128\\.\nApplication will be stopped\\.");
}

TEST(ThreadsDeathTest, AFailedReleaseEndsTheProgramAfterMessage62528) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The mutex exists but no thread has waited on it, hence 288, ERROR_NOT_OWNER.
  EXPECT_DEATH(inApp([](CQuendalApp& app) { app.ReleaseThreadsMutex(); }),  // not owned
               "BOX 16: ReleaseMutex\\(\\) failed - error: 288\\. Application will be stopped\\.");
}

win::WinThread* worker(win::DWORD code, int ms) {
  auto* t = new win::WinThread([code, ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return code;
  });
  // Set before the start, so the object outlives its thread and the waiting side can still use the
  // pointer.
  t->m_bAutoDelete = false;
  return win::BeginThread(t);
}

// The workers end after 50, 600 and 900 ms, so slot 1 goes first and the third moves down into its
// place. The result follows the exit code of the one taken out: 3 gives FALSE, 0 gives TRUE.
TEST_F(Threads, WaitForMultiThreadsTakesTheEndedOneOut) {
  win::WinThread* threads[12] = {};
  threads[0] = worker(0, 600);
  threads[1] = worker(3, 50);
  threads[2] = worker(0, 900);
  win::WinThread* first = threads[0];
  win::WinThread* third = threads[2];
  int n = 3;
  EXPECT_FALSE(app.WaitForMultiThreads(n, threads)) << "exit code 3";
  EXPECT_EQ(n, 2);
  EXPECT_EQ(threads[0], first);
  EXPECT_EQ(threads[1], third);
  EXPECT_EQ(threads[2], nullptr);
  EXPECT_TRUE(app.WaitForMultiThreads(n, threads));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(threads[0], third);
  EXPECT_TRUE(app.WaitForMultiThreads(n, threads));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(threads[0], nullptr);
}

TEST_F(Threads, AtMostTwelveWorkersAtOnce) {
  app.m_SystemInfo.dwNumberOfProcessors = 32;
  EXPECT_EQ(app.MaxParallelThreads(), 12);
  // The callers' pattern: start while below the limit, else wait for one.
  win::WinThread* threads[12] = {};
  int running = 0, started = 0, peak = 0;
  bool ok = true;
  for (int i = 0; i < 30; ++i) {
    // The call stands left of && so that it still runs after an earlier failure; otherwise running
    // would not drop and the next store would pass the array's end.
    if (running >= app.MaxParallelThreads()) ok = app.WaitForMultiThreads(running, threads) && ok;
    // Run times cycle through 5 to 11 ms, so workers can end out of order. At i = 12 the wait
    // lowers running from 12 to 11, and the new worker takes slot 11.
    threads[running++] = worker(0, 5 + i % 7);
    ++started;
    peak = std::max(peak, running);
  }
  while (running > 0) ok = app.WaitForMultiThreads(running, threads) && ok;
  EXPECT_TRUE(ok);
  EXPECT_EQ(started, 30);
  EXPECT_EQ(peak, 12);
}

TEST_F(Threads, ASecondInstanceAsksTheFirstToComeForward) {
  std::string ready = home.path("first.ready");
  nbx::test::Child first({NBX_INSTANCE_HELPER, ready});
  // The second instance may start only when the first has reported ready, or either could become
  // the first.
  ASSERT_TRUE(nbx::test::waitFor([&] { return fs::exists(ready); }, std::chrono::seconds(20)));
  auto second = nbx::test::run({NBX_INSTANCE_HELPER, home.path("second.ready")}, std::chrono::seconds(30));
  EXPECT_EQ(second.exitCode, 3) << "the second instance answers FALSE\n" << second.out;
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0) << "the first instance's window got the message";
  EXPECT_TRUE(fs::exists(ready + ".activated"));
  // Once the first is gone, an instance is the only one again.
  EXPECT_TRUE(app.CheckSingleInstance());
}

}  // namespace
