/*
 * Answers a script command's questions about the topology and carries out its changes: it checks
 * that a new name, address or name length is acceptable, inserts or drops items in the topology
 * and domain trees, adds groups to the active lists, and collects values for the journal. The
 * checks show their own message and return 0 on refusal, 1 when the value can be used. Insertions
 * test their pointers first and mark the configuration as modified only after the change. Callers
 * reach the object through GetScriptApplyHost, which can be pointed at a replacement.
 */
#include "scripts/applyhost.h"

#include <utility>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "model/domain.h"
#include "model/clients.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"

namespace {

CScriptApplyHost& defaultHost() {
  static CScriptApplyHost host;
  return host;
}
// Null selects the built-in host. The pointer is borrowed: nothing here deletes the replacement,
// so it must stay valid until it is exchanged again.
CScriptApplyHost* g_host = nullptr;

constexpr unsigned kError = nbx::ui::kMbOk | nbx::ui::kMbIconError;
constexpr std::size_t kMaxNameLength = 32;

// Yields 0 in every case, so that a check can show its message and fail in one return statement.
int refuse(unsigned id, const std::string& arg = {}) {
  if (arg.empty())
    MessageBoxId(id, kError);
  else
    MessageBoxId1(id, arg, kError);
  return 0;
}

// The name of another object of the topology, with its message: hosts 136, stations 132 / 446 /
// 61364, devices 134, client groups 453.
int checkNameFree(const std::string& name) {
  // The first match returns, so a name that clashes twice gets a single message, and the order of
  // these tests decides which.
  if (CVpnSystem::FindByName(name)) return refuse(136);
  if (CVpnManager* root = GetRootManager(); root && name == root->GetName()) return refuse(132);
  if (CVpnSubManager::FindByName(name)) return refuse(446);
  if (CVpnYrt::FindByName(name)) return refuse(61364);
  if (CZephDevice::FindByName(name)) return refuse(134);
  if (CVpnClientGroup::FindByName(name)) return refuse(453);
  return 1;
}

// A host address used by a host, a station or (devicesToo) a device.
int checkAddressFree(std::uint32_t address, bool devicesToo) {
  if (CVpnSystem* s = CVpnSystem::FindByAddress(address, 0xFFFFFFFF, 0); s && !s->IsSubnet())
    return refuse(329, s->GetName());
  if (CVpnManager* root = GetRootManager(); root && root->GetAddress() == address) return refuse(183);
  if (auto* list = CVpnSubManager::GetList())
    for (CVpnSubManager* m : *list)
      if (m->GetAddress() == address) return refuse(447, m->GetName());
  if (auto* list = CVpnYrt::GetList())
    for (CVpnYrt* y : *list)
      if (y->GetAddress() == address) return refuse(61365, y->GetName());
  if (devicesToo)
    if (CZephDevice* d = CZephDevice::FindByAddress(address)) return refuse(138, d->GetName());
  return 1;
}

}  // namespace

CScriptApplyHost& GetScriptApplyHost() { return g_host ? *g_host : defaultHost(); }
// Hands back the previous pointer, null if the default was in use, so that a caller can restore it
// later; passing null brings the default back.
CScriptApplyHost* SetScriptApplyHost(CScriptApplyHost* host) { return std::exchange(g_host, host); }

int CScriptApplyHost::CheckNewSystem(std::uint32_t address, const std::string& name, std::uint32_t mask) {
  if (name.size() > kMaxNameLength) {
    MessageBoxIdNumber(IDS_CHK_SYSTEM_NAME_LENGTH, static_cast<int>(kMaxNameLength), kError);
    return 0;
  }
  if (!checkNameFree(name)) return 0;
  if (CVpnSystem* s = CVpnSystem::FindByAddress(address, mask, 0); s && s->GetRawMask() == mask)
    return refuse(363, s->GetName());
  return mask == 0xFFFFFFFF ? checkAddressFree(address, true) : 1;
}

int CScriptApplyHost::CheckNewSubnet(std::uint32_t address, const std::string& name, std::uint32_t mask) {
  return CheckNewSystem(address & mask, name, mask);
}

int CScriptApplyHost::CheckManagerNameUnique(const std::string& name) {
  CVpnManager* root = GetRootManager();
  // The root manager may keep its own name; without this exit checkNameFree would find that name
  // in use and refuse it. The address check below works likewise.
  if (root && name == root->GetName()) return 1;
  return checkNameFree(name);
}

int CScriptApplyHost::CheckManagerAddressUnique(std::uint32_t address) {
  CVpnManager* root = GetRootManager();
  if (root && root->GetAddress() == address) return 1;
  return checkAddressFree(address, true);
}

