// The Halvex device command's port blocks and the VRRP group commands, read through the engine's
// reader from hand-written fragments.
#include <gtest/gtest.h>

#include <memory>

#include "../src/resource.h"
#include "model/osmaldevice.h"
#include "script_test.h"
#include "scripts/commands.h"
#include "scripts/reader.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// Puts the inner text in as it is, without escaping, so the result can itself be the content of
// another element.
std::string element(const std::string& tag, const std::string& inner) { return "<" + tag + ">" + inner + "</" + tag + ">"; }

// The name part is a whole element, not just its value, so that a case can pass an empty text and
// leave the name out.
std::string halvex(const std::string& ports, const std::string& name = "<name>h</name>") {
  return element("create_halvex", name + ports);
}
std::string port(const std::string& inner) { return element("Interface", inner); }
// The additional text comes after the address and the mask. At that point the port is already
// known to be an A port, which matters because several tags are accepted or refused according to
// what was read before them.
std::string aPort(int id, const std::string& address, const std::string& more = "") {
  return port("<Id>" + std::to_string(id) + "</Id><ip_addr_a>" + address + "</ip_addr_a><ip_mask_a>255.255.255.0</ip_mask_a>" +
              more);
}
// Gives the port's own address as its IPsec address too, since a B port without one is refused at
// the end of its block. There is no B mask, which the reader accepts.
std::string bPort(int id, const std::string& address, const std::string& more = "") {
  return port("<Id>" + std::to_string(id) + "</Id><ip_addr_b>" + address + "</ip_addr_b><ip_addr_ipsec>" + address +
              "</ip_addr_ipsec>" + more);
}
std::string vlan(const std::string& inner) { return element("add_vlan", inner); }

// The texts of the two parse messages.
std::string invalid(const std::string& tag, const std::string& command = "create_halvex") {
  return "Invalid tag \"" + tag + "\" while processing \"" + command + "\".";
}
// Used where an element or value stands in a place that does not allow it; the second argument is
// the tag being processed, not the command.
std::string unexpected(const std::string& item, const std::string& tag) {
  return "\"" + item + "\" tag unexpected while processing \"" + tag + "\".";
}

}  // namespace

// Reads fragments into the registry without applying them, so these tests look at descriptors and
// messages and need no devices in the model.
class HalvexParse : public ScriptTest {
 protected:
  // Wraps the fragment in a complete network script. The configuration type set here must agree
  // with the one in the header, so that a failure can only come from the fragment.
  long read(const std::string& body) {
    SetExpectedConfigurationType("network");
    return ReadConfigurationScriptText(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type network?>\n<?processing start?>\n<root>\n" +
        body + "\n</root>\n");
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : presenter_.messages()) out.push_back(m.text);
    return out;
  }
  // Gives the first Halvex command in the registry. The list keeps ownership, so the pointer is
  // valid only until the registry is cleared.
  COsmalDescriptor* halvexCommand() {
    for (auto& d : GetNetworkSideList(1))
      if (auto* h = dynamic_cast<COsmalDescriptor*>(d.get())) return h;
    return nullptr;
  }
  // Does the same for a command type chosen by the caller; null means that no such command was
  // read.
  template <class T>
  T* vrrpCommand() {
    for (auto& d : GetNetworkSideList(1))
      if (auto* t = dynamic_cast<T*>(d.get())) return t;
    return nullptr;
  }
};

