// The journal records of the software updates and of an editable routing table.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"


namespace {

// Turns the results of software downloads, installs and updates, and edits of a routing table,
// into journal records. Each writer picks its record by number through JournalEntry, builds the
// values as local strings or row sets, and passes pointers to them to WriteRecord, so those locals
// must live until the call returns. The format string names the values in argument order: %s for a
// text, %m for a CMultiRowsParam. Where two device lists are given, the failed one goes before the
// succeeded one. ServerName supplies the server text, trying the local manager first, then the
// known systems, then "none".
std::string ServerName(std::uint32_t address) {
  CVpnBaseManager* manager = GetLocalManager(1);
  if (manager && manager->GetAddress() == address && manager->GetName()) return manager->GetName();
  CVpnSystem* system = CVpnSystem::FindByAddress(address, 0xFFFFFFFF, 0);
  if (system && system->GetName() && *system->GetName()) return system->GetName();
  return "none";
}

}  // namespace

int JournalUpdateDeviceSoftware(CVpnDevice* device, std::uint32_t serverAddress, const std::string& softwareVersion) {
  // A null device or a null name becomes an empty text, because a std::string must not be built
  // from a null pointer. The record is still written.
  const std::string name = device && device->GetName() ? device->GetName() : "";
  TraceJournal("Journal UpdateDeviceSoftware " + name);
  const std::string ip = device ? FormatIpAddress(device->GetMainAddress()) : std::string();
  const std::string server = ServerName(serverAddress);
  const std::string serverIp = FormatIpAddress(serverAddress);
  return WriteRecord(JournalEntry(114), "%s%s%s%s%s", name.c_str(), ip.c_str(), softwareVersion.c_str(), server.c_str(),
                              serverIp.c_str());
}

int JournalDownloadZephsSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded,
                                 const std::string& version, int timeout) {
  CRecordInfo& entry = JournalEntry(retry ? 184 : 167);
  TraceJournal(retry ? "Journal Retry Download ZEPHs Software" : "Journal Download ZEPHs Software");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  // The format takes the timeout as %s, so the number has to be text first: 30 becomes "30".
  const std::string seconds = std::to_string(timeout);
  return WriteRecord(entry, "%m%m%s%s", &f, &s, version.c_str(), seconds.c_str());
}

int JournalApplyZephsSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  CRecordInfo& entry = JournalEntry(retry ? 185 : 168);
  TraceJournal(retry ? "Journal Retry Apply downloaded ZEPHs Software" : "Journal Apply downloaded ZEPHs Software");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  return WriteRecord(entry, "%m%m", &f, &s);
}

int JournalUpdateDevicesSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded,
                                 const std::string& morlVersion, const std::string& zephVersion, int morlTimeout,
                                 int zephTimeout) {
  CRecordInfo& entry = JournalEntry(retry ? 250 : 249);
  TraceJournal(retry ? "Journal Retry Update Devices Software" : "Journal Update Devices Software");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  const std::string mt = std::to_string(morlTimeout), zt = std::to_string(zephTimeout);
  // The four texts share the same %s, so a swapped pair would go unnoticed: both versions come
  // first, then both timeouts, each pair in the same order.
  return WriteRecord(entry, "%m%m%s%s%s%s", &f, &s, morlVersion.c_str(), zephVersion.c_str(), mt.c_str(), zt.c_str());
}

// Writes one record for each change and then one with the whole table, so two changes give three
// records. The table record is written even when there are no changes. A refused write does not
// stop the loop; FirstRefusal folds each result into the value returned.
int JournalRouting(CVpnDevice* device, const std::vector<JournalRouteChange>& changes,
                   const std::vector<JournalRouteChange>& routes) {
  const std::string name = device && device->GetName() ? device->GetName() : "";
  TraceJournal("Journal Routing " + name);
  const std::string ip = device ? FormatIpAddress(device->GetMainAddress()) : std::string();
  int result = kJournalOk;
  for (const JournalRouteChange& c : changes) {
    const auto& t = c.texts;
    // Reads texts 0 to 5, so a change must carry six of them.
    result = FirstRefusal(result, WriteRecord(JournalEntry(c.added ? 115 : 116), "%s%s%s%s%s%s%s%s", name.c_str(),
                                              ip.c_str(), t[0].c_str(), t[1].c_str(), t[2].c_str(),
                                              t[3].c_str(), t[4].c_str(), t[5].c_str()));
  }
  CMultiRowsParam rows;
  for (const JournalRouteChange& r : routes) {
    const auto& t = r.texts;
    // Table rows use the first five texts and leave out the sixth, which goes into the change
    // records alone.
    COneRowParam row("%s%s%s%s%s", t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str());
    rows.CopyOneRowParam(&row);
  }
  return FirstRefusal(result, WriteRecord(JournalEntry(117), "%s%s%m", name.c_str(), ip.c_str(), &rows));
}
