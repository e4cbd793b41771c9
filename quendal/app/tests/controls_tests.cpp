// The small controls in real widgets, offscreen: colour button, link, tab control with disabled
// tabs, and the depth-first navigation of a tree control.
#include <QColorDialog>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "app/controls.h"
#include "platform/testing/gui.h"
#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/strings.h"
#include "platform/ui/tree_ctrl.h"

namespace {

using namespace nbx::ui;

// The tests attach each control class to a plain Qt widget in ControlsDialog, or in a property
// sheet, and drive it with simulated clicks and keys. The control object and the widget are
// separate: SubclassDlgItem or Attach joins them, and the checks read both sides. The dialog also
// takes part, as it carries the colour exchange and can refuse a tab change through OnNotify. The
// tree functions need no dialog and are checked on a small tree.
constexpr int IDD_CONTROLS_TEST = 9101;
constexpr int IDC_TEST_COLOR = 9102;
constexpr int IDC_TEST_LINK = 9103;
constexpr int IDC_TEST_TABS = 9104;
constexpr int IDD_TEST_PAGE = 9105;
constexpr unsigned IDS_TEST_LINK_TEXT = 9103;  // the link control's own id

// Saves a picture of `w` beside the test program's other artifacts.
void savePicture(QWidget* w, const char* name) {
  // Without the environment variable, the artifacts folder is made under the current directory.
  const char* build = std::getenv("NBX_BUILD_DIR");
  QDir dir(QString::fromUtf8(build ? build : ".") + "/artifacts");
  dir.mkpath(".");
  w->grab().save(dir.filePath(QString::fromUtf8(name) + ".png"));
}

class ControlsDialog : public Dialog {
 public:
  ControlsDialog() : Dialog(IDD_CONTROLS_TEST) {
    resize(320, 200);
    auto* b = addControl(IDC_TEST_COLOR, new QPushButton(this));
    // The swatch size expected in the colour test follows from this 60 x 30 geometry.
    b->setGeometry(10, 10, 60, 30);
    // The label's text is itself a link, the last choice when the link object has neither an
    // address nor a string.
    auto* l = addControl(IDC_TEST_LINK, new QLabel("https://nbx.invalid/from-text", this));
    l->setGeometry(10, 50, 200, 20);
    tabs = addControl(IDC_TEST_TABS, new QTabWidget(this));
    tabs->setGeometry(10, 80, 300, 100);
    for (const char* t : {"Network", "Keys", "Routes", "Classes"}) tabs->addTab(new QWidget(tabs), t);
  }
  void DoDataExchange(DataExchange& dx) override { DDX_ColorButton(dx, IDC_TEST_COLOR, color); }
  // Records each notice before answering, so refused changes are listed too. An answer of -1 to
  // kTcnSelChanging refuses the change.
  long long OnNotify(int id, int code) override {
    notices.push_back(code);
    return code == kTcnSelChanging && refuseChange ? -1 : 0;
  }
  QTabWidget* tabs = nullptr;
  std::uint32_t color = 0;
  bool refuseChange = false;
  std::vector<int> notices;
};

class Tabs : public CTabCtrlWithDisable {
 public:
  explicit Tabs(std::set<int> disabled) : disabled_(std::move(disabled)) {}
  bool IsTabEnabled(int tab) override { return !disabled_.count(tab); }

