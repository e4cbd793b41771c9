/*
 * Keeps the lists of CA certificates, OCSP certificates and CRLs as text files, and copies of the
 * certificate and CRL files in a folder per kind. Loading takes a shared lock, reads the bytes,
 * splits them into lines and builds records from fixed-size groups. Saving turns records back into
 * groups and replaces the whole file under an exclusive lock. Fields have no labels, so their
 * position is the format: the Build functions, the StoreFields overloads and the field counts must
 * change together.
 */
#include "certificates/stores.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "app/paths.h"
#include "app/settings.h"
#include "certificates/resource.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ui/presenter.h"

namespace nbx::certificates {
namespace {

// Writing adds "1" after the tag; reading looks for the tag alone and does not compare the number.
constexpr char kVersionTag[] = "VERSION=";
constexpr char kSeparator[] = "-------------------";
// Field lines per record, without the blank and separator lines before them: a certificate takes
// 12 lines of the file, a CRL 11.
constexpr std::size_t kCertificateFields = 10;
constexpr std::size_t kCrlFields = 9;

std::string SystemText(int error) { return std::string(std::strerror(error)).substr(0, 255); }

void Error(unsigned id, const std::vector<std::string>& args = {}) {
  CertificateText::message(id, nbx::ui::kMbIconError, args);
}

// Shows the message itself, so callers just return on an empty result.
std::string ObjectsFolder() {
  const std::string folder = GetUserObjectsDirectory();
  if (folder.empty()) Error(IDS_NO_APPDATA);
  return folder;
}

// A line break inside a field would shift the fields after it when the file is read back. "a\r\nb"
// becomes "a b", while "a\n\nb" gets two blanks.
std::string OneLine(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n') continue;  // CR LF: one blank
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return out;
}

// Accepts a single path component, so that a name joined to a folder stays directly inside it. A
// NUL is refused because it would cut the path short at c_str().
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

const char* StoreFileName(StoreKind kind) {
  switch (kind) {
    case StoreKind::CaCertificates: return "CA_Certificates.dat";
    case StoreKind::OcspCertificates: return "OCSP_Certificates.dat";
    case StoreKind::Crls: return "CRLs.dat";
  }
  return "";
}

// Shows no message when there is no user folder; the empty result tells the caller.
std::string StoreFilePath(StoreKind kind) {
  const std::string folder = GetUserObjectsDirectory();
  return folder.empty() ? std::string() : folder + "/" + StoreFileName(kind);
}

// Callers must test for an empty folder before joining a name, or the path would start at the
// root.
std::string FolderOfCopies(StoreKind kind) {
  switch (kind) {
    case StoreKind::CaCertificates: return GetUserCaCertificatesDirectory();
    case StoreKind::OcspCertificates: return GetUserOcspCertificatesDirectory();
    case StoreKind::Crls: return GetUserCrlDirectory();
  }
  return {};
}

// ---- the share lock -----------------------------------------------------------------------------

StoreShareLock::StoreShareLock(const std::string& storePath, bool exclusive) {
  // The lock sits on a hidden file beside the store: "/a/CRLs.dat" is guarded by
  // "/a/.CRLs.dat.lock". It therefore works before the store exists and is not lost when the store
  // is replaced.
  const std::size_t slash = storePath.rfind('/');
  const std::string lockPath = slash == std::string::npos
                                   ? "." + storePath + ".lock"
                                   : storePath.substr(0, slash + 1) + "." + storePath.substr(slash + 1) + ".lock";
  m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_fd < 0) return;
  // LOCK_NB makes a conflicting lock fail at once instead of waiting. Several readers can hold it
  // together, a writer only alone. The lock is advisory and binds just those who take it too.
  if (::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

StoreShareLock::~StoreShareLock() {
  // Closing the descriptor gives up the flock; the lock file itself stays.
  if (m_fd >= 0) ::close(m_fd);
}

std::string StoreInUseText() { return CertificateText::text(IDS_STORE_IN_USE); }

// ---- reading and writing ------------------------------------------------------------------------

int ReadStoreLines(const std::string& fileName, std::vector<std::string>& lines) {
  const std::string folder = ObjectsFolder();
  if (folder.empty()) return 0;
  const std::string path = folder + "/" + fileName;
  struct stat st {};
  // A store not written yet returns 0 without a message; going on to ReadSharedFile would report
  // an open failure.
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::string bytes;
  if (!ReadSharedFile(path, bytes)) return 0;
  if (!ParseStoreBytes(bytes, lines)) return 0;
  return 1;
}

int ReadSharedFile(const std::string& path, std::string& bytes) {
  // Held until return, so a writer using ReplaceSharedFile cannot swap the file during the read.
  StoreShareLock lock(path, false);
  if (!lock.held()) {
    Error(IDS_OPEN_FAILED, {path, StoreInUseText()});
    return 0;
  }
  // Only a regular file (a folder or a FIFO in its place is refused, never read), and no more than
  // the limit of the stores.
  if (const int error = nbx::files::readRegularFile(path, MaxStoreFileSize(), bytes)) {
    // Too large a file and an I/O error are reported as read failures, the rest as failures to
    // open.
    Error(error == EFBIG || error == EIO ? IDS_READ_FAILED : IDS_OPEN_FAILED, {path, SystemText(error)});
    return 0;
  }
  return 1;
}

// Replaces the whole content of `path`. `openFailedId` is the caller's message for an unusable
// folder or a busy lock; a failed write has its own.
int ReplaceSharedFile(const std::string& path, const std::string& bytes, unsigned openFailedId) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  struct stat st {};
  // Cleared because a path that exists but is no folder fails the test without setting errno; the
  // zero then selects ENOTDIR.
  errno = 0;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder.c_str(), W_OK) != 0) {
    Error(openFailedId, {path, SystemText(errno ? errno : ENOTDIR)});
    return 0;
  }
  // Taken after the folder check, since the lock file is created in the same folder, and held
  // until the replacement is done.
  StoreShareLock lock(path, true);
  if (!lock.held()) {
    Error(openFailedId, {path, StoreInUseText()});
    return 0;
  }
  std::string why;
  if (!nbx::files::replaceFile(path, bytes, 0600, &why)) {
    Error(IDS_WRITE_FAILED, {path, why.substr(0, 255)});
    return 0;
  }
  return 1;
}

