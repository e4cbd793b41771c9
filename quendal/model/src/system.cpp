/*
 * Implements the hosts and subnets of the model, with supervisors as a special kind of host, and
 * the single objects for any system and the Internet. Systems stand in one of two program-wide
 * lists, chosen by list kind 1 or 2, and are found through indexes by name and by address. Those
 * indexes rely on two edit counters, which must be raised when a listed system's name, address or
 * mask changes. Create reuses a system that has the address or makes one with keys; loading lists
 * the system itself, and the destructor takes it out of lists, domains and server names.
 */
#include "model/system.h"

#include <algorithm>
#include <mutex>

#include "model/domain.h"
#include "model/nameindex.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/host.h"
#include "model/resource.h"
#include "model/services.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CVpnSystem, CVpnObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnSupervisor, CVpnSystem, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnAnySystem, CVpnSystem, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnInternet, CVpnObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
CVpnSystem::List& systemList(int kind) {
  return ProgramWideList<CVpnSystem::List>(kind);
}
CVpnSupervisor::List& supervisorList(int kind) {
  return ProgramWideList<CVpnSupervisor::List>(kind);
}
template <class L, class T>
void removeSystemFrom(L& l, T* p) {
  l.remove(p);
}
CObjectNameIndex<CVpnSystem>& systemNames(int kind) {
  static CObjectNameIndex<CVpnSystem> names[2];
  // Kinds 1 and 2 map to entries 0 and 1. Nothing is checked here, so callers must have ruled out
  // other kinds.
  return names[kind - 1];
}
// The systems by address and mask, and by network (address under the system's own mask), for each
// list kind. Look-ups may come from the sending threads while the model holds still: the lock
// keeps the index's own updates apart. Never destroyed, as the lists.
struct SystemAddressIndex {
  std::mutex lock;
  CObjectKeyIndex<CVpnSystem, std::uint64_t> exact[2];
  CObjectKeyIndex<CVpnSystem, std::uint32_t> networks[2];
};
SystemAddressIndex& systemAddresses() {
  static auto* index = new SystemAddressIndex;
  return *index;
}
// `use` of the systems named so, under the address index's lock: two threads' first look-ups after
// a change would both rebuild the index by name.
template <class Use>
auto withSystemsNamed(int kind, const std::string& name, std::uint64_t renames, Use use) {
  // The mutex is not recursive: the function passed in must not call FindByAddress, FindByName or
  // anything else that takes this lock. The vector it receives belongs to the index, so what is
  // needed later must be copied before returning.
  std::lock_guard<std::mutex> hold(systemAddresses().lock);
  return use(systemNames(kind).Find(systemList(kind), name, renames, [](CVpnSystem* s) { return std::string(s->GetName()); }));
}
std::uint64_t exactKey(std::uint32_t address, std::uint32_t mask) {
  return (static_cast<std::uint64_t>(address) << 32) | mask;
}
std::uint64_t exactKeyOf(const CVpnSystem* s) { return exactKey(s->GetAddress(), s->GetRawMask()); }
std::uint32_t networkOf(const CVpnSystem* s) { return s->GetAddress() & s->GetRawMask(); }
CVpnAnySystem* g_anySystem = nullptr;
CVpnInternet* g_internet = nullptr;

// Brings a security level from an older document up to the present numbering. A 5 becomes 8 when
// the version is below 8, but 6 for versions 8 to 14, and stays 5 from 15 on.
void convertSecurity(std::uint16_t& s, int v) {
  if (v < 8) {
    if (s == 4)
      s = 6;
    else if (s == 5)
      s = 8;
  }
  // This test has to come second: a 5 from before version 8 has already become 8 and is not caught
  // again.
  if (v < 15 && s == 5) s = 6;
}
}  // namespace


