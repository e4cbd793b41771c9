// The moves' strings, rights, planes, the front-end check and the table of item handles.
#include <mutex>
#include <random>
#include <unordered_map>

#include "app/accessors.h"
#include "app/rights.h"
#include "app/startup.h"
#include "document/document.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "moves.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "views/treeview.h"
#include "viewsupport.h"

// Shared support for moving, dragging and pasting view items: their message strings, right checks,
// lookups from items to views and objects, the release of items and the switching of tips. An item
// travels in a record as a 32-bit number: HandleOfItem gives the number out and ItemOfHandle turns
// it back into the item. The table behind them holds plain pointers that it neither owns nor
// checks, so ForgetItemHandle has to run for an item before its memory goes. One mutex guards the
// table, and the strings are registered once per process, whichever caller comes first.
void RegisterMoveStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    nbx::ui::registerStrings(
        kMoveStrings,
        {
            {IDS_MOVE_ONLY_SYSTEMS_COPIED, "Only systems, subnets or managers and yrts can be copied"},
            {IDS_MOVE_DROP_NOT_HALVEX_IKE, "Drop non Halvex device on IKE domain forbidden"},
            {IDS_MOVE_DROP_TWO_LEVELS_IKE, "Drop more than 2 levels tree on IKE domain forbidden."},
            {IDS_MOVE_CONFIRM, "Do you really want to move \"%1\"?"},
            {IDS_MOVE_ALREADY_IN, "\"%1\" is already in \"%2\"."},
            {IDS_MOVE_NO_CLIENT_CAPABILITY, "VPN/Device \"%1\" hasn't capabilities to manage ZEPH clients."},
            {IDS_MOVE_CLIENTS_NOT_UPGRADED,
             "Domain \"%1\" has \"A\" or \"E\" security policy \nand all clients have not been upgraded."},
            {IDS_MOVE_NO_CLIPBOARD, "Cannot open the clipboard."},
            {IDS_MOVE_CLIPBOARD_INVALID, "The object in the clipbord is no longer valid."},
            {IDS_MOVE_CANNOT_PASTE, "Cannot paste \"%1\" in \"%2\"."},
            {IDS_MOVE_QUIL_NEEDS_IKE,
             "QUILC \"%1\" cannot be placed in domain \"%2\" without 'SA generation by IKE' capabilities."},
            {IDS_MOVE_NOT_ALLOWED_DRAG, "User \"%1\" is not allowed to drag and drop items."},
            {IDS_MOVE_NOT_ALLOWED_DOMAIN_ITEM, "User \"%1\" is not allowed to add item in domain view."},
            {IDS_MOVE_SYSTEM_NOT_FORWARD,
             "Cannot move system \"%1\" to The Internet.\nSystem is in a non FORWARD security domain.\nExternal systems "
             "can only have FORWARD security level."},
            {IDS_MOVE_NOT_ALLOWED_REORDER_TOPOLOGY, "User \"%1\" is not allowed to reorder topology."},
            {IDS_MOVE_NOT_ALLOWED_DOMAIN_TOPOLOGY, "User \"%1\" is not allowed to modify domain topology."},
            {IDS_MOVE_NOT_ALLOWED_REORDER_DOMAIN, "User \"%1\" is not allowed to reorder domain view."},
            {IDS_MOVE_CIPHER_FILTERS,
             "Cannot move object to ZEPH \"%1\".\nObject is in a domain with Cipher security\nlevel and ZEPH has protocol "
             "filters."},
            {IDS_MOVE_NOT_COMBINING,
             "Cannot move object to ZEPH \"%1\".\nObject is in a not combining domain\nand a ZEPH cannot be placed in "
             "such a domain."},
            {IDS_MOVE_OCSP_TWO_SERVERS, "2 servers max in OCSP domain"},
            {IDS_MOVE_GROUP_IKE,
             "Client group \"%1\" cannot be placed in domain \"%2\" with 'SA generation by IKE' capabilities."},
            {IDS_MOVE_OCSP_HALVEX_ONLY, "Halvex device only in OCSP domain"},
            {IDS_MOVE_OCSP_ONE_DOMAIN, "Halvex device in one OCSP domain max"},
            {IDS_MOVE_NOT_ALLOWED_SYSTEM, "User \"%1\" is not allowed to create system."},
            {IDS_MOVE_NOT_ALLOWED_SUBNET, "User \"%1\" is not allowed to create subnet."},
            {IDS_MOVE_NOT_ALLOWED_MANAGER, "User \"%1\" is not allowed to create manager."},
            {IDS_MOVE_KEYS_COMBINATION, "Already in a domain with uncompatible systems keys combination policy."},
            {IDS_MOVE_ONE_AUDIT_DOMAIN, "A device can be included in only one 'YRT audit' server domain."},
            {IDS_MOVE_ONE_UPDATE_DOMAIN, "A device can be included in only one 'Software Update' server domain."},
            {IDS_MOVE_NO_AES,
             "Cannot move system to device \"%1\".\nSystem is in domain with IPSec AES security \nlevel and device has no "
             "AES capabilities."},
            {IDS_MOVE_COPY_TRANSPARENT, "Copying a %1 behind a device in transparent mode is not allowed."},
            {IDS_MOVE_ROLES, "Uncompatible %1 object roles and \"%2\" domain type."},
            {IDS_MOVE_FRONT_ENDS_NO_SYSTEMS, "Manager front ends must not protect systems."},
            {IDS_MOVE_FRONT_END_PROTECTS_SYSTEM, "%1 \"%2\" cannot be a manager front end (should not protect a system)."},
            {IDS_MOVE_NO_CASCADING, "Cascading not allowed in a secure administration configuration."},
            {IDS_MOVE_YRT_TO_INTERNET, "Moving a YRT in a domain to The Internet is not allowed."},
            {IDS_MOVE_SECURIZED_ON_INTERNET, "A securized manager cannot be on The Internet."},
            {IDS_MOVE_COPY_EXISTS, "%1 \"%2\" to copy already exists behind %3 \"%4\"."},
            {IDS_MOVE_EXISTS, "%1 \"%2\" to move already exists behind %3 \"%4\"."},
        });
  });
}

