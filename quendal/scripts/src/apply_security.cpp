// The apply of the security-policy script's commands: domains and their members, copies, the
// security policies of devices, hosts, stations and domains, and the QoS rules.
#include <algorithm>
#include <cstdio>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/rules.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "resource.h"
#include "scripts/applyhost.h"
#include "scripts/applysupport.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// Carries out the script's commands on the security model, mostly through lookups by name followed
// by calls on the apply host. Each Apply returns true without effect for a command that stands
// before the start of processing. Most act in pass 1 only; copies choose their pass by the kind of
// object, and the device policy splits its work over both. A name that cannot be resolved shows a
// message and gives false. Where a change is journaled, a SecurityJournal reads the object's
// values early and writes them beside the new ones at the end, so a refused command leaves no
// record.
const char* const kSecurityInternet = "the_internet";

// One bit per kind of item, so that kinds can be joined with an or. findNamedItem adds kWalkDeep
// itself, and callers pass kinds only.
constexpr std::uint32_t kWalkDeep = 0x1, kWalkDomains = 0x10000, kWalkDevices = 0x20000, kWalkHosts = 0x40000,
                        kWalkManagers = 0x80000, kWalkClientGroups = 0x100000, kWalkTunnels = 0x200000,
                        kWalkChannelsA = 0x400000, kWalkChannelsB = 0x800000, kWalkForwards = 0x1000000,
                        kWalkQuilGroups = 0x2000000;

// A module message without icon.
bool refusePlain(unsigned id, const std::vector<std::string>& args) {
  ScriptText::message(id, nbx::ui::kMbOk, args);
  return false;
}

// The first item under `root` of the kinds of `flags` named `name` (and, when `parent` is not
// empty, whose parent bears that name).
CXelTreeItem* findNamedItem(CXelTreeItem* root, const std::string& name, std::uint32_t flags,
                            const std::string& parent = {}) {
  return FindFirstNamedItem(root, name, flags | kWalkDeep, parent);
}

// False both for an unset parameter and for the internet keyword, which name no device.
bool isBehindDevice(const CParameterString& behind) { return behind.IsSet() && behind.GetValue() != kSecurityInternet; }

int yesNo(const CParameterString& p) { return ParseYesNoKeyword(p.GetValue()); }

// Must be built before the first change to the object, as the constructor reads the old values.
// The object is only pointed to and has to live until write, which reads the new values and
// records both sets; without that call nothing is journaled.
struct SecurityJournal {
  CXelObject* object = nullptr;
  CScriptJournalParams before;
  explicit SecurityJournal(CXelObject* o) : object(o), before(GetScriptApplyHost().JournalParams(o)) {}
  void write(const std::string& record) {
    CScriptApplyHost& host = GetScriptApplyHost();
    host.JournalModify(record, object, before, host.JournalParams(object));
  }
};

// Our message for a refusal that showed nothing of its own.
bool notPlaced(const std::string& command, const std::string& object, const std::string& what) {
  return RefuseScript(IDS_SCRIPT_NOT_PLACED, {command, object, what});
}

}  // namespace

// ---- Domains --------------------------------------------------------------------------------------

bool CDomainDescriptor::Apply(int, int pass) {
  // Names, root devices, server and number are checked before Create, so a mistake in one of these
  // leaves no new domain behind. The domain enters the view only after all its properties are set.
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateDomainView();
  const std::string& name = m_name.GetValue();
  // A domain without a type gets role 1.
  const std::uint32_t role = m_domainType.IsSet() ? ParseObjectRoleKeyword(m_domainType.GetValue()) : 1;
  const auto level = static_cast<std::uint16_t>(ParseMinimalSecurityKeyword(m_securityLevel.GetValue()));
  if (!host.CheckDomainNameLength(name)) return false;
  if (CVpnDomain::FindByName(name)) return notPlaced(GetTagName(), name, "a domain of that name exists");
  // The pointers are gathered first and attached after creation, because one unknown root device
  // must refuse the whole command.
  std::vector<CZephDevice*> roots;
  for (const auto& r : m_addRootDevice.GetValues()) {
    CZephDevice* d = CZephDevice::FindByName(r);
    if (!d) return RefuseScript(IDS_SCRIPT_ROOT_NOT_DEVICE, {r, name});
    roots.push_back(d);
  }
  CVpnSystem* server = nullptr;
  if (m_addServer.IsSet() && !(server = CVpnSystem::FindByName(m_addServer.GetValue())))
    return RefuseScript(IDS_SCRIPT_SERVER_NOT_SYSTEM, {m_addServer.GetValue(), name});
  // Read whether or not the script gave it; the value is used only under IsSet. Without it Create
  // receives a null pointer and no number is imposed.
  const auto number = static_cast<std::uint32_t>(m_index.GetValue());
  if (m_index.IsSet() && CVpnDomain::FindByNumber(number))
    return notPlaced(GetTagName(), name, "domain number " + std::to_string(number) + " is taken");
  CVpnDomain* domain = CVpnDomain::Create(name, level, m_index.IsSet() ? &number : nullptr);
  if (!domain) return notPlaced(GetTagName(), name, "the domain could not be created");
  // The journal needs an existing object, so its old values are those of the newly created domain.
  SecurityJournal journal(domain);
  domain->ModifyStateBits(0, 1);
  domain->SetRole(role);
  host.SetDomainSecurityType(domain, level);
  // Level 1 switches off securing all IP traffic whatever the script says; the two parameters are
  // read for the other levels.
  if (level == 1) {
    domain->SetAllIpSecurization(0);
  } else {
    domain->SetAllIpSecurization(yesNo(m_allIpSecurization));
    domain->SetSasGenerationByIke(m_sasGenerationByIke.IsSet() ? static_cast<std::uint32_t>(yesNo(m_sasGenerationByIke)) : 0);
  }
  for (CZephDevice* d : roots) domain->GetRootDevices().push_back(d);
  domain->SetRoleServer(server);
  if (m_comments.IsSet()) domain->SetComments(m_comments.GetValue());
  CVpnSystem* ocsp = nullptr;
  if (m_addOcspPrimaryServer.IsSet() && !(ocsp = CVpnSystem::FindByName(m_addOcspPrimaryServer.GetValue())))
    return RefuseScript(IDS_SCRIPT_SERVER_NOT_SYSTEM, {m_addOcspPrimaryServer.GetValue(), name});
  domain->SetOcspPrimaryServer(ocsp);
  if (m_ocspPolicy.IsSet()) domain->SetOcspPolicy(static_cast<std::uint16_t>(ParseOcspPolicyKeyword(m_ocspPolicy.GetValue())));
  if (!host.InsertDomainItem(domain)) return notPlaced(GetTagName(), name, "the domain view refused it");
  journal.write("Set Domain Properties");
  return true;
}

