// Domains, stations, systems, VLANs and the key objects' stored forms, by format version.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model/domain.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/vlan.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "zeph_test_util.h"

namespace {

// gtest builds a fresh fixture for each TEST_F, so state_ is set up before a test body and torn
// down after it. Tests that use state_ read reported messages from its presenter and set the
// workstation addresses through its host.
class ObjectsTest : public ::testing::Test {
 protected:
  ModelState state_;
};

// The CVpnObject part as a file of that version holds it.
Bytes& VpnObjectPart(Bytes& b, int v, const std::string& comments = "", std::uint32_t roles = 0) {
  // Roles are written from version 30 on and an empty list from 36 on, so a caller that passes
  // roles with version 16 gets a file without them. The buffer is returned so that calls can be
  // chained.
  b.str(comments);
  if (v >= 30) b.u32(roles);
  if (v >= 36) b.count(0);
  return b;
}

// The type and number are the raw values in the file, not what the domain reports after loading.
// The number is written from version 12 on; for earlier versions it is ignored.
struct DomainFile {
  int version;
  std::uint16_t type;
  std::uint32_t number;
};

// Writes a domain record field by field in file order, with each field present just in the
// versions that had it. The order matters as much as the gates: one field too many or too few
// shifts everything behind it.
Bytes DomainBytes(const DomainFile& f, const std::string& name = "dom") {
  Bytes b;
  b.newClass("CVpnDomain");
  VpnObjectPart(b, f.version);
  b.str(name);
  // Versions 17 to 29 hold a word here that no expectation uses. The loader has to step over it,
  // or the type and the counts behind it are read from the wrong place.
  if (f.version >= 17 && f.version <= 29) b.u32(0xDEADBEEF);
  if (f.version >= 13) b.u32(1);
  b.u16(f.type);
  // The OCSP policy starts at version 55. It is 2 here while older files load as 1, so the test
  // can tell a value read from the file from the default.
  if (f.version >= 55) b.u16(2);
  b.u32(3);  // transparent devices
  if (f.version >= 9) {
    // The first word is the keys combination and the second the all-protocols switch. They are
    // written as 0 and 1, the reverse of the 1 and 0 that a version 7 domain gets without them, so
    // a missed gate shows in both.
    b.u32(0).u32(1);
    if (f.version >= 45) b.u32(1);
  }
  if (f.version >= 12) {
    b.u32(f.number);
    // From version 34 on the root devices are a counted list, here empty. Before that there is a
    // single object reference, here null.
    if (f.version >= 34)
      b.count(0);
    else
      b.null();
  }
  if (f.version >= 35) b.null();
  if (f.version >= 55) b.null();
  return b;
}

TEST_F(ObjectsTest, DomainVersionGates) {
  // The first three members feed DomainBytes and the rest are what the loaded domain must report.
  // The cases sit on both sides of the version gates, such as 30 and 31 for the number.
  struct Case {
    DomainFile file;
    // The stored type is converted by version: type 5 becomes 8 in a version 7 file but 6 in a
    // version 10 file, while 7 in version 11 stays 7.
    std::uint16_t type;
    // Versions 7, 10 and 11 store no number and get the first free one, 33. Up to version 30 a
    // stored number is moved up by 32, so 5 becomes 37; from 31 on it is kept, so 40 stays 40.
    std::uint32_t number;
    std::uint32_t keysCombination, allProtocols, ike;
    std::uint16_t ocsp;
  } cases[] = {
      {{7, 4, 0}, 6, 33, 1, 0, 0, 1},    {{7, 5, 0}, 8, 33, 1, 0, 0, 1},    {{10, 5, 0}, 6, 33, 0, 1, 0, 1},
      {{11, 7, 0}, 7, 33, 0, 1, 0, 1},   {{20, 6, 5}, 6, 37, 0, 1, 0, 1},   {{30, 6, 5}, 6, 37, 0, 1, 0, 1},
      {{31, 6, 40}, 6, 40, 0, 1, 0, 1},  {{45, 7, 40}, 7, 40, 0, 1, 1, 1},  {{58, 8, 41}, 8, 41, 0, 1, 1, 2},
  };
  for (const Case& c : cases) {
    auto* d = LoadObject<CVpnDomain>(DomainBytes(c.file).b, c.file.version);
    ASSERT_NE(nullptr, d) << c.file.version;
    EXPECT_EQ(c.type, d->GetSecurityLevel()) << c.file.version;
    EXPECT_EQ(c.number, d->GetNumber()) << c.file.version;
    EXPECT_EQ(c.keysCombination, d->GetSystemsDataKeysCombination()) << c.file.version;
    EXPECT_EQ(c.allProtocols, d->GetAllIpProtocolsSecurization()) << c.file.version;
    EXPECT_EQ(c.ike != 0, d->IsIkeSaGeneration() != 0) << c.file.version;
    EXPECT_EQ(c.ocsp, d->GetOcspPolicy()) << c.file.version;
    EXPECT_EQ(3u, d->GetTransparentDevices());
    // The list holds this one domain because each pass deletes its own. The delete below also
    // frees number 33, which the version 7, 10 and 11 cases expect to be given again.
    EXPECT_EQ(1u, GetDomainViewDomainList()->size());
    delete d;
  }
}

TEST_F(ObjectsTest, DomainsWithoutNumberTakeTheNextFree) {
  std::vector<CVpnDomain*> loaded;
  // Version 11 is the last one without a stored number, so each load has to pick one itself: 33,
  // 34 and 35 in turn.
  for (int i = 0; i < 3; ++i) loaded.push_back(LoadObject<CVpnDomain>(DomainBytes({11, 6, 0}).b, 11));
  EXPECT_EQ(33u, loaded[0]->GetNumber());
  EXPECT_EQ(34u, loaded[1]->GetNumber());
  EXPECT_EQ(35u, loaded[2]->GetNumber());
  // Asking for a number that is in use makes Create return null instead of choosing another one.
  std::uint32_t taken = 34;
  EXPECT_EQ(nullptr, CVpnDomain::Create("x", 6, &taken));
  // This opens a gap between 33 and 35. The next domain must fill it with 34 rather than go on to
  // 36.
  delete loaded[1];
  CVpnDomain* next = CVpnDomain::Create("y", 6);
  EXPECT_EQ(34u, next->GetNumber());
  EXPECT_EQ(next, CVpnDomain::FindByNumber(34));
  EXPECT_EQ(next, CVpnDomain::FindByName("y"));
  // Look-ups by name search the list that belongs to the active view kind. Domain y was made under
  // kind 1, so kinds 0 and 3 do not find it, and kind 1 is put back before the domains are
  // destroyed.
  DefaultAppValues().activeViewKind = 0;
  EXPECT_EQ(nullptr, CVpnDomain::FindByName("y"));
  DefaultAppValues().activeViewKind = 3;
  EXPECT_EQ(nullptr, CVpnDomain::FindByName("y"));
  DefaultAppValues().activeViewKind = 1;
  delete next;
  delete loaded[0];
  delete loaded[2];
}

// Stores a domain, deletes it and loads the bytes again. The original goes first so that two
// domains with the same name and number never stand side by side.
TEST_F(ObjectsTest, DomainRoundTripsByteForByte) {
  CVpnDomain* d = CVpnDomain::Create("Paris", 7);
  d->SetComments("east side");
  d->SetRole(16);
  d->SetOcspPolicy(2);
  d->SetSasGenerationByIke(1);
  d->SetMulticast(1);
  auto bytes = StoreObject(d);
  delete d;
  auto* back = LoadObject<CVpnDomain>(bytes, 58);
  EXPECT_EQ("Paris", std::string(back->GetName()));
  EXPECT_EQ("east side", back->GetComments());
  EXPECT_EQ(16u, back->GetRole());
  EXPECT_EQ(0u, back->GetMulticast());  // memory only
  // Storing the loaded domain again and comparing all bytes also covers fields without an
  // expectation of their own, such as the OCSP policy and the IKE switch.
  EXPECT_EQ(bytes, StoreObject(back));
  delete back;
}

TEST_F(ObjectsTest, DomainDisplayAndRoleText) {
  CVpnDomain* d = CVpnDomain::Create("d", 6);
  XelDisplayInfo info;
  info.mask = 0x1 | 0x2 | 0x10;
  // Transparent devices are a counter, not a switch. The transparent image shows after three
  // increments, and three decrements bring the plain image back.
  for (int i = 0; i < 3; ++i) d->IncrementTransparentDevices();
  d->GetDisplayInfo(info);
  EXPECT_EQ(kImageTransparentDomain, info.image);
  EXPECT_EQ("Object type: Security Domain\nDomain type: 'System' \nSecurity: Tunnel-DES3", std::string(info.toolTip));
  for (int i = 0; i < 3; ++i) d->DecrementTransparentDevices();
  d->GetDisplayInfo(info);
  EXPECT_EQ(kImageDomain, info.image);
  // Role 16 changes both the image and the domain type text. The two extra tool tip lines appear
  // because the keys combination is now 0 and all protocols are on; the first tool tip above, at
  // the defaults, has neither.
  d->SetRole(16);
  d->SetSystemsDataKeysCombination(0);
  d->SetAllIpProtocolsSecurization(1);
  d->GetDisplayInfo(info);
  EXPECT_EQ(kImageRoleDomain, info.image);
  EXPECT_EQ(
      "Object type: Security Domain\nDomain type: 'Software Update' \nSecurity: Tunnel-DES3\nNo systems keys "
      "combination\nAll protocols encryption",
      std::string(info.toolTip));
  delete d;
}

TEST_F(ObjectsTest, RoleDomainNeedsEverySystemToCarryTheRole) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  // The domain's member systems are found through the tree, so the root is registered as the
  // domain view's root before the queries. It is unregistered before the subtree is deleted, or
  // the host would keep a pointer to a dead item.
  modelHost().setViewRoot(RootDomain, root);
  CVpnDomain* d = CVpnDomain::Create("d", 7);
  CXelTreeItem* di = root->AddChild(d);
  auto* h1 = new CVpnSystem("h1", 1, 0xFFFFFFFF, 6, 1);
  auto* h2 = new CVpnSystem("h2", 2, 0xFFFFFFFF, 6, 1);
  // 0x11 holds bit 0x10, which is role 16, next to bit 0x1. Setting h2 to 0x1 further down removes
  // just the 0x10 bit, and that alone makes the domain refuse the role.
  h1->SetRoles(0x11);
  h2->SetRoles(0x11);
  di->AddChild(h1);
  di->AddChild(h2);
  EXPECT_EQ(0, d->CanSetSecurityFeature(16));  // Tunnel-AES
  // With both hosts carrying the role, the security level is the one thing that changes here:
  // level 7 refuses role 16 and level 1 accepts it.
  d->SetSecurityLevel(1);
  EXPECT_EQ(1, d->CanSetSecurityFeature(16));
  h2->SetRoles(0x1);
  EXPECT_EQ(0, d->CanSetSecurityFeature(16));
  std::vector<CVpnSystem*> members;
  d->CollectMemberSystems(members);
  EXPECT_EQ((std::vector<CVpnSystem*>{h1, h2}), members);
  // A destroyed host leaves the domain's selected server.
  d->SetRoleServer(h1);
  d->SetOcspPrimaryServer(h1);
  // Deleting the host's one tree item destroys the host too. The domain named it in both server
  // fields, and both must become null instead of pointing at freed memory.
  delete h1->GetTreeItems(root)->front();
  EXPECT_EQ(nullptr, d->GetSelectedServer());
  EXPECT_EQ(nullptr, d->GetOcspPrimaryServer());
  modelHost().setViewRoot(RootDomain, nullptr);
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
}

