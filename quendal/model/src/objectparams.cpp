// Edit records, renames through them, and marking the devices a change concerns.
#include "model/objectparams.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "model/clientparams.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"

namespace {

int op_checkName(std::uint32_t typeCode, CVpnObject* object, const std::string& name) {
  return modelHost().checkObjectName(typeCode, object, name);
}

}  // namespace

// Compares by the collation rules of the current locale, and treats null and an empty string as
// the same name.
bool NamesDiffer(const char* a, const char* b) { return std::strcoll(a ? a : "", b ? b : "") != 0; }

// ---- Records ------------------------------------------------------------------------------------

std::uint32_t CVpnDomainParams::DiffersFromObject() const {
  // The result is a mask of the fields that are both set in the record and different from the
  // object. With name and level set and just the level changed, it is kSecurityLevel; 0 means
  // there is nothing to apply.
  std::uint32_t d = 0;
  if (IsSet(kName) && NamesDiffer(m_name, m_domain->GetName())) d |= kName;
  if (IsSet(kSecurityLevel) && m_level != m_domain->GetSecurityLevel()) d |= kSecurityLevel;
  return d;
}

// Writes every field set in the record, including those that already match. A null name is written
// as an empty one.
void CVpnDomainParams::ApplyToObject() {
  if (IsSet(kName)) m_domain->SetName(m_name ? m_name : "");
  if (IsSet(kSecurityLevel)) m_domain->SetSecurityLevel(m_level);
}

CVpnObject* CVpnDomainParams::GetObject() const { return m_domain; }

std::uint32_t CVpnBaseManagerParams::DiffersFromObject() const {
  std::uint32_t d = 0;
  if (IsSet(kName) && NamesDiffer(m_name, m_manager->GetName())) d |= kName;
  if (IsSet(kAddress) && m_address != m_manager->GetAddress()) d |= kAddress;
  return d;
}

void CVpnBaseManagerParams::ApplyToObject() {
  if (IsSet(kName)) m_manager->SetName(m_name ? m_name : "");
  if (IsSet(kAddress)) m_manager->SetAddress(m_address);
}

CVpnObject* CVpnBaseManagerParams::GetObject() const { return m_manager; }

CVpnManagerParams::CVpnManagerParams(CVpnManager* manager, std::uint32_t setMask, const char* name,
                                     std::uint32_t address)
    : CVpnBaseManagerParams(manager, setMask, name, address) {}
CVpnSubManagerParams::CVpnSubManagerParams(CVpnSubManager* manager, std::uint32_t setMask, const char* name,
                                           std::uint32_t address)
    : CVpnBaseManagerParams(manager, setMask, name, address) {}
CVpnYrtParams::CVpnYrtParams(CVpnYrt* yrt, std::uint32_t setMask, const char* name, std::uint32_t address)
    : CVpnBaseManagerParams(yrt, setMask, name, address) {}

std::uint32_t CVpnDeviceParams::DiffersFromObject() const {
  std::uint32_t d = 0;
  if (IsSet(kName) && NamesDiffer(m_name, m_device->GetName())) d |= kName;
  if (IsSet(kAddress) && m_address != m_device->GetIpAddress()) d |= kAddress;
  return d;
}

void CVpnDeviceParams::ApplyToObject() {
  if (IsSet(kName)) m_device->SetName(m_name ? m_name : "");
  if (IsSet(kAddress)) m_device->SetIpAddress(m_address);
}

CVpnObject* CVpnDeviceParams::GetObject() const { return m_device; }

std::uint32_t CVpnSystemParams::DiffersFromObject() const {
  std::uint32_t d = 0;
  if (IsSet(kName) && NamesDiffer(m_name, m_system->GetName())) d |= kName;
  if (IsSet(kAddress) && m_address != m_system->GetAddress()) d |= kAddress;
  // The mask has no bit of its own, so a difference in it is reported as a change of both name and
  // address.
  if (IsSet(kName | kAddress) && m_mask != m_system->GetRawMask()) d |= kName | kAddress;
  if (IsSet(kMinimalSecurity) && m_minimalSecurity != m_system->GetMinimalSecurity()) d |= kMinimalSecurity;
  return d;
}

