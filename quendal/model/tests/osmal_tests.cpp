// Halvex devices without a card: ports, configurations and the device's own fields by format
// version (files written by hand), port counts, comparisons and the port key numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/osmaldevice.h"
#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "zeph_test_util.h"

namespace {

using namespace zephfix;

// The defaults describe a port with three of its four roles set and audit left out, so one default
// port already shows both a present and an absent role.
struct PortFields {
  std::uint32_t id = 3;
  std::int32_t a = 1;
  std::uint32_t address = 0x0B000001;
  std::uint16_t key = 10050;
  std::int32_t roles[4] = {1, 0, 1, 1};  // administration, audit, supervision, IPsec present
  // The four addresses are written whatever the flags say, so the audit address 0x0B000002 is in
  // the record even while its flag is 0.
  std::uint32_t roleAddress[4] = {0x0B000001, 0x0B000002, 0x0B000003, 0x0B000004};
};

// Appends one port to the caller's buffer without a class header, so the same bytes serve a lone
// COsmalPort and the ports inside a configuration. The version v picks the layout, with changes at
// 52, 53 and 56.
Bytes& PortRecord(Bytes& b, int v, const PortFields& p = {}) {
  b.u32(p.id).u32(static_cast<std::uint32_t>(p.a)).u32(0).u32(p.address).u32(kMask);
  // The key number sits ahead of the VRRP block although it came in one version later: a version
  // 52 record has the block but no number, and version 53 puts the number before it.
  if (v >= 53) b.u16(p.key);
  if (v >= 52) {
    // The first two words are read back as IsVrrpInterface() 1 and GetVrrpId() 12.
    b.u32(1).u32(12).u32(0x0B0000FE).u32(kMask);
    b.count(1).u32(0).u32(9).u32(0x0D000001).u32(kMask).zeros(28).u16(0).u16(0);
  }
  for (int i = 0; i < 4; ++i) b.u32(static_cast<std::uint32_t>(p.roles[i])).u32(p.roleAddress[i]).u32(kMask);
  // Both forms hold the same two VLANs, 5 and 6. From 56 on, the entry number comes first and an
  // empty list and a 16-bit zero end each entry; before that, a zero word leads each entry and
  // nothing follows the mask.
  if (v >= 56)
    b.u32(2).u32(5).u32(0x0E000001).u32(kMask).count(0).u16(0).u32(6).u32(0x0E000101).u32(kMask).count(0).u16(0);
  else
    b.count(2).u32(0).u32(5).u32(0x0E000001).u32(kMask).u32(0).u32(6).u32(0x0E000101).u32(kMask);
  return b;
}

// The count is passed apart from the ports so that a test can write one that does not match the
// records that follow, such as 25 with an empty list.
Bytes& ConfRecord(Bytes& b, int v, std::int32_t count, const std::vector<PortFields>& ports) {
  b.str("gw1");
  // All 24 flag pairs are written whatever the port count. The two set flags sit at different
  // indexes, m_flagA[1] and m_flagB[2], so a reader that swaps the arrays or shifts by one is
  // caught.
  for (int i = 0; i < 24; ++i) b.u32(i == 1 ? 1 : 0).u32(i == 2 ? 1 : 0);
  b.u32(static_cast<std::uint32_t>(count));
  // The order here is not the one of a port record: the IPsec pair (0x0B000004) comes second,
  // while a port has it last.
  b.u32(0x0B000001).u32(kMask).u32(0x0B000004).u32(kMask).u32(0x0B000002).u32(kMask).u32(0x0B000003).u32(kMask);
  b.u32(0x0A000064).u32(0x0B0000FE);
  for (const PortFields& p : ports) PortRecord(b, v, p);
  return b;
}

// A Halvex device record: the ZEPH device record of model 8 under its own class, then its fields.
Bytes DeviceBytes(int v, std::vector<PortFields> ports, std::int32_t current = 1) {
  // A second port without roles on interface B.
  PortFields plain;
  plain.id = 8;
  plain.a = 0;
  plain.address = 0x0B000201;
  plain.key = 0;
  for (int& r : plain.roles) r = 0;
  // The plain port is added after the ones given, so a call with one port gives a count of 2, the
  // smallest a configuration accepts.
  ports.push_back(plain);
  Bytes b;
  b.newClass("COsmalDevice");
  const Bytes zeph = ZephBytes({v, 8});
  // The derived record has one class header, its own, so the base record's header is cut off: 6
  // fixed bytes and the 11 letters of the name, 17 bytes in all. What remains are the base fields,
  // which must come before the configuration.
  const std::size_t header = 6 + std::string("CZephDevice").size();
  b.b.insert(b.b.end(), zeph.b.begin() + static_cast<long>(header), zeph.b.end());
  ConfRecord(b, v, static_cast<std::int32_t>(ports.size()), ports);
  if (v >= 58) {
    b.u32(1).u32(2);
    // name, comments, rule count, then (host-order address, DSCP) per rule
    b.str("snat-a").str("two rules").u32(2).u32(0x0A000001).u32(46).u32(0x0A000002).u32(10);
    b.str("snat-b").str("").u32(0);
    // A zero-based index into the two configurations above: the default 1 makes "snat-b" current.
    b.u32(static_cast<std::uint32_t>(current));
  }
  return b;
}

class OsmalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDeviceListReadFlag();
    ClearDeviceListWrittenFlag();
    DefaultAppValues().cardReady = 0;
  }
  // PackageNameAndPortCheck sets this shared value to 1. The reset stands here because TearDown
  // also runs when a fatal assertion leaves a test early.
  void TearDown() override { DefaultAppValues().fullIpsecDrMode = 0; }
  ModelState state_;
};

