#include "platform/base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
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
  return true;
}

}  // namespace nbx::files
