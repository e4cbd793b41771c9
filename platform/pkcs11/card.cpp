// The card stand-in's function list: loading the token module and the overridden calls.
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cardimpl.h"
#include "platform/registry/registry.h"

namespace nbx::pkcs11::detail {
namespace {

struct Loaded {
  std::once_flag once;
  void* dl = nullptr;
  CK_FUNCTION_LIST_PTR token = nullptr;
  CK_FUNCTION_LIST ours{};
  std::mutex mu;                                 // guards trusted
  std::map<CK_SLOT_ID, CK_OBJECT_HANDLE> trusted;  // trusted key per slot
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

CK_FUNCTION_LIST_PTR T() { return loaded().token; }

// What the wraps check of a key, kept per object handle: its class, CKA_WRAP and CKA_UNWRAP as the
// module answered them, and whether it is a token object. Only secret keys are kept. An entry goes
// when its object is destroyed or has its attributes set through the stand-in, when a session
// closes (session objects), at a logout and at C_Finalize. A wrap or unwrap that passed its checks
// here and then fails is checked again on the module, so that it fails as it would have without them.
// A wrapping key's entry also keeps its value as the module wrapped it under the trusted key
// (`sealedUnder`), so that the next wraps with it read only the wrapped key from the module.
struct KeyChecks {
  CK_OBJECT_CLASS cls = 0;
  bool wrap = false, unwrap = false, token = false;
  // The key's type once a query of it alone was answered (a re-wrap's mechanism follows from it).
  bool typeKnown = false;
  CK_KEY_TYPE type = 0;
  std::shared_ptr<const Secret> sealed;
  CK_OBJECT_HANDLE sealedUnder = 0;
};

struct Kept {
  std::mutex mu;
  std::unordered_map<CK_OBJECT_HANDLE, KeyChecks> keys;
  std::unordered_set<CK_OBJECT_HANDLE> sessionKeys;  // the kept keys that are session objects
  std::uint64_t drops = 0;  // counts what was dropped, so that a read that raced a drop is not kept
  // The slot of each session opened through the stand-in, until it closes.
  std::unordered_map<CK_SESSION_HANDLE, CK_SLOT_ID> slots;
};

Kept& kept() {
  static Kept k;
  return k;
}

bool keptChecks(CK_OBJECT_HANDLE h, KeyChecks* out) {
  std::lock_guard<std::mutex> g(kept().mu);
  auto it = kept().keys.find(h);
  if (it == kept().keys.end()) return false;
  *out = it->second;
  return true;
}

// The checks of `h` in one read of the module; `answered`: what it said of CKA_WRAP (false when absent).
CK_RV readChecks(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, KeyChecks* c, bool* wrapAnswered) {
  CK_BBOOL wrap = CK_FALSE, unwrap = CK_FALSE, token = CK_FALSE;
  CK_ATTRIBUTE q[] = {{CKA_CLASS, &c->cls, sizeof c->cls},
                      {CKA_WRAP, &wrap, sizeof wrap},
                      {CKA_UNWRAP, &unwrap, sizeof unwrap},
                      {CKA_TOKEN, &token, sizeof token}};
  CK_RV rv = T()->C_GetAttributeValue(s, h, q, 4);
  c->wrap = wrap != CK_FALSE;
  c->unwrap = unwrap != CK_FALSE;
  c->token = token != CK_FALSE;
  *wrapAnswered = q[1].ulValueLen != CK_UNAVAILABLE_INFORMATION;
  return rv;
}

// Keeps checks read when the drops counter was `drops` (not if something was dropped since).
void keepRead(CK_OBJECT_HANDLE h, const KeyChecks& c, std::uint64_t drops) {
  std::lock_guard<std::mutex> g(kept().mu);
  if (kept().drops != drops) return;
  kept().keys.emplace(h, c);
  if (!c.token) kept().sessionKeys.insert(h);
}

// Reads and keeps the checks of `h` (nothing is kept for an object that is not a secret key).
void keepChecks(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) {
  std::uint64_t drops;
  {
    std::lock_guard<std::mutex> g(kept().mu);
    if (kept().keys.count(h)) return;
    drops = kept().drops;
  }
  KeyChecks c;
  bool answered = false;
  if (readChecks(s, h, &c, &answered) != CKR_OK || c.cls != CKO_SECRET_KEY) return;
  keepRead(h, c, drops);
}

std::uint64_t keptDrops() {
  std::lock_guard<std::mutex> g(kept().mu);
  return kept().drops;
}

// Keeps the sealed value of a kept key, unless something was dropped since `drops` was read.
void keepSealed(CK_OBJECT_HANDLE h, CK_OBJECT_HANDLE trustedHandle, std::uint64_t drops, Secret blob) {
  auto sealed = std::make_shared<const Secret>(std::move(blob));
  std::lock_guard<std::mutex> g(kept().mu);
  auto it = kept().keys.find(h);
  if (kept().drops != drops || it == kept().keys.end()) return;
  it->second.sealed = std::move(sealed);
  it->second.sealedUnder = trustedHandle;
}

void forgetChecks(CK_OBJECT_HANDLE h) {
  std::lock_guard<std::mutex> g(kept().mu);
  kept().keys.erase(h);
  kept().sessionKeys.erase(h);
  ++kept().drops;
}

// Drops the checks of session objects only (the token's keys stay), in the time of those kept.
void forgetSessionObjectChecks() {
  std::lock_guard<std::mutex> g(kept().mu);
  for (CK_OBJECT_HANDLE h : kept().sessionKeys) kept().keys.erase(h);
  kept().sessionKeys.clear();
  ++kept().drops;
}

CK_RV slotOf(CK_SESSION_HANDLE s, CK_SLOT_ID* slot) {
  {
    std::lock_guard<std::mutex> g(kept().mu);
    auto it = kept().slots.find(s);
    if (it != kept().slots.end()) {
      *slot = it->second;
      return CKR_OK;
    }
  }
  CK_SESSION_INFO info{};
  CK_RV rv = T()->C_GetSessionInfo(s, &info);
  if (rv == CKR_OK) *slot = info.slotID;
  return rv;
}

CK_RV findTrusted(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE* out) {
  CK_SLOT_ID slot = 0;
  CK_RV rv = slotOf(s, &slot);
  if (rv != CKR_OK) return rv;
  {
    std::lock_guard<std::mutex> g(loaded().mu);
    auto it = loaded().trusted.find(slot);
    if (it != loaded().trusted.end()) {
      *out = it->second;
      return CKR_OK;
    }
  }
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_TRUSTED, &yes, sizeof yes},
                      {CKA_LABEL, const_cast<char*>(kTrustedKeyLabel), std::strlen(kTrustedKeyLabel)}};
  // A session of its own, so a search the caller has open on `s` is not disturbed.
  CK_SESSION_HANDLE own = 0;
  rv = T()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &own);
  if (rv != CKR_OK) return rv;
  CK_ULONG n = 0;
  CK_OBJECT_HANDLE h = 0;
  rv = T()->C_FindObjectsInit(own, t, 3);
  if (rv == CKR_OK) {
    rv = T()->C_FindObjects(own, &h, 1, &n);
    T()->C_FindObjectsFinal(own);
  }
  T()->C_CloseSession(own);
  if (rv != CKR_OK) return rv;
  if (n == 0) return CKR_KEY_NOT_WRAPPABLE;  // token not prepared: the card cannot reach its keys
  std::lock_guard<std::mutex> g(loaded().mu);
  loaded().trusted[slot] = h;
  *out = h;
  return CKR_OK;
}