TEST_F(OsmalTest, PortVersionGatesAndCurrentForm) {
  // The expected values follow the version: no VRRP before 52, no key number before 53. The number
  // is marked as used on loading when the record holds one and a is 1; with version 53 and a at 0
  // it is still read as 10050 but not reserved.
  struct Case {
    int version;
    std::int32_t a;
    std::uint16_t key;
    int vrrp;
    bool reserved;
  } cases[] = {{51, 1, 0, 0, false}, {52, 1, 0, 1, false}, {53, 1, 10050, 1, true},
               {53, 0, 10050, 1, false}, {55, 1, 10050, 1, true}, {56, 1, 10050, 1, true}, {58, 1, 10050, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " A=" << c.a);
    // The cases share the number 10050, so a mark left by an earlier case would spoil the check
    // that the number is not reserved.
    ClearSpiTable();
    PortFields fields;
    fields.a = c.a;
    Bytes b;
    b.newClass("COsmalPort");
    PortRecord(b, c.version, fields);
    auto* p = LoadObject<COsmalPort>(b.b, c.version);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(3u, p->GetId());
    EXPECT_EQ(c.key, p->GetKeyNumber());
    EXPECT_EQ(c.reserved, IsSpiUsed(10050));
    EXPECT_EQ(c.vrrp, p->IsVrrpInterface());
    EXPECT_EQ(c.vrrp ? 12 : 0, p->GetVrrpId());
    EXPECT_EQ(c.vrrp ? 1u : 0u, p->GetVrrpVlanList().size());
    ASSERT_EQ(2u, p->GetVlanList().size());
    EXPECT_EQ(6, p->GetVlanAt(1).m_number);
    EXPECT_EQ(0x0E000101u, p->GetVlanAt(1).m_address);
    EXPECT_TRUE(p->HasAdminAddress());
    // The record does hold an audit address; its flag of 0 decides the answer.
    EXPECT_FALSE(p->HasAuditAddress());
    EXPECT_EQ(0x0B000004u, p->GetIpsecAddress());
    // StoreObject is given no version, so its bytes are compared with the version 58 record. A
    // version 51 record, without key number and VRRP block, could not come back byte for byte.
    if (c.version == 58) {
      EXPECT_EQ(b.b, StoreObject(p));
    }
    delete p;
  }
}

