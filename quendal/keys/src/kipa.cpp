/*
 * Generates cipher and integrity keys on the card and keeps them, wrapped under a slot's manager
 * key, in two files indexed by IP address. A new key passes through Generate, Wrap and StoreEntry;
 * RestoreEntry goes back from the address through Find and Unwrap to a key handle. The application
 * object owns both stores, so OpenKipaKeyStores must run before entries are stored or restored.
 * Storing changes memory only, and SaveKipaKeyStores writes the files. A successfully loaded store
 * keeps its file open and locked until it is reloaded or destroyed.
 */
#include "keys/kipa.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "app/settings.h"
#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/services.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"

namespace {

enum : unsigned { IDS_STDIO_OPEN_FAILED = 62228 };

const char kFolder[] = "KIPA keys";

void CryptoError() { MessageBoxId(IDS_LOCAL_CRYPTOGRAPHY_ERROR, nbx::ui::kMbIconError); }

// Built byte by byte, so the file reads the same on any host: 01 00 00 0A gives 0x0A000001. Each
// byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed int.
std::uint32_t ReadLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// The inverse of ReadLe32, lowest byte first; both must change together or existing files become
// unreadable.
void PutLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Hex(const CBuffer& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (std::size_t i = 0; i < b.Size(); ++i) {
    r += d[b.Data()[i] >> 4];
    r += d[b.Data()[i] & 15];
  }
  return r;
}

void Trace(const std::string& text) { ReportRecord(DRAVIT_MINOR, "kipakeystore", __LINE__, text); }

// A store is returned even when its folder cannot be made. Its path is then empty, which Load
// treats as a missing file, and Save refuses because nothing is open.
CKipaKeyStore* NewStore(const char* file, const char* word) {
  const std::string folder = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), kFolder);
  std::string path;
  if (int error = 0; !nbx::paths::makeDirs(folder, nbx::paths::kOwnerOnly, &error)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(error));
    MessageBoxId2(IDS_CREATE_DIRECTORY_FAILED, folder, code, nbx::ui::kMbIconError);
  } else {
    path = nbx::paths::join(folder, file);
  }
  return new CKipaKeyStore(path, word);
}

// Handed to the application's store pointers as their deleter, so resetting them is what ends a
// store.
void DeleteStore(CKipaKeyStore* s) { delete s; }

CCryptoSession* SessionOf(int slot) {
  CCryptoSession* s = GetSlotCryptoSession(slot);
  if (!s) CKeyProfile(KeyNbx, NoEnv).Cipher();  // no session: the card layer's own exception
  return s;
}

// The manager key of the slot; a slot start-up gave none uses slot 0's, as the card's one LKC4
// session holds it for every slot.
CCryptoKey ManagerKey(int slot) {
  CCryptoKey key;
  GetSlotManagerKey(key, slot);
  if (key == 0) GetSlotManagerKey(key, 0);
  return key;
}

// Card errors stop here: the user gets the message and the caller a null key, so callers must
// compare the result with 0.
CCryptoKey Generate(int slot, EKeyProfileType type) {
  try {
    CKeyProfile profile(type, DevZeph);
    return SessionOf(slot)->Key(profile.Generate());
  } catch (const CDravitException&) {
    CryptoError();
    return CCryptoKey();
  }
}

// The "KNBX" profile and the manager key have to match those in Unwrap, or stored keys cannot be
// recovered. A card error shows the message and gives an empty buffer.
CBuffer Wrap(int slot, const CCryptoKey& key) {
  try {
    CKeyProfile profile(KeyNbx, NoEnv, CBuffer("KNBX", 4));
    CK_MECHANISM mech = profile.Wrap();
    return SessionOf(slot)->Wrap(mech, ManagerKey(slot), key);
  } catch (const CDravitException&) {
    CryptoError();
    return CBuffer();
  }
}

CCryptoKey Unwrap(int slot, const CBuffer& wrapped) {
  // An address without an entry arrives here as an empty buffer and gives a null key with no
  // message box.
  if (wrapped.IsEmpty()) return CCryptoKey();
  try {
    CKeyProfile master(KeyNbx, NoEnv, CBuffer("KNBX", 4));
    CK_MECHANISM mech = master.Wrap();
    CKeyProfile target(KeyDataAES, DevZeph, CBuffer("AAAA", 4));
    return SessionOf(slot)->Unwrap(mech, ManagerKey(slot), target.GenerateUnwrap(), wrapped);
  } catch (const CDravitException&) {
    CryptoError();
    return CCryptoKey();
  }
}

