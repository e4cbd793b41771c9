// The IPsec connection and secrets files of a package's tunnels, packed into its archive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/paths.h"
#include "certificates/packages.h"
#include "certificates/resource.h"
#include "packagetexts.h"
#include "document/backuptar.h"
#include "model/services.h"
#include "platform/base/address.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;

namespace {

// IKE IDs and keys are written between double quotes, so a quote would end the value early and a
// line break would start a new configuration line. The explicit length 4 keeps the NUL in the
// searched set; without it the string would stop before it.
bool Quotable(const std::string& value) {
  return value.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

std::string Subnet(std::uint32_t address, std::uint32_t mask) {
  return FormatIpAddress(address, false) + "/" + std::to_string(MaskToPrefixLength(mask));
}

// Builds the text of one "conn" section, numbered n from 1. It checks nothing itself:
// BuildPackageFiles must first have made sure that the mandatory algorithms are chosen and that
// the quoted IDs pass Quotable.
std::string ConnectionFile(const Package& package, const VPNInformation& r, int n) {
  const bool certificate = r.GetCertificateAuthentication();
  const int version = package.GetVersion();
  std::string f = "# version=" + std::to_string(version) + "\n\n";
  f += "conn notnbxec_" + std::to_string(n) + "\n";
  f += std::string("    childless=") + (IsFullIPsecDRMode() ? "force" : "never") + "\n";
  f += "    left=" + FormatIpAddress(package.GetLocalIpsecAddress(), false) + "\n";
  f += "    right=" + FormatIpAddress(r.GetRemoteDeviceAddress(), false) + "\n";
  // The version belongs to the whole package, so one tunnel that needs version 2 moves all its
  // tunnels to the leftauth/rightauth form. Only that form can name the signature algorithm, as in
  // "sign:ecdsa"; version 1 has a single authby line.
  if (version >= 2) {
    f += certificate ? "    leftauth=sign:" + GetIpsecAlgorithmKeyword(r.GetCertificateAlgorithmCode()) + "\n"
                     : std::string("    leftauth=psk\n");
    f += std::string("    rightauth=") + (certificate ? "pubkey" : "psk") + "\n";
  } else {
    f += std::string("    authby=") + (certificate ? "pubkey" : "psk") + "\n";
  }
  f += certificate ? std::string("    leftcert=/etc/ipsec.d/certs/IKE_CERT.pem\n")
                   : "    leftid=\"" + package.GetLocalIkeId() + "\"\n";
  f += "    rightid=\"" + r.GetRemoteIkeId() + "\"\n";
  f += std::string("    forceencaps=") + (r.GetUdpEncapsulation() ? "yes" : "no") + "\n";
  f += "    ikelifetime=" + std::to_string(r.GetIkeLifetime()) + "s\n";
  f += std::string("    dpdaction=") + (r.GetDeadPeerDetection() ? "clear" : "none") + "\n";
  if (r.GetDeadPeerDetection()) f += "    dpddelay=" + std::to_string(r.GetDpdDelay()) + "s\n";
  // Integrity is optional, and its hyphen is added only with it. AES-256-GCM without integrity
  // gives "aes256gcm128-prfsha256-ecp256!", while CBC with SHA-256 gives
  // "aes256-sha256-prfsha256-ecp256!". The closing "!" makes the proposal strict, so that no
  // default proposals are added.
  f += "    ike=" + KeywordOf(r.GetIkeEncryption()) + "-" +
       (r.GetIkeIntegrity() ? KeywordOf(r.GetIkeIntegrity()) + "-" : std::string()) + KeywordOf(r.GetIkePrf()) + "-" +
       KeywordOf(r.GetIkeDhGroup()) + "!\n";
  f += "    leftsubnet=" + Subnet(r.GetLocalSubnetAddress(), r.GetLocalSubnetMask()) + "\n";
  f += "    rightsubnet=" + Subnet(r.GetRemoteSubnetAddress(), r.GetRemoteSubnetMask()) + "\n";
  f += "    lifetime=" + std::to_string(r.GetEspLifetime()) + "s\n";
  // Same scheme as the ike line, but ending in the ESN choice, for example
  // "aes256gcm128-ecp256-esn!".
  f += "    esp=" + KeywordOf(r.GetEspEncryption()) + "-" +
       (r.GetEspIntegrity() ? KeywordOf(r.GetEspIntegrity()) + "-" : std::string()) + KeywordOf(r.GetEspDhGroup()) +
       "-" + KeywordOf(r.GetEspEsn()) + "!\n";
  f += "    auto=route\n";
  return nbx::text::toAnsi(f);
}

// Writes one file owner-only: true, else false after message 118 or 117.
bool WriteWorkFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    PackageError(IDS_CONF_WRITE_OPEN_FAILED, {path, std::string(std::strerror(errno)).substr(0, 256)});
    return false;
  }
  const bool written = nbx::files::writeAll(fd, bytes);
  // Kept before close, which may overwrite errno. The message then shows the write's error if the
  // write failed, else the error of close.
  const int error = errno;
  if (::close(fd) != 0 || !written) {
    PackageError(IDS_CONF_WRITE_FAILED, {path, std::string(std::strerror(written ? errno : error)).substr(0, 256)});
    return false;
  }
  return true;
}

}  // namespace

