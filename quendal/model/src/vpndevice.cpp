/*
 * Keeps the VPN devices: creation with duplicate checks, versioned archiving, look-ups, server
 * name lists, base key wrapping and questions answered by walking the view trees. A device joins
 * one of two program-wide lists, 1 for configuration and 2 for real devices, picked by the active
 * view or by the archive, and its destructor takes it out again. Name look-ups use one index per
 * list, guarded by a mutex and the NameEdits counter. Loading and saving share program-wide state,
 * whose flags let one device per pass carry the common string list. The map builders at the end
 * gather which managers stand behind which device.
 */
#include "model/vpndevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/nameindex.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CVpnDevice, CVpnObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

const unsigned char kBaseKeyWrapIv[16] = {0x4E, 0x42, 0x58, 0x2D, 0x4B, 0x42, 0x2D, 0x49,
                                          0x56, 0x00, 0x5A, 0xC3, 0x17, 0x9E, 0x62, 0x08};

namespace {
CVpnDevice::List& deviceList(int kind) {
  return ProgramWideList<CVpnDevice::List>(kind);
}
// The kind must be 1 or 2, since it is turned into array index 0 or 1; callers check it first.
CObjectNameIndex<CVpnDevice>& deviceNames(int kind) {
  static CObjectNameIndex<CVpnDevice> names[2];
  return names[kind - 1];
}
// Look-ups by name may come from the sending threads while the model holds still: two first
// look-ups after a change would both rebuild the index.
std::mutex& deviceNamesLock() {
  // Allocated once and not destroyed, so devices torn down late in program exit can still lock it.
  static auto* lock = new std::mutex;
  return *lock;
}
// State shared by all devices. listRead and listWritten make the string list appear once in the
// stream, with the first device, instead of once per device.
struct DeviceGlobals {
  std::vector<std::string> stringList;
  std::int32_t word = 1;
  bool listRead = false, listWritten = false;
  int noClassLimit = 0;
  int deleteKeys = 0;
  unsigned long firstTokenKey = 0, secondTokenKey = 0;
};
DeviceGlobals& globals() {
  static auto* g = new DeviceGlobals;
  return *g;
}
// View kinds 1 and 2 work on list 1, kinds 3 and 4 on list 2. Any other view gives 0, which
// GetListOfKind turns into a null list.
int currentListKind() {
  const int k = GetActiveViewKind();
  return k == 1 || k == 2 ? 1 : (k == 3 || k == 4 ? 2 : 0);
}
void readStringList(Archive& ar, std::vector<std::string>& list) {
  list.clear();
  nbx::archive::ReadStringList(ar, list);
}
// An MFC object list of supervisor objects (documents before 33): their names.
void readLegacyObjectNames(Archive& ar, std::vector<CXelObject*>& objects, std::vector<std::string>& names) {
  objects.clear();
  names.clear();
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    auto* o = ar.ReadObject<CXelObject>();
    objects.push_back(o);
    // A null or nameless object stays in objects but adds no name, so the two vectors may differ
    // in length and must not be paired by index.
    if (o && o->GetName()) names.emplace_back(o->GetName());
  }
}
// The block holds 64 bytes, so n must not exceed 64; the callers here pass exactly 64.
void skipBytes(Archive& ar, std::size_t n) {
  unsigned char block[64];
  ar.ReadExact(block, n);
}
}  // namespace

CVpnDevice::List* GetConfigDeviceList() { return &deviceList(1); }
CVpnDevice::List* GetRealDeviceList() { return &deviceList(2); }
// The flag has to be clear when a load begins. If it were still set, the first device would skip
// the string list and every later field would be read from the wrong place.
void ClearDeviceListReadFlag() { globals().listRead = false; }
// The same holds for saving: with the flag still set, no device would write the string list and
// the saved stream could not be read back in step.
void ClearDeviceListWrittenFlag() { globals().listWritten = false; }
std::vector<std::string>& GetDeviceProgramStringList() { return globals().stringList; }
std::int32_t& GetDeviceProgramWord() { return globals().word; }
int GetNoClassLimitOption() { return globals().noClassLimit; }
void SetNoClassLimitOption(int value) { globals().noClassLimit = value; }
int GetDeleteDeviceKeysFlag() { return globals().deleteKeys; }
// A non-zero value makes the destructor destroy a device's key objects through the crypto session.
void SetDeleteDeviceKeysFlag(int value) { globals().deleteKeys = value; }
// The raw handles are kept as numbers and turned into CCryptoKey by the getters. WrapBaseKeyAes
// wraps with the first, WrapBaseKeyWithProfile with the second.
void SetTokenKeys(unsigned long first, unsigned long second) {
  globals().firstTokenKey = first;
  globals().secondTokenKey = second;
}
CCryptoKey GetFirstTokenKey() { return globals().firstTokenKey; }
CCryptoKey GetSecondTokenKey() { return globals().secondTokenKey; }

