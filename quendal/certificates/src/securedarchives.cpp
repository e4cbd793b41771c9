// Each device's package archive encrypted on its card slot: the ".ss" file beside the archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "certificates/packages.h"
#include "certificates/resource.h"
#include "packagetexts.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "keys/kipa.h"
#include "model/osmaldevice.h"
#include "platform/base/files.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;

namespace {

void Wipe(std::string& bytes) { std::fill(bytes.begin(), bytes.end(), '\0'); }

// The archive whole: true, else false after message 62784 or 62899 (silently when its size cannot be
// taken).
bool ReadArchive(const std::string& path, std::string& bytes) {
  // Size is taken from the open descriptor, not from the path, so it belongs to the very file that
  // is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PackageError(IDS_CREATEFILE_FAILED, {path, std::to_string(errno)});
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    // A read broken off by a signal is repeated. Zero bytes before the expected size means the
    // file shrank meanwhile; read sets no errno for that, so EIO is reported.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      Wipe(bytes);
      PackageError(IDS_READFILE_FAILED, {path, std::to_string(error)});
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

// The secured bytes of one archive on the session; false after a message (184 or 62870).
bool Secure(CCryptoSession& session, const CCryptoKey& baseKey, const std::string& archive, std::string& out) {
  // Each archive gets its own session key, made on the card session; a key without a handle ends
  // the work before anything is encrypted.
  CCryptoKey key = GenerateCipherSessionKey(session);
  if (!key.GetHandle()) return false;
  bool ok = false;
  try {
    const CBuffer iv = session.Random(16);
    // Thrown so that a short random result takes the same message and key clean-up as the other
    // failures.
    if (iv.Size() != 16) throw CDravitException("short random");
    // CBC padding always adds 1 to 16 bytes: 20 bytes need 32, and 32 need 48.
    std::string cipher(archive.size() + 16 - archive.size() % 16, '\0');
    // Passed in as the room available and read back as the length written, to which the buffer is
    // then cut.
    unsigned long length = cipher.size();
    const unsigned long rv =
        EncryptAesCbcPad(session, key, iv.Data(), reinterpret_cast<const unsigned char*>(archive.data()),
                         archive.size(), reinterpret_cast<unsigned char*>(cipher.data()), &length);
    if (rv != 0) throw CDravitException("C_Encrypt failed");
    cipher.resize(length);
    CK_MECHANISM wrap = CKeyProfile(KeyFileWrap, NoEnv).Wrap();
    const CBuffer wrapped = session.Wrap(wrap, baseKey, key);
    // Layout of the result: ciphertext, then the session key wrapped under the base key, then the
    // 16-byte IV. For a 20-byte archive that is 32 bytes, the wrapped key and 16 bytes. No lengths
    // are stored, so the order must not change.
    out = cipher;
    out.append(reinterpret_cast<const char*>(wrapped.Data()), wrapped.Size());
    out.append(reinterpret_cast<const char*>(iv.Data()), iv.Size());
    Wipe(cipher);
    ok = true;
  } catch (const CDravitException&) {
    PackageError(IDS_CRYPTO_ERROR);
  }
  // Runs after success and failure alike, so the key object does not pile up in the session. An
  // exception here is swallowed and leaves the result as it was.
  try {
    session.Destroy(key);
  } catch (const CDravitException&) {
  }
  return ok;
}

// Writes the secured bytes owner-only: true, else false after message 62228, 62328 or 62329.
bool WriteSecured(const std::string& path, const std::string& bytes) {
  // The mode counts only when the file is created, hence the fchmod after it for a file that
  // already exists. O_NOFOLLOW makes the open fail if the last part of the path is a symbolic
  // link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    PackageError(IDS_STDIO_OPEN_FAILED, {path, std::strerror(errno)});
    return false;
  }
  ::fchmod(fd, 0600);
  if (!nbx::files::writeAll(fd, bytes)) {
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    PackageError(IDS_FILE_WRITE_FAILED, {path, std::string(" ") + std::strerror(error)});
    return false;
  }
  if (::close(fd) != 0) {
    PackageError(IDS_FILE_CLOSE_FAILED, {path, std::string(" ") + std::strerror(errno)});
    return false;
  }
  return true;
}

}  // namespace

// Adds one path per device in the order of `devices`, an empty one for a null device or one
// without an archive, so positions match when `paths` starts empty. The first failure returns 0
// and leaves the paths added so far.
int SecurePackageArchives(const std::vector<COsmalDevice*>& devices, std::vector<std::string>& paths) {
  for (COsmalDevice* device : devices) {
    const auto package = device ? std::dynamic_pointer_cast<Package>(device->GetAttachedPackage()) : nullptr;
    const std::string archivePath = package ? package->GetArchivePath() : std::string();
    if (archivePath.empty()) {
      paths.emplace_back();
      continue;
    }
    std::string archive;
    if (!ReadArchive(archivePath, archive)) return 0;
    CCryptoSession* session = device->GetCryptoSession();
    if (!session) {
      Wipe(archive);
      PackageError(IDS_CRYPTO_ERROR);
      return 0;
    }
    std::string secured;
    const bool made = Secure(*session, device->GetPrimaryBaseKey(), archive, secured);
    // Cleared before the result is tested, so the plain archive is wiped whether or not the
    // encryption worked.
    Wipe(archive);
    if (!made) return 0;
    const std::string path = archivePath + ".ss";
    if (!WriteSecured(path, secured)) return 0;
    paths.push_back(path);
  }
  return 1;
}
