// The domain and topology views: their builds, rebuilds, sorting, popups and create commands, and
// the new client's items.
#include <QLineEdit>

#include <algorithm>
#include <strings.h>

#include "app/accessors.h"
#include "app/rights.h"
#include "document/document.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "networkdlg/osmalnewdialog.h"
#include "platform/ui/presenter.h"
#include "sheetsdlg/newclientdialogs.h"
#include "sheetsdlg/newobjectdialogs.h"
#include "sheetsdlg/newzephdialog.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "viewsupport.h"

namespace {

// Fills the domain and topology views with rows made from the document's item trees and handles
// the commands that create domains, groups, clients, managers and devices. A rebuild drops the old
// rows and lets the view's BuildTree insert them again over the kept items. Client groups are the
// exception: their old items are detached first, new ones are made from the active group list, and
// the old ones are released last. The real views fill their document slot on the first build and
// reuse it later. A create command passes its gate, makes the object directly or through a dialog,
// and inserts a row.
constexpr std::uint32_t kNewObjectBit = 1;
// The limits are compared with >= before anything is created: with 479 domains one more is made,
// with 480 the command ends in a message. The commands stay enabled at the limit, since their
// gates do not look at the counts.
constexpr int kMaxDomains = 480;
constexpr int kMaxSubManagers = 9;
constexpr int kMaxYrts = 10;
constexpr std::uint16_t kTunnelAes = 7;
constexpr std::uint32_t kWalkClientGroups = 0x100001;
constexpr int kRightCreateSupervisor = 46;

int CollectViewItem(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  // Gathering comes first and changes come later: the callers detach the groups from this list,
  // not during the walk, so that the children being walked stay put. The 1 keeps the walk going.
  static_cast<std::vector<CXelTreeItem*>*>(ctx)->push_back(item);
  return 1;
}

// The base name, or "%s (%d)" with a counter from 2 while `exists` finds it.
template <class Exists>
std::string UniqueName(const std::string& base, Exists exists) {
  if (!exists(base)) return base;
  // With "X" and "X (2)" taken, n = 2 fails and n = 3 returns "X (3)". There is no upper bound, so
  // `exists` must say no at some point.
  for (int n = 2;; ++n) {
    std::string name = base + " (" + std::to_string(n) + ")";
    if (!exists(name)) return name;
  }
}

bool IsAnySystemObject(const CXelObject* o) {
  // The cast gives null for a null object and for one that is no system, so callers may pass
  // either and get false.
  auto* s = dynamic_cast<const CVpnSystem*>(o);
  return s && s->IsAnySystem();
}

// Adds the group and its current clients as the parent's last child.
void ShowClientGroup(CQuendalTreeView& view, CXelTreeItem* parent, CVpnClientGroup* group, CXelTreeItem* position,
                     HTreeItem after) {
  CXelTreeItem* g = parent->AddChild(group, position);
  auto parentHandle = static_cast<HTreeItem>(parent->GetTreeItemHandle());
  // The row goes in while the group's item has no children; each client then adds its own item and
  // row. Filling the item first would make this call insert the clients' rows and the loop insert
  // them again.
  HTreeItem h = view.InsertItemSubtree(g, parentHandle, after);
  CVpnClientGroup::ClientMap clients;
  group->GetClients(clients);
  for (auto& [client, excluded] : clients) {
    (void)excluded;
    CXelTreeItem* c = g->AddChild(client);
    view.InsertItemSubtree(c, h, nbx::ui::kTviLast);
    if (CVpnClient::List* list = CVpnClient::GetList()) list->push_back(client);
  }
}

// Client-group view items detached from their parents, children first in the walk's order.
std::vector<CXelTreeItem*> DetachClientGroups(CXelTreeItem* root) {
  std::vector<CXelTreeItem*> groups, detached;
  root->WalkSubtree(CollectViewItem, kWalkClientGroups, &groups);
  for (CXelTreeItem* g : groups)
    if (CXelTreeItem* p = g->GetParent()) {
      auto* group = static_cast<CVpnClientGroup*>(g->GetObject());
      // Notes where the group stood, keyed by identity, so that BuildTree can show it there again.
      // A group with items under two domains leaves two parents under one key.
      GetTreeItemListMap()[static_cast<std::uint32_t>(group->GetIdentity())].push_back(p);
      p->DetachChild(g);
      // From here no parent refers to the item, so the caller has to release everything in the
      // returned vector.
      detached.push_back(g);
    }
  return detached;
}

// The rows a view shows go (their items stay), then the tree is built again: one row per item.
void ClearAndBuild(CQuendalTreeView& view) {
  HTreeItem root = view.GetRootItem();
  // Nothing to drop on the first build. Otherwise the items are let go while the row that leads to
  // them still exists, and the rows are deleted after that.
  if (root) {
    view.ReleaseItemSubtree(root);
    view.DeleteItem(root);
  }
  view.BuildTree(nbx::ui::kTviRoot);
}

}  // namespace

