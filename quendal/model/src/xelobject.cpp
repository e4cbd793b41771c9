/*
 * Ties tree items to the objects they show, loads and stores them, and gives VPN objects their
 * roles, domain bits and property sheets. An object keeps one list of items per tree root; a new
 * item enters itself there, and when the last one is removed the object deletes itself. Since the
 * root is the key, an item has to leave its object while its parent link still stands. Destroying
 * an item only detaches its children, so whole subtrees go through the deletion methods, leaves
 * first. Changes to child lists are also reported to the name index.
 */
#include "model/xelobject.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "model/domain.h"
#include "model/host.h"
#include "model/resource.h"
#include "model/services.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CXelObject, nbx::archive::Object, 0, 0)
NBX_IMPLEMENT_CLASS(CXelOrgObject, CXelObject, 1, 0)
NBX_IMPLEMENT_CLASS(CXelChannel, CXelOrgObject, 1, 0)
NBX_IMPLEMENT_CLASS(CXelChannelA, CXelChannel, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CXelChannelB, CXelChannel, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CXelForward, CXelOrgObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CXelTunnel, CXelOrgObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CXelTreeItem, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnObject, CXelObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

std::string& ToolTipBuffer() {
  static std::string buffer;
  return buffer;
}

namespace {
// Built on first call, so factories can be registered from static initialisers in whatever order
// these run.
std::map<std::string, PropertySheetFactory>& sheetFactories() {
  static std::map<std::string, PropertySheetFactory> m;
  return m;
}
CXelForward* g_forward = nullptr;
CXelTunnel* g_tunnel = nullptr;
}  // namespace

// A second factory for the same sheetClass replaces the first.
void RegisterPropertySheetFactory(const std::string& sheetClass, PropertySheetFactory factory) {
  sheetFactories()[sheetClass] = factory;
}

// ---- CXelObject ------------------------------------------------------------------------------

// Items still showing the object lose it, so that they never reach a destroyed object.
CXelObject::~CXelObject() {
  for (auto& rl : m_treeItems) {
    for (CXelTreeItem* item : *rl.items) item->m_object = nullptr;
    releaseItemList(rl.items);
  }
  m_treeItems.clear();
}

// Up to kInline entries sit in the object itself. The next one moves them all to the heap vector
// in the same order, and from then on the vector stays in use even after entries are erased.
void CXelObject::RootLists::push_back(const RootList& r) {
  if (!m_spilled && m_count < kInline) {
    m_inline[m_count++] = r;
    return;
  }
  if (!m_spilled) {
    m_heap.reserve(2 * kInline);
    m_heap.assign(m_inline, m_inline + m_count);
    m_count = 0;
    m_spilled = true;
  }
  m_heap.push_back(r);
}

// The pointer must lie in the storage now in use. Later entries move down one place, which keeps
// their order but makes pointers to them name a different entry.
void CXelObject::RootLists::erase(RootList* at) {
  if (m_spilled) {
    m_heap.erase(m_heap.begin() + (at - m_heap.data()));
    return;
  }
  std::copy(at + 1, m_inline + m_count, at);
  --m_count;
}

// Prefers a vector inside the object and allocates only when each of those is already in a root's
// entry. The result has to go back through releaseItemList.
std::vector<CXelTreeItem*>* CXelObject::newItemList() {
  for (auto& own : m_ownItems) {
    const bool used = std::any_of(m_treeItems.begin(), m_treeItems.end(), [&](const RootList& r) { return r.items == &own; });
    if (!used) {
      own.clear();
      return &own;
    }
  }
  return new std::vector<CXelTreeItem*>;
}

// A vector inside the object is only emptied for reuse, since it was not allocated on its own and
// must not be deleted.
void CXelObject::releaseItemList(std::vector<CXelTreeItem*>* items) {
  for (auto& own : m_ownItems)
    if (items == &own) {
      own.clear();
      return;
    }
  delete items;
}

// Returns the number of items under all roots together, not just under this one.
int CXelObject::AddTreeItem(CXelTreeItem* root, CXelTreeItem* item) {
  auto it = std::find_if(m_treeItems.begin(), m_treeItems.end(), [&](const RootList& r) { return r.root == root; });
  if (it == m_treeItems.end()) {
    m_treeItems.push_back({root, newItemList()});
    it = m_treeItems.end() - 1;
  }
  it->items->push_back(item);
  return GetTreeItemCount();
}

// Deletes the object when its last item goes and then returns 0, so the caller must not touch the
// object after that. An unknown root also gives 0 but changes nothing.
int CXelObject::RemoveTreeItem(CXelTreeItem* root, CXelTreeItem* item) {
  auto it = std::find_if(m_treeItems.begin(), m_treeItems.end(), [&](const RootList& r) { return r.root == root; });
  if (it == m_treeItems.end()) return 0;
  auto& list = *it->items;
  auto f = std::find(list.begin(), list.end(), item);
  if (f != list.end()) list.erase(f);
  if (list.empty()) {
    // Has to come before the erase, after which the iterator no longer names this entry.
    releaseItemList(it->items);
    m_treeItems.erase(it);
    if (m_treeItems.empty()) {
      delete this;
      return 0;
    }
  }
  return GetTreeItemCount();
}

int CXelObject::GetTreeItemCount() const {
  int n = 0;
  for (const auto& rl : m_treeItems) n += static_cast<int>(rl.items->size());
  return n;
}

const std::vector<CXelTreeItem*>* CXelObject::GetTreeItems(CXelTreeItem* root) const {
  for (const auto& rl : m_treeItems)
    if (rl.root == root) return rl.items;
  return nullptr;
}

// With inRoot 1 only the items under root are visited; any other value visits the items under all
// the other roots. A callback result of 0 stops the loop.
int CXelObject::ForEachTreeItem(CXelTreeItem* root, TreeItemCallback callback, int inRoot, void* context) {
  const std::vector<RootList> roots(m_treeItems.begin(), m_treeItems.end());
  for (const auto& rl : roots) {
    if ((inRoot == 1) != (rl.root == root)) continue;
    // Works on a copy, so a change the callback makes to the live list does not upset the loop;
    // items added to it meanwhile are not visited.
    std::vector<CXelTreeItem*> items = *rl.items;
    for (CXelTreeItem* item : items)
      if (!callback(rl.root, item, context)) return 0;
  }
  return 1;
}

int CXelObject::ForEachTreeItemOfAllRoots(TreeItemCallback callback, void* context) {
  const std::vector<RootList> roots(m_treeItems.begin(), m_treeItems.end());
  for (const auto& rl : roots) {
    std::vector<CXelTreeItem*> items = *rl.items;
    for (CXelTreeItem* item : items)
      if (!callback(rl.root, item, context)) return 0;
  }
  return 1;
}

// Takes over the list pointers, not the lists' contents, so both objects then refer to the same
// vectors.
void CXelObject::CopyTreeItemMap(const CXelObject& other) {
  for (const auto& rl : other.m_treeItems) {
    auto it = std::find_if(m_treeItems.begin(), m_treeItems.end(), [&](const RootList& r) { return r.root == rl.root; });
    if (it == m_treeItems.end())
      m_treeItems.push_back(rl);
    else
      it->items = rl.items;
  }
}

// Drops the entries without releasing lists or touching items. An object filled by CopyTreeItemMap
// has to be emptied this way before it is destroyed, or its destructor would clear the object
// pointers of the other's items and release the other's lists.
void CXelObject::RemoveAllTreeItems() { m_treeItems.clear(); }

// ---- Organisational objects --------------------------------------------------------------------

CXelOrgObject::CXelOrgObject(unsigned nameId, int image) : m_name(ModelText::text(nameId)), m_image(image) {}

void CXelOrgObject::GetDisplayInfo(XelDisplayInfo& info) {
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) info.toolTip = m_name.c_str();
  // Either image bit sets both fields, as one image serves both states.
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) info.image = info.selectedImage = m_image;
}