void CVpnSystemParams::ApplyToObject() {
  if (IsSet(kName)) m_system->SetName(m_name ? m_name : "");
  if (IsSet(kAddress)) m_system->SetAddress(m_address);
  if (IsSet(kName | kAddress)) m_system->SetMask(m_mask);
  if (IsSet(kMinimalSecurity)) m_system->SetMinimalSecurity(m_minimalSecurity);
}

CVpnObject* CVpnSystemParams::GetObject() const { return m_system; }

// ---- Document operations ------------------------------------------------------------------------

int CheckObjectName(std::uint32_t typeCode, CVpnObject* object, const std::string& name) {
  return op_checkName(typeCode, object, name);
}

// A record that changes nothing also returns 1, but leaves the items alone and the document
// unmodified. Otherwise the object is changed first, so that the refresh of its items sees the new
// values.
int ApplyObjectParams(CVpnObjectParams& record) {
  if (record.DiffersFromObject() == 0) return 1;
  record.ApplyToObject();
  UpdateObjectItems(record.GetObject(), 1);
  SetDocumentModified();
  return 1;
}

// The name check comes before the record is built, so a refused name returns 0 with the domain
// untouched. The other rename functions keep the same order.
int RenameDomain(CVpnDomain* domain, const std::string& name) {
  if (!op_checkName(kTypeDomain, domain, name)) return 0;
  CVpnDomainParams p(domain, CVpnObjectParams::kName, name.c_str());
  return ApplyObjectParams(p);
}

int RenameManager(CVpnManager* manager, const std::string& name) {
  if (!op_checkName(kTypeManager, manager, name)) return 0;
  CVpnManagerParams p(manager, CVpnObjectParams::kName, name.c_str());
  return ApplyObjectParams(p);
}

int RenameSubManager(CVpnSubManager* manager, const std::string& name) {
  // Sub-managers and Yrt objects are checked under the manager type code, which all three station
  // classes share.
  if (!op_checkName(kTypeManager, manager, name)) return 0;
  CVpnSubManagerParams p(manager, CVpnObjectParams::kName, name.c_str());
  return ApplyObjectParams(p);
}

int RenameYrt(CVpnYrt* yrt, const std::string& name) {
  if (!op_checkName(kTypeManager, yrt, name)) return 0;
  CVpnYrtParams p(yrt, CVpnObjectParams::kName, name.c_str());
  return ApplyObjectParams(p);
}

int RenameDevice(CVpnDevice* device, const std::string& name) {
  if (!op_checkName(kTypeDevice, device, name)) return 0;
  // A COsmalDevice holds its name a second time in its configuration. That copy is written
  // directly, because the record reaches only the device itself.
  if (auto* halvex = dynamic_cast<COsmalDevice*>(device)) halvex->GetConf().SetName(name);
  CVpnDeviceParams p(device, CVpnObjectParams::kName, name.c_str());
  return ApplyObjectParams(p);
}

namespace {

// The systems of the list that bear the name, taken before any of them changes.
std::vector<CVpnSystem*> op_systemsNamed(const std::string& name) {
  // Returns a separate vector because renaming changes the very name that is being matched.
  std::vector<CVpnSystem*> out;
  if (CVpnSystem::List* list = CVpnSystem::GetList())
    for (CVpnSystem* s : *list)
      if (s->GetName() && name == s->GetName()) out.push_back(s);
  return out;
}

}  // namespace

