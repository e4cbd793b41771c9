// The application's small services: the probe log, the TFTP server, communication simulation,
// version texts, the Glimmerbox switches, the token library and the wiping of buffers.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "kelvet/comrequest.h"
#include "platform/base/appkeys.h"
#include "platform/patchwell/patchwell.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"

#include <p11-kit/pkcs11.h>

namespace {


// The mutex is built on the first call, so it is ready however early a record is written. It keeps
// the records of different threads from mixing in the shared stream.
std::mutex& ProbeLock() {
  static std::mutex m;
  return m;
}

// The registry value replaces the default whenever it is present, even when it is empty;
// LoadTokenLibrary then refuses the empty path.
std::string TokenLibraryPath() {
  auto v = nbx::registry::getString(nbx::registry::Root::LocalMachine, nbx::kAppKey, "TokenLibrary");
  return v ? *v : std::string(kDefaultTokenLibrary);
}

}  // namespace

int IsProbeLogActive() {
  CQuendalApp* app = GetQuendalApp();
  return app ? app->m_bActiveProbePoints : 0;
}

// Returns 1 even when probing is off, so the result does not tell whether a log is open. A stream
// that is already open is kept, but the banner is written again on each call to mark a new run of
// records.
int OpenProbeLog() {
  if (!IsProbeLogActive()) return 1;
  std::lock_guard<std::mutex> lock(ProbeLock());
  if (!g_ProbeLogStream.is_open())
    g_ProbeLogStream.open(nbx::tools::GetLogDirectory(1, 0) + "/probe.log", std::ios::app);
  const std::string line(33, '=');
  g_ProbeLogStream << "\n\n" << line << "\nNEW RECORDS\n" << line << "\n\n\n";
  g_ProbeLogStream.flush();
  return 1;
}

// The entry is put together before the lock is taken, so the lock covers only the output. Flushing
// each record hands it to the system at once, so it is not lost if the program ends abruptly.
void WriteProbeLog(const std::string& text) {
  if (!IsProbeLogActive()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%x %H:%M:%S", &local);
  std::string entry = std::string(stamp) + " - " + text + "\n";
  std::lock_guard<std::mutex> lock(ProbeLock());
  g_ProbeLogStream << entry;
  g_ProbeLogStream.flush();
}

int IsTftpServerRunning() { return nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName) ? 1 : 0; }

void StopTftpServer() {
  nbx::tools::KillProcess(nbx::tools::kTftpProcessName);
  nbx::tools::StopSvc(nbx::tools::kInetdService);
}

void StopTftpServerAndCleanFiles() {
  StopTftpServer();
  nbx::patchwell::cleanTftpFiles();
}

// The earlier setting is saved for EndCommunicationSimulation to put back. The two calls go in
// pairs and do not nest, since there is room for one saved value.
void BeginCommunicationSimulation() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return;
  app->m_bSavedCommunicationSimulation = app->m_bCommunicationSimulation;
  app->m_bCommunicationSimulation = 1;
  ComDemoInit(1, 0);
}

void EndCommunicationSimulation() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return;
  app->m_bCommunicationSimulation = app->m_bSavedCommunicationSimulation;
  ComDemoInit(app->m_bCommunicationSimulation, 0);
  app->m_bSavedCommunicationSimulation = 0;
}

std::string FormatVersionNumber(std::uint32_t ms, std::uint32_t ls) {
  char text[64];
  if (ls == 0)
    std::snprintf(text, sizeof text, "%u.%u", ms >> 16, ms & 0xFFFF);
  else
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  return text;
}

// The views hear of a change once the document exists.
void SetDisplayGlimmerbox(int on) {
  if (CQuendalApp* app = GetQuendalApp()) app->m_bDisplayGlimmerbox[0] = app->m_bDisplayGlimmerbox[1] = on;
}

// Can be called again: a library already open is kept and only its function list is fetched anew.
// Both failures show the path to the user and return 0.
int LoadTokenLibrary() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  std::string path = TokenLibraryPath();
  // Only an absolute path reaches dlopen, because a bare file name would make it search the
  // system's library directories. Another path leaves the handle null and ends in the load error
  // below.
  if (!app->m_hTokenLibrary && !path.empty() && path.front() == '/')
    app->m_hTokenLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!app->m_hTokenLibrary) {
    MessageBoxId1(IDS_CANNOT_LOAD_LIBRARY, path, nbx::ui::kMbIconError);
    return 0;
  }
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(app->m_hTokenLibrary, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR list = nullptr;
  if (!get || get(&list) != CKR_OK || !list) {
    MessageBoxId1(IDS_CANNOT_GET_FUNCTIONS, path, nbx::ui::kMbIconError);
    return 0;
  }
  app->m_pTokenFunctionList = list;
  return 1;
}

// Loads the library on first use. After a failure the result is null, and the next call tries
// again, with its message.
void* GetTokenFunctionList() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return nullptr;
  if (!app->m_pTokenFunctionList) LoadTokenLibrary();
  return app->m_pTokenFunctionList;
}

// The function list belongs to the library, so it is dropped together with the handle. Pointers
// handed out earlier by GetTokenFunctionList must not be used after this.
void FreeTokenLibrary() {
  CQuendalApp* app = GetQuendalApp();
  if (!app || !app->m_hTokenLibrary) return;
  dlclose(app->m_hTokenLibrary);
  app->m_hTokenLibrary = nullptr;
  app->m_pTokenFunctionList = nullptr;
}

