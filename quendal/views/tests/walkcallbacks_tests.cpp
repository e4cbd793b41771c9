// The view commands' walk callbacks over a small tree of real model objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/domain.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "selective_fixture.h"
#include "views/walkcallbacks.h"

namespace {

// Runs the view commands' walk callbacks over a small model tree and checks what they leave
// behind: removal maps, containers handed in as context, domain lists, expand states or the walk's
// own result. The fixture builds the tree; a test passes a callback, a type mask and an untyped
// context to WalkSubtree or ForEachTreeItem. A callback that returns 0 ends the walk and that 0
// becomes the result, while a walk that runs through gives 1. The removal maps outlive a test, so
// they are cleared after each one.
constexpr std::uint32_t kAllTypes = 0xFFFFFFFFu;

// The Internet-like root, a domain with a transparent device holding a system, and a loose system.
class WalkCallbackTest : public SelectiveTest {
 protected:
  void SetUp() override {
    SelectiveTest::SetUp();
    root_ = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
    domain_ = CVpnDomain::Create("dom", 6);
    domainItem_ = root_->AddChild(domain_);
    device_ = new CZephDevice;
    device_->SetName("ZE1");
    device_->GetDomainList().push_back(domain_);
    device_->SetInstalled(0);
    device_->SetTransparent();
    deviceItem_ = domainItem_->AddChild(device_);
    // The handles are addresses of fixture ints, distinct values by which a test can tell whose
    // row a callback reported; the domain's item gets none.
    deviceItem_->SetTreeItemHandle(&handles_[0]);
    web_ = new CVpnSystem("web", 0x0A000001, 0xFFFFFFFFu, 6, 1);
    web_->GetDomainList().push_back(domain_);
    webItem_ = deviceItem_->AddChild(web_);
    webItem_->SetTreeItemHandle(&handles_[1]);
    looseItem_ = root_->AddChild(new CVpnSystem("loose", 0x0A000002, 0xFFFFFFFFu, 6, 1));
    looseItem_->SetTreeItemHandle(&handles_[2]);
  }
  // The items go before the tunnel instance their root refers to, and the maps are emptied because
  // their keys point to objects of this test's tree.
  void TearDown() override {
    root_->DeleteSubtree();
    CXelTunnel::DeleteInstance();
    GetRemovalMap().clear();
    GetDomainRemovalMap().clear();
    SelectiveTest::TearDown();
  }

