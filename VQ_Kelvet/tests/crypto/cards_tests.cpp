// The card kinds: LKC2 logins, saves and reloads across tokens, migration to LKC4, ZOD pools.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/cryptozod.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/paths.h"
#include "platform/pkcs11/card.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"

namespace {

namespace fs = std::filesystem;

// The length leaves out the terminating zero, so the ID matches templates that give a bare
// character count, such as "RIGHTS-C" with 8.
CBuffer Id(const char* s) { return CBuffer(s, std::strlen(s)); }

class CardsTest : public ::testing::Test {
 protected:
  // Each test calls this itself because the card module differs between tests. The module is
  // chosen and both tokens are made before the context is created, and the slot numbers are looked
  // up by token label last, once the service is open.
  void Open(const char* module) {
    nbx::test::setCardModule(module);
    a_ = nbx::test::makeToken("CARD A", "1111");
    b_ = nbx::test::makeToken("CARD B", "1111");
    ASSERT_TRUE(CPkcsContext::CreateInstance());
    ASSERT_TRUE(CCryptoService::Open());
    ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber("CARD A", ia_));
    ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber("CARD B", ib_));
  }
  // Closes in the reverse order of Open, the service before the context. GoogleTest runs this
  // after the test body's sessions are gone but before the members below are destroyed, so the
  // home directory and the tokens still exist.
  void TearDown() override {
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
  CPkcsContext& Ctx() { return *CPkcsContext::GetInstancePkcsContext(); }

  nbx::test::TempHome home_{true};
  nbx::ui::ScriptedPresenter ui_;
  // Declared after ui_, so it is destroyed first and the scope never outlives the presenter it
  // refers to.
  nbx::ui::PresenterScope scope_{ui_};
  nbx::test::Token a_, b_;
  int ia_ = -1, ib_ = -1;
};

TEST_F(CardsTest, Lkc2PinPadLogsEveryTokenInAndSavedKeysReloadOnTheOther) {
  Open(kLkc2ModuleName);
  EXPECT_TRUE(CPkcsContext::IsLKC2());
  EXPECT_FALSE(CPkcsContext::IsLKC4());
  // An empty optional stands for a dismissed prompt, which must come back as a cancelled function
  // and not as a wrong PIN.
  ui_.answerPrompts({std::nullopt});
  EXPECT_EQ(CKR_FUNCTION_CANCELED, Ctx().RQ7300_UserLogin(a_.slot, "alice"));
  ui_.answerPrompts({std::string("1111")});
  ASSERT_EQ(CKR_OK, Ctx().RQ7300_UserLogin(a_.slot, "alice"));
  auto records = ui_.records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().promptRequest.secret);

  CCryptoSession sa(ia_), sb(ib_);
  CKeyProfile p11(KeyIntegrityLocalFile, NoEnv, Id("RIGHTS-S")), p12(KeyCipherLocalFile, NoEnv, Id("RIGHTS-C"));
  CCryptoKey ks = sa.Key(p11.Generate());
  CCryptoKey kc = sa.Key(p12.Generate());
  ASSERT_NE(0u, kc.GetHandle());
  // A private token key of the second token is reachable: the PIN pad logged both tokens in.
  CKeyProfile p18(KeyBase_Kbc, DevZeph, Id("KBC"));
  EXPECT_NE(0u, sb.Key(p18.Generate()).GetHandle());

  CK_ATTRIBUTE t{CKA_ID, const_cast<char*>("RIGHTS-C"), 8};
  CK_ULONG len = 0;
  // With no buffer the call reports the needed size in len and returns CKR_BUFFER_TOO_SMALL. The
  // second call then fills a blob of exactly that size.
  ASSERT_EQ(CKR_BUFFER_TOO_SMALL, Ctx().RQ7300_Save_Keys(a_.slot, 1, &t, 1, CKO_SECRET_KEY, nullptr, &len));
  std::vector<unsigned char> blob(len);
  ASSERT_EQ(CKR_OK, Ctx().RQ7300_Save_Keys(a_.slot, 1, &t, 1, CKO_SECRET_KEY, blob.data(), &len));
  ASSERT_EQ(0x56, blob[0]);
  ASSERT_EQ(CKR_OK, Ctx().RQ7300_Reload_Keys(b_.slot, nullptr, 0, blob.data(), &len));
  CCryptoKey kb = sb.Find(Id("RIGHTS-C"));
  ASSERT_NE(0u, kb.GetHandle());
  // The key value cannot be read out for comparison, so the test enciphers the same 16-byte input
  // on both tokens. Equal output shows that the reloaded key has the same value.
  CK_MECHANISM m = p12.Cipher();
  CBuffer c1, c2;
  sa.Encrypt(m, kc, CBuffer(nullptr, 16, 1), c1);
  sb.Encrypt(m, kb, CBuffer(nullptr, 16, 1), c2);
  EXPECT_EQ(c1, c2);
  // The rights cipher key stays not extractable on the second token.
  CK_BBOOL ext = CK_TRUE;
  // The variable starts as CK_TRUE, the opposite of what is expected, so a query that wrote
  // nothing would fail the check.
  CK_ATTRIBUTE q{CKA_EXTRACTABLE, &ext, 1};
  sb.GetAttributeValue(kb, &q, 1);
  EXPECT_EQ(CK_FALSE, ext);
  // The static save form gives the same framing.
  CK_OBJECT_HANDLE h = ks;
  CBuffer saved = CCryptoSession::SaveSecretKeysWithHandles(ia_, &h, 1);
  EXPECT_GT(saved.Length(), 4u);
}