CK_OBJECT_CLASS templateClass(CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (t[i].type == CKA_CLASS && t[i].pValue && t[i].ulValueLen == sizeof(CK_OBJECT_CLASS))
      return *static_cast<CK_OBJECT_CLASS*>(t[i].pValue);
  return CKO_DATA;
}

const CK_ATTRIBUTE* findAttr(CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_ATTRIBUTE_TYPE a) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (t[i].type == a) return &t[i];
  return nullptr;
}

bool boolOf(const CK_ATTRIBUTE* a, bool dflt) {
  if (!a || !a->pValue || a->ulValueLen != sizeof(CK_BBOOL)) return dflt;
  return *static_cast<CK_BBOOL*>(a->pValue) != CK_FALSE;
}

struct ReadableKeys {
  std::mutex mu;
  std::set<CK_OBJECT_HANDLE> keys;
};
ReadableKeys& readable() {
  static ReadableKeys r;
  return r;
}

std::string wdxTokenLabel() {
  return registry::getString(registry::Root::LocalMachine, kSettingsKey, kWdxTokenLabelValue).value_or(kDefaultWdxTokenLabel);
}

CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;

// ---- overridden calls ----

CK_RV ovInitialize(CK_VOID_PTR args) {
  // The system calls from several threads: let the module lock with the system's locks.
  CK_C_INITIALIZE_ARGS a{};
  a.flags = CKF_OS_LOCKING_OK;
  return T()->C_Initialize(args ? args : &a);
}

CK_RV ovFinalize(CK_VOID_PTR r) {
  {
    std::lock_guard<std::mutex> g(loaded().mu);
    loaded().trusted.clear();
  }
  {
    std::lock_guard<std::mutex> g(kept().mu);
    kept().slots.clear();
  }
  forgetAllChecks();
  forgetHeldSessions();
  forgetAllReadable();
  forgetUserPins();
  return T()->C_Finalize(r);
}

// The client-configuration token shares the token folder; it is never a card slot.
bool isWdxToken(const CK_TOKEN_INFO& ti) {
  static const std::string wanted = wdxTokenLabel();
  std::string label(reinterpret_cast<const char*>(ti.label), sizeof ti.label);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label == wanted;
}

CK_RV ovGetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  if (!count) return CKR_ARGUMENTS_BAD;
  CK_ULONG n = 0;
  CK_RV rv = T()->C_GetSlotList(CK_TRUE, nullptr, &n);
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> all(n);
  rv = T()->C_GetSlotList(CK_TRUE, all.data(), &n);
  if (rv != CKR_OK) return rv;
  all.resize(n);
  std::vector<CK_SLOT_ID> shown;
  for (CK_SLOT_ID s : all) {
    CK_TOKEN_INFO ti{};
    if (T()->C_GetTokenInfo(s, &ti) == CKR_OK && (ti.flags & CKF_TOKEN_INITIALIZED) && !isWdxToken(ti))
      shown.push_back(s);
  }
  std::sort(shown.begin(), shown.end());
  if (!list) {
    *count = shown.size();
    return CKR_OK;
  }
  if (*count < shown.size()) {
    *count = shown.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(shown.begin(), shown.end(), list);
  *count = shown.size();
  return CKR_OK;
}

CK_RV ovCreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
  CK_OBJECT_CLASS cls = templateClass(t, n);
  if (cls == CKO_PRIVATE_KEY) return createSecret(s, t, n, nullptr, out);  // the same forced flags
  if (cls != CKO_SECRET_KEY) return T()->C_CreateObject(s, t, n, out);
  const CK_ATTRIBUTE* v = findAttr(t, n, CKA_VALUE);
  if (!v || !v->pValue) return CKR_TEMPLATE_INCOMPLETE;
  Secret value(static_cast<const unsigned char*>(v->pValue), v->ulValueLen);
  return createSecret(s, t, n, &value, out);
}

// In ZOD mode the LKC2 module first draws the key from its pools.
bool drawFromPools(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
  ZodPools& pools = lkc2Pools();
  if (!m || !pools.Loaded() || pools.Mode() != 1) return false;
  CK_KEY_TYPE type;
  CK_ULONG size = 0;
  switch (m->mechanism) {
    case CKM_DES3_KEY_GEN:
      type = CKK_DES3, size = 24;
      break;
    case CKM_AES_KEY_GEN:
      type = CKK_AES;
      break;
    case CKM_GENERIC_SECRET_KEY_GEN:
      type = CKK_GENERIC_SECRET;
      break;
    default:
      return false;
  }
  if (const CK_ATTRIBUTE* a = findAttr(t, n, CKA_VALUE_LEN); a && a->pValue && a->ulValueLen == sizeof(CK_ULONG))
    size = *static_cast<CK_ULONG*>(a->pValue);
  bool token = boolOf(findAttr(t, n, CKA_TOKEN), false);
  std::vector<CK_ATTRIBUTE> f;
  for (CK_ULONG i = 0; i < n; ++i)
    if (t[i].type != CKA_VALUE_LEN) f.push_back(t[i]);
  return pools.Draw(s, type, size, token, f.data(), f.size(), out) == CKR_OK;
}

CK_RV ovGenerateKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR t, CK_ULONG n,
                    CK_OBJECT_HANDLE_PTR out) {
  if (out && drawFromPools(s, m, t, n, out)) return CKR_OK;
  std::string label;
  auto f = forcedTemplate(t, n, false, label);
  return T()->C_GenerateKey(s, m, f.data(), f.size(), out);
}

CK_RV ovGenerateKeyPair(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pub, CK_ULONG pubN,
                        CK_ATTRIBUTE_PTR priv, CK_ULONG privN, CK_OBJECT_HANDLE_PTR pubOut, CK_OBJECT_HANDLE_PTR privOut) {
  std::string label;
  auto f = forcedTemplate(priv, privN, false, label);
  return T()->C_GenerateKeyPair(s, m, pub, pubN, f.data(), f.size(), pubOut, privOut);
}

