/*
 * Lets the user pick installed Halvex devices and give them a configuration package for an update.
 * The devices are collected once, when the dialog opens, into m_candidates; both lists then carry
 * raw device pointers as item data, so moving a device between them moves a name and a pointer.
 * The handlers that move devices finish with UpdateButtons, which derives the button states from
 * the two lists. OnUpdate gathers the right-hand rows into m_chosen, checks their packages and
 * closes with OK; it sends nothing to a device itself.
 */
#include "certificates/dialogs/packageupdaterdialog.h"

#include <QListWidget>

#include <algorithm>

#include "certificates/dialogs/listrows.h"
#include "certificates/dialogs/packagemanagementdialog.h"
#include "certificates/resource.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {
constexpr int kDevicesGroup = -1;
}  // namespace

PackageUpdaterDialog::PackageUpdaterDialog(QWidget* parent) : Dialog(IDD_PACKAGE_UPDATER, parent) {
  using namespace ui::layout;
  build(*this, "Update external device configurations",
        column({group(kDevicesGroup, " Halvex device list ",
                      {row({column({label(IDC_PACKAGE_UPDATER_AVAILABLE_LABEL, "Available"),
                                    listBox(IDC_UPDATER_DEVICES_AVAILABLE, kMultiSelect).grow(1)})
                                .grow(2),
                            column({stretch(), button(IDC_PACKAGE_UPDATER_ADD_ALL, "Add All >>"),
                                    button(IDC_PACKAGE_UPDATER_ADD, "Add >>"),
                                    button(IDC_PACKAGE_UPDATER_REMOVE, "<< Remove"),
                                    button(IDC_PACKAGE_UPDATER_REMOVE_ALL, "<< Remove All"), stretch()}),
                            column({label(IDC_PACKAGE_UPDATER_SELECTED_LABEL, "Selected"),
                                    report(IDC_UPDATER_DEVICES_SELECTED, kMultiSelect | kNoSortHeader).grow(1),
                                    row({button(IDC_PACKAGE_UPDATER_SELECT, "Select configuration..."), stretch()})})
                                .grow(3)})})
                    .grow(1),
                row({stretch(), button(IDC_PACKAGE_UPDATER_UPDATE, "Update", kDefault),
                     button(IDC_UPDATER_CANCEL, "Cancel")})}));
  resize(ui::dluX(520), ui::dluY(240));
  // The report list reaches this dialog through its owner pointer, which is how OnItemChanged and
  // OnDblClk get called; the plain list on the left uses the on() handlers below instead.
  Selected()->setOwner(this);
  onCommand(IDC_PACKAGE_UPDATER_ADD, [this] { OnAdd(); });
  onCommand(IDC_PACKAGE_UPDATER_REMOVE, [this] { OnRemove(); });
  onCommand(IDC_PACKAGE_UPDATER_ADD_ALL, [this] { OnAddAll(); });
  onCommand(IDC_PACKAGE_UPDATER_REMOVE_ALL, [this] { OnRemoveAll(); });
  onCommand(IDC_PACKAGE_UPDATER_UPDATE, [this] { OnUpdate(); });
  onCommand(IDC_PACKAGE_UPDATER_SELECT, [this] { OnSelectConfiguration(); });
  onCommand(IDC_UPDATER_CANCEL, [this] { OnCancel(); });
  on(IDC_UPDATER_DEVICES_AVAILABLE, ui::kLbnSelChange, [this] { UpdateButtons(); });
  on(IDC_UPDATER_DEVICES_AVAILABLE, ui::kLbnDblClk, [this] { OnAdd(); });
}

PackageUpdaterDialog::~PackageUpdaterDialog() {
  // Qt destroys child widgets in the base destructor, after this body has run. Clearing the owner
  // keeps the list from calling back into a dialog whose own part is already gone.
  if (auto* list = Selected()) list->setOwner(nullptr);
}

QListWidget* PackageUpdaterDialog::Available() const { return item<QListWidget>(IDC_UPDATER_DEVICES_AVAILABLE); }
ui::ListCtrl* PackageUpdaterDialog::Selected() const { return item<ui::ListCtrl>(IDC_UPDATER_DEVICES_SELECTED); }

// A missing device list gives an empty result, not an error. The tests run in order: entries
// without a Halvex object are skipped first, and the key and registration check is made for
// installed devices alone.
std::vector<COsmalDevice*> PackageUpdaterDialog::CandidateDevices() const {
  std::vector<COsmalDevice*> out;
  if (CZephDevice::List* all = GetZephDeviceList())
    for (CZephDevice* d : *all)
      if (COsmalDevice* halvex = HalvexObjectOf(d))
        if (halvex->IsInstalled() && halvex->CheckKeysAndRegistration(1)) out.push_back(halvex);
  return out;
}

bool PackageUpdaterDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  m_candidates = CandidateDevices();
  // With nothing to offer, the dialog ends as cancelled before any column or row is set up.
  if (m_candidates.empty()) {
    CertificateText::message(IDS_NO_VPN_DEVICES);
    EndDialog(ui::kIdCancel);
    return true;
  }
  Selected()->InsertColumn(0, CertificateText::text(IDS_UPDATER_DEVICE_COLUMN), ui::kLvcfmtLeft, 180);
  Selected()->InsertColumn(1, CertificateText::text(IDS_UPDATER_CONFIGURATION_COLUMN), ui::kLvcfmtLeft, 226);
  FillAvailableList();
  UpdateButtons();
  return true;
}

void PackageUpdaterDialog::FillAvailableList() {
  QListWidget* available = Available();
  available->clear();
  for (COsmalDevice* d : m_candidates) ui::addStringWithData(available, d->GetName(), reinterpret_cast<std::uintptr_t>(d));
}

