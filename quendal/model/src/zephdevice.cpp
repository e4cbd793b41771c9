/*
 * Keeps the ZEPH family of devices in memory: creates them with their keys, holds them in two
 * program-wide lists, finds them, describes them for the tree and reads or writes them in
 * documents. A device joins its list in the full constructor or, when read, partway through
 * Serialize; its destructor takes it out again. Look-ups by name or address use the list of the
 * active view and indexes guarded by one lock. Interfaces with equal addresses share key numbers,
 * so these are settled after the addresses and the key objects.
 */
#include "model/zephdevice.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/nameindex.h"
#include "model/resource.h"
#include "model/services.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CZephDevice, CVpnDevice, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
// "CZephDeviceLight": a ZEPH device record read into a ZEPH2 device.
nbx::archive::Object* createLightZeph() {
  // The model is set before the record is read. Serialize turns a model other than ModelZeph2 into
  // ModelZeph for documents older than version 14, so a device that still carries this preset
  // keeps it there.
  auto* d = new CZephDevice;
  d->SetDeviceModel(ModelZeph2);
  return d;
}
const nbx::archive::ClassInfo& lightClassInfo() {
  // A function-local static, so that the class info is built on first use and is ready when the
  // registration below asks for it during static initialization.
  static const nbx::archive::ClassInfo info{"CZephDeviceLight", 1, nbx::archive::kVersionable,
                                            &CZephDevice::classInfo(), &createLightZeph};
  return info;
}
const nbx::archive::Registration lightRegistration{lightClassInfo()};

// In the bytes that protocolFilterByte reaches, 0 means the filter is applied and 1 that it isn't.
// HasDefaultProtocolFilters compares a device with this whole table, so a change here also changes
// which devices count as unaltered.
constexpr unsigned char kDefaultFilters[CZephDevice::kFilterBytes] = {
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0};  // the word 1, little-endian
// The order of the stored flag bytes.
constexpr int kStoredFilterOrder[CZephDevice::kStoredFilterBytes] = {
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 12, 13, 14, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3};

// Kind is 1 or 2. GetListOfKind turns other kinds into null before it comes here; direct callers
// have to check for themselves.
CZephDevice::List& zephList(int kind) {
  return ProgramWideList<CZephDevice::List>(kind);
}
// Kinds start at 1 and the array at 0, so kind 0 (no list in force) would index before the array.
// FindByName and the destructor test the kind first.
CObjectNameIndex<CZephDevice>& zephNames(int kind) {
  static CObjectNameIndex<CZephDevice> names[2];
  return names[kind - 1];
}
// The devices by administration, supervision and audit address, for each list kind. Look-ups may
// come from other threads while the model holds still: the lock keeps the index's own updates
// apart.
struct ZephAddressIndex {
  std::mutex lock;
  CObjectKeyIndex<CZephDevice, std::uint32_t> byAddress[2];
};
ZephAddressIndex& zephAddresses() {
  // Never deleted, so the lock and the index still exist for a device that is destroyed late,
  // while the program's static objects go down.
  static auto* index = new ZephAddressIndex;
  return *index;
}
// The keys under which a device is indexed. FindByAddress builds the index with this function and
// the destructor forgets entries with it, so both sides must see the same three addresses.
// Interfaces that share an address give the same key more than once.
std::array<std::uint32_t, 3> addressesOf(const CZephDevice* d) {
  return {d->GetAdminAddress(), d->GetAuditAddress(), d->GetSupervisionAddress()};
}
struct ZephGlobals {
  // Recursive, so a thread that already holds it may lock it again; each lock needs its own
  // unlock.
  std::recursive_mutex registerMutex;
  // Until SetCryptoSlotCount is called, loops over the slots try slot 0 alone.
  int cryptoSlots = 1;
};
ZephGlobals& zg() {
  static auto* g = new ZephGlobals;
  return *g;
}

// Maps the view to a list kind: views 1 and 2 give 1, views 3 and 4 give 2. With another view the
// result is 0, for which GetListOfKind returns null and the look-ups find nothing.
int currentKind() {
  const int k = GetActiveViewKind();
  return k == 1 || k == 2 ? 1 : (k == 3 || k == 4 ? 2 : 0);
}
bool contains(const std::vector<std::string>& l, const std::string& n) {
  return std::find(l.begin(), l.end(), n) != l.end();
}
// Four letters, then the number with its lowest byte first: 0x01020304 ends in the bytes 04 03 02
// 01. zephId in zephkeys.cpp builds the same layout for the keys on the card, so the two must
// change together.
CBuffer zephIdentifier(std::uint32_t number) {
  unsigned char id[8] = {'z', 'e', 'p', 'h', static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                         static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
  return CBuffer(id, 8);
}
}  // namespace

// Fixed kinds: these two ignore the active view, unlike CZephDevice::GetList, and so never return
// null.
CZephDevice::List* GetZephDeviceList() { return &zephList(1); }
CZephDevice::List* GetLightZephDeviceList() { return &zephList(2); }
std::vector<CVpnDevice*> GetZephFamilyDevices() {
  std::vector<CVpnDevice*> out;
  // A copy of the list in force, so the caller may go on while devices join or leave; it is empty
  // when no list is in force.
  if (CZephDevice::List* l = CZephDevice::GetList()) out.assign(l->begin(), l->end());
  return out;
}
// The plain VPN devices come first, the ZEPH devices after them, each group in the order of its
// list. A missing list adds nothing.
std::vector<CVpnDevice*> GetAllDevices() {
  std::vector<CVpnDevice*> out;
  if (CVpnDevice::List* l = CVpnDevice::GetList()) out.assign(l->begin(), l->end());
  if (CZephDevice::List* l = CZephDevice::GetList()) out.insert(out.end(), l->begin(), l->end());
  return out;
}

