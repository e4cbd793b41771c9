// The rule between two class lists: the combination table, domain sharing, compression and the two
// directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "document/systemrules.h"
#include "model/classlist.h"

namespace {

std::unique_ptr<CVpnClass> Class(unsigned code, unsigned domain, unsigned compress = 0) {
  auto c = std::make_unique<CVpnClass>();
  c->security = static_cast<std::uint16_t>(code);
  if (domain) c->AddDomain(domain);
  c->compress = compress;
  return c;
}

TEST(SystemRules, CombinationTableCases) {
  struct Case {
    unsigned a, b;
    int security;
  } cases[] = {{8, 8, 8}, {0, 7, 0}, {7, 0, 0}, {8, 3, 0}, {3, 8, 0}, {5, 6, 4}, {7, 5, 5}, {2, 3, 3}, {1, 8, 0}};
  for (const Case& c : cases) {
    auto a = Class(c.a, 3), b = Class(c.b, 3);
    std::unique_ptr<CSystemRule> rule;
    ASSERT_TRUE(BuildSystemRule({a.get()}, {b.get()}, rule, "host", 0x0A000001)) << c.a << "/" << c.b;
    EXPECT_EQ(rule->security, c.security) << c.a << "/" << c.b;
    EXPECT_EQ(rule->name, "host");
    EXPECT_EQ(rule->value, 0x0A000001);
  }
}

// The whole table: symmetric, the lower level of the two, except that authentication with
// ciphering gives ciphering, the two transport/tunnel kinds of different algorithms meet at
// Transport DES3, and an IPsec tunnel meets only another tunnel.
TEST(SystemRules, EveryEntryOfTheTable) {
  for (unsigned a = 0; a <= 8; ++a)
    for (unsigned b = 0; b <= 8; ++b) {
      int expected = static_cast<int>(std::min(a, b));
      if (a == 8 || b == 8) expected = a == b ? 8 : 0;
      if ((a == 2 && b == 3) || (a == 3 && b == 2)) expected = 3;
      if ((a == 5 && b == 6) || (a == 6 && b == 5)) expected = 4;
      EXPECT_EQ(expected, CombineClassSecurity(a, b)) << a << "/" << b;
    }
  EXPECT_EQ(0, CombineClassSecurity(9, 9));
}

TEST(SystemRules, DomainsDecideWhichPairsCount) {
  auto tunnelA = Class(8, 1), tunnelB = Class(8, 2);  // disjoint domains, both 8: they match
  EXPECT_TRUE(ClassesShareDomain(*tunnelA, *tunnelB));
  auto a = Class(5, 1), b = Class(7, 2);
  EXPECT_FALSE(ClassesShareDomain(*a, *b));
  std::unique_ptr<CSystemRule> rule;
  EXPECT_FALSE(BuildSystemRule({a.get()}, {b.get()}, rule, "x", 1));
  EXPECT_EQ(rule, nullptr);
  auto high = Class(1, 1280);  // every domain
  EXPECT_TRUE(ClassesShareDomain(*high, *b));
  // Every matching pair raises the rule: the highest level wins.
  auto c = Class(3, 2);
  EXPECT_TRUE(BuildSystemRule({a.get(), c.get()}, {b.get()}, rule, "x", 1));
  EXPECT_EQ(rule->security, 3);
}

TEST(SystemRules, MixedCompressionAndDirections) {
  auto plain = Class(5, 4), packed = Class(5, 4, 1), other = Class(5, 4);
  std::unique_ptr<CSystemRule> rule;
  ASSERT_TRUE(BuildSystemRule({plain.get(), packed.get()}, {other.get()}, rule, "x", 1));
  EXPECT_EQ(rule->compress, -1);
  rule.reset();
  ASSERT_TRUE(BuildSystemRule({packed.get()}, {other.get()}, rule, "x", 1));
  EXPECT_EQ(rule->compress, 1);

  auto transport = Class(5, 4), tunnel = Class(7, 4);
  std::unique_ptr<CSystemRule> two;
  ASSERT_TRUE(BuildTwoWaySystemRule({transport.get()}, {transport.get()}, {tunnel.get()}, {tunnel.get()}, two, "y",
                                    2));
  EXPECT_EQ(two->security, -1);
  EXPECT_EQ(two->compress, 0);
  two.reset();
  ASSERT_TRUE(BuildTwoWaySystemRule({tunnel.get()}, {tunnel.get()}, {tunnel.get()}, {tunnel.get()}, two, "y", 2));
  EXPECT_EQ(two->security, 7);
  // A direction without a match hands out no rule.
  auto lone = Class(7, 9);
  two.reset();
  EXPECT_FALSE(BuildTwoWaySystemRule({tunnel.get()}, {tunnel.get()}, {lone.get()}, {tunnel.get()}, two, "y", 2));
  EXPECT_EQ(two, nullptr);
  // Raising by -1 forces it; a rule at -1 rises again like any other.
  CSystemRule r;
  r.security = 5;
  r.RaiseSecurity(3);
  EXPECT_EQ(r.security, 5);
  r.RaiseSecurity(-1);
  EXPECT_EQ(r.security, -1);
  r.RaiseSecurity(0);
  EXPECT_EQ(r.security, 0);
}

TEST(SystemRules, SecurityTypeTexts) {
  const char* texts[] = {"Drop",        "Forward",        "Authenticate", "Cipher", "Transport DES3", "Transport AES",
                         "Tunnel DES3", "Tunnel AES",     "Tunnel"};
  for (int code = 0; code <= 8; ++code) EXPECT_EQ(texts[code], GetSecurityTypeText(code));
  for (int code : {-1, 9, 0xFFFF}) EXPECT_EQ("Unknown", GetSecurityTypeText(code));
}

}  // namespace
