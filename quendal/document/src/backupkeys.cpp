// The key engine of the manager backup: key files per card slot, the keys archive, the reload of
// key files and the rebinding of the document's objects to the key handles on the card.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "document/backup.h"
#include "backup_internal.h"
#include "document/backuptar.h"
#include "document/resource.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/base/format.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"

namespace fs = std::filesystem;
using nbx::win::BOOL;

namespace {

constexpr unsigned kError = nbx::ui::kMbIconError;
// Cap for slot numbers parsed from file names. It keeps the number within int and far above a real
// slot count, so slotsPresent refuses such a file.
constexpr int kMaxSlotNumber = 1000000;
// First byte of content saved in the LKC2 framing: WriteKeysToFile puts it there and reloadContent
// uses it to choose the reload call.
constexpr unsigned char kLkc2BlobMark = 'V';

// The stored length is capped at the size of the array, and the bytes are taken by length, so an
// identifier needs no terminating zero.
std::string keyId(const CkObjectId& k) { return std::string(k.id, std::min<std::uint32_t>(k.idLength, sizeof k.id)); }
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void reportWarning(const std::string& text) {
  std::ostream** streams = nullptr;
  // The call hands back a null-terminated array of streams. The loop also accepts a null array,
  // and RecordEnd must receive the same array to close the record.
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), DRAVIT_WARNING, reinterpret_cast<const void*>(&reportWarning),
                      "backup", __LINE__, __DATE__, __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(0, streams);
}

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    MessageBoxId2(IDS_CFILE_OPEN_FAILED, path, std::strerror(errno), kError);
    return false;
  }
  // An empty file is a success with empty content, which reloadKeyFile treats as having nothing to
  // reload. On failure the message has already been shown, so callers just stop.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool listTokenKeys(int slot, CkObjectIdList& out) {
  CCryptoSession* s = GetSlotCryptoSession(slot);
  // A slot without a session fails like a listing that fails, so callers need no null check of
  // their own before listing.
  return s && FindAllKeys(static_cast<unsigned long>(*s), true, out);
}

// The slots whose sessions differ: the one LKC4 session, else each LKC2 slot.
int distinctSlotCount() { return CPkcsContext::IsLKC4() ? 1 : GetCryptoSlotCount(); }

// Failed and Cancelled are kept apart because ImportKeysFromArchive goes on with the next key file
// after the first and stops at once after the second.
enum class Reload { Ok, Failed, Cancelled };

// Which old keys a key file replaces and how it is reloaded.
struct ReloadPlan {
  int slot = 0;
  bool zephBaseOnly = false;  // smart-card archives: the slot's ZEPH base keys alone
  bool lkc2Branch = false;    // keys archives: LKC2-saved content migrates on LKC4, 80 cancels
};

CK_RV reloadContent(int slot, std::string& content, bool lkc2Branch) {
  CCryptoSession* s = GetSlotCryptoSession(slot);
  if (!s) return CKR_SLOT_ID_INVALID;
  // Gives the reload calls a non-null pointer even when there is no content.
  static unsigned char none = 0;
  CK_BYTE_PTR data = content.empty() ? &none : reinterpret_cast<CK_BYTE_PTR>(content.data());
  CK_ULONG length = content.size();
  if (!CPkcsContext::IsLKC4())
    return CPkcsContext::GetInstancePkcsContext()->RQ7300_Reload_Keys(s->GetSlotId(), nullptr, 0, data, &length);
  // On LKC4, content that begins with the mark was saved by LKC2 and needs the migrating call. The
  // other LKC4 content, and every file of a plan without lkc2Branch, goes to the plain reload
  // below.
  if (lkc2Branch && content[0] == static_cast<char>(kLkc2BlobMark)) {
    int* stored = GetLkc2MigrationMode();
    // The setting is an int, so a local enum carries the mode through the call. It is written back
    // whatever the result; reloadKeyFile saves it only after a good reload.
    EModeLKC2 mode = static_cast<EModeLKC2>(*stored);
    CK_RV rv = s->VZE_LKC2_Reload_Keys(data, &length, mode);
    *stored = mode;
    return rv;
  }
  return s->VZE_Reload_Keys(nullptr, 0, data, &length);
}

