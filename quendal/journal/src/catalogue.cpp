#include "catalogue.h"

#include "journal/journal.h"

CRecordInfo& LaunchApplicationRecord() {
  static const char* kFormat =
      "Launch Application#IP Computer@#User Name#Profile Name#Only Reporting High Security Level Actions#"
      "Maximum File Size#Maximum File Number#Files Lifetime#Verbose Level#";
  static CRecordInfo record(0, kFormat, kFormat, kFormat, "ENVAPP", "Level_0", nullptr);
  return record;
}

CRecordInfo& ExitApplicationRecord() {
  static const char* kFormat = "Exit Application#IP Computer@#";
  static CRecordInfo record(127, kFormat, kFormat, kFormat, "ENVAPP", "Level_0", nullptr);
  return record;
}

CRecordInfo& SetJournalOptionsRecord() {
  static const char* kFormat =
      "Set Journal Options#Only Reporting High Security Level Actions#Maximum File Size#Maximum File Number#"
      "Files Lifetime#Verbose Level#";
  static CRecordInfo record(165, kFormat, kFormat, kFormat, "JOURNALMANAGE", "Level_0", nullptr);
  return record;
}

CRecordInfo& DeleteJournalFilesRecord() {
  static const char* kFormat = "Delete Journal Files#File Names#";
  static CRecordInfo record(166, kFormat, kFormat, kFormat, "JOURNALMANAGE", "Level_0", nullptr);
  return record;
}

CRecordInfo& FileOpenRecord() {
  static const char* kShort = "File Open#File Name#Group File Name#";
  static const char* kFormat =
      "File Open#File Name#Group File Name#IP Active Manager@#Unsupported Devices#Unsupported Client Groups#";
  static CRecordInfo record(2, kShort, kFormat, kFormat, "ENVAPP", "Level_0", nullptr);
  return record;
}
