// Tree items, object ownership, walks and the base classes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model_test_util.h"

namespace {

// A host without keys, in the configuration's list.
CVpnSystem* Host(const std::string& name, std::uint32_t address) {
  return new CVpnSystem(name.c_str(), address, 0xFFFFFFFFu, 6, 1);
}

// GoogleTest builds a new fixture, and so a new ModelState, for each test. The trees are made by
// hand, so the tests also take them down.
class TreeTest : public ::testing::Test {
 protected:
  ModelState state_;
};

TEST_F(TreeTest, ObjectDiesWithItsLastItem) {
  auto* topo = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  auto* dom = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  CVpnSystem* host = Host("h", 0x0A000001);
  CXelTreeItem* a = topo->AddChild(host);
  CXelTreeItem* b = topo->AddChild(host);
  CXelTreeItem* c = dom->AddChild(host);
  EXPECT_EQ(3, host->GetTreeItemCount());
  // Only the domain-root item is outside the topology root.
  struct Seen {
    std::vector<CXelTreeItem*> items;
  } seen;
  // With 0 as the third argument the given root is excluded rather than selected: a and b are
  // passed over and the callback sees c.
  host->ForEachTreeItem(
      topo,
      [](CXelTreeItem*, CXelTreeItem* item, void* ctx) {
        static_cast<Seen*>(ctx)->items.push_back(item);
        return 1;
      },
      0, &seen);
  EXPECT_EQ(std::vector<CXelTreeItem*>{c}, seen.items);
  delete a;
  delete b;
  ASSERT_EQ(1u, GetConfigSystemList()->size());
  EXPECT_EQ(nullptr, host->GetTreeItems(topo));
  EXPECT_EQ(1, host->GetTreeItemCount());
  delete c;  // the last item: the host goes (ASan checks it is freed exactly once)
  EXPECT_TRUE(GetConfigSystemList()->empty());
  topo->DeleteSubtree();
  dom->DeleteSubtree();
  EXPECT_EQ(nullptr, GetConfigSystemList()->empty() ? nullptr : GetConfigSystemList()->front());
}

// Items under many roots, roots emptied and used again: each root answers its own items, in order.
TEST_F(TreeTest, ItemsOverManyRootsStayByRoot) {
  CVpnSystem* host = Host("h", 0x0A000002);
  std::vector<CXelTreeItem*> roots;
  // The roots share one CXelTunnel as their object, so the host must tell them apart by root item,
  // not by object.
  for (int i = 0; i < 5; ++i) roots.push_back(new CXelTreeItem(CXelTunnel::GetInstance(), nullptr));
  std::vector<std::vector<CXelTreeItem*>> items(5);
  // items mirrors what the host should hold for each root, in the order of the AddChild calls;
  // check compares the order under each root and the total.
  auto add = [&](int r) { items[static_cast<std::size_t>(r)].push_back(roots[static_cast<std::size_t>(r)]->AddChild(host)); };
  auto check = [&] {
    int total = 0;
    for (std::size_t r = 0; r < roots.size(); ++r) {
      const std::vector<CXelTreeItem*>* held = host->GetTreeItems(roots[r]);
      if (items[r].empty()) {
        EXPECT_EQ(nullptr, held) << r;
      } else {
        ASSERT_NE(nullptr, held) << r;
        EXPECT_EQ(items[r], *held) << r;
      }
      total += static_cast<int>(items[r].size());
    }
    EXPECT_EQ(total, host->GetTreeItemCount());
  };
  for (int r : {0, 1, 0, 2, 3, 1, 4}) add(r);
  check();
  auto drop = [&](int r) {
    CXelTreeItem* item = items[static_cast<std::size_t>(r)].front();
    items[static_cast<std::size_t>(r)].erase(items[static_cast<std::size_t>(r)].begin());
    delete item;  // leaves its parent and its object
  };
  drop(0);
  drop(0);  // the first root's list empties while the others hold theirs
  check();
  add(0);
  add(2);
  check();
  // Before this the roots hold 1, 2, 2, 1 and 1 items. Six removals leave the single item under
  // root 0, which keeps the host alive for the check that follows.
  for (int r : {1, 1, 2, 2, 3, 4}) drop(r);
  check();
  EXPECT_EQ(1, host->GetTreeItemCount());
  ASSERT_EQ(1u, GetConfigSystemList()->size());
  // check reads the host, so it cannot be called after this.
  drop(0);  // the last item: the host goes
  EXPECT_TRUE(GetConfigSystemList()->empty());
  for (CXelTreeItem* root : roots) root->DeleteSubtree();
}

TEST_F(TreeTest, RemoveTreeItemOfUnknownRootChangesNothing) {
  CVpnSystem* host = Host("h", 1);
  // The item has the host as its object and no parent, so it is its own root. The host has no item
  // under other, so the removal returns 0 and the count stays 1.
  auto* root = new CXelTreeItem(host, nullptr);
  CXelTreeItem other;
  EXPECT_EQ(0, host->RemoveTreeItem(&other, root));
  EXPECT_EQ(1, host->GetTreeItemCount());
  delete root;
}

TEST_F(TreeTest, DeleteSubtreeDestroysChildrenFirstAndTheirObjects) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  auto* domain = CVpnDomain::Create("d", 6);
  CXelTreeItem* di = root->AddChild(domain);
  di->AddChild(Host("a", 1));
  di->AddChild(Host("b", 2))->AddChild(Host("c", 3));
  EXPECT_EQ(3u, GetConfigSystemList()->size());
  root->DeleteSubtree();
  EXPECT_TRUE(GetConfigSystemList()->empty());
  EXPECT_TRUE(GetDomainViewDomainList()->empty());
}

