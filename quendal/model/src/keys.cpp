/*
 * Creates, names, stores and replaces the wrapped keys of CVpnKd and CVpnKa objects. Keys are made
 * on the card of slot 0 and leave it only as blobs wrapped under the manager key. Names come from
 * free lists and counters in a shared KeyNameState, and the key numbers of CVpnKa from a shared
 * table; destructors return both for reuse unless a document is being opened or cleared.
 * Replacement runs in two steps: GenerateNextKeys prepares new blobs beside the current ones, then
 * CommitNextKeys moves them over or ClearNextKeys drops them.
 */
#include "model/keys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/ui/presenter.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CVpnKd, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnKa, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

void SerializeBuffer(Archive& ar, CBuffer& buffer) {
  // The stored form is a 32-bit length followed by that many bytes; an empty buffer is just the
  // length 0.
  if (ar.IsStoring()) {
    ar << static_cast<std::uint32_t>(buffer.Size());
    ar.Write(buffer.Data(), buffer.Size());
    return;
  }
  std::uint32_t n = 0;
  ar >> n;
  constexpr std::uint32_t kSlice = 65536;
  // A key-sized buffer goes through the stack, keeping the buffer's allocation when it fits.
  constexpr std::uint32_t kSmall = 256;
  if (n <= kSmall) {
    unsigned char read[kSmall];
    ar.ReadExact(read, n);
    buffer.Assign(read, n);
    return;
  }
  if (n <= kSlice) {
    CBuffer read(nullptr, n, 0);
    ar.ReadExact(read.Data(), n);
    buffer = std::move(read);
    return;
  }
  // Read in slices so that a damaged length ends at the end of the file, not in a huge allocation.
  std::vector<unsigned char> bytes;
  // The vector grows only as data arrives: a length of 70000 is read as 65536 bytes, then 4464.
  for (std::uint32_t done = 0; done < n;) {
    std::uint32_t slice = std::min<std::uint32_t>(n - done, kSlice);
    bytes.resize(done + slice);
    ar.ReadExact(bytes.data() + done, slice);
    done += slice;
  }
  buffer = CBuffer(bytes.data(), bytes.size(), 0);
}

// ---- Program-wide state ------------------------------------------------------------------------

