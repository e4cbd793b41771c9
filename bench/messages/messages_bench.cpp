// Posted-message throughput and round-trip latency, and the round trip of a sent message, between two
// threads and between two processes, beside a bare pipe write/read between the same two (the limit).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/testing/fixture.h"

using namespace nbx::win;

namespace {

// Each message benchmark creates a peer, a window with its own message loop in another thread or
// in a second copy of this program, and talks to it by handle. Posted messages are answered by
// posts to the benchmark's own window, which await takes from the queue; a sent message brings its
// answer back as the return value. The pipe benchmarks follow the same two patterns, batch with
// one acknowledgement and single echo, over a pair of pipes. setUp decides whether the process
// runs the benchmarks or serves as the peer.
constexpr UINT kEcho = WM_USER + 1;   // post wParam back to window lParam as kReply
constexpr UINT kCount = WM_USER + 3;  // lParam != 0: the last of a batch, ack to window lParam
constexpr UINT kReply = WM_USER + 2;
constexpr UINT kAck = WM_USER + 4;
constexpr UINT kDouble = WM_USER + 5;  // sent: answers 2 * wParam
constexpr int kBatch = 1000;

LRESULT peerProc(HWND, UINT msg, WPARAM w, LPARAM l) {
  // The sender puts its window's handle in lParam as a 32-bit value, which lets the peer answer
  // across processes too.
  HWND back = hwndFromValue(static_cast<std::uint32_t>(l));
  if (msg == kEcho) PostMessage(back, kReply, w, 0);
  if (msg == kCount && l) PostMessage(back, kAck, w, 0);
  if (msg == WM_CLOSE) PostQuitMessage(0);
  if (msg == kDouble) return static_cast<LRESULT>(w * 2);
  return 0;
}

// The peer: a window on its own loop; reports its handle and runs until WM_CLOSE.
void runPeer(std::atomic<std::uint32_t>* handleOut) {
  HWND h = CreateWindow("NbxBenchPeer", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  *handleOut = hwndValue(h);
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
  DestroyWindow(h);
}

void registerPeerClass() {
  static bool done = [] {
    WNDCLASS wc;
    wc.lpszClassName = "NbxBenchPeer";
    wc.lpfnWndProc = peerProc;
    RegisterClass(&wc);
    return true;
  }();
  (void)done;
}

// Waits for one message of `which` on this thread's queue.
void await(UINT which) {
  // Messages of other kinds are taken off the queue and dropped without being dispatched.
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0) > 0) {
    if (m.message == which) return;
  }
}

struct Peer {
  virtual ~Peer() = default;
  HWND hwnd = nullptr;
};

struct ThreadPeer : Peer {
  std::thread t;
  ThreadPeer() {
    registerPeerClass();
    std::uint32_t v = 0;
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    t = std::thread([&, ready] {
      // The window is created inside the thread because its messages go to the queue of the thread
      // that created it.
      HWND h = CreateWindow("NbxBenchPeer", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      v = hwndValue(h);
      SetEvent(ready);
      MSG m;
      while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
      DestroyWindow(h);
    });
    // v is a plain local captured by reference. That holds because the thread writes it before
    // SetEvent and does not touch it afterwards, while this side reads it only after the wait.
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    hwnd = hwndFromValue(v);
  }
  ~ThreadPeer() override {
    // WM_CLOSE makes peerProc post the quit message, GetMessage then returns 0 and the loop ends;
    // without it the join would never return.
    PostMessage(hwnd, WM_CLOSE, 0, 0);
    t.join();
  }
};

std::string selfPath;

struct ProcessPeer : Peer {
  nbx::test::Child child;
  ProcessPeer() {
    std::string file = nbx::paths::runtime() + "/bench-peer";
    // A file left by an earlier peer would otherwise be read at once and give the handle of a
    // window that is gone.
    std::remove(file.c_str());
    child = nbx::test::Child({selfPath, "--peer", file});
    std::string text;
    nbx::test::waitFor([&] {
      std::ifstream f(file);
      return f && std::getline(f, text) && !text.empty();
    });
    hwnd = hwndFromValue(static_cast<std::uint32_t>(std::stoul(text)));
  }
  ~ProcessPeer() override { PostMessage(hwnd, WM_CLOSE, 0, 0); }
};

HWND ownWindow() {
  // One window serves all the benchmarks. It must belong to the thread that calls await, since
  // await reads only its own thread's queue.
  static HWND h = CreateMessageWindow(DefWindowProc);
  return h;
}

template <class P>
void postThroughput(benchmark::State& state) {
  P peer;
  LPARAM me = hwndValue(ownWindow());
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // Posting is faster than handling, so the peer's queue can fill up. That error alone is
      // retried, after yielding; any other ends the benchmark. Only message 999 of the batch
      // carries the reply window.
      while (!PostMessage(peer.hwnd, kCount, static_cast<WPARAM>(i), i == kBatch - 1 ? me : 0)) {
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) {
          state.SkipWithError("the peer cannot be reached");
          return;
        }
        std::this_thread::yield();
      }
    }
    // One acknowledgement covers the whole batch, as the peer handles the posts in order.
    await(kAck);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class P>
