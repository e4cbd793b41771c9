#pragma once
// Opening the card layer on software tokens for the model's card tests.
#include <memory>
#include <string>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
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

}  // namespace model_test
