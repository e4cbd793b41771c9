// The journal records of the multiple-device route update and registration runs.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"


namespace {

// Writes one journal record for a run over several devices, with the failed devices in one block
// of rows and the succeeded ones in another. The registration functions choose a record number and
// trace text by the retry flag and share writeRegister, which adds the timeout as a third
// parameter. The route function builds its own rows, because there each succeeded device brings
// its routes along.
int writeRegister(CRecordInfo& record, const char* trace, int timeout, const JournalDeviceList& failed,
                  const JournalDeviceList& succeeded) {
  TraceJournal(trace);
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  const std::string seconds = std::to_string(timeout);
  return WriteRecord(record, "%m%m%s", &f, &s, seconds.c_str());
}

}  // namespace

int JournalMultipleApplyRoutes(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  TraceJournal(retry ? "Journal Retry Multiple Apply Routes" : "Journal Multiple Apply Routes");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  // The device goes in alone, through a one-element list, so that its own rows come right before
  // its routes. Adding the whole list at once would part the routes from their devices.
  for (CVpnDevice* d : succeeded) {
    AddDeviceRows(s, JournalDeviceList{d});
    for (const CNetworkRoute& r : d->GetRoutes()) {
      // The row runs destination, netmask, gateway, but the gateway sits in field 1 and the
      // netmask in field 2, hence the index order 0, 2, 1.
      const std::string destination = FormatIpAddress(r.fields[0]);
      const std::string netmask = FormatIpAddress(r.fields[2]);
      const std::string gateway = FormatIpAddress(r.fields[1]);
      // A Halvex shows the interface as a number; for other devices 1 gives "A" and any other
      // value "B".
      const std::string interface =
          d->IsHalvex() ? std::to_string(static_cast<int>(r.fields[3])) : (r.fields[3] == 1 ? "A" : "B");
      COneRowParam row("%s%s%s%s%s", destination.c_str(), netmask.c_str(), gateway.c_str(), interface.c_str(),
                       r.fields[4] == 0 ? "OK" : "KO");
      s.CopyOneRowParam(&row);
    }
  }
  return WriteRecord(JournalEntry(retry ? 214 : 213), "%m%m", &f, &s);
}

int JournalRegisterZephs(int retry, int timeout, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  return writeRegister(JournalEntry(retry ? 245 : 244), retry ? "Journal Retry Register ZEPHs" : "Journal Register ZEPHs",
                       timeout, failed, succeeded);
}

int JournalRegisterMorls(int retry, int timeout, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  return writeRegister(JournalEntry(retry ? 247 : 246), retry ? "Journal Retry Register MORLs" : "Journal Register MORLs",
                       timeout, failed, succeeded);
}

int JournalRegisterHalvexes(int retry, int timeout, const JournalDeviceList& failed,
                            const JournalDeviceList& succeeded) {
  return writeRegister(JournalEntry(retry ? 283 : 282),
                       retry ? "Journal Retry Register Halvexs" : "Journal Register Halvexs", timeout, failed,
                       succeeded);
}
