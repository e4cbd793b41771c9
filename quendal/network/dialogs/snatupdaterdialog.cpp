/*
 * Lets the user choose which devices have SNAT by DSCP enabled and with which configuration.
 * DoModal collects the eligible devices in m_candidates, and each of them sits in either the
 * available or the selected list. Moving devices and choosing configurations changes only the two
 * lists; the choice is kept as the text in the second column. OnUpdate turns those names back into
 * configurations, writes them to the devices and leaves the enabled devices in m_result.
 * Cancelling leaves the devices as they were.
 */
#include "networkdlg/snatupdaterdialog.h"

#include <QListWidget>

#include <algorithm>

#include "model/host.h"
#include "network/resource.h"
#include "network/snatbydscp.h"
#include "networkdlg/snatmanagementdialog.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {
// Reverses AddAvailable, which stores the pointer as a qulonglong; the item must have been made
// there.
COsmalDevice* DeviceOf(const QListWidgetItem* item) {
  return reinterpret_cast<COsmalDevice*>(item->data(Qt::UserRole).value<qulonglong>());
}
}  // namespace

SNATByDSCPUpdaterDialog::SNATByDSCPUpdaterDialog(QWidget* parent) : Dialog(IDD_SNAT_UPDATE, parent) {
  using namespace ui::layout;
  build(*this, "Update SNAT by DSCP configurations",
        column({
            group(" Halvex device list ",
                  {row({column({label(IDC_SNAT_AVAILABLE_LABEL, "Available"), listBox(IDC_SNAT_AVAILABLE, kMultiSelect).grow(1)}),
                        column({stretch(), button(IDC_SNAT_ADD_ALL, "Add All >>"), button(IDC_SNAT_ADD_SELECTED, "Add >>"),
                                button(IDC_SNAT_REMOVE, "<< Remove"), button(IDC_SNAT_REMOVE_ALL, "<< Remove All"),
                                stretch()}),
                        column({label(IDC_SNAT_SELECTED_LABEL, "Selected"),
                                report(IDC_SNAT_SELECTED, kMultiSelect | kNoSortHeader).grow(1)})
                            .grow(2)})})
                .grow(1),
            row({button(IDC_SNAT_SELECT_CONFIGURATION, "Select configuration..."), stretch(),
                 button(IDC_SNAT_UPDATE, "Update", kDefault), button(IDC_SNAT_UPDATE_CANCEL, "Cancel")}),
        }));
  resize(720, 380);
  selected()->setOwner(this);
  // Items are kept in name order as they are inserted, so a position in this list says nothing
  // about the position in m_candidates.
  available()->setSortingEnabled(true);
  on(IDC_SNAT_AVAILABLE, ui::kLbnSelChange, [this] { RefreshButtons(); });
  on(IDC_SNAT_AVAILABLE, ui::kLbnDblClk, [this] { OnAdd(); });
  onCommand(IDC_SNAT_ADD_ALL, [this] { OnAddAll(); });
  onCommand(IDC_SNAT_ADD_SELECTED, [this] { OnAdd(); });
  onCommand(IDC_SNAT_REMOVE, [this] { OnRemove(); });
  onCommand(IDC_SNAT_REMOVE_ALL, [this] { OnRemoveAll(); });
  onCommand(IDC_SNAT_SELECT_CONFIGURATION, [this] { OnSelectConfiguration(); });
  onCommand(IDC_SNAT_UPDATE, [this] { OnUpdate(); });
  onCommand(IDC_SNAT_UPDATE_CANCEL, [this] { OnCancel(); });
}

SNATByDSCPUpdaterDialog::~SNATByDSCPUpdaterDialog() {
  // Qt destroys the list after this class's part of the dialog, so the link back is cut here.
  if (ui::ListCtrl* l = selected()) l->setOwner(nullptr);
}

ui::ListCtrl* SNATByDSCPUpdaterDialog::selected() const { return item<ui::ListCtrl>(IDC_SNAT_SELECTED); }
QListWidget* SNATByDSCPUpdaterDialog::available() const { return item<QListWidget>(IDC_SNAT_AVAILABLE); }