// A logged-in user logging in again (the LKC4 login: log out, then in with the PIN) keeps the handles
// of the private keys found before; another PIN logs the user out. The PIN pad checks the PIN typed
// even when the user is logged in already.
class CardLoginTest : public CardsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CardLoginTest, ALoginAgainWithTheSamePinKeepsTheKeysHandles) {
  {
    // The parameter is the module name, so the whole sequence runs once for each card kind.
    Open(GetParam());
    CCryptoSession sa(ia_);
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1111"));
    auto* wrong = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("2222"));
    ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
    CKeyProfile p(KeyPassClient, NoEnv, Id("PRIVATE"));
    CCryptoKey key = sa.Key(p.Generate());
    // Starts as CK_FALSE so that the assertion holds only if the query really wrote CK_TRUE. The
    // test depends on the key being private, because logout affects private objects.
    CK_BBOOL priv = CK_FALSE;
    CK_ATTRIBUTE q{CKA_PRIVATE, &priv, 1};
    sa.GetAttributeValue(key, &q, 1);
    ASSERT_EQ(CK_TRUE, priv);
    CK_MECHANISM m = p.Cipher();
    CBuffer before, after;
    sa.Encrypt(m, key, CBuffer(nullptr, 16, 7), before);

    ASSERT_EQ(CKR_OK, Ctx()->C_Logout(sa));
    ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
    // The old handle is used on purpose, without a new Find. Under plain PKCS#11 rules a logout
    // invalidates handles to private objects; here a login with the same PIN must leave this one
    // working and give the same ciphertext.
    sa.Encrypt(m, key, CBuffer(nullptr, 16, 7), after);
    EXPECT_EQ(before, after);

    // The PIN pad login exists only on this card kind; the LKC4 module answers it with
    // CKR_FUNCTION_NOT_SUPPORTED. The user is still logged in here, so the refusal of 2222 shows
    // that the typed PIN is checked regardless.
    if (CPkcsContext::IsLKC2()) {
      ui_.answerPrompts({std::string("2222")});
      EXPECT_EQ(CKR_PIN_INCORRECT, Ctx().RQ7300_UserLogin(a_.slot, "alice"));
      ui_.answerPrompts({std::string("1111")});
      EXPECT_EQ(CKR_OK, Ctx().RQ7300_UserLogin(a_.slot, "alice"));
    }

    ASSERT_EQ(CKR_OK, Ctx()->C_Logout(sa));
    EXPECT_EQ(CKR_PIN_INCORRECT, Ctx()->C_Login(sa, CKU_USER, wrong, 4));
    // The return code alone does not show that the earlier login has ended. The session state must
    // also have fallen back to public after the wrong PIN.
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, Ctx()->C_GetSessionInfo(sa, &info));
    EXPECT_EQ(static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION), info.state);
    // Logged in again after the real logout: the key is found anew.
    ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
    CCryptoKey again = sa.Find(Id("PRIVATE"));
    ASSERT_NE(0u, again.GetHandle());
    sa.Encrypt(m, again, CBuffer(nullptr, 16, 7), after);
    EXPECT_EQ(before, after);
  }
}

