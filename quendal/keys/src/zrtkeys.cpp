/*
 * Finds the ZRT keys on the card by identifier and moves them between the card, buffers in the
 * application object and files. FindZrtKeys fills a row of handles, two per key pair and then one
 * per secret, with zero for a missing key; saving and removing both work from that row.
 * SaveZrtKeysFromCard must succeed before RemoveZrtKeysFromCard runs, because RestoreZrtKeysToCard
 * has only the saved buffers to reload from. Saving and reloading choose between the LKC4 session
 * calls and the RQ7300 calls on the first slot.
 */
#include "keys/zrtkeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "app/accessors.h"
#include "app/quendalapp.h"
#include "dravit/dravit.h"
#include "kelvet/pkcscontext.h"
#include "keys/resource.h"
#include "internal.h"
#include "platform/base/files.h"
#include "platform/ui/presenter.h"

using nbx::ui::kMbIconError;

using nbx::keys::ErrorCode;
using nbx::keys::MainSession;

namespace {

CK_SLOT_ID FirstCardSlot() { return CCryptoSession::GetService().GetSlotId(0); }

// The destroy order: each pair's public then private key, then the secrets (the row's order).
bool DestroyRow(CCryptoSession& s, CCryptoKey (&row)[kZrtKeyHandleCount]) {
  for (CCryptoKey& k : row)
    if (k != 0) s.Destroy(k);
  return true;
}

}  // namespace

// The identifier is the label's characters without the final zero byte. The index is not checked,
// so a -1 from ZrtKeyLabelIndex must not be passed on.
CBuffer ZrtKeyId(int index) {
  const char* label = kZrtKeyLabels[index];
  return CBuffer(label, std::strlen(label));
}

int ZrtKeyLabelIndex(const std::string& name) {
  for (int i = 0; i < kZrtKeyLabelCount; ++i)
    if (name == kZrtKeyLabels[i]) return i;
  return -1;
}

void FindZrtKeys(CCryptoSession& session, CCryptoKey (&row)[kZrtKeyHandleCount]) {
  int column = 0;
  // Pair i fills columns 2i and 2i + 1, public key first. The secrets follow without gaps, so with
  // two pairs label 2 lands in column 4 and label 7 in column 9.
  for (int i = 0; i < kZrtKeyPairCount; ++i, column += 2) session.Find(ZrtKeyId(i), row[column], row[column + 1]);
  for (int i = kZrtKeyPairCount; i < kZrtKeyLabelCount; ++i) row[column++] = session.Find(ZrtKeyId(i));
}

// Keys that are not on the card are no error: an empty card gives 1 without a message.
int RemoveZrtKeysFromCard() {
  try {
    CCryptoSession* s = MainSession();
    if (!s) throw CDravitException();
    CCryptoKey row[kZrtKeyHandleCount];
    FindZrtKeys(*s, row);
    DestroyRow(*s, row);
    return 1;
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_CRYPTO_ERROR, kMbIconError);
    return 0;
  }
}

int SaveZrtKeysFromCard() {
  CQuendalApp* app = GetQuendalApp();
  CCryptoKey row[kZrtKeyHandleCount];
  try {
    CCryptoSession* s = MainSession();
    if (!app || !s) throw CDravitException();
    FindZrtKeys(*s, row);
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_CRYPTO_ERROR, kMbIconError);
    return 0;
  }
  try {
    for (int i = 0; i < kZrtKeyLabelCount; ++i) {
      const bool pair = i < kZrtKeyPairCount;
      // A pair counts by its private key alone.
      const CCryptoKey present = pair ? row[2 * i + 1] : row[kZrtKeyPairCount * 2 + (i - kZrtKeyPairCount)];
      if (present == 0) continue;
      app->m_ZodKeyBuffers[i] = SaveKeyByLabel(kZrtKeyLabels[i], pair ? CKO_PRIVATE_KEY : CKO_SECRET_KEY);
      // An empty blob means that the key was not saved. Stopping here keeps the caller from
      // removing a key that could not be put back.
      if (app->m_ZodKeyBuffers[i].IsEmpty()) return 0;
    }
  } catch (const CDravitException&) {
    KeysText::message(IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, kMbIconError);
    return 0;
  }
  return 1;
}

