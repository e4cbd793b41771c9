/*
 * Checks the tables and keyword functions that translate between script words and numeric codes,
 * in both directions. Lookups must match exactly, and what a word or code outside the set yields
 * is pinned as firmly as the valid pairs. Several parsers return a code for unknown text that is
 * also valid for a keyword, so their tests check the separate flag along with the code. The tests
 * share no state beyond the global tables, which they only read.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "scripts/vocabulary.h"

TEST(Vocabulary, TablesHoldTheirRowsOnceEach) {
  // The exact row counts make any added or dropped row fail here, so a change to the tables has to
  // be matched in these two numbers.
  EXPECT_EQ(g_Tags.GetCount(), 202);
  EXPECT_EQ(g_Params.GetCount(), 48);
  std::set<std::string> names;
  for (const auto& [id, name] : g_Tags.GetAll()) {
    EXPECT_TRUE(names.insert(name).second) << name;
    // With names unique, looking each one up must lead back to the id of its own row.
    EXPECT_EQ(g_Tags.GetTagId(name), id);
    // Command tags and only they carry a command prefix.
    const bool command = (id >= 1 && id <= 45 && id != 25 && id != 28 && id != 44 && id != 45) || id == 400 || id == 403;
    // Compares the prefix test on the name with a list of ids: 1 to 45 without 25, 28, 44 and 45,
    // plus 400 and 403. A new command needs its id added to that expression.
    EXPECT_EQ(IsCommandTagName(name), command) << name;
  }
}

// Case and trailing blanks count, and an unknown name gives -1. Zero could not serve for that,
// because it is the id of "root".
TEST(Vocabulary, LookupsAreExact) {
  struct Case {
    const char* name;
    int id;
  } cases[] = {{"index", 208}, {"Index", -1}, {"index ", -1}, {"root", 0}, {"create_halvex", 400},
               {"OCSP_server_ressource", 420}, {"VVirtualInterfaceId", 407}, {"", -1},
               // Same length, head and tail as a tag, another middle; a tag's prefix; one letter off the end.
               {"create_security_policy_zeph_profile", 2}, {"create_security_policy_zzzz_profile", -1},
               {"create_securit", -1}, {"ip_addr_virtual_c", -1}, {"ip_addr_virtual_a", 230}};
  for (const auto& c : cases) EXPECT_EQ(g_Tags.GetTagId(c.name), c.id) << c.name;
  // No tag has id 24; an unused id gives empty text rather than an error.
  EXPECT_EQ(g_Tags.GetTagName(24), "");
  EXPECT_EQ(g_Tags.GetTagName(0), "root");
  EXPECT_EQ(g_Params.GetParamId("don't_verify"), 293);
  EXPECT_EQ(g_Params.GetParamId("full aes wdx"), 332);
  EXPECT_EQ(g_Params.GetParamId("Yes"), -1);
  EXPECT_EQ(g_Params.GetParamName(408), "server_OCSP");
  EXPECT_EQ(g_Params.GetParamName(351), "smartcard");
  EXPECT_EQ(g_Params.GetParamName(999), "");
  // The lookup may answer 330 or 350 for this text, so callers must not depend on which one they
  // get.
  const int wdx = g_Params.GetParamId("wdx");
  EXPECT_TRUE(wdx == 330 || wdx == 350);
}

// The code alone cannot tell a keyword from other text: "udp" gives 0 just as "all" does, and an
// empty OCSP policy gives 1 just as the strict one does. Only the flag separates them.
TEST(Vocabulary, KeywordParsersMapAndTellKeywords) {
  struct Case {
    int (*parse)(std::string_view, bool*);
    const char* text;
    int code;
    bool known;
  } cases[] = {
      {ParseYesNoKeyword, "yes", 1, true},      {ParseYesNoKeyword, "no", 0, true},
      {ParseYesNoKeyword, "Yes", -1, false},    {ParseInterfaceKeyword, "A", 1, true},
      {ParseInterfaceKeyword, "B", 2, true},    {ParseInterfaceKeyword, "a", 0, false},
      {ParseProtocolKeyword, "all", 0, true},   {ParseProtocolKeyword, "udp", 0, false},
      {ParseProtocolKeyword, "UDP", 2, true},   {ParseProtocolKeyword, "ICMP", 3, true},
      {ParseOcspPolicyKeyword, "", 1, false},   {ParseOcspPolicyKeyword, "OCSP_policy_strict", 1, true},
      {ParseOcspPolicyKeyword, "OCSP_policy_backup_CRL", 2, true},
  };
  for (const auto& c : cases) {
    // Starts at the opposite of the expected value, so a parser that never writes the flag fails.
    bool known = !c.known;
    EXPECT_EQ(c.parse(c.text, &known), c.code) << c.text;
    EXPECT_EQ(known, c.known) << c.text;
  }
  struct Security {
    const char* text;
    int code;
  } levels[] = {{"Tunnel_AES", 7}, {"Tunnel_DES3", 6}, {"Transport_AES", 5}, {"Transport_DES3", 4},
                {"Cipher", 3},     {"Authenticate", 2}, {"Forward", 1},       {"tunnel_aes", 9}};
  for (const auto& l : levels) {
    EXPECT_EQ(ParseMinimalSecurityKeyword(l.text), l.code) << l.text;
    // The code 9 marks unknown text and has no keyword to be turned back into; its empty result is
    // checked after the loop.
    if (l.code != 9) {
      EXPECT_EQ(FormatMinimalSecurityKeyword(l.code), l.text);
    }
  }
  EXPECT_EQ(FormatMinimalSecurityKeyword(9), "");
  EXPECT_EQ(FormatMinimalSecurityKeyword(0), "");
}

TEST(Vocabulary, FormattersGiveEmptyTextOutsideTheirSets) {
  EXPECT_EQ(FormatYesNoKeyword(1), "yes");
  EXPECT_EQ(FormatYesNoKeyword(0), "no");
  EXPECT_EQ(FormatYesNoKeyword(2), "");
  EXPECT_EQ(FormatInterfaceKeyword(2), "B");
  EXPECT_EQ(FormatInterfaceKeyword(0), "");
  EXPECT_EQ(FormatProtocolKeyword(0), "all");
  EXPECT_EQ(FormatProtocolKeyword(4), "");
  EXPECT_EQ(FormatOcspPolicyKeyword(2), "OCSP_policy_backup_CRL");
  EXPECT_EQ(FormatOcspPolicyKeyword(0), "");
  // Only the exact lengths have a keyword. 30 and 45 lie between two of them and give empty text,
  // not the nearest keyword; 0 stands for "infinite".
  struct Period {
    int seconds;
    const char* text;
  } periods[] = {{0, "infinite"}, {10, "10_seconds"}, {60, "minute"}, {3600, "hour"}, {86400, "day"}, {30, ""}, {45, ""}};
  for (const auto& p : periods) EXPECT_EQ(FormatPeriodKeyword(p.seconds), p.text) << p.seconds;
}

// The position in the array is the bit number, so the role at index 3, "supervisor", has the value
// 8. Reordering the array changes the codes under test.
TEST(Vocabulary, ObjectRolesInBitOrder) {
  const char* roles[] = {"system", "server_syslog", "server_dhcp", "supervisor", "server_software_update",
                         "server_yrt_audit", "server_OCSP"};
  for (int i = 0; i < 7; ++i) {
    bool known = false;
    EXPECT_EQ(ParseObjectRoleKeyword(roles[i], &known), 1u << i);
    EXPECT_TRUE(known);
    EXPECT_EQ(FormatObjectRoleKeyword(1u << i), roles[i]);
  }
  EXPECT_EQ(ParseObjectRoleKeyword("System"), 0u);
  // The single-role formatter takes one bit only; 3 has two bits set and gives empty text.
  EXPECT_EQ(FormatObjectRoleKeyword(3), "");
  EXPECT_EQ(FormatObjectRoleKeyword(0), "");
  std::vector<std::string> out;
  // 0x48 is 64 + 8, bits 6 and 3. The names come out lowest bit first.
  AddObjectRoleKeywords(0x48, out);
  EXPECT_EQ(out, (std::vector<std::string>{"supervisor", "server_OCSP"}));
  // The call appends and does not clear the vector, so an empty mask leaves the two earlier names
  // in place.
  AddObjectRoleKeywords(0, out);
  EXPECT_EQ(out.size(), 2u);
  out.clear();
  AddObjectRoleKeywords(0x7F, out);
  EXPECT_EQ(out, std::vector<std::string>(std::begin(roles), std::end(roles)));
}

// The value follows atoi, skipping leading blanks and stopping at the first other character, while
// the flag is stricter: the whole text must be an optional sign and digits that fit an int. "  12"
// thus gives 12 but is no number, and 2147483648 is held at INT_MAX with the flag false.
TEST(Vocabulary, DecimalsFollowAtoiAndTellNumbers) {
  struct Case {
    const char* text;
    int value;
    bool number;
  } cases[] = {{"42", 42, true},      {"-7", -7, true},        {"+3", 3, true},    {"  12", 12, false},
               {"12abc", 12, false},  {"abc", 0, false},       {"", 0, false},     {"-", 0, false},
               {"2147483647", INT_MAX, true}, {"-2147483648", INT_MIN, true}, {"2147483648", INT_MAX, false},
               {"0", 0, true},        {"1 2", 1, false}};
  for (const auto& c : cases) {
    bool number = !c.number;
    EXPECT_EQ(ParseDecimal(c.text, &number), c.value) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
  EXPECT_EQ(FormatDecimal(-15), "-15");
  EXPECT_EQ(FormatDecimal(0), "0");
  EXPECT_EQ(FormatHexadecimal(0x2e), "2e");
  EXPECT_EQ(FormatHexadecimal(0), "0");
  // The argument is taken as unsigned, so all 32 bits set gives eight digits and no minus sign;
  // there is no 0x prefix.
  EXPECT_EQ(FormatHexadecimal(0xFFFFFFFFu), "ffffffff");
}
