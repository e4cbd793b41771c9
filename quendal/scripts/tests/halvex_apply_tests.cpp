// Halvex devices and VRRP groups applied to the model on a software token: the device's round trip
// through a script, the groups of the three families in pass 2, and the checks of the VRRP step.
#include "apply_fixture.h"
#include "../src/resource.h"
#include "model/osmaldevice.h"
#include "network/vrrpgroups.h"
#include "samples.h"

namespace {

// Gives dotted text without zero padding, the form the script bodies take; the error messages
// checked further down pad each part to three digits instead.
std::string address(int a, int b, int c, int d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}
std::uint32_t value(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(c) << 8 |
         static_cast<std::uint32_t>(d);
}

// The 24 ports that the fixture halvex24.xml holds.
COsmalConf conf24() {
  // Ports 1 to 20 are A ports on 10.0.i.0/24, ports 21 to 24 are B ports on 172.16.i.0/24 with an
  // IPsec address. The expected configuration is built by hand rather than read, so that comparing
  // it with the applied device checks the reader too.
  COsmalConf c;
  c.SetName("h24");
  c.SetPortCount(24);
  for (int i = 1; i <= 24; ++i) {
    // GetPort() counts positions from 0 while identifiers count from 1, so the port at position 2
    // has identifier 3.
    COsmalPort& p = *c.GetPort(i - 1);
    p.m_id = static_cast<std::uint32_t>(i);
    p.m_mask = 0xFFFFFF00;
    if (i <= 20) {
      p.m_interfaceA = 1;
      p.m_address = value(10, 0, i, 1);
    } else {
      p.m_interfaceB = 1;
      p.m_address = value(172, 16, i, 1);
      p.m_ipsec = {1, value(172, 16, i, 2), 0xFFFFFFFF};
      c.m_ipsecAddress = p.m_ipsec.address;
      c.m_ipsecMask = p.m_ipsec.mask;
    }
  }
  c.GetPort(2)->m_admin = {1, value(10, 0, 3, 2), 0xFFFFFF00};
  c.m_flagA[2] = 1;
  c.m_adminAddress = value(10, 0, 3, 2);
  c.m_adminMask = 0xFFFFFF00;
  // The audit address has a mask of 0 and the device-level audit mask is left at its initial
  // value, which covers a pair whose mask is not given.
  c.GetPort(4)->m_audit = {1, value(10, 0, 5, 2), 0};
  c.m_flagB[4] = 1;
  c.m_auditAddress = value(10, 0, 5, 2);
  // Supervision has a port entry and a device-level pair, but no flag per position is set for it
  // here, unlike admin and audit.
  c.GetPort(6)->m_superv = {1, value(10, 0, 7, 2), 0xFFFFFF00};
  c.m_supervisionAddress = value(10, 0, 7, 2);
  c.m_supervisionMask = 0xFFFFFF00;
  auto vlan = [](int number, std::uint32_t a, std::uint32_t m, std::vector<std::string> dhcp) {
    CVlan v;
    v.m_number = number;
    v.m_address = a;
    v.m_mask = m;
    v.m_dhcpServers = std::move(dhcp);
    return v;
  };
  // The second VLAN combines edge values: 4095 is the highest number the reader accepts, the mask
  // is 0 and the DHCP list is empty.
  c.GetPort(0)->m_vlans = {vlan(10, value(10, 10, 0, 1), 0xFFFFFF00, {"dhcpA", "dhcpB"}), vlan(4095, value(10, 11, 0, 1), 0, {})};
  c.GetPort(1)->m_vlans = {vlan(20, value(10, 20, 0, 1), 0xFFFF0000, {"dhcpA"})};
  return c;
}

// The device as the export builds its command, written as a network script.
bool writeDevice(COsmalDevice& device, const std::string& path) {
  // The raw pointer passes to the registry list in the next line, which owns it from then on, so
  // it is not deleted here. It stays usable for filling in the fields because the list still holds
  // it.
  auto* d = new COsmalDescriptor(TAG_CREATE_HALVEX, &device);
  GetNetworkSideList(1).emplace_back(d);
  d->m_name.SetValue(device.GetName());
  // Transparent is asked first and wins over the installed state; the installed flag decides only
  // for a device that is not transparent.
  d->m_mode.SetValue(device.IsTransparent() ? "transparent" : device.IsInstalled() ? "installed" : "uninstalled");
  d->m_mtu.SetValue(static_cast<int>(device.m_mtu));
  d->m_compress.SetValue(device.GetCompression() ? "yes" : "no");
  // The result is kept in a variable so that the registry is emptied after a failed write too. A
  // descriptor left behind would still point to the device, which the round trip deletes next.
  const bool ok = WriteSample(true, path);
  ClearRegistry(1, true);
  return ok;
}

// Gives null both for an unknown name and for a device of another family, so callers can use it to
// check that no Halvex device was made. IsHalvex() has to be asked before the static_cast, which
// does no check of its own.
COsmalDevice* halvexNamed(const std::string& name) {
  CZephDevice* d = CZephDevice::FindByName(name);
  return d && d->IsHalvex() ? static_cast<COsmalDevice*>(d) : nullptr;
}

}  // namespace

