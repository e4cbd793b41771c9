// ZEPH devices without a card: stored forms by version (files written by hand), the protocol
// filter order, interface key numbers, software-version and VRRP rules, display.
#include <gtest/gtest.h>

#include <cstring>

#include "model/zephdevice.h"
#include "model_test_util.h"
#include "zeph_test_util.h"

namespace {

// The read and written flags are global and change how device records are handled, so each test
// starts with both cleared. cardReady is 0 because no card takes part.
class ZephTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDeviceListReadFlag();
    ClearDeviceListWrittenFlag();
    DefaultAppValues().cardReady = 0;
  }
  ModelState state_;
};

using namespace zephfix;

// Each row reads a hand-written record of one file version and lists what the device must then
// hold. Neighbouring rows bracket a format change: the VRRP identifier is 1 up to version 26 and 7
// from 27, and the software version is empty at 22 and filled at 26. Rows 12 and 13 expect model 2
// although their entry says 4; from 14 on the entry's model is kept.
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
    // Both are global. Key numbers still marked as used by the previous row's device could change
    // the ones computed for this one.
    ClearDeviceListReadFlag();
    ClearSpiTable();
    auto* d = LoadObject<CZephDevice>(ZephBytes(c.file).b, c.file.version);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(c.model, d->GetDeviceModel());
    EXPECT_EQ(c.crypto, d->GetCryptography());
    EXPECT_EQ(c.source, d->GetPersoSource());
    EXPECT_EQ(c.file.version >= 15 ? 1 : 0, d->IsAesMode()) << "the word stored before the source";
    EXPECT_EQ(c.admin, d->GetAdminAddress());
    // Before version 15 the audit address has to come out equal to the administration address.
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
      // The identifier is the four letters "zeph" followed by the number in the machine's byte
      // order, hence the comparison at offset 0 and the copy from offset 4.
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
      // From version 36 the number comes from the record. The table has no row between 27 and 43,
      // so it fixes the behaviour on both sides of that border but not the exact version.
      EXPECT_EQ(10010, d->GetInterfaceKeyNumber(0));
    }
    EXPECT_EQ(c.file.version >= 23 ? "KD000002" : "", d->GetKd().GetKdName());
    EXPECT_EQ(FormatIpAddress(d->GetAuditAddress()) + ".mib", d->GetMibFileName());
    // A device enters the ZEPH list on its own when it is read, but not the configuration list,
    // and its destructor must take it out again.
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
  // Cleared before each store, so that the device is written as if for the first time.
  ClearDeviceListWrittenFlag();
  EXPECT_EQ(fixture.b, StoreObject(d));
  // A triple-DES device stays one when read back.
  d->SetAesMode(0);
  ClearDeviceListWrittenFlag();
  const auto des3 = StoreObject(d);
  // Deleted before the stored bytes are read, so that two devices with the same content are not
  // listed at once.
  delete d;
  ClearDeviceListReadFlag();
  auto* back = LoadObject<CZephDevice>(des3, 58);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(0, back->IsAesMode());
  EXPECT_EQ(0, back->GetPersoSource());
  delete back;
  Bytes light;
  light.newClass("CZephDeviceLight");
  auto rest = ZephBytes({58, 4});
  // The class record in front of the data: three two-byte words and the 11 characters of the name,
  // 17 bytes in all. They are cut off and replaced by a record naming CZephDeviceLight, while the
  // data behind stays the same.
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
  // The class name alone makes the difference: the same version 12 data under CZephDevice gives
  // model 2 in VersionGates.
  EXPECT_EQ(3, l12->GetDeviceModel());
  delete l12;
}

TEST_F(ZephTest, AHalvexModelOfAnotherClassIsRefused) {
  // Code that meets a Halvex device reads it as the class holding the Halvex parts.
  for (int v : {45, 58}) {
    SCOPED_TRACE(v);
    ClearDeviceListReadFlag();
    try {
      // If the read throws, as it should, delete is never reached; if it wrongly succeeds, the
      // device is freed and the failure recorded.
      delete LoadObject<CZephDevice>(ZephBytes({v, ModelHalvex}).b, v);
      ADD_FAILURE() << "read";
    } catch (const nbx::archive::ArchiveException& e) {
      EXPECT_EQ(nbx::archive::ArchiveException::badClass, e.cause());
    }
    // The device built before the refusal must have left the list again, or a dangling pointer
    // would remain there.
    EXPECT_TRUE(GetZephDeviceList()->empty());
  }
}

