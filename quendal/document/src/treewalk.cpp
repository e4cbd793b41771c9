// The document's walk callbacks over view items, and the edits it makes of an item's object.
#include <vector>

#include "document/document.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/objectparams.h"
#include "model/rules.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"

namespace {
constexpr unsigned kBoldState = 0x10;

// The item is only parked in the pending list, not deleted; ReleasePendingTreeItemsCallback
// disposes of it later.
void detachToPending(CXelTreeItem* item) {
  if (CXelTreeItem* parent = item->GetParent()) parent->DetachChild(item);
  GetPendingTreeItems().push_back(item);
}
}  // namespace

int DetachTreeItemCallback(CXelTreeItem*, CXelTreeItem* item, void*) {
  detachToPending(item);
  return 1;
}

int DetachClientGroupItemCallback(CXelTreeItem*, CXelTreeItem* item, void*) {
  CXelTreeItem* parent = item->GetParent();
  if (parent && item->GetObjectTypeCode() == kTypeClientGroup) {
    auto* group = static_cast<CVpnClientGroup*>(item->GetObject());
    // The former parent is noted under the group's identity before detachToPending cuts the link,
    // as it could not be found from the item afterwards. A group shown in several places collects
    // one entry for each.
    std::vector<CXelTreeItem*>& parents = GetTreeItemListMap()[static_cast<std::uint32_t>(group->GetIdentity())];
    if (parents.empty()) parents.reserve(10);
    parents.push_back(parent);
  }
  detachToPending(item);
  return 1;
}

// Without a viewKind, view 1 is used. If there is no such view, the items are deleted directly.
int ReleasePendingTreeItemsCallback(CXelTreeItem*, CXelTreeItem*, void* viewKind) {
  CDocumentView* view = GetDocumentView(viewKind ? *static_cast<int*>(viewKind) : 1);
  std::vector<CXelTreeItem*> pending;
  // The swap empties the shared list first, so items added to it during the release wait for the
  // next call and do not disturb this loop.
  pending.swap(GetPendingTreeItems());
  for (CXelTreeItem* item : pending) {
    if (view)
      view->ReleaseItem(item);
    else
      item->DeleteSubtree();
  }
  return 1;
}

int CollectBoldObjectCallback(CXelTreeItem*, CXelTreeItem* item, void* objects) {
  CDocumentView* view = GetViewOfTreeItem(item);
  void* handle = item->GetTreeItemHandle();
  if (view && handle && item->GetObject() && (view->GetItemState(handle, kBoldState) & kBoldState))
    static_cast<std::vector<CXelObject*>*>(objects)->push_back(item->GetObject());
  return 1;
}

int CollectTreeItemCallback(CXelTreeItem*, CXelTreeItem* item, void* items) {
  static_cast<std::vector<CXelTreeItem*>*>(items)->push_back(item);
  return 1;
}

int ClearNextKeysCallback(CXelTreeItem*, CXelTreeItem* item, void*) {
  if (item->GetObject() && item->GetObjectTypeCode() == kTypeSystem) {
    auto* system = static_cast<CVpnSystem*>(item->GetObject());
    system->GetKd().ClearNextKeys();
    system->GetKa().ClearNextKeys();
  }
  return 1;
}

std::uint16_t CQuendalDocument::GetAllowedSecurityTypes(CXelTreeItem* item, int flag) {
  switch (item ? item->GetObjectTypeCode() : 0) {
    case kTypeSystem: return GetAllowedSystemLevels(item);
    case kTypeDomain: return GetAllowedDomainLevels(item, flag);
    default: return 0;
  }
}

int CQuendalDocument::SetDomainSecurityType(CVpnDomain* domain, std::uint16_t type) {
  CVpnDomainParams record(domain, CVpnObjectParams::kSecurityLevel, nullptr, type);
  // The devices are marked before the new level is applied, while the domain still has its old
  // one.
  MarkDevicesConcernedByObject(domain, 0);
  ApplyObjectParams(record);
  return 1;
}

namespace {
// Clears the result and returns 0 at the first item that is not a Halvex device; an item without a
// device object counts as one too.
int deviceIsHalvex(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  auto* device = dynamic_cast<CVpnDevice*>(item->GetObject());
  if (device && device->IsHalvex()) return 1;
  *static_cast<int*>(ctx) = 0;
  return 0;
}
}  // namespace

// Refuses an item with a client or Quil group directly below it. Otherwise all devices walked must
// be Halvex, and an item without devices gives 1, since nothing clears the initial value.
int CQuendalDocument::CanGenerateSasByIke(CXelTreeItem* item) {
  if (!item) return 0;
  for (CXelTreeItem* child : item->GetChildren()) {
    const std::uint32_t type = child->GetObjectTypeCode();
    if (type == kTypeClientGroup || type == kTypeQuilGroup) return 0;
  }
  int all = 1;
  item->WalkSubtree(deviceIsHalvex, 0x20000 | 0x1, &all);
  return all;
}

int CQuendalDocument::EditObjectProperties(CXelTreeItem* item) {
  auto* object = item ? dynamic_cast<CVpnObject*>(item->GetObject()) : nullptr;
  if (!object) return 0;
  // A sheet that returns 0 leaves the items and the modified flag alone.
  if (!object->OpenPropertySheet(GetAllowedSecurityTypes(item, 1), 0, 0)) return 0;
  UpdateObjectItems(object, 1, nullptr);
  SetModifiedFlag(1);
  return 1;
}
