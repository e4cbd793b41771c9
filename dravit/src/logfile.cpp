// Log files: one per module in the "VQlog" folder, rotated to ".old.log" at the size cap.
#include "logfile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "dravit_detail.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"

namespace dravit::detail {
namespace {

constexpr unsigned long kDefaultCap = 1048576;
constexpr unsigned long kMinimumCap = 4096;

struct OpenLog {
  int fd = -1;
  unsigned long cap = kDefaultCap;
  unsigned long size = 0;  // bytes in the file, as last seen plus what this process wrote since
  dev_t dev = 0;
  ino_t ino = 0;
  time_t checked = 0;  // when the path was last compared with the open file
};

struct LogTable {
  std::mutex mu;
  std::map<std::string, OpenLog, std::less<>> byPath;  // full path -> open file
  std::set<std::string, std::less<>> reported;          // failures already written to stderr
};

LogTable& logTable() {
  static LogTable* t = new LogTable;
  return *t;
}

std::string baseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string safeName(std::string name) {
  for (char& c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok) c = '_';
  }
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "_" + name;
  return name;
}

using nbx::files::writeAll;

void reportOnce(LogTable& t, const std::string& path, const char* what) {
  std::string key = path + "|" + what;
  if (!t.reported.insert(key).second) return;
  std::fprintf(stderr, "Dravit: cannot %s log file %s: %s\n", what, path.c_str(), std::strerror(errno));
}

bool openLog(LogTable& t, const std::string& path, OpenLog& log, bool truncate) {
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
  nbx::paths::makeDirs(LogFolder());
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  log.fd = ::open(path.c_str(), flags, 0600);
  if (log.fd < 0) {
    reportOnce(t, path, "open");
    return false;
  }
  ::fchmod(log.fd, 0600);  // the user's alone, also when an older run made it readable to others
  struct stat st {};
  ::fstat(log.fd, &st);
  log.dev = st.st_dev;
  log.ino = st.st_ino;
  log.size = static_cast<unsigned long>(st.st_size);
  log.checked = ::time(nullptr);
  log.cap = LogSizeCap();
  return true;
}

}  // namespace

unsigned long LogSizeCap() {
  auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser, "SOFTWARE\\Dravit", "LogSizeCap");
  if (!v) return kDefaultCap;
  return *v < kMinimumCap ? kMinimumCap : *v;
}

std::string ModuleName(const void* address) {
  std::string file;
  if (address) {
    Dl_info info{};
    if (::dladdr(address, &info) && info.dli_fname && *info.dli_fname) file = baseName(info.dli_fname);
  }
  if (file.empty()) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    file = n > 0 ? baseName(std::string_view(buf, static_cast<std::size_t>(n))) : "program";
    return safeName(file);
  }
  auto so = file.find(".so");
  if (so != std::string::npos) {
    file.erase(so);
    if (file.rfind("lib", 0) == 0 && file.size() > 3) file.erase(0, 3);
  }
  return safeName(file);
}

std::string LogPath(std::string_view moduleName) {
  return nbx::paths::join(LogFolder(), safeName(std::string(moduleName)) + ".log");
}
std::string OldLogPath(std::string_view moduleName) {
  return nbx::paths::join(LogFolder(), safeName(std::string(moduleName)) + ".old.log");
}

void AppendToLog(std::string_view moduleName, const std::string& record) {
  std::string path = LogPath(moduleName);
  LogTable& t = logTable();
  std::lock_guard<std::mutex> lock(t.mu);
  OpenLog& log = t.byPath[path];

  // Once a second, compare the path with the open file: a file removed or replaced meanwhile (by
  // another process's rotation, say) is reopened, and the size written by others is counted.
  time_t now = ::time(nullptr);
  if (log.fd >= 0 && now != log.checked) {
    struct stat st {};
    bool same = ::stat(path.c_str(), &st) == 0 && st.st_dev == log.dev && st.st_ino == log.ino;
    if (!same) {
      ::close(log.fd);
      log.fd = -1;
    } else {
      log.size = static_cast<unsigned long>(st.st_size);
      log.checked = now;
    }
  }
  if (log.fd < 0 && !openLog(t, path, log, false)) return;

  std::size_t banner = std::strlen(kRewindBanner);
  if (log.size > banner && log.size + record.size() > log.cap) {
    std::string old = OldLogPath(moduleName);
    if (::rename(path.c_str(), old.c_str()) != 0) {
      // Keep what the file holds: go on appending past the cap rather than truncate it.
      reportOnce(t, path, "rotate");
    } else {
      writeAll(log.fd, kEndBanner, std::strlen(kEndBanner));  // the open file is now the old log
      if (!openLog(t, path, log, true)) return;
      if (writeAll(log.fd, kRewindBanner, banner)) log.size += banner;
    }
  }
  if (writeAll(log.fd, record.data(), record.size()))
    log.size += record.size();
  else
    reportOnce(t, path, "write");
}

}  // namespace dravit::detail
