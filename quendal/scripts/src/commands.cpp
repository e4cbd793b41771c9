#include "scripts/commands.h"

#include <algorithm>

#include "model/osmaldevice.h"
#include "resource.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"
#include "scripts/writer.h"

using K = EParamKind;
using namespace nbx::scripts;

namespace {

const std::vector<std::string> kModeKeywords = {"installed", "uninstalled", "transparent"};
const std::vector<std::string> kYesNoKeywords = {"yes", "no"};
const std::vector<std::string> kInterfaceKeywords = {"A", "B"};
const std::vector<std::string> kCspKeywords = {"wdx", "software", "full aes wdx"};
const std::vector<std::string> kMediumKeywords = {"smartcard", "floppy", "floppy_certificate", "wdx"};
const std::vector<std::string> kRoleKeywords = {"system",     "server_syslog",          "server_dhcp",
                                                "supervisor", "server_software_update", "server_yrt_audit",
                                                "server_OCSP"};

bool isAddressTag(int tag) {
  return std::find(kInterfaceAddressTags.begin(), kInterfaceAddressTags.end(), tag) != kInterfaceAddressTags.end();
}

// 61293 when a profile is already named.
bool refuseAfterProfile(const CParameterString& profile, const CTagOrParam& item) {
  if (!profile.IsSet()) return true;
  ShowScriptMessage(IDS_SCRIPT_PROFILE_DECLARED, {item.GetText(), profile.GetValue()});
  return false;
}

// 61294 when an item that the profile replaces is already given.
bool refuseAfterIndividual(std::initializer_list<const CParameterHeader*> items, const CTagOrParam& item) {
  for (const CParameterHeader* p : items)
    if (p->IsSet()) {
      ShowScriptMessage(IDS_SCRIPT_INDIVIDUAL_DECLARED, {item.GetText()});
      return false;
    }
  return true;
}

}  // namespace

const std::array<int, 12> kInterfaceAddressTags = {
    TAG_IP_ADDR_A,     TAG_IP_MASK_A,     TAG_IP_ADDR_B,      TAG_IP_MASK_B,      TAG_IP_ADDR_IPSEC, TAG_IP_MASK_IPSEC,
    TAG_IP_ADDR_ADMIN, TAG_IP_MASK_ADMIN, TAG_IP_ADDR_SUPERV, TAG_IP_MASK_SUPERV, TAG_IP_ADDR_AUDIT, TAG_IP_MASK_AUDIT};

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
  const CDescriptorList* list = which == 2 ? GetDescriptorSideList(type, registry) : GetDescriptorList(type, registry);
  if (list)
    for (const auto& d : *list)
      if (d->GetType() == type && d->m_name.GetValue() == name) return dynamic_cast<CTDeviceDescriptor*>(d.get());
  return nullptr;
}

bool CTDeviceDescriptor::IsFamilyTag(int tag) const { return isAddressTag(tag); }

bool CTDeviceDescriptor::CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) {
  switch (b.tag) {
    case TAG_MTU:
    case TAG_COMPRESS:
    case TAG_MORL_PLUS_MODE: return refuseAfterProfile(m_networkProfile, item);
    case TAG_NETWORK_PROFILE: return refuseAfterIndividual({&m_mtu, &m_compress}, item);
    default: return true;
  }
}

