// The console's side of the trap link with 5,000 requests in the table: Register traps sent as
// snmptrap-shaped datagrams through a running nbxtrap to the console's view (notification taken,
// its entry found, the indicators refreshed) beside loopback alone; the indicators, the purge and
// the display's refresh; "register.db" loaded and saved beside a plain read and write, and beside
// the same read and a durable replace of the bytes in plain system calls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "app/quendalapp.h"
#include "bench_ratio.h"
#include "dialogs/trapentries.h"
#include "platform/base/appkeys.h"
#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/snmp/snmp.h"
#include "platform/testing/fixture.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "registration/database.h"
#include "registration/traps.h"

using namespace nbx::win;
using Clock = std::chrono::steady_clock;

namespace {

// Datagrams sent in one burst before any are taken back. Both trap benchmarks use the same burst
// and count items as iterations times 32, so their rates can be set against each other.
constexpr int kBatch = 32;
constexpr unsigned kEntries = 5000;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Takes the port in host order; address and port are stored in network order, as the socket calls
// expect.
sockaddr_in loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  return sa;
}

// Encodes an SNMPv1 trap with one octet-string variable that carries the serial. Generic trap 6 is
// the enterprise-specific kind, so the specific number 80 under the enterprise OID tells the
// receiver what was sent. Both trap benchmarks send these same bytes.
std::string registerDatagram(const std::string& serial) {
  nbx::snmp::TrapV1 t;
  nbx::snmp::strToOid("1.3.6.1.4.1.61234", &t.enterprise);
  t.agentAddress = INADDR_LOOPBACK;
  t.genericTrap = 6;
  t.specificTrap = 80;
  t.timeStamp = 100;
  nbx::snmp::VarBind vb;
  nbx::snmp::strToOid("1.3.6.1.4.1.61234.1.1.0", &vb.oid);
  vb.value.syntax = nbx::snmp::kOctets;
  vb.value.bytes = serial;
  t.vbl.push_back(vb);
  std::string out;
  nbx::snmp::startup(nullptr);
  nbx::snmp::encodeTrapV1(t, "public", &out);
  nbx::snmp::cleanup();
  return out;
}

struct Panes : CTrapIndicatorPanes {
  void* icons[3] = {};
  // Gives 1 or 2, so both indexes fit the three slots of icons; an id other than the pending one
  // falls to 2.
  int GetStatusPaneIndex(unsigned id) override { return id == ID_INDICATOR_PENDING ? 1 : 2; }
  void SetPaneIcon(int index, void* icon) override { icons[index] = icon; }
};
// The frame's panes, installed as the trap host's for the object's life.
struct PanesHost : CTrapHost {
  Panes panes;
  // Declared after panes: members are destroyed in reverse order, so the scope ends while the
  // panes it can hand out still exist.
  ScopedTrapHost scope{*this};
  CTrapIndicatorPanes* TrapIndicatorPanes() override { return &panes; }
};

// Fills entries [0, count) with pending requests of other devices, counted.
void fill(TrapTable& t, unsigned count, unsigned from = 0) {
  for (unsigned i = from; i < count; ++i) {
    TrapTableEntry& e = t.entries[i];
    e = {};
    e.time = 1700000000 + i;
    e.trap = i % 2 ? kTrapCikRequest : kTrapRegisterRequest;
    e.status = kTrapStatusPending;
    std::snprintf(e.ipAddress, sizeof e.ipAddress, "10.%u.%u.%u", (i >> 16) & 255, (i >> 8) & 255, i & 255);
    std::snprintf(e.data, sizeof e.data, "SN%06u", i);
  }
  t.header.usedCount = count;
}

// A console whose trap link is open on a temporary home (the relay absent: the question answered).
struct Console {
  // The member order matters: the home and the presenter's scope are in place before the
  // application is built and outlive it.
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  CQuendalApp app;
  PanesHost panes;
  TrapTable* table = nullptr;
  Console() {
    // The answer is queued first because OpenTrapLink asks its question during the call. The table
    // is fetched only after the link is open.
    presenter.answerMessages({nbx::ui::kIdYes});
    app.OpenTrapLink();
    table = GetTrapTable();
  }
};