// Adds two helpers to the shared fixture. The tests usually call run() twice: once started, to
// create the devices, and then not started, with the device commands repeated so that the group
// commands find their members declared.
class HalvexApply : public ScriptApplyTest {
 protected:
  // The messages' string ids; 0 for the formatted texts.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : state_.presenter.messages()) out.push_back(m.text);
    return out;
  }
  // Reads a script and applies it; `started` makes its commands active.
  bool run(const std::string& body, bool started) {
    // Clears the messages of the previous run first, so that the exact lists compared after a run
    // hold only what that run reported.
    state_.presenter.clear();
    return apply(body, started);
  }
};

// Goes round the full circle: a device built in code is written and compared byte by byte with the
// fixture, deleted, created again from the fixture and written once more. The second comparison
// catches values that reach the model but would be lost or changed on the way back out.
TEST_F(HalvexApply, DeviceOfTwentyFourPortsThroughAScriptAndBack) {
  const COsmalConf expected = conf24();
  COsmalDevice* first = CreateOsmalDevice(expected);
  ASSERT_NE(first, nullptr);
  // The installed state and the MTU belong to the device and not to COsmalConf, so they are set
  // separately here and checked separately after the reading; Equals() on the configuration would
  // not notice them.
  first->SetInstalled(1);
  first->m_mtu = 1500;
  const std::string fixture = ReadBytes(FixturePath("halvex24.xml"));
  const std::string out = home_.path("halvex24.xml");
  ASSERT_TRUE(writeDevice(*first, out));
  EXPECT_EQ(ReadBytes(out), fixture);
  // The old device must be gone before the script is applied. Otherwise its name would be in use,
  // and the lookup afterwards could find the old object instead of the one the script made.
  CVpnObject::Delete(first);
  ASSERT_EQ(CZephDevice::FindByName("h24"), nullptr);

  // Into the empty configuration.
  SetExpectedConfigurationType("network");
  ASSERT_EQ(ReadConfigurationScriptText(fixture), SCRIPT_S_OK) << lastText();
  SetApplyConfigurationType("network");
  ASSERT_TRUE(ApplyDescriptors(1, true)) << lastText();
  COsmalDevice* again = halvexNamed("h24");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->GetConf().Equals(expected));
  EXPECT_EQ(again->GetAdminAddress(), value(10, 0, 3, 2));
  EXPECT_EQ(again->GetIpsecAddress(), value(172, 16, 24, 2));
  EXPECT_EQ(again->IsInstalled(), 1);
  EXPECT_EQ(again->m_mtu, 1500u);
  EXPECT_EQ(parentName(again), "internet");
  // No creation record.
  EXPECT_TRUE(host_.records.empty());
  ASSERT_TRUE(writeDevice(*again, out));
  EXPECT_EQ(ReadBytes(out), fixture);
}

TEST_F(HalvexApply, CreationRefusals) {
  // The name of another object, and a port address in use.
  ASSERT_TRUE(run(element("create_zeph", zephBody("z", "10.1.0.1")), true)) << lastText();
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"a name in use", element("create_halvex", "<name>z</name><Interface><Id>1</Id><ip_addr_a>10.8.0.1</ip_addr_a></Interface>")},
      {"a port address in use", element("create_halvex", "<name>h</name><Interface><Id>1</Id><ip_addr_a>10.1.0.1</ip_addr_a></Interface>")},
      {"behind a device that is not there", element("create_halvex", "<name>h</name><behind>ghost</behind>"
                                                                     "<Interface><Id>1</Id><ip_addr_a>10.8.0.1</ip_addr_a></Interface>")},
  };
  // The cases run one after another on the same model. Checking that no "h" exists after each one
  // also ensures that the next case is not refused merely because the name is taken. Which message
  // appears is left open; only its presence is checked.
  for (const auto& c : cases) {
    EXPECT_FALSE(run(c.body, true)) << c.what;
    EXPECT_FALSE(ids().empty()) << c.what;
    EXPECT_EQ(halvexNamed("h"), nullptr) << c.what;
  }
}

