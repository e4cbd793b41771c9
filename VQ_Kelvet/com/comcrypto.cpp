/*
 * Supplies the keys, ciphers, MACs and signatures of one exchange behind a single interface, with
 * either a card session or software keys doing the work. MakeExchangeCrypto picks the
 * implementation. The card one borrows a session from a shared idle list and gives it back at its
 * end unless a call failed; the software one copies key values from a handle table when it is
 * built. In both, MakeMessageKeys must come before Encrypt, and before Mac with DES3, because
 * those use the keys it makes. The idle list and the key table each have their own mutex.
 */
#include "comcrypto.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "kelvet/envelope.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/report.h"

namespace kelvet {
namespace {

// Held for each access to g_simKeys.
std::mutex g_simMutex;
std::map<std::uint32_t, std::string> g_simKeys;

std::string toString(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// Card sessions of ended exchanges, open, for the next ones: a session opened and closed per
// exchange costs the token module a walk over all its handles at each close.
constexpr std::size_t kIdleSessions = 64;
std::mutex& IdleMutex() {
  static auto* m = new std::mutex;  // never destroyed: an exchange may end after the statics
  return *m;
}
std::vector<CCryptoSession>& IdleSessions() {
  static auto* v = new std::vector<CCryptoSession>;
  return *v;
}

// An idle session of the slot that the module still knows, else a new one.
CCryptoSession TakeSession(int slot) {
  // Each turn takes one session off the list, so the loop ends with a usable one or with none left
  // for the slot. A session that fails the check below is dropped, not put back.
  for (;;) {
    std::optional<CCryptoSession> idle;
    {
      std::lock_guard<std::mutex> g(IdleMutex());
      auto& v = IdleSessions();
      // Searches from the back, so the session given back last is tried first.
      auto it = std::find_if(v.rbegin(), v.rend(), [&](const CCryptoSession& s) { return s.GetSlotNumber() == slot; });
      if (it == v.rend()) break;
      idle.emplace(*it);
      // A reverse iterator's base() is one element further on, hence the step. With a single
      // element, it.base() is end() and next(it).base() is begin(), the element to erase.
      v.erase(std::next(it).base());
    }
    // The module is asked after the lock is released, so a slow card call does not hold up other
    // exchanges. The slot must still match and the session must be read-write.
    CK_SESSION_INFO info{};
    CPkcsContext* c = CPkcsContext::GetInstancePkcsContext();
    if (c && c->GetFunctionList()->C_GetSessionInfo(*idle, &info) == CKR_OK && info.slotID == idle->GetSlotId() &&
        (info.flags & CKF_RW_SESSION))
      return *idle;
  }
  return CCryptoSession(slot);
}

void GiveBackSession(const CCryptoSession& s) {
  std::lock_guard<std::mutex> g(IdleMutex());
  // Once the list holds 64 sessions, a further one is not kept.
  if (IdleSessions().size() < kIdleSessions) IdleSessions().push_back(s);
}

class CardExchangeCrypto : public ExchangeCrypto {
 public:
  CardExchangeCrypto(int slot, std::uint8_t cipher, std::uint8_t mac, const CCryptoKey* keys, int n)
      : m_session(TakeSession(slot)), m_cipher(cipher), m_mac(mac), m_keys(keys, keys + n) {}
  // The keys made in the session are destroyed before it is given back, so the next exchange does
  // not inherit them. An exception must not leave a destructor, so a failure here just keeps the
  // session out of the list.
  ~CardExchangeCrypto() override {
    try {
      DropMessageKeys();
      m_session.Destroy(m_ki);
    } catch (...) {
      m_reusable = false;  // a key may be left in it
    }
    if (m_reusable) GiveBackSession(m_session);
  }
  std::string Random(std::size_t n) override {
    return Guarded([&] { return toString(m_session.Random(n)); });
  }
  void MakeMessageKeys(std::string* wrappedKm, std::string* wrappedKi) override {
    Guarded([&] { MakeKeys(wrappedKm, wrappedKi); });
  }
  std::string Encrypt(const std::string& iv, const std::string& data) override {
    return Guarded([&] { return EncryptWithKm(iv, data); });
  }
  std::string Mac(const std::string& data) override {
    return Guarded([&] {
      CK_MECHANISM m{m_mac == kMacSha1Kbi ? static_cast<CK_MECHANISM_TYPE>(CKM_SHA_1_HMAC)
                                          : static_cast<CK_MECHANISM_TYPE>(CKM_SHA256_HMAC),
                     nullptr, 0};
      // DES3 signs with the Ki made for this message, AES with the second key given by the caller,
      // so an AES exchange that calls Mac needs at least two keys. The room of 64 bytes covers
      // both SHA-1 (20) and SHA-256 (32).
      return SignWith(m, m_cipher == kCipherDes3 ? m_ki : m_keys[1], data, 64);
    });
  }
  std::string HmacWith(int key, const std::string& data) override {
    return Guarded([&] {
      CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
      // at() raises on an index outside the exchange's keys instead of reading past them.
      return SignWith(m, m_keys.at(static_cast<size_t>(key)), data, 64);
    });
  }
  std::string RsaSignWith(int key, const std::string& data) override {
    return Guarded([&] {
      CK_MECHANISM m{CKM_SHA256_RSA_PKCS, nullptr, 0};
      // 1024 bytes hold the signature of an RSA key of up to 8192 bits.
      return SignWith(m, m_keys.at(static_cast<size_t>(key)), data, 1024);
    });
  }
  std::string AesWrap(int wrapping, const CCryptoKey& key) override {
    return Guarded([&] {
      CKeyProfile base(KeyBase_Kbc, DevZeph);
      CK_MECHANISM wrap = base.Wrap();
      return toString(m_session.Wrap(wrap, m_keys.at(static_cast<size_t>(wrapping)), key));
    });
  }
  void DropMessageKeys() override {
    Guarded([&] { m_session.Destroy(m_km); });
  }

 private:
  // A card call that fails may leave an operation open in the session: it is not reused then.
  template <class F>
  auto Guarded(F f) -> decltype(f()) {
    try {
      return f();
    } catch (...) {
      m_reusable = false;
      throw;
    }
  }
  std::string SignWith(CK_MECHANISM& m, const CCryptoKey& key, const std::string& data, std::size_t room) {
    CBuffer out(nullptr, room, 0);
    m_session.Sign(m, key, CBuffer(data.data(), data.size(), 0), out);
    return toString(out);
  }
  // Both DES3 message keys are wrapped under the first key. AES makes Km alone and returns an
  // empty wrappedKi, as its MAC uses a key the caller already has.
  void MakeKeys(std::string* wrappedKm, std::string* wrappedKi) {
    if (m_cipher == kCipherDes3) {
      CKeyProfile data(KeyData, DevZeph), integrity(KeyIntegritySHA256, DevZeph), base(KeyBase, DevZeph);
      m_km = m_session.Key(data.Generate());
      m_ki = m_session.Key(integrity.Generate());
      CK_MECHANISM wrap = base.Wrap();
      *wrappedKm = toString(m_session.Wrap(wrap, m_keys[0], m_km));
      CK_MECHANISM wrap2 = base.Wrap();
      *wrappedKi = toString(m_session.Wrap(wrap2, m_keys[0], m_ki));
    } else {
      CKeyProfile data(KeyCipherAES, DevZeph), base(KeyBase_Kbc, DevZeph);
      m_km = m_session.Key(data.Generate());
      CK_MECHANISM wrap = base.Wrap();
      *wrappedKm = toString(m_session.Wrap(wrap, m_keys[0], m_km));
      wrappedKi->clear();
    }
  }
  std::string EncryptWithKm(const std::string& iv, const std::string& data) {
    // The mechanism takes a non-const pointer to the vector, so a local copy is used, which must
    // outlive the Encrypt call.
    std::string v = iv;
    CK_MECHANISM m{m_cipher == kCipherDes3 ? static_cast<CK_MECHANISM_TYPE>(CKM_DES3_CBC)
                                           : static_cast<CK_MECHANISM_TYPE>(CKM_AES_CBC),
                   v.data(), static_cast<CK_ULONG>(BlockSize(m_cipher))};
    CBuffer out(nullptr, data.size() + 16, 0);
    m_session.Encrypt(m, m_km, CBuffer(data.data(), data.size(), 0), out);
    return toString(out);
  }

  CCryptoSession m_session;
  std::uint8_t m_cipher, m_mac;
  std::vector<CCryptoKey> m_keys;
  CCryptoKey m_km, m_ki;
  // Cleared by the first failing card call and not set again.
  bool m_reusable = true;
};

class SoftExchangeCrypto : public ExchangeCrypto {
 public:
  SoftExchangeCrypto(std::uint8_t cipher, std::uint8_t mac, const CCryptoKey* keys, int n)
      : m_cipher(cipher), m_mac(mac) {
    // Values are read once, here, so a later SetSimulatedKey does not affect a running exchange.
    // An unknown handle gives an empty string, which MakeMessageKeys refuses for the keys it
    // needs.
    for (int i = 0; i < n; ++i) m_keys.push_back(SimulatedKey(keys[i].GetHandle()));
  }
  ~SoftExchangeCrypto() override {
    DropMessageKeys();
    soft::Wipe(&m_ki);
    for (auto& k : m_keys) soft::Wipe(&k);
  }
  std::string Random(std::size_t n) override { return soft::Random(n); }
  void MakeMessageKeys(std::string* wrappedKm, std::string* wrappedKi) override {
    if (m_keys.empty() || m_keys[0].empty()) COM_RAISE("Unknown base key");
    const std::size_t kmSize = m_cipher == kCipherDes3 ? 24 : 32;
    // One draw serves both keys. DES3 takes 24 + 32 = 56 bytes, 0 to 23 for Km and 24 to 55 for
    // Ki; AES takes 32 for Km.
    std::string fresh = soft::Random(kmSize + (m_cipher == kCipherDes3 ? 32 : 0));  // Km, then Ki for DES3
    m_km = fresh.substr(0, std::min(kmSize, fresh.size()));
    *wrappedKm = soft::Wrap(m_cipher, m_keys[0], m_km);
    if (m_cipher == kCipherDes3) {
      // substr raises when its start lies past the end, so a short draw gives an empty Ki instead.
      m_ki = fresh.size() > kmSize ? fresh.substr(kmSize) : std::string();
      *wrappedKi = soft::Wrap(m_cipher, m_keys[0], m_ki);
    } else {
      if (m_keys.size() < 2 || m_keys[1].empty()) COM_RAISE("Unknown integrity key");
      wrappedKi->clear();
    }
    soft::Wipe(&fresh);
    if (wrappedKm->empty() || (m_cipher == kCipherDes3 && wrappedKi->empty())) COM_RAISE("Wrap failed");
  }
  std::string Encrypt(const std::string& iv, const std::string& data) override {
    return soft::CbcEncrypt(m_cipher, m_km, iv, data);
  }
  std::string Mac(const std::string& data) override {
    return soft::Hmac(m_mac, m_cipher == kCipherDes3 ? m_ki : m_keys.at(1), data);
  }
  std::string HmacWith(int key, const std::string& data) override {
    return soft::HmacSha256(m_keys.at(static_cast<size_t>(key)), data);
  }
  std::string RsaSignWith(int key, const std::string& data) override {
    // The key value is read as a DER private key. Any failure, from parsing to signing, returns an
    // empty string rather than raising.
    const std::string& der = m_keys.at(static_cast<size_t>(key));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* pk = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (!pk) return {};
    std::string sig(1024, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pk) == 1 &&
              EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pk);
    if (!ok) return {};
    // len came in as the room and goes out as the real length, 256 bytes for a 2048-bit key.
    sig.resize(len);
    return sig;
  }
  std::string AesWrap(int wrapping, const CCryptoKey& key) override {
    std::string v = SimulatedKey(key.GetHandle());
    std::string r = soft::Wrap(kCipherAes, m_keys.at(static_cast<size_t>(wrapping)), v);
    soft::Wipe(&v);
    return r;
  }
  void DropMessageKeys() override { soft::Wipe(&m_km); }

 private:
  std::uint8_t m_cipher, m_mac;
  std::vector<std::string> m_keys;
  std::string m_km, m_ki;
};

}  // namespace

std::unique_ptr<ExchangeCrypto> MakeExchangeCrypto(bool simulated, int slot, std::uint8_t cipher, std::uint8_t mac,
                                                   const CCryptoKey* keys, int keyCount) {
  if (simulated) return std::make_unique<SoftExchangeCrypto>(cipher, mac, keys, keyCount);
  return std::make_unique<CardExchangeCrypto>(slot, cipher, mac, keys, keyCount);
}

void CloseIdleSessions() {
  std::vector<CCryptoSession> idle;
  {
    std::lock_guard<std::mutex> g(IdleMutex());
    // The sessions are swapped out under the lock and destroyed after it is released, when idle
    // goes out of scope.
    idle.swap(IdleSessions());
  }
}

void SetSimulatedKey(std::uint32_t handle, const std::string& value) {
  std::lock_guard<std::mutex> g(g_simMutex);
  // An empty value removes the handle, so no empty value is stored and an empty result from
  // SimulatedKey means an unknown handle.
  if (value.empty())
    g_simKeys.erase(handle);
  else
    g_simKeys[handle] = value;
}

std::string SimulatedKey(std::uint32_t handle) {
  std::lock_guard<std::mutex> g(g_simMutex);
  auto it = g_simKeys.find(handle);
  return it == g_simKeys.end() ? std::string() : it->second;
}

void ClearSimulatedKeys() {
  std::lock_guard<std::mutex> g(g_simMutex);
  // The values are wiped in place first, since clear() frees their memory without overwriting it.
  for (auto& [h, v] : g_simKeys) soft::Wipe(&v);
  g_simKeys.clear();
}

}  // namespace kelvet
