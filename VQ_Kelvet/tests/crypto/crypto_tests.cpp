// Crypto sessions and key profiles on a real software token, through the card stand-in.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyindex.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/fixture.h"
#include "platform/base/format.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"

namespace {

using nbx::test::Token;

// The explicit length keeps zero bytes, so binary buffers compare whole as strings and a mismatch
// is printed by the test framework.
std::string Bytes(const CBuffer& b) { return std::string(static_cast<const char*>(b), b.Length()); }
CBuffer Buf(const std::string& s) { return CBuffer(s.data(), s.size()); }

// OpenSSL's encryption (or decryption) of `in` under `key`, no padding unless asked.
std::string Ossl(const EVP_CIPHER* c, const std::string& key, const std::string& iv, const std::string& in,
                 bool enc = true, bool pad = false) {
  // The context belongs to this call and is freed before the return. Without padding, the final
  // step adds nothing to whole blocks, so callers that leave `pad` off pass input whose size is a
  // multiple of the cipher's block: 8 bytes for DES3, 16 for AES.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // ECB callers pass an empty vector, which goes to OpenSSL as null. Otherwise the vector must
  // hold a full block, since OpenSSL takes its length from the cipher and not from the string.
  EVP_CipherInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                    iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()), enc ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // The slack of 32 bytes leaves room for the extra block that padding can add. 32 bytes under AES
  // with padding come out as 48, within the 64 reserved here.
  std::string out(in.size() + 32, '\0');
  int n = 0, f = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, reinterpret_cast<const unsigned char*>(in.data()),
                   static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &f);
  EVP_CIPHER_CTX_free(ctx);
  // Cuts the slack off again: `n` bytes came from the update and `f` from the final step. Left in,
  // the spare zeros would make every comparison fail.
  out.resize(static_cast<std::size_t>(n + f));
  return out;
}

// Fills byte i with start + 7i, modulo 256. The sequence repeats only after 256 bytes, so the
// 8-byte parts of a DES3 key differ: Pattern(24, 5) has parts that begin with 5, 61 and 117. A
// different `start` gives different key bytes, and the same arguments rebuild the same value
// wherever a test needs it again.
std::string Pattern(std::size_t n, unsigned char start) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(start + i * 7);
  return s;
}

// Gives each test two fresh tokens and a logged-in session on the first. The order of the set-up
// matters: the module is chosen before anything uses it, the tokens are made before the context
// and the service are opened, and slots can be looked up by label only after that. SECOND stays
// without a session or login, so a test that needs it opens its own.
class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nbx::test::setCardModule(kLkc4ModuleName);
    nbx_ = nbx::test::makeToken("NBX");
    second_ = nbx::test::makeToken("SECOND");
    ASSERT_FALSE(nbx_.label.empty());
    ASSERT_TRUE(CPkcsContext::CreateInstance());
    ASSERT_TRUE(CCryptoService::Open());
    // The result is a position in the service's own slot list, not the PKCS#11 slot id. Session
    // constructors take this position, while the raw calls and pkcs11-tool take `Token::slot`.
    ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber("NBX", nbxIndex_));
    ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber("SECOND", secondIndex_));
    session_ = std::make_unique<CCryptoSession>(nbxIndex_);
    // A fatal failure inside Login counts as one of the set-up, so the test body is then not run.
    Login(*session_, nbx_);
  }
  // Undoes the set-up in reverse. The session goes first, while the service and the function list
  // it works through still exist, and the context goes last.
  void TearDown() override {
    session_.reset();
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
  // Logs in through the raw function list and takes the session as a parameter, so tests can use
  // it for sessions on the second token too. PKCS#11 keeps the login per token for the whole
  // application, so other sessions on that token share it. ASSERT_EQ needs a void function and
  // leaves only this one. The cast is there because C_Login takes a pointer to non-const, though
  // the PIN is input only.
  static void Login(CCryptoSession& s, const Token& t) {
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(t.userPin.data()));
    ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(s, CKU_USER, pin, t.userPin.size()));
  }
  // Puts a key of known value on the first token: the profile supplies the template, and `value`
  // the key bytes that OpenSSL can be given as well. `id` is the identifier that Find looks for
  // later; tests that only use the returned handle leave it empty.
  CCryptoKey Make(EKeyProfileType type, EKeyProfileEnvironment env, const std::string& value, const std::string& id = {}) {
    CKeyProfile p(type, env, Buf(id));
    return session_->Key(p.Generate(), Buf(value));
  }

  // Members are destroyed in reverse order, so this one, declared first, outlives the session and
  // the token records.
  nbx::test::TempHome home_;
  Token nbx_, second_;
  int nbxIndex_ = -1, secondIndex_ = -1;
  std::unique_ptr<CCryptoSession> session_;
};

// Also checks that list positions map back to the slots of the tokens made in the set-up, so the
// tests below can rely on `nbxIndex_` and `secondIndex_`.
TEST_F(CryptoTest, ServiceShowsOnlyInitialisedTokensFoundByLabel) {
  EXPECT_EQ(2, CCryptoSession::GetService().GetSlotCount());
  EXPECT_EQ(nbx_.slot, CCryptoSession::GetService().GetSlotId(nbxIndex_));
  EXPECT_EQ(second_.slot, CCryptoSession::GetService().GetSlotId(secondIndex_));
  int i = -1;
  // Labels must match whole: "NB" is a prefix of "NBX" and still finds nothing.
  EXPECT_FALSE(CCryptoSession::GetQorvSlotNumber("NB", i));
  EXPECT_TRUE(CPkcsContext::IsLKC4());
  EXPECT_FALSE(CPkcsContext::IsLKC2());
  EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, CPkcsContext::GetInstancePkcsContext()->RQ7300_Save_Keys(nbx_.slot, 1, nullptr, 0, CKO_SECRET_KEY, nullptr, nullptr));
  nbx::pkcs11::rq_status_token st{};
  ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->RQ7300_GetTokenStatus(nbx_.slot, &st));
  std::uint32_t level;
  // Copied out because the status is a plain byte array, and reading a 32-bit number through a
  // cast pointer could break alignment and aliasing rules.
  std::memcpy(&level, st.bytes + 12, 4);
  EXPECT_GE(level, 152u);
}

