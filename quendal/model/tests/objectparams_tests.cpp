// Edit records compared with and applied to their objects, renames with their name checks, and
// the device marks.
#include <gtest/gtest.h>
#include <algorithm>

#include <string>
#include <vector>

#include "model/domain.h"
#include "model/manager.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "model_test_util.h"

namespace {

// Fixture for the edit and marking tests. Objects are put into the topology or domain tree by the
// helpers, and the recording vectors then show which redraws, checks and modifications a call
// caused.
class EditsTest : public ::testing::Test {
 protected:
  // The document and views as the edits see them: redraws, the modified flag and the name checks
  // recorded, names refused when they are "refused"; the selection and view refreshes when a test
  // points them somewhere.
  struct Host : TestModelHost {
    EditsTest* t;
    // Points at the test's own variable, so a test can change the selected item between calls
    // without touching the host. Null means nothing is selected.
    CXelTreeItem** selection = nullptr;
    // Null by default, in which case view refreshes are ignored.
    std::vector<long>* views = nullptr;
    explicit Host(EditsTest* test) : t(test) {}
    void updateObjectItems(CVpnObject* o, int action, long) override {
      // Only action 1 counts as a redraw; updates with other actions are dropped.
      if (action == 1) t->refreshed_.push_back(o);
    }
    void documentModified() override { ++t->modified_; }
    int checkObjectName(std::uint32_t type, CVpnObject*, const std::string& name) override {
      // Recorded before the verdict, so refused names appear in the list too.
      t->checks_.push_back(type);
      return name == "refused" ? 0 : 1;
    }
    CXelTreeItem* activeViewSelectedItem() override { return selection ? *selection : nullptr; }
    void updateAllViews(long hint) override {
      if (views) views->push_back(hint);
    }
  };
  CVpnDomain* Domain(const std::string& name, std::uint16_t level) {
    // AddChild returns the new tree item, and the cast recovers the domain it shows.
    return static_cast<CVpnDomain*>(domains_->AddChild(CVpnDomain::Create(name, level))->GetObject());
  }
  CVpnSystem* System(const std::string& name, std::uint32_t address) {
    auto* s = new CVpnSystem(name.c_str(), address, 0xFFFFFF00u, 3, 1);
    topology_->AddChild(s);
    return s;
  }
  CVpnDevice* Device(const std::string& name, std::uint32_t address) {
    auto* d = new CVpnDevice(name, address, 0, 0);
    topology_->AddChild(d);
    return d;
  }
  // Declaration order matters from here: state_ is built from host_, and topology_ and domains_
  // are copied out of roots_. The host merely stores the fixture pointer while the later members
  // are not yet built.
  Host host_{this};
  ModelState state_{host_};
  ViewRoots roots_;
  CXelTreeItem* topology_ = roots_.topology;
  CXelTreeItem* domains_ = roots_.domains;
  std::vector<CVpnObject*> refreshed_;
  std::vector<std::uint32_t> checks_;
  int modified_ = 0;
};

TEST_F(EditsTest, RecordsCompareOnlyTheirSetValues) {
  CVpnDomain* dom = Domain("Paris", 6);
  CVpnDevice* dev = Device("box", 0x0A000001);
  CVpnSystem* sys = System("host", 0x0A000100);
  struct Case {
    const char* what;
    CVpnObjectParams* record;
    std::uint32_t differs;
  };
  // The second argument is a bit set: 1 for the name, 2 for a domain's level or an object's
  // address, 4 for a system's minimal security. Here level 7 differs from the domain's 6, but bit
  // 2 is not set, so the result is 0.
  CVpnDomainParams sameName(dom, 1, "Paris", 7);
  CVpnDomainParams caseOnly(dom, 1, "paris");
  CVpnDomainParams level(dom, 3, "Paris", 7);
  CVpnDeviceParams devSame(dev, 3, "box", 0x0A000001);
  CVpnDeviceParams devAddr(dev, 2, "other", 0x0A000002);
  CVpnSystemParams sysName(sys, 1, "host", 0, 0);
  // Name and address are equal and only the mask differs. The mask has no bit of its own, so its
  // difference is reported as 1 + 2 = 3.
  CVpnSystemParams sysMask(sys, 3, "host", 0x0A000100, 0xFFFF0000u);
  CVpnSystemParams sysMaskUnset(sys, 2, "host", 0x0A000100, 0xFFFF0000u);
  CVpnSystemParams sysLevel(sys, 4, nullptr, 0, 0, 5);
  std::vector<Case> cases = {
      {"domain name equal, level unset", &sameName, 0},
      {"names compare with case", &caseOnly, 1},
      {"domain level", &level, 2},
      {"device equal", &devSame, 0},
      {"device address only", &devAddr, 2},
      {"system name alone leaves the mask out", &sysName, 0},
      {"system mask counts as name and address", &sysMask, 3},
      {"system mask needs both bits", &sysMaskUnset, 0},
      {"system minimal security", &sysLevel, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.differs, c.record->DiffersFromObject()) << c.what;
  // IsSet wants every bit asked for: sysName carries 1 only, so it fails for 3.
  EXPECT_TRUE(sysMask.IsSet(3));
  EXPECT_FALSE(sysName.IsSet(3));
}

TEST_F(EditsTest, RecordsApplyEverySetValue) {
  CVpnDomain* dom = Domain("Paris", 6);
  CVpnDomainParams d(dom, 3, "Lyon", 7);
  d.ApplyToObject();
  EXPECT_STREQ("Lyon", dom->GetName());
  EXPECT_EQ(7, dom->GetSecurityLevel());

  CVpnSystem* sys = System("host", 0x0A000100);
  // 7 is 1 + 2 + 4, so name, address, mask and minimal security are all written.
  CVpnSystemParams s(sys, 7, "net", 0x0B000000, 0xFF000000u, 6);
  s.ApplyToObject();
  EXPECT_STREQ("net", sys->GetName());
  EXPECT_EQ(0x0B000000u, sys->GetAddress());
  EXPECT_EQ(0xFF000000u, sys->GetRawMask());
  EXPECT_EQ(6, sys->GetMinimalSecurity());
  // With bit 2 alone, the null name and zero mask must not reach the object.
  CVpnSystemParams addrOnly(sys, 2, nullptr, 0x0C000000, 0);
  addrOnly.ApplyToObject();
  EXPECT_STREQ("net", sys->GetName());
  EXPECT_EQ(0xFF000000u, sys->GetRawMask()) << "the mask goes only with name and address";

  CVpnDevice* dev = Device("box", 1);
  CVpnDeviceParams v(dev, 2, "ignored", 0x0A0000FE);
  v.ApplyToObject();
  EXPECT_STREQ("box", dev->GetName());
  EXPECT_EQ(0x0A0000FEu, dev->GetIpAddress());

  auto* sub = new CVpnSubManager("sub", 0x0A000005, 0);
  auto* yrt = new CVpnYrt("audit", 0x0A000006);
  topology_->AddChild(sub);
  topology_->AddChild(yrt);
  CVpnSubManagerParams m(sub, 3, "sub2", 0x0A000007);
  EXPECT_EQ(3u, m.DiffersFromObject());
  m.ApplyToObject();
  EXPECT_STREQ("sub2", sub->GetName());
  EXPECT_EQ(0x0A000007u, sub->GetAddress());
  CVpnYrtParams y(yrt, 1, "audit");
  EXPECT_EQ(0u, y.DiffersFromObject());
}

TEST_F(EditsTest, ApplyingRefreshesAndMarksModifiedOnlyWhenSomethingDiffers) {
  CVpnDomain* dom = Domain("Paris", 6);
  // Renaming to the present name still succeeds, but causes neither a redraw nor a modified
  // document.
  EXPECT_EQ(1, RenameDomain(dom, "Paris"));
  EXPECT_TRUE(refreshed_.empty());
  EXPECT_EQ(0, modified_);
  EXPECT_EQ(1, RenameDomain(dom, "Lyon"));
  EXPECT_STREQ("Lyon", dom->GetName());
  EXPECT_EQ(std::vector<CVpnObject*>{dom}, refreshed_);
  EXPECT_EQ(1, modified_);
  EXPECT_EQ(6, dom->GetSecurityLevel()) << "a rename carries the name only";
}

TEST_F(EditsTest, RefusedNameChangesNothing) {
  CVpnDomain* dom = Domain("Paris", 6);
  CVpnDevice* dev = Device("box", 1);
  EXPECT_EQ(0, RenameObject(dom, "refused"));
  EXPECT_EQ(0, RenameObject(dev, "refused"));
  EXPECT_STREQ("Paris", dom->GetName());
  EXPECT_STREQ("box", dev->GetName());
  // The name check comes before the device is marked, so a refusal leaves no pending update
  // behind.
  EXPECT_EQ(0, dev->IsUpdateNeededFirst());
  EXPECT_EQ(0, modified_);
  EXPECT_EQ((std::vector<std::uint32_t>{kTypeDomain, kTypeDevice}), checks_);
}

TEST_F(EditsTest, RenamingASystemRenamesEveryNamesake) {
  CVpnSystem* a = System("host", 0x0A000100);
  CVpnSystem* b = System("host", 0x0A000200);
  CVpnSystem* other = System("other", 0x0A000300);
  EXPECT_EQ(1, RenameObject(a, "server"));
  EXPECT_STREQ("server", a->GetName());
  EXPECT_STREQ("server", b->GetName());
  EXPECT_STREQ("other", other->GetName());
  // Namesakes are redrawn in the order they were added, each once.
  EXPECT_EQ((std::vector<CVpnObject*>{a, b}), refreshed_);
  EXPECT_EQ(1u, checks_.size()) << "one check for the whole rename";

  // Starting from b reaches a as well: the setting follows the shared name, not the object passed
  // in.
  EXPECT_EQ(1, SetSystemsMinimalSecurity(b, 6));
  EXPECT_EQ(6, a->GetMinimalSecurity());
  EXPECT_EQ(6, b->GetMinimalSecurity());
  EXPECT_EQ(3, other->GetMinimalSecurity());
}

TEST_F(EditsTest, DeviceRenameMarksTheDeviceUnlessTheNameIsTheSame) {
  CVpnDevice* dev = Device("box", 1);
  EXPECT_EQ(1, RenameObject(dev, "box"));
  EXPECT_TRUE(checks_.empty()) << "the same name needs no check";
  EXPECT_EQ(0, dev->IsUpdateNeededFirst());
  EXPECT_EQ(1, RenameObject(dev, "box2"));
  EXPECT_STREQ("box2", dev->GetName());
  EXPECT_EQ(1, dev->IsUpdateNeededFirst());
}

TEST_F(EditsTest, AHalvexRenameReachesItsInterfaceConfiguration) {
  auto* halvex = new COsmalDevice(2);
  halvex->SetName("gw");
  // The configuration keeps its own copy of the name, so both start out equal and any drift after
  // a rename shows.
  halvex->GetConf().SetName("gw");
  topology_->AddChild(halvex);
  EXPECT_EQ(0, RenameObject(halvex, "refused"));
  EXPECT_EQ("gw", halvex->GetConf().GetName());
  EXPECT_EQ(1, RenameObject(halvex, "gw2"));
  EXPECT_STREQ("gw2", halvex->GetName());
  EXPECT_EQ("gw2", halvex->GetConf().GetName());
}

TEST_F(EditsTest, SameNamedSystemsOfTheSelectionMarkTheirDevices) {
  // Topology: d1 and d2 each above a system "srv", a third "srv" under the root itself.
  CVpnDevice* d1 = Device("d1", 1);
  CVpnDevice* d2 = Device("d2", 2);
  CVpnSystem* srv = System("srv", 0x0A000100);
  // System has already placed srv under the root, so this adds a further item for the same object,
  // now below d1.
  d1->GetTreeItems(topology_)->front()->AddChild(srv);
  // The selected item shows another object that is also called "srv". Results that include d1
  // therefore prove that matching goes by name.
  CXelTreeItem* selected = d2->GetTreeItems(topology_)->front()->AddChild(System("srv", 0x0A000200));
  System("srv", 0x0A000300);
  System("other", 0x0A000400);
  // Domain view: v1 above "srv" and v2 beside it in one domain, outside in another.
  CXelTreeItem* domItem = Domain("std", 6)->GetTreeItems(domains_)->front();
  CVpnDevice* v1 = Device("v1", 3);
  CVpnDevice* v2 = Device("v2", 4);
  domItem->AddChild(v1)->AddChild(srv);
  domItem->AddChild(v2);
  // This domain holds no "srv", so its device must appear in none of the expected lists.
  Domain("far", 6)->GetTreeItems(domains_)->front()->AddChild(Device("outside", 5));

  CXelTreeItem* selection = nullptr;
  host_.selection = &selection;
  // `view` becomes the active view kind, and `devicesOfSystems` picks which of the two marking
  // functions runs.
  struct Case {
    int view;
    bool devicesOfSystems;
    std::vector<CVpnObject*> marked;
  };
  const Case cases[] = {
      {1, true, {d1, d2}},   // topology view: the devices directly above the namesakes
      {2, true, {v1}},       // domain view: its own tree
      {4, true, {}},         // real topology view: no real tree here
      {1, false, {v1, v2}},  // every device of the namesakes' domains
      {2, false, {v1, v2}},
      {3, false, {}},
  };
  for (const Case& c : cases) {
    DefaultAppValues().activeViewKind = c.view;
    refreshed_.clear();
    // Each case runs first without a selection, where neither function may mark anything, and then
    // with one.
    selection = nullptr;
    c.devicesOfSystems ? CVpnSystem::MarkDevicesOfSameNamedSystems() : CVpnSystem::MarkSameNamedSystems();
    EXPECT_TRUE(refreshed_.empty()) << "nothing selected";
    selection = selected;
    c.devicesOfSystems ? CVpnSystem::MarkDevicesOfSameNamedSystems() : CVpnSystem::MarkSameNamedSystems();
    EXPECT_EQ(c.marked, refreshed_) << "view " << c.view << (c.devicesOfSystems ? " devices" : " systems");
  }
  // The host holds the address of a local variable, which must be dropped before the test returns.
  host_.selection = nullptr;
  DefaultAppValues().activeViewKind = 1;
}

TEST_F(EditsTest, LabelEditEntriesDispatchOnTheType) {
  auto* sub = new CVpnSubManager("sub", 0x0A000005, 0);
  auto* yrt = new CVpnYrt("audit", 0x0A000006);
  topology_->AddChild(sub);
  topology_->AddChild(yrt);
  CVpnDomain* dom = Domain("new domain", 6);
  CVpnDevice* dev = Device("box", 1);
  EXPECT_EQ(1, RenameObject(sub, "sub2"));
  EXPECT_EQ(1, RenameObject(yrt, "audit2"));
  EXPECT_STREQ("sub2", sub->GetName());
  EXPECT_STREQ("audit2", yrt->GetName());
  // The Internet object and null cannot be renamed; both give 0 instead of failing.
  EXPECT_EQ(0, RenameObject(GetInternet(), "x"));
  DeleteInternet();
  EXPECT_EQ(0, RenameObject(nullptr, "x"));

  EXPECT_EQ(0, RenameNewObject(dev, "box2")) << "a device is never a new object";
  EXPECT_STREQ("box", dev->GetName());
  EXPECT_EQ(1, RenameNewObject(dom, "Madrid"));
  EXPECT_STREQ("Madrid", dom->GetName());
}

TEST_F(EditsTest, ProgramWideMarks) {
  CVpnDevice* jxb = Device("jxb", 1);
  CVpnDevice* zeph = Device("zeph", 2);
  zeph->SetDeviceModel(ModelZeph);
  // Each flag starts at the opposite of its expected value, so every check after the call proves a
  // change: ModelZeph devices go from 1 to 0, the others from 0 to 1.
  jxb->SetRoutesPending(0);
  zeph->SetRoutesPending(1);
  // ZEPH-family devices live in a list of their own: the marks reach them too.
  struct ListedZeph : CZephDevice {
    explicit ListedZeph(int model) {
      SetDeviceModel(model);
      moveToZephList();
    }
  };
  auto* zephFirst = new ListedZeph(ModelZeph);
  auto* zeph3 = new ListedZeph(4);
  topology_->AddChild(zephFirst);
  topology_->AddChild(zeph3);
  zephFirst->SetRoutesPending(1);
  zeph3->SetRoutesPending(0);
  MarkDevicesByModelState();
  EXPECT_EQ(1, jxb->AreRoutesPending());
  EXPECT_EQ(0, zeph->AreRoutesPending());
  EXPECT_EQ(0, zephFirst->AreRoutesPending());
  EXPECT_EQ(1, zeph3->AreRoutesPending());
  MarkAllDevicesToUpdate();
  EXPECT_EQ(1, jxb->IsUpdateNeededFirst());
  EXPECT_EQ(1, zeph->IsUpdateNeededFirst());
  EXPECT_EQ(1, zephFirst->IsUpdateNeededFirst());
  EXPECT_EQ(1, zeph3->IsUpdateNeededFirst());
  EXPECT_TRUE(refreshed_.empty()) << "no redraw";
  // Both devices are created after MarkAllDevicesToUpdate, so their update flags were not already
  // raised by it.
  CVpnDevice* guard = Device("guard", 4);
  CVpnDevice* front = Device("front", 5);
  guard->GetTreeItems(topology_)->front()->AddChild(new CVpnYrt("audit", 0x0A000006));
  front->GetTreeItems(topology_)->front()->AddChild(new CVpnSubManager("sub", 0x0A000007, 0));
  EXPECT_EQ(1, DeviceSecuresYrt(guard));
  EXPECT_EQ(0, DeviceSecuresYrt(front));
  EXPECT_EQ(1, DeviceSecuresManager(front));
  EXPECT_EQ(0, DeviceSecuresManager(guard)) << "an audit server is not a manager it secures";
  MarkDevicesProtectingYrt();
  EXPECT_EQ(1, guard->IsUpdateNeededFirst());
  EXPECT_EQ(0, front->IsUpdateNeededFirst());

  // In front of a manager: nothing while no configuration is loaded, then marked without redraw and
  // the views refreshed once.
  std::vector<long> views;
  host_.views = &views;
  DefaultAppValues().configurationLoaded = 0;
  MarkDevicesProtectingManagers();
  EXPECT_EQ(0, front->IsUpdateNeededFirst());
  EXPECT_TRUE(views.empty());
  DefaultAppValues().configurationLoaded = 1;
  MarkDevicesProtectingManagers();
  // `views` is local to this test, so the recorder is detached once the call under test is over.
  host_.views = nullptr;
  EXPECT_EQ(1, front->IsUpdateNeededFirst());
  EXPECT_EQ(std::vector<long>{1}, views);
  // refreshed_ has not been cleared since the test began, so this covers every program-wide mark
  // above.
  EXPECT_TRUE(refreshed_.empty());

  CVpnDevice* third = Device("third", 3);
  // Marking a single device does redraw it, unlike the program-wide marks.
  MarkDevice(third);
  EXPECT_EQ(1, third->IsUpdateNeededFirst());
  EXPECT_EQ(std::vector<CVpnObject*>{third}, refreshed_);
}

struct FakeGroup : CVpnObject {
  std::uint32_t GetTypeCode() const override { return kTypeClientGroup; }
  const char* GetName() const override { return "group"; }
};

TEST_F(EditsTest, AChangeMarksTheDevicesOfItsDomain) {
  CVpnDomain* dom = Domain("std", 6);
  CXelTreeItem* domItem = dom->GetTreeItems(domains_)->front();
  CVpnDevice* v1 = Device("v1", 1);
  CVpnDevice* v2 = Device("v2", 2);
  CVpnDevice* outside = Device("outside", 3);
  CVpnSystem* host = System("host", 0x0A000100);
  // The host sits below v1 only, yet v2 is expected too, because the mark spreads over the whole
  // domain.
  domItem->AddChild(v1)->AddChild(host);
  domItem->AddChild(v2);
  EXPECT_EQ(1, MarkDevicesConcernedByObject(host, 1));
  EXPECT_EQ(1, v1->IsUpdateNeededFirst());
  EXPECT_EQ(1, v2->IsUpdateNeededFirst());
  EXPECT_EQ(0, outside->IsUpdateNeededFirst());
  EXPECT_EQ((std::vector<CVpnObject*>{v1, v2}), refreshed_);

  // An item in no domain, tunnel or forward object marks nothing.
  auto* loose = new CXelTreeItem(GetInternet(), nullptr);
  // This tree hangs from an Internet item outside both view roots, so climbing from its items
  // meets no domain, tunnel or forward object.
  CXelTreeItem* at = loose->AddChild(new CVpnDevice("loose", 9, 0, 0));
  refreshed_.clear();
  MarkDevicesForItem(at->AddChild(System("h2", 0x0A000200)), 0, 1);
  EXPECT_TRUE(refreshed_.empty());
  // The loose tree does not belong to roots_, so the test deletes it itself under the same
  // clearing flag. The Internet object goes last because the tree's root item shows it.
  g_nContentsClearing = 1;
  loose->DeleteSubtree();
  DeleteInternet();
  g_nContentsClearing = 0;
}

TEST_F(EditsTest, ACentralizedDomainMarksItsRootDevicesForAGroup) {
  CVpnDomain* dom = Domain("central", 6);
  CXelTreeItem* domItem = dom->GetTreeItems(domains_)->front();
  CVpnDevice* root = Device("root", 1);
  CVpnDevice* leaf = Device("leaf", 2);
  domItem->AddChild(root);
  CXelTreeItem* leafItem = domItem->AddChild(leaf);
  CRootDevicesList roots;
  roots.push_back(root);
  dom->SetRootDevices(roots);
  auto* group = new FakeGroup;
  leafItem->AddChild(group);
  // With the flag set, a group below leaf marks the root device alone and not even the device
  // directly above it.
  MarkDevicesConcernedByObject(group, 1);
  EXPECT_EQ(std::vector<CVpnObject*>{root}, refreshed_);
  refreshed_.clear();
  MarkDevicesConcernedByObject(group, 0);
  EXPECT_EQ((std::vector<CVpnObject*>{root, leaf}), refreshed_) << "without the flag every device";
  refreshed_.clear();
  MarkDevicesConcernedByObject(leaf, 1);
  EXPECT_EQ((std::vector<CVpnObject*>{root, leaf}), refreshed_) << "a plain device and the root devices";
  refreshed_.clear();
  MarkDevicesConcernedByObject(root, 1);
  EXPECT_EQ((std::vector<CVpnObject*>{root, leaf}), refreshed_);
  // Takes the device out of the domain's root list before teardown deletes the trees.
  dom->RemoveRootDevice(root);
}

TEST_F(EditsTest, ARoleDomainMarksTheDevicesThatUseTheServer) {
  CVpnDomain* dom = Domain("syslog", 6);
  dom->SetRole(2);
  CXelTreeItem* domItem = dom->GetTreeItems(domains_)->front();
  CVpnDevice* client = Device("client", 1);
  CVpnDevice* other = Device("other", 2);
  CVpnDevice* server = Device("server", 3);
  CVpnSystem* log = System("log", 0x0A000100);
  // The client refers to the server by name alone. It is marked for that reference and "server"
  // for standing above the system, while "other" has neither link and stays unmarked.
  client->GetSyslogServers().push_back("log");
  domItem->AddChild(client);
  domItem->AddChild(other);
  domItem->AddChild(server)->AddChild(log);
  MarkDevicesConcernedByObject(log, 1);
  EXPECT_EQ((std::vector<CVpnObject*>{client, server}), refreshed_);
  refreshed_.clear();
  const char* name = "log";
  // The walk's argument is an untyped, non-const pointer, hence the cast. This callback marks only
  // the device above the named object, so the client is absent.
  domains_->WalkSubtree(&MarkParentDeviceOfNamedObject, 0xFFFFFFFFu, const_cast<char*>(name));
  EXPECT_EQ(std::vector<CVpnObject*>{server}, refreshed_);

  refreshed_.clear();
  MarkDevicesForServerListChange(client, {"log", "x"}, {"x", "log"}, 2);
  EXPECT_TRUE(refreshed_.empty()) << "the same names in another order change nothing";
  MarkDevicesForServerListChange(client, {}, {"log"}, 4);
  EXPECT_TRUE(refreshed_.empty()) << "no domain of that role";
  // "log" is newly listed, so the device whose list changed and the device in front of that server
  // are both marked.
  MarkDevicesForServerListChange(client, {"x"}, {"log", "x"}, 2);
  EXPECT_EQ((std::vector<CVpnObject*>{client, server}), refreshed_);
  refreshed_.clear();
  EXPECT_EQ(1, MarkDevicesConcernedByServerRole(client, 2));
  EXPECT_EQ((std::vector<CVpnObject*>{client, server}), refreshed_);
}

// A batch of marks redraws each marked device once, in the order first marked, when it closes, and
// marks the same devices as the marks one by one, in a plain domain and in a role domain.
TEST_F(EditsTest, ABatchOfMarksRedrawsEachDeviceOnceAtItsEnd) {
  CVpnDomain* plain = Domain("std", 6);
  CVpnDomain* role = Domain("syslog", 6);
  role->SetRole(2);
  CXelTreeItem* plainItem = plain->GetTreeItems(domains_)->front();
  CXelTreeItem* roleItem = role->GetTreeItems(domains_)->front();
  CVpnDevice* v1 = Device("v1", 1);
  CVpnDevice* v2 = Device("v2", 2);
  CVpnDevice* client = Device("client", 3);
  CVpnDevice* server = Device("server", 4);
  CVpnDevice* other = Device("other", 5);
  // "spare" concerns no device of the role domain: that domain must not count as wholly marked after it.
  std::vector<CVpnSystem*> systems{System("h1", 0x0A000100), System("h2", 0x0A000200), System("spare", 0x0A000400),
                                   System("log", 0x0A000300)};
  CXelTreeItem* v1Item = plainItem->AddChild(v1);
  v1Item->AddChild(systems[0]);
  plainItem->AddChild(v2)->AddChild(systems[1]);
  client->GetSyslogServers().push_back("log");
  roleItem->AddChild(other);
  roleItem->AddChild(client);
  CXelTreeItem* serverItem = roleItem->AddChild(server);
  serverItem->AddChild(systems[2]);
  serverItem->AddChild(systems[3]);
  const std::vector<CVpnDevice*> devices{v1, v2, client, server, other};
  // Reads the first update flag of each device and clears both flags, so the batched run starts
  // from the same state as the one-by-one run.
  auto flags = [&] {
    std::vector<int> out;
    for (CVpnDevice* d : devices) {
      out.push_back(d->IsUpdateNeededFirst());
      d->SetUpdateNeededFirst(0);
      d->SetUpdateNeededSecond(0);
    }
    return out;
  };
  // Baseline without a batch. h1 and h2 share a domain, so v1 and v2 are redrawn for each of them
  // and refreshed_ holds repeats.
  for (CVpnSystem* s : systems) MarkDevicesConcernedByObject(s, 1);
  const std::vector<CVpnObject*> oneByOne = refreshed_;
  const std::vector<int> marked = flags();
  std::vector<CVpnObject*> once;
  // Keeps the first occurrence of each device, which is the order a batch must reproduce.
  for (CVpnObject* o : oneByOne)
    if (std::find(once.begin(), once.end(), o) == once.end()) once.push_back(o);
  ASSERT_EQ((std::vector<CVpnObject*>{v1, v2, client, server}), once);
  refreshed_.clear();
  {
    CDeviceMarkBatch batch;
    {
      // Batches nest: closing the inner one must redraw nothing while the outer one is open, which
      // the empty check below confirms.
      CDeviceMarkBatch inner;
      for (CVpnSystem* s : systems) MarkDevicesConcernedByObject(s, 1);
    }
    // Marks a system again after the inner batch has closed; v1 and v2 must still be redrawn only
    // once.
    MarkDevicesConcernedByObject(systems[0], 1);
    EXPECT_TRUE(refreshed_.empty()) << "nothing redrawn while the batch is open";
    EXPECT_EQ(1, v1->IsUpdateNeededFirst()) << "the marks themselves are not deferred";
  }
  // The outer batch has just gone out of scope, and that is when the collected redraws happen.
  EXPECT_EQ(once, refreshed_);
  EXPECT_EQ(marked, flags());
  refreshed_.clear();
  // The same mark outside any batch must redraw at once, even though this domain was already
  // covered during the batch.
  MarkDevicesConcernedByObject(systems[0], 1);
  EXPECT_EQ((std::vector<CVpnObject*>{v1, v2}), refreshed_) << "a closed batch leaves no container marked";
}

}  // namespace
