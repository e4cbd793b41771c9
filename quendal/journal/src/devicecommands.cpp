// The writers of the device commands of the tree views: installation state, key changes and the
// upgrade request file.
#include <cstdint>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/classlist.h"
#include "model/domain.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"

namespace {


CRecordInfo& SetDeviceStateRecord() { return JournalEntry(36); }
CRecordInfo& ChangeDevicesKeyBaseRecord() { return JournalEntry(182); }
CRecordInfo& RetryChangeDevicesKeyBaseRecord() { return JournalEntry(183); }
// Records 118, 119 and 120 are the undated forms of change, cancel and retry; 161, 162 and 163 are
// the dated forms in the same order. WriteKeysRecord receives one of each and picks between them.
CRecordInfo& DiversificationRecord() { return JournalEntry(118); }
CRecordInfo& CancelDiversificationRecord() { return JournalEntry(119); }
CRecordInfo& RetryDiversificationRecord() { return JournalEntry(120); }
CRecordInfo& ChangeSystemsKeysAtRecord() { return JournalEntry(161); }
CRecordInfo& CancelChangeSystemsKeysAtRecord() { return JournalEntry(162); }
CRecordInfo& RetryChangeSystemsKeysAtRecord() { return JournalEntry(163); }
CRecordInfo& SetDomainPropertiesRecord() { return JournalEntry(100); }
CRecordInfo& QoSManagementRecord() { return JournalEntry(186); }
CRecordInfo& GenerateUpgradeRequestFileRecord() { return JournalEntry(267); }


// Shared by the change, cancel and retry writers. The failed devices form the first group of rows
// and the succeeded ones the second; either list may be empty, and the record is still written
// with that group empty.
int WriteKeysRecord(CRecordInfo& dated, CRecordInfo& undated, const char* trace, const std::int64_t* date,
                    const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  TraceJournal(trace);
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  // A null date selects the undated record, and it has to be tested before the next line reads
  // through the pointer.
  if (!date) return WriteRecord(undated, "%m%m", &f, &s);
  // There are three cases: a null pointer has already gone to the undated record, a pointer to -1
  // writes "none" in the dated record, and another value is written as a formatted date and time.
  const std::string text = *date == -1 ? std::string("none") : FormatJournalDateTime(*date);
  return WriteRecord(dated, "%m%m%s", &f, &s, text.c_str());
}

}  // namespace

// A null device returns kJournalOk without a trace or a record, while a device without a name is
// recorded with an empty name.
int JournalSetDeviceState(CVpnDevice* device) {
  if (!device) return kJournalOk;
  const std::string name = device->GetName() ? device->GetName() : "";
  TraceJournal("Journal SetDeviceState " + name);
  const std::string ip = FormatIpAddress(device->GetMainAddress());
  // Installed is tested first, so a device that answers yes to both questions is recorded as
  // "Installed"; "Uninstalled" is what remains when both answer no.
  const char* state = device->IsInstalled() ? "Installed" : device->IsTransparent() ? "Transparent" : "Uninstalled";
  return WriteRecord(SetDeviceStateRecord(), "%s%s%s", name.c_str(), ip.c_str(), state);
}

// Has no date to record, so it builds the two row groups itself instead of going through
// WriteKeysRecord. A non-zero retry selects record 183 and zero selects 182; the fields are the
// same for both.
int JournalChangeDevicesKeyBase(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  TraceJournal(retry ? "Journal RetryChangeDevicesKeyBase" : "Journal ChangeDevicesKeyBase");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  return WriteRecord(retry ? RetryChangeDevicesKeyBaseRecord() : ChangeDevicesKeyBaseRecord(), "%m%m", &f, &s);
}

// Passes the dated record before the undated one. Both parameters have the same type, so swapping
// them would compile and put the date into the wrong record.
int JournalChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                             const JournalDeviceList& succeeded) {
  return WriteKeysRecord(ChangeSystemsKeysAtRecord(), DiversificationRecord(), "Journal ChangeSystemsKeys", date,
                         failed, succeeded);
}

// Differs from the change writer just in its pair of records and its trace; the meaning of date is
// the same.
int JournalCancelChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                                   const JournalDeviceList& succeeded) {
  return WriteKeysRecord(CancelChangeSystemsKeysAtRecord(), CancelDiversificationRecord(),
                         "Journal CancelChangeSystemsKeys", date, failed, succeeded);
}

