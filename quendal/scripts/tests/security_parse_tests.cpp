// The commands of the security-policy script read through the engine's reader from hand-written
// fragments.
#include <gtest/gtest.h>

#include "../src/resource.h"
#include "script_test.h"
#include "scripts/commands.h"
#include "scripts/reader.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// Wraps the body in the frame of a complete script: the XML declaration, two processing
// instructions and one root element. The configuration type written here is the same one that
// read() sets as expected, so the two have to change together.
std::string securityScript(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type security_policy?>\n"
         "<?processing start?>\n<root>\n" +
         body + "\n</root>\n";
}

// The inner text goes in unescaped. That lets calls nest to build blocks, but a literal ampersand
// or angle bracket in it becomes markup. An empty inner text gives a start tag and an end tag
// rather than the short form with a slash, so rows that need the short form write it out.
std::string el(const std::string& tag, const std::string& inner) { return "<" + tag + ">" + inner + "</" + tag + ">"; }

// Puts the threshold before the period. Rows about the other order, or about a missing child,
// compose the element from el() instead. With "4" and "day" the result holds a threshold of 4
// followed by a period of day.
std::string alarm(const std::string& tag, const std::string& threshold, const std::string& period) {
  return el(tag, el("threshold", threshold) + el("period", period));
}

// Every alarm and filter of a complete device profile, each block once.
std::string allAlarmsAndFilters() {
  // Walks kSecurityGroups, where each group gives the tag of its block and a run of rows from
  // first up to, but not including, first + count. Since the tags come from the vocabulary tables,
  // an alarm or filter added to a group there enters the complete profile without an edit here.
  std::string out;
  for (const SSecurityGroup& g : kSecurityGroups) {
    std::string inner;
    for (int i = g.first; i < g.first + g.count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      // One index serves two separate tables, and the group's alarms flag picks which. A group's
      // first is therefore a position within its own table: the same number means one tag among
      // the alarms and another among the filters.
      inner += g.alarms ? alarm(g_Tags.GetTagName(kAlarmTags[k]), "1", "minute")
                        : el(g_Tags.GetTagName(kFilterTags[k]), "yes");
    }
    out += el(g_Tags.GetTagName(g.tag), inner);
  }
  return out;
}

// Followed by allAlarmsAndFilters(), these items make a device profile that is read without any
// message. The rows about incomplete or overfull profiles start from that pair and change one
// thing, so the message they expect can only come from that change.
const std::string kProfileHead = "<name>p</name><x_flag>drop</x_flag><u_flag>forward</u_flag><s_flag>verify</s_flag>"
                                 "<perso>zrt</perso><optimized>aes</optimized><restrict_mib2_access>no</restrict_mib2_access>";

// Adds to the script fixture a way to read a bare body as a whole security script and a way to
// fetch what the read left behind. The tests use the messages recorded by the base fixture as well
// as the returned status.
class SecurityParse : public ScriptTest {
 protected:
  // The expected type has to be set before the text is read, as the script's own
  // configuration_type instruction is part of that text. The status is returned unchecked because
  // many rows want a refusal; callers compare it with SCRIPT_S_OK.
  long read(const std::string& body) {
    SetExpectedConfigurationType("security_policy");
    return ReadConfigurationScriptText(securityScript(body));
  }
  // Finds a descriptor by its C++ type in the security list of side 1, in list order. The pointer
  // is borrowed from the list, so it must not be deleted and is good only while the list still
  // holds the entry.
  template <class T>
  T* sideFirst() {
    // The cast also accepts classes derived from T, so asking for a base class would give
    // whichever relative comes first.
    for (auto& d : GetSecuritySideList(1))
      if (auto* t = dynamic_cast<T*>(d.get())) return t;
    // Null tells that no descriptor of this type was stored. Callers assert on it before they
    // dereference.
    return nullptr;
  }
};