int CScriptApplyHost::CheckNewSubManager(std::uint32_t address, const std::string& name) {
  return checkNameFree(name) && checkAddressFree(address, true);
}

int CScriptApplyHost::CheckNewYrt(std::uint32_t address, const std::string& name) {
  return checkNameFree(name) && checkAddressFree(address, true);
}

int CScriptApplyHost::CheckNewDevice(std::uint32_t admin, std::uint32_t audit, std::uint32_t supervision,
                                     std::uint32_t a, std::uint32_t b, std::uint32_t ipsec, const std::string& name) {
  if (name.size() > kMaxNameLength) {
    MessageBoxIdNumber(IDS_CHK_DEVICE_NAME_LENGTH, static_cast<int>(kMaxNameLength), kError);
    return 0;
  }
  if (!checkNameFree(name)) return 0;
  // These three may repeat an address that another device has, as devicesToo is false; the next
  // three may not.
  for (std::uint32_t address : {a, b, ipsec})
    if (!checkAddressFree(address, false)) return 0;
  for (std::uint32_t address : {admin, audit, supervision})
    if (!checkAddressFree(address, true)) return 0;
  return 1;
}

int CScriptApplyHost::CheckNewOsmalDevice(const COsmalConf& conf) {
  if (conf.GetName().size() > kMaxNameLength) {
    MessageBoxIdNumber(IDS_CHK_DEVICE_NAME_LENGTH, static_cast<int>(kMaxNameLength), kError);
    return 0;
  }
  if (!checkNameFree(conf.GetName())) return 0;
  for (int i = 0; i < conf.GetPortCount(); ++i) {
    const COsmalPort* p = conf.GetPort(i);
    if (!p) continue;
    // A zero port address counts as not set and is skipped, whereas a role address is tested
    // whenever its present flag is on.
    if (p->GetAddress() && !checkAddressFree(p->GetAddress(), true)) return 0;
    for (const COsmalRoleAddress* r : {&p->m_admin, &p->m_audit, &p->m_superv, &p->m_ipsec})
      if (r->present && !checkAddressFree(r->address, true)) return 0;
  }
  return 1;
}

int CScriptApplyHost::CheckDeviceAddressUnique(std::uint32_t address, bool devicesToo) {
  return checkAddressFree(address, devicesToo);
}

int CScriptApplyHost::CheckClientGroupNameUnique(const std::string& name) { return checkNameFree(name); }

int CScriptApplyHost::CheckQuilGroupNameUnique(const std::string& name) {
  if (name.size() > kMaxNameLength) {
    MessageBoxIdNumber(IDS_CHK_QUIL_NAME_LENGTH, static_cast<int>(kMaxNameLength), kError);
    return 0;
  }
  if (CVpnQuilGroup::FindByName(name)) return refuse(373);
  return checkNameFree(name);
}

CXelTreeItem* CScriptApplyHost::TopologyRoot() { return GetTopologyViewRootItem(); }

bool CScriptApplyHost::InsertObjectUnderItem(CXelObject* object, CXelTreeItem* parent) {
  if (!object || !parent) return false;
  parent->FindOrAddChild(object);
  SetModified();
  return true;
}

bool CScriptApplyHost::InsertTopLevelItem(CXelObject* object) {
  CXelTreeItem* root = TopologyRoot();
  if (!object || !root) return false;
  root->AddChild(object);
  SetModified();
  return true;
}

bool CScriptApplyHost::DropItem(CXelTreeItem* source, CXelTreeItem* target) {
  if (!source || !target || !source->GetObject()) return false;
  CXelObject* object = source->GetObject();
  const std::uint32_t targetType = target->GetObjectTypeCode();
  // The object normally goes straight under the target; the next block moves the parent down to
  // the device's item when the target is a domain.
  CXelTreeItem* parent = target;
  // A member behind a device stands under that device in a domain.
  if (targetType == kTypeDomain && object->GetTypeCode() != kTypeDevice)
    if (CXelTreeItem* up = source->GetParent(); up && up->GetObjectTypeCode() == kTypeDevice)
      parent = target->FindOrAddChild(up->GetObject());
  CXelTreeItem* item = parent->FindOrAddChild(object);
  // A device under a tunnel or forward target gets both channel children. The child count keeps a
  // second drop of the same device from adding another pair.
  if ((targetType == kTypeTunnel || targetType == kTypeForward) && object->GetTypeCode() == kTypeDevice &&
      item->GetChildCount() == 0) {
    item->AddChild(CXelChannelA::Create());
    item->AddChild(CXelChannelB::Create());
  }
  SetModified();
  return true;
}

