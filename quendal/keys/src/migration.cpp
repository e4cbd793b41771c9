// The LKC2 ZRT key CD-ROM migration on an LKC4 card.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/accessors.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "keys/installed.h"
#include "keys/keymedia.h"
#include "keys/resource.h"
#include "internal.h"
#include "keys/zrtkeys.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"

using nbx::ui::kMbIconError;

using nbx::keys::ErrorCode;
using nbx::keys::MainSession;

namespace {

// Usage flags cleared on the six secrets, in this order.
constexpr int kFlagOrder[] = {ZrtMastCa, ZrtMastCc, ZrtMastTa, ZrtMastTc, ZrtAuthCli, ZrtDcikMas};
// Save and removal order: the secrets from KMASTTC back, then the pairs' private keys.
constexpr int kSaveOrder[] = {ZrtMastTc, ZrtMastTa, ZrtMastCc, ZrtMastCa, ZrtDcikMas, ZrtAuthCli, ZrtTcikPrivate,
                              ZrtPersPrivate};
constexpr int kPublicHalves[] = {ZrtTcikPublic, ZrtPersPublic};
// A reload result of this value is reported as a cancelled operation, not as a failed reload with
// its code.
constexpr int kRsaCancelled = 80;

// The label of a row column.
const char* Label(int column) {
  // Columns 0 to 3 hold two handles per pair, so halving gives the pair's label: columns 2 and 3
  // both give label 1. From column 4 on there is one handle per secret, so column 4 gives label 2.
  if (column < 4) return kZrtKeyLabels[column / 2];
  return kZrtKeyLabels[column - 2];
}

// Lives on BurnCdrom's stack and reaches the worker by pointer, so BurnCdrom must outwait the
// thread. The result and error are valid only after that wait.
struct BurnThreadParams {
  const void* window = nullptr;
  std::string folder;
  int result = 0;
  std::string error;
};

nbx::win::DWORD BurnCdromThread(void* param) {
  // The thread object must outlive this function: BurnCdrom still waits on its handle and, when
  // there is no application object, deletes it itself.
  nbx::win::CurrentThread()->m_bAutoDelete = false;
  auto* p = static_cast<BurnThreadParams*>(param);
  p->result = nbx::tools::BurnCDROM(p->folder, p->window, &p->error);
  return 1;
}

}  // namespace

// Sorting the names makes the order of the blob independent of the directory order. The result is
// 0 only when a file named after a key reads as empty; a folder without such files gives 1 and an
// empty blob. On return `last` is the file that failed, or the last sorted name that is not an
// identification file, even if it is no key file.
int ConcatenateLkc2KeyFiles(const std::string& keysFolder, CBuffer& blob, std::string& last) {
  blob = CBuffer();
  last.clear();
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(keysFolder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == kZrtIdentificationFile || name == kZrtIdentificationFile2) continue;
    last = nbx::paths::join(keysFolder, name);
    if (ZrtKeyLabelIndex(name) < 0) continue;
    CBuffer bytes = ReadKeyFile(last);
    if (bytes.IsEmpty()) return 0;
    blob += bytes;
  }
  return 1;
}

// The label is appended to the folder as it stands, so the folder must end in a slash. Keys that
// are not on the card are skipped, so a result of 1 does not mean that eight files were written.
int SaveMigratedKeys(const std::string& folder) {
  try {
    CCryptoSession* s = MainSession();
    if (!s) throw CDravitException();
    CCryptoKey row[kZrtKeyHandleCount];
    FindZrtKeys(*s, row);
    for (int column : kSaveOrder) {
      if (row[column] == 0) continue;
      const CK_OBJECT_HANDLE h = row[column];
      const bool pair = column < 4;
      // A pair is saved through the handle of its private key and ends up in one file under the
      // pair's label.
      CBuffer blob = pair ? s->SaveKeyWithHandle(0, &h, 3) : s->SaveSecretKeysWithHandles(&h, 1);
      const std::string path = folder + Label(column);
      if (WriteKeyFile(path, blob.Data(), blob.Size()) != 0) {
        KeysText::message(IDS_CANNOT_WRITE_FILE, kMbIconError, {path});
        return 0;
      }
    }
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_CRYPTO_ERROR, kMbIconError);
    return 0;
  }
  return 1;
}

// Zero handles are skipped, so this also works as a clean-up after a reload that brought only some
// of the keys.
int DestroyMigratedKeys() {
  try {
    CCryptoSession* s = MainSession();
    if (!s) throw CDravitException();
    CCryptoKey row[kZrtKeyHandleCount];
    FindZrtKeys(*s, row);
    for (int column : kSaveOrder)
      if (row[column] != 0) s->Destroy(row[column]);
    // The public halves the reload brought go too: left behind, they would pair with the private keys
    // put back after the run.
    for (int column : kPublicHalves)
      if (row[column] != 0) s->Destroy(row[column]);
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_CRYPTO_ERROR, kMbIconError);
    return 0;
  }
  return 1;
}

int BurnCdrom(const std::string& folder, std::string& error) {
  CQuendalApp* app = GetQuendalApp();
  BurnThreadParams params;
  params.window = app ? app->GetMainFrame() : nullptr;
  params.folder = folder;
  nbx::win::WinThread* thread = BeginThreadOrExit(&BurnCdromThread, &params);
  int count = 1;
  if (app) {
    app->WaitForMultiThreads(count, &thread);
  } else {
    nbx::win::WaitForSingleObject(thread->m_hThread, nbx::win::INFINITE);
    delete thread;
  }
  error = params.error;
  return params.result;
}