namespace {
// Held through pointers that live to the end of the process: no destruction order at exit.
std::map<std::uint32_t, CVpnKd*>& savedKd() {
  static auto* m = new std::map<std::uint32_t, CVpnKd*>;
  return *m;
}
std::map<std::uint32_t, CVpnKa*>& savedKa() {
  static auto* m = new std::map<std::uint32_t, CVpnKa*>;
  return *m;
}

// Entry i holds kFirstSpi + i while that number is in use and 0 while it is free.
struct SpiTable {
  std::uint16_t entries[kSpiTableSize] = {};
  int lowestFree = 0;  // no free entry below it
};
SpiTable& spiTable() {
  static auto* t = new SpiTable;
  return *t;
}

const unsigned char kWrapId[4] = {'K', 'N', 'B', 'X'};

bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
void giveBack(std::vector<std::string>& list, const std::string& name) {
  // A name already listed is not added again, or two keys could later be handed the same one.
  if (!name.empty() && !listed(list, name)) list.push_back(name);
}

// Naming: the first non-empty free name, else prefix and the kind's counter.
void takeName(std::string& name, std::vector<std::string>& freeList, const char* prefix, std::uint32_t& counter) {
  name.clear();
  // Empty entries are dropped from the list on the way to a usable name.
  while (name.empty() && !freeList.empty()) {
    name = freeList.front();
    freeList.erase(freeList.begin());
  }
  if (name.empty()) {
    char buf[32];
    // Prefix "KD" with the counter at 7 gives "KD000007" and leaves the counter at 8.
    std::snprintf(buf, sizeof buf, "%s%06u", prefix, counter);
    name = buf;
    ++counter;
  }
}

// Makes a key on the card of slot 0 with `make` (which answers it, or none) and wraps it under the
// manager key into `out`; false on a card error or an empty wrap. The key made is destroyed.
template <class Make>
bool wrappedUnderManagerKey(CBuffer& out, Make make) {
  CCryptoSession* session = GetSlotCryptoSession(0);
  if (!session) return false;
  CCryptoKey wrapping;
  GetSlotManagerKey(wrapping, 0);
  CCryptoKey key;
  try {
    CKeyProfile wrapProfile(KeyNbx, NoEnv, CBuffer(kWrapId, sizeof kWrapId, 0));
    CK_MECHANISM mech = wrapProfile.Wrap();
    key = make(*session, mech, wrapping);
    // `make` may answer an empty key without throwing; there is then nothing to destroy.
    if (!key) return false;
    CBuffer wrapped = session->Wrap(mech, wrapping, key);
    session->Destroy(key);
    if (wrapped.IsEmpty()) return false;
    // Written last, so `out` keeps its old content on each failure path.
    out = wrapped;
    return true;
  } catch (const CDravitException&) {
    // The key is set only once `make` has returned, so this cleans up after a failure in wrapping
    // or destroying. A second card error is swallowed, as the result is false already.
    if (key) {
      try {
        session->Destroy(key);
      } catch (const CDravitException&) {
      }
    }
    return false;
  }
}

// Generates one key and wraps it under the manager key; false on a card error.
bool generateWrapped(EKeyProfileType type, EKeyProfileEnvironment env, const std::string& name, CBuffer& out) {
  return wrappedUnderManagerKey(out, [&](CCryptoSession& session, CK_MECHANISM&, CCryptoKey&) {
    CKeyProfile profile(type, env, CBuffer(name.data(), name.size(), 0));
    return session.Key(profile.Generate());
  });
}

// A new blob of the same key: the blob unwrapped on the card of slot 0 under the manager key, then
// wrapped again under it. An empty blob stays empty; false (blob unchanged) on a card error.
bool rewrapped(EKeyProfileType type, EKeyProfileEnvironment env, const std::string& name, CBuffer& blob) {
  if (blob.IsEmpty()) return true;
  // The blob is both input and output. That works because it is unwrapped inside the callback,
  // before the new wrap is assigned to it.
  return wrappedUnderManagerKey(blob, [&](CCryptoSession& session, CK_MECHANISM& mech, CCryptoKey& wrapping) {
    CKeyProfile profile(type, env, CBuffer(name.data(), name.size(), 0));
    return session.Unwrap(mech, wrapping, profile.GenerateUnwrap(), blob);
  });
}

// The prepared next blob over the current one, then emptied; 1 when something was copied.
int commitNext(CBuffer& current, CBuffer& next) {
  if (next.IsEmpty()) return 0;
  current = next;
  next = CBuffer();
  return 1;
}

CBuffer zeros(std::size_t n) { return CBuffer(nullptr, n, 0); }

// Whether a system of the current list still holds key objects with these names.
template <class Pred>
bool heldBySystem(Pred pred) {
  auto* list = CVpnSystem::GetList();
  if (!list) return false;
  for (CVpnSystem* s : *list)
    if (pred(*s)) return true;
  return false;
}

// While a document is opened or its contents are cleared, key objects die without their names and
// numbers becoming free.
bool releasingAllowed() { return !IsOpeningDocument() && !g_nContentsClearing; }
}  // namespace

KeyNameState& GetKeyNameState() {
  static auto* s = new KeyNameState;
  return *s;
}
// Serialize takes the counter from a document only while it stands at 1, so reset before loading
// for the stored value to count.
void ResetKeyNameCounters() {
  GetKeyNameState().nextKdNumber = 1;
  GetKeyNameState().nextKaNumber = 1;
}
// Clear these before loading a document. The first key object read takes the free lists from the
// stream and sets the flag; with a stale flag the lists would be left unread and their bytes taken
// for key buffers.
void ClearKeyListsReadFlags() { GetKeyNameState().kdListsRead = GetKeyNameState().kaListsRead = false; }
// Clear these before saving, so that the first key object written carries the free lists, where a
// load expects them.
void ClearKeyListsWrittenFlags() { GetKeyNameState().kdListsWritten = GetKeyNameState().kaListsWritten = false; }

// ---- Key numbers -------------------------------------------------------------------------------