// Reloads one key file. The old candidates (per slot) are listed first; only after a good reload
// are those destroyed whose identifier equals exactly that of a key the reload created, so a failed
// reload keeps the slot's keys.
Reload reloadKeyFile(const ReloadPlan& plan, std::string& content) {
  const int slots = plan.zephBaseOnly ? 0 : distinctSlotCount();
  std::vector<std::pair<int, CkObjectIdList>> candidates;
  auto collect = [&](int s) {
    CkObjectIdList list;
    BOOL ok = plan.zephBaseOnly ? CollectZephBaseKeys(s, list) : CollectKeysToExport(s, list);
    if (!ok) return false;
    // On LKC2 a keys archive replaces only the "zeph" keys. Group and manager keys are dropped
    // from the candidates, so this function never destroys them there.
    if (!CPkcsContext::IsLKC4() && !plan.zephBaseOnly)
      list.remove_if([](const CkObjectId& k) { return !startsWith(keyId(k), "zeph"); });
    candidates.emplace_back(s, std::move(list));
    return true;
  };
  if (plan.zephBaseOnly) {
    if (!collect(plan.slot)) return Reload::Failed;
  } else {
    // Old keys are sought in every distinct slot, not only in the one being reloaded, so a copy in
    // another slot is also replaced.
    for (int s = 0; s < slots; ++s)
      if (!collect(s)) return Reload::Failed;
  }
  CkObjectIdList before, after;
  // This listing must be taken before the reload: new keys are recognised as handles that are in
  // the second listing but not in this one.
  if (!listTokenKeys(plan.slot, before)) return Reload::Failed;

  CK_RV rv = CKR_OK;  // an empty key file holds no key: nothing to reload
  try {
    if (!content.empty()) rv = reloadContent(plan.slot, content, plan.lkc2Branch);
  } catch (const CDravitException&) {
    return Reload::Failed;
  }
  // Only the LKC2 branch treats this code as the user's cancellation; for other plans it is
  // reported like any reload error.
  if (rv == CKR_FUNCTION_CANCELED && plan.lkc2Branch) {
    MessageBoxId(IDS_OPERATION_CANCELED, kError);
    return Reload::Cancelled;
  }
  if (rv != CKR_OK) {
    MessageBoxId1(IDS_RELOAD_KEYS_FAILED, nbx::format("0x%lx", static_cast<unsigned long>(rv)), kError);
    return Reload::Failed;
  }
  if (plan.lkc2Branch) SaveLkc2MigrationModeSetting();
  if (!listTokenKeys(plan.slot, after)) return Reload::Failed;
  // With handles 5 and 6 before and 5, 6 and 9 after, only 9 is new. If its identifier is
  // "zeph01", candidate 5 with the same identifier is destroyed, while candidate 6 with "zeph02"
  // stays.
  std::set<std::uint32_t> old;
  for (const CkObjectId& k : before) old.insert(k.handle);
  std::set<std::string> created;
  std::set<std::uint32_t> createdHandles;
  for (const CkObjectId& k : after)
    if (!old.count(k.handle)) {
      created.insert(keyId(k));
      createdHandles.insert(k.handle);
    }
  try {
    for (auto& [s, list] : candidates) {
      CCryptoSession* session = GetSlotCryptoSession(s);
      for (const CkObjectId& k : list) {
        // The second test keeps a key that this reload created from being destroyed as an old one.
        // It applies only within the reloaded slot, because equal handle numbers in different
        // slots do not mean the same key.
        if (!created.count(keyId(k)) || (s == plan.slot && createdHandles.count(k.handle))) continue;
        CCryptoKey key(k.handle);
        session->Destroy(key);
      }
    }
  } catch (const CDravitException&) {
    // The reload itself has succeeded by now, so the new keys stay on the card, and old ones not
    // yet reached remain beside them.
    MessageBoxId(IDS_LOCAL_CRYPTO_ERROR, kError);
    return Reload::Failed;
  }
  return Reload::Ok;
}

