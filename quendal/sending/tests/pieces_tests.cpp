// The builder's pieces on their own: version texts, service codes, client-group records, and the
// key re-wrap on both card kinds checked against an independent computation.
#include <openssl/evp.h>

#include <cstring>

#include "update_run.h"
#include "kelvet/keyprofile.h"
#include "kelvet/envelope.h"
#include "model/classlist.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "sending/builder.h"
#include "sending/pollingkeys.h"

using namespace sendtest;

namespace {

// Hands over the length as well as the bytes, because the parser judges a value by its length too.
std::string V(const std::string& s) {
  return ParseVersionValue(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The independent side of the key checks: DES3 in ECB mode through OpenSSL, with no use of the
// card. The key must hold at least 24 bytes. Padding is off, so the data must be a multiple of 8
// bytes and the result has the same length: 24 gives 24, 32 gives 32. With encrypt false it
// recovers a plain key from a wrapped one.
std::string Des3Ecb(const std::string& key, const std::string& data, bool encrypt = true) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                    encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // One block more than the input, the room OpenSSL asks for in the general case; the resize below
  // cuts it back to what was written.
  std::string out(data.size() + 8, '\0');
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

std::string Bytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

}  // namespace

TEST(Version, TextsFromTheAnswersLength) {
  std::string longValue(120, 'x');
  // Copies eight characters without a terminator, so the filler follows the version text directly.
  // The model letter is read from offset 41 of this 120-byte form.
  std::memcpy(longValue.data(), "05.02.03", 8);
  longValue[41] = 'M';
  char model = 0;
  const std::string lv = ParseVersionValue(reinterpret_cast<const unsigned char*>(longValue.data()), longValue.size(),
                                           &model);
  EXPECT_EQ(lv, "05.02.03");
  EXPECT_EQ(model, 'M');
  // Short texts are padded to two digits per part ("3.4.5" gives "03.04.05") and text after the
  // version is cut. Values of 46 and 90 bytes give no version, while 200 bytes give a fixed
  // "05.04.01" that does not come from the content. A missing part or a lone last digit after
  // two-digit parts gives an empty text.
  const struct {
    std::string value, version;
  } cases[] = {
      {"3.4.5", "03.04.05"},          {"03.04.05", "03.04.05"},       {"04.02.10 build 7", "04.02.10"},
      {std::string(46, '1'), ""},     {std::string(90, '1'), ""},     {std::string(200, '1'), "05.04.01"},
      {"3.4", ""},                    {"03.04.0", ""},                {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(V(c.value), c.version) << c.value.size() << " bytes: " << c.value;
}

TEST(ServiceCodes, BothMappings) {
  // The mappings differ at levels 5 and 7 alone. Mapping 1 folds level 5 into the code of level 4
  // (6) and level 7 into that of level 6 (5); mapping 2 keeps them apart as 8 and 7.
  const int first[] = {0, 1, 4, 2, 6, 6, 5, 5, 3, 9};
  const int second[] = {0, 1, 4, 2, 6, 8, 5, 7, 3, 9};
  for (std::uint16_t a = 0; a < 10; ++a) {
    EXPECT_EQ(SecurityLevelToServiceCode(a, 1), first[a]) << a;
    EXPECT_EQ(SecurityLevelToServiceCode(a, 2), second[a]) << a;
  }
}

TEST(GroupRecords, OldAndNewForms) {
  GroupRecordFields f;
  f.number = 0x01020304;
  f.sessionTimeout = 10;
  f.groupWord = 7;
  f.table[0] = 0x80000000u;
  f.clients = {5, 6};
  std::string key(32, '\x11');
  // Each key byte equals its index, so a shifted or shortened copy shows. The old form takes the
  // first 24 bytes, the new one all 32.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i);
  // Sized for the new form, the longer one, and used for both.
  unsigned char rec[kGroupRecordNewSize];
  ASSERT_EQ(FillGroupRecordOld(rec, 0, f, Buf(key)), kGroupRecordOldSize);
  // Plain numbers go out low byte first: 0x01020304 becomes 04 03 02 01. The table words below are
  // the exception.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 4, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(std::memcmp(rec + 8, key.data(), 24), 0);
  EXPECT_EQ(rec[32], 10);
  EXPECT_EQ(rec[36], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + 40, 4), std::string("\x80\0\0\0", 4));  // network order
  EXPECT_EQ(rec[200], 2);
  EXPECT_EQ(rec[204], 5);
  EXPECT_EQ(rec[208], 6);
  // The new form has one more word at offset 4, here the argument 2, and a key 8 bytes longer.
  // Everything after the key therefore moves by 12: the timeout from 32 to 44, the table from 40
  // to 52, the client count from 200 to 212.
  ASSERT_EQ(FillGroupRecordNew(rec, 0, 2, f, Buf(key)), kGroupRecordNewSize);
  EXPECT_EQ(rec[4], 2);
  EXPECT_EQ(rec[8], 4);
  EXPECT_EQ(std::memcmp(rec + 12, key.data(), 32), 0);
  EXPECT_EQ(rec[44], 10);
  EXPECT_EQ(rec[48], 7);
  EXPECT_EQ(rec[52], 0x80);
  EXPECT_EQ(rec[212], 2);
  EXPECT_EQ(rec[216], 5);
}

// The Kd AES key of a class, stored wrapped under the slot's manager key, reaches the record
// wrapped under the device's base key: by the card's re-wrap on LKC4 (level 152), by unwrap and
// wrap on LKC2 (no level read).
class KeyPath : public UpdateRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeyPath, KdAesKeyIsRewrappedUnderTheBaseKey) {
  ASSERT_TRUE(OpenCard(GetParam()));
  CZephDevice* d = AddDevice("zeph-k", "127.0.0.2");
  const std::string manager = kelvet::soft::Random(24);
  CCryptoSession* session = app->SlotCryptoSession(slot);
  const char id[] = "KNBX";
  CCryptoKey m = session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer(id, 4)).Generate(), Buf(manager));
  // The manager key is registered under slot 0 for kavrik.dll and under the real slot for the
  // other module. A key under the wrong number would not be found when the class keys are
  // unwrapped.
  app->SetSlotManagerKey(std::string(GetParam()) == "kavrik.dll" ? 0 : slot, m.GetHandle());
  const std::string kd = kelvet::soft::Random(32);
  ClassEntryView e;
  e.action = 7;  // Tunnel AES
  e.channel = 'A';
  e.kd.aesName = "KDAES001";
  // Wrapped here without the card, just as a stored class key is: 32 bytes under the manager key,
  // still 32 bytes long.
  e.kd.aesBlob = Buf(Des3Ecb(manager, kd));
  UpdateRunParameters params;
  params.classList = &doc->GetClassList();
  CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
  // Opens the request that AddSecurityClassRecord adds its record to, so it has to come first.
  r.PrepareConfigurationRequest("04.02.10");
  // On failure this shows the first message the builder gave the user, if there is one.
  ASSERT_EQ(r.AddSecurityClassRecord(e), 1) << (ui.messages().empty() ? "" : ui.messages()[0].text);
  const auto& objects = r.GetConfigurationRequest()->Objects();
  ASSERT_EQ(objects.size(), 1u);
  const CBuffer& rec = objects[0].Value();
  ASSERT_EQ(rec.Size(), kClassRecordSize);
  // The expected bytes come from the plain key and the base key the fixture keeps by device name.
  // The record must hold the key under the base key and no longer under the manager key. Name and
  // key lie side by side: 60 + 8 = 68.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.Data()) + 68, 32), Des3Ecb(des3["zeph-k"], kd));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.Data()) + 60, 8), "KDAES001");
  EXPECT_EQ(rec.Data()[112], 5);     // Tunnel AES by mapping 1 on a DES3 device profile
  EXPECT_EQ(rec.Data()[116], 0x00);  // mapping 1 gives no AES action
}

