/*
 * Installs ZRT keys on the card and ZOD keys into a folder tree, and copies whole media.
 * ReadPersoKeyFiles loads the ZRT blobs into memory and InstallPersoKeys reloads them one by one.
 * InstallZodKeys picks a folder from each file's name and copies the file there under the ZOD key
 * lock. Both installers take the medium's identification from the caller and record it as an
 * installed value after going through the files. CPkcsContext::IsLKC4 decides which session,
 * reload call and folder layout are used.
 */
#include "keys/keymedia.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/accessors.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "dravit/dravit.h"
#include "kelvet/cryptozod.h"
#include "kelvet/pkcscontext.h"
#include "keys/installed.h"
#include "keys/resource.h"
#include "internal.h"
#include "keys/zodpools.h"
#include "keys/zrtkeys.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"

using nbx::ui::kMbIconError;

using nbx::keys::ErrorCode;
using nbx::keys::MainSession;

namespace {

// The value is narrowed to unsigned first, so the format must hold exactly one unsigned
// conversion, such as "0x%x".
std::string Hex(unsigned long v, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(v));
  return text;
}

// The entry names of a folder ("." and ".." left out), sorted; false when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(folder.c_str());
  // The errno of opendir is still in place on this return, and CopyTree puts it into its message.
  if (!dir) return false;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the order of copies and key reloads repeatable.
  std::sort(names.begin(), names.end());
  return true;
}

bool IsIdentificationName(const std::string& name) {
  return name == kZrtIdentificationFile || name == kZrtIdentificationFile2;
}

// Copies one regular file, of at most the key files' limit, to a new owner-only file (never over
// one, no link followed; a FIFO or a device is refused before it is opened); 0 or errno.
int CopyFile(const std::string& source, const std::string& target) {
  const int in = nbx::files::openRegularFile(source, false);
  if (in < 0) return errno;
  // O_EXCL makes an existing target fail with EEXIST, which is why InstallZodKeys unlinks the old
  // file beforehand. This return comes before the unlink at the end, so a file that was already
  // there is not removed.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved at once, because the close that follows may overwrite errno.
    const int e = errno;
    ::close(in);
    return e;
  }
  const std::size_t limit = MaxKeyFileSize();
  std::size_t copied = 0;
  char chunk[65536];
  ssize_t n;
  int error = 0;
  while ((n = ::read(in, chunk, sizeof chunk)) > 0) {
    // The total is raised before the write, so the chunk that crosses the limit never reaches the
    // target.
    if ((copied += static_cast<std::size_t>(n)) > limit) {
      error = EFBIG;
      break;
    }
    if (!nbx::files::writeAll(out, chunk, static_cast<std::size_t>(n))) {
      // 0 means success to the callers, so a failed write that left errno at 0 becomes EIO.
      error = errno ? errno : EIO;
      break;
    }
  }
  if (n < 0) error = errno;
  ::close(in);
  // A delayed write error may show up only at close; it counts, but does not replace an earlier
  // error.
  if (::close(out) != 0 && !error) error = errno;
  if (error) ::unlink(target.c_str());
  return error;
}

// The destination must already exist, and a subfolder already present there makes mkdir fail. The
// level that meets a failure shows the message and the outer levels just return false, so the user
// sees one box. What was copied up to then stays for CopyCdromTree to clear.
bool CopyTree(const std::string& source, const std::string& destination) {
  std::vector<std::string> names;
  if (!ListFolder(source, names)) {
    KeysText::message(IDS_KEYS_COPY_FILE_FAILED, kMbIconError, {source, destination, ErrorCode(errno)});
    return false;
  }
  for (const std::string& name : names) {
    const std::string from = nbx::paths::join(source, name), to = nbx::paths::join(destination, name);
    struct stat st {};
    // lstat does not follow links, so a link to a folder is not entered but goes on to CopyFile,
    // which refuses it. An entry that lstat cannot read goes there too and fails with its errno.
    if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (::mkdir(to.c_str(), 0700) != 0) {
        KeysText::message(IDS_KEYS_CREATE_DIRECTORY_FAILED, kMbIconError, {to, ErrorCode(errno)});
        return false;
      }
      if (!CopyTree(from, to)) return false;
      continue;
    }
    if (const int e = CopyFile(from, to)) {
      KeysText::message(IDS_KEYS_COPY_FILE_FAILED, kMbIconError, {from, to, ErrorCode(e)});
      return false;
    }
  }
  return true;
}

}  // namespace

