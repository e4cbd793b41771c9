/*
 * Splits an unwrapped key record into a PKCS#11 template in one pass; values stay uncopied, so the
 * record must outlive the result.
 */
#include "savedform.h"

#include <cstdint>

namespace nbx::pkcs11::detail {

namespace {

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

CK_RV parseSavedRecord(const unsigned char* body, std::size_t size, SavedRecord& out) {
  out = SavedRecord{};
  std::size_t p = 0;
  while (p + 8 <= size) {
    CK_ATTRIBUTE_TYPE type = be32(body + p);
    std::size_t len = be32(body + p + 4);
    p += 8;
    // Compared with the bytes left, since p + len could wrap where size_t is 32 bits; a length of
    // 5 with 4 bytes left is refused.
    if (len > size - p) return CKR_WRAPPED_KEY_INVALID;
    const unsigned char* v = body + p;
    p += len;
    if (type == CKA_VALUE) {
      out.value = v;
      out.valueSize = len;
      out.hasValue = true;
      continue;
    }
    if (type == CKA_CLASS || type == CKA_KEY_TYPE) {
      if (len != 4) return CKR_WRAPPED_KEY_INVALID;
      out.ulongs.push_back(be32(v));
      out.attrs.push_back({type, &out.ulongs.back(), sizeof(CK_ULONG)});
      if (type == CKA_CLASS) out.cls = out.ulongs.back();
    } else {
      out.attrs.push_back({type, const_cast<unsigned char*>(v), len});
    }
  }
  // Only a public key may lack a value. One to seven stray bytes end the loop with p short of
  // size.
  if ((out.valueSize == 0 && out.cls != CKO_PUBLIC_KEY) || p != size) return CKR_WRAPPED_KEY_INVALID;
  return CKR_OK;
}

}  // namespace nbx::pkcs11::detail
