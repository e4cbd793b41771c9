// Finding objects: name, device text and address matches over a view whose control items are the
// model's own tree items shown in a tree control and walked depth-first.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "model/find.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/ui/tree_ctrl.h"

namespace {

// The topology view: a tree control mirroring the model's tree, its selection kept apart.
struct FakeView {
  // Points into the model: the fixture creates and deletes this tree, while the control below only
  // shows it.
  CXelTreeItem* root = nullptr;
  std::unique_ptr<nbx::ui::TreeCtrl> tree;
  std::set<CXelTreeItem*> selected;
  // Raised by each findFinish call, so a test can tell whether a search got as far as walking the
  // view.
  int finished = 0;
} g_view;

// The item data is the model item's address stored as an integer by Mirror, so this cast is valid
// only for control items that Mirror inserted.
CXelTreeItem* ItemOf(CSearchItem c) { return reinterpret_cast<CXelTreeItem*>(g_view.tree->GetItemData(c)); }

// Inserts the item before recursing, because its children need the new control item as their
// parent.
void Mirror(CXelTreeItem* item, CSearchItem parent) {
  CSearchItem c = g_view.tree->InsertCallbackItem(reinterpret_cast<std::uintptr_t>(item), parent);
  for (CXelTreeItem* child : item->GetChildren()) Mirror(child, c);
}

// The control item that shows `item` (the tree is mirrored again first).
CSearchItem ControlOf(CXelTreeItem* item) {
  nbx::ui::TreeCtrl& t = *g_view.tree;
  // The control is emptied and refilled on each call, so control items obtained earlier must not
  // be used afterwards.
  t.DeleteAllItems();
  Mirror(g_view.root, nbx::ui::kTviRoot);
  // An explicit stack replaces recursion. The visiting order is free here because at most one item
  // can match; a null `item` matches none, so the whole tree is visited and null comes back.
  std::vector<CSearchItem> pending{t.GetRootItem()};
  while (!pending.empty()) {
    CSearchItem c = pending.back();
    pending.pop_back();
    if (ItemOf(c) == item) return c;
    for (CSearchItem k = t.GetChildItem(c); k; k = t.GetNextSiblingItem(k)) pending.push_back(k);
  }
  return nullptr;
}

// Pre-order step: the first child if there is one, otherwise the next sibling of the nearest item
// on the way up that has one. For a root with children a and b, and s under b, the walk is root,
// a, b, s, null.
CSearchItem Next(CSearchItem c) {
  nbx::ui::TreeCtrl& t = *g_view.tree;
  if (CSearchItem child = t.GetChildItem(c)) return child;
  // The climb starts at c itself, so its own sibling is tried before those of its ancestors.
  for (; c; c = t.GetParentItem(c))
    if (CSearchItem sibling = t.GetNextSiblingItem(c)) return sibling;
  return nullptr;
}

// The views as a search sees them: one topology view over g_view.
struct FindHost : TestModelHost {
  // The selection holds model items, not control items, so it stays meaningful when ControlOf
  // rebuilds the control.
  void findSelect(CSearchView*, CSearchItem c) override { g_view.selected.insert(ItemOf(c)); }
  CXelTreeItem* findTreeItem(CSearchView*, CSearchItem c) override { return ItemOf(c); }
  CSearchView* findTopologyView() override {
    // Called only for its rebuild: null matches nothing, but the control now shows items added to
    // the model since the last search.
    ControlOf(nullptr);
    return g_view.tree.get();
  }
  CSearchItem findFirstControlItem(CSearchView* v) override { return v->GetRootItem(); }
  CSearchItem findWalk(CSearchView*, CSearchItem c, int) override { return Next(c); }
  int findIsSelected(CSearchView*, CSearchItem c) override { return static_cast<int>(g_view.selected.count(ItemOf(c))); }
  void findUnselect(CSearchView*, CSearchItem c) override { g_view.selected.erase(ItemOf(c)); }
  void findFinish(CSearchView*) override { ++g_view.finished; }
};

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_view.root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
    g_view.tree = std::make_unique<nbx::ui::TreeCtrl>();
    g_view.selected.clear();
    g_view.finished = 0;
  }
  void TearDown() override {
    // The control goes first because its items carry addresses of the model items deleted below.
    g_view.tree.reset();
    g_nContentsClearing = 1;
    g_view.root->DeleteSubtree();
    CXelTunnel::DeleteInstance();
    g_nContentsClearing = 0;
  }
  // Must be declared before state_, which is built from it.
  FindHost host_;
  ModelState state_{host_};
};

