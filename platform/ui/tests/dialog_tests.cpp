/*
 * Checks the dialog layer from creation to destruction: data exchange, command routing, modal and
 * modeless endings, activation, control helpers and scrolling. A form dialog with bound members is
 * the common subject, and derived dialogs record which handlers ran. Modal tests pass their steps
 * to runModal, which carries them out while the dialog is open and hands back the result. Message
 * boxes go to a scripted presenter installed by the fixture, so validation texts can be compared
 * without anyone answering them.
 */
#include <QApplication>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/testing/gui.h"
#include "platform/testing/fixture.h"
#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"

using namespace nbx::ui;
using nbx::test::findControl;
using nbx::test::runModal;

namespace {

// A dialog with one control of each kind, bound by data exchange.
class FormDialog : public Dialog {
 public:
  explicit FormDialog(QWidget* parent = nullptr) : Dialog(900, parent) {
    // The positions matter to later tests, which compare rectangles: x 10, y 10, width 120 and
    // height 22 must come back as the edges 10, 10, 130, 32.
    addControl(1001, new QLineEdit(this))->setGeometry(10, 10, 120, 22);
    addControl(1002, new QLineEdit(this))->setGeometry(10, 40, 120, 22);
    addControl(1003, new QCheckBox("Flag", this))->setGeometry(10, 70, 120, 22);
    addControl(1004, new QRadioButton("A", this))->setGeometry(10, 100, 40, 22);
    addControl(1005, new QRadioButton("B", this))->setGeometry(60, 100, 40, 22);
    addControl(1006, new QRadioButton("C", this))->setGeometry(110, 100, 40, 22);
    auto combo = addControl(1007, new QComboBox(this));
    combo->setGeometry(10, 130, 120, 22);
    addStringWithData(combo, "red", 11);
    addStringWithData(combo, "green", 22);
    addStringWithData(combo, "blue", 33);
    auto list = addControl(1008, new QListWidget(this));
    list->setGeometry(10, 160, 120, 60);
    addStringWithData(list, "one", 1);
    addStringWithData(list, "two", 2);
    addControl(kIdOk, new QPushButton("OK", this))->setGeometry(200, 10, 60, 24);
    addControl(kIdCancel, new QPushButton("Cancel", this))->setGeometry(200, 40, 60, 24);
    addControl(1010, new QPushButton("More", this))->setGeometry(200, 70, 60, 24);
    resize(300, 240);
  }
  // Runs in both directions: it fills the controls from the members at creation and reads them
  // back on OK. The DDV calls take no control id, so each must stay directly after the DDX line of
  // the value it checks.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, 1001, name);
    DDV_MaxChars(dx, name, 8);
    DDX_Text(dx, 1002, number);
    DDV_MinMaxInt(dx, number, 1, 50);
    DDX_Check(dx, 1003, flag);
    // Names only the first button of the group; the member is a zero-based index from there, so 1
    // means button 1005.
    DDX_Radio(dx, 1004, choice);
    // Exchanges the data stored with the entry, not its index: 22 selects "green".
    DDX_CBItemData(dx, 1007, colour);
    DDX_LBIndex(dx, 1008, row);
  }
  std::string name = "abc";
  int number = 7;
  int flag = 1;
  int choice = 1;
  std::uintptr_t colour = 22;
  int row = 1;
};

// Records which handler each input reached; never closes by itself.
class RecordingDialog : public FormDialog {
 public:
  RecordingDialog() {
    onCommand(1010, [this] { log += "more;"; });
  }
  // The base handlers are not called here or in OnCancel, so neither data exchange nor closing
  // follows and one dialog can take many inputs.
  void OnOK() override { log += "ok;"; }
  void OnCancel() override { log += "cancel;"; }
  void OnClose() override {
    log += "close;";
    // The base turns the close request into a cancel command, which is why the log shows
    // "close;cancel;" while the Cancel button is enabled.
    FormDialog::OnClose();
  }
  std::string log;
};

struct PresenterFixture : ::testing::Test {
  ScriptedPresenter scripted;
  // Must be declared after the presenter it refers to: members are destroyed in reverse order, so
  // the scope ends while the presenter still exists.
  PresenterScope scope{scripted};
};

