/*
 * Runs key operations on a PKCS#11 token: finding, creating, using, wrapping, saving and restoring
 * keys through a card session. The service must be opened before a session is constructed, because
 * the session takes its slot from it. Key operations hold one recursive administrator mutex, while
 * opening and closing sessions use a second one. Failures of the card mostly leave as exceptions
 * through CheckCard, but the save and reload calls with the VZE_ prefix return the card's codes.
 * Changes to keys are reported to the key index, which Find consults before it searches the card.
 */
#include "kelvet/cryptosession.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <semaphore>

#include "cryptoraise.h"
#include "kelvet/cryptozod.h"
#include "kelvet/keyindex.h"
#include "kelvet/pkcscontext.h"

namespace {

// Set by Open and cleared by Close; while it is null, GetService raises and no session can be
// constructed.
CCryptoService* gService = nullptr;
std::atomic<bool> gSimulation{false};
// Recursive, so a thread that took it through WaitOnAdminCryptoMutex can go on calling session
// methods that lock it again.
std::recursive_timed_mutex gAdminMutex;  // the card's administrator mutex
std::recursive_timed_mutex gApiMutex;    // session opening and closing
// One place for each session state, taken in the session constructor and given back by ~State.
std::counting_semaphore<600> gSessionPlaces(600);
constexpr auto kCardWait = std::chrono::seconds(60);

CK_FUNCTION_LIST_PTR CryptoCard() {
  CPkcsContext* c = CPkcsContext::GetInstancePkcsContext();
  if (!c) KELVET_RAISE("PKCS#11 context not initialised", CKR_CRYPTOKI_NOT_INITIALIZED);
  return c->GetFunctionList();
}

// Holds the administrator mutex for a card operation (60 s wait, then a card error).
class AdminLock {
 public:
  // Raising from the constructor means the destructor does not run, so a mutex that was not
  // obtained is not unlocked either.
  AdminLock() {
    if (!gAdminMutex.try_lock_for(kCardWait)) KELVET_RAISE("Crypto administrator mutex time-out", CKR_OK);
  }
  ~AdminLock() { gAdminMutex.unlock(); }
  AdminLock(const AdminLock&) = delete;
  AdminLock& operator=(const AdminLock&) = delete;
};

void CheckCard(CK_RV rv, const char* what) {
  if (rv != CKR_OK) KELVET_RAISE(what, rv);
}

// Handle 0 stands for no key, which is what Find gives when nothing matches. Stopping here names
// the operation and avoids waiting for the mutex.
void CheckCardKey(const CCryptoKey& k, const char* what) {
  if (k.GetHandle() == 0) KELVET_RAISE(std::string(what) + ": no key", CKR_KEY_HANDLE_INVALID);
}

// The trans-wrap mechanism of a key by its type.
CK_MECHANISM TransMechanism(CK_SESSION_HANDLE s, const CCryptoKey& k, CKeyProfile& aes) {
  CK_KEY_TYPE type = 0;
  CK_ATTRIBUTE q{CKA_KEY_TYPE, &type, sizeof type};
  CheckCard(CryptoCard()->C_GetAttributeValue(s, k, &q, 1), "TransWrapKey");
  // Only CKK_DES3 is singled out; a key of another type gets the profile's wrap mechanism.
  if (type == CKK_DES3) return {CKM_DES3_ECB, nullptr, 0};
  return aes.Wrap();
}

}  // namespace

// Owns the card session and its place among the 600. Because the destructor gives both back, the
// session constructor can raise after creating the state without any clean-up of its own.
struct CCryptoSession::State {
  int slotIndex = 0;
  CK_SLOT_ID slotId = 0;
  CK_SESSION_HANDLE handle = 0;
  ~State() {
    if (handle) {
      // An exception must not leave a destructor, so this waits without a limit where opening uses
      // a timed lock.
      std::lock_guard<std::recursive_timed_mutex> g(gApiMutex);
      if (CPkcsContext* c = CPkcsContext::GetInstancePkcsContext()) c->GetFunctionList()->C_CloseSession(handle);
      kelvet::NoteTokenSessionClosed(handle);  // the session's own objects are gone
    }
    // Done even when handle is 0: the place was taken before the card was asked to open anything.
    gSessionPlaces.release();
  }
};

// ---- service ----