bool writeOwnerOnlyFile(const std::string& path, const std::string& bytes) {
  // Mode 0600 applies from the moment the file is created, so the key data is never readable by
  // others, not even briefly. O_NOFOLLOW makes the call fail if the name is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close stands first so that it runs even after a failed write. Its result counts too, since
  // some write errors are only reported there, and a partial write is a failure.
  return ::close(fd) == 0 && ok;
}

std::string workParent() { return nbx::tools::GetTempWorkDirectory(0, 1); }

void removeTree(const std::string& folder) {
  // The guard lets callers pass the folder of an extraction that created none.
  if (!folder.empty()) nbx::tools::RemoveDirectoryTree(folder);
}

}  // namespace

std::string BackupTarFailureText(const nbx::backup::ExtractResult& r) {
  // An unsafe member is reported through its own text with the error inserted; other failures show
  // the error as it is.
  return r.unsafe ? nbx::insertArgs(ConsoleText::text(IDS_BACKUP_UNSAFE_MEMBER), {r.error}) : r.error;
}

void BackupLogIgnoredMembers(const std::string& archive, const std::vector<std::string>& ignored) {
  for (const std::string& name : ignored)
    reportWarning(nbx::insertArgs(ConsoleText::text(IDS_BACKUP_MEMBER_IGNORED), {name, archive}));
}

namespace {

// Key files of the archive: bare member names ending ".<word>".
nbx::backup::MemberFilter keyFileFilter(const std::string& word) {
  // The word is captured by value because the filter is used after this function has returned.
  // With the word "abc", "Keys_slot_0.abc" is kept, while "sub/Keys.abc" and "Keys.txt" give an
  // empty target.
  return [word](const std::string& name, bool isFolder) -> std::string {
    if (isFolder || name.find('/') != std::string::npos || !endsWith(name, "." + word)) return {};
    return name;
  };
}

// 62811 for the first key file of a slot the workstation lacks.
bool slotsPresent(const std::vector<std::string>& files, const std::string& word) {
  const int n = GetCryptoSlotCount();
  for (const std::string& f : files) {
    int slot = GetSlotFromKeyFileName(f, word);
    // Slots count from 0 in file names and from 1 in the message: with two slots, a file for
    // "_slot_2" is refused with the numbers 3 and 2. A name without a slot number counts as slot 0
    // and passes if there is a slot.
    if (slot >= n) {
      MessageBoxIdNumberPair(IDS_NOT_ENOUGH_CARDS, slot + 1, n, kError);
      return false;
    }
  }
  return true;
}

}  // namespace

// Replaces û with u and é, è, ê with e, and leaves every other character alone, capitals included:
// "février" becomes "fevrier". The keys import compares the result with the original to see
// whether it needs a copy.
std::string FoldAccentedLetters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A text that is valid UTF-8 is folded by characters, any other as Windows-1252 bytes.
  const bool isUtf8 = nbx::backup::IsValidUtf8(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isUtf8) {
      // In UTF-8 the four letters are the byte C3 followed by BB, A9, A8 or AA. The second byte is
      // skipped after a match; any other pair is copied unchanged.
      if (c == 0xC3 && i + 1 < text.size()) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        if (d == 0xBB || d == 0xA9 || d == 0xA8 || d == 0xAA) {
          out += d == 0xBB ? 'u' : 'e';
          ++i;
          continue;
        }
      }
      out += static_cast<char>(c);
    } else {
      // In Windows-1252 the same letters are the single bytes FB, E9, E8 and EA.
      out += c == 0xFB ? 'u' : (c == 0xE9 || c == 0xE8 || c == 0xEA) ? 'e' : static_cast<char>(c);
    }
  }
  return out;
}

// Puts the slot number before the extension: with the word "abc", "Keys.abc" and slot 1 give
// "Keys_slot_1.abc". The first occurrence of the word decides, and if no dot precedes it the path
// comes back unchanged.
std::string GetSlotKeyFileName(const std::string& path, int slot, const std::string& word) {
  std::size_t at = path.find(word);
  if (at == std::string::npos || at == 0 || path[at - 1] != '.') return path;
  return path.substr(0, at - 1) + "_slot_" + std::to_string(slot) + path.substr(at - 1);
}

