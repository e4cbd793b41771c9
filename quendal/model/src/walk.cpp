/*
 * Visits the items below a starting item depth first, parents before children, and answers
 * questions about neighbours and shared ancestors. Flags choose which object types reach the
 * callback and whether the walk goes below the first level. Finding an item by name uses that walk
 * unless a CNamedItemIndex is alive; then a global index, built per tree on first use, supplies
 * the candidates and the first in walk order wins. Tree items report links, unlinks and
 * destruction to the index, which it depends on because it keeps raw item pointers.
 */
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/xelobject.h"

// The upper 16 bits of flags select types, and with all of them set even a type without a bit
// passes. So 0x20001 visits only devices and, through bit 0x1, descends.
bool WalkVisitsType(std::uint32_t flags, std::uint32_t type) {
  if (flags >= 0xFFFF0000u) return true;
  std::uint32_t bit;
  switch (type) {
    case kTypeDomain: bit = 0x10000; break;
    case kTypeDevice: bit = 0x20000; break;
    case kTypeSystem: bit = 0x40000; break;
    case kTypeManager: bit = 0x80000; break;
    case kTypeClientGroup: bit = 0x100000; break;
    case kTypeTunnel: bit = 0x200000; break;
    case kTypeChannelA: bit = 0x400000; break;
    case kTypeChannelB: bit = 0x800000; break;
    case kTypeForward: bit = 0x1000000; break;
    case kTypeQuilGroup: bit = 0x2000000; break;
    default: return false;
  }
  return (flags & bit) != 0;
}

// A callback result of 0 ends the whole walk, -1 skips what lies below that item, and any other
// value goes on. The starting item is not passed to the callback. Items whose type is not selected
// are still descended into when bit 0x1 is set.
int CXelTreeItem::walk(CXelTreeItem* start, WalkCallback callback, std::uint32_t flags, void* context) {
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    CXelTreeItem* c = m_children[i];
    bool descend = (flags & 0x1) != 0;
    if (WalkVisitsType(flags, c->GetObjectTypeCode())) {
      int r = callback(start, c, context);
      if (r == 0) return 0;
      if (r == -1) descend = false;
      // The callback may have taken the child out of the tree.
      if (i >= m_children.size() || m_children[i] != c) {
        auto it = std::find(m_children.begin(), m_children.end(), c);
        if (it == m_children.end()) {
          // The next child has slid into this slot. If y of x, y, z goes at i = 1, i drops to 0
          // and the loop's increment brings it back to 1, now z. At i = 0 the unsigned value wraps
          // round and the increment returns it to 0.
          --i;
          continue;
        }
        i = static_cast<std::size_t>(it - m_children.begin());
      }
    }
    if (descend && !c->walk(start, callback, flags, context)) return 0;
  }
  return 1;
}

int CXelTreeItem::WalkSubtree(WalkCallback callback, std::uint32_t flags, void* context) {
  return walk(this, callback, flags, context);
}

namespace {
struct WithObject {
  WalkCallback callback;
  CXelObject* object;
  void* context;
};
int withObjectAdapter(CXelTreeItem* start, CXelTreeItem* item, void* ctx) {
  auto* w = static_cast<WithObject*>(ctx);
  // Answering 1 for items of other objects lets the walk go on below them.
  if (item->GetObject() != w->object) return 1;
  return w->callback(start, item, w->context);
}
}  // namespace

int CXelTreeItem::WalkSubtreeWithContext(WalkCallback callback, CXelObject* object, std::uint32_t flags,
                                         void* context) {
  WithObject w{callback, object, context};
  return walk(this, withObjectAdapter, flags, &w);
}

namespace {
struct PrevNext {
  CXelTreeItem* current;
  std::pair<CXelTreeItem*, CXelTreeItem*> first{}, before{}, after{}, last{};
  bool seen = false;
};
int prevNextVisit(CXelTreeItem* root, CXelTreeItem* item, void* ctx) {
  auto* p = static_cast<PrevNext*>(ctx);
  if (!p->first.second) p->first = {root, item};
  if (item == p->current) {
    p->seen = true;
    // Taken before last is updated below, while last still names the item visited one step
    // earlier.
    p->before = p->last;
  } else if (p->seen && !p->after.second) {
    p->after = {root, item};
  }
  p->last = {root, item};
  return 1;
}
}  // namespace

// Wraps round at both ends: with items A, B, C, the next after C is A and the previous before A is
// C. An only item is its own neighbour.
std::pair<CXelTreeItem*, CXelTreeItem*> CXelTreeItem::FindPreviousOrNextItemOfObject(int previous) {
  if (!m_object) return {};
  PrevNext p{this};
  m_object->ForEachTreeItemOfAllRoots(prevNextVisit, &p);
  if (previous) return p.before.second ? p.before : p.last;
  return p.after.second ? p.after : p.first;
}

// HasAncestor counts an item as its own ancestor, so the result may be a or b itself. Items of
// different trees give null.
CXelTreeItem* GetCommonAncestor(CXelTreeItem* a, CXelTreeItem* b) {
  if (!a || !b) return nullptr;
  if (a->HasAncestor(b)) return b;
  for (CXelTreeItem* p = a; p; p = p->GetParent())
    if (b->HasAncestor(p)) return p;
  return nullptr;
}

