/*
 * Spreads the base keys over the card slots, then gives each slot the same ZRT keys.
 * DistributeKeys drives the run: it reads token objects into records, links these to devices and
 * client groups, saves their keys to blobs and destroys them on the card, then restores them, a
 * device key into one slot taken in turn, a group key into each slot. A blob must exist before its
 * object goes, because the record then holds the key until it is restored. If saving or restoring
 * fails, keys still off the card are put back before the list is emptied.
 */
#include "keys/basekeys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "dravit/dravit.h"
#include "kelvet/pkcscontext.h"
#include "keys/installed.h"
#include "keys/resource.h"
#include "keys/zrtkeys.h"
#include "model/clients.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/base/address.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"

using nbx::ui::kMbIconError;

namespace {

constexpr char kDevicePrefix[] = "zeph";
// Both prefixes must stay exactly kPrefixLength characters long, as HasPrefix compares that many
// bytes whatever the string.
constexpr char kGroupPrefix[] = "KBG_";
constexpr int kPrefixLength = 4;
// The attribute buffers of a slot reading: the identifier takes at most 9 bytes.
constexpr CK_ULONG kIdReadSize = 9;
constexpr const char* kZrtSecretLabels[] = {"KAUTHCLI", "KDCIKMAS", "KMASTCA", "KMASTCC", "KMASTTA", "KMASTTC"};

// The length test comes first, so an identifier shorter than four bytes never matches.
bool HasPrefix(const unsigned char* id, int length, const char* prefix) {
  return length >= kPrefixLength && std::memcmp(id, prefix, kPrefixLength) == 0;
}

// Hexadecimal text for a message: CKR_DEVICE_ERROR, 48, gives "0x30". The 24 characters leave room
// for "0x", 16 digits and the closing zero.
std::string CardCode(CK_RV rv) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(rv));
  return text;
}

// Shows the message with the card's code and returns false, so that a caller can report and fail
// in one statement.
bool CardFailed(unsigned id, CK_RV rv) {
  KeysText::message(id, kMbIconError, {CardCode(rv)});
  return false;
}

bool LocalCryptographyError() {
  KeysText::message(IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, kMbIconError);
  return false;
}

// Turns a missing session into the exception a card error raises, so callers handle both in one
// catch.
CCryptoSession& SlotSession(int slot) {
  CCryptoSession* s = GetSlotCryptoSession(slot);
  if (!s) throw CDravitException();
  return *s;
}

// Capped at four because the ZRT handle table is used for slots 0 to 3 only; FindZrtKeys refuses a
// higher slot.
int SlotCount() { return std::min(GetCryptoSlotCount(), 4); }

// Recreates one saved key in the slot; its handle, or 0 when the card did not take it.
CCryptoKey RestoreOne(int slot, const CBuffer& saved) {
  // Room for two handles is offered, but one saved key is expected back: only the first handle is
  // used, and a count of 0 yields handle 0, which callers take as failure.
  CK_OBJECT_HANDLE handles[2] = {0, 0};
  CK_ULONG count = 2;
  SlotSession(slot).RestoreSecretKeysToHandles(saved, handles, count);
  return CCryptoKey(count > 0 ? handles[0] : 0);
}

// A key that could not be put back is lost; the operator is told which.
void ReportLostKey(const CBaseKey& key) { KeysText::message(IDS_BASE_KEY_LOST, kMbIconError, {key.DisplayName()}); }

// The slot's device key objects bound to the record's device.
void BindDevice(CZephDevice* device, int slot, CCryptoKey primary, CCryptoKey second) {
  // A record that no device was linked to has nothing to bind; its keys are still on the card.
  if (!device) return;
  device->SetSlotNumber(slot);
  device->InitSlotResources();
  device->SetBaseKeys(primary, second);
}

}  // namespace

// Compares only as many characters as the label has, so bytes after it do not matter: "KMASTCA"
// followed by a zero byte still counts. An identifier shorter than the label does not match.
bool IsZrtSecretKeyId(const std::string& id) {
  for (const char* label : kZrtSecretLabels)
    if (id.compare(0, std::strlen(label), label) == 0) return true;
  return false;
}

