/*
 * Lets the user choose devices and stored certificates or CRLs through two pairs of list boxes,
 * and leaves the choice in m_selectedDevices and m_selectedFiles. m_kind selects the store: 1 for
 * CRLs, 3 for OCSP certificates, otherwise CA certificates. OnInitDialog loads the records and
 * devices, and Fill turns them into entries whose item data leads back to the record. Entries then
 * travel between the lists, and OnOK resolves the selected ones. The loaded records must keep
 * their order while the dialog is open, because entries refer to them by index.
 */
#include "certificates/dialogs/devicefileupdaterdialog.h"

#include <QListWidget>

#include "certificates/resource.h"
#include "certificates/stores.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;
namespace ui = nbx::ui;

namespace {
constexpr int kDevicesGroup = -1;
// Item data: what an entry stands for (a device, or the index of a record).
constexpr int kDataRole = Qt::UserRole;
// Both pairs have the same shape, so the constructor and UpdateButtons handle them in one loop.
constexpr struct {
  int available, selected, add, remove, addAll, removeAll;
} kDevicePair{IDC_UPDATER_DEVICES_AVAILABLE, IDC_UPDATER_DEVICES_SELECTED, IDC_UPDATER_DEVICES_ADD,
              IDC_UPDATER_DEVICES_REMOVE, IDC_UPDATER_DEVICES_ADD_ALL, IDC_UPDATER_DEVICES_REMOVE_ALL},
    kItemPair{IDC_UPDATER_ITEMS_AVAILABLE, IDC_UPDATER_ITEMS_SELECTED, IDC_UPDATER_ITEMS_ADD,
              IDC_UPDATER_ITEMS_REMOVE, IDC_UPDATER_ITEMS_ADD_ALL, IDC_UPDATER_ITEMS_REMOVE_ALL};
}  // namespace

DeviceFileUpdaterDialog::DeviceFileUpdaterDialog(QWidget* parent) : Dialog(IDD_DEVICE_FILE_UPDATER, parent) {
  using namespace ui::layout;
  auto pairOf = [](int groupId, const char* caption, const auto& p) {
    return group(groupId, caption,
                 {row({column({label("Available"), listBox(p.available, kMultiSelect).grow(1)}).grow(1),
                       column({stretch(), button(p.add, "Add >>"), button(p.remove, "<< Remove"),
                               button(p.addAll, "Add All >>"), button(p.removeAll, "<< Remove All"), stretch()}),
                       column({label("Selected"), listBox(p.selected, kMultiSelect).grow(1)}).grow(1)})});
  };
  build(*this, "Update CA Certificates",
        column({pairOf(kDevicesGroup, " Device list ", kDevicePair).grow(1),
                pairOf(IDC_UPDATER_ITEMS_GROUP, "CA Certificate list ", kItemPair).grow(1),
                row({stretch(), button(IDC_UPDATER_UPDATE, "Update", kDefault), button(IDC_UPDATER_CANCEL, "Cancel")})}));
  resize(ui::dluX(330), ui::dluY(260));
  // The handlers capture p by value; it points to a constant with static lifetime, so it stays
  // valid after the loop ends.
  for (const auto* p : {&kDevicePair, &kItemPair}) {
    onCommand(p->add, [this, p] { Move(p->available, p->selected, true); });
    onCommand(p->remove, [this, p] { Move(p->selected, p->available, true); });
    // Refill reads only the two list ids, so the button ids are passed as 0.
    onCommand(p->addAll, [this, p] { Refill({p->available, p->selected, 0, 0, 0, 0}, true); });
    onCommand(p->removeAll, [this, p] { Refill({p->available, p->selected, 0, 0, 0, 0}, false); });
    for (int id : {p->available, p->selected}) {
      const int other = id == p->available ? p->selected : p->available;
      on(id, ui::kLbnSelChange, [this] { UpdateButtons(); });
      on(id, ui::kLbnDblClk, [this, id, other] {
        QListWidget* list = List(id);
        if (QListWidgetItem* it = list->currentItem()) {
          // takeItem hands the entry over without deleting it and addItem gives it to the other
          // list, so its item data survives the move.
          List(other)->addItem(list->takeItem(list->row(it)));
        }
        UpdateButtons();
      });
    }
  }
  onCommand(IDC_UPDATER_UPDATE, [this] { OnOK(); });
  onCommand(IDC_UPDATER_CANCEL, [this] { OnCancel(); });
}

QListWidget* DeviceFileUpdaterDialog::List(int id) const { return item<QListWidget>(id); }

// The returned pointers still belong to the global device list. Null entries are skipped, and a
// device must be an installed Halvex that passes CheckKeysAndRegistration.
std::vector<CVpnDevice*> DeviceFileUpdaterDialog::LoadDevices() {
  std::vector<CVpnDevice*> out;
  // The ZEPH-family devices, the Halvex among them, stand in the ZEPH list, not in the VPN devices' one.
  if (CZephDevice::List* all = CZephDevice::GetList())
    for (CZephDevice* d : *all)
      if (d && d->IsHalvex() && d->IsInstalled() && d->CheckKeysAndRegistration(1)) out.push_back(d);
  return out;
}

