/*
 * Supplies the callbacks for walks over the object tree, which edit domain lists, record or
 * collect items, or look for a match. A walk hands over its start item, the visited item and an
 * untyped pointer; each callback casts that pointer to its own expected type without a check, so
 * the caller has to match it. Returning 1 lets the walk go on and 0 stops it. Items to be removed
 * are gathered in maps from object to control handle, two of which live as long as the process.
 */
#include "views/walkcallbacks.h"

#include <algorithm>
#include <string>

#include "model/deviceparams.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"

namespace {
void (*g_deleteActiveControlItem)(void*) = nullptr;

// An object met at several places in the tree has one entry, holding the handle recorded last.
void recordItem(RemovalMap& map, CXelTreeItem* item) { map[item->GetObject()] = item->GetTreeItemHandle(); }

// Takes the domain out of the object's domain list; true when it was there.
bool leaveDomain(CXelObject* object, CVpnDomain* domain) {
  if (!object) return false;
  auto& domains = object->GetDomainList();
  const auto it = std::find(domains.begin(), domains.end(), domain);
  if (it == domains.end()) return false;
  domains.erase(it);
  return true;
}
}  // namespace

RemovalMap& GetRemovalMap() {
  static auto* map = new RemovalMap;
  return *map;
}
RemovalMap& GetDomainRemovalMap() {
  static auto* map = new RemovalMap;
  return *map;
}

int RemoveDomainFromDeviceCallback(CXelTreeItem*, CXelTreeItem* item, void* domainItem) {
  auto* domain = dynamic_cast<CVpnDomain*>(static_cast<CXelTreeItem*>(domainItem)->GetObject());
  auto* device = dynamic_cast<CVpnDevice*>(item->GetObject());
  // The order of the tests matters: the domain is taken out of every device's list, but the count
  // drops only for a transparent device that was really in it. A second visit finds nothing to
  // erase and does not count twice.
  if (domain && device && leaveDomain(device, domain) && device->IsTransparent()) domain->DecrementTransparentDevices();
  return 1;
}

int RemoveFromDomainListCallback(CXelTreeItem*, CXelTreeItem* item, void* object) {
  if (!object) return 1;
  auto* domain = dynamic_cast<CVpnDomain*>(item->GetObject());
  // IsOtherObjectCallback returns 0 at the object itself and 1 elsewhere; the domain is dropped
  // from the object's list only when the walk's result is nonzero.
  if (domain && item->WalkSubtree(IsOtherObjectCallback, 0x80001, object))
    leaveDomain(static_cast<CXelObject*>(object), domain);
  return 1;
}

int RemoveDomainRecursiveCallback(CXelTreeItem*, CXelTreeItem* item, void* domain) {
  leaveDomain(item->GetObject(), static_cast<CVpnDomain*>(domain));
  // Every object type, without the walk's own descent: the callback descends itself.
  item->WalkSubtree(RemoveDomainRecursiveCallback, 0xFFFFFFFEu, domain);
  return 1;
}

int RecordSystemByNameCallback(CXelTreeItem*, CXelTreeItem* item, void* name) {
  auto* system = dynamic_cast<CVpnSystem*>(item->GetObject());
  if (system && !system->IsAnySystem() && system->GetName() && *static_cast<const std::string*>(name) == system->GetName())
    recordItem(GetRemovalMap(), item);
  return 1;
}

// Unlike RecordSystemByNameCallback, this accepts an object of whatever type with that name and
// fills the domain map.
int RecordDomainSystemByNameCallback(CXelTreeItem*, CXelTreeItem* item, void* name) {
  CXelObject* object = item->GetObject();
  if (object && object->GetName() && *static_cast<const std::string*>(name) == object->GetName())
    recordItem(GetDomainRemovalMap(), item);
  return 1;
}

// Skips items directly below a device, so a device nested in another is not recorded separately.
int RecordRootDeviceCallback(CXelTreeItem*, CXelTreeItem* item, void* map) {
  CXelTreeItem* parent = item->GetParent();
  if (!parent || !parent->GetObject() || parent->GetObjectTypeCode() != kTypeDevice)
    recordItem(*static_cast<RemovalMap*>(map), item);
  return 1;
}

int RecordItemCallback(CXelTreeItem*, CXelTreeItem* item, void* map) {
  recordItem(*static_cast<RemovalMap*>(map), item);
  return 1;
}
int RecordObjectItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* map) {
  return RecordItemCallback(start, item, map);
}

int CollectItemCallback(CXelTreeItem*, CXelTreeItem* item, void* list) {
  static_cast<std::vector<CXelTreeItem*>*>(list)->push_back(item);
  return 1;
}
int CollectForwardItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* list) {
  return CollectItemCallback(start, item, list);
}

int RemoveForwardingDeviceCallback(CXelTreeItem*, CXelTreeItem* item, void*) {
  auto* device = dynamic_cast<CVpnDevice*>(item->GetObject());
  if (device) {
    SetDeviceUpdateNeeded(*device);
    modelHost().updateObjectItems(device, 1, 0);
  }
  // Comes after the device's items were updated, and is skipped without a deleter or a control
  // handle.
  if (g_deleteActiveControlItem && item->GetTreeItemHandle()) g_deleteActiveControlItem(item->GetTreeItemHandle());
  modelHost().documentModified();
  return 1;
}

// Adds the domain above each place where the object occurs; two places below one domain add it
// twice.
int CollectDomainOfObjectCallback(CXelTreeItem*, CXelTreeItem* item, void* pair) {
  auto* p = static_cast<DomainsOfObject*>(pair);
  if (item->GetObject() != p->object) return 1;
  if (CXelTreeItem* domain = item->FindAncestorOfType(kTypeDomain, 0)) p->domains->push_back(domain->GetObject());
  return 1;
}

int StopAtNamesakeSystemCallback(CXelTreeItem*, CXelTreeItem* item, void*) {
  auto* system = dynamic_cast<CVpnSystem*>(item->GetObject());
  return system && system->HasNamesake() ? 0 : 1;
}

int ExpandOrCollapseItemCallback(CXelTreeItem*, CXelTreeItem* item, void* pair) {
  auto* p = static_cast<ExpandOrCollapse*>(pair);
  // The state is stored before the callback runs, because the callback is given it: flag 1 gives
  // state 2, and other flags give 1.
  item->SetExpandState(p->flag == 1 ? 2 : 1);
  if (p->expand && item->GetTreeItemHandle()) p->expand(p->view, item->GetTreeItemHandle(), item->GetExpandState());
  return 1;
}

int IsOtherObjectCallback(CXelTreeItem*, CXelTreeItem* item, void* object) {
  return item->GetObject() == object ? 0 : 1;
}

int StopAtFirstItemCallback(CXelTreeItem*, CXelTreeItem*, void*) { return 0; }

// Null switches the deletion of control items off.
void SetActiveViewControlItemDeleter(void (*deleter)(void*)) { g_deleteActiveControlItem = deleter; }