void CTDeviceDescriptor::OnParameterRefused(const SParamBinding& b, const CTagOrParam& item) {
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

CZephFamilyDescriptor::CZephFamilyDescriptor(int type) : CTDeviceDescriptor(type, false, type == 5 || type == 6) {
  Bind(TAG_MANAGER_IP_ADDR, K::Text, m_managerIpAddr);
  Bind(TAG_GATEWAY_ADDR_TO_MANAGER, K::Text, m_gatewayAddrToManager);
  Bind(TAG_INTERFACE_TO_MANAGER, K::Keyword, m_interfaceToManager, &kInterfaceKeywords);
}

bool CZephFamilyDescriptor::IsFamilyTag(int tag) const {
  return CTDeviceDescriptor::IsFamilyTag(tag) || tag == TAG_MANAGER_IP_ADDR || tag == TAG_GATEWAY_ADDR_TO_MANAGER ||
         tag == TAG_INTERFACE_TO_MANAGER;
}

int CZephFamilyDescriptor::GetModelCode() const {
  switch (GetType()) {
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
  }
}

int CZephFamilyDescriptor::WriteFamilyParameters(CXConfWriter& w) { return w.WriteZephFamilyParameters(*this); }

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
    : CZephFamilyDescriptor(type), m_conf(device ? new COsmalConf(device->GetConf()) : new COsmalConf()) {}

COsmalDescriptor::~COsmalDescriptor() = default;

int COsmalDescriptor::WriteFamilyParameters(CXConfWriter& w) { return w.WriteOsmalInterfaces(*m_conf); }

int COsmalDescriptor::GetPortCount() const { return m_conf->GetPortCount(); }

COsmalPort* COsmalDescriptor::GetPortAt(int index) const { return m_conf->GetPort(index); }

void COsmalDescriptor::ClearPortVrrpFlags() {
  for (int i = 0; i < GetPortCount(); ++i)
    if (COsmalPort* p = GetPortAt(i)) p->SetVrrpInterface(0);
}

bool COsmalDescriptor::TakeVrrpGroup(CVrrpGroupDescriptor& group) {
  m_vrrpMembers.Reset();
  for (const auto& m : group.m_members.GetValues()) m_vrrpMembers.AddValue(m);
  m_vrrpMaster.Reset();
  if (group.m_master.IsSet()) m_vrrpMaster.SetValue(group.m_master.GetValue());
  m_vrrpAddressIpsec.Reset();
  m_vrrpMaskIpsec.Reset();
  if (group.m_virtualAddressIpsec.IsSet()) m_vrrpAddressIpsec.SetValue(group.m_virtualAddressIpsec.GetValue());
  if (group.m_virtualMaskIpsec.IsSet()) m_vrrpMaskIpsec.SetValue(group.m_virtualMaskIpsec.GetValue());
  struct Side {
    const CParameterIntList& ids;
    const CParameterStringList& addresses;
    const CParameterStringList& masks;
    const std::array<CParameterIntList, CVrrpGroupDescriptor::kEntries>& ports;
  };
  for (const Side& side : {Side{group.m_idA, group.m_virtualAddressA, group.m_virtualMaskA, group.m_portIdsA},
                           Side{group.m_idB, group.m_virtualAddressB, group.m_virtualMaskB, group.m_portIdsB}}) {
    const auto& ids = side.ids.GetValues();
    for (std::size_t i = 0; i < ids.size() && i < side.ports.size(); ++i) {
      for (int portId : side.ports[i].GetValues()) {
        COsmalPort* port = m_conf->FindPortById(static_cast<std::uint32_t>(portId));
        if (!port) return false;
        port->SetVrrpInterface(1);
        port->m_vrrpId = ids[i];
        if (i < side.addresses.GetValues().size())
          port->m_vrrpAddress = ParseScriptAddress(side.addresses.GetValues()[i]);
        if (i < side.masks.GetValues().size()) port->m_vrrpMask = ParseScriptAddress(side.masks.GetValues()[i]);
      }
    }
  }
  return true;
}

void COsmalDescriptor::ClearVrrpGroup() {
  m_vrrpMembers.Reset();
  m_vrrpMaster.Reset();
  m_vrrpAddressIpsec.Reset();
  m_vrrpMaskIpsec.Reset();
  ClearPortVrrpFlags();
}

bool COsmalDescriptor::ParseUnboundTag(const CTagOrParam& item, int tag) {
  if (tag != TAG_INTERFACE_ELEMENT) return CZephFamilyDescriptor::ParseUnboundTag(item, tag);
  if (!item.IsTagStart()) return true;
  if (m_readPorts.size() >= static_cast<std::size_t>(COsmalConf::kMaxPorts))
    return unexpectedValue(item.GetText(), GetTagName());
  return readInterface();
}

bool COsmalDescriptor::readInterface() {
  auto port = std::make_unique<COsmalPort>();
  CVlan* vlan = nullptr;  // the add_vlan element being read
  while (const CTagOrParam* item = NextChild()) {
    if (item->IsValue()) continue;
    const int tag = g_Tags.GetTagId(item->GetText());
    if (item->IsTagEnd()) {
      if (tag == TAG_INTERFACE_ELEMENT) break;
      if (tag == TAG_ADD_VLAN) vlan = nullptr;
      continue;
    }
    if (tag == TAG_ADD_VLAN && !vlan) {
      port->m_vlans.emplace_back();
      vlan = &port->m_vlans.back();
      continue;
    }
    std::string value;
    bool empty = false;
    if (!readValue(*item, item->GetText(), value, empty)) return false;
    if (empty) continue;
    bool number = false;
    const int decimal = ParseDecimal(value, &number);
    const std::uint32_t address = ParseScriptAddress(value);
    const bool isAddress = address != 0xFFFFFFFFu || value == "255.255.255.255";
    auto role = [&](COsmalRoleAddress& r, bool mask) {
      if (!isAddress) return false;
      r.present = 1;
      (mask ? r.mask : r.address) = address;
      return true;
    };
    bool ok = true;
    if (vlan) {
      switch (tag) {
        case TAG_NUMBER: ok = number, vlan->m_number = decimal; break;
        case TAG_ADDRESS: ok = isAddress, vlan->m_address = address; break;
        case TAG_NETMASK_VLAN: ok = isAddress, vlan->m_mask = address; break;
        case TAG_ADD_VLAN_BY_DHCP: vlan->m_dhcpServers.push_back(value); break;
        default: ok = false;
      }
    } else {
      switch (tag) {
        case TAG_ID: ok = number && decimal >= 0, port->m_id = static_cast<std::uint32_t>(decimal); break;
        case TAG_IP_ADDR_A: ok = isAddress, port->m_interfaceA = 1, port->m_address = address; break;
        case TAG_IP_MASK_A: ok = isAddress, port->m_mask = address; break;
        case TAG_IP_ADDR_B: ok = isAddress, port->m_interfaceB = 1, port->m_address = address; break;
        case TAG_IP_MASK_B: ok = isAddress, port->m_mask = address; break;
        case TAG_IP_ADDR_ADMIN: ok = role(port->m_admin, false); break;
        case TAG_IP_MASK_ADMIN: ok = role(port->m_admin, true); break;
        case TAG_IP_ADDR_AUDIT: ok = role(port->m_audit, false); break;
        case TAG_IP_MASK_AUDIT: ok = role(port->m_audit, true); break;
        case TAG_IP_ADDR_SUPERV: ok = role(port->m_superv, false); break;
        case TAG_IP_MASK_SUPERV: ok = role(port->m_superv, true); break;
        case TAG_IP_ADDR_IPSEC: ok = role(port->m_ipsec, false); break;
        case TAG_IP_MASK_IPSEC: ok = role(port->m_ipsec, true); break;
        default: ok = false;
      }
    }
    if (!ok) return unexpectedValue(value, item->GetText());
  }
  m_readPorts.push_back(std::move(port));
  return true;
}

void COsmalDescriptor::EndParse() {
  if (m_readPorts.empty()) return;
  m_conf->SetPortCount(std::max<int>(2, static_cast<int>(m_readPorts.size())));
  for (std::size_t i = 0; i < m_readPorts.size(); ++i) *m_conf->GetPort(static_cast<int>(i)) = *m_readPorts[i];
  m_readPorts.clear();
}

COsmalDescriptor* FindOsmalDescriptor(const std::string& name, int registry, int listKind) {
  auto& reg = GetRegistry(registry);
  const CDescriptorList& list = reg[listKind == 2 ? LIST_NETWORK_SIDE : LIST_DEVICES];
  for (const auto& d : list)
    if (d->GetType() == TAG_CREATE_HALVEX && d->m_name.GetValue() == name) return static_cast<COsmalDescriptor*>(d.get());
  return nullptr;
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
  for (std::size_t i = 0; i < addresses.size(); ++i) Bind(kInterfaceAddressTags[i], K::Text, *addresses[i]);
  Bind(TAG_MANAGER_IP_ADDR, K::Text, m_managerIpAddr);
  Bind(TAG_GATEWAY_ADDR_TO_MANAGER, K::Text, m_gatewayAddrToManager);
  Bind(TAG_INTERFACE_TO_MANAGER, K::Keyword, m_interfaceToManager, &kInterfaceKeywords);
  Bind(TAG_MODE, K::Keyword, m_mode, &kModeKeywords);
  Bind(TAG_MTU, K::Decimal, m_mtu);
  Bind(TAG_COMPRESS, K::Keyword, m_compress, &kYesNoKeywords);
  Bind(TAG_ADD_ROUTE, K::Routes, m_addRoutes);
  Bind(TAG_REMOVE_ROUTE, K::Routes, m_removeRoutes);
  Bind(TAG_ADD_VLAN, K::Vlans, m_addVlans);
  Bind(TAG_REMOVE_VLAN, K::Vlans, m_removeVlans);
  Bind(TAG_NETWORK_PROFILE, K::Text, m_networkProfile);
  Bind(TAG_COMMENTS, K::MultiLineText, m_comments);
}
bool CSetNetworkZephDescriptor::CheckBeforeParameter(const SParamBinding& b, const CTagOrParam& item) {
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

CVrrpGroupDescriptor::CVrrpGroupDescriptor(int type) : CObjDescriptorHeader(type, 0) {
  Bind(TAG_MEMBER, K::TextList, m_members);
  Bind(TAG_MASTER, K::Text, m_master);
  Bind(TAG_ID_A, K::DecimalSeries, m_idA);
  Bind(TAG_IP_ADDR_VIRTUAL_A, K::TextSeries, m_virtualAddressA);
  Bind(TAG_IP_MASK_VIRTUAL_A, K::TextSeries, m_virtualMaskA);
  Bind(TAG_HALVEX_PORT_ID_A, K::PortIdsA, m_idA);
  Bind(TAG_ID_B, K::DecimalSeries, m_idB);
  Bind(TAG_IP_ADDR_VIRTUAL_B, K::TextSeries, m_virtualAddressB);
  Bind(TAG_IP_MASK_VIRTUAL_B, K::TextSeries, m_virtualMaskB);
  Bind(TAG_HALVEX_PORT_ID_B, K::PortIdsB, m_idB);
  Bind(TAG_IP_ADDR_VIRTUAL_IPSEC, K::Text, m_virtualAddressIpsec);
  Bind(TAG_IP_MASK_VIRTUAL_IPSEC, K::Text, m_virtualMaskIpsec);
  Bind(TAG_ADD_VRRP_VLAN, K::VrrpVlans, m_vrrpVlans);
}

CParameterIntList* CVrrpGroupDescriptor::GetPortIdList(int side, int entry) {
  if (entry < 0 || entry >= kEntries) return nullptr;
  return &(side == 0 ? m_portIdsA : m_portIdsB)[static_cast<std::size_t>(entry)];
}

void CVrrpGroupDescriptor::EndParse() {
  auto first = [](const auto& list, auto fallback) { return list.IsEmpty() ? fallback : list.GetValues().front(); };
  m_firstIdA = first(m_idA, 0);
  m_firstAddressA = first(m_virtualAddressA, std::string());
  m_firstMaskA = first(m_virtualMaskA, std::string());
  m_firstIdB = first(m_idB, 0);
  m_firstAddressB = first(m_virtualAddressB, std::string());
  m_firstMaskB = first(m_virtualMaskB, std::string());
}

void CVrrpGroupDescriptor::WriteToScript() {
  if (auto* w = GetNetworkScriptWriter()) w->WriteVrrpGroup(*this);
}

CVrrpGroupDeleteDescriptor::CVrrpGroupDeleteDescriptor(int type) : CObjDescriptorHeader(type, 0) {
  Bind(TAG_MEMBER, K::TextList, m_members);
}

CQosRuleDescriptor::CQosRuleDescriptor(int type) : CObjDescriptorHeader(type, 0) {
  Bind(TAG_IP_ADDR_SOURCE, K::Text, m_ipAddrSource);
  Bind(TAG_IP_MASK_SOURCE, K::Text, m_ipMaskSource);
  Bind(TAG_PORT_SOURCE_RANGE, K::Range, m_portSourceRange);
  Bind(TAG_IP_ADDR_DESTINATION, K::Text, m_ipAddrDestination);
  Bind(TAG_IP_MASK_DESTINATION, K::Text, m_ipMaskDestination);
  Bind(TAG_PORT_DESTINATION_RANGE, K::Range, m_portDestinationRange);
  Bind(TAG_DSCP_CODE, K::Hexadecimal, m_dscpCode);
  Bind(TAG_PROTOCOL, K::Keyword, m_protocol);
}
void CQosRuleDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteQosRule(*this);
}

CDomainDescriptor::CDomainDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_DOMAIN_TYPE, K::Keyword, m_domainType);
  Bind(TAG_SECURITY_LEVEL, K::Keyword, m_securityLevel);
  Bind(TAG_ALL_IP_SECURIZATION, K::Keyword, m_allIpSecurization);
  Bind(TAG_SAS_GENERATION_BY_IKE, K::Keyword, m_sasGenerationByIke);
  Bind(TAG_ADD_ROOT_DEVICE, K::TextList, m_addRootDevice);
  Bind(TAG_ADD_SERVER, K::Text, m_addServer);
  Bind(TAG_INDEX, K::Decimal, m_index);
  Bind(TAG_COMMENTS, K::Text, m_comments);
  Bind(TAG_ADD_OCSP_PRIMARY_SERVER, K::Text, m_addOcspPrimaryServer);
  Bind(TAG_OCSP_POLICY, K::Keyword, m_ocspPolicy);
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

