// The managed-object model over growing topologies: building, walking and storing the tree, the
// class list with its pool and sort, and the key-number table.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench_main.h"
#include "model/host.h"
#include "model/classlist.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "platform/archive/archive.h"
#include "platform/ui/presenter.h"

namespace {

// Resident memory of the process now, in MiB.
double RssMiB() {
  // The second field of statm counts resident pages, and the conversion takes pages of 4096 bytes:
  // 25,600 pages come out as 100 MiB. The result is 0 if the file cannot be opened.
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// A topology of n objects: domains of 49 hosts each under one root.
CXelTreeItem* Build(int n) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  int made = 0;
  std::uint32_t address = 0x0A000001;
  // Domains and hosts both count towards n, the root does not: n = 1000 gives 20 domains with 49
  // hosts each. The number made so far also goes into the names, so none repeats: d0, h1 to h49,
  // then d50.
  while (made < n) {
    CXelTreeItem* d = root->AddChild(CVpnDomain::Create("d" + std::to_string(made), 6));
    ++made;
    for (int i = 0; i < 49 && made < n; ++i, ++made, ++address)
      d->AddChild(new CVpnSystem(("h" + std::to_string(made)).c_str(), address, 0xFFFFFFFFu, 6, 1));
  }
  return root;
}

// The flag stays raised over both deletions. The tunnel instance goes after the tree, because
// Build hung it at the root.
void Teardown(CXelTreeItem* root) {
  g_nContentsClearing = 1;
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  g_nContentsClearing = 0;
}

void BM_BuildTopology(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double before = RssMiB(), peak = 0;
  for (auto _ : state) {
    CXelTreeItem* root = Build(n);
    state.PauseTiming();
    // Read while the tree still stands and before Teardown. The baseline is taken once ahead of
    // the loop, and the counter shows the last iteration's growth.
    peak = RssMiB() - before;
    Teardown(root);
    state.ResumeTiming();
  }
  state.counters["objects"] = n;
  state.counters["MiB"] = peak;
  state.SetComplexityN(n);
}

int CountItem(CXelTreeItem*, CXelTreeItem*, void* ctx) {
  ++*static_cast<long*>(ctx);
  return 1;
}

void BM_WalkTopology(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CXelTreeItem* root = Build(n);
  long visited = 0;
  for (auto _ : state) {
    // Reset for each walk, so the counter reports the items of one walk and not the sum over the
    // iterations.
    visited = 0;
    root->WalkSubtree(CountItem, 0x40001, &visited);
    benchmark::DoNotOptimize(visited);
  }
  state.counters["systems"] = static_cast<double>(visited);
  state.SetComplexityN(n);
  Teardown(root);
}

void BM_StoreAndLoadTopology(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CXelTreeItem* root = Build(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    nbx::archive::MemoryFile f(1 << 20);
    {
      // The same tree is stored again in every iteration, so the flags are cleared ahead of each
      // pass.
      ClearKeyListsWrittenFlags();
      nbx::archive::Archive ar(f, nbx::archive::Archive::store);
      ar.WriteObject(root);
      ar.Close();
    }
    bytes = f.Size();
    // The load reads back the bytes just stored, so one timed iteration is a full round trip. Only
    // the teardown of the loaded copy is off the clock.
    nbx::archive::MemoryFile in(f.Data(), f.Size());
    DefaultAppValues().openingDocument = 1;
    ClearKeyListsReadFlags();
    nbx::archive::Archive ar(in, nbx::archive::Archive::load);
    auto* back = ar.ReadObject<CXelTreeItem>();
    DefaultAppValues().openingDocument = 0;
    state.PauseTiming();
    Teardown(back);
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(n);
  Teardown(root);
}

// Class records: keys of 1,000 records, one in ten a network of a random width, one in 100 "any".
void FillClasses(CVpnClassList& list, std::vector<int>& keys, long records) {
  // The fixed seed gives the same records on every fill, so runs with different thread counts sort
  // the same data.
  std::uint32_t seed = 11;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  // The addresses of the elements serve as the keys, so the vector gets its full size here and
  // must not grow while the list is in use. 1,000,000 records take 1001 elements, the last one
  // unused.
  keys.assign(static_cast<std::size_t>(records / 1000 + 1), 0);
  for (long i = 0; i < records; ++i) {
    auto* c = new CVpnClass;
    std::uint32_t r = next();
    // Multiples of 100 are also multiples of 10, so they are tested first. Of 1,000 records 10
    // become "any", 90 become networks and 900 keep the mask they were constructed with.
    if (i % 100 == 0)
      c->inverseMask = 0xFFFFFFFFu;
    else if (i % 10 == 0)
      c->inverseMask = (1u << (8 + r % 16)) - 1;
    // Clears the host bits under the mask. The network masks have 8 to 23 low bits set: r % 16 = 0
    // gives 0xFF, and 15 gives 0x7FFFFF. For "any" the address becomes 0.
    c->address = next() & ~c->inverseMask;
    list.Add(&keys[static_cast<std::size_t>(i / 1000)], c);
  }
}

void BM_ClassListFillAndSort(benchmark::State& state) {
  const long records = state.range(0);
  DefaultAppValues().maxParallelThreads = static_cast<int>(state.range(1));
  // The pool's pages are touched once before the timed runs: the figures are those of a computation
  // that follows another one, as in the program (the first one also pays the page faults).
  static long warmed = 0;
  // Kept across runs: in the registered order the first run with 1,000,000 records warms the pool,
  // the second skips this, and the first with 10,000,000 warms it again.
  if (warmed < records) {
    auto* warm = new CVpnClassList;
    std::vector<int> keys;
    FillClasses(*warm, keys, records);
    delete warm;
    warmed = records;
  }
  double mib = 0, fillMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* list = new CVpnClassList;
    std::vector<int> keys;
    // Taken after the warm-up, so pages already resident by then are not part of the reported
    // growth.
    double before = RssMiB();
    // The fill is off the benchmark's clock and gets one of its own, reported as fill_ms.
    auto t0 = std::chrono::steady_clock::now();
    FillClasses(*list, keys, records);
    fillMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
    list->SortAllKeys();  // the timed part
    state.PauseTiming();
    mib = RssMiB() - before;
    delete list;  // rewinds the pool
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["threads"] = static_cast<double>(state.range(1));
  state.counters["MiB"] = mib;
  state.counters["fill_ms"] = fillMs;
}

void BM_SpiAllocations(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration starts from a cleared table, and the clearing is part of the measured time.
    ClearSpiTable();
    std::uint16_t n = 0;
    for (int i = 0; i < 50000; ++i) AllocateSpi(n);
    benchmark::DoNotOptimize(n);
  }
  state.counters["allocations"] = 50000;
}

struct Setup {
  nbx::ui::ScriptedPresenter presenter;
  Setup() {
    nbx::ui::setPresenter(&presenter);
    DefaultAppValues().activeViewKind = 1;
    PreallocateClassRecordPool();
  }
  // The presenter is registered by raw pointer, so it is unregistered here, before the member
  // itself is destroyed.
  ~Setup() {
    ReleaseClassRecordPool();
    nbx::ui::setPresenter(nullptr);
  }
};

}  // namespace

BENCHMARK(BM_BuildTopology)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_WalkTopology)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_StoreAndLoadTopology)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
// The sort may spread over several threads, so wall time is measured. With a single iteration, the
// MiB and fill_ms counters belong to the very sort that was timed.
BENCHMARK(BM_ClassListFillAndSort)
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Args({10000000, 1})
    ->Args({10000000, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SpiAllocations)->Unit(benchmark::kMillisecond);

namespace {
std::unique_ptr<Setup> g_setup;
}  // namespace

int nbx::bench::setUp(int&, char**) {
  g_setup = std::make_unique<Setup>();
  return -1;
}
// Runs the destructor of Setup at a defined point instead of leaving it to the destruction of
// globals at exit.
void nbx::bench::tearDown() { g_setup.reset(); }