// A negative row yields null, so callers can pass on the result of a row search and test just the
// device.
COsmalDevice* PackageUpdaterDialog::RowDevice(int row) const {
  return row < 0 ? nullptr : reinterpret_cast<COsmalDevice*>(Selected()->GetItemData(row));
}

void PackageUpdaterDialog::AddDeviceRow(COsmalDevice* device) {
  ui::ListCtrl* list = Selected();
  const int row = list->InsertItem(list->GetItemCount(), device->GetName());
  list->SetItemData(row, reinterpret_cast<std::uintptr_t>(device));
  UpdateDeviceRow(row);
}

void PackageUpdaterDialog::UpdateDeviceRow(int row) {
  COsmalDevice* device = RowDevice(row);
  if (!device) return;
  Selected()->SetItemText(row, 0, device->GetName());
  Selected()->SetItemText(row, 1, device->GetPackageName());
}

// Must run after any change of rows or selection. Example: with three rows on the right and two of
// them selected, Remove is enabled but the configuration button is not, since it works on exactly
// one device. Update needs a row, not a package; OnUpdate checks the packages.
void PackageUpdaterDialog::UpdateButtons() {
  QListWidget* available = Available();
  const int selectedRows = Selected()->GetSelectedCount();
  EnableDlgItem(IDC_PACKAGE_UPDATER_ADD, !available->selectedItems().isEmpty());
  EnableDlgItem(IDC_PACKAGE_UPDATER_ADD_ALL, available->count() > 0);
  EnableDlgItem(IDC_PACKAGE_UPDATER_REMOVE, selectedRows > 0);
  EnableDlgItem(IDC_PACKAGE_UPDATER_REMOVE_ALL, Selected()->GetItemCount() > 0);
  EnableDlgItem(IDC_PACKAGE_UPDATER_SELECT, selectedRows == 1);
  EnableDlgItem(IDC_PACKAGE_UPDATER_UPDATE, Selected()->GetItemCount() > 0);
}

void PackageUpdaterDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // The XOR leaves the bits that changed, so a row that merely gains the focus causes no refresh.
  if ((oldState ^ newState) & ui::kLvisSelected) UpdateButtons();
}

void PackageUpdaterDialog::OnDblClk(ui::ListCtrl&, int item) {
  // OnRemove works on the selection and not on the clicked index; the test drops double-clicks on
  // the empty area.
  if (item >= 0) OnRemove();
}

void PackageUpdaterDialog::OnAdd() {
  QListWidget* available = Available();
  std::vector<int> rows;
  for (int i = 0; i < available->count(); ++i)
    if (available->item(i)->isSelected()) rows.push_back(i);
  for (int i : rows) AddDeviceRow(reinterpret_cast<COsmalDevice*>(ui::itemData(available, i)));
  // Taken from the highest row down, because taking an item shifts those after it: with rows 1 and
  // 3 selected, taking 1 first would turn 3 into 2. takeItem hands over ownership, hence the
  // delete.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete available->takeItem(*it);
  UpdateButtons();
}

void PackageUpdaterDialog::OnRemove() {
  ui::ListCtrl* list = Selected();
  // The search restarts from the top after a deletion, as the row indexes have shifted; it ends
  // because each pass deletes one selected row.
  for (int row = list->GetNextItem(-1, ui::kLvniSelected); row >= 0; row = list->GetNextItem(-1, ui::kLvniSelected)) {
    if (COsmalDevice* d = RowDevice(row))
      ui::addStringWithData(Available(), d->GetName(), reinterpret_cast<std::uintptr_t>(d));
    list->DeleteItem(row);
  }
  UpdateButtons();
}

void PackageUpdaterDialog::OnAddAll() {
  // Both lists are emptied and the right one is rebuilt from m_candidates, so devices already
  // added do not appear twice.
  Available()->clear();
  Selected()->DeleteAllItems();
  for (COsmalDevice* d : m_candidates) AddDeviceRow(d);
  UpdateButtons();
}

void PackageUpdaterDialog::OnRemoveAll() {
  Selected()->DeleteAllItems();
  FillAvailableList();
  UpdateButtons();
}

void PackageUpdaterDialog::OnSelectConfiguration() {
  const int row = LastSelectedRow(*Selected());
  COsmalDevice* device = RowDevice(row);
  if (!device) return;
  PackageManagementDialog dialog(this, device);
  if (dialog.DoModal() != ui::kIdOk) return;
  // The package is set on the device object at once, without waiting for Update; the row is then
  // redrawn from the device.
  device->SetAttachedPackage(dialog.GetSelectedPackage());
  UpdateDeviceRow(row);
}

void PackageUpdaterDialog::OnUpdate() {
  if (!UpdateData(true)) return;
  // Rebuilt on each attempt, since an earlier one may have failed the check below and left its
  // devices here.
  m_chosen.clear();
  for (int row = 0; row < Selected()->GetItemCount(); ++row)
    if (COsmalDevice* d = RowDevice(row)) m_chosen.push_back(d);
  const bool dr = IsFullIPsecDRMode();
  for (COsmalDevice* d : m_chosen) {
    const auto& package = d->GetAttachedPackage();
    // One device without a package, or in DR mode with a package that is not compliant, keeps the
    // dialog open. The null test comes first because the compliance test dereferences the package.
    if (!package || (dr && !package->GetFullIpsecDrCompliant())) {
      CertificateText::message(IDS_UPDATER_CHOICE_MISSING, ui::kMbIconError);
      return;
    }
  }
  EndDialog(ui::kIdOk);
}
