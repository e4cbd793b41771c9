// The card maker's mechanisms and extensions of the card stand-in.
#include <map>
#include <mutex>

#include "cardimpl.h"
#include "savedform.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"

namespace nbx::pkcs11::detail {
namespace {

CK_FUNCTION_LIST_PTR M() { return tokenModule(); }

void putBe32(std::vector<unsigned char>& v, std::uint32_t x) {
  v.push_back(static_cast<unsigned char>(x >> 24));
  v.push_back(static_cast<unsigned char>(x >> 16));
  v.push_back(static_cast<unsigned char>(x >> 8));
  v.push_back(static_cast<unsigned char>(x));
}

std::uint32_t getBe32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Attributes kept in the saved-key form; CK_ULONG ones as 4 big-endian bytes.
struct SavedAttr {
  CK_ATTRIBUTE_TYPE type;
  enum { Ulong, Bool, Bytes } kind;
};
constexpr SavedAttr kSavedAttrs[] = {
    {CKA_CLASS, SavedAttr::Ulong},  {CKA_KEY_TYPE, SavedAttr::Ulong}, {CKA_ID, SavedAttr::Bytes},
    {CKA_LABEL, SavedAttr::Bytes},  {CKA_TOKEN, SavedAttr::Bool},     {CKA_PRIVATE, SavedAttr::Bool},
    {CKA_ENCRYPT, SavedAttr::Bool}, {CKA_DECRYPT, SavedAttr::Bool},   {CKA_SIGN, SavedAttr::Bool},
    {CKA_VERIFY, SavedAttr::Bool},  {CKA_WRAP, SavedAttr::Bool},      {CKA_UNWRAP, SavedAttr::Bool},
    {CKA_DERIVE, SavedAttr::Bool},  {CKA_EXTRACTABLE, SavedAttr::Bool}, {CKA_SIGN_RECOVER, SavedAttr::Bool},
    {CKA_VERIFY_RECOVER, SavedAttr::Bool}, {CKA_SUBJECT, SavedAttr::Bytes}, {CKA_MODULUS, SavedAttr::Bytes},
    {CKA_PUBLIC_EXPONENT, SavedAttr::Bytes}};

constexpr unsigned char kSavedMagic[4] = {'N', 'B', 'X', 'K'};

// Value bytes of a derivation: HMAC-SHA256 of the base key in counter mode over mechanism and parameter.
CK_RV deriveValue(const Secret& base, CK_MECHANISM_TYPE mech, const void* param, std::size_t paramLen,
                  std::size_t len, Secret& out) {
  out = Secret(len);
  std::vector<unsigned char> msg;
  for (std::uint32_t counter = 1, done = 0; done < len; ++counter) {
    msg.clear();
    putBe32(msg, counter);
    putBe32(msg, static_cast<std::uint32_t>(mech));
    const auto* p = static_cast<const unsigned char*>(param);
    msg.insert(msg.end(), p, p + paramLen);
    unsigned char block[32];
    CK_RV rv = hmacSha256(base, msg.data(), msg.size(), block);
    if (rv != CKR_OK) return rv;
    std::size_t take = std::min<std::size_t>(32, len - done);
    std::memcpy(out.data() + done, block, take);
    std::memset(block, 0, sizeof block);
    done += static_cast<std::uint32_t>(take);
  }
  return CKR_OK;
}

std::size_t keyLength(CK_KEY_TYPE type, std::size_t baseLen) {
  switch (type) {
    case CKK_DES3:
      return 24;
    case CKK_DES2:
      return 16;
    default:
      return baseLen;
  }
}

std::mutex gHeldMu;
std::map<CK_SLOT_ID, CK_SESSION_HANDLE> gHeld;  // a session per logged-in token keeps the login

CK_RV openOwn(CK_SLOT_ID slot, CK_SESSION_HANDLE* s) {
  if (!M()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return M()->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, s);
}

std::vector<CK_SLOT_ID> initialisedSlots() {
  std::vector<CK_SLOT_ID> out;
  CK_ULONG n = 0;
  CK_FUNCTION_LIST_PTR l = ourList();
  if (!l || l->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK) return out;
  out.resize(n);
  if (l->C_GetSlotList(CK_TRUE, out.data(), &n) != CKR_OK) n = 0;
  out.resize(n);
  return out;
}

}  // namespace

ZodPools& lkc2Pools() {
  static ZodPools pools;
  return pools;
}

void forgetHeldSessions() {
  std::lock_guard<std::mutex> g(gHeldMu);
  gHeld.clear();
}

CK_RV deriveKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE base, CK_ATTRIBUTE_PTR t,
                CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
  if (!m || !out) return CKR_ARGUMENTS_BAD;
  if (m->mechanism != kMechDeriveClient && m->mechanism != kMechDeriveVpnc && m->mechanism != kMechDeriveSerial) {
    std::string label;
    auto f = forcedTemplate(t, n, false, label);
    return M()->C_DeriveKey(s, m, base, f.data(), f.size(), out);
  }
  if (m->mechanism != kMechDeriveSerial && (m->ulParameterLen != 4 || !m->pParameter)) return CKR_MECHANISM_PARAM_INVALID;
  if (m->mechanism == kMechDeriveSerial && !m->pParameter && m->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
  CK_OBJECT_CLASS baseClass;
  CK_KEY_TYPE baseType;
  bool nonExtractable;
  CK_RV rv = keyInfo(s, base, &baseClass, &baseType, &nonExtractable);
  if (rv != CKR_OK) return rv;
  Secret baseValue;
  if ((rv = keyValue(s, base, baseValue)) != CKR_OK) return rv;
  // The derived key's class, type and length: the template's, else the base key's (the client key of
  // the LKC2 derivation is a triple-DES key).
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = m->mechanism == kMechDeriveSerial ? baseType : CKK_DES3;
  std::size_t len = 0;
  std::vector<CK_ATTRIBUTE> tmpl;
  for (CK_ULONG i = 0; t && i < n; ++i) {
    if (t[i].type == CKA_KEY_TYPE && t[i].ulValueLen == sizeof type) type = *static_cast<CK_KEY_TYPE*>(t[i].pValue);
    if (t[i].type == CKA_VALUE_LEN && t[i].ulValueLen == sizeof(CK_ULONG)) len = *static_cast<CK_ULONG*>(t[i].pValue);
    if (t[i].type == CKA_CLASS || t[i].type == CKA_KEY_TYPE) continue;
    tmpl.push_back(t[i]);
  }
  if (!len) len = keyLength(type, baseValue.size());
  tmpl.push_back({CKA_CLASS, &cls, sizeof cls});
  tmpl.push_back({CKA_KEY_TYPE, &type, sizeof type});
  Secret value;
  if ((rv = deriveValue(baseValue, m->mechanism, m->pParameter, m->ulParameterLen, len, value)) != CKR_OK) return rv;
  if ((rv = createSecret(s, tmpl.data(), tmpl.size(), &value, out)) != CKR_OK) return rv;
  // The client key goes out of the card by value (onto a client's token).
  if (m->mechanism == kMechDeriveClient) markReadable(*out);
  return CKR_OK;
}

CK_RV exportRecord(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, Secret& out) {
  Secret value;
  CK_RV rv = keyValue(s, key, value);
  if (rv != CKR_OK) return rv;
  if (value.size() != 24) return CKR_KEY_SIZE_RANGE;
  static const char kAuth[] = "client authentication", kPass[] = "client password";
  unsigned char auth[32], pass[32];
  if ((rv = hmacSha256(value, reinterpret_cast<const unsigned char*>(kAuth), sizeof kAuth - 1, auth)) != CKR_OK ||
      (rv = hmacSha256(value, reinterpret_cast<const unsigned char*>(kPass), sizeof kPass - 1, pass)) != CKR_OK)
    return rv;
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // The console keeps and shows six characters of a client password.
  const std::size_t n = 6;
  out = Secret(32 + n);
  std::memcpy(out.data(), value.data(), 24);
  out.data()[26] = auth[0];
  out.data()[27] = auth[1];
  out.data()[28] = static_cast<unsigned char>(n);
  for (std::size_t i = 0; i < n; ++i) out.data()[32 + i] = static_cast<unsigned char>(kAlphabet[pass[i] % (sizeof kAlphabet - 1)]);
  wipeBytes(auth, sizeof auth);
  wipeBytes(pass, sizeof pass);
  return CKR_OK;
}

CK_RV jxbKeyAtPad(CK_SESSION_HANDLE s, const unsigned char* data, std::size_t n, CK_ATTRIBUTE_PTR t, CK_ULONG count,
                  CK_OBJECT_HANDLE_PTR out) {
  nbx::ui::PromptRequest r;
  r.kind = "jxb-key";
  r.caption = "Secure pad";
  r.text = "Type the JXB base key (48 hexadecimal digits).";
  r.secret = true;
  auto typed = nbx::ui::presenter().prompt(r);
  if (!typed) return CKR_FUNCTION_CANCELED;
  Secret value(24);
  bool ok = typed->size() == 48;
  for (std::size_t i = 0; ok && i < 48; ++i) {
    char c = (*typed)[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) ok = false;
    else value.data()[i / 2] = static_cast<unsigned char>(value.data()[i / 2] << 4 | v);
  }
  wipeString(*typed);
  if (!ok) return CKR_WRAPPED_KEY_INVALID;
  if (data && n >= 3) {
    unsigned char zeros[8] = {};
    CK_MECHANISM ecb{CKM_DES3_ECB, nullptr, 0};
    Secret check;
    CK_RV rv = hostCipher(ecb, value, zeros, 8, true, check);
    if (rv != CKR_OK) return rv;
    if (std::memcmp(check.data(), data, std::min<std::size_t>(n, 8)) != 0) return CKR_WRAPPED_KEY_INVALID;
  }
  return createSecret(s, t, count, &value, out);
}

CK_RV saveKey(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, std::vector<unsigned char>& out) {
  std::vector<unsigned char> plain;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_FUNCTION_LIST_PTR ours = ourList();
  for (const SavedAttr& a : kSavedAttrs) {
    unsigned char buf[1024];
    CK_ATTRIBUTE q{a.type, buf, sizeof buf};
    if (a.type == CKA_MODULUS || a.type == CKA_PUBLIC_EXPONENT) {  // the private key's come with its value
      if (cls != CKO_PUBLIC_KEY) continue;
    }
    CK_RV rv = ours->C_GetAttributeValue(s, key, &q, 1);  // ours: answers the card's CKA_EXTRACTABLE
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || q.ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    if (rv != CKR_OK) return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_KEY_HANDLE_INVALID : rv;
    putBe32(plain, static_cast<std::uint32_t>(a.type));
    if (a.kind == SavedAttr::Ulong) {
      putBe32(plain, 4);
      CK_ULONG v;
      std::memcpy(&v, buf, sizeof v);
      putBe32(plain, static_cast<std::uint32_t>(v));
    } else {
      putBe32(plain, static_cast<std::uint32_t>(q.ulValueLen));
      plain.insert(plain.end(), buf, buf + q.ulValueLen);
    }
    if (a.type == CKA_CLASS) {
      std::memcpy(&cls, buf, sizeof cls);
      if (cls != CKO_SECRET_KEY && cls != CKO_PRIVATE_KEY && cls != CKO_PUBLIC_KEY) return CKR_KEY_NOT_WRAPPABLE;
    }
  }
  Secret value;  // a private key's value: its PKCS#8 form; a public key has none
  CK_RV rv = cls == CKO_PUBLIC_KEY ? CKR_OK : keyValue(s, key, value);
  if (rv != CKR_OK) return rv;
  putBe32(plain, static_cast<std::uint32_t>(CKA_VALUE));
  putBe32(plain, static_cast<std::uint32_t>(value.size()));
  Secret body(plain.size() + value.size());
  std::memcpy(body.data(), plain.data(), plain.size());
  if (!value.empty()) std::memcpy(body.data() + plain.size(), value.data(), value.size());
  Secret kek, wrapped;
  if ((rv = trustedValue(kek)) != CKR_OK) return rv;
  if ((rv = kwpWrap(kek, body.data(), body.size(), wrapped)) != CKR_OK) return rv;
  out.assign(kSavedMagic, kSavedMagic + 4);
  out.insert(out.end(), wrapped.data(), wrapped.data() + wrapped.size());
  return CKR_OK;
}

CK_RV reloadKey(CK_SESSION_HANDLE s, const unsigned char* in, std::size_t n, CK_ATTRIBUTE_PTR tmpl,
                CK_ULONG count, bool forceToken, CK_OBJECT_HANDLE_PTR out) {
  if (n < 4 + 16 || std::memcmp(in, kSavedMagic, 4) != 0) return CKR_WRAPPED_KEY_INVALID;
  Secret kek, body;
  CK_RV rv = trustedValue(kek);
  if (rv != CKR_OK) return rv;
  if ((rv = kwpUnwrap(kek, in + 4, n - 4, body)) != CKR_OK) return CKR_WRAPPED_KEY_INVALID;
  SavedRecord record;
  if ((rv = parseSavedRecord(body.data(), body.size(), record)) != CKR_OK) return rv;
  std::vector<CK_ATTRIBUTE>& attrs = record.attrs;
  const CK_OBJECT_CLASS cls = record.cls;
  Secret value(record.value, record.valueSize);
  std::vector<std::vector<unsigned char>> parts;  // components of a private key
  if (cls == CKO_PRIVATE_KEY) {
    CK_RV prv = privateKeyParts(value, parts, attrs);
    if (prv != CKR_OK) return prv;
  }
  // A given template replaces the saved attributes of the same types.
  std::vector<CK_ATTRIBUTE> f;
  for (const CK_ATTRIBUTE& a : attrs) {
    bool replaced = false;
    for (CK_ULONG i = 0; tmpl && i < count; ++i) replaced |= tmpl[i].type == a.type;
    if (!replaced && !(forceToken && a.type == CKA_TOKEN)) f.push_back(a);
  }
  for (CK_ULONG i = 0; tmpl && i < count; ++i) f.push_back(tmpl[i]);
  static CK_BBOOL yes = CK_TRUE;
  if (forceToken) f.push_back({CKA_TOKEN, &yes, 1});
  if (cls == CKO_PUBLIC_KEY) return M()->C_CreateObject(s, f.data(), f.size(), out);
  return createSecret(s, f.data(), f.size(), cls == CKO_PRIVATE_KEY ? nullptr : &value, out);
}

}  // namespace nbx::pkcs11::detail

