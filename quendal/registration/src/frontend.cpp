/*
 * Builds the requests that carry class records, and with them the wrapped administration keys of
 * devices, to front ends. One entry point builds the full table for one front end, starting with a
 * reset; the other builds a short request about one device for each front end of the local
 * manager. Both gather the keys in a SlotKeys object, wrap them under the front end's base key,
 * place them in a fixed-layout record and leave the finished request on the front end. Card and
 * key failures travel as exceptions to one catcher, which shows the error and gives 0.
 */
#include "registration/frontend.h"

#include <cstring>
#include <memory>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyprofile.h"
#include "keys/kipa.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "registration/anomalies.h"
#include "registration/traps.h"
#include "report.h"
#include "registration/resource.h"

namespace win = nbx::win;
using namespace nbx::registration;

namespace {

constexpr unsigned kFrontEndClassesMessage = 1064;  // 0x428, to the topology view
constexpr unsigned kFrontEndUpdateMessage = 1063;   // 0x427, set by the run that sends it
constexpr std::uint32_t kResetClassTable = 2;

// Writes the low byte first on every host: 0x428 becomes 28 04 00 00.
void PutLe32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
// Copies exactly 8 bytes without a terminator, so the label must have at least 8 characters.
void PutLabel(unsigned char* at, const char* label) { std::memcpy(at, label, 8); }

// The address follows the 4 prefix letters as raw bytes, low byte first: 0x0A000001 adds 01 00 00
// 0A. Since such bytes may be zero, the result is 8 bytes to be used by length, not as a C string.
std::string Label(const char* prefix, std::uint32_t address) {
  std::string s(prefix, 4);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((address >> (8 * i)) & 0xFF);
  return s;
}

// The fixed parts of every class record, with its kind and addresses.
AdminFlowClassRecord Skeleton(int kind, std::uint32_t address, std::uint32_t peer) {
  // The key places start with dummy labels; a device record later writes its own labels over those
  // at 60 and 164, while a manager record keeps them.
  AdminFlowClassRecord r;
  unsigned char* b = r.bytes.data();
  PutLe32(b + 4, address);
  PutLe32(b + 12, 21);  // CKK_DES3
  PutLabel(b + 16, "DUMMYDES");
  PutLe32(b + 56, 31);  // CKK_AES
  PutLabel(b + 60, "DUMMYAES");
  b[112] = 5;
  b[114] = static_cast<unsigned char>(kind);
  PutLe32(b + 116, 0x28);
  PutLe32(b + 120, static_cast<std::uint32_t>(kind));
  PutLe32(b + 124, peer);
  PutLe32(b + 128, 16);  // CKK_GENERIC_SECRET
  PutLabel(b + 132, "DUMMYMD5");
  PutLe32(b + 160, 16);
  PutLabel(b + 164, "DUMMYSHA");
  PutLe32(b + 204, 2);
  b[208] = 0x40;  // 0x40000000 in network order
  return r;
}

CSnmpMibObject ClassObject(const AdminFlowClassRecord& r) {
  CSnmpMibObject o(KELVET_ARC ".128.68.2.0", SNMP_SYNTAX_OCTETS);
  o = CBuffer(r.bytes.data(), r.bytes.size());
  return o;
}

CSnmpMibObject ResetObject() {
  CSnmpMibObject o(KELVET_ARC ".128.68.4.0", SNMP_SYNTAX_INT);
  const std::uint32_t v = kResetClassTable;
  o = CBuffer(&v, sizeof v);
  return o;
}

struct CardFailure {};
struct KeyTooLong {};

void CryptoError() { MessageBoxId(IDS_LOCAL_CRYPTOGRAPHY_ERROR, nbx::ui::kMbIconError); }

// The request of a front end: a SET on its slot with its base keys.
std::unique_ptr<CComRequestAES> FrontEndRequest(CZephDevice* f, win::HWND window, unsigned message,
                                                win::LPARAM cookie) {
  CVpnBaseManager* local = GetLocalManager(1);
  const int timeout = local ? static_cast<int>(local->GetAcknowledgementTimeout()) : 0;
  const std::uint32_t attempts = local ? local->GetNumberOfAttempts() : 1;
  // Attempts include the first send, retries do not: 3 attempts give 2 retries. A count of 0 also
  // gives 0, since the subtraction would otherwise give -1.
  const int retries = attempts ? static_cast<int>(attempts) - 1 : 0;
  const std::string target = FormatIpAddress(f->GetAdminAddress());
  const unsigned options = f->IsHalvex() ? 7u : 3u;
  return std::make_unique<CComRequestAES>(f->GetSlotNumber(), 163, target.c_str(), DevZeph, timeout, retries,
                                          f->GetPrimaryBaseKey(), f->GetSecondBaseKey(), window, message, cookie,
                                          options);
}

// A device's two keys on a slot; the handles are destroyed on that slot when the object goes.
struct SlotKeys {
  // Set the slot before the handles, since the destructor destroys both keys on it. Copying is
  // disabled because two objects would destroy the same handles.
  int slot = -1;
  CCryptoKey cipher, integrity;
  SlotKeys() = default;
  SlotKeys(const SlotKeys&) = delete;
  SlotKeys& operator=(const SlotKeys&) = delete;
  ~SlotKeys() {
    DestroyKipaKey(slot, cipher);
    DestroyKipaKey(slot, integrity);
  }
  bool Complete() const { return cipher != 0 && integrity != 0; }
};

CCryptoSession* SessionOf(int slot) {
  CCryptoSession* s = GetSlotCryptoSession(slot);
  // Callers can use the session without a null test, but must run inside CatchCryptoErrors.
  if (!s) throw CardFailure{};
  return s;
}

// A card or key building step: a card, key or exchange failure inside shows the local
// cryptography error and gives 0.
template <class F>
int CatchCryptoErrors(F&& step) {
  try {
    // A 0 returned by the step itself passes through without the cryptography box, so a step that
    // has shown its own message does not cause a second one.
    return step();
  } catch (const CDravitException&) {
  } catch (const CardFailure&) {
  } catch (const KeyTooLong&) {
  }
  CryptoError();
  return 0;
}

// The keys carried to the front end's slot as store entries (when they live on another slot).
void CarryKeys(const SlotKeys& from, SlotKeys& to) {
  // Both keys are wrapped before either is imported. Imported handles go straight into the target
  // object, so a failure of the second import still leaves the first to be destroyed with it.
  const CBuffer c = WrapKipacKey(from.slot, from.cipher), i = WrapKipaiKey(from.slot, from.integrity);
  if (c.IsEmpty() || i.IsEmpty()) throw CardFailure{};
  to.cipher = ImportKipacKey(to.slot, c);
  to.integrity = ImportKipaiKey(to.slot, i);
  if (!to.Complete()) throw CardFailure{};
}

// The device's class with both keys wrapped under the front end's Kbc (key profile 18 with the front
// end's base-key identifier gives the mechanism).
AdminFlowClassRecord WrappedClass(CZephDevice* f, std::uint32_t deviceAddress, const SlotKeys& keys) {
  const SlotKeys* on = &keys;
  // Declared outside the branch because the pointer above may refer to it until both wraps are
  // done; its handles are destroyed on return.
  SlotKeys carried;
  if (keys.slot != f->GetSlotNumber()) {
    carried.slot = f->GetSlotNumber();
    CarryKeys(keys, carried);
    on = &carried;
  }
  CCryptoSession* s = SessionOf(f->GetSlotNumber());
  CKeyProfile profile(KeyBase_Kbc, DevZeph, f->GetBaseKeyId());
  CK_MECHANISM mech = profile.Wrap();
  const CBuffer c = s->Wrap(mech, f->GetPrimaryBaseKey(), on->cipher);
  mech = profile.Wrap();
  const CBuffer i = s->Wrap(mech, f->GetPrimaryBaseKey(), on->integrity);
  AdminFlowClassRecord r;
  if (!BuildDeviceClassRecord(deviceAddress, c, i, r)) throw KeyTooLong{};
  return r;
}

void RestoreKeys(CVpnDevice* d, SlotKeys& keys) {
  keys.slot = d->GetSlotNumber();
  keys.cipher = RestoreKipacKey(keys.slot, d->GetAdminAddress());
  keys.integrity = RestoreKipaiKey(keys.slot, d->GetAdminAddress());
}

// A secret token key of the slot by its label.
CCryptoKey FindSecret(CCryptoSession& s, const char* label) {
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, const_cast<char*>(label), std::strlen(label)}};
  return CCryptoKey(s.Find(t, 2));
}

