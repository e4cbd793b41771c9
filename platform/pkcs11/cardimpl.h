#pragma once
// Internals of the card stand-in shared by its source files.
#include <cstring>
#include <string>
#include <vector>

#include "platform/pkcs11/card.h"
#include "platform/pkcs11/zod.h"

namespace nbx::pkcs11::detail {

// Bytes that are wiped when they go.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::size_t n) : b_(n) {}
  Secret(const unsigned char* p, std::size_t n) : b_(p, p + n) {}
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& o) noexcept : b_(std::move(o.b_)) {}
  Secret& operator=(Secret&& o) noexcept {
    wipe();
    b_ = std::move(o.b_);
    return *this;
  }
  void wipe();
  void resize(std::size_t n);
  unsigned char* data() { return b_.data(); }
  const unsigned char* data() const { return b_.data(); }
  std::size_t size() const { return b_.size(); }
  bool empty() const { return b_.empty(); }

 private:
  std::vector<unsigned char> b_;
};

// The token module's own function list; null before C_GetFunctionList loaded it.
CK_FUNCTION_LIST_PTR tokenModule();
// Loads the token module (once); our function list, null when the module cannot be loaded.
CK_RV loadModule();
CK_FUNCTION_LIST_PTR ourList();
void wipeString(std::string& s);
void wipeBytes(void* p, std::size_t n);
// C_DeriveKey of the card: its vendor derivations, the module's own with the forced flags.
CK_RV deriveKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE base, CK_ATTRIBUTE_PTR t,
                CK_ULONG n, CK_OBJECT_HANDLE_PTR out);
// The RSA components of a PKCS#8 private key as attributes appended to `attrs` (stored in `parts`).
CK_RV privateKeyParts(const Secret& pkcs8, std::vector<std::vector<unsigned char>>& parts,
                      std::vector<CK_ATTRIBUTE>& attrs);
// The export record of a client key (mechanism kMechExport): its 24-byte value, 2 bytes 0, a 2-byte
// authentication value, the 4-byte little-endian length of the client password and the password.
CK_RV exportRecord(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, Secret& out);
// The JXB base key typed by the operator at the secure pad (48 hex digits), created with the template;
// key data of 3 bytes or more is the key's check value (its DES3-ECB encryption of zeros).
CK_RV jxbKeyAtPad(CK_SESSION_HANDLE s, const unsigned char* data, std::size_t n, CK_ATTRIBUTE_PTR t, CK_ULONG count,
                  CK_OBJECT_HANDLE_PTR out);
// The LKC2 module's four ZOD pools (set by RQ7300_GetZODParam).
ZodPools& lkc2Pools();
// Keys whose CKA_VALUE the card answers: the client keys of kMechDeriveClient and the keys unwrapped
// with CKA_SENSITIVE false and CKA_EXTRACTABLE true. Forgotten when destroyed and at C_Finalize.
void markReadable(CK_OBJECT_HANDLE key);
bool isReadable(CK_OBJECT_HANDLE key);
void forgetReadable(CK_OBJECT_HANDLE key);
void forgetAllReadable();
// Sessions the card holds open for its logins; closed by C_Finalize.
void forgetHeldSessions();

// The trusted key's value from the settings (CKR_GENERAL_ERROR when missing).
CK_RV trustedValue(Secret& out);
// A secret key's value read through the token's trusted key.
// `trusted`: the trusted key's value when the caller has read it already.
// `trustedHandle`: the trusted key's handle on the session's token when the caller found it (0: looked up here).
CK_RV keyValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, Secret& out, const Secret* trusted = nullptr,
               CK_OBJECT_HANDLE trustedHandle = 0);
class KwpUnwrap;
// The same, with the trusted key's unwrap set up and its handle found by the caller.
CK_RV keyValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, Secret& out, const KwpUnwrap& trusted,
               CK_OBJECT_HANDLE trustedHandle);
// For a re-wrap inside the card, from what the stand-in keeps of a key once read (as it keeps a
// wrapping key of the card's wrap): its use flag (`use`: CKA_WRAP or CKA_UNWRAP; the module's answer
// when not kept), and the values of two keys, kept sealed under the trusted key (`trusted`: its value).
CK_RV keptKeyUse(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE use, bool* allowed);
CK_RV keptKeyValues(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE first, CK_OBJECT_HANDLE second, const Secret& trusted,
                    Secret& firstValue, Secret& secondValue);
// Drops what the stand-in keeps of every key's checks (a logout, C_Finalize).
void forgetAllChecks();
// Class, type and the stand-in's non-extractable mark of an object.
CK_RV keyInfo(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_OBJECT_CLASS* cls, CK_KEY_TYPE* type,
              bool* nonExtractable);
