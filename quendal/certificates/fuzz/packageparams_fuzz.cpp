// Fuzz target of a package's parameter file alone: read with and without the Full IPsec DR check,
// each tunnel's pre-shared key taken as the file holds it (no card: a marked key is refused).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificates/packages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Package all, checked;
  const bool read = ParsePackageParameters(bytes, all, 0);
  if (read != ParsePackageParameters(bytes, checked, 1)) std::abort();
  // The check only ever stops the reading early.
  if (checked.GetVpnInformationList().size() > all.GetVpnInformationList().size()) std::abort();
  if (checked.GetFullIpsecDrCompliant() && !all.GetFullIpsecDrCompliant()) std::abort();
  for (const VPNInformation& r : all.GetVpnInformationList()) {
    std::string key;
    DecipherPreSharedKey(r.GetPreSharedKey(), key);
  }
  return 0;
}
