/*
 * Defines the script commands: how each one reads its parameters, checks them and is written back.
 * A constructor binds tags to fields with a value kind and, for keywords, the permitted words;
 * fields bound as K::Own are read by the class's ParseOwnParameter, and CheckBeforeParameter can
 * refuse a tag because of what came earlier. NewDescriptorForTag picks the class from the section
 * and type number. WriteToScript passes the command to the network or security writer and does
 * nothing when there is none. The FindByName functions search a registry's main list, or its side
 * list when the last argument is 2.
 */
#include "scripts/commands.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/osmaldevice.h"
#include "resource.h"
#include "scripts/applysupport.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"
#include "scripts/writer.h"

using K = EParamKind;
using namespace nbx::scripts;

namespace {

// Bind receives the addresses of these lists, so they stand at file scope, where they remain valid
// after a constructor returns. The words are the exact spellings offered to the keyword bindings
// below.
const std::vector<std::string> kModeKeywords = {"installed", "uninstalled", "transparent"};
const std::vector<std::string> kYesNoKeywords = {"yes", "no"};
const std::vector<std::string> kInterfaceKeywords = {"A", "B"};
const std::vector<std::string> kCspKeywords = {"wdx", "software", "full aes wdx"};
const std::vector<std::string> kMediumKeywords = {"smartcard", "floppy", "floppy_certificate", "wdx"};
const std::vector<std::string> kRoleKeywords = {"system",     "server_syslog",          "server_dhcp",
                                                "supervisor", "server_software_update", "server_yrt_audit",
                                                "server_OCSP"};
const std::vector<std::string> kLevelKeywords = {"Forward",     "Authenticate",  "Cipher",    "Transport_DES3",
                                                 "Transport_AES", "Tunnel_DES3", "Tunnel_AES"};
const std::vector<std::string> kOcspPolicyKeywords = {"OCSP_policy_strict", "OCSP_policy_backup_CRL"};
const std::vector<std::string> kProtocolKeywords = {"TCP", "UDP", "ICMP", "all"};
const std::vector<std::string> kDropForwardKeywords = {"drop", "forward"};
const std::vector<std::string> kVerifyKeywords = {"verify", "don't_verify"};
const std::vector<std::string> kCrlKeywords = {"strict", "permissive"};
const std::vector<std::string> kPersoKeywords = {"zrt", "smartcard"};
const std::vector<std::string> kOptimizedKeywords = {"des3", "aes", "full_aes"};
const std::vector<std::string> kCikKeywords = {"smartcard_cik", "nbx_cik"};

bool isAddressTag(int tag) {
  return std::find(kInterfaceAddressTags.begin(), kInterfaceAddressTags.end(), tag) != kInterfaceAddressTags.end();
}

// 61293 when a profile is already named.
bool refuseAfterProfile(const CParameterString& profile, const CTagOrParam& item) {
  // True means that the item may be read, which is the opposite of what the function's name
  // suggests. The message quotes both the item and the profile already named.
  if (!profile.IsSet()) return true;
  ShowScriptMessage(IDS_SCRIPT_PROFILE_DECLARED, {item.GetText(), profile.GetValue()});
  return false;
}

// 61294 when an item that the profile replaces is already given.
bool refuseAfterIndividual(std::initializer_list<const CParameterHeader*> items, const CTagOrParam& item) {
  // One set item is enough to refuse, and the message names the profile tag, not the item that
  // stood in its way. Together with refuseAfterProfile this makes a profile and its individual
  // values exclude each other whichever comes first.
  for (const CParameterHeader* p : items)
    if (p->IsSet()) {
      ShowScriptMessage(IDS_SCRIPT_INDIVIDUAL_DECLARED, {item.GetText()});
      return false;
    }
  return true;
}

}  // namespace

// The order is a contract with InterfaceAddresses(): entry i here is bound to field i there, as
// address and mask in turn for each interface. Moving one side alone would store, say, the B mask
// in the IPsec address. The list also defines which tags count as interface addresses for
// IsFamilyTag and which ones COsmalDescriptor unbinds.
const std::array<int, 12> kInterfaceAddressTags = {
    TAG_IP_ADDR_A,     TAG_IP_MASK_A,     TAG_IP_ADDR_B,      TAG_IP_MASK_B,      TAG_IP_ADDR_IPSEC, TAG_IP_MASK_IPSEC,
    TAG_IP_ADDR_ADMIN, TAG_IP_MASK_ADMIN, TAG_IP_ADDR_SUPERV, TAG_IP_MASK_SUPERV, TAG_IP_ADDR_AUDIT, TAG_IP_MASK_AUDIT};

// The A address and mask are required for every device command; the B pair and the admin pair
// follow the two flags, which the family constructors choose. The IPsec, supervision and audit
// pairs are not given a flag here.
CTDeviceDescriptor::CTDeviceDescriptor(int type, bool bRequired, bool adminRequired)
    : CObjDescriptorHeader(type, 1),
      m_ipAddrA(1),
      m_ipMaskA(1),
      m_ipAddrB(bRequired),
      m_ipMaskB(bRequired),
      m_ipAddrAdmin(adminRequired),
      m_ipMaskAdmin(adminRequired) {
  Bind(TAG_BEHIND, K::Text, m_behind);
  const auto addresses = InterfaceAddresses();
  for (std::size_t i = 0; i < addresses.size(); ++i) Bind(kInterfaceAddressTags[i], K::Text, *addresses[i]);
  Bind(TAG_MODE, K::Keyword, m_mode, &kModeKeywords);
  Bind(TAG_MTU, K::Decimal, m_mtu);
  Bind(TAG_COMPRESS, K::Keyword, m_compress, &kYesNoKeywords);
  Bind(TAG_NETWORK_PROFILE, K::Text, m_networkProfile);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}

CTDeviceDescriptor* CTDeviceDescriptor::FindByName(int type, const std::string& name, int registry, int which) {
  // Only the value 2 selects the side list; any other value means the main list. A missing list
  // gives null, and so does a name that exists only under another type, since the filter compares
  // the type exactly.
  const CDescriptorList* list = which == 2 ? GetDescriptorSideList(type, registry) : GetDescriptorList(type, registry);
  if (!list) return nullptr;
  return dynamic_cast<CTDeviceDescriptor*>(
      FirstDescriptorNamed(*list, name, [type](CObjDescriptorHeader& d) { return d.GetType() == type; }));
}

bool CTDeviceDescriptor::IsFamilyTag(int tag) const { return isAddressTag(tag); }

bool CTDeviceDescriptor::CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) {
  // MTU and compression come either from a profile or from the command itself. If the profile is
  // named first, a later MTU is refused with 61293; if the MTU stands first, the profile is
  // refused with 61294.
  switch (b.tag) {
    case TAG_MTU:
    case TAG_COMPRESS:
    case TAG_MORL_PLUS_MODE: return refuseAfterProfile(m_networkProfile, item);
    case TAG_NETWORK_PROFILE: return refuseAfterIndividual({&m_mtu, &m_compress}, item);
    default: return true;
  }
}

void CTDeviceDescriptor::OnParameterRefused(const SParamBinding& b, const CTagOrParam& item) {
  // IsFamilyTag is virtual, so a derived family widens the set of tags that get this message
  // without overriding this method.
  if (IsFamilyTag(b.tag)) ShowScriptMessage(IDS_SCRIPT_INVALID_TAG, {item.GetText(), GetTagName()});
}

void CTDeviceDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteDevice(*this);
}

void CTDeviceDescriptor::ResetVrrpValues() {
  m_vrrpMembers.Reset();
  m_vrrpMaster.Reset();
  m_vrrpIdA.Replace(1);
  m_vrrpAddressA.Replace("0.0.0.0");
  m_vrrpMaskA.Replace("255.255.255.255");
  m_vrrpIdB.Replace(1);
  m_vrrpAddressB.Replace("0.0.0.0");
  m_vrrpMaskB.Replace("255.255.255.255");
  m_vrrpAddressIpsec.Replace("0.0.0.0");
  m_vrrpMaskIpsec.Replace("255.255.255.255");
  m_vrrpVlans.Reset();
}

// Types 5 and 6 need an admin address, type 4 and the derived COsmalDescriptor with type 400 do
// not. The B address is optional throughout this family.
CZephFamilyDescriptor::CZephFamilyDescriptor(int type) : CTDeviceDescriptor(type, false, type == 5 || type == 6) {
  Bind(TAG_MANAGER_IP_ADDR, K::Text, m_managerIpAddr);
  Bind(TAG_GATEWAY_ADDR_TO_MANAGER, K::Text, m_gatewayAddrToManager);
  Bind(TAG_INTERFACE_TO_MANAGER, K::Keyword, m_interfaceToManager, &kInterfaceKeywords);
}

bool CZephFamilyDescriptor::IsFamilyTag(int tag) const {
  return CTDeviceDescriptor::IsFamilyTag(tag) || tag == TAG_MANAGER_IP_ADDR || tag == TAG_GATEWAY_ADDR_TO_MANAGER ||
         tag == TAG_INTERFACE_TO_MANAGER;
}