// Puts the value into the store's map only; it reaches the file at the next SaveKipaKeyStores. The
// result is 0 without a store or when the value is too long for a record.
int StoreEntry(CKipaKeyStore* store, const CBuffer& wrapped, std::uint32_t address) {
  if (!store) return 0;
  const int r = store->Store(wrapped, address);
  Trace("Save " + store->Word() + " : address : " + FormatIpAddress(address) + "\nsaved key : " + Hex(wrapped));
  return r;
}

// A null key can mean no store, no entry for the address or a failed unwrap; only the last shows a
// message. A key that does come back is a new object on the card, for DestroyKipaKey to remove.
CCryptoKey RestoreEntry(CKipaKeyStore* store, int slot, std::uint32_t address) {
  const CBuffer wrapped = store ? store->Find(address) : CBuffer();
  CCryptoKey key = Unwrap(slot, wrapped);
  char handle[16];
  std::snprintf(handle, sizeof handle, "%X", key.GetHandle());
  Trace("Restore " + std::string(store ? store->Word() : "") + " : address : " + FormatIpAddress(address) +
        "\nsaved key : " + Hex(wrapped) + " handle : " + handle);
  return key;
}

}  // namespace

// ---- the store ----------------------------------------------------------------------------------

CKipaKeyStore::CKipaKeyStore(std::string path, std::string word) : m_path(std::move(path)), m_word(std::move(word)) {}

// Closing the descriptor also gives up the file lock. Nothing is saved here, so entries stored
// since the last Save are lost.
CKipaKeyStore::~CKipaKeyStore() {
  if (m_fd >= 0) ::close(m_fd);
  for (auto& [address, value] : m_entries) value.Wipe();
}

std::map<std::uint32_t, CBuffer> CKipaKeyStore::ParseRecords(const unsigned char* data, std::size_t size,
                                                             std::size_t* skipped) {
  // A record is a 4-byte address, a 4-byte length and a value field of fixed size. With the
  // 32-byte field that the warning in Load speaks of, that makes 40 bytes, so 100 bytes of input
  // give two records and the last 20 are ignored without being counted.
  std::map<std::uint32_t, CBuffer> entries;
  std::size_t bad = 0;
  for (std::size_t at = 0; at + kRecordSize <= size; at += kRecordSize) {
    const std::uint32_t address = ReadLe32(data + at);
    const std::uint32_t length = ReadLe32(data + at + 4);
    // The length comes from the file and must be checked before it is used, or the copy below
    // would run past the record. Such a record is left out of the map, so the next Save drops it
    // from the file as well.
    if (length > kValueSize) {
      ++bad;
      continue;
    }
    // If an address occurs twice, the later record wins.
    entries[address] = CBuffer(data + at + 8, length);
  }
  if (skipped) *skipped = bad;
  return entries;
}

std::string CKipaKeyStore::FormatRecords(const std::map<std::uint32_t, CBuffer>& entries) {
  std::string out;
  out.reserve(entries.size() * kRecordSize);
  for (const auto& [address, value] : entries) {
    PutLe32(out, address);
    const std::size_t n = std::min(value.Size(), kValueSize);
    PutLe32(out, static_cast<std::uint32_t>(n));
    // Short values are filled up with zeros, because ParseRecords steps by a fixed record size;
    // the length field tells how much of the field counts.
    std::string field(kValueSize, '\0');
    if (n) std::memcpy(field.data(), value.Data(), n);
    out += field;
  }
  return out;
}

