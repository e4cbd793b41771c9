// The export of the topology into script commands: the topology view's objects, the VRRP groups,
// the domain view's domains and special domains and the QoS rules, each command made once.
#include "scripts/export.h"

#include <algorithm>
#include <memory>

#include "app/quendalapp.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "network/vrrpgroups.h"
#include "resource.h"
#include "scripts/applyhost.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// Added to the member walk's mask in addDomain. The topology and domain walks carry the same low
// bit inside their literals, while the two forwarding walks pass 0x20000 without it.
constexpr std::uint32_t kWalkDeep = 0x1;

// Travels through the void pointer of the tree walks, so that every callback reaches the same
// registry number and refusal flag. The results of the walks are not looked at, so refused is how
// a stop deep in a tree becomes known to BuildExportDescriptors.
struct SExportContext {
  int registry = 1;
  bool refused = false;
};

std::string dotted(std::uint32_t address) { return FormatScriptAddress(address); }

// A null object and an object with a null name both give the empty string, which setBehind in turn
// leaves unset.
std::string nameOf(const CXelObject* o) { return o && o->GetName() ? o->GetName() : std::string(); }

// Null for a null item, for an item at the top of its tree and for a parent item that holds no
// object. Callers test the result before asking for its type.
CXelObject* parentObject(CXelTreeItem* item) {
  CXelTreeItem* parent = item ? item->GetParent() : nullptr;
  return parent ? parent->GetObject() : nullptr;
}

// The name of the device the item stands under; empty when its parent is no device.
std::string deviceBehind(CXelTreeItem* item) {
  CXelObject* p = parentObject(item);
  return p && p->GetTypeCode() == kTypeDevice ? nameOf(p) : std::string();
}

// A value the scripts cannot carry back: the message names the object; the export stops.
int refuse(SExportContext& c, const std::string& object, const std::string& reason) {
  // The 0 is what the walk callbacks hand back to end their walk. Functions returning bool write
  // "refuse(...), false" to turn the same call into their own failure value.
  ShowScriptMessage(IDS_SCRIPT_EXPORT_REFUSED, {object, reason});
  c.refused = true;
  return 0;
}

// A name or comments text that the reader would take for a tag.
bool isTagText(const std::string& text) { return !text.empty() && g_Tags.GetTagId(text) >= 0; }

// The reader's characterRun refuses any value that is a tag name, so an object named like a tag
// would give a script that cannot be read back. The check comes before any command is made for the
// object.
bool checkTexts(SExportContext& c, CXelObject* object) {
  const std::string name = nameOf(object);
  if (isTagText(name)) return refuse(c, name, "its name is a script tag"), false;
  if (auto* vpn = dynamic_cast<CVpnObject*>(object); vpn && isTagText(vpn->GetComments()))
    return refuse(c, name, "its comments are a script tag"), false;
  return true;
}

// Hands the command over to the list of its own type and returns a plain pointer for further
// filling. The list owns the command from then on, so the pointer must not be deleted and holds
// only while the command stays in the registry. The pointer is taken before the move, which
// empties the unique_ptr.
template <typename T>
T* addCommand(std::unique_ptr<T> command, int registry) {
  T* raw = command.get();
  raw->m_afterProcessingStart = 1;
  GetDescriptorList(raw->GetType(), registry)->push_back(std::move(command));
  return raw;
}

// An object that is no CVpnObject, or one with empty comments, leaves the parameter unset instead
// of setting it to an empty text.
void setComments(CParameterString& p, CXelObject* object) {
  if (auto* vpn = dynamic_cast<CVpnObject*>(object); vpn && !vpn->GetComments().empty()) p.SetValue(vpn->GetComments());
}

// The parameter stays unset for an object that stands behind nothing, so the command differs from
// one that names an empty parent.
void setBehind(CParameterString& p, const std::string& behind) {
  if (!behind.empty()) p.SetValue(behind);
}

// ---- Hosts and stations ----------------------------------------------------------------------------

void hostSecurity(CSetSecurityHostDescriptor& d, CVpnSystem& s, bool host) {
  // Called for hosts and subnets alike. The port filter is written as one list plus a word saying
  // whether the listed ports are allowed or forbidden; the OCSP port and resource go with a single
  // host only.
  d.m_securityLevel.SetValue(FormatMinimalSecurityKeyword(s.GetMinimalSecurity()));
  CPortList& ports = s.GetPortFilter();
  d.m_portListType = ports.allowed ? "allowed" : "forbidden";
  for (std::uint16_t p : ports.ports) d.m_portList.AddValue(p);
  // A forbidding filter without ports still carries its type.
  if (!ports.allowed) d.m_portList.MarkSet();
  if (host) {
    d.m_ocspServerPort.SetValue(std::to_string(s.GetOcspPortNumber()));
    d.m_ocspServerRessource.SetValue(s.GetOcspUrl());
  }
}