// Each case compares the complete list of messages, so it fixes their order and number as well as
// their text. A refused tag usually shows up twice, at its start and again at its value or end,
// and a block that ends up incomplete adds one more for Interface.
TEST_F(HalvexParse, PortBlockRulesAndTheirMessagesInOrder) {
  const std::string a1 = aPort(1, "10.0.1.1");
  // Exactly the highest number of ports, each with its own identifier and network, so that a 25th
  // block is refused for the count alone.
  std::string twentyFour;
  for (int i = 1; i <= 24; ++i) twentyFour += aPort(i, "10.0." + std::to_string(i) + ".1");
  std::string sixteenVlans;
  // Numbers 0 to 15 fill the limit of 16 VLANs per port and show that 0 is a valid number. They
  // differ because a repeated number in a port would be refused for another reason.
  for (int i = 0; i < 16; ++i) sixteenVlans += vlan("<Number>" + std::to_string(i) + "</Number>");
  // Compare "Id 0" with "Id given twice in a port". In the first the value and the tag are refused
  // and the block then lacks an identifier, so Interface is reported as well. In the second the
  // first Id still holds, the block is complete, and only two messages appear.
  struct Case {
    const char* what;
    // The order of tags decides when an error is found. An IPsec address after the A address is
    // refused on the spot, but one before it is accepted until the end of the block, where the
    // port turns out to be an A port. In the same way a supervision mask without its address waits
    // for the end, while an admin mask is refused at once.
    std::string body;
    std::vector<std::string> messages;  // empty: read and checked
  } cases[] = {
      {"one A port", halvex(a1), {}},
      {"24 ports", halvex(twentyFour), {}},
      {"a 25th block: refused at its start, its Id twice, its end",
       halvex(twentyFour + port("<Id>25</Id>")),
       {invalid("Interface"), invalid("Id"), invalid("Id"), invalid("Interface")}},
      {"a block inside another: the inner start, then the outer end",
       halvex(port("<Id>1</Id><ip_addr_a>10.0.1.1</ip_addr_a>" + port(""))), {invalid("Interface"), invalid("Interface")}},
      {"Id 0", halvex(port("<Id>0</Id><ip_addr_a>10.0.1.1</ip_addr_a>")),
       {invalid("0", "Id"), invalid("Id"), invalid("Interface")}},
      {"Id 25", halvex(aPort(25, "10.0.1.1")), {invalid("25", "Id"), invalid("Id"), invalid("Interface")}},
      {"Id with a letter", halvex(port("<Id>1a</Id><ip_addr_a>10.0.1.1</ip_addr_a>")),
       {invalid("1a", "Id"), invalid("Id"), invalid("Interface")}},
      {"Id of another port", halvex(a1 + aPort(1, "10.0.2.1")), {invalid("1", "Id"), invalid("Id"), invalid("Interface")}},
      {"Id given twice in a port", halvex(aPort(1, "10.0.1.1", "<Id>2</Id>")), {invalid("2", "Id"), invalid("Id")}},
      {"Id outside a block", halvex(a1 + "<Id>3</Id>"), {invalid("Id"), invalid("Id")}},
      {"A then B: refused at the B address, twice", halvex(aPort(1, "10.0.1.1", "<ip_addr_b>10.0.2.1</ip_addr_b>")),
       {invalid("ip_addr_b"), invalid("ip_addr_b")}},
      {"neither A nor B", halvex(port("<Id>1</Id>")), {invalid("Interface")}},
      {"an address that is no address refuses the tag alone",
       halvex(port("<Id>1</Id><ip_addr_a>10.0.1</ip_addr_a>")), {invalid("ip_addr_a"), invalid("Interface")}},
      {"B port", halvex(a1 + bPort(2, "10.0.2.1")), {}},
      {"B port without IPsec address", halvex(port("<Id>1</Id><ip_addr_b>10.0.2.1</ip_addr_b>")), {invalid("Interface")}},
      {"A port with an IPsec address", halvex(aPort(1, "10.0.1.1", "<ip_addr_ipsec>10.0.1.2</ip_addr_ipsec>")),
       {invalid("ip_addr_ipsec"), invalid("ip_addr_ipsec")}},
      {"IPsec address before the A address", halvex(port("<Id>1</Id><ip_addr_ipsec>10.0.1.2</ip_addr_ipsec><ip_addr_a>10.0.1.1</ip_addr_a>")),
       {invalid("Interface")}},
      {"B port with a VLAN", halvex(bPort(1, "10.0.2.1", vlan("<Number>1</Number>"))),
       {invalid("add_vlan"), invalid("Number"), invalid("Number"), invalid("add_vlan")}},
      {"admin mask before its address: at once", halvex(aPort(1, "10.0.1.1", "<ip_mask_admin>255.0.0.0</ip_mask_admin>")),
       {invalid("ip_mask_admin"), invalid("ip_mask_admin")}},
      {"admin pair", halvex(aPort(1, "10.0.1.1", "<ip_addr_admin>10.0.1.2</ip_addr_admin><ip_mask_admin>255.0.0.0</ip_mask_admin>")),
       {}},
      {"supervision mask without its address: at the block's end",
       halvex(aPort(1, "10.0.1.1", "<ip_mask_superv>255.0.0.0</ip_mask_superv>")), {invalid("Interface")}},
      {"a 17th VLAN", halvex(aPort(1, "10.0.1.1", sixteenVlans + vlan(""))), {invalid("add_vlan"), invalid("add_vlan")}},
      {"a VLAN number twice in a port",
       halvex(aPort(1, "10.0.1.1", vlan("<Number>5</Number>") + vlan("<Number>5</Number>"))),
       {invalid("5", "Number"), invalid("Number")}},
      {"VLAN number 4095", halvex(aPort(1, "10.0.1.1", vlan("<Number>4095</Number>"))), {}},
      {"VLAN number 4096", halvex(aPort(1, "10.0.1.1", vlan("<Number>4096</Number>"))),
       {invalid("4096", "Number"), invalid("Number")}},
      {"VLAN fields before the A address",
       halvex(port("<Id>1</Id>" + vlan("<Number>5</Number>") + "<ip_addr_a>10.0.1.1</ip_addr_a>")),
       {invalid("Number"), invalid("Number")}},
      {"a VLAN inside a VLAN", halvex(aPort(1, "10.0.1.1", vlan(vlan("")))), {invalid("add_vlan"), invalid("add_vlan")}},
      {"a nested element as a value", halvex(port("<Id><Number>1</Number></Id><ip_addr_a>10.0.1.1</ip_addr_a>")),
       {unexpected("Number", "Id"), invalid("Id"), invalid("Number"), invalid("Interface")}},
      {"manager route tag", halvex(a1 + "<manager_ip_addr>10.0.0.9</manager_ip_addr>"),
       {invalid("manager_ip_addr"), invalid("manager_ip_addr")}},
      {"command-level address", halvex("<ip_addr_a>10.0.1.1</ip_addr_a>" + a1), {invalid("ip_addr_a"), invalid("ip_addr_a")}},
      {"no name", halvex(a1, ""), {"Mandatory parameter(s) is(are) not declared while processing \"create_halvex\"."}},
      {"only the name", halvex(""), {}},
  };
  // Commands of the previous case have to be removed, since they would otherwise still be
  // registered when the next script is read, with the same device name "h".
  for (const auto& c : cases) {
    ClearRegistry(1, true);
    presenter_.clear();
    // The result code follows from the expected messages: a case that lists none must read
    // successfully, and one message is enough for the whole script to fail.
    EXPECT_EQ(read(c.body), c.messages.empty() ? SCRIPT_S_OK : SCRIPT_E_FAIL) << c.what;
    EXPECT_EQ(texts(), c.messages) << c.what;
  }
}

