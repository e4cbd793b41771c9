// Base keys of the ZEPH devices on the card and the CIK key exchange.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>
#include <memory>

#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/snmpmibobject.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"

namespace {
struct NoCard {};

// Keys change on the card: an index of base keys listed before is dropped on the way out.
struct KeysChange {
  KeysChange() = default;
  KeysChange(const KeysChange&) = delete;
  KeysChange& operator=(const KeysChange&) = delete;
  // Runs on returns and exceptions alike, so the methods below need no clean-up call on each
  // failing branch.
  ~KeysChange() { ForgetBaseKeyIndex(); }
};

// Must give the same bytes as zephIdentifier in zephdevice.cpp, since the constructor sets
// m_baseKeyId from there and SetBaseKeyIdentifier writes this one to the keys.
CBuffer zephId(std::uint32_t number) {
  unsigned char id[8] = {'z', 'e', 'p', 'h', static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                         static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
  return CBuffer(id, 8);
}

// Sets both attributes in one call. Under PKCS #11 a key that was made not extractable cannot be
// made extractable again, so this is a final step.
void setIdAndNotExtractable(CCryptoSession& s, const CCryptoKey& key, const CBuffer& id) {
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE t[2] = {{CKA_ID, const_cast<unsigned char*>(id.Data()), id.Size()}, {CKA_EXTRACTABLE, &no, 1}};
  s.SetAttributeValue(key, t, 2);
}

void makeNotExtractable(CCryptoSession& s, const CCryptoKey& key) {
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE t{CKA_EXTRACTABLE, &no, 1};
  s.SetAttributeValue(key, &t, 1);
}

// A new key of the profile; 0 when the card made none.
CCryptoKey newKey(CCryptoSession& s, EKeyProfileType type, const CBuffer& id) {
  CKeyProfile p(type, DevZeph, id);
  return s.Key(p.Generate());
}
}  // namespace

// The session registered for the slot comes first; the device's own session stands in only for its
// own slot. Null means there is no way to reach the card there, and callers must test for it.
CCryptoSession* CZephDevice::slotSession(int slot) const {
  if (CCryptoSession* s = GetSlotCryptoSession(slot)) return s;
  if (slot == m_slot && m_session) return m_session;
  return nullptr;
}

// Gives the device and its keys on the card a new identifier. Slot -1, like a slot without a
// session, changes the device alone.
int CZephDevice::SetBaseKeyIdentifier(int slot, std::uint32_t number) {
  const KeysChange change;
  const CBuffer id = zephId(number);
  CCryptoSession* s = slot == -1 ? nullptr : slotSession(slot);
  if (!s) {
    // No card session for the slot: nothing on the card carries the identifier yet.
    m_baseKeyId = id;
    return 1;
  }
  try {
    CCryptoKey primary, second;
    CK_KEY_TYPE type = 0;
    CK_ULONG length = 0;
    if (!FindBaseKeys(slot, primary, type, second, length)) throw CDravitException("key lookup failed");
    CK_ATTRIBUTE t{CKA_ID, const_cast<unsigned char*>(id.Data()), id.Size()};
    // A key that isn't there has handle 0 and is passed over, so a slot without keys still
    // succeeds.
    if (primary.GetHandle()) s->SetAttributeValue(primary, &t, 1);
    if (second.GetHandle()) s->SetAttributeValue(second, &t, 1);
    // Set only after the card accepted the change; on failure the device keeps its old identifier,
    // and the result is 0.
    m_baseKeyId = id;
    return 1;
  } catch (const CDravitException&) {
    DeviceText::message(IDS_CHANGE_KB_IDENTIFIER_FAILED, nbx::ui::kMbIconError);
    return 0;
  }
}

// Leaves the device with a DES3 base key in the asked slot. It searches the slots for an existing
// key, keeps the first DES3 one, destroys keys of another type after asking, and then either makes
// a new key, moves the kept one or finds it already in place. Returns 0 when the user declines or
// the card fails.
int CZephDevice::GenerateDes3BaseKey(int slot, int keepExtractable) {
  const KeysChange change;
  try {
    int kept = -1;
    for (int i = 0; i < GetCryptoSlotCount() && kept < 0; ++i) {
      CCryptoKey primary, second;
      CK_KEY_TYPE type = 0;
      CK_ULONG length = 0;
      // A slot without a primary key has nothing to keep or replace.
      if (!FindBaseKeys(i, primary, type, second, length) || !primary.GetHandle()) continue;
      if (type == CKK_DES3) {
        kept = i;
        break;
      }
      const int answer = DeviceText::message(IDS_REPLACE_KBC_WRONG_TYPE, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion,
                                          {m_name, FormatIpAddress(GetMainAddress())});
      if (answer != nbx::ui::kIdOk) return 0;
      CCryptoSession* s = slotSession(i);
      if (!s) throw CDravitException("no crypto session");
      s->Destroy(primary);
      if (second.GetHandle()) s->Destroy(second);
      // The handles named the destroyed keys. The index is dropped at once, not just on return,
      // because the next pass searches again.
      m_primaryKey = m_secondKey = 0;
      ForgetBaseKeyIndex();
    }
    CCryptoSession* target = slotSession(slot);
    if (!target) throw CDravitException("no crypto session");
    // No DES3 key turned up. When the kept key is already in the asked slot neither branch runs,
    // and the key stays as it is.
    if (kept < 0) {
      CCryptoKey k = newKey(*target, KeyBase, m_baseKeyId);
      if (!k.GetHandle()) {
        DeviceText::message(IDS_CREATE_ZEPH_KBC_FAILED, nbx::ui::kMbIconError);
        return 0;
      }
      if (!keepExtractable) makeNotExtractable(*target, k);
    } else if (kept != slot) {
      // Moved: saved on its slot, restored into the asked slot before the old copy goes, so that a
      // failure in between loses nothing.
      CCryptoSession* from = slotSession(kept);
      if (!from) throw CDravitException("no crypto session");
      CCryptoKey primary, second;
      CK_KEY_TYPE type = 0;
      CK_ULONG length = 0;
      FindBaseKeys(kept, primary, type, second, length);
      const CK_OBJECT_HANDLE handles[2] = {primary, second};
      // The second key is optional, and the count keeps an empty handle out of the saved set.
      const CK_ULONG n = second.GetHandle() ? 2 : 1;
      CBuffer blob = CPkcsContext::IsLKC4() ? from->SaveSecretKeysWithHandles(handles, n)
                                            : CCryptoSession::SaveSecretKeysWithHandles(kept, handles, n);
      CK_OBJECT_HANDLE restored[2] = {0, 0};
      CK_ULONG count = n;
      target->RestoreSecretKeysToHandles(blob, restored, count);
      // Checked before the old copies are destroyed: a restore that gave no first key must leave
      // them as the only ones.
      if (!restored[0]) throw CDravitException("restore failed");
      from->Destroy(primary);
      if (second.GetHandle()) from->Destroy(second);
    }
  } catch (const CDravitException&) {
    DeviceText::message(IDS_CREATE_ZEPH_KBC_FAILED, nbx::ui::kMbIconError);
    return 0;
  }
  // LookUpBaseKeys follows before the guard at the top of the method runs, so the index has to go
  // now.
  ForgetBaseKeyIndex();
  // Keys moved to another slot: the part follows them to that slot's session.
  if (LookUpBaseKeys(slot) && GetSlotCryptoSession(slot)) InitSlotResources();
  RemoveDeviceWithoutBaseKey(this);
  RefreshDevicesWithoutBaseKeyWindow();
  // The keys are new or confirmed, so no regeneration is due any longer.
  m_smartCardRegeneration = 0;
  RefreshAllObjectWindows();
  return 1;
}

// Makes the AES pair one key at a time: the primary first, then a second of 32 bytes. A key that
// already fits is kept, so after a failure or refusal at the second key a new call carries on from
// there.
int CZephDevice::GenerateBaseKeys(int slot, int keepExtractable) {
  const KeysChange change;
  CCryptoSession* s = slotSession(slot);
  if (!s) {
    DeviceText::message(IDS_CREATE_ZEPH_KBC_FAILED, nbx::ui::kMbIconError);
    return 0;
  }
  const std::vector<std::string> args{m_name, FormatIpAddress(GetMainAddress())};
  try {
    if (!m_primaryKey.GetHandle() || m_primaryType != CKK_AES) {
      // Only an existing key of the wrong type needs the user's consent; a missing one is made
      // without asking.
      const bool replace = m_primaryKey.GetHandle() != 0;
      if (replace && DeviceText::message(IDS_REPLACE_KBC_WRONG_TYPE, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion, args) != nbx::ui::kIdOk)
        return 0;
      // The new key exists before the old one goes.
      CCryptoKey k = newKey(*s, KeyBase_Kbc, m_baseKeyId);
      if (!k.GetHandle()) {
        DeviceText::message(IDS_CREATE_ZEPH_KBC_FAILED, nbx::ui::kMbIconError);
        return 0;
      }
      if (!keepExtractable) makeNotExtractable(*s, k);
      if (replace) s->Destroy(m_primaryKey);
      // Handle and type are kept in step, as the test above relies on both when the method is
      // called again.
      m_primaryKey = k;
      m_primaryType = CKK_AES;
    }
  } catch (const CDravitException&) {
    DeviceText::message(IDS_CREATE_ZEPH_KBC_FAILED, nbx::ui::kMbIconError);
    return 0;
  }
  try {
    if (!m_secondKey.GetHandle() || m_secondLength != 32) {
      const bool replace = m_secondKey.GetHandle() != 0;
      if (replace && DeviceText::message(IDS_REPLACE_KBI_WRONG_LENGTH, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion, args) != nbx::ui::kIdOk)
        return 0;
      CCryptoKey k = newKey(*s, secondKeyType(), m_baseKeyId);
      if (!k.GetHandle()) {
        DeviceText::message(IDS_CREATE_ZEPH_KBI_FAILED, nbx::ui::kMbIconError);
        return 0;
      }
      if (!keepExtractable) makeNotExtractable(*s, k);
      // The old second key goes only when its successor exists and has its attributes, as with the
      // primary key.
      if (replace) s->Destroy(m_secondKey);
      m_secondKey = k;
      m_secondLength = 32;
    }
  } catch (const CDravitException&) {
    DeviceText::message(IDS_CREATE_ZEPH_KBI_FAILED, nbx::ui::kMbIconError);
    return 0;
  }
  // Reached only with both keys in place, so the device no longer counts as lacking base keys.
  RemoveDeviceWithoutBaseKey(this);
  RefreshDevicesWithoutBaseKeyWindow();
  return 1;
}

namespace {

// A CIK key lives only until it is wrapped: the profile's key as a session object, which costs the
// same whatever the card holds and leaves nothing on the card if the run stops before it goes.
CCryptoKey TemporaryKey(CCryptoSession& s, CKeyProfile& profile) {
  SCryptoKeyProfile p = profile.Generate();
  // The template is copied so that it can be altered without touching the one the profile
  // provides. The copy must live until the key has been made.
  std::vector<CK_ATTRIBUTE> t(p.pTemplate, p.pTemplate + p.ulCount);
  static CK_BBOOL no = CK_FALSE;
  // CKA_TOKEN set to false makes a session object. A template without that attribute needs no
  // change, since false is the PKCS #11 default.
  for (CK_ATTRIBUTE& a : t)
    if (a.type == CKA_TOKEN) a = {CKA_TOKEN, &no, sizeof no};
  p.pTemplate = t.data();
  p.ulCount = static_cast<CK_ULONG>(t.size());
  return s.Key(p);
}

}  // namespace

// First step of the exchange: makes new keys, wraps them under the present primary key and keeps
// only the wrapped forms in m_cik1 and m_cik2. SendCikKeys sends these, and InstallCikKeys unwraps
// them, so the primary key must not change in between.
int CZephDevice::PrepareCikKeys() {
  CCryptoSession* s = slotSession(GetSlotNumber());
  // Follows the progress, so that the handler below names the key that failed.
  int failing = IDS_CREATE_ZEPH_KBC_FAILED;
  try {
    if (!s) throw CDravitException("no crypto session");
    const EKeyProfileType first = IsAesMode() ? KeyBase_Kbc : KeyBase;
    CKeyProfile p(first, DevZeph, m_baseKeyId);
    CK_MECHANISM wrap = p.Wrap();
    CCryptoKey k = TemporaryKey(*s, p);
    if (!k.GetHandle()) throw CDravitException("no key");
    // Destroys the temporary key whatever is thrown, then passes the exception on; a
    // CDravitException ends in the message below.
    try {
      m_cik1 = s->Wrap(wrap, m_primaryKey, k);
    } catch (...) {
      s->Destroy(k);
      throw;
    }
    s->Destroy(k);
    if (IsAesMode()) {
      failing = IDS_CREATE_ZEPH_KBI_FAILED;
      CKeyProfile p2(secondKeyType(), DevZeph, m_baseKeyId);
      CCryptoKey k2 = TemporaryKey(*s, p2);
      if (!k2.GetHandle()) throw CDravitException("no key");
      try {
        // The same mechanism and the same wrapping key as for the first one; InstallCikKeys
        // depends on this for both.
        m_cik2 = s->Wrap(wrap, m_primaryKey, k2);
      } catch (...) {
        s->Destroy(k2);
        throw;
      }
      s->Destroy(k2);
    }
    return 1;
  } catch (const CDravitException&) {
    DeviceText::message(failing, nbx::ui::kMbIconError);
    return 0;
  }
}

// Sends the wrapped keys to the administration address, protected by the keys in force now, so it
// belongs between PrepareCikKeys and InstallCikKeys. AES mode needs the request type that takes
// both keys.
int CZephDevice::SendCikKeys(int timeout, int retries, nbx::win::HWND window, std::intptr_t cookie) {
  const unsigned options = ComOptionPolling | (IsHalvex() ? ComOptionHalvex : 0u);
  const std::string target = FormatIpAddress(m_adminAddress);
  std::unique_ptr<CComRequest> request;
  if (IsAesMode())
    request = std::make_unique<CComRequestAES>(GetSlotNumber(), 163, target.c_str(), DevZeph, timeout, retries,
                                               m_primaryKey, m_secondKey, window, 1051, cookie, options);
  else
    request = std::make_unique<CComRequest>(GetSlotNumber(), 163, target.c_str(), DevZeph, timeout, retries,
                                            m_primaryKey, window, 1051, cookie, options);
  // Local time, written as day, month, year and as hour, minute, second: six digits each, and the
  // buffers leave room to spare.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%d%m%y", &local);
  std::strftime(time, sizeof time, "%H%M%S", &local);
  // Wraps a value as an octet string under the common arc, so the calls below name just the
  // suffix.
  auto object = [](const char* suffix, const CBuffer& value) {
    CSnmpMibObject o(std::string(KELVET_ARC) + suffix, SNMP_SYNTAX_OCTETS);
    o = value;
    return o;
  };
  *request << object(".128.16.0", CBuffer(date, std::strlen(date)));
  *request << object(".128.17.0", CBuffer(time, std::strlen(time)));
  if (IsAesMode()) {
    *request << object(".128.61.0", m_cik2);
    *request << object(".128.62.0", m_cik1);
  } else {
    *request << object(".128.51.0", m_cik1);
  }
  try {
    request->Flush();
  } catch (const CDravitException&) {
    DeviceText::message(IDS_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
  }
  return 1;
}

// Last step: turns the wrapped keys into the device's base keys. Both are unwrapped with the old
// primary key before anything is replaced, so a failure up to that point leaves the device with
// its old keys.
int CZephDevice::InstallCikKeys() {
  CCryptoSession* s = slotSession(GetSlotNumber());
  int failing = IDS_CREATE_ZEPH_KBC_FAILED;
  // Declared outside the block so that the handler can destroy a first key that was already
  // unwrapped.
  CCryptoKey first, second;
  try {
    if (!s) throw CDravitException("no crypto session");
    const EKeyProfileType type1 = IsAesMode() ? KeyBase_Kbc : KeyBase;
    CKeyProfile p1(type1, DevZeph, m_baseKeyId);
    CK_MECHANISM wrap = p1.Wrap();
    first = s->Unwrap(wrap, m_primaryKey, p1.GenerateUnwrap(), m_cik1);
    if (!first.GetHandle()) throw CDravitException("no key");
    // The new key gets the device's identifier, by which its base keys are marked, and is closed
    // to export.
    setIdAndNotExtractable(*s, first, m_baseKeyId);
    if (IsAesMode()) {
      failing = IDS_CREATE_ZEPH_KBI_FAILED;
      CKeyProfile p2(secondKeyType(), DevZeph, m_baseKeyId);
      second = s->Unwrap(wrap, m_primaryKey, p2.GenerateUnwrap(), m_cik2);
      if (!second.GetHandle()) throw CDravitException("no key");
      setIdAndNotExtractable(*s, second, m_baseKeyId);
    }
  } catch (const CDravitException&) {
    // The old keys stay; a first key already unwrapped goes.
    if (s && first.GetHandle()) {
      try {
        s->Destroy(first);
      } catch (const CDravitException&) {
      }
    }
    DeviceText::message(failing, nbx::ui::kMbIconError);
    return 0;
  }
  // From here on there is no way back: old keys may already be gone. If destroying one fails, the
  // device still switches to the new keys and the result stays 1.
  try {
    if (m_primaryKey.GetHandle()) s->Destroy(m_primaryKey);
    m_primaryKey = first;
    if (IsAesMode()) {
      if (m_secondKey.GetHandle()) s->Destroy(m_secondKey);
      m_secondKey = second;
    }
  } catch (const CDravitException&) {
    m_primaryKey = first;
    if (IsAesMode()) m_secondKey = second;
  }
  return 1;
}

// Puts the DES3 base key in place, then lets the card context create the installation from a
// record of the settings. Returns 0 on success, 5 when the key step failed, and otherwise the code
// of the context.
int CZephDevice::Install(int slot, std::uint32_t ipsecAddress, std::uint32_t ipsecMask, std::uint32_t gateway,
                         int interfaceToManager, std::uint32_t managerAddress) {
  if (!GenerateDes3BaseKey(slot, 0)) return 5;
  struct {
    std::uint32_t kind, adminAddress, adminMask, ipsecAddress, ipsecMask, gateway, interfaceToManager, managerAddress;
    unsigned char id[8];
  } record{static_cast<std::uint32_t>(IsZeph2() ? 2 : 0), m_adminAddress, m_adminMask, ipsecAddress, ipsecMask,
           gateway, static_cast<std::uint32_t>(interfaceToManager), managerAddress, {}};
  // Copies at most the 8 bytes that the record has; a shorter identifier leaves the rest at 0, as
  // the record starts out cleared.
  std::memcpy(record.id, m_baseKeyId.Data(), std::min<std::size_t>(8, m_baseKeyId.Size()));
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  // Without a context the result is an error code, so the device stays unchanged.
  const CK_RV rv = ctx ? ctx->RQ7300_CreateInstall_VPN(&CCryptoSession::GetService(), &record, m_primaryKey)
                       : CKR_FUNCTION_NOT_SUPPORTED;
  if (rv != CKR_OK) return static_cast<int>(rv);
  // The device takes over the new settings only after the context accepted them, so its fields
  // don't run ahead of the installation.
  SetIpsecAddress(ipsecAddress);
  SetIpsecMask(ipsecMask);
  m_gateway = gateway;
  m_interfaceToManager = interfaceToManager;
  m_managerAddress = managerAddress;
  return 0;
}
