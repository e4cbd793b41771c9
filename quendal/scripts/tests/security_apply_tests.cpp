// The security-policy script applied onto a topology made by the network script's commands.
#include "apply_fixture.h"
#include "app/quendalapp.h"
#include "model/domain.h"
#include "samples.h"

namespace {

// Interface B in a subnet of its own (router mode) and the administration pair on it.
const std::string kB2 = "<ip_addr_b>10.12.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                        "<ip_addr_admin>10.12.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>";

// Builds one create_system command. The roles arrive as one comma-separated string and leave as
// one object_role element each; an empty behind leaves that element out altogether, since an empty
// element would not be the same as none.
std::string host(const std::string& name, const std::string& address, const std::string& roles = "",
                 const std::string& behind = "") {
  std::string r;
  // With "server_syslog,supervisor,server_OCSP" the commas are at 13 and 24: the pieces are 0 to
  // 13, 14 to 24 and 25 to 36. An empty string skips the loop, so the host gets no role.
  for (std::size_t at = 0; at < roles.size();) {
    // After the last comma find returns npos; taking the smaller of it and the size ends the last
    // piece at the end of the string, and at then becomes size + 1, which stops the loop.
    const std::size_t end = std::min(roles.find(',', at), roles.size());
    r += element("object_role", roles.substr(at, end - at));
    at = end + 1;
  }
  return element("create_system", "<name>" + name + "</name>" + (behind.empty() ? "" : "<behind>" + behind + "</behind>") +
                                      "<ip_addr>" + address + "</ip_addr>" + r);
}

// Every alarm and filter of a complete device profile.
std::string allAlarmsAndFilters(const std::string& filter) {
  // Walks the group table, so a group added there reaches the profile without a change here.
  // Alarms get the fixed pair 7 and day, which the profile test looks for later; the argument sets
  // the filters only.
  std::string out;
  for (const SSecurityGroup& g : kSecurityGroups) {
    std::string inner;
    // The index runs from the group's first entry over its count, and the same number picks the
    // tag from the alarm table or from the filter table, depending on the group's kind.
    for (int i = g.first; i < g.first + g.count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      inner += g.alarms ? element(g_Tags.GetTagName(kAlarmTags[k]), "<threshold>7</threshold><period>day</period>")
                        : element(g_Tags.GetTagName(kFilterTags[k]), filter);
    }
    out += element(g_Tags.GetTagName(g.tag), inner);
  }
  return out;
}

// Returns its argument as it is. It gives a braced list a type, and its parentheses keep the
// list's commas from splitting the arguments of the EXPECT macros.
std::vector<std::string> names(const std::vector<std::string>& v) { return v; }

// The records without their changed mark (the model-only host's fields hold no security values).
std::vector<std::string> recordNames(std::vector<std::string> records) {
  // The mark is the last character of a record. Records must not be empty here, since pop_back on
  // an empty string is undefined.
  for (auto& r : records) r.pop_back();
  return records;
}

}  // namespace

// A host whose domain view refuses drops on a domain named "closed".
struct DomainRecordingHost : RecordingHost {
  // Mask of the security levels the domain view allows, handed out by GetAllowedSecurityTypes. All
  // 16 bits are set to start with, so a level is refused only in a test that narrows the mask.
  std::uint16_t allowedLevels = 0xFFFF;
  // Counts the SetModified calls, so that a test can tell that a command touched the document.
  int modified = 0;
  // The answer depends on the target alone; the source is not looked at. A target without an
  // object or without a name accepts the drop.
  int CanDropItem(CXelTreeItem* source, CXelTreeItem* target) override {
    CXelObject* o = target->GetObject();
    // rfind from position 0 is a prefix test, not an equality test. The refusal cases depend on
    // this, because they add a suffix to the domain name: "closed_7" must refuse drops as "closed"
    // does.
    return o && o->GetName() && std::string(o->GetName()).rfind("closed", 0) == 0 ? 0 : 1;
  }
  // Asked with the domain's item of the domain view.
  std::uint16_t GetAllowedSecurityTypes(CXelTreeItem* item) override {
    // Only a domain item directly under the root of the domain view gets the mask. Asked with null
    // or with an item from elsewhere, the answer is 0, which allows no level, so a command passing
    // the wrong item shows up as a refusal.
    return item && item->GetParent() == GetDomainViewRootItem() && item->GetObjectTypeCode() == kTypeDomain ? allowedLevels
                                                                                                             : 0;
  }
  void SetModified() override { ++modified; }
};

// Fixture for the security commands. SetUp makes the devices, hosts and stations with a network
// script, each test then applies security scripts through security() and looks at the model, the
// messages and the host's records. The names z1, z2, z3, m1, sys, dh, plain, au, up, behind1, sub
// and audit used in the tests come from here.
class SecurityApply : public ScriptApplyTest {
 protected:
  void SetUp() override {
    // The base comes first, because the lines below already use roots_.
    ScriptApplyTest::SetUp();
    // The two special domains stand in the view before any script runs. Tests find them by
    // position after the created domains, so the order of these two calls matters.
    roots_.domains->AddChild(CXelTunnel::GetInstance());
    roots_.domains->AddChild(CXelForward::GetInstance());
    // The rule list is a global shared by all tests of the program, so it is emptied before and
    // after each test; a rule left over would change the counts.
    g_QosRules.RemoveAll();
    // The differences between the objects carry the refusal cases: z1 is given no interface B, z2,
    // z3 and m1 have one with an administration pair, "plain" has no role, and behind1 stands
    // behind z1 instead of directly under the Internet. A fatal failure here keeps the test body
    // from running.
    ASSERT_TRUE(apply(element("create_zeph", zephBody("z1", "10.1.0.1")) +
                      element("create_zeph2", zephBody("z2", "10.11.0.1", kB2)) +
                      element("create_zeph3", zephBody("z3", "10.5.0.1", "<ip_addr_b>10.6.0.1</ip_addr_b><ip_mask_b>255.255.255.0"
                                                                   "</ip_mask_b><ip_addr_admin>10.6.0.2</ip_addr_admin>"
                                                                   "<ip_mask_admin>255.255.255.0</ip_mask_admin>")) +
                      element("create_morl", zephBody("m1", "10.3.0.1", "<ip_addr_b>10.4.0.1</ip_addr_b><ip_mask_b>255.255.255.0"
                                                                   "</ip_mask_b><ip_addr_admin>10.4.0.2</ip_addr_admin>"
                                                                   "<ip_mask_admin>255.255.255.0</ip_mask_admin>")) +
                      host("sys", "10.7.0.1", "server_syslog,supervisor,server_OCSP") + host("dh", "10.7.0.2", "server_dhcp") +
                      host("plain", "10.7.0.3") + host("au", "10.7.0.4", "server_yrt_audit") +
                      host("up", "10.7.0.5", "server_software_update") + host("behind1", "10.1.0.9", "", "z1") +
                      element("create_submanager", "<name>sub</name><ip_addr>10.9.0.5</ip_addr>") +
                      element("create_yrt", "<name>audit</name><ip_addr>10.9.0.6</ip_addr>")))
        << lastText();
    // Drops the messages and records of the set-up, so that the exact comparisons in the tests see
    // only what the security script caused.
    state_.presenter.clear();
    host_.records.clear();
  }
  void TearDown() override {
    // Done before the base takes its own set-up down, in the reverse order of SetUp.
    g_QosRules.RemoveAll();
    ScriptApplyTest::TearDown();
  }
  // Applies a body as a security_policy script; the started flag is passed on as it is. The result
  // is true when the script was applied, which can still go with a message, as the Halvex test
  // shows.
  bool security(const std::string& body, bool started = true) { return apply(body, started, "security_policy"); }
  // 0 stands for "no message", the same value the case tables use for a script that applies.
  unsigned lastId() const { return ids().empty() ? 0u : ids().back(); }
  // The names of the items under an item.
  static std::vector<std::string> childNames(CXelTreeItem* item) {
    std::vector<std::string> out;
    // An item without an object or a name appears as "?" instead of being left out, so positions
    // in the result match positions in the tree.
    for (CXelTreeItem* c : item->GetChildren()) out.push_back(c->GetObject() && c->GetObject()->GetName() ? c->GetObject()->GetName() : "?");
    return out;
  }
};