std::string GetRegisteredSerial(std::uint32_t address) { return modelHost().registeredSerial(address); }
void DefaultModelHost::lockRegisterDatabase() { zg().registerMutex.lock(); }
void DefaultModelHost::unlockRegisterDatabase() { zg().registerMutex.unlock(); }
// Goes through the model host, so a host with its own locking replaces the mutex above. Each wait
// must be paired with ReleaseRegisterDatabaseMutex on the same thread.
void WaitOnRegisterDatabaseMutex() { modelHost().lockRegisterDatabase(); }
void ReleaseRegisterDatabaseMutex() { modelHost().unlockRegisterDatabase(); }
int GetCryptoSlotCount() { return zg().cryptoSlots; }
void SetCryptoSlotCount(int count) { zg().cryptoSlots = count; }

// ---- Construction --------------------------------------------------------------------------------

CZephDevice::CZephDevice() {
  // The state before a record is read. No ZEPH list is joined and no keys are made here; Serialize
  // calls moveToZephList once the base class has read its part.
  std::memcpy(m_filters, kDefaultFilters, sizeof m_filters);
  m_model = 0;
  m_zPolicy = DeviceText::text(IDS_POLICY_AUTOMATIC);
}

// Builds a complete device and puts it in its list. Failing keys don't throw: they set
// m_keysFailed, and by then the device is already in the list. Create checks the flag and deletes
// such a device, so new devices should come from there.
CZephDevice::CZephDevice(const std::string& name, int model, std::uint32_t address, std::uint32_t mask,
                         std::uint32_t bAddress, std::uint32_t bMask, std::uint32_t ipsecAddress,
                         std::uint32_t ipsecMask, std::uint32_t adminAddress, std::uint32_t adminMask,
                         std::uint32_t supervisionAddress, std::uint32_t supervisionMask, std::uint32_t auditAddress,
                         std::uint32_t auditMask, std::uint32_t managerAddress, std::uint32_t gateway,
                         int interfaceToManager)
    : CVpnDevice(name, address, mask, gateway) {
  // The model settles m_crypto, which the tooltip later shows as DES3 (0), AES (1) or full AES
  // (other values). A model without a case keeps what the base class and the field initializers
  // gave.
  switch (model) {
    case ModelZeph: SetPersoMode(1), m_crypto = 0; break;
    case ModelZeph2: SetPersoMode(0), m_crypto = 1; break;
    case ModelZeph3: SetPersoMode(0), m_crypto = 2; break;
    case ModelMorl: case ModelMorl2: case ModelMorl3: SetPersoMode(0), m_crypto = 1; break;
    default: break;
  }
  m_model = model;
  m_bAddress = bAddress;
  m_bMask = bMask;
  m_ipsecAddress = ipsecAddress;
  m_ipsecMask = ipsecMask;
  m_adminAddress = adminAddress;
  m_adminMask = adminMask;
  m_supervisionAddress = supervisionAddress;
  m_supervisionMask = supervisionMask;
  m_auditAddress = auditAddress;
  m_auditMask = auditMask;
  m_managerAddress = managerAddress;
  m_interfaceToManager = interfaceToManager;
  m_pendingKeyNumber = 0;
  // The identifier follows the administration address, which also selects the saved key objects
  // further down.
  m_baseKeyId = zephIdentifier(adminAddress);
  m_downloadPending = m_applyState = 1;
  m_zPolicy = DeviceText::text(IDS_POLICY_AUTOMATIC);
  // Out of the base class's list first, so that the device doesn't stand in two lists once it
  // joins its own below.
  leaveDeviceList(m_listKind);
  std::memcpy(m_filters, kDefaultFilters, sizeof m_filters);
  // The VRRP address starts out as the device's own IPsec address, as Serialize also assumes for
  // documents older than version 28.
  m_vrrpIpsecAddress = ipsecAddress;
  m_vrrpIpsecMask = ipsecMask;
  // Needs the audit address, which forms the file name, so it comes after the addresses are set.
  BuildMibFileName();
  if (List* l = GetOwnList()) l->push_back(this);
  m_morlPlus = 0;
  // Saved keys for the administration address win; new ones are generated when none can be loaded.
  // The flag is raised only if both attempts fail.
  if (!m_kd.LoadSavedByAddress(adminAddress) && !m_kd.Generate(1)) m_keysFailed = true;
  if (!m_keysFailed && !m_ka.LoadSavedByAddress(adminAddress) && !m_ka.Generate(1, 1)) m_keysFailed = true;
  // Waits for m_ka, because interfaces on the administration address take over its SPI.
  if (!m_keysFailed) ResolveSharedInterfaces();
}

