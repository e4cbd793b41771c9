#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fixture.h"
#include "platform/win/qt.h"

using namespace nbx::win;

namespace {

class WinQt : public ::testing::Test {
 protected:
  nbx::test::TempHome home;
  qt::Attachment attachment;
  std::vector<std::string> log;
  HWND window = nullptr;
  void SetUp() override {
    window = CreateMessageWindow([this](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
      if (m == WM_TIMER) log.push_back("timer" + std::to_string(w));
      if (m >= WM_USER) log.push_back("msg" + std::to_string(w));
      return 0;
    });
  }
  void TearDown() override { DestroyWindow(window); }
};

TEST_F(WinQt, PostedMessagesAndQtEventsInterleaveInOrder) {
  PostMessage(window, WM_USER, 1, 0);
  QTimer::singleShot(0, [this] { log.push_back("qt"); });
  PostMessage(window, WM_USER, 2, 0);
  QTimer::singleShot(0, [this] {
    log.push_back("qt");
    PostQuitMessage(7);
  });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_EQ(log, (std::vector<std::string>{"msg1", "qt", "msg2", "qt"}));
}

TEST_F(WinQt, WorkerPostsAndBlockingCallsReachTheUiThread) {
  EXPECT_EQ(UiThreadId(), GetCurrentThreadId());
  std::atomic<DWORD> ranOn{0};
  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) PostMessage(window, WM_USER, static_cast<WPARAM>(i), 0);
    // A user-interface stand-in called from a worker runs on the user-interface thread.
    CallOnUiThread([&] {
      ranOn = GetCurrentThreadId();
      log.push_back("call");
    });
    PostMessage(window, WM_USER, 500, 0);
    CallOnUiThread([] { PostQuitMessage(0); });
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  worker.join();
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  // A sent call goes ahead of posted messages still queued (as sends do); posts stay in order.
  ASSERT_EQ(log.size(), 502u);
  auto call = std::find(log.begin(), log.end(), "call");
  ASSERT_NE(call, log.end());
  log.erase(call);
  for (int i = 0; i <= 500; ++i) EXPECT_EQ(log[static_cast<std::size_t>(i)], "msg" + std::to_string(i));
}

