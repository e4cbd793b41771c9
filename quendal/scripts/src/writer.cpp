/*
 * Writes script files as XML and puts them in place only when complete. A writer builds its text
 * in a libxml2 memory buffer, while a hidden copy file waits beside the target. StartDocument
 * comes first, then the Write methods turn descriptors into elements, and FinishDocument saves the
 * buffer to the copy. CommitDocument then renames one copy over its target, or CommitTogether
 * replaces a network and security pair. Errors along the way set a lasting flag, so the element
 * methods need not be checked one by one. Destroying a writer that was not committed removes its
 * copy.
 */
#include "scripts/writer.h"

#include <fcntl.h>
#include <libxml/xmlwriter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "codepage.h"
#include "model/osmaldevice.h"
#include "platform/base/files.h"
#include "resource.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// At most one current writer of each kind. Create sets the pointer and the writer's destructor
// clears it.
CXConfWriterNetwork* g_networkWriter = nullptr;
CXConfWriterSecurity* g_securityWriter = nullptr;

std::function<void()>& stageHook() {
  // A local static is constructed at the first call, so the hook can be set at any point of the
  // program's start.
  static std::function<void()> hook;
  return hook;
}
// Called after a file step is completed; without a hook it does nothing.
void stage() {
  if (stageHook()) stageHook()();
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // "a.xml" gives ".", "/a.xml" gives "/" and "/data/a.xml" gives "/data".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// One marker per folder: a reader of either script finds it.
std::string pairMarker(const std::string& folder) { return folder + "/.scripts.pending"; }

// Only borrows the string's memory, so the string must outlive the libxml2 call that receives the
// pointer.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// The text in the writer's form, converted into `held` unless it is ASCII.
const xmlChar* scriptText(const std::string& s, std::string& held) {
  // ASCII bytes are the same in both forms and need no copy. The result points into s or into
  // held, and both must live as long as it is used.
  if (IsAsciiText(s)) return X(s);
  held = ToScriptCharacters(s);
  return X(held);
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data, and a signal may interrupt it before any is taken; the
    // loop goes on from what was done. A result of 0 counts as failure, otherwise the loop could
    // run for ever.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CXConfWriterNetwork* GetNetworkScriptWriter() { return g_networkWriter; }
CXConfWriterSecurity* GetSecurityScriptWriter() { return g_securityWriter; }

// Failure is reported through m_error and not by an exception, so the Create methods must check
// the flag before they hand the object out.
CXConfWriter::CXConfWriter(const std::string& path) : m_path(path) {
  m_buffer = xmlBufferCreate();
  // Grown by doubling: the default exact growth copies the whole text at every write.
  if (m_buffer) xmlBufferSetAllocationScheme(m_buffer, XML_BUFFER_ALLOC_DOUBLEIT);
  m_writer = m_buffer ? xmlNewTextWriterMemory(m_buffer, 0) : nullptr;
  if (!m_writer) {
    m_error = 1;
    return;
  }
  xmlTextWriterSetIndent(m_writer, 1);
  // Hidden beside the target, with the writer's process number: the next writer of the same file
  // removes the copies of a killed one, and a pair of scripts can be replaced together. A pair a
  // killed export left half replaced is finished first, before its copies could be taken for
  // leftovers.
  CompletePendingPair(path);
  const auto slash = path.find_last_of('/');
  const std::string folder = folderOf(path);
  // For "/data/net.xml" the prefix is ".net.xml.", and the copy is named after it, the process
  // number and six characters chosen by mkstemp.
  const std::string prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  nbx::files::removeDeadWritersFiles(folder, prefix, true);
  std::string tmpl = folder + "/" + prefix + std::to_string(::getpid()) + ".XXXXXX";
  // mkstemp fills in the characters inside tmpl itself and creates the file for its owner alone,
  // hence the wider mode set below. Being in the target's folder keeps the later rename within one
  // file system.
  m_fd = ::mkstemp(tmpl.data());
  if (m_fd < 0) {
    m_error = 1;
    return;
  }
  ::fchmod(m_fd, 0644);
  // Set only once the file exists, so discard() never unlinks a name this writer did not create.
  m_tempPath = tmpl;
}

CXConfWriter::~CXConfWriter() {
  discard();
  // The text writer goes before its buffer, because freeing it can still flush output into that
  // buffer.
  if (m_writer) xmlFreeTextWriter(m_writer);
  if (m_buffer) xmlBufferFree(m_buffer);
}

// May be called repeatedly. After a commit the path is empty, so nothing is unlinked.
void CXConfWriter::discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
  m_tempPath.clear();
}

// Once set, m_failed stays set and makes FinishDocument give up, even if later calls succeed.
int CXConfWriter::check(int rc) {
  if (rc < 0) m_failed = true;
  return rc;
}

// The returned value covers only the last line break; a failure in an earlier step is kept in
// m_failed. The root element stays open until FinishDocument ends it.
int CXConfWriter::StartDocument() {
  if (!m_writer) return -1;
  // libxml2 takes UTF-8 and converts it to the encoding named here as it writes to the buffer.
  check(xmlTextWriterStartDocument(m_writer, "1.0", "ISO-8859-1", "yes"));
  NewLine();
  ProcessingInstruction("configuration_type", m_configurationType);
  NewLine();
  ProcessingInstruction("processing", "start");
  NewLine();
  StartElement("root");
  return NewLine();
}

// The way for a single file. A pair calls FinishDocument on both writers and then CommitTogether.
int CXConfWriter::EndDocument() { return FinishDocument() < 0 ? -1 : CommitDocument(); }

// Works once for each writer: it closes the descriptor, and a second call returns -1. The target
// itself is not touched yet.
int CXConfWriter::FinishDocument() {
  if (!m_writer || m_fd < 0) return -1;
  NewLine();
  EndElement("root");
  check(xmlTextWriterEndDocument(m_writer));
  // Without the flush part of the text could still be in libxml2's output buffer and be absent
  // from the content read below.
  check(xmlTextWriterFlush(m_writer));
  // The buffer holds ISO-8859-1 bytes, which are the program's Windows-1252 bytes.
  const auto* content = reinterpret_cast<const char*>(xmlBufferContent(m_buffer));
  const std::string_view text(content ? content : "", content ? static_cast<std::size_t>(xmlBufferLength(m_buffer)) : 0);
  std::string bytes;
  // An extra eighth leaves room for the added carriage returns; longer results merely reallocate.
  bytes.reserve(text.size() + text.size() / 8);
  for (std::size_t from = 0; from < text.size();) {
    // Each line feed becomes a carriage return and line feed: "a\nb" is written as "a\r\nb". A
    // last piece without a line feed is copied as it is.
    const std::size_t nl = text.find('\n', from);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    bytes.append(text.data() + from, end - from);
    if (nl == std::string_view::npos) break;
    bytes += "\r\n";
    from = nl + 1;
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  bool ok = !m_failed && writeAll(m_fd, bytes) && ::fsync(m_fd) == 0;
  // close stands first in the expression so that the descriptor is released even after a failed
  // write; its own error counts too.
  ok = ::close(m_fd) == 0 && ok;
  m_fd = -1;
  if (!ok) return fail();
  stage();
  return 0;
}

int CXConfWriter::CommitDocument() {
  // Needs a finished copy: no earlier failure, descriptor closed, path still held. A second commit
  // therefore returns -1.
  if (m_failed || m_fd >= 0 || m_tempPath.empty()) return -1;
  // A rename within one folder replaces the target in one step, so a reader sees either the old
  // script or the new one.
  if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0) return fail();
  m_tempPath.clear();
  stage();
  return 0;
}

int CXConfWriter::CommitTogether(CXConfWriter& first, CXConfWriter& second) {
  // Both copies are checked before either target is touched.
  for (const CXConfWriter* w : {&first, &second})
    if (w->m_failed || w->m_fd >= 0 || w->m_tempPath.empty()) return -1;
  const std::string folder = folderOf(first.m_path);
  // The marker covers one folder only. Targets in different folders are renamed one after the
  // other, the second only if the first succeeded.
  if (folderOf(second.m_path) != folder) return first.CommitDocument() < 0 ? -1 : second.CommitDocument();
  const auto result = nbx::files::replaceTogether(
      pairMarker(folder), {{first.m_tempPath, first.m_path}, {second.m_tempPath, second.m_path}}, nullptr, stage);
  if (result == nbx::files::ReplaceResult::notStarted) {
    // Nothing was replaced, so both copies go. The second is marked by hand and only the first
    // calls fail(), which keeps it to one message.
    second.discard();
    second.m_failed = true;
    return first.fail();
  }
  if (result == nbx::files::ReplaceResult::pending) {
    // The marker and the copies left are the next writer's or reader's to finish.
    first.m_tempPath.clear();
    // With the paths forgotten, the destructors leave the copies on disk, where they are still
    // needed to complete the pair.
    second.m_tempPath.clear();
    first.m_failed = second.m_failed = true;
    ShowScriptMessage(IDS_SCRIPT_WRITE_FAILED, {first.m_path});
    return -1;
  }
  first.m_tempPath.clear();
  second.m_tempPath.clear();
  return 0;
}

void CXConfWriter::CompletePendingPair(const std::string& scriptPath) {
  // The marker is found from the folder alone, so the path of either script of a pair will do.
  nbx::files::completeReplacements(pairMarker(folderOf(scriptPath)));
}

void CXConfWriter::SetStageHook(std::function<void()> hook) { stageHook() = std::move(hook); }

// Returns -1 so that callers can pass it straight on. The copy is removed before the message is
// shown, and the target stays as it was.
int CXConfWriter::fail() {
  discard();
  m_failed = true;
  ShowScriptMessage(IDS_SCRIPT_WRITE_FAILED, {m_path});
  return -1;
}

int CXConfWriter::StartElement(const std::string& name, const std::string& attributeName,
                               const std::string& attributeValue) {
  if (!m_writer) return -1;
  // Each text has its own holder, since the attribute's name and value must both stay valid during
  // one call.
  std::string held, heldName, heldValue;
  int rc = check(xmlTextWriterStartElement(m_writer, scriptText(name, held)));
  // The attribute is written only if both its name and its value are non-empty.
  if (rc >= 0 && !attributeName.empty() && !attributeValue.empty())
    rc = check(xmlTextWriterWriteAttribute(m_writer, scriptText(attributeName, heldName),
                                           scriptText(attributeValue, heldValue)));
  return rc;
}

// libxml2 closes the innermost open element and the name is ignored, so starts and ends must be
// strictly paired.
int CXConfWriter::EndElement(const std::string&) { return m_writer ? check(xmlTextWriterEndElement(m_writer)) : -1; }

int CXConfWriter::Characters(const std::string& text) {
  std::string held;
  // libxml2 escapes characters such as < and & here, so callers pass plain text.
  return m_writer ? check(xmlTextWriterWriteString(m_writer, scriptText(text, held))) : -1;
}

int CXConfWriter::ProcessingInstruction(const std::string& target, const std::string& data) {
  // The converted temporaries live until the end of the whole expression, which is long enough for
  // the call.
  return m_writer ? check(xmlTextWriterWritePI(m_writer, X(ToScriptCharacters(target)), X(ToScriptCharacters(data))))
                  : -1;
}

int CXConfWriter::NewLine() { return m_writer ? check(xmlTextWriterWriteString(m_writer, X(std::string("\n")))) : -1; }

// The tag comes from the descriptor, so one Write method can serve descriptors with different
// tags.
int CXConfWriter::open(CObjDescriptorHeader& d) {
  NewLine();
  return StartElement(d.GetTagName());
}

int CXConfWriter::close(CObjDescriptorHeader& d) { return EndElement(d.GetTagName()); }

int CXConfWriter::element(const char* tag, const std::string& text) {
  StartElement(tag);
  // Empty text leaves an element without content, which libxml2 writes in the short form, such as
  // <comments/>.
  if (!text.empty()) Characters(text);
  return EndElement(tag);
}

// Unset and empty differ: an unset parameter writes nothing and returns 0, a set but empty one
// writes an empty element.
int CXConfWriter::param(const char* tag, const CParameterString& p) { return p.IsSet() ? element(tag, p.GetValue()) : 0; }
int CXConfWriter::param(const char* tag, const CParameterInt& p) {
  return p.IsSet() ? element(tag, FormatDecimal(p.GetValue())) : 0;
}
// A list becomes the same element repeated, once for each value, in list order.
int CXConfWriter::param(const char* tag, const CParameterStringList& p) {
  if (p.IsSet())
    for (const auto& v : p.GetValues()) element(tag, v);
  return 0;
}
int CXConfWriter::param(const char* tag, const CParameterIntList& p) {
  if (p.IsSet())
    for (int v : p.GetValues()) element(tag, FormatDecimal(v));
  return 0;
}

// The caller chooses the outer tag and vrrp the inner names; everything else is shared by both
// kinds of list.
int CXConfWriter::writeVlans(const char* tag, const CParameterVlanList& p, bool vrrp) {
  if (!p.IsSet()) return 0;
  for (const CVLan& v : p.GetValues()) {
    StartElement(tag);
    element(vrrp ? "VNumber" : "Number", v.GetNumber());
    element(vrrp ? "VAddress" : "Address", v.GetAddress());
    element(vrrp ? "VNetMask" : "NetMask", v.GetNetMask());
    // An interface id of "0" is left out, and the plain form has no such element at all.
    if (vrrp && v.GetVirtualInterfaceId() != "0") element("VVirtualInterfaceId", v.GetVirtualInterfaceId());
    EndElement(tag);
  }
  return 0;
}

// Tag and value are matched by position alone, so the order of the twelve pointers must be that of
// kInterfaceAddressTags.
void CXConfWriter::writeAddresses(const std::array<CParameterString*, 12>& addresses) {
  for (std::size_t i = 0; i < addresses.size(); ++i)
    param(g_Tags.GetTagName(kInterfaceAddressTags[i]).c_str(), *addresses[i]);
}

int CXConfWriter::WriteDevice(CTDeviceDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("behind", d.m_behind);
  writeAddresses(d.InterfaceAddresses());
  param("mode", d.m_mode);
  param("mtu", d.m_mtu);
  param("compress", d.m_compress);
  param("network_profile", d.m_networkProfile);
  param("comments", d.m_comments);
  // The descriptor adds what is particular to its family here, while the device's element is still
  // open.
  d.WriteFamilyParameters(*this);
  return close(d);
}

int CXConfWriter::WriteZephFamilyParameters(CZephFamilyDescriptor& d) {
  param("manager_ip_addr", d.m_managerIpAddr);
  param("gateway_addr_to_manager", d.m_gatewayAddrToManager);
  return param("interface_to_manager", d.m_interfaceToManager);
}

int CXConfWriter::WriteMorlFamilyParameters(CMorlFamilyDescriptor& d) { return param("MORL_Plus_mode", d.m_morlPlusMode); }

// Takes its values from the device's configuration and not from parameters. It opens no element
// around the ports, so the caller's element must be open.
int CXConfWriter::WriteOsmalInterfaces(COsmalConf& conf) {
  auto address = [this](const char* addrTag, const char* maskTag, std::uint32_t a, std::uint32_t m) {
    element(addrTag, FormatScriptAddress(a));
    // A mask of 0 counts as absent and gets no element.
    if (m != 0) element(maskTag, FormatScriptAddress(m));
  };
  for (int i = 0; i < conf.GetPortCount(); ++i) {
    const COsmalPort* port = conf.GetPort(i);
    if (!port) continue;
    StartElement("Interface");
    element("Id", FormatDecimal(static_cast<int>(port->GetId())));
    // A port is written as side A or as side B, never both; the admin, audit, supervisor and IPsec
    // addresses are independent of that.
    if (port->IsInterfaceA())
      address("ip_addr_a", "ip_mask_a", port->GetAddress(), port->GetMask());
    else if (port->IsInterfaceB())
      address("ip_addr_b", "ip_mask_b", port->GetAddress(), port->GetMask());
    if (port->HasAdminAddress()) address("ip_addr_admin", "ip_mask_admin", port->GetAdminAddress(), port->GetAdminMask());
    if (port->HasAuditAddress()) address("ip_addr_audit", "ip_mask_audit", port->GetAuditAddress(), port->GetAuditMask());
    if (port->HasSupervAddress())
      address("ip_addr_superv", "ip_mask_superv", port->GetSupervAddress(), port->GetSupervMask());
    if (port->HasIpsecAddress()) address("ip_addr_ipsec", "ip_mask_ipsec", port->GetIpsecAddress(), port->GetIpsecMask());
    for (const CVlan& v : port->m_vlans) {
      StartElement("add_vlan");
      element("Number", FormatDecimal(v.m_number));
      element("Address", FormatScriptAddress(v.m_address));
      if (v.m_mask != 0) element("NetMask", FormatScriptAddress(v.m_mask));
      // The servers follow as repeated elements inside the VLAN they belong to.
      for (const auto& server : v.m_dhcpServers) element("add_vlan_by_dhcp", server);
      EndElement("add_vlan");
    }
    EndElement("Interface");
  }
  return 0;
}

int CXConfWriter::WriteSupervisor(CSupervisorDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("behind", d.m_behind);
  param("ip_addr", d.m_ipAddr);
  param("comments", d.m_comments);
  return close(d);
}

int CXConfWriter::WriteSystem(CSystemDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("behind", d.m_behind);
  param("ip_addr", d.m_ipAddr);
  param("object_role", d.m_objectRole);
  param("comments", d.m_comments);
  return close(d);
}

int CXConfWriter::WriteSubnet(CSubnetDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("behind", d.m_behind);
  param("ip_addr", d.m_ipAddr);
  param("ip_mask", d.m_ipMask);
  param("comments", d.m_comments);
  return close(d);
}

int CXConfWriter::writeStation(CStationDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("behind", d.m_behind);
  param("ip_addr", d.m_ipAddr);
  param("timeout", d.m_timeout);
  param("number_of_attempts", d.m_numberOfAttempts);
  param("comments", d.m_comments);
  return close(d);
}

int CXConfWriter::WriteClientGroup(CClientGroupDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("identifier", d.m_identifier);
  param("csp", d.m_csp);
  param("timeout", d.m_timeout);
  param("comments", d.m_comments);
  return close(d);
}

int CXConfWriter::WriteClient(CClientDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("medium", d.m_medium);
  param("behind", d.m_behind);
  param("ip_addr", d.m_ipAddr);
  param("comments", d.m_comments);
  return close(d);
}

int CXConfWriter::WriteQuilGroup(CQuilGroupDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("identifier", d.m_identifier);
  param("ip_address_range_min", d.m_rangeMin);
  param("ip_address_range_max", d.m_rangeMax);
  param("dead_peer_detection_interval", d.m_deadPeerDetectionInterval);
  param("ike_sa_lifetime", d.m_ikeSaLifetime);
  param("esp_sa_lifetime", d.m_espSaLifetime);
  param("comments", d.m_comments);
  return close(d);
}

int CXConfWriter::WriteVrrpGroup(CVrrpGroupDescriptor& d) {
  open(d);
  param("member", d.m_members);
  param("master", d.m_master);
  // Ties the tags of one side to its lists, so sides A and B go through the same loop. The members
  // are references, and d must outlive them.
  struct Side {
    const char *id, *address, *mask, *port;
    const CParameterIntList& ids;
    const CParameterStringList& addresses;
    const CParameterStringList& masks;
    const std::array<CParameterIntList, CVrrpGroupDescriptor::kEntries>& ports;
  };
  for (const Side& s :
       {Side{"id_a", "ip_addr_virtual_a", "ip_mask_virtual_a", "halvex_port_id_a", d.m_idA, d.m_virtualAddressA,
             d.m_virtualMaskA, d.m_portIdsA},
        Side{"id_b", "ip_addr_virtual_b", "ip_mask_virtual_b", "halvex_port_id_b", d.m_idB, d.m_virtualAddressB,
             d.m_virtualMaskB, d.m_portIdsB}}) {
    // A side is written only if ids, addresses and masks are all set.
    if (!s.ids.IsSet() || !s.addresses.IsSet() || !s.masks.IsSet()) continue;
    const auto& ids = s.ids.GetValues();
    // Entry i takes element i of each list. The ids set the count, limited by the size of the
    // ports array; where a shorter list runs out, its element is omitted. With ids 10 and 20 and
    // one mask, the second entry has no mask.
    for (std::size_t i = 0; i < ids.size() && i < s.ports.size(); ++i) {
      element(s.id, FormatDecimal(ids[i]));
      if (i < s.addresses.GetValues().size()) element(s.address, s.addresses.GetValues()[i]);
      if (i < s.masks.GetValues().size()) element(s.mask, s.masks.GetValues()[i]);
      // An entry may have several port ids, each in an element of its own after the entry's
      // address and mask.
      param(s.port, s.ports[i]);
    }
  }
  param("ip_addr_virtual_ipsec", d.m_virtualAddressIpsec);
  param("ip_mask_virtual_ipsec", d.m_virtualMaskIpsec);
  writeVlans("add_vrrp_vlan", d.m_vrrpVlans, true);
  return close(d);
}

int CXConfWriter::WriteCopy(CCopyDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("behind", d.m_behind);
  return close(d);
}

int CXConfWriter::WriteSetNetworkZeph(CSetNetworkZephDescriptor& d) {
  open(d);
  param("name", d.m_name);
  writeAddresses(d.InterfaceAddresses());
  param("manager_ip_addr", d.m_managerIpAddr);
  param("gateway_addr_to_manager", d.m_gatewayAddrToManager);
  param("interface_to_manager", d.m_interfaceToManager);
  param("mode", d.m_mode);
  param("mtu", d.m_mtu);
  param("compress", d.m_compress);
  // A route is a nested element with four fields, all written even when empty.
  if (d.m_addRoutes.IsSet())
    for (const CRoute& r : d.m_addRoutes.GetValues()) {
      StartElement("add_route");
      element("destination", r.GetDestination());
      element("netmask", r.GetNetmask());
      element("gateway", r.GetGateway());
      element("interface", r.GetInterface());
      EndElement("add_route");
    }
  writeVlans("add_vlan", d.m_addVlans, false);
  return close(d);
}

int CXConfWriter::WriteQosRule(CQosRuleDescriptor& d) {
  auto range = [this](const char* tag, const CParameterDoubleInt& p) {
    // Both ends go into one element with a space between them: 80 and 443 give "80 443".
    if (p.IsSet()) element(tag, FormatDecimal(p.GetFirst()) + ' ' + FormatDecimal(p.GetSecond()));
  };
  open(d);
  param("ip_addr_source", d.m_ipAddrSource);
  param("ip_mask_source", d.m_ipMaskSource);
  range("port_source_range", d.m_portSourceRange);
  param("ip_addr_destination", d.m_ipAddrDestination);
  param("ip_mask_destination", d.m_ipMaskDestination);
  range("port_destination_range", d.m_portDestinationRange);
  // Written in hexadecimal with its prefix, so 46 becomes "0x2e".
  if (d.m_dscpCode.IsSet()) element("dscp_code", "0x" + FormatHexadecimal(static_cast<std::uint32_t>(d.m_dscpCode.GetValue())));
  param("protocol", d.m_protocol);
  return close(d);
}

int CXConfWriter::WriteDomain(CDomainDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("domain_type", d.m_domainType);
  param("security_level", d.m_securityLevel);
  param("all_ip_securization", d.m_allIpSecurization);
  param("SAs_generation_by_IKE", d.m_sasGenerationByIke);
  param("add_root_device", d.m_addRootDevice);
  param("add_server", d.m_addServer);
  param("index", d.m_index);
  param("comments", d.m_comments);
  param("add_OCSP_primary_server", d.m_addOcspPrimaryServer);
  param("OCSP_policy", d.m_ocspPolicy);
  return close(d);
}

int CXConfWriter::WriteAddToDomain(CAddToDomainDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("object", d.m_object);
  param("behind", d.m_behind);
  return close(d);
}

int CXConfWriter::WriteAddToSpecialDomain(CAddToSpecialDomainDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("object_a", d.m_objectA);
  param("object_b", d.m_objectB);
  param("behind", d.m_behind);
  return close(d);
}

int CXConfWriter::WriteSetSecurityZeph(CSetSecurityZephDescriptor& d) {
  const SZephSecurityParameters& s = d.m_security;
  open(d);
  param("name", d.m_name);
  param("x_flag", s.xFlag);
  param("u_flag", s.uFlag);
  param("s_flag", s.sFlag);
  param("CRL_policy", s.crlPolicy);
  param("perso", s.perso);
  param("optimized", s.optimized);
  param("cik_mode", s.cikMode);
  param("add_path_thru_supervisor", s.pathThruSupervisors);
  param("add_get_trap_supervisor", s.getTrapSupervisors);
  param("add_server_syslog", s.syslogServers);
  param("add_server_dhcp", s.dhcpServers);
  param("add_server_yrt_audit", s.auditServers);
  param("add_server_software_update", s.updateServers);
  param("add_server_OCSP", s.ocspServers);
  param("restrict_mib2_access", s.restrictMib2Access);
  // Each group names a range of positions in the alarm or the filter arrays: first 3 and count 2
  // would cover 3 and 4. The tag tables share these positions and must keep the same order.
  for (const SSecurityGroup& g : kSecurityGroups) {
    const std::string group = g_Tags.GetTagName(g.tag);
    // The group's element is written even if none of its parameters is set.
    StartElement(group);
    for (int i = g.first; i < g.first + g.count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (g.alarms) {
        const CParameterDoubleInt& a = s.alarms[k];
        if (!a.IsSet()) continue;
        const std::string tag = g_Tags.GetTagName(kAlarmTags[k]);
        StartElement(tag);
        element("threshold", FormatDecimal(a.GetFirst()));
        // A period has to be one of the listed ones: 3600 gives "hour", while an unlisted number
        // leaves the element empty.
        element("period", FormatPeriodKeyword(a.GetSecond()));
        EndElement(tag);
      } else {
        param(g_Tags.GetTagName(kFilterTags[k]).c_str(), s.filters[k]);
      }
    }
    EndElement(group);
  }
  param("security_policy_profile", d.m_securityPolicyProfile);
  return close(d);
}

int CXConfWriter::WriteSetSecurityHost(CSetSecurityHostDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("security_level", d.m_securityLevel);
  if (d.m_portList.IsSet()) {
    // A set but empty list still writes the element, and the type attribute is dropped when its
    // value is empty.
    StartElement("port_list", "type", d.m_portListType);
    for (int port : d.m_portList.GetValues()) element("port", FormatDecimal(port));
    EndElement("port_list");
  }
  param("security_policy_profile", d.m_securityPolicyProfile);
  param("OCSP_server_port", d.m_ocspServerPort);
  param("OCSP_server_ressource", d.m_ocspServerRessource);
  return close(d);
}

int CXConfWriter::WriteSetSecurityDomain(CSetSecurityDomainDescriptor& d) {
  open(d);
  param("name", d.m_name);
  param("domain_type", d.m_domainType);
  param("security_level", d.m_securityLevel);
  param("all_ip_securization", d.m_allIpSecurization);
  param("SAs_generation_by_IKE", d.m_sasGenerationByIke);
  param("add_root_device", d.m_addRootDevice);
  param("remove_root_device", d.m_removeRootDevice);
  param("add_server", d.m_addServer);
  return close(d);
}

// The base constructor has already run by now; StartDocument reads the type only later, so setting
// it in the body is early enough.
CXConfWriterNetwork::CXConfWriterNetwork(const std::string& path) : CXConfWriter(path) { m_configurationType = "network"; }
CXConfWriterNetwork::~CXConfWriterNetwork() {
  // Clears the pointer only if it is this writer's, so one that was never registered can't
  // unregister another.
  if (g_networkWriter == this) g_networkWriter = nullptr;
}
// An earlier writer is deleted first, which discards its uncommitted copy, so nobody may still own
// it at this call. The caller owns the new writer, or gets null if its constructor failed.
CXConfWriterNetwork* CXConfWriterNetwork::Create(const std::string& path) {
  delete g_networkWriter;
  auto* w = new CXConfWriterNetwork(path);
  if (w->GetErrorFlag()) {
    delete w;
    return nullptr;
  }
  // Registered last, so the global pointer never shows a writer that failed to open.
  return g_networkWriter = w;
}

CXConfWriterSecurity::CXConfWriterSecurity(const std::string& path) : CXConfWriter(path) {
  m_configurationType = "security_policy";
}
CXConfWriterSecurity::~CXConfWriterSecurity() {
  if (g_securityWriter == this) g_securityWriter = nullptr;
}
// Same rules as for the network writer. The two kinds have separate pointers, so one of each can
// be open together, as the export of a pair needs.
CXConfWriterSecurity* CXConfWriterSecurity::Create(const std::string& path) {
  delete g_securityWriter;
  auto* w = new CXConfWriterSecurity(path);
  if (w->GetErrorFlag()) {
    delete w;
    return nullptr;
  }
  return g_securityWriter = w;
}
