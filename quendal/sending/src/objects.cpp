// The device's own parameters and its server lists in the configuration.
#include <algorithm>
#include <cstring>

#include "common.h"
#include "model/deviceparams.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "sending/mibimage.h"
#include "sending/update.h"

using namespace nbx::sending;

namespace {

// The profiles hold object identifiers without an instance. Append completes them with .0, while
// the four OCSP columns under .21.3.1 go through AppendRow with a row number.
const SSnmpMibObjectProfile kOptionBlock = {KELVET_ARC ".128.90.1", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kBasicParameters = {KELVET_ARC ".128.12", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kManagers = {KELVET_ARC ".128.33", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kSnmpSupervisors = {KELVET_ARC ".128.55", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kFrontDevice = {KELVET_ARC ".128.53", SNMP_SYNTAX_IPADDR};
const SSnmpMibObjectProfile kYrtServers = {KELVET_ARC ".128.46.5", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kAlarms = {KELVET_ARC ".128.15.2", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kSyslogServers = {KELVET_ARC ".128.39.4", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kDhcpServers = {KELVET_ARC ".128.64.2", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kSupervisorServers = {KELVET_ARC ".128.15.3", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kRestrictMib2 = {KELVET_ARC ".128.44", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kMorlPlus = {KELVET_ARC ".128.69", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kFullIpsecDr = {KELVET_ARC ".128.90.19.1", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kUpdateDomainDevices = {KELVET_ARC ".128.49", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kYrtDomainDevices = {KELVET_ARC ".128.48", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kOcspCount = {KELVET_ARC ".128.90.21.2", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kOcspPolicy = {KELVET_ARC ".128.90.21.1", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kOcspAddress = {KELVET_ARC ".128.90.21.3.1.2", SNMP_SYNTAX_IPADDR};
const SSnmpMibObjectProfile kOcspPort = {KELVET_ARC ".128.90.21.3.1.3", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kOcspPrimary = {KELVET_ARC ".128.90.21.3.1.4", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kOcspUrl = {KELVET_ARC ".128.90.21.3.1.5", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kCrlPolicy = {KELVET_ARC ".128.90.17.5", SNMP_SYNTAX_INT};

// Little-endian 32-bit words into a growing buffer.
struct Rows {
  std::string bytes;
  void Word(std::uint32_t v) {
    // Shifting makes the byte order independent of the host: 0x0A000001 is stored as 01 00 00 0A.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
};

// Passes the length along because the packed words usually contain zero bytes.
CBuffer Of(const std::string& s) { return CBuffer(s.data(), s.size()); }

CBuffer Word(std::int32_t v) {
  Rows r;
  r.Word(static_cast<std::uint32_t>(v));
  return Of(r.bytes);
}

// Whether one of the object's topology items has an item of `parent` as its parent.
bool IsDirectlyBehind(const CXelObject* parent, CXelObject* object) {
  const auto* items = object->GetTreeItems(GetTopologyViewRootItem());
  if (!items) return false;
  // An object can stand in several places of the topology, and one match is enough.
  for (CXelTreeItem* item : *items)
    if (item->GetParent() && item->GetParent()->GetObject() == parent) return true;
  return false;
}

// Bit 1 means directly behind the device, bit 2 directly under the topology root's object. A
// server standing in both places gets 3.
std::uint32_t PositionFlags(CVpnDevice& d, CXelObject* server) {
  std::uint32_t flags = 0;
  if (IsDirectlyBehind(&d, server)) flags |= 1;
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (root && IsDirectlyBehind(root->GetObject(), server)) flags |= 2;
  return flags;
}

// The address and position flags of the systems of that name (the last one's address, the flags of
// all of them); zeros when none.
void LookUp(CVpnDevice& d, const std::string& name, std::uint32_t& address, std::uint32_t& flags) {
  // Cleared first, so an unknown name still yields a defined row of zeros in the callers' tables.
  address = 0;
  flags = 0;
  if (CVpnSystem::List* systems = GetConfigSystemList())
    for (CVpnSystem* s : *systems)
      if (name == s->GetName()) {
        address = s->GetAddress();
        // Flags are combined over systems of the same name, whereas the address above is
        // overwritten by each match.
        flags |= PositionFlags(d, s);
      }
}

// The systems below the domain's first item in the domain view (its servers), in tree order.
void CollectDomainServers(CVpnDomain* domain, std::vector<CVpnSystem*>& out) {
  const auto* items = domain->GetTreeItems(GetDomainViewRootItem());
  if (!items || items->empty()) return;
  // Children are pushed in reverse so that the first is popped first. With children A and B, A
  // comes out, then what lies below A, then B. The domain's own item is not visited.
  std::vector<CXelTreeItem*> stack(items->front()->GetChildren().rbegin(), items->front()->GetChildren().rend());
  while (!stack.empty()) {
    CXelTreeItem* item = stack.back();
    stack.pop_back();
    if (item->GetObjectTypeCode() == kTypeSystem)
      if (auto* s = dynamic_cast<CVpnSystem*>(item->GetObject())) out.push_back(s);
    // Descends through items of every type, so systems nested below other objects are found too.
    stack.insert(stack.end(), item->GetChildren().rbegin(), item->GetChildren().rend());
  }
}

}  // namespace

// Adds the value to the configuration being sent. It does not touch the MIB image, which callers
// fill separately through Record or RecordRows.
void CVpnInterrogationsBeforeUpdate::Append(const SSnmpMibObjectProfile& profile, const CBuffer& value) {
  CSnmpMibObject o(profile, ".0");
  o = value;
  config() << o;
}

int CVpnInterrogationsBeforeUpdate::AddDeviceOptionBlock() {
  auto* z = dynamic_cast<CZephDevice*>(m_device);
  const bool halvex = m_device->IsHalvex() != 0;
  // Returns 1 here as at the end: a device without this object counts as handled, not as an error.
  // The other Add methods do the same.
  if (!z || (!halvex && !VersionAtLeast(m_version, "02.04.00"))) return 1;
  // Versions 02.04.00 to 02.05.03 inclusive take the 33-byte form. The comparison is by text, so
  // it relies on two-digit version parts with leading zeros.
  const bool shortForm = !halvex && m_version.compare("02.05.03") <= 0;
  unsigned char* block = z->ProtocolFilters();
  Record(MibField::OptionBlock, std::string(reinterpret_cast<char*>(block), 33), 0x20);
  // Copied before the word is overwritten below, so the image gets the value it had on entry. The
  // three bytes between 33 and 36 are not recorded.
  Record(MibField::OptionBlockLastWord, std::string(reinterpret_cast<char*>(block) + 36, 4));
  Append(kOptionBlock, CBuffer(block, shortForm ? 33 : CZephDevice::kFilterBytes));
  // The block's last word tells that a configuration was formatted. It is the one field of the
  // model written here: by the delegate thread of the device's own slot, while the run's update
  // marker keeps every other writer away.
  const std::uint32_t one = 1;
  std::memcpy(block + 36, &one, 4);
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddBasicParameters() {
  const CBasicParameters& p = *m_device;
  const unsigned char x = p.m_xPolicy == "Forward" ? 1 : 0;
  // The first policy fills two bytes. With it on Forward, the second on something else,
  // compression on and the third on Verify, the record is 1 1 0 1 1; unrecognised texts count as
  // 0.
  const unsigned char rec[5] = {x, x, static_cast<unsigned char>(p.m_uPolicy == "Forward" ? 1 : 0),
                                static_cast<unsigned char>(p.GetCompression() ? 1 : 0),
                                static_cast<unsigned char>(p.m_sPolicy == "Verify" ? 1 : 0)};
  Record(MibField::BasicParameters, std::string(reinterpret_cast<const char*>(rec), sizeof rec), 0x2);
  Append(kBasicParameters, CBuffer(rec, sizeof rec));
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddManagers() {
  // Picks the row format: address, mode and position flags in 12 bytes, or address and mode alone
  // in 8.
  const bool newForm = m_device->IsHalvex() || VersionAtLeast(m_version, "04.02.10");
  Rows rows;
  int count = 0;
  auto add = [&](CVpnBaseManager* m, std::uint32_t mode) {
    // Nine rows at most, and a null manager uses none. The root is added first, so a long list of
    // sub-managers cannot push it out.
    if (!m || count >= 9) return;
    rows.Word(m->GetAddress());
    rows.Word(mode);
    if (newForm) rows.Word(PositionFlags(*m_device, m));
    ++count;
  };
  CVpnManager* root = GetRootManager();
  // The root is tested here as well because this argument is evaluated before the lambda sees the
  // pointer.
  add(root, root && root->IsSecurized() ? 4 : 3);
  if (CVpnSubManager::List* subs = GetConfigSubManagerList())
    for (CVpnSubManager* s : *subs) add(s, s->IsSecurized() ? 4 : 3);
  // In the older form these servers share the manager table; for newer versions AddServerLists
  // sends them in an object of their own.
  if (!newForm)
    if (CVpnYrt::List* yrts = GetConfigYrtList())
      for (CVpnYrt* y : *yrts) add(y, 3);
  // The image section is laid out for 12-byte rows, so the 8-byte form is sent but not recorded.
  if (newForm) RecordRows(MibField::Managers, MibField::ManagerCount, rows.bytes, count, 0x10000);
  Append(kManagers, Of(rows.bytes));
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddNamedServers(const SSnmpMibObjectProfile& profile,
                                                    const std::vector<std::string>& names, MibField rowsField,
                                                    MibField countField, std::uint32_t bit) {
  // An empty list is neither recorded nor sent.
  if (names.empty()) return 1;
  Rows rows;
  // Ten is the row capacity of the image sections used here. An unknown name keeps its row, with
  // zeros from LookUp, so n matches the rows written.
  const int n = static_cast<int>(std::min<std::size_t>(names.size(), 10));
  for (int i = 0; i < n; ++i) {
    std::uint32_t address, flags;
    LookUp(*m_device, names[i], address, flags);
    rows.Word(address);
    rows.Word(flags);
  }
  RecordRows(rowsField, countField, rows.bytes, n, bit);
  Append(profile, Of(rows.bytes));
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddServerLists() {
  CVpnDevice& d = *m_device;
  const bool v0421 = d.IsHalvex() || VersionAtLeast(m_version, "04.02.10");
  // The version test covers the whole method: older versions get neither the supervisors, the
  // front device nor the server table from here.
  if (!v0421) return 1;
  std::vector<std::string> names;
  d.GetSnmpSupervisors(names);
  AddNamedServers(kSnmpSupervisors, names, MibField::SnmpSupervisors, MibField::SnmpSupervisorCount, 0x4000);
  // The device in front: none (under the root), a device's administration address, else 0.
  if (const auto* items = d.GetTreeItems(GetTopologyViewRootItem()); items && !items->empty()) {
    CXelTreeItem* parent = items->front()->GetParent();
    // Stands for no device in front, and remains when the first topology item has no parent or
    // hangs under the root. It is recorded in the image but not sent, whereas 0, for a parent that
    // is not a device, is both.
    std::uint32_t front = 0xFFFFFFFFu;
    if (parent && parent != GetTopologyViewRootItem())
      front = parent->GetObjectTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(parent->GetObject())->GetAdminAddress()
                                                         : 0;
    Rows f;
    f.Word(front);
    Record(MibField::FrontDevice, f.bytes, 0x2000);
    if (front != 0xFFFFFFFFu) Append(kFrontDevice, Of(f.bytes));
  }
  if (CVpnYrt::List* yrts = GetConfigYrtList(); yrts && yrts->begin() != yrts->end()) {
    Rows rows;
    int count = 0;
    for (CVpnYrt* y : *yrts) {
      // With eleven or more servers the test that ends the loop still raises count to 11 after ten
      // rows, hence the std::min when the rows are recorded.
      if (count++ >= 10) break;
      rows.Word(y->GetAddress());
      rows.Word(3);
      rows.Word(PositionFlags(d, y));
    }
    RecordRows(MibField::AuditServers, MibField::AuditServerCount, rows.bytes, std::min(count, 10), 0x100);
    Append(kYrtServers, Of(rows.bytes));
  }
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddAlarms() {
  CVpnDevice& d = *m_device;
  const CAuthAlarms& auth = d;
  const CNetAlarms& net = d;
  const CNetAlarmsZEPH& zeph = d;
  struct Source {
    const void* pairs;
    int kind;  // 0 zero, 1 auth, 2 net, 3 zeph
    int index;
  };
  // The position in this table tells the receiver which alarm a row belongs to, so the order must
  // not change and rows without a source are kept as zeros. Some sources serve several rows: the
  // first two both come from net index 0.
  const Source rows[21] = {{&net, 2, 0},  {&net, 2, 0},  {&auth, 1, 0}, {&auth, 1, 1}, {&auth, 1, 2}, {&auth, 1, 3},
                           {&net, 2, 1},  {nullptr, 0, 0}, {nullptr, 0, 0}, {&net, 2, 2}, {&net, 2, 3}, {&zeph, 3, 0},
                           {&net, 2, 1},  {&zeph, 3, 1}, {&zeph, 3, 2}, {&net, 2, 2}, {&net, 2, 3}, {&zeph, 3, 0},
                           {&net, 2, 4},  {&zeph, 3, 3}, {&zeph, 3, 3}};
  Rows out;
  for (const Source& s : rows) {
    std::int32_t count = 0, period = 0;
    if (s.kind == 1) count = auth.GetCount(s.index), period = auth.GetPeriod(s.index);
    if (s.kind == 2) count = net.GetCount(s.index), period = net.GetPeriod(s.index);
    if (s.kind == 3) count = zeph.GetCount(s.index), period = zeph.GetPeriod(s.index);
    out.Word(static_cast<std::uint32_t>(count));
    // The period keeps its low 16 bits, so 70000 would go out as 4464. The 21 rows make 168 bytes,
    // the size of the Alarms section.
    out.Word(static_cast<std::uint32_t>(period) & 0xFFFF);
  }
  Record(MibField::Alarms, out.bytes);
  Append(kAlarms, Of(out.bytes));
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddOtherServers() {
  CVpnDevice& d = *m_device;
  if (d.IsHalvex() || VersionAtLeast(m_version, "04.02.10")) {
    // AddNamedServers skips an empty list, so either of these objects can be missing without
    // affecting the other.
    AddNamedServers(kSyslogServers, d.GetSyslogServers(), MibField::SyslogServers, MibField::SyslogCount, 0x80);
    AddNamedServers(kDhcpServers, d.GetDhcpServers(), MibField::DhcpServers, MibField::DhcpCount, 0x80000);
  }
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddSupervisorServers() {
  CVpnDevice& d = *m_device;
  const std::vector<std::string>& names = d.GetSupervisorServers();
  if (names.empty()) return 1;
  Rows rows;
  const bool newForm = d.IsHalvex() || VersionAtLeast(m_version, "04.02.10");
  for (std::size_t i = 0; i < names.size() && i < 10; ++i) {
    if (!newForm) {
      CVpnSystem* s = CVpnSystem::FindByName(names[i]);
      // The older form has 4 bytes per server, the address alone. A name that is not found still
      // takes a row, with address 0.
      rows.Word(s ? s->GetAddress() : 0);
      continue;
    }
    std::uint32_t address, flags;
    LookUp(d, names[i], address, flags);
    rows.Word(address);
    rows.Word(2);
    rows.Word(flags);
  }
  // Only the 12-byte rows match the TrapSupervisors section; the older form is sent without being
  // recorded.
  if (newForm)
    RecordRows(MibField::TrapSupervisors, MibField::TrapSupervisorCount, rows.bytes,
               static_cast<int>(std::min<std::size_t>(names.size(), 10)), 0x20000);
  Append(kSupervisorServers, Of(rows.bytes));
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddDeviceFlags() {
  CVpnDevice& d = *m_device;
  const bool halvex = d.IsHalvex() != 0;
  if (halvex || VersionAtLeast(m_version, "02.05.02")) {
    // Both states are sent as nonzero values, 2 for restricted and 1 for open.
    const std::int32_t v = d.GetRestrictMib2Access() ? 2 : 1;
    // The temporary buffer lives until the end of this statement, long enough for the string to
    // copy its four bytes.
    Record(MibField::Mib2Restriction, std::string(reinterpret_cast<const char*>(Word(v).Data()), 4), 0x40);
    Append(kRestrictMib2, Word(v));
  }
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddMorlPlusMode() {
  CVpnDevice& d = *m_device;
  if (d.IsMorlFamily() && VersionAtLeast(m_version, "04.07.01")) {
    // Sent as 0 too, so that switching the mode off reaches the device.
    const CBuffer v = Word(d.IsMorlPlusMode() ? 1 : 0);
    // This is the bit GetBytesToWrite tests when it decides whether the image may end before the
    // MORL Plus word.
    Record(MibField::MorlPlus, std::string(reinterpret_cast<const char*>(v.Data()), 4), 0x1000000);
    Append(kMorlPlus, v);
  }
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddFullIpsecDrMode() {
  // Sent for any Halvex version, without an entry in the MIB image.
  if (m_device->IsHalvex()) Append(kFullIpsecDr, Word(IsFullIPsecDRMode()));
  return 1;
}

// Shared by the update and Yrt domains: finds the domain holding the role, collects the systems
// below it and sends an address and position flags for each. Without a domain or members, nothing
// is recorded or sent.
int CVpnInterrogationsBeforeUpdate::AddRoleDomainDevices(std::uint32_t role, const SSnmpMibObjectProfile& profile,
                                                         MibField rowsField, MibField countField, std::uint32_t bit) {
  CVpnDevice& d = *m_device;
  if (!d.IsHalvex() && !VersionAtLeast(m_version, "04.03.01")) return 1;
  CVpnDomain* domain = d.FindDomainWithSecurityFeature(role);
  if (!domain) return 1;
  std::vector<CVpnSystem*> members;
  CollectDomainServers(domain, members);
  if (members.empty()) return 1;
  Rows rows;
  // The first ten in tree order are kept, so the arrangement of the domain view decides which ones
  // are left out.
  const int n = static_cast<int>(std::min<std::size_t>(members.size(), 10));
  for (int i = 0; i < n; ++i) {
    rows.Word(members[i]->GetAddress());
    rows.Word(PositionFlags(d, members[i]));
  }
  RecordRows(rowsField, countField, rows.bytes, n, bit);
  Append(profile, Of(rows.bytes));
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddUpdateDomainDevices() {
  // The role, the object, the two image fields and the change bit belong together; mixing them
  // with those of the Yrt call would put the rows in the wrong section.
  return AddRoleDomainDevices(16, kUpdateDomainDevices, MibField::UpdateDomainRows, MibField::UpdateDomainCount,
                              0x400);
}

int CVpnInterrogationsBeforeUpdate::AddYrtDomainDevices() {
  return AddRoleDomainDevices(32, kYrtDomainDevices, MibField::AuditDomainRows, MibField::AuditDomainCount, 0x200);
}

int CVpnInterrogationsBeforeUpdate::AddOcspServers() {
  CVpnDevice& d = *m_device;
  // Unlike in the methods above, being a Halvex does not replace the version test: both conditions
  // must hold.
  if (!d.IsHalvex() || !VersionAtLeast(m_version, "06.01.10")) return 1;
  std::vector<std::string> names;
  d.GetOcspServers(names);
  if (names.empty()) return 1;
  CVpnDomain* domain = d.FindDomainWithSecurityFeature(64);
  if (!domain) return 1;
  std::vector<CVpnSystem*> members, kept;
  CollectDomainServers(domain, members);
  // A server must be both named on the device and placed in the domain. The order is that of the
  // domain tree, not of the names.
  for (CVpnSystem* s : members)
    if (std::find(names.begin(), names.end(), s->GetName()) != names.end()) kept.push_back(s);
  if (kept.empty()) return 1;
  // Counted after the filtering, so it equals the number of rows that follow.
  Append(kOcspCount, Word(static_cast<std::int32_t>(kept.size())));
  Append(kOcspPolicy, Word(domain->GetOcspPolicy()));
  int row = 0;
  for (CVpnSystem* s : kept) {
    // Raised before use, so row numbers start at 1.
    ++row;
    AppendRow(kOcspAddress, row, Word(static_cast<std::int32_t>(s->GetAddress())));
    AppendRow(kOcspPort, row, Word(static_cast<std::int32_t>(s->GetOcspPortNumber())));
    // At most one kept server is marked 1 as primary if the domain's primary server is among them;
    // otherwise every row carries 0.
    AppendRow(kOcspPrimary, row, Word(domain->GetOcspPrimaryServer() == s ? 1 : 0));
    // An empty URL leaves this column out for the row, while the other three columns are still
    // written.
    if (!s->GetOcspUrl().empty()) AppendRow(kOcspUrl, row, Of(s->GetOcspUrl()));
  }
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddCrlPolicy() {
  auto* z = dynamic_cast<CZephDevice*>(m_device);
  // The null test comes first because the later conditions use z. The version is asked from the
  // device itself here, not taken from m_version.
  if (!z || !z->IsHalvex() || !VersionAtLeast(z->GetSoftwareVersion(), "06.01.10")) return 1;
  const CBasicParameters& p = *z;
  // The policy is stored as display text and compared with the strict text from the resources; any
  // other text, an empty one included, is sent as 2.
  Append(kCrlPolicy, Word(p.m_crlPolicy == DeviceText::text(IDS_CRL_STRICT) ? 1 : 2));
  return 1;
}