CXelChannelA::CXelChannelA() : CXelChannel(IDS_CHANNEL_A_NAME, kImageChannelA) {}
CXelChannelB::CXelChannelB() : CXelChannel(IDS_CHANNEL_B_NAME, kImageChannelB) {}

// The object constructed last becomes the instance, even if GetInstance did not make it.
CXelForward::CXelForward() : CXelOrgObject(IDS_FORWARD_NAME, kImageForward) { g_forward = this; }
CXelForward::~CXelForward() {
  // An older object going away must not clear a newer instance.
  if (g_forward == this) g_forward = nullptr;
}
// Creates the object on demand. It may delete itself with its last tree item, so ask again instead
// of keeping the pointer.
CXelForward* CXelForward::GetInstance() { return g_forward ? g_forward : new CXelForward; }
// Deleting null does nothing, and the destructor resets the pointer, so a later GetInstance starts
// afresh.
void CXelForward::DeleteInstance() { delete g_forward; }

CXelTunnel::CXelTunnel() : CXelOrgObject(IDS_TUNNEL_NAME, kImageTunnel) { g_tunnel = this; }
CXelTunnel::~CXelTunnel() {
  if (g_tunnel == this) g_tunnel = nullptr;
}
CXelTunnel* CXelTunnel::GetInstance() { return g_tunnel ? g_tunnel : new CXelTunnel; }
void CXelTunnel::DeleteInstance() { delete g_tunnel; }

