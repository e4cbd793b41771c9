#pragma once
// The record inside a saved key of the card stand-in, once unwrapped: attributes, each a 4-byte
// big-endian type, a 4-byte big-endian length and its bytes; CKA_VALUE holds the key's value.
#include <cstddef>
#include <deque>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace nbx::pkcs11::detail {

struct SavedRecord {
  std::vector<CK_ATTRIBUTE> attrs;  // every attribute but the value; they point into the record and `ulongs`
  std::deque<CK_ULONG> ulongs;      // numeric attributes; a deque keeps them in place as it grows
  const unsigned char* value = nullptr;
  std::size_t valueSize = 0;
  bool hasValue = false;
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
};

// CKR_OK, or CKR_WRAPPED_KEY_INVALID for a record that is cut, misframed or without its value.
CK_RV parseSavedRecord(const unsigned char* body, std::size_t size, SavedRecord& out);

}  // namespace nbx::pkcs11::detail