bool CCryptoService::Open() {
  if (gService) return true;
  CPkcsContext* c = CPkcsContext::GetInstancePkcsContext();
  if (!c) return false;
  CK_RV rv = c->GetFunctionList()->C_Initialize(nullptr);
  // A library that is already initialised counts as success, since another user in the same
  // process may have done it.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return false;
  CK_SLOT_ID ids[4];
  CK_ULONG n = 4;
  rv = c->GetFunctionList()->C_GetSlotList(CK_FALSE, ids, &n);
  std::vector<CK_SLOT_ID> all(ids, ids + (rv == CKR_OK ? n : 0));
  // With six slots the first call answers CKR_BUFFER_TOO_SMALL and sets n to 6; the second call
  // reads all six and the list is then cut to four. A failure of the second call is caught by the
  // check below.
  if (rv == CKR_BUFFER_TOO_SMALL) {  // more tokens than service slots: the first four
    all.resize(n);
    rv = c->GetFunctionList()->C_GetSlotList(CK_FALSE, all.data(), &n);
    all.resize(std::min<CK_ULONG>(n, 4));
  }
  if (rv != CKR_OK) return false;
  auto* s = new CCryptoService;
  s->m_slots = std::move(all);
  gService = s;
  return true;
}

// The service goes first, so that GetService raises from here on, and only then is the library
// finalised. A session state destroyed later still calls C_CloseSession but ignores the answer.
void CCryptoService::Close() {
  if (!gService) return;
  delete gService;
  gService = nullptr;
  if (CPkcsContext* c = CPkcsContext::GetInstancePkcsContext()) c->GetFunctionList()->C_Finalize(nullptr);
}

CK_SLOT_ID CCryptoService::GetSlotId(int index) const {
  if (index < 0 || index >= GetSlotCount()) KELVET_RAISE("Invalid crypto slot index", CKR_SLOT_ID_INVALID);
  return m_slots[static_cast<std::size_t>(index)];
}

// ---- session ----

CCryptoSession::CCryptoSession(int slotIndex) {
  // The index is checked before a place is taken, so a wrong one raises without any waiting.
  CK_SLOT_ID slot = GetService().GetSlotId(slotIndex);
  if (!gSessionPlaces.try_acquire_for(kCardWait)) KELVET_RAISE("Too many crypto sessions", CKR_SESSION_COUNT);
  auto st = std::make_shared<State>();  // gives its place back when it goes
  st->slotIndex = slotIndex;
  st->slotId = slot;
  std::unique_lock<std::recursive_timed_mutex> g(gApiMutex, kCardWait);
  if (!g.owns_lock()) KELVET_RAISE("Crypto API mutex time-out", CKR_OK);
  CK_RV rv = CryptoCard()->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &st->handle);
  if (rv != CKR_OK) {
    // Cleared so that ~State does not try to close a session that was never opened; it still gives
    // the place back when the raise unwinds.
    st->handle = 0;
    KELVET_RAISE("Cannot open crypto session", rv);
  }
  m_state = std::move(st);
}

CCryptoSession::~CCryptoSession() = default;

CCryptoService& CCryptoSession::GetService() {
  if (!gService) KELVET_RAISE("Crypto service not initialised", CKR_CRYPTOKI_NOT_INITIALIZED);
  return *gService;
}

// Returns 1 and sets slotIndex at the first slot whose token label matches, or returns 0 and
// leaves slotIndex untouched. Slots whose token information cannot be read are passed over.
int CCryptoSession::GetQorvSlotNumber(const std::string& label, int& slotIndex) {
  CCryptoService& s = GetService();
  for (int i = 0; i < s.GetSlotCount(); ++i) {
    CK_TOKEN_INFO ti{};
    if (CryptoCard()->C_GetTokenInfo(s.m_slots[static_cast<std::size_t>(i)], &ti) != CKR_OK) continue;
    // The label is a fixed 32-character field, padded with blanks and without a terminator, so the
    // length is given and the padding cut. "KEYS" followed by 28 blanks compares as "KEYS"; a
    // requested label that itself ends in a blank cannot match.
    std::string l(reinterpret_cast<const char*>(ti.label), sizeof ti.label);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\0')) l.pop_back();
    if (l == label) {
      slotIndex = i;
      return 1;
    }
  }
  return 0;
}

CK_SLOT_ID CCryptoSession::GetSlotId() const { return m_state->slotId; }
int CCryptoSession::GetSlotNumber() const { return m_state->slotIndex; }
CCryptoSession::operator unsigned long() const { return m_state->handle; }

// Each successful call needs one ReleaseAdminCryptoMutex on the same thread. A time-out raises
// with nothing locked, so no release may follow it.
void CCryptoSession::WaitOnAdminCryptoMutex() {
  if (!gAdminMutex.try_lock_for(kCardWait)) KELVET_RAISE("Crypto administrator mutex time-out", CKR_OK);
}
void CCryptoSession::ReleaseAdminCryptoMutex() { gAdminMutex.unlock(); }

