/*
 * Keeps a device part's crypto slot and the handles of its base keys: a DES3 or AES primary key
 * and a generic secret. LookUpBaseKeys searches a slot by key identifier through FindBaseKeys,
 * drops what does not fit the part's mode and takes over the slot on success; otherwise the part
 * may join a program-wide list of parts without keys. Save and restore carry the keys through a
 * backup blob, and SetUpJxbBaseKey finds or unwraps a key named after an address. Look-ups ask a
 * key index first, so code that creates or restores keys must call ForgetBaseKeyIndex afterwards.
 */
#include "model/slotnumber.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dravit/dravit.h"
#include "kelvet/keyindex.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/deviceparams.h"
#include "model/host.h"
#include "model/resource.h"
#include "model/services.h"
#include "platform/ui/presenter.h"

namespace {
struct SlotSettings {
  int cikMax = 1;
  int registerMax = 1;
  int mainSession = 0;
};
SlotSettings& slotSettings() {
  static SlotSettings s;
  return s;
}
// The list holds plain pointers and owns no part. It is never destroyed, so a part that goes
// during program exit can still be taken out.
std::list<CSlotNumber*>& withoutBaseKey() {
  static auto* l = new std::list<CSlotNumber*>;
  return *l;
}

// Whether the base keys found among these keys are the same in any order: at most one key of each
// use (the primary's types, the second's).
bool OrderFree(const std::vector<SIndexedKey>& keys) {
  // FindBaseKeys takes just the first two keys, so with three or more the order decides which ones
  // are seen.
  if (keys.size() > 2) return false;
  if (keys.size() < 2) return true;
  auto use = [](CK_KEY_TYPE t) { return t == CKK_DES3 || t == CKK_AES ? 1 : t == CKK_GENERIC_SECRET ? 2 : 0; };
  const int a = use(keys[0].type), b = use(keys[1].type);
  // DES3 with a generic secret gives 1 and 2, so either order yields the same result. DES3 with
  // AES gives 1 and 1: the later one would overwrite the earlier as primary, so order counts. A
  // key of no use (0) cannot compete with the other.
  return a == 0 || a != b;
}

}  // namespace

// Tying enter and leave to an object's lifetime keeps them paired on early returns and exceptions
// too.
CBaseKeyIndexScope::CBaseKeyIndexScope() { kelvet::EnterSecretKeyIndex(); }
CBaseKeyIndexScope::~CBaseKeyIndexScope() { kelvet::LeaveSecretKeyIndex(); }
void ForgetBaseKeyIndex() { kelvet::ForgetSecretKeyIndex(); }

int GetCikMaxAttempts() { return slotSettings().cikMax; }
// A part copies the maximum when it is built or reset, so existing parts keep their count until
// ResetCikAttempts.
void SetCikMaxAttempts(int value) { slotSettings().cikMax = value; }
int GetRegisterMaxAttempts() { return slotSettings().registerMax; }
void SetRegisterMaxAttempts(int value) { slotSettings().registerMax = value; }
int GetMainCryptoSessionIndex() { return slotSettings().mainSession; }
void SetMainCryptoSessionIndex(int index) { slotSettings().mainSession = index; }
void RefreshDevicesWithoutBaseKeyWindow() { modelHost().refreshDevicesWithoutBaseKeyWindow(); }

// Adding a part twice has no effect, so callers need not check first.
void AddDeviceWithoutBaseKey(CSlotNumber* part) {
  auto& l = withoutBaseKey();
  if (std::find(l.begin(), l.end(), part) == l.end()) l.push_back(part);
}
void RemoveDeviceWithoutBaseKey(CSlotNumber* part) { withoutBaseKey().remove(part); }
void ClearDevicesWithoutBaseKey() { withoutBaseKey().clear(); }
bool IsDeviceWithoutBaseKey(const CSlotNumber* part) {
  auto& l = withoutBaseKey();
  return std::find(l.begin(), l.end(), part) != l.end();
}
// Parts without an owner do not count: the answer is 1 for an empty list and also for one that
// holds just ownerless parts.
int NoDeviceWithoutBaseKey() {
  for (CSlotNumber* p : withoutBaseKey())
    if (p->GetOwner()) return 0;
  return 1;
}
DeviceWithoutBaseKeyPosition GetFirstDeviceWithoutBaseKeyPosition() {
  auto& l = withoutBaseKey();
  return std::find_if(l.cbegin(), l.cend(), [](CSlotNumber* p) { return p->GetOwner() != nullptr; });
}
// The position moves past an entry before its owner is returned, so the caller may take that part
// off the list and go on. Removing the entry the position now stands on would invalidate it.
// Ownerless entries are skipped, and null marks the end.
CVpnObject* GetNextDeviceWithoutBaseKey(DeviceWithoutBaseKeyPosition& pos) {
  auto& l = withoutBaseKey();
  while (pos != l.cend()) {
    CVpnObject* owner = (*pos)->GetOwner();
    ++pos;
    if (owner) return owner;
  }
  return nullptr;
}

