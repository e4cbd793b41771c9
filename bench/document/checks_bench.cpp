// The name and address checks as a script import runs them: every device and every system of
// topologies of 100, 1,000 and 5,000 devices (one protected system each; with every third device a
// Halvex device of two ports, as in nbx-sample's homes, in the second case) checked once, beside one plain pass
// over the same lists comparing names, measured in the same run. Prints the time per check and
// its ratio to the plain pass, in processor time. Objects are made without card keys.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "bench_main.h"
#include "class_world.h"
#include "document/document.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/zephdevice.h"

namespace {

// The thread's processor time in seconds: the machine is shared, so wall time would count the
// other processes' turns.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
  double perCheck = 0, perPass = 0;
  std::size_t checks = 0;
};
std::map<unsigned, Figures>& figures() {
  static std::map<unsigned, Figures> m;
  return m;
}

// One plain pass over the systems and the devices comparing each name with `name`; the matches.
std::size_t PlainPass(const std::string& name) {
  std::size_t hits = 0;
  for (CVpnSystem* s : *CVpnSystem::GetList()) hits += name == s->GetName();
  for (CZephDevice* d : *CZephDevice::GetList()) hits += name == d->GetName();
  return hits;
}

// A Halvex device of two ports at the addresses MakeDevice gives device `i`: port 1 the A interface
// carrying the role addresses, port 2 the B interface with the IPsec address.
CZephDevice* MakeHalvex(unsigned i) {
  const std::uint32_t base = classbench::ip(10, (i >> 8) & 255, i & 255, 0);
  COsmalConf conf(2);
  conf.SetName("halvex" + std::to_string(i));
  conf.m_adminAddress = conf.m_supervisionAddress = conf.m_auditAddress = base + 4;
  COsmalPort* a = conf.GetPort(0);
  a->m_id = 1;
  a->m_interfaceA = 1;
  a->m_address = base + 1;
  a->m_mask = 0xFFFFFF00;
  a->m_admin = a->m_superv = a->m_audit = {1, base + 4, 0xFFFFFFFF};
  COsmalPort* b = conf.GetPort(1);
  b->m_id = 2;
  b->m_interfaceB = 1;
  b->m_address = base + 0x81;
  b->m_mask = 0xFFFFFF80;
  b->m_ipsec = {1, base + 0x82, 0xFFFFFFFF};
  return new COsmalDevice(conf);
}

void BM_ScriptImportChecks(benchmark::State& state) {
  const auto devices = static_cast<unsigned>(state.range(0));
  const bool halvexes = state.range(1) != 0;
  classbench::World w;
  CXelTreeItem* internet = w.topology->AddChild(GetInternet());
  for (unsigned i = 0; i < devices; ++i) {
    CXelTreeItem* item =
        internet->AddChild(halvexes && i % 3 == 2 ? MakeHalvex(i) : classbench::World::MakeDevice(i));
    item->AddChild(new CVpnSystem(("h" + std::to_string(i)).c_str(), classbench::ip(172, 16 + (i >> 8), i & 255, 1),
                                  0xFFFFFFFF, 1, 1));
  }
  // As the import runs them: within one pass of checks.
  const CQuendalDocument::ScriptChecksPass pass;
  std::size_t refused = 0, checks = 0, hits = 0;
  double checkSeconds = 0, passSeconds = 0;
  for (auto _ : state) {
    const double t0 = CpuSeconds();
    for (CZephDevice* d : *CZephDevice::GetList()) {
      if (auto* h = d->IsHalvex() ? dynamic_cast<COsmalDevice*>(d) : nullptr) {
        refused += !CQuendalDocument::CheckScriptOsmalUnique(d, std::as_const(*h).GetConf());
      } else {
        const std::uint32_t a[6] = {d->GetAdminAddress(), d->GetAuditAddress(), d->GetSupervisionAddress(),
                                    d->GetIpAddress(),    d->GetInterfaceBAddress(), d->GetIpsecAddress()};
        refused += !CQuendalDocument::CheckScriptDeviceUnique(d, a, d->GetName());
      }
      ++checks;
    }
    for (CVpnSystem* s : *CVpnSystem::GetList()) {
      refused += !CQuendalDocument::CheckScriptSystemUnique(s, s->GetAddress(), s->GetRawMask(), s->GetName());
      ++checks;
    }
    const double t1 = CpuSeconds();
    for (CZephDevice* d : *CZephDevice::GetList()) hits += PlainPass(d->GetName());
    for (CVpnSystem* s : *CVpnSystem::GetList()) hits += PlainPass(s->GetName());
    const double t2 = CpuSeconds();
    checkSeconds += t1 - t0;
    passSeconds += t2 - t1;
  }
  if (refused) state.SkipWithError("a check refused an object of the generated topology");
  benchmark::DoNotOptimize(hits);
  Figures& f = figures()[devices * 2 + (halvexes ? 1 : 0)];
  f.checks = checks;
  f.perCheck = checkSeconds / static_cast<double>(checks);
  f.perPass = passSeconds / static_cast<double>(checks);
  state.counters["objects"] = static_cast<double>(checks / state.iterations());
  state.counters["us/check"] = f.perCheck * 1e6;
  state.counters["us/plain pass"] = f.perPass * 1e6;
  state.counters["check/pass"] = f.perPass > 0 ? f.perCheck / f.perPass : 0;
}
BENCHMARK(BM_ScriptImportChecks)
    ->ArgsProduct({{100, 1000, 5000}, {0, 1}})
    ->ArgNames({"devices", "halvexes"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

void nbx::bench::afterRatios() {
  for (const auto& [key, f] : figures())
    std::printf("%5u devices%s, %6zu objects: %9.2f us per check, %9.2f us per plain pass, ratio %.2f\n", key / 2,
                key % 2 ? " (a third Halvex)" : "", f.checks, f.perCheck * 1e6, f.perPass * 1e6,
                f.perPass > 0 ? f.perCheck / f.perPass : 0.0);
}
