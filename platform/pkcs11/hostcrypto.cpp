// Host-side ciphers of the card stand-in (OpenSSL), used on values read through the trusted key.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "cardimpl.h"

namespace nbx::pkcs11::detail {

void Secret::wipe() {
  if (!b_.empty()) OPENSSL_cleanse(b_.data(), b_.size());
  b_.clear();
}

void Secret::resize(std::size_t n) {
  if (n < b_.size()) OPENSSL_cleanse(b_.data() + n, b_.size() - n);
  std::vector<unsigned char> nb(n);
  if (std::size_t keep = std::min(n, b_.size())) std::memcpy(nb.data(), b_.data(), keep);
  wipe();
  b_ = std::move(nb);
}

void wipeBytes(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

void wipeString(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool cardWrapMechanism(CK_MECHANISM_TYPE m) {
  switch (m) {
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
    case CKM_AES_KEY_WRAP:
    case CKM_AES_KEY_WRAP_PAD:
      return true;
    default:
      return false;
  }
}

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const EVP_CIPHER* aesCipher(CK_MECHANISM_TYPE m, std::size_t keyLen) {
  switch (m) {
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
      return keyLen == 16 ? EVP_aes_128_cbc() : keyLen == 24 ? EVP_aes_192_cbc() : keyLen == 32 ? EVP_aes_256_cbc() : nullptr;
    case CKM_AES_KEY_WRAP:
      return keyLen == 16 ? EVP_aes_128_wrap() : keyLen == 24 ? EVP_aes_192_wrap() : keyLen == 32 ? EVP_aes_256_wrap() : nullptr;
    case CKM_AES_KEY_WRAP_PAD:
      return keyLen == 16 ? EVP_aes_128_wrap_pad()
             : keyLen == 24 ? EVP_aes_192_wrap_pad()
             : keyLen == 32 ? EVP_aes_256_wrap_pad()
                            : nullptr;
    default:
      return nullptr;
  }
}

// The provider's implementation of a cipher, fetched once: a legacy EVP_CIPHER given to
// EVP_CipherInit_ex is looked up again on every call.
const EVP_CIPHER* fetched(const EVP_CIPHER* legacy) {
  static std::mutex mu;
  // Never freed: the ciphers serve to the program's end.
  static auto* cache = new std::map<const EVP_CIPHER*, EVP_CIPHER*>;
  std::lock_guard<std::mutex> g(mu);
  auto it = cache->find(legacy);
  if (it != cache->end()) return it->second ? it->second : legacy;
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(legacy), nullptr);
  cache->emplace(legacy, c);
  return c ? c : legacy;
}

}  // namespace

CK_RV hostCipher(const CK_MECHANISM& mech, const Secret& key, const unsigned char* in, std::size_t n,
                 bool encrypt, Secret& out) {
  const EVP_CIPHER* cipher = nullptr;
  std::size_t ivLen = 0;
  bool pad = false;
  switch (mech.mechanism) {
    case CKM_DES3_ECB:
      cipher = key.size() == 24 ? EVP_des_ede3_ecb() : key.size() == 16 ? EVP_des_ede_ecb() : nullptr;
      break;
    case CKM_DES3_CBC:
      cipher = key.size() == 24 ? EVP_des_ede3_cbc() : key.size() == 16 ? EVP_des_ede_cbc() : nullptr;
      ivLen = 8;
      break;
    case CKM_AES_CBC:
      cipher = aesCipher(mech.mechanism, key.size());
      ivLen = 16;
      break;
    case CKM_AES_CBC_PAD:
      cipher = aesCipher(mech.mechanism, key.size());
      ivLen = 16;
      pad = true;
      break;
    case CKM_AES_KEY_WRAP:
    case CKM_AES_KEY_WRAP_PAD:
      cipher = aesCipher(mech.mechanism, key.size());
      break;
    default:
      return CKR_MECHANISM_INVALID;
  }
  if (!cipher) return CKR_KEY_SIZE_RANGE;
  cipher = fetched(cipher);
  if (ivLen && (mech.pParameter == nullptr || mech.ulParameterLen != ivLen)) return CKR_MECHANISM_PARAM_INVALID;
  const bool block = mech.mechanism != CKM_AES_KEY_WRAP && mech.mechanism != CKM_AES_KEY_WRAP_PAD;
  if (block && !pad) {
    std::size_t bs = mech.mechanism == CKM_DES3_ECB || mech.mechanism == CKM_DES3_CBC ? 8 : 16;
    if (n % bs) return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return CKR_HOST_MEMORY;
  if (!block) EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), ivLen ? static_cast<const unsigned char*>(mech.pParameter) : nullptr,
                        encrypt ? 1 : 0) != 1)
    return CKR_FUNCTION_FAILED;
  if (block) EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  Secret buf(n + 32);
  int len = 0, fin = 0;
  if (EVP_CipherUpdate(ctx.get(), buf.data(), &len, in, static_cast<int>(n)) != 1)
    return encrypt ? CKR_FUNCTION_FAILED : CKR_WRAPPED_KEY_INVALID;
  if (EVP_CipherFinal_ex(ctx.get(), buf.data() + len, &fin) != 1)
    return encrypt ? CKR_FUNCTION_FAILED : CKR_WRAPPED_KEY_INVALID;
  buf.resize(static_cast<std::size_t>(len + fin));
  out = std::move(buf);
  return CKR_OK;
}

