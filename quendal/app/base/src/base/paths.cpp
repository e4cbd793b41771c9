/*
 * Works out where the program keeps its files: per-user folders below the user data folder, backup
 * and configuration folders below the program folder, plus a few registry values. The per-user
 * getters are chained, so an empty user data folder makes every folder under it empty. Most
 * getters only compose a path; the audit and daily backup functions also create folders. Backup
 * names are built from the local date and time, cleaned of characters unfit for a file name.
 */
#include "app/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "app/helpers.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/time.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"

namespace {

using nbx::registry::Root;

// The optional flag tells a variable set to an empty text from one not set; the returned string is
// empty in both cases.
std::string env(const char* name, bool* set = nullptr) {
  const char* v = std::getenv(name);
  if (set) *set = v != nullptr;
  return v ? std::string(v) : std::string();
}

// Stops at one character, so "/a//" becomes "/a" while the root "/" stays.
std::string stripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A folder under a base that may be empty: empty then.
std::string under(const std::string& base, const char* name) {
  return base.empty() ? std::string() : nbx::paths::join(base, name);
}

std::string maker() { return ConsoleText::text(IDS_MAKER); }

// The error code shown for a folder that cannot be made, in the system's numbering.
unsigned systemError(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: return 3;  // path not found
    case EACCES: case EPERM: case EROFS: return 5;
    case EEXIST: return 183;
    case ENOSPC: return 112;
    // Other errors keep their errno number, which then appears beside the translated ones.
    default: return static_cast<unsigned>(err);
  }
}

bool makeFolder(const std::string& path, int* err) { return nbx::paths::makeDirs(path, 0755, err); }

// False only when the key cannot be opened, with text untouched. A missing value, or one above 63
// characters, still gives true with an empty text: a long value is dropped, not cut.
bool readLimitedValue(const char* name, std::string& text) {
  std::string key = nbx::registry::appKey(maker(), ConsoleText::text(IDS_PRODUCT));
  if (!nbx::registry::openKey(Root::LocalMachine, key)) return false;
  auto v = nbx::registry::getString(Root::LocalMachine, key, name);
  text = v && v->size() <= 63 ? *v : std::string();
  return true;
}

std::string noSeparators(std::string s) {
  for (char& c : s)
    if (c == '/' || c == '\\') c = '-';
  return s;
}

}  // namespace

// NBX_APPDATA wins as soon as it is set, even to nothing, which turns off the per-user folders.
// XDG_DATA_HOME counts only when not empty; then comes ".local/share" under HOME, and an empty
// result without HOME.
std::string GetUserDataFolder() {
  bool set = false;
  std::string v = env("NBX_APPDATA", &set);
  if (set) return stripSlash(v);
  std::string x = env("XDG_DATA_HOME");
  if (!x.empty()) return stripSlash(x);
  std::string h = env("HOME");
  return h.empty() ? std::string() : nbx::paths::join(h, ".local/share");
}

std::string GetSystemTempFolder() {
  std::string t = stripSlash(env("TMPDIR"));
  return t.empty() ? std::string("/tmp") : t;
}

std::string GetProgramFolder() {
  return stripSlash(nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory());
}

std::string GetProgramFilePath() { return nbx::paths::join(GetProgramFolder(), "nbx"); }

// Composes the path only; the folder is not created here.
void GetTempFolderPath(std::string& path) { path = nbx::paths::join(GetSystemTempFolder(), "VQtemp"); }

std::string GetCorvaneUserDirectory() { return under(GetUserDataFolder(), "corvane"); }
std::string GetNbxUserDirectory() { return under(GetCorvaneUserDirectory(), "NBX"); }
std::string GetYrtUserDirectory() { return under(GetCorvaneUserDirectory(), "YRT"); }
std::string GetUserTempDirectory() { return under(GetNbxUserDirectory(), "temp"); }
std::string GetUserCrlDirectory() { return under(GetNbxUserDirectory(), "CRLs"); }
std::string GetUserCaCertificatesDirectory() { return under(GetNbxUserDirectory(), "CA certificates"); }
std::string GetUserOcspCertificatesDirectory() { return under(GetNbxUserDirectory(), "OCSP certificates"); }
std::string GetUserPackagesDirectory() { return under(GetNbxUserDirectory(), "Packages"); }
std::string GetUserObjectsDirectory() { return under(GetNbxUserDirectory(), "Objects"); }

