// The profile property sheet, its rights pages and the details list, and the profiles management
// dialog, in real widgets offscreen.
#include <QListWidget>
#include <QPushButton>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/card_session.h"
#include "platform/testing/gui.h"
#include "platform/ui/presenter.h"
#include "platform/ui/list_ctrl.h"
#include "rq7300tools/profilesheet.h"

namespace {

using nbx::test::control;

// Runs `show` with `script` on its window and `nested` on the one the script opens.
int RunModal(const std::function<int()>& show, const nbx::test::ModalScript& script,
             const nbx::test::ModalScript& nested = {}) {
  // Scripts go in the order their windows open. An empty `nested` is left out, so a show that
  // opens no second window passes a single script.
  std::vector<nbx::test::ModalScript> scripts{script};
  if (nested) scripts.push_back(nested);
  return nbx::test::driveModals(show, scripts);
}

// Gives each test an open card session and its own profile and user lists, which the dialogs under
// test edit in place through pointers. Users refer to profiles by name, not by pointer, so a
// rename has to reach both lists.
class SheetTest : public ::testing::Test {
 protected:
  // The session must be open before the keys are made in it. A failed ASSERT returns from here, so
  // no key is generated through an unopened session.
  void SetUp() override {
    ASSERT_TRUE(card_.open(kLkc4ModuleName));
    GenerateRightsSignatureKey(*session_, RightsNbx);
    GenerateRightsEncryptionKey(*session_, RightsNbx);
  }
  // The lists hold raw pointers made with `new` in AddProfile, so they are cleared explicitly,
  // before the session closes.
  void TearDown() override {
    ClearProfiles(profiles_);
    ClearUsers(users_);
    card_.close();
  }
  // Adds a profile and one user tied to it by name. The returned pointer stays in `profiles_`, so
  // a test may still alter the profile through it but must not delete it.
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
  // Counts over every message recorded so far, so the result is cumulative: 1 after the first OK
  // press, 2 after the second.
  int Warnings() const {
    int n = 0;
    for (auto& r : ui_.records()) n += r.message.text.find("Do you want to save the profile anyway?") != std::string::npos;
    return n;
  }

  // Must stay declared before `session_` and `ui_`, which are references bound to its members.
  nbx::test::CardSession card_;
  std::unique_ptr<CCryptoSession>& session_ = card_.session;
  nbx::ui::ScriptedPresenter& ui_ = card_.ui;
  CProfileList profiles_;
  CUserList users_;
};

TEST_F(SheetTest, NewProfileIsStoredOncePerPressAfterItsWarning) {
  CProfilePropertySheet sheet(session_.get(), nullptr, &profiles_, &users_, RightsNbx, nullptr, 0, 0);
  ASSERT_EQ(7, sheet.GetPageCount());
  // Answers are queued before the sheet runs: No meets the first OK press, Yes the second.
  ui_.answerMessages({nbx::ui::kIdNo, nbx::ui::kIdYes});
  int r = RunModal([&] { return sheet.DoModal(); }, [&](QWidget* w) {
    control<QLineEdit>(sheet.GetPage(0), IDC_PROFILE_NAME)->setText("  Operators  ");
    sheet.SetActivePage(2);  // Scripting
    auto* list = control<QListWidget>(sheet.GetPage(2), IDC_CATEGORIES);
    // An ASSERT inside a script returns from the lambda only; the checks after RunModal still run.
    ASSERT_EQ(3, list->count());
    list->item(0)->setCheckState(Qt::Checked);
    control<QPushButton>(w, nbx::ui::kIdOk)->click();  // warning declined: stays open
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(1, Warnings());
    control<QPushButton>(w, nbx::ui::kIdOk)->click();
  });
  EXPECT_EQ(nbx::ui::kIdOk, r);
  EXPECT_EQ(2, Warnings());
  // OK was pressed twice, yet the declined press must leave nothing behind in the list.
  ASSERT_EQ(1u, profiles_.size());
  EXPECT_EQ(sheet.GetProfile(), profiles_.front());
  EXPECT_EQ("Operators", profiles_.front()->m_name);
  EXPECT_EQ(1, profiles_.front()->m_rights[0]);
  // Reading back into fresh lists checks what was stored, independently of the objects in memory.
  // TearDown does not know these lists, so they are cleared here.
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
        auto* name = control<QLineEdit>(sheet.GetPage(0), IDC_PROFILE_NAME);
        name->setText("Other");  // taken
        sheet.PressButton(nbx::ui::kIdApplyNow);  // Apply
        ASSERT_FALSE(ui_.records().empty());
        EXPECT_EQ("A profile with that name already exists.", ui_.records().back().message.text);
        name->setText("Ops 2");
        sheet.PressButton(nbx::ui::kIdApplyNow);
        // Apply alone must move alice to the new name, while the sheet is still open.
        EXPECT_EQ("Ops 2", users_.front()->m_profileName);
        sheet.SetActivePage(1);  // NBX management
        auto* list = control<QListWidget>(sheet.GetPage(1), IDC_CATEGORIES);
        list->setCurrentRow(0);  // "Manage users and profiles"
        ASSERT_TRUE(control<QPushButton>(sheet.GetPage(1), IDC_DETAILS)->isEnabled());
        control<QPushButton>(sheet.GetPage(1), IDC_DETAILS)->click();  // the details list (nested)
        // One of the four detail lines is checked, so the category is neither full nor empty.
        EXPECT_EQ(Qt::PartiallyChecked, list->item(0)->checkState());
        sheet.SetActivePage(0);
        name->setText("Ops 3");
        control<QPushButton>(w, nbx::ui::kIdOk)->click();
      },
      [](QWidget* details) {
        auto* lines = control<QListWidget>(details, IDC_COMMANDS);
        ASSERT_EQ(4, lines->count());
        lines->item(0)->setCheckState(Qt::Checked);  // "Manage users" only
        control<QPushButton>(details, IDC_DETAILS_OK)->click();
      });
  EXPECT_EQ("Ops 3", ops->m_name);
  EXPECT_EQ("Ops 3", users_.front()->m_profileName);
  // Bob's profile was not renamed, so his reference must not move.
  EXPECT_EQ("Other", users_.back()->m_profileName);
  // A partly granted category is stored as 2, its first command as 1 and the next, left unchecked,
  // as 0. The 2 is not Qt's own value, since Qt::PartiallyChecked is 1.
  EXPECT_EQ(2, ops->m_rights[21]);
  EXPECT_EQ(1, ops->m_rights[22]);
  EXPECT_EQ(0, ops->m_rights[23]);
}