CZephDevice* CZephDevice::Create(const std::string& name, int model, std::uint32_t address, std::uint32_t mask,
                                 std::uint32_t bAddress, std::uint32_t bMask, std::uint32_t ipsecAddress,
                                 std::uint32_t ipsecMask, std::uint32_t adminAddress, std::uint32_t adminMask,
                                 std::uint32_t supervisionAddress, std::uint32_t supervisionMask,
                                 std::uint32_t auditAddress, std::uint32_t auditMask, std::uint32_t managerAddress,
                                 std::uint32_t gateway, int interfaceToManager) {
  // Returns null when the keys could be neither loaded nor generated. The constructor has then
  // already listed the device, and deleting it takes it out of the list again.
  auto* d = new CZephDevice(name, model, address, mask, bAddress, bMask, ipsecAddress, ipsecMask, adminAddress,
                            adminMask, supervisionAddress, supervisionMask, auditAddress, auditMask, managerAddress,
                            gateway, interfaceToManager);
  if (d->m_keysFailed) {
    delete d;
    return nullptr;
  }
  // The registered serial is read under the register database mutex, taken only after the key
  // check, so the early return has nothing to release.
  WaitOnRegisterDatabaseMutex();
  d->SetSerialNumber(GetRegisteredSerial(adminAddress));
  ReleaseRegisterDatabaseMutex();
  return d;
}

// Leaves the base class's list before joining the ZEPH one, so the device is not held in both.
// Without a list of its own the device ends up in neither.
void CZephDevice::moveToZephList() {
  leaveDeviceList(m_listKind);
  if (List* l = GetOwnList()) l->push_back(this);
}

// Undoes the links other objects hold to this device: the host is told, the list and its indexes
// lose the entry, and the VRRP peers get a group without it. The pending front-end request is
// owned and goes too.
CZephDevice::~CZephDevice() {
  delete m_frontEndRequest;
  modelHost().deviceDestroyed(this);
  if (m_listKind == 1 || m_listKind == 2) {
    ZephAddressIndex& a = zephAddresses();
    std::lock_guard<std::mutex> hold(a.lock);
    List& l = zephList(m_listKind);
    CObjectKeyIndex<CZephDevice, std::uint32_t>& addresses = a.byAddress[m_listKind - 1];
    // Asked before the removal, which changes the list the indexes are compared with. An index
    // that matched the list drops just this device's entries; one that was already behind is left
    // for the next look-up to deal with.
    const bool namesInStep = zephNames(m_listKind).InStep(l, NameEdits());
    const bool addressesInStep = addresses.InStep(l, AddressEdits());
    if (l.remove(this)) {
      if (namesInStep) zephNames(m_listKind).Forget(l, this, m_name);
      if (addressesInStep) addresses.ForgetKeys(l, this, addressesOf(this));
    }
  }
  // Goes back into the base class's list just before the base destructor runs, which undoes the
  // departure made on construction or reading.
  if (CVpnDevice::List* l = CVpnDevice::GetListOfKind(m_listKind)) l->push_back(this);
  // Skipped while the whole contents are cleared, when the peers go as well. Otherwise each
  // remaining peer gets the group without this device: from A, B and C with A going, both B and C
  // end up with B and C, and both are marked for an update.
  if (!g_nContentsClearing && !m_vrrpGroup.empty()) {
    std::vector<CZephDevice*> rest;
    for (CZephDevice* d : m_vrrpGroup)
      if (d != this) rest.push_back(d);
    // Emptied before the peers are called, so this device no longer refers to them while they
    // change.
    m_vrrpGroup.clear();
    for (CZephDevice* peer : rest) {
      peer->SetVrrpGroupDevices(rest);
      SetDeviceUpdateNeeded(*peer);
    }
  }
  RefreshAllObjectWindows();
}

// The checked way to a list: kinds other than 1 and 2 give null, and callers have to test for it.
CZephDevice::List* CZephDevice::GetListOfKind(int kind) { return kind == 1 || kind == 2 ? &zephList(kind) : nullptr; }
CZephDevice::List* CZephDevice::GetList() { return GetListOfKind(currentKind()); }

CZephDevice* CZephDevice::FindByName(const std::string& name) {
  const int kind = currentKind();
  if (kind != 1 && kind != 2) return nullptr;
  // Under the address index's lock, which the list's departures take too: look-ups may come from
  // the sending threads.
  std::lock_guard<std::mutex> hold(zephAddresses().lock);
  // The index compares its state with the list and with the NameEdits counter. Several devices can
  // carry one name; the first is returned, and null when there is none.
  const std::vector<CZephDevice*>* named = zephNames(kind).Find(
      zephList(kind), name, NameEdits(), [](CZephDevice* d) -> const std::string& { return d->m_name; });
  return named ? named->front() : nullptr;
}
// The first device of the list in force whose administration, audit or supervision address is `a`.
CZephDevice* CZephDevice::FindByAddress(std::uint32_t a) {
  const int kind = currentKind();
  List* l = GetListOfKind(kind);
  if (!l) return nullptr;
  ZephAddressIndex& index = zephAddresses();
  // Held during the look-up because Find may bring the index up to date, which must not overlap
  // with another look-up or with a device leaving.
  std::lock_guard<std::mutex> hold(index.lock);
  const std::vector<CZephDevice*>* found = index.byAddress[kind - 1].Find(*l, a, AddressEdits(), addressesOf);
  return found ? found->front() : nullptr;
}

