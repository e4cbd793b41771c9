// The search of the tree views finding nothing, down and up, and an F3 repeat (the hidden dialog's
// one search), over both views of topologies of 100, 1,000 and 5,000 devices, each with a system
// behind it, in domains of ten devices with a client below each domain; beside a plain depth-first
// walk of the same two tree controls comparing every item's name; then how each grows.
#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "app/viewsearch.h"
#include "bench_main.h"
#include "document/modelhost.h"
#include "main_views.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/find.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "sheets/search.h"
#include "sheetsdlg/searchdialog.h"
#include "tree_world.h"

namespace {

// Times searches for a name that none of the generated items bears, against a plain walk of the
// same two views. Each benchmark builds its own World: the document trees are filled first, the
// main views are made after them, and the searches then start from the topology view's root item.
// Rates count devices rather than tree items, so a benchmark and its peer are compared on the same
// unit.
struct SearchHost : CTreeViewSearch<DocumentModelHostOf<DefaultModelHost>> {};

// Member order matters: each scope refers to the host or presenter declared just before it, and
// members are destroyed in reverse, so a scope ends before what it refers to.
struct World {
  SearchHost host;
  ScopedModelHost hostScope{host};
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope presenterScope{presenter};
  CQuendalDocument doc;
  std::unique_ptr<MainViews> views;
  // The same device and system objects go into both trees. For 100 devices the topology gets 200
  // items and the domains 220: 10 domains, 10 clients, 100 devices and 100 systems.
  explicit World(int devices) {
    const nbx::bench::DocumentTrees trees = nbx::bench::MakeDocumentTrees();
    trees.topology->SetExpandState(2);
    trees.domains->SetExpandState(2);
    CXelTreeItem* domainItem = nullptr;
    for (int i = 0; i < devices; ++i) {
      if (i % 10 == 0) {
        domainItem = trees.domains->AddChild(new CVpnDomain("domain" + std::to_string(i / 10), 6));
        domainItem->SetExpandState(2);
        auto* client = new CVpnClient;
        client->SetName("client" + std::to_string(i / 10));
        domainItem->AddChild(client);
      }
      auto* z = new CZephDevice;
      z->SetName("zeph" + std::to_string(i));
      z->SetAdminAddress(0x0A000000u + static_cast<std::uint32_t>(i));
      auto* s = new CVpnSystem(("host" + std::to_string(i)).c_str(), 0x0C000000u + i, 0xFFFFFFFF, 6, 1);
      // AddChild returns the tree item for this place in this tree, so the system has to be hung
      // once under the topology's item and once under the domain's.
      CXelTreeItem* t = trees.topology->AddChild(z);
      t->SetExpandState(2);
      t->AddChild(s);
      CXelTreeItem* d = domainItem->AddChild(z);
      d->SetExpandState(2);
      d->AddChild(s);
    }
    views = std::make_unique<MainViews>(&doc);
  }
  // The views are dropped by hand because members outlive the destructor's body: otherwise the
  // trees would be cleared while the views still existed.
  ~World() {
    views.reset();
    nbx::bench::ClearDocumentTrees();
  }
};

CSearchSettings NothingToFind(int up) {
  CSearchSettings s;
  s.directionUp = up;
  s.lastText = "nowhere";
  return s;
}

void Search(benchmark::State& state, int up) {
  World world(static_cast<int>(state.range(0)));
  CQuendalTopologyView& top = world.views->topology;
  for (auto _ : state) {
    // Made anew in each pass, so nothing a search may leave in the settings reaches the next one.
    CSearchSettings s = NothingToFind(up);
    benchmark::DoNotOptimize(RunSearch(s, {"nowhere", 0, {}}, &top, top.GetRootItem()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SearchDown(benchmark::State& state) { Search(state, 0); }
void BM_SearchUp(benchmark::State& state) { Search(state, 1); }

void BM_FindNext(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  CQuendalTopologyView& top = world.views->topology;
  CSearchSettings s = NothingToFind(0);
  for (auto _ : state) {
    // The dialog is built and destroyed inside the timing, so the figure includes that cost; the
    // settings are shared by all passes.
    CSearchDialog dialog(&top, top.GetRootItem(), s);
    dialog.FindNext();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The peer: one depth-first pass over both tree controls, every item's name compared.
void BM_PlainWalk(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int found = 0;
    // The casts give both views one pointer type, which a braced list in a range for needs.
    for (CQuendalTreeView* v : {static_cast<CQuendalTreeView*>(&world.views->topology),
                                static_cast<CQuendalTreeView*>(&world.views->domain)})
      for (nbx::ui::HTreeItem h = v->GetRootItem(); h; h = WalkTreeItem(*v, h, false)) {
        CXelTreeItem* x = v->GetXelTreeItem(h);
        // An item with no object or no name is walked but not compared.
        const char* name = x && x->GetObject() ? x->GetObject()->GetName() : nullptr;
        found += name && NameMatches(name, "nowhere", 0, 0);
      }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Runs during static initialisation. The names must match the registered ones, size included, as
// in "BM_SearchDown/100".
const bool kPeers = [] {
  for (const char* n : {"100", "1000", "5000"})
    for (const char* b : {"BM_SearchDown/", "BM_SearchUp/", "BM_FindNext/"})
      nbx::bench::comparePeer(std::string(b) + n, std::string("BM_PlainWalk/") + n);
  return true;
}();

}  // namespace

namespace nbx::bench {
void afterRatios() {
  static const char* const sizes[] = {"100", "1000", "5000"};
  printGrowth({"BM_SearchDown/", "BM_SearchUp/", "BM_FindNext/", "BM_PlainWalk/"}, sizes, 16);
}
}  // namespace nbx::bench

// The sizes here must agree with the lists in kPeers and afterRatios.
BENCHMARK(BM_SearchDown)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchUp)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNext)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