// Systems that share a name are renamed together: if two listed systems are called Web, renaming
// one to Mail renames both. The new name is checked once, against the system passed in. The result
// is 1 only if every single rename returned 1.
int RenameSystem(CVpnSystem* system, const std::string& name) {
  if (!op_checkName(kTypeSystem, system, name)) return 0;
  std::vector<CVpnSystem*> systems = op_systemsNamed(system->GetName());
  // A system outside the list still takes its new name.
  bool listed = false;
  for (CVpnSystem* s : systems) listed = listed || s == system;
  if (!listed) systems.push_back(system);
  int result = 1;
  for (CVpnSystem* s : systems) {
    CVpnSystemParams p(s, CVpnObjectParams::kName, name.c_str());
    result &= ApplyObjectParams(p);
  }
  return result;
}

// Gives the level to all listed systems with the same name, so that they stay in step. No name
// check is needed, since the record sets just kMinimalSecurity and its null name is never applied.
int SetSystemsMinimalSecurity(CVpnSystem* system, std::uint16_t level) {
  std::vector<CVpnSystem*> systems = op_systemsNamed(system->GetName());
  bool listed = false;
  for (CVpnSystem* s : systems) listed = listed || s == system;
  if (!listed) systems.push_back(system);
  int result = 1;
  for (CVpnSystem* s : systems) {
    CVpnSystemParams p(s, CVpnObjectParams::kMinimalSecurity, nullptr, 0, 0, level);
    result &= ApplyObjectParams(p);
  }
  return result;
}

namespace {

// The family's rename when the object is of its class, else 0.
template <class T>
int op_renameAs(CVpnObject* object, const std::string& name, int (*rename)(T*, const std::string&)) {
  auto* typed = dynamic_cast<T*>(object);
  return typed ? rename(typed, name) : 0;
}

}  // namespace

// Dispatches on the type code and returns 0 for null, for an unhandled type or for a refused name.
// Of the types handled here, only a device is also flagged for update after its rename.
int RenameObject(CVpnObject* object, const std::string& name) {
  if (!object) return 0;
  switch (object->GetTypeCode()) {
    case kTypeManager: {
      // One type code covers three station classes, so the object is asked what it is before the
      // casts to CVpnSubManager and CVpnYrt, which are not checked at run time.
      auto* m = dynamic_cast<CVpnBaseManager*>(object);
      if (!m) return 0;
      if (m->IsSubManager()) return RenameSubManager(static_cast<CVpnSubManager*>(m), name);
      if (m->IsYrt()) return RenameYrt(static_cast<CVpnYrt*>(m), name);
      auto* manager = dynamic_cast<CVpnManager*>(m);
      return manager ? RenameManager(manager, name) : 0;
    }
    case kTypeDevice: {
      auto* d = static_cast<CVpnDevice*>(object);
      // An unchanged name counts as success and returns before the device is flagged, so
      // confirming an edit without a change causes no update.
      if (d->GetName() && name == d->GetName()) return 1;
      if (!RenameDevice(d, name)) return 0;
      SetDeviceUpdateNeeded(*d);
      return 1;
    }
    case kTypeSystem:
      return RenameSystem(static_cast<CVpnSystem*>(object), name);
    case kTypeDomain:
      return RenameDomain(static_cast<CVpnDomain*>(object), name);
    case kTypeClientGroup:
      return op_renameAs(object, name, RenameClientGroup);
    case kTypeClient:
      return op_renameAs(object, name, RenameClient);
    case kTypeQuilGroup:
      return op_renameAs(object, name, RenameQuilGroup);
    default:
      return 0;
  }
}

// Accepts domains, client groups and Quil groups only. Stations, devices, systems and clients give
// 0 here although RenameObject handles them.
int RenameNewObject(CVpnObject* object, const std::string& name) {
  if (!object) return 0;
  switch (object->GetTypeCode()) {
    case kTypeDomain:
      return RenameDomain(static_cast<CVpnDomain*>(object), name);
    case kTypeClientGroup:
      return op_renameAs(object, name, RenameClientGroup);
    case kTypeQuilGroup:
      return op_renameAs(object, name, RenameQuilGroup);
    default:
      return 0;
  }
}

