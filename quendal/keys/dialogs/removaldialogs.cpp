#include "keys/dialogs/removaldialogs.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <optional>

#include "app/accessors.h"
#include "app/addressddx.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "keys/resource.h"
#include "model/clients.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

namespace layout = nbx::ui::layout;

namespace {

QComboBox* EditableCombo(nbx::ui::Dialog& dialog, int id) {
  auto* combo = dialog.item<QComboBox>(id);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  return combo;
}

// Empties the combo box and lists the names; the one at `selected` (none when out of range) becomes
// the selection with its whole edit text selected.
void RefillCombo(QComboBox* combo, const std::vector<std::string>& names, std::size_t selected, std::string& out) {
  combo->clear();
  combo->clearEditText();
  for (const std::string& name : names) combo->addItem(QString::fromStdString(name));
  if (selected < names.size()) {
    combo->setCurrentIndex(static_cast<int>(selected));
    if (combo->lineEdit()) combo->lineEdit()->selectAll();
    out = names[selected];
  }
}

template <typename List>
CVpnDevice* FindDevice(List* list, const std::string& name) {
  if (list)
    for (auto* d : *list)
      if (d->GetName() && name == d->GetName()) return d;
  return nullptr;
}

std::vector<std::string> DevicesWithoutBaseKey() {
  std::vector<std::string> names;
  for (auto pos = GetFirstDeviceWithoutBaseKeyPosition(); CVpnObject* d = GetNextDeviceWithoutBaseKey(pos);)
    if (d->GetName()) names.emplace_back(d->GetName());
  return names;
}

std::vector<std::string> GroupsWithoutKey() {
  std::vector<std::string> names;
  for (CVpnClientGroup* g : CVpnClientGroup::GetGroupsWithoutKey()) names.emplace_back(g->GetName());
  return names;
}

void DisableRemove(nbx::ui::Dialog& dialog) {
  dialog.EnableDlgItem(nbx::ui::kIdOk, false);
  dialog.GotoDlgCtrl(nbx::ui::kIdCancel);
}

void MarkModified() {
  if (CQuendalDocument* document = GetAppDocument()) document->SetModifiedFlag(1);
}

// Devices deleted while it lives take their base keys off the card.
class DestroyBaseKeysScope {
 public:
  DestroyBaseKeysScope() { SetDestroyBaseKeysOnDelete(1); }
  ~DestroyBaseKeysScope() { SetDestroyBaseKeysOnDelete(0); }
  DestroyBaseKeysScope(const DestroyBaseKeysScope&) = delete;
  DestroyBaseKeysScope& operator=(const DestroyBaseKeysScope&) = delete;
};

// The busy flag and the wait cursor of one removal.
class RemovalScope {
 public:
  explicit RemovalScope(bool& busy) : m_busy(busy) { m_busy = true; }
  ~RemovalScope() { m_busy = false; }
  RemovalScope(const RemovalScope&) = delete;
  RemovalScope& operator=(const RemovalScope&) = delete;
  void End() { m_wait.reset(); }

 private:
  bool& m_busy;
  std::optional<nbx::ui::WaitCursor> m_wait{std::in_place};
};

}  // namespace

// ---- device and key ------------------------------------------------------------------------------

CDeleteKeysDialog::CDeleteKeysDialog(CDeviceRemovalView view, QWidget* parent)
    : Dialog(IDD_DELETE_KEYS, parent), m_view(std::move(view)) {
  build(*this, "Remove device and key",
        layout::column({
            layout::label(IDC_DELETE_LABEL, "Select device to remove with its key:"),
            layout::combo(IDC_DELETE_KEYS_NAME),
            layout::row({layout::stretch(), layout::button(nbx::ui::kIdOk, "Remove", layout::kDefault),
                         layout::button(IDC_DELETE_KEYS_REMOVE_ALL, "Remove all"),
                         layout::button(nbx::ui::kIdCancel, "Cancel")}),
        }));
  EditableCombo(*this, IDC_DELETE_KEYS_NAME);
  onCommand(IDC_DELETE_KEYS_REMOVE_ALL, [this] { OnRemoveAll(); });
  if (CZephDevice::List* devices = CZephDevice::GetList())
    for (CZephDevice* d : *devices)
      if (d->GetName()) m_names.emplace_back(d->GetName());
  if (!m_names.empty()) m_selected = m_names.front();
}

