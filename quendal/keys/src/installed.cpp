/*
 * Records and checks which keys are installed, and looks after the folders and files around them.
 * The registry holds an identification per kind of key; for the ZRT set it counts only if the card
 * slots also hold the keys, and the outcome is kept in the application object. The install history
 * is a text file that is read whole and, under a lock, rewritten whole with one more line.
 * Functions that show a message on failure also return 0, -1 or an empty value, so callers need
 * not report again.
 */
#include "keys/installed.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/accessors.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "dravit/dravit.h"
#include "kelvet/pkcscontext.h"
#include "keys/resource.h"
#include "internal.h"
#include "keys/zodpools.h"
#include "keys/zrtkeys.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"

using nbx::registry::Root;
using nbx::ui::kMbIconError;

using nbx::keys::ErrorCode;
using nbx::keys::MainSession;

namespace {

constexpr const char kInstalledSection[] = "Installed";
constexpr const char kHistoryFolder[] = "ZOD Install History";
constexpr const char kHistoryFile[] = "cecinstall.hst";
// Stands between identification and date in a history line, so both the writer and
// CheckZodInstallHistory depend on this exact text.
constexpr const char kDateMarker[] = "%%installDate%%";

// Empty when there is no application object; the callers then read nothing and write nothing.
std::string InstalledKey() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return {};
  return nbx::registry::appSection(app->m_pszRegistryKey, app->m_pszProfileName, kInstalledSection);
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Makes `folder` unless it is a folder already; FALSE after 61408.
bool MakeFolder(const std::string& folder, mode_t mode = 0777) {
  // An existing folder keeps the permissions it has, since `mode` matters only to mkdir.
  if (IsExistingDirectory(folder)) return true;
  // Another process may make it at the same moment.
  if (::mkdir(folder.c_str(), mode) == 0 || (errno == EEXIST && IsExistingDirectory(folder))) return true;
  KeysText::message(IDS_KEYS_CREATE_DIRECTORY_FAILED, kMbIconError, {folder, ErrorCode(errno)});
  return false;
}

// The slot passes with each pair's private key and the six secrets; LKC2 needs the public keys too.
bool SlotHoldsTheSet(const CCryptoKey (&row)[kZrtKeyHandleCount], bool lkc4) {
  for (int i = 0; i < kZrtKeyHandleCount; ++i) {
    const bool publicKey = i == ZrtPersPublic || i == ZrtTcikPublic;
    // On LKC4 eight of the ten columns are tested, the two public keys being passed over.
    if (publicKey && lkc4) continue;
    if (row[i] == 0) return false;
  }
  return true;
}

}  // namespace

// A missing value and an empty one look the same to callers, and both count as not installed.
std::string GetInstalledValue(const char* name) {
  const std::string key = InstalledKey();
  if (key.empty()) return {};
  return nbx::registry::getString(Root::CurrentUser, key, name).value_or("");
}

bool SetInstalledValue(const char* name, const std::string& value) {
  const std::string key = InstalledKey();
  // The section is created first, as it may not exist yet; the value is written only if that
  // worked.
  return !key.empty() && nbx::registry::createKey(Root::CurrentUser, key) &&
         nbx::registry::setString(Root::CurrentUser, key, name, value);
}

int CheckZodApplicationKeysInstalled(std::string& identification) {
  identification = GetInstalledValue(kZodApplicationKeysValue);
  return identification.empty() ? 0 : 1;
}

// The installed flag is cleared at the start and set only at the very end, so each early return
// leaves it at 0. The identification may be filled even when the result is 0, namely when the
// registry names a set that a slot lacks.
int CheckZodPersoKeysInstalled(std::string& identification) {
  CQuendalApp* app = GetQuendalApp();
  identification.clear();
  if (!app) return 0;
  app->m_bZrtKeysInstalled = 0;
  identification = GetInstalledValue(kZodPersoKeysValue);
  if (identification.empty()) return 0;
  const bool lkc4 = CPkcsContext::IsLKC4();
  const int slots = std::min(GetCryptoSlotCount(), 4);
  // With no slots the loop would not run at all and the set would pass as installed.
  if (slots <= 0) return 0;
  for (int slot = 0; slot < slots; ++slot) {
    CCryptoKey (&row)[kZrtKeyHandleCount] = app->m_ZodKeys[slot];
    try {
      CCryptoSession* s = GetSlotCryptoSession(slot);
      if (!s) throw CDravitException();
      // The row takes the handles found even if the slot then fails the test; slots after a
      // failing one keep their former rows.
      FindZrtKeys(*s, row);
    } catch (const CDravitException&) {
      KeysText::message(IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, kMbIconError);
      return 0;
    }
    if (!SlotHoldsTheSet(row, lkc4)) return 0;
  }
  app->m_bZrtKeysInstalled = 1;
  return 1;
}

