// The apply of the device creation commands: the device in pass 1, its VRRP group in pass 2.
#include <algorithm>

#include "app/helpers.h"
#include "model/domain.h"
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

namespace {


// The result may refer to fallback itself, so a caller that keeps the reference must keep fallback
// alive. applyCreation copies it into its array at once.
const std::string& textOr(const CParameterString& p, const std::string& fallback) {
  return p.IsSet() ? p.GetValue() : fallback;
}

bool sameNetwork(std::uint32_t a, std::uint32_t aMask, std::uint32_t b, std::uint32_t bMask) {
  return (a & aMask) == (b & bMask);
}

// The flag tells which rule was broken: true for networks that had to differ, false for networks
// that had to match. The throw ends in applyCreation's catch, which adds the full list of
// addresses.
[[noreturn]] void refuseNetworks(bool same) {
  if (same)
    MessageBoxId(IDS_CHK_OSMAL_AB_SAME_SUBNET, kScriptErrorBox);
  else
    ShowScriptMessage(IDS_SCRIPT_AB_DIFFERENT_NETWORKS, {});
  throw CScriptValueRefused();
}

// One domain at security level 4 or 6 is enough. Null entries in the list are skipped.
bool isInDes3Domain(CVpnDevice& device) {
  for (CVpnDomain* d : device.GetDomainList())
    if (d && (d->GetSecurityLevel() == 4 || d->GetSecurityLevel() == 6)) return true;
  return false;
}

// The manager address that the device may name: the root manager's or a sub-manager's.
void checkManagerAddress(std::uint32_t address) {
  // Returning is the acceptance. Without a root manager only a sub-manager's address can still
  // match, and an address that matches neither ends in the throw.
  if (CVpnManager* root = GetRootManager(); root && root->GetAddress() == address) return;
  if (auto* list = CVpnSubManager::GetList())
    for (CVpnSubManager* m : *list)
      if (m->GetAddress() == address) return;
  MessageBoxId(IDS_MANAGER_ADDRESS_UNKNOWN, kScriptWarningBox);
  throw CScriptValueRefused();
}

}  // namespace

// ---- Family rules ---------------------------------------------------------------------------------

void CZephFamilyDescriptor::GetManagerRouteTexts(std::string& manager, std::string& gateway,
                                                 std::string& interface) const {
  // These texts serve the error report. The numbers for the device come from ConvertManagerRoute,
  // which reads the same parameters again, so a change to a default here has to be made there too.
  CVpnManager* root = GetRootManager();
  manager = m_managerIpAddr.IsSet() ? m_managerIpAddr.GetValue() : FormatScriptAddress(root ? root->GetAddress() : 0);
  gateway = m_gatewayAddrToManager.IsSet() ? m_gatewayAddrToManager.GetValue() : FormatScriptAddress(0);
  interface = m_interfaceToManager.GetValue();
}

// Refuses by returning false after its own message, not by a throw, so the caller does not add the
// address report. The comparison is on texts, before any conversion: two spellings of one address
// count as different.
bool CZephFamilyDescriptor::CheckForbiddenInterfaces(const std::array<std::string, 15>& t) {
  if (GetType() != TAG_CREATE_ZEPH) return true;
  // Side B must repeat side A, and admin must repeat side B. Texts that were not given have
  // already fallen back along the same chain, so a command with side A alone passes.
  if (t[2] == t[0] && t[3] == t[1] && t[6] == t[2] && t[7] == t[3]) return true;
  ShowScriptFormatted(IDS_SCRIPT_DEVICE_FORBIDDEN_B_ADMIN, {m_name.GetValue(), t[2], t[3], t[6], t[7]});
  return false;
}