// ---- Marking devices ----------------------------------------------------------------------------

namespace {

// State of the open batches. The set answers whether a device is already queued, and the vector
// keeps the order in which devices were first marked, which the set alone would lose. The pointers
// are raw, so a queued device must outlive the outermost batch.
struct op_MarkBatch {
  int depth = 0;
  std::vector<CVpnDevice*> order;
  std::unordered_set<CVpnDevice*> pending;
  std::unordered_set<const CXelTreeItem*> wholeMarked;  // containers whose every device is marked
};

op_MarkBatch& op_batch() {
  // Each thread has its own batch, so a batch open on one thread does not delay refreshes on
  // another.
  thread_local op_MarkBatch batch;
  return batch;
}

}  // namespace

// Batches may nest; only the depth is counted, and all levels share one queue.
CDeviceMarkBatch::CDeviceMarkBatch() { ++op_batch().depth; }

// Only the outermost batch does the refresh. The queue is moved out and the state cleared before
// the first UpdateObjectItems call, so marks made during the refresh find an empty state and, at
// depth 0, take effect at once.
CDeviceMarkBatch::~CDeviceMarkBatch() {
  op_MarkBatch& b = op_batch();
  if (--b.depth > 0) return;
  const std::vector<CVpnDevice*> order = std::move(b.order);
  b.order.clear();
  b.pending.clear();
  b.wholeMarked.clear();
  for (CVpnDevice* d : order) UpdateObjectItems(d, 1);
}

// The update flag is set immediately, even inside a batch; only the refresh of the items waits. A
// device marked three times in one batch is therefore refreshed once.
void MarkDevice(CVpnDevice* device) {
  SetDeviceUpdateNeeded(*device);
  op_MarkBatch& b = op_batch();
  if (b.depth > 0) {
    if (b.pending.insert(device).second) b.order.push_back(device);
    return;
  }
  UpdateObjectItems(device, 1);
}

// Sets the flags without refreshing any items, unlike MarkDevice.
void MarkAllDevicesToUpdate() {
  for (CVpnDevice* d : GetAllDevices()) SetDeviceUpdateNeeded(*d);
}

void MarkDevicesByModelState() {
  for (CVpnDevice* d : GetAllDevices()) d->SetRoutesPending(d->GetDeviceModel() == ModelZeph ? 0 : 1);
}

// Only the return value of GetManagersBehind matters here; the list it needs as an argument is
// dropped.
int DeviceSecuresManager(CVpnDevice* device) {
  std::vector<CVpnBaseManager*> managers;
  return device->GetManagersBehind(managers);
}

// ---- Devices a change concerns ------------------------------------------------------------------