// A model without a case here yields an empty string, so callers need to cope with that.
std::string GetModelTypeName(int model) {
  switch (model) {
    case ModelZeph: return "ZEPH";
    case ModelZeph2: return "ZEPH2";
    case ModelZeph3: return "ZEPH3";
    case ModelMorl: return "MORL";
    case ModelMorl2: return "MORL2";
    case ModelMorl3: return "MORL3";
    case ModelHalvex: return "Halvex";
    case ModelQuilc: return "QUILC";
    default: return {};
  }
}

// ---- Construction --------------------------------------------------------------------------------

CVpnDevice::CVpnDevice() : CDeviceStatus(m_domains) {}

// Joins the list of the active view at once. A default-constructed device joins none until
// Serialize has read its list kind.
CVpnDevice::CVpnDevice(const std::string& name, std::uint32_t address, std::uint32_t mask, std::uint32_t gateway)
    : CDeviceStatus(m_domains) {
  m_name = name;
  m_address = address;
  m_mask = mask;
  m_gateway = gateway;
  m_restrictMib2 = 1;
  MarkDevicesProtectingManagers();
  joinList();
}

void CVpnDevice::joinList() {
  List* l = GetList();
  m_listKind = (l == GetConfigDeviceList()) ? 1 : 2;
  if (l) l->push_back(this);
}

// The list holds plain pointers, so the device leaves it before anything else, even on the early
// return taken while a document is opening.
CVpnDevice::~CVpnDevice() {
  leaveDeviceList(m_listKind);
  if (IsOpeningDocument() == 1) return;
  // No domain keeps a device that is gone among its root devices (its items in the domain views may
  // have had no view row to take it out). While the whole contents go, the domains go too.
  if (!g_nContentsClearing)
    for (int k = 1; k <= 2; ++k)
      if (CVpnDomain::List* domains = CVpnDomain::GetListOfKind(k))
        for (CVpnDomain* d : *domains) d->RemoveRootDevice(this);
  if (GetDeleteDeviceKeysFlag()) {
    // The device's own session is preferred; the session of its slot is the fallback, and it may
    // be null.
    CCryptoSession* s = m_session ? m_session : GetSlotCryptoSession(GetSlotNumber());
    for (CCryptoKey* k : {&m_primaryKey, &m_secondKey}) {
      // Handle 0 means there is no key to destroy. A failure of Destroy is swallowed because an
      // exception must not leave a destructor, and the handle is set to 0 either way so it is not
      // used again.
      if (!k->GetHandle()) continue;
      try {
        if (s) s->Destroy(*k);
      } catch (const CDravitException&) {
      }
      *k = 0;
    }
  }
  RemoveDeviceWithoutBaseKey(this);
  RefreshDevicesWithoutBaseKeyWindow();
  MarkDevicesProtectingManagers();
  RefreshAllObjectWindows();
}

// Returns null for any kind but 1 and 2, which lets callers pass an unchecked kind and test the
// pointer.
CVpnDevice::List* CVpnDevice::GetListOfKind(int kind) {
  return kind == 1 || kind == 2 ? &deviceList(kind) : nullptr;
}
CVpnDevice::List* CVpnDevice::GetList() { return GetListOfKind(currentListKind()); }

// Searches the list of the active view alone. When several devices share the name, the front entry
// of the index is returned. The result is read while the lock is still held, because another
// thread's rebuild could change what named points to.
CVpnDevice* CVpnDevice::FindByName(const std::string& name) {
  const int kind = currentListKind();
  if (kind != 1 && kind != 2) return nullptr;
  std::lock_guard<std::mutex> hold(deviceNamesLock());
  const std::vector<CVpnDevice*>* named =
      deviceNames(kind).Find(deviceList(kind), name, NameEdits(), [](CVpnDevice* d) -> const std::string& { return d->m_name; });
  return named ? named->front() : nullptr;
}

// Counts changes to device names. The value goes to the index with each look-up and removal, so
// that an index built before a rename can be told from a current one. Code that assigns m_name of
// a listed device has to raise it, as Serialize does.
std::uint64_t& CVpnDevice::NameEdits() {
  static std::uint64_t edits = 0;
  return edits;
}

