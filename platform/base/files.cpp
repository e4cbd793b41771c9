#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nbx::files {

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void removeDeadWritersFiles(const std::string& folder, const std::string& prefix, bool anySuffix) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest(name.substr(prefix.size()));
    if (rest[0] < '0' || rest[0] > '9') continue;
    char* end = nullptr;
    long pid = std::strtol(rest.c_str(), &end, 10);
    if (pid <= 0 || !(*end == '\0' || (anySuffix && *end == '.'))) continue;
    // A live writer's file is its own business; one whose writer is gone was left by a killed save.
    if (pid != self && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

void removeLeftovers(const std::string& path) {
  std::size_t slash = path.rfind('/');
  removeDeadWritersFiles(folderOf(path), (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.", false);
}

bool syncFolder(const std::string& path) {
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
  removeLeftovers(path);
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  auto fail = [&](const std::string& what, int fd) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    if (error) *error = what + ": " + std::strerror(e);
    errno = e;
    return false;
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("cannot write " + tmp, -1);
  if (!writeAll(fd, bytes)) return fail("cannot write " + tmp, fd);
  if (::fsync(fd) != 0) return fail("cannot write " + tmp, fd);
  if (::close(fd) != 0) return fail("cannot write " + tmp, -1);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace " + path, -1);
  // The new file is in place either way: a folder that cannot be flushed leaves it to the system.
  syncFolder(path);
  return true;
}

}  // namespace nbx::files