namespace {

// Kind 2 works on the real domain view and other kinds on the ordinary one. op_topologyItem makes
// the same choice for the topology view, and the two must agree for the rules to compare matching
// trees.
CXelTreeItem* op_activeDomainRoot() {
  return GetCurrentListKind() == 2 ? GetRealDomainViewRootItem() : GetDomainViewRootItem();
}

bool op_listHas(const std::vector<std::string>& list, const char* name) {
  if (!name) return false;
  for (const std::string& n : list)
    if (n == name) return true;
  return false;
}

// These four roles work with a server list per device; other roles have one selected server for
// the whole domain. The set must match op_roleList, which returns null for other roles.
bool op_isUsesRole(std::uint32_t role) { return role == 2 || role == 4 || role == 8 || role == 64; }

// The server list of a role: Syslog, DHCP, trap supervisors, OCSP.
std::vector<std::string>* op_roleList(CVpnDevice* d, std::uint32_t role) {
  switch (role) {
    case 2: return &d->GetSyslogServers();
    case 4: return &d->GetDhcpServers();
    case 8: return &d->GetSnmpSupervisorList();
    case 64: return &d->GetOcspServerList();
    default: return nullptr;
  }
}

// True if the object's name stands in any of the device's four lists, whatever the role of the
// domain. The result of op_roleList is dereferenced unchecked, so each role in this loop needs a
// case there.
bool op_uses(CVpnDevice* d, const CXelObject* n) {
  if (!d || !n) return false;
  for (std::uint32_t role : {2u, 4u, 8u, 64u})
    if (op_listHas(*op_roleList(d, role), n->GetName())) return true;
  return false;
}

// The narrower form of op_uses: it looks only in the list for the given role, and is false for a
// role without a list.
bool op_usesAsRole(CVpnDevice* d, const CXelObject* n, std::uint32_t role) {
  std::vector<std::string>* l = op_roleList(d, role);
  return l && n && op_listHas(*l, n->GetName());
}

bool op_isYrt(const CXelObject* o) {
  if (!o || o->GetTypeCode() != kTypeManager) return false;
  auto* m = dynamic_cast<const CVpnBaseManager*>(o);
  return m && m->IsYrt();
}

bool op_isRootDevice(CVpnDomain* d, const CXelObject* o) {
  for (CVpnObject* r : d->GetRootDevices())
    if (r == o) return true;
  return false;
}

// Pairs a device with the item where it was found, because the rules also look at what hangs
// directly below that item.
struct op_DeviceAt {
  CVpnDevice* device;
  CXelTreeItem* item;
};

// Appends in tree order, a device before whatever lies below it. With deep false it stops at the
// direct children. A device shown at two places is listed twice, once for each item.
void op_devicesBelow(CXelTreeItem* item, bool deep, std::vector<op_DeviceAt>& out) {
  for (CXelTreeItem* c : item->GetChildren()) {
    if (c->GetObjectTypeCode() == kTypeDevice) out.push_back({static_cast<CVpnDevice*>(c->GetObject()), c});
    if (deep) op_devicesBelow(c, true, out);
  }
}

// A's item in the topology view.
CXelTreeItem* op_topologyItem(CXelObject* a) {
  CXelTreeItem* root = GetCurrentListKind() == 2 ? GetRealTopologyViewRootItem() : GetTopologyViewRootItem();
  const std::vector<CXelTreeItem*>* items = root ? a->GetTreeItems(root) : nullptr;
  // When the object has several topology items, only the first is used.
  return items && !items->empty() ? items->front() : nullptr;
}

struct op_Change {
  CXelObject* a;  // the object or device concerned
  CXelObject* s;  // the changed system
  // Non-zero turns on the narrower rule for centralized domains; with 0 such a domain is treated
  // like a plain one.
  int flag;
};

// Decides whether one device of container c is concerned by the change. The first rule that fits
// wins: a change to the container itself concerns all devices, then come role domains, then
// centralized domains if the flag is set. What is left, such as a plain domain or a tunnel,
// concerns every device.
bool op_deviceRule(const op_DeviceAt& v, CXelObject* c, const std::vector<op_DeviceAt>& all, const op_Change& x) {
  if (x.a && x.a == c) return true;
  auto* dom = c->GetTypeCode() == kTypeDomain ? static_cast<CVpnDomain*>(c) : nullptr;
  if (dom && dom->IsRoleDomain()) {
    const std::uint32_t role = dom->GetRole();
    const auto below = [&](const CXelObject* o) {
      for (CXelTreeItem* ch : v.item->GetChildren())
        if (ch->GetObject() == o) return true;
      return false;
    };
    // A system changed below a known device. Without server lists, all devices are concerned if
    // that system is the selected server and none otherwise.
    if (x.a && x.s) {
      if (!op_isUsesRole(role)) return dom->GetSelectedServer() == x.s;
      if (op_uses(v.device, x.s)) return true;
      // The device above the changed system is concerned as soon as some device of the domain uses
      // that system in this role, even if it does not use the system itself.
      if (v.device == x.a)
        for (const op_DeviceAt& w : all)
          if (op_usesAsRole(w.device, x.s, role)) return true;
      return false;
    }
    if (x.a) {
      // What lies below x.a is read from the topology view, while v.item belongs to the container
      // being walked. If x.a has no topology item, it simply has no children to compare.
      CXelTreeItem* at = op_topologyItem(x.a);
      const std::vector<CXelTreeItem*> none;
      const std::vector<CXelTreeItem*>& children = at ? at->GetChildren() : none;
      // The link counts in both directions: v uses something below x.a, or x.a uses something
      // below v. If x.a is not a device, aDevice is null and op_uses answers false, which leaves
      // the first direction only.
      if (op_isUsesRole(role)) {
        if (v.device == x.a) return true;
        for (CXelTreeItem* ch : children)
          if (op_uses(v.device, ch->GetObject())) return true;
        auto* aDevice = x.a->GetTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(x.a) : nullptr;
        for (CXelTreeItem* ch : v.item->GetChildren())
          if (op_uses(aDevice, ch->GetObject())) return true;
        return false;
      }
      // A Yrt directly below x.a concerns the whole domain. Failing that, the devices concerned
      // are x.a itself, those with a Yrt directly below them, and those with the selected server
      // directly below them.
      for (CXelTreeItem* ch : children)
        if (op_isYrt(ch->GetObject())) return true;
      if (v.device == x.a) return true;
      for (CXelTreeItem* ch : v.item->GetChildren())
        if (op_isYrt(ch->GetObject())) return true;
      return dom->GetSelectedServer() && below(dom->GetSelectedServer());
    }
    if (x.s) return op_isUsesRole(role) ? op_uses(v.device, x.s) : dom->GetSelectedServer() == x.s;
    return false;
  }
  // Root devices and the others form two sides. With roots H1 and H2 and other devices S1 and S2,
  // a change at S1 concerns S1, H1 and H2, while a change at H1 concerns H1, S1 and S2 but not H2.
  // A client group, or no device at all, concerns the roots only.
  if (dom && dom->IsCentralized() && x.flag) {
    const bool vRoot = op_isRootDevice(dom, v.device);
    if (!x.a) return vRoot;
    const std::uint32_t t = x.a->GetTypeCode();
    if (t == kTypeClientGroup || t == kTypeQuilGroup) return vRoot;
    if (op_isRootDevice(dom, x.a)) return v.device == x.a || !vRoot;
    return v.device == x.a || vRoot;
  }
  return true;
}

// Marks the devices concerned at one place in the tree. It first works out which object the change
// hangs on: the object itself if it is a domain, device or client group, otherwise the device
// above it, if there is one.
void op_markForItem(CXelTreeItem* item, CXelObject* x, int flag) {
  op_Change change{nullptr, nullptr, flag};
  const std::uint32_t t = x->GetTypeCode();
  if (t == kTypeDomain || t == kTypeDevice || t == kTypeClientGroup) {
    change.a = x;
  } else if (CXelTreeItem* d = item->FindAncestorOfType(kTypeDevice, 1)) {
    change.a = d->GetObject();
  }
  if (t == kTypeSystem) change.s = x;
  // The nearest domain is searched through all its levels. Without one, a tunnel or forward
  // container is taken with its direct children only, and an item under none of these marks
  // nothing.
  CXelTreeItem* container = item->FindAncestorOfType(kTypeDomain, 1);
  const bool deep = container != nullptr;
  if (!container) {
    container = item->FindAncestorOfType(kTypeTunnel, 1);
    if (!container) container = item->FindAncestorOfType(kTypeForward, 1);
    if (!container) return;
  }
  // The rule concerns every device below unless the container is a role domain, or a centralized
  // one under flag 1; within a batch those devices are marked once.
  op_MarkBatch& batch = op_batch();
  bool every = false;
  if (batch.depth > 0) {
    auto* dom = container->GetObjectTypeCode() == kTypeDomain ? static_cast<CVpnDomain*>(container->GetObject()) : nullptr;
    every = !dom || !(dom->IsRoleDomain() || (dom->IsCentralized() && flag));
    // The entry stays valid until the outermost batch ends, so the devices below a container
    // should not change while a batch is open.
    if (every && batch.wholeMarked.count(container)) return;
  }
  std::vector<op_DeviceAt> devices;
  op_devicesBelow(container, deep, devices);
  // All decisions are made before the first mark, because outside a batch MarkDevice refreshes
  // items at once, while the devices vector still points to items of that tree.
  std::vector<CVpnDevice*> marked;
  for (const op_DeviceAt& v : devices)
    if (op_deviceRule(v, container->GetObject(), devices, change)) marked.push_back(v.device);
  for (CVpnDevice* d : marked) MarkDevice(d);
  if (every) batch.wholeMarked.insert(container);
}

}  // namespace