bool DeviceFileUpdaterDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  const unsigned caption = m_kind == 1 ? IDS_UPDATE_CRL_TITLE : m_kind == 3 ? IDS_UPDATE_OCSP_TITLE : IDS_UPDATE_CA_TITLE;
  const unsigned groupText = m_kind == 1 ? IDS_CRL_LIST_GROUP : m_kind == 3 ? IDS_OCSP_LIST_GROUP : IDS_CA_LIST_GROUP;
  const unsigned empty = m_kind == 1 ? IDS_NO_CRL : m_kind == 3 ? IDS_NO_OCSP_CERTIFICATE : IDS_NO_CERTIFICATE;
  SetWindowText(CertificateText::text(caption));
  SetDlgItemText(IDC_UPDATER_ITEMS_GROUP, CertificateText::text(groupText));
  if (m_kind == 1)
    LoadCrlStore(m_crls);
  else
    LoadCaCertificateStore(m_certificates, m_kind == 3);
  // Only one of the two stores was loaded, so both being empty means the chosen kind has no
  // records.
  if (m_crls.empty() && m_certificates.empty()) {
    CertificateText::message(empty, ui::kMbOk);
    EndDialog(ui::kIdCancel);
    // The dialog has already been ended as cancelled, so the remaining setup is skipped.
    return false;
  }
  // The store has to be loaded before this call, since Fill reads m_crls or m_certificates.
  Fill(IDC_UPDATER_ITEMS_AVAILABLE, false);
  m_devices = CandidateDevices();
  if (m_devices.empty()) {
    CertificateText::message(IDS_NO_VPN_DEVICES, ui::kMbOk);
    EndDialog(ui::kIdCancel);
    return false;
  }
  Fill(IDC_UPDATER_DEVICES_AVAILABLE, true);
  UpdateButtons();
  return true;
}

// Appends one entry per device or record and clears nothing, so the target list must be empty
// beforehand; Refill sees to that.
void DeviceFileUpdaterDialog::Fill(int id, bool devices) {
  QListWidget* list = List(id);
  if (devices) {
    for (CVpnDevice* d : m_devices) {
      // A device without a name still gets an entry, with blank text.
      auto* it = new QListWidgetItem(QString::fromUtf8(d->GetName() ? d->GetName() : ""));
      it->setData(kDataRole, QVariant::fromValue<qulonglong>(reinterpret_cast<std::uintptr_t>(d)));
      list->addItem(it);
    }
    return;
  }
  const std::size_t count = m_kind == 1 ? m_crls.size() : m_certificates.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = m_kind == 1 ? m_crls[i]->GetName() : m_certificates[i]->GetName();
    auto* it = new QListWidgetItem(QString::fromStdString(name));
    // The data is the position in the store, not in the list box, so it stays right when the entry
    // moves.
    it->setData(kDataRole, QVariant::fromValue<qulonglong>(i));
    list->addItem(it);
  }
}

void DeviceFileUpdaterDialog::Move(int from, int to, bool selectedOnly) {
  QListWidget* source = List(from);
  QListWidget* target = List(to);
  // The index advances only past entries that stay, because taking one shifts the next into its
  // place. With A, B, C and A, B selected, both are taken at index 0, then C is passed and the
  // loop ends.
  for (int i = 0; i < source->count();) {
    if (!selectedOnly || source->item(i)->isSelected()) {
      QListWidgetItem* it = source->takeItem(i);
      it->setSelected(false);
      target->addItem(it);
    } else {
      ++i;
    }
  }
  UpdateButtons();
}

// Rebuilds one side from the loaded records instead of moving entries, which also restores the
// original order. After single moves have left C before A, Add All lists A, B, C again.
void DeviceFileUpdaterDialog::Refill(const Pair& pair, bool toSelected) {
  List(pair.available)->clear();
  List(pair.selected)->clear();
  const bool devices = pair.available == IDC_UPDATER_DEVICES_AVAILABLE;
  Fill(toSelected ? pair.selected : pair.available, devices);
  UpdateButtons();
}

// Has to run after each change of content or selection. Add and Remove need a selected entry, the
// All buttons need a non-empty list, and Update needs at least one chosen device and one chosen
// item.
void DeviceFileUpdaterDialog::UpdateButtons() {
  for (const auto* p : {&kDevicePair, &kItemPair}) {
    QListWidget* available = List(p->available);
    QListWidget* selected = List(p->selected);
    EnableDlgItem(p->add, !available->selectedItems().isEmpty());
    EnableDlgItem(p->remove, !selected->selectedItems().isEmpty());
    EnableDlgItem(p->addAll, available->count() > 0);
    EnableDlgItem(p->removeAll, selected->count() > 0);
  }
  EnableDlgItem(IDC_UPDATER_UPDATE,
                List(IDC_UPDATER_DEVICES_SELECTED)->count() > 0 && List(IDC_UPDATER_ITEMS_SELECTED)->count() > 0);
}

void DeviceFileUpdaterDialog::OnOK() {
  m_selectedDevices.clear();
  m_selectedFiles.clear();
  QListWidget* devices = List(IDC_UPDATER_DEVICES_SELECTED);
  // Fill stored the device pointer as an integer, and it is turned back into a pointer here.
  for (int i = 0; i < devices->count(); ++i)
    m_selectedDevices.push_back(reinterpret_cast<CVpnDevice*>(devices->item(i)->data(kDataRole).toULongLong()));
  QListWidget* items = List(IDC_UPDATER_ITEMS_SELECTED);
  for (int i = 0; i < items->count(); ++i) {
    // The index refers to the store that m_kind selected, so it must be looked up in the same one
    // Fill used.
    const std::size_t at = items->item(i)->data(kDataRole).toULongLong();
    m_selectedFiles.push_back(m_kind == 1 ? m_crls[at]->GetFileName() : m_certificates[at]->GetFileName());
  }
  EndDialog(ui::kIdOk);
}
