// The device lists of the change of systems keys and of the change of devices base keys (first run
// and retry) over domains of ten devices, beside the model's plain walk of the same topology measured
// in the same run, then how each grows.
#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "bench_main.h"
#include "tree_world.h"
#include "document/document.h"
#include "kelvet/cryptosession.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/win/qt.h"
#include "views/devicecommands.h"

namespace {

// Times three builders of device lists on generated topologies, with a bare tree walk as the
// yardstick. A World puts each device under the topology root and under a domain, and enters it in
// retry list 3, so that first run and retry have the same devices to find. RunList builds the
// World before the timed loop and checks the list's length after it. View roots and retry list are
// shared state outside the World, so two Worlds must not be alive at once.
struct World {
  CQuendalDocument doc;
  explicit World(int devices) {
    SetMainCryptoSessionIndex(0);  // the card's one slot, as on an LKC4
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    CXelTreeItem *topology = trees.topology, *domains = trees.domains;
    modelHost().setViewRoot(RootTopology, topology);
    modelHost().setViewRoot(RootDomain, domains);
    CXelTreeItem* domainItem = nullptr;
    CRetryList& retry = GetRetryList(3);
    retry.clear();
    for (int i = 0; i < devices; ++i) {
      // Devices 0 to 9 go under domain0 and device 10 opens domain1. Index 0 always opens a
      // domain, so domainItem is set before its first use.
      if (i % 10 == 0) domainItem = domains->AddChild(new CVpnDomain("domain" + std::to_string(i / 10), 6));
      auto* z = new CZephDevice;
      z->SetName("zeph" + std::to_string(i));
      z->SetDeviceModel(4);
      z->SetInstalled(1);
      // Card handles stand for the base keys: the lists only test that they exist.
      z->SetAesMode(0);
      // Handles start at 1 because PKCS#11 reserves 0 as the invalid handle, which would leave the
      // first device without a key.
      z->SetBaseKeys(CCryptoKey(static_cast<CK_OBJECT_HANDLE>(i + 1)), CCryptoKey());
      z->SetSlotNumber(0);
      z->SetSerialNumber("SN" + std::to_string(i));
      topology->AddChild(z);
      domainItem->AddChild(z);
      retry.push_back(z);
    }
  }
  ~World() {
    // The list holds plain pointers to the devices, so it is emptied before the trees that show
    // them.
    GetRetryList(3).clear();
    nbx::bench::ClearDocumentTrees();
  }
};

template <typename Build>
void RunList(benchmark::State& state, Build build) {
  World world(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    bool unregistered = false;
    size = build(&unregistered).size();
    benchmark::DoNotOptimize(size);
  }
  // Only the last pass is checked: with 100 devices its list must hold exactly 100, or the timing
  // is reported as an error.
  if (size != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not every device was listed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ChangeKeysList(benchmark::State& state) { RunList(state, [](bool* u) { return ChangeKeysDevices(u); }); }
void BM_BaseKeysList(benchmark::State& state) { RunList(state, [](bool* u) { return BaseKeysDevices(false, u); }); }
void BM_BaseKeysRetryList(benchmark::State& state) {
  RunList(state, [](bool* u) { return BaseKeysDevices(true, u); });
}

void BM_PlainTopologyWalk(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    long items = 0;
    DocumentRoot(RootSlotTopology)->WalkSubtree(nbx::bench::CountItem, 0xFFFF0001u, &items);
    benchmark::DoNotOptimize(items);
  }
  // Counts devices rather than visited tree items, so the rate compares directly with that of the
  // lists.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

const char* const kSizes[] = {"100", "1000", "5000"};
const char* const kLists[] = {"BM_ChangeKeysList/", "BM_BaseKeysList/", "BM_BaseKeysRetryList/"};

// Runs during static initialization and pairs each list with the walk of the same size, nine pairs
// in all. The names must match the registered ones, such as BM_BaseKeysList/1000, so kSizes has to
// follow the Arg values below.
const bool kPeers = [] {
  for (const char* n : kSizes)
    for (const char* name : kLists)
      nbx::bench::comparePeer(std::string(name) + n, std::string("BM_PlainTopologyWalk/") + n);
  return true;
}();

}  // namespace

BENCHMARK(BM_ChangeKeysList)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaseKeysList)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaseKeysRetryList)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTopologyWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

namespace {
std::unique_ptr<CQuendalApp> g_console;
}  // namespace

int nbx::bench::setUp(int&, char**) {
  g_console = std::make_unique<CQuendalApp>();
  return -1;
}
void nbx::bench::tearDown() { g_console.reset(); }
void nbx::bench::afterRatios() {
  nbx::bench::printGrowth({kLists[0], kLists[1], kLists[2], "BM_PlainTopologyWalk/"}, kSizes, 24);
}
