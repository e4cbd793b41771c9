// The display commands of the views: marking an object's instances and walking through them,
// hiding the devices of the domain view, expanding and collapsing, sorting, removing all domains.
#include <cstring>
#include <vector>

#include "app/accessors.h"
#include "app/rights.h"
#include "document/document.h"
#include "model/domain.h"
#include "model/xelobject.h"
#include "platform/ui/presenter.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

// Modes passed as the first argument of MarkObjectInstances. The three mark commands below pass
// the first three; the step gate passes kMarkOtherInstance and reads the result as an answer to
// whether stepping is possible.
constexpr int kMarkToggle = 0, kMarkNext = 1, kMarkPrevious = 2, kMarkOtherInstance = 4;

// Null-tolerant: a missing object or a missing name gives false, so two unnamed objects do not
// count as alike.
bool SameName(const CXelObject* a, const CXelObject* b) {
  return a && b && a->GetName() && b->GetName() && std::strcmp(a->GetName(), b->GetName()) == 0;
}

// Systems and managers placed twice are distinct objects of one name.
bool NamedAlike(const CXelObject* marked) {
  return marked && (marked->GetTypeCode() == kTypeSystem || marked->GetTypeCode() == kTypeManager);
}

// The types that OnExpandCollapseItems acts on. Items of other types are left as they are, but
// their children are still visited.
bool IsExpandable(std::uint32_t type) {
  return type == kTypeDomain || type == kTypeDevice || type == kTypeClientGroup || type == kTypeTunnel ||
         type == kTypeForward;
}

}  // namespace

void CQuendalTreeView::RegisterDisplayCommands() {
  OnCommandWithGate(ID_VIEW_MARK_INSTANCES, [this] { OnMarkObjectInstances(); }, [this](nbx::ui::CmdUI& ui) {
    CXelObject* selected = GetSelectedItemObject();
    CXelObject* marked = m_pDocument ? m_pDocument->GetMarkedObject() : nullptr;
    // The check is set before PassGate is asked, so it shows the marking state even when the gate
    // then refuses the command.
    ui.SetCheck(selected && marked && (NamedAlike(marked) ? SameName(selected, marked) : selected == marked) ? 1 : 0);
    if (PassGate(ui)) ui.Enable(selected != nullptr);
  });
  // Builds the update handler for both step commands. The inner lambda copies next and this,
  // because it is kept and called long after the local stepGate is gone.
  auto stepGate = [this](bool next) {
    return [this, next](nbx::ui::CmdUI& ui) {
      if (!PassGate(ui)) return;
      HTreeItem item = GetSelectedItem();
      CXelObject* selected = GetSelectedItemObject();
      CXelObject* marked = m_pDocument ? m_pDocument->GetMarkedObject() : nullptr;
      // A non-null marked object implies a non-null m_pDocument, so the order of these tests is
      // what keeps the call from dereferencing null.
      if (!selected || !marked || !m_pDocument->MarkObjectInstances(kMarkOtherInstance, GetXelTreeItem(item))) {
        ui.Enable(false);
        return;
      }
      // Stepping forward compares names for systems and managers, stepping back for systems alone;
      // in the other cases the selection must be the marked object itself.
      const bool byName = next ? NamedAlike(marked) : marked->GetTypeCode() == kTypeSystem;
      ui.Enable(byName ? SameName(selected, marked) : selected == marked);
    };
  };
  OnCommandWithGate(ID_VIEW_SHOW_NEXT_MARKED, [this] { OnShowNextMarked(); }, stepGate(true));
  OnCommandWithGate(ID_VIEW_SHOW_PREVIOUS_MARKED, [this] { OnShowPreviousMarked(); }, stepGate(false));
  OnCommandWithGate(ID_VIEW_HIDE_SHOW_DEVICES, [this] { OnHideShowDevices(); }, [this](nbx::ui::CmdUI& ui) {
    // The command reads as "hide", so the check is the inverse of the stored show flag.
    ui.SetCheck(GetShowDevicesInDomainView() ? 0 : 1);
    PassGate(ui);
  });
  OnCommandWithGate(ID_VIEW_EXPAND_COLLAPSE, [this] { OnExpandCollapseItems(); }, [](nbx::ui::CmdUI& ui) {
    ui.Enable(IsConfigurationLoaded() && ViewsHost().ActiveView() != nullptr);
  });
  OnCommandWithGate(ID_VIEW_SORT_TOPOLOGY, [this] { OnSortTopology(); }, [this](nbx::ui::CmdUI& ui) { PassGate(ui); });
}

void CQuendalTreeView::OnMarkObjectInstances() {
  if (CXelTreeItem* item = GetXelTreeItem(GetSelectedItem()); item && m_pDocument)
    m_pDocument->MarkObjectInstances(kMarkToggle, item);
}