// ---- CXelTreeItem ------------------------------------------------------------------------------

CXelTreeItem::CXelTreeItem(CXelObject* object, CXelTreeItem* parent) : m_object(object), m_parent(parent) {
  if (m_object) m_object->AddTreeItem(GetRoot(), this);
}

CXelTreeItem::~CXelTreeItem() {
  // The host is told first, while object, parent and children are all still in place.
  modelHost().treeItemDestroyed(this);
  forgetInIndex();
  if (m_object) {
    CXelObject* object = m_object;
    m_object = nullptr;
    // May destroy the object, so m_object is cleared beforehand. The parent link is still needed
    // for GetRoot to find the root the item was entered under.
    object->RemoveTreeItem(GetRoot(), this);
  }
  if (m_parent) {
    m_parent->RemoveChild(this);
    m_parent = nullptr;
  }
  // Remaining children are not deleted; they lose their parent and so become roots.
  for (CXelTreeItem* child : m_children)
    if (child->m_parent == this) child->m_parent = nullptr;
  m_handle = nullptr;
}

namespace {
// The item whose child list is being read on this thread: an item read there must name it as its
// parent, and an item read anywhere else (a root) must name none. Parents are then always items
// still being read above, so a file can make neither a parent cycle nor an item of two parents.
thread_local CXelTreeItem* t_listingItem = nullptr;
// Puts the previous item back on leaving the scope, also when an exception ends the read.
class ListingScope {
 public:
  explicit ListingScope(CXelTreeItem* item) : m_previous(t_listingItem) { t_listingItem = item; }
  ~ListingScope() { t_listingItem = m_previous; }
  ListingScope(const ListingScope&) = delete;
  ListingScope& operator=(const ListingScope&) = delete;

 private:
  CXelTreeItem* m_previous;
};
}  // namespace

