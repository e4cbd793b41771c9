/*
 * Saves a file by filling a hidden temporary beside the target and renaming it over the target, so
 * the target holds either the old content or the complete new one. Open takes this route for a
 * truncating create; Finish flushes and closes the temporary, and Commit, reached through Close,
 * renames it and then makes the backup. A non-empty m_temporary means a save is pending, which
 * Abort or the destructor discards. CommitTogether replaces two files under one marker, from which
 * CompletePendingPairs finishes an interrupted replacement.
 */
#include "document/mirrorfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "document_internal.h"
#include "document/document.h"
#include "platform/base/files.h"

using nbx::archive::DiskFile;
using nbx::archive::FileException;

namespace {
std::function<void(const char*)>& stageHook() {
  static std::function<void(const char*)> hook;
  return hook;
}
void stage(const char* name) {
  if (stageHook()) stageHook()(name);
}
std::string folderOf(const std::string& path) {
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the result can be opened or
  // prefixed to a name.
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
// A rename outlasts a crash only once the folder's own entry is on disk. Failure is ignored,
// because the replacement has already happened.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
bool writesTo(unsigned flags) {
  // The low two bits form one access value, so they are compared whole instead of being tested bit
  // by bit.
  const unsigned access = flags & 0x3;
  return access == DiskFile::modeWrite || access == DiskFile::modeReadWrite;
}
}  // namespace

void CQuendalMirrorFile::SetStageHook(std::function<void(const char*)> hook) { stageHook() = std::move(hook); }

CQuendalMirrorFile::~CQuendalMirrorFile() {
  if (!m_temporary.empty()) Abort();
}

bool CQuendalMirrorFile::Open(const std::string& path, unsigned flags, FileException* error) {
  m_flags = flags;
  m_target = path;
  m_temporary.clear();
  m_finished = false;
  // Other modes work on the target itself. m_temporary stays empty, which later tells Close that
  // there is nothing to rename.
  if (!(flags & modeCreate) || (flags & modeNoTruncate) || !writesTo(flags)) return DiskFile::Open(path, flags, error);
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The writer's process number in the name lets the next save tell a killed save's copy from a
  // running one's.
  nbx::files::removeDeadWritersFiles(folderOf(path), "." + base + ".", true);
  // rename works only within one file system, hence the target's own folder. Saving "/d/net" from
  // process 41 gives "/d/.net.41." and six characters that mkstemp writes over the X's, in a
  // buffer it must be able to modify.
  std::string temp = folderOf(path) + "/." + base + "." + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    if (error) *error = FileException(FileException::fromErrno(err), err, path);
    return false;
  }
  struct stat st {};
  // mkstemp creates the file for its owner alone; without this step, replacing a shared file would
  // take away the others' access. A new target keeps mkstemp's mode.
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  ::close(fd);
  temp.assign(name.data());
  if (!DiskFile::Open(temp, flags, error)) {
    ::unlink(temp.c_str());
    // The error is made again with the target's path, so that it names the file the caller asked
    // for.
    if (error) *error = FileException(error->cause(), error->osError(), path);
    return false;
  }
  m_temporary = temp;
  return true;
}

std::uint64_t CQuendalMirrorFile::GetLength() const { return DiskFile::GetLength(); }

void CQuendalMirrorFile::Write(const void* data, std::size_t n) {
  stage("write");
  DiskFile::Write(data, n);
}

void CQuendalMirrorFile::Finish() {
  // A second call does nothing, so CommitTogether and Commit can both call it before their
  // renames.
  if (m_temporary.empty() || m_finished) return;
  DiskFile::Flush();
  DiskFile::Close();
  m_finished = true;
  stage("finished");
}

void CQuendalMirrorFile::Commit() {
  if (m_temporary.empty()) return;
  Finish();
  if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno.
    const int err = errno;
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
    throw FileException(FileException::fromErrno(err), err, m_target);
  }
  // The temporary's name is gone after the rename; clearing it also keeps the destructor from
  // calling Abort.
  m_temporary.clear();
  syncFolder(folderOf(m_target));
  stage("replaced");
  CQuendalDocument::BackupSavedFile(m_target);
}

void CQuendalMirrorFile::Close() {
  if (!m_temporary.empty()) {
    Commit();
    return;
  }
  if (!IsOpen()) return;
  DiskFile::Close();
  // A direct write is backed up as well, a file opened for reading is not.
  if (writesTo(m_flags)) CQuendalDocument::BackupSavedFile(m_target);
}

void CQuendalMirrorFile::Abort() {
  DiskFile::Abort();
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}