// CKA_VALUE and CKA_SENSITIVE of a key the system made readable; the other attributes from the module.
CK_RV readableAttributes(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  std::vector<CK_ATTRIBUTE> rest;
  std::vector<CK_ULONG> at;
  CK_RV result = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    if (t[i].type == CKA_VALUE) {
      Secret value;
      CK_RV rv = keyValue(s, o, value);
      if (rv != CKR_OK) return rv;
      if (!t[i].pValue) {
        t[i].ulValueLen = value.size();
      } else if (t[i].ulValueLen < value.size()) {
        t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        result = CKR_BUFFER_TOO_SMALL;
      } else {
        std::memcpy(t[i].pValue, value.data(), value.size());
        t[i].ulValueLen = value.size();
      }
    } else if (t[i].type == CKA_SENSITIVE) {
      if (t[i].pValue && t[i].ulValueLen >= sizeof(CK_BBOOL)) *static_cast<CK_BBOOL*>(t[i].pValue) = CK_FALSE;
      t[i].ulValueLen = sizeof(CK_BBOOL);
    } else {
      rest.push_back(t[i]);
      at.push_back(i);
    }
  }
  if (rest.empty()) return result;
  CK_RV rv = T()->C_GetAttributeValue(s, o, rest.data(), rest.size());
  for (std::size_t j = 0; j < rest.size(); ++j) t[at[j]].ulValueLen = rest[j].ulValueLen;
  return rv != CKR_OK ? rv : result;
}

CK_RV ovDestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
  CK_RV rv = T()->C_DestroyObject(s, o);
  if (rv == CKR_OK) forgetReadable(o);
  forgetChecks(o);
  return rv;
}

CK_RV ovOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR out) {
  CK_RV rv = T()->C_OpenSession(slot, flags, app, notify, out);
  if (rv == CKR_OK && out) {
    std::lock_guard<std::mutex> g(kept().mu);
    kept().slots[*out] = slot;
  }
  return rv;
}

// The module destroys a session's objects with it.
CK_RV ovCloseSession(CK_SESSION_HANDLE s) {
  CK_RV rv = T()->C_CloseSession(s);
  {
    std::lock_guard<std::mutex> g(kept().mu);
    kept().slots.erase(s);
  }
  forgetSessionObjectChecks();
  return rv;
}

// With the last session the module also logs the token's user out.
CK_RV ovCloseAllSessions(CK_SLOT_ID slot) {
  CK_RV rv = T()->C_CloseAllSessions(slot);
  {
    std::lock_guard<std::mutex> g(kept().mu);
    for (auto it = kept().slots.begin(); it != kept().slots.end();)
      it = it->second == slot ? kept().slots.erase(it) : std::next(it);
  }
  forgetAllChecks();
  return rv;
}

// A query of a kept key's type alone, answered from what is kept once the module answered it.
bool keptTypeQuery(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_RV* rv) {
  if (n != 1 || !t || t[0].type != CKA_KEY_TYPE || !t[0].pValue || t[0].ulValueLen != sizeof(CK_KEY_TYPE))
    return false;
  KeyChecks k;
  if (!keptChecks(o, &k)) return false;
  if (k.typeKnown) {
    std::memcpy(t[0].pValue, &k.type, sizeof k.type);
    *rv = CKR_OK;
    return true;
  }
  const std::uint64_t drops = keptDrops();
  *rv = T()->C_GetAttributeValue(s, o, t, n);
  if (*rv != CKR_OK) return true;
  std::lock_guard<std::mutex> g(kept().mu);
  auto it = kept().keys.find(o);
  if (kept().drops == drops && it != kept().keys.end()) {
    std::memcpy(&it->second.type, t[0].pValue, sizeof it->second.type);
    it->second.typeKnown = true;
  }
  return true;
}

CK_RV ovGetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  if (CK_RV rv; keptTypeQuery(s, o, t, n, &rv)) return rv;
  if (t && isReadable(o)) {
    bool asksValue = false;
    for (CK_ULONG i = 0; i < n; ++i) asksValue |= t[i].type == CKA_VALUE || t[i].type == CKA_SENSITIVE;
    if (asksValue) return readableAttributes(s, o, t, n);
  }
  std::vector<CK_ULONG> given(n);
  for (CK_ULONG i = 0; i < n; ++i) given[i] = t[i].ulValueLen;
  CK_RV rv = T()->C_GetAttributeValue(s, o, t, n);
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID &&
      rv != CKR_BUFFER_TOO_SMALL)
    return rv;
  bool asks = false;
  for (CK_ULONG i = 0; i < n; ++i) asks |= t[i].type == CKA_EXTRACTABLE || t[i].type == CKA_LABEL;
  if (!asks) return rv;
  std::string label;
  bool marked = false;
  if (moduleLabel(s, o, label, &marked) != CKR_OK || !marked) return rv;
  for (CK_ULONG i = 0; i < n; ++i) {
    if (t[i].type == CKA_EXTRACTABLE && t[i].pValue && t[i].ulValueLen == sizeof(CK_BBOOL)) {
      *static_cast<CK_BBOOL*>(t[i].pValue) = CK_FALSE;
    } else if (t[i].type == CKA_LABEL) {
      if (!t[i].pValue) {
        t[i].ulValueLen = label.size();
      } else if (given[i] >= label.size()) {
        std::memcpy(t[i].pValue, label.data(), label.size());
        t[i].ulValueLen = label.size();
        if (rv == CKR_BUFFER_TOO_SMALL) {
          // The marked label did not fit where the plain one does: ask the rest again.
          bool small = false;
          for (CK_ULONG j = 0; j < n; ++j) small |= j != i && t[j].ulValueLen == CK_UNAVAILABLE_INFORMATION;
          if (!small) rv = CKR_OK;
        }
      } else {
        t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_BUFFER_TOO_SMALL;
      }
    }
  }
  return rv;
}

CK_RV ovSetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  std::vector<CK_ATTRIBUTE> f;
  std::string label;
  bool marked = false, mark = false, labelGiven = false;
  bool asks = false;
  for (CK_ULONG i = 0; i < n; ++i) asks |= t[i].type == CKA_EXTRACTABLE || t[i].type == CKA_LABEL;
  if (asks) {
    CK_RV rv = moduleLabel(s, o, label, &marked);
    if (rv != CKR_OK) return rv;
  }
  for (CK_ULONG i = 0; i < n; ++i) {
    if (t[i].type == CKA_EXTRACTABLE) {
      bool want = boolOf(&t[i], true);
      if (want && marked) return CKR_ATTRIBUTE_READ_ONLY;  // a card never makes a key extractable again
      if (!want) mark = true;
      continue;
    }
    if (t[i].type == CKA_LABEL) {
      label.assign(static_cast<const char*>(t[i].pValue), t[i].pValue ? t[i].ulValueLen : 0);
      labelGiven = true;
      continue;
    }
    f.push_back(t[i]);
  }
  if (mark || (labelGiven && marked)) label += kNonExtractableMark;  // CKA_SENSITIVE is true from creation
  if (mark || labelGiven) f.push_back({CKA_LABEL, label.data(), label.size()});
  if (f.empty()) return CKR_OK;
  CK_RV rv = T()->C_SetAttributeValue(s, o, f.data(), f.size());
  forgetChecks(o);
  return rv;
}

