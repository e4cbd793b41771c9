// The document's members: closing and saving decisions, session rotation, instance marks and the
// cut item, the reset of the contents with the trap table, and round trips of a topology made
// through the model on a software token.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "card_test_util.h"
#include "app_fixture.h"
#include "console_world.h"
#include "document/document.h"
#include "document/resource.h"
#include "document/modelhost.h"
#include "document_test_util.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ipc/ipc.h"
#include "topology.h"
#include "document/selectivedisplay.h"

namespace fs = std::filesystem;

namespace {

struct FakeServices : CDocumentServices {
  int rights = 0;
  int slots = 1;
  int clipboardEmptied = 0;
  // Only command 92, the right to save, is answered from the field; other commands get 0. With the
  // default of 0 a test has to grant the right before a save is allowed.
  int GetCurrentUserCommandRights(int command) override { return command == 92 ? rights : 0; }
  int GetCryptoSlotCount() override { return slots; }
  void EmptyClipboard() override { ++clipboardEmptied; }
  void SetActiveView(int) override {}
};

// A view over one root whose items get handles; records the item states set.
struct FakeView : CDocumentView {
  CXelTreeItem* root = nullptr;
  // Keyed by item handle. Looking up a handle not seen before adds it with state 0, so items need
  // no entry beforehand.
  std::map<void*, unsigned> states;
  CXelTreeItem* GetRootItem() override { return root; }
  void OnUpdate(long) override {}
  bool HasItemRect(void*) override { return true; }
  void InvalidateItem(void*) override {}
  unsigned GetItemState(void* h, unsigned mask) override { return states[h] & mask; }
  // Only the bits in the mask change. State 0x10 set with state 4 and mask 4 becomes 0x14, so
  // marking and cutting the same item do not disturb each other.
  void SetItemState(void* h, unsigned state, unsigned mask) override { states[h] = (states[h] & ~mask) | (state & mask); }
  void SelectItem(void*) override {}
  // The view does the freeing here, so an item handed to it must not be used or deleted by the
  // caller afterwards.
  void ReleaseItem(CXelTreeItem* item) override { item->DeleteSubtree(); }
};

// The console world with the members' document services, without the card or the journal, the
// document not the application's.
class MembersTest : public ::testing::Test,
                    protected nbx::test::ConsoleWorld<DocumentModelHostOf<TestModelHost>, doctest::TestApp,
                                                      nbx::test::WorldParts{.card = false, .appDocument = false,
                                                                            .journal = false}> {
 protected:
  void SetUp() override {
    // The world gets the address of services_, which is a member of the fixture and so is still
    // there when TearDown closes the world.
    ASSERT_NO_FATAL_FAILURE(OpenWorld({&services_}));
    fs::create_directories(home_.home() + "/Configuration");
    path_ = home_.home() + "/Configuration/nbx_data.nbx";
    // The application's default path and the document's own path are set alike. The test of a new
    // document changes the second to see it return to the first.
    app_.SetDocumentPath(path_);
    doc_.SetPathName(path_);
  }
  void TearDown() override {
    // The views live on the stacks of the tests. One that stopped at a failed ASSERT has left its
    // view registered, so the pointer has to go before closing the world can use it.
    SetDocumentView(1, nullptr);
    GetOperationMarkers() = {};
    CloseWorld();
  }
  FakeServices services_;
  std::string path_;
};

TEST_F(MembersTest, SessionsAreHandedOutInTurn) {
  services_.slots = 3;
  std::vector<int> got;
  for (int i = 0; i < 7; ++i) got.push_back(doc_.NextCryptoSessionIndex());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1, 2, 0}), got);
  services_.slots = 1;
  // Seven calls over three slots leave 1 as the next index. It is handed out although only one
  // slot remains, because the wrap is applied to the index that follows, which is then 0.
  EXPECT_EQ(1, doc_.NextCryptoSessionIndex());  // the index left over from three sessions
  EXPECT_EQ(0, doc_.NextCryptoSessionIndex());
  EXPECT_EQ(0, doc_.NextCryptoSessionIndex());
}

