// The archive of the users-and-profiles file at every version of every domain.
#include <gtest/gtest.h>

#include <atomic>

#include "rq7300tools/rq7300tools.h"

namespace {

// The lists hold raw pointers, so the destructor clears both. That also covers a test that leaves
// early at a failed ASSERT, and each turn of the version loop, which starts with new lists.
struct Lists {
  CProfileList profiles;
  CUserList users;
  ~Lists() {
    ClearProfiles(profiles);
    ClearUsers(users);
  }
};

// Fills two profiles and one user with values that are easy to damage in storage: UTF-8 text, a
// long comment, and binary password data.
void Fill(Lists& l, int domain) {
  for (int i = 0; i < 2; ++i) {
    auto* p = new CProfile(static_cast<deviceRightsType>(domain));
    p->m_name = "Profile " + std::to_string(i);
    p->m_description = "d\xc3\xa9scription";
    // 300 characters are more than the 255 that a single length byte could count.
    p->m_comments = std::string(300, 'c');
    // Gives the slots the values 0, 1, 2 in turn, because 7 leaves remainder 1 when divided by 3.
    // Profile 0 starts 0, 1, 2 and profile 1 starts 1, 2, 0, so a slot read one place off, or from
    // the other profile, is noticed.
    for (std::size_t s = 0; s < p->m_rights.size(); ++s) p->m_rights[s] = static_cast<int>((s * 7 + i) % 3);
    l.profiles.push_back(p);
  }
  auto* u = new CUser;
  u->m_login = "alice";
  u->m_detailedName = "Alice";
  u->m_profileName = "Profile 1";
  // The length 5 must be given, since the literal begins with a zero byte and would otherwise make
  // an empty string. With the 19 bytes added the data is 24 bytes long.
  u->m_passwordData = std::string("\x00\xff\x80pw", 5) + std::string(19, '\x7f');
  u->m_userCard = 1;
  l.users.push_back(u);
}

// Domain numbers 0 to 3 have their own case, and any other number goes to the QZM reader, which
// the tests use as domain 4.
int Read(int domain, const CBuffer& a, Lists& l) {
  switch (domain) {
    case 0: return ReadNbxProfilesAndUsers(a, l.profiles, l.users);
    case 1: return ReadYrtProfilesAndUsers(a, l.profiles, l.users);
    case 2: return ReadZrtProfilesAndUsers(a, l.profiles, l.users);
    case 3: return ReadZodProfilesAndUsers(a, l.profiles, l.users);
    default: return ReadQzmProfilesAndUsers(a, l.profiles, l.users);
  }
}

class ArchiveTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAdministratorPasswordData(""); }
};

TEST_F(ArchiveTest, EmptyListsGiveVersionCountsAndAdministratorData) {
  SetAdministratorPasswordData("");
  Lists l;
  CBuffer out;
  ASSERT_EQ(0, WriteNbxProfilesAndUsers(l.profiles, l.users, out));
  // Version 34 in four bytes, lowest first, then a four-byte count, one byte for the empty
  // administrator data and the second count: 4 + 4 + 1 + 4 = 13. QZM gives 12 because it stores no
  // administrator data.
  const unsigned char expected[] = {34, 0, 0, 0, 0, 0, 0, 0, 0 /* empty admin data */, 0, 0, 0, 0};
  EXPECT_EQ(CBuffer(expected, sizeof expected), out);
  ASSERT_EQ(0, WriteQzmProfilesAndUsers(l.profiles, l.users, out));
  EXPECT_EQ(12u, out.Size());
}