// Encrypts on the card and decrypts with OpenSSL, which shows that the profile's mechanism is the
// standard cipher and not merely one that the card can undo itself.
TEST_F(CryptoTest, CiphertextsDecryptWithOpenSsl) {
  // The 48 bytes of data are whole blocks for both ciphers, six of 8 bytes and three of 16, so no
  // padding comes into play.
  const std::string des = Pattern(24, 1), aes = Pattern(32, 3), data = Pattern(48, 9);
  struct Case {
    EKeyProfileType type;
    EKeyProfileEnvironment env;
    std::string key;
    const EVP_CIPHER* cipher;
  } cases[] = {{KeyCipherLocalFile, NoEnv, des, EVP_des_ede3_cbc()}, {KeyCipherAES, DevZeph, aes, EVP_aes_256_cbc()}};
  for (const auto& c : cases) {
    CCryptoKey k = Make(c.type, c.env, c.key);
    ASSERT_NE(0u, k.GetHandle());
    CKeyProfile p(c.type, c.env);
    CK_MECHANISM m = p.Cipher();
    CBuffer out;
    session_->Encrypt(m, k, Buf(data), out);
    // The vector is taken from the mechanism the profile returned, so OpenSSL starts from the same
    // one the card used, whatever the profile chose.
    std::string iv(static_cast<const char*>(m.pParameter), m.ulParameterLen);
    EXPECT_EQ(data, Ossl(c.cipher, c.key, iv, Bytes(out), false));
    CBuffer back;
    session_->Decrypt(m, k, out, back);
    EXPECT_EQ(data, Bytes(back));
    session_->Destroy(k);
    // Destroy takes the key by reference and clears its handle, so a stale handle can't be used by
    // mistake afterwards.
    EXPECT_EQ(0u, k.GetHandle());
  }
}

// Wrapping is encryption of the key's value, so OpenSSL can work out each expected blob from the
// patterns. The same 32-byte data key goes through every step, under a DES3 master and an AES base
// key.
TEST_F(CryptoTest, CardWrapsEqualOpenSslEncryptionAndUnwrapBack) {
  const std::string knbx = Pattern(24, 5), kbc = Pattern(32, 11), data = Pattern(32, 40);
  CCryptoKey master = Make(KeyNbx, NoEnv, knbx, "KNBX");
  CCryptoKey base = Make(KeyBase_Kbc, DevZeph, kbc, "KB01");
  CCryptoKey dataKey = Make(KeyDataAES, DevZeph, data);
  // DES3-ECB under KNBX.
  CKeyProfile pn(KeyNbx, NoEnv);
  CK_MECHANISM ecb = pn.Wrap();
  // ECB adds no padding: the 32-byte value is four DES3 blocks, and the wrap is 32 bytes as well.
  CBuffer w1 = session_->Wrap(ecb, master, dataKey);
  EXPECT_EQ(Ossl(EVP_des_ede3_ecb(), knbx, "", data), Bytes(w1));
  // AES-CBC-PAD with a zero vector under the AES base key.
  unsigned char zero[16] = {};
  CK_MECHANISM pad{CKM_AES_CBC_PAD, zero, 16};
  // Padding adds a whole block when the value already fills its blocks, so 32 bytes become 48.
  // That is why the OpenSSL call on the next line asks for padding.
  CBuffer w2 = session_->Wrap(pad, base, dataKey);
  EXPECT_EQ(Ossl(EVP_aes_256_cbc(), kbc, std::string(16, '\0'), data, true, true), Bytes(w2));
  // Unwrap gives a key that encrypts as the original value does.
  CKeyProfile pd(KeyDataAES, DevZeph);
  CCryptoKey back = session_->Unwrap(pad, base, pd.GenerateUnwrap(), w2);
  CK_MECHANISM cbc = pd.Cipher();
  CBuffer c1, c2;
  // The two keys are compared through what they do: one fixed block under the same mechanism gives
  // equal ciphertexts when the key values are equal. This needs no access to the values
  // themselves.
  session_->Encrypt(cbc, dataKey, Buf(Pattern(16, 0)), c1);
  session_->Encrypt(cbc, back, Buf(Pattern(16, 0)), c2);
  EXPECT_EQ(Bytes(c1), Bytes(c2));
  // TransWrapKey: from KNBX (DES3-ECB) to the base key (its profile's AES-CBC).
  CBuffer moved = session_->TransWrapKey(w1, master, base);
  CKeyProfile pb(KeyBase_Kbc, DevZeph);
  CK_MECHANISM bw = pb.Wrap();
  // The moved blob must equal a direct wrap of the data key under the base key, which holds
  // because the same profile mechanism always gives the same bytes for the same key.
  EXPECT_EQ(Bytes(session_->Wrap(bw, base, dataKey)), Bytes(moved));
  // A blob that is not a multiple of the block size is a card error.
  EXPECT_THROW(session_->Unwrap(ecb, master, pd.GenerateUnwrap(), Buf("short")), CDravitException);
}