// The lists hold only the items strictly between, topmost first. If a lies under Y, Y under X and
// X under R, and b lies directly under R, listA is X, Y and listB is empty.
CXelTreeItem* GetPathsToCommonAncestor(CXelTreeItem* a, std::vector<CXelTreeItem*>& listA, CXelTreeItem* b,
                                       std::vector<CXelTreeItem*>& listB) {
  listA.clear();
  listB.clear();
  CXelTreeItem* anc = GetCommonAncestor(a, b);
  if (!anc) return nullptr;
  auto fill = [&](CXelTreeItem* from, std::vector<CXelTreeItem*>& out) {
    // Without this, the climb would start above anc, never meet it and collect items up to the
    // root.
    if (from == anc) return;
    for (CXelTreeItem* p = from->GetParent(); p && p != anc; p = p->GetParent()) out.insert(out.begin(), p);
  };
  fill(a, listA);
  fill(b, listB);
  return anc;
}

// ---- The index by name --------------------------------------------------------------------------

namespace {

struct TreeNames {
  std::unordered_map<std::string, std::vector<CXelTreeItem*>> byName;
};

// An item as the index saw it linked: its tree, the item listing it, the name it is filed under.
struct IndexedItem {
  TreeNames* tree;
  CXelTreeItem* parent;
  std::string name;
  bool named;
};

// A tree's root is a key of trees and gets no entry in items, so a climb by parentOf ends there
// with null. Items point at the values in trees, which an unordered_map leaves in place as it
// grows.
struct NameIndex {
  std::unordered_map<CXelTreeItem*, TreeNames> trees;  // by the tree's root
  std::unordered_map<CXelTreeItem*, IndexedItem> items;

  void add(TreeNames& tree, CXelTreeItem* parent, CXelTreeItem* item) {
    auto it = items.find(item);
    if (it != items.end()) drop(it);
    CXelObject* object = item->GetObject();
    const char* name = object ? object->GetName() : nullptr;
    if (name) tree.byName[name].push_back(item);
    // An item without a name is recorded too, since climbs through parents need it.
    items.emplace(item, IndexedItem{&tree, parent, name ? name : "", name != nullptr});
  }
  void addSubtree(TreeNames& tree, CXelTreeItem* parent, CXelTreeItem* top) {
    std::vector<std::pair<CXelTreeItem*, CXelTreeItem*>> pending{{parent, top}};
    while (!pending.empty()) {
      auto [p, item] = pending.back();
      pending.pop_back();
      add(tree, p, item);
      for (CXelTreeItem* child : item->GetChildren()) pending.emplace_back(item, child);
    }
  }
  void drop(std::unordered_map<CXelTreeItem*, IndexedItem>::iterator it) {
    if (it->second.named) {
      auto& byName = it->second.tree->byName;
      // Looked up by the name stored at filing, as the object may have another name or be gone
      // from the item by now.
      auto named = byName.find(it->second.name);
      if (named != byName.end()) {
        auto& list = named->second;
        list.erase(std::remove(list.begin(), list.end(), it->first), list.end());
        if (list.empty()) byName.erase(named);
      }
    }
    items.erase(it);
  }
  // Reads the child list of each item it drops, so those items must still exist.
  void dropSubtree(CXelTreeItem* top) {
    std::vector<CXelTreeItem*> pending{top};
    while (!pending.empty()) {
      CXelTreeItem* item = pending.back();
      pending.pop_back();
      auto it = items.find(item);
      if (it == items.end()) continue;
      drop(it);
      pending.insert(pending.end(), item->GetChildren().begin(), item->GetChildren().end());
    }
  }
  // The tree `item` hangs in as the index saw it; null when the index does not hold it.
  TreeNames* treeHolding(CXelTreeItem* item) {
    auto root = trees.find(item);
    if (root != trees.end()) return &root->second;
    auto it = items.find(item);
    return it == items.end() ? nullptr : it->second.tree;
  }
  CXelTreeItem* parentOf(CXelTreeItem* item) const {
    auto it = items.find(item);
    return it == items.end() ? nullptr : it->second.parent;
  }
  // An item is not under itself, just as a walk does not visit its start.
  bool isUnder(CXelTreeItem* item, CXelTreeItem* root) const {
    for (CXelTreeItem* p = parentOf(item); p; p = parentOf(p))
      if (p == root) return true;
    return false;
  }
  // The index of the tree under `root`, built on first use.
  TreeNames& treeOf(CXelTreeItem* root) {
    auto [it, added] = trees.try_emplace(root);
    if (added)
      for (CXelTreeItem* child : root->GetChildren()) addSubtree(it->second, root, child);
    return it->second;
  }
  // Whether `a` comes before `b` in a walk of their common tree (a != b).
  bool walksBefore(CXelTreeItem* a, CXelTreeItem* b) const {
    std::vector<CXelTreeItem*> pathA{a}, pathB{b};
    for (CXelTreeItem* p = parentOf(a); p; p = parentOf(p)) pathA.push_back(p);
    for (CXelTreeItem* p = parentOf(b); p; p = parentOf(p)) pathB.push_back(p);
    // Both paths end at the tree's root; go down while they agree.
    auto ia = pathA.rbegin(), ib = pathB.rbegin();
    CXelTreeItem* common = nullptr;
    while (ia != pathA.rend() && ib != pathB.rend() && *ia == *ib) {
      common = *ia;
      ++ia;
      ++ib;
    }
    if (ia == pathA.rend()) return true;  // a is an ancestor of b
    if (ib == pathB.rend() || !common) return false;
    // The paths part below common, so the child list decides. For paths R, X, a and R, Y, b,
    // common is R and whichever of X and Y is listed first wins.
    for (CXelTreeItem* c : common->GetChildren()) {
      if (c == *ia) return true;
      if (c == *ib) return false;
    }
    return false;
  }
};

NameIndex* g_nameIndex = nullptr;

bool namedAs(CXelTreeItem* item, std::string_view name) {
  CXelObject* object = item ? item->GetObject() : nullptr;
  const char* own = object ? object->GetName() : nullptr;
  return own && name == own;
}

struct NamedFind {
  std::string_view name, parentName;
  CXelTreeItem* found;
};

// Returns 0 on a match to stop the walk at the first one; an empty parentName accepts any parent.
int matchNamed(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto* find = static_cast<NamedFind*>(context);
  if (!namedAs(item, find->name)) return 1;
  if (!find->parentName.empty() && !namedAs(item->GetParent(), find->parentName)) return 1;
  find->found = item;
  return 0;
}

CXelTreeItem* walkForNamed(CXelTreeItem* root, std::string_view name, std::uint32_t flags, std::string_view parentName) {
  NamedFind find{name, parentName, nullptr};
  root->WalkSubtree(matchNamed, flags, &find);
  return find.found;
}

}  // namespace

