// The base of the tree views: window creation, the binding of control items to view items, the
// display information, expansion, deletion, label editing, the hints, colours, tips and the
// completion messages of device requests.
#include "views/treeview.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "app/startup.h"
#include "document/document.h"
#include "kelvet/comrequest.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/objectparams.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "platform/base/format.h"
#include "platform/ui/cursor.h"
#include "platform/ui/image_list.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "qjournal/writers.h"
#include "registration/database.h"
#include "registration/traps.h"
#include "document/selectivedisplay.h"
#include "views/viewids.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

// The host in use until SetViewsHost puts another in its place. Neither pointer here owns its
// target.
CViewsHost g_defaultViewsHost;
CViewsHost* g_viewsHost = &g_defaultViewsHost;
CQuendalTreeView* g_domainView = nullptr;
CQuendalTreeView* g_topologyView = nullptr;

// The expanded bits of the display-information request.
enum : std::uint32_t { kExpandedImage = 0x20, kExpandedSelectedImage = 0x40 };
// The tip shown over an item is its info tip, of the info-tip notification's capacity (1024 with the
// terminating zero); the 80-character tooltip buffer would cut a device's tip before its version.
constexpr int kTipLength = 1023;


}  // namespace


CViewsHost& ViewsHost() { return *g_viewsHost; }
// Null puts the default host back. The return value is null when the default was in use, so a
// caller can pass it straight back later to restore the earlier state.
CViewsHost* SetViewsHost(CViewsHost* host) {
  CViewsHost* prev = g_viewsHost == &g_defaultViewsHost ? nullptr : g_viewsHost;
  g_viewsHost = host ? host : &g_defaultViewsHost;
  return prev;
}
CViewSearchState& ViewSearchState() {
  static CViewSearchState state;
  return state;
}

// Kinds 3 and 4 give 1. Every other value gives 0, unknown kinds included.
int VrrpPlane(int viewKind) { return viewKind == 3 || viewKind == 4 ? 1 : 0; }

CQuendalTreeView* GetMainDomainView() { return g_domainView; }
CQuendalTreeView* GetMainTopologyView() { return g_topologyView; }
// The views are not owned here. Either pointer may be null, and the destructor of a view clears
// the one that names it.
void SetMainViews(CQuendalTreeView* domainView, CQuendalTreeView* topologyView) {
  g_domainView = domainView;
  g_topologyView = topologyView;
}

// Rebuilds each registered view and selects again by object, not by row, because the row handles
// of the old tree do not survive ClearTree.
void RebuildActiveViewPair() {
  for (CQuendalTreeView* v : {g_domainView, g_topologyView})
    if (v) {
      CXelObject* selected = v->GetSelectedItemObject();
      // Painting stays off while the rows are torn down and searched, so the intermediate states
      // do not show.
      v->setUpdatesEnabled(false);
      v->ClearTree();
      // The item of the object selected before, else the root.
      HTreeItem again = v->GetRootItem();
      // A walk with an explicit stack. Children are pushed in row order and popped from the back,
      // so of two sibling rows showing the selected object the lower one is found first. With
      // nothing selected before, the loop is skipped and the root is selected.
      std::vector<HTreeItem> pending{again};
      while (selected && !pending.empty()) {
        HTreeItem h = pending.back();
        pending.pop_back();
        if (h && v->GetItemObject(h) == selected) {
          again = h;
          break;
        }
        for (HTreeItem c = h ? v->GetChildItem(h) : nullptr; c; c = v->GetNextSiblingItem(c)) pending.push_back(c);
      }
      if (again) v->SelectItem(again);
      v->setUpdatesEnabled(true);
      v->Invalidate();
    }
}

// ---- shared helpers -----------------------------------------------------------------------------

std::string ObjectName(const CXelObject* object) {
  // No object and an object without a name both give an empty string, so callers can put the
  // result into a message without a check.
  const char* n = object ? object->GetName() : nullptr;
  return n ? n : "";
}

int IsEditableDisplay() {
  CSelectiveDisplayFamily* f = GetCurrentSelectiveDisplayFamily();
  return !f || f->IsDefault() ? 1 : 0;
}

