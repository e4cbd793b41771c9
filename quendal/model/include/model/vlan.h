#pragma once
// VLAN records of the devices' interfaces, their older layout and the list forms.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/archive.h"

class CVlan : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CVlan)
 public:
  CVlan() = default;
  CVlan(const CVlan& other);
  CVlan& operator=(const CVlan& other);

  void Serialize(nbx::archive::Archive& ar) override;
  bool IsEqual(const CVlan& other) const;
  bool operator!=(const CVlan& other) const { return !IsEqual(other); }
  void GetAddressList(std::vector<std::string>& out) const { out = m_dhcpServers; }
  std::uint16_t GetSpi() const { return m_keyNumber; }
  void SetSpi(std::uint16_t spi) { m_keyNumber = spi; }
  void SetNames(const std::vector<std::string>& names) { m_dhcpServers = names; }
  void RemoveAllNames() { m_dhcpServers.clear(); }
  // Whether the DHCP server names hold `name`; its removal (true when it was there).
  bool HasServer(const std::string& name) const;
  bool RemoveServer(const std::string& name);

  std::int32_t m_number = -1;
  std::uint32_t m_address = 0;
  std::uint32_t m_mask = 0;
  std::vector<std::string> m_dhcpServers;
  std::uint16_t m_keyNumber = 0;
};

class CVlanBeforeVlanByDHCP : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CVlanBeforeVlanByDHCP)
 public:
  std::int32_t m_number = -1;
  std::uint32_t m_address = 0;
  std::uint32_t m_mask = 0;
};

using CVlanList = std::vector<CVlan>;

// The older list (documents before format 56): appends one record per entry.
void ReadOldVlanList(nbx::archive::Archive& ar, CVlanList& list);
// The VLAN list form: count, then 48 bytes per VLAN (no DHCP server names).
void WriteVlanList(nbx::archive::Archive& ar, const CVlanList& list);
void ReadVlanList(nbx::archive::Archive& ar, CVlanList& list);

// The tools library's comparison of two string lists: the same names, each as often, in any order.
bool AreListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);
