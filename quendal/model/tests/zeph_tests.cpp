// ZEPH devices without a card: stored forms by version (files written by hand), the protocol
// filter order, interface key numbers, software-version and VRRP rules, display.
#include <gtest/gtest.h>

#include <cstring>

#include "model/zephdevice.h"
#include "model_test_util.h"

namespace {

class ZephTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDeviceListReadFlag();
    ClearDeviceListWrittenFlag();
    GetQuendalApp().cardReady = 0;
  }
  ModelState state_;
};

constexpr std::uint32_t kA = 0x0A000001, kMask = 0xFFFFFF00, kB = 0x0A000101;

// The base device record of a ZEPH device (empty lists, no keys on the card).
Bytes& BaseRecord(Bytes& b, int v, std::int32_t model) {
  b.str("");
  if (v >= 30) b.u32(0);
  if (v >= 36) b.count(0);
  if (v >= 14) b.u32(static_cast<std::uint32_t>(model));
  if (v >= 26) b.u32(1).u32(0).u32(1);
  if (v >= 42) b.u32(1);
  if (v >= 28 && v <= 31) b.u32(0);
  b.str("zeph1");
  if (v >= 13) b.u32(1);
  b.u32(kA);
  if (v < 13) b.u16(0);
  b.u32(0).u32(0);
  if (v >= 39) b.u32(0).u32(0);
  if (v >= 27) b.u32(0);
  if (v >= 36) b.u16(10010).u16(10010).u16(10011).u16(10012);
  b.u32(0x0A0000FE).u32(kMask).u32(1);
  b.str("Drop").str("Forward").str("Forward").str("Automatic").str("Don't verify").u32(0).u32(0);
  if (v >= 55) b.str("strict");
  b.u32(0);
  if (v < 36) b.count(0);
  for (int i = 0; i < 4; ++i) b.u32(0).u32(0);
  b.u32(1).u32(0);
  for (int i = 0; i < 3; ++i) b.u32(0).u32(0);
  for (int i = 0; i < 5; ++i) b.u32(0).u32(0);
  b.buffer({'z', 'e', 'p', 'h', 1, 0, 0, 10});
  b.u32(1);
  if (v >= 40) b.u32(0);
  b.count(0);  // program-wide list (first device)
  b.count(0).count(0);
  if (v >= 30) b.count(0).count(0).count(0).count(0);
  if (v >= 55) b.count(0);
  if (v >= 10) b.u32(1);
  if (v >= 27) b.count(0);
  if (v >= 56)
    b.count(0);
  else if (v >= 43)
    b.count(0);
  if (v >= 43) b.u32(0);
  return b;
}

Bytes& KdRecord(Bytes& b, int v) {
  b.u32(3).str("").str("KD000002");
  if (v >= 15) b.str("KV000002");
  b.zeros(16).count(0);
  if (v >= 15) b.count(0);
  b.buffer({}).buffer({1, 2, 3});
  if (v >= 15) b.buffer({4, 5});
  if (v >= 30) b.buffer({}).buffer({}).buffer({});
  return b;
}

Bytes& KaRecord(Bytes& b, int v) {
  b.u32(3).str("KA000002");
  if (v >= 15) b.str("KS000002");
  b.u16(10010);
  if (v < 36) b.u32(0);
  b.count(0);
  if (v >= 15) b.count(0);
  b.buffer({6});
  if (v >= 15) b.buffer({7});
  if (v >= 30) b.buffer({}).buffer({});
  return b;
}

struct ZephFile {
  int version;
  std::int32_t model = 4;
  std::int32_t interfaceToManager = 1;
  const unsigned char* storedFilters = nullptr;
};