// The personalisation master key of the slot: the application's table, else found by its label.
CCryptoKey PersoKey(int slot, int index, const char* label) {
  CQuendalApp* app = GetQuendalApp();
  // The table is read for slots 0 to 3 only; an entry of 0 counts as not loaded and falls through
  // to the search by label.
  if (app && slot >= 0 && slot < 4 && app->m_ZodKeys[slot][index] != 0) return app->m_ZodKeys[slot][index];
  return FindSecret(*SessionOf(slot), label);
}

// Derives the device's two keys from KMASTTC and KMASTTA with the serial text; false when a
// master key is missing.
bool DeriveKeys(CVpnDevice* d, const std::string& serial, SlotKeys& keys) {
  keys.slot = d->GetSlotNumber();
  const CCryptoKey tc = PersoKey(keys.slot, 9, "KMASTTC"), ta = PersoKey(keys.slot, 8, "KMASTTA");
  // Both master keys are required before anything is derived, so false leaves no derived handle
  // behind.
  if (tc == 0 || ta == 0) return false;
  CCryptoSession* s = SessionOf(keys.slot);
  CKeyProfile cp(KeyAdminCipherDerived, DevZeph), ip(KeyAdminIntegrityDerived, DevZeph);
  SCryptoKeyProfile cg = cp.Generate(serial), ig = ip.Generate(serial);
  keys.cipher = s->Derive(cg.mechanism, cg, tc);
  keys.integrity = s->Derive(ig.mechanism, ig, ta);
  return true;
}