std::uint16_t TakeFreeSpi() {
  // Returns the lowest free number, or 0 when the table is full. With the first two entries taken
  // it returns kFirstSpi + 2 and sets lowestFree to 3.
  SpiTable& t = spiTable();
  for (int i = t.lowestFree; i < kSpiTableSize; ++i) {
    if (t.entries[i] == 0) {
      t.entries[i] = static_cast<std::uint16_t>(kFirstSpi + i);
      t.lowestFree = i + 1;
      return t.entries[i];
    }
  }
  t.lowestFree = kSpiTableSize;
  return 0;
}

// On a full table the user gets a message and CUserException is thrown, with `number` already set
// to 0.
void AllocateSpi(std::uint16_t& number) {
  number = TakeFreeSpi();
  if (number == 0) {
    ModelText::message(IDS_NO_MORE_SPI, nbx::ui::kMbIconError);
    throw CUserException();
  }
}

// Leaves lowestFree alone: marking an entry frees none, so the bound still holds, and TakeFreeSpi
// steps over used entries. Numbers out of range are ignored.
void MarkSpiUsed(std::uint16_t number) {
  if (number >= kFirstSpi && number <= kLastSpi) spiTable().entries[number - kFirstSpi] = number;
}

void ReleaseSpi(std::uint16_t number) {
  if (number < kFirstSpi || number > kLastSpi) return;
  SpiTable& t = spiTable();
  int i = number - kFirstSpi;
  t.entries[i] = 0;
  // Moves the bound down only. With lowestFree at 3, releasing kFirstSpi + 1 sets it to 1, and
  // that number is the next one taken.
  t.lowestFree = std::min(t.lowestFree, i);
}

void ClearSpiTable() {
  SpiTable& t = spiTable();
  std::fill(std::begin(t.entries), std::end(t.entries), std::uint16_t{0});
  t.lowestFree = 0;
}

bool IsSpiUsed(std::uint16_t number) {
  return number >= kFirstSpi && number <= kLastSpi && spiTable().entries[number - kFirstSpi] != 0;
}

// ---- CVpnKd --------------------------------------------------------------------------------------

CVpnKd::CVpnKd() : m_kdValue(zeros(24)), m_aesValue(zeros(32)) {}

// A null value8 leaves m_kd8 as its own initializer set it.
CVpnKd::CVpnKd(const std::string& kdName, const std::string& aesName, const CBuffer& kdValue,
               const CBuffer& aesValue, const unsigned char value8[8])
    : m_kdName(kdName), m_kdValue(kdValue), m_aesName(aesName), m_aesValue(aesValue) {
  if (value8) std::memcpy(m_kd8, value8, 8);
}

// Names go back to the free lists only if no other key object in a system carries the same pair.
// Copies made by CopyFrom share names, so the death of one copy must not free a name still in use.
CVpnKd::~CVpnKd() {
  if (!releasingAllowed()) return;
  if (heldBySystem([&](CVpnSystem& s) {
        const CVpnKd& k = s.GetKd();
        return &k != this && k.m_kdName == m_kdName && k.m_aesName == m_aesName;
      }))
    return;
  KeyNameState& st = GetKeyNameState();
  giveBack(st.freeKdNames, m_kdName);
  giveBack(st.freeAesKdNames, m_aesName);
}