// The subtree goes child by child in list order, each child's own subtree before it.
TEST_F(TreeTest, DeleteSubtreeGoesInListOrderDepthFirst) {
  // Writes its name to the log when destroyed. Each probe has one item, so the log shows the order
  // in which the items go. The log is held by reference and must outlive the probes.
  struct Probe : CXelObject {
    Probe(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    ~Probe() override { log.push_back(name); }
    std::vector<std::string>& log;
    std::string name;
  };
  // The same order when the whole configuration is cleared.
  for (std::uint32_t clearing : {0u, 1u}) {
    std::vector<std::string> log;
    auto* root = new CXelTreeItem(nullptr, nullptr);
    root->AddChild(new Probe(log, "a"));
    CXelTreeItem* b = root->AddChild(new Probe(log, "b"));
    b->AddChild(new Probe(log, "b1"));
    b->AddChild(new Probe(log, "b2"))->AddChild(new Probe(log, "b21"));
    b->AddChild(new Probe(log, "b3"));
    root->AddChild(new Probe(log, "c"));
    // The flag is global, so it is set back right after the deletion, before the next pass or
    // another test.
    g_nContentsClearing = clearing;
    root->DeleteSubtree();
    g_nContentsClearing = 0;
    EXPECT_EQ((std::vector<std::string>{"a", "b1", "b21", "b2", "b3", "b", "c"}), log) << clearing;
  }
}

TEST_F(TreeTest, DeleteSubtreeFromTreeHandsItemsWithHandlesToTheControl) {
  auto* root = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  CXelTreeItem* shown = root->AddChild(Host("a", 1));
  root->AddChild(Host("b", 2));
  int handle = 0;
  shown->SetTreeItemHandle(&handle);
  struct Control {
    std::vector<void*> deleted;
  } control;
  root->DeleteSubtreeFromTree(
      [](void* h, void* c) { static_cast<Control*>(c)->deleted.push_back(h); }, &control);
  ASSERT_EQ(1u, control.deleted.size());
  EXPECT_EQ(&handle, control.deleted[0]);
  // The item without handle went; the shown one and the root stay.
  EXPECT_EQ(1, root->GetChildCount());
  shown->DeleteSubtree();
  root->DeleteSubtree();
  EXPECT_TRUE(GetConfigSystemList()->empty());
}

// InsertChild answers the one-based position of the new child, or 0 if the given sibling is not a
// child of this item. The list grows from a to b, a and then b, c, a; d is refused because stray
// was never inserted. MoveChild then puts b behind a.
TEST_F(TreeTest, InsertChildPositions) {
  CXelTreeItem root;
  CXelTreeItem a, b, c, d, stray;
  EXPECT_EQ(1u, root.InsertChild(&a, TVI_LAST_ITEM));
  EXPECT_EQ(1u, root.InsertChild(&b, TVI_FIRST_ITEM));
  EXPECT_EQ(2u, root.InsertChild(&c, &b));
  EXPECT_EQ(0u, root.InsertChild(&d, &stray));
  EXPECT_EQ((std::vector<CXelTreeItem*>{&b, &c, &a}), root.GetChildren());
  root.MoveChild(&b, &a);
  EXPECT_EQ((std::vector<CXelTreeItem*>{&c, &a, &b}), root.GetChildren());
  CXelTreeItem::Position pos = root.GetFirstChildPosition();
  std::vector<CXelTreeItem*> walked;
  while (pos) walked.push_back(root.GetNextChild(pos));
  EXPECT_EQ(root.GetChildren(), walked);
  EXPECT_EQ(1, root.RemoveChild(&a));
  EXPECT_EQ(0, root.RemoveChild(&a));
  root.RemoveChild(&b);
  root.RemoveChild(&c);
}

TEST_F(TreeTest, ExpandActionTakesOnlyCollapseAndExpand) {
  CXelTreeItem item;
  EXPECT_EQ(1, item.GetExpandAction());
  // 2 replaces the initial 1; 3 and 0 are ignored, so 2 stays.
  item.SetExpandAction(2);
  item.SetExpandAction(3);
  item.SetExpandAction(0);
  EXPECT_EQ(2, item.GetExpandAction());
}

struct Visits {
  std::vector<std::string> names;
  std::string skip;
};
// The result steers the walk: 1 goes on, -1 keeps this item but leaves out its subtree, and 0,
// used by the last walk of the test below, ends it.
int record(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  auto* v = static_cast<Visits*>(ctx);
  v->names.push_back(item->GetObject()->GetName());
  return v->names.back() == v->skip ? -1 : 1;
}

TEST_F(TreeTest, WalksFilterByTypeRecurseAndSkipSubtrees) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  CXelTreeItem* d1 = root->AddChild(CVpnDomain::Create("d1", 6));
  d1->AddChild(Host("h1", 1));
  d1->AddChild(CVpnDomain::Create("d2", 6))->AddChild(Host("h2", 2));
  root->AddChild(Host("h3", 3));
  root->AddChild(CXelChannelA::Create());
  // Flag 0x1 takes the walk below the direct children; the high bits select types, here 0x10000
  // for domains, 0x40000 for systems and 0x400000 for Channel A. The filter limits the callback,
  // not the descent: 0x40001 still reaches h1 and h2 through domains that are not reported. The
  // start item itself is not visited, even with 0xFFFF0001.
  struct Case {
    std::uint32_t flags;
    std::string skip;
    std::vector<std::string> expected;
  } cases[] = {
      {0x40001, "", {"h1", "h2", "h3"}},
      {0x40000, "", {"h3"}},
      {0x10000 | 0x40000 | 0x1, "", {"d1", "h1", "d2", "h2", "h3"}},
      {0x10000 | 0x40000 | 0x1, "d2", {"d1", "h1", "d2", "h3"}},
      {0x10000 | 0x40000 | 0x1, "d1", {"d1", "h3"}},
      {0xFFFF0001, "", {"d1", "h1", "d2", "h2", "h3", "Channel A"}},
      {0x400000, "", {"Channel A"}},
  };
  for (const auto& c : cases) {
    Visits v;
    v.skip = c.skip;
    EXPECT_EQ(1, root->WalkSubtree(record, c.flags, &v));
    EXPECT_EQ(c.expected, v.names) << std::hex << c.flags << " skip " << c.skip;
  }
  // 0 stops the whole walk.
  int calls = 0;
  EXPECT_EQ(0, root->WalkSubtree([](CXelTreeItem*, CXelTreeItem*, void* n) { return ++*static_cast<int*>(n) == 2 ? 0 : 1; },
                                 0xFFFF0001, &calls));
  EXPECT_EQ(2, calls);
  root->DeleteSubtree();
}

