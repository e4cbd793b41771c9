#pragma once
// The system sheet's apply, on the values its pages hold: rights, the address checks, then every
// system of the edited system's name takes the values (address, mask, security, ports, roles,
// passing-thru devices, comment), with the marks of the devices concerned and the journal.
#include <cstdint>
#include <string>
#include <vector>

#include "model/classlist.h"
#include "sheets/deviceapply.h"

class CVpnSystem;
class CZephDevice;

struct SystemApply {
  bool modeless = true;
  int pagesModified = 0;  // the OR of the six pages' modified flags
  std::uint32_t address = 0, mask = 0;
  int addressChanged = 0;
  std::uint16_t security = 7;
  CPortList ports;
  int portsMode = 0;
  int portsChanged = 0;
  int rolesModified = 0;
  std::uint32_t roles = 0;
  std::vector<CZephDevice*> passAdd, passRemove;
  std::string comment;
};

struct SystemApplyResult {
  int applied = 0;
  int modified = 0;
  int noRole = 0;  // refused silently: the Roles page holds no role
};

SystemApplyResult ApplySystem(CVpnSystem& system, const SystemApply& values, CDeviceApplyUi& ui);
// Whether a role mask calls for the host advanced sheet: Syslog, DHCP server, Supervisor or OCSP.
bool HasAdvancedRoles(std::uint32_t roles);
