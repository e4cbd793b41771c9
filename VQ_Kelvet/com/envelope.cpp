/*
 * Builds, checks and opens sealed SNMP messages, whose last binding is a seal with a MAC, a nonce
 * and wrapped keys. SealedBytes turns the bindings and the seal's header into one byte string,
 * Hmac signs it and EncodeSeal packs the result. OpenRequest goes the other way: it decodes the
 * seal, unwraps the keys, checks the MAC and deciphers the values of a SET; SealAnswer then signs
 * the reply with the same integrity key. The functions in soft keep cipher, MAC and random state
 * per thread, so they need no lock.
 */
#include "kelvet/envelope.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kelvet/snmpmibobject.h"

namespace kelvet {

// The vector of the key-profile table ("NBXAESIV01234567").
const unsigned char kAesWrapIv[16] = {0x4E, 0x42, 0x58, 0x41, 0x45, 0x53, 0x49, 0x56,
                                      0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};

namespace {

// Most significant byte first: 300 becomes 01 2C. Higher bits are dropped, so lengths written with
// it must stay below 65536.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>((v >> 8) & 0xff);
  s += static_cast<char>(v & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
// The caller makes sure that at + 1 is inside the string. The casts keep bytes from 0x80 up from
// being sign-extended into the result.
unsigned get16(const std::string& s, size_t at) {
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

// The algorithms, fetched once for the process (never freed: they serve to its end).
struct Algorithms {
  EVP_CIPHER* des3Cbc = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  EVP_CIPHER* des3Ecb = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
  EVP_CIPHER* aes256Cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
};
const Algorithms& algorithms() {
  static const Algorithms* a = new Algorithms;
  return *a;
}

const EVP_CIPHER* cbcCipher(std::uint8_t cipher) {
  return cipher == kCipherDes3 ? algorithms().des3Cbc : algorithms().aes256Cbc;
}

// Contexts kept by each thread and set up again for every operation.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// A cipher context and the cipher, direction and key it was last set up with: the same key again
// takes only the new vector, its key schedule kept (a base key wraps or unwraps every request's key).
struct KeyedCipher {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx{EVP_CIPHER_CTX_new()};
  const EVP_CIPHER* cipher = nullptr;
  bool encrypt = false;
  std::string key;
  ~KeyedCipher() { forget(); }
  // Clearing cipher as well makes the next init set everything up anew, since no request matches a
  // null cipher.
  void forget() {
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    key.clear();
    cipher = nullptr;
  }
  // The key must already have the cipher's length, which evp checks; only k.data() is handed to
  // the library.
  bool init(const EVP_CIPHER* c, const std::string& k, const unsigned char* iv, bool enc) {
    if (!ctx) return false;
    // Passing no cipher and no key keeps the key schedule and replaces the vector. The comparison
    // takes the same time wherever the keys differ.
    if (cipher == c && encrypt == enc && key.size() == k.size() &&
        CRYPTO_memcmp(key.data(), k.data(), k.size()) == 0)
      return EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, iv, enc ? 1 : 0, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
    // The old key is dropped before the new one is tried, so a failed set-up leaves nothing that a
    // later call could match.
    forget();
    if (EVP_CipherInit_ex2(ctx.get(), c, reinterpret_cast<const unsigned char*>(k.data()), iv, enc ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
      return false;
    cipher = c;
    encrypt = enc;
    key = k;
    return true;
  }
};

// Per thread: one context for the wraps under base keys, one for the values under message keys.
KeyedCipher& cipherContext(bool wrap) {
  // Two contexts, because one request uses both: unwrapping its key would otherwise replace the
  // values' key schedule and the reverse.
  thread_local KeyedCipher wraps, values;
  return wrap ? wraps : values;
}

// An HMAC context of one digest, its digest set once, and the key it was last keyed with: the
// same key again only resets the context (most exchanges sign with one base key).
struct KeyedMac {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx;
  std::string key;
  // Kept apart from the key's length, so that a context never keyed differs from one keyed with an
  // empty string.
  bool keyed = false;
  // The digest stays set when the context is keyed again. On failure ctx stays null, and init then
  // returns false.
  explicit KeyedMac(const char* digest) {
    EVP_MAC_CTX* c = algorithms().hmac ? EVP_MAC_CTX_new(algorithms().hmac) : nullptr;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    if (c && EVP_MAC_CTX_set_params(c, params) != 1) {
      EVP_MAC_CTX_free(c);
      c = nullptr;
    }
    ctx.reset(c);
  }
  ~KeyedMac() { forget(); }
  void forget() {
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    key.clear();
    keyed = false;
  }
  bool init(const std::string& k) {
    if (!ctx) return false;
    // A null key restarts the computation under the key already in the context.
    if (keyed && key.size() == k.size() && CRYPTO_memcmp(key.data(), k.data(), k.size()) == 0)
      return EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) == 1;
    forget();
    if (EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(k.data()), k.size(), nullptr) != 1) return false;
    key = k;
    keyed = true;
    return true;
  }
};

// kMacSha1Kbi selects SHA-1; the other values share the SHA-256 context, whichever key they are
// used with.
KeyedMac& hmacContext(std::uint8_t mac) {
  thread_local KeyedMac sha1("SHA1"), sha256("SHA256");
  return mac == kMacSha1Kbi ? sha1 : sha256;
}

// Random bytes drawn from the generator in blocks and handed out in order, each byte once; a
// forked child never hands out what its parent drew.
constexpr std::size_t kRandomBlock = 4096;
std::atomic<unsigned> g_forks{0};
// Runs in the child after a fork, as the third handler of pthread_atfork, and so changes the count
// there and not in the parent.
void countFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

struct RandomPool {
  unsigned char bytes[kRandomBlock];
  // Equal to the block size when the pool is empty, so the first take fills it.
  std::size_t used = kRandomBlock;
  unsigned forks = 0;
  ~RandomPool() { OPENSSL_cleanse(bytes, sizeof bytes); }
  // On false, out may be partly filled; Random discards it then.
  bool take(unsigned char* out, std::size_t n) {
    // Registered once for the process, at the first take. Without the fork handler the pool cannot
    // tell that it was copied, so it is bypassed.
    static const bool registered = pthread_atfork(nullptr, nullptr, countFork) == 0;
    if (!registered) return RAND_bytes(out, static_cast<int>(n)) == 1;
    const unsigned f = g_forks.load(std::memory_order_relaxed);
    // A child finds the count changed and throws away the bytes it inherited, which the parent may
    // hand out too.
    if (f != forks) {
      forks = f;
      OPENSSL_cleanse(bytes, sizeof bytes);
      used = kRandomBlock;
    }
    // Requests above 1024 bytes skip the pool, which they would soon use up.
    if (n > kRandomBlock / 4) return RAND_bytes(out, static_cast<int>(n)) == 1;
    while (n) {
      if (used == kRandomBlock) {
        if (RAND_bytes(bytes, static_cast<int>(kRandomBlock)) != 1) return false;
        used = 0;
      }
      // A request can span two blocks: with used at 4090 and 16 bytes wanted, 6 are copied, the
      // block is refilled and 10 more follow. What was handed out is erased at once.
      std::size_t k = std::min(n, kRandomBlock - used);
      std::memcpy(out, bytes + used, k);
      OPENSSL_cleanse(bytes + used, k);
      used += k;
      out += k;
      n -= k;
    }
    return true;
  }
};

// Enciphers or deciphers whole blocks, with no padding, so the output is as long as the input.
// Failures give an empty string: a missing cipher, a key of the wrong length (24 bytes for DES3,
// 32 for AES-256) or data that is not whole blocks.
std::string evp(const EVP_CIPHER* c, const std::string& key, const unsigned char* iv, const std::string& data,
                bool encrypt, bool wrap) {
  if (!c || static_cast<int>(key.size()) != EVP_CIPHER_get_key_length(c)) return {};
  KeyedCipher& kc = cipherContext(wrap);
  if (!kc.init(c, key, iv, encrypt)) {
    kc.forget();
    return {};
  }
  EVP_CIPHER_CTX* ctx = kc.ctx.get();
  std::string out(data.size() + 32, '\0');
  int n = 0, m = 0;
  if (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) != 1) {
    // A context that failed midway is not reused: its key is forgotten and the next call sets it
    // up from the start.
    kc.forget();
    return {};
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace

// Parses a profile's identifier with ".0" added, the instance of a scalar object, and keeps it.
// The returned reference outlives the lock: elements of an unordered_map do not move when it
// grows, and an entry changes only if its address comes to hold another text.
const nbx::snmp::Oid& InstanceOid(const SSnmpMibObjectProfile& profile) {
  struct Parsed {
    std::string text;  // the profile's text when parsed: a profile at a reused address is parsed again
    nbx::snmp::Oid oid;
  };
  static std::mutex m;
  static auto* parsed = new std::unordered_map<const char*, Parsed>;  // serves to the process's end
  std::lock_guard<std::mutex> g(m);
  Parsed& p = (*parsed)[profile.oid];
  // An empty identifier means a new entry or a failed parse, which is tried again at the next
  // call.
  if (p.oid.empty() || p.text != profile.oid) {
    p.text = profile.oid;
    p.oid.clear();
    nbx::snmp::strToOid(p.text + ".0", &p.oid);
  }
  return p.oid;
}

void AppendOidText(std::string& out, const nbx::snmp::Oid& oid) {
  // A table by hash of the identifier, each entry holding the last identifier of its hash.
  struct Entry {
    nbx::snmp::Oid oid;
    std::string text;
  };
  constexpr std::size_t kEntries = 256;
  // One table per thread, so that no lock is needed.
  thread_local std::unique_ptr<Entry[]> table(new Entry[kEntries]);
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t arc : oid) h = (h ^ arc) * 1099511628211ull;
  Entry& e = table[(h ^ (h >> 29)) % kEntries];
  // The full identifier is compared, so two identifiers with the same index merely replace each
  // other and never give the wrong text.
  if (e.oid != oid) {
    e.text.clear();
    nbx::snmp::appendOidText(e.text, oid);
    e.oid = oid;
  }
  out += e.text;
}

std::size_t MacSize(std::uint8_t mac) { return mac == kMacSha1Kbi ? 20 : 32; }
std::size_t BlockSize(std::uint8_t cipher) { return cipher == kCipherDes3 ? 8 : 16; }

namespace {
// The seal header appended to `b`: its fixed fields written in one block.
void appendSealHeader(std::string& b, const Seal& s) {
  char fixed[16];
  std::memcpy(fixed, "NBXS", 4);
  fixed[4] = 1;
  fixed[5] = static_cast<char>(s.kind);
  fixed[6] = static_cast<char>(s.cipher);
  fixed[7] = static_cast<char>(s.mac);
  const auto t = static_cast<std::uint64_t>(s.time);
  for (int i = 0; i < 8; ++i) fixed[8 + i] = static_cast<char>((t >> (8 * (7 - i))) & 0xff);
  b.append(fixed, sizeof fixed);
  b += s.nonce;
  b += s.answered;
  const char parts[4] = {static_cast<char>((s.part >> 8) & 0xff), static_cast<char>(s.part & 0xff),
                         static_cast<char>((s.count >> 8) & 0xff), static_cast<char>(s.count & 0xff)};
  b.append(parts, sizeof parts);
  b += s.iv;
  put16(b, static_cast<unsigned>(s.wrappedKm.size()));
  b += s.wrappedKm;
  put16(b, static_cast<unsigned>(s.wrappedKi.size()));
  b += s.wrappedKi;
}
// Has to follow the layout of appendSealHeader; it is used for reserving memory, so an error would
// cost time, not correctness.
std::size_t sealHeaderSize(const Seal& s) {
  return 16 + s.nonce.size() + s.answered.size() + 4 + s.iv.size() + 2 + s.wrappedKm.size() + 2 + s.wrappedKi.size();
}
}  // namespace

std::string SealHeader(const Seal& s) {
  std::string b;
  b.reserve(sealHeaderSize(s));
  appendSealHeader(b, s);
  return b;
}

// The header followed by the MAC with a one-byte length. The MAC is computed over the header
// without these last two fields, as it cannot cover itself.
std::string EncodeSeal(const Seal& s) {
  std::string b;
  b.reserve(sealHeaderSize(s) + 1 + s.macValue.size());
  appendSealHeader(b, s);
  b += static_cast<char>(s.macValue.size());
  b += s.macValue;
  return b;
}

// Reads what EncodeSeal wrote and fills *s on success alone. Unknown algorithms or kinds, lengths
// that run past the end and trailing bytes are refused.
bool DecodeSeal(const std::string& b, Seal* s) {
  // 72 is the fixed part of 68 bytes plus the two key lengths, so the reads up to the first length
  // need no further check. With empty keys and a 32-byte MAC a seal has 68 + 4 + 1 + 32 = 105
  // bytes.
  if (b.size() < 72 || b.compare(0, 4, "NBXS") != 0 || b[4] != 1) return false;
  Seal r;
  r.kind = static_cast<std::uint8_t>(b[5]);
  r.cipher = static_cast<std::uint8_t>(b[6]);
  r.mac = static_cast<std::uint8_t>(b[7]);
  if ((r.kind != kSealRequest && r.kind != kSealAnswer) || (r.cipher != kCipherDes3 && r.cipher != kCipherAes) ||
      r.mac < kMacSha256Ki || r.mac > kMacSha256Kbi)
    return false;
  std::uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t = (t << 8) | static_cast<unsigned char>(b[8 + i]);
  r.time = static_cast<std::int64_t>(t);
  r.nonce.assign(b, 16, 16);
  r.answered.assign(b, 32, 16);
  r.part = static_cast<std::uint16_t>(get16(b, 48));
  r.count = static_cast<std::uint16_t>(get16(b, 50));
  r.iv.assign(b, 52, 16);
  size_t at = 68;
  size_t w1 = get16(b, at);
  at += 2;
  // Leaves room for the second length, read next; the later test does the same for the MAC's
  // length byte.
  if (at + w1 + 2 > b.size()) return false;
  r.wrappedKm.assign(b, at, w1);
  at += w1;
  size_t w2 = get16(b, at);
  at += 2;
  if (at + w2 + 1 > b.size()) return false;
  r.wrappedKi.assign(b, at, w2);
  at += w2;
  size_t m = static_cast<unsigned char>(b[at]);
  ++at;
  // The MAC must end exactly at the end of the string and have its algorithm's size, so a decoded
  // seal has no empty or shortened MAC.
  if (at + m != b.size() || m != MacSize(r.mac)) return false;
  r.macValue.assign(b, at, m);
  *s = std::move(r);
  return true;
}

namespace {
// A value's plain bytes after its syntax byte.
void appendPlainBytes(std::string& b, const nbx::snmp::Value& v) {
  switch (v.syntax) {
    case nbx::snmp::kInt32:
    case nbx::snmp::kCounter32:
    case nbx::snmp::kGauge32:
    case nbx::snmp::kTimeTicks:
      put32(b, static_cast<std::uint32_t>(v.number));
      break;
    case nbx::snmp::kOid:
      nbx::snmp::appendOidText(b, v.oid);
      break;
    case nbx::snmp::kNull:
      break;
    default:
      b += v.bytes;
  }
}
}  // namespace

std::string SealedBytes(int pduType, const std::vector<nbx::snmp::VarBind>& bindings, const Seal& seal) {
  return SealedBytes(pduType, bindings, bindings.size(), seal);
}

// Gives the byte string that the MAC covers: the PDU type, the first count bindings, then the
// seal's header. A binding is a 2-byte length, its identifier as text, a syntax byte, a 4-byte
// length and the value; a 5-character identifier with a number takes 2 + 5 + 1 + 4 + 4 = 16 bytes.
// The lengths keep the fields from running into one another.
std::string SealedBytes(int pduType, const std::vector<nbx::snmp::VarBind>& bindings, std::size_t count,
                        const Seal& seal) {
  const auto last = bindings.begin() + static_cast<std::ptrdiff_t>(std::min(count, bindings.size()));
  std::string b;
  std::size_t size = 1 + sealHeaderSize(seal);
  // 7 is the sum of the two lengths and the syntax byte; an arc takes at most 10 digits and a dot,
  // and a number 4 bytes.
  for (auto vb = bindings.begin(); vb != last; ++vb)
    size += 7 + vb->oid.size() * 11 + vb->value.bytes.size() + 4;  // at most
  b.reserve(size);
  b += static_cast<char>(pduType & 0xff);
  for (auto it = bindings.begin(); it != last; ++it) {
    const auto& vb = *it;
    const std::size_t oidAt = b.size();
    // The length is written as zero and filled in once the text is there, which saves a temporary
    // string; the value's length is handled the same way.
    put16(b, 0);
    AppendOidText(b, vb.oid);
    const std::size_t oidSize = b.size() - oidAt - 2;
    b[oidAt] = static_cast<char>((oidSize >> 8) & 0xff);
    b[oidAt + 1] = static_cast<char>(oidSize & 0xff);
    b += static_cast<char>(vb.value.syntax & 0xff);
    const std::size_t valueAt = b.size();
    put32(b, 0);
    appendPlainBytes(b, vb.value);
    const std::uint32_t valueSize = static_cast<std::uint32_t>(b.size() - valueAt - 4);
    for (int i = 0; i < 4; ++i) b[valueAt + static_cast<size_t>(i)] = static_cast<char>((valueSize >> (8 * (3 - i))) & 0xff);
  }
  appendSealHeader(b, seal);
  return b;
}

// The form in which a value is enciphered. Its syntax byte lets ValueFromPlain restore the type,
// since an enciphered value travels as an octet string.
std::string PlainValue(const nbx::snmp::Value& v) {
  std::string b;
  b += static_cast<char>(v.syntax & 0xff);
  appendPlainBytes(b, v);
  return b;
}

// Changes *v on success alone. Numbers and IP addresses need exactly 4 bytes and a null needs
// none; syntaxes not listed are refused.
bool ValueFromPlain(const std::string& p, nbx::snmp::Value* v) {
  if (p.empty()) return false;
  nbx::snmp::Value r;
  r.syntax = static_cast<unsigned char>(p[0]);
  std::string rest = p.substr(1);
  switch (r.syntax) {
    case nbx::snmp::kInt32:
    case nbx::snmp::kCounter32:
    case nbx::snmp::kGauge32:
    case nbx::snmp::kTimeTicks: {
      if (rest.size() != 4) return false;
      std::uint32_t n = 0;
      for (unsigned char c : rest) n = (n << 8) | c;
      // The same bytes differ by type: FF FF FF FF is -1 as kInt32 and 4294967295 as kGauge32.
      r.number = r.syntax == nbx::snmp::kInt32 ? static_cast<std::int64_t>(static_cast<std::int32_t>(n))
                                               : static_cast<std::int64_t>(n);
      break;
    }
    case nbx::snmp::kOid:
      if (!nbx::snmp::strToOid(rest, &r.oid)) return false;
      break;
    case nbx::snmp::kIpAddress:
      if (rest.size() != 4) return false;
      r.bytes = rest;
      break;
    case nbx::snmp::kOctets:
    case nbx::snmp::kOpaque:
      r.bytes = rest;
      break;
    case nbx::snmp::kNull:
      if (!rest.empty()) return false;
      break;
    default:
      return false;
  }
  *v = std::move(r);
  return true;
}

// Adds 1 to block bytes, each holding their number: 5 bytes with block 8 get three bytes of 03,
// and 16 bytes with block 16 get a whole block of 16. Adding at least one lets Unpad tell padding
// from data.
std::string Pad(const std::string& d, std::size_t block) {
  std::size_t n = block - d.size() % block;
  return d + std::string(n, static_cast<char>(n));
}

// Checks the length and every padding byte, and leaves *d unchanged when it returns false.
bool Unpad(std::string* d, std::size_t block) {
  if (d->empty() || d->size() % block) return false;
  std::size_t n = static_cast<unsigned char>(d->back());
  if (n == 0 || n > block || n > d->size()) return false;
  for (std::size_t i = d->size() - n; i < d->size(); ++i)
    if (static_cast<unsigned char>((*d)[i]) != n) return false;
  d->resize(d->size() - n);
  return true;
}

namespace soft {

// Gives an empty string when the generator fails, so callers can tell by the length.
std::string Random(std::size_t n) {
  thread_local RandomPool pool;
  std::string r(n, '\0');
  if (!pool.take(reinterpret_cast<unsigned char*>(r.data()), n)) return {};
  return r;
}

// The data must be whole blocks, as with Pad; otherwise the result is empty. A longer vector is
// allowed and its first block is used: DES3 takes 8 bytes of a 16-byte one.
std::string CbcEncrypt(std::uint8_t cipher, const std::string& key, const std::string& iv, const std::string& data) {
  if (iv.size() < BlockSize(cipher) || data.size() % BlockSize(cipher)) return {};
  return evp(cbcCipher(cipher), key, reinterpret_cast<const unsigned char*>(iv.data()), data, true, false);
}

std::string CbcDecrypt(std::uint8_t cipher, const std::string& key, const std::string& iv, const std::string& data) {
  if (iv.size() < BlockSize(cipher) || data.size() % BlockSize(cipher)) return {};
  return evp(cbcCipher(cipher), key, reinterpret_cast<const unsigned char*>(iv.data()), data, false, false);
}

// DES3 wraps in ECB mode without a vector, AES in CBC mode with the fixed kAesWrapIv, and Unwrap
// must make the same choice. Nothing is padded, so the key to wrap must be whole blocks.
std::string Wrap(std::uint8_t cipher, const std::string& wrappingKey, const std::string& key) {
  if (cipher == kCipherDes3) return evp(algorithms().des3Ecb, wrappingKey, nullptr, key, true, true);
  return evp(algorithms().aes256Cbc, wrappingKey, kAesWrapIv, key, true, true);
}

std::string Unwrap(std::uint8_t cipher, const std::string& wrappingKey, const std::string& wrapped) {
  if (wrapped.empty() || wrapped.size() % BlockSize(cipher)) return {};
  if (cipher == kCipherDes3) return evp(algorithms().des3Ecb, wrappingKey, nullptr, wrapped, false, true);
  return evp(algorithms().aes256Cbc, wrappingKey, kAesWrapIv, wrapped, false, true);
}

// Gives 20 or 32 bytes, or an empty string on failure, after which the context is keyed anew at
// the next call.
std::string Hmac(std::uint8_t mac, const std::string& key, const std::string& data) {
  KeyedMac& m = hmacContext(mac);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (!m.init(key) || EVP_MAC_update(m.ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(m.ctx.get(), out, &len, sizeof out) != 1) {
    m.forget();
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string HmacSha256(const std::string& key, const std::string& data) { return Hmac(kMacSha256Ki, key, data); }

// Compares without stopping at the first difference, so the time tells nothing about where it
// lies. Lengths are compared first, and two empty strings are equal.
bool Equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Erases the bytes before clearing, since clear alone would leave them in the string's memory.
void Wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
  s->clear();
}

}  // namespace soft

// Opens a request on the device's side. The seal is checked before a value is deciphered, and ok
// is set at the very end; on the earlier returns error says why. The integrity key and the seal
// stay in the result for SealAnswer.
OpenedRequest OpenRequest(const nbx::snmp::Pdu& pdu, const DeviceKeys& keys) {
  OpenedRequest r;
  if (pdu.vbl.empty()) {
    r.error = "no seal";
    return r;
  }
  const auto& last = pdu.vbl.back();
  if (last.oid != InstanceOid(secSeal) || last.value.syntax != nbx::snmp::kOctets ||
      !DecodeSeal(last.value.bytes, &r.seal) || r.seal.kind != kSealRequest) {
    r.error = "no seal";
    return r;
  }
  const Seal& s = r.seal;
  std::string km;
  // With DES3 both keys travel wrapped under one device key, so the MAC key comes from the seal
  // itself. With AES just the cipher key is wrapped, under kbc, and the MAC uses the device's kbi.
  // A mac value that does not fit the cipher counts as a missing key.
  if (s.cipher == kCipherDes3) {
    if (s.mac != kMacSha256Ki || keys.des3.empty()) {
      r.error = "no key";
      return r;
    }
    km = soft::Unwrap(kCipherDes3, keys.des3, s.wrappedKm);
    r.integrityKey = soft::Unwrap(kCipherDes3, keys.des3, s.wrappedKi);
  } else {
    if (s.mac == kMacSha256Ki || keys.kbc.empty() || keys.kbi.empty()) {
      r.error = "no key";
      return r;
    }
    km = soft::Unwrap(kCipherAes, keys.kbc, s.wrappedKm);
    r.integrityKey = keys.kbi;
  }
  r.sealed = SealedBytes(pdu.type, pdu.vbl, pdu.vbl.size() - 1, s);
  // A failed Hmac gives an empty string, which cannot equal macValue because DecodeSeal required
  // its full size.
  if (r.integrityKey.empty() || !soft::Equal(soft::Hmac(s.mac, r.integrityKey, r.sealed), s.macValue)) {
    soft::Wipe(&km);
    r.error = "bad signature";
    return r;
  }
  std::vector<nbx::snmp::VarBind> sealed(pdu.vbl.begin(), pdu.vbl.end() - 1);
  // Other types pass their bindings on as they came; a cipher key that could not be unwrapped
  // matters for a SET alone.
  if (pdu.type == nbx::snmp::kPduSet) {
    if (km.empty()) {
      r.error = "bad key";
      return r;
    }
    std::string iv = s.iv.substr(0, BlockSize(s.cipher));
    for (auto& vb : sealed) {
      if (vb.value.syntax != nbx::snmp::kOctets) {
        r.error = "value not ciphered";
        soft::Wipe(&km);
        return r;
      }
      // Copied because ValueFromPlain overwrites the value, whose last enciphered block is still
      // needed.
      std::string c = vb.value.bytes;
      std::string p = soft::CbcDecrypt(s.cipher, km, iv, c);
      // The values form one chain: the last block of one is the vector of the next, so they must
      // be deciphered in the order of the bindings. With AES, a 32-byte value passes on its bytes
      // 16 to 31.
      if (c.size() >= BlockSize(s.cipher)) iv = c.substr(c.size() - BlockSize(s.cipher));
      if (p.empty() || !Unpad(&p, BlockSize(s.cipher)) || !ValueFromPlain(p, &vb.value)) {
        r.error = "bad value";
        soft::Wipe(&km);
        return r;
      }
    }
  }
  soft::Wipe(&km);
  r.bindings = std::move(sealed);
  r.ok = true;
  return r;
}

// Signs an answer and appends the seal. The request must have been opened successfully, as its key
// and algorithms are reused, and the bindings must be final: a later change would no longer match
// the MAC.
void SealAnswer(nbx::snmp::Pdu* answer, const OpenedRequest& req) {
  Seal s;
  s.kind = kSealAnswer;
  s.cipher = req.seal.cipher;
  s.mac = req.seal.mac;
  s.time = static_cast<std::int64_t>(std::time(nullptr));
  s.nonce = soft::Random(kNonceSize);
  // Echoing the request's nonce, part and count lets the sender match the answer to its message,
  // as handleSecured does.
  s.answered = req.seal.nonce;
  s.part = req.seal.part;
  s.count = req.seal.count;
  // Computed before the seal is appended, so it covers the data bindings and the header; the
  // receiver likewise leaves out the last binding.
  s.macValue = soft::Hmac(s.mac, req.integrityKey, SealedBytes(nbx::snmp::kPduResponse, answer->vbl, s));
  nbx::snmp::VarBind vb;
  vb.oid = InstanceOid(secSeal);
  vb.value.syntax = nbx::snmp::kOctets;
  vb.value.bytes = EncodeSeal(s);
  answer->vbl.push_back(vb);
}

}  // namespace kelvet
