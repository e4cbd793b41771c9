/*
 * Lists the stored external device configurations, filtered by device, and either manages them or,
 * when built with a device, lets one be chosen for it. m_packages shares ownership of the records
 * and each row carries the raw pointer of its package, so rows are matched by pointer and not by
 * index. Adding and editing run the edit dialog, generate the archive under a temporary path and
 * then have SavePackageSet commit everything; rows and journal follow only after that succeeds.
 * Choosing leaves a shared pointer in m_selected and ends with OK.
 */
#include "certificates/dialogs/packagemanagementdialog.h"

#include <QComboBox>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "certificates/dialogs/listrows.h"
#include "certificates/dialogs/packageeditdialog.h"
#include "certificates/packagejournal.h"
#include "certificates/resource.h"
#include "journal/params.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "platform/base/files.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {

// Any failure of stat counts as absent, including a refused directory or a link whose target is
// gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}
// The result of unlink is ignored: a file that was never created is no error for the callers,
// which clean up after a failed archive.
void DeleteFileByPath(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}
// An empty list counts as compliant, as all_of is true for it; the edit dialog does not enable OK
// without a record.
bool AllCompliant(const VPNInformationList& list) {
  return std::all_of(list.begin(), list.end(), [](const VPNInformation& r) { return r.IsFullIpsecDrCompliant(); });
}

}  // namespace

// A device turns on selection mode for the life of the dialog; null means management.
PackageManagementDialog::PackageManagementDialog(QWidget* parent, COsmalDevice* device)
    : Dialog(IDD_PACKAGE_MANAGEMENT, parent), m_selectionMode(device != nullptr), m_device(device) {
  using namespace ui::layout;
  build(*this, "External device configuration management",
        column({row({label(IDC_PACKAGES_FILTER_LABEL, "Display external device configurations for:"),
                     combo(IDC_PACKAGES_FILTER).grow(1)}),
                group(IDC_PACKAGES_GROUP, "Configurations",
                      {row({report(IDC_PACKAGES_LIST, kMultiSelect | kNoSortHeader).grow(1),
                            column({button(IDC_PACKAGES_ADD, "Add"), button(IDC_PACKAGES_EDIT, "Edit"),
                                    button(IDC_PACKAGES_DELETE, "Delete"), button(IDC_PACKAGES_SELECT, "Select"),
                                    stretch(), button(IDC_PACKAGES_CLOSE, "Close")})})})
                    .grow(1)}));
  resize(ui::dluX(460), ui::dluY(240));
  ListControl()->setOwner(this);
  // The choice starts as the device's attached package, so closing without Select leaves that in
  // m_selected. If nothing is attached, or it is of another type, the cast gives null and
  // m_selected is not set.
  if (device)
    if (auto chosen = std::dynamic_pointer_cast<Package>(device->GetAttachedPackage())) m_selected = chosen;
  onCommand(IDC_PACKAGES_ADD, [this] { OnAdd(); });
  onCommand(IDC_PACKAGES_EDIT, [this] { OnEdit(); });
  onCommand(IDC_PACKAGES_DELETE, [this] { OnDelete(); });
  onCommand(IDC_PACKAGES_SELECT, [this] { OnSelect(); });
  onCommand(IDC_PACKAGES_CLOSE, [this] { OnCancel(); });
  on(IDC_PACKAGES_FILTER, ui::kCbnSelChange, [this] { OnDeviceFilterChange(); });
}

PackageManagementDialog::~PackageManagementDialog() {
  // The list may outlive this part of the object and must not call back into it.
  if (auto* list = ListControl()) list->setOwner(nullptr);
}

ui::ListCtrl* PackageManagementDialog::ListControl() const { return item<ui::ListCtrl>(IDC_PACKAGES_LIST); }