// For the three types of this family the result is the type less 2, so 5 gives 3;
// CMorlFamilyDescriptor continues the series with 7 giving 5. Types outside the switch give 0.
int CZephFamilyDescriptor::GetModelCode() const {
  switch (GetType()) {
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
  }
}

// Lets the writer treat each command as a device command while the class itself picks the matching
// layout; the other families do the same with their own writer method.
int CZephFamilyDescriptor::WriteFamilyParameters(CXConfWriter& w) { return w.WriteZephFamilyParameters(*this); }

// Both flags are on, so this family needs the B and admin addresses as well as the A pair.
CMorlFamilyDescriptor::CMorlFamilyDescriptor(int type) : CTDeviceDescriptor(type, true, true) {
  Bind(TAG_MORL_PLUS_MODE, K::Keyword, m_morlPlusMode, &kYesNoKeywords);
}

bool CMorlFamilyDescriptor::IsFamilyTag(int tag) const {
  return CTDeviceDescriptor::IsFamilyTag(tag) || tag == TAG_MORL_PLUS_MODE;
}

int CMorlFamilyDescriptor::GetModelCode() const {
  switch (GetType()) {
    case 7: return 5;
    case 8: return 6;
    case 9: return 7;
    default: return 0;
  }
}

int CMorlFamilyDescriptor::WriteFamilyParameters(CXConfWriter& w) { return w.WriteMorlFamilyParameters(*this); }

COsmalDescriptor::COsmalDescriptor(int type, COsmalDevice* device)
    : CZephFamilyDescriptor(type), m_conf(std::make_unique<COsmalConf>()) {
  // The addresses live in the port blocks; the route to the manager is not the command's.
  for (int tag : kInterfaceAddressTags) Unbind(tag);
  for (int tag : {TAG_MANAGER_IP_ADDR, TAG_GATEWAY_ADDR_TO_MANAGER, TAG_INTERFACE_TO_MANAGER}) Unbind(tag);
  // A command read from a script has no device and starts from a default configuration. With a
  // device, its configuration is assigned to the command's own object, so later edits of the
  // command work on that object.
  if (!device) return;
  *m_conf = device->GetConf();
  COsmalConf& c = *m_conf;
  // The device-wide role addresses are cleared after the assignment while the ports are left as
  // assigned. readPortValue sets them again whenever a port block gives such an address.
  c.m_adminAddress = c.m_adminMask = c.m_ipsecAddress = c.m_ipsecMask = 0;
  c.m_auditAddress = c.m_auditMask = c.m_supervisionAddress = c.m_supervisionMask = 0;
}

// Defaulted here, where COsmalConf is a complete type, because unique_ptr needs the full type to
// delete it.
COsmalDescriptor::~COsmalDescriptor() = default;

int COsmalDescriptor::WriteFamilyParameters(CXConfWriter& w) { return w.WriteOsmalInterfaces(*m_conf); }

int COsmalDescriptor::GetPortCount() const { return m_conf->GetPortCount(); }

COsmalPort* COsmalDescriptor::GetPortAt(int index) const { return m_conf->GetPort(index); }

void COsmalDescriptor::ClearPortVrrpFlags() {
  // A port index may yield null, so each pointer is tested before use.
  for (int i = 0; i < GetPortCount(); ++i)
    if (COsmalPort* p = GetPortAt(i)) p->SetVrrpInterface(0);
}

namespace {

// Decimal digits only, within the 32-bit range.
bool osmalDigits(const std::string& s, int& out) {
  // Nine digits at most, 999999999, stay below the int limit of 2147483647, so stoi cannot
  // overflow. The length test must come before the conversion; a ten-digit number is refused even
  // when it would fit. On failure out keeps its old value.
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  out = std::stoi(s);
  return true;
}

const char* const kVrrpIdTags[2] = {"id_a", "id_b"};

}  // namespace

// Applies a VRRP group to this device: it replaces the member list and the master, finds which
// port the device uses in each row of both sides, and writes the row's identifier, address, mask
// and VLANs into that port. The first bad row ends the method with a message and false; ports
// filled by earlier rows are not undone here, and ClearVrrpGroup takes their flags away.
bool COsmalDescriptor::TakeVrrpGroup(CVrrpGroupDescriptor& group) {
  const std::string& name = m_name.GetValue();
  m_vrrpMembers.Reset();
  for (const auto& m : group.m_members.GetValues()) m_vrrpMembers.AddValue(m);
  m_vrrpMaster.Reset();
  if (group.m_master.IsSet()) m_vrrpMaster.SetValue(group.m_master.GetValue());
  // The rank among the group's Halvex members picks this device's port id in each row.
  std::size_t rank = 0;
  for (const auto& m : group.m_members.GetValues()) {
    // Only members found as Halvex commands are counted. For members M1, M2, M3 where M2 is
    // another kind of device, M3 gets rank 1 and uses the second port id of each row. A device
    // missing from the list ends with the count of all Halvex members.
    if (m == name) break;
    if (FindByName(m, 1, 1)) ++rank;
  }
  struct Side {
    const CParameterIntList& ids;
    const CParameterStringList& addresses;
    const CParameterStringList& masks;
    const std::array<CParameterIntList, CVrrpGroupDescriptor::kEntries>& ports;
  };
  // Both sides share one loop through these references. The index also selects the tag name in
  // kVrrpIdTags, so A must stay at 0 and B at 1.
  const Side sides[2] = {{group.m_idA, group.m_virtualAddressA, group.m_virtualMaskA, group.m_portIdsA},
                         {group.m_idB, group.m_virtualAddressB, group.m_virtualMaskB, group.m_portIdsB}};
  for (int s = 0; s < 2; ++s) {
    const Side& side = sides[s];
    const auto& ids = side.ids.GetValues();
    for (std::size_t i = 0; i < ids.size() && i < side.ports.size(); ++i) {
      const std::string row = std::to_string(ids[i]);
      const auto& portIds = side.ports[i].GetValues();
      // Each row must list a port for this device's rank: with rank 1, a row holding a single port
      // id is refused.
      if (rank >= portIds.size()) return RefuseScript(IDS_SCRIPT_VRRP_NO_PORT_ID, {name, kVrrpIdTags[s], row});
      COsmalPort* port = m_conf->FindPortById(static_cast<std::uint32_t>(portIds[rank]));
      if (!port)
        return RefuseScript(IDS_SCRIPT_VRRP_PORT_UNKNOWN, {name, kVrrpIdTags[s], row, std::to_string(portIds[rank])});
      const std::string address = i < side.addresses.GetValues().size() ? side.addresses.GetValues()[i] : "";
      // CVrrpGroupDescriptor accepts a side without masks; each of its rows then gets the
      // single-host mask.
      const std::string mask = i < side.masks.GetValues().size() ? side.masks.GetValues()[i] : "255.255.255.255";
      std::uint32_t a = 0, m = 0;
      if (!ParseScriptAddressText(address, a))
        return RefuseScript(IDS_SCRIPT_VRRP_ROW_ADDRESS, {name, kVrrpIdTags[s], row, address});
      if (!ParseScriptAddressText(mask, m))
        return RefuseScript(IDS_SCRIPT_VRRP_ROW_ADDRESS, {name, kVrrpIdTags[s], row, mask});
      CVlanList vlans;
      if (s == 0)
        for (const CVLan& v : group.m_vrrpVlans.GetValues()) {
          int owner = 0;
          // A VLAN belongs to the row whose identifier equals its virtual interface id. Those of
          // other rows are passed over silently, but one that does belong here and has a bad
          // number, address or mask refuses the whole group. Only side A is searched.
          if (!osmalDigits(v.GetVirtualInterfaceId(), owner) || owner != ids[i]) continue;
          CVlan vlan;
          int number = 0;
          if (!osmalDigits(v.GetNumber(), number) || number > 4095 ||
              !ParseScriptAddressText(v.GetAddress(), vlan.m_address) ||
              !ParseScriptAddressText(v.GetNetMask(), vlan.m_mask))
            return RefuseScript(IDS_SCRIPT_VRRP_ROW_VLAN, {name, kVrrpIdTags[s], row, v.GetDescription()});
          vlan.m_number = number;
          vlans.push_back(vlan);
        }
      // The port is written only now, when everything in the row has been parsed, so a refused row
      // leaves its port as it was.
      port->SetVrrpInterface(1);
      port->m_vrrpId = ids[i];
      port->m_vrrpAddress = a;
      port->m_vrrpMask = m;
      port->SetVrrpVlans(vlans);
    }
  }
  // Reset comes first so that a group without IPsec values does not leave those of an earlier
  // group behind.
  m_vrrpAddressIpsec.Reset();
  m_vrrpMaskIpsec.Reset();
  if (group.m_virtualAddressIpsec.IsSet()) m_vrrpAddressIpsec.SetValue(group.m_virtualAddressIpsec.GetValue());
  if (group.m_virtualMaskIpsec.IsSet()) m_vrrpMaskIpsec.SetValue(group.m_virtualMaskIpsec.GetValue());
  return true;
}

