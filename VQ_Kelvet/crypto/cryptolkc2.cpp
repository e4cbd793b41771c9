// The LKC2 migration operations of the crypto session.
#include <cstring>

#include "cryptoraise.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyindex.h"
#include "kelvet/pkcscontext.h"
#include "platform/ui/presenter.h"

namespace {

// Asks how the LKC2 secret is obtained (once) and has the operator give it at the secure pad.
// CKR_OK, or CKR_FUNCTION_CANCELED.
CK_RV ObtainLkc2Secret(EModeLKC2& mode) {
  using namespace nbx::ui;
  // The answer is kept in the caller's variable, so a later call with the same variable skips this
  // question. Cancelling leaves it at ModeLKC2NotChosen, and the next call asks again.
  if (mode == ModeLKC2NotChosen) {
    int a = messageBox("Is the LKC2 secret number read from smart cards?\n(No: it is entered manually.)",
                       kMbYesNoCancel | kMbIconQuestion);
    if (a == kIdCancel) return CKR_FUNCTION_CANCELED;
    mode = a == kIdYes ? ModeLKC2SmartCards : ModeLKC2Manual;
  }
  if (mode == ModeLKC2SmartCards) {
    int a = messageBox("Follow instructions on the cryptographic equipment: insert the LKC2 secret smart cards.",
                       kMbOkCancel | kMbIconInformation);
    return a == kIdOk ? CKR_OK : CKR_FUNCTION_CANCELED;
  }
  PromptRequest r;
  r.kind = "lkc2-secret";
  r.caption = "Secure pad";
  r.text = "Follow instructions on the cryptographic equipment: type the LKC2 secret number.";
  r.secret = true;
  auto v = presenter().prompt(r);
  if (!v || v->empty()) return CKR_FUNCTION_CANCELED;
  // The typed number is not handed on: a non-empty answer only confirms the step, and its
  // characters are zeroed before the string is released.
  kelvet::crypto::Wipe(v->data(), v->size());
  return CKR_OK;
}

// Most significant byte first, so 00 00 01 10 gives 272. Nothing is checked here: the caller makes
// sure four bytes remain.
std::uint32_t Lkc2Be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// The first error ends both loops and is returned; keys unwrapped before it stay on the token.
CK_RV CCryptoSession::VZE_LKC2_Reload_Keys(CK_BYTE_PTR saved, CK_ULONG_PTR len, EModeLKC2& mode) {
  if (!saved || !len || *len == 0) return CKR_GENERAL_ERROR;
  CK_RV rv = ObtainLkc2Secret(mode);
  if (rv != CKR_OK) return rv;
  kelvet::NoteTokenKeysChanged();
  CK_FUNCTION_LIST_PTR c = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
  CK_MECHANISM m{nbx::pkcs11::kMechSave, nullptr, 0};
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE token{CKA_TOKEN, &yes, 1};
  WaitOnAdminCryptoMutex();
  std::size_t p = 0, n = *len;
  // Errors leave the loops by break and not by return, so that the mutex taken above is still
  // released below.
  while (rv == CKR_OK && p < n) {  // blobs: 0x56, 4-byte big-endian length, records
    if (n - p < 5 || saved[p] != 0x56) {
      rv = CKR_WRAPPED_KEY_INVALID;
      break;
    }
    std::size_t body = Lkc2Be32(saved + p + 1), q = p + 5;
    // Compared with the bytes left, not by adding to q, so a huge length cannot wrap round. With n
    // = 20 and p = 0, q is 5 and a body of up to 15 passes.
    if (body > n - q) {
      rv = CKR_WRAPPED_KEY_LEN_RANGE;
      break;
    }
    const std::size_t end = q + body;
    while (rv == CKR_OK && q < end) {
      if (end - q < 4) {  // a record's length field cut short
        rv = CKR_WRAPPED_KEY_LEN_RANGE;
        break;
      }
      std::size_t r = Lkc2Be32(saved + q);
      q += 4;
      if (r > end - q) {
        rv = CKR_WRAPPED_KEY_LEN_RANGE;
        break;
      }
      CK_OBJECT_HANDLE h = 0;
      rv = c->C_UnwrapKey(*this, &m, 0, saved + q, r, &token, 1, &h);
      q += r;
    }
    p = end;
  }
  ReleaseAdminCryptoMutex();
  if (rv != CKR_OK) KELVET_TRACE("VZE_LKC2_Reload_Keys", rv);
  return rv;
}

// A returned error comes from the operator's step; a card failure arrives as the exception
// GenerateKey raises.
CK_RV CCryptoSession::VZE_LKC2_load_Secret(CCryptoKey& secret, EModeLKC2& mode) {
  CK_RV rv = ObtainLkc2Secret(mode);
  if (rv != CKR_OK) return rv;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_GENERIC_SECRET;
  CK_ULONG size = 32;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {CKA_VALUE_LEN, &size, sizeof size},
                      {CKA_TOKEN, &no, 1},           {CKA_DERIVE, &yes, 1},            {CKA_EXTRACTABLE, &yes, 1}};
  CK_MECHANISM m{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
  secret = GenerateKey(m, t, 6);
  return CKR_OK;
}
