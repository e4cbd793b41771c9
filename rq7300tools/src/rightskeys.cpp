// The rights keys of each domain on the card: found, generated, destroyed, saved and reloaded.
#include <cstring>

#include "dravit/dravit.h"
#include "kelvet/keyindex.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"
#include "rq_keys.h"

namespace {

// Keeps two secret keys per rights domain on the card, one to encipher and one to sign, each found
// by a fixed label stored as its CKA_ID. The domain number picks the label from these two tables,
// and a refused domain yields a null label, which the find, generate and destroy helpers answer
// with an empty key or 0. A save joins the signature blob and the encryption blob in that order,
// and a reload hands the joined bytes back to the card. LKC4 cards are reached through the
// session's own calls, other cards through the PKCS context with a slot id.
const char* const kEncryptionLabels[] = {"TEGZgc", "LGNPus", "FPORcn", "XJOFws", "LNCZhb"};
const char* const kSignatureLabels[] = {"AYEUad", "CHBKbz", "FVMXiu", "FJBMis", "PCHHcw"};

CBuffer Id(const char* label) { return CBuffer(label, std::strlen(label)); }

// Sets error to -1 only when the search throws. A null label leaves it at 0 with an empty key, so
// callers must test the handle as well as error.
CCryptoKey FindKey(CCryptoSession& session, const char* label, int& error) {
  error = 0;
  if (!label) return CCryptoKey();
  try {
    return session.Find(Id(label));
  } catch (const std::exception&) {
    error = -1;
    return CCryptoKey();
  }
}

CCryptoKey GenerateKey(CCryptoSession& session, EKeyProfileType type, const char* label, const std::string& mark = {}) {
  if (!label) return CCryptoKey();
  try {
    CKeyProfile profile(type, NoEnv, Id(label));
    SCryptoKeyProfile g = profile.Generate();
    // The profile's template is copied so that a CKA_LABEL can be added to it. The new entry
    // points straight into mark, and g is redirected to the copy only after push_back, which may
    // move the vector's storage; t and mark must both outlive the session.Key call.
    std::vector<CK_ATTRIBUTE> t(g.pTemplate, g.pTemplate + g.ulCount);
    if (!mark.empty()) t.push_back({CKA_LABEL, const_cast<char*>(mark.data()), mark.size()});
    g.pTemplate = t.data();
    g.ulCount = t.size();
    return session.Key(g, CBuffer());
  } catch (const std::exception&) {
    return CCryptoKey();
  }
}

// Returns 1 only when a key was found and destroyed. A failed search, a missing key and a failed
// destroy all give 0, so the result cannot tell them apart.
int DestroyKey(CCryptoSession& session, const char* label) {
  int error = 0;
  CCryptoKey key = FindKey(session, label, error);
  if (error || !key.GetHandle()) return 0;
  try {
    session.Destroy(key);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int DestroyPrivateKey(CCryptoSession& session, const char* label) {
  if (!label) return 0;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_ID, const_cast<char*>(label), std::strlen(label)},
                         {CKA_CLASS, &cls, sizeof cls},
                         {CKA_PRIVATE, &yes, sizeof yes}};
  try {
    // Each pass finds and destroys at most one matching key, so up to two private keys of the
    // label go. Finding none is still success; only an exception gives 0.
    for (int i = 0; i < 2; ++i) {
      CCryptoKey key(session.Find(tmpl, 3));
      if (key.GetHandle()) session.Destroy(key);
    }
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// The card's save of the keys whose CKA_ID is `label` (with the LKC1 class attribute when asked).
bool SaveKeys(CCryptoSession& session, CK_SLOT_ID slot, const char* label, bool lkc1, CBuffer& out) {
  CK_ULONG cls = 5;
  CK_ATTRIBUTE tmpl[] = {{CKA_ID, const_cast<char*>(label), std::strlen(label)}, {CKA_CLASS, &cls, 4}};
  // The class attribute is the second entry of tmpl, so a count of 1 simply leaves it out of the
  // search.
  CK_ULONG count = lkc1 ? 2 : 1;
  std::vector<unsigned char> buffer(4);
  // The buffer starts at 4 bytes and grows to the length the card asks for. If the first call
  // answers CKR_BUFFER_TOO_SMALL with 300, the buffer becomes 300 bytes and the second call can
  // fill it. A length that does not exceed the current size ends the loop at once, since a retry
  // would change nothing, and eight attempts are the limit.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The call overwrites len, so it is set again from the real buffer size before each attempt.
    CK_ULONG len = buffer.size();
    CK_RV rv;
    if (CPkcsContext::IsLKC4()) {
      rv = session.VZE_Save_Keys(1, tmpl, count, 4, buffer.data(), &len);
    } else {
      CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
      if (!ctx) return false;
      rv = ctx->RQ7300_Save_Keys(slot, 1, tmpl, count, 4, buffer.data(), &len);
    }
    if (rv == CKR_BUFFER_TOO_SMALL) {
      if (len <= buffer.size()) return false;
      buffer.resize(len);
      continue;
    }
    if (rv != CKR_OK) return false;
    if (len == 0) return false;  // no key of that identifier was saved
    out = CBuffer(buffer.data(), len);
    SafeErase(buffer.data(), buffer.size());
    return true;
  }
  return false;
}

}  // namespace

namespace rq {

// Appends to out without clearing it, which lets RestoreRightsKeysFromExport gather the signature
// and encryption keys in one list with two calls.
bool FindAllKeysWithId(CCryptoSession& session, const char* label, std::vector<CK_OBJECT_HANDLE>& out) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx || !label) return false;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_ATTRIBUTE tmpl[] = {{CKA_ID, const_cast<char*>(label), std::strlen(label)}, {CKA_CLASS, &cls, sizeof cls}};
  CK_SESSION_HANDLE h = static_cast<unsigned long>(session);
  // While a key index scope lives, the listing answers (the same keys in the same order).
  bool locked = true;
  try {
    // The admin mutex is held while the index is read and its handles are copied out. If it cannot
    // be taken, the index is left alone and the card is searched instead.
    session.WaitOnAdminCryptoMutex();
  } catch (...) {
    locked = false;
  }
  const auto* indexed = locked ? kelvet::IndexedSecretKeys(h, label, std::strlen(label)) : nullptr;
  if (indexed)
    for (const SIndexedKey& k : *indexed) out.push_back(k.handle);
  if (locked) session.ReleaseAdminCryptoMutex();
  // An index that exists but lists no key is a full answer: the call succeeds with nothing added.
  // Only a null index leads to the search below.
  if (indexed) return true;
  return kelvet::FindObjects(ctx, h, tmpl, 2, out);
}

