/*
 * Lets the user pick the member devices and the master of a VRRP group, a new one when the key is
 * -1. List and combo entries carry device pointers as item data, and the contents list is the
 * working state: after each addition or removal the master choices and the interface limits are
 * rebuilt from it. OK needs at least two devices, asks before taking any from another group, and
 * only then builds m_record; the map is not written.
 */
#include "networkdlg/groupmodifydialog.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <string>

#include "addressfields.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"
#include "network/resource.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {

// Compared as plain text, which gives version order only while the parts have two digits:
// "04.02.09" sorts below this and "04.10.00" above.
constexpr const char kLowestVersion[] = "04.02.10";

// The A and B address sets of a device.
void AddressSets(CZephDevice* d, std::vector<std::uint32_t>& a, std::vector<std::uint32_t>& b) {
  // A Halvex device has one address per port, sorted by the port's side; another device has a
  // single address on each side. Values are appended, so the caller passes empty vectors, and d
  // must not be null.
  if (COsmalDevice* h = HalvexObjectOf(d)) {
    COsmalConf& conf = h->GetConf();
    for (int i = 0; i < conf.GetPortCount(); ++i)
      if (COsmalPort* p = conf.GetPort(i)) (p->IsInterfaceA() ? a : b).push_back(p->GetAddress());
    return;
  }
  a.push_back(d->GetIpAddress());
  b.push_back(d->GetInterfaceBAddress());
}

bool Share(const std::vector<std::uint32_t>& x, const std::vector<std::uint32_t>& y) {
  return std::any_of(x.begin(), x.end(), [&](std::uint32_t v) { return std::find(y.begin(), y.end(), v) != y.end(); });
}

// Opens the drop-down list when an entry starts with the typed text, ignoring case. The current
// index is left alone.
void ScrollToTypedText(QComboBox* c) {
  const int i = c->findText(c->currentText(), Qt::MatchStartsWith);
  if (i < 0) return;
  if (c->isVisible()) c->showPopup();
}

}  // namespace

CGroupModifyDialog::CGroupModifyDialog(QWidget* parent, int key, const CGroupsMap& map)
    : Dialog(IDD_VRRP_GROUP_MODIFY, parent), m_key(key), m_map(map) {
  using namespace ui::layout;
  build(*this, "Add VRRP group",
        column({
            row({column({label(IDC_GROUP_OTHER_LABEL, "Devices not in group"), combo(IDC_GROUP_OTHER_DEVICES),
                         label(IDC_GROUP_GROUPED_LABEL, "Devices in group"), combo(IDC_GROUP_GROUPED_DEVICES),
                         button(IDC_GROUP_ADD, "Add >>"), button(IDC_GROUP_REMOVE, "<< Remove")}),
                 group("Group contents", {listBox(IDC_GROUP_CONTENTS).grow(1)})}),
            group(IDC_GROUP_PROPERTIES, "Group properties",
                  {form({field(label(IDC_GROUP_MASTER_LABEL, "Master device"), combo(IDC_GROUP_MASTER)),
                         field("Maximum number of virtual interfaces A", label(IDC_GROUP_MAX_A, "1")),
                         field("Maximum number of virtual interfaces B", label(IDC_GROUP_MAX_B, "1"))})}),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  m_others = item<QComboBox>(IDC_GROUP_OTHER_DEVICES);
  m_grouped = item<QComboBox>(IDC_GROUP_GROUPED_DEVICES);
  m_masterCombo = item<QComboBox>(IDC_GROUP_MASTER);
  m_contents = item<QListWidget>(IDC_GROUP_CONTENTS);
  for (QComboBox* c : {m_others, m_grouped}) {
    c->setEditable(true);
    // Typed text serves for searching only; an entry inserted from it would carry no device
    // pointer.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->installEventFilter(this);
    // In an editable combo the inner line edit can receive the focus, so both are watched.
    if (c->lineEdit()) c->lineEdit()->installEventFilter(this);
  }
  on(IDC_GROUP_OTHER_DEVICES, ui::kCbnEditChange, [this] { ScrollToTypedText(m_others); });
  on(IDC_GROUP_GROUPED_DEVICES, ui::kCbnEditChange, [this] { ScrollToTypedText(m_grouped); });
  on(IDC_GROUP_MASTER, ui::kCbnSelChange, [this] {
    const int i = m_masterCombo->currentIndex();
    m_master = i >= 0 ? reinterpret_cast<CZephDevice*>(ui::itemData(m_masterCombo, i)) : nullptr;
  });
  onCommand(IDC_GROUP_ADD, [this] { OnAddDevice(); });
  onCommand(IDC_GROUP_REMOVE, [this] { OnRemoveDevice(); });
}

// Remembers which device combo last had the focus, 0 for devices outside groups and 1 for grouped
// ones. OnAddDevice needs this since pressing the Add button can take the focus away. Events are
// only watched and go on to the base class.
bool CGroupModifyDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == m_others || watched == m_others->lineEdit()) m_source = 0;
    if (watched == m_grouped || watched == m_grouped->lineEdit()) m_source = 1;
  }
  return Dialog::eventFilter(watched, event);
}

