// The journal records of the software updates and of an editable routing table.
#include <string>

#include "app/helpers.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"

void TraceJournal(const std::string& text);
void AddDeviceRows(CMultiRowsParam& rows, const JournalDeviceList& devices);

namespace {

CRecordInfo makeRunRecord(int id, const std::string& title, const std::string& more, const char* level, bool shortForm) {
  const std::string lists = title + "#Failed Devices#Successfull Devices#";
  const std::string format = lists + more;
  return CRecordInfo(id, shortForm ? lists.c_str() : format.c_str(), format.c_str(), format.c_str(), "DEVICEREMOTE",
                     level, nullptr);
}

std::string ServerName(std::uint32_t address) {
  CVpnBaseManager* manager = GetLocalManager(1);
  if (manager && manager->GetAddress() == address && manager->GetName()) return manager->GetName();
  CVpnSystem* system = CVpnSystem::FindByAddress(address, 0xFFFFFFFF, 0);
  if (system && system->GetName() && *system->GetName()) return system->GetName();
  return "none";
}

}  // namespace

int JournalUpdateDeviceSoftware(CVpnDevice* device, std::uint32_t serverAddress, const std::string& softwareVersion) {
  static CRecordInfo record(114, "Update Device Software#Device Name#Device IP@#",
                            "Update Device Software#Device Name#Device IP@#Software Version#Server Name#Server IP@#",
                            "Update Device Software#Device Name#Device IP@#Software Version#Server Name#Server IP@#",
                            "DEVICEREMOTE", "Level_I", nullptr);
  const std::string name = device && device->GetName() ? device->GetName() : "";
  TraceJournal("Journal UpdateDeviceSoftware " + name);
  const std::string ip = device ? FormatIpAddress(device->GetMainAddress()) : std::string();
  const std::string server = ServerName(serverAddress);
  const std::string serverIp = FormatIpAddress(serverAddress);
  return record.WriteVQRecord("%s%s%s%s%s", name.c_str(), ip.c_str(), softwareVersion.c_str(), server.c_str(),
                              serverIp.c_str());
}

int JournalDownloadZephsSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded,
                                 const std::string& version, int timeout) {
  static CRecordInfo first =
      makeRunRecord(167, "Download ZEPHs Software", "Software Version#Download Timeout#", "Level_II", true);
  static CRecordInfo again =
      makeRunRecord(184, "Retry Download ZEPHs Software", "Software Version#Download Timeout#", "Level_II", true);
  TraceJournal(retry ? "Journal Retry Download ZEPHs Software" : "Journal Download ZEPHs Software");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  const std::string seconds = std::to_string(timeout);
  return (retry ? again : first).WriteVQRecord("%m%m%s%s", &f, &s, version.c_str(), seconds.c_str());
}

int JournalApplyZephsSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  static CRecordInfo first = makeRunRecord(168, "Apply downloaded ZEPHs Software", "", "Level_I", false);
  static CRecordInfo again = makeRunRecord(185, "Retry Apply downloaded ZEPHs Software", "", "Level_I", false);
  TraceJournal(retry ? "Journal Retry Apply downloaded ZEPHs Software" : "Journal Apply downloaded ZEPHs Software");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  return (retry ? again : first).WriteVQRecord("%m%m", &f, &s);
}

int JournalUpdateDevicesSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded,
                                 const std::string& morlVersion, const std::string& zephVersion, int morlTimeout,
                                 int zephTimeout) {
  const std::string more = "MORL Software Version#ZEPH Software Version#MORL Download Timeout#ZEPH Download Timeout#";
  static CRecordInfo first = makeRunRecord(249, "Update Devices Software", more, "Level_I", true);
  static CRecordInfo again = makeRunRecord(250, "Retry Update Devices Software", more, "Level_I", true);
  TraceJournal(retry ? "Journal Retry Update Devices Software" : "Journal Update Devices Software");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  const std::string mt = std::to_string(morlTimeout), zt = std::to_string(zephTimeout);
  return (retry ? again : first)
      .WriteVQRecord("%m%m%s%s%s%s", &f, &s, morlVersion.c_str(), zephVersion.c_str(), mt.c_str(), zt.c_str());
}

int JournalRouting(CVpnDevice* device, const std::vector<JournalRouteChange>& changes,
                   const std::vector<JournalRouteChange>& routes) {
  const std::string changeFormat = "#Device Name#Device IP@#Destination#Gateway#Netmask#Interface#Type#Default#";
  static CRecordInfo add(115, ("Add Route" + changeFormat).c_str(), ("Add Route" + changeFormat).c_str(),
                         ("Add Route" + changeFormat).c_str(), "DEVICEREMOTE", "Level_II", nullptr);
  static CRecordInfo remove(116, ("Delete Route" + changeFormat).c_str(), ("Delete Route" + changeFormat).c_str(),
                            ("Delete Route" + changeFormat).c_str(), "DEVICEREMOTE", "Level_II", nullptr);
  static CRecordInfo routing(117, "Routing#Device Name#Device IP@#Routes Details#",
                             "Routing#Device Name#Device IP@#Routes Details#",
                             "Routing#Device Name#Device IP@#Routes Details#", "DEVICEREMOTE", "Level_II", nullptr);
  const std::string name = device && device->GetName() ? device->GetName() : "";
  TraceJournal("Journal Routing " + name);
  const std::string ip = device ? FormatIpAddress(device->GetMainAddress()) : std::string();
  int result = 1;
  for (const JournalRouteChange& c : changes) {
    const auto& t = c.texts;
    result &= (c.added ? add : remove)
                  .WriteVQRecord("%s%s%s%s%s%s%s%s", name.c_str(), ip.c_str(), t[0].c_str(), t[1].c_str(),
                                 t[2].c_str(), t[3].c_str(), t[4].c_str(), t[5].c_str());
  }
  CMultiRowsParam rows;
  for (const JournalRouteChange& r : routes) {
    const auto& t = r.texts;
    COneRowParam row("%s%s%s%s%s", t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str());
    rows.CopyOneRowParam(&row);
  }
  result &= routing.WriteVQRecord("%s%s%m", name.c_str(), ip.c_str(), &rows);
  return result;
}