int CKipaKeyStore::Load() {
  m_entries.clear();
  // The old descriptor must go first: flock belongs to the open file, so a second open of the same
  // path would be refused by this store's own lock.
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  // A missing file is created empty and then loads as a store without entries. O_NONBLOCK keeps
  // the open from waiting on a special file, which the check below turns away.
  int fd = m_path.empty() ? -1 : ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  int error = fd < 0 ? (m_path.empty() ? ENOENT : errno) : 0;
  // A regular file only, within the stores' limit.
  struct stat st {};
  // st starts zeroed, so a failed fstat is reported as EINVAL like a file of the wrong type; only
  // a regular file that is too large gives EFBIG.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                  static_cast<std::uint64_t>(st.st_size) > MaxStoreFileSize())) {
    error = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
    ::close(fd);
    fd = -1;
  }
  // Other writers are kept out while the console holds the file.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is shown as a denied access instead of "try again".
    error = errno == EWOULDBLOCK ? EACCES : errno;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    std::string text = std::strerror(error);
    if (text.size() > 256) text.resize(256);
    MessageBoxId2(IDS_STDIO_OPEN_FAILED, m_path, text, nbx::ui::kMbIconError);
    return 0;
  }
  m_fd = fd;
  std::string bytes;
  char block[4096];
  const std::size_t limit = MaxStoreFileSize();
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
    if (bytes.size() > limit) {  // grown since it was measured
      std::fill(bytes.begin(), bytes.end(), '\0');
      ::close(fd);
      m_fd = -1;
      MessageBoxId2(IDS_STDIO_OPEN_FAILED, m_path, std::strerror(EFBIG), nbx::ui::kMbIconError);
      return 0;
    }
  }
  std::size_t skipped = 0;
  m_entries = ParseRecords(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &skipped);
  if (skipped)
    ReportRecord(DRAVIT_WARNING, "kipakeystore", __LINE__,
                 m_path + ": " + std::to_string(skipped) + " record(s) with a value length over 32 left out");
  // The raw bytes are overwritten once parsed, so the buffer does not leave the wrapped keys in
  // freed memory.
  std::fill(bytes.begin(), bytes.end(), '\0');
  return 1;
}

int CKipaKeyStore::Save() {
  if (m_fd < 0) {
    ReportRecord(DRAVIT_ERROR, "kipakeystore", __LINE__, "Save of " + m_path + " skipped: the file is not open");
    return 0;
  }
  std::string bytes = FormatRecords(m_entries);
  // The file is rewritten through the descriptor from Load, so the lock stays in force throughout.
  // The read in Load left the position at the end, hence the seek.
  bool ok = ::lseek(m_fd, 0, SEEK_SET) == 0;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    // write may take only part of the data, so the loop goes on from the bytes accepted so far,
    // and an interrupted call is repeated.
    const ssize_t n = ::write(m_fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else at += static_cast<std::size_t>(n);
  }
  // Records of a longer earlier content would come back at the next load: the file ends here.
  ok = ok && ::ftruncate(m_fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(m_fd) == 0;
  std::fill(bytes.begin(), bytes.end(), '\0');
  if (!ok) {
    ReportRecord(DRAVIT_ERROR, "kipakeystore", __LINE__, "Save of " + m_path + " failed: " + std::strerror(errno));
    return 0;
  }
  return 1;
}

int CKipaKeyStore::Store(const CBuffer& wrapped, std::uint32_t address) {
  // Checked before the old entry is touched, so a refused value leaves the former one in place.
  if (wrapped.Size() > kValueSize) {
    ReportRecord(DRAVIT_ERROR, "kipakeystore", __LINE__,
                 m_word + ": the value of " + FormatIpAddress(address) + " is longer than a record holds");
    return 0;
  }
  auto it = m_entries.find(address);
  // emplace does not replace an existing entry, so the old one has to be erased; it is wiped
  // before that.
  if (it != m_entries.end()) {
    it->second.Wipe();
    m_entries.erase(it);
  }
  m_entries.emplace(address, wrapped);
  return 1;
}

// An unknown address gives an empty buffer, which Unwrap turns into a null key.
CBuffer CKipaKeyStore::Find(std::uint32_t address) const {
  auto it = m_entries.find(address);
  return it == m_entries.end() ? CBuffer() : it->second;
}

// ---- the application's two stores ---------------------------------------------------------------

CKipaKeyStore* CreateKipacKeyStore() { return NewStore("kipac.kdb", "KipaC"); }
CKipaKeyStore* CreateKipaiKeyStore() { return NewStore("kipai.kdb", "KipaI"); }

void OpenKipaKeyStores() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return;
  // The stores must be in the application object before loading, because LoadKipaKeyStores fetches
  // them from there. Files are opened only in Load, so on a repeated call the old stores are let
  // go before the new ones ask for the locks.
  app->m_pKipacStore.reset(CreateKipacKeyStore(), DeleteStore);
  app->m_pKipaiStore.reset(CreateKipaiKeyStore(), DeleteStore);
  LoadKipaKeyStores();
}

// Does not save; call SaveKipaKeyStores first if entries have changed.
void CloseKipaKeyStores() {
  if (CQuendalApp* app = GetQuendalApp()) {
    app->m_pKipacStore.reset();
    app->m_pKipaiStore.reset();
  }
}

// Null without an application object or outside the span between open and close. The store stays
// owned by the application, so the pointer must not be deleted or kept past CloseKipaKeyStores.
CKipaKeyStore* GetKipacKeyStore() {
  CQuendalApp* app = GetQuendalApp();
  return app ? app->m_pKipacStore.get() : nullptr;
}
CKipaKeyStore* GetKipaiKeyStore() {
  CQuendalApp* app = GetQuendalApp();
  return app ? app->m_pKipaiStore.get() : nullptr;
}