TEST_F(ObjectsTest, ADestroyedHostLeavesEveryDomainThatStillNamesIt) {
  CVpnDomain* d = CVpnDomain::Create("d", 7);
  CVpnDomain* e = CVpnDomain::Create("e", 7);
  auto* h1 = new CVpnSystem("h1", 1, 0xFFFFFFFF, 6, 1);
  auto* h2 = new CVpnSystem("h2", 2, 0xFFFFFFFF, 6, 1);
  d->SetRoleServer(h1);
  d->SetOcspPrimaryServer(h1);
  e->SetOcspPrimaryServer(h2);
  // A working copy names h1 twice more and goes; d moves its selected server to h2.
  CVpnDomain* copy = CVpnDomain::CreateTemporaryCopy(d);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(h1, copy->GetSelectedServer());
  delete copy;
  d->SetRoleServer(h2);
  // Setting the same server a second time must leave no extra trace of h2 or h1. Deleting h1 then
  // clears d's OCSP server and leaves the selected server at h2.
  d->SetRoleServer(h2);
  delete h1;
  EXPECT_EQ(h2, d->GetSelectedServer());
  EXPECT_EQ(nullptr, d->GetOcspPrimaryServer());
  // e lets go of h2 before h2 is destroyed, while d still names it. The delete has to clear d's
  // field and cope with e no longer being involved.
  e->SetOcspPrimaryServer(nullptr);
  delete h2;
  EXPECT_EQ(nullptr, d->GetSelectedServer());
  EXPECT_EQ(nullptr, e->GetOcspPrimaryServer());
  delete d;
  delete e;
}

// One host sits inside a domain of level 5 and one directly under the root, so the same questions
// can be asked of an item with a domain above it and of one without.
TEST_F(ObjectsTest, DomainQueriesOfAnItem) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  CVpnDomain* d = CVpnDomain::Create("d", 5);
  CXelTreeItem* hi = root->AddChild(d)->AddChild(new CVpnSystem("h", 1, 0xFFFFFFFF, 6, 1));
  CXelTreeItem* outside = root->AddChild(new CVpnSystem("o", 2, 0xFFFFFFFF, 6, 1));
  EXPECT_EQ(0, IsOutsideAnyDomain(root, hi, nullptr));
  EXPECT_EQ(1, IsOutsideAnyDomain(root, outside, nullptr));
  EXPECT_EQ(0, IsNotInTransportDomain(root, hi, nullptr));
  EXPECT_EQ(0, IsNotInKeyCombinationDomain(root, hi, nullptr));
  EXPECT_EQ(1, HasNoDomainOrKeyCombination(root, outside, nullptr));
  int found = 0;
  // The return value and the out parameter move in opposite directions: 0 comes with found set to
  // 1, and 1 comes with found at 0.
  EXPECT_EQ(0, FindAesDomain(root, hi, &found));
  EXPECT_EQ(1, found);
  // found is reset by hand. Without this the 1 from the previous call would remain, and the 0
  // expected after FindCipherDomain would say nothing about that call.
  found = 0;
  EXPECT_EQ(1, FindCipherDomain(root, hi, &found));
  EXPECT_EQ(0, found);
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
}

// ---- Key objects ---------------------------------------------------------------------------------

Bytes& KdPart(Bytes& b, int v, std::uint32_t counter, const std::string& kd, const std::string& aes,
              std::vector<std::string> freeKd = {}, bool lists = true) {
  // Writes the Kd half of a system's keys: the name counter, an empty string and the Kd name, then
  // the AES name from version 15 on. Without lists the free-name lists are left out, the form of a
  // system that is not the first in its archive.
  b.u32(counter).str("").str(kd);
  if (v >= 15) b.str(aes);
  b.zeros(8);
  for (int i = 0; i < 8; ++i) b.u8(static_cast<std::uint8_t>(i + 1));
  if (lists) {
    b.count(static_cast<std::uint16_t>(freeKd.size()));
    for (auto& n : freeKd) b.str(n);
    if (v >= 15) b.count(0);
  }
  // The 24 bytes are the Kd value and the 32 bytes the AES one, which starts at version 15. The
  // different lengths and fill bytes let a test tell which buffer was read.
  b.buffer({}).buffer(std::vector<std::uint8_t>(24, 0xAA));
  if (v >= 15) b.buffer(std::vector<std::uint8_t>(32, 0xBB));
  // Three more buffers follow from version 30 on. The middle one, with two bytes, is the next Kd
  // value, so its size reads 2 from version 30 on and 0 before.
  if (v >= 30) b.buffer({}).buffer({1, 2}).buffer({});
  return b;
}

Bytes& KaPart(Bytes& b, int v, std::uint32_t counter, const std::string& ka, const std::string& sha,
              std::uint16_t spi, bool lists = true) {
  // Writes the Ka half in the same manner: counter, names, SPI, free-name lists and key buffers.
  // The SHA-1 name, list and value start at version 15, and two empty buffers are added from 30
  // on.
  b.u32(counter).str(ka);
  if (v >= 15) b.str(sha);
  b.u16(spi);
  // Files before version 36 hold one more word after the SPI. A loader that does not drop it would
  // take the count of the next list from these bytes.
  if (v < 36) b.u32(0x12345678);
  if (lists) {
    b.count(1).str("KA000009");
    if (v >= 15) b.count(0);
  }
  b.buffer(std::vector<std::uint8_t>(16, 0xCC));
  if (v >= 15) b.buffer(std::vector<std::uint8_t>(32, 0xDD));
  if (v >= 30) b.buffer({}).buffer({});
  return b;
}

