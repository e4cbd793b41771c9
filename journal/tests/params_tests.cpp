/*
 * These tests pin down how lists of journal values are filled from printf-like specifiers,
 * compared and handed on. Add keeps the caller's pointers, Copy makes the list own its values, and
 * the Take calls move a row or rows in and leave the source empty. Values arrive as untyped
 * variadic arguments, so many checks pass an object of the wrong class and expect it to be
 * refused. Result codes are checked together with the count, because a failed call may still leave
 * the elements that came before the failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "journal/params.h"

namespace {

// Writes each element as its kind's letter, then "=" and the text if it has one, then ";". A text
// "a" followed by a list of texts gives "s=a;a;", so one comparison checks order, kinds and texts.
std::string texts(const COneRowParam& r) {
  std::string s;
  for (int i = 0; i < r.GetCount(); ++i) {
    s += static_cast<char>(r.GetKindAt(i));
    if (const char* t = r.GetTextAt(i)) s += std::string("=") + t;
    s += ';';
  }
  return s;
}

}  // namespace

TEST(Params, RowReferencesAndReadsBackInOrder) {
  std::string name = "dev1";
  CStringArray list{"a", "b"};
  // The row points at `name` and `list`, so both must outlive it and stay in place.
  COneRowParam row("%s%A", name.c_str(), &list);
  ASSERT_EQ(row.GetCount(), 2);
  EXPECT_EQ(row.GetKindAt(0), kJournalKindText);
  EXPECT_EQ(row.GetTextAt(0), name.c_str());  // referenced, not copied
  EXPECT_EQ(row.GetTextListAt(1), &list);
  EXPECT_EQ(row.GetTextAt(1), nullptr);
  // An index past the end answers with the unchanged kind instead of failing.
  EXPECT_EQ(row.GetKindAt(2), kJournalKindUnchanged);
}

TEST(Params, ConstructorAndAddResults) {
  CStringArray list;
  COneRowParam other;
  // A bad specifier leaves the row empty even though "%s" before it is good, while a misfit value
  // further down keeps the elements already added.
  EXPECT_EQ(COneRowParam("%s%x", "a", "b").GetCount(), 0);       // malformed: empty
  EXPECT_EQ(COneRowParam("%s%o", "a", &other).GetCount(), 0);     // rows hold no rows
  EXPECT_EQ(COneRowParam("%s%a%s", "a", &other, "c").GetCount(), 1);  // misfit ends the row
  EXPECT_EQ(COneRowParam(nullptr).GetCount(), 0);

  COneRowParam row;
  EXPECT_EQ(row.Add(nullptr), 0);
  EXPECT_EQ(row.Add("%s%", "a"), kParamsBadSpecifiers);
  EXPECT_EQ(row.Add("s%s", "a"), kParamsBadSpecifiers);
  EXPECT_EQ(row.Add("%m", nullptr), kParamsBadSpecifiers);
  EXPECT_EQ(row.GetCount(), 0);
  // The null text stops the call at the second value: "a" stays and "c" is not added. The next
  // call likewise leaves "b", which gives the two texts checked below.
  EXPECT_EQ(row.Add("%s%s%s", "a", nullptr, "c"), kParamsBadValue);
  EXPECT_EQ(row.Add("%s%a", "b", &other), kParamsBadValue);  // a row is no list of texts
  EXPECT_EQ(row.Add("%S", &other), kParamsBadValue);         // nor a text
  EXPECT_EQ(texts(row), "s=a;s=b;");
  EXPECT_EQ(row.Add("%a%s", &list, "d"), 0);
  EXPECT_EQ(row.GetCount(), 4);
}

TEST(Params, ParamsListAcceptsRowsAndChecksTheirClass) {
  CStringArray list{"x"};
  COneRowParam row("%s", "r");
  CMultiRowsParam rows;
  CParamsList p;
  // The upper-case specifiers take the same objects as the lower-case ones, and one object may be
  // added twice.
  EXPECT_EQ(p.Add("%o%m%O%M", &row, &rows, &row, &rows), 0);
  EXPECT_EQ(p.GetRowAt(0), &row);
  EXPECT_EQ(p.GetRowsAt(1), &rows);
  EXPECT_EQ(p.Add("%o", &list), kParamsBadValue);
  EXPECT_EQ(p.Add("%m", &row), kParamsBadValue);
  EXPECT_EQ(p.Add("%o", &p), kParamsBadValue);  // not itself
  EXPECT_EQ(p.GetCount(), 4);

  EXPECT_EQ(p.Add(""), 0);
}

// The values' classes are known through many objects made and destroyed in turn: each address
// answers as what lives there now (its storage kept, so that no other object takes it meanwhile).
TEST(Params, ClassesAreKnownThroughManyObjectsMadeAndDestroyed) {
  constexpr int kSlots = 3000;
  // Raw storage, large and aligned enough for any of the three classes, so that an address can
  // hold a different class in a later round.
  struct alignas(alignof(std::max_align_t)) Slot {
    unsigned char bytes[std::max({sizeof(COneRowParam), sizeof(CParamsList), sizeof(CMultiRowsParam)})];
  };
  std::vector<Slot> slots(kSlots);
  std::vector<int> kind(kSlots, 0);  // 0 none, 1 row, 2 list of values, 3 list of rows
  // Placement new needs an explicit destructor call, and it must be that of the class recorded in
  // `kind`. An empty slot is left alone.
  auto destroy = [&](int i) {
    void* at = slots[static_cast<size_t>(i)].bytes;
    if (kind[i] == 1) static_cast<COneRowParam*>(at)->~COneRowParam();
    if (kind[i] == 2) static_cast<CParamsList*>(at)->~CParamsList();
    if (kind[i] == 3) static_cast<CMultiRowsParam*>(at)->~CMultiRowsParam();
    kind[i] = 0;
  };
  // Offers each address as a row, as rows and as a text. A list of values also passes as a row,
  // and an address passes as a text only while no object lives there.
  auto check = [&](int round) {
    for (int i = 0; i < kSlots; ++i) {
      const void* at = slots[static_cast<size_t>(i)].bytes;
      CParamsList probe;
      EXPECT_EQ(probe.Add("%o", at), kind[i] == 1 || kind[i] == 2 ? 0 : kParamsBadValue) << round << " " << i;
      EXPECT_EQ(probe.Add("%m", at), kind[i] == 3 ? 0 : kParamsBadValue) << round << " " << i;
      EXPECT_EQ(probe.Add("%s", static_cast<const char*>(at)), kind[i] ? kParamsBadValue : 0) << round << " " << i;
      // HasFailure covers the whole test, so one wrong slot ends this round and cuts later ones
      // short instead of reporting thousands of times.
      if (::testing::Test::HasFailure()) return;
    }
  };
  for (int round = 1; round <= 4; ++round) {
    for (int i = 0; i < kSlots; ++i) {
      // Slot 0 becomes a list of values in round 1, keeps it in round 2, and is destroyed and
      // rebuilt as a row in round 3. Slot 3 is left empty in round 1 and gets a list of rows in
      // round 2.
      if ((i * 7 + round) % 3 == 0) destroy(i);
      if (kind[i] || (i + round) % 4 == 0) continue;
      void* at = slots[static_cast<size_t>(i)].bytes;
      kind[i] = 1 + (i + round) % 3;
      if (kind[i] == 1) new (at) COneRowParam;
      if (kind[i] == 2) new (at) CParamsList;
      if (kind[i] == 3) new (at) CMultiRowsParam;
    }
    check(round);
  }
  // Destroys what is left while the storage still exists; the last check then expects every
  // address to be unknown again.
  for (int i = 0; i < kSlots; ++i) destroy(i);
  check(5);
}

TEST(Params, CopyOwnsItsValues) {
  CParamsList p;
  {
    std::string name = "dev1";
    CStringArray list{"a", "b"};
    COneRowParam row("%s%a", "r", &list);
    CMultiRowsParam rows;
    ASSERT_TRUE(rows.CopyOneRowParam(&row));
    ASSERT_EQ(p.Copy("%s%a%o%m", name.c_str(), &list, &row, &rows), 0);
    // The sources are changed first and then destroyed at the end of the block, so a pointer kept
    // to any of them would show up below.
    name = "changed";
    list.push_back("c");
  }
  ASSERT_EQ(p.GetCount(), 4);
  EXPECT_STREQ(p.GetTextAt(0), "dev1");
  EXPECT_EQ(*p.GetTextListAt(1), (CStringArray{"a", "b"}));
  EXPECT_STREQ(p.GetRowAt(2)->GetTextAt(0), "r");
  EXPECT_EQ(*p.GetRowAt(2)->GetTextListAt(1), (CStringArray{"a", "b"}));
  EXPECT_STREQ(p.GetRowsAt(3)->GetRowAt(0)->GetTextAt(0), "r");

  // A copy of the list copies what the list owns.
  CParamsList copy(p);
  // Different addresses with equal contents: Equals compares values, not pointers.
  EXPECT_NE(copy.GetTextAt(0), p.GetTextAt(0));
  EXPECT_TRUE(copy.Equals(p));
}

TEST(Params, CopyResultsStopAtTheFailingSpecifier) {
  COneRowParam row;
  struct Case {
    const char* format;
    int result;
    int count;
  };
  // Unlike Add, Copy keeps the values before a bad specifier, so "%s%q%s" leaves one element.
  for (const Case& c : {Case{nullptr, kParamsBadSpecifiers, 0}, Case{"", kParamsBadSpecifiers, 0},
                        Case{"%s%q%s", kParamsBadSpecifiers, 1}, Case{"%s%", kParamsBadSpecifiers, 1}}) {
    CParamsList p;
    EXPECT_EQ(p.Copy(c.format, "a", "b", "c"), c.result) << (c.format ? c.format : "null");
    EXPECT_EQ(p.GetCount(), c.count) << (c.format ? c.format : "null");
  }
  CParamsList p;
  EXPECT_EQ(p.Copy("%s%s%s", "a", nullptr, "c"), kParamsBadValue);
  EXPECT_EQ(p.Copy("%s%m", "b", &row), kParamsBadValue);
  EXPECT_EQ(texts(p), "s=a;s=b;");
}

TEST(Params, CopyOneRowParamIsDeep) {
  CMultiRowsParam rows;
  {
    std::string name = "d1";
    CStringArray list{"x", "y"};
    COneRowParam row("%s%a", name.c_str(), &list);
    EXPECT_TRUE(rows.CopyOneRowParam(&row));
  }
  ASSERT_EQ(rows.GetCount(), 1);
  EXPECT_STREQ(rows.GetRowAt(0)->GetTextAt(0), "d1");
  EXPECT_EQ(*rows.GetRowAt(0)->GetTextListAt(1), (CStringArray{"x", "y"}));

  CParamsList withRow;
  COneRowParam inner("%s", "i");
  withRow.Add("%s%o", "a", &inner);
  // A refused row adds nothing, so the count checked below stays at 1.
  EXPECT_FALSE(rows.CopyOneRowParam(&withRow));  // a row inside the row
  EXPECT_FALSE(rows.CopyOneRowParam(nullptr));
  EXPECT_EQ(rows.GetCount(), 1);
}

// Taking a row or rows gives the list Copy gives, owning every value: the sources' referenced texts
// and lists may change or go, and the taken objects' kinds are still recognised.
TEST(Params, TakenValuesEqualCopiedOnesAndOwnThem) {
  CParamsList copied, taken;
  CMultiRowsParam copiedRows, takenRows;
  {
    std::string name = "d1", owned = "o";
    CStringArray list{"x", "y"};
    COneRowParam row("%s%a", name.c_str(), &list);
    row.AppendText(owned);
    // Taking empties its source, so a copy is taken and `row` stays usable for the steps that
    // follow.
    COneRowParam rowAgain(row);
    ASSERT_TRUE(copiedRows.CopyOneRowParam(&row));
    ASSERT_TRUE(takenRows.TakeOneRowParam(std::move(rowAgain)));
    EXPECT_EQ(rowAgain.GetCount(), 0);
    CParamsList inner;
    inner.Add("%s%o", name.c_str(), &row);
    ASSERT_EQ(copied.Copy("%o%o%m", &row, &inner, &copiedRows), 0);
    CMultiRowsParam rowsAgain(copiedRows);
    ASSERT_EQ(taken.TakeRow(COneRowParam(row)), 0);
    ASSERT_EQ(taken.TakeRow(std::move(inner)), 0);
    taken.TakeRows(std::move(rowsAgain));
    EXPECT_EQ(rowsAgain.GetCount(), 0);
    // std::move is only a cast, so the refused call leaves `taken` whole for the comparisons
    // below.
    EXPECT_EQ(taken.TakeRow(std::move(taken)), 3);  // not itself
    name = "changed";
    list.clear();
  }
  EXPECT_TRUE(copied.Equals(taken));
  EXPECT_TRUE(copiedRows.Equals(takenRows));
  EXPECT_EQ(texts(*taken.GetRowAt(0)), "s=d1;a;s=o;");
  EXPECT_EQ(*taken.GetRowAt(0)->GetTextListAt(1), (CStringArray{"x", "y"}));
  EXPECT_EQ(texts(*takenRows.GetRowAt(0)), "s=d1;a;s=o;");
  // The taken list of values is still a list of values: a copy of it may hold rows again.
  CParamsList again;
  EXPECT_EQ(again.Copy("%o", taken.GetRowAt(1)), 0);
  EXPECT_EQ(texts(*again.GetRowAt(0)), "s=d1;o;");
}

TEST(Params, ModifiedParamsMarksEqualElements) {
  CStringArray l1{"a", "b"}, l2{"a", "b"}, l3{"a", "c"};
  COneRowParam r1("%s", "x"), r2("%s", "y");
  CMultiRowsParam m1, m2;
  m1.CopyOneRowParam(&r1);
  m2.CopyOneRowParam(&r2);
  CParamsList before, after;
  before.Copy("%s%s%a%a%m%s%s", "same", "old", &l1, &l1, &m1, "x", "extra");
  after.Copy("%s%s%a%a%m%a", "same", "new", &l2, &l3, &m2, &l1);
  // Elements are compared by position. Seven against six gives six results, and the seventh,
  // "extra", has no counterpart and is dropped.
  CParamsList changed = before.ModifiedParams(&after);
  ASSERT_EQ(changed.GetCount(), 6);  // up to the shorter list
  EXPECT_EQ(changed.GetKindAt(0), kJournalKindUnchanged);
  EXPECT_STREQ(changed.GetTextAt(1), "new");
  EXPECT_EQ(changed.GetKindAt(2), kJournalKindUnchanged);
  // The result points into `after`, which must therefore outlive it.
  EXPECT_EQ(changed.GetTextListAt(3), after.GetTextListAt(3));  // after's own value
  EXPECT_EQ(changed.GetKindAt(4), kJournalKindRows);
  EXPECT_EQ(changed.GetKindAt(5), kJournalKindTextList);  // kinds differ
  EXPECT_TRUE(changed.TestOneParamModified());

  CParamsList same;
  same.Copy("%s%a", "same", &l1);
  CParamsList again;
  again.Copy("%s%a", "same", &l2);
  EXPECT_FALSE(same.ModifiedParams(&again).TestOneParamModified());
}
