// The name and address checks of the document: every named or addressed object shares one name
// space and one address space. A check looks in a fixed order, the first hit deciding; a refusal
// is one stop box and 0, and nothing in the topology changes.
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/helpers.h"
#include "document/document.h"
#include "document/resource.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/objectlist.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"

namespace {

// The limit counts bytes, not characters: 32 bytes pass and 33 are refused, so accented UTF-8
// names reach it sooner.
constexpr std::size_t kNcMaxNameLength = 32;
// All bits set: a system with this mask is a single host, not a network.
constexpr std::uint32_t kNcHostMask = 0xFFFFFFFFu;
constexpr unsigned kNcStop = nbx::ui::kMbIconError;

// Handing back 0 lets a check return the refusal directly and makes an && chain stop after its
// first box.
int ncRefuse(unsigned id) {
  MessageBoxId(id, kNcStop);
  return 0;
}
int ncRefuse1(unsigned id, const std::string& a) {
  MessageBoxId1(id, a, kNcStop);
  return 0;
}
// A null object and a nameless one both give the empty string, so callers can compare names
// without testing for null.
std::string ncName(const CXelObject* o) { return o && o->GetName() ? o->GetName() : std::string(); }
// `o` bears `name` (a nameless object bears the empty name), without copying its name.
bool ncNamed(const CXelObject* o, const std::string& name) {
  const char* own = o ? o->GetName() : nullptr;
  return own ? name == own : name.empty();
}

// The length (when `lengthId` is given) and the control characters, before any lookup.
int ncNameForm(const std::string& name, unsigned lengthId) {
  if (lengthId && name.size() > kNcMaxNameLength) {
    MessageBoxIdNumber(lengthId, static_cast<int>(kNcMaxNameLength), kNcStop);
    return 0;
  }
  // Read as unsigned, the bytes of UTF-8 letters are 0x80 and above; as signed characters they
  // could be negative and would fall under the 0x20 test.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return ncRefuse(IDS_CHK_NAME_CONTROL_CHARACTER);
  return 1;
}

// 1 while a view of the normal plane is active (the root manager is only looked at then).
bool ncNormalPlane() {
  const int kind = GetActiveViewKind();
  return kind == 1 || kind == 2;
}

bool ncIn(std::uint32_t address, std::span<const std::uint32_t> list) {
  // 0 stands for an address that is not set. Lists may contain zeros for unset fields, and without
  // this line two unset addresses would count as a clash.
  if (address == 0) return false;
  for (std::uint32_t a : list)
    if (a == address) return true;
  return false;
}

// A system that a device secures: one of its topology items lies below a device.
bool ncHasSecuringDevice(CVpnSystem* s) {
  // Only the items of the topology view are looked at. A system without items there counts as not
  // secured.
  const auto* items = s->GetTreeItems(GetTopologyViewRootItem());
  if (!items) return false;
  for (CXelTreeItem* item : *items)
    if (item->FindAncestorOfType(kTypeDevice, 0)) return true;
  return false;
}

// Gives null for a plain device, and callers use that as their branch between port addresses and
// the device's own fields.
COsmalDevice* ncHalvex(CZephDevice* d) { return d->IsHalvex() ? dynamic_cast<COsmalDevice*>(d) : nullptr; }

template <class F>
void ncForEachPort(const COsmalDevice* h, F f) {
  const COsmalConf& conf = h->GetConf();
  // Port slots may be null and are skipped, so the callbacks can take a reference.
  for (int i = 0; i < conf.GetPortCount(); ++i)
    if (COsmalPort* p = conf.GetPort(i)) f(*p);
}

// The administration, audit and supervision addresses of a device (of each port of a Halvex).
std::vector<std::uint32_t> ncRoleAddresses(CZephDevice* d) {
  // A plain device gives exactly three entries, 0 included where one is unset, while a Halvex
  // gives one per port that carries the role. Two ports with the same administration address
  // therefore give it twice, and callers must bear both zeros and duplicates.
  std::vector<std::uint32_t> out;
  if (COsmalDevice* h = ncHalvex(d)) {
    ncForEachPort(h, [&](const COsmalPort& p) {
      if (p.HasAdminAddress()) out.push_back(p.GetAdminAddress());
      if (p.HasAuditAddress()) out.push_back(p.GetAuditAddress());
      if (p.HasSupervAddress()) out.push_back(p.GetSupervAddress());
    });
  } else {
    out = {d->GetAdminAddress(), d->GetAuditAddress(), d->GetSupervisionAddress()};
  }
  return out;
}

// The interface addresses: own, B and IPsec (each port's own and IPsec address of a Halvex).
std::vector<std::uint32_t> ncInterfaceAddresses(CZephDevice* d) {
  // A port's own address is added without a test, even when it is 0; its IPsec address is added
  // only where the port has one.
  std::vector<std::uint32_t> out;
  if (COsmalDevice* h = ncHalvex(d)) {
    ncForEachPort(h, [&](const COsmalPort& p) {
      out.push_back(p.GetAddress());
      if (p.HasIpsecAddress()) out.push_back(p.GetIpsecAddress());
    });
  } else {
    out = {d->GetIpAddress(), d->GetInterfaceBAddress(), d->GetIpsecAddress()};
  }
  return out;
}

// ---- the index of a checks pass

// The systems' and devices' names and addresses, each key with the objects (most derived
// pointers) that bear it. A Halvex device is keyed by its ports' addresses; it is keyed again
// after its ports were handed out for editing (COsmalDevice::GetConf).
class NcIndex {
 public:
  // Keys of the systems: name, address, address and mask; of the devices: name, role address
  // (non-zero), interface address.
  static std::string SystemName(const std::string& n) { return "s" + n; }
  // The leading letter keeps the kinds apart in one map: a system and a device both named "A" are
  // stored under "sA" and "dA".
  static std::string DeviceName(const std::string& n) { return "d" + n; }
  static std::string SystemAddress(std::uint32_t a) { return Key('a', a, 0); }
  static std::string SystemNet(std::uint32_t a, std::uint32_t m) { return Key('m', a, m); }
  // The network of a system under its own mask.
  static std::string SystemNetwork(std::uint32_t network) { return Key('n', network, 0); }
  static std::string RoleAddress(std::uint32_t a) { return Key('r', a, 0); }
  static std::string InterfaceAddress(std::uint32_t a) { return Key('i', a, 0); }
  // A Halvex port's own or IPsec address, 0 included (a host at 0 meets a port at 0).
  static std::string PortAddress(std::uint32_t a) { return Key('p', a, 0); }

