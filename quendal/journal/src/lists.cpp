// The journal records of the black-list and white-list edits.
#include <algorithm>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/zephdevice.h"
#include "qjournal/writers.h"

namespace {

// One row per serial: serial, name and main address of its ZEPH-family device, or the serial alone.
void AddSerialRows(CMultiRowsParam& rows, const std::list<std::string>& serials) {
  // The rows keep the order of the serials, and a serial that occurs twice gives two rows.
  for (const std::string& serial : serials) {
    COneRowParam row;
    std::string name, address;
    // The lookup decides the shape of the row: three values for a known device, one for a serial
    // without a device. An unknown serial therefore stays visible in the record instead of being
    // dropped.
    if (CZephDevice* d = CZephDevice::FindBySerialNumber(serial)) {
      name = d->GetName();
      address = FormatIpAddress(d->GetMainAddress());
      row.Add("%s%s%s", serial.c_str(), name.c_str(), address.c_str());
    } else {
      row.Add("%s", serial.c_str());
    }
    rows.CopyOneRowParam(&row);
  }
}

// Finds the difference by starting with after and striking out what before also holds. Before A, B
// and after B, C: A is not found and goes to removed, B is struck out, and C is left as added. The
// order of the lists does not matter for whether there is a change.
int WriteListChange(CRecordInfo& record, const std::list<std::string>& before, const std::list<std::string>& after) {
  std::list<std::string> added = after, removed;
  for (const std::string& s : before) {
    auto it = std::find(added.begin(), added.end(), s);
    // Erases one occurrence per match, so duplicates are counted: one A before and two after
    // leaves one A as added.
    if (it != added.end())
      added.erase(it);
    else
      removed.push_back(s);
  }
  // An edit that changes nothing leaves no record and returns kJournalOk.
  if (added.empty() && removed.empty()) return kJournalOk;
  CMultiRowsParam addedRows, removedRows;
  AddSerialRows(addedRows, added);
  AddSerialRows(removedRows, removed);
  // Added serials come first and removed ones second; one of the groups may be empty, but not both
  // at this point.
  return WriteRecord(record, "%m%m", &addedRows, &removedRows);
}

}  // namespace

int JournalModifyDevicesBlackList(const std::list<std::string>& before, const std::list<std::string>& after) {
  return WriteListChange(ModifyDevicesBlackListRecord(), before, after);
}

int JournalModifyDevicesWhiteList(const std::list<std::string>& before, const std::list<std::string>& after) {
  return WriteListChange(ModifyDevicesWhiteListRecord(), before, after);
}

// The two flags work independently: anomalies selects the record, and registerList selects the
// word "Register" or "CIK" in its first field. An empty vector still produces a record without
// rows.
int JournalRemoveCikRegisterAnomalies(int registerList, const std::vector<strtrap>& rows, int anomalies) {
  CMultiRowsParam entries;
  for (const strtrap& t : rows) {
    COneRowParam row;
    row.Add("%s%s%s%s", t.dateTime.c_str(), t.deviceName.c_str(), t.ipAdminAddress.c_str(), t.serialNumber.c_str());
    entries.CopyOneRowParam(&row);
  }
  TraceJournal("Journal Remove CIKRegisterAnomalies");
  CRecordInfo& record = anomalies ? RemoveCikRegisterAnomaliesRecord() : RemoveCikRegisterRequestsRecord();
  return WriteRecord(record, "%s%m", registerList ? "Register" : "CIK", &entries);
}

// Records one device by name in an entry of its own, unlike the edit of the whole list, which
// compares two states and records serials.
int JournalAddToDevicesBlackList(CVpnDevice* device) {
  if (!device) return kJournalOk;
  TraceJournal("Journal Add Device(s) to Devices Black List");
  return WriteRecord(JournalEntry(223), "%s", device->GetName());
}

// The white-list twin of the writer above, with entry 263 in place of 223.
int JournalAddToDevicesWhiteList(CVpnDevice* device) {
  if (!device) return kJournalOk;
  TraceJournal("Journal Add Device(s) to Devices White List");
  return WriteRecord(JournalEntry(263), "%s", device->GetName());
}