// Collects the candidates before the window opens. With none, it shows a message and returns
// kIdCancel, so the caller sees the same result as for a cancelled dialog.
int SNATByDSCPUpdaterDialog::DoModal() {
  m_candidates.clear();
  for (COsmalDevice* h : HalvexDevices())
    if (h->IsInstalled() && h->CheckKeysAndRegistration(1)) m_candidates.push_back(h);
  if (m_candidates.empty()) {
    NetworkText::message(IDS_NO_VPN_DEVICES);
    return ui::kIdCancel;
  }
  return Dialog::DoModal();
}

bool SNATByDSCPUpdaterDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  ui::ListCtrl* l = selected();
  l->InsertColumn(0, NetworkText::text(IDS_DEVICE_COLUMN), ui::kLvcfmtLeft, 180);
  l->InsertColumn(1, NetworkText::text(IDS_SNAT_CONFIGURATION_COLUMN), ui::kLvcfmtLeft, 226);
  // The current state of each device decides its starting side: enabled ones are selected, the
  // others available.
  for (COsmalDevice* d : m_candidates)
    if (d->IsSNATByDSCPEnabled())
      AddSelectedRow(d);
    else
      AddAvailable(d);
  RefreshButtons();
  return true;
}

void SNATByDSCPUpdaterDialog::AddAvailable(COsmalDevice* device) {
  auto* item = new QListWidgetItem(QString::fromStdString(device->GetName()));
  item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<std::uintptr_t>(device)));
  // The list widget takes ownership of the item; OnAdd gets it back through takeItem.
  available()->addItem(item);
}

void SNATByDSCPUpdaterDialog::AddSelectedRow(COsmalDevice* device) {
  ui::ListCtrl* l = selected();
  const int row = l->InsertItem(l->GetItemCount(), device->GetName());
  // Starts with the name the device holds now, so a row that is not touched leads OnUpdate back to
  // that configuration.
  l->SetItemText(row, 1, device->GetSNATByDSCPConfigurationName());
  l->SetItemData(row, reinterpret_cast<std::uintptr_t>(device));
}

void SNATByDSCPUpdaterDialog::RefreshButtons() {
  const int rows = selected()->GetItemCount(), chosen = selected()->GetSelectedCount();
  EnableDlgItem(IDC_SNAT_ADD_SELECTED, !available()->selectedItems().isEmpty());
  EnableDlgItem(IDC_SNAT_ADD_ALL, available()->count() > 0);
  EnableDlgItem(IDC_SNAT_REMOVE, chosen > 0);
  EnableDlgItem(IDC_SNAT_REMOVE_ALL, rows > 0);
  EnableDlgItem(IDC_SNAT_SELECT_CONFIGURATION, chosen == 1);
  // Stays enabled with no row selected, because an empty selected list is a valid update that
  // disables the feature on all candidates.
  EnableDlgItem(IDC_SNAT_UPDATE, true);
}

void SNATByDSCPUpdaterDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  if ((oldState ^ newState) & ui::kLvisSelected) RefreshButtons();
}

void SNATByDSCPUpdaterDialog::OnAdd() {
  QListWidget* a = available();
  // The index advances only when the item stays. After item 2 is taken, the former item 3 is at 2
  // and is tested next.
  for (int i = 0; i < a->count();) {
    if (a->item(i)->isSelected()) {
      AddSelectedRow(DeviceOf(a->item(i)));
      // takeItem hands ownership to the caller, so the item must be deleted here; its device
      // pointer was read just before.
      delete a->takeItem(i);
    } else {
      ++i;
    }
  }
  RefreshButtons();
}

// Rebuilds both lists from m_candidates instead of moving items, so no device can be listed twice.
// Rows that were already there are rebuilt too, and a configuration picked but not yet applied
// goes back to the device's own name.
void SNATByDSCPUpdaterDialog::OnAddAll() {
  available()->clear();
  selected()->DeleteAllItems();
  for (COsmalDevice* d : m_candidates) AddSelectedRow(d);
  RefreshButtons();
}