// Other kinds give null, which callers have to test.
CVpnSystem::List* CVpnSystem::GetListOfKind(int kind) { return kind == 1 || kind == 2 ? &systemList(kind) : nullptr; }
CVpnSystem::List* CVpnSystem::GetList() { return GetListOfKind(GetCurrentListKind()); }
CVpnSystem::List* GetConfigSystemList() { return &systemList(1); }

// Used for loading: the object is in no list until Serialize has read its list kind.
CVpnSystem::CVpnSystem() { m_roles = 1; }

// With a name, the system joins the list in force, and its keys are loaded or generated unless
// noKeys is set. Without one, as for the Any System, it goes to list 1 with copies of the dummy
// keys.
CVpnSystem::CVpnSystem(const char* name, std::uint32_t address, std::uint32_t mask, std::uint16_t minimalSecurity,
                       int noKeys)
    : m_mask(mask), m_minimalSecurity(minimalSecurity), m_address(address) {
  m_roles = 1;
  if (name) {
    m_name = name;
    m_listKind = GetCurrentListKind() == 1 ? 1 : 2;
    // A system whose keys fail stays out of the list; m_keysFailed tells Create which key it was.
    if (noKeys || obtainKeys())
      if (List* l = GetList()) l->push_back(this);
  } else {
    m_listKind = 1;
    if (!noKeys) {
      m_kd.CopyFrom(*GetDummyKdKey());
      m_ka.CopyFrom(*GetDummyKaKey());
    }
    systemList(1).push_back(this);
  }
}

// A key saved for this address is preferred to a new one, so a system made again at the same
// address gets its former keys. The first failure ends the attempt, and m_keysFailed is left at 1
// for Kd or 2 for Ka.
bool CVpnSystem::obtainKeys() {
  m_keysFailed = 0;
  if (!m_kd.LoadSavedByAddress(m_address) && !m_kd.Generate(1)) {
    m_keysFailed = 1;
    return false;
  }
  if (!m_ka.LoadSavedByAddress(m_address) && !m_ka.Generate(1, 1)) {
    m_keysFailed = 2;
    return false;
  }
  return true;
}

bool CVpnSystem::IsListed() const {
  return systemList(1).contains(this) || systemList(2).contains(this);
}

void CVpnSystem::leaveLists() {
  SystemAddressIndex& a = systemAddresses();
  std::lock_guard<std::mutex> hold(a.lock);
  for (int k = 1; k <= 2; ++k) {
    List& l = systemList(k);
    CObjectNameIndex<CVpnSystem>& names = systemNames(k);
    // Whether the indexes match the list must be asked before the removal, which itself changes
    // the list. An index that matched is then corrected for this one system instead of being
    // rebuilt; one that did not is left alone.
    const bool namesInStep = names.InStep(l, NameEdits());
    const bool exactInStep = a.exact[k - 1].InStep(l, AddressEdits());
    const bool networksInStep = a.networks[k - 1].InStep(l, AddressEdits());
    if (!l.remove(this)) continue;
    if (namesInStep) names.Forget(l, this, m_name);
    if (exactInStep) a.exact[k - 1].Forget(l, this, exactKeyOf(this));
    if (networksInStep) a.networks[k - 1].Forget(l, this, networkOf(this));
  }
}

// Counts changes of name. The look-ups pass it to the index, which can thereby tell that its names
// are out of date; code that renames a listed system must raise it.
std::uint64_t& CVpnSystem::NameEdits() {
  static std::uint64_t edits = 0;
  return edits;
}

// The same for changes of address or mask, which serve as keys of both address indexes.
std::uint64_t& CVpnSystem::AddressEdits() {
  static std::uint64_t edits = 0;
  return edits;
}