bool IsZephKeyId(const std::string& id) { return id.compare(0, kPrefixLength, kDevicePrefix) == 0; }

// ---- CBaseKey ------------------------------------------------------------------------------------

CBaseKey::~CBaseKey() = default;

bool CBaseKey::IsDeviceKey() const { return HasPrefix(m_id, m_idLength, kDevicePrefix); }
bool CBaseKey::IsClientGroupKey() const { return HasPrefix(m_id, m_idLength, kGroupPrefix); }

// Ends at the first zero byte, so a binary number after the prefix may be cut off: "KBG_" followed
// by 00 01 00 00 reads as "KBG_".
std::string CBaseKey::GetId() const { return std::string(reinterpret_cast<const char*>(m_id)); }

// The four bytes after the prefix, lowest first: 01 02 03 04 gives 0x04030201. The result is 0
// when this is no device key or the identifier has fewer than eight bytes. Each byte is widened
// before its shift, so that the top one does not overflow an int.
std::uint32_t CBaseKey::GetDeviceKeyNumber() const {
  if (!IsDeviceKey() || m_idLength < kPrefixLength + 4) return 0;
  const unsigned char* n = m_id + kPrefixLength;
  return std::uint32_t(n[0]) | std::uint32_t(n[1]) << 8 | std::uint32_t(n[2]) << 16 | std::uint32_t(n[3]) << 24;
}

std::string CBaseKey::FormatDeviceKeyAddress() const { return FormatIpAddress(GetDeviceKeyNumber(), true); }

// Takes the most readable name there is: the device key's text, the linked group's name, the group
// prefix with its number, and last the raw identifier. Without a linked group, "KBG_" followed by
// 05 01 00 00 becomes "KBG_261" (5 + 256).
std::string CBaseKey::DisplayName() const {
  if (IsDeviceKey()) return GetKeyIdText();
  if (m_clientGroup && m_clientGroup->GetName()) return m_clientGroup->GetName();
  if (IsClientGroupKey() && m_idLength >= kPrefixLength + 4) {
    const unsigned char* n = m_id + kPrefixLength;
    const std::uint32_t number =
        std::uint32_t(n[0]) | std::uint32_t(n[1]) << 8 | std::uint32_t(n[2]) << 16 | std::uint32_t(n[3]) << 24;
    return kGroupPrefix + std::to_string(number);
  }
  return GetId();
}

// Clamps the length to 0..kIdSize and clears the bytes beyond it. FindById and the index in
// readSlot depend on those zeros, since both look at bytes past m_idLength.
void CBaseKey::SetId(const unsigned char* bytes, int length) {
  m_idLength = std::max(0, std::min(length, kIdSize));
  std::memset(m_id, 0, sizeof m_id);
  if (m_idLength > 0) std::memcpy(m_id, bytes, static_cast<std::size_t>(m_idLength));
}

// One record can hold two card objects with the same identifier: a DES3 or AES key as the main key
// and a generic secret as the second. Objects of other key types are ignored.
void CBaseKey::TakeObject(CK_OBJECT_HANDLE handle, CK_KEY_TYPE type) {
  if (type == CKK_GENERIC_SECRET) {
    m_secondKey = CCryptoKey(handle);
    m_secondKeyType = CKK_GENERIC_SECRET;
  } else if (type == CKK_DES3 || type == CKK_AES) {
    m_mainKey = CCryptoKey(handle);
    m_mainKeyType = static_cast<std::uint32_t>(type);
  }
}

// Works key by key, save first and destroy after. When it fails at the second key, the first may
// already be off the card, so the caller has to run PutBackOnCards, which recognises such a key by
// a filled blob with a zero handle.
bool CBaseKey::SaveAndDestroyOnCard() {
  try {
    CCryptoSession& s = SlotSession(m_slot);
    for (auto [key, save] : {std::pair{&m_mainKey, &m_mainKeySave}, std::pair{&m_secondKey, &m_secondKeySave}}) {
      if (*key == 0) continue;
      const CK_OBJECT_HANDLE h = *key;
      *save = CPkcsContext::IsLKC4() ? s.SaveSecretKeysWithHandles(&h, 1)
                                     : CCryptoSession::SaveSecretKeysWithHandles(m_slot, &h, 1);
      // Without a blob the key could not be recreated, so an empty save stops here, before
      // Destroy.
      if (save->IsEmpty()) throw CDravitException();
      s.Destroy(*key);
    }
  } catch (const CDravitException&) {
    return LocalCryptographyError();
  }
  return true;
}

