// Copying a system or a manager behind a device: a clone of the system, or a second item of the
// manager, under the first device at or above the target (else the Internet).
#include "app/accessors.h"
#include "app/rights.h"
#include "app/startup.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "document/update.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "moves.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "views/treeview.h"
#include "viewsupport.h"

namespace {

// These numbers go to HoldsRight, and for interactive copies only: 46 for a system with a full
// 32-bit mask, 47 for one with any other mask, 48 for a manager.
enum : int { kRightCreateSystem = 46, kRightCreateSubnet = 47, kRightCreateManager = 48 };

// A direct child of the anchor of that kind and name.
bool ChildNamed(CXelTreeItem* anchor, std::uint32_t type, const std::string& name) {
  for (CXelTreeItem* c : anchor->GetChildren())
    if (c->GetObjectTypeCode() == type && ObjectName(c->GetObject()) == name) return true;
  return false;
}

// The first system below the root whose item is shown bold.
CVpnObject* FirstBoldSystem(CXelTreeItem* root, CQuendalTreeView* view) {
  if (!root || !view) return nullptr;
  for (CXelTreeItem* c : root->GetChildren()) {
    auto h = static_cast<nbx::ui::HTreeItem>(c->GetTreeItemHandle());
    // An item without a view handle is not asked for its state, but its children are still
    // searched. The walk looks at an item, then its whole subtree, then its next sibling.
    if (c->GetObjectTypeCode() == kTypeSystem && h && view->GetItemState(h, nbx::ui::kTvisBold))
      return static_cast<CVpnObject*>(c->GetObject());
    if (CVpnObject* o = FirstBoldSystem(c, view)) return o;
  }
  return nullptr;
}

}  // namespace

namespace {
// Shows the object under the anchor's control item; a tree not built yet only gets the view item.
int AddUnderAnchor(CQuendalTreeView& view, CXelTreeItem* anchor, CXelObject* object, CQuendalDocument* document) {
  // With a view handle the outcome is AddObjectItem's. Without one the object goes straight into
  // the data tree; finding it there already counts as success and leaves the modified flag alone.
  if (auto h = static_cast<nbx::ui::HTreeItem>(anchor->GetTreeItemHandle())) return view.AddObjectItem(h, object);
  if (CQuendalTreeView::FindChildItemForObject(anchor, 0, object, nullptr)) return 1;
  if (!anchor->AddChild(object)) return 0;
  if (document) document->SetModifiedFlag(1);
  return 1;
}
}  // namespace

