// Moving and copying objects between parents: the topology moves and reorders, the domain-plane
// reorders, the mirror of a topology move in the domains, and the selection of the result.
#include <algorithm>

#include "app/accessors.h"
#include "app/rights.h"
#include "app/startup.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "document/update.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/objectparams.h"
#include "model/rules.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "moves.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "views/treeview.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

// Rights asked of HoldsRight, and only when interactive is non-zero. kRightModifyDomainTopology
// matters just for a source that has placements in domains, since moving it touches them too.
enum : int { kRightMoveItems = 68, kRightReorderTopo = 69, kRightReorderDomains = 70, kRightModifyDomainTopology = 74 };

// The object's items under the active domain root that lie below a domain, with their domains.
std::vector<std::pair<CXelTreeItem*, CVpnDomain*>> DomainPlacements(CXelObject* object) {
  // Collected into a separate vector, so MoveInTopology can add and queue domain items while it
  // loops without disturbing the object's own item list. A null object or no active domain root
  // gives an empty result, and an object placed twice in one domain is listed twice.
  std::vector<std::pair<CXelTreeItem*, CVpnDomain*>> out;
  CXelTreeItem* root = GetActiveDomainRootItem();
  const std::vector<CXelTreeItem*>* items = object && root ? object->GetTreeItems(root) : nullptr;
  if (items)
    for (CXelTreeItem* i : *items)
      if (CXelTreeItem* d = i->FindAncestorOfType(kTypeDomain, 0)) out.push_back({i, static_cast<CVpnDomain*>(d->GetObject())});
  return out;
}

// False for an object without domain placements, so the security level checks on a move let a
// system outside the domains through.
template <class Pred>
bool AnyDomain(CXelObject* object, Pred pred) {
  for (auto& [item, domain] : DomainPlacements(object))
    if (pred(domain)) return true;
  return false;
}

nbx::ui::HTreeItem HandleOf(CXelTreeItem* item) {
  return item ? static_cast<nbx::ui::HTreeItem>(item->GetTreeItemHandle()) : nullptr;
}

// Drops the answer of the message box, which suits plain notices. Returning void lets callers
// write "return Refuse(...), false" to report and fail in one statement.
void Refuse(unsigned id, unsigned style, const std::vector<std::string>& args = {}) { MoveText::message(id, style, args); }
std::vector<std::string> Login() { return {GetCurrentUserLogin()}; }

// A system or manager of the source's name already stands directly under the item.
bool NamesakeUnder(CXelTreeItem* item, CXelObject* object) {
  // Compares names rather than pointers and looks at direct children only. The source object
  // itself therefore counts as a namesake if the item already holds it.
  for (CXelTreeItem* c : item->GetChildren()) {
    const std::uint32_t t = c->GetObjectTypeCode();
    if ((t == kTypeSystem || t == kTypeManager) && ObjectName(c->GetObject()) == ObjectName(object)) return true;
  }
  return false;
}


}  // namespace

// The path runs top down and leaves out both the Internet item and a root without a parent. For
// Internet > D1 > S, called on S, it gives {D1, S}; a null item gives an empty path.
std::vector<CXelTreeItem*> PathBelowInternet(CXelTreeItem* item) {
  std::vector<CXelTreeItem*> path;
  for (CXelTreeItem* i = item; i && i->GetObjectTypeCode() != kTypeInternet && i->GetParent(); i = i->GetParent())
    path.push_back(i);
  std::reverse(path.begin(), path.end());
  return path;
}

