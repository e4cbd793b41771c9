// The drop rules: whether a dragged or cut item may go onto a target, and with which effect.
#include "app/rights.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/rules.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "moves.h"
#include "platform/ui/tree_ctrl.h"
#include "views/treeview.h"

namespace {

// Right numbers for HoldsRight. Moving and reordering are separate rights, and GetDropEffect picks
// one from the effect it has worked out.
enum : int { kRightMove = 68, kRightReorderTopology = 69, kRightReorderDomain = 70, kRightMoveInDomain = 74,
             kRightDomainItem = 76 };

// Null and objects that are not systems give false, as the cast then yields null.
bool IsAnySystem(const CXelObject* o) {
  auto* s = dynamic_cast<const CVpnSystem*>(o);
  return s && s->IsAnySystem();
}
bool IsChannel(std::uint32_t t) { return t == kTypeChannelA || t == kTypeChannelB; }
bool IsManagerOrSystem(std::uint32_t t) { return t == kTypeManager || t == kTypeSystem; }

int CountItemsBelowDomain(CXelTreeItem*, CXelTreeItem* item, void* found) {
  if (item->FindAncestorOfType(kTypeDomain, 0)) {
    *static_cast<int*>(found) = 1;
    return 0;
  }
  return 1;
}

// One of the object's items under the root lies below a domain.
bool HasItemBelowDomain(CXelObject* object, CXelTreeItem* root) {
  int found = 0;
  // Without an object or a root there is nothing to walk and the answer is false.
  if (object && root) object->ForEachTreeItem(root, CountItemsBelowDomain, 1, &found);
  return found != 0;
}

// Drops inside the topology plane, the rows tried from the top; -1 when the right test is skipped.
int TopologyEffect(CXelTreeItem* source, CXelTreeItem* target, unsigned keyState, int rightButton) {
  // Both items and their objects must be non-null; GetDropEffect has checked that before the call.
  // The parent objects may be null and are tested at each use.
  CXelObject* s = ObjectOf(source);
  CXelObject* t = ObjectOf(target);
  CXelObject* sp = ParentObjectOf(source);
  CXelObject* tp = ParentObjectOf(target);
  const std::uint32_t st = s->GetTypeCode(), tt = t->GetTypeCode();
  const bool rightDrag = (keyState & static_cast<unsigned>(rightButton)) != 0;
  const bool ctrl = (keyState & nbx::ui::kMkControl) != 0;
  const bool onInternet = tt == kTypeInternet;
  const bool underInternet = tp && tp->GetTypeCode() == kTypeInternet;
  // Ctrl wins over the right button: Ctrl with either button gives 2, the right button alone gives
  // 4, a plain drag gives 2. GetDropEffect later matches 2 with the move rights and 4 with the
  // reorder right.
  const int byButton = ctrl ? 2 : rightDrag ? 4 : 2;
  // Groups can only be reordered in the topology, and only on the Internet item or on something
  // directly under it.
  if ((st == kTypeClientGroup || st == kTypeQuilGroup) && (onInternet || underInternet)) return 4;
  if (st == kTypeDevice) {
    if (onInternet || tt == kTypeManager || tt == kTypeSystem) return 4;
    // On its own parent a device is only reordered. On another device the right button chooses
    // between 4 and 2, and Ctrl is not consulted.
    if (tt == kTypeDevice) return sp == t ? 4 : rightDrag ? 4 : 2;
    return 0;
  }
  // A device that already protects such a manager takes no further one; GetDropEffect turns the
  // negative value into no effect.
  if (st == kTypeManager && tt == kTypeDevice && static_cast<CVpnDevice*>(t)->CountProtectedSecurizedManagers() > 0)
    return -1;
  if (!IsManagerOrSystem(st)) return 0;
  // From here the order of the rows matters. These two come first, so moving to or from the
  // Internet level is 2 whatever the button, before byButton can apply.
  if (onInternet || (underInternet && tt != kTypeDevice && tt != kTypeClientGroup)) return 2;
  if (sp && sp->GetTypeCode() == kTypeInternet && tt == kTypeDevice) return 2;
  // Example: a system under device D1 dragged with the right button gives 4 on another device D2.
  // On D1 itself this row fails and the last one gives 4 even for a plain drag.
  if (tt == kTypeDevice && sp != t) return byButton;
  if (IsManagerOrSystem(tt) && sp != tp) return byButton;
  if (tt == kTypeDevice || IsManagerOrSystem(tt)) return 4;  // its own parent, or a sibling
  return 0;
}

// A device strictly between the item and the Internet is a first-generation ZEPH.
bool ZephOnPath(CXelTreeItem* item) {
  // Starts at the parent, so the item itself does not count, and stops at the Internet or at the
  // top of the tree.
  for (CXelTreeItem* p = item ? item->GetParent() : nullptr; p && p->GetObjectTypeCode() != kTypeInternet;
       p = p->GetParent())
    if (auto* d = dynamic_cast<CVpnDevice*>(p->GetObject()); d && d->IsZeph()) return true;
  return false;
}

// Drops from the topology plane into a domain (the right already held).
int DomainEffect(CXelTreeItem* source, CXelTreeItem* target, CXelTreeItem* domainItem) {
  auto* d = static_cast<CVpnDomain*>(domainItem->GetObject());
  CXelObject* s = ObjectOf(source);
  CXelObject* t = ObjectOf(target);
  CXelObject* sp = ParentObjectOf(source);
  CXelObject* tp = ParentObjectOf(target);
  const std::uint32_t st = s->GetTypeCode(), tt = t->GetTypeCode();
  const bool onDomain = t == d;
  const unsigned level = d->GetSecurityLevel();
  switch (st) {
    case kTypeDevice: {
      auto* device = static_cast<CVpnDevice*>(s);
      if (d->IsRoleDomain() && device->IsZeph()) return 0;
      // A device with a protected manager stays out of domains whose host has a system role or is
      // the DHCP server.
      if (device->HasProtectedSecurizedManager() && (HostHasSystemRole(d) || HostIsDhcpServer(d))) return 0;
      return onDomain || tt == kTypeDevice ? 1 : 0;
    }
    case kTypeSystem: {
      if (d->IsRoleDomain() && ZephOnPath(source)) return 0;
      const bool behindDevice = sp && sp->GetTypeCode() == kTypeDevice;
      // A system behind a device may go on the domain, on its own device, on a system that is not
      // behind a device, or beside a system or client group of its own device. Dropping it on a
      // different device gives 0.
      if (behindDevice) {
        if (onDomain) return 1;
        if (tt == kTypeDevice && t == sp) return 1;
        if (tt == kTypeSystem && !(tp && tp->GetTypeCode() == kTypeDevice)) return 1;
        if ((tt == kTypeSystem || tt == kTypeClientGroup) && tp == sp) return 1;
        return 0;
      }
      // A system with no device directly in front of it enters only domains of level 1, on
      // whatever target inside them.
      return level == 1 ? 1 : 0;
    }
    case kTypeClientGroup: {
      auto* g = static_cast<CVpnClientGroup*>(s);
      if (d->IsRoleDomain() || !onDomain) return 0;
      // The client kinds differ in the levels they accept: level 7 takes full AES providers and
      // type 1 clients, levels 2 and 6 take type 1 and software clients. A group failing one row
      // may still pass a later one.
      if (g->IsFullAesProvider() && level == 7) return 1;
      if (g->IsClientType1() && (level == 7 || level == 6 || level == 2)) return 1;
      if (g->IsSoftwareClientType() && (level == 6 || level == 2)) return 1;
      return 0;
    }
    case kTypeQuilGroup:
      if (d->IsRoleDomain()) return 0;
      return level == 7 && onDomain ? 1 : 0;
    case kTypeManager: {
      auto* m = static_cast<CVpnBaseManager*>(s);
      // Needs all of these at once: an audit server as host, a manager of the IsYrt kind standing
      // behind a device, and the domain or a device as target.
      return HostIsAuditServer(d) && m->IsYrt() && !IsManagerNotBehindDevice(source) && (onDomain || tt == kTypeDevice)
                 ? 1
                 : 0;
    }
    default: return 0;
  }
}

// Drops into a tunnel (forward false) or a forward of the domain plane; no right asked.
int OrganisationalEffect(CXelTreeItem* source, CXelTreeItem* target, bool forward) {
  const std::uint32_t st = ObjectOf(source)->GetTypeCode(), tt = ObjectOf(target)->GetTypeCode();
  CXelObject* tp = ParentObjectOf(target);
  const std::uint32_t home = forward ? kTypeForward : kTypeTunnel;
  const std::uint32_t peer = forward ? kTypeManager : kTypeSystem;  // the other kind that may go there
  if (st == kTypeDevice) return tt == home || IsChannel(tt) || tt == kTypeDevice || tt == peer ? 1 : 0;
  if (st == peer) {
    // A device directly under the tunnel or forward takes no peer object, so it has to go to a
    // channel or to a device further down.
    if (tt == kTypeDevice) return tp && tp->GetTypeCode() == home ? 0 : 1;
    return IsChannel(tt) || tt == peer ? 1 : 0;
  }
  return 0;
}

}  // namespace