// GoogleTest allows only letters, digits and underscores in these suffixes, so the module name is
// mapped to a short word instead of being used directly.
INSTANTIATE_TEST_SUITE_P(BothCards, CardLoginTest, ::testing::Values(kLkc4ModuleName, kLkc2ModuleName),
                         [](const auto& info) { return std::string(info.param) == kLkc4ModuleName ? "Lkc4" : "Lkc2"; });

TEST_F(CardsTest, Lkc4MigratesLkc2BlobsAfterAskingTheSecretMode) {
  Open(kLkc4ModuleName);
  CCryptoSession sa(ia_);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1111"));
  ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
  EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, Ctx().RQ7300_UserLogin(a_.slot, nullptr));
  CKeyProfile p(KeyBase_Kbc, DevZeph, Id("OLD"));
  ASSERT_NE(0u, sa.Key(p.Generate()).GetHandle());
  // An LKC2 blob as that card writes it (the module's own export is reachable by dlsym).
  CK_ATTRIBUTE t{CKA_ID, const_cast<char*>("OLD"), 3};
  std::vector<unsigned char> blob(4096);
  CK_ULONG len = blob.size();
  // Called directly and not through the context, because the loaded module is LKC4 and the blob
  // has to be in the LKC2 form. On entry len is the capacity, 4096, and on return the bytes used,
  // to which the blob is then cut.
  ASSERT_EQ(CKR_OK, RQ7300_Save_Keys(a_.slot, 1, &t, 1, CKO_SECRET_KEY, blob.data(), &len));
  blob.resize(len);
  std::vector<unsigned char> two = blob;
  two.insert(two.end(), blob.begin(), blob.end());  // two backups, concatenated
  CCryptoSession sb(ib_);
  ASSERT_EQ(CKR_OK, Ctx()->C_Login(sb, CKU_USER, pin, 4));
  // The mode is passed in and out. Cancelling the question leaves it unchosen, while answering No
  // sets it to manual and leads to the prompt for the secret. Later calls pass the chosen mode
  // back, so they script only the prompt and no message answer.
  EModeLKC2 mode = ModeLKC2NotChosen;
  ui_.answerMessages({nbx::ui::kIdCancel});
  CK_ULONG n = two.size();
  EXPECT_EQ(CKR_FUNCTION_CANCELED, sb.VZE_LKC2_Reload_Keys(two.data(), &n, mode));
  EXPECT_EQ(ModeLKC2NotChosen, mode);
  ui_.answerMessages({nbx::ui::kIdNo});
  ui_.answerPrompts({std::string("424242")});
  ASSERT_EQ(CKR_OK, sb.VZE_LKC2_Reload_Keys(two.data(), &n, mode));
  EXPECT_EQ(ModeLKC2Manual, mode);
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_ATTRIBUTE f[] = {{CKA_CLASS, &cls, sizeof cls}, t};
  // Room for four handles lets the count exceed the expected two. Both concatenated backups hold
  // the same ID, and each must produce its own object.
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 0;
  Ctx().C_FindObjectsInit(sb, f, 2);
  Ctx().C_FindObjects(sb, found, 4, &count);
  Ctx().C_FindObjectsFinal(sb);
  EXPECT_EQ(2u, count);
  // Damaged framing is an error, not a silent success.
  two[0] = 0x57;
  ui_.answerPrompts({std::string("424242")});
  EXPECT_EQ(CKR_WRAPPED_KEY_INVALID, sb.VZE_LKC2_Reload_Keys(two.data(), &n, mode));
  // One to three bytes after the last record are a cut length field: refused, never read past the end.
  for (std::size_t tail = 1; tail <= 3; ++tail) {
    std::vector<unsigned char> cut = blob;
    // An LKC2 blob opens with one marker byte and a four-byte big-endian body length, hence the 5.
    // The length is raised to cover the added bytes, so the outer frame stays consistent and only
    // the records inside are cut short. For a body of 100 and a tail of 2, the field becomes 00 00
    // 00 66.
    std::uint32_t body = static_cast<std::uint32_t>(blob.size() - 5 + tail);
    for (int i = 0; i < 4; ++i) cut[1 + i] = static_cast<unsigned char>(body >> (24 - 8 * i));
    cut.resize(cut.size() + tail, 0);
    CK_ULONG m = cut.size();
    ui_.answerPrompts({std::string("424242")});
    EXPECT_EQ(CKR_WRAPPED_KEY_LEN_RANGE, sb.VZE_LKC2_Reload_Keys(cut.data(), &m, mode)) << tail;
  }
}