TEST_F(OsmalTest, ConfigurationRoundTripAndBadCount) {
  PortFields second;
  second.id = 4;
  second.address = 0x0B000101;
  second.key = 10051;
  // The second port has the audit role alone, the reverse of the first, so roles mixed up between
  // ports would show.
  second.roles[0] = second.roles[2] = second.roles[3] = 0;
  second.roles[1] = 1;
  Bytes b;
  b.newClass("COsmalConf");
  ConfRecord(b, 58, 2, {PortFields{}, second});
  auto* c = LoadObject<COsmalConf>(b.b, 58);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("gw1", c->GetName());
  EXPECT_EQ(2, c->GetPortCount());
  EXPECT_EQ(4u, c->GetPort(1)->GetId());
  EXPECT_EQ(c->GetPort(1), c->FindPortById(4));
  EXPECT_EQ(nullptr, c->FindPortById(9));
  EXPECT_EQ(nullptr, c->GetPort(2));
  // Index 2 is past the current count and 24 is past the highest count allowed; both give null.
  EXPECT_EQ(nullptr, c->GetPort(24));
  EXPECT_EQ(1, c->m_flagA[1]);
  EXPECT_EQ(1, c->m_flagB[2]);
  EXPECT_EQ(0x0B0000FEu, c->m_gateway);
  // Comparing the whole record also covers the fields that have no check of their own above, such
  // as the masks.
  EXPECT_EQ(b.b, StoreObject(c));
  delete c;

  // A count outside 2 to 24 keeps no ports (and no port records follow).
  for (std::int32_t count : {0, 1, 25}) {
    Bytes bad;
    bad.newClass("COsmalConf");
    // With no port records, the bytes end after the gateway, so a loader that trusted the count of
    // 25 would run out of data.
    ConfRecord(bad, 58, count, {});
    auto* e = LoadObject<COsmalConf>(bad.b, 58);
    // A bad port count still gives a loaded object with no ports, unlike the negative SNAT counts
    // in the device test, which throw.
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, e->GetPortCount());
    EXPECT_EQ(nullptr, e->GetPort(0));
    delete e;
  }
}

TEST_F(OsmalTest, PortCounts) {
  COsmalConf c;
  EXPECT_EQ(0, c.GetPortCount());
  EXPECT_EQ(nullptr, c.GetPort(0));
  // SetPortCount returns 1 when it accepts a count and 0 when it refuses. 1 and 25 lie just
  // outside the accepted range of 2 to 24.
  EXPECT_EQ(0, c.SetPortCount(1));
  EXPECT_EQ(0, c.SetPortCount(25));
  EXPECT_EQ(0, c.GetPortCount());
  ASSERT_EQ(1, c.SetPortCount(5));
  for (int i = 0; i < 5; ++i) c.GetPort(i)->m_id = static_cast<std::uint32_t>(i);
  COsmalPort* kept = c.GetPort(2);
  EXPECT_EQ(1, c.SetPortCount(5));
  EXPECT_EQ(1, c.SetPortCount(3));
  EXPECT_EQ(nullptr, c.GetPort(3));
  EXPECT_EQ(nullptr, c.GetPort(4));
  // The pointer is compared, not the contents: shrinking from 5 to 3 must leave the remaining port
  // objects in place, as callers may hold them.
  EXPECT_EQ(kept, c.GetPort(2));
  EXPECT_EQ(1, c.SetPortCount(5));
  // Ports 3 and 4 had the ids 3 and 4 before the shrink. Growing again makes new ports with the
  // default id 0xFFFF and does not bring the old ones back.
  EXPECT_EQ(0xFFFFu, c.GetPort(3)->GetId());
  EXPECT_EQ(0xFFFFu, c.GetPort(4)->GetId());
  EXPECT_EQ(2u, c.GetPort(2)->GetId());
  // A refused count changes nothing: the five ports stay.
  EXPECT_EQ(0, c.SetPortCount(0));
  EXPECT_EQ(5, c.GetPortCount());
}