CK_RV kwpWrap(const Secret& kek, const unsigned char* in, std::size_t n, Secret& out) {
  CK_MECHANISM m{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  return hostCipher(m, kek, in, n, true, out);
}

KwpUnwrap::~KwpUnwrap() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

CK_RV KwpUnwrap::init(const Secret& kek) {
  const EVP_CIPHER* ecb = kek.size() == 16 ? EVP_aes_128_ecb()
                          : kek.size() == 24 ? EVP_aes_192_ecb()
                          : kek.size() == 32 ? EVP_aes_256_ecb()
                                             : nullptr;
  if (!ecb) return CKR_KEY_SIZE_RANGE;
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
  auto* ctx = EVP_CIPHER_CTX_new();
  ctx_ = ctx;
  if (!ctx) return CKR_HOST_MEMORY;
  if (EVP_DecryptInit_ex(ctx, fetched(ecb), nullptr, kek.data(), nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    ctx_ = nullptr;
    return CKR_FUNCTION_FAILED;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return CKR_OK;
}

// The unwrap of RFC 3394 (its 6n steps) and the checks of RFC 5649 on the result, each step one
// block of the provider's AES (its key wrap ciphers run AES in software).
CK_RV KwpUnwrap::operator()(const unsigned char* in, std::size_t n, Secret& out) const {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  if (!ctx) return CKR_FUNCTION_FAILED;
  if (n == 0) {
    out = Secret();
    return CKR_OK;
  }
  if (n < 16 || n % 8 || n >= (std::size_t{1} << 31)) return CKR_WRAPPED_KEY_INVALID;
  const std::size_t semis = n / 8 - 1;  // semiblocks of the padded value
  Secret value(in + 8, n - 8);
  unsigned char b[16];
  std::memcpy(b, in, 8);  // A
  if (semis == 1) {
    std::memcpy(b + 8, in + 8, 8);
    if (EVP_Cipher(ctx, b, b, 16) <= 0) return CKR_FUNCTION_FAILED;
    std::memcpy(value.data(), b + 8, 8);
  } else {
    std::uint64_t t = 6 * semis;
    for (int j = 0; j < 6; ++j) {
      for (std::size_t i = semis; i >= 1; --i, --t) {
        for (int k = 0; k < 8; ++k) b[7 - k] ^= static_cast<unsigned char>(t >> (8 * k));
        unsigned char* r = value.data() + (i - 1) * 8;
        std::memcpy(b + 8, r, 8);
        if (EVP_Cipher(ctx, b, b, 16) <= 0) {
          wipeBytes(b, sizeof b);
          return CKR_FUNCTION_FAILED;
        }
        std::memcpy(r, b + 8, 8);
      }
    }
  }
  static const unsigned char kAiv[4] = {0xA6, 0x59, 0x59, 0xA6};
  const std::size_t len = (std::size_t{b[4]} << 24) | (std::size_t{b[5]} << 16) | (std::size_t{b[6]} << 8) | b[7];
  const bool aivOk = CRYPTO_memcmp(b, kAiv, 4) == 0;
  wipeBytes(b, sizeof b);
  if (!aivOk || len <= 8 * (semis - 1) || len > 8 * semis) return CKR_WRAPPED_KEY_INVALID;
  static const unsigned char kZeros[8] = {};
  if (CRYPTO_memcmp(value.data() + len, kZeros, 8 * semis - len) != 0) return CKR_WRAPPED_KEY_INVALID;
  value.resize(len);
  out = std::move(value);
  return CKR_OK;
}

CK_RV kwpUnwrap(const Secret& kek, const unsigned char* in, std::size_t n, Secret& out) {
  KwpUnwrap u;
  CK_RV rv = u.init(kek);
  return rv == CKR_OK ? u(in, n, out) : rv;
}

CK_RV hmacSha256(const Secret& key, const unsigned char* in, std::size_t n, unsigned char out[32]) {
  unsigned int len = 32;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), in, n, out, &len)) return CKR_FUNCTION_FAILED;
  return CKR_OK;
}

