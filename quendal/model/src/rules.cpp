/*
 * Decides which domains, systems, groups and devices may be combined, by comparing security levels
 * and AES abilities found while walking the object trees. The level checks return 1 for a
 * conflict, whereas CheckDeviceCryptography and CheckZephKeyCombination return 1 for a permitted
 * combination; a refusal is shown to the user before the function returns. The two GetAllowed
 * functions show nothing and return a bit mask of the levels still open, with 0 if there is none.
 */
#include "model/rules.h"

#include <algorithm>
#include <functional>
#include <string>

#include "model/clients.h"
#include "model/deviceparams.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

namespace {

// A client VPN group has no minimal security of its own (its reserved word is kept, not
// interpreted): it asks no more than Forward.
constexpr std::uint16_t kQuilGroupMinimalSecurity = 1;

constexpr const char* kRuleStrings = "nbx_model_rules";
int ruleMessage(unsigned id, const std::vector<std::string>& args) {
  // The static initialiser registers the strings once, on the first message. The scope below then
  // has to be alive while messageBoxId looks up the id.
  static const bool registered = [] {
    nbx::ui::registerStrings(kRuleStrings,
                             {{IDS_INCOMPATIBLE_POLICIES, "Incompatible security policies between domain \"%1\" and system \"%2\""},
                              {IDS_ZEPH_NEEDS_KEYS_COMBINATION, "A ZEPH can only be in a domain with systems keys combination."},
                              {IDS_DEVICE_NO_AES, "Device \"%1\" in domain \"%2\" has no AES capabilities."},
                              {IDS_DEVICE_NO_DES3, "Device \"%1\" in domain \"%2\" has no DES3 capabilities."}});
    return true;
  }();
  (void)registered;
  nbx::ui::ResourceScope scope(kRuleStrings);
  return nbx::ui::messageBoxId(id, nbx::ui::kMbIconWarning, args);
}

// Every item below an item, depth first.
void forEachBelow(CXelTreeItem* item, const std::function<void(CXelTreeItem*)>& f) {
  for (CXelTreeItem* c : item->GetChildren()) {
    f(c);
    forEachBelow(c, f);
  }
}
std::string nameOf(const CXelObject* o) { return o && o->GetName() ? o->GetName() : ""; }
CXelTreeItem* activeDomainRoot() { return modelHost().activeDomainRoot(); }
CXelTreeItem* activeTopologyRoot() { return modelHost().activeTopologyRoot(); }

// Returns 0 if the levels fit. A flag of 1 accepts only a domain of level 1; otherwise the level
// has to reach minimal, except that level 8 passes whatever the minimum is. Level 4 against a
// minimum of 5 shows the message and returns 1.
int checkLevels(CVpnDomain* domain, const CXelObject* member, std::uint16_t minimal, int flag) {
  const std::uint16_t level = domain->GetSecurityLevel();
  if ((flag != 1 || level == 1) && (level == 8 || level >= minimal)) return 0;
  ruleMessage(IDS_INCOMPATIBLE_POLICIES, {nameOf(domain), nameOf(member)});
  return 1;
}
}  // namespace

int CheckDomainSystemLevels(CVpnDomain* domain, CVpnSystem* system, int flag) {
  return checkLevels(domain, system, system->GetMinimalSecurity(), flag);
}
int CheckDomainQuilGroupLevels(CVpnDomain* domain, CXelObject* group, int flag) {
  return checkLevels(domain, group, kQuilGroupMinimalSecurity, flag);
}

// A device with full AES is refused in domains of level 4 and 6, one without AES in those of level
// 5 and 7. A device with AES that is not full AES fits them all.
int CheckDeviceCryptography(CVpnDevice* device, CXelObject* target) {
  auto* domain = dynamic_cast<CVpnDomain*>(target);
  if (!domain) return 1;  // devices and systems are compatible whatever their level
  const std::uint16_t level = domain->GetSecurityLevel();
  if (device->IsAnyAesCryptography()) {
    if (device->IsFullAesCryptography() && (level == 4 || level == 6)) {
      ruleMessage(IDS_DEVICE_NO_DES3, {nameOf(device), nameOf(domain)});
      return 0;
    }
    return 1;
  }
  if (level == 5 || level == 7) {
    ruleMessage(IDS_DEVICE_NO_AES, {nameOf(device), nameOf(domain)});
    return 0;
  }
  return 1;
}

