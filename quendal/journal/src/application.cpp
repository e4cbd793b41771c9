#include <ostream>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "dravit/dravit.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "qjournal/writers.h"

namespace {

enum : unsigned { IDS_JOURNAL_YES = 62525, IDS_JOURNAL_NO = 62526 };

// The writer's trace on the console's report channel, when its debug severity is admitted.
void Trace(const char* text) {
  if (g_ReportSeverity.GetThreshold() >= 1) return;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), DRAVIT_DEBUG, reinterpret_cast<const void*>(&Trace), "Journal",
                      __LINE__, __DATE__, __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(0, streams);
}

}  // namespace

int JournalLaunchApplication(const std::string& userName, const std::string& profileName, std::uint32_t address) {
  Trace("Journal LaunchApplication");
  int onlyHigh = 0, size = 0, count = 0, lifetime = 0, level = 0;
  GetJournalOptions(onlyHigh, size, count, lifetime, level);
  std::string ip = FormatIpAddress(address);
  std::string high = ConsoleText::text(onlyHigh ? IDS_JOURNAL_YES : IDS_JOURNAL_NO);
  std::string n[4] = {std::to_string(size), std::to_string(count), std::to_string(lifetime), std::to_string(level)};
  return LaunchApplicationRecord().WriteVQRecord("%s%s%s%s%s%s%s%s", ip.c_str(), userName.c_str(), profileName.c_str(),
                                                 high.c_str(), n[0].c_str(), n[1].c_str(), n[2].c_str(), n[3].c_str());
}

int JournalExitApplication(std::uint32_t address) {
  Trace("Journal ExitApplication");
  std::string ip = FormatIpAddress(address);
  return ExitApplicationRecord().WriteVQRecord("%s", ip.c_str());
}

void GetApplicationOptionsJournalParams(CParamsList* list) {
  int onlyHigh = 0, size = 0, count = 0, lifetime = 0, level = 0;
  GetJournalOptions(onlyHigh, size, count, lifetime, level);
  std::string high = ConsoleText::text(onlyHigh ? IDS_JOURNAL_YES : IDS_JOURNAL_NO);
  std::string n[4] = {std::to_string(size), std::to_string(count), std::to_string(lifetime), std::to_string(level)};
  list->Copy("%s%s%s%s%s", high.c_str(), n[0].c_str(), n[1].c_str(), n[2].c_str(), n[3].c_str());
}

int JournalSetJournalOptions(CParamsList* before, CParamsList* after) {
  Trace("Journal SetJournalOptions ");
  CParamsList identity;
  return SetJournalOptionsRecord().WriteModifiedVQRecord(&identity, before, after);
}

int JournalDeleteJournalFiles(const std::vector<std::string>& names) {
  Trace("Journal DeleteJournalFiles ");
  CStringArray list(names.begin(), names.end());
  return DeleteJournalFilesRecord().WriteVQRecord("%a", &list);
}

int JournalFileOpen(const std::string& fileName, const std::string& groupFileName,
                    const std::vector<std::string>& groupsWithoutKey) {
  Trace(("Journal FileOpen " + fileName).c_str());
  std::string manager;
  if (CVpnBaseManager* m = GetLocalManager(1)) manager = FormatIpAddress(m->GetAddress());
  CStringArray devices;
  for (auto pos = GetFirstDeviceWithoutBaseKeyPosition(); CVpnObject* d = GetNextDeviceWithoutBaseKey(pos);)
    devices.push_back(d->GetName() ? d->GetName() : "");
  CStringArray groups(groupsWithoutKey.begin(), groupsWithoutKey.end());
  return FileOpenRecord().WriteVQRecord("%s%s%s%a%a", fileName.c_str(), groupFileName.c_str(), manager.c_str(),
                                        &devices, &groups);
}

int JournalFileSave() {
  Trace("Journal FileSave ");
  return FileSaveRecord().WriteVQRecord("");
}

int JournalFileNew() {
  Trace("Journal FileNew ");
  return FileNewRecord().WriteVQRecord("");
}

int JournalFileSaveAs(const std::string& fileName, const std::string& groupFileName) {
  Trace(("Journal FileSaveAs " + fileName).c_str());
  return FileSaveAsRecord().WriteVQRecord("%s%s", fileName.c_str(), groupFileName.c_str());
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
  Trace(("Journal " + std::string(name) + " " + std::to_string(mode)).c_str());
  return JournalModeChange(entry, mode, number);
}
}  // namespace

int JournalModeChange(int entry, int mode, int number) {
  CRecordInfo* record = ModeRecord(entry);
  if (!record) return kJournalOk;
  const std::string flag = ConsoleText::text(mode ? IDS_JOURNAL_YES : IDS_JOURNAL_NO);
  const std::string count = std::to_string(number);
  return record->WriteVQRecord("%s%s", flag.c_str(), count.c_str());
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
