#pragma once
// The record types of the console's journal catalogue, made once on first use.
class CRecordInfo;

// "ENVAPP" category.
CRecordInfo& LaunchApplicationRecord();
CRecordInfo& ExitApplicationRecord();
CRecordInfo& SetJournalOptionsRecord();
CRecordInfo& DeleteJournalFilesRecord();
CRecordInfo& FileOpenRecord();
// "ENVAPP" key-transfer records 251 to 256.
CRecordInfo& ImportKeysRecord();
CRecordInfo& ExportKeysRecord();
CRecordInfo& ImportAllRecord();
CRecordInfo& ExportAllRecord();
CRecordInfo& ImportKeysForYrtRecord();
CRecordInfo& ExportKeysForYrtRecord();
CRecordInfo& ModifyDevicesBlackListRecord();
CRecordInfo& ModifyDevicesWhiteListRecord();
// "ENVAPP" option mode records.
CRecordInfo& SetCikModeRecord();
CRecordInfo& SetRegisterModeRecord();
CRecordInfo& SetSerialNumberControlModeRecord();
CRecordInfo& SetZodModeRecord();
CRecordInfo& SetWhiteListControlModeRecord();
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