 private:
  std::set<int> disabled_;
};

// Receives the links the desktop would open.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<std::string> opened;
 public slots:
  // Called by name through QDesktopServices::setUrlHandler, so it must stay a slot with this name
  // and a single QUrl parameter.
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

TEST(ColorButton, SwatchColourAndExchange) {
  ControlsDialog d;
  d.show();
  CColorButton button;
  ASSERT_TRUE(button.SubclassDlgItem(IDC_TEST_COLOR, &d));
  // FFFFFFFF is what the button answers until a colour is set, and so also what the first SetColor
  // returns as the previous colour.
  EXPECT_EQ(button.GetColor(), 0xFFFFFFFFu);
  EXPECT_EQ(button.SetColor(rgb(255, 0, 0)), 0xFFFFFFFFu);
  const QImage swatch = button.GetButton()->icon().pixmap(button.GetButton()->iconSize()).toImage();
  EXPECT_EQ(swatch.size(), QSize(48, 18));  // the 60 x 30 client area less 12 right and bottom
  // The corner pixel belongs to the black frame, the middle one to the fill.
  EXPECT_EQ(QColor(swatch.pixel(0, 0)), QColor(Qt::black));
  EXPECT_EQ(QColor(swatch.pixel(24, 9)), QColor(255, 0, 0));
  // The same colour again redraws nothing and answers it.
  const qint64 key = button.GetButton()->icon().cacheKey();
  // An icon's cache key changes when the icon is altered, so an equal key below shows that nothing
  // was drawn again.
  EXPECT_EQ(button.SetColor(rgb(255, 0, 0)), rgb(255, 0, 0));
  EXPECT_EQ(button.GetButton()->icon().cacheKey(), key);

  // The two UpdateData calls take the colour from the dialog's field to the button and back again.
  d.color = rgb(0, 128, 0);
  d.UpdateData(false);
  EXPECT_EQ(button.GetColor(), rgb(0, 128, 0));
  button.SetColor(rgb(1, 2, 3));
  d.UpdateData(true);
  EXPECT_EQ(d.color, rgb(1, 2, 3));
}

TEST(ColorButton, TheColourDialogSetsOnOkAndKeepsOnCancel) {
  ControlsDialog d;
  d.show();
  CColorButton button;
  ASSERT_TRUE(button.SubclassDlgItem(IDC_TEST_COLOR, &d));
  button.SetColor(rgb(10, 20, 30));
  // The click blocks while the colour dialog is open, so the second function works on the dialog
  // from inside that modal loop.
  nbx::test::driveModals([&] { button.GetButton()->click(); return 0; }, {[](QWidget* w) {
    auto* dlg = qobject_cast<QColorDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->currentColor(), QColor(10, 20, 30));
    dlg->setCurrentColor(QColor(0, 0, 255));
    dlg->accept();
  }});
  EXPECT_EQ(button.GetColor(), rgb(0, 0, 255));
  nbx::test::driveModals([&] { button.GetButton()->click(); return 0; }, {[](QWidget* w) {
    auto* dlg = qobject_cast<QColorDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    // A colour other than the current one is picked before rejecting; otherwise a wrongly kept
    // choice would go unnoticed.
    dlg->setCurrentColor(QColor(9, 9, 9));
    dlg->reject();
  }});
  EXPECT_EQ(button.GetColor(), rgb(0, 0, 255));
}

TEST(StaticLink, OpensItsLinkElseItsStringElseItsText) {
  LinkCatcher catcher;
  // Sends https links to the catcher instead of the desktop's browser. The handler is global to
  // the process and the catcher is local, so it is unset at the end of the test.
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  registerStrings("nbx-controls-test", {{IDS_TEST_LINK_TEXT, "https://nbx.invalid/from-string"}});
  struct Case {
    std::string link;
    bool withString;
    std::string opened;
  } cases[] = {
      {"https://nbx.invalid/given", true, "https://nbx.invalid/given"},
      {"", true, "https://nbx.invalid/from-string"},
      {"", false, "https://nbx.invalid/from-text"},
  };
  for (const Case& c : cases) {
    // The string is registered under the first name only. Under the second name the link finds
    // none and falls back to the label's text.
    ResourceScope scope(c.withString ? "nbx-controls-test" : "nbx-controls-none");
    ControlsDialog d;
    d.show();
    // Declared after the dialog, so the link is destroyed while its label still exists.
    CStaticLink link(c.link);
    ASSERT_TRUE(link.SubclassDlgItem(IDC_TEST_LINK, &d));
    EXPECT_TRUE(link.GetLabel()->font().underline());
    EXPECT_EQ(link.GetLabel()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link.GetLinkColor(), CStaticLink::kUnvisitedColor);
    catcher.opened.clear();
    QTest::mouseClick(link.GetLabel(), Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 1u) << c.opened;
    EXPECT_EQ(catcher.opened[0], c.opened);
    EXPECT_EQ(link.GetLinkColor(), CStaticLink::kVisitedColor);
    EXPECT_EQ(link.GetLabel()->palette().color(QPalette::WindowText), QColor(0x80, 0, 0x80));
  }
  QDesktopServices::unsetUrlHandler("https");
}