TEST_F(OsmalTest, ComparisonCopyAndAssignment) {
  COsmalConf a(3);
  a.SetName("gw");
  a.GetPort(0)->m_id = 7;
  a.GetPort(0)->m_interfaceA = 1;
  a.GetPort(0)->m_vlans.push_back(CVlan{});
  a.GetPort(0)->SetVrrpVlans({CVlan{}});
  a.GetPort(0)->SetKeyNumber(10077);
  COsmalConf b(a);
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(b.GetPort(0)->GetVrrpVlanList().empty());  // a copied port starts without VRRP VLANs
  EXPECT_EQ(1u, b.GetPort(0)->GetVlanList().size());

  // Role addresses, manager and gateway are not compared; key numbers and VRRP VLANs neither.
  b.m_auditAddress = 0x01020304;
  b.m_gateway = 9;
  b.GetPort(1)->SetKeyNumber(10099);
  EXPECT_TRUE(a.Equals(b));
  b.m_flagB[2] = 1;
  EXPECT_TRUE(a.Differs(b));
  // Each change is undone before the next one, so every Differs() result has a single cause.
  b.m_flagB[2] = 0;
  b.GetPort(2)->m_vlans.push_back(CVlan{});
  EXPECT_TRUE(a.Differs(b));
  b.GetPort(2)->m_vlans.clear();
  b.GetPort(2)->m_audit.mask = 1;
  EXPECT_TRUE(a.Differs(b));

  // Assignment keeps each existing port's key number and drops ports past the count.
  COsmalConf c(4);
  // This number differs from the 10077 of a's first port, so the check after the assignment can
  // tell a kept number from a copied one.
  c.GetPort(0)->SetKeyNumber(10200);
  c.GetPort(3)->m_id = 1;
  c.m_adminAddress = 0x0A0A0A0A;
  c = a;
  EXPECT_TRUE(c.Equals(a));
  EXPECT_EQ(10200, c.GetPort(0)->GetKeyNumber());
  EXPECT_EQ(nullptr, c.GetPort(3));
  // Equals() ignores role addresses, so it cannot show that assignment left this one alone; it
  // needs its own check.
  EXPECT_EQ(0x0A0A0A0Au, c.m_adminAddress);
}

// HasVlan takes a number and an address, and a match on either is enough: (5, 0) matches by number
// and (-1, 0x0E000001) by address, while (6, 7) matches neither.
TEST_F(OsmalTest, PortVlanLookup) {
  COsmalPort p;
  CVlan v;
  v.m_number = 5;
  v.m_address = 0x0E000001;
  p.GetVlanList().push_back(v);
  EXPECT_TRUE(p.HasVlan(5, 0));
  EXPECT_TRUE(p.HasVlan(-1, 0x0E000001));
  EXPECT_FALSE(p.HasVlan(-1, 0));
  EXPECT_FALSE(p.HasVlan(6, 7));
}