// A device key goes into the next slot in turn, a client group key into each slot. The record's
// slot and handles change only after success, so a failed record can still be put back where it
// came from.
bool CBaseKey::RestoreOnCards(CKeyDistributionProgress& run) {
  if (IsDeviceKey()) {
    const int slot = run.NextSlot();
    CCryptoKey primary, second;
    try {
      // An empty blob means the record never had that key and is skipped; a filled blob that
      // yields handle 0 is a failure.
      if (!m_mainKeySave.IsEmpty() && (primary = RestoreOne(slot, m_mainKeySave)) == 0) throw CDravitException();
      if (!m_secondKeySave.IsEmpty() && (second = RestoreOne(slot, m_secondKeySave)) == 0) throw CDravitException();
    } catch (const CDravitException&) {
      // Nothing of a half-restored record stays: the put-back recreates it whole.
      try {
        // Only the first key can exist at this point, because restoring the second is the last
        // step that can throw. A further card error is dropped, as the failure is reported just
        // below.
        SlotSession(slot).Destroy(primary);
      } catch (const CDravitException&) {
      }
      return LocalCryptographyError();
    }
    m_slot = slot;
    m_mainKey = primary;
    m_secondKey = second;
    BindDevice(m_device, slot, primary, second);
    m_restored = true;
    return true;
  }
  if (IsClientGroupKey()) {
    // One handle per slot, kept apart from the record until every slot has taken the key. The
    // rollback destroys just the nonzero ones.
    std::vector<CCryptoKey> made(static_cast<std::size_t>(SlotCount()));
    try {
      for (int slot = 0; slot < SlotCount(); ++slot) {
        if (m_mainKeySave.IsEmpty()) continue;
        if ((made[slot] = RestoreOne(slot, m_mainKeySave)) == 0) throw CDravitException();
      }
    } catch (const CDravitException&) {
      // The try sits inside the loop, so a slot that fails to destroy its copy does not keep the
      // later slots from being cleared.
      for (int slot = 0; slot < SlotCount(); ++slot) try {
          if (made[slot] != 0) SlotSession(slot).Destroy(made[slot]);
        } catch (const CDravitException&) {
        }
      return LocalCryptographyError();
    }
    for (int slot = 0; slot < SlotCount(); ++slot)
      if (m_clientGroup) m_clientGroup->SetSlotKey(slot, made[slot]);
    // The record itself remembers only slot 0's handle; the handles of the other slots live in the
    // client group.
    if (!made.empty()) m_mainKey = made[0];
  }
  m_restored = true;
  return true;
}

// Acts only on what is really off the card. A record already restored returns at once, which
// avoids a second copy, and one whose saving was never reached has empty blobs and still has its
// objects.
bool CBaseKey::PutBackOnCards() {
  if (m_restored) return true;
  const bool mainOff = !m_mainKeySave.IsEmpty() && m_mainKey == 0;
  const bool secondOff = !m_secondKeySave.IsEmpty() && m_secondKey == 0;
  if (!mainOff && !secondOff) return true;
  try {
    if (IsDeviceKey()) {
      // m_slot is still the slot the key was read from, since RestoreOnCards changes it only on
      // success.
      if (mainOff && (m_mainKey = RestoreOne(m_slot, m_mainKeySave)) == 0) throw CDravitException();
      if (secondOff && (m_secondKey = RestoreOne(m_slot, m_secondKeySave)) == 0) throw CDravitException();
      BindDevice(m_device, m_slot, m_mainKey, m_secondKey);
    } else if (IsClientGroupKey()) {
      // The key is back once one slot holds it.
      bool any = false;
      // Unlike RestoreOnCards, a slot that fails is passed over with handle 0 in the group,
      // because one surviving copy is better than none.
      for (int slot = 0; slot < SlotCount(); ++slot) {
        CCryptoKey k;
        try {
          k = RestoreOne(slot, m_mainKeySave);
        } catch (const CDravitException&) {
        }
        any = any || k != 0;
        if (m_clientGroup) m_clientGroup->SetSlotKey(slot, k);
        // The record keeps the handle of the first slot that took the key.
        if (k != 0 && m_mainKey == 0) m_mainKey = k;
      }
      if (!any) throw CDravitException();
    }
  } catch (const CDravitException&) {
    ReportLostKey(*this);
    return false;
  }
  m_restored = true;
  return true;
}