win::HWND TopologyViewWindow() {
  TrapTable* t = GetTrapTable();
  return t ? win::hwndFromValue(t->header.window) : nullptr;
}

}  // namespace

std::string GetKipcKeyLabel(std::uint32_t address) { return Label("KIPC", address); }
std::string GetKipaKeyLabel(std::uint32_t address) { return Label("KIPA", address); }

AdminFlowClassRecord BuildManagerClassRecord(std::uint32_t managerAddress) { return Skeleton(1, managerAddress, 0); }

bool BuildDeviceClassRecord(std::uint32_t deviceAddress, const CBuffer& wrappedCipher, const CBuffer& wrappedIntegrity,
                            AdminFlowClassRecord& out) {
  // Checked before out is touched, so a refused record leaves the caller's unchanged.
  if (wrappedCipher.Size() > kAdminFlowCipherKeyRoom || wrappedIntegrity.Size() > kAdminFlowIntegrityKeyRoom)
    return false;
  out = Skeleton(2, deviceAddress, deviceAddress);
  unsigned char* b = out.bytes.data();
  std::memcpy(b + 60, GetKipcKeyLabel(deviceAddress).data(), 8);
  std::memcpy(b + 164, GetKipaKeyLabel(deviceAddress).data(), 8);
  if (wrappedCipher.Size()) std::memcpy(b + 68, wrappedCipher.Data(), wrappedCipher.Size());
  if (wrappedIntegrity.Size()) std::memcpy(b + 172, wrappedIntegrity.Data(), wrappedIntegrity.Size());
  return true;
}