int IsConfigurationLoaded() { return IsConfigurationNotReady() ? 0 : 1; }

// ---- the document's side of a view ------------------------------------------------------------

class CQuendalTreeView::DocLink : public CDocumentView {
 public:
  // Holds a plain reference. The view owns the link through m_link and takes it out of the
  // document's table in its destructor, so the document does not keep a link to a dead view.
  explicit DocLink(CQuendalTreeView& v) : v_(v) {}
  CXelTreeItem* GetRootItem() override { return v_.GetRootTreeItem(); }
  void OnUpdate(long hint) override { v_.OnUpdate(hint); }
  // A row whose rectangle has no width counts as having none.
  bool HasItemRect(void* h) override { return v_.GetItemRect(static_cast<HTreeItem>(h)).Width() > 0; }
  // The item is ignored and the whole view is repainted.
  void InvalidateItem(void*) override { v_.Invalidate(); }
  unsigned GetItemState(void* h, unsigned mask) override {
    // The base class is named outright here and in the two calls below, so a function of the same
    // name in a view class does not step in.
    return v_.TreeCtrl::GetItemState(static_cast<HTreeItem>(h), mask);
  }
  void SetItemState(void* h, unsigned state, unsigned mask) override {
    v_.TreeCtrl::SetItemState(static_cast<HTreeItem>(h), state, mask);
  }
  void SelectItem(void* h) override { v_.TreeCtrl::SelectItem(static_cast<HTreeItem>(h)); }
  // An item with a row goes through the control, and OnDeleteItem then drops the marks and deletes
  // the view item. One without a row gets no such notice, so ReleaseDetachedItem does the same
  // work directly.
  void ReleaseItem(CXelTreeItem* item) override {
    if (item->GetTreeItemHandle()) v_.DeleteItem(static_cast<HTreeItem>(item->GetTreeItemHandle()));
    else v_.ReleaseDetachedItem(item);
  }
  void HoldRemovals(bool hold) override { v_.HoldRemovals(hold); }

 private:
  CQuendalTreeView& v_;
};

// ---- construction and creation ----------------------------------------------------------------

bool CQuendalTreeView::s_failDropTarget = false;

// The link only stores the reference at this point, so handing it a view still under construction
// is enough. The document may be null; the methods here that use it check for that.
CQuendalTreeView::CQuendalTreeView(CQuendalDocument* document, QWidget* parent)
    : TreeCtrl(parent), m_pDocument(document), m_link(std::make_unique<DocLink>(*this)) {
  RegisterViewStrings();
  setOwner(this);
  SetEditLabels(true);
  SetCustomColors(true);
  // Moves must arrive without a pressed button, since mouseMoveEvent uses them to keep the wait
  // cursor in place.
  setMouseTracking(true);
  RegisterCommonCommands();
  RegisterDeviceCommands();
  RegisterDisplayCommands();
  RegisterSecurityCommands();
  RegisterRemovalCommands();
  RegisterToolCommands();
  RegisterUserCommands();
  RegisterMoveCommands();
  RegisterClientMediaCommands();
  RegisterTransferCommands();
  RegisterSoftwareCommands();
  RegisterRouteCommands();
  RegisterRegistrationCommands();
}

// Withdraws the view from every global place that may still name it. Each entry is cleared only if
// it is this view's own, because another view may have taken the place since.
CQuendalTreeView::~CQuendalTreeView() {
  for (int kind = 1; kind <= 4; ++kind)
    if (GetDocumentView(kind) == m_link.get()) SetDocumentView(kind, nullptr);
  if (g_domainView == this) g_domainView = nullptr;
  if (g_topologyView == this) g_topologyView = nullptr;
  // The trap table keeps a single window handle, and a view created later overwrites it. Only a
  // handle that is still this window's is zeroed.
  if (TrapTable* t = GetTrapTable(); t && m_wnd.m_hWnd && t->header.window == nbx::win::hwndValue(m_wnd.m_hWnd))
    t->header.window = 0;
  // The base control is destroyed after this body, when this class's part is already gone, so it
  // must not send its notices here any more.
  setOwner(nullptr);
}

