/*
 * Finds the program's folders from environment variables and handles path text with '/'
 * separators. Each folder look-up tries its own variable first, then an XDG base, then a fixed
 * fallback, and reads the environment afresh on every call. Of these look-ups only runtime()
 * touches the disk: it creates its folder through makeDirs and remembers, under a mutex, the last
 * one it prepared.
 */
#include "platform/base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace nbx::paths {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty text counts as unset, so callers test only for empty.
  return v && *v ? std::string(v) : std::string();
}

std::string userBase(const char* xdgVar, const char* fallback) {
  std::string x = env(xdgVar);
  if (!x.empty()) return join(x, "nbx");
  std::string h = env("HOME");
  if (h.empty()) h = "/tmp";
  return join(join(h, fallback), "nbx");
}

}  // namespace

std::string home() {
  std::string h = env("NBX_HOME");
  return h.empty() ? userBase("XDG_DATA_HOME", ".local/share") : h;
}

std::string settings() {
  std::string s = env("NBX_SETTINGS");
  return s.empty() ? userBase("XDG_CONFIG_HOME", ".config") : s;
}

std::string runtime() {
  std::string r = env("NBX_RUNTIME");
  if (r.empty()) {
    std::string x = env("XDG_RUNTIME_DIR");
    r = x.empty() ? "/tmp/nbx-" + std::to_string(::getuid()) : join(x, "nbx");
  }
  // Made and restricted once per folder a process uses, not on every look-up.
  static std::mutex mutex;
  static std::string checked;
  std::lock_guard<std::mutex> g(mutex);
  // A failed makeDirs leaves checked unchanged, so the next call tries again; the path is returned
  // either way.
  if (r != checked && makeDirs(r)) {
    ::chmod(r.c_str(), 0700);
    checked = r;
  }
  return r;
}

std::string fromSystem(std::string_view p) {
  std::string r(p);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

std::string join(std::string_view base, std::string_view rest) {
  std::string r(base);
  std::string tail = fromSystem(rest);
  while (!r.empty() && r.back() == '/' && r.size() > 1) r.pop_back();
  std::size_t i = 0;
  while (i < tail.size() && tail[i] == '/') ++i;
  if (r.empty()) return tail.substr(i);
  if (i == tail.size()) return r;
  // A base of "/" already ends in its separator: "/" with "b" gives "/b", while "/a/" with "\b"
  // gives "/a/b".
  if (r != "/") r += '/';
  r.append(tail, i, std::string::npos);
  return r;
}

std::string inHome(std::string_view systemRelative) { return join(home(), systemRelative); }

bool makeDirs(const std::string& dir, mode_t mode, int* error) {
  auto fail = [error](int e) {
    if (error) *error = e;
    return false;
  };
  if (dir.empty()) return fail(ENOENT);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    if ((mode & 077) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), mode & 07777);
    return true;
  }
  // Each missing folder from the first one that does not exist down to the last.
  std::size_t end = dir.find('/', 1);
  while (true) {
    // For "/a/b" the parts are "/a", then "/a/b"; searching from index 1 keeps the root slash from
    // yielding an empty part.
    const std::string part = end == std::string::npos ? dir : dir.substr(0, end);
    if (::mkdir(part.c_str(), mode) != 0) {
      const int e = errno;
      // EEXIST is normal here, for parents already present or a folder another process has just
      // made; stat then tells a folder from a file.
      if (e != EEXIST || ::stat(part.c_str(), &st) != 0) return fail(e);
      if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    }
    if (end == std::string::npos) break;
    end = dir.find('/', end + 1);
  }
  return true;
}

bool staysInside(std::string_view folder, std::string_view candidate) {
  std::string c = fromSystem(candidate);
  if (c.empty() || c.front() == '/' || (c.size() > 1 && c[1] == ':')) return false;
  // Depth below the starting folder: "a/../b" runs 1, 0, 1 and passes, while "a/../../b" reaches
  // -1 and is refused at once.
  int depth = 0;
  std::size_t i = 0;
  while (i <= c.size()) {
    std::size_t j = c.find('/', i);
    if (j == std::string::npos) j = c.size();
    std::string_view part(c.data() + i, j - i);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = j + 1;
  }
  (void)folder;
  return true;
}

}  // namespace nbx::paths