namespace {
// The first key of a search of a key class by identifier (and private flag, when asked) from the
// thread's key index; false when the template asks anything else or no index answers.
bool IndexedFind(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE& found) {
  const CK_ATTRIBUTE* id = nullptr;
  const CK_OBJECT_CLASS* cls = nullptr;
  int privateFlag = -1;
  // An attribute that is repeated, unknown or of the wrong size falls through to the last branch
  // and sends the search to the card. CKA_CLASS with CKA_ID can be answered here; CKA_CLASS with
  // CKA_LABEL cannot.
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = tmpl[i];
    if (a.type == CKA_CLASS && a.ulValueLen == sizeof(CK_OBJECT_CLASS) && !cls)
      cls = static_cast<const CK_OBJECT_CLASS*>(a.pValue);
    else if (a.type == CKA_ID && !id)
      id = &a;
    else if (a.type == CKA_PRIVATE && a.ulValueLen == sizeof(CK_BBOOL) && privateFlag < 0)
      privateFlag = *static_cast<const CK_BBOOL*>(a.pValue) != CK_FALSE;
    else
      return false;
  }
  if (!cls || !id) return false;
  const auto* keys = kelvet::IndexedKeys(s, *cls, id->pValue, id->ulValueLen);
  if (!keys) return false;
  // From here the index has answered: if no key passes the filter, found stays 0 and the result is
  // still true, so Find reports no key without asking the card.
  found = 0;
  for (const SIndexedKey& k : *keys)
    if (privateFlag < 0 || (k.isPrivate != CK_FALSE) == (privateFlag != 0)) {
      found = k.handle;
      break;
    }
  return true;
}
}  // namespace

// Gives the first match only, and 0 when there is none; further matches are not noticed.
CK_OBJECT_HANDLE CCryptoSession::Find(CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  if (CK_OBJECT_HANDLE indexed = 0; IndexedFind(s, tmpl, count, indexed)) return indexed;
  CheckCard(CryptoCard()->C_FindObjectsInit(s, tmpl, count), "C_FindObjectsInit");
  CK_OBJECT_HANDLE h = 0;
  CK_ULONG n = 0;
  CK_RV rv = CryptoCard()->C_FindObjects(s, &h, 1, &n);
  // Ended before rv is checked, because a search left active would make the next C_FindObjectsInit
  // on this session fail.
  CryptoCard()->C_FindObjectsFinal(s);
  CheckCard(rv, "C_FindObjects");
  return n ? h : 0;
}

// Looks among secret keys only. The const_cast is there because CK_ATTRIBUTE holds a plain
// pointer; the search does not write through it.
CCryptoKey CCryptoSession::Find(const CBuffer& id) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, const_cast<unsigned char*>(id.Data()), id.Length()}};
  return CCryptoKey(Find(t, 2));
}

// Two separate searches: a half that is not found comes back with handle 0 and raises nothing, so
// callers must test each key.
void CCryptoSession::Find(const CBuffer& id, CCryptoKey& publicKey, CCryptoKey& privateKey) {
  CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE t1[] = {{CKA_CLASS, &pub, sizeof pub}, {CKA_ID, const_cast<unsigned char*>(id.Data()), id.Length()}};
  CK_ATTRIBUTE t2[] = {{CKA_CLASS, &priv, sizeof priv}, {CKA_ID, const_cast<unsigned char*>(id.Data()), id.Length()}};
  publicKey = CCryptoKey(Find(t1, 2));
  privateKey = CCryptoKey(Find(t2, 2));
}

CCryptoKey CCryptoSession::GenerateKey(CK_MECHANISM& mech, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, const CBuffer& value) {
  AdminLock lock;
  CK_OBJECT_HANDLE h = 0;
  // Without a value the card generates the key by mech. With one, the template plus CKA_VALUE is
  // created as an object and mech is not used.
  if (value.IsEmpty()) {
    CheckCard(CryptoCard()->C_GenerateKey(m_state->handle, &mech, tmpl, count, &h), "C_GenerateKey");
  } else {
    std::vector<CK_ATTRIBUTE> t(tmpl, tmpl + count);
    t.push_back({CKA_VALUE, const_cast<unsigned char*>(value.Data()), value.Length()});
    CheckCard(CryptoCard()->C_CreateObject(m_state->handle, t.data(), t.size(), &h), "C_CreateObject");
  }
  kelvet::NoteTokenKeyCreated(h);
  return CCryptoKey(h);
}