CVpnSystem::~CVpnSystem() {
  // The host takes a destroyed system's name out of the devices' server lists.
  if (!IsApplicationClosing() && !g_nContentsClearing && !IsNameShared()) modelHost().removeServerName(m_name);
  leaveLists();
  // No domain keeps a reference to a host that is gone (selected server and OCSP server). While the
  // whole contents go, the domains go too and nobody reads them.
  for (int k = 1; k <= 2 && !g_nContentsClearing && CVpnDomain::NamesServer(this); ++k)
    for (CVpnDomain* d : *CVpnDomain::GetListOfKind(k)) {
      if (d->GetSelectedServer() == this) d->SetRoleServer(nullptr);
      if (d->GetOcspPrimaryServer() == this) d->SetOcspPrimaryServer(nullptr);
    }
  RefreshAllObjectWindows();
}

int CVpnSystem::IsNameShared() const {
  if (!GetOwnList()) return 0;
  return withSystemsNamed(m_listKind, m_name, NameEdits(), [this](const std::vector<CVpnSystem*>* named) {
    // The index also returns this system itself, which does not count as sharing.
    if (named)
      for (CVpnSystem* s : *named)
        if (s != this) return 1;
    return 0;
  });
}

// Returns the system that already has this address and mask, if there is one, and then ignores the
// name given. Otherwise it makes one with keys, or shows a message and returns null.
CVpnSystem* CVpnSystem::Create(const std::string& name, std::uint32_t address, std::uint32_t mask,
                               std::uint16_t minimalSecurity) {
  if (CVpnSystem* s = FindByAddress(address, mask, 0)) {
    // The lower level wins: an existing 6 asked for with 4 becomes 4, while one at 3 stays at 3.
    s->m_minimalSecurity = std::min(s->m_minimalSecurity, minimalSecurity);
    return s;
  }
  CVpnSystem* s = nullptr;
  try {
    s = new CVpnSystem(name.c_str(), address, mask, minimalSecurity, 0);
  } catch (const std::bad_alloc&) {
    ModelText::message(IDS_CREATE_SYSTEM_ERROR, nbx::ui::kMbIconError);
    return nullptr;
  }
  // A key that could not be obtained fails the creation (its value buffers may still hold their
  // defaults, which are not empty).
  if (s->m_keysFailed == 1 || s->m_kd.GetKdValue().IsEmpty() || s->m_kd.GetAesKdValue().IsEmpty()) {
    ModelText::message(IDS_CREATE_SYSTEM_KD_FAILED, nbx::ui::kMbIconError);
    delete s;
    return nullptr;
  }
  // Tested after Kd because a failed Kd means Ka was not even tried; the message then names the
  // key that really failed.
  if (s->m_keysFailed == 2 || s->m_ka.GetKaValue().IsEmpty() || s->m_ka.GetSha1KaValue().IsEmpty()) {
    ModelText::message(IDS_CREATE_SYSTEM_KA_FAILED, nbx::ui::kMbIconError);
    delete s;
    return nullptr;
  }
  return s;
}

// Makes a plain CVpnSystem in the list in force, whatever list the source is in. Even a
// supervisor's copy is a plain system that merely bears its roles.
CVpnSystem* CVpnSystem::CreateCopy(CVpnSystem* src) {
  CVpnSystem* s = nullptr;
  try {
    // Built without keys, so none are loaded or generated just to be overwritten by the source's
    // keys below.
    s = new CVpnSystem(src->m_name.c_str(), src->m_address, src->m_mask, src->m_minimalSecurity, 1);
  } catch (const std::bad_alloc&) {
    ModelText::message(IDS_COPY_SYSTEM_ERROR, nbx::ui::kMbIconError);
    return nullptr;
  }
  s->m_roles = src->m_roles;
  s->m_kd.CopyFrom(src->m_kd);
  s->m_ka.CopyFrom(src->m_ka);
  s->m_ports = src->m_ports;
  s->m_comments = src->m_comments;
  s->m_ranges = src->m_ranges;
  s->m_fixed = src->m_fixed;
  s->m_dhcp = src->m_dhcp;
  s->m_ocspUrl = src->m_ocspUrl;
  s->m_ocspPort = src->m_ocspPort;
  return s;
}

