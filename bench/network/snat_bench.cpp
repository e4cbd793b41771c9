// SNAT-by-DSCP configurations over 100, 1,000 and 5,000 Halvex devices of four configurations of
// 16 rules each: the editor's checks of a new configuration against all of them and the management
// window's fill, beside a plain pass comparing the same addresses, in one run. Prints each ratio to
// the plain pass, then how the time per device grows from 100 devices.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "model/osmaldevice.h"
#include "model_test_util.h"
#include "network/snatbydscp.h"
#include "networkdlg/snatmanagementdialog.h"
#include "platform/testing/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using nbx::network::SnatConfigurationList;
using Rules = CSNATByDSCPDeviceConfiguration::RuleList;

constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// The devices of one size with their configurations, made once for every benchmark of that size.
struct Topology {
  nbx::test::TempHome home{true};
  ModelState state;
  std::vector<COsmalDevice*> devices;
  SnatConfigurationList all;
  Rules candidate;  // a new configuration of the first device, none of whose addresses is taken

  explicit Topology(int count) {
    for (int d = 0; d < count; ++d) {
      const int hi = (d >> 8) & 0xFF, lo = d & 0xFF;
      COsmalConf c(2);
      c.SetName("halvex" + std::to_string(d));
      for (int p = 0; p < 2; ++p) {
        COsmalPort& port = *c.GetPort(p);
        port.m_id = static_cast<std::uint32_t>(p + 1);
        port.m_address = Ip(10, hi, lo, p * 16 + 1);
        port.m_mask = 0xFFFFFFF0;
        (p == 0 ? port.m_interfaceA : port.m_interfaceB) = 1;
      }
      auto* h = new COsmalDevice(c);
      for (int k = 0; k < 4; ++k) {
        Rules rules;
        for (int r = 0; r < 16; ++r) rules.emplace_back(Ip(20 + k, hi, lo, r + 1), r + 1);
        auto* conf = new CSNATByDSCPDeviceConfiguration(h, "cfg-" + std::to_string(d) + "-" + std::to_string(k), "",
                                                        &rules);
        h->GetSNATByDSCPConfigurations().push_back(conf);
      }
      devices.push_back(h);
    }
    all = nbx::network::AllSnatConfigurations();
    for (int r = 0; r < 16; ++r) candidate.emplace_back(Ip(30, 0, 0, r + 1), r + 1);
  }
  ~Topology() {
    g_nContentsClearing = 1;
    for (COsmalDevice* d : devices) delete d;
    g_nContentsClearing = 0;
  }
};

Topology& topologyOf(int count) {
  static std::map<int, std::unique_ptr<Topology>> made;
  if (!made.empty() && made.begin()->first != count) made.clear();  // one size alive at a time
  auto& t = made[count];
  if (!t) t = std::make_unique<Topology>(count);
  return *t;
}

void time(benchmark::State& state, const std::string& name, const std::function<void()>& body) {
  const int count = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    body();
    seconds += std::chrono::duration<double>(Clock::now() - t).count();
  }
  nbx::bench::recordRate(name + "/" + std::to_string(count), state,
                         static_cast<double>(count) * static_cast<double>(state.iterations()), seconds);
}

// Every stored address compared with each of the candidate's, and every name with its name.
void BM_PlainPass(benchmark::State& state) {
  Topology& t = topologyOf(static_cast<int>(state.range(0)));
  time(state, "plain", [&] {
    int same = 0;
    for (const CSNATByDSCPDeviceConfiguration* c : t.all) {
      same += c->GetName() == "fresh";
      for (const RuleInformation& r : c->GetRules())
        for (const RuleInformation& n : t.candidate) same += r.GetIpsecAddress() == n.GetIpsecAddress();
    }
    benchmark::DoNotOptimize(same);
  });
}

void BM_EditorChecks(benchmark::State& state) {
  Topology& t = topologyOf(static_cast<int>(state.range(0)));
  time(state, "checks", [&] {
    const auto refusal = nbx::network::CheckSnatConfiguration(t.devices.front(), "fresh", t.candidate, t.all, nullptr);
    if (refusal) state.SkipWithError("refused");
  });
}

void BM_ManagementFill(benchmark::State& state) {
  topologyOf(static_cast<int>(state.range(0)));
  time(state, "fill", [&] {
    SNATByDSCPManagementDialog d(nullptr, 0, nullptr);
    d.Create(nullptr);
    benchmark::DoNotOptimize(&d);
  });
}

const bool kPeers = [] {
  for (const char* n : {"100", "1000", "5000"})
    for (const char* what : {"checks", "fill"}) nbx::bench::comparePeer(std::string(what) + "/" + n, std::string("plain/") + n);
  return true;
}();

}  // namespace

void nbx::bench::afterRatios() {
  for (const char* what : {"plain", "checks", "fill"}) {
    const auto base = rates().find(std::string(what) + "/100");
    if (base == rates().end()) continue;
    for (const char* n : {"1000", "5000"}) {
      const auto r = rates().find(std::string(what) + "/" + n);
      if (r == rates().end() || r->second <= 0) continue;
      std::printf("growth %-8s time per device at %5s devices / at 100 = %.2f\n", what, n, base->second / r->second);
    }
  }
}

// By size first, so that each size's devices are made once.
#define NBX_SNAT_SIZE(n)                                                         \
  BENCHMARK(BM_PlainPass)->Arg(n)->Unit(benchmark::kMillisecond);                \
  BENCHMARK(BM_EditorChecks)->Arg(n)->Unit(benchmark::kMillisecond);             \
  BENCHMARK(BM_ManagementFill)->Arg(n)->Iterations(3)->Unit(benchmark::kMillisecond);
NBX_SNAT_SIZE(100)
NBX_SNAT_SIZE(1000)
NBX_SNAT_SIZE(5000)