// A class entry of the class list, read by the builder: its fields, and its Kd and Ka keys (stored
// wrapped under the slot's manager key) wrapped under the device's DES3 base key.
TEST_P(KeyPath, ClassEntryOfTheListGivesTheRecordItsFieldsAndFourKeys) {
  ASSERT_TRUE(OpenCard(GetParam()));
  CZephDevice* d = AddDevice("zeph-k", "127.0.0.2", ModelZeph);  // DES3 cryptography
  const std::string manager = kelvet::soft::Random(24);
  CCryptoSession* session = app->SlotCryptoSession(slot);
  const char id[] = "KNBX";
  CCryptoKey m = session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer(id, 4)).Generate(), Buf(manager));
  app->SetSlotManagerKey(std::string(GetParam()) == "kavrik.dll" ? 0 : slot, m.GetHandle());
  // The lengths matter for the layout checked below: a DES3 Kd has 24 bytes, a DES3 Ka 16, and
  // both AES-era keys 32.
  const std::string kd3 = kelvet::soft::Random(24), kdAes = kelvet::soft::Random(32);
  const std::string ka3 = kelvet::soft::Random(16), kaAes = kelvet::soft::Random(32);
  const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CVpnKd kd("KD000001", "KDAES001", Buf(Des3Ecb(manager, kd3)), Buf(Des3Ecb(manager, kdAes)), iv);
  CVpnKa ka("KA000001", "KASHA001", Buf(Des3Ecb(manager, ka3)), Buf(Des3Ecb(manager, kaAes)), 9);
  auto* c = new CVpnClass;
  c->address = 0x0A000000;
  c->inverseMask = 0xFF;
  c->peerAddress = 0x0B000001;
  c->spi = 0x1234;
  c->des3Merged = 1;
  c->security = 6;  // Tunnel DES3
  c->side = 'B';
  c->portMode = 1;
  c->kd = &kd;
  c->ka = &ka;
  c->compress = 1;
  c->supervisorMark = 2;
  c->allProtocols = 1;
  c->internetSystem = 1;
  c->mtu = 1400;
  // Added with the higher number first, so the highest domain in the record cannot simply be the
  // last one added.
  c->AddDomain(33);
  c->AddDomain(1);
  CVpnClassList& list = doc->GetClassList();
  list.Add(d, c);
  UpdateRunParameters params;
  params.classList = &list;
  CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
  r.PrepareConfigurationRequest("04.02.10");
  // ReadClassEntry turns the stored class into the view the builder takes, so this covers the
  // reading as well as the record. The test before filled that view by hand.
  ASSERT_EQ(r.AddSecurityClassRecord(ReadClassEntry(list, *c)), 1)
      << (ui.messages().empty() ? "" : ui.messages()[0].text);
  ASSERT_EQ(r.GetConfigurationRequest()->Objects().size(), 1u);
  const CBuffer& value = r.GetConfigurationRequest()->Objects()[0].Value();
  ASSERT_EQ(value.Size(), kClassRecordSize);
  const std::string rec(reinterpret_cast<const char*>(value.Data()), value.Size());
  const std::string& base = des3["zeph-k"];
  // Low byte first, cut to n bytes: le(1400, 2) is 78 05.
  auto le = [](std::uint32_t v, int n = 4) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
  };
  // Offsets into one record. Keys shorter than their field are followed by zeros: the 24-byte Kd
  // fills 24 to 47 and zeros run to 55, the 16-byte Ka at 140 has 4 zeros after it. The domain set
  // at 208 counts from the top bit of each 32-bit word, so domain 1 is the top bit of the first
  // word and domain 33 that of the second. The flags at 116 add up to 0x1D.
  const struct {
    std::size_t at;
    std::string bytes;
  } fields[] = {
      {4, le(0x0A000000)},           {8, le(0xFF)},
      {12, le(21)},                  {16, "KD000001"},
      {24, Des3Ecb(base, kd3) + std::string(8, '\0')},
      {56, le(31)},                  {60, "KDAES001"},
      {68, Des3Ecb(base, kdAes)},    {100, std::string(reinterpret_cast<const char*>(iv), 8)},
      {108, le(0, 2)},               {110, le(1400, 2)},
      {112, std::string("\x05\0\x02\0", 4)},  // Tunnel DES3, channel B
      {116, le(0x1 | 0x4 | 0x8 | 0x10)},
      {120, le(0x1234)},             {124, le(0x0B000001)},
      {132, "KA000001"},             {140, Des3Ecb(base, ka3) + std::string(4, '\0')},
      {164, "KASHA001"},             {172, Des3Ecb(base, kaAes)},
      {204, le(33)},                 {208, std::string("\x80\0\0\0\x80\0\0\0", 8)},  // domains 1 and 33
  };
  for (const auto& f : fields) EXPECT_EQ(rec.substr(f.at, f.bytes.size()), f.bytes) << "offset " << f.at;
}