// Parents come before children, because mkdir creates a single level. A complete run covers 5
// folders on LKC2 and 13 on LKC4 (1 + 4 + 8).
int CreateZodKeysDirectories() {
  if (!MakeFolder(GetZodKeysDirectory())) return 0;
  const bool lkc4 = CPkcsContext::IsLKC4();
  for (const std::string& type : ZodTypeDirectories()) {
    if (!MakeFolder(type)) return 0;
    if (lkc4 && (!MakeFolder(nbx::paths::join(type, "Session")) || !MakeFolder(nbx::paths::join(type, "Token"))))
      return 0;
  }
  return 1;
}

// Stops at the first folder that cannot be made. A folder inside another of this list must come
// after it, since mkdir does not create parents.
int CreateUserDirectories() {
  for (const std::string& folder :
       {GetCorvaneUserDirectory(), GetNbxUserDirectory(), GetUserTempDirectory(), GetUserCrlDirectory(),
        GetUserCaCertificatesDirectory(), GetUserOcspCertificatesDirectory(), GetUserPackagesDirectory(),
        GetUserObjectsDirectory()}) {
    if (folder.empty()) continue;
    struct stat st {};
    // stat follows links, so a folder reached through a link counts as present.
    if (::stat(folder.c_str(), &st) == 0) continue;
    if (::mkdir(folder.c_str(), 0777) != 0) {
      KeysText::message(IDS_KEYS_CREATE_DIRECTORY_FAILED, kMbIconError, {folder, ErrorCode(errno)});
      return 0;
    }
  }
  return 1;
}

// The parts are joined as they stand, so the application directory has to bring its own closing
// separator.
std::string GetZrtKeysDirectory() { return nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory() + "ZRT Keys"; }
int ZrtKeysDirectoryExists() { return IsExistingDirectory(GetZrtKeysDirectory()); }
// The mode given to mkdir is subject to the umask and does nothing for a folder already there,
// hence the chmod that follows for both cases.
int CreateZrtKeysDirectory() {
  const std::string folder = GetZrtKeysDirectory();
  if (!MakeFolder(folder, 0700)) return 0;
  ::chmod(folder.c_str(), 0700);
  return 1;
}

CBuffer ReadKeyFile(const std::string& path) {
  std::string bytes;
  // Any nonzero error ends in an empty buffer after a message; a missing file has a message of its
  // own.
  if (const int error = nbx::files::readRegularFile(path, MaxKeyFileSize(), bytes, false)) {
    if (error == ENOENT) KeysText::message(IDS_KEY_FILE_NOT_FOUND, kMbIconError, {path});
    else KeysText::message(IDS_KEY_FILE_OPEN_FAILED, kMbIconError, {path, std::string(std::strerror(error)).substr(0, 256)});
    return CBuffer();
  }
  CBuffer blob(bytes.data(), bytes.size());
  // Overwrites the local copy of the key bytes, which must wait until the buffer has been built
  // from them.
  std::fill(bytes.begin(), bytes.end(), '\0');
  return blob;
}

// Creates the folder on demand but not the file. An empty result means the folder could not be
// made and the message has been shown.
std::string GetZodInstallHistoryPath() {
  const std::string folder = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), kHistoryFolder);
  if (!MakeFolder(folder)) return {};
  return nbx::paths::join(folder, kHistoryFile);
}