bool PackageManagementDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  ui::ListCtrl* list = ListControl();
  if (m_selectionMode) {
    SetWindowText(CertificateText::text(IDS_PACKAGE_SELECT_TITLE));
    SetDlgItemText(IDC_PACKAGES_CLOSE, CertificateText::text(IDS_PACKAGE_CANCEL));
    EnableDlgItem(IDC_PACKAGES_FILTER, false);
    list->SetSingleSelection(true);
    ShowDlgItem(IDC_PACKAGES_ADD, false);
    ShowDlgItem(IDC_PACKAGES_DELETE, false);
    SetDlgItemText(IDC_PACKAGES_EDIT, CertificateText::text(IDS_PACKAGE_DETAILS));
  } else {
    ShowDlgItem(IDC_PACKAGES_SELECT, false);
  }

  // The filter: the Halvex devices by name, "All Halvex devices" first when managing.
  auto* filter = item<QComboBox>(IDC_PACKAGES_FILTER);
  std::vector<COsmalDevice*> devices;
  if (m_selectionMode) {
    devices.push_back(m_device);
  } else if (CZephDevice::List* all = GetZephDeviceList()) {
    for (CZephDevice* d : *all)
      if (COsmalDevice* halvex = HalvexObjectOf(d)) devices.push_back(halvex);
  }
  // A sorted list, as a sorted combo box orders its texts: without regard to case.
  auto folded = [](COsmalDevice* d) {
    std::string name = d->GetName();
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of accented letters can have in a plain char.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
  };
  // A stable sort keeps devices whose names differ only in case in device list order.
  std::stable_sort(devices.begin(), devices.end(),
                   [&](COsmalDevice* a, COsmalDevice* b) { return folded(a) < folded(b); });
  // The data 0 comes back as a null pointer in OnDeviceFilterChange, which means no filter.
  if (!m_selectionMode) ui::addStringWithData(filter, CertificateText::text(IDS_ALL_HALVEX_DEVICES), 0);
  for (COsmalDevice* d : devices) ui::addStringWithData(filter, d->GetName(), reinterpret_cast<std::uintptr_t>(d));
  filter->setCurrentIndex(0);

  static constexpr struct {
    unsigned heading;
    int width;
  } kColumns[] = {{IDS_PACKAGE_COLUMN_NAME, 200}, {IDS_PACKAGE_DEVICE_COLUMN, 120}, {IDS_PACKAGE_COLUMN_COMMENTS, 281}};
  for (int c = 0; c < 3; ++c)
    list->InsertColumn(c, CertificateText::text(kColumns[c].heading), ui::kLvcfmtLeft, kColumns[c].width);

  // A parameter file that cannot be read fails the load yet leaves its package marked: the others
  // are shown all the same. A store that cannot be read shows nothing.
  const int loaded = LoadPackageStore(m_packages, m_selectionMode ? IsFullIPsecDRMode() : 0);
  m_loaded = loaded || std::any_of(m_packages.begin(), m_packages.end(),
                                   [](const auto& p) { return p->IsParameterFileUnread(); });
  // Fills the list for the first time, and so must come after m_loaded is set: FillPackageList
  // shows no stored package without it.
  OnDeviceFilterChange();
  UpdateButtons();
  return true;
}

void PackageManagementDialog::OnDeviceFilterChange() {
  auto* filter = item<QComboBox>(IDC_PACKAGES_FILTER);
  const int at = filter->currentIndex();
  // With no current entry the filter is null, the same as for all devices.
  FillPackageList(at >= 0 ? reinterpret_cast<COsmalDevice*>(ui::itemData(filter, at)) : nullptr);
}

// Rebuilds all rows, so the former selection is lost and the buttons are set anew at the end.
// Selection mode leaves out packages with an unread parameter file and, in full DR mode, those not
// marked compliant; management shows them.
void PackageManagementDialog::FillPackageList(COsmalDevice* filter) {
  ui::ListCtrl* list = ListControl();
  list->DeleteAllItems();
  if (m_loaded)
    for (const auto& p : m_packages) {
      if (filter && p->GetDevice() != filter) continue;
      if (m_selectionMode && (p->IsParameterFileUnread() || (IsFullIPsecDRMode() && !p->GetFullIpsecDrCompliant())))
        continue;
      AddPackageRow(p.get());
    }
  if (m_selectionMode) {
    // One delete entry per dialog: a device that chose it keeps it alive.
    if (!m_deleteEntry) {
      m_deleteEntry = std::make_shared<Package>();
      m_deleteEntry->SetName(CertificateText::text(IDS_DELETE_CURRENT_CONFIGURATION));
    }
    // Added last and regardless of the filter or m_loaded, so the deletion can be chosen even when
    // no package is listed.
    AddPackageRow(m_deleteEntry.get());
  }
  UpdateButtons();
}

// The row keeps a raw pointer, so the package must already be held by m_packages or m_deleteEntry
// and stay held while the row exists.
void PackageManagementDialog::AddPackageRow(Package* package) {
  ui::ListCtrl* list = ListControl();
  const int row = list->InsertItem(list->GetItemCount(), package->GetName());
  list->SetItemData(row, reinterpret_cast<std::uintptr_t>(package));
  UpdatePackageRow(row, *package);
}

void PackageManagementDialog::UpdatePackageRow(int row, const Package& package) {
  ui::ListCtrl* list = ListControl();
  list->SetItemText(row, 0, package.GetName());
  list->SetItemText(row, 1, package.GetDeviceName());
  std::string comments = package.GetComments();
  // The mark goes in front of the comments, with a blank between them only when there are
  // comments.
  if (package.IsParameterFileUnread())
    comments = CertificateText::text(IDS_PACKAGE_UNREAD_MARK) + (comments.empty() ? "" : " " + comments);
  list->SetItemText(row, 2, comments);
}