bool CQuendalTreeView::RegisterDropTarget() {
  // The switch is static and so applies to all views. While it is set, OnCreate fails with -1.
  if (s_failDropTarget) return false;
  setAcceptDrops(true);
  return true;
}

// Returns 0 on success and -1 on failure. The window comes first because the handlers and the trap
// table need it, and the document learns of the view only at the end, so a failed creation is
// never entered there.
int CQuendalTreeView::OnCreate() {
  const char* name = GetViewKind() == 1 || GetViewKind() == 4 ? "QuendalTopologyView" : "QuendalDomainView";
  // A window that already exists is kept, and only its handlers are set.
  if (!m_wnd.m_hWnd && !m_wnd.Create(name)) return -1;
  m_wnd.On(WM_VIEW_REBOOT_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnRebootAnswer(w); });
  m_wnd.On(WM_VIEW_UNINSTALL_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnUninstallAnswer(w); });
  // Shares its handler with the uninstall answer. OnUninstallAnswer tells the two apart by the
  // message recorded in the response.
  m_wnd.On(WM_VIEW_DEPERSONALIZE_ANSWER,
           [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnUninstallAnswer(w); });
  m_wnd.On(WM_VIEW_PROFILE_UPGRADE_ANSWER,
           [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnProfileUpgradeAnswer(w); });
  m_wnd.On(WM_VIEW_SNAT_RESET_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnSnatResetAnswer(w); });
  m_wnd.On(WM_VIEW_CONFIGURATION_ANSWER,
           [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnDeviceConfigurationAnswer(w); });
  m_wnd.On(WM_VIEW_ROUTE_VERSION_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnRouteVersionAnswer(w); });
  RegisterRegistrationMessages();
  if (CQuendalApp* app = GetQuendalApp(); app && GetTrapTable()) {
    // The table lies in shared memory, so the handle is written under the mutex. The view created
    // last becomes the receiver.
    app->WaitForSharedMemoryMutex();
    GetTrapTable()->header.window = nbx::win::hwndValue(m_wnd.m_hWnd);
    app->ReleaseSharedMemoryMutex();
  }
  if (!RegisterDropTarget()) return -1;
  SetDocumentView(GetViewKind(), m_link.get());
  return 0;
}

void CQuendalTreeView::OnInitialUpdate() {
  // Bit 0x2 only reads the tips setting; it neither deletes nor repaints rows.
  OnUpdate(2);
  SetImageList(nbx::ui::ImageList::fromStrip(TreeImageStrip(), 16, QColor(0, 128, 128)));
}

// The hint is a set of bits tested one by one, in the order clear, settings, repaint. For example
// 0x8001 deletes all items and then invalidates, but leaves the tips setting alone.
void CQuendalTreeView::OnUpdate(long hint) {
  if (hint & 0x8000) {
    // Every item goes with its view item; a tree never shown goes all the same.
    CXelTreeItem* root = GetRootTreeItem();
    // Must be read before DeleteAllItems, which takes the root's view item along with its row.
    // Asking the root afterwards would touch a deleted item, and a second DeleteSubtree would
    // follow.
    const bool shown = root && root->GetTreeItemHandle();
    DeleteAllItems();
    if (root && !shown) root->DeleteSubtree();
  }
  if (hint & 0x2) {
    CQuendalApp* app = GetQuendalApp();
    // Without an application object the tips are on.
    SetToolTips(app ? app->m_bDisplayGlimmerbox[0] != 0 : true);
  }
  if (hint & 0x1) Invalidate();
}

void CQuendalTreeView::focusInEvent(QFocusEvent* e) {
  ViewsHost().ActivateView(this);
  TreeCtrl::focusInEvent(e);
}

void CQuendalTreeView::mouseMoveEvent(QMouseEvent* e) {
  // The wait cursor is set again on each move for as long as SetBusyCursor's flag stands.
  if (m_bBusy) nbx::ui::setSystemCursor(this, nbx::ui::kIdcWait);
  TreeCtrl::mouseMoveEvent(e);
}

void CQuendalTreeView::SetBusyCursor(int cursorId) {
  nbx::ui::setSystemCursor(this, cursorId);
  // Only the wait cursor marks the view busy. Any other cursor ends that state, so an operation
  // finishes by passing the arrow.
  m_bBusy = cursorId == nbx::ui::kIdcWait ? 1 : 0;
}