// The index's answers against a plain walk of the same trees after each change to them.
TEST_F(TreeTest, NamedItemIndexAnswersAsTheWalkAfterEachChange) {
  constexpr std::uint32_t kDeep = 0x1, kDomains = 0x10000, kSystems = 0x40000, kAll = 0xFFFF0000u;
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  auto* other = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  CVpnSystem* x = Host("x", 1);
  CVpnSystem* y = Host("y", 2);
  CXelTreeItem* a = root->AddChild(CVpnDomain::Create("d1", 6));
  CXelTreeItem* x1 = a->AddChild(x);
  CXelTreeItem* b = root->AddChild(CVpnDomain::Create("d2", 6));
  CXelTreeItem* yItem = b->AddChild(y);
  // x now has an item in d1 and one below y in d2, and next gets one in the other tree, so the
  // first match depends on the start item and the parent asked for.
  yItem->AddChild(x);
  other->AddChild(x);
  struct Query {
    std::string name, parent;
    std::uint32_t flags;
  };
  const std::vector<Query> queries = {{"x", "", kSystems}, {"x", "d2", kSystems}, {"x", "y", kSystems},
                                      {"d2", "", kDomains}, {"x", "", kDomains},  {"y", "", kAll},
                                      {"Tunnel", "", kAll}, {"nobody", "", kAll}};
  struct Walked {
    const Query* q;
    CXelTreeItem* found;
  };
  auto walk = [](CXelTreeItem* start, const Query& q) {
    Walked w{&q, nullptr};
    start->WalkSubtree(
        [](CXelTreeItem*, CXelTreeItem* item, void* ctx) {
          auto* w = static_cast<Walked*>(ctx);
          auto named = [](CXelTreeItem* i, const std::string& n) {
            return i && i->GetObject() && i->GetObject()->GetName() && n == i->GetObject()->GetName();
          };
          if (!named(item, w->q->name) || (!w->q->parent.empty() && !named(item->GetParent(), w->q->parent))) return 1;
          w->found = item;
          return 0;
        },
        q.flags | kDeep, &w);
    return w.found;
  };
  // Created once the trees stand and kept alive over the changes below, so its answers must follow
  // insertions, moves and deletions. The lookups do not name it; they go through the free function
  // FindFirstNamedItem.
  CNamedItemIndex index;
  auto check = [&](const char* step, const std::vector<CXelTreeItem*>& starts) {
    SCOPED_TRACE(step);
    for (CXelTreeItem* start : starts)
      for (const Query& q : queries)
        EXPECT_EQ(walk(start, q), FindFirstNamedItem(start, q.name, q.flags | kDeep, q.parent))
            << q.name << " under " << q.parent << " flags " << q.flags;
  };
  check("built", {root, b, yItem, other});
  // Until now no item of x had d2 as its direct parent, so the query for x under d2 goes from null
  // to x3.
  CXelTreeItem* x3 = b->AddChild(x, TVI_FIRST_ITEM);
  check("inserted first", {root, b, other});
  // With d2 in front of d1 the first x below root changes from x1 to x3, though no item was added
  // or removed.
  root->MoveChild(b, TVI_FIRST_ITEM);
  check("moved before its sibling", {root, b});
  // RemoveChild takes x1 out of the tree without destroying it, so the lookups must stop finding
  // it while the item still exists; the delete is a separate step.
  a->RemoveChild(x1);
  check("taken out", {root, a});
  delete x1;
  delete x3;
  check("destroyed", {root, b});
  b->SetParent(a);
  check("hung under its sibling", {root, a, b});
  CXelTreeItem* z = other->AddChild(Host("z", 3));
  z->AddChild(y);
  check("the other tree", {root, other, z});
  a->DeleteSubtree();
  check("subtree deleted", {root, other});
  root->DeleteSubtree();
  other->DeleteSubtree();
}