void CVpnKd::Serialize(Archive& ar) {
  KeyNameState& st = GetKeyNameState();
  // Storing uses a single layout; the version checks are on the loading side only. A change in the
  // order here needs the same change there.
  if (ar.IsStoring()) {
    ar << static_cast<std::int32_t>(st.nextKdNumber);
    ar << m_legacyName << m_kdName << m_aesName;
    ar.Write(m_legacy8, 8);
    ar.Write(m_kd8, 8);
    if (!st.kdListsWritten) {
      nbx::archive::WriteStringList(ar, st.freeKdNames);
      nbx::archive::WriteStringList(ar, st.freeAesKdNames);
      st.kdListsWritten = true;
    }
    SerializeBuffer(ar, m_legacyValue);
    SerializeBuffer(ar, m_kdValue);
    SerializeBuffer(ar, m_aesValue);
    SerializeBuffer(ar, m_legacyNext);
    SerializeBuffer(ar, m_kdNext);
    SerializeBuffer(ar, m_aesNext);
    return;
  }
  const int v = GetDocumentVersion();
  std::int32_t counter = 0;
  ar >> counter;
  // The first object loaded after a reset sets the counter; later ones find it changed and leave
  // it, unless the stored value was 1 as well.
  if (st.nextKdNumber == 1) st.nextKdNumber = static_cast<std::uint32_t>(counter);
  ar >> m_legacyName >> m_kdName;
  if (v >= 15)
    ar >> m_aesName;
  else
    m_aesName.clear();
  ar.ReadExact(m_legacy8, 8);
  ar.ReadExact(m_kd8, 8);
  // The free lists stand in the stream once, inside the first key object, so later objects go
  // straight on to their buffers.
  if (!st.kdListsRead) {
    st.freeKdNames.clear();
    nbx::archive::ReadStringList(ar, st.freeKdNames);
    if (v >= 15) {
      st.freeAesKdNames.clear();
      nbx::archive::ReadStringList(ar, st.freeAesKdNames);
    }
    st.kdListsRead = true;
  }
  SerializeBuffer(ar, m_legacyValue);
  SerializeBuffer(ar, m_kdValue);
  // Documents before version 15 hold no AES key, so one is made now. This relies on the name
  // having been cleared above, and on the counter and free names being loaded already, as the new
  // name comes from them.
  if (v >= 15)
    SerializeBuffer(ar, m_aesValue);
  else
    GenerateAesKey();
  // Emptied first, so that documents before version 30 leave no prepared keys from earlier use of
  // the object.
  m_legacyNext = CBuffer();
  m_kdNext = CBuffer();
  m_aesNext = CBuffer();
  if (v >= 30) {
    SerializeBuffer(ar, m_legacyNext);
    SerializeBuffer(ar, m_kdNext);
    SerializeBuffer(ar, m_aesNext);
  }
}

// With `rename` set, both names come from the same counter: free lists empty and the counter at 1,
// they become "KD000001" and "KV000002". Without it, new keys are made under the present names.
int CVpnKd::Generate(int rename) {
  KeyNameState& st = GetKeyNameState();
  if (rename) {
    takeName(m_kdName, st.freeKdNames, "KD", st.nextKdNumber);
    takeName(m_aesName, st.freeAesKdNames, "KV", st.nextKdNumber);
  }
  CBuffer kdCopy = m_kdValue;
  if (!generateWrapped(KeyData, NetZephOnly, m_kdName, m_kdValue)) {
    m_kdValue = kdCopy;
    if (rename) giveBack(st.freeKdNames, m_kdName);
    return 0;
  }
  CBuffer aesCopy = m_aesValue;
  if (!generateWrapped(KeyDataAES, DevZeph, m_aesName, m_aesValue)) {
    // The first key has been replaced by now, so its copy goes back too; both blobs are then the
    // old ones.
    m_kdValue = kdCopy;
    m_aesValue = aesCopy;
    if (rename) {
      giveBack(st.freeKdNames, m_kdName);
      giveBack(st.freeAesKdNames, m_aesName);
    }
    return 0;
  }
  // A card error here reaches the caller.
  CBuffer random = GetSlotCryptoSession(0)->Random(8);
  // Zeroed first, so a random buffer shorter than 8 bytes leaves zeros at the end.
  std::memset(m_kd8, 0, 8);
  std::memcpy(m_kd8, random.Data(), std::min<std::size_t>(random.Size(), 8));
  return 1;
}

int CVpnKd::GenerateAesKey() {
  // A name means the key exists already, so repeated calls return 1 and change nothing.
  if (!m_aesName.empty()) return 1;
  KeyNameState& st = GetKeyNameState();
  takeName(m_aesName, st.freeAesKdNames, "KV", st.nextKdNumber);
  CBuffer copy = m_aesValue;
  if (!generateWrapped(KeyDataAES, DevZeph, m_aesName, m_aesValue)) {
    m_aesValue = copy;
    giveBack(st.freeAesKdNames, m_aesName);
    return 0;
  }
  return 1;
}