// Stands for a further place of an object that already has its create command. The kind is the
// type tag of that create command, and a null mask leaves the second text unset, as for hosts and
// stations.
void addCopy(SExportContext& c, const std::string& name, const std::string& behind, std::uint32_t address,
             const std::uint32_t* mask, int kind) {
  auto copy = std::make_unique<CCopyDescriptor>(TAG_COPY);
  copy->m_name.SetValue(name);
  setBehind(copy->m_behind, behind);
  copy->m_text1.SetValue(dotted(address));
  if (mask) copy->m_text2.SetValue(dotted(*mask));
  copy->SetObjectType(kind);
  addCommand(std::move(copy), c.registry);
}

// The first place of a name in the tree makes the create command and the host's security command;
// a later place makes just a copy with its own parent and address. The "any" system is passed over
// without a command, and the walk goes on.
int addHost(SExportContext& c, CXelTreeItem* item, CVpnSystem& s) {
  if (s.IsAnySystem()) return 1;
  if (!checkTexts(c, &s)) return 0;
  const std::string name = nameOf(&s);
  const std::string behind = deviceBehind(item);
  const bool host = s.GetRawMask() == 0xFFFFFFFFu;
  const std::uint32_t mask = s.GetRawMask();
  const int type = host ? TAG_CREATE_SYSTEM : TAG_CREATE_SUBNET;
  // Starts as null because the lookup reports its find through this reference.
  CObjDescriptorHeader* existing = nullptr;
  FindDescriptorByName(*GetDescriptorList(type, c.registry), name, existing);
  if (existing) {
    addCopy(c, name, behind, s.GetAddress(), host ? nullptr : &mask, type);
    return 1;
  }
  if (host) {
    auto d = std::make_unique<CSystemDescriptor>(TAG_CREATE_SYSTEM);
    d->m_name.SetValue(name);
    setBehind(d->m_behind, behind);
    d->m_ipAddr.SetValue(dotted(s.GetAddress()));
    std::vector<std::string> roles;
    AddObjectRoleKeywords(s.GetRoles(), roles);
    for (const auto& r : roles) d->m_objectRole.AddValue(r);
    setComments(d->m_comments, &s);
    addCommand(std::move(d), c.registry);
  } else {
    auto d = std::make_unique<CSubnetDescriptor>(TAG_CREATE_SUBNET);
    d->m_name.SetValue(name);
    setBehind(d->m_behind, behind);
    d->m_ipAddr.SetValue(dotted(s.GetAddress()));
    d->m_ipMask.SetValue(dotted(mask));
    setComments(d->m_comments, &s);
    addCommand(std::move(d), c.registry);
  }
  // The security policy is a command of its own, keyed by name, and is made only when none for
  // this name is in the registry yet.
  if (!FindCommandByName<CSetSecurityHostDescriptor>(TAG_SET_SECURITY_POLICY_HOST, name, c.registry, 1)) {
    auto d = std::make_unique<CSetSecurityHostDescriptor>(TAG_SET_SECURITY_POLICY_HOST);
    d->m_name.SetValue(name);
    hostSecurity(*d, s, host);
    addCommand(std::move(d), c.registry);
  }
  return 1;
}

// Works like addHost for managers, but without a security command. A manager that is neither the
// root manager, a submanager nor a Yrt gets no command and does not stop the walk.
int addStation(SExportContext& c, CXelTreeItem* item, CVpnBaseManager& m) {
  int type;
  // The root manager is recognised by identity, before the other kinds are asked, so it gets the
  // manager command whatever its other flags say.
  if (&m == GetRootManager())
    type = TAG_CREATE_MANAGER;
  else if (m.IsSubManager())
    type = TAG_CREATE_SUBMANAGER;
  else if (m.IsYrt())
    type = TAG_CREATE_YRT;
  else
    return 1;
  if (!checkTexts(c, &m)) return 0;
  const std::string name = nameOf(&m);
  // Under the Internet (the view's root) a station stands behind nothing.
  CXelObject* parent = parentObject(item);
  // True when the item is the root or a direct child of it, that is, when no grandparent exists.
  // For root > X > station the parent X is named, provided it is not the Internet; for root >
  // station nothing is. Unlike deviceBehind, a parent that is no device counts too.
  const bool underRoot = !item->GetParent() || !item->GetParent()->GetParent();
  const std::string behind =
      parent && !underRoot && parent->GetTypeCode() != kTypeInternet ? nameOf(parent) : std::string();
  CObjDescriptorHeader* existing = nullptr;
  FindDescriptorByName(*GetDescriptorList(type, c.registry), name, existing);
  if (existing) {
    addCopy(c, name, behind, m.GetAddress(), nullptr, type);
    return 1;
  }
  // Held by the common base so that the shared fields are filled once. addCommand still finds the
  // right list, as it asks the object for its type instead of using the static class.
  std::unique_ptr<CStationDescriptor> d;
  if (type == TAG_CREATE_MANAGER)
    d = std::make_unique<CManagerDescriptor>(type);
  else if (type == TAG_CREATE_SUBMANAGER)
    d = std::make_unique<CSubmanagerDescriptor>(type);
  else
    d = std::make_unique<CYrtDescriptor>(type);
  d->m_name.SetValue(name);
  setBehind(d->m_behind, behind);
  d->m_ipAddr.SetValue(dotted(m.GetAddress()));
  d->m_timeout.SetValue(static_cast<int>(m.GetAcknowledgementTimeout()));
  d->m_numberOfAttempts.SetValue(static_cast<int>(m.GetNumberOfAttempts()));
  setComments(d->m_comments, &m);
  addCommand(std::move(d), c.registry);
  return 1;
}