CCryptoKey CCryptoSession::Key(const SCryptoKeyProfile& profile, const CBuffer& value) {
  // A copy, because GenerateKey takes a changeable mechanism while the profile is const.
  CK_MECHANISM m = profile.mechanism;
  CZodKeysManagement* zod = CZodKeysManagement::GetInstanceZodKeysManager();
  if (value.IsEmpty() && CPkcsContext::IsLKC4() && zod->IsZodMode()) {
    // ZOD mode: a key of the pools first, generated only when none can be loaded.
    CK_KEY_TYPE type = 0;
    CK_ULONG size = 0;
    bool token = false;
    std::vector<CK_ATTRIBUTE> t;
    for (CK_ULONG i = 0; i < profile.ulCount; ++i) {
      const CK_ATTRIBUTE& a = profile.pTemplate[i];
      if (a.type == CKA_KEY_TYPE) type = *static_cast<CK_KEY_TYPE*>(a.pValue);
      if (a.type == CKA_TOKEN) token = *static_cast<CK_BBOOL*>(a.pValue) != CK_FALSE;
      // The length travels as its own argument, so it is left out of the copied template. The
      // profile itself keeps it for the generation below.
      if (a.type == CKA_VALUE_LEN) {
        size = *static_cast<CK_ULONG*>(a.pValue);
        continue;
      }
      t.push_back(a);
    }
    // A triple DES key is three 8-byte keys, so its size is 24 whatever the template gave.
    if (type == CKK_DES3) size = 24;
    AdminLock lock;
    // The pools' draw may make and drop other objects too.
    const CK_OBJECT_HANDLE h = zod->Load_Key_ZOD(m_state->handle, type, size, token, t.data(), t.size());
    kelvet::NoteTokenKeysChanged();
    // Handle 0 means the pools gave no key. The block then ends, releasing the mutex, and
    // GenerateKey takes it again for itself.
    if (h) return CCryptoKey(h);
  }
  return GenerateKey(m, profile.pTemplate, profile.ulCount, value);
}

void CCryptoSession::SetSimulation(bool on) { gSimulation = on; }
bool CCryptoSession::IsSimulation() { return gSimulation; }

void CCryptoSession::Destroy(CCryptoKey& key) {
  // In simulation the card is not touched and the key object keeps its handle.
  if (gSimulation || key.GetHandle() == 0) return;
  AdminLock lock;
  CK_RV rv = CryptoCard()->C_DestroyObject(m_state->handle, key);
  if (rv == CKR_OK) kelvet::NoteTokenKeyDestroyed(key);
  // With the library already finalised the object cannot be reached, so the handle is dropped with
  // a trace and nothing is raised. This lets keys be destroyed after the service has closed.
  if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
    KELVET_TRACE("Destroy: card library not initialised", rv);
    key = CCryptoKey(0);
    return;
  }
  // When this raises, key keeps its handle, as the object may still be on the card.
  CheckCard(rv, "C_DestroyObject");
  key = CCryptoKey(0);
}

void CCryptoSession::SetAttributeValue(const CCryptoKey& key, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  CheckCardKey(key, "C_SetAttributeValue");
  AdminLock lock;
  const CK_RV rv = CryptoCard()->C_SetAttributeValue(m_state->handle, key, tmpl, count);
  kelvet::NoteTokenKeyChanged(key);  // read again by the listings, whatever the card answered
  CheckCard(rv, "C_SetAttributeValue");
}

void CCryptoSession::GetAttributeValue(const CCryptoKey& key, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  CheckCardKey(key, "C_GetAttributeValue");
  AdminLock lock;
  CheckCard(CryptoCard()->C_GetAttributeValue(m_state->handle, key, tmpl, count), "C_GetAttributeValue");
}

namespace {

// One-shot operation into a buffer as long as the input and 64 bytes, which holds what these
// mechanisms give but the longest signatures; those are asked again with the length the card
// answered (a call that answers CKR_BUFFER_TOO_SMALL leaves the operation active).
template <class Init, class Op>
void OneShot(CK_SESSION_HANDLE s, Init init, Op op, const CBuffer& in, CBuffer& out, const char* what) {
  CheckCard(init(), what);
  // The result goes straight into the caller's buffer (its storage is reused when large enough).
  CBuffer own;
  // When input and output are the same buffer, resizing the output would disturb the input before
  // the card reads it, so the result is built apart and moved over at the end.
  CBuffer& r = &out == &in ? own : out;
  // Put back on failure, so the caller's buffer keeps its old length, though its bytes may have
  // been overwritten.
  const std::size_t had = r.Length();
  // For 32 bytes of input the room is 96. A 32-byte digest fits, but a 256-byte RSA signature does
  // not: the card sets n to 256 and the second call uses that.
  CK_ULONG n = in.Length() + 64;
  r.SetLength(n);
  CK_RV rv = op(s, const_cast<unsigned char*>(in.Data()), in.Length(), r.Data(), &n);
  if (rv == CKR_BUFFER_TOO_SMALL) {
    r.SetLength(n);
    rv = op(s, const_cast<unsigned char*>(in.Data()), in.Length(), r.Data(), &n);
  }
  if (rv != CKR_OK) {
    r.SetLength(had);
    KELVET_RAISE(what, rv);  // the operation has ended on the card
  }
  // Cut to the length the card reported, as the room was only an estimate.
  r.SetLength(n);
  if (&r == &own) out = std::move(own);
}

}  // namespace