TEST_F(OsmalTest, DeviceVersionGatesAndRoundTrip) {
  // Version 57: no SNAT-by-DSCP fields.
  auto* old = LoadObject<COsmalDevice>(DeviceBytes(57, {PortFields{}}).b, 57);
  ASSERT_NE(nullptr, old);
  EXPECT_EQ(ModelHalvex, old->GetDeviceModel());
  EXPECT_EQ(0, old->IsSNATByDSCPEnabled());
  EXPECT_TRUE(old->GetSNATByDSCPConfigurations().empty());
  EXPECT_EQ("", old->GetSNATByDSCPConfigurationName());
  delete old;

  const Bytes current = DeviceBytes(58, {PortFields{}});
  auto* d = LoadObject<COsmalDevice>(current.b, 58);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(1, d->IsSNATByDSCPEnabled());
  ASSERT_EQ(2u, d->GetSNATByDSCPConfigurations().size());
  EXPECT_EQ("snat-b", d->GetSNATByDSCPConfigurationName());
  const CSNATByDSCPDeviceConfiguration* a = d->GetSNATByDSCPConfigurations()[0];
  EXPECT_EQ("snat-a", a->GetName());
  EXPECT_EQ("two rules", a->GetComments());
  // Checks the order of the rules as well as each address and DSCP pair.
  EXPECT_EQ((CSNATByDSCPDeviceConfiguration::RuleList{{0x0A000001, 46}, {0x0A000002, 10}}), a->GetRules());
  for (const CSNATByDSCPDeviceConfiguration* c : d->GetSNATByDSCPConfigurations())
    EXPECT_EQ(d, c->GetOwnerDevice());
  // No port carries an audit address: the device's and configuration's audit pairs are cleared.
  EXPECT_EQ(0u, d->GetAuditAddress());
  EXPECT_EQ(0u, d->GetAuditMask());
  EXPECT_EQ(0u, d->GetConf().m_auditAddress);
  // Clearing the audit pair must not touch the roles that a port does carry.
  EXPECT_EQ(0x0B000001u, d->GetConf().m_adminAddress);
  EXPECT_EQ(0x0B000004u, d->GetConf().m_ipsecAddress);
  delete d;

  // A port with every role keeps the file as it is.
  PortFields all;
  all.roles[1] = 1;
  const Bytes full = DeviceBytes(58, {all, PortFields{}});
  auto* f = LoadObject<COsmalDevice>(full.b, 58);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(3, f->GetConf().GetPortCount());
  EXPECT_EQ(full.b, StoreObject(f));
  delete f;

  // An index outside the list leaves none current.
  for (std::int32_t index : {-1, 2, 7}) {
    // The list has two entries, so 2 is the first index past its end. The configurations
    // themselves are still loaded.
    auto* n = LoadObject<COsmalDevice>(DeviceBytes(58, {all}, index).b, 58);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(nullptr, n->GetActiveSNATByDSCPConfiguration());
    EXPECT_EQ(2u, n->GetSNATByDSCPConfigurations().size());
    delete n;
  }

  // A negative configuration or rule count is a damaged file.
  Bytes negativeConfigurations = DeviceBytes(57, {PortFields{}});
  // The version 57 bytes stop before the SNAT fields, so these can be added by hand: the enabled
  // flag 1, then a count of 0xFFFFFFFF, which is -1 as a signed number. Loading as version 58
  // makes the reader reach them.
  negativeConfigurations.u32(1).u32(0xFFFFFFFFu);
  EXPECT_THROW(LoadObject<COsmalDevice>(negativeConfigurations.b, 58), nbx::archive::ArchiveException);
  Bytes negativeRules = DeviceBytes(57, {PortFields{}});
  // Here the configuration count is a valid 1, and the damage sits one level deeper, in the rule
  // count after the name and comments.
  negativeRules.u32(1).u32(1).str("c").str("").u32(0xFFFFFFFFu);
  EXPECT_THROW(LoadObject<COsmalDevice>(negativeRules.b, 58), nbx::archive::ArchiveException);

  // Rules are copies; none for a null source; the owner gives its name.
  COsmalDevice owner(1);
  owner.SetName("gw");
  const CSNATByDSCPDeviceConfiguration::RuleList rules{{0x0A000001, 46}};
  CSNATByDSCPDeviceConfiguration conf(&owner, "c", "", &rules);
  EXPECT_EQ(rules, conf.GetRules());
  EXPECT_EQ("gw", conf.GetOwnerDeviceName());
  // The source is the object's own list. A SetRules that cleared its list before copying would
  // lose the rules here.
  conf.SetRules(&conf.GetRules());
  EXPECT_EQ(rules, conf.GetRules());
  conf.SetRules(nullptr);
  EXPECT_TRUE(conf.GetRules().empty());
  EXPECT_EQ("", CSNATByDSCPDeviceConfiguration().GetOwnerDeviceName());
}

