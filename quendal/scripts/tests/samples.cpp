#include "samples.h"

#include <fstream>
#include <iterator>

#include "model/osmaldevice.h"
#include "platform/testing/fixture.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"
#include "scripts/writer.h"

namespace {

template <typename T>
T* addSample(int type, const std::string& name = {}) {
  auto d = std::make_unique<T>(type);
  if (!name.empty()) d->m_name.SetValue(name);
  T* raw = d.get();
  CDescriptorList* list = GetDescriptorList(type, 1);
  (list ? *list : GetRegistry(1)[LIST_SET_SECURITY_DOMAIN]).push_back(std::move(d));
  return raw;
}

CVLan vlan(const char* number, const char* address, const char* mask, const char* id = "0") {
  CVLan v;
  v.SetNumber(number);
  v.SetAddress(address);
  v.SetNetMask(mask);
  v.SetVirtualInterfaceId(id);
  return v;
}

}  // namespace

bool BuildNetworkSample() {
  ClearRegistry(1, true);
  auto* m = addSample<CManagerDescriptor>(TAG_CREATE_MANAGER, "manager");
  m->m_ipAddr.SetValue("192.168.0.1");
  m->m_timeout.SetValue(30);
  m->m_numberOfAttempts.SetValue(3);
  m->m_comments.SetValue("");  // set and empty: an empty element
  auto* sm = addSample<CSubmanagerDescriptor>(TAG_CREATE_SUBMANAGER, "submanager");
  sm->m_behind.SetValue("zeph1");
  sm->m_ipAddr.SetValue("10.1.0.5");
  auto* z = addSample<CZephFamilyDescriptor>(TAG_CREATE_ZEPH2, "zeph1");
  z->m_behind.SetValue("the_internet");
  z->m_ipAddrA.SetValue("192.168.1.2");
  z->m_ipMaskA.SetValue("255.255.255.0");
  z->m_ipAddrAdmin.SetValue("10.1.0.1");
  z->m_ipMaskAdmin.SetValue("255.255.0.0");
  z->m_mode.SetValue("installed");
  z->m_mtu.SetValue(1500);
  z->m_compress.SetValue("yes");
  z->m_managerIpAddr.SetValue("192.168.0.1");
  z->m_interfaceToManager.SetValue("A");
  auto* morl = addSample<CMorlFamilyDescriptor>(TAG_CREATE_MORL2, "morl1");
  morl->m_behind.SetValue("zeph1");
  morl->m_ipAddrA.SetValue("10.1.2.1");
  morl->m_ipMaskA.SetValue("255.255.255.0");
  morl->m_ipAddrB.SetValue("10.1.3.1");
  morl->m_ipMaskB.SetValue("255.255.255.0");
  morl->m_ipAddrAdmin.SetValue("10.1.3.2");
  morl->m_ipMaskAdmin.SetValue("255.255.255.255");
  morl->m_morlPlusMode.SetValue("no");
  auto* h = addSample<COsmalDescriptor>(TAG_CREATE_HALVEX, "halvex1");
  h->GetConf().SetPortCount(3);
  COsmalPort* p0 = h->GetPortAt(0);
  p0->m_id = 1;
  p0->m_interfaceA = 1;
  p0->m_address = 0xC0A80501;
  p0->m_mask = 0xFFFFFF00;
  p0->m_admin = {1, 0x0A050001, 0};
  COsmalPort* p1 = h->GetPortAt(1);
  p1->m_id = 2;
  p1->m_interfaceB = 1;
  p1->m_address = 0x0A060001;
  p1->m_ipsec = {1, 0x0A060002, 0xFFFFFFFF};
  COsmalPort* p2 = h->GetPortAt(2);
  p2->m_id = 3;
  p2->m_interfaceA = 1;
  p2->m_address = 0x0A0C00FE;
  p2->m_mask = 0xFFFFFF00;
  CVlan v;
  v.m_number = 12;
  v.m_address = 0x0A0C0001;
  v.m_mask = 0;
  v.m_dhcpServers = {"dhcp1", "dhcp2"};
  p2->m_vlans.push_back(v);
  auto* sup = addSample<CSupervisorDescriptor>(TAG_CREATE_SUPERVISOR, "supervisor");
  sup->m_behind.SetValue("zeph1");
  sup->m_ipAddr.SetValue("10.1.0.9");
  auto* sys = addSample<CSystemDescriptor>(TAG_CREATE_SYSTEM, "host1");
  sys->m_behind.SetValue("zeph1");
  sys->m_ipAddr.SetValue("10.1.0.10");
  sys->m_objectRole.AddValue("system");
  sys->m_objectRole.AddValue("server_syslog");
  sys->m_comments.SetValue("R&D <lab> \xE2\x82\xAC caf\xC3\xA9 UTF-16");
  auto* net = addSample<CSubnetDescriptor>(TAG_CREATE_SUBNET, "lan1");
  net->m_behind.SetValue("morl1");
  net->m_ipAddr.SetValue("10.1.2.0");
  net->m_ipMask.SetValue("255.255.255.0");
  auto* y = addSample<CYrtDescriptor>(TAG_CREATE_YRT, "audit1");
  y->m_ipAddr.SetValue("10.1.0.11");
  y->m_timeout.SetValue(0);
  auto* g = addSample<CClientGroupDescriptor>(TAG_CREATE_CLIENT_GROUP, "group1");
  g->m_identifier.SetValue(7);
  g->m_timeout.SetValue(10);
  g->m_csp.SetValue("full aes wdx");
  addSample<CNetworkZephProfileDescriptor>(TAG_CREATE_NETWORK_ZEPH_PROFILE, "netprofile")->m_mtu.SetValue(1400);
  auto* snz = addSample<CSetNetworkZephDescriptor>(TAG_SET_NETWORK_ZEPH, "zeph1");
  snz->m_ipAddrB.SetValue("172.16.0.1");
  snz->m_mtu.SetValue(1400);
  CRoute r;
  r.SetDestination("10.20.0.0");
  r.SetNetmask("255.255.0.0");
  r.SetGateway("192.168.1.254");
  r.SetInterface("A");
  snz->m_addRoutes.AddRoute(r);
  r.SetDestination("10.30.0.0");
  r.SetInterface("B");
  snz->m_addRoutes.AddRoute(r);
  snz->m_addVlans.AddValue(vlan("5", "10.5.0.1", "255.255.255.0"));
  addSample<CSetNetworkManagerDescriptor>(TAG_SET_NETWORK_MANAGER, "manager")->m_timeout.SetValue(5);
  auto* vg = addSample<CVrrpGroupDescriptor>(TAG_CREATE_VRRP_GROUP, "vrrp1");
  vg->m_members.AddValue("zeph1");
  vg->m_members.AddValue("halvex1");
  vg->m_master.SetValue("zeph1");
  for (auto [id, address, mask] : {std::tuple{1, "192.168.1.100", "255.255.255.0"}, {2, "192.168.5.100", "255.255.255.0"}}) {
    vg->m_idA.AppendValue(id);
    vg->m_virtualAddressA.AppendValue(address);
    vg->m_virtualMaskA.AppendValue(mask);
  }
  vg->m_portIdsA[0].AppendValue(1);
  vg->m_portIdsA[1].AppendValue(3);
  vg->m_idB.AppendValue(3);  // side B lacks its masks: not written
  vg->m_virtualAddressB.AppendValue("172.16.0.100");
  vg->m_portIdsB[0].AppendValue(2);
  vg->m_virtualAddressIpsec.SetValue("10.6.0.100");
  vg->m_virtualMaskIpsec.SetValue("255.255.255.255");
  vg->m_vrrpVlans.AddValue(vlan("12", "10.12.0.100", "255.255.255.0", "0"));
  vg->m_vrrpVlans.AddValue(vlan("13", "10.13.0.100", "255.255.255.0", "00"));
  vg->m_firstIdA = 1;
  vg->m_firstAddressA = "192.168.1.100";
  vg->m_firstMaskA = "255.255.255.0";
  auto* del = addSample<CVrrpGroupDeleteDescriptor>(TAG_DELETE_VRRP_GROUP, "old");
  del->m_members.AddValue("halvex1");
  del->m_members.AddValue("zeph1");
  auto* c = addSample<CClientDescriptor>(TAG_CREATE_CLIENT, "client1");
  c->m_behind.SetValue("group1");
  c->m_medium.SetValue("smartcard");
  c->m_ipAddr.SetValue("10.99.0.1");
  addSample<CCopyDescriptor>(TAG_COPY, "host1")->m_behind.SetValue("morl1");
  auto* q = addSample<CQuilGroupDescriptor>(TAG_CREATE_QUILC, "quil1");
  q->m_identifier.SetValue("quil-id");
  q->m_rangeMin.SetValue("10.200.0.1");
  q->m_rangeMax.SetValue("10.200.0.254");
  q->m_deadPeerDetectionInterval.SetValue(30);
  q->m_ikeSaLifetime.SetValue(86400);
  q->m_espSaLifetime.SetValue(3600);
  return CheckNetworkDescriptors(1);
}