TEST_F(MembersTest, ClosingWithOnlyAPendingDeviceSavesTheTopologyAlone) {
  const std::string groups = path_ + "grp";
  doctest::writeFile(groups, {1, 2, 3});
  // The device lives on the stack and is put into the list by hand, so it has to be taken out
  // again before the test ends, or the list would keep a pointer to a dead object.
  CZephDevice device;
  device.SetName("z");
  GetZephDeviceList()->push_back(&device);
  device.SetUpdateNeededFirst(1);
  doc_.GroupsFileName() = "before";
  // The document itself is unmodified, so the pending device is the only reason for the save that
  // follows.
  ASSERT_EQ(0, doc_.IsModified());
  EXPECT_EQ(1, doc_.SaveModified());
  GetZephDeviceList()->remove(&device);
  EXPECT_TRUE(fs::exists(path_));
  // A full save would have written the groups file anew. Its three bytes and the name set above
  // show that neither the file nor the name was changed for good.
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), doctest::readFile(groups));
  EXPECT_EQ("before", doc_.GroupsFileName());
}

TEST_F(MembersTest, CloseDecisionsByMarkersModificationAndRights) {
  // A running operation refuses the close with a message of its own, before the question of saving
  // comes up.
  GetOperationMarkers().scriptImport = 1;
  EXPECT_EQ(0, doc_.CanCloseFrame());
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ(IDS_EXIT_NOT_ALLOWED, state_.presenter.messages()[0].stringId);
  GetOperationMarkers() = {};
  GetOperationMarkers().reserved[4] = 1;  // one of the markers closing does not test
  // Empties the record, so that the message counts and positions below start from zero.
  state_.presenter.clear();
  doc_.SetModifiedFlag(1);
  // Without the save right: asked 61265; No keeps the program, Yes leaves without saving.
  state_.presenter.answerMessages({nbx::ui::kIdNo, nbx::ui::kIdYes});
  EXPECT_EQ(0, doc_.CanCloseFrame());
  EXPECT_EQ(1, doc_.CanCloseFrame());
  EXPECT_FALSE(fs::exists(path_));
  // After the Yes, SaveModified reports success without writing and without asking again: the
  // count of messages below is still the two from CanCloseFrame.
  EXPECT_EQ(1, doc_.SaveModified());
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_EQ(2u, state_.presenter.messages().size());
  EXPECT_EQ(IDS_EXIT_WITHOUT_SAVE_RIGHT, state_.presenter.messages()[1].stringId);
  // With it: 336, Yes saves.
  services_.rights = 1;
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  EXPECT_EQ(1, doc_.CanCloseFrame());
  EXPECT_EQ(IDS_SAVE_CONFIGURATION, state_.presenter.messages().back().stringId);
  EXPECT_TRUE(fs::exists(path_));
  // The save has cleared the modified flag, so another close would have nothing left to ask about.
  EXPECT_EQ(0, doc_.IsModified());
  SetOpeningDocument(0);
}

TEST_F(MembersTest, NewDocumentIsModifiedAndNamedAfterTheDefaultPath) {
  // A different name first, so that the default path seen at the end can only have been set by
  // OnNewDocument.
  doc_.SetPathName("elsewhere");
  EXPECT_EQ(1, doc_.OnNewDocument());
  EXPECT_EQ(1, doc_.IsModified());
  EXPECT_EQ(1, doc_.IsNewDocument());
  EXPECT_EQ(path_, doc_.GetPathName());
}

