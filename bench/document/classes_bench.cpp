// The classes computation on generated topologies (20 standard and 5 role domains; 100, 1,000 and
// 5,000 devices of 10 systems each, meshed or centralized; one hub device in many domains towards
// its 20,000-class limit) on 1, 4 and 12 threads, with the time's ratio to the 1-thread run; and
// AddClass and the ordering on 20,000 classes of one device beside plain appends of the same records.
// Objects are made without card keys: a class only points at its key records.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "class_world.h"
#include "document/classes.h"

namespace {

using Clock = std::chrono::steady_clock;

using classbench::ip;
using classbench::World;

std::map<std::string, double>& oneThreadTimes() {
  static std::map<std::string, double> m;
  return m;
}

void BM_ComputeClasses(benchmark::State& state) {
  const auto devices = static_cast<unsigned>(state.range(0));
  const bool centralized = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  World w;
  w.Build(devices, centralized);
  DefaultAppValues().maxParallelThreads = threads;
  double seconds = 0;
  int ok = 1;
  for (auto _ : state) {
    state.PauseTiming();
    w.Empty();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    ok = w.Compute();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  if (!ok) state.SkipWithError("the computation failed");
  const double perRun = seconds / static_cast<double>(state.iterations());
  const std::string key = std::to_string(devices) + (centralized ? "c" : "m");
  if (threads == 1) oneThreadTimes()[key] = perRun;
  state.counters["classes"] = static_cast<double>(GetSecurityClassCount(&w.list));
  state.counters["hub_classes"] = static_cast<double>(w.CountOf(w.hub));
  state.counters["run_ms"] = perRun * 1000;
  if (oneThreadTimes().count(key)) state.counters["time/1-thread"] = perRun / oneThreadTimes()[key];
}
// Meshed 5,000 devices would hold 12.5 million classes (2,500 a device): left out.
BENCHMARK(BM_ComputeClasses)
    ->ArgsProduct({{100, 1000}, {0}, {1, 4, 12}})
    ->ArgsProduct({{100, 1000, 5000}, {1}, {1, 4, 12}})
    ->ArgNames({"devices", "centralized", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The resident memory of the process in bytes.
double ResidentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The sample home's topologies (nbx-sample) on 12 threads: its full mesh of ~n^2 classes, and the
// bounded domains it makes above 300 devices; the memory the computation adds, per class.
void BM_SampleClasses(benchmark::State& state) {
  const auto devices = static_cast<unsigned>(state.range(0));
  const bool mesh = state.range(1) != 0;
  World w;
  w.BuildSample(devices, mesh);
  DefaultAppValues().maxParallelThreads = 12;
  double seconds = 0, grown = 0;
  int ok = 1;
  for (auto _ : state) {
    state.PauseTiming();
    w.Empty();
    const double before = ResidentBytes();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    ok = w.Compute();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    grown = ResidentBytes() - before;
  }
  if (!ok) state.SkipWithError("the computation failed");
  const double classes = static_cast<double>(GetSecurityClassCount(&w.list));
  state.counters["classes"] = classes;
  state.counters["run_ms"] = seconds / static_cast<double>(state.iterations()) * 1000;
  state.counters["us_per_class"] = classes > 0 ? seconds / static_cast<double>(state.iterations()) / classes * 1e6 : 0;
  state.counters["rss_growth_MB"] = grown / 1e6;
  state.counters["bytes_per_class"] = classes > 0 ? grown / classes : 0;
}
// The mesh of 5,000 (25 million classes, some 10 GB) is left out: it grows as the square of 2,000.
BENCHMARK(BM_SampleClasses)
    ->ArgsProduct({{100, 1000, 2000}, {1}})
    ->ArgsProduct({{100, 1000, 5000}, {0}})
    ->ArgNames({"devices", "mesh"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 20,000 classes of one device: hosts, then nested subnets, then a few whole-space records.
struct OneDevice {
  World w;
  CZephDevice* device = World::MakeDevice(1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  OneDevice() {
    for (unsigned i = 0; i < 20000; ++i) {
      if (i % 4 == 3)
        ranges.emplace_back(ip(172, 16 + (i % 16), (i / 16) & 255, 0), 0xFF);
      else
        ranges.emplace_back(ip(10, (i >> 16) & 255, (i >> 8) & 255, i & 255), 0);
    }
  }
};

void BM_AddClass20000(benchmark::State& state) {
  OneDevice o;
  ClassGenerationContext c;
  c.Init(&o.w.params, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    o.w.Empty();
    state.ResumeTiming();
    for (auto [a, m] : o.ranges)
      AddClass(c, o.device, nullptr, a, m, 0, 256, GetDummyKdKey(), GetDummyKaKey(), 1, 'A', 0, 1, 0);
  }
  state.counters["classes"] = static_cast<double>(GetSecurityClassCount(&o.w.list));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * o.ranges.size()));
}
BENCHMARK(BM_AddClass20000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainAppend20000(benchmark::State& state) {
  OneDevice o;
  for (auto _ : state) {
    state.PauseTiming();
    o.w.Empty();
    state.ResumeTiming();
    for (auto [a, m] : o.ranges) {
      auto* r = new CVpnClass;
      r->address = a;
      r->inverseMask = m;
      o.w.list.AppendDeviceClass(o.device, r);
    }
  }
  state.counters["classes"] = static_cast<double>(GetSecurityClassCount(&o.w.list));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * o.ranges.size()));
}
BENCHMARK(BM_PlainAppend20000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Ordering20000(benchmark::State& state) {
  OneDevice o;
  std::vector<CVpnClass> records(o.ranges.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].address = o.ranges[i].first;
    records[i].inverseMask = o.ranges[i].second;
  }
  for (auto _ : state) {
    std::vector<CVpnClass*> list;
    for (auto& r : records) list.push_back(&r);
    CVpnClassList::SortRecords(list);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_Ordering20000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