namespace {

// The bit of a level in the allowed-level set; 0 for the levels without one.
std::uint16_t levelBit(int level) {
  // Each bit is 1 shifted left by the level minus one: level 4 gives 8 and level 7 gives 64. A
  // level that yields 0 can match no allowed set, so the domain command refuses it.
  switch (level) {
    case 1: return 1;
    case 4: return 8;
    case 5: return 16;
    case 6: return 32;
    case 7: return 64;
    default: return 0;
  }
}

}  // namespace

// Changes a domain that already exists, and only in the parts the script names. Root devices, the
// server to add and the server to remove are resolved before the first setter. The order after
// that matters: role, then level, then the settings that depend on the new level, and last the
// lists.
bool CSetSecurityDomainDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateDomainView();
  const std::string& name = m_name.GetValue();
  CVpnDomain* domain = CVpnDomain::FindByName(name);
  if (!domain) return RefuseScript(IDS_SCRIPT_DOMAIN_UNDECLARED, {name});
  SecurityJournal journal(domain);
  std::vector<CZephDevice*> roots;
  for (const auto& r : m_addRootDevice.GetValues()) {
    CZephDevice* d = CZephDevice::FindByName(r);
    if (!d) return RefuseScript(IDS_SCRIPT_ROOT_NOT_DEVICE, {r, name});
    roots.push_back(d);
  }
  CVpnSystem* server = nullptr;
  if (m_addServer.IsSet() && !(server = CVpnSystem::FindByName(m_addServer.GetValue())))
    return RefuseScript(IDS_SCRIPT_SERVER_NOT_SYSTEM, {m_addServer.GetValue(), name});
  if (m_removeServer.IsSet()) {
    CVpnSystem* current = domain->GetSelectedServer();
    // The server to remove must be the one now selected. A domain without a server refuses any
    // name.
    if (!current || m_removeServer.GetValue() != current->GetName())
      return RefuseScript(IDS_SCRIPT_NOT_CURRENT_SERVER, {m_removeServer.GetValue(), name});
  }
  // The role is tested against the level the domain has before the command.
  if (m_domainType.IsSet()) {
    const std::uint32_t role = ParseObjectRoleKeyword(m_domainType.GetValue());
    domain->SetRole(role);
    if (!domain->CanSetSecurityFeature(role))
      return RefuseScript(IDS_SCRIPT_TYPE_NOT_ALLOWED, {m_domainType.GetValue(), name});
  }
  if (m_securityLevel.IsSet()) {
    const int level = ParseMinimalSecurityKeyword(m_securityLevel.GetValue());
    CXelTreeItem* item = nullptr;
    domain->ForEachTreeItem(host.DomainRoot(), GetFirstTreeItemHandleCallback, 1, &item);
    // Read before the level is changed on the next line, so the answer concerns the earlier state.
    // Level 5 has bit 16: a set of 24 contains it, a set of 8 does not.
    const bool allowed = (host.GetAllowedSecurityTypes(item) & levelBit(level)) != 0;
    host.SetDomainSecurityType(domain, static_cast<std::uint16_t>(level));
    if (!allowed) return RefuseScript(IDS_SCRIPT_LEVEL_NOT_ALLOWED, {m_securityLevel.GetValue(), name});
  }
  // Read after the level has been changed, so a command that moves the domain to level 1 also
  // loses both settings below at once.
  const bool forward = domain->GetSecurityLevel() == 1;
  if (forward)
    domain->SetAllIpSecurization(0);
  else if (m_allIpSecurization.IsSet())
    domain->SetAllIpSecurization(yesNo(m_allIpSecurization));
  if (m_sasGenerationByIke.IsSet())
    domain->SetSasGenerationByIke(forward ? 0 : static_cast<std::uint32_t>(yesNo(m_sasGenerationByIke)));
  if (m_addOcspPrimaryServer.IsSet()) {
    CVpnSystem* ocsp = CVpnSystem::FindByName(m_addOcspPrimaryServer.GetValue());
    if (!ocsp) return RefuseScript(IDS_SCRIPT_SERVER_NOT_SYSTEM, {m_addOcspPrimaryServer.GetValue(), name});
    domain->SetOcspPrimaryServer(ocsp);
  }
  if (m_ocspPolicy.IsSet()) domain->SetOcspPolicy(static_cast<std::uint16_t>(ParseOcspPolicyKeyword(m_ocspPolicy.GetValue())));
  // A reference to the domain's own list. A device already in it is not added twice, and the
  // removals come later, so a device named in both lists ends up outside.
  CRootDevicesList& list = domain->GetRootDevices();
  for (CZephDevice* d : roots)
    if (std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
  for (const auto& r : m_removeRootDevice.GetValues()) {
    CZephDevice* d = CZephDevice::FindByName(r);
    if (!d || !domain->RemoveRootDevice(d)) return RefuseScript(IDS_SCRIPT_ROOT_TO_REMOVE, {r, name});
  }
  if (server) domain->SetRoleServer(server);
  if (m_removeServer.IsSet()) domain->SetRoleServer(nullptr);
  host.SetModified();
  journal.write("Set Domain Properties");
  return true;
}