// The length a wrap asks first is the length of the wrap itself, for each mechanism the card wraps
// with, and a length the mechanism cannot take is refused by the query already.
TEST_F(CryptoTest, WrapLengthQueriesAnswerTheWrapsLength) {
  // The raw function list is used here, since the session's own Wrap would hide the length query
  // behind a finished buffer.
  CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
  CCryptoKey des3 = Make(KeyNbx, NoEnv, Pattern(24, 5), "KNBX");
  CCryptoKey aes = Make(KeyBase_Kbc, DevZeph, Pattern(32, 11), "KB01");
  CCryptoKey data32 = Make(KeyDataAES, DevZeph, Pattern(32, 40));
  CCryptoKey data24 = Make(KeyNbx, NoEnv, Pattern(24, 60), "KNB2");
  // One zero vector serves all the mechanisms; `ivLen` decides how much of it is passed, 8 bytes
  // for DES3-CBC and 16 for AES.
  unsigned char iv[16] = {};
  // The lengths follow from the mechanisms. ECB and CBC keep the value's length, so AES-CBC can't
  // take 24 bytes, which is one and a half blocks. CBC-PAD fills up to the next block: 24 becomes
  // 32, and 32 becomes 48. The AES key wraps add 8 bytes: 32 becomes 40. The last row names a DES3
  // mechanism with an AES key and is refused for that.
  struct Case {
    CK_MECHANISM_TYPE mech;
    std::size_t ivLen;
    CCryptoKey* kek;
    CCryptoKey* key;
    CK_ULONG length;  // 0: refused
  } cases[] = {
      {CKM_DES3_ECB, 0, &des3, &data32, 32},   {CKM_DES3_CBC, 8, &des3, &data24, 24},
      {CKM_AES_CBC, 16, &aes, &data32, 32},    {CKM_AES_CBC, 16, &aes, &data24, 0},
      {CKM_AES_CBC_PAD, 16, &aes, &data32, 48}, {CKM_AES_CBC_PAD, 16, &aes, &data24, 32},
      {CKM_AES_KEY_WRAP, 0, &aes, &data32, 40}, {CKM_AES_KEY_WRAP_PAD, 0, &aes, &data32, 40},
      {CKM_AES_KEY_WRAP, 0, &aes, &data24, 0},  // a key the card keeps inside
      {CKM_DES3_ECB, 0, &aes, &data32, 0},
  };
  for (const Case& c : cases) {
    CK_MECHANISM m{c.mech, c.ivLen ? iv : nullptr, c.ivLen};
    CK_ULONG asked = 0;
    // A null output pointer asks only for the length, the usual PKCS#11 convention; nothing is
    // wrapped by this call.
    CK_RV rv = f->C_WrapKey(*session_, &m, *c.kek, *c.key, nullptr, &asked);
    std::vector<unsigned char> out(256);
    // On input this is the room available, on output the bytes written. 256 is more than any row
    // needs, so no row fails for lack of space.
    CK_ULONG n = out.size();
    CK_RV done = f->C_WrapKey(*session_, &m, *c.kek, *c.key, out.data(), &n);
    // Query and wrap must return the same code, for refusals too. A caller that sizes its buffer
    // by the query then learns of an unusable mechanism before it allocates anything.
    EXPECT_EQ(rv, done) << c.mech;
    if (c.length == 0) {
      EXPECT_NE(rv, static_cast<CK_RV>(CKR_OK)) << c.mech;
      continue;
    }
    EXPECT_EQ(rv, static_cast<CK_RV>(CKR_OK)) << c.mech;
    EXPECT_EQ(asked, c.length) << c.mech;
    EXPECT_EQ(n, c.length) << c.mech;
  }
}

// A wrap longer than the session's first buffer is asked its length and made again.
TEST_F(CryptoTest, LongWrapsAreWholeAndShortOnesExact) {
  CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
  CCryptoKey aes = Make(KeyBase_Kbc, DevZeph, Pattern(32, 11), "KB01");
  // Makes a key of arbitrary length with a known value. It is a session object, so it vanishes
  // with the session, and it is extractable, because the key wrap used below refuses keys that are
  // not.
  auto secret = [&](std::size_t n) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_GENERIC_SECRET;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::string value = Pattern(n, 3);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},       {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &no, sizeof no},         {CKA_EXTRACTABLE, &yes, sizeof yes},
                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(CKR_OK, f->C_CreateObject(*session_, t, 5, &h));
    return CCryptoKey(h);
  };
  // The wraps come out as 24, 504, 512, 608 and 1008 bytes, so lengths on both sides of the
  // session's first buffer are covered.
  for (std::size_t n : {16u, 496u, 504u, 600u, 1000u}) {
    CCryptoKey key = secret(n);
    CK_MECHANISM m{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
    std::vector<unsigned char> direct(2048);
    CK_ULONG len = direct.size();
    // The reference is made in one call with 2048 bytes of room, so it never depends on a second
    // attempt.
    ASSERT_EQ(CKR_OK, f->C_WrapKey(*session_, &m, aes, key, direct.data(), &len)) << n;
    CBuffer w = session_->Wrap(m, aes, key);
    // The value is rounded up to a multiple of 8, and 8 bytes are added: for 496, 503 / 8 is 62,
    // which gives 496 + 8 = 504. A result left at the size of its buffer, or cut short, would fail
    // here.
    EXPECT_EQ(w.Length(), (n + 7) / 8 * 8 + 8) << n;
    EXPECT_EQ(Bytes(w), std::string(reinterpret_cast<char*>(direct.data()), len)) << n;
  }
}

// Follows one key that is closed to extraction: what still works (the card's wrap, saving,
// signing) and what must not (opening it again, escaping through a copy, the module's key wrap).
TEST_F(CryptoTest, NonExtractableKeyStillWrapsSavesAndReloadsOnSecondToken) {
  const std::string value = Pattern(32, 21);
  CCryptoKey kbi = Make(KeyBase_Kbi, DevZeph, value, "KBI7");
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE off{CKA_EXTRACTABLE, &no, 1};
  session_->SetAttributeValue(kbi, &off, 1);
  CK_BBOOL ext = CK_TRUE;
  // `q` points at `ext` and is used for every later query too. `ext` is set to true before each
  // one, so that reading false proves the card wrote it.
  CK_ATTRIBUTE q{CKA_EXTRACTABLE, &ext, 1};
  session_->GetAttributeValue(kbi, &q, 1);
  EXPECT_EQ(CK_FALSE, ext);
  char label[8];
  CK_ATTRIBUTE ql{CKA_LABEL, label, sizeof label};
  session_->GetAttributeValue(kbi, &ql, 1);
  EXPECT_EQ(0u, ql.ulValueLen);  // the card's record stays hidden
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE on{CKA_EXTRACTABLE, &yes, 1};
  EXPECT_THROW(session_->SetAttributeValue(kbi, &on, 1), CDravitException);  // never extractable again
  CK_OBJECT_HANDLE copy = 0;
  // A copy template lists only what changes. The label is harmless, so whatever the copy reports
  // as extractable was carried over from the original.
  CK_ATTRIBUTE named{CKA_LABEL, const_cast<char*>("copy"), 4};
  ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_CopyObject(*session_, kbi, &named, 1, &copy));
  ext = CK_TRUE;
  session_->GetAttributeValue(CCryptoKey(copy), &q, 1);
  EXPECT_EQ(CK_FALSE, ext);  // a copy stays in the card
  // The card's wrap goes on; the module's own key wrap is refused.
  CCryptoKey master = Make(KeyNbx, NoEnv, Pattern(24, 2), "KNBX");
  CKeyProfile pn(KeyNbx, NoEnv);
  CK_MECHANISM ecb = pn.Wrap();
  // The master's value is built again from the same pattern, so OpenSSL can make the expected wrap
  // on its own.
  EXPECT_EQ(Ossl(EVP_des_ede3_ecb(), Pattern(24, 2), "", value), Bytes(session_->Wrap(ecb, master, kbi)));
  CCryptoKey aesKek = Make(KeyBase_Kbc, DevZeph, Pattern(32, 4), "KBC7");
  // An ordinary AES key wrap with a fresh base key, so the refusal comes from the state of `kbi`
  // and not from a wrapping key the card can't use.
  CK_MECHANISM kw{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  EXPECT_THROW(session_->Wrap(kw, aesKek, kbi), CDravitException);
  // Saved on this token, reloaded on the other: same signatures, still not extractable.
  CK_OBJECT_HANDLE h = kbi;
  CBuffer saved = session_->SaveSecretKeysWithHandles(&h, 1);
  ASSERT_GT(saved.Length(), 4u);
  CCryptoSession other(secondIndex_);
  Login(other, second_);
  CK_OBJECT_HANDLE restored[2] = {};
  // Goes in as the room in `restored` and comes back as the number of keys made, here one.
  CK_ULONG count = 2;
  other.RestoreSecretKeysToHandles(saved, restored, count);
  ASSERT_EQ(1u, count);
  ASSERT_NE(0u, restored[0]);
  // The search by identifier finds the restored key, so the blob carries the identifier along with
  // the value.
  EXPECT_EQ(restored[0], static_cast<CK_OBJECT_HANDLE>(other.Find(Buf("KBI7"))));
  CKeyProfile ps(KeyBase_Kbi, DevZeph);
  CK_MECHANISM sm = ps.Sign();
  CBuffer s1, s2;
  // The value can't be read on either token, so equal signatures over the same data stand as proof
  // that both hold the same key.
  session_->Sign(sm, kbi, Buf("data"), s1);
  other.Sign(sm, CCryptoKey(restored[0]), Buf("data"), s2);
  EXPECT_EQ(Bytes(s1), Bytes(s2));
  ext = CK_TRUE;
  other.GetAttributeValue(CCryptoKey(restored[0]), &q, 1);
  EXPECT_EQ(CK_FALSE, ext);
}

