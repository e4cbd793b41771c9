// Rights domains, their tables and the command rights check.
#include <gtest/gtest.h>

#include <set>

#include "platform/ui/presenter.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"

namespace {

// Both ends of a pair are included, so {4, 11} gives eight numbers and {29, 29} gives one.
std::set<unsigned> Range(std::initializer_list<std::pair<unsigned, unsigned>> r) {
  std::set<unsigned> s;
  for (auto [a, b] : r)
    for (unsigned i = a; i <= b; ++i) s.insert(i);
  return s;
}

// The user is linked to the profile only by the name "Ops", not by a pointer. Tests can therefore
// break the link by changing the text, and the rights are looked up through both lists.
class RightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* p = new CProfile(RightsNbx);
    p->m_name = "Ops";
    profiles_.push_back(p);
    auto* u = new CUser;
    u->m_login = "alice";
    u->m_profileName = "Ops";
    users_.push_back(u);
  }
  void TearDown() override {
    ClearUsers(users_);
    ClearProfiles(profiles_);
  }
  int Messages() const { return static_cast<int>(ui_.records().size()); }

  nbx::ui::ScriptedPresenter ui_;
  // Must stay declared after ui_: members are built in this order and destroyed in reverse, so the
  // scope ends while the presenter still exists.
  nbx::ui::PresenterScope scope_{ui_};
  CProfileList profiles_;
  CUserList users_;
};

TEST_F(RightsTest, EveryDomainKnowsExactlyItsCommandNumbersAndSlotsFitTheRecord) {
  // The position in this array is the domain number. The gaps between the ranges matter as much as
  // the ranges, because the sets are compared as a whole.
  const std::set<unsigned> known[] = {
      Range({{0, 1}, {4, 11}, {13, 145}, {153, 157}, {175, 177}}),
      Range({{0, 1}, {8, 12}, {14, 17}, {21, 23}, {29, 29}, {31, 45}, {75, 75}, {90, 94}, {96, 100},
             {116, 118}, {140, 157}}),
      Range({{0, 3}, {14, 15}, {98, 98}, {158, 172}}),
      Range({{0, 3}, {14, 15}, {173, 174}}),
      Range({{0, 0}})};
  for (int d = 0; d < 5; ++d) {
    std::set<unsigned> got;
    // Goes well past 177, the highest known number, so a table that accepts too much is noticed as
    // well. A negative slot means that the domain does not know the command.
    for (unsigned c = 0; c < 400; ++c) {
      int slot = GetCommandSlot(d, c);
      if (slot < 0) continue;
      got.insert(c);
      // The slot is used as an index into a profile's m_rights, so it must be below the size that
      // the domain gives the record.
      EXPECT_LT(slot, GetRightsSlotCount(d)) << d << " " << c;
    }
    EXPECT_EQ(known[d], got) << "domain " << d;
  }
  // Slots 0 to 60 mean the same in NBX and YRT: a command both know reads the same slot.
  for (unsigned c = 0; c < 200; ++c) {
    if (GetCommandSlot(0, c) >= 0 && GetCommandSlot(1, c) >= 0) {
      EXPECT_EQ(GetCommandSlot(0, c), GetCommandSlot(1, c)) << c;
    }
  }
  EXPECT_EQ(90, GetCommandSlot(0, 58));
  EXPECT_EQ(175u, CProfile(RightsNbx).m_rights.size());
  EXPECT_EQ(std::vector<std::int32_t>{0}, CProfile(RightsQzm).m_rights);
}

TEST_F(RightsTest, AdministratorIsAllowedEverythingWithoutAMessage) {
  EXPECT_EQ("Administrator", GetAdministratorLogin());
  // Neither command 999 nor domain 7 exists. The administrator is answered before either is looked
  // at, and before the lists, which may be empty.
  EXPECT_EQ(1, GetCommandUserRights(999, "Administrator", 7, profiles_, users_));
  CProfileList none;
  CUserList nobody;
  EXPECT_EQ(1, GetCommandUserRights(0, "Administrator", 0, none, nobody));
  EXPECT_EQ(0, Messages());
  // The name is compared with its case: "administrator" is an ordinary login that is not in the
  // list.
  EXPECT_EQ(0, GetCommandUserRights(0, "administrator", 0, profiles_, users_));
}

