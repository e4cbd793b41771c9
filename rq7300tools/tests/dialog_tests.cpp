// The login and password dialogs in real widgets, over a software token whose user PIN the
// password data really unlocks.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/dialogs.h"

namespace {

using Script = std::function<void(QWidget*)>;

// Runs `show` and applies the scripts in turn, one to each modal dialog that comes up; whatever is
// still open afterwards is rejected so that no test hangs.
int RunDialogs(const std::function<int()>& show, std::vector<Script> scripts) {
  std::size_t next = 0;
  QWidget* last = nullptr;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (w == last) {
      // The last script left its dialog open: close it.
      if (next == scripts.size())
        if (auto* d = dynamic_cast<nbx::ui::Dialog*>(w)) d->OnCommand(nbx::ui::kIdCancel);
      return;
    }
    last = w;
    if (next < scripts.size()) {
      scripts[next++](w);
    } else if (auto* d = dynamic_cast<nbx::ui::Dialog*>(w)) {
      d->OnCommand(nbx::ui::kIdCancel);
    }
  });
  poll.start();
  int r = show();
  EXPECT_EQ(scripts.size(), next) << "not every dialog showed";
  return r;
}

template <class T = QWidget>
T* Control(QWidget* root, int id) {
  T* w = root->findChild<T*>(QString::number(id));
  EXPECT_NE(w, nullptr) << "no control " << id;
  return w;
}

void Type(QWidget* root, int id, const char* text) { Control<QLineEdit>(root, id)->setText(text); }
// Clicks after the script has returned, for buttons that open a further modal dialog.
void ClickLater(QWidget* root, int id) {
  QPushButton* b = Control<QPushButton>(root, id);
  QTimer::singleShot(0, b, [b] { b->click(); });
}
void Click(QWidget* root, int id) { Control<QPushButton>(root, id)->click(); }

