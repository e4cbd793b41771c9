/*
 * Pins down how the parameter holders store, compare and print values. Scalars keep the first
 * value until they are reset; lists differ in whether they accept repeats and in whether order
 * matters when compared. Routes and VLANs compare their addresses in parsed form, so differently
 * written texts can be equal. The difference classes then combine an expected and an operating
 * holder into the text block of a report, and the literals here fix its exact spacing and line
 * breaks.
 */
#include <gtest/gtest.h>

#include "scripts/commands.h"
#include "scripts/differences.h"
#include "script_test.h"

TEST(Parameters, ScalarsKeepTheirFirstValue) {
  // The argument 1 makes the parameter required; it counts as missing until a value is set.
  CParameterString s(1);
  EXPECT_TRUE(s.IsRequired());
  EXPECT_TRUE(s.IsMissing());
  s.SetValue("first");
  s.SetValue("second");
  EXPECT_EQ(s.GetValue(), "first");
  EXPECT_FALSE(s.IsMissing());
  // Reset empties the holder, so it counts as missing again.
  s.Reset();
  EXPECT_TRUE(s.IsMissing());
  EXPECT_EQ(s.GetValue(), "");

  CParameterInt i(2);  // any argument but 1 leaves the parameter optional
  EXPECT_FALSE(i.IsRequired());
  i.SetValue(5);
  i.SetValue(6);
  EXPECT_EQ(i.GetValue(), 5);
  CParameterDoubleInt d;
  d.SetValues(1, 2);
  // The pair is kept or refused as a whole: after (1, 2), neither 3 nor 4 gets in.
  d.SetValues(3, 4);
  EXPECT_EQ(d.GetFirst(), 1);
  EXPECT_EQ(d.GetSecond(), 2);
  CParameterDoubleInt e;
  e.SetValues(1, 2);
  EXPECT_TRUE(d == e);
}

// AddValue skips a value already in the list, AppendValue does not look. The count goes 1, 1, 2
// for the three a's, then 3, because A differs in case.
TEST(Parameters, AddValueAgainstAppendValue) {
  CParameterStringList list;
  list.AddValue("a");
  EXPECT_TRUE(list.IsSet());
  list.AddValue("a");
  EXPECT_EQ(list.GetCount(), 1);
  list.AppendValue("a");
  EXPECT_EQ(list.GetCount(), 2);
  list.AddValue("A");
  EXPECT_EQ(list.GetCount(), 3);
  // GetNext returns the current value and moves pos on; pos becomes zero after the last one, which
  // ends the loop.
  POSITION pos = list.GetHeadPosition();
  std::vector<std::string> walked;
  while (pos) walked.push_back(list.GetNext(pos));
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "a", "A"}));
  // Removes a single occurrence, the other a stays.
  list.Remove("a");
  EXPECT_EQ(list.GetValues(), (std::vector<std::string>{"a", "A"}));
  EXPECT_EQ(list.RemoveHead(), "a");
  // Positions start at 1, so the only element left is at 1 and not 0.
  EXPECT_EQ(list.Find("A"), 1u);
  list.RemoveAt(list.Find("A"));
  EXPECT_TRUE(list.IsEmpty());
  // Emptying a list by removal still leaves it set; it takes Reset to undo that.
  EXPECT_TRUE(list.IsSet());
  list.Reset();
  EXPECT_FALSE(list.IsSet());
}

TEST(Parameters, ListsCompareAsSets) {
  auto strings = [](std::initializer_list<const char*> values) {
    CParameterStringList l;
    // AppendValue is needed here, as AddValue would drop the repeats that the comparisons below
    // rely on.
    for (auto v : values) l.AppendValue(v);
    return l;
  };
  EXPECT_TRUE(strings({"a", "b"}) == strings({"b", "a"}));
  // Both have two entries, but b is not found on the left, so equal counts alone are not enough.
  EXPECT_FALSE(strings({"a", "a"}) == strings({"a", "b"}));
  EXPECT_FALSE(strings({"a"}) == strings({"a", "a"}));
  EXPECT_TRUE(strings({"a", "a", "b"}) == strings({"a", "b", "b"}));  // counts only, beyond membership
  EXPECT_TRUE(strings({}) == strings({}));
  CParameterIntList x, y;
  x.AddValue(1);
  x.AddValue(2);
  y.AddValue(2);
  y.AddValue(1);
  EXPECT_TRUE(x == y);
  y.AddValue(3);
  EXPECT_TRUE(x != y);
}