// Sets the three output values or throws CScriptValueRefused after a message. The admin address
// and mask must already be converted, because the gateway is measured against the admin network.
void CZephFamilyDescriptor::ConvertManagerRoute(std::uint32_t& manager, int& interface, std::uint32_t& gateway,
                                                std::uint32_t admin, std::uint32_t adminMask) {
  if (m_managerIpAddr.IsSet()) {
    manager = ConvertScriptAddress(m_managerIpAddr.GetValue());
    // Only an address written in the command is looked up. The default is the root manager's own
    // address, or 0 when there is no root.
    checkManagerAddress(manager);
  } else {
    CVpnManager* root = GetRootManager();
    manager = root ? root->GetAddress() : 0;
  }
  // Every text other than "A" selects 2.
  interface = m_interfaceToManager.GetValue() == "A" ? 1 : 2;
  gateway = 0;
  if (m_gatewayAddrToManager.IsSet()) {
    gateway = ConvertScriptAddress(m_gatewayAddrToManager.GetValue());
    if ((gateway & adminMask) != (admin & adminMask)) {
      ShowScriptMessage(IDS_SCRIPT_GATEWAY_MISMATCH, {}, true);
      throw CScriptValueRefused();
    }
  } else if (m_managerIpAddr.IsSet() && (manager & adminMask) != (admin & adminMask)) {
    // A manager named outside the admin network cannot be reached directly, so the command must
    // name a gateway. The root manager's default address is not put to this test, and the gateway
    // then stays 0.
    ShowScriptMessage(IDS_SCRIPT_GATEWAY_NEEDED, {}, true);
    throw CScriptValueRefused();
  }
}

// The rule depends on the command type. TAG_CREATE_ZEPH needs A and B on one network,
// TAG_CREATE_ZEPH3 accepts one network only with the host's promiscuous option, and the other
// types need two networks.
void CZephFamilyDescriptor::CheckInterfaceNetworks(std::uint32_t a, std::uint32_t aMask, std::uint32_t b,
                                                   std::uint32_t bMask) {
  const bool same = sameNetwork(a, aMask, b, bMask);
  // Handled before the equality test below, so a side B that merely repeats side A's address and
  // mask is also refused here when the option is off.
  if (GetType() == TAG_CREATE_ZEPH3) {
    if (same && !GetScriptApplyHost().IsZeph3PromiscuousEnabled()) refuseNetworks(true);
    return;
  }
  // Equal addresses pass whatever the masks are. This lets through a side B that was not given and
  // took side A's address.
  if (b == a) return;
  if (GetType() == TAG_CREATE_ZEPH) {
    if (!same) refuseNetworks(false);
  } else if (same) {
    refuseNetworks(true);
  }
}

// The message takes its arguments by position: the name first, then t in order, so t[0] is the
// second of sixteen. Reordering t in applyCreation would shift values in the message.
void CZephFamilyDescriptor::ReportAddressesError(const std::array<std::string, 15>& t) {
  std::vector<std::string> args{m_name.GetValue()};
  args.insert(args.end(), t.begin(), t.end());
  ShowScriptFormatted(IDS_SCRIPT_ZEPH_ADDRESSES, args);
}

// The gateway decides the mode only for models other than ModelZeph, which keeps what its creation
// gave it.
void CZephFamilyDescriptor::ApplyFamilyOptions(CZephDevice& device, std::uint32_t gateway) {
  if (GetModelCode() != ModelZeph) device.SetPersoMode(gateway != 0 ? 1 : 0);
}

// There is no exception for equal addresses here: a side B that falls back to side A's address and
// mask is on the same network and is refused.
void CMorlFamilyDescriptor::CheckInterfaceNetworks(std::uint32_t a, std::uint32_t aMask, std::uint32_t b,
                                                   std::uint32_t bMask) {
  if (sameNetwork(a, aMask, b, bMask)) refuseNetworks(true);
}

void CMorlFamilyDescriptor::ReportAddressesError(const std::array<std::string, 15>& t) {
  std::vector<std::string> args{m_name.GetValue()};
  args.insert(args.end(), t.begin(), t.end());
  ShowScriptFormatted(IDS_SCRIPT_MORL_ADDRESSES, args);
}

// The gateway is ignored: the perso mode is 0 with or without a route to the manager.
void CMorlFamilyDescriptor::ApplyFamilyOptions(CZephDevice& device, std::uint32_t) {
  device.SetPersoMode(0);
  device.SetAesCryptography();
}

