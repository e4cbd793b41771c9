// Traps per second that a running nbxtrap takes from snmptrap-shaped datagrams (SNMPv1 Register
// requests) into a trap table of 0, 1,000 and 4,999 used entries, each one announced to a console
// window in this process, beside the rate at which the loopback alone delivers the same datagrams
// and the rate at which net-snmp's snmptrapd takes them (logging each to a file).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/snmp/snmp.h"
#include "bench_ratio.h"
#include "platform/testing/fixture.h"
#include "service.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

using namespace nbx::win;
namespace ipc = nbx::ipc;
namespace snmp = nbx::snmp;

namespace {

constexpr int kBatch = 32;  // datagrams in flight

// Returns -1 when the socket cannot be made or the port is taken. Setup relies on the second case
// to tell that the relay has its port.
int udpSocket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
  return fd;
}

sockaddr_in loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  return sa;
}

// A Register request as snmptrap -v 1 sends it: enterprise under 1.3.6.1.4, specific trap 80, the
// serial as one octet-string binding.
std::string registerDatagram(const std::string& serial) {
  snmp::TrapV1 t;
  snmp::strToOid("1.3.6.1.4.1.61234", &t.enterprise);
  t.agentAddress = INADDR_LOOPBACK;
  // In SNMPv1 generic trap 6 means enterprise-specific; only with it does the specific trap number
  // below carry the meaning.
  t.genericTrap = 6;
  t.specificTrap = 80;
  t.timeStamp = 100;
  snmp::VarBind vb;
  snmp::strToOid("1.3.6.1.4.1.61234.1.1.0", &vb.oid);
  vb.value.syntax = snmp::kOctets;
  vb.value.bytes = serial;
  t.vbl.push_back(vb);
  std::string out;
  snmp::startup(nullptr);
  snmp::encodeTrapV1(t, "public", &out);
  snmp::cleanup();
  return out;
}

// A syslog daemon that reads and forgets, so the relay pays for sending its events.
class SyslogSink {
 public:
  explicit SyslogSink(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::setenv("NBX_SYSLOG", path.c_str(), 1);
    // Started after the socket is bound. The 50 ms limit on poll makes the thread look at stop_
    // regularly even when nothing arrives, so the destructor waits only briefly.
    thread_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      }
    });
  }
  ~SyslogSink() {
    // The thread has to be joined before the descriptor is closed, since it polls that descriptor
    // until it sees the flag.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The relay, running, and a console whose table holds `used` requests of other devices.
struct Setup {
  // Members are destroyed in reverse order, so the directory holding the socket and the relay's
  // output is declared first and outlives the sink and the relay.
  nbx::test::TempHome home;
  std::unique_ptr<SyslogSink> sink;
  nbx::test::Child relay;
  HANDLE single = nullptr, tableMutex = nullptr, mapping = nullptr;
  TrapTable* table = nullptr;
  HWND window = nullptr;
  long received = 0;
  int port = 0;
  int sender = -1;
  std::string datagram;
  bool ok = false;

  explicit Setup(unsigned used) {
    // The sink sets NBX_SYSLOG in this process's environment, so it must exist before the relay is
    // started and inherits that environment.
    sink = std::make_unique<SyslogSink>(home.path("syslog.sock"));
    port = nbx::test::freeUdpPort();
    // Stored before the relay starts, because the readiness check below waits for exactly this
    // port to be taken.
    nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapPort",
                            static_cast<std::uint32_t>(port));
    // Created as owned and held until the destructor: this process plays the running console. The
    // table mutex, by contrast, starts free and is taken only while the table is filled.
    single = CreateMutex(nullptr, TRUE, kConsoleMutex);
    tableMutex = CreateMutex(nullptr, FALSE, kTrapTableMutex);
    // No file stands behind the mapping; it is shared memory that the relay reaches by its name.
    mapping = ipc::CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, ipc::PAGE_READWRITE, 0,
                                     static_cast<DWORD>(kTrapTableSize), kTrapTableMapping);
    table = static_cast<TrapTable*>(ipc::MapViewOfFile(mapping, ipc::FILE_MAP_WRITE, 0, 0, 0));
    // The callback runs inside DispatchMessage in exchange(), on the same thread, so received
    // needs no lock. It captures this, so the object must stay where it was built.
    window = CreateMessageWindow([this](HWND h, UINT m, WPARAM w, LPARAM l) {
      if (m == WM_USER_REGISTER_REQUEST) ++received;
      return DefWindowProc(h, m, w, l);
    });
    // Leaves ok false, which makes the benchmark skip.
    if (!table || !window) return;
    WaitForSingleObject(tableMutex, INFINITE);
    std::memset(static_cast<void*>(table), 0, kTrapTableSize);
    for (unsigned i = 0; i < used; ++i) {
      TrapTableEntry& e = table->entries[i];
      e.trap = 80;
      e.status = kTrapStatusPending;
      std::snprintf(e.ipAddress, sizeof e.ipAddress, "10.%u.%u.%u", (i >> 16) & 255, (i >> 8) & 255, i & 255);
      std::snprintf(e.data, sizeof e.data, "SN%06u", i);
    }
    table->header.usedCount = used;
    table->header.window = hwndValue(window);
    ReleaseMutex(tableMutex);

    std::string dir = NBX_BENCH_BUILD_DIR;
    // NBX_RELAY_WRAPPER (words split at spaces) runs the relay under a tool: strace, valgrind.
    std::vector<std::string> argv;
    // With "strace -f" the command becomes strace, -f and then the relay's path; without the
    // variable it is the path alone.
    if (const char* w = std::getenv("NBX_RELAY_WRAPPER")) {
      std::istringstream words(w);
      for (std::string word; words >> word;) argv.push_back(word);
    }
    argv.push_back(dir + "/nbxtrap/nbxtrap");
    relay = nbx::test::Child(argv, home.path("relay.out"));
    // The relay is ready once its trap port is taken.
    ok = nbx::test::waitFor([&] {
      int fd = udpSocket(static_cast<std::uint16_t>(port));
      if (fd >= 0) ::close(fd);
      return fd < 0;
    });
    sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    datagram = registerDatagram("BENCH-SERIAL");
    // The first request takes the first free entry; every later one finds it again.
    ok = ok && exchange(1);
  }

  // The relay is stopped first, while the window, the table and the mutexes it works with still
  // exist. The console mutex is owned since its creation, so it is released before its handle is
  // closed.
  ~Setup() {
    if (sender >= 0) ::close(sender);
    relay.stop();
    DestroyWindow(window);
    ipc::UnmapViewOfFile(table);
    CloseHandle(mapping);
    CloseHandle(tableMutex);
    ReleaseMutex(single);
    CloseHandle(single);
  }

  // Sends n requests and waits until the console window has been told of each.
  bool exchange(int n) {
    // The target builds on the running total: the first exchange(1) ends at 1, and batches of 32
    // then end at 33, 65 and so on. A message arriving after a timeout would count towards the
    // next call, so callers stop at the first false.
    long target = received + n;
    sockaddr_in to = loopback(port);
    for (int i = 0; i < n; ++i)
      ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The ten seconds cover the whole batch, not each request.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received < target) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Waits at most 100 ms at a time, so the deadline is checked even if no message comes. One
      // wake-up may stand for several messages, hence the loop that empties the queue.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
    return true;
  }
};

