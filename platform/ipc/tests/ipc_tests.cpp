#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ipc/ipc.h"
#include "platform/testing/fixture.h"
#include "platform/win/object.h"

using namespace nbx::win;
using namespace nbx::ipc;
using nbx::test::Child;

namespace {

class Ipc : public ::testing::Test {
 public:
  Child helperChild(std::vector<std::string> args) { return helper(std::move(args)); }
  std::string readyPath(const std::string& name) { return readyFile(name); }
  static std::string readWhen(const std::string& path) { return readWhenThere(path); }

 protected:
  nbx::test::TempHome home;

  Child helper(std::vector<std::string> args) {
    args.insert(args.begin(), NBX_IPC_HELPER);
    return Child(args, home.path("helper.log"));
  }
  std::string readyFile(const std::string& name) { return home.path(name); }
  static std::string readWhenThere(const std::string& path) {
    std::string text;
    nbx::test::waitFor([&] {
      std::ifstream f(path);
      return f && std::getline(f, text);
    });
    return text;
  }
};

TEST_F(Ipc, CreationReportsWhetherTheNameExisted) {
  HANDLE a = CreateMutex(nullptr, FALSE, "Local\\NbxTSMutex");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = CreateMutex(nullptr, FALSE, "Local\\NbxTSMutex");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE o = OpenMutex(SYNCHRONIZE, FALSE, "Local\\NbxTSMutex");
  EXPECT_NE(o, nullptr);
  for (HANDLE h : {a, b, o}) CloseHandle(h);
  // The name is gone with its last handle.
  EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, "Local\\NbxTSMutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE c = CreateMutex(nullptr, FALSE, "Local\\NbxTSMutex");
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(c);
  // Created owned and closed at once (the relay's test whether the console runs): nothing stays.
  HANDLE owned = CreateMutex(nullptr, TRUE, "Local\\QuendalSharedMutex");
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(owned);
  owned = CreateMutex(nullptr, TRUE, "Local\\QuendalSharedMutex");
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(ReleaseMutex(owned));
  CloseHandle(owned);
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "Local\\bad\\name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(Ipc, NamedMutexIsOwnedAndCountedAcrossThreads) {
  HANDLE m = CreateMutex(nullptr, TRUE, "Local\\Counted");
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  std::atomic<DWORD> r{99};
  std::thread([&] {
    HANDLE mine = OpenMutex(SYNCHRONIZE, FALSE, "Local\\Counted");
    r = WaitForSingleObject(mine, 20);
    CloseHandle(mine);
  }).join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // A thread that ends owning it leaves it abandoned to the next waiter, here a pumping wait.
  std::thread([&] { r = WaitForSingleObject(m, 1000); }).join();
  EXPECT_EQ(r, WAIT_OBJECT_0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &m, FALSE, 5000, QS_ALLINPUT), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST_F(Ipc, MutualExclusionBetweenTwoProcessesOverASharedCounter) {
  HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Local\\Counter");
  ASSERT_NE(map, nullptr);
  auto* p = static_cast<std::uint64_t*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0u) << "a new mapping is zero-filled";
  Child a = helper({"count", "Local\\CounterMutex", "Local\\Counter", "3000"});
  Child b = helper({"count", "Local\\CounterMutex", "Local\\Counter", "3000"});
  ASSERT_TRUE(nbx::test::waitFor([&] { return __atomic_load_n(&p[3], __ATOMIC_SEQ_CST) == 2; }));
  __atomic_store_n(&p[2], 1, __ATOMIC_SEQ_CST);
  EXPECT_EQ(a.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(b.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(p[0], 6000u) << "an increment was lost: the mutex let two processes in";
  UnmapViewOfFile(p);
  CloseHandle(map);
}

TEST_F(Ipc, DeadHolderAbandonsTheMutexAndLeavesNoName) {
  HANDLE m = CreateMutex(nullptr, FALSE, "Local\\NbxTSMutex");
  Child holder = helper({"hold", "Local\\NbxTSMutex", readyFile("ready")});
  ASSERT_EQ(readWhenThere(readyFile("ready")), "183");
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  std::thread killer([&] {
    Sleep(50);
    holder.kill(SIGKILL);
  });
  // The waiter is inside a pumping wait when the holder dies.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &m, FALSE, 10000, QS_ALLINPUT), WAIT_ABANDONED_0);
  killer.join();
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandoned is told once";
  ReleaseMutex(m);
  CloseHandle(m);
  holder.wait(std::chrono::seconds(5));

  // A holder killed while nobody else has a handle takes the name with it; probing it never
  // makes the name exist.
  EXPECT_FALSE(NamedMutexExists("Local\\QuendalSharedMutex"));
  EXPECT_EQ(GetLastError(), 0u);
  Child second = helper({"hold", "Local\\QuendalSharedMutex", readyFile("ready2")});
  ASSERT_EQ(readWhenThere(readyFile("ready2")), "0");
  EXPECT_TRUE(NamedMutexExists("Local\\QuendalSharedMutex"));
  EXPECT_FALSE(NamedMutexExists("Local\\bad\\name"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  HANDLE probe = CreateMutex(nullptr, TRUE, "Local\\QuendalSharedMutex");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(probe)) << "creating an existing mutex owned returns it unowned";
  CloseHandle(probe);
  second.kill(SIGKILL);
  second.wait(std::chrono::seconds(5));
  EXPECT_FALSE(NamedMutexExists("Local\\QuendalSharedMutex"));
  HANDLE again = CreateMutex(nullptr, TRUE, "Local\\QuendalSharedMutex");
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(ReleaseMutex(again)) << "a fresh mutex created owned is owned";
  EXPECT_TRUE(NamedMutexExists("Local\\QuendalSharedMutex")) << "held by this process";
  CloseHandle(again);
  EXPECT_FALSE(NamedMutexExists("Local\\QuendalSharedMutex"));
}

// The probe keeps its files open from one call to the next: a name whose files were made anew
// since (the runtime folder emptied while this process ran) is still seen held, then free.
TEST_F(Ipc, AProbedNameWhoseFilesWereMadeAnewIsStillSeen) {
  const char* name = "Local\\QuendalSharedMutex";
  Child first = helper({"hold", name, readyFile("ready1")});
  ASSERT_EQ(readWhenThere(readyFile("ready1")), "0");
  EXPECT_TRUE(NamedMutexExists(name));
  first.kill(SIGKILL);
  first.wait(std::chrono::seconds(5));
  std::string base = objectPath("mutex", name);
  for (const char* suffix : {".lock", ".shm"}) ASSERT_EQ(::unlink((base + suffix).c_str()), 0);
  ASSERT_EQ(::unlink((home.runtime() + "/objects.lock").c_str()), 0);
  Child second = helper({"hold", name, readyFile("ready2")});
  ASSERT_EQ(readWhenThere(readyFile("ready2")), "0");
  EXPECT_TRUE(NamedMutexExists(name));
  EXPECT_TRUE(NamedMutexExists(name));
  second.kill(SIGKILL);
  second.wait(std::chrono::seconds(5));
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE mine = CreateMutex(nullptr, TRUE, name);
  EXPECT_EQ(GetLastError(), 0u) << "probing never made the name exist";
  CloseHandle(mine);
}

TEST_F(Ipc, SharedTableWrittenByOneProcessReadByTheOther) {
  Child writer = helper({"table", "Local\\NbxTSMutex", "Local\\NbxTSSharedMemFile", readyFile("ready")});
  ASSERT_EQ(readWhenThere(readyFile("ready")), "ok");
  HANDLE m = CreateMutex(nullptr, FALSE, "Local\\NbxTSMutex");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 840008, "Local\\NbxTSSharedMemFile");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* base = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 840008));
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
  std::uint32_t used;
  std::memcpy(&used, base + 4, 4);
  EXPECT_EQ(used, 10u);
  for (std::uint32_t i = 0; i < used; ++i) {
    const char* e = base + 8 + 168 * i;
    EXPECT_EQ(std::string(e + 12), "10.0.0." + std::to_string(i));
    EXPECT_EQ(std::string(e + 28).substr(0, 2), "SN");
  }
  ReleaseMutex(m);
  writer.kill(SIGKILL);
  writer.wait(std::chrono::seconds(5));
  // The view keeps the object after the handle is closed; once both go, the next creation is fresh.
  CloseHandle(map);
  EXPECT_EQ(base[8 + 12], '1');
  UnmapViewOfFile(base);
  EXPECT_EQ(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, "Local\\NbxTSSharedMemFile"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  map = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 840008, "Local\\NbxTSSharedMemFile");
  EXPECT_EQ(GetLastError(), 0u);
  base = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(base, nullptr);
  bool zero = true;
  for (std::size_t i = 0; i < 840008; ++i) zero = zero && base[i] == 0;
  EXPECT_TRUE(zero);
  UnmapViewOfFile(base);
  CloseHandle(map);
  CloseHandle(m);
}

TEST_F(Ipc, MessagesPostedFromAnotherProcessArriveInOrder) {
  std::vector<WPARAM> got;
  HWND mine = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER + 5) got.push_back(w);
    return 0;
  });
  std::uint32_t v = hwndValue(mine);
  EXPECT_GE(v, 0x10000u);
  Child poster = helper({"post", std::to_string(v), "5000"});
  MSG msg;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < 5000 && std::chrono::steady_clock::now() < end) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT) == WAIT_OBJECT_0)
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  EXPECT_EQ(poster.wait(std::chrono::seconds(10)), 0);
  ASSERT_EQ(got.size(), 5000u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "lost or reordered";

  // A post lands in the queue when it is sent: once the sender ended, it is there to peek.
  got.clear();
  Child once = helper({"post", std::to_string(v), "1"});
  ASSERT_EQ(once.wait(std::chrono::seconds(10)), 0);
  ASSERT_TRUE(PeekMessage(&msg, mine, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
  DestroyWindow(mine);
}

TEST_F(Ipc, FullQueueOfAnotherProcessRefusesPostsAndLosesNone) {
  std::vector<WPARAM> got;
  HWND mine = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER + 5) got.push_back(w);
    return 0;
  });
  Child filler = helper({"fill", std::to_string(hwndValue(mine)), "20000", readyFile("ready")});
  ASSERT_EQ(filler.wait(std::chrono::seconds(60)), 0);
  std::istringstream result(readWhenThere(readyFile("ready")));
  std::size_t accepted = 0;
  DWORD err = 0;
  result >> accepted >> err;
  EXPECT_EQ(err, ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_GE(accepted, kQueueLimit);
  EXPECT_LT(accepted, kQueueLimit + 100);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(got.size(), accepted) << "an accepted post was lost";
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i);
  DestroyWindow(mine);
}

