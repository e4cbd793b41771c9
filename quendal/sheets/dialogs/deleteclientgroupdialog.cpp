/*
 * Removes one client group with its key, or all of them, through callbacks supplied in m_view. The
 * constructor collects the names of the groups that have a key on a slot, FillCombo offers them,
 * and DoDataExchange rejects a name that is not among them. Both removal paths then ask for
 * confirmation, run the callback under a wait cursor, mark the document modified and report the
 * result.
 */
#include "sheets/deleteclientgroupdialog.h"

#include <QComboBox>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/accessors.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "model/clients.h"
#include "model/objectlist.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

CDeleteClientGroupDialog::CDeleteClientGroupDialog(CClientGroupRemovalView view, QWidget* parent)
    : Dialog(IDD_DELETE_CLIENT_GROUP, parent), m_view(std::move(view)) {
  using namespace nbx::ui::layout;
  build(*this, "Remove client group and key",
        column({
            label(IDC_DELETE_CLIENT_GROUP_TEXT, "Select client group to remove with its key:"),
            combo(IDC_DELETE_CLIENT_GROUP_NAME),
            row({stretch(), button(nbx::ui::kIdOk, "Remove", kDefault),
                 button(IDC_DELETE_CLIENT_GROUP_REMOVE_ALL, "Remove all"), button(nbx::ui::kIdCancel, "Cancel")}),
        }));
  auto* combo = item<QComboBox>(IDC_DELETE_CLIENT_GROUP_NAME);
  combo->setEditable(true);
  // The box can be typed in, but Qt must not add typed text to the list as a new entry.
  combo->setInsertPolicy(QComboBox::NoInsert);
  onCommand(IDC_DELETE_CLIENT_GROUP_REMOVE_ALL, [this] { OnRemoveAll(); });
  // The groups of the active plane that have a key on a card slot.
  if (CObjectList<CVpnClientGroup>* groups = GetActiveClientGroupList())
    for (CVpnClientGroup* g : *groups)
      for (int slot = 0; slot < GetCryptoSlotCount(); ++slot)
        if (g->GetSlotKey(slot)) {
          // The break keeps a group with keys on several slots, say 0 and 2, from being listed
          // twice.
          m_groups.push_back(g->GetName());
          break;
        }
  if (!m_groups.empty()) m_selected = m_groups.front();
}

bool CDeleteClientGroupDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillCombo();
  return true;
}

void CDeleteClientGroupDialog::FillCombo() {
  auto* combo = item<QComboBox>(IDC_DELETE_CLIENT_GROUP_NAME);
  combo->clear();
  combo->clearEditText();
  // A sorted combo box.
  std::vector<std::string> sorted = m_groups;
  // A copy is sorted, so m_groups keeps the order of the group list. The comparison is by bytes,
  // which puts "Zeta" before "alpha".
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) combo->addItem(QString::fromStdString(name));
  if (!sorted.empty()) combo->setCurrentIndex(0);
}

void CDeleteClientGroupDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_CBString(dx, IDC_DELETE_CLIENT_GROUP_NAME, m_selected);
  // Checked on saving only. Since any text can be typed, the name has to match a collected group
  // exactly, including case; otherwise the exchange fails and the callers' UpdateData(true) stops
  // them.
  if (dx.m_bSaveAndValidate && std::find(m_groups.begin(), m_groups.end(), m_selected) == m_groups.end()) {
    SheetsText::message(IDS_SHEETS_INVALID_CLIENT_GROUP, nbx::ui::kMbIconWarning);
    dx.PrepareCtrl(IDC_DELETE_CLIENT_GROUP_NAME);
    dx.Fail();
  }
}

void CDeleteClientGroupDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (SheetsText::message(IDS_SHEETS_CONFIRM_REMOVE_CLIENT_GROUP, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion,
                    {m_selected}) != nbx::ui::kIdOk)
    return;
  // Held in an optional so that the wait cursor can be dropped before a message box appears,
  // instead of at the end of the function.
  std::optional<nbx::ui::WaitCursor> wait(std::in_place);
  CVpnClientGroup* group = CVpnClientGroup::FindByName(m_selected);
  CXelTreeItem* root = GetActiveViewRootItem();
  // A missing group and a missing root both end up as a null list, so the test below covers them
  // together with an empty one.
  const auto* items = group && root ? group->GetTreeItems(root) : nullptr;
  // A group the active view does not hold is not removed either: the same answer as an unknown name.
  if (!items || items->empty()) {
    wait.reset();
    SheetsText::message(IDS_SHEETS_CLIENT_GROUP_NOT_FOUND, nbx::ui::kMbIconError);
    return;
  }
  CQuendalDocument* document = GetAppDocument();
  if (m_view.removeGroup) m_view.removeGroup(group);
  // Takes the name out of the offered list before the box is refilled, so the removed group cannot
  // be chosen again.
  m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), m_selected), m_groups.end());
  FillCombo();
  if (m_groups.empty()) {
    EnableDlgItem(nbx::ui::kIdOk, false);
    GotoDlgCtrl(nbx::ui::kIdCancel);
  }
  if (document) document->SetModifiedFlag(1);
  wait.reset();
  SheetsText::message(IDS_SHEETS_CLIENT_GROUP_REMOVED, nbx::ui::kMbIconInformation);
  EndDialog(nbx::ui::kIdOk);
}

// Goes through the same exchange as OnOK, so the name in the box must be valid here too, although
// the callback takes no name.
void CDeleteClientGroupDialog::OnRemoveAll() {
  if (!UpdateData(true)) return;
  if (SheetsText::message(IDS_SHEETS_CONFIRM_REMOVE_ALL_CLIENT_GROUPS, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion) !=
      nbx::ui::kIdOk)
    return;
  std::optional<nbx::ui::WaitCursor> wait(std::in_place);
  if (m_view.removeAllGroups) m_view.removeAllGroups();
  if (CQuendalDocument* document = GetAppDocument()) document->SetModifiedFlag(1);
  wait.reset();
  SheetsText::message(IDS_SHEETS_ALL_CLIENT_GROUPS_REMOVED, nbx::ui::kMbIconInformation);
  // The base version is called by name because this class's own OnOK would ask again and try to
  // remove the selected group.
  Dialog::OnOK();
}