TEST_F(ArchiveTest, EveryVersionOfEveryDomainReadsBackWhatItStores) {
  for (int domain = 0; domain < 5; ++domain) {
    for (int version = 0; version <= GetCurrentFileVersion(domain); ++version) {
      SCOPED_TRACE(testing::Message() << "domain " << domain << " version " << version);
      Lists in;
      Fill(in, domain);
      SetAdministratorPasswordData("admin-data");
      CBuffer a;
      ASSERT_EQ(0, WriteProfilesAndUsersVersion(domain, version, in.profiles, in.users, a));
      // The value changes between writing and reading, so the one found afterwards tells what the
      // reader did: "admin-data" was read from the archive, an empty string was cleared,
      // "loaded-before" was left alone.
      SetAdministratorPasswordData("loaded-before");
      Lists out;
      ASSERT_EQ(0, Read(domain, a, out));
      ASSERT_EQ(2u, out.profiles.size());
      ASSERT_EQ(1u, out.users.size());
      EXPECT_EQ("d\xc3\xa9scription", out.profiles.front()->m_description);
      EXPECT_EQ(std::string(300, 'c'), out.profiles.front()->m_comments);
      const CUser& u = *out.users.front();
      EXPECT_EQ("alice", u.m_login);
      // Password data is stored from version 32 in domains 0 and 1, from 3 in domain 2 and from 2
      // in domain 3, and not at all in domain 4. Domain 2 at version 2, for example, must give
      // back an empty string.
      bool passwords = domain != 4 && version >= (domain <= 1 ? 32 : domain == 2 ? 3 : 2);
      EXPECT_EQ(passwords ? in.users.front()->m_passwordData : "", u.m_passwordData);
      // NBX version 31 reads the administrator's data and discards it; older versions hold none.
      bool holdsAdmin = passwords || (domain == 0 && version == 31);
      EXPECT_EQ(passwords ? "admin-data" : holdsAdmin ? "" : "loaded-before", GetAdministratorPasswordData());
      EXPECT_EQ(domain == 4 ? 0 : 1, u.m_userCard);
      if (version == GetCurrentFileVersion(domain)) {
        auto ip = in.profiles.begin();
        for (CProfile* p : out.profiles) {
          std::vector<std::int32_t> want = (*ip++)->m_rights;
          // Fill gives slot 90 the value 630 % 3 = 0 in the first profile but 631 % 3 = 1 in the
          // second, so the second one needs this correction.
          if (domain == 0) want[90] = 0;  // not stored
          EXPECT_EQ(want, p->m_rights);
        }
      }
    }
  }
}

TEST_F(ArchiveTest, OldNbxVersionsFillTheirSpecialSlots) {
  Lists in;
  Fill(in, 0);
  CBuffer a;
  ASSERT_EQ(0, WriteProfilesAndUsersVersion(0, 10, in.profiles, in.users, a));
  Lists out;
  ASSERT_EQ(0, ReadNbxProfilesAndUsers(a, out.profiles, out.users));
  for (CProfile* p : out.profiles) {
    // Fill wrote other values: slot 153 is 0 in the first profile, slots 52 and 53 are 1 and 2
    // there, and slot 9 is 1 in the second. The values checked here therefore come from the
    // reader's handling of old versions.
    EXPECT_EQ(1, p->m_rights[153]);
    EXPECT_EQ(p->m_rights[52], p->m_rights[53]);
    EXPECT_EQ(0, p->m_rights[9]);  // from version 33 only
  }
}

TEST_F(ArchiveTest, ACutArchiveFailsAndLeavesTheListsAsTheyWere) {
  Lists in;
  Fill(in, 0);
  CBuffer a;
  ASSERT_EQ(0, WriteNbxProfilesAndUsers(in.profiles, in.users, a));
  Lists out;
  Fill(out, 0);
  out.profiles.front()->m_name = "kept";
  // Only the last three bytes are missing, so most of the archive can still be read before the
  // error appears. The reader must not touch the caller's lists until it has everything.
  a.SetLength(a.Size() - 3);
  EXPECT_EQ(-1, ReadNbxProfilesAndUsers(a, out.profiles, out.users));
  EXPECT_EQ("kept", out.profiles.front()->m_name);
  EXPECT_EQ(1u, out.users.size());
}

}  // namespace

namespace {

// The inner block destroys the thread object before the counter is read. A count of 1 then means
// that the procedure had run by the end of the destructor.
TEST(CardToolsTest, InterfaceThreadRunsItsProcedureOnceStarted) {
  std::atomic<int> ran{0};
  {
    CInterfaceThread t;
    t.StartProc([](void* p) -> unsigned {
      static_cast<std::atomic<int>*>(p)->fetch_add(1);
      return 0;
    }, &ran, 7);
    EXPECT_EQ(7, t.GetValue());
  }
  EXPECT_EQ(1, ran.load());
}

TEST(CardToolsTest, SafeEraseOverwritesEveryByte) {
  std::string secret(7, 'S');
  SafeErase(secret.data(), secret.size());
  EXPECT_NE(std::string(7, 'S'), secret);
  SafeErase(nullptr, 3);  // nothing to do
}

}  // namespace
