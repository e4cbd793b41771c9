/*
 * Drives a tree control through its own calls and through synthetic keys and clicks, then compares
 * what its owner heard with what the control and its Qt view report. The owner answers requests
 * for text and images by item data and appends its notices to one string, so a test clears that
 * string, performs a step and compares the result, mostly as a whole. Most tests share a small
 * tree built before each of them. The tests of held scrolling and held removals build their own
 * trees: one function performs the same steps with and without the hold, and the two results must
 * agree field by field.
 */
#include <QApplication>
#include <QBrush>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ui/tree_ctrl.h"

using namespace nbx::ui;

namespace {

// Keeps the texts and images of the items' objects (keyed by item data) and logs the notices.
struct TreeLog : TreeOwner {
  std::map<std::uintptr_t, std::string> labels;
  // Counts the text requests per item data. Reading a key that was not asked for creates it with
  // 0, which is how a test can show that an item was left alone.
  std::map<std::uintptr_t, int> textAsks;
  std::vector<unsigned> imageStates;
  // Kept apart from the log, in the order the notices arrive, so a test can check that order
  // without mixing it with the other notices.
  std::vector<std::uintptr_t> deleted;
  std::string log;
  // The two vetoes are returned as they stand, so true refuses. `refuseText` is inverted on
  // return, because true from the end of an edit accepts the text.
  bool vetoExpand = false, vetoEdit = false, refuseText = false;

  void OnGetDispInfo(TreeCtrl&, TreeDispInfo& di) override {
    if (di.mask & kTvifText) {
      ++textAsks[di.data];
      di.text = labels[di.data];
    }
    if (di.mask & kTvifImage) {
      imageStates.push_back(di.state);
      // The images 0 and 1 tell closed from expanded, and the selected image is a fixed 2, so the
      // number that comes back shows which of the requests produced it.
      di.image = (di.state & kTvisExpanded) ? 1 : 0;
    }
    if (di.mask & kTvifSelectedImage) di.selectedImage = 2;
  }
  bool OnItemExpanding(TreeCtrl& t, HTreeItem h, int action) override {
    // Writes the item's data and then the action. In the tests below opening logs action 2 and
    // closing action 1, so opening item 2 gives "expanding 2 2;".
    log += "expanding " + std::to_string(t.GetItemData(h)) + " " + std::to_string(action) + ";";
    return vetoExpand;
  }
  void OnItemExpanded(TreeCtrl& t, HTreeItem h, int action) override {
    log += "expanded " + std::to_string(t.GetItemData(h)) + " " + std::to_string(action) + ";";
  }
  void OnSelChanged(TreeCtrl& t, HTreeItem o, HTreeItem n, int action) override {
    // A null item is written as 0, so the first selection of item 1 reads "0>1". Items whose data
    // was left at 0 look the same, which is why the fixture numbers its items from 1.
    log += "sel " + std::to_string(o ? t.GetItemData(o) : 0) + ">" + std::to_string(n ? t.GetItemData(n) : 0) + " " +
           std::to_string(action) + ";";
  }
  void OnDeleteItem(TreeCtrl&, HTreeItem, std::uintptr_t data) override { deleted.push_back(data); }
  bool OnBeginLabelEdit(TreeCtrl& t, HTreeItem h) override {
    log += "begin " + std::to_string(t.GetItemData(h)) + ";";
    return vetoEdit;
  }
  bool OnEndLabelEdit(TreeCtrl& t, HTreeItem h, const std::string* text) override {
    // A null text means the edit was cancelled. It is logged as "<cancel>" so that it differs from
    // an edit that ended with an empty text.
    log += "end " + std::to_string(t.GetItemData(h)) + " " + (text ? *text : "<cancel>") + ";";
    return !refuseText;
  }
};

// Builds the root (data 1) with the children a (2) and b (3), and a1 (4) under a. The owner is
// declared before the tree, so it is destroyed after it and outlives any notice the tree sends.
struct TreeTest : ::testing::Test {
  TreeLog owner;
  TreeCtrl tree;
  HTreeItem root = nullptr, a = nullptr, b = nullptr, a1 = nullptr;