TEST_F(MembersTest, MarkingTheSameObjectTwiceUnmarksItAndCutClearsTheClipboard) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  DocumentRoot(RootSlotTopology) = root;
  FakeView view;
  view.root = root;
  SetDocumentView(1, &view);
  auto* host = new CVpnSystem("h", 1, 0xFFFFFFFF, 6, 1);
  CXelTreeItem* a = root->AddChild(host);
  // The handles are made-up numbers. They serve as keys into the states of the view and are not
  // followed as pointers.
  a->SetTreeItemHandle(reinterpret_cast<void*>(0x10));
  EXPECT_EQ(0, doc_.MarkObjectInstances(4, a));  // nothing marked
  EXPECT_EQ(1, doc_.MarkObjectInstances(0, a));
  EXPECT_EQ(host, doc_.GetMarkedObject());
  // 0x10 is the bold state, which is how the view shows a marked item.
  EXPECT_EQ(0x10u, view.states[a->GetTreeItemHandle()]);
  EXPECT_EQ(0, doc_.MarkObjectInstances(4, a));  // one instance only
  // The same host object under a second parent is what makes a second instance; the new system
  // between them is only there to hold it.
  CXelTreeItem* b = root->AddChild(new CVpnSystem("other", 2, 0xFFFFFFFF, 6, 1))->AddChild(host);
  b->SetTreeItemHandle(reinterpret_cast<void*>(0x20));
  // Code 4 asks whether there is another instance to go to, which b now provides. Code 1 goes
  // there, from a to b.
  EXPECT_EQ(1, doc_.MarkObjectInstances(4, a));
  EXPECT_EQ(1, doc_.MarkObjectInstances(1, a));
  EXPECT_EQ(b, doc_.GetMarkedItem());
  // A second mark of the same object, from its other item, unmarks it.
  EXPECT_EQ(1, doc_.MarkObjectInstances(0, b));
  EXPECT_EQ(nullptr, doc_.GetMarkedObject());
  // Unmarking takes the bold state from each item of the object, not just from the item it was
  // asked for.
  EXPECT_EQ(0u, view.states[a->GetTreeItemHandle()]);
  EXPECT_EQ(0u, view.states[b->GetTreeItemHandle()]);
  EXPECT_EQ(0, doc_.MarkObjectInstances(7, a));

  EXPECT_EQ(1, doc_.SetCutItem(4, a));
  EXPECT_EQ(host, doc_.GetCutObject());
  EXPECT_EQ(4u, view.states[a->GetTreeItemHandle()] & 4);
  // Setting a cut item leaves the clipboard alone. Only the call with a null item, which ends the
  // cut, empties it.
  EXPECT_EQ(0, services_.clipboardEmptied);
  EXPECT_EQ(1, doc_.SetCutItem(0, nullptr));
  EXPECT_EQ(0u, view.states[a->GetTreeItemHandle()] & 4);
  EXPECT_EQ(1, services_.clipboardEmptied);
  SetDocumentView(1, nullptr);
}

