#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "../src/resource.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "samples.h"
#include "script_test.h"
#include "scripts/commands.h"
#include "scripts/reader.h"
#include "scripts/writer.h"

using namespace nbx::scripts;

namespace {

const char* kHead = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type network?>\n<?processing start?>\n";

std::string network(const std::string& body) { return std::string(kHead) + "<root>\n" + body + "\n</root>\n"; }

}  // namespace

class Reader : public ScriptTest {
 protected:
  long read(const std::string& text, const char* expected = "network") {
    SetExpectedConfigurationType(expected);
    return ReadConfigurationScriptText(text);
  }
  bool registryEmpty() {
    for (const auto& list : GetRegistry(1))
      if (!list.empty()) return false;
    return GetFileConfigurationType().empty() && !IsProcessingStarted();
  }
};

TEST_F(Reader, RefusalsShowOneMessageAndLeaveNothing) {
  struct Case {
    const char* what;
    std::string script;
    const char* expected;
    long result;
    unsigned id;
    const char* text;
  } cases[] = {
      {"misspelt parameter", network("<create_system><nme>h</nme></create_system>"), "network", SCRIPT_E_FAIL,
       IDS_SCRIPT_UNKNOWN_TAG, "Unknown tag \"nme\"."},
      {"root first", "<?xml version=\"1.0\"?><root/>", "network", SCRIPT_E_FAIL, IDS_SCRIPT_PI_MISSING,
       "\"configuration_type\" processing instruction missing before \"root\" tag."},
      {"two types", std::string(kHead) + "<?configuration_type network?><root/>", "network", SCRIPT_E_FAIL,
       IDS_SCRIPT_PI_TWICE, "More than one \"configuration_type\" processing instruction."},
      {"two starts", std::string(kHead) + "<?processing start?><root/>", "network", SCRIPT_E_FAIL, IDS_SCRIPT_PI_TWICE,
       "More than one \"processing\" processing instruction."},
      {"other side's file", network(""), "security_policy", SCRIPT_E_FAIL, IDS_SCRIPT_UNEXPECTED_TYPE,
       "Unexpected configuration type \"network\" for opened XML configuration file"},
      {"bad type", "<?configuration_type networks?><root/>", "network", SCRIPT_E_FAIL,
       IDS_SCRIPT_INVALID_CONFIGURATION_TYPE, "Invalid configuration type \"networks\"."},
      {"bad action", "<?configuration_type network?><?processing begin?><root/>", "network", SCRIPT_E_FAIL,
       IDS_SCRIPT_INVALID_ACTION, "Invalid action type \"begin\"."},
      {"name under root", network("<name>x</name>"), "network", SCRIPT_E_FAIL, IDS_SCRIPT_NO_CREATION,
       "No creation in progress: cannot process \"name\"."},
      {"text under root", network("stray"), "network", SCRIPT_E_FAIL, IDS_SCRIPT_NO_CREATION,
       "No creation in progress: cannot process \"stray\"."},
      {"value equal to a tag", network("<create_system><name>behind</name></create_system>"), "network",
       SCRIPT_E_FAIL, IDS_SCRIPT_VALUE_IS_TAG, "Parameter \"behind\" is equal to a tag."},
      {"nested command", network("<create_zeph><name>z</name><create_system/></create_zeph>"), "network",
       SCRIPT_E_FAIL, IDS_SCRIPT_IN_PROGRESS, "\"create_zeph\" in progress: cannot process \"create_system\"."},
      {"security command", network("<add_to_domain><name>d</name></add_to_domain>"), "network", SCRIPT_E_FAIL,
       IDS_SCRIPT_INCOMPATIBLE, "\"add_to_domain\" uncompatible with \"network\" configuration type."},
      {"tag of another command", network("<create_system><name>h</name><ip_mask>1</ip_mask></create_system>"),
       "network", SCRIPT_E_FAIL, IDS_SCRIPT_INVALID_TAG, "Invalid tag \"ip_mask\" while processing \"create_system\"."},
      {"element inside name", network("<create_system><name><comments>c</comments></name></create_system>"),
       "network", SCRIPT_E_FAIL, IDS_SCRIPT_TAG_UNEXPECTED, "\"comments\" tag unexpected while processing \"name\"."},
      {"missing address", network("<create_system><name>h</name></create_system>"), "network", SCRIPT_E_FAIL,
       IDS_SCRIPT_MANDATORY, "Mandatory parameter(s) is(are) not declared while processing \"create_system\"."},
      {"no digits", network("<create_manager><name>m</name><timeout>abc</timeout></create_manager>"), "network",
       SCRIPT_E_FAIL, IDS_SCRIPT_PARAM_UNEXPECTED, "\"abc\" parameter unexpected while processing \"timeout\"."},
      {"repeated role",
       network("<create_system><name>h</name><ip_addr>1.1.1.1</ip_addr><object_role>system</object_role>"
               "<object_role>system</object_role></create_system>"),
       "network", SCRIPT_E_FAIL, IDS_SCRIPT_DUPLICATED_VALUE, "Duplicated object_role \"system\"."},
      {"cross-check at the end of root",
       network("<create_system><name>h</name><behind>z</behind><ip_addr>1.1.1.1</ip_addr></create_system>"),
       "network", SCRIPT_E_FAIL, IDS_SCRIPT_PARENT_NOT_DEVICE, "\"z\" protecting object \"h\" not declared as a device."},
  };
  for (const auto& c : cases) {
    presenter_.clear();
    EXPECT_EQ(read(c.script, c.expected), c.result) << c.what;
    ASSERT_EQ(messageIds(), std::vector<unsigned>{c.id}) << c.what;
    EXPECT_EQ(lastText(), c.text) << c.what;
    EXPECT_EQ(lastStyle(), nbx::ui::kMbIconError) << c.what;
    EXPECT_TRUE(registryEmpty()) << c.what;
  }
}

