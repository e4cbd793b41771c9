// The start-up's services: the end of the process, the host's address, the working folders and the
// trap link.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/accessors.h"
#include "app/apphost.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "platform/base/appkeys.h"
#include "platform/base/text.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"

namespace win = nbx::win;
using nbx::ui::kMbIconError;

// Threads are joined before the process ends, so they do not run on while std::exit destroys the
// static objects. If the host's EndProcess returns, std::exit ends the process.
void ExitApplication(int code) {
  if (CQuendalApp* app = GetQuendalApp()) app->StopDelegateThreads();
  AppHost().EndProcess(code);
  std::exit(code);
}

std::uint32_t GetLocalIpAddress() {
  if (auto fixed = nbx::registry::getString(nbx::registry::Root::LocalMachine, nbx::kAppKey, "LocalAddress")) {
    std::uint32_t a = ParseIpAddress(*fixed);
    // An empty setting, or one that parses to all bits set, is passed over, and the network
    // interfaces decide.
    if (!fixed->empty() && a != 0xFFFFFFFFu) return a;
  }
  // With Calmerby installed, the interface holding this address is not taken as the host's own; 0
  // means nothing is skipped.
  std::uint32_t skipped = IsCalmerbyInstalled() ? ParsePaddedIpAddress("192.168.099.002") : 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  std::uint32_t found = 0;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    std::uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (a == 0 || (skipped && a == skipped)) continue;
    found = a;
  }
  freeifaddrs(list);
  return found;
}

int DefaultDocumentExists() {
  std::error_code ec;
  // With the error code argument a missing or unreadable path gives 0 instead of an exception.
  return std::filesystem::is_regular_file(GetDocumentPath(), ec) ? 1 : 0;
}

// Whether the named mutex already exists tells if the relay runs; if not, the user decides whether
// to go on. After a later failure the handles stay in the members, and the destructor closes them.
BOOL CQuendalApp::OpenTrapLink() {
  m_hTrapMutex = win::CreateMutex(nullptr, 0, kTrapTableMutex);
  if (!m_hTrapMutex) m_hTrapMutex = win::OpenMutex(win::SYNCHRONIZE, 0, kTrapTableMutex);
  DWORD code = win::GetLastError();
  if (!m_hTrapMutex) {
    MessageBoxId(IDS_TRAP_MUTEX, kMbIconError);
    return 0;
  }
  // Access denied also counts as running, since it means the mutex exists but belongs to another
  // account.
  bool relayRuns = code == win::ERROR_ALREADY_EXISTS || code == win::ERROR_ACCESS_DENIED;
  if (!relayRuns && code != 0) {
    MessageBoxId(IDS_TRAP_MUTEX, kMbIconError);
    return 0;
  }
  if (!relayRuns &&
      MessageBoxId(IDS_TRAP_NOT_RUNNING, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes) {
    win::CloseHandle(m_hTrapMutex);
    m_hTrapMutex = nullptr;
    return 0;
  }
  m_hTrapMapping = nbx::ipc::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, nbx::ipc::PAGE_READWRITE, 0,
                                               static_cast<DWORD>(kTrapTableSize), kTrapTableMapping);
  if (!m_hTrapMapping) {
    MessageBoxId(IDS_TRAP_OPEN_MEMORY, kMbIconError);
    return 0;
  }
  m_pTrapTable = nbx::ipc::MapViewOfFile(m_hTrapMapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!m_pTrapTable) {
    MessageBoxId(IDS_TRAP_MAP_MEMORY, kMbIconError);
    return 0;
  }
  DWORD r = win::WaitForSingleObject(m_hTrapMutex, win::INFINITE);
  if (r != win::WAIT_OBJECT_0 && r != win::WAIT_ABANDONED_0) {
    MessageBoxId(IDS_TRAP_SYNCHRONIZE, kMbIconError);
    return 0;
  }
  // Cleared while holding the mutex, because another process may be using the same table.
  std::memset(m_pTrapTable, 0, kTrapTableSize);
  win::ReleaseMutex(m_hTrapMutex);
  return 1;
}