Bytes ZephBytes(const ZephFile& f) {
  const int v = f.version;
  Bytes b;
  b.newClass("CZephDevice");
  BaseRecord(b, v, f.model);
  if (v < 26) {
    if (v >= 15) b.u32(1).u32(0);
    if (v >= 23) b.u32(2);
  }
  b.u32(0x0A000201).u32(0xFFFFFFFF).u32(static_cast<std::uint32_t>(f.interfaceToManager)).u32(0x0A000064);
  if (v >= 30) b.u32(1);
  if (v >= 25) b.str("04.02.10").str("s1").str("s2");
  if (v >= 41) b.str("ZEPH3_300");
  for (int i = 0; i < 4; ++i) b.u32(40 + i).u32(10);
  if (v >= 6) b.u32(1).u32(0);
  if (v >= 7) {
    if (f.storedFilters)
      for (int i = 0; i < 33; ++i) b.u8(f.storedFilters[i]);
    else
      // The defaults in the stored order: flags 15-32, 12-14, 4-11, 0-3.
      b.zeros(0), [&] {
        const unsigned char d[33] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
        for (unsigned char c : d) b.u8(c);
      }();
  }
  if (v >= 13) b.u32(kB).u32(kMask);
  if (v >= 15) b.u32(0x0A000005).u32(kMask).u32(0x0A000006).u32(kMask).u32(0x0A000006).u32(kMask);
  if (v >= 27) {
    b.u32(1).u32(7).u32(0x0A0000FA).u32(kMask).u32(8).u32(0x0A0001FA).u32(kMask);
    b.count(0);
    if (v >= 56)
      b.count(1).u32(0).u32(3).u32(0x0C000001).u32(kMask).zeros(28).u16(10020).u16(0);
    else if (v >= 44)
      b.count(1).u32(0).u32(3).u32(0x0C000001).u32(kMask);
    else if (v == 43)
      b.count(1).zeros(64).u32(3).u32(0x0C000001).u32(kMask);
  }
  if (v >= 28) b.u32(0x0A000202).u32(0xFFFFFF00);
  if (v >= 23) {
    KdRecord(b, v);
    KaRecord(b, v);
  }
  return b;
}