// ---- The part ------------------------------------------------------------------------------------

CSlotNumber::CSlotNumber()
    : m_cikAttempts(GetCikMaxAttempts()), m_registerAttempts(GetRegisterMaxAttempts()), m_baseKeyId(nullptr, 8, 0) {}

void CSlotNumber::ResetCikAttempts() { m_cikAttempts = GetCikMaxAttempts(); }
void CSlotNumber::ResetRegisterAttempts() { m_registerAttempts = GetRegisterMaxAttempts(); }

void CSlotNumber::Serialize(nbx::archive::Archive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<std::int32_t>(m_slot);
    return;
  }
  if (GetDocumentVersion() >= 40) {
    std::int32_t slot = 0;
    ar >> slot;
    m_slot = slot;
    // Under LKC4 the stored slot gives way to the main session: with a main index of 0, a stored 3
    // loads as 0.
    if (CPkcsContext::IsLKC4() && m_slot != GetMainCryptoSessionIndex()) m_slot = GetMainCryptoSessionIndex();
  } else {
    m_slot = 0;
  }
}

void CSlotNumber::SetSlotNumber(int slot) {
  // A slot of -1 means none is assigned and is kept as it is, even under LKC4.
  m_slot = (CPkcsContext::IsLKC4() && slot != -1) ? GetMainCryptoSessionIndex() : slot;
}

int CSlotNumber::GetSlotNumber() const {
  // The main index is applied again on reading, so a later change of it takes effect: a part set
  // while it was 2 holds 2, yet reports 0 once the index is 0.
  if (CPkcsContext::IsLKC4() && m_slot != -1) return GetMainCryptoSessionIndex();
  return m_slot;
}

void CSlotNumber::InitSlotResources() {
  const int slot = GetSlotNumber();
  if (slot == -1) return;
  m_session = GetSlotCryptoSession(slot);
  m_delegateThread = modelHost().slotDelegateThread(slot);
}

CCryptoSession* CSlotNumber::sessionOfSlot(int slot) const {
  // The cached session belongs to m_slot. A search in another slot has to fetch that slot's own
  // session, or it would look in the wrong place.
  if (m_session && m_slot == slot && slot != -1) return m_session;
  return GetSlotCryptoSession(slot);
}

