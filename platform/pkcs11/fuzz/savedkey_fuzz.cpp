// Fuzz target of the record inside a saved key: any record parses or is refused, and what parses
// points only into the record and into its own numeric values.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "savedform.h"

using nbx::pkcs11::detail::SavedRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> body(data, data + size);  // exactly sized, so a read past it is caught
  SavedRecord r;
  if (nbx::pkcs11::detail::parseSavedRecord(body.data(), body.size(), r) != CKR_OK) return 0;
  unsigned sum = 0;
  for (const CK_ATTRIBUTE& a : r.attrs) {
    const auto* p = static_cast<const unsigned char*>(a.pValue);
    for (CK_ULONG i = 0; i < a.ulValueLen; ++i) sum += p[i];
  }
  for (std::size_t i = 0; i < r.valueSize; ++i) sum += r.value[i];
  if (!r.hasValue && r.cls != CKO_PUBLIC_KEY) std::abort();
  return static_cast<int>(sum & 0);
}