// Follows the chain down from the anchor, reusing children that already stand for the link's
// object and adding the others. The result is the topmost item made, or null if nothing was
// missing; parent receives the item it hangs under, and last the deepest item, made or found. With
// D1 already below the anchor, the chain {D1, S} returns S, with D1 as parent and S as last. A
// chain that isn't empty needs a non-null anchor.
CXelTreeItem* BuildChain(CXelTreeItem* anchor, const std::vector<CXelTreeItem*>& chain, CXelTreeItem** parent,
                         CXelTreeItem** last) {
  CXelTreeItem* domainItem = anchor ? anchor->FindAncestorOfType(kTypeDomain, 1) : nullptr;
  auto* domain = domainItem ? static_cast<CVpnDomain*>(domainItem->GetObject()) : nullptr;
  CXelTreeItem* first = nullptr;
  CXelTreeItem* above = nullptr;
  CXelTreeItem* current = anchor;
  for (CXelTreeItem* link : chain) {
    CXelObject* object = link->GetObject();
    CXelTreeItem* child = nullptr;
    const bool made = CQuendalTreeView::FindOrAddChildItem(current, object, child);
    const std::uint32_t t = object->GetTypeCode();
    // Keeps the object's domain list free of duplicates, and does nothing when the anchor isn't in
    // a domain.
    auto joins = [&] {
      auto& list = object->GetDomainList();
      if (domain && std::find(list.begin(), list.end(), domain) == list.end()) list.push_back(domain);
    };
    // Only a newly made item changes the membership of devices and groups or raises the
    // transparent device count. Counting a reused item would add the same device to its domain
    // again.
    if (made) {
      if (!first) {
        first = child;
        above = current;
      }
      if (t == kTypeDevice || t == kTypeQuilGroup) joins();
      if (auto* d = dynamic_cast<CVpnDevice*>(object); d && d->IsTransparent() && domain) domain->IncrementTransparentDevices();
    }
    // Yrt managers join even when their item was already there; the search in joins makes the
    // repetition harmless.
    if (auto* m = dynamic_cast<CVpnBaseManager*>(object); m && m->IsYrt()) joins();
    current = child;
  }
  if (parent) *parent = above;
  if (last) *last = current;
  return first;
}

// ---- the view-item helpers -----------------------------------------------------------------------

CXelTreeItem* CQuendalTreeView::CopyItemBranch(CXelTreeItem* parent, CXelTreeItem* source, CXelTreeItem* position) {
  // Duplicates the items, not the objects: each copy refers to the same object as its source. The
  // position applies to the top item alone. A null result means nothing was added, and callers use
  // it to tell whether the move took place.
  if (!parent || !source || !source->GetObject()) return nullptr;
  CXelTreeItem* added = parent->AddChild(source->GetObject(), position);
  if (!added) return nullptr;
  added->SetExpandState(source->GetExpandState());
  // A copy of the children list: the source may gain none while it is walked, but stay safe.
  const std::vector<CXelTreeItem*> children = source->GetChildren();
  // Appending each child at the end keeps the order of the source's children.
  for (CXelTreeItem* c : children) CopyItemBranch(added, c, TVI_LAST_ITEM);
  return added;
}

CXelTreeItem* CQuendalTreeView::FindChildItemForObject(CXelTreeItem* parent, int recursive, CXelObject* object,
                                                       CXelObject* parentObject) {
  if (!parent) return nullptr;
  // The Internet as parent object is treated like no parent object at all, so a match is then
  // accepted under whatever parent it has.
  const bool checkParent = parentObject && parentObject->GetTypeCode() != kTypeInternet;
  // Depth first: a child is tested before its own branch, and its branch before the next sibling.
  // With recursive zero only the direct children are seen.
  for (CXelTreeItem* c : parent->GetChildren()) {
    if (c->GetObject() == object && (!checkParent || ParentObjectOf(c) == parentObject)) return c;
    if (recursive)
      if (CXelTreeItem* f = FindChildItemForObject(c, 1, object, parentObject)) return f;
  }
  return nullptr;
}

// True only when an item was added. False covers both an item found and an add that failed; in the
// second case item is null.
bool CQuendalTreeView::FindOrAddChildItem(CXelTreeItem* parent, CXelObject* object, CXelTreeItem*& item) {
  for (CXelTreeItem* c : parent->GetChildren())
    if (c->GetObject() == object) {
      item = c;
      return false;
    }
  item = parent->AddChild(object);
  return item != nullptr;
}

