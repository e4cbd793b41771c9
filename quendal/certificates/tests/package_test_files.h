#pragma once
// What the package tests share: whole files read and written, a choice by code, and the card
// session logged in as the user.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "certificates/ipsec.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/card_session.h"

namespace package_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
inline OptionalIpsecAlgorithm A(int code) { return IpsecAlgorithm(code); }
inline bool LogIn(nbx::test::CardSession& card) {
  const std::string& pin = card.token().userPin;
  auto* p = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
  return CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*card.session, CKU_USER, p, pin.size()) ==
         CKR_OK;
}

}  // namespace package_test