using DialogTest = PresenterFixture;

TEST_F(DialogTest, ControlsCarryTheirIdAndFillFromMembers) {
  FormDialog d;
  int rc = runModal(d, [&] {
    // Ids 1 and 2 are the OK and Cancel buttons, added under kIdOk and kIdCancel.
    for (int id : {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1, 2, 1010}) EXPECT_NE(findControl(&d, id), nullptr) << id;
    EXPECT_EQ(findControl<QLineEdit>(&d, 1001)->text(), "abc");
    // The limit comes from DDV_MaxChars, which on the way to the control caps the typing instead
    // of checking it.
    EXPECT_EQ(findControl<QLineEdit>(&d, 1001)->maxLength(), 8);
    EXPECT_EQ(findControl<QLineEdit>(&d, 1002)->text(), "7");
    EXPECT_TRUE(findControl<QCheckBox>(&d, 1003)->isChecked());
    EXPECT_TRUE(findControl<QRadioButton>(&d, 1005)->isChecked());
    EXPECT_EQ(findControl<QComboBox>(&d, 1007)->currentText(), "green");
    EXPECT_EQ(findControl<QListWidget>(&d, 1008)->currentRow(), 1);
    EXPECT_EQ(d.focusWidget(), findControl(&d, 1001));  // first control takes the focus
  });
  // The steps never end the dialog, so the result is -1 and not a button id.
  EXPECT_EQ(rc, -1);
}

TEST_F(DialogTest, OperatorEditsReachMembersOnOk) {
  FormDialog d;
  int rc = runModal(d, [&] {
    auto name = findControl<QLineEdit>(&d, 1001);
    name->clear();
    QTest::keyClicks(name, "hello");
    auto number = findControl<QLineEdit>(&d, 1002);
    number->clear();
    // Blanks around a number are accepted and the member becomes 42.
    QTest::keyClicks(number, " 42 ");
    // The controls are 22 pixels high, so y 11 is the middle, and x 6 falls on the indicator at
    // the left.
    QTest::mouseClick(findControl<QCheckBox>(&d, 1003), Qt::LeftButton, {}, QPoint(6, 11));
    QTest::mouseClick(findControl<QRadioButton>(&d, 1006), Qt::LeftButton, {}, QPoint(6, 11));
    findControl<QComboBox>(&d, 1007)->setCurrentIndex(2);
    findControl<QListWidget>(&d, 1008)->setCurrentRow(0);
    QTest::keyClick(name, Qt::Key_Return);  // Enter: the OK command
  });
  EXPECT_EQ(rc, kIdOk);
  EXPECT_EQ(d.name, "hello");
  EXPECT_EQ(d.number, 42);
  EXPECT_EQ(d.flag, 0);
  EXPECT_EQ(d.choice, 2);
  EXPECT_EQ(d.colour, 33u);
  EXPECT_EQ(d.row, 0);
  EXPECT_TRUE(scripted.messages().empty());
}

TEST_F(DialogTest, FailedValidationKeepsTheDialogOpenOnTheFaultyControl) {
  // 51 is one above the range, while "4x" already fails as a number, before the range check, and
  // so gives the other message.
  struct Case {
    const char* name;
    const char* number;
    int faulty;
    const char* message;
  } cases[] = {
      {"abc", "51", 1002, "Please enter an integer between 1 and 50."},
      {"abc", "4x", 1002, "Please enter an integer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Both cases share one presenter, so without clearing it the second would find two messages.
    scripted.clear();
    FormDialog d;
    int rc = runModal(d, [&] {
      findControl<QLineEdit>(&d, 1001)->setText(c.name);
      findControl<QLineEdit>(&d, 1002)->setText(c.number);
      // The first OK is refused and leaves the dialog open; the second, with 50 as the highest
      // allowed number, ends it.
      QTest::mouseClick(findControl<QPushButton>(&d, kIdOk), Qt::LeftButton);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.focusWidget(), findControl(&d, c.faulty));
      findControl<QLineEdit>(&d, 1001)->setText("ok");
      findControl<QLineEdit>(&d, 1002)->setText("50");
      QTest::mouseClick(findControl<QPushButton>(&d, kIdOk), Qt::LeftButton);
    });
    EXPECT_EQ(rc, kIdOk);
    ASSERT_EQ(scripted.messages().size(), 1u);
    EXPECT_EQ(scripted.messages()[0].text, c.message);
    EXPECT_EQ(scripted.messages()[0].style, 48u);
    EXPECT_EQ(d.name, "ok");
    EXPECT_EQ(d.number, 50);
  }
}