int CheckZephKeyCombination(CVpnDevice*, CVpnDomain* domain) {
  if (domain->GetSystemsDataKeysCombination()) return 1;
  ruleMessage(IDS_ZEPH_NEEDS_KEYS_COMBINATION, {});
  return 0;
}

// A device item counts as a parent only if it holds an object, so a system below an empty device
// item is not behind a device.
int IsSystemNotBehindDevice(CXelTreeItem* item) {
  return item->GetObjectTypeCode() == kTypeSystem &&
         !(item->GetParent() && item->GetParent()->GetObjectTypeCode() == kTypeDevice && item->GetParent()->GetObject());
}
int IsManagerNotBehindDevice(CXelTreeItem* item) {
  return item->GetObject() && item->GetObjectTypeCode() == kTypeManager &&
         !(item->GetParent() && item->GetParent()->GetObjectTypeCode() == kTypeDevice && item->GetParent()->GetObject());
}
// Looks at direct children only; a group deeper in the tree is not noticed.
int HasNoClientGroupBelow(CXelTreeItem* item) {
  for (CXelTreeItem* c : item->GetChildren())
    if (c->GetObject() && c->GetObjectTypeCode() == kTypeClientGroup) return 0;
  return 1;
}
int HasNoQuilGroupBelow(CXelTreeItem* item) {
  for (CXelTreeItem* c : item->GetChildren())
    if (c->GetObject() && c->GetObjectTypeCode() == kTypeQuilGroup) return 0;
  return 1;
}

// Devices are searched in the whole subtree, client groups only directly under the domain. A
// domain without devices and groups passes.
int IsHalvexOnlyDomain(CXelTreeItem* domainItem) {
  bool only = true;
  forEachBelow(domainItem, [&](CXelTreeItem* c) {
    if (auto* d = dynamic_cast<CVpnDevice*>(c->GetObject()); d && !d->IsHalvex()) only = false;
  });
  return only && HasNoClientGroupBelow(domainItem) && HasNoQuilGroupBelow(domainItem);
}

// Devices are matched by pointer, not by name, and domains are expected directly below the root.
int IsDeviceInDomainOfType(const CXelObject* device, std::uint16_t level) {
  CXelTreeItem* root = activeDomainRoot();
  if (!root) return 0;
  for (CXelTreeItem* top : root->GetChildren()) {
    auto* domain = dynamic_cast<CVpnDomain*>(top->GetObject());
    if (!domain || domain->GetSecurityLevel() != level) continue;
    bool found = false;
    forEachBelow(top, [&](CXelTreeItem* c) {
      if (c->GetObject() == device) found = true;
    });
    if (found) return 1;
  }
  return 0;
}

