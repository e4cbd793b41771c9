#pragma once
// What a Halvex device holds: its tables of CA certificates, OCSP certificates and CRLs as the
// device answers them (an entry count, then every row's columns in one GET), decoded into rows,
// completed from the console's stores, and the value that deletes one entry.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "kelvet/snmpmibobject.h"

namespace nbx::certificates {

enum class DeviceTable { CaCertificates, OcspCertificates, Crls };

struct DeviceTableObjects {
  SSnmpMibObjectProfile count;   // the number of entries (".0")
  SSnmpMibObjectProfile column;  // column n of row i: ".n.i"
  SSnmpMibObjectProfile remove;  // deletes one entry (".0")
  int firstColumn, lastColumn;
};
const DeviceTableObjects& TableObjects(DeviceTable table);

// The rows read: the row counter of the requests is 8 bits wide.
inline constexpr unsigned kMaxDeviceTableRows = 255;

// One row of a device's table. For a CRL, `startDate` and `endDate` hold the last and next update
// and `subject` and `subjectKeyId` stay empty. Name and Comments come from the console's store.
struct DeviceTableRow {
  std::string index, name, comments, issuer, subject, authorityKeyId, subjectKeyId, serialNumber, startDate, endDate,
      entryId;
};
using DeviceCACertificate = DeviceTableRow;
using DeviceCRL = DeviceTableRow;

// The count value's first four bytes, most significant first; false for a shorter value.
bool DecodeEntryCount(const CBuffer& value, std::uint32_t& count);
// A text value: its bytes up to the first NUL.
std::string DecodeTableText(const CBuffer& value);
// The rows of the table answer: `rows` rows of the table's columns, in request order. False when a
// value is missing or a date is shorter than its record.
bool DecodeTableRows(DeviceTable table, const std::vector<CBuffer>& values, unsigned rows,
                     std::vector<DeviceTableRow>& out);
// Name and Comments of each row from the first store entry of the same issuer and serial number;
// the store is read anew.
void MatchStoreEntries(DeviceTable table, std::vector<DeviceTableRow>& rows);
// The delete object's value: the entry identifier and its NUL.
CBuffer DeleteEntryValue(const DeviceTableRow& row);

// The device's current external configuration: the object holding its file name (empty: none).
const SSnmpMibObjectProfile& ConfigurationNameObject();
// The name shown for the file name the device answers (up to a NUL): cut before the first
// ".tar.ss" unless the name starts with it.
std::string DecodeConfigurationName(const CBuffer& value);

}  // namespace nbx::certificates