// Checks where the values of a block end up: in the port, in the VLAN list, in the flags by
// position and in the device-level pairs.
TEST_F(HalvexParse, ConfigurationOfTheBlocks) {
  ASSERT_EQ(read(halvex(port("<Id>7</Id><ip_addr_a>10.0.1.1</ip_addr_a><ip_addr_admin>10.0.1.2</ip_addr_admin>"
                             "<ip_addr_audit>10.0.1.3</ip_addr_audit><ip_mask_audit>255.255.255.0</ip_mask_audit>" +
                             vlan("<Address>10.9.0.1</Address><add_vlan_by_dhcp>d1</add_vlan_by_dhcp>"
                                  "<add_vlan_by_dhcp>d2</add_vlan_by_dhcp>")))),
            SCRIPT_S_OK)
      << lastText();
  COsmalDescriptor* h = halvexCommand();
  ASSERT_NE(h, nullptr);
  const COsmalConf& conf = h->GetConf();
  // One block gives two ports; the second has no Id and no address.
  ASSERT_EQ(conf.GetPortCount(), 2);
  // 0xFFFF marks a port without an identifier, and it lies outside the accepted range of 1 to 25
  // exclusive, so it cannot be mistaken for one that was read.
  EXPECT_EQ(conf.GetPort(1)->GetId(), 0xFFFFu);
  EXPECT_EQ(conf.GetPort(1)->GetAddress(), 0u);
  const COsmalPort& p = *conf.GetPort(0);
  EXPECT_EQ(p.GetId(), 7u);
  EXPECT_TRUE(p.IsInterfaceA());
  EXPECT_EQ(p.GetAddress(), 0x0A000101u);
  ASSERT_EQ(p.m_vlans.size(), 1u);
  EXPECT_EQ(p.m_vlans[0].m_number, -1);  // no Number
  EXPECT_EQ(p.m_vlans[0].m_address, 0x0A090001u);
  EXPECT_EQ(p.m_vlans[0].m_dhcpServers, (std::vector<std::string>{"d1", "d2"}));
  // The admin address alone sets the flag; no admin mask was given. The index is the position of
  // the block, 0, and not its Id, which is 7.
  EXPECT_EQ(conf.m_flagA[0], 1);
  EXPECT_EQ(conf.m_flagB[0], 1);
  // The addresses read inside the port are copied to the device level too, so that they can be had
  // without knowing which port carries them.
  EXPECT_EQ(conf.m_adminAddress, 0x0A000102u);
  EXPECT_EQ(conf.m_auditAddress, 0x0A000103u);
  EXPECT_EQ(conf.m_auditMask, 0xFFFFFF00u);
}