int CQuendalTreeView::CopyObjectBehind(CXelTreeItem* source, CXelTreeItem* target, int interactive) {
  if (!source || !target || !source->GetObject() || !target->GetObject()) return 0;
  CXelObject* so = source->GetObject();
  CXelObject* to = target->GetObject();
  const bool realTopology = GetActiveViewKind() == 4;
  if (!IsWholeTopologyDisplayed()) return 0;
  auto* system = dynamic_cast<CVpnSystem*>(so);
  auto* manager = dynamic_cast<CVpnBaseManager*>(so);
  // Past this test at least one of the two casts is non-null, so the code after the system branch
  // uses manager without checking it.
  if ((system && system->IsAnySystem()) || (!system && !manager) || so->GetTypeCode() == kTypeDomain) {
    MoveText::message(IDS_MOVE_ONLY_SYSTEMS_COPIED, nbx::ui::kMbIconError);
    return 0;
  }
  // The test looks at the object dropped on, before the anchor is worked out, and does not apply
  // to scripts.
  if (manager && !manager->IsYrt() && interactive && manager->IsSecurized() && to->GetTypeCode() == kTypeInternet) {
    MoveText::message(IDS_MOVE_SECURIZED_ON_INTERNET, nbx::ui::kMbIconError);
    return 0;
  }
  // Read before anything is added, because the journal entry names the parent the source was
  // copied from.
  CXelObject* formerParent = ParentObjectOf(source);
  CXelTreeItem* deviceItem = target->FindAncestorOfType(kTypeDevice, 1);
  CXelTreeItem* anchor = deviceItem ? deviceItem : target->FindAncestorOfType(kTypeInternet, 1);
  if (!anchor) return 0;
  // Stays null when the anchor is the Internet, which skips the refusals that concern devices.
  auto* device = deviceItem ? static_cast<CVpnDevice*>(deviceItem->GetObject()) : nullptr;
  const std::string name = ObjectName(so);
  // A namesake behind the anchor: silent when interactive, reported (and accepted) from a script.
  auto namesake = [&](std::uint32_t type) {
    if (!ChildNamed(anchor, type, name)) return false;
    if (!interactive && !realTopology)
      MoveText::message(IDS_MOVE_COPY_EXISTS, nbx::ui::kMbIconWarning,
                  {TypeNameOf(so), name, TypeNameOf(to), ObjectName(to)});
    return true;
  };
  nbx::ui::HTreeItem anchorHandle = static_cast<nbx::ui::HTreeItem>(anchor->GetTreeItemHandle());

  if (system) {
    const bool subnet = system->GetRawMask() != 0xFFFFFFFFu;
    if (interactive && !HoldsRight(subnet ? kRightCreateSubnet : kRightCreateSystem)) {
      MoveText::message(subnet ? IDS_MOVE_NOT_ALLOWED_SUBNET : IDS_MOVE_NOT_ALLOWED_SYSTEM, nbx::ui::kMbIconError,
                  {GetCurrentUserLogin()});
      return 0;
    }
    if (device && !realTopology) {
      if (device->IsTransparent()) {
        MoveText::message(IDS_MOVE_COPY_TRANSPARENT, nbx::ui::kMbIconError, {system->GetTypeName()});
        return 0;
      }
      if (interactive && device->HasProtectedSecurizedManager()) {
        MoveText::message(IDS_MOVE_FRONT_ENDS_NO_SYSTEMS, nbx::ui::kMbIconError);
        return 0;
      }
    }
    if (namesake(kTypeSystem)) return interactive ? 0 : 1;
    // Until it is added under the anchor the clone belongs to this method, so the failure branch
    // below has to delete it.
    CVpnSystem* clone = CVpnSystem::Clone(system);
    if (!clone) return 0;
    if (!AddUnderAnchor(*this, anchor, clone, m_pDocument)) {
      CVpnObject::Delete(clone);
      return 0;
    }
    // All copies of one system share its minimal security.
    if (CVpnSystem::List* list = CVpnSystem::GetList())
      for (CVpnSystem* s : *list)
        if (ObjectName(s) == ObjectName(clone)) s->SetMinimalSecurity(clone->GetMinimalSecurity());
    JournalObjectCopy(system, formerParent, anchor->GetObject());
    if (m_pDocument)
      if (CVpnObject* bold = FirstBoldSystem(GetRootTreeItem(), this)) m_pDocument->UpdateObjectItems(bold, 2, nullptr);
    return 1;
  }

  if (interactive && !HoldsRight(kRightCreateManager)) {
    MoveText::message(IDS_MOVE_NOT_ALLOWED_MANAGER, nbx::ui::kMbIconError, {GetCurrentUserLogin()});
    return 0;
  }
  if (device && interactive && manager->IsSecurized() && !manager->IsYrt() && !CheckFrontEndDevice(device)) return 0;
  if (namesake(kTypeManager)) return interactive ? 0 : 1;
  // Unlike a system, the manager is not cloned: the same object gets a second item, so a failure
  // leaves nothing to delete.
  if (!AddUnderAnchor(*this, anchor, manager, m_pDocument)) return 0;
  JournalSubmanagerOrYrtCopy(manager, formerParent, anchor->GetObject());
  // The manager's items are refreshed only when the anchor has a view item and that item is bold.
  if (m_pDocument && anchorHandle && GetItemState(anchorHandle, nbx::ui::kTvisBold)) m_pDocument->UpdateObjectItems(manager, 2, nullptr);
  return 1;
}

// CopyObjectBehind has many early returns; wrapping it here brings the tips back after each of
// them.
int CQuendalTreeView::RunCopyBehind(CXelTreeItem* source, CXelTreeItem* target, int interactive) {
  TipsOff(m_pDocument);
  const int result = CopyObjectBehind(source, target, interactive);
  TipsBack(m_pDocument);
  return result;
}
