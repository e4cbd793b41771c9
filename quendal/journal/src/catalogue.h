#pragma once
// The record types of the console's journal catalogue, made once on first use.
#include <list>
#include <string>

class CRecordInfo;
class CMultiRowsParam;
class CVpnDevice;

// A debug trace line of the journal writers.
void TraceJournal(const std::string& text);
// One row (name, dotted main address) per device.
void AddDeviceRows(CMultiRowsParam& rows, const std::list<CVpnDevice*>& devices);

// "ENVAPP" category.
CRecordInfo& LaunchApplicationRecord();
CRecordInfo& ExitApplicationRecord();
CRecordInfo& SetJournalOptionsRecord();
CRecordInfo& DeleteJournalFilesRecord();
CRecordInfo& FileOpenRecord();
CRecordInfo& FileSaveRecord();
CRecordInfo& FileSaveAsRecord();
CRecordInfo& FileNewRecord();
// "ENVAPP" key-transfer records 251 to 256.
CRecordInfo& ImportKeysRecord();
CRecordInfo& ExportKeysRecord();
CRecordInfo& ImportAllRecord();
CRecordInfo& ExportAllRecord();
CRecordInfo& ImportKeysForYrtRecord();
CRecordInfo& ExportKeysForYrtRecord();
CRecordInfo& ModifyDevicesBlackListRecord();
CRecordInfo& RemoveCikRegisterAnomaliesRecord();
CRecordInfo& RemoveCikRegisterRequestsRecord();
CRecordInfo& ModifyDevicesWhiteListRecord();
// "ENVAPP" option mode records.
CRecordInfo& SetCikModeRecord();
CRecordInfo& SetRegisterModeRecord();
CRecordInfo& SetSerialNumberControlModeRecord();
CRecordInfo& SetZodModeRecord();
CRecordInfo& SetWhiteListControlModeRecord();
// "ENVAPP" key media records 231, 232, 269, 270.
CRecordInfo& ChangedZodKeysStatusRecord();
CRecordInfo& CorruptedKeyFileRecord();
CRecordInfo& InstallZodKeysRecord();
CRecordInfo& InstallZrtKeysRecord();
// "DEVICEUPDATE" records of the update commands.
CRecordInfo& UpdateAllDevicesRecord();
CRecordInfo& UpdateModifiedDevicesRecord();
CRecordInfo& UpdateAllDevicesNewKeysRecord();
CRecordInfo& UpdateSelectedDeviceRecord();
CRecordInfo& UpdateAllDevicesAtRecord();
CRecordInfo& UpdateModifiedDevicesAtRecord();
CRecordInfo& CancelUpdateAtRecord();
CRecordInfo& RetryUpdateAtRecord();
// Records of the tree views.
CRecordInfo& CreateClientGroupRecord();
CRecordInfo& RebootDeviceRecord();
CRecordInfo& RegisterRecord();
CRecordInfo& SendCikAndRegisterRecord();
CRecordInfo& SendCikRecord();
CRecordInfo& UninstallDeviceCryptographicCardRecord();
CRecordInfo& DepersonalizeDeviceRecord();
CRecordInfo& ChangeSystemNameRecord();
CRecordInfo& ChangeSubnetNameRecord();
CRecordInfo& ChangeSupervisorNameRecord();
CRecordInfo& ChangeManagerNameRecord();
CRecordInfo& ChangeDeviceNameRecord();
CRecordInfo& ChangeYrtNameRecord();
CRecordInfo& ChangeClientNameRecord();
CRecordInfo& ChangeClientGroupNameRecord();
// "NETOBJDELETE" and "NETOBJMOVE" records of a deleted network object, and "DOMAINMANAGE" 98.
CRecordInfo& DeleteSystemRecord();
CRecordInfo& DeleteSubnetRecord();
CRecordInfo& DeleteSupervisorRecord();
CRecordInfo& DeleteManagerRecord();
CRecordInfo& DeleteYrtRecord();
CRecordInfo& RemoveSystemInstanceRecord();
CRecordInfo& RemoveSubnetInstanceRecord();
CRecordInfo& RemoveManagerInstanceRecord();
CRecordInfo& RemoveYrtInstanceRecord();
CRecordInfo& DeleteDeviceRecord();
CRecordInfo& DeleteDeviceAndKeyRecord();
CRecordInfo& DeleteDomainRecord();
// "DOMAINMANAGE" records of objects leaving a domain and of the deletion of all domains.
CRecordInfo& RemoveClientGroupFromDomainRecord();
CRecordInfo& RemoveQuilFromDomainRecord();
CRecordInfo& RemoveSystemFromDomainRecord();
CRecordInfo& RemoveSubnetFromDomainRecord();
CRecordInfo& RemoveYrtFromDomainRecord();
CRecordInfo& RemoveAllSystemInstancesFromDomainRecord();
CRecordInfo& RemoveAllSubnetInstancesFromDomainRecord();
CRecordInfo& RemoveDeviceFromDomainRecord();
CRecordInfo& DeleteAllDomainsRecord();
// "ENVAPP" records of the configuration script commands: 187, 188, 189, 215 to 218.
CRecordInfo& ImportFromScriptFileNetworkRecord();
CRecordInfo& ImportFromScriptFileSecurityRecord();
CRecordInfo& ExportToScriptFilesRecord();
CRecordInfo& BeginImportFromScriptFileNetworkRecord();
CRecordInfo& BeginImportFromScriptFileSecurityRecord();
CRecordInfo& ImportFromScriptFileNetworkFailedRecord();
CRecordInfo& ImportFromScriptFileSecurityFailedRecord();
