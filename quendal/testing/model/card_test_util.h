#pragma once
// Opening the card layer on software tokens for the model's card tests.
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/tokens.h"

namespace model_test {

// Opens the card layer on the tokens made so far and logs a session in on `token`; null on failure.
inline std::unique_ptr<CCryptoSession> OpenLoggedInSession(const nbx::test::Token& token) {
  if (!CPkcsContext::CreateInstance() || !CCryptoService::Open()) return nullptr;
  int index = -1;
  if (!CCryptoSession::GetQorvSlotNumber(token.label, index)) return nullptr;
  auto session = std::make_unique<CCryptoSession>(index);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(token.userPin.data()));
  if (CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session, CKU_USER, pin,
                                                                        token.userPin.size()) != CKR_OK)
    return nullptr;
  return session;
}

// The card of a test: the module the card is seen as, its tokens' user PIN, and the label of a
// second token made beside "NBX" before the card layer opens (empty: none).
struct CardChoice {
  std::string module = kLkc4ModuleName;
  std::string pin = "1234";
  std::string secondLabel;
};

// Makes the token "NBX" (and the second token into `second` when the choice names one), opens the
// card layer and logs "NBX" in as the card's only slot, 0; false on failure.
inline bool OpenSlotZeroCard(const CardChoice& choice, nbx::test::Token& token,
                             std::unique_ptr<CCryptoSession>& session, nbx::test::Token* second = nullptr) {
  nbx::test::setCardModule(choice.module);
  token = nbx::test::makeToken("NBX", choice.pin);
  if (token.label.empty()) return false;
  if (!choice.secondLabel.empty() && second &&
      (*second = nbx::test::makeToken(choice.secondLabel, choice.pin)).label.empty())
    return false;
  session = OpenLoggedInSession(token);
  if (!session) return false;
  TestHost().setSlotCryptoSession(0, session.get());
  SetMainCryptoSessionIndex(0);
  SetCryptoSlotCount(1);
  return true;
}

// The same with a card on the LKC4 module, "NBX2" made into `second` when asked.
inline bool OpenSlotZeroCard(nbx::test::Token& token, std::unique_ptr<CCryptoSession>& session,
                             nbx::test::Token* second = nullptr) {
  return OpenSlotZeroCard({.secondLabel = second ? "NBX2" : ""}, token, session, second);
}

// Undoes OpenSlotZeroCard.
inline void CloseCard(std::unique_ptr<CCryptoSession>& session) {
  TestHost().setSlotCryptoSession(0, nullptr);
  SetCryptoSlotCount(0);
  session.reset();
  CCryptoService::Close();
  CPkcsContext::DeleteInstance();
}

// The bytes of a buffer as a string.
inline std::string BufferBytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// `in` enciphered or deciphered with OpenSSL, without padding: the reference the card's results are
// checked against, outside the code under test.
inline std::string Cipher(const EVP_CIPHER* cipher, bool encrypt, const std::string& key, const std::string& iv,
                          const std::string& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                    iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(in.size() + 32, '\0');
  int n = 0, f = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &f);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + f));
  return out;
}

// The fixed 24-byte value of the test manager key.
inline std::string TestKnbxValue() {
  std::string v;
  for (int i = 0; i < 24; ++i) v.push_back(static_cast<char>(0x10 + i * 5));
  return v;
}

// The manager key "KNBX" made on the session from TestKnbxValue().
inline CCryptoKey MakeTestKnbx(CCryptoSession& session) {
  std::string v = TestKnbxValue();
  CKeyProfile p(KeyNbx, NoEnv, CBuffer("KNBX", 4));
  return session.Key(p.Generate(), CBuffer(v.data(), v.size()));
}

// The client-password key "KNBXCPSW" as start-up finds it on the session, else made from its
// profile; a key without handle on failure.
inline CCryptoKey ClientPasswordKey(CCryptoSession& session) {
  const CBuffer id("KNBXCPSW", 8);
  CCryptoKey key = session.Find(id);
  if (!key.GetHandle()) key = session.Key(CKeyProfile(KeyPassClient, NoEnv, id).Generate());
  return key;
}

}  // namespace model_test