// Counterpart of TakeVrrpGroup. In the ports only the flag is switched off here; the identifier,
// address and mask written by the group are not touched by this code.
void COsmalDescriptor::ClearVrrpGroup() {
  m_vrrpMembers.Reset();
  m_vrrpMaster.Reset();
  m_vrrpAddressIpsec.Reset();
  m_vrrpMaskIpsec.Reset();
  ClearPortVrrpFlags();
}

bool COsmalDescriptor::ParseChildren() {
  // The open port and the slot number are parsing state that outlives one call, so both go back to
  // the start before the children are read.
  m_currentPort = nullptr;
  m_interfaceCounter = 0;
  return CZephFamilyDescriptor::ParseChildren();
}

bool COsmalDescriptor::ParseUnboundTag(const CTagOrParam& item, int tag) {
  // ParseFamilyTag reports a misplaced tag merely by returning false; the message for it is shown
  // here.
  if (ParseFamilyTag(tag, item, m_currentPort, m_interfaceCounter)) return true;
  ShowScriptMessage(IDS_SCRIPT_INVALID_TAG, {item.GetText(), GetTagName()});
  return false;
}

bool COsmalDescriptor::CheckConsistency() {
  // A port block that never ended has not been checked.
  if (m_currentPort) return RefuseScript(IDS_SCRIPT_INVALID_TAG, {"Interface", GetTagName()});
  // Replaces the general check for required fields, whose address bindings were removed in the
  // constructor. The name is the only field tested here, since each port was already examined by
  // portPasses at its end tag.
  if (m_name.IsSet()) return true;
  ShowScriptMessage(IDS_SCRIPT_MANDATORY, {GetTagName()});
  return false;
}

// Decides at the end tag whether a port block is complete. An id of 0xFFFF means that none was
// read. A port with an A address may carry VLANs but no IPsec address; one with a B address must
// have an IPsec address and no VLANs. For example, id 3 with a B address and an IPsec address
// passes, and adding one VLAN makes it fail.
bool COsmalDescriptor::portPasses(const COsmalPort& p) const {
  if (p.m_id == 0xFFFF || p.m_id > 24) return false;
  // Equal truth values mean both sides or neither, so exactly one of A and B must have been given.
  if ((p.m_interfaceA != 0) == (p.m_interfaceB != 0)) return false;
  if (p.m_address == 0) return false;
  // A role's mask needs its address: the present flag is set by the address tag alone, so a
  // nonzero mask without the flag shows that the address is missing.
  for (const COsmalRoleAddress* r : {&p.m_admin, &p.m_audit, &p.m_superv, &p.m_ipsec})
    if (!r->present && r->mask != 0) return false;
  if (p.m_interfaceA && p.m_ipsec.present) return false;
  if (p.m_interfaceB && (!p.m_ipsec.present || !p.m_vlans.empty())) return false;
  return true;
}

// Works as a small state machine on the caller's port and counter: an interface start tag opens a
// slot, the tags inside fill it, and the end tag checks and closes it. A null port means that no
// block is open, in which case any other tag is refused.
bool COsmalDescriptor::ParseFamilyTag(int tag, const CTagOrParam& item, COsmalPort*& port, int& counter) {
  const bool start = item.IsTagStart();
  if (tag == TAG_INTERFACE_ELEMENT) {
    if (start) {
      if (port || m_conf->GetPortCount() >= COsmalConf::kMaxPorts) return false;
      // At least two slots exist from the first block on: counters 0 and 1 both give a count of 2,
      // and counter 2 gives 3.
      m_conf->SetPortCount(std::max(counter + 1, 2));
      port = m_conf->GetPort(counter);
      return port != nullptr;
    }
    if (!port) return false;
    // The port is closed and the counter moves on even if the check fails, so CheckConsistency
    // does not report the same block again as one that never ended.
    const bool passed = portPasses(*port);
    port = nullptr;
    ++counter;
    return passed;
  }
  if (!port) return false;
  // These flags are set when the A or B address is read, so the first address settles the side and
  // the tags of the other side are refused from then on.
  const bool a = port->m_interfaceA != 0, b = port->m_interfaceB != 0;
  const auto slot = static_cast<std::size_t>(counter);
  bool placed;  // the tag may stand where it stands
  switch (tag) {
    case TAG_ID:
    case TAG_IP_ADDR_ADMIN:
    case TAG_IP_ADDR_SUPERV:
    case TAG_IP_MASK_SUPERV:
    case TAG_IP_ADDR_AUDIT: placed = true; break;
    case TAG_IP_ADDR_A:
    case TAG_IP_MASK_A: placed = !b; break;
    case TAG_IP_ADDR_B:
    case TAG_IP_MASK_B:
    case TAG_IP_ADDR_IPSEC:
    case TAG_IP_MASK_IPSEC: placed = !a; break;
    // The mask must follow its address in the same block: readPortValue sets m_flagA for the admin
    // address and m_flagB for the audit address of this slot. The supervision mask has no such
    // test here, and portPasses catches a nonzero one that has no address.
    case TAG_IP_MASK_ADMIN: placed = m_conf->m_flagA[slot] != 0; break;
    case TAG_IP_MASK_AUDIT: placed = m_conf->m_flagB[slot] != 0; break;
    case TAG_ADD_VLAN:
      if (b) return false;
      // The start tag creates a pending VLAN and the end tag appends it to the port. A nested
      // block and a seventeenth VLAN are refused, as is an end tag with nothing pending.
      if (start) {
        if (m_vlan || port->m_vlans.size() >= 16) return false;
        m_vlan = std::make_unique<CVlan>();
        return true;
      }
      if (!m_vlan) return false;
      port->m_vlans.push_back(*m_vlan);
      m_vlan.reset();
      return true;
    case TAG_NUMBER:
    case TAG_ADDRESS:
    case TAG_NETMASK_VLAN:
    // VLAN details need an open VLAN block and an A address already read, so the port's address
    // has to come before them.
    case TAG_ADD_VLAN_BY_DHCP: placed = a && m_vlan; break;
    default: return false;
  }
  if (!placed) return false;
  // Values are read at the start tag; an end tag only has to stand in a permitted place.
  return !start || readPortValue(tag, item, *port, counter);
}

bool COsmalDescriptor::readPortValue(int tag, const CTagOrParam& item, COsmalPort& port, int position) {
  std::string value;
  bool empty = false;
  if (!readValue(item, item.GetText(), value, empty)) return false;
  // An empty element is accepted and leaves the field as it was; portPasses later notices if that
  // field was needed.
  if (empty) return true;
  if (tag == TAG_ID) {
    int id = 0;
    // An id runs from 1 to 24, may be given once per port and must not belong to another port. The
    // digit test has to stay first, because the tests after it read the number it produces.
    if (!osmalDigits(value, id) || id < 1 || id > 24 || port.m_id != 0xFFFF ||
        m_conf->FindPortById(static_cast<std::uint32_t>(id)))
      return RefuseScript(IDS_SCRIPT_INVALID_TAG, {value, "Id"});
    port.m_id = static_cast<std::uint32_t>(id);
    return true;
  }
  if (tag == TAG_NUMBER) {
    int number = 0;
    // A VLAN number may occur once per port, so 10 is refused if an earlier VLAN of the same port
    // has 10. The value -1 marks a pending VLAN without a number, and a second number in the same
    // block is refused. The upper limit is 4095.
    const bool used = std::any_of(port.m_vlans.begin(), port.m_vlans.end(), [&](const CVlan& v) {
      return osmalDigits(value, number) && v.m_number == number;
    });
    if (!osmalDigits(value, number) || number > 4095 || m_vlan->m_number != -1 || used)
      return RefuseScript(IDS_SCRIPT_INVALID_TAG, {value, "Number"});
    m_vlan->m_number = number;
    return true;
  }
  // The server text is stored as written, which is why this case returns before the address
  // parsing below.
  if (tag == TAG_ADD_VLAN_BY_DHCP) {
    m_vlan->m_dhcpServers.push_back(value);
    return true;
  }
  std::uint32_t v = 0;
  if (!ParseScriptAddressText(value, v)) return false;
  COsmalConf& c = *m_conf;
  const auto slot = static_cast<std::size_t>(position);
  // Role addresses and masks are stored twice, in the port and in the device-wide fields, where
  // the last block read wins. Only the address tags set the present flags and the A or B marker;
  // portPasses depends on this to recognise a mask without an address.
  switch (tag) {
    case TAG_IP_ADDR_A: port.m_address = v, port.m_interfaceA = 1; break;
    case TAG_IP_ADDR_B: port.m_address = v, port.m_interfaceB = 1; break;
    case TAG_IP_MASK_A:
    case TAG_IP_MASK_B: port.m_mask = v; break;
    case TAG_IP_ADDR_IPSEC: port.m_ipsec.present = 1, port.m_ipsec.address = c.m_ipsecAddress = v; break;
    case TAG_IP_MASK_IPSEC: port.m_ipsec.mask = c.m_ipsecMask = v; break;
    case TAG_IP_ADDR_ADMIN:
      port.m_admin.present = 1, port.m_admin.address = c.m_adminAddress = v, c.m_flagA[slot] = 1;
      break;
    case TAG_IP_MASK_ADMIN: port.m_admin.mask = c.m_adminMask = v; break;
    case TAG_IP_ADDR_SUPERV: port.m_superv.present = 1, port.m_superv.address = c.m_supervisionAddress = v; break;
    case TAG_IP_MASK_SUPERV: port.m_superv.mask = c.m_supervisionMask = v; break;
    case TAG_IP_ADDR_AUDIT:
      port.m_audit.present = 1, port.m_audit.address = c.m_auditAddress = v, c.m_flagB[slot] = 1;
      break;
    case TAG_IP_MASK_AUDIT: port.m_audit.mask = c.m_auditMask = v; break;
    case TAG_ADDRESS: m_vlan->m_address = v; break;
    case TAG_NETMASK_VLAN: m_vlan->m_mask = v; break;
    default: return false;
  }
  return true;
}

