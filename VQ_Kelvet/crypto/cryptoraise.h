#pragma once
// Raising card errors as the report library's exception.
#include <cstddef>
#include <string>

#include <p11-kit/pkcs11.h>

namespace kelvet::crypto {

// Writes an ERROR record of scope "Kelvet" with the text (and the card's answer when not CKR_OK)
// and throws it as CDravitException.
[[noreturn]] void Raise(const std::string& text, CK_RV rv, const char* file, int line);
// A debug record, nothing thrown.
void Trace(const std::string& text, CK_RV rv, const char* file, int line);

// Zeroes secret bytes in a way the compiler keeps.
inline void Wipe(void* p, std::size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

}  // namespace kelvet::crypto

#define KELVET_RAISE(text, rv) ::kelvet::crypto::Raise((text), (rv), __FILE__, __LINE__)
#define KELVET_TRACE(text, rv) ::kelvet::crypto::Trace((text), (rv), __FILE__, __LINE__)
