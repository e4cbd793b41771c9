// The Halvex sheet's apply on one device of a document of 100, 1,000 and 5,000 Halvex devices (its
// B port moving within its subnet at each apply: the document's check of the ports against every
// device, the role addresses and key numbers, the configuration, the journal lists), beside the
// model's own apply of the same change (the document's check and the configuration's assignment);
// then how each grows.
#include <memory>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "bench_main.h"
#include "document/modelhost.h"
#include "model/osmaldevice.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"
#include "sheets/osmalapply.h"
#include "tree_world.h"

namespace {

constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

struct NoUi : CDeviceApplyUi {
  int Message(const char*, unsigned, unsigned, const std::vector<std::string>&) override { return ++messages; }
  int MessageText(const std::string&, unsigned) override { return ++messages; }
  int messages = 0;
};

struct World {
  DocumentModelHostOf<DefaultModelHost> host;
  ScopedModelHost hostScope{host};
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope presenterScope{presenter};
  std::vector<COsmalDevice*> devices;

  // Halvex devices of two ports: A on 10.h.l.1/28 with the administration, B on 10.h.l.17/28 with
  // its IPsec pair.
  explicit World(int count) {
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    host.setViewRoot(RootDomain, trees.domains);
    host.setViewRoot(RootTopology, trees.topology);
    for (int i = 0; i < count; ++i) {
      const int hi = (i >> 8) & 0xFF, lo = i & 0xFF;
      COsmalConf c(2);
      c.SetName("halvex" + std::to_string(i));
      COsmalPort& a = *c.GetPort(0);
      a.m_id = 1;
      a.m_interfaceA = 1;
      a.m_address = Ip(10, hi, lo, 1);
      a.m_mask = 0xFFFFFFF0u;
      a.m_admin = {1, a.m_address, a.m_mask};
      COsmalPort& b = *c.GetPort(1);
      b.m_id = 2;
      b.m_interfaceB = 1;
      b.m_address = Ip(10, hi, lo, 17);
      b.m_mask = 0xFFFFFFF0u;
      b.m_ipsec = {1, b.m_address, b.m_mask};
      c.m_adminAddress = a.m_address;
      c.m_adminMask = a.m_mask;
      auto* d = new COsmalDevice(c);
      d->SetName(c.GetName());
      d->SetInstalled(1);
      trees.topology->AddChild(d);
      devices.push_back(d);
    }
  }
  ~World() { nbx::bench::ClearDocumentTrees(); }
};

// The middle device and its working configuration, whose B port moves at each step.
struct Change {
  COsmalDevice* device;
  COsmalConf working;
  std::uint32_t base;
  bool moved = false;
  explicit Change(World& w)
      : device(w.devices[w.devices.size() / 2]),
        working(device->GetConf()),
        base(device->GetConf().GetPort(1)->GetAddress()) {}
  void Step() {
    moved = !moved;
    COsmalPort& b = *working.GetPort(1);
    b.m_address = base + (moved ? 1 : 0);
    b.m_ipsec.address = b.m_address;
  }
};

void BM_OsmalSheetApply(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  Change change(world);
  NoUi ui;
  const OsmalDeviceApply values;
  long applied = 0;
  for (auto _ : state) {
    change.Step();
    applied += ApplyOsmalDevice(*change.device, change.working, values, ui).applied;
  }
  if (applied != state.iterations() || ui.messages) state.SkipWithError("the apply was refused");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_OsmalModelApply(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  Change change(world);
  long checked = 0;
  for (auto _ : state) {
    change.Step();
    COsmalPort* ports[COsmalConf::kMaxPorts] = {};
    for (int i = 0; i < COsmalConf::kMaxPorts; ++i) ports[i] = change.working.GetPort(i);
    checked += CQuendalDocument::CheckOsmalPortAddresses(change.device, ports, change.device->GetName());
    change.device->GetConf() = change.working;
  }
  if (checked != state.iterations()) state.SkipWithError("the check refused");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

const char* const kDeviceSizes[] = {"100", "1000", "5000"};

const bool kPeers = [] {
  for (const char* n : kDeviceSizes)
    nbx::bench::comparePeer(std::string("BM_OsmalSheetApply/") + n, std::string("BM_OsmalModelApply/") + n);
  return true;
}();

std::unique_ptr<CQuendalApp> g_console;

}  // namespace

BENCHMARK(BM_OsmalSheetApply)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OsmalModelApply)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

int nbx::bench::setUp(int&, char**) {
  g_console = std::make_unique<CQuendalApp>();
  g_console->m_strLogin = GetAdministratorLogin();
  return -1;
}
void nbx::bench::tearDown() { g_console.reset(); }
void nbx::bench::afterRatios() {
  nbx::bench::printGrowth({"BM_OsmalSheetApply/", "BM_OsmalModelApply/"}, kDeviceSizes, 24);
}