// Empty input is a valid empty store. Otherwise the first line must contain the version tag and is
// dropped: "VERSION=1", "", "-----", "A" leaves "", "-----", "A". On false, `lines` is unchanged.
bool ParseStoreBytes(std::string_view bytes, std::vector<std::string>& lines) {
  if (bytes.empty()) {
    lines.clear();
    return true;
  }
  std::vector<std::string> all;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    all.push_back(nbx::text::fromAnsi(line));
    start = end + 1;
  }
  // front() is valid here: the input is not empty, so the loop has added at least one line.
  if (all.front().find(kVersionTag) == std::string::npos) return false;
  lines.assign(std::make_move_iterator(all.begin() + 1), std::make_move_iterator(all.end()));
  return true;
}

// The blank line and the separator before each group are the two lines BuildRecords passes over.
// An empty list gives the version line alone, which reads back as no records.
std::string FormatStoreGroups(const std::vector<std::vector<std::string>>& groups) {
  std::string bytes = std::string(kVersionTag) + "1\r\n";
  for (const auto& fields : groups) {
    bytes += "\r\n";
    bytes += kSeparator;
    bytes += "\r\n";
    for (const std::string& f : fields) bytes += nbx::text::toAnsi(OneLine(f)) + "\r\n";
  }
  return bytes;
}