// A device with many class records, most naming one of a few key pairs and some a pair of their own:
// each record as one made alone (every key wrapped for that record only), and each key under the
// device's base key, on a DES3 device (unwrap and wrap) and on an AES one (the card's re-wraps).
TEST_P(KeyPath, ManyRecordsNamingTheSameKeysGetTheBytesOfRecordsMadeAlone) {
  ASSERT_TRUE(OpenCard(GetParam()));
  const std::string manager = kelvet::soft::Random(24);
  CCryptoSession* session = app->SlotCryptoSession(slot);
  CCryptoKey m = session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer("KNBX", 4)).Generate(), Buf(manager));
  app->SetSlotManagerKey(std::string(GetParam()) == "kavrik.dll" ? 0 : slot, m.GetHandle());
  // The plain keys are kept beside the wrapped ones, so the expected record bytes can be computed
  // without asking the card.
  struct Pair {
    std::string kd3, kdAes, ka3, kaAes;
    std::unique_ptr<CVpnKd> kd;
    std::unique_ptr<CVpnKa> ka;
  };
  std::vector<Pair> pairs(8);
  const unsigned char iv[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Pair& p = pairs[i];
    p.kd3 = kelvet::soft::Random(24), p.kdAes = kelvet::soft::Random(32);
    p.ka3 = kelvet::soft::Random(16), p.kaAes = kelvet::soft::Random(32);
    // One digit keeps the names at eight characters, the width of the record's name fields. More
    // than ten pairs would need another scheme.
    const std::string n = std::to_string(i);
    p.kd = std::make_unique<CVpnKd>("KD00000" + n, "KDAES00" + n, Buf(Des3Ecb(manager, p.kd3)),
                                    Buf(Des3Ecb(manager, p.kdAes)), iv);
    p.ka = std::make_unique<CVpnKa>("KA00000" + n, "KASHA00" + n, Buf(Des3Ecb(manager, p.ka3)),
                                    Buf(Des3Ecb(manager, p.kaAes)), 9);
  }
  const struct {
    const char* name;
    const char* address;
    bool aes;
  } devices[] = {{"zeph-des3", "127.0.0.2", false}, {"zeph-aes", "127.0.0.3", true}};
  for (const auto& dc : devices) {
    SCOPED_TRACE(dc.name);
    CZephDevice* d = AddDevice(dc.name, dc.address, dc.aes ? ModelZeph3 : ModelZeph, nullptr, dc.aes);
    ASSERT_NE(nullptr, d);
    CVpnClassList& list = doc->GetClassList();
    // 40 records over the first three pairs, then one record for each of the other five.
    std::vector<CVpnClass*> classes;
    for (std::size_t i = 0; i < 45; ++i) {
      auto* c = new CVpnClass;
      // Steps of 256 with an inverse mask of 0xFF give each class a range of its own: 0x0A000000,
      // 0x0A000100, 0x0A000200 and so on.
      c->address = 0x0A000000u + static_cast<std::uint32_t>(i << 8);
      c->inverseMask = 0xFF;
      c->des3Merged = 1;
      c->security = i % 2 ? 6 : 7;
      c->side = 'A';
      // Records 0 to 39 go round pairs 0, 1 and 2; record 40 takes pair 3 and record 44 pair 7.
      // The same expression is repeated in the check below and has to stay equal to this one.
      const Pair& p = pairs[i < 40 ? i % 3 : 3 + (i - 40)];
      c->kd = p.kd.get();
      c->ka = p.ka.get();
      list.Add(d, c);
      classes.push_back(c);
    }
    UpdateRunParameters params;
    params.classList = &list;
    // One builder makes all 45 records, so a key wrapped for an early record may serve a later one
    // that names the same key.
    CVpnInterrogationsBeforeUpdate all(d, &params, nullptr);
    all.PrepareConfigurationRequest("04.02.10");
    for (CVpnClass* c : classes) ASSERT_EQ(all.AddSecurityClassRecord(ReadClassEntry(list, *c)), 1);
    const auto& objects = all.GetConfigurationRequest()->Objects();
    ASSERT_EQ(objects.size(), classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
      // A new builder for each record has no earlier record to take a wrapped key from, which
      // makes its bytes the reference.
      CVpnInterrogationsBeforeUpdate alone(d, &params, nullptr);
      alone.PrepareConfigurationRequest("04.02.10");
      // Puts the lone record at the position it had among the 45, because the comparison takes in
      // the whole record and not just its keys.
      alone.m_classRecordCounter = static_cast<std::uint32_t>(i);
      ASSERT_EQ(alone.AddSecurityClassRecord(ReadClassEntry(list, *classes[i])), 1);
      const std::string one = Bytes(alone.GetConfigurationRequest()->Objects().at(0).Value());
      const std::string rec = Bytes(objects[i].Value());
      EXPECT_EQ(rec, one) << "record " << i;
      // Des3Ecb cannot reproduce what is wrapped under an AES base key, so on that device the
      // comparison with the lone record is the whole check.
      if (dc.aes) continue;
      const Pair& p = pairs[i < 40 ? i % 3 : 3 + (i - 40)];
      const std::string& base = des3[dc.name];
      // These four ranges are the key bytes alone, without the zeros after the two DES3 keys. They
      // catch a mix-up of pairs that both ways of building would share.
      EXPECT_EQ(rec.substr(24, 24), Des3Ecb(base, p.kd3)) << "record " << i;
      EXPECT_EQ(rec.substr(68, 32), Des3Ecb(base, p.kdAes)) << "record " << i;
      EXPECT_EQ(rec.substr(140, 16), Des3Ecb(base, p.ka3)) << "record " << i;
      EXPECT_EQ(rec.substr(172, 32), Des3Ecb(base, p.kaAes)) << "record " << i;
    }
  }
  // The streamed text is evaluated on failure alone, so an empty message list is not indexed.
  EXPECT_TRUE(ui.messages().empty()) << ui.messages()[0].text;
}

// Every KeyPath test runs once per module. The name is both what OpenCard loads and what decides
// the slot number of the manager key.
INSTANTIATE_TEST_SUITE_P(Cards, KeyPath, ::testing::Values("kavrik.dll", "lorvex_lib.dll"));

// A class without DES3 keys gives a ZEPH2 its own base key, wrapped under the first transport key,
// in the Kd DES3 field: an AES base key wraps to 48 bytes, more than the field's 32, and fails the
// record with the card error instead of overrunning it; a full-AES ZEPH2 gets zeros there.
TEST_F(UpdateRun, Zeph2BaseKeyInTheDes3FieldFitsOrFailsTheRecord) {
  ASSERT_TRUE(OpenCard("kavrik.dll"));
  CCryptoSession* session = app->SlotCryptoSession(slot);
  const std::string manager = kelvet::soft::Random(24);
  CCryptoKey m = session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer("KNBX", 4)).Generate(), Buf(manager));
  app->SetSlotManagerKey(0, m.GetHandle());
  // No value is given, so the card picks the transport keys. That is enough here: the test looks
  // at sizes, zeros and messages, not at the wrapped bytes.
  CCryptoKey t1 = session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, CBuffer("KNBXTRC", 7)).Generate());
  CCryptoKey t2 = session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, CBuffer("KNBXTRI", 7)).Generate());
  SetTokenKeys(t1.GetHandle(), t2.GetHandle());
  const std::string kdAes = kelvet::soft::Random(32);
  // The last column is the expected result of AddSecurityClassRecord: 0 for the device whose
  // wrapped key is too long, 1 for the full-AES one.
  const struct {
    const char* name;
    bool fullAes;
    int built;
  } cases[] = {{"zeph2-a", false, 0}, {"zeph2-f", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts its own messages; the error of the first would otherwise be seen in the
    // second.
    ui.clear();
    CZephDevice* d = AddDevice(c.name, c.fullAes ? "127.0.0.3" : "127.0.0.2", ModelZeph2, nullptr, true);
    ASSERT_NE(nullptr, d);
    if (c.fullAes) d->SetFullAesCryptography();
    ClassEntryView e;
    e.action = 6;
    e.channel = 'A';
    // This flag sends the builder down the path under test: with no DES3 keys in the class, the
    // DES3 fields are filled from the device instead.
    e.des3Keys = false;
    e.kd.aesName = "KDAES001";
    e.kd.aesBlob = Buf(Des3Ecb(manager, kdAes));
    UpdateRunParameters params;
    params.classList = &doc->GetClassList();
    CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
    r.PrepareConfigurationRequest("04.02.10");
    EXPECT_EQ(c.built, r.AddSecurityClassRecord(e));
    const auto& objects = r.GetConfigurationRequest()->Objects();
    if (!c.built) {
      EXPECT_EQ(48u, d->GetWrappedBaseKeyAes().Size());
      // A failed record leaves nothing half-built in the request.
      EXPECT_TRUE(objects.empty());
      ASSERT_EQ(1u, ui.messages().size());
      EXPECT_EQ("Local cryptography error.", ui.messages()[0].text);
      // There is no record to look at in this case, and objects[0] below would be out of range.
      continue;
    }
    EXPECT_TRUE(ui.messages().empty());
    ASSERT_EQ(1u, objects.size());
    const std::string rec(reinterpret_cast<const char*>(objects[0].Value().Data()), objects[0].Value().Size());
    EXPECT_EQ(std::string(32, '\0'), rec.substr(24, 32)) << "Kd DES3";
    EXPECT_EQ(std::string(20, '\0'), rec.substr(140, 20)) << "Ka DES3";
    // These bytes start where the 32-byte field ends (24 + 32 = 56), so they are the first that an
    // overrun would destroy.
    EXPECT_EQ(std::string("\x1f\0\0\0KDAES001", 12), rec.substr(56, 12)) << "the Kd AES type and name intact";
  }
  SetTokenKeys(0, 0);
}