// A failed chdir is only recorded; the process then keeps its former working folder.
void SetProgramFolderCurrent() {
  const std::string folder = nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory();
  if (::chdir(folder.c_str()) != 0) ReportRecord(DRAVIT_MINOR, "keymedia", __LINE__, "chdir(" + folder + ") failed");
}

// Tries the names in the order given and takes the first that passes; identification is left
// untouched when none does. Drive and name are joined without a separator, so one of them has to
// bring it.
bool ReadCdromIdentificationFile(const std::string& drive, std::initializer_list<const char*> files,
                                 std::string& identification) {
  // A regular file only (no link, FIFO or device), whose first line fits the limit and is not blank.
  const std::size_t limit = MaxIdentificationLength();
  for (const char* file : files) {
    const int fd = nbx::files::openRegularFile(drive + file, false);
    if (fd < 0) continue;
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    // Reading ends at the first newline or once more than limit bytes are held. With a limit of
    // 64, a first read of 65 bytes without a newline already ends the loop, and the line is then
    // refused as too long.
    while (text.find('\n') == std::string::npos && text.size() <= limit &&
           (n = ::read(fd, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) continue;
    const std::string line = FirstLine(text);
    if (line.size() > limit || IsBlankIdentification(line)) continue;
    identification = line;
    return true;
  }
  return false;
}

// A drive that cannot be read gives 0 just like an empty one.
int CdromHasEntries(const std::string& drive) {
  std::vector<std::string> names;
  return ListFolder(drive, names) && !names.empty() ? 1 : 0;
}

// A failed copy is followed by a cleaning of the whole destination, not just of the entries this
// call made, so pass a folder that serves this copy alone.
int CopyCdromTree(const std::string& source, const std::string& destination) {
  if (CopyTree(source, destination)) return 1;
  nbx::tools::CleanDirectory(destination);
  return 0;
}

// ---- ZRT key CD-ROM installation

int ReadPersoKeyFiles(const std::string& keysFolder, std::vector<SZrtKeyFile>& files) {
  // On a 0 return the list may still hold the blobs read before the failure, so callers must go by
  // the result and not by the list.
  files.clear();
  std::vector<std::string> names;
  if (!ListFolder(keysFolder, names)) {
    KeysText::message(IDS_KEY_FILE_NOT_FOUND, kMbIconError, {keysFolder});
    return 0;
  }
  for (const std::string& name : names) {
    if (IsIdentificationName(name)) continue;
    SZrtKeyFile f{nbx::paths::join(keysFolder, name), CBuffer()};
    f.blob = ReadKeyFile(f.path);
    if (f.blob.IsEmpty()) return 0;
    files.push_back(std::move(f));
  }
  return 1;
}

int DestroyPersoKeys() {
  const bool lkc4 = CPkcsContext::IsLKC4();
  // On LKC4 every pass uses the session of slot 0, and a pass can destroy at most
  // kZrtKeyHandleCount keys before the next one searches again. Otherwise there is one pass for
  // each slot.
  const int passes = lkc4 ? 4 : GetCryptoSlotCount();
  try {
    for (int pass = 0; pass < passes; ++pass) {
      CCryptoSession* s = GetSlotCryptoSession(lkc4 ? 0 : pass);
      // Thrown so that a missing session ends in the same message and 0 as a card error. Keys
      // destroyed in earlier passes stay destroyed.
      if (!s) throw CDravitException();
      CCryptoKey row[kZrtKeyHandleCount];
      FindZrtKeys(*s, row);
      for (CCryptoKey& k : row)
        if (k != 0) s->Destroy(k);
    }
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, kMbIconError);
    return 0;
  }
  return 1;
}

int ReloadPersoKeyFile(const SZrtKeyFile& file) {
  if (file.blob.IsEmpty()) return 0;
  // The reload calls take a non-const data pointer and the length by address, while file is const,
  // so they get local variables.
  CBuffer blob = file.blob;
  CK_ULONG length = blob.Size();
  CK_RV rv;
  if (CPkcsContext::IsLKC4()) {
    CCryptoSession* s = GetSlotCryptoSession(0);
    rv = s ? s->VZE_Reload_Keys(nullptr, 0, blob.Data(), &length) : CKR_GENERAL_ERROR;
  } else {
    rv = CPkcsContext::GetInstancePkcsContext()->RQ7300_Reload_Keys(CCryptoSession::GetService().GetSlotId(0), nullptr,
                                                                    0, blob.Data(), &length);
  }
  if (rv == CKR_OK) return 1;
  KeysText::message(IDS_RELOAD_KEY_FAILED, kMbIconError, {file.path, Hex(rv, "0x%x")});
  return 0;
}

int InstallPersoKeys(const std::vector<SZrtKeyFile>& files, const std::string& identification) {
  // Emptied before the first reload, so a failure halfway does not leave the former identification
  // standing for a mixed set of keys.
  SetInstalledValue(kZodPersoKeysValue, "");
  for (const SZrtKeyFile& f : files)
    if (!ReloadPersoKeyFile(f)) return 0;
  SetInstalledValue(kZodPersoKeysValue, identification);
  if (IsCalmerbyInstalled()) WriteCalmerbyInstalledZrtKeys(identification);
  return 1;
}

// ---- ZOD key CD-ROM installation

std::string ZodKeyDestination(const std::string& name, bool lkc4) {
  struct Route {
    const char* prefix;
    const char* type;
    const char* pool;
  };
  // The first matching prefix wins, so the "_S" rows must stay ahead of the plain ones. "AES_S01"
  // also begins with "AES" and would land in Token if the rows were swapped.
  static constexpr Route kRoutes[] = {{"AES_S", "AES", "Session"},   {"GEN_SEC32_S", "GEN_SEC32", "Session"},
                                      {"DES3_S", "DES3", "Session"}, {"GEN_SEC16_S", "GEN_SEC16", "Session"},
                                      {"AES", "AES", "Token"},       {"GEN_SEC32", "GEN_SEC32", "Token"},
                                      {"DES3", "DES3", "Token"},     {"GEN_SEC16", "GEN_SEC16", "Token"}};
  // Without LKC4 the four Session rows are skipped and the pool is left out: "AES_S01" gives
  // "AES/Session" on LKC4, but "AES" otherwise. If rows are added, the start index 4 has to move
  // with them.
  for (std::size_t i = lkc4 ? 0 : 4; i < std::size(kRoutes); ++i)
    if (name.rfind(kRoutes[i].prefix, 0) == 0)
      return lkc4 ? std::string(kRoutes[i].type) + "/" + kRoutes[i].pool : std::string(kRoutes[i].type);
  return {};
}

SZodInstallResult InstallZodKeys(const std::string& source, const std::string& destination,
                                 const std::string& identification, const std::atomic<bool>& cancel) {
  SZodInstallResult result;
  const bool lkc4 = CPkcsContext::IsLKC4();
  if (lkc4) {
    // The old keys go before any new file is copied, so cancelling later does not bring them back.
    for (const char* type : {"AES", "GEN_SEC32", "DES3", "GEN_SEC16"}) {
      const std::string folder = nbx::paths::join(destination, type);
      LockZodKeys();
      nbx::tools::CleanDirectory(folder);
      nbx::paths::makeDirs(nbx::paths::join(folder, "Token"), nbx::paths::kOwnerOnly);
      nbx::paths::makeDirs(nbx::paths::join(folder, "Session"), nbx::paths::kOwnerOnly);
      UnlockZodKeys();
    }
  }
  std::vector<std::string> names;
  ListFolder(source, names);
  for (const std::string& name : names) {
    // Cancelling takes effect between files, and returns before completed is set or the
    // identification is recorded.
    if (cancel.load()) return result;
    const std::string pool = ZodKeyDestination(name, lkc4);
    if (pool.empty()) continue;
    const std::string from = nbx::paths::join(source, name);
    const std::string to = nbx::paths::join(nbx::paths::join(destination, pool), name);
    // The lock is taken for one file at a time, so other users of the ZOD keys can get in between
    // copies. The old target is removed under it, because CopyFile will not write over a file.
    LockZodKeys();
    ::chmod(to.c_str(), 0600);
    ::unlink(to.c_str());
    // One failed file does not stop the installation; it is reported and counted, and the
    // identification is still recorded at the end.
    if (const int e = CopyFile(from, to)) {
      ::unlink(to.c_str());
      ReportRecord(DRAVIT_ERROR, "installceckeycdromdialog", __LINE__,
                   nbx::insertArgs(KeysText::text(IDS_KEYS_COPY_FILE_FAILED), {from, to, ErrorCode(e)}));
      ++result.notCopied;
    }
    ::chmod(to.c_str(), 0600);
    UnlockZodKeys();
  }
  result.completed = true;
  SetInstalledValue(kZodApplicationKeysValue, identification);
  // The key status is queried last, when the new files are in place.
  if (lkc4) CZodKeysManagement::GetInstanceZodKeysManager()->GetZODKeyStatus();
  else if (CPkcsContext* card = CPkcsContext::GetInstancePkcsContext()) card->RQ7300_GetZODKeyStatus();
  return result;
}
