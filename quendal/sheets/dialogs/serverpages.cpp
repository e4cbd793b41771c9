/*
 * Links devices with the servers they use, from both ends: the device pages list systems to check,
 * and the host pages list devices to check. A device page collects the checked names in m_names,
 * while a host page records which rows were toggled and gathers them on saving into m_add and
 * m_remove. The DHCP pages also edit entries of m_vlans for the selected row. Objects can
 * disappear while a page is open, so DropGone removes their rows and then calls Relisted or
 * DroppedGone, where the derived pages repair what depends on the list.
 */
#include "sheetsdlg/serverpages.h"

#include <QListWidget>

#include <algorithm>
#include <unordered_set>

#include "app/helpers.h"
#include "model/find.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "platform/ui/layout.h"
#include "sheets/resource.h"

using nbx::ui::CheckListBox;
using nbx::ui::DataExchange;

namespace {

// A null object or a null name gives an empty text, because a std::string can't be built from a
// null pointer.
std::string xelName(const CXelObject* o) { return o && o->GetName() ? o->GetName() : ""; }

// The role is tested only for the six single bits named here; any other value, including a
// combination such as 6, accepts every system.
bool systemCarriesRole(const CVpnSystem& s, std::uint32_t role) {
  switch (role) {
    case 2: case 4: case 8: case 16: case 32: case 64: return (s.GetRoles() & role) != 0;
    default: return true;
  }
}

// The check list's notification with the index of the item whose check the operator changed.
void onItemCheck(nbx::ui::Dialog& page, int id, std::function<void(int)> handler) {
  auto* list = page.item<CheckListBox>(id);
  if (!list) return;
  // Comes before checkChanged is read, so that a callback present after the wiring is kept and not
  // overwritten.
  page.wireControl(list);
  std::function<void(int)> notify = list->checkChanged;
  // The page's handler runs first and the earlier callback after it. Both are captured by value,
  // since they outlive this call.
  list->checkChanged = [notify, handler](int index) {
    handler(index);
    if (notify) notify(index);
  };
}

using namespace nbx::ui::layout;

// The device pages' template: icon, hint, the list's label and the check list (with room on the
// right for a second list when `split`).
std::vector<Item> devicePage(int hintId, const char* hint, int labelId, const char* label, int listId, bool split) {
  // The check list must stay the last item: the supervisors page resizes it through items.back().
  return {icon(0, "computer").at(7, 7, 20, 20), nbx::ui::layout::label(hintId, hint, kWordWrap).at(36, 7, 170, 24),
          nbx::ui::layout::label(labelId, label).at(7, 36, 95, 8),
          checkList(listId).at(7, 46, split ? 95 : 198, 100)};
}

}  // namespace

namespace {
// The checked systems' names, each once.
std::vector<std::string> checkedServerNames(const CheckListBox& list, const std::vector<std::string>& listed) {
  std::vector<std::string> names;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetCheck(i) != nbx::ui::kBstChecked) continue;
    // The item data is a position in `listed`, which gives the exact name without taking the label
    // apart.
    const std::size_t at = list.GetItemData(i);
    const std::string name = at < listed.size() ? listed[at] : std::string();
    // Two systems may share a name and differ in address. They have two rows, but the name is
    // stored once.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

void fillServerCheckList(CheckListBox& list, std::uint32_t role, const std::vector<std::string>& names,
                         std::vector<std::string>& listed) {
  // Painting is held back until the list is complete, instead of following each added row.
  list.setUpdatesEnabled(false);
  list.ResetContent();
  // Cleared together with the rows, whose item data are positions in this vector.
  listed.clear();
  if (CVpnSystem::List* systems = CVpnSystem::GetList())
    for (CVpnSystem* s : *systems) {
      if (!s || s->IsAnySystem() || !systemCarriesRole(*s, role)) continue;
      const std::string name = xelName(s);
      const std::string text = name + " (" + FormatIpAddress(s->GetAddress()) + ")";
      // Skipping before both additions keeps the item data and `listed` in step.
      if (list.FindString(-1, text) >= 0) continue;
      // The size before push_back is the index the name is about to get: 0 for the first system, 1
      // for the second.
      const int i = list.AddString(text, listed.size());
      listed.push_back(name);
      // A name that matches no listed system has no row to check, so the next save drops it from
      // the names.
      if (std::find(names.begin(), names.end(), name) != names.end()) list.SetCheck(i, nbx::ui::kBstChecked);
    }
  list.setUpdatesEnabled(true);
}
}  // namespace

