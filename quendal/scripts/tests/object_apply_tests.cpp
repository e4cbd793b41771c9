// The object and network commands read, checked and applied to the model, with a software token
// through the card stand-in for the devices' keys and a host that records the journal.
#include "apply_fixture.h"

// Adds nothing to ScriptApplyTest; it gives these tests a suite name of their own, while root_,
// host_, state_ and home_ are inherited.
class ObjectApply : public ScriptApplyTest {};

// Applies one script holding a command for each kind of station, then checks three things: the
// values stored, the item each station hangs under, and the journal. The manager and the
// sub-manager name z1 before the command that creates it, which works because their move waits for
// the second pass.
TEST_F(ObjectApply, StationsHostsAndClientsArePlacedAndJournalled) {
  ASSERT_TRUE(apply(element("create_manager", "<name>central</name><behind>z1</behind><timeout>40</timeout>") +
                    element("create_submanager", "<name>sub</name><behind>z1</behind><ip_addr>10.9.0.5</ip_addr>") +
                    element("create_zeph", zephBody("z1", "10.1.0.1")) +
                    element("create_supervisor", "<name>sup</name><behind>z1</behind><ip_addr>10.1.0.9</ip_addr>") +
                    element("create_system", "<name>h</name><behind>the_internet</behind><ip_addr>10.7.0.1</ip_addr>"
                                             "<object_role>server_syslog</object_role><comments>a</comments>") +
                    element("create_subnet", "<name>lan</name><behind>z1</behind><ip_addr>10.8.0.0</ip_addr>"
                                             "<ip_mask>255.255.0.0</ip_mask>") +
                    element("create_yrt", "<name>audit</name><behind>z1</behind><ip_addr>10.9.0.6</ip_addr>") +
                    element("create_client_group", "<name>g</name><csp>software</csp><timeout>20</timeout>") +
                    element("set_network_manager", "<name>central</name><number_of_attempts>0</number_of_attempts>") +
                    element("create_client", "<name>c</name><behind>g</behind><medium>floppy</medium>") +
                    element("create_quilc", "<name>q</name><identifier>id</identifier><ip_address_range_min>10.5.0.1</"
                                            "ip_address_range_min><ip_address_range_max>10.5.0.9</ip_address_range_max>"
                                            "<dead_peer_detection_interval>30</dead_peer_detection_interval>"
                                            "<ike_sa_lifetime>100</ike_sa_lifetime><esp_sa_lifetime>50</esp_sa_lifetime>")))
      << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  // The create_manager command does not add a manager: it renames the root one that the fixture
  // already holds.
  EXPECT_STREQ(root_->GetName(), "central");
  EXPECT_EQ(root_->GetAcknowledgementTimeout(), 40u);
  // Zero comes from set_network_manager and must be stored as a real value, not taken for a
  // missing parameter.
  EXPECT_EQ(root_->GetNumberOfAttempts(), 0u);
  // Managers and sub-managers move behind their device in pass 2; the others are placed at once.
  EXPECT_EQ(parentName(root_), "z1");
  EXPECT_EQ(parentName(CVpnSubManager::FindByName("sub")), "z1");
  EXPECT_EQ(parentName(CVpnYrt::FindByName("audit")), "z1");
  EXPECT_EQ(parentName(CVpnSystem::FindByName("lan")), "z1");
  EXPECT_EQ(parentName(CVpnSystem::FindByName("h")), "internet");
  // A role mask with bits 8 and 1 set. A create_system with the roles system and supervisor gives
  // the same 9 in the round trip below.
  EXPECT_EQ(CVpnSystem::FindByName("sup")->GetRoles(), 9u);
  EXPECT_EQ(CVpnSystem::FindByName("h")->GetRoles(), 2u);
  EXPECT_EQ(CVpnSystem::FindByName("h")->GetComments(), "a");
  CVpnClientGroup* g = CVpnClientGroup::FindByName("g");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->IsSoftwareClientType());
  EXPECT_EQ(g->GetTimeout(), 20);
  EXPECT_EQ(g->IsNewGroup(), 1) << "its first sheet applies without the group right";
  EXPECT_EQ(parentName(CVpnClient::FindByName("c")), "g");
  CVpnQuilGroup* q = CVpnQuilGroup::FindByName("q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->GetMinimum(), 0x0A050001u);
  EXPECT_EQ(q->GetIkeSaLifetime(), 100);
  // No record for the manager or the supervisor, none for the client.
  EXPECT_EQ(host_.records, (std::vector<std::string>{
                               "Create Manager:sub", "Set Manager Properties:sub=", "Create ZEPH:z1",
                               "Set ZEPH Properties:z1=", "Create System:h", "Set System Properties:h*",
                               "Create Subnet:lan", "Set Subnet Properties:lan=", "Create YRT:audit",
                               "Set YRT Properties:audit=", "Create Client Group:g",
                               "Set Client Group Properties:g*", "Set Manager Properties:central*",
                               "Create QUILC:q", "Set QUILC Properties:q*"}));
}

