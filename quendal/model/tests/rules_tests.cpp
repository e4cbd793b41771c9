// Security-policy rules over small domain trees: allowed levels and refusals with their messages.
#include <gtest/gtest.h>

#include "model/clients.h"
#include "model/domain.h"
#include "model/rules.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model_test_util.h"

namespace {

// Builds small domain and topology trees and puts two kinds of rule to them: functions that answer
// a bit mask of the levels still open to a domain or system, and checks on a pairing whose
// refusals are read back from the presenter in state_. The helpers number their objects from the
// shared counter n_. AddChild returns the new item, so chained calls build depth. In the masks
// level n is bit n-1: 0x79 is levels 1, 4, 5, 6 and 7.
class RulesTest : public ::testing::Test {
 protected:
  CXelTreeItem* Domain(const std::string& name, std::uint16_t level) {
    return domains_->AddChild(CVpnDomain::Create(name, level));
  }
  CVpnSystem* System(const std::string& name, std::uint16_t minimal) {
    return new CVpnSystem(name.c_str(), 0x0A000000u + static_cast<std::uint32_t>(++n_), 0xFFFFFFFF, minimal, 1);
  }
  // 1 and 2 select the two AES settings; another value leaves the device as constructed, which the
  // refusal test shows to have DES3 but no AES.
  CVpnDevice* Device(int crypto) {
    ++n_;
    auto* d = new CVpnDevice("dev" + std::to_string(n_), 0x0B000000u + static_cast<std::uint32_t>(n_), 0, 0);
    if (crypto == 1) d->SetAesCryptography();
    if (crypto == 2) d->SetFullAesCryptography();
    return d;
  }
  ModelState state_;
  ViewRoots roots_;
  // Initialised from roots_, so these two pointers must stay declared after it.
  CXelTreeItem* topology_ = roots_.topology;
  CXelTreeItem* domains_ = roots_.domains;
  int n_ = 0;
};

TEST_F(RulesTest, AllowedDomainLevels) {
  EXPECT_EQ(0x79, GetAllowedDomainLevels(Domain("empty", 6), 0));
  CXelTreeItem* withSystem = Domain("s", 6);
  withSystem->AddChild(System("h", 1));
  EXPECT_EQ(0x01, GetAllowedDomainLevels(withSystem, 0));
  CXelTreeItem* des = Domain("des", 6);
  // The host hangs below the device, not beside it. 0x28 is levels 4 and 6, while the full-AES
  // device further down gives 0x50, levels 5 and 7.
  des->AddChild(Device(0))->AddChild(System("h2", 4));
  EXPECT_EQ(0x28, GetAllowedDomainLevels(des, 0));
  CXelTreeItem* full = Domain("full", 7);
  full->AddChild(Device(2))->AddChild(System("h3", 5));
  EXPECT_EQ(0x50, GetAllowedDomainLevels(full, 0));
  CXelTreeItem* mixed = Domain("mixed", 7);
  mixed->AddChild(Device(2));
  mixed->AddChild(Device(0))->AddChild(System("h4", 6));
  // With a full-AES device and a plain one in the same domain, neither 6 nor 7 remains: 0x09 is
  // levels 1 and 4.
  EXPECT_EQ(0x09, GetAllowedDomainLevels(mixed, 0));
  auto* ike = Domain("ike", 7);
  // The host added next has minimal level 1, like the one in the first populated domain, yet with
  // this flag set the answer is 0x40, level 7, instead of 0x01.
  static_cast<CVpnDomain*>(ike->GetObject())->SetSasGenerationByIke(1);
  ike->AddChild(System("h5", 1));
  EXPECT_EQ(0x40, GetAllowedDomainLevels(ike, 0));
}

TEST_F(RulesTest, AllowedDomainLevelsWithClientGroups) {
  // A Software client group cannot take Tunnel AES: Tunnel DES3, or nothing beside a full-AES device.
  auto group = [&](const std::string& name, bool software) {
    auto* g = new CVpnClientGroup(name, ++n_);
    if (software) g->SetSoftwareClientType();
    return g;
  };
  CXelTreeItem* wdx = Domain("wdx", 7);
  wdx->AddChild(group("g-wdx", false));
  EXPECT_EQ(0x40, GetAllowedDomainLevels(wdx, 0));
  CXelTreeItem* software = Domain("software", 6);
  software->AddChild(group("g-soft", true));
  EXPECT_EQ(0x20, GetAllowedDomainLevels(software, 0));
  CXelTreeItem* softwareFullAes = Domain("software-full", 6);
  softwareFullAes->AddChild(group("g-soft2", true));
  softwareFullAes->AddChild(Device(2));
  EXPECT_EQ(0, GetAllowedDomainLevels(softwareFullAes, 0));
  softwareFullAes->AddChild(Device(2))->AddChild(System("h6", 4));
  EXPECT_EQ(0, GetAllowedDomainLevels(softwareFullAes, 0));
  // A client VPN group asks no more than Forward.
  CXelTreeItem* quil = Domain("quil", 4);
  quil->AddChild(new CVpnQuilGroup("q1"));
  EXPECT_EQ(0x79, GetAllowedDomainLevels(quil, 0));
  EXPECT_EQ(0, CheckDomainQuilGroupLevels(static_cast<CVpnDomain*>(quil->GetObject()),
                                          quil->GetChildren().front()->GetObject(), 0));
}

TEST_F(RulesTest, AllowedSystemLevelsFollowTheDomainsOfEveryCopy) {
  CVpnSystem* host = System("host", 1);
  CXelTreeItem* item = topology_->AddChild(host);
  EXPECT_EQ(0x79, GetAllowedSystemLevels(item));
  // The question is put to the topology item, but the host's copies in domains at 6 and 5 decide
  // the answer. The lower one sets the limit: 0x79 loses 0x20 and 0x40 and becomes 0x19, levels 1,
  // 4 and 5.
  Domain("tdes", 6)->AddChild(host);
  Domain("taes", 5)->AddChild(host);
  EXPECT_EQ(0x19, GetAllowedSystemLevels(item));
}

TEST_F(RulesTest, RefusalsAndTheirMessages) {
  auto* tunnelAes = static_cast<CVpnDomain*>(Domain("TA", 7)->GetObject());
  auto* tunnelDes = static_cast<CVpnDomain*>(Domain("TD", 6)->GetObject());
  auto* ipsec = static_cast<CVpnDomain*>(Domain("IP", 8)->GetObject());
  CVpnSystem* strong = System("strong", 7);
  topology_->AddChild(strong);
  CVpnDevice* des = Device(0);
  CVpnDevice* full = Device(2);
  topology_->AddChild(des);
  topology_->AddChild(full);
  // The two checks answer in opposite senses: CheckDomainSystemLevels returns 1 for a conflict, as
  // with domain level 6 against the host's 7, while CheckDeviceCryptography returns 0 for a
  // refusal.
  EXPECT_EQ(0, CheckDomainSystemLevels(ipsec, strong, 0));
  EXPECT_EQ(1, CheckDomainSystemLevels(tunnelDes, strong, 0));
  EXPECT_EQ(0, CheckDeviceCryptography(des, tunnelAes));
  EXPECT_EQ(1, CheckDeviceCryptography(des, tunnelDes));
  EXPECT_EQ(0, CheckDeviceCryptography(full, tunnelDes));
  EXPECT_EQ(1, CheckDeviceCryptography(full, tunnelAes));
  EXPECT_EQ(1, CheckDeviceCryptography(des, strong));
  const auto& r = state_.presenter.records();
  // One message for each of the three refusals, in call order; the four accepted pairs left no
  // record.
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ("Incompatible security policies between domain \"TD\" and system \"strong\"", r[0].message.text);
  EXPECT_EQ("Device \"" + std::string(des->GetName()) + "\" in domain \"TA\" has no AES capabilities.",
            r[1].message.text);
  EXPECT_EQ("Device \"" + std::string(full->GetName()) + "\" in domain \"TD\" has no DES3 capabilities.",
            r[2].message.text);
  // The key combination is the domain's alone: any device is refused from a domain without it.
  EXPECT_EQ(1, CheckZephKeyCombination(des, tunnelAes));
  tunnelAes->SetSystemsDataKeysCombination(0);
  EXPECT_EQ(0, CheckZephKeyCombination(des, tunnelAes));
  EXPECT_EQ(0, CheckZephKeyCombination(full, tunnelAes));
  const auto& after = state_.presenter.records();
  ASSERT_EQ(5u, after.size());
  EXPECT_EQ("A ZEPH can only be in a domain with systems keys combination.", after[4].message.text);
}

}  // namespace