// ---- Copies and memberships -------------------------------------------------------------------------

bool CCopyDescriptor::Apply(int, int pass) {
  // The pass is not tested here, because it depends on the kind of object, which is known only
  // after the lookup. The checks up to that point therefore run in both passes.
  if (!m_afterProcessingStart) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  CXelTreeItem* root = host.TopologyRoot();
  const std::string& name = m_name.GetValue();
  // Without a device the copy goes directly under the topology root.
  CXelTreeItem* target = root;
  CZephDevice* device = nullptr;
  if (isBehindDevice(m_behind)) {
    device = CZephDevice::FindByName(m_behind.GetValue());
    if (!device) return RefuseScript(IDS_SCRIPT_BEHIND_UNDECLARED, {m_behind.GetValue(), name});
    // The device exists in the model at this point, but the copy needs its place in the tree,
    // which is a separate lookup with a message of its own.
    target = findNamedItem(root, m_behind.GetValue(), kWalkDevices);
    if (!target) return RefuseScript(IDS_SCRIPT_COPY_TARGET, {m_behind.GetValue(), name});
  }
  CXelTreeItem* item = findNamedItem(root, name, kWalkHosts | kWalkManagers);
  if (!item) return RefuseScript(IDS_SCRIPT_COPY_OBJECT, {name, m_behind.GetValue()});
  // The cast can give null for an item of another kind, which is why the message below tests
  // object before asking for its type name.
  auto* object = dynamic_cast<CVpnObject*>(item->GetObject());
  const std::uint32_t type = item->GetObjectTypeCode();
  // A system cannot be copied behind a transparent device. The network command keeps the same rule
  // from the other side and refuses a transparent device with copied hosts beneath it.
  if (type == kTypeSystem && device && device->IsTransparent())
    return RefuseScript(IDS_SCRIPT_COPY_TRANSPARENT, {name, object ? object->GetTypeName() : "", m_behind.GetValue()});
  // Managers and sub-managers are copied once every device stands; the others at once.
  auto* station = dynamic_cast<CVpnBaseManager*>(item->GetObject());
  const int copyPass = type == kTypeManager && station && !station->IsYrt() ? 2 : 1;
  if (pass != copyPass) return true;
  if (!host.CopyItem(item, target)) return notPlaced(GetTagName(), name, "the topology view refused the copy");
  return true;
}

// Finds the member in the topology tree and the domain in the domain tree, then drops one on the
// other through the host. The parent is part of the search because an object may have several
// copies, and the script means the one behind the given device.
bool CAddToDomainDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  const std::string& domainName = m_name.GetValue();
  const std::string& object = m_object.GetValue();
  if (isBehindDevice(m_behind) && !CZephDevice::FindByName(m_behind.GetValue()))
    return RefuseScript(IDS_SCRIPT_MEMBER_NOT_DEVICE, {m_behind.GetValue(), object, domainName});
  CXelTreeItem* domainItem = findNamedItem(host.DomainRoot(), domainName, kWalkDomains);
  if (!domainItem) return RefuseScript(IDS_SCRIPT_DOMAIN_UNDECLARED, {domainName});
  CXelTreeItem* root = host.TopologyRoot();
  std::string parent = m_behind.GetValue();
  if (!isBehindDevice(m_behind)) {
    // For an object on the internet the parent is the root item, searched under the name that the
    // tree gives it instead of the script's keyword. If there is no name the parent stays empty,
    // and findNamedItem then accepts any parent.
    const char* internet = root && root->GetObject() ? root->GetObject()->GetName() : nullptr;
    parent = internet ? internet : "";
  }
  CXelTreeItem* member =
      findNamedItem(root, object, kWalkDevices | kWalkHosts | kWalkManagers | kWalkClientGroups | kWalkQuilGroups, parent);
  if (!member) return RefuseScript(IDS_SCRIPT_MEMBER_MISSING, {object, parent, domainName});
  const std::uint32_t type = member->GetObjectTypeCode();
  // Of the items with the manager type only a CVpnYrt station may join a domain; the root manager
  // and the sub-managers are refused.
  auto* station = dynamic_cast<CVpnBaseManager*>(member->GetObject());
  if (type == kTypeManager && !(station && station->IsYrt()))
    return RefuseScript(IDS_SCRIPT_MEMBER_KIND, {object, domainName});
  // The drop is tried only if the host allows it, and either refusal gives the same message.
  if (!host.CanDropItem(member, domainItem) || !host.DropItem(member, domainItem))
    return RefuseScript(IDS_SCRIPT_DROP_REFUSED, {object, parent, domainName});
  return true;
}

namespace {

// Every name is followed by a blank, the last one included, so two names a and b give "a b ". An
// empty list gives an empty text.
std::string namesFollowedByBlank(const CParameterStringList& list) {
  std::string out;
  for (const auto& n : list.GetValues()) out += n + ' ';
  return out;
}

}  // namespace