  // Brings the index up to date with the lists in force and the edits since; false without lists.
  bool Refresh() {
    // Either list may be missing, and then no index can answer. ncIndex turns the false into null,
    // on which the checks fall back to walking whatever lists there are.
    CVpnSystem::List* systems = CVpnSystem::GetList();
    CZephDevice::List* devices = CZephDevice::GetList();
    if (!systems || !devices) return false;
    NameAddressEditLog& log = NameAddressEdits();
    // The index holds raw pointers, so a removal forces a full rebuild instead of a search for
    // what went away. Another list object or an overflowed log also means that the recorded
    // changes no longer cover the difference.
    if (!built_ || systems != systems_ || devices != devices_ || systems->removed() != systemsRemoved_ ||
        devices->removed() != devicesRemoved_ || log.overflowed) {
      keys_.clear();
      objects_.clear();
      for (CVpnSystem* s : *systems) AddSystem(s);
      for (CZephDevice* d : *devices) AddDevice(d);
      built_ = true;
    } else {
      // Without removals, the difference of the counters is the number of new elements at the end:
      // 10 appended at the last refresh and 12 now means that the last two are added. This relies
      // on additions going to the end of the list.
      AddTail(*systems, systems->appended() - systemsAppended_, [this](CVpnSystem* s) { AddSystem(s); });
      AddTail(*devices, devices->appended() - devicesAppended_, [this](CZephDevice* d) { AddDevice(d); });
      // Runs after the tails are added, so an object both new and edited is already known and
      // simply gets its keys made again.
      for (const void* o : log.objects) Reindex(o);
    }
    // Cleared after a rebuild as well, since the rebuild has read the current names and addresses
    // and the logged edits are contained in it.
    log.objects.clear();
    log.overflowed = false;
    systems_ = systems;
    devices_ = devices;
    systemsAppended_ = systems->appended();
    systemsRemoved_ = systems->removed();
    devicesAppended_ = devices->appended();
    devicesRemoved_ = devices->removed();
    return true;
  }

  // Some object other than `self` bears the key.
  bool Other(const std::string& key, const void* self) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    // One object can stand here several times, so the number of entries proves nothing; each id is
    // compared. With a null `self`, any bearer counts.
    for (const void* o : it->second)
      if (o != self) return true;
    return false;
  }

 private:
  struct Object {
    CVpnSystem* system = nullptr;
    CZephDevice* device = nullptr;
    // The keys as they were when indexed. After an edit the object no longer knows its old name or
    // address, so Reindex needs this record to find the entries to remove.
    std::vector<std::string> keys;
  };

  // The address goes in as its four raw bytes, which is enough for equality within the running
  // program. Keys of kind 'm' add four bytes of mask and are 9 long, the other address keys are 5.
  static std::string Key(char kind, std::uint32_t a, std::uint32_t m) {
    std::string k(1, kind);
    k.append(reinterpret_cast<const char*>(&a), sizeof a);
    if (kind == 'm') k.append(reinterpret_cast<const char*>(&m), sizeof m);
    return k;
  }
  template <class List, class F>
  static void AddTail(List& list, std::uint64_t count, F add) {
    // Steps back from the end, so the cost depends on the number of new elements and not on the
    // list's length. The iterator must be able to move backwards, and `count` must not exceed the
    // list's size.
    auto it = list.end();
    std::advance(it, -static_cast<std::ptrdiff_t>(count));
    for (; it != list.end(); ++it) add(*it);
  }

  void Bear(Object& o, const void* id, std::string key) {
    // The key is used for the map first and moved into the object's record second; the other order
    // would index under a moved-from string. Both directions must be filled together, or Reindex
    // would leave old entries behind.
    keys_[key].push_back(id);
    o.keys.push_back(std::move(key));
  }
  void AddSystem(CVpnSystem* s) {
    // dynamic_cast to void gives the address of the complete object, whichever base class the
    // pointer has, so one object has one id.
    const void* id = dynamic_cast<const void*>(s);
    Object& o = objects_[id];
    o.system = s;
    Bear(o, id, SystemName(ncName(s)));
    Bear(o, id, SystemAddress(s->GetAddress()));
    Bear(o, id, SystemNet(s->GetAddress(), s->GetRawMask()));
    Bear(o, id, SystemNetwork(s->GetAddress() & s->GetRawMask()));
  }
  void AddDevice(CZephDevice* d) {
    const void* id = dynamic_cast<const void*>(d);
    Object& o = objects_[id];
    o.device = d;
    Bear(o, id, DeviceName(ncName(d)));
    // Unset role addresses stay out, in agreement with ncIn, for which 0 never matches.
    for (std::uint32_t a : ncRoleAddresses(d))
      if (a != 0) Bear(o, id, RoleAddress(a));
    // Halvex ports get a kind of their own because they are compared with 0 included, whereas the
    // checks ask for an InterfaceAddress only when the address is not 0.
    if (ncHalvex(d)) {
      for (std::uint32_t a : ncInterfaceAddresses(d)) Bear(o, id, PortAddress(a));
    } else {
      for (std::uint32_t a : ncInterfaceAddresses(d)) Bear(o, id, InterfaceAddress(a));
    }
  }
  // An indexed object whose name or address changed: its keys made again.
  void Reindex(const void* id) {
    auto it = objects_.find(id);
    // The log may name objects that are not in the index; they are passed over.
    if (it == objects_.end()) return;
    for (const std::string& key : it->second.keys) {
      auto k = keys_.find(key);
      // An object that bore a key twice has it twice in its record. The first round erases all its
      // ids under that key, so the second may find the key already gone.
      if (k == keys_.end()) continue;
      std::erase(k->second, id);
      if (k->second.empty()) keys_.erase(k);
    }
    // Copied out before the erase, which destroys the Object that holds them. Adding again then
    // reads the present name and addresses.
    CVpnSystem* s = it->second.system;
    CZephDevice* d = it->second.device;
    objects_.erase(it);
    if (s) AddSystem(s);
    if (d) AddDevice(d);
  }