void DDX_ServerCheckList(DataExchange& dx, int id, std::uint32_t role, std::vector<std::string>& names,
                         std::vector<std::string>& listed) {
  // If the control is missing or isn't a check list, `names` and `listed` keep their values.
  auto* list = dynamic_cast<CheckListBox*>(dx.PrepareCtrl(id));
  if (!list) return;
  if (dx.m_bSaveAndValidate)
    names = checkedServerNames(*list, listed);
  else
    fillServerCheckList(*list, role, names, listed);
}

// Finding the object can take the focus elsewhere, so the page is activated again and its list
// focused. An empty name skips the search but still does this.
void SelectInTopology(nbx::ui::Dialog& page, int listId, const std::string& name) {
  // The object's own name: a label cut at its first "(" would break a name such as "Host (2)".
  if (!name.empty()) FindObjectByName(name, 1, 1);
  page.activateWindow();
  if (QWidget* list = page.GetDlgItem(listId)) list->setFocus(Qt::OtherFocusReason);
}

// ---- the device's pages

CDeviceServersPage::CDeviceServersPage(int templateId, std::uint32_t role, int listId)
    : _CPropertyPageEx(templateId), m_role(role), m_listId(listId) {
  on(listId, nbx::ui::kClbnChkChange, [this] { OnCheckChanged(); });
  // A double click finds the system of the current row; with no current row the index is -1 and
  // nothing happens.
  on(listId, nbx::ui::kLbnDblClk, [this] {
    CheckListBox* servers = list();
    const int i = servers ? servers->GetCurSel() : -1;
    if (i >= 0) SelectInTopology(*this, m_listId, listedName(i));
  });
}

CheckListBox* CDeviceServersPage::list() const { return item<CheckListBox>(m_listId); }

std::string CDeviceServersPage::listedName(int index) const {
  CheckListBox* servers = list();
  // A bad index, or a missing list, becomes m_listed.size(), which the next line turns into an
  // empty name.
  const std::size_t at = servers && index >= 0 && index < servers->GetCount() ? servers->GetItemData(index) : m_listed.size();
  return at < m_listed.size() ? m_listed[at] : std::string();
}

void CDeviceServersPage::DropGone() {
  CheckListBox* servers = list();
  // A page without changes needs nothing here, as its next load fills the list again from the
  // current systems.
  if (!servers || !IsModified()) return;
  // The operator's checks stay on the systems still listed; a system gone leaves the list and the names.
  m_names = checkedServerNames(*servers, m_listed);
  // The refill discards the checks, so the names are read before it and again after it. With A and
  // B checked and B deleted, m_names goes from A, B to A alone.
  fillServerCheckList(*servers, m_role, m_names, m_listed);
  m_names = checkedServerNames(*servers, m_listed);
  // The refill creates new rows, so derived pages get a chance to restore their enabled states and
  // dependent lists.
  Relisted();
}

void CDeviceServersPage::DoDataExchange(DataExchange& dx) {
  _CPropertyPageEx::DoDataExchange(dx);
  // Loading again after a change would replace the operator's checks with the device's stored
  // names.
  if (!dx.m_bSaveAndValidate && IsModified()) return;
  // Without a device or a list for the role, m_names stays as it was. Saving leaves the result in
  // m_names and doesn't write it to the device.
  if (m_device)
    if (std::vector<std::string>* names = m_device->GetServerList(m_role); names && !dx.m_bSaveAndValidate)
      m_names = *names;
  DDX_ServerCheckList(dx, m_listId, m_role, m_names, m_listed);
}

CDevicePropertyPageSyslogServers::CDevicePropertyPageSyslogServers()
    : CDeviceServersPage(IDD_DEVICE_SYSLOG_SERVERS_PAGE, 2, IDC_DEVICE_SYSLOG_LIST) {
  build(*this, "Syslog servers",
        fixed(212, 150, devicePage(IDC_DEVICE_SYSLOG_HINT, "Check the servers to which this device will send Syslog records",
                                   IDC_DEVICE_SERVERS_LABEL, "Syslog servers:", IDC_DEVICE_SYSLOG_LIST, false)));
}