// A copy keeps the card's record; CKA_EXTRACTABLE false in the template becomes the record.
CK_RV ovCopyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
  std::string label;
  bool marked = false, labelGiven = false, mark = false;
  CK_RV rv = moduleLabel(s, o, label, &marked);
  if (rv != CKR_OK) return rv;
  std::vector<CK_ATTRIBUTE> f;
  for (CK_ULONG i = 0; i < n; ++i) {
    if (t[i].type == CKA_EXTRACTABLE) {
      if (!boolOf(&t[i], true)) mark = true;
      else if (marked) return CKR_ATTRIBUTE_READ_ONLY;
      continue;
    }
    if (t[i].type == CKA_LABEL) {
      label.assign(static_cast<const char*>(t[i].pValue), t[i].pValue ? t[i].ulValueLen : 0);
      labelGiven = true;
      continue;
    }
    f.push_back(t[i]);
  }
  if (mark || labelGiven) {
    if (mark || marked) label += kNonExtractableMark;
    f.push_back({CKA_LABEL, label.data(), label.size()});
  }
  return T()->C_CopyObject(s, o, f.data(), f.size(), out);
}

// A wrapping key's checks read to be kept once its wrap is made.
struct ChecksToKeep {
  KeyChecks c;
  std::uint64_t drops = 0;
  bool keep = false;  // read in full, of a secret key
};

// The key's part of a wrap's checks: a secret key and, for the module's own key wrap, one the card
// does not keep inside. `length`: its value length is read too.
CK_RV wrappedKeyChecks(CK_SESSION_HANDLE s, CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE key, unsigned length,
                       std::size_t* keyLen) {
  const bool moduleWrap = mech == CKM_AES_KEY_WRAP || mech == CKM_AES_KEY_WRAP_PAD;
  KeyFacts keyFacts;
  CK_RV rv = readKeyFacts(s, key, 0, &keyFacts, kFactClass | length | (moduleWrap ? unsigned{kFactMark} : 0u));
  if (rv != CKR_OK) return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_KEY_HANDLE_INVALID : rv;
  if (keyFacts.cls != CKO_SECRET_KEY) return CKR_KEY_NOT_WRAPPABLE;
  // The module's own key wrap is refused for a key the card keeps inside.
  if (keyFacts.nonExtractable && moduleWrap) return CKR_KEY_UNEXTRACTABLE;
  *keyLen = keyFacts.valueLen;
  return CKR_OK;
}

// The card's checks of a wrap on the module: the wrapping key's CKA_WRAP, then the key's.
// `lengths`: the keys' value lengths are read too.
CK_RV wrapChecks(CK_SESSION_HANDLE s, CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key,
                 bool lengths, std::size_t* kekLen, std::size_t* keyLen) {
  const unsigned length = lengths ? unsigned{kFactLength} : 0u;
  KeyFacts kekFacts;
  CK_RV rv = readKeyFacts(s, wrapping, CKA_WRAP, &kekFacts, length);
  if (rv != CKR_OK) return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_WRAPPING_KEY_HANDLE_INVALID : rv;
  if (!kekFacts.allowed) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  if ((rv = wrappedKeyChecks(s, mech, key, length, keyLen)) != CKR_OK) return rv;
  *kekLen = kekFacts.valueLen;
  return CKR_OK;
}

// The same checks of a wrap about to be made (no lengths asked), with the wrapping key's checks
// kept: taken from what is kept (`kekKept`), else read in full into `kekRead` for keeping.
CK_RV wrapChecksToKeep(CK_SESSION_HANDLE s, CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key,
                       bool kekKept, ChecksToKeep* kekRead) {
  if (!kekKept) {
    kekRead->drops = keptDrops();
    bool answered = false;
    CK_RV rv = readChecks(s, wrapping, &kekRead->c, &answered);
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_BUFFER_TOO_SMALL)
      return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_WRAPPING_KEY_HANDLE_INVALID : rv;
    if (!answered) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (!kekRead->c.wrap) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    kekRead->keep = rv == CKR_OK && kekRead->c.cls == CKO_SECRET_KEY;
  }
  std::size_t keyLen = 0;
  return wrappedKeyChecks(s, mech, key, 0, &keyLen);
}

// A wrapping key's value as the module wrapped it under the trusted key `th`, read for a key not
// kept yet, to be kept with its checks.
struct SealedRead {
  Secret blob;
  CK_OBJECT_HANDLE th = 0;
  std::uint64_t drops = 0;
  bool made = false;
};

CK_RV wrappingKeyValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, const KwpUnwrap& trusted, CK_OBJECT_HANDLE th,
                       const KeyChecks* kept, SealedRead* read, Secret& out);

// The card's wrap once checked: both values read through the trusted key, the key's encrypted on the host.
// `kekKept`: what is kept of the wrapping key, if anything; else `read` gets its sealed value.
CK_RV cardWrap(CK_SESSION_HANDLE s, const CK_MECHANISM& m, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key,
               Secret& wrapped, const KeyChecks* kekKept, SealedRead* read) {
  Secret trusted, kek, value;
  CK_OBJECT_HANDLE th = 0;
  CK_RV rv;
  if ((rv = trustedValue(trusted)) != CKR_OK) return rv;
  if ((rv = findTrusted(s, &th)) != CKR_OK) return rv;
  KwpUnwrap unwrap;
  if ((rv = unwrap.init(trusted)) != CKR_OK) return rv;
  if ((rv = wrappingKeyValue(s, wrapping, unwrap, th, kekKept, read, kek)) != CKR_OK) return rv;
  if ((rv = keyValue(s, key, value, unwrap, th)) != CKR_OK) return rv;
  if ((rv = hostCipher(m, kek, value.data(), value.size(), true, wrapped)) != CKR_OK)
    return rv == CKR_DATA_LEN_RANGE ? CKR_KEY_SIZE_RANGE : rv;
  return CKR_OK;
}

