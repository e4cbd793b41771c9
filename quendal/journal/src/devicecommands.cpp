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

#define NBX_DEVICE_RECORD(fn, id, shortFormat, format, category, level)                        \
  CRecordInfo& fn() {                                                                          \
    static CRecordInfo record(id, shortFormat, format, format, category, level, nullptr);      \
    return record;                                                                             \
  }

NBX_DEVICE_RECORD(SetDeviceStateRecord, 36, "Set Device State#Device Name#Device IP@#New State#",
                  "Set Device State#Device Name#Device IP@#New State#", "NETOBJMODIFY", "Level_II")
NBX_DEVICE_RECORD(ChangeDevicesKeyBaseRecord, 182, "Change Device(s) Key Base#Failed Devices#Successfull Devices#",
                  "Change Device(s) Key Base#Failed Devices#Successfull Devices#", "DEVCHANGEKEY", "Level_I")
NBX_DEVICE_RECORD(RetryChangeDevicesKeyBaseRecord, 183,
                  "Retry Change Device(s) Key Base#Failed Devices#Successfull Devices#",
                  "Retry Change Device(s) Key Base#Failed Devices#Successfull Devices#", "DEVCHANGEKEY", "Level_I")
NBX_DEVICE_RECORD(DiversificationRecord, 118, "Diversification#Failed Devices#Successfull Devices#",
                  "Diversification#Failed Devices#Successfull Devices#", "DEVCHANGEKEY", "Level_II")
NBX_DEVICE_RECORD(CancelDiversificationRecord, 119, "Cancel Diversification#Failed Devices#Successfull Devices#",
                  "Cancel Diversification#Failed Devices#Successfull Devices#", "DEVCHANGEKEY", "Level_II")
NBX_DEVICE_RECORD(RetryDiversificationRecord, 120, "Retry Diversification#Failed Devices#Successfull Devices#",
                  "Retry Diversification#Failed Devices#Successfull Devices#", "DEVCHANGEKEY", "Level_II")
NBX_DEVICE_RECORD(ChangeSystemsKeysAtRecord, 161, "Change Systems Keys At#Failed Devices#Successfull Devices#",
                  "Change Systems Keys At#Failed Devices#Successfull Devices#Date#", "DEVCHANGEKEY", "Level_II")
NBX_DEVICE_RECORD(CancelChangeSystemsKeysAtRecord, 162,
                  "Cancel Change Systems Keys At#Failed Devices#Successfull Devices#",
                  "Cancel Change Systems Keys At#Failed Devices#Successfull Devices#Date#", "DEVCHANGEKEY",
                  "Level_II")
NBX_DEVICE_RECORD(RetryChangeSystemsKeysAtRecord, 163,
                  "Retry Change Systems Keys At#Failed Devices#Successfull Devices#",
                  "Retry Change Systems Keys At#Failed Devices#Successfull Devices#Date#", "DEVCHANGEKEY",
                  "Level_II")
NBX_DEVICE_RECORD(SetDomainPropertiesRecord, 100, "Set Domain Properties#Domain Name#",
                  "Set Domain Properties#Domain Name#Domain Security Policy#Root Device(s)#Systems Data Keys "
                  "Combination#All IP Protocols Securization#SAs generation by IKE#Selected Server Name#",
                  "DOMAINMANAGE", "Level_II")
NBX_DEVICE_RECORD(QoSManagementRecord, 186, "QoS Management#Rules#", "QoS Management#Rules#", "ENVAPP", "Level_II")
NBX_DEVICE_RECORD(GenerateUpgradeRequestFileRecord, 267,
                  "Generate upgrade resquest file#Device Name#Device IP@#Device Serial Number#Initial Type#"
                  "Final Type#",
                  "Generate upgrade resquest file#Device Name#Device IP@#Device Serial Number#Initial Type#"
                  "Final Type#File Name#",
                  "DEVICEREMOTE", "Level_I")

#undef NBX_DEVICE_RECORD

int WriteKeysRecord(CRecordInfo& dated, CRecordInfo& undated, const char* trace, const std::int64_t* date,
                    const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  TraceJournal(trace);
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  if (!date) return undated.WriteVQRecord("%m%m", &f, &s);
  const std::string text = *date == -1 ? std::string("none") : FormatJournalDateTime(*date);
  return dated.WriteVQRecord("%m%m%s", &f, &s, text.c_str());
}

}  // namespace