CDevicePropertyPageDhcpServers::CDevicePropertyPageDhcpServers()
    : CDeviceServersPage(IDD_DEVICE_DHCP_SERVERS_PAGE, 4, IDC_DEVICE_DHCP_LIST) {
  std::vector<Item> items =
      devicePage(IDC_DEVICE_DHCP_HINT, "Check the DHCP servers to which this device will relay DHCP requests",
                 IDC_DEVICE_DHCP_LABEL, "DHCP servers:", IDC_DEVICE_DHCP_LIST, true);
  items.push_back(label(IDC_DEVICE_VLANS_LABEL, "Associated VLANs:").at(110, 36, 95, 8));
  items.push_back(checkList(IDC_DEVICE_VLANS).at(110, 46, 95, 100));
  build(*this, "DHCP servers", fixed(212, 150, std::move(items)));
  // Selecting a row is separate from checking it: selection decides which server the VLAN list
  // describes.
  on(IDC_DEVICE_DHCP_LIST, nbx::ui::kLbnSelChange, [this] { OnServerSelected(); });
}

std::string CDevicePropertyPageDhcpServers::selectedServerName() const {
  CheckListBox* servers = list();
  const int i = servers ? servers->GetCurSel() : -1;
  return i < 0 ? std::string() : listedName(i);
}

// The refilled rows have lost their enabled state, and the VLAN list may describe a row that is no
// longer selected, so both are brought up to date.
void CDevicePropertyPageDhcpServers::Relisted() {
  EnableServerItems();
  if (m_device && m_device->IsHalvex()) OnServerSelected();
}

void CDevicePropertyPageDhcpServers::EnableServerItems() {
  CheckListBox* servers = list();
  if (!servers) return;
  // Without a device, or with one that is neither Halvex nor in router mode, all the rows are
  // shown but can't be changed.
  const bool router = m_device && (m_device->IsHalvex() || m_device->IsRouterMode());
  for (int i = 0; i < servers->GetCount(); ++i) servers->Enable(i, router);
}

bool CDevicePropertyPageDhcpServers::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  onItemCheck(*this, IDC_DEVICE_VLANS, [this](int index) { OnVlanCheckChanged(index); });
  EnableServerItems();
  // Other devices don't use the VLAN half: it is hidden and m_vlans is left unfilled, which is why
  // the VLAN handlers first test for a Halvex device.
  if (!m_device || !m_device->IsHalvex()) {
    ShowDlgItem(IDC_DEVICE_VLANS_LABEL, false);
    ShowDlgItem(IDC_DEVICE_VLANS, false);
    return true;
  }
  m_vlans.clear();
  CopyDeviceVlans(m_device, m_vlans);
  auto* vlans = item<CheckListBox>(IDC_DEVICE_VLANS);
  // Each row carries its index in m_vlans, through which the handlers find the entry to change.
  for (std::size_t i = 0; i < m_vlans.size(); ++i) vlans->AddString(VlanLabel(m_vlans[i]), i);
  // No server is selected yet; OnServerSelected enables the list once a checked one is.
  EnableDlgItem(IDC_DEVICE_VLANS, false);
  return true;
}

void CDevicePropertyPageDhcpServers::DoDataExchange(DataExchange& dx) {
  CDeviceServersPage::DoDataExchange(dx);
  // The base class may have rebuilt the rows, so their enabled state is set again after it.
  EnableServerItems();
}

void CDevicePropertyPageDhcpServers::OnServerSelected() {
  if (!m_device || !m_device->IsHalvex()) return;
  CheckListBox* servers = list();
  auto* vlans = item<CheckListBox>(IDC_DEVICE_VLANS);
  const int i = servers->GetCurSel();
  const std::string name = selectedServerName();
  const bool checked = i >= 0 && servers->GetCheck(i) == nbx::ui::kBstChecked;
  // An unchecked server can't serve a VLAN, so its name leaves all the entries before the VLAN
  // checks are drawn. With no row selected nothing is removed, and the VLAN list is just cleared
  // of checks and disabled.
  if (i >= 0 && !checked)
    for (VlanCopy& c : m_vlans) c.vlan.RemoveServer(name);
  for (int v = 0; v < vlans->GetCount(); ++v)
    vlans->SetCheck(v, checked && m_vlans[vlans->GetItemData(v)].vlan.HasServer(name) ? nbx::ui::kBstChecked
                                                                                    : nbx::ui::kBstUnchecked);
  EnableDlgItem(IDC_DEVICE_VLANS, checked);
}

