// Putting topology objects into domains, tunnels and forwards of the domain plane.
#include <algorithm>

#include "app/accessors.h"
#include "app/rights.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "document/update.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/rules.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "moves.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "views/treeview.h"
#include "viewsupport.h"

namespace {

constexpr int kRightAddDomainItem = 76;
// Bits of a domain's role, tested with & so that a role value may carry several of them.
enum : std::uint32_t { kRoleAudit = 0x20, kRoleUpdate = 0x10, kRoleOcsp = 0x40 };

// Looks one level down only and returns null when nothing matches. Callers use a hit to turn a
// repeated drop into w.existing instead of inserting a second item.
CXelTreeItem* DirectChildOf(CXelTreeItem* parent, CXelObject* object) {
  for (CXelTreeItem* c : parent->GetChildren())
    if (c->GetObject() == object) return c;
  return nullptr;
}

// Searches the whole subtree, but not the item itself.
bool Holds(CXelTreeItem* item, CXelObject* object) {
  for (CXelTreeItem* c : item->GetChildren())
    if (c->GetObject() == object || Holds(c, object)) return true;
  return false;
}

// The systems below the domain's item (its servers).
void CollectServers(CXelTreeItem* item, std::vector<CXelObject*>& out) {
  for (CXelTreeItem* c : item->GetChildren()) {
    // A system shown under several items is collected once; the limit on OCSP servers counts
    // distinct systems, not items.
    if (c->GetObjectTypeCode() == kTypeSystem && std::find(out.begin(), out.end(), c->GetObject()) == out.end())
      out.push_back(c->GetObject());
    CollectServers(c, out);
  }
}

// Another domain of the role, directly under the domain root, already holds the device.
bool InOtherRoleDomain(CXelTreeItem* domainItem, CXelObject* device, std::uint32_t role) {
  CXelTreeItem* root = domainItem->GetParent();
  if (!root) return false;
  for (CXelTreeItem* c : root->GetChildren()) {
    auto* d = dynamic_cast<CVpnDomain*>(c->GetObject());
    // The domain being dropped on is skipped, so a device that it already holds is not refused by
    // its own presence. The cast gives null for siblings that are not domains.
    if (c != domainItem && d && (d->GetRole() & role) && Holds(c, device)) return true;
  }
  return false;
}

// The anchor below the domain: among the devices on the source's path (top down), the target as
// soon as it shows one of them, else the item below the domain of the deepest one placed there.
CXelTreeItem* FindPlacedDeviceItem(CXelTreeItem* target, CXelTreeItem* source, CXelTreeItem* domainItem) {
  // Example: the source path is A, B, S with A and B devices. A target showing A or B is returned
  // at once. Otherwise B is looked for below the domain first, then A, so S lands as deep as the
  // devices already placed allow.
  std::vector<CXelTreeItem*> devices;
  for (CXelTreeItem* i : PathBelowInternet(source))
    if (i->GetObjectTypeCode() == kTypeDevice) devices.push_back(i);
  for (CXelTreeItem* d : devices)
    if (target->GetObject() == d->GetObject()) return target;
  for (auto it = devices.rbegin(); it != devices.rend(); ++it)
    if (CXelTreeItem* placed = CQuendalTreeView::FindChildItemForObject(domainItem, 1, (*it)->GetObject(), nullptr))
      return placed;
  return nullptr;
}

bool CheckChainForDomain(const MoveWork& w, CVpnDomain* domain, const std::vector<CXelTreeItem*>& chain) {
  // Moves flagged realPlane skip the checks on levels, keys and capabilities throughout this
  // placement code.
  if (w.realPlane) return true;
  // Every link is checked, not only the dropped object, because BuildChain will place all of them
  // in the domain.
  for (CXelTreeItem* link : chain) {
    CXelObject* o = link->GetObject();
    switch (o->GetTypeCode()) {
      case kTypeDevice: {
        auto* device = static_cast<CVpnDevice*>(o);
        if (!CheckDeviceCryptography(device, domain) || !CheckZephKeyCombination(device, domain)) return false;
        if (domain->IsIkeSaGeneration() && !device->IsHalvex()) {
          MoveText::message(IDS_MOVE_DROP_NOT_HALVEX_IKE, nbx::ui::kMbIconWarning);
          return false;
        }
        break;
      }
      case kTypeSystem: {
        // The system's parent is read from the topology item, so this tells whether it stands
        // directly on the Internet there, not where it will stand in the domain.
        const bool onInternet = ParentObjectOf(link) && ParentObjectOf(link)->GetTypeCode() == kTypeInternet;
        // The level checks return non-zero for a refusal, the opposite sense of the device checks
        // above.
        if (CheckDomainSystemLevels(domain, static_cast<CVpnSystem*>(o), onInternet ? 1 : 0)) return false;
        break;
      }
      case kTypeQuilGroup:
        if (CheckDomainQuilGroupLevels(domain, o, 0)) return false;
        break;
      default: break;
    }
  }
  // The chain holds only what is still to be added. A device with a system behind it gives 2 and
  // passes; two nested devices and a system give 3 and are refused, unless the outer device is
  // already placed and so absent from the chain.
  if (domain->IsIkeSaGeneration() && chain.size() > 2) {
    MoveText::message(IDS_MOVE_DROP_TWO_LEVELS_IKE, nbx::ui::kMbIconWarning);
    return false;
  }
  return true;
}

bool CheckKeysCombination(const MoveWork& w, CXelTreeItem* domainItem, const std::vector<CXelTreeItem*>& chain) {
  auto* domain = static_cast<CVpnDomain*>(domainItem->GetObject());
  // Domains of security level 1 take no part in this rule, neither as the destination here nor as
  // the other domain below.
  if (w.realPlane || domain->GetSecurityLevel() == 1) return true;
  CXelObject* device = nullptr;
  // The first device or system from the top decides. A system that leads the chain, because its
  // devices are already placed, stands for the device it is behind in the topology.
  for (CXelTreeItem* link : chain) {
    const std::uint32_t t = link->GetObjectTypeCode();
    if (t == kTypeDevice) device = link->GetObject();
    else if (t == kTypeSystem) device = ParentObjectOf(link);
    if (t == kTypeDevice || t == kTypeSystem) break;
  }
  // A system with no device in front of it has no key setting to share between domains, so it
  // passes.
  if (!device || device->GetTypeCode() != kTypeDevice) return true;
  // Goes through every place the device has under the active domain root and compares the domain
  // around each with the destination. One domain that differs in the systems-keys setting is
  // enough to refuse.
  const std::vector<CXelTreeItem*>* items = device->GetTreeItems(GetActiveDomainRootItem());
  if (items)
    for (CXelTreeItem* i : *items) {
      CXelTreeItem* di = i->FindAncestorOfType(kTypeDomain, 0);
      auto* other = di ? static_cast<CVpnDomain*>(di->GetObject()) : nullptr;
      if (other && other != domain && other->GetSecurityLevel() != 1 &&
          other->IsSystemsKeysCombination() != domain->IsSystemsKeysCombination()) {
        MoveText::message(IDS_MOVE_KEYS_COMBINATION, nbx::ui::kMbIconWarning);
        return false;
      }
    }
  return true;
}

// A client or QUIL group dropped on the domain or on a device of it.
bool PlaceGroup(MoveWork& w, CXelTreeItem* domainItem) {
  auto* domain = static_cast<CVpnDomain*>(domainItem->GetObject());
  const bool quil = w.sourceType == kTypeQuilGroup;
  CXelTreeItem* destination = nullptr;
  // On the domain itself the two kinds of group have opposite conditions: a client group is
  // refused when the domain generates IKE SAs, a QUIL group when it does not. A drop on a device
  // skips both tests.
  if (w.target == domainItem) {
    if (!quil && domain->IsIkeSaGeneration()) {
      MoveText::message(IDS_MOVE_GROUP_IKE, nbx::ui::kMbIconInformation, {ObjectName(w.sourceObject), ObjectName(domain)});
      return false;
    }
    if (quil && !domain->IsIkeSaGeneration()) {
      MoveText::message(IDS_MOVE_QUIL_NEEDS_IKE, nbx::ui::kMbIconInformation, {ObjectName(w.sourceObject), ObjectName(domain)});
      return false;
    }
    destination = domainItem;
  } else if (w.targetType == kTypeDevice) {
    destination = w.target;
  }
  // A target that is neither the domain nor a device is refused without a message.
  if (!destination) return false;
  // The group is already there: success is reported with w.existing set and w.placed untouched, so
  // nothing is inserted or journalled.
  if ((w.existing = DirectChildOf(destination, w.sourceObject))) return true;
  // The cast gives null when the destination is the domain, so the client capability is asked of
  // devices only.
  auto* device = dynamic_cast<CVpnDevice*>(destination->GetObject());
  if (!w.realPlane && device && !device->CanManageClients()) {
    MoveText::message(IDS_MOVE_NO_CLIENT_CAPABILITY, nbx::ui::kMbIconInformation, {ObjectName(device)});
    return false;
  }
  if (!quil && !w.realPlane && !IsClientsIpsecSupport() &&
      (domain->GetSecurityLevel() == 2 || domain->GetSecurityLevel() == 6)) {
    MoveText::message(IDS_MOVE_CLIENTS_NOT_UPGRADED, nbx::ui::kMbIconInformation, {ObjectName(domain)});
    return false;
  }
  if (!quil && destination == domainItem) {
    // The group on the domain replaces its namesakes standing directly under the domain's devices.
    std::vector<CXelTreeItem*> namesakes;
    // Walks the entire domain subtree. Only groups whose direct parent is a device are collected,
    // matched by name, so a distinct group object of the same name is replaced too.
    std::vector<CXelTreeItem*> pending{domainItem};
    while (!pending.empty()) {
      CXelTreeItem* i = pending.back();
      pending.pop_back();
      for (CXelTreeItem* c : i->GetChildren()) {
        if (c->GetObjectTypeCode() == kTypeClientGroup && i->GetObjectTypeCode() == kTypeDevice &&
            ObjectName(c->GetObject()) == ObjectName(w.sourceObject))
          namesakes.push_back(c);
        pending.push_back(c);
      }
    }
    // Released after the walk has finished, because removing items during it would change the
    // child lists being iterated.
    for (CXelTreeItem* n : namesakes) ReleaseAnywhere(n);
  }
  w.newParent = destination;
  w.position = TVI_LAST_ITEM;
  w.newItem = CQuendalTreeView::InsertItemForObject(destination, w.sourceObject, TVI_LAST_ITEM);
  if (!w.newItem) return false;
  // A client group brings its children along as new items for the same objects; a QUIL group is
  // placed without its children.
  if (!quil)
    for (CXelTreeItem* c : w.source->GetChildren()) w.newItem->AddChild(c->GetObject());
  w.placed = true;
  // The record names the domain even when the group went under one of its devices.
  JournalPutObjectIntoDomain(static_cast<CVpnObject*>(w.sourceObject), domain);
  return true;
}

}  // namespace

