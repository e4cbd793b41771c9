// The object and network commands read through the engine's reader from hand-written fragments.
#include <gtest/gtest.h>

#include "../src/resource.h"
#include "script_test.h"
#include "scripts/commands.h"
#include "scripts/reader.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// Wraps a fragment in the two processing instructions and the root element that a whole script
// carries. The body goes in unescaped, so it may hold several commands in a row, and they are read
// in the order written.
std::string networkScript(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type network?>\n<?processing start?>\n"
         "<root>\n" +
         body + "\n</root>\n";
}

// Shared helpers for the tests below. What a script reads lands in the registry and side list
// numbered 1, and it stays there after the read, so a test that reads more than once has to clear
// registry 1 between scripts.
class ObjectParse : public ScriptTest {
 protected:
  // Reads one command (no cross-checks: the fragment is read up to the command's end).
  long read(const std::string& body) {
    // The expected type has to be set before the text is read, and it has to be the same word that
    // networkScript writes in its configuration_type instruction.
    SetExpectedConfigurationType("network");
    return ReadConfigurationScriptText(networkScript(body));
  }
  template <class T>
  T* first(ERegistryList list) {
    auto& l = GetRegistry(1)[list];
    return l.empty() ? nullptr : dynamic_cast<T*>(l.front().get());
  }
  // Scans the side list and returns the first entry whose dynamic type is T or derives from it, or
  // nullptr if there is none. The list keeps ownership, so the pointer is good only while the
  // entry stays in the list.
  template <class T>
  T* sideFirst() {
    for (auto& d : GetNetworkSideList(1))
      if (auto* t = dynamic_cast<T*>(d.get())) return t;
    return nullptr;
  }
};

// Just enough for create_zeph: a name and the A address with its mask. The cases use the same text
// to make create_zeph2 and create_morl fail on their mandatory fields, so adding a field here
// could turn those refusals into successes.
const char* kZeph = "<name>z</name><ip_addr_a>10.0.0.1</ip_addr_a><ip_mask_a>255.0.0.0</ip_mask_a>";
// Carries the B and admin pairs on top of the A pair, which is what create_morl demands. Cases
// append further tags at the end, so these fields have always been read by the time the extra tag
// is met.
const char* kMorl =
    "<name>m</name><ip_addr_a>10.0.0.1</ip_addr_a><ip_mask_a>255.255.255.0</ip_mask_a><ip_addr_b>10.0.1.1</ip_addr_b>"
    "<ip_mask_b>255.255.255.0</ip_mask_b><ip_addr_admin>10.0.1.2</ip_addr_admin><ip_mask_admin>255.255.255.0</"
    "ip_mask_admin>";

// The inner text is not escaped, so it can be a plain value, a run of sibling tags or a whole
// nested command.
std::string element(const std::string& tag, const std::string& inner) { return "<" + tag + ">" + inner + "</" + tag + ">"; }