TEST_F(Reader, XmlErrorsCarryTheirPosition) {
  EXPECT_EQ(read(network("<create_system>\n  <name>h</name>\n  <ip_addr>1.1.1.1\n</create_system>")), SCRIPT_E_XML);
  ASSERT_FALSE(presenter_.messages().empty());
  EXPECT_EQ(messageIds().front(), IDS_SCRIPT_PARSING_ERROR);
  EXPECT_EQ(presenter_.messages().front().text.rfind("Parsing error - line 8, column 17 - ", 0), 0u)
      << presenter_.messages().front().text;
  EXPECT_TRUE(registryEmpty());
  presenter_.clear();
  EXPECT_EQ(read(""), SCRIPT_E_XML);
  EXPECT_EQ(messageIds().front(), IDS_SCRIPT_PARSING_ERROR);
}

TEST_F(Reader, EntitiesAreNeitherExpandedNorFetched) {
  nbx::test::TempHome home;
  const std::string secret = home.path("secret.txt");
  { std::ofstream(secret) << "top secret"; }
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE root [\n<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">\n]>\n"
      "<?configuration_type network?>\n<root><create_system><name>&b;</name></create_system></root>";
  const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE root [<!ENTITY x SYSTEM \"file://" + secret +
                               "\">]>\n<?configuration_type network?>\n<root><create_system><name>&x;</name>"
                               "</create_system></root>";
  const std::string externalSubset =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE root SYSTEM \"file://" + secret + "\">\n<?configuration_type network?><root/>";
  for (const std::string& script : {laughs, external, externalSubset}) {
    presenter_.clear();
    EXPECT_EQ(read(script), SCRIPT_E_FAIL);
    ASSERT_EQ(messageIds(), std::vector<unsigned>{IDS_SCRIPT_DOCTYPE});
    EXPECT_EQ(lastText().find("secret"), std::string::npos);
    EXPECT_TRUE(registryEmpty());
  }
  // A reference to an entity nobody declared is an XML error, never a lookup.
  presenter_.clear();
  EXPECT_EQ(read(network("<create_system><name>&x;</name></create_system>")), SCRIPT_E_XML);
  EXPECT_EQ(messageIds().front(), IDS_SCRIPT_PARSING_ERROR);
}

TEST_F(Reader, OneValuePerRunOfText) {
  ASSERT_EQ(read(network("<create_system>\n  <name>  R&amp;D &lt;lab&gt; <![CDATA[x]]>&#65;  </name>\n"
                         "  <ip_addr>10.0.0.1</ip_addr>\n</create_system>\n<?xml-stylesheet href=\"s.xsl\"?>")),
            SCRIPT_S_OK)
      << lastText();
  ASSERT_EQ(GetNetworkSideList(1).size(), 1u);
  EXPECT_EQ(GetNetworkSideList(1)[0]->m_name.GetValue(), "R&D <lab> xA");
  EXPECT_EQ(GetNetworkSideList(1)[0]->m_afterProcessingStart, 1);
  EXPECT_TRUE(messageIds().empty());
  EXPECT_EQ(GetFileConfigurationType(), "");  // the reader's state is reset at the end of root
}

TEST_F(Reader, ParametersFromTheItems) {
  const std::string script = std::string("<?configuration_type security_policy?>\n<root a=\"1\">\n"
                                         "<set_security_policy_host>\n <name>h</name>\n <name>second</name>\n"
                                         " <port_list type=\"forbidden\"><port>21</port><port>23</port></port_list>\n"
                                         " <security_level></security_level>\n</set_security_policy_host>\n"
                                         "<create_qos_rule><port_source_range>1024 65535</port_source_range>"
                                         "<dscp_code>0x2e</dscp_code><protocol>UDP</protocol></create_qos_rule>\n"
                                         "</root>");
  ASSERT_EQ(read(script, "security_policy"), SCRIPT_S_OK) << lastText();
  auto& side = GetSecuritySideList(1);
  ASSERT_EQ(side.size(), 2u);
  auto* host = dynamic_cast<CSetSecurityHostDescriptor*>(side[0].get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->m_name.GetValue(), "h");
  EXPECT_EQ(host->m_portListType, "forbidden");
  EXPECT_EQ(host->m_portList.GetValues(), (std::vector<int>{21, 23}));
  EXPECT_FALSE(host->m_securityLevel.IsSet());
  EXPECT_EQ(host->m_afterProcessingStart, 0);
  auto* rule = dynamic_cast<CQosRuleDescriptor*>(side[1].get());
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->m_portSourceRange.GetFirst(), 1024);
  EXPECT_EQ(rule->m_portSourceRange.GetSecond(), 65535);
  EXPECT_EQ(rule->m_dscpCode.GetValue(), 0x2e);
  EXPECT_FALSE(rule->m_name.IsSet());
}

TEST_F(Reader, FixturesReadBackIntoTheCommandsWritten) {
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  nbx::test::TempHome home;
  // An empty period (30 seconds have no keyword)
  // is refused, so the security script is read with a period that has one.
  const std::string networkText = ReadBytes(FixturePath("network.xml"));
  const std::string securityText =
      replaced(ReadBytes(FixturePath("security.xml")), "<period/>", "<period>10_seconds</period>");
  struct Case {
    const char* type;
    bool network;
    std::string input, output;
  } cases[] = {{"network", true, networkText, networkText},  // an empty comments element is a set, empty text
               {"security_policy", false, securityText, securityText}};
  for (const auto& c : cases) {
    SetExpectedConfigurationType(c.type);
    ASSERT_EQ(ReadConfigurationScriptText(c.input), SCRIPT_S_OK) << c.type << ": " << lastText();
    const std::string again = home.path("again.xml");
    ASSERT_TRUE(WriteSample(c.network, again));
    EXPECT_EQ(ReadBytes(again), c.output) << c.type;
    ClearRegistry(1, true);
  }
  EXPECT_TRUE(messageIds().empty()) << lastText();
  SetExpectedConfigurationType("security_policy");
  EXPECT_EQ(ReadConfigurationScript(FixturePath("security.xml")), SCRIPT_E_FAIL);
  EXPECT_EQ(lastText(), "\"period\" tag unexpected while processing \"forbidden_port\".");
}

TEST_F(Reader, Windows1252TextReadBackAsWritten) {
  nbx::test::TempHome home;
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  const std::string comment = nbx::text::fromAnsi(bytes) + " \xE2\x82\xAC";
  auto* s = new CSystemDescriptor();
  s->m_name.SetValue("h\xC3\xA9");
  s->m_ipAddr.SetValue("10.0.0.1");
  s->m_comments.SetValue(comment);
  GetRegistry(1)[LIST_SYSTEMS].emplace_back(s);
  ASSERT_TRUE(CheckNetworkDescriptors(1));
  const std::string path = home.path("w1252.xml");
  ASSERT_TRUE(WriteSample(true, path));
  ClearRegistry(1, true);
  SetExpectedConfigurationType("network");
  ASSERT_EQ(ReadConfigurationScript(path), SCRIPT_S_OK) << lastText();
  ASSERT_EQ(GetNetworkSideList(1).size(), 1u);
  auto* back = static_cast<CSystemDescriptor*>(GetNetworkSideList(1)[0].get());
  EXPECT_EQ(back->m_name.GetValue(), "h\xC3\xA9");
  EXPECT_EQ(back->m_comments.GetValue(), comment);
}

TEST_F(Reader, AMissingFileIsReported) {
  SetExpectedConfigurationType("network");
  EXPECT_EQ(ReadConfigurationScript("/nonexistent/script.xml"), SCRIPT_E_FAIL);
  EXPECT_EQ(messageIds(), std::vector<unsigned>{IDS_SCRIPT_READ_FAILED});
}

TEST_F(Reader, RequiredParametersOfTheCommands) {
  const std::string a = "<ip_addr_a>1.1.1.1</ip_addr_a><ip_mask_a>255.0.0.0</ip_mask_a>";
  const std::string b = "<ip_addr_b>2.2.2.2</ip_addr_b><ip_mask_b>255.0.0.0</ip_mask_b>";
  const std::string admin = "<ip_addr_admin>3.3.3.3</ip_addr_admin><ip_mask_admin>255.0.0.0</ip_mask_admin>";
  struct Case {
    const char* what;
    std::string command;
    bool accepted;
  } cases[] = {
      {"zeph without admin", "<create_zeph><name>z</name>" + a + "</create_zeph>", true},
      {"zeph2 without admin", "<create_zeph2><name>z</name>" + a + b + "</create_zeph2>", false},
      {"zeph3 with admin", "<create_zeph3><name>z</name>" + a + admin + "</create_zeph3>", true},
      {"morl without B", "<create_morl><name>m</name>" + a + admin + "</create_morl>", false},
      {"morl3 with B", "<create_morl3><name>m</name>" + a + b + admin + "</create_morl3>", true},
      {"device without name", "<create_zeph>" + a + "</create_zeph>", false},
      {"manager without address", "<create_manager><name>m</name></create_manager>", true},
      {"submanager without address", "<create_submanager><name>m</name></create_submanager>", false},
      {"unnamed vrrp group",
       "<create_zeph><name>z</name>" + a + "</create_zeph><create_vrrp_group><member>z</member><id_a>1</id_a>"
       "<ip_addr_virtual_a>1.1.1.9</ip_addr_virtual_a></create_vrrp_group>",
       true},
      {"vrrp group without id_a",
       "<create_zeph><name>z</name>" + a + "</create_zeph><create_vrrp_group><member>z</member>"
       "<ip_addr_virtual_a>1.1.1.9</ip_addr_virtual_a></create_vrrp_group>",
       false},
      {"client group without csp", "<create_client_group><name>g</name></create_client_group>", false},
      {"quilc", "<create_quilc><name>q</name><identifier>i</identifier><ip_address_range_min>1.1.1.1"
                "</ip_address_range_min><ip_address_range_max>1.1.1.2</ip_address_range_max>"
                "<dead_peer_detection_interval>1</dead_peer_detection_interval><ike_sa_lifetime>2</ike_sa_lifetime>"
                "<esp_sa_lifetime>3</esp_sa_lifetime></create_quilc>",
       true},
      {"empty name element", "<create_manager><name></name></create_manager>", false},
      {"name given twice", "<create_manager><name>m1</name><name>m2</name></create_manager>", true},
  };
  for (const auto& c : cases) {
    presenter_.clear();
    EXPECT_EQ(read(network(c.command)) == SCRIPT_S_OK, c.accepted) << c.what << ": " << lastText();
    if (!c.accepted) {
      EXPECT_EQ(messageIds(), std::vector<unsigned>{IDS_SCRIPT_MANDATORY}) << c.what;
    }
    ClearRegistry(1, true);
  }
  // Security side: a QoS rule needs only its code and protocol.
  EXPECT_EQ(read("<?configuration_type security_policy?><root><create_qos_rule><dscp_code>0x1</dscp_code>"
                 "<protocol>all</protocol></create_qos_rule></root>",
                 "security_policy"),
            SCRIPT_S_OK)
      << lastText();
}

namespace {

// A script larger than the parser's look-ahead limit (an exported topology of thousands of
// devices) is read whole.
TEST_F(Reader, AValuePastTheLimitIsRefusedWhereItPassesIt) {
  nbx::test::TempHome home;  // the limit's setting
  ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser,
                                      "Software\\Corvane\\Veldmark Domain Manager\\Settings", "MaxScriptValueLength", 64));
  const auto script = [](std::size_t n) {
    return network("<create_system>\n<name>" + std::string(n, 'h') + "</name><ip_addr>1.1.1.1</ip_addr></create_system>");
  };
  EXPECT_EQ(read(script(64)), SCRIPT_S_OK);
  presenter_.clear();
  // Far past it, in many pieces: refused at the first one over.
  for (std::size_t n : {std::size_t{65}, std::size_t{1} << 22}) {
    presenter_.clear();
    EXPECT_EQ(read(script(n)), SCRIPT_E_FAIL) << n;
    ASSERT_EQ(messageIds(), std::vector<unsigned>{IDS_SCRIPT_VALUE_TOO_LONG});
    EXPECT_EQ(lastText(), "Line 6: a value of more than 64 characters is refused.");
    EXPECT_TRUE(registryEmpty());
  }
}