TEST_F(CryptoTest, SaveKeysAnswersBufferTooSmallThenReloads) {
  ASSERT_NE(0u, Make(KeyBase_Kbc, DevZeph, Pattern(32, 8), "SAVE").GetHandle());
  // Selects the key by identifier. The length is 4, without the terminating zero of the literal.
  CK_ATTRIBUTE t{CKA_ID, const_cast<char*>("SAVE"), 4};
  unsigned char small[4];
  CK_ULONG len = sizeof small;
  // Four bytes are too few on purpose. The call answers with the error and writes the needed
  // length into `len`, which then sizes the real buffer; `len` must therefore not be reset between
  // the two calls.
  ASSERT_EQ(CKR_BUFFER_TOO_SMALL, session_->VZE_Save_Keys(1, &t, 1, CKO_SECRET_KEY, small, &len));
  std::vector<unsigned char> blob(len);
  ASSERT_EQ(CKR_OK, session_->VZE_Save_Keys(1, &t, 1, CKO_SECRET_KEY, blob.data(), &len));
  EXPECT_EQ(len, blob.size());
  CCryptoSession other(secondIndex_);
  Login(other, second_);
  // A missing length pointer is an error of its own, checked first so that the successful reload
  // afterwards shows the blob itself was in order.
  EXPECT_EQ(CKR_GENERAL_ERROR, other.VZE_Reload_Keys(nullptr, 0, blob.data(), nullptr));
  ASSERT_EQ(CKR_OK, other.VZE_Reload_Keys(nullptr, 0, blob.data(), &len));
  EXPECT_NE(0u, other.Find(Buf("SAVE")).GetHandle());
  blob[10] ^= 1;  // a damaged blob is refused, nothing created
  EXPECT_NE(CKR_OK, other.VZE_Reload_Keys(nullptr, 0, blob.data(), &len));
}

