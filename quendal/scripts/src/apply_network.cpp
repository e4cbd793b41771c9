// The apply of the network setting command of a device.
#include <climits>

#include "app/helpers.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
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

// Carries out the network command on one device, in two passes chosen by Apply. applyPass1 turns
// the script's addresses into numbers, takes the device's present value for what the script leaves
// out, and tests the whole set before the first setter runs. It then handles the mode and the MTU,
// compression, routes and VLANs, read from a named profile or else from the command itself.
// applyPass2 is where a new IPsec address or mask is stored. The route and VLAN helpers return
// false after a message, and that ends the pass.
std::string ScriptDeviceRecordName(const CVpnDevice& d) {
  // The entries follow the model constants from ModelZeph to ModelMorl3, because the index is the
  // model minus ModelZeph. A constant added inside that range needs an entry at the same position;
  // a model outside it falls back on the type name.
  static const char* const kModels[] = {"ZEPH", "ZEPH2", "ZEPH3", "MORL", "MORL2", "MORL3"};
  const int m = d.GetDeviceModel();
  return m >= ModelZeph && m <= ModelMorl3 ? kModels[m - ModelZeph] : d.GetTypeName();
}

namespace {

const char* const kCommand = "set_network_zeph";

std::string modelRecordName(const CVpnDevice& d) { return ScriptDeviceRecordName(d); }

void showNotSupported(const std::string& item, const CVpnDevice& device) {
  RegisterScriptStrings();
  nbx::ui::ResourceScope scope(kModule);
  nbx::ui::messageBoxId(IDS_SCRIPT_NOT_SUPPORTED, nbx::ui::kMbOk, {item, device.GetTypeName()});
}

// The leading decimal number of a text, 0 when none; false beyond the 32-bit range.
bool leadingNumber(const std::string& text, int& out) {
  long long v = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The range test follows each digit, so v is at most INT_MAX when it is multiplied and the
    // 64-bit value cannot overflow, however long the text. For example 2147483648 gives false and
    // leaves out untouched, 12abc gives 12, and an empty text gives 0 with true.
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) return false;
  }
  out = static_cast<int>(v);
  return true;
}