// ---- Devices ---------------------------------------------------------------------------------------

void deviceMode(CTDeviceDescriptor& d, CZephDevice& device) {
  // The installed state wins over the mode number. A device that is not installed and has a mode
  // other than 0 or 1 leaves the parameter unset.
  if (device.IsInstalled())
    d.m_mode.SetValue("installed");
  else if (device.GetMode() == 0)
    d.m_mode.SetValue("uninstalled");
  else if (device.GetMode() == 1)
    d.m_mode.SetValue("transparent");
  d.m_mtu.SetValue(device.m_mtu);
  d.m_compress.SetValue(FormatYesNoKeyword(device.GetCompression()));
  setComments(d.m_comments, &device);
}

// The values pair by index with the parameters from InterfaceAddresses(), so both must keep the
// same order, each address followed by its mask. The loop runs over the parameters; a longer
// parameter list needs a longer array here, or the loop would read past its end.
void deviceAddresses(CTDeviceDescriptor& d, CZephDevice& device) {
  const std::uint32_t v[12] = {device.GetIpAddress(),          device.GetIpMask(),
                               device.GetInterfaceBAddress(),  device.GetInterfaceBMask(),
                               device.GetIpsecAddress(),       device.GetIpsecMask(),
                               device.GetAdminAddress(),       device.GetAdminMask(),
                               device.GetSupervisionAddress(), device.GetSupervisionMask(),
                               device.GetAuditAddress(),       device.GetAuditMask()};
  auto params = d.InterfaceAddresses();
  for (std::size_t i = 0; i < params.size(); ++i) params[i]->SetValue(dotted(v[i]));
}

// The routes and VLANs of a device; false after the refusal of one the scripts cannot carry.
bool networkSettings(SExportContext& c, CZephDevice& device, bool vlans) {
  // Makes at most one network command for a device name, and none when there is nothing to carry.
  // The caller says through vlans whether this model's command takes VLANs; when it is false,
  // VLANs neither count as content nor get written.
  const std::string name = nameOf(&device);
  const bool halvex = device.IsHalvex();
  // Tested before the early returns, so a Halvex device with VLANs is refused even when it has no
  // routes.
  if (halvex && !device.GetVlans().empty())
    return refuse(c, name, "the VLANs of a Halvex device are set on its ports"), false;
  const bool withVlans = vlans && !device.GetVlans().empty();
  if (device.GetRoutes().empty() && !withVlans) return true;
  if (FindCommandByName<CSetNetworkZephDescriptor>(TAG_SET_NETWORK_ZEPH, name, c.registry, 1)) return true;
  auto d = std::make_unique<CSetNetworkZephDescriptor>(TAG_SET_NETWORK_ZEPH);
  d->m_name.SetValue(name);
  for (const CNetworkRoute& r : device.GetRoutes()) {
    CRoute route;
    // The stored order is destination, gateway, netmask, interface, whereas the command is filled
    // with the netmask before the gateway. Hence the indexes 0, 2, 1.
    route.SetDestination(dotted(r.fields[0]));
    route.SetNetmask(dotted(r.fields[2]));
    route.SetGateway(dotted(r.fields[1]));
    if (halvex) {
      // A Halvex route keeps its interface as a number: a stored 3 is written as "3". On the other
      // models the same 3 is refused below, because only 1 and 2 have a letter.
      route.SetInterface(std::to_string(r.fields[3]));
    } else {
      if (r.fields[3] != 1 && r.fields[3] != 2)
        return refuse(c, name, "route " + route.GetDestination() + " leaves through interface " +
                                   std::to_string(r.fields[3]) + ", neither A nor B"),
               false;
      route.SetInterface(FormatInterfaceKeyword(static_cast<int>(r.fields[3])));
    }
    d->m_addRoutes.AddRoute(route);
  }
  if (withVlans)
    for (const CVlan& v : device.GetVlans()) {
      CVLan vlan;
      vlan.SetNumber(std::to_string(v.m_number));
      vlan.SetAddress(dotted(v.m_address));
      vlan.SetNetMask(dotted(v.m_mask));
      d->m_addVlans.AddValue(vlan);
    }
  // The command joins the registry once all routes have been accepted. A refusal inside the loop
  // destroys the half-filled one with its unique_ptr.
  addCommand(std::move(d), c.registry);
  return true;
}