// Tells the address index that keys changed without the list changing. Code that alters the
// administration, supervision or audit address of a listed device has to raise it, as Serialize
// does, or FindByAddress can answer from old entries.
std::uint64_t& CZephDevice::AddressEdits() {
  static std::uint64_t edits = 0;
  return edits;
}
// Walks the list in force, since serials have no index; the first match wins.
CZephDevice* CZephDevice::FindBySerialNumber(const std::string& serial) {
  if (List* l = GetList())
    for (CZephDevice* d : *l)
      if (d->GetSerialNumber() == serial) return d;
  return nullptr;
}
// Compares the addresses of the device's own key members, not their contents, so a copy of the key
// objects finds nothing.
CZephDevice* CZephDevice::FindByKeyObjects(const CVpnKd* kd, const CVpnKa* ka) {
  if (List* l = GetList())
    for (CZephDevice* d : *l)
      if (&d->m_kd == kd && &d->m_ka == ka) return d;
  return nullptr;
}
int CZephDevice::ForEach(int (*callback)(CZephDevice*, void*), void* data) {
  if (List* l = GetList()) {
    // Works on a copy, because a callback may delete the device it was given and so change the
    // list. It must not delete one still to come, whose pointer stays in the copy. A callback that
    // returns 0 stops the walk and makes the result 0.
    std::vector<CZephDevice*> copy(l->begin(), l->end());
    for (CZephDevice* d : copy)
      if (!callback(d, data)) return 0;
  }
  return 1;
}

// ---- Interfaces ----------------------------------------------------------------------------------

int CZephDevice::IsRouterMode() const {
  // A Halvex routes in any case. For the others, two sides in different networks mean router mode:
  // 0x01020304 and 0x01020399 under the mask 0xFFFFFF00 both give 0x01020300, so the result is 0.
  if (IsHalvex()) return 1;
  return (m_address & m_mask) != (m_bAddress & m_bMask);
}

// Gives one key number to all interfaces that share an address. They are settled in the order
// supervision, audit, main, B, each compared with the administration address and those before it.
// If supervision equals administration, audit is separate and main equals audit, then supervision
// takes the SPI of m_ka, audit gets a new number, main copies it and B gets another new one.
void CZephDevice::ResolveSharedInterfaces() {
  const std::uint16_t ka = m_ka.GetSpi();
  std::uint16_t& sup = m_keyNumbers[0];
  std::uint16_t& audit = m_keyNumbers[1];
  std::uint16_t& main = m_keyNumbers[2];
  std::uint16_t& b = m_keyNumbers[3];
  if (m_supervisionAddress == m_adminAddress)
    sup = ka;
  else
    AllocateSpi(sup);
  if (m_auditAddress == m_adminAddress)
    audit = ka;
  else if (m_auditAddress == m_supervisionAddress)
    audit = sup;
  else
    AllocateSpi(audit);
  // On a Halvex the main and B numbers stay as they are.
  if (IsHalvex()) return;
  if (m_address == m_adminAddress)
    main = ka;
  else if (m_address == m_supervisionAddress)
    main = sup;
  else if (m_address == m_auditAddress)
    main = audit;
  else
    AllocateSpi(main);
  if (m_bAddress == m_adminAddress)
    b = ka;
  else if (m_bAddress == m_supervisionAddress)
    b = sup;
  else if (m_bAddress == m_auditAddress)
    b = audit;
  else if (m_bAddress == m_address)
    b = main;
  else
    AllocateSpi(b);
}

// Adapts the key numbers to new addresses without storing the addresses, so it must run while the
// members still hold the old ones. Returns the number interface B had before, even if that number
// has just been released.
std::uint16_t CZephDevice::UpdateInterfaceKeyNumbers(std::uint32_t supervision, std::uint32_t audit,
                                                     std::uint32_t main, std::uint32_t interfaceB) {
  const std::uint16_t old[4] = {m_keyNumbers[0], m_keyNumbers[1], m_keyNumbers[2], m_keyNumbers[3]};
  const std::uint32_t current[4] = {m_supervisionAddress, m_auditAddress, m_address, m_bAddress};
  const std::uint32_t wanted[4] = {supervision, audit, main, interfaceB};
  const std::uint16_t ka = m_ka.GetSpi();
  for (int i = 0; i < 4; ++i) {
    // An unchanged interface keeps its number, and peers keep using it.
    if (wanted[i] == current[i]) continue;
    if (wanted[i] == m_adminAddress) {
      m_keyNumbers[i] = ka;
      continue;
    }
    // An interface that moves to an address another one has now takes over that one's number
    // instead of a new one.
    bool shared = false;
    for (int j = 0; j < 4 && !shared; ++j)
      if (j != i && current[j] == wanted[i]) {
        m_keyNumbers[i] = m_keyNumbers[j];
        shared = true;
      }
    if (!shared) AllocateSpi(m_keyNumbers[i]);
  }
  auto used = [&](std::uint16_t n) {
    return n == ka || std::find(std::begin(m_keyNumbers), std::end(m_keyNumbers), n) != std::end(m_keyNumbers);
  };
  // Releases the old numbers that no interface nor m_ka uses any more. Repeated values are skipped
  // so a shared number goes once, and 0 is not released. With old numbers 5, 5, 7, 9, an SPI of 3
  // and main moving to the administration address, the new ones are 5, 5, 3, 9, and only 7 is
  // released.
  for (int i = 0; i < 4; ++i) {
    bool earlier = false;
    for (int j = 0; j < i; ++j) earlier |= old[j] == old[i];
    if (!earlier && old[i] && !used(old[i])) ReleaseSpi(old[i]);
  }
  return old[3];
}