  void SetUp() override {
    tree.setOwner(&owner);
    // 48 pixels hold three images of 16 pixels, enough for the indexes 0 to 2 that the owner hands
    // out.
    QPixmap strip(48, 16);
    strip.fill(Qt::red);
    tree.SetImageList(ImageList::fromStrip(strip, 16, QColor(0, 128, 128)));
    tree.resize(300, 300);
    owner.labels = {{1, "root"}, {2, "a"}, {3, "b"}, {4, "a1"}};
    root = tree.InsertCallbackItem(1);
    a = tree.InsertCallbackItem(2, root);
    b = tree.InsertCallbackItem(3, root);
    a1 = tree.InsertCallbackItem(4, a);
    tree.show();
  }
  // Runs after the test body, so the owner set at that moment must still exist. Tests that install
  // a local owner put this one back first.
  void TearDown() override { tree.DeleteAllItems(); }
};

TEST_F(TreeTest, CallbackItemsAskTheOwnerEachTimeTheyAreShown) {
  EXPECT_EQ(tree.GetItemText(root), "root");
  tree.Expand(root, kTveExpand);
  // Drops the requests made so far, so that the counts below come from painting alone.
  owner.textAsks.clear();
  // Rendering the widget into a pixmap paints the shown rows at once, without waiting for a paint
  // event.
  tree.grab();
  EXPECT_GT(owner.textAsks[1], 0);
  EXPECT_GT(owner.textAsks[2], 0);
  EXPECT_EQ(owner.textAsks[4], 0);  // a is collapsed: a1 is not shown

  owner.labels[2] = "renamed";  // the control keeps no copy
  EXPECT_EQ(tree.model()->data(tree.indexOf(a)).toString(), "renamed");
  EXPECT_EQ(tree.GetItemText(a), "renamed");

  // Images: the expanded state reaches the owner; the selected item shows its selected image.
  owner.imageStates.clear();
  tree.model()->data(tree.indexOf(root), Qt::DecorationRole);
  // Must stop the test on failure, because the next line reads element 0.
  ASSERT_EQ(owner.imageStates.size(), 1u);
  EXPECT_TRUE(owner.imageStates[0] & kTvisExpanded);
  // -5 is none of the images the owner returns, so a value left unwritten would fail the
  // comparisons below.
  int image = -5, selected = -5;
  tree.SelectItem(a);
  ASSERT_TRUE(tree.GetItemImage(a, image, selected));
  EXPECT_EQ(image, 0);
  EXPECT_EQ(selected, 2);
  EXPECT_TRUE(tree.GetItemState(a, kTvisSelected));
}

TEST_F(TreeTest, StructureInsertPositionsAndItemData) {
  EXPECT_EQ(tree.GetRootItem(), root);
  EXPECT_EQ(tree.GetChildItem(root), a);
  EXPECT_EQ(tree.GetNextSiblingItem(a), b);
  EXPECT_EQ(tree.GetPrevSiblingItem(b), a);
  EXPECT_EQ(tree.GetParentItem(a1), a);
  EXPECT_EQ(tree.GetParentItem(root), nullptr);
  EXPECT_EQ(tree.GetCount(), 4u);
  HTreeItem first = tree.InsertItem("first", root, kTviFirst);
  // Passing an item as the position puts the new one straight after it. The root's children now
  // run first, a, mid, b.
  HTreeItem mid = tree.InsertItem("mid", root, a);
  EXPECT_EQ(tree.GetChildItem(root), first);
  EXPECT_EQ(tree.GetNextSiblingItem(a), mid);
  EXPECT_EQ(tree.GetNextSiblingItem(mid), b);
  EXPECT_EQ(tree.GetItemText(mid), "mid");  // a stored text is not asked for
  EXPECT_TRUE(tree.SetItemData(mid, 77));
  EXPECT_EQ(tree.GetItemData(mid), 77u);
  EXPECT_EQ(tree.InsertItem("x", root, a1), nullptr);  // not a child of root
  // Caller's state bits are kept beside expanded and selected.
  EXPECT_TRUE(tree.SetItemState(mid, 1, 1));
  EXPECT_EQ(tree.GetItemState(mid, 1), 1u);
}

TEST_F(TreeTest, EveryRemovedItemGetsADeleteNoticeChildrenFirst) {
  // Selects an item inside the subtree about to go, so that the deletion also has to find a new
  // selection.
  tree.SelectItem(a1);
  owner.log.clear();
  EXPECT_TRUE(tree.DeleteItem(a));
  EXPECT_EQ(owner.deleted, (std::vector<std::uintptr_t>{4, 2}));
  EXPECT_EQ(tree.GetCount(), 2u);
  EXPECT_EQ(tree.GetChildItem(root), b);
  // The old side is 0 although a1 was selected: the notice no longer names the removed item. The
  // new side is b, the next sibling of the deleted a, and action 0 is the one logged for changes
  // made by a call.
  EXPECT_EQ(owner.log, "sel 0>3 0;");  // the selection moved to the next sibling
  EXPECT_EQ(tree.GetSelectedItem(), b);
  EXPECT_FALSE(tree.DeleteItem(a));  // a stale handle is refused
  owner.deleted.clear();
  tree.DeleteAllItems();
  EXPECT_EQ(owner.deleted.size(), 2u);
  EXPECT_EQ(tree.GetCount(), 0u);
  EXPECT_EQ(tree.GetRootItem(), nullptr);
}

TEST_F(TreeTest, OperatorExpandNotifiesAndMayBeRefusedProgrammaticDoesNot) {
  tree.Expand(root, kTveExpand);
  EXPECT_EQ(owner.log, "");
  EXPECT_TRUE(tree.GetItemState(root, kTvisExpanded));
  tree.SelectItem(a);
  owner.log.clear();
  QTest::keyClick(&tree, Qt::Key_Right);
  EXPECT_EQ(owner.log, "expanding 2 2;expanded 2 2;");
  EXPECT_TRUE(tree.GetItemState(a, kTvisExpanded));
  // The control's state bit and the view's own expansion are checked side by side, since a refused
  // or completed change must leave the two in agreement.
  EXPECT_TRUE(tree.isExpanded(tree.indexOf(a)));

  owner.vetoExpand = true;
  owner.log.clear();
  QTest::keyClick(&tree, Qt::Key_Left);
  EXPECT_EQ(owner.log, "expanding 2 1;");
  EXPECT_TRUE(tree.GetItemState(a, kTvisExpanded));
  EXPECT_TRUE(tree.isExpanded(tree.indexOf(a)));

  // The owner's veto is still on here, yet the item closes: a call from the program does not ask
  // for permission.
  tree.Expand(a, kTveCollapse);
  EXPECT_FALSE(tree.GetItemState(a, kTvisExpanded));
  EXPECT_FALSE(tree.isExpanded(tree.indexOf(a)));
}

TEST_F(TreeTest, SelectionNoticesTellHowTheSelectionChanged) {
  tree.Expand(root, kTveExpand);
  tree.SelectItem(root);
  EXPECT_EQ(owner.log, "sel 0>1 0;");
  owner.log.clear();
  // The root was opened above because a row under a closed parent has no rectangle to click on.
  QRect r = tree.visualRect(tree.indexOf(b));
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, r.center());
  // The last number tells the cause: 0 for a call, 1 for the mouse and, after the key press below,
  // 2 for the keyboard.
  EXPECT_EQ(owner.log, "sel 1>3 1;");
  EXPECT_EQ(tree.GetSelectedItem(), b);
  owner.log.clear();
  QTest::keyClick(&tree, Qt::Key_Up);
  // One row up from b is a, because a is closed and its child a1 takes no row.
  EXPECT_EQ(owner.log, "sel 3>2 2;");
}