// Places a device in one of the two special domains, then fills its A and B channels with the
// named objects. All names of both sides are checked against the model before the first drop, so
// an unknown name changes nothing in the trees.
bool CAddToSpecialDomainDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  const std::string& name = m_name.GetValue();
  const std::string& behind = m_behind.GetValue();
  const std::string command = GetTagName();
  if (behind != kSecurityInternet && !CZephDevice::FindByName(behind))
    return RefuseScript(IDS_SCRIPT_SPECIAL_NOT_DEVICE,
                        {behind, namesFollowedByBlank(m_objectA), namesFollowedByBlank(m_objectB), name});
  const bool ipsec = name == "ipsec_forwarding";
  for (const CParameterStringList* side : {&m_objectA, &m_objectB})
    for (const auto& n : side->GetValues()) {
      // A device fits either domain. The IPsec one also takes systems; the other takes the root
      // manager, a sub-manager or a CVpnYrt station.
      bool fits = CZephDevice::FindByName(n) != nullptr;
      if (ipsec) {
        fits = fits || CVpnSystem::FindByName(n);
      } else {
        CVpnManager* rootManager = GetRootManager();
        fits = fits || (rootManager && n == rootManager->GetName()) || CVpnSubManager::FindByName(n) ||
               CVpnYrt::FindByName(n);
      }
      if (!fits) return RefuseScript(IDS_SCRIPT_OBJECT_UNDECLARED, {n, command});
    }
  // The special domains appear in the tree under a text from the resources, so the keyword of the
  // script has to be translated before the search.
  const std::string shown = ScriptText::text(ipsec ? IDS_SCRIPT_SPECIAL_IPSEC : IDS_SCRIPT_SPECIAL_ADMIN);
  CXelTreeItem* special = findNamedItem(host.DomainRoot(), shown, kWalkTunnels | kWalkForwards);
  if (!special) return RefuseScript(IDS_SCRIPT_DOMAIN_UNDECLARED, {shown});
  CXelTreeItem* root = host.TopologyRoot();
  CXelTreeItem* device = findNamedItem(root, behind, kWalkDevices);
  if (!device) return RefuseScript(IDS_SCRIPT_SPECIAL_OBJECT_MISSING, {behind, name});
  // This drop comes before the channel search, which looks inside the special domain for channels
  // whose parent is this device.
  if (!host.DropItem(device, special)) return notPlaced(command, behind, "the domain view refused the drop on " + shown);
  // Holds the names by reference; the parameters are members of the command and outlive the loop.
  struct Channel {
    unsigned nameId;
    std::uint32_t walk;
    const CParameterStringList& names;
  };
  for (const Channel& c : {Channel{IDS_SCRIPT_CHANNEL_A, kWalkChannelsA, m_objectA},
                           Channel{IDS_SCRIPT_CHANNEL_B, kWalkChannelsB, m_objectB}}) {
    const std::string channelName = ScriptText::text(c.nameId);
    // The parent name is needed because channels of the same name can exist for several devices in
    // this domain.
    CXelTreeItem* channel = findNamedItem(special, channelName, c.walk, behind);
    if (!channel) return RefuseScript(IDS_SCRIPT_CHANNEL_MISSING, {channelName, behind});
    for (const auto& n : c.names.GetValues()) {
      CXelTreeItem* item = findNamedItem(root, n, kWalkDevices | kWalkHosts | kWalkManagers);
      if (!item) return RefuseScript(IDS_SCRIPT_SPECIAL_OBJECT_MISSING, {n, name});
      if (!host.DropItem(item, channel))
        return notPlaced(command, n, "the domain view refused the drop on " + channelName + " of " + behind);
    }
  }
  return true;
}

// ---- Device security policy --------------------------------------------------------------------------

namespace {

// The alarm mixin and pair of each alarm of the script's table.
enum class EAlarmPart { Net, NetZeph, Auth };
// Tells where one script alarm is kept: which base class of the device, and which pair inside it.
struct SAlarmPlace {
  EAlarmPart part;
  int pair;
};
// The index is the script's alarm number, so the order must match the alarms array of the
// parameters. It is not the order inside the classes: alarm 2 is pair 1 of NetZeph and alarm 3 is
// pair 0, and the Auth pairs start at 1.
constexpr SAlarmPlace kAlarmPlaces[SZephSecurityParameters::kAlarms] = {
    {EAlarmPart::Net, 0},     {EAlarmPart::Net, 1},  {EAlarmPart::NetZeph, 1}, {EAlarmPart::NetZeph, 0},
    {EAlarmPart::Net, 2},     {EAlarmPart::Net, 3},  {EAlarmPart::Net, 4},     {EAlarmPart::NetZeph, 2},
    {EAlarmPart::Auth, 1},    {EAlarmPart::Auth, 2}, {EAlarmPart::Auth, 3}};

// Hands the right base class of the device to fn. The three classes are different types, so
// callers pass a generic lambda, which is compiled once for each of them.
template <typename Fn>
void withAlarmPairs(CVpnDevice& d, EAlarmPart part, Fn fn) {
  switch (part) {
    case EAlarmPart::Net: fn(static_cast<CNetAlarms&>(d)); break;
    case EAlarmPart::NetZeph: fn(static_cast<CNetAlarmsZEPH&>(d)); break;
    case EAlarmPart::Auth: fn(static_cast<CAuthAlarms&>(d)); break;
  }
}

// An add list of the policy: its parameter, the device list, the host role and messages.
struct SServerList {
  // Both pointers are borrowed from the parameters and the device, so an entry is valid only while
  // those exist.
  const CParameterStringList* names;
  std::vector<std::string>* device;
  // A bit tested against the roles of the named system; no bit in common means the system is
  // refused for this list.
  std::uint32_t role;
  unsigned undeclared;
  // Set for the one list that a Halvex device does not take from a command.
  bool pathThrough;
};

// Writes each byte with three digits, highest byte first: 0x0A000001 becomes 010.000.000.001. That
// is 15 characters and the end mark, within the 20 of the buffer.
std::string threeDigitAddress(std::uint32_t a) {
  char text[20];
  std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", a >> 24 & 0xFF, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return text;
}

// The order of the values is that of the places in the message: the name first, then address and
// mask pairs, then manager, gateway and interface.
void showAddressesError(CZephDevice& d) {
  std::vector<std::string> args{d.GetName()};
  for (std::uint32_t v : {d.GetIpAddress(), d.GetIpMask(), d.GetInterfaceBAddress(), d.GetInterfaceBMask(),
                          d.GetIpsecAddress(), d.GetIpsecMask(), d.GetAdminAddress(), d.GetAdminMask(),
                          d.GetSupervisionAddress(), d.GetSupervisionMask(), d.GetAuditAddress(), d.GetAuditMask(),
                          d.GetManagerAddress(), d.GetGatewayToManager(),
                          static_cast<std::uint32_t>(d.GetInterfaceToManager())})
    args.push_back(threeDigitAddress(v));
  ShowScriptFormatted(IDS_SCRIPT_SECURITY_ADDRESSES, args);
}

// Applies one mask to both addresses, so the answer depends on whose mask the caller passes.
bool sameSubnet(std::uint32_t a, std::uint32_t b, std::uint32_t mask) { return (a & mask) == (b & mask); }

}  // namespace