// The first system of the list in force that has `address` and `mask` or, under `underMask`, whose
// network (its address under its own mask) is `address` under `mask`.
CVpnSystem* CVpnSystem::FindByAddress(std::uint32_t address, std::uint32_t mask, int underMask) {
  const int kind = GetCurrentListKind();
  List* l = GetListOfKind(kind);
  if (!l) return nullptr;
  SystemAddressIndex& a = systemAddresses();
  std::lock_guard<std::mutex> hold(a.lock);
  const std::vector<CVpnSystem*>* found =
      underMask ? a.networks[kind - 1].Find(*l, address & mask, AddressEdits(), networkOf)
                : a.exact[kind - 1].Find(*l, exactKey(address, mask), AddressEdits(), exactKeyOf);
  return found ? found->front() : nullptr;
}

CVpnSystem* CVpnSystem::FindByName(const std::string& name) {
  // The Any System's name is looked up in the list in force, other names in list 1 whatever list
  // is in force.
  const int kind = name == ModelText::text(IDS_ANY_SYSTEM_NAME) ? GetCurrentListKind() : 1;
  if (kind != 1 && kind != 2) return nullptr;
  return withSystemsNamed(kind, name, NameEdits(), [](const std::vector<CVpnSystem*>* named) {
    return named ? named->front() : nullptr;
  });
}

std::vector<CVpnSystem*> CVpnSystem::FindAllInConfigByName(const std::string& name) {
  return withSystemsNamed(1, name, NameEdits(), [](const std::vector<CVpnSystem*>* named) {
    // A copy is returned, since the index's own vector may change as soon as the lock is released.
    return named ? *named : std::vector<CVpnSystem*>();
  });
}

// Reading must follow the order of writing, and a field added later is read just from versions
// that have it. Loading expects a fresh object, because it puts the object in its list.
void CVpnSystem::Serialize(Archive& ar) {
  CVpnObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_name << m_listKind << m_address << m_mask << m_minimalSecurity;
    m_kd.Serialize(ar);
    m_ka.Serialize(ar);
    m_ports.Serialize(ar);
    ar << m_dhcp;
    ar.WriteCount(static_cast<std::uint32_t>(m_fixed.size()));
    for (const DHCPFixed& f : m_fixed) ar << f.address << f.words[0] << f.words[1] << f.words[2];
    ar.WriteCount(static_cast<std::uint32_t>(m_ranges.size()));
    for (const DHCPRange& r : m_ranges) ar << r.first << r.last;
    ar << m_ocspUrl << m_ocspPort;
    return;
  }
  const int v = GetDocumentVersion();
  ar >> m_name;
  ++NameEdits();
  if (v >= 13)
    ar >> m_listKind;
  else
    m_listKind = 1;
  if (List* l = GetListOfKind(m_listKind)) l->push_back(this);
  ar >> m_address;
  // Version 3 has one more 32-bit value here; it is read and dropped so that the mask comes from
  // the right place.
  if (v == 3) {
    std::uint32_t dropped = 0;
    ar >> dropped;
  }
  ar >> m_mask >> m_minimalSecurity;
  // The system was listed before its address and mask were known, so an index built in between
  // would hold the wrong keys.
  ++AddressEdits();
  convertSecurity(m_minimalSecurity, v);
  m_kd.Serialize(ar);
  m_ka.Serialize(ar);
  m_ports.Serialize(ar);
  if (v >= 14) {
    ar >> m_dhcp;
    m_fixed.clear();
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      DHCPFixed f;
      ar >> f.address >> f.words[0] >> f.words[1] >> f.words[2];
      m_fixed.push_back(f);
    }
    m_ranges.clear();
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      DHCPRange r;
      ar >> r.first >> r.last;
      m_ranges.push_back(r);
    }
  }
  // The URL comes first in the stream although it needs the higher version: documents of version
  // 55 and 56 hold the port alone.
  if (v >= 57) ar >> m_ocspUrl;
  if (v >= 55) ar >> m_ocspPort;
}

