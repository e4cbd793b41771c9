#pragma once
// The route record of the routing library: five 32-bit fields kept in order. The console keeps its
// devices' routes in this record. Free of Qt.
#include <cstdint>

namespace nbx::routing {

// The fields of a route record.
enum : int { kRouteDestination = 0, kRouteGateway = 1, kRouteNetmask = 2, kRouteInterface = 3, kRouteStatus = 4 };

struct Route {
  std::uint32_t fields[5] = {};
  bool operator==(const Route&) const = default;
};

}  // namespace nbx::routing