// A saved key in the stand-in's own form (magic, then the record wrapped with its trusted key),
// made here the way the stand-in makes it.
std::vector<unsigned char> SavedForm(const std::vector<unsigned char>& record) {
  // The wrapping key is read from the registry and must be 32 bytes for AES-256. If it is absent
  // or of another size the result is empty, which the caller has to check.
  auto kek = nbx::registry::getBinary(nbx::registry::Root::LocalMachine, nbx::pkcs11::kSettingsKey,
                                      nbx::pkcs11::kTrustedKeyValue);
  if (!kek || kek->size() != 32) return {};
  // Wrapping with padding rounds the input up to a multiple of 8 and adds 8 more, so 16 spare
  // bytes are enough. A record of 276 bytes becomes 288 and the buffer has 292.
  std::vector<unsigned char> out(record.size() + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // OpenSSL refuses wrap-mode ciphers in the EVP interface unless this flag is set, and it must be
  // set before the init call.
  EVP_CIPHER_CTX_set_flags(c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int n = 0, f = 0;
  bool ok = EVP_EncryptInit_ex(c, EVP_aes_256_wrap_pad(), nullptr, reinterpret_cast<const unsigned char*>(kek->data()),
                               nullptr) == 1 &&
            EVP_EncryptUpdate(c, out.data(), &n, record.data(), static_cast<int>(record.size())) == 1 &&
            EVP_EncryptFinal_ex(c, out.data() + n, &f) == 1;
  // Freed before the result is looked at, so the failure path releases the context too.
  EVP_CIPHER_CTX_free(c);
  if (!ok) return {};
  out.resize(static_cast<std::size_t>(n + f));
  out.insert(out.begin(), {'N', 'B', 'X', 'K'});
  return out;
}

// Appends the most significant byte first, so 16 is stored as 00 00 00 10.
void PutBe32(std::vector<unsigned char>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (24 - 8 * i)));
}

TEST_F(CardsTest, SavedKeyWithTwentyNumericAttributesReloads) {
  Open(kLkc4ModuleName);
  CCryptoSession sa(ia_);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1111"));
  ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
  // The record is a run of attributes, each a four-byte type, a four-byte length and then the
  // value. Numeric values are four bytes as well, whatever the size of CK_ULONG on the host.
  std::vector<unsigned char> record;
  PutBe32(record, CKA_CLASS);
  PutBe32(record, 4);
  PutBe32(record, CKO_SECRET_KEY);
  // The class above plus these 19 repeats make twenty numeric attributes. Repeating one type with
  // the same value raises the count without changing what the key is.
  for (int i = 0; i < 19; ++i) {  // more numeric attributes than a saved key of the stand-in holds
    PutBe32(record, CKA_KEY_TYPE);
    PutBe32(record, 4);
    PutBe32(record, CKK_GENERIC_SECRET);
  }
  PutBe32(record, CKA_ID);
  PutBe32(record, 4);
  record.insert(record.end(), {'M', 'A', 'N', 'Y'});
  PutBe32(record, CKA_VALUE);
  PutBe32(record, 16);
  record.insert(record.end(), 16, 0x5a);
  std::vector<unsigned char> saved = SavedForm(record);
  ASSERT_FALSE(saved.empty());
  std::vector<unsigned char> framed;
  // In front of the saved key goes its length, which covers the magic and the wrapped record but
  // not these four bytes themselves.
  PutBe32(framed, static_cast<std::uint32_t>(saved.size()));
  framed.insert(framed.end(), saved.begin(), saved.end());
  CK_ULONG len = framed.size();
  ASSERT_EQ(CKR_OK, sa.VZE_Reload_Keys(nullptr, 0, framed.data(), &len));
  CK_OBJECT_CLASS cls = 0;
  CK_ATTRIBUTE q{CKA_CLASS, &cls, sizeof cls};
  CCryptoKey k = sa.Find(Id("MANY"));
  ASSERT_NE(0u, k.GetHandle());
  sa.GetAttributeValue(k, &q, 1);
  EXPECT_EQ(CKO_SECRET_KEY, cls);
}