TEST_F(TreeTest, LabelEditReachesTheOwner) {
  // Inserted with a stored text and no item data, so it appears as 0 in the log.
  HTreeItem stored = tree.InsertItem("stored", root);
  tree.Expand(root, kTveExpand);

  QLineEdit* e = tree.EditLabel(stored);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(tree.GetEditControl(), e);
  EXPECT_EQ(e->objectName(), "labeledit");
  EXPECT_EQ(e->text(), "stored");
  e->setText("typed");
  QTest::keyClick(e, Qt::Key_Return);
  QApplication::processEvents();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // tolerates further notices after the end of the edit.
  EXPECT_EQ(owner.log.rfind("begin 0;end 0 typed;", 0), 0u);
  EXPECT_EQ(tree.GetItemText(stored), "typed");
  EXPECT_EQ(tree.GetEditControl(), nullptr);

  // Escape cancels; a refused text leaves the label; a refused begin opens no edit.
  owner.log.clear();
  e = tree.EditLabel(a);
  ASSERT_NE(e, nullptr);
  QTest::keyClick(e, Qt::Key_Escape);
  EXPECT_EQ(owner.log, "begin 2;end 2 <cancel>;");
  owner.refuseText = true;
  e = tree.EditLabel(stored);
  ASSERT_NE(e, nullptr);
  e->setText("refused");
  // False asks for the typed text to be kept rather than cancelled. The owner refuses it, so the
  // call reports false and the label stays "typed".
  EXPECT_FALSE(tree.EndEditLabelNow(false));
  EXPECT_EQ(tree.GetItemText(stored), "typed");
  owner.vetoEdit = true;
  EXPECT_EQ(tree.EditLabel(stored), nullptr);

  // A callback item's label stays the owner's.
  owner.vetoEdit = owner.refuseText = false;
  e = tree.EditLabel(b);
  ASSERT_NE(e, nullptr);
  e->setText("new b");
  EXPECT_TRUE(tree.EndEditLabelNow(false));
  // The owner accepted "new b" but did not change its own table, and a callback item's text is
  // read from there, so the old label comes back.
  EXPECT_EQ(tree.GetItemText(b), "b");
}

