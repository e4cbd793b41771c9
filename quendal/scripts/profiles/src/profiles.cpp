/*
 * Stores and loads the three kinds of profile. Each kind's Serialize handles both directions and
 * starts with the shared name, description and comments. The profile code writes neither its kind
 * nor field names, so the storing and loading branches must keep the same fields in the same order
 * and widths. The three lists at the end are created on first call and hold plain pointers, so
 * clearing one deletes no profile.
 */
#include "profiles/profiles.h"

#include <algorithm>
#include <cstring>

#include "model/resource.h"
#include "model/system.h"

using nbx::archive::Archive;

void CVpnProfile::SerializeBase(Archive& ar) {
  if (ar.IsStoring())
    ar << m_name << m_description << m_comments;
  else
    ar >> m_name >> m_description >> m_comments;
}

void CVpnDeviceNetworkProfile::Serialize(Archive& ar) {
  SerializeBase(ar);
  if (ar.IsStoring())
    ar << m_mtu << m_compression;
  else
    ar >> m_mtu >> m_compression;
}

CVpnDeviceSecurityProfile::CVpnDeviceSecurityProfile()
    : CVpnProfile(kDeviceSecurity),
      m_xPolicy(DeviceText::text(IDS_POLICY_DROP)),
      m_yPolicy(DeviceText::text(IDS_POLICY_FORWARD)),
      m_uPolicy(DeviceText::text(IDS_POLICY_FORWARD)),
      m_zPolicy(DeviceText::text(IDS_POLICY_AUTOMATIC)),
      m_sPolicy(DeviceText::text(IDS_POLICY_DONT_VERIFY)) {
  InitFilters();
}

void CVpnDeviceSecurityProfile::InitFilters() {
  // Clears the whole record first, so that no byte is left undefined whatever the defaults call
  // sets.
  std::memset(m_filters, 0, sizeof m_filters);
  CZephDevice::SetDefaultProtocolFilters(m_filters);
}

void CVpnDeviceSecurityProfile::Serialize(Archive& ar) {
  SerializeBase(ar);
  CAuthAlarms::Serialize(ar, 0);
  CNetAlarms::Serialize(ar);
  CNetAlarmsZEPH::Serialize(ar);
  CZephDevice::SerializeProtocolFilters(ar, m_filters);
  if (ar.IsStoring()) {
    nbx::archive::WriteObjectList<CVpnSupervisor>(ar, m_pathThruSupervisors);
    nbx::archive::WriteObjectList<CVpnSupervisor>(ar, m_getTrapSupervisors);
  } else {
    // The old pointers are dropped, not deleted, as the profile does not own the supervisors.
    m_pathThruSupervisors.clear();
    m_getTrapSupervisors.clear();
    nbx::archive::ReadObjectList<CVpnSupervisor>(ar, m_pathThruSupervisors);
    nbx::archive::ReadObjectList<CVpnSupervisor>(ar, m_getTrapSupervisors);
  }
}

void CVpnHostSecurityProfile::Serialize(Archive& ar) {
  SerializeBase(ar);
  if (ar.IsStoring()) {
    // Just the low byte of the flag is stored: 5 goes out as 5 and comes back as 1.
    ar << m_securityLevel << static_cast<std::uint8_t>(m_allowed & 0xFF);
    ar.WriteCount(static_cast<std::uint32_t>(m_ports.size()));
    for (std::uint16_t p : m_ports) ar << p;
    return;
  }
  std::uint8_t allowed = 0;
  ar >> m_securityLevel >> allowed;
  m_allowed = allowed != 0 ? 1 : 0;
  const std::uint32_t n = ar.ReadCount();
  m_ports.clear();
  // The count comes from the stream, so the reservation is capped; push_back still grows the
  // vector beyond it.
  m_ports.reserve(std::min<std::uint32_t>(n, Archive::kReserveLimit));
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint16_t p = 0;
    ar >> p;
    m_ports.push_back(p);
  }
}

std::vector<CVpnDeviceNetworkProfile*>& NetworkProfileList() {
  static std::vector<CVpnDeviceNetworkProfile*> list;
  return list;
}
std::vector<CVpnDeviceSecurityProfile*>& DeviceSecurityProfileList() {
  static std::vector<CVpnDeviceSecurityProfile*> list;
  return list;
}
std::vector<CVpnHostSecurityProfile*>& HostSecurityProfileList() {
  static std::vector<CVpnHostSecurityProfile*> list;
  return list;
}
