#include <algorithm>

#include "model/xelobject.h"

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
    p->before = p->last;
  } else if (p->seen && !p->after.second) {
    p->after = {root, item};
  }
  p->last = {root, item};
  return 1;
}
}  // namespace

std::pair<CXelTreeItem*, CXelTreeItem*> CXelTreeItem::FindPreviousOrNextItemOfObject(int previous) {
  if (!m_object) return {};
  PrevNext p{this};
  m_object->ForEachTreeItemOfAllRoots(prevNextVisit, &p);
  if (previous) return p.before.second ? p.before : p.last;
  return p.after.second ? p.after : p.first;
}

CXelTreeItem* GetCommonAncestor(CXelTreeItem* a, CXelTreeItem* b) {
  if (!a || !b) return nullptr;
  if (a->HasAncestor(b)) return b;
  for (CXelTreeItem* p = a; p; p = p->GetParent())
    if (b->HasAncestor(p)) return p;
  return nullptr;
}

CXelTreeItem* GetPathsToCommonAncestor(CXelTreeItem* a, std::vector<CXelTreeItem*>& listA, CXelTreeItem* b,
                                       std::vector<CXelTreeItem*>& listB) {
  listA.clear();
  listB.clear();
  CXelTreeItem* anc = GetCommonAncestor(a, b);
  if (!anc) return nullptr;
  auto fill = [&](CXelTreeItem* from, std::vector<CXelTreeItem*>& out) {
    if (from == anc) return;
    for (CXelTreeItem* p = from->GetParent(); p && p != anc; p = p->GetParent()) out.insert(out.begin(), p);
  };
  fill(a, listA);
  fill(b, listB);
  return anc;
}