namespace {

// Items of a command from a list: "<tag" a tag start, ">tag" its end, any other text a value.
std::unique_ptr<COsmalDescriptor> halvexItems(std::initializer_list<const char*> items) {
  auto h = std::make_unique<COsmalDescriptor>(TAG_CREATE_HALVEX);
  for (const char* i : items) {
    const std::string t = i;
    if (t[0] == '<')
      h->AddChildItem(std::make_unique<CTagOrParam>(t.substr(1), CTagOrParam::TagStart));
    else if (t[0] == '>')
      h->AddChildItem(std::make_unique<CTagOrParam>(t.substr(1), CTagOrParam::TagEnd));
    else
      h->AddChildItem(std::make_unique<CTagOrParam>(t, CTagOrParam::Value));
  }
  return h;
}

}  // namespace

TEST_F(HalvexParse, CounterAdvancesPastARefusedBlockAndBlocksLeftOpenAreRefused) {
  // The first block fails its checks; the next one still takes the second position.
  auto h = halvexItems({"<name", "h", ">name", "<Interface", "<Id", "1", ">Id", ">Interface", "<Interface", "<Id", "2",
                        ">Id", "<ip_addr_a", "10.0.2.1", ">ip_addr_a", "<ip_addr_admin", "10.0.2.2", ">ip_addr_admin",
                        ">Interface", "<Interface", "<Id", "3", ">Id", "<ip_addr_a", "10.0.3.1", ">ip_addr_a",
                        "<ip_addr_admin", "10.0.3.2", ">ip_addr_admin", ">Interface"});
  // One refused block makes the whole command fail, but reading goes on: the two blocks after it
  // are still taken in and can be examined.
  EXPECT_FALSE(h->ParseChildren());
  EXPECT_EQ(texts(), std::vector<std::string>{invalid("Interface")});
  // The refused block keeps its position, so three are counted and identifiers 2 and 3 are at
  // positions 1 and 2. If the counter stood still, the second block would write into what the
  // first one left behind.
  ASSERT_EQ(h->GetPortCount(), 3);
  EXPECT_EQ(h->GetPortAt(1)->GetId(), 2u);
  EXPECT_EQ(h->GetPortAt(2)->GetId(), 3u);
  // The device-level pair is the last one read; each position keeps its own flag.
  EXPECT_EQ(h->GetConf().m_adminAddress, 0x0A000302u);
  // The flags are not moved when a later port brings another admin address: position 1 keeps its
  // own, and position 0, which had none, stays at 0.
  EXPECT_EQ(h->GetConf().m_flagA[1], 1);
  EXPECT_EQ(h->GetConf().m_flagA[0], 0);

  // A block left open at the end of the command has not been checked.
  presenter_.clear();
  // Both the VLAN and the block around it are left open, and a single message for the block is
  // expected.
  auto open = halvexItems({"<name", "h", ">name", "<Interface", "<Id", "1", ">Id", "<add_vlan"});
  EXPECT_FALSE(open->ParseChildren());
  EXPECT_EQ(texts(), std::vector<std::string>{invalid("Interface")});
}