// On refusal the device is deleted here before false is returned, so callers must neither use nor
// delete it afterwards. A parameter that is not set changes nothing.
bool CMorlFamilyDescriptor::ApplyFamilyMode(CZephDevice& device) {
  if (!m_morlPlusMode.IsSet()) return true;
  const bool yes = m_morlPlusMode.GetValue() == "yes";
  if (GetModelCode() != ModelMorl3) {
    // Other models accept a value other than "yes" without a message, since it asks for nothing
    // they lack.
    if (!yes) return true;
    RegisterScriptStrings();
    nbx::ui::ResourceScope scope(kModule);
    nbx::ui::messageBoxId(IDS_SCRIPT_NOT_SUPPORTED, nbx::ui::kMbOk, {"MORL_Plus_mode", device.GetTypeName()});
    CVpnObject::Delete(&device);
    return false;
  }
  if (isInDes3Domain(device)) {
    ShowScriptMessage(IDS_SCRIPT_DES3_DOMAIN, {device.GetName()});
    CVpnObject::Delete(&device);
    return false;
  }
  device.SetMorlPlusMode(yes ? 1 : 0);
  // The mode is read back from the device, so it has to be set first. Full AES follows only when
  // the device reports the mode as on.
  if (device.IsMorlPlusMode() == 1) device.SetFullAesCryptography();
  return true;
}

// ---- Apply ----------------------------------------------------------------------------------------

bool CTDeviceDescriptor::ApplyModeAndNetworkParameters(CZephDevice& device) {
  // The result is ApplyFamilyMode's when that step is reached. Its refusal can mean that the
  // device is already deleted, which is why both applyCreation methods return at once on false.
  ApplyMode(device);
  if (m_networkProfile.IsSet()) {
    if (auto* profile = FindCommandByName<CNetworkZephProfileDescriptor>(TAG_CREATE_NETWORK_ZEPH_PROFILE,
                                                                         m_networkProfile.GetValue(), 1, 2)) {
      // A value missing from the profile leaves the device's current one in place.
      if (profile->m_mtu.IsSet()) device.m_mtu = profile->m_mtu.GetValue();
      if (profile->m_compress.IsSet()) device.m_compression = ParseYesNoKeyword(profile->m_compress.GetValue()) == 1;
    }
    return true;
  }
  if (m_mtu.IsSet()) device.m_mtu = m_mtu.GetValue();
  // Only a parse result of 1 turns compression on; any other result turns it off.
  if (m_compress.IsSet()) device.m_compression = ParseYesNoKeyword(m_compress.GetValue()) == 1;
  if (m_comments.IsSet()) device.SetComments(m_comments.GetValue());
  return ApplyFamilyMode(device);
}

// Pass 2 finds the device and its group members by name, so pass 1 must have created them all by
// then. It also runs when m_afterProcessingStart is false, as that test guards creation alone.
bool CTDeviceDescriptor::Apply(int registry, int pass) {
  if (pass == 2) return applyVrrp();
  if (!m_afterProcessingStart) return true;
  return applyCreation();
}

// Null means that there is nowhere to hang the device, and the caller then deletes it. A missing
// front device and a front device without an item each get their own message here.
CXelTreeItem* CTDeviceDescriptor::ParentItem() {
  CXelTreeItem* parent = GetScriptApplyHost().TopologyRoot();
  if (!IsBehindDevice()) return parent;
  CZephDevice* front = CZephDevice::FindByName(m_behind.GetValue());
  const std::vector<CXelTreeItem*>* items = front && parent ? front->GetTreeItems(parent) : nullptr;
  if (!front)
    ShowScriptMessage(IDS_SCRIPT_BEHIND_UNDECLARED, {m_behind.GetValue(), m_name.GetValue()});
  else if (!items || items->empty())
    ShowScriptMessage(IDS_SCRIPT_APPLY_ITEM_MISSING,
                      {GetTagName(), m_name.GetValue(), "the item of device \"" + m_behind.GetValue() + "\""});
  // A front device may have several items under the root; the new device goes under the first.
  return items && !items->empty() ? items->front() : nullptr;
}

// A mode that is not set counts as "installed". A word outside the three known ones leaves the
// device as it is.
void CTDeviceDescriptor::ApplyMode(CZephDevice& device) {
  const std::string& mode = m_mode.GetValue();
  if (!m_mode.IsSet() || mode == "installed") {
    device.ClearTransparent();
    device.SetInstalled(1);
    device.ClearMode();
  } else if (mode == "uninstalled") {
    device.SetInstalled(0);
    device.ClearMode();
  } else if (mode == "transparent") {
    device.SetTransparent();
    device.SetInstalled(0);
  }
}