using namespace nbx::pkcs11;
using namespace nbx::pkcs11::detail;

#define NBX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Records of a 4-byte big-endian length and the saved form of each key, into (out, len) with the
// buffer-too-small answer.
CK_RV saveRecords(CK_SESSION_HANDLE s, const CK_OBJECT_HANDLE* keys, CK_ULONG count, bool lkc2, CK_BYTE_PTR out,
                  CK_ULONG_PTR len) {
  if (!len) return CKR_ARGUMENTS_BAD;
  std::vector<unsigned char> all, one;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_RV rv = saveKey(s, keys[i], one);
    if (rv != CKR_OK) return rv;
    putBe32(all, static_cast<std::uint32_t>(one.size()));
    all.insert(all.end(), one.begin(), one.end());
  }
  if (lkc2) {  // LKC2 blob: 0x56, the 4-byte big-endian length of the records, the records
    std::vector<unsigned char> head{0x56};
    putBe32(head, static_cast<std::uint32_t>(all.size()));
    all.insert(all.begin(), head.begin(), head.end());
  }
  if (out) std::memset(out, 0, *len);
  if (!out || *len < all.size()) {
    *len = all.size();
    return out ? CKR_BUFFER_TOO_SMALL : CKR_OK;
  }
  std::memcpy(out, all.data(), all.size());
  *len = all.size();
  return CKR_OK;
}

}  // namespace