TEST_F(Ipc, WindowOfAnotherProcessEchoesAnswersSendsAndActivation) {
  std::vector<WPARAM> echoed;
  HWND mine = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER + 2) echoed.push_back(w);
    if (msg == WM_USER + 7) return static_cast<LRESULT>(w * 10);
    return 0;
  });
  Child peer = helper({"window", readyFile("ready")});
  std::string text = readWhenThere(readyFile("ready"));
  ASSERT_FALSE(text.empty());
  HWND theirs = hwndFromValue(static_cast<std::uint32_t>(std::stoul(text)));
  ASSERT_NE(theirs, mine);
  EXPECT_FALSE(IsWindow(theirs)) << "not a window of this process";
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(PostMessage(theirs, WM_USER + 1, i, hwndValue(mine)));
  EXPECT_EQ(SendMessage(theirs, WM_USER + 3, 21, 0), 42);
  // The peer sends back to this thread while this thread waits for its answer: no deadlock.
  EXPECT_EQ(SendMessage(theirs, WM_USER + 6, 1, hwndValue(mine)), 21);
  MSG msg;
  ASSERT_TRUE(nbx::test::waitFor([&] {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    return echoed.size() == 200;
  }));
  for (std::size_t i = 0; i < echoed.size(); ++i) ASSERT_EQ(echoed[i], i);
  // The broadcast of a registered message is a synchronous send: handled when it returns.
  SendMessage(HWND_BROADCAST, RegisterWindowMessage("QuendalActivateFirstInstance"), 0, 0);
  std::ifstream activated(readyFile("ready") + ".activated");
  EXPECT_TRUE(activated.good());
  // Once the process is gone, posting fails with 1400.
  peer.kill(SIGKILL);
  peer.wait(std::chrono::seconds(5));
  EXPECT_FALSE(PostMessage(theirs, WM_USER + 1, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessage(theirs, WM_USER + 3, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(mine);
}

// Connections between the two processes are kept; a side that drops its end is noticed by the next post.
TEST_F(Ipc, PostsAfterEitherSideDroppedItsConnection) {
  std::vector<WPARAM> echoed;
  HWND mine = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER + 2) echoed.push_back(w);
    if (msg == WM_USER + 5) echoed.push_back(w);
    return 0;
  });
  auto pump = [&](std::size_t n) {
    MSG msg;
    return nbx::test::waitFor([&] {
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      return echoed.size() >= n;
    });
  };
  Child peer = helper({"window", readyFile("ready")});
  std::string text = readWhenThere(readyFile("ready"));
  ASSERT_FALSE(text.empty());
  HWND theirs = hwndFromValue(static_cast<std::uint32_t>(std::stoul(text)));
  ASSERT_TRUE(PostMessage(theirs, WM_USER + 1, 1, hwndValue(mine)));
  ASSERT_TRUE(pump(1));

  // The other side closes the window this process is connected to: 1400, and its new window is reached.
  HWND next = hwndFromValue(static_cast<std::uint32_t>(SendMessage(theirs, WM_USER + 8, 0, 0)));
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(nbx::test::waitFor([&] { return !PostMessage(theirs, WM_USER + 1, 0, 0); }));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessage(theirs, WM_USER + 3, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessage(next, WM_USER + 3, 21, 0), 42);
  echoed.clear();
  ASSERT_TRUE(PostMessage(next, WM_USER + 1, 2, hwndValue(mine)));
  ASSERT_TRUE(pump(1));
  EXPECT_EQ(echoed, std::vector<WPARAM>{2});

  // Senders that end drop their side: the window takes posts from the next ones in order.
  echoed.clear();
  for (int round = 0; round < 3; ++round) {
    Child poster = helper({"post", std::to_string(hwndValue(mine)), "50"});
    ASSERT_EQ(poster.wait(std::chrono::seconds(30)), 0);
  }
  ASSERT_TRUE(pump(150));
  for (std::size_t i = 0; i < echoed.size(); ++i) ASSERT_EQ(echoed[i], i % 50);

  // The whole process goes: its kept connection fails and no new one is made.
  peer.kill(SIGKILL);
  peer.wait(std::chrono::seconds(5));
  EXPECT_FALSE(PostMessage(next, WM_USER + 1, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(mine);
}

// Breaks a GetMessage loop that would otherwise hang: posts WM_QUIT-like WM_USER+99 to the thread
// once `limit` passed, unless told to stop first.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : tid_(GetCurrentThreadId()) {
    t_ = std::thread([this, limit] {
      std::unique_lock lk(m_);
      if (!cv_.wait_for(lk, limit, [&] { return done_; })) PostThreadMessage(tid_, WM_USER + 99, 0, 0);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    t_.join();
  }

 private:
  DWORD tid_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};

// The helper's window, connected back to `mine` once it has echoed a post: from then on this thread's
// waits read that connection themselves.
HWND connectedPeer(Ipc& t, Child& peer, HWND mine, std::vector<WPARAM>& echoed) {
  peer = t.helperChild({"window", t.readyPath("ready")});
  std::string text = t.readWhen(t.readyPath("ready"));
  if (text.empty()) return nullptr;
  HWND theirs = hwndFromValue(static_cast<std::uint32_t>(std::stoul(text)));
  if (!PostMessage(theirs, WM_USER + 1, 0, hwndValue(mine))) return nullptr;
  MSG msg;
  while (echoed.empty() && GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  echoed.clear();
  return theirs;
}

// Whatever ends a message wait ends it while the thread reads another process's connection in it.
TEST_F(Ipc, MessageWaitsEndOnTimersObjectsAndPostsWhileReadingOtherProcesses) {
  std::vector<WPARAM> echoed;
  int timers = 0;
  HWND mine = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER + 2) echoed.push_back(w);
    if (msg == WM_USER + 7) return static_cast<LRESULT>(w * 10);
    if (msg == WM_TIMER) ++timers;
    return 0;
  });
  Child peer;
  HWND theirs = connectedPeer(*this, peer, mine, echoed);
  ASSERT_NE(theirs, nullptr);

  // GetMessage: echoes from the other process in order, with a timer coming due between them.
  {
    Watchdog dog(std::chrono::seconds(30));
    SetTimer(mine, 1, 15, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(PostMessage(theirs, WM_USER + 1, i, hwndValue(mine)));
    MSG msg;
    bool broken = false;
    while ((echoed.size() < 300 || timers < 3) && GetMessage(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_USER + 99) {
        broken = true;
        break;
      }
      DispatchMessage(&msg);
    }
    KillTimer(mine, 1);
    ASSERT_FALSE(broken) << echoed.size() << " echoes, " << timers << " timers";
    for (std::size_t i = 0; i < echoed.size(); ++i) ASSERT_EQ(echoed[i], i);
  }

  // MsgWaitForMultipleObjects: each way of ending the wait, while nothing else arrives.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  DWORD self = GetCurrentThreadId();
  struct Case {
    const char* what;
    std::function<void()> start;  // on this thread, before the wait
    DWORD handles;
    DWORD expected;
  };
  const Case cases[] = {
      {"a timer due", [&] { SetTimer(mine, 2, 30, nullptr); }, 0, WAIT_OBJECT_0},
      {"another process's post", [&] { PostMessage(theirs, WM_USER + 1, 7, hwndValue(mine)); }, 0, WAIT_OBJECT_0},
      {"an event set by another thread",
       [&] {
         std::thread([event] {
           std::this_thread::sleep_for(std::chrono::milliseconds(30));
           SetEvent(event);
         }).detach();
       },
       1, WAIT_OBJECT_0},
      {"another thread's post",
       [&] {
         std::thread([self] {
           std::this_thread::sleep_for(std::chrono::milliseconds(30));
           PostThreadMessage(self, WM_USER + 11, 0, 0);
         }).detach();
       },
       1, WAIT_OBJECT_0 + 1},
      {"the time-out", [] {}, 0, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    c.start();
    auto t0 = std::chrono::steady_clock::now();
    DWORD r = MsgWaitForMultipleObjects(c.handles, &event, FALSE, c.expected == WAIT_TIMEOUT ? 100 : 20000,
                                        QS_ALLINPUT);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r, c.expected) << c.what;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
    KillTimer(mine, 2);
  }
  MSG msg;
  ASSERT_TRUE(nbx::test::waitFor([&] {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    return !echoed.empty() && echoed.back() == 7;
  }));
  CloseHandle(event);

  // A send to another thread of this process serves, while it waits, a send from the other process.
  std::atomic<std::uint32_t> local{0};
  std::thread other([&] {
    HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m == WM_USER + 20) return SendMessage(theirs, WM_USER + 6, 1, hwndValue(mine));
      if (m == WM_USER + 21) PostQuitMessage(0);
      return 0;
    });
    local = hwndValue(w);
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
    DestroyWindow(w);
  });
  ASSERT_TRUE(nbx::test::waitFor([&] { return local != 0; }));
  EXPECT_EQ(SendMessage(hwndFromValue(local), WM_USER + 20, 0, 0), 21);
  PostMessage(hwndFromValue(local), WM_USER + 21, 0, 0);
  other.join();
  DestroyWindow(mine);
}

