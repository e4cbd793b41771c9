// The profile property sheet, its rights pages and the details list, and the profiles management
// dialog, in real widgets offscreen.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/profilesheet.h"

namespace {

template <class T = QWidget>
T* Find(QWidget* root, int id) {
  T* w = root->findChild<T*>(QString::number(id));
  EXPECT_NE(w, nullptr) << "no control " << id;
  return w;
}

// Runs `show`, applying `script` to the first modal window and then `details` to each further one.
int RunModal(const std::function<int()>& show, const std::function<void(QWidget*)>& script,
             std::function<void(QWidget*)> nested = {}) {
  bool first = true;
  QWidget* top = nullptr;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (first) {
      first = false;
      top = w;
      QTimer::singleShot(0, w, [&, w] {
        script(w);
        if (w->isVisible())
          if (auto* d = dynamic_cast<nbx::ui::Dialog*>(w)) d->OnCommand(nbx::ui::kIdCancel);
      });
    } else if (w != top && nested) {
      auto n = nested;
      nested = {};
      n(w);
    }
  });
  poll.start();
  return show();
}

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nbx::test::setCardModule(kLkc4ModuleName);
    token_ = nbx::test::makeToken("NBX CARD");
    ASSERT_TRUE(CPkcsContext::CreateInstance());
    ASSERT_TRUE(CCryptoService::Open());
    session_ = std::make_unique<CCryptoSession>(0);
    GenerateRightsSignatureKey(*session_, RightsNbx);
    GenerateRightsEncryptionKey(*session_, RightsNbx);
  }
  void TearDown() override {
    ClearProfiles(profiles_);
    ClearUsers(users_);
    session_.reset();
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
  CProfile* AddProfile(const char* name, const char* user) {
    auto* p = new CProfile(RightsNbx);
    p->m_name = name;
    p->m_rights[37] = 1;  // "Save configuration"
    profiles_.push_back(p);
    auto* u = new CUser;
    u->m_login = user;
    u->m_profileName = name;
    users_.push_back(u);
    return p;
  }
  int Warnings() const {
    int n = 0;
    for (auto& r : ui_.records()) n += r.message.text.find("Do you want to save the profile anyway?") != std::string::npos;
    return n;
  }

  nbx::test::TempHome home_{true};
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  CProfileList profiles_;
  CUserList users_;
};

TEST_F(SheetTest, NewProfileIsStoredOncePerPressAfterItsWarning) {
  CProfilePropertySheet sheet(session_.get(), nullptr, &profiles_, &users_, RightsNbx, nullptr, 0, 0);
  ASSERT_EQ(7, sheet.GetPageCount());
  ui_.answerMessages({nbx::ui::kIdNo, nbx::ui::kIdYes});
  int r = RunModal([&] { return sheet.DoModal(); }, [&](QWidget* w) {
    Find<QLineEdit>(sheet.GetPage(0), 14042)->setText("  Operators  ");
    sheet.SetActivePage(2);  // Scripting
    auto* list = Find<QListWidget>(sheet.GetPage(2), 14047);
    ASSERT_EQ(3, list->count());
    list->item(0)->setCheckState(Qt::Checked);
    Find<QPushButton>(w, nbx::ui::kIdOk)->click();  // warning declined: stays open
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(1, Warnings());
    Find<QPushButton>(w, nbx::ui::kIdOk)->click();
  });
  EXPECT_EQ(nbx::ui::kIdOk, r);
  EXPECT_EQ(2, Warnings());
  ASSERT_EQ(1u, profiles_.size());
  EXPECT_EQ(sheet.GetProfile(), profiles_.front());
  EXPECT_EQ("Operators", profiles_.front()->m_name);
  EXPECT_EQ(1, profiles_.front()->m_rights[0]);
  CProfileList p;
  CUserList u;
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  EXPECT_EQ("Operators", p.front()->m_name);
  ClearProfiles(p);
  ClearUsers(u);
}

