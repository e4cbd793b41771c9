// nbx-home: writes the settings a fresh home needs once its token is made: the installation values
// of the machine key, the "inetd" service with its TFTP server on loopback, and the trap port.
// Usage: nbx-home <tftp-port> <trap-port>. Values already there are kept. The installed version
// ("Version", shown by About) is the program's own and written on every call; nbx-home --version
// writes it alone.
#include <cstdio>
#include <string>

#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"

using nbx::registry::Root;

namespace {

void SetStringOnce(Root root, const char* key, const char* name, const std::string& value) {
  if (!nbx::registry::getString(root, key, name)) nbx::registry::setString(root, key, name, value);
}
void SetIntOnce(Root root, const char* key, const char* name, int value) {
  if (!nbx::registry::getInt(root, key, name)) nbx::registry::setInt(root, key, name, value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    nbx::registry::createKey(Root::LocalMachine, nbx::kAppKey);
    return nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "Version", NBX_VERSION) ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: nbx-home <tftp-port> <trap-port>\n");
    return 2;
  }
  int tftpPort = std::stoi(argv[1]), trapPort = std::stoi(argv[2]);
  if (tftpPort < 1024 || tftpPort > 65535 || trapPort < 1024 || trapPort > 65535) {
    std::fprintf(stderr, "nbx-home: ports must be unprivileged (1024-65535)\n");
    return 2;
  }
  nbx::registry::createKey(Root::LocalMachine, nbx::kAppKey);
  nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "Version", NBX_VERSION);
  SetStringOnce(Root::LocalMachine, nbx::kAppKey, "Pkcs11dllName", "");
  SetStringOnce(Root::LocalMachine, nbx::kAppCardKey, "Module", "kavrik.dll");
  unsigned long state = 0;
  if (nbx::tools::QueryServiceState(nbx::tools::kInetdService, state) != 0)
    nbx::tools::SetServiceState(nbx::tools::kInetdService, true, nbx::tools::kServiceStopped);
  SetStringOnce(Root::LocalMachine, nbx::tools::kTftpKey, "Address", "127.0.0.1");
  SetIntOnce(Root::LocalMachine, nbx::tools::kTftpKey, "Port", tftpPort);
  SetIntOnce(Root::CurrentUser, nbx::kAppSnmpKey, "TrapPort", trapPort);
  return 0;
}