std::string CVpnSystem::GetTypeName() const {
  // Asked first, as the Any System has mask 0 and might otherwise pass for a subnet.
  if (IsAnySystem()) return ModelText::text(IDS_TYPE_ANY_SYSTEM);
  if (IsSubnet()) return ModelText::text(IDS_TYPE_SUBNET);
  return ModelText::text(IDS_TYPE_SYSTEM);
}

std::string CVpnSystem::GetRoleText() const {
  if (m_roles == 0) return {};
  // Ends with a line break because the address line of the tool tip follows directly.
  return ModelText::text(IDS_TIP_OBJECT_ROLES) + GetServerRoleNames() + "\n";
}

// Fills in just the fields whose mask bits are set. The text pointer leads into m_name and is
// valid until the name changes or the system goes.
void CVpnSystem::GetDisplayInfo(XelDisplayInfo& info) {
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    std::string& t = ToolTipBuffer();
    t = ModelText::text(IDS_TIP_OBJECT_TYPE) + GetTypeName() + "\n" + GetRoleText();
    const std::string level = GetDomainSecurityTypeName(m_minimalSecurity);
    // A full mask means a single host, so the tip leaves the mask out.
    if (m_mask == 0xFFFFFFFFu)
      t += nbx::insertArgs(ModelText::text(IDS_TIP_SYSTEM_ADDRESS), {FormatIpAddress(m_address), level});
    else
      t += nbx::insertArgs(ModelText::text(IDS_TIP_SUBNET_ADDRESS), {FormatIpAddress(m_address), FormatIpAddress(m_mask), level});
    // Points into the buffer from ToolTipBuffer and not into the system, so it is good until that
    // buffer is written again.
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) {
    // Being a subnet counts before the supervisor role, bit 0x8.
    int image = IsSubnet() ? kImageSubnet : ((m_roles & 0x8) ? kImageSupervisor : kImageSystem);
    info.image = info.selectedImage = image;
  }
  if (info.mask & XelDisplayInfo::kColors) info.textColor = GetSecurityLevelColor(m_minimalSecurity);
}

int CVpnSystem::OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) {
  return OpenSheet("CVpnSystemPropertySheet", static_cast<std::uint16_t>(allowedSecurityTypes), parentWindow, startPage);
}

// Takes this system's name out of the DHCP servers of the VLANs on interface A ports, for devices
// of the list in force. The match is by name, so an entry meant for another system of the same
// name goes too.
void CVpnSystem::RemoveFromVlanDhcpServers() {
  CZephDevice::List* devices = CZephDevice::GetList();
  if (!devices) return;
  for (CZephDevice* z : *devices) {
    auto* halvex = dynamic_cast<COsmalDevice*>(z);
    if (!halvex) continue;
    COsmalConf& conf = halvex->GetConf();
    for (int slot = 0; slot < conf.GetPortCount(); ++slot) {
      COsmalPort* port = conf.GetPort(slot);
      if (!port || !port->IsInterfaceA()) continue;
      for (CVlan& vlan : port->GetVlanList()) std::erase(vlan.m_dhcpServers, m_name);
    }
  }
}

// This and the next three tests accept a null host, answer 0 for it, and turn a role bit into 1 or
// 0.
int HostHasSystemRole(CVpnObject* h) { return h && (h->GetRoles() & 0x1) ? 1 : 0; }
int HostIsDhcpServer(CVpnObject* h) { return h && (h->GetRoles() & 0x4) ? 1 : 0; }
int HostIsAuditServer(CVpnObject* h) { return h && (h->GetRoles() & 0x20) ? 1 : 0; }
int HostIsOcspServer(CVpnObject* h) { return h && (h->GetRoles() & 0x40) ? 1 : 0; }

// ---- Supervisors ----------------------------------------------------------------------------------

CVpnSupervisor::List* CVpnSupervisor::GetListOfKind(int kind) {
  return kind == 1 || kind == 2 ? &supervisorList(kind) : nullptr;
}
CVpnSupervisor::List* CVpnSupervisor::GetList() { return GetListOfKind(GetCurrentListKind()); }