TEST_F(Reader, AScriptLargerThanTheParsersLookAheadIsRead) {
  std::string body = "<create_system><name>first</name><ip_addr>10.0.0.1</ip_addr></create_system>\n";
  const std::string padding = "<!-- " + std::string(1000, 'x') + " -->\n";
  while (body.size() < 11'000'000) body += padding;
  body += "<create_system><name>last</name><ip_addr>10.0.0.2</ip_addr></create_system>";
  EXPECT_EQ(read(network(body)), SCRIPT_S_OK) << ::testing::PrintToString(messageIds());
  EXPECT_EQ(GetNetworkSideList(1).size(), 2u);
}

}  // namespace

namespace {

// A script of exactly `size` bytes (when it fits): `middle` after a first command, padded with a
// comment before it, then a last command.
std::string scriptOfSize(std::size_t size, const std::string& middle) {
  const std::string front = network("<create_system><name>first</name><ip_addr>10.0.0.1</ip_addr></create_system>\n");
  const std::string head = front.substr(0, front.rfind("\n</root>")) + "\n";
  const std::string tail = middle + "\n<create_system><name>last</name><ip_addr>10.0.0.2</ip_addr></create_system>\n</root>\n";
  const std::size_t fixed = head.size() + tail.size() + std::string("<!---->\n").size();
  return head + "<!--" + std::string(size > fixed ? size - fixed : 0, 'x') + "-->\n" + tail;
}

}  // namespace