int WriteStoreGroups(const std::string& fileName, const std::vector<std::vector<std::string>>& groups) {
  const std::string folder = ObjectsFolder();
  if (folder.empty()) return 0;
  const std::string path = folder + "/" + fileName;
  // The folder must exist first, because ReplaceSharedFile checks for it and does not create it.
  if (int error = 0; !nbx::paths::makeDirs(folder, nbx::paths::kOwnerOnly, &error)) {
    Error(IDS_WRITE_OPEN_FAILED, {path, SystemText(error)});
    return 0;
  }
  return ReplaceSharedFile(path, FormatStoreGroups(groups), IDS_WRITE_OPEN_FAILED);
}

// ---- the stored copies --------------------------------------------------------------------------

std::string GetStoredFilePath(StoreKind kind, const std::string& name) {
  const std::string folder = FolderOfCopies(kind);
  if (folder.empty()) Error(IDS_NO_APPDATA);
  return folder + "/" + name;
}

// Compares text, without resolving the path. The slash right after the folder is required, so
// "/a/crl2/x" is not taken for a file in "/a/crl", and the rest must be a plain name, which rules
// out subfolders and "..".
bool IsStoredCopyPath(StoreKind kind, const std::string& path) {
  const std::string folder = FolderOfCopies(kind);
  if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      path[folder.size()] != '/')
    return false;
  return IsPlainName(path.substr(folder.size() + 1));
}

// Copies the bytes of `source` under `name`, creating the folder if needed. `destination` is set
// on success alone. A missing folder shows a message; the other failures just return false.
bool CopyFileIntoStore(StoreKind kind, const std::string& source, const std::string& name, std::string& destination) {
  const std::string folder = FolderOfCopies(kind);
  if (folder.empty()) {
    Error(IDS_NO_APPDATA);
    // Set after the message, which might itself change errno.
    errno = ENOENT;
    return false;
  }
  if (!IsPlainName(name)) {
    errno = EINVAL;
    return false;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    errno = EIO;
    return false;
  }
  if (int error = 0; !nbx::paths::makeDirs(folder, nbx::paths::kOwnerOnly, &error)) {
    errno = error;
    return false;
  }
  const std::string target = folder + "/" + name;
  if (!nbx::files::replaceFile(target, bytes, 0600)) return false;
  destination = target;
  return true;
}

bool RenameStoredFile(StoreKind kind, const std::string& oldName, const std::string& newName) {
  const std::string folder = FolderOfCopies(kind);
  if (folder.empty()) {
    Error(IDS_NO_APPDATA);
    return false;
  }
  if (!IsPlainName(oldName) || !IsPlainName(newName)) return false;
  const std::string from = folder + "/" + oldName, to = folder + "/" + newName;
  // RENAME_NOREPLACE makes the call fail if the new name is taken, so another copy is not
  // overwritten, with no gap between a check and the rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  return false;
}

