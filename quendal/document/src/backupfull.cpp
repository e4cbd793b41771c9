// The full manager backup: the keys archive, the users and profiles, the program's folders and the
// serial lists in one archive, and their restore.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "backup_internal.h"
#include "document/backup.h"
#include "document/backuptar.h"
#include "document/resource.h"
#include "model/services.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"

namespace fs = std::filesystem;
using nbx::win::BOOL;
using nbx::win::DWORD;

namespace {

constexpr unsigned kFullError = nbx::ui::kMbIconError;
// These names serve both as folders below the application folder and as member names in the
// archive. Export, the extraction filter and restore all use this table, so a renamed entry makes
// older archives lose that folder on import.
const char* const kBackupFolders[3] = {"Configuration", "Device Updates", "LKC2 key"};
// The order matters: GetBackupSerialListPath takes an index from 0 to 2 into this table, and the
// export and restore loops count through the same range.
const char* const kSerialListNames[3] = {"toregister.sn", "serial.bl", "serial.wl"};
constexpr const char* kSerialFolder = "CikRegister";

std::string appFolder() { return nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory(); }

// The size test comes first because the subtraction would wrap around for a string shorter than
// the suffix.
bool hasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Returns the whole string when there is no slash, and an empty one when the path ends in a slash.
std::string baseName(const std::string& path) {
  std::size_t at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Where a member of a full backup goes in the extraction folder; empty for an unknown member.
std::string fullBackupTarget(const std::string& name, bool isFolder) {
  const bool topLevel = name.find('/') == std::string::npos;
  // ImportAll later looks for these two files by the extensions in the string table, so those
  // texts must agree with the literals here. A keys archive inside a folder is not taken for the
  // main one.
  if (topLevel && !isFolder && (hasSuffix(name, ".mkb") || hasSuffix(name, ".epr"))) return name;
  for (const char* folder : kBackupFolders) {
    const std::string f = folder;
    // The slash is part of the prefix, so "Configuration/a.xml" is accepted but
    // "Configuration2/a.xml" is not.
    if (name == f || name.rfind(f + "/", 0) == 0) return name;
  }
  // Serial lists are recognised by file name at any depth and moved to one place: "old/serial.wl"
  // is extracted as "CikRegister/serial.wl", where ImportAll expects it.
  if (!isFolder)
    for (const char* list : kSerialListNames)
      if (baseName(name) == list) return std::string(kSerialFolder) + "/" + list;
  return {};
}

// Only top-level files count, so "Configuration/old.mkb" is never picked as the keys archive. The
// first match in extraction order wins, and an empty result means there is none.
std::string firstWithSuffix(const std::vector<std::string>& files, const std::string& suffix) {
  for (const std::string& f : files)
    if (f.find('/') == std::string::npos && hasSuffix(f, suffix)) return f;
  return {};
}

bool copyFileReplacing(const std::string& from, const std::string& to, std::error_code& ec) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  // Replaces the mode of the copied file with read and write for the owner alone. If this fails
  // the function returns false although the content is already in place.
  if (!ec) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
  return !ec;
}

}  // namespace

std::string GetBackupSerialListPath(int index) {
  // An index outside the table gives an empty path. For a valid one the folder is created on the
  // way, so ImportAll can copy straight into it; a failure to create it is ignored here and shows
  // up when the file is copied.
  if (index < 0 || index > 2) return {};
  std::string folder = nbx::tools::GetVeldmarkCommonDirectory(0, 1) + "/" + kSerialFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder + "/" + kSerialListNames[index];
}

BOOL ExportAll(const ExportAllParams& p) {
  CQuendalApp* app = GetQuendalApp();
  CCryptoSession* session = GetSlotCryptoSession(0);
  if (!app || !session) return 0;
  // Everything in the temporary folder is deleted here and again on every later exit, so it must
  // hold nothing that has to be kept.
  nbx::tools::CleanDirectory(p.tempFolder);
  // Everything is staged in a private folder of the temporary folder.
  const std::string staging = nbx::backup::MakePrivateFolder(p.tempFolder);
  auto fail = [&] {
    nbx::tools::CleanDirectory(p.tempFolder);
    return BOOL(0);
  };
  if (staging.empty()) {
    MessageBoxId2(IDS_CFILE_OPEN_FAILED, p.tempFolder, std::strerror(errno), kFullError);
    return fail();
  }
  const std::string keysPath = staging + "/" + baseName(p.keysArchivePath);
  if (!ExportKeysToArchive(keysPath)) return fail();
  const std::string usersPath = FoldAccentedLetters(GetRightsBackupFilePath(staging));
  // This call reports success as 0, unlike the BOOL functions around it.
  if (SaveExportedProfilesAndUsersToFile(*session, usersPath, app->m_ProfileList, app->m_UserList, 0, 0, 0) != 0) {
    MessageBoxId(IDS_USERS_EXPORT_FAILED, kFullError);
    return fail();
  }
  // Both files are stored under bare names at the top level, the only place where the restore
  // looks for them.
  std::vector<nbx::backup::TarSource> members = {{baseName(keysPath), keysPath}, {baseName(usersPath), usersPath}};
  for (const char* folder : kBackupFolders) {
    const std::string source = appFolder() + folder;
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link to a folder is skipped as well.
    if (!fs::is_directory(fs::symlink_status(source, ec))) continue;  // a missing folder stays absent
    const std::string target = staging + "/" + folder;
    // Cleared so that the message cannot show an error left by an earlier call. If the copy fails
    // without setting errno, EIO is reported instead.
    errno = 0;
    if (!nbx::tools::CopyDirectory(source, target, 1)) {
      MessageBoxId2(IDS_BACKUP_COPY_FOLDER_FAILED, source, std::strerror(errno ? errno : EIO), kFullError);
      return fail();
    }
    members.push_back({folder, target});
  }
  // The lists are archived from their own location without a staged copy. Missing lists and links
  // are left out, and the restore accepts their absence.
  for (int i = 0; i < 3; ++i) {
    const std::string path = GetBackupSerialListPath(i);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(path, ec)))
      members.push_back({std::string(kSerialFolder) + "/" + kSerialListNames[i], path});
  }
  std::string error;
  if (!nbx::backup::WriteTarArchive(p.archivePath, members, "." + ConsoleText::text(IDS_MKFB_EXTENSION), error)) {
    MessageBoxId1(IDS_TAR_FAILED, error, kFullError);
    return fail();
  }
  nbx::tools::CleanDirectory(p.tempFolder);
  return 1;
}

