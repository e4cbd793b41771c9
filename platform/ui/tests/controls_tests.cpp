/*
 * Drives the check list, the IP address control and the dialog's change notifications through
 * simulated clicks and keys. Where notifications matter, a test creates and fills a recording
 * dialog, acts on its controls, then counts the id and code pairs that passed through OnCommand.
 * Lookup and address conversion need no dialog, so those tests work on bare controls. The
 * recurring question is whether a change came from the operator or from the program, since the two
 * are reported differently.
 */
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/check_list.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"

using namespace nbx::ui;

namespace {

enum : int { kList = 2001, kAddress = 2002, kName = 2003 };

// A dialog recording every notification it gets.
class Recorder : public Dialog {
 public:
  explicit Recorder(bool changeOnSet) {
    SetEditChangeOnSetText(changeOnSet);
    using namespace layout;
    build(*this, column({checkList(kList), ipAddress(kAddress), edit(kName)}));
  }
  bool OnCommand(int id, int code) override {
    // Recorded before the base class sees the command, so the entry exists whatever the base does
    // with it.
    seen.push_back({id, code});
    return Dialog::OnCommand(id, code);
  }
  int count(int id, int code) const {
    int n = 0;
    for (auto& s : seen) n += s.first == id && s.second == code;
    return n;
  }
  std::vector<std::pair<int, int>> seen;
};

// Returns a point ten pixels in from the row's left edge at mid height, meant to land on the check
// box. It is in viewport coordinates, so clicks must be sent to the viewport and not to the list
// itself.
QPoint checkBoxOf(CheckListBox* l, int row) {
  QRect r = l->visualItemRect(l->item(row));
  return QPoint(r.left() + 10, r.center().y());
}

TEST(CheckListBox, OperatorTogglesNotifyAndSetCheckDoesNot) {
  Recorder d(false);
  d.Create();
  d.show();
  auto* l = d.item<CheckListBox>(kList);
  ASSERT_NE(l, nullptr);
  l->AddString("alpha", 11);
  l->AddString("beta", 22);
  // Row 1 starts checked by the program, so the later Space press has to turn it off.
  l->SetCheck(1, kBstChecked);
  EXPECT_EQ(d.count(kList, kClbnChkChange), 0);
  EXPECT_EQ(l->GetCheck(1), kBstChecked);

  QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, checkBoxOf(l, 0));
  EXPECT_EQ(l->GetCheck(0), kBstChecked);
  EXPECT_EQ(d.count(kList, kClbnChkChange), 1);

  l->setFocus();
  // Space acts on the current row, and the click before this was on row 0.
  l->setCurrentRow(1);
  QTest::keyClick(l, Qt::Key_Space);
  EXPECT_EQ(l->GetCheck(1), kBstUnchecked);
  EXPECT_EQ(d.count(kList, kClbnChkChange), 2);

  // A disabled item keeps its check.
  l->Enable(0, false);
  EXPECT_FALSE(l->IsEnabled(0));
  QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, checkBoxOf(l, 0));
  EXPECT_EQ(l->GetCheck(0), kBstChecked);
  // The count stays at 2: a click on a disabled row neither toggles nor notifies.
  EXPECT_EQ(d.count(kList, kClbnChkChange), 2);
  l->Enable(0, true);
  EXPECT_TRUE(l->IsEnabled(0));

  EXPECT_EQ(l->GetItemData(1), 22u);
  EXPECT_EQ(l->FindItemData(11), 0);
  EXPECT_EQ(l->FindItemData(99), -1);
}

TEST(CheckListBox, PrefixLookupIsCaseInsensitiveAndWraps) {
  CheckListBox l;
  for (const char* s : {"Host-A (10.0.0.1)", "host-b (10.0.0.2)", "Other", "HOST-C"}) l.AddString(s);
  // The search begins on the row after startAfter, so -1 starts at the top. From row 3, the last,
  // "host" wraps round to row 0; from row 2, an exact "other" goes all the way round and finds row
  // 2 itself.
  struct Case {
    int startAfter;
    const char* text;
    bool exact;
    int expected;
  } cases[] = {
      {-1, "host", false, 0}, {0, "HOST", false, 1}, {1, "host", false, 3}, {3, "host", false, 0},
      {-1, "oth", false, 2},  {-1, "zz", false, -1}, {-1, "", false, 0},    {-1, "host-c", true, 3},
      {-1, "host", true, -1}, {2, "other", true, 2},
  };
  for (const Case& c : cases) {
    int got = c.exact ? l.FindStringExact(c.startAfter, c.text) : l.FindString(c.startAfter, c.text);
    EXPECT_EQ(got, c.expected) << c.text << " after " << c.startAfter;
  }
  CheckListBox empty;
  // An empty prefix matches the first row of a filled list, but with no rows the result is still
  // -1.
  EXPECT_EQ(empty.FindString(-1, ""), -1);
}