CXelTreeItem* CQuendalTreeView::BuildDomainBranch(CXelTreeItem* target, CXelTreeItem* source, CXelTreeItem** parent) {
  // The branch starts at the target's domain, not at the target, so the source's whole topology
  // path is repeated below the domain. Null comes back either when the target has no domain or
  // when the path was already complete.
  CXelTreeItem* domain = target ? target->FindAncestorOfType(kTypeDomain, 1) : nullptr;
  if (!domain) {
    if (parent) *parent = nullptr;
    return nullptr;
  }
  return BuildChain(domain, PathBelowInternet(source), parent);
}

CXelTreeItem* CQuendalTreeView::InsertItemForObject(CXelTreeItem* parent, CXelObject* object, CXelTreeItem* position) {
  CXelTreeItem* added = parent->AddChild(object, position);
  // State 2 is expanded, the value SelectMovedItem tests before it opens an item.
  parent->SetExpandState(2);
  return added;
}

void CQuendalTreeView::AddTunnelChannels(CXelTreeItem* item) {
  // Each placement its own channel objects: an object goes with its last item.
  item->AddChild(CXelChannelA::Create());
  item->AddChild(CXelChannelB::Create());
  item->SetExpandState(2);
}

// ---- the operation -------------------------------------------------------------------------------

