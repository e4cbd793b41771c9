/*
 * Packs regular files and folders into a GNU tar archive and unpacks such archives into a fresh
 * private folder, both through libarchive. A new archive is built in a temporary file beside the
 * target and renamed over it only once it is complete on disk, so a failed write leaves the
 * earlier archive as it was. Unpacking reads the archive twice: the first pass checks the headers,
 * and the second offers each cleaned name to the caller's filter and writes what it accepts.
 * Member names are brought to UTF-8 with plain month spellings before the filter sees them.
 * Failures come back as text.
 */
#include "document/backuptar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace nbx::backup {

namespace fs = std::filesystem;

namespace {

struct ReaderCloser {
  void operator()(::archive* a) const { archive_read_free(a); }
};
struct WriterCloser {
  void operator()(::archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

// Walks from lead byte to lead byte; an empty string counts as valid.
bool IsValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte calls for, and 9 marks a byte that
    // cannot start a character.
    std::size_t n = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >> 4) == 14 ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 9;
    // The added (n == 0) lets a final ASCII byte pass. For C3 as the last byte of a 5-byte string,
    // i = 4 and n = 1, so 5 >= 5 reports a cut-off character before s[i + k] is read.
    if (n == 9 || i + n >= s.size() + (n == 0)) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

namespace {

// The error number libarchive gives a file of no format it reads.
#ifdef EFTYPE
constexpr int kFileFormatErrno = EFTYPE;
#else
// Has to agree with libarchive's own choice, because ExtractTarArchive compares archive_errno with
// it to tell a foreign file from a damaged archive.
constexpr int kFileFormatErrno = EILSEQ;
#endif

// Length of the UTF-8 character starting at `i` (1 for a stray byte).
std::size_t charLength(const std::string& s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A character cut off by the end counts as 1, so i plus the result stays within the string and
  // replaceMonth never calls compare with a position past the end, which would throw.
  return i + n <= s.size() ? n : 1;
}

// Replaces the first match of head, one character, tail by `replacement`; head is one letter
// compared in either case.
void replaceMonth(std::string& s, char head, const char* before, const char* after, const char* replacement) {
  const std::size_t beforeLen = std::strlen(before), afterLen = std::strlen(after);
  // Whatever single character stands in the gap is accepted, so a name whose accent was already
  // mangled is repaired too. With 'a', "o", "t", the text "x_août" matches at i = 2 and becomes
  // "x_aout".
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != head && s[i] != head - 'a' + 'A') continue;
    std::size_t j = i + 1;
    if (s.compare(j, beforeLen, before) != 0) continue;
    j += beforeLen;
    if (j >= s.size()) continue;
    j += charLength(s, j);
    if (s.compare(j, afterLen, after) != 0) continue;
    j += afterLen;
    s.replace(i, j - i, replacement);
    return;
  }
}

// Checks a member before anything is written; empty when it is safe.
std::string unsafeReason(archive_entry* e, const std::string& name) {
  // Tested ahead of the file type, since a hard link is known by its link target and not by its
  // type.
  if (archive_entry_hardlink(e)) return "link";
  const auto type = archive_entry_filetype(e);
  if (type != AE_IFREG && type != AE_IFDIR) return type == AE_IFLNK ? "link" : "special file";
  if (name.empty()) return "empty name";
  if (name[0] == '/') return "absolute name";
  std::size_t start = 0;
  // Compares whole parts between slashes: "a/../b" is refused, while "a..b" is one ordinary part.
  // With <=, a name ending in '/' just yields a last empty part.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return "\"..\" in the name";
    start = end + 1;
  }
  return {};
}

// libarchive returns null when the name cannot be expressed in the current locale, hence the
// second try in UTF-8. With neither, the empty result is refused by unsafeReason.
std::string rawName(archive_entry* e) {
  if (const char* p = archive_entry_pathname(e)) return p;
  if (const char* p = archive_entry_pathname_utf8(e)) return p;
  return {};
}

// The name without "./" parts and doubled or trailing separators.
std::string cleanName(const std::string& name) {
  // "./a//b/" gives "a/b", and "./" gives an empty string. Parts equal to ".." are kept, so the
  // result still has to go through unsafeReason.
  std::string out;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

::archive* openReader(const std::string& path) {
  ::archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  archive_read_support_format_gnutar(a);
  // The handle is returned even when the open fails; the failure then surfaces at the caller's
  // first archive_read_next_header.
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) return a;
  return a;
}

// Makes a folder for each part that is followed by '/', never for the last one: "a/b/c.txt" makes
// a and a/b. To create a folder member itself, the caller appends "/" to its name.
bool makeFolders(const fs::path& root, const std::string& relative) {
  fs::path p = root;
  std::size_t start = 0;
  while (true) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) return true;
    p /= relative.substr(start, end - start);
    // lstat does not follow links, so a symbolic link standing where a folder is needed ends in
    // failure instead of leading the write out of root.
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
    } else if (::mkdir(p.c_str(), 0700) != 0) {
      return false;
    }
    start = end + 1;
  }
}