TEST_F(DialogTest, MaxCharsCountsCharactersNotBytes) {
  FormDialog d;
  DataExchange dx(&d, true);
  // Eight characters of two bytes each make 16 bytes, yet they pass a limit of 8.
  EXPECT_NO_THROW(DDV_MaxChars(dx, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 8));
  EXPECT_THROW(DDV_MaxChars(dx, "abcdefghi", 8), DataExchangeFailure);
  // Only the failing call reports, so one message is expected after both.
  ASSERT_EQ(scripted.messages().size(), 1u);
  EXPECT_EQ(scripted.messages()[0].text, "Please enter no more than 8 characters.");
}

TEST_F(DialogTest, KeysButtonsAndCloseReachTheHandlersWithoutClosing) {
  RecordingDialog d;
  runModal(d, [&] {
    auto edit = findControl(&d, 1001);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::mouseClick(findControl<QPushButton>(&d, kIdOk), Qt::LeftButton);
    QTest::mouseClick(findControl<QPushButton>(&d, kIdCancel), Qt::LeftButton);
    QTest::mouseClick(findControl<QPushButton>(&d, 1010), Qt::LeftButton);
    d.close();
    EXPECT_TRUE(d.isVisible());
    // The close request with Cancel disabled does nothing.
    d.EnableDlgItem(kIdCancel, false);
    d.close();
    EXPECT_TRUE(d.isVisible());
    // Enter on a focused push button presses it; with a disabled default button Enter does nothing.
    findControl(&d, 1010)->setFocus();
    QTest::keyClick(findControl(&d, 1010), Qt::Key_Return);
    // Makes OK the default before disabling it, so that Enter in the edit field meets a disabled
    // default button.
    d.SetDefID(kIdOk);
    d.EnableDlgItem(kIdOk, false);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Enter);
  });
  // The first Enter and Escape give "ok;cancel;", the three clicks "ok;cancel;more;", the first
  // close "close;cancel;", the second only "close;", and Enter on the focused button "more;". The
  // last Enter adds nothing.
  EXPECT_EQ(d.log, "ok;cancel;ok;cancel;more;close;cancel;close;more;");
}

TEST_F(DialogTest, EndDialogInsideInitReturnsWithoutShowing) {
  struct Quick : Dialog {
    bool OnInitDialog() override {
      // Ends the dialog before DoModal has shown it; the code given here must still become
      // DoModal's result.
      EndDialog(kIdCancel);
      return true;
    }
  } d;
  EXPECT_EQ(d.DoModal(), kIdCancel);
  EXPECT_FALSE(d.isVisible());
}

TEST_F(DialogTest, ModelessDialogEndsThroughPostNcDestroy) {
  struct Modeless : FormDialog {
    explicit Modeless(bool* gone) : gone_(gone) {}
    void PostNcDestroy() override {
      *gone_ = true;
      // The object owns itself, so it must be created with new. The flag is set first and lives in
      // the test, because no member may be touched after this.
      delete this;
    }
    bool* gone_;
  };
  bool gone = false;
  auto d = new Modeless(&gone);
  ASSERT_TRUE(d->Create());
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->GetDlgItemText(1001), "abc");  // initialised by Create
  d->ShowWindow(true);
  QTest::keyClick(findControl(d, 1001), Qt::Key_Escape);
  EXPECT_FALSE(d->isVisible());
  // Destruction comes only once events are processed, so the visibility check above can still use
  // the pointer. From here on it must not be used.
  EXPECT_TRUE(nbx::test::waitFor([&] {
    QApplication::processEvents();
    return gone;
  }));
}

