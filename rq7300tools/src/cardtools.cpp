// Card tools: key listing, password data, ciphering and sealing with a key found by identifier.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

// The initialisation vector of the PIN encipherment, the same for every password data.
const unsigned char kPinIv[16] = {0x4e, 0x42, 0x58, 0x2d, 0x50, 0x49, 0x4e, 0x2d,
                                  0x49, 0x56, 0x2d, 0x30, 0x31, 0x9a, 0x5c, 0xe3};
// Equals the size of the padded block in DerivePasswordKeyValue; a longer password would overrun
// that block, so it is refused there.
constexpr std::size_t kPasswordMax = 32;

void ListError(unsigned id, CK_RV rv) { rq::RqText::message(id, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)}); }

// A session key holding `value`, made by `mechType`'s key type.
CCryptoKey CreatePinKey(CCryptoSession& session, const unsigned char value[32]) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  // A session object (CKA_TOKEN false) is never stored on the card, and CKA_PRIVATE false lets it
  // be used without a user login. CheckPasswordData needs that, as it deciphers the PIN before it
  // can log in with it.
  CK_ATTRIBUTE tmpl[] = {{CKA_ID, const_cast<char*>("LLUMO"), 5},   {CKA_CLASS, &cls, sizeof cls},
                         {CKA_KEY_TYPE, &type, sizeof type},         {CKA_TOKEN, &no, sizeof no},
                         {CKA_PRIVATE, &no, sizeof no},              {CKA_ENCRYPT, &yes, sizeof yes},
                         {CKA_DECRYPT, &yes, sizeof yes}};
  CK_MECHANISM mech{CKM_AES_KEY_GEN, nullptr, 0};
  CBuffer v(value, 32);
  CCryptoKey key = session.GenerateKey(mech, tmpl, 7, v);
  SafeErase(v.Data(), v.Size());
  return key;
}

// Cleanup that must not change the caller's result: a failure to destroy is swallowed, and a key
// that was never made has handle 0 and is skipped.
void DestroyQuietly(CCryptoSession& session, CCryptoKey& key) {
  try {
    if (key.GetHandle()) session.Destroy(key);
  } catch (const std::exception&) {
  }
}

// The card user's login with the PIN (LKC4), then the card's token-object refresh.
int LoginCardUser(CCryptoSession& session, const std::string& pin) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx || !ctx->GetFunctionList()) return 1;
  try {
    if (CPkcsContext::IsLKC4()) {
      CK_SESSION_HANDLE h = static_cast<unsigned long>(session);
      // A C_Login over an existing login would be refused, so the user is logged out first; having
      // had no login is no error. When the login below then fails, the card stays logged out.
      CK_RV rv = (*ctx)->C_Logout(h);
      if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN) return 1;
      // C_Login takes a pointer to non-const bytes, so it gets a copy, which is erased whatever
      // the login answered.
      std::string p = pin;
      rv = (*ctx)->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(p.data()), p.size());
      SafeErase(p.data(), p.size());
      if (rv != CKR_OK) return 1;
    }
    return ctx->VZE_UpdateTokenObjectList(session.GetSlotId()) == CKR_OK ? 0 : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