// A negative row gives null, so the result of LastSelectedRow can be passed on unchecked when
// nothing is selected.
Package* PackageManagementDialog::RowPackage(int row) const {
  return row < 0 ? nullptr : reinterpret_cast<Package*>(ListControl()->GetItemData(row));
}

int PackageManagementDialog::LastSelectedRow() const { return nbx::certificates::LastSelectedRow(*ListControl()); }

void PackageManagementDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  if ((oldState ^ newState) & ui::kLvisSelected) UpdateButtons();
}

// A stored package that bears the delete entry's text as its name cannot be opened either. OnEdit
// repeats these tests, so the two must be kept alike.
void PackageManagementDialog::UpdateButtons() {
  const int selected = ListControl()->GetSelectedCount();
  const Package* last = RowPackage(LastSelectedRow());
  // A package whose parameter file was not read can only be deleted.
  const bool openable = selected == 1 && last && !IsDeleteEntry(last) &&
                        last->GetName() != CertificateText::text(IDS_DELETE_CURRENT_CONFIGURATION) &&
                        !last->IsParameterFileUnread();
  EnableDlgItem(IDC_PACKAGES_EDIT, openable);
  EnableDlgItem(IDC_PACKAGES_DELETE, selected >= 1);
  EnableDlgItem(IDC_PACKAGES_SELECT, selected == 1);
}

void PackageManagementDialog::SelectOnly(int row) {
  SelectOnlyRow(*ListControl(), row);
  UpdateButtons();
}

void PackageManagementDialog::OnSelect() {
  Package* chosen = RowPackage(LastSelectedRow());
  if (!chosen) return;
  if (IsDeleteEntry(chosen)) {
    m_selected = m_deleteEntry;
  } else {
    // The row has only a raw pointer; the search finds the shared pointer that owns the record, so
    // that m_selected keeps it alive after m_packages is gone.
    auto at = std::find_if(m_packages.begin(), m_packages.end(), [chosen](const auto& p) { return p.get() == chosen; });
    if (at == m_packages.end()) return;
    m_selected = *at;
  }
  EndDialog(ui::kIdOk);
}

void PackageManagementDialog::OnAdd() {
  if (m_selectionMode) return;
  PackageAddAndEditDialog dialog(this, CertificateText::text(IDS_PACKAGE_NEW_TITLE), PackageAddAndEditDialog::kNew);
  // The edit dialog needs the list to refuse a name that is already taken.
  dialog.SetPackageList(&m_packages);
  if (dialog.DoModal() != ui::kIdOk) return;
  const VPNInformationList& tunnels = dialog.GetListOfVpnInformation();
  auto package = std::make_shared<Package>(dialog.GetLocalDevice(), dialog.GetArchivePath(), dialog.GetParamsPath(),
                                           dialog.GetName(), dialog.GetComments(), dialog.GetLocalIpsecAddress(),
                                           dialog.GetLocalIkeId(), &tunnels);
  package->SetFullIpsecDrCompliant(AllCompliant(tunnels));
  // Archive, parameter file and store are replaced together: a failure (or a kill) leaves none.
  Package staged = *package;
  // Only the copy has the temporary path; the real record keeps the final one, which
  // SavePackageSet is given below.
  staged.SetArchivePath(PackageSetTemporary(package->GetArchivePath()));
  if (!GeneratePackageArchive(staged)) {
    DeleteFileByPath(staged.GetArchivePath());
    return;
  }
  // The package joins the list before the save because the list is what gets saved. A failure
  // takes it out again, and no row has been added by then.
  m_packages.push_back(package);
  if (!SavePackageSet(m_packages, {package.get()}, {package->GetArchivePath()}, {})) {
    m_packages.pop_back();
    return;
  }
  AddPackageRow(package.get());
  SelectOnly(ListControl()->GetItemCount() - 1);
  JournalCreateVpnPackage(PackageJournalValues(*package));
}