COsmalDescriptor* FindOsmalDescriptor(const std::string& name, int registry, int listKind) {
  auto& reg = GetRegistry(registry);
  const CDescriptorList& list = reg[listKind == 2 ? LIST_NETWORK_SIDE : LIST_DEVICES];
  // The cast is sound only as long as each descriptor of the filtered type is a COsmalDescriptor,
  // which is what the factory at the end builds for the type 400.
  return static_cast<COsmalDescriptor*>(
      FirstDescriptorNamed(list, name, [](CObjDescriptorHeader& d) { return d.GetType() == TAG_CREATE_HALVEX; }));
}

CSupervisorDescriptor::CSupervisorDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_BEHIND, K::Text, m_behind);
  Bind(TAG_IP_ADDR, K::Text, m_ipAddr);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
void CSupervisorDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteSupervisor(*this);
}

CSystemDescriptor::CSystemDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_BEHIND, K::Text, m_behind);
  Bind(TAG_IP_ADDR, K::Text, m_ipAddr);
  // A list, not a single keyword, so one system can hold several roles.
  Bind(TAG_OBJECT_ROLE, K::KeywordList, m_objectRole, &kRoleKeywords);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
void CSystemDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteSystem(*this);
}

CSubnetDescriptor::CSubnetDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_BEHIND, K::Text, m_behind);
  Bind(TAG_IP_ADDR, K::Text, m_ipAddr);
  Bind(TAG_IP_MASK, K::Text, m_ipMask);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
void CSubnetDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteSubnet(*this);
}

// The caller decides whether the address is required; timeout, attempts and comments are bound
// alike for each station command built on this class.
CStationDescriptor::CStationDescriptor(int type, bool addressRequired)
    : CObjDescriptorHeader(type, 1), m_ipAddr(addressRequired) {
  Bind(TAG_BEHIND, K::Text, m_behind);
  Bind(TAG_IP_ADDR, K::Text, m_ipAddr);
  Bind(TAG_TIMEOUT, K::Decimal, m_timeout);
  Bind(TAG_NUMBER_OF_ATTEMPTS, K::Decimal, m_numberOfAttempts);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
void CManagerDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteManager(*this);
}
void CSubmanagerDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteSubmanager(*this);
}
void CYrtDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteYrt(*this);
}

CClientGroupDescriptor::CClientGroupDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_IDENTIFIER, K::Decimal, m_identifier);
  Bind(TAG_TIMEOUT, K::Decimal, m_timeout);
  Bind(TAG_CSP, K::Keyword, m_csp, &kCspKeywords);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
void CClientGroupDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteClientGroup(*this);
}

CQuilGroupDescriptor::CQuilGroupDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  // The identifier is bound as text here, while the client group above takes a decimal number. The
  // security level is bound as a group, without a keyword list.
  Bind(TAG_IDENTIFIER, K::Text, m_identifier);
  Bind(TAG_IP_ADDRESS_RANGE_MIN, K::Text, m_rangeMin);
  Bind(TAG_IP_ADDRESS_RANGE_MAX, K::Text, m_rangeMax);
  Bind(TAG_DEAD_PEER_DETECTION_INTERVAL, K::Decimal, m_deadPeerDetectionInterval);
  Bind(TAG_IKE_SA_LIFETIME, K::Decimal, m_ikeSaLifetime);
  Bind(TAG_ESP_SA_LIFETIME, K::Decimal, m_espSaLifetime);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
  Bind(TAG_SECURITY_LEVEL, K::Group, m_securityLevel);
}
void CQuilGroupDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteQuilGroup(*this);
}

CClientDescriptor::CClientDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_BEHIND, K::Text, m_behind);
  Bind(TAG_IP_ADDR, K::Text, m_ipAddr);
  Bind(TAG_MEDIUM, K::Keyword, m_medium, &kMediumKeywords);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
void CClientDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteClient(*this);
}

CCopyDescriptor::CCopyDescriptor(int type) : CObjDescriptorHeader(type, 1) { Bind(TAG_BEHIND, K::Text, m_behind); }
void CCopyDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteCopy(*this);
}

CNetworkZephProfileDescriptor::CNetworkZephProfileDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_MTU, K::Decimal, m_mtu);
  Bind(TAG_COMPRESS, K::Keyword, m_compress, &kYesNoKeywords);
  Bind(TAG_ADD_ROUTE, K::Routes, m_routes);
  Bind(TAG_ADD_VLAN, K::Vlans, m_vlans);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}

CSetNetworkZephDescriptor::CSetNetworkZephDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  const auto addresses = InterfaceAddresses();
  // The same pairing by index as in CTDeviceDescriptor, so both classes depend on the order of
  // kInterfaceAddressTags.
  for (std::size_t i = 0; i < addresses.size(); ++i) Bind(kInterfaceAddressTags[i], K::Text, *addresses[i]);
  Bind(TAG_MANAGER_IP_ADDR, K::Text, m_managerIpAddr);
  Bind(TAG_GATEWAY_ADDR_TO_MANAGER, K::Text, m_gatewayAddrToManager);
  Bind(TAG_INTERFACE_TO_MANAGER, K::Keyword, m_interfaceToManager, &kInterfaceKeywords);
  Bind(TAG_MODE, K::Keyword, m_mode, &kModeKeywords);
  Bind(TAG_MTU, K::Decimal, m_mtu);
  Bind(TAG_COMPRESS, K::Keyword, m_compress, &kYesNoKeywords);
  Bind(TAG_ADD_ROUTE, K::Routes, m_addRoutes);
  // Additions and removals go to separate fields, so one command can carry both for routes and for
  // VLANs.
  Bind(TAG_REMOVE_ROUTE, K::Routes, m_removeRoutes);
  Bind(TAG_ADD_VLAN, K::Vlans, m_addVlans);
  Bind(TAG_REMOVE_VLAN, K::Vlans, m_removeVlans);
  Bind(TAG_NETWORK_PROFILE, K::Text, m_networkProfile);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
bool CSetNetworkZephDescriptor::CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) {
  // The order of the tags matters. A profile is refused after an MTU, a compression setting or an
  // added route or VLAN; once a profile is named, this check refuses only MTU and compression.
  // Removals do not stand in the way of a profile.
  switch (b.tag) {
    case TAG_MTU:
    case TAG_COMPRESS: return refuseAfterProfile(m_networkProfile, item);
    case TAG_NETWORK_PROFILE: return refuseAfterIndividual({&m_mtu, &m_compress, &m_addRoutes, &m_addVlans}, item);
    default: return true;
  }
}

void CSetNetworkZephDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteSetNetworkZeph(*this);
}

CSetNetworkManagerDescriptor::CSetNetworkManagerDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_TIMEOUT, K::Decimal, m_timeout);
  Bind(TAG_NUMBER_OF_ATTEMPTS, K::Decimal, m_numberOfAttempts);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}

namespace {

// A "member" of a VRRP command: at most four distinct devices.
bool addVrrpMember(CParameterStringList& members, const std::string& name, const std::string& tag) {
  // The duplicate test comes first, so a repeated name is reported as a duplicate even when the
  // list is already full.
  if (members.Find(name)) return RefuseScript(IDS_SCRIPT_DUPLICATED_VALUE, {tag, name});
  if (members.GetCount() >= CVrrpGroupDescriptor::kMaxMembers)
    return RefuseScript(IDS_SCRIPT_TAG_UNEXPECTED, {name, tag});
  members.AddValue(name);
  return true;
}

// "name" does not belong to a VRRP command.
bool refuseVrrpName(const CTagOrParam& item, const std::string& command) {
  // The start tag has already been refused, so the end tag passes without a second message.
  if (!item.IsTagStart()) return true;
  return RefuseScript(IDS_SCRIPT_INVALID_TAG, {item.GetText(), command});
}

}  // namespace