// Binds the parameters that only the individual command has. With a device it also fills all
// values from its present state, the reverse of what the two passes do; with null the parameters
// stay unset for a script to fill.
CSetSecurityZephDescriptor::CSetSecurityZephDescriptor(int type, CZephDevice* device)
    : CZephSecurityDescriptor(type, false) {
  using K = EParamKind;
  Bind(TAG_REMOVE_PATH_THRU_SUPERVISOR, K::KeywordList, m_removePathThruSupervisors);
  Bind(TAG_REMOVE_GET_TRAP_SUPERVISOR, K::KeywordList, m_removeGetTrapSupervisors);
  Bind(TAG_REMOVE_SERVER_SYSLOG, K::KeywordList, m_removeSyslogServers);
  Bind(TAG_REMOVE_SERVER_DHCP, K::KeywordList, m_removeDhcpServers);
  Bind(TAG_REMOVE_SERVER_YRT_AUDIT, K::KeywordList, m_removeAuditServers);
  Bind(TAG_REMOVE_SERVER_SOFTWARE_UPDATE, K::KeywordList, m_removeUpdateServers);
  Bind(TAG_SECURITY_POLICY_PROFILE, K::Text, m_securityPolicyProfile);
  if (!device) return;
  SZephSecurityParameters& s = m_security;
  m_name.SetValue(device->GetName());
  // The device keeps its policies as the displayed text, so the comparison is with the resource
  // text and not with the keyword. A text other than the one tested gives the second keyword.
  s.xFlag.SetValue(device->m_xPolicy == ScriptText::text(IDS_SCRIPT_POLICY_DROP) ? "drop" : "forward");
  s.uFlag.SetValue(device->m_uPolicy == ScriptText::text(IDS_SCRIPT_POLICY_DROP) ? "drop" : "forward");
  s.sFlag.SetValue(device->m_sPolicy == ScriptText::text(IDS_SCRIPT_POLICY_VERIFY) ? "verify" : "don't_verify");
  if (device->IsHalvex())
    s.crlPolicy.SetValue(device->m_crlPolicy == ScriptText::text(IDS_SCRIPT_POLICY_STRICT) ? "strict" : "permissive");
  s.perso.SetValue(device->IsSmartCardMode() ? "smartcard" : "zrt");
  // If none of the three tests holds, the parameter stays unset.
  if (device->IsDes3Cryptography())
    s.optimized.SetValue("des3");
  else if (device->IsAesCryptography())
    s.optimized.SetValue("aes");
  else if (device->IsFullAesCryptography())
    s.optimized.SetValue("full_aes");
  if (device->IsZeph3() || device->IsMorlFamily()) s.cikMode.SetValue(device->GetCikMode() == 1 ? "nbx_cik" : "smartcard_cik");
  // These two lists are copied into locals while the others are read by reference. The locals must
  // stay alive until the loop below has added their names.
  std::vector<std::string> pathThrough, ocsp;
  device->GetSnmpSupervisors(pathThrough);
  device->GetOcspServers(ocsp);
  for (const auto& [list, names] :
       std::initializer_list<std::pair<CParameterStringList*, const std::vector<std::string>*>>{
           {&s.pathThruSupervisors, &pathThrough},
           {&s.getTrapSupervisors, &device->GetSupervisorServers()},
           {&s.syslogServers, &device->GetSyslogServers()},
           {&s.dhcpServers, &device->GetDhcpServers()},
           {&s.auditServers, &device->GetAuditServers()},
           {&s.updateServers, &device->GetUpdateServers()},
           {&s.ocspServers, &ocsp}})
    for (const auto& n : *names) list->AddValue(n);
  s.restrictMib2Access.SetValue(device->GetRestrictMib2Access() == 1 ? "yes" : "no");
  // Uses the same table as applyPass1, so each alarm is read from the pair it would be written to.
  for (int i = 0; i < SZephSecurityParameters::kAlarms; ++i)
    withAlarmPairs(*device, kAlarmPlaces[i].part, [&](auto& pairs) {
      s.alarms[static_cast<std::size_t>(i)].SetValues(pairs.GetCount(kAlarmPlaces[i].pair),
                                                      pairs.GetPeriod(kAlarmPlaces[i].pair));
    });
  for (int i = 0; i < SZephSecurityParameters::kFilters; ++i)
    s.filters[static_cast<std::size_t>(i)].SetValue(device->IsFilterApplied(i) ? "yes" : "no");
}

// Chooses the source of the values once, the command or its profile, and passes it to the pass in
// question. The profile is looked up again in each pass. A pass that succeeds writes its own
// journal record, so a command that passes both leaves two.
bool CSetSecurityZephDescriptor::Apply(int registry, int pass) {
  if (!m_afterProcessingStart) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  CZephDevice* device = CZephDevice::FindByName(m_name.GetValue());
  if (!device) return RefuseScript(IDS_SCRIPT_DEVICE_UNDECLARED, {m_name.GetValue(), GetTagName()});
  SecurityJournal journal(device);
  const SZephSecurityParameters* source = &m_security;
  bool fromProfile = false;
  if (m_securityPolicyProfile.IsSet()) {
    auto* profile = FindCommandByName<CSecurityZephProfileDescriptor>(
        TAG_CREATE_SECURITY_POLICY_ZEPH_PROFILE, m_securityPolicyProfile.GetValue(), registry, 2);
    if (!profile)
      return RefuseScript(IDS_SCRIPT_ZEPH_PROFILE, {m_securityPolicyProfile.GetValue(), m_name.GetValue()});
    source = &profile->m_security;
    // The passes need to know the origin because some rules differ: a profile brings no removals
    // and no OCSP servers, and has other limits on path-through supervisors and cryptography.
    fromProfile = true;
  }
  if (!(pass == 1 ? applyPass1(*device, *source, fromProfile) : applyPass2(*device, *source, fromProfile))) return false;
  journal.write("Set " + ScriptDeviceRecordName(*device) + " Properties");
  return true;
}

