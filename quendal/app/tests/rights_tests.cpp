// The command rights table against the users and rights library.
#include <gtest/gtest.h>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "loggedinuser.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"

namespace {

class RightsTest : public ::testing::Test {
 protected:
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
    std::optional<int> right;
  };
  const Case cases[] = {{57664, -1}, {32834, -1}, {32972, -1}, {32979, 0},     {33087, 116}, {33090, 116},
                        {57600, 91}, {57603, 92}, {33362, 178}, {33335, 181}, {32787, std::nullopt},
                        {1, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(c.right, CommandRight(c.command)) << c.command;
}

TEST_F(RightsTest, AboutIsAllowedWithEmptyListsAndAProfileDecidesTheOthers) {
  app_.m_strLogin = "nobody";
  EXPECT_EQ(1, CheckCommandUserRights(57664));
  EXPECT_EQ(0, CheckCommandUserRights(33087));
  GiveAlice({116});
  EXPECT_EQ(1, CheckCommandUserRights(33087));
  EXPECT_EQ(1, CheckCommandUserRights(33090));
  EXPECT_EQ(0, CheckCommandUserRights(57603));
  EXPECT_EQ(1, GetCurrentUserCommandRights(116));
  EXPECT_EQ(0, GetCurrentUserCommandRights(14));
  app_.m_strLogin = GetAdministratorLogin();
  EXPECT_EQ(1, CheckCommandUserRights(57603));
  EXPECT_EQ(1, CheckCommandUIRight(33351));
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(RightsTest, AnUnknownIdShowsItsMessageOnlyForAnExplicitCommand) {
  app_.m_strLogin = GetAdministratorLogin();
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(0, CheckCommandUIRight(40000));
  EXPECT_TRUE(ui_.messages().empty());
  EXPECT_EQ(0, CheckCommandUserRights(40000));
  EXPECT_EQ(0, CheckCommandUserRights(40000));
  ASSERT_EQ(2u, ui_.messages().size());
  EXPECT_EQ(IDS_NO_RIGHTS_FOR_COMMAND, ui_.messages()[0].stringId);
}

}  // namespace