// 9 is 0x1 and 0x8 together: a supervisor also counts as a system.
CVpnSupervisor::CVpnSupervisor() { m_roles = 9; }

CVpnSupervisor::CVpnSupervisor(const std::string& name, std::uint32_t address, std::uint16_t minimalSecurity,
                               int noKeys)
    : CVpnSystem(name.c_str(), address, 0xFFFFFFFFu, minimalSecurity, noKeys) {
  // Overrides the 1 set by the base constructor, so it has to come after it. A supervisor whose
  // keys failed is still listed here, unlike in the system list; Create deletes it and the
  // destructor takes it out.
  m_roles = 9;
  if (List* l = GetList()) l->push_back(this);
}

CVpnSupervisor::~CVpnSupervisor() {
  // The base destructor sees to the system lists.
  for (int k = 1; k <= 2; ++k) removeSystemFrom(supervisorList(k), this);
}

void CVpnSupervisor::Serialize(Archive& ar) {
  // The base part must be read first: it supplies m_listKind, which chooses the supervisor list
  // below.
  CVpnSystem::Serialize(ar);
  if (ar.IsLoading())
    if (List* l = GetListOfKind(m_listKind))
      if (std::find(l->begin(), l->end(), this) == l->end()) l->push_back(this);
}

CVpnSupervisor* CVpnSupervisor::Create(const std::string& name, std::uint32_t address, std::uint16_t minimalSecurity) {
  // The address alone decides here, as supervisors are built with a full mask.
  if (CVpnSupervisor* s = FindByAddress(address)) {
    s->m_minimalSecurity = std::min(s->m_minimalSecurity, minimalSecurity);
    return s;
  }
  CVpnSupervisor* s = nullptr;
  try {
    s = new CVpnSupervisor(name, address, minimalSecurity, 0);
  } catch (const std::bad_alloc&) {
    ModelText::message(IDS_CREATE_SUPERVISOR_ERROR, nbx::ui::kMbIconError);
    return nullptr;
  }
  // Both tests are made before the object is deleted. If both keys are missing, the Kd message is
  // shown, since Ka is not tried after a failed Kd.
  const bool kdMissing = s->m_keysFailed == 1 || s->m_kd.GetKdValue().IsEmpty() || s->m_kd.GetAesKdValue().IsEmpty();
  const bool kaMissing = s->m_keysFailed == 2 || s->m_ka.GetKaValue().IsEmpty() || s->m_ka.GetSha1KaValue().IsEmpty();
  if (kdMissing || kaMissing) {
    ModelText::message(kdMissing ? IDS_CREATE_SUPERVISOR_KD_FAILED : IDS_CREATE_SUPERVISOR_KA_FAILED, nbx::ui::kMbIconError);
    delete s;
    return nullptr;
  }
  return s;
}

CVpnSupervisor* CVpnSupervisor::FindByAddress(std::uint32_t address) {
  List* l = GetList();
  if (!l) return nullptr;
  for (CVpnSupervisor* s : *l)
    if (s->m_address == address) return s;
  return nullptr;
}

CVpnSupervisor* CVpnSupervisor::FindByName(const std::string& name) {
  List* l = GetList();
  if (!l) return nullptr;
  for (CVpnSupervisor* s : *l)
    if (s->m_name == name) return s;
  return nullptr;
}

// Calls the function for the supervisors of the list in force until it returns 0, which is passed
// on. No list or an empty one gives 1.
int CVpnSupervisor::ForEach(int (*callback)(CVpnSupervisor*, void*), void* context) {
  List* l = GetList();
  if (!l) return 1;
  // Walks a copy, so the callback may add supervisors or delete the one it is given. Deleting one
  // still to come would leave a dangling pointer in the copy.
  for (CVpnSupervisor* s : std::vector<CVpnSupervisor*>(l->begin(), l->end()))
    if (!callback(s, context)) return 0;
  return 1;
}

