// The sheet of a client group of 9,999 configured clients: its Clients page filled, one check
// changed (the page counts the checked items), and one apply that changes the black list and marks
// the devices of the domains carrying the group in topologies of 100, 1,000 and 5,000 devices;
// beside a plain fill of the same control and the model's plain walk of the domain view; then how
// each grows.
#include <QApplication>
#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "bench_main.h"
#include "document/modelhost.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"
#include "sheets/objectwindows.h"
#include "sheets/resource.h"
#include "sheetsdlg/clientsheets.h"
#include "tree_world.h"

namespace {

constexpr int kClients = 9999;

struct World {
  DocumentModelHostOf<DefaultModelHost> host;
  ScopedModelHost hostScope{host};
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope presenterScope{presenter};
  CVpnClientGroup* group = nullptr;
  std::vector<CZephDevice*> devices;

  // Domains of ten devices, the group directly under each.
  explicit World(int deviceCount) {
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    host.setViewRoot(RootDomain, trees.domains);
    host.setViewRoot(RootTopology, trees.topology);
    group = new CVpnClientGroup("staff", 7);
    group->SetFullAesClientType();  // room for 9,999 clients whatever the card
    for (int i = 0; i < kClients; ++i) {
      CVpnClient* c = CVpnClient::Create("client" + std::to_string(i), 0, group);
      if (!c) break;
      c->SetFileConfigurationGenerated();
      group->AddClient(c, 0);
    }
    trees.topology->AddChild(group);
    CXelTreeItem* domainItem = nullptr;
    for (int i = 0; i < deviceCount; ++i) {
      if (i % 10 == 0) {
        domainItem = trees.domains->AddChild(new CVpnDomain("domain" + std::to_string(i / 10), 6));
        domainItem->AddChild(group);
      }
      auto* z = new CZephDevice;
      z->SetName("zeph" + std::to_string(i));
      z->SetAdminAddress(0x0A000000u + static_cast<std::uint32_t>(i));
      trees.topology->AddChild(z);
      domainItem->AddChild(z);
      devices.push_back(z);
    }
  }
  ~World() { nbx::bench::ClearDocumentTrees(); }
  long Marked() const {
    long n = 0;
    for (CZephDevice* d : devices) n += d->IsUpdateNeededFirst();
    return n;
  }
};

// The sheet made and shown on its Clients page.
struct OpenSheet {
  CVpnClientGroupPropertySheet sheet;
  nbx::ui::CheckListBox* list = nullptr;
  explicit OpenSheet(CVpnClientGroup* group) : sheet(group, nullptr, 0) {
    sheet.Create(nullptr);
    sheet.SetActivePage(&sheet.m_clientsPage);
    list = sheet.m_clientsPage.item<nbx::ui::CheckListBox>(IDC_GROUP_CLIENTS);
  }
};

void BM_ClientsPageFill(benchmark::State& state) {
  World world(1);
  int count = 0;
  for (auto _ : state) {
    {
      OpenSheet open(world.group);
      count = open.list ? open.list->GetCount() : -1;
    }
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  if (count != kClients) state.SkipWithError("not every client was listed");
  state.SetItemsProcessed(state.iterations() * kClients);
}

// One client put on and taken off the black list as the operator toggles its box.
void BM_ClientsCheckChange(benchmark::State& state) {
  World world(1);
  OpenSheet open(world.group);
  if (!open.list || open.list->GetCount() != kClients) {
    state.SkipWithError("the page was not filled");
    return;
  }
  QListWidgetItem* item = open.list->item(kClients / 2);
  for (auto _ : state) item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  if (!open.sheet.m_clientsPage.IsModified()) state.SkipWithError("the change did not reach the page");
  state.SetItemsProcessed(state.iterations() * kClients);
}

// One apply putting one more client on the black list: every device of the topology is marked.
void BM_ClientGroupApply(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  OpenSheet open(world.group);
  auto& page = open.sheet.m_clientsPage.m_clients;
  if (page.size() != kClients) {
    state.SkipWithError("the page was not filled");
    return;
  }
  auto next = page.begin();
  int applied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (CZephDevice* d : world.devices) d->SetUpdateNeededFirst(0);
    if (next == page.end()) next = page.begin();
    next->second = 1;
    state.ResumeTiming();
    applied += open.sheet.ApplyChanges();
    state.PauseTiming();
    // Off the list again outside the timing: no client ever leaves it in a timed apply.
    next->second = 0;
    world.group->SetClients({{next->first, 0}}, 0);
    ++next;
    state.ResumeTiming();
  }
  if (applied != state.iterations() || world.Marked() != state.range(0)) state.SkipWithError("the devices were not marked");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainCheckListFill(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < kClients; ++i) names.push_back("client" + std::to_string(i));
  nbx::ui::CheckListBox list;
  for (auto _ : state) {
    list.ResetContent();
    for (const std::string& n : names) list.AddString(n, 0);
  }
  state.SetItemsProcessed(state.iterations() * kClients);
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

const char* const kDeviceSizes[] = {"100", "1000", "5000"};

const bool kPeers = [] {
  for (const char* name : {"BM_ClientsPageFill", "BM_ClientsCheckChange"})
    nbx::bench::comparePeer(name, "BM_PlainCheckListFill");
  for (const char* n : kDeviceSizes)
    nbx::bench::comparePeer(std::string("BM_ClientGroupApply/") + n, std::string("BM_PlainDomainWalk/") + n);
  return true;
}();

std::unique_ptr<CQuendalApp> g_console;

}  // namespace

BENCHMARK(BM_ClientsPageFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientsCheckChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCheckListFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientGroupApply)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDomainWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

int nbx::bench::setUp(int&, char**) {
  g_console = std::make_unique<CQuendalApp>();
  g_console->m_strLogin = GetAdministratorLogin();
  return -1;
}
void nbx::bench::tearDown() { g_console.reset(); }
void nbx::bench::afterRatios() {
  nbx::bench::printGrowth({"BM_ClientGroupApply/", "BM_PlainDomainWalk/"}, kDeviceSizes, 28);
}