// ---- Setters with rules --------------------------------------------------------------------------

void CZephDevice::SetSoftwareVersion(const std::string& version) {
  // Compares text, which follows the numeric order only while each part keeps two digits. From the
  // named version on, the pending flag is left as it was.
  if (version < "04.02.10") SetRoutesPending(IsHalvex() && !m_routes.empty() ? 1 : 0);
  m_softwareVersion = version;
}

// An unknown code clears the name, and the tooltip then leaves out the device type line.
void CZephDevice::SetUpgradeModelName(char code) {
  switch (code) {
    case '1': m_upgradeModel = "ZEPH3_100"; break;
    case '2': m_upgradeModel = "ZEPH3_300"; break;
    case '3': m_upgradeModel = "ZEPH3_600"; break;
    default: m_upgradeModel.clear();
  }
}

// Not a plain getter: without base keys or outside smart card mode it clears the stored flag as
// well, so the request doesn't come back when the keys do.
int CZephDevice::IsSmartCardRegenerationNeeded() {
  if (!HasBaseKeys(1) || !IsSmartCardMode()) m_smartCardRegeneration = 0;
  return m_smartCardRegeneration;
}

int CZephDevice::SetVrrpGroupDevices(const std::vector<CZephDevice*>& list) {
  // A null entry refuses the whole list and the old group stays. Only this device's group is set;
  // the caller has to update the other members, as the destructor does.
  if (std::find(list.begin(), list.end(), nullptr) != list.end()) return 0;
  m_vrrpGroup = list;
  return 1;
}

namespace {
// The record byte of each protocol filter.
int protocolFilterByte(int index) {
  // The index runs from 0 to kProtocolFilterCount - 1, which the callers check. The groups lie in
  // another order in the record than in the index: 19 gives 12 + 1 = 13, 26 gives 4 + 5 = 9 and 28
  // gives 2 + 1 = 3.
  if (index < 18) return 15 + index;  // ICMP types
  if (index < 21) return 12 + index - 18;  // ports
  if (index < 27) return 4 + index - 21;  // routing protocols
  return 2 + index - 27;  // ARP, RARP
}
}  // namespace

int CZephDevice::IsFilterApplied(int index) const {
  // The byte is inverted, 0 for applied. An index out of range counts as not applied.
  return index >= 0 && index < kProtocolFilterCount && m_filters[protocolFilterByte(index)] == 0;
}

void CZephDevice::SetFilterApplied(int index, int applied) {
  // Stores the inverted form that IsFilterApplied reads; an index out of range changes nothing.
  if (index >= 0 && index < kProtocolFilterCount) m_filters[protocolFilterByte(index)] = applied ? 0 : 1;
}

void CZephDevice::ResetProtocolFilters() { SetDefaultProtocolFilters(m_filters); }

// The buffer must have room for kFilterBytes.
void CZephDevice::SetDefaultProtocolFilters(unsigned char* filters) {
  std::memcpy(filters, kDefaultFilters, kFilterBytes);
}

// Translates between the record in memory and the stored order, so that the first stored byte is
// record byte 15. The order names bytes 0 to 32; those from 33 up are not stored and keep their
// present values on reading. Changing the order would make existing documents read wrongly.
void CZephDevice::SerializeProtocolFilters(nbx::archive::Archive& ar, unsigned char* filters) {
  unsigned char stored[kStoredFilterBytes];
  if (ar.IsStoring()) {
    for (int i = 0; i < kStoredFilterBytes; ++i) stored[i] = filters[kStoredFilterOrder[i]];
    ar.Write(stored, sizeof stored);
    return;
  }
  ar.ReadExact(stored, sizeof stored);
  for (int i = 0; i < kStoredFilterBytes; ++i) filters[kStoredFilterOrder[i]] = stored[i];
}
int CZephDevice::HasDefaultProtocolFilters() const {
  // Takes in the bytes outside the stored order too, so a difference there also counts as not
  // default.
  return std::memcmp(m_filters, kDefaultFilters, sizeof m_filters) == 0;
}

// The name is built from the audit address, so it has to be rebuilt after that address changes.
void CZephDevice::BuildMibFileName() {
  m_mibSuffix = DeviceText::text(IDS_MIB_SUFFIX);
  m_mibFileName = FormatIpAddress(GetAuditAddress()) + m_mibSuffix;
}

int CZephDevice::UsesDhcpServer(const std::string& n) const { return contains(m_dhcpServers, n); }
int CZephDevice::UsesSyslogServer(const std::string& n) const { return contains(m_syslogServers, n); }
int CZephDevice::UsesSupervisorServer(const std::string& n) const { return contains(m_supervisorServers, n); }

int CZephDevice::OpenPropertySheet(int, int parentWindow, int startPage) {
  OpenSheet("CZephDevicePropertySheet", 0, parentWindow, startPage);
  return 0;
}

// ---- Server lists over all devices ---------------------------------------------------------------

