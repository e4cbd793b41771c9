/*
 * Tests the order in which a property sheet calls its pages when it opens, switches, applies,
 * cancels or is embedded in a dialog. LogPage writes "name.event;" into a string owned by its
 * sheet or host, so a whole exchange can be compared as one text, and its flags make it refuse at
 * a chosen step. Tests usually run the sheet modally with a script that presses buttons, tabs and
 * keys, clearing the log just before the step of interest. Later classes build on the same page to
 * apply a sheet once per press, and the last test covers a modeless sheet.
 */
#include <QApplication>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <utility>

#include <gtest/gtest.h>

#include "platform/testing/gui.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "platform/ui/property_sheet.h"

using namespace nbx::ui;
using nbx::test::findControl;
using nbx::test::runModal;

namespace {

// A page with one edit (id 1100) bound to `value`; logs every handler into the shared log.
class LogPage : public PropertyPage {
 public:
  // The log is held by address, so it must outlive the page. The edit's change event goes through
  // `onChange` at the time of the event, so a test may replace that function after construction.
  LogPage(std::string name, std::string* log) : PropertyPage(600, 0), name_(std::move(name)), log_(log) {
    SetCaption(name_);
    auto e = addControl(1100, new QLineEdit(this));
    e->setGeometry(5, 5, 100, 22);
    onChange = [this] { SetModified(true); };
    on(1100, kEnChange, [this] { onChange(); });
  }
  bool OnInitDialog() override {
    add("init");
    return PropertyPage::OnInitDialog();
  }
  // The check comes after DDX_Text because only then does `value` hold the typed text when saving.
  // When loading the controls, the flag is false and "bad" is not refused.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, 1100, value);
    if (dx.m_bSaveAndValidate && value == "bad") {
      messageBox("bad value", kMbOk | kMbIconWarning);
      dx.Fail();
    }
  }
  // Logged before the answer is known, so a refused activation leaves its "set" entry too.
  bool OnSetActive() override {
    add("set");
    return refuseActive ? false : PropertyPage::OnSetActive();
  }
  bool OnKillActive() override {
    add("kill");
    return PropertyPage::OnKillActive();
  }
  // With `applyResult` false the base OnApply() is skipped, but the attempt is in the log.
  bool OnApply() override {
    add("apply");
    return applyResult && PropertyPage::OnApply();
  }
  void OnReset() override { add("reset"); }
  // Only w == 7 gets a non-zero answer, its own l, which lets a test tell a reply from silence.
  long long OnQuerySiblings(long long w, long long l) override {
    add("query");
    return w == 7 ? l : 0;
  }
  void add(const char* what) { *log_ += name_ + "." + what + ";"; }

  std::string value = "v-" + std::string("init");
  bool refuseActive = false;
  bool applyResult = true;
  std::function<void()> onChange;

 private:
  std::string name_;
  std::string* log_;
};

class ThreePageSheet : public PropertySheet {
 public:
  ThreePageSheet() : PropertySheet("Properties"), a("a", &log), b("b", &log), c("c", &log) {
    AddPage(&a);
    AddPage(&b);
    AddPage(&c);
  }
  // Comes before the pages, so it is built before they can write to it and destroyed after them.
  std::string log;
  LogPage a, b, c;
};

struct SheetTest : ::testing::Test {
  // Stands in for real boxes, so a page's "bad value" message does not block the script and can be
  // counted.
  ScriptedPresenter scripted;
  PresenterScope scope{scripted};
};