// Removes the objects without saving them; only blobs from an earlier SaveAndDestroyOnCard could
// bring the keys back.
bool CBaseKey::DestroyOnCard() {
  try {
    CCryptoSession& s = SlotSession(m_slot);
    s.Destroy(m_mainKey);
    s.Destroy(m_secondKey);
  } catch (const CDravitException&) {
    return LocalCryptographyError();
  }
  return true;
}

// ---- CBaseKeyList --------------------------------------------------------------------------------

CBaseKeyList::~CBaseKeyList() = default;

// Compares the first `length` bytes only, so a short identifier matches a longer one that begins
// with it, and length 0 matches the first record of the slot asked for. Slot -1 means any slot.
// The list keeps ownership of the record returned.
CBaseKey* CBaseKeyList::FindById(const unsigned char* id, int length, int slot) const {
  if (length < 0 || length > CBaseKey::kIdSize) return nullptr;
  for (const auto& k : m_keys)
    if (std::memcmp(k->m_id, id, static_cast<std::size_t>(length)) == 0 && (slot == -1 || k->m_slot == slot))
      return k.get();
  return nullptr;
}

// Frees every match in whatever slot, by the same prefix comparison as FindById, so pointers to
// those records must not be used afterwards. False means nothing matched or the length was out of
// range.
bool CBaseKeyList::RemoveById(const unsigned char* id, int length) {
  if (length < 0 || length > CBaseKey::kIdSize) return false;
  const std::size_t before = m_keys.size();
  m_keys.remove_if([&](const std::unique_ptr<CBaseKey>& k) {
    return std::memcmp(k->m_id, id, static_cast<std::size_t>(length)) == 0;
  });
  return m_keys.size() != before;
}

bool CBaseKeyList::ReadSlotKeys(int slot) { return readSlot(slot, ReadKind::Distribution); }