// Reverses the four bytes: 0x0A000001 becomes 0x0100000A. A second call gives the first value
// back.
std::uint32_t toNetworkOrder(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// A script route as the model's route; false after a message naming the route.
bool convertRoute(const CRoute& r, CVpnDevice& device, const std::string& name, CNetworkRoute& out) {
  try {
    // The slots are destination, gateway, mask, interface and a last one set to 0. A converter
    // that throws leaves out partly filled, so callers must drop it when the result is false.
    out.fields[0] = ConvertScriptAddress(r.GetDestination());
    out.fields[1] = ConvertScriptAddress(r.GetGateway());
    out.fields[2] = ConvertScriptMask(r.GetNetmask());
  } catch (const CScriptValueRefused&) {
    return RefuseScript(IDS_SCRIPT_BAD_ROUTE, {r.GetDescription(), name});
  }
  int interface = 0;
  if (device.IsHalvex()) {
    // leadingNumber answers true with 0 for an empty text, so an empty interface has to be ruled
    // out separately before the port lookup.
    const bool number = leadingNumber(r.GetInterface(), interface) && !r.GetInterface().empty();
    COsmalDevice* halvex = HalvexObjectOf(&device);
    if (!halvex) return RefuseScript(IDS_SCRIPT_HALVEX_WITHOUT_PORTS, {name});
    COsmalConf& conf = halvex->GetConf();
    if (!number || !conf.FindPortById(static_cast<std::uint32_t>(interface)))
      return RefuseScript(IDS_SCRIPT_ROUTE_INTERFACE, {r.GetDescription(), name});
  } else {
    // Outside the Halvex model the interface is a keyword, and a result of 0 is treated as no
    // interface.
    interface = ParseInterfaceKeyword(r.GetInterface());
    if (interface == 0) return RefuseScript(IDS_SCRIPT_ROUTE_INTERFACE, {r.GetDescription(), name});
  }
  out.fields[3] = static_cast<std::uint32_t>(interface);
  out.fields[4] = 0;
  return true;
}

// Shows one and the same message for a number out of range and for an address or mask that the
// converters refuse. The number is stored last, so out is complete only when the result is true.
bool convertVlan(const CVLan& v, const std::string& name, CVlan& out) {
  int number = 0;
  if (!leadingNumber(v.GetNumber(), number)) return RefuseScript(IDS_SCRIPT_BAD_VLAN, {v.GetDescription(), name});
  try {
    out.m_address = ConvertScriptAddress(v.GetAddress());
    out.m_mask = ConvertScriptMask(v.GetNetMask());
  } catch (const CScriptValueRefused&) {
    return RefuseScript(IDS_SCRIPT_BAD_VLAN, {v.GetDescription(), name});
  }
  out.m_number = number;
  return true;
}

bool addRoutes(const CParameterRouteList& routes, CZephDevice& device, const std::string& name) {
  if (device.IsZeph()) {
    showNotSupported(kCommand, device);
    return false;
  }
  // Each route is converted and appended in turn, without a search for an equal one. When the
  // third is refused, the first two are already in the device's list.
  for (const CRoute& r : routes.GetValues()) {
    CNetworkRoute route;
    if (!convertRoute(r, device, name, route)) return false;
    device.GetRoutes().push_back(route);
  }
  return true;
}

// Every VLAN to the device (or, for the Halvex device in the individual way, to its port).
bool addVlans(const CParameterVlanList& vlans, CZephDevice& device, const std::string& name, bool toPorts) {
  if (device.IsZeph() || device.IsZeph2()) {
    showNotSupported(kCommand, device);
    return false;
  }
  for (const CVLan& v : vlans.GetValues()) {
    CVlan vlan;
    if (!convertVlan(v, name, vlan)) return false;
    // toPorts is true for the command's own list and false for a profile's, whose VLANs go to the
    // device list on a Halvex device too.
    if (toPorts && device.IsHalvex()) {
      int portId = 0;
      // An empty interface id and "0" both lead to port id 0.
      leadingNumber(v.GetVirtualInterfaceId() == "0" ? std::string() : v.GetVirtualInterfaceId(), portId);
      COsmalPort* port = nullptr;
      COsmalDevice* halvex = HalvexObjectOf(&device);
      if (!halvex) return RefuseScript(IDS_SCRIPT_HALVEX_WITHOUT_PORTS, {name});
      COsmalConf& conf = halvex->GetConf();
      // Looks through 24 port slots, skips the empty ones and stops at the first port whose id
      // matches.
      for (int i = 0; i < 24 && !port; ++i)
        if (COsmalPort* p = conf.GetPort(i); p && p->GetId() == static_cast<std::uint32_t>(portId)) port = p;
      if (!port) return RefuseScript(IDS_SCRIPT_VLAN_NO_PORT, {v.GetDescription(), name});
      vlan.m_address = toNetworkOrder(vlan.m_address);
      vlan.m_mask = toNetworkOrder(vlan.m_mask);
      port->m_vlans.push_back(vlan);
    } else {
      device.GetVlans().push_back(vlan);
    }
  }
  return true;
}

// Returns true only when the stored value really changes, so the caller can merge the result into
// its changed flag. An unset parameter and a value equal to the present one both give false.
bool applyCompress(const CParameterString& compress, CZephDevice& device) {
  if (!compress.IsSet()) return false;
  const int flag = ParseYesNoKeyword(compress.GetValue());
  if (flag == device.GetCompression()) return false;
  device.m_compression = flag;
  return true;
}

}  // namespace

// A command placed before the start of processing succeeds without effect. The lookup by name
// comes before either pass, which lets both of them dereference FindByName without a test of their
// own.
bool CSetNetworkZephDescriptor::Apply(int registry, int pass) {
  if (!m_afterProcessingStart) return true;
  GetScriptApplyHost().ActivateTopologyView();
  if (!CZephDevice::FindByName(m_name.GetValue()))
    return RefuseScript(IDS_SCRIPT_DEVICE_UNDECLARED, {m_name.GetValue(), kCommand});
  return pass == 2 ? applyPass2() : applyPass1(registry);
}

