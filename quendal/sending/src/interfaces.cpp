// The device's network side: its interface addresses (a Halvex device's on its ports), its VRRP
// group and its VLANs.
#include <algorithm>
#include <cstring>
#include <utility>

#include "common.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "sending/builder.h"
#include "sending/mibimage.h"
#include "sending/update.h"

using nbx::sending::NetworkOrder;

namespace {

// The value's bytes go out low byte first on any host, as integers and addresses alike are handed
// to AppendScalar.
CBuffer WordBuffer(std::uint32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return CBuffer(b, 4);
}

// Same byte layout as WordBuffer, written in place; the caller provides the four bytes.
void PutWord(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The family is tested first, so a Morl device needs 04.08.01 whatever its Halvex state. Other
// Halvex devices pass at any version, and the rest need 05.04.01.
bool VlanGate(CVpnDevice& d, const std::string& v) {
  if (d.IsMorlFamily()) return VersionAtLeast(v, "04.08.01");
  return d.IsHalvex() || VersionAtLeast(v, "05.04.01");
}

// The present ports of a Halvex device's configuration in port order (none for other devices).
std::vector<COsmalPort*> PortsOf(CVpnDevice& d) {
  // Empty port slots are left out, so a position in the result is not a port number; callers take
  // the identifier from the port.
  std::vector<COsmalPort*> ports;
  if (auto* h = dynamic_cast<COsmalDevice*>(&d); h && d.IsHalvex())
    for (int i = 0; i < COsmalConf::kMaxPorts; ++i)
      if (COsmalPort* p = std::as_const(*h).GetConf().GetPort(i)) ports.push_back(p);
  return ports;
}

}  // namespace

// The master gets 200 and the others step down by 50 in list order. 0 means that the device is no
// Zeph device, has no group, or is not in its own member list.
int GetVrrpPriority(CVpnDevice* device) {
  auto* z = dynamic_cast<CZephDevice*>(device);
  if (!z) return 0;
  const std::vector<CZephDevice*>& members = z->GetVrrpGroupMembers();
  if (members.empty()) return 0;
  if (z->IsVrrpMaster()) return 200;
  auto master = std::find_if(members.begin(), members.end(), [](CZephDevice* m) { return m->IsVrrpMaster(); });
  int number = 0;
  // With the master in front or no master at all, the position alone decides: 200, 150, 100, 50.
  // Without a master the first member thus gets 200.
  if (master == members.end() || master == members.begin()) {
    for (CZephDevice* m : members) {
      if (m == z) return 200 - 50 * number;
      ++number;
    }
    return 0;
  }
  // The master stands further back, so it is left out of the numbering. In the order B, master, C,
  // B gets 150 and C gets 100.
  for (CZephDevice* m : members) {
    if (m->IsVrrpMaster()) continue;
    if (m == z) return 150 - 50 * number;
    ++number;
  }
  return 0;
}

// The identifier is given below the common arc and must include its instance part, ".0" for a
// single value or the row number for a table cell.
void CVpnInterrogationsBeforeUpdate::AppendScalar(const std::string& oid, int syntax, const CBuffer& value) {
  CSnmpMibObject o(std::string(KELVET_ARC ".") + oid, syntax);
  o = value;
  config() << o;
}

// Sends the group state, then the addresses, the members and the VLANs. Devices without a group
// get just the state 2, and only if they are Halvex or at least 04.02.10.
int CVpnInterrogationsBeforeUpdate::AddVrrp() {
  auto* z = dynamic_cast<CZephDevice*>(m_device);
  if (!z) return 1;
  const bool halvex = z->IsHalvex() != 0;
  const auto& group = z->GetVrrpGroupMembers();
  if (group.empty()) {
    if (halvex || VersionAtLeast(m_version, "04.02.10")) AppendScalar("128.65.1.0", SNMP_SYNTAX_INT, WordBuffer(2));
    return 1;
  }
  const std::uint32_t priority = static_cast<std::uint32_t>(GetVrrpPriority(z));
  AppendScalar("128.65.1.0", SNMP_SYNTAX_INT, WordBuffer(1));
  // 1 for the master and 2 for a backup.
  AppendScalar("128.65.2.0", SNMP_SYNTAX_INT, WordBuffer(z->IsVrrpMaster() ? 1u : 2u));
  const std::vector<COsmalPort*> ports = PortsOf(*z);
  // Other devices have exactly two sides, A and B, in fixed objects, both with the same priority.
  // A Halvex device sends a table with one row per VRRP port instead.
  if (!halvex) {
    const struct {
      const char* oid;
      int syntax;
      std::uint32_t value;
    } words[] = {
        {"128.65.3.0", SNMP_SYNTAX_INT, z->GetVrrpVirtualIdA()},
        {"128.65.4.0", SNMP_SYNTAX_INT, priority},
        {"128.65.5.0", SNMP_SYNTAX_IPADDR, z->GetVrrpVirtualAddressA()},
        {"128.65.6.0", SNMP_SYNTAX_IPADDR, z->GetVrrpVirtualMaskA()},
        {"128.65.7.0", SNMP_SYNTAX_INT, 1},
        {"128.65.8.0", SNMP_SYNTAX_INT, z->GetVrrpVirtualIdB()},
        {"128.65.9.0", SNMP_SYNTAX_INT, priority},
        {"128.65.10.0", SNMP_SYNTAX_IPADDR, z->GetVrrpVirtualAddressB()},
        {"128.65.11.0", SNMP_SYNTAX_IPADDR, z->GetVrrpVirtualMaskB()},
        {"128.65.12.0", SNMP_SYNTAX_INT, 1},
    };
    for (const auto& w : words) AppendScalar(w.oid, w.syntax, WordBuffer(w.value));
  } else {
    std::vector<COsmalPort*> vrrpPorts;
    for (COsmalPort* p : ports)
      if (p->IsVrrpInterface()) vrrpPorts.push_back(p);
    AppendScalar("128.65.20.0", SNMP_SYNTAX_INT, WordBuffer(1));
    // The count covers VRRP ports only, as do the row numbers below, so the two agree even when
    // other ports lie between them.
    AppendScalar("128.65.21.1.0", SNMP_SYNTAX_INT, WordBuffer(static_cast<std::uint32_t>(vrrpPorts.size())));
    int row = 0;
    for (COsmalPort* p : vrrpPorts) {
      const std::string suffix = "." + std::to_string(++row);
      AppendScalar("128.65.21.2.1.2" + suffix, SNMP_SYNTAX_INT, WordBuffer(p->GetId()));
      AppendScalar("128.65.21.2.1.3" + suffix, SNMP_SYNTAX_INT, WordBuffer(static_cast<std::uint32_t>(p->GetVrrpId())));
      AppendScalar("128.65.21.2.1.4" + suffix, SNMP_SYNTAX_INT, WordBuffer(priority));
      AppendScalar("128.65.21.2.1.5" + suffix, SNMP_SYNTAX_IPADDR, WordBuffer(p->GetVrrpVirtualAddress()));
      AppendScalar("128.65.21.2.1.6" + suffix, SNMP_SYNTAX_IPADDR, WordBuffer(p->GetVrrpVirtualMask()));
    }
  }
  // Room for four members, in group order; missing ones stay zero and any after the fourth are not
  // sent.
  unsigned char members[16] = {};
  for (std::size_t i = 0; i < group.size() && i < 4; ++i) PutWord(members + 4 * i, group[i]->GetAdminAddress());
  AppendScalar("128.65.13.0", SNMP_SYNTAX_OCTETS, CBuffer(members, sizeof members));
  if (!VlanGate(*z, m_version)) return 1;
  std::vector<PortVlan> vlans;
  if (halvex) {
    for (COsmalPort* p : ports)
      if (p->IsVrrpInterface())
        for (const CVlan& v : p->GetVrrpVlanList()) vlans.push_back({v, p->GetId()});
  } else {
    // Port 0 is a filler, since these devices send no port column.
    for (const CVlan& v : z->GetVlanList()) vlans.push_back({v, 0});
  }
  // The image row size follows the device as well: Halvex rows keep the port in the image, the
  // others do not.
  AddVlanTable(vlans, "128.65.14", halvex, MibField::VrrpVlanRows, MibField::VrrpVlanCount,
               halvex ? kPortVlanRowSize : kVlanRowSize);
  return 1;
}

// Appends the count, then each VLAN's cells, and mirrors the rows into the image if there is one.
// An empty list sends nothing at all. The port column sent and the port in the image row are
// chosen separately, by withPorts and by imageRowSize.
void CVpnInterrogationsBeforeUpdate::AddVlanTable(const std::vector<PortVlan>& vlans, const std::string& arc,
                                                  bool withPorts, MibField rowsField, MibField countField,
                                                  std::size_t imageRowSize) {
  if (vlans.empty()) return;
  AppendScalar(arc + ".1.0", SNMP_SYNTAX_INT, WordBuffer(static_cast<std::uint32_t>(vlans.size())));
  const std::string columns = arc + ".2.1.";
  int row = 0;
  for (const auto& [v, port] : vlans) {
    const std::string suffix = "." + std::to_string(++row);
    AppendScalar(columns + "2" + suffix, SNMP_SYNTAX_INT, WordBuffer(static_cast<std::uint32_t>(v.m_number)));
    AppendScalar(columns + "3" + suffix, SNMP_SYNTAX_IPADDR, WordBuffer(v.m_address));
    AppendScalar(columns + "4" + suffix, SNMP_SYNTAX_IPADDR, WordBuffer(v.m_mask));
    AppendScalar(columns + "5" + suffix, SNMP_SYNTAX_INT, WordBuffer(0));
    if (withPorts) AppendScalar(columns + "6" + suffix, SNMP_SYNTAX_INT, WordBuffer(port));
    if (!m_image) continue;
    // {row, identifier, address, mask}, with the port identifier after the row number in 20-byte rows.
    unsigned char rec[kPortVlanRowSize] = {};
    unsigned char* at = rec;
    PutWord(at, static_cast<std::uint32_t>(row)), at += 4;
    // Moves the remaining words back by one: the identifier sits at 8 with a port and at 4
    // without.
    if (imageRowSize == kPortVlanRowSize) PutWord(at, port), at += 4;
    PutWord(at, static_cast<std::uint32_t>(v.m_number));
    PutWord(at + 4, v.m_address);
    PutWord(at + 8, v.m_mask);
    m_image->AddRow(rowsField, countField, imageRowSize, rec, imageRowSize, 0x2000000);
  }
}

// On a Halvex device only the VLANs of interface A ports are taken; other devices have one list
// for the whole device.
int CVpnInterrogationsBeforeUpdate::AddVlans() {
  if (!VlanGate(*m_device, m_version)) return 1;
  std::vector<PortVlan> vlans;
  const bool halvex = m_device->IsHalvex() != 0;
  if (halvex) {
    for (COsmalPort* p : PortsOf(*m_device))
      if (p->IsInterfaceA())
        for (const CVlan& v : p->GetVlanList()) vlans.push_back({v, p->GetId()});
  } else {
    for (const CVlan& v : m_device->GetVlans()) vlans.push_back({v, 0});
  }
  // The image rows have no port here, even when a Halvex device is sent the port column.
  AddVlanTable(vlans, "128.90.13", halvex, MibField::VlanRows, MibField::VlanCount, kVlanRowSize);
  return 1;
}

// Flattens ports, VLANs and DHCP server names into one row per name: two VLANs with two and one
// servers give three rows. The list is gathered first because the count goes ahead of the rows.
int CVpnInterrogationsBeforeUpdate::AddVlanMemberServers() {
  if (!m_device->IsHalvex()) return 1;
  struct Member {
    std::int32_t vlan;
    std::uint32_t port;
    std::string name;
  };
  std::vector<Member> members;
  for (COsmalPort* p : PortsOf(*m_device))
    if (p->IsInterfaceA())
      for (const CVlan& v : p->GetVlanList())
        for (const std::string& name : v.m_dhcpServers) members.push_back({v.m_number, p->GetId(), name});
  if (members.empty()) return 1;
  AppendScalar("128.90.22.1.0", SNMP_SYNTAX_INT, WordBuffer(static_cast<std::uint32_t>(members.size())));
  CVpnSystem::List* systems = GetConfigSystemList();
  int row = 0;
  for (const Member& m : members) {
    const std::string suffix = "." + std::to_string(++row);
    AppendScalar("128.90.22.2.1.2" + suffix, SNMP_SYNTAX_INT, WordBuffer(static_cast<std::uint32_t>(m.vlan)));
    AppendScalar("128.90.22.2.1.3" + suffix, SNMP_SYNTAX_INT, WordBuffer(m.port));
    // Without a system list the row keeps its VLAN and port but has no address.
    if (!systems) continue;
    // The first system of that name is taken. If none matches, only the address cell is missing;
    // the row number is still used, so the count stays right.
    auto s = std::find_if(systems->begin(), systems->end(), [&](CVpnSystem* x) { return m.name == x->GetName(); });
    if (s != systems->end()) AppendScalar("128.90.22.2.1.4" + suffix, SNMP_SYNTAX_IPADDR, WordBuffer((*s)->GetAddress()));
  }
  return 1;
}

// The total is worked out before the rows, so its conditions must stay in step with the address
// table below. A port with admin and audit addresses counts 3 and gives rows of kinds 0, 1 and 3.
// With no ports a count of 0 is still sent.
int CVpnInterrogationsBeforeUpdate::AddPortAddresses() {
  const std::vector<COsmalPort*> ports = PortsOf(*m_device);
  std::uint32_t count = 0;
  for (COsmalPort* p : ports)
    count += 1 + (p->HasAdminAddress() ? 1 : 0) + (p->HasAuditAddress() ? 1 : 0) + (p->HasSupervAddress() ? 1 : 0) +
             (p->HasIpsecAddress() ? 1 : 0);
  AppendScalar("128.90.16.1.0", SNMP_SYNTAX_INT, WordBuffer(count));
  // Runs on across the ports, giving each address its own row number.
  int row = 0;
  for (COsmalPort* p : ports) {
    const struct {
      bool present;
      std::uint32_t address, mask;
      unsigned char kind;
    } addresses[] = {
        {true, p->GetAddress(), p->GetMask(), 0},
        {p->HasAdminAddress() != 0, p->GetAdminAddress(), p->GetAdminMask(), 1},
        {p->HasSupervAddress() != 0, p->GetSupervAddress(), p->GetSupervMask(), 2},
        {p->HasAuditAddress() != 0, p->GetAuditAddress(), p->GetAuditMask(), 3},
        {p->HasIpsecAddress() != 0, p->GetIpsecAddress(), p->GetIpsecMask(), 4},
    };
    for (const auto& a : addresses) {
      if (!a.present) continue;
      const std::string suffix = "." + std::to_string(++row);
      AppendScalar("128.90.16.2.1.1" + suffix, SNMP_SYNTAX_INT, WordBuffer(static_cast<std::uint32_t>(row)));
      AppendScalar("128.90.16.2.1.2" + suffix, SNMP_SYNTAX_INT, WordBuffer(p->GetId()));
      AppendScalar("128.90.16.2.1.3" + suffix, SNMP_SYNTAX_IPADDR, WordBuffer(a.address));
      AppendScalar("128.90.16.2.1.4" + suffix, SNMP_SYNTAX_IPADDR, WordBuffer(a.mask));
      AppendScalar("128.90.16.2.1.5" + suffix, SNMP_SYNTAX_OCTETS, CBuffer(&a.kind, 1));
      // 0 marks a port of interface A and 1 any other port.
      AppendScalar("128.90.16.2.1.6" + suffix, SNMP_SYNTAX_INT, WordBuffer(p->IsInterfaceA() ? 0 : 1));
    }
  }
  return 1;
}

// Sends the ten address and mask objects, and for a Halvex device the port table ahead of them.
// Older devices of other kinds get nothing.
int CVpnInterrogationsBeforeUpdate::AddInterfaces() {
  CVpnDevice& d = *m_device;
  const bool halvex = d.IsHalvex() != 0;
  if (!halvex && !VersionAtLeast(m_version, "04.02.10")) return 1;
  std::uint32_t values[10] = {d.GetIpAddress(),          d.GetIpMask(),           d.GetInterfaceBAddress(),
                              d.GetInterfaceBMask(),     d.GetIpsecAddress(),     d.GetIpsecMask(),
                              d.GetSupervisionAddress(), d.GetSupervisionMask(),  d.GetAuditAddress(),
                              d.GetAuditMask()};
  if (halvex) std::fill(values, values + 4, 0u);  // objects 1 to 4 are the ports' on a Halvex device
  // Comes after the clearing above, so a Halvex device's first four words are zero in the image
  // too. The image takes the words in network order, while the objects sent use WordBuffer's low
  // byte first.
  if (m_image) {
    unsigned char image[40];
    for (int i = 0; i < 10; ++i) {
      const std::uint32_t n = NetworkOrder(values[i]);
      std::memcpy(image + 4 * i, &n, 4);
    }
    m_image->SetBytes(MibField::Interfaces, image, sizeof image);  // generations 4 and 5 only
  }
  if (halvex) AddPortAddresses();
  // Object numbers are one above the index: a Halvex device gets 5 to 10, the others 1 to 10.
  for (int i = halvex ? 4 : 0; i < 10; ++i)
    AppendScalar("128.59." + std::to_string(i + 1) + ".0", SNMP_SYNTAX_IPADDR, WordBuffer(values[i]));
  return 1;
}