// One script defines the profile p, sets z2 from values in its own command and sets z3 from p.
// Both ways of giving a policy are so checked against the same apply.
TEST_F(SecurityApply, DevicePolicyFromTheCommandAndFromAProfile) {
  CZephDevice* z2 = CZephDevice::FindByName("z2");
  CZephDevice* z3 = CZephDevice::FindByName("z3");
  // Seeds an entry that the script does not name: it has to be gone afterwards, which shows that
  // the command replaces the list and does not add to it.
  z2->GetDhcpServers().push_back("old");
  // The profile has no OCSP list, so this entry must survive the apply; an emptied list would show
  // that the profile had overwritten it.
  z3->GetOcspServerList().push_back("sys");
  ASSERT_TRUE(security(
      element("create_security_policy_zeph_profile",
              "<name>p</name><x_flag>forward</x_flag><u_flag>drop</u_flag><s_flag>don't_verify</s_flag><perso>zrt</perso>"
              "<optimized>full_aes</optimized><add_server_syslog>sys</add_server_syslog>"
              "<restrict_mib2_access>yes</restrict_mib2_access>" + allAlarmsAndFilters("no")) +
      element("set_security_policy_zeph",
              "<name>z2</name><x_flag>drop</x_flag><s_flag>verify</s_flag><path_thru_supervisor>sys</path_thru_supervisor>"
              "<add_server_dhcp>dh</add_server_dhcp><add_server_yrt_audit>au</add_server_yrt_audit>"
              "<add_server_software_update>up</add_server_software_update><add_server_OCSP>sys</add_server_OCSP>"
              "<add_server_syslog>sys</add_server_syslog><remove_server_syslog>sys</remove_server_syslog>"
              "<add_get_trap_supervisor>sys</add_get_trap_supervisor><remove_get_trap_supervisor>sys"
              "</remove_get_trap_supervisor>"
              "<network_alarms><forbidden_port><period>hour</period><threshold>4</threshold></forbidden_port></network_alarms>"
              "<misc_filters><arp>yes</arp></misc_filters><authentication_alarms><failed_requests><threshold>2</threshold>"
              "<period>10_seconds</period></failed_requests></authentication_alarms><cik_mode>nbx_cik</cik_mode>") +
      element("set_security_policy_zeph", "<name>z3</name><security_policy_profile>p</security_policy_profile>"
                                          "<x_flag>drop</x_flag>")))
      << lastText();
  // Returning true is not enough: an applied script may still have shown a warning, and here none
  // is expected.
  EXPECT_TRUE(ids().empty()) << lastText();
  EXPECT_EQ(z2->m_xPolicy, "Drop");
  EXPECT_EQ(z2->m_sPolicy, "Verify");
  // The supervisor given by path_thru_supervisor lands in the SNMP supervisor list, while the trap
  // supervisors have the separate list checked further down.
  EXPECT_EQ(z2->GetSnmpSupervisorList(), names({"sys"}));
  EXPECT_EQ(z2->GetDhcpServers(), names({"dh"}));  // the list replaced
  EXPECT_EQ(z2->GetAuditServers(), names({"au"}));
  EXPECT_EQ(z2->GetUpdateServers(), names({"up"}));
  EXPECT_TRUE(z2->GetSyslogServers().empty());  // added, then removed
  EXPECT_TRUE(z2->GetSupervisorServers().empty());
  EXPECT_EQ(z2->GetOcspServerList(), names({"sys"}));
  // The casts choose the alarm group, since each group counts its alarms from its own index: 4 is
  // forbidden_port among the network alarms, and 2 below is failed_requests among the
  // authentication alarms.
  EXPECT_EQ(static_cast<CNetAlarms&>(*z2).GetCount(4), 4);
  // Periods are held in seconds, so "hour" becomes 3600. The script gives the period before the
  // threshold here and the other way round for failed_requests; both orders must work.
  EXPECT_EQ(static_cast<CNetAlarms&>(*z2).GetPeriod(4), 3600);
  EXPECT_EQ(static_cast<CAuthAlarms&>(*z2).GetCount(2), 2);
  EXPECT_TRUE(z2->IsFilterApplied(27));
  // The filter counts as applied while its byte is 0, so the byte must not be read as a plain on
  // and off flag.
  EXPECT_EQ(z2->GetProtocolFilters()[2], 0);  // ARP's byte of the record
  EXPECT_EQ(z2->GetCikMode(), 1);
  // The profile lends its values, not the command's own, and no OCSP list.
  EXPECT_EQ(z3->m_xPolicy, "Forward");
  EXPECT_EQ(z3->m_uPolicy, "Drop");
  EXPECT_EQ(z3->m_sPolicy, "Don't verify");
  EXPECT_EQ(z3->GetSyslogServers(), names({"sys"}));
  EXPECT_EQ(z3->GetOcspServerList(), names({"sys"}));
  EXPECT_EQ(z3->GetRestrictMib2Access(), 1);
  EXPECT_TRUE(z3->IsFullAesCryptography());
  EXPECT_EQ(z3->GetPersoSource(), 0);
  // 7 is the threshold that allAlarmsAndFilters writes for each alarm, so it can have come only
  // through the profile.
  EXPECT_EQ(static_cast<CNetAlarmsZEPH&>(*z3).GetCount(2), 7);
  // The profile was built with "no" for each filter, and no index may be left applied. The index
  // is printed to name the filter that fails.
  for (int i = 0; i < CZephDevice::kProtocolFilterCount; ++i) EXPECT_FALSE(z3->IsFilterApplied(i)) << i;
  // A record in each pass.
  EXPECT_EQ(recordNames(host_.records), (std::vector<std::string>{"Set ZEPH2 Properties:z2", "Set ZEPH3 Properties:z3",
                                                                 "Set ZEPH2 Properties:z2", "Set ZEPH3 Properties:z3"}));
}