TEST_F(SheetTest, ButtonsAndTabsCarryTheirIds) {
  ThreePageSheet s;
  s.RemovePage(&s.c);
  // Page c is enlarged while out of the sheet and then added again. The first page is the active
  // one below, yet it must be at least 300 by 200, the size of c.
  s.c.resize(300, 200);
  s.AddPage(&s.c);
  s.EnableHelp(true);
  runModal(s, [&] {
    for (int id : {1, 2, 9, 12321, 12320}) EXPECT_NE(findControl(&s, id), nullptr) << id;
    EXPECT_TRUE(findControl(&s, 9)->isVisible());
    EXPECT_FALSE(findControl(&s, 12321)->isEnabled());
    EXPECT_EQ(findControl<QTabBar>(&s, 12320)->count(), 3);
    EXPECT_EQ(findControl<QTabBar>(&s, 12320)->tabText(1), "b");
    EXPECT_EQ(findControl<QTabBar>(&s, 12320)->tabText(2), "c");
    // The pages' area holds the largest page as designed.
    EXPECT_GE(s.GetActivePage()->width(), 300);
    EXPECT_GE(s.GetActivePage()->height(), 200);
    // Each page's own control is found within that page.
    EXPECT_EQ(s.GetDlgItem(1100), nullptr);
    EXPECT_NE(s.b.GetDlgItem(1100), nullptr);
  });
}

TEST_F(SheetTest, PagesAreCreatedOnFirstActivationAndOnlyCreatedPagesApply) {
  ThreePageSheet s;
  int rc = runModal(s, [&] {
    EXPECT_EQ(s.log, "a.init;a.set;");
    EXPECT_EQ(findControl<QLineEdit>(&s.a, 1100)->text(), "v-init");
    findControl<QTabBar>(&s, 12320)->setCurrentIndex(1);  // the operator's tab click
    EXPECT_EQ(s.GetActivePage(), &s.b);
    findControl<QLineEdit>(&s.b, 1100)->setText("typed");
    s.log.clear();
    QTest::mouseClick(findControl<QPushButton>(&s, kIdOk), Qt::LeftButton);
  });
  EXPECT_EQ(rc, kIdOk);
  // OK first deactivates the active page b, then applies the created pages in page order; a is
  // included although it is not showing.
  EXPECT_EQ(s.log, "b.kill;a.apply;b.apply;");
  EXPECT_EQ(s.b.value, "typed");
  EXPECT_EQ(s.c.value, "v-init");  // never shown: constructor's value, no apply
}

TEST_F(SheetTest, SecondActivationReloadsControlsAndApplyTwiceAppliesTwice) {
  ThreePageSheet s;
  runModal(s, [&] {
    s.SetActivePage(1);
    // Changed while page a exists but is hidden. Its return must copy `value` into the edit again,
    // without a second init.
    s.a.value = "changed by program";
    s.SetActivePage(0);
    EXPECT_EQ(findControl<QLineEdit>(&s.a, 1100)->text(), "changed by program");
    s.log.clear();
    QTest::mouseClick(findControl<QPushButton>(&s, kIdApplyNow), Qt::LeftButton);  // disabled: nothing
    EXPECT_EQ(s.log, "");
    // PressButton() works although the button is disabled, unlike the mouse click above.
    s.PressButton(kIdApplyNow);
    s.PressButton(kIdApplyNow);
    // Each press runs the full round: the active page a is deactivated, then a and b apply.
    // Nothing is skipped because it was applied before.
    EXPECT_EQ(s.log, "a.kill;a.apply;b.apply;a.kill;a.apply;b.apply;");
    EXPECT_TRUE(s.isVisible());
  });
}

TEST_F(SheetTest, ApplyRefusedKeepsTheSheetOpenAndOkTriesAgain) {
  ThreePageSheet s;
  s.a.applyResult = false;
  int rc = runModal(s, [&] {
    s.SetActivePage(1);
    s.log.clear();
    QTest::keyClick(findControl(&s.b, 1100), Qt::Key_Return);  // Enter: OK
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.GetActivePage(), &s.b);
    // The refusal by a stops the round before b is reached, and b stays the active page.
    EXPECT_EQ(s.log, "b.kill;a.apply;");
    s.a.applyResult = true;
    s.log.clear();
    QTest::keyClick(findControl(&s.b, 1100), Qt::Key_Return);
    EXPECT_EQ(s.log, "b.kill;a.apply;b.apply;");
  });
  EXPECT_EQ(rc, kIdOk);
}