void CDevicePropertyPageDhcpServers::OnCheckChanged() {
  // The VLAN list follows the check at once: unchecking the selected server clears its VLANs and
  // disables the list.
  if (m_device && m_device->IsHalvex()) OnServerSelected();
  SetModified(true);
}

void CDevicePropertyPageDhcpServers::OnVlanCheckChanged(int index) {
  auto* vlans = item<CheckListBox>(IDC_DEVICE_VLANS);
  const std::string name = selectedServerName();
  // The VLAN checks belong to the selected server, so without one there is no name to add or
  // remove.
  if (name.empty() || index < 0 || index >= vlans->GetCount()) return;
  CVlan& copy = m_vlans[vlans->GetItemData(index)].vlan;
  if (vlans->GetCheck(index) == nbx::ui::kBstChecked) {
    // HasServer keeps the name from being entered twice.
    if (!copy.HasServer(name)) copy.m_dhcpServers.push_back(name);
  } else {
    copy.RemoveServer(name);
  }
  SetModified(true);
}

CDevicePropertyPageSupervisors::CDevicePropertyPageSupervisors()
    : CDeviceServersPage(IDD_DEVICE_SUPERVISOR_SERVERS_PAGE, 8, IDC_DEVICE_SUPERVISORS_LIST) {
  std::vector<Item> items = devicePage(
      IDC_DEVICE_SUPERVISORS_HINT,
      "Check the supervisors to which this device will send SNMP traps and wich will be allowed to read MIB 2 data",
      IDC_DEVICE_SERVERS_LABEL, "Supervisors:", IDC_DEVICE_SUPERVISORS_LIST, false);
  // Shortened from 100 to 84 units, so that the list ends at 130 and leaves room for the box at
  // 134. This must precede push_back, after which back() is another item.
  items.back().at(7, 46, 198, 84);
  items.push_back(check(IDC_DEVICE_RESTRICT_MIB2, "Restrict MIB2 access to checked supervisors").at(7, 134, 198, 10));
  build(*this, "Supervisors", fixed(212, 150, std::move(items)));
  onCommand(IDC_DEVICE_RESTRICT_MIB2, [this] { SetModified(true); });
}

void CDevicePropertyPageSupervisors::DoDataExchange(DataExchange& dx) {
  // The base class makes the same test, but its return ends only its own part. Without this one,
  // the restriction flag would be loaded again over the operator's change.
  if (!dx.m_bSaveAndValidate && IsModified()) return;
  CDeviceServersPage::DoDataExchange(dx);
  // Read from the device before DDX_Check, which then shows it; on saving, DDX_Check alone sets
  // the member.
  if (!dx.m_bSaveAndValidate && m_device) m_restrictMib2 = m_device->GetRestrictMib2Access();
  nbx::ui::DDX_Check(dx, IDC_DEVICE_RESTRICT_MIB2, m_restrictMib2);
}

CDevicePropertyPageOCSPServers::CDevicePropertyPageOCSPServers(CZephDevice* device)
    : CDeviceServersPage(IDD_DEVICE_OCSP_SERVERS_PAGE, 64, IDC_DEVICE_OCSP_LIST) {
  SetDevice(device);
  build(*this, "OCSP servers",
        fixed(212, 150, devicePage(IDC_DEVICE_OCSP_HINT, "Check the OCSP servers to which this device will send OCSP requests",
                                   IDC_DEVICE_OCSP_LABEL, "OCSP servers:", IDC_DEVICE_OCSP_LIST, false)));
}

// The checks are in place after the base call, so the limit can be counted from them.
bool CDevicePropertyPageOCSPServers::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  ApplyServerLimit();
  return true;
}

void CDevicePropertyPageOCSPServers::ApplyServerLimit() {
  CheckListBox* servers = list();
  if (!servers) return;
  int checked = 0;
  for (int i = 0; i < servers->GetCount(); ++i) checked += servers->GetCheck(i) == nbx::ui::kBstChecked;
  // With two servers checked the unchecked rows are disabled, so a third can't be added. The
  // checked rows stay enabled, so that unchecking one opens the others again.
  for (int i = 0; i < servers->GetCount(); ++i)
    servers->Enable(i, checked != 2 || servers->GetCheck(i) == nbx::ui::kBstChecked);
}

