/*
 * Runs the script helpers directly on small model objects, with no script file involved. Name
 * lists are merged into a device's server lists, alarm counts and period texts go into a
 * CNetAlarms, and the scoped import mode calls back into whichever apply host is in scope.
 */
#include <gtest/gtest.h>

#include "model/clients.h"
#include "scripts/applyhost.h"
#include "scripts/helpers.h"

TEST(Helpers, DeviceListsTakeEachNameOnce) {
  CVpnDevice device;
  device.GetSyslogServers() = {"s1"};
  CParameterStringList names;
  for (const char* n : {"s2", "s1", "s3"}) names.AddValue(n);
  // The list now holds s2 twice, so the adders below have a repeated name to drop.
  names.AppendValue("s2");
  AddSyslogServersToDevice(&device, names);
  // s1 was on the device already and keeps its place; s2 and s3 follow it.
  EXPECT_EQ(device.GetSyslogServers(), (std::vector<std::string>{"s1", "s2", "s3"}));
  struct Case {
    void (*add)(CVpnDevice*, const CParameterStringList&);
    std::vector<std::string>& (CVpnDevice::*list)();
  } cases[] = {{AddPathThruSupervisorsToDevice, &CVpnDevice::GetSupervisorServers},
               {AddGetTrapSupervisorsToDevice, &CVpnDevice::GetSnmpSupervisorList},
               {AddDhcpServersToDevice, &CVpnDevice::GetDhcpServers},
               {AddOcspServersToDevice, &CVpnDevice::GetOcspServerList}};
  for (const auto& c : cases) {
    c.add(&device, names);
    EXPECT_EQ((device.*c.list)(), (std::vector<std::string>{"s2", "s1", "s3"}));
  }
}

TEST(Helpers, AlarmPairsAndClientType) {
  CNetAlarms alarms;
  SetAlarmCount(alarms, 2, 40);
  EXPECT_TRUE(SetAlarmPeriodText(alarms, 2, "10 sec."));
  EXPECT_EQ(alarms.GetCount(2), 40);
  EXPECT_EQ(alarms.GetPeriod(2), 10);
  // An endless period is stored as 0.
  EXPECT_TRUE(SetAlarmPeriodText(alarms, 2, "Infinite"));
  EXPECT_EQ(alarms.GetPeriod(2), 0);
  EXPECT_FALSE(SetAlarmPeriodText(alarms, 2, "fortnight"));
  EXPECT_EQ(alarms.GetPeriod(2), 0);
  CVpnClientGroup group;
  group.SetFullAesClientType();
  EXPECT_TRUE(group.IsFullAesProvider());
}

TEST(Helpers, ProcessingModeAroundAnImport) {
  std::vector<std::string> log;
  bool option = false;
  struct Host : CScriptApplyHost {
    bool& option;
    std::vector<std::string>& log;
    Host(bool& o, std::vector<std::string>& l) : option(o), log(l) {}
    bool ImportProcessingModeOn() override { return option; }
    void BeginImportProcessingMode() override { log.push_back("begin"); }
    void EndImportProcessingMode() override { log.push_back("end"); }
  } host(option, log);
  // The mode object asks this host when it is constructed; with the option off, neither callback
  // runs.
  ScopedScriptApplyHost scope(host);
  { CImportProcessingMode mode; }
  EXPECT_TRUE(log.empty());
  // Host holds references to the locals, so this change reaches it without a new scope.
  option = true;
  { CImportProcessingMode mode; log.push_back("import"); }
  EXPECT_EQ(log, (std::vector<std::string>{"begin", "import", "end"}));
}