void TrapLinkThroughRelay(benchmark::State& state) {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  int port = nbx::test::freeUdpPort();
  // Stored before the relay process starts; the datagrams below go to this same port.
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, nbx::kAppSnmpKey, "TrapPort",
                          static_cast<std::uint32_t>(port));
  ::setenv("NBX_SYSLOG", home.path("none.sock").c_str(), 1);
  // Created already owned, and held until the relay has been stopped at the end of the benchmark.
  HANDLE single = CreateMutex(nullptr, TRUE, "Local\\QuendalSharedMutex");
  nbx::test::Child relay({std::string(NBX_BENCH_BUILD_DIR) + "/nbxtrap/nbxtrap"}, home.path("relay.out"));
  // Ready means two things at once: the table's mutex exists and a trial bind to the trap port
  // fails. A bind that succeeds shows the port is still free, so the probe socket is closed at
  // once and the wait goes on.
  bool up = nbx::test::waitFor([&] {
    HANDLE m = OpenMutex(SYNCHRONIZE, 0, kTrapTableMutex);
    if (m) CloseHandle(m);
    // ... and its trap port taken.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback(port);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return m != nullptr && !free;
  });
  CQuendalApp app;
  PanesHost panes;
  long handled = 0;
  HWND view = nullptr;
  if (up && app.OpenTrapLink()) {
    // Stands in for the console's view. The message carries an entry index, checked against the
    // table size before use. The entry is a reference into the shared table, so the mutex is held
    // until the search has finished with it. The count grows only when the search finds something,
    // so exchange waits for completed lookups and not just for messages.
    view = CreateMessageWindow([&](HWND h, UINT m, WPARAM w, LPARAM l) {
      if (m == WM_USER_REGISTER_REQUEST && w < kTrapTableEntries) {
        app.WaitForSharedMemoryMutex();
        const TrapTableEntry& e = GetTrapTable()->entries[w];
        std::vector<unsigned> found;
        FindSharedMemEntries(found, e.trap, TrapEntryAddress(e), TrapEntryDataText(e));
        app.ReleaseSharedMemoryMutex();
        RefreshTrapIndicators();
        handled += found.empty() ? 0 : 1;
      }
      return DefWindowProc(h, m, w, l);
    });
    // The relay is already running, so the entries and the window handle are changed together
    // under the shared mutex. Indexes 0 to 4998 are filled, which leaves 4999 free.
    app.WaitForSharedMemoryMutex();
    fill(*GetTrapTable(), kEntries - 1);  // the bench device's request takes the last entry
    GetTrapTable()->header.window = hwndValue(view);
    app.ReleaseSharedMemoryMutex();
  }
  int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string datagram = registerDatagram("BENCH-SERIAL");
  sockaddr_in to = loopback(port);
  // Sends n traps and pumps messages until that many more were handled. The target is cumulative:
  // with 33 handled and n = 32 it is 65. UDP gives no delivery guarantee, so a ten-second deadline
  // turns a loss into false instead of an endless wait.
  auto exchange = [&](int n) {
    long target = handled + n;
    for (int i = 0; i < n; ++i)
      ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    auto end = Clock::now() + std::chrono::seconds(10);
    while (handled < target) {
      if (Clock::now() > end) return false;
      // Wakes at least every 100 ms, so the deadline is checked even when no message comes. The
      // view's handler runs inside DispatchMessage on this thread, which is why handled needs no
      // lock.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
    return true;
  };
  // One trap goes through before the clock starts. It proves the whole path works and keeps the
  // bench device's first request out of the measured time.
  if (!view || !exchange(1)) {
    state.SkipWithError("the relay did not start or did not forward");
  } else {
    auto start = Clock::now();
    for (auto _ : state)
      if (!exchange(kBatch)) {
        state.SkipWithError("requests lost");
        break;
      }
    double items = static_cast<double>(state.iterations() * kBatch);
    nbx::bench::recordRate("trap link (5000 pending)", state, items, since(start));
    state.counters["traps/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
  }
  ::close(sender);
  // The window's handler refers to locals of this function, so the window is destroyed while they
  // are still alive.
  if (view) DestroyWindow(view);
  relay.stop();
  ReleaseMutex(single);
  CloseHandle(single);
}

// Each burst is sent whole and then read back on the same thread, so the figure holds only the
// socket calls and the kernel's loopback path.
void LoopbackAlone(benchmark::State& state) {
  int port = nbx::test::freeUdpPort();
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = loopback(port);
  ::bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to);
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string datagram = registerDatagram("BENCH-SERIAL");
  char buf[2048];
  auto start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      ::sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(::recv(rx, buf, sizeof buf, 0));
  }
  double items = static_cast<double>(state.iterations() * kBatch);
  nbx::bench::recordRate("loopback", state, items, since(start));
  state.counters["traps/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
  ::close(rx);
  ::close(tx);
}

void RefreshIndicators(benchmark::State& state) {
  Console c;
  fill(*c.table, kEntries);
  for (auto _ : state) RefreshTrapIndicators();
}