// Restores in a fixed order: keys, users and profiles, program folders, serial lists. A failure
// stops the sequence and empties the temporary folder, but what earlier steps have restored stays
// in effect.
BOOL ImportAll(const ImportAllParams& p) {
  CQuendalApp* app = GetQuendalApp();
  CCryptoSession* session = GetSlotCryptoSession(0);
  if (!app || !session) return 0;
  const std::string archive = p.folder + "/" + p.name;
  nbx::tools::CleanDirectory(p.tempFolder);
  auto r = nbx::backup::ExtractTarArchive(archive, p.tempFolder, fullBackupTarget);
  auto fail = [&] {
    nbx::tools::CleanDirectory(p.tempFolder);
    return BOOL(0);
  };
  if (r.status != nbx::backup::TarStatus::Ok) {
    MessageBoxId1(IDS_TAR_FAILED, BackupTarFailureText(r), kFullError);
    return fail();
  }
  BackupLogIgnoredMembers(archive, r.ignored);
  const std::string keys = firstWithSuffix(r.extracted, "." + ConsoleText::text(IDS_MKB_EXTENSION));
  if (keys.empty()) {
    MessageBoxId1(IDS_BACKUP_NO_KEYS_ARCHIVE, archive, kFullError);
    return fail();
  }
  // The inner archive is unpacked by the key engine in a work folder of its own. It returns 0 even
  // when only one of several key files failed, and the users are then not restored.
  if (!ImportKeysFromArchive(r.folder + "/" + keys)) return fail();
  std::error_code ec;
  // The keys archive is deleted as soon as it has been imported, so it does not stay on disk
  // during the remaining steps. The error code is ignored because the final cleanup covers the
  // same folder.
  fs::remove(r.folder + "/" + keys, ec);
  const std::string users = firstWithSuffix(r.extracted, "." + ConsoleText::text(IDS_EPR_EXTENSION));
  if (users.empty()) {
    MessageBoxId1(IDS_BACKUP_NO_USERS_FILE, archive, kFullError);
    return fail();
  }
  // The shared setting is an int while the call takes the enum, so a local carries the value in
  // and back out. It is the same setting that reloadContent updates during the keys import, and it
  // is saved only once the users are restored.
  int* mode = GetLkc2MigrationMode();
  EModeLKC2 m = static_cast<EModeLKC2>(*mode);
  int restored = RestoreExportedProfilesAndUsersFromFile(*session, r.folder + "/" + users, app->m_ProfileList,
                                                         app->m_UserList, 0, 0, 0, m);
  *mode = m;
  if (restored != 0) {
    MessageBoxId(IDS_USERS_IMPORT_FAILED, kFullError);
    return fail();
  }
  SaveLkc2MigrationModeSetting();
  fs::remove(r.folder + "/" + users, ec);
  for (const char* folder : kBackupFolders) {
    const std::string source = r.folder + "/" + folder;
    // A folder the archive does not contain is skipped, leaving the installed one as it is.
    if (!fs::is_directory(fs::symlink_status(source, ec))) continue;
    const std::string target = appFolder() + folder;
    errno = 0;
    if (!nbx::tools::MoveDirectory(source, target, 1)) {
      MessageBoxId3(IDS_BACKUP_MOVE_FAILED, source, target, std::strerror(errno ? errno : EIO), kFullError);
      return fail();
    }
  }
  for (int i = 0; i < 3; ++i) {
    // This is the place fullBackupTarget assigns to a list, wherever it stood in the archive.
    const std::string source = r.folder + "/" + kSerialFolder + "/" + kSerialListNames[i];
    if (!fs::is_regular_file(fs::symlink_status(source, ec))) continue;
    const std::string target = GetBackupSerialListPath(i);
    if (!copyFileReplacing(source, target, ec)) {
      MessageBoxId3(IDS_BACKUP_MOVE_FAILED, source, target, ec.message(), kFullError);
      return fail();
    }
  }
  nbx::tools::CleanDirectory(p.tempFolder);
  return 1;
}

// Works on its own copy of the parameters and turns the result into exit code 1 or 0, the values
// finishCommand tells apart.
DWORD ExportAllThread(void* params) {
  const ExportAllParams p = *static_cast<const ExportAllParams*>(params);
  return ExportAll(p) ? 1 : 0;
}

DWORD ImportAllThread(void* params) {
  const ImportAllParams p = *static_cast<const ImportAllParams*>(params);
  return ImportAll(p) ? 1 : 0;
}
