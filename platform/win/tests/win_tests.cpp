/*
 * Checks the Windows-style message, window, wait and thread calls of nbx::win against the
 * behaviour their callers rely on. Tests on messages mostly create a RecordingWindow, post or send
 * to it, empty the calling thread's queue with pumpAll and compare what the window procedure
 * recorded. Tests that need a second thread start it, wait until it publishes a window or a flag
 * through an atomic, steer it with events, and wait on its handle before they read its plain
 * variables. That order matters: a vector or number filled by the other thread is read without a
 * lock once the thread has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing/fixture.h"
#include "platform/win/object.h"
#include "platform/win/win.h"
#include "platform/win/wnd.h"

using namespace nbx::win;

namespace {

struct Recorded {
  HWND hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
  // The thread that ran the window procedure, which for a sent message is the window's thread and
  // not the sender's.
  DWORD tid;
};

// A window of the calling thread that records every message it handles.
struct RecordingWindow {
  std::vector<Recorded> seen;
  // Guards seen, since messages() may be called while the window's thread is recording.
  std::mutex m;
  HWND hwnd = nullptr;
  // The procedure keeps a pointer to this object, so the object has to stay where it was built.
  // WM_CREATE can arrive before hwnd is assigned; seen and m are declared earlier and already
  // exist by then.
  RecordingWindow() {
    hwnd = CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      std::lock_guard lk(m);
      seen.push_back({h, msg, w, l, GetCurrentThreadId()});
      // The reply depends on wParam, so a sender can tell that its own message was answered: 21
      // gives 42, 50 gives 100.
      return static_cast<LRESULT>(w * 2);
    });
  }
  // A test may already have closed the window. Destroying it here calls the procedure again, which
  // works because seen and m are destroyed only after this body has run.
  ~RecordingWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
  // Leaves out system messages such as WM_CREATE, so tests compare only the numbers they sent
  // themselves.
  std::vector<UINT> messages() {
    std::lock_guard lk(m);
    std::vector<UINT> r;
    for (auto& s : seen)
      if (s.msg >= WM_USER) r.push_back(s.msg);
    return r;
  }
};

// Empties the calling thread's queue without blocking; windows of other threads are not served by
// it.
void pumpAll() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

class Win : public ::testing::Test {
 protected:
  nbx::test::TempHome home;
};

// Each sender has its own message number (WM_USER + 0, 1 or 2) and counts up in wParam. Order is
// checked per sender only, as the three streams may interleave in any way.
TEST_F(Win, PostsFromManyThreadsArriveInSendingOrderPerSender) {
  RecordingWindow win;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        ASSERT_TRUE(PostMessage(win.hwnd, WM_USER + t, static_cast<WPARAM>(i), 0));
    });
  // Nothing is pumped until the senders are done, so all 3 * 2000 = 6000 posts must fit in the
  // queue at once. Raising kPerThread has to respect kQueueLimit.
  for (auto& s : senders) s.join();
  pumpAll();
  std::vector<WPARAM> next(3, 0);
  for (auto& r : win.seen) {
    // WM_CREATE was recorded too, and its number minus WM_USER would index far outside next.
    if (r.msg < WM_USER) continue;
    ASSERT_EQ(r.w, next[r.msg - WM_USER]) << "message lost or reordered";
    ++next[r.msg - WM_USER];
  }
  // The loop notices a gap only when a later message follows it; the final counts also catch
  // messages lost at the end.
  EXPECT_EQ(next, std::vector<WPARAM>(3, kPerThread));
}

// A post without a window becomes a thread message: it comes back with a null hwnd, so dispatching
// cannot find a window for it.
TEST_F(Win, PostToHandleZeroGoesToOwnThread) {
  ASSERT_TRUE(PostMessage(nullptr, WM_USER + 7, 1, 2));
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_USER + 7u);
  EXPECT_EQ(msg.wParam, 1u);
}

TEST_F(Win, ClassesWindowsAndDestroy) {
  // Static because lpfnWndProc takes a plain function pointer, so the lambda cannot capture;
  // cleared because it would keep its content if the test ran again in the same process.
  static std::vector<UINT> seen;
  seen.clear();
  WNDCLASS wc;
  wc.lpszClassName = "NbxTestClass";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    seen.push_back(m);
    return DefWindowProc(h, m, w, l);
  };
  ASSERT_NE(RegisterClass(&wc), 0);
  EXPECT_EQ(RegisterClass(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // The class was registered in mixed case and is found in lower case: class names ignore case.
  HWND h = CreateWindow("nbxtestclass", "NbxTestWindow", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // Window handles must survive being stored in 32 bits.
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(h), 0xFFFFFFFFu);
  // The style lacks WS_VISIBLE, so the window starts hidden.
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_EQ(FindWindow("NbxTestClass", "NbxTestWindow"), h);
  // A class stays registered while one of its windows exists; the same call succeeds further down,
  // after the window is destroyed.
  EXPECT_FALSE(UnregisterClass("NbxTestClass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  // Left in the queue on purpose: DestroyWindow has to drop it, so it shows up neither in seen nor
  // in the later PeekMessage.
  ASSERT_TRUE(PostMessage(h, WM_USER + 1, 0, 0));
  ASSERT_TRUE(DestroyWindow(h));
  EXPECT_EQ(seen, (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) << "messages of a destroyed window stay queued";
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // A procedure may also return 0, so only the last error tells that the send failed.
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(UnregisterClass("NbxTestClass", nullptr));
  EXPECT_EQ(CreateWindow("NbxTestClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(Win, CloseDestroysChildrenToo) {
  RecordingWindow parent;
  std::vector<UINT> childSeen;
  HWND child = CreateMessageWindow(
      [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        childSeen.push_back(m);
        return 0;
      },
      "child", parent.hwnd);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent.hwnd);
  // The recording procedure answers WM_CLOSE without acting on it. DefWindowProc is what turns the
  // message into a destroyed window.
  SetWindowProc(parent.hwnd, DefWindowProc);
  SendMessage(parent.hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(parent.hwnd));
  EXPECT_FALSE(IsWindow(child));
  // The child is destroyed along with its parent but gets no WM_CLOSE of its own.
  EXPECT_EQ(childSeen, (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(Win, FullQueueFailsWith1816AndKeepsWhatItHas) {
  DWORD tid = 0;
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE th = StartThread(
      [&] {
        MSG m;
        PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists
        // The thread stays blocked while the test posts; if it drained its queue meanwhile, the
        // limit would not be reached at a known count.
        WaitForSingleObject(go, INFINITE);
        DWORD n = 0;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
          // wParam holds the position at which the message was posted, so a lost or reordered one
          // ends the thread with code 1 instead of the count.
          if (m.wParam != n) return DWORD{1};
          ++n;
        }
        return n;
      },
      0, &tid);
  // Counts accepted posts and numbers them from 0; the first refusal ends the loop.
  std::size_t posted = 0;
  while (PostThreadMessage(tid, WM_USER, posted, 0)) ++posted;
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(posted, kQueueLimit);
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(th, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(th, &code);
  // The thread took out exactly as many messages as were accepted, so the refused post neither
  // entered the queue nor pushed another out.
  EXPECT_EQ(code, kQueueLimit);
  CloseHandle(th);
  CloseHandle(go);
  // Once the thread has ended, its id no longer names a queue.
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(Win, PeekHonoursRangeWindowAndRemoval) {
  // Queue after the posts: a+1, b+2, a+3, thread+4. Peeking for b finds +2 and leaves it; the
  // range +3 to +10 removes a+3; handle -1 matches only messages without a window and removes +4.
  // The range +3 to +4 is then empty, and pumpAll delivers the remaining +1 and +2.
  RecordingWindow a, b;
  PostMessage(a.hwnd, WM_USER + 1, 0, 0);
  PostMessage(b.hwnd, WM_USER + 2, 0, 0);
  PostMessage(a.hwnd, WM_USER + 3, 0, 0);
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 4, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, b.hwnd, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 2);
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 3, WM_USER + 10, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 3);
  ASSERT_TRUE(PeekMessage(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 4);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER + 3, WM_USER + 4, PM_REMOVE));
  pumpAll();
  EXPECT_EQ(a.messages(), std::vector<UINT>{WM_USER + 1});
  EXPECT_EQ(b.messages(), std::vector<UINT>{WM_USER + 2});
}

// Both threads may be inside SendMessage at the same time, so each has to serve incoming sends
// while it waits for its own reply; otherwise neither would return.
TEST_F(Win, SendAcrossThreadsBlocksUntilHandledAndMutualSendsDoNotDeadlock) {
  RecordingWindow mine;
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> done{false};
  std::atomic<LRESULT> fromThem{0};
  HANDLE th = StartThread([&] {
    RecordingWindow w;
    theirs = w.hwnd;
    // Sends to the first thread while the first thread sends to this one.
    fromThem = SendMessage(mine.hwnd, WM_USER + 5, 21, 0);
    MSG m;
    // Keeps serving its window until told to stop. The wait is limited to 50 ms because setting
    // done does not itself wake the thread.
    while (!done) {
      if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return static_cast<DWORD>(w.messages().size());
  });
  ASSERT_TRUE(nbx::test::waitFor([&] { return theirs.load() != nullptr; }));
  // The other window doubles wParam, so 50 comes back as 100.
  LRESULT r = SendMessage(theirs, WM_USER + 6, 50, 0);
  EXPECT_EQ(r, 100);
  // The other thread's send may arrive only after the send above has returned, so this thread goes
  // on serving sends until the reply 21 * 2 = 42 has been received.
  ASSERT_TRUE(nbx::test::waitFor([&] {
    handleSentMessages();
    return fromThem.load() == 42;
  }));
  ASSERT_EQ(mine.messages(), std::vector<UINT>{WM_USER + 5});
  EXPECT_EQ(mine.seen.back().tid, GetCurrentThreadId()) << "a sent message runs on the window's thread";
  done = true;
  ASSERT_EQ(WaitForSingleObject(th, 10000), WAIT_OBJECT_0);
  DWORD code;
  GetExitCodeThread(th, &code);
  // Only WM_USER + 6 counts; the window's system messages are filtered out by messages().
  EXPECT_EQ(code, 1u);
  CloseHandle(th);
}

TEST_F(Win, NotifyDoesNotWaitAndGoesAheadOfPostedMessages) {
  std::atomic<HWND> theirs{nullptr};
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<UINT> order;
  HANDLE th = StartThread([&] {
    RecordingWindow w;
    theirs = w.hwnd;
    // Holds the thread back until both messages are waiting, so that the order seen is the queue's
    // choice and not a matter of timing.
    WaitForSingleObject(go, INFINITE);
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    order = w.messages();
    return DWORD{0};
  });
  ASSERT_TRUE(nbx::test::waitFor([&] { return theirs.load() != nullptr; }));
  ASSERT_TRUE(PostMessage(theirs, WM_USER + 1, 0, 0));
  ASSERT_TRUE(SendNotifyMessage(theirs, WM_USER + 2, 0, 0));  // returns while the thread is blocked
  SetEvent(go);
  WaitForSingleObject(th, 10000);
  // Posted first, yet handled second: the notification is treated as a send, and sends are served
  // before posts.
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 2, WM_USER + 1}));
  CloseHandle(th);
  CloseHandle(go);
}

TEST_F(Win, PumpingWaitHandlesSendsOfTheMutexHolder) {
  // The holder sends to the waiter before it releases: the waiter's pumping wait must serve it.
  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  RecordingWindow waiterWindow;
  std::atomic<bool> holding{false};
  HANDLE th = StartThread([&] {
    WaitForSingleObject(mutex, INFINITE);
    holding = true;
    LRESULT r = SendMessage(waiterWindow.hwnd, WM_USER + 1, 4, 0);
    ReleaseMutex(mutex);
    return static_cast<DWORD>(r);
  });
  // Without this the test thread could take the mutex first, and the wait below would have nothing
  // to serve.
  ASSERT_TRUE(nbx::test::waitFor([&] { return holding.load(); }));
  DWORD r;
  int rounds = 0;
  // With one handle, WAIT_OBJECT_0 means the mutex was obtained and WAIT_OBJECT_0 + 1 means there
  // is input to pump.
  while ((r = MsgWaitForMultipleObjects(1, &mutex, FALSE, 6000, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1) {
    pumpAll();
    ++rounds;
  }
  EXPECT_EQ(r, WAIT_OBJECT_0);
  EXPECT_GE(rounds, 1);
  // Succeeds only for the owner, which proves that the wait really took the mutex.
  EXPECT_TRUE(ReleaseMutex(mutex));
  ASSERT_EQ(WaitForSingleObject(th, 10000), WAIT_OBJECT_0);
  DWORD code;
  GetExitCodeThread(th, &code);
  // The holder got its answer, 4 * 2, before it released the mutex.
  EXPECT_EQ(code, 8u);
  CloseHandle(th);
  CloseHandle(mutex);
}

TEST_F(Win, TimersDeliverTheirIdUntilKilled) {
  RecordingWindow w;
  ASSERT_EQ(SetTimer(w.hwnd, 2010, 20, nullptr), 2010u);
  MSG m;
  for (int i = 0; i < 2; ++i) {
    ASSERT_GT(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 2010u);
    EXPECT_EQ(m.hwnd, w.hwnd);
  }
  EXPECT_TRUE(KillTimer(w.hwnd, 2010));
  EXPECT_FALSE(KillTimer(w.hwnd, 2010));
  // 60 ms spans three periods of the 20 ms timer, so one still running would show up as input.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

// The quit does not overtake the message posted before it: GetMessage first returns 1 for that
// one, then 0 with the exit code in wParam.
TEST_F(Win, QuitEndsTheLoopWithItsCode) {
  PostMessage(nullptr, WM_USER, 0, 0);
  PostQuitMessage(3);
  MSG m;
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(Win, RegisteredMessagesAreStableAndInRange) {
  // Names differing only in case must give the same number, and the number must lie in the range
  // 0xC000 to 0xFFFF reserved for registered messages.
  UINT a = RegisterWindowMessage("QuendalActivateFirstInstance");
  UINT b = RegisterWindowMessage("quendalactivatefirstinstance");
  UINT c = RegisterWindowMessage("AnotherMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST_F(Win, EventsSemaphoresAndWaitResults) {
  HANDLE manual = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Auto-reset and created signalled: the first wait succeeds and clears it, the second times out.
  HANDLE autoEv = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE sem = CreateSemaphore(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT) << "auto reset";
  HANDLE both[] = {manual, sem};
  // The manual event is reset, so the semaphore at index 1 ends the wait, which also takes its
  // count from 1 to 0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30), WAIT_TIMEOUT);
  long prev = -1;
  // The count goes from 0 to its maximum of 2, and prev receives the old 0. One more release would
  // exceed the maximum, so it fails and leaves the count at 2.
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &prev));
  EXPECT_EQ(prev, 0);
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  // Waiting for all takes nothing until all are signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  // Taking both lowers the semaphore from 2 to 1. The next wait takes the last one and the wait
  // after it times out, which shows that the failed wait for all had taken nothing.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  // A signal from another thread ends a wait without a time-out.
  std::thread t([&] {
    Sleep(20);
    SetEvent(autoEv);
  });
  EXPECT_EQ(WaitForSingleObject(autoEv, INFINITE), WAIT_OBJECT_0);
  t.join();
  for (HANDLE h : {manual, autoEv, sem}) EXPECT_TRUE(CloseHandle(h));
  // A failed wait returns all bits set, which reads as -1 when taken as an int.
  EXPECT_EQ(static_cast<int>(WaitForSingleObject(manual, 0)), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win, MutexIsRecursiveOwnedAndAbandonedByItsEndingThread) {
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner again: count 2
  std::atomic<DWORD> other{0};
  // Joined at once, so these short threads run strictly one after another. A separate thread is
  // needed because the owner's own wait would succeed.
  std::thread([&] { other = WaitForSingleObject(m, 20); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  std::thread([&] {
    other = ReleaseMutex(m) ? 0 : GetLastError();
  }).join();
  EXPECT_EQ(other, ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { other = WaitForSingleObject(m, 20); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT) << "released once of twice: still owned";
  EXPECT_TRUE(ReleaseMutex(m));
  // Two acquisitions were matched by two releases; a third finds no owner.
  EXPECT_FALSE(ReleaseMutex(m));
  // A thread that ends owning it leaves it abandoned: the next waiter owns it and is told so.
  HANDLE th = StartThread([&] { return WaitForSingleObject(m, 0); });
  WaitForSingleObject(th, INFINITE);
  HANDLE list[] = {th, m};
  // Only the second entry of list is passed, so the mutex has index 0 and the result is
  // WAIT_ABANDONED_0 + 0.
  EXPECT_EQ(WaitForMultipleObjects(1, list + 1, FALSE, 1000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandoned is told once";
  ReleaseMutex(m);
  CloseHandle(th);
  CloseHandle(m);
}

TEST_F(Win, ThreadHandlesExitCodesAndPriorities) {
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE th = StartThread(
      [&] {
        WaitForSingleObject(go, INFINITE);
        return DWORD{3};
      },
      CREATE_SUSPENDED);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(th, &code));
  // The suspended thread has an id but has not run its body, so no exit code exists yet.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(SetThreadPriority(th, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(th), THREAD_PRIORITY_HIGHEST);
  // 7 is none of the named priorities and is refused; the earlier setting is kept.
  EXPECT_FALSE(SetThreadPriority(th, 7));
  // ResumeThread returns the count from before the call, here the 1 set by CREATE_SUSPENDED.
  EXPECT_EQ(ResumeThread(th), 1u);
  // The thread now runs but is blocked on go, so its handle is not signalled yet.
  EXPECT_EQ(WaitForSingleObject(th, 30), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(th, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  GetExitCodeThread(th, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(th);
  CloseHandle(go);
}

TEST_F(Win, WaitForAnyReportsTheEndedThreadsIndex) {
  HANDLE gates[3], threads[3];
  for (int i = 0; i < 3; ++i) {
    gates[i] = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Copied so that the thread's lambda holds the handle by value and does not refer to a
    // variable of this loop.
    HANDLE gate = gates[i];
    threads[i] = StartThread([gate, i] {
      WaitForSingleObject(gate, INFINITE);
      return static_cast<DWORD>(i);
    });
  }
  SetEvent(gates[1]);
  // Only thread 1 can end, so the result has to carry index 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(3, threads, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  SetEvent(gates[0]);
  SetEvent(gates[2]);
  // Thread 1 ended long before the others; it still counts for the wait for all because an ended
  // thread stays signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, 10000), WAIT_OBJECT_0);
  for (int i = 0; i < 3; ++i) {
    CloseHandle(threads[i]);
    CloseHandle(gates[i]);
  }
}

// Handlers are registered in the constructor, before the thread exists. 0x433 records a job and
// its thread; 0x434 records the last job and quits the loop with code 5.
struct Delegate : WinThread {
  std::vector<std::pair<UINT, LPARAM>> jobs;
  DWORD ranOn = 0;
  Delegate() {
    OnThreadMessage(0x433, [this](WPARAM, LPARAM l) {
      ranOn = GetCurrentThreadId();
      jobs.push_back({0x433, l});
    });
    OnThreadMessage(0x434, [this](WPARAM, LPARAM l) {
      jobs.push_back({0x434, l});
      PostQuitMessage(5);
    });
  }
  // The base version returns false, which would end the thread without running its message loop.
  bool InitInstance() override { return true; }
};

TEST_F(Win, LoopingThreadHandlesItsThreadMessagesInOrder) {
  auto* d = new Delegate;
  // The test reads jobs and m_hThread after the thread has ended, so the object must not delete
  // itself. The test deletes it instead.
  d->m_bAutoDelete = false;
  ASSERT_EQ(BeginThread(d, THREAD_PRIORITY_HIGHEST), d);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(d->PostThreadMessage(0x433, 0, i));
  ASSERT_TRUE(d->PostThreadMessage(0x434, 0, 100));
  ASSERT_EQ(WaitForSingleObject(d->m_hThread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(d->m_hThread, &code);
  EXPECT_EQ(code, 5u);
  // 100 jobs numbered 0 to 99, plus the closing message numbered 100.
  ASSERT_EQ(d->jobs.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(d->jobs[i].second, i);
  EXPECT_EQ(d->ranOn, d->m_nThreadID);
  delete d;
}

TEST_F(Win, WorkerThreadObjectsDeleteThemselvesUnlessTold) {
  static std::atomic<int> ran{0};
  WinThread* t = BeginThread(
      [](void* p) -> DWORD {
        // CurrentThread() returns the very object that BeginThread returns, and its flag is read
        // only after this function is done, so clearing it here is in time to keep t alive.
        CurrentThread()->m_bAutoDelete = false;
        ++ran;
        return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
      },
      reinterpret_cast<void*>(std::uintptr_t{9}));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
  DWORD code;
  ASSERT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, 9u);
  delete t;
  EXPECT_EQ(ran, 1);
}

TEST_F(Win, WindowObjectRoutesItsMessageMap) {
  struct Answers : Wnd {
    std::vector<std::pair<UINT, WPARAM>> other;
    // Sees only messages without a handler: 1042 is above WM_USER too, yet the test expects it to
    // be absent from other.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
      if (msg >= WM_USER) other.push_back({msg, w});
      return Wnd::WindowProc(msg, w, l);
    }
  };
  auto* answers = new Answers;
  std::vector<WPARAM> got;
  answers->On(1042, [&](WPARAM w, LPARAM) -> LRESULT {
    got.push_back(w);
    return 1;
  });
  // Stops the timer after its first tick and posts 1037, which has no handler. That lands in other
  // and ends the loop below.
  answers->On(WM_TIMER, [&](WPARAM id, LPARAM) -> LRESULT {
    answers->KillTimer(id);
    answers->PostMessage(1037, id);
    return 0;
  });
  ASSERT_TRUE(answers->Create("SendInterrogationsWindow"));
  EXPECT_FALSE(IsWindowVisible(answers->m_hWnd));
  // The send is answered directly with the handler's 1, while 8 is only posted and waits for the
  // loop, hence the order 7, 8.
  EXPECT_EQ(answers->SendMessage(1042, 7), 1);
  answers->PostMessage(1042, 8);
  answers->SetTimer(3, 10);
  MSG m;
  while (answers->other.empty() && GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
  EXPECT_EQ(got, (std::vector<WPARAM>{7, 8}));
  EXPECT_EQ(answers->other, (std::vector<std::pair<UINT, WPARAM>>{{1037, 3}}));
  HWND h = answers->m_hWnd;
  // Deleting the object destroys its window as well.
  delete answers;
  EXPECT_FALSE(IsWindow(h));
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
}

TEST_F(Win, SendToThreadRunsOnTheTarget) {
  DWORD target = 0;
  std::atomic<bool> stop{false};
  HANDLE th = StartThread(
      [&] {
        while (!stop) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT), handleSentMessages();
        return DWORD{0};
      },
      0, &target);
  DWORD ranOn = 0;
  // The call returns after the function has run on the target, so ranOn can be a plain variable.
  ASSERT_TRUE(SendToThread(target, [&] { ranOn = GetCurrentThreadId(); }));
  EXPECT_EQ(ranOn, target);
  stop = true;
  // An empty call wakes the target from its wait of up to 1000 ms so that it sees stop. The result
  // is ignored because the thread may already have ended.
  SendToThread(target, [] {});
  WaitForSingleObject(th, 10000);
  CloseHandle(th);
  EXPECT_FALSE(SendToThread(target, [] {}));
}

}  // namespace
