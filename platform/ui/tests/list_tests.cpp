/*
 * Drives a ListCtrl with real mouse and key events and direct calls, then compares its answers
 * with what its owner was told. ListLog is the owner: it records each notice in a vector and
 * supplies text and images for callback rows out of the ListRecord whose address is the row's item
 * data. ListTest ties the two together, with two columns on a shown widget so that clicks have
 * geometry to land on. Rows come either from fill(), which stores their texts in the list, or from
 * InsertCallbackItem(), which stores only the address.
 */
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include "platform/ui/list_ctrl.h"

using namespace nbx::ui;

namespace {

struct ListRecord {
  std::string label;
  unsigned level;
};

struct ListLog : ListOwner {
  std::vector<int> columnClicks;
  std::vector<std::uintptr_t> deleted;
  std::vector<std::tuple<int, unsigned, unsigned>> changes;
  std::vector<int> doubleClicks;
  int asks = 0;
  // Fills just the fields the mask asks for: column 0 gives the label, another column the level as
  // text. The cast holds only for rows whose data is a ListRecord address; rows from fill() carry
  // plain numbers such as 100 and must not be answered here.
  void OnGetDispInfo(ListCtrl&, ListDispInfo& di) override {
    ++asks;
    auto* r = reinterpret_cast<ListRecord*>(di.data);
    if (di.mask & kLvifText) di.text = di.subItem == 0 ? r->label : std::to_string(r->level);
    if (di.mask & kLvifImage) di.image = static_cast<int>(r->level);
  }
  void OnColumnClick(ListCtrl&, int column) override { columnClicks.push_back(column); }
  // Keeps the value without following it. Records of callback rows are locals of a test body and
  // are already gone when TearDown deletes the rows.
  void OnDeleteItem(ListCtrl&, int, std::uintptr_t data) override { deleted.push_back(data); }
  void OnItemChanged(ListCtrl&, int item, unsigned o, unsigned n) override { changes.emplace_back(item, o, n); }
  void OnDblClk(ListCtrl&, int item) override { doubleClicks.push_back(item); }
};

struct ListTest : ::testing::Test {
  // Declared before the list, so it is destroyed after it and can still take notices while the
  // list goes away.
  ListLog owner;
  ListCtrl list;
  void SetUp() override {
    list.setOwner(&owner);
    list.InsertColumn(0, "Tasks", kLvcfmtLeft, 150);
    list.InsertColumn(1, "Status", kLvcfmtLeft, 80);
    list.resize(300, 400);
    list.show();
  }
  void TearDown() override { list.DeleteAllItems(); }
  // Meant for an empty list, since rows are inserted from index 0 up. Each row gets a second text
  // and a number that identify it later: "b" as the second label becomes row 1 with "s-b" and data
  // 101.
  void fill(std::initializer_list<const char*> labels) {
    int i = 0;
    for (const char* l : labels) {
      int row = list.InsertItem(i++, l, 0);
      list.SetItemText(row, 1, std::string("s-") + l);
      list.SetItemData(row, static_cast<std::uintptr_t>(100 + row));
    }
  }
  // visualRect() is in viewport coordinates, so the event has to go to the viewport and not to the
  // list widget itself.
  void clickRow(int row) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.indexOf(row)).center());
  }
};

TEST_F(ListTest, ColumnsRowsTextsAndItemData) {
  fill({"alpha", "beta"});
  EXPECT_EQ(list.GetColumnCount(), 2);
  EXPECT_EQ(list.GetColumnText(1), "Status");
  EXPECT_EQ(list.GetColumnWidth(0), 150);
  // Read through the model as well, because that is where the header view takes its text from.
  EXPECT_EQ(list.model()->headerData(1, Qt::Horizontal).toString(), "Status");
  list.SetColumnText(1, "Version");
  EXPECT_EQ(list.model()->headerData(1, Qt::Horizontal).toString(), "Version");
  EXPECT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.GetItemText(1, 0), "beta");
  EXPECT_EQ(list.GetItemText(1, 1), "s-beta");
  EXPECT_EQ(list.GetItemData(1), 101u);
  EXPECT_EQ(list.InsertItem(99, "gamma"), 2);  // past the end appends
  EXPECT_FALSE(list.SetItemText(5, 0, "none"));
}

TEST_F(ListTest, CallbackRowsAskTheOwnerEachTime) {
  ListRecord r{"device", 6};
  list.InsertCallbackItem(0, reinterpret_cast<std::uintptr_t>(&r));
  EXPECT_EQ(list.GetItemText(0, 0), "device");
  EXPECT_EQ(list.GetItemImage(0), 6);
  // The record changes after the row was inserted, so the new label can only come from asking the
  // owner again.
  r.label = "renamed";
  EXPECT_EQ(list.model()->data(list.indexOf(0, 0)).toString(), "renamed");
  EXPECT_EQ(list.model()->data(list.indexOf(0, 1)).toString(), "6");
  // Zeroed after the direct queries, so that the count below comes from painting alone; grab()
  // renders the widget at once.
  owner.asks = 0;
  list.grab();
  EXPECT_GT(owner.asks, 0);
}

TEST_F(ListTest, ColumnClicksReachTheOwnerUnlessTheHeaderDoesNotSort) {
  fill({"a"});
  QHeaderView* h = list.header();
  // Five pixels into the second section, clear of the border where a press would start a resize.
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(1) + 5, h->height() / 2));
  EXPECT_EQ(owner.columnClicks, (std::vector<int>{1}));
  list.SetNoSortHeader(true);
  // This point lies in column 0. A click that still got through would make the log {1, 0}.
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(5, h->height() / 2));
  EXPECT_EQ(owner.columnClicks, (std::vector<int>{1}));
}