int CQuendalTreeView::ViewMessage(unsigned id, unsigned style, const std::vector<std::string>& args) {
  return ViewText::message(id, style, args);
}

// ---- lookups --------------------------------------------------------------------------------------

CXelTreeItem* CQuendalTreeView::GetXelTreeItem(HTreeItem item) const {
  // The row's data is the view item's address, stored by InsertTreeItem. It is 0 once the item has
  // been released, which gives null here and in the lookups built on this one.
  return item ? reinterpret_cast<CXelTreeItem*>(GetItemData(item)) : nullptr;
}

CXelObject* CQuendalTreeView::GetItemObject(HTreeItem item) const {
  CXelTreeItem* v = GetXelTreeItem(item);
  return v ? v->GetObject() : nullptr;
}

CXelObject* CQuendalTreeView::GetParentItemObject(HTreeItem item) const {
  HTreeItem parent = item ? GetParentItem(item) : nullptr;
  return parent ? GetItemObject(parent) : nullptr;
}

CXelObject* CQuendalTreeView::GetSelectedItemObject(HTreeItem* out) const {
  HTreeItem h = GetSelectedItem();
  // The handle is written even when nothing is selected, so the caller gets null and not an old
  // value.
  if (out) *out = h;
  return GetItemObject(h);
}

// Looks at direct children only and compares addresses, so an equal name is not a match.
HTreeItem CQuendalTreeView::FindChildItemOfObject(HTreeItem parent, CXelObject* object) const {
  for (HTreeItem c = GetChildItem(parent); c; c = GetNextSiblingItem(c))
    if (GetItemObject(c) == object) return c;
  return nullptr;
}

// Adds matches in row order, a parent before its descendants. The starting item itself is not
// tested, and the search goes on below a match, so nested items of the type are found too.
void CQuendalTreeView::CollectItemsOfType(HTreeItem item, std::uint32_t typeCode, std::vector<HTreeItem>& out) const {
  for (HTreeItem c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
    CXelObject* o = GetItemObject(c);
    if (o && o->GetTypeCode() == typeCode) out.push_back(c);
    CollectItemsOfType(c, typeCode, out);
  }
}

CXelObject* CQuendalTreeView::GetRootObject() {
  CXelTreeItem* root = GetRootTreeItem();
  return root ? root->GetObject() : nullptr;
}

// ---- insertion ----------------------------------------------------------------------------------

HTreeItem CQuendalTreeView::InsertTreeItem(CXelTreeItem* viewItem, HTreeItem parent, HTreeItem after) {
  // One row per item: a row the item had in this control before (a second build) lets go of it, so
  // that it never asks the item once the item is gone.
  if (auto old = static_cast<HTreeItem>(viewItem->GetTreeItemHandle()); old && GetXelTreeItem(old) == viewItem)
    SetItemData(old, 0);
  // The row stores no text or image of its own. The control asks for them through OnGetDispInfo,
  // which gets the view item back from this data.
  HTreeItem h = InsertCallbackItem(reinterpret_cast<std::uintptr_t>(viewItem), parent, after);
  viewItem->SetTreeItemHandle(h);
  return h;
}

// Builds the rows of a view item and everything under it. Returns the new row, or the given parent
// when the item itself gets none, so callers must not take the result for the item's own row.
HTreeItem CQuendalTreeView::InsertItemSubtree(CXelTreeItem* viewItem, HTreeItem parent, HTreeItem after) {
  const int showDevices = GetShowDevicesInDomainView();
  CXelObject* object = viewItem->GetObject();
  bool shown = true;
  bool visitChildren = true;
  if (object && object->GetTypeCode() == kTypeDevice) {
    const int displayed = static_cast<CVpnObject*>(object)->IsDisplayed();
    const bool underDomain = viewItem->FindAncestorOfType(kTypeDomain, 0) != nullptr;
    // A displayed device under a domain loses its row when devices are switched off there, but its
    // children are still visited. A device that is not displayed is dropped together with its
    // children.
    shown = displayed && (!underDomain || showDevices);
    visitChildren = displayed != 0;
  }
  // With no row of its own, the item passes its parent on. If domain D holds hidden device V with
  // child C, then C's row hangs directly under D.
  HTreeItem h = shown ? InsertTreeItem(viewItem, parent, after) : parent;
  if (visitChildren)
    for (CXelTreeItem* child : viewItem->GetChildren()) InsertItemSubtree(child, h, nbx::ui::kTviLast);
  // Comes after the children, because a row has nothing to open before they exist. State 2 is the
  // expanded one, and any other value collapses the row.
  if (shown) Expand(h, viewItem->GetExpandState() == 2 ? nbx::ui::kTveExpand : nbx::ui::kTveCollapse);
  return h;
}