// ---- the domain views ---------------------------------------------------------------------------

CQuendalDomainView::CQuendalDomainView(CQuendalDocument* document, QWidget* parent)
    : CQuendalTreeView(document, parent) {
  setObjectName("domainView");
  RegisterRemoveAllDomains(*this);
  OnCommandWithGate(ID_VIEW_NEW_DOMAIN, [this] { OnCreateSecurityDomain(); }, [this](nbx::ui::CmdUI& ui) {
    if (!IsEditableDisplay()) {
      ui.Enable(false);
      return;
    }
    if (!PassGate(ui)) return;
    CXelObject* o = GetSelectedItemObject();
    // PassGate has the first word; then the selection must be the root manager itself, so a
    // manager selected further down leaves the command off.
    ui.Enable(o && o->GetTypeCode() == kTypeManager && o == GetRootObject());
  });
}

CXelTreeItem* CQuendalDomainView::GetRootTreeItem() { return DocumentRoot(RootSlotDomain); }
CXelTreeItem* CQuendalRealDomainView::GetRootTreeItem() { return DocumentRoot(RootSlotRealDomain); }

void CQuendalDomainView::ClearTree() { ClearAndBuild(*this); }

unsigned CQuendalDomainView::GetContextMenuId(CXelObject* o) {
  if (!o) return IDR_POPUP_DEFAULT;
  switch (o->GetTypeCode()) {
    case kTypeManager: return static_cast<CVpnBaseManager*>(o)->IsYrt() ? IDR_POPUP_DOMAIN : IDR_POPUP_MANAGER;
    case kTypeDomain: return IDR_POPUP_DOMAIN;
    case kTypeClient: return IDR_POPUP_DOMAIN_CLIENT;
    case kTypeSystem: return IsAnySystemObject(o) ? IDR_POPUP_DEFAULT : IDR_POPUP_SYSTEM;
    default: return IDR_POPUP_DEFAULT;
  }
}

HTreeItem CQuendalDomainView::BuildTree(HTreeItem parent) {
  CXelTreeItem* root = GetRootTreeItem();
  if (!root) return nullptr;
  // Rebuilds pass here each time, so the forward object is added only while the root has no child
  // of its type; otherwise each build could leave one more.
  const bool hasForward = std::any_of(root->GetChildren().begin(), root->GetChildren().end(),
                                      [](CXelTreeItem* c) { return c->GetObjectTypeCode() == kTypeForward; });
  if (!hasForward) root->AddChild(CXelForward::GetInstance());
  // The map outlives a build and holds bare item pointers, so entries from an earlier one must not
  // reach this one.
  GetTreeItemListMap().clear();
  // Done before the rows are inserted, or InsertItemSubtree would also make rows for the old group
  // items.
  std::vector<CXelTreeItem*> detached = DetachClientGroups(root);
  HTreeItem h = InsertItemSubtree(root, parent, nbx::ui::kTviLast);
  auto& map = GetTreeItemListMap();
  if (!map.empty()) {
    CObjectList<CVpnClientGroup>* groups = GetActiveClientGroupList();
    // Matches by identity, not by pointer, so a group object that was replaced still finds its
    // places: for identity 7 with two parents noted, the listed group with identity 7 gets an item
    // under both. An identity that is no longer in the active list gets no row.
    for (auto& [identity, parents] : map)
      if (groups)
        for (CVpnClientGroup* group : *groups)
          if (static_cast<std::uint32_t>(group->GetIdentity()) == identity)
            for (CXelTreeItem* p : parents) ShowClientGroup(*this, p, group, TVI_LAST_ITEM, nbx::ui::kTviLast);
    map.clear();
  }
  CQuendalTreeView* releaser = GetMainDomainView() ? GetMainDomainView() : this;
  for (CXelTreeItem* d : detached) releaser->ReleaseDetachedItem(d);
  return h;
}