void CXelTreeItem::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteObject(m_object);
    ar.WriteObject(m_parent);
    ar << m_expandAction;
    ar.WriteCount(static_cast<std::uint32_t>(m_children.size()));
    for (CXelTreeItem* child : m_children) ar.WriteObject(child);
  } else {
    CXelTreeItem* const listedBy = t_listingItem;
    // Object and parent are not read from a child list, so an item first met while reading them
    // must name no parent.
    ListingScope outside(nullptr);
    m_object = ar.ReadObject<CXelObject>();
    CXelTreeItem* parent = ar.ReadObject<CXelTreeItem>();
    if (parent != listedBy) throw nbx::archive::ArchiveException(nbx::archive::ArchiveException::badIndex);
    m_parent = parent;
    ar >> m_expandAction;
    // Entered only after the parent is set, so that GetRoot gives the root of the tree being read.
    if (m_object) m_object->AddTreeItem(GetRoot(), this);
    // Items read from here on are this item's children and have to name it as their parent.
    ListingScope listing(this);
    std::uint32_t n = ar.ReadCount();
    // Room for the listed children, a short run at most: a damaged count only reads further.
    m_children.reserve(m_children.size() + std::min<std::uint32_t>(n, 256));
    for (; n > 0; --n) {
      const std::size_t created = ar.CreatedObjects().size();
      CXelTreeItem* child = ar.ReadObject<CXelTreeItem>();
      if (!child) continue;
      // Each item is stored whole where its parent lists it: a reference back to an item read
      // before is one of another parent, an ancestor or a child listed twice.
      if (ar.CreatedObjects().size() == created || child->m_parent != this)
        throw nbx::archive::ArchiveException(nbx::archive::ArchiveException::badIndex);
      m_children.push_back(child);
      linked(child);
    }
  }
}

void CXelTreeItem::DeleteSubtree() {
  // Each child goes in list order and takes itself out of the list; one that stays is stepped over.
  if (g_nContentsClearing && m_children.size() > 1) {
    // The whole configuration goes: the list is walked from its far end, reversed, so that each
    // child leaves it without moving the others; those that stay are put back in their order.
    std::reverse(m_children.begin(), m_children.end());
    std::size_t kept = 0;
    // For A, B, C the list now reads C, B, A. With at = 2, A goes; if B then stays at 1, kept
    // becomes 1 and at is 0 for C.
    while (kept < m_children.size()) {
      const std::size_t at = m_children.size() - 1 - kept;
      CXelTreeItem* child = m_children[at];
      child->DeleteSubtree();
      // The child may be destroyed by now, so only its address is compared.
      if (at < m_children.size() && m_children[at] == child) ++kept;
    }
    std::reverse(m_children.begin(), m_children.end());
  } else {
    std::size_t kept = 0;
    while (kept < m_children.size()) {
      CXelTreeItem* child = m_children[kept];
      child->DeleteSubtree();
      if (kept < m_children.size() && m_children[kept] == child) ++kept;
    }
  }
  // The item may be gone on return, so callers must not use it afterwards.
  if (m_children.empty()) delete this;
}

// Children go before their parent. An item with a control handle is handed to deleteControlItem
// and not deleted here; if the callback leaves it in the child list, its parent stays as well.
void CXelTreeItem::DeleteSubtreeFromTree(void (*deleteControlItem)(void*, void*), void* control) {
  // Copied because children take themselves out of m_children while the loop runs.
  std::vector<CXelTreeItem*> children = m_children;
  for (CXelTreeItem* child : children) child->DeleteSubtreeFromTree(deleteControlItem, control);
  if (!m_children.empty()) return;
  if (m_handle && deleteControlItem)
    deleteControlItem(m_handle, control);
  else
    delete this;
}

CXelTreeItem* CXelTreeItem::GetRoot() {
  CXelTreeItem* p = this;
  while (p->m_parent) p = p->m_parent;
  return p;
}

// Gives the nearest match going up; items without an object are passed over.
CXelTreeItem* CXelTreeItem::FindAncestorOfType(std::uint32_t typeCode, int includeSelf) {
  for (CXelTreeItem* p = includeSelf ? this : m_parent; p; p = p->m_parent)
    if (p->m_object && p->m_object->GetTypeCode() == typeCode) return p;
  return nullptr;
}

// The item counts as its own ancestor, which GetCommonAncestor relies on.
bool CXelTreeItem::HasAncestor(const CXelTreeItem* item) const {
  for (const CXelTreeItem* p = this; p; p = p->m_parent)
    if (p == item) return true;
  return false;
}