// Collects the handles and closes the search before it looks at any object, because the loop
// further down destroys duplicates, which would disturb a search still open. The records join
// those of slots read earlier.
bool CBaseKeyList::readSlot(int slot, ReadKind kind) {
  CCryptoSession* session = GetSlotCryptoSession(slot);
  CPkcsContext* card = CPkcsContext::GetInstancePkcsContext();
  if (!session || !card) return LocalCryptographyError();
  const CK_SESSION_HANDLE h = *session;
  CK_BBOOL token = CK_TRUE;
  // Matches token objects alone, those that outlive the session; session objects are not listed.
  CK_ATTRIBUTE search[] = {{CKA_TOKEN, &token, 1}};
  CK_RV rv = card->C_FindObjectsInit(h, search, 1);
  if (rv != CKR_OK) return CardFailed(IDS_FIND_OBJECTS_INIT_FAILED, rv);
  std::vector<CK_OBJECT_HANDLE> handles;
  CK_OBJECT_HANDLE batch[64];
  // Fetches in batches until one comes back empty: 130 objects arrive as 64, 64, 2 and then 0.
  for (;;) {
    CK_ULONG found = 0;
    rv = card->C_FindObjects(h, batch, 64, &found);
    if (rv != CKR_OK) {
      // A session allows one search at a time, so it is closed on this path too, or the next
      // C_FindObjectsInit would be refused. The first error is the one reported.
      card->C_FindObjectsFinal(h);
      return CardFailed(IDS_FIND_OBJECTS_FAILED, rv);
    }
    if (found == 0) break;
    handles.insert(handles.end(), batch, batch + found);
  }
  rv = card->C_FindObjectsFinal(h);
  if (rv != CKR_OK) return CardFailed(IDS_FIND_OBJECTS_FINAL_FAILED, rv);

  // The records by slot (-1 for the distribution's reading) and identifier less its trailing zero
  // bytes, the first in list order of each. While an object's identifier is at least as long as every
  // record's, FindById's match is exactly this key's; a shorter one is looked for along the list.
  const bool bySlot = kind == ReadKind::UnusedDeviceKeys;
  std::unordered_map<std::string, CBaseKey*> index;
  int longest = 0;
  auto keyOf = [](const unsigned char* bytes, int length, int keySlot) {
    std::string key(1, static_cast<char>(keySlot));
    key.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    // The erase starts at position 1 at the earliest, because position 0 holds the slot, itself a
    // zero byte for slot 0. In slot 0, "zeph" followed by 01 00 00 00 is kept as the slot byte,
    // "zeph" and 01.
    key.erase(std::max<std::size_t>(1, key.find_last_not_of('\0') + 1));
    return key;
  };
  auto remember = [&](CBaseKey* k) {
    // emplace leaves an existing entry alone, so the first record in list order wins, as it does
    // in FindById.
    index.emplace(keyOf(k->m_id, CBaseKey::kIdSize, bySlot ? k->m_slot : -1), k);
    longest = std::max(longest, k->m_idLength);
  };
  auto find = [&](const unsigned char* bytes, int length) -> CBaseKey* {
    const int wanted = bySlot ? slot : -1;
    // The index finds whole identifiers only. With an 8-byte record in the list, a 7-byte
    // identifier could be its beginning, so the slower prefix search has to decide.
    if (length < longest) return FindById(bytes, length, wanted);
    const auto it = index.find(keyOf(bytes, length, wanted));
    return it == index.end() ? nullptr : it->second;
  };
  for (const auto& k : m_keys) remember(k.get());

  for (CK_OBJECT_HANDLE object : handles) {
    unsigned char id[kIdReadSize] = {};
    CK_OBJECT_CLASS objectClass = 0;
    CK_KEY_TYPE keyType = 0;
    std::uint32_t classValue = 0, typeValue = 0;
    CK_ATTRIBUTE read[] = {{CKA_ID, id, kIdReadSize},
                           {CKA_CLASS, &objectClass, sizeof objectClass},
                           {CKA_KEY_TYPE, &keyType, sizeof keyType}};
    // Each length goes in as the buffer's size and comes back as the size read. An identifier of
    // more than nine bytes answers CKR_BUFFER_TOO_SMALL and so ends the reading.
    rv = card->C_GetAttributeValue(h, object, read, 3);
    // An attribute the object lacks reads as unavailable; any other answer ends the reading.
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID) return CardFailed(IDS_GET_ATTRIBUTE_VALUE_FAILED, rv);
    classValue = static_cast<std::uint32_t>(objectClass);
    typeValue = static_cast<std::uint32_t>(keyType);
    const bool classRead = read[1].ulValueLen != CK_UNAVAILABLE_INFORMATION;
    const bool typeRead = read[2].ulValueLen != CK_UNAVAILABLE_INFORMATION;
    // An object whose class could not be read is not skipped here; the identifier tests below
    // decide about it.
    if (classRead && classValue != CKO_SECRET_KEY) continue;
    // An empty identifier is no key of ours, and would match the first record of the list.
    if (read[0].ulValueLen == CK_UNAVAILABLE_INFORMATION || read[0].ulValueLen == 0) continue;
    const int length = static_cast<int>(read[0].ulValueLen);
    const std::string text(reinterpret_cast<const char*>(id), static_cast<std::size_t>(length));
    CBaseKey* record = nullptr;
    if (kind == ReadKind::Distribution) {
      // The ZRT secrets are left where they are; DistributeZrtKeys deals with them at the end of
      // the run.
      if (IsZrtSecretKeyId(text)) continue;
      record = find(id, length);
      // A device key met again in its own slot is no copy but may be the record's other key, so it
      // goes on to TakeObject. A group key is expected in several slots; one record stands for it
      // and RestoreOnCards later fills each slot again.
      if (record && ((record->IsDeviceKey() && record->m_slot != slot) || record->IsClientGroupKey())) {
        // A later copy: the key stays in the first slot where it was met.
        try {
          CCryptoKey copy(object);
          session->Destroy(copy);
        } catch (const CDravitException&) {
          return LocalCryptographyError();
        }
        continue;
      }
    } else {
      // This reading looks a record up within its own slot, so the same device key in two slots
      // gives two records and nothing is destroyed.
      if (!IsZephKeyId(text)) continue;
      record = find(id, length);
    }
    if (!record) {
      auto made = std::make_unique<CBaseKey>(slot);
      made->SetId(id, length);
      // Dropped before it joins the list, so its object is neither saved nor destroyed and stays
      // in its slot.
      if (kind == ReadKind::Distribution && made->IsOtherKey()) continue;
      // The plain pointer is taken before the move and stays valid, since moving the unique_ptr
      // does not move the record.
      record = made.get();
      m_keys.push_back(std::move(made));
      remember(record);
    }
    if (typeRead) record->TakeObject(object, typeValue);
  }
  return true;
}

