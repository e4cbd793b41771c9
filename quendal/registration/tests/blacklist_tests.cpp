// The black-list and white-list editor, offscreen, driven as the operator does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/blacklist.h"
#include "dialogs/dialogs_resource.h"
#include "journal/journal.h"
#include "model/host.h"
#include "platform/base/paths.h"
#include "platform/testing/gui.h"
#include "platform/tools/tools.h"
#include "registration/database.h"
#include "rq7300tools/rq7300tools.h"
#include "trap_fixture.h"

namespace ui = nbx::ui;
using nbx::registration::IDC_ADD_DEVICES, nbx::registration::IDC_CLEAR_SEARCH, nbx::registration::IDC_DEVICES_TO_REGISTER,
    nbx::registration::IDC_EDITED_LIST, nbx::registration::IDC_EDITED_LIST_TITLE, nbx::registration::IDC_EXTERNAL_LIST, nbx::registration::IDC_OPEN_EXTERNAL,
    nbx::registration::IDC_REGISTERED_DEVICES, nbx::registration::IDC_REMOVE_DEVICES, nbx::registration::IDC_SEARCH,
    nbx::registration::IDC_SEARCH_TEXT, nbx::registration::IDC_TYPED_SERIAL;

namespace {

// Binary mode keeps the \r\n pairs, which the expected texts spell out. A file that cannot be
// opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// Column 1 holds the serial. Rows are taken in display order, so comparing the result checks the
// order as well as the content.
std::vector<std::string> Serials(ui::ListCtrl& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i, 1));
  return out;
}

// Gives the first row whose column 1 equals the serial, or -1 when there is none, which Select
// turns into a test failure.
int RowOf(ui::ListCtrl& list, const std::string& serial) {
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (list.GetItemText(i, 1) == serial) return i;
  return -1;
}

// Every journal file's text.
std::string JournalText() {
  std::string text;
  for (const auto& f : nbx::journal::files()) text += ReadAll(nbx::paths::join(nbx::journal::folder(), f.name));
  return text;
}

bool Enabled(QWidget* root, int id) { return nbx::test::control<QPushButton>(root, id)->isEnabled(); }

// Both serials are exactly 16 characters long, the most the typed-serial edit accepts, so they can
// be keyed in without being cut.
const std::string kRegistered = "SERIAL-REG-00001";
const std::string kToRegister = "SERIAL-TOREG-001";

// Gives every test the same start: a black list of two serials, a white list of one, one
// registered device, a file of devices to register, and two kinds of user. Tests open a dialog
// with Open, click through it, then call Settle before they look at the files, the journal or the
// trap table.
struct BlackListTest : TrapTableFixture {
  std::string folder;
  int logins = 0;
  // What the replaced card login returns. The hook reads it at call time through the fixture, so a
  // test can change it between two dialogs.
  int loginAnswer = 1;

  void SetUp() override {
    TrapTableFixture::SetUp();
    presenter.clear();
    nbx::journal::close();
    app.m_RegisterDatabase[0x0A000001] = kRegistered;
    folder = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), "CikRegister");
    nbx::paths::makeDirs(folder);
    // The registered serial is listed here on purpose: the dialog is expected to leave it out of
    // the devices to register.
    std::ofstream(folder + "/toregister.sn", std::ios::binary) << kToRegister << "\r\n" << kRegistered << "\r\n";
    ASSERT_TRUE(SaveSerialBlackList({"OLD-1", "OLD-2"}));
    ASSERT_TRUE(SaveSerialWhiteList({"WHITE-1"}));
    // A user whose profile grants nothing, beside the administrator.
    auto* profile = new CProfile(RightsNbx);
    profile->m_name = "Operators";
    app.m_ProfileList.push_back(profile);
    auto* user = new CUser;
    user->m_login = "bob";
    user->m_profileName = "Operators";
    app.m_UserList.push_back(user);
    app.m_strLogin = GetAdministratorLogin();
    // Stands in for the card login, so no card is needed, and counts its calls so a test can tell
    // whether a login was asked for at all.
    CDeviceBlackListDialog::CardLoginHook() = [this](QWidget*, const std::string&, const std::string&) {
      ++logins;
      return loginAnswer;
    };
  }

  // Mode 0 edits the black list and mode 1 the white list. The dialog is entered in Instance(mode)
  // by hand, since Settle watches that slot to learn when it is gone. The dialog deletes itself,
  // so the returned pointer must not be used after Settle.
  CDeviceBlackListDialog* Open(int mode) {
    auto* d = new CDeviceBlackListDialog(mode);
    CDeviceBlackListDialog::Instance(mode) = d;
    d->Create(nullptr);
    d->ShowWindow(true);
    return d;
  }
  // Closes the dialog's window and lets it delete itself.
  void Settle(int mode) {
    // Runs the event loop until the slot becomes null, ten rounds at most. It reports nothing if
    // the dialog is still there, so a test that cares checks Instance itself.
    for (int i = 0; i < 10 && CDeviceBlackListDialog::Instance(mode); ++i) QApplication::processEvents();
  }
  void Select(ui::ListCtrl& list, const std::string& serial) {
    int row = RowOf(list, serial);
    // A fatal assertion leaves only this helper, not the calling test, but it does keep row -1
    // from reaching SetItemState.
    ASSERT_GE(row, 0) << serial;
    list.SetItemState(row, ui::kLvisSelected, ui::kLvisSelected);
  }
};

