// The tree views over growing topologies: filling both trees (the views' builds) and a full
// offscreen paint in which every visible item asks its object, each beside a bare Qt model of the
// same items (stored texts, a plain QTreeView) filled and painted in the same run; then a family
// activation (both trees rebuilt) and Remove all systems (a walk per system).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>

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
#include "document/selectivedisplay.h"
#include "views/treeview.h"

namespace {

// A world of n objects: n/2 devices under the Internet object, each with a system behind it, and
// the same devices and systems in domains of ten devices each.
struct World {
  CQuendalDocument doc;
  std::vector<CZephDevice*> devices;
  std::vector<std::string> names;  // every shown object's text, in display order of the topology
  explicit World(int n) {
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    CXelTreeItem *topology = trees.topology, *domains = trees.domains;
    topology->SetExpandState(2);
    domains->SetExpandState(2);
    CXelTreeItem* domainItem = nullptr;
    for (int i = 0; i < n / 2; ++i) {
      if (i % 10 == 0) {
        domainItem = domains->AddChild(new CVpnDomain("domain" + std::to_string(i / 10), 6));
        domainItem->SetExpandState(2);
      }
      auto* z = new CZephDevice;
      z->SetName("zeph" + std::to_string(i));
      devices.push_back(z);
      auto* s = new CVpnSystem(("host" + std::to_string(i)).c_str(), 0x0C000000u + i, 0xFFFFFFFF, 6, 1);
      CXelTreeItem* t = topology->AddChild(z);
      t->SetExpandState(2);
      t->AddChild(s);
      CXelTreeItem* d = domainItem->AddChild(z);
      d->SetExpandState(2);
      d->AddChild(s);
      names.push_back(z->GetName());
      names.push_back(s->GetName());
    }
  }
  // The trees go with their objects, so that no run leaves objects to the next.
  ~World() {
    nbx::bench::ClearDocumentTrees();
  }
};

void Paint(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32);
  QPainter p(&image);
  w.render(&p);
}

// The bare model: the same texts stored, the same shape (each device with its system below).
struct Bare {
  QStandardItemModel model;
  QTreeView view;
  void fill(const World& world) {
    model.clear();
    auto* root = new QStandardItem("Internet");
    model.appendRow(root);
    for (std::size_t i = 0; i + 1 < world.names.size(); i += 2) {
      auto* d = new QStandardItem(QString::fromStdString(world.names[i]));
      d->appendRow(new QStandardItem(QString::fromStdString(world.names[i + 1])));
      root->appendRow(d);
    }
    view.setModel(&model);
    view.expandAll();
  }
};

void BM_ViewsFill(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  MainViews views(&world.doc);
  for (auto _ : state) {
    views.domain.ClearTree();
    views.topology.ClearTree();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_BareFill(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  Bare bare;
  bare.view.resize(400, 900);
  for (auto _ : state) {
    bare.fill(world);
    bare.fill(world);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_ViewsRedraw(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  MainViews views(&world.doc);
  for (auto _ : state) {
    Paint(views.domain);
    Paint(views.topology);
  }
}

void BM_BareRedraw(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  Bare bare;
  bare.view.resize(400, 900);
  bare.fill(world);
  for (auto _ : state) {
    Paint(bare.view);
    Paint(bare.view);
  }
}

void BM_FamilyActivation(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  MainViews views(&world.doc);
  ResetSelectiveDisplayFamilies();
  auto* family = new CSelectiveDisplayFamily("half", "");
  GetSelectiveDisplayFamilies().push_back(family);
  for (std::size_t i = 0; i < world.devices.size(); i += 2) family->GetMembers().push_back(world.devices[i]);
  bool toFamily = true;
  for (auto _ : state) {
    CSelectiveDisplayFamily* current = toFamily ? family : GetSelectiveDisplayFamilies().front();
    current->MarkCurrent();
    for (std::size_t i = 0; i < world.devices.size(); ++i) world.devices[i]->SetDisplayed(!toFamily || i % 2 == 0);
    RebuildActiveViewPair();
    toFamily = !toFamily;
  }
  ClearSelectiveDisplayFamilies();
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_RemoveAllSystems(benchmark::State& state) {
  nbx::ui::ScriptedPresenter yes;
  nbx::ui::PresenterScope scope(yes);
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<World>(static_cast<int>(state.range(0)));
    auto views = std::make_unique<MainViews>(&world->doc);
    yes.answerMessages({nbx::ui::kIdYes});
    state.ResumeTiming();
    views->topology.OnRemoveAllSystems();
    state.PauseTiming();
    views.reset();
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);  // the systems removed
}

const bool kPeers = nbx::bench::comparePeer("BM_ViewsFill/1000", "BM_BareFill/1000") &&
                    nbx::bench::comparePeer("BM_ViewsFill/10000", "BM_BareFill/10000") &&
                    nbx::bench::comparePeer("BM_ViewsFill/50000", "BM_BareFill/50000") &&
                    nbx::bench::comparePeer("BM_ViewsRedraw/1000", "BM_BareRedraw/1000") &&
                    nbx::bench::comparePeer("BM_ViewsRedraw/10000", "BM_BareRedraw/10000") &&
                    nbx::bench::comparePeer("BM_ViewsRedraw/50000", "BM_BareRedraw/50000") &&
                    // The removal's rate per system against its own at the smallest size (1: linear).
                    nbx::bench::comparePeer("BM_RemoveAllSystems/10000/iterations:1", "BM_RemoveAllSystems/1000/iterations:1") &&
                    nbx::bench::comparePeer("BM_RemoveAllSystems/50000/iterations:1", "BM_RemoveAllSystems/1000/iterations:1");

}  // namespace

BENCHMARK(BM_ViewsFill)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFill)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewsRedraw)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRedraw)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FamilyActivation)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAllSystems)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