TEST_F(DialogTest, ShownThePlainQtWayTheDialogIsCreatedOnce) {
  struct Counting : FormDialog {
    bool OnInitDialog() override {
      ++inits;
      return FormDialog::OnInitDialog();
    }
    int inits = 0;
  } d;
  d.show();
  // A plain show must run the initialisation itself, since Create was not called.
  EXPECT_EQ(d.inits, 1);
  EXPECT_TRUE(d.IsWindowCreated());
  EXPECT_EQ(d.GetDlgItemText(1001), "abc");
  findControl<QLineEdit>(&d, 1001)->setText("xyz");
  QTest::mouseClick(findControl<QPushButton>(&d, kIdOk), Qt::LeftButton);
  EXPECT_FALSE(d.isVisible());
  // Without DoModal there is no return value; the ending code is read from result, and the members
  // are filled as in the modal case.
  EXPECT_EQ(d.result(), kIdOk);
  EXPECT_EQ(d.name, "xyz");

  Counting created;
  created.Create();
  created.show();
  // Create has already initialised this one, so show must not do it a second time.
  EXPECT_EQ(created.inits, 1);

  struct Quick : Dialog {
    bool OnInitDialog() override {
      EndDialog(kIdCancel);
      return true;
    }
  } quick;
  quick.show();
  EXPECT_FALSE(quick.isVisible());
  EXPECT_EQ(quick.result(), kIdCancel);
}

// A window the program opens comes up in front of the main frame and active: one without a parent
// stands above the frame; one shown again while open comes forward again.
TEST_F(DialogTest, AnOpenedWindowComesUpInFrontOfTheFrameAndActive) {
  QMainWindow frame;
  frame.resize(400, 300);
  frame.show();
  frame.activateWindow();
  QApplication::processEvents();
  // The frame has to be active first, or the checks below could pass without the dialog having
  // come forward.
  ASSERT_EQ(QApplication::activeWindow(), &frame);
  FormDialog lone;  // the desktop's child
  ASSERT_TRUE(lone.Create());
  lone.ShowWindow(true);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &lone);
  ASSERT_NE(lone.windowHandle(), nullptr);
  // The dialog has no parent widget, but its native window is tied to the frame's, which keeps it
  // above the frame.
  EXPECT_EQ(lone.windowHandle()->transientParent(), frame.windowHandle());

  FormDialog owned(&frame);
  ASSERT_TRUE(owned.Create());
  owned.ShowWindow(true);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &owned);

  // Puts the frame back in front while the dialog stays open, so the next ShowWindow acts on a
  // window that is already visible.
  frame.activateWindow();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &frame);
  lone.ShowWindow(true);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &lone);
}

TEST_F(DialogTest, DesignerNamesBecomeControlIds) {
  Dialog d;
  auto edit = new QLineEdit(&d);
  // What follows the underscore is all digits and gives the id 1001; "version2" merely ends in a
  // digit and gives none.
  edit->setObjectName("editName_1001");
  auto label = new QLabel(&d);
  label->setObjectName("label_version2");  // no id: unchanged
  d.Create();
  EXPECT_EQ(d.GetDlgItem(1001), edit);
  EXPECT_EQ(label->objectName(), "label_version2");
  d.DestroyWindow();
}

TEST_F(DialogTest, ControlHelpers) {
  FormDialog d;
  d.Create();
  d.SetDlgItemInt(1002, -12);
  bool ok = false;
  EXPECT_EQ(d.GetDlgItemInt(1002, &ok), -12);
  EXPECT_TRUE(ok);
  d.SetDlgItemText(1002, "12a");
  // Text that is only partly a number is not cut down to 12: the result is 0, and the flag tells
  // it from a real 0.
  EXPECT_EQ(d.GetDlgItemInt(1002, &ok), 0);
  EXPECT_FALSE(ok);
  // The arguments are the first and last id of the group, then the button to check.
  d.CheckRadioButton(1004, 1006, 1004);
  EXPECT_EQ(d.GetCheckedRadioButton(1004, 1006), 1004);
  d.CheckDlgButton(1003, kBstUnchecked);
  EXPECT_EQ(d.IsDlgButtonChecked(1003), kBstUnchecked);
  d.EnableDlgItem(1001, false);
  EXPECT_FALSE(d.IsDlgItemEnabled(1001));
  d.ShowDlgItem(1010, false);
  EXPECT_FALSE(d.IsDlgItemVisible(1010));
  d.GotoDlgCtrl(1002);
  EXPECT_EQ(d.GetFocusId(), 1002);
  EXPECT_EQ(d.GetDlgItem(4242), nullptr);
  d.DestroyWindow();
}