void PackageManagementDialog::OnEdit() {
  const int row = LastSelectedRow();
  Package* package = RowPackage(row);
  if (!package || IsDeleteEntry(package) || package->IsParameterFileUnread()) return;
  if (package->GetName() == CertificateText::text(IDS_DELETE_CURRENT_CONFIGURATION)) return;
  // In selection mode the same command only shows the details, read-only.
  const bool view = m_selectionMode;
  PackageAddAndEditDialog dialog(this, CertificateText::text(view ? IDS_PACKAGE_VIEW_TITLE : IDS_PACKAGE_EDIT_TITLE),
                                 view ? PackageAddAndEditDialog::kView : PackageAddAndEditDialog::kEdit);
  // A full copy with three uses: the journal's former values, the comparison of names and paths,
  // and the way back if the save fails.
  const Package former = *package;
  CParamsList before;
  GetExternalPackageJournalParams(PackageJournalValues(former), &before);
  dialog.SetDevice(package->GetDevice());
  dialog.SetEditedPackage(package);
  dialog.SetPackageList(&m_packages);
  if (dialog.DoModal() != ui::kIdOk || view) return;

  // Starting from the former record keeps whatever the dialog has no field for.
  Package edited = former;
  edited.SetDevice(dialog.GetLocalDevice());
  edited.SetName(dialog.GetName());
  edited.SetComments(dialog.GetComments());
  edited.SetArchivePath(dialog.GetArchivePath());
  edited.SetParamsPath(dialog.GetParamsPath());
  edited.SetLocalIpsecAddress(dialog.GetLocalIpsecAddress());
  edited.SetLocalIkeId(dialog.GetLocalIkeId());
  edited.SetVpnInformationList(&dialog.GetListOfVpnInformation());
  edited.SetFullIpsecDrCompliant(AllCompliant(edited.GetVpnInformationList()));

  // The new archive, the parameter file and the store take their places together, and the former
  // name's files go with them: any failure (or a kill) leaves record, row, store and files as they were.
  const bool renamed = edited.GetName() != former.GetName();
  if (renamed && Exists(edited.GetParamsPath())) {
    // A file of the new name that no package owns would be replaced: nothing is changed.
    CertificateText::message(IDS_PACKAGE_DUPLICATE, ui::kMbIconError, {edited.GetName()});
    return;
  }
  Package staged = edited;
  staged.SetArchivePath(PackageSetTemporary(edited.GetArchivePath()));
  if (!GeneratePackageArchive(staged)) {
    DeleteFileByPath(staged.GetArchivePath());
    return;
  }
  // Renaming "A" to "B" drops A's parameter file and, as its path differs, A's archive. Changing
  // only the comments drops nothing while the archive path stays the same. The archive is compared
  // by path, so one kept elsewhere goes even without a rename.
  std::vector<std::string> removed;
  if (renamed) removed.push_back(former.GetParamsPath());
  if (former.GetArchivePath() != edited.GetArchivePath()) removed.push_back(former.GetArchivePath());
  *package = edited;
  // The record was overwritten in place just before this, since m_packages is what gets saved, and
  // a failure puts the former values back. Keeping the same object leaves the row's pointer and
  // any other shared holder valid.
  if (!SavePackageSet(m_packages, {package}, {edited.GetArchivePath()}, removed)) {
    *package = former;
    return;
  }
  UpdatePackageRow(row, *package);
  SelectOnly(row);
  CParamsList after;
  GetExternalPackageJournalParams(PackageJournalValues(*package), &after);
  JournalModifyVpnPackage(package->GetName(), &before, &after);
}

void PackageManagementDialog::OnDelete() {
  if (m_selectionMode) return;
  ui::ListCtrl* list = ListControl();
  if (list->GetSelectedCount() == 0) return;
  if (CertificateText::message(IDS_PACKAGE_CONFIRM_DELETE, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  // The store without them and the removal of their files, together.
  PackageList kept = m_packages;
  // Holds the removed records until the method ends. The journal reads them after m_packages has
  // let go, and their rows still point to them until deleted, which matters if a selection change
  // makes UpdateButtons look at one.
  std::vector<std::shared_ptr<Package>> gone;
  std::vector<std::string> removed;
  // This pass deletes no rows, so the search can go on from the current one.
  for (int row = list->GetNextItem(-1, ui::kLvniSelected); row >= 0; row = list->GetNextItem(row, ui::kLvniSelected)) {
    Package* package = RowPackage(row);
    if (!package || IsDeleteEntry(package)) continue;
    auto at = std::find_if(kept.begin(), kept.end(), [package](const auto& p) { return p.get() == package; });
    if (at == kept.end()) continue;
    removed.push_back(package->GetArchivePath());
    removed.push_back(package->GetParamsPath());
    gone.push_back(*at);
    kept.erase(at);
  }
  // The reduced list is saved while m_packages is still whole, so a failure needs no undoing:
  // records and rows are as before.
  if (!gone.empty() && !SavePackageSet(kept, {}, {}, removed)) return;
  m_packages = kept;
  // A device that chose a package keeps its shared record.
  for (const auto& package : gone) JournalDeleteVpnPackage(PackageJournalValues(*package));
  // Here rows do go and later ones move up, so each search starts from the top again; going on
  // from the deleted row would miss its neighbour.
  for (int row = list->GetNextItem(-1, ui::kLvniSelected); row >= 0; row = list->GetNextItem(-1, ui::kLvniSelected))
    list->DeleteItem(row);
  UpdateButtons();
}
