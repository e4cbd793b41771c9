// Export and import of a domain's users, profiles and rights keys ("*.epr" files).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/time.h"
#include "rq7300tools/rq7300tools.h"
#include "fileforms.h"
#include "rq_internal.h"
#include "rq_keys.h"

namespace {

// A file dialog of the presenter; nullopt when the operator closed it without a file.
std::optional<std::string> ChooseFile(bool save, unsigned titleId, const std::string& initial) {
  nbx::ui::FileRequest r;
  r.save = save;
  r.caption = rq::RqText::text(titleId);
  r.filter = rq::RqText::text(IDS_EXPORT_FILTER);
  r.initialPath = initial;
  return nbx::ui::presenter().chooseFile(r);
}

}  // namespace

// The long date follows the locale and has no fixed length, so it is cut to 128 bytes before it
// goes into the path text.
std::string GetRightsBackupFilePath(const std::string& folder) {
  std::string date = nbx::time::formatLocaleLongDate(nbx::time::now());
  if (date.size() > 128) date.resize(128);
  return nbx::paths::fromSystem(nbx::insertArgs(rq::RqText::text(IDS_BACKUP_PATH), {folder, date}));
}

// Returns 0 only when the whole file was read and a non-empty data part could be split off. An
// empty keys part still gives 0; the restore refuses it later through ExportPartsAreFramed.
int ReadExportFile(const std::string& path, CBuffer& data, CBuffer& keys) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::vector<unsigned char> bytes;
  unsigned char chunk[8192];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // A short read looks the same at end of file and on an error, so the error flag, taken before
  // the close, decides whether the bytes may be used.
  if (failed) return -1;
  SplitExportParts(bytes.data(), bytes.size(), data, keys);
  // The raw bytes include the keys part, which now has its own buffer, so this copy is wiped
  // before it is released.
  SafeErase(bytes.data(), bytes.size());
  return data.IsEmpty() ? -1 : 0;
}

// Builds the whole file in memory: keys from the card, then the sealed data, then both merged
// behind a length. The target path is touched only in the last step, so a failed key export or
// encoding leaves an earlier file as it was.
int SaveExportedProfilesAndUsersToFile(CCryptoSession& session, const std::string& path, CProfileList& profiles,
                                       CUserList& users, int domain, int lkc1Format, int /*option*/) {
  CBuffer keys, data, image;
  if (SaveRightsKeysToBuffer(session, keys, domain, lkc1Format) != 0) return -1;
  if (EncodeProfilesAndUsers(session, profiles, users, domain, data) != 0) return -1;
  MergeExportParts(data, keys, image);
  SafeErase(keys.Data(), keys.Size());
  bool ok = nbx::files::replaceFile(path, rq::Bytes(image));
  // The image holds a second copy of the keys part and is wiped whether or not the write
  // succeeded.
  SafeErase(image.Data(), image.Size());
  return ok ? 0 : -1;
}

// Returns 0 when the file was written, -1 on failure and -2 when the operator chose no file.
// ImportRights relies on the difference between -1 and -2.
int ExportRights(CCryptoSession& session, const std::string& folder, CProfileList& profiles, CUserList& users,
                 int domain, int lkc1Format, QWidget* /*parent*/) {
  auto path = ChooseFile(true, lkc1Format ? IDS_EXPORT_LKC1_TITLE : IDS_EXPORT_TITLE, GetRightsBackupFilePath(folder));
  if (!path || path->empty()) return -2;
  // The save renews the rights keys, so it must come before the export collects them; in the other
  // order the file would carry keys that the save then drops. It also comes after the dialog, so a
  // cancelled export saves nothing.
  if (SaveProfilesAndUsers(session, profiles, users, domain) != 0) return -1;
  if (SaveExportedProfilesAndUsersToFile(session, *path, profiles, users, domain, lkc1Format) == -1) return -1;
  JournalExportUsersAndProfiles(*path, profiles, users, lkc1Format);
  return 0;
}

// Takes the domain as its enum type and forwards it as the int the other overload works with; the
// results are the same.
int ExportRights(CCryptoSession& session, const std::string& folder, CProfileList& profiles, CUserList& users,
                 int /*option*/, deviceRightsType domain, int lkc1Format, QWidget* parent) {
  return ExportRights(session, folder, profiles, users, static_cast<int>(domain), lkc1Format, parent);
}