// Finds the row after which a new child goes so that the last rows of the parent stay last: two of
// them in kinds 2 and 3, one in the others.
HTreeItem CQuendalTreeView::FindInsertPosition(HTreeItem parent) {
  const int kind = GetViewKind();
  const int fixed = kind == 2 || kind == 3 ? 2 : 1;
  const int count = GetChildCount(parent);
  if (count <= fixed) return nbx::ui::kTviFirst;
  HTreeItem c = GetChildItem(parent);
  // With five children and two fixed ones the loop takes 5 - 2 - 1 = 2 steps and ends on the third
  // child. The new row becomes the fourth, and the two fixed rows follow it.
  for (int i = 0; i < count - fixed - 1; ++i) c = GetNextSiblingItem(c);
  return c;
}

// Adds the object to the model and to the control at the same place, so that both keep one order.
// Returns null when the root row has no view item.
HTreeItem CQuendalTreeView::InsertAtRootPosition(CXelObject* object, HTreeItem parent) {
  HTreeItem root = GetRootItem();
  CXelTreeItem* rootItem = GetXelTreeItem(root);
  if (!rootItem) return nullptr;
  HTreeItem after = FindInsertPosition(root);
  // The "first" answer is a marker and not a row, so it carries no item data and has to be
  // translated into the model's own marker.
  CXelTreeItem* position = after == nbx::ui::kTviFirst ? TVI_FIRST_ITEM : GetXelTreeItem(after);
  CXelTreeItem* added = rootItem->AddChild(object, position);
  return InsertItemSubtree(added, parent, after);
}

// Shows the object under the parent once. If it is already a direct child, that row is selected,
// the document stays unmodified and the result is still 1. Only a parent without a view item gives
// 0.
int CQuendalTreeView::AddObjectItem(HTreeItem parent, CXelObject* object) {
  if (HTreeItem existing = FindChildItemOfObject(parent, object)) {
    TreeCtrl::SelectItem(existing);
    return 1;
  }
  CXelTreeItem* parentItem = GetXelTreeItem(parent);
  if (!parentItem) return 0;
  HTreeItem h;
  // Under the root the last rows are fixed, so the position is computed. Elsewhere the new item
  // goes to the end.
  if (parent == GetRootItem()) {
    h = InsertAtRootPosition(object, parent);
  } else {
    CXelTreeItem* added = parentItem->AddChild(object);
    h = InsertItemSubtree(added, parent, nbx::ui::kTviLast);
  }
  EnsureVisible(h);
  if (m_pDocument) m_pDocument->SetModifiedFlag(1);
  TreeCtrl::SelectItem(h);
  return 1;
}

// Adds each manager found below the item a second time, as a child of the item's parent. The rows
// found stay where they are. Returns 1 if there was at least one manager, else 0.
int CQuendalTreeView::LiftManagerItems(HTreeItem item) {
  std::vector<HTreeItem> managers;
  // The rows are collected before anything is inserted, so the walk never runs over a tree that is
  // changing.
  CollectItemsOfType(item, kTypeManager, managers);
  HTreeItem parent = GetParentItem(item);
  CXelTreeItem* parentItem = GetXelTreeItem(parent);
  if (!parentItem) return 0;
  for (HTreeItem m : managers) {
    // Each one goes in at the front, so the order turns round: managers M1, M2 end up as M2, M1.
    CXelTreeItem* added = parentItem->AddChild(GetItemObject(m), TVI_FIRST_ITEM);
    parentItem->SetExpandState(2);
    HTreeItem h = InsertItemSubtree(added, parent, nbx::ui::kTviFirst);
    EnsureVisible(h);
  }
  return managers.empty() ? 0 : 1;
}