// Common body of the three functions below: `op` 0 enciphers, 1 deciphers, 2 signs. An identifier
// that finds no key and an exception from the session both answer 1.
int WithKey(CCryptoSession& session, const CBuffer& in, CBuffer& out, const std::string& keyId, int op) {
  try {
    CCryptoKey key = session.Find(CBuffer(keyId.data(), keyId.size()));
    if (!key.GetHandle()) return 1;
    if (op == 2) {
      CKeyProfile profile(KeyIntegrityLocalFile, NoEnv);
      CK_MECHANISM m = profile.Sign();
      session.Sign(m, key, in, out);
    } else {
      CKeyProfile profile(KeyCipherLocalFile, NoEnv);
      CK_MECHANISM m = profile.Cipher();
      if (op == 0)
        session.Encrypt(m, key, in, out);
      else
        session.Decrypt(m, key, in, out);
    }
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

}  // namespace


// Works in two passes: it collects the handles of the token or session objects, then reads the
// attributes of each and keeps the keys. Any error is shown to the operator and answers false,
// with `out` left as it was.
bool FindAllKeys(unsigned long sessionHandle, bool tokenObjects, CkObjectIdList& out) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx || !ctx->GetFunctionList()) return false;
  CK_BBOOL token = tokenObjects ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE find[] = {{CKA_TOKEN, &token, sizeof token}};
  CK_RV rv = ctx->C_FindObjectsInit(sessionHandle, find, 1);
  if (rv != CKR_OK) {
    ListError(IDS_C_FIND_OBJECTS_INIT_ERROR, rv);
    return false;
  }
  std::vector<CK_OBJECT_HANDLE> handles;
  for (;;) {
    CK_OBJECT_HANDLE h;
    CK_ULONG n = 0;
    rv = ctx->C_FindObjects(sessionHandle, &h, 1, &n);
    if (rv != CKR_OK) {
      ListError(IDS_C_FIND_OBJECTS_ERROR, rv);
      // The search has to be ended on this path too, otherwise the session would refuse the next
      // C_FindObjectsInit.
      ctx->C_FindObjectsFinal(sessionHandle);
      return false;
    }
    if (n == 0) break;
    handles.push_back(h);
  }
  // The search is over before the attributes are read, so the error returns further down have
  // nothing left to close.
  rv = ctx->C_FindObjectsFinal(sessionHandle);
  if (rv != CKR_OK) {
    ListError(IDS_C_FIND_OBJECTS_FINAL_ERROR, rv);
    return false;
  }
  CkObjectIdList result;
  for (CK_OBJECT_HANDLE h : handles) {
    CkObjectId rec;
    rec.handle = static_cast<std::uint32_t>(h);
    unsigned char id[257] = {};
    CK_OBJECT_CLASS cls = 0;
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE attrs[] = {{CKA_ID, id, sizeof id}, {CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    rv = ctx->C_GetAttributeValue(sessionHandle, h, attrs, 3);
    // These two codes still leave the other attributes filled in; the absent or sensitive one has
    // its length set to CK_UNAVAILABLE_INFORMATION, which is tested for each below. Any other
    // code, such as CKR_BUFFER_TOO_SMALL for an identifier over 257 bytes, ends the whole listing.
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_ATTRIBUTE_SENSITIVE) {
      ListError(IDS_C_GET_ATTRIBUTE_VALUE_ERROR, rv);
      return false;
    }
    if (attrs[0].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      // Identifiers longer than the record's field are cut to it.
      std::size_t n = std::min<std::size_t>(attrs[0].ulValueLen, sizeof rec.id - 1);
      std::memcpy(rec.id, id, n);
      rec.id[n] = 0;
      rec.idLength = static_cast<std::uint32_t>(n);
    }
    if (attrs[1].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      // Certificates, data and other objects that are not keys are left out.
      if (cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY && cls != CKO_SECRET_KEY) continue;
      rec.keyClass = static_cast<std::uint32_t>(cls);
    }
    if (attrs[2].ulValueLen != CK_UNAVAILABLE_INFORMATION) rec.keyType = static_cast<std::uint32_t>(type);
    // Lengths are in bytes. Triple DES and AES get a fixed value without asking the card; types
    // not handled here, and RSA private keys, keep 0.
    if (type == CKK_DES3) {
      rec.keyLength = 24;
    } else if (type == CKK_AES) {
      rec.keyLength = 32;
    } else if (type == CKK_GENERIC_SECRET || (type == CKK_RSA && cls == CKO_PUBLIC_KEY)) {
      CK_ULONG value = 0;
      // RSA keys are asked for the modulus size in bits, which only the public key carries, so
      // 2048 is recorded as 256. Generic secrets already give their length in bytes.
      CK_ATTRIBUTE a{type == CKK_RSA ? CKA_MODULUS_BITS : CKA_VALUE_LEN, &value, sizeof value};
      rv = ctx->C_GetAttributeValue(sessionHandle, h, &a, 1);
      if (rv != CKR_OK) {
        ListError(IDS_C_GET_ATTRIBUTE_VALUE_ERROR, rv);
        return false;
      }
      rec.keyLength = static_cast<std::uint32_t>(type == CKK_RSA ? value / 8 : value);
    }
    result.push_back(rec);
  }
  // Appends to what the caller's list already holds, and only once every object has been read.
  out.splice(out.end(), result);
  return true;
}

