/*
 * Lets the user tick the supervisor systems that may pass through a device and shows the ports of
 * the selected one. The data exchange reads the supervisor names from the device, and the check
 * list is matched against them by name. Each row carries a pointer to its system, from which
 * saving takes the name and the selection handler takes the port filter. The device itself is only
 * read here; the ticked names end up in m_names.
 */
#include "sheetsdlg/supervisorspage.h"

#include <algorithm>

#include "app/helpers.h"
#include "model/system.h"
#include "model/ui/portlistbox.h"
#include "model/vpndevice.h"
#include "platform/ui/check_list.h"
#include "platform/ui/layout.h"
#include "sheets/resource.h"

using nbx::ui::CheckListBox;
using nbx::ui::DataExchange;

// Works in both directions on names. Saving rebuilds it from the checked rows, with each name once
// and an empty string for a system without a name. Loading fills the list from the global system
// list and checks the rows whose name is in names.
void DDX_PassThruSupervisorCheckList(DataExchange& dx, int id, std::vector<std::string>& names) {
  auto* list = dynamic_cast<CheckListBox*>(dx.PrepareCtrl(id));
  if (!list) return;
  if (dx.m_bSaveAndValidate) {
    names.clear();
    for (int i = 0; i < list->GetCount(); ++i) {
      if (list->GetCheck(i) != nbx::ui::kBstChecked) continue;
      auto* system = reinterpret_cast<CVpnSystem*>(list->GetItemData(i));
      const std::string name = system && system->GetName() ? system->GetName() : "";
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return;
  }
  list->setUpdatesEnabled(false);
  list->ResetContent();
  if (CVpnSystem::List* systems = CVpnSystem::GetList()) {
    for (CVpnSystem* s : *systems) {
      // Only real supervisor servers get a row; null entries and the "any" system are passed over.
      if (!s || s->IsAnySystem() || !s->IsSupervisorServer()) continue;
      const std::string name = s->GetName() ? s->GetName() : "";
      const std::string text = name + " (" + FormatIpAddress(s->GetAddress()) + ")";
      if (list->FindString(-1, text) >= 0) continue;
      const int i = list->AddString(text, reinterpret_cast<std::uintptr_t>(s));
      list->Enable(i, true);
      // Names are compared without the address. Two systems called "sup" at different addresses
      // are both checked if names holds "sup", and saving them gives "sup" once.
      if (std::find(names.begin(), names.end(), name) != names.end()) list->SetCheck(i, nbx::ui::kBstChecked);
    }
  }
  list->setUpdatesEnabled(true);
}

CVpnDevicePropertyPage_Supervisors::CVpnDevicePropertyPage_Supervisors() : _CScrollDialog(IDD_SUPERVISORS_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Passing thru Supervisors",
        fixed(212, 110,
              {icon(IDC_SUPERVISORS_ICON, "computer").at(7, 7, 20, 20),
               label(IDC_SUPERVISORS_TITLE, "Check the supervisors which are allowed to pass thru this VPN/Device",
                     kWordWrap)
                   .at(39, 9, 166, 16),
               label("Supervisors:").at(7, 31, 112, 8), checkList(IDC_SUPERVISORS_LIST).at(7, 42, 111, 60),
               label("Ports:").at(129, 32, 76, 8), listBox(IDC_SUPERVISORS_PORTS).at(128, 42, 77, 60)}));
  on(IDC_SUPERVISORS_LIST, nbx::ui::kLbnSelChange, [this] { OnSelectionChanged(); });
  on(IDC_SUPERVISORS_LIST, nbx::ui::kClbnChkChange, [this] { SetModified(true); });
}

void CVpnDevicePropertyPage_Supervisors::SetDevice(CVpnDevice* device) {
  m_device = device;
  if (device) device->GetSnmpSupervisors(m_names);
}

void CVpnDevicePropertyPage_Supervisors::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  // Read afresh in both directions. Loading thus shows the device's present state, while saving
  // replaces these names with the checked ones in the next step.
  if (m_device) m_device->GetSnmpSupervisors(m_names);
  DDX_PassThruSupervisorCheckList(dx, IDC_SUPERVISORS_LIST, m_names);
}

void CVpnDevicePropertyPage_Supervisors::OnSelectionChanged() {
  auto* list = item<CheckListBox>(IDC_SUPERVISORS_LIST);
  auto* ports = item<QListWidget>(IDC_SUPERVISORS_PORTS);
  if (!list || !ports) return;
  const int i = list->GetCurSel();
  // Without a selection there is no system whose ports could be shown, so the box is emptied and
  // disabled.
  if (i < 0) {
    ports->clear();
    ports->setEnabled(false);
    return;
  }
  auto* system = reinterpret_cast<CVpnSystem*>(list->GetItemData(i));
  CPortList copy;
  if (system) copy = system->GetPortFilter();
  FillPortsListBox(ports, copy);
  ports->setEnabled(true);
}

CVpnDevicePropertyPage_TrapsSupervisors::CVpnDevicePropertyPage_TrapsSupervisors()
    : _CScrollDialog(IDD_TRAPS_SUPERVISORS_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Supervisors", fixed(212, 110, {}));
}