// Dropping a checked system can bring the count from two to one, which has to enable the remaining
// rows.
void CDevicePropertyPageOCSPServers::Relisted() { ApplyServerLimit(); }

void CDevicePropertyPageOCSPServers::OnCheckChanged() {
  ApplyServerLimit();
  SetModified(true);
}

// ---- the host's pages

namespace {
// Gathers the devices whose row was toggled and whose check now equals `checked`: true gives the
// additions, false the removals. A row toggled twice has `changed` back at 0 and is in neither.
void collectChanged(DataExchange& dx, int id, std::vector<CZephDevice*>& devices, bool checked) {
  auto* list = dynamic_cast<CheckListBox*>(dx.PrepareCtrl(id));
  if (!list || !dx.m_bSaveAndValidate) return;
  // Emptied on each save, so that a repeated save doesn't collect the same device twice.
  devices.clear();
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* record = reinterpret_cast<ServedDevice*>(list->GetItemData(i));
    if (record && record->changed && (list->GetCheck(i) == nbx::ui::kBstChecked) == checked)
      devices.push_back(record->device);
  }
}

std::vector<Item> hostPage(const char* hint, bool split) {
  // The check list comes last here too, because the OCSP page resizes it through items.back().
  return {icon(0, "network").at(7, 7, 20, 20), label(hint, kWordWrap).at(36, 7, 170, 24),
          label("Devices: ").at(7, 36, 95, 8), checkList(IDC_HOST_DEVICES).at(7, 46, split ? 95 : 198, 100)};
}
}  // namespace

void DDX_DevicesToAdd(DataExchange& dx, int id, std::vector<CZephDevice*>& devices) {
  collectChanged(dx, id, devices, true);
}

void DDX_DevicesToRemove(DataExchange& dx, int id, std::vector<CZephDevice*>& devices) {
  collectChanged(dx, id, devices, false);
}

CHostServedDevicesPage::CHostServedDevicesPage(int templateId, std::uint32_t role, CVpnSystem* host)
    : _CPropertyPageEx(templateId), m_host(host), m_role(role) {
  on(IDC_HOST_DEVICES, nbx::ui::kLbnDblClk, [this] {
    CheckListBox* devices = list();
    const int i = devices ? devices->GetCurSel() : -1;
    // The item data is the address of a ServedDevice, valid as long as its entry in m_records
    // exists.
    auto* record = i >= 0 ? reinterpret_cast<ServedDevice*>(devices->GetItemData(i)) : nullptr;
    if (record) SelectInTopology(*this, IDC_HOST_DEVICES, xelName(record->device));
  });
}

CheckListBox* CHostServedDevicesPage::list() const { return item<CheckListBox>(IDC_HOST_DEVICES); }

bool CHostServedDevicesPage::IsChangeable(CZephDevice* device, bool) const {
  const std::vector<std::string>* names = device->GetServerList(m_role);
  return !names || names->size() != 10;
}

// A device without a server list for the role names no host.
bool CHostServedDevicesPage::Names(CZephDevice* device, const std::string& name) const {
  const std::vector<std::string>* names = device->GetServerList(m_role);
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

bool CHostServedDevicesPage::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  onItemCheck(*this, IDC_HOST_DEVICES, [this](int index) { OnDeviceCheckChanged(index); });
  // Called once the controls exist, since Fill does nothing without the list.
  Fill();
  return true;
}

void CHostServedDevicesPage::Fill() {
  CheckListBox* devices = list();
  if (!devices) return;
  // The rows go before the records, because their item data point into them.
  devices->ResetContent();
  m_records.clear();
  // A missing host, or one without the page's role, leaves the list empty.
  if (!m_host || !(m_host->GetRoles() & m_role)) return;
  const std::string name = xelName(m_host);
  // The loop runs over a copy of the device list, so a change to that list on the way can't
  // invalidate the iterators.
  if (CZephDevice::List* zephs = CZephDevice::GetList())
    for (CZephDevice* d : std::vector<CZephDevice*>(zephs->begin(), zephs->end())) {
      // Derived pages narrow the list here, for example to Halvex devices alone.
      if (!Lists(d)) continue;
      const bool named = Names(d, name);
      // Each record is allocated separately, so its address stays the same when the vector grows.
      // A vector of plain records would leave the earlier rows with dangling pointers.
      m_records.push_back(std::make_unique<ServedDevice>(ServedDevice{d, 0}));
      const int i = devices->AddString(xelName(d) + " (" + FormatIpAddress(d->GetMainAddress()) + ")",
                                       reinterpret_cast<std::uintptr_t>(m_records.back().get()));
      if (named) devices->SetCheck(i, nbx::ui::kBstChecked);
      // `named` is passed on so that a derived page can keep a row changeable when its device
      // already names this host.
      devices->Enable(i, IsChangeable(d, named));
    }
}