TEST_F(ObjectApply, RefusalsShowTheirMessageAndStopTheApply) {
  struct Case {
    const char* what;
    std::string body;
    unsigned id;  // the last message
  } cases[] = {
      {"host address", element("create_system", "<name>h</name><ip_addr>10.0.0.300</ip_addr>"), 354},
      {"subnet all ones", element("create_subnet", "<name>n</name><ip_addr>10.0.0.0</ip_addr><ip_mask>255.255.255.255</ip_mask>"), 355},
      {"roles together",
       element("create_system", "<name>h</name><ip_addr>10.0.0.3</ip_addr><object_role>system</object_role><object_role>server_dhcp</object_role>"),
       IDS_SCRIPT_ROLES_TOGETHER},
      {"client group identifier borne by another group",
       element("create_client_group", "<name>g1</name><csp>wdx</csp>") +
           element("create_client_group", "<name>g2</name><csp>wdx</csp><identifier>1</identifier>"),
       IDS_SCRIPT_CLIENT_GROUP_IDENTIFIER},
      {"quilc range that is no address",
       element("create_quilc", "<name>q</name><identifier>i</identifier><ip_address_range_min>10.5.0</ip_address_range_min><ip_address_range_max>10.5.0.9</ip_address_range_max><dead_peer_detection_interval>1</dead_peer_detection_interval><ike_sa_lifetime>1</ike_sa_lifetime><esp_sa_lifetime>1</esp_sa_lifetime>"),
       354},
      {"quilc range reversed",
       element("create_quilc", "<name>q</name><identifier>i</identifier><ip_address_range_min>10.5.0.9</ip_address_range_min><ip_address_range_max>10.5.0.1</ip_address_range_max><dead_peer_detection_interval>1</dead_peer_detection_interval><ike_sa_lifetime>1</ike_sa_lifetime><esp_sa_lifetime>1</esp_sa_lifetime>"),
       224},
      {"manager behind a device that is not there (inactive device)",
       element("create_manager", "<name>manager</name><behind>z9</behind>"), 0},
  };
  for (const auto& c : cases) {
    // Without this, the last message of the case before could pass for the one expected here.
    state_.presenter.clear();
    host_.records.clear();
    EXPECT_FALSE(apply(c.body)) << c.what;
    // An id of 0 means that just the refusal is checked, not the message.
    if (c.id) {
      EXPECT_EQ(ids().empty() ? 0u : ids().back(), c.id) << c.what << ": " << lastText();
    }
  }
}

// Goes one past each limit: nine sub-managers where eight are allowed, then eleven yrts where ten
// are. Names and addresses differ throughout, so the count is what stops the apply.
TEST_F(ObjectApply, StationLimitsComeFirst) {
  std::string subs;
  for (int i = 0; i < 9; ++i)
    subs += element("create_submanager", "<name>s" + std::to_string(i) + "</name><ip_addr>10.9.0." +
                                             std::to_string(i + 1) + "</ip_addr>");
  EXPECT_FALSE(apply(subs));
  EXPECT_EQ(lastText(), "You cannot have more than 8 sub-managers.");
  // A refused apply is not rolled back: s0 to s7 were created before s8 was turned down, and they
  // stay in the model.
  EXPECT_EQ(CVpnSubManager::GetList()->size(), 8u);
  std::string yrts;
  for (int i = 0; i < 11; ++i)
    yrts += element("create_yrt", "<name>y" + std::to_string(i) + "</name><ip_addr>10.10.0." +
                                      std::to_string(i + 1) + "</ip_addr>");
  state_.presenter.clear();
  EXPECT_FALSE(apply(yrts));
  EXPECT_EQ(lastText(), "You cannot have more than 10 yrts.");
}

