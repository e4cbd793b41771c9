// The server roles over 100, 1,000 and 5,000 devices (every fifth a Halvex of 24 ports with 16 VLANs
// each): the host advanced sheet of a DHCP server that every device uses, opened and applied; a
// system-sheet apply that takes the Supervisor role from a host that every device names; a role
// click on a host held by 100 domains. Beside them the model's plain walk of the same devices and of
// the domain view; then how each grows.
#include <QAbstractButton>
#include <QApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "bench_main.h"
#include "rq7300tools/rq7300tools.h"
#include "model/domain.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "sheets/resource.h"
#include "sheets/systemapply.h"
#include "sheetsdlg/advancedsheets.h"
#include "sheetsdlg/rolespage.h"
#include "tree_world.h"

namespace {

constexpr int kDomains = 100;

// Answers every message with 1 and only counts it, so an apply never waits for a user.
struct QuietUi : CDeviceApplyUi {
  int messages = 0;
  int Message(const char*, unsigned, unsigned, const std::vector<std::string>&) override { return ++messages, 1; }
  int MessageText(const std::string&, unsigned) override { return ++messages, 1; }
};

// The devices in the topology and spread over 100 domains that each also hold the host.
struct World {
  std::vector<CZephDevice*> devices;
  CVpnSystem* host = nullptr;
  explicit World(int n, std::uint32_t roles) {
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    modelHost().setViewRoot(RootTopology, trees.topology);
    modelHost().setViewRoot(RootDomain, trees.domains);
    // The name must stay the same as the "server" entries given to the devices and VLANs below,
    // since they refer to the host by name.
    host = new CVpnSystem("server", 0x0C000001u, 0xFFFFFFFFu, 6, 1);
    // Entered only when the list lacks it, so the host is never listed twice whether or not its
    // constructor registers it.
    if (auto* l = CVpnSystem::GetList(); l && std::find(l->begin(), l->end(), host) == l->end()) l->push_back(host);
    host->SetRoles(roles);
    trees.topology->AddChild(host);
    std::vector<CXelTreeItem*> domains;
    for (int i = 0; i < kDomains; ++i) {
      CXelTreeItem* item = trees.domains->AddChild(new CVpnDomain("domain" + std::to_string(i), 6));
      // The one host object hangs under all 100 domain items as well as under the topology, which
      // is what a role click has to go through.
      item->AddChild(host);
      domains.push_back(item);
    }
    for (int i = 0; i < n; ++i) {
      // Indices 4, 9, 14 and so on become Halvex devices: 20 of 100, 1,000 of 5,000.
      CZephDevice* d = i % 5 == 4 ? halvex(i) : new CZephDevice;
      d->SetName("device" + std::to_string(i));
      if (!d->IsHalvex()) d->SetDeviceModel(ModelZeph3);
      d->SetInstalled(1);
      if (CZephDevice::List* l = GetZephDeviceList(); std::find(l->begin(), l->end(), d) == l->end()) l->push_back(d);
      d->SetDhcpServers({"server"});
      d->SetSupervisorServers({"server"});
      trees.topology->AddChild(d);
      // Devices are dealt out in turn, so 100 devices put one in each domain and 5,000 put 50 in
      // each.
      domains[static_cast<std::size_t>(i % kDomains)]->AddChild(d);
      devices.push_back(d);
    }
  }
  // Fills a local configuration of 24 ports with 16 VLANs each, 384 VLANs that all name the
  // server, and builds the device from it. Port ids start at 1 although the ports are indexed from
  // 0.
  static CZephDevice* halvex(int i) {
    COsmalConf conf(24);
    conf.SetName("device" + std::to_string(i));
    for (int p = 0; p < 24; ++p) {
      COsmalPort* port = conf.GetPort(p);
      port->m_id = static_cast<std::uint32_t>(p + 1);
      for (int v = 1; v <= 16; ++v) {
        CVlan vlan;
        vlan.m_number = v;
        vlan.m_dhcpServers = {"server"};
        port->GetVlanList().push_back(vlan);
      }
    }
    return new COsmalDevice(conf);
  }
  ~World() {
    nbx::bench::ClearDocumentTrees();
    // Runs the events still queued after the clearing, so they do not fall into the next
    // benchmark's timing.
    QApplication::processEvents();
  }
};

void BM_HostAdvancedSheetApply(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), 4);
  int listed = 0;
  for (auto _ : state) {
    // The sheet is given the address of this pointer, so it is declared outside the block and
    // outlives the sheet.
    nbx::ui::Dialog* slot = nullptr;
    {
      CHostPropertySheetAdvanced sheet(&slot, world.host);
      sheet.Create(nullptr);
      sheet.SetActivePage(&sheet.m_dhcpPage);
      // Read while the sheet is open, since the page's copies go away with it; the check after the
      // loop uses the last count.
      listed = static_cast<int>(sheet.m_dhcpPage.m_vlans.size());
      // Marks the page as changed before Apply is pressed, as nothing on it was edited.
      sheet.m_dhcpPage.SetModified(true);
      sheet.PressButton(nbx::ui::kIdApplyNow);
    }
    // The events left by the closed sheet are handled off the clock.
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  // For 100 devices this is 100 / 5 * 24 * 16 = 7,680 VLANs, and for 5,000 it is 384,000. Dividing
  // first counts whole Halvex devices.
  if (listed != static_cast<int>(state.range(0)) / 5 * 24 * 16) state.SkipWithError("not every VLAN was copied");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SupervisorRoleRemoved(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), 8);
  QuietUi ui;
  // Address, mask and security repeat the host's own values, so the roles are the only difference
  // the apply finds.
  SystemApply v;
  v.address = world.host->GetAddress();
  v.mask = world.host->GetRawMask();
  v.security = world.host->GetMinimalSecurity();
  v.rolesModified = 1;
  v.roles = 1;
  v.pagesModified = 1;
  int applied = 0;
  for (auto _ : state) {
    // Each apply uses up its starting state, so the role and every device's reference to the
    // server are put back untimed before the next one.
    state.PauseTiming();
    world.host->SetRoles(8);
    for (CZephDevice* d : world.devices) d->SetSupervisorServers({"server"});
    state.ResumeTiming();
    applied += ApplySystem(*world.host, v, ui).applied;
  }
  // The sum equals the iterations when every apply reports 1, and the first device's empty list
  // shows that the removal reached the devices.
  if (applied != state.iterations() || !world.devices.front()->GetSupervisorServers().empty())
    state.SkipWithError("the role was not removed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A sheet with the roles page alone, loaded from the host. The page is a member, so it lives as
// long as the sheet that holds its address.
struct RolesSheet : _CPropertySheetEx {
  explicit RolesSheet(CVpnSystem* host) : _CPropertySheetEx(std::string("Roles")) {
    page.SetRoles(host->GetRoles());
    page.SetHost(host);
    AddPage(&page);
  }
  int HasPendingChanges() override { return 0; }
  CHostPropertyPageRoles page;
};

void BM_RoleClickIn100Domains(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), 1);
  RolesSheet sheet(world.host);
  sheet.Create(nullptr);
  auto* syslog = sheet.page.item<QAbstractButton>(IDC_ROLE_SYSLOG);
  for (auto _ : state) syslog->click();  // checked, then unchecked: both ask every domain
  if (!syslog) state.SkipWithError("no Syslog box");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainDeviceWalk(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) {
    long named = 0;
    for (CZephDevice* d : *GetZephDeviceList()) named += d->UsesDhcpServer("server");
    // Keeps the compiler from dropping a walk whose sum is otherwise unused.
    benchmark::DoNotOptimize(named);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainDomainViewWalk(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) {
    long items = 0;
    GetDomainViewRootItem()->WalkSubtree(nbx::bench::CountItem, 0xFFFFFFFFu, &items);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// These texts form the benchmark names, so they must match the Arg values of the registrations
// below.
const char* const kSizes[] = {"100", "1000", "5000"};

// The two device-bound operations are set against the device walk, and the role click against the
// domain view walk, because it asks the domains. Only names are passed, so this can run before the
// benchmarks are registered.
const bool kPeers = [] {
  for (const char* n : kSizes) {
    for (const char* name : {"BM_HostAdvancedSheetApply/", "BM_SupervisorRoleRemoved/"})
      nbx::bench::comparePeer(std::string(name) + n, std::string("BM_PlainDeviceWalk/") + n);
    nbx::bench::comparePeer(std::string("BM_RoleClickIn100Domains/") + n, std::string("BM_PlainDomainViewWalk/") + n);
  }
  return true;
}();

// Made in setUp and released in tearDown, so the application object is neither built nor destroyed
// during static initialisation or exit.
std::unique_ptr<CQuendalApp> g_console;

}  // namespace

BENCHMARK(BM_HostAdvancedSheetApply)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SupervisorRoleRemoved)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoleClickIn100Domains)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDeviceWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDomainViewWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

int nbx::bench::setUp(int&, char**) {
  g_console = std::make_unique<CQuendalApp>();
  g_console->m_strLogin = GetAdministratorLogin();
  return -1;
}
void nbx::bench::tearDown() { g_console.reset(); }
void nbx::bench::afterRatios() {
  nbx::bench::printGrowth({"BM_HostAdvancedSheetApply/", "BM_SupervisorRoleRemoved/", "BM_RoleClickIn100Domains/",
                           "BM_PlainDeviceWalk/", "BM_PlainDomainViewWalk/"},
                          kSizes, 28);
}
