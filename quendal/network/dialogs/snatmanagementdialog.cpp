/*
 * Lists the SNAT by DSCP configurations of the devices and lets the user add, edit, delete or pick
 * one. A device passed to the constructor switches it to selection mode: the filter is fixed to
 * that device, changes are blocked and Select returns a choice. m_all holds raw pointers to the
 * same objects as the devices' own lists, and each row carries one of them as item data. Adding
 * and deleting must therefore keep m_all, the owner's list and the rows in step. Each completed
 * change is journalled and marks the document as modified.
 */
#include "networkdlg/snatmanagementdialog.h"

#include <QComboBox>

#include <algorithm>
#include <memory>

#include "journal/params.h"
#include "model/host.h"
#include "network/resource.h"
#include "networkdlg/snateditdialog.h"
#include "platform/ui/layout.h"
#include "qjournal/writers.h"

namespace ui = nbx::ui;
using namespace nbx::network;

SNATByDSCPManagementDialog::SNATByDSCPManagementDialog(QWidget* parent, int, COsmalDevice* device)
    : Dialog(IDD_SNAT_MANAGEMENT, parent),
      m_selectionMode(device != nullptr),
      m_device(device),
      m_selected(device ? device->GetActiveSNATByDSCPConfiguration() : nullptr) {
  using namespace ui::layout;
  build(*this, "SNAT by DSCP configuration management",
        column({
            row({label(IDC_SNAT_FILTER_LABEL, "Display SNAT by DSCP configurations for:"),
                 combo(IDC_SNAT_FILTER).grow(1)}),
            group(IDC_SNAT_CONFIGURATIONS_BOX, "Configurations",
                  {row({report(IDC_SNAT_CONFIGURATIONS, device ? kNoSortHeader : kMultiSelect | kNoSortHeader).grow(1),
                        column({button(IDC_SNAT_ADD, "Add"), button(IDC_SNAT_EDIT, "Edit"),
                                button(IDC_SNAT_DELETE, "Delete"), button(IDC_SNAT_SELECT, "Select"), stretch()})})})
                .grow(1),
            row({stretch(), button(IDC_SNAT_CLOSE, "Close")}),
        }));
  resize(700, 380);
  list()->setOwner(this);
  // One choice at most, since OnSelect returns a single configuration.
  if (m_selectionMode) list()->SetSingleSelection(true);
  on(IDC_SNAT_FILTER, ui::kCbnSelChange, [this] { ApplyFilter(), RefreshButtons(); });
  onCommand(IDC_SNAT_ADD, [this] { OnAdd(); });
  onCommand(IDC_SNAT_EDIT, [this] { OnEdit(); });
  onCommand(IDC_SNAT_DELETE, [this] { OnDelete(); });
  onCommand(IDC_SNAT_SELECT, [this] { OnSelect(); });
  onCommand(IDC_SNAT_CLOSE, [this] { OnCancel(); });
}

SNATByDSCPManagementDialog::~SNATByDSCPManagementDialog() {
  // Stops notices from the list, which Qt destroys only after this class's part of the dialog has
  // gone.
  if (ui::ListCtrl* l = list()) l->setOwner(nullptr);
}

ui::ListCtrl* SNATByDSCPManagementDialog::list() const { return item<ui::ListCtrl>(IDC_SNAT_CONFIGURATIONS); }

bool SNATByDSCPManagementDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_selectionMode) {
    SetWindowText(NetworkText::text(IDS_SNAT_SELECT_CAPTION));
    SetDlgItemText(IDC_SNAT_CLOSE, NetworkText::text(IDS_CANCEL));
    EnableDlgItem(IDC_SNAT_FILTER, false);
    ShowDlgItem(IDC_SNAT_ADD, false);
    ShowDlgItem(IDC_SNAT_DELETE, false);
    // The Edit button stays in selection mode, but OnEdit then opens the editor in view mode.
    SetDlgItemText(IDC_SNAT_EDIT, NetworkText::text(IDS_SNAT_DETAILS));
  } else {
    ShowDlgItem(IDC_SNAT_SELECT, false);
  }
  // The filter lists the devices sorted by name.
  auto* filter = item<QComboBox>(IDC_SNAT_FILTER);
  // Selection mode puts its one device in the filter, so the shared ApplyFilter limits the list to
  // it without a special case.
  std::vector<COsmalDevice*> devices = m_selectionMode ? std::vector<COsmalDevice*>{m_device} : HalvexDevices();
  std::stable_sort(devices.begin(), devices.end(),
                   [](COsmalDevice* a, COsmalDevice* b) { return std::string(a->GetName()) < b->GetName(); });
  for (COsmalDevice* d : devices) ui::addStringWithData(filter, d->GetName(), reinterpret_cast<std::uintptr_t>(d));
  if (!m_selectionMode) {
    // Inserted after the sorted devices so that it stays on top. Its data of 0 reads back as a
    // null device, which ApplyFilter takes as no restriction.
    filter->insertItem(0, QString::fromStdString(NetworkText::text(IDS_ALL_HALVEX_DEVICES)));
    ui::setItemData(filter, 0, 0);
  }
  filter->setCurrentIndex(0);
  ui::ListCtrl* l = list();
  l->InsertColumn(0, NetworkText::text(IDS_SNAT_NAME_COLUMN), ui::kLvcfmtLeft, 200);
  l->InsertColumn(1, NetworkText::text(IDS_SNAT_DEVICE_COLUMN), ui::kLvcfmtLeft, 120);
  l->InsertColumn(2, NetworkText::text(IDS_SNAT_COMMENTS_COLUMN), ui::kLvcfmtLeft, 281);
  // Must be loaded before ApplyFilter, which builds the rows from it.
  m_all = AllSnatConfigurations();
  ApplyFilter();
  RefreshButtons();
  return true;
}