CVrrpGroupDescriptor::CVrrpGroupDescriptor(int type) : CObjDescriptorHeader(type, 0) {
  Bind(TAG_MEMBER, K::Own, m_members);
  Bind(TAG_MASTER, K::Text, m_master);
  Bind(TAG_ID_A, K::Own, m_idA);
  Bind(TAG_IP_ADDR_VIRTUAL_A, K::TextSeries, m_virtualAddressA);
  Bind(TAG_IP_MASK_VIRTUAL_A, K::TextSeries, m_virtualMaskA);
  // The port tags are bound to the list of row 0 only because a binding needs one field;
  // ParseOwnParameter chooses the list of the current row itself. Identifiers are read there too,
  // so that repeated values are kept.
  Bind(TAG_HALVEX_PORT_ID_A, K::Own, m_portIdsA[0]);
  Bind(TAG_ID_B, K::Own, m_idB);
  Bind(TAG_IP_ADDR_VIRTUAL_B, K::TextSeries, m_virtualAddressB);
  Bind(TAG_IP_MASK_VIRTUAL_B, K::TextSeries, m_virtualMaskB);
  Bind(TAG_HALVEX_PORT_ID_B, K::Own, m_portIdsB[0]);
  Bind(TAG_IP_ADDR_VIRTUAL_IPSEC, K::Text, m_virtualAddressIpsec);
  Bind(TAG_IP_MASK_VIRTUAL_IPSEC, K::Text, m_virtualMaskIpsec);
  Bind(TAG_ADD_VRRP_VLAN, K::VrrpVlans, m_vrrpVlans);
}

bool CVrrpGroupDescriptor::ParseNameParameter(const CTagOrParam& item) { return refuseVrrpName(item, GetTagName()); }

// Reads members, row identifiers and port ids. An identifier opens a new row on its side, and the
// port ids that follow belong to that row until the next identifier. Reading 10, ports 1 and 2,
// then 20, ports 3 and 4, on side A gives m_portIdsA[0] = {1, 2} and m_portIdsA[1] = {3, 4}.
bool CVrrpGroupDescriptor::ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) {
  if (!item.IsTagStart()) return true;
  const std::string& tag = item.GetText();
  std::string value;
  bool empty = false;
  if (!readValue(item, tag, value, empty)) return false;
  if (empty) return true;
  if (b.tag == TAG_MEMBER) return addVrrpMember(m_members, value, tag);
  const int side = b.tag == TAG_ID_A || b.tag == TAG_HALVEX_PORT_ID_A ? 0 : 1;
  CParameterIntList& ids = side == 0 ? m_idA : m_idB;
  int number = 0;
  if (!osmalDigits(value, number)) return unexpectedValue(value, tag);
  if (b.tag == TAG_ID_A || b.tag == TAG_ID_B) {
    // Rows are appended, a repeated identifier too, so that each row keeps its own.
    if (ids.GetCount() >= kEntries) return RefuseScript(IDS_SCRIPT_VRRP_TOO_MANY_ROWS, {tag, std::to_string(kEntries)});
    ids.AppendValue(number);
    return true;
  }
  // A port id needs an open row, as the list index is the row count less 1 and would be negative
  // without one. The limit of kEntries rows keeps that index within the array.
  if (ids.IsEmpty()) return RefuseScript(IDS_SCRIPT_VRRP_PORT_WITHOUT_ROW, {tag, value, kVrrpIdTags[side]});
  (side == 0 ? m_portIdsA : m_portIdsB)[static_cast<std::size_t>(ids.GetCount() - 1)].AppendValue(number);
  return true;
}

bool CVrrpGroupDescriptor::CheckConsistency() {
  // The first row's values are copied into single fields before any check; a side without rows
  // gets -1 and empty texts.
  auto first = [](const auto& list, auto fallback) { return list.IsEmpty() ? fallback : list.GetValues().front(); };
  m_firstIdA = first(m_idA, -1);
  m_firstAddressA = first(m_virtualAddressA, std::string());
  m_firstMaskA = first(m_virtualMaskA, std::string());
  m_firstIdB = first(m_idB, -1);
  m_firstAddressB = first(m_virtualAddressB, std::string());
  m_firstMaskB = first(m_virtualMaskB, std::string());
  if (!CObjDescriptorHeader::CheckConsistency()) return false;
  // The writer and the members read a side's lists in parallel: one entry of each per row.
  struct Side {
    const CParameterIntList& ids;
    const CParameterStringList& addresses;
    const CParameterStringList& masks;
    const std::array<CParameterIntList, kEntries>& ports;
    const char *idTag, *addressTag, *maskTag, *portTag;
  };
  for (const Side& s : {Side{m_idA, m_virtualAddressA, m_virtualMaskA, m_portIdsA, "id_a", "ip_addr_virtual_a",
                             "ip_mask_virtual_a", "halvex_port_id_a"},
                        Side{m_idB, m_virtualAddressB, m_virtualMaskB, m_portIdsB, "id_b", "ip_addr_virtual_b",
                             "ip_mask_virtual_b", "halvex_port_id_b"}}) {
    const int rows = s.ids.GetCount();
    const int ports = s.ports[0].GetCount();
    // Each row needs an address. Masks may be left out altogether but not for some rows only: with
    // two rows, either none or two are accepted.
    bool even = s.addresses.GetCount() == rows && (s.masks.IsEmpty() || s.masks.GetCount() == rows);
    // Every row must name as many ports as row 0, and lists beyond the last row must be empty.
    // With two rows of two ports each, the expected counts are 2, 2, then 0. Without rows, row 0's
    // own list must be empty too.
    for (int i = 0; i < kEntries; ++i)
      even = even && s.ports[static_cast<std::size_t>(i)].GetCount() == (i < rows ? ports : 0);
    if (!even) return RefuseScript(IDS_SCRIPT_VRRP_ROWS, {s.idTag, s.addressTag, s.maskTag, s.portTag});
  }
  return true;
}

void CVrrpGroupDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteVrrpGroup(*this);
}

CVrrpGroupDeleteDescriptor::CVrrpGroupDeleteDescriptor(int type) : CObjDescriptorHeader(type, 0) {
  Bind(TAG_MEMBER, K::Own, m_members);
}

bool CVrrpGroupDeleteDescriptor::ParseNameParameter(const CTagOrParam& item) {
  return refuseVrrpName(item, GetTagName());
}

bool CVrrpGroupDeleteDescriptor::ParseOwnParameter(const SParamBinding&, const CTagOrParam& item) {
  if (!item.IsTagStart()) return true;
  std::string value;
  bool empty = false;
  if (!readValue(item, item.GetText(), value, empty)) return false;
  // An empty member element is accepted and adds nothing; other names pass the same duplicate and
  // count limits as when a group is created.
  return empty || addVrrpMember(m_members, value, item.GetText());
}

CQosRuleDescriptor::CQosRuleDescriptor(int type) : CObjDescriptorHeader(type, 0) {
  // The four address fields are K::Own so that ParseOwnParameter can test the text before it is
  // stored.
  Bind(TAG_IP_ADDR_SOURCE, K::Own, m_ipAddrSource);
  Bind(TAG_IP_MASK_SOURCE, K::Own, m_ipMaskSource);
  Bind(TAG_PORT_SOURCE_RANGE, K::Range, m_portSourceRange);
  Bind(TAG_IP_ADDR_DESTINATION, K::Own, m_ipAddrDestination);
  Bind(TAG_IP_MASK_DESTINATION, K::Own, m_ipMaskDestination);
  Bind(TAG_PORT_DESTINATION_RANGE, K::Range, m_portDestinationRange);
  Bind(TAG_DSCP_CODE, K::Hexadecimal, m_dscpCode);
  Bind(TAG_PROTOCOL, K::Keyword, m_protocol, &kProtocolKeywords);
}
void CQosRuleDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteQosRule(*this);
}
bool CQosRuleDescriptor::ParseNameParameter(const CTagOrParam& item) {
  if (!item.IsTagStart()) return true;
  return RefuseScript(IDS_SCRIPT_INVALID_TAG, {item.GetText(), GetTagName()});
}
bool CQosRuleDescriptor::ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) {
  if (!item.IsTagStart()) return true;
  std::string value;
  bool empty = false;
  if (!readValue(item, item.GetText(), value, empty)) return false;
  if (empty) return true;
  // A text that is no address would make a rule that matches every address.
  std::uint32_t address;
  if (!ParseScriptAddressText(value, address)) return unexpectedValue(value, item.GetText());
  // The parsed number serves only as a test; the field keeps the text. The cast relies on this
  // class binding nothing but text fields as K::Own, so a field of another type bound that way
  // needs its own branch.
  static_cast<CParameterString*>(b.param)->SetValue(value);
  return true;
}