TEST_F(CryptoTest, Pbkdf2OnCardEqualsOpenSsl) {
  std::string password = "secret";
  // Pads the password to 32 bytes, each padding byte holding the number of bytes added: "secret"
  // has 6, so 26 bytes of value 26 follow. OpenSSL must be given this padded form too, or the
  // results would differ.
  password.append(32 - password.size(), static_cast<char>(32 - password.size()));
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_GENERIC_SECRET;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // PBKDF2 repeats an HMAC keyed with the password, so the password is made a secret key that may
  // sign. It is a session object and leaves nothing behind on the token.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {CKA_TOKEN, &no, 1}, {CKA_SIGN, &yes, 1}};
  CK_MECHANISM gen{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
  CCryptoKey pk = session_->GenerateKey(gen, t, 4, Buf(password));
  CBuffer salt;
  unsigned char out[32];
  // An empty salt asks for a new one: the call fills it with 8 bytes, which OpenSSL then needs to
  // repeat the derivation.
  session_->pbkdf2(pk, 1, 1000, out, salt);
  ASSERT_EQ(8u, salt.Length());
  unsigned char expect[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.Data(), 8, 1000, EVP_sha256(), 32, expect);
  EXPECT_EQ(0, std::memcmp(out, expect, 32));
  CBuffer again = salt;
  unsigned char out2[32];
  // With a salt already filled in, the call uses it as given, so the output repeats. This is the
  // way a stored salt is checked against a password later.
  session_->pbkdf2(pk, 1, 1000, out2, again);
  EXPECT_EQ(0, std::memcmp(out, out2, 32));
}

// Errors reach the caller in two ways: a profile without the requested entry and a failed card
// call both throw, while a search that finds nothing answers a zero handle.
TEST_F(CryptoTest, ProfilesRaiseForMissingEntriesAndCardErrorsRaise) {
  CKeyProfile none(NoKey, NoEnv);
  EXPECT_THROW(none.Generate(), CDravitException);
  EXPECT_THROW(none.Wrap(), CDravitException);
  EXPECT_THROW(none.GenerateUnwrap(), CDravitException);
  try {
    CKeyProfile(KeyDataAES, DevZeph).Wrap();
    // Reached only when no exception came; without it, a profile that suddenly had a wrap entry
    // would pass unnoticed.
    FAIL();
  } catch (const CDravitException& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Wrap not expected"));
  }
  // Zero is the invalid handle in PKCS#11, so no key can ever match it.
  CCryptoKey zero(0);
  CK_MECHANISM m{CKM_AES_CBC, nullptr, 0};
  CBuffer out;
  EXPECT_THROW(session_->Encrypt(m, zero, Buf("x"), out), CDravitException);
  EXPECT_EQ(0u, session_->Find(Buf("none")).GetHandle());
  EXPECT_EQ(16u, session_->Random(16).Length());
  CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
  EXPECT_EQ(32u, session_->Digest(sha, Buf("abc")).Length());
}

TEST_F(CryptoTest, VendorDerivationsAndExportRecord) {
  CCryptoKey group = Make(KeyClientGroup, NoEnv, Pattern(24, 30), "GRP1");
  // Derives the client key for one identity and returns its export record, destroying the key
  // before the return. The identity goes in as four bytes, lowest first: 255 is FF 00 00 00, and
  // 256 is 00 01 00 00. These two values show that more than the first byte counts.
  auto derive = [&](std::uint32_t identity) {
    unsigned char p[4] = {static_cast<unsigned char>(identity), static_cast<unsigned char>(identity >> 8),
                          static_cast<unsigned char>(identity >> 16), static_cast<unsigned char>(identity >> 24)};
    CK_MECHANISM m{nbx::pkcs11::kMechDeriveClient, p, 4};
    CCryptoKey client = session_->Derive(m, group);
    CK_MECHANISM ex{nbx::pkcs11::kMechExport, nullptr, 0};
    // The wrapping key here is a fixed handle that goes with the export mechanism, not a key made
    // by the test.
    CBuffer rec = session_->Wrap(ex, CCryptoKey(nbx::pkcs11::kExportWrapHandle), client);
    session_->Destroy(client);
    return Bytes(rec);
  };
  std::string r1 = derive(255), r2 = derive(255), r3 = derive(256);
  EXPECT_EQ(r1, r2);
  ASSERT_GE(r1.size(), 32u);
  // Only the first 24 bytes are compared: they must change with the identity, and a difference
  // elsewhere in the record would not prove that.
  EXPECT_NE(r1.substr(0, 24), r3.substr(0, 24));
  // Bytes 28 and 29 hold the length of the text that starts at byte 32, low byte first. With 10 00
  // (hex) there, n is 16 and the record must be exactly 48 bytes long.
  std::uint32_t n = static_cast<unsigned char>(r1[28]) | static_cast<unsigned char>(r1[29]) << 8;
  ASSERT_EQ(r1.size(), 32u + n);
  for (std::size_t i = 32; i < r1.size(); ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(r1[i])));
  // Derivation from the serial text (the administration-flow keys): the same text, the same key.
  CCryptoKey master = Make(KeyBase_Kbc, DevZeph, Pattern(32, 60), "KMASTTC");
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE canDerive{CKA_DERIVE, &yes, 1};
  // Done before the first derivation, since the key must carry this permission to act as the base
  // of one.
  session_->SetAttributeValue(master, &canDerive, 1);
  // Derives a key from the serial and returns one fixed block encrypted under it. The ciphertext
  // stands in for the key value in the comparisons below. The generated profile `g` supplies both
  // the mechanism and the template of the derived key.
  auto admin = [&](const std::string& serial) {
    CKeyProfile p(KeyAdminCipherDerived, DevZeph);
    SCryptoKeyProfile g = p.Generate(serial);
    CCryptoKey k = session_->Derive(g.mechanism, g, master);
    CK_MECHANISM c = p.Cipher();
    CBuffer out;
    session_->Encrypt(c, k, Buf(Pattern(16, 0)), out);
    return Bytes(out);
  };
  EXPECT_EQ(admin("SN0001"), admin("SN0001"));
  EXPECT_NE(admin("SN0001"), admin("SN0002"));
}

TEST_F(CryptoTest, CopiesShareTheCardSessionAndDestroyAfterFinalizeOnlyLogs) {
  CCryptoKey k = Make(KeyCipherAES, DevZeph, Pattern(32, 1));
  {
    // Both objects report the same card session handle. Resetting the original must not close it
    // as long as the copy exists, or the encryption below would fail.
    CCryptoSession copy = *session_;
    EXPECT_EQ(static_cast<unsigned long>(*session_), static_cast<unsigned long>(copy));
    session_.reset();
    CK_MECHANISM m = CKeyProfile(KeyCipherAES, DevZeph).Cipher();
    CBuffer out;
    copy.Encrypt(m, k, Buf(Pattern(16, 2)), out);  // the card session lives on in the copy
    EXPECT_EQ(16u, out.Length());
    // Puts a session back from the copy before the copy ends with the block; the rest of the test
    // and the teardown work on `session_`.
    session_ = std::make_unique<CCryptoSession>(copy);
  }
  // The switch is static and so holds for every session. It has to be turned off again, or the
  // Destroy after C_Finalize would do nothing and prove nothing.
  CCryptoSession::SetSimulation(true);
  session_->Destroy(k);
  EXPECT_NE(0u, k.GetHandle());  // simulation: nothing done
  CCryptoSession::SetSimulation(false);
  // From here the module answers calls as uninitialised. Destroy must cope with that and still
  // clear the handle, because keys may be cleaned up after the library has been shut down.
  CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Finalize(nullptr);
  EXPECT_NO_THROW(session_->Destroy(k));
  EXPECT_EQ(0u, k.GetHandle());
  CCryptoKey other(1234);
  CK_ATTRIBUTE label{CKA_LABEL, const_cast<char*>("x"), 1};
  EXPECT_THROW(session_->SetAttributeValue(other, &label, 1), CDravitException);  // other errors raise
}

// The key doesn't come from a wrapped blob: the operator types it as hex at a prompt, and the blob
// passed to Unwrap is the check value the typed key has to match.
TEST_F(CryptoTest, JxbBaseKeyIsTypedAtTheSecurePad) {
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope(ui);
  const std::string key = Pattern(24, 0x21);
  std::string hex;
  for (unsigned char c : key) hex += nbx::format("%02X", c);
  // The check value is the first three bytes of a block of zeros encrypted under the key. It lets
  // a typed key be checked without showing the key itself.
  std::string kcv = Ossl(EVP_des_ede3_ecb(), key, "", std::string(8, '\0')).substr(0, 3);
  CKeyProfile pad(NoKey, DevJxb), base(KeyBase, DevJxb, Buf("jxb_\x7f\0\0\x01"));
  CK_MECHANISM m = pad.Wrap();
  // One answer for each Unwrap below, used in this order: the right key as 48 hex digits, an entry
  // that is too short, and a cancelled prompt.
  ui.answerPrompts({hex, std::string("00"), std::nullopt});
  // Handle 0 stands where the wrapping key would be, since this mechanism has none to use.
  CCryptoKey k = session_->Unwrap(m, CCryptoKey(0), base.Generate(), Buf(kcv));
  ASSERT_NE(0u, k.GetHandle());
  EXPECT_TRUE(ui.records().at(0).promptRequest.secret);
  CK_MECHANISM ecb{CKM_DES3_ECB, nullptr, 0};
  CBuffer out;
  // Encrypts eight zero bytes on the card, the same input as for the check value, so the first
  // three bytes show that the typed key arrived unchanged.
  session_->Encrypt(ecb, k, CBuffer(nullptr, 8, 0), out);
  EXPECT_EQ(kcv, Bytes(out).substr(0, 3));
  EXPECT_THROW(session_->Unwrap(m, CCryptoKey(0), base.Generate(), Buf(kcv)), CDravitException);  // "00"
  EXPECT_THROW(session_->Unwrap(m, CCryptoKey(0), base.Generate(), Buf(kcv)), CDravitException);  // cancelled
}