// A queue holding one notification per entry; one entry freed: 5,000 messages taken, 4,999 posted again.
void PurgeFullQueue(benchmark::State& state) {
  Console c;
  HWND view = CreateMessageWindow([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  fill(*c.table, kEntries);
  // Each message carries its entry's index, which ties it to the entry being purged.
  for (unsigned i = 0; i < kEntries; ++i) PostMessage(view, WM_USER_REGISTER_REQUEST, i, 0);
  std::vector<unsigned> one{0};
  for (auto _ : state) {
    // The previous iteration freed entry 0, so it is made pending again to give the purge
    // something to free. Its index is even, so fill made it a register request, the kind passed
    // below.
    c.table->entries[0].status = kTrapStatusPending;
    ++c.table->header.usedCount;
    FreeSharedMemEntryAndAnomalies(kTrapRegisterRequest, 0, "", &one);
    // Replaces the message that the purge dropped, so the next iteration starts with 5,000 queued
    // again.
    PostMessage(view, WM_USER_REGISTER_REQUEST, 0, 0);
  }
  MSG m;
  // Empties the queue without dispatching, so no leftovers reach a later benchmark on this thread.
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  DestroyWindow(view);
}

void DisplayRefresh(benchmark::State& state) {
  Console c;
  fill(*c.table, kEntries);
  auto* d = new CViewTrapEntries(nullptr);
  d->Create(nullptr);
  for (auto _ : state) d->RefreshEntries();
  // Read before the delete, since the list belongs to the dialog.
  state.counters["rows"] = d->m_list->GetItemCount();
  delete d;
}

std::string databaseBytes() {
  std::string bytes;
  char line[64];
  for (unsigned i = 0; i < kEntries; ++i) {
    std::snprintf(line, sizeof line, "010.%03u.%03u.%03u SERIAL%010u\r\n", i >> 16, (i >> 8) & 255, i & 255, i);
    bytes += line;
  }
  return bytes;
}

void RegisterDatabaseLoadSave(benchmark::State& state) {
  // Comes before the path is asked for, so that the database lies in the temporary home.
  Console c;
  std::string path = GetRegisterDatabaseFilePath();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the first load.
  std::ofstream(path, std::ios::binary) << databaseBytes();
  auto start = Clock::now();
  for (auto _ : state) {
    c.app.InitRegisterDatabase();
    SaveRegisterDatabase();
  }
  nbx::bench::recordRate("register.db load and save", state, static_cast<double>(state.iterations()), since(start));
  state.counters["entries"] = static_cast<double>(c.app.m_RegisterDatabase.size());
}

// The peers' read of the whole file in one call.
void readInto(const std::string& path, std::string& buf) {
  int fd = ::open(path.c_str(), O_RDONLY);
  // Reads at most the buffer's present size and never grows it, so the caller must size it to the
  // file beforehand.
  benchmark::DoNotOptimize(::read(fd, buf.data(), buf.size()));
  ::close(fd);
}

void PlainReadWrite(benchmark::State& state) {
  nbx::test::TempHome home;
  std::string path = home.path("plain.db"), bytes = databaseBytes();
  std::ofstream(path, std::ios::binary) << bytes;
  std::string buf(bytes.size(), '\0');
  auto start = Clock::now();
  for (auto _ : state) {
    readInto(path, buf);
    // Truncates and rewrites in place with the bytes just read, so the file has the same length
    // for the next iteration. Nothing is flushed to disk here.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    benchmark::DoNotOptimize(::write(fd, buf.data(), buf.size()));
    ::close(fd);
  }
  nbx::bench::recordRate("plain read and write", state, static_cast<double>(state.iterations()), since(start));
}

// The floor of a durable save: the same read, then the bytes written to a temporary, flushed,
// renamed over the file and the folder flushed, in plain system calls.
void PlainReadDurableReplace(benchmark::State& state) {
  nbx::test::TempHome home;
  std::string path = home.path("plain.db"), tmp = path + ".tmp", bytes = databaseBytes();
  std::ofstream(path, std::ios::binary) << bytes;
  std::string buf(bytes.size(), '\0');
  auto start = Clock::now();
  for (auto _ : state) {
    readInto(path, buf);
    // The temporary lies beside the target because rename replaces a file atomically only within
    // one file system. It is flushed before the rename, so the final name does not come to point
    // at unwritten data.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, buf.data(), buf.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());
    // Flushing the file covers its contents but not its directory entry; the folder's own fsync
    // makes the rename durable.
    fd = ::open(home.path("").c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(fd);
    ::close(fd);
  }
  nbx::bench::recordRate("plain read and durable replace", state, static_cast<double>(state.iterations()),
                         since(start));
}

// Evaluated during static initialisation, before main. The names must match the recordRate labels
// exactly, and && goes on to the next pair only if the call before it returned true.
const bool kPeers = nbx::bench::comparePeer("trap link (5000 pending)", "loopback") &&
                    nbx::bench::comparePeer("register.db load and save", "plain read and write") &&
                    nbx::bench::comparePeer("register.db load and save", "plain read and durable replace") &&
                    nbx::bench::comparePeer("plain read and durable replace", "plain read and write");

}  // namespace

// Much of the work happens in the relay's process, which this process's CPU time would leave out,
// so wall time is used.
BENCHMARK(TrapLinkThroughRelay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoopbackAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RefreshIndicators)->Unit(benchmark::kMicrosecond);
BENCHMARK(PurgeFullQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(DisplayRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(RegisterDatabaseLoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReadWrite)->Unit(benchmark::kMillisecond);
// Without UseRealTime the library chooses the iteration count by CPU time, while the recorded rate
// comes from the steady clock and so includes the waits in fsync.
BENCHMARK(PlainReadDurableReplace)->Unit(benchmark::kMillisecond);