// Rebuilds the list from m_all and so drops the selection; callers follow it with RefreshButtons.
void SNATByDSCPManagementDialog::ApplyFilter() {
  auto* filter = item<QComboBox>(IDC_SNAT_FILTER);
  const auto* device =
      filter->currentIndex() >= 0 ? reinterpret_cast<COsmalDevice*>(ui::itemData(filter, filter->currentIndex())) : nullptr;
  list()->DeleteAllItems();
  for (CSNATByDSCPDeviceConfiguration* c : m_all)
    if (!device || c->GetOwnerDevice() == device) AppendRow(c);
}

void SNATByDSCPManagementDialog::ShowRow(int row, const CSNATByDSCPDeviceConfiguration& c) {
  ui::ListCtrl* l = list();
  l->SetItemText(row, 0, c.GetName());
  l->SetItemText(row, 1, c.GetOwnerDeviceName());
  l->SetItemText(row, 2, c.GetComments());
}

int SNATByDSCPManagementDialog::AppendRow(CSNATByDSCPDeviceConfiguration* c) {
  ui::ListCtrl* l = list();
  const int row = l->InsertItem(l->GetItemCount(), c->GetName());
  ShowRow(row, *c);
  // Handlers get back from a row to its configuration through this pointer, so rows need not match
  // positions in m_all. With a filter set, row 0 may well be the fifth entry there.
  l->SetItemData(row, reinterpret_cast<std::uintptr_t>(c));
  return row;
}

void SNATByDSCPManagementDialog::FocusRow(int row) {
  ui::ListCtrl* l = list();
  l->SetItemState(-1, 0, ui::kLvisSelected);
  l->SetItemState(row, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  l->EnsureVisible(row);
  l->setFocus();
}

// Gives the highest selected row, or -1 when nothing is selected.
int SNATByDSCPManagementDialog::LastSelectedRow() const {
  ui::ListCtrl* l = list();
  int last = -1;
  for (int r = l->GetNextItem(-1, ui::kLvniSelected); r >= 0; r = l->GetNextItem(r, ui::kLvniSelected)) last = r;
  return last;
}

void SNATByDSCPManagementDialog::RefreshButtons() {
  const int selected = list()->GetSelectedCount();
  EnableDlgItem(IDC_SNAT_EDIT, selected == 1);
  EnableDlgItem(IDC_SNAT_DELETE, selected >= 1);
  // In selection mode an empty selection is a valid answer meaning no configuration, so both 0 and
  // 1 rows enable the button.
  EnableDlgItem(IDC_SNAT_SELECT, m_selectionMode ? selected <= 1 : selected == 1);
}

void SNATByDSCPManagementDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // Focus moves alone do not affect the buttons; only a change in the selected bit does.
  if ((oldState ^ newState) & ui::kLvisSelected) RefreshButtons();
}

void SNATByDSCPManagementDialog::OnAdd() {
  if (m_selectionMode) return;
  SNATByDSCPAddAndEditDialog editor(this, NetworkText::text(IDS_SNAT_NEW_TITLE), SNATByDSCPAddAndEditDialog::kModeNew);
  // Gives the editor the existing configurations, which it passes to CheckSnatConfiguration before
  // accepting OK.
  editor.SetConfigurationList(&m_all);
  if (m_device) editor.SetDevice(m_device);
  if (editor.DoModal() != ui::kIdOk) return;
  auto* c = new CSNATByDSCPDeviceConfiguration(editor.GetDevice(), editor.GetName(), editor.GetComments(),
                                               &editor.GetRules());
  m_all.push_back(c);
  // The row is appended whatever the filter shows, so the user sees the new entry at once; the
  // next ApplyFilter may hide it.
  const int row = AppendRow(c);
  // The same pointer goes into the device's list; OnDelete later takes it out of both lists before
  // freeing it.
  editor.GetDevice()->GetSNATByDSCPConfigurations().push_back(c);
  FocusRow(row);
  modelHost().documentModified();
  JournalCreateSNATByDSCPConfiguration(c);
}