// A command before the processing start mark is read but has no effect. With one such command in
// the script, the lists of an active command are added to, not replaced as in the test before.
TEST_F(SecurityApply, ListsStayWhenACommandIsInactive) {
  CZephDevice* z2 = CZephDevice::FindByName("z2");
  z2->GetSyslogServers().push_back("old");
  SetExpectedConfigurationType("security_policy");
  // The text is put together by hand because the start mark has to fall between two commands: z1
  // stands before it and z2 after it.
  const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type security_policy?>\n<root>\n" +
                           element("set_security_policy_zeph", "<name>z1</name>") + "<?processing start?>\n" +
                           element("set_security_policy_zeph", "<name>z2</name><add_server_syslog>sys</add_server_syslog>") +
                           "</root>\n";
  // Reading fills registry 1 and applying works from it, so reading must succeed first. The
  // expected type is set before the read and the type to apply before the apply.
  ASSERT_EQ(ReadConfigurationScriptText(text), SCRIPT_S_OK) << lastText();
  SetApplyConfigurationType("security_policy");
  ASSERT_TRUE(ApplyDescriptors(1, true)) << lastText();
  // "old" stays in front and "sys" is appended; the replacing behaviour would have left "sys"
  // alone.
  EXPECT_EQ(z2->GetSyslogServers(), names({"old", "sys"}));
  // z2 has its record from each of the two passes; z1, whose command is inactive, has none.
  EXPECT_EQ(recordNames(host_.records), (std::vector<std::string>{"Set ZEPH2 Properties:z2", "Set ZEPH2 Properties:z2"}));
}

// Each case is one script with one thing wrong, run on the same topology without a new set-up in
// between. The last case is the counterpart that must apply: a MORL takes aes when zrt is given
// with it.
TEST_F(SecurityApply, DevicePolicyRefusals) {
  const std::string zeph = "set_security_policy_zeph";
  struct Case {
    const char* what;
    std::string body;
    unsigned id;  // the last message; 0 applied
  } cases[] = {
      {"no such device", element(zeph, "<name>zz</name>"), IDS_SCRIPT_DEVICE_UNDECLARED},
      {"server that is no host", element(zeph, "<name>z2</name><add_server_syslog>nobody</add_server_syslog>"),
       IDS_SCRIPT_HOST_UNDECLARED},
      {"supervisor that is no host", element(zeph, "<name>z2</name><add_get_trap_supervisor>x</add_get_trap_supervisor>"),
       IDS_SCRIPT_SUPERVISOR_UNDECLARED},
      {"host without the role", element(zeph, "<name>z2</name><add_server_syslog>plain</add_server_syslog>"),
       IDS_SCRIPT_ROLE_MISSING},
      {"audit host without the role", element(zeph, "<name>z2</name><add_server_yrt_audit>up</add_server_yrt_audit>"),
       IDS_SCRIPT_ROLE_MISSING},
      {"DHCP relay not in router mode", element(zeph, "<name>z1</name><add_server_dhcp>dh</add_server_dhcp>"),
       IDS_SCRIPT_DHCP_ROUTER_MODE},
      {"server to remove not there", element(zeph, "<name>z2</name><remove_server_software_update>up</remove_server_software_update>"),
       IDS_SCRIPT_SERVER_TO_REMOVE},
      {"zrt on the first model", element(zeph, "<name>z1</name><perso>zrt</perso>"), IDS_SCRIPT_PERSO_VALUE},
      {"smartcard on a MORL", element(zeph, "<name>m1</name><perso>smartcard</perso>"), IDS_SCRIPT_PERSO_VALUE},
      {"aes on the first model", element(zeph, "<name>z1</name><optimized>aes</optimized>"), IDS_SCRIPT_PERSO_VALUE},
      {"des3 without smart card", element(zeph, "<name>z3</name><optimized>des3</optimized>"), IDS_SCRIPT_PERSO_VALUE},
      {"smart-card CIK on the first model", element(zeph, "<name>z1</name><cik_mode>smartcard_cik</cik_mode>"),
       IDS_SCRIPT_INVALID_PARAMETER},
      {"smartcard with the manager outside the admin subnet", element(zeph, "<name>z1</name><perso>smartcard</perso>"),
       IDS_SCRIPT_SECURITY_ADDRESSES},
      {"aes on a MORL", element(zeph, "<name>m1</name><optimized>aes</optimized><perso>zrt</perso>"), 0},
  };
  // Messages and records pile up across applies, so both are emptied for each case; otherwise the
  // last message could be that of an earlier case.
  for (const auto& c : cases) {
    state_.presenter.clear();
    host_.records.clear();
    // The apply must succeed exactly when the case expects no message, so a refusal that shows its
    // message but still returns true fails as well.
    EXPECT_EQ(security(c.body), c.id == 0) << c.what << ": " << lastText();
    // The address refusal shows two messages in a row. For that case the one before the last is
    // compared with IDS_SCRIPT_GATEWAY_NEEDED, and the report that follows it is checked by its
    // text after the loop. With fewer than two messages 0 is compared, which fails without reading
    // outside the list.
    EXPECT_EQ(c.id == IDS_SCRIPT_SECURITY_ADDRESSES ? (ids().size() >= 2 ? ids()[ids().size() - 2] : 0u) : lastId(),
              c.id == IDS_SCRIPT_SECURITY_ADDRESSES ? IDS_SCRIPT_GATEWAY_NEEDED : c.id)
        << c.what << ": " << lastText();
    // The model rules' refusals have no icon.
    if (c.id == IDS_SCRIPT_PERSO_VALUE || c.id == IDS_SCRIPT_INVALID_PARAMETER) {
      // The bits 0xF0 of a message box style hold the icon, so zero there means that none was
      // asked for.
      EXPECT_EQ(state_.presenter.messages().back().style & 0xF0u, 0u) << c.what;
    }
    // A refusal in pass 1 leaves no record; one in pass 2 leaves the record of pass 1 only.
    EXPECT_LE(host_.records.size(), c.id == 0 ? 2u : 1u) << c.what;
  }
  // The report pads every value, the interface code too.
  state_.presenter.clear();
  // Repeats the smart-card case alone, so that the last message is the address report.
  EXPECT_FALSE(security(element(zeph, "<name>z1</name><perso>smartcard</perso>")));
  // The interface code 2 is printed like an address, four groups of three digits, which gives
  // 000.000.000.002.
  EXPECT_NE(lastText().find("Interface to manager '000.000.000.002'"), std::string::npos) << lastText();
  EXPECT_NE(lastText().find("Manager address : '010.000.000.254'"), std::string::npos) << lastText();
}

