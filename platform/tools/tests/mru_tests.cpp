/*
 * Checks the recent-texts list against the settings store and the regular expression wrapper
 * against fixed texts. The list tests reopen the same key with new objects, so they see what was
 * really stored and not just what one object remembers.
 */
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/tools/mru.h"
#include "platform/tools/regexp.h"

using nbx::registry::Root;

namespace {

const std::string kKey = "Software\\Maker\\Product\\History\\Test\\Filter";
using Entries = std::vector<std::string>;

TEST(Mru, KeepsTheLatestFirstAcrossOpensWithinItsCapacity) {
  nbx::test::TempHome home;
  CMru mru(3);
  ASSERT_TRUE(mru.Open(kKey, ".*"));
  EXPECT_EQ(Entries{".*"}, mru.GetEntries());  // an empty history reads as its default entry
  // With capacity 3 the list goes from ".*" to a,.* then b,a,.* then c,b,a, where the default
  // drops out; the second "a" gives a,c,b and "d" pushes out "b".
  for (const char* t : {"a", "b", "c", "a", "d"}) ASSERT_TRUE(mru.Add(t));
  EXPECT_EQ((Entries{"d", "a", "c"}), mru.GetEntries());

  CMru again(3);
  ASSERT_TRUE(again.Open(kKey, ".*"));
  EXPECT_EQ((Entries{"d", "a", "c"}), again.GetEntries());
  EXPECT_EQ("a", nbx::registry::getString(Root::CurrentUser, kKey, "Entry2").value_or(""));

  ASSERT_TRUE(again.Clear());
  EXPECT_EQ(Entries{".*"}, again.GetEntries());
  // The default entry is only shown, so nothing is stored after a clear.
  EXPECT_TRUE(nbx::registry::valueNames(Root::CurrentUser, kKey).empty());
  CMru cleared;
  ASSERT_TRUE(cleared.Open(kKey, ".*"));
  EXPECT_EQ(Entries{".*"}, cleared.GetEntries());
}

TEST(Mru, ClosedHistoryAcceptsNothing) {
  CMru mru;
  EXPECT_FALSE(mru.IsOpen());
  EXPECT_FALSE(mru.Add("x"));
  EXPECT_TRUE(mru.GetEntries().empty());
}

TEST(RegExp, FindsThePositionOrMinusOne) {
  // For "1$" the 1 in "ZE10" is not at the end, hence -1; "ze" misses "ZE1" because case counts.
  struct Case {
    const char* expression;
    const char* text;
    int position;
  } cases[] = {
      {".*", "ZE1", 0},     {"E1", "ZE10", 1},    {"^E1", "ZE10", -1}, {"1$", "ZE10", -1},
      {"ZE[0-9]+", "aZE42", 1}, {"ze", "ZE1", -1},  {".*word", "a password", 0},
  };
  for (const Case& c : cases) {
    CRegExp re;
    ASSERT_TRUE(re.RegComp(c.expression)) << c.expression;
    EXPECT_EQ(c.position, re.RegFind(c.text)) << c.expression << " in " << c.text;
  }
}

TEST(RegExp, InvalidExpressionsAreRefused) {
  for (const char* bad : {"*word", "(", "[a", "a{2,1}"}) {
    CRegExp re;
    EXPECT_FALSE(re.RegComp(bad)) << bad;
    EXPECT_FALSE(re.GetError().empty());
    EXPECT_EQ(-1, re.RegFind("word"));
  }
}

}  // namespace