// The migrated keys are on the card only from the reload to DestroyMigratedKeys, which runs before
// the burning so that the caller can put the earlier keys back. The result is 0 on failure,
// otherwise what the burning returned.
int MigrateLkc2Keys(const std::string& drive, const std::string& workFolder, std::string& burnError) {
  const std::string keys = nbx::paths::join(workFolder, kKeysFolder);
  CBuffer blob;
  std::string last;
  if (!ConcatenateLkc2KeyFiles(keys, blob, last)) {
    nbx::tools::CleanDirectory(workFolder);
    return 0;
  }
  CK_RV rv;
  try {
    CCryptoSession* s = MainSession();
    if (!s) throw CDravitException();
    int* stored = GetLkc2MigrationMode();
    EModeLKC2 mode = static_cast<EModeLKC2>(stored ? *stored : -1);
    // With an empty blob the reload still gets a valid address, that of this byte, and a length of
    // 0.
    static unsigned char none = 0;
    CK_ULONG length = blob.Size();
    rv = s->VZE_LKC2_Reload_Keys(blob.IsEmpty() ? &none : blob.Data(), &length, mode);
    if (stored) *stored = mode;
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, kMbIconError);
    nbx::tools::CleanDirectory(workFolder);
    return 0;
  }
  // The files copied from the CD must go before SaveMigratedKeys writes to the same folder, or
  // leftovers would be burnt beside the new key files.
  nbx::tools::CleanDirectory(keys);
  if (rv == kRsaCancelled) {
    KeysText::message(IDS_KEYS_OPERATION_CANCELED, kMbIconError);
    return 0;
  }
  if (rv != CKR_OK) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(rv));
    KeysText::message(IDS_RELOAD_KEY_FAILED, kMbIconError, {last, code});
    return 0;
  }
  SaveLkc2MigrationModeSetting();
  try {
    CCryptoSession* s = MainSession();
    CK_BBOOL no = CK_FALSE;
    // The six entries share one CK_FALSE byte, so a single call turns off every usage listed here.
    CK_ATTRIBUTE flags[] = {{CKA_ENCRYPT, &no, 1}, {CKA_DECRYPT, &no, 1}, {CKA_SIGN, &no, 1},
                            {CKA_VERIFY, &no, 1},  {CKA_WRAP, &no, 1},    {CKA_UNWRAP, &no, 1}};
    for (int column : kFlagOrder) {
      CCryptoKey key = s->Find(ZrtKeyId(ZrtKeyLabelIndex(Label(column))));
      s->SetAttributeValue(key, flags, 6);
    }
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, kMbIconError);
    nbx::tools::CleanDirectory(workFolder);
    // The result is ignored because the migration has failed anyway; the point is to clear the
    // card before the caller restores the saved keys.
    DestroyMigratedKeys();
    return 0;
  }
  if (!SaveMigratedKeys(keys + "/")) {
    nbx::tools::CleanDirectory(workFolder);
    DestroyMigratedKeys();
    return 0;
  }
  if (!DestroyMigratedKeys()) {
    nbx::tools::CleanDirectory(workFolder);
    return 0;
  }
  nbx::tools::EjectMedia(drive.empty() ? '\0' : drive[0]);
  KeysText::message(IDS_LKC2_CDROM_READ, nbx::ui::kMbOk);
  // The whole work folder is burnt, so what was copied from the CD outside the keys folder goes
  // along with the new key files.
  const int burnt = BurnCdrom(workFolder, burnError);
  nbx::tools::CleanDirectory(workFolder);
  return burnt;
}

// The order protects the keys on the card: the CD is checked first, then the installed keys are
// saved, and only then are they removed. An empty CD or a failed save therefore returns with the
// card unchanged.
EMigrationResult RunZrtCdromMigration(const std::string& drive, std::string& burnError) {
  const std::string work = nbx::tools::GetTempWorkDirectory(0, 0);
  ::chmod(work.c_str(), 0700);
  // Emptied before use, since files left from an earlier run would be read and burnt with those of
  // this CD.
  nbx::tools::CleanDirectory(work);
  if (!CdromHasEntries(drive)) {
    KeysText::message(IDS_CDROM_EMPTY, nbx::ui::kMbIconWarning, {drive});
    return EMigrationResult::Failed;
  }
  std::string installed;
  if (CheckZodPersoKeysInstalled(installed) && !SaveZrtKeysFromCard()) return EMigrationResult::SaveFailed;
  // Once removal starts, the saved keys go back whatever happens next.
  if (!RemoveZrtKeysFromCard() || !CopyCdromTree(drive, work)) {
    RestoreZrtKeysToCard();
    return EMigrationResult::Failed;
  }
  const int migrated = MigrateLkc2Keys(drive, work, burnError);
  const int restored = RestoreZrtKeysToCard();
  // The restore has already run by now, whatever the migration returned; putting its call inside
  // this condition would skip it after a failed migration.
  return migrated && restored ? EMigrationResult::Done : EMigrationResult::Failed;
}
