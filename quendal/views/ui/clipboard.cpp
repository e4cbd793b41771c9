// Cut and Paste through the clipboard, their availability and that of the right-drop popup.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

#include "app/accessors.h"
#include "app/rights.h"
#include "document/document.h"
#include "document/update.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "moves.h"
#include "platform/ui/presenter.h"
#include "views/oledatasource.h"
#include "document/selectivedisplay.h"
#include "views/treeview.h"
#include "viewsupport.h"

namespace {

// Numbers of the user rights that the Cut handlers below pass to HoldsRight().
enum : int { kRightMoveObjects = 68, kRightTopologyReorder = 69, kRightDomainReorder = 70, kRightDomainTopology = 74,
             kRightIntoDomain = 76 };

// Null when the process has no QApplication, for instance with a plain core application, where
// asking Qt for the clipboard is not allowed. Callers must test it.
QClipboard* Clipboard() { return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::clipboard() : nullptr; }

// The recorded item must still lie below its plane's root: the topology view's for kind 1, the
// domain view's for any other.
bool IsLiveInPlane(std::uint32_t kind, CXelTreeItem* item) {
  // Compares the root above the item with the current root of the plane the record names. An item
  // since detached, or one of the other plane, fails, and so does the root itself, which cannot be
  // moved.
  CXelTreeItem* root = DocumentRoot(kind == 1 ? RootSlotTopology : RootSlotDomain);
  return item && root && item != root && item->GetRoot() == root;
}

// Gives 1 for the view rooted at the Internet object and 2 for any other, including a view with no
// root yet.
int PasteTargetPlane(CQuendalTreeView& view) {
  CXelObject* root = view.GetRootObject();
  return root && root->GetTypeCode() == kTypeInternet ? 1 : 2;
}

// Walk callback that sets the flag and returns 0 at the first item found below a domain, as one is
// enough for the answer. Returning 1 lets the walk go on.
int CountBelowDomain(CXelTreeItem*, CXelTreeItem* item, void* found) {
  if (item->FindAncestorOfType(kTypeDomain, 0)) {
    *static_cast<int*>(found) = 1;
    return 0;
  }
  return 1;
}

}  // namespace

void CQuendalTreeView::RegisterMoveCommands() {
  onCommand(ID_EDIT_CUT, [this] { OnEditCut(); });
  onUpdate(ID_EDIT_CUT, [this](nbx::ui::CmdUI& ui) { OnUpdateEditCut(ui); });
  onCommand(ID_EDIT_PASTE, [this] { OnEditPaste(); });
  onUpdate(ID_EDIT_PASTE, [this](nbx::ui::CmdUI& ui) { OnUpdateEditPaste(ui); });
  // Any one of the three rights is enough to offer the copy.
  onUpdate(ID_DROP_COPY, [](nbx::ui::CmdUI& ui) {
    ui.Enable(IsConfigurationLoaded() && (HoldsRight(46) || HoldsRight(47) || HoldsRight(48)));
  });
  onUpdate(ID_DROP_CANCEL, [](nbx::ui::CmdUI& ui) {
    ui.Enable(IsConfigurationLoaded() && CheckCommandUIRight(ID_DROP_CANCEL) != 0);
  });
}

// ---- Cut ---------------------------------------------------------------------------------------

void CQuendalTreeView::OnEditCut() {
  // While a label is being edited the command belongs to the text field, so the tree item is left
  // alone. Paste begins the same way.
  if (QLineEdit* edit = GetEditControl()) {
    edit->cut();
    return;
  }
  CXelTreeItem* item = GetXelTreeItem(GetSelectedItem());
  if (!item) return;
  // The record holds the view's kind and the item, which Paste checks again before use. The
  // clipboard takes ownership of data, so it is not deleted here.
  if (QClipboard* clipboard = Clipboard()) {
    auto* data = new QMimeData;
    data->setData(CVpnOleDataSource::format(), RenderCutRecord(static_cast<std::uint32_t>(GetViewKind()), item));
    clipboard->setMimeData(data);
  }
  // Marked as cut even when nothing could be placed on the clipboard.
  if (m_pDocument) m_pDocument->SetCutItem(nbx::ui::kTvisCut, item);
}

// The shared base refuses Cut; the domain and topology views each replace this with their own
// rule.
void CQuendalTreeView::OnUpdateEditCut(nbx::ui::CmdUI& ui) { ui.Enable(false); }

void CQuendalDomainView::OnUpdateEditCut(nbx::ui::CmdUI& ui) {
  if (!IsConfigurationLoaded() || !HoldsRight(kRightDomainReorder)) return ui.Enable(false);
  if (IsLabelEditing()) return ui.Enable(true);
  CXelObject* o = GetSelectedItemObject();
  const std::uint32_t t = o ? o->GetTypeCode() : 0;
  // With nothing selected o is null and the command stays off. Managers, clients, tunnels and both
  // channel types cannot be cut in this view.
  ui.Enable(o && t != kTypeManager && t != kTypeClient && t != kTypeTunnel && t != kTypeChannelA && t != kTypeChannelB);
}

