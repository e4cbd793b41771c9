// Devices of the base class and their parameter records: stored forms by format version (files
// written by hand from the layout), creation checks, queries and the status operations.
#include <gtest/gtest.h>

#include "model/domain.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "model_test_util.h"

namespace {

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program string list travels once per file, with its first device, and global flags
    // record whether it was read or written. A flag left over from another test would make the
    // next load or store skip the list.
    ClearDeviceListReadFlag();
    ClearDeviceListWrittenFlag();
    GetDeviceProgramStringList().clear();
    SetNoClassLimitOption(0);
  }
  // Counts the document's modified flag being set when a test points it somewhere.
  struct Host : TestModelHost {
    int* modified = nullptr;
    void documentModified() override {
      if (modified) ++*modified;
    }
  } host_;
  // host_ is declared before state_ because state_ is constructed with it and must not outlive it.
  ModelState state_{host_};
};

struct DeviceFile {
  int version;
  std::int32_t model = 3;
  std::vector<std::string> programList = {};
};

// A device as a file of that version holds it; the first device of a file carries the string list.
Bytes& DeviceBody(Bytes& b, const DeviceFile& f, bool first = true, const std::string& name = "jxb1") {
  const int v = f.version;
  b.str("");  // comments
  if (v >= 30) b.u32(0);
  if (v >= 36) b.count(0);
  if (v >= 14) b.u32(static_cast<std::uint32_t>(f.model));
  if (v >= 26) b.u32(1).u32(0).u32(2);  // derived, source ZRT, full AES
  if (v >= 42) b.u32(0);                 // CIK by smart card
  // Versions 28 to 31 carry an extra word here. The loader has to consume it, or the name that
  // follows would be read from the wrong position.
  if (v >= 28 && v <= 31) b.u32(0xDEADBEEF);
  b.str(name);
  if (v >= 13) b.u32(1);
  b.u32(0x0A000001);
  if (v < 13) b.u16(0xBEEF);
  b.u32(1).u32(1);                       // update needed, changed
  if (v >= 39) b.u32(1).u32(0);
  if (v >= 27) b.u32(1);
  // Four interface key numbers, with 0 for an interface that has none and 10001 used twice.
  // Loading also marks them as used, which the SPI check on 10002 relies on.
  if (v >= 36) b.u16(10001).u16(10002).u16(0).u16(10001);
  b.u32(0x0A0000FE).u32(0xFFFFFF00).u32(0);  // gateway, mask, installed
  b.str("Drop").str("Forward").str("Forward").str("Manual").str("Don't verify").u32(1500).u32(1);
  if (v >= 55) b.str("strict");
  b.u32(1);                              // mode: transparent
  if (v < 36) b.count(0);                // domains
  // Every alarm count in the body is different: 10 to 13 here, then 5, 21 to 23 and 30 to 34. A
  // reader that mixes up the groups therefore gets a wrong number, for example anything but 34 for
  // the last network alarm.
  for (int i = 0; i < 4; ++i) b.u32(10 + i).u32(60);
  b.u32(5).u32(60);
  for (int i = 1; i < 4; ++i) b.u32(20 + i).u32(3600);
  for (int i = 0; i < 5; ++i) b.u32(30 + i).u32(86400);
  b.buffer({'K', 'B', 'G', '_', 1, 2, 3, 4});
  b.u32(7);                              // program word
  if (v >= 40) b.u32(2);                 // slot
  // A second device written with first set to false leaves the string list out, as in a file with
  // several devices.
  if (first) {
    b.count(static_cast<std::uint16_t>(f.programList.size()));
    for (const auto& s : f.programList) b.str(s);
  }
  if (v >= 33) {
    b.count(1).str("sup1");
    b.count(1).str("sup2");
  } else {
    b.count(0).count(0);
  }
  if (v >= 30) b.count(1).str("syslog").count(1).str("dhcp").count(1).str("audit").count(1).str("update");
  if (v >= 55) b.count(1).str("ocsp");
  if (v >= 10) b.u32(1);
  // From version 44 a single word replaces the 64-byte block that opens a route. The five fields
  // behind it are 1 to 5 in both layouts, so fields[4] is 5 whichever branch wrote the file.
  if (v >= 44) {
    b.count(1).u32(0).u32(1).u32(2).u32(3).u32(4).u32(5);
  } else if (v >= 27) {
    b.count(1).zeros(64).u32(1).u32(2).u32(3).u32(4).u32(5);
  }
  // A VLAN record shrinks in the same way at 44, and from 56 gains 28 bytes and two 16-bit numbers
  // at its end. Number, address and mask keep their order throughout.
  if (v >= 56) {
    b.count(1).u32(0).u32(7).u32(0x0B000001).u32(0xFFFF0000).zeros(28).u16(10005).u16(0);
  } else if (v >= 44) {
    b.count(1).u32(0).u32(7).u32(0x0B000001).u32(0xFFFF0000);
  } else if (v == 43) {
    b.count(1).zeros(64).u32(7).u32(0x0B000001).u32(0xFFFF0000);
  }
  if (v >= 43) b.u32(1);
  return b;
}

