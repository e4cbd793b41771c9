// The journal catalogue against its rules: one entry per id in id order, the categories and levels,
// formats 1 and 2 cut from format 3, and the users library's own entries equal to the console's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal_catalogue.h"
#include "qjournal/catalogue.h"

namespace {

// Checks the whole journal catalogue entry by entry: its ids and classes, its totals per category
// and level, the relation between its three formats, the shape of its texts, and its agreement
// with the users library's entries. A format is a title followed by labels, each ended by '#', and
// Title and Labels split it that way for the tests. The totals are pinned numbers, so adding or
// changing an entry means updating them here.
CRecordInfo& Entry(int id) { return JournalCatalogue()[id]; }

std::string Title(const std::string& format) { return format.substr(0, format.find('#')); }

// Collects the texts between the first '#' and the last. "Create Profile#Profile Name#" gives the
// one label "Profile Name", while "File Save#" gives none, since nothing ended by '#' follows the
// title.
std::vector<std::string> Labels(const std::string& format) {
  std::vector<std::string> labels;
  for (std::size_t at = format.find('#') + 1, end; (end = format.find('#', at)) != std::string::npos; at = end + 1)
    labels.push_back(format.substr(at, end - at));
  return labels;
}

TEST(JournalCatalogue, HoldsOneEntryPerIdInIdOrderWithCategoryAndLevelOnly) {
  for (int k = 0; k < kJournalCatalogueSize; ++k) {
    EXPECT_EQ(k, Entry(k).GetId());
    EXPECT_EQ(2u, Entry(k).GetClassList().size()) << k;
    // The class list holds the category first and the level last; the counting test below relies
    // on that order.
    EXPECT_EQ(Entry(k).GetLevel(), Entry(k).GetClassList().back()) << k;
  }
}

TEST(JournalCatalogue, CountsItsCategoriesAndLevels) {
  std::map<std::string, int> categories, levels;
  for (int k = 0; k < kJournalCatalogueSize; ++k) {
    ++categories[Entry(k).GetClassList().front()];
    ++levels[Entry(k).GetLevel()];
  }
  // The trailing spaces in the last two names are part of the keys. The category counts add up to
  // 314, as do the level counts below, because an entry is counted once in each map.
  const std::map<std::string, int> expectedCategories = {
      {"ENVAPP", 59},       {"NETOBJCREATE", 20},  {"NETOBJMODIFY", 34},      {"NETOBJDELETE", 10},
      {"NETOBJMOVE", 36},   {"APPOBJCREATE", 2},   {"APPOBJMODIFY", 6},       {"APPOBJDELETE", 2},
      {"CLIENTMANAGE", 18}, {"CERTIFMANAGE", 30},  {"DOMAINMANAGE", 24},      {"DEVICEREMOTE", 30},
      {"DEVCHANGEKEY", 6},  {"DEVICEUPDATE", 9},   {"JOURNALMANAGE", 2},      {"KEYSMANAGE", 14},
      {"DEVEXTDEVMGT ", 8}, {"SNATBYDSCPMANAGE ", 4},
  };
  EXPECT_EQ(expectedCategories, categories);
  const std::map<std::string, int> expectedLevels = {
      {"Level_0", 30}, {"Level_I", 92}, {"Level_II", 181}, {"Level_III", 11}};
  EXPECT_EQ(expectedLevels, levels);
}

// Format 2 must be a prefix of format 3. Format 1 must be one too, except for entries 158 to 160,
// whose short format also has a shorter title.
TEST(JournalCatalogue, CutsFormatsOneAndTwoFromTheFullFormat) {
  int firstEqual = 0, secondEqual = 0;
  for (int k = 0; k < kJournalCatalogueSize; ++k) {
    const std::string &f1 = Entry(k).GetFormat(1), &f2 = Entry(k).GetFormat(2), &f3 = Entry(k).GetFormat(3);
    // The comparison adds 1 when true, so the two counters hold how many entries have nothing cut
    // in format 1 or 2.
    firstEqual += f1 == f3;
    secondEqual += f2 == f3;
    EXPECT_EQ(0u, f3.find(f2)) << k;
    const std::vector<std::string> labels1 = Labels(f1), labels3 = Labels(f3);
    // This has to stop the test on failure: std::equal below reads as many labels from labels3 as
    // labels1 has.
    ASSERT_LE(labels1.size(), labels3.size()) << k;
    EXPECT_TRUE(std::equal(labels1.begin(), labels1.end(), labels3.begin())) << k;
    if (k >= 158 && k <= 160) {
      EXPECT_NE(Title(f1), Title(f3)) << k;
      // The title of format 1 is a shorter beginning of the full title, so its '#' comes earlier
      // and the whole-format prefix check of the other branch could not hold.
      EXPECT_EQ(0u, Title(f3).find(Title(f1))) << k;
    } else {
      EXPECT_EQ(0u, f3.find(f1)) << k;
    }
  }
  EXPECT_EQ(114, firstEqual);
  EXPECT_EQ(295, secondEqual);
  EXPECT_EQ("Install CA Certificate Revocation List#CA Name#", Entry(158).GetFormat(1));
  EXPECT_EQ("Replace CA Certificate Revocation List#CA Name#", Entry(160).GetFormat(1));
  EXPECT_EQ("Create Profile#Profile Name#", Entry(9).GetFormat(1));
}

TEST(JournalCatalogue, KeepsItsTextsPrintableAndItsLabelsWellFormed) {
  std::vector<std::string> withoutLabels;
  std::size_t longestHeader = 0;
  for (int k = 0; k < kJournalCatalogueSize; ++k) {
    for (int n = 1; n <= 3; ++n) {
      const std::string& f = Entry(k).GetFormat(n);
      ASSERT_FALSE(f.empty()) << k;
      EXPECT_EQ('#', f.back()) << k;
      for (char c : f) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << k;
      for (const std::string& label : Labels(f)) {
        EXPECT_FALSE(label.empty()) << k;
        // Calling front() or back() on an empty string is undefined, and the EXPECT above does not
        // leave the loop.
        if (!label.empty()) {
          EXPECT_TRUE(label.front() != ' ' && label.back() != ' ') << k << " " << label;
        }
      }
      // The time (24 characters), " : ", the title, " ## ", the id, " : " and each class, the line end.
      std::size_t header = 24 + 3 + Title(f).size() + 4 + std::to_string(k).size() + 1;
      for (const std::string& c : Entry(k).GetClassList()) header += 3 + c.size();
      longestHeader = std::max(longestHeader, header);
    }
    if (Labels(Entry(k).GetFormat(3)).empty()) withoutLabels.push_back(Entry(k).GetFormat(3));
  }
  // An exact maximum over all entries and formats: a longer title, or a longer class name on the
  // longest entry, changes it.
  EXPECT_EQ(128u, longestHeader);
  EXPECT_EQ((std::vector<std::string>{"File Save#", "File New#", "Beginning Importing from Script File Network#",
                                      "Beginning Importing from Script File Security Policy#",
                                      "Change Administrator Password#"}),
            withoutLabels);
  // The two spaces are part of the stored title and are pinned as they stand.
  EXPECT_EQ("Depersonalize  Device", Title(Entry(219).GetFormat(3)));
}

TEST(JournalCatalogue, EqualsTheUsersLibraryOwnEntries) {
  for (int id : {1, 6, 7, 8, 9, 10, 11, 12, 13, 130, 131, 220, 221, 226, 227, 228, 229, 284, 285}) {
    const CRecordInfo& own = rq::JournalEntry(id);
    // A different entry under this id would make the comparisons below meaningless, so the test
    // stops here.
    ASSERT_EQ(id, own.GetId());
    // All three formats are compared, since the library's entry holds its own copy of each.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(Entry(id).GetFormat(n), own.GetFormat(n)) << id << " format " << n;
    EXPECT_EQ(Entry(id).GetLevel(), own.GetLevel()) << id;
    EXPECT_EQ(Entry(id).GetClassList(), own.GetClassList()) << id;
  }
}

}  // namespace