void CCryptoSession::Encrypt(CK_MECHANISM& mech, const CCryptoKey& key, const CBuffer& in, CBuffer& out) {
  CheckCardKey(key, "Encrypt");
  // Held over both the init and the operation: the card session keeps the active operation between
  // the two calls, and another thread must not start one in between.
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  CK_FUNCTION_LIST_PTR c = CryptoCard();
  OneShot(s, [&] { return c->C_EncryptInit(s, &mech, key); }, c->C_Encrypt, in, out, "Encrypt");
}

void CCryptoSession::Decrypt(CK_MECHANISM& mech, const CCryptoKey& key, const CBuffer& in, CBuffer& out) {
  CheckCardKey(key, "Decrypt");
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  CK_FUNCTION_LIST_PTR c = CryptoCard();
  OneShot(s, [&] { return c->C_DecryptInit(s, &mech, key); }, c->C_Decrypt, in, out, "Decrypt");
}

void CCryptoSession::Sign(CK_MECHANISM& mech, const CCryptoKey& key, const CBuffer& data, CBuffer& out) {
  CheckCardKey(key, "Sign");
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  CK_FUNCTION_LIST_PTR c = CryptoCard();
  OneShot(s, [&] { return c->C_SignInit(s, &mech, key); }, c->C_Sign, data, out, "Sign");
}

// No key is involved, so there is no handle to check before the lock.
CBuffer CCryptoSession::Digest(CK_MECHANISM& mech, const CBuffer& data) {
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  CK_FUNCTION_LIST_PTR c = CryptoCard();
  CBuffer out;
  OneShot(s, [&] { return c->C_DigestInit(s, &mech); }, c->C_Digest, data, out, "Digest");
  return out;
}

CBuffer CCryptoSession::Random(std::size_t length) {
  AdminLock lock;
  CBuffer r(nullptr, length, 0);
  // A length of 0 gives an empty buffer without a call to the card.
  if (length) CheckCard(CryptoCard()->C_GenerateRandom(m_state->handle, r.Data(), length), "C_GenerateRandom");
  return r;
}

// The other two overloads end here, so the key check, the lock and the report to the key index
// stand in one place.
CCryptoKey CCryptoSession::Derive(CK_MECHANISM& mech, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, const CCryptoKey& base) {
  CheckCardKey(base, "C_DeriveKey");
  AdminLock lock;
  CK_OBJECT_HANDLE h = 0;
  CheckCard(CryptoCard()->C_DeriveKey(m_state->handle, &mech, base, tmpl, count, &h), "C_DeriveKey");
  kelvet::NoteTokenKeyCreated(h);
  return CCryptoKey(h);
}

// Passes no template, so the new key's attributes are left to the mechanism and the card.
CCryptoKey CCryptoSession::Derive(CK_MECHANISM& mech, const CCryptoKey& base) { return Derive(mech, nullptr, 0, base); }

CCryptoKey CCryptoSession::Derive(CK_MECHANISM& mech, const SCryptoKeyProfile& profile, const CCryptoKey& base) {
  return Derive(mech, profile.pTemplate, profile.ulCount, base);
}

CBuffer CCryptoSession::Wrap(CK_MECHANISM& mech, const CCryptoKey& wrapping, const CCryptoKey& key) {
  // Only the key being wrapped is checked. A wrapping handle of 0 goes through to the card, as the
  // save mechanism in this code is used without a wrapping key.
  CheckCardKey(key, "C_WrapKey");
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  // Wrapped keys are short: one call into a buffer of this size, the length asked first only for a longer one.
  unsigned char out[512];
  CK_ULONG n = sizeof out;
  CK_RV rv = CryptoCard()->C_WrapKey(s, &mech, wrapping, key, out, &n);
  if (rv == CKR_OK) {
    CBuffer r(out, n, 0);
    // The bytes have been copied into r, so the stack copy is zeroed before the function returns.
    kelvet::crypto::Wipe(out, n);
    return r;
  }
  // CheckCard raises for any other error, so the lines below run only when the buffer was too
  // small.
  if (rv != CKR_BUFFER_TOO_SMALL) CheckCard(rv, "C_WrapKey");
  n = 0;
  // A null output asks for the length alone. The mutex stays held until the key is fetched with
  // that length.
  CheckCard(CryptoCard()->C_WrapKey(s, &mech, wrapping, key, nullptr, &n), "C_WrapKey");
  CBuffer r(nullptr, n, 0);
  CheckCard(CryptoCard()->C_WrapKey(s, &mech, wrapping, key, r.Data(), &n), "C_WrapKey");
  r.SetLength(n);
  return r;
}