int LoadKipaKeyStores() {
  CKipaKeyStore* c = GetKipacKeyStore();
  CKipaKeyStore* i = GetKipaiKeyStore();
  if (!c || !i) return 0;
  // If the first store fails, the second is not opened, and its later Save fails too.
  if (!c->Load()) return 0;
  return i->Load();
}

int SaveKipaKeyStores() {
  CKipaKeyStore* c = GetKipacKeyStore();
  CKipaKeyStore* i = GetKipaiKeyStore();
  if (!c || !i) return 0;
  // The files are written one after the other: when the second Save fails, the first file already
  // has its new content.
  if (!c->Save()) return 0;
  return i->Save();
}

// ---- keys ---------------------------------------------------------------------------------------

CCryptoKey GenerateKipacKey(int slot) { return Generate(slot, KeyCipherAES); }
// Any nonzero sha256 selects the SHA-256 profile, and 0 selects SHA-1.
CCryptoKey GenerateKipaiKey(int slot, int sha256) {
  return Generate(slot, sha256 ? KeyIntegritySHA256 : KeyIntegritySHA1);
}
CBuffer WrapKipacKey(int slot, const CCryptoKey& key) { return Wrap(slot, key); }
CBuffer WrapKipaiKey(int slot, const CCryptoKey& key) { return Wrap(slot, key); }
int StoreKipacEntry(const CBuffer& wrapped, std::uint32_t address) {
  return StoreEntry(GetKipacKeyStore(), wrapped, address);
}
int StoreKipaiEntry(const CBuffer& wrapped, std::uint32_t address) {
  return StoreEntry(GetKipaiKeyStore(), wrapped, address);
}
CCryptoKey UnwrapKipacKey(int slot, const CBuffer& wrapped) { return Unwrap(slot, wrapped); }
CCryptoKey UnwrapKipaiKey(int slot, const CBuffer& wrapped) { return Unwrap(slot, wrapped); }
CCryptoKey RestoreKipacKey(int slot, std::uint32_t address) {
  return RestoreEntry(GetKipacKeyStore(), slot, address);
}
CCryptoKey RestoreKipaiKey(int slot, std::uint32_t address) {
  return RestoreEntry(GetKipaiKeyStore(), slot, address);
}

// The handle is cleared even when the slot has no session or the card refuses, so the caller
// cannot use it again. A second call then finds a null key and returns at once.
void DestroyKipaKey(int slot, CCryptoKey& key) {
  if (key == 0) return;
  try {
    if (CCryptoSession* s = GetSlotCryptoSession(slot)) s->Destroy(key);
  } catch (const CDravitException&) {
  }
  key = CCryptoKey();
}

// ---- helpers of the package encryption -----------------------------------------------------------

CCryptoKey GenerateCipherSessionKey(CCryptoSession& session) {
  // Works on the session passed in, not on a slot's, and handles card errors as Generate does.
  try {
    CKeyProfile profile(KeyCipherAES, DevZeph);
    return session.Key(profile.Generate());
  } catch (const CDravitException&) {
    CryptoError();
    return CCryptoKey();
  }
}

// On entry *outLength is the room in out, on return the length the card reported; it stays
// unchanged if C_EncryptInit fails. Padding always adds 1 to 16 bytes, so 20 bytes of input need
// 32 bytes of room and 16 bytes need 32 as well.
unsigned long EncryptAesCbcPad(unsigned long session, unsigned long key, const unsigned char iv[16],
                               const unsigned char* in, unsigned long inLength, unsigned char* out,
                               unsigned long* outLength) {
  CPkcsContext* context = CPkcsContext::GetInstancePkcsContext();
  if (!context) return CKR_GENERAL_ERROR;
  unsigned char vector[16];
  // The mechanism takes a non-const pointer, so it gets a copy and the caller's iv stays as it
  // was.
  std::memcpy(vector, iv, sizeof vector);
  CK_MECHANISM mech{CKM_AES_CBC_PAD, vector, sizeof vector};
  CK_RV rv = context->C_EncryptInit(session, &mech, key);
  if (rv != CKR_OK) return rv;
  CK_ULONG length = *outLength;
  rv = context->C_Encrypt(session, const_cast<unsigned char*>(in), inLength, out, &length);
  *outLength = length;
  return rv;
}