TEST_F(ListTest, EveryDeletedRowGetsANotice) {
  fill({"a", "b", "c", "d"});
  EXPECT_TRUE(list.DeleteItem(1));
  EXPECT_EQ(owner.deleted, (std::vector<std::uintptr_t>{101}));
  EXPECT_EQ(list.GetItemText(1, 0), "c");
  EXPECT_FALSE(list.DeleteItem(7));
  list.DeleteAllItems();
  // Row 1 went first with 101; the remaining rows follow from the top. The failed DeleteItem(7)
  // left no entry.
  EXPECT_EQ(owner.deleted, (std::vector<std::uintptr_t>{101, 100, 102, 103}));
  EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(ListTest, SelectionStateNoticesAndQueries) {
  fill({"a", "b", "c"});
  clickRow(1);
  ASSERT_FALSE(owner.changes.empty());
  // Focus and selection arrive as one change, from no bits to both.
  EXPECT_EQ(owner.changes.back(), std::make_tuple(1, 0u, kLvisFocused | kLvisSelected));
  // The search starts after the given row, so -1 includes row 0, and the query from row 0 further
  // down finds row 1.
  EXPECT_EQ(list.GetNextItem(-1, kLvniSelected), 1);
  EXPECT_EQ(list.GetSelectedCount(), 1);
  owner.changes.clear();
  clickRow(2);
  // The row that loses the selection is reported before the one that gains it.
  EXPECT_EQ(owner.changes, (std::vector<std::tuple<int, unsigned, unsigned>>{{1, kLvisFocused | kLvisSelected, 0},
                                                                             {2, 0, kLvisFocused | kLvisSelected}}));
  // Several rows with multiple selection; -1 sets every row.
  list.SetSingleSelection(false);
  owner.changes.clear();
  list.SetItemState(-1, kLvisSelected, kLvisSelected);
  EXPECT_EQ(list.GetSelectedCount(), 3);
  EXPECT_EQ(owner.changes.size(), 2u);  // rows 0 and 1; row 2 was selected already
  EXPECT_EQ(list.GetNextItem(0, kLvniSelected), 1);
  // The last argument is the mask of bits to change, so a state of 0 under it clears the selection
  // everywhere.
  list.SetItemState(-1, 0, kLvisSelected);
  EXPECT_EQ(list.GetNextItem(-1, kLvniSelected), -1);
}

TEST_F(ListTest, DoubleClickNamesTheRowOrNone) {
  fill({"a"});
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.indexOf(0)).center());
  // Well below the single row but still inside the viewport, which gives row -1.
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, 300));
  EXPECT_EQ(owner.doubleClicks, (std::vector<int>{0, -1}));
}

// The comparison gives only 1 or 0, as the task list's level sort does.
int byLevelDescending(std::uintptr_t a, std::uintptr_t b, std::uintptr_t) {
  // Equal levels and a higher first level both give 0, so the sort can rely only on "greater than
  // 0 means a goes after b" and has to leave ties in their old order.
  return reinterpret_cast<ListRecord*>(a)->level < reinterpret_cast<ListRecord*>(b)->level ? 1 : 0;
}

TEST_F(ListTest, SortIsStableAndKeepsTheSelection) {
  // Levels 2 6 5 6 2 3 sort to 6 6 5 3 2 2: r1 stays before r3 and r0 before r4. The vector must
  // not grow once its element addresses are in the list.
  std::vector<ListRecord> recs{{"r0", 2}, {"r1", 6}, {"r2", 5}, {"r3", 6}, {"r4", 2}, {"r5", 3}};
  for (size_t i = 0; i < recs.size(); ++i)
    list.InsertCallbackItem(static_cast<int>(i), reinterpret_cast<std::uintptr_t>(&recs[i]));
  list.SetItemState(4, kLvisSelected, kLvisSelected);
  ASSERT_TRUE(list.SortItems(byLevelDescending, 0));
  std::string order;
  for (int i = 0; i < list.GetItemCount(); ++i) order += list.GetItemText(i, 0) + " ";
  EXPECT_EQ(order, "r1 r3 r2 r5 r0 r4 ");
  EXPECT_EQ(list.GetNextItem(-1, kLvniSelected), 5);  // r4 stays selected where it went
}

TEST_F(ListTest, LabelEditOfAStoredRow) {
  struct Editing : ListLog {
    std::string last = "-";
    // A null text means the edit was cancelled; returning true lets the list take over the new
    // label.
    bool OnEndLabelEdit(ListCtrl&, int, const std::string* text) override {
      last = text ? *text : "<cancel>";
      return true;
    }
  } ed;
  list.setOwner(&ed);
  fill({"a"});
  QLineEdit* e = list.EditLabel(0);
  ASSERT_NE(e, nullptr);
  e->setText("b");
  QTest::keyClick(e, Qt::Key_Return);
  // Lets anything queued by the commit run before the results are read.
  QApplication::processEvents();
  EXPECT_EQ(ed.last, "b");
  EXPECT_EQ(list.GetItemText(0, 0), "b");
  e = list.EditLabel(0);
  ASSERT_NE(e, nullptr);
  QTest::keyClick(e, Qt::Key_Escape);
  EXPECT_EQ(ed.last, "<cancel>");
  // The local owner dies with this body, while TearDown still deletes a row and sends a notice for
  // it, so the fixture's owner has to be back in place.
  list.setOwner(&owner);
}

}  // namespace