NBX_EXPORT CK_RV VZE_SaveKeysWithHandles(CK_SESSION_HANDLE s, const CK_OBJECT_HANDLE* keys, CK_ULONG count,
                                         CK_BYTE_PTR out, CK_ULONG_PTR len) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!keys && count) return CKR_ARGUMENTS_BAD;
  return saveRecords(s, keys, count, false, out, len);
}

NBX_EXPORT CK_RV RQ7300_Save_Keys(CK_SLOT_ID slot, CK_ULONG, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                                  CK_ULONG objectClass, CK_BYTE_PTR out, CK_ULONG_PTR len) {
  CK_SESSION_HANDLE s = 0;
  CK_RV rv = openOwn(slot, &s);
  if (rv != CKR_OK) return rv;
  std::vector<CK_ATTRIBUTE> t(tmpl, tmpl + (tmpl ? count : 0));
  CK_OBJECT_CLASS cls = objectClass;
  t.push_back({CKA_CLASS, &cls, sizeof cls});
  std::vector<CK_OBJECT_HANDLE> keys;
  if (M()->C_FindObjectsInit(s, t.data(), t.size()) != CKR_OK) {
    M()->C_CloseSession(s);
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  CK_OBJECT_HANDLE h[64];
  CK_ULONG n = 0;
  while (M()->C_FindObjects(s, h, 64, &n) == CKR_OK && n) keys.insert(keys.end(), h, h + n);
  M()->C_FindObjectsFinal(s);
  rv = saveRecords(s, keys.data(), keys.size(), true, out, len);
  M()->C_CloseSession(s);
  return rv == CKR_OK && !out ? CKR_BUFFER_TOO_SMALL : rv;  // the callers' rule: 336 with the length needed
}

// Reloads concatenated LKC2 blobs into the slot's token.
NBX_EXPORT CK_RV RQ7300_Reload_Keys(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_BYTE_PTR blob,
                                    CK_ULONG_PTR len) {
  if (!blob || !len || *len == 0) return CKR_GENERAL_ERROR;
  CK_SESSION_HANDLE s = 0;
  CK_RV rv = openOwn(slot, &s);
  if (rv != CKR_OK) return rv;
  std::size_t p = 0, n = *len;
  while (rv == CKR_OK && p < n) {
    if (n - p < 5 || blob[p] != 0x56) {
      rv = CKR_WRAPPED_KEY_INVALID;
      break;
    }
    std::size_t body = getBe32(blob + p + 1), q = p + 5;
    if (body > n - q) {
      rv = CKR_WRAPPED_KEY_LEN_RANGE;
      break;
    }
    std::size_t end = q + body;
    while (rv == CKR_OK && q < end) {
      if (end - q < 4) {
        rv = CKR_WRAPPED_KEY_INVALID;
        break;
      }
      std::size_t r = getBe32(blob + q);
      q += 4;
      if (r > end - q) {
        rv = CKR_WRAPPED_KEY_LEN_RANGE;
        break;
      }
      CK_OBJECT_HANDLE h = 0;
      rv = reloadKey(s, blob + q, r, tmpl, tmpl ? count : 0, true, &h);
      q += r;
    }
    p = end;
  }
  M()->C_CloseSession(s);
  return rv;
}

NBX_EXPORT CK_RV VZE_TransWrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR unwrapMech, CK_OBJECT_HANDLE oldKey,
                                  CK_MECHANISM_PTR wrapMech, CK_OBJECT_HANDLE newKey, CK_BYTE_PTR in, CK_ULONG inLen,
                                  CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!unwrapMech || !wrapMech || !in || !outLen) return CKR_ARGUMENTS_BAD;
  if (!cardWrapMechanism(unwrapMech->mechanism) || !cardWrapMechanism(wrapMech->mechanism)) return CKR_MECHANISM_INVALID;
  // Both keys' checks and values come from what the stand-in keeps of them once read, so that a
  // run of re-wraps under the same two keys reads them from the module once.
  bool ok = false;
  CK_RV rv = keptKeyUse(s, oldKey, CKA_UNWRAP, &ok);
  if (rv != CKR_OK) return CKR_UNWRAPPING_KEY_HANDLE_INVALID;
  if (!ok) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  if ((rv = keptKeyUse(s, newKey, CKA_WRAP, &ok)) != CKR_OK) return CKR_WRAPPING_KEY_HANDLE_INVALID;
  if (!ok) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  Secret trusted, k1, k2, value, wrapped;
  if ((rv = trustedValue(trusted)) != CKR_OK) return rv;
  if ((rv = keptKeyValues(s, oldKey, newKey, trusted, k1, k2)) != CKR_OK) return rv;
  if ((rv = hostCipher(*unwrapMech, k1, in, inLen, false, value)) != CKR_OK) return CKR_WRAPPED_KEY_INVALID;
  if ((rv = hostCipher(*wrapMech, k2, value.data(), value.size(), true, wrapped)) != CKR_OK) return rv;
  if (!out || *outLen < wrapped.size()) {
    *outLen = wrapped.size();
    return out ? CKR_BUFFER_TOO_SMALL : CKR_OK;
  }
  std::memcpy(out, wrapped.data(), wrapped.size());
  *outLen = wrapped.size();
  return CKR_OK;
}