int JournalSetDeviceState(CVpnDevice* device) {
  if (!device) return kJournalOk;
  const std::string name = device->GetName() ? device->GetName() : "";
  TraceJournal("Journal SetDeviceState " + name);
  const std::string ip = FormatIpAddress(device->GetMainAddress());
  const char* state = device->IsInstalled() ? "Installed" : device->IsTransparent() ? "Transparent" : "Uninstalled";
  return SetDeviceStateRecord().WriteVQRecord("%s%s%s", name.c_str(), ip.c_str(), state);
}

int JournalChangeDevicesKeyBase(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded) {
  TraceJournal(retry ? "Journal RetryChangeDevicesKeyBase" : "Journal ChangeDevicesKeyBase");
  CMultiRowsParam f, s;
  AddDeviceRows(f, failed);
  AddDeviceRows(s, succeeded);
  return (retry ? RetryChangeDevicesKeyBaseRecord() : ChangeDevicesKeyBaseRecord()).WriteVQRecord("%m%m", &f, &s);
}

int JournalChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                             const JournalDeviceList& succeeded) {
  return WriteKeysRecord(ChangeSystemsKeysAtRecord(), DiversificationRecord(), "Journal ChangeSystemsKeys", date,
                         failed, succeeded);
}

int JournalCancelChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                                   const JournalDeviceList& succeeded) {
  return WriteKeysRecord(CancelChangeSystemsKeysAtRecord(), CancelDiversificationRecord(),
                         "Journal CancelChangeSystemsKeys", date, failed, succeeded);
}

int JournalRetryChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                                  const JournalDeviceList& succeeded) {
  return WriteKeysRecord(RetryChangeSystemsKeysAtRecord(), RetryDiversificationRecord(),
                         "Journal RetryChangeSystemsKeys", date, failed, succeeded);
}

int JournalGenerateUpgradeRequestFile(CVpnDevice* device, const std::string& fileName,
                                      const std::string& initialType, const std::string& finalType) {
  if (!device) return kJournalOk;
  const std::string name = device->GetName() ? device->GetName() : "";
  TraceJournal("Journal Generate request upgrade file " + name);
  const std::string ip = FormatIpAddress(device->GetMainAddress());
  const std::string serial = device->GetSerialNumber();
  return GenerateUpgradeRequestFileRecord().WriteVQRecord("%s%s%s%s%s%s", name.c_str(), ip.c_str(), serial.c_str(),
                                                          initialType.c_str(), finalType.c_str(), fileName.c_str());
}

int JournalQoSManagement(const std::vector<JournalQoSRow>& rules) {
  TraceJournal("Journal QoSManagement ");
  CMultiRowsParam rows;
  for (const JournalQoSRow& r : rules) {
    COneRowParam row("%s%s%s%s%s%s%s%s%s%s", r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str(),
                     r[5].c_str(), r[6].c_str(), r[7].c_str(), r[8].c_str(), r[9].c_str());
    rows.CopyOneRowParam(&row);
  }
  return QoSManagementRecord().WriteVQRecord("%m", &rows);
}

void GetDomainJournalParams(CVpnDomain* domain, CParamsList* list) {
  if (!domain || !list) return;
  enum : unsigned { IDS_YES = 62525, IDS_NO = 62526 };
  auto yesNo = [](bool on) { return ConsoleText::text(on ? IDS_YES : IDS_NO); };
  const std::string policy = GetDomainSecurityTypeName(domain->GetSecurityLevel());
  CStringArray roots;
  for (CVpnObject* d : domain->GetRootDevices()) roots.push_back(d && d->GetName() ? d->GetName() : "");
  const std::string keys = yesNo(domain->GetSystemsDataKeysCombination() != 0);
  const std::string all = yesNo(domain->IsAllIpSecurization() != 0);
  const std::string ike = yesNo(domain->IsIkeSaGeneration() != 0);
  CVpnSystem* server = domain->GetSelectedServer();
  const std::string serverName = server && server->GetName() ? server->GetName() : "";
  list->Copy("%s%a%s%s%s%s", policy.c_str(), &roots, keys.c_str(), all.c_str(), ike.c_str(), serverName.c_str());
}

int JournalModifyDomain(CVpnDomain* domain, CParamsList* before, CParamsList* after) {
  if (!domain) return kJournalOk;
  const std::string name = domain->GetName() ? domain->GetName() : "";
  TraceJournal("Journal Modify Domain " + name);
  CParamsList identity;
  identity.Copy("%s", name.c_str());
  return SetDomainPropertiesRecord().WriteModifiedVQRecord(&identity, before, after);
}