void CQuendalTreeView::OnShowNextMarked() {
  if (CXelTreeItem* item = GetXelTreeItem(GetSelectedItem()); item && m_pDocument)
    m_pDocument->MarkObjectInstances(kMarkNext, item);
}

void CQuendalTreeView::OnShowPreviousMarked() {
  if (CXelTreeItem* item = GetXelTreeItem(GetSelectedItem()); item && m_pDocument)
    m_pDocument->MarkObjectInstances(kMarkPrevious, item);
}

void CQuendalTreeView::OnHideShowDevices() {
  // The setting flips before any view is chosen, so it changes even when the active view is one
  // that needs no rebuild.
  SetShowDevicesInDomainView(GetShowDevicesInDomainView() == 0 ? 1 : 0);
  CQuendalTreeView* active = ViewsHost().ActiveView();
  if (!active) active = this;
  CQuendalTreeView* rebuilt = nullptr;
  // With the main topology view active it is the domain view that is rebuilt, since that is where
  // the flag shows.
  if (active == GetMainTopologyView() || active == GetMainDomainView())
    rebuilt = GetMainDomainView();
  else if (active->GetViewKind() == 3)
    rebuilt = active;
  if (!rebuilt) return;
  // Taken as a view item before ClearTree, because the control's handles from before the rebuild
  // cannot be used to restore the selection.
  CXelTreeItem* selected = active->GetXelTreeItem(active->GetSelectedItem());
  rebuilt->ClearTree();
  // When the topology view is active its own tree was not touched, so neither its selection nor
  // the active view has to be restored.
  if (active != rebuilt || !selected) return;
  // The view item survives the rebuild when its object is still shown: its new control item.
  HTreeItem again = selected->GetTreeItemHandle() ? static_cast<HTreeItem>(selected->GetTreeItemHandle()) : nullptr;
  ViewsHost().ActivateView(rebuilt);
  rebuilt->SelectItem(again ? again : rebuilt->GetRootItem());
}

void CQuendalTreeView::OnExpandCollapseItems() {
  CQuendalTreeView* view = ViewsHost().ActiveView();
  if (!view) view = this;
  // Mode 1 expands and any other value collapses; the last line of the method flips the mode, so
  // successive calls alternate.
  const int action = view->m_nExpandMode == 1 ? nbx::ui::kTveExpand : nbx::ui::kTveCollapse;
  std::vector<HTreeItem> stack;
  // All root siblings are seeded, not just the first, and an explicit stack replaces recursion, so
  // deep trees cost no call depth.
  for (HTreeItem h = view->GetRootItem(); h; h = view->GetNextSiblingItem(h)) stack.push_back(h);
  while (!stack.empty()) {
    HTreeItem h = stack.back();
    stack.pop_back();
    if (CXelTreeItem* item = view->GetXelTreeItem(h); item && IsExpandable(item->GetObjectTypeCode())) {
      // The action is recorded on the view item as well as applied to the control, which keeps the
      // two in step.
      item->SetExpandAction(action);
      view->Expand(h, action);
    }
    for (HTreeItem c = view->GetChildItem(h); c; c = view->GetNextSiblingItem(c)) stack.push_back(c);
  }
  view->m_nExpandMode = view->m_nExpandMode == 0 ? 1 : 0;
}

void CQuendalTreeView::OnSortTopology() {
  // Works on the main topology view whichever view received the command, and does nothing while
  // that view does not exist.
  if (CQuendalTreeView* topology = GetMainTopologyView()) topology->SortTree();
}

void CQuendalDomainView::OnRemoveAllDomains() {
  // Any answer other than Yes, including closing the box, leaves the domains alone.
  if (ViewMessage(IDS_VIEW_CONFIRM_REMOVE_ALL_DOMAINS, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes)
    return;
  RemoveAllDomains();
}

void RegisterRemoveAllDomains(CQuendalDomainView& view) {
  view.onCommand(ID_VIEW_REMOVE_ALL_DOMAINS, [&view] { view.OnRemoveAllDomains(); });
  view.onUpdate(ID_VIEW_REMOVE_ALL_DOMAINS, [&view](nbx::ui::CmdUI& ui) {
    // Disabled first, so each early return leaves the command off.
    ui.Enable(false);
    if (!IsConfigurationLoaded() || view.IsLabelEditing() || !CheckCommandUIRight(ID_VIEW_REMOVE_ALL_DOMAINS)) return;
    CXelObject* selected = view.GetSelectedItemObject();
    CQuendalTreeView* active = ViewsHost().ActiveView();
    const int kind = active ? active->GetViewKind() : view.GetViewKind();
    // View kinds 1 and 2 look at domain list 1, all others at list 2. Without an active view the
    // kind of this view decides.
    CVpnDomain::List* domains = CVpnDomain::GetListOfKind(kind == 1 || kind == 2 ? 1 : 2);
    ui.Enable(selected && selected->GetTypeCode() == kTypeManager && domains && !domains->empty());
  });
}