Bytes SystemBytes(int v, const std::string& name, std::uint32_t address, std::uint16_t minSec, bool lists,
                  std::uint16_t spi) {
  // Writes a whole system record: common part, address data, the two key parts, port filter, DHCP
  // data and OCSP data. The counters 9 and 7 and the key names are distinct, so a mixed-up field
  // shows in the expectations.
  Bytes b;
  b.newClass("CVpnSystem");
  VpnObjectPart(b, v, "", 0x5);
  b.str(name);
  if (v >= 13) b.u32(1);
  b.u32(address);
  // Version 3 alone has this word between the address and the mask.
  if (v == 3) b.u32(0xFEEDFACE);
  b.u32(0xFFFFFFFF).u16(minSec);
  KdPart(b, v, 9, "KD000003", "KV000004", {"KD000001"}, lists);
  KaPart(b, v, 7, "KA000003", "KS000004", spi, lists);
  b.u8(1).count(1).u16(80);  // port filter
  if (v >= 14) {
    // DHCP data, from version 14 on: the enabled switch, one fixed entry and one range. The fixed
    // entry is an address followed by the words 1, 2 and 3, so words[2] must read 3.
    b.u32(1).count(1).u32(0x0A000005).u32(1).u32(2).u32(3).count(1).u32(0x0A000010).u32(0x0A000020);
  }
  // The OCSP URL was added later than the port but stands before it. Versions 55 and 56 therefore
  // hold a port without a URL, and such systems report 9090 with the default URL.
  if (v >= 57) b.str("ocsp/here");
  if (v >= 55) b.u32(9090);
  return b;
}

TEST_F(ObjectsTest, SystemVersionGates) {
  // The versions lie on both sides of the gates at 30, 36, 55 and 57, so a gate that is off by one
  // fails on a neighbouring case.
  for (int v : {16, 30, 35, 36, 55, 56, 57, 58}) {
    // Loading marks the SPI as used and sets the name counters. Both are global, so they are reset
    // before each version; otherwise a pass could succeed on what the previous one left behind.
    ClearSpiTable();
    ResetKeyNameCounters();
    auto* s = LoadObject<CVpnSystem>(SystemBytes(v, "h", 0x0A000001, 7, true, 10005).b, v);
    ASSERT_NE(nullptr, s) << v;
    EXPECT_EQ(v >= 30 ? 5u : 0u, s->GetRoles()) << v;
    EXPECT_EQ(7, s->GetMinimalSecurity());
    EXPECT_EQ("KD000003", s->GetKd().GetKdName());
    EXPECT_EQ("KV000004", s->GetKd().GetAesKdName());
    EXPECT_EQ(24u, s->GetKd().GetKdValue().Size());
    EXPECT_EQ(v >= 30 ? 2u : 0u, s->GetKd().GetKdNextValue().Size());
    EXPECT_EQ(9u, GetKeyNameState().nextKdNumber);
    EXPECT_EQ(7u, GetKeyNameState().nextKaNumber);
    EXPECT_EQ(std::vector<std::string>{"KD000001"}, GetKeyNameState().freeKdNames);
    EXPECT_EQ(10005, s->GetKa().GetSpi());
    EXPECT_TRUE(IsSpiUsed(10005));
    EXPECT_EQ(1u, s->IsDhcpEnabled());
    EXPECT_EQ(1u, s->GetDhcpFixed().size());
    EXPECT_EQ(3u, s->GetDhcpFixed()[0].words[2]);
    EXPECT_EQ(v >= 57 ? "ocsp/here" : "responder/ocsp", s->GetOcspUrl());
    EXPECT_EQ(v >= 55 ? 9090u : 8080u, s->GetOcspPortNumber());
    EXPECT_EQ((std::vector<std::uint16_t>{80}), s->GetPortFilter().ports);
    EXPECT_EQ(s, CVpnSystem::FindByName("h"));
    DefaultAppValues().openingDocument = 1;  // leaves the names and the number in place
    delete s;
    DefaultAppValues().openingDocument = 0;
  }
}

TEST_F(ObjectsTest, OldSystemFilesConvertSecurityAndSkipWords) {
  // Version 3 converts the minimal security from 5 to 8, whereas the version 16 and later files
  // above keep their 7 unchanged. The extra word of that version has to be skipped on the way.
  auto* s3 = LoadObject<CVpnSystem>(SystemBytes(3, "a", 1, 5, true, 0).b, 3);
  EXPECT_EQ(8, s3->GetMinimalSecurity());
  EXPECT_EQ(0u, s3->GetRoles());  // no role word before 30
  DefaultAppValues().openingDocument = 1;
  delete s3;
  DefaultAppValues().openingDocument = 0;
}

TEST_F(ObjectsTest, SystemsRoundTripAndWriteTheFreeListsOnce) {
  // One freed name and a counter of 50 are planted before storing, so that the loaded state can be
  // told from a fresh one.
  GetKeyNameState().freeKdNames = {"KD000042"};
  GetKeyNameState().nextKdNumber = 50;
  auto* a = new CVpnSystem("a", 0x0A000001, 0xFFFFFFFF, 6, 1);
  auto* b = new CVpnSystem("b", 0x0A000000, 0xFFFFFF00, 4, 1);
  b->GetPortFilter() = CPortList{{22, 23}, 0};
  b->GetDhcpRanges().push_back({0x0A000010, 0x0A000020});
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  root->AddChild(a);
  root->AddChild(b);
  // Both systems are stored through their tree in one archive. That is what lets the free-name
  // lists be written with the first system and left out of the second.
  auto bytes = StoreObject(root);
  // The second system carries no lists: the archive is shorter than twice the first's part.
  DefaultAppValues().openingDocument = 1;
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  // The names and counters are wiped between storing and loading, so that KD000042 and 50 can only
  // come from the file.
  GetKeyNameState().freeKdNames.clear();
  ResetKeyNameCounters();
  auto* back = LoadObject<CXelTreeItem>(bytes, 58);
  DefaultAppValues().openingDocument = 0;
  EXPECT_EQ(std::vector<std::string>{"KD000042"}, GetKeyNameState().freeKdNames);
  EXPECT_EQ(50u, GetKeyNameState().nextKdNumber);
  EXPECT_EQ(bytes, StoreObject(back));
  // With the last argument 1 the networks are compared: 0x0A000077 under 0xFFFFFF00 gives
  // 0x0A000000, which is b's network. With 0 the address itself must match, so the same call finds
  // nothing and 0x0A000000 is needed.
  CVpnSystem* b2 = CVpnSystem::FindByAddress(0x0A000077, 0xFFFFFF00, 1);
  ASSERT_NE(nullptr, b2);
  EXPECT_EQ("b", std::string(b2->GetName()));
  EXPECT_EQ(nullptr, CVpnSystem::FindByAddress(0x0A000077, 0xFFFFFF00, 0));
  EXPECT_EQ(b2, CVpnSystem::FindByAddress(0x0A000000, 0xFFFFFF00, 0));
  DefaultAppValues().openingDocument = 1;
  back->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  DefaultAppValues().openingDocument = 0;
}

// The same key is read from both sides of the gate. If the extra word of version 35 were not
// dropped, the free list and the buffer sizes behind it would come out wrong.
TEST_F(ObjectsTest, KaBeforeVersion36CarriesADroppedWord) {
  for (int v : {35, 36}) {
    Bytes b;
    b.newClass("CVpnKa");
    KaPart(b, v, 3, "KA000001", "KS000002", 10001);
    ClearSpiTable();
    auto* ka = LoadObject<CVpnKa>(b.b, v);
    EXPECT_EQ(10001, ka->GetSpi());
    EXPECT_EQ(16u, ka->GetKaValue().Size());
    EXPECT_EQ(32u, ka->GetSha1KaValue().Size());
    EXPECT_EQ(std::vector<std::string>{"KA000009"}, GetKeyNameState().freeKaNames);
    DefaultAppValues().openingDocument = 1;
    delete ka;
    DefaultAppValues().openingDocument = 0;
  }
}

TEST_F(ObjectsTest, KeyNamesGoBackToTheFreeListsUnlessASystemHoldsThem) {
  auto* a = new CVpnSystem("a", 1, 0xFFFFFFFF, 6, 1);
  auto* copy = new CVpnKd("KD000001", "KV000002", CBuffer(nullptr, 24, 0), CBuffer(nullptr, 32, 0), nullptr);
  // The system now holds the same key names as the separate key object. Deleting that object must
  // not offer the names for reuse while the system still has them.
  a->GetKd().CopyFrom(*copy);
  delete copy;  // a system holds the same names: they stay in use
  EXPECT_TRUE(GetKeyNameState().freeKdNames.empty());
  auto* ka = new CVpnKa("KA000001", "KS000002", CBuffer(nullptr, 32, 0), CBuffer(nullptr, 32, 0), 10001);
  // The SPI is marked as used by hand so that the test can see the key's destructor release it. No
  // system holds this Ka, so its name goes to the free list as well.
  MarkSpiUsed(10001);
  delete ka;
  EXPECT_EQ(std::vector<std::string>{"KA000001"}, GetKeyNameState().freeKaNames);
  EXPECT_FALSE(IsSpiUsed(10001));
  // The last holder of the two names is gone, so now they reach the free lists.
  delete a;
  EXPECT_EQ(std::vector<std::string>{"KD000001"}, GetKeyNameState().freeKdNames);
  EXPECT_EQ(std::vector<std::string>{"KV000002"}, GetKeyNameState().freeAesKdNames);
  // While the contents are being cleared, a destroyed key gives no names back. KD000007 is
  // therefore not added and the list stays at one name.
  g_nContentsClearing = 1;
  delete new CVpnKd("KD000007", "KV000008", CBuffer(), CBuffer(), nullptr);
  g_nContentsClearing = 0;
  EXPECT_EQ(1u, GetKeyNameState().freeKdNames.size());
}