  bool built_ = false;
  CVpnSystem::List* systems_ = nullptr;
  CZephDevice::List* devices_ = nullptr;
  std::uint64_t systemsAppended_ = 0, systemsRemoved_ = 0, devicesAppended_ = 0, devicesRemoved_ = 0;
  std::unordered_map<std::string, std::vector<const void*>> keys_;
  std::unordered_map<const void*, Object> objects_;
};

// The number of passes alive. Passes may nest, and the index is shared until the last one ends.
int g_checksPasses = 0;
std::unique_ptr<NcIndex> g_checksIndex;

// The index of the pass under way, up to date; null outside a pass.
NcIndex* ncIndex() {
  if (!g_checksPasses) return nullptr;
  // Built at the first question instead of at the start of the pass. Each call refreshes, so edits
  // made between two checks of one pass are seen by the second.
  if (!g_checksIndex) g_checksIndex = std::make_unique<NcIndex>();
  return g_checksIndex->Refresh() ? g_checksIndex.get() : nullptr;
}

// The same form of address as the ids of NcIndex, so that Other can tell the object itself from
// the rest. Null is kept apart because dereferencing it is not allowed.
const void* ncId(const CXelObject* o) { return o ? dynamic_cast<const void*>(o) : nullptr; }


// ---- the lookups, 0 after their refusal