// Reads back the number written by GetSlotKeyFileName. In "Keys_slot_12.abc" with the word "abc",
// "_slot_" starts at 4, so digits are read from 10 until the dot at 12, giving 12. A name without
// the marker or the word gives slot 0.
int GetSlotFromKeyFileName(const std::string& name, const std::string& word) {
  std::size_t start = name.find("_slot_");
  std::size_t end = name.find(word);
  if (start == std::string::npos || end == std::string::npos || end <= start + 6) return 0;
  long long value = 0;
  for (std::size_t i = start + 6; i < end && i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') break;
    value = value * 10 + (name[i] - '0');
    // Stopping here keeps a long row of digits from overflowing the value.
    if (value > kMaxSlotNumber) return kMaxSlotNumber;
  }
  return static_cast<int>(value);
}

BOOL CollectKeysToExport(int slot, CkObjectIdList& list) {
  list.clear();
  CkObjectIdList all, zeph, groups, manager;
  if (!listTokenKeys(slot, all)) return 0;
  FindKeysWithSpecifiedId(all, "zeph", false, zeph);
  // Other key types under the same prefix are neither exported nor treated as replaceable by an
  // import.
  zeph.remove_if([](const CkObjectId& k) { return k.keyType != CKK_DES3; });
  FindKeysWithSpecifiedId(all, "KBG_", false, groups);
  // The manager key is "KNBX" exactly: an identifier that is only a beginning of it (an empty one
  // included) is another object.
  FindKeysWithSpecifiedId(all, "KNBX", true, manager);
  manager.remove_if([](const CkObjectId& k) { return keyId(k) != "KNBX"; });
  // The order of the list is the order in which WriteKeysToFile stores the keys: "zeph" keys,
  // group keys, then the manager key.
  list.splice(list.end(), zeph);
  list.splice(list.end(), groups);
  list.splice(list.end(), manager);
  return 1;
}

// Selects the same "zeph" keys as CollectKeysToExport, without group or manager keys. A smart-card
// import uses it so that only base keys of the slot can be replaced.
BOOL CollectZephBaseKeys(int slot, CkObjectIdList& list) {
  list.clear();
  CkObjectIdList all;
  if (!listTokenKeys(slot, all)) return 0;
  FindKeysWithSpecifiedId(all, "zeph", false, list);
  list.remove_if([](const CkObjectId& k) { return k.keyType != CKK_DES3; });
  return 1;
}

BOOL WriteKeysToFile(int slot, const CkObjectIdList& list, std::string& bytes) {
  // The session is used without a null check, so the caller must have listed this slot
  // successfully first, as ExportKeysToArchive does.
  CCryptoSession* session = GetSlotCryptoSession(slot);
  try {
    // Keys are saved one at a time and appended, so on LKC2 each key gets a frame of its own. An
    // empty list leaves the bytes empty, which an import accepts as a file without keys.
    for (const CkObjectId& k : list) {
      CK_OBJECT_HANDLE h = k.handle;
      const bool lkc4 = CPkcsContext::IsLKC4();
      CBuffer saved = lkc4 ? session->SaveSecretKeysWithHandles(&h, 1) : CCryptoSession::SaveSecretKeysWithHandles(slot, &h, 1);
      // Data that already starts with the mark is not framed a second time.
      if (!lkc4 && (saved.Size() == 0 || saved.Data()[0] != kLkc2BlobMark)) {
        // The LKC2 reload reads its own framing: the mark and the records' 4-byte big-endian length.
        const std::size_t n = saved.Size();
        // For 300 bytes of records, 0x012C, the header is 'V', 0, 0, 1, 0x2C.
        const char head[5] = {static_cast<char>(kLkc2BlobMark), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                              static_cast<char>(n >> 8), static_cast<char>(n)};
        bytes.append(head, sizeof head);
      }
      bytes.append(reinterpret_cast<const char*>(saved.Data()), saved.Size());
    }
  } catch (const CDravitException&) {
    MessageBoxId(IDS_LOCAL_CRYPTO_ERROR, kError);
    return 0;
  }
  return 1;
}