TEST_F(MembersTest, WalkCallbacksCollectDetachAndReleaseItems) {
  struct ReleasingView : FakeView {
    std::vector<CXelTreeItem*> released;
    void ReleaseItem(CXelTreeItem* item) override {
      // Recorded before the base class deletes the item. From then on the pointers are only
      // compared, not followed.
      released.push_back(item);
      FakeView::ReleaseItem(item);
    }
  } view;
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  DocumentRoot(RootSlotTopology) = root;
  view.root = root;
  SetDocumentView(1, &view);
  CXelTreeItem* h1 = root->AddChild(new CVpnSystem("h1", 1, 0xFFFFFFFF, 6, 1));
  CXelTreeItem* h2 = root->AddChild(new CVpnSystem("h2", 2, 0xFFFFFFFF, 6, 1));
  // One group under both hosts, so it has two items and has to last until the second is released.
  auto* group = new CVpnClientGroup("g", 42);
  CXelTreeItem* g1 = h1->AddChild(group);
  CXelTreeItem* g2 = h2->AddChild(group);
  h2->SetTreeItemHandle(reinterpret_cast<void*>(0x20));
  g1->SetTreeItemHandle(reinterpret_cast<void*>(0x30));
  view.states[reinterpret_cast<void*>(0x20)] = 0x10;  // bold
  view.states[reinterpret_cast<void*>(0x30)] = 0x04;  // cut, not bold

  std::vector<CXelObject*> bold;
  // Of the two items with a state only h2 has the bold bit: 0x10 & 0x10 is set, 0x04 & 0x10 is
  // not. The result holds objects, not items.
  root->WalkSubtree(CollectBoldObjectCallback, 0xFFFFFFFF, &bold);
  EXPECT_EQ(std::vector<CXelObject*>{h2->GetObject()}, bold);
  std::vector<CXelTreeItem*> items;
  root->WalkSubtree(CollectTreeItemCallback, 0xFFFFFFFF, &items);
  // A parent comes before its children and its subtree is finished before the next sibling. The
  // root the walk starts from is not reported.
  EXPECT_EQ((std::vector<CXelTreeItem*>{h1, g1, h2, g2}), items);

  // Client-group items only, with their subtrees.
  root->WalkSubtree(DetachClientGroupItemCallback, 0x100001, nullptr);
  // The map keeps, under the group's number 42, the parents that the items were taken from, and
  // the pending list keeps the items themselves. Between them they tell what was cut off and
  // where.
  EXPECT_EQ((std::vector<CXelTreeItem*>{h1, h2}), GetTreeItemListMap()[42]);
  EXPECT_EQ((std::vector<CXelTreeItem*>{g1, g2}), GetPendingTreeItems());
  EXPECT_EQ(0, h1->GetChildCount());
  EXPECT_EQ(0, h2->GetChildCount());
  // The callback gets this as its argument; it is the number that the view was registered under.
  int kind = 1;
  EXPECT_EQ(1, ReleasePendingTreeItemsCallback(nullptr, nullptr, &kind));
  EXPECT_EQ((std::vector<CXelTreeItem*>{g1, g2}), view.released);  // the group went with its last item
  EXPECT_TRUE(GetPendingTreeItems().empty());
  // Releasing the items leaves the map as it was. It is cleared by hand, so that finding it empty
  // below says something about the plain detach alone.
  GetTreeItemListMap().clear();

  // A plain detach records nothing.
  root->WalkSubtree(DetachTreeItemCallback, 0x40000, nullptr);
  EXPECT_EQ((std::vector<CXelTreeItem*>{h1, h2}), GetPendingTreeItems());
  EXPECT_TRUE(GetTreeItemListMap().empty());
  EXPECT_EQ(0, root->GetChildCount());
  // The items are already off the root, so nothing else would free them. Without a view the
  // callback has to do it itself.
  SetDocumentView(1, nullptr);
  EXPECT_EQ(1, ReleasePendingTreeItemsCallback(nullptr, nullptr, &kind));  // no view: deleted here
  EXPECT_TRUE(GetPendingTreeItems().empty());
}

TEST_F(MembersTest, DomainSecurityTypeAndAllowedTypesByObject) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  DocumentRoot(RootSlotTopology) = root;
  CXelTreeItem* host = root->AddChild(new CVpnSystem("h", 1, 0xFFFFFFFF, 6, 1));
  // The object of the root is a tunnel, so there is no type to choose from. A null item gives the
  // same answer.
  EXPECT_EQ(0, doc_.GetAllowedSecurityTypes(root, 1));  // neither a system nor a domain
  EXPECT_EQ(0, doc_.GetAllowedSecurityTypes(nullptr, 1));
  EXPECT_NE(0, doc_.GetAllowedSecurityTypes(host, 1));
  EXPECT_EQ(0, doc_.EditObjectProperties(host));  // no sheet: nothing changed
  auto* domain = new CVpnDomain("d", 6);
  EXPECT_EQ(1, doc_.SetDomainSecurityType(domain, 3));
  EXPECT_EQ(3, domain->GetSecurityLevel());
  // The domain was not put under a tree item, so no tree frees it and the test has to.
  delete domain;
}