int ncS(const std::string& name, const void* self) {
  CVpnSystem* s = CVpnSystem::FindByName(name);
  // `self` excuses the object under check when the lookup finds it. A null `self` equals no found
  // object, so each hit refuses.
  return s && s != self ? ncRefuse(IDS_CHK_SYSTEM_NAME) : 1;
}
// Looks under the host mask and takes no `self`; the box names the system that was found.
int ncSA(std::uint32_t address) {
  CVpnSystem* s = CVpnSystem::FindByAddress(address, kNcHostMask, 0);
  return s ? ncRefuse1(IDS_CHK_SYSTEM_ADDRESS, ncName(s)) : 1;
}
// The caller chooses the message through `id`. Without a root manager the name passes.
int ncM(const std::string& name, unsigned id = IDS_CHK_MANAGER_NAME) {
  CVpnManager* m = GetRootManager();
  return m && name == ncName(m) ? ncRefuse(id) : 1;
}
int ncMA(std::uint32_t address) {
  CVpnManager* m = GetRootManager();
  return m && m->GetAddress() == address ? ncRefuse1(IDS_CHK_MANAGER_ADDRESS, ncName(m)) : 1;
}
// `id` lets a caller report a sub-manager's name as a manager's name, as the device and client
// checks do.
int ncU(const std::string& name, const void* self, unsigned id = IDS_CHK_SUB_MANAGER_NAME) {
  CVpnSubManager* u = CVpnSubManager::FindByName(name);
  return u && u != self ? ncRefuse(id) : 1;
}
int ncUA(std::uint32_t address, const void* self) {
  CVpnSubManager* u = CVpnSubManager::FindByAddress(address);
  return u && u != self ? ncRefuse1(IDS_CHK_SUB_MANAGER_ADDRESS, ncName(u)) : 1;
}
int ncY(const std::string& name, const void* self) {
  CVpnYrt* y = CVpnYrt::FindByName(name);
  return y && y != self ? ncRefuse(IDS_CHK_YRT_NAME) : 1;
}
int ncYA(std::uint32_t address, const void* self) {
  CVpnYrt* y = CVpnYrt::FindByAddress(address);
  return y && y != self ? ncRefuse1(IDS_CHK_YRT_ADDRESS, ncName(y)) : 1;
}
// Takes no `self`, so it suits names of other kinds of object. CheckClientNameUnique walks the
// clients itself, because a name may recur in another group.
int ncC(const std::string& name) {
  CVpnClient* c = CVpnClient::FindByName(name);
  return c ? ncRefuse1(IDS_CHK_CLIENT_NAME, c->GetGroupName()) : 1;
}
int ncG(const std::string& name, const void* self) {
  CVpnClientGroup* g = CVpnClientGroup::FindByName(name);
  return g && g != self ? ncRefuse(IDS_CHK_CLIENT_GROUP_NAME) : 1;
}
int ncQ(const std::string& name, const void* self) {
  CVpnQuilGroup* q = CVpnQuilGroup::FindByName(name);
  return q && q != self ? ncRefuse(IDS_CHK_QUIL_NAME) : 1;
}
int ncDeviceNameHit(CZephDevice* d) {
  return ncRefuse(d->IsHalvex() ? IDS_CHK_HALVEX_NAME : IDS_CHK_DEVICE_NAME);
}
int ncD(const std::string& name, const void* self) {
  // Within a pass, walked only where some other device bears the name.
  if (const NcIndex* x = ncIndex(); x && !x->Other(NcIndex::DeviceName(name), self)) return 1;
  // The index only tells that some device bears the name; the walk finds which one comes first,
  // and whether it is a Halvex decides the message.
  if (CZephDevice::List* l = CZephDevice::GetList())
    for (CZephDevice* d : *l)
      if (d != self && ncNamed(d, name)) return ncDeviceNameHit(d);
  return 1;
}
// A device whose role addresses (its ports' for a Halvex) hold one of `addresses`.
int ncDeviceRoleHit(CZephDevice* d, std::span<const std::uint32_t> addresses) {
  bool hit = false;
  if (d->IsHalvex()) {
    // The loop only gathers the result and the box comes after it, so a Halvex with the address on
    // several ports still shows one box.
    for (std::uint32_t a : ncRoleAddresses(d)) hit = hit || ncIn(a, addresses);
  } else {
    hit = ncIn(d->GetAdminAddress(), addresses) || ncIn(d->GetAuditAddress(), addresses) ||
          ncIn(d->GetSupervisionAddress(), addresses);
  }
  return hit ? ncRefuse1(d->IsHalvex() ? IDS_CHK_HALVEX_ADDRESS : IDS_CHK_DEVICE_ADDRESS, ncName(d)) : 1;
}
int ncDA(std::uint32_t address, const void* self) {
  // For 0 the walk could not refuse either, since ncIn never matches 0; within a pass it is
  // skipped at once.
  if (const NcIndex* x = ncIndex(); x && (address == 0 || !x->Other(NcIndex::RoleAddress(address), self))) return 1;
  if (CZephDevice::List* l = CZephDevice::GetList())
    for (CZephDevice* d : *l)
      if (d != self && !ncDeviceRoleHit(d, {&address, 1})) return 0;
  return 1;
}
// Walk of the devices, each device's name then its role addresses.
template <class Devices>
int ncWalkDevicesIn(const Devices& devices, const std::string& name, std::span<const std::uint32_t> addresses,
                    const void* self) {
  // The order of the devices decides: if the first holds an address and the second bears the name,
  // the address is what gets reported. Checking all names first would change the message.
  for (CZephDevice* d : devices) {
    if (d == self) continue;
    if (ncNamed(d, name)) return ncDeviceNameHit(d);
    if (!ncDeviceRoleHit(d, addresses)) return 0;
  }
  return 1;
}
// Within a pass, walked only where some other device bears the name or one of the addresses.
int ncWalkDevices(const std::string& name, std::span<const std::uint32_t> addresses, const void* self) {
  if (NcIndex* x = ncIndex()) {
    bool hit = x->Other(NcIndex::DeviceName(name), self);
    // Asks only whether a refusal is possible. Which device and which message remain the walk's
    // business, so the outcome is the same as without the index.
    for (std::uint32_t a : addresses) hit = hit || (a != 0 && x->Other(NcIndex::RoleAddress(a), self));
    if (!hit) return 1;
  }
  if (CZephDevice::List* l = CZephDevice::GetList()) return ncWalkDevicesIn(*l, name, addresses, self);
  return 1;
}
// A host's address against every device: role addresses, then the interface addresses.
int ncHostAgainstDevice(CZephDevice* d, std::uint32_t address) {
  if (!ncDeviceRoleHit(d, {&address, 1})) return 0;
  const std::uint32_t own[3] = {d->GetIpAddress(), d->GetInterfaceBAddress(), d->GetIpsecAddress()};
  // The two kinds treat 0 differently: a Halvex port is compared plainly, so 0 meets 0, while a
  // plain device goes through ncIn, which ignores it.
  const bool hit = d->IsHalvex() ? [&] {
    for (std::uint32_t a : ncInterfaceAddresses(d))
      if (a == address) return true;
    return false;
  }() : ncIn(address, own);
  if (hit)
    return ncRefuse(d->IsHalvex() ? IDS_CHK_HALVEX_INTERFACE_ADDRESS : IDS_CHK_DEVICE_INTERFACE_ADDRESS);
  return 1;
}
// Walk of the systems: the name, then a host at the address.
int ncWalkSystems(const std::string& name, std::uint32_t address) {
  if (CVpnSystem::List* l = CVpnSystem::GetList())
    for (CVpnSystem* s : *l) {
      if (ncNamed(s, name)) return ncRefuse(IDS_CHK_SYSTEM_NAME);
      if (address != 0 && s->GetAddress() == address && s->GetRawMask() == kNcHostMask)
        return ncRefuse1(IDS_CHK_SYSTEM_ADDRESS, ncName(s));
    }
  return 1;
}
// Compares names and not pointers, so a separate object bearing the same name as `self` is excused
// too. Without a `self` nothing is excused.
bool ncBearsName(const CXelObject* found, const CXelObject* self) { return self && ncName(found) == ncName(self); }

// The walk checks of the script's sub-manager and YRT.
template <class Self>
int ncNewStation(Self* self, std::uint32_t address, const std::string& name, bool managerAlways) {
  // Length 0 as the message id switches the length limit off; control characters are still
  // refused.
  if (!ncNameForm(name, 0)) return 0;
  if (!ncWalkSystems(name, address)) return 0;
  const bool isYrt = std::is_same_v<Self, CVpnYrt>;
  // A YRT is compared with the root manager in each case, a sub-manager only while a normal view
  // is active.
  if (managerAlways || ncNormalPlane()) {
    if (!ncM(name) || !ncMA(address)) return 0;
  }
  // `self` is passed only to the lookups of its own kind. For the other kind null goes in, so each
  // hit there refuses.
  if (!ncU(name, isYrt ? nullptr : self) || !ncUA(address, isYrt ? nullptr : self)) return 0;
  if (!ncY(name, isYrt ? self : nullptr) || !ncYA(address, isYrt ? self : nullptr)) return 0;
  if (!ncC(name) || !ncG(name, nullptr)) return 0;
  if (!ncWalkDevices(name, {&address, 1}, nullptr)) return 0;
  return ncQ(name, nullptr);
}

}  // namespace