HTreeItem CQuendalRealDomainView::BuildTree(HTreeItem parent) {
  if (CXelTreeItem* real = GetRootTreeItem()) return InsertItemSubtree(real, parent, nbx::ui::kTviLast);
  CXelTreeItem* domainRoot = DocumentRoot(RootSlotDomain);
  if (!domainRoot) return nullptr;
  auto* root = new CXelTreeItem(domainRoot->GetObject(), nullptr);
  HTreeItem h = InsertTreeItem(root, nbx::ui::kTviRoot, nbx::ui::kTviLast);
  for (CXelTreeItem* c : domainRoot->GetChildren()) {
    const std::uint32_t t = c->GetObjectTypeCode();
    // The first build takes over the tunnel and forward objects alone. They get items of their own
    // under a new root, so one object then has an item in both trees.
    if (t != kTypeTunnel && t != kTypeForward) continue;
    CXelTreeItem* added = root->FindOrAddChild(c->GetObject());
    EnsureVisible(InsertItemSubtree(added, h, nbx::ui::kTviLast));
  }
  DocumentRoot(RootSlotRealDomain) = root;
  return h;
}

void CQuendalDomainView::OnInitialUpdate() {
  CQuendalTreeView::OnInitialUpdate();
  setUpdatesEnabled(false);
  // A new document skips the build here; a view without a document does not. Updates are off
  // meanwhile so that the inserts do not repaint one by one.
  if (!m_pDocument || !m_pDocument->IsNewDocument()) ClearAndBuild(*this);
  setUpdatesEnabled(true);
  Invalidate();
}

void CQuendalDomainView::OnCreateSecurityDomain() {
  CVpnDomain::List* list = CVpnDomain::GetListOfKind(GetCurrentListKind());
  if (list && static_cast<int>(list->size()) >= kMaxDomains) {
    ViewMessage(IDS_VIEW_TOO_MANY_DOMAINS, nbx::ui::kMbIconError, {std::to_string(kMaxDomains)});
    return;
  }
  const std::string name = UniqueName(ViewText::text(IDS_VIEW_NEW_DOMAIN_NAME),
                                      [](const std::string& n) { return CVpnDomain::FindByName(n) != nullptr; });
  CVpnDomain* domain = CVpnDomain::Create(name, kTunnelAes);
  if (!domain) return;
  domain->ModifyStateBits(0, kNewObjectBit);
  HTreeItem h = InsertAtRootPosition(domain, GetSelectedItem());
  EnsureVisible(h);
  EditItemLabel(h);
}

// ---- the topology views -------------------------------------------------------------------------

namespace {
// The device create commands and their model codes; the Halvex (8) has a dialog of its own.
struct CreateRow {
  unsigned id;
  int modelCode;
};
constexpr int kHalvexModel = 8;
// The constructor turns each row into a command with a handler and a gate, so another model needs
// a row here. Apart from the Halvex, the code goes to CNewZephDialog as it stands.
constexpr CreateRow kDeviceRows[] = {
    {ID_VIEW_NEW_ZEPH2, 3}, {ID_VIEW_NEW_ZEPH3, 4}, {ID_VIEW_NEW_MORL, 5},
    {ID_VIEW_NEW_MORL2, 6}, {ID_VIEW_NEW_MORL3, 7}, {ID_VIEW_NEW_HALVEX, kHalvexModel},
};

// The parent object a create dialog gets: the selected item's, null under the Internet object.
CXelObject* CreationParent(CQuendalTopologyView& view) {
  CXelObject* parent = view.GetItemObject(view.GetSelectedItem());
  return parent && parent->GetTypeCode() == kTypeInternet ? nullptr : parent;
}

// Runs a create dialog modally; the object it makes is shown under the item selected when it opened.
template <class Dialog, class... Args>
void RunCreateDialog(CQuendalTopologyView& view, Args... args) {
  // Read before the dialog opens and captured by value, so a selection that changes meanwhile does
  // not move the new object.
  const HTreeItem parent = view.GetSelectedItem();
  Dialog([&view, parent](CXelObject* o) { return view.OnNewObjectCreated(o, parent); }, args..., nullptr).DoModal();
}
}  // namespace