class DialogTest : public ::testing::Test {
 protected:
  void Open(const char* module) {
    nbx::test::setCardModule(module);
    token_ = nbx::test::makeToken("NBX CARD", "135790");
    ASSERT_TRUE(CPkcsContext::CreateInstance());
    ASSERT_TRUE(CCryptoService::Open());
    session_ = std::make_unique<CCryptoSession>(0);
    GenerateRightsSignatureKey(*session_, RightsNbx);
    GenerateRightsEncryptionKey(*session_, RightsNbx);
    auto* u = new CUser;
    u->m_login = "bob";
    users_.push_back(u);
  }
  void TearDown() override {
    ClearProfiles(profiles_);
    ClearUsers(users_);
    SetAdministratorPasswordData("");
    session_.reset();
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
  int Login(std::string& login, std::vector<Script> scripts) {
    CUserLoginDlg dlg(session_.get(), &profiles_, &users_, RightsNbx, login, "Console", nullptr, 0x7F000001);
    return RunDialogs([&] { return dlg.DoModal(); }, std::move(scripts));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (auto& r : ui_.records()) t.push_back(r.message.text);
    return t;
  }

  nbx::test::TempHome home_{true};
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  CProfileList profiles_;
  CUserList users_;
};

TEST_F(DialogTest, AdministratorSetsTheFirstPasswordThenLogsInWithIt) {
  Open(kLkc4ModuleName);
  std::string login = "adm";
  auto pickAdministrator = [](QWidget* w) {
    auto* combo = Control<QComboBox>(w, 14046);
    ASSERT_EQ(2, combo->count());
    EXPECT_EQ("Administrator", combo->currentText().toStdString());  // prefix match, any case
    ClickLater(w, 14045);
  };
  ASSERT_EQ(nbx::ui::kIdOk,
            Login(login, {pickAdministrator, [&](QWidget* w) {
                    EXPECT_EQ("QORV password:", Control<QLabel>(w, 14067)->text().toStdString());
                    Type(w, 14063, token_.userPin.c_str());
                    Type(w, 14064, " first ");
                    Type(w, 14062, "first");
                    Click(w, nbx::ui::kIdOk);
                  }}));
  EXPECT_EQ("Administrator", login);
  EXPECT_EQ(24u, GetAdministratorPasswordData().size());

  // The password (typed with blanks, trimmed) now unlocks the card; a wrong one is refused.
  ASSERT_EQ(nbx::ui::kIdOk, Login(login, {pickAdministrator, [&](QWidget* w) {
                                        Type(w, 14061, "wrong");
                                        Click(w, nbx::ui::kIdOk);
                                        EXPECT_TRUE(w->isVisible());
                                        Type(w, 14061, "first");
                                        Click(w, nbx::ui::kIdOk);
                                      }}));
  EXPECT_EQ("The password is wrong. Please try again enter the password.", Texts().back());
  for (const std::string& t : Texts()) EXPECT_EQ(std::string::npos, t.find(token_.userPin));
}

TEST_F(DialogTest, UserWithoutPasswordIsRefusedAndCancelEmptiesTheLogin) {
  Open(kLkc4ModuleName);
  std::string login = "bo";
  EXPECT_EQ(nbx::ui::kIdCancel, Login(login, {[](QWidget* w) {
                                        EXPECT_EQ("bob", Control<QComboBox>(w, 14046)->currentText().toStdString());
                                        Click(w, 14045);
                                        EXPECT_TRUE(w->isVisible());
                                        Click(w, 14014);
                                      }}));
  EXPECT_EQ("", login);
  EXPECT_EQ("The password for this user is undefined. Please contact administrator or users manager.", Texts().back());
}

TEST_F(DialogTest, NoMatchingLoginLeavesLoginDisabled) {
  Open(kLkc4ModuleName);
  std::string login = "zed";
  Login(login, {[](QWidget* w) {
          EXPECT_EQ(-1, Control<QComboBox>(w, 14046)->currentIndex());
          EXPECT_FALSE(Control<QPushButton>(w, 14045)->isEnabled());
          Control<QComboBox>(w, 14046)->setCurrentIndex(0);
          emit Control<QComboBox>(w, 14046)->activated(0);  // as the operator picks it
          EXPECT_TRUE(Control<QPushButton>(w, 14045)->isEnabled());
          Click(w, 14014);
        }});
}

TEST_F(DialogTest, Lkc2LoginGoesThroughTheSafePad) {
  Open(kLkc2ModuleName);
  std::string login;
  ui_.answerPrompts({std::nullopt, std::string("135790")});
  ASSERT_EQ(nbx::ui::kIdOk, Login(login, {[](QWidget* w) {
                                        Control<QComboBox>(w, 14046)->setCurrentIndex(1);  // "bob"
                                        Click(w, 14045);  // refused at the pad: the dialog stays
                                        EXPECT_TRUE(w->isVisible());
                                        EXPECT_TRUE(w->isEnabled());
                                        Click(w, 14045);
                                      }}));
  EXPECT_EQ("bob", login);
  int refusals = 0;
  for (const std::string& t : Texts()) refusals += t.find("Cannot login to cryptographic card (error 0x") == 0;
  EXPECT_EQ(1, refusals);
}

TEST_F(DialogTest, NewUserGetsPasswordDataMadeWithTheAdministratorsPassword) {
  Open(kLkc4ModuleName);
  auto* prof = new CProfile(RightsNbx);
  prof->m_name = "Ops";
  profiles_.push_back(prof);
  std::string admin;
  ASSERT_EQ(0, MakeFirstPasswordData(*session_, token_.userPin, "adminpw", admin));
  SetAdministratorPasswordData(admin);
  auto fill = [](QWidget* w, const char* login) {
    Type(w, 14009, login);
    Control<QComboBox>(w, 14007)->setCurrentIndex(0);
    Type(w, 14015, "carol-pw");
    Type(w, 14017, "carol-pw");
  };
  CNewUserDialog dlg(session_.get(), &profiles_, &users_, RightsNbx, "Administrator", nullptr);
  ASSERT_EQ(nbx::ui::kIdOk, RunDialogs([&] { return dlg.DoModal(); },
                                       {[&](QWidget* w) {
                                          EXPECT_FALSE(Control<QCheckBox>(w, 14016)->isVisible());
                                          // Taken logins are refused before any card call.
                                          for (const char* taken : {"bob", "Administrator"}) {
                                            fill(w, taken);
                                            Click(w, 14013);
                                            EXPECT_TRUE(w->isVisible());
                                          }
                                          fill(w, "carol");
                                          ClickLater(w, 14013);
                                        },
                                        [](QWidget* w) {
                                          EXPECT_EQ("Administrator password:", w->windowTitle().toStdString());
                                          Type(w, 14061, "adminpw");
                                          Click(w, nbx::ui::kIdOk);
                                        }}));
  auto texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ("A user with that name already exists.", texts[0]);
  EXPECT_NE(std::string::npos, texts[1].find("reserved for the administrator"));
  CUser* carol = FindUser(users_, "carol");
  ASSERT_NE(nullptr, carol);
  EXPECT_EQ("Ops", carol->m_profileName);
  std::string pin;
  EXPECT_EQ(0, CheckPasswordData(*session_, "carol", carol->m_passwordData, "carol-pw", pin));
  EXPECT_EQ(token_.userPin, pin);
  // The list was saved: it reads back from the file.
  CProfileList p;
  CUserList u;
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  EXPECT_NE(nullptr, FindUser(u, "carol"));
  ClearProfiles(p);
  ClearUsers(u);
}

TEST_F(DialogTest, ManagementDeletesOnConfirmationAndEmptiesTheButtons) {
  Open(kLkc2ModuleName);
  CUserMngtDialog dlg(session_.get(), &profiles_, &users_, "", RightsNbx, "Administrator", nullptr);
  ui_.answerMessages({nbx::ui::kIdCancel, nbx::ui::kIdOk});
  RunDialogs([&] { return dlg.DoModal(); }, {[](QWidget* w) {
               auto* list = Control<QTreeWidget>(w, 14005);
               ASSERT_EQ(1, list->topLevelItemCount());
               EXPECT_EQ("bob", list->topLevelItem(0)->text(0).toStdString());
               Click(w, 14004);  // cancelled
               EXPECT_EQ(1, list->topLevelItemCount());
               Click(w, 14004);
               EXPECT_EQ(0, list->topLevelItemCount());
               EXPECT_FALSE(Control<QPushButton>(w, 14003)->isEnabled());
               EXPECT_FALSE(Control<QPushButton>(w, 14004)->isEnabled());
               Click(w, nbx::ui::kIdOk);
             }});
  EXPECT_TRUE(users_.empty());
  EXPECT_EQ("Do you really want to delete user \"bob\"?", Texts().front());
}

}  // namespace
