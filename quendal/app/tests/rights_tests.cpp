// The command rights table against the users and rights library.
#include <gtest/gtest.h>

#include "app/commandids.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "loggedinuser.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"

namespace {

// The rights functions take no application argument, yet their answers follow the login and lists
// of app_. It is declared last, so it is destroyed before the presenter and the home folder.
class RightsTest : public ::testing::Test {
 protected:
  // Runs while app_ still exists, so the lists filled by a login can be emptied before its
  // destructor.
  void TearDown() override {
    ClearUsers(app_.m_UserList);
    ClearProfiles(app_.m_ProfileList);
  }
  // A user "alice" whose profile grants `rights`.
  void GiveAlice(const std::vector<int>& rights) { nbx::test::LogInUserWithRights(app_, rights); }

  nbx::test::TempHome home_;
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  CQuendalApp app_;
};

TEST_F(RightsTest, TheTableGivesEachCommandItsRight) {
  struct Case {
    unsigned command;
    // An empty optional means the command is not in the table, while -1 marks a listed command
    // that needs no right. Since 0 is a real right number, test for presence, not for a nonzero
    // value.
    std::optional<int> right;
  };
  const Case cases[] = {{ID_APP_ABOUT, -1},
                        {ID_DROP_CANCEL, -1},
                        {ID_VIEW_UNTITLED, -1},
                        {ID_VIEW_USERS_MANAGEMENT, 0},
                        {ID_VIEW_CHANGE_DEVICES_BASE_KEYS, 116},
                        {ID_VIEW_CHANGE_DEVICE_BASE_KEY, 116},
                        {ID_FILE_NEW, 91},
                        {ID_FILE_SAVE, 92},
                        {ID_VIEW_DISPLAY_OCSP_CERTIFICATES, 178},
                        {ID_VIEW_UPDATE_SNAT_BY_DSCP, 181},
                        {ID_VIEW_REMOVE, std::nullopt},
                        {1, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(c.right, CommandRight(c.command)) << c.command;
}

TEST_F(RightsTest, AboutIsAllowedWithEmptyListsAndAProfileDecidesTheOthers) {
  // This login has no entry in the lists, so About passes without a user being found.
  app_.m_strLogin = "nobody";
  EXPECT_EQ(1, CheckCommandUserRights(ID_APP_ABOUT));
  EXPECT_EQ(0, CheckCommandUserRights(ID_VIEW_CHANGE_DEVICES_BASE_KEYS));
  GiveAlice({116});
  // Both base key commands map to right 116, so one granted right opens the two of them, while
  // saving needs 92 and stays closed.
  EXPECT_EQ(1, CheckCommandUserRights(ID_VIEW_CHANGE_DEVICES_BASE_KEYS));
  EXPECT_EQ(1, CheckCommandUserRights(ID_VIEW_CHANGE_DEVICE_BASE_KEY));
  EXPECT_EQ(0, CheckCommandUserRights(ID_FILE_SAVE));
  // Takes the right's number directly, with no lookup by command.
  EXPECT_EQ(1, GetCurrentUserCommandRights(116));
  EXPECT_EQ(0, GetCurrentUserCommandRights(14));
  // Just the login changes here; saving now passes although nothing granted right 92, so the
  // administrator does not depend on alice's profile.
  app_.m_strLogin = GetAdministratorLogin();
  EXPECT_EQ(1, CheckCommandUserRights(ID_FILE_SAVE));
  EXPECT_EQ(1, CheckCommandUIRight(ID_VIEW_UPDATE_EXTERNAL_CONFIGURATIONS));
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(RightsTest, AnUnknownIdShowsItsMessageOnlyForAnExplicitCommand) {
  app_.m_strLogin = GetAdministratorLogin();
  // The check for the state of a menu or button can run again and again, so it must refuse
  // silently however often it is called.
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(0, CheckCommandUIRight(40000));
  EXPECT_TRUE(ui_.messages().empty());
  // Even the administrator is refused an id that the table lacks, and the second call shows the
  // message again.
  EXPECT_EQ(0, CheckCommandUserRights(40000));
  EXPECT_EQ(0, CheckCommandUserRights(40000));
  ASSERT_EQ(2u, ui_.messages().size());
  EXPECT_EQ(IDS_NO_RIGHTS_FOR_COMMAND, ui_.messages()[0].stringId);
}

}  // namespace