// Records size and scroll events.
class ScrollDialog : public FormDialog {
 public:
  void OnSize(int type, int cx, int cy) override { sizes.push_back({type, cx, cy}); }
  // Only records and does not call SetScrollPos, so the operator's actions leave the position
  // where it was.
  void OnVScroll(int code, int pos) override { vscrolls.push_back({code, pos}); }
  struct Size {
    int type, cx, cy;
  };
  std::vector<Size> sizes;
  std::vector<std::pair<int, int>> vscrolls;
};

TEST_F(DialogTest, RectanglesMovesSizeEventsAndScrollBars) {
  ScrollDialog d;
  d.Create();
  d.ShowWindow(true);
  d.resize(400, 300);
  QApplication::processEvents();
  ASSERT_FALSE(d.sizes.empty());
  // Creating and showing may add size events of their own, so only the latest entry is compared.
  EXPECT_EQ(d.sizes.back().cx, 400);
  EXPECT_EQ(d.sizes.back().cy, 300);
  EXPECT_EQ(d.GetClientRect(), (Rect{0, 0, 400, 300}));

  Rect r = d.GetDlgItemRect(1001);
  EXPECT_EQ(r, (Rect{10, 10, 130, 32}));
  d.MoveDlgItem(1001, {20, 30, 220, 60});
  EXPECT_EQ(d.GetDlgItemRect(1001), (Rect{20, 30, 220, 60}));

  // A range shows the bar and narrows the client area; an empty range hides it.
  d.SetScrollRange(kSbVert, 0, 25);
  // The bar is looked up after the range is set, since the range is what brings it up.
  QScrollBar* bar = d.scrollBar(kSbVert);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(d.GetClientRect().right, 400 - bar->width());
  EXPECT_EQ(d.GetClientRect().bottom, 300);

  // The operator's scroll reaches the handler; the bar moves only by SetScrollPos.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  ASSERT_EQ(d.vscrolls.size(), 3u);
  EXPECT_EQ(d.vscrolls[0].first, kSbLineDown);
  EXPECT_EQ(d.vscrolls[1].first, kSbPageDown);
  EXPECT_EQ(d.vscrolls[2].first, kSbBottom);
  EXPECT_EQ(d.GetScrollPos(kSbVert), 0);
  EXPECT_EQ(bar->value(), 0);
  bar->setSliderPosition(10);  // dragging the thumb
  ASSERT_EQ(d.vscrolls.size(), 4u);
  EXPECT_EQ(d.vscrolls[3], std::make_pair(int(kSbThumbTrack), 10));
  EXPECT_EQ(bar->value(), 0);
  // Returns the previous position, 0, and not the new one; the requested 30 is cut to 25, the end
  // of the range.
  EXPECT_EQ(d.SetScrollPos(kSbVert, 30), 0);
  EXPECT_EQ(d.GetScrollPos(kSbVert), 25);  // clamped to the range
  EXPECT_EQ(bar->value(), 25);

  // Moves the controls up by 40: top 30 becomes -10 and bottom 60 becomes 20, while left and right
  // stay.
  d.ScrollWindow(0, -40);
  EXPECT_EQ(d.GetDlgItemRect(1001), (Rect{20, -10, 220, 20}));
  EXPECT_EQ(bar->pos().y(), 0);  // the bars stay

  d.SetScrollRange(kSbVert, 0, 0);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(d.GetClientRect().right, 400);

  // Minimising tells the size type; the controls stay where they were.
  Rect before = d.GetDlgItemRect(1002);
  // The rectangle was taken after the scroll, so it must survive both minimising and restoring
  // unchanged.
  d.showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(d.IsIconic());
  EXPECT_EQ(d.sizes.back().type, kSizeMinimized);
  d.showNormal();
  QApplication::processEvents();
  EXPECT_EQ(d.sizes.back().type, kSizeRestored);
  EXPECT_EQ(d.GetDlgItemRect(1002), before);
  d.DestroyWindow();
}

}  // namespace