bool CSetNetworkZephDescriptor::applyPass1(int registry) {
  CScriptApplyHost& host = GetScriptApplyHost();
  const std::string& name = m_name.GetValue();
  CZephDevice& d = *CZephDevice::FindByName(name);
  // Taken before the first setter, since the journal entry at the end pairs these values with the
  // ones read after all changes.
  const CScriptJournalParams before = host.JournalParams(&d);
  const auto params = InterfaceAddresses();
  // Holds the texts shown if the addresses are refused: twelve interface values, then manager and
  // gateway. Even indexes are addresses and the next odd one is the mask: 0 for A, 2 for B, 4 for
  // IPsec, 6 for administration, 8 for supervision and 10 for audit.
  std::array<std::string, 14> t;
  for (std::size_t i = 0; i < 12; ++i) t[i] = params[i]->GetValue();
  t[12] = m_managerIpAddr.GetValue();
  t[13] = m_gatewayAddrToManager.GetValue();

  // This model takes neither B and administration values nor supervision and audit values from the
  // script. The texts still hold only what the script gave, so a non-empty one means the parameter
  // was used.
  if (d.IsZeph()) {
    if (!t[2].empty() || !t[3].empty() || !t[6].empty() || !t[7].empty()) {
      ShowScriptFormatted(IDS_SCRIPT_DEVICE_FORBIDDEN_B_ADMIN, {name, t[2], t[3], t[6], t[7]});
      return false;
    }
    if (!t[8].empty() || !t[9].empty() || !t[10].empty() || !t[11].empty()) {
      ShowScriptFormatted(IDS_SCRIPT_FORBIDDEN_SUPERV_AUDIT, {name, t[8], t[9], t[10], t[11]});
      return false;
    }
  }
  const bool smartCard = d.IsSmartCardMode();
  // The three parameters about the manager are accepted only for a device in smart card mode. The
  // pointer comparison finds the tag to name in the message.
  for (const CParameterString* p : {&m_managerIpAddr, &m_interfaceToManager, &m_gatewayAddrToManager})
    if (p->IsSet() && !smartCard) {
      const int tag = p == &m_managerIpAddr        ? TAG_MANAGER_IP_ADDR
                      : p == &m_interfaceToManager ? TAG_INTERFACE_TO_MANAGER
                                                   : TAG_GATEWAY_ADDR_TO_MANAGER;
      return RefuseScript(IDS_SCRIPT_PARAM_UNEXPECTED, {g_Tags.GetTagName(tag), kCommand});
    }

  // Same order as the texts and as InterfaceAddresses, because one index is used across all of
  // them.
  const std::array<std::uint32_t, 12> current = {
      d.GetIpAddress(),    d.GetIpMask(),          d.GetInterfaceBAddress(), d.GetInterfaceBMask(),
      d.GetIpsecAddress(), d.GetIpsecMask(),       d.GetAdminAddress(),      d.GetAdminMask(),
      d.GetSupervisionAddress(), d.GetSupervisionMask(), d.GetAuditAddress(), d.GetAuditMask()};
  std::array<std::uint32_t, 12> v{};
  std::uint32_t manager = d.GetManagerAddress(), gateway = d.GetGatewayToManager();
  int interface = d.GetInterfaceToManager();
  try {
    for (std::size_t i = 0; i < 12; ++i) {
      const bool mask = i % 2 == 1;
      if (params[i]->IsSet()) {
        v[i] = mask ? ConvertScriptMask(t[i]) : ConvertScriptAddress(t[i]);
      } else {
        // Interface B of this model copies A: index 2 takes v[0] and index 3 takes v[1]. The loop
        // must therefore run upwards, so that both are filled first.
        v[i] = d.IsZeph() && (i == 2 || i == 3) ? v[i - 2] : current[i];
        t[i] = FormatIpAddress(v[i]);
      }
    }
    if (m_managerIpAddr.IsSet()) {
      manager = ConvertScriptAddress(t[12]);
      CVpnManager* root = GetRootManager();
      // The new manager address must belong to the root manager or to one of the sub-managers. A
      // missing root or list just adds no candidate.
      bool known = root && root->GetAddress() == manager;
      if (auto* list = CVpnSubManager::GetList())
        for (CVpnSubManager* m : *list) known = known || m->GetAddress() == manager;
      if (!known) {
        MessageBoxId(IDS_MANAGER_ADDRESS_UNKNOWN, kScriptWarningBox);
        // Thrown by hand to reach the handler below, which follows the specific message with one
        // that lists all the addresses.
        throw CScriptValueRefused();
      }
    } else {
      t[12] = FormatIpAddress(manager);
    }
    if (m_interfaceToManager.IsSet()) interface = m_interfaceToManager.GetValue() == "A" ? 1 : 2;
    if (m_gatewayAddrToManager.IsSet())
      gateway = ConvertScriptAddress(t[13]);
    else
      t[13] = FormatIpAddress(gateway);
    if (smartCard) {
      const std::uint32_t other = gateway == 0 ? manager : gateway;
      if ((other & v[7]) != (v[6] & v[7])) {
        ShowScriptMessage(gateway == 0 ? IDS_SCRIPT_GATEWAY_NEEDED : IDS_SCRIPT_GATEWAY_MISMATCH, {}, true);
        throw CScriptValueRefused();
      }
    }
    // Each address is masked with its own mask, so equal networks are recognised by the masked
    // values alone.
    const bool same = (v[0] & v[1]) == (v[2] & v[3]);
    const bool differ = v[0] != v[2];
    bool refused = false, sameRefused = true;
    switch (d.GetDeviceModel()) {
      case ModelZeph: refused = differ && !same, sameRefused = false; break;
      case ModelZeph2: refused = differ && same; break;
      case ModelZeph3: refused = same && !host.IsZeph3PromiscuousEnabled(); break;
      // On this model a shared network is accepted when the same command also adds routes.
      case ModelHalvex: refused = !m_addRoutes.IsSet() && same; break;
      default: refused = same;
    }
    if (refused) {
      if (sameRefused)
        MessageBoxId(IDS_CHK_OSMAL_AB_SAME_SUBNET, kScriptErrorBox);
      else
        ShowScriptMessage(IDS_SCRIPT_AB_DIFFERENT_NETWORKS, {});
      throw CScriptValueRefused();
    }
  } catch (const CScriptValueRefused&) {
    // Conversion failures and the refusals above all end here, with the device still unchanged.
    // The message takes the name first, then the fourteen texts in index order.
    std::vector<std::string> args{name};
    args.insert(args.end(), t.begin(), t.end());
    ShowScriptFormatted(IDS_SCRIPT_SET_ADDRESSES, args);
    return false;
  }

  // Uniqueness of the new addresses: A, B, IPsec against hosts and stations, the others also
  // against the devices.
  static const std::size_t kAddressOrder[] = {0, 2, 4, 6, 10, 8};
  bool changed = false;
  // A zero address and one equal to the device's present value skip the test.
  for (std::size_t i : kAddressOrder)
    if (v[i] != 0 && v[i] != current[i] && !host.CheckDeviceAddressUnique(v[i], i >= 6)) return false;
  // Masks count as well, and so do indexes 4 and 5. An IPsec change is thus marked for update here
  // although applyPass2 stores it.
  for (std::size_t i = 0; i < 12; ++i) changed = changed || (v[i] != 0 && v[i] != current[i]);

  // A zero leaves the stored value alone. IPsec is absent from these setters because applyPass2
  // compares the script's value with the device's and would see no change if it were written now.
  if (v[0]) d.SetIpAddress(v[0]);
  if (v[1]) d.SetIpMask(v[1]);
  if (v[2]) d.SetInterfaceBAddress(v[2]);
  if (v[3]) d.SetInterfaceBMask(v[3]);
  if (v[6] && v[6] != current[6]) {
    // The device adopts a new administration address at its next key exchange.
    d.SetSmartCardRegenerationNeeded(1);
    d.SetPendingKeyNumber(static_cast<int>(v[6]));
  }
  if (v[7] && v[7] != current[7]) {
    d.SetSmartCardRegenerationNeeded(1);
    d.SetAdminMask(v[7]);
  }
  if (v[8]) d.SetSupervisionAddress(v[8]);
  if (v[9]) d.SetSupervisionMask(v[9]);
  if (v[10]) d.SetAuditAddress(v[10]);
  if (v[11]) d.SetAuditMask(v[11]);
  if (manager) d.SetManagerAddress(manager);
  // Compared with the stored value rather than tested for zero, so a gateway can also be taken
  // away.
  if (gateway != d.GetGatewayToManager()) {
    changed = true;
    d.SetSmartCardRegenerationNeeded(1);
    d.SetGatewayToManager(gateway);
  }
  if (m_interfaceToManager.IsSet() && interface != d.GetInterfaceToManager()) {
    changed = true;
    d.SetSmartCardRegenerationNeeded(1);
    d.SetInterfaceToManager(interface);
  }

  if (m_mode.IsSet()) {
    const std::string& mode = m_mode.GetValue();
    const bool inDomain = !d.GetDomainList().empty();
    if (mode == "installed") {
      if (d.IsUninstalled() || d.IsTransparent()) {
        d.SetUpdateNeededFirst(1);
        d.SetUpdateNeededSecond(1);
        // Must stay before ClearTransparent, since the condition reads the mode that the next line
        // ends.
        if (inDomain && d.IsTransparent()) host.MarkDevicesConcernedByObject(&d);
        d.ClearTransparent();
        d.SetInstalled(1);
        d.ClearMode();
      }
    } else if (mode == "uninstalled") {
      if (inDomain) d.SetUpdateNeededFirst(1), d.SetUpdateNeededSecond(1);
      if (d.IsTransparent()) d.ClearTransparent();
      d.SetInstalled(0);
      d.ClearMode();
    } else if (mode == "transparent") {
      host.MarkDevicesConcernedByObject(&d);
      // IsInstalled is read before the flag is cleared below. A device that was not installed does
      // not become transparent by this command.
      if (d.IsInstalled()) d.SetTransparent();
      d.SetInstalled(0);
    }
  }

  bool routes = false;
  // A named profile replaces the command's own MTU, compression, routes and VLANs, which are then
  // not read.
  if (m_networkProfile.IsSet()) {
    auto* profile = FindCommandByName<CNetworkZephProfileDescriptor>(TAG_CREATE_NETWORK_ZEPH_PROFILE,
                                                                     m_networkProfile.GetValue(), registry, 2);
    if (!profile)
      return RefuseScript(IDS_SCRIPT_APPLY_ITEM_MISSING,
                          {kCommand, name, "the network profile \"" + m_networkProfile.GetValue() + "\""});
    if (profile->m_mtu.IsSet() && profile->m_mtu.GetValue() != d.m_mtu) d.m_mtu = profile->m_mtu.GetValue(), changed = true;
    // The call stands on the left of the operator so that it runs even when changed is already
    // true.
    changed = applyCompress(profile->m_compress, d) || changed;
    if (profile->m_routes.IsSet()) {
      if (!addRoutes(profile->m_routes, d, name)) return false;
      routes = true;
    }
    if (profile->m_vlans.IsSet()) {
      if (!addVlans(profile->m_vlans, d, name, false)) return false;
      changed = true;
    }
  } else {
    if (m_mtu.IsSet() && m_mtu.GetValue() != d.m_mtu) d.m_mtu = m_mtu.GetValue(), changed = true;
    changed = applyCompress(m_compress, d) || changed;
    if (m_addRoutes.IsSet()) {
      if (!addRoutes(m_addRoutes, d, name)) return false;
      routes = true;
    }
    // Removals follow additions, so a command may take away a route it has just added. A route
    // that is not there is refused.
    if (m_removeRoutes.IsSet()) {
      for (const CRoute& r : m_removeRoutes.GetValues()) {
        CNetworkRoute route;
        if (!convertRoute(r, d, name, route)) return false;
        if (!d.RemoveRoute(route)) return RefuseScript(IDS_SCRIPT_ROUTE_NOT_DECLARED, {r.GetDescription(), name});
      }
      routes = true;
    }
    if (m_addVlans.IsSet()) {
      if (!addVlans(m_addVlans, d, name, true)) return false;
      changed = true;
    }
    if (m_removeVlans.IsSet()) {
      for (const CVLan& v : m_removeVlans.GetValues()) {
        CVlan vlan;
        if (!convertVlan(v, name, vlan)) return false;
        if (!d.RemoveVlan(vlan)) return RefuseScript(IDS_SCRIPT_VLAN_NOT_DECLARED, {v.GetDescription(), name});
      }
      changed = true;
    }
  }
  if (m_comments.IsSet()) d.SetComments(m_comments.GetValue());
  if (changed) d.SetUpdateNeededFirst(1), d.SetUpdateNeededSecond(1);
  // Routes have a pending mark of their own and do not set the two update marks, so a command with
  // routes alone leaves those as they were.
  if (routes) d.SetRoutesPending(1);
  host.SetModified();
  host.JournalModify("Set " + modelRecordName(d) + " Properties", &d, before, host.JournalParams(&d));
  return true;
}

