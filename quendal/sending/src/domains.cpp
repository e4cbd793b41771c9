// The program-wide tables every recent device receives: the security domains and the QoS rules.
#include <algorithm>
#include <cstring>

#include "app/quendalapp.h"
#include "common.h"
#include "model/domain.h"
#include "model/vpndevice.h"
#include "sending/mibimage.h"
#include "sending/update.h"

namespace {

// Each table has two forms: one octet string holding all rows, or a count object followed by one
// object per row. The device's version picks the form.
const SSnmpMibObjectProfile kDomainsPacked = {KELVET_ARC ".128.50", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kDomainCount = {KELVET_ARC ".128.90.8.1", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kDomainRow = {KELVET_ARC ".128.90.8.2.1.2", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kQosPacked = {KELVET_ARC ".128.54", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kQosCount = {KELVET_ARC ".128.90.7.1", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kQosRow = {KELVET_ARC ".128.90.7.2.1.2", SNMP_SYNTAX_OCTETS};

// Writes the low byte first whatever the host's byte order: 0xC01 becomes 01 0C 00 00. The string
// must already reach at + 4 bytes.
void Put(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One domain before it is laid out, shared by the packed form, the row form and the image.
struct DomainRow {
  std::uint32_t number = 0, level = 0, flags = 0;
  std::string name;
  std::vector<std::uint32_t> roots;
};

// Translates the domain's properties into the flag bits sent. A standard domain with role 0x6
// gives 0x10 + 0x20 + 0x100 = 0x130, plus 0x1 if all IP protocols are secured. The IKE bit is set
// for the row form only. Roots are collected for centralized domains alone, and root objects that
// are not devices are passed over.
DomainRow RowOf(CVpnDomain& d, bool tableForm) {
  DomainRow r;
  r.number = d.GetDomainAttribute();
  r.level = d.GetSecurityLevel();
  const std::uint32_t role = d.GetRole();
  if (d.GetAllIpProtocolsSecurization() == 1) r.flags |= 0x1;
  if (d.IsStandardDomain()) r.flags |= 0x10;
  if (role & 0x2) r.flags |= 0x20;     // syslog server
  if (role & 0x20) r.flags |= 0x40;    // audit server
  if (role & 0x10) r.flags |= 0x80;    // software update server
  if (role & 0x4) r.flags |= 0x100;    // DHCP server
  if (role & 0x8) r.flags |= 0x200;    // supervisor
  if (role & 0x40) r.flags |= 0x800000;  // OCSP server
  if (tableForm && d.IsIkeSaGeneration()) r.flags |= 0x10000;
  r.name = d.GetName();
  if (d.IsCentralized())
    for (CVpnObject* o : d.GetRootDevices())
      if (auto* dev = dynamic_cast<CVpnDevice*>(o)) r.roots.push_back(dev->GetAdminAddress());
  return r;
}

// A 48-byte row: three words, the first root's address at 12 (0 without roots) and the name at 16.
// Further roots are not sent in this form. A name of 32 bytes or more fills its field with no
// closing zero.
std::string Packed(const DomainRow& r) {
  std::string b(48, '\0');
  Put(b, 0, r.number);
  Put(b, 4, r.level);
  Put(b, 8, r.flags);
  Put(b, 12, r.roots.empty() ? 0 : r.roots.front());
  std::memcpy(b.data() + 16, r.name.data(), std::min<std::size_t>(32, r.name.size()));
  return b;
}

// A 108-byte row: three words, 32 bytes of name from 12, then 16 root addresses from 44 (44 + 16 *
// 4 = 108). Unused root slots stay zero and roots past the sixteenth are dropped.
std::string Table(const DomainRow& r) {
  std::string b(108, '\0');
  Put(b, 0, r.number);
  Put(b, 4, r.level);
  Put(b, 8, r.flags);
  std::memcpy(b.data() + 12, r.name.data(), std::min<std::size_t>(32, r.name.size()));
  for (std::size_t i = 0; i < r.roots.size() && i < 16; ++i) Put(b, 44 + 4 * i, r.roots[i]);
  return b;
}

// A row of 51 words, zero where nothing is written. The 13 listed words fill bytes 0 to 51, so the
// protocol is at 12 and the destination address at 20; words 25 and 26 are at 100 and 104.
std::string QosRow(const QoSRule& q) {
  std::string b(204, '\0');
  const std::uint32_t words[] = {1, 1, 2, static_cast<std::uint32_t>(q.protocol), 14,
                                 static_cast<std::uint32_t>(q.destinationAddress),
                                 static_cast<std::uint32_t>(q.destinationMask),
                                 static_cast<std::uint32_t>(q.sourceAddress), static_cast<std::uint32_t>(q.sourceMask),
                                 static_cast<std::uint32_t>(q.destinationPortLow),
                                 static_cast<std::uint32_t>(q.destinationPortHigh),
                                 static_cast<std::uint32_t>(q.sourcePortLow),
                                 static_cast<std::uint32_t>(q.sourcePortHigh)};
  for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) Put(b, 4 * i, words[i]);
  Put(b, 4 * 25, 0x8000);
  Put(b, 4 * 26, static_cast<std::uint32_t>(q.dscp));
  return b;
}

// The length is passed along because the rows contain zero bytes that would end a C string.
CBuffer TableBytes(const std::string& s) { return CBuffer(s.data(), s.size()); }

}  // namespace

// The row number becomes the last part of the object identifier, so rows are numbered from 1 by
// the callers.
void CVpnInterrogationsBeforeUpdate::AppendRow(const SSnmpMibObjectProfile& profile, int row, const CBuffer& value) {
  const std::string suffix = "." + std::to_string(row);
  CSnmpMibObject o(profile, suffix.c_str());
  o = value;
  config() << o;
}

// Returns 1 on every path; a device too old for the table simply gets nothing.
int CVpnInterrogationsBeforeUpdate::AddDomains() {
  CVpnDevice& d = *m_device;
  const bool halvex = d.IsHalvex() != 0;
  if (!halvex && !VersionAtLeast(m_version, "04.02.10")) return 1;
  std::vector<DomainRow> rows;
  // Fixed rows that go ahead of the document's domains. The third is added only in the row form
  // and when there is a secured manager.
  DomainRow a, b, c;
  a.number = 1, a.level = 1, a.flags = 0x1;
  b.number = 3, b.level = 1, b.flags = 0x1;
  c.number = 2, c.level = 7, c.flags = 0xC01;
  // A text comparison, which orders versions correctly as long as their fields are zero-padded to
  // two digits. 04.03.01 itself still gets the packed form.
  const bool packed = !halvex && m_version.compare("04.03.01") <= 0;
  rows.push_back(a);
  rows.push_back(b);
  if (!packed && HasSecurizedManager()) rows.push_back(c);
  if (CVpnDomain::List* list = GetDomainViewDomainList())
    for (CVpnDomain* dom : *list) {
      // The limit counts the two fixed rows, leaving 510 domains and at most 512 * 48 = 24576
      // bytes.
      if (packed && rows.size() >= 512) break;
      rows.push_back(RowOf(*dom, !packed));
    }
  if (packed) {
    std::string bytes;
    for (const DomainRow& r : rows) bytes += Packed(r);
    Append(kDomainsPacked, TableBytes(bytes));
    return 1;
  }
  std::string count(4, '\0');
  // Counts the fixed rows too, so it is at least 2 even when there is no domain list.
  Put(count, 0, static_cast<std::uint32_t>(rows.size()));
  Append(kDomainCount, TableBytes(count));
  int n = 0;
  for (const DomainRow& r : rows) {
    const std::string row = Table(r);
    AppendRow(kDomainRow, ++n, TableBytes(row));
    if (m_image) {
      // The entry (number, level, flags, a zero word, name) and the root row (number, roots).
      std::string entry(kDomainEntrySize, '\0');
      Put(entry, 0, r.number);
      Put(entry, 4, r.level);
      Put(entry, 8, r.flags);
      std::memcpy(entry.data() + 16, r.name.data(), std::min<std::size_t>(32, r.name.size()));
      m_image->AddRow(MibField::DomainEntries, MibField::DomainEntryCount, kDomainEntrySize, entry.data(),
                      entry.size(), 0x800);
      std::string roots(kDomainRootRowSize, '\0');
      Put(roots, 0, r.number);
      // Copies the 16 root slots out of the row just built, from its offset 44. The root row must
      // therefore hold at least 4 + 64 = 68 bytes, and a change to the layout in Table has to be
      // followed here.
      std::memcpy(roots.data() + 4, row.data() + 44, 64);
      m_image->AddDomainRootRow(reinterpret_cast<const unsigned char*>(roots.data()));
    }
  }
  return 1;
}

// With no rules nothing is appended, not even a count of 0.
int CVpnInterrogationsBeforeUpdate::AddQosRules() {
  CVpnDevice& d = *m_device;
  const bool halvex = d.IsHalvex() != 0;
  if (!halvex && !VersionAtLeast(m_version, "04.02.10")) return 1;
  const std::vector<QoSRule>& rules = g_QosRules.Rules();
  if (rules.empty()) return 1;
  // Both forms send the list's last rule first.
  if (!halvex && m_version.compare("04.03.01") < 0) {
    // Only the first 16 rules fit this form. They are written back to front: of 20 rules the
    // sixteenth comes first, the first comes last and the final four are left out.
    const std::size_t n = std::min<std::size_t>(rules.size(), 16);
    std::vector<std::string> out(n);
    for (std::size_t k = 0; k < n; ++k) out[n - 1 - k] = QosRow(rules[k]);
    std::string bytes;
    for (const std::string& r : out) bytes += r;
    Append(kQosPacked, TableBytes(bytes));
    return 1;
  }
  std::string count(4, '\0');
  Put(count, 0, static_cast<std::uint32_t>(rules.size()));
  Append(kQosCount, TableBytes(count));
  int n = 0;
  // No limit applies here: with three rules, row 1 is the third rule and row 3 the first.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) AppendRow(kQosRow, ++n, TableBytes(QosRow(*it)));
  return 1;
}