TEST_F(ObjectsTest, SavedKeysAndPlaceholders) {
  auto* saved = new CVpnKd("KD000005", "KV000006", CBuffer("abc", 3), CBuffer("d", 1), nullptr);
  // From here on the key belongs to the store of saved keys: the test does not delete it, and
  // ClearSavedKdKeys later empties the store.
  saved->SaveByAddress(0x0A000001);
  CVpnKd k;
  // An address without a saved key returns 0, and k has a value of 24 bytes at that point. A hit
  // returns 1 and replaces k's names with the saved ones.
  EXPECT_EQ(0, k.LoadSavedByAddress(0x0A000002));
  EXPECT_EQ(24u, k.GetKdValue().Size());
  EXPECT_EQ(1, k.LoadSavedByAddress(0x0A000001));
  EXPECT_EQ("KD000005", k.GetKdName());
  ClearSavedKdKeys();
  EXPECT_EQ(0, k.LoadSavedByAddress(0x0A000001));
  EXPECT_TRUE(GetKeyNameState().freeKdNames.empty());  // the saved copy gave no names back
  DefaultAppValues().openingDocument = 1;  // k's names are the saved copy's
  {
    CVpnKd discard;
    discard.CopyFrom(k);
  }
  DefaultAppValues().openingDocument = 0;
  EXPECT_EQ(GetDummyKdKey(), GetDummyKdKey());
  EXPECT_EQ("GV223817", GetDummyKdKey()->GetKdName());
  EXPECT_EQ(256, GetDummyKaKey()->GetSpi());
  // The placeholder's SPI, 256, lies outside the table. Marking and releasing it must have no
  // effect, so the first free number is still 10001.
  MarkSpiUsed(256);
  ReleaseSpi(256);
  EXPECT_EQ(10001, TakeFreeSpi());
  // The Any System takes the placeholders' values.
  CVpnAnySystem* any = GetAnySystem();
  EXPECT_EQ(any, GetAnySystem());
  EXPECT_EQ("GV223817", any->GetKd().GetKdName());
  EXPECT_EQ("Any System", std::string(any->GetName()));
  // The answer depends on the argument: 1 for an argument of 0, and 0 for an argument of 1. The
  // Any System can never be modified here, but it is found by name like other systems until it is
  // deleted.
  EXPECT_EQ(1, any->CanDelete(0));
  EXPECT_EQ(0, any->CanDelete(1));
  EXPECT_EQ(0, any->CanModify());
  EXPECT_EQ(any, CVpnSystem::FindByName("Any System"));
  DefaultAppValues().openingDocument = 1;
  DeleteAnySystem();
  DefaultAppValues().openingDocument = 0;
  EXPECT_EQ(nullptr, CVpnSystem::FindByName("Any System"));
}

// The lowest free number is handed out first, so a released 10001 comes back before 10003. A
// number marked from outside is passed over: with 10003 marked, 10004 follows.
TEST_F(ObjectsTest, SpiTable) {
  EXPECT_EQ(10001, TakeFreeSpi());
  EXPECT_EQ(10002, TakeFreeSpi());
  ReleaseSpi(10001);
  EXPECT_EQ(10001, TakeFreeSpi());
  MarkSpiUsed(10003);
  EXPECT_EQ(10004, TakeFreeSpi());
  // 0 and 60501 are outside the table, which ends at 60500. If either mark took up a slot, the
  // loop below would run out too early.
  MarkSpiUsed(0);
  MarkSpiUsed(60501);
  // The four numbers from 10001 to 10004 are taken already, so the loop starts at 4 and uses up
  // exactly the rest. After that TakeFreeSpi answers 0, meaning none is left.
  for (int i = 4; i < kSpiTableSize; ++i) ASSERT_NE(0, TakeFreeSpi());
  EXPECT_EQ(0, TakeFreeSpi());
  std::uint16_t n = 1;
  // Where TakeFreeSpi returns 0, AllocateSpi reports a message and throws. Once 60500 is released
  // it succeeds and overwrites n with that number.
  EXPECT_THROW(AllocateSpi(n), CUserException);
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ("No more SPI available!", state_.presenter.messages()[0].text);
  ReleaseSpi(60500);
  AllocateSpi(n);
  EXPECT_EQ(60500, n);
}

// ---- Systems ---------------------------------------------------------------------------------------

TEST_F(ObjectsTest, SystemDisplayAndTypeNames) {
  auto* host = new CVpnSystem("h", 0x0A010203, 0xFFFFFFFF, 6, 1);
  auto* net = new CVpnSystem("n", 0x0A010100, 0xFFFFFF00, 6, 1);
  XelDisplayInfo info;
  info.mask = 0x2 | 0x10;
  host->GetDisplayInfo(info);
  EXPECT_EQ(kImageSystem, info.image);
  EXPECT_EQ("Object type: System\nObject role(s): 'System' \nAddress: 10.1.2.3, Minimal security: Tunnel-DES3",
            std::string(info.toolTip));
  // Role value 9 is what a CVpnSupervisor carries, and it gives an ordinary host the supervisor
  // image.
  host->SetRoles(9);
  host->GetDisplayInfo(info);
  EXPECT_EQ(kImageSupervisor, info.image);
  // A mask other than 0xFFFFFFFF makes the system a subnet: the object type and image change and
  // the mask is added to the address text.
  net->GetDisplayInfo(info);
  EXPECT_EQ(kImageSubnet, info.image);
  EXPECT_EQ(
      "Object type: Subnet\nObject role(s): 'System' \nAddress: 10.1.1.0/255.255.255.0, Minimal security: Tunnel-DES3",
      std::string(info.toolTip));
  EXPECT_EQ(1, net->IsSubnet());
  delete host;
  delete net;
  CVpnInternet* inet = GetInternet();
  EXPECT_EQ(inet, GetInternet());
  EXPECT_EQ(0x100000u, inet->GetTypeCode());
  EXPECT_EQ("The Internet", std::string(inet->GetName()));
  DeleteInternet();
}

// An existing system with the same address and mask is returned whatever name is passed. Its
// minimal security drops to the lower of the two values: 4 against 7 stays 4, and 4 against 2
// becomes 2.
TEST_F(ObjectsTest, CreateReturnsAnExistingSystemWithTheLowerSecurity) {
  auto* s = new CVpnSystem("h", 0x0A000001, 0xFFFFFFFF, 4, 1);
  EXPECT_EQ(s, CVpnSystem::Create("other", 0x0A000001, 0xFFFFFFFF, 7));
  EXPECT_EQ(4, s->GetMinimalSecurity());
  EXPECT_EQ(s, CVpnSystem::Create("other", 0x0A000001, 0xFFFFFFFF, 2));
  EXPECT_EQ(2, s->GetMinimalSecurity());
  delete s;
}

TEST_F(ObjectsTest, CreateWithoutCardFailsWithTheKdMessage) {
  EXPECT_EQ(nullptr, CVpnSystem::Create("h", 0x0A000009, 0xFFFFFFFF, 6));
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ("Cannot create system Kd key.", state_.presenter.messages()[0].text);
  // A failed creation must leave nothing behind in the list, where look-ups would still find the
  // unfinished system.
  EXPECT_TRUE(GetConfigSystemList()->empty());
  // The messages are cleared so that the entry at index 0 below is the supervisor's own and not
  // the one from the system.
  state_.presenter.clear();
  EXPECT_EQ(nullptr, CVpnSupervisor::Create("s", 0x0A000009, 6));
  EXPECT_EQ("Cannot create supervisor Kd key.", state_.presenter.messages().at(0).text);
  EXPECT_TRUE(CVpnSupervisor::GetList()->empty());
  EXPECT_EQ(nullptr, CVpnYrt::Create("y", 0x0A000009));
  EXPECT_TRUE(CVpnYrt::GetList()->empty());
}

// ---- Stations ----------------------------------------------------------------------------------------