// The device's security policy; false after the refusal of an alarm period the scripts lack.
bool securityPolicy(SExportContext& c, CZephDevice& device) {
  const std::string name = nameOf(&device);
  const int type = device.IsHalvex() ? TAG_SET_SECURITY_POLICY_HALVEX : TAG_SET_SECURITY_POLICY_ZEPH;
  if (FindCommandByName<CSetSecurityZephDescriptor>(type, name, c.registry, 1)) return true;
  // The constructor takes the device and fills the policy from it; the code below adds only the
  // name. The Halvex variant is held through its base class, and the type passed in keeps it in
  // its own list.
  std::unique_ptr<CSetSecurityZephDescriptor> d =
      device.IsHalvex() ? std::make_unique<CSetSecurityOsmalDescriptor>(type, &device)
                        : std::make_unique<CSetSecurityZephDescriptor>(type, &device);
  // Checked on the built command, before it is added. Alarms that are not set are passed over; a
  // set one needs a period that has a keyword, as the script has no way to write a free number of
  // seconds.
  for (const auto& alarm : d->m_security.alarms)
    if (alarm.IsSet() && FormatPeriodKeyword(alarm.GetSecond()).empty())
      return refuse(c, name, "an alarm period of " + std::to_string(alarm.GetSecond()) +
                                 " seconds is none of the script's periods"),
             false;
  d->m_name.SetValue(name);
  addCommand(std::move(d), c.registry);
  return true;
}

// Writes up to three commands for a device: its creation, its network settings and its security
// policy. Models outside the range from ModelZeph to ModelHalvex are passed over. A name met again
// makes no copy command, unlike hosts and stations.
int addDevice(SExportContext& c, CXelTreeItem* item, CZephDevice& device) {
  const int model = device.GetDeviceModel();
  if (model < ModelZeph || model > ModelHalvex) return 1;
  if (!checkTexts(c, &device)) return 0;
  const std::string name = nameOf(&device);
  const std::string behind = deviceBehind(item);
  const bool smartCard = device.IsSmartCardMode();
  if (model == ModelHalvex) {
    COsmalDevice* halvex = HalvexObjectOf(&device);
    if (!halvex) return refuse(c, name, "it is of model Halvex but holds no Halvex port configuration");
    // An existing Halvex command is filled in again at each visit, whereas the other models below
    // skip a command that is already there. At a later visit without a parent device, setBehind
    // keeps the parent set earlier.
    COsmalDescriptor* d = FindOsmalDescriptor(name, c.registry, 1);
    if (!d) {
      // Named before it joins the list, as the lookups index it then.
      auto made = std::make_unique<COsmalDescriptor>(TAG_CREATE_HALVEX, halvex);
      made->m_name.SetValue(name);
      d = addCommand(std::move(made), c.registry);
    }
    d->m_name.SetValue(name);
    setBehind(d->m_behind, behind);
    // The way to the manager is written only in smart card mode, and a gateway of 0 counts as
    // none.
    if (smartCard) {
      d->m_managerIpAddr.SetValue(dotted(device.GetManagerAddress()));
      if (device.GetGatewayToManager()) d->m_gatewayAddrToManager.SetValue(dotted(device.GetGatewayToManager()));
    }
    deviceMode(*d, device);
    // The short circuit matters: once the network settings are refused, the policy is not tried,
    // so one object gives one message.
    if (!networkSettings(c, device, true) || !securityPolicy(c, device)) return 0;
    return 1;
  }
  const bool zeph = model <= ModelZeph3;
  // The tag is reached by offset, which holds only while the tag numbers of each family follow one
  // another in the order of its models. ModelMorl itself gives TAG_CREATE_MORL + 0, the next model
  // TAG_CREATE_MORL + 1.
  const int type = zeph ? TAG_CREATE_ZEPH + (model - ModelZeph) : TAG_CREATE_MORL + (model - ModelMorl);
  if (!CTDeviceDescriptor::FindByName(type, name, c.registry, 1)) {
    std::unique_ptr<CTDeviceDescriptor> d;
    // Only the Zeph family has parameters for reaching the manager, only the Morl family has the
    // plus mode. Each is filled through its own class before the pointer is moved to the common
    // base.
    if (zeph) {
      auto z = std::make_unique<CZephFamilyDescriptor>(type);
      if (smartCard) {
        z->m_managerIpAddr.SetValue(dotted(device.GetManagerAddress()));
        if (device.GetGatewayToManager()) z->m_gatewayAddrToManager.SetValue(dotted(device.GetGatewayToManager()));
        z->m_interfaceToManager.SetValue(FormatInterfaceKeyword(device.GetInterfaceToManager()));
      } else if (model != ModelZeph) {
        // Outside smart card mode, each model of the family but ModelZeph itself states interface
        // B; ModelZeph leaves it unset.
        z->m_interfaceToManager.SetValue("B");
      }
      d = std::move(z);
    } else {
      auto m = std::make_unique<CMorlFamilyDescriptor>(type);
      m->m_morlPlusMode.SetValue(FormatYesNoKeyword(device.IsMorlPlusMode()));
      d = std::move(m);
    }
    d->m_name.SetValue(name);
    setBehind(d->m_behind, behind);
    deviceAddresses(*d, device);
    deviceMode(*d, device);
    addCommand(std::move(d), c.registry);
  }
  // Run even when the create command was already there; both functions look for their own command
  // first. Within this branch VLANs are passed on for ModelZeph3 and the Morl family, not for the
  // other Zeph models.
  if (!networkSettings(c, device, !zeph || model == ModelZeph3) || !securityPolicy(c, device)) return 0;
  return 1;
}