// Texts are completed, converted and checked before the device exists, so the early returns have
// nothing to undo. After the creation, a failure must also dispose of the device.
bool CTDeviceDescriptor::applyCreation() {
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  // The texts, each from the one before when not given.
  std::array<std::string, 15> t;
  // Side B falls back to A, IPsec and admin to B, supervision and audit to admin. An admin address
  // given on its own therefore also moves supervision and audit, but not IPsec.
  t[0] = m_ipAddrA.GetValue();
  t[1] = m_ipMaskA.GetValue();
  t[2] = textOr(m_ipAddrB, t[0]);
  t[3] = textOr(m_ipMaskB, t[1]);
  t[4] = textOr(m_ipAddrIpsec, t[2]);
  t[5] = textOr(m_ipMaskIpsec, t[3]);
  t[6] = textOr(m_ipAddrAdmin, t[2]);
  t[7] = textOr(m_ipMaskAdmin, t[3]);
  t[8] = textOr(m_ipAddrSuperv, t[6]);
  t[9] = textOr(m_ipMaskSuperv, t[7]);
  t[10] = textOr(m_ipAddrAudit, t[6]);
  t[11] = textOr(m_ipMaskAudit, t[7]);
  GetManagerRouteTexts(t[12], t[13], t[14]);
  if (!CheckForbiddenInterfaces(t)) return false;

  // Indexes match those of t for the first twelve entries: addresses at even places, each mask
  // right after its address.
  std::array<std::uint32_t, 12> v{};
  std::uint32_t manager = 0, gateway = 0;
  int interface = -1;
  try {
    v[0] = ConvertScriptAddress(t[0]);
    v[1] = ConvertScriptMask(t[1]);
    // A fallback copies the number already converted instead of parsing the same text a second
    // time.
    v[2] = m_ipAddrB.IsSet() ? ConvertScriptAddress(t[2]) : v[0];
    v[3] = m_ipMaskB.IsSet() ? ConvertScriptMask(t[3]) : v[1];
    v[4] = m_ipAddrIpsec.IsSet() ? ConvertScriptAddress(t[4]) : v[2];
    v[5] = m_ipMaskIpsec.IsSet() ? ConvertScriptMask(t[5]) : v[3];
    v[6] = m_ipAddrAdmin.IsSet() ? ConvertScriptAddress(t[6]) : v[2];
    v[7] = m_ipMaskAdmin.IsSet() ? ConvertScriptMask(t[7]) : v[3];
    if (m_ipAddrSuperv.IsSet()) {
      v[8] = ConvertScriptAddress(m_ipAddrSuperv.GetValue());
      v[9] = ConvertScriptMask(m_ipMaskSuperv.GetValue());
    } else {
      v[8] = v[6], v[9] = v[7];
    }
    if (m_ipAddrAudit.IsSet()) {
      v[10] = ConvertScriptAddress(m_ipAddrAudit.GetValue());
      v[11] = ConvertScriptMask(m_ipMaskAudit.GetValue());
    } else {
      v[10] = v[6], v[11] = v[7];
    }
    // Needs v[6] and v[7] filled. Both this call and the next refuse by throwing, so their own
    // message is followed by the address report.
    ConvertManagerRoute(manager, interface, gateway, v[6], v[7]);
    CheckInterfaceNetworks(v[0], v[1], v[2], v[3]);
  } catch (const CScriptValueRefused&) {
    ReportAddressesError(t);
    return false;
  } catch (const std::bad_alloc&) {
    ReportAddressesError(t);
    return false;
  }
  // Comes before the creation so that a refusal leaves no device behind. The order here is admin,
  // audit, supervision, A, B, IPsec, not the order of v.
  if (!host.CheckNewDevice(v[6], v[10], v[8], v[0], v[2], v[4], m_name.GetValue())) return false;
  // The model's creation takes no base-key choice: the post-import processing finds the keys.
  CZephDevice* device = CZephDevice::Create(m_name.GetValue(), GetModelCode(), v[0], v[1], v[2], v[3], v[4], v[5],
                                            v[6], v[7], v[8], v[9], v[10], v[11], manager, gateway, interface);
  if (!device) return false;
  // Set before the journal entry and the snapshot below, so the family options are not part of the
  // later "Set ... Properties" entry.
  ApplyFamilyOptions(*device, gateway);
  static const char* const kModels[] = {"ZEPH", "ZEPH2", "ZEPH3", "MORL", "MORL2", "MORL3"};
  const int model = GetModelCode();
  // The name is found by distance from ModelZeph, so the array must follow the order of the model
  // codes: ModelZeph + 3 gives "MORL". A code outside the range is named "ZEPH".
  const std::string modelName = model >= ModelZeph && model <= ModelMorl3 ? kModels[model - ModelZeph] : "ZEPH";
  host.JournalCreate("Create " + modelName, device);
  // Taken before the mode and network parameters change the device, to be paired with the values
  // read after them.
  const CScriptJournalParams before = host.JournalParams(device);

  if (!ApplyModeAndNetworkParameters(*device)) return false;

  CXelTreeItem* parent = ParentItem();
  if (!parent || !host.InsertObjectUnderItem(device, parent)) {
    CVpnObject::Delete(device);
    return false;
  }
  // Written only once the device is in the tree, so a failed insertion leaves no modification
  // entry.
  host.JournalModify("Set " + modelName + " Properties", device, before, host.JournalParams(device));
  return true;
}

