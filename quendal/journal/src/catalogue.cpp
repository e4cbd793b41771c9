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
// Records whose three formats are the same text.
#define NBX_SAME_FORMAT_RECORD(fn, id, format, level)                                        \
  CRecordInfo& fn() {                                                                        \
    static CRecordInfo record(id, format, format, format, "ENVAPP", level, nullptr);         \
    return record;                                                                           \
  }
NBX_SAME_FORMAT_RECORD(ImportKeysRecord, 251, "Import Keys#File Name#", "Level_0")
NBX_SAME_FORMAT_RECORD(ExportKeysRecord, 252, "Export Keys#File Name#", "Level_I")
NBX_SAME_FORMAT_RECORD(ImportAllRecord, 253, "Import All#File Name#", "Level_0")
NBX_SAME_FORMAT_RECORD(ExportAllRecord, 254, "Export All#File Name#", "Level_I")
NBX_SAME_FORMAT_RECORD(ImportKeysForYrtRecord, 255, "Import Keys for YRT#File Name#", "Level_0")
NBX_SAME_FORMAT_RECORD(ExportKeysForYrtRecord, 256, "Export Keys for YRT#File Name#", "Level_I")
#undef NBX_SAME_FORMAT_RECORD
CRecordInfo& ModifyDevicesBlackListRecord() {
  static const char* kFormat = "Modify Devices BlackList#Added Serial Numbers(s)#Removed Serial Numbers(s)#";
  static CRecordInfo record(224, kFormat, kFormat, kFormat, "ENVAPP", "Level_II", nullptr);
  return record;
}

CRecordInfo& ModifyDevicesWhiteListRecord() {
  static const char* kFormat = "Modify Devices WhiteList#Added Serial Numbers(s)#Removed Serial Numbers(s)#";
  static CRecordInfo record(264, kFormat, kFormat, kFormat, "ENVAPP", "Level_II", nullptr);
  return record;
}