// ---- Clients ---------------------------------------------------------------------------------------

int addClientGroup(SExportContext& c, CVpnClientGroup& g) {
  if (!checkTexts(c, &g)) return 0;
  // A group met again is simply skipped, with success, so that the walk goes on to its clients.
  if (CClientGroupDescriptor::FindByName(nameOf(&g), c.registry, 1)) return 1;
  auto d = std::make_unique<CClientGroupDescriptor>(TAG_CREATE_CLIENT_GROUP);
  d->m_name.SetValue(nameOf(&g));
  d->m_identifier.SetValue(g.GetIdentity());
  const int provider = g.GetCryptoServiceProvider();
  // 1 gives "wdx", 0 gives "software", and any other number falls to "full aes wdx".
  d->m_csp.SetValue(provider == 1 ? "wdx" : provider == 0 ? "software" : "full aes wdx");
  setComments(d->m_comments, &g);
  addCommand(std::move(d), c.registry);
  return 1;
}

// A client is identified by its name together with its group, so clients of the same name in two
// groups get a command each. The group comes from the client itself, not from its place in the
// tree.
int addClient(SExportContext& c, CVpnClient& client) {
  if (!checkTexts(c, &client)) return 0;
  const std::string name = nameOf(&client);
  if (CClientDescriptor::FindByName(name, client.GetGroupName(), c.registry, 1)) return 1;
  auto d = std::make_unique<CClientDescriptor>(TAG_CREATE_CLIENT);
  d->m_name.SetValue(name);
  if (client.GetIpAddress()) d->m_ipAddr.SetValue(dotted(client.GetIpAddress()));
  d->m_behind.SetValue(client.GetGroupName());
  // The first generated configuration in this order decides the medium: installer, smart card,
  // file. If none was generated, the parameter stays unset.
  if (client.IsInstallerConfigurationGenerated())
    d->m_medium.SetValue("wdx");
  else if (client.IsSmartCardConfigurationGenerated())
    d->m_medium.SetValue("smartcard");
  else if (client.IsFileConfigurationGenerated())
    d->m_medium.SetValue(client.HasCertificate() ? "floppy_certificate" : "floppy");
  setComments(d->m_comments, &client);
  addCommand(std::move(d), c.registry);
  return 1;
}

int addQuilGroup(SExportContext& c, CVpnQuilGroup& g) {
  if (!checkTexts(c, &g)) return 0;
  if (CQuilGroupDescriptor::FindByName(nameOf(&g), c.registry, 1)) return 1;
  auto d = std::make_unique<CQuilGroupDescriptor>(TAG_CREATE_QUILC);
  d->m_name.SetValue(nameOf(&g));
  d->m_identifier.SetValue(g.GetIdentityText());
  // A bound of 0 means that none is set, and each bound is left out independently of the other.
  if (g.GetMinimum()) d->m_rangeMin.SetValue(dotted(g.GetMinimum()));
  if (g.GetMaximum()) d->m_rangeMax.SetValue(dotted(g.GetMaximum()));
  d->m_deadPeerDetectionInterval.SetValue(g.GetDeadPeerDetection());
  d->m_ikeSaLifetime.SetValue(g.GetIkeSaLifetime());
  d->m_espSaLifetime.SetValue(g.GetSessionTimeout());
  setComments(d->m_comments, &g);
  addCommand(std::move(d), c.registry);
  return 1;
}