// Removal goes through the index, under the same lock as FindByName, so the list and the index
// change together. Kinds other than 1 and 2 have no index slot and are ignored.
void CVpnDevice::leaveDeviceList(int kind) {
  if (kind != 1 && kind != 2) return;
  std::lock_guard<std::mutex> hold(deviceNamesLock());
  deviceNames(kind).Remove(deviceList(kind), this, m_name, NameEdits());
}

// A linear scan of the active view's list that returns the first match. It compares the main
// address and not the IPsec address.
CVpnDevice* CVpnDevice::FindByAddress(std::uint32_t address) {
  if (List* l = GetList())
    for (CVpnDevice* d : *l)
      if (d->m_address == address) return d;
  return nullptr;
}

// Returns 0 as soon as a callback returns 0, otherwise 1, also when there is no list or it is
// empty. The copy holds plain pointers: a callback may delete the device it was given, but not one
// that is still to be visited.
int CVpnDevice::ForEachDevice(int (*callback)(CVpnDevice*, void*), void* data) {
  if (List* l = GetList()) {
    // A copy: a callback may remove devices.
    std::vector<CVpnDevice*> copy(l->begin(), l->end());
    for (CVpnDevice* d : copy)
      if (!callback(d, data)) return 0;
  }
  return 1;
}

// Checks names before addresses, first in the active view's list and then among the ZEPH family,
// so the first clash found decides the message. Returns null after a clash or a failed key set-up.
CVpnDevice* CVpnDevice::Create(const std::string& name, std::uint32_t address, std::uint32_t mask,
                               std::uint32_t gateway, const CBuffer& keyValue) {
  if (List* l = GetList()) {
    for (CVpnDevice* d : *l)
      if (d->m_name == name) {
        DeviceText::message(IDS_JXB_NAME_EXISTS, nbx::ui::kMbIconError);
        return nullptr;
      }
    for (CVpnDevice* d : *l)
      if (d->m_address == address) {
        DeviceText::message(IDS_JXB_ADDRESS_EXISTS, nbx::ui::kMbIconError, {d->m_name});
        return nullptr;
      }
  }
  const std::vector<CVpnDevice*> zeph = GetZephFamilyDevices();
  for (CVpnDevice* d : zeph)
    if (d->m_name == name) {
      DeviceText::message(IDS_ZEPH_NAME_EXISTS, nbx::ui::kMbIconError);
      return nullptr;
    }
  // A ZEPH family device occupies two addresses, the main one and the IPsec one, and the new
  // address must differ from both.
  for (CVpnDevice* d : zeph)
    if (d->m_address == address || d->GetIpsecAddress() == address) {
      DeviceText::message(IDS_DEVICE_ADDRESS_EXISTS, nbx::ui::kMbIconError, {d->m_name});
      return nullptr;
    }
  auto* device = new CVpnDevice(name, address, mask, gateway);
  device->m_model = ModelJxb;
  // The address as held in memory.
  unsigned char bytes[4];
  std::memcpy(bytes, &device->m_address, 4);
  // The constructor has already put the device into the list. Deleting it on any result but 1 also
  // takes it out again.
  if (device->SetUpJxbBaseKey(keyValue, bytes) != 1) {
    delete device;
    return nullptr;
  }
  return device;
}

// ---- Serialization -------------------------------------------------------------------------------

