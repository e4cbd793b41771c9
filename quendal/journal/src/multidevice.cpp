// The journal records of the multiple-device route update and registration runs.
#include <string>

#include "app/helpers.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"

void TraceJournal(const std::string& text);
void AddDeviceRows(CMultiRowsParam& rows, const JournalDeviceList& devices);

namespace {

CRecordInfo& multipleRoutesRecord(int retry) {
  static CRecordInfo first(213, "Apply Routes on Device(s)#Failed Devices#Successfull Devices#",
                           "Apply Routes on Device(s)#Failed Devices#Successfull Devices#",
                           "Apply Routes on Device(s)#Failed Devices#Successfull Devices#", "DEVICEREMOTE", "Level_II",
                           nullptr);
  static CRecordInfo again(214, "Retry Apply Routes on Device(s)#Failed Devices#Successfull Devices#",
                           "Retry Apply Routes on Device(s)#Failed Devices#Successfull Devices#",
                           "Retry Apply Routes on Device(s)#Failed Devices#Successfull Devices#", "DEVICEREMOTE",
                           "Level_II", nullptr);
  return retry ? again : first;
}

// A register record: the short form keeps the two device lists, the others add the time-out.
CRecordInfo makeRegisterRecord(int id, const std::string& title) {
  const std::string shortFormat = title + "#Failed Devices#Successfull Devices#";
  const std::string format = shortFormat + "Acknowledgement timeout(seconds)#";
  return CRecordInfo(id, shortFormat.c_str(), format.c_str(), format.c_str(), "DEVICEREMOTE", "Level_I", nullptr);
}

int writeRegister(CRecordInfo& record, const char* trace, int timeout, const JournalDeviceList& failed,
                  const JournalDeviceList& succeeded) {
  TraceJournal(trace);
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  const std::string seconds = std::to_string(timeout);
  return record.WriteVQRecord("%m%m%s", &f, &s, seconds.c_str());
}

}  // namespace

int JournalMultipleApplyRoutes(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  TraceJournal(retry ? "Journal Retry Multiple Apply Routes" : "Journal Multiple Apply Routes");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  for (CVpnDevice* d : succeeded) {
    AddDeviceRows(s, JournalDeviceList{d});
    for (const CNetworkRoute& r : d->GetRoutes()) {
      const std::string destination = FormatIpAddress(r.fields[0]);
      const std::string netmask = FormatIpAddress(r.fields[2]);
      const std::string gateway = FormatIpAddress(r.fields[1]);
      const std::string interface =
          d->IsHalvex() ? std::to_string(static_cast<int>(r.fields[3])) : (r.fields[3] == 1 ? "A" : "B");
      COneRowParam row("%s%s%s%s%s", destination.c_str(), netmask.c_str(), gateway.c_str(), interface.c_str(),
                       r.fields[4] == 0 ? "OK" : "KO");
      s.CopyOneRowParam(&row);
    }
  }
  return multipleRoutesRecord(retry).WriteVQRecord("%m%m", &f, &s);
}

int JournalRegisterZephs(int retry, int timeout, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  static CRecordInfo first = makeRegisterRecord(244, "Register ZEPHs");
  static CRecordInfo again = makeRegisterRecord(245, "Retry Register ZEPHs");
  return writeRegister(retry ? again : first, retry ? "Journal Retry Register ZEPHs" : "Journal Register ZEPHs",
                       timeout, failed, succeeded);
}

int JournalRegisterMorls(int retry, int timeout, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  static CRecordInfo first = makeRegisterRecord(246, "Register MORLs");
  static CRecordInfo again = makeRegisterRecord(247, "Retry Register MORLs");
  return writeRegister(retry ? again : first, retry ? "Journal Retry Register MORLs" : "Journal Register MORLs",
                       timeout, failed, succeeded);
}

int JournalRegisterHalvexes(int retry, int timeout, const JournalDeviceList& failed,
                            const JournalDeviceList& succeeded) {
  static CRecordInfo first = makeRegisterRecord(282, "Register Halvexs");
  static CRecordInfo again = makeRegisterRecord(283, "Retry Register Halvexs");
  return writeRegister(retry ? again : first,
                       retry ? "Journal Retry Register Halvexs" : "Journal Register Halvexs", timeout, failed,
                       succeeded);
}
