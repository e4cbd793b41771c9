#pragma once
// The passing-thru supervisors page: every supervisor of the topology with a check box, the ports
// of the selected one, and the names of the checked ones for the sheet's apply.
#include <string>
#include <vector>

#include "app/resizable.h"

class CVpnDevice;

// Loading fills the check list with the supervisors ("name (address)", the system as item data,
// checked when `names` holds the name); saving gives the checked supervisors' names.
void DDX_PassThruSupervisorCheckList(nbx::ui::DataExchange& dx, int id, std::vector<std::string>& names);

class CVpnDevicePropertyPage_Supervisors : public _CScrollDialog {
 public:
  CVpnDevicePropertyPage_Supervisors();
  // The device whose names the page starts with.
  void SetDevice(CVpnDevice* device);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnSelectionChanged();

  std::vector<std::string> m_names;
  CVpnDevice* m_device = nullptr;
};

// The traps supervisors page: built by the device sheets but never shown.
class CVpnDevicePropertyPage_TrapsSupervisors : public _CScrollDialog {
 public:
  CVpnDevicePropertyPage_TrapsSupervisors();
};