Bytes StationBytes(const std::string& cls, int v, std::uint32_t address, std::uint32_t securized) {
  // One layout serves the three station classes, and the class name in the record decides which is
  // built. The word 31 is the acknowledgement timeout.
  Bytes b;
  b.newClass(cls);
  VpnObjectPart(b, v);
  b.str("st");
  if (v >= 13) b.u32(1);
  b.u32(address).u32(31).u32(4).u32(601);
  // The securized word came in at version 37, one later than the keys, yet it stands before them.
  // A version 36 file therefore goes straight from the station's numbers to its keys.
  if (v >= 37) b.u32(securized);
  if (v >= 36) {
    KdPart(b, v, 2, "KD000001", "KV000002");
    KaPart(b, v, 2, "KA000001", "KS000002", 10001);
  }
  return b;
}

TEST_F(ObjectsTest, StationVersionGatesAndTheLocalManager) {
  for (int v : {35, 36, 37}) {
    // The address is the loopback address, so the loaded manager counts as running on this machine
    // and becomes the local manager as well as the root manager.
    auto* m = LoadObject<CVpnManager>(StationBytes("CVpnManager", v, 0x7F000001, 1).b, v);
    EXPECT_EQ(m, GetRootManager());
    EXPECT_EQ(m, GetLocalManager(1));
    EXPECT_EQ(v >= 37, m->IsSecurized() != 0) << v;
    EXPECT_EQ(v >= 36 ? "KD000001" : "", m->GetKd().GetKdName()) << v;
    EXPECT_EQ(31u, m->GetAcknowledgementTimeout());
    DefaultAppValues().openingDocument = 1;
    delete m;
    DefaultAppValues().openingDocument = 0;
    // Destroying the manager must clear both global pointers, or the next pass would start with a
    // dangling one.
    EXPECT_EQ(nullptr, GetRootManager());
    EXPECT_EQ(nullptr, GetLocalManager(1));
  }
  // An audit server is never the local manager; a sub-manager joins its list.
  auto* y = LoadObject<CVpnYrt>(StationBytes("CVpnYrt", 58, 0x7F000001, 0).b, 58);
  EXPECT_EQ(nullptr, GetLocalManager(1));
  EXPECT_EQ(y, CVpnYrt::FindByAddress(0x7F000001));
  auto bytes = StoreObject(y);
  auto* sub = LoadObject<CVpnSubManager>(StationBytes("CVpnSubManager", 58, 0x7F000001, 0).b, 58);
  EXPECT_EQ(sub, GetLocalManager(1));
  // A sub-manager with this address exists, so Create returns it and leaves its name as it was
  // read from the file.
  EXPECT_EQ(sub, CVpnSubManager::Create("other", 0x7F000001, 0));
  EXPECT_EQ("st", std::string(sub->GetName()));
  DefaultAppValues().openingDocument = 1;
  delete sub;
  delete y;
  DefaultAppValues().openingDocument = 0;
  EXPECT_EQ(nullptr, GetLocalManager(1));
  EXPECT_FALSE(bytes.empty());
}

TEST_F(ObjectsTest, LocalManagerAddressesAndThePersonalisationStation) {
  // The host reports two addresses. In the normal case a manager with the first one is the local
  // manager; with the personalisation station installed the second one is looked for, as the
  // message text shows.
  state_.host.workstation = std::vector<std::uint32_t>{0xC0A86302, 0x0A000001};
  auto* m = new CVpnManager("m", 0xC0A86302);
  EXPECT_EQ(m, GetLocalManager(1));
  delete m;
  DefaultAppValues().clientPersonalisationStationInstalled = 1;
  m = new CVpnManager("m", 0xC0A86302);
  // The manager still has the first address, so the look-up fails. Called with 0, it reports the
  // failure as a message.
  EXPECT_EQ(nullptr, GetLocalManager(0));
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ("No Manager object defined in topology with '10.0.0.1 ' workstation address .",
            state_.presenter.messages()[0].text);
  // During a setup run the root manager's address is rewritten from the host, here to the second
  // of the two.
  DefaultAppValues().setupRun = 1;
  SetRootManagerAddressFromHost();
  EXPECT_EQ(0x0A000001u, m->GetAddress());
  DefaultAppValues().setupRun = 0;
  delete m;
  DefaultAppValues().clientPersonalisationStationInstalled = 0;
  // Without a workstation address the look-up still ends in a message, with nothing between the
  // quotes.
  state_.host.workstation.reset();
  state_.presenter.clear();
  EXPECT_EQ(nullptr, GetLocalManager(0));
  EXPECT_EQ("No Manager object defined in topology with '' workstation address .", state_.presenter.messages()[0].text);
}

TEST_F(ObjectsTest, RootManagerBecomesTheDomainViewRoot) {
  CVpnManager* m = CVpnManager::CreateRoot("m", 0x0A000001, 30, 3, 600);
  // There is one root manager: a second call returns the first and does not make another, although
  // all the arguments differ.
  EXPECT_EQ(m, CVpnManager::CreateRoot("n", 2, 1, 1, 1));
  CXelTreeItem* root = GetDomainViewRootItem();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(m, root->GetObject());
  EXPECT_EQ(2, root->GetExpandAction());
  ASSERT_EQ(1, root->GetChildCount());
  EXPECT_EQ(CXelTunnel::GetInstance(), root->GetChildren()[0]->GetObject());
  // The manager cannot be deleted while the root item is its only place in the tree. With two
  // further items it can.
  EXPECT_EQ(0, m->CanDelete(0));
  root->AddChild(m);
  root->AddChild(m);
  EXPECT_EQ(1, m->CanDelete(0));
  XelDisplayInfo info;
  info.mask = 0x10;
  m->SetSecurized(1);
  state_.host.workstation = std::vector<std::uint32_t>{0x0A010203};
  // The manager's address is matched to the host's before it is made the local manager. The tool
  // tip then carries the securized line and the text gets its own colour.
  m->SetAddress(0x0A010203);
  SetLocalManager(m);
  m->GetDisplayInfo(info);
  EXPECT_EQ("Object type: Manager\nAddress: 10.1.2.3\nSecurized", std::string(info.toolTip));
  EXPECT_EQ(0x00FF0000u, info.textColor);
  modelHost().setViewRoot(RootDomain, nullptr);
  root->DeleteSubtree();
  // Three items show the same manager, yet deleting the subtree destroys it once and clears the
  // root manager pointer.
  EXPECT_EQ(nullptr, GetRootManager());
  CXelTunnel::DeleteInstance();
}

// ---- VLANs ---------------------------------------------------------------------------------------------

TEST_F(ObjectsTest, VlanRecordsByVersion) {
  Bytes old;
  // A version 55 VLAN is just number, address and mask. The current form adds the DHCP server
  // names and the key number, so the newer records below are built by appending to a copy of this
  // one.
  old.newClass("CVlan").u32(5).u32(0x0A000001).u32(0xFFFFFF00);
  auto* v55 = LoadObject<CVlan>(old.b, 55);
  EXPECT_EQ(5, v55->m_number);
  EXPECT_TRUE(v55->m_dhcpServers.empty());
  EXPECT_EQ(0, v55->m_keyNumber);
  Bytes now = old;
  now.count(2).str("dhcp1").str("dhcp2").u16(10001);
  Bytes empty55 = old;
  empty55.count(0).u16(0);
  EXPECT_EQ(empty55.b, StoreObject(v55));  // written back in the current format
  v55->m_dhcpServers = {"dhcp1", "dhcp2"};
  v55->m_keyNumber = 10001;
  EXPECT_EQ(now.b, StoreObject(v55));
  auto* v58 = LoadObject<CVlan>(now.b, 58);
  // Reading a VLAN marks its key number as used in the SPI table, so that it is not given out a
  // second time.
  EXPECT_TRUE(IsSpiUsed(10001));
  EXPECT_TRUE(v58->IsEqual(*v55));
  CVlan swapped = *v58;
  // The order of the DHCP servers does not count in the comparison, so the swapped list is still
  // equal. The key number does count.
  swapped.m_dhcpServers = {"dhcp2", "dhcp1"};
  EXPECT_FALSE(swapped != *v58);
  swapped.m_keyNumber = 0;
  EXPECT_TRUE(swapped != *v58);
  delete v55;
  delete v58;
}

