// The sheet and page bases, the resizer, the scrolling dialog and page, and the address fields'
// data exchange, in real widgets offscreen.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/addressddx.h"
#include "app/helpers.h"
#include "app/resizable.h"
#include "app/resource.h"
#include "app/sheetbases.h"
#include "platform/testing/gui.h"
#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"
#include "platform/ui/qt_presenter.h"

namespace {

using namespace nbx::ui;
using nbx::test::runModal;

// The tests open real sheets, pages and dialogs and compare what they show and count with fixed
// expectations. Window tests pass a lambda to runModal: checks inside it see the open window,
// checks after it see the result and the final counters. CountingSheet and CountingPage share
// hookValue, which the sheet's hook writes and the pages' exchange reads. The address field tests
// go through saving(), which runs one saving exchange in a FieldDialog and turns the outcome into
// a list of string ids.
constexpr int IDD_BASES_PAGE = 9201;
constexpr int IDD_BASES_DIALOG = 9202;
constexpr int IDC_BASES_EDIT = 9203;
constexpr int IDC_BASES_BUTTON = 9204;
constexpr int IDC_BASES_SPIN = 9205;
constexpr int IDC_BASES_FAR = 9206;

// ---- sheet and pages

class CountingSheet : public _CPropertySheetEx {
 public:
  CountingSheet() : _CPropertySheetEx(std::string("Object")) {}
  // Writes the text that CountingPage::DoDataExchange loads into its edit. A page therefore shows
  // "from the sheet" only if this hook runs before the page's first loading exchange.
  int OnPageInitDialog(_CPropertyPageEx* page) override {
    ++inits;
    hookValue = "from the sheet";
    return 1;
  }
  // Counts refused attempts too, since the counter goes up before accept is looked at.
  int ApplyChanges() override {
    ++applies;
    return accept ? 1 : 0;
  }
  int HasPendingChanges() override { return 0; }
  int inits = 0, applies = 0;
  bool accept = true;
  std::string hookValue;
};

class CountingPage : public _CPropertyPageEx {
 public:
  // The page keeps a reference to the sheet, so the sheet must outlive it. The pages share one
  // template id and one edit id and differ only in caption.
  explicit CountingPage(CountingSheet& sheet, const char* caption) : _CPropertyPageEx(IDD_BASES_PAGE), sheet_(sheet) {
    SetCaption(caption);
    addControl(IDC_BASES_EDIT, new QLineEdit(this));
  }
  // On a saving exchange the edit's text goes back into the sheet's hookValue, which all pages of
  // that sheet share.
  void DoDataExchange(DataExchange& dx) override { DDX_Text(dx, IDC_BASES_EDIT, sheet_.hookValue); }
  void OnOK() override { ++oks; }
  int oks = 0;