TEST_F(TreeTest, CommonAncestorsAndNeighbourItems) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  auto* other = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  CVpnSystem* h = Host("h", 1);
  CXelTreeItem* p = root->AddChild(Host("p", 2));
  CXelTreeItem* q = p->AddChild(Host("q", 3));
  CXelTreeItem* a = q->AddChild(h);
  CXelTreeItem* b = root->AddChild(Host("r", 4))->AddChild(h);
  CXelTreeItem* c = other->AddChild(h);
  EXPECT_EQ(q, GetCommonAncestor(a, q));
  EXPECT_EQ(root, GetCommonAncestor(a, b));
  EXPECT_EQ(nullptr, GetCommonAncestor(a, c));
  std::vector<CXelTreeItem*> la, lb;
  // The paths run from just below the common ancestor down to the parent, leaving out both the
  // ancestor and the item: p, q for a, and the item of r alone for b.
  EXPECT_EQ(root, GetPathsToCommonAncestor(a, la, b, lb));
  EXPECT_EQ((std::vector<CXelTreeItem*>{p, q}), la);
  EXPECT_EQ(1u, lb.size());
  // Different trees have no common ancestor; the call returns null and empties both vectors,
  // including the two entries la still held.
  EXPECT_EQ(nullptr, GetPathsToCommonAncestor(a, la, c, lb));
  EXPECT_TRUE(la.empty() && lb.empty());
  // Items of h in the order of all roots: a, b (topology root), c (other root), wrapping.
  EXPECT_EQ(b, a->FindPreviousOrNextItemOfObject(0).second);
  EXPECT_EQ(c, a->FindPreviousOrNextItemOfObject(1).second);
  EXPECT_EQ(root, c->FindPreviousOrNextItemOfObject(0).first);
  EXPECT_EQ(a, c->FindPreviousOrNextItemOfObject(0).second);
  EXPECT_EQ(b, c->FindPreviousOrNextItemOfObject(1).second);
  // The second argument says whether the item itself may be the answer; with 0 the nearest host
  // above a is q, not p.
  EXPECT_EQ(q, a->FindAncestorOfType(kTypeSystem, 0));
  EXPECT_EQ(a, a->FindAncestorOfType(kTypeSystem, 1));
  EXPECT_TRUE(a->HasAncestor(root));
  EXPECT_FALSE(c->HasAncestor(root));
  root->DeleteSubtree();
  other->DeleteSubtree();
  EXPECT_TRUE(GetConfigSystemList()->empty());
}