// Posts from other processes reach the queue of a window's thread that is not waiting, in sending
// order, without refusals, and are there when it looks: a thread that never waited, and one that
// read its connections itself and then stopped waiting.
TEST_F(Ipc, PostsQueueInOrderForAThreadThatIsNotWaiting) {
  for (bool waitedBefore : {false, true}) {
    SCOPED_TRACE(waitedBefore ? "stopped waiting" : "never waited");
    std::vector<WPARAM> got;
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<std::uint32_t> value{0};
    std::size_t delivered = 0;
    bool inOrder = true;
    Child peer;
    std::thread owner([&] {
      std::vector<WPARAM> echoed;
      HWND h = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg == WM_USER + 5) got.push_back(w);
        if (msg == WM_USER + 2) echoed.push_back(w);
        return 0;
      });
      if (waitedBefore) {
        // A wait that reads the other process's connection itself, then none.
        HWND theirs = connectedPeer(*this, peer, h, echoed);
        if (theirs && PostMessage(theirs, WM_USER + 1, 1, hwndValue(h))) {
          MSG msg;
          while (echoed.empty() && GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
        }
      }
      value = hwndValue(h);
      {
        // Not a message wait: nothing of this thread reads the window's connections here.
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return go; });
      }
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      delivered = got.size();
      for (std::size_t i = 0; i < got.size(); ++i) inOrder = inOrder && got[i] == i;
      DestroyWindow(h);
    });
    ASSERT_TRUE(nbx::test::waitFor([&] { return value != 0; }));
    std::remove(readyPath("filled").c_str());
    Child filler = helperChild({"fill", std::to_string(value.load()), "2000", readyPath("filled")});
    EXPECT_EQ(filler.wait(std::chrono::seconds(60)), 0);
    std::istringstream result(readWhen(readyPath("filled")));
    std::size_t accepted = 0;
    DWORD err = 1;
    result >> accepted >> err;
    {
      std::lock_guard lk(m);
      go = true;
    }
    cv.notify_all();
    owner.join();
    EXPECT_EQ(accepted, 2000u);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(delivered, accepted);
    EXPECT_TRUE(inOrder);
  }
}

