// The class generation rules: within a security domain (standard and role domains), for the tunnel
// and forward objects, and outside the domains (managers, supervisors, VRRP, trap receivers, the
// served groups).
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/accessors.h"
#include "classes_internal.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/zephdevice.h"

using classes::ClassRequest;
using classes::ClassesLock;
using classes::Submit;

namespace {

using Items = std::vector<CXelTreeItem*>;

CVpnDevice* deviceOf(const CXelTreeItem* item) { return dynamic_cast<CVpnDevice*>(item->GetObject()); }
CVpnSystem* systemOf(const CXelTreeItem* item) { return dynamic_cast<CVpnSystem*>(item->GetObject()); }
CVpnBaseManager* managerOf(const CXelTreeItem* item) { return dynamic_cast<CVpnBaseManager*>(item->GetObject()); }

// Pre-order walk below `root` (root excluded): f answers 0 to stop, -1 to skip the item's subtree.
template <class F>
int walkBelow(CXelTreeItem* root, F&& f) {
  for (CXelTreeItem* child : root->GetChildren()) {
    const int r = f(child);
    if (r == 0) return 0;
    // An answer of -1 leaves out this child's subtree but goes on with its siblings, while a 0
    // from any depth is passed up and ends the whole walk.
    if (r != -1 && !walkBelow(child, f)) return 0;
  }
  return 1;
}

// Takes devices at any depth, including those below other devices, in tree order. The starting
// item itself is left out.
Items devicesBelow(CXelTreeItem* root) {
  Items out;
  walkBelow(root, [&](CXelTreeItem* i) {
    if (deviceOf(i)) out.push_back(i);
    return 1;
  });
  return out;
}

Items systemsBelow(CXelTreeItem* root) {
  Items out;
  walkBelow(root, [&](CXelTreeItem* i) {
    if (systemOf(i)) out.push_back(i);
    return 1;
  });
  return out;
}

// Looks at the children alone. The rules use this to tie a system to the device it hangs directly
// from, so a system below a nested device is counted for that device.
Items directSystems(const CXelTreeItem* item) {
  Items out;
  for (CXelTreeItem* c : item->GetChildren())
    if (systemOf(c)) out.push_back(c);
  return out;
}

bool hasDirectDevice(const CXelTreeItem* item) {
  return std::any_of(item->GetChildren().begin(), item->GetChildren().end(), [](auto* c) { return deviceOf(c); });
}
bool hasDirectSystem(const CXelTreeItem* item) {
  return std::any_of(item->GetChildren().begin(), item->GetChildren().end(), [](auto* c) { return systemOf(c); });
}

// The nearest item above holding a device; none at the top.
CXelTreeItem* deviceAbove(const CXelTreeItem* item) {
  for (CXelTreeItem* p = item->GetParent(); p; p = p->GetParent())
    if (deviceOf(p)) return p;
  return nullptr;
}

bool isRootDevice(CVpnDomain* domain, const CVpnObject* device) {
  const auto& roots = domain->GetRootDevices();
  return std::find(roots.begin(), roots.end(), device) != roots.end();
}

// From the item's parent up to the domain item, a device met is a root device of the domain.
bool isBelowRootDevice(CVpnDomain* domain, CXelTreeItem* domainItem, const CXelTreeItem* item) {
  for (CXelTreeItem* p = item->GetParent(); p && p != domainItem; p = p->GetParent())
    if (CVpnDevice* d = deviceOf(p); d && isRootDevice(domain, d)) return true;
  return false;
}

// A missing device gives 0, so callers can pass the result of a failed search for the device
// above.
std::uint16_t mtuOf(const CVpnDevice* d) { return d ? static_cast<std::uint16_t>(d->m_mtu) : 0; }
bool compressionOf(const CVpnDevice* d) { return d && d->GetCompression() != 0; }

// A device that is not a CZephDevice is given the dummy key. Otherwise the result points into the
// device itself, which must outlive the request using it.
CVpnKd* kdOf(CVpnDevice* d) {
  auto* z = dynamic_cast<CZephDevice*>(d);
  return z ? &z->GetKd() : GetDummyKdKey();
}
CVpnKa* kaOf(CVpnDevice* d) {
  auto* z = dynamic_cast<CZephDevice*>(d);
  return z ? &z->GetKa() : GetDummyKaKey();
}

enum { kSpiSupervision = 0, kSpiAudit = 1, kSpiAddress = 2 };

// A request with the placeholder keys.
ClassRequest placeholder(CVpnDevice* owner, CXelObject* object, std::uint32_t address, std::uint32_t mask,
                         std::uint16_t security, char side, std::uint32_t kind) {
  ClassRequest r;
  r.owner = owner;
  r.object = object;
  r.address = address;
  r.inverseMask = mask;
  r.kd = GetDummyKdKey();
  r.ka = GetDummyKaKey();
  r.spi = r.ka->GetSpi();
  r.security = security;
  r.side = side;
  r.kind = kind;
  return r;
}

// A request for a system with its own keys.
ClassRequest ownKeys(CVpnDevice* owner, CVpnSystem* s, std::uint16_t security, char side, std::uint32_t kind) {
  ClassRequest r;
  r.owner = owner;
  r.object = s;
  r.address = s->GetAddress();
  r.inverseMask = s->GetInverseMask();
  r.kd = &s->GetKd();
  r.ka = &s->GetKa();
  r.spi = r.ka->GetSpi();
  r.security = security;
  r.side = side;
  r.kind = kind;
  return r;
}

// The two level tests choose the form of the cascade and transit requests: levels 1, 4 and 5 name
// the system's address range, levels 6 and 7 the IPsec address of the device holding it. At other
// levels those rules return 1 without submitting anything.
bool isForwardOrTransport(unsigned level) { return level == 1 || level == 4 || level == 5; }
bool isTunnelLevel(unsigned level) { return level == 6 || level == 7; }

// Domain rules share their walks: the domain, its item, its level and its devices and systems.
struct DomainScope {
  ClassGenerationContext context;
  CXelTreeItem* item;
  CVpnDomain* domain;
  unsigned level;
  Items devices;
  Items systems;

  DomainScope(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal, int step)
      : item(domainItem), domain(dynamic_cast<CVpnDomain*>(domainItem->GetObject())) {
    context.Init(params, domain);
    context.journal = journal;
    context.step = step;
    level = domain ? domain->GetSecurityLevel() : 0;
    devices = devicesBelow(domainItem);
    systems = systemsBelow(domainItem);
  }

