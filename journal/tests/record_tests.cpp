/*
 * These tests write records through CRecordInfo and compare the journal file's whole text, with
 * the header times masked. A record has a starred header followed by one line per label, and the
 * labels come from the format of the information level in force. Plain records pair labels with
 * values in order, while modified records write an identification and then before and after lines
 * for what differs. The return code and the file are checked separately, since a failing call may
 * still leave part of a record.
 */
#include "journal_fixture.h"

namespace {

// One format per information level, each adding labels to the one before. The text up to the first
// "#" is the title, and the null pointer ends the list of classes.
CRecordInfo kDevices(42, "Set Devices#Name#", "Set Devices#Name#Keys#",
                     "Set Devices#Name#Keys#Devices#Pair#", "NETOBJMODIFY", "Level_II", nullptr);

struct Values {
  std::string name;
  CStringArray keys, roles;
  CMultiRowsParam devices;
  COneRowParam pair;
};

// `d1` and `d2` are locals, so they are copied into `devices`. `pair` only points at `v.roles`, so
// `v` must not be moved or copied between filling and writing.
void full(Values& v) {
  v.name = "gw-1";
  v.keys = {"k1", "k2", "k3"};
  v.roles = {"ca", "ocsp"};
  COneRowParam d1("%s%s", "d1", "10.0.0.1");
  COneRowParam d2("%s%a", "d2", &v.roles);
  v.devices.CopyOneRowParam(&d1);
  v.devices.CopyOneRowParam(&d2);
  v.pair.Add("%s%a%s", "p", &v.roles, "q");
}

void empty(Values& v) { v.name.clear(); }

}  // namespace

