#pragma once
// Test support for the software token: tokens made with softhsm2-util in the TempHome's token folder,
// prepared for the card stand-in (its trusted key), and the card settings of a test.
#include <string>

namespace nbx::test {

struct Token {
  unsigned long slot = 0;  // PKCS#11 slot id
  std::string label;
  std::string soPin;
  std::string userPin;
};

// Initialises a free token with the label and PINs and makes the card stand-in's trusted key on it.
// Fails the current test (and returns a token with an empty label) when that does not work.
Token makeToken(const std::string& label, const std::string& userPin = "1234", const std::string& soPin = "12345678");

// The logical card module the system sees ("kavrik.dll" LKC4, "lorvex_lib.dll" LKC2).
void setCardModule(const std::string& logicalName);

}  // namespace nbx::test