TEST_F(TreeTest, OnlyF2StartsTheOperatorsLabelEdit) {
  tree.SetEditLabels(true);
  tree.Expand(root, kTveExpand);
  tree.SelectItem(a);
  owner.log.clear();
  // Moves from a to b, since a is closed. This logs a selection notice, so the check below looks
  // for "begin" instead of expecting an empty log.
  QTest::keyClick(&tree, Qt::Key_Down);
  QTest::keyClick(&tree, Qt::Key_X);
  EXPECT_EQ(owner.log.find("begin"), std::string::npos);
  owner.log.clear();
  QTest::keyClick(&tree, Qt::Key_F2);
  EXPECT_EQ(owner.log, "begin 3;");
  ASSERT_NE(tree.GetEditControl(), nullptr);
  // True cancels the edit, so none is open when the fixture deletes the items.
  EXPECT_TRUE(tree.EndEditLabelNow(true));
  tree.SetEditLabels(false);
}

// A click on the selected item opens the label edit once the double-click time has passed, with one
// begin and one end; a double click opens none, and an edit the owner refuses leaves no edit pending.
TEST_F(TreeTest, AClickOnTheSelectedItemEditsItsLabelAfterTheDoubleClickTime) {
  tree.SetEditLabels(true);
  tree.Expand(root, kTveExpand);
  // b has to be selected beforehand, because this test is about a click on an item that is already
  // selected. It also keeps the click from logging a selection change.
  tree.SelectItem(b);
  QApplication::processEvents();
  auto centre = [&](HTreeItem h) {
    const Rect r = tree.GetItemRect(h);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  // The wait runs the event loop, so timers can fire meanwhile. The extra 150 ms are a margin:
  // with an interval of 400 ms it lasts 550 ms.
  auto waitPastDoubleClick = [] { QTest::qWait(QApplication::doubleClickInterval() + 150); };
  owner.log.clear();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, centre(b));
  EXPECT_EQ(owner.log, "");  // nothing begins before a double click is ruled out
  waitPastDoubleClick();
  EXPECT_EQ(owner.log, "begin 3;");
  ASSERT_NE(tree.GetEditControl(), nullptr);
  QTest::keyClick(tree.GetEditControl(), Qt::Key_Escape);
  EXPECT_EQ(owner.log, "begin 3;end 3 <cancel>;");

  owner.log.clear();
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, centre(b));
  waitPastDoubleClick();
  // The interval has run out by now, so an edit still armed by the double click would have begun
  // and shown up in the log.
  EXPECT_EQ(owner.log.find("begin"), std::string::npos) << owner.log;
  EXPECT_EQ(tree.GetEditControl(), nullptr);

  owner.vetoEdit = true;
  owner.log.clear();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, centre(b));
  waitPastDoubleClick();
  // Comparing the whole log also shows that the refused edit was asked for once and not tried
  // again during the wait.
  EXPECT_EQ(owner.log, "begin 3;");
  EXPECT_EQ(tree.GetEditControl(), nullptr);
  owner.vetoEdit = false;
  // Nothing is left half-begun: the next edit opens.
  owner.log.clear();
  QTest::keyClick(&tree, Qt::Key_F2);
  ASSERT_NE(tree.GetEditControl(), nullptr);
  tree.GetEditControl()->setText("renamed");
  QTest::keyClick(tree.GetEditControl(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(owner.log, "begin 3;end 3 renamed;");
  tree.SetEditLabels(false);
}

TEST_F(TreeTest, CancellingTheFirstEditMayDeleteTheItem) {
  // An owner that deletes the item from inside the notice that its edit was cancelled, so the
  // control has to survive losing the item while it closes the edit.
  struct Deleting : TreeLog {
    bool OnEndLabelEdit(TreeCtrl& t, HTreeItem h, const std::string* text) override {
      if (!text) t.DeleteItem(h);
      return true;
    }
  } del;
  tree.setOwner(&del);
  tree.Expand(root, kTveExpand);
  HTreeItem fresh = tree.InsertCallbackItem(9, root);
  QLineEdit* e = tree.EditLabel(fresh);
  ASSERT_NE(e, nullptr);
  QTest::keyClick(e, Qt::Key_Escape);
  QApplication::processEvents();
  // Exactly one notice for item 9: the deletion inside the end notice must not be reported twice.
  EXPECT_EQ(del.deleted, (std::vector<std::uintptr_t>{9}));
  EXPECT_EQ(tree.GetChildCount(root), 2);
  // `del` is a local and is gone before the fixture's teardown deletes the items and sends their
  // notices.
  tree.setOwner(&owner);
}

TEST_F(TreeTest, ColoursForUnselectedItemsAndTipsWhileOn) {
  struct Colouring : TreeLog {
    void OnGetDispInfo(TreeCtrl& t, TreeDispInfo& di) override {
      // Lets the base answer the text and image requests first; the colour and the tip are added
      // to that.
      TreeLog::OnGetDispInfo(t, di);
      // Red is offered for any item, selected or not, so it is left to the control to ignore it
      // for the selected one.
      if (di.mask & kTvifColors) di.textColor = rgb(255, 0, 0);
      if (di.mask & kTvifTip) di.tip = "tip of " + std::to_string(di.data);
    }
  } col;
  tree.setOwner(&col);
  tree.Expand(root, kTveExpand);
  tree.SelectItem(a);
  auto brush = tree.model()->data(tree.indexOf(b), Qt::ForegroundRole).value<QBrush>();
  EXPECT_EQ(brush.color(), QColor(255, 0, 0));
  EXPECT_FALSE(tree.model()->data(tree.indexOf(a), Qt::ForegroundRole).isValid());  // selected: own colours
  // The owner would supply a tip, but tips are still off, so the model must return nothing.
  EXPECT_FALSE(tree.model()->data(tree.indexOf(b), Qt::ToolTipRole).isValid());
  tree.SetToolTips(true);
  EXPECT_EQ(tree.model()->data(tree.indexOf(b), Qt::ToolTipRole).toString(), "tip of 3");
  tree.setOwner(&owner);
}

TEST(TreeInDialogTest, ATreeControlIsADialogControlFoundByItsId) {
  nbx::ui::Dialog d;
  auto t = d.addControl(1009, new TreeCtrl(&d));
  EXPECT_EQ(d.item<TreeCtrl>(1009), t);
  // The id exists but belongs to a control of another type, which gives null and not a wrongly
  // typed pointer.
  EXPECT_EQ(d.item<QLineEdit>(1009), nullptr);
}

TEST_F(TreeTest, SortByItemDataIsStable) {
  tree.DeleteAllItems();
  // data: key * 10 + original position
  for (std::uintptr_t d : {31, 12, 23, 14, 35, 16}) tree.InsertCallbackItem(d);
  // The comparison uses the tens alone: 12 and 14 both give 1 and compare as equal, so their
  // insertion order decides. Converting to int before subtracting keeps 1 - 3 at -2, where
  // unsigned values would wrap.
  tree.SortChildrenCB(
      kTviRoot, [](std::uintptr_t x, std::uintptr_t y, std::uintptr_t) { return int(x / 10) - int(y / 10); }, 0);
  std::vector<std::uintptr_t> order;
  for (HTreeItem h = tree.GetChildItem(kTviRoot); h; h = tree.GetNextSiblingItem(h))
    order.push_back(tree.GetItemData(h));
  EXPECT_EQ(order, (std::vector<std::uintptr_t>{12, 14, 16, 23, 31, 35}));
  // Rows still map to their items after the move.
  EXPECT_EQ(tree.itemOf(tree.model()->index(3, 0)),
            tree.GetNextSiblingItem(tree.GetNextSiblingItem(tree.GetNextSiblingItem(tree.GetChildItem(kTviRoot)))));
}

}  // namespace