CQuendalTopologyView::CQuendalTopologyView(CQuendalDocument* document, QWidget* parent)
    : CQuendalTreeView(document, parent) {
  setObjectName("topologyView");
  // The selection's kind for the create commands.
  auto selection = [this](bool& internet, bool& device, bool& protectedDevice, CXelObject*& o) {
    o = GetSelectedItemObject();
    internet = o && o->GetTypeCode() == kTypeInternet;
    device = o && o->GetTypeCode() == kTypeDevice;
    protectedDevice = device && static_cast<CVpnDevice*>(o)->HasProtectedSecurizedManager();
  };
  // The gate of a create command; the supervisor asks the system-creation right.
  auto gate = [this](nbx::ui::CmdUI& ui) {
    // A false result means the command is already disabled, and the caller must return at once,
    // since a later ui.Enable could switch it on again.
    if (!IsEditableDisplay()) {
      ui.Enable(false);
      return false;
    }
    if (ui.m_nID == static_cast<int>(ID_VIEW_NEW_SUPERVISOR)) {
      if (!PassGate(ui, true, false)) return false;
      ui.Enable(GetCurrentUserCommandRights(kRightCreateSupervisor) != 0);
      return ui.enabled;
    }
    return PassGate(ui);
  };
  // Copies of gate and selection are captured because both are locals of the constructor, while
  // the command gates run after it has ended.
  auto hostGate = [gate, selection](nbx::ui::CmdUI& ui) {
    if (!gate(ui)) return;
    bool internet, device, prot;
    CXelObject* o;
    selection(internet, device, prot, o);
    ui.Enable((internet || device) && GetRootManager() && !prot);
  };
  OnCommandWithGate(ID_VIEW_NEW_SYSTEM, [this] { RunCreateDialog<CNewSystemDialog>(*this, CreationParent(*this)); },
                    hostGate);
  OnCommandWithGate(ID_VIEW_NEW_SUBNET, [this] { RunCreateDialog<CNewSubnetDialog>(*this, CreationParent(*this)); },
                    hostGate);
  OnCommandWithGate(ID_VIEW_NEW_SUPERVISOR,
                    [this] { RunCreateDialog<CNewSupervisorDialog>(*this, CreationParent(*this)); }, hostGate);
  OnCommandWithGate(ID_VIEW_NEW_MANAGER, [this] {
    // Reads the mode left by this command's gate, so the dialog matches the text that the gate
    // set: a root manager present then means a sub manager now, none means the main manager.
    if (m_nManagerMode) {
      CVpnSubManager::List* l = CVpnSubManager::GetList();
      if (l && static_cast<int>(l->size()) >= kMaxSubManagers) {
        ViewMessage(IDS_VIEW_TOO_MANY_SUB_MANAGERS, nbx::ui::kMbIconError, {std::to_string(kMaxSubManagers)});
        return;
      }
      RunCreateDialog<CNewSubManagerDialog>(*this, 0, CreationParent(*this));
    } else {
      RunCreateDialog<CNewManagerDialog>(*this, CreationParent(*this));
    }
  }, [this, gate, selection](nbx::ui::CmdUI& ui) {
    if (!gate(ui)) return;
    bool internet, device, prot;
    CXelObject* o;
    selection(internet, device, prot, o);
    ui.Enable((internet || device) && !prot);
    m_nManagerMode = GetRootManager() ? 1 : 0;
    ui.SetText(m_nManagerMode ? ViewText::text(IDS_VIEW_SUB_MANAGER_TEXT) : std::string("Main Manager..."));
  });
  OnCommandWithGate(ID_VIEW_NEW_YRT, [this] {
    CVpnYrt::List* l = CVpnYrt::GetList();
    if (l && static_cast<int>(l->size()) >= kMaxYrts) {
      ViewMessage(IDS_VIEW_TOO_MANY_YRTS, nbx::ui::kMbIconError, {std::to_string(kMaxYrts)});
      return;
    }
    RunCreateDialog<CNewSubManagerDialog>(*this, 1, CreationParent(*this));
  }, [gate, selection](nbx::ui::CmdUI& ui) {
    if (!gate(ui)) return;
    bool internet, device, prot;
    CXelObject* o;
    selection(internet, device, prot, o);
    // Unlike the manager command, this one accepts a device with a protected manager.
    ui.Enable(internet || device);
  });
  OnCommandWithGate(ID_VIEW_NEW_QUIL, [this] { RunCreateDialog<CNewQuilDialog>(*this, CreationParent(*this)); },
                    [gate, selection](nbx::ui::CmdUI& ui) {
                      if (!gate(ui)) return;
                      bool internet, device, prot;
                      CXelObject* o;
                      selection(internet, device, prot, o);
                      ui.Enable(internet);
                    });
  OnCommandWithGate(ID_VIEW_NEW_CLIENT_GROUP, [this] { OnNewClientGroup(); }, [gate, selection](nbx::ui::CmdUI& ui) {
    if (!gate(ui)) return;
    bool internet, device, prot;
    CXelObject* o;
    selection(internet, device, prot, o);
    ui.Enable(!IsFullIPsecDRMode() && internet);
  });
  OnCommandWithGate(ID_VIEW_NEW_CLIENT, [this] { OnNewClient(); },
                    [this, gate](nbx::ui::CmdUI& ui) {
    if (!gate(ui)) return;
    CXelObject* o = GetSelectedItemObject();
    ui.Enable(!IsFullIPsecDRMode() && o && o->GetTypeCode() == kTypeClientGroup);
  });
  for (const CreateRow& row : kDeviceRows) {
    const CreateRow r = row;
    OnCommandWithGate(static_cast<int>(r.id),
                      [this, r] {
                        if (r.modelCode == kHalvexModel)
                          RunCreateDialog<COsmalNewDialog>(*this);
                        else
                          RunCreateDialog<CNewZephDialog>(*this, r.modelCode);
                      },
                      [gate, selection, r](nbx::ui::CmdUI& ui) {
                        if (!gate(ui)) return;
                        bool internet, device, prot;
                        CXelObject* o;
                        selection(internet, device, prot, o);
                        // Full IPsec DR mode shuts out each model but the Halvex: with it on,
                        // model 5 is disabled everywhere and model 8 still goes by the selection,
                        // the root manager and the securized manager test.
                        const bool drAllowed = r.modelCode == kHalvexModel || !IsFullIPsecDRMode();
                        ui.Enable(drAllowed && (internet || device) && GetRootManager() &&
                                  !(HasSecurizedManager() && device));
                      });
  }
}