CXelTreeItem* FindFirstNamedItem(CXelTreeItem* root, std::string_view name, std::uint32_t flags,
                                 std::string_view parentName) {
  if (!root) return nullptr;
  // The index holds items of all depths, so a search of the first level alone is left to the walk.
  if (!g_nameIndex || !(flags & 0x1)) return walkForNamed(root, name, flags, parentName);
  NameIndex& index = *g_nameIndex;
  TreeNames* tree = index.treeHolding(root);
  if (!tree) {
    index.treeOf(root->GetRoot());
    // A root its tree's children lists do not reach: the walk answers.
    if (!(tree = index.treeHolding(root))) return walkForNamed(root, name, flags, parentName);
  }
  auto named = tree->byName.find(std::string(name));
  if (named == tree->byName.end()) return nullptr;
  CXelTreeItem* best = nullptr;
  for (CXelTreeItem* item : named->second) {
    // Items are filed under the name they had when indexed, so the current name is checked again.
    if (!namedAs(item, name) || !WalkVisitsType(flags, item->GetObjectTypeCode())) continue;
    if (!parentName.empty() && !namedAs(item->GetParent(), parentName)) continue;
    if (!index.isUnder(item, root)) continue;
    // The lists are not kept in tree order, so the earliest item is found by comparing.
    if (!best || index.walksBefore(item, best)) best = item;
  }
  return best;
}

// Only the object that finds no index creates and later deletes it. Others made meanwhile share
// it, so the owner has to outlive them for the index to stay.
CNamedItemIndex::CNamedItemIndex() {
  if (g_nameIndex) return;
  g_nameIndex = new NameIndex;
  m_owner = true;
}

CNamedItemIndex::~CNamedItemIndex() {
  if (!m_owner) return;
  delete g_nameIndex;
  g_nameIndex = nullptr;
}

// Both maps are emptied together because items point into trees.
void CNamedItemIndex::Forget() {
  if (!g_nameIndex) return;
  g_nameIndex->trees.clear();
  g_nameIndex->items.clear();
}

void CXelTreeItem::linked(CXelTreeItem* child) {
  if (!g_nameIndex || g_nameIndex->trees.empty()) return;
  // A tree's root hung under another item: the indexes are built again.
  if (g_nameIndex->trees.count(child)) return CNamedItemIndex::Forget();
  // A tree not indexed yet needs nothing here: its first use reads the child lists as they then
  // are.
  if (TreeNames* tree = g_nameIndex->treeHolding(this)) g_nameIndex->addSubtree(*tree, this, child);
}

void CXelTreeItem::unlinked(CXelTreeItem* child) {
  if (!g_nameIndex || g_nameIndex->parentOf(child) != this) return;
  g_nameIndex->dropSubtree(child);
}

void CXelTreeItem::forgetInIndex() {
  if (!g_nameIndex) return;
  // A tree root going: every index goes (they are built again on their next use).
  if (g_nameIndex->trees.count(this)) return CNamedItemIndex::Forget();
  // The destructor calls this while the child list is still intact, because dropSubtree reads it.
  g_nameIndex->dropSubtree(this);
}
