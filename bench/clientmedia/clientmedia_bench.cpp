// The server table of a client, rebuilt by the availability of "Generate server list file" on every
// idle pass, over domains of ten devices (a system behind each) that all hold the client's group of
// 1,000 clients: the rebuild alone and the command's update handler on the topology view, each beside
// the model's plain walk of the same domain tree measured in the same run, then how each grows.
#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "bench_main.h"
#include "tree_world.h"
#include "document/document.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/objectlist.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/win/qt.h"
#include "rq7300tools/rq7300tools.h"
#include "views/clientmedia.h"
#include "views/treeview.h"

namespace {

constexpr int kClients = 1000;

struct World {
  CQuendalDocument doc;
  CVpnClient* client = nullptr;
  explicit World(int devices) {
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    CXelTreeItem *topology = trees.topology, *domains = trees.domains;
    modelHost().setViewRoot(RootDomain, domains);
    auto* group = new CVpnClientGroup("G", 1);
    if (CObjectList<CVpnClientGroup>* list = GetActiveClientGroupList()) list->push_back(group);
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
    nbx::bench::ClearDocumentTrees();
  }
};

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

// The update handler of the command on the topology view with the client selected, as the idle pass
// calls it.
void BM_ServerListAvailability(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  auto view = std::make_unique<CQuendalTopologyView>(&world.doc);
  view->OnCreate();
  view->OnInitialUpdate();
  HTreeItem selected = nullptr;
  if (const auto* items = world.client->GetTreeItems(DocumentRoot(RootSlotTopology)); items && !items->empty())
    selected = static_cast<HTreeItem>(items->front()->GetTreeItemHandle());
  if (!selected) {
    state.SkipWithError("the client is not shown in the topology view");
    return;
  }
  view->SelectItem(selected);
  bool enabled = false;
  for (auto _ : state) {
    nbx::ui::CmdUI ui(ID_VIEW_GENERATE_SERVER_LIST_FILE);
    view->OnCmdMsg(ID_VIEW_GENERATE_SERVER_LIST_FILE, &ui);
    enabled = ui.enabled;
  }
  if (!enabled || world.client->GetServerTable().size() != static_cast<std::size_t>(state.range(0)))
    state.SkipWithError("the handler did not rebuild the whole table");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  view->setOwner(nullptr);
}

void BM_PlainDomainWalk(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    long items = 0;
    DocumentRoot(RootSlotDomain)->WalkSubtree(nbx::bench::CountItem, 0xFFFF0001u, &items);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

const char* const kSizes[] = {"100", "1000", "5000"};

const bool kPeers = [] {
  for (const char* n : kSizes)
    for (const char* name : {"BM_ServerTableRebuild/", "BM_ServerListAvailability/"})
      nbx::bench::comparePeer(std::string(name) + n, std::string("BM_PlainDomainWalk/") + n);
  return true;
}();

}  // namespace

BENCHMARK(BM_ServerTableRebuild)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerListAvailability)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDomainWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

namespace {
std::unique_ptr<CQuendalApp> g_console;
}  // namespace

int nbx::bench::setUp(int&, char**) {
  // The administrator is logged in: the handler's right check passes.
  g_console = std::make_unique<CQuendalApp>();
  g_console->m_strLogin = GetAdministratorLogin();
  return -1;
}
void nbx::bench::tearDown() { g_console.reset(); }
void nbx::bench::afterRatios() {
  nbx::bench::printGrowth({"BM_ServerTableRebuild/", "BM_ServerListAvailability/", "BM_PlainDomainWalk/"}, kSizes, 28);
}