// ---- editing and release -----------------------------------------------------------------------

QLineEdit* CQuendalTreeView::EditItemLabel(HTreeItem item) {
  // A running edit is ended first. If the control refuses, or an editor is open even so, no new
  // edit starts and the result is null.
  if (GetEditControl() && !EndEditLabelNow(false)) return nullptr;
  if (GetEditControl()) return nullptr;
  return EditLabel(item);
}

// Drops the document's mark and cut item when they concern an object whose item is going away.
// With byName, a manager or system also clears the mark of an object that merely has the same
// name; otherwise the object itself must match.
void CQuendalTreeView::ForgetMarks(CXelObject* object, bool byName) {
  if (!m_pDocument || !object) return;
  CXelObject* marked = m_pDocument->GetMarkedObject();
  const std::uint32_t type = object->GetTypeCode();
  if (marked && byName && (type == kTypeManager || type == kTypeSystem) && ObjectName(marked) == ObjectName(object))
    m_pDocument->MarkObjectInstances(3, nullptr);
  else if (marked && marked == object)
    m_pDocument->MarkObjectInstances(3, nullptr);
  // The cut item is compared by object only, whatever byName says.
  if (m_pDocument->GetCutObject() == object) m_pDocument->SetCutItem(0, nullptr);
}

void CQuendalTreeView::ReleaseItem(HTreeItem item) {
  CXelTreeItem* v = GetXelTreeItem(item);
  if (!v) return;
  ForgetMarks(v->GetObject(), true);
  // Row and item let go of each other before the item is deleted. Otherwise the row, which stays
  // in the control, would ask a deleted item for its text.
  v->SetTreeItemHandle(nullptr);
  SetItemData(item, 0);
  v->DeleteSubtree();
}

// Cuts the links between rows and view items from the leaves upwards but deletes neither. Marks
// are dropped only for the very object, not for its namesakes.
void CQuendalTreeView::ReleaseItemSubtree(HTreeItem item) {
  for (HTreeItem c = GetChildItem(item); c; c = GetNextSiblingItem(c)) ReleaseItemSubtree(c);
  if (CXelTreeItem* v = GetXelTreeItem(item)) {
    ForgetMarks(v->GetObject(), false);
    v->SetTreeItemHandle(nullptr);
  }
  SetItemData(item, 0);
}

void CQuendalTreeView::ReleaseDetachedItem(CXelTreeItem* viewItem) {
  ForgetMarks(viewItem->GetObject(), true);
  viewItem->DeleteSubtree();
}

// Does nothing for an item without a row. The view item itself is deleted in OnDeleteItem, not
// here.
void CQuendalTreeView::DeleteViewItem(CXelTreeItem* viewItem) {
  if (viewItem && viewItem->GetTreeItemHandle()) DeleteItem(static_cast<HTreeItem>(viewItem->GetTreeItemHandle()));
}

// ---- notices -------------------------------------------------------------------------------------