  // A system of the domain outside the item's subtree; without forward, not beside the item.
  bool hasPeerSystem(const CXelTreeItem* d, bool forward) const {
    for (CXelTreeItem* s : systems) {
      if (s->HasAncestor(d)) continue;
      if (!forward && s->GetParent() == d->GetParent()) continue;
      return true;
    }
    return false;
  }
  // Returning 0 from the callback ends the walk at the first match, so the walk's own result is of
  // no use and found carries the answer.
  bool holdsType(std::uint32_t type) const {
    int found = 0;
    walkBelow(item, [&](CXelTreeItem* i) {
      if (i->GetObjectTypeCode() == type) found = 1;
      return found ? 0 : 1;
    });
    return found != 0;
  }

  // E is unrelated to D: not D, its nearest device above neither D nor above D, not at or below
  // D's nearest device above.
  static bool unrelated(const CXelTreeItem* d, CXelTreeItem* e) {
    if (e == d) return false;
    CXelTreeItem* eAbove = deviceAbove(e);
    if (eAbove && d->HasAncestor(eAbove)) return false;
    CXelTreeItem* dAbove = deviceAbove(d);
    if (dAbove && e->HasAncestor(dAbove)) return false;
    return true;
  }

  // The walk of the domain over the devices unrelated to D: a related device's subtree is skipped;
  // below each unrelated device its sub-devices are met once more.
  template <class F>
  int forEachUnrelated(const CXelTreeItem* d, F&& f) const {
    return walkBelow(item, [&](CXelTreeItem* e) {
      // An item that is not a device is entered rather than skipped, so devices below plain
      // containers are found.
      if (!deviceOf(e)) return 1;
      if (!unrelated(d, e)) return -1;
      if (!f(e)) return 0;
      for (CXelTreeItem* sub : devicesBelow(e))
        if (!f(sub)) return 0;
      return 1;
    });
  }
};

}  // namespace

// ---- Standard domains -----------------------------------------------------------------------------------

int GenerateSystemClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 2);
  if (!s.domain) return 1;
  // A client or quil group in the domain is enough to need the class, even when no other system is
  // there as a peer.
  const bool groups = s.holdsType(kTypeClientGroup) || s.holdsType(kTypeQuilGroup);
  bool transparentRoot = false;
  for (CVpnObject* r : s.domain->GetRootDevices())
    if (auto* d = dynamic_cast<CVpnDevice*>(r); d && d->IsTransparent()) transparentRoot = true;
  for (CXelTreeItem* di : s.devices) {
    CVpnDevice* d = deviceOf(di);
    for (CXelTreeItem* si : directSystems(di)) {
      if (!s.hasPeerSystem(di, s.level == 1) && !groups) continue;
      ClassRequest r = ownKeys(d, systemOf(si), static_cast<std::uint16_t>(s.level), 'A', 0);
      r.mtu = mtuOf(d);
      // Applies when the domain has transparent devices. A centralized domain narrows it further:
      // D must be a root device, or some root device must be transparent. A centralized domain
      // whose transparent devices are not roots therefore sets it on the root devices and leaves
      // the others at the default.
      if (s.domain->GetTransparentDevices() > 0 &&
          (!s.domain->IsCentralized() || isRootDevice(s.domain, d) || transparentRoot))
        r.alsoDomain = kClassKindRootOrTransparent;
      r.compress = compressionOf(d);
      if (!Submit(s.context, std::move(r))) return 0;
    }
  }
  return 1;
}

// Covers traffic that passes through D on its way to a device E nested below it, on D's side 'A'.
// The keys are placeholders because the classes let that traffic through under E's protection
// instead of using D's.
int GenerateCascadeClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 3);
  if (!s.domain) return 1;
  if (!isForwardOrTransport(s.level) && !isTunnelLevel(s.level)) return 1;
  for (CXelTreeItem* di : s.devices) {
    if (!s.hasPeerSystem(di, s.level == 1)) continue;
    CVpnDevice* d = deviceOf(di);
    for (CXelTreeItem* ei : devicesBelow(di)) {
      CVpnDevice* e = deviceOf(ei);
      for (CXelTreeItem* si : directSystems(ei)) {
        CVpnSystem* sys = systemOf(si);
        // At a tunnel level the request names E, so the loop over E's systems repeats the same
        // request: an E with three systems submits it three times. At levels 1, 4 and 5 the three
        // requests differ, one per system range.
        ClassRequest r = isTunnelLevel(s.level)
                             ? placeholder(d, e, e->GetIpsecAddress(), 0, 8, 'A', kClassKindAllDomains)
                             : placeholder(d, sys, sys->GetAddress(), sys->GetInverseMask(), 1, 'A', 0);
        if (!Submit(s.context, std::move(r))) return 0;
      }
    }
  }
  return 1;
}

// Pairs each device D with the systems of the other devices E and submits side 'B' requests for D.
// The request is built from E's data, since E is the other end: its IPsec address, MTU and
// compression, and the ports of its system.
int GeneratePeerClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 4);
  if (!s.domain) return 1;
  const bool centralized = s.domain->IsCentralized();
  for (CXelTreeItem* di : s.devices) {
    CVpnDevice* d = deviceOf(di);
    const bool dRoot = isRootDevice(s.domain, d);
    CXelTreeItem* dAbove = deviceAbove(di);
    for (CXelTreeItem* ei : s.devices) {
      if (ei->HasAncestor(di)) continue;  // D's own subtree
      CVpnDevice* e = deviceOf(ei);
      for (CXelTreeItem* si : directSystems(ei)) {
        // Above level 1, nesting rules a pair out: D must not lie below E, and the system must not
        // lie below the nearest device above D. Level 1 keeps these pairs.
        if (s.level != 1 && (di->HasAncestor(ei) || (dAbove && si->HasAncestor(dAbove)))) continue;
        // A device without systems of its own has no traffic to send to the peer, so it gets no
        // side 'B' class from this rule.
        if (!hasDirectSystem(di)) continue;
        // In a centralized domain one end of the pair has to be a root device. With root R and
        // plain devices P and Q, the pairs R-P and R-Q stay and P-Q is dropped.
        if (centralized && !dRoot && !isRootDevice(s.domain, e)) continue;
        // A root device also leaves out systems lying below a root device on the way up to the
        // domain item.
        if (centralized && dRoot && isBelowRootDevice(s.domain, s.item, si)) continue;
        // A device that itself lies below a root device gets no peer class in a centralized
        // domain.
        if (centralized && isBelowRootDevice(s.domain, s.item, di)) continue;
        CVpnSystem* sys = systemOf(si);
        const bool transparent = e->IsTransparent() != 0;
        // For a transparent E the security becomes 1, whatever the domain's level, and the kind
        // changes with it. Both must follow the same test.
        ClassRequest r = ownKeys(d, sys, transparent ? 1 : static_cast<std::uint16_t>(s.level), 'B',
                                 transparent ? std::uint32_t{kClassKindRootOrTransparent} : 0u);
        r.peerAddress = e->GetIpsecAddress();
        r.mtu = mtuOf(e);
        r.compress = compressionOf(e);
        r.withPorts = true;
        CopyPortList(r.ports, sys->GetPortFilter());
        if (!Submit(s.context, std::move(r))) return 0;
      }
    }
  }
  return 1;
}

