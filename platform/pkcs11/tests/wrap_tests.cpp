// The card stand-in's wraps: what it keeps of each key's checks follows the key, and the trusted
// key's unwrap matches OpenSSL's.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

#include "cardimpl.h"
#include "platform/pkcs11/card.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Pattern(std::size_t n, unsigned char start) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + i * 7);
  return b;
}

// OpenSSL's AES key wrap with padding of `in` (wrap) or its unwrap; nullopt when refused.
std::optional<Bytes> OsslKwp(const Bytes& kek, const Bytes& in, bool wrap) {
  const EVP_CIPHER* c = kek.size() == 16 ? EVP_aes_128_wrap_pad() : kek.size() == 24 ? EVP_aes_192_wrap_pad()
                                                                                     : EVP_aes_256_wrap_pad();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  Bytes out(in.size() + 32);
  int n = 0, f = 0;
  bool ok = EVP_CipherInit_ex(ctx, c, nullptr, kek.data(), nullptr, wrap ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &f) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<std::size_t>(n + f));
  return out;
}

TEST(TrustedUnwrap, MatchesOpenSslOnEveryLengthAndRefusesWhatItRefuses) {
  using nbx::pkcs11::detail::Secret;
  for (std::size_t kl : {16u, 24u, 32u}) {
    const Bytes kek = Pattern(kl, 9);
    const Secret k(kek.data(), kek.size());
    auto check = [&](const Bytes& blob, const std::string& what) {
      Secret got;
      CK_RV rv = nbx::pkcs11::detail::kwpUnwrap(k, blob.data(), blob.size(), got);
      auto want = OsslKwp(kek, blob, false);
      ASSERT_EQ(want.has_value(), rv == CKR_OK) << what << " key " << kl;
      if (want)
        EXPECT_EQ(*want, Bytes(got.data(), got.data() + got.size())) << what;
      else
        EXPECT_EQ(static_cast<CK_RV>(CKR_WRAPPED_KEY_INVALID), rv) << what;
    };
    for (std::size_t n = 1; n <= 72; ++n) {
      const Bytes blob = *OsslKwp(kek, Pattern(n, 3), true);
      check(blob, "length " + std::to_string(n));
      for (std::size_t at : {std::size_t{0}, std::size_t{4}, std::size_t{7}, blob.size() - 1}) {
        Bytes bad = blob;
        bad[at] ^= 0x01;  // the integrity value, the length, the last byte
        check(bad, "length " + std::to_string(n) + " flipped at " + std::to_string(at));
      }
      check(Bytes(blob.begin(), blob.end() - 8), "cut by a semiblock");
      check(Bytes(blob.begin(), blob.end() - 1), "cut by a byte");
    }
    check(Bytes(8, 0xa6), "one semiblock");
  }
  // The padding bytes must be zero: a value of 5 bytes wrapped with its padding set.
  const Bytes kek = Pattern(32, 1);
  const Secret k(kek.data(), kek.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes block = {0xA6, 0x59, 0x59, 0xA6, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 9}, enc(32);
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kek.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, enc.data(), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  enc.resize(16);
  Secret out;
  EXPECT_EQ(static_cast<CK_RV>(CKR_WRAPPED_KEY_INVALID), nbx::pkcs11::detail::kwpUnwrap(k, enc.data(), 16, out));
  block[15] = 0;  // the same with zero padding unwraps
  ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kek.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, enc.data(), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(CKR_OK, nbx::pkcs11::detail::kwpUnwrap(k, enc.data(), 16, out));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), Bytes(out.data(), out.data() + out.size()));
}