void CQuendalTreeView::OnGetDispInfo(nbx::ui::TreeCtrl&, nbx::ui::TreeDispInfo& di) {
  // While a document opens or a script is imported the request is left unanswered, so the model's
  // objects are not asked in a half-built state.
  if (IsOpeningDocument() || IsScriptImportInProgress()) return;
  auto* viewItem = reinterpret_cast<CXelTreeItem*>(di.data);
  CXelObject* object = viewItem ? viewItem->GetObject() : nullptr;
  if (!object) return;
  XelDisplayInfo info;
  // An expanded row can have its own image, so its state adds 0x20 to an image request and 0x40 to
  // a request for the selected image.
  const bool expanded = (di.state & nbx::ui::kTvisExpanded) != 0;
  if (di.mask & nbx::ui::kTvifText) info.mask |= XelDisplayInfo::kText;
  if (di.mask & nbx::ui::kTvifImage) {
    info.mask |= XelDisplayInfo::kImage | (expanded ? kExpandedImage : 0);
    // The control's current values go in with the request. If the object changes nothing, the same
    // values are copied back below.
    info.image = di.image;
  }
  if (di.mask & nbx::ui::kTvifSelectedImage) {
    info.mask |= XelDisplayInfo::kSelectedImage | (expanded ? kExpandedSelectedImage : 0);
    info.selectedImage = di.selectedImage;
  }
  if (di.mask & nbx::ui::kTvifColors) {
    info.mask |= XelDisplayInfo::kColors;
    info.textColor = di.textColor;
    info.backColor = di.backColor;
  }
  if (di.mask & nbx::ui::kTvifTip) info.mask |= XelDisplayInfo::kToolTip;
  if (di.mask & nbx::ui::kTvifState) info.mask |= XelDisplayInfo::kState;
  // One object can stand in several rows, so the view item goes along to tell it which row is
  // asking.
  info.context = reinterpret_cast<std::intptr_t>(viewItem);
  object->GetDisplayInfo(info);
  // A null text leaves the control's text as it was.
  if ((di.mask & nbx::ui::kTvifText) && info.text) di.text = info.text;
  if (di.mask & nbx::ui::kTvifImage) di.image = info.image;
  if (di.mask & nbx::ui::kTvifSelectedImage) di.selectedImage = info.selectedImage;
  if (di.mask & nbx::ui::kTvifColors) {
    di.textColor = info.textColor;
    di.backColor = info.backColor;
  }
  // State bits are only added; an object cannot clear one that the control has set.
  if ((di.mask & nbx::ui::kTvifState) && info.state) di.state |= info.state;
  if ((di.mask & nbx::ui::kTvifTip) && info.toolTip) {
    di.tip = info.toolTip;
    // A tip of 1500 bytes, for example, is cut to 1023.
    if (di.tip.size() > static_cast<std::size_t>(kTipLength)) di.tip.resize(kTipLength);
  }
}

bool CQuendalTreeView::OnItemExpanding(nbx::ui::TreeCtrl&, HTreeItem item, int action) {
  // Keeps the state in the view item, where InsertItemSubtree reads it when the rows are built
  // again. Returning false lets the control go on with the action.
  if (CXelTreeItem* v = GetXelTreeItem(item)) v->SetExpandState(action);
  return false;
}

void CQuendalTreeView::OnDeleteItem(nbx::ui::TreeCtrl&, HTreeItem item, std::uintptr_t data) {
  auto* v = reinterpret_cast<CXelTreeItem*>(data);
  // Data of 0 means ReleaseItem or ReleaseItemSubtree has already cut the link, so there is
  // nothing left to delete here.
  if (!v) return;
  ForgetMarks(v->GetObject(), true);
  // The handle is cleared first, so that nothing reached from DeleteSubtree can ask for the same
  // row to be deleted again.
  v->SetTreeItemHandle(nullptr);
  v->DeleteSubtree();
  (void)item;
}

// ---- permissions of the selection -----------------------------------------------------------------

int CQuendalTreeView::CanModifySelection(CXelObject* object) {
  if (IsLabelEditing() || !object) return 0;
  return object->CanModify();
}

int CQuendalTreeView::CanDeleteSelection(CXelObject* object) {
  if (IsLabelEditing() || !object) return 0;
  CXelObject* root = GetRootObject();
  // The object is told whether the tree's root is of the internet type, since its answer may
  // depend on that.
  return object->CanDelete(root && root->GetTypeCode() == kTypeInternet ? 1 : 0);
}

int CQuendalTreeView::CanShowSelectionProperties(CXelObject* object) {
  if (IsLabelEditing() || !object) return 0;
  return object->CanShowProperties();
}

unsigned CQuendalTreeView::GetContextMenuId(CXelObject*) { return IDR_POPUP_DEFAULT; }

// Sets the command's state and also returns it, so that an update handler can narrow the result
// further. The right is asked for last, and only if the other conditions hold.
bool CQuendalTreeView::PassGate(nbx::ui::CmdUI& ui, bool labelGuard, bool askRight) {
  bool on = IsConfigurationLoaded() && !(labelGuard && IsLabelEditing()) &&
            (!askRight || CheckCommandUIRight(static_cast<unsigned>(ui.m_nID)));
  ui.Enable(on);
  return on;
}

