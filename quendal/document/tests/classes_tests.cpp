// The security classes: the merges of AddClass, the generation rules on small topologies made on a
// software token, the ordering, the class limit, and the same classes on any number of threads.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "classes_fixture.h"
#include "model/manager.h"

namespace {

using ClassesTest = ClassesFixture;

// ---- AddClass -----------------------------------------------------------------------------------------

TEST_F(ClassesTest, AddClassMergesSplitsAndMarksDomains) {
  CZephDevice* owner = Device("gw", 1);
  CVpnSystem* s1 = System("s1", ip(192, 168, 1, 1));
  CVpnSystem* s2 = System("s2", ip(192, 168, 1, 2));
  CVpnKd* dkd = GetDummyKdKey();
  CVpnKa* dka = GetDummyKaKey();
  ClassGenerationContext c;
  // Without a domain in the context, the number comes from the kind argument: 1, 2 and 3 below
  // mark those domains, and 1280 marks all of them.
  c.Init(&params_, nullptr);
  const std::uint32_t a = ip(192, 168, 1, 1);
  struct Step {
    CXelObject* object;
    std::uint16_t security;
    char side;
    std::uint32_t kind;
    std::uint32_t peer;
    std::uint32_t mark;
    bool placeholderKeys;
  };
  // Each step's request, then the owner's classes after it.
  const std::vector<std::pair<Step, std::vector<std::string>>> table = {
      // Forward with the placeholder keys, then Transport AES from another domain: one class, the
      // higher security, both numbers, and the real keys taken over.
      {{s1, 1, 'A', 1, 0, 0, true}, {"s1 192.168.1.1/0.0.0.0 1 A spi 256 [1,]"}},
      {{s1, 5, 'A', 2, 0, 0, false}, {"s1 192.168.1.1/0.0.0.0 5 A spi 256 [1,2,]"}},
      // The other side, same object: side '2'; a B request with a peer brings its Ka, peer and SPI.
      {{s1, 5, 'B', 3, ip(10, 9, 0, 3), 0, false}, {"s1 192.168.1.1/0.0.0.0 5 2 peer 10.9.0.3 spi 77 [1,2,3,]"}},
      // A tunnel beside it, then merged into the tunnel; a Forward request next to a tunnel only.
      {{s1, 8, 'A', 1280, 0, 0, true},
       {"s1 192.168.1.1/0.0.0.0 5 2 peer 10.9.0.3 spi 77 [1,2,3,]", "s1 192.168.1.1/0.0.0.0 8 A spi 256 [all]"}},
      {{s1, 8, 'B', 1, 0, 0, true},
       {"s1 192.168.1.1/0.0.0.0 5 2 peer 10.9.0.3 spi 77 [1,2,3,]", "s1 192.168.1.1/0.0.0.0 8 A spi 256 [all]"}},
  };
  // The rows build on each other: the registry is not emptied between them, so each expected list
  // is the result of all requests so far and the order of the rows matters.
  for (const auto& [step, want] : table) {
    CVpnKa* ka = step.placeholderKeys ? dka : &s1->GetKa();
    // A request with a peer brings its own SPI, 77, which must replace the stored one. Without a
    // peer the SPI passed is 256, the value the class already has from the placeholder Ka.
    std::uint16_t spi = step.peer ? 77 : ka->GetSpi();
    if (!step.placeholderKeys && !step.peer) spi = 256;  // the SPI of a merge without a peer stays
    ASSERT_NE(nullptr, AddClass(c, owner, step.object, a, 0, step.peer, spi, step.placeholderKeys ? dkd : &s1->GetKd(),
                                ka, step.security, step.side, 0, step.kind, step.mark));
    EXPECT_EQ(want, Classes(owner));
  }
  CVpnClass* first = nullptr;
  // Returning 0 ends the walk at the first entry, here the Transport class that took all the
  // merges before the tunnel was added beside it.
  list_.ForEachEntryOfKey(owner, [&](auto, CVpnClass* k) {
    first = k;
    return 0;
  });
  EXPECT_EQ(&s1->GetKd(), first->kd) << "the placeholder Kd gives way to the first real one";
  EXPECT_EQ(0u, first->des3Merged);
  // A second object on the other side of an existing range: its own class.
  Empty();
  // Same range and other side as in the table's third row, but with another object. There the side
  // became '2'; here the object differs, so a second class is made and each keeps its own
  // security, 4 and 1.
  ASSERT_NE(nullptr, AddClass(c, owner, s1, a, 0, 0, 256, dkd, dka, 4, 'A', 0, 1, 0));
  ASSERT_NE(nullptr, AddClass(c, owner, s2, a, 0, 0, 256, dkd, dka, 1, 'B', 0, 1, 0));
  EXPECT_EQ((std::vector<std::string>{"s1 192.168.1.1/0.0.0.0 4 A spi 256 [1,]", "s2 192.168.1.1/0.0.0.0 1 B spi 256 [1,]"}),
            Classes(owner));
  // A supervisor Forward for address 0 and a plain one from the other side: two classes; on the
  // same side they meet with mark 2 (supervisor first).
  Empty();
  CVpnClass* sup = AddClass(c, owner, nullptr, 0, 0xFF, 0, 256, dkd, dka, 1, 'A', 0, 1, 1);
  ASSERT_NE(nullptr, sup);
  CVpnClass* plain = AddClass(c, owner, nullptr, 0, 0xFF, 0, 256, dkd, dka, 1, 'B', 0, 1, 0);
  EXPECT_NE(sup, plain);
  CVpnClass* same = AddClass(c, owner, nullptr, 0, 0xFF, 0, 256, dkd, dka, 1, 'A', 0, 1, 0);
  EXPECT_EQ(sup, same);
  EXPECT_EQ(2u, sup->supervisorMark);
}

// Domain n sits in word (n - 1) / 32, counted from the top bit. Domain 1 is 0x80000000 and domain
// 32 is 0x00000001, together 0x80000001, and domain 33 opens the next word at its top bit. 1280 is
// special: it fills every word instead of setting one bit.
TEST_F(ClassesTest, DomainSetIsMostSignificantBitFirst) {
  CVpnClass c;
  c.AddDomain(1);
  c.AddDomain(32);
  EXPECT_EQ(0x80000001u, c.domains[0]);
  EXPECT_EQ(32u, c.highestDomain);
  c.AddDomain(33);
  EXPECT_EQ(0x80000000u, c.domains[1]);
  CVpnClass all;
  all.AddDomain(1280);
  for (std::uint32_t w : all.domains) EXPECT_EQ(0xFFFFFFFFu, w);
  EXPECT_EQ(1280u, all.highestDomain);
  EXPECT_EQ('2', MergeClassSide('A', 'B'));
  EXPECT_EQ('B', MergeClassSide('B', 'B'));
}

TEST_F(ClassesTest, TheClassOverAMorlLimitStaysAppendedAndIsRefused) {
  CZephDevice* morl = Device("morl", 2, ModelMorl);
  ASSERT_EQ(100, morl->GetMaxClassCount());
  ClassGenerationContext c;
  c.Init(&params_, nullptr);
  for (std::uint32_t i = 0; i < 100; ++i)
    ASSERT_NE(nullptr, AddClass(c, morl, nullptr, ip(172, 16, 0, 0) + i, 0, 0, 256, GetDummyKdKey(), GetDummyKaKey(),
                                1, 'A', 0, 1, 0));
  state_.presenter.clear();
  // Null means refused, not unchanged: the class is appended before the limit is checked, so the
  // registry counts 101. Code that reads the registry after a failure must expect the extra entry.
  EXPECT_EQ(nullptr, AddClass(c, morl, nullptr, ip(172, 17, 0, 0), 0, 0, 256, GetDummyKdKey(), GetDummyKaKey(), 1,
                              'A', 0, 1, 0));
  EXPECT_EQ(101u, GetSecurityClassCount(&list_));
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ("Number of classes to compute for device \"morl\" exceeds maximum allowed (100).",
            state_.presenter.messages()[0].text);
}

TEST_F(ClassesTest, OrderingPutsHostsFirstAndTheWholeSpaceLast) {
  CZephDevice* owner = Device("gw", 1);
  ClassGenerationContext c;
  c.Init(&params_, nullptr);
  // Given in mixed order, so the result cannot come from insertion. Sorting goes by rising inverse
  // mask: 0, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF. The ranges lie inside each other and still stay four
  // classes, since a wider range does not absorb a narrower one.
  const std::pair<std::uint32_t, std::uint32_t> ranges[] = {
      {ip(10, 0, 0, 0), 0x00FFFFFF}, {ip(10, 1, 0, 0), 0x0000FFFF}, {ip(10, 1, 1, 1), 0}, {0, 0xFFFFFFFF}};
  for (auto [a, m] : ranges)
    ASSERT_NE(nullptr, AddClass(c, owner, nullptr, a, m, 0, 256, GetDummyKdKey(), GetDummyKaKey(), 1, 'B', 0, 1, 0));
  list_.SortAllKeys();
  EXPECT_EQ((std::vector<std::string>{"- 10.1.1.1/0.0.0.0 1 B spi 256 [1,]", "- 10.1.0.0/0.0.255.255 1 B spi 256 [1,]",
                                      "- 10.0.0.0/0.255.255.255 1 B spi 256 [1,]",
                                      "- 0.0.0.0/255.255.255.255 1 B spi 256 [1,]"}),
            Classes(owner));
}

TEST_F(ClassesTest, PolicyCodesNeverLeaveAByteUnset) {
  CZephDevice* d = Device("gw", 1);
  struct Case {
    const char* x;
    const char* u;
    const char* s;
    std::uint8_t codes[3];
    std::uint8_t verify;
  };
  // The x policy fills the first two bytes and the u policy the third, 1 for Forward and 0 for
  // Drop. Unknown or empty texts give 0. The verify code leans the other way: an unknown text
  // gives 1, and of these cases just "Don't verify" gives 0.
  const Case cases[] = {
      {"Forward", "Drop", "Verify", {1, 1, 0}, 1},
      {"Drop", "Forward", "Don't verify", {0, 0, 1}, 0},
      {"bogus", "", "maybe", {0, 0, 0}, 1},
  };
  for (const Case& k : cases) {
    d->m_xPolicy = k.x;
    d->m_uPolicy = k.u;
    d->m_sPolicy = k.s;
    // Filled with a value that is no valid code, so a byte the function leaves unwritten shows up
    // as 0xAA in the comparison.
    std::uint8_t out[3] = {0xAA, 0xAA, 0xAA};
    GetDevicePolicyCodes(d, out);
    EXPECT_EQ(k.codes[0], out[0]) << k.x;
    EXPECT_EQ(k.codes[1], out[1]) << k.x;
    EXPECT_EQ(k.codes[2], out[2]) << k.u;
    EXPECT_EQ(k.verify, GetDeviceVerifyCode(d)) << k.s;
  }
}

TEST_F(ClassesTest, OnlyTheFullCreationMarksInternetSystemsAndAllProtocols) {
  CZephDevice* owner = Device("gw", 1);
  CVpnSystem* outside = System("outside", ip(8, 8, 8, 8));
  topology_->AddChild(outside);  // directly under the root's object
  CXelTreeItem* dom = Domain("all", 5);
  dynamic_cast<CVpnDomain*>(dom->GetObject())->SetAllIpSecurization(1);
  ClassGenerationContext c;
  c.Init(&params_, dynamic_cast<CVpnDomain*>(dom->GetObject()));
  // Kind 0 takes the number from the context's domain and is the full creation, which also fills
  // the marks and the MTU. The system hangs directly under the topology root, which sets
  // internetSystem, and the domain secures all IP, which sets allProtocols.
  CVpnClass* full = AddClass(c, owner, outside, outside->GetAddress(), 0, 0, 256, GetDummyKdKey(), GetDummyKaKey(), 5,
                             'B', 1400, 0, 0);
  ASSERT_NE(nullptr, full);
  EXPECT_EQ(1u, full->internetSystem);
  EXPECT_EQ(1u, full->allProtocols);
  EXPECT_EQ(1400, full->mtu);
  EXPECT_EQ(-1, full->slot);
  EXPECT_TRUE(full->HasDomain(dynamic_cast<CVpnDomain*>(dom->GetObject())->GetDomainAttribute()));
  // The same object and range at security 8 with kind 1280 becomes its own class beside the first.
  // Both marks stay 0 although the context and the system are the same, because this is not the
  // full creation.
  CVpnClass* tunnel = AddClass(c, owner, outside, outside->GetAddress(), 0, 0, 256, GetDummyKdKey(), GetDummyKaKey(),
                               8, 'B', 0, 1280, 0);
  ASSERT_NE(full, tunnel);
  EXPECT_EQ(0u, tunnel->internetSystem);
  EXPECT_EQ(0u, tunnel->allProtocols);
  // A Forward class of such a domain is not marked.
  CVpnClass* forward = AddClass(c, owner, outside, ip(8, 8, 4, 4), 0, 0, 256, GetDummyKdKey(), GetDummyKaKey(), 1,
                                'A', 0, 0, 0);
  EXPECT_EQ(0u, forward->allProtocols);
}

// ---- Rules within the domains -------------------------------------------------------------------------

std::string Spi(CVpnSystem* s) { return std::to_string(s->GetKa().GetSpi()); }

TEST_F(ClassesTest, ATransportAesDomainOfTwoDevicesMirrorsTheirSystems) {
  CXelTreeItem* dom = Domain("aes", 5);
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  CZephDevice* d3 = Device("d3", 3);
  CVpnSystem* s1 = System("s1", ip(192, 168, 1, 1));
  CVpnSystem* s2 = System("s2", ip(192, 168, 2, 0), 0xFFFFFF00);
  dom->AddChild(d1)->AddChild(s1);
  dom->AddChild(d2)->AddChild(s2);
  dom->AddChild(d3);
  ASSERT_EQ(1, Run());
  const std::string n = Bits(dom);
  EXPECT_EQ((std::vector<std::string>{"s1 192.168.1.1/0.0.0.0 5 A spi " + Spi(s1) + " [" + n + ",]",
                                      "s2 192.168.2.0/0.0.0.255 5 B peer 10.2.0.3 spi " + Spi(s2) + " [" + n + ",]"}),
            Classes(d1));
  EXPECT_EQ((std::vector<std::string>{"s2 192.168.2.0/0.0.0.255 5 A spi " + Spi(s2) + " [" + n + ",]",
                                      "s1 192.168.1.1/0.0.0.0 5 B peer 10.1.0.3 spi " + Spi(s1) + " [" + n + ",]"}),
            Classes(d2));
  EXPECT_TRUE(Classes(d3).empty()) << "a device without a system owns nothing here";
  // Classes are found by owner, address and inverse mask; passing the plain mask 0xFFFFFF00 would
  // not match the stored 0.0.0.255.
  CVpnClass* peer = list_.FindClass(d1, s2->GetAddress(), s2->GetInverseMask());
  ASSERT_NE(nullptr, peer);
  EXPECT_EQ(&s2->GetKd(), peer->kd);
  EXPECT_EQ(&s2->GetKa(), peer->ka);
}

TEST_F(ClassesTest, ATransparentDeviceIsReachedInForwardWithNumberThree) {
  CXelTreeItem* dom = Domain("aes", 5);
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d3 = Device("d3", 3);
  CVpnSystem* s1 = System("s1", ip(192, 168, 1, 1));
  CVpnSystem* s3 = System("s3", ip(192, 168, 3, 1));
  dom->AddChild(d1)->AddChild(s1);
  dom->AddChild(d3)->AddChild(s3);
  d3->SetTransparent();
  ASSERT_TRUE(d3->IsTransparent());
  ASSERT_EQ(1, Run());
  // Entry 0 is d1's own system. The class for s3 drops from the domain's security 5 to 1 and
  // carries number 3 in place of the domain's own, while peer and SPI stay those of a protected
  // system.
  EXPECT_EQ("s3 192.168.3.1/0.0.0.0 1 B peer 10.3.0.3 spi " + Spi(s3) + " [3,]", Classes(d1).at(1));
}

// Systems placed directly in a Forward domain go to each of its devices as side B, without a peer
// and with SPI 256. Even d2 gets them, which has no system of its own, unlike d3 in the Transport
// test above. s1 sits behind d1 and does not appear on d2. The filter of net becomes a port list
// of its class.
TEST_F(ClassesTest, AForwardDomainOpensItsPlacedSystemsAndTheAnySystem) {
  CXelTreeItem* dom = Domain("fwd", 1);
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  CVpnSystem* s1 = System("s1", ip(192, 168, 1, 1));
  CVpnSystem* net = System("net", ip(172, 20, 0, 0), 0xFFFF0000);
  net->GetPortFilter().AddUnique(80);
  dom->AddChild(d1)->AddChild(s1);
  dom->AddChild(d2);
  dom->AddChild(net);
  dom->AddChild(GetAnySystem());
  ASSERT_EQ(1, Run());
  const std::string n = Bits(dom);
  const std::vector<std::string> placed = {"net 172.20.0.0/0.0.255.255 1 B spi 256 [" + n + ",]",
                                           "Any System 0.0.0.0/255.255.255.255 1 B spi 256 [" + n + ",]"};
  EXPECT_EQ((std::vector<std::string>{"s1 192.168.1.1/0.0.0.0 1 A spi " + Spi(s1) + " [" + n + ",]", placed[0],
                                      placed[1]}),
            Classes(d1));
  EXPECT_EQ(placed, Classes(d2));
  std::vector<std::string> names;
  EXPECT_EQ(1, list_.GetClassPortGroups(list_.FindClass(d2, net->GetAddress(), net->GetInverseMask()), names));
  EXPECT_EQ(1u, names.size());
}

TEST_F(ClassesTest, CentralizedLeavesSeeOnlyTheRoot) {
  CXelTreeItem* dom = Domain("c", 5);
  CZephDevice* r = Device("r", 1);
  CZephDevice* l1 = Device("l1", 2);
  CZephDevice* l2 = Device("l2", 3);
  CVpnSystem* sr = System("sr", ip(192, 168, 1, 1));
  CVpnSystem* s1 = System("s1", ip(192, 168, 2, 1));
  CVpnSystem* s2 = System("s2", ip(192, 168, 3, 1));
  dom->AddChild(r)->AddChild(sr);
  dom->AddChild(l1)->AddChild(s1);
  dom->AddChild(l2)->AddChild(s2);
  // Naming a root device is what makes the domain centralized. Each leaf then gets its own system
  // and the root's, so s2 is missing from l1, while the root still sees all three systems.
  dynamic_cast<CVpnDomain*>(dom->GetObject())->GetRootDevices().push_back(r);
  ASSERT_EQ(1, Run());
  const std::string n = Bits(dom);
  EXPECT_EQ((std::vector<std::string>{"s1 192.168.2.1/0.0.0.0 5 A spi " + Spi(s1) + " [" + n + ",]",
                                      "sr 192.168.1.1/0.0.0.0 5 B peer 10.1.0.3 spi " + Spi(sr) + " [" + n + ",]"}),
            Classes(l1));
  EXPECT_EQ(3u, Classes(r).size());
}

TEST_F(ClassesTest, ATunnelObjectGivesAllDomainsAndAMissingEndNothing) {
  CXelTreeItem* tunnel = domains_->AddChild(CXelTunnel::GetInstance());
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  CVpnSystem* far = System("far", ip(192, 168, 9, 0), 0xFFFFFF00);
  CXelTreeItem* i1 = tunnel->AddChild(d1);
  i1->AddChild(CXelChannelB::Create())->AddChild(far);
  tunnel->AddChild(d2)->AddChild(CXelChannelA::Create());  // end A empty, end B absent
  // Tunnel objects have their own pass over the domains' tree, separate from Run. The system under
  // d1's channel B gives one class at security 8, side B, with no peer and every domain bit set. A
  // missing or empty end is not an error: the pass still answers 1 and d2 stays without classes.
  ASSERT_EQ(1, GenerateTunnelClasses(&params_, domains_));
  EXPECT_EQ((std::vector<std::string>{"far 192.168.9.0/0.0.0.255 8 B spi " + Spi(far) + " [all]"}), Classes(d1));
  EXPECT_TRUE(Classes(d2).empty());
}

TEST_F(ClassesTest, ASyslogRoleDomainServesOnlyTheDevicesThatNameTheServer) {
  CXelTreeItem* dom = Domain("syslog", 5, 2);
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  CZephDevice* d3 = Device("d3", 3);
  CVpnSystem* logs = System("logs", ip(192, 168, 1, 10));
  dom->AddChild(d1)->AddChild(logs);
  dom->AddChild(d2);
  dom->AddChild(d3);
  // The server is matched by the system's name. d2 names it and d3 does not, so d3 gets nothing
  // though it is in the same domain. d1 names no server either but stands in front of it, so it
  // gets the other half of d2's path.
  d2->GetSyslogServers().push_back("logs");
  ASSERT_EQ(1, Run());
  const std::string n = Bits(dom);
  const std::string d2spi = std::to_string(d2->GetInterfaceKeyNumber(0));
  EXPECT_EQ((std::vector<std::string>{"logs 192.168.1.10/0.0.0.0 5 A spi " + Spi(logs) + " [" + n + ",]",
                                      "d2 10.2.0.5/0.0.0.0 5 B peer 10.2.0.5 spi " + d2spi + " [" + n + ",]"}),
            Classes(d1));
  EXPECT_EQ((std::vector<std::string>{"d2 10.2.0.5/0.0.0.0 5 A spi " + d2spi + " [" + n + ",]",
                                      "logs 192.168.1.10/0.0.0.0 5 B peer 10.1.0.3 spi " + Spi(logs) + " [" + n + ",]"}),
            Classes(d2));
  EXPECT_TRUE(Classes(d3).empty());
}

TEST_F(ClassesTest, ARoleDomainManagerWithNoDeviceAboveGetsNoPeer) {
  CXelTreeItem* dom = Domain("audit", 5, 0x20);
  CZephDevice* d1 = Device("d1", 1);
  d1->m_mtu = 1300;
  d1->m_compression = 1;
  CVpnSubManager* m = CVpnSubManager::Create("m", ip(192, 168, 9, 9), 0);
  ASSERT_NE(nullptr, m);
  dom->AddChild(d1);
  dom->AddChild(m);
  ASSERT_EQ(1, Run());
  CVpnClass* c = list_.FindClass(d1, m->GetAddress(), 0);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ('B', c->side);
  EXPECT_EQ(0u, c->peerAddress);
  EXPECT_EQ(0, c->mtu);
  EXPECT_EQ(0u, c->compress);
  CVpnClass* own = list_.FindClass(d1, d1->GetAuditAddress(), 0);
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(1300, own->mtu);
  EXPECT_EQ(1u, own->compress);
}

// ---- Rules outside the domains ---------------------------------------------------------------------------

TEST_F(ClassesTest, AManagerBehindOneDeviceOfTwo) {
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  CVpnSubManager* m = CVpnSubManager::Create("m", ip(192, 168, 1, 5), 0);
  ASSERT_NE(nullptr, m);
  internet_->AddChild(d1)->AddChild(m);
  internet_->AddChild(d2);
  ASSERT_EQ(1, GenerateManagerClasses(&params_, topology_));
  ASSERT_EQ(1, GenerateManagerAccessClasses(&params_, topology_));
  EXPECT_EQ((std::vector<std::string>{"m 192.168.1.5/0.0.0.0 1 A spi 256 [1,]", "d2 10.2.0.4/0.0.0.0 1 B spi 256 [1,]"}),
            Classes(d1));
  EXPECT_EQ((std::vector<std::string>{"m 192.168.1.5/0.0.0.0 1 B spi 256 [1,]", "d2 10.2.0.4/0.0.0.0 1 A spi 256 [1,]"}),
            Classes(d2));
  EXPECT_EQ(0u, list_.FindClass(d1, d2->GetAdminAddress(), 0)->portMode);
}

TEST_F(ClassesTest, AManagerWithoutAnInternetObjectAboveFindsNoOtherDevice) {
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  CVpnSubManager* m = CVpnSubManager::Create("m", ip(192, 168, 1, 5), 0);
  ASSERT_NE(nullptr, m);
  // The other devices are looked for from the Internet object above the manager. Without one the
  // pass still succeeds, but d1 does not even get a class for the manager itself.
  topology_->AddChild(d1)->AddChild(m);  // beside the Internet object, not below it
  internet_->AddChild(d2);
  ASSERT_EQ(1, GenerateManagerClasses(&params_, topology_));
  EXPECT_TRUE(Classes(d1).empty());
}

// The last argument of Create, 1, makes the manager securized. Against the Forward test above,
// security becomes 7, the domain number 2, and the manager gets d1's IPsec address as its peer. d1
// itself gets nothing from this pass.
TEST_F(ClassesTest, ASecurizedManagerIsReachedInTunnelAesThroughItsDevice) {
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  CVpnSubManager* m = CVpnSubManager::Create("m", ip(192, 168, 1, 5), 1);
  ASSERT_NE(nullptr, m);
  internet_->AddChild(d1)->AddChild(m);
  internet_->AddChild(d2);
  ASSERT_EQ(1, GenerateManagerAccessClasses(&params_, topology_));
  EXPECT_TRUE(Classes(d1).empty());
  EXPECT_EQ((std::vector<std::string>{"m 192.168.1.5/0.0.0.0 7 B peer 10.1.0.3 spi 1 [2,]",
                                      "d2 10.2.0.4/0.0.0.0 7 A spi " + std::to_string(d2->GetKa().GetSpi()) + " [2,]"}),
            Classes(d2));
}

TEST_F(ClassesTest, SupervisorsBeforeVersion040210MeetEveryDomain) {
  CVpnSystem* sup = System("sup", ip(192, 168, 7, 7));
  sup->AddRole(8);
  internet_->AddChild(sup);
  // The boundary is tested exactly: 04.02.10 already counts as new and gets domain 1 alone, while
  // 04.01.00 gets all domains. An empty version is treated like a new one.
  const std::pair<const char*, const char*> cases[] = {
      {"04.01.00", "all"}, {"04.02.10", "1,"}, {"05.00.00", "1,"}, {"", "1,"}};
  unsigned n = 1;
  std::vector<CZephDevice*> devices;
  for (auto [version, domainsText] : cases) {
    CZephDevice* d = Device(std::string("d") + version, n++);
    devices.push_back(d);
    d->SetSoftwareVersion(version);
    d->GetSnmpSupervisorList().push_back("sup");
    internet_->AddChild(d);
  }
  ASSERT_EQ(1, GenerateSupervisorClasses(&params_, topology_));
  // The counter starts again from 0: it numbered the devices from 1 for their addresses and now
  // indexes the cases, which are in the same order as the devices.
  n = 0;
  for (CZephDevice* d : devices) {
    EXPECT_EQ((std::vector<std::string>{std::string("sup 192.168.7.7/0.0.0.0 1 B spi 256 [") + cases[n].second + "]"}),
              Classes(d))
        << cases[n].first;
    CVpnClass* found = list_.FindClass(d, sup->GetAddress(), 0);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1u, found->supervisorMark);
    ++n;
  }
}