CK_RV ovWrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key,
                CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  if (!m || !outLen) return CKR_ARGUMENTS_BAD;
  std::vector<unsigned char> bytes;
  Secret wrapped;
  const unsigned char* result = nullptr;
  std::size_t resultLen = 0;
  if (m->mechanism == kMechSave) {
    CK_RV rv = saveKey(s, key, bytes);
    if (rv != CKR_OK) return rv;
    result = bytes.data();
    resultLen = bytes.size();
  } else if (m->mechanism == kMechExport) {
    if (wrapping != kExportWrapHandle) return CKR_WRAPPING_KEY_HANDLE_INVALID;
    CK_RV rv = exportRecord(s, key, wrapped);
    if (rv != CKR_OK) return rv;
    result = wrapped.data();
    resultLen = wrapped.size();
  } else if (cardWrapMechanism(m->mechanism)) {
    const bool moduleWrap = m->mechanism == CKM_AES_KEY_WRAP || m->mechanism == CKM_AES_KEY_WRAP_PAD;
    // The card's checks, from what is kept of the keys when the wrap is made (not asked its length);
    // the card's mark is read each time.
    // A wrapping key kept without the key (a fresh message key, say) has only the key checked.
    KeyChecks kekKept, keyKept;
    const bool kekFromKept = out && !moduleWrap && keptChecks(wrapping, &kekKept) && kekKept.wrap;
    const bool fromKept = kekFromKept && keptChecks(key, &keyKept) && keyKept.cls == CKO_SECRET_KEY;
    std::size_t kekLen = 0, keyLen = 0;
    ChecksToKeep kekRead;
    CK_RV rv = CKR_OK;
    if (!fromKept)
      rv = out && !moduleWrap ? wrapChecksToKeep(s, m->mechanism, wrapping, key, kekFromKept, &kekRead)
                              : wrapChecks(s, m->mechanism, wrapping, key, !out, &kekLen, &keyLen);
    if (rv != CKR_OK && kekFromKept) {
      // The module's answer to the wrapping key's checks comes first, as without the kept ones.
      CK_RV checked = wrapChecks(s, m->mechanism, wrapping, key, false, &kekLen, &keyLen);
      return checked != CKR_OK ? checked : rv;
    }
    if (rv != CKR_OK) return rv;
    if (!out) {
      // A length query is answered from the keys' lengths, without the wrap.
      std::size_t n = 0;
      if ((rv = hostCipherLength(*m, kekLen, keyLen, &n)) != CKR_OK) return rv == CKR_DATA_LEN_RANGE ? CKR_KEY_SIZE_RANGE : rv;
      *outLen = n;
      return CKR_OK;
    }
    SealedRead sealed;
    rv = cardWrap(s, *m, wrapping, key, wrapped, kekFromKept ? &kekKept : nullptr, &sealed);
    if (rv != CKR_OK && kekFromKept) {
      // Failed past the kept checks: the module's answer to the checks comes first, as without them.
      CK_RV checked = wrapChecks(s, m->mechanism, wrapping, key, false, &kekLen, &keyLen);
      return checked != CKR_OK ? checked : rv;
    }
    if (rv != CKR_OK) return rv;
    if (!fromKept && !moduleWrap) {
      if (kekRead.keep)
        keepRead(wrapping, kekRead.c, kekRead.drops);
      else
        keepChecks(s, wrapping);
      keepChecks(s, key);
    }
    if (sealed.made && !moduleWrap) keepSealed(wrapping, sealed.th, sealed.drops, std::move(sealed.blob));
    result = wrapped.data();
    resultLen = wrapped.size();
  } else {
    return T()->C_WrapKey(s, m, wrapping, key, out, outLen);
  }
  if (!out) {
    *outLen = resultLen;
    return CKR_OK;
  }
  if (*outLen < resultLen) {
    *outLen = resultLen;
    return CKR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, result, resultLen);
  *outLen = resultLen;
  return CKR_OK;
}

CK_RV unwrapCheck(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE unwrapping) {
  bool canUnwrap = false;
  CK_RV rv = boolAttr(s, unwrapping, CKA_UNWRAP, &canUnwrap);
  if (rv != CKR_OK) return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_UNWRAPPING_KEY_HANDLE_INVALID : rv;
  return canUnwrap ? CKR_OK : CKR_KEY_FUNCTION_NOT_PERMITTED;
}

// The card's unwrap once checked: the decryption on the host, then the key's creation.
CK_RV cardUnwrap(CK_SESSION_HANDLE s, const CK_MECHANISM& m, CK_OBJECT_HANDLE unwrapping, CK_BYTE_PTR in,
                 CK_ULONG inLen, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
  Secret kek, value;
  CK_RV rv;
  if ((rv = keyValue(s, unwrapping, kek)) != CKR_OK) return rv;
  if ((rv = hostCipher(m, kek, in, inLen, false, value)) != CKR_OK)
    return rv == CKR_ENCRYPTED_DATA_LEN_RANGE ? CKR_WRAPPED_KEY_LEN_RANGE : rv;
  if (value.empty()) return CKR_WRAPPED_KEY_LEN_RANGE;  // the module would take an empty value for a key
  if ((rv = createSecret(s, t, n, &value, out)) != CKR_OK) return rv;
  // A key unwrapped to be read (not sensitive, extractable) answers its value.
  if (!boolOf(findAttr(t, n, CKA_SENSITIVE), true) && boolOf(findAttr(t, n, CKA_EXTRACTABLE), false)) markReadable(*out);
  return CKR_OK;
}

CK_RV ovUnwrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE unwrapping, CK_BYTE_PTR in,
                  CK_ULONG inLen, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
  if (!m || !out || (!in && inLen)) return CKR_ARGUMENTS_BAD;
  if (m->mechanism == kMechSave) return reloadKey(s, in, inLen, t, n, false, out);
  if (m->mechanism == kMechJxbPad) return jxbKeyAtPad(s, in, inLen, t, n, out);
  if (!cardWrapMechanism(m->mechanism)) return T()->C_UnwrapKey(s, m, unwrapping, in, inLen, t, n, out);
  KeyChecks kept;
  const bool fromKept = keptChecks(unwrapping, &kept) && kept.unwrap;
  CK_RV rv = fromKept ? CKR_OK : unwrapCheck(s, unwrapping);
  if (rv != CKR_OK) return rv;
  rv = cardUnwrap(s, *m, unwrapping, in, inLen, t, n, out);
  if (rv != CKR_OK && fromKept) {
    // Failed past the kept check: the module's answer to the check comes first, as without it.
    CK_RV checked = unwrapCheck(s, unwrapping);
    return checked != CKR_OK ? checked : rv;
  }
  if (rv == CKR_OK && !fromKept) keepChecks(s, unwrapping);
  return rv;
}


}  // namespace

CK_FUNCTION_LIST_PTR tokenModule() { return loaded().token; }