// Lists the device keys of the slots, then removes those a known device refers to. A slot that
// fails empties the list, so that a partial reading is not mistaken for the full set of unused
// keys.
bool CBaseKeyList::ReadUnusedDeviceKeys() {
  DeleteAll();
  for (int slot = 0; slot < SlotCount(); ++slot)
    if (!readSlot(slot, ReadKind::UnusedDeviceKeys)) {
      DeleteAll();
      return false;
    }
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* device : *devices) {
      const CBuffer id = device->GetBaseKeyId();
      // An empty identifier would match every record.
      if (id.Size() > 0) RemoveById(id.Data(), static_cast<int>(id.Size()));
    }
  return true;
}

bool CBaseKeyList::FindZrtKeys(int slot) {
  CQuendalApp* app = GetQuendalApp();
  if (!app || slot < 0 || slot > 3) return LocalCryptographyError();
  try {
    ::FindZrtKeys(SlotSession(slot), app->m_ZodKeys[slot]);
  } catch (const CDravitException&) {
    return LocalCryptographyError();
  }
  return true;
}

// Works in two passes: first a blob of each of the eight labels, taken from the first slot that
// holds it, then for each slot the old objects out and the blobs in. Nothing is destroyed until
// the eight blobs exist. A label found in no slot ends the run with false and no message.
bool CBaseKeyList::DistributeZrtKeys() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return false;
  CBuffer saved[kZrtKeyLabelCount];
  try {
    for (int i = 0; i < kZrtKeyLabelCount; ++i) {
      const CBuffer id = ZrtKeyId(i);
      int source = -1;
      CCryptoKey secret;
      for (int slot = 0; slot < SlotCount() && source < 0; ++slot) {
        CCryptoSession& s = SlotSession(slot);
        if (i < kZrtKeyPairCount) {
          CCryptoKey pub, priv;
          s.Find(id, pub, priv);
          // A pair counts only when both halves are in the same slot, because it is saved as one
          // blob.
          if (pub != 0 && priv != 0) source = slot;
        } else if ((secret = s.Find(id)) != 0) {
          source = slot;
        }
      }
      if (source < 0) return false;
      const bool lkc4 = CPkcsContext::IsLKC4();
      if (i < kZrtKeyPairCount) {
        saved[i] = lkc4 ? SlotSession(source).SaveKeyPairWithId(id) : CCryptoSession::SaveKeyPairWithId(source, id);
      } else {
        const CK_OBJECT_HANDLE h = secret;
        saved[i] = lkc4 ? SlotSession(source).SaveSecretKeysWithHandles(&h, 1)
                        : CCryptoSession::SaveSecretKeysWithHandles(source, &h, 1);
      }
      if (saved[i].IsEmpty()) return false;
    }
  } catch (const CDravitException&) {
    return LocalCryptographyError();
  }
  for (int slot = 0; slot < SlotCount(); ++slot) {
    // Refreshes this slot's row first, as its handles are the ones destroyed next. The slot a blob
    // came from is rewritten like the others.
    if (!FindZrtKeys(slot)) return false;
    CCryptoKey (&row)[kZrtKeyHandleCount] = app->m_ZodKeys[slot];
    try {
      CCryptoSession& s = SlotSession(slot);
      int column = 0;
      for (int i = 0; i < kZrtKeyLabelCount; ++i) {
        const int objects = i < kZrtKeyPairCount ? 2 : 1;
        // Labels and columns drift apart because a pair fills two columns: label 0 takes columns 0
        // and 1, label 1 takes 2 and 3, label 2 takes 4, and label 7 takes 9, as in EZrtKeyHandle.
        for (int o = 0; o < objects; ++o) s.Destroy(row[column++]);
        CBuffer blob = saved[i];
        CK_ULONG length = blob.Size();
        CK_BYTE_PTR bytes = const_cast<CK_BYTE_PTR>(blob.Data());
        // The saves are in the session's record form, which the session reloads on both card
        // kinds. A failed reload shows in the final check.
        s.VZE_Reload_Keys(nullptr, 0, bytes, &length);
      }
    } catch (const CDravitException&) {
      return LocalCryptographyError();
    }
  }
  std::string identification;
  // Looks the keys up again in each slot, which also puts the new handles in the table. The result
  // is false as well when the registry holds no identification for the set.
  return CheckZodPersoKeysInstalled(identification) != 0;
}