void CVpnDevice::Serialize(Archive& ar) {
  // The order of the reads and writes is the file format. A new field needs a version test on the
  // reading side, a default for older documents and the same position in both branches.
  CVpnObject::Serialize(ar);
  DeviceGlobals& g = globals();
  if (ar.IsStoring()) {
    ar << m_model << static_cast<std::int32_t>(m_aesMode) << static_cast<std::int32_t>(m_persoSource) << m_crypto << m_cikMode;
    ar << m_name << m_listKind << m_address;
    CDeviceStatus::Serialize(ar);
    for (std::uint16_t n : m_keyNumbers) ar << n;
    ar << m_gateway << m_mask << m_installed;
    CBasicParameters::Serialize(ar);
    ar << m_mode;
    CNetAlarmsJXB::Serialize(ar);
    CAuthAlarms::Serialize(ar, 1);
    CNetAlarms::Serialize(ar);
    SerializeBuffer(ar, m_baseKeyId);
    ar << g.word;
    CSlotNumber::Serialize(ar);
    // The first device saved writes the shared list; the others skip it. The reading branch relies
    // on the same rule.
    if (!g.listWritten) {
      nbx::archive::WriteStringList(ar, g.stringList);
      g.listWritten = true;
    }
    nbx::archive::WriteStringList(ar, m_getTrapsSupervisors);
    nbx::archive::WriteStringList(ar, m_supervisorServers);
    nbx::archive::WriteStringList(ar, m_syslogServers);
    nbx::archive::WriteStringList(ar, m_dhcpServers);
    nbx::archive::WriteStringList(ar, m_auditServers);
    nbx::archive::WriteStringList(ar, m_updateServers);
    if (GetDocumentVersion() > 54) nbx::archive::WriteStringList(ar, m_ocspServers);
    ar << m_restrictMib2;
    ar.WriteCount(static_cast<std::uint32_t>(m_routes.size()));
    for (const CNetworkRoute& r : m_routes) {
      // A zero word precedes the fields of each route. The reader takes it as reserved from
      // version 44 on.
      ar << std::uint32_t{0};
      for (std::uint32_t f : r.fields) ar << f;
    }
    WriteVlanList(ar, m_vlans);
    ar << m_morlPlus;
    return;
  }

  const int v = GetDocumentVersion();
  // Documents before version 14 hold no model. An object already set to ModelZeph2 keeps that
  // model; any other becomes ModelJxb.
  if (v >= 14)
    ar >> m_model;
  else if (m_model != ModelZeph2)
    m_model = ModelJxb;
  // The model's code reads a Halvex device as the class that holds its parts.
  if (m_model == ModelHalvex && !IsKindOf(nbx::archive::classOf<COsmalDevice>()))
    throw nbx::archive::ArchiveException(nbx::archive::ArchiveException::badClass);
  if (v >= 26) {
    // The word before the source is the slot part's AES mode.
    std::int32_t aes = 0, source = 1;
    ar >> aes >> source >> m_crypto;
    m_aesMode = aes;
    m_persoSource = source;
  } else {
    // Defaults for documents before version 26: no AES mode, source 1 and crypto 0.
    m_aesMode = 0;
    m_persoSource = 1;
    m_crypto = 0;
  }
  if (v >= 42)
    ar >> m_cikMode;
  else
    m_cikMode = 1;
  // Versions 28 to 31 carry one more word here. It is read and dropped so that the name is read
  // from the right place.
  if (v >= 28 && v <= 31) {
    std::int32_t dropped = 0;
    ar >> dropped;
  }
  ar >> m_name;
  // The name was read straight into m_name, so the counter has to move or an earlier name index
  // might still be taken as current.
  ++NameEdits();
  if (v >= 13)
    ar >> m_listKind;
  else
    m_listKind = 1;
  // The archived kind picks the list here, not the active view as in joinList. A kind other than 1
  // or 2 leaves the device in no list.
  if (List* l = GetListOfKind(m_listKind)) l->push_back(this);
  ar >> m_address;
  // Before version 13 a 16-bit value follows the address; it is dropped to stay in step.
  if (v < 13) {
    std::uint16_t dropped = 0;
    ar >> dropped;
  }
  CDeviceStatus::Serialize(ar);
  if (v >= 36) {
    // Each key number loaded is marked as used. Documents before version 36 hold none and leave
    // the array as it was.
    for (std::uint16_t& n : m_keyNumbers) {
      ar >> n;
      MarkSpiUsed(n);
    }
  }
  ar >> m_gateway >> m_mask >> m_installed;
  CBasicParameters::Serialize(ar);
  ar >> m_mode;
  // Before version 36 the device stored its own domains. Null entries and domains already present
  // are left out, so m_domains gains no duplicates here.
  if (v < 36) {
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      auto* d = ar.ReadObject<CVpnDomain>();
      if (d && std::find(m_domains.begin(), m_domains.end(), d) == m_domains.end()) m_domains.push_back(d);
    }
  }
  CNetAlarmsJXB::Serialize(ar);
  CAuthAlarms::Serialize(ar, 1);
  CNetAlarms::Serialize(ar);
  SerializeBuffer(ar, m_baseKeyId);
  ar >> g.word;
  CSlotNumber::Serialize(ar);
  // Mirrors the writer: the first device read takes the shared list from the stream and the later
  // ones must not try to.
  if (!g.listRead) {
    readStringList(ar, g.stringList);
    g.listRead = true;
  }
  // From version 33 on the stream holds names. Older documents hold the objects themselves, so
  // these are kept in the legacy vectors and their names are drawn from them.
  if (v >= 33) {
    readStringList(ar, m_getTrapsSupervisors);
    readStringList(ar, m_supervisorServers);
  } else {
    readLegacyObjectNames(ar, m_legacySupervisors, m_getTrapsSupervisors);
    readLegacyObjectNames(ar, m_legacySupervisorServers, m_supervisorServers);
  }
  // Cleared before the version test, so a document older than version 30 ends up with empty lists
  // instead of leftovers.
  m_syslogServers.clear();
  m_dhcpServers.clear();
  m_auditServers.clear();
  m_updateServers.clear();
  if (v >= 30) {
    readStringList(ar, m_syslogServers);
    readStringList(ar, m_dhcpServers);
    readStringList(ar, m_auditServers);
    readStringList(ar, m_updateServers);
  }
  m_ocspServers.clear();
  if (v >= 55) readStringList(ar, m_ocspServers);
  if (v >= 10)
    ar >> m_restrictMib2;
  else
    m_restrictMib2 = 0;
  m_routes.clear();
  if (v >= 27) {
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      CNetworkRoute r;
      // The prefix of a route depends on the version: one word from 44 on, 64 bytes in versions 27
      // to 43. The fields after it are the same.
      if (v >= 44) {
        std::uint32_t reserved = 0;
        ar >> reserved;
      } else {
        skipBytes(ar, 64);
      }
      for (std::uint32_t& f : r.fields) ar >> f;
      m_routes.push_back(r);
    }
  }
  m_vlans.clear();
  // Three layouts exist: 48-byte records from version 56, a dropped word plus three fields in 44
  // to 55, and 64 dropped bytes plus three fields in 43. Older documents have no VLANs, and the
  // list stays empty.
  if (v >= 56) {
    ReadVlanList(ar, m_vlans);
  } else if (v >= 44) {
    ReadOldVlanList(ar, m_vlans);
  } else if (v == 43) {
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      skipBytes(ar, 64);
      CVlan vlan;
      ar >> vlan.m_number >> vlan.m_address >> vlan.m_mask;
      m_vlans.push_back(vlan);
    }
  }
  // Below version 43 the member keeps the value it had before loading.
  if (v >= 43) ar >> m_morlPlus;
}