// Handles every place where the object appears in the active domain view. The result is 1 in all
// cases, including a null object or one that is not shown, so it does not tell whether anything
// was marked.
int MarkDevicesConcernedByObject(CVpnObject* object, int flag) {
  CXelTreeItem* root = op_activeDomainRoot();
  if (!object || !root) return 1;
  const std::vector<CXelTreeItem*>* items = object->GetTreeItems(root);
  if (!items) return 1;
  // Works on a copy, since marking can refresh items while the loop is still running over them.
  const std::vector<CXelTreeItem*> copy = *items;
  for (CXelTreeItem* item : copy) op_markForItem(item, object, flag);
  return 1;
}

// A non-zero direct value covers every place where the item's object is shown in the active domain
// view; 0 covers just the given item. An object that is no CVpnObject becomes null in the cast and
// marks nothing in the direct form.
void MarkDevicesForItem(CXelTreeItem* item, int direct, int flag) {
  if (!item || !item->GetObject()) return;
  if (direct)
    MarkDevicesConcernedByObject(dynamic_cast<CVpnObject*>(item->GetObject()), flag);
  else
    op_markForItem(item, item->GetObject(), flag);
}

// Callback for a tree walk, with the name passed as a C string through the untyped argument. Names
// are compared byte for byte, not by locale as in NamesDiffer. It returns 1 whether or not the
// item matched.
int MarkDevicesOfNamedObject(CXelTreeItem*, CXelTreeItem* item, void* name) {
  CXelObject* o = item ? item->GetObject() : nullptr;
  const char* n = static_cast<const char*>(name);
  if (o && n && o->GetName() && std::strcmp(o->GetName(), n) == 0)
    MarkDevicesConcernedByObject(dynamic_cast<CVpnObject*>(o), 1);
  return 1;
}