// ---- The Any System and the Internet ---------------------------------------------------------------

CVpnAnySystem::CVpnAnySystem() : CVpnSystem(nullptr, 0xFFFFFFFFu, 0, 1, 0) {
  m_name = ModelText::text(IDS_ANY_SYSTEM_NAME);
  g_anySystem = this;
}
CVpnAnySystem::~CVpnAnySystem() {
  // The pointer is cleared just by the object it points to, so the end of another instance does
  // not lose the current one.
  if (g_anySystem == this) g_anySystem = nullptr;
}
// Nothing is stored or read, not even the base fields; the constructor supplies the whole content.
void CVpnAnySystem::Serialize(Archive&) {}
void CVpnAnySystem::GetDisplayInfo(XelDisplayInfo& info) {
  CVpnSystem::GetDisplayInfo(info);
  // Replaces the image the base class has just chosen, so it must follow that call.
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) info.image = info.selectedImage = kImageAnySystem;
}
// Made on first use; the constructor records the object in g_anySystem, so the next call returns
// the same one.
CVpnAnySystem* GetAnySystem() { return g_anySystem ? g_anySystem : new CVpnAnySystem; }
// Harmless when there is none, as deleting null does nothing. The destructor clears the pointer,
// and a later GetAnySystem makes a new object.
void DeleteAnySystem() { delete g_anySystem; }

CVpnInternet::CVpnInternet() : m_name(ModelText::text(IDS_INTERNET_NAME)) { g_internet = this; }
CVpnInternet::~CVpnInternet() {
  if (g_internet == this) g_internet = nullptr;
}
void CVpnInternet::GetDisplayInfo(XelDisplayInfo& info) {
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) info.toolTip = m_name.c_str();
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) info.image = info.selectedImage = kImageInternet;
}
// Works like GetAnySystem, but the object joins none of the lists in this code, so this call is
// the way to reach it.
CVpnInternet* GetInternet() { return g_internet ? g_internet : new CVpnInternet; }
void DeleteInternet() { delete g_internet; }

// ---- Same-named systems ----------------------------------------------------------------------------

namespace {

// The selected object's name; false when nothing named is selected.
bool sys_selectedName(std::string& name) {
  CXelTreeItem* item = GetActiveViewSelectedItem();
  CXelObject* o = item ? item->GetObject() : nullptr;
  if (!o || !o->GetName()) return false;
  name = o->GetName();
  return true;
}

}  // namespace

// Takes the name selected in the active view and walks the domain tree that belongs to it: views 1
// and 2 use the domain view, 3 and 4 the real one. Other views mark nothing.
void CVpnSystem::MarkSameNamedSystems() {
  std::string name;
  if (!sys_selectedName(name)) return;
  const int view = GetActiveViewKind();
  CXelTreeItem* root = view == 1 || view == 2   ? GetDomainViewRootItem()
                       : view == 3 || view == 4 ? GetRealDomainViewRootItem()
                                                : nullptr;
  // The callback receives a pointer into the local string and must not keep it beyond the walk.
  if (root) root->WalkSubtree(MarkDevicesOfNamedObject, 0x40000 | 0x1, name.data());
}

// Like MarkSameNamedSystems, but it marks the parent devices. View 1 leads to the topology tree, 3
// and 4 to the real topology, while view 2 stays with the domain tree.
void CVpnSystem::MarkDevicesOfSameNamedSystems() {
  std::string name;
  if (!sys_selectedName(name)) return;
  const int view = GetActiveViewKind();
  CXelTreeItem* root = view == 1                 ? GetTopologyViewRootItem()
                       : view == 3 || view == 4 ? GetRealTopologyViewRootItem()
                       : view == 2              ? GetDomainViewRootItem()
                                                : nullptr;
  if (root) root->WalkSubtree(MarkParentDeviceOfNamedObject, 0x40000 | 0x1, name.data());
}