TEST_F(BlackListTest, BlackListEditsAreMergedIntoTheListAsItStandsAtOk) {
  // Entries 3 and 4 carry the serial this test is about to black-list, in different states, and
  // both must end up cleared. Entry 5 carries OLD-2, which is black-listed before the dialog
  // opens, so its request must survive.
  Put(3, kTrapRegisterRequest, "10.0.0.1", kRegistered, kTrapStatusPending);
  Put(4, kTrapCikRequest, "10.0.0.1", kRegistered, kTrapStatusFrozen | kTrapStatusAnomaly);
  Put(5, kTrapCikRequest, "10.0.0.7", "OLD-2", kTrapStatusPending);
  CDeviceBlackListDialog* d = Open(0);
  EXPECT_EQ("Devices blacklist", d->windowTitle().toStdString());
  EXPECT_EQ("Devices in blacklist", nbx::test::control<QLabel>(d, IDC_EDITED_LIST_TITLE)->text().toStdString());
  ui::ListCtrl& registered = *d->List(IDC_REGISTERED_DEVICES);
  ui::ListCtrl& toRegister = *d->List(IDC_DEVICES_TO_REGISTER);
  ui::ListCtrl& edited = *d->List(IDC_EDITED_LIST);
  EXPECT_EQ((std::vector<std::string>{kRegistered}), Serials(registered));
  // Only one of the two serials in the file shows up, because the other is already in the
  // registered list.
  EXPECT_EQ((std::vector<std::string>{kToRegister}), Serials(toRegister));
  EXPECT_EQ((std::vector<std::string>{"OLD-1", "OLD-2"}), Serials(edited));
  EXPECT_FALSE(Enabled(d, IDC_ADD_DEVICES));
  EXPECT_FALSE(Enabled(d, IDC_REMOVE_DEVICES));

  // Typed serials: 14 characters keep Add off, 15 turn it on, the edit takes 16 at most.
  nbx::test::keyIn(d, IDC_TYPED_SERIAL, "ABCDEFGHIJKLMN");
  EXPECT_FALSE(Enabled(d, IDC_ADD_DEVICES));
  nbx::test::keyIn(d, IDC_TYPED_SERIAL, "ABCDEFGHIJKLMNO");
  EXPECT_TRUE(Enabled(d, IDC_ADD_DEVICES));
  nbx::test::keyIn(d, IDC_TYPED_SERIAL, "ABCDEFGHIJKLMNOPQ");
  // Seventeen characters were keyed in; the final Q is dropped and sixteen remain.
  EXPECT_EQ("ABCDEFGHIJKLMNOP", nbx::test::control<QLineEdit>(d, IDC_TYPED_SERIAL)->text().toStdString());
  // A known serial selects its row instead.
  nbx::test::keyIn(d, IDC_TYPED_SERIAL, kRegistered);
  EXPECT_TRUE(registered.GetItemState(0, ui::kLvisSelected));
  // The typed serial has become a row selection, so Add is now on because of the selected row and
  // not because of the typed text.
  EXPECT_TRUE(d->m_typedSerial.empty());
  EXPECT_TRUE(Enabled(d, IDC_ADD_DEVICES));
  nbx::test::click(d, IDC_ADD_DEVICES);
  nbx::test::click(d, IDC_ADD_DEVICES);  // already there: nothing more
  // The addition goes to the end of the list, and the second click adds no duplicate.
  EXPECT_EQ((std::vector<std::string>{"OLD-1", "OLD-2", kRegistered}), Serials(edited));

  Select(edited, "OLD-1");
  EXPECT_TRUE(Enabled(d, IDC_REMOVE_DEVICES));
  // Selecting in the edited list clears the selection in the source list, so Add goes off as
  // Remove comes on.
  EXPECT_FALSE(Enabled(d, IDC_ADD_DEVICES));
  EXPECT_FALSE(registered.GetItemState(0, ui::kLvisSelected));
  nbx::test::click(d, IDC_REMOVE_DEVICES);
  EXPECT_EQ((std::vector<std::string>{"OLD-2", kRegistered}), Serials(edited));

  // Meanwhile another path appends to the black list: it stays after OK.
  ASSERT_TRUE(AddSerialToBlackList("APPENDED"));
  // Keeps a picture of the dialog under the build folder, or under the current folder when the
  // variable is unset. The result of save is not checked, so the picture has no say in whether the
  // test passes.
  d->grab().save(QString::fromStdString(std::string(std::getenv("NBX_BUILD_DIR") ? std::getenv("NBX_BUILD_DIR") : ".") +
                                        "/test-artifacts/registration/black_list.png"));
  nbx::test::click(d, ui::kIdOk);
  Settle(0);
  EXPECT_EQ(1, logins);  // a removal on an LKC2 card logs the card user in
  // At OK the file holds OLD-1, OLD-2 and APPENDED. The operator's edits are applied to that:
  // OLD-1 goes and the registered serial is added last. Writing the rows shown in the dialog
  // instead would lose APPENDED, which the dialog never listed.
  EXPECT_EQ("OLD-2\r\nAPPENDED\r\n" + kRegistered + "\r\n", ReadAll(folder + "/serial.bl"));
  // The newly black-listed serial's requests are gone, the others stay.
  EXPECT_EQ(0u, table->entries[3].status);
  EXPECT_EQ(0u, table->entries[4].status);
  EXPECT_EQ(1u, table->entries[5].status);
  EXPECT_TRUE(presenter.messages().empty());
  // The journal names the operator's edits only.
  std::string journal = JournalText();
  EXPECT_NE(std::string::npos, journal.find("Modify Devices BlackList")) << journal;
  EXPECT_NE(std::string::npos, journal.find(kRegistered));
  EXPECT_NE(std::string::npos, journal.find("OLD-1"));
  EXPECT_EQ(std::string::npos, journal.find("APPENDED"));
}