// A DES3-ECB wrap through the stand-in: what the card answers for the keys as they are now.
class CardWrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nbx_ = nbx::test::makeToken("NBX");
    second_ = nbx::test::makeToken("SECOND");
    ASSERT_FALSE(second_.label.empty());
    ASSERT_EQ(CKR_OK, C_GetFunctionList(&f_));
    ASSERT_EQ(CKR_OK, f_->C_Initialize(nullptr));
    user_ = Open(nbx_.slot, true);
  }
  void TearDown() override { f_->C_Finalize(nullptr); }

  CK_SESSION_HANDLE Open(CK_SLOT_ID slot, bool login) {
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(CKR_OK, f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s));
    if (login) {
      auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(nbx_.userPin.data());
      EXPECT_EQ(CKR_OK, f_->C_Login(s, CKU_USER, pin, nbx_.userPin.size()));
    }
    return s;
  }
  // A secret key made through the stand-in (a private token key unless `session`).
  CK_OBJECT_HANDLE Key(CK_SESSION_HANDLE s, CK_KEY_TYPE type, const Bytes& value, bool wrap, bool session = false) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL w = wrap ? CK_TRUE : CK_FALSE, token = session ? CK_FALSE : CK_TRUE;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls},
                                   {CKA_KEY_TYPE, &type, sizeof type},
                                   {CKA_TOKEN, &token, 1},
                                   {CKA_WRAP, &w, 1},
                                   {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(CKR_OK, f_->C_CreateObject(s, t.data(), t.size(), &h));
    return h;
  }
  CK_RV Wrap(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE kek, CK_OBJECT_HANDLE key, Bytes* out = nullptr) {
    CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
    Bytes b(256);
    CK_ULONG n = b.size();
    CK_RV rv = f_->C_WrapKey(s, &m, kek, key, b.data(), &n);
    b.resize(rv == CKR_OK ? n : 0);
    if (out) *out = b;
    return rv;
  }
  static Bytes Des3Ecb(const Bytes& key, const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 8);
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  CK_RV SetWrap(CK_OBJECT_HANDLE h, bool on) {
    CK_BBOOL v = on ? CK_TRUE : CK_FALSE;
    CK_ATTRIBUTE a{CKA_WRAP, &v, 1};
    return f_->C_SetAttributeValue(user_, h, &a, 1);
  }

  nbx::test::TempHome home_;
  nbx::test::Token nbx_, second_;
  CK_FUNCTION_LIST_PTR f_ = nullptr;
  CK_SESSION_HANDLE user_ = 0;
};

TEST_F(CardWrapTest, CkaWrapSetThroughTheStandInDecidesTheNextWrap) {
  const Bytes kekValue = Pattern(24, 5), value = Pattern(32, 40);
  CK_OBJECT_HANDLE kek = Key(user_, CKK_DES3, kekValue, true), key = Key(user_, CKK_AES, value, false);
  Bytes first, again;
  ASSERT_EQ(CKR_OK, Wrap(user_, kek, key, &first));
  ASSERT_EQ(CKR_OK, Wrap(user_, kek, key, &again));
  EXPECT_EQ(Des3Ecb(kekValue, value), first);
  EXPECT_EQ(first, again);
  ASSERT_EQ(CKR_OK, SetWrap(kek, false));
  EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_FUNCTION_NOT_PERMITTED), Wrap(user_, kek, key));
  ASSERT_EQ(CKR_OK, SetWrap(kek, true));
  EXPECT_EQ(CKR_OK, Wrap(user_, kek, key));
  // Only a secret key is wrapped, and only by a key that may wrap.
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &no, 1}, {CKA_VALUE, first.data(), 8}};
  CK_OBJECT_HANDLE data = 0;
  ASSERT_EQ(CKR_OK, f_->C_CreateObject(user_, t, 3, &data));
  EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_NOT_WRAPPABLE), Wrap(user_, kek, data));
  EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_FUNCTION_NOT_PERMITTED), Wrap(user_, key, kek));
}

// A wrapping key used again for fresh keys (one per message): each key is checked and read from the
// module, the wrapping key's value is the one it has now.
TEST_F(CardWrapTest, AWrappingKeyUsedForFreshKeysAnswersForEachKeyAsItIs) {
  const Bytes kekValue = Pattern(24, 5);
  CK_OBJECT_HANDLE kek = Key(user_, CKK_DES3, kekValue, true);
  for (unsigned char i = 0; i < 4; ++i) {
    const Bytes value = Pattern(24, static_cast<unsigned char>(60 + i));
    CK_OBJECT_HANDLE fresh = Key(user_, CKK_DES3, value, false, true);
    Bytes wrapped;
    ASSERT_EQ(CKR_OK, Wrap(user_, kek, fresh, &wrapped));
    EXPECT_EQ(Des3Ecb(kekValue, value), wrapped) << int(i);
    ASSERT_EQ(CKR_OK, f_->C_DestroyObject(user_, fresh));
    EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_HANDLE_INVALID), Wrap(user_, kek, fresh)) << int(i);
  }
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  unsigned char bytes[8] = {};
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &no, 1}, {CKA_VALUE, bytes, 8}};
  CK_OBJECT_HANDLE data = 0;
  ASSERT_EQ(CKR_OK, f_->C_CreateObject(user_, t, 3, &data));
  EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_NOT_WRAPPABLE), Wrap(user_, kek, data));
  CK_OBJECT_HANDLE fresh = Key(user_, CKK_AES, Pattern(32, 9), false, true);
  ASSERT_EQ(CKR_OK, SetWrap(kek, false));
  EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_FUNCTION_NOT_PERMITTED), Wrap(user_, kek, fresh));
  ASSERT_EQ(CKR_OK, SetWrap(kek, true));
  Bytes wrapped;
  ASSERT_EQ(CKR_OK, Wrap(user_, kek, fresh, &wrapped));
  EXPECT_EQ(Des3Ecb(kekValue, Pattern(32, 9)), wrapped);
  // A wrapping key destroyed after its value was read answers as a handle that went.
  ASSERT_EQ(CKR_OK, f_->C_DestroyObject(user_, kek));
  EXPECT_EQ(static_cast<CK_RV>(CKR_WRAPPING_KEY_HANDLE_INVALID), Wrap(user_, kek, fresh));
}