// Handles systems placed directly under the domain item, with no device in between, and gives one
// side 'B' class for each to every device of the domain. It applies to level 1 alone.
int GenerateForwardDomainClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 5);
  if (!s.domain || s.level != 1) return 1;
  const Items placed = directSystems(domainItem);
  for (CXelTreeItem* di : s.devices) {
    CVpnDevice* d = deviceOf(di);
    for (CXelTreeItem* si : placed) {
      CVpnSystem* sys = systemOf(si);
      const bool any = sys->IsAnySystem() != 0;
      // In an inverse mask the set bits are the ones ignored, so address 0 with 0xFFFFFFFF covers
      // the whole address range.
      ClassRequest r = placeholder(d, sys, any ? 0 : sys->GetAddress(), any ? 0xFFFFFFFFu : sys->GetInverseMask(), 1,
                                   'B', 0);
      // The ports of the first listed system of that range.
      if (CVpnSystem::List* list = CVpnSystem::GetList())
        for (CVpnSystem* other : *list)
          if (!other->IsAnySystem() && other->GetAddress() == r.address && other->GetInverseMask() == r.inverseMask) {
            // The search stops at the first match in list order. Without a match, withPorts keeps
            // its default and the request carries no port list.
            r.withPorts = true;
            CopyPortList(r.ports, other->GetPortFilter());
            break;
          }
      if (!Submit(s.context, std::move(r))) return 0;
    }
  }
  return 1;
}

namespace {

// The transit walks of standard (level from the domain) and role domains.
int transit(DomainScope& s, bool role) {
  if (!isForwardOrTransport(s.level) && !isTunnelLevel(s.level)) return 1;
  const bool centralized = s.domain->IsCentralized();
  for (CXelTreeItem* di : s.devices) {
    CVpnDevice* d = deviceOf(di);
    if (role) {
      // In a role domain a device directly below D makes it a transit device. Systems below that
      // device are not required.
      if (!hasDirectDevice(di)) continue;
    } else {
      // In a standard domain there must be a device at some depth below D with a system hanging
      // directly from it. A root device of a centralized domain is left out.
      const Items below = devicesBelow(di);
      if (std::none_of(below.begin(), below.end(), [](auto* i) { return hasDirectSystem(i); })) continue;
      if (centralized && isRootDevice(s.domain, d)) continue;
    }
    // Computed once per D, before the walk. In a centralized domain, a D with a root device below
    // it has to pass traffic for the systems of the unrelated devices, while a D without one
    // passes it for those of root devices.
    bool rootBelow = false;
    if (!role && centralized)
      for (CXelTreeItem* b : devicesBelow(di)) rootBelow = rootBelow || isRootDevice(s.domain, deviceOf(b));
    const int ok = s.forEachUnrelated(di, [&](CXelTreeItem* ei) {
      CVpnDevice* e = deviceOf(ei);
      for (CXelTreeItem* si : directSystems(ei)) {
        if (!role && centralized && !rootBelow && !isRootDevice(s.domain, e)) continue;
        CVpnSystem* sys = systemOf(si);
        // At a tunnel level the request names E and not its system, so the same request is
        // submitted for each system E holds, and again when the walk repeats E. The kind differs:
        // 0 for role domains, kClassKindAllDomains for standard ones.
        ClassRequest r =
            isTunnelLevel(s.level)
                ? placeholder(d, e, e->GetIpsecAddress(), 0, 8, 'B', role ? 0u : std::uint32_t{kClassKindAllDomains})
                : placeholder(d, sys, sys->GetAddress(), sys->GetInverseMask(), 1, 'B', 0);
        if (!Submit(s.context, std::move(r))) return 0;
      }
      return 1;
    });
    if (!ok) return 0;
  }
  return 1;
}

}  // namespace

int GenerateTransitClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 6);
  return s.domain ? transit(s, false) : 1;
}

// ---- Role domains ---------------------------------------------------------------------------------------

