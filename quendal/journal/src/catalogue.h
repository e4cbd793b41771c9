#pragma once
// The record types of the console's journal catalogue, made once on first use.
class CRecordInfo;

// "ENVAPP" category.
CRecordInfo& LaunchApplicationRecord();
CRecordInfo& ExitApplicationRecord();
CRecordInfo& SetJournalOptionsRecord();
CRecordInfo& DeleteJournalFilesRecord();
CRecordInfo& FileOpenRecord();