// The PIN pad: asks the operator's PIN and logs the user in on every initialised token (LKC2 cards
// share one login), keeping a session on each so the login lasts until C_Finalize.
NBX_EXPORT CK_RV RQ7300_UserLogin(CK_SLOT_ID slot, const char* login) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  nbx::ui::PromptRequest r;
  r.kind = "pin";
  r.caption = "Secure pad";
  r.text = std::string("Enter the PIN of ") + (login ? login : "Administrator");
  r.secret = true;
  auto pin = nbx::ui::presenter().prompt(r);
  if (!pin) return CKR_FUNCTION_CANCELED;
  CK_RV first = CKR_OK;
  auto slots = initialisedSlots();
  if (std::find(slots.begin(), slots.end(), slot) == slots.end()) {
    wipeString(*pin);
    return CKR_SLOT_ID_INVALID;
  }
  std::lock_guard<std::mutex> g(gHeldMu);
  for (CK_SLOT_ID id : slots) {
    CK_SESSION_HANDLE& s = gHeld[id];
    CK_RV rv = s ? CKR_OK : openOwn(id, &s);
    const auto* typed = reinterpret_cast<const unsigned char*>(pin->data());
    if (rv == CKR_OK)
      rv = M()->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin->data()), pin->size());
    if (rv == CKR_OK) rememberUserPin(id, typed, pin->size());
    // A user logged in already: the pad still checks the PIN typed against the card's.
    if (rv == CKR_USER_ALREADY_LOGGED_IN)
      rv = !knowsUserPin(id) || checkUserPin(id, typed, pin->size()) ? CKR_OK : CKR_PIN_INCORRECT;
    if (rv != CKR_OK && first == CKR_OK) first = rv;
  }
  wipeString(*pin);
  return first;
}

