/*
 * Describes the key pools to the card library and turns the library's pool events into stored
 * flags, journal entries and status texts for a notification window. LoadZodParameters passes the
 * pool folders, thresholds and callbacks; a callback then reaches HandleEvent, which changes the
 * stored flags, and UpdateStatus, which saves them, builds the texts and starts a thread to
 * present them. The event lock covers the flags and texts, while the window pointer is atomic
 * because several threads read it. Pool order is the same in the type table, the descriptors, the
 * flags and the journal names, and must be changed in all of them together.
 */
#include "keys/zodpools.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "kelvet/pkcscontext.h"
#include "keys/resource.h"
#include "platform/base/paths.h"
#include "platform/pkcs11/zod.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"

namespace {

std::atomic<ZodNotificationWindow*> g_window{nullptr};
// Serialises event handling (the flags and the texts); taken after ZodKeysLock when both are held.
std::mutex g_eventLock;

std::string TypeDirectory(int index) { return nbx::paths::join(GetZodKeysDirectory(), kZodPoolTypes[index].folder); }

// Copying at most 255 characters into a zeroed field keeps a final zero byte. A path of 300
// characters is cut to its first 255 without any error.
void CopyFolder(char (&field)[256], const std::string& folder) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, folder.c_str(), sizeof field - 1);
}

// The pool of the event in pool-table order, -1 for none: types 21 and 31 whatever the size.
int PickPool(unsigned long keyType, unsigned long keySize) {
  if (keyType == 21) return 0;
  if (keyType == 31) return 2;
  // This type is told apart by size: 16 gives pool 1 and 32 gives pool 3. With another size the
  // event changes no pool flag.
  if (keyType == 16 && keySize == 16) return 1;
  if (keyType == 16 && keySize == 32) return 3;
  return -1;
}

// Applies the event to the pool's low and empty flags (indexes into `flags`).
void ApplyEvent(int event, int* flags, int low, int empty) {
  // Each handled event sets both flags, so low and empty are never left on together; another event
  // number leaves them as they were.
  switch (event) {
    case 1: flags[low] = 0, flags[empty] = 0; break;
    case 2: flags[low] = 1, flags[empty] = 0; break;
    case 3: flags[low] = 0, flags[empty] = 1; break;
    default: break;
  }
}

// A snapshot of the texts for one presentation. UpdateStatus allocates it and
// ZodNotificationThread frees it, so the presenting does not read texts that a later event may be
// changing.
struct SNotification {
  std::vector<std::string> texts;
  bool show;
};

// The widget work goes to the user-interface thread, where the window is looked up again: the
// frame removes it there before it deletes it.
nbx::win::DWORD ZodNotificationThread(void* param) {
  std::unique_ptr<SNotification> n(static_cast<SNotification*>(param));
  // The lambda uses the notification by reference, so this call must not return before the lambda
  // has run, or the object would be freed too early.
  nbx::win::CallOnUiThread([&n] {
    if (ZodNotificationWindow* w = g_window.load()) w->Present(n->texts, n->show);
  });
  return 0;
}