// Callback of the topology walk. It returns 1 to go on and 0 only after a refusal. The type code
// picks the class and the dynamic_cast confirms it; an object of another class is skipped.
int AddTopologyItemDescriptors(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto& c = *static_cast<SExportContext*>(context);
  CXelObject* object = item->GetObject();
  if (!object) return 1;
  switch (object->GetTypeCode()) {
    case kTypeSystem:
      if (auto* s = dynamic_cast<CVpnSystem*>(object)) return addHost(c, item, *s);
      return 1;
    case kTypeManager:
      if (auto* m = dynamic_cast<CVpnBaseManager*>(object)) return addStation(c, item, *m);
      return 1;
    case kTypeDevice:
      if (auto* d = dynamic_cast<CZephDevice*>(object)) return addDevice(c, item, *d);
      return 1;
    case kTypeClientGroup:
      if (auto* g = dynamic_cast<CVpnClientGroup*>(object)) return addClientGroup(c, *g);
      return 1;
    case kTypeClient:
      if (auto* cl = dynamic_cast<CVpnClient*>(object)) return addClient(c, *cl);
      return 1;
    case kTypeQuilGroup:
      if (auto* q = dynamic_cast<CVpnQuilGroup*>(object)) return addQuilGroup(c, *q);
      return 1;
    default:
      return 1;
  }
}

// ---- VRRP groups and QoS rules -----------------------------------------------------------------------

void addVrrpGroup(SExportContext& c, const VrrpGroupStruct& g) {
  auto d = std::make_unique<CVrrpGroupDescriptor>(TAG_CREATE_VRRP_GROUP);
  bool anyHalvex = false;
  for (CZephDevice* m : g.members) {
    // The used members stand at the front of the array, so the first null ends them.
    if (!m) break;
    d->m_members.AddValue(nameOf(m));
    anyHalvex = anyHalvex || m->IsHalvex();
  }
  if (g.master) d->m_master.SetValue(nameOf(g.master));
  // Counts the entries of side A and side B separately. For entries A, B, A the positions are A0,
  // B0, A1, so the lists of each side stay dense and match index by index.
  int positions[2] = {0, 0};
  for (int i = 0; i < g.interfaceCount && i < VrrpGroupStruct::kInterfaces; ++i) {
    const VrrpVirtualInterface& e = g.interfaces[static_cast<std::size_t>(i)];
    const int side = e.typeA ? 0 : 1;
    CParameterIntList& ids = side == 0 ? d->m_idA : d->m_idB;
    // One identifier per entry, so that entries sharing one keep their own addresses.
    ids.AppendValue(e.vrrpId);
    (side == 0 ? d->m_virtualAddressA : d->m_virtualAddressB).AppendValue(dotted(e.address));
    (side == 0 ? d->m_virtualMaskA : d->m_virtualMaskB).AppendValue(dotted(e.mask));
    const int position = positions[side]++;
    if (position < CVrrpGroupDescriptor::kEntries) {
      auto& ports = (side == 0 ? d->m_portIdsA : d->m_portIdsB)[static_cast<std::size_t>(position)];
      // The inner i counts members and hides the outer one, which counts interfaces. Only Halvex
      // members add a port, taken at their member index: for a Zeph followed by a Halvex the list
      // holds just ports[1].
      for (std::size_t i = 0; i < g.members.size() && g.members[i]; ++i)
        if (g.members[i]->IsHalvex()) ports.AppendValue(static_cast<int>(e.ports[i]));
    }
    // The first entry of each side is also kept apart, in fields that are plain values and not
    // lists.
    if (position == 0) {
      if (side == 0)
        d->m_firstIdA = e.vrrpId, d->m_firstAddressA = dotted(e.address), d->m_firstMaskA = dotted(e.mask);
      else
        d->m_firstIdB = e.vrrpId, d->m_firstAddressB = dotted(e.address), d->m_firstMaskB = dotted(e.mask);
    }
  }
  d->m_virtualAddressIpsec.SetValue(dotted(g.ipsecAddress));
  d->m_virtualMaskIpsec.SetValue(dotted(g.ipsecMask));
  // A second pass, as the VLANs are written for side A only. The VLANs of an entry end at the
  // first empty slot or negative number.
  for (int i = 0; i < g.interfaceCount && i < VrrpGroupStruct::kInterfaces; ++i) {
    const VrrpVirtualInterface& e = g.interfaces[static_cast<std::size_t>(i)];
    if (!e.typeA) continue;
    for (const auto& slot : e.vlans) {
      if (!slot || slot->m_number < 0) break;
      const CVlan& v = *slot;
      CVLan vlan;
      vlan.SetNumber(std::to_string(v.m_number));
      vlan.SetAddress(dotted(v.m_address));
      vlan.SetNetMask(dotted(v.m_mask));
      // The VLAN is tied to its entry's identifier when at least one member is a Halvex; otherwise
      // the text is "0".
      vlan.SetVirtualInterfaceId(anyHalvex ? std::to_string(e.vrrpId) : "0");
      d->m_vrrpVlans.AddValue(vlan);
    }
  }
  addCommand(std::move(d), c.registry);
}