// Covers the checks made while a group or delete command is read. Identifier ranges, masks and
// address collisions are not tried here, as they belong to the step that applies the group.
TEST_F(HalvexParse, VrrpGroupCommands) {
  // The smallest valid side-A row. It has no mask, which is accepted as long as no other row of
  // the side gives one either.
  const std::string rowA = "<id_a>1</id_a><ip_addr_virtual_a>10.0.0.254</ip_addr_virtual_a>";
  auto group = [&](const std::string& inner) { return element("create_vrrp_group", inner); };
  auto vv = [](const std::string& inner) { return element("add_vrrp_vlan", inner); };
  const std::string four = "<member>d1</member><member>d2</member><member>d3</member><member>d4</member>";
  // Three VLAN fields without the interface identifier, already a valid VLAN by themselves. The
  // cases put the identifier behind them, in front of them, or a second VNumber in its place.
  const std::string fields = "<VNumber>3</VNumber><VAddress>10.3.0.1</VAddress><VNetMask>255.255.255.0</VNetMask>";
  // The accepted cases show that a VLAN element may be empty, hold three fields, or hold three and
  // then the identifier. Two fields are refused, and an identifier in front ends the element
  // early, so that the fields after it are reported as unknown tags of the group command.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> messages;
  } cases[] = {
      {"four members", group(four + rowA), {}},
      {"a fifth member", group(four + "<member>d5</member>" + rowA), {unexpected("d5", "member")}},
      {"a member twice", group("<member>d1</member><member>d1</member>" + rowA),
       {"Duplicated member \"d1\"."}},
      {"a name", group("<name>g</name><member>d1</member>" + rowA), {invalid("name", "create_vrrp_group")}},
      {"an identifier with a letter", group("<member>d1</member><id_a>1x</id_a><ip_addr_virtual_a>10.0.0.254</ip_addr_virtual_a>"),
       {"\"1x\" parameter unexpected while processing \"id_a\"."}},
      {"a negative port id", group("<member>d1</member>" + rowA + "<halvex_port_id_a>-1</halvex_port_id_a>"),
       {"\"-1\" parameter unexpected while processing \"halvex_port_id_a\"."}},
      {"a port id before any identifier of its side",
       group("<member>d1</member>" + rowA + "<halvex_port_id_b>2</halvex_port_id_b>"),
       {"Vrrp group: \"halvex_port_id_b\" 2 stands before the first \"id_b\"."}},
      {"rows without their addresses", group("<member>d1</member>" + rowA + "<id_a>2</id_a>"),
       {"Vrrp group: every \"id_a\" needs one \"ip_addr_virtual_a\", one \"ip_mask_virtual_a\" when masks are given, and "
        "as many \"halvex_port_id_a\" as the other rows."}},
      {"one row with port ids, one without",
       group("<member>d1</member>" + rowA + "<halvex_port_id_a>1</halvex_port_id_a><id_a>2</id_a><ip_addr_virtual_a>10.0.0.253</ip_addr_virtual_a>"),
       {"Vrrp group: every \"id_a\" needs one \"ip_addr_virtual_a\", one \"ip_mask_virtual_a\" when masks are given, and "
        "as many \"halvex_port_id_a\" as the other rows."}},
      {"no side-A address", group("<member>d1</member><id_a>1</id_a>"),
       {"Mandatory parameter(s) is(are) not declared while processing \"create_vrrp_group\"."}},
      {"VLAN fields in any order, the identifier last",
       group("<member>d1</member>" + rowA +
             vv("<VNumber>3</VNumber><VNetMask>255.255.255.0</VNetMask><VAddress>10.3.0.1</VAddress>") +
             vv(fields + "<VVirtualInterfaceId>1</VVirtualInterfaceId>") + vv("")),
       {}},
      {"a VLAN field twice", group("<member>d1</member>" + rowA + vv("<VNumber>3</VNumber><VNumber>4</VNumber><VAddress>1.1.1.1</VAddress>")),
       {"Duplicated add_vrrp_vlan \"VNumber\"."}},
      {"a VLAN of two fields", group("<member>d1</member>" + rowA + vv("<VNumber>3</VNumber><VAddress>1.1.1.1</VAddress>")),
       {unexpected("add_vrrp_vlan", "add_vrrp_vlan")}},
      {"the identifier first", group("<member>d1</member>" + rowA + vv("<VVirtualInterfaceId>1</VVirtualInterfaceId>" + fields)),
       // The reading goes on after the refused element: its fields are tags of no parameter.
       {unexpected("VVirtualInterfaceId", "add_vrrp_vlan"), invalid("VNumber", "create_vrrp_group"),
        invalid("VAddress", "create_vrrp_group"), invalid("VNetMask", "create_vrrp_group")}},
      {"a fourth field that is not the identifier", group("<member>d1</member>" + rowA + vv(fields + "<VNumber>5</VNumber>")),
       {unexpected("VNumber", "add_vrrp_vlan")}},
      {"a delete naming the members in another order matches",
       group("<member>d1</member><member>d2</member>" + rowA) +
           element("delete_vrrp_group", "<member>d2</member><member>d1</member>"),
       {}},
      {"delete with another tag", element("delete_vrrp_group", "<member>d1</member><master>d1</master>"),
       {invalid("master", "delete_vrrp_group")}},
      {"delete without member", element("delete_vrrp_group", ""),
       {"Mandatory parameter(s) is(are) not declared while processing \"delete_vrrp_group\"."}},
  };
  // The members named in the cases have to be declared in the same script. Four devices suffice:
  // "d5" is refused as a fifth member before it matters that it does not exist.
  const std::string devices = element("create_zeph", "<name>d1</name><ip_addr_a>10.1.0.1</ip_addr_a><ip_mask_a>255.0.0.0</ip_mask_a>") +
                              element("create_zeph", "<name>d2</name><ip_addr_a>10.2.0.1</ip_addr_a><ip_mask_a>255.0.0.0</ip_mask_a>") +
                              element("create_zeph", "<name>d3</name><ip_addr_a>10.3.0.1</ip_addr_a><ip_mask_a>255.0.0.0</ip_mask_a>") +
                              element("create_zeph", "<name>d4</name><ip_addr_a>10.4.0.1</ip_addr_a><ip_mask_a>255.0.0.0</ip_mask_a>");
  // The registry is emptied for each case because the four devices are declared again every time.
  for (const auto& c : cases) {
    ClearRegistry(1, true);
    presenter_.clear();
    std::vector<std::string> messages = c.messages;
    EXPECT_EQ(read(devices + c.body), messages.empty() ? SCRIPT_S_OK : SCRIPT_E_FAIL) << c.what;
    EXPECT_EQ(texts(), messages) << c.what;
  }
}