namespace {

// The flag any tells a role without a matching bit from an interface whose address is 0.
struct RoleInterface {
  std::uint32_t address = 0;
  std::uint16_t spi = 0;
  bool any = false;  // a role bit applied
};

// The role interface of X by the domain's role bits, the last that applies winning.
RoleInterface roleInterface(std::uint32_t role, CVpnDevice* x, bool withOcsp) {
  RoleInterface r;
  auto set = [&](std::uint32_t a, std::uint16_t spi) {
    r.address = a;
    r.spi = spi;
    r.any = true;
  };
  if (role & 0x10) set(x->GetAdminAddress(), kaOf(x)->GetSpi());
  if (role & 0x2) set(x->GetSupervisionAddress(), x->GetInterfaceKeyNumber(kSpiSupervision));
  if (role & 0x20) set(x->GetAuditAddress(), x->GetInterfaceKeyNumber(kSpiAudit));
  if (role & 0x8) set(x->GetSupervisionAddress(), x->GetInterfaceKeyNumber(kSpiSupervision));
  if (role & 0x4) set(x->GetAdminAddress(), kaOf(x)->GetSpi());
  // Tested last, so the IPsec address wins over an interface set above. Callers that do not ask
  // for it ignore bit 0x40.
  if (withOcsp && (role & 0x40)) set(x->GetIpsecAddress(), GetDummyKaKey()->GetSpi());
  return r;
}

bool listHolds(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Compares the whole role value rather than testing bits, so it expects a single role: 4 looks in
// the DHCP servers, while a combination such as 6 reaches the default and answers false.
bool deviceUsesRoleServer(CVpnDevice* device, std::uint32_t role, const std::string& host) {
  switch (role) {
    case 2: return listHolds(device->GetSyslogServers(), host);
    case 4: return listHolds(device->GetDhcpServers(), host);
    case 8: return listHolds(device->GetSupervisorServers(), host);
    case 16: return listHolds(device->GetUpdateServers(), host);
    case 32: return listHolds(device->GetAuditServers(), host);
    case 64: return device->HasOcspServer(host) != 0;
    default: return false;
  }
}

// For bits 0x10 and 0x20 a device takes part without a look at its server lists, even when host is
// null. For the other roles the host must have a name, and that name must be in the device's list.
bool takesPart(std::uint32_t role, CVpnDevice* device, const CXelObject* host) {
  if (role & (0x10 | 0x20)) return true;
  return host && host->GetName() && deviceUsesRoleServer(device, role, host->GetName());
}

// Takes the first item when the object appears several times in the topology view, and gives null
// when the view or the item is missing.
CXelTreeItem* topologyItemOf(CXelObject* object) {
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (!root) return nullptr;
  const auto* items = object->GetTreeItems(root);
  return items && !items->empty() ? items->front() : nullptr;
}

// A device lies directly above one of the system's items in the topology view.
bool hasSecuringDevice(CVpnSystem* s) {
  CXelTreeItem* root = GetTopologyViewRootItem();
  const auto* items = root ? s->GetTreeItems(root) : nullptr;
  if (!items) return false;
  return std::any_of(items->begin(), items->end(), [](auto* i) { return i->GetParent() && deviceOf(i->GetParent()); });
}

// The interface classes of a DHCP relay X for owner D (sideB: X is another device E, reached
// through its IPsec address). Runs against the registry: recorded as one step.
int dhcpInterfaceRule(ClassGenerationContext& context, CVpnDevice* owner, CVpnDevice* x, bool sideB,
                      std::uint16_t level) {
  CVpnClassList* list = context.params->classList;
  const char side = sideB ? 'B' : 'A';
  const std::uint32_t peer = sideB ? x->GetIpsecAddress() : 0;
  const std::uint32_t number = context.domain ? context.domain->GetDomainAttribute() : 0;
  const bool compress = compressionOf(x);
  CXelTreeItem* xItem = topologyItemOf(x);
  CVpnClass* last = nullptr;
  // On side 'A' the request goes out without compression, and the flag is set on the class at the
  // end of the function instead.
  auto request = [&](CXelObject* object, std::uint32_t address, std::uint32_t mask, std::uint16_t spi, CVpnKd* kd,
                     CVpnKa* ka, std::uint16_t mtu) {
    ClassRequest r;
    r.owner = owner;
    r.object = object;
    r.address = address;
    r.inverseMask = mask;
    r.peerAddress = peer;
    r.spi = spi;
    r.kd = kd;
    r.ka = ka;
    r.security = level;
    r.side = side;
    r.mtu = mtu;
    r.compress = sideB && compress;
    return r;
  };
  // Set once a system's class serves for the interface, so that the fallback below does not add
  // interface classes as well.
  bool handled = false;
  if (xItem && IsClassesNumberOptimization()) {
    for (CXelTreeItem* child : xItem->GetChildren()) {
      CVpnSystem* z = systemOf(child);
      if (!z || !hasSecuringDevice(z)) continue;
      // X must lie in the network of Z. With a raw mask of 0xFFFFFF00, an X at 0x0A010207 and a Z
      // at 0x0A010200 both reduce to 0x0A010200 and match.
      if ((x->GetIpAddress() & z->GetRawMask()) != (z->GetAddress() & z->GetRawMask())) continue;
      if (!sideB) {
        CVpnClass* found = nullptr;
        {
          // The lookup and the change to the class found are done under one lock, so the registry
          // cannot change between them.
          ClassesLock lock;
          found = list->FindClassOfSide(owner, z->GetAddress(), z->GetInverseMask(), 'A');
          if (found) found->AddDomain(number);
        }
        // On side 'A' a matching system without a class does not end the search and the next child
        // is tried. On side 'B' the first matching system ends it, whatever was found.
        if (!found) continue;
        last = found;
        handled = true;
        break;
      }
      CVpnClass* ownB = nullptr;
      CVpnClass* theirsA = nullptr;
      {
        ClassesLock lock;
        ownB = list->FindClassOfSide(owner, z->GetAddress(), z->GetInverseMask(), 'B');
        if (ownB)
          ownB->AddDomain(number);
        else
          theirsA = list->FindClassOfSide(x, z->GetAddress(), z->GetInverseMask(), 'A');
      }
      if (ownB) {
        handled = true;
      } else if (theirsA) {
        ClassRequest r = request(x, z->GetAddress(), z->GetInverseMask(), z->GetKa().GetSpi(), &z->GetKd(),
                                 &z->GetKa(), mtuOf(x));
        r.compress = compress;
        if (!classes::Apply(context, r)) return 0;
        handled = true;
      }
      break;
    }
  }
  // The fallback also requires a system directly below X in the topology view.
  if (!handled && xItem && hasDirectSystem(xItem)) {
    // A halvex device has its addresses on its ports, so each interface A port gives a class, as
    // does each VLAN on it, with that port's or VLAN's own key number. Another device gives a
    // single class for its IP address.
    auto* halvex = x->IsHalvex() ? dynamic_cast<COsmalDevice*>(x) : nullptr;
    if (halvex) {
      for (int i = 0; i < COsmalConf::kMaxPorts; ++i) {
        COsmalPort* port = std::as_const(*halvex).GetConf().GetPort(i);
        if (!port || !port->IsInterfaceA()) continue;
        if (!(last = classes::Apply(context, request(x, port->GetAddress(), 0, port->GetKeyNumber(), kdOf(x), kaOf(x),
                                                     mtuOf(x)))))
          return 0;
        for (const CVlan& vlan : port->GetVlanList())
          if (!(last = classes::Apply(context, request(x, vlan.m_address, 0, vlan.m_keyNumber, kdOf(x), kaOf(x),
                                                       mtuOf(x)))))
            return 0;
      }
    } else {
      if (!(last = classes::Apply(context, request(x, x->GetIpAddress(), 0, x->GetInterfaceKeyNumber(kSpiAddress),
                                                   kdOf(x), kaOf(x), mtuOf(x)))))
        return 0;
    }
  }
  // The class may come from the registry and be shared, so the change is made under the lock. A
  // class of security 1 is left without compression.
  if (!sideB && last && compress) {
    ClassesLock lock;
    if (last->security != 1) last->compress = 1;
  }
  return 1;
}

}  // namespace

// Works through each device D in four parts, and the order of submission is the order in which the
// records are applied. D gets side 'A' requests for what lies at its own end and side 'B' requests
// for what lies behind other devices, with the domain's level as security throughout.
int GenerateRoleServerClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 7);
  if (!s.domain) return 1;
  const std::uint32_t role = s.domain->GetRole();
  const auto level = static_cast<std::uint16_t>(s.level);
  auto interfaceRequest = [&](CVpnDevice* owner, CVpnDevice* x, const RoleInterface& ri, char side) {
    ClassRequest r;
    r.owner = owner;
    r.object = x;
    r.address = ri.address;
    // The peer of a side 'B' request is the interface address itself, except for role 0x4, where X
    // is reached through its IPsec address. Side 'A' has no peer.
    r.peerAddress = side == 'B' ? ((role & 0x4) ? x->GetIpsecAddress() : ri.address) : 0;
    r.spi = ri.spi;
    r.kd = kdOf(x);
    r.ka = kaOf(x);
    r.security = level;
    r.side = side;
    r.mtu = mtuOf(x);
    r.compress = compressionOf(x);
    return r;
  };
  auto dhcpStep = [&](CVpnDevice* owner, CVpnDevice* x, bool sideB) {
    // The step may run when the journal is replayed, after this function has returned, so it
    // captures by value. It must use the context c handed to it then, since s and its context are
    // gone by that time.
    return classes::SubmitStep(s.context, [owner, x, sideB, level](ClassGenerationContext& c) {
      return dhcpInterfaceRule(c, owner, x, sideB, level);
    });
  };
  for (CXelTreeItem* di : s.devices) {
    CVpnDevice* d = deviceOf(di);
    // 1: its systems, and the devices that use them.
    for (CXelTreeItem* si : directSystems(di)) {
      CVpnSystem* sys = systemOf(si);
      ClassRequest r = ownKeys(d, sys, level, 'A', 0);
      r.compress = compressionOf(d);
      if (!Submit(s.context, std::move(r))) return 0;
      for (CXelTreeItem* ei : s.devices) {
        CVpnDevice* e = deviceOf(ei);
        if (e == d || !takesPart(role, e, sys)) continue;
        if (role & 0x4) {
          if (!dhcpStep(d, e, true)) return 0;
          continue;
        }
        const RoleInterface ri = roleInterface(role, e, false);
        // An address of 0 means that E has no interface for this role, and a class for it would
        // match nothing useful, so the pair is left out.
        if (ri.address == 0) continue;
        if (!Submit(s.context, interfaceRequest(d, e, ri, 'B'))) return 0;
      }
    }
    // 2: its audit servers, and every other device's audit interface.
    for (CXelTreeItem* mi : di->GetChildren()) {
      auto* m = dynamic_cast<CVpnYrt*>(mi->GetObject());
      if (!m) continue;
      ClassRequest r;
      r.owner = d;
      r.object = m;
      r.address = m->GetAddress();
      r.kd = &m->GetKd();
      r.ka = &m->GetKa();
      r.spi = m->GetKa().GetSpi();
      r.security = level;
      r.side = 'A';
      r.compress = compressionOf(d);
      if (!Submit(s.context, std::move(r))) return 0;
      for (CXelTreeItem* ei : s.devices) {
        CVpnDevice* e = deviceOf(ei);
        if (e == d) continue;
        // This section uses the audit interface whatever the domain's role bits are, so the
        // interface is built by hand instead of through roleInterface().
        RoleInterface audit{e->GetAuditAddress(), e->GetInterfaceKeyNumber(kSpiAudit), true};
        ClassRequest a = interfaceRequest(d, e, audit, 'B');
        // Replaces the value set by interfaceRequest(), which would be the IPsec address when the
        // role has bit 0x4.
        a.peerAddress = e->GetAuditAddress();
        if (!Submit(s.context, std::move(a))) return 0;
      }
    }
    // 3: the systems elsewhere that D takes part for.
    for (CXelTreeItem* yi : s.systems) {
      CVpnSystem* y = systemOf(yi);
      CXelTreeItem* pi = deviceAbove(yi);
      // Compares the nearest device above the system. A system of a device nested below D
      // therefore counts as elsewhere, while D's direct systems were handled in part 1.
      if (pi == di || !takesPart(role, d, y)) continue;
      if (role & 0x4) {
        if (!dhcpStep(d, d, false)) return 0;
      } else {
        const RoleInterface ri = roleInterface(role, d, true);
        // D's own interface comes first, with the OCSP case included. When its address is 0 this
        // request alone is dropped, and the one for the system below is still submitted.
        if (ri.address != 0 && !Submit(s.context, interfaceRequest(d, d, ri, 'A'))) return 0;
      }
      CVpnDevice* p = pi ? deviceOf(pi) : nullptr;
      ClassRequest r = ownKeys(d, y, level, 'B', 0);
      // A system with no device above it gives a peer address of 0, an MTU of 0 and no
      // compression.
      r.peerAddress = p ? p->GetIpsecAddress() : 0;
      r.mtu = mtuOf(p);
      r.compress = compressionOf(p);
      if (!Submit(s.context, std::move(r))) return 0;
    }
    // 4: the managers elsewhere.
    std::vector<CXelTreeItem*> managers;
    walkBelow(domainItem, [&](CXelTreeItem* i) {
      if (managerOf(i)) managers.push_back(i);
      return 1;
    });
    for (CXelTreeItem* mi : managers) {
      CXelTreeItem* pi = deviceAbove(mi);
      // Managers whose nearest device is D belong to D's own end. For the others D needs two
      // classes: its audit interface on side 'A' and the manager on side 'B'.
      if (pi == di) continue;
      CVpnBaseManager* m = managerOf(mi);
      RoleInterface audit{d->GetAuditAddress(), d->GetInterfaceKeyNumber(kSpiAudit), true};
      if (!Submit(s.context, interfaceRequest(d, d, audit, 'A'))) return 0;
      CVpnDevice* p = pi ? deviceOf(pi) : nullptr;
      ClassRequest r;
      r.owner = d;
      r.object = m;
      r.address = m->GetAddress();
      r.peerAddress = p ? p->GetIpsecAddress() : 0;
      r.kd = &m->GetKd();
      r.ka = &m->GetKa();
      r.spi = m->GetKa().GetSpi();
      r.security = level;
      r.side = 'B';
      r.mtu = mtuOf(p);
      r.compress = compressionOf(p);
      if (!Submit(s.context, std::move(r))) return 0;
    }
  }
  return 1;
}