// Looks for the keys under m_baseKeyId in the index or, if there is none, by a search on the
// token, and sorts the first two by type. Finding no key still returns true with both handles 0.
// The type and the length are written just when a key of that use is found, so they mean nothing
// beside a zero handle.
bool CSlotNumber::FindBaseKeys(int slot, CCryptoKey& primary, CK_KEY_TYPE& primaryType, CCryptoKey& second,
                               CK_ULONG& secondLength) {
  CCryptoSession* session = sessionOfSlot(slot);
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!session || !ctx) {
    DeviceText::message(IDS_DEVICE_KB_NOT_FOUND, nbx::ui::kMbIconError);
    return false;
  }
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_ATTRIBUTE tmpl[2] = {{CKA_ID, const_cast<unsigned char*>(m_baseKeyId.Data()), m_baseKeyId.Size()},
                          {CKA_CLASS, &cls, sizeof cls}};
  bool ok = false;
  bool held = false;  // a time-out of the wait leaves the mutex to its holder
  try {
    session->WaitOnAdminCryptoMutex();
    held = true;
    const CK_SESSION_HANDLE h = *session;
    CK_OBJECT_HANDLE found[2] = {};
    CK_KEY_TYPE indexedTypes[2] = {};
    CK_ULONG indexedLengths[2] = {CK_UNAVAILABLE_INFORMATION, CK_UNAVAILABLE_INFORMATION};
    CK_ULONG n = 0;
    bool listed = true;
    // The first two keys of the identifier, as the search below returns them; their order matters
    // only to more than two keys or to two of the same use.
    const auto* indexed = kelvet::IndexedSecretKeys(h, m_baseKeyId.Data(), m_baseKeyId.Size(), false);
    if (indexed && !OrderFree(*indexed))
      indexed = kelvet::IndexedSecretKeys(h, m_baseKeyId.Data(), m_baseKeyId.Size());
    if (indexed) {
      for (const SIndexedKey& k : *indexed) {
        if (n == 2) break;
        indexedTypes[n] = k.type;
        indexedLengths[n] = k.valueLength;
        found[n++] = k.handle;
      }
    } else {
      std::vector<CK_OBJECT_HANDLE> all;
      listed = kelvet::FindObjects(ctx, h, tmpl, 2, all);
      for (; n < 2 && n < all.size(); ++n) found[n] = all[n];
    }
    if (!listed) {
      // Cleared before the release, here and below, so that the handler does not release the mutex
      // a second time if the release itself throws.
      held = false;
      session->ReleaseAdminCryptoMutex();
      DeviceText::message(IDS_DEVICE_KB_NOT_FOUND, nbx::ui::kMbIconError);
      return false;
    }
    primary = 0;
    second = 0;
    ok = true;
    CK_ULONG listedLength = CK_UNAVAILABLE_INFORMATION;
    for (CK_ULONG i = 0; i < n && ok; ++i) {
      CK_KEY_TYPE type = indexedTypes[i];
      CK_ATTRIBUTE a{CKA_KEY_TYPE, &type, sizeof type};
      // Indexed keys already carry their type, which spares a call to the token for each of them.
      if (!indexed && ctx->C_GetAttributeValue(h, found[i], &a, 1) != CKR_OK) {
        ok = false;
        break;
      }
      if (type == CKK_DES3 || type == CKK_AES) {
        primary = found[i];
        primaryType = type;
      } else if (type == CKK_GENERIC_SECRET) {
        second = found[i];
        listedLength = indexed ? indexedLengths[i] : CK_UNAVAILABLE_INFORMATION;
      }
    }
    // The index may not know the length; CK_UNAVAILABLE_INFORMATION then sends the code on to ask
    // the token for CKA_VALUE_LEN.
    if (ok && second.GetHandle() && listedLength != CK_UNAVAILABLE_INFORMATION) {
      secondLength = listedLength;
    } else if (ok && second.GetHandle()) {
      CK_ULONG len = 0;
      CK_ATTRIBUTE a{CKA_VALUE_LEN, &len, sizeof len};
      if (ctx->C_GetAttributeValue(h, second, &a, 1) == CKR_OK)
        secondLength = len;
      else
        ok = false;
    }
    held = false;
    session->ReleaseAdminCryptoMutex();
    // The message waits until the mutex is free, so an open box does not block other users of the
    // session.
    if (!ok) DeviceText::message(IDS_DEVICE_KB_NOT_FOUND, nbx::ui::kMbIconError);
  } catch (const CDravitException&) {
    if (held) session->ReleaseAdminCryptoMutex();
    DeviceText::message(IDS_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    ok = false;
  }
  return ok;
}

// AES mode needs both an AES primary key and a 32-byte secret; otherwise a DES3 primary key is
// enough. The part leaves the list first and comes back if the search fails and its owner's list
// is of kind 1. The slot number changes on success alone.
int CSlotNumber::LookUpBaseKeys(int slot) {
  RemoveDeviceWithoutBaseKey(this);
  FindBaseKeys(slot, m_primaryKey, m_primaryType, m_secondKey, m_secondLength);
  bool found;
  if (m_aesMode) {
    if (m_primaryType != CKK_AES) m_primaryKey = 0;
    // A generic secret of 20 bytes, for example, is dropped here, and the look-up then fails for
    // want of a second key.
    if (m_secondLength != 32) m_secondKey = 0;
    found = m_primaryKey.GetHandle() && m_secondKey.GetHandle();
  } else {
    if (m_primaryType != CKK_DES3) m_primaryKey = 0;
    found = m_primaryKey.GetHandle() != 0;
  }
  if (found)
    SetSlotNumber(slot);
  else if (GetOwnerListKind() == 1)
    AddDeviceWithoutBaseKey(this);
  RefreshDevicesWithoutBaseKeyWindow();
  return found ? 1 : 0;
}

int CSlotNumber::HasBaseKeys(int quiet) {
  const bool has = m_aesMode ? (m_primaryKey.GetHandle() && m_secondKey.GetHandle()) : m_primaryKey.GetHandle() != 0;
  if (!has && !quiet) DeviceText::message(IDS_BASE_KEYS_NOT_FOUND, nbx::ui::kMbIconError, {GetOwnerName()});
  return has ? 1 : 0;
}