TEST_F(BlackListTest, ARefusedRightOrCardLoginSavesNothing) {
  // One round per row. A non-zero message logs in bob, whose profile grants nothing, so the right
  // is what fails. Zero keeps the administrator, so only the card login can refuse.
  struct Case {
    int mode;
    bool add, remove, loginOk;
    unsigned message;
  } cases[] = {
      {0, true, true, true, 62270},   // a removal refused even beside an addition
      {0, true, false, true, 62404},
      {1, true, false, true, 62796},
      {1, false, true, true, 62795},
      {0, false, true, false, 0},     // administrator, card login refused
  };
  for (const Case& c : cases) {
    presenter.clear();
    app.m_strLogin = c.message ? "bob" : GetAdministratorLogin();
    loginAnswer = c.loginOk ? 1 : 0;
    // Both files are remembered whatever the mode, since a refusal must leave the edited list and
    // the other one untouched.
    std::string blackBefore = ReadAll(folder + "/serial.bl"), whiteBefore = ReadAll(folder + "/serial.wl");
    CDeviceBlackListDialog* d = Open(c.mode);
    ui::ListCtrl& edited = *d->List(IDC_EDITED_LIST);
    if (c.remove) {
      // Row 0 is OLD-1 in mode 0 and WHITE-1 in mode 1.
      edited.SetItemState(0, ui::kLvisSelected, ui::kLvisSelected);
      nbx::test::click(d, IDC_REMOVE_DEVICES);
    }
    if (c.add) {
      Select(*d->List(IDC_DEVICES_TO_REGISTER), kToRegister);
      nbx::test::click(d, IDC_ADD_DEVICES);
    }
    nbx::test::click(d, ui::kIdOk);
    Settle(c.mode);
    // A refused OK still closes the dialog, and the slot must be free before the next round opens
    // another one.
    EXPECT_EQ(nullptr, CDeviceBlackListDialog::Instance(c.mode));
    EXPECT_EQ(blackBefore, ReadAll(folder + "/serial.bl")) << c.message;
    EXPECT_EQ(whiteBefore, ReadAll(folder + "/serial.wl")) << c.message;
    if (c.message) {
      // Exactly one message is expected, even in the first round where both an addition and a
      // removal are pending.
      ASSERT_EQ(1u, presenter.messages().size()) << c.message;
      EXPECT_NE(std::string::npos, presenter.messages()[0].text.find("User \"bob\" is not allowed to"));
    } else {
      // A refused card login puts up no message through the presenter; the edits are simply not
      // saved.
      EXPECT_TRUE(presenter.messages().empty());
    }
  }
  // The searched words begin the journal entries of both lists, so one search covers all the
  // rounds.
  EXPECT_EQ(std::string::npos, JournalText().find("Modify Devices"));
}