 private:
  CountingSheet& sheet_;
};

// The sheet is declared before the pages, so it is built before them and destroyed after them, as
// their references to it need. The AddPage order gives a, b and c the indexes 0, 1 and 2.
struct ThreePageSheet {
  CountingSheet sheet;
  CountingPage a{sheet, "General"}, b{sheet, "Keys"}, c{sheet, "Routes"};
  ThreePageSheet() {
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
  }
};

// Page a is initialised when the sheet opens and b by SetActivePage(1), which makes two inits. Two
// Apply presses and the final OK make three applies, and each reaches OnOK once on a and once on
// b, although a is no longer the active page.
TEST(SheetBases, OneApplyPerPressAndAPageNeverShownGetsNone) {
  ThreePageSheet s;
  int result = runModal(s.sheet, [&] {
    // The sheet's hook ran before the page's controls were filled.
    EXPECT_EQ(s.sheet.GetDlgItemText(IDC_BASES_EDIT), "");
    EXPECT_EQ(s.a.GetDlgItemText(IDC_BASES_EDIT), "from the sheet");
    s.sheet.SetActivePage(1);
    s.sheet.PressButton(kIdApplyNow);
    s.sheet.PressButton(kIdApplyNow);
    EXPECT_EQ(s.sheet.applies, 2);
    s.sheet.PressButton(kIdOk);
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(s.sheet.applies, 3);
  EXPECT_EQ(s.sheet.inits, 2);
  EXPECT_EQ(s.a.oks, 3);
  EXPECT_EQ(s.b.oks, 3);
  EXPECT_EQ(s.c.oks, 0);  // never shown
}

TEST(SheetBases, ARefusedApplyKeepsTheSheetOpenAndTheNextPressTriesAgain) {
  ThreePageSheet s;
  s.sheet.accept = false;
  int result = runModal(s.sheet, [&] {
    s.sheet.SetActivePage(2);
    // Only the active page c is marked, so the checks at the end can tell its flag, still set
    // after the accepted OK, from a's, which was never set.
    s.c.SetModified(true);
    // ApplyChanges answers 0 here, so OK leaves the sheet visible on the same page. This refused
    // press and the accepted one below add up to the two applies expected at the end.
    s.sheet.PressButton(kIdOk);
    EXPECT_TRUE(s.sheet.isVisible());
    EXPECT_EQ(s.sheet.GetActiveIndex(), 2);
    EXPECT_EQ(s.c.IsModified(), 1);
    s.sheet.accept = true;
    s.sheet.PressButton(kIdOk);
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(s.sheet.applies, 2);
  EXPECT_EQ(s.c.IsModified(), 1);  // the sheet did not clear it
  EXPECT_EQ(s.a.IsModified(), 0);
}

TEST(SheetBases, SheetMessagesAreErrorsOwnedByTheSheetOrTheApplication) {
  ScriptedPresenter p;
  PresenterScope scope(p);
  ThreePageSheet s;
  // The number replaces %1 only, so %2 stays in the expected text. With false as the last argument
  // the message belongs to the sheet; with true, as in the next call, its owner is 0.
  s.sheet.ShowSheetMessageIdNumber(IDS_INTEGER_RANGE, 7, false);
  s.sheet.ShowSheetMessageId(IDS_INVALID_MASK, true);
  const auto m = p.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].text, "Please enter an integer between 7 and %2.");
  EXPECT_EQ(m[0].caption, AppTitle());
  EXPECT_EQ(m[0].owner, ownerHandle(&s.sheet));
  EXPECT_EQ(m[0].style, kMbIconError);
  EXPECT_EQ(m[1].text, "Please enter a valid mask.");
  EXPECT_EQ(m[1].owner, 0u);
  EXPECT_EQ(m[1].style, kMbIconError);
}

// ---- resizer and scrolling

class Fixed : public CScrollableDialog {
 public:
  // Places the controls at fixed coordinates without a layout, so their positions change only when
  // the dialog scrolls them. The far edit ends 10 pixels short of the designed right and bottom
  // edges: in 300 x 300 it covers 240 to 290 across and 270 to 290 down.
  explicit Fixed(QSize designed) : CScrollableDialog(IDD_BASES_DIALOG) {
    resize(designed);
    near_ = addControl(IDC_BASES_EDIT, new QLineEdit(this));
    near_->setGeometry(10, 10, 80, 20);
    far_ = addControl(IDC_BASES_FAR, new QLineEdit(this));
    far_->setGeometry(designed.width() - 60, designed.height() - 30, 50, 20);
    addControl(IDC_BASES_BUTTON, new QPushButton("Go", this))->setGeometry(10, 40, 60, 24);
    addControl(IDC_BASES_SPIN, new QSpinBox(this))->setGeometry(10, 70, 60, 24);
  }
  QWidget* near_;
  QWidget* far_;
};

// Right and bottom are x + width and y + height, one more than QRect::right() and QRect::bottom()
// would give.
Rect rectOf(QWidget* w) { return {w->x(), w->y(), w->x() + w->width(), w->y() + w->height()}; }

TEST(DlgItemResizer, AnchorsMoveStretchOrHide) {
  Dialog d(IDD_BASES_DIALOG);
  d.resize(300, 200);
  auto* corner = d.addControl(IDC_BASES_EDIT, new QLineEdit(&d));
  corner->setGeometry(200, 150, 80, 20);
  auto* all = d.addControl(IDC_BASES_FAR, new QLineEdit(&d));
  all->setGeometry(10, 10, 280, 100);
  auto* hiding = d.addControl(IDC_BASES_BUTTON, new QPushButton("x", &d));
  hiding->setGeometry(250, 10, 40, 20);
  d.show();
  CDlgItemResizer r;
  r.Add(&d, corner, 0);  // ignored
  EXPECT_EQ(r.GetItemCount(), 0);
  // The items are registered while the dialog is 300 x 200, and the rectangles expected below are
  // all offsets from that size. Registering after a resize would shift every one of them.
  r.Add(&d, corner, kAnchorRight | kAnchorBottom);
  r.AddById(&d, IDC_BASES_FAR, kAnchorLeft | kAnchorRight | kAnchorTop | kAnchorBottom);
  r.AddById(&d, IDC_BASES_BUTTON, kAnchorLeft | kAnchorTop | kAnchorHideOutside);
  // The dialog grows by 100 x 60. The corner edit moves by that much, from 200,150 to 300,210,
  // while the edit anchored on four sides keeps its left and top and stretches from 290,110 to
  // 390,170.
  d.resize(400, 260);
  r.ResizeItems(&d);
  EXPECT_EQ(rectOf(corner), (Rect{300, 210, 380, 230}));
  EXPECT_EQ(rectOf(all), (Rect{10, 10, 390, 170}));
  // This is 100 x 50 below the registered size, so the corner edit lands at 100,100. The button
  // starts at x = 250, outside a width of 200, and is hidden.
  d.resize(200, 150);
  r.ResizeItems(&d);
  EXPECT_EQ(rectOf(corner), (Rect{100, 100, 180, 120}));
  EXPECT_TRUE(hiding->isHidden());  // beyond the right edge now
  // Back at the registered size, the hidden button returns and the corner edit has its first
  // rectangle again, so repeated resizing adds up no drift.
  d.resize(300, 200);
  r.ResizeItems(&d);
  EXPECT_FALSE(hiding->isHidden());
  EXPECT_EQ(rectOf(corner), (Rect{200, 150, 280, 170}));
}

TEST(ScrollableDialog, RangesPagesAndTheOriginAfterEachResize) {
  Fixed d(QSize(300, 300));
  runModal(d, [&] {
    d.resize(300 + 7, 200);  // wider than designed: no horizontal range; 100 pixels short: 25 units
    QApplication::processEvents();
    // Held by reference, so the checks below see the state after each scroll and resize without
    // asking for it again.
    const CScrollState& s = d.ScrollState();
    const int clientWidth = d.GetClientRect().Width();
    // A horizontal unit is 8 pixels. Integer division truncates towards zero, so a client width of
    // 307 gives -7 / 8 = 0, no range.
    EXPECT_EQ(s.hRange, (300 - clientWidth) / 8);
    EXPECT_EQ(s.vRange, 25);
    // A page down reaches the end of the range. A vertical unit is 4 pixels, so position 25 moves
    // the controls up by 100 and the near edit's y goes from 10 to -90.
    d.OnVScroll(kSbPageDown, 0);
    EXPECT_EQ(s.vPos, 25);
    EXPECT_EQ(d.near_->y(), 10 - 100);
    d.OnVScroll(kSbLineDown, 0);  // already at the bottom
    EXPECT_EQ(s.vPos, 25);
    // For thumb tracking the second argument is the new position itself, not a distance.
    d.OnVScroll(kSbThumbTrack, 5);
    EXPECT_EQ(s.vPos, 5);
    // A resize returns the scroll position to 0 and the controls to their designed places. The
    // dialog is now 50 pixels short, and 50 / 4 truncates to a range of 12.
    d.resize(300, 250);
    QApplication::processEvents();
    EXPECT_EQ(s.vPos, 0);
    EXPECT_EQ(d.near_->y(), 10);
    EXPECT_EQ(s.vRange, 12);
    d.EndDialog(kIdCancel);
  });
}

// By default an arrow key on a QPushButton moves the focus to a neighbouring widget. The two
// buttons stand side by side so that Right would have somewhere to go if the page let that happen.
TEST(ScrollDialogPage, ArrowKeysStayOnTheFocusedControl) {
  CountingSheet sheet;
  class Page : public _CScrollDialog {
   public:
    Page() : _CScrollDialog(IDD_BASES_PAGE) {
      SetCaption("Scroll");
      resize(200, 200);
      addControl(IDC_BASES_BUTTON, new QPushButton("One", this))->setGeometry(10, 10, 60, 24);
      addControl(IDC_BASES_FAR, new QPushButton("Two", this))->setGeometry(80, 10, 60, 24);
      addControl(IDC_BASES_SPIN, new QSpinBox(this))->setGeometry(10, 40, 60, 24);
    }
  } page;
  sheet.AddPage(&page);
  runModal(sheet, [&] {
    auto* one = page.item<QPushButton>(IDC_BASES_BUTTON);
    // Focus follows an active window: on a loaded machine the sheet may not be active yet.
    sheet.activateWindow();
    (void)QTest::qWaitForWindowActive(&sheet);
    one->setFocus();
    QTest::keyClick(one, Qt::Key_Right);
    EXPECT_TRUE(one->hasFocus());
    auto* spin = page.item<QSpinBox>(IDC_BASES_SPIN);
    spin->setFocus();
    // The key must still reach the control itself: the spin box starts at 0 and steps to 1.
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(spin->value(), 1);
    sheet.EndDialog(kIdCancel);
  });
}

TEST(ResizablePropertySheet, ThePageRectangleGrowsWithTheSheet) {
  class Sheet : public CResizablePropertySheet {
   public:
    Sheet() : CResizablePropertySheet(std::string("Device")) {}
    int HasPendingChanges() override { return 0; }
  } sheet;
  _CPropertyPageEx page(IDD_BASES_PAGE);
  page.SetCaption("Network");
  page.resize(200, 150);
  sheet.AddPage(&page);
  runModal(sheet, [&] {
    // Pending layout events are handled before the first measurement, and again after the resize,
    // so both rectangles are settled ones.
    QApplication::processEvents();
    const Rect before = sheet.GetPageRect();
    sheet.resize(sheet.width() + 40, sheet.height() + 30);
    QApplication::processEvents();
    const Rect after = sheet.GetPageRect();
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right + 40);
    EXPECT_EQ(after.bottom, before.bottom + 30);
    sheet.EndDialog(kIdCancel);
  });
}

// ---- address fields

TEST(AddressTexts, ParsersAndFormats) {
  // Code 0 means accepted, 1 empty and 2 malformed. A malformed text can still leave a partial
  // value: "192.168.1" gives C0A80100 with the missing part as 0, and a surplus fifth part or a
  // trailing letter leaves the first four parts. A part above 255 makes the whole value 0.
  struct Case {
    const char* text;
    int code;
    std::uint32_t value;
    const char* padded;
  } ips[] = {
      {"192.168.1.1", 0, 0xC0A80101, "192.168.001.001"}, {"10.1.2.3 ", 0, 0x0A010203, "010.001.002.003"},
      {"192.168.1.256", 2, 0, "000.000.000.000"},      {"192.168.1", 2, 0xC0A80100, "192.168.001.000"},
      {"192.168.1.1.1", 2, 0xC0A80101, "192.168.001.001"}, {"192.168.1.1x", 2, 0xC0A80101, "192.168.001.001"},
      {"", 1, 0, "000.000.000.000"},                   {"99999999999.1.1.1", 2, 0, "000.000.000.000"},
  };
  for (const Case& c : ips) {
    std::string padded;
    std::uint32_t v = 0x0A010203;  // a previous value never leaks into the result
    EXPECT_EQ(ParseIpAddressText(c.text, padded, v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(padded, c.padded) << c.text;
  }
  std::uint64_t mac = 0;
  // Digits are read in either case, while FormatMacAddress writes lower case.
  EXPECT_EQ(ParseMacAddressText("00:1A:2b:3C:4d:5E", mac), 0);
  EXPECT_EQ(mac, 0x001A2B3C4D5Eull);
  EXPECT_EQ(FormatMacAddress(mac), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(ParseMacAddressText("00-1A-2B-3C-4D-5E", mac), 2);
  // The last group has three digits, so the text is refused and the value from the earlier parse
  // is replaced by 0.
  EXPECT_EQ(ParseMacAddressText("00:1A:2B:3C:4D:100", mac), 2);
  EXPECT_EQ(mac, 0u);
  EXPECT_EQ(ParseMacAddressText("", mac), 1);
}

// Each test plugs its own exchange in as a function object. The guard in DoDataExchange is needed
// because calling an empty std::function throws, and the dialog is shown before saving() has set
// one.
class FieldDialog : public Dialog {
 public:
  FieldDialog() : Dialog(IDD_BASES_DIALOG) { addControl(IDC_BASES_EDIT, new QLineEdit(this)); }
  std::function<void(DataExchange&)> exchange;
  void DoDataExchange(DataExchange& dx) override {
    if (exchange) exchange(dx);
  }
};

// Runs one saving exchange of `text` through `exchange`; the messages shown, or "ok".
std::vector<unsigned> saving(const std::string& text, std::function<void(DataExchange&)> exchange) {
  ScriptedPresenter p;
  PresenterScope scope(p);
  FieldDialog d;
  d.show();
  d.SetDlgItemText(IDC_BASES_EDIT, text);
  // Set after show() and after the text is in the edit, so the UpdateData(true) below is what runs
  // it, on exactly that text.
  d.exchange = std::move(exchange);
  const bool ok = d.UpdateData(true);
  std::vector<unsigned> shown;
  for (const MessageRequest& m : p.messages()) {
    EXPECT_EQ(m.style & kMbIconMask, unsigned(kMbIconWarning));
    shown.push_back(m.stringId);
  }
  // 0 marks success. V{0} is thus a silent save, V{} a refusal without a message, and a list of
  // ids a refusal with those messages in the order shown.
  if (ok) shown.push_back(0);
  return shown;
}

TEST(AddressExchange, FieldsAndTheirMessages) {
  using V = std::vector<unsigned>;
  std::uint32_t a = 0;
  // The flags are captured by value because the returned lambda outlives this call. The address is
  // captured by reference, so the checks can read what the last exchange stored.
  auto ip = [&](unsigned flags) { return [&a, flags](DataExchange& dx) { DDX_IpAddress(dx, IDC_BASES_EDIT, a, flags); }; };
  EXPECT_EQ(saving("  10.0.0.1  ", ip(kIpIsAddress)), V{0});
  EXPECT_EQ(a, 0x0A000001u);
  EXPECT_EQ(saving("", ip(kIpIsAddress)), V{IDS_INVALID_IP_ADDRESS});
  // One bad text is reported once for each kind named in the flags, address first. With no flag,
  // as in the next line, it is refused without a message.
  EXPECT_EQ(saving("1.2.3", ip(kIpIsAddress | kIpIsMask)), (V{IDS_INVALID_IP_ADDRESS, IDS_INVALID_MASK}));
  EXPECT_EQ(saving("1.2.3", ip(0)), V{});
  // An empty mask is accepted and stored as 255.255.255.255.
  EXPECT_EQ(saving("", ip(kIpIsMask)), V{0});
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(saving("255.255.255.255", ip(kIpIsMask | kIpMaskNotAllOnes)), V{IDS_INVALID_MASK});
  EXPECT_EQ(saving("", ip(kIpIsMask | kIpMaskNotAllOnes)), V{IDS_INVALID_MASK});  // empty stands for all ones
  // kIpMaskAllOnes refuses a mask that is not all ones, the reverse of kIpMaskNotAllOnes.
  EXPECT_EQ(saving("255.255.0.0", ip(kIpIsMask | kIpMaskAllOnes)), V{IDS_INVALID_MASK});
  EXPECT_EQ(saving("255.255.0.0", ip(kIpIsMask | kIpMaskNotAllOnes)), V{0});

  auto multicast = [&](DataExchange& dx) { DDX_MulticastAddress(dx, IDC_BASES_EDIT, a, kIpIsAddress); };
  for (const char* good : {"224.0.0.1", "239.255.255.255"}) EXPECT_EQ(saving(good, multicast), V{0}) << good;
  for (const char* bad : {"223.255.255.255", "240.0.0.0"})
    EXPECT_EQ(saving(bad, multicast), V{IDS_MULTICAST_ADDRESS}) << bad;

  // The mask is passed as a value, so the edit's text plays no part. What counts is a single run
  // of ones: 00FFFF00 passes although it starts below the top bit, and FF00FF00 has two runs.
  auto mask = [](std::uint32_t m) { return [m](DataExchange& dx) { DDV_ContiguousMask(dx, IDC_BASES_EDIT, m); }; };
  EXPECT_EQ(saving("", mask(0xFFFFFF00)), V{0});
  EXPECT_EQ(saving("", mask(0x00FFFF00)), V{0});
  EXPECT_EQ(saving("", mask(0xFF00FF00)), V{IDS_MASK_WITH_HOLES});

  std::uint64_t mac = 0;
  auto macField = [&](DataExchange& dx) { DDX_MacAddress(dx, IDC_BASES_EDIT, mac); };
  EXPECT_EQ(saving("00:1A:2b:3C:4d:5E", macField), V{0});
  EXPECT_EQ(saving("00-1A-2B-3C-4D-5E", macField), V{IDS_INVALID_MAC_ADDRESS});
  EXPECT_EQ(saving("", macField), V{});

  // A key is accepted with 16 upper-case hexadecimal digits. Lower case and a length of 15 give
  // different messages.
  auto key = [](const char* k) { return [k](DataExchange& dx) { DDV_HexKey16(dx, k); }; };
  EXPECT_EQ(saving("", key("0123456789ABCDEF")), V{0});
  EXPECT_EQ(saving("", key("0123456789abcdef")), V{IDS_KEY_CHARACTERS});
  EXPECT_EQ(saving("", key("0123456789ABCDE")), V{IDS_KEY_LENGTH});

  // Both limits belong to the range: 50 passes, while 0 and 51 are refused.
  auto range = [](unsigned v) { return [v](DataExchange& dx) { DDV_UIntRange(dx, IDC_BASES_EDIT, v, 1, 50); }; };
  EXPECT_EQ(saving("", range(0)), V{IDS_INTEGER_RANGE});
  EXPECT_EQ(saving("", range(51)), V{IDS_INTEGER_RANGE});
  EXPECT_EQ(saving("", range(50)), V{0});

  auto texts = [](std::string t) {
    return [t](DataExchange& dx) {
      DDV_FilterActionText(dx, t);
      // "Drop" is swapped for "Verify" here, so one success shows that each function accepts its
      // own word.
      DDV_VerifyText(dx, t == "Drop" ? "Verify" : t);
    };
  };
  EXPECT_EQ(saving("", texts("Drop")), V{0});
  EXPECT_EQ(saving("", texts("drop")), V{IDS_SELECT_FILTER_ACTION});
  auto names = [](std::string n) {
    return [n](DataExchange& dx) { DDV_DeviceNameInList(dx, n, {"Paris", "Lyon"}); };
  };
  EXPECT_EQ(saving("", names("Lyon")), V{0});
  EXPECT_EQ(saving("", names("lyon")), V{IDS_INVALID_DEVICE_NAME});
  auto differ = [](DataExchange& dx) { DDV_VirtualAddressesDiffer(dx, IDC_BASES_EDIT, 5, 5); };
  EXPECT_EQ(saving("", differ), V{IDS_VIRTUAL_ADDRESSES_EQUAL});
  auto subnet = [](DataExchange& dx) { DDV_GatewayNeeded(dx, 0x0A000105, 0x0A000001, 0xFFFFFF00); };
  EXPECT_EQ(saving("", subnet), V{IDS_GATEWAY_NEEDED});
}

TEST(AddressExchange, LoadingShowsTheTextAndLimitsTheInput) {
  FieldDialog d;
  std::uint32_t a = 0x0A010203;
  d.exchange = [&](DataExchange& dx) { DDX_IpAddress(dx, IDC_BASES_EDIT, a, kIpIsAddress); };
  d.show();
  d.UpdateData(false);
  EXPECT_EQ(d.GetDlgItemText(IDC_BASES_EDIT), "10.1.2.3");
  EXPECT_EQ(d.item<QLineEdit>(IDC_BASES_EDIT)->maxLength(), 15);
  a = 0;
  d.UpdateData(false);
  EXPECT_EQ(d.GetDlgItemText(IDC_BASES_EDIT), "");
}

}  // namespace