int CQuendalTreeView::GetDropEffect(int sourcePlane, int targetPlane, CXelTreeItem* source, CXelTreeItem* target,
                                    unsigned keyState, int rightButton) {
  if (!source || !target || !source->GetObject() || !target->GetObject()) return 0;
  // A target below the source is refused, as the move would place the item inside its own subtree.
  if (target->HasAncestor(source)) return 0;
  const std::uint32_t st = source->GetObjectTypeCode();
  if (st == kTypeTunnel || IsChannel(st) || st == kTypeForward) return 0;
  const std::uint32_t tt = target->GetObjectTypeCode();
  if (sourcePlane == 2 && targetPlane == 2) {
    if (tt == kTypeTunnel || tt == kTypeForward) return 0;
    // Inside the domain plane items are only reordered: the target must be the source's own parent
    // or one of its siblings.
    if (source->GetParent() != target && source->GetParent() != target->GetParent()) return 0;
    return HoldsRight(kRightReorderDomain) ? 4 : 0;
  }
  if (sourcePlane == 1 && targetPlane == 2) {
    // The domain is looked for first, and the target itself counts, so the right for domain items
    // is asked there and not for tunnels and forwards.
    if (CXelTreeItem* domain = target->FindAncestorOfType(kTypeDomain, 1))
      return HoldsRight(kRightDomainItem) ? DomainEffect(source, target, domain) : 0;
    if (target->FindAncestorOfType(kTypeTunnel, 1)) return OrganisationalEffect(source, target, false);
    if (target->FindAncestorOfType(kTypeForward, 1)) return OrganisationalEffect(source, target, true);
    return 0;
  }
  if (sourcePlane == 1 && targetPlane == 1) {
    if (IsAnySystem(source->GetObject()) || IsAnySystem(target->GetObject())) return 0;
    const int effect = TopologyEffect(source, target, keyState, rightButton);
    // Covers both 0 and the -1 of a skipped right test, so neither reaches the rights below.
    if (effect <= 0) return 0;
    if (effect == 4) return HoldsRight(kRightReorderTopology) ? 4 : 0;
    if (effect == 2)
      return HoldsRight(HasItemBelowDomain(source->GetObject(), ActiveViewRoot()) ? kRightMoveInDomain : kRightMove) ? 2
                                                                                                                  : 0;
    return effect;
  }
  // Other plane pairs, such as from the domain plane back to the topology, allow no drop.
  return 0;
}