namespace {

// The handle table: handles of the items records were made for, forgotten when an item goes.
struct HandleTable {
  // Guards the counter and both maps; the three handle functions hold it for their whole body.
  std::mutex mu;
  std::uint32_t next = 1;
  // The two maps mirror each other: HandleOfItem writes both and ForgetItemHandle erases from
  // both. A change to one alone would leave a handle leading to an item that has gone.
  std::unordered_map<std::uint32_t, CXelTreeItem*> items;
  std::unordered_map<CXelTreeItem*, std::uint32_t> handles;
};
// Built on first use, which C++ makes safe between threads and independent of the order in which
// other statics are set up.
HandleTable& Handles() {
  static HandleTable t;
  return t;
}
}  // namespace

// Qt's spelling for a native Windows clipboard format registered by name; the quoted part is that
// name.
const char* const kXelMimeType = "application/x-qt-windows-mime;value=\"CF_XEL\"";

bool HoldsRight(int right) { return GetCurrentUserCommandRights(right) == 1; }

// The null test comes first because a view without a root would otherwise match a null root.
// `self` is tried before the main views, and null views are passed over.
CQuendalTreeView* ViewOfRoot(CXelTreeItem* root, CQuendalTreeView* self) {
  if (!root) return nullptr;
  for (CQuendalTreeView* v : {self, GetMainTopologyView(), GetMainDomainView()})
    if (v && v->GetRootTreeItem() == root) return v;
  return nullptr;
}

// Kind 1 and any kind not listed fall to the topology slot.
CXelTreeItem* ActiveViewRoot() {
  switch (GetActiveViewKind()) {
    case 2: return DocumentRoot(RootSlotDomain);
    case 3: return DocumentRoot(RootSlotRealDomain);
    case 4: return DocumentRoot(RootSlotRealTopology);
    default: return DocumentRoot(RootSlotTopology);
  }
}