CDomainDescriptor::CDomainDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_DOMAIN_TYPE, K::Keyword, m_domainType, &kRoleKeywords);
  Bind(TAG_SECURITY_LEVEL, K::Keyword, m_securityLevel, &kLevelKeywords);
  Bind(TAG_ALL_IP_SECURIZATION, K::Keyword, m_allIpSecurization, &kYesNoKeywords);
  Bind(TAG_SAS_GENERATION_BY_IKE, K::Keyword, m_sasGenerationByIke, &kYesNoKeywords);
  // Two tags feed the same list, so root devices given under either one end up together. No
  // keyword list is passed, because the entries are names and not fixed words.
  Bind(TAG_ADD_ROOT_DEVICE, K::KeywordList, m_addRootDevice);
  Bind(TAG_ROOT_DEVICE, K::KeywordList, m_addRootDevice);
  Bind(TAG_ADD_SERVER, K::Text, m_addServer);
  Bind(TAG_INDEX, K::Own, m_index);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
  Bind(TAG_ADD_OCSP_PRIMARY_SERVER, K::Text, m_addOcspPrimaryServer);
  Bind(TAG_OCSP_POLICY, K::Keyword, m_ocspPolicy, &kOcspPolicyKeywords);
}
bool CDomainDescriptor::ParseOwnParameter(const SParamBinding&, const CTagOrParam& item) {
  if (!item.IsTagStart()) return true;
  std::string value;
  bool empty = false;
  if (!readValue(item, item.GetText(), value, empty)) return false;
  if (empty) return true;
  bool number = false;
  const int index = ParseDecimal(value, &number);
  // The digit test refuses signs and other characters whatever ParseDecimal makes of them, and the
  // last test refuses 0. So 3 is stored, while +3 and 0 are reported as unexpected.
  if (!number || value.find_first_not_of("0123456789") != std::string::npos || index < 1)
    return unexpectedValue(value, item.GetText());
  m_index.SetValue(index);
  return true;
}
void CDomainDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteDomain(*this);
}
CAddToDomainDescriptor::CAddToDomainDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_OBJECT, K::Text, m_object);
  Bind(TAG_BEHIND, K::Text, m_behind);
}
void CAddToDomainDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteAddToDomain(*this);
}
CAddToDomainDescriptor* CAddToDomainDescriptor::FindMember(const std::string& domain, const std::string& object,
                                                           const std::string& behind, int registry, int which) {
  const CDescriptorList* list = which == 2 ? GetDescriptorSideList(TAG_ADD_TO_DOMAIN, registry)
                                           : GetDescriptorList(TAG_ADD_TO_DOMAIN, registry);
  if (!list) return nullptr;
  // A member is identified by domain, object and the device it stands behind together, because the
  // same object name can occur behind different devices.
  return static_cast<CAddToDomainDescriptor*>(FirstDescriptorNamed(*list, domain, [&](CObjDescriptorHeader& d) {
    auto* a = dynamic_cast<CAddToDomainDescriptor*>(&d);
    return a && a->m_object.GetValue() == object && a->m_behind.GetValue() == behind;
  }));
}

CAddToSpecialDomainDescriptor::CAddToSpecialDomainDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_OBJECT_A, K::KeywordList, m_objectA);
  Bind(TAG_OBJECT_B, K::KeywordList, m_objectB);
  Bind(TAG_BEHIND, K::Text, m_behind);
}
void CAddToSpecialDomainDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteAddToSpecialDomain(*this);
}
bool CAddToSpecialDomainDescriptor::ParseNameParameter(const CTagOrParam& item) {
  // The base class does the reading; this flag tells whether the name was set by this very call.
  // End tags, empty elements and names accepted earlier therefore skip the test below.
  const bool wasSet = m_name.IsSet();
  if (!CObjDescriptorHeader::ParseNameParameter(item)) return false;
  if (wasSet || !m_name.IsSet()) return true;
  // The name is one of the two special domains.
  const std::string value = m_name.GetValue();
  if (value == "ipsec_forwarding" || value == "admin_forwarding") return true;
  m_name.Reset();
  return unexpectedValue(value, item.GetText());
}
CAddToSpecialDomainDescriptor* CAddToSpecialDomainDescriptor::FindByNameAndBehind(const std::string& name,
                                                                                  const std::string& behind,
                                                                                  int registry, int which) {
  const CDescriptorList* list = which == 2 ? GetDescriptorSideList(TAG_ADD_TO_SPECIAL_DOMAIN, registry)
                                           : GetDescriptorList(TAG_ADD_TO_SPECIAL_DOMAIN, registry);
  if (!list) return nullptr;
  // The name alone cannot tell these commands apart, as there are only two permitted names; the
  // device behind completes the key.
  return static_cast<CAddToSpecialDomainDescriptor*>(FirstDescriptorNamed(*list, name, [&](CObjDescriptorHeader& d) {
    auto* a = dynamic_cast<CAddToSpecialDomainDescriptor*>(&d);
    return a && a->m_behind.GetValue() == behind;
  }));
}

// Position i pairs a tag with alarms[i], and the filter table below does the same with filters[i].
// An entry may move only together with its parameter and with the ranges in kSecurityGroups.
const std::array<int, SZephSecurityParameters::kAlarms> kAlarmTags = {112, 113, 114, 115, 116, 117,
                                                                      118, 119, 121, 122, 123};
const std::array<int, SZephSecurityParameters::kFilters> kFilterTags = {
    131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145,
    146, 147, 148, 161, 162, 163, 171, 172, 173, 174, 175, 176, 181, 182};
// Each entry gives a block's tag, its first index, its number of members and whether these index
// the alarms or the filters. The ranges join without gaps: the filters start at 0, 18, 21 and 27
// and end at 29, the alarms at 0 and 8 and end at 11. A new member shifts the start of each later
// range of its kind.
const std::array<SSecurityGroup, 6> kSecurityGroups = {{{TAG_NETWORK_ALARMS, 0, 8, true},
                                                        {TAG_AUTHENTICATION_ALARMS, 8, 3, true},
                                                        {TAG_ICMP_FILTERS, 0, 18, false},
                                                        {TAG_TCP_UDP_FILTERS, 18, 3, false},
                                                        {TAG_ROUTING_FILTERS, 21, 6, false},
                                                        {TAG_MISC_FILTERS, 27, 2, false}}};

CZephSecurityDescriptor::CZephSecurityDescriptor(int type, bool profile) : CObjDescriptorHeader(type, 1) {
  // Makes room before the many calls of Bind. A command that is not a profile makes 63 bindings
  // here: 17 single ones, 6 block tags, 11 alarms and 29 filters; a profile makes 61. The rest is
  // for the derived class.
  ReserveBindings(72);
  SZephSecurityParameters& s = m_security;
  // A profile gives every policy but the CRL policy and the CIK mode, and every alarm and filter.
  for (CParameterHeader* p : std::initializer_list<CParameterHeader*>{&s.xFlag, &s.uFlag, &s.sFlag, &s.perso,
                                                                      &s.optimized, &s.restrictMib2Access})
    p->SetRequired(profile);
  for (auto& a : s.alarms) a.SetRequired(profile);
  for (auto& f : s.filters) f.SetRequired(profile);
  Bind(TAG_X_FLAG, K::Keyword, s.xFlag, &kDropForwardKeywords);
  Bind(TAG_U_FLAG, K::Keyword, s.uFlag, &kDropForwardKeywords);
  Bind(TAG_S_FLAG, K::Keyword, s.sFlag, &kVerifyKeywords);
  Bind(TAG_CRL_POLICY, K::Keyword, s.crlPolicy, &kCrlKeywords);
  Bind(TAG_PERSO, K::Keyword, s.perso, &kPersoKeywords);
  Bind(TAG_OPTIMIZED, K::Keyword, s.optimized, &kOptimizedKeywords);
  Bind(TAG_CIK_MODE, K::Keyword, s.cikMode, &kCikKeywords);
  // Name lists refuse a repeated name.
  Bind(TAG_ADD_PATH_THRU_SUPERVISOR, K::KeywordList, s.pathThruSupervisors);
  Bind(TAG_PATH_THRU_SUPERVISOR, K::KeywordList, s.pathThruSupervisors);
  Bind(TAG_ADD_GET_TRAP_SUPERVISOR, K::KeywordList, s.getTrapSupervisors);
  Bind(TAG_GET_TRAP_SUPERVISOR, K::KeywordList, s.getTrapSupervisors);
  Bind(TAG_ADD_SERVER_SYSLOG, K::KeywordList, s.syslogServers);
  Bind(TAG_ADD_SERVER_DHCP, K::KeywordList, s.dhcpServers);
  // A profile leaves these two tags unbound, so audit and software update servers can only be set
  // by a command for a particular device.
  if (!profile) {
    Bind(TAG_ADD_SERVER_YRT_AUDIT, K::KeywordList, s.auditServers);
    Bind(TAG_ADD_SERVER_SOFTWARE_UPDATE, K::KeywordList, s.updateServers);
  }
  Bind(TAG_ADD_SERVER_OCSP, K::KeywordList, s.ocspServers);
  Bind(TAG_RESTRICT_MIB2_ACCESS, K::Keyword, s.restrictMib2Access, &kYesNoKeywords);
  for (const auto& g : kSecurityGroups) {
    // A block tag has no value of its own, yet a binding needs a field, so xFlag fills the place.
    // ParseOwnParameter works from the tag alone and does not write through this field.
    Bind(g.tag, K::Own, s.xFlag);
    for (int i = g.first; i < g.first + g.count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (g.alarms)
        Bind(kAlarmTags[k], K::Own, s.alarms[k]);
      else
        Bind(kFilterTags[k], K::Own, s.filters[k]);
    }
  }
}