NBX_EXPORT CK_RV RQ7300_CreateUserAdminCard(CK_SLOT_ID slot, const char* login) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::string text = std::string("Insert a blank smart card for ") + (login ? login : "Administrator") +
                     " in the secure pad and confirm.";
  int a = nbx::ui::messageBox(text, nbx::ui::kMbOkCancel | nbx::ui::kMbIconInformation, "Secure pad");
  return a == nbx::ui::kIdOk ? CKR_OK : CKR_FUNCTION_CANCELED;
}

NBX_EXPORT CK_RV RQ7300_GetTokenStatus(CK_SLOT_ID slot, rq_status_token* status) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!status) return CKR_ARGUMENTS_BAD;
  auto slots = initialisedSlots();
  if (std::find(slots.begin(), slots.end(), slot) == slots.end()) return CKR_SLOT_ID_INVALID;
  std::memset(status->bytes, 0, sizeof status->bytes);
  auto word = [&](std::size_t off, std::uint32_t v) { std::memcpy(status->bytes + off, &v, 4); };
  word(12, kTransWrapLevel);
  status->bytes[140] = 1;  // hardware 1.0
  status->bytes[142] = 2;  // firmware 2.6
  status->bytes[143] = 6;
  word(172, 0);  // card installed
  word(176, 1);  // CIP
  word(180, 1);  // IOP
  return CKR_OK;
}