int CQuendalDocument::CheckManagerNameUnique(const std::string& name) {
  // Each lookup shows its own box and gives 0, and && then stops the rest, so the order written
  // here is the order in which clashes are reported. The root manager is not among them, so its
  // present name does not refuse itself.
  return ncNameForm(name, 0) && ncS(name, nullptr) && ncU(name, nullptr) && ncY(name, nullptr) && ncC(name) &&
         ncG(name, nullptr) && ncD(name, nullptr) && ncQ(name, nullptr);
}

int CQuendalDocument::CheckManagerAddressUnique(std::uint32_t address) {
  return ncSA(address) && ncUA(address, nullptr) && ncYA(address, nullptr) && ncDA(address, nullptr);
}

int CQuendalDocument::CheckSubManagerNameUnique(CVpnSubManager* self, const std::string& name) {
  if (!ncNameForm(name, 0) || !ncS(name, nullptr)) return 0;
  // The same condition as in ncNewStation: outside the normal plane the root manager's name is
  // left out.
  if (ncNormalPlane() && !ncM(name)) return 0;
  return ncU(name, self) && ncY(name, nullptr) && ncC(name) && ncG(name, nullptr) && ncD(name, nullptr) &&
         ncQ(name, nullptr);
}

int CQuendalDocument::CheckManagerAddressUniqueForSubManager(CVpnSubManager* self, std::uint32_t address) {
  if (!ncSA(address)) return 0;
  if (ncNormalPlane() && !ncMA(address)) return 0;
  return ncUA(address, self) && ncYA(address, nullptr) && ncDA(address, nullptr);
}

int CQuendalDocument::CheckYrtNameUnique(CVpnYrt* self, const std::string& name) {
  // Unlike the sub-manager's check, the root manager is compared here whatever view is active.
  return ncNameForm(name, 0) && ncS(name, nullptr) && ncM(name) && ncU(name, nullptr) && ncY(name, self) &&
         ncC(name) && ncG(name, nullptr) && ncD(name, nullptr) && ncQ(name, nullptr);
}

int CQuendalDocument::CheckYrtAddressUnique(CVpnYrt* self, std::uint32_t address) {
  return ncSA(address) && ncMA(address) && ncUA(address, nullptr) && ncYA(address, self) && ncDA(address, nullptr);
}

int CQuendalDocument::CheckNewSubManager(CVpnSubManager* self, std::uint32_t address, const std::string& name) {
  return ncNewStation(self, address, name, false);
}

int CQuendalDocument::CheckNewYrt(CVpnYrt* self, std::uint32_t address, const std::string& name) {
  return ncNewStation(self, address, name, true);
}

int CQuendalDocument::CheckDeviceNameUnique(CVpnDevice* self, const std::string& name) {
  // A sub-manager's name is reported with the manager's message here.
  return ncNameForm(name, IDS_CHK_DEVICE_NAME_LENGTH) && ncS(name, nullptr) && ncM(name) &&
         ncU(name, nullptr, IDS_CHK_MANAGER_NAME) && ncY(name, nullptr) && ncC(name) && ncG(name, nullptr) &&
         ncD(name, self) && ncQ(name, nullptr);
}

int CQuendalDocument::CheckDeviceAddressUnique(CVpnDevice* self, std::uint32_t address, int devicesToo) {
  if (!ncSA(address) || !ncMA(address) || !ncUA(address, nullptr) || !ncYA(address, nullptr)) return 0;
  // With `devicesToo` 0 the address may also be used by another device; the port check asks for
  // this with B and IPsec addresses.
  return devicesToo ? ncDA(address, self) : 1;
}

int CQuendalDocument::CheckScriptDeviceUnique(CVpnDevice* self, const std::uint32_t (&addresses)[6],
                                              const std::string& name) {
  if (!ncNameForm(name, IDS_CHK_DEVICE_NAME_LENGTH)) return 0;
  const std::vector<std::uint32_t> all(addresses, addresses + 6);
  // The first address is kept out because the systems treat it differently; the rest share one
  // rule in the walk below.
  const std::vector<std::uint32_t> others(addresses + 1, addresses + 6);
  bool systemsMayRefuse = true;
  if (const NcIndex* x = ncIndex()) {
    // This test may be wider than the walk, never narrower: it leaves out the securing device, so
    // it can cause a walk that refuses nothing, but not miss a refusal.
    systemsMayRefuse = x->Other(NcIndex::SystemName(name), nullptr) ||
                       (addresses[0] != 0 && x->Other(NcIndex::SystemNet(addresses[0], kNcHostMask), nullptr));
    for (std::uint32_t a : others) systemsMayRefuse = systemsMayRefuse || (a != 0 && x->Other(NcIndex::SystemAddress(a), nullptr));
  }
  if (CVpnSystem::List* l = systemsMayRefuse ? CVpnSystem::GetList() : nullptr)
    for (CVpnSystem* s : *l) {
      if (ncNamed(s, name)) return ncRefuse(IDS_CHK_SYSTEM_NAME);
      // The first address clashes only with a host. The others clash with a system at that address
      // under whatever mask, unless a device secures the system: an IPsec-style address equal to a
      // secured system's address passes, an unsecured one refuses.
      if ((addresses[0] != 0 && s->GetAddress() == addresses[0] && s->GetRawMask() == kNcHostMask) ||
          (ncIn(s->GetAddress(), others) && !ncHasSecuringDevice(s)))
        return ncRefuse1(IDS_CHK_SYSTEM_ADDRESS, ncName(s));
    }
  if (CVpnManager* m = GetRootManager()) {
    if (name == ncName(m)) return ncRefuse(IDS_CHK_MANAGER_NAME);
    if (ncIn(m->GetAddress(), all)) return ncRefuse1(IDS_CHK_MANAGER_ADDRESS, ncName(m));
  }
  if (CVpnSubManager::FindByName(name)) return ncRefuse(IDS_CHK_MANAGER_NAME);
  // Unset addresses must be skipped here, because ncUA looks up whatever it is given, 0 included.
  for (std::uint32_t a : all)
    if (a != 0 && !ncUA(a, nullptr)) return 0;
  if (!ncY(name, nullptr)) return 0;
  for (std::uint32_t a : all)
    if (a != 0 && !ncYA(a, nullptr)) return 0;
  if (!ncC(name) || !ncG(name, nullptr)) return 0;
  // Only the first three addresses go against the other devices' role addresses; the remaining
  // three were compared with systems and managers alone.
  if (!ncWalkDevices(name, {addresses, 3}, self)) return 0;
  return ncQ(name, nullptr);
}