void CHostServedDevicesPage::DoDataExchange(DataExchange& dx) {
  _CPropertyPageEx::DoDataExchange(dx);
  // Loading doesn't touch the rows, which Fill has built; saving only gathers the differences and
  // leaves the devices as they are.
  if (!dx.m_bSaveAndValidate) return;
  DDX_DevicesToAdd(dx, IDC_HOST_DEVICES, m_add);
  DDX_DevicesToRemove(dx, IDC_HOST_DEVICES, m_remove);
}

// The lists of kinds 1 and 2 are joined in one set, so that a stored pointer can be looked up by
// its address alone.
std::unordered_set<const CZephDevice*> LiveZephDevices() {
  std::unordered_set<const CZephDevice*> live;
  for (int kind = 1; kind <= 2; ++kind)
    if (CZephDevice::List* l = CZephDevice::GetListOfKind(kind)) live.insert(l->begin(), l->end());
  return live;
}

void CHostServedDevicesPage::DropGone() {
  const std::unordered_set<const CZephDevice*> live = LiveZephDevices();
  // A deleted device must not be dereferenced, so its pointer is only compared with the live ones.
  auto gone = [&](const CZephDevice* d) { return !live.count(d); };
  std::erase_if(m_add, gone);
  std::erase_if(m_remove, gone);
  if (CheckListBox* devices = list())
    for (int i = devices->GetCount() - 1; i >= 0; --i) {
      auto* record = reinterpret_cast<ServedDevice*>(devices->GetItemData(i));
      if (record && !gone(record->device)) continue;
      devices->DeleteString(i);
      // The record is freed after its row, so no row is left pointing to it.
      std::erase_if(m_records, [&](const std::unique_ptr<ServedDevice>& r) { return r.get() == record; });
    }
  DroppedGone(live);
}

// The rows and their checks stay. The present checks become the new starting point from which
// later toggles are counted.
void CHostServedDevicesPage::ForgetChanges() {
  for (auto& record : m_records) record->changed = 0;
  m_add.clear();
  m_remove.clear();
}

void CHostServedDevicesPage::OnDeviceCheckChanged(int index) {
  CheckListBox* devices = list();
  if (index < 0 || index >= devices->GetCount()) return;
  // Flipped and not set, so that checking and then unchecking a device cancels out, although the
  // page still counts as modified.
  if (auto* record = reinterpret_cast<ServedDevice*>(devices->GetItemData(index))) record->changed ^= 1;
  SetModified(true);
}

CHostPropertyPageSyslogServer::CHostPropertyPageSyslogServer(CVpnSystem* host)
    : CHostServedDevicesPage(IDD_HOST_SYSLOG_SERVER_PAGE, 2, host) {
  build(*this, "Syslog server", fixed(212, 150, hostPage("Check the devices which will send Syslog records to this server", false)));
}

CHostPropertyPageSupervisor::CHostPropertyPageSupervisor(CVpnSystem* host)
    : CHostServedDevicesPage(IDD_HOST_SUPERVISOR_PAGE, 8, host) {
  build(*this, "Supervisor",
        fixed(212, 150,
              hostPage("Check the devices which will send SNMP traps to, and whose MIB2 data can be read by this supervisor",
                       false)));
}

CHostPropertyPageDhcpServer::CHostPropertyPageDhcpServer(CVpnSystem* host)
    : CHostServedDevicesPage(IDD_HOST_DHCP_SERVER_PAGE, 4, host) {
  std::vector<Item> items = hostPage("Check the devices which will relay DHCP requests to this server", true);
  items.push_back(label(IDC_HOST_VLANS_LABEL, "Associated VLANs: ").at(110, 36, 95, 8));
  items.push_back(checkList(IDC_HOST_VLANS).at(110, 46, 95, 100));
  build(*this, "DHCP server", fixed(212, 150, std::move(items)));
  // The VLAN list shows one device at a time and is rebuilt when the selection moves.
  on(IDC_HOST_DEVICES, nbx::ui::kLbnSelChange, [this] { OnDeviceSelected(); });
}