std::string NewKeyMark(CCryptoSession& session) {
  CBuffer random;
  try {
    random = session.Random(8);
  } catch (const std::exception&) {
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string mark = "rights ";
  // Each byte gives two hex digits, high half first, so 0xa7 becomes "a7" and eight bytes make a
  // mark of 23 characters with the prefix. Anything but eight random bytes yields an empty mark,
  // which SaveProfilesAndUsers takes as a failure.
  for (std::size_t i = 0; i < random.Size(); ++i) {
    mark += kHex[random.Data()[i] >> 4];
    mark += kHex[random.Data()[i] & 15];
  }
  return random.Size() == 8 ? mark : std::string();
}

std::string KeyMark(CCryptoSession& session, CK_OBJECT_HANDLE key) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  CK_SESSION_HANDLE h = static_cast<unsigned long>(session);
  // The first call, with a null pointer, asks only for the length; the second fills a string of
  // that size. Labels over 256 bytes count as no mark, which bounds the allocation, and marks from
  // NewKeyMark fit easily.
  CK_ATTRIBUTE q{CKA_LABEL, nullptr, 0};
  if (!ctx || ctx->C_GetAttributeValue(h, key, &q, 1) != CKR_OK || q.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
      q.ulValueLen > 256)
    return {};
  std::string v(q.ulValueLen, '\0');
  q.pValue = v.data();
  if (ctx->C_GetAttributeValue(h, key, &q, 1) != CKR_OK) return {};
  v.resize(std::min<std::size_t>(q.ulValueLen, v.size()));
  return v;
}

CCryptoKey GenerateMarkedRightsKey(CCryptoSession& session, int domain, bool signature, const std::string& mark) {
  return signature ? GenerateKey(session, KeyIntegrityLocalFile, GetRightsSignatureLabel(domain), mark)
                   : GenerateKey(session, KeyCipherLocalFile, GetRightsEncryptionLabel(domain), mark);
}