int CQuendalDocument::CheckOsmalNameUnique(CVpnDevice* self, const std::string& name) {
  return CheckDeviceNameUnique(self, name);
}

int CQuendalDocument::CheckOsmalPortAddressUnique(CVpnDevice* self, std::uint32_t address, int devicesToo) {
  return CheckDeviceAddressUnique(self, address, devicesToo);
}

int CQuendalDocument::CheckOsmalPortAddresses(CVpnDevice* self, COsmalPort* const (&ports)[24],
                                              const std::string& name) {
  if (!CheckOsmalNameUnique(self, name)) return 0;
  for (COsmalPort* p : ports) {
    if (!p) continue;
    // An A address, like a role address, must also differ from the other devices' role addresses;
    // B and IPsec addresses pass 0 and skip that comparison.
    if (p->IsInterfaceA() && !CheckOsmalPortAddressUnique(self, p->GetAddress(), 1)) return 0;
    if (p->IsInterfaceB() && !CheckOsmalPortAddressUnique(self, p->GetAddress(), 0)) return 0;
    if (p->HasAdminAddress() && !CheckOsmalPortAddressUnique(self, p->GetAdminAddress(), 1)) return 0;
    if (p->HasAuditAddress() && !CheckOsmalPortAddressUnique(self, p->GetAuditAddress(), 1)) return 0;
    if (p->HasSupervAddress() && !CheckOsmalPortAddressUnique(self, p->GetSupervAddress(), 1)) return 0;
    if (p->HasIpsecAddress() && !CheckOsmalPortAddressUnique(self, p->GetIpsecAddress(), 0)) return 0;
    if (p->IsInterfaceA())
      for (COsmalPort* b : ports)
        if (b && b->IsInterfaceB() && (p->GetAddress() & p->GetMask()) == (b->GetAddress() & b->GetMask()))
          return ncRefuse(IDS_CHK_OSMAL_AB_SAME_SUBNET);
  }
  // Starting j at i + 1 takes each pair once and keeps a port from meeting itself.
  for (int i = 0; i < 24; ++i)
    for (int j = i + 1; j < 24; ++j)
      if (ports[i] && ports[j] && ports[i]->GetAddress() == ports[j]->GetAddress())
        return ncRefuse(IDS_CHK_ADDRESS_IN_USE);
  // Each role address, where ports carry one, is the same on all of them.
  struct Role {
    // Pointers to member functions let one loop serve the four roles, and each entry carries its
    // own message.
    int (COsmalPort::*has)() const;
    std::uint32_t (COsmalPort::*address)() const;
    unsigned message;
  };
  const Role roles[] = {
      {&COsmalPort::HasAdminAddress, &COsmalPort::GetAdminAddress, IDS_CHK_ONE_ADMIN_ADDRESS},
      {&COsmalPort::HasAuditAddress, &COsmalPort::GetAuditAddress, IDS_CHK_ONE_AUDIT_ADDRESS},
      {&COsmalPort::HasSupervAddress, &COsmalPort::GetSupervAddress, IDS_CHK_ONE_SUPERVISION_ADDRESS},
      {&COsmalPort::HasIpsecAddress, &COsmalPort::GetIpsecAddress, IDS_CHK_ONE_IPSEC_ADDRESS},
  };
  for (const Role& r : roles) {
    const COsmalPort* first = nullptr;
    for (COsmalPort* p : ports) {
      if (!p || !(p->*r.has)()) continue;
      // The first port with the role sets the address, and later ones are measured against it.
      // Ports without the role are passed over, so one carrier or none passes.
      if (!first) first = p;
      else if ((p->*r.address)() != (first->*r.address)()) return ncRefuse(r.message);
    }
  }
  return 1;
}