// A ZEPH2 in DES3 mode whose class holds no DES3 keys: its 24-byte base key is wrapped under the
// second transport key with the AES cipher of the cipher base-key profile, padded (the unpadded form
// takes whole blocks only), and the record holds the leading part of each buffer that its field holds.
TEST_F(UpdateRun, Des3Zeph2BaseKeyWrappedForAClassWithoutDes3Keys) {
  ASSERT_TRUE(OpenCard("kavrik.dll"));
  CCryptoSession* session = app->SlotCryptoSession(slot);
  // The transport keys are given known values here, so the test can undo the wrapping itself.
  const std::string manager = kelvet::soft::Random(24), transport[2] = {kelvet::soft::Random(32), kelvet::soft::Random(32)};
  CCryptoKey m = session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer("KNBX", 4)).Generate(), Buf(manager));
  app->SetSlotManagerKey(0, m.GetHandle());
  CCryptoKey t1 = session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, CBuffer("KNBXTRC", 7)).Generate(), Buf(transport[0]));
  CCryptoKey t2 = session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, CBuffer("KNBXTRI", 7)).Generate(), Buf(transport[1]));
  SetTokenKeys(t1.GetHandle(), t2.GetHandle());
  CZephDevice* d = AddDevice("zeph2-d", "127.0.0.2", ModelZeph2);
  ASSERT_NE(nullptr, d);
  // The path under test depends on the device being in DES3 mode; the test stops if a new device
  // starts out otherwise.
  ASSERT_FALSE(d->IsAesMode());
  ClassEntryView e;
  e.action = 6;
  e.channel = 'A';
  e.des3Keys = false;
  e.kd.aesName = "KDAES001";
  e.kd.aesBlob = Buf(Des3Ecb(manager, kelvet::soft::Random(32)));
  UpdateRunParameters params;
  params.classList = &doc->GetClassList();
  CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
  r.PrepareConfigurationRequest("04.02.10");
  ASSERT_EQ(1, r.AddSecurityClassRecord(e)) << (ui.messages().empty() ? "" : ui.messages()[0].text);
  EXPECT_TRUE(ui.messages().empty());
  const CBuffer& profile = d->GetWrappedBaseKeyWithProfile();
  const std::string wrapped(reinterpret_cast<const char*>(profile.Data()), profile.Size());
  // 24 bytes of base key padded to the next 16-byte block make 32.
  ASSERT_EQ(32u, wrapped.size());
  // Supplies the initialisation vector for the check. It is taken from the wrap mechanism of a
  // profile of the same kind as the transport keys, so the test need not repeat its value.
  CK_MECHANISM mech = CKeyProfile(KeyBase_Kbc, DevZeph, CBuffer("x", 1)).Wrap();
  std::string plain = kelvet::soft::CbcDecrypt(
      kelvet::kCipherAes, transport[1], std::string(static_cast<const char*>(mech.pParameter), mech.ulParameterLen), wrapped);
  // Removes the padding in place and fails if it is malformed; the 24 bytes left are compared with
  // the fixture's base key.
  ASSERT_TRUE(kelvet::Unpad(&plain, 16));
  EXPECT_TRUE(plain == des3["zeph2-d"]) << "the base key under the second transport key";
  const auto& objects = r.GetConfigurationRequest()->Objects();
  ASSERT_EQ(1u, objects.size());
  const std::string rec(reinterpret_cast<const char*>(objects[0].Value().Data()), objects[0].Value().Size());
  const CBuffer& aes = d->GetWrappedBaseKeyAes();
  // The field takes the first 24 bytes of the buffer and ends in 8 zeros, the same shape as a real
  // DES3 Kd in it.
  EXPECT_TRUE(rec.substr(24, 32) == std::string(reinterpret_cast<const char*>(aes.Data()), 24) + std::string(8, '\0'))
      << "Kd DES3";
  // The field is 20 bytes wide, so the last 12 of the 32 wrapped bytes are not sent.
  EXPECT_TRUE(rec.substr(140, 20) == wrapped.substr(0, 20)) << "Ka DES3";
  SetTokenKeys(0, 0);
}

// The key records of the change of systems keys, by answered version, on both card paths: the
// card's re-wrap from level 152, unwrap and wrap below it (LKC4 at a lower level, and LKC2).
struct KeyChangeCard {
  const char* module;
  int level;
};
class KeyChangePath : public UpdateRun, public ::testing::WithParamInterface<KeyChangeCard> {};

TEST_P(KeyChangePath, RecordsCarryTheClassKeysWrappedUnderTheBaseKey) {
  const KeyChangeCard card = GetParam();
  ASSERT_TRUE(OpenCard(card.module));
  // Set after the card is open, so the level comes from the test case and not from the card. It
  // chooses between re-wrap and unwrap-and-wrap.
  app->m_nTokenStatusValue = card.level;
  CZephDevice* d = AddDevice("zeph-k", "127.0.0.2", ModelZeph);  // DES3 cryptography
  const std::string manager = kelvet::soft::Random(24);
  CCryptoSession* session = app->SlotCryptoSession(slot);
  const char id[] = "KNBX";
  CCryptoKey m = session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer(id, 4)).Generate(), Buf(manager));
  app->SetSlotManagerKey(std::string(card.module) == "kavrik.dll" ? 0 : slot, m.GetHandle());
  const std::string kd3 = kelvet::soft::Random(24), kdAes = kelvet::soft::Random(32);
  const std::string ka3 = kelvet::soft::Random(16), kaSha = kelvet::soft::Random(32);
  const unsigned char iv[8] = {};
  CVpnKd kd("KD000001", "KDAES001", Buf(Des3Ecb(manager, kd3)), Buf(Des3Ecb(manager, kdAes)), iv);
  CVpnKa ka("KA000001", "KASHA001", Buf(Des3Ecb(manager, ka3)), Buf(Des3Ecb(manager, kaSha)), 9);
  // Stays a local and is handed over by pointer; CollectClassKeys works on a class that is in no
  // list.
  CVpnClass c;
  c.address = 0x0A000000;
  c.security = 3;
  c.kd = &kd;
  c.ka = &ka;
  const std::string& base = des3["zeph-k"];
  const std::string z4(4, '\0'), z8(8, '\0');
  // The two versions are neighbours on either side of the change of form. The short record holds
  // the DES3 keys: 8 + 24 + 8 + 16 + 4 = 60 bytes. The long one adds 8 zeros after the Kd, then
  // the AES Kd and the SHA Ka with their names, which makes 148 bytes.
  const struct {
    const char* version;
    std::size_t size;
    std::string bytes;
  } cases[] = {
      {"04.01.22", kShortKeyRecordSize, "KD000001" + Des3Ecb(base, kd3) + "KA000001" + Des3Ecb(base, ka3) + z4},
      {"04.01.23", kLongKeyRecordSize,
       "KD000001" + Des3Ecb(base, kd3) + z8 + "KDAES001" + Des3Ecb(base, kdAes) + "KA000001" + Des3Ecb(base, ka3) +
           z4 + "KASHA001" + Des3Ecb(base, kaSha)},
  };
  std::vector<CBuffer> records;
  for (const auto& k : cases) {
    // Cleared before each call so that the count below speaks of this call alone.
    records.clear();
    ASSERT_EQ(CollectClassKeys(d, k.version, &c, records), 1)
        << k.version << (ui.messages().empty() ? "" : ": " + ui.messages()[0].text);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].Size(), k.size) << k.version;
    // Checks the expected text itself, so a slip in the table shows up as a wrong length and not
    // as a wrong key.
    ASSERT_EQ(k.bytes.size(), k.size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].Data()), records[0].Size()), k.bytes) << k.version;
  }
  // Prepared next keys travel in place of the current ones, each key on its own: first the Kd's
  // alone (the Ka's current values stay), then the Ka's too. The card makes them; their values are
  // read back from their blobs under the manager key.
  auto record = [&] {
    // A non-void lambda cannot use the fatal checks. It returns an empty text when there is not
    // exactly one record, so the comparison fails and nothing is indexed out of range.
    records.clear();
    EXPECT_EQ(CollectClassKeys(d, "04.01.23", &c, records), 1);
    return records.size() == 1 ? Bytes(records[0]) : std::string();
  };
  ASSERT_EQ(1, kd.GenerateNextKeys());
  // Runs the helper backwards: the next value is stored wrapped under the manager key, and its
  // plain form is needed to compute the expected record.
  const std::string nextKd3 = Des3Ecb(manager, Bytes(kd.GetKdNextValue()), false);
  const std::string nextKdAes = Des3Ecb(manager, Bytes(kd.GetAesKdNextValue()), false);
  ASSERT_EQ(24u, nextKd3.size());
  // If the new key equalled the old one, the comparison below could not tell which of them was
  // sent.
  ASSERT_NE(kd3, nextKd3);
  EXPECT_EQ(record(), "KD000001" + Des3Ecb(base, nextKd3) + z8 + "KDAES001" + Des3Ecb(base, nextKdAes) + "KA000001" +
                          Des3Ecb(base, ka3) + z4 + "KASHA001" + Des3Ecb(base, kaSha));
  ASSERT_EQ(1, ka.GenerateNextKeys());
  const std::string nextKa3 = Des3Ecb(manager, Bytes(ka.GetKaNextValue()), false);
  const std::string nextKaSha = Des3Ecb(manager, Bytes(ka.GetSha1KaNextValue()), false);
  EXPECT_EQ(record(), "KD000001" + Des3Ecb(base, nextKd3) + z8 + "KDAES001" + Des3Ecb(base, nextKdAes) + "KA000001" +
                          Des3Ecb(base, nextKa3) + z4 + "KASHA001" + Des3Ecb(base, nextKaSha));
  // The current blobs are left as they were until the change is committed.
  EXPECT_EQ(Bytes(kd.GetKdValue()), Des3Ecb(manager, kd3));
}