// Looks at the root manager first, which may be absent, and then at the sub-managers of both
// kinds.
int HasSecurizedManager() {
  if (CVpnManager* root = GetRootManager(); root && root->IsSecurized()) return 1;
  for (int kind : {1, 2})
    for (CVpnSubManager* m : *CVpnSubManager::GetListOfKind(kind))
      if (m->IsSecurized()) return 1;
  return 0;
}

// ---- Queries -------------------------------------------------------------------------------------

int CVpnDevice::HasSnmpSupervisor(const std::string& name) const {
  return std::find(m_getTrapsSupervisors.begin(), m_getTrapsSupervisors.end(), name) != m_getTrapsSupervisors.end();
}
// Each role is a single bit, and a combination matches no case: 2 gives the syslog list, but 6 (2
// + 4) gives null. The pointer leads to the member itself, so changes through it alter the device.
std::vector<std::string>* CVpnDevice::GetServerList(std::uint32_t role) {
  switch (role) {
    case 2: return &m_syslogServers;
    case 4: return &m_dhcpServers;
    case 8: return &m_supervisorServers;
    case 16: return &m_updateServers;
    case 32: return &m_auditServers;
    case 64: return &m_ocspServers;
    default: return nullptr;
  }
}
// names must not be the same vector as list, since the clear would empty it before the copy.
void CVpnDevice::ReplaceNames(std::vector<std::string>& list, const std::vector<std::string>& names) {
  list.clear();
  list.insert(list.end(), names.begin(), names.end());
}
// Returns false and changes nothing if the name is present, so adding through here creates no
// duplicates. The comparison is case-sensitive.
bool CVpnDevice::AddName(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) != list.end()) return false;
  list.push_back(name);
  return true;
}
// Erases the first match alone and returns false when there was nothing to remove.
bool CVpnDevice::RemoveName(std::vector<std::string>& list, const std::string& name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
int CVpnDevice::HasOcspServer(const std::string& name) const {
  return std::find(m_ocspServers.begin(), m_ocspServers.end(), name) != m_ocspServers.end();
}

// The program-wide option overrides every model with 100000. Otherwise the model decides, refined
// by AES mode or m_morlPlus: ModelZeph3 gets 20000 with full AES and 10000 without, ModelMorl2
// gets 1600 with m_morlPlus and 400 without. A model with no case gets 0.
int CVpnDevice::GetMaxClassCount() const {
  if (GetNoClassLimitOption()) return 100000;
  switch (m_model) {
    case ModelZeph: return 5000;
    case ModelZeph2: return IsFullAesCryptography() ? 5000 : 2500;
    case ModelZeph3: return IsFullAesCryptography() ? 20000 : 10000;
    case ModelMorl: return m_morlPlus ? 1600 : 100;
    case ModelMorl2:
    case ModelMorl3: return m_morlPlus ? 1600 : 400;
    case ModelHalvex: return 20000;
    default: return 0;
  }
}

// Wraps the primary key under the first token key and keeps the result in m_wrappedAes. Throws
// CDravitException if neither the device nor its slot has a session.
void CVpnDevice::WrapBaseKeyAes() {
  CCryptoSession* s = m_session ? m_session : GetSlotCryptoSession(GetSlotNumber());
  if (!s) throw CDravitException("no crypto session");
  CK_MECHANISM m{CKM_AES_CBC_PAD, const_cast<unsigned char*>(kBaseKeyWrapIv), sizeof kBaseKeyWrapIv};
  m_wrappedAes = s->Wrap(m, GetFirstTokenKey(), m_primaryKey);
}

// Same session rule as WrapBaseKeyAes, but the mechanism comes from a key profile built on the
// base key identifier, and the second token key does the wrapping.
void CVpnDevice::WrapBaseKeyWithProfile() {
  CCryptoSession* s = m_session ? m_session : GetSlotCryptoSession(GetSlotNumber());
  if (!s) throw CDravitException("no crypto session");
  CKeyProfile p(KeyBase_Kbc, DevZeph, m_baseKeyId);
  CK_MECHANISM m = p.Wrap();
  // A DES3 base key (24 bytes) is no whole number of AES blocks: the card wraps it only with the
  // padded form of the same cipher and vector.
  if (!IsAesMode() && m.mechanism == CKM_AES_CBC) m.mechanism = CKM_AES_CBC_PAD;
  m_wrappedProfile = s->Wrap(m, GetSecondTokenKey(), m_primaryKey);
}

// Wraps on first use, for ZEPH2 and the MORL family; other models get whatever is stored, which
// may be empty. A filled buffer is returned as it is, so code that changes the primary or token
// key has to empty it to get a new wrapping.
const CBuffer& CVpnDevice::GetWrappedBaseKeyAes() {
  if ((IsZeph2() || IsMorlFamily()) && m_wrappedAes.IsEmpty()) WrapBaseKeyAes();
  return m_wrappedAes;
}
// Follows the same first-use rule for the profile wrapping. Either getter can throw when no
// session is available.
const CBuffer& CVpnDevice::GetWrappedBaseKeyWithProfile() {
  if ((IsZeph2() || IsMorlFamily()) && m_wrappedProfile.IsEmpty()) WrapBaseKeyWithProfile();
  return m_wrappedProfile;
}

// Needs base keys, a slot number other than -1 and, outside smart card mode, a serial number.
// quiet is also handed to HasBaseKeys and suppresses the message here.
int CVpnDevice::CheckKeysAndRegistration(int quiet) {
  bool ok = HasBaseKeys(quiet) && GetSlotNumber() != -1 && (IsSmartCardMode() || !GetSerialNumber().empty());
  if (!ok && !quiet) DeviceText::message(IDS_DEVICE_NOT_REGISTERED, nbx::ui::kMbIconError, {m_name});
  return ok ? 1 : 0;
}

// The topology questions below start from this item. A device shown several times is judged by its
// first item alone, and one not shown gives null, which the callers treat as nothing found.
CXelTreeItem* CVpnDevice::firstTopologyItem() const {
  const auto* items = GetTreeItems(GetTopologyViewRootItem());
  return items && !items->empty() ? items->front() : nullptr;
}

// Looks one level down, so an object deeper in the tree does not count.
int CVpnDevice::IsDirectChild(const CXelObject* object) const {
  CXelTreeItem* item = firstTopologyItem();
  if (!object || !item) return 0;
  for (CXelTreeItem* c : item->GetChildren())
    if (c->GetObject() == object) return 1;
  return 0;
}

int CVpnDevice::ProtectsSystem() const {
  if (CXelTreeItem* item = firstTopologyItem())
    for (CXelTreeItem* c : item->GetChildren())
      if (c->GetObjectTypeCode() == kTypeSystem) return 1;
  return 0;
}

namespace {
// The managers among the direct children of an item; audit servers apart.
std::vector<CVpnBaseManager*> childManagers(CXelTreeItem* item, bool audit) {
  std::vector<CVpnBaseManager*> out;
  if (!item) return out;
  for (CXelTreeItem* c : item->GetChildren()) {
    // Items without an object are passed over before the cast.
    if (!c->GetObject() || c->GetObjectTypeCode() != kTypeManager) continue;
    auto* m = dynamic_cast<CVpnBaseManager*>(c->GetObject());
    // With audit true this keeps the managers whose IsYrt is non-zero, with false the others, so
    // no manager appears in both results.
    if (m && (m->IsYrt() != 0) == audit) out.push_back(m);
  }
  return out;
}
}  // namespace

// Replaces the caller's list, also when nothing is found, and leaves out the managers that
// GetYrtBehind reports.
int CVpnDevice::GetManagersBehind(std::vector<CVpnBaseManager*>& list) const {
  list = childManagers(firstTopologyItem(), false);
  return !list.empty();
}
int CVpnDevice::CountManagersBehind() const {
  return static_cast<int>(childManagers(firstTopologyItem(), false).size());
}
CVpnBaseManager* CVpnDevice::GetYrtBehind() const {
  auto l = childManagers(firstTopologyItem(), true);
  return l.empty() ? nullptr : l.front();
}
int CVpnDevice::CountYrtsBehind() const { return static_cast<int>(childManagers(firstTopologyItem(), true).size()); }
int CVpnDevice::ProtectsSecurizedManager(const CVpnBaseManager* manager) const {
  return manager && manager->IsSecurized() && IsDirectChild(manager);
}
// The program-wide test comes first and spares the tree walk when no manager is securized. With
// several behind the device, the first child in tree order wins.
CVpnBaseManager* CVpnDevice::GetProtectedSecurizedManager() const {
  if (!HasSecurizedManager()) return nullptr;
  for (CVpnBaseManager* m : childManagers(firstTopologyItem(), false))
    if (m->IsSecurized()) return m;
  return nullptr;
}
int CVpnDevice::CountProtectedSecurizedManagers() const {
  int n = 0;
  for (CVpnBaseManager* m : childManagers(firstTopologyItem(), false)) n += m->IsSecurized() ? 1 : 0;
  return n;
}
// Climbs from the parent, so the device's own item does not count, and finds an enclosing device
// at any height.
int CVpnDevice::IsBehindDevice() const {
  CXelTreeItem* item = firstTopologyItem();
  if (!item) return 0;
  for (CXelTreeItem* p = item->GetParent(); p; p = p->GetParent())
    if (p->GetObjectTypeCode() == kTypeDevice) return 1;
  return 0;
}

// Takes exactly one role bit from 1 to 64. A domain may hold several: one with role 48 matches a
// request for 16, since 48 & 16 is 16, while asking for 48 itself gives null. The first matching
// domain in item order is returned.
CVpnDomain* CVpnDevice::FindDomainWithSecurityFeature(std::uint32_t role) const {
  if (role != 1 && role != 2 && role != 4 && role != 8 && role != 16 && role != 32 && role != 64) return nullptr;
  const auto* items = GetTreeItems(GetDomainViewRootItem());
  if (!items) return nullptr;
  for (CXelTreeItem* item : *items) {
    CXelTreeItem* d = item->FindAncestorOfType(kTypeDomain, 1);
    if (!d) continue;
    auto* domain = dynamic_cast<CVpnDomain*>(d->GetObject());
    if (domain && (domain->GetRole() & role)) return domain;
  }
  return nullptr;
}

// Restricted to roles 16 and 32, the update and audit roles. Null means a wrong role, no such
// domain or no selected server.
CVpnObject* CVpnDevice::FindRoleDomainServer(std::uint32_t role) const {
  if (role != 16 && role != 32) return nullptr;
  CVpnDomain* d = FindDomainWithSecurityFeature(role);
  return d ? d->GetSelectedServer() : nullptr;
}

namespace {
// Accepts null: both casts then fail and the local manager's address is used, as for a server of
// another type. The result is 0 if there is no local manager either.
std::uint32_t serverOrLocalManager(CVpnObject* server) {
  if (auto* s = dynamic_cast<CVpnSystem*>(server)) return s->GetAddress();
  if (auto* m = dynamic_cast<CVpnBaseManager*>(server)) return m->GetAddress();
  CVpnBaseManager* local = GetLocalManager(0);
  return local ? local->GetAddress() : 0;
}
}  // namespace

std::uint32_t CVpnDevice::GetUpdateServerAddress() const { return serverOrLocalManager(FindRoleDomainServer(16)); }
std::uint32_t CVpnDevice::GetAuditServerAddress() const { return serverOrLocalManager(FindRoleDomainServer(32)); }

// Removes every equal route, not just the first, and reports whether any was removed.
int CVpnDevice::RemoveRoute(const CNetworkRoute& route) {
  const auto n = std::erase(m_routes, route);
  return n > 0;
}
// Equality is that of CVlan::IsEqual, so the order of the DHCP servers does not matter, and all
// matching entries go.
int CVpnDevice::RemoveVlan(const CVlan& vlan) {
  const auto n = std::erase_if(m_vlans, [&](const CVlan& v) { return v.IsEqual(vlan); });
  return n > 0;
}

// ---- Display -------------------------------------------------------------------------------------

void CVpnDevice::GetDisplayInfo(XelDisplayInfo& info) {
  // The pointer is borrowed from m_name and stays valid until the name changes or the device is
  // deleted.
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    // The text is built in a buffer that outlives this call, because info.toolTip receives a
    // pointer into it. Changing the buffer later may invalidate that pointer.
    std::string& t = ToolTipBuffer();
    t = DeviceText::text(IDS_TIP_OBJECT_TYPE) + GetTypeName() + "\n" +
        nbx::insertArgs(DeviceText::text(IDS_TIP_DEVICE_ADDRESS), {FormatIpAddress(GetMainAddress()), std::to_string(m_mtu),
                                            DeviceText::text(GetCompression() ? IDS_TRUE : IDS_FALSE)});
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) {
    int image = kImageVpnDevice;
    // The first state that applies wins: an uninstalled device shows that image even if it is also
    // transparent or modified.
    if (IsUninstalled())
      image = kImageVpnDeviceUninstalled;
    else if (IsTransparent())
      image = kImageVpnDeviceTransparent;
    else if (IsModified(0) || IsUpdateNeededFirst(0))
      image = kImageVpnDeviceModified;
    info.image = info.selectedImage = image;
  }
}