namespace {

// The VRRP values of a device command as the engine's distribution set them.
struct SVrrpTexts {
  const CTDeviceDescriptor& d;
  // A group without a side-B row leaves side B alone.
  bool hasSideB() const {
    // Side B is absent only if address and mask are both empty and the id is 0 or -1. An id of 5
    // alone makes it present, and its address and mask are then checked too.
    return !(d.m_vrrpAddressB.GetValue().empty() && d.m_vrrpMaskB.GetValue().empty() &&
             (d.m_vrrpIdB.GetValue() == 0 || d.m_vrrpIdB.GetValue() == -1));
  }
};

}  // namespace

// All checks come before the first setter, so a refusal leaves the device's VRRP data as it was.
// An empty member list skips the range and address checks and is still applied, which empties the
// group.
bool CTDeviceDescriptor::applyVrrp() {
  const std::string& name = m_name.GetValue();
  CZephDevice* device = CZephDevice::FindByName(name);
  if (!device) return RefuseScript(IDS_SCRIPT_DEVICE_UNDECLARED, {name, GetTagName()});
  if (!m_vrrpMembers.IsEmpty() && !device->IsRouterMode())
    return RefuseScript(IDS_SCRIPT_VRRP_ROUTER_MODE, {name, GetTagName()});
  std::vector<CZephDevice*> group;
  for (const auto& memberName : m_vrrpMembers.GetValues()) {
    CZephDevice* member = CZephDevice::FindByName(memberName);
    if (!member) return RefuseScript(IDS_SCRIPT_DEVICE_UNDECLARED, {memberName, GetTagName()});
    // The device may be listed in its own group; compared with itself it would always clash.
    if (member != device) {
      bool clash = false;
      if (IsHalvexWithoutPorts(member)) return RefuseScript(IDS_SCRIPT_HALVEX_WITHOUT_PORTS, {memberName});
      if (COsmalDevice* halvex = HalvexObjectOf(member)) {
        COsmalConf& conf = halvex->GetConf();
        // Every port of a Halvex member is held against both the A and B addresses of this device.
        for (int i = 0; i < conf.GetPortCount(); ++i)
          if (COsmalPort* p = conf.GetPort(i))
            clash = clash || p->GetAddress() == device->GetIpAddress() || p->GetAddress() == device->GetInterfaceBAddress();
      } else {
        // For other models A is compared with A and B with B, not across the sides.
        clash = member->GetIpAddress() == device->GetIpAddress() ||
                member->GetInterfaceBAddress() == device->GetInterfaceBAddress();
      }
      if (clash) return RefuseScript(IDS_SCRIPT_VRRP_SAME_ADDRESS, {name, memberName});
    }
    group.push_back(member);
  }
  const bool sideB = SVrrpTexts{*this}.hasSideB();
  if (!group.empty()) {
    try {
      // A virtual router id is one byte and 0 is not valid, hence 1 to 255. A refusal here returns
      // without the address report, which is kept for the checks below.
      CheckIntegerRange(m_vrrpIdA.GetValue(), 1, 255);
      if (sideB) CheckIntegerRange(m_vrrpIdB.GetValue(), 1, 255);
    } catch (const CScriptValueRefused&) {
      return false;
    }
    try {
      const std::uint32_t a = ConvertScriptAddress(m_vrrpAddressA.GetValue());
      CheckContiguousMask(ConvertScriptMask(m_vrrpMaskA.GetValue()));
      DDV_VirtualAddressNotDeviceAddress(a, group);
      if (sideB) {
        const std::uint32_t b = ConvertScriptAddress(m_vrrpAddressB.GetValue());
        CheckContiguousMask(ConvertScriptMask(m_vrrpMaskB.GetValue()));
        if (a == b) {
          MessageBoxId(IDS_VIRTUAL_ADDRESSES_EQUAL, kScriptWarningBox);
          throw CScriptValueRefused();
        }
        DDV_VirtualAddressNotDeviceAddress(b, group);
      }
      // The IPsec values are optional and their numbers are dropped here. The calls are made only
      // so that a bad text throws before anything is set.
      if (!m_vrrpAddressIpsec.GetValue().empty()) ConvertScriptAddress(m_vrrpAddressIpsec.GetValue());
      if (!m_vrrpMaskIpsec.GetValue().empty()) ConvertScriptMask(m_vrrpMaskIpsec.GetValue());
    } catch (const CScriptValueRefused&) {
      ShowScriptFormatted(IDS_SCRIPT_VRRP_ADDRESSES,
                          {name, m_ipAddrA.GetValue(), m_ipMaskA.GetValue(), m_ipAddrB.GetValue(), m_ipMaskB.GetValue(),
                           m_ipAddrIpsec.GetValue(), m_ipMaskIpsec.GetValue(), m_vrrpAddressA.GetValue(),
                           m_vrrpMaskA.GetValue(), m_vrrpAddressB.GetValue(), m_vrrpMaskB.GetValue(),
                           m_vrrpAddressIpsec.GetValue(), m_vrrpMaskIpsec.GetValue()});
      return false;
    }
  }
  // The VLANs are checked before anything of the device changes.
  CVlanList vlans;
  for (const CVLan& v : m_vrrpVlans.GetValues()) {
    bool number = false;
    const int n = ParseDecimal(v.GetNumber(), &number);
    CVlan vlan;
    // The number must fit the 12 bits of a VLAN tag: 0 and 4095 pass, 4096 does not. The two
    // address parses also fill the entry.
    if (!number || n < 0 || n > 4095 || !ParseScriptAddressText(v.GetAddress(), vlan.m_address) ||
        !ParseScriptAddressText(v.GetNetMask(), vlan.m_mask))
      return RefuseScript(IDS_SCRIPT_VRRP_VLAN, {v.GetDescription(), name});
    vlan.m_number = n;
    vlans.push_back(vlan);
  }
  device->SetVrrpGroupDevices(group);
  // Only an exact match with this device's name makes it the master; an empty or different name
  // gives 0.
  device->SetVrrpMaster(m_vrrpMaster.GetValue() == name ? 1 : 0);
  device->SetVrrpVirtualIdA(static_cast<std::uint32_t>(m_vrrpIdA.GetValue()));
  device->SetVrrpVirtualAddressA(ParseIpAddress(m_vrrpAddressA.GetValue()));
  device->SetVrrpVirtualMaskA(ParseIpAddress(m_vrrpMaskA.GetValue()));
  // A group without side B keeps the device's present B values. With no group they are overwritten
  // from the command along with side A's.
  if (sideB || group.empty()) {
    device->SetVrrpVirtualIdB(static_cast<std::uint32_t>(m_vrrpIdB.GetValue()));
    device->SetVrrpVirtualAddressB(ParseIpAddress(m_vrrpAddressB.GetValue()));
    device->SetVrrpVirtualMaskB(ParseIpAddress(m_vrrpMaskB.GetValue()));
  }
  // An empty text means no virtual IPsec address, so the device goes back to its own. The mask is
  // decided separately in the same way.
  if (m_vrrpAddressIpsec.GetValue().empty())
    device->RestoreIpsecAddress();
  else
    device->SetVrrpIpsecAddress(ParseIpAddress(m_vrrpAddressIpsec.GetValue()));
  if (m_vrrpMaskIpsec.GetValue().empty())
    device->RestoreIpsecMask();
  else
    device->SetVrrpIpsecMask(ParseIpAddress(m_vrrpMaskIpsec.GetValue()));
  // Added behind the entries the device already has; none are removed.
  for (const CVlan& vlan : vlans) device->GetVlanList().push_back(vlan);
  return true;
}

