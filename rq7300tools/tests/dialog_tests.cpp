// The login and password dialogs in real widgets, over a software token whose user PIN the
// password data really unlocks.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/card_session.h"
#include "platform/testing/gui.h"
#include "platform/ui/presenter.h"
#include "platform/ui/list_ctrl.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/profilesheet.h"

namespace {

using nbx::test::click;
using nbx::test::clickLater;
using nbx::test::control;
using nbx::test::type;

// Each test calls Open first, since the dialogs take the raw session pointer and the lists start
// empty. The dialogs then get pointers to profiles_ and users_, so what an operator does in the
// widgets can be checked afterwards in those lists. Messages do not come up as widgets: the
// scripted presenter records them and Texts() returns them in order. Real modal dialogs are driven
// by scripts, one for each dialog in the order they open.
class DialogTest : public ::testing::Test {
 protected:
  // Opens one card labelled "NBX CARD" with user PIN 135790. The module name decides how the login
  // is made: the LKC4 tests type a password into a dialog, the LKC2 test answers a prompt at the
  // pad.
  void Open(const char* module) {
    ASSERT_TRUE(card_.open(module, {"NBX CARD"}, "135790"));
    // The rights keys are made in the session that card_.open has just set up, so these two calls
    // cannot move above it.
    GenerateRightsSignatureKey(*session_, RightsNbx);
    GenerateRightsEncryptionKey(*session_, RightsNbx);
    // "bob" gets a login and nothing else. That he has no password data is what the refusal test
    // relies on, and his name is what the prefix and duplicate checks look for.
    auto* u = new CUser;
    u->m_login = "bob";
    users_.push_back(u);
  }
  // The administrator's password data is kept outside the fixture, behind a setter and a getter,
  // so it would carry over into the next test. The first-password test depends on finding it
  // empty.
  void TearDown() override {
    ClearProfiles(profiles_);
    ClearUsers(users_);
    SetAdministratorPasswordData("");
    card_.close();
  }
  // The login string works both ways: on entry its text selects a user by prefix, and on return it
  // holds the full name chosen, or nothing after a cancel. The scripts vector needs one entry for
  // the login dialog and one more for each dialog that it opens.
  int Login(std::string& login, std::vector<nbx::test::ModalScript> scripts) {
    CUserLoginDlg dlg(session_.get(), &profiles_, &users_, RightsNbx, login, "Console", nullptr, 0x7F000001);
    return nbx::test::driveModals([&] { return dlg.DoModal(); }, std::move(scripts));
  }
  std::vector<std::string> Texts() const { return card_.messageTexts(); }