using BenchClock = std::chrono::steady_clock;
double secondsSince(BenchClock::time_point t) {
  return std::chrono::duration<double>(BenchClock::now() - t).count();
}

void Relay(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  if (!setup.ok) {
    state.SkipWithError("the relay did not start or did not forward");
    return;
  }
  // Started only after Setup has brought up the relay and passed one request through, so neither
  // counts in the rate.
  auto start = BenchClock::now();
  for (auto _ : state) {
    if (!setup.exchange(kBatch)) {
      state.SkipWithError("requests lost");
      break;
    }
  }
  double items = static_cast<double>(state.iterations() * kBatch);
  // The name, such as relay/1000, has to match the one given to comparePeer at the end of the
  // file.
  nbx::bench::recordRate("relay/" + std::to_string(state.range(0)), state, items, secondsSince(start));
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["traps/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
}

// net-snmp's trap daemon on the same datagrams, writing one line per trap to its log.
void Snmptrapd(benchmark::State& state) {
  nbx::test::TempHome home;
  int port = nbx::test::freeUdpPort();
  std::string conf = home.path("snmptrapd.conf"), out = home.path("snmptrapd.log");
  // Both formats print the letter t and a newline, so each trap adds exactly two bytes to the log.
  // The temporary stream is closed at the end of the statement, so the configuration is complete
  // before the daemon starts.
  std::ofstream(conf) << "disableAuthorization yes\nformat1 t\\n\nformat2 t\\n\n";
  // Standard error, where it logs, is unbuffered: each trap's line is there once it is taken.
  nbx::test::Child daemon({"snmptrapd", "-f", "-C", "-c", conf, "-n", "-M", "", "-m", "", "-Le",
                           "udp:127.0.0.1:" + std::to_string(port)},
                          out);
  // The size of the log stands in for a count of traps; it is 0 as long as the file does not
  // exist.
  auto logged = [&] {
    struct stat st {};
    return ::stat(out.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
  };
  int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string datagram = registerDatagram("BENCH-SERIAL");
  sockaddr_in to = loopback(port);
  auto exchange = [&](int n) {
    // Two bytes per trap: a batch of 32 is done when the log has grown by 64 bytes.
    long target = logged() + 2L * n;
    for (int i = 0; i < n; ++i)
      ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    auto end = BenchClock::now() + std::chrono::seconds(10);
    // Checks the size without sleeping in between, so no sleep interval is added to the measured
    // time.
    while (logged() < target)
      if (BenchClock::now() > end) return false;
    return true;
  };
  // Ready once it says its version, then logs a first trap.
  auto started = [&] {
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("NET-SNMP version") != std::string::npos;
  };
  // The version text must be there before the first exchange takes its starting size; otherwise
  // the banner's own bytes would pass for logged traps.
  bool ok = nbx::test::waitFor(started, std::chrono::seconds(20)) && exchange(1);
  if (!ok) {
    state.SkipWithError("snmptrapd did not start or did not log");
    ::close(sender);
    return;
  }
  auto start = BenchClock::now();
  for (auto _ : state) {
    if (!exchange(kBatch)) {
      // Shows the daemon's own output on standard error before the temporary directory goes.
      std::ifstream in(out);
      std::cerr << in.rdbuf();
      state.SkipWithError("traps lost");
      break;
    }
  }
  double items = static_cast<double>(state.iterations() * kBatch);
  nbx::bench::recordRate("snmptrapd", state, items, secondsSince(start));
  state.counters["traps/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
  ::close(sender);
  daemon.stop();
}

// The table step alone, in this process: one forwarding (console check, wait, mapping, walk to
// the last entry, post, release) with the relay's trace log on.
void ForwardIntoNearlyFullTable(benchmark::State& state) {
  nbx::test::TempHome home;
  // Held for the whole run, since forwarding includes a check for a running console.
  HANDLE single = CreateMutex(nullptr, TRUE, kConsoleMutex);
  OpenTrapLog(home.path("nbxtrap.log"), home.path("nbxtrap.old.log"));
  CreateTrapTableMutex();
  HANDLE mapping = ipc::CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, ipc::PAGE_READWRITE, 0,
                                          static_cast<DWORD>(kTrapTableSize), kTrapTableMapping);
  auto* table = static_cast<TrapTable*>(ipc::MapViewOfFile(mapping, ipc::FILE_MAP_WRITE, 0, 0, 0));
  HWND window = CreateMessageWindow([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  // Stops one short of the end, so the last entry is the only one left for the benchmark's
  // request.
  for (unsigned i = 0; i + 1 < kTrapTableEntries; ++i) {
    TrapTableEntry& e = table->entries[i];
    e.trap = 80;
    e.status = kTrapStatusPending;
    std::snprintf(e.ipAddress, sizeof e.ipAddress, "10.%u.%u.%u", (i >> 16) & 255, (i >> 8) & 255, i & 255);
    std::snprintf(e.data, sizeof e.data, "SN%06u", i);
  }
  table->header.usedCount = kTrapTableEntries - 1;
  table->header.window = hwndValue(window);
  MSG m;
  for (auto _ : state) {
    if (!ForwardTrapToNBX(80, "127.0.0.1", "BENCH-SERIAL")) {
      state.SkipWithError("not forwarded");
      break;
    }
    // Takes the posted messages off the queue without dispatching them, so they do not pile up
    // over the iterations. This is part of the measured time.
    while (PeekMessage(&m, window, 0, 0, PM_REMOVE)) {
    }
  }
  state.counters["traps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  DestroyWindow(window);
  ipc::UnmapViewOfFile(table);
  CloseHandle(mapping);
  // The mutex and the log belong to the service object, which outlives this function, so both are
  // reset here. The log target is cleared before the log is destroyed, so that it does not point
  // to a dead object.
  CloseHandle(TrapService().mutex);
  TrapService().mutex = nullptr;
  Log_SetTarget(nullptr);
  TrapService().log.reset();
  ReleaseMutex(single);
  CloseHandle(single);
}

void LoopbackAlone(benchmark::State& state) {
  nbx::test::TempHome home;
  int port = nbx::test::freeUdpPort();
  // Bound before anything is sent, so the datagrams have a receiver from the start.
  int rx = udpSocket(static_cast<std::uint16_t>(port));
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string datagram = registerDatagram("BENCH-SERIAL");
  sockaddr_in to = loopback(port);
  char buf[2048];
  auto start = BenchClock::now();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      ::sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The whole batch is sent before the first read and waits in the socket's receive buffer.
    // These reads block without a time limit, so kBatch must stay small enough for that buffer.
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(::recv(rx, buf, sizeof buf, 0));
  }
  nbx::bench::recordRate("loopback", state, static_cast<double>(state.iterations() * kBatch), secondsSince(start));
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["traps/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                 benchmark::Counter::kIsRate);
  ::close(rx);
  ::close(tx);
}

// The relay works in a process of its own, whose time does not show in this one's CPU time; the
// rate therefore rests on wall time.
BENCHMARK(Relay)->Arg(0)->Arg(1000)->Arg(4999)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Snmptrapd)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ForwardIntoNearlyFullTable)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LoopbackAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The initializer runs for its effect, pairing each relay rate with both others when the program's
// globals are set up. The value true only gives the constant something to hold.
const bool kPeers = [] {
  for (const char* used : {"0", "1000", "4999"}) {
    nbx::bench::comparePeer(std::string("relay/") + used, "loopback");
    nbx::bench::comparePeer(std::string("relay/") + used, "snmptrapd");
  }
  return true;
}();

}  // namespace