// A file is read as its text is: the same pieces to the parser, the same answer and messages.
TEST_F(Reader, AFileReadsAsItsText) {
  nbx::test::TempHome home;
  constexpr std::size_t k = 1 << 16;
  const std::string badXml = "<create_system><name>x</nam></create_system>";
  const std::string unknownTag = "<create_system><nom>x</nom></create_system>";
  auto early = [](std::string text, const std::string& what) { return text.insert(text.find("<!--"), what); };
  struct Case {
    const char* name;
    std::string text;
    long result;
  };
  const std::vector<Case> cases = {
      {"empty", "", SCRIPT_E_XML},
      {"small", network("<create_system><name>h</name><ip_addr>10.0.0.1</ip_addr></create_system>"), SCRIPT_S_OK},
      {"one piece", scriptOfSize(k, ""), SCRIPT_S_OK},
      {"a byte past", scriptOfSize(k + 1, ""), SCRIPT_S_OK},
      {"two pieces", scriptOfSize(2 * k, ""), SCRIPT_S_OK},
      {"four, short last", scriptOfSize(3 * k + 5, ""), SCRIPT_S_OK},
      {"bad XML in the last", scriptOfSize(3 * k + 5, badXml), SCRIPT_E_XML},
      {"bad XML early", early(scriptOfSize(5 * k, ""), badXml), SCRIPT_E_XML},
      {"refused in the second", scriptOfSize(k + 100, unknownTag) + "<!--" + std::string(3 * k, 'y') + "-->", SCRIPT_E_FAIL},
      {"not closed", scriptOfSize(2 * k + 7, "").substr(0, 2 * k + 3), SCRIPT_E_XML},
  };
  for (const auto& [name, text, result] : cases) {
    SCOPED_TRACE(name);
    const std::string path = home.path("script.xml");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    presenter_.clear();
    const long fromText = read(text);
    EXPECT_EQ(fromText, result);
    if (result == SCRIPT_S_OK) EXPECT_EQ(GetNetworkSideList(1).size(), name == std::string("small") ? 1u : 2u);
    const auto textMessages = presenter_.messages();
    const auto textNames = namesOf(GetNetworkSideList(1));
    ClearRegistry(1, true);
    presenter_.clear();
    SetExpectedConfigurationType("network");
    EXPECT_EQ(ReadConfigurationScript(path), fromText);
    const auto fileMessages = presenter_.messages();
    ASSERT_EQ(fileMessages.size(), textMessages.size());
    for (std::size_t i = 0; i < fileMessages.size(); ++i) EXPECT_EQ(fileMessages[i].text, textMessages[i].text);
    EXPECT_EQ(namesOf(GetNetworkSideList(1)), textNames);
    ClearRegistry(1, true);
  }
}