TEST_F(WinQt, PumpingWaitLetsQtRunAndReportsInput) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  bool qtRan = false;
  QTimer::singleShot(20, [&] {
    qtRan = true;
    SetEvent(event);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_TRUE(qtRan);
  // A message that arrives during the wait is input for the caller, who pumps it.
  ResetEvent(event);
  std::thread poster([&] {
    Sleep(20);
    PostMessage(window, WM_USER, 9, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_EQ(log, std::vector<std::string>{"msg9"});
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  // A message whose Qt event was taken during a wait the caller left unpumped still gets handled.
  std::thread late([&] {
    Sleep(20);
    PostMessage(window, WM_USER, 10, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  late.join();
  QTimer::singleShot(50, [] { PostQuitMessage(0); });
  QCoreApplication::exec();
  EXPECT_EQ(log, (std::vector<std::string>{"msg9", "msg10"}));
  CloseHandle(event);
}

// Messages that the waiting code takes from the queue itself leave no Qt event behind once a wait
// has run Qt's events: a message posted later keeps its place among Qt's events.
TEST_F(WinQt, MessagesTakenByTheWaitingCodeLeaveNoEventBehind) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto waitRunningQt = [&] {
    ResetEvent(event);
    QTimer::singleShot(10, [&] { SetEvent(event); });
    // Posted messages are no input for this wait: their Qt events come inside it.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_TIMER), WAIT_OBJECT_0);
  };
  for (WPARAM i = 1; i <= 3; ++i) PostMessage(window, WM_USER, i, 0);
  waitRunningQt();
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  waitRunningQt();
  QTimer::singleShot(0, [this] { log.push_back("qt"); });
  PostMessage(window, WM_USER, 4, 0);
  QTimer::singleShot(0, [] { PostQuitMessage(0); });
  QCoreApplication::exec();
  EXPECT_EQ(log, (std::vector<std::string>{"msg1", "msg2", "msg3", "qt", "msg4"}));
  CloseHandle(event);
}

TEST_F(WinQt, TimersFireFromQtsLoop) {
  SetTimer(window, 2010, 15, nullptr);
  QTimer guard;  // bounds the loop; goes with the test
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { PostQuitMessage(1); });
  guard.start(5000);
  QTimer check;
  // One quit only: a second one still queued would end the next loop at once.
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (log.size() < 3) return;
    check.stop();
    PostQuitMessage(0);
  });
  check.start(5);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  KillTimer(window, 2010);
  check.stop();
  EXPECT_EQ(log[0], "timer2010");
  // A thread timer with its own procedure.
  static int fired;
  fired = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    if (++fired == 2) PostQuitMessage(0);
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  KillTimer(nullptr, id);
  EXPECT_EQ(fired, 2);
}

// A modal window opened from Qt's events during a pumping wait runs a message loop of its own: the
// worker's blocking sends (and its posts) are served while it is open, not once it closes, the one
// already waiting when it opened included.
TEST_F(WinQt, AModalLoopInsideAPumpingWaitServesTheWorkersSends) {
  const int kSends = 100;
  std::function<std::unique_ptr<QDialog>()> kinds[] = {
      [] { return std::make_unique<QMessageBox>(QMessageBox::Information, "nbx", "open"); },
      [] { return std::make_unique<QDialog>(); },
  };
  for (auto& make : kinds) {
    log.clear();
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread worker;
    std::size_t servedWhileOpen = 0;
    bool closedByGuard = false;
    auto openModal = [&] {
      auto modal = make();
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (log.size() == kSends + 1u) modal->done(0);
      });
      poll.start(5);
      QTimer::singleShot(5000, modal.get(), [&] {
        closedByGuard = true;
        modal->done(0);
      });
      modal->exec();
      servedWhileOpen = log.size();
    };
    QTimer::singleShot(10, [&] {
      worker = std::thread([&] {
        for (int i = 0; i < kSends; ++i) SendMessage(window, WM_USER, static_cast<WPARAM>(i), 0);
        PostMessage(window, WM_USER, kSends, 0);
        SetEvent(done);
      });
      // The first send is queued, and its Qt event taken, inside the wait; then the window opens.
      ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_SENDMESSAGE), WAIT_OBJECT_0);
      QCoreApplication::sendPostedEvents();
      openModal();
    });
    // The wait of a caller that keeps its queue moving until the worker is done.
    DWORD r;
    do {
      r = MsgWaitForMultipleObjects(1, &done, FALSE, 100, QS_ALLINPUT);
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    } while (r != WAIT_OBJECT_0);
    worker.join();
    CloseHandle(done);
    EXPECT_FALSE(closedByGuard);
    EXPECT_EQ(servedWhileOpen, kSends + 1u);
    ASSERT_EQ(log.size(), kSends + 1u);
    for (int i = 0; i <= kSends; ++i) EXPECT_EQ(log[static_cast<std::size_t>(i)], "msg" + std::to_string(i));
  }
}

// A wait nested in a modal loop that runs inside another wait: a signal meant for the outer wait
// while the inner one runs still ends the outer wait once the modal loop is over.
TEST_F(WinQt, WaitsNestedThroughAModalLoopEachSeeTheirSignal) {
  HANDLE outer = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE inner = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD innerResult = 0;
  bool guardFired = false;
  QTimer::singleShot(10, [&] {
    QDialog d;
    QTimer::singleShot(0, &d, [&] {
      std::thread signaller([&] {
        Sleep(20);
        SetEvent(outer);
        Sleep(20);
        SetEvent(inner);
      });
      while ((innerResult = MsgWaitForMultipleObjects(1, &inner, FALSE, 5000, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1) {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      }
      signaller.join();
      d.accept();
    });
    d.exec();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guardFired = true;
    PostMessage(window, WM_USER, 0, 0);
  });
  guard.start(5000);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &outer, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(innerResult, WAIT_OBJECT_0);
  EXPECT_FALSE(guardFired);
  CloseHandle(outer);
  CloseHandle(inner);
}

}  // namespace