// Marks the device directly above a matching item, not the devices related to the object. A match
// whose parent is no device is passed over.
int MarkParentDeviceOfNamedObject(CXelTreeItem*, CXelTreeItem* item, void* name) {
  CXelObject* o = item ? item->GetObject() : nullptr;
  const char* n = static_cast<const char*>(name);
  if (o && n && o->GetName() && std::strcmp(o->GetName(), n) == 0 && item->GetParent() &&
      item->GetParent()->GetObjectTypeCode() == kTypeDevice)
    MarkDevice(static_cast<CVpnDevice*>(item->GetParent()->GetObject()));
  return 1;
}

// ---- Server lists -------------------------------------------------------------------------------

namespace {

// Looks at direct children only, so a server deeper below the device is not found.
bool op_nameBelow(CXelTreeItem* item, const std::string& name) {
  for (CXelTreeItem* c : item->GetChildren())
    if (c->GetObject() && c->GetObject()->GetName() && name == c->GetObject()->GetName()) return true;
  return false;
}

// changed null: the whole-list form.
void op_markByServers(CVpnObject* a, std::uint32_t role, const std::vector<std::string>* changed) {
  // Goes through each place of the object in the active domain view and considers only those whose
  // nearest domain has exactly the given role.
  CXelTreeItem* root = op_activeDomainRoot();
  const std::vector<CXelTreeItem*>* items = a && root ? a->GetTreeItems(root) : nullptr;
  if (!items) return;
  auto* aDevice = a->GetTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(a) : nullptr;
  const std::vector<CXelTreeItem*> copy = *items;
  for (CXelTreeItem* item : copy) {
    CXelTreeItem* dItem = item->FindAncestorOfType(kTypeDomain, 1);
    if (!dItem) continue;
    auto* dom = static_cast<CVpnDomain*>(dItem->GetObject());
    if (dom->GetRole() != role) continue;
    std::vector<op_DeviceAt> devices;
    op_devicesBelow(dItem, true, devices);
    std::vector<CVpnDevice*> marked;
    for (const op_DeviceAt& v : devices) {
      // If the object is the domain itself, all its devices are marked. In the form with changed
      // names, the object's own device is marked too, as is each device with one of those names
      // directly below it.
      bool mark = a == dom || v.device == a;
      if (!mark && changed) {
        for (const std::string& n : *changed) mark = mark || op_nameBelow(v.item, n);
      } else if (!changed && a != dom) {
        if (role == 2 || role == 4 || role == 8) {
          std::vector<std::string>* own = op_roleList(v.device, role);
          std::vector<std::string>* servers = aDevice ? op_roleList(aDevice, role) : nullptr;
          // The whole-list form decides afresh, so being the object's own device is no longer
          // enough: its list for the role must hold something. If D1 lists log1 and log1 sits
          // directly below D2, both are marked and D3 is not. An empty list at D1 marks none of
          // them.
          mark = false;
          if (v.device != a || own->empty()) {
            if (servers)
              for (const std::string& n : *servers) mark = mark || op_nameBelow(v.item, n);
          } else {
            mark = true;
          }
        } else {
          // Here the single selected server takes the place of the lists: the object's own device
          // and any device with that server directly below it are marked. Without a selected
          // server nothing is marked.
          CVpnSystem* selected = dom->GetSelectedServer();
          mark = selected && (v.device == a || (selected->GetName() && op_nameBelow(v.item, selected->GetName())));
        }
      }
      if (mark) marked.push_back(v.device);
    }
    for (CVpnDevice* d : marked) MarkDevice(d);
  }
}

}  // namespace