// Rules are added in the order of the host's list, without a lookup, as they carry no name to
// compare.
void addQosRule(SExportContext& c, const QoSRule& r) {
  auto d = std::make_unique<CQosRuleDescriptor>(TAG_CREATE_QOS_RULE);
  auto address = [](CParameterString& p, std::int32_t v) {
    // An address field of -1 is unset. Other negative values are addresses with the top bit set,
    // and the cast restores them: -1062731775 becomes 192.168.0.1.
    if (v != -1) p.SetValue(dotted(static_cast<std::uint32_t>(v)));
  };
  address(d->m_ipAddrSource, r.sourceAddress);
  address(d->m_ipMaskSource, r.sourceMask);
  d->m_portSourceRange.SetValues(r.sourcePortLow, r.sourcePortHigh);
  address(d->m_ipAddrDestination, r.destinationAddress);
  address(d->m_ipMaskDestination, r.destinationMask);
  d->m_portDestinationRange.SetValues(r.destinationPortLow, r.destinationPortHigh);
  d->m_dscpCode.SetValue(r.dscp);
  d->m_protocol.SetValue(FormatProtocolKeyword(r.protocol));
  addCommand(std::move(d), c.registry);
}

// ---- Domains ----------------------------------------------------------------------------------------

int AddDomainMemberDescriptor(CXelTreeItem* start, CXelTreeItem* item, void* context) {
  auto& c = *static_cast<SExportContext*>(context);
  CXelObject* object = item->GetObject();
  if (!object) return 1;
  const std::uint32_t type = object->GetTypeCode();
  // Systems, Quil groups and client groups are members wherever they stand. Other types count only
  // through the two tests that follow.
  bool member = type == kTypeSystem || type == kTypeQuilGroup || type == kTypeClientGroup;
  // A device is a member only as a leaf. With a host H under device G, G gets no command of its
  // own and H is added as standing behind G.
  if (type == kTypeDevice) member = item->GetChildCount() == 0;
  if (type == kTypeManager) member = static_cast<CVpnBaseManager*>(object)->IsYrt() != 0;
  if (!member) return 1;
  const std::string domain = nameOf(start->GetObject());
  const std::string name = nameOf(object);
  CXelObject* parent = parentObject(item);
  // An object directly under the domain stands behind nothing; any deeper one names its parent.
  const std::string behind = parent && parent->GetTypeCode() != kTypeDomain ? nameOf(parent) : std::string();
  // Domain, object and parent together make the key, so one object behind two devices is added
  // twice, once for each.
  if (CAddToDomainDescriptor::FindMember(domain, name, behind, c.registry, 1)) return 1;
  auto d = std::make_unique<CAddToDomainDescriptor>(TAG_ADD_TO_DOMAIN);
  d->m_name.SetValue(domain);
  d->m_object.SetValue(name);
  setBehind(d->m_behind, behind);
  addCommand(std::move(d), c.registry);
  return 1;
}

// Shared by both special domains. There is one command for each pair of special domain and device;
// its two object lists are filled from the children of the device's channel A and channel B items.
int addForwarding(CXelTreeItem* item, void* context, const char* special) {
  auto& c = *static_cast<SExportContext*>(context);
  const std::string device = nameOf(item->GetObject());
  CAddToSpecialDomainDescriptor* d =
      CAddToSpecialDomainDescriptor::FindByNameAndBehind(special, device, c.registry, 1);
  if (!d) {
    auto made = std::make_unique<CAddToSpecialDomainDescriptor>(TAG_ADD_TO_SPECIAL_DOMAIN);
    made->m_name.SetValue(special);
    made->m_behind.SetValue(device);
    d = addCommand(std::move(made), c.registry);
  }
  CXelTreeItem::Position pos = item->GetFirstChildPosition();
  while (pos) {
    // GetNextChild moves pos on, so it must run before the continue below or the loop would not
    // advance.
    CXelTreeItem* channel = item->GetNextChild(pos);
    const std::uint32_t type = channel->GetObjectTypeCode();
    if (type != kTypeChannelA && type != kTypeChannelB) continue;
    CParameterStringList& list = type == kTypeChannelA ? d->m_objectA : d->m_objectB;
    CXelTreeItem::Position p = channel->GetFirstChildPosition();
    while (p) {
      const std::string name = nameOf(channel->GetNextChild(p)->GetObject());
      if (!name.empty()) list.AddValue(name);
    }
  }
  return 1;
}

int AddIpsecForwardingDescriptor(CXelTreeItem*, CXelTreeItem* item, void* context) {
  return addForwarding(item, context, "ipsec_forwarding");
}

int AddAdminForwardingDescriptor(CXelTreeItem*, CXelTreeItem* item, void* context) {
  return addForwarding(item, context, "admin_forwarding");
}