bool CZephSecurityDescriptor::ParseUnboundTag(const CTagOrParam& item, int tag) {
  // Normally readAlarm consumes these children itself; any that turn up outside it are passed over
  // without a message.
  if (tag == TAG_THRESHOLD || tag == TAG_PERIOD) return true;
  return CObjDescriptorHeader::ParseUnboundTag(item, tag);
}

namespace {

// Where a tag stands among the security groups: the first group that names it, as the block's own tag
// (member -1) or as one of its members.
struct SSecuritySlot {
  std::int8_t group = -1;
  std::int16_t member = -1;
};

constexpr std::size_t kSecurityTagLimit = 512;

const std::array<SSecuritySlot, kSecurityTagLimit>& securitySlots() {
  // Built once, on the first call, so that a tag's block and member are found by one array access.
  // The member is the index in the whole alarm or filter table, not within the block: tag 161
  // stands at index 18 of kFilterTags, the first place of the TCP and UDP block.
  static const auto slots = [] {
    std::array<SSecuritySlot, kSecurityTagLimit> t{};
    auto place = [&](int tag, std::size_t group, int member) {
      // The first entry for a tag stays, and tags outside 0 to 511 are left out, which keeps the
      // table free of overwrites and of writes past its end.
      if (tag < 0 || static_cast<std::size_t>(tag) >= t.size() || t[static_cast<std::size_t>(tag)].group >= 0) return;
      t[static_cast<std::size_t>(tag)] = {static_cast<std::int8_t>(group), static_cast<std::int16_t>(member)};
    };
    for (std::size_t gi = 0; gi < kSecurityGroups.size(); ++gi) {
      const SSecurityGroup& g = kSecurityGroups[gi];
      place(g.tag, gi, -1);
      for (int i = g.first; i < g.first + g.count; ++i)
        place(g.alarms ? kAlarmTags[static_cast<std::size_t>(i)] : kFilterTags[static_cast<std::size_t>(i)], gi, i);
    }
    return t;
  }();
  return slots;
}

}  // namespace

bool CZephSecurityDescriptor::ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) {
  // A tag beyond the table or without a slot is accepted and ignored, so a K::Own binding added to
  // this class needs a place in kSecurityGroups or a branch of its own to have any effect.
  if (b.tag < 0 || static_cast<std::size_t>(b.tag) >= kSecurityTagLimit) return true;
  const SSecuritySlot slot = securitySlots()[static_cast<std::size_t>(b.tag)];
  if (slot.group < 0) return true;
  const SSecurityGroup& g = kSecurityGroups[static_cast<std::size_t>(slot.group)];
  if (slot.member < 0) {
    // Any end tag of a block of the same kind closes the open one.
    (g.alarms ? m_currentAlarmBlock : m_currentFilterBlock) = item.IsTagStart() ? g.tag : -1;
    return true;
  }
  if (!item.IsTagStart()) return true;
  return g.alarms ? readAlarm(item, slot.member, g) : readFilter(item, slot.member, g);
}

// Reads one alarm, whose threshold and period may come in either order, and stores both at once
// after every test has passed. A refused alarm therefore leaves the earlier values in place.
bool CZephSecurityDescriptor::readAlarm(const CTagOrParam& item, int index, const SSecurityGroup& group) {
  const std::string& tag = item.GetText();
  const CTagOrParam* first = NextChild();
  // An empty alarm sets nothing, wherever it stands.
  if (first && first->IsTagEnd()) return true;
  // Its two children: start tag, value and end tag each; a shorter rest ends the command early.
  if (!first || RemainingChildren() < 5) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {first ? first->GetText() : tag, tag});
    // Uses up the remaining children, so nothing after the broken alarm is read as a parameter.
    while (NextChild()) {
    }
    return false;
  }
  // All six children are taken before any test, which keeps the reading position the same
  // whichever test then fails. The two calls without a result skip the end tags.
  const CTagOrParam* firstValue = NextChild();
  NextChild();
  const CTagOrParam* second = NextChild();
  const CTagOrParam* secondValue = NextChild();
  NextChild();
  if (group.tag != m_currentAlarmBlock) {
    ShowScriptMessage(IDS_SCRIPT_NOT_IN_BLOCK, {tag, g_Tags.GetTagName(group.tag)});
    return false;
  }
  auto isChild = [](const CTagOrParam* t) {
    return t->IsTagStart() && (t->GetText() == "threshold" || t->GetText() == "period");
  };
  if (!isChild(first) || !firstValue->IsValue()) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {first->GetText(), tag});
    return false;
  }
  if (!isChild(second) || !secondValue->IsValue()) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {second->GetText(), tag});
    return false;
  }
  // When the period comes first, the two values change places: the threshold is then taken from
  // the second child and the period from the first.
  const bool inOrder = first->GetText() == "threshold" && second->GetText() == "period";
  const std::string& threshold = (inOrder ? firstValue : secondValue)->GetText();
  const std::string& period = (inOrder ? secondValue : firstValue)->GetText();
  bool number = false;
  const int count = ParseDecimal(threshold, &number);
  if (!number || threshold.find_first_not_of("0123456789") != std::string::npos) return unexpectedValue(threshold, tag);
  const int seconds = ParsePeriodKeyword(period);
  // A negative result marks a period word that is not known.
  if (seconds < 0) return unexpectedValue(period, tag);
  m_security.alarms[static_cast<std::size_t>(index)].SetValues(count, seconds);
  return true;
}

bool CZephSecurityDescriptor::readFilter(const CTagOrParam& item, int index, const SSecurityGroup& group) {
  const std::string& tag = item.GetText();
  const CTagOrParam* next = NextChild();
  // An empty filter sets nothing. As this test precedes the block test, it is accepted even
  // outside its block.
  if (!next || next->IsTagEnd()) return true;
  if (group.tag != m_currentFilterBlock) {
    ShowScriptMessage(IDS_SCRIPT_NOT_IN_BLOCK, {tag, g_Tags.GetTagName(group.tag)});
    return false;
  }
  if (!next->IsValue()) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {next->GetText(), tag});
    return false;
  }
  // Filters have no keyword list in their binding, so the two permitted words are compared here,
  // with exact case.
  if (next->GetText() != "yes" && next->GetText() != "no") return unexpectedValue(next->GetText(), tag);
  m_security.filters[static_cast<std::size_t>(index)].SetValue(next->GetText());
  return true;
}

bool CSetSecurityZephDescriptor::CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) {
  // Only the profile tag is tested, so individual parameters may follow the profile. The profile's
  // own field is left out of the search below, which means that a repeated profile is not reported
  // as an individual parameter.
  if (b.tag != TAG_SECURITY_POLICY_PROFILE) return true;
  // The profile comes before every individual parameter.
  for (const SParamBinding& other : GetBindings())
    if (other.param != &m_securityPolicyProfile && other.param->IsSet())
      return RefuseScript(IDS_SCRIPT_INDIVIDUAL_DECLARED, {item.GetText()});
  return true;
}

void CSetSecurityZephDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityZeph(*this);
}

CSecurityZephProfileDescriptor::CSecurityZephProfileDescriptor(int type) : CZephSecurityDescriptor(type, true) {
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}

CHostSecurityDescriptor::CHostSecurityDescriptor(int type, bool levelRequired, bool profile)
    : CObjDescriptorHeader(type, 1), m_securityLevel(levelRequired), m_profile(profile) {
  Bind(TAG_SECURITY_LEVEL, K::Keyword, m_securityLevel, &kLevelKeywords);
  Bind(TAG_PORT_LIST, K::Own, m_portList);
  Bind(TAG_PORT, K::Own, m_portList);
  // One field serves two purposes: in a profile it holds the comments, in a command for a host the
  // name of the profile to use. Code that reads it must know which of the two it has.
  Bind(profile ? TAG_COMMENTS : TAG_SECURITY_POLICY_PROFILE, profile ? K::MultiLineText : K::Text,
       m_securityPolicyProfile);
  Bind(TAG_OCSP_SERVER_PORT, K::Text, m_ocspServerPort);
  Bind(TAG_OCSP_SERVER_RESSOURCE, K::Text, m_ocspServerRessource);
}

bool CHostSecurityDescriptor::CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) {
  // In a profile the shared field carries comments, so there is nothing to exclude.
  if (m_profile || b.tag != TAG_SECURITY_POLICY_PROFILE) return true;
  return refuseAfterIndividual({&m_securityLevel, &m_portList}, item);
}