TEST_F(BlackListTest, WhiteListRemovalFreesTheRequestsOfTheSerialNoLongerAdmitted) {
  Put(2, kTrapRegisterRequest, "10.0.0.2", "WHITE-1", kTrapStatusAnomaly);
  CDeviceBlackListDialog* d = Open(1);
  EXPECT_EQ("Devices whitelist", d->windowTitle().toStdString());
  d->List(IDC_EDITED_LIST)->SetItemState(0, ui::kLvisSelected, ui::kLvisSelected);
  nbx::test::click(d, IDC_REMOVE_DEVICES);
  nbx::test::click(d, ui::kIdOk);
  Settle(1);
  // Unlike a removal from the black list, one from the white list asks for no card login.
  EXPECT_EQ(0, logins);
  EXPECT_EQ("", ReadAll(folder + "/serial.wl"));
  EXPECT_NE(std::string::npos, JournalText().find("Modify Devices WhiteList"));
  // The request was in the anomaly state; with its serial off the white list, the entry is cleared
  // to 0.
  EXPECT_EQ(0u, table->entries[2].status);
}

TEST_F(BlackListTest, ExternalFileSortAndSearch) {
  CDeviceBlackListDialog* d = Open(0);
  ui::ListCtrl& external = *d->List(IDC_EXTERNAL_LIST);
  // The answer is queued before the click, because the click is what asks for a file. Choosing the
  // program's own black list as the external file is refused with a message.
  presenter.answerFiles({GetSerialBlackListFilePath()});
  nbx::test::click(d, IDC_OPEN_EXTERNAL);
  ASSERT_EQ(1u, presenter.messages().size());
  EXPECT_EQ("Cannot open private serial number back list file.", presenter.messages()[0].text);
  std::string file = home.path("other.bl");
  // Blank lines and spaces around serials are put in on purpose: the list must show three trimmed
  // serials, in file order, with no empty rows.
  std::ofstream(file, std::ios::binary) << "\r\n  EXT-B  \r\nEXT-A\r\n\r\n EXT-C\r\n";
  presenter.answerFiles({file});
  nbx::test::click(d, IDC_OPEN_EXTERNAL);
  EXPECT_EQ((std::vector<std::string>{"EXT-B", "EXT-A", "EXT-C"}), Serials(external));
  d->OnColumnClick(external, 1);
  // The first click on the column sorts descending, the second one ascending.
  EXPECT_EQ((std::vector<std::string>{"EXT-C", "EXT-B", "EXT-A"}), Serials(external));
  d->OnColumnClick(external, 1);
  EXPECT_EQ((std::vector<std::string>{"EXT-A", "EXT-B", "EXT-C"}), Serials(external));
  d->OnColumnClick(*d->List(IDC_EDITED_LIST), 1);  // another list starts again descending
  d->OnColumnClick(external, 1);
  EXPECT_EQ((std::vector<std::string>{"EXT-C", "EXT-B", "EXT-A"}), Serials(external));
  nbx::test::type(d, IDC_SEARCH_TEXT, "EXT-B");
  nbx::test::click(d, IDC_SEARCH);
  EXPECT_EQ(1, external.GetSelectedCount());
  EXPECT_TRUE(external.GetItemState(RowOf(external, "EXT-B"), ui::kLvisSelected));
  nbx::test::click(d, IDC_CLEAR_SEARCH);
  EXPECT_EQ(0, external.GetSelectedCount());
  nbx::test::click(d, ui::kIdCancel);
  Settle(0);
  // The edited list was sorted to show OLD-2 first, yet after Cancel the file keeps its contents
  // and its order.
  EXPECT_EQ("OLD-1\r\nOLD-2\r\n", ReadAll(folder + "/serial.bl"));
}