// A warning, not a refusal: the script applies, the supervisor is left out of the device's list
// and the user is told.
TEST_F(SecurityApply, PassThroughSupervisorsOfTheHalvexAreShownAndLeftOut) {
  CZephDevice* z2 = CZephDevice::FindByName("z2");
  // No command of the set-up makes a Halvex device, so the model of z2 is switched in place.
  z2->SetDeviceModel(ModelHalvex);
  ASSERT_TRUE(security(element("set_security_policy_zeph", "<name>z2</name><add_path_thru_supervisor>sys"
                                                           "</add_path_thru_supervisor>")))
      << lastText();
  // Exactly one message is expected, although the apply goes through two passes.
  EXPECT_EQ(ids(), std::vector<unsigned>{IDS_SCRIPT_PATH_THRU_HALVEX});
  EXPECT_TRUE(z2->GetSnmpSupervisorList().empty());
  z2->SetDeviceModel(ModelZeph);
}

// Covers a whole domain script: the domains first, then their members, then the objects of the two
// special domains, which have to find the domains and devices they name.
TEST_F(SecurityApply, DomainsMembersAndSpecialDomains) {
  DomainRecordingHost domains;
  // While this scope lives, the engine calls the local host in place of the fixture's. That is why
  // host_ ends with no record and the domain records are looked for in the local one.
  ScopedScriptApplyHost scope(domains);
  ASSERT_TRUE(security(
      element("create_domain", "<name>d1</name><security_level>Forward</security_level><all_ip_securization>yes"
                               "</all_ip_securization><SAs_generation_by_IKE>yes</SAs_generation_by_IKE>"
                               "<add_root_device>z1</add_root_device><add_server>sys</add_server>") +
      element("create_domain", "<name>d2</name><domain_type>server_OCSP</domain_type><security_level>Tunnel_AES"
                               "</security_level><all_ip_securization>yes</all_ip_securization><index>12</index>"
                               "<add_OCSP_primary_server>sys</add_OCSP_primary_server>"
                               "<OCSP_policy>OCSP_policy_backup_CRL</OCSP_policy><comments>a</comments>") +
      element("create_domain", "<name>d3</name><security_level>Cipher</security_level><all_ip_securization>no"
                               "</all_ip_securization>") +
      element("add_to_domain", "<name>d1</name><object>z1</object>") +
      element("add_to_domain", "<name>d1</name><object>sys</object>") +
      element("add_to_domain", "<name>d1</name><object>behind1</object><behind>z1</behind>") +
      element("add_to_domain", "<name>d2</name><object>audit</object>") +
      element("add_to_special_domain", "<name>ipsec_forwarding</name><object_a>plain</object_a><object_a>z3</object_a>"
                                       "<behind>z2</behind>") +
      element("add_to_special_domain", "<name>admin_forwarding</name><object_b>sub</object_b><behind>z3</behind>")))
      << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  CVpnDomain* d1 = CVpnDomain::FindByName("d1");
  CVpnDomain* d2 = CVpnDomain::FindByName("d2");
  CVpnDomain* d3 = CVpnDomain::FindByName("d3");
  ASSERT_TRUE(d1 && d2 && d3);
  // Domains without an index are numbered from 33 on. d2 asks for 12 and uses up none of these
  // numbers, so d3 gets 34, not 35.
  EXPECT_EQ(d1->GetNumber(), 33u);
  EXPECT_EQ(d2->GetNumber(), 12u);
  EXPECT_EQ(d3->GetNumber(), 34u);
  // Forward: both flags 0 whatever the script says.
  EXPECT_EQ(d1->IsAllIpSecurization(), 0);
  EXPECT_EQ(d1->IsIkeSaGeneration(), 0);
  // d1 gives no domain_type and gets role 1; d2 with server_OCSP gets 64.
  EXPECT_EQ(d1->GetRole(), 1u);
  // z1 is named as root device by create_domain before add_to_domain makes it a member, so the two
  // commands may come in this order within one script.
  EXPECT_EQ(d1->GetRootDevices().size(), 1u);
  EXPECT_STREQ(d1->GetSelectedServer()->GetName(), "sys");
  EXPECT_EQ(d2->GetRole(), 64u);
  // Tunnel_AES is held as 7 and, below, Cipher as 3. d2 is not a Forward domain, so its "yes" for
  // all_ip_securization is kept as 1.
  EXPECT_EQ(d2->GetSecurityLevel(), 7);
  EXPECT_EQ(d2->IsAllIpSecurization(), 1);
  EXPECT_EQ(d2->GetOcspPolicy(), 2);
  EXPECT_STREQ(d2->GetOcspPrimaryServer()->GetName(), "sys");
  EXPECT_EQ(d2->GetComments(), "a");
  EXPECT_EQ(d3->GetSecurityLevel(), 3);
  // The domains before the two special domains, members in their place.
  CXelTreeItem* root = roots_.domains;
  // The created domains keep the order of the script and are put in front of the special domains,
  // which were in the view from the start.
  EXPECT_EQ(childNames(root), (std::vector<std::string>{"d1", "d2", "d3", "Special IPSEC Forwarding", "Special Admin Forwarding"}));
  // behind1 is missing at this level because its command names z1 as the device it is behind; the
  // next check finds it under the item of z1 within the domain.
  EXPECT_EQ(childNames(root->GetChildren()[0]), (std::vector<std::string>{"z1", "sys"}));
  EXPECT_EQ(childNames(root->GetChildren()[0]->GetChildren()[0]), std::vector<std::string>{"behind1"});
  EXPECT_EQ(childNames(root->GetChildren()[1]), std::vector<std::string>{"audit"});
  // A special domain holds an item for the device named by behind, and below it the two channels.
  // object_a fills the first and object_b the second. at(0) throws if the device's item is
  // missing, where an index would read past the list.
  CXelTreeItem* z2Special = root->GetChildren()[3]->GetChildren().at(0);
  EXPECT_EQ(childNames(z2Special), (std::vector<std::string>{"Channel A", "Channel B"}));
  EXPECT_EQ(childNames(z2Special->GetChildren()[0]), (std::vector<std::string>{"plain", "z3"}));
  // The channel that got no object is still there, only empty, so readers may rely on two
  // children.
  EXPECT_TRUE(z2Special->GetChildren()[1]->GetChildren().empty());
  // object_b went to the second channel of z3, and in the other special domain, at index 4.
  EXPECT_EQ(childNames(root->GetChildren()[4]->GetChildren().at(0)->GetChildren()[1]), std::vector<std::string>{"sub"});
  // None of them writes a record; each domain has its modification record.
  EXPECT_EQ(host_.records.size(), 0u);
  // One record for each domain, where a device policy leaves one in each pass. The membership
  // commands add none.
  EXPECT_EQ(recordNames(domains.records), (std::vector<std::string>{"Set Domain Properties:d1", "Set Domain Properties:d2",
                                                                     "Set Domain Properties:d3"}));
}