int MarkDevicesConcernedByServerRole(CVpnObject* object, std::uint32_t role) {
  op_markByServers(object, role, nullptr);
  return 1;
}

// Only names found in one of the two lists count. Going from A, B to B, C gives A and C, so
// devices with just B below them stay unmarked unless they are the object's own. A mere change of
// order gives no names and marks nothing.
void MarkDevicesForServerListChange(CVpnObject* device, const std::vector<std::string>& oldNames,
                                    const std::vector<std::string>& newNames, std::uint32_t role) {
  std::vector<std::string> changed;
  for (const std::string& n : oldNames)
    if (std::find(newNames.begin(), newNames.end(), n) == newNames.end()) changed.push_back(n);
  for (const std::string& n : newNames)
    if (std::find(oldNames.begin(), oldNames.end(), n) == oldNames.end()) changed.push_back(n);
  if (!changed.empty()) op_markByServers(device, role, &changed);
}

int DeviceSecuresYrt(CVpnDevice* device) { return device->GetYrtBehind() ? 1 : 0; }

// Flags the devices that have a Yrt behind them but refreshes no items, as MarkAllDevicesToUpdate
// does.
void MarkDevicesProtectingYrt() {
  for (CVpnDevice* d : GetAllDevices())
    if (DeviceSecuresYrt(d)) SetDeviceUpdateNeeded(*d);
}