TEST_F(TreeTest, OrganisationalObjects) {
  CXelTunnel* t = CXelTunnel::GetInstance();
  EXPECT_EQ(t, CXelTunnel::GetInstance());
  // Destroys the instance and leaves t dangling. The next instance is checked just for not being
  // null, since it may land at the same address.
  CXelTunnel::DeleteInstance();
  CXelTunnel* t2 = CXelTunnel::GetInstance();
  EXPECT_NE(nullptr, t2);
  struct Case {
    CXelObject* o;
    std::uint32_t type;
    std::string name;
    int image;
  };
  CXelChannelA* a = CXelChannelA::Create();
  CXelChannelB* b = CXelChannelB::Create();
  for (const Case& c : {Case{t2, 0x10000000, "Special IPSEC Forwarding", kImageTunnel}, Case{a, 0x10000010, "Channel A", kImageChannelA},
                        Case{b, 0x10000020, "Channel B", kImageChannelB},
                        Case{CXelForward::GetInstance(), 0x20000000, "Special Admin Forwarding", kImageForward}}) {
    EXPECT_EQ(c.type, c.o->GetTypeCode());
    EXPECT_EQ(1, c.o->IsOrgObject());
    EXPECT_EQ(0, c.o->CanModify());
    EXPECT_EQ(0, c.o->CanShowProperties());
    EXPECT_EQ(0, c.o->CanDelete(0));
    XelDisplayInfo info;
    info.mask = 0x1 | 0x2 | 0x10;
    c.o->GetDisplayInfo(info);
    EXPECT_EQ(c.name, info.text);
    EXPECT_EQ(c.name, info.toolTip);
    EXPECT_EQ(c.image, info.image);
  }
  // These two were never put in a tree, so no item deletes them.
  delete a;
  delete b;
  CXelTunnel::DeleteInstance();
  CXelForward::DeleteInstance();
}

TEST_F(TreeTest, DomainBitsRolesAndSelectiveDisplay) {
  CVpnObject o;
  // Domain numbers start at 1 and fill each 32-bit word from the top bit: 1 sets 0x80000000 and 32
  // sets 0x00000001 of word 0, and 33 begins word 1 at 0x80000000.
  o.SetDomainBit(1);
  o.SetDomainBit(32);
  o.SetDomainBit(33);
  EXPECT_EQ(0x80000001u, o.GetDomainBitmap()[0]);
  EXPECT_EQ(0x80000000u, o.GetDomainBitmap()[1]);
  o.RaiseHighestDomainNumber(40);
  o.RaiseHighestDomainNumber(35);
  EXPECT_EQ(40u, o.GetHighestDomainNumber());
  o.ClearDomainBitmap();
  EXPECT_EQ(0u, o.GetDomainBitmap()[0]);
  CVpnSystem host;
  host.SetRoles(0x4 | 0x40);
  EXPECT_EQ("'DHCP' 'OCSP' ", host.GetServerRoleNames());
  host.SetRoles(0);
  EXPECT_EQ("", host.GetServerRoleNames());
  EXPECT_EQ("YRT Audit", GetSecurityFeatureName(0x20));
  EXPECT_EQ("", GetSecurityFeatureName(0x80));
}