// The unwrapping handle is not checked here; a 0 is left for the card to judge. The new key's
// attributes come from the profile's template.
CCryptoKey CCryptoSession::Unwrap(CK_MECHANISM& mech, const CCryptoKey& unwrapping, const SCryptoKeyProfile& profile,
                                  const CBuffer& wrapped) {
  AdminLock lock;
  CK_OBJECT_HANDLE h = 0;
  CheckCard(CryptoCard()->C_UnwrapKey(m_state->handle, &mech, unwrapping, const_cast<unsigned char*>(wrapped.Data()),
                            wrapped.Length(), profile.pTemplate, profile.ulCount, &h),
        "C_UnwrapKey");
  kelvet::NoteTokenKeyCreated(h);
  return CCryptoKey(h);
}

// The card changes the wrapping from the old key to the new one in a single call, so only wrapped
// bytes pass through the buffers here.
CBuffer CCryptoSession::TransWrapKey(const CBuffer& wrapped, const CCryptoKey& oldKey, const CCryptoKey& newKey) {
  CheckCardKey(oldKey, "TransWrapKey");
  CheckCardKey(newKey, "TransWrapKey");
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  CKeyProfile aes(KeyBase_Kbc, DevZeph);
  // Each mechanism is chosen from its own key's type, so the old and the new key may differ, for
  // example a triple DES key replaced by an AES one.
  CK_MECHANISM um = TransMechanism(s, oldKey, aes), wm = TransMechanism(s, newKey, aes);
  CPkcsContext* c = CPkcsContext::GetInstancePkcsContext();
  auto* in = const_cast<unsigned char*>(wrapped.Data());
  // A re-wrapped key is short: one call into room enough, a second only when the card asks for more.
  CBuffer r(nullptr, 256, 0);
  CK_ULONG n = r.Length();
  CK_RV rv = c->VZE_TransWrapKey(s, &um, oldKey, &wm, newKey, in, wrapped.Length(), r.Data(), &n);
  if (rv == CKR_BUFFER_TOO_SMALL) {
    r = CBuffer(nullptr, n, 0);
    rv = c->VZE_TransWrapKey(s, &um, oldKey, &wm, newKey, in, wrapped.Length(), r.Data(), &n);
  }
  CheckCard(rv, "TransWrapKey");
  r.SetLength(n);
  return r;
}

// Computes one 32-byte PBKDF2 block with HMAC-SHA256, the password staying on the card as the HMAC
// key. Longer output takes one call for each block, with blockIndex 1, 2 and so on and the same
// salt.
void CCryptoSession::pbkdf2(const CCryptoKey& passwordKey, std::uint32_t blockIndex, std::uint32_t iterations,
                            unsigned char out[32], CBuffer& salt) {
  CheckCardKey(passwordKey, "pbkdf2");
  // A salt made here stays in the caller's buffer; it must be kept, since the same result cannot
  // be derived again without it.
  if (salt.IsEmpty()) salt = Random(8);
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  CK_FUNCTION_LIST_PTR c = CryptoCard();
  CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
  auto hmac = [&](const unsigned char* data, std::size_t n, unsigned char mac[32]) {
    CheckCard(c->C_SignInit(s, &m, passwordKey), "pbkdf2");
    CK_ULONG len = 32;
    CheckCard(c->C_Sign(s, const_cast<unsigned char*>(data), n, mac, &len), "pbkdf2");
    if (len != 32) KELVET_RAISE("pbkdf2", CKR_GENERAL_ERROR);
  };
  std::vector<unsigned char> first(salt.Data(), salt.Data() + salt.Length());
  // The block index follows the salt as four bytes, most significant first: an 8-byte salt and
  // index 1 give 12 bytes ending in 00 00 00 01.
  for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<unsigned char>(blockIndex >> shift));
  unsigned char u[32], t[32];
  hmac(first.data(), first.size(), u);
  std::memcpy(t, u, 32);
  // The first round is already in u and t, so counting starts at 1: 1000 iterations make 999 more
  // rounds here. A count of 0 gives the same result as 1.
  for (std::uint32_t i = 1; i < iterations; ++i) {
    unsigned char next[32];
    hmac(u, 32, next);
    std::memcpy(u, next, 32);
    kelvet::crypto::Wipe(next, sizeof next);
    // The result is the XOR of all rounds, not the last one, so every round has to be folded in.
    for (int k = 0; k < 32; ++k) t[k] ^= u[k];
  }
  std::memcpy(out, t, 32);
  kelvet::crypto::Wipe(u, sizeof u);
  kelvet::crypto::Wipe(t, sizeof t);
  kelvet::crypto::Wipe(first.data(), first.size());
}