namespace {

// One run of insertions, each shown and selected, an item under a closed parent selected only, and
// a last item shown without selecting it: its notices, where the view stands, what is open.
struct ScrollRun {
  std::string log;
  int scroll = 0;
  bool subOpen = false;
  bool lastShown = false;
};
// Performs one run and returns what can be compared. With `held` the hold spans all insertions and
// is released before the view is read, so scrolling put off until then is included.
ScrollRun runInsertions(bool held) {
  TreeLog owner;
  TreeCtrl tree;
  tree.setOwner(&owner);
  tree.resize(200, 200);
  tree.show();
  for (std::uintptr_t d = 1; d <= 204; ++d) owner.labels[d] = "item " + std::to_string(d);
  if (held) tree.HoldScrolling(true);
  HTreeItem root = tree.InsertCallbackItem(1);
  HTreeItem sub = tree.InsertCallbackItem(2, root);
  HTreeItem inner = tree.InsertCallbackItem(3, sub);
  // Adds 196 rows to a control 200 pixels high, so the later items can be reached only by
  // scrolling.
  for (std::uintptr_t d = 4; d < 200; ++d) {
    HTreeItem h = tree.InsertCallbackItem(d, root);
    tree.EnsureVisible(h);
    tree.SelectItem(h);
  }
  // `sub` has not been opened so far. Selecting its child has to open it, held or not.
  tree.SelectItem(inner);
  HTreeItem last = tree.InsertCallbackItem(200, root);
  // Shown last and not selected, so the view must finish at this item and not at the selected one.
  tree.EnsureVisible(last);
  if (held) tree.HoldScrolling(false);
  // The log is copied before the items are deleted, so notices sent by the clean-up do not reach
  // the comparison.
  ScrollRun r{owner.log, tree.verticalScrollBar()->value(), tree.isExpanded(tree.indexOf(sub)), false};
  r.lastShown = tree.viewport()->rect().intersects(tree.visualRect(tree.indexOf(last)));
  tree.DeleteAllItems();
  return r;
}

}  // namespace