TEST_F(ObjectApply, DeviceDefaultsAndInterfaceRules) {
  const std::string b = "<ip_addr_b>10.2.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>";
  const std::string bSame = "<ip_addr_b>10.1.0.2</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>";
  const std::string admin = "<ip_addr_admin>10.2.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>";
  // The very address of interface A, where bSame is just a neighbour of it.
  const std::string morlB = "<ip_addr_b>10.1.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>";
  struct Case {
    const char* tag;
    std::string more;
    // Matters for a ZEPH3 with an administration address but no B: refused with 0, accepted with
    // 1.
    int promiscuous;
    unsigned id;  // 0: created; otherwise the message before the addresses report
  } cases[] = {
      {"create_zeph", "", 0, 0},
      {"create_zeph", b, 0, 0},  // B differs from A as text: the B/Admin rule
      {"create_zeph2", admin, 0, 0},
      {"create_zeph2", bSame + admin, 0, 61371},
      {"create_zeph3", admin, 0, 61371},
      {"create_zeph3", admin, 1, 0},
      {"create_zeph3", b + admin, 0, 0},
      {"create_morl", morlB + admin, 0, 61371},
      {"create_morl", b + admin, 0, 0},
      {"create_morl2", b + admin + "<MORL_Plus_mode>no</MORL_Plus_mode>", 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    state_.presenter.clear();
    host_.promiscuous = c.promiscuous;
    const std::string name = "d" + std::to_string(n);
    // Addresses of their own per case: 10.1. and 10.2. become 10.(2n+1). and 10.(2n+2).
    auto shifted = [&](std::string text) {
      // For n = 1, 10.1. becomes 10.3. and 10.2. becomes 10.4. The first pass writes an odd second
      // part, so the second pass cannot match its result. Stepping by to.size() skips the text
      // just written; for n = 0 the replacement equals the pattern, and the search would otherwise
      // find it for ever.
      for (auto [from, to] : {std::pair{std::string("10.1."), "10." + std::to_string(2 * n + 1) + "."},
                              std::pair{std::string("10.2."), "10." + std::to_string(2 * n + 2) + "."}})
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
          text.replace(at, from.size(), to);
      return text;
    };
    const std::uint32_t a = (10u << 24) | (static_cast<std::uint32_t>(2 * n + 1) << 16) | 1u;
    const std::string body = shifted(zephBody(name, "10.1.0.1", c.more));
    // The lambda reads n by reference, so a and body have to be built before this step. Stepping
    // here, ahead of the continue below, also moves a refused case on to fresh addresses.
    ++n;
    const bool ok = apply(element(c.tag, body));
    // The first model takes interface A alone, so a B address is refused although the table gives
    // id 0. That refusal is recognised by its text instead.
    const bool forbidden = std::string(c.tag) == "create_zeph" && !c.more.empty();
    EXPECT_EQ(ok, c.id == 0 && !forbidden) << c.tag << " " << c.more << ": " << lastText();
    if (forbidden) {
      // rfind with position 0 looks at the start of the text only, so this is a test for a prefix
      // and whatever follows it is left open.
      EXPECT_EQ(lastText().rfind("Device '" + name + "': addresse/mask B/Admin must not be specified.", 0), 0u);
    }
    if (c.id) {
      // A refusal shows two messages, the broken rule and then the report on the addresses. The
      // rule is therefore the last but one, and indexing it needs at least two.
      ASSERT_GE(ids().size(), 2u) << lastText();
      EXPECT_EQ(ids()[ids().size() - 2], c.id);
      EXPECT_EQ(lastText().rfind("Device '" + name + "': addresses/masks error.", 0), 0u) << lastText();
    }
    CZephDevice* d = CZephDevice::FindByName(name);
    // A refused command must leave no device behind. The names d0, d1 and so on differ per case,
    // so a device found here cannot come from an earlier one.
    EXPECT_EQ(d != nullptr, ok) << name;
    if (!d) continue;
    EXPECT_EQ(parentName(d), "internet");
    if (std::string(c.tag) == "create_zeph") {
      // Every role's pair from interface A, the root manager through interface B.
      for (std::uint32_t v : {d->GetInterfaceBAddress(), d->GetIpsecAddress(), d->GetAdminAddress(),
                              d->GetSupervisionAddress(), d->GetAuditAddress()})
        EXPECT_EQ(v, a);
      // 0x0A0000FE is 10.0.0.254. Interface 2 stands for B, and the gateway stays 0 although this
      // address lies outside the device's own 10.1.0.x.
      EXPECT_EQ(d->GetManagerAddress(), 0x0A0000FEu);
      EXPECT_EQ(d->GetInterfaceToManager(), 2);
      EXPECT_EQ(d->GetGatewayToManager(), 0u);
    }
    if (d->IsMorlFamily()) {
      // Unlike the first model, the MORL models get no manager address by default, though the
      // interface towards the manager is still B.
      EXPECT_EQ(d->GetManagerAddress(), 0u);
      EXPECT_EQ(d->GetInterfaceToManager(), 2);
      EXPECT_EQ(d->GetPersoSource(), 0);
      EXPECT_TRUE(d->IsAesCryptography());
    }
  }
}

// The MORL Plus mode is refused on create_morl and accepted on create_morl3. There, a network
// profile overrides what the command itself says, which m3 shows against m4, a device without a
// profile.
TEST_F(ObjectApply, MorlPlusModeAndTheProfileWay) {
  const std::string morl = "<ip_addr_b>10.2.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                           "<ip_addr_admin>10.2.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>";
  EXPECT_FALSE(apply(element("create_morl", zephBody("m1", "10.1.0.1", morl + "<MORL_Plus_mode>yes</MORL_Plus_mode>"))));
  auto messages = state_.presenter.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text, "\"MORL_Plus_mode\" not supported for MORL devices.");
  EXPECT_EQ(messages.back().style & 0xF0u, 0u);  // no icon
  EXPECT_EQ(CZephDevice::FindByName("m1"), nullptr);

  // The profile stands ahead of m3, which names it. m4 has networks of its own, 10.3. and 10.4.,
  // so that its addresses do not meet those of m3.
  ASSERT_TRUE(apply(element("create_network_zeph_profile", "<name>p</name><mtu>1400</mtu><compress>yes</compress>") +
                    element("create_morl3", zephBody("m3", "10.1.0.1", morl +
                                                                            "<MORL_Plus_mode>yes</MORL_Plus_mode><network_profile>p</"
                                                                            "network_profile><comments>x</comments>")) +
                    element("create_morl3", zephBody("m4", "10.3.0.1",
                                                     "<ip_addr_b>10.4.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                                                     "<ip_addr_admin>10.4.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</"
                                                     "ip_mask_admin><MORL_Plus_mode>yes</MORL_Plus_mode><mtu>1300</mtu>"))))
      << lastText();
  CZephDevice* m3 = CZephDevice::FindByName("m3");
  ASSERT_NE(m3, nullptr);
  // The body given for m3 has no MTU or compression, so both values come from profile p.
  EXPECT_EQ(m3->m_mtu, 1400);
  EXPECT_EQ(m3->GetCompression(), 1);
  EXPECT_EQ(m3->GetComments(), "");  // the profile replaces the comments and the MORL Plus mode
  EXPECT_EQ(m3->IsMorlPlusMode(), 0);
  CZephDevice* m4 = CZephDevice::FindByName("m4");
  ASSERT_NE(m4, nullptr);
  // With no profile named, the command's own MTU and MORL Plus mode reach the device.
  EXPECT_EQ(m4->m_mtu, 1300);
  EXPECT_EQ(m4->IsMorlPlusMode(), 1);
  EXPECT_TRUE(m4->IsFullAesCryptography());
}