// Levels 152 and 151 lie on either side of the switch to the card's re-wrap, with the same module;
// the third case is the other module.
INSTANTIATE_TEST_SUITE_P(Cards, KeyChangePath,
                         ::testing::Values(KeyChangeCard{"kavrik.dll", 152}, KeyChangeCard{"kavrik.dll", 151},
                                           KeyChangeCard{"lorvex_lib.dll", 0}));

// The configuration built for one device at one version, without sending it.
class Build : public UpdateRun {
 protected:
  // Builds with a new builder on every call, so two versions of one device do not affect each
  // other. The objects are returned by value because the request belongs to the local builder. It
  // expects success; the tests of a refused device run the same steps themselves.
  std::vector<CSnmpMibObject> Objects(CVpnDevice* d, const std::string& version) {
    params.classList = &doc->GetClassList();
    CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
    r.SetVersion(version);
    r.PrepareConfigurationRequest(version);
    EXPECT_EQ(r.FormatConfiguration(0), 1);
    return r.GetConfigurationRequest()->Objects();
  }
  // Matches the whole identifier, not a prefix. The result points into the list passed in, so
  // callers keep that list in a variable for as long as they use it; null means the object was not
  // built.
  static const CSnmpMibObject* Find(const std::vector<CSnmpMibObject>& list, const std::string& suffix) {
    for (const auto& o : list)
      if (o.Oid() == std::string(KELVET_ARC ".") + suffix) return &o;
    return nullptr;
  }
  UpdateRunParameters params;
};

TEST_F(Build, VersionGatesOfTheDeviceObjects) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* zeph2 = AddDevice("zeph2", "127.0.0.2", ModelZeph2);
  CZephDevice* zeph3 = AddDevice("zeph3", "127.0.0.3", ModelZeph3);
  CZephDevice* morl = AddDevice("morl", "127.0.0.4", ModelMorl);
  CZephDevice* halvex = AddDevice("halvex", "127.0.0.5", ModelHalvex, nullptr, true);
  // Neighbouring versions pin the gates: a ZEPH2 gets a 33-byte option block at 02.05.03 and 40
  // bytes from 02.05.04. At 01.99.99 it gets cryptography but none of the other gated objects
  // listed here. The Halvex has them all even at 01.00.00, so the ZEPH2 limits do not hold for it.
  const struct {
    CZephDevice* device;
    const char* version;
    int optionBlock;  // bytes, 0: none
    bool mib2, cryptography, name, classCounts, clientGroups;
  } cases[] = {
      {zeph2, "01.99.99", 0, false, true, false, false, false},
      {zeph2, "02.04.00", 33, false, true, false, true, true},
      {zeph2, "02.05.02", 33, true, true, false, true, true},
      {zeph2, "02.05.03", 33, true, true, false, true, true},
      {zeph2, "02.05.04", 40, true, true, false, true, true},
      {zeph3, "03.02.00", 40, true, true, true, true, true},
      {morl, "04.07.01", 40, true, true, true, true, false},
      {halvex, "01.00.00", 40, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device->GetName()) + " " + c.version);
    auto objects = Objects(c.device, c.version);
    const CSnmpMibObject* block = Find(objects, "128.90.1.0");
    // An absent block counts as size 0, so one column covers both presence and length.
    EXPECT_EQ(block ? static_cast<int>(block->Size()) : 0, c.optionBlock);
    EXPECT_EQ(Find(objects, "128.44.0") != nullptr, c.mib2);
    EXPECT_EQ(Find(objects, "128.63.0") != nullptr, c.cryptography);
    EXPECT_EQ(Find(objects, "128.45.0") != nullptr, c.name);
    EXPECT_EQ(Find(objects, "128.15.5.0") != nullptr, c.classCounts);
    EXPECT_EQ(Find(objects, "128.19.0") != nullptr, c.clientGroups);
    EXPECT_EQ(Find(objects, "128.69.0") != nullptr, c.device == morl);
    EXPECT_EQ(Find(objects, "128.90.19.1.0") != nullptr, c.device == halvex);
    // The port-set table has its full size at every version, used or not: 15 rows of 18 bytes.
    EXPECT_EQ(Find(objects, "128.20.0")->Size(), 270u);
  }
}

TEST_F(Build, ServerListsKeepTenRowsAndZeroRowsForUnknownNames) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* d = AddDevice("zeph", "127.0.0.2", ModelZeph3);
  // Eleven names, one more than the table holds, and none of them can be resolved.
  for (int i = 0; i < 11; ++i) d->GetSyslogServers().push_back("nowhere" + std::to_string(i));
  auto objects = Objects(d, "04.02.10");
  const CSnmpMibObject* syslog = Find(objects, "128.39.4.0");
  ASSERT_NE(syslog, nullptr);
  // Ten rows of 8 bytes: the eleventh server is left out, while an unknown name still takes up its
  // row, filled with zeros.
  EXPECT_EQ(syslog->Size(), 80u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(syslog->Data()), 80), std::string(80, '\0'));
  EXPECT_EQ(Find(objects, "128.53.0"), nullptr);  // directly under the root: nothing in front
  EXPECT_EQ(Find(objects, "128.64.2.0"), nullptr);  // no DHCP server
}