// Role, IKE SA generation and a system directly under the domain each fix the answer at once.
// Otherwise it follows from m, the highest minimum in the subtree, together with the devices' AES
// abilities and the client groups. Without devices, allAes and noFullAes both stay true, which
// gives the widest choice.
std::uint16_t GetAllowedDomainLevels(CXelTreeItem* item, int flag) {
  auto* domain = dynamic_cast<CVpnDomain*>(item->GetObject());
  if (!domain) return 0;
  if (flag && (domain->GetRole() & 0x10)) return 0x01;
  if (domain->IsIkeSaGeneration()) return 0x40;
  bool directSystem = false, allAes = true, noFullAes = true, groups = false, software = false;
  std::uint16_t m = 1;
  for (CXelTreeItem* c : item->GetChildren()) {
    if (!c->GetObject()) continue;
    if (c->GetObjectTypeCode() == kTypeSystem) directSystem = true;
    if (c->GetObjectTypeCode() == kTypeClientGroup) {
      groups = true;
      if (auto* g = dynamic_cast<CVpnClientGroup*>(c->GetObject()); g && g->IsSoftwareClientType()) software = true;
    }
  }
  forEachBelow(item, [&](CXelTreeItem* c) {
    CXelObject* o = c->GetObject();
    if (!o) return;
    if (auto* s = dynamic_cast<CVpnSystem*>(o); s && c->GetObjectTypeCode() == kTypeSystem)
      m = std::max(m, s->GetMinimalSecurity());
    else if (c->GetObjectTypeCode() == kTypeQuilGroup)
      m = std::max(m, kQuilGroupMinimalSecurity);
    if (auto* d = dynamic_cast<CVpnDevice*>(o)) {
      if (!d->IsAnyAesCryptography()) allAes = false;
      if (d->IsFullAesCryptography()) noFullAes = false;
    }
  });
  if (directSystem) return 0x01;
  std::uint16_t mask = 0;
  auto groupRule = [&]() -> std::uint16_t {
    if (!allAes) return noFullAes ? 0x20 : 0x09;
    if (software && !noFullAes) return 0;
    return software ? 0x20 : 0x40;
  };
  // Bit n fits level n + 1. For m 4 without groups, devices that all have AES and none full AES
  // give 0x78, levels 4 to 7. A full AES device takes away 0x28, the levels 4 and 6 that
  // CheckDeviceCryptography refuses, and leaves 0x50. A minimum not listed gives 0.
  switch (m) {
    case 1:
      if (groups)
        mask |= (allAes && !software) ? 0x40 : (noFullAes ? 0x20 : 0);
      else
        mask |= 0x01 | (allAes ? 0x50 : 0) | (noFullAes ? 0x28 : 0);
      break;
    case 4:
      mask |= groups ? groupRule() : allAes ? (noFullAes ? 0x78 : 0x50) : (noFullAes ? 0x28 : 0x09);
      break;
    case 5:
      mask |= groups ? groupRule() : allAes ? (noFullAes ? 0x70 : 0x50) : (noFullAes ? 0x20 : 0x09);
      break;
    case 6:
      mask |= groups ? groupRule() : allAes ? (noFullAes ? 0x60 : 0x40) : (noFullAes ? 0x20 : 0x09);
      break;
    case 7: mask |= allAes ? 0x40 : 0x09; break;
    default: break;
  }
  return mask;
}

// A system may stand in the topology as several objects of one name, so the domains around each of
// them count and the lowest level wins. With domains of level 6 and 5, m ends at 5 and the mask is
// 0x19. A system in no domain keeps m at 7.
std::uint16_t GetAllowedSystemLevels(CXelTreeItem* systemItem) {
  CXelObject* object = systemItem->GetObject();
  CXelTreeItem* topology = activeTopologyRoot();
  if (!object || !topology) return 0;
  const std::string name = nameOf(object);
  std::vector<CXelTreeItem*> copies;
  forEachBelow(topology, [&](CXelTreeItem* c) {
    if (c->GetObjectTypeCode() == kTypeSystem && c->GetObject() && nameOf(c->GetObject()) == name) copies.push_back(c);
  });
  int m = 7;
  // The callback captures nothing, so the root to skip and the running minimum reach it through
  // the context pointer.
  std::pair<CXelTreeItem*, int*> state(topology, &m);
  for (CXelTreeItem* copy : copies) {
    CXelObject* o = copy->GetObject();
    o->ForEachTreeItemOfAllRoots(
        [](CXelTreeItem* root, CXelTreeItem* item, void* ctx) -> int {
          auto* state = static_cast<std::pair<CXelTreeItem*, int*>*>(ctx);
          if (root == state->first) return 1;
          if (CXelTreeItem* d = item->FindAncestorOfType(kTypeDomain, 1))
            if (auto* domain = dynamic_cast<CVpnDomain*>(d->GetObject()))
              *state->second = std::min(*state->second, static_cast<int>(domain->GetSecurityLevel()));
          return 1;
        },
        &state);
  }
  switch (m) {
    case 7: return 0x79;
    case 6: return 0x39;
    case 5: return 0x19;
    case 4: return 0x09;
    case 1: return 0x01;
    default: return 0;
  }
}