// The create command goes in before the members, which refer to the domain by name. The security
// level is tested even when the command exists, since a level without a keyword cannot be written.
int addDomain(SExportContext& c, CXelTreeItem* item, CVpnDomain& domain) {
  if (!checkTexts(c, &domain)) return 0;
  const std::string name = nameOf(&domain);
  const int level = domain.GetSecurityLevel();
  if (FormatMinimalSecurityKeyword(level).empty())
    return refuse(c, name, "its security level " + std::to_string(level) + " has no script keyword");
  if (!CDomainDescriptor::FindByName(name, c.registry, 1)) {
    auto d = std::make_unique<CDomainDescriptor>(TAG_CREATE_DOMAIN);
    d->m_name.SetValue(name);
    d->m_domainType.SetValue(FormatObjectRoleKeyword(domain.GetRole()));
    d->m_securityLevel.SetValue(FormatMinimalSecurityKeyword(level));
    d->m_allIpSecurization.SetValue(FormatYesNoKeyword(domain.IsAllIpSecurization()));
    d->m_sasGenerationByIke.SetValue(FormatYesNoKeyword(domain.IsIkeSaGeneration()));
    for (CVpnObject* root : domain.GetRootDevices())
      if (root) d->m_addRootDevice.AddValue(nameOf(root));
    if (CVpnSystem* server = domain.GetSelectedServer()) d->m_addServer.SetValue(nameOf(server));
    d->m_index.SetValue(static_cast<int>(domain.GetNumber()));
    setComments(d->m_comments, &domain);
    // The OCSP server and policy go only with a role that has bit 0x40 set: 0x41 passes, 0x01 does
    // not.
    if (domain.GetRole() & 0x40) {
      if (CVpnSystem* ocsp = domain.GetOcspPrimaryServer()) d->m_addOcspPrimaryServer.SetValue(nameOf(ocsp));
      d->m_ocspPolicy.SetValue(FormatOcspPolicyKeyword(domain.GetOcspPolicy()));
    }
    addCommand(std::move(d), c.registry);
  }
  // Done for an existing domain too; FindMember keeps members already added from being added
  // again. This walk cannot refuse, as its callback returns 1 on every path.
  item->WalkSubtree(AddDomainMemberDescriptor, 0x21E0000 | kWalkDeep, &c);
  return 1;
}

// Tunnel items lead to the "ipsec_forwarding" commands and forward items to the "admin_forwarding"
// ones. Both inner walks share the context of the outer one.
int AddDomainItemDescriptors(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto& c = *static_cast<SExportContext*>(context);
  CXelObject* object = item->GetObject();
  if (!object) return 1;
  switch (object->GetTypeCode()) {
    case kTypeDomain:
      if (auto* d = dynamic_cast<CVpnDomain*>(object)) return addDomain(c, item, *d);
      return 1;
    case kTypeTunnel:
      item->WalkSubtree(AddIpsecForwardingDescriptor, 0x20000, &c);
      return 1;
    case kTypeForward:
      item->WalkSubtree(AddAdminForwardingDescriptor, 0x20000, &c);
      return 1;
    default:
      return 1;
  }
}

}  // namespace

// Fills the registry in four steps, topology, VRRP groups, domains and QoS rules, and then runs
// the network and security checks. On false the registry has been cleared, so a caller finds
// either the whole export or none of it.
bool BuildExportDescriptors(int registry) {
  SExportContext c;
  c.registry = registry;
  CScriptApplyHost& host = GetScriptApplyHost();
  {
    // The walks only append whole commands.
    const CDescriptorLookupPass lookups;
    if (CXelTreeItem* root = host.TopologyRoot()) root->WalkSubtree(AddTopologyItemDescriptors, 0xFFFF0001u, &c);
    // A refusal in one step skips those after it. The VRRP and QoS steps cannot refuse, so only
    // the two tree walks set the flag.
    if (!c.refused) {
      std::vector<CZephDevice*> devices;
      if (CZephDevice::List* list = GetZephDeviceList())
        for (CZephDevice* d : *list) devices.push_back(d);
      CGroupsList groups;
      BuildVrrpGroups(devices, groups);
      for (const VrrpGroupStruct& g : groups) addVrrpGroup(c, g);
    }
    if (!c.refused)
      if (CXelTreeItem* root = host.DomainRoot()) root->WalkSubtree(AddDomainItemDescriptors, 0x1290001u, &c);
    if (!c.refused)
      for (const QoSRule& r : host.QosRules().Rules()) addQosRule(c, r);
  }
  // Comes after the block on purpose: the lookup pass has ended by then, so clearing and the
  // checks do not run inside it.
  if (c.refused) {
    ClearRegistry(registry, true);
    return false;
  }
  GetNetworkSideList(registry).clear();
  // Kept in a variable so that the security side list is emptied whatever the network check says.
  // The security check itself runs only after a passed network check.
  const bool network = CheckNetworkDescriptors(registry);
  GetSecuritySideList(registry).clear();
  if (!network || !CheckSecurityDescriptors(registry)) {
    ClearRegistry(registry, true);
    return false;
  }
  return true;
}
