// Moving objects over growing topologies: the drop rules asked on every drag-over, Paste's
// availability asked on every idle pass, and a device move mirrored in the domains, each beside
// the model's plain walk of the same plane measured in the same run.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "main_views.h"
#include "tree_world.h"
#include "document/document.h"
#include "model/domain.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "platform/win/qt.h"
#include "views/oledatasource.h"
#include "views/treeview.h"

namespace {

// n objects: n/2 devices under the Internet, each with a system behind it, the devices and their
// systems also in domains of ten devices each.
struct MoveWorld {
  CQuendalDocument doc;
  std::vector<CXelTreeItem*> deviceItems;
  std::vector<CXelTreeItem*> systemItems;
  explicit MoveWorld(int n) {
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    CXelTreeItem *topology = trees.topology, *domains = trees.domains;
    CXelTreeItem* domainItem = nullptr;
    for (int i = 0; i < n / 2; ++i) {
      if (i % 10 == 0) domainItem = domains->AddChild(new CVpnDomain("domain" + std::to_string(i / 10), 6));
      auto* z = new CZephDevice;
      z->SetName("zeph" + std::to_string(i));
      z->SetDeviceModel(ModelZeph3);
      auto* s = new CVpnSystem(("host" + std::to_string(i)).c_str(), 0x0C000000u + i, 0xFFFFFFFF, 6, 1);
      CXelTreeItem* t = topology->AddChild(z);
      deviceItems.push_back(t);
      systemItems.push_back(t->AddChild(s));
      domainItem->AddChild(z)->AddChild(s);
    }
  }
  ~MoveWorld() {
    nbx::bench::ClearDocumentTrees();
  }
};

// The model's plain walk of the topology plane.
void BM_PlainWalk(benchmark::State& state) {
  MoveWorld world(static_cast<int>(state.range(0)));
  long count = 0;
  for (auto _ : state) {
    count = 0;
    DocumentRoot(RootSlotTopology)->WalkSubtree(nbx::bench::CountItem, 0xFFFFFFFF, &count);
    benchmark::DoNotOptimize(count);
  }
}

void BM_DropEffect(benchmark::State& state) {
  MoveWorld world(static_cast<int>(state.range(0)));
  MainViews views(&world.doc);
  CXelTreeItem* source = world.systemItems.front();
  CXelTreeItem* target = world.deviceItems.back();
  for (auto _ : state) benchmark::DoNotOptimize(views.topology.GetDropEffect(1, 1, source, target, 1, 2));
}

void BM_PasteAvailability(benchmark::State& state) {
  MoveWorld world(static_cast<int>(state.range(0)));
  MainViews views(&world.doc);
  auto* data = new QMimeData;
  data->setData(CVpnOleDataSource::format(), RenderCutRecord(1, world.systemItems.back()));
  QApplication::clipboard()->setMimeData(data);
  views.topology.SelectItem(static_cast<HTreeItem>(world.deviceItems.front()->GetTreeItemHandle()));
  for (auto _ : state) {
    nbx::ui::CmdUI ui(57637);
    views.topology.OnCmdMsg(57637, &ui);
    benchmark::DoNotOptimize(ui.enabled);
  }
  QApplication::clipboard()->clear();
}

// One device moved behind another and back, its chains rebuilt in its domain each time.
void BM_MirroredDeviceMove(benchmark::State& state) {
  MoveWorld world(static_cast<int>(state.range(0)));
  MainViews views(&world.doc);
  nbx::ui::ScriptedPresenter yes;
  nbx::ui::PresenterScope scope(yes);
  CXelTreeItem* moving = world.deviceItems[1];
  CXelTreeItem* homes[2] = {world.deviceItems[0], DocumentRoot(RootSlotTopology)};
  int turn = 0;
  for (auto _ : state) {
    yes.answerMessages({nbx::ui::kIdYes});
    CXelTreeItem* target = homes[turn];
    if (!views.topology.MoveOrCopyItem(1, 1, moving, target, 2, 0)) {
      state.SkipWithError("the move was refused");
      break;
    }
    CXelTreeItem* moved = nullptr;
    for (CXelTreeItem* c : target->GetChildren())
      if (c->GetObject() == moving->GetObject() && c != moving) moved = c;
    views.topology.DeleteViewItem(moving);
    moving = moved;
    turn ^= 1;
  }
}

// Each beside the plain walk of the same plane: a ratio that holds while the topology grows is
// linear like the walk, one that grows with it is cheaper than the walk.
bool ComparePeers() {
  for (const char* size : {"1000", "10000", "50000"})
    for (const char* name : {"BM_DropEffect/", "BM_PasteAvailability/", "BM_MirroredDeviceMove/"})
      nbx::bench::comparePeer(std::string(name) + size, std::string("BM_PlainWalk/") + size);
  return true;
}
const bool kMovePeers = ComparePeers();

}  // namespace

BENCHMARK(BM_PlainWalk)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DropEffect)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasteAvailability)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MirroredDeviceMove)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