TEST_F(SheetTest, RenameIsCarriedToTheUsersAndDetailsShadeTheCategory) {
  CProfile* ops = AddProfile("Ops", "alice");
  AddProfile("Other", "bob");
  CProfilePropertySheet sheet(session_.get(), ops, &profiles_, &users_, RightsNbx, nullptr, 0, 0);
  ui_.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdYes});
  RunModal(
      [&] { return sheet.DoModal(); },
      [&](QWidget* w) {
        auto* name = Find<QLineEdit>(sheet.GetPage(0), 14042);
        name->setText("Other");  // taken
        sheet.PressButton(12321);  // Apply
        ASSERT_FALSE(ui_.records().empty());
        EXPECT_EQ("A profile with that name already exists.", ui_.records().back().message.text);
        name->setText("Ops 2");
        sheet.PressButton(12321);
        EXPECT_EQ("Ops 2", users_.front()->m_profileName);
        sheet.SetActivePage(1);  // NBX management
        auto* list = Find<QListWidget>(sheet.GetPage(1), 14047);
        list->setCurrentRow(0);  // "Manage users and profiles"
        ASSERT_TRUE(Find<QPushButton>(sheet.GetPage(1), 14048)->isEnabled());
        Find<QPushButton>(sheet.GetPage(1), 14048)->click();  // the details list (nested)
        EXPECT_EQ(Qt::PartiallyChecked, list->item(0)->checkState());
        sheet.SetActivePage(0);
        name->setText("Ops 3");
        Find<QPushButton>(w, nbx::ui::kIdOk)->click();
      },
      [](QWidget* details) {
        auto* lines = Find<QListWidget>(details, 14049);
        ASSERT_EQ(4, lines->count());
        lines->item(0)->setCheckState(Qt::Checked);  // "Manage users" only
        Find<QPushButton>(details, 14054)->click();
      });
  EXPECT_EQ("Ops 3", ops->m_name);
  EXPECT_EQ("Ops 3", users_.front()->m_profileName);
  EXPECT_EQ("Other", users_.back()->m_profileName);
  EXPECT_EQ(2, ops->m_rights[21]);
  EXPECT_EQ(1, ops->m_rights[22]);
  EXPECT_EQ(0, ops->m_rights[23]);
}

TEST_F(SheetTest, DisplayOnlySheetChangesNothing) {
  CProfile* ops = AddProfile("Ops", "alice");
  ops->m_rights[0] = 1;
  CProfilePropertySheet sheet(session_.get(), ops, &profiles_, &users_, RightsNbx, nullptr, 1, 0);
  RunModal([&] { return sheet.DoModal(); }, [&](QWidget* w) {
    EXPECT_FALSE(Find<QPushButton>(w, nbx::ui::kIdOk)->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>(sheet.GetPage(0), 14042)->isReadOnly());
    sheet.SetActivePage(2);
    auto* list = Find<QListWidget>(sheet.GetPage(2), 14047);
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Qt::Checked, list->item(0)->checkState());
  });
  EXPECT_EQ(1, ops->m_rights[0]);
}

TEST_F(SheetTest, ProfileHeldByAUserIsNotDeleted) {
  AddProfile("Ops", "alice");
  AddProfile("Ops", "bob")->m_name = "Spare";
  users_.back()->m_profileName = "Ops";
  CProfileMngtDialog dlg(session_.get(), &profiles_, &users_, "", RightsNbx, nullptr);
  ui_.answerMessages({nbx::ui::kIdOk, nbx::ui::kIdOk, nbx::ui::kIdOk});
  RunModal([&] { return dlg.DoModal(); }, [&](QWidget* w) {
    auto* list = Find<QTreeWidget>(w, 14041);
    ASSERT_EQ(2, list->topLevelItemCount());
    Find<QPushButton>(w, 14040)->click();  // "Ops", held by alice and bob
    EXPECT_EQ("Cannot delete profile \"Ops\".\nProfile used by user \"alice\".", ui_.records().back().message.text);
    list->setCurrentItem(list->topLevelItem(1));
    Find<QPushButton>(w, 14040)->click();  // "Spare"
    EXPECT_EQ(1, list->topLevelItemCount());
    Find<QPushButton>(w, nbx::ui::kIdOk)->click();
  });
  ASSERT_EQ(1u, profiles_.size());
  EXPECT_EQ("Ops", profiles_.front()->m_name);
}

}  // namespace
