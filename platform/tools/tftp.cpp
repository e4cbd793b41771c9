// The "inetd" service: the TFTP server process, started and stopped by its recorded id.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"

namespace nbx::tools {
namespace {

using nbx::registry::Root;

std::string recordPath() { return nbx::paths::join(nbx::paths::runtime(), "tftpd.server"); }
// Written by the server itself and holding the id alone; the record above is written by StartSvc
// and adds the start time.
std::string pidFilePath() { return nbx::paths::join(nbx::paths::runtime(), "tftpd.pid"); }

// Field 22 of /proc/<pid>/stat: the start time, which tells a recorded process from a later one
// that was given the same id. Empty when the process does not exist.
std::string startTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {};
  // The command name stands in parentheses and may itself contain spaces or ")", so the last ")"
  // is the only reliable end.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  // Skips ") ", so the first word read is field 3, and the loop leaves field 22 in `field`.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  return field;
}

// An ended process that its parent has not yet waited for still has its /proc entry and start
// time; only the state letter after the name shows that it is over.
bool isZombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

struct Record {
  pid_t pid = 0;
  std::string start;
};

bool readRecord(Record& r) {
  std::ifstream in(recordPath());
  // An id of 0 or below must not get through, as kill() would take it for a process group.
  return static_cast<bool>(in >> r.pid >> r.start) && r.pid > 0;
}

// The recorded server while its id still names the process that was recorded.
bool liveServer(Record& r) {
  if (!readRecord(r)) return false;
  std::string now = startTime(r.pid);
  return !now.empty() && now == r.start && !isZombie(r.pid);
}

void setState(unsigned long state) {
  std::string key = std::string(kServicesKey) + "\\" + kInetdService;
  // Writes only when the service key exists, so a state is never recorded for a service that is
  // not installed.
  if (nbx::registry::openKey(Root::LocalMachine, key))
    nbx::registry::setDword(Root::LocalMachine, key, "State", static_cast<std::uint32_t>(state));
}

bool installed() { return nbx::registry::openKey(Root::LocalMachine, std::string(kServicesKey) + "\\" + kInetdService); }

bool stopServer() {
  Record r;
  if (liveServer(r)) {
    ::kill(r.pid, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The start time is compared again on each turn, so an id given to a new process ends the wait
    // and is not sent the SIGKILL below.
    while (startTime(r.pid) == r.start && !isZombie(r.pid) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (startTime(r.pid) == r.start && !isZombie(r.pid)) ::kill(r.pid, SIGKILL);
  }
  ::unlink(recordPath().c_str());
  return !liveServer(r);
}

}  // namespace

// Each missing value falls back on its own. A folder stored as an empty text is not replaced by
// the default, so ConfigureTftp and StartSvc check for it.
TftpSettings GetTftpSettings() {
  TftpSettings s;
  s.address = nbx::registry::getString(Root::LocalMachine, kTftpKey, "Address").value_or("0.0.0.0");
  s.port = nbx::registry::getDword(Root::LocalMachine, kTftpKey, "Port").value_or(69);
  s.folder = nbx::registry::getString(Root::LocalMachine, kTftpKey, "Folder").value_or(nbx::paths::inHome("TFTP"));
  return s;
}

std::string GetTftpDirectory() { return GetTftpSettings().folder; }

int ConfigureTftp() {
  std::string folder = GetTftpDirectory();
  return !folder.empty() && nbx::paths::makeDirs(folder) ? 1 : 0;
}

int InstallInetdService() { return SetServiceState(kInetdService, true, kServiceStopped) ? 0 : 1; }

int UninstallInetdService() {
  if (!installed()) return static_cast<int>(kErrorServiceDoesNotExist);
  // Stopped while the service is still installed; afterwards StopSvc would refuse the name.
  stopServer();
  return SetServiceState(kInetdService, false, 0) ? 0 : 1;
}

unsigned long StartSvc(const std::string& name) {
  if (name != kInetdService || !installed()) return kErrorServiceDoesNotExist;
  Record r;
  // Goes by the live process and not by the stored state, so a stale record does not block a
  // start.
  if (liveServer(r)) return kErrorServiceAlreadyRunning;
  TftpSettings s = GetTftpSettings();
  if (s.folder.empty() || !nbx::paths::makeDirs(s.folder)) return kErrorServiceStartFailed;
  // An old file is removed first; otherwise the loop below could read the id of an earlier server.
  std::string pidFile = pidFilePath();
  ::unlink(pidFile.c_str());
  std::vector<std::string> argv = {"in.tftpd", "--listen", "--address", s.address + ":" + std::to_string(s.port),
                                   "--secure", "--pidfile", pidFile};
  if (::geteuid() != 0) {
    // Without privileges the server cannot change users: it stays the user's own.
    struct passwd* pw = ::getpwuid(::geteuid());
    if (pw) argv.insert(argv.end(), {"--user", pw->pw_name});
  }
  argv.push_back(s.folder);
  // /usr/sbin is often not in an ordinary user's PATH, so the full path is tried before the
  // search.
  std::string path = ::access("/usr/sbin/in.tftpd", X_OK) == 0 ? "/usr/sbin/in.tftpd" : "in.tftpd";
  argv[0] = path;
  // With --listen the server puts itself in the background, so this returns while the server goes
  // on, and its id has to come from the pid file.
  if (ExecuteSystemCommand(argv) != 0) return kErrorServiceStartFailed;
  // The daemon writes its id once it listens.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t pid = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(pidFile);
    // The file may not exist yet or still be empty; either way the id is reset and read again
    // until the five seconds are over.
    if (in >> pid && pid > 0) break;
    pid = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string start = pid > 0 ? startTime(pid) : std::string();
  // Empty when no id arrived in time or the process has already ended.
  if (start.empty()) return kErrorServiceStartFailed;
  {
    std::ofstream out(recordPath(), std::ios::trunc);
    out << pid << ' ' << start << '\n';
    if (!out) {
      ::kill(pid, SIGTERM);
      return kErrorServiceStartFailed;
    }
  }
  setState(kServiceRunning);
  return 0;
}

unsigned long StopSvc(const std::string& name) {
  if (name != kInetdService || !installed()) return kErrorServiceDoesNotExist;
  Record r;
  // Asked before stopServer, which deletes the record this answer depends on.
  bool wasRunning = liveServer(r);
  stopServer();
  setState(kServiceStopped);
  return wasRunning ? 0 : kErrorServiceNotActive;
}

bool IsProcessRunning(const std::string& name) {
  if (name == kTftpProcessName) {
    Record r;
    return liveServer(r);
  }
  if (name.empty()) return false;
  // Another name: a process of this user whose command name it is.
  std::string comm = name.substr(0, 15);
  // Linux keeps 15 characters of a command name, hence the cut above: "configuration-tool" is
  // looked up as "configuration-t".
  for (const auto& entry : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
    std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    // A process can end between the listing and this stat; it is then passed over.
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    std::ifstream in(entry.path() / "comm");
    std::string c;
    if (std::getline(in, c) && c == comm) return true;
  }
  return false;
}

bool KillProcess(const std::string& name) {
  if (name != kTftpProcessName) return false;
  bool stopped = stopServer();
  // Keeps the stored state in step when the server is ended by process name and not through
  // StopSvc.
  if (stopped) setState(kServiceStopped);
  return stopped;
}

}  // namespace nbx::tools
