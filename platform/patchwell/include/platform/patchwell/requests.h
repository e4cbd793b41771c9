#pragma once
// What the software dialogs of Patchwell ask of the console that uses them, as the real library
// asks its host: the console's secured SET to a device, and the answer it brings back. The console
// installs its answers; by default nothing is sent and every answer is a failure. Free of Qt.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/scoped.h"
#include "platform/win/win.h"

namespace nbx::patchwell {

// What one device's request needs: where it goes, the card session of the device's base keys (the
// service slot, the keys' handles on the card, AES or not), and the TFTP server it fetches from.
struct SoftwareTarget {
  std::string name;
  std::uint32_t address = 0;
  int cardSlot = 0;
  std::uint32_t primary = 0, second = 0;
  int aes = 0;
  std::uint32_t server = 0;  // the TFTP server's address the device fetches from
  bool halvex = false;
};

// One object of a request: its identifier and its bytes, an integer or else an octet string.
struct SoftwareObject {
  std::string oid;
  bool integer = false;
  std::string value;
};

class CSoftwareRequests {
 public:
  virtual ~CSoftwareRequests() = default;
  // Hands one secured SET of `objects` to the target over, answered to `window` with `message` (the
  // answer's slot as wParam); false when it could not be made (a local cryptography error).
  virtual bool Send(const SoftwareTarget& /*target*/, const std::vector<SoftwareObject>& /*objects*/,
                    unsigned /*timeout*/, int /*retries*/, unsigned /*options*/, nbx::win::HWND /*window*/,
                    nbx::win::UINT /*message*/) {
    return false;
  }
  // The report code of the answer in `slot` (1 when the device took the request), which it releases.
  virtual int Report(nbx::win::WPARAM /*slot*/) { return 0; }
};
CSoftwareRequests& SoftwareRequests();
// Installs `requests` (not owned); null restores the default. Returns the previous one.
CSoftwareRequests* SetSoftwareRequests(CSoftwareRequests* requests);

// Installs `requests` for its scope, the previous one restored after.
using ScopedSoftwareRequests = nbx::ScopedInstall<CSoftwareRequests, SetSoftwareRequests>;

}  // namespace nbx::patchwell
