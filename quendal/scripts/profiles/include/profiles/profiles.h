#pragma once
// Object profiles: named sets of the network settings of a ZEPH device, of its security policy or
// of a host's security policy, with their defaults and their archive form, and the three
// program-wide lists that hold them (empty: nothing creates a profile).
#include <cstdint>
#include <string>
#include <vector>

#include "model/deviceparams.h"
#include "model/zephdevice.h"
#include "platform/archive/archive.h"

class CVpnSupervisor;

class CVpnProfile {
 public:
  enum Kind : std::int32_t { kNetwork = 1, kDeviceSecurity = 2, kHostSecurity = 3 };
  CVpnProfile() = default;
  // Name, description and comments, in this order.
  void SerializeBase(nbx::archive::Archive& ar);
  std::int32_t GetKind() const { return m_kind; }

  std::string m_name;
  std::string m_description;
  std::string m_comments;

 protected:
  explicit CVpnProfile(std::int32_t kind) : m_kind(kind) {}
  std::int32_t m_kind = 0;  // not archived
};

class CVpnDeviceNetworkProfile : public CVpnProfile {
 public:
  CVpnDeviceNetworkProfile() : CVpnProfile(kNetwork) {}
  virtual ~CVpnDeviceNetworkProfile() = default;
  void Serialize(nbx::archive::Archive& ar);
  std::int32_t m_mtu = 0;
  std::int32_t m_compression = 0;
};

class CVpnDeviceSecurityProfile : public CVpnProfile, public CNetAlarms, public CNetAlarmsZEPH, public CAuthAlarms {
 public:
  CVpnDeviceSecurityProfile();
  virtual ~CVpnDeviceSecurityProfile() = default;
  // The filter record back to its defaults: every named protocol not filtered.
  void InitFilters();
  void Serialize(nbx::archive::Archive& ar);

  // Display texts of the policies, from the string table; not archived.
  std::string m_xPolicy, m_yPolicy, m_uPolicy, m_zPolicy, m_sPolicy;
  // The ZEPH device's protocol-filter record.
  unsigned char m_filters[CZephDevice::kFilterBytes];
  // Model objects; the profile does not own them.
  std::vector<CVpnSupervisor*> m_pathThruSupervisors;
  std::vector<CVpnSupervisor*> m_getTrapSupervisors;
};

class CVpnHostSecurityProfile : public CVpnProfile {
 public:
  CVpnHostSecurityProfile() : CVpnProfile(kHostSecurity) {}
  virtual ~CVpnHostSecurityProfile() = default;
  void Serialize(nbx::archive::Archive& ar);
  std::int16_t m_securityLevel = 1;
  // The filtered ports, and whether they are allowed (1) or forbidden (0).
  std::vector<std::uint16_t> m_ports;
  std::int32_t m_allowed = 0;
};

// The program-wide lists, empty from start to exit.
std::vector<CVpnDeviceNetworkProfile*>& NetworkProfileList();
std::vector<CVpnDeviceSecurityProfile*>& DeviceSecurityProfileList();
std::vector<CVpnHostSecurityProfile*>& HostSecurityProfileList();