TEST(TreeScrollHoldTest, AHeldRunOpensNotifiesAndEndsAsAnUnheldOne) {
  const ScrollRun plain = runInsertions(false), held = runInsertions(true);
  EXPECT_EQ(plain.log, held.log);
  // Checked on its own as well, because two runs that both left the item closed would still be
  // equal.
  EXPECT_TRUE(held.subOpen);
  EXPECT_EQ(plain.subOpen, held.subOpen);
  EXPECT_EQ(plain.scroll, held.scroll);
  EXPECT_TRUE(plain.lastShown);
  EXPECT_TRUE(held.lastShown);
}

namespace {

// A root of forty open groups of three (group 100+g, children 1000+10g+k), shown and scrolled, the
// item `select` selected; the items of `plan` deleted in turn, held or not; then an item inserted
// under group 105. What the owner heard and what the control and its view show afterwards.
struct RemovalRun {
  std::string shape, log;
  std::vector<std::uintptr_t> deleted;
  unsigned count = 0;
  int rowsAtEnd = 0;  // the view's rows under the root as soon as the run ends
  // These hold item data, with 0 for none; the items of a run are numbered from 1.
  std::uintptr_t selected = 0, current = 0, firstVisible = 0;
  int scroll = 0;
  int resets = 0;
};

// Writes the subtree as text, depth first. An open group 100 with the children 1000 and 1002 gives
// "100+[1000 1002 ] ". Where the Qt model disagrees with the control about a row or a child count
// it adds a mark starting with "!", which no item data can contain.
std::string shapeOf(TreeCtrl& tree, HTreeItem parent) {
  std::string s;
  int row = 0;
  for (HTreeItem c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c), ++row) {
    const QModelIndex i = tree.indexOf(c);
    s += std::to_string(tree.GetItemData(c)) + (tree.isExpanded(i) ? "+" : "");
    if (i != tree.model()->index(row, 0, tree.indexOf(parent))) s += "!row";
    if (tree.model()->rowCount(i) != tree.GetChildCount(c)) s += "!count";
    if (tree.ItemHasChildren(c)) s += "[" + shapeOf(tree, c) + "]";
    s += " ";
  }
  return s;
}