// Builds the full class table for f: reset, manager record, then one record for each device that
// passes the tests. The earlier request is replaced by null first, so a 0 for a non-null f leaves
// it without one.
int BuildFrontEndClasses(CZephDevice* f) {
  if (!f) return 0;
  f->SetFrontEndRequest(nullptr);
  CVpnBaseManager* manager = f->GetProtectedSecurizedManager();
  if (!manager) return 0;
  return CatchCryptoErrors([&] {
    std::unique_ptr<CComRequestAES> request =
        FrontEndRequest(f, TopologyViewWindow(), kFrontEndClassesMessage, reinterpret_cast<win::LPARAM>(f));
    *request << ResetObject();
    *request << ClassObject(BuildManagerClassRecord(manager->GetAddress()));
    if (CZephDevice::List* devices = GetZephDeviceList())
      for (CZephDevice* d : *devices) {
        if (d->IsSmartCardMode() || !d->CheckKeysAndRegistration(1)) continue;
        if (d->GetAdminAddress() == f->GetAdminAddress()) continue;
        SlotKeys keys;
        RestoreKeys(d, keys);
        // A class without keys would cut the device's administration: nothing is sent.
        if (!keys.Complete()) {
          RegistrationText::message(IDS_FRONT_END_DEVICE_KEYS_MISSING, nbx::ui::kMbIconError, {d->GetName(), f->GetName()});
          return 0;
        }
        *request << ClassObject(WrappedClass(f, d->GetAdminAddress(), keys));
      }
    f->SetFrontEndRequest(request.release());
    return 1;
  });
}

// Gives each usable front end of the local manager a request with the manager record and the
// record of x. The keys of x are obtained once, derived from the serial or restored, and reused
// for all of them. A front end that is not installed or not registered is logged and skipped,
// which does not change the result of 1.
int PrepareFrontEndsUpdate(CVpnDevice* x, const std::map<CVpnDevice*, CVpnBaseManager*>& map, int derive,
                           const std::string& serial) {
  if (!x) return 0;
  CVpnBaseManager* local = GetLocalManager(1);
  return CatchCryptoErrors([&] {
    SlotKeys keys;
    if (derive) {
      if (!DeriveKeys(x, serial, keys)) return 0;
    } else {
      RestoreKeys(x, keys);
    }
    for (const auto& [device, manager] : map) {
      auto* f = dynamic_cast<CZephDevice*>(device);
      if (!f) continue;
      f->SetFrontEndRequest(nullptr);
      // The old request is already cleared at this point, so a front end of another manager ends
      // up with none.
      if (!local || manager != local) continue;
      if (f->IsUninstalled() || f->IsTransparent()) {
        WriteAnomalyLog(FormatAnomalyText(IDS_FRONT_END_NOT_INSTALLED, {f->GetName()}), 0);
        continue;
      }
      if (!f->CheckKeysAndRegistration(1)) {
        WriteAnomalyLog(FormatAnomalyText(IDS_FRONT_END_NOT_REGISTERED, {f->GetName()}), 0);
        continue;
      }
      std::unique_ptr<CComRequestAES> request = FrontEndRequest(f, nullptr, kFrontEndUpdateMessage, 0);
      *request << ClassObject(BuildManagerClassRecord(local->GetAddress()));
      // When x is itself the front end, its request carries only the manager record and needs no
      // keys.
      if (f->GetAdminAddress() == x->GetAdminAddress()) {
        f->SetFrontEndRequest(request.release());
        continue;
      }
      // Restored keys are tested only once a front end needs them, so a missing key does not fail
      // an update that touches x alone or no front end.
      if (!derive && !keys.Complete()) return 0;
      *request << ClassObject(WrappedClass(f, x->GetAdminAddress(), keys));
      f->SetFrontEndRequest(request.release());
    }
    return 1;
  });
}
