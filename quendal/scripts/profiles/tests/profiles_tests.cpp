// The profiles' defaults and stored bytes, against hand-written bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "model/system.h"
#include "model_test_util.h"
#include "platform/archive/file.h"
#include "profiles/profiles.h"

using ProfileBytes = std::vector<std::uint8_t>;

namespace {

// Returns the bytes that Serialize writes. The archive is closed and destroyed before Detach takes
// them, so no output can still be pending.
template <class P>
ProfileBytes store(P& profile) {
  nbx::archive::MemoryFile file;
  {
    nbx::archive::Archive ar(file, nbx::archive::Archive::store);
    profile.Serialize(ar);
    ar.Close();
  }
  return file.Detach();
}

// Reads over the profile it is given, so members that the stream does not carry keep what the
// caller set.
template <class P>
void load(const ProfileBytes& bytes, P& profile) {
  nbx::archive::MemoryFile file(bytes.data(), bytes.size());
  nbx::archive::Archive ar(file, nbx::archive::Archive::load);
  profile.Serialize(ar);
}

// One length byte, then the characters: "sec" gives 3, 's', 'e', 'c', and an empty text the single
// byte 0. The size must fit in that byte.
void text(ProfileBytes& b, const std::string& s) {
  b.push_back(static_cast<std::uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
// Lowest byte first on any machine: 1400 is 0x578 and gives 78 05 00 00. The unsigned cast keeps
// the shift well defined for negative values.
void int32(ProfileBytes& b, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
// Lowest byte first: 443 is 0x01BB and gives BB 01.
void word(ProfileBytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

TEST(Profiles, DeviceSecurityDefaultsAndStoredBytes) {
  CVpnDeviceSecurityProfile p;
  EXPECT_EQ(p.GetKind(), 2);
  EXPECT_EQ(p.m_xPolicy, "Drop");
  EXPECT_EQ(p.m_yPolicy, "Forward");
  EXPECT_EQ(p.m_uPolicy, "Forward");
  EXPECT_EQ(p.m_zPolicy, "Automatic");
  EXPECT_EQ(p.m_sPolicy, "Don't verify");
  // Memory order: A1 A2, ARP RARP, six routing flags, B1 B2, three ports, 18 ICMP types, then the
  // record's integer 1 on its own four bytes.
  std::vector<unsigned char> memory(p.m_filters, p.m_filters + sizeof p.m_filters);
  std::vector<unsigned char> expected = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
  // Three ports and 18 ICMP types fill offsets 12 to 32. Three zero bytes then bring the integer
  // to offset 36, where its 1 is expected lowest byte first.
  expected.insert(expected.end(), 21, 1);
  expected.insert(expected.end(), {0, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(memory, expected);
  p.m_name = "sec";
  p.m_description = "d";
  ProfileBytes want;
  text(want, "sec");
  text(want, "d");
  text(want, "");
  // Authentication pairs (the first 1, 0), network pairs, ZEPH pairs.
  int32(want, 1);
  // With the 1 above, eight authentication values, ten network values and eight ZEPH values: 4, 5
  // and 4 pairs.
  for (int i = 0; i < 7 + 10 + 8; ++i) int32(want, 0);
  // The flags in archive order: ICMP, ports, routing, B1 B2, A1 A2, ARP RARP.
  want.insert(want.end(), 18 + 3 + 6, 1);
  want.insert(want.end(), {0, 0, 0, 0, 1, 1});
  // The two supervisor lists, each empty and so just a count of 0 in two bytes.
  word(want, 0);
  word(want, 0);
  EXPECT_EQ(store(p), want);
}

TEST(Profiles, DeviceSecurityRoundTripKeepsItsValuesButNotItsTexts) {
  CVpnDeviceSecurityProfile p;
  p.m_name = "n";
  p.m_comments = "c";
  p.CAuthAlarms::SetPair(2, 7, 3600);
  p.CNetAlarms::SetPair(4, 9, 60);
  p.CNetAlarmsZEPH::SetPair(0, 5, 10);
  p.m_filters[2] = 0;          // ARP filtered
  p.m_filters[36] = 7;         // the integer is not stored
  p.m_xPolicy = "changed";
  ProfileBytes bytes = store(p);
  CVpnDeviceSecurityProfile q;
  // p holds 7 here, so finding 1 after the load shows that the integer was not taken from the
  // bytes.
  q.m_filters[36] = 1;
  // Clears the default first pair, so that its count of 1 can come back only from the stored
  // bytes.
  q.CAuthAlarms::SetPair(0, 0, 0);
  load(bytes, q);
  EXPECT_EQ(q.m_name, "n");
  EXPECT_EQ(q.m_comments, "c");
  EXPECT_EQ(q.CAuthAlarms::GetCount(0), 1);
  EXPECT_EQ(q.CAuthAlarms::GetCount(2), 7);
  EXPECT_EQ(q.CNetAlarms::GetPeriod(4), 60);
  EXPECT_EQ(q.CNetAlarmsZEPH::GetCount(0), 5);
  EXPECT_EQ(q.m_filters[2], 0);
  EXPECT_EQ(q.m_filters[36], 1);
  EXPECT_EQ(q.m_xPolicy, "Drop");
}

TEST(Profiles, HostSecurityAndNetworkProfiles) {
  CVpnHostSecurityProfile h;
  EXPECT_EQ(h.GetKind(), 3);
  EXPECT_EQ(h.m_securityLevel, 1);
  EXPECT_TRUE(h.m_ports.empty());
  EXPECT_EQ(h.m_allowed, 0);
  h.m_name = "h";
  h.m_securityLevel = 5;
  h.m_allowed = 5;
  h.m_ports = {80, 443};
  ProfileBytes want;
  text(want, "h");
  text(want, "");
  text(want, "");
  word(want, 5);
  want.push_back(5);  // the flag's low byte
  word(want, 2);
  word(want, 80);
  word(want, 443);
  EXPECT_EQ(store(h), want);
  CVpnHostSecurityProfile back;
  load(want, back);
  // Stored as 5 but loaded as 1, since loading reduces the flag to 0 or 1.
  EXPECT_EQ(back.m_allowed, 1);
  EXPECT_EQ(back.m_securityLevel, 5);
  EXPECT_EQ(back.m_ports, (std::vector<std::uint16_t>{80, 443}));

  CVpnDeviceNetworkProfile n;
  EXPECT_EQ(n.GetKind(), 1);
  n.m_mtu = 1400;
  n.m_compression = 1;
  ProfileBytes net;
  text(net, "");
  text(net, "");
  text(net, "");
  int32(net, 1400);
  int32(net, 1);
  EXPECT_EQ(store(n), net);
  // Constructing, storing and loading profiles has entered none of them in the lists.
  EXPECT_TRUE(NetworkProfileList().empty() && DeviceSecurityProfileList().empty() && HostSecurityProfileList().empty());
}

TEST(Profiles, SupervisorsAsObjectReferencesOfTheDocumentArchive) {
  ModelState state;
  ViewRoots roots;
  auto* sup = new CVpnSupervisor("sup", 0x0A00000A, 6, 1);
  roots.topology->AddChild(sup);
  CVpnDeviceSecurityProfile p;
  p.m_pathThruSupervisors = {sup};
  p.m_getTrapSupervisors = {sup, sup};
  const ProfileBytes bytes = store(p);
  CVpnDeviceSecurityProfile q;
  nbx::archive::MemoryFile file(bytes.data(), bytes.size());
  {
    nbx::archive::Archive ar(file, nbx::archive::Archive::load);
    q.Serialize(ar);
  }
  ASSERT_EQ(q.m_pathThruSupervisors.size(), 1u);
  ASSERT_EQ(q.m_getTrapSupervisors.size(), 2u);
  // One object, read once and then referred to.
  EXPECT_EQ(q.m_getTrapSupervisors[0], q.m_pathThruSupervisors[0]);
  EXPECT_EQ(q.m_getTrapSupervisors[1], q.m_pathThruSupervisors[0]);
  ASSERT_NE(q.m_pathThruSupervisors[0], sup);
  EXPECT_STREQ(q.m_pathThruSupervisors[0]->GetName(), "sup");
  // The three pointers name one object that q does not own, so it is deleted here exactly once;
  // sup itself stays in the tree.
  delete q.m_pathThruSupervisors[0];
}