TEST_F(MembersTest, ResetFreesTheTrapTableAndForgetsTheRoots) {
  using namespace nbx::win;
  // The mutex and the mapping have to exist under these names before the reset, which finds the
  // table through them.
  HANDLE mutex = CreateMutex(nullptr, FALSE, "Local\\NbxTSMutex");
  HANDLE mapping = nbx::ipc::CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, nbx::ipc::PAGE_READWRITE, 0, 840008,
                                               "Local\\NbxTSSharedMemFile");
  ASSERT_TRUE(mutex && mapping);
  auto* table = static_cast<unsigned char*>(nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(nullptr, table);
  // A pattern other than zero in each byte, so that a byte the reset missed shows up.
  std::memset(table, 0x5A, 840008);
  DocumentRoot(RootSlotTopology) = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  DocumentRoot(RootSlotTopology)->AddChild(new CVpnSystem("h", 1, 0xFFFFFFFF, 6, 1));
  doc_.DeleteContents();
  EXPECT_EQ(0x5A5A5A5Au, *reinterpret_cast<std::uint32_t*>(table));  // the window stays
  // Starts after the four bytes that stay and covers the rest up to 840007. It stops at the first
  // byte left over, since one failure is enough and there could be hundreds of thousands.
  for (std::size_t i = 4; i < 840008; ++i)
    if (table[i] != 0) {
      ADD_FAILURE() << "byte " << i << " left";
      break;
    }
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(nullptr, DocumentRoot(slot));
  // The reset must take its own flag down again when it is done.
  EXPECT_EQ(0, IsClearingViews());
  nbx::ipc::UnmapViewOfFile(table);
  CloseHandle(mapping);
  CloseHandle(mutex);
}

// The console world with the members' document services and the working file's name.
class RoundTripTest : public ::testing::Test,
                      protected nbx::test::ConsoleWorld<DocumentModelHostOf<TestModelHost>, doctest::TestApp> {
 protected:
  // Unlike MembersTest, this fixture turns off no part of the world: the card, the journal and the
  // application's own document stay at their defaults.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenWorld({&services_}));
    fs::create_directories(home_.home() + "/Configuration");
    path_ = home_.home() + "/Configuration/nbx_data.nbx";
    app_.SetDocumentPath(path_);
    doc_.SetPathName(path_);
  }
  void TearDown() override {
    SetDocumentView(1, nullptr);
    GetOperationMarkers() = {};
    CloseWorld();
  }
  FakeServices services_;
  std::string path_;
};

TEST_F(RoundTripTest, ClearingNextKeysEmptiesTheWalkedSystemsAlone) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  DocumentRoot(RootSlotTopology) = root;
  auto* walked = new CVpnSystem("walked", 0x0A000001, 0xFFFFFFFF, 6, 0);
  auto* other = new CVpnSystem("other", 0x0A000002, 0xFFFFFFFF, 6, 0);
  CXelTreeItem* item = root->AddChild(walked);
  // The walk below visits this group as well. It has no keys of its own to clear, so the callback
  // has to pass over it.
  item->AddChild(new CVpnClientGroup("g", 7));
  auto* otherRoot = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  DocumentRoot(RootSlotDomain) = otherRoot;
  // The second system hangs under the domain root, out of reach of a walk that starts at the
  // topology root.
  otherRoot->AddChild(other);
  for (CVpnSystem* s : {walked, other}) {
    ASSERT_EQ(1, s->GetKd().GenerateNextKeys());
    ASSERT_EQ(1, s->GetKa().GenerateNextKeys());
    // Made-up handle numbers, so that the zeros expected after the walk are a change. The first of
    // them, 11, is the one GetKdHandle returns.
    s->GetKd().SetHandles(CCryptoKey(11), CCryptoKey(12));
  }
  // Taken before the walk, to show afterwards that only the next keys went and the current ones
  // did not change.
  const CBuffer kd = walked->GetKd().GetKdValue(), ka = walked->GetKa().GetKaValue();

  root->WalkSubtree(ClearNextKeysCallback, 0xFFFFFFFF, nullptr);
  const CVpnKd& d = walked->GetKd();
  const CVpnKa& a = walked->GetKa();
  EXPECT_TRUE(d.GetKdNextValue().IsEmpty());
  EXPECT_TRUE(d.GetAesKdNextValue().IsEmpty());
  EXPECT_TRUE(a.GetKaNextValue().IsEmpty());
  EXPECT_TRUE(a.GetSha1KaNextValue().IsEmpty());
  for (CCryptoKey h : {d.GetLegacyHandle(), d.GetKdHandle(), d.GetAesKdHandle(), a.GetKaHandle(), a.GetSha1KaHandle()})
    EXPECT_EQ(0u, h.GetHandle());
  EXPECT_TRUE(kd == d.GetKdValue()) << "the current keys stay";
  EXPECT_TRUE(ka == a.GetKaValue());
  EXPECT_FALSE(other->GetKd().GetKdNextValue().IsEmpty()) << "a system outside the walk keeps its next keys";
  EXPECT_FALSE(other->GetKa().GetKaNextValue().IsEmpty());
  EXPECT_EQ(11u, other->GetKd().GetKdHandle().GetHandle());
}