namespace {

// The copy of `path` into a temporary of `target` beside it, by the rule of the pair replacement;
// empty when it fails.
std::string copyToTemporary(const std::string& path, const std::string& target) {
  const std::string folder = folderOf(target);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  const std::string prefix = "." + target.substr(target.find_last_of('/') + 1) + ".";
  nbx::files::removeDeadWritersFiles(folder, prefix, true);
  std::string temp = folder + "/" + prefix + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int out = ::mkstemp(name.data());
  if (out < 0) return {};
  temp.assign(name.data());
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = nbx::files::writeAll(out, buf, static_cast<std::size_t>(n));
  }
  if (in >= 0) ::close(in);
  // fsync and close stand left of &&, so both run even after a failed copy and the descriptor is
  // released.
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return {};
  }
  return temp;
}

std::string backupMarker(const std::string& backupFolder) { return backupFolder + "/.Backup.pending"; }

}  // namespace

// "/d/net" gives "/d/.net.pending". CommitTogether names the marker after its first file, so the
// topology must be passed first for CompletePendingPairs to find it.
std::string CQuendalMirrorFile::PairMarker(const std::string& topologyPath) {
  const auto slash = topologyPath.find_last_of('/');
  return folderOf(topologyPath) + "/." + (slash == std::string::npos ? topologyPath : topologyPath.substr(slash + 1)) +
         ".pending";
}

void CQuendalMirrorFile::CompletePendingPairs(const std::string& topologyPath) {
  nbx::files::completeReplacements(PairMarker(topologyPath));
  std::string backup;
  if (DailyBackupPath(topologyPath, backup)) nbx::files::completeReplacements(backupMarker(folderOf(backup)));
}

void CQuendalMirrorFile::CommitTogether(CQuendalMirrorFile& first, CQuendalMirrorFile& second) {
  // One marker serves one folder. Otherwise the files are committed singly, and if the first
  // throws, the second is still pending.
  if (first.m_temporary.empty() || second.m_temporary.empty() || folderOf(first.m_target) != folderOf(second.m_target)) {
    first.Commit();
    second.Commit();
    return;
  }
  first.Finish();
  second.Finish();
  std::string error;
  const auto result = nbx::files::replaceTogether(
      PairMarker(first.m_target), {{first.m_temporary, first.m_target}, {second.m_temporary, second.m_target}}, &error,
      [] { stage("replaced"); });
  if (result == nbx::files::ReplaceResult::notStarted) {
    const int err = errno;
    first.Abort();
    second.Abort();
    throw FileException(FileException::fromErrno(err), err, first.m_target);
  }
  // Pending: the next open renames what is left.
  first.m_temporary.clear();
  // The marker may still list these temporaries, so the destructors must no longer delete them.
  second.m_temporary.clear();
  if (result == nbx::files::ReplaceResult::pending) {
    const int err = errno;
    throw FileException(FileException::fromErrno(err), err, first.m_target);
  }
  CQuendalDocument::BackupSavedFiles({first.m_target, second.m_target});
}

int CQuendalDocument::BackupSavedFile(const std::string& path) { return BackupSavedFiles({path}); }

// Gives 1 only when at least one path has a daily backup and all the copies took their names.
int CQuendalDocument::BackupSavedFiles(const std::vector<std::string>& paths) {
  // A groups file saved anywhere takes the groups name, so that it never replaces the day's
  // topology copy. The day's copies of a pair are replaced together.
  std::vector<nbx::files::Replacement> copies;
  std::string marker;
  bool ok = true;
  for (const std::string& path : paths) {
    std::string backup;
    if (!DailyBackupPath(path, backup)) continue;
    marker = backupMarker(folderOf(backup));
    // Finishes an earlier interrupted replacement before its marker is used again.
    nbx::files::completeReplacements(marker);
    std::string temp = copyToTemporary(path, backup);
    if (temp.empty()) {
      // One failed copy gives up the whole set, so that a pair's backups stay of the same save.
      ok = false;
      break;
    }
    copies.push_back({temp, backup});
  }
  if (ok && !copies.empty()) {
    const auto result = nbx::files::replaceTogether(marker, copies, nullptr, [] { stage("backed up"); });
    ok = result == nbx::files::ReplaceResult::replaced;
    // A copy that cannot take its name is dropped with its marker: no later completion could place it.
    if (result == nbx::files::ReplaceResult::pending) ::unlink(marker.c_str());
  }
  if (!ok)
    for (const auto& c : copies) ::unlink(c.temporary.c_str());
  return ok && !copies.empty() ? 1 : 0;
}