CBuffer CCryptoSession::SaveSecretKeysWithHandles(const CK_OBJECT_HANDLE* handles, CK_ULONG count) {
  AdminLock lock;
  CPkcsContext* c = CPkcsContext::GetInstancePkcsContext();
  CK_ULONG n = 0;
  // Asks for the length only; the lock is held until the second call has filled a buffer of that
  // size.
  CheckCard(c->VZE_SaveKeysWithHandles(m_state->handle, handles, count, nullptr, &n), "SaveSecretKeysWithHandles");
  CBuffer r(nullptr, n, 0);
  CheckCard(c->VZE_SaveKeysWithHandles(m_state->handle, handles, count, r.Data(), &n), "SaveSecretKeysWithHandles");
  r.SetLength(n);
  return r;
}

// Opens a session on the slot for this one call and closes it on return, also when the save
// raises.
CBuffer CCryptoSession::SaveSecretKeysWithHandles(int slotIndex, const CK_OBJECT_HANDLE* handles, CK_ULONG count) {
  CCryptoSession session(slotIndex);
  return session.SaveSecretKeysWithHandles(handles, count);
}

CBuffer CCryptoSession::SaveKeyPairWithId(const CBuffer& id) {
  CCryptoKey pub, priv;
  Find(id, pub, priv);
  std::vector<CK_OBJECT_HANDLE> keys;
  // A missing half is left out instead of failing the save, so the result may hold one key or two.
  // With neither, the buffer comes back empty.
  if (pub.GetHandle()) keys.push_back(pub);
  if (priv.GetHandle()) keys.push_back(priv);
  if (keys.empty()) return CBuffer();
  return SaveSecretKeysWithHandles(keys.data(), keys.size());
}

CBuffer CCryptoSession::SaveKeyPairWithId(int slotIndex, const CBuffer& id) {
  CCryptoSession session(slotIndex);
  return session.SaveKeyPairWithId(id);
}

// The two numbers are ignored: exactly one key is saved, the first of the array.
CBuffer CCryptoSession::SaveKeyWithHandle(CK_ULONG, const CK_OBJECT_HANDLE* handles, CK_ULONG) {
  if (!handles) KELVET_RAISE("SaveKeyWithHandle", CKR_ARGUMENTS_BAD);
  return SaveSecretKeysWithHandles(handles, 1);
}

// On entry count is the room in handles, on return the number of entries filled. A record the card
// refuses still takes its entry, with handle 0, so entries stay in step with the records.
void CCryptoSession::RestoreSecretKeysToHandles(const CBuffer& saved, CK_OBJECT_HANDLE* handles, CK_ULONG& count) {
  CK_ULONG max = count, done = 0;
  std::size_t p = 0;
  const unsigned char* b = saved.Data();
  CK_MECHANISM m{nbx::pkcs11::kMechSave, nullptr, 0};
  AdminLock lock;
  kelvet::NoteTokenKeysChanged();
  // Each record is a 4-byte big-endian length and its data: 00 00 00 20 announces 32 bytes and
  // moves p on by 36 in all.
  while (p + 4 <= saved.Length() && done < max) {
    std::size_t len = (std::size_t(b[p]) << 24) | (std::size_t(b[p + 1]) << 16) | (std::size_t(b[p + 2]) << 8) | b[p + 3];
    p += 4;
    // A length that runs past the end stops the loop without an error; the handles restored so far
    // are still returned.
    if (len > saved.Length() - p) break;
    CK_OBJECT_HANDLE h = 0;
    CK_RV rv = CryptoCard()->C_UnwrapKey(m_state->handle, &m, 0, const_cast<unsigned char*>(b + p), len, nullptr, 0, &h);
    p += len;
    if (rv != CKR_OK) {
      KELVET_TRACE("RestoreSecretKeysToHandles: key not restored", rv);
      h = 0;
    }
    handles[done++] = h;
  }
  count = done;
}

