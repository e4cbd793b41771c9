// CD-ROM drives as folders, and burning as an ISO image written with xorriso.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/registry/registry.h"
#include "platform/tools/tools.h"

namespace nbx::tools {

using nbx::registry::Root;

// Splits the setting at semicolons, drops empty entries and ends each folder with a slash:
// "/a;;/b/" gives "/a/" and "/b/". A missing setting gives an empty list.
std::vector<std::string> GetCdromDrives() {
  std::vector<std::string> drives;
  const std::string list = nbx::registry::getString(Root::LocalMachine, kCdromKey, "Drives").value_or("");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string d = list.substr(start, end - start);
    if (!d.empty()) {
      if (d.back() != '/') d += '/';
      drives.push_back(d);
    }
    start = end + 1;
  }
  return drives;
}

// A drive counts as loaded when its folder can be opened, even if the folder is empty.
int IsCdromInserted(const std::string& drive) {
  if (drive.empty()) return 0;
  DIR* dir = ::opendir(drive.c_str());
  if (!dir) return 0;
  ::closedir(dir);
  return 1;
}

int EjectMedia(char) { return 1; }

// Returns 1 on success, or 0 with the reason in error, which may be null. The image is built under
// a partial name and renamed at the end, so the final name never shows a half-written image.
int BurnCDROM(const std::string& folder, const void*, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return 0;
  };
  const std::string image = nbx::registry::getString(Root::LocalMachine, kCdromKey, "Image").value_or("");
  if (image.empty()) return fail("No CD-ROM recorder is configured.");
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link at the image path counts as not
  // blank.
  if (::lstat(image.c_str(), &st) == 0) return fail("The CD-ROM in the recorder is not blank (" + image + ").");
  std::error_code ec;
  // An absolute path begins with a slash, so xorriso cannot take a folder name with a leading dash
  // for an option.
  const std::string source = std::filesystem::absolute(folder, ec).string();
  if (ec || !std::filesystem::is_directory(source, ec)) return fail("Nothing to write: " + folder + " is no folder.");
  // The partial image gets a name of its own, made owner-only before xorriso writes into it.
  const std::string partial = image + ".part";
  ::unlink(partial.c_str());
  // O_EXCL makes the open fail if something has taken the name since the unlink.
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Cannot create " + partial + ": " + std::strerror(errno) + ".");
  ::close(fd);
  const int rc = ExecuteSystemCommand(
      {"xorriso", "-report_about", "FAILURE", "-as", "mkisofs", "-quiet", "-R", "-o", partial, source});
  if (rc != 0) {
    ::unlink(partial.c_str());
    return fail("The CD-ROM could not be written (xorriso ended with " + std::to_string(rc) + ").");
  }
  // Never over an image that appeared meanwhile.
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, image.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first because unlink may overwrite errno.
    const int e = errno;
    ::unlink(partial.c_str());
    return fail("Cannot write " + image + ": " + std::strerror(e) + ".");
  }
  return 1;
}

int SetProperTftp(const std::string&) {
  // The program at its fixed path is enough; otherwise the command is tried, and any result that
  // is not negative counts as present.
  return ::access("/usr/sbin/in.tftpd", X_OK) == 0 || ExecuteSystemCommand({"in.tftpd", "--version"}) >= 0 ? 1 : 0;
}

}  // namespace nbx::tools