// Follows key numbers through two steps: ResolveSharedInterfaces numbers the ports of the device's
// own configuration, then UpdatePortKeyNumbers moves the roles to new addresses in a second
// configuration. Interface number 0 belongs to supervision and 1 to audit.
TEST_F(OsmalTest, PortKeyNumbers) {
  PortFields all;
  all.roles[1] = 1;
  auto* d = LoadObject<COsmalDevice>(DeviceBytes(58, {all}).b, 58);
  ASSERT_NE(nullptr, d);
  COsmalConf& c = d->GetConf();
  ASSERT_EQ(1, c.SetPortCount(4));
  const std::uint32_t admin = 0x0C000001, sup = 0x0C000002, audit = 0x0C000003;
  d->SetAdminAddress(admin);
  d->SetSupervisionAddress(sup);
  d->SetAuditAddress(audit);
  // Ports 0, 1 and 3 sit on the administration, supervision and audit addresses; port 2 is on no
  // role address.
  const std::uint32_t addresses[4] = {admin, sup, 0x0C000009, audit};
  for (int i = 0; i < 4; ++i) {
    c.GetPort(i)->m_interfaceA = 1;
    c.GetPort(i)->m_address = addresses[i];
  }
  c.GetPort(2)->m_interfaceA = 0;
  d->ResolveSharedInterfaces();
  const std::uint16_t ka = d->GetKa().GetSpi();
  // A port on the administration address carries the Ka number itself, while supervision, having
  // an address of its own, has another number.
  EXPECT_EQ(ka, c.GetPort(0)->GetKeyNumber());
  EXPECT_EQ(d->GetInterfaceKeyNumber(0), c.GetPort(1)->GetKeyNumber());
  EXPECT_NE(ka, d->GetInterfaceKeyNumber(0));
  EXPECT_EQ(0, c.GetPort(2)->GetKeyNumber());  // not on interface A
  EXPECT_EQ(d->GetInterfaceKeyNumber(1), c.GetPort(3)->GetKeyNumber());

  // A new configuration: the supervision role moves to a new port address, the audit role to
  // the administration address; an interface-A port on no role address gets a number of its own.
  const std::uint16_t oldSup = d->GetInterfaceKeyNumber(0), oldAudit = d->GetInterfaceKeyNumber(1);
  COsmalConf next(c);
  const std::uint32_t newSup = 0x0C000010, other = 0x0C000011;
  next.GetPort(1)->m_address = newSup;
  next.GetPort(3)->m_address = other;
  // The arguments are the new supervision address, the new audit address and the configuration
  // whose ports are to be numbered.
  d->UpdatePortKeyNumbers(newSup, admin, next);
  const std::uint16_t nowSup = d->GetInterfaceKeyNumber(0);
  // A role that shares the administration address also shares the Ka number, so no separate number
  // is kept for audit.
  EXPECT_EQ(ka, d->GetInterfaceKeyNumber(1));
  EXPECT_NE(ka, nowSup);
  EXPECT_EQ(ka, next.GetPort(0)->GetKeyNumber());
  EXPECT_EQ(nowSup, next.GetPort(1)->GetKeyNumber());
  const std::uint16_t own = next.GetPort(3)->GetKeyNumber();
  // The old role numbers are ruled out too: the port must not take over a number given up in the
  // same call.
  EXPECT_TRUE(own != ka && own != nowSup && own != oldSup && own != oldAudit);
  EXPECT_TRUE(IsSpiUsed(nowSup));
  EXPECT_TRUE(IsSpiUsed(own));
  // Numbers that no role or port holds any more must be released, or repeated updates would use up
  // the range.
  EXPECT_FALSE(IsSpiUsed(oldSup));
  EXPECT_FALSE(IsSpiUsed(oldAudit));

  // Supervision moved onto the address of a port outside interface A (which holds no number):
  // the role gets a number of its own, not that port's 0.
  d->UpdatePortKeyNumbers(0x0C000009, admin, next);
  EXPECT_NE(0, d->GetInterfaceKeyNumber(0));
  EXPECT_NE(ka, d->GetInterfaceKeyNumber(0));
  EXPECT_TRUE(IsSpiUsed(d->GetInterfaceKeyNumber(0)));
  delete d;
}