namespace {

const std::string kZeph = element("create_zeph2", zephBody("z", "10.1.0.1",
                                                           "<ip_addr_b>10.2.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                                                           "<ip_addr_admin>10.2.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>"));
// Same two networks as kZeph, with host parts that differ, since members of one group must not
// have the same A or B address.
const std::string kMorl = element("create_morl", zephBody("m", "10.1.0.2",
                                                          "<ip_addr_b>10.2.0.3</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                                                          "<ip_addr_admin>10.2.0.4</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>"));

// A Halvex device with two A ports (1, 2) and two B ports (3, 4); n picks its addresses.
std::string halvexDevice(const std::string& name, int n) {
  // An A port needs only its address and mask. For n = 11, a(1, 1) gives identifier 1 with
  // 10.1.0.11.
  auto a = [&](int id, int net) {
    return "<Interface><Id>" + std::to_string(id) + "</Id><ip_addr_a>" + address(10, net, 0, n) +
           "</ip_addr_a><ip_mask_a>255.255.255.0</ip_mask_a></Interface>";
  };
  // A B port must also have an IPsec address, which takes host n + 1: for n = 11 the port has
  // 10.x.0.11 and IPsec 10.x.0.12. Two devices that are to differ therefore need values of n at
  // least two apart.
  auto b = [&](int id, int net) {
    return "<Interface><Id>" + std::to_string(id) + "</Id><ip_addr_b>" + address(10, net, 0, n) +
           "</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b><ip_addr_ipsec>" + address(10, net, 0, n + 1) +
           "</ip_addr_ipsec></Interface>";
  };
  // The second argument is the network: ports 1 and 2 are on 10.1 and 10.3, ports 3 and 4 on 10.2
  // and 10.4. Calling this twice with the same n gives two devices with identical addresses, which
  // the refusal test uses.
  return element("create_halvex", "<name>" + name + "</name>" + a(1, 1) + a(2, 3) + b(3, 2) + b(4, 4));
}

// Strings at namespace scope are initialised in the order of their definitions, so kZeph and kMorl
// have to stay above this line.
const std::string kDevices = kZeph + kMorl + halvexDevice("h1", 11) + halvexDevice("h2", 21);

// One virtual interface of a group side: its VRRP identifier, its virtual address and the port
// that each Halvex member gives to it.
struct Row {
  int id;
  std::string address;
  std::vector<int> ports;  // one per Halvex member
};

// The master is fixed to "h1", so the member list should name it. The default for the last
// argument is the IPsec pair; an empty text leaves the pair out, which one of the failure cases
// needs.
std::string group(const std::vector<std::string>& members, const std::vector<Row>& a, const std::vector<Row>& b,
                  const std::string& more = "<ip_addr_virtual_ipsec>10.2.0.100</ip_addr_virtual_ipsec>"
                                            "<ip_mask_virtual_ipsec>255.255.255.0</ip_mask_virtual_ipsec>") {
  std::string text;
  for (const auto& m : members) text += "<member>" + m + "</member>";
  text += "<master>h1</master>";
  // Both sides use the same tags apart from their last letter, so one loop writes them, all A rows
  // before the B rows.
  for (auto [rows, side] : {std::pair{&a, "a"}, std::pair{&b, "b"}})
    for (const Row& r : *rows) {
      text += std::string("<id_") + side + ">" + std::to_string(r.id) + "</id_" + side + "><ip_addr_virtual_" + side + ">" +
              r.address + "</ip_addr_virtual_" + side + "><ip_mask_virtual_" + side + ">255.255.255.0</ip_mask_virtual_" +
              side + ">";
      // Port identifiers must follow the id of their row, because the reader adds them to the last
      // row begun. Their order is that of the Halvex members: {1, 2} puts the first on its port 1
      // and the second on its port 2.
      for (int p : r.ports)
        text += std::string("<halvex_port_id_") + side + ">" + std::to_string(p) + "</halvex_port_id_" + side + ">";
    }
  return element("create_vrrp_group", text + more);
}

const std::string kVlan = "<add_vrrp_vlan><VNumber>7</VNumber><VAddress>10.7.0.254</VAddress>"
                          "<VNetMask>255.255.255.0</VNetMask><VVirtualInterfaceId>1</VVirtualInterfaceId></add_vrrp_vlan>";

// Other families stand between the Halvex members on purpose: h1 is second in the list but first
// among the Halvex members, and h2 is fourth but second. Port lists are ranked by Halvex members
// only, so they hold two entries, not four.
const std::string kGroup = group({"z", "h1", "m", "h2"}, {{1, "10.1.0.254", {1, 1}}, {2, "10.3.0.254", {2, 2}}},
                                 {{3, "10.2.0.254", {3, 3}}, {4, "10.4.0.254", {4, 4}}},
                                 "<ip_addr_virtual_ipsec>10.2.0.100</ip_addr_virtual_ipsec>"
                                 "<ip_mask_virtual_ipsec>255.255.255.0</ip_mask_virtual_ipsec>" + kVlan);

// A Halvex device's VRRP ports: "position:identifier@last byte of the virtual address", in order.
std::vector<std::string> vrrpPorts(const std::string& name) {
  std::vector<std::string> out;
  COsmalDevice* d = halvexNamed(name);
  // A missing device gives a marker rather than an empty list, because an empty list means a
  // device without VRRP ports and would satisfy the checks that nothing was applied.
  if (!d) return {"none"};
  for (int i = 0; i < d->GetConf().GetPortCount(); ++i) {
    COsmalPort* p = d->GetConf().GetPort(i);
    if (p && p->IsVrrpInterface())
      out.push_back(std::to_string(i) + ":" + std::to_string(p->GetVrrpId()) + "@" +
                    FormatScriptAddress(p->GetVrrpVirtualAddress()) + "/" + std::to_string(p->GetVrrpVlanList().size()));
  }
  return out;
}

}  // namespace

// Creates the group, then tries two deletes against it. The later runs repeat the devices and the
// group without starting them, so the existing objects are not created a second time and only the
// delete is left to act.
TEST_F(HalvexApply, GroupOfThreeFamiliesThenDeletes) {
  ASSERT_TRUE(run(kDevices + kGroup, true)) << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  // Each Halvex member takes every row on the port its rank names; the others the first rows.
  const std::vector<std::string> ports = {"0:1@10.1.0.254/1", "1:2@10.3.0.254/0", "2:3@10.2.0.254/0", "3:4@10.4.0.254/0"};
  EXPECT_EQ(vrrpPorts("h1"), ports);
  EXPECT_EQ(vrrpPorts("h2"), ports);
  COsmalDevice* h1 = halvexNamed("h1");
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->GetVrrpGroupMembers().size(), 4u);
  EXPECT_EQ(h1->IsVrrpMaster(), 1);
  EXPECT_EQ(halvexNamed("h2")->IsVrrpMaster(), 0);
  EXPECT_EQ(h1->GetConf().GetPort(0)->GetVrrpVlanList().at(0).m_number, 7);
  EXPECT_EQ(h1->GetConf().GetPort(0)->GetVrrpVlanList().at(0).m_address, value(10, 7, 0, 254));
  // While the device is in the group, GetIpsecAddress() answers with the group's virtual address
  // and GetVrrpIpsecAddress() with the device's own. The own value has to survive, as it is what
  // the device returns to when the group is dissolved.
  EXPECT_EQ(h1->GetIpsecAddress(), value(10, 2, 0, 100));
  EXPECT_NE(h1->GetVrrpIpsecAddress(), value(10, 2, 0, 100)) << "the own pair is kept";
  for (const char* name : {"z", "m"}) {
    CZephDevice* d = CZephDevice::FindByName(name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetVrrpGroupMembers().size(), 4u) << name;
    // Devices with one A and one B interface take the first row of each side, identifiers 1 and 3;
    // the rows 2 and 4 leave them untouched.
    EXPECT_EQ(d->GetVrrpVirtualIdA(), 1u) << name;
    EXPECT_EQ(d->GetVrrpVirtualAddressA(), value(10, 1, 0, 254)) << name;
    EXPECT_EQ(d->GetVrrpVirtualIdB(), 3u) << name;
    EXPECT_EQ(d->GetIpsecAddress(), value(10, 2, 0, 100)) << name;
  }
  // Built back as the export builds its commands: the group carries the script's IPsec pair.
  CGroupsList built;
  EXPECT_EQ(1, BuildVrrpGroups({CZephDevice::GetList()->begin(), CZephDevice::GetList()->end()}, built));
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].MemberCount(), 4);
  EXPECT_EQ(built[0].ipsecAddress, value(10, 2, 0, 100));

  // The same group and a delete that names other members: a warning, and the group stays.
  EXPECT_TRUE(run(kDevices + kGroup + element("delete_vrrp_group", "<member>z</member><member>h1</member>"), false))
      << lastText();
  // The run itself succeeds, so an unmatched delete is not an error. Each name in the text is
  // followed by a space, which explains the one before the bracket.
  EXPECT_EQ(texts(), std::vector<std::string>{"WARNING: Vrrp group to delete (z h1 ) not declared."});
  EXPECT_EQ(vrrpPorts("h1"), ports);

  // A delete of the same members in another order dissolves it.
  EXPECT_TRUE(run(kDevices + kGroup +
                      element("delete_vrrp_group", "<member>h2</member><member>m</member><member>h1</member><member>z</member>"),
                  false))
      << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  EXPECT_TRUE(vrrpPorts("h1").empty());
  EXPECT_TRUE(h1->GetVrrpGroupMembers().empty());
  EXPECT_EQ(h1->IsVrrpMaster(), 0);
  // With the group gone both getters agree again, since the virtual IPsec address no longer covers
  // the device's own.
  EXPECT_EQ(h1->GetVrrpIpsecAddress(), h1->GetIpsecAddress());
  EXPECT_TRUE(CZephDevice::FindByName("z")->GetVrrpGroupMembers().empty());
}

// Two rows of a group sharing one VRRP identifier: each Halvex member's two ports take it, each with
// its own virtual address, and the VLANs of that identifier go to both.
TEST_F(HalvexApply, RowsSharingOneVrrpIdentifierEachTakeTheirPort) {
  const std::string shared = group({"h1", "h2"}, {{1, "10.1.0.254", {1, 1}}, {1, "10.3.0.254", {2, 2}}}, {},
                                   "<ip_addr_virtual_ipsec>10.2.0.100</ip_addr_virtual_ipsec>"
                                   "<ip_mask_virtual_ipsec>255.255.255.0</ip_mask_virtual_ipsec>" + kVlan);
  ASSERT_TRUE(run(halvexDevice("h1", 11) + halvexDevice("h2", 21) + shared, true)) << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  const std::vector<std::string> ports = {"0:1@10.1.0.254/1", "1:1@10.3.0.254/1"};
  EXPECT_EQ(vrrpPorts("h1"), ports);
  EXPECT_EQ(vrrpPorts("h2"), ports);
}

// A member one of whose ports carries an address of the device's interfaces is refused with 62393.
TEST_F(HalvexApply, AVrrpMemberWithTheDevicesAddressIsRefused) {
  // h1 and h3 use the same n and so have the same four port addresses. Creating them is expected
  // to succeed; the conflict counts only once both are to join one group.
  const std::string devices = halvexDevice("h1", 11) + halvexDevice("h3", 11) + kZeph;
  ASSERT_TRUE(run(devices, true)) << lastText();
  EXPECT_FALSE(run(devices + group({"h1", "h3"}, {{1, "10.1.0.254", {1, 1}}}, {}), false));
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "Device \"h1\" to add to a Vrrp group must not have same A or B address as \"h3\"."});
  EXPECT_TRUE(vrrpPorts("h1").empty());
  EXPECT_TRUE(halvexNamed("h1")->GetVrrpGroupMembers().empty());
}