bool CHostPropertyPageDhcpServer::OnInitDialog() {
  CHostServedDevicesPage::OnInitDialog();
  onItemCheck(*this, IDC_HOST_VLANS, [this](int index) { OnVlanCheckChanged(index); });
  m_vlans.clear();
  // The VLANs of all the devices are collected in one vector; OnDeviceSelected picks out those of
  // the selected device. For a host that isn't a DHCP server the vector stays empty.
  if (m_host && m_host->IsDhcpServer())
    if (CZephDevice::List* zephs = CZephDevice::GetList())
      for (CZephDevice* d : *zephs) CopyDeviceVlans(d, m_vlans);
  EnableDlgItem(IDC_HOST_VLANS, false);
  return true;
}

// `checked` is written only when a row is selected, so the caller has to initialise it.
CZephDevice* CHostPropertyPageDhcpServer::selectedDevice(bool* checked) const {
  CheckListBox* devices = list();
  const int i = devices ? devices->GetCurSel() : -1;
  if (i < 0) return nullptr;
  if (checked) *checked = devices->GetCheck(i) == nbx::ui::kBstChecked;
  auto* record = reinterpret_cast<ServedDevice*>(devices->GetItemData(i));
  return record ? record->device : nullptr;
}

void CHostPropertyPageDhcpServer::OnDeviceSelected() {
  auto* vlans = item<CheckListBox>(IDC_HOST_VLANS);
  // Emptied before the tests, so that a device without VLAN rows, or no selection, doesn't leave
  // the previous device's rows behind.
  vlans->ResetContent();
  bool checked = false;
  CZephDevice* device = selectedDevice(&checked);
  if (!device || !device->IsHalvex()) {
    EnableDlgItem(IDC_HOST_VLANS, false);
    return;
  }
  const std::string name = xelName(m_host);
  for (std::size_t i = 0; i < m_vlans.size(); ++i) {
    if (m_vlans[i].device != device) continue;
    // The row carries the index in m_vlans, which differs from its own: a device whose entries are
    // 4 and 5 gets rows 0 and 1 with the data 4 and 5.
    const int at = vlans->AddString(VlanLabel(m_vlans[i]), i);
    if (m_vlans[i].vlan.HasServer(name)) vlans->SetCheck(at, nbx::ui::kBstChecked);
  }
  // The VLANs of an unchecked device are listed but can't be changed.
  EnableDlgItem(IDC_HOST_VLANS, checked);
}

void CHostPropertyPageDhcpServer::OnDeviceCheckChanged(int index) {
  // The base class flips the record and marks the page modified; what follows concerns the VLANs
  // alone.
  CHostServedDevicesPage::OnDeviceCheckChanged(index);
  CheckListBox* devices = list();
  auto* record = reinterpret_cast<ServedDevice*>(devices->GetItemData(index));
  if (!record || !record->device->IsHalvex()) return;
  // A device that no longer relays to this host can't keep it on a VLAN. The name is removed
  // before the VLAN list is rebuilt, so the rebuilt rows appear unchecked.
  if (devices->GetCheck(index) != nbx::ui::kBstChecked)
    for (VlanCopy& c : m_vlans)
      if (c.device == record->device) c.vlan.RemoveServer(xelName(m_host));
  // OnDeviceSelected works on the current row, so the row whose check changed is selected first.
  devices->SetCurSel(index);
  OnDeviceSelected();
}

void CHostPropertyPageDhcpServer::DroppedGone(const std::unordered_set<const CZephDevice*>& live) {
  const std::size_t before = m_vlans.size();
  // Removing entries moves the later ones down, so a list that isn't rebuilt would point to the
  // wrong VLANs. Before the window exists there is no list to rebuild.
  std::erase_if(m_vlans, [&](const VlanCopy& c) { return !live.count(c.device); });
  // The VLAN list's items index the copies.
  if (m_vlans.size() != before && IsWindowCreated()) OnDeviceSelected();
}