void markReadable(CK_OBJECT_HANDLE key) {
  std::lock_guard<std::mutex> g(readable().mu);
  readable().keys.insert(key);
}
bool isReadable(CK_OBJECT_HANDLE key) {
  std::lock_guard<std::mutex> g(readable().mu);
  return readable().keys.count(key) != 0;
}
void forgetReadable(CK_OBJECT_HANDLE key) {
  std::lock_guard<std::mutex> g(readable().mu);
  readable().keys.erase(key);
}
void forgetAllReadable() {
  std::lock_guard<std::mutex> g(readable().mu);
  readable().keys.clear();
}

CK_RV loadModule() {
  Loaded& l = loaded();
  std::call_once(l.once, [&] {
    std::string path = registry::getString(registry::Root::LocalMachine, kSettingsKey, kTokenModuleValue)
                           .value_or(kDefaultTokenModule);
    if (path.empty() || path[0] != '/') return;  // only an absolute path is loaded
    l.dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!l.dl) return;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(l.dl, "C_GetFunctionList"));
    if (!get || get(&l.token) != CKR_OK || !l.token) {
      l.token = nullptr;
      return;
    }
    l.ours = *l.token;
    l.ours.C_Initialize = ovInitialize;
    l.ours.C_Finalize = ovFinalize;
    l.ours.C_GetSlotList = ovGetSlotList;
    l.ours.C_CreateObject = ovCreateObject;
    l.ours.C_GenerateKey = ovGenerateKey;
    l.ours.C_GenerateKeyPair = ovGenerateKeyPair;
    l.ours.C_GetAttributeValue = ovGetAttributeValue;
    l.ours.C_SetAttributeValue = ovSetAttributeValue;
    l.ours.C_WrapKey = ovWrapKey;
    l.ours.C_CopyObject = ovCopyObject;
    l.ours.C_UnwrapKey = ovUnwrapKey;
    l.ours.C_DeriveKey = deriveKey;
    l.ours.C_DestroyObject = ovDestroyObject;
    l.ours.C_OpenSession = ovOpenSession;
    l.ours.C_CloseSession = ovCloseSession;
    l.ours.C_CloseAllSessions = ovCloseAllSessions;
    installLoginCalls(l.ours);
  });
  return l.token ? CKR_OK : CKR_GENERAL_ERROR;
}

CK_FUNCTION_LIST_PTR ourList() { return loadModule() == CKR_OK ? &loaded().ours : nullptr; }

CK_RV trustedValue(Secret& out) {
  auto v = registry::getBinary(registry::Root::LocalMachine, kSettingsKey, kTrustedKeyValue);
  if (!v || (v->size() != 16 && v->size() != 24 && v->size() != 32)) {
    if (v) wipeString(*v);
    return CKR_GENERAL_ERROR;
  }
  out = Secret(reinterpret_cast<const unsigned char*>(v->data()), v->size());
  wipeString(*v);
  return CKR_OK;
}

void forgetAllChecks() {
  std::lock_guard<std::mutex> g(kept().mu);
  kept().keys.clear();
  kept().sessionKeys.clear();
  ++kept().drops;
}

namespace {
// The key's value wrapped by the module under the trusted key.
CK_RV trustedWrap(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE th, Secret& blob) {
  CK_MECHANISM m{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  unsigned char buf[600];  // wrapped secret keys are short; a longer one is asked its length
  CK_ULONG n = sizeof buf;
  CK_RV rv = T()->C_WrapKey(s, &m, th, key, buf, &n);
  if (rv == CKR_BUFFER_TOO_SMALL) {
    blob = Secret(n);
    rv = T()->C_WrapKey(s, &m, th, key, blob.data(), &n);
    if (rv == CKR_OK) blob.resize(n);
  } else if (rv == CKR_OK) {
    blob = Secret(buf, n);
    wipeBytes(buf, sizeof buf);
  }
  return rv;
}

// A wrapping key's value: unwrapped from its sealed value when that was kept under the same trusted
// key, else read through the trusted key and its sealed value kept with the key's checks.
CK_RV wrappingKeyValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, const KwpUnwrap& trusted, CK_OBJECT_HANDLE th,
                       const KeyChecks* kept, SealedRead* read, Secret& out) {
  if (kept && kept->sealed && kept->sealedUnder == th &&
      trusted(kept->sealed->data(), kept->sealed->size(), out) == CKR_OK)
    return CKR_OK;
  const std::uint64_t drops = keptDrops();
  Secret blob;
  CK_RV rv = trustedWrap(s, key, th, blob);
  if (rv != CKR_OK || (rv = trusted(blob.data(), blob.size(), out)) != CKR_OK) return rv;
  if (kept) {
    keepSealed(key, th, drops, std::move(blob));
  } else if (read) {
    read->blob = std::move(blob);
    read->th = th;
    read->drops = drops;
    read->made = true;
  }
  return CKR_OK;
}
}  // namespace

CK_RV keptKeyUse(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE use, bool* allowed) {
  KeyChecks k;
  if (keptChecks(key, &k) && (use == CKA_WRAP ? k.wrap : k.unwrap)) {
    *allowed = true;
    return CKR_OK;
  }
  CK_RV rv = boolAttr(s, key, use, allowed);
  if (rv == CKR_OK && *allowed) keepChecks(s, key);
  return rv;
}

CK_RV keptKeyValues(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE first, CK_OBJECT_HANDLE second, const Secret& trusted,
                    Secret& firstValue, Secret& secondValue) {
  CK_OBJECT_HANDLE th = 0;
  CK_RV rv = findTrusted(s, &th);
  if (rv != CKR_OK) return rv;
  KwpUnwrap unwrap;
  if ((rv = unwrap.init(trusted)) != CKR_OK) return rv;
  KeyChecks k;
  if ((rv = wrappingKeyValue(s, first, unwrap, th, keptChecks(first, &k) ? &k : nullptr, nullptr, firstValue)) !=
      CKR_OK)
    return rv;
  return wrappingKeyValue(s, second, unwrap, th, keptChecks(second, &k) ? &k : nullptr, nullptr, secondValue);
}

CK_RV keyValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, Secret& out, const KwpUnwrap& trusted,
               CK_OBJECT_HANDLE trustedHandle) {
  Secret blob;
  CK_RV rv = trustedWrap(s, key, trustedHandle, blob);
  return rv == CKR_OK ? trusted(blob.data(), blob.size(), out) : rv;
}

CK_RV keyValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, Secret& out, const Secret* trusted,
               CK_OBJECT_HANDLE trustedHandle) {
  CK_OBJECT_HANDLE th = trustedHandle;
  CK_RV rv = th ? CKR_OK : findTrusted(s, &th);
  if (rv != CKR_OK) return rv;
  Secret blob;
  if ((rv = trustedWrap(s, key, th, blob)) != CKR_OK) return rv;
  if (trusted) return kwpUnwrap(*trusted, blob.data(), blob.size(), out);
  Secret kek;
  if ((rv = trustedValue(kek)) != CKR_OK) return rv;
  return kwpUnwrap(kek, blob.data(), blob.size(), out);
}