// Each case brings its own domain and must fail with its last message as given. The local host
// supplies both the refused drop and the level mask.
TEST_F(SecurityApply, DomainAndMembershipRefusals) {
  DomainRecordingHost domains;
  ScopedScriptApplyHost scope(domains);
  // The first domain without an index gets 33, which is the number the "a number taken" case then
  // asks for.
  const std::string d = element("create_domain", "<name>d1</name><security_level>Transport_AES</security_level>"
                                                 "<all_ip_securization>no</all_ip_securization>");
  // The name alone makes the host refuse drops onto this domain; creating it is still allowed.
  const std::string closed = element("create_domain", "<name>closed</name><security_level>Forward</security_level>"
                                                      "<all_ip_securization>no</all_ip_securization>");
  struct Case {
    const char* what;
    std::string body;
    unsigned id;
  } cases[] = {
      {"name of 33 characters", element("create_domain", "<name>" + std::string(33, 'n') + "</name><security_level>Forward"
                                                         "</security_level><all_ip_securization>no</all_ip_securization>"),
       246},
      {"a number taken", d + element("create_domain", "<name>d2</name><security_level>Forward</security_level>"
                                                      "<all_ip_securization>no</all_ip_securization><index>33</index>"),
       IDS_SCRIPT_NOT_PLACED},
      {"root device that is no device",
       element("create_domain", "<name>d2</name><security_level>Forward</security_level><all_ip_securization>no"
                                "</all_ip_securization><add_root_device>sys</add_root_device>") +
           element("add_to_domain", "<name>d2</name><object>sys</object>"),
       IDS_SCRIPT_ROOT_NOT_DEVICE},
      {"OCSP server that is no host",
       element("create_domain", "<name>d2</name><security_level>Forward</security_level><all_ip_securization>no"
                                "</all_ip_securization><add_OCSP_primary_server>z1</add_OCSP_primary_server>"),
       IDS_SCRIPT_SERVER_NOT_SYSTEM},
      {"member behind no device", d + element("add_to_domain", "<name>d1</name><object>sys</object><behind>zz</behind>"),
       IDS_SCRIPT_MEMBER_NOT_DEVICE},
      {"member not directly under the Internet", d + element("add_to_domain", "<name>d1</name><object>behind1</object>"),
       IDS_SCRIPT_MEMBER_MISSING},
      {"a sub-manager", d + element("add_to_domain", "<name>d1</name><object>sub</object>"), IDS_SCRIPT_MEMBER_KIND},
      {"a drop refused", closed + element("add_to_domain", "<name>closed</name><object>sys</object>"),
       IDS_SCRIPT_DROP_REFUSED},
      {"special domain device missing",
       element("add_to_special_domain", "<name>ipsec_forwarding</name><object_a>plain</object_a><behind>zz</behind>"),
       IDS_SCRIPT_SPECIAL_NOT_DEVICE},
      {"special object not appropriate",
       element("add_to_special_domain", "<name>ipsec_forwarding</name><object_a>sub</object_a><behind>z2</behind>"),
       IDS_SCRIPT_OBJECT_UNDECLARED},
      {"admin forwarding refuses a host",
       element("add_to_special_domain", "<name>admin_forwarding</name><object_a>plain</object_a><behind>z2</behind>"),
       IDS_SCRIPT_OBJECT_UNDECLARED},
      {"the Internet as the device",
       element("add_to_special_domain", "<name>admin_forwarding</name><behind>the_internet</behind>"),
       IDS_SCRIPT_SPECIAL_OBJECT_MISSING},
      {"domain policy of no domain", element("set_security_policy_domain", "<name>zz</name>"), IDS_SCRIPT_DOMAIN_UNDECLARED},
      {"role tested against the level before the command",
       d + element("set_security_policy_domain", "<name>d1</name><domain_type>server_software_update</domain_type>"
                                                 "<security_level>Forward</security_level>"),
       IDS_SCRIPT_TYPE_NOT_ALLOWED},
      {"a level without its allowed bit",
       d + element("set_security_policy_domain", "<name>d1</name><security_level>Cipher</security_level>"),
       IDS_SCRIPT_LEVEL_NOT_ALLOWED},
      {"removing a root device it has not",
       d + element("set_security_policy_domain", "<name>d1</name><remove_root_device>z1</remove_root_device>"),
       IDS_SCRIPT_ROOT_TO_REMOVE},
      {"removing a server it has not",
       d + element("set_security_policy_domain", "<name>d1</name><remove_server>sys</remove_server>"),
       IDS_SCRIPT_NOT_CURRENT_SERVER},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Domains of their own per case: a failed apply leaves the reset of the configuration to the
    // document.
    std::string body = c.body;
    // The case number makes the names differ, for instance d1_4 in the fifth case, so that a
    // domain left by an earlier case cannot cause a refusal for its name.
    const std::string suffix = "_" + std::to_string(n++);
    // Puts the suffix in front of the bracket that closes the name, so "d1" becomes "d1_4"
    // wherever a name element holds it, in the creating command and in those referring to it
    // alike. Searching on from at + 1 avoids finding the same place again. Objects, devices and
    // the 33-character name are untouched.
    for (const char* name : {"<name>d1", "<name>d2", "<name>closed"})
      for (auto at = body.find(name); at != std::string::npos; at = body.find(name, at + 1))
        body.insert(body.find('<', at + 1), suffix);
    state_.presenter.clear();
    EXPECT_FALSE(security(body)) << c.what;
    EXPECT_EQ(lastId(), c.id) << c.what << ": " << lastText();
  }
  // A name that a domain of the configuration bears.
  ASSERT_TRUE(security(d)) << lastText();
  state_.presenter.clear();
  // The plain name d1 is still free after the suffixed cases, so the first apply succeeds and the
  // second meets the domain that the first one left in the configuration.
  EXPECT_FALSE(security(d));
  EXPECT_EQ(lastText(), "The \"create_domain\" command could not place \"d1\": a domain of that name exists.");
  state_.presenter.clear();
  EXPECT_FALSE(security(element("set_security_policy_domain", "<name>zz</name>")));
  EXPECT_EQ(lastText(), "Domain \"zz\" referenced by add_to_domain not declared.");
}