namespace {

// The group values of a device command as the engine's distribution sets them from a group.
struct GroupValues {
  std::vector<std::string> members;
  // Left empty, the command's master is not set at all.
  std::string master;
  int idA = 0;
  std::string addressA, maskA;
  int idB = 0;  // 0 and empty texts: no side-B row
  std::string addressB, maskB;
  std::vector<CVLan> vlans;
};

// Finds the command already read for this device and fills in its group values, so it has to run
// between reading and applying. The fatal assertion needs a void function, and when it fails it
// leaves this helper but not the calling test.
void distribute(const std::string& name, int type, const GroupValues& g) {
  CTDeviceDescriptor* d = CTDeviceDescriptor::FindByName(type, name, 1, 2);
  ASSERT_NE(d, nullptr) << name;
  for (const auto& m : g.members) d->m_vrrpMembers.AddValue(m);
  // An empty master is skipped, whereas the identifiers and addresses below are replaced even by 0
  // or empty text. The case with identifier 0 depends on that, as the 0 must reach the check.
  if (!g.master.empty()) d->m_vrrpMaster.Replace(g.master);
  d->m_vrrpIdA.Replace(g.idA);
  d->m_vrrpAddressA.Replace(g.addressA);
  d->m_vrrpMaskA.Replace(g.maskA);
  d->m_vrrpIdB.Replace(g.idB);
  d->m_vrrpAddressB.Replace(g.addressB);
  d->m_vrrpMaskB.Replace(g.maskB);
  d->m_vrrpVlans.AppendList(g.vlans);
}

// Number and address are passed as texts, so that values such as 4096 or 10.12.0 can be put in the
// command and are judged by the apply.
CVLan vrrpVlan(const std::string& number, const std::string& address) {
  CVLan v;
  v.SetNumber(number);
  v.SetAddress(address);
  v.SetNetMask("255.255.255.0");
  return v;
}

}  // namespace

TEST_F(ObjectApply, VrrpGroupInPassTwo) {
  const std::string router = "<ip_addr_b>10.2.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                             "<ip_addr_admin>10.2.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>";
  const std::string router2 = "<ip_addr_b>10.2.0.11</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                              "<ip_addr_admin>10.2.0.12</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>";
  const std::string devices = element("create_zeph2", zephBody("v1", "10.1.0.1", router)) +
                              element("create_zeph2", zephBody("v2", "10.1.0.11", router2));
  struct Case {
    const char* what;
    GroupValues group;
    unsigned id;  // 0: applied
  } cases[] = {
      // Side A only: side B is left alone instead of failing its range check.
      {"side A only", {{"v1", "v2"}, "v1", 7, "10.1.0.100", "255.255.255.0", 0, "", "", {vrrpVlan("12", "10.12.0.1")}}, 0},
      {"identifier 0", {{"v1", "v2"}, "", 0, "10.1.0.100", "255.255.255.0", 0, "", "", {}}, 62325},
      {"A and B equal", {{"v1", "v2"}, "", 1, "10.1.0.100", "", 2, "10.1.0.100", "", {}}, 62323},
      {"virtual address of a member", {{"v1", "v2"}, "", 1, "10.1.0.11", "", 0, "", "", {}}, IDS_SCRIPT_VIRTUAL_IS_DEVICE},
      {"mask with holes", {{"v1", "v2"}, "", 1, "10.1.0.100", "255.0.255.0", 0, "", "", {}}, IDS_SCRIPT_MASK_HOLES},
      {"VLAN number beyond 4095", {{"v1", "v2"}, "", 1, "10.1.0.100", "", 0, "", "", {vrrpVlan("4096", "10.12.0.1")}},
       IDS_SCRIPT_VRRP_VLAN},
      {"VLAN address that is no address", {{"v1", "v2"}, "", 1, "10.1.0.100", "", 0, "", "", {vrrpVlan("5", "10.12.0")}},
       IDS_SCRIPT_VRRP_VLAN},
  };
  // The start mark precedes the root element in the first run only. Later texts have no mark, so
  // their create commands merely declare v1 and v2, which the model holds since the first case.
  bool first = true;
  for (const auto& c : cases) {
    state_.presenter.clear();
    // The first run creates the devices; the others declare them before the start.
    SetExpectedConfigurationType("network");
    const std::string text = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type network?>\n") +
                             (first ? "<?processing start?>" : "") + "<root>" + devices + "</root>\n";
    first = false;
    ASSERT_EQ(ReadConfigurationScriptText(text), SCRIPT_S_OK) << lastText();
    // Both members receive the same values, as a group would hand them out; each one compares the
    // master's name with its own.
    distribute("v1", TAG_CREATE_ZEPH2, c.group);
    distribute("v2", TAG_CREATE_ZEPH2, c.group);
    SetApplyConfigurationType("network");
    EXPECT_EQ(ApplyDescriptors(1, true), c.id == 0) << c.what << ": " << lastText();
    const auto got = ids();
    if (c.id) {
      // Looks through all the ids, since the one expected need not be the last message shown.
      EXPECT_NE(std::find(got.begin(), got.end(), c.id), got.end()) << c.what << ": " << lastText();
    } else {
      CZephDevice* v1 = CZephDevice::FindByName("v1");
      ASSERT_NE(v1, nullptr);
      EXPECT_EQ(v1->GetVrrpGroupMembers().size(), 2u);
      EXPECT_EQ(v1->IsVrrpMaster(), 1);
      // v2 was handed the master name v1 as well, and so knows that it is not the master.
      EXPECT_EQ(CZephDevice::FindByName("v2")->IsVrrpMaster(), 0);
      EXPECT_EQ(v1->GetVrrpVirtualIdA(), 7u);
      EXPECT_EQ(v1->GetVrrpVirtualAddressA(), 0x0A010064u);
      EXPECT_EQ(v1->GetVrrpVirtualIdB(), 1u);  // untouched
      ASSERT_EQ(v1->GetVlanList().size(), 1u);
      EXPECT_EQ(v1->GetVlanList()[0].m_number, 12);
      EXPECT_EQ(v1->GetVlanList()[0].m_address, 0x0A0C0001u);
    }
  }
}