bool CGroupModifyDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_key != -1) SetWindowText(NetworkText::text(IDS_MODIFY_GROUP));
  Fill();
  return true;
}

void CGroupModifyDialog::Fill() {
  CZephDevice::List* all = CZephDevice::GetList();
  if (!all || all->empty()) return;
  m_groupedDevices.clear();
  // A device counts as grouped when a record in the map has it, and is listed once even if several
  // do.
  for (const CGroupsMap::Entry* e : m_map.Entries())
    for (CZephDevice* m : e->record.members)
      if (m && std::find(m_groupedDevices.begin(), m_groupedDevices.end(), m) == m_groupedDevices.end())
        m_groupedDevices.push_back(m);
  m_candidates.clear();
  for (CZephDevice* d : *all) {
    if (std::find(m_groupedDevices.begin(), m_groupedDevices.end(), d) != m_groupedDevices.end()) continue;
    // Devices in a group are offered whatever their version; the others must be in router mode
    // with a version that is unknown or high enough.
    const std::string version = d->GetSoftwareVersion();
    if (d->IsRouterMode() && (version.empty() || version >= kLowestVersion)) m_candidates.push_back(d);
  }
  for (CZephDevice* d : m_candidates) ui::addStringWithData(m_others, DeviceName(d), reinterpret_cast<std::uintptr_t>(d));
  for (CZephDevice* d : m_groupedDevices)
    ui::addStringWithData(m_grouped, DeviceName(d), reinterpret_cast<std::uintptr_t>(d));
  m_others->setCurrentIndex(m_others->count() ? 0 : -1);
  m_grouped->setCurrentIndex(m_grouped->count() ? 0 : -1);
  m_masterCombo->clear();
  ui::addStringWithData(m_masterCombo, NetworkText::text(IDS_NO_MASTER), 0);
  m_masterCombo->setCurrentIndex(0);
  if (const VrrpGroupStruct* r = m_map.Find(m_key)) {
    for (CZephDevice* m : r->Members()) {
      ui::addStringWithData(m_contents, DeviceName(m), reinterpret_cast<std::uintptr_t>(m));
      ui::addStringWithData(m_masterCombo, DeviceName(m), reinterpret_cast<std::uintptr_t>(m));
    }
    if (r->master) {
      const int i = ui::findItemData(m_masterCombo, reinterpret_cast<std::uintptr_t>(r->master));
      if (i >= 0) m_masterCombo->setCurrentIndex(i);
      // Set here directly, so the member does not depend on a selection message from the combo.
      m_master = r->master;
    }
  }
  UpdateInterfaceLimits();
}

std::vector<CZephDevice*> CGroupModifyDialog::GroupContents() const {
  std::vector<CZephDevice*> out;
  for (int i = 0; i < m_contents->count(); ++i) {
    auto* d = reinterpret_cast<CZephDevice*>(ui::itemData(m_contents, i));
    if (!d) break;
    out.push_back(d);
  }
  return out;
}

void CGroupModifyDialog::OnAddDevice() {
  if (m_contents->count() >= VrrpGroupStruct::kMembers) {
    NetworkText::message(IDS_TOO_MANY_DEVICES, ui::kMbIconError);
    return;
  }
  QComboBox* source = m_source == 0 ? m_others : m_grouped;
  const int selected = source->currentIndex();
  auto* d = selected >= 0 ? reinterpret_cast<CZephDevice*>(ui::itemData(source, selected)) : nullptr;
  if (!d) return;
  std::vector<std::uint32_t> da, db;
  AddressSets(d, da, db);
  for (CZephDevice* m : GroupContents()) {
    if (m == d) return;
    std::vector<std::uint32_t> ma, mb;
    AddressSets(m, ma, mb);
    // A is compared with A and B with B, never across. The message names the first member that
    // clashes.
    if (Share(da, ma) || Share(db, mb)) {
      NetworkText::message(IDS_SAME_ADDRESS, ui::kMbIconError, {DeviceName(m)});
      return;
    }
  }
  ui::addStringWithData(m_contents, DeviceName(d), reinterpret_cast<std::uintptr_t>(d));
  RefreshMasterCombo();
  UpdateInterfaceLimits();
}

void CGroupModifyDialog::OnRemoveDevice() {
  const int row = m_contents->currentRow();
  if (row < 0 || !m_contents->item(row) || !m_contents->item(row)->isSelected()) return;
  // Has to come before the item is deleted, as the device is read from its data.
  if (reinterpret_cast<CZephDevice*>(ui::itemData(m_contents, row)) == m_master) m_master = nullptr;
  // takeItem hands the item over to the caller, so it must be deleted here.
  delete m_contents->takeItem(row);
  RefreshMasterCombo();
  UpdateInterfaceLimits();
}