// ---- Halvex device --------------------------------------------------------------------------------

bool COsmalDescriptor::Apply(int, int pass) {
  // An inactive command still gives the existing device its VRRP data.
  if (pass == 2) return ApplyPorts();
  if (!m_afterProcessingStart) return true;
  return applyCreation();
}

bool COsmalDescriptor::applyCreation() {
  CScriptApplyHost& host = GetScriptApplyHost();
  host.ActivateTopologyView();
  // The check and the creation below both work from m_conf alone, so the name must be in it first.
  m_conf->SetName(m_name.GetValue());
  if (!host.CheckNewOsmalDevice(*m_conf)) return false;
  COsmalDevice* device = CreateOsmalDevice(*m_conf);
  if (!device) return false;
  // No deletion here: a refusal by the family mode may already have disposed of the device.
  if (!ApplyModeAndNetworkParameters(*device)) return false;
  CXelTreeItem* parent = ParentItem();
  if (!parent || !host.InsertObjectUnderItem(device, parent)) {
    CVpnObject::Delete(device);
    return false;
  }
  return true;
}

namespace {

std::string paddedAddress(std::uint32_t address) { return FormatIpAddress(address, true); }

// The port addresses of a group member: every port of a Halvex device, A and B of another.
std::vector<std::uint32_t> memberAddresses(CZephDevice& member) {
  // Null ports are left out, so a position in the result is not a port number. A device that is
  // not a Halvex gives exactly two entries.
  std::vector<std::uint32_t> out;
  if (COsmalDevice* halvex = HalvexObjectOf(&member)) {
    COsmalConf& conf = halvex->GetConf();
    for (int i = 0; i < conf.GetPortCount(); ++i)
      if (COsmalPort* p = conf.GetPort(i)) out.push_back(p->GetAddress());
  } else {
    out = {member.GetIpAddress(), member.GetInterfaceBAddress()};
  }
  return out;
}

}  // namespace