CAddToSpecialDomainDescriptor::CAddToSpecialDomainDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_OBJECT_A, K::TextList, m_objectA);
  Bind(TAG_OBJECT_B, K::TextList, m_objectB);
  Bind(TAG_BEHIND, K::Text, m_behind);
}
void CAddToSpecialDomainDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteAddToSpecialDomain(*this);
}

const std::array<int, SZephSecurityParameters::kAlarms> kAlarmTags = {112, 113, 114, 115, 116, 117,
                                                                      118, 119, 121, 122, 123};
const std::array<int, SZephSecurityParameters::kFilters> kFilterTags = {
    131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145,
    146, 147, 148, 161, 162, 163, 171, 172, 173, 174, 175, 176, 181, 182};
const std::array<SSecurityGroup, 6> kSecurityGroups = {{{TAG_NETWORK_ALARMS, 0, 8, true},
                                                        {TAG_AUTHENTICATION_ALARMS, 8, 3, true},
                                                        {TAG_ICMP_FILTERS, 0, 18, false},
                                                        {TAG_TCP_UDP_FILTERS, 18, 3, false},
                                                        {TAG_ROUTING_FILTERS, 21, 6, false},
                                                        {TAG_MISC_FILTERS, 27, 2, false}}};

namespace {

// Binds a ZEPH security parameter set in member order, through the command's own Bind.
template <typename BindFn>
void bindZephSecurity(SZephSecurityParameters& s, BindFn bind) {
  bind(TAG_X_FLAG, K::Keyword, s.xFlag);
  bind(TAG_U_FLAG, K::Keyword, s.uFlag);
  bind(TAG_S_FLAG, K::Keyword, s.sFlag);
  bind(TAG_CRL_POLICY, K::Keyword, s.crlPolicy);
  bind(TAG_PERSO, K::Keyword, s.perso);
  bind(TAG_OPTIMIZED, K::Keyword, s.optimized);
  bind(TAG_CIK_MODE, K::Keyword, s.cikMode);
  bind(TAG_ADD_PATH_THRU_SUPERVISOR, K::TextList, s.pathThruSupervisors);
  bind(TAG_ADD_GET_TRAP_SUPERVISOR, K::TextList, s.getTrapSupervisors);
  bind(TAG_ADD_SERVER_SYSLOG, K::TextList, s.syslogServers);
  bind(TAG_ADD_SERVER_DHCP, K::TextList, s.dhcpServers);
  bind(TAG_ADD_SERVER_YRT_AUDIT, K::TextList, s.auditServers);
  bind(TAG_ADD_SERVER_SOFTWARE_UPDATE, K::TextList, s.updateServers);
  bind(TAG_ADD_SERVER_OCSP, K::TextList, s.ocspServers);
  bind(TAG_RESTRICT_MIB2_ACCESS, K::Keyword, s.restrictMib2Access);
  for (const auto& g : kSecurityGroups) {
    bind(g.tag, K::Group, s.xFlag);
    for (int i = g.first; i < g.first + g.count; ++i) {
      if (g.alarms)
        bind(kAlarmTags[static_cast<std::size_t>(i)], K::Alarm, s.alarms[static_cast<std::size_t>(i)]);
      else
        bind(kFilterTags[static_cast<std::size_t>(i)], K::Keyword, s.filters[static_cast<std::size_t>(i)]);
    }
  }
}

}  // namespace