// The new blobs are made under the present names and stay apart from the current ones, which
// remain in use until CommitNextKeys.
int CVpnKd::GenerateNextKeys() {
  if (!generateWrapped(KeyData, NetZephOnly, m_kdName, m_kdNext)) {
    m_kdNext = CBuffer();
    return 0;
  }
  if (!generateWrapped(KeyDataAES, DevZeph, m_aesName, m_aesNext)) {
    m_aesNext = CBuffer();
    return 0;
  }
  return 1;
}

// Clears the handles together with the blobs, so no handle stays behind for a key that was
// dropped.
void CVpnKd::ClearNextKeys() {
  m_legacyNext = CBuffer();
  m_legacyHandle = CCryptoKey();
  m_kdNext = CBuffer();
  m_kdHandle = CCryptoKey();
  m_aesNext = CBuffer();
  m_aesHandle = CCryptoKey();
}

int CVpnKd::RewrapKeys() {
  // Works on copies, so a card error on the second key leaves both stored blobs as they were.
  CBuffer kd = m_kdValue, aes = m_aesValue;
  if (!rewrapped(KeyData, NetZephOnly, m_kdName, kd) || !rewrapped(KeyDataAES, DevZeph, m_aesName, aes)) return 0;
  m_kdValue = kd;
  m_aesValue = aes;
  return 1;
}

// Returns how many blobs were replaced, 0 to 3. After a successful GenerateNextKeys with no legacy
// blob prepared it returns 2; a second call then returns 0.
int CVpnKd::CommitNextKeys() {
  int n = commitNext(m_legacyValue, m_legacyNext);
  n += commitNext(m_kdValue, m_kdNext);
  n += commitNext(m_aesValue, m_aesNext);
  return n;
}

void CVpnKd::CopyFrom(const CVpnKd& o) {
  if (&o == this) return;
  m_kdName = o.m_kdName;
  m_kdValue = o.m_kdValue;
  std::memcpy(m_kd8, o.m_kd8, 8);
  m_kdNext = o.m_kdNext;
  m_kdHandle = o.m_kdHandle;
  m_aesName = o.m_aesName;
  m_aesValue = o.m_aesValue;
  m_aesNext = o.m_aesNext;
  m_aesHandle = o.m_aesHandle;
}

// The map takes over the object, which must therefore come from new and be saved under one address
// only, since clearSaved deletes the object of each entry.
void CVpnKd::SaveByAddress(std::uint32_t address) {
  auto& m = savedKd();
  auto it = m.find(address);
  if (it != m.end()) {
    // Saving the same object again must stop here, or it would delete itself below.
    if (it->second == this) return;
    CVpnKd* old = it->second;
    // The new object takes the entry before the old one is deleted, so the map holds no dangling
    // pointer while that destructor runs.
    it->second = this;
    delete old;
  } else {
    m.emplace(address, this);
  }
}

int CVpnKd::LoadSavedByAddress(std::uint32_t address) {
  auto it = savedKd().find(address);
  if (it == savedKd().end()) return 0;
  // Copies out of the saved object, which stays in the map and can be loaded again.
  CopyFrom(*it->second);
  return 1;
}

// ---- CVpnKa --------------------------------------------------------------------------------------

CVpnKa::CVpnKa() : m_kaValue(zeros(32)), m_shaValue(zeros(32)) {}

CVpnKa::CVpnKa(const std::string& kaName, const std::string& shaName, const CBuffer& kaValue,
               const CBuffer& shaValue, std::uint16_t spi)
    : m_spi(spi), m_kaName(kaName), m_kaValue(kaValue), m_shaName(shaName), m_shaValue(shaValue) {}

CVpnKa::~CVpnKa() {
  if (!releasingAllowed()) return;
  // The same rule as for CVpnKd, and here it guards the key number too: while another system's key
  // carries both names, neither names nor number are freed.
  if (heldBySystem([&](CVpnSystem& s) {
        const CVpnKa& k = s.GetKa();
        return &k != this && k.m_kaName == m_kaName && k.m_shaName == m_shaName;
      }))
    return;
  KeyNameState& st = GetKeyNameState();
  giveBack(st.freeKaNames, m_kaName);
  giveBack(st.freeSha1KaNames, m_shaName);
  ReleaseSpi(m_spi);
}