// Creates a domain and changes it within one script, then changes it again with scripts of their
// own. The pointer d is kept throughout, since the command alters the domain in place.
TEST_F(SecurityApply, DomainPolicyChangesAnExistingDomain) {
  DomainRecordingHost domains;
  ScopedScriptApplyHost scope(domains);
  // The root devices and the server of a domain are declared members in the same script.
  ASSERT_TRUE(security(element("create_domain", "<name>d</name><security_level>Tunnel_AES</security_level>"
                                                "<all_ip_securization>yes</all_ip_securization><add_server>sys</add_server>"
                                                "<add_root_device>z2</add_root_device>") +
                       element("add_to_domain", "<name>d</name><object>z2</object>") +
                       element("add_to_domain", "<name>d</name><object>z3</object>") +
                       element("add_to_domain", "<name>d</name><object>sys</object>") +
                       element("set_security_policy_domain",
                               "<name>d</name><security_level>Transport_DES3</security_level><add_root_device>z2"
                               "</add_root_device><add_root_device>z3</add_root_device><remove_root_device>z3"
                               "</remove_root_device><add_server>sys</add_server><remove_server>sys</remove_server>")))
      << lastText();
  CVpnDomain* d = CVpnDomain::FindByName("d");
  ASSERT_NE(d, nullptr);
  // Transport_DES3 is held as 4; the 7 of Tunnel_AES from the create command must be gone.
  EXPECT_EQ(d->GetSecurityLevel(), 4);
  EXPECT_EQ(d->IsAllIpSecurization(), 1);  // not given: kept
  EXPECT_EQ(d->GetRole(), 1u);             // not given: kept, not tested
  ASSERT_EQ(d->GetRootDevices().size(), 1u);  // z2 not appended twice, z3 added then removed
  // Taking z3 off the root devices and sys off the server leaves both as members of the domain, in
  // the order in which they were added.
  EXPECT_EQ(childNames(roots_.domains->GetChildren()[0]), (std::vector<std::string>{"z2", "z3", "sys"}));
  // sys was already the server when the command added it again; the removal after it leaves no
  // server at all.
  EXPECT_EQ(d->GetSelectedServer(), nullptr);
  // Only that the document was marked is checked; the number of calls is left open.
  EXPECT_GT(domains.modified, 0);
  domains.modified = 0;
  // A level whose bit the view does not allow is refused after it was set.
  domains.allowedLevels = 1 | 8;
  state_.presenter.clear();
  EXPECT_FALSE(security(element("set_security_policy_domain", "<name>d</name><security_level>Tunnel_AES</security_level>")));
  EXPECT_EQ(lastText(), "Security policy Tunnel_AES not allowed for domain \"d\".");
  // Opens the mask again, so that the next command tests the Forward rule and not the allowed
  // levels.
  domains.allowedLevels = 0xFFFF;
  ASSERT_TRUE(security(element("set_security_policy_domain", "<name>d</name><security_level>Forward</security_level>"
                                                             "<all_ip_securization>yes</all_ip_securization>")));
  // Forward forces the flag to 0 against the "yes" of the script, the same rule as when a domain
  // is created.
  EXPECT_EQ(d->IsAllIpSecurization(), 0);
}