// Each row is read as a script of its own, and the complete list of messages is compared, not just
// the final result. A bad item does not stop the reading: later siblings are still examined and
// may add messages of their own.
TEST_F(ObjectParse, MessagesInOrderAndEveryBadItemReported) {
  // Rows that succeed with a network_profile create the profile p earlier in the same body.
  // Refusals depend on tag order: mtu after network_profile gives IDS_SCRIPT_PROFILE_DECLARED,
  // while compress before network_profile gives IDS_SCRIPT_INDIVIDUAL_DECLARED. For the numeric
  // limit, 4294967296 is 2 to the power 32, one more than 32 bits can hold.
  struct Case {
    const char* what;
    // In the route cut short, one sub-element gives IDS_SCRIPT_TAG_UNEXPECTED, then reading
    // resumes at mtu. That mtu is accepted and counts as an individual setting, so the profile
    // after it is refused: two messages. In the route whose destination is empty, the destination
    // gives the first message and the three remaining sub-elements give one IDS_SCRIPT_INVALID_TAG
    // each: four in all.
    std::string body;
    // Order and repeats count. Two foreign tags in create_supervisor need IDS_SCRIPT_INVALID_TAG
    // listed twice.
    std::vector<unsigned> ids;  // empty: read and checked
  } cases[] = {
      {"zeph minimal", element("create_zeph", kZeph), {}},
      {"zeph2 needs its admin pair", element("create_zeph2", kZeph), {IDS_SCRIPT_MANDATORY}},
      {"morl needs B and admin", element("create_morl", kZeph), {IDS_SCRIPT_MANDATORY}},
      {"morl complete", element("create_morl", kMorl), {}},
      {"empty A address leaves it unset", element("create_zeph", "<name>z</name><ip_addr_a/><ip_mask_a>255.0.0.0</ip_mask_a>"),
       {IDS_SCRIPT_MANDATORY}},
      {"mode keyword is case-sensitive", element("create_zeph", std::string(kZeph) + "<mode>Installed</mode>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"mtu with a minus", element("create_zeph", std::string(kZeph) + "<mtu>-1</mtu>"), {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"mtu beyond 32 bits", element("create_zeph", std::string(kZeph) + "<mtu>4294967296</mtu>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"mtu after profile", element("create_zeph", std::string(kZeph) + "<network_profile>p</network_profile><mtu>1</mtu>"),
       {IDS_SCRIPT_PROFILE_DECLARED}},
      {"empty mtu after profile is refused too",
       element("create_zeph", std::string(kZeph) + "<network_profile>p</network_profile><mtu/>"),
       {IDS_SCRIPT_PROFILE_DECLARED}},
      {"profile after compress", element("create_zeph", std::string(kZeph) + "<compress>no</compress><network_profile>p</network_profile>"),
       {IDS_SCRIPT_INDIVIDUAL_DECLARED}},
      {"morl plus after profile: family item reported twice",
       element("create_morl", std::string(kMorl) + "<network_profile>p</network_profile><MORL_Plus_mode>no</MORL_Plus_mode>"),
       {IDS_SCRIPT_PROFILE_DECLARED, IDS_SCRIPT_INVALID_TAG}},
      {"profile after morl plus", element("create_network_zeph_profile", "<name>p</name><mtu>1</mtu><compress>no</compress>") + element("create_morl", std::string(kMorl) + "<MORL_Plus_mode>no</MORL_Plus_mode><network_profile>p</network_profile>"),
       {}},
      {"other family's and other commands' tags ignored",
       element("create_zeph", std::string(kZeph) + "<MORL_Plus_mode>x</MORL_Plus_mode><destination>1</destination>"), {}},
      {"manager tag ignored in morl", element("create_morl", std::string(kMorl) + "<manager_ip_addr>1</manager_ip_addr>"), {}},
      {"bad interface, then a later good item: both messages, still refused",
       element("create_zeph", "<name>z</name><interface_to_manager>a</interface_to_manager><ip_addr_a>1.2.3.4</ip_addr_a><ip_mask_a>255.0.0.0</ip_mask_a>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED, IDS_SCRIPT_INVALID_TAG}},
      {"nested element in an address", element("create_zeph", std::string(kZeph) + "<ip_addr_b><mode>x</mode></ip_addr_b>"),
       {IDS_SCRIPT_TAG_UNEXPECTED, IDS_SCRIPT_INVALID_TAG}},
      {"system role keyword", element("create_system", "<name>h</name><ip_addr>1.2.3.4</ip_addr><object_role>System</object_role>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"system role twice", element("create_system", "<name>h</name><ip_addr>1.2.3.4</ip_addr><object_role>system</object_role><object_role>system</object_role>"),
       {IDS_SCRIPT_DUPLICATED_VALUE}},
      {"subnet needs its mask", element("create_subnet", "<name>n</name><ip_addr>1.2.3.0</ip_addr>"), {IDS_SCRIPT_MANDATORY}},
      {"a tag of another command in a host", element("create_supervisor", "<name>s</name><ip_addr>1.2.3.4</ip_addr><mtu>1</mtu><mode>x</mode>"),
       {IDS_SCRIPT_INVALID_TAG, IDS_SCRIPT_INVALID_TAG}},
      {"timeout with a unit", element("create_yrt", "<name>y</name><ip_addr>1.2.3.4</ip_addr><timeout>10s</timeout>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"timeout zero", element("create_manager", "<name>m</name><timeout>0</timeout>"), {}},
      {"sub-manager needs its address", element("create_submanager", "<name>s</name>"), {IDS_SCRIPT_MANDATORY}},
      {"csp keyword case", element("create_client_group", "<name>g</name><csp>WDX</csp>"), {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"client group identifier letters", element("create_client_group", "<name>g</name><csp>wdx</csp><identifier>7a</identifier>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"quilc without esp lifetime",
       element("create_quilc", "<name>q</name><identifier>7a</identifier><ip_address_range_min>1.1.1.1</ip_address_range_min><ip_address_range_max>1.1.1.9</ip_address_range_max><dead_peer_detection_interval>1</dead_peer_detection_interval><ike_sa_lifetime>2</ike_sa_lifetime><security_level>x</security_level>"),
       {IDS_SCRIPT_MANDATORY}},
      {"client medium", element("create_client", "<name>c</name><behind>g</behind><medium>usb</medium>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"set_network_manager other tag", element("set_network_manager", "<name>m</name><ip_addr>1.2.3.4</ip_addr>"),
       {IDS_SCRIPT_INVALID_TAG}},
      {"set_network_zeph interface lower case", element("set_network_zeph", "<name>z</name><interface_to_manager>b</interface_to_manager>"),
       {IDS_SCRIPT_PARAM_UNEXPECTED}},
      {"route with three sub-elements", element("set_network_zeph", "<name>z</name><add_route><destination>1.0.0.0</destination><netmask>255.0.0.0</netmask><gateway>1.0.0.1</gateway></add_route>"),
       {IDS_SCRIPT_TAG_UNEXPECTED}},
      {"route sub-element repeated", element("set_network_zeph", "<name>z</name><add_route><destination>1.0.0.0</destination><destination>2.0.0.0</destination><gateway>1.0.0.1</gateway><interface>A</interface></add_route>"),
       {IDS_SCRIPT_DUPLICATED_FIELD}},
      {"route cut short reads nothing past it",
       element("set_network_zeph", "<name>z</name><add_route><destination>1.0.0.0</destination></add_route><mtu>1</mtu><network_profile>p</network_profile>"),
       {IDS_SCRIPT_TAG_UNEXPECTED, IDS_SCRIPT_INDIVIDUAL_DECLARED}},
      {"route sub-element without value", element("set_network_zeph", "<name>z</name><add_route><destination/><netmask>1</netmask><gateway>1</gateway><interface>A</interface></add_route>"),
       {IDS_SCRIPT_TAG_UNEXPECTED, IDS_SCRIPT_INVALID_TAG, IDS_SCRIPT_INVALID_TAG, IDS_SCRIPT_INVALID_TAG}},
      {"vlan with a route's field", element("set_network_zeph", "<name>z</name><add_vlan><Number>1</Number><gateway>1</gateway><NetMask>1</NetMask></add_vlan>"),
       {IDS_SCRIPT_TAG_UNEXPECTED, IDS_SCRIPT_INVALID_TAG}},
      {"profile after add_vlan", element("set_network_zeph", "<name>z</name><add_vlan><Number>1</Number><Address>1.1.1.1</Address><NetMask>255.0.0.0</NetMask></add_vlan><network_profile>p</network_profile>"),
       {IDS_SCRIPT_INDIVIDUAL_DECLARED}},
      {"remove lists with a profile", element("create_network_zeph_profile", "<name>p</name><mtu>1</mtu><compress>no</compress>") + element("create_zeph", kZeph) + element("set_network_zeph", "<name>z</name><network_profile>p</network_profile><remove_route><destination>1.0.0.0</destination><netmask>255.0.0.0</netmask><gateway>1.0.0.1</gateway><interface>A</interface></remove_route>"),
       {}},
      {"profile refuses remove_route", element("create_network_zeph_profile", "<name>p</name><mtu>1</mtu><compress>no</compress><remove_route/>"),
       {IDS_SCRIPT_INVALID_TAG}},
      {"profile needs its mtu", element("create_network_zeph_profile", "<name>p</name><compress>no</compress>"),
       {IDS_SCRIPT_MANDATORY}},
      {"profile: mtu after a route", element("create_network_zeph_profile", "<name>p</name><compress>no</compress><add_route><interface>A</interface><gateway>1.0.0.1</gateway><netmask>255.0.0.0</netmask><destination>1.0.0.0</destination></add_route><mtu>1</mtu>"),
       {}},
  };
  for (const auto& c : cases) {
    // Messages pile up in the presenter, so without this a row would also be compared against the
    // messages of the rows before it.
    presenter_.clear();
    const long result = read(c.body);
    // Success is expected exactly when no message is. The row's label and the last message are
    // printed on failure, since all rows share this one line.
    EXPECT_EQ(result == SCRIPT_S_OK, c.ids.empty()) << c.what << ": " << lastText();
    // This also catches a row that returns success but still reports something, which the check
    // above would let through.
    EXPECT_EQ(messageIds(), c.ids) << c.what;
    // Names such as z, m and p recur from row to row, so objects left behind by one row could
    // change how the next one is judged.
    ClearRegistry(1, true);
  }
}

// Covers the same rules by two routes: first through script text and the full read, then by
// handing items straight to a descriptor, which allows a value split into pieces.
TEST_F(ObjectParse, ValuesFirstWinsEmptyAndMultiLine) {
  // A repeated scalar tag is no error: the second mtu and the second comments are dropped without
  // a message. This differs from object_role, where the same value given twice is refused with
  // IDS_SCRIPT_DUPLICATED_VALUE.
  ASSERT_EQ(read(element("create_zeph", std::string(kZeph) +
                                        "<mtu>1500</mtu><mtu>9</mtu><comments>one</comments><comments>two</comments>"
                                        "<behind> the_internet </behind>")),
            SCRIPT_S_OK)
      << lastText();
  auto* z = sideFirst<CZephFamilyDescriptor>();
  // Has to be an ASSERT, because the lines below dereference the pointer.
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->m_mtu.GetValue(), 1500);
  EXPECT_EQ(z->m_comments.GetValue(), "one");
  // The script has a space on either side of the value; both are gone by the time it is stored.
  EXPECT_EQ(z->m_behind.GetValue(), "the_internet");
  ClearRegistry(1, true);

  // Items as the reader hands them: comments in two pieces, routes in any order, an empty route.
  using I = CTagOrParam;
  // Stands alone on the stack and is never put in a registry, so only the parsing of its own
  // children is exercised.
  CSetNetworkZephDescriptor set;
  // Each pair is the item's text and its kind, in document order. Start and end items have to
  // balance by hand here, as no XML parser checks them. The items a and b sit inside one comments
  // element, while c sits in a second one.
  for (auto [text, kind] : std::vector<std::pair<const char*, I::Kind>>{
           {"name", I::TagStart},        {"z", I::Value},           {"name", I::TagEnd},
           {"comments", I::TagStart},    {"a", I::Value},           {"b", I::Value},
           {"comments", I::TagEnd},      {"add_route", I::TagStart}, {"interface", I::TagStart},
           {"B", I::Value},              {"interface", I::TagEnd},  {"gateway", I::TagStart},
           {"1.0.0.1", I::Value},        {"gateway", I::TagEnd},    {"netmask", I::TagStart},
           {"255.0.0.0", I::Value},      {"netmask", I::TagEnd},    {"destination", I::TagStart},
           {"1.0.0.0", I::Value},        {"destination", I::TagEnd}, {"add_route", I::TagEnd},
           {"add_route", I::TagStart},   {"add_route", I::TagEnd},  {"comments", I::TagStart},
           {"c", I::Value},              {"comments", I::TagEnd}})
    set.AddChildItem(std::make_unique<I>(text, kind));
  // Turns the queued items into fields, so it has to come after the last AddChildItem. The empty
  // add_route does not make it fail.
  ASSERT_TRUE(set.ParseChildren()) << lastText();
  // Two values within one element become two lines joined by CR LF. The later element's c is
  // missing because the first complete value wins.
  EXPECT_EQ(set.m_comments.GetValue(), "a\r\nb");
  // Two add_route elements went in, but the empty one adds no entry. The count is asserted first
  // because the next line indexes the list.
  ASSERT_EQ(set.m_addRoutes.GetCount(), 1);
  const CRoute& r = set.m_addRoutes.GetValues()[0];
  // The sub-elements came as interface, gateway, netmask, destination, so this shows that they are
  // assigned by tag and not by position.
  EXPECT_EQ(r.GetDestination() + " " + r.GetNetmask() + " " + r.GetGateway() + " " + r.GetInterface(),
            "1.0.0.0 255.0.0.0 1.0.0.1 B");
  EXPECT_EQ(r.GetDescription(), "destination : 1.0.0.0, netmask : 255.0.0.0, gateway : 1.0.0.1, interface : B");
}

// The last argument of FindByName selects where to look: 2 finds commands that have been through
// the cross-checks, 1 looks in the per-type list that holds them beforehand.
TEST_F(ObjectParse, FindByNameVariants) {
  // The order matters to the references: the client names group h in its behind field, and
  // set_network_zeph names z, and both are created earlier in the script.
  ASSERT_EQ(read(element("create_zeph", kZeph) + element("create_client_group", "<name>h</name><csp>wdx</csp>") +
                 element("create_client", "<name>c</name><behind>h</behind>") +
                 element("create_system", "<name>n</name><ip_addr>1.2.3.4</ip_addr>") +
                 element("create_subnet", "<name>n2</name><ip_addr>1.2.3.0</ip_addr><ip_mask>255.255.255.0</ip_mask>") +
                 element("set_network_zeph", "<name>z</name>")),
            SCRIPT_S_OK)
      << lastText();
  // After the cross-checks every command is in the side list.
  EXPECT_NE(CTDeviceDescriptor::FindByName(4, "z", 1, 2), nullptr);
  // The name exists, but the first argument has to match as well: 4 finds this zeph and 5 does
  // not.
  EXPECT_EQ(CTDeviceDescriptor::FindByName(5, "z", 1, 2), nullptr);
  // Names are matched case-sensitively.
  EXPECT_EQ(CTDeviceDescriptor::FindByName(4, "Z", 1, 2), nullptr);
  // After the checks the zeph is no longer found in the per-type list.
  EXPECT_EQ(CTDeviceDescriptor::FindByName(4, "z", 1, 1), nullptr);
  EXPECT_NE(CSystemDescriptor::FindByName("n", 1, 2), nullptr);
  // The lookup respects the type too: n2 is present, but as a subnet.
  EXPECT_EQ(CSystemDescriptor::FindByName("n2", 1, 2), nullptr);
  EXPECT_NE(CSubnetDescriptor::FindByName("n2", 1, 2), nullptr);
  // The script did contain this command for z, yet this kind cannot be found through the side
  // list.
  EXPECT_EQ(CSetNetworkZephDescriptor::FindByName("z", 1, 2), nullptr);
  // Kinds without a side list are found in their per-type list before the checks.
  auto command = std::make_unique<CSetNetworkZephDescriptor>();
  // The name is set before the move below, after which command is null and the list owns the
  // object.
  command->m_name.SetValue("z");
  GetDescriptorList(TAG_SET_NETWORK_ZEPH, 1)->push_back(std::move(command));
  EXPECT_NE(CSetNetworkZephDescriptor::FindByName("z", 1, 1), nullptr);
  auto client = std::make_unique<CClientDescriptor>();
  client->m_name.SetValue("c");
  // A client is identified by its name together with its behind value, so both are filled in. The
  // lookups below find c behind h but not c behind g.
  client->m_behind.SetValue("h");
  GetDescriptorList(TAG_CREATE_CLIENT, 1)->push_back(std::move(client));
  EXPECT_NE(CClientDescriptor::FindByName("c", "h", 1, 1), nullptr);
  EXPECT_EQ(CClientDescriptor::FindByName("c", "g", 1, 1), nullptr);
}

}  // namespace