BOOL ExportKeysToArchive(const std::string& archivePath) {
  const fs::path archive(archivePath);
  std::string base = archive.filename().string();
  // Turns the archive's name into the name of the key files inside it, because keyFileFilter
  // accepts only members that end in the key file word.
  for (std::size_t at = base.find("mkb"); at != std::string::npos; at = base.find("mkb", at + 4))
    base.replace(at, 3, nbx::backup::kKeyFileWord);
  const std::string folder = nbx::backup::MakePrivateFolder(workParent());
  if (folder.empty()) {
    MessageBoxId2(IDS_CFILE_OPEN_FAILED, workParent(), std::strerror(errno), kError);
    return 0;
  }
  std::vector<nbx::backup::TarSource> members;
  BOOL ok = 1;
  // Writes one file per slot, even for a slot without keys. Failures leave the loop with break
  // instead of return, so that the private folder with the key data is removed below.
  for (int slot = 0; ok && slot < GetCryptoSlotCount(); ++slot) {
    const std::string name = GetSlotKeyFileName(base, slot);
    const std::string path = folder + "/" + name;
    CkObjectIdList keys;
    std::string bytes;
    ok = CollectKeysToExport(slot, keys) && WriteKeysToFile(slot, keys, bytes);
    if (!ok) break;
    if (!writeOwnerOnlyFile(path, bytes)) {
      MessageBoxId2(IDS_CFILE_OPEN_FAILED, path, std::strerror(errno), kError);
      ok = 0;
      break;
    }
    members.push_back({name, path});
  }
  std::string error;
  // The archive is written only when all slots have been collected, so a slot that fails leaves
  // the target path untouched.
  if (ok && !nbx::backup::WriteTarArchive(archivePath, members, {}, error)) {
    MessageBoxId1(IDS_TAR_FAILED, error, kError);
    ok = 0;
  }
  removeTree(folder);
  return ok;
}

BOOL ImportKeysFromArchive(const std::string& archivePath) {
  const std::string word = nbx::backup::kKeyFileWord;
  auto r = nbx::backup::ExtractTarArchive(archivePath, workParent(), keyFileFilter(word));
  if (r.status == nbx::backup::TarStatus::NotAnArchive) {
    // A keys backup made without an archive: one key file of slot 0.
    removeTree(r.folder);
    std::string content;
    if (!readWholeFile(archivePath, content)) return 0;
    // The default plan means slot 0 without the LKC2 branch, so on LKC4 even marked content goes
    // to the plain reload.
    ReloadPlan plan;
    Reload result = reloadKeyFile(plan, content);
    if (result != Reload::Ok) return 0;
    RebindKeysAfterImport();
    return 1;
  }
  if (r.status != nbx::backup::TarStatus::Ok) {
    MessageBoxId1(IDS_TAR_FAILED, BackupTarFailureText(r), kError);
    removeTree(r.folder);
    return 0;
  }
  BackupLogIgnoredMembers(archivePath, r.ignored);
  // Checked before any key is reloaded, so too few cards leave all keys as they were. LKC4 skips
  // the test because there every file goes to slot 0.
  if (!CPkcsContext::IsLKC4() && !slotsPresent(r.extracted, word)) {
    removeTree(r.folder);
    return 0;
  }
  BOOL ok = 1;
  for (const std::string& name : r.extracted) {
    const std::string path = r.folder + "/" + name;
    std::string content;
    if (!readWholeFile(path, content)) {
      ok = 0;
      break;
    }
    // The extracted key file is deleted once its content is in memory, before the reload.
    fs::remove(path);
    ReloadPlan plan;
    // On LKC4 the slot number in the name is ignored, so the files of several LKC2 slots all end
    // up in the one session.
    plan.slot = CPkcsContext::IsLKC4() ? 0 : GetSlotFromKeyFileName(name, word);
    plan.lkc2Branch = true;
    Reload result = reloadKeyFile(plan, content);
    if (result == Reload::Cancelled) {
      ok = 0;
      break;
    }
    if (result == Reload::Failed) {
      ok = 0;  // the other files are still imported
      continue;
    }
    // Runs after each good file rather than once at the end: the reload may have destroyed keys
    // whose handles the document still holds, and a later file may fail or be cancelled.
    RebindKeysAfterImport();
  }
  removeTree(r.folder);
  return ok;
}