CK_RV readKeyFacts(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE use, KeyFacts* f, unsigned what) {
  *f = KeyFacts{};
  CK_BBOOL allowed = CK_FALSE;
  CK_ULONG len = 0;
  char label[128];
  // Only what the caller asks is read: each attribute costs the module a look at the object.
  CK_ATTRIBUTE q[5];
  CK_ULONG n = 0, lenAt = 0, labelAt = 0, useAt = 0;
  if (what & kFactClass) q[n++] = {CKA_CLASS, &f->cls, sizeof f->cls};
  if (what & kFactLength) {
    q[n++] = {CKA_KEY_TYPE, &f->type, sizeof f->type};
    lenAt = n;
    q[n++] = {CKA_VALUE_LEN, &len, sizeof len};
  }
  if (what & kFactMark) {
    labelAt = n;
    q[n++] = {CKA_LABEL, label, sizeof label};
  }
  if (use) {
    useAt = n;
    q[n++] = {use, &allowed, sizeof allowed};
  }
  if (n == 0) return CKR_OK;
  CK_RV rv = T()->C_GetAttributeValue(s, key, q, n);
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_BUFFER_TOO_SMALL) return rv;
  if (use && q[useAt].ulValueLen == CK_UNAVAILABLE_INFORMATION) return CKR_ATTRIBUTE_TYPE_INVALID;
  f->allowed = allowed != CK_FALSE;
  // DES keys have no value length: theirs follows from the type.
  if (what & kFactLength)
    f->valueLen = f->type == CKK_DES3 ? 24 : f->type == CKK_DES2 ? 16 : f->type == CKK_DES ? 8
                  : q[lenAt].ulValueLen == CK_UNAVAILABLE_INFORMATION ? 0 : len;
  if (!(what & kFactMark)) return CKR_OK;
  if (q[labelAt].ulValueLen == CK_UNAVAILABLE_INFORMATION && rv == CKR_BUFFER_TOO_SMALL) {
    std::string longLabel;  // longer than the buffer: read on its own
    return moduleLabel(s, key, longLabel, &f->nonExtractable);
  }
  if (q[labelAt].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
    const std::size_t m = std::strlen(kNonExtractableMark);
    std::string_view l(label, q[labelAt].ulValueLen);
    f->nonExtractable = l.size() >= m && l.substr(l.size() - m) == kNonExtractableMark;
  }
  return CKR_OK;
}

CK_RV boolAttr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE a, bool* v) {
  CK_BBOOL b = CK_FALSE;
  CK_ATTRIBUTE q{a, &b, sizeof b};
  CK_RV rv = T()->C_GetAttributeValue(s, key, &q, 1);
  *v = b != CK_FALSE;
  return rv;
}

CK_RV moduleLabel(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, std::string& label, bool* marked) {
  // Labels are short: one call into a buffer, a second only for a longer one.
  char buf[128];
  CK_ATTRIBUTE q{CKA_LABEL, buf, sizeof buf};
  CK_RV rv = T()->C_GetAttributeValue(s, o, &q, 1);
  *marked = false;
  label.clear();
  if (rv == CKR_ATTRIBUTE_TYPE_INVALID) return CKR_OK;
  if (rv == CKR_OK) {
    label.assign(buf, q.ulValueLen);
  } else {
    if (rv != CKR_BUFFER_TOO_SMALL) return rv;
    q = {CKA_LABEL, nullptr, 0};
    if ((rv = T()->C_GetAttributeValue(s, o, &q, 1)) != CKR_OK) return rv;
    label.resize(q.ulValueLen);
    q.pValue = label.data();
    if ((rv = T()->C_GetAttributeValue(s, o, &q, 1)) != CKR_OK) return rv;
  }
  const std::size_t m = std::strlen(kNonExtractableMark);
  if (label.size() >= m && label.compare(label.size() - m, m, kNonExtractableMark) == 0) {
    label.resize(label.size() - m);
    *marked = true;
  }
  return CKR_OK;
}

CK_RV keyInfo(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_OBJECT_CLASS* cls, CK_KEY_TYPE* type,
              bool* nonExtractable) {
  KeyFacts f;
  CK_RV rv = readKeyFacts(s, key, 0, &f);
  *cls = f.cls;
  *type = f.type;
  *nonExtractable = f.nonExtractable;
  return rv;
}

std::vector<CK_ATTRIBUTE> forcedTemplate(CK_ATTRIBUTE_PTR t, CK_ULONG n, bool dropValueLen, std::string& label) {
  std::vector<CK_ATTRIBUTE> f;
  label.clear();
  bool extractable = true, hasPrivate = false, token = false;
  for (CK_ULONG i = 0; i < n; ++i) {
    switch (t[i].type) {
      case CKA_EXTRACTABLE:
        extractable = boolOf(&t[i], true);
        continue;
      case CKA_SENSITIVE:
      case CKA_WRAP_WITH_TRUSTED:
      case CKA_VALUE:
        continue;
      case CKA_LABEL:
        if (t[i].pValue) label.assign(static_cast<const char*>(t[i].pValue), t[i].ulValueLen);
        continue;
      case CKA_VALUE_LEN:
        if (dropValueLen) continue;
        break;
      case CKA_PRIVATE:
        hasPrivate = true;
        break;
      case CKA_TOKEN:
        token = boolOf(&t[i], false);
        break;
      default:
        break;
    }
    f.push_back(t[i]);
  }
  f.push_back({CKA_EXTRACTABLE, &kTrue, sizeof kTrue});
  f.push_back({CKA_SENSITIVE, &kTrue, sizeof kTrue});
  f.push_back({CKA_WRAP_WITH_TRUSTED, &kTrue, sizeof kTrue});
  if (!extractable) label += kNonExtractableMark;
  if (!label.empty()) f.push_back({CKA_LABEL, label.data(), label.size()});
  if (!hasPrivate && !token) f.push_back({CKA_PRIVATE, &kFalse, sizeof kFalse});
  return f;
}

CK_RV createSecret(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n, const Secret* value,
                   CK_OBJECT_HANDLE_PTR out) {
  std::string label;
  auto f = forcedTemplate(t, n, value != nullptr, label);
  if (value) f.push_back({CKA_VALUE, const_cast<unsigned char*>(value->data()), value->size()});
  return T()->C_CreateObject(s, f.data(), f.size(), out);
}

}  // namespace nbx::pkcs11::detail