CK_RV boolAttr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE a, bool* v);
// What the stand-in asks of a key, read in one call: class, type, the value's length (from the type
// for DES keys, else CKA_VALUE_LEN; 0 when unknown), the stand-in's non-extractable mark and, when
// `use` is not 0, that boolean attribute (CKA_WRAP, say; its absence is CKR_ATTRIBUTE_TYPE_INVALID).
struct KeyFacts {
  CK_OBJECT_CLASS cls = 0;
  CK_KEY_TYPE type = 0;
  std::size_t valueLen = 0;
  bool nonExtractable = false;
  bool allowed = false;
};
// `what` picks the facts read (the others stay 0): class, type and length, the mark.
enum KeyFactsRead : unsigned { kFactClass = 1, kFactLength = 2, kFactMark = 4, kFactAll = 7 };
CK_RV readKeyFacts(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE use, KeyFacts* facts,
                   unsigned what = kFactAll);

// Creates a secret key with the card's forced flags (extractable, sensitive, wrap-with-trusted;
// a template asking CKA_EXTRACTABLE false gets the stand-in's mark), with `value` when not null.
CK_RV createSecret(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n, const Secret* value,
                   CK_OBJECT_HANDLE_PTR out);
// The same forced template for generation and derivation (value length kept).
// `label` holds the marked label the result may point to.
std::vector<CK_ATTRIBUTE> forcedTemplate(CK_ATTRIBUTE_PTR tmpl, CK_ULONG n, bool dropValueLen, std::string& label);
// The label on the module and whether it carries the non-extractable mark.
CK_RV moduleLabel(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, std::string& label, bool* marked);

// Host-side cipher of the card's wraps: the mechanisms DES3-ECB, DES3-CBC, AES-CBC, AES-CBC-PAD,
// AES-KEY-WRAP and AES-KEY-WRAP-PAD. CKR_MECHANISM_INVALID for others.
bool cardWrapMechanism(CK_MECHANISM_TYPE m);
CK_RV hostCipher(const CK_MECHANISM& mech, const Secret& key, const unsigned char* in, std::size_t n,
                 bool encrypt, Secret& out);
// The length hostCipher's encryption of `n` bytes under a key of `keyLen` bytes gives, with the
// errors it would give for those lengths and the mechanism's parameter.
CK_RV hostCipherLength(const CK_MECHANISM& mech, std::size_t keyLen, std::size_t n, std::size_t* out);
// AES key wrap with padding (RFC 5649) under a 16/24/32-byte key.
CK_RV kwpWrap(const Secret& kek, const unsigned char* in, std::size_t n, Secret& out);
CK_RV kwpUnwrap(const Secret& kek, const unsigned char* in, std::size_t n, Secret& out);
// The same unwrap under one key set up once, for several blobs.
class KwpUnwrap {
 public:
  KwpUnwrap() = default;
  ~KwpUnwrap();
  KwpUnwrap(const KwpUnwrap&) = delete;
  KwpUnwrap& operator=(const KwpUnwrap&) = delete;
  // CKR_KEY_SIZE_RANGE for a key not of 16, 24 or 32 bytes.
  CK_RV init(const Secret& kek);
  // CKR_WRAPPED_KEY_INVALID for a blob that is cut or fails the checks; an empty blob gives an empty value.
  CK_RV operator()(const unsigned char* in, std::size_t n, Secret& out) const;

 private:
  void* ctx_ = nullptr;  // the cipher context, AES-ECB decryption under the key
};
CK_RV hmacSha256(const Secret& key, const unsigned char* in, std::size_t n, unsigned char out[32]);
CK_RV randomBytes(unsigned char* out, std::size_t n);

// The card's saved-key form of one key ("NBXK", then the key-wrap of its attributes and value under
// the trusted key) and its reload.
CK_RV saveKey(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, std::vector<unsigned char>& out);
CK_RV reloadKey(CK_SESSION_HANDLE s, const unsigned char* in, std::size_t n, CK_ATTRIBUTE_PTR tmpl,
                CK_ULONG count, bool forceToken, CK_OBJECT_HANDLE_PTR out);

// The user logins of the card (login.cpp): the PIN verifier of the user logged in on a token, kept
// by C_Login and the PIN pad, and the login calls of our function list.
void rememberUserPin(CK_SLOT_ID slot, const unsigned char* pin, std::size_t n);
// False when no PIN is known for the token or `pin` is another.
bool checkUserPin(CK_SLOT_ID slot, const unsigned char* pin, std::size_t n);
bool knowsUserPin(CK_SLOT_ID slot);
void forgetUserPin(CK_SLOT_ID slot);
void forgetUserPins();
void installLoginCalls(CK_FUNCTION_LIST& list);
}  // namespace nbx::pkcs11::detail
