// The card's user logins. The console finds its keys once and keeps their handles while it runs,
// and its LKC4 login logs the user out and in again on a card whose user is logged in already. The
// token module drops every private object handle at a logout, so the card holds a logout back until
// the next login on its token, which is checked against the PIN of the user logged in: the right PIN
// keeps the login and every handle, another one is refused (CKR_PIN_INCORRECT) and leaves the user
// logged in as before, so a failed check costs the console none of its keys. The PIN is kept only as
// a salted PBKDF2 verifier, forgotten at C_Finalize and when the PIN changes through the security
// officer.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <map>
#include <mutex>

#include "cardimpl.h"

namespace nbx::pkcs11::detail {
namespace {

constexpr int kVerifierRounds = 4096;

struct Verifier {
  unsigned char salt[16] = {};
  unsigned char hash[32] = {};
  bool logoutHeld = false;
  ~Verifier() { wipeBytes(hash, sizeof hash); }
};

std::mutex gLoginMu;
std::map<CK_SLOT_ID, Verifier> gVerifiers;  // guarded by gLoginMu

bool pinHash(const unsigned char* pin, std::size_t n, const unsigned char salt[16], unsigned char out[32]) {
  return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin), static_cast<int>(n), salt, 16, kVerifierRounds,
                           EVP_sha256(), 32, out) == 1;
}

CK_RV sessionSlot(CK_SESSION_HANDLE s, CK_SLOT_ID* slot, CK_STATE* state) {
  CK_SESSION_INFO info{};
  CK_RV rv = tokenModule()->C_GetSessionInfo(s, &info);
  if (rv != CKR_OK) return rv;
  *slot = info.slotID;
  if (state) *state = info.state;
  return CKR_OK;
}

// With gLoginMu held.
bool matchesLocked(CK_SLOT_ID slot, const unsigned char* pin, std::size_t n) {
  auto it = gVerifiers.find(slot);
  if (it == gVerifiers.end()) return false;
  unsigned char hash[32];
  const bool ok = pinHash(pin, n, it->second.salt, hash) && CRYPTO_memcmp(hash, it->second.hash, sizeof hash) == 0;
  wipeBytes(hash, sizeof hash);
  return ok;
}

bool userState(CK_STATE state) { return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS; }

CK_RV ovLogin(CK_SESSION_HANDLE s, CK_USER_TYPE type, CK_UTF8CHAR_PTR pin, CK_ULONG n) {
  if (type != CKU_USER || !pin) return tokenModule()->C_Login(s, type, pin, n);
  CK_SLOT_ID slot = 0;
  CK_STATE state = 0;
  CK_RV rv = sessionSlot(s, &slot, &state);
  if (rv != CKR_OK) return rv;
  {
    std::lock_guard<std::mutex> g(gLoginMu);
    auto it = gVerifiers.find(slot);
    if (it != gVerifiers.end() && it->second.logoutHeld && !userState(state)) {
      gVerifiers.erase(it);  // the module logged the user out meanwhile (its last session closed)
      it = gVerifiers.end();
    }
    if (it != gVerifiers.end() && it->second.logoutHeld) {
      it->second.logoutHeld = false;
      return matchesLocked(slot, pin, n) ? CKR_OK : CKR_PIN_INCORRECT;
    }
  }
  rv = tokenModule()->C_Login(s, type, pin, n);
  if (rv == CKR_OK) rememberUserPin(slot, pin, n);
  return rv;
}

CK_RV ovLogout(CK_SESSION_HANDLE s) {
  CK_SLOT_ID slot = 0;
  CK_STATE state = 0;
  CK_RV rv = sessionSlot(s, &slot, &state);
  if (rv != CKR_OK) return rv;
  {
    std::lock_guard<std::mutex> g(gLoginMu);
    auto it = gVerifiers.find(slot);
    if (it != gVerifiers.end() && userState(state)) {
      if (it->second.logoutHeld) return CKR_USER_NOT_LOGGED_IN;
      it->second.logoutHeld = true;
      return CKR_OK;
    }
    if (it != gVerifiers.end()) gVerifiers.erase(it);
  }
  forgetAllChecks();  // the module drops the private objects' handles
  return tokenModule()->C_Logout(s);
}

CK_RV ovSetPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
  CK_RV rv = tokenModule()->C_SetPIN(s, oldPin, oldLen, newPin, newLen);
  CK_SLOT_ID slot = 0;
  CK_STATE state = 0;
  if (rv != CKR_OK || sessionSlot(s, &slot, &state) != CKR_OK) return rv;
  if (state == CKS_RW_USER_FUNCTIONS && newPin)
    rememberUserPin(slot, newPin, newLen);
  else
    forgetUserPin(slot);
  return rv;
}

CK_RV ovInitPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR pin, CK_ULONG n) {
  CK_RV rv = tokenModule()->C_InitPIN(s, pin, n);
  CK_SLOT_ID slot = 0;
  if (rv == CKR_OK && sessionSlot(s, &slot, nullptr) == CKR_OK) forgetUserPin(slot);
  return rv;
}

}  // namespace

void rememberUserPin(CK_SLOT_ID slot, const unsigned char* pin, std::size_t n) {
  Verifier v;
  if (randomBytes(v.salt, sizeof v.salt) != CKR_OK || !pinHash(pin, n, v.salt, v.hash)) {
    forgetUserPin(slot);
    return;
  }
  std::lock_guard<std::mutex> g(gLoginMu);
  Verifier& at = gVerifiers[slot];
  std::memcpy(at.salt, v.salt, sizeof v.salt);
  std::memcpy(at.hash, v.hash, sizeof v.hash);
  at.logoutHeld = false;
}

bool checkUserPin(CK_SLOT_ID slot, const unsigned char* pin, std::size_t n) {
  std::lock_guard<std::mutex> g(gLoginMu);
  return matchesLocked(slot, pin, n);
}

bool knowsUserPin(CK_SLOT_ID slot) {
  std::lock_guard<std::mutex> g(gLoginMu);
  return gVerifiers.count(slot) != 0;
}

void forgetUserPin(CK_SLOT_ID slot) {
  std::lock_guard<std::mutex> g(gLoginMu);
  gVerifiers.erase(slot);
}

void forgetUserPins() {
  std::lock_guard<std::mutex> g(gLoginMu);
  gVerifiers.clear();
}

void installLoginCalls(CK_FUNCTION_LIST& list) {
  list.C_Login = ovLogin;
  list.C_Logout = ovLogout;
  list.C_SetPIN = ovSetPIN;
  list.C_InitPIN = ovInitPIN;
}

}  // namespace nbx::pkcs11::detail