// Returns the current slot and moves on, wrapping after the last: with three slots the calls give
// 0, 1, 2, 0.
int CKeyDistributionProgress::NextSlot() {
  const int slot = m_next;
  m_next = slot + 1 < SlotCount() ? slot + 1 : 0;
  return slot;
}

// Each of the five stages ends with one StepIt, so a complete run makes five steps and a failed
// one stops short.
bool CBaseKeyList::DistributeKeys(CKeyDistributionProgress& run) {
  DeleteAll();
  for (int slot = 0; slot < SlotCount(); ++slot)
    if (!ReadSlotKeys(slot)) {
      DeleteAll();
      return false;
    }
  run.StepIt();

  // Each record linked to the device or group of its identifier; an empty identifier links nothing.
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* device : *devices) {
      const CBuffer id = device->GetBaseKeyId();
      if (id.Size() == 0) continue;
      if (CBaseKey* k = FindById(id.Data(), static_cast<int>(id.Size()), -1)) k->m_device = device;
    }
  if (CVpnClientGroup::List* groups = CVpnClientGroup::GetListOfKind(1))
    for (CVpnClientGroup* group : *groups) {
      const CBuffer id = group->GetKeyLabel();
      if (id.Size() == 0) continue;
      if (CBaseKey* k = FindById(id.Data(), static_cast<int>(id.Size()), -1)) k->m_clientGroup = group;
    }
  run.StepIt();

  // The saving pass finishes for the whole list before anything is restored, so a restored key
  // never shares a slot with a listed key still to be moved.
  for (const auto& k : m_keys)
    if (!k->SaveAndDestroyOnCard()) {
      putBackAndDeleteAll();
      return false;
    }
  run.StepIt();

  run.ResetSlotTurn();
  for (const auto& k : m_keys)
    if (!k->RestoreOnCards(run)) {
      // Keys already restored stay in their new slots; only the others return to their old ones.
      putBackAndDeleteAll();
      return false;
    }
  run.StepIt();

  // The base keys are in place by now, so a failure here needs no putting back.
  if (!DistributeZrtKeys()) return false;
  run.StepIt();
  return true;
}

void CBaseKeyList::putBackAndDeleteAll() {
  // The result can be ignored because PutBackOnCards itself names a lost key to the operator. The
  // blobs go with the records right after, so this is the last attempt.
  for (const auto& k : m_keys) k->PutBackOnCards();
  DeleteAll();
}

// Accepts a null progress and then counts on one of its own. It returns 1, after a journal record,
// only when the whole distribution succeeded, and 0 otherwise.
std::uint32_t DistributeKeysThreadProc(void* progress) {
  if (nbx::win::WinThread* self = nbx::win::CurrentThread()) self->m_bAutoDelete = false;
  CKeyDistributionProgress own;
  CKeyDistributionProgress& run = progress ? *static_cast<CKeyDistributionProgress*>(progress) : own;
  CBaseKeyList list;
  if (!list.DistributeKeys(run)) return 0;
  JournalDistributeKeysInMultiLkc2Configuration(std::to_string(GetCryptoSlotCount()));
  return 1;
}