bool addFile(::archive* a, const std::string& member, const fs::path& path, std::string& error) {
  // addTree has already seen a regular file here; O_NOFOLLOW makes the open fail if a link has
  // taken its place since.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  ::fstat(fd, &st);
  std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
  archive_entry_copy_pathname(e.get(), member.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0600);
  // The header promises this many bytes, and the loop below must deliver exactly that number for
  // the archive to stay readable.
  archive_entry_set_size(e.get(), st.st_size);
  archive_entry_set_mtime(e.get(), st.st_mtime, 0);
  bool ok = archive_write_header(a, e.get()) == ARCHIVE_OK;
  char buffer[64 * 1024];
  la_int64_t left = st.st_size;
  while (ok && left > 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      error = path.string() + ": " + (n < 0 ? std::strerror(errno) : "file shrank while read");
      ::close(fd);
      return false;
    }
    // A file that grew after fstat is cut at the promised size: with left = 100 and 300 bytes
    // read, only 100 are written.
    if (n > left) n = static_cast<ssize_t>(left);
    ok = archive_write_data(a, buffer, static_cast<std::size_t>(n)) == n;
    left -= n;
  }
  ::close(fd);
  if (!ok) error = archive_error_string(a) ? archive_error_string(a) : "write failed";
  return ok;
}

// Gives the folder an entry of its own, so that empty folders survive the round trip.
bool addFolder(::archive* a, const std::string& member, std::string& error) {
  std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
  archive_entry_copy_pathname(e.get(), (member + "/").c_str());
  archive_entry_set_filetype(e.get(), AE_IFDIR);
  archive_entry_set_perm(e.get(), 0700);
  if (archive_write_header(a, e.get()) == ARCHIVE_OK) return true;
  error = archive_error_string(a) ? archive_error_string(a) : "write failed";
  return false;
}

bool tarEndsWith(const std::string& s, const std::string& suffix) {
  // Without the test for an empty suffix every name would match, and an empty exclude would leave
  // out every file.
  return !suffix.empty() && s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool addTree(::archive* a, const std::string& member, const fs::path& path, const std::string& exclude,
             std::string& error) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) {
    error = path.string() + ": " + ec.message();
    return false;
  }
  // An excluded file counts as success. The suffix is tested on regular files only, so a folder
  // with such a name is still walked.
  if (fs::is_regular_file(st)) return tarEndsWith(member, exclude) || addFile(a, member, path, error);
  if (!fs::is_directory(st)) return true;  // links and special files stay out
  if (!addFolder(a, member, error)) return false;
  std::vector<fs::path> children;
  // The list is completed before recursing, so that no directory stays open while its subfolders
  // are walked.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) {
    error = path.string() + ": " + ec.message();
    return false;
  }
  // Directory order is unspecified; sorting gives the same tree the same member order each time.
  std::sort(children.begin(), children.end());
  for (const fs::path& c : children)
    if (!addTree(a, member + "/" + c.filename().string(), c, exclude, error)) return false;
  return true;
}

}  // namespace

std::string NormaliseMemberName(const std::string& raw) {
  // Bytes that are not valid UTF-8 are taken as ANSI text. The conversion comes first because
  // replaceMonth steps over whole UTF-8 characters.
  std::string s = IsValidUtf8(raw) ? raw : nbx::text::fromAnsi(raw);
  replaceMonth(s, 'f', "", "vrier", "fevrier");
  replaceMonth(s, 'a', "o", "t", "aout");
  replaceMonth(s, 'd', "", "cembre", "decembre");
  return s;
}

// Returns an empty string on failure, with errno left by mkdtemp for the caller. The result of
// create_directories is not examined, because mkdtemp fails anyway when the parent is missing.
std::string MakePrivateFolder(const std::string& parentFolder) {
  std::error_code ec;
  fs::create_directories(parentFolder, ec);
  std::string templ = parentFolder + "/backup-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  ::chmod(buf.data(), 0700);
  return buf.data();
}

