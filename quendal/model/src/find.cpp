/*
 * Searches the views reached through modelHost() by name, device serial number or 32-bit address,
 * and steps from one marked item to the next. The Find functions hand a matcher to searchTopology,
 * which walks the topology view until a matcher returns non-zero. A matcher resolves the control
 * item to its model object, tests it and, on a hit, selects it. FindNextMarkedItem does its own
 * walk over bold items and makes no selection.
 */
#include "model/find.h"

#include <functional>

#include "model/host.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "platform/base/text.h"

namespace {
// Null covers both an empty control item and one without a tree item, so the matchers have a
// single pointer to test.
CXelObject* objectOf(CSearchView* view, CSearchItem controlItem) {
  if (!controlItem) return nullptr;
  CXelTreeItem* item = modelHost().findTreeItem(view, controlItem);
  return item ? item->GetObject() : nullptr;
}

// The 1 returned here is what stops the loop in searchTopology, so selecting and ending the search
// go together.
int selectIf(bool match, CSearchView* view, CSearchItem controlItem) {
  if (!match) return 0;
  modelHost().findSelect(view, controlItem);
  return 1;
}

std::string lower(const std::string& s) {
  std::string out = s;
  // Folds ASCII letters only; other bytes, such as those of accented UTF-8 letters, still have to
  // be equal.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Steps of a search of the topology view: the selection cleared, then the first match.
int searchTopology(const std::function<int(CSearchView* view, CSearchItem item)>& match) {
  ModelHost& h = modelHost();
  CSearchView* view = h.findTopologyView();
  if (!view) return 0;
  // Stops at the first selected item, so at most one is unselected. This comes before matching, so
  // a search without a hit has dropped that selection too.
  for (CSearchItem it = h.findFirstControlItem(view); it; it = h.findWalk(view, it, 0))
    if (h.findIsSelected(view, it)) {
      h.findUnselect(view, it);
      break;
    }
  int found = 0;
  for (CSearchItem it = h.findFirstControlItem(view); it && !found; it = h.findWalk(view, it, 0)) found = match(view, it);
  // Runs after a hit and after a miss, but not when there is no topology view.
  h.findFinish(view);
  return found;
}
}  // namespace

CXelTreeItem* GetCurrentMarkedItem() { return modelHost().currentMarkedItem(); }

bool NameMatches(const std::string& name, const std::string& text, int matchCase, int wholeName) {
  if (wholeName) return matchCase ? name == text : lower(name) == lower(text);
  if (matchCase) return name.find(text) != std::string::npos;
  // With "Gate-01" and "gate", both flags 0, "gate" is found at position 0 and the name matches;
  // with wholeName set it does not. An empty text matches any name here.
  return lower(name).find(lower(text)) != std::string::npos;
}

// Writes address only when it returns true.
bool GetSearchAddress(const CXelObject* object, std::uint32_t& address) {
  if (auto* m = dynamic_cast<const CVpnBaseManager*>(object)) {
    address = m->GetAddress();
    return true;
  }
  if (auto* d = dynamic_cast<const CVpnDevice*>(object)) {
    address = d->GetAdminAddress();
    return true;
  }
  if (auto* s = dynamic_cast<const CVpnSystem*>(object)) {
    address = s->GetAddress();
    return true;
  }
  return false;
}

int MatchItemByName(CFindRequest r) {
  CXelObject* o = objectOf(r.view, r.controlItem);
  const char* name = o ? o->GetName() : nullptr;
  return selectIf(name && NameMatches(name, r.text, r.matchCase, r.wholeName), r.view, r.controlItem);
}

int MatchDeviceByText(CFindRequest r) {
  auto* d = dynamic_cast<CVpnDevice*>(objectOf(r.view, r.controlItem));
  // The cast gives null for a missing object as well as for one that is not a device, so one test
  // drops both.
  if (!d || d->GetDeviceModel() == ModelZeph) return 0;
  return selectIf(NameMatches(d->GetSerialNumber(), r.text, r.matchCase, r.wholeName), r.view, r.controlItem);
}

int MatchItemByAddress(CSearchItem controlItem, CSearchView* view, std::uint32_t address) {
  std::uint32_t a = 0;
  CXelObject* o = objectOf(view, controlItem);
  // An object without an address (0) is never found, nor is 0.0.0.0.
  return selectIf(address != 0 && o && GetSearchAddress(o, a) && a == address, view, controlItem);
}

int FindDeviceByText(const std::string& text, int matchCase, int wholeName) {
  return searchTopology([&](CSearchView* view, CSearchItem item) {
    return MatchDeviceByText(CFindRequest{item, view, text, matchCase, wholeName});
  });
}

int FindObjectByName(const std::string& text, int matchCase, int wholeName) {
  return searchTopology([&](CSearchView* view, CSearchItem item) {
    return MatchItemByName(CFindRequest{item, view, text, matchCase, wholeName});
  });
}

int FindObjectByAddress(std::uint32_t address) {
  return searchTopology([&](CSearchView* view, CSearchItem item) { return MatchItemByAddress(item, view, address); });
}

int FindObjectByAddressText(const std::string& text) {
  const std::uint32_t a = ParseIpAddress(text);
  if (a == 0xFFFFFFFFu) return 0;
  return FindObjectByAddress(a);
}

CXelTreeItem* FindNextMarkedItem(int direction) {
  ModelHost& h = modelHost();
  CXelTreeItem* const marked = h.currentMarkedItem();
  if (!marked) return nullptr;
  const int rootKind = GetRootKindOfItem(marked->GetRoot());
  // The view that shows the item's root: topology 1, domain 2, real domain 3, real topology 4.
  const int kind = rootKind == RootTopology ? 1 : rootKind == RootDomain ? 2 : rootKind == RootRealDomain ? 3 : 4;
  // Begins one step past `from`, so the item started from is not tested; an empty `from` gives
  // null.
  auto scan = [&](CSearchView* view, CSearchItem from) -> CXelTreeItem* {
    for (CSearchItem it = from ? h.findWalk(view, from, direction) : nullptr; it; it = h.findWalk(view, it, direction))
      if (h.findIsBold(view, it)) return h.findTreeItem(view, it);
    return nullptr;
  };
  CSearchView* view = h.findViewOfKind(kind);
  if (view)
    if (CXelTreeItem* found = scan(view, h.findControlItemOf(view, marked))) return found;
  // Kinds 1 and 2 serve as each other's second view: a search that runs out in view 1 goes on in
  // view 2, and the reverse. Kinds 3 and 4 have no second view.
  if (kind == 1 || kind == 2) {
    CSearchView* other = h.findViewOfKind(kind == 1 ? 2 : 1);
    if (other) {
      CSearchItem start = h.findFirstControlItem(other);
      // Tested on its own because scan would skip the item it starts from.
      if (start && h.findIsBold(other, start)) return h.findTreeItem(other, start);
      if (CXelTreeItem* found = scan(other, start)) return found;
    }
  }
  // With no other bold item found the current one is the answer, so null means only that nothing
  // was marked at the start.
  return marked;
}