TEST_F(SheetTest, DisplayOnlySheetChangesNothing) {
  CProfile* ops = AddProfile("Ops", "alice");
  ops->m_rights[0] = 1;
  // The 1 before the last argument makes this sheet display-only; the other tests pass 0 there.
  CProfilePropertySheet sheet(session_.get(), ops, &profiles_, &users_, RightsNbx, nullptr, 1, 0);
  RunModal([&] { return sheet.DoModal(); }, [&](QWidget* w) {
    EXPECT_FALSE(control<QPushButton>(w, nbx::ui::kIdOk)->isEnabled());
    EXPECT_TRUE(control<QLineEdit>(sheet.GetPage(0), IDC_PROFILE_NAME)->isReadOnly());
    sheet.SetActivePage(2);
    auto* list = control<QListWidget>(sheet.GetPage(2), IDC_CATEGORIES);
    // setCheckState works from code even on an item the user cannot edit, so the page itself has
    // to put the check back.
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Qt::Checked, list->item(0)->checkState());
  });
  EXPECT_EQ(1, ops->m_rights[0]);
}

TEST_F(SheetTest, ProfileHeldByAUserIsNotDeleted) {
  AddProfile("Ops", "alice");
  // Bob's profile becomes "Spare" and bob is moved to "Ops", leaving "Ops" with two holders and
  // "Spare" with none.
  AddProfile("Ops", "bob")->m_name = "Spare";
  users_.back()->m_profileName = "Ops";
  CProfileMngtDialog dlg(session_.get(), &profiles_, &users_, "", RightsNbx, nullptr);
  ui_.answerMessages({nbx::ui::kIdOk, nbx::ui::kIdOk, nbx::ui::kIdOk});
  RunModal([&] { return dlg.DoModal(); }, [&](QWidget* w) {
    auto* list = control<nbx::ui::ListCtrl>(w, IDC_PROFILE_LIST);
    ASSERT_EQ(2, list->GetItemCount());
    // No row is selected by the script, so this relies on the dialog opening with the first one
    // selected. The refusal names only alice, the first holder.
    control<QPushButton>(w, IDC_DELETE_PROFILE)->click();  // "Ops", held by alice and bob
    EXPECT_EQ("Cannot delete profile \"Ops\".\nProfile used by user \"alice\".", ui_.records().back().message.text);
    list->SetItemState(1, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
    control<QPushButton>(w, IDC_DELETE_PROFILE)->click();  // "Spare"
    EXPECT_EQ(1, list->GetItemCount());
    control<QPushButton>(w, nbx::ui::kIdOk)->click();
  });
  ASSERT_EQ(1u, profiles_.size());
  EXPECT_EQ("Ops", profiles_.front()->m_name);
}

}  // namespace