// Host policies with and without a profile, the manager stations and the QoS rules in one script,
// with the model and the records checked for each.
TEST_F(SecurityApply, HostsStationsAndQosRules) {
  CVpnSystem* plain = CVpnSystem::FindByName("plain");
  CVpnSystem* dh = CVpnSystem::FindByName("dh");
  // A port the profile does not name, to show below that the profile's ports are added to those
  // the host had.
  plain->GetPortFilter().AddUnique(22);
  ASSERT_TRUE(security(
      element("create_security_policy_host_profile", "<name>hp</name><security_level>Tunnel_DES3</security_level>"
                                                     "<port_list type=\"forbidden\"><port>80</port><port>443</port></port_list>"
                                                     "<OCSP_server_port>8080</OCSP_server_port>") +
      element("set_security_policy_host", "<name>plain</name><security_policy_profile>hp</security_policy_profile>"
                                          "<security_level>Forward</security_level>") +
      element("set_security_policy_host", "<name>dh</name><security_policy_profile>hp</security_policy_profile>") +
      element("set_security_policy_host", "<name>up</name>") +
      element("set_security_policy_manager", "<name>manager</name><securized>yes</securized>") +
      element("set_security_policy_manager", "<name>sub</name><securized>no</securized>") +
      element("create_qos_rule", "<ip_addr_source>10.0.0.0</ip_addr_source><ip_mask_source>255.0.0.0</ip_mask_source>"
                                 "<port_source_range>1024 2048</port_source_range><dscp_code>0x2e</dscp_code>"
                                 "<protocol>TCP</protocol>") +
      element("create_qos_rule", "<dscp_code>0x1</dscp_code><protocol>all</protocol>") +
      element("create_qos_rule", "<dscp_code>0x1</dscp_code><protocol>all</protocol>") +
      element("create_qos_rule", "<ip_addr_source>10.0.0.1</ip_addr_source><dscp_code>0x1</dscp_code><protocol>all</protocol>") +
      element("delete_qos_rule", "<dscp_code>0x1</dscp_code><protocol>all</protocol>")))
      << lastText();
  // Both hosts take the profile's level and ports; the ports a host had stay.
  for (CVpnSystem* s : {plain, dh}) {
    // Tunnel_DES3 is held as 6. plain also gives Forward in its own command, and the profile wins
    // over it, as it does for devices.
    EXPECT_EQ(s->GetMinimalSecurity(), 6);
    // The list is of type "forbidden", which clears the allowed flag for the whole list.
    EXPECT_EQ(s->GetPortFilter().allowed, 0);
    EXPECT_GE(s->GetPortFilter().IndexOf(80), 0);
    EXPECT_GE(s->GetPortFilter().IndexOf(443), 0);
    EXPECT_EQ(s->GetOcspPortNumber(), 8080u);
  }
  // 22 from before plus 80 and 443 from the profile make three.
  EXPECT_EQ(plain->GetPortFilter().GetCount(), 3);
  CVpnSystem* up = CVpnSystem::FindByName("up");
  // The command for "up" names neither a profile nor a level; 9 is the level held then, and the
  // OCSP port is 0.
  EXPECT_EQ(up->GetMinimalSecurity(), 9);
  EXPECT_EQ(up->GetOcspPortNumber(), 0u);
  EXPECT_EQ(up->GetOcspUrl(), "");
  // The name "manager" reaches the root manager, while "sub" in the next check is looked up among
  // the sub-managers.
  EXPECT_EQ(GetRootManager()->IsSecurized(), 1);
  EXPECT_EQ(CVpnSubManager::FindByName("sub")->IsSecurized(), 0);
  // Both equal rules deleted; the rule with a real address stays.
  ASSERT_EQ(g_QosRules.GetCount(), 2u);
  const QoSRule& first = g_QosRules.Rules()[0];
  EXPECT_EQ(first.sourceAddress, 0x0A000000);
  EXPECT_EQ(first.sourceMask, static_cast<std::int32_t>(0xFF000000u));
  // The rule names no destination, which is held as -1, all bits set.
  EXPECT_EQ(first.destinationAddress, -1);
  EXPECT_EQ(first.sourcePortHigh, 2048);
  // The engine's own code for TCP, not the IP protocol number, which is 6.
  EXPECT_EQ(first.protocol, 1);
  // The code is read as hexadecimal: 0x2e is 2 * 16 + 14 = 46.
  EXPECT_EQ(first.dscp, 46);
  EXPECT_EQ(g_QosRules.Rules()[1].sourceAddress, 0x0A000001);
  // Host, station and domain records only; none for the rules.
  EXPECT_EQ(recordNames(host_.records),
            (std::vector<std::string>{"Set System Properties:plain", "Set System Properties:dh", "Set System Properties:up",
                                      "Set Manager Properties:manager", "Set Manager Properties:sub"}));
  state_.presenter.clear();
  // "audit" exists, but as a yrt station; the command accepts managers only, so the name counts as
  // not declared.
  EXPECT_FALSE(security(element("set_security_policy_manager", "<name>audit</name>")));
  EXPECT_EQ(lastText(), "Manager \"audit\" referenced by \"set_security_policy_manager\" not declared.");
  EXPECT_FALSE(security(element("set_security_policy_host", "<name>nobody</name>")));
  EXPECT_EQ(lastText(), "Host \"nobody\" referenced by \"set_security_policy_host\" not declared.");
}

// Uses the base fixture directly: the copy command belongs to the network script, and each script
// here makes the objects it needs.
class CopyApply : public ScriptApplyTest {};

// The objects and their copies come in one script, so the copies depend on the devices and hosts
// having been made first. A second script then checks the refusal behind a transparent device.
TEST_F(CopyApply, CopiesInTheirPass) {
  ASSERT_TRUE(apply(element("create_zeph", zephBody("z1", "10.1.0.1")) +
                    element("create_zeph", zephBody("t1", "10.3.0.1", "<mode>transparent</mode>")) +
                    element("create_system", "<name>h</name><ip_addr>10.7.0.1</ip_addr>") +
                    element("create_submanager", "<name>sub</name><ip_addr>10.9.0.5</ip_addr>") +
                    element("copy", "<name>h</name><behind>z1</behind>") + element("copy", "<name>sub</name><behind>z1</behind>") +
                    element("copy", "<name>sub</name>")))
      << lastText();
  // The item of z1 in the topology is needed because copies are items of the tree, not new
  // objects.
  CXelTreeItem* z1 = itemOf(CZephDevice::FindByName("z1"));
  ASSERT_NE(z1, nullptr);
  std::vector<std::string> behind;
  for (CXelTreeItem* c : z1->GetChildren()) behind.push_back(c->GetObject()->GetName());
  // Both copies stand below z1 in the order of their commands, under the names of the originals.
  EXPECT_EQ(behind, (std::vector<std::string>{"h", "sub"}));
  // A copy under the Internet where the object already stands adds no item.
  EXPECT_EQ(CVpnSubManager::FindByName("sub")->GetTreeItems(roots_.topology)->size(), 2u);
  state_.presenter.clear();
  // t2 is created in transparent mode in the same script, so the refusal has to see the mode that
  // this very script gives.
  EXPECT_FALSE(apply(element("create_zeph", zephBody("t2", "10.4.0.1", "<mode>transparent</mode>")) +
                     element("create_system", "<name>h2</name><ip_addr>10.7.0.2</ip_addr>") +
                     element("copy", "<name>h2</name><behind>t2</behind>")));
  EXPECT_EQ(lastText(), "Copying \"h2\" System behind \"t2\" device in transparent mode not allowed.");
}

namespace {

// What a device's security policy holds, for comparing a device before and after a round trip.
std::string policyOf(CZephDevice& d) {
  // Joins the values with bars between them, so that a value moving from one field to the next
  // changes the text even if the values are the same.
  std::string out = d.m_xPolicy + "|" + d.m_uPolicy + "|" + d.m_sPolicy + "|" + std::to_string(d.GetCryptography()) +
                    "|" + std::to_string(d.GetCikMode()) + "|" + std::to_string(d.GetRestrictMib2Access()) + "|";
  // The order of the lists is part of the text, and a bar follows each list, empty or not: a
  // server that moves from one list to another therefore shows up as a difference.
  for (auto* list : {&d.GetSnmpSupervisorList(), &d.GetSupervisorServers(), &d.GetSyslogServers(), &d.GetDhcpServers(),
                     &d.GetAuditServers(), &d.GetUpdateServers(), &d.GetOcspServerList()}) {
    for (const auto& n : *list) out += n + ",";
    out += "|";
  }
  // Of the authentication alarms only the counts go in, and of the network alarms only the
  // periods; the other halves are not compared through this text.
  for (int i = 0; i < 4; ++i) out += std::to_string(static_cast<CAuthAlarms&>(d).GetCount(i)) + ",";
  for (int i = 0; i < 5; ++i) out += std::to_string(static_cast<CNetAlarms&>(d).GetPeriod(i)) + ",";
  for (int i = 0; i < CZephDevice::kProtocolFilterCount; ++i) out += d.IsFilterApplied(i) ? "y" : "n";
  return out;
}

}  // namespace