void SNATByDSCPManagementDialog::OnEdit() {
  const int row = LastSelectedRow();
  if (row < 0) return;
  auto* c = reinterpret_cast<CSNATByDSCPDeviceConfiguration*>(list()->GetItemData(row));
  COsmalDevice* owner = c->GetOwnerDevice();
  // Asks first only when the configuration is in use, that is, active on a device where the
  // feature is enabled.
  if (!m_selectionMode && owner && owner->IsSNATByDSCPEnabled() && owner->GetActiveSNATByDSCPConfiguration() == c &&
      NetworkText::message(IDS_SNAT_CONFIRM_ACTIVE_EDIT, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes)
    return;
  CParamsList before;
  // Taken before anything is changed, because the journal entry needs the old values beside the
  // new ones.
  GetSNATByDSCPConfigurationJournalParams(c, &before);
  SNATByDSCPAddAndEditDialog editor(
      this, NetworkText::text(m_selectionMode ? IDS_SNAT_VIEW_TITLE : IDS_SNAT_EDIT_TITLE),
      m_selectionMode ? SNATByDSCPAddAndEditDialog::kModeView : SNATByDSCPAddAndEditDialog::kModeEdit);
  editor.SetDevice(owner);
  editor.SetConfiguration(c);
  editor.SetConfigurationList(&m_all);
  // Up to here the editor has touched only its own copies, so leaving now keeps the configuration
  // as it was.
  if (editor.DoModal() != ui::kIdOk || m_selectionMode) return;
  c->SetOwnerDevice(editor.GetDevice());
  c->SetName(editor.GetName());
  c->SetComments(editor.GetComments());
  c->SetRules(&editor.GetRules());
  ShowRow(row, *c);
  FocusRow(row);
  CParamsList after;
  GetSNATByDSCPConfigurationJournalParams(c, &after);
  JournalModifySNATByDSCPConfiguration(c, &before, &after);
  modelHost().documentModified();
}

void SNATByDSCPManagementDialog::OnDelete() {
  if (m_selectionMode) return;
  ui::ListCtrl* l = list();
  if (l->GetSelectedCount() == 0) return;
  if (NetworkText::message(IDS_SNAT_CONFIRM_DELETE, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  // Deleting a row moves the next one into its place, so the search resumes from row - 1. With
  // rows 1 and 2 selected, deleting 1 turns 2 into 1, and GetNextItem(0) finds it. For row 0 the
  // search starts again at -1.
  for (int row = l->GetNextItem(-1, ui::kLvniSelected); row >= 0; row = l->GetNextItem(row - 1, ui::kLvniSelected)) {
    auto* c = reinterpret_cast<CSNATByDSCPDeviceConfiguration*>(l->GetItemData(row));
    COsmalDevice* owner = c->GetOwnerDevice();
    // Worked out before the removal, since the owner's reference has to be cleared afterwards even
    // when the feature is disabled there.
    const bool active = owner && owner->GetActiveSNATByDSCPConfiguration() == c;
    if (active && owner->IsSNATByDSCPEnabled() &&
        NetworkText::message(IDS_SNAT_CONFIRM_ACTIVE_DELETE, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes)
      break;
    if (auto it = std::find(m_all.begin(), m_all.end(), c); it != m_all.end()) {
      m_all.erase(it);
      // The journal reads the configuration, so it is called while the object still exists.
      JournalDeleteSNATByDSCPConfiguration(c);
      if (owner) owner->RemoveSNATByDSCPConfiguration(c);
      modelHost().documentModified();
      if (active) owner->SetActiveSNATByDSCPConfiguration(nullptr);
      // Freed last, once m_all, the owner's list and the owner's active pointer no longer refer to
      // it.
      delete c;
    }
    l->DeleteItem(row);
  }
  RefreshButtons();
}

void SNATByDSCPManagementDialog::OnSelect() {
  const int row = LastSelectedRow();
  // No selected row yields null, and the dialog still ends with kIdOk, so the caller can tell a
  // deliberate empty choice from a cancel.
  m_selected = row >= 0 ? reinterpret_cast<CSNATByDSCPDeviceConfiguration*>(list()->GetItemData(row)) : nullptr;
  EndDialog(ui::kIdOk);
}
