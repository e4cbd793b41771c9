// The system rules dialog on the classes computed for the generated topologies of 100 and 1,000
// devices (meshed): the dialog's initialisation (the systems offered and the first selection's
// rules) and one further selection's rules, each beside the class computation of the same
// topology ("ratio <figure> / <computation>").
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "bench_main.h"
#include "class_world.h"
#include "docdialogs/systemrulesdlg.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Computed {
  classbench::World w;
  double computeSeconds = 0;
  explicit Computed(unsigned devices) {
    w.Build(devices, false);
    const auto t0 = Clock::now();
    ok = w.Compute();
    computeSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  int ok = 0;
};

// Per figure: its time per run and the computation's time on the same topology.
std::map<std::string, std::pair<double, double>>& times() {
  static std::map<std::string, std::pair<double, double>> m;
  return m;
}

std::string Name(const char* what, unsigned devices) { return std::string(what) + "/" + std::to_string(devices); }

void Record(benchmark::State& state, const std::string& name, double seconds, Computed& c) {
  const double perRun = seconds / static_cast<double>(state.iterations());
  state.counters["ms"] = perRun * 1000;
  state.counters["compute_ms"] = c.computeSeconds * 1000;
  state.counters["classes"] = static_cast<double>(GetSecurityClassCount(&c.w.list));
  if (!state.error_occurred()) times()[name] = {perRun, c.computeSeconds};
}

void BM_SystemRulesInit(benchmark::State& state) {
  const auto devices = static_cast<unsigned>(state.range(0));
  Computed c(devices);
  if (!c.ok) state.SkipWithError("the computation failed");
  double seconds = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    CSystemRulesDialog dialog(&c.w.list);
    const auto t0 = Clock::now();
    dialog.initialize();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    rows = dialog.Rules().size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  Record(state, Name("OnInitDialog", devices), seconds, c);
}

void BM_SystemRulesSelection(benchmark::State& state) {
  const auto devices = static_cast<unsigned>(state.range(0));
  Computed c(devices);
  if (!c.ok) state.SkipWithError("the computation failed");
  CSystemRulesDialog dialog(&c.w.list);
  dialog.initialize();
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    dialog.FillRules();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["rows"] = static_cast<double>(dialog.Rules().size());
  Record(state, Name("FillRules", devices), seconds, c);
}

BENCHMARK(BM_SystemRulesInit)->Arg(100)->Arg(1000)->ArgName("devices")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SystemRulesSelection)->Arg(100)->Arg(1000)->ArgName("devices")->Unit(benchmark::kMillisecond)->Iterations(3);

// The time of each figure as a ratio to the computation's.
void PrintRatios() {
  for (const auto& [name, t] : times()) {
    const std::string devices = name.substr(name.find('/') + 1);
    std::printf("ratio %-20s / classes computation/%-5s = %.4f  (%.2f ms against %.2f ms)\n", name.c_str(),
                devices.c_str(), t.first / t.second, t.first * 1000, t.second * 1000);
  }
}

}  // namespace

void nbx::bench::afterRatios() { PrintRatios(); }