TEST_F(CardsTest, EmptyWrappedKeyIsRefusedByTheCardsOwnUnwrap) {
  Open(kLkc4ModuleName);
  CCryptoSession sa(ia_);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1111"));
  ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
  CKeyProfile p(KeyBase, DevZeph, Id("KB"));
  CCryptoKey kb = sa.Key(p.Generate());
  ASSERT_NE(0u, kb.GetHandle());
  // The host cipher deciphers nothing into nothing; no key is made of an empty value.
  unsigned char none[1] = {0};
  CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_DES3;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(CKR_WRAPPED_KEY_LEN_RANGE, Ctx()->C_UnwrapKey(sa, &m, kb, none, 0, t, 2, &h));
  EXPECT_EQ(0u, h);
}

TEST_F(CardsTest, KeyPairSavedByIdReloadsOnTheOtherToken) {
  Open(kLkc4ModuleName);
  CCryptoSession sa(ia_), sb(ib_);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1111"));
  ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
  ASSERT_EQ(CKR_OK, Ctx()->C_Login(sb, CKU_USER, pin, 4));
  CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 1024;
  CK_BBOOL yes = CK_TRUE;
  // The public exponent 65537 as big-endian bytes.
  unsigned char e[] = {1, 0, 1};
  CK_ATTRIBUTE pubT[] = {{CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits},
                         {CKA_PUBLIC_EXPONENT, e, 3}, {CKA_ID, const_cast<char*>("KRSAPERS"), 8}};
  // Both halves carry the same ID, because saving and finding the pair go by that ID alone.
  CK_ATTRIBUTE privT[] = {{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_ID, const_cast<char*>("KRSAPERS"), 8}};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(CKR_OK, Ctx()->C_GenerateKeyPair(sa, &gen, pubT, 5, privT, 3, &pub, &priv));
  CBuffer saved = sa.SaveKeyPairWithId(Id("KRSAPERS"));
  ASSERT_FALSE(saved.IsEmpty());
  // An unknown ID gives an empty buffer and not an exception. This also exercises the static form,
  // which takes a slot number in place of an open session.
  EXPECT_TRUE(CCryptoSession::SaveKeyPairWithId(ia_, Id("NONE")).IsEmpty());
  CK_ULONG len = saved.Length();
  ASSERT_EQ(CKR_OK, sb.VZE_Reload_Keys(nullptr, 0, saved.Data(), &len));
  CCryptoKey pub2, priv2;
  sb.Find(Id("KRSAPERS"), pub2, priv2);
  ASSERT_NE(0u, pub2.GetHandle());
  ASSERT_NE(0u, priv2.GetHandle());
  CK_MECHANISM sign{CKM_SHA256_RSA_PKCS, nullptr, 0};
  CBuffer s1, s2;
  sa.Sign(sign, CCryptoKey(priv), Id("data"), s1);
  sb.Sign(sign, priv2, Id("data"), s2);
  EXPECT_EQ(s1, s2);  // PKCS#1 v1.5 signatures are deterministic: the same key
}

std::vector<int> gLkc2Events;
// The module takes a plain function pointer, which cannot carry the test object, so the events go
// to a global list. The test clears it before each step to see only that step's events.
void OnLkc2Event(int e, int, unsigned long, unsigned long, const char*) { gLkc2Events.push_back(e); }