TEST_F(ClassesTest, VrrpPeersOpenTheirMulticastGroup) {
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* d2 = Device("d2", 2);
  internet_->AddChild(d1);
  internet_->AddChild(d2);
  d1->GetVrrpGroupMembers().push_back(d2);
  ASSERT_EQ(1, GenerateVrrpClasses(&params_, topology_));
  EXPECT_EQ((std::vector<std::string>{"d1 10.1.0.2/0.0.0.0 1 A spi 256 [1,]", "- 224.0.0.18/0.0.0.0 1 B spi 256 [1,]"}),
            Classes(d1));
  EXPECT_TRUE(Classes(d2).empty());
}

TEST_F(ClassesTest, ATrapSupervisorBehindAnotherDeviceOpensThePathBetween) {
  CZephDevice* front = Device("front", 1);
  CZephDevice* sender = Device("sender", 2);
  CVpnSystem* lan = System("lan", ip(192, 168, 0, 0), 0xFFFF0000);
  CVpnSystem* trap = System("trap", ip(192, 168, 5, 5));
  internet_->AddChild(front)->AddChild(lan)->AddChild(trap);  // a system on the path owns nothing
  internet_->AddChild(sender);
  sender->GetSupervisorServers().push_back("trap");
  ASSERT_EQ(1, GenerateTrapSupervisorClasses(&params_, topology_));
  // The classes go to the device in front of the supervisor, not to the sender. It gets the
  // supervisor as side A and the sender's supervision address as side B, with the SPI of the
  // sender's interface key.
  EXPECT_EQ((std::vector<std::string>{"trap 192.168.5.5/0.0.0.0 1 A spi 256 [1,]",
                                      "sender 10.2.0.5/0.0.0.0 1 B spi " +
                                          std::to_string(sender->GetInterfaceKeyNumber(0)) + " [1,]"}),
            Classes(front));
  EXPECT_EQ(0u, list_.FindClass(front, sender->GetSupervisionAddress(), 0)->portMode);
  EXPECT_TRUE(Classes(sender).empty());
  // lan is a system, not a device. Classes just hands the pointer on as a registry key, so this
  // asks whether the walk up from the supervisor registered the system on its path as an owner.
  EXPECT_TRUE(Classes(reinterpret_cast<CVpnDevice*>(lan)).empty());
}

