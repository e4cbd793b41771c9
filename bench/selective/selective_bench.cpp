// A family activation over topologies of 1,000, 10,000 and 50,000 objects (half of them devices,
// each holding one system; the family holds every other device): the devices' flags, then a
// rebuild of a pair of tree controls with callback items (what the views' hook does), beside the
// same shown items filled as stored texts into two bare Qt models.
#include <QApplication>
#include <QStandardItemModel>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/tree_ctrl.h"
#include "document/host.h"
#include "document/selectivedisplay.h"

namespace {

// The family is also entered in the global family list, and the items hang under root, so a
// topology is torn down through ResetSelectiveDisplayFamilies and DeleteSubtree rather than by
// this struct.
struct Topology {
  CXelTreeItem* root = nullptr;
  std::vector<CZephDevice*> devices;
  CSelectiveDisplayFamily* family = nullptr;
  int size = 0;
};

// Keeps one topology at a time. A call with the same size returns it again, and a call with
// another size tears it down first, so a reference from an earlier call must not be used after
// that.
Topology& topology(int objects) {
  static std::unique_ptr<Topology> t;
  if (t && t->size == objects) return *t;
  if (t) {
    ResetSelectiveDisplayFamilies();
    t->root->DeleteSubtree();
  }
  t = std::make_unique<Topology>();
  t->size = objects;
  ResetSelectiveDisplayFamilies();
  t->root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  t->family = new CSelectiveDisplayFamily("half", "");
  // The family goes behind whatever the reset leaves in the list, because BM_FamilyActivation
  // takes front() as the other family to switch to.
  GetSelectiveDisplayFamilies().push_back(t->family);
  // Each pass adds two objects, a device and its system: 1,000 objects give 500 devices, of which
  // the 250 with an even index join the family.
  for (int i = 0; i < objects / 2; ++i) {
    auto* d = new CZephDevice;
    d->SetName("ZE" + std::to_string(i));
    GetZephDeviceList()->push_back(d);
    CXelTreeItem* item = t->root->AddChild(d);
    item->AddChild(new CVpnSystem(("host" + std::to_string(i)).c_str(), 0x0A000000u + i, 0xFFFFFFFFu, 6, 1));
    t->devices.push_back(d);
    if (i % 2 == 0) t->family->GetMembers().push_back(d);
  }
  return *t;
}

// The shown items in insertion order: (item, parent index or -1).
void forShown(CXelTreeItem* item, int parent, const std::function<int(CXelTreeItem*, int)>& insert) {
  for (CXelTreeItem* c : item->GetChildren()) {
    if (!c->IsShownBySelectiveDisplay()) continue;  // a hidden device takes its children along
    // The insert runs before the descent, and the index it returns becomes the parent of the
    // children. With the second device hidden the calls are (device 0, -1), (host 0, 0), (device
    // 2, -1).
    forShown(c, insert(c, parent), insert);
  }
}

nbx::ui::TreeCtrl* trees() {
  static auto* pair = new nbx::ui::TreeCtrl[2];
  return pair;
}

void rebuildTrees(CXelTreeItem* root) {
  for (int v = 0; v < 2; ++v) {
    nbx::ui::TreeCtrl& tree = trees()[v];
    tree.DeleteAllItems();
    // Handles belong to one control, so each tree starts its own vector, whose positions are the
    // indices forShown passes back as parents.
    std::vector<nbx::ui::HTreeItem> handles;
    forShown(root, -1, [&](CXelTreeItem* item, int parent) {
      nbx::ui::TreeInsert ins;
      ins.parent = parent < 0 ? nbx::ui::kTviRoot : handles[static_cast<std::size_t>(parent)];
      ins.data = reinterpret_cast<std::uintptr_t>(item);
      handles.push_back(tree.InsertItem(ins));
      return static_cast<int>(handles.size() - 1);
    });
  }
}

void BM_FamilyActivation(benchmark::State& state) {
  Topology& t = topology(static_cast<int>(state.range(0)));
  // Turns the document's rebuild hook into a refill of both trees from this topology while the
  // scope object below is alive.
  struct Views : CDocumentHost {
    Topology* t = nullptr;
    void RebuildSelectiveDisplayViews() override { rebuildTrees(t->root); }
  } views;
  views.t = &t;
  ScopedDocumentHost viewsScope(views);
  bool half = true;
  for (auto _ : state) {
    (half ? t.family : GetSelectiveDisplayFamilies().front())->Activate();
    // Switching family every pass keeps an activation from repeating the one before it.
    half = !half;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BareModelFill(benchmark::State& state) {
  Topology& t = topology(static_cast<int>(state.range(0)));
  bool half = true;
  QStandardItemModel models[2];
  for (auto _ : state) {
    // On a half pass only family members get flag 1; on the other pass every device does.
    for (CZephDevice* d : t.devices) d->SetDisplayed(!half || t.family->HasMember(d) ? 1 : 0);
    half = !half;
    for (QStandardItemModel& model : models) {
      model.clear();
      // Row pointers by insertion index; clear() has just deleted the previous rows, so the vector
      // starts empty too.
      std::vector<QStandardItem*> items;
      forShown(t.root, -1, [&](CXelTreeItem* item, int parent) {
        auto* row = new QStandardItem(QString::fromUtf8(item->GetObject()->GetName()));
        if (parent < 0)
          model.appendRow(row);
        else
          items[static_cast<std::size_t>(parent)]->appendRow(row);
        items.push_back(row);
        return static_cast<int>(items.size() - 1);
      });
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FamilyActivation)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareModelFill)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

const bool kPeers = [] {
  for (const char* n : {"1000", "10000", "50000"})
    nbx::bench::comparePeer(std::string("BM_FamilyActivation/") + n, std::string("BM_BareModelFill/") + n);
  return true;
}();

}  // namespace

void nbx::bench::tearDown() { delete[] trees(); }
