#pragma once
// Finding objects in the views: the matching of an item by name, device text or address, and the
// selection of the match. The views give the tree controls through CFindViewHooks.
#include <cstdint>
#include <string>

class CXelTreeItem;
class CXelObject;

// What a search needs of a view's tree control; set by the views.
struct CFindViewHooks {
  // Makes the view the active view of its frame and selects the control item.
  void (*select)(void* view, void* controlItem) = nullptr;
  // The tree item bound to a control item (null when none).
  CXelTreeItem* (*treeItem)(void* view, void* controlItem) = nullptr;
  // The main frame's topology view and the first control item of its tree (depth-first order).
  void* (*topologyView)() = nullptr;
  void* (*firstControlItem)(void* view) = nullptr;
  // The next (direction 0) or previous (1) control item in depth-first order; null past the end.
  void* (*walk)(void* view, void* controlItem, int direction) = nullptr;
  // The selected and bold states of a control item, and clearing the selection.
  int (*isSelected)(void* view, void* controlItem) = nullptr;
  void (*unselect)(void* view, void* controlItem) = nullptr;
  int (*isBold)(void* view, void* controlItem) = nullptr;
  // The control item that shows a tree item in a view (null when none).
  void* (*controlItemOf)(void* view, CXelTreeItem* item) = nullptr;
  // Views by kind (1 topology, 2 domain, 3 real domain, 4 real topology) and a view's kind.
  void* (*viewOfKind)(int kind) = nullptr;
  int (*kindOfView)(void* view) = nullptr;
  // Brings the main window back and redraws the view after a search.
  void (*finish)(void* view) = nullptr;
};
void SetFindViewHooks(const CFindViewHooks& hooks);

struct CFindRequest {
  void* controlItem = nullptr;
  void* view = nullptr;
  std::string text;
  int matchCase = 0;
  int wholeName = 0;
};

// Whether a name matches the text under the two flags.
bool NameMatches(const std::string& name, const std::string& text, int matchCase, int wholeName);
// The address an object is found by: managers, devices (administration address) and systems;
// false for any other object.
bool GetSearchAddress(const CXelObject* object, std::uint32_t& address);

int MatchItemByName(CFindRequest request);
int MatchDeviceByText(CFindRequest request);
int MatchItemByAddress(void* controlItem, void* view, std::uint32_t address);
int FindDeviceByText(const std::string& text, int matchCase, int wholeName);
int FindObjectByAddress(std::uint32_t address);
int FindObjectByAddressText(const std::string& text);
// The document's current marked item (set by the document).
void SetCurrentMarkedItem(CXelTreeItem* item);
CXelTreeItem* GetCurrentMarkedItem();
CXelTreeItem* FindNextMarkedItem(int direction);