void CGroupModifyDialog::RefreshMasterCombo() {
  m_masterCombo->clear();
  ui::addStringWithData(m_masterCombo, NetworkText::text(IDS_NO_MASTER), 0);
  m_masterCombo->setCurrentIndex(0);
  for (CZephDevice* d : GroupContents()) {
    const int i = ui::addStringWithData(m_masterCombo, DeviceName(d), reinterpret_cast<std::uintptr_t>(d));
    if (d == m_master) m_masterCombo->setCurrentIndex(i);
  }
}

// A group can have as many interfaces of a type as its weakest member has ports, capped at
// kInterfaces: below that cap, devices with 3 A and 2 B ports and with 2 A and 4 B ports give 2
// and 2. A member that is not Halvex brings both down to 1, and no members give 0. The numbers are
// for display; OnOK does not consult them.
void CGroupModifyDialog::UpdateInterfaceLimits() {
  const std::vector<CZephDevice*> contents = GroupContents();
  int maxA = contents.empty() ? 0 : VrrpGroupStruct::kInterfaces, maxB = maxA;
  for (CZephDevice* d : contents) {
    COsmalDevice* h = HalvexObjectOf(d);
    if (!h) {
      maxA = maxB = 1;
      break;
    }
    int a = 0, b = 0;
    COsmalConf& conf = h->GetConf();
    for (int i = 0; i < conf.GetPortCount(); ++i)
      if (COsmalPort* p = conf.GetPort(i)) ++(p->IsInterfaceA() ? a : b);
    maxA = std::min(maxA, a);
    maxB = std::min(maxB, b);
  }
  SetDlgItemText(IDC_GROUP_MAX_A, std::to_string(maxA));
  SetDlgItemText(IDC_GROUP_MAX_B, std::to_string(maxB));
}

bool CGroupModifyDialog::IsInCombo(QComboBox* combo, const CZephDevice* device) {
  return ui::findItemData(combo, reinterpret_cast<std::uintptr_t>(device)) >= 0;
}

void CGroupModifyDialog::OnOK() {
  if (m_contents->count() < 2) {
    NetworkText::message(IDS_ONE_DEVICE_GROUP);
    return;
  }
  if (!UpdateData(true)) return;
  VrrpGroupStruct old;
  if (m_key != -1) {
    const VrrpGroupStruct* r = m_map.Find(m_key);
    // An existing group whose record cannot be found leaves the dialog open.
    if (!r) return;
    old = *r;
  }
  VrrpGroupStruct neu;
  std::string moved;
  std::vector<CZephDevice*> movedDevices;
  for (int j = 0; j < m_contents->count() && j < VrrpGroupStruct::kMembers; ++j) {
    auto* d = reinterpret_cast<CZephDevice*>(ui::itemData(m_contents, j));
    if (!d) return;
    neu.members[static_cast<std::size_t>(j)] = d;
    // Moved means taken from another group: with a new group each grouped device counts, with an
    // existing one only those it does not already have.
    if (IsInCombo(m_grouped, d) && (m_key == -1 || !old.HasMember(d))) {
      if (!moved.empty()) moved += ", ";
      moved += DeviceName(d);
      movedDevices.push_back(d);
    }
  }
  if (!movedDevices.empty() &&
      NetworkText::message(IDS_MOVE_DEVICES, ui::kMbOkCancel | ui::kMbIconError, {moved}) != ui::kIdOk)
    return;
  // The question about moved devices is settled by now, so a cancelled move leaves m_record as it
  // was.
  m_record = VrrpGroupStruct{};
  m_record.members = neu.members;
  if (m_record.IsGroup()) {
    // The pair a moved first member takes (its own one for a new group, the group's for an
    // existing one) goes into the record; the apply writes it into the members.
    CZephDevice* first = m_record.members[0];
    std::uint32_t address = first->GetIpsecAddress(), mask = first->GetIpsecMask();
    if (std::find(movedDevices.begin(), movedDevices.end(), first) != movedDevices.end()) {
      address = m_key == -1 ? first->GetVrrpIpsecAddress() : old.ipsecAddress;
      mask = m_key == -1 ? first->GetVrrpIpsecMask() : old.ipsecMask;
    }
    CopyGroupSettings(old, address, mask);
  }
  EndDialog(ui::kIdOk);
}

// Interfaces survive only when the members are the same in the same slots, since each interface
// stores its ports by slot; the same devices in another order start with none. A new group
// compares against a blank record and so starts empty too.
void CGroupModifyDialog::CopyGroupSettings(const VrrpGroupStruct& old, std::uint32_t firstIpsecAddress,
                                           std::uint32_t firstIpsecMask) {
  m_record.master = m_master;
  m_record.ipsecAddress = firstIpsecAddress;
  m_record.ipsecMask = firstIpsecMask;
  if (m_record.members == old.members) {
    m_record.interfaceCount = old.interfaceCount;
    m_record.interfaces = old.interfaces;
    m_record.CopyVlansPrivately();
  } else {
    m_record.interfaceCount = 0;
  }
}