BOOL ImportSmartCardKeysFromArchive(const std::string& archivePath) {
  const std::string word = nbx::backup::kSmartCardKeyFileWord;
  auto r = nbx::backup::ExtractTarArchive(archivePath, workParent(), keyFileFilter(word));
  // A file that is not an archive is an error here; the single key file accepted by
  // ImportKeysFromArchive has no counterpart for smart-card keys.
  if (r.status != nbx::backup::TarStatus::Ok) {
    MessageBoxId1(IDS_TAR_FAILED, BackupTarFailureText(r), kError);
    removeTree(r.folder);
    return 0;
  }
  BackupLogIgnoredMembers(archivePath, r.ignored);
  if (r.extracted.empty()) {
    MessageBoxId1(IDS_BACKUP_NO_KEY_FILE, archivePath, kError);
    removeTree(r.folder);
    return 0;
  }
  // The slot test applies in every mode, because the slot number in the file name is used as it
  // stands below.
  BOOL ok = slotsPresent(r.extracted, word);
  // Stops at the first file that fails, unlike the keys import, which carries on with the others.
  for (std::size_t i = 0; ok && i < r.extracted.size(); ++i) {
    const std::string& name = r.extracted[i];
    std::string content;
    if (!readWholeFile(r.folder + "/" + name, content)) {
      ok = 0;
      break;
    }
    ReloadPlan plan;
    plan.slot = GetSlotFromKeyFileName(name, word);
    plan.zephBaseOnly = true;
    ok = reloadKeyFile(plan, content) == Reload::Ok;
  }
  if (ok) RebindZephDevicesToSlots();
  removeTree(r.folder);
  return ok;
}

BOOL RebindZephDevicesToSlots() {
  const int n = GetCryptoSlotCount();
  CZephDevice::List* devices = GetZephDeviceList();
  // Having no device list is not an error: there is nothing to rebind.
  if (!devices) return 1;
  const CBaseKeyIndexScope keyIndex;
  for (CZephDevice* device : *devices) {
    if (!device->IsSmartCardMode()) continue;
    // Remembered before the lookup, because the comparison below tells from it whether the lookup
    // moved the device to another slot.
    const int previous = device->GetSlotNumber();
    // Slots are tried from 0 upwards and the search ends at the first one where the lookup
    // succeeds, so the lowest matching slot wins.
    for (int slot = 0; slot < n; ++slot)
      if (device->LookUpBaseKeys(slot)) break;
    // A device that stays in its slot is left alone, so an import that moves nothing does not mark
    // the document as modified through this function.
    if (device->GetSlotNumber() != previous) {
      SetDocumentModified();
      device->InitSlotResources();
    }
  }
  return 1;
}

BOOL RebindKeysAfterImport() {
  // The devices' base keys and the client groups' keys: one listing of the card answers them all.
  const CBaseKeyIndexScope keyIndex;
  // The result is not tested because this function returns 1 on every path.
  RebindZephDevicesToSlots();
  const int n = GetCryptoSlotCount();
  try {
    // Every group is looked up by its label in every slot that has a session; slots without one
    // keep what the group already holds for them.
    if (CVpnClientGroup::List* groups = CVpnClientGroup::GetListOfKind(1))
      for (CVpnClientGroup* group : *groups)
        for (int slot = 0; slot < n; ++slot)
          if (CCryptoSession* s = GetSlotCryptoSession(slot)) group->SetSlotKey(slot, s->Find(group->GetKeyLabel()));
    // Renews the manager key's handle for each slot. The length 4 keeps the terminating zero out
    // of the identifier, matching the exact "KNBX" that CollectKeysToExport requires.
    for (int slot = 0; slot < n; ++slot)
      if (CCryptoSession* s = GetSlotCryptoSession(slot))
        SetSlotManagerKey(slot, s->Find(CBuffer("KNBX", 4)).GetHandle());
  } catch (const CDravitException&) {
    // One exception ends the whole rebinding, so groups and slots already handled keep their new
    // keys and the rest keep their previous ones.
    MessageBoxId(IDS_LOCAL_CRYPTO_ERROR, kError);
    return 0;
  }
  return 1;
}