// Copies the matching records to the end of `out`, with the identifier split into `prefix` and
// `rest`. It always answers true, so a search without a match shows only in `out`.
bool FindKeysWithSpecifiedId(const CkObjectIdList& all, const std::string& prefix, bool wholeIdentifier,
                             CkObjectIdList& out) {
  for (const CkObjectId& e : all) {
    // `n` is the number of bytes compared. Normally the record must begin with `prefix`: "AB"
    // matches "ABCD" and leaves the rest "CD". With `wholeIdentifier` the record's full identifier
    // must begin `prefix`, so the rest is empty. The length test comes first to keep memcmp within
    // both strings.
    std::size_t n = wholeIdentifier ? e.idLength : prefix.size();
    if (wholeIdentifier ? (prefix.size() < n) : (e.idLength < n)) continue;
    if (std::memcmp(e.id, prefix.data(), n) != 0) continue;
    CkObjectId copy = e;
    std::size_t p = std::min(prefix.size(), sizeof copy.prefix - 1);
    std::memcpy(copy.prefix, prefix.data(), p);
    copy.prefix[p] = 0;
    std::size_t restLen = e.idLength > n ? std::min<std::size_t>(e.idLength - n, sizeof copy.rest - 1) : 0;
    std::memcpy(copy.rest, e.id + n, restLen);
    copy.rest[restLen] = 0;
    out.push_back(copy);
  }
  return true;
}

// Turns the password into a temporary generic secret and derives 32 bytes from it.
// MakePasswordData passes an empty salt and gets back the one used; CheckPasswordData passes the
// stored one to arrive at the same value. `value` is meaningful only when 0 is returned.
int DerivePasswordKeyValue(CCryptoSession& session, const std::string& password, unsigned char value[32],
                           CBuffer& salt) {
  if (password.size() > kPasswordMax) return 1;
  unsigned char padded[32];
  std::size_t n = password.size();
  std::memcpy(padded, password.data(), n);
  // Each filler byte holds the number of fillers: 8 characters are followed by 24 bytes of value
  // 24, and a password of 32 gets none.
  std::memset(padded + n, static_cast<int>(32 - n), 32 - n);
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_GENERIC_SECRET;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_ID, const_cast<char*>("IDRJZB8"), 7}, {CKA_CLASS, &cls, sizeof cls},
                         {CKA_KEY_TYPE, &type, sizeof type},        {CKA_TOKEN, &no, sizeof no},
                         {CKA_WRAP, &no, sizeof no},                {CKA_UNWRAP, &no, sizeof no},
                         {CKA_PRIVATE, &no, sizeof no},             {CKA_SIGN, &yes, sizeof yes}};
  CK_MECHANISM mech{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
  CBuffer v(padded, 32);
  SafeErase(padded, sizeof padded);
  CCryptoKey key;
  int result = 1;
  try {
    key = session.GenerateKey(mech, tmpl, 8, v);
    if (key.GetHandle()) {
      session.pbkdf2(key, 1, 1000, value, salt);
      result = 0;
    }
  } catch (const std::exception&) {
    result = 1;
  }
  SafeErase(v.Data(), v.Size());
  DestroyQuietly(session, key);
  return result;
}

// Seals the PIN under a key derived from the password. The result is 24 bytes: 16 of enciphered
// PIN, then the 8-byte salt that CheckPasswordData needs to derive the key again. The password
// itself is not stored, and `data` is changed only on success.
int MakePasswordData(CCryptoSession& session, const std::string& /*login*/, const std::string& password,
                     const std::string& pin, std::string& data) {
  unsigned char value[32];
  CBuffer salt;
  if (DerivePasswordKeyValue(session, password, value, salt) != 0 || salt.Size() != 8) return 1;
  int result = 1;
  CCryptoKey key;
  try {
    key = CreatePinKey(session, value);
    SafeErase(value, sizeof value);
    if (key.GetHandle()) {
      // The padding is never empty, so it can be removed without doubt: a PIN of 6 gets ten bytes
      // of value 10, an empty one sixteen of value 16.
      std::size_t pad = 16 - pin.size() % 16;
      std::string padded = pin + std::string(pad, static_cast<char>(pad));
      CBuffer in(padded.data(), padded.size()), out;
      SafeErase(padded.data(), padded.size());
      CK_MECHANISM m{CKM_AES_CBC, const_cast<unsigned char*>(kPinIv), sizeof kPinIv};
      session.Encrypt(m, key, in, out);
      SafeErase(in.Data(), in.Size());
      // Limits the PIN to 15 bytes: one of 16 pads to 32, gives two blocks and answers 1.
      if (out.Size() == 16) {
        data.assign(reinterpret_cast<const char*>(out.Data()), out.Size());
        data.append(reinterpret_cast<const char*>(salt.Data()), salt.Size());
        result = 0;
      }
    }
  } catch (const std::exception&) {
    result = 1;
  }
  // Repeated for the path where creating the key threw before the first erasure.
  SafeErase(value, sizeof value);
  DestroyQuietly(session, key);
  return result;
}

