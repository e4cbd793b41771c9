#include "catalogue.h"

#include "journal/journal.h"

// Records whose three formats are the same text.
#define NBX_SAME_FORMAT_RECORD(fn, id, format, category, level)                \
  CRecordInfo& fn() {                                                          \
    static CRecordInfo record(id, format, format, format, category, level,     \
                              nullptr);                                        \
    return record;                                                             \
  }

NBX_SAME_FORMAT_RECORD(
    LaunchApplicationRecord, 0,
    "Launch Application#IP Computer@#User Name#Profile Name#Only Reporting "
    "High Security Level Actions#"
    "Maximum File Size#Maximum File Number#Files Lifetime#Verbose Level#",
    "ENVAPP", "Level_0")

NBX_SAME_FORMAT_RECORD(ExitApplicationRecord, 127,
                       "Exit Application#IP Computer@#", "ENVAPP", "Level_0")

NBX_SAME_FORMAT_RECORD(SetJournalOptionsRecord, 165,
                       "Set Journal Options#Only Reporting High Security Level "
                       "Actions#Maximum File Size#Maximum File Number#"
                       "Files Lifetime#Verbose Level#",
                       "JOURNALMANAGE", "Level_0")

NBX_SAME_FORMAT_RECORD(DeleteJournalFilesRecord, 166,
                       "Delete Journal Files#File Names#", "JOURNALMANAGE",
                       "Level_0")

CRecordInfo &FileOpenRecord() {
  static const char *kShort = "File Open#File Name#Group File Name#";
  static const char *kFormat =
      "File Open#File Name#Group File Name#IP Active Manager@#Unsupported "
      "Devices#Unsupported Client Groups#";
  static CRecordInfo record(2, kShort, kFormat, kFormat, "ENVAPP", "Level_0",
                            nullptr);
  return record;
}
NBX_SAME_FORMAT_RECORD(ImportKeysRecord, 251, "Import Keys#File Name#",
                       "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(ExportKeysRecord, 252, "Export Keys#File Name#",
                       "ENVAPP", "Level_I")
NBX_SAME_FORMAT_RECORD(ImportAllRecord, 253, "Import All#File Name#", "ENVAPP",
                       "Level_0")
NBX_SAME_FORMAT_RECORD(ExportAllRecord, 254, "Export All#File Name#", "ENVAPP",
                       "Level_I")
NBX_SAME_FORMAT_RECORD(ImportKeysForYrtRecord, 255,
                       "Import Keys for YRT#File Name#", "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(ExportKeysForYrtRecord, 256,
                       "Export Keys for YRT#File Name#", "ENVAPP", "Level_I")
NBX_SAME_FORMAT_RECORD(ModifyDevicesBlackListRecord, 224,
                       "Modify Devices BlackList#Added Serial "
                       "Numbers(s)#Removed Serial Numbers(s)#",
                       "ENVAPP", "Level_II")

NBX_SAME_FORMAT_RECORD(ModifyDevicesWhiteListRecord, 264,
                       "Modify Devices WhiteList#Added Serial "
                       "Numbers(s)#Removed Serial Numbers(s)#",
                       "ENVAPP", "Level_II")

// "CLIENTMANAGE" and "DEVICEREMOTE" records of the tree views.
CRecordInfo &CreateClientGroupRecord() {
  static const char *kShort = "Create Client Group#Client Group Name#Client Group Identity#";
  static const char *kFormat = "Create Client Group#Client Group Name#Client Group Identity#Crypto Service Provider#";
  static CRecordInfo record(87, kShort, kFormat, kFormat, "CLIENTMANAGE", "Level_I", nullptr);
  return record;
}
NBX_SAME_FORMAT_RECORD(RebootDeviceRecord, 112, "Reboot Device#Device Name#Device IP@#", "DEVICEREMOTE", "Level_I")
NBX_SAME_FORMAT_RECORD(UninstallDeviceCryptographicCardRecord, 113,
                       "Uninstall Device Cryptographic Card#Device Name#Device IP@#", "DEVICEREMOTE", "Level_I")
NBX_SAME_FORMAT_RECORD(DepersonalizeDeviceRecord, 219, "Depersonalize  Device#Device Name#Device IP@#",
                       "DEVICEREMOTE", "Level_I")

// "NETOBJMODIFY" and "CLIENTMANAGE" records of a rename in the tree views.
NBX_SAME_FORMAT_RECORD(ChangeSystemNameRecord, 42, "Change System Name#System Name#System IP@#New Name#",
                       "NETOBJMODIFY", "Level_III")
NBX_SAME_FORMAT_RECORD(ChangeSubnetNameRecord, 43, "Change Subnet Name#Subnet Name#Subnet IP@#New Name#",
                       "NETOBJMODIFY", "Level_III")
NBX_SAME_FORMAT_RECORD(ChangeSupervisorNameRecord, 45,
                       "Change Supervisor Name#Supervisor Name#Supervisor IP@#New Name#", "NETOBJMODIFY", "Level_III")
NBX_SAME_FORMAT_RECORD(ChangeManagerNameRecord, 46, "Change Manager Name#Manager Name#Manager IP@#New Name#",
                       "NETOBJMODIFY", "Level_III")
NBX_SAME_FORMAT_RECORD(ChangeDeviceNameRecord, 47, "Change Device Name#Device Name#Device IP@#New Name#",
                       "NETOBJMODIFY", "Level_III")
NBX_SAME_FORMAT_RECORD(ChangeYrtNameRecord, 173, "Change YRT Name#YRT Name#YRT IP@#New Name#", "NETOBJMODIFY",
                       "Level_III")
CRecordInfo &ChangeClientNameRecord() {
  static const char *kShort = "Change Client Name#Client Name#Client Identity#New Name#";
  static const char *kFormat =
      "Change Client Name#Client Name#Client Identity#New Name#Client Group Name#Client Group Identity#";
  static CRecordInfo record(138, kShort, kFormat, kFormat, "CLIENTMANAGE", "Level_III", nullptr);
  return record;
}
NBX_SAME_FORMAT_RECORD(ChangeClientGroupNameRecord, 139,
                       "Change Client Group Name#Client Group Name#Client Group Identity#New Name#", "CLIENTMANAGE",
                       "Level_III")

#undef NBX_SAME_FORMAT_RECORD