CXelTreeItem* CQuendalTopologyView::GetRootTreeItem() { return DocumentRoot(RootSlotTopology); }
CXelTreeItem* CQuendalRealTopologyView::GetRootTreeItem() { return DocumentRoot(RootSlotRealTopology); }

void CQuendalTopologyView::ClearTree() { ClearAndBuild(*this); }

unsigned CQuendalTopologyView::GetContextMenuId(CXelObject* o) {
  if (!o) return IDR_POPUP_DEFAULT;
  switch (o->GetTypeCode()) {
    case kTypeDevice: return IDR_POPUP_DEVICE;
    case kTypeClientGroup: return IDR_POPUP_CLIENT_GROUP;
    case kTypeClient: return IDR_POPUP_CLIENT;
    case kTypeSystem: return IsAnySystemObject(o) ? IDR_POPUP_DEFAULT : IDR_POPUP_SYSTEM;
    case kTypeQuilGroup: return IDR_POPUP_QUIL_GROUP;
    case kTypeInternet: return IDR_POPUP_INTERNET;
    default: return IDR_POPUP_DEFAULT;
  }
}

HTreeItem CQuendalTopologyView::BuildTree(HTreeItem parent) {
  CXelTreeItem* root = GetRootTreeItem();
  if (!root) return nullptr;
  std::vector<CXelTreeItem*> groups;
  root->WalkSubtree(CollectViewItem, kWalkClientGroups, &groups);
  // No parents are noted here, unlike in the domain build, because the groups all return directly
  // under the root.
  for (CXelTreeItem* g : groups)
    if (CXelTreeItem* p = g->GetParent()) p->DetachChild(g);
  HTreeItem h = InsertItemSubtree(root, parent, nbx::ui::kTviLast);
  if (CObjectList<CVpnClientGroup>* list = GetActiveClientGroupList())
    for (CVpnClientGroup* group : *list) {
      // Asked anew for each group, as the row just inserted may shift the place. The answer is a
      // row and is turned into a model position: the first-row marker becomes TVI_FIRST_ITEM,
      // another row becomes its item.
      HTreeItem after = FindInsertPosition(h);
      CXelTreeItem* position = after == nbx::ui::kTviFirst ? TVI_FIRST_ITEM : GetXelTreeItem(after);
      ShowClientGroup(*this, root, group, position, after);
      if (CVpnClientGroup::List* config = CVpnClientGroup::GetList()) config->push_back(group);
    }
  // The old items go once the groups have their new ones: a group whose only item was one of them
  // would die with it.
  CQuendalTreeView* releaser = GetMainTopologyView() ? GetMainTopologyView() : this;
  for (CXelTreeItem* g : groups) releaser->ReleaseDetachedItem(g);
  return h;
}