// A destroyed key's handle answers nothing more, and after C_Finalize the module numbers its objects
// anew: a handle once wrapped with comes back on a key of the same type that may not wrap.
TEST_F(CardWrapTest, AHandleOfAKeyThatWentIsCheckedOnItsNewObject) {
  const Bytes value = Pattern(32, 40);
  CK_OBJECT_HANDLE key = Key(user_, CKK_AES, value, false, true);
  CK_OBJECT_HANDLE gone = Key(user_, CKK_DES3, Pattern(24, 5), true, true);
  ASSERT_EQ(CKR_OK, Wrap(user_, gone, key));
  ASSERT_EQ(CKR_OK, f_->C_DestroyObject(user_, gone));
  EXPECT_EQ(static_cast<CK_RV>(CKR_WRAPPING_KEY_HANDLE_INVALID), Wrap(user_, gone, key));
  CK_OBJECT_HANDLE kek = Key(user_, CKK_DES3, Pattern(24, 5), true, true);
  ASSERT_EQ(CKR_OK, Wrap(user_, kek, key));
  // A new run of the module, whose handles count from the start again: keys are made until one has
  // the wrapping key's handle.
  ASSERT_EQ(CKR_OK, f_->C_Finalize(nullptr));
  ASSERT_EQ(CKR_OK, f_->C_Initialize(nullptr));
  user_ = Open(nbx_.slot, true);
  CK_OBJECT_HANDLE key2 = Key(user_, CKK_AES, value, false, true), reused = 0;
  while ((reused = Key(user_, CKK_DES3, Pattern(24, 1), false, true)) < kek && reused != 0) {
  }
  ASSERT_EQ(kek, reused) << "the module no longer numbers its objects anew";
  EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_FUNCTION_NOT_PERMITTED), Wrap(user_, reused, key2));
}

// A session's objects go with it, and a session of another login state (the other token, where no
// user is logged in) gets the answer it got before any wrap was made with the keys.
TEST_F(CardWrapTest, WrapsInSessionsOfOtherLoginStatesAnswerAsTheModuleDoes) {
  CK_OBJECT_HANDLE kek = Key(user_, CKK_DES3, Pattern(24, 5), true), key = Key(user_, CKK_AES, Pattern(32, 40), false);
  CK_SESSION_HANDLE other = Open(second_.slot, false);
  const CK_RV before = Wrap(other, kek, key);
  EXPECT_NE(CKR_OK, before);
  ASSERT_EQ(CKR_OK, Wrap(user_, kek, key));
  EXPECT_EQ(before, Wrap(other, kek, key));
  // A session key goes with its session.
  CK_SESSION_HANDLE own = Open(nbx_.slot, false);
  CK_OBJECT_HANDLE sessionKey = Key(own, CKK_AES, Pattern(32, 7), false, true);
  ASSERT_EQ(CKR_OK, Wrap(user_, kek, sessionKey));
  ASSERT_EQ(CKR_OK, f_->C_CloseSession(own));
  EXPECT_EQ(static_cast<CK_RV>(CKR_KEY_HANDLE_INVALID), Wrap(user_, kek, sessionKey));
  // With the token's last session the module logs the user out: a public session cannot wrap
  // with the private keys' handles.
  ASSERT_EQ(CKR_OK, f_->C_CloseAllSessions(nbx_.slot));
  CK_SESSION_HANDLE loggedOut = Open(nbx_.slot, false);
  EXPECT_EQ(static_cast<CK_RV>(CKR_WRAPPING_KEY_HANDLE_INVALID), Wrap(loggedOut, kek, key));
}

}  // namespace