// The module's own tool sees the key with its identifier, class and type, but neither its value nor
// a wrap of it.
TEST_F(CryptoTest, Pkcs11ToolSeesKeyButNotItsValue) {
  // pkcs11-tool runs as a process of its own, so it can see the key only because this profile
  // stores it on the token and not just in the session.
  ASSERT_NE(0u, Make(KeyBase_Kbc, DevZeph, Pattern(32, 1), "TOOL").GetHandle());
  const std::string module = nbx::pkcs11::kDefaultTokenModule;
  auto list = nbx::test::run({"pkcs11-tool", "--module", module, "--slot", std::to_string(nbx_.slot), "--login",
                              "--pin", nbx::test::toolPin(nbx_.userPin), "--list-objects", "--type", "secrkey"});
  EXPECT_EQ(0, list.exitCode) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("AES")) << list.out;
  EXPECT_NE(std::string::npos, list.out.find("544f4f4c")) << list.out;  // "TOOL"
  auto read = nbx::test::run({"pkcs11-tool", "--module", module, "--slot", std::to_string(nbx_.slot), "--login",
                              "--pin", nbx::test::toolPin(nbx_.userPin), "--read-object", "--type", "secrkey", "--id", "544f4f4c"});
  // A non-zero exit is what is wanted: the tool is logged in with the right PIN and names an
  // existing key, so the refusal concerns the value.
  EXPECT_NE(0, read.exitCode) << read.out;
  // Nor can it wrap the key under a wrapping key of its own making.
  auto gen = nbx::test::run({"pkcs11-tool", "--module", module, "--slot", std::to_string(nbx_.slot), "--login", "--pin",
                             nbx::test::toolPin(nbx_.userPin), "--keygen", "--key-type", "AES:32", "--id", "99", "--usage-wrap",
                             "--label", "kek"});
  // The wrapping key must really exist, or the failed wrap that follows could be put down to a
  // missing key.
  ASSERT_EQ(0, gen.exitCode) << gen.out;
  auto wrap = nbx::test::run({"pkcs11-tool", "--module", module, "--slot", std::to_string(nbx_.slot), "--login", "--pin",
                              nbx::test::toolPin(nbx_.userPin), "--wrap", "--mechanism", "AES-KEY-WRAP-PAD", "--id", "99",
                              "--application-id", "544f4f4c", "--output-file", home_.path("wrapped.bin")});
  EXPECT_NE(0, wrap.exitCode) << wrap.out;
}