namespace {

// Context of the subtree walk: root is the tree in which copies are counted, and found carries the
// answer back.
struct SCopiedHosts {
  CXelTreeItem* root;
  bool found = false;
};

// An object with more than one item under the root also stands somewhere else in the tree. The
// first such object settles the matter, hence the 0; other items, and those without an object,
// give 1.
int hostCopiedElsewhere(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto* c = static_cast<SCopiedHosts*>(context);
  const std::vector<CXelTreeItem*>* items = item->GetObject() ? item->GetObject()->GetTreeItems(c->root) : nullptr;
  if (items && items->size() > 1) {
    c->found = true;
    return 0;
  }
  return 1;
}

}  // namespace

bool CSetNetworkZephDescriptor::applyPass2() {
  const std::string& name = m_name.GetValue();
  CZephDevice& d = *CZephDevice::FindByName(name);
  CXelTreeItem* root = GetScriptApplyHost().TopologyRoot();
  CXelTreeItem* item = nullptr;
  if (root) d.ForEachTreeItem(root, GetFirstTreeItemHandleCallback, 1, &item);
  // Without a topology root or an item for the device there is no subtree to search, and the test
  // is passed over.
  if (item && d.IsTransparent()) {
    SCopiedHosts copies{root};
    item->WalkSubtree(hostCopiedElsewhere, 0x40000 | 0x1, &copies);
    if (copies.found) return RefuseScript(IDS_SCRIPT_TRANSPARENT_COPIES, {name});
  }
  std::uint32_t address, mask;
  try {
    // A part missing from the script comes from the device, so a command that gives only the mask
    // keeps the address.
    address = m_ipAddrIpsec.IsSet() ? ConvertScriptAddress(m_ipAddrIpsec.GetValue()) : d.GetIpsecAddress();
    mask = m_ipMaskIpsec.IsSet() ? ConvertScriptMask(m_ipMaskIpsec.GetValue()) : d.GetIpsecMask();
  } catch (const CScriptValueRefused&) {
    return false;
  }
  // Stands before the VRRP test so that a command repeating the present values succeeds for a
  // group member too.
  if (address == d.GetIpsecAddress() && mask == d.GetIpsecMask()) return true;
  if (!d.GetVrrpGroupMembers().empty()) return RefuseScript(IDS_SCRIPT_VRRP_IPSEC_CHANGE, {name, d.GetTypeName()});
  d.SetIpsecAddress(address);
  d.SetIpsecMask(mask);
  return true;
}