// Several processes post to one window at once: each one's posts all arrive, in its own order.
TEST_F(Ipc, ManySendersToOneWindowEachInOrder) {
  constexpr int kSenders = 6, kEach = 3000;
  std::vector<std::vector<WPARAM>> got(kSenders);
  bool stray = false;
  HWND mine = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != WM_USER + 5) return 0;
    if (l < 0 || l >= kSenders)
      stray = true;
    else
      got[static_cast<std::size_t>(l)].push_back(w);
    return 0;
  });
  std::vector<Child> senders;
  for (int k = 0; k < kSenders; ++k)
    senders.push_back(helperChild({"post", std::to_string(hwndValue(mine)), std::to_string(kEach), std::to_string(k)}));
  std::size_t total = 0;
  {
    Watchdog dog(std::chrono::seconds(90));
    MSG msg;
    while (total < static_cast<std::size_t>(kSenders * kEach) && GetMessage(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_USER + 99) break;
      DispatchMessage(&msg);
      if (msg.message == WM_USER + 5) ++total;
    }
  }
  for (auto& s : senders) EXPECT_EQ(s.wait(std::chrono::seconds(30)), 0);
  EXPECT_FALSE(stray);
  for (int k = 0; k < kSenders; ++k) {
    ASSERT_EQ(got[static_cast<std::size_t>(k)].size(), static_cast<std::size_t>(kEach)) << "sender " << k;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)], static_cast<WPARAM>(i)) << "sender " << k;
  }
  DestroyWindow(mine);
}