// Inside a key index scope, the searches by identifier answer what the token's own search answers
// (asked on a thread without a scope) as keys are made, destroyed and changed.
TEST_F(CryptoTest, SearchesInAKeyIndexScopeAnswerAsTheTokensSearch) {
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY, publicKey = CKO_PUBLIC_KEY, privateKey = CKO_PRIVATE_KEY;
  CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // Makes a token key of 32 bytes through the session, so the index hears of it. The second
  // character of the identifier seeds the value, so identifiers need at least two characters, and
  // "KA" and "KB" get different values.
  auto make = [&](CCryptoSession& s, const char* id, bool isPrivate) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret},
                        {CKA_KEY_TYPE, &generic, sizeof generic},
                        {CKA_TOKEN, &yes, sizeof yes},
                        {CKA_PRIVATE, isPrivate ? &yes : &no, sizeof yes},
                        {CKA_ID, const_cast<char*>(id), std::strlen(id)}};
    CK_MECHANISM m{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
    return s.GenerateKey(m, t, 5, Buf(Pattern(32, static_cast<unsigned char>(id[1]))));
  };
  make(*session_, "KA", true);
  make(*session_, "KB", true);
  make(*session_, "KP", false);
  {
    // The RSA pair shares the identifier "KA" with a secret key, so a search that ignored the
    // class would return the wrong object.
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    unsigned char e[] = {1, 0, 1};
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_PUBLIC_EXPONENT, e, 3},
                          {CKA_ID, const_cast<char*>("KA"), 2}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_ID, const_cast<char*>("KA"), 2}};
    CK_OBJECT_HANDLE hp = 0, hq = 0;
    ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_GenerateKeyPair(
                          *session_, &gen, pub, 4, priv, 3, &hp, &hq));
  }
  // Each search: an identifier, the private flag asked (-1: not asked) and the class.
  struct Search {
    const char* id;
    int flag;
    CK_OBJECT_CLASS* cls;
  };
  // The checks below pick answers by position: 0 is the secret key "KA", 2 is "KN", which has no
  // key at first, and 7 and 8 are the public and private halves of the pair. Add new searches at
  // the end, or those numbers shift.
  const Search searches[] = {{"KA", -1, &secret}, {"KB", -1, &secret},    {"KN", -1, &secret},
                             {"none", -1, &secret}, {"KA", 1, &secret},   {"KP", 1, &secret},
                             {"KP", 0, &secret},  {"KA", -1, &publicKey}, {"KA", -1, &privateKey},
                             {"KB", -1, &publicKey}};
  auto answers = [&] {
    std::vector<CK_OBJECT_HANDLE> out;
    for (const Search& q : searches) {
      std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, q.cls, sizeof secret},
                                     {CKA_ID, const_cast<char*>(q.id), std::strlen(q.id)}};
      if (q.flag >= 0) t.push_back({CKA_PRIVATE, q.flag ? &yes : &no, sizeof yes});
      out.push_back(session_->Find(t.data(), static_cast<CK_ULONG>(t.size())));
    }
    return out;
  };
  // The scope holds only for the thread that opened it, so a new thread asks the token itself.
  // Waiting for the result keeps the two uses of the session from overlapping.
  auto direct = [&] { return std::async(std::launch::async, answers).get(); };
  // Opened after the first keys exist, so the first search has to list keys that are already
  // there. It stays open to the end of the test.
  const CSecretKeyIndexScope index;
  EXPECT_EQ(direct(), answers());
  // Equal answers could both be zero; these two checks show that the pair is really found.
  EXPECT_NE(0u, answers()[7]);
  EXPECT_NE(0u, answers()[8]);
  // "KN" was already answered with zero inside the scope, so a remembered miss must give way once
  // the key is made.
  const CCryptoKey fresh = make(*session_, "KN", true);  // an identifier that had no key
  EXPECT_EQ(fresh.GetHandle(), answers()[2]);
  EXPECT_EQ(direct(), answers());
  // Every secret key of an identifier with its value length: the listing's, and the token's own
  // search (on a thread without a scope).
  using Listed = std::vector<std::pair<CK_OBJECT_HANDLE, CK_ULONG>>;
  auto listed = [&](const char* id) {
    Listed out;
    // A null result means the index has nothing to offer for this identifier and is treated as an
    // empty list.
    if (const auto* keys = kelvet::IndexedSecretKeys(*session_, id, std::strlen(id)))
      for (const SIndexedKey& k : *keys) out.emplace_back(k.handle, k.valueLength);
    return out;
  };
  // The reference for `listed`: it runs the raw search on a thread without a scope and reads each
  // key's length from the token. Handles stay in the order the token gives them, so comparing the
  // two also compares the order.
  auto searched = [&](const char* id) {
    return std::async(std::launch::async, [&] {
             CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
             CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_ID, const_cast<char*>(id), std::strlen(id)}};
             Listed out;
             CK_OBJECT_HANDLE h[8];
             CK_ULONG n = 0;
             if (f->C_FindObjectsInit(*session_, t, 2) != CKR_OK) return out;
             while (f->C_FindObjects(*session_, h, 8, &n) == CKR_OK && n > 0)
               for (CK_ULONG i = 0; i < n; ++i) {
                 CK_ULONG length = 0;
                 CK_ATTRIBUTE a{CKA_VALUE_LEN, &length, sizeof length};
                 f->C_GetAttributeValue(*session_, h[i], &a, 1);
                 out.emplace_back(h[i], length);
               }
             // Ends the search. A session can run only one at a time, so a search left open would
             // make the next one on this session fail.
             f->C_FindObjectsFinal(*session_);
             return out;
           }).get();
  };
  CCryptoKey second = make(*session_, "KA", true);  // a second key of an identifier
  EXPECT_EQ(direct(), answers());
  EXPECT_EQ(2u, searched("KA").size());
  EXPECT_EQ(searched("KA"), listed("KA"));
  EXPECT_EQ((Listed{{fresh.GetHandle(), 32}}), listed("KN"));
  // Find answers with the first match, so this is the older of the two "KA" keys. Destroying it
  // must bring the second one forward, not leave an empty answer.
  CCryptoKey first(answers()[0]);
  session_->Destroy(first);
  EXPECT_EQ(second.GetHandle(), answers()[0]);
  EXPECT_EQ(direct(), answers());
  EXPECT_EQ(searched("KA"), listed("KA"));
  // Made as a non-private key and beside an existing "KB", so the index has to fit it in where the
  // token's own search would show it.
  std::async(std::launch::async, [&] { make(*session_, "KB", false); }).get();  // on another thread
  EXPECT_EQ(direct(), answers());
  // The index answers without the token: a key made through the raw function list stays unseen
  // until the index is dropped.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret},     {CKA_KEY_TYPE, &generic, sizeof generic},
                      {CKA_TOKEN, &yes, sizeof yes},           {CKA_ID, const_cast<char*>("KR"), 2},
                      {CKA_VALUE, const_cast<char*>("0123456789abcdef"), 16}};
  CK_OBJECT_HANDLE raw = 0;
  ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_CreateObject(*session_, t, 5, &raw));
  EXPECT_EQ(0u, session_->Find(Buf("KR")).GetHandle());
  // Drops the listing, so the next search has to read the token again and finds the key made
  // behind the index's back.
  kelvet::ForgetSecretKeyIndex();
  EXPECT_EQ(raw, session_->Find(Buf("KR")).GetHandle());
}