// Stores policies, server lists, alarms and filters. The order for the lists is clear, add,
// remove, and it must be kept: additions would be lost by a later clear, and a removal may name a
// server that this command adds.
bool CSetSecurityZephDescriptor::applyPass1(CZephDevice& device, const SZephSecurityParameters& s, bool fromProfile) {
  const std::string tag = GetTagName();
  // An unset parameter leaves the field as it is. Otherwise the field receives a resource text,
  // the first for the keyword given and the second for any other value.
  auto policy = [](const CParameterString& p, std::string& field, const char* first, unsigned firstId, unsigned otherId) {
    if (p.IsSet()) field = ScriptText::text(p.GetValue() == first ? firstId : otherId);
  };
  policy(s.xFlag, device.m_xPolicy, "drop", IDS_SCRIPT_POLICY_DROP, IDS_SCRIPT_POLICY_FORWARD);
  policy(s.uFlag, device.m_uPolicy, "drop", IDS_SCRIPT_POLICY_DROP, IDS_SCRIPT_POLICY_FORWARD);
  policy(s.sFlag, device.m_sPolicy, "verify", IDS_SCRIPT_POLICY_VERIFY, IDS_SCRIPT_POLICY_DONT_VERIFY);
  policy(s.crlPolicy, device.m_crlPolicy, "strict", IDS_SCRIPT_POLICY_STRICT, IDS_SCRIPT_POLICY_PERMISSIVE);
  // With every command after the start instruction, the script replaces the device's lists.
  if (!HasEarlyCommands()) {
    // After this a removal can match only names added by the same command.
    for (auto* list : {&device.GetSnmpSupervisorList(), &device.GetSupervisorServers(), &device.GetSyslogServers(),
                       &device.GetDhcpServers(), &device.GetAuditServers(), &device.GetUpdateServers()})
      list->clear();
    // A profile supplies no OCSP servers, so clearing the list here would lose names with nothing
    // to replace them.
    if (!fromProfile) device.GetOcspServerList().clear();
  }
  // Stands in for the OCSP list when the values come from a profile. It has to be a named variable
  // because the table keeps its address.
  const CParameterStringList none;
  // Roles are single bits, and both supervisor lists ask for the same one. The undeclared message
  // differs between supervisors and hosts.
  const SServerList lists[] = {
      {&s.pathThruSupervisors, &device.GetSnmpSupervisorList(), 8, IDS_SCRIPT_SUPERVISOR_UNDECLARED, true},
      {&s.getTrapSupervisors, &device.GetSupervisorServers(), 8, IDS_SCRIPT_SUPERVISOR_UNDECLARED, false},
      {&s.syslogServers, &device.GetSyslogServers(), 2, IDS_SCRIPT_HOST_UNDECLARED, false},
      {&s.dhcpServers, &device.GetDhcpServers(), 4, IDS_SCRIPT_HOST_UNDECLARED, false},
      {&s.auditServers, &device.GetAuditServers(), 32, IDS_SCRIPT_HOST_UNDECLARED, false},
      {&s.updateServers, &device.GetUpdateServers(), 16, IDS_SCRIPT_HOST_UNDECLARED, false},
      {fromProfile ? &none : &s.ocspServers, &device.GetOcspServerList(), 64, IDS_SCRIPT_HOST_UNDECLARED, false}};
  for (const SServerList& l : lists) {
    // Names are collected first, so a refusal within one list leaves that list of the device
    // without a part of the new names. Lists handled earlier are already stored.
    std::vector<std::string> accepted;
    for (const auto& n : l.names->GetValues()) {
      CVpnSystem* h = CVpnSystem::FindByName(n);
      if (!h) return RefuseScript(l.undeclared, {n, tag});
      if (!(h->GetRoles() & l.role)) return RefuseScript(IDS_SCRIPT_ROLE_MISSING, {n, tag, GetSecurityFeatureName(l.role)});
      // A name from the command is skipped with a message on this model, and the rest of the
      // command goes on. Names from a profile are not stopped here.
      if (l.pathThrough && !fromProfile && device.IsHalvex()) {
        ShowScriptMessage(IDS_SCRIPT_PATH_THRU_HALVEX, {n, device.GetName()});
        continue;
      }
      accepted.push_back(n);
    }
    // Role 4 is the DHCP entry of the table. The router mode matters only if there is a server to
    // add, so an empty list passes in any mode.
    if (l.role == 4 && !accepted.empty() && !device.IsRouterMode())
      return RefuseScript(IDS_SCRIPT_DHCP_ROUTER_MODE, {m_name.GetValue(), tag});
    // Names already in the device's list are not added again, which keeps repeated commands from
    // making it grow.
    for (const auto& n : accepted)
      if (std::find(l.device->begin(), l.device->end(), n) == l.device->end()) l.device->push_back(n);
  }
  // Removals come after the additions.
  if (!fromProfile)
    for (const auto& [names, list] :
         std::initializer_list<std::pair<const CParameterStringList*, std::vector<std::string>*>>{
             {&m_removePathThruSupervisors, &device.GetSnmpSupervisorList()},
             {&m_removeGetTrapSupervisors, &device.GetSupervisorServers()},
             {&m_removeSyslogServers, &device.GetSyslogServers()},
             {&m_removeDhcpServers, &device.GetDhcpServers()},
             {&m_removeAuditServers, &device.GetAuditServers()},
             {&m_removeUpdateServers, &device.GetUpdateServers()}})
      for (const auto& n : names->GetValues()) {
        // One entry is erased and the search starts afresh for the next name, so no iterator is
        // used after erase. A name not in the list refuses the command.
        auto it = std::find(list->begin(), list->end(), n);
        if (it == list->end()) return RefuseScript(IDS_SCRIPT_SERVER_TO_REMOVE, {n, m_name.GetValue()});
        list->erase(it);
      }
  if (s.restrictMib2Access.IsSet()) device.SetRestrictMib2Access(yesNo(s.restrictMib2Access));
  for (int i = 0; i < SZephSecurityParameters::kAlarms; ++i) {
    const CParameterDoubleInt& a = s.alarms[static_cast<std::size_t>(i)];
    // Only alarms that the script gives are written; both numbers of a pair are replaced together.
    if (a.IsSet())
      withAlarmPairs(device, kAlarmPlaces[i].part,
                     [&](auto& pairs) { pairs.SetPair(kAlarmPlaces[i].pair, a.GetFirst(), a.GetSecond()); });
  }
  for (int i = 0; i < SZephSecurityParameters::kFilters; ++i) {
    const CParameterString& f = s.filters[static_cast<std::size_t>(i)];
    if (f.IsSet()) device.SetFilterApplied(i, f.GetValue() == "yes");
  }
  return true;
}

