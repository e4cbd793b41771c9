// The device's network side: its interface addresses, its VRRP group and its VLANs.
#include <algorithm>

#include "common.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "sending/builder.h"
#include "sending/mibimage.h"
#include "sending/update.h"

namespace {

SSnmpMibObjectProfile Profile(const char* oid, int syntax) { return {oid, syntax}; }

CBuffer WordBuffer(std::uint32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return CBuffer(b, 4);
}

bool VlanGate(CVpnDevice& d, const std::string& v) {
  if (d.IsMorlFamily()) return VersionAtLeast(v, "04.08.01");
  return d.IsHalvex() || VersionAtLeast(v, "05.04.01");
}

}  // namespace

int GetVrrpPriority(CVpnDevice* device) {
  auto* z = dynamic_cast<CZephDevice*>(device);
  if (!z) return 0;
  const std::vector<CZephDevice*>& members = z->GetVrrpGroupMembers();
  if (members.empty()) return 0;
  if (z->IsVrrpMaster()) return 200;
  auto master = std::find_if(members.begin(), members.end(), [](CZephDevice* m) { return m->IsVrrpMaster(); });
  int number = 0;
  if (master == members.end() || master == members.begin()) {
    for (CZephDevice* m : members) {
      if (m == z) return 200 - 50 * number;
      ++number;
    }
    return 0;
  }
  for (CZephDevice* m : members) {
    if (m->IsVrrpMaster()) continue;
    if (m == z) return 150 - 50 * number;
    ++number;
  }
  return 0;
}

int CVpnInterrogationsBeforeUpdate::AddVrrp() {
  auto* z = dynamic_cast<CZephDevice*>(m_device);
  if (!z || z->IsHalvex()) return 1;  // the Halvex port form is not built
  const bool inGroup = !z->GetVrrpGroupMembers().empty();
  if (!inGroup) {
    if (VersionAtLeast(m_version, "04.02.10")) Append(Profile(KELVET_ARC ".128.65.1", SNMP_SYNTAX_INT), WordBuffer(2));
    return 1;
  }
  const int priority = GetVrrpPriority(z);
  const std::pair<const char*, std::uint32_t> words[] = {
      {KELVET_ARC ".128.65.1", 1},
      {KELVET_ARC ".128.65.2", z->IsVrrpMaster() ? 1u : 2u},
      {KELVET_ARC ".128.65.3", z->GetVrrpVirtualIdA()},
      {KELVET_ARC ".128.65.4", static_cast<std::uint32_t>(priority)},
      {KELVET_ARC ".128.65.5", z->GetVrrpVirtualAddressA()},
      {KELVET_ARC ".128.65.6", z->GetVrrpVirtualMaskA()},
      {KELVET_ARC ".128.65.7", 1},
      {KELVET_ARC ".128.65.8", z->GetVrrpVirtualIdB()},
      {KELVET_ARC ".128.65.9", static_cast<std::uint32_t>(priority)},
      {KELVET_ARC ".128.65.10", z->GetVrrpVirtualAddressB()},
      {KELVET_ARC ".128.65.11", z->GetVrrpVirtualMaskB()},
      {KELVET_ARC ".128.65.12", 1},
  };
  for (const auto& [oid, value] : words) {
    const int syntax = (std::string(oid).ends_with(".5") || std::string(oid).ends_with(".6") ||
                        std::string(oid).ends_with(".10") || std::string(oid).ends_with(".11"))
                           ? SNMP_SYNTAX_IPADDR
                           : SNMP_SYNTAX_INT;
    Append(Profile(oid, syntax), WordBuffer(value));
  }
  unsigned char members[16] = {};
  const auto& group = z->GetVrrpGroupMembers();
  for (std::size_t i = 0; i < group.size() && i < 4; ++i) {
    const CBuffer a = WordBuffer(group[i]->GetAdminAddress());
    std::copy(a.Data(), a.Data() + 4, members + 4 * i);
  }
  Append(Profile(KELVET_ARC ".128.65.13", SNMP_SYNTAX_OCTETS), CBuffer(members, sizeof members));
  if (VlanGate(*z, m_version)) AddVlanTable(z->GetVlanList(), KELVET_ARC ".128.65.14");
  return 1;
}

void CVpnInterrogationsBeforeUpdate::AddVlanTable(const std::vector<CVlan>& vlans, const std::string& arc) {
  if (vlans.empty()) return;
  const std::string countOid = arc + ".1", columns = arc + ".2.1.";
  CSnmpMibObject n(countOid + ".0", SNMP_SYNTAX_INT);
  n = WordBuffer(static_cast<std::uint32_t>(vlans.size()));
  config() << n;
  int row = 0;
  for (const CVlan& v : vlans) {
    ++row;
    const std::string suffix = "." + std::to_string(row);
    const std::pair<int, std::pair<int, std::uint32_t>> cells[] = {
        {2, {SNMP_SYNTAX_INT, static_cast<std::uint32_t>(v.m_number)}},
        {3, {SNMP_SYNTAX_IPADDR, v.m_address}},
        {4, {SNMP_SYNTAX_IPADDR, v.m_mask}},
        {5, {SNMP_SYNTAX_INT, 0}},
    };
    for (const auto& [column, cell] : cells) {
      CSnmpMibObject o(columns + std::to_string(column) + suffix, cell.first);
      o = WordBuffer(cell.second);
      config() << o;
    }
  }
  if (m_image) m_image->MarkChangedClasses(0x2000000);
}

int CVpnInterrogationsBeforeUpdate::AddVlans() {
  if (m_device->IsHalvex() || !VlanGate(*m_device, m_version)) return 1;  // Halvex ports: not built
  AddVlanTable(m_device->GetVlans(), KELVET_ARC ".128.90.13");
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddInterfaces() {
  CVpnDevice& d = *m_device;
  if (!d.IsHalvex() && !VersionAtLeast(m_version, "04.02.10")) return 1;
  const std::uint32_t values[10] = {d.GetIpAddress(),         d.GetIpMask(),           d.GetInterfaceBAddress(),
                                    d.GetInterfaceBMask(),    d.GetIpsecAddress(),     d.GetIpsecMask(),
                                    d.GetSupervisionAddress(), d.GetSupervisionMask(), d.GetAuditAddress(),
                                    d.GetAuditMask()};
  for (int i = d.IsHalvex() ? 4 : 0; i < 10; ++i) {
    const std::string oid = std::string(KELVET_ARC ".128.59.") + std::to_string(i + 1) + ".0";
    CSnmpMibObject o(oid, SNMP_SYNTAX_IPADDR);
    o = WordBuffer(values[i]);
    config() << o;
  }
  return 1;
}