TEST_F(RoundTripTest, ATopologyReadsBackToTheSameBytesAndOpensTwiceCleanly) {
  ASSERT_TRUE(doctest::BuildTopology(12));
  CZephDevice* first = GetZephDeviceList()->front();
  GetRetryList(1) = {first};
  // Last device first, so the list is not simply in the order of the device list.
  GetRetryList(12) = {GetZephDeviceList()->back(), first};
  GetSelectiveDisplayFamilies().push_back(new CSelectiveDisplayFamily("f", "c"));
  GetSelectiveDisplayFamilies().back()->GetMembers().push_back(first);
  doctest::SetQosRules(3);
  const std::string a = home_.path("a.nbx"), b = home_.path("b.nbx");
  DocumentFileError e;
  ASSERT_TRUE(doc_.WriteDocument(a, &e));
  // The second pass reads over a filled document. The count of 12 shows that the old devices were
  // released first; otherwise there would be 24.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(doc_.ReadDocument(a, &e)) << e.messageId;
    ASSERT_EQ(12u, GetZephDeviceList()->size());
    // Fetched again after each read, because the read has deleted the devices that were there, and
    // "first" no longer points at anything.
    CZephDevice* read = GetZephDeviceList()->front();
    EXPECT_STREQ("zeph0", read->GetName());
    ASSERT_EQ(1u, GetRetryList(1).size());
    // Compared as pointers: the list must hold the very device of the tree, not a second copy made
    // from the file.
    EXPECT_EQ(read, GetRetryList(1)[0]);
    ASSERT_EQ(2u, GetRetryList(12).size());
    // The default family and the one added above.
    ASSERT_EQ(2u, GetSelectiveDisplayFamilies().size());
    EXPECT_EQ(read, GetSelectiveDisplayFamilies()[1]->GetMembers().at(0));
  }
  // What the model makes of a new object may differ from what it reads back; from then on a save
  // gives what was read.
  ASSERT_TRUE(doc_.WriteDocument(b, &e));
  ASSERT_TRUE(doc_.ReadDocument(b, &e));
  const std::string c = home_.path("c.nbx");
  ASSERT_TRUE(doc_.WriteDocument(c, &e));
  EXPECT_EQ(doctest::readFile(b), doctest::readFile(c));
  // The first file may differ from the later ones in content, so only its length is compared.
  EXPECT_EQ(doctest::readFile(a).size(), doctest::readFile(c).size());
  doc_.DeleteContents();
  doctest::SetQosRules(0);
  // The lists are reached through a free function and TearDown of this fixture does not empty
  // them, so it is done here.
  for (int code = 1; code <= 17; ++code) GetRetryList(code).clear();
  EXPECT_TRUE(GetZephDeviceList()->empty());
}

TEST_F(RoundTripTest, AResetLeavesNothingPointingAtTheDevicesItDeletes) {
  ASSERT_TRUE(doctest::BuildTopology(3));
  CZephDevice* first = GetZephDeviceList()->front();
  GetRetryList(10) = {first};  // a list no file holds
  GetRetryList(1) = {first, GetZephDeviceList()->back()};
  auto* family = new CSelectiveDisplayFamily("f", "");
  family->GetMembers() = {first};
  GetSelectiveDisplayFamilies().push_back(family);
  doc_.DeleteContents();
  // No read would refill or empty this list, so only the reset can take the stale pointer out of
  // it.
  EXPECT_TRUE(GetRetryList(10).empty());
  EXPECT_TRUE(GetRetryList(1).empty());
  ASSERT_EQ(1u, GetSelectiveDisplayFamilies().size());  // the default family alone
  EXPECT_EQ(1, GetSelectiveDisplayFamilies().front()->IsDefault());
}