// Tries the rights from the widest to the narrowest. Right 69 is enough for anything movable,
// right 68 for an object that is in no domain or with right 74 added, and right 76 for anything
// but a manager.
void CQuendalTopologyView::OnUpdateEditCut(nbx::ui::CmdUI& ui) {
  if (!IsConfigurationLoaded() || !IsEditableDisplay()) return ui.Enable(false);
  if (IsLabelEditing()) return ui.Enable(true);
  CXelObject* o = GetSelectedItemObject();
  auto* system = dynamic_cast<CVpnSystem*>(o);
  if (!o || o->GetTypeCode() == kTypeClient || o->GetTypeCode() == kTypeInternet || (system && system->IsAnySystem()))
    return ui.Enable(false);
  if (HoldsRight(kRightTopologyReorder)) return ui.Enable(true);
  if (HoldsRight(kRightMoveObjects)) {
    int belowDomain = 0;
    // Looks at the object's items in the domain tree, not at the selected topology item, since one
    // object can be shown in both.
    if (CXelTreeItem* domainRoot = DocumentRoot(RootSlotDomain)) o->ForEachTreeItem(domainRoot, CountBelowDomain, 1, &belowDomain);
    if (!belowDomain || HoldsRight(kRightDomainTopology)) return ui.Enable(true);
  }
  ui.Enable(o->GetTypeCode() != kTypeManager && HoldsRight(kRightIntoDomain));
}

// ---- Paste -------------------------------------------------------------------------------------

void CQuendalTreeView::OnEditPaste() {
  if (QLineEdit* edit = GetEditControl()) {
    edit->paste();
    return;
  }
  CXelTreeItem* target = GetXelTreeItem(GetSelectedItem());
  if (!target) return;
  QClipboard* clipboard = Clipboard();
  if (!clipboard) {
    MoveText::message(IDS_MOVE_NO_CLIPBOARD, nbx::ui::kMbIconWarning);
    return;
  }
  std::uint32_t kind = 0, cutFlag = 0;
  CXelTreeItem* cut = nullptr;
  const int read = ReadCutRecord(clipboard->mimeData(), kind, cut, cutFlag);
  // Results 0 and -1 end quietly. Other negative results get the invalid clipboard message below.
  if (read == 0 || read == -1) return;
  // A record of another program, or of an item gone since, is never used.
  if (read < 0 || !IsLiveInPlane(kind, cut)) {
    MoveText::message(IDS_MOVE_CLIPBOARD_INVALID, nbx::ui::kMbIconWarning);
    return;
  }
  const int targetPlane = PasteTargetPlane(*this);
  // Judges the paste as a drop made with the left button and no position. OnUpdateEditPaste makes
  // the same call, so the menu state and the action agree.
  const int effect = GetDropEffect(static_cast<int>(kind), targetPlane, cut, target, nbx::ui::kMkLButton, 0);
  if (!effect) {
    MoveText::message(IDS_MOVE_CANNOT_PASTE, nbx::ui::kMbIconWarning, {ObjectName(cut->GetObject()), ObjectName(target->GetObject())});
    return;
  }
  // The move may delete the item, so its handle is kept and looked up again afterwards; cut must
  // not be used from before the call.
  const std::uint32_t handle = HandleOfItem(cut);
  const int result = RunMoveOrCopy(static_cast<int>(kind), targetPlane, cut, target, effect, 1);
  cut = ItemOfHandle(handle);
  bool deleted = false;
  if (result == 1 && (effect == 2 || effect == 4)) {
    // The source row goes only if the item still exists and still has a row in some view.
    if (cut && cut->GetTreeItemHandle())
      if (CDocumentView* view = GetViewOfTreeItem(cut)) view->ReleaseItem(cut);
    clipboard->clear();  // the record is used up
    deleted = true;
  }
  // Looked up a second time because ReleaseItem may have removed the item.
  cut = ItemOfHandle(handle);
  // The item survived the operation: the cut mark is taken off and the record is dropped, so that
  // it cannot be pasted again.
  if (cutFlag == 1 && !deleted && cut && cut->GetTreeItemHandle() && m_pDocument) {
    m_pDocument->SetCutItem(0, nullptr);
    clipboard->clear();
  }
}

void CQuendalTreeView::OnUpdateEditPaste(nbx::ui::CmdUI& ui) {
  // Refused while part of the topology is hidden.
  if (!IsConfigurationLoaded() || !IsWholeTopologyDisplayed()) return ui.Enable(false);
  if (IsLabelEditing()) return ui.Enable(true);
  CXelTreeItem* target = GetXelTreeItem(GetSelectedItem());
  QClipboard* clipboard = Clipboard();
  if (!target || !clipboard) return ui.Enable(false);
  std::uint32_t kind = 0, cutFlag = 0;
  CXelTreeItem* cut = nullptr;
  // The handle table answers the validity: no walk of the plane on this idle pass.
  if (ReadCutRecord(clipboard->mimeData(), kind, cut, cutFlag) != 1 || !IsLiveInPlane(kind, cut))
    return ui.Enable(false);
  ui.Enable(GetDropEffect(static_cast<int>(kind), PasteTargetPlane(*this), cut, target, nbx::ui::kMkLButton, 0) != 0);
}