bool DestroyKeys(CCryptoSession& session, const std::vector<CK_OBJECT_HANDLE>& keys) {
  bool ok = true;
  // A key that cannot be destroyed does not stop the loop, so the rest are still tried. An empty
  // list gives true.
  for (CK_OBJECT_HANDLE h : keys) {
    try {
      CCryptoKey k(h);
      session.Destroy(k);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  return ok;
}

bool ListSlots(std::vector<CK_SLOT_ID>& slotIds) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx || !ctx->GetFunctionList()) return false;
  // The array holds four ids and count tells the card so. A card layer with more slots answers
  // with an error code, and the call then fails instead of returning part of the list. CK_FALSE
  // asks for slots without a token too.
  CK_SLOT_ID ids[4];
  CK_ULONG count = 4;
  if ((*ctx)->C_GetSlotList(CK_FALSE, ids, &count) != CKR_OK) return false;
  slotIds.assign(ids, ids + std::min<CK_ULONG>(count, 4));
  return true;
}

}  // namespace rq

const char* GetRightsEncryptionLabel(int domain) { return IsValidRightsDomain(domain) ? kEncryptionLabels[domain] : nullptr; }
const char* GetRightsSignatureLabel(int domain) { return IsValidRightsDomain(domain) ? kSignatureLabels[domain] : nullptr; }

CCryptoKey FindRightsEncryptionKey(CCryptoSession& s, int domain, int& error) {
  return FindKey(s, GetRightsEncryptionLabel(domain), error);
}
CCryptoKey FindRightsSignatureKey(CCryptoSession& s, int domain, int& error) {
  return FindKey(s, GetRightsSignatureLabel(domain), error);
}
CCryptoKey GenerateRightsEncryptionKey(CCryptoSession& s, int domain) {
  return GenerateKey(s, KeyCipherLocalFile, GetRightsEncryptionLabel(domain));
}
CCryptoKey GenerateRightsSignatureKey(CCryptoSession& s, int domain) {
  return GenerateKey(s, KeyIntegrityLocalFile, GetRightsSignatureLabel(domain));
}
int DestroyRightsEncryptionKey(CCryptoSession& s, int domain) { return DestroyKey(s, GetRightsEncryptionLabel(domain)); }
int DestroyRightsSignatureKey(CCryptoSession& s, int domain) { return DestroyKey(s, GetRightsSignatureLabel(domain)); }
int DestroyPrivateRightsEncryptionKey(CCryptoSession& s, int domain) {
  return DestroyPrivateKey(s, GetRightsEncryptionLabel(domain));
}
int DestroyPrivateRightsSignatureKey(CCryptoSession& s, int domain) {
  return DestroyPrivateKey(s, GetRightsSignatureLabel(domain));
}

int SaveSlotsRightsKeysToBuffer(CCryptoSession& session, CBuffer& out, int domain, int /*mode*/) {
  if (!IsValidRightsDomain(domain)) return -1;
  std::vector<CK_SLOT_ID> slotIds;
  if (!rq::ListSlots(slotIds)) return -1;
  for (CK_SLOT_ID slot : slotIds) {
    CBuffer sig, enc;
    if (!SaveKeys(session, slot, GetRightsSignatureLabel(domain), false, sig)) return -1;
    if (sig.IsEmpty()) continue;
    if (!SaveKeys(session, slot, GetRightsEncryptionLabel(domain), false, enc)) return -1;
    out = sig + enc;
    if (enc.IsEmpty()) continue;
    return 0;
  }
  return -1;
}

int SaveRightsKeysToBuffer(CCryptoSession& session, CBuffer& out, int domain, int lkc1Format) {
  if (!IsValidRightsDomain(domain)) return -1;
  // On an LKC4 card the slot stays 0 because SaveKeys does not use it there. On other cards the
  // first listed slot is the source of both blobs.
  CK_SLOT_ID slot = 0;
  if (!CPkcsContext::IsLKC4()) {
    std::vector<CK_SLOT_ID> slotIds;
    if (!rq::ListSlots(slotIds) || slotIds.empty()) return -1;
    slot = slotIds[0];
  }
  CBuffer sig, enc;
  if (!SaveKeys(session, slot, GetRightsSignatureLabel(domain), lkc1Format == 1, sig)) return -1;
  if (!SaveKeys(session, slot, GetRightsEncryptionLabel(domain), lkc1Format == 1, enc)) return -1;
  out = sig + enc;
  return 0;
}