// Uses one identifier for two rows, so that the rows can be told apart only by their order.
TEST_F(HalvexParse, VrrpRowsAndTheirFirstRow) {
  // Rows are appended as they come, a repeated identifier too; port ids go to the row before them.
  ASSERT_EQ(read(halvex(aPort(1, "10.0.1.1") + aPort(2, "10.0.2.1")) +
                 element("create_vrrp_group",
                         "<member>h</member><id_a>5</id_a><ip_addr_virtual_a>10.0.1.254</ip_addr_virtual_a>"
                         "<halvex_port_id_a>1</halvex_port_id_a><id_a>5</id_a><ip_addr_virtual_a>10.0.2.254</ip_addr_virtual_a>"
                         "<halvex_port_id_a>2</halvex_port_id_a>")),
            SCRIPT_S_OK)
      << lastText();
  auto* g = vrrpCommand<CVrrpGroupDescriptor>();
  ASSERT_NE(g, nullptr);
  // Both rows are kept although their identifiers are equal; merging them would lose the second
  // address and its port.
  EXPECT_EQ(g->m_idA.GetValues(), (std::vector<int>{5, 5}));
  // The index is the row and the list holds its port identifiers, one for each Halvex member. Here
  // there is one member, so each list has one entry.
  EXPECT_EQ(g->m_portIdsA[0].GetValues(), std::vector<int>{1});
  EXPECT_EQ(g->m_portIdsA[1].GetValues(), std::vector<int>{2});
  // The first row is also kept in separate fields. The second row has the same identifier but must
  // not replace the address: it stays 10.0.1.254.
  EXPECT_EQ(g->m_firstIdA, 5);
  EXPECT_EQ(g->m_firstAddressA, "10.0.1.254");
  // No mask was given, and the field says so with an empty text instead of a default mask.
  EXPECT_EQ(g->m_firstMaskA, "");
  // No side-B row.
  EXPECT_EQ(g->m_firstIdB, -1);
  // A side without rows has identifier -1 and empty texts, which differs from any identifier that
  // a row could validly have.
  EXPECT_EQ(g->m_firstAddressB, "");
  // A 25th row of a side.
  ClearRegistry(1, true);
  std::string rows;
  // One row more than the 24 that a side may have. Side A is complete in this command, so the
  // fault lies on side B alone.
  for (int i = 1; i <= 25; ++i) rows += "<id_b>" + std::to_string(i) + "</id_b>";
  EXPECT_EQ(read(halvex(aPort(1, "10.0.1.1")) +
                 element("create_vrrp_group", "<member>h</member><id_a>1</id_a><ip_addr_virtual_a>1.1.1.1</ip_addr_virtual_a>" + rows)),
            SCRIPT_E_FAIL);
  // Only the first message is fixed. The B rows have no addresses either, so further messages may
  // follow without making the test fail.
  EXPECT_EQ(texts().front(), "Vrrp group: more than 24 \"id_b\" rows.");
}
