/*
 * Writes the journal records for starting and leaving the application, for changes to the
 * journal's own options and files, for file commands and for mode switches. Values are turned into
 * text and handed to WriteRecord with a catalogue record and one format code per value, in the
 * order of the labels in that record. An option change works on two value lists, before and after,
 * of the kind GetApplicationOptionsJournalParams fills. Mode switches share one path: a setter
 * gives its entry number to TracedModeChange, and JournalModeChange picks the record and writes
 * it.
 */
#include <ostream>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "qjournal/writers.h"

int JournalLaunchApplication(const std::string& userName, const std::string& profileName, std::uint32_t address) {
  TraceJournal("Journal LaunchApplication");
  int onlyHigh = 0, size = 0, count = 0, lifetime = 0, level = 0;
  GetJournalOptions(onlyHigh, size, count, lifetime, level);
  std::string ip = FormatIpAddress(address);
  std::string high = JournalYesNo(onlyHigh);
  // The array keeps the converted numbers alive until WriteRecord returns; taking c_str() of a
  // temporary in an earlier statement would leave a dangling pointer.
  std::string n[4] = {std::to_string(size), std::to_string(count), std::to_string(lifetime), std::to_string(level)};
  return WriteRecord(LaunchApplicationRecord(), "%s%s%s%s%s%s%s%s", ip.c_str(), userName.c_str(), profileName.c_str(),
                                                 high.c_str(), n[0].c_str(), n[1].c_str(), n[2].c_str(), n[3].c_str());
}

int JournalExitApplication(std::uint32_t address) {
  TraceJournal("Journal ExitApplication");
  std::string ip = FormatIpAddress(address);
  return WriteRecord(ExitApplicationRecord(), "%s", ip.c_str());
}

void GetApplicationOptionsJournalParams(CParamsList* list) {
  int onlyHigh = 0, size = 0, count = 0, lifetime = 0, level = 0;
  GetJournalOptions(onlyHigh, size, count, lifetime, level);
  std::string high = JournalYesNo(onlyHigh);
  std::string n[4] = {std::to_string(size), std::to_string(count), std::to_string(lifetime), std::to_string(level)};
  // These five values match the five labels of SetJournalOptionsRecord, so both lists of a change
  // must be filled in this order.
  list->Copy("%s%s%s%s%s", high.c_str(), n[0].c_str(), n[1].c_str(), n[2].c_str(), n[3].c_str());
}

int JournalSetJournalOptions(CParamsList* before, CParamsList* after) {
  TraceJournal("Journal SetJournalOptions ");
  // Stays empty, because the options belong to no named object that would have to be identified.
  CParamsList identity;
  return WriteModifiedRecord(SetJournalOptionsRecord(), &identity, before, after);
}

int JournalDeleteJournalFiles(const std::vector<std::string>& names) {
  TraceJournal("Journal DeleteJournalFiles ");
  CMultiRowsParam rows;
  for (const std::string& name : names) {
    // The name goes in as a value and not as the format, so a percent sign in a file name stays
    // plain text.
    COneRowParam row("%s", name.c_str());
    rows.CopyOneRowParam(&row);
  }
  return WriteRecord(DeleteJournalFilesRecord(), "%m", &rows);
}

int JournalFileOpen(const std::string& fileName, const std::string& groupFileName,
                    const std::vector<std::string>& groupsWithoutKey) {
  TraceJournal("Journal FileOpen " + fileName);
  std::string manager;
  // Without a local manager the text stays empty but is still passed, so the two lists after it
  // keep their places.
  if (CVpnBaseManager* m = GetLocalManager(1)) manager = FormatIpAddress(m->GetAddress());
  CStringArray devices;
  // The walk ends at the first null device. A device without a name adds an empty entry, since a
  // string can't be built from a null pointer.
  for (auto pos = GetFirstDeviceWithoutBaseKeyPosition(); CVpnObject* d = GetNextDeviceWithoutBaseKey(pos);)
    devices.push_back(d->GetName() ? d->GetName() : "");
  CStringArray groups(groupsWithoutKey.begin(), groupsWithoutKey.end());
  return WriteRecord(FileOpenRecord(), "%s%s%s%a%a", fileName.c_str(), groupFileName.c_str(), manager.c_str(),
                                        &devices, &groups);
}

int JournalFileSave() {
  TraceJournal("Journal FileSave ");
  // The record has a title and no labels, hence no value format.
  return WriteRecord(FileSaveRecord(), nullptr);
}

int JournalFileNew() {
  TraceJournal("Journal FileNew ");
  return WriteRecord(FileNewRecord(), nullptr);
}

int JournalFileSaveAs(const std::string& fileName, const std::string& groupFileName) {
  TraceJournal("Journal FileSaveAs " + fileName);
  return WriteRecord(FileSaveAsRecord(), "%s%s", fileName.c_str(), groupFileName.c_str());
}

namespace {
CRecordInfo* ModeRecord(int entry) {
  switch (entry) {
    case 194: return &SetCikModeRecord();
    case 195: return &SetRegisterModeRecord();
    case 222: return &SetSerialNumberControlModeRecord();
    case 230: return &SetZodModeRecord();
    case 265: return &SetWhiteListControlModeRecord();
    default: return nullptr;
  }
}

int TracedModeChange(const char* name, int entry, int mode, int number) {
  TraceJournal("Journal " + std::string(name) + " " + std::to_string(mode));
  return JournalModeChange(entry, mode, number);
}
}  // namespace

int JournalModeChange(int entry, int mode, int number) {
  CRecordInfo* record = ModeRecord(entry);
  // An entry that ModeRecord doesn't list writes nothing and still returns kJournalOk, so the
  // result alone doesn't prove that a record exists.
  if (!record) return kJournalOk;
  // JournalSetCikMode(1, 5) arrives here with entry 194 and writes the yes or no text for 1, then
  // "5".
  const std::string flag = JournalYesNo(mode);
  const std::string count = std::to_string(number);
  return WriteRecord(*record, "%s%s", flag.c_str(), count.c_str());
}

int JournalSetCikMode(int automatic, int maxAttempts) {
  return TracedModeChange("SetCIKMode", 194, automatic, maxAttempts);
}
int JournalSetRegisterMode(int automatic, int maxAttempts) {
  return TracedModeChange("SetRegisterMode", 195, automatic, maxAttempts);
}
int JournalSetZodMode(int on) { return TracedModeChange("SetZODMode", 230, on, 0); }
int JournalSetSerialNumberControlMode(int on) {
  return TracedModeChange("SetSerialNumberControlMode", 222, on, 0);
}
int JournalSetWhiteListControlMode(int on) { return TracedModeChange("SetWhiteListControlMode", 265, on, 0); }