// The update of both card kinds: `pools` status lines after the corrupted one, flags laid out as
// corrupted, then per group of four pools their low flags and their empty flags.
void UpdateStatus(int mode, const int* flags, int count, bool lkc4) {
  RestoreAppResourceHandle();
  int stored[17] = {};
  if (lkc4) GetZodKeyPoolFlagsLkc4(stored);
  else GetZodKeyPoolFlags(stored);
  ZodNotificationWindow* window = g_window.load();
  // Each pool has two flags after the corrupted one: 9 flags give 4 pools and 17 give 8.
  const int pools = (count - 1) / 2;
  std::vector<std::string> texts(static_cast<std::size_t>(pools + 1));
  auto store = [&] {
    // With a count of 9 the last eight entries stay zero. Since entry 0 is stored as zero, a
    // second corrupted file still differs from the stored flags and is reported again.
    int kept[17] = {};
    std::copy(flags, flags + count, kept);
    kept[0] = 0;  // the corrupted flag counts for its own update only
    if (lkc4) SetZodTokenKeysState(kept);
    else SetZodSessionKeysState(kept);
  };
  const bool anySet = std::any_of(flags, flags + count, [](int f) { return f != 0; });
  bool show = true;
  // With the mode off the flags are still stored, but the texts stay empty and the window is told
  // not to show.
  if (!IsZodModeOn()) {
    store();
    show = false;
  } else if (!std::equal(flags, flags + count, stored)) {
    store();
    if (flags[0]) texts[0] = KeysText::text(IDS_ZOD_CORRUPTED_FILES);
    for (int p = 0; p < pools; ++p) {
      const int group = p / 4, inGroup = p % 4;
      // Pool 6, for example, is the third of group 1: its low flag is at 1 + 8 + 2 = 11 and its
      // empty flag at 15.
      const int low = 1 + group * 8 + inGroup, empty = low + 4;
      std::string& t = texts[static_cast<std::size_t>(p + 1)];
      if (flags[low]) t = KeysText::text(IDS_ZOD_LOW_THRESHOLD);
      // Checked after the low flag so that the text for an empty pool replaces the one for a low
      // pool.
      if (flags[empty]) t = KeysText::text(mode == 1 ? IDS_ZOD_GENERATION_MODE : IDS_ZOD_INSTALL_CDROM);
    }
    if (window) {
      std::vector<std::string>& current = window->StatusTexts();
      // The comparison below indexes the window's texts, so they need the same length first. It
      // must also run before those texts are overwritten further down, or no change would be
      // journalled.
      current.resize(texts.size());
      const std::vector<std::string>& names = ZodPoolJournalNames(lkc4);
      for (int p = 0; p < pools; ++p)
        if (texts[static_cast<std::size_t>(p + 1)] != current[static_cast<std::size_t>(p + 1)])
          JournalChangedKeysStatus(names[static_cast<std::size_t>(p)], texts[static_cast<std::size_t>(p + 1)]);
    }
    show = anySet;
  } else {
    if (window) texts = window->StatusTexts();
    // Nothing changed: a visible window is refreshed with its own texts, while a hidden one comes
    // up only if some flag is set.
    if (!window || !window->IsWindowVisible()) show = anySet;
  }
  if (!window) return;
  texts.resize(static_cast<std::size_t>(pools + 1));
  window->StatusTexts() = texts;
  // The callers hold g_eventLock, so the presenting is left to a thread of its own and the lock is
  // not kept while the user interface works.
  BeginThreadOrExit(&ZodNotificationThread, new SNotification{texts, show});
}

// Starts from the stored flags so that an event for one pool keeps the state of the others. Even
// an event that fits no pool goes on to UpdateStatus, which may refresh the window.
void HandleEvent(int event, int mode, unsigned long keyType, unsigned long keySize, int token, const char* text,
                 bool lkc4) {
  std::lock_guard<std::mutex> guard(g_eventLock);
  int flags[17] = {};
  if (lkc4) GetZodKeyPoolFlagsLkc4(flags);
  else GetZodKeyPoolFlags(flags);
  flags[0] = 0;
  const int pool = PickPool(keyType, keySize);
  if (pool >= 0 && event >= 1 && event <= 3) {
    const int group = lkc4 && token == 1 ? 1 : 0;
    ApplyEvent(event, flags, 1 + group * 8 + pool, 5 + group * 8 + pool);
  }
  if (event == 4) {
    flags[0] = 1;
    JournalCorruptedKeyFile(text ? text : "");
  }
  UpdateStatus(mode, flags, lkc4 ? 17 : 9, lkc4);
}

}  // namespace

std::string GetZodDes3Directory() { return TypeDirectory(0); }
std::string GetZodGenSec16Directory() { return TypeDirectory(1); }
std::string GetZodAesDirectory() { return TypeDirectory(2); }
std::string GetZodGenSec32Directory() { return TypeDirectory(3); }
std::vector<std::string> ZodTypeDirectories() { return {TypeDirectory(0), TypeDirectory(1), TypeDirectory(2), TypeDirectory(3)}; }

// lstat does not follow links, so a symbolic link to a directory gives 0, as do an empty path and
// a missing one.
int IsExistingDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
int ZodKeysDirectoryExists() { return IsExistingDirectory(GetZodKeysDirectory()); }
int ZodDes3DirectoryExists() { return IsExistingDirectory(GetZodDes3Directory()); }
int ZodGenSec16DirectoryExists() { return IsExistingDirectory(GetZodGenSec16Directory()); }
int ZodAesDirectoryExists() { return IsExistingDirectory(GetZodAesDirectory()); }
int ZodGenSec32DirectoryExists() { return IsExistingDirectory(GetZodGenSec32Directory()); }