TEST_F(ObjectsTest, VlanListForms) {
  CVlanList list(2);
  list[0].m_number = 5;
  list[0].m_address = 0x0A000001;
  list[0].m_mask = 0xFFFFFF00;
  list[0].m_keyNumber = 10007;
  list[0].m_dhcpServers = {"x"};
  list[1].m_number = 6;
  nbx::archive::MemoryFile f;
  {
    nbx::archive::Archive ar(f, nbx::archive::Archive::store);
    WriteVlanList(ar, list);
    ar.Close();
  }
  // In this form a VLAN takes a fixed 48 bytes after the 2-byte count, which makes 98 bytes for
  // two. The DHCP server names have no place in it, so they come back empty.
  ASSERT_EQ(2u + 2 * 48, f.Size());
  EXPECT_EQ(0x17, f.Data()[2 + 44]);  // 10007 = 0x2717, little-endian at offset 44
  CVlanList back;
  {
    nbx::archive::MemoryFile in(f.Data(), f.Size());
    nbx::archive::Archive ar(in, nbx::archive::Archive::load);
    ReadVlanList(ar, back);
  }
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(10007, back[0].m_keyNumber);
  EXPECT_EQ(0xFFFFFF00u, back[0].m_mask);
  EXPECT_TRUE(back[0].m_dhcpServers.empty());
  EXPECT_TRUE(IsSpiUsed(10007));
  Bytes old;
  // The old form has four words per VLAN and the first, 99 here, is dropped. The second VLAN thus
  // reads as number 6, address 3 and mask 4, and without a key number.
  old.count(2).u32(99).u32(5).u32(1).u32(2).u32(99).u32(6).u32(3).u32(4);
  CVlanList olds;
  nbx::archive::MemoryFile in(old.b.data(), old.b.size());
  nbx::archive::Archive ar(in, nbx::archive::Archive::load);
  ReadOldVlanList(ar, olds);
  ASSERT_EQ(2u, olds.size());
  EXPECT_EQ(5, olds[0].m_number);
  EXPECT_EQ(6, olds[1].m_number);
  EXPECT_EQ(4u, olds[1].m_mask);
  EXPECT_EQ(0, olds[1].m_keyNumber);
}

// A key buffer's stored form: its 32-bit length and its bytes, read back whole at every size; a
// length beyond the input ends at the end of the file and leaves the buffer as it was.
TEST(KeyBufferForm, RoundTripsAtEverySizeAndRefusesAShortInput) {
  // The sizes surround 65535 and 65536, where a 16-bit length or a copy in 64 KB pieces would go
  // wrong, and include the empty buffer.
  for (std::size_t size : {0u, 24u, 65535u, 65536u, 65537u, 140000u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size);
    // Neighbouring bytes differ and the pattern repeats every 256 bytes, so lost or shifted bytes
    // inside a buffer show up in the comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    CBuffer value(bytes.data(), size, 0);
    nbx::archive::MemoryFile f;
    {
      nbx::archive::Archive ar(f, nbx::archive::Archive::store);
      SerializeBuffer(ar, value);
      ar.Close();
    }
    ASSERT_EQ(4 + size, f.Size());
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, f.Data(), 4);
    EXPECT_EQ(size, prefix);
    // The target starts with five bytes of its own. For size 0 this proves that loading replaces
    // the old content and does not merely add nothing.
    CBuffer back(nullptr, 5, 1);
    nbx::archive::MemoryFile in(f.Data(), f.Size());
    nbx::archive::Archive ar(in, nbx::archive::Archive::load);
    SerializeBuffer(ar, back);
    EXPECT_TRUE(back == value);
  }
  for (std::uint32_t claimed : {1000u, 65536u, 70000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(claimed);
    Bytes b;
    // Eight bytes follow the length, fewer than any of the claimed sizes. The largest claim is
    // close to the 32-bit limit, where adding to it could wrap around.
    b.u32(claimed).u32(0x01020304).u32(0x05060708);
    CBuffer kept(nullptr, 3, 9);
    nbx::archive::MemoryFile in(b.b.data(), b.b.size());
    nbx::archive::Archive ar(in, nbx::archive::Archive::load);
    int cause = nbx::archive::ArchiveException::none;
    try {
      SerializeBuffer(ar, kept);
    } catch (const nbx::archive::ArchiveException& e) {
      cause = e.cause();
    }
    EXPECT_EQ(nbx::archive::ArchiveException::endOfFile, cause);
    // The buffer has to be unchanged after the exception, so the new content may be put in place
    // only once all of it has been read.
    EXPECT_TRUE(kept == CBuffer(nullptr, 3, 9));
  }
}

}  // namespace

namespace {

TEST_F(ObjectsTest, RootDevicesBeforeAndAfterFormat34) {
  // Format 20: one device reference.
  Bytes b;
  b.newClass("CVpnDomain");
  VpnObjectPart(b, 20);
  // The fields follow DomainBytes for version 20, but the record ends where the device reference
  // begins, so that a real device can be appended instead of a null. The stored number 7 becomes
  // 39, 32 more.
  b.str("d").u32(0).u32(1).u16(6).u32(0).u32(1).u32(0).u32(7);
  {
    zephfix::ZephFile zf{20};
    zf.comments = "gw";
    Bytes z = zephfix::ZephBytes(zf);
    b.b.insert(b.b.end(), z.b.begin(), z.b.end());
  }
  auto* d = LoadObject<CVpnDomain>(b.b, 20);
  ASSERT_EQ(1u, d->GetRootDevices().size());
  EXPECT_EQ(39u, d->GetNumber());
  EXPECT_EQ("gw", d->GetRootDevices()[0]->GetComments());
  EXPECT_TRUE(d->IsCentralized());
  // The current format writes the list; it reads back the same.
  auto bytes = StoreObject(d);
  // The domain does not own its root devices. The pointer is kept so that the device can be
  // deleted separately, after the domain that refers to it.
  CVpnObject* device = d->GetRootDevices()[0];
  delete d;
  delete device;
  auto* back = LoadObject<CVpnDomain>(bytes, 58);
  ASSERT_EQ(1u, back->GetRootDevices().size());
  EXPECT_EQ(bytes, StoreObject(back));
  EXPECT_EQ(0, back->CanSetSecurityFeature(2));  // a centralized domain takes no Syslog role
  device = back->GetRootDevices()[0];
  // The first removal finds the device and returns 1. The second returns 0 because it is no longer
  // in the list.
  EXPECT_EQ(1, back->RemoveRootDevice(device));
  EXPECT_EQ(0, back->RemoveRootDevice(device));
  delete back;
  delete device;
}

TEST_F(ObjectsTest, DamagedBufferLengthEndsAsAnArchiveError) {
  Bytes b;
  // The record is well formed up to the first key buffer, which claims 0x7FFFFFF0 bytes when 100
  // follow. The load must end in the archive's exception, not in an attempt to use that length.
  b.newClass("CVpnKa").u32(1).str("KA000001").str("KS000002").u16(0).count(0).count(0).u32(0x7FFFFFF0).zeros(100);
  EXPECT_THROW(LoadObject<CVpnKa>(b.b, 58), nbx::archive::ArchiveException);
  // The exception leaves LoadObject early, so the document version is put back here by hand.
  TestHost().setDocumentVersion(kCurrentDocumentVersion);
}

TEST_F(ObjectsTest, StationShownTwiceInTheTopology) {
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  modelHost().setViewRoot(RootTopology, root);
  auto* sub = CVpnSubManager::Create("s", 0x0A000001, 1);
  EXPECT_EQ(sub, CVpnSubManager::FindByName("s"));
  root->AddChild(sub);
  EXPECT_FALSE(sub->IsShownTwiceInTopology());
  // The same station is placed a second time, now below a domain. One place is not enough to count
  // as shown twice, and two are.
  root->AddChild(CVpnDomain::Create("d", 6))->AddChild(sub);
  EXPECT_TRUE(sub->IsPlacedTwice());
  modelHost().setViewRoot(RootTopology, nullptr);
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  // Both items refer to one object, so deleting the tree must destroy the station once and take it
  // out of its list.
  EXPECT_TRUE(CVpnSubManager::GetList()->empty());
}

}  // namespace