// False means the drop was refused. True with w.existing means the object was already there, and
// w.placed is set only when a new item was made, so callers must look at both and not just at the
// result.
bool PlaceIntoDomainPlane(MoveWork& w) {
  if (!IsWholeTopologyDisplayed()) return false;
  // The right is asked only for drops made by the user; calls with interactive unset pass without
  // it.
  if (w.interactive && !HoldsRight(kRightAddDomainItem)) {
    MoveText::message(IDS_MOVE_NOT_ALLOWED_DOMAIN_ITEM, nbx::ui::kMbIconError, {GetCurrentUserLogin()});
    return false;
  }
  // The second argument 1 lets the target itself count, so a drop directly on a domain finds that
  // domain. PlaceGroup relies on this when it compares the two.
  CXelTreeItem* domainItem = w.target->FindAncestorOfType(kTypeDomain, 1);
  if (!domainItem) {
    CXelTreeItem* home = w.target->FindAncestorOfType(kTypeTunnel, 1);
    if (!home) home = w.target->FindAncestorOfType(kTypeForward, 1);
    if (!home) return false;
    const std::uint32_t tp = w.targetParent ? w.targetParent->GetTypeCode() : 0;
    // Dropping on an item of the same type, or on anything directly under a channel, places the
    // object beside the target, at its position under its parent. In the other case w.newParent
    // stays as the caller set it and the object goes last.
    if (w.sourceType == w.targetType || tp == kTypeChannelA || tp == kTypeChannelB) {
      w.newParent = w.targetParentItem;
      w.position = w.target;
    } else {
      w.position = TVI_LAST_ITEM;
    }
    if (!w.newParent) return false;
    if ((w.existing = DirectChildOf(w.newParent, w.sourceObject))) return true;
    w.newItem = CQuendalTreeView::InsertItemForObject(w.newParent, w.sourceObject, w.position);
    if (!w.newItem) return false;
    // Only a device placed directly under the tunnel or forward gets channels; one placed deeper,
    // for instance under a channel, does not.
    if (w.sourceType == kTypeDevice && w.newParent == home) CQuendalTreeView::AddTunnelChannels(w.newItem);
    w.placed = true;
    return true;
  }
  if (w.sourceType == kTypeClientGroup || w.sourceType == kTypeQuilGroup) return PlaceGroup(w, domainItem);

  auto* domain = static_cast<CVpnDomain*>(domainItem->GetObject());
  auto* object = static_cast<CVpnObject*>(w.sourceObject);
  // One common bit is enough: roles 0x30 pass for a domain role 0x20, as 0x30 & 0x20 is 0x20,
  // while roles 0x10 give 0 and are refused.
  if (!w.realPlane && w.sourceType == kTypeSystem && !(object->GetRoles() & domain->GetRole())) {
    MoveText::message(IDS_MOVE_ROLES, nbx::ui::kMbIconError, {object->GetServerRoleNames(), GetSecurityFeatureName(domain->GetRole())});
    return false;
  }
  if (!w.realPlane && domain->IsRoleDomain()) {
    // The device the role limits apply to: the source itself, or the device directly in front of
    // it. It stays null for an object with no such device, which the audit and update limits then
    // do not restrict.
    CXelObject* device = w.sourceType == kTypeDevice ? w.sourceObject
                         : w.sourceParent && w.sourceParent->GetTypeCode() == kTypeDevice ? w.sourceParent
                                                                                          : nullptr;
    const std::uint32_t role = domain->GetRole();
    // A device may appear in one audit domain at most, and the same goes for update domains below;
    // the two limits are independent of each other.
    if ((role & kRoleAudit) && device && InOtherRoleDomain(domainItem, device, kRoleAudit)) {
      MoveText::message(IDS_MOVE_ONE_AUDIT_DOMAIN, nbx::ui::kMbIconError);
      return false;
    }
    if ((role & kRoleUpdate) && device && InOtherRoleDomain(domainItem, device, kRoleUpdate)) {
      MoveText::message(IDS_MOVE_ONE_UPDATE_DOMAIN, nbx::ui::kMbIconError);
      return false;
    }
    if (role & kRoleOcsp) {
      if (w.sourceType == kTypeSystem) {
        std::vector<CXelObject*> servers;
        CollectServers(domainItem, servers);
        // With two servers in the domain a third is refused, but a system that is already one of
        // the two may be dropped again, for example on another item.
        if (std::find(servers.begin(), servers.end(), w.sourceObject) == servers.end() && servers.size() >= 2) {
          MoveText::message(IDS_MOVE_OCSP_TWO_SERVERS, nbx::ui::kMbIconError);
          return false;
        }
      } else if (auto* d = dynamic_cast<CVpnDevice*>(w.sourceObject)) {
        if (!d->IsHalvex()) {
          MoveText::message(IDS_MOVE_OCSP_HALVEX_ONLY, nbx::ui::kMbIconError);
          return false;
        }
        CVpnDomain* other = d->FindDomainWithSecurityFeature(kRoleOcsp);
        // Finding this same domain is no conflict; only a different OCSP domain blocks the device.
        if (other && other != domain) {
          MoveText::message(IDS_MOVE_OCSP_ONE_DOMAIN, nbx::ui::kMbIconError);
          return false;
        }
      }
    }
  }
  // For a drop on an item of the source's own type the search starts at the target's parent, since
  // the object would then be a sibling of the target and not its child.
  w.existing = CQuendalTreeView::FindChildItemForObject(w.sourceType == w.targetType ? w.targetParentItem : w.target, 1,
                                                        w.sourceObject, w.sourceParent);
  if (w.existing) return true;
  CXelTreeItem* anchor = FindPlacedDeviceItem(w.target, w.source, domainItem);
  CXelObject* anchorObject = anchor ? anchor->GetObject() : nullptr;
  if (!anchor) anchor = domainItem;
  // The source and its topology ancestors below the anchor's object, top down.
  std::vector<CXelTreeItem*> chain;
  for (CXelTreeItem* i : PathBelowInternet(w.source)) {
    // Meeting the anchor discards what came before it. With path A, B, S and anchor B, A is
    // pushed, B clears the list and S remains, so only S is created below B.
    if (anchorObject && i->GetObject() == anchorObject) {
      chain.clear();
      continue;
    }
    chain.push_back(i);
  }
  // The source is itself the object the anchor shows, so it is already placed and the anchor is
  // reported as the existing item.
  if (chain.empty()) {
    w.existing = anchor;
    return true;
  }
  // Both checks come before BuildChain, so a refusal leaves the domain tree unchanged.
  if (!CheckChainForDomain(w, domain, chain) || !CheckKeysCombination(w, domainItem, chain)) return false;
  w.newItem = BuildChain(anchor, chain, &w.newParent);
  w.position = TVI_LAST_ITEM;
  // The journal entry is written only once an item exists, and it names the dropped object, not
  // the devices added above it.
  if (w.newItem) {
    JournalPutObjectIntoDomain(object, domain);
    w.placed = true;
  }
  return true;
}