int CQuendalDocument::CheckScriptOsmalUnique(CVpnDevice* self, const COsmalConf& conf) {
  const std::string& name = conf.GetName();
  if (!ncNameForm(name, 0)) return 0;
  // `all` gathers the addresses compared with systems and managers, `roles` the ones compared with
  // other devices. A port's own and IPsec addresses go into `all` only.
  std::vector<std::uint32_t> all, roles;
  std::uint32_t admin = 0;
  for (int i = 0; i < conf.GetPortCount(); ++i) {
    const COsmalPort* p = conf.GetPort(i);
    if (!p) continue;
    all.push_back(p->GetAddress());
    if (p->HasAdminAddress()) {
      all.push_back(p->GetAdminAddress());
      roles.push_back(p->GetAdminAddress());
      // Keeps the first administration address that is not 0, for the host comparison with the
      // systems.
      if (!admin) admin = p->GetAdminAddress();
    }
    if (p->HasAuditAddress()) all.push_back(p->GetAuditAddress()), roles.push_back(p->GetAuditAddress());
    if (p->HasSupervAddress()) all.push_back(p->GetSupervAddress()), roles.push_back(p->GetSupervAddress());
    if (p->HasIpsecAddress()) all.push_back(p->GetIpsecAddress());
  }
  // Within a pass, the systems are walked only where one bears the name or an address.
  bool systemsMayRefuse = true;
  if (const NcIndex* x = ncIndex()) {
    systemsMayRefuse = x->Other(NcIndex::SystemName(name), nullptr) ||
                       (admin != 0 && x->Other(NcIndex::SystemNet(admin, kNcHostMask), nullptr));
    // A 0 in the list can cause a walk here, but the walk itself ignores it through ncIn.
    for (std::uint32_t a : all) systemsMayRefuse = systemsMayRefuse || x->Other(NcIndex::SystemAddress(a), nullptr);
  }
  if (CVpnSystem::List* l = systemsMayRefuse ? CVpnSystem::GetList() : nullptr)
    for (CVpnSystem* s : *l) {
      if (ncNamed(s, name)) return ncRefuse(IDS_CHK_SYSTEM_NAME);
      // A host at the administration address refuses even when a device secures it; for the other
      // matches a securing device excuses the system.
      if ((admin != 0 && s->GetAddress() == admin && s->GetRawMask() == kNcHostMask) ||
          (ncIn(s->GetAddress(), all) && !ncHasSecuringDevice(s)))
        return ncRefuse1(IDS_CHK_SYSTEM_ADDRESS, ncName(s));
    }
  if (admin) all.push_back(admin);
  CVpnManager* m = GetRootManager();
  if (m && name == ncName(m)) return ncRefuse(IDS_CHK_MANAGER_NAME);
  if (m && ncIn(m->GetAddress(), all)) return ncRefuse1(IDS_CHK_MANAGER_ADDRESS, ncName(m));
  if (CVpnSubManager::List* l = CVpnSubManager::GetList())
    for (CVpnSubManager* u : *l) {
      // Name and address are tested together for each sub-manager, so the list's order decides
      // which clash is reported. CheckScriptDeviceUnique instead asks for the name first and the
      // addresses afterwards.
      if (name == ncName(u)) return ncRefuse(IDS_CHK_MANAGER_NAME);
      if (ncIn(u->GetAddress(), all)) return ncRefuse1(IDS_CHK_SUB_MANAGER_ADDRESS, ncName(u));
    }
  if (CVpnYrt::List* l = CVpnYrt::GetList())
    for (CVpnYrt* y : *l) {
      if (name == ncName(y)) return ncRefuse(IDS_CHK_YRT_NAME);
      if (ncIn(y->GetAddress(), all)) return ncRefuse1(IDS_CHK_YRT_ADDRESS, ncName(y));
    }
  if (!ncC(name) || !ncG(name, nullptr)) return 0;
  if (!ncWalkDevices(name, roles, self)) return 0;
  return ncQ(name, nullptr);
}

int CQuendalDocument::CheckSystemNameUnique(CVpnSystem* self, const std::string& name) {
  if (!ncNameForm(name, IDS_CHK_SYSTEM_NAME_LENGTH)) return 0;
  // An unchanged name passes without lookups, though only after its form was checked, so an
  // overlong old name is still refused.
  if (self && name == ncName(self)) return 1;
  return ncS(name, self) && ncD(name, nullptr) && ncQ(name, nullptr) && ncM(name) && ncU(name, nullptr) &&
         ncY(name, nullptr) && ncC(name) && ncG(name, nullptr);
}

int CQuendalDocument::CheckSystemAddressUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask) {
  CVpnSystem* s = CVpnSystem::FindByAddress(address, mask, 0);
  // The system's own entry is recognised by its name, so keeping one's address is not a clash.
  if (s && !ncBearsName(s, self)) return ncRefuse1(IDS_CHK_SYSTEM_OR_SUBNET_ADDRESS, ncName(s));
  // Only a single host can collide with managers and devices; a network address ends here.
  if (mask != kNcHostMask) return 1;
  if (!ncMA(address) || !ncUA(address, nullptr) || !ncYA(address, nullptr)) return 0;
  if (CZephDevice::List* l = CZephDevice::GetList())
    for (CZephDevice* d : *l)
      if (!ncHostAgainstDevice(d, address)) return 0;
  return 1;
}

int CQuendalDocument::CheckSubnetAddressUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask) {
  CVpnSystem* s = CVpnSystem::FindByAddress(address, mask, 1);
  // Compares with systems alone, and a hit that bears the name of `self` is excused.
  return s && !ncBearsName(s, self) ? ncRefuse1(IDS_CHK_SUBNET_ADDRESS, ncName(s)) : 1;
}

int CQuendalDocument::CheckScriptSystemUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask,
                                              const std::string& name) {
  if (!ncNameForm(name, IDS_CHK_SYSTEM_NAME_LENGTH)) return 0;
  const bool host = mask == kNcHostMask;
  // Within a pass, the lists are walked only where an indexed object bears the name or address
  // (the Halvex devices always are).
  const NcIndex* x = ncIndex();
  const void* selfId = ncId(self);
  const bool systemsMayRefuse = !x || x->Other(NcIndex::SystemName(name), selfId) ||
                                x->Other(NcIndex::SystemNet(address, mask), selfId);
  if (CVpnSystem::List* l = systemsMayRefuse ? CVpnSystem::GetList() : nullptr)
    for (CVpnSystem* s : *l) {
      if (s != self && ncNamed(s, name)) return ncRefuse(IDS_CHK_SYSTEM_NAME);
      if (s->GetAddress() == address && s->GetRawMask() == mask && !ncBearsName(s, self))
        return ncRefuse1(IDS_CHK_SYSTEM_OR_SUBNET_ADDRESS, ncName(s));
    }
  if (!ncM(name)) return 0;
  // For sub-managers and YRTs the address comes before the name, so when both clash the address is
  // reported. Regrouping these lines would change the message.
  if (host && (!ncMA(address) || !ncUA(address, nullptr))) return 0;
  if (!ncU(name, nullptr)) return 0;
  if (host && !ncYA(address, nullptr)) return 0;
  if (!ncY(name, nullptr) || !ncC(name) || !ncG(name, nullptr)) return 0;
  const bool devicesMayRefuse =
      !x || x->Other(NcIndex::DeviceName(name), nullptr) ||
      (host && ((address != 0 && (x->Other(NcIndex::RoleAddress(address), nullptr) ||
                                  x->Other(NcIndex::InterfaceAddress(address), nullptr))) ||
                x->Other(NcIndex::PortAddress(address), nullptr)));
  if (CZephDevice::List* l = devicesMayRefuse ? CZephDevice::GetList() : nullptr)
    for (CZephDevice* d : *l) {
      if (ncNamed(d, name)) return ncDeviceNameHit(d);
      if (host && !ncHostAgainstDevice(d, address)) return 0;
    }
  return ncQ(name, nullptr);
}

