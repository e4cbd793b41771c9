#include "catalogue.h"

#include "journal/journal.h"

CRecordInfo& LaunchApplicationRecord() {
  static const char* kFormat =
      "Launch Application#IP Computer@#User Name#Profile Name#Only Reporting High Security Level Actions#"
      "Maximum File Size#Maximum File Number#Files Lifetime#Verbose Level#";
  static CRecordInfo record(0, kFormat, kFormat, kFormat, "ENVAPP", "Level_0", nullptr);
  return record;
}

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