// The card's generation text: the setting "CardVersion" ("V1", "V2", "V3"), "V2" by default.
NBX_EXPORT CK_RV RQ7300_GetCardVersion(char* out, CK_ULONG size) {
  const std::string version = nbx::registry::getString(nbx::registry::Root::LocalMachine, nbx::pkcs11::kSettingsKey, nbx::pkcs11::kCardVersionValue)
                                  .value_or(nbx::pkcs11::kDefaultCardVersion);
  if (!out || size < version.size() + 1) return CKR_BUFFER_TOO_SMALL;
  std::memcpy(out, version.c_str(), version.size() + 1);
  return CKR_OK;
}

NBX_EXPORT CK_RV VZE_UpdateTokenObjectList(CK_SLOT_ID slot) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  auto slots = initialisedSlots();
  return std::find(slots.begin(), slots.end(), slot) == slots.end() ? CKR_SLOT_ID_INVALID : CKR_OK;
}

NBX_EXPORT CK_RV RQ7300_GetZODParam(CK_ZOD_PARAM* param) {
  if (!param) return CKR_ARGUMENTS_BAD;
  std::vector<ZodPool> pools;
  for (const auto& d : param->pools) {
    ZodPool p;
    p.keyType = d.keyType;
    p.keySize = d.keySize;
    p.lowThreshold = d.lowThreshold;
    p.folder.assign(d.folder, strnlen(d.folder, sizeof d.folder));
    pools.push_back(std::move(p));
  }
  ZodHooks hooks;
  if (param->lock && param->unlock) {
    hooks.lock = param->lock;
    hooks.unlock = param->unlock;
  }
  if (ZodEventCallback ev = param->event)
    hooks.event = [ev](int event, int mode, const ZodPool& p, const char* text) { ev(event, mode, p.keyType, p.keySize, text); };
  lkc2Pools().Set(param->mode, std::move(pools), std::move(hooks));
  return CKR_OK;
}