TEST_F(HalvexApply, VrrpStepChecksApplyNothingOnAFailure) {
  const std::string devices = halvexDevice("h1", 11) + halvexDevice("h2", 21) + kZeph;
  ASSERT_TRUE(run(devices, true)) << lastText();
  const std::vector<std::string> members = {"h1", "h2"};
  // The mask case writes its command by hand because group() always gives 255.255.255.0. It has no
  // IPsec pair either, yet only the mask is reported: the check stops at the first failure.
  struct Case {
    const char* what;
    std::string body;  // read before the start, on the existing devices
    std::vector<std::string> messages;
  } cases[] = {
      {"identifier 0", devices + group(members, {{0, "10.1.0.254", {1, 1}}}, {}),
       {"Please enter an integer between 1 and 255."}},
      {"mask with holes",
       devices + element("create_vrrp_group", "<member>h1</member><member>h2</member><id_a>1</id_a><ip_addr_virtual_a>"
                                              "10.1.0.254</ip_addr_virtual_a><ip_mask_virtual_a>255.0.255.0</ip_mask_virtual_a>"
                                              "<halvex_port_id_a>1</halvex_port_id_a><halvex_port_id_a>1</halvex_port_id_a>"),
       {"Mask with \"holes\" not allowed. ",
        "Device 'h1': addresses/masks error.\n\n address :                '010.001.000.254',\n mask :                   "
        "'255.000.255.000'"}},
      {"same virtual address on an A and a B port",
       devices + group(members, {{1, "10.1.0.254", {1, 1}}}, {{3, "10.1.0.254", {3, 3}}}),
       {"Virtual addresses A and B must be different.",
        "Device 'h1': address collision.\n\n address :                '010.001.000.254'"}},
      {"virtual address of a member's port", devices + group(members, {{1, "10.1.0.21", {1, 1}}}, {}),
       {"The device \"h1\" has the same A or B address in Vrrp group. Specify a different virtual address.",
        "Devices 'h1' 'h2' : address collision.\n\n address :                '010.001.000.021'"}},
      {"no IPsec virtual address", devices + group(members, {{1, "10.1.0.254", {1, 1}}}, {}, ""),
       {"Please enter a valid IP address.",
        "Device 'h1': VRRP IPSEC addresses/masks error.\n\nIpsec address :            '',\nIpsec mask :               ''"}},
      {"an inactive Halvex command on a ZEPH device",
       element("create_halvex", "<name>z</name><Interface><Id>1</Id><ip_addr_a>10.8.0.1</ip_addr_a></Interface>"),
       {"Device \"z\" of \"create_halvex\" is a ZEPH2 device, not a Halvex device."}},
      {"an inactive Halvex command without its device",
       element("create_halvex", "<name>ghost</name><Interface><Id>1</Id><ip_addr_a>10.8.0.1</ip_addr_a></Interface>"),
       {"Device \"ghost\" referenced by \"create_halvex\" not declared."}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(run(c.body, false)) << c.what;
    EXPECT_EQ(texts(), c.messages) << c.what;
    // Looking at h1 after each case shows that a failed check leaves no half-applied group, which
    // would also disturb the following cases.
    EXPECT_TRUE(vrrpPorts("h1").empty()) << c.what;
    EXPECT_TRUE(halvexNamed("h1")->GetVrrpGroupMembers().empty()) << c.what;
  }
  // The same group with valid values is taken.
  EXPECT_TRUE(run(devices + group(members, {{1, "10.1.0.254", {1, 2}}}, {}), false)) << lastText();
  // The row names port 1 for h1 and port 2 for h2, so the same virtual address lands on position 0
  // of one and position 1 of the other.
  EXPECT_EQ(vrrpPorts("h1"), std::vector<std::string>{"0:1@10.1.0.254/0"});
  EXPECT_EQ(vrrpPorts("h2"), std::vector<std::string>{"1:1@10.1.0.254/0"});
}

// A device whose model says Halvex while its object holds no ports is refused, never read as one.
TEST_F(HalvexApply, HalvexModelDeviceWithoutPortsIsRefused) {
  // Created through the base class with the Halvex model, so the object has no port configuration
  // although its model promises one. Treating it as a COsmalDevice would read members that it does
  // not have.
  CZephDevice* plain = CZephDevice::Create("hx", ModelHalvex, value(10, 31, 0, 1), 0xFFFFFF00, value(10, 32, 0, 1),
                                           0xFFFFFF00, value(10, 32, 0, 2), 0xFFFFFFFF, value(10, 32, 0, 3), 0xFFFFFFFF,
                                           value(10, 32, 0, 3), 0xFFFFFFFF, value(10, 32, 0, 3), 0xFFFFFFFF, 0, 0, 2);
  ASSERT_NE(plain, nullptr);
  roots_.topology->AddChild(plain);
  // Its port configuration, in a command before the start: pass 2 only.
  EXPECT_FALSE(run(halvexDevice("hx", 31), false));
  EXPECT_EQ(ids(), std::vector<unsigned>{nbx::scripts::IDS_SCRIPT_HALVEX_WITHOUT_PORTS}) << lastText();
  EXPECT_EQ(lastText(), "Device \"hx\" is of model Halvex but holds no Halvex port configuration; it is left unchanged.");
}