namespace {

// The topology moves (planes 1 and 1, not a reorder of other kinds); false when refused.
bool MoveInTopology(CQuendalTreeView& view, MoveWork& w, int effect) {
  // Effect 1 copies and returns early; 2 moves and 4 reorders, sharing the rest; other values are
  // refused. The outcome is left in w: placed with newItem, or existing when the object is already
  // there. True therefore means "not refused", not "something was added". Selection, release of
  // old items and most of the marking are left to MoveOrCopyItem.
  CXelObject* so = w.sourceObject;
  const std::uint32_t st = w.sourceType, tt = w.targetType;
  const bool interactive = w.interactive != 0;
  // A reorder skips these checks at first, but if it turns out to change the parent, the whole
  // topology must be displayed after all, as tested further down.
  if (effect != 4) {
    if (!IsWholeTopologyDisplayed()) return false;
    if (interactive && !HoldsRight(kRightMoveItems)) return Refuse(IDS_MOVE_NOT_ALLOWED_DRAG, nbx::ui::kMbIconError, Login()), false;
    if (NamesakeUnder(w.target, so)) {
      if (!interactive)
        Refuse(IDS_MOVE_EXISTS, nbx::ui::kMbIconWarning,
               {TypeNameOf(so), ObjectName(so), TypeNameOf(w.targetObject), ObjectName(w.targetObject)});
      return false;
    }
    // Needed because a change of parent rebuilds the object's chains inside its domains.
    if (interactive && !DomainPlacements(so).empty() && !HoldsRight(kRightModifyDomainTopology))
      return Refuse(IDS_MOVE_NOT_ALLOWED_DOMAIN_TOPOLOGY, nbx::ui::kMbIconError, Login()), false;
  } else if (interactive && !HoldsRight(kRightReorderTopo)) {
    return Refuse(IDS_MOVE_NOT_ALLOWED_REORDER_TOPOLOGY, nbx::ui::kMbIconError, Login()), false;
  }

  if (effect == 1) {
    if (!IsWholeTopologyDisplayed()) return false;
    // Dropped on an object of its own type, the source becomes a sibling, so the search is made
    // among the target's neighbours rather than its children.
    w.existing = CQuendalTreeView::FindChildItemForObject(st == tt ? w.targetParentItem : w.target, 0, so, nullptr);
    // A copy taken from a device must also suit the cryptography of the device that receives it.
    // If the target only sits under a device, the copy goes beside the target, under that device.
    if (!w.existing && w.sourceParent && w.sourceParent->GetTypeCode() == kTypeDevice) {
      if (tt == kTypeDevice) {
        if (!CheckDeviceCryptography(static_cast<CVpnDevice*>(w.targetObject), so)) return false;
      } else if (w.targetParent && w.targetParent->GetTypeCode() == kTypeDevice) {
        if (!CheckDeviceCryptography(static_cast<CVpnDevice*>(w.targetParent), so)) return false;
        w.newParent = w.targetParentItem;
        w.position = w.target;
      }
    }
    if (!w.existing) {
      w.newItem = CQuendalTreeView::CopyItemBranch(w.newParent, w.source, w.position);
      w.placed = w.newItem != nullptr;
    }
    return true;
  }
  if (effect != 2 && effect != 4) return false;

  // A system that ends up behind a device must be in domains this device can serve. For example, a
  // system in a level 7 domain is refused behind a device without AES, while one in level 1
  // domains passes that test.
  if (st == kTypeSystem && tt != kTypeInternet) {
    CXelTreeItem* deviceItem = w.target->FindAncestorOfType(kTypeDevice, 1);
    if (auto* v = deviceItem ? static_cast<CVpnDevice*>(deviceItem->GetObject()) : nullptr) {
      const std::vector<std::string> name{ObjectName(v)};
      if (!v->IsAnyAesCryptography() &&
          AnyDomain(so, [](CVpnDomain* d) { return d->GetSecurityLevel() == 5 || d->GetSecurityLevel() == 7; }))
        return Refuse(IDS_MOVE_NO_AES, nbx::ui::kMbIconError, name), false;
      // The filter rule concerns only CZephDevice objects, hence the cast: other devices give null
      // and skip it.
      auto* zeph = dynamic_cast<CZephDevice*>(v);
      if (zeph && !zeph->HasDefaultProtocolFilters() &&
          AnyDomain(so, [](CVpnDomain* d) { return d->GetSecurityLevel() == 3; }))
        return Refuse(IDS_MOVE_CIPHER_FILTERS, nbx::ui::kMbIconError, name), false;
      if (v->IsZeph() && AnyDomain(so, [](CVpnDomain* d) { return !d->IsSystemsKeysCombination(); }))
        return Refuse(IDS_MOVE_NOT_COMBINING, nbx::ui::kMbIconError, name), false;
    }
  } else if (st == kTypeSystem) {
    // The target is the Internet here, with no device in front of the system, so one domain at a
    // level other than 1 is enough to refuse.
    if (!IsWholeTopologyDisplayed()) return false;
    if (AnyDomain(so, [](CVpnDomain* d) { return d->GetSecurityLevel() != 1; }))
      return Refuse(IDS_MOVE_SYSTEM_NOT_FORWARD, nbx::ui::kMbIconError, {ObjectName(so)}), false;
  }
  // Dropping on the same type, or on a client group, means "beside it". Devices are the exception:
  // a device dropped on a device goes inside it.
  if (st != kTypeDevice && (st == tt || tt == kTypeClientGroup)) {
    w.newParent = w.targetParentItem;
    w.position = w.target;
  }
  // Managers and systems don't take the moved object as a child, so it goes next to them under
  // their parent.
  if (tt == kTypeManager || tt == kTypeSystem) {
    w.newParent = w.targetParentItem;
    w.position = w.target;
  }
  if (!w.newParent) return false;
  CXelObject* newParentObject = w.newParent->GetObject();
  // The other device already holds this system, so its item is reused. With placed set but no
  // newItem, MoveOrCopyItem shows the existing item and still returns 1.
  if (st == kTypeSystem && newParentObject && newParentObject->GetTypeCode() == kTypeDevice &&
      newParentObject != w.sourceParent)
    w.existing = CQuendalTreeView::FindChildItemForObject(w.newParent, 0, so, nullptr);
  if (w.existing) {
    w.placed = true;
    return true;
  }
  // Parents are compared as objects, not as items. Under the same parent object the move is a mere
  // reorder, without confirmation, journal entry or changes in the domains.
  const bool changesParent = newParentObject != w.sourceParent;
  if (changesParent) {
    if (!IsWholeTopologyDisplayed()) return false;
    if (MoveText::message(IDS_MOVE_CONFIRM, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {ObjectName(so)}) != nbx::ui::kIdYes)
      return false;
  }
  // Set only when the drop is on the device itself. Dropping on a system behind that device leaves
  // it null, so the rules based on it don't apply.
  auto* targetDevice = tt == kTypeDevice ? static_cast<CVpnDevice*>(w.targetObject) : nullptr;
  if (st == kTypeDevice) {
    if (!CheckDeviceCryptography(static_cast<CVpnDevice*>(so), newParentObject)) return false;
    if (interactive && targetDevice && HasSecurizedManager())
      return Refuse(IDS_MOVE_NO_CASCADING, nbx::ui::kMbIconError), false;
  } else if (st == kTypeSystem) {
    // For a system going to the Internet, its other items are listed before the copy is made, so
    // the new item can't be among them. The source item is left out of the list too.
    if (newParentObject && newParentObject->GetTypeCode() == kTypeDevice) {
      if (!CheckDeviceCryptography(static_cast<CVpnDevice*>(newParentObject), so)) return false;
    } else if (newParentObject && newParentObject->GetTypeCode() == kTypeInternet) {
      // A system on the Internet keeps that single placement in this view.
      if (const std::vector<CXelTreeItem*>* items = so->GetTreeItems(view.GetRootTreeItem()))
        for (CXelTreeItem* i : *items)
          if (i != w.source) w.itemsToDelete.push_back(i);
    }
    if (targetDevice && interactive && targetDevice->HasProtectedSecurizedManager())
      return Refuse(IDS_MOVE_FRONT_ENDS_NO_SYSTEMS, nbx::ui::kMbIconError), false;
  } else if (st == kTypeManager && interactive) {
    // Manager rules depend on IsYrt: a securized manager that isn't Yrt needs a suitable front end
    // device and can't go to the Internet, while a Yrt one can go there only if it is in no
    // domain.
    auto* m = static_cast<CVpnBaseManager*>(so);
    if (targetDevice && !m->IsYrt()) {
      if (m->IsSecurized() && !CheckFrontEndDevice(targetDevice)) return false;
      if (HasSecurizedManager() && targetDevice->ProtectsSystem())
        return Refuse(IDS_MOVE_FRONT_END_PROTECTS_SYSTEM, nbx::ui::kMbIconError,
                      {targetDevice->GetTypeName(), ObjectName(targetDevice)}),
               false;
    } else if (tt == kTypeInternet) {
      if (m->IsSecurized() && !m->IsYrt()) return Refuse(IDS_MOVE_SECURIZED_ON_INTERNET, nbx::ui::kMbIconError), false;
      if (m->IsYrt() && !m->GetDomainList().empty()) return Refuse(IDS_MOVE_YRT_TO_INTERNET, nbx::ui::kMbIconError), false;
    }
  }
  // First change to the tree, after every check that can refuse. The source branch is copied, not
  // detached, so it is still in place on return.
  w.newItem = CQuendalTreeView::CopyItemBranch(w.newParent, w.source, w.position);
  if (!w.newItem) return false;
  w.placed = true;
  if (!changesParent) return true;
  // The casts give null for a parent that isn't a device, so one journal entry at most fits the
  // pair of parents. Other pairs, such as a parent that is neither device nor Internet, write
  // none.
  auto* from = dynamic_cast<CVpnDevice*>(w.sourceParent);
  auto* to = dynamic_cast<CVpnDevice*>(newParentObject);
  const bool fromInternet = w.sourceParent && w.sourceParent->GetTypeCode() == kTypeInternet;
  const bool toInternet = newParentObject && newParentObject->GetTypeCode() == kTypeInternet;
  if (fromInternet && to) JournalObjectMoveFromInternetToDevice(so, to);
  else if (from && toInternet) JournalObjectMoveFromDeviceToInternet(so, from);
  else if (from && to) JournalObjectMoveFromDeviceToDevice(so, from, to);
  auto* manager = dynamic_cast<CVpnBaseManager*>(so);
  // Other managers have no chains to rebuild here, so marking all devices is enough for them.
  if (st == kTypeDevice || st == kTypeSystem || (manager && manager->IsYrt())) {
    // The object's chains in the domains follow its new path.
    for (auto& [old, domain] : DomainPlacements(so)) {
      CXelTreeItem* domainItem = old->FindAncestorOfType(kTypeDomain, 0);
      CXelTreeItem* rebuilt = nullptr;
      // The deepest item is asked for because it stands for the moved object, while the returned
      // one may be a device above it. When S moves from D1 to D2, Domain > D1 > S gains Domain >
      // D2 > S, and rebuilt is the second S.
      BuildChain(domainItem, PathBelowInternet(w.newItem), nullptr, &rebuilt);
      // If the path in the domain hasn't changed, the chain ends on the old item itself. Queueing
      // it would release the placement that must stay.
      if (!rebuilt || rebuilt == old) continue;
      const std::vector<CXelTreeItem*> children = old->GetChildren();
      for (CXelTreeItem* c : children) CQuendalTreeView::CopyItemBranch(rebuilt, c, TVI_LAST_ITEM);
      rebuilt->SetExpandState(old->GetExpandState());
      // Only queued: RemoveOldDomainItems releases it once the new item has been selected.
      w.oldDomainItems.push_back(old);
    }
    // Tells MoveOrCopyItem to mark the devices of the new item and then all the others, which it
    // does for interactive moves.
    w.journalled = w.markAll = true;
  } else {
    MarkAllDevicesToUpdate();
  }
  return true;
}

void SelectMovedItem(CQuendalTreeView* view, const MoveWork& w) {
  // Without a view, or with a parent that has no handle, there is nowhere to insert and the
  // selection stays as it is.
  nbx::ui::HTreeItem parent = HandleOf(w.newParent);
  if (!view || !parent) return;
  nbx::ui::HTreeItem after = nbx::ui::kTviLast;
  // A position item that has no handle falls back to the end of the parent's children.
  if (w.position == TVI_FIRST_ITEM) after = nbx::ui::kTviFirst;
  else if (w.position != TVI_LAST_ITEM && HandleOf(w.position)) after = HandleOf(w.position);
  nbx::ui::HTreeItem h = view->InsertItemSubtree(w.newItem, parent, after);
  // Starts at the inserted handle and goes on through its next siblings until one stands for the
  // source object. A null handle simply ends the loop.
  for (nbx::ui::HTreeItem c = h; c; c = view->GetNextSiblingItem(c))
    if (view->GetItemObject(c) == w.sourceObject) {
      view->EnsureVisible(c);
      if (CXelTreeItem* v = view->GetXelTreeItem(c))
        view->Expand(c, v->GetExpandState() == 2 ? nbx::ui::kTveExpand : nbx::ui::kTveCollapse);
      ViewsHost().ActivateView(view);
      view->SelectItem(c);
      return;
    }
}

void SelectItemInDomainView(CQuendalTreeView* view, const MoveWork& w) {
  if (!view) return;
  // The tree is cleared and the view activated before the handle is read, so a handle from before
  // the clearing is never used.
  view->ClearTree();
  // The new item may be the top of a chain that leads to the source object. Following first
  // children gets there: from D1 > S with source S, it stops at S.
  CXelTreeItem* item = w.newItem;
  while (item && item->GetObject() != w.sourceObject && !item->GetChildren().empty()) item = item->GetChildren().front();
  ViewsHost().ActivateView(view);
  if (nbx::ui::HTreeItem h = HandleOf(item)) {
    view->EnsureVisible(h);
    view->SelectItem(h);
  }
}

void RemoveOldDomainItems(CQuendalDocument* document, const std::vector<CXelTreeItem*>& items) {
  if (items.empty()) return;
  const int showDevices = GetShowDevicesInDomainView();
  for (CXelTreeItem* item : items) {
    // With devices hidden in the domain view, a mark or cut that refers to this device is dropped
    // before its item is released.
    if (item->GetObjectTypeCode() == kTypeDevice && !showDevices && document) {
      if (document->GetMarkedObject() == item->GetObject()) document->MarkObjectInstances(3, nullptr);
      if (document->GetCutObject() == item->GetObject()) document->SetCutItem(0, nullptr);
    }
    ReleaseAnywhere(item);
  }
  if (CQuendalTreeView* domainView = GetMainDomainView()) domainView->ClearTree();
}

// Marks again the first marked system of the active topology, so that new items carry the mark.
void RemarkBoldSystem(CQuendalDocument* document) {
  CXelTreeItem* root = GetActiveTopologyRootItem();
  CQuendalTreeView* view = ViewOfRoot(root, nullptr);
  if (!document || !root || !view) return;
  // An explicit stack replaces recursion. Children are pushed in reverse, so the first child is
  // taken first and the systems are met in tree order.
  std::vector<CXelTreeItem*> pending{root};
  while (!pending.empty()) {
    CXelTreeItem* i = pending.back();
    pending.pop_back();
    // The mark is read from the view's bold state, so items without a handle are passed over.
    if (i->GetObjectTypeCode() == kTypeSystem && HandleOf(i) && view->GetItemState(HandleOf(i), nbx::ui::kTvisBold)) {
      document->UpdateObjectItems(static_cast<CVpnObject*>(i->GetObject()), 2, nullptr);
      return;
    }
    for (auto it = i->GetChildren().rbegin(); it != i->GetChildren().rend(); ++it) pending.push_back(*it);
  }
}

void ShowExistingItem(const MoveWork& w) {
  // Callers must have set existing. If it can't be shown in a view, a message names the place
  // instead.
  CXelTreeItem* existing = w.existing;
  CQuendalTreeView* view = ViewOfRoot(existing->GetRoot(), nullptr);
  if (view && HandleOf(existing)) {
    ViewsHost().ActivateView(view);
    view->EnsureVisible(HandleOf(existing));
    view->SelectItem(HandleOf(existing));
    return;
  }
  // For equal types the object would have been a sibling of the target, so the container to name
  // is the target's parent.
  CXelObject* where = w.sourceType == w.targetType ? w.targetParent : w.targetObject;
  MoveText::message(IDS_MOVE_ALREADY_IN, nbx::ui::kMbIconInformation, {ObjectName(w.sourceObject), ObjectName(where)});
}

}  // namespace