int CVpnDevice::OpenPropertySheet(int, int parentWindow, int startPage) {
  // Modal, whatever window is open; the sheet's runner journals the change.
  return RunSheet("CVpnDevicePropertySheet", 0, parentWindow, startPage);
}

// ---- Program-wide --------------------------------------------------------------------------------

void MarkDevicesProtectingManagers() {
  // Stops before any device is marked or view updated while the configuration is not ready. While
  // contents are being cleared, the marking is skipped but the views are still updated.
  if (IsConfigurationNotReady()) return;
  // While the contents are cleared every device goes with them: none is left to mark.
  if (!g_nContentsClearing)
    for (CVpnDevice* d : GetAllDevices())
      if (DeviceSecuresManager(d)) SetDeviceUpdateNeeded(*d);
  UpdateAllViews(1);
}

// The map owns its vectors, so they are deleted before the entries go. Call this before dropping a
// map, or the vectors leak.
void ClearManagersBehindMap(DeviceManagersMap& map) {
  for (auto& [d, l] : map) delete l;
  map.clear();
}

// Frees the earlier contents first, so a map can be filled again. A device with no managers behind
// it gets no entry; its vector is deleted at once. The caller later frees the map with
// ClearManagersBehindMap.
int BuildManagersBehindMap(DeviceManagersMap& map) {
  ClearManagersBehindMap(map);
  for (CVpnDevice* d : GetZephFamilyDevices()) {
    auto* l = new std::vector<CVpnBaseManager*>;
    if (d->GetManagersBehind(*l))
      map[d] = l;
    else
      delete l;
  }
  return !map.empty();
}

// The values point to managers the map does not own, so a plain clear is enough. Devices without
// such a manager get no entry.
int BuildYrtBehindMap(std::map<CVpnDevice*, CVpnBaseManager*>& map) {
  map.clear();
  for (CVpnDevice* d : GetZephFamilyDevices())
    if (CVpnBaseManager* m = d->GetYrtBehind()) map[d] = m;
  return !map.empty();
}

// Holds one manager per device, the first securized one found, even when several stand behind it.
// The values are not owned by the map.
int BuildSecurizedManagerDeviceMap(std::map<CVpnDevice*, CVpnBaseManager*>& map) {
  map.clear();
  for (CVpnDevice* d : GetZephFamilyDevices())
    if (CVpnBaseManager* m = d->GetProtectedSecurizedManager()) map[d] = m;
  return !map.empty();
}