NBX_EXPORT CK_RV RQ7300_GetZODKeyStatus() {
  lkc2Pools().Status();
  return CKR_OK;
}

// The card writes a client's configuration smart card from the client key.
NBX_EXPORT CK_RV RQ7300_CREATE_VPNC(CK_ULONG session, CK_ULONG key, CK_ULONG group, CK_ULONG client) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CK_OBJECT_CLASS cls;
  CK_KEY_TYPE type;
  bool ne;
  CK_RV rv = keyInfo(session, key, &cls, &type, &ne);
  if (rv != CKR_OK) return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_KEY_HANDLE_INVALID : rv;
  std::string text = "Insert a blank smart card in the secure pad to write the configuration of client " +
                     std::to_string(client) + " of group " + std::to_string(group) + ".";
  int a = nbx::ui::messageBox(text, nbx::ui::kMbOkCancel | nbx::ui::kMbIconInformation, "Secure pad");
  return a == nbx::ui::kIdOk ? CKR_OK : CKR_FUNCTION_CANCELED;
}

// The card writes a device's installation smart card.
NBX_EXPORT CK_RV RQ7300_CreateInstall_VPN(void* service, void* record, CK_ULONG key) {
  if (!tokenModule()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!record) return CKR_ARGUMENTS_BAD;
  int a = nbx::ui::messageBox("Insert a blank smart card in the secure pad to write the installation card.",
                              nbx::ui::kMbOkCancel | nbx::ui::kMbIconInformation, "Secure pad");
  return a == nbx::ui::kIdOk ? CKR_OK : CKR_FUNCTION_CANCELED;
}

NBX_EXPORT CK_RV RQ7300_Login(CK_ULONG, CK_ULONG) { return tokenModule() ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED; }