// Puts the item right after position and returns its place counted from 1, or 0 if position is not
// a child. After a in a, b the result is 2. The item's own parent link is not set here.
CXelTreeItem::Position CXelTreeItem::InsertChild(CXelTreeItem* item, CXelTreeItem* position) {
  if (position == TVI_LAST_ITEM) {
    m_children.push_back(item);
    linked(item);
    return m_children.size();
  }
  if (position == TVI_FIRST_ITEM) {
    m_children.insert(m_children.begin(), item);
    linked(item);
    return 1;
  }
  auto it = std::find(m_children.begin(), m_children.end(), position);
  if (it == m_children.end()) return 0;
  auto at = m_children.insert(it + 1, item);
  linked(item);
  return static_cast<Position>(at - m_children.begin()) + 1;
}

CXelTreeItem* CXelTreeItem::AddChild(CXelObject* object, CXelTreeItem* position) {
  auto* item = new CXelTreeItem(object, this);
  // A position that is no child: the item goes at the end (deleting it could destroy the object).
  if (!InsertChild(item, position)) {
    m_children.push_back(item);
    linked(item);
  }
  return item;
}

// If the object already has a child here, that child is returned where it stands and position is
// ignored.
CXelTreeItem* CXelTreeItem::FindOrAddChild(CXelObject* object, CXelTreeItem* position) {
  for (CXelTreeItem* child : m_children)
    if (child->m_object == object) return child;
  return AddChild(object, position);
}

void CXelTreeItem::MoveChild(CXelTreeItem* item, CXelTreeItem* after) {
  // Once removed, the item could not be found as its own position and would end up last.
  if (item == after) return;
  RemoveChild(item);
  if (!InsertChild(item, after)) {
    m_children.push_back(item);
    linked(item);
  }
}

int CXelTreeItem::RemoveChild(CXelTreeItem* item) {
  // Looked for from the end (a child is listed once): a list emptied from its end never moves.
  auto it = std::find(m_children.rbegin(), m_children.rend(), item);
  if (it == m_children.rend()) return 0;
  // A reverse iterator's base lies one element further on, so the step before base() is needed to
  // erase the found item itself.
  m_children.erase(std::next(it).base());
  unlinked(item);
  return 1;
}

// A null parent just detaches the item and returns 0. The new parent must not lie below this item,
// or the parent links would form a circle and GetRoot would not end.
int CXelTreeItem::SetParent(CXelTreeItem* parent) {
  if (m_parent) m_parent->RemoveChild(this);
  m_parent = nullptr;
  if (!parent || !parent->InsertChild(this, TVI_LAST_ITEM)) return 0;
  m_parent = parent;
  return 1;
}

// Positions count from 1, and 0 means the end. With three children pos runs 1, 2, 3, 0, so the
// last child is returned together with pos 0.
CXelTreeItem* CXelTreeItem::GetNextChild(Position& pos) const {
  if (pos == 0 || pos > m_children.size()) {
    pos = 0;
    return nullptr;
  }
  CXelTreeItem* c = m_children[pos - 1];
  pos = pos < m_children.size() ? pos + 1 : 0;
  return c;
}

// Anything but a device is shown. A device under a domain needs both its own display state and
// flag; elsewhere flag is ignored.
int CXelTreeItem::IsShownBySelectiveDisplay(int flag) {
  if (!m_object || m_object->GetTypeCode() != kTypeDevice) return 1;
  auto* vpn = static_cast<CVpnObject*>(m_object);
  if (!FindAncestorOfType(kTypeDomain, 0)) return vpn->IsDisplayed();
  return vpn->IsDisplayed() && flag;
}

int CXelTreeItem::IsShownBySelectiveDisplay() {
  if (!m_object || m_object->GetTypeCode() != kTypeDevice) return 1;
  return static_cast<CVpnObject*>(m_object)->IsDisplayed();
}

