// The route requests and the version reading offered to the views and the routing windows.
#include "document/sendingservices.h"
#include "sending/routes.h"
#include "sending/update.h"

namespace {

std::string ParseVersion(const unsigned char* value, std::size_t length, char* upgradeModel) {
  return ParseVersionValue(value, length, upgradeModel);
}

}  // namespace

CSendingServices SendingServices() {
  CSendingServices s;
  s.parseVersionValue = ParseVersion;
  s.buildRouteUpdateRequest = BuildRouteUpdateRequest;
  s.buildRouteReadRequest = BuildRouteReadRequest;
  s.formatRouteRecord = FormatRouteRecord;
  return s;
}