TEST(IpAddressCtrl, BlankIsNotZero) {
  IpAddressCtrl a;
  // A value other than 0 shows that GetAddress writes its output even when the control is blank.
  std::uint32_t v = 7;
  EXPECT_TRUE(a.IsBlank());
  EXPECT_EQ(a.GetAddress(v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(a.text(), "");
  a.SetAddress(0);
  EXPECT_FALSE(a.IsBlank());
  EXPECT_EQ(a.GetAddress(v), 4);
  EXPECT_EQ(a.text(), "0.0.0.0");
  // The first field is the highest byte: C0, A8, 0A, 01 read as 192, 168, 10, 1.
  a.SetAddress(0xC0A80A01u);
  EXPECT_EQ(a.text(), "192.168.10.1");
  a.field(2)->clear();  // one field blank reads as 0
  // The result is the number of filled fields, which tells a blank field from a typed 0.
  EXPECT_EQ(a.GetAddress(v), 3);
  EXPECT_EQ(v, 0xC0A80001u);
  a.ClearAddress();
  EXPECT_TRUE(a.IsBlank());
  a.setText("10.1.2.3");
  EXPECT_EQ(a.text(), "10.1.2.3");
  // 300 does not fit a field, so the whole text is refused and the earlier address does not stay
  // behind.
  a.setText("10.1.2.300");
  EXPECT_TRUE(a.IsBlank());
}

TEST(IpAddressCtrl, TypingMovesOnAndNotifies) {
  Recorder d(false);
  d.Create();
  d.show();
  QApplication::setActiveWindow(&d);
  auto* a = d.item<IpAddressCtrl>(kAddress);
  a->SetFieldFocus(0);
  QTest::keyClicks(a->field(0), "10");
  QTest::keyClick(QApplication::focusWidget(), '.');
  QTest::keyClicks(QApplication::focusWidget(), "200");
  // No dot is needed after "200": a third digit completes the field and moves the focus, while
  // "10" and "3" need the dot.
  QTest::keyClicks(QApplication::focusWidget(), "3");
  QTest::keyClick(QApplication::focusWidget(), '.');
  QTest::keyClicks(QApplication::focusWidget(), "999");  // a field holds at most 255
  EXPECT_EQ(a->field(0)->text(), "10");
  EXPECT_EQ(a->field(1)->text(), "200");
  EXPECT_EQ(a->field(2)->text(), "3");
  EXPECT_EQ(a->field(3)->text(), "255");
  EXPECT_GT(d.count(kAddress, kEnChange), 0);

  // The true argument selects the direction from control to variable.
  DataExchange dx(&d, true);
  std::uint32_t v = 0;
  DDX_IPAddress(dx, kAddress, v);
  EXPECT_EQ(v, (10u << 24) | (200u << 16) | (3u << 8) | 255u);
}

TEST(Dialog, ChangeOnSetTextIsAnOption) {
  for (bool option : {false, true}) {
    Recorder d(option);
    d.Create();
    d.SetDlgItemText(kName, "abc");
    d.SetDlgItemText(kAddress, "1.2.3.4");
    d.item<IpAddressCtrl>(kAddress)->ClearAddress();
    EXPECT_EQ(d.count(kName, kEnChange), option ? 1 : 0);
    // Setting the text and clearing it count once each, although four fields change each time.
    EXPECT_EQ(d.count(kAddress, kEnChange), option ? 2 : 0);
    // The operator's typing notifies either way, once per change.
    d.seen.clear();
    QTest::keyClicks(d.item<QLineEdit>(kName), "d");
    EXPECT_EQ(d.count(kName, kEnChange), 1) << option;
  }
}

}  // namespace