RemovalRun runRemovals(bool held, const std::vector<std::uintptr_t>& plan, std::uintptr_t select) {
  TreeLog owner;
  TreeCtrl tree;
  tree.setOwner(&owner);
  tree.resize(200, 160);
  // Finds handles by item data, so that a plan can be written in numbers and used for both runs,
  // whose handles differ.
  std::map<std::uintptr_t, HTreeItem> items;
  auto add = [&](std::uintptr_t data, HTreeItem parent) {
    HTreeItem h = tree.InsertItem(std::to_string(data), parent);
    tree.SetItemData(h, data);
    items[data] = h;
    return h;
  };
  HTreeItem root = add(1, kTviRoot);
  for (std::uintptr_t g = 0; g < 40; ++g) {
    HTreeItem group = add(100 + g, root);
    for (std::uintptr_t k = 0; k < 3; ++k) add(1000 + 10 * g + k, group);
    // Opened once its children are in. The finished tree has 161 items: the root, 40 groups and
    // 120 children.
    tree.Expand(group, kTveExpand);
  }
  tree.Expand(root, kTveExpand);
  tree.show();
  tree.SelectItem(select ? items[select] : nullptr);
  // The view lays itself out lazily. Forcing it here gives the scroll bar its range; otherwise the
  // position set next could be cut to an old maximum.
  tree.doItemsLayout();
  tree.verticalScrollBar()->setValue(20);
  RemovalRun r;
  // Connected once the tree is built, so resets during the set-up are not counted. The slot writes
  // to a local, hence the disconnect before the function returns.
  QObject::connect(tree.model(), &QAbstractItemModel::modelReset, [&r] { ++r.resets; });
  owner.log.clear();
  if (held) tree.HoldRemovals(true);
  for (std::uintptr_t d : plan) tree.DeleteItem(items[d]);
  if (held) tree.HoldRemovals(false);
  // Read before the insertion and the forced layout below, to catch a view that has not caught up
  // by the time the hold ends.
  r.rowsAtEnd = tree.model()->rowCount(tree.model()->index(0, 0));
  // Group 105 may have lost all its children by now, so this shows that an emptied group still
  // takes an item at the right place.
  add(9999, items[105]);
  tree.doItemsLayout();
  r.shape = shapeOf(tree, kTviRoot);
  r.log = owner.log;
  r.deleted = owner.deleted;
  r.count = tree.GetCount();
  r.selected = tree.GetSelectedItem() ? tree.GetItemData(tree.GetSelectedItem()) : 0;
  HTreeItem current = tree.itemOf(tree.currentIndex());
  r.current = current ? tree.GetItemData(current) : 0;
  r.scroll = tree.verticalScrollBar()->value();
  HTreeItem first = tree.GetFirstVisibleItem();
  r.firstVisible = first ? tree.GetItemData(first) : 0;
  QObject::disconnect(tree.model(), &QAbstractItemModel::modelReset, nullptr, nullptr);
  tree.DeleteAllItems();
  return r;
}

}  // namespace