bool CDeleteKeysDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillCombo();
  return true;
}

void CDeleteKeysDialog::FillCombo() { RefillCombo(item<QComboBox>(IDC_DELETE_KEYS_NAME), m_names, 0, m_selected); }

void CDeleteKeysDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_CBString(dx, IDC_DELETE_KEYS_NAME, m_selected);
  DDV_DeviceNameInList(dx, m_selected, m_names);
}

void CDeleteKeysDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (KeysText::message(IDS_CONFIRM_REMOVE_DEVICE_AND_KEY, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion, {m_selected}) !=
      nbx::ui::kIdOk)
    return;
  {
    RemovalScope removal(m_busy);
    DestroyBaseKeysScope destroyKeys;
    CVpnDevice* device = FindDevice(CZephDevice::GetList(), m_selected);
    // A device the view does not hold is not removed either: the same answer as an unknown name.
    if (!device || !m_view.removeDevice || !m_view.removeDevice(device, true)) {
      removal.End();
      KeysText::message(IDS_DEVICE_NOT_FOUND, nbx::ui::kMbIconError);
      return;
    }
    m_names.erase(std::remove(m_names.begin(), m_names.end(), m_selected), m_names.end());
    FillCombo();
    if (m_names.empty()) DisableRemove(*this);
    MarkModified();
  }
  KeysText::message(IDS_DEVICE_AND_KEY_REMOVED, nbx::ui::kMbIconInformation);
  EndDialog(nbx::ui::kIdOk);
}

void CDeleteKeysDialog::OnRemoveAll() {
  if (!UpdateData(true)) return;
  if (KeysText::message(IDS_CONFIRM_REMOVE_ALL_DEVICES_AND_KEYS, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion) !=
      nbx::ui::kIdOk)
    return;
  {
    RemovalScope removal(m_busy);
    DestroyBaseKeysScope destroyKeys;
    if (m_view.removeAllDevices) m_view.removeAllDevices();
    MarkModified();
  }
  KeysText::message(IDS_ALL_DEVICES_AND_KEYS_REMOVED, nbx::ui::kMbIconInformation);
  Dialog::OnOK();
}

// ---- unsupported device --------------------------------------------------------------------------

CDeleteErrorKbDeviceDialog::CDeleteErrorKbDeviceDialog(CDeviceRemovalView view, QWidget* parent)
    : Dialog(IDD_DELETE_ERROR_KB_DEVICE, parent), m_view(std::move(view)) {
  build(*this, "Remove unsupported device (without key)",
        layout::column({
            layout::label(IDC_DELETE_LABEL, "Select device to remove from configuration:"),
            layout::combo(IDC_DELETE_ERROR_KB_NAME),
            layout::row({layout::stretch(), layout::button(nbx::ui::kIdOk, "Remove", layout::kDefault),
                         layout::button(nbx::ui::kIdCancel, "Cancel")}),
        }));
  EditableCombo(*this, IDC_DELETE_ERROR_KB_NAME);
}

bool CDeleteErrorKbDeviceDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillCombo();
  if (NoDeviceWithoutBaseKey()) EnableDlgItem(nbx::ui::kIdOk, false);
  return true;
}

void CDeleteErrorKbDeviceDialog::FillCombo() {
  const std::vector<std::string> names = DevicesWithoutBaseKey();
  RefillCombo(item<QComboBox>(IDC_DELETE_ERROR_KB_NAME), names, names.size() - 1, m_selected);
}

void CDeleteErrorKbDeviceDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_CBString(dx, IDC_DELETE_ERROR_KB_NAME, m_selected);
  // Only a device of this list: another would leave its keys on the card, unrecorded.
  DDV_DeviceNameInList(dx, m_selected, DevicesWithoutBaseKey());
}

void CDeleteErrorKbDeviceDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (KeysText::message(IDS_CONFIRM_REMOVE_DEVICE_SUBTREE, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion, {m_selected}) !=
      nbx::ui::kIdOk)
    return;
  {
    RemovalScope removal(m_busy);
    CVpnDevice* device = FindDevice(CVpnDevice::GetList(), m_selected);
    if (!device) device = FindDevice(CZephDevice::GetList(), m_selected);
    // A device the view does not hold is not removed either: the same answer as an unknown name.
    if (!device || !m_view.removeDevice || !m_view.removeDevice(device, false)) {
      removal.End();
      KeysText::message(IDS_DEVICE_NOT_FOUND, nbx::ui::kMbIconError);
      return;
    }
    FillCombo();
    if (NoDeviceWithoutBaseKey()) DisableRemove(*this);
    MarkModified();
  }
  KeysText::message(IDS_DEVICE_REMOVED_UNINSTALL, nbx::ui::kMbIconInformation);
}

// ---- unsupported client group --------------------------------------------------------------------

CDeleteErrorKbgGroupDialog::CDeleteErrorKbgGroupDialog(QWidget* parent) : Dialog(IDD_DELETE_ERROR_KBG_GROUP, parent) {
  build(*this, "Remove unsupported group (without key)",
        layout::column({
            layout::label(IDC_DELETE_LABEL, "Select group to remove from configuration:"),
            layout::combo(IDC_DELETE_ERROR_KBG_NAME),
            layout::row({layout::stretch(), layout::button(nbx::ui::kIdOk, "Remove", layout::kDefault),
                         layout::button(nbx::ui::kIdCancel, "Cancel")}),
        }));
  EditableCombo(*this, IDC_DELETE_ERROR_KBG_NAME);
}

bool CDeleteErrorKbgGroupDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillCombo();
  if (CVpnClientGroup::GetGroupsWithoutKey().empty()) EnableDlgItem(nbx::ui::kIdOk, false);
  return true;
}

void CDeleteErrorKbgGroupDialog::FillCombo() {
  const std::vector<std::string> names = GroupsWithoutKey();
  RefillCombo(item<QComboBox>(IDC_DELETE_ERROR_KBG_NAME), names, names.size() - 1, m_selected);
}

void CDeleteErrorKbgGroupDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_CBString(dx, IDC_DELETE_ERROR_KBG_NAME, m_selected);
  DDV_ClientGroupNameInList(dx, m_selected, GroupsWithoutKey());
}

void CDeleteErrorKbgGroupDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (KeysText::message(IDS_CONFIRM_REMOVE_CLIENT_GROUP, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion, {m_selected}) !=
      nbx::ui::kIdOk)
    return;
  {
    RemovalScope removal(m_busy);
    CVpnClientGroup* group = CVpnClientGroup::FindByName(m_selected);
    CXelTreeItem* root = GetActiveViewRootItem();
    const auto* items = group && root ? group->GetTreeItems(root) : nullptr;
    // A group the active view does not hold is not removed either: the same answer as an unknown name.
    if (!items || items->empty()) {
      removal.End();
      KeysText::message(IDS_CLIENT_GROUP_NOT_FOUND, nbx::ui::kMbIconError);
      return;
    }
    // The key objects it has left on the slots go first; a card that refuses keeps the group.
    for (int slot = 0; slot < GetCryptoSlotCount(); ++slot) {
      CCryptoKey key = group->GetSlotKey(slot);
      if (!key.GetHandle()) continue;
      CCryptoSession* session = GetSlotCryptoSession(slot);
      try {
        if (session) session->Destroy(key);
      } catch (const CDravitException&) {
        removal.End();
        KeysText::message(IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, nbx::ui::kMbIconError);
        return;
      }
      group->SetSlotKey(slot, CCryptoKey());
    }
    if (CQuendalDocument* document = GetAppDocument()) document->UpdateObjectItems(group, 4, nullptr);
    MarkModified();
    FillCombo();
    if (CVpnClientGroup::GetGroupsWithoutKey().empty()) DisableRemove(*this);
  }
  KeysText::message(IDS_CLIENT_GROUP_REMOVED, nbx::ui::kMbIconInformation);
}