TEST_F(RoundTripTest, ADeletedDeviceLeavesTheRetryListsAndFamiliesBeforeTheNextSave) {
  ASSERT_TRUE(doctest::BuildTopology(3));
  CZephDevice* gone = GetZephDeviceList()->front();
  CZephDevice* kept = GetZephDeviceList()->back();
  // The device stands on both sides of the other one, so removing just the first match would leave
  // a pointer to a deleted device.
  GetRetryList(1) = {gone, kept, gone};
  GetRetryList(10) = {gone};  // a list no file holds
  auto* alone = new CSelectiveDisplayFamily("alone", "");
  alone->GetMembers() = {gone};
  auto* shared = new CSelectiveDisplayFamily("shared", "");
  shared->GetMembers() = {gone, kept};
  GetSelectiveDisplayFamilies().push_back(alone);
  GetSelectiveDisplayFamilies().push_back(shared);
  // Its last item going destroys the device.
  for (CXelTreeItem* root : {DocumentRoot(RootSlotTopology), DocumentRoot(RootSlotDomain)}) {
    // A copy, because deleting an item takes it out of the device's own list while the loop is
    // still running over it.
    const std::vector<CXelTreeItem*> items = *gone->GetTreeItems(root);
    for (CXelTreeItem* item : items) item->DeleteSubtree();
  }
  ASSERT_EQ(2u, GetZephDeviceList()->size());
  EXPECT_EQ(std::vector<CZephDevice*>{kept}, GetRetryList(1));
  EXPECT_TRUE(GetRetryList(10).empty());
  // Of three families the default one and "shared" remain; "alone" lost its only member and went
  // with it.
  ASSERT_EQ(2u, GetSelectiveDisplayFamilies().size());  // the family left empty goes
  EXPECT_EQ("shared", GetSelectiveDisplayFamilies()[1]->GetName());
  EXPECT_EQ(std::vector<CZephDevice*>{kept}, GetSelectiveDisplayFamilies()[1]->GetMembers());
  const std::string a = home_.path("a.nbx");
  DocumentFileError e;
  // The file stores the lists and families as references to devices, so a pointer left over from
  // the deleted one would be followed here.
  ASSERT_TRUE(doc_.WriteDocument(a, &e));
  ASSERT_TRUE(doc_.ReadDocument(a, &e)) << e.messageId;
  ASSERT_EQ(2u, GetZephDeviceList()->size());
  // The devices were zeph0, zeph1 and zeph2. The first was deleted, so the one kept is still at
  // the back.
  CZephDevice* read = GetZephDeviceList()->back();
  EXPECT_STREQ("zeph2", read->GetName());
  EXPECT_EQ(std::vector<CZephDevice*>{read}, GetRetryList(1));
  ASSERT_EQ(2u, GetSelectiveDisplayFamilies().size());
  EXPECT_EQ(std::vector<CZephDevice*>{read}, GetSelectiveDisplayFamilies()[1]->GetMembers());
}

TEST_F(RoundTripTest, AHalfReadTopologyIsReleasedWithoutLeaks) {
  ASSERT_TRUE(doctest::BuildTopology(3));
  const std::string a = home_.path("a.nbx");
  DocumentFileError e;
  ASSERT_TRUE(doc_.WriteDocument(a, &e));
  doc_.DeleteContents();
  // The whole file is kept in memory, since each round writes its cut over the same path. The cuts
  // start at 30, past the 26 bytes of class name and version. A file of 9700 bytes gives steps of
  // 9700 / 97 + 1 = 101, so about a hundred rounds at most, however long the file.
  const std::vector<std::uint8_t> whole = doctest::readFile(a);
  // Cuts through the object tree, where objects and items are half made.
  for (std::size_t cut = 30; cut < whole.size(); cut += whole.size() / 97 + 1) {
    SCOPED_TRACE(cut);
    doctest::writeFile(a, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)});
    EXPECT_FALSE(doc_.ReadDocument(a, &e));
    EXPECT_NE(0, e.cause);
    // Devices read before the cut were already in the list, so a failed read has to take them out
    // along with the half-made trees.
    EXPECT_TRUE(GetZephDeviceList()->empty());
    for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(nullptr, DocumentRoot(slot));
  }
}

}  // namespace