// Tells the file's keys from those already on the card by comparing handles before and after
// loading, then decodes with the new ones only. Returns 0 or -1.
int RestoreExportedProfilesAndUsersFromFile(CCryptoSession& session, const std::string& path, CProfileList& profiles,
                                            CUserList& users, int domain, int lkc1Format, EModeLKC2& mode) {
  if (!IsValidRightsDomain(domain)) return -1;
  CBuffer data, keys;
  if (ReadExportFile(path, data, keys) != 0) return -1;
  // A damaged file is refused before the card is touched; the file's keys are loaded beside the keys
  // "users.pro" is sealed with, and those go only once the file's seal and data have been read.
  if (!rq::ExportPartsAreFramed(data, keys)) {
    SafeErase(keys.Data(), keys.Size());
    return -1;
  }
  // Index 0 stands for the signature keys and index 1 for the encryption keys in this array and in
  // before, after and loaded.
  const char* labels[2] = {GetRightsSignatureLabel(domain), GetRightsEncryptionLabel(domain)};
  std::vector<CK_OBJECT_HANDLE> before[2], after[2], loaded[2];
  for (int i = 0; i < 2; ++i)
    if (!rq::FindAllKeysWithId(session, labels[i], before[i])) return -1;
  int r = rq::ReloadRightsKeys(session, keys, domain, lkc1Format, mode);
  SafeErase(keys.Data(), keys.Size());
  // Runs even when the reload failed, so that keys it had already placed on the card are found and
  // can be dropped. With handles {5, 6} before and {5, 6, 9} after, loaded becomes {9}.
  for (int i = 0; i < 2; ++i) {
    rq::FindAllKeysWithId(session, labels[i], after[i]);
    for (CK_OBJECT_HANDLE h : after[i])
      if (std::find(before[i].begin(), before[i].end(), h) == before[i].end()) loaded[i].push_back(h);
  }
  // Always yields -1, so a failing step can clean up and return in one statement.
  auto dropLoaded = [&] {
    rq::DestroyKeys(session, loaded[0]);
    rq::DestroyKeys(session, loaded[1]);
    return -1;
  };
  if (r != 0) return dropLoaded();
  if (rq::DecodeWithKeys(session, data, domain, loaded[0], loaded[1], profiles, users) != 0) return dropLoaded();
  // The save renews the keys and drops both the old and the loaded ones once the new file is written.
  if (SaveProfilesAndUsers(session, profiles, users, domain) != 0) return -1;
  return 0;
}

int RestoreExportedProfilesAndUsersFromFile(CCryptoSession& session, const std::string& path, CProfileList& profiles,
                                            CUserList& users, int domain, int lkc1Format, int /*option*/,
                                            EModeLKC2& mode) {
  return RestoreExportedProfilesAndUsersFromFile(session, path, profiles, users, domain, lkc1Format, mode);
}

int ImportRights(CCryptoSession& session, const std::string& folder, CProfileList& profiles, CUserList& users,
                 int domain, int lkc1Format, QWidget* parent, EModeLKC2& mode) {
  using namespace nbx::ui;
  // A "no" goes straight on to the import. After a "yes", a failed backup (-1) stops the import,
  // while a cancelled file dialog (-2) lets it continue without a backup.
  if (rq::RqText::message(IDS_BACKUP_BEFORE_IMPORT, kMbYesNo | kMbIconWarning) == kIdYes) {
    int r = ExportRights(session, folder, profiles, users, domain, 0, parent);
    if (r == -1) return -1;
    if (r == 0) rq::RqText::message(IDS_SAVED, kMbOk | kMbIconInformation);
  }
  auto path = ChooseFile(false, lkc1Format ? IDS_IMPORT_LKC1_TITLE : IDS_IMPORT_TITLE, nbx::paths::join(folder, rq::RqText::text(IDS_EXPORT_PATTERN)));
  if (!path || path->empty()) return -2;
  CBuffer data, keys;
  // This first read only checks that the file opens and splits into parts. The restore reads it
  // again from the path, so the keys obtained here are wiped at once.
  if (ReadExportFile(*path, data, keys) != 0) return -1;
  SafeErase(keys.Data(), keys.Size());
  if (RestoreExportedProfilesAndUsersFromFile(session, *path, profiles, users, domain, lkc1Format, mode) != 0)
    return -1;
  // Journaled only after the restore has also saved the new lists.
  JournalImportUsersAndProfiles(*path, lkc1Format);
  return 0;
}