TEST_F(SheetTest, FailedValidationKeepsThePageAndRefusedActivationReturns) {
  ThreePageSheet s;
  runModal(s, [&] {
    findControl<QLineEdit>(&s.a, 1100)->setText("bad");
    // The tab bar has already moved to 2 when the page refuses to go, so the sheet has to set it
    // back to 0.
    findControl<QTabBar>(&s, 12320)->setCurrentIndex(2);
    EXPECT_EQ(s.GetActivePage(), &s.a);
    EXPECT_EQ(findControl<QTabBar>(&s, 12320)->currentIndex(), 0);
    EXPECT_EQ(s.a.focusWidget(), findControl(&s.a, 1100));
    s.PressButton(kIdOk);
    EXPECT_TRUE(s.isVisible());
    // One message from the tab change and one from OK, since both validate the active page.
    EXPECT_EQ(scripted.messages().size(), 2u);
    EXPECT_FALSE(s.c.IsWindowCreated());

    findControl<QLineEdit>(&s.a, 1100)->setText("good");
    s.c.refuseActive = true;
    s.log.clear();
    EXPECT_FALSE(s.SetActivePage(2));
    EXPECT_EQ(s.GetActivePage(), &s.a);
    EXPECT_EQ(findControl<QTabBar>(&s, 12320)->currentIndex(), 0);
    // Page a agrees to leave, c is created and refuses in OnSetActive(), and a is activated again.
    // The creation of c is not undone by the refusal.
    EXPECT_EQ(s.log, "a.kill;c.init;c.set;a.set;");
  });
}

TEST_F(SheetTest, ModifiedPagesEnableApplyAndCancelResetsCreatedPages) {
  ThreePageSheet s;
  int rc = runModal(s, [&] {
    auto apply = findControl<QPushButton>(&s, kIdApplyNow);
    QTest::keyClicks(findControl(&s.a, 1100), "x");  // the operator's edit marks the page modified
    EXPECT_TRUE(apply->isEnabled());
    // Page a is the only modified page here, so clearing its flag disables the button.
    s.a.SetModified(false);
    EXPECT_FALSE(apply->isEnabled());
    s.a.SetModified(true);
    s.PressButton(kIdApplyNow);
    EXPECT_FALSE(apply->isEnabled());
    s.SetActivePage(1);
    s.log.clear();
    QTest::keyClick(findControl(&s.b, 1100), Qt::Key_Escape);
  });
  EXPECT_EQ(rc, kIdCancel);
  // Cancel resets the created pages without deactivating the active one first; c was never created
  // and gets nothing.
  EXPECT_EQ(s.log, "a.reset;b.reset;");
}