TEST(StaticLink, AFailedOpeningKeepsTheColourAndADeletingLinkGoesWithItsWindow) {
  ControlsDialog d;
  d.show();
  // No handler is registered for this scheme, so opening fails and the link must not count as
  // visited.
  CStaticLink link("nbx-no-handler:nothing");
  ASSERT_TRUE(link.SubclassDlgItem(IDC_TEST_LINK, &d));
  QTest::mouseClick(link.GetLabel(), Qt::LeftButton);
  EXPECT_EQ(link.GetLinkColor(), CStaticLink::kUnvisitedColor);

  auto* label = new QLabel("text");
  // With true the link deletes itself once its window is gone. QPointer turns null at that moment,
  // which makes the deletion visible.
  QPointer<CStaticLink> owned = new CStaticLink("x", true);
  ASSERT_TRUE(owned->Attach(label));
  delete label;
  // A deferred deletion waits for an event loop, and none runs here, so the event is delivered by
  // hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(owned.isNull());
}

TEST(TabCtrlWithDisable, DisabledTabsAreSkippedAndRefused) {
  {
    ControlsDialog d;
    d.show();
    // With every tab disabled, even a wrapping search must end, with -1, and the selection stays
    // where it was.
    Tabs all({0, 1, 2, 3});
    ASSERT_EQ(all.SubclassDlgItem(IDC_TEST_TABS, &d), 1);
    EXPECT_EQ(all.NextEnabledTab(0, true), -1);
    EXPECT_EQ(all.PrevEnabledTab(0, true), -1);
    EXPECT_EQ(d.tabs->currentIndex(), 0);
  }
  ControlsDialog d;
  d.show();
  Tabs tabs({0, 3});
  EXPECT_EQ(tabs.SubclassDlgItem(9999, &d), 0);
  ASSERT_EQ(tabs.SubclassDlgItem(IDC_TEST_TABS, &d), 1);
  QTabBar* bar = tabs.GetTabBar();
  EXPECT_EQ(bar->currentIndex(), 1);  // the first tab is disabled
  // Leaving the disabled first tab during attachment sends the dialog the usual pair of notices,
  // changing and then changed.
  EXPECT_EQ((std::vector<int>{kTcnSelChanging, kTcnSelChange}), d.notices);
  EXPECT_EQ(tabs.NextEnabledTab(2, false), -1);
  // Only tabs 1 and 2 are enabled. Going forward from 2 the search passes 3, wraps to 0, passes
  // that too and stops at 1; without wrapping it ends after 3.
  EXPECT_EQ(tabs.NextEnabledTab(2, true), 1);
  EXPECT_EQ(tabs.PrevEnabledTab(1, false), -1);
  EXPECT_EQ(tabs.PrevEnabledTab(1, true), 2);

  QTest::keyClick(bar, Qt::Key_Right);
  EXPECT_EQ(bar->currentIndex(), 2);
  QTest::keyClick(bar, Qt::Key_Right);  // the last enabled tab: no wrap
  EXPECT_EQ(bar->currentIndex(), 2);
  QTest::keyClick(bar, Qt::Key_Left);
  // The first Left moves from 2 to 1. This one finds only the disabled tab 0 and changes nothing.
  QTest::keyClick(bar, Qt::Key_Left);
  EXPECT_EQ(bar->currentIndex(), 1);
  // A click on a disabled tab is refused, while the one on tab 2 below shows that clicks do work.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(3).center());
  EXPECT_EQ(bar->currentIndex(), 1);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
  EXPECT_EQ(bar->currentIndex(), 2);
  // Ctrl+Tab wraps over the disabled tabs.
  QTest::keyClick(&d, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(bar->currentIndex(), 1);
  // Ctrl+PageUp goes the other way round, from 1 past 0 and 3 to 2.
  QTest::keyClick(&d, Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(bar->currentIndex(), 2);

  d.refuseChange = true;
  // Tab 1 is enabled, so the 0 comes from the dialog's refusal alone.
  EXPECT_EQ(tabs.SelectTab(1), 0);
  EXPECT_EQ(bar->currentIndex(), 2);
  savePicture(&d, "tab_control_disabled_tabs");
}

TEST(TabCtrlWithDisable, OnAPropertySheetTheKeysSkipDisabledPages) {
  PropertySheet sheet(std::string("Device"));
  // The vector owns the pages and the sheet gets plain pointers, so the vector must live as long
  // as the sheet is in use.
  std::vector<std::unique_ptr<PropertyPage>> pages;
  for (const char* caption : {"Network", "Keys", "Routes"}) {
    pages.push_back(std::make_unique<PropertyPage>(IDD_TEST_PAGE));
    pages.back()->SetCaption(caption);
    sheet.AddPage(pages.back().get());
  }
  Tabs tabs({0, 1});
  nbx::test::runModal(sheet, [&] {
    // Attaching moves the sheet from its first page to page 2, the only enabled one.
    ASSERT_EQ(tabs.SubclassDlgItem(kIdTabControl, &sheet), 1);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    QTest::keyClick(&sheet, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);  // the only enabled page
    QTest::mouseClick(tabs.GetTabBar(), Qt::LeftButton, {}, tabs.GetTabBar()->tabRect(1).center());
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    sheet.EndDialog(kIdCancel);
  });
}

TEST(TreeNavigation, DepthFirstOrderBothWays) {
  TreeCtrl tree;
  HTreeItem a = tree.InsertItem("A");
  HTreeItem a1 = tree.InsertItem("A1", a);
  HTreeItem a2 = tree.InsertItem("A2", a);
  HTreeItem b = tree.InsertItem("B");
  // A null start means the outside of the tree: next gives the first item and previous the last.
  // From A2, which has no later sibling, next climbs to A and takes its sibling B; from B,
  // previous goes down into A to its last child A2.
  struct Step {
    HTreeItem from, next, previous;
  } steps[] = {
      {nullptr, a, b}, {a, a1, nullptr}, {a1, a2, a}, {a2, b, a1}, {b, nullptr, a2},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(GetNextTreeItem(tree, s.from), s.next);
    EXPECT_EQ(WalkTreeItem(tree, s.from, false), s.next);
    EXPECT_EQ(GetPreviousTreeItem(tree, s.from), s.previous);
    EXPECT_EQ(WalkTreeItem(tree, s.from, true), s.previous);
  }
  EXPECT_EQ(GetLastTreeItem(tree, kTviRoot), b);
  // Starting from A1 the search stays among A's children and does not reach B, the last item of
  // the tree.
  EXPECT_EQ(GetLastTreeItem(tree, a1), a2);
  EXPECT_EQ(GetLastSiblingTreeItem(tree, a1), a2);
  EXPECT_EQ(GetLastSiblingTreeItem(tree, a), b);
  TreeCtrl empty;
  EXPECT_EQ(GetLastTreeItem(empty, kTviRoot), nullptr);
  EXPECT_EQ(GetPreviousTreeItem(empty, nullptr), nullptr);
  EXPECT_EQ(GetNextTreeItem(empty, nullptr), nullptr);
}

}  // namespace

#include "controls_tests.moc"
