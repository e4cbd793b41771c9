// The administration-flow classes of the front ends: the class record byte for byte, the two
// builders on a software token (keys restored from the KIPA stores or derived, carried between
// card slots, every temporary key destroyed), and the front ends update run against nbxsim's
// class table.
#include <fstream>
#include <sstream>

#include "document/devicetasks.h"
#include "update_run.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "keys/kipa.h"
#include "model/manager.h"
#include "registration/anomalies.h"
#include "registration/frontend.h"
#include "sending/polling.h"

using namespace sendtest;

namespace {

std::string Bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
// Cuts `n` bytes out of a record, so fields can be compared as strings that may hold zero bytes.
std::string At(const AdminFlowClassRecord& r, std::size_t offset, std::size_t n) {
  return Bytes(r.bytes.data() + offset, n);
}
// Four bytes with the lowest first whatever the host's order: 21 becomes 15 00 00 00.
std::string Le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TEST(AdminFlowClass, RecordsAsTheTableGivesThem) {
  // Two different fill letters show at once if the cipher and integrity keys were put in each
  // other's areas.
  CBuffer cipher(std::string(32, 'c').data(), 32), integrity(std::string(32, 'i').data(), 32);
  AdminFlowClassRecord device, manager = BuildManagerClassRecord(0x7F000001);
  ASSERT_TRUE(BuildDeviceClassRecord(0x0A010203, cipher, integrity, device));
  // A label is four letters and the address with its lowest byte first: 0x0A010203 gives 03 02 01
  // 0A.
  EXPECT_EQ(GetKipcKeyLabel(0x0A010203), std::string("KIPC\x03\x02\x01\x0A", 8));
  EXPECT_EQ(GetKipaKeyLabel(0x0A010203), std::string("KIPA\x03\x02\x01\x0A", 8));
  // One row per field, with the expected bytes for the manager and the device. Lengths are given
  // explicitly where zero bytes occur, as a plain literal would end at the first of them.
  struct Field {
    std::size_t offset;
    std::string manager, device;
  } fields[] = {
      {0, Le32(0), Le32(0)},
      {4, std::string("\x01\x00\x00\x7F", 4), std::string("\x03\x02\x01\x0A", 4)},
      {8, Le32(0), Le32(0)},
      {12, Le32(21), Le32(21)},
      {16, "DUMMYDES", "DUMMYDES"},
      {24, std::string(32, '\0'), std::string(32, '\0')},
      {56, Le32(31), Le32(31)},
      {60, "DUMMYAES", std::string("KIPC\x03\x02\x01\x0A", 8)},
      {68, std::string(40, '\0'), std::string(32, 'c') + std::string(8, '\0')},
      {108, std::string(4, '\0'), std::string(4, '\0')},
      {112, std::string("\x05\x00\x01\x00", 4), std::string("\x05\x00\x02\x00", 4)},
      {116, Le32(0x28), Le32(0x28)},
      {120, Le32(1), Le32(2)},
      {124, Le32(0), std::string("\x03\x02\x01\x0A", 4)},
      {128, Le32(16), Le32(16)},
      {132, "DUMMYMD5", "DUMMYMD5"},
      {140, std::string(20, '\0'), std::string(20, '\0')},
      {160, Le32(16), Le32(16)},
      {164, "DUMMYSHA", std::string("KIPA\x03\x02\x01\x0A", 8)},
      {172, std::string(32, '\0'), std::string(32, 'i')},
      {204, Le32(2), Le32(2)},
      {208, std::string("\x40\x00\x00\x00", 4), std::string("\x40\x00\x00\x00", 4)},
      {212, std::string(156, '\0'), std::string(156, '\0')},
  };
  std::size_t covered = 0;
  // The fields run without gaps, each offset being the sum of the sizes before it. The cipher area
  // at 68, for example, is 40 bytes: a 32-byte key and eight zeros.
  for (const Field& f : fields) {
    EXPECT_EQ(At(manager, f.offset, f.manager.size()), f.manager) << "manager class at " << f.offset;
    EXPECT_EQ(At(device, f.offset, f.device.size()), f.device) << "device class at " << f.offset;
    covered += f.device.size();
  }
  // Reaching the full record size, 212 + 156 = 368, proves that no byte of the record went
  // unchecked.
  EXPECT_EQ(covered, kAdminFlowClassRecordSize);
  // A wrapped key longer than its area fails the record.
  EXPECT_FALSE(BuildDeviceClassRecord(1, CBuffer(std::string(41, 'c').data(), 41), CBuffer(), device));
  // The integrity area at 172 has room for 32 bytes, so 33 are refused.
  EXPECT_FALSE(BuildDeviceClassRecord(1, CBuffer(), CBuffer(std::string(33, 'i').data(), 33), device));
  // Forty bytes fill the cipher area exactly and pass, and an empty integrity key is accepted.
  EXPECT_TRUE(BuildDeviceClassRecord(1, CBuffer(std::string(40, 'c').data(), 40), CBuffer(), device));
}

TEST(SysDescrSerial, BetweenTheFirstBrackets) {
  struct Case {
    const char* text;
    const char* serial;
  } cases[] = {{"ZEPH3 [SN0042] 04.02.10", "SN0042"}, {"[A][B]", "A"}, {"no brackets", ""},
               {"open [only", ""},                  {"] before [X]", "X"}, {"[]", ""},
               {"SN777] rest", "SN777"},             {"] rest", ""}};
  // The serial ends at the first closing bracket after the opening one. Without an opening bracket
  // it starts at the beginning, so "SN777] rest" gives SN777, while a missing closing bracket
  // gives an empty serial.
  for (const Case& c : cases) EXPECT_EQ(SerialOfSysDescr(c.text), c.serial) << c.text;
}

// Adds the card, the KIPA stores and a securized manager to the update run's fixture. The two maps
// keep the clear key values, so a test can unwrap what a class carries and compare it with what
// was stored.
class FrontEnds : public UpdateRun {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    ASSERT_TRUE(OpenCard());
    OpenKipaKeyStores();
    manager = GetLocalManager(1);
    ASSERT_NE(manager, nullptr);
    manager->SetSecurized(1);
  }
  void TearDown() override {
    // The stores are closed while the base fixture's environment still stands.
    CloseKipaKeyStores();
    UpdateRun::TearDown();
  }