void CVpnKa::Serialize(Archive& ar) {
  KeyNameState& st = GetKeyNameState();
  if (ar.IsStoring()) {
    ar << static_cast<std::int32_t>(st.nextKaNumber);
    ar << m_kaName << m_shaName;
    ar << m_spi;
    if (!st.kaListsWritten) {
      nbx::archive::WriteStringList(ar, st.freeKaNames);
      nbx::archive::WriteStringList(ar, st.freeSha1KaNames);
      st.kaListsWritten = true;
    }
    SerializeBuffer(ar, m_kaValue);
    SerializeBuffer(ar, m_shaValue);
    SerializeBuffer(ar, m_kaNext);
    SerializeBuffer(ar, m_shaNext);
    return;
  }
  const int v = GetDocumentVersion();
  std::int32_t counter = 0;
  ar >> counter;
  if (st.nextKaNumber == 1) st.nextKaNumber = static_cast<std::uint32_t>(counter);
  ar >> m_kaName;
  if (v >= 15)
    ar >> m_shaName;
  else
    m_shaName.clear();
  ar >> m_spi;
  // Numbers from the document are entered in the table at once, so TakeFreeSpi cannot give them to
  // new keys.
  MarkSpiUsed(m_spi);
  // Older documents have one more 32-bit value here. It is read and thrown away to keep the stream
  // in step.
  if (v < 36) {
    std::int32_t dropped = 0;
    ar >> dropped;
  }
  if (!st.kaListsRead) {
    st.freeKaNames.clear();
    nbx::archive::ReadStringList(ar, st.freeKaNames);
    if (v >= 15) {
      st.freeSha1KaNames.clear();
      nbx::archive::ReadStringList(ar, st.freeSha1KaNames);
    }
    st.kaListsRead = true;
  }
  SerializeBuffer(ar, m_kaValue);
  // Before version 15 there is no SHA1 key in the document; the name cleared above makes
  // GenerateSha1Key create one.
  if (v >= 15)
    SerializeBuffer(ar, m_shaValue);
  else
    GenerateSha1Key();
  m_kaNext = CBuffer();
  m_shaNext = CBuffer();
  if (v >= 30) {
    SerializeBuffer(ar, m_kaNext);
    SerializeBuffer(ar, m_shaNext);
  }
}

int CVpnKa::Generate(int rename, int allocateSpi) {
  KeyNameState& st = GetKeyNameState();
  if (rename) {
    takeName(m_kaName, st.freeKaNames, "KA", st.nextKaNumber);
    takeName(m_shaName, st.freeSha1KaNames, "KS", st.nextKaNumber);
  }
  CBuffer kaCopy = m_kaValue;
  if (!generateWrapped(KeyAuthentication, NoEnv, m_kaName, m_kaValue)) {
    m_kaValue = kaCopy;
    if (rename) giveBack(st.freeKaNames, m_kaName);
    return 0;
  }
  CBuffer shaCopy = m_shaValue;
  if (!generateWrapped(KeyAuthenticationSHA1, DevZeph, m_shaName, m_shaValue)) {
    // Undoes the first key as well, so the two blobs are replaced together or not at all.
    m_kaValue = kaCopy;
    m_shaValue = shaCopy;
    if (rename) {
      giveBack(st.freeKaNames, m_kaName);
      giveBack(st.freeSha1KaNames, m_shaName);
    }
    return 0;
  }
  // Done last, so a card error uses up no number. When the table is full AllocateSpi throws, and
  // the new keys are in place by then.
  if (allocateSpi) AllocateSpi(m_spi);
  return 1;
}

int CVpnKa::GenerateSha1Key() {
  // An existing name means there is a key already, so only an object without one gets a new key
  // and name.
  if (!m_shaName.empty()) return 1;
  KeyNameState& st = GetKeyNameState();
  takeName(m_shaName, st.freeSha1KaNames, "KS", st.nextKaNumber);
  CBuffer copy = m_shaValue;
  if (!generateWrapped(KeyAuthenticationSHA1, DevZeph, m_shaName, m_shaValue)) {
    m_shaValue = copy;
    giveBack(st.freeSha1KaNames, m_shaName);
    return 0;
  }
  return 1;
}