// Accepts both line endings and a last line without one. Empty lines are dropped before trimming,
// so a line of blanks still gives an empty entry: "A", CR LF, CR LF, two blanks, LF, "B" yields
// "A", "" and "B".
std::vector<std::string> ParseZodInstallHistory(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) entries.push_back(Trim(line));
    start = end + 1;
  }
  return entries;
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool IsBlankIdentification(const std::string& identification) { return Trim(identification).empty(); }

int ReadZodInstallHistory(std::vector<std::string>& entries) {
  entries.clear();
  const std::string path = GetZodInstallHistoryPath();
  // Made when missing (never opened for reading here: a FIFO in its place must not block), then
  // read only as a regular file within the stores' limit.
  const int made = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Only the creation was wanted; the reading below opens the file itself.
  if (made >= 0) ::close(made);
  std::string text;
  // Picks the first obstacle: no path, a creation that failed for a reason other than the file
  // being there, or the reading itself. errno is still the one from open, as close runs only after
  // a success.
  const int error = path.empty() ? ENOENT : made < 0 && errno != EEXIST ? errno
                                                  : nbx::files::readRegularFile(path, MaxStoreFileSize(), text);
  if (error) {
    KeysText::message(IDS_KEYS_STDIO_OPEN_FAILED, kMbIconError, {path, std::strerror(error)});
    return 0;
  }
  entries = ParseZodInstallHistory(text);
  return 1;
}

// Returns 0 when a line contains the identification, 1 when none does and -1 when the history
// cannot be read. The first such line decides; without a marker in it the date stays empty.
int CheckZodInstallHistory(const std::string& identification, std::string& date) {
  date.clear();
  std::vector<std::string> entries;
  if (!ReadZodInstallHistory(entries)) return -1;
  // An empty text is found at position 0 of any line, so a blank identification has to be answered
  // before the search.
  if (IsBlankIdentification(identification)) return 1;
  for (const std::string& line : entries) {
    if (line.find(identification) == std::string::npos) continue;
    const std::size_t marker = line.find(kDateMarker);
    if (marker != std::string::npos) date = Trim(line.substr(marker + std::strlen(kDateMarker)));
    return 0;
  }
  return 1;
}

namespace {

// The history's lock, taken by every writer for its read, append and replacement; waited for a
// few seconds at most. -1 with errno when it cannot be had.
int LockZodInstallHistory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // For "cecinstall.hst" this is ".cecinstall.hst.lock" in the same folder. The lock is a separate
  // file because flock belongs to the opened file, and replacing the history may put a new file in
  // its place.
  const std::string lockPath = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  for (int tries = 0;; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    // Gives up after 1001 attempts with 1000 pauses of 10 ms between them, about ten seconds, or
    // at once on any error other than the lock being held.
    if (errno != EWOULDBLOCK || tries >= 1000) break;
    ::usleep(10000);
  }
  // close may change errno, which the caller needs for its message.
  const int e = errno;
  ::close(fd);
  errno = e;
  return -1;
}

}  // namespace

// Holds the lock from before the reading until after the replacement; otherwise two writers could
// start from the same text and one new line would be lost. The date is handed back only on
// success.
int AddZodInstallHistoryEntry(const std::string& identification, std::string& date) {
  date.clear();
  const std::string path = GetZodInstallHistoryPath();
  const int lock = path.empty() ? -1 : LockZodInstallHistory(path);
  if (lock < 0) {
    KeysText::message(IDS_KEYS_STDIO_OPEN_FAILED, kMbIconError, {path, std::strerror(path.empty() ? ENOENT : errno)});
    return 0;
  }
  std::vector<std::string> entries;
  int result = 0;
  // A failed reading has already shown its message, and the file is then left as it is.
  if (ReadZodInstallHistory(entries)) {
    date = FormatCurrentDateTime(2);
    entries.push_back(identification + " " + kDateMarker + " " + date);
    std::string text;
    // The whole history is written again, each entry trimmed by the parser and ended with CR LF.
    for (const std::string& e : entries) text += e + "\r\n";
    std::string error;
    if (nbx::files::replaceFile(path, text, 0644, &error))
      result = 1;
    else
      KeysText::message(IDS_KEYS_STDIO_OPEN_FAILED, kMbIconError, {path, error});
  }
  if (!result) date.clear();
  ::close(lock);
  return result;
}