TEST_F(CardsTest, Lkc2ModuleDrawsGeneratedKeysFromItsPools) {
  Open(kLkc2ModuleName);
  ui_.answerPrompts({std::string("1111")});
  ASSERT_EQ(CKR_OK, Ctx().RQ7300_UserLogin(a_.slot, nullptr));
  const char* names[4] = {"DES3", "GEN_SEC16", "AES", "GEN_SEC32"};
  const std::uint32_t kt[4] = {CKK_DES3, CKK_GENERIC_SECRET, CKK_AES, CKK_GENERIC_SECRET}, ks[4] = {24, 16, 32, 32};
  CK_ZOD_PARAM zp{};
  zp.mode = 1;
  zp.workBufferSize = 2048;
  for (int i = 0; i < 4; ++i) {
    // Each pool is given a key type, a key size and a threshold of one, with the folder filled in
    // next. The folder path uses backslashes, so it passes through fromSystem before the host's
    // file functions use it.
    zp.pools[i] = {kt[i], ks[i], 1, {}};
    std::string folder = home_.path("zod2") + "\\" + names[i];
    std::snprintf(zp.pools[i].folder, sizeof zp.pools[i].folder, "%s", folder.c_str());
    fs::create_directories(nbx::paths::fromSystem(folder));
  }
  zp.event = OnLkc2Event;
  unsigned char value[24];
  for (int i = 0; i < 24; ++i) value[i] = static_cast<unsigned char>(0x40 + i);
  std::string des3 = nbx::paths::fromSystem(zp.pools[0].folder);
  ASSERT_EQ(CKR_OK, nbx::pkcs11::writeZodKeyFile(des3 + "/k1", CKK_DES3, value, 24));
  // Both files hold the same value, so the comparison below works whichever of the two the module
  // draws.
  ASSERT_EQ(CKR_OK, nbx::pkcs11::writeZodKeyFile(des3 + "/k2", CKK_DES3, value, 24));
  gLkc2Events.clear();
  ASSERT_EQ(CKR_OK, Ctx().RQ7300_GetZODParam(&zp));
  EXPECT_EQ((std::vector<int>{1, 3, 3, 3}), gLkc2Events);  // two keys, above the threshold of one; others empty
  gLkc2Events.clear();
  CCryptoSession sa(ia_);
  CKeyProfile p(KeyData, DevZeph);
  CCryptoKey k = sa.Key(p.Generate());  // the module draws it
  ASSERT_NE(0u, k.GetHandle());
  CK_MECHANISM m = p.Cipher();
  CBuffer c1, c2;
  sa.Encrypt(m, k, CBuffer(nullptr, 8, 0), c1);
  // The second key is made from the known value, not drawn from a pool. Equal ciphertext therefore
  // proves that k came from a pool file and was not generated by the card.
  sa.Encrypt(m, sa.Key(p.Generate(), CBuffer(value, 24)), CBuffer(nullptr, 8, 0), c2);
  EXPECT_EQ(c1, c2);
  // Drawing a key consumes its file, so one of the two remains.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(des3), fs::directory_iterator()));
  EXPECT_EQ((std::vector<int>{2}), gLkc2Events);  // one key left: the low threshold is reached
}

// One reported event. The text is copied into a string, with null stored as empty, so a record
// does not depend on the caller's pointer after the callback returns.
struct ZodEvent {
  int event, mode;
  unsigned long type, size;
  unsigned char token;
  std::string text;
};
std::vector<ZodEvent> gEvents;
// Counted separately so that the test can check that every lock taken during a draw was released.
int gLocks = 0, gUnlocks = 0;
void OnLock() { ++gLocks; }
void OnUnlock() { ++gUnlocks; }
void OnEvent(int e, int m, unsigned long t, unsigned long s, unsigned char tok, const char* text) {
  gEvents.push_back({e, m, t, s, tok, text ? text : ""});
}