TEST_F(ZephTest, VersionGates) {
  struct Case {
    ZephFile file;
    int model, crypto, source;
    std::uint32_t admin, bAddress, vrrpIpsec;
    std::uint32_t vrrpIdA;
    std::size_t vlans;
    const char* software;
  } cases[] = {
      {{12, 4}, 2, 0, 1, kA, kA, 0x0A000201, 1, 0, ""},
      {{13, 4, 1}, 2, 0, 1, kA, kB, 0x0A000201, 1, 0, ""},
      {{13, 4, 2}, 2, 0, 1, kB, kB, 0x0A000201, 1, 0, ""},
      {{14, 3}, 3, 0, 1, kB, kB, 0x0A000201, 1, 0, ""},
      {{15, 5}, 5, 1, 0, 0x0A000005, kB, 0x0A000201, 1, 0, ""},
      {{22, 5}, 5, 1, 0, 0x0A000005, kB, 0x0A000201, 1, 0, ""},
      {{22, 2}, 2, 0, 0, 0x0A000005, kB, 0x0A000201, 1, 0, ""},
      {{26, 4}, 4, 1, 0, 0x0A000005, kB, 0x0A000201, 1, 0, "04.02.10"},
      {{27, 4}, 4, 1, 0, 0x0A000005, kB, 0x0A000201, 7, 0, "04.02.10"},
      {{43, 4}, 4, 1, 0, 0x0A000005, kB, 0x0A000202, 7, 1, "04.02.10"},
      {{44, 4}, 4, 1, 0, 0x0A000005, kB, 0x0A000202, 7, 1, "04.02.10"},
      {{58, 4}, 4, 1, 0, 0x0A000005, kB, 0x0A000202, 7, 1, "04.02.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.version);
    ClearDeviceListReadFlag();
    ClearSpiTable();
    auto* d = LoadObject<CZephDevice>(ZephBytes(c.file).b, c.file.version);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(c.model, d->GetDeviceModel());
    EXPECT_EQ(c.crypto, d->GetCryptography());
    EXPECT_EQ(c.source, d->GetPersoSource());
    EXPECT_EQ(c.admin, d->GetAdminAddress());
    if (c.file.version < 15) {
      EXPECT_EQ(c.admin, d->GetAuditAddress());
    }
    EXPECT_EQ(c.bAddress, d->GetInterfaceBAddress());
    EXPECT_EQ(c.vrrpIpsec, d->GetVrrpIpsecAddress());
    EXPECT_EQ(c.vrrpIdA, d->GetVrrpVirtualIdA());
    EXPECT_EQ(c.vlans, d->GetVlanList().size());
    EXPECT_EQ(c.software, d->GetSoftwareVersion());
    EXPECT_TRUE(d->HasDefaultProtocolFilters());
    if (c.file.version < 15) {
      const CBuffer id = d->GetBaseKeyId();
      std::uint32_t n = 0;
      std::memcpy(&n, id.Data() + 4, 4);
      EXPECT_EQ(0, std::memcmp(id.Data(), "zeph", 4));
      EXPECT_EQ(c.admin, n);
    }
    if (c.file.version < 36) {
      // Computed after reading: the supervision interface shares the administration's Ka number.
      EXPECT_EQ(c.file.version < 15, d->GetInterfaceKeyNumber(0) == d->GetKa().GetSpi());
    } else {
      EXPECT_EQ(10010, d->GetInterfaceKeyNumber(0));
    }
    EXPECT_EQ(c.file.version >= 23 ? "KD000002" : "", d->GetKd().GetKdName());
    EXPECT_EQ(FormatIpAddress(d->GetAuditAddress()) + ".mib", d->GetMibFileName());
    EXPECT_TRUE(GetZephDeviceList()->contains(d));
    EXPECT_FALSE(GetConfigDeviceList()->contains(d));
    delete d;
    EXPECT_TRUE(GetZephDeviceList()->empty());
    EXPECT_TRUE(GetConfigDeviceList()->empty());
  }
}

TEST_F(ZephTest, RoundTripsByteForByteAndLightRecordsAreZeph2) {
  auto fixture = ZephBytes({58, 4});
  auto* d = LoadObject<CZephDevice>(fixture.b, 58);
  ClearDeviceListWrittenFlag();
  EXPECT_EQ(fixture.b, StoreObject(d));
  delete d;
  Bytes light;
  light.newClass("CZephDeviceLight");
  auto rest = ZephBytes({58, 4});
  const std::size_t header = 2 + 2 + 2 + std::strlen("CZephDevice");
  light.b.insert(light.b.end(), rest.b.begin() + static_cast<long>(header), rest.b.end());
  // The model read from the file wins; the light record starts as ZEPH2 for files before 14.
  ClearDeviceListReadFlag();
  auto* l = LoadObject<CZephDevice>(light.b, 58);
  EXPECT_EQ(4, l->GetDeviceModel());
  delete l;
  Bytes old;
  old.newClass("CZephDeviceLight");
  auto rest12 = ZephBytes({12, 4});
  old.b.insert(old.b.end(), rest12.b.begin() + static_cast<long>(header), rest12.b.end());
  ClearDeviceListReadFlag();
  auto* l12 = LoadObject<CZephDevice>(old.b, 12);
  EXPECT_EQ(3, l12->GetDeviceModel());
  delete l12;
}

TEST_F(ZephTest, ProtocolFilterStoredOrder) {
  unsigned char stored[33];
  for (int i = 0; i < 33; ++i) stored[i] = static_cast<unsigned char>(i + 1);
  auto* d = LoadObject<CZephDevice>(ZephBytes({58, 4, 1, stored}).b, 58);
  const unsigned char* f = d->GetProtocolFilters();
  EXPECT_EQ(1, f[15]);
  EXPECT_EQ(18, f[32]);
  EXPECT_EQ(19, f[12]);
  EXPECT_EQ(22, f[4]);
  EXPECT_EQ(30, f[0]);
  EXPECT_EQ(33, f[3]);
  EXPECT_EQ(1, f[36]);  // the word keeps its default
  EXPECT_FALSE(d->HasDefaultProtocolFilters());
  XelDisplayInfo info;
  info.mask = XelDisplayInfo::kToolTip;
  d->GetDisplayInfo(info);
  EXPECT_NE(std::string::npos, std::string(info.toolTip).find("Protocol filter(s)"));
  d->ResetProtocolFilters();
  d->GetDisplayInfo(info);
  EXPECT_EQ(std::string::npos, std::string(info.toolTip).find("Protocol filter(s)"));
  EXPECT_NE(std::string::npos, std::string(info.toolTip).find("Router mode"));
  EXPECT_NE(std::string::npos, std::string(info.toolTip).find("Device type: ZEPH3_300"));
  delete d;
}

TEST_F(ZephTest, SharedInterfaceKeyNumbers) {
  CZephDevice d;
  d.GetKa().SetSpi(10001);
  MarkSpiUsed(10001);
  d.SetAdminAddress(5);
  d.SetSupervisionAddress(5);
  d.SetAuditAddress(5);
  d.SetIpAddress(5);
  d.SetInterfaceBAddress(9);
  d.ResolveSharedInterfaces();
  EXPECT_EQ(10001, d.GetInterfaceKeyNumber(0));
  EXPECT_EQ(10001, d.GetInterfaceKeyNumber(1));
  EXPECT_EQ(10001, d.GetInterfaceKeyNumber(2));
  const std::uint16_t b = d.GetInterfaceKeyNumber(3);
  EXPECT_NE(10001, b);
  EXPECT_TRUE(IsSpiUsed(b));
  // The audit address moves away, then onto the supervision address of another number.
  d.UpdateInterfaceKeyNumbers(5, 7, 5, 9);
  d.SetAuditAddress(7);
  const std::uint16_t audit = d.GetInterfaceKeyNumber(1);
  EXPECT_NE(10001, audit);
  d.UpdateInterfaceKeyNumbers(8, 7, 5, 9);
  d.SetSupervisionAddress(8);
  const std::uint16_t sup = d.GetInterfaceKeyNumber(0);
  d.UpdateInterfaceKeyNumbers(8, 8, 5, 9);
  d.SetAuditAddress(8);
  EXPECT_EQ(sup, d.GetInterfaceKeyNumber(1));
  EXPECT_FALSE(IsSpiUsed(audit));  // released: no interface uses it any more
}

TEST_F(ZephTest, SoftwareVersionRoutesAndVrrpGroups) {
  CZephDevice halvex, zeph;
  halvex.SetDeviceModel(8);
  zeph.SetDeviceModel(2);
  halvex.GetRoutes().push_back(CNetworkRoute{});
  zeph.GetRoutes().push_back(CNetworkRoute{});
  zeph.SetRoutesPending(1);
  halvex.SetSoftwareVersion("04.02.09");
  zeph.SetSoftwareVersion("04.02.09");
  EXPECT_EQ(1, halvex.AreRoutesPending());
  EXPECT_EQ(0, zeph.AreRoutesPending());
  halvex.SetRoutesPending(0);
  halvex.SetSoftwareVersion("04.02.10");
  EXPECT_EQ(0, halvex.AreRoutesPending());
  EXPECT_EQ(1, halvex.IsRouterMode());
  EXPECT_EQ(0, zeph.SetVrrpGroupDevices({&zeph, nullptr}));
  EXPECT_FALSE(zeph.IsInVrrpGroup());
  auto* a = new CZephDevice;
  auto* b = new CZephDevice;
  auto* c = new CZephDevice;
  for (CZephDevice* x : {a, b, c}) ASSERT_EQ(1, x->SetVrrpGroupDevices({a, b, c}));
  b->SetVrrpMaster(1);
  CGroupsList groups;
  EXPECT_EQ(1, a->BuildVrrpGroupRecord(groups));
  ASSERT_EQ(1u, groups.size());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b), groups[0].w[4]);
  EXPECT_EQ(2u, groups[0].w[5]);
  EXPECT_TRUE(b->MatchesVrrpGroupRecord(groups[0], 2, b));
  EXPECT_FALSE(a->MatchesVrrpGroupRecord(groups[0], 2, b) == 0 ? false : a->IsVrrpMaster());
  delete a;  // the peers keep the rest of the group and need an update
  EXPECT_EQ(2u, b->GetVrrpGroupMembers().size());
  EXPECT_EQ(1, c->IsUpdateNeededFirst());
  delete b;
  delete c;
  zeph.SetUpgradeModelName('3');
  EXPECT_EQ("ZEPH3_600", zeph.GetUpgradeModelName());
  zeph.SetUpgradeModelName('9');
  EXPECT_EQ("", zeph.GetUpgradeModelName());
}

}  // namespace
