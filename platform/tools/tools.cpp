/*
 * Answers directory questions from the home path, keeps service states in the registry, and joins
 * worker threads while events are still served. A service counts as installed when its key exists,
 * and its State value holds the state. The event pump is shared by all threads under g_pumpLock.
 */
#include "platform/tools/tools.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/registry/registry.h"

namespace nbx::tools {

namespace {
std::mutex g_pumpLock;
std::function<void(int)>& Pump() {
  static std::function<void(int)> pump;
  return pump;
}
std::string ServiceKey(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }
}  // namespace

std::string GetAppDrive() { return {}; }

std::string GetAppDirectory() {
  std::string home = nbx::paths::home();
  if (home.empty() || home.back() != '/') home += '/';
  return home;
}

std::string GetVeldmarkCommonDirectory(int, int) {
  std::string home = nbx::paths::home();
  nbx::paths::makeDirs(home);
  return home;
}

void setEventPump(std::function<void(int)> pump) {
  std::lock_guard<std::mutex> g(g_pumpLock);
  Pump() = std::move(pump);
}

// The pump is copied under the lock and called outside it, so a pump may call setEventPump without
// deadlock. The worker must set `finished` before it ends, or the pump loop never reaches join().
void WaitForThreadTermination(std::thread& thread, const std::atomic<bool>& finished) {
  if (!thread.joinable()) return;
  std::function<void(int)> pump;
  {
    std::lock_guard<std::mutex> g(g_pumpLock);
    pump = Pump();
  }
  if (pump)
    while (!finished.load()) pump(20);
  thread.join();
}

unsigned long QueryServiceState(const std::string& name, unsigned long& state) {
  using nbx::registry::Root;
  if (!nbx::registry::openKey(Root::LocalMachine, ServiceKey(name))) return kErrorServiceDoesNotExist;
  auto v = nbx::registry::getDword(Root::LocalMachine, ServiceKey(name), "State");
  // A key without a State value counts as an installed, stopped service.
  state = v ? *v : kServiceStopped;
  return 0;
}

bool SetServiceState(const std::string& name, bool installed, unsigned long state) {
  using nbx::registry::Root;
  if (!installed) return nbx::registry::deleteKey(Root::LocalMachine, ServiceKey(name));
  return nbx::registry::createKey(Root::LocalMachine, ServiceKey(name)) &&
         nbx::registry::setDword(Root::LocalMachine, ServiceKey(name), "State", static_cast<std::uint32_t>(state));
}

}  // namespace nbx::tools