TEST_F(OsmalTest, PackageNameAndPortCheck) {
  COsmalDevice d(2);
  EXPECT_EQ(2, d.GetCryptography());
  EXPECT_EQ(2, d.GetConf().GetPortCount());
  EXPECT_EQ("", d.GetPackageName());
  struct Choice : CExternalPackage {
    Choice(std::string n, int c) : name(std::move(n)), compliant(c) {}
    std::string GetName() const override { return name; }
    int GetVersion() const override { return 1; }
    int GetFullIpsecDrCompliant() const override { return compliant; }
    std::string GetArchivePath() const override { return {}; }
    std::string name;
    int compliant;
  };
  auto plain = std::make_shared<Choice>("pkg-1", 0);
  d.SetAttachedPackage(plain);
  // With the test's own reference gone, the package lives on only if the device shares its
  // ownership.
  plain.reset();
  EXPECT_EQ("pkg-1", d.GetPackageName()) << "the device keeps its choice alive";
  DefaultAppValues().fullIpsecDrMode = 1;
  EXPECT_EQ("", d.GetPackageName()) << "not compliant: no name in Full IPsec DR mode";
  d.SetAttachedPackage(std::make_shared<Choice>("pkg-2", 1));
  EXPECT_EQ("pkg-2", d.GetPackageName());

  EXPECT_EQ(1, d.CheckPortAddresses()) << "the model alone accepts them";
  // The document's check is asked with the device, its configuration and its name.
  struct PortCheckHost : TestModelHost {
    COsmalDevice* device = nullptr;
    std::string seen;
    int checkOsmalPortAddresses(COsmalDevice* dev, COsmalConf* conf, const std::string& name) override {
      seen = name;
      // The answer 0 differs from the 1 given without this host, so the check below proves both
      // that the host was asked and that it got the device's own configuration, not a copy.
      return dev == device && conf == &device->GetConf() ? 0 : 1;
    }
  } host;
  host.device = &d;
  {
    ScopedModelHost scope(host);
    d.SetName("gw9");
    EXPECT_EQ(0, d.CheckPortAddresses());
  }
  EXPECT_EQ("gw9", host.seen);
  EXPECT_STREQ("SNATByDSCP.cfg", kSNATByDSCPFileName);
}

TEST(OsmalCombo, EntriesByItemData) {
  const std::vector<std::uintptr_t> entries{7, 3, 7, 9};
  // The search takes the list as a count and a function from index to item data, so it can be
  // tested without a real combo box.
  auto data = [&](int i) { return entries[static_cast<std::size_t>(i)]; };
  const int n = static_cast<int>(entries.size());
  EXPECT_EQ(2, FindOsmalComboEntry(n, data, 7));  // the last of two equal entries
  EXPECT_EQ(1, FindOsmalComboEntry(n, data, 3));
  EXPECT_EQ(-1, FindOsmalComboEntry(n, data, 4));
  EXPECT_EQ(-1, FindOsmalComboEntry(0, data, 7));

  int selection = 3;
  std::uintptr_t value = 0;
  // With true, the value is taken from the selected entry: index 3 holds 9. With no selection
  // (-1), the last argument, 42, is used instead.
  ExchangeOsmalComboData(true, selection, n, data, value, 42);
  EXPECT_EQ(9u, value);
  selection = -1;
  ExchangeOsmalComboData(true, selection, n, data, value, 42);
  EXPECT_EQ(42u, value);
  value = 3;
  // With false, the selection follows the value: 3 is found at index 1. A value not in the list
  // gives -1, and the 42 plays no part.
  ExchangeOsmalComboData(false, selection, n, data, value, 42);
  EXPECT_EQ(1, selection);
  value = 5;
  ExchangeOsmalComboData(false, selection, n, data, value, 42);
  EXPECT_EQ(-1, selection);
}