void RemoveServerFromZephDevices(const std::string& name, std::uint32_t role) {
  // Role 0 means all the lists; another role must equal a list's bit exactly, as it is no mask: 8
  // reaches both supervisor lists, while 6 reaches none. Only devices of list kind 1 are visited.
  for (CZephDevice* d : *GetZephDeviceList()) {
    auto removeFirst = [&](std::vector<std::string>& l, std::uint32_t bit, bool propagate) {
      if (role != 0 && role != bit) return;
      // The list as it was goes to the host along with the new one, so that it can tell what
      // changed. The call is made even when the name was not in the list.
      const std::vector<std::string> before = l;
      auto it = std::find(l.begin(), l.end(), name);
      if (it != l.end()) l.erase(it);
      if (propagate) modelHost().serverListChanged(d, before, l, bit);
    };
    removeFirst(d->GetSyslogServers(), 2, true);
    removeFirst(d->GetDhcpServers(), 4, true);
    // Changes without telling the host, which hears about bit 8 from the next line.
    removeFirst(d->GetSnmpSupervisorList(), 8, false);
    removeFirst(d->GetSupervisorServers(), 8, true);
    removeFirst(d->GetUpdateServers(), 16, true);
    removeFirst(d->GetAuditServers(), 32, true);
    removeFirst(d->GetOcspServerList(), 64, true);
  }
}

void RenameServerInZephDevices(const std::string& oldName, const std::string& newName) {
  for (CZephDevice* d : *GetZephDeviceList())
    for (auto* l : {&d->GetSyslogServers(), &d->GetDhcpServers(), &d->GetSnmpSupervisorList(),
                    &d->GetSupervisorServers(), &d->GetUpdateServers(), &d->GetAuditServers(),
                    &d->GetOcspServerList()}) {
      // Replaces the first match in place, so the server keeps its position in the list.
      auto it = std::find(l->begin(), l->end(), oldName);
      if (it != l->end()) *it = newName;
    }
}

// ---- Display -------------------------------------------------------------------------------------

namespace {
// One row for each model. GetDisplayInfo picks the column from the device's state and then the
// pair member from the keys, so the order in v is fixed by the code there.
struct ImageRow {
  int model;
  int v[6][2];  // uninstalled, transparent, changed, changed+compression, normal, normal+compression; keys 1 / 0
};
constexpr ImageRow kImages[] = {
    {ModelZeph, {{21, 71}, {26, 72}, {19, 70}, {19, 70}, {18, 69}, {19, 70}}},
    {ModelZeph2, {{34, 75}, {35, 76}, {33, 74}, {58, 78}, {32, 73}, {57, 77}}},
    {ModelZeph3, {{51, 81}, {52, 82}, {50, 80}, {60, 84}, {49, 79}, {59, 83}}},
    {ModelHalvex, {{111, 117}, {112, 118}, {110, 116}, {114, 120}, {109, 115}, {113, 119}}},
    {ModelMorl, {{55, 87}, {56, 88}, {54, 86}, {62, 90}, {53, 85}, {61, 89}}},
    {ModelMorl2, {{67, 93}, {68, 94}, {66, 92}, {64, 96}, {65, 91}, {63, 95}}},
    {ModelMorl3, {{99, 105}, {100, 106}, {98, 104}, {102, 108}, {97, 103}, {101, 107}}},
};
}  // namespace

// Fills in just the parts that the mask asks for, except the text colour. The context is the tree
// item, and may be null, for instance when the device is shown outside a tree.
void CZephDevice::GetDisplayInfo(XelDisplayInfo& info) {
  auto* item = reinterpret_cast<CXelTreeItem*>(info.context);
  int keys;
  const int rootKind = item ? GetRootKindOfItem(item->GetRoot()) : -1;
  // Under the two real roots the device is drawn as having its keys, without the check.
  if (rootKind == RootRealDomain || rootKind == RootRealTopology)
    keys = 1;
  else
    keys = CheckKeysAndRegistration(1);
  // A device that is among the root devices of the domain it stands under gets its own text
  // colour.
  if (item && item->GetParent())
    if (CXelTreeItem* d = item->GetParent()->FindAncestorOfType(kTypeDomain, 1))
      if (auto* domain = dynamic_cast<CVpnDomain*>(d->GetObject())) {
        auto& roots = domain->GetRootDevices();
        if (std::find(roots.begin(), roots.end(), this) != roots.end()) info.textColor = 0xE100E1;
      }
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    // Info keeps a bare pointer to the text, so it is built in a shared buffer that outlives this
    // call. The next tooltip overwrites it.
    std::string& t = ToolTipBuffer();
    t = DeviceText::text(IDS_TIP_OBJECT_TYPE) + GetTypeName();
    if (!m_upgradeModel.empty()) t += "\n" + nbx::insertArgs(DeviceText::text(IDS_TIP_DEVICE_TYPE), {m_upgradeModel});
    t += "\n" + nbx::insertArgs(DeviceText::text(IDS_TIP_DEVICE_ADDRESS), {FormatIpAddress(GetMainAddress()), std::to_string(m_mtu),
                                                    DeviceText::text(GetCompression() ? IDS_TRUE : IDS_FALSE)});
    if (!m_softwareVersion.empty()) t += "\n" + DeviceText::text(IDS_TIP_SOFTWARE_VERSION) + m_softwareVersion;
    if (!HasDefaultProtocolFilters()) t += "\n" + DeviceText::text(IDS_TIP_PROTOCOL_FILTERS);
    t += "\n" + DeviceText::text(IsRouterMode() ? IDS_TIP_ROUTER_MODE : IDS_TIP_PROMISCUOUS_MODE);
    t += "\n" + DeviceText::text(IsSmartCardMode() ? IDS_TIP_PERSONALIZED_SMART_CARD : IDS_TIP_PERSONALIZED_ZRT);
    t += "\n" + DeviceText::text(m_crypto == 0 ? IDS_TIP_OPTIMIZED_DES3 : (m_crypto == 1 ? IDS_TIP_OPTIMIZED_AES : IDS_TIP_OPTIMIZED_FULL_AES));
    if (IsSmartCardCikMode()) t += "\n" + DeviceText::text(IDS_TIP_SMART_CARD_CIK);
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) {
    // A model without a row falls back to the first one.
    const ImageRow* row = nullptr;
    for (const ImageRow& r : kImages)
      if (r.model == m_model) row = &r;
    if (!row) row = &kImages[0];
    int column;
    // The first state that fits wins: uninstalled hides transparent, and both hide a pending
    // change.
    if (IsUninstalled())
      column = 0;
    else if (IsTransparent())
      column = 1;
    else if (IsModified(0) || IsUpdateNeededFirst(0) || IsModified(1) || IsUpdateNeededFirst(1))
      column = GetCompression() ? 3 : 2;
    else
      column = GetCompression() ? 5 : 4;
    // Example: an unchanged ModelZeph2 with compression takes column 5, hence image 57 with keys
    // and 77 without.
    info.image = info.selectedImage = row->v[column][keys ? 0 : 1];
  }
}

