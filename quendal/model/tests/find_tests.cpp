// Finding objects: name, device text and address matches over a view whose control items are the
// model's own tree items walked depth-first.
#include <gtest/gtest.h>

#include <set>

#include "model/find.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "model_test_util.h"

namespace {

struct FakeView {
  CXelTreeItem* root = nullptr;
  std::set<CXelTreeItem*> selected, bold;
  int finished = 0;
} g_view;

CXelTreeItem* Next(CXelTreeItem* it) {
  if (!it->GetChildren().empty()) return it->GetChildren().front();
  for (; it && it->GetParent(); it = it->GetParent()) {
    const auto& sib = it->GetParent()->GetChildren();
    for (std::size_t i = 0; i + 1 < sib.size(); ++i)
      if (sib[i] == it) return sib[i + 1];
  }
  return nullptr;
}

// The views as a search sees them: one topology view over g_view.
struct FindHost : TestModelHost {
  void findSelect(void*, void* c) override { g_view.selected.insert(static_cast<CXelTreeItem*>(c)); }
  CXelTreeItem* findTreeItem(void*, void* c) override { return static_cast<CXelTreeItem*>(c); }
  void* findTopologyView() override { return &g_view; }
  void* findFirstControlItem(void*) override { return g_view.root; }
  void* findWalk(void*, void* c, int) override { return Next(static_cast<CXelTreeItem*>(c)); }
  int findIsSelected(void*, void* c) override {
    return static_cast<int>(g_view.selected.count(static_cast<CXelTreeItem*>(c)));
  }
  void findUnselect(void*, void* c) override { g_view.selected.erase(static_cast<CXelTreeItem*>(c)); }
  void findFinish(void*) override { ++g_view.finished; }
};

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_view = FakeView{};
    g_view.root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  }
  void TearDown() override {
    g_nContentsClearing = 1;
    g_view.root->DeleteSubtree();
    CXelTunnel::DeleteInstance();
    g_nContentsClearing = 0;
  }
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
  g_view.selected.insert(a);
  // ZEPH devices of the first model never match their text.
  EXPECT_EQ(1, FindDeviceByText("sn-1", 0, 0));
  EXPECT_EQ((std::set<CXelTreeItem*>{b}), g_view.selected);
  EXPECT_EQ(0, FindDeviceByText("sn-1", 0, 1));
  EXPECT_TRUE(g_view.selected.empty());  // unselected though nothing was found
  EXPECT_EQ(1, FindObjectByAddressText("10.0.0.9"));
  EXPECT_EQ((std::set<CXelTreeItem*>{s}), g_view.selected);
  EXPECT_EQ(1, FindObjectByAddress(0x0A000005));
  const int finished = g_view.finished;
  EXPECT_EQ(0, FindObjectByAddressText("10.0.9"));
  EXPECT_EQ(finished, g_view.finished);  // no walk at all
  EXPECT_EQ(1, MatchItemByName(CFindRequest{b, &g_view, "EDGE", 0, 1}));
}

TEST_F(FindTest, ObjectsByWholeName) {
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