TEST_F(JournalTest, EachKindAtEachInformationLevel) {
  const std::string head = header("<time> : Set Devices ## 42 : NETOBJMODIFY : Level_II");
  struct Case {
    int level;
    void (*fill)(Values&);
    const char* body;
  } cases[] = {
      {1, full, "Name : gw-1\r\n"},
      {2, full, "Name : gw-1\r\nKeys : k1-k2-k3\r\n"},
      {3, full,
       "Name : gw-1\r\nKeys : k1-k2-k3\r\nDevices : d1#10.0.0.1\r\n          d2#ca-ocsp\r\nPair : p#ca-ocsp#q\r\n"},
      {1, empty, "Name : none\r\n"},
      {2, empty, "Name : none\r\nKeys : none\r\n"},
      {3, empty, "Name : none\r\nKeys : none\r\nDevices : none\r\nPair : none\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " " << c.body);
    // Closing comes before removing the file, so that the next write starts a new one and each
    // case sees its own record only.
    nbx::journal::close();
    std::remove(path(0).c_str());
    nbx::journal::Options o;
    o.informationLevel = c.level;
    setOptions(o);
    Values v;
    c.fill(v);
    // All four values are passed at every level; those beyond the level's labels are left out
    // without an error. Further rows are indented by 10, the width of "Devices : ".
    ASSERT_EQ(kDevices.WriteVQRecord("%s%a%m%o", v.name.c_str(), &v.keys, &v.devices, &v.pair), kJournalOk);
    EXPECT_EQ(untimed(read()), head + c.body);
  }
}

TEST_F(JournalTest, HeaderLineClassesAndStars) {
  // The blank at the end of the first class is kept in the header, hence the two spaces after it
  // in the expected line.
  CRecordInfo entry(7, "VPN Package#", "VPN Package#", "VPN Package#", "DEVEXTDEVMGT ", "Level_I", "Extra", "More",
                    nullptr);
  ASSERT_EQ(entry.WriteVQRecord(nullptr), kJournalOk);
  std::string text = read();
  EXPECT_EQ(untimed(text), header("<time> : VPN Package ## 7 : DEVEXTDEVMGT  : Level_I : Extra : More"));
  // The star line counts the header line's characters and its line end as one.
  size_t first = text.find("\r\n");
  size_t second = text.find("\r\n", first + 2);
  EXPECT_EQ(first, second - (first + 2) + 1);
  // "%a %b %d %H:%M:%S %Y" and " : ".
  std::string time = text.substr(first + 2, 27);
  EXPECT_EQ(time.substr(24), " : ");
  // The time has a fixed width of 24 characters, which the fixture relies on to mask it: the
  // blanks fall at 3, 7, 10 and 19 and the colons at 13 and 16.
  for (size_t i : {3u, 7u, 10u, 19u}) EXPECT_EQ(time[i], ' ') << time;
  for (size_t i : {13u, 16u}) EXPECT_EQ(time[i], ':') << time;

  CRecordInfo copy(entry);
  EXPECT_EQ(copy.GetClassList(), entry.GetClassList());
  EXPECT_EQ(copy.GetFormat(3), "VPN Package#");
}

TEST_F(JournalTest, LabelsWithoutValuesAndValuesWithoutLabels) {
  // The three formats are equal, so the result doesn't depend on the information level.
  CRecordInfo entry(3, "A#One#Two#", "A#One#Two#", "A#One#Two#", "ENVAPP", "Level_II", nullptr);
  ASSERT_EQ(entry.WriteVQRecord(nullptr), kJournalOk);
  // A label without a value is written blank, unlike an empty value, which is written as "none". A
  // value without a label, such as the "3" below, is left out.
  ASSERT_EQ(entry.WriteVQRecord("%s", "1"), kJournalOk);
  ASSERT_EQ(entry.WriteVQRecord("%s%s%s", "1", "2", "3"), kJournalOk);
  std::string h = header("<time> : A ## 3 : ENVAPP : Level_II");
  EXPECT_EQ(untimed(read()), h + "One : \r\nTwo : \r\n" + h + "One : 1\r\nTwo : \r\n" + h + "One : 1\r\nTwo : 2\r\n");
}

TEST_F(JournalTest, MisfitValueEndsTheRecord) {
  CRecordInfo entry(5, "M#One#Two#Three#", "M#One#Two#Three#", "M#One#Two#Three#", "ENVAPP", "Level_II", nullptr);
  CStringArray list{"x"};
  COneRowParam row("%s", "r");
  std::string h = header("<time> : M ## 5 : ENVAPP : Level_II");
  // The header and the lines before the misfit remain, and later labels are not written. With bad
  // specifiers, by contrast, all the labels are written blank, even the one whose value was good.
  EXPECT_EQ(entry.WriteVQRecord("%s%o%s", "1", &list, "3"), kJournalBadValue);  // a list is no row
  EXPECT_EQ(entry.WriteVQRecord("%s%s%s", "1", "2", &row), kJournalBadValue);   // a row is no text
  EXPECT_EQ(entry.WriteVQRecord("%s%q", "1", "2"), kJournalBadSpecifiers);      // bare labels, said so
  EXPECT_EQ(untimed(read()), h + "One : 1\r\n" + h + "One : 1\r\nTwo : 2\r\n" + h + "One : \r\nTwo : \r\nThree : \r\n");
}

TEST_F(JournalTest, OnlyHighLevelDropsTheOtherLevels) {
  CRecordInfo launch(0, "Launch Application#", "Launch Application#", "Launch Application#", "ENVAPP", "Level_0",
                     nullptr);
  CRecordInfo save(3, "File Save#", "File Save#", "File Save#", "ENVAPP", "Level_II", nullptr);
  nbx::journal::Options o;
  o.onlyHighLevel = 1;
  setOptions(o);
  // A dropped record still returns kJournalOk, so only the file shows that it was not written.
  EXPECT_EQ(save.WriteVQRecord(nullptr), kJournalOk);
  EXPECT_EQ(launch.WriteVQRecord(nullptr), kJournalOk);
  EXPECT_EQ(untimed(read()), header("<time> : Launch Application ## 0 : ENVAPP : Level_0"));
}

TEST_F(JournalTest, ModifiedRecordWritesOnlyTheChanges) {
  CRecordInfo entry(165, "Set Options#Name#Size#Count#Days#", "Set Options#Name#Size#Count#Days#",
                    "Set Options#Name#Size#Count#Days#", "JOURNALMANAGE", "Level_0", nullptr);
  CParamsList id, before, after;
  // The identification uses up the first label, so the before and after values start at "Size".
  id.Add("%s", "journal");
  before.Copy("%s%s%s", "1000", "4", "14");
  after.Copy("%s%s%s", "2000", "4", "");
  // Count is 4 on both sides and gets no lines. The new Days text is empty and reads "none". The
  // extra blank after "(After)" lines up the colons.
  ASSERT_EQ(entry.WriteModifiedVQRecord(&id, &before, &after), kJournalOk);
  EXPECT_EQ(untimed(read()), header("<time> : Set Options ## 165 : JOURNALMANAGE : Level_0") +
                                 "Name : journal\r\n"
                                 "Size (Before)  : 1000\r\n"
                                 "Size (After)   : 2000\r\n"
                                 "Days (Before)  : 14\r\n"
                                 "Days (After)   : none\r\n");
}

TEST_F(JournalTest, ModifiedRecordWithoutChangesWritesNothing) {
  CRecordInfo entry(60, "Mod#Name#A#B#", "Mod#Name#A#B#", "Mod#Name#A#B#", "NETOBJMODIFY", "Level_II", nullptr);
  CStringArray l1{"a", "b"}, l2{"a", "b"};
  CParamsList id, before, after;
  id.Add("%s", "dev");
  before.Copy("%s%a", "x", &l1);
  after.Copy("%s%a", "x", &l2);
  // The two lists are separate objects with equal texts, so nothing differs and not even the
  // header is written.
  ASSERT_EQ(entry.WriteModifiedVQRecord(&id, &before, &after), kJournalOk);
  EXPECT_EQ(read(), "");

  EXPECT_EQ(entry.WriteModifiedVQRecord(nullptr, &before, &after), kJournalNotParamsList);
  COneRowParam row;
  // The casts get past the compiler on purpose: the object is judged by its actual class, not by
  // the declared parameter type.
  EXPECT_EQ(entry.WriteModifiedVQRecord(&id, reinterpret_cast<CParamsList*>(&row), &after), kJournalNotParamsList);
  EXPECT_EQ(entry.WriteModifiedVQRecord(&id, &before, reinterpret_cast<CParamsList*>(&l1)), kJournalNotParamsList);
  EXPECT_EQ(read(), "");
}

TEST_F(JournalTest, ModifiedListsOfDifferentLengthsDiffer) {
  CRecordInfo entry(61, "Mod#Name#A#B#C#", "Mod#Name#A#B#C#", "Mod#Name#A#B#C#", "NETOBJMODIFY", "Level_II", nullptr);
  CParamsList id, before, after;
  id.Add("%s", "dev");
  before.Copy("%s", "x");
  after.Copy("%s%s", "x", "added");
  // The element missing from the shorter list counts as a change and its side is left blank. Both
  // directions are written, and "C", with no value on either side, gets no line.
  ASSERT_EQ(entry.WriteModifiedVQRecord(&id, &before, &after), kJournalOk);
  ASSERT_EQ(entry.WriteModifiedVQRecord(&id, &after, &before), kJournalOk);
  std::string h = header("<time> : Mod ## 61 : NETOBJMODIFY : Level_II");
  EXPECT_EQ(untimed(read()), h + "Name : dev\r\nB (Before)  : \r\nB (After)   : added\r\n" + h +
                                 "Name : dev\r\nB (Before)  : added\r\nB (After)   : \r\n");
}

TEST_F(JournalTest, ModifiedRowsAlignUnderTheFirst) {
  CRecordInfo entry(62, "Mod#Devices#", "Mod#Devices#", "Mod#Devices#", "NETOBJMODIFY", "Level_II", nullptr);
  CMultiRowsParam m1, m2;
  COneRowParam a("%s%s", "d1", "10.0.0.1"), b("%s%s", "d2", "10.0.0.2");
  m1.CopyOneRowParam(&a);
  m2.CopyOneRowParam(&a);
  m2.CopyOneRowParam(&b);
  CParamsList id, before, after;
  before.Copy("%m", &m1);
  after.Copy("%m", &m2);
  // `id` is empty, so "Devices" labels the first compared value. A changed list of rows is written
  // whole on both sides, its equal first row included, and further rows are indented by 20, the
  // width of "Devices (Before)  : ".
  ASSERT_EQ(entry.WriteModifiedVQRecord(&id, &before, &after), kJournalOk);
  EXPECT_EQ(untimed(read()), header("<time> : Mod ## 62 : NETOBJMODIFY : Level_II") +
                                 "Devices (Before)  : d1#10.0.0.1\r\n"
                                 "Devices (After)   : d1#10.0.0.1\r\n"
                                 "                    d2#10.0.0.2\r\n");
}

TEST_F(JournalTest, ModifiedIdentificationWithoutValueEndsTheRecord) {
  CRecordInfo entry(63, "Mod#Name#A#", "Mod#Name#A#", "Mod#Name#A#", "NETOBJMODIFY", "Level_II", nullptr);
  CParamsList b1, a1, before, after;
  b1.Copy("%s", "same");
  a1.Copy("%s", "same");
  // Comparing equal lists is a way to get an element that is counted but has nothing to write.
  CParamsList id = b1.ModifiedParams(&a1);  // one element with no kind and no value
  before.Copy("%s", "1");
  after.Copy("%s", "2");
  // The identification fails first, so the change from "1" to "2" is not written and only the
  // header remains.
  EXPECT_EQ(entry.WriteModifiedVQRecord(&id, &before, &after), kJournalBadValue);
  EXPECT_EQ(untimed(read()), header("<time> : Mod ## 63 : NETOBJMODIFY : Level_II"));
}

TEST_F(JournalTest, TextsAreWrittenInTheAnsiCodePage) {
  CRecordInfo entry(64, "T#Name#", "T#Name#", "T#Name#", "ENVAPP", "Level_II", nullptr);
  // The value is passed as UTF-8 and the file holds one byte per character: C3 A9 becomes E9, and
  // E2 82 AC becomes 80, as in Windows-1252.
  ASSERT_EQ(entry.WriteVQRecord("%s", "Caf\xc3\xa9 \xe2\x82\xac"), kJournalOk);  // "Café €"
  EXPECT_NE(read().find("Name : Caf\xe9 \x80\r\n"), std::string::npos);
}