  // A front end of the local manager: the manager stands directly behind it.
  CZephDevice* AddFrontEnd(const std::string& name, const std::string& address) {
    CZephDevice* f = AddDevice(name, address, ModelZeph3, nullptr, true);
    // Every front end made here gets the same manager as its child, so several of them can lead to
    // one manager.
    ItemOf(f)->AddChild(manager);
    return f;
  }
  // The device's two administration-flow keys of known values, stored in the KIPA stores.
  void StoreKeys(CZephDevice* d) {
    CCryptoSession* s = app->SlotCryptoSession(slot);
    // Random values per device make a key that ended up in another device's class visible.
    cipher[d] = kelvet::soft::Random(32);
    integrity[d] = kelvet::soft::Random(32);
    CCryptoKey c = s->Key(CKeyProfile(KeyCipherAES, DevZeph).Generate(), Buf(cipher[d]));
    CCryptoKey i = s->Key(CKeyProfile(KeyIntegritySHA256, DevZeph).Generate(), Buf(integrity[d]));
    ASSERT_EQ(StoreKipacEntry(WrapKipacKey(slot, c), d->GetAdminAddress()), 1);
    ASSERT_EQ(StoreKipaiEntry(WrapKipaiKey(slot, i), d->GetAdminAddress()), 1);
    // The stores hold the wrapped copies, so the session keys can go; left on the card they would
    // add to what SecretKeyCount finds.
    s->Destroy(c);
    s->Destroy(i);
  }
  // The classes of a front end's pending request, after its reset object when there is one.
  std::vector<AdminFlowClassRecord> Classes(CZephDevice* f, bool* reset = nullptr) {
    std::vector<AdminFlowClassRecord> out;
    if (reset) *reset = false;
    CComRequestAES* r = f->GetFrontEndRequest();
    if (!r) return out;
    for (const CSnmpMibObject& o : r->Objects()) {
      if (o.Oid() == KELVET_ARC ".128.68.4.0") {
        // The reset object is recognised by its size of four bytes and a first byte of 2; any
        // other content leaves `reset` false.
        if (reset) *reset = o.Size() == 4 && o.Data()[0] == 2;
        continue;
      }
      EXPECT_EQ(o.Oid(), KELVET_ARC ".128.68.2.0");
      EXPECT_EQ(o.Size(), kAdminFlowClassRecordSize);
      AdminFlowClassRecord c;
      // EXPECT lets the test go on after a wrong size, so the copy is limited to the smaller of
      // the two sizes.
      std::memcpy(c.bytes.data(), o.Data(), std::min(o.Size(), c.bytes.size()));
      out.push_back(c);
    }
    return out;
  }
  // The key in an area, unwrapped with the front end's Kbc as the device does.
  std::string Unwrapped(CZephDevice* f, const AdminFlowClassRecord& c, std::size_t offset) {
    // CBC needs the same 16-byte start vector that was used for wrapping; with another one the
    // first block of the key would come out wrong. `offset` is 68 for the cipher key and 172 for
    // the integrity key.
    static const std::string iv("NBXAESIV01234567", 16);
    return kelvet::soft::CbcDecrypt(kelvet::kCipherAes, kbc[f->GetName()], iv, At(c, offset, 32));
  }
  // Counts the secret keys of the slot's session. Equal counts before and after a build show that
  // its temporary keys were destroyed. At most 512 are counted.
  std::size_t SecretKeyCount() {
    CCryptoSession* s = app->SlotCryptoSession(slot);
    auto* fl = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    // The template names the object class alone, so secret keys of every type and label are found.
    CK_ATTRIBUTE t{CKA_CLASS, &cls, sizeof cls};
    fl->C_FindObjectsInit(*s, &t, 1);
    CK_OBJECT_HANDLE h[512];
    CK_ULONG n = 0;
    fl->C_FindObjects(*s, h, 512, &n);
    fl->C_FindObjectsFinal(*s);
    return n;
  }
  std::string AnomaliesLog() {
    std::ifstream in(GetAnomaliesLogPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  CVpnBaseManager* manager = nullptr;
  std::map<CZephDevice*, std::string> cipher, integrity;
};

TEST_F(FrontEnds, AFrontEndTableHoldsTheManagerAndEveryRegisteredPeerWithItsKeysUnderTheFrontEndsKbc) {
  CZephDevice* f = AddFrontEnd("front", "127.0.0.2");
  CZephDevice* d = AddDevice("peer", "10.1.2.3", ModelZeph3, nullptr, true);
  CZephDevice* card = AddDevice("card", "10.1.2.4", ModelZeph3, nullptr, true);
  card->SetPersoMode(1);  // base keys from a smart card: no class
  CZephDevice* unregistered = AddDevice("new", "10.1.2.5", ModelZeph3, nullptr, true);
  // An empty serial number makes the device count as not registered, so it gets no class.
  unregistered->SetSerialNumber("");
  StoreKeys(d);
  // The front end has stored keys too, so its absence from the table below is not due to missing
  // keys.
  StoreKeys(f);
  const std::size_t keysBefore = SecretKeyCount();
  ASSERT_EQ(BuildFrontEndClasses(f), 1);
  EXPECT_EQ(SecretKeyCount(), keysBefore);  // restored keys destroyed
  bool reset = false;
  auto classes = Classes(f, &reset);
  EXPECT_TRUE(reset);
  // Five candidates, two classes: the manager and "peer". The smart card device, the unregistered
  // one and the front end itself are left out.
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(At(classes[0], 4, 4), std::string("\x01\x00\x00\x7F", 4));
  // The third byte of the field at 112, which is 1 in a manager's class and 2 in a device's.
  EXPECT_EQ(classes[0].bytes[114], 1);
  EXPECT_EQ(At(classes[1], 4, 4), std::string("\x03\x02\x01\x0A", 4));
  EXPECT_EQ(Unwrapped(f, classes[1], 68), cipher[d]);
  EXPECT_EQ(Unwrapped(f, classes[1], 172), integrity[d]);
  CComRequestAES* r = f->GetFrontEndRequest();
  EXPECT_EQ(r->m_target, "127.0.0.2");
  EXPECT_EQ(r->m_options, 3u);
  EXPECT_EQ(r->m_reportMessage, 1064u);
  // The cookie is the device pointer, which leads the answer back to its front end.
  EXPECT_EQ(r->m_cookie, reinterpret_cast<nbx::win::LPARAM>(f));
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(FrontEnds, APeerWhoseKeysCannotBeRestoredStopsTheBuildWithItsName) {
  CZephDevice* f = AddFrontEnd("front", "127.0.0.2");
  AddDevice("lost", "10.1.2.3", ModelZeph3, nullptr, true);  // registered, no KIPA entries
  // One peer without keys fails the whole build: no shortened table is left on the front end, and
  // the user gets a single message naming the peer.
  EXPECT_EQ(BuildFrontEndClasses(f), 0);
  EXPECT_EQ(f->GetFrontEndRequest(), nullptr);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_NE(ui.messages()[0].text.find("\"lost\""), std::string::npos) << ui.messages()[0].text;
}

TEST_F(FrontEnds, PreparationSkipsFrontEndsNotInstalledOrNotRegisteredAndCarriesKeysAcrossSlots) {
  CZephDevice* f = AddFrontEnd("front", "127.0.0.2");
  CZephDevice* off = AddFrontEnd("off", "127.0.0.3");
  off->SetInstalled(0);
  CZephDevice* bare = AddFrontEnd("bare", "127.0.0.4");
  bare->SetSerialNumber("");
  CZephDevice* x = AddDevice("x", "10.1.2.3", ModelZeph3, nullptr, true);
  StoreKeys(x);
  x->SetSlotNumber(1);  // the keys come back on another slot than the front end's
  std::map<CVpnDevice*, CVpnBaseManager*> map;
  ASSERT_TRUE(BuildSecurizedManagerDeviceMap(map));
  // The map still holds the front end that is not installed and the one not registered;
  // PrepareFrontEndsUpdate is what skips them.
  EXPECT_EQ(map.size(), 3u);
  const std::size_t keysBefore = SecretKeyCount();
  ASSERT_EQ(PrepareFrontEndsUpdate(x, map, 0, ""), 1);
  EXPECT_EQ(SecretKeyCount(), keysBefore);  // restored and carried keys destroyed on their slots
  auto classes = Classes(f);
  // The manager and "x", the device being prepared.
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(Unwrapped(f, classes[1], 68), cipher[x]);
  EXPECT_EQ(Unwrapped(f, classes[1], 172), integrity[x]);
  // This preparation reports with 1063, where BuildFrontEndClasses uses 1064.
  EXPECT_EQ(f->GetFrontEndRequest()->m_reportMessage, 1063u);
  EXPECT_EQ(off->GetFrontEndRequest(), nullptr);
  EXPECT_EQ(bare->GetFrontEndRequest(), nullptr);
  const std::string log = AnomaliesLog();
  EXPECT_NE(log.find("\"off\" manager front end is not installed in configuration, and so is not updated."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"bare\" manager front end is not registered, and so is not updated."), std::string::npos);

  // The device itself as the only front end: the manager's class alone.
  std::map<CVpnDevice*, CVpnBaseManager*> self{{f, manager}};
  ASSERT_EQ(PrepareFrontEndsUpdate(f, self, 0, ""), 1);
  EXPECT_EQ(Classes(f).size(), 1u);

  // Keys missing: no request is left and the preparation fails.
  CZephDevice* y = AddDevice("y", "10.1.2.9", ModelZeph3, nullptr, true);
  EXPECT_EQ(PrepareFrontEndsUpdate(y, map, 0, ""), 0);
  // The request left by the successful preparation just before is gone too, so an outdated table
  // cannot be sent after the failure.
  EXPECT_EQ(f->GetFrontEndRequest(), nullptr);
}

TEST_F(FrontEnds, DerivedKeysNeedThePersonalisationMasterKeys) {
  CZephDevice* f = AddFrontEnd("front", "127.0.0.2");
  CZephDevice* x = AddDevice("x", "10.1.2.3", ModelZeph3, nullptr, true);
  std::map<CVpnDevice*, CVpnBaseManager*> map{{f, manager}};
  // With 1 as the third argument the keys are derived from the serial instead of restored from the
  // stores, so "x" needs no stored entries but the card needs its master keys.
  EXPECT_EQ(PrepareFrontEndsUpdate(x, map, 1, "SN-X"), 0);  // no KMASTTC on the card
  CCryptoSession* s = app->SlotCryptoSession(slot);
  CK_BBOOL yes = CK_TRUE;
  // A PKCS#11 key may serve as the base of a derivation when CKA_DERIVE is true, so the attribute
  // is set on both master keys.
  CK_ATTRIBUTE canDerive{CKA_DERIVE, &yes, 1};
  for (const char* label : {"KMASTTC", "KMASTTA"}) {
    CCryptoKey k = s->Key(CKeyProfile(KeyBase_Kbc, DevZeph, Buf(label)).Generate(), Buf(kelvet::soft::Random(32)));
    s->SetAttributeValue(k, &canDerive, 1);
    CK_ATTRIBUTE l{CKA_LABEL, const_cast<char*>(label), std::strlen(label)};
    s->SetAttributeValue(k, &l, 1);
  }
  // Taken after the two master keys were made, so these are in both counts and just the temporary
  // keys could make a difference.
  const std::size_t keysBefore = SecretKeyCount();
  ASSERT_EQ(PrepareFrontEndsUpdate(x, map, 1, "SN-X"), 1);
  EXPECT_EQ(SecretKeyCount(), keysBefore);
  auto first = Classes(f);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(PrepareFrontEndsUpdate(x, map, 1, "SN-X"), 1);  // the same serial, the same keys
  auto again = Classes(f);
  ASSERT_EQ(again.size(), 2u);
  // The clear keys are compared, after unwrapping both tables with the front end's Kbc.
  EXPECT_EQ(Unwrapped(f, first[1], 68), Unwrapped(f, again[1], 68));
  // The cipher and integrity keys of one device must differ although both come from the same
  // serial.
  EXPECT_NE(Unwrapped(f, first[1], 68), Unwrapped(f, first[1], 172));
}

TEST_F(FrontEnds, TheUpdateRunSendsThePreparedTablesToTheFrontEnds) {
  CZephDevice* f = AddFrontEnd("front", "127.0.0.2");
  CZephDevice* d = AddDevice("peer", "127.0.0.3", ModelZeph3, nullptr, true);
  StoreKeys(d);
  StartSim({SimDevice("127.0.0.2", "04.06.01"), SimDevice("127.0.0.3", "04.06.01")});
  // The request has to exist before the run, which sends it and does not build it.
  ASSERT_EQ(BuildFrontEndClasses(f), 1);
  SDeviceTaskEntryList entries{new SDeviceTaskEntry{f, 0}};
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 1, PollFrontEndUpdate, 2, 1, &entries, 0);
  // The run covers the front end alone; "peer" appears as a class in its table, not as a task.
  RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1);
  FreeDeviceTaskEntries(entries);
  EXPECT_EQ(RowState("front"), kTaskStateCompleted);
  EXPECT_EQ(f->GetFrontEndRequest(), nullptr);  // the answer deleted it
  EXPECT_EQ(request.completedDevices, std::list<CVpnDevice*>{f});
  std::ifstream in(home.path("classes.txt"));
  std::map<std::string, std::string> table;
  std::string device, address, hex;
  // Each line of nbxsim's table has three words: the receiving device, the address of the class
  // and its bytes in hex.
  while (in >> device >> address >> hex) {
    EXPECT_EQ(device, "127.0.0.2");
    table[address] = hex;
  }
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.count("127.0.0.1"));
  EXPECT_TRUE(table.count("127.0.0.3"));
}

}  // namespace