// ---- Threads ---------------------------------------------------------------------------------------------

// Every device's classes with their port lists, in the registry's key order.
std::string DumpAll(CVpnClassList& list) {
  // Nothing is sorted here, so a different order of devices or classes makes the texts differ as
  // well. Unlike Classes, which shows domain numbers up to 40, this writes every domain word, the
  // port mode and the port-list names.
  std::ostringstream out;
  list.ForEachKey([&](CVpnClassList::Key k) {
    out << static_cast<const CVpnDevice*>(k)->GetName() << ":\n";
    list.ForEachEntryOfKey(k, [&](CVpnClassList::Key, CVpnClass* c) {
      out << "  " << c->address << '/' << c->inverseMask << ' ' << c->security << c->side << " peer " << c->peerAddress
          << " spi " << c->spi << " mode " << c->portMode << " h " << c->highestDomain;
      for (std::uint32_t w : c->domains) out << ' ' << w;
      std::vector<std::string> names;
      if (list.GetClassPortGroups(c, names))
        for (const auto& n : names) out << ' ' << n;
      out << '\n';
      return 1;
    });
    return 1;
  });
  return out.str();
}

TEST_F(ClassesTest, EveryDeviceGetsTheSameClassesOnOneOrEightThreads) {
  // Eight devices, each in three of six overlapping domains with its systems and their ports, so
  // that merges, splits and port-list names depend on the order of the domains.
  std::vector<CZephDevice*> devices;
  std::vector<CVpnSystem*> systems;
  for (unsigned i = 0; i < 8; ++i) {
    devices.push_back(Device("d" + std::to_string(i), i + 1));
    CVpnSystem* s = System("s" + std::to_string(i), ip(192, 168, i, 0), 0xFFFFFF00);
    // The lists overlap without being equal: s0 has 1000 to 1008, s1 has 1003 to 1012. Systems 0,
    // 3 and 6 forbid their ports and the others allow them.
    for (std::uint16_t p = 0; p < 9 + i; ++p) s->GetPortFilter().AddUnique(static_cast<std::uint16_t>(1000 + i * 3 + p));
    s->GetPortFilter().allowed = i % 3 ? 1 : 0;
    systems.push_back(s);
  }
  const std::uint16_t levels[] = {5, 4, 7, 1, 6, 5};
  for (unsigned k = 0; k < 6; ++k) {
    CXelTreeItem* dom = Domain("dom" + std::to_string(k), levels[k]);
    for (unsigned j = 0; j < 4; ++j) {
      // Steps of two put devices 0, 2, 4 and 6 into the even domains and the odd ones into the odd
      // domains, three domains each. The last device of each domain also carries its neighbour
      // below it, for example d7 under d6 in dom0, which mixes the two groups.
      const unsigned i = (k + j * 2) % 8;
      CXelTreeItem* di = dom->AddChild(devices[i]);
      di->AddChild(systems[i]);
      if (j == 3) di->AddChild(devices[(i + 1) % 8])->AddChild(systems[(i + 1) % 8]);
    }
  }
  std::string runs[3];
  const int threads[3] = {1, 8, 3};
  for (int r = 0; r < 3; ++r) {
    // The single-thread run comes first and is the reference for the other two. The registry is
    // emptied before each run, since classes left from the last one would merge with the new
    // requests and hide a difference.
    DefaultAppValues().maxParallelThreads = threads[r];
    Empty();
    ASSERT_EQ(1, Run());
    runs[r] = DumpAll(list_);
  }
  // Guards the comparison below: three empty or tiny dumps would be equal too and prove nothing.
  EXPECT_GT(GetSecurityClassCount(&list_), 40u);
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST_F(ClassesTest, ADomainOverTheLimitFailsThePassAndKeepsItsClasses) {
  CXelTreeItem* dom = Domain("aes", 5);
  CZephDevice* morl = Device("morl", 1, ModelMorl);
  CXelTreeItem* mi = dom->AddChild(morl);
  for (unsigned i = 0; i < 60; ++i) mi->AddChild(System("a" + std::to_string(i), ip(192, 168, 1, i + 1)));
  CZephDevice* other = Device("other", 2);
  CXelTreeItem* oi = dom->AddChild(other);
  for (unsigned i = 0; i < 60; ++i) oi->AddChild(System("b" + std::to_string(i), ip(192, 168, 2, i + 1)));
  state_.presenter.clear();
  EXPECT_EQ(0, Run());
  // The device wants 60 + 60 = 120 classes. The first 100 are accepted, the next one is refused
  // and ends the pass, so 101 stay and the remaining requests add nothing. A failed pass does not
  // roll back, and the message is shown once.
  EXPECT_EQ(101u, Classes(morl).size()) << "the refused class stays appended";
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_NE(std::string::npos, state_.presenter.messages()[0].text.find("\"morl\" exceeds maximum allowed (100)"));
}

}  // namespace