// The document's views, as the dialog asks them to redraw.
struct RedrawHost : DefaultModelHost {
  // One element per redraw request, in order, so comparing the whole vector checks both the hint
  // values and how many requests were made.
  std::vector<long> hints;
  void updateAllViews(long hint) override { hints.push_back(hint); }
};

TEST_F(BlackListTest, CtrlASelectsAWholeListRowsShowTheirPictureAndEditsRedrawTheViews) {
  // Replaces the two serials from SetUp, and must come before Open so that the dialog lists all
  // three.
  ASSERT_TRUE(SaveSerialBlackList({"OLD-1", "OLD-2", "OLD-3"}));
  RedrawHost host;
  // Declared after the host, so it is destroyed first and never outlasts the object it refers to.
  ScopedModelHost hostScope(host);
  CDeviceBlackListDialog* d = Open(0);
  ui::ListCtrl& registered = *d->List(IDC_REGISTERED_DEVICES);
  ui::ListCtrl& edited = *d->List(IDC_EDITED_LIST);
  for (int id : {IDC_REGISTERED_DEVICES, IDC_DEVICES_TO_REGISTER, IDC_EDITED_LIST}) {
    ui::ListCtrl& list = *d->List(id);
    ASSERT_GT(list.GetItemCount(), 0) << id;
    // The picture is read through the Qt model, as the view gets it. The assertion above makes
    // sure row 0 exists.
    const QIcon icon = list.model()->data(list.indexOf(0), Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(icon.isNull()) << "every row shows the list's one picture: " << id;
  }
  // Ctrl+A in the edited list: every row, the source lists cleared, Remove on, Add off.
  Select(registered, kRegistered);
  edited.setFocus();
  QTest::keyClick(&edited, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(3, edited.GetSelectedCount());
  EXPECT_EQ(0, registered.GetSelectedCount());
  EXPECT_TRUE(Enabled(d, IDC_REMOVE_DEVICES));
  EXPECT_FALSE(Enabled(d, IDC_ADD_DEVICES));
  nbx::test::click(d, IDC_REMOVE_DEVICES);
  EXPECT_EQ(0, edited.GetItemCount());
  // Three rows went in one click and a single hint of 1 arrived, so the redraw is asked for once
  // per action, not once per row.
  EXPECT_EQ(std::vector<long>{1}, host.hints) << "a removal redraws the views";
  // Ctrl+A in a source list: Add on, then the whole list moves.
  QTest::keyClick(&registered, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(1, registered.GetSelectedCount());
  EXPECT_TRUE(Enabled(d, IDC_ADD_DEVICES));
  EXPECT_FALSE(Enabled(d, IDC_REMOVE_DEVICES));
  nbx::test::click(d, IDC_ADD_DEVICES);
  EXPECT_EQ((std::vector<std::string>{kRegistered}), Serials(edited));
  // The second 1 comes from the Add click; selecting rows with Ctrl+A asked for no redraw.
  EXPECT_EQ((std::vector<long>{1, 1}), host.hints) << "an addition redraws them too";
  nbx::test::click(d, ui::kIdCancel);
  // Lets the dialog delete itself while the redraw host is still in place.
  Settle(0);
}

}  // namespace