int CSlotNumber::SaveBaseKeyHandles() {
  // Having nothing to save counts as success and leaves an earlier backup in place.
  if (!HasBaseKeys(1)) return 1;
  try {
    const CK_OBJECT_HANDLE handles[2] = {m_primaryKey, m_secondKey};
    CBuffer blob;
    if (CPkcsContext::IsLKC4()) {
      CCryptoSession* s = m_session ? m_session : GetSlotCryptoSession(GetSlotNumber());
      if (!s) throw CDravitException("no crypto session");
      blob = s->SaveSecretKeysWithHandles(handles, 2);
    } else {
      blob = CCryptoSession::SaveSecretKeysWithHandles(GetSlotNumber(), handles, 2);
    }
    // The old backup stays until the new one exists.
    m_keyBackup = blob;
    return 1;
  } catch (const CDravitException&) {
    DeviceText::message(IDS_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
}

int CSlotNumber::RestoreBaseKeyHandles() {
  if (!m_keyBackup.IsEmpty()) {
    // Starting from zero, a restore that throws before writing a handle leaves the part without
    // keys rather than with its former handles.
    CK_OBJECT_HANDLE handles[2] = {0, 0};
    CK_ULONG count = 2;
    try {
      CCryptoSession* s = m_session ? m_session : GetSlotCryptoSession(GetSlotNumber());
      if (!s) throw CDravitException("no crypto session");
      s->RestoreSecretKeysToHandles(m_keyBackup, handles, count);
      ForgetBaseKeyIndex();
    } catch (const CDravitException&) {
      DeviceText::message(IDS_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    }
    m_primaryKey = handles[0];
    m_secondKey = handles[1];
  }
  if (!m_primaryKey.GetHandle() || !m_secondKey.GetHandle()) AddDeviceWithoutBaseKey(this);
  return 1;
}

namespace {
// Runs on its own thread while the operator types the key at the secure pad.
int CreateJxbBaseKeyWorker(CSlotNumber* part, CCryptoSession* session, const CBuffer& keyData, CCryptoKey& out) {
  // An exception that left a thread's function would end the program, so a crypto failure is
  // turned into a zero key, which the caller tests.
  try {
    CKeyProfile pad(NoKey, DevJxb, CBuffer());
    CKeyProfile base(KeyBase, DevJxb, part->GetBaseKeyId());
    CK_MECHANISM m = pad.Wrap();
    // The unwrapping key is passed as handle 0, and the mechanism comes from the pad's profile.
    // The new key's attributes come from a profile built with the part's identifier.
    out = session->Unwrap(m, CCryptoKey(0), base.Generate(), keyData);
    return 0;
  } catch (const CDravitException&) {
    out = 0;
    return -1;
  }
}

void (*g_padNotice)(int show) = nullptr;
}  // namespace

// Shows (1) and hides (0) the modeless "Follow instructions on safe pad to continue..." notice over
// the disabled main frame; set by the application.
void SetSecurePadNoticeHandler(void (*notice)(int show)) { g_padNotice = notice; }

int CSlotNumber::SetUpJxbBaseKey(const CBuffer& keyData, const unsigned char address[4]) {
  unsigned char id[8] = {'j', 'x', 'b', '_', address[0], address[1], address[2], address[3]};
  m_baseKeyId = CBuffer(id, 8);
  CCryptoSession* session = m_session ? m_session : GetSlotCryptoSession(GetMainCryptoSessionIndex());
  if (!session) {
    DeviceText::message(IDS_CREATE_JXB_KB_FAILED, nbx::ui::kMbIconError);
    return 0;
  }
  m_session = session;
  try {
    m_primaryKey = session->Find(m_baseKeyId);
  } catch (const CDravitException&) {
    // A failed search is treated like a missing key, and the code goes on to create one.
    m_primaryKey = 0;
  }
  if (m_primaryKey.GetHandle()) {
    const int answer = DeviceText::message(IDS_USE_EXISTING_KBC, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion,
                                        {GetOwnerName(), FormatIpAddress(GetOwnerMainAddress())});
    return answer == nbx::ui::kIdOk ? 1 : 0;
  }
  if (g_padNotice) g_padNotice(1);
  CCryptoKey made;
  // The lambda captures locals by reference; the join that follows keeps them alive until the
  // worker is done and makes its result visible here.
  std::thread worker([&] { CreateJxbBaseKeyWorker(this, session, keyData, made); });
  worker.join();
  if (g_padNotice) g_padNotice(0);
  // The index was built without the new key and would go on missing it.
  ForgetBaseKeyIndex();
  m_primaryKey = made;
  if (!m_primaryKey.GetHandle()) {
    DeviceText::message(IDS_CREATE_JXB_KB_FAILED, nbx::ui::kMbIconError);
    return 0;
  }
  return 1;
}