CK_RV CCryptoSession::VZE_Save_Keys(CK_ULONG, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_ULONG objectClass,
                                    CK_BYTE_PTR out, CK_ULONG_PTR len) {
  if (!len) return CKR_ARGUMENTS_BAD;
  // Clears as many bytes as *len states, so on entry it must be the true size of out, even when
  // fewer will be filled.
  if (out) std::memset(out, 0, *len);
  AdminLock lock;
  CK_SESSION_HANDLE s = m_state->handle;
  std::vector<CK_ATTRIBUTE> t(tmpl, tmpl + (tmpl ? count : 0));
  CK_OBJECT_CLASS cls = objectClass;
  // The class is added to the caller's attributes, and a null template therefore selects every key
  // of that class visible to the session.
  t.push_back({CKA_CLASS, &cls, sizeof cls});
  if (CryptoCard()->C_FindObjectsInit(s, t.data(), t.size()) != CKR_OK) return CKR_FUNCTION_NOT_SUPPORTED;
  std::vector<CK_OBJECT_HANDLE> keys;
  // Handles come in groups of up to 64 until an empty group: 130 keys take 64, 64 and 2, then the
  // empty one. The search is closed before the wrapping starts.
  CK_OBJECT_HANDLE h[64];
  CK_ULONG n = 0;
  CK_RV rv;
  while ((rv = CryptoCard()->C_FindObjects(s, h, 64, &n)) == CKR_OK && n) keys.insert(keys.end(), h, h + n);
  CryptoCard()->C_FindObjectsFinal(s);
  if (rv != CKR_OK) return CKR_FUNCTION_NOT_SUPPORTED;
  CK_MECHANISM m{nbx::pkcs11::kMechSave, nullptr, 0};
  std::vector<unsigned char> all;
  for (CK_OBJECT_HANDLE k : keys) {
    CK_ULONG wl = 0;
    if ((rv = CryptoCard()->C_WrapKey(s, &m, 0, k, nullptr, &wl)) != CKR_OK) return rv;
    std::vector<unsigned char> w(wl);
    if ((rv = CryptoCard()->C_WrapKey(s, &m, 0, k, w.data(), &wl)) != CKR_OK) return rv;
    // The length goes in front of each wrapped key, most significant byte first, in the form
    // VZE_Reload_Keys reads back.
    for (int shift = 24; shift >= 0; shift -= 8) all.push_back(static_cast<unsigned char>(wl >> shift));
    all.insert(all.end(), w.begin(), w.begin() + static_cast<std::ptrdiff_t>(wl));
  }
  // The size is known only after all keys have been wrapped, so a call with a null out does the
  // whole work too. It also answers CKR_BUFFER_TOO_SMALL, with the needed size in *len.
  if (!out || *len < all.size()) {
    *len = all.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  if (!all.empty()) std::memcpy(out, all.data(), all.size());
  *len = all.size();
  return CKR_OK;
}

// Stops at the first record that is malformed or refused and returns its code; keys reloaded
// before it stay on the card.
CK_RV CCryptoSession::VZE_Reload_Keys(CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_BYTE_PTR saved, CK_ULONG_PTR len) {
  if (!saved || !len || *len == 0) return CKR_GENERAL_ERROR;
  AdminLock lock;
  CK_MECHANISM m{nbx::pkcs11::kMechSave, nullptr, 0};
  // Reloaded into the token: a template of the caller, or the saved attributes with CKA_TOKEN true.
  CK_BBOOL yes = CK_TRUE;
  std::vector<CK_ATTRIBUTE> t(tmpl, tmpl + (tmpl ? count : 0));
  bool hasToken = false;
  for (auto& a : t) hasToken |= a.type == CKA_TOKEN;
  // A CKA_TOKEN given by the caller is kept whatever its value, so a false one makes session keys.
  if (!hasToken) t.push_back({CKA_TOKEN, &yes, 1});
  // Reported before the loop, because a return in the middle may leave some keys already created.
  kelvet::NoteTokenKeysChanged();
  std::size_t p = 0, n = *len;
  while (p < n) {
    if (n - p < 4) return CKR_WRAPPED_KEY_INVALID;
    std::size_t r = (std::size_t(saved[p]) << 24) | (std::size_t(saved[p + 1]) << 16) |
                    (std::size_t(saved[p + 2]) << 8) | saved[p + 3];
    p += 4;
    // Compared with the bytes left so that p + r cannot overflow. With n = 40 and p = 4 after the
    // first length, a record of up to 36 bytes passes.
    if (r > n - p) return CKR_WRAPPED_KEY_LEN_RANGE;
    CK_OBJECT_HANDLE h = 0;
    CK_RV rv = CryptoCard()->C_UnwrapKey(m_state->handle, &m, 0, saved + p, r, t.data(), t.size(), &h);
    if (rv != CKR_OK) return rv;
    p += r;
  }
  return CKR_OK;
}