TEST_F(Build, GroupOfMoreThan64ClientsFailsTheDeviceInsteadOfDroppingClients) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* d = AddDevice("zeph3", "127.0.0.2", ModelZeph3);
  CVpnClientGroup* g = CVpnClientGroup::Create("crowd");
  ASSERT_NE(g, nullptr);
  g->SetFullAesClientType();  // the groups a ZEPH3 device takes
  CVpnClientGroup::ClientMap clients;
  // 65 clients are one above the limit, so this is the smallest group that must be refused.
  for (int i = 0; i < 65; ++i) {
    CVpnClient* c = CVpnClient::Create("c" + std::to_string(i), 0x0C000000u + static_cast<std::uint32_t>(i), g);
    ASSERT_NE(c, nullptr);
    clients[c] = 0;
  }
  g->SetClients(clients, 1);
  doc->GetClassList().GetClientGroups().Add(d, g);
  params.classList = &doc->GetClassList();
  // Built by hand and not through Objects(), which would report the expected refusal as a failure.
  CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
  r.SetVersion("04.02.10");
  r.PrepareConfigurationRequest("04.02.10");
  EXPECT_EQ(r.FormatConfiguration(0), 0);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_NE(ui.messages()[0].text.find("has 65 clients: a device takes at most 64"), std::string::npos);
}

// A device's port groups fill its port-set table up to the last row; one group more refuses the
// device instead of sending a filter without it.
TEST_F(Build, PortGroupsBeyondTheTableRefuseTheDevice) {
  ASSERT_TRUE(OpenCard());
  const int rows = static_cast<int>(kPortSetRows);
  int n = 0;
  for (int groups : {rows, rows + 1}) {
    SCOPED_TRACE(groups);
    ui.clear();
    CZephDevice* d = AddDevice("ports" + std::to_string(groups), "127.0.0." + std::to_string(2 + n++));
    CVpnClass c;
    CPortList ports;
    InitPortList(ports, 1);
    // Eight ports fill one group. 15 groups use ports 1000 to 1119, and the round with 16 goes on
    // to 1127.
    for (int p = 0; p < 8 * groups; ++p) ports.AddUnique(static_cast<std::uint16_t>(1000 + p));
    CVpnClassList& list = doc->GetClassList();
    ASSERT_EQ(list.AssignPorts(d, &c, ports), 0);
    // Confirms that the ports really fell into that many groups; without it, the limit might not
    // be reached at all.
    ASSERT_EQ(list.GetDevicePortGroupCount(d), groups);
    params.classList = &list;
    CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
    r.SetVersion("04.02.10");
    r.PrepareConfigurationRequest("04.02.10");
    const int built = r.FormatConfiguration(0);
    if (groups == rows) {
      EXPECT_EQ(built, 1);
      EXPECT_TRUE(ui.messages().empty());
      const CSnmpMibObject* table = Find(r.GetConfigurationRequest()->Objects(), "128.20.0");
      ASSERT_NE(table, nullptr);
      ASSERT_EQ(table->Value().Size(), kPortSetRows * 18);
      // Row 14 starts at byte 252. A row is eight 2-byte ports, low byte first, and then the byte
      // at 16 with one bit per port in use. The first port of the last row is 1000 + 112 = 1112,
      // that is 58 04.
      const unsigned char* last = table->Value().Data() + 18 * (rows - 1);
      EXPECT_EQ(last[0] | last[1] << 8, 1000 + 8 * (rows - 1));
      EXPECT_EQ(last[16], 0xFF);  // eight ports in the last row
    } else {
      EXPECT_EQ(built, 0);
      ASSERT_EQ(ui.messages().size(), 1u);
      EXPECT_NE(ui.messages()[0].text.find("uses 16 port groups: a device takes at most 15"), std::string::npos)
          << ui.messages()[0].text;
    }
    // The list belongs to the document and outlives the round, while the class c does not; the
    // device's ports are taken out before c goes.
    list.RemovePortsOfDevice(d);
  }
}

TEST_F(Build, QosRulesArePackedBelow040301AndInRowsFromIt) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* d = AddDevice("zeph", "127.0.0.2", ModelZeph3);
  // The rules are global, so they are emptied both before and after the test.
  g_QosRules.RemoveAll();
  for (int i = 0; i < 20; ++i) {
    QoSRule q;
    // Each rule carries its own position in the list, which lets the checks below see where it
    // ended up.
    q.dscp = i;
    g_QosRules.AddTail(q);
  }
  auto older = Objects(d, "04.03.00");
  const CSnmpMibObject* packed = Find(older, "128.54.0");
  ASSERT_NE(packed, nullptr);
  // The packed form has 16 rows of 204 bytes. Of the 20 rules, 0 to 15 are sent in reverse: rule k
  // goes to row 15 - k, so row 0 holds 15 and row 15 holds 0. The dscp value is word 26 of a row,
  // at byte 104.
  ASSERT_EQ(packed->Size(), 16u * 204);
  EXPECT_EQ(packed->Data()[15 * 204 + 26 * 4], 0);  // the list's first rule in the last row
  EXPECT_EQ(packed->Data()[0 * 204 + 26 * 4], 15);
  EXPECT_EQ(std::memcmp(packed->Data() + 5 * 4, "\xFF\xFF\xFF\xFF", 4), 0);  // an unset destination
  EXPECT_NE(Find(older, "128.50.0"), nullptr);  // the domains still packed at 04.03.00
  // From this version each rule is an object of its own and none is dropped. The order is still
  // reversed, now over the whole list, so row 1 holds rule 19.
  auto newer = Objects(d, "04.03.01");
  EXPECT_NE(Find(newer, "128.50.0"), nullptr);  // domains packed up to 04.03.01 inclusive
  const CSnmpMibObject* count = Find(newer, "128.90.7.1.0");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->Data()[0], 20);
  const CSnmpMibObject* first = Find(newer, "128.90.7.2.1.2.1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Data()[26 * 4], 19);  // the list's last rule first
  EXPECT_NE(Find(newer, "128.90.7.2.1.2.20"), nullptr);
  g_QosRules.RemoveAll();
}

TEST_F(Build, VrrpPrioritiesAndGroupObjects) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("a", "127.0.0.2", ModelZeph3);
  CZephDevice* b = AddDevice("b", "127.0.0.3", ModelZeph3);
  CZephDevice* c = AddDevice("c", "127.0.0.4", ModelZeph3);
  // Every member gets the full list, itself included, in the same order; the priorities follow
  // from the place in it.
  for (CZephDevice* d : {a, b, c}) d->SetVrrpGroupDevices({a, b, c});
  EXPECT_EQ(GetVrrpPriority(a), 200);
  EXPECT_EQ(GetVrrpPriority(b), 150);
  EXPECT_EQ(GetVrrpPriority(c), 100);
  // The master takes 200 wherever it stands, and the others share out the remaining values in list
  // order: a drops to 150 and c stays at 100.
  b->SetVrrpMaster(1);
  EXPECT_EQ(GetVrrpPriority(a), 150);
  EXPECT_EQ(GetVrrpPriority(b), 200);
  EXPECT_EQ(GetVrrpPriority(c), 100);
  auto objects = Objects(c, "04.02.10");
  const CSnmpMibObject* priority = Find(objects, "128.65.4.0");
  ASSERT_NE(priority, nullptr);
  EXPECT_EQ(priority->Data()[0], 100);
  const CSnmpMibObject* members = Find(objects, "128.65.13.0");
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->Size(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(members->Data()) + 4, 4), std::string("\x03\0\0\x7f", 4));
  // The devices name each other in their groups, so the groups are emptied at the end. Without a
  // group the priority is 0.
  for (CZephDevice* d : {a, b, c}) d->SetVrrpGroupDevices({});
  EXPECT_EQ(GetVrrpPriority(a), 0);
}

namespace {

std::string Le(std::uint32_t v, int n = 4) {
  std::string b;
  for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
  return b;
}
// High byte first, the order in which the QUIL address objects are sent; most numbers in these
// tests use Le.
std::string Be(std::uint32_t v) { return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)}; }