// A listing follows the keys made, renamed and destroyed and the sessions closed on other threads
// without listing again (a key made through the raw function list stays unseen until a change it
// cannot follow), and answers as the token's own search.
TEST_F(CryptoTest, AKeyIndexFollowsTheKeyChangesOfOtherThreads) {
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
  CK_BBOOL yes = CK_TRUE;
  CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
  auto make = [&](const char* id) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret},
                        {CKA_KEY_TYPE, &generic, sizeof generic},
                        {CKA_TOKEN, &yes, sizeof yes},
                        {CKA_ID, const_cast<char*>(id), std::strlen(id)}};
    CK_MECHANISM m{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
    return session_->GenerateKey(m, t, 4, Buf(Pattern(32, static_cast<unsigned char>(id[1]))));
  };
  // Runs the body on a new thread and waits for it. The changes therefore happen one after
  // another, and an exception from the body reaches the test through get().
  auto elsewhere = [](const std::function<void()>& body) { std::async(std::launch::async, body).get(); };
  auto rename = [&](const CCryptoKey& k, const char* id) {
    CK_ATTRIBUTE t{CKA_ID, const_cast<char*>(id), std::strlen(id)};
    session_->SetAttributeValue(k, &t, 1);
  };
  using Handles = std::vector<CK_OBJECT_HANDLE>;
  // Asks the index for the handles of an identifier. With `inTokenOrder` they must come as the
  // token lists them; without it the order is left open, and the test sorts before comparing.
  auto listed = [&](const char* id, bool inTokenOrder) {
    Handles out;
    if (const auto* keys = kelvet::IndexedSecretKeys(*session_, id, std::strlen(id), inTokenOrder))
      for (const SIndexedKey& k : *keys) out.push_back(k.handle);
    return out;
  };
  auto searched = [&](const char* id) {
    return std::async(std::launch::async, [&] {
             CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_ID, const_cast<char*>(id), std::strlen(id)}};
             Handles out;
             CK_OBJECT_HANDLE h[8];
             CK_ULONG n = 0;
             if (f->C_FindObjectsInit(*session_, t, 2) != CKR_OK) return out;
             while (f->C_FindObjects(*session_, h, 8, &n) == CKR_OK && n > 0) out.insert(out.end(), h, h + n);
             f->C_FindObjectsFinal(*session_);
             return out;
           }).get();
  };
  auto sorted = [](Handles h) {
    std::sort(h.begin(), h.end());
    return h;
  };
  CCryptoKey a = make("KA");
  const CSecretKeyIndexScope index;
  // This search makes the listing, and it has to come before the raw key is created: a later first
  // listing would include "KR" and spoil the check near the end.
  EXPECT_EQ((Handles{a.GetHandle()}), listed("KA", true));
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret},     {CKA_KEY_TYPE, &generic, sizeof generic},
                      {CKA_TOKEN, &yes, sizeof yes},           {CKA_ID, const_cast<char*>("KR"), 2},
                      {CKA_VALUE, const_cast<char*>("0123456789abcdef"), 16}};
  CK_OBJECT_HANDLE raw = 0;
  // This key is the marker for the whole test. The index doesn't hear of it, so it would show up
  // only if the listing were made again; as long as "KR" is not found, every change so far was
  // followed without that.
  ASSERT_EQ(CKR_OK, f->C_CreateObject(*session_, t, 5, &raw));
  CCryptoKey b;
  elsewhere([&] { b = make("KB"); });
  EXPECT_EQ((Handles{b.GetHandle()}), listed("KB", true));
  elsewhere([&] { rename(b, "KA"); });  // beside another key: their order is the token's
  EXPECT_TRUE(listed("KB", true).empty());
  EXPECT_EQ(sorted(searched("KA")), sorted(listed("KA", false)));
  EXPECT_EQ(searched("KA"), listed("KA", true));
  elsewhere([&] { session_->Destroy(a); });
  // After `a` is gone, the renamed key must stand alone under "KA", under its new identifier and
  // with its old handle.
  EXPECT_EQ((Handles{b.GetHandle()}), listed("KA", true));
  EXPECT_EQ(searched("KA"), listed("KA", true));
  CCryptoKey c;
  // Three changes pile up before the index is asked again, and they must be applied in order: the
  // key may remain under neither the old nor the new identifier.
  elsewhere([&] {
    c = make("KC");
    rename(c, "KD");
    session_->Destroy(c);  // made, changed and gone before the next search
  });
  EXPECT_TRUE(listed("KC", true).empty());
  EXPECT_TRUE(listed("KD", true).empty());
  // A session closed on another thread takes its own session keys with it, and no other session's.
  CK_BBOOL no = CK_FALSE;
  // Makes a key that lives only as long as the session it is made in. Both sessions use the same
  // identifier, so dropping by identifier instead of by session would lose the wrong key.
  auto sessionKey = [&](CCryptoSession& s) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &secret, sizeof secret},
                        {CKA_KEY_TYPE, &generic, sizeof generic},
                        {CKA_TOKEN, &no, sizeof no},
                        {CKA_ID, const_cast<char*>("KS"), 2}};
    CK_MECHANISM m{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
    return s.GenerateKey(m, t, 4, Buf(Pattern(32, 'S')));
  };
  const CCryptoKey kept = sessionKey(*session_);
  EXPECT_EQ((Handles{kept.GetHandle()}), listed("KS", true));
  elsewhere([&] {
    // A second session on the same token, covered by the login already in place. It closes when
    // the lambda ends, and its key goes with it.
    CCryptoSession other(session_->GetSlotNumber());
    sessionKey(other);
  });
  EXPECT_EQ((Handles{kept.GetHandle()}), listed("KS", true));
  EXPECT_EQ(searched("KS"), listed("KS", true));
  EXPECT_EQ(0u, session_->Find(Buf("KR")).GetHandle());  // never listed again
  // Reports a change without saying which, so the index can't follow it and has to list the token
  // again; "KR" then appears.
  elsewhere([] { kelvet::NoteTokenKeysChanged(); });
  EXPECT_EQ(raw, session_->Find(Buf("KR")).GetHandle());
  EXPECT_EQ(searched("KA"), listed("KA", true));
}

// A listing made before the login lists again at the first search after it, with the private keys
// the login shows; a listing made after it keeps them.
TEST_F(CryptoTest, AKeyIndexScopeOpenBeforeTheLoginSeesThePrivateKeysAfterIt) {
  const std::string module = nbx::pkcs11::kDefaultTokenModule;
  // The tool takes identifiers as hex: 50 is the letter P and 51 is Q, which is how the searches
  // below name them.
  for (const char* id : {"50", "51"}) {  // "P", "Q": a private and a public key made by another process
    std::vector<std::string> gen = {"pkcs11-tool", "--module", module, "--slot", std::to_string(second_.slot),
                                    "--login", "--pin", nbx::test::toolPin(second_.userPin), "--keygen", "--key-type", "GENERIC:32",
                                    "--id", id, "--label", id};
    if (std::string(id) == "50") gen.push_back("--private");
    auto made = nbx::test::run(gen);
    ASSERT_EQ(0, made.exitCode) << made.out;
  }
  // Deliberately without a login. The fixture logs in to the first token only, and the state check
  // that follows makes sure this session is still a public one.
  CCryptoSession other(secondIndex_);
  CK_SESSION_INFO info{};
  ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_GetSessionInfo(other, &info));
  ASSERT_EQ(static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION), info.state);
  auto found = [&](const char* id) { return other.Find(Buf(id)).GetHandle(); };
  auto direct = [&](const char* id) { return std::async(std::launch::async, [&] { return found(id); }).get(); };
  const CSecretKeyIndexScope index;
  // Private objects are hidden before the login, so this zero is a correct answer at this point,
  // but one the index must not keep afterwards.
  EXPECT_EQ(0u, found("P"));
  EXPECT_NE(0u, found("Q"));
  // The same session is searched from a thread without a scope, so both answers see the same login
  // state and differ only in whether the index is used.
  EXPECT_EQ(direct("Q"), found("Q"));
  Login(other, second_);
  EXPECT_NE(0u, found("P"));
  EXPECT_EQ(direct("P"), found("P"));
  EXPECT_EQ(direct("Q"), found("Q"));
  ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Logout(other));  // held back
  // After the logout call, the index and the token's own search must still give the same answer
  // for the private key.
  EXPECT_EQ(direct("P"), found("P"));
}

}  // namespace
