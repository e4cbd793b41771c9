// The host's and the supervisor's parameter lists when every device names the host, beside a plain walk of the device lists, and
// an "Update All Devices" record of 5,000 devices at level 3 beside a plain write of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "bench_main.h"
#include "bench_ratio.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/host.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "qjournal/writers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The parameters are unsigned, so an octet above 127 can be shifted into the top bit without
// overflow. Each part has to be at most 255.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// A home, the application and `n` ZEPH devices (no card keys) that all name the host "server" in
// each of their server lists.
struct World {
  // Construction follows this order: the home precedes the application, and the host precedes the
  // state that refers to it.
  nbx::test::TempHome home{true};
  doctest::TestApp app;
  TestModelHost host;
  ModelState state{host};
  std::vector<std::unique_ptr<CZephDevice>> devices;
  // The name must equal the string put into the devices' lists below and tested in BM_PlainWalk,
  // since that is what ties the devices to this host.
  std::unique_ptr<CVpnSystem> server{new CVpnSystem("server", ip(172, 16, 0, 1), 0xFFFFFFFF, 1, 1)};

  explicit World(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      // Each device has its own /24 and uses .1 to .6 of it: device 300 starts from 10.1.44.0.
      const std::uint32_t base = ip(10, (i >> 8) & 255, i & 255, 0);
      auto* d = new CZephDevice("zeph" + std::to_string(i), ModelZeph3, base + 1, 0xFFFFFF00, base + 2, 0xFFFFFF00,
                                base + 3, 0xFFFFFFFF, base + 4, 0xFFFFFFFF, base + 5, 0xFFFFFFFF, base + 6,
                                0xFFFFFFFF, ip(10, 255, 255, 1), 0, 1);
      // All five lists name the host, so every device matches in every list and a builder meets
      // the fullest case.
      for (auto* list : {&d->GetSupervisorServers(), &d->GetSyslogServers(), &d->GetDhcpServers(),
                         &d->GetSnmpSupervisorList(), &d->GetOcspServerList()})
        list->push_back("server");
      devices.emplace_back(d);
    }
  }
  // Deletes the devices from the last to the first while the server, the state and the application
  // still exist.
  ~World() {
    while (!devices.empty()) devices.pop_back();
  }
};

// One builder's list for the host that every device names.
void BuilderRate(benchmark::State& state, const char* name, void (*build)(CVpnSystem*, CParamsList*)) {
  // Built before the clock starts and destroyed after it is read, so neither counts. It is local,
  // so every run of the benchmark makes its own devices.
  World w(static_cast<unsigned>(state.range(0)));
  const auto start = Clock::now();
  for (auto _ : state) {
    // A new list per iteration. Its construction and destruction are part of the measured time.
    CParamsList list;
    build(w.server.get(), &list);
    benchmark::DoNotOptimize(list.GetCount());
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  // Records lists built per second, not devices, so with more devices the rate is expected to
  // fall.
  nbx::bench::recordRate(std::string(name) + "/" + std::to_string(state.range(0)), state,
                         static_cast<double>(state.iterations()), s);
}

void BM_SystemParams(benchmark::State& state) { BuilderRate(state, "SystemParams", &GetSystemJournalParams); }
void BM_SupervisorParams(benchmark::State& state) {
  BuilderRate(state, "SupervisorParams", &GetSupervisorJournalParams);
}

// The five tests over the lists, with no journal values built.
void BM_PlainWalk(benchmark::State& state) {
  World w(static_cast<unsigned>(state.range(0)));
  const auto start = Clock::now();
  for (auto _ : state) {
    std::size_t found = 0;
    // The list pointer is tested first, as there may be no list at all.
    if (auto* zephs = CZephDevice::GetList())
      for (CZephDevice* z : *zephs)
        found += z->UsesSyslogServer("server") + z->UsesDhcpServer("server") + z->HasOcspServer("server") +
                 z->UsesSupervisorServer("server") + z->HasSnmpSupervisor("server");
    // Using the sum keeps the compiler from dropping the five tests.
    benchmark::DoNotOptimize(found);
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  nbx::bench::recordRate("PlainWalk/" + std::to_string(state.range(0)), state,
                         static_cast<double>(state.iterations()), s);
}

// Put together again on each call, so that it follows the home of the World alive at that moment.
std::string JournalFile() { return (fs::path(nbx::journal::folder()) / nbx::journal::fileName(0)).string(); }

// The record of a run over 5,000 devices, all of them succeeded, at information level 3.
void BM_UpdateAllDevicesRecord(benchmark::State& state) {
  World w(5000);
  // The journal is closed before its options change, so the next record opens it with the new
  // ones.
  nbx::journal::close();
  nbx::journal::Options o;
  o.informationLevel = 3;
  // 1,048,576 KB is 1 GB. The limit is this high so that the file keeps growing through the run; a
  // change of file in between would spoil the size difference taken below.
  o.maxFileSizeKb = 1048576;
  nbx::journal::storeOptions(o);
  JournalDeviceList succeeded;
  for (auto& d : w.devices) succeeded.push_back(d.get());
  std::unique_ptr<CVpnSubManager> manager(CVpnSubManager::Create("sub", ip(10, 0, 0, 2), 0));
  double bytes = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // file_size throws for a missing file, so before the first record the size counts as 0.
    const auto before = fs::exists(JournalFile()) ? fs::file_size(JournalFile()) : 0;
    JournalUpdateAllDevices(manager.get(), {}, succeeded);
    // Closing first makes the size read next cover the whole record. Closing and both size queries
    // fall within the measured time.
    nbx::journal::close();
    bytes += static_cast<double>(fs::file_size(JournalFile()) - before);
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  nbx::bench::recordRate("UpdateAllDevicesRecord", state, static_cast<double>(state.iterations()), s);
  // The average size of one record, for comparing with what the plain write puts out.
  state.counters["bytes"] = bytes / static_cast<double>(state.iterations());
}

// The same bytes written and flushed as one text.
void BM_PlainWrite(benchmark::State& state) {
  World w(5000);
  std::ostringstream text;
  // One line per device, in which only the name varies. The text is built before the clock starts,
  // so only writing is measured.
  for (auto& d : w.devices) text << "                      " << d->GetName() << "#10.0.0.4\r\n";
  const std::string bytes = text.str();
  const std::string path = w.home.home() + "/plain.txt";
  const auto start = Clock::now();
  for (auto _ : state) {
    // Opened for appending and closed again in every iteration, as the journal file is in the
    // record benchmark.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
    out.flush();
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  nbx::bench::recordRate("PlainWrite", state, static_cast<double>(state.iterations()), s);
}

// The size becomes part of the recorded name, as in "SystemParams/100", so sizes added here need
// their own pairs in kPeers.
BENCHMARK(BM_SystemParams)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SupervisorParams)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateAllDevicesRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

// Pairs the results by the names given to recordRate, with the plain run first in each pair. The
// && chain goes on only while each call returns true.
const bool kPeers = nbx::bench::comparePeer("PlainWalk/100", "SystemParams/100") &&
                    nbx::bench::comparePeer("PlainWalk/1000", "SystemParams/1000") &&
                    nbx::bench::comparePeer("PlainWalk/5000", "SystemParams/5000") &&
                    nbx::bench::comparePeer("PlainWalk/100", "SupervisorParams/100") &&
                    nbx::bench::comparePeer("PlainWalk/1000", "SupervisorParams/1000") &&
                    nbx::bench::comparePeer("PlainWalk/5000", "SupervisorParams/5000") &&
                    nbx::bench::comparePeer("PlainWrite", "UpdateAllDevicesRecord");

}  // namespace