bool CHostSecurityDescriptor::ParseOwnParameter(const SParamBinding& b, const CTagOrParam& item) {
  if (!item.IsTagStart()) return true;
  const std::string& tag = item.GetText();
  if (b.tag == TAG_PORT_LIST) {
    // The type doubles as the mark that a list was opened; it stays set after the end tag, so a
    // second list is refused even if the first held no ports.
    if (!m_portListType.empty()) return RefuseScript(IDS_SCRIPT_PORT_LIST_TWICE, {GetTagName()});
    const auto& attributes = item.GetAttributes();
    if (attributes.size() != 1) return RefuseScript(IDS_SCRIPT_ONE_ATTRIBUTE, {tag});
    if (attributes[0].name != "type") return RefuseScript(IDS_SCRIPT_ATTRIBUTE_NAME, {attributes[0].name, tag});
    if (attributes[0].value != "allowed" && attributes[0].value != "forbidden")
      return RefuseScript(IDS_SCRIPT_ATTRIBUTE_VALUE, {attributes[0].value, tag});
    m_portListType = attributes[0].value;
    return true;
  }
  // A port, wherever it stands once a list has given the type.
  if (m_portListType.empty()) return RefuseScript(IDS_SCRIPT_NOT_IN_BLOCK, {tag, "port_list"});
  std::string value;
  bool empty = false;
  if (!readValue(item, tag, value, empty)) return false;
  if (empty) return true;
  bool number = false;
  // The digit test rules out negative numbers, which leaves 0 to 65535; 65536 is refused.
  const int port = ParseDecimal(value, &number);
  // Ports are 16-bit.
  if (!number || value.find_first_not_of("0123456789") != std::string::npos || port > 65535)
    return unexpectedValue(value, tag);
  m_portList.AddValue(port);
  return true;
}

void CSetSecurityHostDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityHost(*this);
}

CSetSecurityManagerDescriptor::CSetSecurityManagerDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_SECURIZED, K::Keyword, m_securized, &kYesNoKeywords);
}
void CSetSecurityManagerDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityManager(*this);
}

CSetSecurityDomainDescriptor::CSetSecurityDomainDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_DOMAIN_TYPE, K::Keyword, m_domainType, &kRoleKeywords);
  Bind(TAG_SECURITY_LEVEL, K::Keyword, m_securityLevel, &kLevelKeywords);
  Bind(TAG_ALL_IP_SECURIZATION, K::Keyword, m_allIpSecurization, &kYesNoKeywords);
  Bind(TAG_SAS_GENERATION_BY_IKE, K::Keyword, m_sasGenerationByIke, &kYesNoKeywords);
  // Root devices to add and to remove are kept in separate lists, and likewise the servers below,
  // so one command can do both. Unlike domain creation, this command binds neither an index nor
  // comments.
  Bind(TAG_ADD_ROOT_DEVICE, K::KeywordList, m_addRootDevice);
  Bind(TAG_REMOVE_ROOT_DEVICE, K::KeywordList, m_removeRootDevice);
  Bind(TAG_ADD_SERVER, K::Text, m_addServer);
  Bind(TAG_REMOVE_SERVER, K::Text, m_removeServer);
  Bind(TAG_ADD_OCSP_PRIMARY_SERVER, K::Text, m_addOcspPrimaryServer);
  Bind(TAG_OCSP_POLICY, K::Keyword, m_ocspPolicy, &kOcspPolicyKeywords);
}
void CSetSecurityDomainDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityDomain(*this);
}

// One lookup per class: the first command of the class (or derived from it) with that exact name.
#define NBX_FIND_BY_NAME(Class, type)                                                      \
  Class* Class::FindByName(const std::string& name, int registry, int which) {             \
    return FindCommandByName<Class>(type, name, registry, which);                          \
  }
// The type selects which list is searched and the class what the result must be, so both have to
// agree in each entry. Commands that a name alone does not identify, such as clients and domain
// members, have lookups of their own instead.
NBX_FIND_BY_NAME(CSupervisorDescriptor, TAG_CREATE_SUPERVISOR)
NBX_FIND_BY_NAME(CSystemDescriptor, TAG_CREATE_SYSTEM)
NBX_FIND_BY_NAME(CSubnetDescriptor, TAG_CREATE_SUBNET)
NBX_FIND_BY_NAME(CManagerDescriptor, TAG_CREATE_MANAGER)
NBX_FIND_BY_NAME(CSubmanagerDescriptor, TAG_CREATE_SUBMANAGER)
NBX_FIND_BY_NAME(CYrtDescriptor, TAG_CREATE_YRT)
NBX_FIND_BY_NAME(CClientGroupDescriptor, TAG_CREATE_CLIENT_GROUP)
NBX_FIND_BY_NAME(CQuilGroupDescriptor, TAG_CREATE_QUILC)
NBX_FIND_BY_NAME(CNetworkZephProfileDescriptor, TAG_CREATE_NETWORK_ZEPH_PROFILE)
NBX_FIND_BY_NAME(CSetNetworkZephDescriptor, TAG_SET_NETWORK_ZEPH)
NBX_FIND_BY_NAME(CSetNetworkManagerDescriptor, TAG_SET_NETWORK_MANAGER)
NBX_FIND_BY_NAME(CDomainDescriptor, TAG_CREATE_DOMAIN)
NBX_FIND_BY_NAME(CSetSecurityZephDescriptor, TAG_SET_SECURITY_POLICY_ZEPH)
NBX_FIND_BY_NAME(CSecurityZephProfileDescriptor, TAG_CREATE_SECURITY_POLICY_ZEPH_PROFILE)
NBX_FIND_BY_NAME(CSecurityHostProfileDescriptor, TAG_CREATE_SECURITY_POLICY_HOST_PROFILE)
NBX_FIND_BY_NAME(CSetSecurityHostDescriptor, TAG_SET_SECURITY_POLICY_HOST)
NBX_FIND_BY_NAME(CSetSecurityManagerDescriptor, TAG_SET_SECURITY_POLICY_MANAGER)
NBX_FIND_BY_NAME(CSetSecurityDomainDescriptor, TAG_SET_SECURITY_POLICY_DOMAIN)
#undef NBX_FIND_BY_NAME

CClientDescriptor* CClientDescriptor::FindByName(const std::string& name, const std::string& group, int registry,
                                                 int which) {
  const CDescriptorList* list = which == 2 ? GetDescriptorSideList(TAG_CREATE_CLIENT, registry)
                                           : GetDescriptorList(TAG_CREATE_CLIENT, registry);
  if (!list) return nullptr;
  // Client names are told apart by their group, so both must match; the same name in another group
  // is passed over.
  return static_cast<CClientDescriptor*>(FirstDescriptorNamed(*list, name, [&](CObjDescriptorHeader& d) {
    auto* c = dynamic_cast<CClientDescriptor*>(&d);
    return c && c->m_behind.GetValue() == group;
  }));
}

// Builds an empty command for a type number, owned by the caller. The section decides first: type
// 20 gives a domain under security_policy but null under network. An unknown section or type also
// gives null, which the caller has to handle. The type is passed on because classes shared by
// several types, such as 4, 5 and 6, derive their model code and required fields from it.
std::unique_ptr<CObjDescriptorHeader> NewDescriptorForTag(int type, const std::string& configurationType) {
  if (configurationType == "network") {
    switch (type) {
      case 1: return std::make_unique<CNetworkZephProfileDescriptor>(type);
      case 4: case 5: case 6: return std::make_unique<CZephFamilyDescriptor>(type);
      case 7: case 8: case 9: return std::make_unique<CMorlFamilyDescriptor>(type);
      case 10: return std::make_unique<CSupervisorDescriptor>(type);
      case 11: return std::make_unique<CSystemDescriptor>(type);
      case 12: return std::make_unique<CSubnetDescriptor>(type);
      case 13: return std::make_unique<CManagerDescriptor>(type);
      case 14: return std::make_unique<CSubmanagerDescriptor>(type);
      case 15: return std::make_unique<CYrtDescriptor>(type);
      case 16: return std::make_unique<CClientGroupDescriptor>(type);
      case 17: return std::make_unique<CClientDescriptor>(type);
      case 18: return std::make_unique<CVrrpGroupDescriptor>(type);
      case 21: return std::make_unique<CQuilGroupDescriptor>(type);
      case 22: return std::make_unique<CVrrpGroupDeleteDescriptor>(type);
      case 30: return std::make_unique<CCopyDescriptor>(type);
      case 33: return std::make_unique<CSetNetworkZephDescriptor>(type);
      case 34: return std::make_unique<CSetNetworkManagerDescriptor>(type);
      case 400: return std::make_unique<COsmalDescriptor>(type);
      default: return nullptr;
    }
  }
  if (configurationType == "security_policy") {
    switch (type) {
      case 2: return std::make_unique<CSecurityZephProfileDescriptor>(type);
      case 3: return std::make_unique<CSecurityHostProfileDescriptor>(type);
      case 19: return std::make_unique<CQosRuleDescriptor>(type);
      case 20: return std::make_unique<CDomainDescriptor>(type);
      case 23: return std::make_unique<CQosRuleDeleteDescriptor>(type);
      case 31: return std::make_unique<CAddToDomainDescriptor>(type);
      case 32: return std::make_unique<CAddToSpecialDomainDescriptor>(type);
      case 40: return std::make_unique<CSetSecurityZephDescriptor>(type);
      case 41: return std::make_unique<CSetSecurityHostDescriptor>(type);
      case 42: return std::make_unique<CSetSecurityManagerDescriptor>(type);
      case 43: return std::make_unique<CSetSecurityDomainDescriptor>(type);
      case 403: return std::make_unique<CSetSecurityOsmalDescriptor>(type);
      default: return nullptr;
    }
  }
  return nullptr;
}