// ---- CVpnObject --------------------------------------------------------------------------------

CVpnObject::~CVpnObject() {
  DestroyPropertySheet();
  m_domains.clear();
}

void CVpnObject::Serialize(Archive& ar) {
  CXelObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_comments;
    ar << m_roles;
    nbx::archive::WriteObjectList<CVpnDomain>(ar, m_domains);
  } else {
    // Fields appear by document version: 32, for example, reads comments and roles but leaves
    // m_domains as it is. The order must match the storing branch.
    const int v = GetDocumentVersion();
    ar >> m_comments;
    if (v >= 30)
      ar >> m_roles;
    else
      m_roles = 0;
    if (v >= 36) {
      m_domains.clear();
      nbx::archive::ReadObjectList<CVpnDomain>(ar, m_domains);
    }
  }
}

// The order here is also the order of names in RoleNamesOf.
static const std::pair<std::uint32_t, unsigned> kRoleNames[] = {
    {0x1, IDS_ROLE_SYSTEM},          {0x2, IDS_ROLE_SYSLOG},     {0x4, IDS_ROLE_DHCP},
    {0x8, IDS_ROLE_SUPERVISOR},      {0x10, IDS_ROLE_SOFTWARE_UPDATE}, {0x20, IDS_ROLE_YRT_AUDIT},
    {0x40, IDS_ROLE_OCSP}};

// Matches one exact bit; a combination such as 0x3 gives an empty string.
std::string GetSecurityFeatureName(std::uint32_t bit) {
  for (const auto& [b, id] : kRoleNames)
    if (b == bit) return ModelText::text(id);
  return {};
}

// For 0x5 this gives the system and DHCP names, each in quotes and followed by a space, the last
// one too. Bits not in the table are ignored.
std::string RoleNamesOf(std::uint32_t roles) {
  std::string out;
  for (const auto& [b, id] : kRoleNames)
    if (roles & b) out += "'" + ModelText::text(id) + "' ";
  return out;
}

std::string CVpnObject::GetServerRoleNames() const { return RoleNamesOf(m_roles); }

// Numbers count from 1 and fill each word from its top bit: 1 is 0x80000000 of word 0, 32 is 0x1
// of word 0, and 33 is 0x80000000 of word 1. Numbers outside the bitmap are ignored.
void CVpnObject::SetDomainBit(unsigned number) {
  if (number == 0 || number > kBitmapWords * 32u) return;
  m_bitmap[(number - 1) / 32] |= 0x80000000u >> ((number - 1) % 32);
}

void CVpnObject::ClearDomainBitmap() {
  std::fill(std::begin(m_bitmap), std::end(m_bitmap), 0u);
  m_highestDomain = 0;
}

void CVpnObject::DestroyPropertySheet() {
  CObjectPropertySheet* sheet = m_sheet;
  // Cleared before the delete, so that code run by the sheet's destructor finds no sheet here.
  m_sheet = nullptr;
  delete sheet;
}

void CVpnObject::RefreshPropertySheet() {
  if (m_sheet) m_sheet->Refresh();
}

// A sheet already open is only restored; the arguments are then ignored and the result is 0.
int CVpnObject::OpenSheet(const char* sheetClass, int allowedSecurityTypes, int parentWindow, int startPage) {
  if (m_sheet) {
    m_sheet->Restore();
    return 0;
  }
  return RunSheet(sheetClass, allowedSecurityTypes, parentWindow, startPage);
}

// Returns 0 when no factory is registered for sheetClass, which must not be null because it is
// turned into a std::string for the lookup.
int CVpnObject::RunSheet(const char* sheetClass, int allowedSecurityTypes, int parentWindow, int startPage) {
  auto it = sheetFactories().find(sheetClass);
  if (it == sheetFactories().end() || !it->second) return 0;
  return it->second(this, allowedSecurityTypes, parentWindow, startPage);
}
