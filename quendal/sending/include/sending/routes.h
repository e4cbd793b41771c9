#pragma once
// The route requests of a device: the SET that writes its route table and the GET that reads each
// route's status back. A route goes on the wire as a 24-byte record of six 32-bit words in the
// console's byte order (little-endian): destination, netmask, gateway, interface, 0, 0. Free of Qt.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/routing/route.h"
#include "platform/win/win.h"

class CVpnDevice;
struct CSendingServices;

// The five words of a route.
enum : int { kRouteDestination = 0, kRouteGateway = 1, kRouteNetmask = 2, kRouteInterface = 3, kRouteError = 4 };
inline constexpr std::size_t kRouteRecordSize = 24;

std::string FormatRouteRecord(const nbx::routing::Route& route);
// Whether a route status value says the route was applied: its fifth word is zero. A value too
// short to hold five words counts as a route not applied.
bool IsRouteApplied(const unsigned char* value, std::size_t size);

// 1 once the request was handed to the communication layer, 0 on a local error. The requests go
// secured with the device's base keys, options 2 (plus 4 for a HALVEX).
int BuildRouteUpdateRequest(CVpnDevice* device, unsigned timeout, unsigned retries, nbx::win::HWND window,
                            nbx::win::UINT message, nbx::win::LPARAM cookie);
int BuildRouteReadRequest(CVpnDevice* device, unsigned timeout, unsigned retries, nbx::win::HWND window,
                          nbx::win::UINT message, nbx::win::LPARAM cookie);
inline int SendDeviceRouteTable(CVpnDevice* device, unsigned timeout, unsigned retries, nbx::win::HWND window,
                                nbx::win::UINT message, nbx::win::LPARAM cookie) {
  return BuildRouteUpdateRequest(device, timeout, retries, window, message, cookie);
}
inline int SendDeviceRouteStatus(CVpnDevice* device, unsigned timeout, unsigned retries, nbx::win::HWND window,
                                 nbx::win::UINT message, nbx::win::LPARAM cookie) {
  return BuildRouteReadRequest(device, timeout, retries, window, message, cookie);
}