// Packs the regular files directly inside the folder, without descending into subfolders; lstat
// leaves symbolic links out. Returns 1, or 0 after a message when the folder can't be opened, the
// archive path is empty or the archive can't be written.
int TarFolder(const std::string& folder, const std::string& archivePath) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      struct stat st {};
      if (name != "." && name != ".." && ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(name);
    }
    ::closedir(dir);
  } else {
    PackageError(IDS_PACKAGE_ARCHIVE_FAILED, {archivePath});
    return 0;
  }
  // readdir promises no order; sorting gives the archive members the same order on each run.
  std::sort(names.begin(), names.end());
  std::vector<nbx::backup::TarSource> members;
  for (const std::string& name : names) members.push_back({name, folder + "/" + name});
  std::string error;
  if (archivePath.empty() || !nbx::backup::WriteTarArchive(archivePath, members, "", error)) {
    PackageError(IDS_PACKAGE_ARCHIVE_FAILED, {archivePath});
    return 0;
  }
  ::chmod(archivePath.c_str(), 0600);
  return 1;
}

// Fills files with one connection file per tunnel, plus a secrets file where a pre-shared key is
// used. The first tunnel that fails a check empties the list again, so a caller gets the complete
// set or nothing. A package without tunnels succeeds with an empty list.
bool BuildPackageFiles(const Package& package, std::vector<PackageFile>& files) {
  files.clear();
  int n = 0;
  for (const VPNInformation& r : package.GetVpnInformationList()) {
    ++n;
    const std::string tunnel = std::to_string(n);
    // The two integrity choices are not required here, because ConnectionFile can leave them out
    // of its proposals.
    if (!r.GetIkeEncryption() || !r.GetIkePrf() || !r.GetIkeDhGroup() || !r.GetEspEncryption() ||
        !r.GetEspDhGroup() || !r.GetEspEsn()) {
      PackageError(IDS_PACKAGE_CHOICE_MISSING, {tunnel, package.GetName()});
      files.clear();
      return false;
    }
    // The local IKE ID is checked only without certificate authentication, since ConnectionFile
    // writes leftid only in that case.
    if (!Quotable(r.GetRemoteIkeId()) || !Quotable(r.GetPreSharedKey()) ||
        (!r.GetCertificateAuthentication() && !Quotable(package.GetLocalIkeId()))) {
      PackageError(IDS_PACKAGE_UNSAFE_VALUE, {tunnel, package.GetName()});
      files.clear();
      return false;
    }
    files.push_back({"ipsec.tunnel[" + tunnel + "].conf", ConnectionFile(package, r, n)});
    if (r.GetPreSharedKeyAuthentication())
      files.push_back({"ipsec.secrets[" + tunnel + "].conf",
                       nbx::text::toAnsi("\"" + r.GetRemoteIkeId() + "\" : PSK \"" + r.GetPreSharedKey() + "\"\n")});
  }
  return true;
}

namespace {
constexpr const char kWorkPrefix[] = "package.";
}  // namespace

// Clears work folders left by processes that ended before removing them. The owner is read from
// the folder name, and a folder is kept unless its process is known to be gone.
void RemoveDeadPackageWorkFolders() {
  const std::string temp = GetUserTempDirectory();
  DIR* dir = temp.empty() ? nullptr : ::opendir(temp.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  const std::string prefix = kWorkPrefix;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    // Accepts only names such as "package.1234.AbCdEf": a positive process id, then a dot and the
    // six characters filled in by mkdtemp, which makes seven from the dot on.
    if (pid <= 0 || end == name.c_str() + prefix.size() || *end != '.' || std::strlen(end) != 7) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Signal 0 delivers nothing and only tests whether the process exists. Other errors, such as
    // EPERM for another user's process, mean that it may be running, so the folder stays. Removal
    // waits until the directory scan is closed.
    if (pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.push_back(temp + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& folder : dead) nbx::tools::RemoveDirectoryTree(folder);
}

// Writes the package's files to a private work folder, packs that folder into the archive and
// removes it. The contents are built before the folder exists, so a refused package leaves nothing
// on disk. Returns 1 on success, otherwise 0.
int GeneratePackageArchive(const Package& package) {
  const std::string temp = GetUserTempDirectory();
  if (temp.empty()) {
    PackageError(IDS_NO_APPDATA);
    return 0;
  }
  const std::string name = package.GetName();
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    PackageError(IDS_PACKAGE_NAME_NOT_PLAIN, {name});
    return 0;
  }
  std::vector<PackageFile> files;
  if (!BuildPackageFiles(package, files)) return 0;
  // The secrets files hold pre-shared keys in clear, so their bytes are overwritten as soon as
  // they are written out or the folder can't be made.
  auto wipe = [&] {
    for (PackageFile& f : files) std::fill(f.bytes.begin(), f.bytes.end(), '\0');
  };
  nbx::paths::makeDirs(temp, nbx::paths::kOwnerOnly);
  RemoveDeadPackageWorkFolders();
  // A folder of this generation alone: another generation of the package never shares or empties it.
  std::string pattern = temp + "/" + kWorkPrefix + std::to_string(::getpid()) + ".XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    PackageError(IDS_CONF_WRITE_OPEN_FAILED, {pattern, std::strerror(errno)});
    wipe();
    return 0;
  }
  const std::string work = pattern;
  bool written = true;
  for (const PackageFile& f : files)
    if (!(written = WriteWorkFile(work + "/" + f.name, f.bytes))) break;
  wipe();
  const int result = written ? TarFolder(work, package.GetArchivePath()) : 0;
  // Runs after a failed write or failed archive too, since the folder may hold keys in clear.
  nbx::tools::RemoveDirectoryTree(work);
  return result;
}
