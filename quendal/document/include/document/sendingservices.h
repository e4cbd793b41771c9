#pragma once
// The sending subsystem's route requests and version reading, for the views and the routing
// windows, which sit below it: installed by the sending subsystem when it is loaded. Free of Qt.
#include <cstddef>
#include <string>

#include "platform/win/win.h"

class CVpnDevice;
struct CNetworkRoute;

struct CSendingServices {
  // The version text of a version object's value (see ParseVersionValue).
  std::string (*parseVersionValue)(const unsigned char* value, std::size_t length, char* upgradeModel) = nullptr;
  // The device's route table written, and its routes read back; 1 once handed over.
  int (*buildRouteUpdateRequest)(CVpnDevice* device, unsigned timeout, unsigned retries, nbx::win::HWND window,
                                 nbx::win::UINT message, nbx::win::LPARAM cookie) = nullptr;
  int (*buildRouteReadRequest)(CVpnDevice* device, unsigned timeout, unsigned retries, nbx::win::HWND window,
                               nbx::win::UINT message, nbx::win::LPARAM cookie) = nullptr;
  // The 24-byte record of a route on the wire.
  std::string (*formatRouteRecord)(const CNetworkRoute& route) = nullptr;
};
void SetSendingServices(const CSendingServices& services);
// The installed services; their members are null until the sending subsystem is loaded.
const CSendingServices& GetSendingServices();
