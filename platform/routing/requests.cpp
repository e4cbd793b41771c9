/*
 * Keeps the process-wide pointer to the installed request handler in an atomic; while it is null,
 * callers get the built-in default object.
 */
#include "platform/routing/requests.h"

#include <atomic>

namespace nbx::routing {

namespace {
CRouteRequests g_defaultRouteRequests;
std::atomic<CRouteRequests*> g_routeRequests{nullptr};
}  // namespace

CRouteRequests& RouteRequests() {
  CRouteRequests* r = g_routeRequests.load();
  return r ? *r : g_defaultRouteRequests;
}

CRouteRequests* SetRouteRequests(CRouteRequests* requests) { return g_routeRequests.exchange(requests); }

}  // namespace nbx::routing