TEST_F(SheetTest, CtrlTabMovesBetweenPagesThroughTheProtocol) {
  ThreePageSheet s;
  runModal(s, [&] {
    QTest::keyClick(findControl(&s.a, 1100), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(s.GetActivePage(), &s.b);
    QTest::keyClick(findControl(&s.b, 1100), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(s.GetActivePage(), &s.a);
    // Keyboard switching has to pass the same validation as a tab click, so the page stays.
    findControl<QLineEdit>(&s.a, 1100)->setText("bad");
    QTest::keyClick(findControl(&s.a, 1100), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(s.GetActivePage(), &s.a);
  });
}

TEST_F(SheetTest, EnterOnAFocusedPageButtonIsThatPagesCommand) {
  ThreePageSheet s;
  auto more = s.a.addControl(1101, new QPushButton("More", &s.a));
  more->setGeometry(5, 40, 60, 24);
  int presses = 0;
  s.a.onCommand(1101, [&] { ++presses; });
  int rc = runModal(s, [&] {
    more->setFocus();
    QTest::keyClick(more, Qt::Key_Return);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(s.isVisible());
    // Enter elsewhere on the page is the sheet's default button, OK.
    findControl(&s.a, 1100)->setFocus();
    QTest::keyClick(findControl(&s.a, 1100), Qt::Key_Return);
  });
  EXPECT_EQ(rc, kIdOk);
  // Still 1: the second Enter went to OK and not to the button.
  EXPECT_EQ(presses, 1);
}

TEST_F(SheetTest, QuerySiblingsReachesTheOtherCreatedPages) {
  ThreePageSheet s;
  runModal(s, [&] {
    s.SetActivePage(1);
    s.log.clear();
    // The asking page is not queried itself, so a alone answers, with 99.
    EXPECT_EQ(s.b.QuerySiblings(7, 99), 99);
    EXPECT_EQ(s.log, "a.query;");  // c was never created
    s.log.clear();
    // An answer of 0 does not end the query, but there is no other created page to ask after a.
    EXPECT_EQ(s.b.QuerySiblings(1, 99), 0);
    EXPECT_EQ(s.log, "a.query;");
  });
}

TEST_F(SheetTest, ModalSheetCanBeShownAgain) {
  ThreePageSheet s;
  EXPECT_TRUE(s.SetActivePage(2));  // before creation: the page to start with
  EXPECT_EQ(s.GetActivePage(), &s.c);
  EXPECT_TRUE(s.SetActivePage(0));
  runModal(s, [&] { s.PressButton(kIdCancel); });
  s.log.clear();
  // The pages are initialised again on the second showing, starting with a. The log was cleared in
  // between so that entries of the first run do not count.
  runModal(s, [&] { EXPECT_EQ(s.log, "a.init;a.set;"); });
}

// A dialog holding a sheet as a child: no buttons, Enter and Escape reach the dialog.
class HostDialog : public Dialog {
 public:
  HostDialog() : Dialog(10003), sheet("Tasks"), a("a", &log), b("b", &log) {
    // Has the same id as the sheet's own OK button, so looking up kIdOk in the host must not find
    // the one inside the sheet.
    addControl(kIdOk, new QPushButton("Close", this))->setGeometry(240, 7, 50, 24);
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    resize(320, 260);
  }
  bool OnInitDialog() override {
    // The child window has to exist before pages can be switched. Going to page 1 and back creates
    // both pages, and the return to a logs only "set" as it is already initialised.
    sheet.CreateChild(this);
    sheet.setGeometry(7, 40, 290, 200);
    sheet.SetActivePage(1);
    sheet.SetActivePage(0);
    return Dialog::OnInitDialog();
  }
  // Neither handler calls the base class, so the dialog stays open and one run can test both keys.
  void OnOK() override { log += "host.ok;"; }
  void OnCancel() override { log += "host.cancel;"; }
  std::string log;
  PropertySheet sheet;
  LogPage a, b;
};

TEST_F(SheetTest, ChildSheetHasNoButtonsAndPassesKeysToItsWindow) {
  HostDialog d;
  runModal(d, [&] {
    EXPECT_EQ(d.log, "a.init;a.set;a.kill;b.init;b.set;b.kill;a.set;");
    EXPECT_TRUE(d.a.IsWindowCreated());
    EXPECT_TRUE(d.b.IsWindowCreated());
    EXPECT_FALSE(findControl(&d.sheet, kIdOk)->isVisible());
    EXPECT_FALSE(findControl(&d.sheet, kIdCancel)->isVisible());
    EXPECT_TRUE(findControl(&d.sheet, 12320)->isVisible());
    EXPECT_EQ(d.GetDlgItem(kIdOk)->parentWidget(), &d);  // the host's own button, not the sheet's
    d.log.clear();
    QTest::keyClick(findControl(&d.a, 1100), Qt::Key_Return);
    QTest::keyClick(findControl(&d.a, 1100), Qt::Key_Escape);
    EXPECT_EQ(d.log, "host.ok;host.cancel;");
  });
}

}  // namespace

namespace {

// The object sheets' pattern on these bases: the first page that receives the apply of a press hands
// it to the sheet, which applies all pages once; the deactivation at the start of a press re-arms it.
class ApplyingSheet : public PropertySheet {
 public:
  ApplyingSheet() : PropertySheet("Object"), a("a", &log), b("b", &log), c("c", &log) {
    for (LogPage* p : {&a, &b, &c}) AddPage(p);
  }
  bool ApplyChanges() {
    ++applies;
    return acceptApply;
  }
  std::string log;
  LogPage a, b, c;
  int applies = 0;
  bool applying = false;
  bool acceptApply = true;
};

class ApplyingPage : public LogPage {
 public:
  using LogPage::LogPage;
  // The cast relies on these pages being added to an ApplyingSheet only.
  ApplyingSheet* sheet() const { return static_cast<ApplyingSheet*>(GetSheet()); }
  bool OnKillActive() override {
    sheet()->applying = false;
    return LogPage::OnKillActive();
  }
  bool OnApply() override {
    // The page's own apply comes first; if it refuses, the sheet's flag is left untouched.
    if (!LogPage::OnApply()) return false;
    // exchange() returns the old flag while setting it. The first page of a press sees false and
    // goes on to ApplyChanges(); later pages see true and simply agree.
    if (std::exchange(sheet()->applying, true)) return true;
    return sheet()->ApplyChanges();
  }
};

class ObjectSheet : public ApplyingSheet {
 public:
  // Swaps the plain pages for applying ones. The log belongs to the base class and is already
  // built when the new pages take its address.
  ObjectSheet() : pa("pa", &log), pb("pb", &log), pc("pc", &log) {
    for (LogPage* p : {&a, &b, &c}) RemovePage(p);
    for (ApplyingPage* p : {&pa, &pb, &pc}) AddPage(p);
  }
  ApplyingPage pa, pb, pc;
};

TEST_F(SheetTest, OnePressAppliesTheSheetOnceAndARefusalKeepsItOpen) {
  ObjectSheet s;
  int rc = runModal(s, [&] {
    s.SetActivePage(1);  // two of three pages visited
    s.PressButton(kIdApplyNow);
    // Two pages received the apply, but the sheet was applied once.
    EXPECT_EQ(s.applies, 1);
    s.PressButton(kIdApplyNow);
    EXPECT_EQ(s.applies, 2);
    s.acceptApply = false;
    s.PressButton(kIdOk);
    // The refused press counts as well. It leaves `applying` set, and the next press clears it
    // again through OnKillActive() of pb.
    EXPECT_EQ(s.applies, 3);
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.GetActivePage(), &s.pb);
    s.acceptApply = true;
    s.PressButton(kIdOk);
  });
  EXPECT_EQ(rc, kIdOk);
  EXPECT_EQ(s.applies, 4);
  EXPECT_EQ(s.pc.value, "v-init");
}

TEST_F(SheetTest, ModelessSheetHidesOnOkAndEndsThroughPostNcDestroy) {
  struct Modeless : ThreePageSheet {
    explicit Modeless(bool* gone) : gone_(gone) {}
    // Only raises the test's flag. The sheet is a local variable, so it must not delete itself
    // here.
    void PostNcDestroy() override { *gone_ = true; }
    bool* gone_;
  };
  bool gone = false;
  Modeless s(&gone);
  ASSERT_TRUE(s.Create());
  s.ShowWindow(true);
  EXPECT_TRUE(findControl(&s, kIdOk)->isVisible());
  EXPECT_EQ(s.log, "a.init;a.set;");
  findControl<QLineEdit>(&s.a, 1100)->setText("kept");
  QTest::mouseClick(findControl<QPushButton>(&s, kIdOk), Qt::LeftButton);
  EXPECT_FALSE(s.isVisible());
  EXPECT_EQ(s.result(), kIdOk);
  EXPECT_EQ(s.a.value, "kept");
  // OK hides the sheet at once, but PostNcDestroy() is awaited with events being processed, since
  // it need not have run by then.
  EXPECT_TRUE(nbx::test::waitFor([&] {
    QApplication::processEvents();
    return gone;
  }));
}

}  // namespace