Bytes DeviceBytes(const DeviceFile& f) {
  Bytes b;
  b.newClass("CVpnDevice");
  // DeviceBody returns a reference to the local b, so the result is a copy made before b is
  // destroyed.
  return DeviceBody(b, f);
}

TEST_F(DevicesTest, VersionGates) {
  struct Case {
    int version;
    int model, source, crypto, cik, restrict, routes, vlans, plus, ocsp, syslog, deferred, routesPending;
    std::uint16_t firstKeyNumber;
  } cases[] = {
      {9, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {13, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {14, 3, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},      {26, 3, 0, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {28, 3, 0, 2, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0},      {31, 3, 0, 2, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0},
      {36, 3, 0, 2, 1, 1, 1, 0, 0, 0, 1, 0, 1, 10001},  {42, 3, 0, 2, 0, 1, 1, 0, 0, 0, 1, 1, 1, 10001},
      {43, 3, 0, 2, 0, 1, 1, 1, 1, 0, 1, 1, 1, 10001},  {44, 3, 0, 2, 0, 1, 1, 1, 1, 0, 1, 1, 1, 10001},
      {55, 3, 0, 2, 0, 1, 1, 1, 1, 1, 1, 1, 1, 10001},  {58, 3, 0, 2, 0, 1, 1, 1, 1, 1, 1, 1, 1, 10001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Without this the second file's string list would be taken for the fields after it, because
    // the first load has already set the flag.
    ClearDeviceListReadFlag();
    // An empty table makes sure that finding 10002 in use can come only from the file loaded in
    // this pass.
    ClearSpiTable();
    auto* d = LoadObject<CVpnDevice>(DeviceBytes({c.version, 3, {"a", "b"}}).b, c.version);
    ASSERT_NE(nullptr, d);
    // The file asks for model 3, but versions before 14 have no place for it and load as 1. The
    // source and CIK mode likewise fall back to 1 when the file is too old to hold them.
    EXPECT_EQ(c.model, d->GetDeviceModel());
    EXPECT_EQ(c.source, d->GetPersoSource());
    EXPECT_EQ(c.version >= 26 ? 1 : 0, d->IsAesMode()) << "the word stored before the source";
    EXPECT_EQ(c.crypto, d->GetCryptography());
    EXPECT_EQ(c.cik, d->GetCikMode());
    EXPECT_EQ(c.restrict, d->GetRestrictMib2Access());
    EXPECT_EQ(static_cast<std::size_t>(c.routes), d->GetRoutes().size());
    ASSERT_EQ(static_cast<std::size_t>(c.vlans), d->GetVlans().size());
    if (c.vlans) {
      EXPECT_EQ(7, d->GetVlans()[0].m_number);
      EXPECT_EQ(0xFFFF0000u, d->GetVlans()[0].m_mask);
    }
    if (c.routes) {
      EXPECT_EQ(5u, d->GetRoutes()[0].fields[4]);
    }
    EXPECT_EQ(c.plus, d->IsMorlPlusMode());
    EXPECT_EQ(static_cast<std::size_t>(c.ocsp), d->GetOcspServerList().size());
    EXPECT_EQ(static_cast<std::size_t>(c.syslog), d->GetSyslogServers().size());
    EXPECT_EQ(c.deferred, d->IsUpdateNeededFirst(1));
    EXPECT_EQ(c.routesPending, d->AreRoutesPending());
    EXPECT_EQ(c.firstKeyNumber, d->GetInterfaceKeyNumber(0));
    EXPECT_EQ(c.firstKeyNumber != 0, IsSpiUsed(10002));
    EXPECT_EQ(c.version >= 40 ? 2 : 0, d->GetSlotNumber());
    // Files older than 55 load as "permissive", although a newly constructed device starts with
    // "strict".
    EXPECT_EQ(c.version >= 55 ? "strict" : "permissive", d->m_crlPolicy);
    EXPECT_EQ("jxb1", std::string(d->GetName()));
    EXPECT_EQ(0x0A000001u, d->GetIpAddress());
    EXPECT_EQ(0xFFFFFF00u, d->GetIpMask());
    EXPECT_EQ(1500, d->m_mtu);
    EXPECT_TRUE(d->IsTransparent());
    // Several alarm base classes have a GetCount, so the call must name the base whose counters
    // are meant.
    EXPECT_EQ(5, d->CAuthAlarms::GetCount(0));
    EXPECT_EQ(34, d->CNetAlarms::GetCount(4));
    EXPECT_EQ(13, d->CNetAlarmsJXB::GetCount(3));
    EXPECT_EQ(7, GetDeviceProgramWord());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), GetDeviceProgramStringList());
    EXPECT_EQ(c.version >= 33 ? 1 : 0, d->HasSnmpSupervisor("sup1"));
    EXPECT_TRUE(GetConfigDeviceList()->contains(d));
    delete d;
    EXPECT_TRUE(GetConfigDeviceList()->empty());
  }
}

TEST_F(DevicesTest, RoundTripsByteForByteAndResetsTheRebootPair) {
  ClearDeviceListReadFlag();
  auto fixture = DeviceBytes({58, 3, {"x"}});
  auto* d = LoadObject<CVpnDevice>(fixture.b, 58);
  // Clearing the flag makes the store write the string list again; otherwise the bytes would lack
  // the "x" entry and could not match.
  ClearDeviceListWrittenFlag();
  EXPECT_EQ(fixture.b, StoreObject(d));
  // After the save the reboot pair is (1, 0) in memory; the file kept (5, 60).
  EXPECT_EQ(1, d->CAuthAlarms::GetCount(0));
  EXPECT_EQ(0, d->CAuthAlarms::GetPeriod(0));
  delete d;
}

TEST_F(DevicesTest, ProgramStringListOncePerFile) {
  GetDeviceProgramStringList() = {"one"};
  CVpnDevice a("a", 1, 0xFFFFFF00, 0), b("b", 2, 0xFFFFFF00, 0);
  std::vector<CVpnDevice*> both{&a, &b};
  ClearDeviceListWrittenFlag();
  nbx::archive::MemoryFile f;
  {
    nbx::archive::Archive ar(f, nbx::archive::Archive::store);
    nbx::archive::WriteObjectList<CVpnDevice>(ar, both);
    // The archive is closed before the memory file is read back, so that everything written has
    // reached it.
    ar.Close();
  }
  // The list is emptied so that "one" can come back only through the file.
  GetDeviceProgramStringList().clear();
  ClearDeviceListReadFlag();
  nbx::archive::MemoryFile in(f.Data(), f.Size());
  nbx::archive::Archive ar(in, nbx::archive::Archive::load);
  std::vector<CVpnDevice*> back;
  nbx::archive::ReadObjectList<CVpnDevice>(ar, back);
  ASSERT_EQ(2u, back.size());
  // The second name is right only if both sides agree that the list belongs to the first device;
  // otherwise reading would be out of step by here.
  EXPECT_EQ("b", std::string(back[1]->GetName()));
  EXPECT_EQ((std::vector<std::string>{"one"}), GetDeviceProgramStringList());
  for (auto* d : back) delete d;
}

TEST_F(DevicesTest, DefaultsAndNamedConstructor) {
  CVpnDevice plain;
  // The two constructors differ: a plain device starts with restricted MIB-2 access off, a named
  // one with it on.
  EXPECT_EQ(0, plain.GetRestrictMib2Access());
  EXPECT_EQ(1, plain.GetCikMode());
  EXPECT_EQ(8u, plain.GetBaseKeyId().Size());
  EXPECT_EQ(1, plain.CAuthAlarms::GetCount(0));
  EXPECT_EQ("Drop", plain.m_xPolicy);
  EXPECT_EQ("Manual", plain.m_zPolicy);
  EXPECT_EQ("strict", plain.m_crlPolicy);
  CVpnDevice named("n", 0x0A000002, 0xFFFFFF00, 0x0A000001);
  EXPECT_EQ(1, named.GetRestrictMib2Access());
  EXPECT_EQ(1, named.GetDeviceListKind());
  EXPECT_EQ(&named, CVpnDevice::FindByName("n"));
  EXPECT_EQ(&named, CVpnDevice::FindByAddress(0x0A000002));
  EXPECT_EQ(nullptr, CVpnDevice::FindByName("N"));
  // View kind 3 is the real view, whose list kind is 2. The constructor files the device by the
  // view in force and FindByName searches that view's list alone, so "n" is no longer found
  // although it still exists.
  DefaultAppValues().activeViewKind = 3;
  CVpnDevice real("r", 3, 0, 0);
  EXPECT_EQ(2, real.GetDeviceListKind());
  EXPECT_TRUE(GetRealDeviceList()->contains(&real));
  EXPECT_EQ(nullptr, CVpnDevice::FindByName("n"));
  DefaultAppValues().activeViewKind = 1;
}

TEST_F(DevicesTest, ClassLimits) {
  // Limits depend on model, cryptography and plus mode: model 3 goes from 2500 to 5000 with full
  // AES, model 4 from 10000 to 20000, and model 5 from 100 to 1600 in plus mode. Models 0, 1 and
  // 16 give 0.
  struct Case {
    int model, crypto, plus, limit;
  } cases[] = {{0, 0, 0, 0},      {1, 0, 0, 0},     {16, 2, 0, 0},    {2, 0, 0, 5000},  {3, 0, 0, 2500},
               {3, 2, 0, 5000},   {4, 1, 0, 10000}, {4, 2, 0, 20000}, {5, 0, 0, 100},   {5, 0, 1, 1600},
               {6, 0, 0, 400},    {7, 0, 1, 1600},  {8, 0, 0, 20000}};
  for (const Case& c : cases) {
    CVpnDevice d;
    d.SetDeviceModel(c.model);
    if (c.crypto == 1) d.SetAesCryptography();
    if (c.crypto == 2) d.SetFullAesCryptography();
    if (c.plus) {
      // Plus mode comes from the file only.
      Bytes b;
      b.newClass("CVpnDevice");
      DeviceBody(b, {58, c.model});
      ClearDeviceListReadFlag();
      auto* loaded = LoadObject<CVpnDevice>(b.b, 58);
      loaded->SetDeviceModel(c.model);
      EXPECT_EQ(c.limit, loaded->GetMaxClassCount()) << c.model;
      delete loaded;
      continue;
    }
    EXPECT_EQ(c.limit, d.GetMaxClassCount()) << c.model << "/" << c.crypto;
    // The option overrides the table and gives 100000 even for a model whose limit is 0. It is
    // global, so it is switched off again before the next case.
    SetNoClassLimitOption(1);
    EXPECT_EQ(100000, d.GetMaxClassCount());
    SetNoClassLimitOption(0);
  }
}

TEST_F(DevicesTest, CreationRefusals) {
  CVpnDevice existing("jxb", 0x0A000001, 0xFFFFFF00, 0);
  // The first call repeats the name with a new address and the second the address with a new name,
  // so each refusal has exactly one cause.
  EXPECT_EQ(nullptr, CVpnDevice::Create("jxb", 0x0A000009, 0xFFFFFF00, 0, CBuffer()));
  EXPECT_EQ(nullptr, CVpnDevice::Create("other", 0x0A000001, 0xFFFFFF00, 0, CBuffer()));
  // A ZEPH device of the real plane, without keys.
  struct ListedZeph : CZephDevice {
    ListedZeph(const char* name, std::uint32_t address) {
      m_name = name;
      m_address = address;
      SetDeviceModel(2);
      GetListOfKind(2)->push_back(this);
    }
    // z is a local object, so its destructor has to remove it from the list, which would otherwise
    // keep a dangling pointer.
    ~ListedZeph() override { GetListOfKind(2)->remove(this); }
  } z("zeph", 0x0A000005);
  DefaultAppValues().activeViewKind = 3;  // the JXB checks look at the list in force only
  EXPECT_EQ(nullptr, CVpnDevice::Create("zeph", 0x0A000007, 0xFFFFFF00, 0, CBuffer()));
  EXPECT_EQ(nullptr, CVpnDevice::Create("new", 0x0A000005, 0xFFFFFF00, 0, CBuffer()));
  DefaultAppValues().activeViewKind = 1;
  const auto& asked = state_.presenter.records();
  ASSERT_EQ(4u, asked.size());
  EXPECT_EQ("A JXB with that name already exists.", asked[0].message.text);
  EXPECT_EQ("The JXB \"jxb\" with the same address already exists.", asked[1].message.text);
  EXPECT_EQ("A ZEPH with that name already exists.", asked[2].message.text);
  EXPECT_EQ("The device \"zeph\" with the same address already exists.", asked[3].message.text);
}

TEST_F(DevicesTest, DisplayAndStatusImages) {
  CVpnDevice d("box", 0x0A000001, 0xFFFFFF00, 0);
  d.SetDeviceModel(4);
  d.m_mtu = 1400;
  XelDisplayInfo info;
  info.mask = XelDisplayInfo::kText | XelDisplayInfo::kToolTip | XelDisplayInfo::kImage;
  d.GetDisplayInfo(info);
  EXPECT_STREQ("box", info.text);
  EXPECT_EQ("Object type: ZEPH3\nAddress: 10.0.0.1, MTU: 1400, Compress: FALSE", std::string(info.toolTip));
  EXPECT_EQ(kImageVpnDeviceUninstalled, info.image);  // uninstalled
  d.SetTransparent();
  // The device is still not installed, so being transparent takes precedence over the uninstalled
  // image.
  d.GetDisplayInfo(info);
  EXPECT_EQ(kImageVpnDeviceTransparent, info.image);
  d.ClearTransparent();
  d.SetInstalled(1);
  d.GetDisplayInfo(info);
  EXPECT_EQ(kImageVpnDevice, info.image);
  // An installed device with an update pending shows the modified image instead of the plain one.
  d.SetUpdateNeededFirst(1);
  d.GetDisplayInfo(info);
  EXPECT_EQ(kImageVpnDeviceModified, info.image);
}

TEST_F(DevicesTest, TransparentCountsAndDeferredFlags) {
  CVpnDomain* dom = CVpnDomain::Create("d", 6);
  CVpnDevice d("x", 1, 0, 0);
  // The link is made from the device's side only, which is enough for SetTransparent and
  // ClearTransparent to adjust the domain's counter.
  d.GetDomainList().push_back(dom);
  const auto before = dom->GetTransparentDevices();
  d.ClearTransparent();  // mode 0: nothing
  EXPECT_EQ(before, dom->GetTransparentDevices());
  d.SetTransparent();
  EXPECT_EQ(before + 1, dom->GetTransparentDevices());
  d.ClearTransparent();
  EXPECT_EQ(before, dom->GetTransparentDevices());
  int modified = 0;
  host_.modified = &modified;
  d.SetUpdateNeededFirst(1);
  d.SaveDeferredFlags();
  // The argument 1 asks for the deferred copy of the flag, without it the current one is read.
  // Saving fills the deferred copy, and restoring moves it back and leaves the deferred one at 0.
  EXPECT_EQ(1, d.IsUpdateNeededFirst(1));
  EXPECT_EQ(0, d.IsModified(1));
  EXPECT_EQ(1, modified);
  d.SetUpdateNeededFirst(0);
  d.RestoreDeferredFlags();
  EXPECT_EQ(1, d.IsUpdateNeededFirst());
  EXPECT_EQ(0, d.IsUpdateNeededFirst(1));
  d.ClearDeferredFlags();  // nothing set: document untouched
  // The count was 1 after the save; resetting the flag and restoring it bring it to 3, and the
  // empty clear adds nothing.
  EXPECT_EQ(3, modified);
  // The counter is a local declared after d and so is gone when d is destroyed; the host must stop
  // pointing to it first.
  host_.modified = nullptr;
  // The domain is deleted before d, so d must drop its pointer to it beforehand.
  d.GetDomainList().clear();
  delete dom;
}

TEST_F(DevicesTest, PeriodsAndPolicies) {
  EXPECT_EQ("Hour", GetPeriodUnitName(3600));
  EXPECT_EQ("", GetPeriodUnitName(30));
  EXPECT_EQ(10, ParsePeriodUnitName("10 sec."));
  // Unit names are matched with their case: "Hour" is the name for 3600, but "hour" gives -1. In
  // the other direction, a period that is no unit, such as 30, gives an empty name.
  EXPECT_EQ(-1, ParsePeriodUnitName("hour"));
  auto combo = GetPeriodComboEntries();
  ASSERT_EQ(5u, combo.size());
  EXPECT_EQ("Infinite", combo[4].first);
  CBasicParameters p;
  EXPECT_EQ(0u, p.CheckPolicies(1));
  p.m_uPolicy = "forward";
  // CheckPolicies returns 0 when the values are accepted, otherwise a number that tells which
  // field failed: 391 for m_uPolicy, 393 for m_sPolicy. "forward" fails on its case alone, and
  // each failure shows one message.
  EXPECT_EQ(391u, p.CheckPolicies(1));
  p.m_uPolicy = "Forward";
  p.m_sPolicy = "Verify";
  p.m_zPolicy = "Automatic";
  EXPECT_EQ(0u, p.CheckPolicies(1));
  p.m_sPolicy = "x";
  EXPECT_EQ(393u, p.CheckPolicies(1));
  ASSERT_EQ(2u, state_.presenter.records().size());
  EXPECT_EQ("Please select a value from the list.", state_.presenter.records()[1].message.text);
  // An MTU of 0 is accepted as a special case outside the normal range, which starts at 64; 63 and
  // 10000 are refused.
  EXPECT_TRUE(CBasicParameters::IsValidMtu(0));
  EXPECT_FALSE(CBasicParameters::IsValidMtu(63));
  EXPECT_FALSE(CBasicParameters::IsValidMtu(10000));
  EXPECT_TRUE(CBasicParameters::IsValidMtu(64));
}

}  // namespace