// Devices made from a configuration: their Kd and Ka keys go on a software token.
class OsmalCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the test does not go on
    // without a token or a master key.
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    CCryptoKey master = model_test::MakeTestKnbx(*session_);
    ASSERT_NE(0u, master.GetHandle());
    TestHost().setSlotManagerKey(0, master);
  }
  void TearDown() override {
    // The key was made in this session, so it is taken out of slot 0 before the session is closed.
    TestHost().setSlotManagerKey(0, 0);
    model_test::CloseCard(session_);
  }
  // Registration knows one device.
  struct Host : TestModelHost {
    std::string registeredSerial(std::uint32_t a) override { return a == 0x0C000001 ? "HX-0001" : ""; }
  } host_;
  nbx::test::TempHome home_;
  // Members are built in the order of declaration and destroyed in reverse, so host_ has to stand
  // above state_, which is built from it.
  ModelState state_{host_};
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
};

TEST_F(OsmalCardTest, DeviceFromConfiguration) {
  const std::uint32_t admin = 0x0C000001, sup = 0x0C000002, audit = 0x0C000003, other = 0x0C000009;
  COsmalConf conf(4);
  conf.SetName("hx1");
  conf.m_adminAddress = admin;
  conf.m_supervisionAddress = sup;
  conf.m_auditAddress = audit;
  conf.m_ipsecAddress = other;
  // No port has the audit address 0x0C000003, and the third port has the IPsec address. The fourth
  // is the one left off interface A.
  const std::uint32_t addresses[4] = {admin, sup, other, 0x0C000010};
  for (int i = 0; i < 4; ++i) {
    conf.GetPort(i)->m_id = static_cast<std::uint32_t>(i + 1);
    conf.GetPort(i)->m_address = addresses[i];
    conf.GetPort(i)->m_interfaceA = i < 3;
  }
  std::unique_ptr<COsmalDevice> d(CreateOsmalDevice(conf));
  ASSERT_NE(nullptr, d);
  EXPECT_STREQ("hx1", d->GetName());
  EXPECT_EQ(ModelHalvex, d->GetDeviceModel());
  EXPECT_EQ(2, d->GetCryptography());
  EXPECT_EQ("HX-0001", d->GetSerialNumber());
  EXPECT_EQ(admin, d->GetAdminAddress());
  EXPECT_EQ(other, d->GetIpsecAddress());
  EXPECT_TRUE(d->GetConf().Equals(conf));
  // The base key id starts with the letters "zeph" and then the administration address, lowest
  // byte first: 0x0C000001 becomes 01 00 00 0C.
  const unsigned char id[8] = {'z', 'e', 'p', 'h', 0x01, 0x00, 0x00, 0x0C};
  EXPECT_EQ(0, std::memcmp(id, d->GetBaseKeyId().Data(), 8));

  const std::uint16_t ka = d->GetKa().GetSpi();
  const std::uint16_t supNumber = d->GetInterfaceKeyNumber(0), auditNumber = d->GetInterfaceKeyNumber(1);
  COsmalConf& c = d->GetConf();
  EXPECT_EQ(ka, c.GetPort(0)->GetKeyNumber());
  EXPECT_EQ(supNumber, c.GetPort(1)->GetKeyNumber());
  // The IPsec address has no shared role number, so its port on interface A gets one of its own.
  const std::uint16_t own = c.GetPort(2)->GetKeyNumber();
  EXPECT_TRUE(own != ka && own != supNumber && own != auditNumber && own != 0);
  EXPECT_EQ(0, c.GetPort(3)->GetKeyNumber());
  // Every number in use belongs to the device: the roles are numbered once.
  int used = 0;
  for (int n = kFirstSpi; n <= kLastSpi; ++n) used += IsSpiUsed(static_cast<std::uint16_t>(n)) ? 1 : 0;
  // The four are Ka, supervision, audit and the third port's own number. Audit counts although no
  // port has its address; numbering the roles twice without releasing the first set would give
  // more.
  EXPECT_EQ(4, used);
}

}  // namespace