bool WriteTarArchive(const std::string& archivePath, const std::vector<TarSource>& members,
                     const std::string& excludeSuffix, std::string& error) {
  // The writer's process number in the name: the next write removes the copies of a killed one.
  const auto slash = archivePath.find_last_of('/');
  // Must stay in step with templ below, or leftovers are not found: for "/b/x.tar" the folder is
  // "/b", the prefix "x.tar.part-", and process 4711 writes "/b/x.tar.part-4711." plus six
  // characters.
  const std::string prefix = (slash == std::string::npos ? archivePath : archivePath.substr(slash + 1)) + ".part-";
  nbx::files::removeDeadWritersFiles(slash == std::string::npos ? "." : slash == 0 ? "/" : archivePath.substr(0, slash),
                                     prefix, true);
  // Lies in the target's own folder, so that the rename stays within one file system and replaces
  // the old archive in one step.
  std::string templ = archivePath + ".part-" + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());  // owner-only
  if (fd < 0) {
    error = archivePath + ": " + std::strerror(errno);
    return false;
  }
  const std::string temp = buf.data();
  std::unique_ptr<::archive, WriterCloser> a(archive_write_new());
  archive_write_set_format_gnutar(a.get());
  // Keeps libarchive from padding the last block to the full block size.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  bool ok = archive_write_open_fd(a.get(), fd) == ARCHIVE_OK;
  if (!ok) error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open the archive";
  for (const TarSource& m : members) {
    if (!ok) break;
    ok = addTree(a.get(), m.member, m.path, excludeSuffix, error);
  }
  // Closing writes the end of the archive and can fail by itself, so it is called here, where the
  // result can be checked, and not left to the deleter.
  if (ok && archive_write_close(a.get()) != ARCHIVE_OK) {
    error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot close the archive";
    ok = false;
  }
  a.reset();
  // Has to precede the rename; otherwise a crash could leave the final name pointing at data that
  // never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  ::close(fd);
  if (ok && ::rename(temp.c_str(), archivePath.c_str()) != 0) {
    error = archivePath + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// The status becomes Ok only at the very end. After a failure in the second pass, r.folder stays
// set and the files already written remain in it, so the caller can still find and remove them.
ExtractResult ExtractTarArchive(const std::string& archivePath, const std::string& parentFolder,
                                const MemberFilter& filter) {
  ExtractResult r;
  // First pass: every header checked before anything is written.
  {
    std::unique_ptr<::archive, ReaderCloser> a(openReader(archivePath));
    archive_entry* e = nullptr;
    bool first = true;
    for (;;) {
      int rc = archive_read_next_header(a.get(), &e);
      if (rc == ARCHIVE_EOF) break;
      // Codes below ARCHIVE_WARN are failures; a mere warning lets the entry through.
      if (rc < ARCHIVE_WARN) {
        r.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive";
        // Only a format error on the very first header means that the file is no archive. The same
        // error after a good header means a damaged one.
        if (first && archive_errno(a.get()) == kFileFormatErrno) r.status = TarStatus::NotAnArchive;
        return r;
      }
      first = false;
      std::string name = rawName(e);
      std::string why = unsafeReason(e, name);
      if (!why.empty()) {
        r.error = "\"" + NormaliseMemberName(name) + "\": " + why;
        r.unsafe = true;
        return r;
      }
      // Passing over the data here lets a truncated member be found before any folder is made.
      if (archive_read_data_skip(a.get()) != ARCHIVE_OK) {
        r.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive";
        return r;
      }
    }
  }
  r.folder = MakePrivateFolder(parentFolder);
  if (r.folder.empty()) {
    r.error = parentFolder + ": " + std::strerror(errno);
    return r;
  }
  // libarchive reads forward only, so the second pass needs a newly opened reader.
  std::unique_ptr<::archive, ReaderCloser> a(openReader(archivePath));
  archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      r.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive";
      return r;
    }
    const std::string name = cleanName(NormaliseMemberName(rawName(e)));
    const bool isFolder = archive_entry_filetype(e) == AE_IFDIR;
    const std::string target = name.empty() ? std::string() : cleanName(filter(name, isFolder));
    // The filter may return a different name from the one checked in the first pass, and that name
    // is used on disk, so it is checked again.
    if (target.empty() || unsafeReason(e, target) != "") {
      // Only files are listed as ignored; skipped folders go unmentioned.
      if (!isFolder) r.ignored.push_back(name);
      archive_read_data_skip(a.get());
      continue;
    }
    if (isFolder) {
      if (!makeFolders(r.folder, target + "/")) {
        r.error = "\"" + name + "\": " + std::strerror(errno);
        return r;
      }
      continue;
    }
    const fs::path out = fs::path(r.folder) / target;
    // Stays -1 when makeFolders fails, so both failures end in the same error return. If two
    // members map to one target, O_TRUNC makes the later one win.
    int fd = -1;
    if (makeFolders(r.folder, target))
      fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      r.error = "\"" + name + "\": " + std::strerror(errno);
      return r;
    }
    bool ok = true;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int d = archive_read_data_block(a.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) {
        r.error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive";
        ok = false;
        break;
      }
      // Each block goes to its own offset, so gaps in a sparse member remain holes. A short write
      // counts as failure.
      if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size)) {
        r.error = "\"" + name + "\": " + std::strerror(errno);
        ok = false;
        break;
      }
    }
    ::close(fd);
    if (!ok) return r;
    r.extracted.push_back(target);
  }
  r.status = TarStatus::Ok;
  return r;
}

}  // namespace nbx::backup
