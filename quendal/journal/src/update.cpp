// The journal records of the update commands and of the scheduled updates.
#include <ostream>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "platform/base/time.h"
#include "qjournal/writers.h"

namespace {

// The manager's values and the rows of both lists; false (rows untouched) when both are empty.
struct UpdateRows {
  // WriteRecord receives pointers into these strings and row sets, so the struct has to outlive
  // the call that writes the record.
  std::string address, timeout, attempts;
  CMultiRowsParam failed, succeeded;
};
bool AddUpdatedDevicesJournalRows(CVpnBaseManager* manager, const JournalDeviceList& failed,
                                  const JournalDeviceList& succeeded, UpdateRows& out) {
  // These three texts are filled before the test for empty lists, because
  // JournalUpdateSelectedDevice passes two empty lists and needs just these values. A null manager
  // gives an empty address and "0" for both numbers.
  out.address = manager ? FormatIpAddress(manager->GetAddress()) : std::string();
  out.timeout = std::to_string(manager ? static_cast<int>(manager->GetAcknowledgementTimeout()) : 0);
  out.attempts = std::to_string(manager ? static_cast<int>(manager->GetNumberOfAttempts()) : 0);
  if (failed.empty() && succeeded.empty()) return false;
  AddDeviceRows(out.failed, failed);
  AddDeviceRows(out.succeeded, succeeded);
  return true;
}

// Common path of the update records that list devices. The trace is written first, so a call with
// two empty lists leaves a trace but no record, and still returns kJournalOk.
int WriteUpdateRecord(CRecordInfo& record, const char* trace, CVpnBaseManager* manager,
                      const JournalDeviceList& failed, const JournalDeviceList& succeeded,
                      const std::string* date = nullptr) {
  TraceJournal(trace);
  UpdateRows rows;
  if (!AddUpdatedDevicesJournalRows(manager, failed, succeeded, rows)) return kJournalOk;
  // A date adds a sixth value at the end. The format has to grow with it, hence the two separate
  // calls; a null date selects the form with five values.
  if (date)
    return WriteRecord(record, "%m%m%s%s%s%s", &rows.failed, &rows.succeeded, rows.address.c_str(),
                                rows.timeout.c_str(), rows.attempts.c_str(), date->c_str());
  return WriteRecord(record, "%m%m%s%s%s", &rows.failed, &rows.succeeded, rows.address.c_str(), rows.timeout.c_str(),
                              rows.attempts.c_str());
}

}  // namespace

// Joins month and day, a suffix and the time part into one text. kNoDate returns an empty text
// before any conversion is tried. The result of timeFormat is appended directly after the suffix,
// so any separator must be part of timeFormat.
std::string FormatSuffixedDate(std::int64_t time, const char* timeFormat) {
  if (time == nbx::time::kNoDate) return {};
  const int day = nbx::time::toLocal(time).day;
  const char* suffix = day == 1 ? "st" : day == 2 ? "nd" : day == 3 ? "rd" : "th";
  return nbx::time::formatFixed(time, "%B %d") + suffix + nbx::time::formatFixed(time, timeFormat);
}

int JournalUpdateAllDevices(CVpnBaseManager* manager, const JournalDeviceList& failed,
                            const JournalDeviceList& succeeded) {
  return WriteUpdateRecord(UpdateAllDevicesRecord(), "Journal UpdateAllDevices", manager, failed, succeeded);
}

int JournalUpdateModifiedDevices(CVpnBaseManager* manager, const JournalDeviceList& failed,
                                 const JournalDeviceList& succeeded) {
  return WriteUpdateRecord(UpdateModifiedDevicesRecord(), "Journal UpdateModifiedDevices", manager, failed,
                           succeeded);
}

int JournalUpdateAllDevicesNewKeys(CVpnBaseManager* manager, const JournalDeviceList& failed,
                                   const JournalDeviceList& succeeded) {
  return WriteUpdateRecord(UpdateAllDevicesNewKeysRecord(), "Journal UpdateAllDevicesNewKeys", manager, failed,
                           succeeded);
}

int JournalUpdateDevicesAt(CVpnBaseManager* manager, std::int64_t date, int modifiedOnly,
                           const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  // The text is kept in a local because WriteUpdateRecord takes its address; passing that address
  // is also what selects the form with the date.
  const std::string text = FormatJournalDateTime(date);
  return WriteUpdateRecord(modifiedOnly ? UpdateModifiedDevicesAtRecord() : UpdateAllDevicesAtRecord(),
                           "Journal UpdateDevicesAt", manager, failed, succeeded, &text);
}

// A null device counts as success and leaves neither trace nor record.
int JournalUpdateSelectedDevice(CVpnDevice* device, CVpnBaseManager* manager) {
  if (!device) return kJournalOk;
  TraceJournal(std::string("Journal UpdateSelectedDevice ") + device->GetName());
  UpdateRows rows;
  // Called for the address, timeout and attempts only. With two empty lists it returns false and
  // adds no rows, which is expected here, so the result is ignored.
  AddUpdatedDevicesJournalRows(manager, {}, {}, rows);
  const std::string name = device->GetName();
  const std::string address = FormatIpAddress(device->GetMainAddress());
  return WriteRecord(UpdateSelectedDeviceRecord(), "%s%s%s%s%s", name.c_str(), address.c_str(),
                                                    rows.address.c_str(), rows.timeout.c_str(),
                                                    rows.attempts.c_str());
}

// Does not go through WriteUpdateRecord: the record is written even if both lists are empty, and
// it carries no manager values.
int JournalCancelUpdateDevicesAt(const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  TraceJournal("Journal CancelUpdateDevicesAt");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  return WriteRecord(CancelUpdateAtRecord(), "%m%m", &f, &s);
}

// Like the cancel record, this one is written for empty lists too; the date follows the two row
// sets as the third value.
int JournalRetryUpdateDevicesAt(std::int64_t date, const JournalDeviceList& failed,
                                const JournalDeviceList& succeeded) {
  TraceJournal("Journal RetryUpdateDevicesAt");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  const std::string text = FormatJournalDateTime(date);
  return WriteRecord(RetryUpdateAtRecord(), "%m%m%s", &f, &s, text.c_str());
}

int JournalDeviceUpdate(CVpnDevice* device) {
  if (!device) return kJournalOk;
  TraceJournal(std::string("Journal DeviceUpdate ") + device->GetName());
  // FormatIpAddress gives a text that must stay alive during WriteRecord, so it is held in a local
  // before its pointer is taken.
  const std::string address = FormatIpAddress(device->GetMainAddress());
  return WriteRecord(JournalEntry(124), "%s%s", device->GetName(), address.c_str());
}