int CQuendalDocument::CheckScriptSystemNameUnique(CVpnSystem* self, std::uint32_t address, std::uint32_t mask,
                                                  const std::string& name) {
  if (!ncNameForm(name, IDS_CHK_SYSTEM_NAME_LENGTH)) return 0;
  // Within a pass, walked only where a system bears the name or the network.
  const NcIndex* x = ncIndex();
  // The network lookup excuses nobody, because the walk excuses by name. At worst the system's own
  // entry causes a walk that refuses nothing.
  const bool systemsMayRefuse = !x || x->Other(NcIndex::SystemName(name), ncId(self)) ||
                                x->Other(NcIndex::SystemNetwork(address & mask), nullptr);
  if (CVpnSystem::List* l = systemsMayRefuse ? CVpnSystem::GetList() : nullptr)
    for (CVpnSystem* s : *l) {
      if (s != self && ncNamed(s, name)) return ncRefuse(IDS_CHK_SYSTEM_NAME);
      if ((s->GetAddress() & s->GetRawMask()) == (address & mask) && !ncBearsName(s, self))
        return ncRefuse1(IDS_CHK_SYSTEM_OR_SUBNET_ADDRESS, ncName(s));
    }
  return ncM(name) && ncU(name, nullptr) && ncY(name, nullptr) && ncC(name) && ncG(name, nullptr) &&
         ncD(name, nullptr) && ncQ(name, nullptr);
}

int CQuendalDocument::CheckDomainNameUnique(CVpnDomain* self, const std::string& name) {
  if (!ncNameForm(name, IDS_CHK_DOMAIN_NAME_LENGTH)) return 0;
  CVpnDomain* d = CVpnDomain::FindByName(name);
  // Compared with other domains only, and a clash gives 0 without a box from here.
  return d && d != self ? 0 : 1;
}

int CQuendalDocument::CheckQuilGroupNameUnique(CVpnQuilGroup* self, const std::string& name) {
  if (!ncNameForm(name, IDS_CHK_QUIL_NAME_LENGTH)) return 0;
  if (self && name == ncName(self)) return 1;
  // Its own kind is asked first, and clients and client groups come last, which settles the
  // message when several objects bear the name.
  return ncQ(name, self) && ncS(name, nullptr) && ncM(name) && ncU(name, nullptr) && ncY(name, nullptr) &&
         ncD(name, nullptr) && ncC(name) && ncG(name, nullptr);
}

int CQuendalDocument::CheckClientGroupNameUnique(CVpnClientGroup* self, const std::string& name) {
  if (!ncNameForm(name, 0)) return 0;
  if (!ncS(name, nullptr) || !ncM(name) || !ncU(name, nullptr, IDS_CHK_MANAGER_NAME) || !ncY(name, nullptr) ||
      !ncD(name, nullptr) || !ncQ(name, nullptr) || !ncC(name) || !ncG(name, self))
    return 0;
  // These characters are not allowed in Windows file names. The test comes last, so a name that
  // also clashes is reported as a clash.
  return name.find_first_of("\\/:*?\"<>|") == std::string::npos ? 1 : ncRefuse(IDS_CHK_CLIENT_GROUP_CHARACTERS);
}

int CQuendalDocument::CheckClientNameUnique(CVpnClient* self, const std::string& name,
                                            const std::string& selfGroupName) {
  if (!ncNameForm(name, 0)) return 0;
  if (!ncS(name, nullptr) || !ncM(name) || !ncU(name, nullptr, IDS_CHK_MANAGER_NAME) || !ncY(name, nullptr) ||
      !ncD(name, nullptr) || !ncQ(name, nullptr))
    return 0;
  // Clients may share a name across groups; only another client with both the same name and the
  // same group refuses.
  if (CVpnClient::List* l = CVpnClient::GetList())
    for (CVpnClient* c : *l)
      if (c != self && name == ncName(c) && c->GetGroupName() == selfGroupName)
        return ncRefuse1(IDS_CHK_CLIENT_NAME, c->GetGroupName());
  return ncG(name, nullptr);
}

CQuendalDocument::ScriptChecksPass::ScriptChecksPass() {
  ++g_checksPasses;
  // Counted and not just set, so nested passes each hold the edit log open until their own end.
  ++NameAddressEdits().listeners;
}

CQuendalDocument::ScriptChecksPass::~ScriptChecksPass() {
  --NameAddressEdits().listeners;
  // Only the end of the outermost pass drops the index and the log. Both hold pointers to model
  // objects and must not outlive it; the next pass starts with a full build.
  if (--g_checksPasses == 0) {
    g_checksIndex.reset();
    NameAddressEdits().objects.clear();
    NameAddressEdits().overflowed = false;
  }
}
