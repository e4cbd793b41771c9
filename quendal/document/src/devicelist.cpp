// The device list file that the trap relay reads to name a trap's sender.
#include <cstdio>
#include <string>

#include "document/document.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"

int WriteDeviceListFile() {
  const std::string home = nbx::paths::home();
  if (home.empty() || !nbx::paths::makeDirs(home)) return 0;
  std::FILE* f = std::fopen(nbx::paths::join(home, "VpnDevices").c_str(), "wb");
  if (!f) return 0;
  bool ok = true;
  for (CZephDevice* d : *GetZephDeviceList()) {
    // A control character in a stored name would start a line of its own in the relay's map.
    std::string name = d->GetName() ? d->GetName() : "";
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const std::string line = FormatIpAddress(d->GetAdminAddress()) + " " + name + "\r\n";
    ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() && ok;
  }
  return std::fclose(f) == 0 && ok ? 1 : 0;
}