// Runs set_network_zeph against a first model, z, and a ZEPH2, z2, both created once and kept for
// all the cases. What a case changes stays in the model, so the checks after the loop see the sum
// of the accepted ones: one route from the fourth case, and the address, mode and MTU from the
// last.
TEST_F(ObjectApply, SetNetworkZephPerModel) {
  const std::string admin = "<ip_addr_admin>10.2.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>"
                            "<ip_addr_b>10.2.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>";
  root_->SetAddress(0x0A0100FE);  // in the sub-network of z, which takes it as its manager
  ASSERT_TRUE(apply(element("create_zeph", zephBody("z", "10.1.0.1")) +
                    element("create_zeph2", zephBody("z2", "10.5.0.1", admin))))
      << lastText();
  // One and the same route is refused on z and accepted on z2, so the model of the device makes
  // the difference.
  const std::string route = "<destination>10.20.0.0</destination><netmask>255.255.0.0</netmask>"
                            "<gateway>10.1.0.254</gateway><interface>B</interface>";
  struct Case {
    const char* what;
    std::string set;
    bool ok;
    // Compared as a prefix, which lets one case give just the start of the route's description;
    // empty means that no message is checked.
    std::string last;  // start of the last message
  } cases[] = {
      {"routes on the first model", element("set_network_zeph", "<name>z</name>" + element("add_route", route)), false,
       "\"set_network_zeph\" not supported for ZEPH devices."},
      {"B on the first model", element("set_network_zeph", "<name>z</name><ip_addr_b>10.1.0.1</ip_addr_b>"), false,
       "Device 'z': addresse/mask B/Admin must not be specified."},
      {"manager route without smart card", element("set_network_zeph", "<name>z2</name><interface_to_manager>A</interface_to_manager>"),
       false, "\"interface_to_manager\" parameter unexpected while processing \"set_network_zeph\"."},
      {"route to a ZEPH2", element("set_network_zeph", "<name>z2</name>" + element("add_route", route)), true, ""},
      {"route whose destination is no address",
       element("set_network_zeph", "<name>z2</name>" + element("add_route", "<destination>10.20.0</destination><netmask>255.255.0.0</netmask><gateway>1.1.1.1</gateway><interface>A</interface>")),
       false, "Route \"destination : 10.20.0, netmask : 255.255.0.0, gateway : 1.1.1.1, interface : A\" of \"z2\" is not valid."},
      {"route interface C",
       element("set_network_zeph", "<name>z2</name>" + element("add_route", "<destination>10.20.0.0</destination><netmask>255.255.0.0</netmask><gateway>1.1.1.1</gateway><interface>C</interface>")),
       false, "Route \"destination : 10.20.0.0"},
      {"route to remove missing",
       element("set_network_zeph", "<name>z2</name>" + element("remove_route", "<destination>10.99.0.0</destination><netmask>255.255.0.0</netmask><gateway>1.1.1.1</gateway><interface>A</interface>")),
       false, "Route \"destination : 10.99.0.0, netmask : 255.255.0.0, gateway : 1.1.1.1, interface : A\" to remove from \"z2\" not declared."},
      {"VLANs on ZEPH2", element("set_network_zeph", "<name>z2</name>" + element("add_vlan", "<Number>3</Number><Address>10.3.0.1</Address><NetMask>255.255.255.0</NetMask>")),
       false, "\"set_network_zeph\" not supported for ZEPH2 devices."},
      {"A and B in one sub-network on ZEPH2", element("set_network_zeph", "<name>z2</name><ip_addr_b>10.5.0.9</ip_addr_b>"),
       false, "Device 'z2': addresses/masks error."},
      {"new admin address and transparent mode",
       element("set_network_zeph", "<name>z2</name><ip_addr_admin>10.2.0.3</ip_addr_admin><mode>transparent</mode><mtu>1200</mtu>"),
       true, ""},
  };
  for (const auto& c : cases) {
    state_.presenter.clear();
    // Cleared per case, so after the loop the journal holds the records of the last case alone.
    host_.records.clear();
    // The devices already exist: their creation commands stand before the start.
    const std::string body = element("create_zeph", zephBody("z", "10.1.0.1")) +
                             element("create_zeph2", zephBody("z2", "10.5.0.1", admin)) + "<?processing start?>" + c.set;
    SetExpectedConfigurationType("network");
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type network?>\n<root>\n" +
                             body + "\n</root>\n";
    ASSERT_EQ(ReadConfigurationScriptText(text), SCRIPT_S_OK) << c.what << ": " << lastText();
    SetApplyConfigurationType("network");
    EXPECT_EQ(ApplyDescriptors(1, true), c.ok) << c.what << ": " << lastText();
    if (!c.last.empty()) {
      EXPECT_EQ(lastText().rfind(c.last, 0), 0u) << c.what << ": " << testing::PrintToString(ids());
    }
  }
  CZephDevice* z2 = CZephDevice::FindByName("z2");
  // Of the route commands, a single one was accepted; the refused ones left nothing on the device.
  ASSERT_EQ(z2->GetRoutes().size(), 1u);
  const CNetworkRoute& r = z2->GetRoutes()[0];
  EXPECT_EQ(r.fields[0], 0x0A140000u);
  EXPECT_EQ(r.fields[1], 0x0A0100FEu);
  EXPECT_EQ(r.fields[2], 0xFFFF0000u);
  EXPECT_EQ(r.fields[3], 2u);
  EXPECT_EQ(r.fields[4], 0u);
  // A new administration address waits for the next key exchange.
  EXPECT_EQ(z2->GetAdminAddress(), 0x0A020002u);
  EXPECT_EQ(z2->GetPendingKeyNumber(), 0x0A020003);
  EXPECT_TRUE(z2->IsTransparent());
  EXPECT_EQ(z2->m_mtu, 1200);
  // Address, mode and MTU changed by one command make one record, not three.
  EXPECT_EQ(host_.records, std::vector<std::string>{"Set ZEPH2 Properties:z2*"});
}