TEST_F(Ipc, OtherUsersCannotPostToTheUsersWindows) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run a process as another user";
  // The system temporary folder may sit below folders the other user cannot enter: /dev/shm is open to all.
  nbx::test::TempHome open(true);
  std::vector<WPARAM> got;
  HWND mine = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER + 5) got.push_back(w);
    return 0;
  });
  auto asNobody = [&] {
    return nbx::test::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", NBX_IPC_HELPER, "post",
                           std::to_string(hwndValue(mine)), "1"},
                          std::chrono::seconds(30));
  };
  MSG msg;
  // The runtime folder is the user's alone.
  auto r = asNobody();
  EXPECT_EQ(r.exitCode, static_cast<int>(ERROR_INVALID_WINDOW_HANDLE % 256)) << r.out;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  // Even where the files let another user connect, the window takes nothing from that user: it closes such
  // connections at once, so the post fails or lands nowhere depending on which side runs first.
  char path[32];
  std::snprintf(path, sizeof path, "/hwnd-%08x", hwndValue(mine));
  ::chmod(open.root().c_str(), 0755);
  ::chmod(open.runtime().c_str(), 0777);
  ::chmod((open.runtime() + path).c_str(), 0666);
  r = asNobody();
  ::chmod(open.runtime().c_str(), 0700);
  ::chmod(open.root().c_str(), 0700);
  EXPECT_TRUE(r.exitCode == 0 || r.exitCode == static_cast<int>(ERROR_INVALID_WINDOW_HANDLE % 256)) << r.exitCode
                                                                                                   << r.out;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(got.empty());
  DestroyWindow(mine);
}

}  // namespace