bool BuildSecuritySample() {
  ClearRegistry(1, true);
  auto* d = addSample<CDomainDescriptor>(TAG_CREATE_DOMAIN, "domain1");
  d->m_domainType.SetValue("system");
  d->m_securityLevel.SetValue("Tunnel_AES");
  d->m_allIpSecurization.SetValue("no");
  d->m_addRootDevice.AddValue("zeph1");
  d->m_addServer.SetValue("host1");
  d->m_index.SetValue(2);
  d->m_ocspPolicy.SetValue("OCSP_policy_strict");
  auto* a = addSample<CAddToDomainDescriptor>(TAG_ADD_TO_DOMAIN, "domain1");
  a->m_object.SetValue("host1");
  a->m_behind.SetValue("zeph1");
  auto* sp = addSample<CAddToSpecialDomainDescriptor>(TAG_ADD_TO_SPECIAL_DOMAIN, "ipsec_forwarding");
  sp->m_objectA.AddValue("host1");
  sp->m_objectA.AddValue("lan1");
  sp->m_objectB.AddValue("client1");
  sp->m_behind.SetValue("zeph1");
  auto* z = addSample<CSetSecurityZephDescriptor>(TAG_SET_SECURITY_POLICY_ZEPH, "zeph1");
  z->m_security.xFlag.SetValue("drop");
  z->m_security.sFlag.SetValue("don't_verify");
  z->m_security.perso.SetValue("smartcard");
  z->m_security.pathThruSupervisors.AddValue("supervisor");
  z->m_security.syslogServers.AddValue("host1");
  z->m_security.ocspServers.AddValue("ocsp1");
  z->m_security.restrictMib2Access.SetValue("yes");
  z->m_security.alarms[0].SetValues(100, 60);
  z->m_security.alarms[6].SetValues(5, 30);  // no keyword for 30 seconds: an empty period
  z->m_security.alarms[9].SetValues(3, 0);
  z->m_security.filters[0].SetValue("yes");
  z->m_security.filters[17].SetValue("no");
  z->m_security.filters[28].SetValue("yes");
  addSample<CSecurityZephProfileDescriptor>(TAG_CREATE_SECURITY_POLICY_ZEPH_PROFILE, "zprofile");
  addSample<CSetSecurityOsmalDescriptor>(TAG_SET_SECURITY_POLICY_HALVEX, "halvex1");
  auto* host = addSample<CSetSecurityHostDescriptor>(TAG_SET_SECURITY_POLICY_HOST, "host1");
  host->m_securityLevel.SetValue("Forward");
  host->m_portListType = "allowed";
  host->m_portList.SetText("allowed");
  host->m_portList.AddValue(80);
  host->m_portList.AddValue(443);
  host->m_ocspServerPort.SetValue("8080");
  host->m_ocspServerRessource.SetValue("/ocsp");
  auto* bare = addSample<CSetSecurityHostDescriptor>(TAG_SET_SECURITY_POLICY_HOST, "lan1");
  bare->m_portListType = "forbidden";
  bare->m_portList.AddValue(22);
  addSample<CSetSecurityManagerDescriptor>(TAG_SET_SECURITY_POLICY_MANAGER, "manager")->m_securized.SetValue("yes");
  auto* sd = addSample<CSetSecurityDomainDescriptor>(TAG_SET_SECURITY_POLICY_DOMAIN, "domain1");
  sd->m_securityLevel.SetValue("Transport_DES3");
  sd->m_removeRootDevice.AddValue("morl1");
  auto* qos = addSample<CQosRuleDescriptor>(TAG_CREATE_QOS_RULE, "rule");
  qos->m_ipAddrSource.SetValue("10.0.0.0");
  qos->m_ipMaskSource.SetValue("255.0.0.0");
  qos->m_portSourceRange.SetValues(1024, 65535);
  qos->m_portDestinationRange.SetValues(80, 80);
  qos->m_dscpCode.SetValue(0x2e);
  qos->m_protocol.SetValue("TCP");
  auto* qdel = addSample<CQosRuleDeleteDescriptor>(TAG_DELETE_QOS_RULE);
  qdel->m_dscpCode.SetValue(1);
  qdel->m_protocol.SetValue("all");
  return CheckSecurityDescriptors(1);
}

bool WriteSample(bool network, const std::string& path) {
  CXConfWriter* w = network ? static_cast<CXConfWriter*>(CXConfWriterNetwork::Create(path))
                            : static_cast<CXConfWriter*>(CXConfWriterSecurity::Create(path));
  if (!w) return false;
  w->StartDocument();
  for (const auto& d : network ? GetNetworkSideList(1) : GetSecuritySideList(1)) d->WriteToScript();
  const bool ok = w->EndDocument() == 0;
  delete w;
  return ok;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FixturePath(const std::string& name) {
  return nbx::test::sourceDir() + "/quendal/scripts/tests/fixtures/" + name;
}