namespace {

// Builds a command of the given type, names it and hands it to the list of that type on side 1.
// The list owns it, so the pointer returned is good only as long as the list keeps the command.
template <class T>
T* addCommand(int type, const std::string& name) {
  auto c = std::make_unique<T>(type);
  c->m_name.SetValue(name);
  // Taken before the move, which leaves c empty.
  T* raw = c.get();
  GetDescriptorList(type, 1)->push_back(std::move(c));
  return raw;
}

// Every kind of these commands as the export builds them from a topology: a manager, a sub-manager
// and an audit server behind devices, devices behind devices, hosts and a subnet, a client group with
// a client, a client VPN group, and a device's routes and VLANs.
void buildExportedCommands() {
  auto* m = addCommand<CManagerDescriptor>(TAG_CREATE_MANAGER, "central");
  m->m_behind.SetValue("z1");
  m->m_ipAddr.SetValue("10.1.0.254");
  m->m_timeout.SetValue(30);
  m->m_numberOfAttempts.SetValue(3);
  // The sub-manager stands behind m1, which itself stands behind z1, so placing it needs a chain
  // of two devices.
  auto* s = addCommand<CSubmanagerDescriptor>(TAG_CREATE_SUBMANAGER, "sub");
  s->m_behind.SetValue("m1");
  s->m_ipAddr.SetValue("10.3.0.5");
  s->m_timeout.SetValue(30);
  s->m_numberOfAttempts.SetValue(3);
  auto* z = addCommand<CZephFamilyDescriptor>(TAG_CREATE_ZEPH3, "z1");
  const char* zText[] = {"10.1.0.1", "255.255.255.0", "10.2.0.1", "255.255.255.0", "10.2.0.1", "255.255.255.0",
                         "10.2.0.2", "255.255.255.0", "10.2.0.2", "255.255.255.0", "10.2.0.2", "255.255.255.0"};
  for (std::size_t i = 0; i < 12; ++i) z->InterfaceAddresses()[i]->SetValue(zText[i]);
  z->m_mode.SetValue("installed");
  z->m_mtu.SetValue(1500);
  z->m_compress.SetValue("no");
  z->m_interfaceToManager.SetValue("B");
  // A device behind another device, with networks of its own. Mode, MTU and compression differ
  // from those of z1, so values mixed up between the two would show.
  auto* morl = addCommand<CMorlFamilyDescriptor>(TAG_CREATE_MORL3, "m1");
  morl->m_behind.SetValue("z1");
  const char* mText[] = {"10.3.0.1", "255.255.255.0", "10.4.0.1", "255.255.255.0", "10.4.0.1", "255.255.255.0",
                         "10.4.0.2", "255.255.255.0", "10.4.0.2", "255.255.255.0", "10.4.0.2", "255.255.255.0"};
  for (std::size_t i = 0; i < 12; ++i) morl->InterfaceAddresses()[i]->SetValue(mText[i]);
  morl->m_mode.SetValue("uninstalled");
  morl->m_mtu.SetValue(1400);
  morl->m_compress.SetValue("yes");
  morl->m_comments.SetValue("rack 2");
  morl->m_morlPlusMode.SetValue("no");
  auto* h = addCommand<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h1");
  h->m_behind.SetValue("m1");
  h->m_ipAddr.SetValue("10.7.0.1");
  // These two roles may stand together, unlike system with server_dhcp, which the refusals test
  // sees turned down.
  h->m_objectRole.AddValue("system");
  h->m_objectRole.AddValue("supervisor");
  auto* n = addCommand<CSubnetDescriptor>(TAG_CREATE_SUBNET, "lan");
  n->m_behind.SetValue("z1");
  n->m_ipAddr.SetValue("10.8.0.0");
  n->m_ipMask.SetValue("255.255.0.0");
  auto* y = addCommand<CYrtDescriptor>(TAG_CREATE_YRT, "audit");
  y->m_behind.SetValue("z1");
  y->m_ipAddr.SetValue("10.9.0.6");
  y->m_timeout.SetValue(30);
  y->m_numberOfAttempts.SetValue(3);
  auto* g = addCommand<CClientGroupDescriptor>(TAG_CREATE_CLIENT_GROUP, "g");
  // Given outright, so the round trip can check that the group keeps 7.
  g->m_identifier.SetValue(7);
  g->m_csp.SetValue("wdx");
  // Routes and VLANs are carried by a set command that names m1, separate from the command that
  // creates it.
  auto* set = addCommand<CSetNetworkZephDescriptor>(TAG_SET_NETWORK_ZEPH, "m1");
  CRoute r;
  r.SetDestination("10.20.0.0");
  r.SetNetmask("255.255.0.0");
  // Lies in the 10.3.0.x network of interface A of m1, the interface this route names.
  r.SetGateway("10.3.0.254");
  r.SetInterface("A");
  set->m_addRoutes.AddRoute(r);
  CVLan v;
  v.SetNumber("5");
  v.SetAddress("10.5.0.1");
  v.SetNetMask("255.255.255.0");
  set->m_addVlans.AddValue(v);
  auto* c = addCommand<CClientDescriptor>(TAG_CREATE_CLIENT, "c1");
  c->m_behind.SetValue("g");
  c->m_ipAddr.SetValue("10.99.0.1");
  c->m_medium.SetValue("smartcard");
  auto* q = addCommand<CQuilGroupDescriptor>(TAG_CREATE_QUILC, "q");
  q->m_identifier.SetValue("quil-id");
  q->m_rangeMin.SetValue("10.200.0.1");
  q->m_rangeMax.SetValue("10.200.0.254");
  q->m_deadPeerDetectionInterval.SetValue(30);
  q->m_ikeSaLifetime.SetValue(86400);
  q->m_espSaLifetime.SetValue(3600);
}

// Writes the commands of side 1 to a file in list order. WriteToScript is handed no writer, so the
// one made here has to live until the loop and EndDocument are done. Returns false if the writer
// cannot be made or EndDocument gives anything but 0.
bool writeSide(const std::string& path) {
  CXConfWriterNetwork* w = CXConfWriterNetwork::Create(path);
  if (!w) return false;
  w->StartDocument();
  for (const auto& d : GetNetworkSideList(1)) d->WriteToScript();
  const bool ok = w->EndDocument() == 0;
  delete w;
  return ok;
}

// Reads in binary mode so that line ends take part in the comparison. A file that does not open
// reads as an empty text.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Commands built in memory are written out and compared with the stored file, then read back,
// applied and written again. Equal files show that reading and writing lose nothing; the checks on
// the model that follow show that the applied objects match the commands as well.
TEST_F(ObjectApply, RoundTripOfTheExportedCommands) {
  buildExportedCommands();
  ASSERT_TRUE(CheckNetworkDescriptors(1)) << lastText();
  const std::string first = home_.path("first.xml"), second = home_.path("second.xml");
  ASSERT_TRUE(writeSide(first));
  EXPECT_EQ(slurp(first), slurp(nbx::test::sourceDir() + "/quendal/scripts/tests/fixtures/objects.xml"));
  // Empties the lists, so that what is applied and written next can come only from the file and
  // not from the commands built above.
  ClearRegistry(1, true);

  host_.promiscuous = 0;
  SetExpectedConfigurationType("network");
  ASSERT_EQ(ReadConfigurationScript(first), SCRIPT_S_OK) << lastText();
  SetApplyConfigurationType("network");
  // The commands have to outlast this apply, because writeSide goes through them again for the
  // second file.
  ASSERT_TRUE(ApplyDescriptors(1, false)) << lastText();
  ASSERT_TRUE(writeSide(second));
  EXPECT_EQ(slurp(second), slurp(first));
  ClearRegistry(1, true);

  // The model, object by object.
  EXPECT_STREQ(root_->GetName(), "central");
  EXPECT_EQ(root_->GetAddress(), 0x0A0100FEu);
  EXPECT_EQ(parentName(root_), "z1");
  CZephDevice* z = CZephDevice::FindByName("z1");
  ASSERT_NE(z, nullptr);
  // The model number is not the digit in the command's name: create_zeph3 gives 4.
  EXPECT_EQ(z->GetDeviceModel(), 4);
  EXPECT_EQ(z->GetInterfaceBAddress(), 0x0A020001u);
  EXPECT_EQ(z->GetAdminAddress(), 0x0A020002u);
  EXPECT_EQ(z->GetInterfaceToManager(), 2);
  EXPECT_EQ(z->m_mtu, 1500);
  EXPECT_EQ(parentName(z), "internet");
  CZephDevice* m = CZephDevice::FindByName("m1");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(parentName(m), "z1");
  // The mode text "uninstalled" set on the command ends up as the state of the device.
  EXPECT_TRUE(m->IsUninstalled());
  EXPECT_EQ(m->GetCompression(), 1);
  EXPECT_EQ(m->GetComments(), "rack 2");
  ASSERT_EQ(m->GetRoutes().size(), 1u);
  // Field 1 is the gateway, here 10.3.0.254.
  EXPECT_EQ(m->GetRoutes()[0].fields[1], 0x0A0300FEu);
  ASSERT_EQ(m->GetVlans().size(), 1u);
  EXPECT_EQ(m->GetVlans()[0].m_number, 5);
  EXPECT_EQ(parentName(CVpnSubManager::FindByName("sub")), "m1");
  EXPECT_EQ(parentName(CVpnYrt::FindByName("audit")), "z1");
  // The two roles system and supervisor combine to 9, the mask that create_supervisor gives.
  EXPECT_EQ(CVpnSystem::FindByName("h1")->GetRoles(), 9u);
  EXPECT_EQ(parentName(CVpnSystem::FindByName("h1")), "m1");
  EXPECT_EQ(CVpnSystem::FindByName("lan")->GetRawMask(), 0xFFFF0000u);
  ASSERT_NE(CVpnClientGroup::FindByName("g"), nullptr);
  EXPECT_EQ(CVpnClientGroup::FindByName("g")->GetIdentity(), 7);
  ASSERT_NE(CVpnClient::FindByName("c1"), nullptr);
  EXPECT_EQ(parentName(CVpnClient::FindByName("c1")), "g");
  ASSERT_NE(CVpnQuilGroup::FindByName("q"), nullptr);
  EXPECT_EQ(CVpnQuilGroup::FindByName("q")->GetMaximum(), 0x0AC800FEu);
}

// The root manager counts as the local one while its address is that of the workstation. The
// second half removes its item from the tree and checks that the message names what is missing.
TEST_F(ObjectApply, RootManagerWorkstationRuleAndItsMissingItemNamed) {
  // Starts with no local manager, so the first check proves that the apply sets it.
  SetLocalManager(nullptr);
  // The workstation of the tests is 127.0.0.1.
  ASSERT_TRUE(apply(element("create_manager", "<name>manager</name><ip_addr>127.0.0.1</ip_addr>"))) << lastText();
  EXPECT_EQ(GetLocalManager(1), root_);
  ASSERT_TRUE(apply(element("create_manager", "<name>manager</name><ip_addr>10.0.0.200</ip_addr>"))) << lastText();
  EXPECT_EQ(GetLocalManager(1), nullptr);
  // A station that no longer stands directly under the Internet: our message names what is missing.
  itemOf(root_)->DeleteSubtree();
  state_.presenter.clear();
  // z1 is created in the same script, so the device to stand behind exists and the manager's own
  // item is all that is missing.
  EXPECT_FALSE(apply(element("create_zeph", zephBody("z1", "10.0.0.1")) +
                     element("create_manager", "<name>manager</name><behind>z1</behind>")));
  EXPECT_EQ(lastText(),
            "The \"create_manager\" command \"manager\" cannot be applied: the item of station \"manager\" under the "
            "Internet not found.");
}

// Creates a device in one mode, asks for another with set_network_zeph and checks the resulting
// flags. Installed and transparent exclude each other here, and an uninstalled device has neither.
// Going from transparent to installed is the one change in the table that asks for an update.
TEST_F(ObjectApply, SetNetworkZephModeTransitions) {
  const std::string admin = "<ip_addr_b>10.2.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                            "<ip_addr_admin>10.2.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>";
  struct Case {
    const char* from;
    const char* to;
    bool installed, transparent, updateNeeded;
  } cases[] = {
      {"uninstalled", "transparent", false, false, false},  // an uninstalled device stays uninstalled
      {"installed", "transparent", false, true, false},
      {"transparent", "installed", true, false, true},
      {"installed", "uninstalled", false, false, false},
      {"installed", "installed", true, false, false},  // nothing to do
  };
  int n = 0;
  for (const auto& c : cases) {
    // Two networks per case: 10.10.0. and 10.11.0. for n = 0, 10.12.0. and 10.13.0. for n = 1, so
    // devices left by earlier cases do not collide with the new one.
    const std::string name = "t" + std::to_string(n), net = "10." + std::to_string(10 + 2 * n) + ".0.",
                      netB = "10." + std::to_string(11 + 2 * n) + ".0.";
    ++n;
    const std::string create =
        element("create_zeph2", "<name>" + name + "</name><ip_addr_a>" + net + "1</ip_addr_a><ip_mask_a>255.255.255.0</"
                                "ip_mask_a><ip_addr_b>" + netB + "1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                                "<ip_addr_admin>" + netB + "2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>"
                                "<mode>" + c.from + "</mode>");
    ASSERT_TRUE(apply(create)) << lastText();
    CZephDevice* d = CZephDevice::FindByName(name);
    ASSERT_NE(d, nullptr);
    // Cleared after creation, so that a flag found set at the end stems from the change of mode.
    d->SetUpdateNeededFirst(0);
    SetExpectedConfigurationType("network");
    // The create command now stands before the start mark and just declares the device; the set
    // command after the mark is the part that runs. The object d points to is therefore the one
    // that changes.
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type network?>\n<root>" +
                             create + "<?processing start?>" +
                             element("set_network_zeph", "<name>" + name + "</name><mode>" + c.to + "</mode>") + "</root>";
    ASSERT_EQ(ReadConfigurationScriptText(text), SCRIPT_S_OK) << lastText();
    SetApplyConfigurationType("network");
    ASSERT_TRUE(ApplyDescriptors(1, true)) << lastText();
    EXPECT_EQ(d->IsInstalled() != 0, c.installed) << c.from << " to " << c.to;
    EXPECT_EQ(d->IsTransparent() != 0, c.transparent) << c.from << " to " << c.to;
    EXPECT_EQ(d->IsUpdateNeededFirst() != 0, c.updateNeeded) << c.from << " to " << c.to;
  }
}