// Takes a full path, not a name, and refuses with a message one that is not directly in the folder
// of this kind. A failed unlink, also for a file already gone, returns false without a message.
bool DeleteStoredFile(StoreKind kind, const std::string& path) {
  if (!IsStoredCopyPath(kind, path)) {
    Error(IDS_PATH_OUTSIDE_STORE, {path});
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

namespace {

// Builds the records of `lines`: two lines passed over, then `fields` field lines, per record. A last
// group cut short is dropped with a diagnostic line.
template <class Record, class Fill>
void BuildRecords(const std::vector<std::string>& lines, std::size_t fields, std::vector<std::unique_ptr<Record>>& list,
                  Fill fill) {
  // With 10 fields the step is 12: 24 lines give records at 0 and 12, and a 25th line is a
  // cut-short group. Records are appended; what `list` already holds stays.
  for (std::size_t i = 0; i < lines.size(); i += 2 + fields) {
    if (lines.size() - i < 2 + fields) {
      std::cerr << "certificate store: the last record is incomplete and was left out" << std::endl;
      break;
    }
    auto record = std::make_unique<Record>();
    // Points at the first field line; `fill` may index from 0 to `fields` - 1, which the length
    // check above guarantees.
    fill(*record, &lines[i + 2]);
    list.push_back(std::move(record));
  }
}

}  // namespace

// The indexes are the file format: they must follow the order of StoreFields for certificates, and
// the highest must be kCertificateFields - 1. Moving a field would misread files already saved.
void BuildCaCertificates(const std::vector<std::string>& lines, CACertificateList& list) {
  BuildRecords(lines, kCertificateFields, list, [](CACertificate& r, const std::string* f) {
    r.SetName(f[0]);
    r.SetComments(f[1]);
    r.SetFileName(f[2]);
    r.SetStartDate(f[3]);
    r.SetExpirationDate(f[4]);
    r.SetIssuer(f[5]);
    r.SetSerialNumber(f[6]);
    r.SetSubject(f[7]);
    r.SetSha1(f[8]);
    r.SetSha256(f[9]);
  });
}

// Same rule as for certificates, with its own order and kCrlFields; a CRL has no subject.
void BuildCrls(const std::vector<std::string>& lines, CRLList& list) {
  BuildRecords(lines, kCrlFields, list, [](CRL& r, const std::string* f) {
    r.SetName(f[0]);
    r.SetComments(f[1]);
    r.SetFileName(f[2]);
    r.SetIssuer(f[3]);
    r.SetSerialNumber(f[4]);
    r.SetLastUpdate(f[5]);
    r.SetNextUpdate(f[6]);
    r.SetSha1(f[7]);
    r.SetSha256(f[8]);
  });
}

// Counterpart of BuildCaCertificates: the position in this list is the index used there.
std::vector<std::string> StoreFields(const CACertificate& r) {
  return {r.GetName(),    r.GetComments(),     r.GetFileName(), r.GetStartDate(), r.GetExpirationDate(),
          r.GetIssuer(), r.GetSerialNumber(), r.GetSubject(),  r.GetSha1(),      r.GetSha256()};
}
// Counterpart of BuildCrls, tied to it in the same way.
std::vector<std::string> StoreFields(const CRL& r) {
  return {r.GetName(),         r.GetComments(),  r.GetFileName(),   r.GetIssuer(), r.GetSerialNumber(),
          r.GetLastUpdate(),   r.GetNextUpdate(), r.GetSha1(),      r.GetSha256()};
}

}  // namespace nbx::certificates

using namespace nbx::certificates;

namespace {
// The record type selects the StoreFields overload. Entries are dereferenced unchecked, so the
// list must hold no null pointers.
template <class List>
std::vector<std::vector<std::string>> Groups(const List& list) {
  std::vector<std::vector<std::string>> groups;
  for (const auto& r : list) groups.push_back(StoreFields(*r));
  return groups;
}
}  // namespace

// `ocsp` selects the store through CertificateKind. Records are appended to `list`, so loading
// twice into one list doubles them. 0 means nothing was loaded, which includes a store that does
// not exist yet.
int LoadCaCertificateStore(CACertificateList& list, int ocsp) {
  std::vector<std::string> lines;
  if (!ReadStoreLines(StoreFileName(CertificateKind(ocsp)), lines)) return 0;
  BuildCaCertificates(lines, list);
  return 1;
}

int LoadCrlStore(CRLList& list) {
  std::vector<std::string> lines;
  if (!ReadStoreLines(StoreFileName(StoreKind::Crls), lines)) return 0;
  BuildCrls(lines, list);
  return 1;
}

// Writes the complete list in place of the old content, so records missing from `list` disappear
// from the file.
int SaveCaCertificateStore(const CACertificateList& list, int ocsp) {
  return WriteStoreGroups(StoreFileName(CertificateKind(ocsp)), Groups(list));
}

int SaveCrlStore(const CRLList& list) { return WriteStoreGroups(StoreFileName(StoreKind::Crls), Groups(list)); }