// Each row is one script read on its own, with the exact messages it must give, in order. Several
// values sit just past a limit: 4294967296 is 2 to the power 32, one more than 32 bits hold; 65536
// is one above the highest port; 0x40 is 64, one above the highest DSCP code, while the accepted
// 0x2E is 46. Other rows turn on order: a profile name is refused after an individual item but
// accepted before one.
TEST_F(SecurityParse, MessagesOfEachCommandInOrder) {
  // The command shared by the device rows. Their bodies open with a name, except in the row that
  // expects the missing name to be reported.
  const std::string zeph = "set_security_policy_zeph";
  struct Case {
    // Printed with the last message text when a row fails, since the loop gives every row the same
    // line number.
    const char* what;
    std::string body;
    // For a refused script the list holds the expected messages and then a 0. So
    // {IDS_SCRIPT_MANDATORY, 0} asks for a refusal with that one message, and an empty list asks
    // for success with none. An accepted row proves only that the script passes in silence; values
    // are compared in ValuesAsRead.
    std::vector<unsigned> ids;  // empty: read and checked
  } cases[] = {
      // Device policy: keywords, lists and aliases.
      {"x_flag with a capital", el(zeph, "<name>z</name><x_flag>Drop</x_flag>"), {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"x_flag twice keeps the first", el(zeph, "<name>z</name><x_flag>drop</x_flag><x_flag>forward</x_flag>"), {}},
      {"a name twice in one list",
       el(zeph, "<name>z</name><add_server_syslog>h</add_server_syslog><add_server_syslog>h</add_server_syslog>"),
       {IDS_SCRIPT_DUPLICATED_VALUE, 0}},
      {"alias and its tag fill one list",
       el(zeph, "<name>z</name><path_thru_supervisor>s</path_thru_supervisor>"
                "<add_path_thru_supervisor>s</add_path_thru_supervisor>"),
       {IDS_SCRIPT_DUPLICATED_VALUE, 0}},
      {"added and removed in one command",
       el(zeph, "<name>z</name><add_server_syslog>h</add_server_syslog><remove_server_syslog>h</remove_server_syslog>"),
       {}},
      {"audit and update lists are read",
       el(zeph, "<name>z</name><add_server_yrt_audit>a</add_server_yrt_audit>"
                "<add_server_software_update>u</add_server_software_update>"
                "<remove_server_yrt_audit>a</remove_server_yrt_audit>"
                "<remove_server_software_update>u</remove_server_software_update>"),
       {}},
      // Alarms and filters in and out of their blocks.
      {"alarm with its children in either order",
       el(zeph, "<name>z</name>" + el("network_alarms", el("forbidden_port", el("period", "hour") + el("threshold", "4")))),
       {}},
      {"alarm outside its block", el(zeph, "<name>z</name>" + alarm("frames_in_overflow_eth", "1", "minute")),
       {IDS_SCRIPT_NOT_IN_BLOCK, 0}},
      {"alarm in the other block",
       el(zeph, "<name>z</name>" + el("authentication_alarms", alarm("frames_in_overflow_eth", "1", "minute"))),
       {IDS_SCRIPT_NOT_IN_BLOCK, 0}},
      {"empty alarm anywhere", el(zeph, "<name>z</name><frames_in_overflow_eth/>" + el("icmp_filters", "<forbidden_port/>")),
       {}},
      {"period outside the keywords",
       el(zeph, "<name>z</name>" + el("network_alarms", alarm("forbidden_port", "4", "week"))),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"threshold with a letter", el(zeph, "<name>z</name>" + el("network_alarms", alarm("forbidden_port", "4a", "day"))),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"threshold beyond 32 bits",
       el(zeph, "<name>z</name>" + el("network_alarms", alarm("forbidden_port", "4294967296", "day"))),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"threshold element at command level", el(zeph, "<name>z</name><threshold>3</threshold>"), {}},
      {"alarm cut short at the end of the command",
       el(zeph, "<name>z</name>" + el("network_alarms", "<forbidden_port><threshold>1</threshold></forbidden_port>")),
       {IDS_SCRIPT_TAG_UNEXPECTED, 0}},
      {"filter in the wrong block", el(zeph, "<name>z</name>" + el("tcp_udp_filters", el("echo_reply", "yes"))),
       {IDS_SCRIPT_NOT_IN_BLOCK, 0}},
      {"a block end of its kind closes the open block",
       el(zeph, "<name>z</name><icmp_filters><misc_filters/>" + el("echo_reply", "yes") + "</icmp_filters>"),
       {IDS_SCRIPT_NOT_IN_BLOCK, 0}},
      {"filter value", el(zeph, "<name>z</name>" + el("icmp_filters", el("echo_reply", "maybe"))),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      // The profile name comes first; individual items may follow it.
      {"profile after a list", el(zeph, "<name>z</name><add_server_dhcp>d</add_server_dhcp>"
                                        "<security_policy_profile>p</security_policy_profile>"),
       {IDS_SCRIPT_INDIVIDUAL_DECLARED, 0}},
      {"item after the profile",
       el("create_security_policy_zeph_profile", kProfileHead + allAlarmsAndFilters()) +
           el(zeph, "<name>z</name><security_policy_profile>p</security_policy_profile><x_flag>drop</x_flag>"),
       {}},
      {"no name", el(zeph, "<x_flag>drop</x_flag>"), {IDS_SCRIPT_MANDATORY, 0}},
      // Device profiles: every alarm and filter.
      {"complete profile without the optional items",
       el("create_security_policy_zeph_profile", kProfileHead + allAlarmsAndFilters()), {}},
      {"profile without rarp",
       el("create_security_policy_zeph_profile",
          kProfileHead + [] {
            // Removing one filter from the complete text keeps every other mandatory item in
            // place, so the missing rarp is the only reason left for the refusal.
            std::string all = allAlarmsAndFilters();
            // The length is that of the whole element with its value, 16 characters, and so relies
            // on allAlarmsAndFilters() writing "yes" for filters. If rarp were no longer in the
            // tables, find would give npos and erase would throw instead of leaving the profile
            // whole.
            all.erase(all.find("<rarp>"), std::string("<rarp>yes</rarp>").size());
            return all;
          }()),
       {IDS_SCRIPT_MANDATORY, 0}},
      {"remove list in a profile",
       el("create_security_policy_zeph_profile",
          kProfileHead + allAlarmsAndFilters() + "<remove_server_syslog>h</remove_server_syslog>"),
       {IDS_SCRIPT_INVALID_TAG, 0}},
      {"profile in a profile",
       el("create_security_policy_zeph_profile",
          kProfileHead + allAlarmsAndFilters() + "<security_policy_profile>q</security_policy_profile>"),
       {IDS_SCRIPT_INVALID_TAG, 0}},
      {"profile period outside the keywords",
       el("create_security_policy_zeph_profile",
          kProfileHead + el("network_alarms", alarm("forbidden_port", "5", "week")) + allAlarmsAndFilters()),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      // Hosts: the port list.
      {"port before any list", el("set_security_policy_host", "<name>h</name><port>80</port>"),
       {IDS_SCRIPT_NOT_IN_BLOCK, 0}},
      {"port after the list ended",
       el("set_security_policy_host", "<name>h</name><port_list type=\"allowed\"></port_list><port>80</port>"), {}},
      {"second list", el("set_security_policy_host",
                         "<name>h</name><port_list type=\"allowed\"/><port_list type=\"forbidden\"/>"),
       {IDS_SCRIPT_PORT_LIST_TWICE, 0}},
      {"list without attribute", el("set_security_policy_host", "<name>h</name><port_list/>"),
       {IDS_SCRIPT_ONE_ATTRIBUTE, 0}},
      {"list with two attributes",
       el("set_security_policy_host", "<name>h</name><port_list type=\"allowed\" kind=\"x\"/>"),
       {IDS_SCRIPT_ONE_ATTRIBUTE, 0}},
      {"attribute name", el("set_security_policy_host", "<name>h</name><port_list kind=\"allowed\"/>"),
       {IDS_SCRIPT_ATTRIBUTE_NAME, 0}},
      {"attribute value", el("set_security_policy_host", "<name>h</name><port_list type=\"some\"/>"),
       {IDS_SCRIPT_ATTRIBUTE_VALUE, 0}},
      {"port above 65535",
       el("set_security_policy_host", "<name>h</name><port_list type=\"allowed\"><port>65536</port></port_list>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"profile after a level",
       el("set_security_policy_host",
          "<name>h</name><security_level>Cipher</security_level><security_policy_profile>p</security_policy_profile>"),
       {IDS_SCRIPT_INDIVIDUAL_DECLARED, 0}},
      {"host profile needs its level", el("create_security_policy_host_profile", "<name>p</name>"),
       {IDS_SCRIPT_MANDATORY, 0}},
      // Domains, memberships, stations.
      {"index 0", el("create_domain", "<name>d</name><security_level>Forward</security_level>"
                                      "<all_ip_securization>no</all_ip_securization><index>0</index>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"root device under both tags",
       el("create_domain", "<name>d</name><security_level>Forward</security_level><all_ip_securization>no</"
                           "all_ip_securization><root_device>z</root_device><add_root_device>z</add_root_device>"),
       {IDS_SCRIPT_DUPLICATED_VALUE, 0}},
      {"domain level keyword", el("create_domain", "<name>d</name><security_level>forward</security_level>"
                                                   "<all_ip_securization>no</all_ip_securization>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"index in the domain policy", el("set_security_policy_domain", "<name>d</name><index>3</index>"),
       {IDS_SCRIPT_INVALID_TAG, 0}},
      {"special domain name", el("add_to_special_domain", "<name>special</name><behind>z</behind>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"special domain with empty channels", el("add_to_special_domain", "<name>admin_forwarding</name><behind>z</behind>"),
       {}},
      {"special domain needs its device", el("add_to_special_domain", "<name>admin_forwarding</name>"),
       {IDS_SCRIPT_MANDATORY, 0}},
      {"securized keyword", el("set_security_policy_manager", "<name>m</name><securized>oui</securized>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      // QoS rules: ranges, DSCP codes, addresses.
      {"range with a comma and a blank", el("create_qos_rule", "<port_source_range>1024, 2048</port_source_range>"
                                                               "<dscp_code>0x2E</dscp_code><protocol>TCP</protocol>"),
       {}},
      {"range reversed", el("create_qos_rule", "<port_source_range>2048 1024</port_source_range>"
                                               "<dscp_code>0x2E</dscp_code><protocol>TCP</protocol>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"single number", el("create_qos_rule", "<port_source_range>80</port_source_range>"
                                              "<dscp_code>0x2E</dscp_code><protocol>TCP</protocol>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"port beyond 16 bits", el("create_qos_rule", "<port_source_range>0 70000</port_source_range>"
                                                    "<dscp_code>0x2E</dscp_code><protocol>TCP</protocol>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"dscp without prefix", el("create_qos_rule", "<dscp_code>46</dscp_code><protocol>TCP</protocol>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"dscp above 63", el("create_qos_rule", "<dscp_code>0x40</dscp_code><protocol>TCP</protocol>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"address that is no address",
       el("create_qos_rule", "<ip_addr_source>10.0.0</ip_addr_source><dscp_code>0x0</dscp_code><protocol>all</protocol>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"protocol keyword", el("create_qos_rule", "<dscp_code>0x1</dscp_code><protocol>tcp</protocol>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, 0}},
      {"rule without protocol", el("create_qos_rule", "<dscp_code>0x1</dscp_code>"), {IDS_SCRIPT_MANDATORY, 0}},
      {"name in a rule", el("create_qos_rule", "<name>r</name><dscp_code>0x1</dscp_code><protocol>all</protocol>"),
       {IDS_SCRIPT_INVALID_TAG, 0}},
  };
  // Rows are independent of each other, and EXPECT rather than ASSERT is used below so that one
  // failing row does not hide the ones after it.
  for (const auto& c : cases) {
    // The rows reuse the names z, h, d and p, so side 1 is cleared before each read. What an
    // earlier row stored must not decide how a later one is judged.
    ClearRegistry(1, true);
    // Messages gather in the presenter across reads. Without this, the comparison below would also
    // see those of earlier rows.
    presenter_.clear();
    // A copy, because the row is const and the end marker has to come off before the comparison.
    std::vector<unsigned> expected = c.ids;
    if (!expected.empty()) expected.pop_back();  // the trailing 0 marks a refused script
    const long hr = read(c.body);
    // Compares two truth values: the read succeeded, and the row expects success. A refusal passes
    // here whatever its status code; which refusal it was is settled by the message list.
    EXPECT_EQ(hr == SCRIPT_S_OK, c.ids.empty()) << c.what << ": " << lastText();
    EXPECT_EQ(messageIds(), expected) << c.what << ": " << lastText();
  }
}

// Reads a device, a host and a QoS rule from one script, then looks at the stored descriptors. The
// inputs are accepted but unusual ones: an alarm with its period first, a port given twice, a port
// after its list has closed, a range of a single 0, and a DSCP code with no digits after its
// prefix.
TEST_F(SecurityParse, ValuesAsRead) {
  // An assertion, since after a refused read the descriptors examined below might not be there.
  ASSERT_EQ(read(el("set_security_policy_zeph",
                    "<name>z</name><get_trap_supervisor>s</get_trap_supervisor>" +
                        el("network_alarms", el("forbidden_port", el("period", "hour") + el("threshold", "4")) +
                                                 "<unknown_protocols/>") +
                        el("misc_filters", el("arp", "no"))) +
                 el("set_security_policy_host", "<name>h</name><port_list type=\"forbidden\"><port>22</port><port>22</"
                                                "port></port_list><port>23</port>") +
                 el("create_qos_rule", "<port_destination_range>0</port_destination_range><dscp_code>0x</dscp_code>"
                                       "<protocol>ICMP</protocol>")),
            SCRIPT_S_OK)
      << lastText();
  auto* z = sideFirst<CSetSecurityZephDescriptor>();
  ASSERT_NE(z, nullptr);
  // The script uses the get_trap_supervisor tag, and its value arrives as an entry in a list
  // rather than as a single text.
  EXPECT_EQ(z->m_security.getTrapSupervisors.GetValues(), std::vector<std::string>{"s"});
  // The pair is threshold first, period second, whatever the order in the script: here the period
  // was written before the threshold.
  EXPECT_EQ(z->m_security.alarms[6].GetFirst(), 4);
  // Periods are kept in seconds, so the keyword "hour" is stored as 3600.
  EXPECT_EQ(z->m_security.alarms[6].GetSecond(), 3600);
  // Only forbidden_port has children in this script. Every other alarm slot, this one included,
  // must stay unset rather than hold a pair of zeros.
  EXPECT_FALSE(z->m_security.alarms[1].IsSet());
  // A filter keeps its keyword as text, not as a truth value.
  EXPECT_EQ(z->m_security.filters[27].GetValue(), "no");
  auto* h = sideFirst<CSetSecurityHostDescriptor>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->m_portListType, "forbidden");
  // Port 22 is written twice and kept once without a message, whereas a repeated name in a server
  // list is refused. Port 23 follows the closed list and still joins it. The extra parentheses
  // keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(h->m_portList.GetValues(), (std::vector<int>{22, 23}));
  auto* q = sideFirst<CQosRuleDescriptor>();
  ASSERT_NE(q, nullptr);
  // A lone 0 is read as the range 0 to 0, although a lone 80 is refused in the messages test.
  EXPECT_EQ(q->m_portDestinationRange.GetFirst(), 0);
  EXPECT_EQ(q->m_portDestinationRange.GetSecond(), 0);
  // The bare prefix "0x" is accepted and gives code 0.
  EXPECT_EQ(q->m_dscpCode.GetValue(), 0);
}

}  // namespace