int RestoreKeysFromBufferToSlot(CCryptoSession& session, const CBuffer& keys, unsigned slotIndex) {
  try {
    CCryptoService& service = CCryptoSession::GetService();
    // slotIndex is a position in the service's slot list, not a slot id; GetSlotId turns it into
    // one for cards other than LKC4. On LKC4 it is only checked against the range, and the session
    // decides where the keys go.
    if (slotIndex >= static_cast<unsigned>(service.GetSlotCount())) return -1;
    // The reload calls take a writable pointer, so they work on a copy, which is wiped once the
    // call returns.
    std::vector<unsigned char> blob(keys.Data(), keys.Data() + keys.Size());
    CK_ULONG len = blob.size();
    CK_RV rv;
    if (CPkcsContext::IsLKC4()) {
      rv = session.VZE_Reload_Keys(nullptr, 0, blob.data(), &len);
    } else {
      CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
      if (!ctx) return -1;
      rv = ctx->RQ7300_Reload_Keys(service.GetSlotId(static_cast<int>(slotIndex)), nullptr, 0, blob.data(), &len);
    }
    SafeErase(blob.data(), blob.size());
    return rv == CKR_OK ? 0 : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

namespace rq {

int ReloadRightsKeys(CCryptoSession& session, const CBuffer& keys, int domain, int lkc1Format, EModeLKC2& mode) {
  if (!IsValidRightsDomain(domain)) return -1;
  bool lkc4 = CPkcsContext::IsLKC4();
  CK_SLOT_ID first = 0;
  if (!lkc4) {
    std::vector<CK_SLOT_ID> slotIds;
    if (!rq::ListSlots(slotIds) || slotIds.empty()) return -1;
    first = slotIds[0];
  }
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  std::vector<unsigned char> blob(keys.Data(), keys.Data() + keys.Size());
  CK_ULONG len = blob.size();
  CK_ULONG cls = 5;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, 4}};
  CK_RV rv = CKR_GENERAL_ERROR;
  try {
    // The format and the card choose the call. An LKC1 blob is reloaded with the class template on
    // either kind of card, and a card other than LKC4 otherwise gets the blob without a template
    // on its first slot. On LKC4 a first byte of 0x56 selects the LKC2 reload, the one route that
    // uses mode, and other blobs take the plain reload.
    if (lkc1Format) {
      rv = lkc4 ? session.VZE_Reload_Keys(tmpl, 1, blob.data(), &len)
                : (ctx ? ctx->RQ7300_Reload_Keys(first, tmpl, 1, blob.data(), &len) : CKR_GENERAL_ERROR);
    } else if (!lkc4) {
      rv = ctx ? ctx->RQ7300_Reload_Keys(first, nullptr, 0, blob.data(), &len) : CKR_GENERAL_ERROR;
    } else if (!blob.empty() && blob[0] == 0x56) {
      try {
        rv = session.VZE_LKC2_Reload_Keys(blob.data(), &len, mode);
      } catch (const std::exception&) {
        rv = 5;
      }
    } else {
      rv = session.VZE_Reload_Keys(nullptr, 0, blob.data(), &len);
    }
  } catch (const std::exception&) {
    rv = CKR_GENERAL_ERROR;
  }
  SafeErase(blob.data(), blob.size());
  if (rv == CKR_OK) return 0;
  // This result alone is shown to the operator and returned as -2, so that callers can tell a
  // cancellation from a failure.
  if (rv == 80) {
    rq::RqText::message(IDS_OPERATION_CANCELLED, nbx::ui::kMbOk | nbx::ui::kMbIconError);
    return -2;
  }
  return -1;
}

}  // namespace rq

int RestoreRightsKeysFromExport(CCryptoSession& session, const CBuffer& keys, int domain, int lkc1Format,
                                EModeLKC2& mode) {
  if (!IsValidRightsDomain(domain)) return -1;
  // Every key of the domain before the reload: on an LKC4 card they make way for the reloaded ones.
  std::vector<CK_OBJECT_HANDLE> before;
  // The list must be taken before the reload, because the reloaded keys carry the same labels and
  // could not be told from the old ones afterwards. If the reload fails, the old keys stay
  // untouched.
  rq::FindAllKeysWithId(session, GetRightsSignatureLabel(domain), before);
  rq::FindAllKeysWithId(session, GetRightsEncryptionLabel(domain), before);
  int r = rq::ReloadRightsKeys(session, keys, domain, lkc1Format, mode);
  if (r != 0) return r;
  // The keys found before the reload go, which leaves the reloaded ones.
  if (CPkcsContext::IsLKC4() && !rq::DestroyKeys(session, before)) return -1;
  return 0;
}