// The role domain's form of the cascade rule. A device E nested below D is represented by its
// systems when it has something directly below it, and by its own addresses when it is a leaf.
int GenerateRoleCascadeClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 8);
  if (!s.domain) return 1;
  if (!isForwardOrTransport(s.level) && !isTunnelLevel(s.level)) return 1;
  const std::uint32_t role = s.domain->GetRole();
  const bool tunnel = isTunnelLevel(s.level);
  for (CXelTreeItem* di : s.devices) {
    CVpnDevice* d = deviceOf(di);
    for (CXelTreeItem* ei : devicesBelow(di)) {
      CVpnDevice* e = deviceOf(ei);
      // An E with devices but no systems directly below it submits nothing for itself. The devices
      // further down are visited in their own turn, since devicesBelow() returns them too.
      if (hasDirectDevice(ei) || hasDirectSystem(ei)) {
        for (CXelTreeItem* si : directSystems(ei)) {
          CVpnSystem* sys = systemOf(si);
          ClassRequest r = tunnel ? placeholder(d, e, e->GetIpsecAddress(), 0, 8, 'A', 0)
                                  : placeholder(d, sys, sys->GetAddress(), sys->GetInverseMask(), 1, 'A', 0);
          if (!Submit(s.context, std::move(r))) return 0;
        }
        continue;
      }
      if (tunnel) {
        if (!Submit(s.context, placeholder(d, e, e->GetIpsecAddress(), 0, 8, 'A', 0))) return 0;
        continue;
      }
      const RoleInterface ri = roleInterface(role, e, false);
      // Submitted even when no role bit applied, in which case the address is 0.
      if (!Submit(s.context, placeholder(d, e, ri.any ? ri.address : 0, 0, 1, 'A', 0))) return 0;
      // For the DHCP role the leaf is also reached on its two interface addresses, so D gets a
      // class for each of them besides the role interface.
      if (role & 0x4) {
        if (!Submit(s.context, placeholder(d, e, e->GetIpAddress(), 0, 1, 'A', 0))) return 0;
        if (!Submit(s.context, placeholder(d, e, e->GetInterfaceBAddress(), 0, 1, 'A', 0))) return 0;
      }
    }
  }
  return 1;
}

int GenerateRoleTransitClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal) {
  DomainScope s(params, domainItem, journal, 9);
  return s.domain ? transit(s, true) : 1;
}

// ---- Tunnel and forward objects ---------------------------------------------------------------------------

namespace {

// Expects the tree in the order root, tunnel or forward object, device, channel end, members. The
// device owns the classes and the type of the end gives the side. Items of other types at these
// levels are skipped.
int channelEnds(ClassUpdateParams* params, CXelTreeItem* root, std::uint32_t objectType, bool tunnel) {
  ClassGenerationContext context;
  context.Init(params, nullptr);
  for (CXelTreeItem* t : root->GetChildren()) {
    if (t->GetObjectTypeCode() != objectType) continue;
    for (CXelTreeItem* di : t->GetChildren()) {
      CVpnDevice* d = deviceOf(di);
      if (!d) continue;
      for (CXelTreeItem* end : di->GetChildren()) {
        const std::uint32_t type = end->GetObjectTypeCode();
        if (type != kTypeChannelA && type != kTypeChannelB) continue;
        const char side = type == kTypeChannelA ? 'A' : 'B';
        for (CXelTreeItem* xi : end->GetChildren()) {
          CXelObject* x = xi->GetObject();
          ClassRequest r;
          // Managers are tested before devices and systems. Systems count for tunnels and are
          // skipped for forward objects, and they bring their own keys, where the other two use
          // placeholders.
          if (auto* m = managerOf(xi)) {
            r = placeholder(d, x, m->GetAddress(), 0, 0, side, 0);
          } else if (auto* e = deviceOf(xi)) {
            r = placeholder(d, x, tunnel ? e->GetIpsecAddress() : e->GetAdminAddress(), 0, 0, side, 0);
          } else if (auto* sys = systemOf(xi); sys && tunnel) {
            r = ownKeys(d, sys, 0, side, 0);
          } else {
            continue;
          }
          // Replaces the security and kind of 0 passed above, in one place for the three kinds of
          // member.
          r.security = tunnel ? 8 : 1;
          r.kind = tunnel ? kClassKindAllDomains : kClassKindAdministration;
          if (!Submit(context, std::move(r))) return 0;
        }
      }
    }
  }
  return 1;
}

}  // namespace

int GenerateTunnelClasses(ClassUpdateParams* params, CXelTreeItem* domainRoot) {
  return domainRoot ? channelEnds(params, domainRoot, kTypeTunnel, true) : 1;
}

int GenerateForwardObjectClasses(ClassUpdateParams* params, CXelTreeItem* domainRoot) {
  return domainRoot ? channelEnds(params, domainRoot, kTypeForward, false) : 1;
}

// ---- Outside the domains ----------------------------------------------------------------------------------

namespace {

// Collects the devices and managers of the topology in one walk for the rules outside the domains.
// The root must not be null, which the rules check first, and the context has no domain.
struct TopologyScope {
  ClassGenerationContext context;
  Items devices;
  Items managers;
  TopologyScope(ClassUpdateParams* params, CXelTreeItem* root) {
    context.Init(params, nullptr);
    walkBelow(root, [&](CXelTreeItem* i) {
      if (deviceOf(i)) devices.push_back(i);
      if (managerOf(i)) managers.push_back(i);
      return 1;
    });
  }
};

// The devices below D's Internet object outside D's subtree (none without an Internet object).
Items otherInternetDevices(CXelTreeItem* di) {
  Items out;
  CXelTreeItem* internet = di->FindAncestorOfType(kTypeInternet, 0);
  if (!internet) return out;
  for (CXelTreeItem* e : devicesBelow(internet))
    if (!e->HasAncestor(di)) out.push_back(e);
  return out;
}

// Two objects share a domain when the same domain object is in both lists. An empty list on either
// side gives false.
bool shareDomain(CXelObject* a, CXelObject* b) {
  const auto& da = a->GetDomainList();
  const auto& db = b->GetDomainList();
  return std::any_of(da.begin(), da.end(), [&](CVpnDomain* d) { return std::find(db.begin(), db.end(), d) != db.end(); });
}

}  // namespace

