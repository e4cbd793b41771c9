#pragma once
// What every journal writer shares: the catalogue's entries by id, the trace, the checked write, the
// yes/no texts and the device rows.
#include <cstdint>
#include <list>
#include <string>

#include "journal/journal.h"
#include "qjournal/catalogue.h"

class CMultiRowsParam;
class CVpnClientGroup;
class CVpnDevice;

// The string-table texts the writers share.
enum : unsigned {
  IDS_JOURNAL_WDX = 62314,
  IDS_JOURNAL_SOFTWARE = 62315,
  IDS_JOURNAL_DES3 = 62398,
  IDS_JOURNAL_AES = 62399,
  IDS_JOURNAL_FULL_AES = 62400,
  IDS_JOURNAL_FULL_AES_WDX = 62806,
  IDS_JOURNAL_CIK_NBX = 62834,
  IDS_JOURNAL_CIK_SMART_CARD = 62835,
};

// The catalogue's entry of that id.
inline CRecordInfo& JournalEntry(int id) { return JournalCatalogue()[id]; }

// The writer's trace on the console's report channel, only while it admits the debug severity.
void TraceJournal(const std::string& text);
// `result` of writing a record of `entry`, after leaving an error record naming the entry and the
// result when the journal library refused it (the values are never named).
int JournalChecked(const CRecordInfo& entry, int result);
// A plain or a modified record of `entry`, checked as above.
template <class... Values>
int WriteRecord(CRecordInfo& entry, const char* specifiers, Values... values) {
  return JournalChecked(entry, entry.WriteVQRecord(specifiers, values...));
}
inline int WriteModifiedRecord(CRecordInfo& entry, CParamsList* identity, CParamsList* before, CParamsList* after) {
  return JournalChecked(entry, entry.WriteModifiedVQRecord(identity, before, after));
}
// The result of a writer of several records: the first refusal among them, kJournalOk when none.
inline int FirstRefusal(int sofar, int result) { return sofar != kJournalOk ? sofar : result; }
// The texts "yes" and "no" of the string table.
std::string JournalYesNo(bool yes);
// The device's name, empty for none.
std::string DeviceName(CVpnDevice* device);
// The group's crypto service provider: "Software", "WDX" or "Full AES WDX".
std::string JournalCryptoServiceProvider(const CVpnClientGroup& group);
// One row (name, dotted main address) per device.
void AddDeviceRows(CMultiRowsParam& rows, const std::list<CVpnDevice*>& devices);