void CHostPropertyPageDhcpServer::OnVlanCheckChanged(int index) {
  auto* vlans = item<CheckListBox>(IDC_HOST_VLANS);
  if (!selectedDevice() || index < 0 || index >= vlans->GetCount()) return;
  // A reference, so that the change stays in m_vlans; the device's own VLANs aren't written here.
  CVlan& copy = m_vlans[vlans->GetItemData(index)].vlan;
  const std::string name = xelName(m_host);
  if (vlans->GetCheck(index) == nbx::ui::kBstChecked) {
    if (!copy.HasServer(name)) copy.m_dhcpServers.push_back(name);
  } else {
    copy.RemoveServer(name);
  }
  SetModified(true);
}

// Starts without a host; until m_host is set, Fill leaves the list empty.
CVpnSupervisorPropertyPage_PassThru_Devices::CVpnSupervisorPropertyPage_PassThru_Devices()
    : CHostServedDevicesPage(IDD_SYSTEM_PASS_THRU_PAGE, 8, nullptr) {
  build(*this, "Passed thru",
        fixed(212, 150, hostPage("Check the devices which will be passed thru by this system with supervisor role", false)));
}

bool CVpnSupervisorPropertyPage_PassThru_Devices::Lists(CZephDevice* device) const { return !device->IsHalvex(); }

// Whether a row starts checked depends on the device's SNMP supervisors here, not on its server
// list for the role.
bool CVpnSupervisorPropertyPage_PassThru_Devices::Names(CZephDevice* device, const std::string& name) const {
  return device->HasSnmpSupervisor(name) != 0;
}

void CVpnSupervisorPropertyPage_PassThru_Devices::DoDataExchange(DataExchange& dx) {
  // Unlike the base page, each load rebuilds the rows from the current host and devices. The new
  // records start with `changed` at 0, so toggles not yet saved are dropped. Without a window
  // there is no list to fill.
  if (!dx.m_bSaveAndValidate && IsWindowCreated()) Fill();
  CHostServedDevicesPage::DoDataExchange(dx);
}

CHostPropertyPageOCSP::CHostPropertyPageOCSP(CVpnSystem* host) : CHostServedDevicesPage(IDD_HOST_OCSP_PAGE, 64, host) {
  // Without a host, the port and the URL keep their initial values.
  if (host) {
    m_port = static_cast<int>(host->GetOcspPortNumber());
    m_url = host->GetOcspUrl();
  }
  std::vector<Item> items = hostPage("Check the devices which will send OCSP requests to this server", false);
  // At 70 units the list ends at 116, just above the port field at 120. It is resized before the
  // other items are added, while back() still refers to it.
  items.back().at(7, 46, 198, 70);
  items.push_back(label(IDC_HOST_OCSP_PORT_LABEL, "OCSP server port:").at(7, 122, 70, 8));
  items.push_back(edit(IDC_HOST_OCSP_PORT).at(80, 120, 50, 12));
  items.push_back(label(IDC_HOST_OCSP_URL_LABEL, "OCSP URL:").at(7, 138, 70, 8));
  items.push_back(edit(IDC_HOST_OCSP_URL).limit(255).at(80, 136, 125, 12));
  build(*this, "OCSP", fixed(212, 155, std::move(items)));
  for (int id : {IDC_HOST_OCSP_PORT, IDC_HOST_OCSP_URL}) on(id, nbx::ui::kEnChange, [this] { SetModified(true); });
}

bool CHostPropertyPageOCSP::Lists(CZephDevice* device) const { return device->IsHalvex(); }

// A device that already names this host can still be unchecked when its list is full. One with two
// other servers is locked, and one with a single server can take this host as its second.
bool CHostPropertyPageOCSP::IsChangeable(CZephDevice* device, bool named) const {
  return named || device->GetOcspServerList().size() < 2;
}

void CHostPropertyPageOCSP::DoDataExchange(DataExchange& dx) {
  // Keeps a typed port or URL from being replaced by the stored one while the page has changes.
  if (!dx.m_bSaveAndValidate && IsModified()) return;
  CHostServedDevicesPage::DoDataExchange(dx);
  nbx::ui::DDX_Text(dx, IDC_HOST_OCSP_URL, m_url);
  // Spaces and tabs are removed throughout the URL, not just at its ends, and before the cut, so
  // that they don't use up any of the 255 characters.
  m_url.erase(std::remove_if(m_url.begin(), m_url.end(), [](char c) { return c == ' ' || c == '\t'; }), m_url.end());
  if (m_url.size() > 255) m_url.resize(255);
  nbx::ui::DDX_Text(dx, IDC_HOST_OCSP_PORT, m_port);
}
