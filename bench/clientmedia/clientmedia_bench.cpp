// The server table of a client, rebuilt by the availability of "Generate server list file" on every
// idle pass, over domains of ten devices (a system behind each) that all hold the client's group of
// 1,000 clients; beside it, in the same run, the model's plain walk of the same domain tree.
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "document/document.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "views/clientmedia.h"

namespace {

constexpr int kClients = 1000;

struct World {
  CQuendalDocument doc;
  CVpnClient* client = nullptr;
  explicit World(int devices) {
    auto* topology = new CXelTreeItem(GetInternet(), nullptr);
    auto* domains = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
    DocumentRoot(RootSlotTopology) = topology;
    DocumentRoot(RootSlotDomain) = domains;
    modelHost().setViewRoot(RootDomain, domains);
    auto* group = new CVpnClientGroup("G", 1);
    for (int i = 0; i < kClients; ++i) {
      auto* c = new CVpnClient("client" + std::to_string(i), 0x0D000000u + i, "G", i + 1);
      group->AddClient(c, 0);
      if (i == kClients - 1) client = c;  // the last of the map's order is the longest search
    }
    CXelTreeItem* domainItem = nullptr;
    for (int i = 0; i < devices; ++i) {
      if (i % 10 == 0) {
        domainItem = domains->AddChild(new CVpnDomain("domain" + std::to_string(i / 10), 6));
        domainItem->AddChild(group);
      }
      auto* z = new CZephDevice;
      z->SetName("zeph" + std::to_string(i));
      z->SetSoftwareVersion(i % 2 ? "05.00.00" : "04.01.24");
      auto* s = new CVpnSystem(("host" + std::to_string(i)).c_str(), 0x0C000000u + i, 0xFFFFFFFF, 6, 1);
      topology->AddChild(z)->AddChild(s);
      domainItem->AddChild(z)->AddChild(s);
    }
  }
  ~World() {
    g_nContentsClearing = 1;
    for (int slot : {RootSlotTopology, RootSlotDomain})
      if (CXelTreeItem* root = DocumentRoot(slot)) root->DeleteSubtree();
    g_nContentsClearing = 0;
    DocumentRoot(RootSlotTopology) = nullptr;
    DocumentRoot(RootSlotDomain) = nullptr;
    modelHost().setViewRoot(RootDomain, nullptr);
  }
};

int CountItem(CXelTreeItem*, CXelTreeItem*, void* context) {
  ++*static_cast<long*>(context);
  return 1;
}

void BM_ServerTableRebuild(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  if (GetDomainViewRootItem() != DocumentRoot(RootSlotDomain)) {
    state.SkipWithError("the domain view root is not the document's");
    return;
  }
  for (auto _ : state) {
    RebuildClientServerTable(world.client);
    benchmark::DoNotOptimize(world.client->GetServerTable().size());
  }
  if (world.client->GetServerTable().size() != static_cast<std::size_t>(state.range(0)))
    state.SkipWithError("not every system was found");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainDomainWalk(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    long items = 0;
    DocumentRoot(RootSlotDomain)->WalkSubtree(CountItem, 0xFFFF0001u, &items);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

const bool kPeers = [] {
  for (const char* n : {"100", "1000", "5000"})
    nbx::bench::comparePeer(std::string("BM_ServerTableRebuild/") + n, std::string("BM_PlainDomainWalk/") + n);
  return true;
}();

}  // namespace

BENCHMARK(BM_ServerTableRebuild)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDomainWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nbx::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  nbx::bench::printRatios();
  (void)kPeers;
  return 0;
}