TEST_F(ZephTest, ProtocolFilterStoredOrder) {
  unsigned char stored[33];
  // Each stored byte holds its own position counted from 1, so a value found in the device tells
  // where in the file it came from.
  for (int i = 0; i < 33; ++i) stored[i] = static_cast<unsigned char>(i + 1);
  auto* d = LoadObject<CZephDevice>(ZephBytes({58, 4, 1, stored}).b, 58);
  const unsigned char* f = d->GetProtocolFilters();
  // The file order differs from the order in memory. The first byte lands at 15 and the 18th at
  // 32, the 19th at 12, the 22nd at 4, and the 30th to 33rd at 0 to 3. The checks sit at the ends
  // of these runs, where a shift by one would show.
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
  // The same info object is used again, so the text must be rebuilt without the filter line and
  // not merely added to.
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
  // Marked by hand because SetSpi is called directly here; a number handed out for another
  // interface must not be 10001.
  MarkSpiUsed(10001);
  d.SetAdminAddress(5);
  d.SetSupervisionAddress(5);
  d.SetAuditAddress(5);
  d.SetIpAddress(5);
  d.SetInterfaceBAddress(9);
  // Interfaces at the administration address take its Ka number. Supervision, audit and the IP
  // address are all 5 and share 10001, while interface B at 9 gets a number of its own.
  d.ResolveSharedInterfaces();
  EXPECT_EQ(10001, d.GetInterfaceKeyNumber(0));
  EXPECT_EQ(10001, d.GetInterfaceKeyNumber(1));
  EXPECT_EQ(10001, d.GetInterfaceKeyNumber(2));
  const std::uint16_t b = d.GetInterfaceKeyNumber(3);
  EXPECT_NE(10001, b);
  EXPECT_TRUE(IsSpiUsed(b));
  // The audit address moves away, then onto the supervision address of another number.
  d.UpdateInterfaceKeyNumbers(5, 7, 5, 9);
  // The update gets the four new addresses, in the order supervision, audit, IP and B, while the
  // device still holds the old ones. It therefore comes before the setter, since the change is
  // found by comparing the two.
  d.SetAuditAddress(7);
  const std::uint16_t audit = d.GetInterfaceKeyNumber(1);
  EXPECT_NE(10001, audit);
  d.UpdateInterfaceKeyNumbers(8, 7, 5, 9);
  d.SetSupervisionAddress(8);
  const std::uint16_t sup = d.GetInterfaceKeyNumber(0);
  d.UpdateInterfaceKeyNumbers(8, 8, 5, 9);
  d.SetAuditAddress(8);
  // Both addresses are now 8, so audit joins the supervision number instead of getting a new one.
  EXPECT_EQ(sup, d.GetInterfaceKeyNumber(1));
  EXPECT_FALSE(IsSpiUsed(audit));  // released: no interface uses it any more
}

TEST_F(ZephTest, SoftwareVersionRoutesAndVrrpGroups) {
  CZephDevice halvex, zeph;
  halvex.SetDeviceModel(8);
  zeph.SetDeviceModel(2);
  halvex.GetRoutes().push_back(CNetworkRoute{});
  zeph.GetRoutes().push_back(CNetworkRoute{});
  // Set beforehand so that the next step has something to clear; Halvex starts without the mark
  // and must gain it.
  zeph.SetRoutesPending(1);
  halvex.SetSoftwareVersion("04.02.09");
  zeph.SetSoftwareVersion("04.02.09");
  // With version 04.02.09 the two models go opposite ways: Halvex with a route becomes pending and
  // ZEPH loses its mark. At 04.02.10 Halvex is no longer marked.
  EXPECT_EQ(1, halvex.AreRoutesPending());
  EXPECT_EQ(0, zeph.AreRoutesPending());
  halvex.SetRoutesPending(0);
  halvex.SetSoftwareVersion("04.02.10");
  EXPECT_EQ(0, halvex.AreRoutesPending());
  EXPECT_EQ(1, halvex.IsRouterMode());
  // A null member makes the whole group invalid: the call returns 0 and the device joins nothing.
  EXPECT_EQ(0, zeph.SetVrrpGroupDevices({&zeph, nullptr}));
  EXPECT_FALSE(zeph.IsInVrrpGroup());
  // On the heap so that the test can delete one member while the others still refer to it.
  auto* a = new CZephDevice;
  auto* b = new CZephDevice;
  auto* c = new CZephDevice;
  for (CZephDevice* x : {a, b, c}) ASSERT_EQ(1, x->SetVrrpGroupDevices({a, b, c}));
  // The group's IPsec pair is the effective one; the own pair comes back when it leaves.
  a->SetIpsecAddress(0x0A000001);
  a->SetIpsecMask(0xFFFFFF00);
  a->SetVrrpIpsecAddress(0x0A0000FE);
  a->SetVrrpIpsecMask(0xFFFF0000);
  EXPECT_EQ(0x0A0000FEu, a->GetIpsecAddress());
  EXPECT_EQ(0xFFFF0000u, a->GetIpsecMask());
  EXPECT_EQ(0x0A000001u, a->GetVrrpIpsecAddress());
  a->RestoreIpsecAddress();
  a->RestoreIpsecMask();
  EXPECT_EQ(0x0A000001u, a->GetIpsecAddress());
  EXPECT_EQ(0xFFFFFF00u, a->GetIpsecMask());
  delete a;  // the peers keep the rest of the group and need an update
  EXPECT_EQ(2u, b->GetVrrpGroupMembers().size());
  EXPECT_EQ(1, c->IsUpdateNeededFirst());
  delete b;
  delete c;
  zeph.SetUpgradeModelName('3');
  EXPECT_EQ("ZEPH3_600", zeph.GetUpgradeModelName());
  // An unknown letter must clear the name set just before, not leave ZEPH3_600 standing.
  zeph.SetUpgradeModelName('9');
  EXPECT_EQ("", zeph.GetUpgradeModelName());
}

}  // namespace