// Handles the personalisation, the cryptography and the CIK mode. Its tests read the device's
// domains and its manager and administration addresses, which other commands set, some of them in
// pass 1. The personalisation comes first because the des3 branch further down asks whether the
// device is in smart card mode.
bool CSetSecurityZephDescriptor::applyPass2(CZephDevice& device, const SZephSecurityParameters& s, bool fromProfile) {
  if (s.perso.IsSet()) {
    const std::string& v = s.perso.GetValue();
    // Two model families have a single permitted value each, and the message names it. The other
    // models accept both.
    if (device.IsZeph() && v != "smartcard") return refusePlain(IDS_SCRIPT_PERSO_VALUE, {v, "perso", "smartcard"});
    if (device.IsMorlFamily() && v != "zrt") return refusePlain(IDS_SCRIPT_PERSO_VALUE, {v, "perso", "zrt"});
    if (v == "zrt") {
      device.SetPersoMode(0);
    } else {
      // The device must reach its manager from its administration subnet.
      const std::uint32_t admin = device.GetAdminAddress(), mask = device.GetAdminMask();
      const std::uint32_t gateway = device.GetGatewayToManager();
      const bool reachable = gateway == 0 ? sameSubnet(device.GetManagerAddress(), admin, mask)
                                          : sameSubnet(gateway, admin, mask);
      if (!reachable) {
        ShowScriptMessage(gateway == 0 ? IDS_SCRIPT_GATEWAY_NEEDED : IDS_SCRIPT_GATEWAY_MISMATCH, {}, true);
        showAddressesError(device);
        return false;
      }
      device.SetPersoMode(1);
    }
  }
  if (s.optimized.IsSet()) {
    const std::string& v = s.optimized.GetValue();
    // Stays null for the models without a fixed value, which then go on to the tests of each
    // keyword.
    const char* required = nullptr;
    if (device.IsZeph())
      required = "des3";
    else if (device.IsZeph3())
      required = "full_aes";
    else if (device.IsMorlFamily())
      required = fromProfile ? "aes" : device.IsMorlPlusMode() == 1 ? "full_aes" : "aes";
    if (required && v != required) return refusePlain(IDS_SCRIPT_PERSO_VALUE, {v, "optimized", required});
    if (v == "des3") {
      // Two conditions guard des3: smart card mode, and no membership in a domain of type 7 or 5.
      // They are tested before the setter, so a refusal leaves the cryptography as it was.
      if (!device.IsSmartCardMode()) return refusePlain(IDS_SCRIPT_PERSO_VALUE, {"des3", "optimized", "aes"});
      if (IsDeviceInDomainOfType(&device, 7) || IsDeviceInDomainOfType(&device, 5))
        return RefuseScript(IDS_SCRIPT_DES3_IN_AES, {device.GetName()});
      device.SetDes3Cryptography();
    } else if (v == "aes") {
      device.SetAesCryptography();
    } else {
      // The mirror of the des3 test, with domain types 6 and 4. The aes branch above has no domain
      // condition.
      if (IsDeviceInDomainOfType(&device, 6) || IsDeviceInDomainOfType(&device, 4))
        return RefuseScript(IDS_SCRIPT_DES3_DOMAIN, {device.GetName()});
      device.SetFullAesCryptography();
    }
  }
  if (s.cikMode.IsSet()) {
    // This model has one permitted CIK mode, and another value is refused before either setter is
    // reached.
    if (device.IsZeph() && s.cikMode.GetValue() != "nbx_cik") return refusePlain(IDS_SCRIPT_INVALID_PARAMETER, {"cik_mode"});
    if (s.cikMode.GetValue() == "nbx_cik")
      device.SetCikModeNbx();
    else
      device.SetCikModeSmartCard();
  }
  return true;
}

// ---- Hosts and stations ------------------------------------------------------------------------------

