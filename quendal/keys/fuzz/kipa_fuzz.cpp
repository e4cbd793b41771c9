// Fuzz target of the KIPA key store files: any bytes read as whole records, written back and read
// again to the same entries.
#include <cstdint>
#include <cstdlib>

#include "keys/kipa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = CKipaKeyStore::ParseRecords(data, size);
  if (entries.size() > size / CKipaKeyStore::kRecordSize) std::abort();
  const std::string bytes = CKipaKeyStore::FormatRecords(entries);
  if (bytes.size() != entries.size() * CKipaKeyStore::kRecordSize) std::abort();
  const auto again =
      CKipaKeyStore::ParseRecords(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (again != entries) std::abort();
  return 0;
}