// Goes once round: the model is written to a file, spoilt, restored by reading and applying that
// file, and written again. The model must match its earlier text and the second file must match
// the first.
TEST_F(SecurityApply, DevicePoliciesWrittenReadBackAndWrittenAgain) {
  nbx::test::TempHome home;
  CZephDevice* z2 = CZephDevice::FindByName("z2");
  // The policies are set on the model directly, without a script, so that what is written can have
  // come only from the devices.
  z2->GetAuditServers().push_back("au");
  z2->GetUpdateServers().push_back("up");
  z2->GetSyslogServers().push_back("sys");
  z2->GetOcspServerList().push_back("sys");
  z2->SetFilterApplied(3, 1);
  static_cast<CNetAlarms&>(*z2).SetPair(1, 12, 60);
  CZephDevice* z3 = CZephDevice::FindByName("z3");
  z3->SetCikModeSmartCard();
  z3->GetDhcpServers().push_back("dh");
  std::map<std::string, std::string> before;
  for (const char* n : {"z1", "z2", "z3", "m1"}) {
    // A way to the manager through the administration subnet, which a smart-card personalisation needs.
    CZephDevice* d = CZephDevice::FindByName(n);
    d->SetGatewayToManager((d->GetAdminAddress() & d->GetAdminMask()) | 0xFE);
    // Taken after the seeds and before the first write, this is the state the read-back must
    // restore.
    before[n] = policyOf(*d);
  }
  // Built from each device as the export builds them, with a device whose channel B is empty.
  auto build = [] {
    // Puts one command for each device into registry 1, filled from the device by the constructor,
    // then runs the checks, which also order the commands. Nothing is cleared here: it only
    // appends to the lists.
    for (const char* n : {"z1", "z2", "z3", "m1"})
      GetRegistry(1)[LIST_SET_SECURITY_ZEPH].push_back(std::make_unique<CSetSecurityZephDescriptor>(40, CZephDevice::FindByName(n)));
    auto sp = std::make_unique<CAddToSpecialDomainDescriptor>(32);
    sp->m_name.SetValue("ipsec_forwarding");
    sp->m_behind.SetValue("z2");
    // Only object A gets a value, so the file must hold no object_b element, which is checked
    // below.
    sp->m_objectA.AddValue("plain");
    GetRegistry(1)[LIST_ADD_TO_SPECIAL_DOMAIN].push_back(std::move(sp));
    return CheckSecurityDescriptors(1);
  };
  ASSERT_TRUE(build());
  const std::string first = home.path("first.xml"), second = home.path("second.xml");
  ASSERT_TRUE(WriteSample(false, first));
  // Empties the registry, so that what is applied later comes from the file and not from the
  // commands just built.
  ClearRegistry(1, true);
  const std::string text = ReadBytes(first);
  // The text must equal the stored file byte for byte, so a change to the seeds above, to the
  // set-up or to the writer needs that file changed as well.
  EXPECT_EQ(text, ReadBytes(FixturePath("security_export.xml")));
  EXPECT_NE(text.find("<add_server_yrt_audit>au</add_server_yrt_audit>"), std::string::npos);
  EXPECT_NE(text.find("<add_server_software_update>up</add_server_software_update>"), std::string::npos);
  EXPECT_EQ(text.find("CRL_policy"), std::string::npos);  // no Halvex device
  EXPECT_EQ(text.find("object_b"), std::string::npos);
  // CIK mode only for the ZEPH3 and MORL devices.
  EXPECT_NE(text.find("<name>z3</name>"), std::string::npos);
  // Counts the opening tags and is called on the spot, so the variable is the number itself. Four
  // devices are written, and the two expected are z3 and m1.
  const auto cikModes = [&] {
    int n = 0;
    for (auto at = text.find("<cik_mode>"); at != std::string::npos; at = text.find("<cik_mode>", at + 1)) ++n;
    return n;
  }();
  EXPECT_EQ(cikModes, 2);
  // Read back and applied after the devices' policies were changed: the model as it was.
  for (const char* n : {"z1", "z2", "z3", "m1"}) {
    // Spoils each policy in different ways: an entry lost, one too many, a filter switched off and
    // a value that is wrong. Restoring needs lists replaced, not merely added to.
    CZephDevice* d = CZephDevice::FindByName(n);
    d->GetSyslogServers().clear();
    d->GetAuditServers().push_back("up");
    d->SetFilterApplied(3, 0);
    d->m_xPolicy = "?";
  }
  SetExpectedConfigurationType("security_policy");
  ASSERT_EQ(ReadConfigurationScript(first), SCRIPT_S_OK) << lastText();
  SetApplyConfigurationType("security_policy");
  ASSERT_TRUE(ApplyDescriptors(1, true)) << lastText();
  // Compares with the text taken before the first write, device by device.
  for (const char* n : {"z1", "z2", "z3", "m1"}) EXPECT_EQ(policyOf(*CZephDevice::FindByName(n)), before[n]) << n;
  ASSERT_TRUE(build());
  ASSERT_TRUE(WriteSample(false, second));
  // Writing the restored model gives the same bytes, so a trip through the file loses nothing that
  // the writer puts out.
  EXPECT_EQ(ReadBytes(second), text);
  // The Halvex device's CRL policy is written.
  ClearRegistry(1, true);
  // Turns z2 into a Halvex device for the one field that the file above could not hold.
  z2->SetDeviceModel(ModelHalvex);
  z2->m_crlPolicy = "strict";
  // The constructor copies the policy out of the device, so the result can be looked at without a
  // registry or a file.
  CSetSecurityZephDescriptor halvex(40, z2);
  EXPECT_EQ(halvex.m_security.crlPolicy.GetValue(), "strict");
  // The CIK mode is left unset for this model, as it was for z1 and z2 in the file.
  EXPECT_FALSE(halvex.m_security.cikMode.IsSet());
  z2->SetDeviceModel(ModelZeph2);
}