// ---- Serialization -------------------------------------------------------------------------------

void SerializeZephDeviceArray(Archive& ar, CZephDevice** array, int count) {
  // Count must be the same on reading as on writing, since it is not stored. Documents older than
  // version 27 hold a number in place of each object; it is read to keep the position, and the
  // array entry stays untouched.
  for (int i = 0; i < count; ++i) {
    if (ar.IsStoring()) {
      ar.WriteObject(array[i]);
    } else if (GetDocumentVersion() >= 27) {
      array[i] = ar.ReadObject<CZephDevice>();
    } else {
      std::uint32_t dropped = 0;
      ar >> dropped;
    }
  }
}

// Writes the newest layout only, and reads all older ones by document version. The reading order
// must mirror the writing order field by field, so a new field needs a version test on the reading
// side.
void CZephDevice::Serialize(Archive& ar) {
  CVpnDevice::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_ipsecAddress << m_ipsecMask << m_interfaceToManager << m_managerAddress << m_smartCardRegeneration;
    ar << m_softwareVersion << m_spare1 << m_spare2 << m_upgradeModel;
    CNetAlarmsZEPH::Serialize(ar);
    ar << m_downloadPending << m_applyState;
    SerializeProtocolFilters(ar, m_filters);
    ar << m_bAddress << m_bMask << m_adminAddress << m_adminMask << m_supervisionAddress << m_supervisionMask
       << m_auditAddress << m_auditMask;
    ar << m_vrrpMaster << m_vrrpA[0] << m_vrrpA[1] << m_vrrpA[2] << m_vrrpB[0] << m_vrrpB[1] << m_vrrpB[2];
    nbx::archive::WriteObjectList<CZephDevice>(ar, m_vrrpGroup);
    WriteVlanList(ar, m_vlanList);
    ar << m_vrrpIpsecAddress << m_vrrpIpsecMask;
    m_kd.Serialize(ar);
    m_ka.Serialize(ar);
    return;
  }
  const int v = GetDocumentVersion();
  // Before version 26 these fields stood here in the record; where a version lacked them, the
  // values are derived, for example m_crypto from the model family.
  if (v < 26) {
    if (v >= 15) {
      std::int32_t aes = 0, source = 1;
      ar >> aes >> source;
      m_aesMode = aes;
      m_persoSource = source;
    } else {
      m_aesMode = 0;
      m_persoSource = 1;
    }
    if (v >= 23)
      ar >> m_crypto;
    else
      m_crypto = IsMorlFamily() ? 1 : 0;
  }
  if (v < 14 && m_model != ModelZeph2) m_model = ModelZeph;
  // The base class has read its part by now, so the device can change lists.
  moveToZephList();
  ar >> m_ipsecAddress >> m_ipsecMask >> m_interfaceToManager >> m_managerAddress;
  m_smartCardRegeneration = 0;
  if (v >= 30) ar >> m_smartCardRegeneration;
  if (v >= 25) ar >> m_softwareVersion >> m_spare1 >> m_spare2;
  if (v >= 41) ar >> m_upgradeModel;
  CNetAlarmsZEPH::Serialize(ar);
  if (v >= 6) ar >> m_downloadPending >> m_applyState;
  if (v >= 7) SerializeProtocolFilters(ar, m_filters);
  if (v >= 13) {
    ar >> m_bAddress >> m_bMask;
  } else {
    // Older documents know one address for both sides. Equal networks make IsRouterMode return 0
    // for a device that is not a Halvex.
    m_bAddress = m_address;
    m_bMask = m_mask;
  }
  if (v >= 15) {
    ar >> m_adminAddress >> m_adminMask >> m_supervisionAddress >> m_supervisionMask >> m_auditAddress >> m_auditMask;
    // Comes after the administration address is read, because the registered serial is looked up
    // by it.
    if (IsCardReady()) locateBaseKeysAfterReading();
  } else {
    // Before version 15 there was one management address, and all three roles take it. Version 13
    // uses the main address when m_interfaceToManager is 1 and B otherwise, with slot 0; the other
    // versions use B and the device's own slot. The base key identifier is then derived from that
    // address.
    std::uint32_t number = m_bAddress, mask = m_bMask;
    int slot = GetSlotNumber();
    if (v == 13) {
      number = m_interfaceToManager == 1 ? m_address : m_bAddress;
      mask = m_interfaceToManager == 1 ? m_mask : m_bMask;
      slot = 0;
    }
    SetBaseKeyIdentifier(slot, number);
    m_adminAddress = m_supervisionAddress = m_auditAddress = number;
    m_adminMask = m_supervisionMask = m_auditMask = mask;
  }
  // The three addresses changed while the device was already in its list, so the address index has
  // to notice.
  ++AddressEdits();
  // Emptied first, because a device may be read into while it already holds entries, and documents
  // before version 27 store neither list.
  m_vrrpGroup.clear();
  m_vlanList.clear();
  if (v >= 27) {
    ar >> m_vrrpMaster >> m_vrrpA[0] >> m_vrrpA[1] >> m_vrrpA[2] >> m_vrrpB[0] >> m_vrrpB[1] >> m_vrrpB[2];
    nbx::archive::ReadObjectList<CZephDevice>(ar, m_vrrpGroup);
    if (v >= 56) {
      ReadVlanList(ar, m_vlanList);
    } else if (v >= 44) {
      ReadOldVlanList(ar, m_vlanList);
    } else if (v == 43) {
      for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
        // In version 43 each entry starts with a block of 64 bytes that is read past to reach the
        // number, address and mask.
        unsigned char block[64];
        ar.ReadExact(block, sizeof block);
        CVlan vlan;
        ar >> vlan.m_number >> vlan.m_address >> vlan.m_mask;
        m_vlanList.push_back(vlan);
      }
    }
  } else {
    m_vrrpMaster = 0;
    m_vrrpA[0] = m_vrrpB[0] = 1;
    m_vrrpA[1] = m_vrrpA[2] = m_vrrpB[1] = m_vrrpB[2] = 0;
  }
  if (v >= 28) {
    ar >> m_vrrpIpsecAddress >> m_vrrpIpsecMask;
  } else {
    m_vrrpIpsecAddress = m_ipsecAddress;
    m_vrrpIpsecMask = m_ipsecMask;
  }
  if (v >= 23) {
    m_kd.Serialize(ar);
    m_ka.Serialize(ar);
  }
  // Documents before version 36 get their key numbers worked out anew. This has to follow the
  // reading of m_ka, whose SPI is shared out.
  if (v < 36) ResolveSharedInterfaces();
  BuildMibFileName();
}

