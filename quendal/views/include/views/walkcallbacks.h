#pragma once
// The view commands' callbacks over view items, for CXelTreeItem::WalkSubtree and
// CXelObject::ForEachTreeItem: (start or root item, visited item, context); 1 goes on, 0 stops.
// The recording callbacks fill a map from an object to the control handle of one of its items (a
// later record of the same object replaces the handle).
#include <map>
#include <utility>
#include <vector>

class CXelObject;
class CXelTreeItem;

using RemovalMap = std::map<CXelObject*, void*>;
// The program-wide removal map and domain removal map of the remove commands.
RemovalMap& GetRemovalMap();
RemovalMap& GetDomainRemovalMap();

// Context: the domain's view item. Takes the domain out of the visited device's domain list; a
// transparent device so taken counts one transparent device less in the domain.
int RemoveDomainFromDeviceCallback(CXelTreeItem* start, CXelTreeItem* item, void* domainItem);
// Context: the removed object, or null. Over domain items: when the domain's subtree shows no item of
// the object, the domain leaves the object's domain list.
int RemoveFromDomainListCallback(CXelTreeItem* start, CXelTreeItem* item, void* object);
// Context: the domain object. The domain leaves the domain list of the item's object, then of every
// object below the item.
int RemoveDomainRecursiveCallback(CXelTreeItem* start, CXelTreeItem* item, void* domain);
// Context: a system name (const std::string*). Records each system of that name, never the Any
// System, in the removal map.
int RecordSystemByNameCallback(CXelTreeItem* start, CXelTreeItem* item, void* name);
// Context: a name (const std::string*). Records each object of that name in the domain removal map.
int RecordDomainSystemByNameCallback(CXelTreeItem* start, CXelTreeItem* item, void* name);
// Context: a RemovalMap. Records the item when its parent item shows no device.
int RecordRootDeviceCallback(CXelTreeItem* start, CXelTreeItem* item, void* map);
// Context: a RemovalMap. Records every visited item.
int RecordItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* map);
int RecordObjectItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* map);
// Context: a std::vector<CXelTreeItem*>. Appends every visited item.
int CollectItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* list);
int CollectForwardItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* list);
// Context: unused (the document is reached through the model's host). Marks the item's device to be
// updated, redraws its items, deletes the item's control item in the active view (hook below) and
// marks the document modified.
int RemoveForwardingDeviceCallback(CXelTreeItem* start, CXelTreeItem* item, void* document);
// Context: a DomainsOfObject. When the item shows the object, the nearest domain above it joins the
// list.
struct DomainsOfObject {
  CXelObject* object = nullptr;
  std::vector<CXelObject*>* domains = nullptr;
};
int CollectDomainOfObjectCallback(CXelTreeItem* start, CXelTreeItem* item, void* pair);
// Stops (0) at the first system that shares its name with another system.
int StopAtNamesakeSystemCallback(CXelTreeItem* start, CXelTreeItem* item, void* unused);
// Context: an ExpandOrCollapse. Stores the expansion state 2 (flag 1) or 1 in the item and asks the
// view to expand (2) or collapse (1) the item's control item accordingly.
struct ExpandOrCollapse {
  int flag = 0;
  void* view = nullptr;
  void (*expand)(void* view, void* controlItem, int action) = nullptr;
};
int ExpandOrCollapseItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* pair);
// Context: an object. 0 when the item shows it, else 1.
int IsOtherObjectCallback(CXelTreeItem* start, CXelTreeItem* item, void* object);
// Always 0: a walk with it tells whether it visits any item at all.
int StopAtFirstItemCallback(CXelTreeItem* start, CXelTreeItem* item, void* unused);

// The views' deletion of a control item in the main frame's active view (RemoveForwardingDevice).
void SetActiveViewControlItemDeleter(void (*deleter)(void* controlItem));