HTreeItem CQuendalRealTopologyView::BuildTree(HTreeItem parent) {
  if (CXelTreeItem* real = GetRootTreeItem()) return InsertItemSubtree(real, parent, nbx::ui::kTviLast);
  CXelTreeItem* topology = DocumentRoot(RootSlotTopology);
  if (!topology) return nullptr;
  // As in the real domain view, a new root item shares the other tree's root object. Below it go
  // the domain root's object and the Any System; other children of the topology are left out.
  auto* root = new CXelTreeItem(topology->GetObject(), nullptr);
  HTreeItem h = InsertTreeItem(root, nbx::ui::kTviRoot, nbx::ui::kTviLast);
  CXelTreeItem* domainRoot = DocumentRoot(RootSlotDomain);
  if (domainRoot && domainRoot->GetObject()) AddObjectItem(h, domainRoot->GetObject());
  for (CXelTreeItem* c : topology->GetChildren())
    if (IsAnySystemObject(c->GetObject())) {
      CXelTreeItem* added = root->FindOrAddChild(c->GetObject());
      EnsureVisible(InsertItemSubtree(added, h, nbx::ui::kTviLast));
    }
  DocumentRoot(RootSlotRealTopology) = root;
  return h;
}

void CQuendalTopologyView::OnInitialUpdate() {
  CQuendalTreeView::OnInitialUpdate();
  setUpdatesEnabled(false);
  ClearAndBuild(*this);
  setUpdatesEnabled(true);
  Invalidate();
}

// ---- sorting ------------------------------------------------------------------------------------

namespace {
int CompareTopologyItems(std::uintptr_t a, std::uintptr_t b, std::uintptr_t parent) {
  auto* va = reinterpret_cast<CXelTreeItem*>(a);
  auto* vb = reinterpret_cast<CXelTreeItem*>(b);
  auto* p = reinterpret_cast<CXelTreeItem*>(parent);
  CXelObject* oa = va ? va->GetObject() : nullptr;
  CXelObject* ob = vb ? vb->GetObject() : nullptr;
  if (!oa || !ob) return 0;
  // Under the Internet object the Any System sorts behind the rest, whatever its type or name.
  if (p && p->GetObjectTypeCode() == kTypeInternet) {
    if (IsAnySystemObject(oa)) return 1;
    if (IsAnySystemObject(ob)) return -1;
  }
  const std::uint32_t ta = oa->GetTypeCode(), tb = ob->GetTypeCode();
  // Type decides before name, and names compare without regard to case: "alpha" comes before
  // "Beta", which a bytewise compare would turn round.
  if (ta != tb) return ta < tb ? -1 : 1;
  return strcasecmp(ObjectName(oa).c_str(), ObjectName(ob).c_str());
}
}  // namespace

