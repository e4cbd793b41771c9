#include "document/mirrorfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
bool writesTo(unsigned flags) {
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
  if (!(flags & modeCreate) || (flags & modeNoTruncate) || !writesTo(flags)) return DiskFile::Open(path, flags, error);
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folderOf(path) + "/." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    if (error) *error = FileException(FileException::fromErrno(err), err, path);
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  ::close(fd);
  temp.assign(name.data());
  if (!DiskFile::Open(temp, flags, error)) {
    ::unlink(temp.c_str());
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
    const int err = errno;
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
    throw FileException(FileException::fromErrno(err), err, m_target);
  }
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
  if (writesTo(m_flags)) CQuendalDocument::BackupSavedFile(m_target);
}

void CQuendalMirrorFile::Abort() {
  DiskFile::Abort();
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}

int CQuendalDocument::BackupSavedFile(const std::string& path) {
  // A groups file saved anywhere takes the groups name, so that it never replaces the day's
  // topology copy.
  std::string backup;
  if (!DailyBackupPath(path, backup)) return 0;
  const std::string folder = backup.substr(0, backup.find_last_of('/'));
  std::string temp = folder + "/NBXXXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int out = ::mkstemp(name.data());
  if (out < 0) return 0;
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
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  if (ok) {
    ok = ::rename(temp.c_str(), backup.c_str()) == 0;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok ? 1 : 0;
}