namespace nbx::pkcs11 {

using namespace detail;

CK_RV prepareToken(CK_SLOT_ID slot, std::string_view soPin) {
  if (loadModule() != CKR_OK) return CKR_GENERAL_ERROR;
  CK_FUNCTION_LIST_PTR t = tokenModule();
  CK_C_INITIALIZE_ARGS a{};
  a.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = t->C_Initialize(&a);
  bool ours = rv == CKR_OK;
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return rv;
  CK_SESSION_HANDLE s = 0;
  rv = t->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv == CKR_OK) {
    rv = t->C_Login(s, CKU_SO, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(soPin.data())), soPin.size());
    const bool loggedIn = rv == CKR_OK;
    bool present = false;
    if (rv == CKR_OK) {  // prepared before: the trusted key is there
      CK_OBJECT_CLASS c = CKO_SECRET_KEY;
      CK_ATTRIBUTE q[] = {{CKA_CLASS, &c, sizeof c},
                          {CKA_LABEL, const_cast<char*>(kTrustedKeyLabel), std::strlen(kTrustedKeyLabel)}};
      CK_OBJECT_HANDLE h = 0;
      CK_ULONG n = 0;
      if (t->C_FindObjectsInit(s, q, 2) == CKR_OK) {
        t->C_FindObjects(s, &h, 1, &n);
        t->C_FindObjectsFinal(s);
      }
      present = n > 0;
    }
    if (rv == CKR_OK && !present) {
      Secret value;
      if (trustedValue(value) != CKR_OK) {
        value = Secret(32);
        rv = randomBytes(value.data(), value.size());
        if (rv == CKR_OK && !registry::setBinary(registry::Root::LocalMachine, kSettingsKey, kTrustedKeyValue,
                                                 std::string_view(reinterpret_cast<char*>(value.data()), value.size())))
          rv = CKR_GENERAL_ERROR;
      }
      CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
      CK_KEY_TYPE type = CKK_AES;
      CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_KEY_TYPE, &type, sizeof type},
                             {CKA_TOKEN, &kTrue, 1},
                             {CKA_PRIVATE, &kFalse, 1},
                             {CKA_TRUSTED, &kTrue, 1},
                             {CKA_WRAP, &kTrue, 1},
                             {CKA_UNWRAP, &kFalse, 1},
                             {CKA_ENCRYPT, &kFalse, 1},
                             {CKA_DECRYPT, &kFalse, 1},
                             {CKA_SIGN, &kFalse, 1},
                             {CKA_VERIFY, &kFalse, 1},
                             {CKA_DERIVE, &kFalse, 1},
                             {CKA_SENSITIVE, &kTrue, 1},
                             {CKA_EXTRACTABLE, &kFalse, 1},
                             {CKA_LABEL, const_cast<char*>(kTrustedKeyLabel), std::strlen(kTrustedKeyLabel)},
                             {CKA_VALUE, value.data(), value.size()}};
      CK_OBJECT_HANDLE h = 0;
      if (rv == CKR_OK) rv = t->C_CreateObject(s, tmpl, sizeof tmpl / sizeof tmpl[0], &h);
    }
    if (loggedIn) t->C_Logout(s);
    t->C_CloseSession(s);
  }
  if (ours) t->C_Finalize(nullptr);
  return rv;
}

bool findTokenSlot(std::string_view label, CK_SLOT_ID* slot) {
  // Every initialised token of the module, the client-configuration token included.
  if (loadModule() != CKR_OK) return false;
  CK_FUNCTION_LIST_PTR l = tokenModule();
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = l->C_Initialize(&args);
  bool ours = rv == CKR_OK;
  bool found = false;
  CK_SLOT_ID ids[16];
  CK_ULONG n = 16;
  if ((rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) && l->C_GetSlotList(CK_TRUE, ids, &n) == CKR_OK) {
    for (CK_ULONG i = 0; i < n && !found; ++i) {
      CK_TOKEN_INFO ti{};
      if (l->C_GetTokenInfo(ids[i], &ti) != CKR_OK) continue;
      std::string lab(reinterpret_cast<char*>(ti.label), sizeof ti.label);
      while (!lab.empty() && (lab.back() == ' ' || lab.back() == '\0')) lab.pop_back();
      if (lab == label) {
        *slot = ids[i];
        found = true;
      }
    }
  }
  if (ours) l->C_Finalize(nullptr);
  return found;
}

CK_RV initToken(std::string_view label, std::string_view soPin, std::string_view userPin, CK_SLOT_ID* slot) {
  if (!slot || label.empty() || soPin.empty() || userPin.empty()) return CKR_ARGUMENTS_BAD;
  if (loadModule() != CKR_OK) return CKR_GENERAL_ERROR;
  CK_FUNCTION_LIST_PTR t = tokenModule();
  CK_C_INITIALIZE_ARGS a{};
  a.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = t->C_Initialize(&a);
  const bool ours = rv == CKR_OK;
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return rv;
  auto utf8 = [](std::string_view v) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(v.data())); };
  // The module lists one free token beside the initialised ones.
  CK_SLOT_ID ids[64];
  CK_ULONG n = 64;
  CK_SLOT_ID free = 0;
  bool found = false;
  rv = t->C_GetSlotList(CK_TRUE, ids, &n);
  for (CK_ULONG i = 0; rv == CKR_OK && i < n && !found; ++i) {
    CK_TOKEN_INFO ti{};
    if (t->C_GetTokenInfo(ids[i], &ti) == CKR_OK && !(ti.flags & CKF_TOKEN_INITIALIZED)) {
      free = ids[i];
      found = true;
    }
  }
  if (rv == CKR_OK && !found) rv = CKR_TOKEN_NOT_PRESENT;
  CK_UTF8CHAR padded[32];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, label.data(), std::min(label.size(), sizeof padded));
  if (rv == CKR_OK) rv = t->C_InitToken(free, utf8(soPin), soPin.size(), padded);
  if (rv == CKR_OK) {
    CK_SESSION_HANDLE s = 0;
    rv = t->C_OpenSession(free, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
    if (rv == CKR_OK) {
      rv = t->C_Login(s, CKU_SO, utf8(soPin), soPin.size());
      if (rv == CKR_OK) {
        rv = t->C_InitPIN(s, utf8(userPin), userPin.size());
        t->C_Logout(s);
      }
      t->C_CloseSession(s);
    }
  }
  if (ours) t->C_Finalize(nullptr);
  if (rv != CKR_OK) return rv;
  // The module numbers an initialised token anew when it is next initialised.
  if (!findTokenSlot(label.substr(0, sizeof padded), slot)) *slot = free;
  return CKR_OK;
}

}  // namespace nbx::pkcs11

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  *list = nbx::pkcs11::detail::ourList();
  return *list ? CKR_OK : CKR_GENERAL_ERROR;
}
