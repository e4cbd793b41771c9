/*
 * Brings the LKC2 secret keys into the application's m_Lkc2SecretKeys buffer, from a saved file or
 * from the crypto session of slot 0. MigrateLkc2SecretKeys chooses the source: a saved file is
 * read and its keys restored through the session, while a fresh load fetches the secret, turns it
 * into a buffer and writes that to the file for later runs. The migration mode held by the
 * application is passed to the fresh load, and is saved as a setting only after the file has been
 * written.
 */
#include "app/migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "app/settings.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "model/services.h"
#include "platform/base/appkeys.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"

namespace fs = std::filesystem;
using nbx::win::BOOL;

namespace {

constexpr unsigned kMigrationError = nbx::ui::kMbIconError;

// A missing setting counts as not installed.
bool lkc2SoftwareInstalled() {
  auto v = nbx::registry::getDword(nbx::registry::Root::LocalMachine, nbx::kAppCardKey, kLkc2SoftwareSetting);
  return v && *v != 0;
}

// With the error code overload, a missing or unreachable path gives false instead of an exception.
bool secretFileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Returns 0 so that callers can report the error and fail in one statement.
BOOL cryptoError() {
  MessageBoxId(IDS_LOCAL_CRYPTOGRAPHY_ERROR, kMigrationError);
  return 0;
}

// The whole buffer written beside the file and renamed over it, owner-only.
bool writeSecretFile(const std::string& path, const CBuffer& data) {
  const std::string temp = path + ".new";
  // The mode given to open applies only when the file is created, so the permissions are set again
  // on the descriptor in case an old temporary file was there. O_NOFOLLOW makes the open fail if
  // that name is a symbolic link.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  // A short write counts as a failure. The data is synced before the rename, so the final name
  // does not come to stand for contents that have not reached the disk.
  bool ok = ::write(fd, data.Data(), data.Size()) == static_cast<ssize_t>(data.Size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  // On failure the temporary file goes, and a secret file saved earlier stays as it was.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

BOOL loadSavedSecret(CQuendalApp& app, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  app.m_Lkc2SecretKeys = CBuffer();
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return 0;
  }
  // An empty file means that there are no keys to restore: it succeeds with an empty buffer and
  // needs no session.
  if (st.st_size == 0) {
    ::close(fd);
    return 1;
  }
  // The size is checked before the buffer is allocated, so an oversized file is never read into
  // memory.
  if (st.st_size > static_cast<off_t>(kLkc2SecretMaxSize)) {
    ::close(fd);
    MessageBoxId2(IDS_LKC2_SECRET_TOO_LONG, path, std::to_string(kLkc2SecretMaxSize), kMigrationError);
    return 0;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
  ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) return 0;
  app.m_Lkc2SecretKeys = CBuffer(bytes.data(), bytes.size());
  CCryptoSession* session = GetSlotCryptoSession(0);
  if (!session) return cryptoError();
  CK_OBJECT_HANDLE handle = 0;
  CK_ULONG count = 1;
  try {
    // The restored handle is not kept; it only shows that the session accepted the saved keys. A
    // zero handle is treated as an error even if nothing was thrown.
    session->RestoreSecretKeysToHandles(app.m_Lkc2SecretKeys, &handle, count);
  } catch (const CDravitException&) {
    return cryptoError();
  }
  return handle ? 1 : cryptoError();
}

}  // namespace

std::string GetLkc2KeyDirectory() { return GetProgramFolder() + "/" + kLkc2KeyFolderName; }
std::string GetLkc2SecretFilePath() { return GetLkc2KeyDirectory() + "/" + kLkc2SecretFileName; }

void SetLkc2MigrationMode(int mode) {
  if (CQuendalApp* app = GetQuendalApp()) app->m_nLkc2MigrationMode = mode;
}

// Mode 0 without the LKC2 software uses the saved file if there is one, and otherwise succeeds
// with an empty buffer. Mode 1 ignores a saved file and loads the secret afresh, replacing the
// file. In the remaining cases a saved file is preferred and the fresh load is used when there is
// none.
BOOL MigrateLkc2SecretKeys(int mode) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  const std::string folder = GetLkc2KeyDirectory();
  const std::string file = GetLkc2SecretFilePath();
  if (mode == 0 && !lkc2SoftwareInstalled()) {
    if (secretFileExists(file)) return loadSavedSecret(*app, file);
    app->m_Lkc2SecretKeys = CBuffer();
    return 1;
  }
  if (int error = 0; !nbx::paths::makeDirs(folder, nbx::paths::kOwnerOnly, &error)) {
    MessageBoxId2(IDS_CREATE_DIRECTORY_FAILED, folder, nbx::format("0x%X", static_cast<unsigned>(error)),
                  kMigrationError);
    return 0;
  }
  if (mode != 1 && secretFileExists(file)) return loadSavedSecret(*app, file);

  CCryptoSession* session = GetSlotCryptoSession(0);
  if (!session) return cryptoError();
  CCryptoKey secret;
  CK_RV rv = CKR_OK;
  try {
    // The mode goes through a local variable and is stored back after the call, so a change made
    // to it there is kept. If the call throws, the application's mode stays as it was.
    EModeLKC2 m = static_cast<EModeLKC2>(app->m_nLkc2MigrationMode);
    rv = session->VZE_LKC2_load_Secret(secret, m);
    app->m_nLkc2MigrationMode = m;
  } catch (const CDravitException&) {
    return cryptoError();
  }
  // A cancelled operation gets its own message rather than the general cryptography error.
  if (rv == CKR_FUNCTION_CANCELED) {
    MessageBoxId(IDS_LKC2_CANCELED, kMigrationError);
    return 0;
  }
  if (rv != CKR_OK || !secret.GetHandle()) return cryptoError();
  try {
    CK_OBJECT_HANDLE h = secret;
    app->m_Lkc2SecretKeys = session->SaveSecretKeysWithHandles(&h, 1);
  } catch (const CDravitException&) {
    return cryptoError();
  }
  if (!writeSecretFile(file, app->m_Lkc2SecretKeys)) return 0;
  // Reached only once the file is in place, so a failed write leaves the stored setting unchanged.
  SaveLkc2MigrationModeSetting();
  return 1;
}