TEST(Parameters, RoutesAndVlansComparePairwiseWithParsedAddresses) {
  auto route = [](const char* d, const char* m, const char* g, const char* i) {
    CRoute r;
    r.SetDestination(d);
    r.SetNetmask(m);
    r.SetGateway(g);
    r.SetInterface(i);
    return r;
  };
  const CRoute a = route("10.0.0.0", "255.0.0.0", "192.168.1.1", "A");
  // Octets are read as decimal despite leading zeros: 010 is 10, not octal 8.
  EXPECT_TRUE(a == route("010.000.0.0", "255.0.0.0", "192.168.001.1", "A"));
  // The interface is compared as text, including case.
  EXPECT_FALSE(a == route("10.0.0.0", "255.0.0.0", "192.168.1.1", "a"));
  // Two texts that are no address both parse to all ones.
  EXPECT_TRUE(route("x", "", "", "A") == route("256.1.1.1", "", "", "A"));
  EXPECT_FALSE(route("", "", "", "A") == route("0.0.0.1", "", "", "A"));
  const CRoute b = route("172.16.0.0", "255.255.0.0", "192.168.1.1", "B");
  CParameterRouteList l1, l2;
  l1.AddRoute(a);
  l1.AddRoute(b);
  l2.AddRoute(b);
  l2.AddRoute(a);
  // Same two routes, but unlike the string lists, position counts: a is compared with b.
  EXPECT_FALSE(l1 == l2);
  // Without the reset, the routes below would be added behind the old b and a.
  l2.Reset();
  l2.AddRoute(a);
  l2.AddRoute(b);
  EXPECT_TRUE(l1 == l2);
  EXPECT_EQ(a.GetDescription(), "destination : 10.0.0.0, netmask : 255.0.0.0, gateway : 192.168.1.1, interface : A");

  CVLan v, w;
  v.SetNumber("12");
  v.SetAddress("10.1.1.1");
  v.SetNetMask("255.255.255.0");
  v.SetVirtualInterfaceId("3");
  w = v;
  // The virtual interface id takes no part in equality, and 001 parses to the same octet as 1.
  w.SetVirtualInterfaceId("4");
  w.SetAddress("10.1.1.001");
  EXPECT_TRUE(v == w);
  // The number is compared as text, so 012 is not 12, unlike an address octet.
  w.SetNumber("012");
  EXPECT_FALSE(v == w);
  EXPECT_EQ(v.GetDescription(), "Number : 12, Address : 10.1.1.1, NetMask : 255.255.255.0");
}

class Differences : public ScriptTest {};

TEST_F(Differences, TextBlocksAsTheReportPrintsThem) {
  CStringParameterDiff behind("create_system", "host1", "behind");
  behind.m_expected.SetValue("zeph1");
  // An empty behind value is printed as the_internet rather than left blank.
  behind.m_operating.SetValue("");
  EXPECT_EQ(behind.GetDescription(),
            "create_system : host1\n\n"
            "    Parameter: behind\n"
            "     Expected: zeph1\n"
            "     Operating: the_internet\n\n");

  CIntParameterDiff mtu("create_zeph", "z", "mtu");
  mtu.m_expected.SetValue(1500);
  mtu.m_operating.SetValue(-1);
  EXPECT_EQ(mtu.GetDescription(), "create_zeph : z\n\n    Parameter: mtu\n     Expected: 1500\n     Operating: -1\n\n");

  CStringListParameterDiff roles("create_system", "h", "object_role");
  // The expected side is left unset on purpose: its heading is still printed, with no values under
  // it.
  roles.m_operating.AddValue("system");
  roles.m_operating.AddValue("supervisor");
  EXPECT_EQ(roles.GetDescription(),
            "create_system : h\n\n    Parameter: object_role\n     Expected: \n     Operating: \n"
            "          system\n          supervisor\n\n");

  // With an empty object name the heading keeps its colon and trailing space.
  CDoubleIntParameterDiff range("create_qos_rule", "", "port_source_range");
  range.m_expected.SetValues(1024, 65535);
  range.m_operating.SetValues(1, 2);
  EXPECT_EQ(range.GetDescription(),
            "create_qos_rule : \n\n    Parameter: port_source_range\n     Expected: \n        1024\n        65535\n"
            "     Operating: \n        1\n        2\n\n");

  CPortListParameterDiff ports("set_security_policy_host", "h", "port_list");
  ports.m_expected.SetText("allowed");
  ports.m_expected.AddValue(80);
  // No port is added on this side, so only the text follows the heading.
  ports.m_operating.SetText("forbidden");
  EXPECT_EQ(ports.GetDescription(),
            "set_security_policy_host : h\n\n    Parameter: port_list\n     Expected:  allowed\n          80\n"
            "     Operating:  forbidden\n\n");

  CAlarmParameterDiff alarm("set_security_policy_zeph", "z", "forbidden_port");
  alarm.m_expected.SetValues(5, 3600);
  // A period of 3600 is printed as hour, while 45 has no word of its own and leaves the field
  // blank.
  alarm.m_operating.SetValues(5, 45);
  EXPECT_EQ(alarm.GetDescription(),
            "set_security_policy_zeph : z\n\n    Parameter: forbidden_port\n     Expected: \n"
            "        threshold : 5\n        period    : hour\n     Operating: \n"
            "        threshold : 5\n        period    : \n\n");
}
