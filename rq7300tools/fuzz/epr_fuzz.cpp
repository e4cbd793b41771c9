// Fuzz target of the export file's framing: any file splits into its parts or is refused; parts that
// the import would take to the card merge back into the same file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fileforms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CBuffer sealed, keys;
  SplitExportParts(data, size, sealed, keys);
  if (sealed.IsEmpty()) {
    if (!keys.IsEmpty()) std::abort();  // a refused file gives no part
    return 0;
  }
  if (!rq::ExportPartsAreFramed(sealed, keys)) return 0;
  CBuffer image;
  MergeExportParts(sealed, keys, image);
  if (image.Size() != size || std::memcmp(image.Data(), data, size) != 0) std::abort();
  return 0;
}
