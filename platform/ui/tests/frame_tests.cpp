// The frame stand-in: command routing along the chain, the update-UI pass, menu helpers, tool-bar
// buttons by command id and status panes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QToolButton>
#include <QWindow>
#include <QLabel>
#include <QMenu>

#include "platform/ui/frame.h"

namespace {

using nbx::ui::CmdTarget;
using nbx::ui::CmdUI;

// Drives a frame window through a small subclass whose routing chain is its own view, document and
// app targets plus the frame itself. Each test builds a fresh Frame, hangs lambdas on those
// targets, then sends commands or triggers menu items and tool-bar buttons and looks at what ran.
// The chain holds raw pointers to members, so they are good only while the frame lives. Where
// windows are shown or activated, the event loop is turned before any state is read, because
// activation arrives as events.
class Frame : public nbx::ui::FrameWindow {
 public:
  std::vector<CmdTarget*> RouteTargets() override { return {&view, &document, this, &app}; }
  CmdTarget view, document, app;
};

TEST(FrameWindow, RoutesToTheFirstTargetWithAHandlerAndUpdatesMenuItems) {
  Frame f;
  std::vector<std::string> ran;
  // Command 10 is handled by both document and app; document comes earlier in the chain, so only
  // it runs. Command 11 has no handler before app and falls through to it.
  f.document.onCommand(10, [&] { ran.push_back("document"); });
  f.app.onCommand(10, [&] { ran.push_back("app"); });
  f.app.onCommand(11, [&] { ran.push_back("app"); });
  // 12 and 13 get update handlers but no command handler, so what happens to them in the menu
  // comes from the update pass alone.
  f.view.onUpdate(12, [](CmdUI& ui) { ui.SetCheck(1); });
  f.app.onUpdate(13, [](CmdUI& ui) { ui.Remove(); });
  // Positions at the start: 10 at 0, 11 at 1, the separator at 2, 12 at 3, 13 at 4 and 14 at 5.
  // Once 13 is gone, 14 moves up to 4, the position tested for being disabled below.
  f.setMenu({nbx::ui::popup("&File", {nbx::ui::item(10, "&Ten"), nbx::ui::item(11, "Eleven"), nbx::ui::separator(99),
                                      nbx::ui::item(12, "Twelve"), nbx::ui::item(13, "Thirteen"),
                                      nbx::ui::item(14, "Fourteen")})});
  EXPECT_TRUE(f.SendCommand(10));
  EXPECT_TRUE(f.SendCommand(11));
  EXPECT_FALSE(f.SendCommand(14));
  EXPECT_EQ((std::vector<std::string>{"document", "app"}), ran);

  // The checks on count, enabling and check marks read what this pass leaves behind, so it has to
  // run before them.
  f.RunIdle();
  QMenu* file = f.menuAt(0);
  EXPECT_EQ(5, nbx::ui::menuItemCount(file)) << "13 removed by its update handler";
  EXPECT_EQ(99, nbx::ui::menuItemId(file, 2));
  // The search text has no "&", yet it finds the item declared as "&Ten".
  EXPECT_EQ(0, nbx::ui::FindMenuItemPosition(file, "Ten"));
  EXPECT_TRUE(nbx::ui::IsMenuItemEnabledAt(file, 0)) << "a handler and no update handler: enabled";
  EXPECT_FALSE(nbx::ui::IsMenuItemEnabledAt(file, 4)) << "no handler anywhere: disabled";
  EXPECT_TRUE(file->actions()[3]->isChecked());
  // The third entry in ran, after the two successful SendCommand calls: a menu item takes the same
  // route as a sent command.
  file->actions()[0]->trigger();
  EXPECT_EQ(3u, ran.size());
  EXPECT_TRUE(nbx::ui::RemoveMenuItemById(file, 11));
  EXPECT_EQ(-1, nbx::ui::FindMenuItemPosition(file, "Eleven"));
}

TEST(FrameWindow, ToolBarButtonsAndPanesByTheirIds) {
  Frame f;
  auto* bar = new nbx::ui::ToolBar(&f);
  // The empty braces make a spacer, which takes up an index of its own: command 2 sits at index 2,
  // and at 1 once the first button is deleted.
  bar->LoadButtons({{1, -1, 0, nbx::ui::kTbStateEnabled, "", "One", ""}, {}, {2, -1, 0, nbx::ui::kTbStateEnabled, "", "Two", ""}});
  f.addBar(bar, Qt::TopToolBarArea);
  EXPECT_EQ(3, bar->GetCount());
  EXPECT_EQ(2, bar->CommandToIndex(2));
  EXPECT_EQ(-1, bar->CommandToIndex(0)) << "a spacer has no command";
  int twos = 0;
  f.app.onCommand(2, [&] { ++twos; });
  bar->buttonAction(2)->trigger();
  EXPECT_EQ(1, twos);
  EXPECT_TRUE(bar->DeleteButton(0));
  EXPECT_EQ(1, bar->CommandToIndex(2));
  bar->buttonAction(1)->trigger();
  EXPECT_EQ(2, twos) << "buttons keep their command after the bar changes";

  constexpr int kPaneA = 500, kPaneB = 501;
  f.setIndicators({nbx::ui::kIdSeparator, kPaneA, kPaneB});
  f.setPaneWidth(kPaneA, 16);
  EXPECT_FALSE(f.paneHasIcon(kPaneA));
  QPixmap pm(16, 16);
  pm.fill(Qt::red);
  f.setPaneIcon(kPaneA, QIcon(pm));
  EXPECT_TRUE(f.paneHasIcon(kPaneA));
  // A null icon takes the pane's icon away. The width is read only after this, so it also shows
  // that setting and clearing an icon leaves the 16 in place.
  f.setPaneIcon(kPaneA, QIcon());
  EXPECT_FALSE(f.paneHasIcon(kPaneA));
  EXPECT_EQ(16, f.pane(kPaneA)->width());
}

// A window opened before the frame came up (a start-up list, say) stays in front of the frame.
TEST(FrameWindow, AWindowOpenedBeforeTheFrameStaysInFrontOfIt) {
  nbx::ui::Dialog early(900);
  early.resize(200, 100);
  ASSERT_TRUE(early.Create());
  early.ShowWindow(true);
  QApplication::processEvents();
  Frame f;
  f.resize(400, 300);
  f.show();
  QApplication::processEvents();
  // A widget has no window handle until its native window exists, and the next line dereferences
  // it.
  ASSERT_NE(nullptr, early.windowHandle());
  EXPECT_EQ(f.windowHandle(), early.windowHandle()->transientParent());
  EXPECT_EQ(&early, QApplication::activeWindow());
}

// A button keeps its raised look only while the cursor is on it and the frame takes input: a dialog
// opening over the frame, or the cursor leaving the bar while a menu held it, ends the look.
TEST(FrameWindow, ToolBarButtonsDropTheirRaisedLookWhenTheCursorHasGone) {
  Frame f;
  auto* bar = new nbx::ui::ToolBar(&f);
  bar->LoadButtons({{1, -1, 0, nbx::ui::kTbStateEnabled, "", "One", ""}, {2, -1, 0, nbx::ui::kTbStateEnabled, "", "Two", ""}});
  f.addBar(bar, Qt::TopToolBarArea);
  f.resize(400, 300);
  f.show();
  f.activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(f.isActiveWindow());
  // Looks the widget up afresh at each call; the cast gives null for anything but a tool button,
  // hence the two asserts before first use.
  auto button = [&](int index) { return qobject_cast<QToolButton*>(bar->widgetForAction(bar->buttonAction(index))); };
  ASSERT_NE(nullptr, button(0));
  ASSERT_NE(nullptr, button(1));
  // The cursor really rests on the second button, so the first is the one whose mark is stale.
  QCursor::setPos(button(1)->mapToGlobal(button(1)->rect().center()));
  // Marked as under the mouse, as a leave lost to a dialog or a menu leaves them.
  auto mark = [&] {
    button(0)->setAttribute(Qt::WA_UnderMouse, true);
    button(1)->setAttribute(Qt::WA_UnderMouse, true);
  };
  mark();
  {
    // The block destroys the dialog at its end, so the frame can become active again. While the
    // dialog is up even the button under the cursor loses its mark.
    QDialog dialog(&f);
    dialog.setModal(true);
    dialog.show();
    QApplication::processEvents();
    EXPECT_FALSE(button(0)->testAttribute(Qt::WA_UnderMouse));
    EXPECT_FALSE(button(1)->testAttribute(Qt::WA_UnderMouse));
  }
  f.activateWindow();
  QApplication::processEvents();
  mark();
  // The leave goes to the bar, not to a button: the bar has to sort out which of its buttons the
  // cursor is still on.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(bar, &leave);
  QApplication::processEvents();
  EXPECT_FALSE(button(0)->testAttribute(Qt::WA_UnderMouse));
  EXPECT_TRUE(button(1)->testAttribute(Qt::WA_UnderMouse)) << "the cursor is still on it";
}

// Deleting several commands' buttons at once leaves the bar as deleting them in turn does, the
// enabled state that each position keeps across a change included.
TEST(FrameWindow, ToolBarButtonsDeletedTogetherAsInTurn) {
  Frame f;
  const unsigned on = nbx::ui::kTbStateEnabled;
  auto button = [](int id, unsigned style, unsigned state, std::string text, std::string tip) {
    nbx::ui::ToolButton b;
    b.id = id;
    b.style = style;
    b.state = state;
    b.text = std::move(text);
    b.tip = std::move(tip);
    return b;
  };
  // Indexes run from 0 for "One" to 6 for "Six", with the spacer at 2. "Four" starts out disabled,
  // its state being 0.
  const std::vector<nbx::ui::ToolButton> buttons{button(1, 0, on, "", "One"),
                                                 button(2, 0, on, "", "Two"),
                                                 nbx::ui::ToolButton{},
                                                 button(3, nbx::ui::kTbStyleCheck, on | nbx::ui::kTbStateChecked, "", "Three"),
                                                 button(4, 0, 0, "", "Four"),
                                                 button(5, 0, on, "", "Five"),
                                                 button(6, 0, on, "Six", "Sixth")};
  std::vector<int> sent;
  // id is captured by value, since the loop variable changes and ends with each pass; sent
  // outlives the handlers' use and is captured by reference.
  for (int id = 1; id <= 6; ++id) f.app.onCommand(id, [&sent, id] { sent.push_back(id); });
  auto* inTurn = new nbx::ui::ToolBar;  // joins the frame only when added
  auto* together = new nbx::ui::ToolBar(&f);
  for (nbx::ui::ToolBar* bar : {inTurn, together}) {
    bar->LoadButtons(buttons);
    f.addBar(bar, Qt::TopToolBarArea);
    bar->buttonAction(0)->setEnabled(false);  // "One" and "Three" turned off since
    bar->buttonAction(3)->setEnabled(false);
    bar->buttonAction(1)->trigger();
  }
  EXPECT_EQ((std::vector<int>{2, 2}), sent) << "each bar's buttons send to the frame once added";
  const std::vector<int> gone{2, 9, 4, 1};  // 9: no such button
  // The index is looked up again for each id because every deletion shifts the buttons after it.
  // The 9 must remove nothing, or the counts below would differ.
  for (int id : gone) inTurn->DeleteButton(inTurn->CommandToIndex(id));
  // Four ids go in and three come back: the result counts buttons removed, not ids given.
  EXPECT_EQ(3, together->DeleteCommandButtons(gone));
  ASSERT_EQ(inTurn->GetCount(), together->GetCount());
  ASSERT_EQ(4, together->GetCount());
  for (int i = 0; i < together->GetCount(); ++i) {
    QAction* a = inTurn->buttonAction(i);
    QAction* b = together->buttonAction(i);
    EXPECT_EQ(inTurn->GetButton(i).id, together->GetButton(i).id) << i;
    EXPECT_EQ(a->isEnabled(), b->isEnabled()) << i;
    EXPECT_EQ(a->isChecked(), b->isChecked()) << i;
    EXPECT_EQ(a->text(), b->text()) << i;
  }
  sent.clear();
  for (nbx::ui::ToolBar* bar : {inTurn, together})
    for (int i = 0; i < bar->GetCount(); ++i) bar->buttonAction(i)->trigger();
  // What is left is the spacer, "Three", "Five" and "Six" at 0 to 3. Enabling stays with the
  // position: "Three" lands on index 1, where the enabled "Two" was, and sends again, while "Six"
  // lands on index 3, turned off earlier, and stays silent because a disabled action ignores
  // trigger().
  EXPECT_EQ((std::vector<int>{3, 5, 3, 5}), sent) << "each enabled button sends its command once";
}

}  // namespace