void SNATByDSCPUpdaterDialog::OnRemove() {
  ui::ListCtrl* l = selected();
  // Resumes at row - 1 because the following row slides into the deleted place. With rows 0 and 1
  // selected, row 0 goes, the search restarts from -1 and finds the former row 1 at 0.
  for (int row = l->GetNextItem(-1, ui::kLvniSelected); row >= 0; row = l->GetNextItem(row - 1, ui::kLvniSelected)) {
    AddAvailable(reinterpret_cast<COsmalDevice*>(l->GetItemData(row)));
    l->DeleteItem(row);
  }
  RefreshButtons();
}

void SNATByDSCPUpdaterDialog::OnRemoveAll() {
  selected()->DeleteAllItems();
  available()->clear();
  for (COsmalDevice* d : m_candidates) AddAvailable(d);
  RefreshButtons();
}

void SNATByDSCPUpdaterDialog::OnSelectConfiguration() {
  ui::ListCtrl* l = selected();
  int row = -1;
  // Keeps the last selected row; the button is enabled for exactly one, so that is the row to
  // change.
  for (int r = l->GetNextItem(-1, ui::kLvniSelected); r >= 0; r = l->GetNextItem(r, ui::kLvniSelected)) row = r;
  if (row < 0) return;
  auto* device = reinterpret_cast<COsmalDevice*>(l->GetItemData(row));
  // Passing a device puts the chooser in selection mode, limited to that device's configurations.
  SNATByDSCPManagementDialog chooser(this, 0, device);
  if (chooser.DoModal() != ui::kIdOk) return;
  CSNATByDSCPDeviceConfiguration* c = chooser.GetSelectedConfiguration();
  l->SetItemText(row, 0, device->GetName());
  // A null choice becomes an empty cell, which OnUpdate reads as no configuration. Nothing is
  // stored in the device yet.
  l->SetItemText(row, 1, c ? c->GetName() : std::string());
}

void SNATByDSCPUpdaterDialog::OnUpdate() {
  if (!UpdateData(true)) return;
  // Each row's configuration: none for an empty cell, the first of that name, else the device's own.
  ui::ListCtrl* l = selected();
  struct Choice {
    COsmalDevice* device;
    CSNATByDSCPDeviceConfiguration* active;
  };
  std::vector<Choice> choices;
  for (int row = 0; row < l->GetItemCount(); ++row) {
    auto* device = reinterpret_cast<COsmalDevice*>(l->GetItemData(row));
    const std::string name = l->GetItemText(row, 1);
    CSNATByDSCPDeviceConfiguration* active = nullptr;
    if (!name.empty()) {
      // The fallback for a name missing from the device's list; a match below replaces it.
      active = device->GetActiveSNATByDSCPConfiguration();
      const auto& list = device->GetSNATByDSCPConfigurations();
      const auto it = std::find_if(list.begin(), list.end(), [&](auto* c) { return c->GetName() == name; });
      if (it != list.end()) active = *it;
    }
    choices.push_back({device, active});
  }
  // Refused before any device is written.
  if (!choices.empty() && std::none_of(choices.begin(), choices.end(), [](const Choice& c) { return c.active; })) {
    NetworkText::message(IDS_SNAT_EMPTY_UPDATE);
    return;
  }
  bool changed = false;
  const auto set = [&](COsmalDevice* d, int enabled, CSNATByDSCPDeviceConfiguration* active) {
    // Compared before the setters run, since afterwards the old values are gone. Once true, it
    // stays true for the remaining devices.
    changed = changed || d->IsSNATByDSCPEnabled() != enabled || d->GetActiveSNATByDSCPConfiguration() != active;
    d->SetSNATByDSCPEnabled(enabled);
    d->SetActiveSNATByDSCPConfiguration(active);
  };
  m_result.clear();
  for (const Choice& c : choices) {
    set(c.device, 1, c.active);
    m_result.push_back(c.device);
  }
  // Candidates without a row are switched off and lose their active configuration. m_result must
  // be complete by now, or a device just enabled would be disabled again.
  for (COsmalDevice* d : m_candidates)
    if (std::find(m_result.begin(), m_result.end(), d) == m_result.end()) set(d, 0, nullptr);
  // Reported once after all devices are written, and not at all when the update matches the
  // existing state.
  if (changed) modelHost().documentModified();
  EndDialog(ui::kIdOk);
}