unsigned long LoadZodParameters() {
  const int mode = IsZodModeOn() ? 1 : 0;
  CPkcsContext* card = CPkcsContext::GetInstancePkcsContext();
  if (!card) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (CPkcsContext::IsLKC4()) {
    _ZOD_PARAM p{};
    p.mode = mode;
    p.workBufferSize = 2048;
    for (int token = 0; token < 2; ++token)
      for (int i = 0; i < 4; ++i) {
        // The four pools of token 0 come first, then those of token 1: token 1 with type 2 is
        // entry 6. The flag groups follow the same order.
        ZodKeyPoolDescriptorLkc4& d = p.pools[token * 4 + i];
        d.keyType = static_cast<std::uint32_t>(kZodPoolTypes[i].keyType);
        d.keySize = static_cast<std::uint32_t>(kZodPoolTypes[i].keySize);
        d.token = static_cast<std::uint8_t>(token);
        d.lowThreshold = kZodPoolTypes[i].lowThreshold;
        CopyFolder(d.folder, nbx::paths::join(TypeDirectory(i), token ? "Token" : "Session"));
      }
    p.lock = &LockZodKeys;
    p.unlock = &UnlockZodKeys;
    p.event = &OnZodKeyEventLkc4;
    return card->LKC4_GetZODParam(&p);
  }
  CK_ZOD_PARAM p{};
  p.mode = mode;
  p.workBufferSize = 2048;
  for (int i = 0; i < 4; ++i) {
    ZodKeyPoolDescriptor& d = p.pools[i];
    d.keyType = static_cast<std::uint32_t>(kZodPoolTypes[i].keyType);
    d.keySize = static_cast<std::uint32_t>(kZodPoolTypes[i].keySize);
    d.lowThreshold = kZodPoolTypes[i].lowThreshold;
    CopyFolder(d.folder, TypeDirectory(i));
  }
  p.lock = &LockZodKeys;
  p.unlock = &UnlockZodKeys;
  p.event = &OnZodKeyEvent;
  return card->RQ7300_GetZODParam(&p);
}

// Does nothing when there is no lock object; UnlockZodKeys makes the same check.
void LockZodKeys() {
  if (CMutex* m = ZodKeysLock()) m->Lock();
}
void UnlockZodKeys() {
  if (CMutex* m = ZodKeysLock()) m->Unlock();
}

void OnZodKeyEvent(int event, int mode, unsigned long keyType, unsigned long keySize, const char* text) {
  HandleEvent(event, mode, keyType, keySize, 0, text, false);
}
void OnZodKeyEventLkc4(int event, int mode, unsigned long keyType, unsigned long keySize, unsigned char token,
                       const char* text) {
  HandleEvent(event, mode, keyType, keySize, token, text, true);
}

void UpdateZodKeyStatus(int mode, const int flags[9]) {
  // UpdateStatus takes no lock itself and expects g_eventLock to be held. The mutex is not
  // recursive, so this function must not be called from code that already holds it.
  std::lock_guard<std::mutex> guard(g_eventLock);
  UpdateStatus(mode, flags, 9, false);
}
void UpdateZodKeyStatusLkc4(int mode, const int flags[17]) {
  std::lock_guard<std::mutex> guard(g_eventLock);
  UpdateStatus(mode, flags, 17, true);
}

ZodNotificationWindow* GetZodNotificationDialog() { return g_window.load(); }
void SetZodNotificationDialog(ZodNotificationWindow* window) { g_window.store(window); }

// UpdateStatus indexes these names by pool number, so the session names must stay before the token
// names.
const std::vector<std::string>& ZodPoolJournalNames(bool lkc4) {
  static const std::vector<std::string> lkc2 = {"DES3", "GENERIC SECRET 16", "AES", "GENERIC SECRET 32"};
  static const std::vector<std::string> four = {
      "DES3 (session)", "GENERIC SECRET 16 (session)", "AES (session)", "GENERIC SECRET 32 (session)",
      "DES3 (token)",   "GENERIC SECRET 16 (token)",   "AES (token)",   "GENERIC SECRET 32 (token)"};
  return lkc4 ? four : lkc2;
}
