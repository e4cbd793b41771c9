#pragma once
// What the routing library asks of the console that uses it, as the real library asks its host:
// the wire record of a route, and the console's secured requests to a device with the answers
// they bring back. The console installs its answers; by default there is no record, nothing is
// sent and every answer is a failure. Free of Qt.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/scoped.h"
#include "platform/routing/route.h"
#include "platform/win/win.h"

namespace nbx::routing {

// One object of a request: its identifier and its bytes, an integer or else an octet string.
struct RequestObject {
  std::string oid;
  bool integer = false;
  std::string value;
};

// One secured request to a device: where it goes, the card session of the device's base keys (the
// service slot, the keys' handles on the card, AES or not, the key profiles' environment), what it
// carries and how long it is waited for.
struct DeviceRequest {
  std::string address;  // dotted
  int environment = 0;
  int cardSlot = 0;
  std::uint32_t primaryKey = 0, secondKey = 0;
  bool aes = false;
  int pdu = 0;
  std::vector<RequestObject> objects;
  unsigned timeout = 0;
  int retries = 0;
  unsigned options = 0;
};

// The device's answer: its report code (1 when the device took the request) and the value of the
// first object it sent back.
struct RequestAnswer {
  int report = 0;
  std::string value;
};

class CRouteRequests {
 public:
  virtual ~CRouteRequests() = default;
  // The 24-byte record of a route on the wire.
  virtual std::string FormatRouteRecord(const Route& /*route*/) { return {}; }
  // Hands the request over, answered to `window` with `message` (the answer's slot as wParam);
  // false when it could not be made (a local cryptography error).
  virtual bool Send(const DeviceRequest& /*request*/, nbx::win::HWND /*window*/, nbx::win::UINT /*message*/) {
    return false;
  }
  // The answer of a request in `slot`, which it releases.
  virtual RequestAnswer Answer(nbx::win::WPARAM /*slot*/) { return {}; }
};
CRouteRequests& RouteRequests();
// Installs `requests` (not owned); null restores the default. Returns the previous one.
CRouteRequests* SetRouteRequests(CRouteRequests* requests);

// Installs `requests` for its scope, the previous one restored after.
using ScopedRouteRequests = nbx::ScopedInstall<CRouteRequests, SetRouteRequests>;

}  // namespace nbx::routing