std::string TypeNameOf(CXelObject* object) {
  auto* o = dynamic_cast<CVpnObject*>(object);
  return o ? o->GetTypeName() : std::string();
}

CXelObject* ObjectOf(const CXelTreeItem* item) { return item ? item->GetObject() : nullptr; }
CXelObject* ParentObjectOf(const CXelTreeItem* item) { return item ? ObjectOf(item->GetParent()) : nullptr; }

namespace {
// The highest items below `item` that have a control item.
void CollectShownBelow(CXelTreeItem* item, std::vector<CXelTreeItem*>& out) {
  // The descent stops at the first shown item of each branch. If hidden H holds shown A, with B
  // below it, and hidden C, with shown D below it, the result is A and D; B is left to the release
  // of A.
  for (CXelTreeItem* c : item->GetChildren())
    if (c->GetTreeItemHandle()) out.push_back(c);
    else CollectShownBelow(c, out);
}
}  // namespace

// Items in no view have no control to keep in step, so their subtree is deleted directly; the
// others go through their view.
void ReleaseAnywhere(CXelTreeItem* item) {
  CDocumentView* view = GetViewOfTreeItem(item);
  if (!view) {
    item->DeleteSubtree();
    return;
  }
  // A hidden device's children stand in the tree without it: their control items go first, so
  // that no control item is left with a view item gone.
  if (!item->GetTreeItemHandle()) {
    // The list is complete before the first release, so no release runs while the walk is still
    // iterating over child lists.
    std::vector<CXelTreeItem*> shown;
    CollectShownBelow(item, shown);
    for (CXelTreeItem* s : shown) view->ReleaseItem(s);
  }
  view->ReleaseItem(item);
}

// To be paired with TipsBack, which undoes the suspension. The suspension happens even when the
// document is null; only the views' hint is left out.
void TipsOff(CQuendalDocument* document) {
  SuspendGlimmerbox();
  if (document) document->UpdateAllViews(2);
}

void TipsBack(CQuendalDocument* document) {
  RestoreGlimmerbox();
  if (document) document->UpdateAllViews(3);
}

std::uint32_t HandleOfItem(CXelTreeItem* item) {
  if (!item) return 0;
  HandleTable& t = Handles();
  // Held from the lookup to the insertion, so two threads asking for the same new item cannot give
  // it two handles.
  std::lock_guard lock(t.mu);
  if (auto it = t.handles.find(item); it != t.handles.end()) return it->second;
  // The counter is unsigned: once 4294967295 has been given out it wraps to 0, and the next line
  // then takes 1 instead.
  std::uint32_t h = t.next++;
  if (!h) h = t.next++;  // 0 stays "no item"
  t.items[h] = item;
  t.handles[item] = h;
  return h;
}

// An item that never had a handle is ignored. If an entry outlived its item, a new item created at
// the same address would inherit the old handle, and old records would lead to it.
void ForgetItemHandle(CXelTreeItem* item) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mu);
  if (auto it = t.handles.find(item); it != t.handles.end()) {
    // This goes first because it reads the handle through `it`, which the next erase invalidates.
    t.items.erase(it->second);
    t.handles.erase(it);
  }
}

CXelTreeItem* ItemOfHandle(std::uint32_t handle) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mu);
  // find() adds nothing for an unknown handle, as operator[] would. 0 is never stored, so it ends
  // in null too. The lock covers the lookup, not the later use of the item.
  auto it = t.items.find(handle);
  return it == t.items.end() ? nullptr : it->second;
}

// Drawn once and constant for the life of the process, so records made by another run carry a
// different token. The 16 bytes can include zeros: compare or copy it by length, not as a C
// string.
const std::string& ConsoleToken() {
  static const std::string token = [] {
    std::random_device rd;
    std::string t(16, '\0');
    for (char& c : t) c = static_cast<char>(rd() & 0xFF);
    return t;
  }();
  return token;
}