void CQuendalTopologyView::SortLevel(HTreeItem item) {
  for (HTreeItem c = GetChildItem(item); c; c = GetNextSiblingItem(c)) SortLevel(c);
  CXelTreeItem* v = GetXelTreeItem(item);
  if (!v) return;
  SortChildrenCB(item, CompareTopologyItems, reinterpret_cast<std::uintptr_t>(v));
  // Brings the model into the order of the rows by sending each child to the end in turn. With
  // rows A, B, C over items C, A, B the steps give C B A, then C A B, then A B C. Items whose
  // parent is not v are left where they are.
  for (HTreeItem c = GetChildItem(item); c; c = GetNextSiblingItem(c))
    if (CXelTreeItem* cv = GetXelTreeItem(c); cv && cv->GetParent() == v) v->MoveChild(cv, TVI_LAST_ITEM);
}

void CQuendalTopologyView::SortTree() {
  if (HTreeItem root = GetRootItem()) SortLevel(root);
}

// ---- create commands ------------------------------------------------------------------------------

int CQuendalTopologyView::OnNewObjectCreated(CXelObject* object, HTreeItem parent) {
  if (!object) return 0;
  return AddObjectItem(parent, object);
}

// A client goes into the group of the selected item.
void CQuendalTopologyView::OnNewClient() {
  const HTreeItem parent = GetSelectedItem();
  auto* group = dynamic_cast<CVpnClientGroup*>(GetItemObject(parent));
  if (!group) return;
  CNewClientDialog(
      [this, parent](CXelObject* o) {
        auto* client = dynamic_cast<CVpnClient*>(o);
        return client ? InsertNewClientItem(parent, client) : 0;
      },
      group, nullptr)
      .DoModal();
}

void CQuendalTopologyView::OnNewClientGroup() {
  const std::string name = UniqueName(ViewText::text(IDS_VIEW_NEW_CLIENT_GROUP_NAME),
                                      [](const std::string& n) { return CVpnClientGroup::FindByName(n) != nullptr; });
  CVpnClientGroup* group = CVpnClientGroup::Create(name);
  if (!group) return;
  group->ModifyStateBits(0, kNewObjectBit);
  group->SetNewGroup(1);
  HTreeItem h = InsertAtRootPosition(group, GetSelectedItem());
  EnsureVisible(h);
  EditItemLabel(h);
  // BuildTree makes group rows from this list alone, so a group missing from it would lose its row
  // at the next build.
  if (CObjectList<CVpnClientGroup>* list = GetActiveClientGroupList()) list->push_back(group);
}

// ---- the new client's items -------------------------------------------------------------------

namespace {
struct NewClientContext {
  CVpnClient* client;
};
int InsertClientUnderGroupItem(CXelTreeItem*, CXelTreeItem* groupItem, void* ctx) {
  auto* c = static_cast<NewClientContext*>(ctx);
  CQuendalTreeView* view = GetMainDomainView();
  // A group item without a row is passed over and gets no client item either; the 1 lets the walk
  // reach the group's other items.
  if (!view || !groupItem->GetTreeItemHandle()) return 1;
  CXelTreeItem* added = groupItem->AddChild(c->client);
  view->InsertItemSubtree(added, static_cast<HTreeItem>(groupItem->GetTreeItemHandle()), nbx::ui::kTviLast);
  return 1;
}
}  // namespace

// Shows the client in this view first and then, for view kinds 1 and 2, under the group's items in
// the domain tree as well. The result is 1 on each path, so it does not tell the caller whether a
// row was made.
int CQuendalTreeView::InsertNewClientItem(HTreeItem groupItem, CVpnClient* client) {
  CXelTreeItem* groupView = GetXelTreeItem(groupItem);
  if (!groupView) return 1;
  CXelTreeItem* added = groupView->AddChild(client);
  HTreeItem h = InsertItemSubtree(added, groupItem, nbx::ui::kTviLast);
  EnsureVisible(h);
  if (m_pDocument) m_pDocument->SetModifiedFlag(1);
  TreeCtrl::SelectItem(h);
  auto* group = dynamic_cast<CVpnClientGroup*>(groupView->GetObject());
  if (!group) return 1;
  // Later builds take the clients from the group, so without this the new row would be gone after
  // the next one.
  group->AddClient(client, 0);
  const int kind = GetViewKind();
  if (kind == 1 || kind == 2) {
    NewClientContext ctx{client};
    if (CXelTreeItem* domainRoot = DocumentRoot(RootSlotDomain))
      group->ForEachTreeItem(domainRoot, InsertClientUnderGroupItem, 1, &ctx);
  }
  return 1;
}