TEST_F(TreeTest, TemporaryDomainCopySharesItemsUntilEmptied) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  modelHost().setViewRoot(RootDomain, root);
  CVpnDomain* d = CVpnDomain::Create("d", 7);
  d->SetComments("c");
  d->SetSystemsDataKeysCombination(0);
  root->AddChild(d);
  // The copy takes on d's items without being added to a tree itself, hence the count of 1, but
  // gets a number of its own.
  CVpnDomain* copy = CVpnDomain::CreateTemporaryCopy(d);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(1, copy->GetTreeItemCount());
  EXPECT_NE(d->GetNumber(), copy->GetNumber());
  EXPECT_EQ("c", copy->GetComments());
  EXPECT_EQ(0u, copy->GetSystemsDataKeysCombination());
  EXPECT_EQ(0, copy->GetNewDomainMark()) << "the mark of a domain created while the program runs";
  EXPECT_EQ(1u, GetDomainViewDomainList()->size()) << "a working copy joins no domain list";
  // The copy gives up the shared items before it is deleted; they still belong to d, whose count
  // stays 1.
  copy->RemoveAllTreeItems();
  CVpnObject::Delete(copy);
  EXPECT_EQ(1, d->GetTreeItemCount());
  // The root is about to be deleted, so the model host must not keep pointing to it.
  modelHost().setViewRoot(RootDomain, nullptr);
  root->DeleteSubtree();
  EXPECT_TRUE(GetDomainViewDomainList()->empty());
}

TEST(RootDevicesList, ComparesAsSets) {
  CVpnObject a, b, c;
  CRootDevicesList ab, ba, abc;
  ab.assign({&a, &b});
  ba.assign({&b, &a});
  abc.assign({&a, &b, &c});
  EXPECT_EQ(ab, ba);
  EXPECT_NE(ab, abc);
  EXPECT_NE(ab, CRootDevicesList());
}

TEST_F(TreeTest, TreeRoundTripKeepsOwnershipAndBytes) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  CVpnSystem* h = Host("h", 0x0A000001);
  root->AddChild(h)->SetExpandAction(2);
  // h has two items in the stored tree. After loading there must be one host with two items, not
  // two hosts with one each.
  root->AddChild(CVpnDomain::Create("d", 6))->AddChild(h);
  std::vector<std::uint8_t> bytes = StoreObject(root);
  // The stored tree and the singleton go before loading, so what the lists hold afterwards comes
  // from the bytes.
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  ASSERT_TRUE(GetConfigSystemList()->empty());
  auto* back = LoadObject<CXelTreeItem>(bytes, kCurrentDocumentVersion);
  ASSERT_NE(nullptr, back);
  ASSERT_EQ(1u, GetConfigSystemList()->size());
  CVpnSystem* h2 = GetConfigSystemList()->front();
  EXPECT_EQ(2, h2->GetTreeItemCount());
  EXPECT_EQ(2, back->GetChildren()[0]->GetExpandAction());
  EXPECT_EQ(bytes, StoreObject(back));
  back->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  EXPECT_TRUE(GetConfigSystemList()->empty());
  EXPECT_TRUE(GetDomainViewDomainList()->empty());
}

}  // namespace

namespace {

// An object of the device type code, enough for the selective display.
class DeviceLike : public CVpnObject {
 public:
  // Reporting the device type is what brings the items under the display rules; the host in the
  // test below, of the system type, stays shown.
  std::uint32_t GetTypeCode() const override { return kTypeDevice; }
};

TEST_F(TreeTest, SelectiveDisplayOfDeviceItems) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  auto* dev = new DeviceLike;
  CXelTreeItem* top = root->AddChild(dev);
  CXelTreeItem* inDomain = root->AddChild(CVpnDomain::Create("d", 6))->AddChild(dev);
  CXelTreeItem* host = root->AddChild(new CVpnSystem("h", 1, 0xFFFFFFFF, 6, 1));
  // With 0 the device shows directly under the root but not inside a domain; with 1 the item in
  // the domain shows too.
  EXPECT_EQ(1, top->IsShownBySelectiveDisplay(0));
  EXPECT_EQ(0, inDomain->IsShownBySelectiveDisplay(0));
  EXPECT_EQ(1, inDomain->IsShownBySelectiveDisplay(1));
  // The mark is on the object and outweighs the argument: top is now hidden even with 1.
  dev->SetDisplayed(0);
  EXPECT_EQ(0, top->IsShownBySelectiveDisplay(1));
  EXPECT_EQ(0, top->IsShownBySelectiveDisplay());
  EXPECT_EQ(1, host->IsShownBySelectiveDisplay());
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
}

}  // namespace