// The objects below the arc in sending order, as (suffix, bytes).
std::vector<std::pair<std::string, std::string>> Listed(const std::vector<CSnmpMibObject>& objects,
                                                        const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string arc = std::string(KELVET_ARC ".");
  for (const auto& o : objects) {
    // Every identifier must begin with the arc, since the cut is made by length alone. Prefixes
    // are passed with a closing dot, so "128.49." cannot pick up a longer number that merely
    // begins with 49.
    const std::string suffix = o.Oid().substr(arc.size());
    if (suffix.rfind(prefix, 0) == 0)
      out.emplace_back(suffix, std::string(reinterpret_cast<const char*>(o.Data()), o.Size()));
  }
  return out;
}

}  // namespace

// A Halvex device: its port addresses, its VRRP ports and their VLANs, its VLANs with their member
// servers, its update, audit and OCSP domain servers, its CRL policy and its QUIL group.
TEST_F(Build, HalvexPortFormsAndServerTables) {
  ASSERT_TRUE(OpenCard());
  COsmalDevice* h = AddPortedHalvex("halvex", 0x7F000005);
  ASSERT_NE(h, nullptr);
  CZephDevice* peer = AddDevice("peer", "127.0.0.6", ModelZeph3);
  h->SetVrrpGroupDevices({h, peer});
  h->SetSoftwareVersion("06.01.10");
  // The member server that one VLAN row finds by name. The other member name has no system, which
  // gives the short row checked below.
  ASSERT_NE(CVpnSystem::Create("sys-a", 0x0A000063, 0xFFFFFFFF, 6), nullptr);
  // Role domains in the domain view, the device and their servers below each.
  CXelTreeItem* view = GetDomainViewRootItem();
  ASSERT_NE(view, nullptr);
  // Puts the device and its servers side by side under a domain of the given role. The order of
  // the servers is the order of the tree, and the OCSP rows follow it.
  auto domainWith = [&](const char* name, std::uint32_t role, std::vector<CVpnSystem*> servers) {
    CVpnDomain* dom = CVpnDomain::Create(name, 6);
    dom->SetRole(role);
    CXelTreeItem* item = view->AddChild(dom);
    item->AddChild(h);
    for (CVpnSystem* s : servers) item->AddChild(s);
    return dom;
  };
  CVpnSystem* upd = CVpnSystem::Create("upd", 0x0A000010, 0xFFFFFFFF, 6);
  CVpnSystem* yrt = CVpnSystem::Create("yrt", 0x0A000020, 0xFFFFFFFF, 6);
  CVpnSystem* ocspA = CVpnSystem::Create("ocsp-a", 0x0A000031, 0xFFFFFFFF, 6);
  CVpnSystem* ocspB = CVpnSystem::Create("ocsp-b", 0x0A000032, 0xFFFFFFFF, 6);
  CVpnSystem* other = CVpnSystem::Create("other", 0x0A000033, 0xFFFFFFFF, 6);
  ocspA->SetOcspUrl("http://ocsp-a/");
  ocspA->SetOcspPortNumber(8080);
  ocspB->SetOcspPortNumber(9090);
  ocspB->SetOcspUrl("");
  domainWith("updates", 16, {upd});
  domainWith("audits", 32, {yrt});
  // Three servers are in the domain but two are named by the device, so "other" must not appear.
  // The device names a before b while the domain has b first, which shows whose order counts.
  CVpnDomain* ocsp = domainWith("ocsp", 64, {other, ocspB, ocspA});
  ocsp->SetOcspPolicy(2);
  // Shows up as the 1 in column 4 of that server's row; the other row has 0.
  ocsp->SetOcspPrimaryServer(ocspA);
  h->GetOcspServerList() = {"ocsp-a", "ocsp-b"};

  const auto objects = Objects(h, "06.01.10");
  using Rows = std::vector<std::pair<std::string, std::string>>;
  const std::string kind0(1, '\0'), kind1(1, '\1'), kind4(1, '\4');
  // The port count comes first, then all columns of one port before the next. In an identifier the
  // last number is the row and the one before it the column.
  EXPECT_EQ(Listed(objects, "128.90.16."),
            (Rows{{"128.90.16.1.0", Le(4)},
                  {"128.90.16.2.1.1.1", Le(1)}, {"128.90.16.2.1.2.1", Le(1)}, {"128.90.16.2.1.3.1", Le(0x0A000101)},
                  {"128.90.16.2.1.4.1", Le(0xFFFFFF00)}, {"128.90.16.2.1.5.1", kind0}, {"128.90.16.2.1.6.1", Le(0)},
                  {"128.90.16.2.1.1.2", Le(2)}, {"128.90.16.2.1.2.2", Le(1)}, {"128.90.16.2.1.3.2", Le(0x7F000005)},
                  {"128.90.16.2.1.4.2", Le(0xFFFFFF00)}, {"128.90.16.2.1.5.2", kind1}, {"128.90.16.2.1.6.2", Le(0)},
                  {"128.90.16.2.1.1.3", Le(3)}, {"128.90.16.2.1.2.3", Le(1)}, {"128.90.16.2.1.3.3", Le(0x0A090001)},
                  {"128.90.16.2.1.4.3", Le(0xFFFF0000)}, {"128.90.16.2.1.5.3", kind4}, {"128.90.16.2.1.6.3", Le(0)},
                  {"128.90.16.2.1.1.4", Le(4)}, {"128.90.16.2.1.2.4", Le(2)}, {"128.90.16.2.1.3.4", Le(0x0A000201)},
                  {"128.90.16.2.1.4.4", Le(0xFFFFFF00)}, {"128.90.16.2.1.5.4", kind0}, {"128.90.16.2.1.6.4", Le(1)}}));
  const Rows interfaces = Listed(objects, "128.59.");
  ASSERT_EQ(interfaces.size(), 6u);  // objects 5 to 10 only, after the port addresses
  EXPECT_EQ(interfaces.front().first, "128.59.5.0");
  // The group list at 13.0 has four places: the device, its peer and 8 zero bytes. The device
  // comes first in its group, hence the priority of 200 in column 4 of its port row.
  EXPECT_EQ(Listed(objects, "128.65."),
            (Rows{{"128.65.1.0", Le(1)}, {"128.65.2.0", Le(2)}, {"128.65.20.0", Le(1)}, {"128.65.21.1.0", Le(1)},
                  {"128.65.21.2.1.2.1", Le(1)}, {"128.65.21.2.1.3.1", Le(7)}, {"128.65.21.2.1.4.1", Le(200)},
                  {"128.65.21.2.1.5.1", Le(0x0A0001FE)}, {"128.65.21.2.1.6.1", Le(0xFFFFFF00)},
                  {"128.65.13.0", Le(0x7F000005) + Le(0x7F000006) + std::string(8, '\0')},
                  {"128.65.14.1.0", Le(1)}, {"128.65.14.2.1.2.1", Le(20)}, {"128.65.14.2.1.3.1", Le(0x0A140001)},
                  {"128.65.14.2.1.4.1", Le(0xFFFFFF00)}, {"128.65.14.2.1.5.1", Le(0)}, {"128.65.14.2.1.6.1", Le(1)}}));
  // One VLAN gives the count and five columns; column 6 is the port, which devices of the other
  // models do not send.
  EXPECT_EQ(Listed(objects, "128.90.13."),
            (Rows{{"128.90.13.1.0", Le(1)}, {"128.90.13.2.1.2.1", Le(10)}, {"128.90.13.2.1.3.1", Le(0x0A0A0001)},
                  {"128.90.13.2.1.4.1", Le(0xFFFFFF00)}, {"128.90.13.2.1.5.1", Le(0)}, {"128.90.13.2.1.6.1", Le(1)}}));
  // A member name without its system leaves its row two objects; the row number still advances.
  EXPECT_EQ(Listed(objects, "128.90.22."),
            (Rows{{"128.90.22.1.0", Le(2)}, {"128.90.22.2.1.2.1", Le(10)}, {"128.90.22.2.1.3.1", Le(1)},
                  {"128.90.22.2.1.4.1", Le(0x0A000063)}, {"128.90.22.2.1.2.2", Le(10)}, {"128.90.22.2.1.3.2", Le(1)}}));
  EXPECT_EQ(Listed(objects, "128.49."), (Rows{{"128.49.0", Le(0x0A000010) + Le(0)}}));
  EXPECT_EQ(Listed(objects, "128.48."), (Rows{{"128.48.0", Le(0x0A000020) + Le(0)}}));
  // The named OCSP servers in the domain's order; the one without a URL has three columns.
  EXPECT_EQ(Listed(objects, "128.90.21."),
            (Rows{{"128.90.21.2.0", Le(2)}, {"128.90.21.1.0", Le(2)},
                  {"128.90.21.3.1.2.1", Le(0x0A000032)}, {"128.90.21.3.1.3.1", Le(9090)}, {"128.90.21.3.1.4.1", Le(0)},
                  {"128.90.21.3.1.2.2", Le(0x0A000031)}, {"128.90.21.3.1.3.2", Le(8080)}, {"128.90.21.3.1.4.2", Le(1)},
                  {"128.90.21.3.1.5.2", "http://ocsp-a/"}}));
  EXPECT_EQ(Listed(objects, "128.90.17."), (Rows{{"128.90.17.5.0", Le(1)}}));  // "strict"
  // 160 bytes are 40 words of 32 domains each.
  std::string bitmap(160, '\0');
  bitmap[4] = '\x80';  // domain 33: the top bit of word 1
  // The group name is sent with its terminating zero, 12 bytes for 11 letters. The two address
  // columns are in network order, unlike the numbers around them.
  EXPECT_EQ(Listed(objects, "128.90.15."),
            (Rows{{"128.90.15.1.0", Le(1)}, {"128.90.15.2.1.2.1", std::string("quil-halvex", 12)},
                  {"128.90.15.2.1.3.1", Be(0x0A640001)}, {"128.90.15.2.1.4.1", Be(0x0A6400FE)},
                  {"128.90.15.2.1.7.1", Le(30)}, {"128.90.15.2.1.8.1", Le(3600)}, {"128.90.15.2.1.9.1", Le(600)},
                  {"128.90.15.2.1.12.1", Le(33)}, {"128.90.15.2.1.13.1", bitmap}}));
  // The QUIL groups come after the class records and before the client groups.
  std::size_t quil = 0, groups = 0;
  // Client groups may give several objects under one identifier; the position of the first is
  // kept.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].Oid() == KELVET_ARC ".128.90.15.1.0") quil = i;
    if (objects[i].Oid() == KELVET_ARC ".128.19.0" && !groups) groups = i;
  }
  EXPECT_LT(quil, groups);

  // The stored version gates the CRL policy, the sent one the OCSP servers.
  h->SetSoftwareVersion("06.01.09");
  const auto older = Objects(h, "06.01.09");
  EXPECT_TRUE(Listed(older, "128.90.17.").empty());
  EXPECT_TRUE(Listed(older, "128.90.21.").empty());
  h->SetVrrpGroupDevices({});
}