// Lets management traffic cross the devices on its way. With the manager below D, the targets are
// the devices elsewhere under D's Internet object. With the manager outside, they are the devices
// nested below D. The manager and its targets are placed on opposite sides.
int GenerateManagerClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot) {
  if (!topologyRoot) return 1;
  TopologyScope t(params, topologyRoot);
  for (CXelTreeItem* mi : t.managers) {
    CVpnBaseManager* m = managerOf(mi);
    const bool yrt = m->IsYrt() != 0;
    for (CXelTreeItem* di : t.devices) {
      CVpnDevice* d = deviceOf(di);
      const bool below = mi->HasAncestor(di);
      const Items others = below ? otherInternetDevices(di) : Items{};
      // Without targets D is not on the way, so it gets no class. For the outside case a device
      // directly below D is required.
      if (below ? others.empty() : !hasDirectDevice(di)) continue;
      const char side = below ? 'A' : 'B';
      if (yrt || !m->IsSecurized()) {
        ClassRequest r = placeholder(d, m, m->GetAddress(), 0, 1, side, kClassKindAdministration);
        // The flag goes with side 'B', whether that side holds the manager, as here, or the target
        // device, as below.
        r.zeroPortMode = side == 'B';
        if (!Submit(t.context, std::move(r))) return 0;
      }
      // The conditional yields a temporary list in both cases, and binding it to the const
      // reference keeps it alive for the loop.
      const Items& targets = below ? others : devicesBelow(di);
      for (CXelTreeItem* ei : targets) {
        CVpnDevice* e = deviceOf(ei);
        if (below) {
          // A securized manager that is not a yrt needs no clear class to the devices outside. A
          // yrt is skipped when it shares a domain with E, while a yrt without domains keeps the
          // class.
          if (!yrt && m->IsSecurized()) continue;
          if (yrt && !m->GetDomainList().empty() && shareDomain(e, m)) continue;
        }
        ClassRequest r = placeholder(d, e, yrt ? e->GetAuditAddress() : e->GetAdminAddress(), 0, 1,
                                     below ? 'B' : 'A', kClassKindAdministration);
        r.zeroPortMode = below;
        if (!Submit(t.context, std::move(r))) return 0;
      }
    }
  }
  return 1;
}

// Gives the devices their own end of the management traffic, where the previous rule handled
// crossing. Devices above the manager are skipped. An unsecurized manager or a yrt gets two
// placeholder classes, a securized manager two classes with security 7 and D's own keys.
int GenerateManagerAccessClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot) {
  if (!topologyRoot) return 1;
  TopologyScope t(params, topologyRoot);
  for (CXelTreeItem* mi : t.managers) {
    CVpnBaseManager* m = managerOf(mi);
    for (CXelTreeItem* di : t.devices) {
      if (mi->HasAncestor(di)) continue;
      CVpnDevice* d = deviceOf(di);
      if (m->IsYrt() || !m->IsSecurized()) {
        const std::uint32_t own = m->IsYrt() ? d->GetAuditAddress() : d->GetAdminAddress();
        if (!Submit(t.context, placeholder(d, m, m->GetAddress(), 0, 1, 'B', kClassKindAdministration))) return 0;
        if (!Submit(t.context, placeholder(d, d, own, 0, 1, 'A', kClassKindAdministration))) return 0;
        continue;
      }
      if (d->ProtectsSecurizedManager(m)) continue;
      // Finds the first device in the list that protects the manager. Its IPsec address becomes
      // the peer, or 0 when there is none.
      CVpnDevice* p = nullptr;
      if (CZephDevice::List* list = GetZephDeviceList())
        for (CZephDevice* z : *list)
          if (z->ProtectsSecurizedManager(m)) {
            p = z;
            break;
          }
      ClassRequest r;
      r.owner = d;
      r.object = m;
      r.address = m->GetAddress();
      r.peerAddress = p ? p->GetIpsecAddress() : 0;
      r.spi = 1;
      r.kd = kdOf(d);
      r.ka = kaOf(d);
      r.security = 7;
      r.side = 'B';
      r.kind = kClassKindSecurizedManager;
      // Submits a copy, because r is used again below: the owner, keys, security and kind stay,
      // and the object, address, peer, SPI and side change for D's own admin address.
      if (!Submit(t.context, ClassRequest(r))) return 0;
      r.object = d;
      r.address = d->GetAdminAddress();
      r.peerAddress = 0;
      r.spi = kaOf(d)->GetSpi();
      r.side = 'A';
      if (!Submit(t.context, std::move(r))) return 0;
    }
  }
  return 1;
}

int GenerateSupervisorClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot) {
  if (!topologyRoot) return 1;
  TopologyScope t(params, topologyRoot);
  Items supervisors;
  walkBelow(topologyRoot, [&](CXelTreeItem* i) {
    if (CVpnSystem* s = systemOf(i); s && s->IsSupervisorServer()) supervisors.push_back(i);
    return 1;
  });
  for (CXelTreeItem* si : supervisors) {
    CVpnSystem* s = systemOf(si);
    for (CXelTreeItem* di : t.devices) {
      CVpnDevice* d = deviceOf(di);
      // The link between device and supervisor is the system's name, so a device that does not
      // list this name gets no class for it.
      if (!d->HasSnmpSupervisor(s->GetName())) continue;
      const char side = si->HasAncestor(di) ? 'A' : 'B';
      auto* z = dynamic_cast<CZephDevice*>(d);
      const std::string version = z ? z->GetSoftwareVersion() : std::string();
      // The text comparison gives the right order as long as the parts have two digits: "04.02.09"
      // sorts before "04.02.10", and "04.10.01" after it. A device without a version, or one that
      // is not a CZephDevice, is treated like the newer ones.
      const std::uint32_t number =
          version.empty() || version >= "04.02.10" ? kClassKindAdministration : kClassKindAllDomains;
      ClassRequest r = placeholder(d, s, s->GetAddress(), 0, 1, side, number);
      r.supervisorMark = 1;
      r.zeroPortMode = side == 'B';
      if (!Submit(t.context, std::move(r))) return 0;
    }
  }
  return 1;
}

// Concerns the devices with VRRP group members. Each gets side 'A' classes for its own interface
// addresses and one side 'B' class for the group address.
int GenerateVrrpClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot) {
  if (!topologyRoot) return 1;
  TopologyScope t(params, topologyRoot);
  for (CXelTreeItem* di : t.devices) {
    auto* d = dynamic_cast<CZephDevice*>(deviceOf(di));
    if (!d || d->GetVrrpGroupMembers().empty()) continue;
    auto* halvex = d->IsHalvex() ? dynamic_cast<COsmalDevice*>(d) : nullptr;
    if (halvex) {
      for (int i = 0; i < COsmalConf::kMaxPorts; ++i) {
        COsmalPort* port = std::as_const(*halvex).GetConf().GetPort(i);
        // On a halvex device several ports can qualify, each with its own class. A port has to be
        // both an interface B and a VRRP interface.
        if (!port || !port->IsInterfaceB() || !port->IsVrrpInterface()) continue;
        if (!Submit(t.context, placeholder(d, d, port->GetAddress(), 0, 1, 'A', kClassKindAdministration))) return 0;
      }
    } else if (!Submit(t.context, placeholder(d, d, d->GetInterfaceBAddress(), 0, 1, 'A', kClassKindAdministration))) {
      return 0;
    }
    if (!Submit(t.context, placeholder(d, nullptr, 0xE0000012u, 0, 1, 'B', kClassKindAdministration))) return 0;
  }
  return 1;
}