int CScriptApplyHost::CanDropItem(CXelTreeItem* source, CXelTreeItem* target) {
  // Same conditions as the guard in DropItem; keep the two in step, or a drop announced as
  // possible will fail.
  return source && target && source->GetObject() ? 1 : 0;
}

CXelTreeItem* CScriptApplyHost::DomainRoot() { return GetDomainViewRootItem(); }

bool CScriptApplyHost::InsertDomainItem(CVpnDomain* domain) {
  CXelTreeItem* root = DomainRoot();
  if (!domain || !root) return false;
  const auto& children = root->GetChildren();
  // With more than two children the new domain is placed relative to the third from the end: index
  // 2 of 5, index 0 of 3. With two or fewer the unsigned subtraction would wrap, so the first-item
  // constant is used.
  root->AddChild(domain, children.size() > 2 ? children[children.size() - 3] : TVI_FIRST_ITEM);
  SetModified();
  return true;
}

int CScriptApplyHost::CheckDomainNameLength(const std::string& name) {
  if (name.size() > kMaxNameLength) {
    MessageBoxIdNumber(IDS_CHK_DOMAIN_NAME_LENGTH, static_cast<int>(kMaxNameLength), kError);
    return 0;
  }
  return 1;
}

void CScriptApplyHost::SetDomainSecurityType(CVpnDomain* domain, std::uint16_t level) {
  domain->SetSecurityLevel(level);
  SetModified();
}

CQOSRulesList& CScriptApplyHost::QosRules() { return g_QosRules; }

void CScriptApplyHost::DeleteTreeItem(CXelTreeItem* item) {
  if (item) item->DeleteSubtree();
}

bool CScriptApplyHost::AddToActiveClientGroupList(CVpnClientGroup* group) {
  CVpnClientGroup::List* list = CVpnClientGroup::GetList();
  // False means either that there is no list or that the group is already in it.
  if (!list || list->contains(group)) return false;
  list->push_back(group);
  return true;
}

bool CScriptApplyHost::AddToActiveQuilGroupList(CVpnQuilGroup* group) {
  CVpnQuilGroup::List* list = CVpnQuilGroup::GetList();
  if (!list || list->contains(group)) return false;
  list->push_back(group);
  return true;
}

// Builds name and value pairs in a fixed order per class; null gives an empty list. Comments are
// tested apart from the chain below, in which the first matching class wins, so a class placed
// earlier hides later ones that would also match.
CScriptJournalParams CScriptApplyHost::JournalParams(CXelObject* object) {
  CScriptJournalParams params;
  if (!object) return params;
  params.emplace_back("Name", object->GetName() ? object->GetName() : "");
  if (auto* o = dynamic_cast<CVpnObject*>(object)) params.emplace_back("Comments", o->GetComments());
  if (auto* s = dynamic_cast<CVpnSystem*>(object)) {
    params.emplace_back("Address", FormatIpAddress(s->GetAddress()));
    params.emplace_back("Roles", std::to_string(s->GetRoles()));
  } else if (auto* m = dynamic_cast<CVpnBaseManager*>(object)) {
    params.emplace_back("Address", FormatIpAddress(m->GetAddress()));
    params.emplace_back("Timeout", std::to_string(m->GetAcknowledgementTimeout()));
    params.emplace_back("Attempts", std::to_string(m->GetNumberOfAttempts()));
  } else if (auto* d = dynamic_cast<CVpnDevice*>(object)) {
    params.emplace_back("Address", FormatIpAddress(d->GetIpAddress()));
    params.emplace_back("Mask", FormatIpAddress(d->GetIpMask()));
    params.emplace_back("B address", FormatIpAddress(d->GetInterfaceBAddress()));
    params.emplace_back("Admin address", FormatIpAddress(d->GetAdminAddress()));
    params.emplace_back("MTU", std::to_string(d->m_mtu));
  } else if (auto* g = dynamic_cast<CVpnClientGroup*>(object)) {
    params.emplace_back("Identity", std::to_string(g->GetIdentity()));
    params.emplace_back("Timeout", std::to_string(g->GetTimeout()));
  } else if (auto* q = dynamic_cast<CVpnQuilGroup*>(object)) {
    params.emplace_back("Identity", q->GetIdentityText());
    params.emplace_back("Range", FormatIpAddress(q->GetMinimum()) + "-" + FormatIpAddress(q->GetMaximum()));
  }
  return params;
}
