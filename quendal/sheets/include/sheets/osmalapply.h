#pragma once
// The Halvex device sheet's apply, on the values its pages hold and on the working copy of the
// device's port configuration: every refusal is met before anything is written, then the pages go
// into the device in a fixed order (comment, alarms, role addresses with the base keys and the
// registered serial following the administration address, the port configuration, the basic
// parameters), the devices concerned are marked and the change is journalled. Also the at-once
// write of a port's VLAN list that the port editor's "Vlan Report" makes.
#include <cstdint>
#include <string>

#include "model/deviceparams.h"
#include "sheets/deviceapply.h"

class COsmalConf;
class COsmalDevice;
class COsmalPort;

struct OsmalDeviceApply {
  std::string comment;
  CAuthAlarms authAlarms;
  int authAlarmsChanged = 0;
  // The network alarms page.
  int alarmsModified = 0;
  CNetAlarms netAlarms;
  CNetAlarmsZEPH netAlarmsZeph;
  int netAlarmsChanged = 0;
  // The basic parameters page.
  int basicModified = 0;
  CBasicParameters basic;
};

struct OsmalApplyResult {
  int applied = 0;  // 1 applied, 0 refused (nothing written)
  int changed = 0;  // a device field changed (the document was marked modified)
};

// Applies the pages and the working configuration to the device. The working configuration's
// interface-A ports get their key numbers and their VLANs' DHCP server names from the device.
OsmalApplyResult ApplyOsmalDevice(COsmalDevice& device, COsmalConf& working, const OsmalDeviceApply& values,
                                  CDeviceApplyUi& ui);

// The role pair that the first port, in slot order, carrying the role holds (0, 0 when none).
enum class EOsmalRole { Admin, Audit, Supervision, Ipsec };
struct OsmalRolePair {
  std::uint32_t address = 0, mask = 0;
  bool found = false;
};
OsmalRolePair FirstOsmalRolePair(const COsmalConf& conf, EOsmalRole role);

// The device's own port of that number takes copies of the edited VLANs; the device is marked for
// its next update, the document modified and the change journalled. False when the device has no
// port of that number, or when the user lacks the device modify right (its message shown):
// nothing written.
bool WriteOsmalPortVlans(COsmalDevice& device, std::uint32_t portId, const COsmalPort& edited, CDeviceApplyUi& ui);