TEST_F(RightsTest, UsersAreAnsweredFromTheirProfileSlot) {
  CProfile& p = *profiles_.front();
  // Command 0 reads slot 22 in domain 0. All other slots stay 0, so command 1 is refused while
  // command 0 is allowed.
  p.m_rights[22] = 1;  // Manage users
  EXPECT_EQ(1, GetCommandUserRights(0, "alice", 0, profiles_, users_));
  EXPECT_EQ(0, GetCommandUserRights(1, "alice", 0, profiles_, users_));
  // Command 180 has no slot in the domain and is still allowed for a user who has a profile. Not
  // every unknown number is treated this way, as the loop below shows.
  EXPECT_EQ(1, GetCommandUserRights(180, "alice", 0, profiles_, users_));
  EXPECT_EQ(0, GetCommandUserRights(0, "Alice", 0, profiles_, users_));
  // An unknown domain gives -1, but only once the user has been found: "bob" is not in the list
  // and gets 0 for the same domain.
  EXPECT_EQ(-1, GetCommandUserRights(0, "alice", 5, profiles_, users_));
  EXPECT_EQ(0, GetCommandUserRights(0, "bob", 5, profiles_, users_));
  EXPECT_EQ(0, Messages());
  // These numbers lie in the gaps of domain 0. Each one is refused with its own message, hence the
  // count of five after the loop.
  for (unsigned c : {2u, 3u, 12u, 146u, 152u}) EXPECT_EQ(0, GetCommandUserRights(c, "alice", 0, profiles_, users_));
  ASSERT_EQ(5, Messages());
  EXPECT_EQ("Function not managed.", ui_.records().back().message.text);
  // A user whose profile is gone has no rights, not even the always-allowed ones.
  users_.front()->m_profileName = "ops";
  EXPECT_EQ(0, GetCommandUserRights(180, "alice", 0, profiles_, users_));
}

TEST_F(RightsTest, QzmProfileAnswersCommandZeroOnly) {
  CProfileList q;
  q.push_back(new CProfile(RightsQzm));
  q.front()->m_name = "Ops";
  q.front()->m_rights[0] = 1;
  EXPECT_EQ(1, GetCommandUserRights(0, "alice", 4, q, users_));
  // This domain knows only command 0, so the refusal of command 1 adds the single message counted
  // below.
  EXPECT_EQ(0, GetCommandUserRights(1, "alice", 4, q, users_));
  EXPECT_EQ(1, Messages());
  ClearProfiles(q);
}

}  // namespace

namespace {

// Makes a full rights record of the domain's size, with 1 in the listed slots and 0 elsewhere. The
// slots must be below that size, as they are used as plain indexes.
std::vector<std::int32_t> Allow(int domain, std::initializer_list<int> slots) {
  std::vector<std::int32_t> r(GetRightsSlotCount(domain), 0);
  for (int s : slots) r[s] = 1;
  return r;
}

TEST(ProfileChecks, FirstWarningInOrderIsChosen) {
  struct Case {
    int domain;
    std::initializer_list<int> allowed;
    unsigned warning;
  };
  // The rows build on each other. In domain 0, slot 88 alone gives 157; adding 37 removes that and
  // gives 159; adding 22 as well gives 158, because that rule is tried first. With 54 instead of
  // 22 nothing is left to warn about, and the result is 0.
  const Case cases[] = {
      {0, {}, 0},
      {0, {88}, 157},                // modifies without "Save configuration"
      {0, {37, 88, 22}, 158},        // users before the display rules
      {0, {37, 88}, 159},
      {0, {37, 88, 54}, 0},
      {0, {37, 153, 52}, 165},       // either display right missing
      {0, {37, 153, 52, 53}, 0},
      {0, {37, 99}, 163},            // the sub-manager address rule shares its text
      {0, {37, 122}, 176},
      {1, {56}, 157},
      {1, {37, 23}, 158},
      {1, {37, 52, 61}, 0},          // YRT knows only its two warnings
      {2, {1}, 158},
      {2, {1, 4}, 0},
      {3, {2}, 158},
      {4, {0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> r(GetRightsSlotCount(c.domain), 0);
    for (int s : c.allowed) r[s] = 1;
    EXPECT_EQ(c.warning, CheckProfileRights(c.domain, r)) << "domain " << c.domain;
  }
  // A shaded (2) right counts as allowed.
  std::vector<std::int32_t> shaded = Allow(0, {37});
  // Slot 22 is 2 here where the table above used 1, and the warning must be 158 in both cases.
  shaded[22] = 2;
  EXPECT_EQ(158u, CheckProfileRights(0, shaded));
}

TEST(ProfileChecks, TheOperatorDecidesAboutAWarning) {
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope(ui);
  // One answer for each of the first two calls. The third call has no warning to show, so it
  // returns true without a question, and only two records are expected.
  ui.answerMessages({nbx::ui::kIdNo, nbx::ui::kIdYes});
  EXPECT_FALSE(ConfirmProfileRights(0, Allow(0, {37, 22})));
  EXPECT_TRUE(ConfirmProfileRights(0, Allow(0, {37, 22})));
  EXPECT_TRUE(ConfirmProfileRights(4, Allow(4, {0})));
  ASSERT_EQ(2u, ui.records().size());
  EXPECT_EQ("Warning! Profile gives right to modify users and profiles but not to save them.\nDo you want to save "
            "the profile anyway?",
            ui.records()[0].message.text);
}

}  // namespace