CSetSecurityZephDescriptor::CSetSecurityZephDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  bindZephSecurity(m_security, [this](int tag, K kind, CParameterHeader& p) { Bind(tag, kind, p); });
  Bind(TAG_SECURITY_POLICY_PROFILE, K::Text, m_securityPolicyProfile);
}
void CSetSecurityZephDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityZeph(*this);
}

CSecurityZephProfileDescriptor::CSecurityZephProfileDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  bindZephSecurity(m_security, [this](int tag, K kind, CParameterHeader& p) { Bind(tag, kind, p); });
  Bind(TAG_COMMENTS, K::Text, m_comments);
}

CHostSecurityDescriptor::CHostSecurityDescriptor(int type, bool levelRequired, bool profile)
    : CObjDescriptorHeader(type, 1), m_securityLevel(levelRequired) {
  Bind(TAG_SECURITY_LEVEL, K::Keyword, m_securityLevel);
  Bind(TAG_PORT_LIST, K::PortList, m_portList);
  Bind(profile ? TAG_COMMENTS : TAG_SECURITY_POLICY_PROFILE, K::Text, m_securityPolicyProfile);
  Bind(TAG_OCSP_SERVER_PORT, K::Text, m_ocspServerPort);
  Bind(TAG_OCSP_SERVER_RESSOURCE, K::Text, m_ocspServerRessource);
}
void CSetSecurityHostDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityHost(*this);
}