CK_RV privateKeyParts(const Secret& pkcs8, std::vector<std::vector<unsigned char>>& parts,
                      std::vector<CK_ATTRIBUTE>& attrs) {
  const unsigned char* p = pkcs8.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  if (!key) return CKR_WRAPPED_KEY_INVALID;
  static const struct {
    const char* name;
    CK_ATTRIBUTE_TYPE type;
  } kParts[] = {{"n", CKA_MODULUS},         {"e", CKA_PUBLIC_EXPONENT}, {"d", CKA_PRIVATE_EXPONENT},
                {"rsa-factor1", CKA_PRIME_1}, {"rsa-factor2", CKA_PRIME_2}, {"rsa-exponent1", CKA_EXPONENT_1},
                {"rsa-exponent2", CKA_EXPONENT_2}, {"rsa-coefficient1", CKA_COEFFICIENT}};
  parts.clear();
  parts.reserve(std::size(kParts));
  CK_RV rv = CKR_OK;
  for (const auto& k : kParts) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, k.name, &bn) != 1) {
      rv = CKR_WRAPPED_KEY_INVALID;
      break;
    }
    std::vector<unsigned char> b(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    BN_clear_free(bn);
    parts.push_back(std::move(b));
    attrs.push_back({k.type, parts.back().data(), parts.back().size()});
  }
  EVP_PKEY_free(key);
  return rv;
}

CK_RV randomBytes(unsigned char* out, std::size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV hostCipherLength(const CK_MECHANISM& mech, std::size_t keyLen, std::size_t n, std::size_t* out) {
  const bool des = mech.mechanism == CKM_DES3_ECB || mech.mechanism == CKM_DES3_CBC;
  if (!cardWrapMechanism(mech.mechanism)) return CKR_MECHANISM_INVALID;
  if (des ? keyLen != 16 && keyLen != 24 : keyLen != 16 && keyLen != 24 && keyLen != 32) return CKR_KEY_SIZE_RANGE;
  std::size_t ivLen = mech.mechanism == CKM_DES3_CBC ? 8 : mech.mechanism == CKM_AES_CBC || mech.mechanism == CKM_AES_CBC_PAD ? 16 : 0;
  if (ivLen && (mech.pParameter == nullptr || mech.ulParameterLen != ivLen)) return CKR_MECHANISM_PARAM_INVALID;
  switch (mech.mechanism) {
    case CKM_AES_CBC_PAD:
      *out = (n / 16 + 1) * 16;
      return CKR_OK;
    case CKM_AES_KEY_WRAP:
      if (n < 16 || n % 8) return CKR_FUNCTION_FAILED;
      *out = n + 8;
      return CKR_OK;
    case CKM_AES_KEY_WRAP_PAD:
      if (n == 0) return CKR_FUNCTION_FAILED;
      *out = (n + 7) / 8 * 8 + 8;
      return CKR_OK;
    default:
      if (n % (des ? 8 : 16)) return CKR_DATA_LEN_RANGE;
      *out = n;
      return CKR_OK;
  }
}

}  // namespace nbx::pkcs11::detail