// Finds the slot that holds the device's base keys and ties the device to it. The stored slot is
// tried first, then the others; a device that cannot be searched for is noted as lacking base
// keys.
void CZephDevice::locateBaseKeysAfterReading() {
  if (!IsSmartCardMode()) m_serial = GetRegisteredSerial(m_adminAddress);
  if (m_listKind != 1) return;
  int start;
  if (CPkcsContext::IsLKC4()) {
    start = m_slot != -1 ? m_slot : GetMainCryptoSessionIndex();
  } else {
    // A slot that was not set, or that lies beyond the present slot count, starts the search at 0.
    start = m_slot == -1 ? 0 : m_slot;
    if (start >= GetCryptoSlotCount()) start = 0;
  }
  if (IsSmartCardMode() || !m_serial.empty()) {
    if (!LookUpBaseKeys(start)) {
      bool found = false;
      // With three slots and a start of 1, the order is 1, 0, 2. A hit in another slot than the
      // start marks the document as modified.
      for (int s = 0; s < GetCryptoSlotCount() && !found; ++s) {
        if (s == start) continue;
        RemoveDeviceWithoutBaseKey(this);
        if (LookUpBaseKeys(s)) {
          found = true;
          SetDocumentModified();
        }
      }
      if (!found) {
        // No slot has the keys: the device lets go of its slot, session and thread, so nothing
        // refers to a slot without its keys.
        m_slot = -1;
        m_session = nullptr;
        m_delegateThread = nullptr;
      }
    }
  } else {
    AddDeviceWithoutBaseKey(this);
  }
  InitSlotResources();
}

// Takes ownership and deletes the request held before. The same pointer again is ignored, as it
// would otherwise be deleted and then kept. Null just drops the old one.
void CZephDevice::SetFrontEndRequest(CComRequestAES* request) {
  if (request == m_frontEndRequest) return;
  delete m_frontEndRequest;
  m_frontEndRequest = request;
}

// Hands ownership to the caller; the member is cleared so that neither the destructor nor
// SetFrontEndRequest deletes the request.
CComRequestAES* CZephDevice::TakeFrontEndRequest() {
  CComRequestAES* r = m_frontEndRequest;
  m_frontEndRequest = nullptr;
  return r;
}