  CXelTreeItem* root_ = nullptr;
  CVpnDomain* domain_ = nullptr;
  CXelTreeItem* domainItem_ = nullptr;
  CZephDevice* device_ = nullptr;
  CXelTreeItem* deviceItem_ = nullptr;
  CVpnSystem* web_ = nullptr;
  CXelTreeItem* webItem_ = nullptr;
  CXelTreeItem* looseItem_ = nullptr;
  int handles_[4] = {};
};

TEST_F(WalkCallbackTest, StopAtFirstItemTellsWhetherAnObjectHasAnItemUnderTheRoot) {
  CVpnSystem* alone = new CVpnSystem("alone", 0x0A000009, 0xFFFFFFFFu, 6, 1);
  auto* other = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  other->AddChild(alone);
  // No item of "alone" lies under root_, so the callback does not run and the result stays 1; web_
  // has one there and gives 0.
  EXPECT_EQ(1, alone->ForEachTreeItem(root_, StopAtFirstItemCallback, 1, nullptr));
  EXPECT_EQ(0, web_->ForEachTreeItem(root_, StopAtFirstItemCallback, 1, nullptr));
  EXPECT_EQ(0, root_->WalkSubtree(StopAtFirstItemCallback, kAllTypes, nullptr));
  other->DeleteSubtree();
  CXelForward::DeleteInstance();
}

TEST_F(WalkCallbackTest, RecordingCallbacksFillTheMapsAndNeverTakeTheAnySystem) {
  CVpnAnySystem* any = GetAnySystem();
  // The same name as web_, so a match by name alone would take it too; the first map must still
  // hold web_ and nothing else.
  any->SetName("web");
  CXelTreeItem* anyItem = root_->AddChild(any);
  anyItem->SetTreeItemHandle(&handles_[3]);
  const std::string name = "web";
  root_->WalkSubtree(RecordSystemByNameCallback, 0x40001, const_cast<std::string*>(&name));
  EXPECT_EQ((RemovalMap{{web_, &handles_[1]}}), GetRemovalMap());
  root_->WalkSubtree(RecordDomainSystemByNameCallback, 0x40001, const_cast<std::string*>(&name));
  EXPECT_EQ(2u, GetDomainRemovalMap().size());  // by name alone: the Any System too
  RemovalMap rootDevices, items;
  root_->WalkSubtree(RecordRootDeviceCallback, kAllTypes, &rootDevices);
  EXPECT_EQ(0u, rootDevices.count(web_));  // under a device
  EXPECT_EQ(&handles_[2], rootDevices.at(looseItem_->GetObject()));
  EXPECT_EQ(&handles_[0], rootDevices.at(device_));
  root_->WalkSubtree(RecordObjectItemCallback, 0x40001, &items);
  EXPECT_EQ(3u, items.size());
  std::vector<CXelTreeItem*> collected;
  root_->WalkSubtree(CollectForwardItemCallback, 0x20001, &collected);
  EXPECT_EQ(std::vector<CXelTreeItem*>{deviceItem_}, collected);
  // Taken out here, since TearDown would otherwise delete the tree with an item whose object
  // DeleteAnySystem has already destroyed.
  root_->RemoveChild(anyItem);
  delete anyItem;
  DeleteAnySystem();
}

TEST_F(WalkCallbackTest, DomainLeavesDevicesAndObjectsBelowIt) {
  ASSERT_EQ(1u, domain_->GetTransparentDevices());
  // The two walks take different contexts through the same untyped pointer: this one the domain's
  // item, the second the domain itself.
  domainItem_->WalkSubtree(RemoveDomainFromDeviceCallback, 0x20001, domainItem_);
  EXPECT_TRUE(device_->GetDomainList().empty());
  EXPECT_EQ(0u, domain_->GetTransparentDevices());
  EXPECT_EQ(1u, web_->GetDomainList().size());
  domainItem_->WalkSubtree(RemoveDomainRecursiveCallback, 0x20000, domain_);
  EXPECT_TRUE(web_->GetDomainList().empty());
}

TEST_F(WalkCallbackTest, AManagerLeavesOnlyTheDomainsThatNoLongerShowIt) {
  auto* sub = new CVpnSubManager("sub", 0x0A000005, 0);
  deviceItem_->AddChild(sub);
  CVpnDomain* second = CVpnDomain::Create("second", 6);
  root_->AddChild(second);
  sub->GetDomainList() = {domain_, second};
  root_->WalkSubtree(RemoveFromDomainListCallback, 0x10000, nullptr);  // no object: nothing
  EXPECT_EQ(2u, sub->GetDomainList().size());
  root_->WalkSubtree(RemoveFromDomainListCallback, 0x10000, sub);
  // "second" has nothing below its item, so it drops out of the hand-set list; "dom" reaches sub
  // through the device.
  EXPECT_EQ(std::vector<CVpnDomain*>{domain_}, sub->GetDomainList());  // "dom" still shows it
  std::vector<CXelObject*> domains;
  DomainsOfObject pair{web_, &domains};
  root_->WalkSubtree(CollectDomainOfObjectCallback, kAllTypes, &pair);
  EXPECT_EQ(std::vector<CXelObject*>{domain_}, domains);
}

TEST_F(WalkCallbackTest, NamesakesExpandStateAndForwardingDevices) {
  EXPECT_EQ(1, root_->WalkSubtree(StopAtNamesakeSystemCallback, 0x40001, nullptr));
  CXelTreeItem* twin = root_->AddChild(new CVpnSystem("web", 0x0A000003, 0xFFFFFFFFu, 6, 1));
  EXPECT_EQ(0, root_->WalkSubtree(StopAtNamesakeSystemCallback, 0x40001, nullptr));
  // Unlinked first so that root_ keeps no pointer to the deleted item.
  root_->RemoveChild(twin);
  twin->DeleteSubtree();

  struct Expanded {
    std::vector<std::pair<void*, int>> calls;
  } seen;
  ExpandOrCollapse expand{1, &seen, [](void* view, void* item, int action) {
                            static_cast<Expanded*>(view)->calls.emplace_back(item, action);
                          }};
  root_->WalkSubtree(ExpandOrCollapseItemCallback, 0x20001, &expand);
  // Flag 1 gives state 2 and calls back with action 2; flag 0 gives state 1.
  EXPECT_EQ(2, deviceItem_->GetExpandState());
  ASSERT_EQ(1u, seen.calls.size());
  EXPECT_EQ(std::make_pair(static_cast<void*>(&handles_[0]), 2), seen.calls[0]);
  expand.flag = 0;
  root_->WalkSubtree(ExpandOrCollapseItemCallback, 0x20001, &expand);
  EXPECT_EQ(1, deviceItem_->GetExpandState());

  // Static, so the lambda can reach it without a capture; it outlives the test, hence the clear().
  static std::vector<void*> deleted;
  deleted.clear();
  SetActiveViewControlItemDeleter([](void* handle) { deleted.push_back(handle); });
  // Zeroed so that the 1 checked below must come from the callback.
  device_->SetUpdateNeededFirst(0);
  const int modified = host_.modified;
  root_->WalkSubtree(RemoveForwardingDeviceCallback, 0x20001, nullptr);
  SetActiveViewControlItemDeleter(nullptr);
  EXPECT_EQ(1, device_->IsUpdateNeededFirst());
  EXPECT_EQ(std::vector<void*>{&handles_[0]}, deleted);
  EXPECT_EQ(modified + 1, host_.modified);
}

}  // namespace