CSetSecurityManagerDescriptor::CSetSecurityManagerDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_SECURIZED, K::Keyword, m_securized);
}
void CSetSecurityManagerDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityManager(*this);
}

CSetSecurityDomainDescriptor::CSetSecurityDomainDescriptor(int type) : CObjDescriptorHeader(type, 1) {
  Bind(TAG_DOMAIN_TYPE, K::Keyword, m_domainType);
  Bind(TAG_SECURITY_LEVEL, K::Keyword, m_securityLevel);
  Bind(TAG_ALL_IP_SECURIZATION, K::Keyword, m_allIpSecurization);
  Bind(TAG_SAS_GENERATION_BY_IKE, K::Keyword, m_sasGenerationByIke);
  Bind(TAG_ADD_ROOT_DEVICE, K::TextList, m_addRootDevice);
  Bind(TAG_REMOVE_ROOT_DEVICE, K::TextList, m_removeRootDevice);
  Bind(TAG_ADD_SERVER, K::Text, m_addServer);
  Bind(TAG_REMOVE_SERVER, K::Text, m_removeServer);
  Bind(TAG_ADD_OCSP_PRIMARY_SERVER, K::Text, m_addOcspPrimaryServer);
  Bind(TAG_OCSP_POLICY, K::Keyword, m_ocspPolicy);
}
void CSetSecurityDomainDescriptor::WriteToScript() {
  if (auto* w = GetSecurityScriptWriter()) w->WriteSetSecurityDomain(*this);
}

// One lookup per class: the first command of the class (or derived from it) with that exact name.
#define NBX_FIND_BY_NAME(Class, type)                                                      \
  Class* Class::FindByName(const std::string& name, int registry, int which) {             \
    return FindCommandByName<Class>(type, name, registry, which);                          \
  }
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
#undef NBX_FIND_BY_NAME

CClientDescriptor* CClientDescriptor::FindByName(const std::string& name, const std::string& group, int registry,
                                                 int which) {
  const CDescriptorList* list = which == 2 ? GetDescriptorSideList(TAG_CREATE_CLIENT, registry)
                                           : GetDescriptorList(TAG_CREATE_CLIENT, registry);
  if (list)
    for (const auto& d : *list)
      if (auto* c = dynamic_cast<CClientDescriptor*>(d.get());
          c && c->m_name.GetValue() == name && c->m_behind.GetValue() == group)
        return c;
  return nullptr;
}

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