// Names and key number stay as they are; only the prepared blobs change.
int CVpnKa::GenerateNextKeys() {
  if (!generateWrapped(KeyAuthentication, NoEnv, m_kaName, m_kaNext)) {
    m_kaNext = CBuffer();
    return 0;
  }
  if (!generateWrapped(KeyAuthenticationSHA1, DevZeph, m_shaName, m_shaNext)) {
    m_shaNext = CBuffer();
    return 0;
  }
  return 1;
}

void CVpnKa::ClearNextKeys() {
  m_kaNext = CBuffer();
  m_kaHandle = CCryptoKey();
  m_shaNext = CBuffer();
  m_shaHandle = CCryptoKey();
}

int CVpnKa::RewrapKeys() {
  // Both blobs must be wrapped anew before either is stored, as in CVpnKd.
  CBuffer ka = m_kaValue, sha = m_shaValue;
  if (!rewrapped(KeyAuthentication, NoEnv, m_kaName, ka) || !rewrapped(KeyAuthenticationSHA1, DevZeph, m_shaName, sha))
    return 0;
  m_kaValue = ka;
  m_shaValue = sha;
  return 1;
}

// Returns 0 when nothing was prepared, 2 when both blobs were replaced.
int CVpnKa::CommitNextKeys() {
  int n = commitNext(m_kaValue, m_kaNext);
  n += commitNext(m_shaValue, m_shaNext);
  return n;
}

void CVpnKa::CopyFrom(const CVpnKa& o) {
  if (&o == this) return;
  // The copy carries the same key number, and no second one is taken from the table.
  m_spi = o.m_spi;
  m_kaName = o.m_kaName;
  m_kaValue = o.m_kaValue;
  m_kaNext = o.m_kaNext;
  m_kaHandle = o.m_kaHandle;
  m_shaName = o.m_shaName;
  m_shaValue = o.m_shaValue;
  m_shaNext = o.m_shaNext;
  m_shaHandle = o.m_shaHandle;
}

// Ownership passes to the map as with CVpnKd: the object must come from new, and one it displaces
// is deleted.
void CVpnKa::SaveByAddress(std::uint32_t address) {
  auto& m = savedKa();
  auto it = m.find(address);
  if (it != m.end()) {
    if (it->second == this) return;
    CVpnKa* old = it->second;
    it->second = this;
    delete old;
  } else {
    m.emplace(address, this);
  }
}

int CVpnKa::LoadSavedByAddress(std::uint32_t address) {
  auto it = savedKa().find(address);
  if (it == savedKa().end()) return 0;
  CopyFrom(*it->second);
  return 1;
}

// ---- Saved copies and placeholders ---------------------------------------------------------------

template <class Map>
static void clearSaved(Map& m) {
  int was = IsOpeningDocument();
  // The opening flag makes the key destructors return early; otherwise deleting saved copies could
  // free names and numbers. The earlier value is put back afterwards, so this also works in the
  // middle of opening a document.
  SetOpeningDocument(1);
  for (auto& [a, p] : m) delete p;
  m.clear();
  SetOpeningDocument(was);
}
void ClearSavedKdKeys() { clearSaved(savedKd()); }
void ClearSavedKaKeys() { clearSaved(savedKa()); }

// One shared object, built on the first call and returned by each later one, so callers must not
// delete it.
CVpnKd* GetDummyKdKey() {
  static CVpnKd* dummy = [] {
    const unsigned char zero8[8] = {};
    return new CVpnKd("GV223817", "KDAE0000", zeros(24), zeros(32), zero8);
  }();
  return dummy;
}

CVpnKa* GetDummyKaKey() {
  // The number 256 is set directly, without an entry in the number table. The object is shared
  // like the other placeholder and must not be deleted.
  static CVpnKa* dummy = new CVpnKa("KA000000", "KAAE0000", zeros(32), zeros(32), 256);
  return dummy;
}