bool CSetSecurityHostDescriptor::Apply(int registry, int pass) {
  // Sets the policy on every system of the given name, with values from the command or from its
  // profile. A level or OCSP value that is not given is reset to a default, while the port filter
  // is touched only if the script has a port list.
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  const std::string& name = m_name.GetValue();
  CVpnSystem* found = CVpnSystem::FindByName(name);
  if (!found) return RefuseScript(IDS_SCRIPT_HOST_UNDECLARED, {name, GetTagName()});
  SecurityJournal journal(found);
  // Points to the shared base class, so the code below reads a command and a profile in the same
  // way.
  const CHostSecurityDescriptor* source = this;
  if (m_securityPolicyProfile.IsSet()) {
    source = FindCommandByName<CSecurityHostProfileDescriptor>(TAG_CREATE_SECURITY_POLICY_HOST_PROFILE,
                                                               m_securityPolicyProfile.GetValue(), registry, 2);
    if (!source) return RefuseScript(IDS_SCRIPT_HOST_PROFILE, {m_securityPolicyProfile.GetValue(), name});
  }
  // Level 9 is stored when the source has none, so a repeated command without a level replaces an
  // earlier one.
  const auto level = static_cast<std::uint16_t>(
      source->m_securityLevel.IsSet() ? ParseMinimalSecurityKeyword(source->m_securityLevel.GetValue()) : 9);
  bool matched = false;
  // Several systems can bear the name, and all of them receive the values. The journal describes
  // only the one found first.
  for (CVpnSystem* s : CVpnSystem::FindAllInConfigByName(name)) {
    matched = true;
    s->SetMinimalSecurity(level);
    if (!source->m_portListType.empty()) {
      CPortList& ports = s->GetPortFilter();
      ports.allowed = source->m_portListType == "allowed" ? 1 : 0;
      // Ports join those already in the filter and duplicates are left out, so two commands add
      // up. The allowed mark, by contrast, is replaced for the whole filter.
      for (int p : source->m_portList.GetValues()) ports.AddUnique(static_cast<std::uint16_t>(p));
    }
    // A missing port becomes 0 and a missing resource an empty text, which erases what an earlier
    // command had set.
    const int port = source->m_ocspServerPort.IsSet() ? ParseDecimal(source->m_ocspServerPort.GetValue()) : 0;
    s->SetOcspPortNumber(static_cast<std::uint32_t>(port));
    s->SetOcspUrl(source->m_ocspServerRessource.IsSet() ? source->m_ocspServerRessource.GetValue() : std::string());
  }
  if (matched) host.SetModified();
  journal.write(found->IsSubnet() ? "Set Subnet Properties" : "Set System Properties");
  return true;
}

// Looks for the station first as the root manager, then among the sub-managers, so the root wins
// if both bear the name. The journal record is written even when nothing was given to change, but
// the modified mark is set only with a new value.
bool CSetSecurityManagerDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  const std::string& name = m_name.GetValue();
  CVpnBaseManager* station = nullptr;
  if (CVpnManager* root = GetRootManager(); root && name == root->GetName())
    station = root;
  else
    station = CVpnSubManager::FindByName(name);
  if (!station) return RefuseScript(IDS_SCRIPT_MANAGER_UNDECLARED, {name, GetTagName()});
  SecurityJournal journal(station);
  if (m_securized.IsSet()) {
    station->SetSecurized(yesNo(m_securized));
    host.SetModified();
  }
  journal.write("Set Manager Properties");
  return true;
}

// ---- QoS rules --------------------------------------------------------------------------------------

namespace {

// Builds a rule from the fields that the script gives; the others keep the defaults of QoSRule.
// Adding and deleting both use it, so the same text in both commands gives equal rules.
QoSRule buildQosRule(const CQosRuleDescriptor& d) {
  QoSRule rule;
  auto address = [](const CParameterString& p, std::int32_t& field) {
    std::uint32_t v = 0;
    if (p.IsSet() && ParseScriptAddressText(p.GetValue(), v)) field = static_cast<std::int32_t>(v);
  };
  address(d.m_ipAddrSource, rule.sourceAddress);
  address(d.m_ipMaskSource, rule.sourceMask);
  address(d.m_ipAddrDestination, rule.destinationAddress);
  address(d.m_ipMaskDestination, rule.destinationMask);
  if (d.m_portSourceRange.IsSet()) rule.sourcePortLow = d.m_portSourceRange.GetFirst(), rule.sourcePortHigh = d.m_portSourceRange.GetSecond();
  if (d.m_portDestinationRange.IsSet())
    rule.destinationPortLow = d.m_portDestinationRange.GetFirst(), rule.destinationPortHigh = d.m_portDestinationRange.GetSecond();
  if (d.m_protocol.IsSet()) rule.protocol = ParseProtocolKeyword(d.m_protocol.GetValue());
  if (d.m_dscpCode.IsSet()) rule.dscp = d.m_dscpCode.GetValue();
  return rule;
}

// Compares all ten fields for equality, with no notion of one range or subnet containing another.
bool sameQosRule(const QoSRule& a, const QoSRule& b) {
  return a.sourceAddress == b.sourceAddress && a.sourceMask == b.sourceMask && a.sourcePortLow == b.sourcePortLow &&
         a.sourcePortHigh == b.sourcePortHigh && a.destinationAddress == b.destinationAddress &&
         a.destinationMask == b.destinationMask && a.destinationPortLow == b.destinationPortLow &&
         a.destinationPortHigh == b.destinationPortHigh && a.protocol == b.protocol && a.dscp == b.dscp;
}

}  // namespace

bool CQosRuleDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  // Added at the end, so the rules keep the order of the script. Equal rules are not looked for,
  // and a repeated command adds a second copy.
  host.QosRules().AddTail(buildQosRule(*this));
  return true;
}

bool CQosRuleDeleteDescriptor::Apply(int, int pass) {
  if (!m_afterProcessingStart || pass != 1) return true;
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  const QoSRule rule = buildQosRule(*this);
  auto& rules = host.QosRules().Rules();
  // Removes all equal rules, repeated ones included, and keeps the order of the rest. A rule for
  // ports 80 to 90 stays when the command says 80 to 85, and the command succeeds even if nothing
  // matches.
  rules.erase(std::remove_if(rules.begin(), rules.end(), [&](const QoSRule& r) { return sameQosRule(r, rule); }),
              rules.end());
  return true;
}