// The update-domain and audit-domain servers from 04.03.01 on, ten rows at most; VLAN rows of other
// devices carry no port column.
TEST_F(Build, RoleDomainServersAndVlansOfAZephDevice) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* d = AddDevice("zeph3", "127.0.0.2", ModelZeph3);
  CVpnDomain* dom = CVpnDomain::Create("updates", 6);
  dom->SetRole(16);
  CXelTreeItem* item = GetDomainViewRootItem()->AddChild(dom);
  item->AddChild(d);
  // One server more than the table's ten rows.
  for (int i = 0; i < 11; ++i)
    item->AddChild(CVpnSystem::Create("u" + std::to_string(i), 0x0A000100u + static_cast<std::uint32_t>(i), 0xFFFFFFFF, 6));
  // One server directly behind the device in the topology: position bit 1.
  ItemOf(d)->AddChild(CVpnSystem::FindByName("u0"));
  d->GetVlans() = {Vlan(5, 0x0A050001), Vlan(6, 0x0A060001)};
  EXPECT_TRUE(Listed(Objects(d, "04.03.00"), "128.49.").empty());
  const auto objects = Objects(d, "05.04.01");
  const auto rows = Listed(objects, "128.49.");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].second.size(), 80u);
  // A row is the address and the position word. u0 has 1 there, u9 in the last row (offset 72) has
  // 0, and u10 is left out.
  EXPECT_EQ(rows[0].second.substr(0, 8), Le(0x0A000100) + Le(1));
  EXPECT_EQ(rows[0].second.substr(72, 8), Le(0x0A000109) + Le(0));
  EXPECT_TRUE(Listed(objects, "128.48.").empty());  // no audit domain
  using Rows = std::vector<std::pair<std::string, std::string>>;
  const Rows vlans = Listed(objects, "128.90.13.");
  // The count and four columns for each of the two VLANs: 1 + 2 * 4. Index 5 is therefore the
  // first column of the second VLAN.
  ASSERT_EQ(vlans.size(), 9u);
  EXPECT_EQ(vlans[5], (Rows::value_type{"128.90.13.2.1.2.2", Le(6)}));
  EXPECT_TRUE(Listed(Objects(d, "05.04.00"), "128.90.13.").empty());
  // A MORL-family device takes its VLANs from 04.08.01 on.
  CZephDevice* morl = AddDevice("morl", "127.0.0.3", ModelMorl);
  morl->GetVlans() = {Vlan(7, 0x0A070001)};
  EXPECT_TRUE(Listed(Objects(morl, "04.08.00"), "128.90.13.").empty());
  // One VLAN gives the count and four columns.
  EXPECT_EQ(Listed(Objects(morl, "04.08.01"), "128.90.13.").size(), 5u);
}

// A client group's record carries its highest domain and domain set beside its clients.
TEST_F(Build, ClientGroupRecordCarriesTheGroupsDomains) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* d = AddDevice("zeph3", "127.0.0.2", ModelZeph3);
  CVpnClientGroup* g = CVpnClientGroup::Create("pair");
  ASSERT_NE(g, nullptr);
  g->SetFullAesClientType();
  CVpnClientGroup::ClientMap clients;
  for (int i = 0; i < 2; ++i) clients[CVpnClient::Create("p" + std::to_string(i), 0x0C000100u + i, g)] = 0;
  g->SetClients(clients, 1);
  // The domain set and the highest number are kept apart in the group, so both are set here. They
  // end up in different places of the record, at 52 and at 48.
  g->SetDomainBit(40);
  g->RaiseHighestDomainNumber(40);
  doc->GetClassList().GetClientGroups().Add(d, g);
  const auto records = Listed(Objects(d, "04.02.10"), "128.19.");
  ASSERT_EQ(records.size(), 2u);  // the opening record, then the group's
  const std::string& rec = records[1].second;
  ASSERT_EQ(rec.size(), kGroupRecordNewSize);
  EXPECT_EQ(rec.substr(4, 4), Le(2));   // full AES
  EXPECT_EQ(rec.substr(48, 4), Le(40));  // the group word: its highest domain
  // Domain 40 is bit 39 counted from 0, which is the second word and the eighth bit from its top:
  // 0x01000000.
  EXPECT_EQ(rec.substr(52, 8), std::string("\0\0\0\0\x01\0\0\0", 8));  // domain 40, in network order
  EXPECT_EQ(rec.substr(212, 4), Le(2));
}