// Returns the folder, made if necessary, or an empty string. An empty user data folder fails
// silently, a failed creation shows a message.
std::string GetAuditDataDirectory() {
  std::string yrt = GetYrtUserDirectory();
  if (yrt.empty()) return {};
  std::string path = nbx::paths::join(yrt, "VQauditData");
  // The data folder stands for one that always exists; the YRT folder is its product's own to make.
  nbx::paths::makeDirs(GetUserDataFolder(), nbx::paths::kOwnerOnly);
  struct stat st {};
  int err = 0;
  // mkdir makes a single level, so a missing YRT folder gives ENOENT, shown as "0x3".
  if (::stat(path.c_str(), &st) == 0 || ::mkdir(path.c_str(), 0755) == 0) return path;
  // Saved at once, because the calls that build the message may change errno.
  err = errno;
  MessageBoxId2(IDS_CREATE_DIRECTORY_FAILED, path, nbx::format("0x%X", systemError(err)), nbx::ui::kMbIconError);
  return {};
}

// The path is filled in even when the folder cannot be made, so callers must look at the result.
bool CreateBackupFilesDirectory(std::string& path) {
  path = nbx::paths::join(GetProgramFolder(), "Backup Files");
  int err = 0;
  return makeFolder(path, &err);
}

namespace {

std::string timeWithoutSeconds(nbx::time::Seconds now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

// The long date as it goes into a file name: never a path separator.
std::string longDateForName(nbx::time::Seconds now) { return noSeparators(nbx::time::formatLocaleLongDate(now)); }

}  // namespace

std::string FormatCurrentDateTime(int dateFlags) {
  // Read once, so that date and time belong to the same moment even around midnight.
  nbx::time::Seconds now = nbx::time::now();
  std::string date;
  // 2 chooses the long date; every other value gives the locale's short one.
  if (dateFlags == 2) {
    date = nbx::time::formatLocaleLongDate(now);
  } else {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%x", &tm);
    date = buf;
  }
  return date + " " + timeWithoutSeconds(now);
}

// The name holds the date without a time, so all calls on one day give the same path. The folder
// is created on the way; if that fails, path is left as it was.
bool GetDailyBackupPath(std::string& path) {
  std::string folder;
  if (!CreateBackupFilesDirectory(folder)) return false;
  path = nbx::format("%s/Backup (%s).nbx", folder.c_str(), longDateForName(nbx::time::now()).c_str());
  return true;
}

// Same folder and date as GetDailyBackupPath; the extension alone keeps the two files apart.
bool GetDailyClientGroupsBackupPath(std::string& path) {
  std::string folder;
  if (!CreateBackupFilesDirectory(folder)) return false;
  path = nbx::format("%s/Backup (%s).nbxgrp", folder.c_str(), longDateForName(nbx::time::now()).c_str());
  return true;
}

bool GetConfigurationDirectory(std::string& path) {
  // Plain concatenation: the name is set off as a folder of its own only if GetAppDirectory ends
  // with a separator.
  path = nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory() + "Configuration";
  return true;
}

// Uses the configuration folder, not "Backup Files", and does not create it. Two calls within the
// same minute give the same name.
bool GetTimedBackupPath(std::string& path) {
  std::string folder;
  if (!GetConfigurationDirectory(folder)) return false;
  nbx::time::Seconds now = nbx::time::now();
  std::string stamp = longDateForName(now) + " " + timeWithoutSeconds(now);
  // Path separators are already gone from the date; this removes the colon of the time, so 14:07
  // becomes "14 07".
  for (char& c : stamp)
    if (c == ':') c = ' ';
  path = nbx::format("%s/Backup (%s).nbx", folder.c_str(), stamp.c_str());
  return true;
}

std::string GetZodKeysDirectory() { return nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory() + "ZOD Keys"; }

bool GetInstalledVersion(std::string& text) { return readLimitedValue("Version", text); }
bool GetPkcs11LibraryName(std::string& text) { return readLimitedValue("Pkcs11dllName", text); }

bool IsCalmerbyInstalled() {
  return nbx::registry::openKey(Root::LocalMachine, nbx::registry::appKey(maker(), ConsoleText::text(IDS_CALMERBY_PRODUCT)));
}

// Writes under the current user, whereas IsCalmerbyInstalled looks at the machine's key. When the
// section cannot be opened nothing is written; text beyond 255 bytes is cut.
bool SetZrtKeysInstalledValue(const std::string& text) {
  std::string key =
      nbx::registry::appSection(maker(), ConsoleText::text(IDS_CALMERBY_PRODUCT), ConsoleText::text(IDS_INSTALLED_SECTION));
  if (!nbx::registry::openKey(Root::CurrentUser, key)) return false;
  return nbx::registry::setString(Root::CurrentUser, key, ConsoleText::text(IDS_ZRT_KEYS_VALUE), text.substr(0, 255));
}

std::string FormatAddressForFileName(std::uint32_t address) {
  std::string s = FormatIpAddress(address, true);
  for (char& c : s)
    if (c == '.') c = 'X';
  return s;
}
