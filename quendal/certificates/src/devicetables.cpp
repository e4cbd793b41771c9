/*
 * Turns the raw SNMP values of a device's CA certificate, OCSP certificate and CRL tables into
 * text rows and ties them to the local stores. DecodeTableRows cuts a flat list of cells into rows
 * by the column bounds of TableObjects; MatchStoreEntries then looks up each row's issuer and
 * number in the store and adds the record's name and comments. A row's entry id goes back to the
 * device's format through DeleteEntryValue.
 */
#include "certificates/devicetables.h"

#include <utility>

#include "certificates/helpers.h"
#include "certificates/stores.h"

namespace nbx::certificates {

namespace {

// Indexed by the value of DeviceTable, so the order must match. Columns 2 to 9 make the eight
// cells of a certificate row, 2 to 7 the six of a CRL row, as DecodeTableRows reads them.
const DeviceTableObjects kTables[] = {
    {{KELVET_ARC ".128.90.17.2.1", SNMP_SYNTAX_OCTETS},
     {KELVET_ARC ".128.90.17.2.2.1", SNMP_SYNTAX_OCTETS},
     {KELVET_ARC ".128.90.17.1.4", SNMP_SYNTAX_OCTETS},
     2,
     9},
    {{KELVET_ARC ".128.90.17.4.1", SNMP_SYNTAX_OCTETS},
     {KELVET_ARC ".128.90.17.4.2.1", SNMP_SYNTAX_OCTETS},
     {KELVET_ARC ".128.90.17.1.8", SNMP_SYNTAX_OCTETS},
     2,
     9},
    {{KELVET_ARC ".128.90.17.3.1", SNMP_SYNTAX_OCTETS},
     {KELVET_ARC ".128.90.17.3.2.1", SNMP_SYNTAX_OCTETS},
     {KELVET_ARC ".128.90.17.1.5", SNMP_SYNTAX_OCTETS},
     2,
     7},
};

bool Date(const CBuffer& value, std::string& out) {
  out = FormatNetworkDate(value.Data(), value.Size());
  return !out.empty();
}

}  // namespace

const DeviceTableObjects& TableObjects(DeviceTable table) { return kTables[static_cast<int>(table)]; }

bool DecodeEntryCount(const CBuffer& value, std::uint32_t& count) {
  // Most significant byte first: 00 00 01 02 gives 258. Bytes after the fourth are ignored.
  if (value.Size() < 4) return false;
  const unsigned char* b = value.Data();
  count = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
  return true;
}

std::string DecodeTableText(const CBuffer& value) {
  const char* b = reinterpret_cast<const char*>(value.Data());
  // Ends at the first zero byte or at the value's end, so a value without a closing zero is not
  // overrun.
  std::size_t n = 0;
  while (n < value.Size() && b[n] != '\0') ++n;
  return std::string(b, n);
}

bool DecodeTableRows(DeviceTable table, const std::vector<CBuffer>& values, unsigned rows,
                     std::vector<DeviceTableRow>& out) {
  const DeviceTableObjects& t = TableObjects(table);
  const std::size_t columns = static_cast<std::size_t>(t.lastColumn - t.firstColumn + 1);
  // The cells lie row after row: two CRL rows need 12, the second starting at cell 6. With too few
  // `out` is left untouched; after a bad date it holds the rows before the bad one.
  if (values.size() < columns * rows) return false;
  out.clear();
  for (unsigned i = 0; i < rows; ++i) {
    const CBuffer* v = &values[i * columns];
    DeviceTableRow r;
    r.index = std::to_string(i + 1);
    r.issuer = DecodeTableText(v[0]);
    bool dates = true;
    if (table == DeviceTable::Crls) {
      r.authorityKeyId = DecodeTableText(v[1]);
      r.serialNumber = DecodeTableText(v[2]);
      dates = Date(v[3], r.startDate) && Date(v[4], r.endDate);
      r.entryId = DecodeTableText(v[5]);
    } else {
      r.subject = DecodeTableText(v[1]);
      r.authorityKeyId = DecodeTableText(v[2]);
      r.subjectKeyId = DecodeTableText(v[3]);
      r.serialNumber = DecodeTableText(v[4]);
      dates = Date(v[5], r.startDate) && Date(v[6], r.endDate);
      r.entryId = DecodeTableText(v[7]);
    }
    if (!dates) return false;
    out.push_back(std::move(r));
  }
  return true;
}

void MatchStoreEntries(DeviceTable table, std::vector<DeviceTableRow>& rows) {
  if (table == DeviceTable::Crls) {
    CRLList crls;
    // Rows without a match keep their name and comments as they were.
    LoadCrlStore(crls);
    for (DeviceTableRow& r : rows)
      FindCrlByIssuerAndNumber(crls, SplitDistinguishedName(r.issuer, ',', false),
                               SplitDistinguishedName(r.serialNumber, ',', false), r.name, r.comments);
    return;
  }
  CACertificateList certificates;
  LoadCaCertificateStore(certificates, table == DeviceTable::OcspCertificates);
  for (DeviceTableRow& r : rows)
    FindCaCertificateByIssuerAndSerial(certificates, SplitDistinguishedName(r.issuer, ',', false), r.serialNumber,
                                       r.name, r.comments);
}

// The size counts the closing zero: "12" gives three bytes.
CBuffer DeleteEntryValue(const DeviceTableRow& row) { return CBuffer(row.entryId.c_str(), row.entryId.size() + 1); }

const SSnmpMibObjectProfile& ConfigurationNameObject() {
  static const SSnmpMibObjectProfile kName = {KELVET_ARC ".128.90.18.4", SNMP_SYNTAX_OCTETS};
  return kName;
}

std::string DecodeConfigurationName(const CBuffer& value) {
  std::string name = DecodeTableText(value);
  // "site.tar.ss" gives "site"; a name that begins with the suffix is kept whole.
  const std::size_t at = name.find(".tar.ss");
  if (at != std::string::npos && at > 0) name.resize(at);
  return name;
}

}  // namespace nbx::certificates