namespace {

TEST_F(ObjectsTest, StationsSupervisorsAndSingletonsRoundTrip) {
  for (const char* cls : {"CVpnManager", "CVpnSubManager", "CVpnYrt"}) {
    Bytes file = StationBytes(cls, 58, 0x0A000009, 1);
    // The load goes through the common base class while the class name in the record picks the
    // concrete type, so one loop covers all three stations.
    auto* s = LoadObject<CVpnBaseManager>(file.b, 58);
    ASSERT_NE(nullptr, s) << cls;
    auto bytes = StoreObject(s);
    EXPECT_EQ(file.b, bytes) << cls;  // the hand-written file is what the code writes
    DefaultAppValues().openingDocument = 1;
    delete s;
    DefaultAppValues().openingDocument = 0;
  }
  auto* sup = new CVpnSupervisor("sv", 0x0A000002, 6, 1);
  EXPECT_EQ(9u, sup->GetRoles());
  EXPECT_EQ(sup, CVpnSupervisor::FindByAddress(0x0A000002));
  auto bytes = StoreObject(sup);
  DefaultAppValues().openingDocument = 1;
  delete sup;
  DefaultAppValues().openingDocument = 0;
  EXPECT_TRUE(CVpnSupervisor::GetList()->empty());
  auto* back = LoadObject<CVpnSupervisor>(bytes, 58);
  // A supervisor is also a system, so after loading it must be found both in the supervisors' own
  // list and in the system list.
  EXPECT_EQ(back, CVpnSupervisor::FindByName("sv"));
  EXPECT_EQ(back, CVpnSystem::FindByName("sv"));
  EXPECT_EQ(bytes, StoreObject(back));
  DefaultAppValues().openingDocument = 1;
  delete back;
  DefaultAppValues().openingDocument = 0;
  // The Any System and the Internet write nothing of their own.
  Bytes any;
  any.newClass("CVpnAnySystem");
  // Storing either singleton yields the class record and nothing more, so both files consist of
  // the class name alone.
  EXPECT_EQ(any.b, StoreObject(GetAnySystem()));
  Bytes inet;
  inet.newClass("CVpnInternet");
  EXPECT_EQ(inet.b, StoreObject(GetInternet()));
  DeleteInternet();
  DefaultAppValues().openingDocument = 1;
  DeleteAnySystem();
  DefaultAppValues().openingDocument = 0;
}

TEST(ModelHostTest, ScopesNestAndRestoreThePreviousHost) {
  ModelHost* const before = &modelHost();
  TestModelHost outer, inner;
  {
    ScopedModelHost a(outer);
    EXPECT_EQ(&outer, &modelHost());
    {
      ScopedModelHost b(inner);
      EXPECT_EQ(&inner, &modelHost());
      // The changes are made on the inner host while it is in force. After its scope ends the
      // outer host must still show the current version and closing at 0, which proves that the two
      // share no state.
      inner.setDocumentVersion(40);
      inner.app.closing = 1;
      EXPECT_EQ(40, GetDocumentVersion());
      EXPECT_EQ(1, DefaultAppValues().closing);
    }
    EXPECT_EQ(&outer, &modelHost());
    EXPECT_EQ(kCurrentDocumentVersion, GetDocumentVersion());
    EXPECT_EQ(0, DefaultAppValues().closing);
  }
  EXPECT_EQ(before, &modelHost());
  // Slots out of 0 to 3 hold nothing and take nothing.
  outer.setSlotManagerKey(4, 9);
  outer.setSlotManagerKey(-1, 9);
  EXPECT_EQ(0u, outer.slotManagerKey(4));
  EXPECT_EQ(0u, outer.slotManagerKey(-1));
  EXPECT_EQ(nullptr, outer.slotCryptoSession(4));
}

// The look-ups by name answer as a walk of the configuration list after each change of the list or
// of a name, whether or not a look-up ran in between.
TEST_F(ObjectsTest, SystemsByNameAnswerAsTheWalkAfterEachChange) {
  const std::vector<std::string> names{"a", "b", "c", "missing"};
  // The plain walk is the reference answer. It reads the list and the names as they are now, so it
  // cannot be out of date the way a stored index can.
  auto walk = [](const std::string& name) {
    std::vector<CVpnSystem*> out;
    for (CVpnSystem* s : *GetConfigSystemList())
      if (name == s->GetName()) out.push_back(s);
    return out;
  };
  // Each check runs look-ups itself. Steps that make two changes without a check in between
  // therefore test that pending changes add up correctly.
  auto check = [&](const std::string& step) {
    for (const std::string& n : names) {
      const std::vector<CVpnSystem*> expected = walk(n);
      EXPECT_EQ(expected, CVpnSystem::FindAllInConfigByName(n)) << step << " " << n;
      EXPECT_EQ(expected.empty() ? nullptr : expected.front(), CVpnSystem::FindByName(n)) << step << " " << n;
      for (CVpnSystem* s : expected) EXPECT_EQ(expected.size() > 1 ? 1 : 0, s->IsNameShared()) << step << " " << n;
    }
  };
  std::vector<CVpnSystem*> made;
  auto make = [&](const char* name) {
    made.push_back(new CVpnSystem(name, 0x0A000001 + static_cast<std::uint32_t>(made.size()), 0xFFFFFFFF, 6, 1));
    return made.back();
  };
  auto destroy = [&](CVpnSystem* s) {
    // The pointer leaves made before the object is deleted, so the final clean-up cannot delete it
    // again.
    std::erase(made, s);
    delete s;
  };
  CVpnSystem* a1 = make("a");
  check("one");
  CVpnSystem* b = make("b");
  CVpnSystem* a2 = make("a");
  check("namesake");
  a1->SetName("c");
  check("renamed");
  destroy(b);
  check("destroyed");
  // At this point a1 and a2 are both called c, and a1 then goes without a look-up. The name must
  // lead to a2 alone, which is no longer shared.
  a2->SetName("c");
  destroy(a1);  // no look-up since the rename
  check("renamed then destroyed");
  CVpnSystem* a3 = make("a");
  make("a");
  destroy(a3);  // appended and destroyed before a look-up
  check("appended then destroyed");
  make("b")->SetName("a");
  check("appended then renamed");
  // The loop runs over a copy, because destroy removes entries from made and would invalidate the
  // iteration.
  for (CVpnSystem* s : std::vector<CVpnSystem*>(made)) destroy(s);
  check("empty");
}

// The look-ups by address answer as a walk of the list in force (first system in list order, by
// address and mask or by network under the asked mask) after each change of a list, an address or
// a mask, whether or not a look-up ran in between; the two list kinds keep apart.
TEST_F(ObjectsTest, SystemsByAddressAnswerAsTheWalkAfterEachChange) {
  const std::vector<std::uint32_t> masks{0xFFFFFFFF, 0xFFFFFF00, 0xFFFF0000, 0};
  // With underMask, the system's network under its own mask is compared with the asked address
  // under the asked mask; the masks themselves are not compared. A system 0x0A000000 with mask
  // 0xFFFF0000 thus answers for 0x0A000077 under 0xFFFFFF00.
  auto walk = [](std::uint32_t address, std::uint32_t mask, int underMask) -> CVpnSystem* {
    for (CVpnSystem* s : *CVpnSystem::GetList())
      if (underMask ? (s->GetAddress() & s->GetRawMask()) == (address & mask)
                    : s->GetAddress() == address && s->GetRawMask() == mask)
        return s;
    return nullptr;
  };
  auto check = [&](const std::string& step) {
    // Fixed addresses are mixed with those of the current systems, so that both misses and hits
    // are asked for under each mask and in both modes.
    std::vector<std::uint32_t> addresses{0x0A000001, 0x0A000077, 0x0B000001, 0x0A010000, 0};
    for (CVpnSystem* s : *CVpnSystem::GetList()) addresses.push_back(s->GetAddress());
    for (std::uint32_t address : addresses)
      for (std::uint32_t mask : masks)
        for (int under = 0; under <= 1; ++under)
          EXPECT_EQ(walk(address, mask, under), CVpnSystem::FindByAddress(address, mask, under))
              << step << " " << std::hex << address << "/" << mask << " " << under;
  };
  std::vector<CVpnSystem*> made;
  auto make = [&](std::uint32_t address, std::uint32_t mask) {
    made.push_back(new CVpnSystem("s", address, mask, 6, 1));
    return made.back();
  };
  auto destroy = [&](CVpnSystem* s) {
    std::erase(made, s);
    delete s;
  };
  CVpnSystem* host = make(0x0A000001, 0xFFFFFFFF);
  check("one");
  CVpnSystem* subnet = make(0x0A000000, 0xFFFFFF00);
  CVpnSystem* twin = make(0x0A000001, 0xFFFFFFFF);  // same address and mask, later in the list
  make(0x0A000005, 0xFFFFFF00);                     // same network as the subnet
  check("same keys");
  // host and twin have the same address and mask, and host comes first in the list. Once it is
  // gone, the exact look-up of 0x0A000001 must move on to twin.
  destroy(host);
  check("first destroyed");
  twin->SetAddress(0x0A000077);
  check("address changed");
  // The exact key changes to the new mask, while the network stays 0x0A000000 under either one.
  // The two kinds of look-up are therefore affected differently.
  subnet->SetMask(0xFFFF0000);
  check("mask changed");
  CVpnSystem* late = make(0x0B000001, 0xFFFFFFFF);
  late->SetAddress(0x0A010000);  // appended and changed before a look-up
  check("appended then changed");
  twin->SetMask(0xFFFFFF00);
  destroy(subnet);  // no look-up since the change
  check("changed then destroyed");
  CVpnSystem* gone = make(0x0A000001, 0xFFFFFFFF);
  make(0x0A000001, 0xFFFFFFFF);
  destroy(gone);  // appended and destroyed before a look-up
  check("appended then destroyed");
  // A stored system read back joins the list with the stored address and mask.
  auto* root = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  root->AddChild(new CVpnSystem("stored", 0x0C000000, 0xFF000000, 6, 1));
  const auto bytes = StoreObject(root);
  DefaultAppValues().openingDocument = 1;
  root->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  DefaultAppValues().openingDocument = 0;
  check("stored one gone");
  auto* back = LoadObject<CXelTreeItem>(bytes, kCurrentDocumentVersion);
  check("read back");
  EXPECT_NE(nullptr, CVpnSystem::FindByAddress(0x0C000000, 0xFF000000, 0));
  DefaultAppValues().openingDocument = 1;
  back->DeleteSubtree();
  CXelTunnel::DeleteInstance();
  DefaultAppValues().openingDocument = 0;
  check("read back gone");
  // The real list holds its own systems.
  DefaultAppValues().activeViewKind = 3;
  check("real list empty");
  CVpnSystem* real = make(0x0A000001, 0xFFFFFFFF);
  EXPECT_EQ(2, real->GetListKind());
  check("real list");
  DefaultAppValues().activeViewKind = 1;
  check("configuration list again");
  // made holds systems of both kinds, and all are destroyed while kind 1 is active. The real
  // system must leave its own list even though that list is not in force.
  for (CVpnSystem* s : std::vector<CVpnSystem*>(made)) destroy(s);
  check("empty");
}

// Both device lists' look-ups by name answer as a walk of the list in force after each change (a
// destroyed ZEPH device passes through the plain list on its way out).
TEST_F(ObjectsTest, DevicesByNameAnswerAsTheWalkAfterEachChange) {
  const std::vector<std::string> names{"a", "b", "c", "missing"};
  auto check = [&](const std::string& step) {
    for (const std::string& n : names) {
      CVpnDevice* plain = nullptr;
      // The walk keeps the first device with the name. Namesakes later in the list must not win,
      // neither here nor in the look-up.
      for (CVpnDevice* d : *CVpnDevice::GetList())
        if (n == d->GetName() && !plain) plain = d;
      EXPECT_EQ(plain, CVpnDevice::FindByName(n)) << step << " " << n;
      CZephDevice* zeph = nullptr;
      for (CZephDevice* d : *CZephDevice::GetList())
        if (n == d->GetName() && !zeph) zeph = d;
      EXPECT_EQ(zeph, CZephDevice::FindByName(n)) << step << " " << n;
    }
  };
  std::vector<CVpnDevice*> made;
  std::uint32_t next = 0x0A000010;
  auto device = [&](const char* name) {
    // Each device gets the next block of eight addresses, which fits its mask 0xFFFFFFF8, so no
    // two devices overlap. The first starts at 0x0A000018.
    made.push_back(new CVpnDevice(name, next += 8, 0xFFFFFFF8, 0));
    return made.back();
  };
  auto zeph = [&](const char* name) {
    auto* z = new CZephDevice;
    z->SetName(name);
    // The test appends to the list directly, so the look-up has to notice a list that grew without
    // a call telling it so.
    CZephDevice::GetList()->push_back(z);
    made.push_back(z);
    return z;
  };
  auto destroy = [&](CVpnDevice* d) {
    std::erase(made, d);
    delete d;
  };
  ASSERT_NE(nullptr, CVpnDevice::GetList());
  ASSERT_NE(nullptr, CZephDevice::GetList());
  CVpnDevice* a1 = device("a");
  CZephDevice* za1 = zeph("a");
  check("one of each");
  CVpnDevice* b = device("b");
  CVpnDevice* a2 = device("a");
  CZephDevice* za2 = zeph("a");
  zeph("b");
  check("namesakes");
  a1->SetName("c");
  za1->SetName("c");
  check("renamed");
  destroy(b);
  destroy(za1);
  check("destroyed");
  a2->SetName("c");
  za2->SetName("c");
  destroy(a1);  // no look-up since the renames
  destroy(za2);
  check("renamed then destroyed");
  CVpnDevice* a3 = device("a");
  CZephDevice* za3 = zeph("a");
  device("a");
  zeph("a");
  destroy(a3);  // appended and destroyed before a look-up
  destroy(za3);
  check("appended then destroyed");
  device("b")->SetName("a");
  zeph("b")->SetName("a");
  check("appended then renamed");
  for (CVpnDevice* d : std::vector<CVpnDevice*>(made)) destroy(d);
  check("empty");
}

// The ZEPH look-up by address answers as a walk of the list in force (the first device whose
// administration, audit or supervision address it is) after each change of the list or of one of
// those addresses; the two list kinds keep apart.
TEST_F(ObjectsTest, ZephDevicesByAddressAnswerAsTheWalkAfterEachChange) {
  const std::vector<std::uint32_t> addresses{1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto check = [&](const std::string& step) {
    for (std::uint32_t a : addresses) {
      CZephDevice* first = nullptr;
      // One device can be found under three addresses, and the first device in list order wins
      // whichever of its three it is.
      for (CZephDevice* d : *CZephDevice::GetList())
        if (!first && (d->GetAdminAddress() == a || d->GetAuditAddress() == a || d->GetSupervisionAddress() == a))
          first = d;
      EXPECT_EQ(first, CZephDevice::FindByAddress(a)) << step << " " << a;
    }
  };
  std::vector<CZephDevice*> made;
  auto zeph = [&](std::uint32_t admin, std::uint32_t audit, std::uint32_t supervision) {
    auto* z = new CZephDevice;
    z->SetAdminAddress(admin);
    z->SetAuditAddress(audit);
    z->SetSupervisionAddress(supervision);
    CZephDevice::GetList()->push_back(z);
    made.push_back(z);
    return z;
  };
  auto destroy = [&](CZephDevice* d) {
    std::erase(made, d);
    delete d;
  };
  CZephDevice* first = zeph(1, 1, 2);  // one address twice
  check("one");
  CZephDevice* second = zeph(3, 2, 4);  // shares the first's supervision address as its audit one
  zeph(5, 6, 1);
  check("shared");
  // Address 2 belonged to first and second, and 1 to first and the third device. With first gone,
  // 2 must lead to second and 1 to the third.
  destroy(first);
  check("first destroyed");
  second->SetAdminAddress(7);
  check("admin changed");
  second->SetAuditAddress(8);
  check("audit changed");
  // second now shares address 5 with the third device, which has it as administration address.
  // second comes earlier in the list, so it is the answer.
  second->SetSupervisionAddress(5);
  check("supervision changed");
  CZephDevice* late = zeph(9, 9, 9);
  // late keeps 9 as its other two addresses, so it must be found under both 9 and 3.
  late->SetSupervisionAddress(3);  // appended and changed before a look-up
  check("appended then changed");
  second->SetAdminAddress(1);
  destroy(late);  // no look-up since the change
  check("changed then destroyed");
  CZephDevice* gone = zeph(2, 2, 2);
  zeph(2, 4, 6);
  destroy(gone);  // appended and destroyed before a look-up
  check("appended then destroyed");
  DefaultAppValues().activeViewKind = 3;
  check("real list empty");
  zeph(1, 2, 3);
  check("real list");
  DefaultAppValues().activeViewKind = 1;
  check("configuration list again");
  for (CZephDevice* d : std::vector<CZephDevice*>(made)) destroy(d);
  check("empty");
}
// The sending threads look systems and devices up by name while the model holds still: the first
// look-ups after a change, made on several threads at once, give each the walk's answer.
TEST_F(ObjectsTest, LookUpsByNameOnSeveralThreadsAtOnceAfterAChange) {
  std::vector<CVpnSystem*> systems;
  std::vector<CVpnDevice*> devices;
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    // names, systems and devices run in parallel: entry i of each belongs together, which gives
    // the threads the expected answer without a walk.
    names.push_back("n" + std::to_string(i));
    systems.push_back(new CVpnSystem(names.back().c_str(), 0x0B000001 + i, 0xFFFFFFFF, 6, 1));
    devices.push_back(new CVpnDevice(names.back(), 0x0C000008 + 8 * i, 0xFFFFFFF8, 0));
  }
  for (int round = 0; round < 4; ++round) {
    systems[static_cast<std::size_t>(round)]->SetName("r" + std::to_string(round));  // each round starts with a change
    devices[static_cast<std::size_t>(round)]->SetName("r" + std::to_string(round));
    names[static_cast<std::size_t>(round)] = "r" + std::to_string(round);
    // Each thread counts its errors in its own element, so no lock is needed. The counts are
    // compared on the main thread after the joins.
    std::vector<int> wrong(6, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < names.size(); ++i)
          if (CVpnSystem::FindByName(names[i]) != systems[i] || CVpnDevice::FindByName(names[i]) != devices[i])
            ++wrong[t];
      });
    // All threads must have ended before the counts are read and before the next round renames a
    // system and a device, since the look-ups rely on a model that does not change meanwhile.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::vector<int>(6, 0), wrong) << "round " << round;
  }
  for (CVpnSystem* s : systems) delete s;
  for (CVpnDevice* d : devices) delete d;
}

}  // namespace