// Works like applyVrrp but port by port: everything is checked against the command's ports first,
// and only then copied into the device's own configuration.
bool COsmalDescriptor::ApplyPorts() {
  const std::string& name = m_name.GetValue();
  CZephDevice* found = CZephDevice::FindByName(name);
  if (!found) return RefuseScript(IDS_SCRIPT_DEVICE_UNDECLARED, {name, GetTagName()});
  // The port configuration below is a Halvex device's.
  if (!found->IsHalvex()) return RefuseScript(IDS_SCRIPT_OSMAL_OTHER_MODEL, {name, GetTagName(), found->GetTypeName()});
  COsmalDevice* device = HalvexObjectOf(found);
  if (!device) return RefuseScript(IDS_SCRIPT_HALVEX_WITHOUT_PORTS, {name});
  // A reference into the device, so the port changes at the end act on it directly.
  COsmalConf& own = device->GetConf();
  std::vector<std::uint32_t> ownAddresses;
  for (int i = 0; i < own.GetPortCount(); ++i)
    if (COsmalPort* p = own.GetPort(i)) ownAddresses.push_back(p->GetAddress());

  std::vector<CZephDevice*> group;
  for (const auto& memberName : m_vrrpMembers.GetValues()) {
    CZephDevice* member = CZephDevice::FindByName(memberName);
    if (!member) return RefuseScript(IDS_SCRIPT_DEVICE_UNDECLARED, {memberName, GetTagName()});
    if (IsHalvexWithoutPorts(member)) return RefuseScript(IDS_SCRIPT_HALVEX_WITHOUT_PORTS, {memberName});
    if (member != device) {
      const std::vector<std::uint32_t> theirs = memberAddresses(*member);
      // One address shared between any port of this device and any address of the member is enough
      // to refuse.
      for (std::uint32_t a : ownAddresses)
        if (std::find(theirs.begin(), theirs.end(), a) != theirs.end())
          return RefuseScript(IDS_SCRIPT_VRRP_SAME_ADDRESS, {name, memberName});
    }
    group.push_back(member);
  }

  // Taken from the command's ports, not the device's, because the command holds the new values.
  std::vector<COsmalPort*> vrrpPorts;
  for (int i = 0; i < GetPortCount(); ++i)
    if (COsmalPort* p = GetPortAt(i); p && p->IsVrrpInterface()) vrrpPorts.push_back(p);
  // With no members, none of these checks run and the copy below goes ahead.
  if (!group.empty()) {
    for (COsmalPort* p : vrrpPorts) {
      try {
        CheckIntegerRange(p->GetVrrpId(), 1, 255);
      } catch (const CScriptValueRefused&) {
        return false;
      }
      // The values were taken as addresses already: only the mask's form is left to check.
      try {
        CheckContiguousMask(p->GetVrrpVirtualMask());
      } catch (const CScriptValueRefused&) {
        ShowScriptFormatted(IDS_SCRIPT_OSMAL_VRRP_ADDRESSES, {name, paddedAddress(p->GetVrrpVirtualAddress()),
                                                              paddedAddress(p->GetVrrpVirtualMask())});
        return false;
      }
    }
    // Starting j after i compares each pair once and never a port with itself.
    for (std::size_t i = 0; i < vrrpPorts.size(); ++i)
      for (std::size_t j = i + 1; j < vrrpPorts.size(); ++j) {
        const COsmalPort& first = *vrrpPorts[i];
        const COsmalPort& second = *vrrpPorts[j];
        // Only a pair with one port on side A and one on side B is compared. Two ports on the same
        // side may carry the same virtual address.
        const bool acrossSides = (first.IsInterfaceA() && second.IsInterfaceB()) ||
                                 (first.IsInterfaceB() && second.IsInterfaceA());
        if (acrossSides && first.GetVrrpVirtualAddress() == second.GetVrrpVirtualAddress()) {
          MessageBoxId(IDS_VIRTUAL_ADDRESSES_EQUAL, kScriptWarningBox);
          ShowScriptFormatted(IDS_SCRIPT_OSMAL_VRRP_COLLISION, {name, paddedAddress(first.GetVrrpVirtualAddress())});
          return false;
        }
      }
    for (COsmalPort* p : vrrpPorts)
      for (CZephDevice* member : group) {
        if (member == device) continue;
        const std::vector<std::uint32_t> theirs = memberAddresses(*member);
        // Reaching the end of the list means that the member does not own this virtual address, so
        // the search moves on.
        if (std::find(theirs.begin(), theirs.end(), p->GetVrrpVirtualAddress()) == theirs.end()) continue;
        ShowScriptMessage(IDS_SCRIPT_VIRTUAL_IS_DEVICE, {name}, true);
        ShowScriptFormatted(IDS_SCRIPT_OSMAL_VRRP_MEMBER_COLLISION,
                            {name, member->GetName(), paddedAddress(p->GetVrrpVirtualAddress())});
        return false;
      }
    try {
      ConvertScriptAddress(m_vrrpAddressIpsec.GetValue());
      ConvertScriptMask(m_vrrpMaskIpsec.GetValue());
    } catch (const CScriptValueRefused&) {
      ShowScriptFormatted(IDS_SCRIPT_OSMAL_VRRP_IPSEC, {name, m_vrrpAddressIpsec.GetValue(), m_vrrpMaskIpsec.GetValue()});
      return false;
    }
  }

  device->SetVrrpGroupDevices(group);
  device->SetVrrpMaster(m_vrrpMaster.GetValue() == name ? 1 : 0);
  // Ports are paired by index up to the command's port count. Device ports beyond that count keep
  // their settings, as do pairs where either port is null.
  for (int i = 0; i < GetPortCount(); ++i) {
    COsmalPort* from = GetPortAt(i);
    COsmalPort* to = own.GetPort(i);
    if (!from || !to) continue;
    if (!from->IsVrrpInterface()) {
      // Only the flag is cleared; the port's earlier id, address, mask and VLANs are not touched.
      to->SetVrrpInterface(0);
      continue;
    }
    to->SetVrrpInterface(1);
    to->m_vrrpId = from->GetVrrpId();
    to->m_vrrpAddress = from->GetVrrpVirtualAddress();
    to->m_vrrpMask = from->GetVrrpVirtualMask();
    to->SetVrrpVlans(from->GetVrrpVlanList());
  }
  // As in applyVrrp, an empty text gives the device back its own IPsec address, and the mask
  // follows its own text.
  if (m_vrrpAddressIpsec.GetValue().empty())
    device->RestoreIpsecAddress();
  else
    device->SetVrrpIpsecAddress(ParseIpAddress(m_vrrpAddressIpsec.GetValue()));
  if (m_vrrpMaskIpsec.GetValue().empty())
    device->RestoreIpsecMask();
  else
    device->SetVrrpIpsecMask(ParseIpAddress(m_vrrpMaskIpsec.GetValue()));
  return true;
}