// "ENVAPP" category.
inline CRecordInfo& LaunchApplicationRecord() { return JournalEntry(0); }
inline CRecordInfo& ExitApplicationRecord() { return JournalEntry(127); }
inline CRecordInfo& SetJournalOptionsRecord() { return JournalEntry(165); }
inline CRecordInfo& DeleteJournalFilesRecord() { return JournalEntry(166); }
inline CRecordInfo& FileOpenRecord() { return JournalEntry(2); }
inline CRecordInfo& FileSaveRecord() { return JournalEntry(3); }
inline CRecordInfo& FileSaveAsRecord() { return JournalEntry(4); }
inline CRecordInfo& FileNewRecord() { return JournalEntry(5); }
// "ENVAPP" key-transfer records 251 to 256.
inline CRecordInfo& ImportKeysRecord() { return JournalEntry(251); }
inline CRecordInfo& ExportKeysRecord() { return JournalEntry(252); }
inline CRecordInfo& ImportAllRecord() { return JournalEntry(253); }
inline CRecordInfo& ExportAllRecord() { return JournalEntry(254); }
inline CRecordInfo& ImportKeysForYrtRecord() { return JournalEntry(255); }
inline CRecordInfo& ExportKeysForYrtRecord() { return JournalEntry(256); }
inline CRecordInfo& ModifyDevicesBlackListRecord() { return JournalEntry(224); }
inline CRecordInfo& RemoveCikRegisterAnomaliesRecord() { return JournalEntry(225); }
inline CRecordInfo& RemoveCikRegisterRequestsRecord() { return JournalEntry(248); }
inline CRecordInfo& ModifyDevicesWhiteListRecord() { return JournalEntry(264); }
// "ENVAPP" option mode records.
inline CRecordInfo& SetCikModeRecord() { return JournalEntry(194); }
inline CRecordInfo& SetRegisterModeRecord() { return JournalEntry(195); }
inline CRecordInfo& SetSerialNumberControlModeRecord() { return JournalEntry(222); }
inline CRecordInfo& SetZodModeRecord() { return JournalEntry(230); }
inline CRecordInfo& SetWhiteListControlModeRecord() { return JournalEntry(265); }
// "ENVAPP" key media records 231, 232, 269, 270.
inline CRecordInfo& ChangedZodKeysStatusRecord() { return JournalEntry(231); }
inline CRecordInfo& CorruptedKeyFileRecord() { return JournalEntry(232); }
inline CRecordInfo& InstallZodKeysRecord() { return JournalEntry(269); }
inline CRecordInfo& InstallZrtKeysRecord() { return JournalEntry(270); }
// "DEVICEUPDATE" records of the update commands.
inline CRecordInfo& UpdateAllDevicesRecord() { return JournalEntry(121); }
inline CRecordInfo& UpdateModifiedDevicesRecord() { return JournalEntry(122); }
inline CRecordInfo& UpdateAllDevicesNewKeysRecord() { return JournalEntry(164); }
inline CRecordInfo& UpdateSelectedDeviceRecord() { return JournalEntry(123); }
inline CRecordInfo& UpdateAllDevicesAtRecord() { return JournalEntry(259); }
inline CRecordInfo& UpdateModifiedDevicesAtRecord() { return JournalEntry(260); }
inline CRecordInfo& CancelUpdateAtRecord() { return JournalEntry(261); }
inline CRecordInfo& RetryUpdateAtRecord() { return JournalEntry(262); }
// Records of the tree views.
inline CRecordInfo& CreateClientGroupRecord() { return JournalEntry(87); }
inline CRecordInfo& RebootDeviceRecord() { return JournalEntry(112); }
inline CRecordInfo& RegisterRecord() { return JournalEntry(190); }
inline CRecordInfo& SendCikAndRegisterRecord() { return JournalEntry(192); }
inline CRecordInfo& SendCikRecord() { return JournalEntry(193); }
inline CRecordInfo& UninstallDeviceCryptographicCardRecord() { return JournalEntry(113); }
inline CRecordInfo& DepersonalizeDeviceRecord() { return JournalEntry(219); }
inline CRecordInfo& ChangeSystemNameRecord() { return JournalEntry(42); }
inline CRecordInfo& ChangeSubnetNameRecord() { return JournalEntry(43); }
inline CRecordInfo& ChangeSupervisorNameRecord() { return JournalEntry(45); }
inline CRecordInfo& ChangeManagerNameRecord() { return JournalEntry(46); }
inline CRecordInfo& ChangeDeviceNameRecord() { return JournalEntry(47); }
inline CRecordInfo& ChangeYrtNameRecord() { return JournalEntry(173); }
inline CRecordInfo& ChangeClientNameRecord() { return JournalEntry(138); }
inline CRecordInfo& ChangeClientGroupNameRecord() { return JournalEntry(139); }
// "NETOBJDELETE" and "NETOBJMOVE" records of a deleted network object, and "DOMAINMANAGE" 98.
inline CRecordInfo& DeleteSystemRecord() { return JournalEntry(48); }
inline CRecordInfo& DeleteSubnetRecord() { return JournalEntry(49); }
inline CRecordInfo& DeleteSupervisorRecord() { return JournalEntry(51); }
inline CRecordInfo& DeleteManagerRecord() { return JournalEntry(53); }
inline CRecordInfo& DeleteYrtRecord() { return JournalEntry(174); }
inline CRecordInfo& RemoveSystemInstanceRecord() { return JournalEntry(140); }
inline CRecordInfo& RemoveSubnetInstanceRecord() { return JournalEntry(141); }
inline CRecordInfo& RemoveManagerInstanceRecord() { return JournalEntry(142); }
inline CRecordInfo& RemoveYrtInstanceRecord() { return JournalEntry(181); }
inline CRecordInfo& DeleteDeviceRecord() { return JournalEntry(54); }
inline CRecordInfo& DeleteDeviceAndKeyRecord() { return JournalEntry(55); }
inline CRecordInfo& DeleteDomainRecord() { return JournalEntry(98); }
// "DOMAINMANAGE" records of objects leaving a domain and of the deletion of all domains.
inline CRecordInfo& RemoveClientGroupFromDomainRecord() { return JournalEntry(151); }
inline CRecordInfo& RemoveQuilFromDomainRecord() { return JournalEntry(278); }
inline CRecordInfo& RemoveSystemFromDomainRecord() { return JournalEntry(107); }
inline CRecordInfo& RemoveSubnetFromDomainRecord() { return JournalEntry(108); }
inline CRecordInfo& RemoveYrtFromDomainRecord() { return JournalEntry(266); }
inline CRecordInfo& RemoveAllSystemInstancesFromDomainRecord() { return JournalEntry(152); }
inline CRecordInfo& RemoveAllSubnetInstancesFromDomainRecord() { return JournalEntry(153); }
inline CRecordInfo& RemoveDeviceFromDomainRecord() { return JournalEntry(154); }
inline CRecordInfo& DeleteAllDomainsRecord() { return JournalEntry(169); }
// "ENVAPP" records of the configuration script commands: 187, 188, 189, 215 to 218.
inline CRecordInfo& ImportFromScriptFileNetworkRecord() { return JournalEntry(187); }
inline CRecordInfo& ImportFromScriptFileSecurityRecord() { return JournalEntry(188); }
inline CRecordInfo& ExportToScriptFilesRecord() { return JournalEntry(189); }
inline CRecordInfo& BeginImportFromScriptFileNetworkRecord() { return JournalEntry(215); }
inline CRecordInfo& BeginImportFromScriptFileSecurityRecord() { return JournalEntry(216); }
inline CRecordInfo& ImportFromScriptFileNetworkFailedRecord() { return JournalEntry(217); }
inline CRecordInfo& ImportFromScriptFileSecurityFailedRecord() { return JournalEntry(218); }