TEST(TreeRemovalHoldTest, HeldRemovalsEndAsTheSameRemovalsOneAtATime) {
  // Every group's middle child, the rest of group 5 (left empty and open), a child of group 7 and
  // then the group, the whole of groups 30 to 39.
  std::vector<std::uintptr_t> many;
  // The middle child of group g is 1001 + 10g, so this runs from 1001 to 1391.
  for (std::uintptr_t g = 0; g < 40; ++g) many.push_back(1001 + 10 * g);
  for (std::uintptr_t d : {1050, 1052, 107}) many.push_back(d);
  for (std::uintptr_t g = 30; g < 40; ++g) many.push_back(100 + g);
  struct Case {
    const char* name;
    std::vector<std::uintptr_t> plan;
    std::uintptr_t select;
    // 1280 is a child of group 28 that the plan leaves alone, so one reset is enough. 1201 is
    // removed on the way, which splits the run into two batches. A single removal is expected to
    // need no reset.
    int resets;  // of the held run's view: one per batch of held removals
  } cases[] = {
      {"many, the selection stays", many, 1280, 1},
      {"many, the selection removed on the way", many, 1201, 2},
      {"many, nothing selected", many, 0, 1},
      {"one", {1011}, 1280, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RemovalRun plain = runRemovals(false, c.plan, c.select), held = runRemovals(true, c.plan, c.select);
    EXPECT_EQ(plain.shape, held.shape);
    // Equal shapes could still carry the same mismatch, so the marks are searched for separately.
    EXPECT_EQ(held.shape.find('!'), std::string::npos) << held.shape;
    EXPECT_EQ(plain.log, held.log);
    EXPECT_EQ(plain.deleted, held.deleted);
    EXPECT_EQ(plain.count, held.count);
    EXPECT_EQ(plain.rowsAtEnd, held.rowsAtEnd);
    EXPECT_EQ(plain.selected, held.selected);
    EXPECT_EQ(plain.current, held.current);
    EXPECT_EQ(plain.scroll, held.scroll);
    EXPECT_EQ(plain.firstVisible, held.firstVisible);
    EXPECT_EQ(plain.resets, 0);
    EXPECT_EQ(held.resets, c.resets);
  }
}

TEST(TreeRemovalHoldTest, HeldRemovalsAreGoneAtOnceForTheControlsCalls) {
  TreeLog owner;
  TreeCtrl tree;
  tree.setOwner(&owner);
  HTreeItem root = tree.InsertItem("root");
  HTreeItem a = tree.InsertItem("a", root), b = tree.InsertItem("b", root), c = tree.InsertItem("c", root);
  HTreeItem b1 = tree.InsertItem("b1", b);
  tree.SetItemData(b1, 7);
  tree.HoldRemovals(true);
  EXPECT_TRUE(tree.DeleteItem(b));
  // b1 went first with its 7; b was given no data, hence the 0.
  EXPECT_EQ(owner.deleted, (std::vector<std::uintptr_t>{7, 0}));
  EXPECT_FALSE(tree.DeleteItem(b1));  // went with its parent
  EXPECT_EQ(tree.GetCount(), 3u);
  EXPECT_EQ(tree.GetItemText(b), "");
  EXPECT_EQ(tree.GetNextSiblingItem(a), c);
  EXPECT_EQ(tree.GetPrevSiblingItem(c), a);
  EXPECT_EQ(tree.GetChildCount(root), 2);
  // Inserted while the hold is on, so the new item has to find its place among removals the view
  // may not have seen yet.
  HTreeItem d = tree.InsertItem("d", root, a);  // after a, where b was
  EXPECT_EQ(tree.GetNextSiblingItem(a), d);
  EXPECT_TRUE(tree.DeleteItem(c));
  tree.HoldRemovals(false);
  // After the hold ends the view must show a and d, with d at row 1 where b used to be.
  EXPECT_EQ(tree.model()->rowCount(tree.indexOf(root)), 2);
  EXPECT_EQ(tree.itemOf(tree.model()->index(1, 0, tree.indexOf(root))), d);
}