  nbx::test::CardSession card_;
  // This refers to the smart pointer inside card_ and not to the session itself, so it follows a
  // session opened later by Open. card_ must stay declared before the references that are bound to
  // its members.
  std::unique_ptr<CCryptoSession>& session_ = card_.session;
  nbx::ui::ScriptedPresenter& ui_ = card_.ui;
  CProfileList profiles_;
  CUserList users_;
};

// Runs the login twice over the same card. With no administrator data stored, the first pass leads
// to the dialog that sets a password; the second finds the data and leads to the one that asks for
// it.
TEST_F(DialogTest, AdministratorSetsTheFirstPasswordThenLogsInWithIt) {
  Open(kLkc4ModuleName);
  std::string login = "adm";
  // The same script serves both passes. It uses clickLater because the Login button opens a second
  // modal dialog here, which the next script in the list has to handle.
  auto pickAdministrator = [](QWidget* w) {
    auto* combo = control<QComboBox>(w, IDC_LOGIN_USER);
    // users_ holds only "bob", so the second entry is the administrator, whom the dialog adds by
    // itself.
    ASSERT_EQ(2, combo->count());
    EXPECT_EQ("Administrator", combo->currentText().toStdString());  // prefix match, any case
    clickLater(w, IDC_LOGIN);
  };
  ASSERT_EQ(nbx::ui::kIdOk,
            Login(login, {pickAdministrator, [&](QWidget* w) {
                    EXPECT_EQ("QORV password:", control<QLabel>(w, IDC_OLD_PASSWORD_LABEL)->text().toStdString());
                    // No earlier password exists, so the "old password" asked for is the card's
                    // own user PIN. The new password has blanks around it and the confirmation has
                    // none: the two agree only if the dialog trims before it compares.
                    type(w, IDC_OLD_PASSWORD, card_.token().userPin.c_str());
                    type(w, IDC_NEW_PASSWORD, " first ");
                    type(w, IDC_CONFIRMATION, "first");
                    click(w, nbx::ui::kIdOk);
                  }}));
  EXPECT_EQ("Administrator", login);
  // The data was empty until now, so its size shows that the dialog stored the result where the
  // second login will look for it.
  EXPECT_EQ(24u, GetAdministratorPasswordData().size());

  // The password (typed with blanks, trimmed) now unlocks the card; a wrong one is refused.
  ASSERT_EQ(nbx::ui::kIdOk, Login(login, {pickAdministrator, [&](QWidget* w) {
                                        // A refused password leaves the dialog open, so the same
                                        // widget takes the second attempt and no further script is
                                        // needed.
                                        type(w, IDC_PASSWORD, "wrong");
                                        click(w, nbx::ui::kIdOk);
                                        EXPECT_TRUE(w->isVisible());
                                        type(w, IDC_PASSWORD, "first");
                                        click(w, nbx::ui::kIdOk);
                                      }}));
  EXPECT_EQ("The password is wrong. Please try again enter the password.", Texts().back());
  // The PIN passes through the dialogs in both logins, and none of the recorded messages may show
  // it.
  for (const std::string& t : Texts()) EXPECT_EQ(std::string::npos, t.find(card_.token().userPin));
}

// The prefix "bo" selects "bob", who has no password data. The refusal is a presenter message and
// opens no second dialog, so one script with plain clicks is enough.
TEST_F(DialogTest, UserWithoutPasswordIsRefusedAndCancelEmptiesTheLogin) {
  Open(kLkc4ModuleName);
  std::string login = "bo";
  EXPECT_EQ(nbx::ui::kIdCancel, Login(login, {[](QWidget* w) {
                                        EXPECT_EQ("bob", control<QComboBox>(w, IDC_LOGIN_USER)->currentText().toStdString());
                                        click(w, IDC_LOGIN);
                                        EXPECT_TRUE(w->isVisible());
                                        click(w, IDC_USER_CANCEL);
                                      }}));
  // The caller passed in "bo". Cancel must clear it, so that a leftover prefix is not taken for a
  // user who has logged in.
  EXPECT_EQ("", login);
  EXPECT_EQ("The password for this user is undefined. Please contact administrator or users manager.", Texts().back());
}

// "zed" is a prefix of neither "bob" nor "Administrator", so nothing is selected and Login stays
// disabled until an entry is picked.
TEST_F(DialogTest, NoMatchingLoginLeavesLoginDisabled) {
  Open(kLkc4ModuleName);
  std::string login = "zed";
  Login(login, {[](QWidget* w) {
          EXPECT_EQ(-1, control<QComboBox>(w, IDC_LOGIN_USER)->currentIndex());
          EXPECT_FALSE(control<QPushButton>(w, IDC_LOGIN)->isEnabled());
          // Qt emits activated only when the user chooses an entry, not for setCurrentIndex, so
          // the script has to emit the signal itself to act as the operator.
          control<QComboBox>(w, IDC_LOGIN_USER)->setCurrentIndex(0);
          emit control<QComboBox>(w, IDC_LOGIN_USER)->activated(0);  // as the operator picks it
          EXPECT_TRUE(control<QPushButton>(w, IDC_LOGIN)->isEnabled());
          click(w, IDC_USER_CANCEL);
        }});
}

// There is only one script because no password dialog opens on this card: the PIN comes from a
// presenter prompt. "bob" has no password data and still gets in, unlike on the LKC4 card.
TEST_F(DialogTest, Lkc2LoginGoesThroughTheSafePad) {
  Open(kLkc2ModuleName);
  std::string login;
  // The prompts are answered in this order: the missing value makes the first attempt fail, the
  // PIN makes the second succeed. They are queued before the dialog runs, because the clicks
  // inside the script use them up.
  ui_.answerPrompts({std::nullopt, std::string("135790")});
  ASSERT_EQ(nbx::ui::kIdOk, Login(login, {[](QWidget* w) {
                                        control<QComboBox>(w, IDC_LOGIN_USER)->setCurrentIndex(1);  // "bob"
                                        click(w, IDC_LOGIN);  // refused at the pad: the dialog stays
                                        EXPECT_TRUE(w->isVisible());
                                        // The dialog has to be enabled again after a refused
                                        // attempt, otherwise the second click below would have no
                                        // effect.
                                        EXPECT_TRUE(w->isEnabled());
                                        click(w, IDC_LOGIN);
                                      }}));
  EXPECT_EQ("bob", login);
  int refusals = 0;
  // Only the start of the text is compared, since an error code follows it. Each match adds one,
  // and the total must be 1: the first attempt reports its refusal and the second reports none.
  for (const std::string& t : Texts()) refusals += t.find("Cannot login to cryptographic card (error 0x") == 0;
  EXPECT_EQ(1, refusals);
}

// Creating a user takes two secrets. The administrator's password gives access to the card PIN
// held in the administrator's data, and the new user's password then protects that PIN in data of
// its own. The checks at the end follow this chain back from "carol-pw" to the PIN.
TEST_F(DialogTest, NewUserGetsPasswordDataMadeWithTheAdministratorsPassword) {
  Open(kLkc4ModuleName);
  auto* prof = new CProfile(RightsNbx);
  prof->m_name = "Ops";
  profiles_.push_back(prof);
  std::string admin;
  // Ties the card's PIN to "adminpw". The data must be in place before the dialog runs, because
  // its second step asks for this password.
  ASSERT_EQ(0, MakeFirstPasswordData(*session_, card_.token().userPin, "adminpw", admin));
  SetAdministratorPasswordData(admin);
  // Refills every field for each attempt and changes only the login, so a refusal can come only
  // from the login.
  auto fill = [](QWidget* w, const char* login) {
    type(w, IDC_USER_LOGIN, login);
    control<QComboBox>(w, IDC_USER_PROFILE)->setCurrentIndex(0);
    type(w, IDC_USER_PASSWORD, "carol-pw");
    type(w, IDC_USER_CONFIRMATION, "carol-pw");
  };
  CNewUserDialog dlg(session_.get(), &profiles_, &users_, RightsNbx, "Administrator", nullptr);
  ASSERT_EQ(nbx::ui::kIdOk, nbx::test::driveModals([&] { return dlg.DoModal(); },
                                       {[&](QWidget* w) {
                                          EXPECT_FALSE(control<QCheckBox>(w, IDC_GENERATE_CARD)->isVisible());
                                          // Taken logins are refused before any card call.
                                          for (const char* taken : {"bob", "Administrator"}) {
                                            fill(w, taken);
                                            click(w, IDC_CREATE_USER);
                                            EXPECT_TRUE(w->isVisible());
                                          }
                                          fill(w, "carol");
                                          // This login is accepted, so the click opens the
                                          // administrator password dialog, which the second script
                                          // answers. The refused names above open nothing and can
                                          // use a plain click.
                                          clickLater(w, IDC_CREATE_USER);
                                        },
                                        [](QWidget* w) {
                                          EXPECT_EQ("Administrator password:", w->windowTitle().toStdString());
                                          type(w, IDC_PASSWORD, "adminpw");
                                          click(w, nbx::ui::kIdOk);
                                        }}));
  auto texts = Texts();
  // Stops the test before texts[0] and texts[1] are read if messages are missing. Their order
  // follows the loop in the script: first "bob", then "Administrator".
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ("A user with that name already exists.", texts[0]);
  EXPECT_NE(std::string::npos, texts[1].find("reserved for the administrator"));
  CUser* carol = FindUser(users_, "carol");
  ASSERT_NE(nullptr, carol);
  EXPECT_EQ("Ops", carol->m_profileName);
  std::string pin;
  // The last argument receives the PIN that the password unlocks. Comparing it with the token's
  // own PIN shows more than a return value of 0: the data made for carol really leads to this
  // card.
  EXPECT_EQ(0, CheckPasswordData(*session_, "carol", carol->m_passwordData, "carol-pw", pin));
  EXPECT_EQ(card_.token().userPin, pin);
  // The list was saved: it reads back from the file.
  CProfileList p;
  CUserList u;
  // Reads into two fresh lists, so that carol can only come from the file and not from users_.
  // TearDown does not know these lists, which is why they are cleared here.
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  EXPECT_NE(nullptr, FindUser(u, "carol"));
  ClearProfiles(p);
  ClearUsers(u);
}

// Before any profile exists the new user's empty profile list says where profiles are made; Create
// still asks for a profile and makes no user.
TEST_F(DialogTest, WithoutAProfileTheNewUserDialogSaysWhereProfilesAreMade) {
  Open(kLkc2ModuleName);
  CNewUserDialog dlg(session_.get(), &profiles_, &users_, RightsNbx, "Administrator", nullptr);
  EXPECT_EQ(nbx::ui::kIdCancel, nbx::test::driveModals([&] { return dlg.DoModal(); },
                                                       {[&](QWidget* w) {
                                                         auto* combo = control<QComboBox>(w, IDC_USER_PROFILE);
                                                         EXPECT_EQ(0, combo->count());
                                                         EXPECT_EQ("No profile yet: make one in \"Manage user profiles...\" first",
                                                                   combo->placeholderText().toStdString());
                                                         type(w, IDC_USER_LOGIN, "carol");
                                                         click(w, IDC_CREATE_USER);
                                                         EXPECT_TRUE(w->isVisible());
                                                         click(w, IDC_USER_CANCEL);
                                                       }}));
  // Comparing the whole vector also proves that this was the only message: the missing profile is
  // reported once, and no other refusal comes before or after it.
  EXPECT_EQ(std::vector<std::string>{"Please select a profile from the list."}, Texts());
  EXPECT_EQ(nullptr, FindUser(users_, "carol"));
}

TEST_F(DialogTest, ManagementDeletesOnConfirmationAndEmptiesTheButtons) {
  Open(kLkc2ModuleName);
  CUserMngtDialog dlg(session_.get(), &profiles_, &users_, "", RightsNbx, "Administrator", nullptr);
  // Answers the two delete questions in order, the first with Cancel and the second with OK. The
  // questions go to the presenter, so the script can use plain clicks and look at the list
  // straight after each one.
  ui_.answerMessages({nbx::ui::kIdCancel, nbx::ui::kIdOk});
  nbx::test::driveModals([&] { return dlg.DoModal(); }, {[](QWidget* w) {
               auto* list = control<nbx::ui::ListCtrl>(w, IDC_USER_LIST);
               ASSERT_EQ(1, list->GetItemCount());
               EXPECT_EQ("bob", list->GetItemText(0, 0));
               click(w, IDC_DELETE_USER);  // cancelled
               EXPECT_EQ(1, list->GetItemCount());
               click(w, IDC_DELETE_USER);
               EXPECT_EQ(0, list->GetItemCount());
               // With the last row gone there is no selected user, so Edit and Delete must not
               // stay usable.
               EXPECT_FALSE(control<QPushButton>(w, IDC_EDIT_USER)->isEnabled());
               EXPECT_FALSE(control<QPushButton>(w, IDC_DELETE_USER)->isEnabled());
               click(w, nbx::ui::kIdOk);
             }});
  // The delete has to reach the list that was passed by pointer, not only the rows on screen.
  EXPECT_TRUE(users_.empty());
  EXPECT_EQ("Do you really want to delete user \"bob\"?", Texts().front());
}

TEST_F(DialogTest, BothManagementDialogsAreOneTemplateOverTheirOwnRecords) {
  Open(kLkc2ModuleName);
  auto* ops = new CProfile(RightsNbx);
  ops->m_name = "Ops";
  profiles_.push_back(ops);
  CUserMngtDialog users(session_.get(), &profiles_, &users_, "", RightsNbx, "Administrator", nullptr);
  CProfileMngtDialog profiles(session_.get(), &profiles_, &users_, "", RightsNbx, nullptr);
  // One row for each dialog: its control ids and the texts it should show. Everything else in the
  // loop is the same for both, so a difference between the two dialogs shows up as a failure.
  struct Case {
    nbx::ui::Dialog* dialog;
    int list, edit, remove;
    const char *title, *column, *record;
  };
  for (const Case& c : {Case{&users, IDC_USER_LIST, IDC_EDIT_USER, IDC_DELETE_USER, "Users management", "User name",
                             "bob"},
                        Case{&profiles, IDC_PROFILE_LIST, IDC_EDIT_PROFILE, IDC_DELETE_PROFILE, "Profiles management",
                             "Profile name", "Ops"}}) {
    // The same dialog object is opened twice. If each opening added its columns to those already
    // there, the second round would count four.
    for (int shown = 0; shown < 2; ++shown) {  // shown again, the list keeps its two columns
      EXPECT_EQ(nbx::ui::kIdOk, nbx::test::driveModals([&] { return c.dialog->DoModal(); }, {[&](QWidget* w) {
                                  EXPECT_EQ(c.title, c.dialog->GetWindowText());
                                  auto* list = control<nbx::ui::ListCtrl>(w, c.list);
                                  ASSERT_EQ(2, list->GetColumnCount());
                                  EXPECT_EQ(c.column, list->GetColumnText(0));
                                  EXPECT_EQ("Description", list->GetColumnText(1));
                                  ASSERT_EQ(1, list->GetItemCount());
                                  EXPECT_EQ(c.record, list->GetItemText(0, 0));
                                  EXPECT_TRUE(c.dialog->IsDlgItemEnabled(c.edit));  // the first is selected
                                  // State 0 under the "selected" mask clears the selection of row
                                  // 0. The buttons must follow at once, and in the second round
                                  // the row must be selected again on opening.
                                  list->SetItemState(0, 0, nbx::ui::kLvisSelected);
                                  EXPECT_FALSE(c.dialog->IsDlgItemEnabled(c.edit));
                                  EXPECT_FALSE(c.dialog->IsDlgItemEnabled(c.remove));
                                  click(w, nbx::ui::kIdOk);
                                }}));
    }
  }
}

}  // namespace