TEST_F(CardsTest, Lkc4ZodModeDrawsFromThePoolsAndReportsThem) {
  Open(kLkc4ModuleName);
  CCryptoSession sa(ia_);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1111"));
  ASSERT_EQ(CKR_OK, Ctx()->C_Login(sa, CKU_USER, pin, 4));
  const char* types[4] = {"DES3", "GEN_SEC16", "AES", "GEN_SEC32"};
  const std::uint32_t kt[4] = {CKK_DES3, CKK_GENERIC_SECRET, CKK_AES, CKK_GENERIC_SECRET};
  const std::uint32_t ks[4] = {24, 16, 32, 32}, low[4] = {31, 31, 62, 62};
  _ZOD_PARAM zp{};
  zp.mode = 0;
  zp.workBufferSize = 2048;
  // The first four pools are for session keys and the last four repeat the same kinds for token
  // keys. For i = 6 this gives AES, 32 bytes, a threshold of 62 and the folder AES\Token.
  for (int i = 0; i < 8; ++i) {
    auto& d = zp.pools[i];
    d.keyType = kt[i % 4];
    d.keySize = ks[i % 4];
    d.token = i >= 4;
    d.lowThreshold = low[i % 4];
    std::string folder = home_.path("zod") + "\\" + types[i % 4] + (i >= 4 ? "\\Token" : "\\Session");
    std::snprintf(d.folder, sizeof d.folder, "%s", folder.c_str());
    fs::create_directories(nbx::paths::fromSystem(folder));
  }
  zp.lock = OnLock;
  zp.unlock = OnUnlock;
  zp.event = OnEvent;
  gEvents.clear();
  // A null parameter block is reported by an exception, unlike the other outcomes here, which are
  // return codes.
  EXPECT_THROW(Ctx().LKC4_GetZODParam(nullptr), CDravitException);
  ASSERT_EQ(CKR_OK, Ctx().LKC4_GetZODParam(&zp));
  ASSERT_EQ(8u, gEvents.size());  // mode 0: event 1, DES3, AES, GEN16, GEN32, session pools first
  // The reporting order in this mode differs from the array order: AES is pools[2] but comes
  // second, ahead of the 16-byte generic secrets.
  EXPECT_EQ(CKK_AES, gEvents[1].type);
  EXPECT_EQ(16u, gEvents[2].size);
  EXPECT_EQ(0, gEvents[3].token);
  EXPECT_EQ(1, gEvents[4].token);

  // Mode 1: the session AES pool holds one good key, an LKC2 file and a damaged file.
  std::string aes = nbx::paths::fromSystem(zp.pools[2].folder);
  unsigned char value[32];
  for (int i = 0; i < 32; ++i) value[i] = static_cast<unsigned char>(i);
  // The good key is named to sort after the two unusable files. The events expected later show
  // a.key and b.key being rejected before c.key is drawn.
  ASSERT_EQ(CKR_OK, nbx::pkcs11::writeZodKeyFile(aes + "/c.key", CKK_AES, value, 32));
  { std::ofstream(aes + "/a.key") << "\x56 old card"; }
  { std::ofstream(aes + "/b.key") << "NBXK garbage garbage garbage"; }
  zp.mode = 1;
  gEvents.clear();
  ASSERT_EQ(CKR_OK, Ctx().LKC4_GetZODParam(&zp));
  ASSERT_EQ(8u, gEvents.size());
  // Three files are counted although only one holds a usable key, so this status goes by the
  // number of files and not by their content. Three is below the threshold of 62, which gives
  // event 2, while a pool with no files gives event 3.
  EXPECT_EQ(2, gEvents[2].event);  // the AES session pool: 3 files, below its threshold
  EXPECT_EQ(3, gEvents[0].event);  // DES3 session pool: empty
  gEvents.clear();
  CKeyProfile p16(KeyCipherAES, DevZeph);
  CCryptoKey k = sa.Key(p16.Generate());
  ASSERT_NE(0u, k.GetHandle());
  EXPECT_EQ(gLocks, gUnlocks);
  EXPECT_GE(gLocks, 1);
  ASSERT_GE(gEvents.size(), 3u);
  EXPECT_EQ(4, gEvents[0].event);
  EXPECT_NE(std::string::npos, gEvents[0].text.find("is LKC2 format"));
  EXPECT_NE(std::string::npos, gEvents[1].text.find(": Invalid File"));
  EXPECT_EQ(3, gEvents[2].event);  // the pool is now empty
  // The rejected files leave the pool as well as the drawn one, so a later draw does not meet them
  // again.
  EXPECT_TRUE(fs::is_empty(aes));
  // The drawn key is the pool's key: it encrypts as the file's value does.
  CK_MECHANISM m = p16.Cipher();
  CBuffer out;
  sa.Encrypt(m, k, CBuffer(nullptr, 16, 0), out);
  // Built from the known value and not drawn, to serve as the reference for the comparison.
  CCryptoKey same = sa.Key(p16.Generate(), CBuffer(value, 32));
  CBuffer out2;
  sa.Encrypt(m, same, CBuffer(nullptr, 16, 0), out2);
  EXPECT_EQ(out, out2);
  // With the pool empty the card generates.
  EXPECT_NE(0u, sa.Key(p16.Generate()).GetHandle());
  gEvents.clear();
  // Asks for the status again without passing the parameters, so the pools and callbacks set by
  // the last LKC4_GetZODParam call must still be in force.
  EXPECT_EQ(CKR_OK, Ctx().RQ7300_GetZODKeyStatus());
  EXPECT_EQ(8u, gEvents.size());  // every pool is empty
}

}  // namespace