TEST_F(FindTest, NamesByCaseAndWholeName) {
  EXPECT_TRUE(NameMatches("Paris-Gateway", "gate", 0, 0));
  EXPECT_FALSE(NameMatches("Paris-Gateway", "gate", 1, 0));
  EXPECT_FALSE(NameMatches("Paris-Gateway", "gate", 0, 1));
  EXPECT_TRUE(NameMatches("Paris-Gateway", "paris-gateway", 0, 1));
  EXPECT_FALSE(NameMatches("Paris-Gateway", "paris-gateway", 1, 1));
}

TEST_F(FindTest, DevicesByTextAndObjectsByAddress) {
  auto* zeph = new CZephDevice;
  zeph->SetDeviceModel(2);
  zeph->SetSerialNumber("SN-100");
  auto* zeph3 = new CZephDevice;
  zeph3->SetDeviceModel(4);
  zeph3->SetName("edge");
  zeph3->SetSerialNumber("SN-100");
  zeph3->SetAdminAddress(0x0A000005);
  CXelTreeItem* a = g_view.root->AddChild(zeph);
  CXelTreeItem* b = g_view.root->AddChild(zeph3);
  CXelTreeItem* s = b->AddChild(new CVpnSystem("host", 0x0A000009, 0xFFFFFFFF, 6, 1));
  // Selecting a beforehand lets the exact comparison below show that a search also drops an
  // earlier selection.
  g_view.selected.insert(a);
  // ZEPH devices of the first model never match their text.
  EXPECT_EQ(1, FindDeviceByText("sn-1", 0, 0));
  EXPECT_EQ((std::set<CXelTreeItem*>{b}), g_view.selected);
  EXPECT_EQ(0, FindDeviceByText("sn-1", 0, 1));
  EXPECT_TRUE(g_view.selected.empty());  // unselected though nothing was found
  EXPECT_EQ(1, FindObjectByAddressText("10.0.0.9"));
  EXPECT_EQ((std::set<CXelTreeItem*>{s}), g_view.selected);
  EXPECT_EQ(1, FindObjectByAddress(0x0A000005));
  // "10.0.9" has only three parts and is turned away before any walk, which the unchanged count
  // proves.
  const int finished = g_view.finished;
  EXPECT_EQ(0, FindObjectByAddressText("10.0.9"));
  EXPECT_EQ(finished, g_view.finished);  // no walk at all
  EXPECT_EQ(1, MatchItemByName(CFindRequest{ControlOf(b), g_view.tree.get(), "EDGE", 0, 1}));
}

TEST_F(FindTest, ObjectsByWholeName) {
  // "Host (2)" contains "Host", so it would be selected as well if the whole-name flag were
  // ignored.
  CXelTreeItem* host2 = g_view.root->AddChild(new CVpnSystem("Host (2)", 0x0A000002, 0xFFFFFFFF, 6, 1));
  CXelTreeItem* host = g_view.root->AddChild(new CVpnSystem("Host", 0x0A000003, 0xFFFFFFFF, 6, 1));
  EXPECT_EQ(1, FindObjectByName("Host", 1, 1));
  EXPECT_EQ((std::set<CXelTreeItem*>{host}), g_view.selected);
  EXPECT_EQ(1, FindObjectByName("Host (2)", 1, 1));
  EXPECT_EQ((std::set<CXelTreeItem*>{host2}), g_view.selected);
  EXPECT_EQ(0, FindObjectByName("host", 1, 1));
  EXPECT_TRUE(g_view.selected.empty());
}

}  // namespace