// Without an application object there are no buffers, which counts as success. The first blob that
// fails ends the run, and the later ones are not tried.
int RestoreZrtKeysToCard() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 1;
  for (const CBuffer& blob : app->m_ZodKeyBuffers) {
    if (blob.IsEmpty()) continue;
    if (!ReloadKeyBlob(blob)) {
      KeysText::message(IDS_RESTORE_MASTER_KEYS_FAILED, kMbIconError);
      return 0;
    }
  }
  return 1;
}

// Asks again with a larger buffer as long as the card reports that it is too small. If 700 bytes
// are needed, the first call with 512 sets the length to 700, the buffer grows and the second call
// fills it. Any other error ends the loop with an empty result and no message.
CBuffer SaveKeyByLabel(const char* label, CK_OBJECT_CLASS objectClass) {
  CK_ATTRIBUTE tmpl[] = {{CKA_ID, const_cast<char*>(label), std::strlen(label)}};
  std::vector<CK_BYTE> buffer;
  CK_ULONG length = 512;
  try {
    buffer.resize(length);
  } catch (const std::bad_alloc&) {
    KeysText::message(IDS_KEYS_MEMORY_ALLOCATION_ERROR, kMbIconError);
    return CBuffer();
  }
  const bool lkc4 = CPkcsContext::IsLKC4();
  CBuffer result;
  CK_RV rv = CKR_BUFFER_TOO_SMALL;
  while (rv == CKR_BUFFER_TOO_SMALL) {
    if (lkc4) {
      CCryptoSession* s = MainSession();
      rv = s ? s->VZE_Save_Keys(1, tmpl, 1, objectClass, buffer.data(), &length) : CKR_GENERAL_ERROR;
    } else {
      rv = CPkcsContext::GetInstancePkcsContext()->RQ7300_Save_Keys(FirstCardSlot(), 1, tmpl, 1, objectClass,
                                                                    buffer.data(), &length);
    }
    if (rv == CKR_OK) {
      result = CBuffer(buffer.data(), length);
    } else if (rv == CKR_BUFFER_TOO_SMALL) {
      // Too small with a needed length of zero would repeat the same call for ever, so it is
      // treated as no keys saved.
      if (length == 0) {
        KeysText::message(IDS_NO_KEYS_SAVED, kMbIconError);
        return CBuffer();
      }
      try {
        buffer.resize(length);
      } catch (const std::bad_alloc&) {
        KeysText::message(IDS_KEYS_MEMORY_ALLOCATION_ERROR, kMbIconError);
        return CBuffer();
      }
    }
  }
  // The result has been built by now, so the key bytes left in the working buffer are overwritten
  // before its memory is released.
  std::fill(buffer.begin(), buffer.end(), CK_BYTE(0));
  return result;
}

// Gives 1 only for CKR_OK and shows no message, which is left to the caller. A missing LKC4
// session becomes CKR_GENERAL_ERROR and so gives 0.
int ReloadKeyBlob(CBuffer blob) {
  CK_ULONG length = blob.Size();
  CK_BYTE_PTR bytes = const_cast<CK_BYTE_PTR>(blob.Data());
  CK_RV rv;
  if (CPkcsContext::IsLKC4()) {
    CCryptoSession* s = MainSession();
    rv = s ? s->VZE_Reload_Keys(nullptr, 0, bytes, &length) : CKR_GENERAL_ERROR;
  } else {
    rv = CPkcsContext::GetInstancePkcsContext()->RQ7300_Reload_Keys(FirstCardSlot(), nullptr, 0, bytes, &length);
  }
  return rv == CKR_OK ? 1 : 0;
}

// Removing an old file first means that the key goes into a new file, not one with earlier
// permissions or other links to it. The result is 0 on success, -2 if the file cannot be opened
// and -3 if it cannot be written.
int WriteKeyFile(const std::string& path, const void* data, std::size_t length) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    KeysText::message(IDS_KEYS_STDIO_OPEN_FAILED, kMbIconError, {path, std::strerror(errno)});
    return -2;
  }
  ::fchmod(fd, 0600);
  // No data counts as a failed write, so an empty blob gives -3. The descriptor is closed before
  // the result is examined, on both outcomes.
  const bool written = length > 0 && data && nbx::files::writeAll(fd, data, length);
  ::close(fd);
  if (!written) {
    KeysText::message(IDS_CANNOT_WRITE_FILE, kMbIconError, {path});
    return -3;
  }
  return 0;
}