void postLatency(benchmark::State& state) {
  P peer;
  LPARAM me = hwndValue(ownWindow());
  for (auto _ : state) {
    if (!PostMessage(peer.hwnd, kEcho, 1, me)) {
      state.SkipWithError("the peer cannot be reached");
      return;
    }
    await(kReply);
  }
  state.SetLabel("round trip");
}

template <class P>
void sendLatency(benchmark::State& state) {
  P peer;
  for (auto _ : state) {
    // The peer doubles 21, so any result but 42 means that the message was not handled.
    if (SendMessage(peer.hwnd, kDouble, 21, 0) != 42) {
      state.SkipWithError("the peer cannot be reached");
      return;
    }
  }
  state.SetLabel("round trip");
}

// ---- Bare pipes ---------------------------------------------------------------------------------

struct Record {
  std::uint64_t kind, w, l, pad;
};

// A read may return fewer bytes than asked for, so it is repeated until n have arrived. End of
// file or an error gives false, even after a partial record.
bool readFull(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n) {
    ssize_t k = ::read(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void pipePeer(int in, int out) {
  Record r;
  while (readFull(in, &r, sizeof r)) {
    // Kind 1 is echoed each time; a record of another kind is answered only when l is set, as at
    // the end of a batch.
    if (r.kind == 1 || r.l) {
      if (::write(out, &r, sizeof r) != sizeof r) return;
    }
  }
}

struct PipePair {
  int toPeer[2], fromPeer[2];
  bool process;
  pid_t pid = -1;
  std::thread t;
  explicit PipePair(bool proc) : process(proc) {
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) std::abort();
    if (process) {
      pid = ::fork();
      // The child closes its copy of the writing end; while that stayed open, its own read would
      // never see the end of file that stops pipePeer.
      if (pid == 0) {
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        pipePeer(toPeer[0], fromPeer[1]);
        // Leaves without running the exit handlers and static destructors copied from the parent.
        _exit(0);
      }
      ::close(toPeer[0]);
      ::close(fromPeer[1]);
    } else {
      t = std::thread(pipePeer, toPeer[0], fromPeer[1]);
    }
  }
  // Closing the writing end comes first, because that ends the peer's loop; waiting before it
  // would hang. A thread shares these descriptors, so the remaining ones are closed only after the
  // join.
  ~PipePair() {
    ::close(toPeer[1]);
    if (process) {
      ::waitpid(pid, nullptr, 0);
      ::close(fromPeer[0]);
    } else {
      t.join();
      ::close(toPeer[0]);
      ::close(fromPeer[0]);
      ::close(fromPeer[1]);
    }
  }
};

void pipeThroughput(benchmark::State& state, bool process) {
  PipePair p(process);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // No retry is needed here, unlike with posts: a write to a full pipe blocks until the peer
      // has read.
      Record r{2, static_cast<std::uint64_t>(i), i == kBatch - 1 ? 1u : 0u, 0};
      if (::write(p.toPeer[1], &r, sizeof r) != sizeof r) std::abort();
    }
    Record back;
    readFull(p.fromPeer[0], &back, sizeof back);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void pipeLatency(benchmark::State& state, bool process) {
  PipePair p(process);
  for (auto _ : state) {
    Record r{1, 1, 0, 0};
    if (::write(p.toPeer[1], &r, sizeof r) != sizeof r) std::abort();
    readFull(p.fromPeer[0], &r, sizeof r);
  }
  state.SetLabel("round trip");
}

void BM_PostMessage_Throughput_Threads(benchmark::State& s) { postThroughput<ThreadPeer>(s); }
void BM_PostMessage_Throughput_Processes(benchmark::State& s) { postThroughput<ProcessPeer>(s); }
void BM_Pipe_Throughput_Threads(benchmark::State& s) { pipeThroughput(s, false); }
void BM_Pipe_Throughput_Processes(benchmark::State& s) { pipeThroughput(s, true); }
void BM_PostMessage_Latency_Threads(benchmark::State& s) { postLatency<ThreadPeer>(s); }
void BM_PostMessage_Latency_Processes(benchmark::State& s) { postLatency<ProcessPeer>(s); }
void BM_SendMessage_Latency_Threads(benchmark::State& s) { sendLatency<ThreadPeer>(s); }
void BM_SendMessage_Latency_Processes(benchmark::State& s) { sendLatency<ProcessPeer>(s); }
void BM_Pipe_Latency_Threads(benchmark::State& s) { pipeLatency(s, false); }
void BM_Pipe_Latency_Processes(benchmark::State& s) { pipeLatency(s, true); }

BENCHMARK(BM_PostMessage_Throughput_Threads)->UseRealTime();
BENCHMARK(BM_Pipe_Throughput_Threads)->UseRealTime();
BENCHMARK(BM_PostMessage_Throughput_Processes)->UseRealTime();
BENCHMARK(BM_Pipe_Throughput_Processes)->UseRealTime();
BENCHMARK(BM_PostMessage_Latency_Threads)->UseRealTime();
BENCHMARK(BM_SendMessage_Latency_Threads)->UseRealTime();
BENCHMARK(BM_Pipe_Latency_Threads)->UseRealTime();
BENCHMARK(BM_PostMessage_Latency_Processes)->UseRealTime();
BENCHMARK(BM_SendMessage_Latency_Processes)->UseRealTime();
BENCHMARK(BM_Pipe_Latency_Processes)->UseRealTime();

// UseRealTime adds "/real_time" to the reported names, so the pairs carry it. Sent messages have
// no throughput benchmark and are paired for latency only.
const bool kPeers = [] {
  for (const char* kind : {"Throughput_Threads", "Throughput_Processes", "Latency_Threads", "Latency_Processes"})
    nbx::bench::comparePeer(std::string("BM_PostMessage_") + kind + "/real_time",
                            std::string("BM_Pipe_") + kind + "/real_time");
  for (const char* kind : {"Latency_Threads", "Latency_Processes"})
    nbx::bench::comparePeer(std::string("BM_SendMessage_") + kind + "/real_time",
                            std::string("BM_Pipe_") + kind + "/real_time");
  return true;
}();

}  // namespace

namespace {
std::unique_ptr<nbx::test::TempHome> g_home;
}  // namespace

int nbx::bench::setUp(int& argc, char** argv) {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  selfPath = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : argv[0];
  // Peer mode, as started by ProcessPeer: returning 0 makes main exit with that status, while the
  // -1 below lets it go on to the benchmarks.
  if (argc == 3 && std::string(argv[1]) == "--peer") {
    registerPeerClass();
    std::atomic<std::uint32_t> v{0};
    std::thread([&] {
      // Report the handle once the window exists, from the peer's own thread.
      while (!v) std::this_thread::yield();
      // Written under another name and then renamed, so the waiting parent sees either no file or
      // the complete handle.
      std::ofstream(std::string(argv[2]) + ".tmp") << v << "\n";
      std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
    }).detach();
    runPeer(&v);
    return 0;
  }
  g_home = std::make_unique<nbx::test::TempHome>();  // a private runtime folder for the windows' sockets
  return -1;
}
void nbx::bench::tearDown() { g_home.reset(); }
