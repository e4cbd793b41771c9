/*
 * Reads and writes whole files so that a process killed at some point leaves either the old state
 * or one that can be finished. A single file is written to a temporary beside it, flushed and
 * renamed over the target. Several files are replaced together by first saving a marker that lists
 * the renames: before it exists nothing has changed, and once it does the complete functions can
 * carry the rest through. The marker is therefore written after the temporaries and removed last.
 * Temporary names end in the writer's pid, by which later calls recognise and remove those of dead
 * processes.
 */
#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nbx::files {

// A write may take fewer bytes than offered, so the rest is offered again, as it is after a
// signal. On false errno holds the cause and part of the data may already be in the file.
bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write of nothing sets no errno of its own; without this the loop could spin forever.
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// "a" gives ".", "/a" gives "/" and "/x/a" gives "/x". A path ending in "/." gives the folder
// itself, which the set functions use for syncing.
std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Signal 0 delivers nothing and just asks whether the pid exists. ESRCH is the one answer that
// removes a file, so a process that exists but may not be signalled keeps its own.
void removeDeadWritersFiles(const std::string& folder, const std::string& prefix, bool anySuffix) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest(name.substr(prefix.size()));
    // strtol would also take blanks or a sign, so the first character must be a digit.
    if (rest[0] < '0' || rest[0] > '9') continue;
    char* end = nullptr;
    long pid = std::strtol(rest.c_str(), &end, 10);
    // With the prefix "a.tmp.", "a.tmp.41" matches in both modes and "a.tmp.41.x" only with
    // anySuffix.
    if (pid <= 0 || !(*end == '\0' || (anySuffix && *end == '.'))) continue;
    // A live writer's file is its own business; one whose writer is gone was left by a killed save.
    if (pid != self && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// The prefix has to agree with the name replaceFile builds: "/x/a" is searched for in "/x" as
// "a.tmp." and a pid.
void removeLeftovers(const std::string& path) {
  std::size_t slash = path.rfind('/');
  removeDeadWritersFiles(folderOf(path), (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.", false);
}

// The type is checked before opening, because opening a FIFO or device can itself have effects,
// and again on the descriptor, because the path may have changed in between. Returns -1 with errno
// set, or a descriptor the caller must close.
int openRegularFile(const std::string& path, bool followLinks) {
  struct stat st {};
  auto refuse = [](const struct stat& s) {
    // A link gets here only when links are not followed, and reports ELOOP as O_NOFOLLOW does.
    errno = S_ISDIR(s.st_mode) ? EISDIR : S_ISLNK(s.st_mode) ? ELOOP : EINVAL;
    return -1;
  };
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return refuse(st);
  // Non-blocking: a FIFO put in the file's place meanwhile does not hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    // If fstat failed, st still holds the regular file seen first and the saved errno is the
    // cause. Otherwise st shows what took the file's place.
    if (S_ISREG(st.st_mode)) {
      errno = e;
      return -1;
    }
    return refuse(st);
  }
  return fd;
}

// Returns 0 or the errno value itself, not -1. A file of exactly `limit` bytes is accepted; one
// byte more gives EFBIG.
int readRegularFile(const std::string& path, std::size_t limit, std::string& bytes, bool followLinks) {
  bytes.clear();
  const int fd = openRegularFile(path, followLinks);
  if (fd < 0) return errno;
  constexpr std::size_t kChunk = 65536;
  struct stat st {};
  // Merely a hint to save reallocations: the file may grow or shrink meanwhile, so the loop reads
  // until the end and not to this size.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  int error = 0;
  for (;;) {
    const std::size_t had = bytes.size();
    // Grows by a full chunk, reads into the new part and cuts back to what arrived; after an error
    // or a signal the string is as it was before the turn.
    bytes.resize(had + kChunk);
    const ssize_t n = ::read(fd, bytes.data() + had, kChunk);
    bytes.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (bytes.size() > limit) {
      error = EFBIG;
      break;
    }
  }
  ::close(fd);
  // A failed read hands back no partial content.
  if (error) bytes.clear();
  return error;
}

// A rename lives in the folder, so the folder has to be flushed for it to survive a power failure.
// The callers here go on whatever the result.
bool syncFolder(const std::string& path) {
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
  removeLeftovers(path);
  // In the target's own folder, because rename cannot cross file systems. Process 41 replacing
  // "/x/a" writes "/x/a.tmp.41".
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  auto fail = [&](const std::string& what, int fd) {
    // Taken first, since close and unlink may overwrite errno.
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
  // Must come before the rename, or after a crash the final name could stand for data that did not
  // reach the disk.
  if (::fsync(fd) != 0) return fail("cannot write " + tmp, fd);
  // After a failed close the descriptor must not be closed again, so -1 is passed.
  if (::close(fd) != 0) return fail("cannot write " + tmp, -1);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace " + path, -1);
  // The new file is in place either way: a folder that cannot be flushed leaves it to the system.
  syncFolder(path);
  return true;
}

namespace {

std::string nameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary of `target` by the rule above, both plain names.
bool isTemporaryOf(const std::string& temporary, const std::string& target) {
  // Also applied to names read back from a marker: with no slash and no dot names, a rename cannot
  // leave the folder.
  if (target.empty() || target == "." || target == ".." || target.find('/') != std::string::npos) return false;
  if (temporary.find('/') != std::string::npos) return false;
  // For target "a.db", ".a.db.12" is accepted, while ".a.db." with nothing behind it is not.
  const std::string prefix = "." + target + ".";
  return temporary.size() > prefix.size() && temporary.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Marker, temporaries and targets must share one folder, since the record holds bare names. The
// temporaries must already be written. notStarted means no target was touched; pending means the
// marker stays for completeReplacements.
ReplaceResult replaceTogether(const std::string& marker, const std::vector<Replacement>& files, std::string* error,
                              const std::function<void()>& step) {
  const std::string folder = folderOf(marker);
  // The record: each temporary's name and its target's name, each ended by a NUL.
  std::string record;
  for (const Replacement& r : files) {
    const std::string temporary = nameOf(r.temporary), target = nameOf(r.target);
    if (folderOf(r.temporary) != folder || folderOf(r.target) != folder || !isTemporaryOf(temporary, target)) {
      if (error) *error = "cannot replace " + r.target + " together with its pair";
      errno = EINVAL;
      return ReplaceResult::notStarted;
    }
    // NUL cannot occur in a file name, so it separates the names without escaping.
    record += temporary + '\0' + target + '\0';
  }
  // The turning point: a process killed before this leaves the old files, one killed after it
  // leaves a record from which the renames can be finished.
  if (!replaceFile(marker, record, 0600, error)) return ReplaceResult::notStarted;
  for (const Replacement& r : files) {
    if (::rename(r.temporary.c_str(), r.target.c_str()) != 0) {
      if (error) *error = "cannot replace " + r.target + ": " + std::strerror(errno);
      return ReplaceResult::pending;
    }
    // Runs after each rename, while the marker still exists.
    if (step) step();
  }
  // The renames are flushed before the marker goes, or a crash could lose both.
  syncFolder(marker);
  ::unlink(marker.c_str());
  return ReplaceResult::replaced;
}

// Can be repeated: pairs already renamed no longer have their temporary and are passed over.
void completeReplacements(const std::string& marker) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return;
  // Our own record holds a few names; anything longer is not one.
  constexpr std::size_t kMaxRecord = 64 * 1024;
  std::string record;
  // One byte more than allowed, so that a record too long shows as such; it then yields no names
  // and the marker is just removed.
  record.resize(kMaxRecord + 1);
  in.read(record.data(), static_cast<std::streamsize>(record.size()));
  record.resize(static_cast<std::size_t>(in.gcount()));
  in.close();
  const std::string folder = folderOf(marker);
  std::vector<std::string> names;
  for (std::size_t at = 0; record.size() <= kMaxRecord && at < record.size();) {
    const std::size_t end = record.find('\0', at);
    // A last name without its NUL is dropped.
    if (end == std::string::npos) break;
    names.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  bool complete = true;
  for (std::size_t i = 0; i + 1 < names.size(); i += 2) {
    if (!isTemporaryOf(names[i], names[i + 1])) continue;
    const std::string temporary = folder + "/" + names[i];
    if (::access(temporary.c_str(), F_OK) != 0) continue;  // renamed before the kill
    if (::rename(temporary.c_str(), (folder + "/" + names[i + 1]).c_str()) != 0) complete = false;
  }
  // A failed rename leaves the marker in place, so a later call can try again.
  if (!complete) return;
  syncFolder(marker);
  ::unlink(marker.c_str());
}

// ---- sets of several folders ----------------------------------------------------------------------

namespace {

constexpr char kSetTag[] = ".set.";
// The first field of a set's record; completeSetReplacements carries out no entries from a record
// that starts otherwise.
constexpr char kSetRecord[] = "SET1";

// The index of the folder holding `path` among `folders`, or -1.
int folderIndex(const std::vector<std::string>& folders, const std::string& path) {
  // Folders are compared as text, so they must be spelled as folderOf returns them: "/x/" does not
  // match a file in "/x".
  const std::string folder = folderOf(path);
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (folders[i] == folder) return static_cast<int>(i);
  return -1;
}

// Guards removals, which have no temporary name to be checked against.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The pid of a set temporary's name ("." + target + ".set." + pid), or 0.
long setTemporaryPid(const std::string& name) {
  // The last tag counts, because the target's own name may contain ".set." too.
  const std::size_t tag = name.rfind(kSetTag);
  // At least one character must stand between the leading dot and the tag: ".a.set.41" has its tag
  // at 2 and passes.
  if (name.size() < 2 || name[0] != '.' || tag == std::string::npos || tag < 2) return 0;
  const std::string digits = name.substr(tag + std::strlen(kSetTag));
  // Nine digits at most keep the number below a billion, so it fits a pid without overflow.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return 0;
  return std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

// Process 41 gets "/x/.a.set.41" for "/x/a", a form that isTemporaryOf accepts and setTemporaryPid
// can take apart.
std::string setTemporary(const std::string& target) {
  return folderOf(target) + "/." + nameOf(target) + kSetTag + std::to_string(::getpid());
}

// Returns the temporary's path, ready to be given to replaceSetTogether, or an empty string with
// errno set and the file removed. The data is flushed here, so the later rename only needs its
// folder synced.
std::string writeSetTemporary(const std::string& target, std::string_view bytes, mode_t mode) {
  const std::string tmp = setTemporary(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return {};
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    return {};
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return {};
  }
  return tmp;
}

// Like replaceTogether, but across several folders and with files to delete. A temporary must lie
// in its target's folder; the record names folders by their position in `folders`, so recovery
// needs the same list in the same order.
ReplaceResult replaceSetTogether(const std::string& marker, const std::vector<std::string>& folders,
                                 const std::vector<Replacement>& files, const std::vector<std::string>& removals,
                                 std::string* error, const std::function<void()>& step) {
  std::string record = std::string(kSetRecord) + '\0';
  auto refuse = [&](const std::string& path) {
    if (error) *error = "cannot replace " + path + " together with its set";
    errno = EINVAL;
    return ReplaceResult::notStarted;
  };
  for (const Replacement& r : files) {
    const int at = folderIndex(folders, r.target);
    if (at < 0 || folderOf(r.temporary) != folderOf(r.target) || !isTemporaryOf(nameOf(r.temporary), nameOf(r.target)))
      return refuse(r.target);
    // Replacing a in the first folder by process 41 adds the fields R0, .a.set.41 and a; deleting
    // b in the second adds D1 and b.
    record += "R" + std::to_string(at) + '\0' + nameOf(r.temporary) + '\0' + nameOf(r.target) + '\0';
  }
  for (const std::string& path : removals) {
    const int at = folderIndex(folders, path);
    if (at < 0 || !plainName(nameOf(path))) return refuse(path);
    record += "D" + std::to_string(at) + '\0' + nameOf(path) + '\0';
  }
  if (folderIndex(folders, marker) < 0) return refuse(marker);
  // A folder in a target's place would stop the renames half-way: refused before anything begins.
  for (const Replacement& r : files) {
    struct stat st {};
    // lstat, because a link to a folder can be replaced by a rename and only a real folder cannot.
    if (::lstat(r.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (error) *error = "cannot replace " + r.target + ": " + std::strerror(EISDIR);
      errno = EISDIR;
      return ReplaceResult::notStarted;
    }
  }
  if (!replaceFile(marker, record, 0600, error)) return ReplaceResult::notStarted;
  for (const Replacement& r : files) {
    if (::rename(r.temporary.c_str(), r.target.c_str()) != 0) {
      if (error) *error = "cannot replace " + r.target + ": " + std::strerror(errno);
      return ReplaceResult::pending;
    }
    syncFolder(r.target);
    if (step) step();
  }
  // Deletions wait until the renames have succeeded. Their results are not checked, so a file
  // already gone does no harm.
  for (const std::string& path : removals) {
    ::unlink(path.c_str());
    if (step) step();
  }
  // The added "/." makes folderOf return the folder itself and not its parent.
  for (const std::string& folder : folders) syncFolder(folder + "/.");
  ::unlink(marker.c_str());
  return ReplaceResult::replaced;
}

// Finishes a set whose marker is still there, then clears out temporaries of dead writers. The
// second part also runs when no marker exists.
void completeSetReplacements(const std::string& marker, const std::vector<std::string>& folders) {
  std::string record;
  bool markerLeft = false;
  if (std::ifstream in{marker, std::ios::binary}) {
    markerLeft = true;
    constexpr std::size_t kMaxRecord = 64 * 1024;  // a few names; anything longer is not ours
    record.resize(kMaxRecord + 1);
    in.read(record.data(), static_cast<std::streamsize>(record.size()));
    record.resize(static_cast<std::size_t>(in.gcount()));
    if (record.size() > kMaxRecord) record.clear();
  }
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < record.size();) {
    const std::size_t end = record.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  bool complete = true;
  if (markerLeft && !fields.empty() && fields[0] == kSetRecord) {
    auto folderAt = [&](const std::string& field) -> const std::string* {
      // The first character is the kind and the rest must be digits: "R1" is the second folder. An
      // index beyond the list gives null, and the entry is skipped.
      if (field.size() < 2 || field.find_first_not_of("0123456789", 1) != std::string::npos) return nullptr;
      const std::size_t i = std::strtoul(field.c_str() + 1, nullptr, 10);
      return i < folders.size() ? &folders[i] : nullptr;
    };
    std::vector<std::string> removals;
    for (std::size_t i = 1; i < fields.size();) {
      const std::string* folder = folderAt(fields[i]);
      if (fields[i][0] == 'R' && i + 2 < fields.size()) {
        const std::string &temporary = fields[i + 1], &target = fields[i + 2];
        i += 3;
        if (!folder || !isTemporaryOf(temporary, target)) continue;
        const std::string from = *folder + "/" + temporary;
        if (::access(from.c_str(), F_OK) != 0) continue;  // renamed before the kill
        if (::rename(from.c_str(), (*folder + "/" + target).c_str()) != 0) complete = false;
      } else if (fields[i][0] == 'D' && i + 1 < fields.size()) {
        // Collected only, and carried out after the loop if no rename failed, the same order as in
        // the save.
        if (folder && plainName(fields[i + 1])) removals.push_back(*folder + "/" + fields[i + 1]);
        i += 2;
      } else {
        // The length of an unknown or cut entry is not known, so nothing after it can be read
        // reliably.
        break;
      }
    }
    if (complete)
      for (const std::string& path : removals) ::unlink(path.c_str());
  }
  // Leaves before the cleanup below, which would otherwise delete temporaries the remaining marker
  // still needs.
  if (!complete) return;
  if (markerLeft) {
    // The renames and deletions are flushed before the marker that could repeat them is removed.
    for (const std::string& folder : folders) syncFolder(folder + "/.");
    ::unlink(marker.c_str());
  }
  // Temporaries of saves killed before their marker: the set they were for never began.
  const pid_t self = ::getpid();
  for (const std::string& folder : folders) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      // Gives 0 for names of another form, so other files in the folder are left alone.
      const long pid = setTemporaryPid(e->d_name);
      if (pid > 0 && pid != self && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
  }
}

}  // namespace nbx::files