// Reverses MakePasswordData: derives the key with the stored salt, deciphers the PIN and checks
// its padding, then passes it to LoginCardUser. `pin` is written only when all of this succeeded.
// An empty `data`, meaning no password, fails at the size test.
int CheckPasswordData(CCryptoSession& session, const std::string& /*login*/, const std::string& data,
                      const std::string& password, std::string& pin) {
  if (data.size() != 24) return 1;
  CBuffer salt(data.data() + 16, 8);
  unsigned char value[32];
  if (DerivePasswordKeyValue(session, password, value, salt) != 0) return 1;
  CCryptoKey key;
  std::string recovered;
  int result = 1;
  try {
    key = CreatePinKey(session, value);
    SafeErase(value, sizeof value);
    if (key.GetHandle()) {
      CBuffer in(data.data(), 16), out;
      CK_MECHANISM m{CKM_AES_CBC, const_cast<unsigned char*>(kPinIv), sizeof kPinIv};
      session.Decrypt(m, key, in, out);
      if (out.Size() == 16) {
        const unsigned pad = out.Data()[15];
        // The range is tested first because `pad` then sets where the comparison starts; a value
        // above 16 would point before the buffer. A wrong password normally fails here.
        if (pad >= 1 && pad <= 16 && std::all_of(out.Data() + 16 - pad, out.Data() + 16,
                                                 [pad](unsigned char b) { return b == pad; })) {
          recovered.assign(reinterpret_cast<const char*>(out.Data()), 16 - pad);
          result = 0;
        }
      }
      SafeErase(out.Data(), out.Size());
    }
  } catch (const std::exception&) {
    result = 1;
  }
  SafeErase(value, sizeof value);
  DestroyQuietly(session, key);
  // Called after the temporary key is destroyed. On LKC4 the recovered PIN has to log the card
  // user in, so this call changes the card's login state.
  if (result == 0) result = LoginCardUser(session, recovered);
  if (result == 0) pin = recovered;
  SafeErase(recovered.data(), recovered.size());
  return result;
}

// Logs in before sealing, so on LKC4 a PIN the card refuses never becomes password data. The empty
// login is harmless, as MakePasswordData does not use it.
int MakeFirstPasswordData(CCryptoSession& session, const std::string& pin, const std::string& password,
                          std::string& data) {
  if (LoginCardUser(session, pin) != 0) return 1;
  return MakePasswordData(session, std::string(), password, pin, data);
}

int EncipherWithKey(CCryptoSession& s, const CBuffer& in, CBuffer& out, const std::string& id) { return WithKey(s, in, out, id, 0); }
int DecipherWithKey(CCryptoSession& s, const CBuffer& in, CBuffer& out, const std::string& id) { return WithKey(s, in, out, id, 1); }
int SignWithKey(CCryptoSession& s, const CBuffer& in, CBuffer& out, const std::string& id) { return WithKey(s, in, out, id, 2); }

// Signs `data` again and compares, so the key must be one that can sign, and signing must give the
// same bytes each time. A failed signature and a mismatch both answer 1.
int VerifyWithKey(CCryptoSession& session, const CBuffer& data, const CBuffer& signature, const std::string& keyId) {
  CBuffer t;
  if (SignWithKey(session, data, t, keyId) != 0) return 1;
  if (t.Size() != signature.Size()) return 1;
  unsigned char diff = 0;
  // Differences are gathered over the full length instead of stopping at the first, so the time
  // taken does not tell where the signatures part.
  for (std::size_t i = 0; i < t.Size(); ++i) diff |= t.Data()[i] ^ signature.Data()[i];
  return diff == 0 ? 0 : 1;
}

struct CInterfaceThread::Impl {
  std::thread thread;
};

// Waits for a procedure still running before the members it reads are replaced. `m_value` is set
// before the thread starts, so the procedure can already read it with GetValue.
void CInterfaceThread::StartProc(Proc proc, void* param, int value) {
  Join();
  m_value = value;
  m_proc = proc;
  m_param = param;
  m_impl = new Impl;
  // The thread reads the members through `this`, so the object must stay in place while it runs,
  // which is why copying is deleted. The procedure's return value is dropped.
  m_impl->thread = std::thread([this] { m_proc(m_param); });
}

// Does nothing when no procedure was started or it was already joined, so repeated calls are
// allowed. The procedure must not call it itself, since a thread cannot join itself.
void CInterfaceThread::Join() {
  if (!m_impl) return;
  if (m_impl->thread.joinable()) m_impl->thread.join();
  delete m_impl;
  m_impl = nullptr;
}

// Destroying a std::thread that is still joinable would end the program, so the procedure is
// waited for here.
CInterfaceThread::~CInterfaceThread() { Join(); }