// Opens the devices lying between a CZephDevice and the supervisors it names. With the supervisor
// below F1 and the device D below F2, and both under one network, F1 has the supervisor on side
// 'A' and D on side 'B', and F2 the reverse.
int GenerateTrapSupervisorClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot) {
  if (!topologyRoot) return 1;
  TopologyScope t(params, topologyRoot);
  CVpnSystem::List* systems = GetConfigSystemList();
  if (!systems) return 1;
  // The systems of each name, in list order.
  std::unordered_map<std::string, std::vector<CVpnSystem*>> byName;
  for (CVpnSystem* y : *systems) byName[y->GetName()].push_back(y);
  // Gives the conditional below an lvalue on both branches, so that the loop runs over the stored
  // list without copying it.
  static const std::vector<CVpnSystem*> kNone;
  for (CXelTreeItem* di : t.devices) {
    auto* d = dynamic_cast<CZephDevice*>(deviceOf(di));
    if (!d) continue;
    const std::vector<std::string> names = d->GetSupervisorServers();
    const std::uint32_t supervision = d->GetSupervisionAddress();
    for (const std::string& name : names) {
      auto named = byName.find(name);
      for (CVpnSystem* y : named == byName.end() ? kNone : named->second) {
        const auto* items = y->GetTreeItems(topologyRoot);
        if (!items) continue;
        for (CXelTreeItem* ii : *items) {
          CXelTreeItem* c = GetCommonAncestor(ii, di);
          // Without a common ancestor there is no path between the two, so this pair of items is
          // left out.
          if (!c) continue;
          // The two paths, each from its end upwards; only devices own classes.
          auto path = [&](CXelTreeItem* from, char ySide) {
            // Starts at the parent, so the end of the path does not own a class here, and stops
            // before the common ancestor.
            for (CXelTreeItem* x = from->GetParent(); x && x != c; x = x->GetParent()) {
              CVpnDevice* owner = deviceOf(x);
              if (!owner) continue;
              ClassRequest r = placeholder(owner, y, y->GetAddress(), 0, 1, ySide, kClassKindAdministration);
              r.zeroPortMode = ySide == 'B' && supervision != 0;
              if (!Submit(t.context, std::move(r))) return 0;
              // With a supervision address of 0 the second class would have no address, so the
              // owner keeps the class for the supervisor alone.
              if (supervision == 0) continue;
              ClassRequest s = placeholder(owner, d, supervision, 0, 1, ySide == 'A' ? 'B' : 'A',
                                           kClassKindAdministration);
              s.spi = d->GetInterfaceKeyNumber(kSpiSupervision);
              s.zeroPortMode = ySide == 'A';
              if (!Submit(t.context, std::move(s))) return 0;
            }
            return 1;
          };
          // When one end is itself the common ancestor, its path is empty. The walk starts above
          // that item, so it would not meet c and would run up to the top of the tree.
          if (ii != c && !path(ii, 'A')) return 0;
          if (di != c && !path(di, 'B')) return 0;
        }
      }
    }
  }
  return 1;
}

// ---- Served groups ----------------------------------------------------------------------------------------

namespace {

template <class Group, class AddFn>
void registerDomainGroups(CXelTreeItem* root, std::uint32_t groupType, AddFn add) {
  for (CXelTreeItem* di : root->GetChildren()) {
    auto* domain = dynamic_cast<CVpnDomain*>(di->GetObject());
    if (!domain) continue;
    for (CXelTreeItem* gi : di->GetChildren()) {
      if (gi->GetObjectTypeCode() != groupType) continue;
      auto* group = dynamic_cast<Group*>(gi->GetObject());
      if (!group) continue;
      for (CXelTreeItem* ei : devicesBelow(di)) {
        // A device hanging directly from another device is left out, so the group goes to the
        // outer one.
        if (ei->GetParent() && deviceOf(ei->GetParent())) continue;
        CVpnDevice* e = deviceOf(ei);
        if (!domain->IsCentralized() || isRootDevice(domain, e)) add(e, group);
      }
    }
  }
}

template <class Group, class AddFn>
void registerDeviceGroups(CXelTreeItem* root, std::uint32_t groupType, AddFn add) {
  for (CXelTreeItem* di : devicesBelow(root))
    for (CXelTreeItem* gi : di->GetChildren())
      if (gi->GetObjectTypeCode() == groupType)
        if (auto* group = dynamic_cast<Group*>(gi->GetObject())) add(deviceOf(di), group);
}

}  // namespace

// The lock covers one addition at a time and not the walk. A missing domain view counts as
// success, as in the other three registrations.
int RegisterDomainClientGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot) {
  if (!domainRoot) return 1;
  registerDomainGroups<CVpnClientGroup>(domainRoot, kTypeClientGroup, [&](CVpnDevice* d, CVpnClientGroup* g) {
    ClassesLock lock;
    params->classList->GetClientGroups().Add(d, g);
  });
  return 1;
}

int RegisterDomainQuilGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot) {
  if (!domainRoot) return 1;
  registerDomainGroups<CVpnQuilGroup>(domainRoot, kTypeQuilGroup, [&](CVpnDevice* d, CVpnQuilGroup* g) {
    ClassesLock lock;
    params->classList->GetQuilGroups().Add(d, g);
  });
  return 1;
}

// Adds to the same map as RegisterDomainClientGroups, which runs before it in the phase, so a
// device can get groups from its domain and from its own item.
int RegisterDeviceClientGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot) {
  if (!domainRoot) return 1;
  registerDeviceGroups<CVpnClientGroup>(domainRoot, kTypeClientGroup, [&](CVpnDevice* d, CVpnClientGroup* g) {
    ClassesLock lock;
    params->classList->GetClientGroups().Add(d, g);
  });
  return 1;
}

int RegisterDeviceQuilGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot) {
  if (!domainRoot) return 1;
  registerDeviceGroups<CVpnQuilGroup>(domainRoot, kTypeQuilGroup, [&](CVpnDevice* d, CVpnQuilGroup* g) {
    ClassesLock lock;
    params->classList->GetQuilGroups().Add(d, g);
  });
  return 1;
}