// Plane 1 is the topology and plane 2 the domains; other combinations, including domains to
// topology, return 0. The work goes in two stages: one branch checks and fills w, then the common
// end selects the result, releases old items and marks devices.
int CQuendalTreeView::MoveOrCopyItem(int sourcePlane, int targetPlane, CXelTreeItem* source, CXelTreeItem* target,
                                     int effect, int interactive) {
  if (!source || !target || !source->GetObject() || !target->GetObject()) return 0;
  // A branch copied below itself would never end.
  if (target->HasAncestor(source)) return 0;
  MoveWork w;
  w.source = source;
  w.target = target;
  w.sourceObject = source->GetObject();
  w.sourceParentItem = source->GetParent();
  w.sourceParent = ObjectOf(w.sourceParentItem);
  w.targetObject = target->GetObject();
  w.targetParentItem = target->GetParent();
  w.targetParent = ObjectOf(w.targetParentItem);
  w.sourceType = w.sourceObject->GetTypeCode();
  w.targetType = w.targetObject->GetTypeCode();
  w.interactive = interactive;
  CXelTreeItem* targetRoot = target->GetRoot();
  w.realPlane = targetRoot && (targetRoot == DocumentRoot(RootSlotRealDomain) || targetRoot == DocumentRoot(RootSlotRealTopology));
  // By default the object becomes the first child of the target. Branches that want it beside the
  // target change both values together: the target's parent, and the target as position.
  w.newParent = target;
  w.position = TVI_FIRST_ITEM;
  const std::uint32_t st = w.sourceType;

  // An object dropped on itself, perhaps through another of its items, is only shown. Nothing is
  // placed and the result is 0.
  if (w.sourceObject == w.targetObject) {
    w.existing = target;
  } else if (sourcePlane == 2 && targetPlane == 2 && effect == 4) {
    if (interactive && !HoldsRight(kRightReorderDomains)) {
      MoveText::message(IDS_MOVE_NOT_ALLOWED_REORDER_DOMAIN, nbx::ui::kMbIconError, Login());
      return 0;
    }
    // Siblings are reordered around the target; a source from another parent goes inside the
    // target as its first child.
    if (w.sourceParentItem == w.targetParentItem) {
      w.newParent = w.targetParentItem;
      w.position = target;
    }
    if (!w.newParent) return 0;
    w.placed = true;
    w.newItem = CopyItemBranch(w.newParent, source, w.position);
  } else if (sourcePlane == 1 && targetPlane == 1 && effect == 4 && st != kTypeManager && st != kTypeDevice &&
             st != kTypeSystem) {
    if (interactive && !HoldsRight(kRightReorderTopo)) {
      MoveText::message(IDS_MOVE_NOT_ALLOWED_REORDER_TOPOLOGY, nbx::ui::kMbIconError, Login());
      return 0;
    }
    // Sharing either the type or the parent is enough to land beside the target, so a group can
    // also be ordered next to one under another parent.
    if (w.sourceType == w.targetType || w.sourceParentItem == w.targetParentItem) {
      w.newParent = w.targetParentItem;
      w.position = target;
    }
    if (!w.newParent) return 0;
    w.placed = true;
    w.newItem = CopyItemBranch(w.newParent, source, w.position);
  } else if (sourcePlane == 1 && targetPlane == 1) {
    if (!MoveInTopology(*this, w, effect)) return 0;
  } else if (sourcePlane == 1 && targetPlane == 2) {
    if (!PlaceIntoDomainPlane(w)) return 0;
    w.journalled = w.placed;
  } else {
    return 0;
  }

  CQuendalTreeView* targetView =
      ViewOfRoot(targetPlane == 2 ? GetActiveDomainRootItem() : GetActiveTopologyRootItem(), this);
  if (w.placed && w.newItem) {
    if (targetPlane == 2 && !GetShowDevicesInDomainView()) SelectItemInDomainView(targetView, w);
    else SelectMovedItem(targetView, w);
    // Old items go only now that the new one exists: an object goes with its last item, so the
    // reverse order could lose the object being moved.
    RemoveOldDomainItems(m_pDocument, w.oldDomainItems);
    for (CXelTreeItem* i : w.itemsToDelete) ReleaseAnywhere(i);
    if (interactive) {
      RemarkBoldSystem(m_pDocument);
      if (w.journalled) {
        if (targetPlane == 2) {
          const bool group = st == kTypeClientGroup || st == kTypeQuilGroup;
          // A group added to something below a domain marks no devices; dropped on the domain
          // itself, it does.
          if (!group || w.targetType == kTypeDomain) MarkDevicesForItem(w.newItem, 0, 1);
        } else {
          MarkDevicesForItem(w.newItem, 1, 1);
          if (w.markAll) MarkAllDevicesToUpdate();
        }
      }
    }
    // Set for silent moves as well, but not when an existing item was merely shown.
    if (m_pDocument) m_pDocument->SetModifiedFlag(1);
  } else if (w.existing) {
    ShowExistingItem(w);
  }
  return w.placed ? 1 : 0;
}

int CQuendalTreeView::RunMoveOrCopy(int sourcePlane, int targetPlane, CXelTreeItem* source, CXelTreeItem* target,
                                    int effect, int interactive) {
  // MoveOrCopyItem has many early returns; wrapping it here makes TipsBack follow TipsOff on each
  // of them.
  TipsOff(m_pDocument);
  const int result = MoveOrCopyItem(sourcePlane, targetPlane, source, target, effect, interactive);
  TipsBack(m_pDocument);
  return result;
}
