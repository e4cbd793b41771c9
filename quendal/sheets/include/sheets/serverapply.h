#pragma once
// The applies of the advanced sheets, on the values their pages hold: a device's server lists (with
// a Halvex's VLAN DHCP servers), and a host's served devices per role with its OCSP port and URL.
#include <cstdint>
#include <string>
#include <vector>

#include "model/vlan.h"
#include "sheets/deviceapply.h"

class CVpnSystem;
class CZephDevice;

// A page's working copy of one VLAN of a Halvex, found again by device, port id and VLAN number.
struct VlanCopy {
  CZephDevice* device = nullptr;
  std::uint32_t portId = 0;
  CVlan vlan;
};
// The working copies of the VLANs of a device (a Halvex; none for another model), ports in index
// order, VLANs in list order.
void CopyDeviceVlans(CZephDevice* device, std::vector<VlanCopy>& out);
// The labels of the VLAN lists: "Interface %d/Number %d(%s/%s)".
std::string VlanLabel(const VlanCopy& copy);

struct DeviceServersApply {
  // The Syslog, DHCP, Supervisors and OCSP servers pages: modified flags and names.
  int syslogModified = 0, dhcpModified = 0, supervisorsModified = 0, ocspModified = 0;
  std::vector<std::string> syslog, dhcp, supervisors, ocsp;
  int restrictMib2 = 0;
  std::vector<VlanCopy> vlans;
};

struct ServersApplyResult {
  int applied = 0;   // 0 refused
  int modified = 0;  // the OR of the pages' modified flags
};

ServersApplyResult ApplyDeviceServers(CZephDevice& device, const DeviceServersApply& values, CDeviceApplyUi& ui);

// The host advanced sheet's pages, in the order Syslog (2), DHCP (4), Supervisor (8), OCSP (64).
inline constexpr std::uint32_t kHostServerRoles[4] = {2, 4, 8, 64};
struct HostServersApply {
  int modified[4] = {};
  std::vector<CZephDevice*> add[4], remove[4];
  std::vector<VlanCopy> vlans;  // the DHCP server page's copies of every Halvex's VLANs
  int ocspPort = 0;
  std::string ocspUrl;
};

ServersApplyResult ApplyHostServers(CVpnSystem& host, const HostServersApply& values, CDeviceApplyUi& ui);
