// Folders of the program, folder copy, move and clean, and system commands.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/paths.h"
#include "platform/tools/tools.h"

// Passed to posix_spawnp below, so a child runs with the environment this process has at the time
// of the call.
extern char** environ;

namespace nbx::tools {
namespace {

namespace fs = std::filesystem;

std::string madeInHome(const char* name) {
  std::string dir = nbx::paths::inHome(name);
  nbx::paths::makeDirs(dir);
  return dir;
}

// Empties the folder open at `dirfd` without following links; true when it is empty afterwards.
bool emptyAt(int dirfd) {
  // On success the stream owns `dirfd` and closedir releases it; on failure it is still ours and
  // is closed here. Callers therefore hand the descriptor over and must not close it in either
  // case.
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return false;
  }
  bool ok = true;
  // A failed entry only clears `ok` and the loop goes on, so as much as possible is deleted even
  // when the result is false.
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW a link to a folder would look like a folder and be descended
    // into; this way it falls to the plain unlinkat below.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW again, because the entry may have been replaced by a link since the fstatat;
      // the open then fails and the entry counts as not removed.
      int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The order matters: AT_REMOVEDIR removes only an empty folder, so the recursion has to
      // succeed first.
      if (sub < 0 || !emptyAt(sub) || ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

// Opens a folder of the user's own that is no link; -1 otherwise (errno ENOENT when it is missing).
int openOwnFolder(const std::string& folder) {
  if (folder.empty()) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // The owner is read from the open descriptor, not the path, so the folder checked is the one
  // emptyAt later empties, even if the path is renamed in between.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    // Set after the close, which could itself change errno.
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

std::string GetLogDirectory(int, int) { return madeInHome("VQlog"); }
std::string GetReportDirectory() { return nbx::paths::home(); }
std::string GetTempWorkDirectory(int, int) { return madeInHome("Temp"); }
std::string GetSystemDiskTempWorkDirectory(int kind, int create) { return GetTempWorkDirectory(kind, create); }
std::string GetSystemDiskVeldmarkCommonDirectory(int kind, int create) {
  return GetVeldmarkCommonDirectory(kind, create);
}
std::string GetCygwinDirectory() { return "/usr/bin"; }

bool CleanDirectory(const std::string& folder) {
  int fd = openOwnFolder(folder);
  return fd >= 0 && emptyAt(fd);
}

bool RemoveDirectoryTree(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  // Only ENOENT counts as already gone; another lstat error leaves the state unknown and gives
  // false.
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  int fd = openOwnFolder(folder);
  return fd >= 0 && emptyAt(fd) && ::rmdir(folder.c_str()) == 0;
}

int CopyDirectory(const std::string& source, const std::string& target, int replace) {
  if (source.empty() || target.empty()) return 0;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) return 0;
  auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  // With `replace` 0, files already in the target keep their contents and the copy still succeeds;
  // with neither option an existing file would be an error.
  options |= replace ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing;
  // Makes missing parents too, which fs::copy would not do.
  fs::create_directories(target, ec);
  if (ec) return 0;
  fs::copy(source, target, options, ec);
  return ec ? 0 : 1;
}

int MoveDirectory(const std::string& source, const std::string& target, int replace) {
  if (source.empty() || target.empty()) return 0;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) return 0;
  if (!fs::exists(fs::symlink_status(target, ec))) {
    // The quick way, tried only when nothing is at the target. It fails across file systems, for
    // example, and the move then becomes a copy followed by a removal.
    fs::rename(source, target, ec);
    if (!ec) return 1;
  }
  if (!CopyDirectory(source, target, replace)) return 0;
  // A source that cannot be fully removed gives 0 although the copy is complete.
  return RemoveDirectoryTree(source) ? 1 : 0;
}

int ExecuteSystemCommand(const std::vector<std::string>& argv, const std::string& workingFolder) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn; the
  // null entry ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!workingFolder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ending with exit(3) gives 3; one ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nbx::tools