// Uses the retry pair, 163 with a date and 120 without.
int JournalRetryChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                                  const JournalDeviceList& succeeded) {
  return WriteKeysRecord(RetryChangeSystemsKeysAtRecord(), RetryDiversificationRecord(),
                         "Journal RetryChangeSystemsKeys", date, failed, succeeded);
}

// The file name is the second parameter but the last field of the record, after the initial and
// final types.
int JournalGenerateUpgradeRequestFile(CVpnDevice* device, const std::string& fileName,
                                      const std::string& initialType, const std::string& finalType) {
  if (!device) return kJournalOk;
  const std::string name = device->GetName() ? device->GetName() : "";
  TraceJournal("Journal Generate request upgrade file " + name);
  const std::string ip = FormatIpAddress(device->GetMainAddress());
  const std::string serial = device->GetSerialNumber();
  return WriteRecord(GenerateUpgradeRequestFileRecord(), "%s%s%s%s%s%s", name.c_str(), ip.c_str(), serial.c_str(),
                                                          initialType.c_str(), finalType.c_str(), fileName.c_str());
}

// Writes the first five fields of the upgrade request record in the same order, to entry 268 and
// without a file name.
int JournalApplyUpgradeFromCdrom(CVpnDevice* device, const std::string& initialType, const std::string& finalType) {
  if (!device) return kJournalOk;
  const std::string name = device->GetName() ? device->GetName() : "";
  TraceJournal("Journal Apply upgrade from CDROM " + name);
  const std::string ip = FormatIpAddress(device->GetMainAddress());
  const std::string serial = device->GetSerialNumber();
  return WriteRecord(JournalEntry(268), "%s%s%s%s%s", name.c_str(), ip.c_str(), serial.c_str(), initialType.c_str(),
                     finalType.c_str());
}

// Writes one record for the whole rule set, even when rules is empty, in which case the record has
// no rows.
int JournalQoSManagement(const std::vector<JournalQoSRow>& rules) {
  TraceJournal("Journal QoSManagement ");
  CMultiRowsParam rows;
  for (const JournalQoSRow& r : rules) {
    // Reads positions 0 to 9 without a size test, so a row has to provide ten texts, already in
    // the column order of the record.
    COneRowParam row("%s%s%s%s%s%s%s%s%s%s", r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str(),
                     r[5].c_str(), r[6].c_str(), r[7].c_str(), r[8].c_str(), r[9].c_str());
    rows.CopyOneRowParam(&row);
  }
  return WriteRecord(QoSManagementRecord(), "%m", &rows);
}

// Puts six values in a fixed order into list, in the form in which JournalModifyDomain takes its
// before and after lists. With a null domain or list it leaves without touching anything.
void GetDomainJournalParams(CVpnDomain* domain, CParamsList* list) {
  if (!domain || !list) return;
  const std::string policy = GetDomainSecurityTypeName(domain->GetSecurityLevel());
  CStringArray roots;
  // A null or unnamed root still adds an empty entry, so the array has as many entries as the
  // domain has root devices.
  for (CVpnObject* d : domain->GetRootDevices()) roots.push_back(d && d->GetName() ? d->GetName() : "");
  const std::string keys = JournalYesNo(domain->GetSystemsDataKeysCombination() != 0);
  const std::string all = JournalYesNo(domain->IsAllIpSecurization() != 0);
  const std::string ike = JournalYesNo(domain->IsIkeSaGeneration() != 0);
  CVpnSystem* server = domain->GetSelectedServer();
  // Without a selected server the last field is empty text rather than absent, which keeps the
  // number of values at six.
  const std::string serverName = server && server->GetName() ? server->GetName() : "";
  list->Copy("%s%a%s%s%s%s", policy.c_str(), &roots, keys.c_str(), all.c_str(), ike.c_str(), serverName.c_str());
}

// The domain supplies just the name, which identifies the record; the property values come from
// the two lists, so they must have been filled before this call.
int JournalModifyDomain(CVpnDomain* domain, CParamsList* before, CParamsList* after) {
  if (!domain) return kJournalOk;
  const std::string name = domain->GetName() ? domain->GetName() : "";
  TraceJournal("Journal Modify Domain " + name);
  CParamsList identity;
  identity.Copy("%s", name.c_str());
  return WriteModifiedRecord(SetDomainPropertiesRecord(), &identity, before, after);
}