void CQuendalTreeView::OnCommandWithGate(int id, std::function<void()> command,
                                         std::function<void(nbx::ui::CmdUI&)> update) {
  onCommand(id, std::move(command));
  onUpdate(id, std::move(update));
}

// ---- completion messages -----------------------------------------------------------------------

long CQuendalTreeView::OnRebootAnswer(std::uintptr_t slot) {
  // The cursor and the main window are released before any message box appears, and on failure as
  // well.
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  ViewsHost().EnableMainWindow(true);
  CComResponse response(slot);
  // The device travels as the request's cookie.
  auto* device = reinterpret_cast<CVpnDevice*>(response.Cookie());
  const std::string name = ObjectName(device);
  // Only code 1 counts as success, and only then is the restart journaled. A null device gives an
  // empty name in the message.
  if (response.ReportCode() == 1) {
    ViewMessage(IDS_VIEW_REBOOT_DONE, nbx::ui::kMbIconInformation, {name});
    JournalRebootDevice(device);
    return 1;
  }
  ViewMessage(IDS_VIEW_REBOOT_NO_RESPONSE, nbx::ui::kMbIconError, {name});
  return 0;
}

long CQuendalTreeView::OnUninstallAnswer(std::uintptr_t slot) {
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  ViewsHost().EnableMainWindow(true);
  CComResponse response(slot);
  auto* device = reinterpret_cast<CVpnDevice*>(response.Cookie());
  const std::string name = ObjectName(device);
  // The message kept in the response decides between the two operations, which differ in texts, in
  // the journal flag and in the question that follows.
  const bool depersonalize = response.ReportMessage() == WM_VIEW_DEPERSONALIZE_ANSWER;
  if (response.ReportCode() != 1) {
    ViewMessage(depersonalize ? IDS_VIEW_DEPERSONALIZE_ERROR : IDS_VIEW_UNINSTALL_ERROR, nbx::ui::kMbIconError, {name});
    return 0;
  }
  if (!depersonalize) {
    ViewMessage(IDS_VIEW_UNINSTALL_DONE, nbx::ui::kMbIconInformation, {name});
    JournalUninstallDeviceCryptographicCard(device, 0);
    return 1;
  }
  ViewMessage(IDS_VIEW_DEPERSONALIZE_DONE, nbx::ui::kMbIconInformation, {name});
  JournalUninstallDeviceCryptographicCard(device, 1);
  // The operation has succeeded by now, so every path from here returns 1, whether the serial
  // number is added or not.
  if (ViewMessage(IDS_VIEW_ASK_BLACKLIST, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {name}) != nbx::ui::kIdYes)
    return 1;
  constexpr int kBlackListRight = 40;
  if (!GetCurrentUserCommandRights(kBlackListRight)) {
    ViewMessage(IDS_VIEW_BLACKLIST_NOT_ALLOWED, nbx::ui::kMbIconError, {GetCurrentUserLogin()});
    return 1;
  }
  // Without a device or a serial number nothing is added to the list.
  const std::string label = device ? device->GetSerialNumber() : std::string();
  if (!label.empty()) AddSerialToBlackList(label);
  return 1;
}

long CQuendalTreeView::OnProfileUpgradeAnswer(std::uintptr_t slot) {
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  // Also clears the busy flag. Without that, the next mouse move would bring the wait cursor back.
  SetBusyCursor(nbx::ui::kIdcArrow);
  CComResponse response(slot);
  if (response.ReportCode() == 1) {
    ViewMessage(IDS_VIEW_PROFILE_UPGRADE_DONE, nbx::ui::kMbOk);
    return 1;
  }
  ViewMessage(IDS_VIEW_PROFILE_UPGRADE_ERROR, nbx::ui::kMbIconError);
  return 0;
}

long CQuendalTreeView::OnSnatResetAnswer(std::uintptr_t slot) {
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  SetBusyCursor(nbx::ui::kIdcArrow);
  CComResponse response(slot);
  // Success is silent; only a failure shows a message.
  if (response.ReportCode() == 1) return 1;
  ViewMessage(IDS_VIEW_SNAT_RESET_ERROR, nbx::ui::kMbIconError);
  return 0;
}
