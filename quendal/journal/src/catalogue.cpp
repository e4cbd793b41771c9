/*
 * Defines the fixed descriptions of journal records, each behind an accessor that builds one
 * static CRecordInfo on its first call and returns a reference to that same object from then on. A
 * description joins a number, three format texts, a category and a level. Each text is a title
 * followed by value labels, with a '#' closing the title and every label. Writers pass values
 * without their labels, so position ties a value to its label, and a text must change together
 * with its writer. The texts are either one text used three times, or a first text followed by the
 * full one twice.
 */
#include "catalogue.h"

#include "journal/journal.h"

// Records whose three formats are the same text.
#define NBX_SAME_FORMAT_RECORD(fn, id, format, category, level)                \
  CRecordInfo& fn() {                                                          \
    static CRecordInfo record(id, format, format, format, category, level,     \
                              nullptr);                                        \
    return record;                                                             \
  }

// The eight labels follow the order in which JournalLaunchApplication passes its eight strings:
// address, user, profile, the yes or no flag, then size, count, lifetime and level. Adding or
// moving a label here without the same change there would put values under the wrong names. The
// text is split over several literals that are joined into one, so a break can fall inside a
// label, as between "Only Reporting " and "High Security Level Actions", and the blank before the
// break has to stay. No semicolon is needed after a use, because the macro expands to a whole
// function definition.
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
  // Holds only the two file names, which are the first two of the five values JournalFileOpen
  // passes. A short text has to be a leading part of the full one, with the labels in the same
  // order, so that a given position names the same value in both. Leaving out a label from the
  // middle would shift those after it.
  static const char *kShort = "File Open#File Name#Group File Name#";
  // The five labels answer to the "%s%s%s%a%a" of JournalFileOpen: two file names, the manager
  // address, then one list of devices and one of client groups. A list takes up one label however
  // many names it holds, so three devices and two groups still make five values. The manager
  // address can be empty, but it keeps its place, which leaves "Unsupported Devices" fourth and
  // "Unsupported Client Groups" fifth.
  static const char *kFormat =
      "File Open#File Name#Group File Name#IP Active Manager@#Unsupported "
      "Devices#Unsupported Client Groups#";
  // The arguments are the number, the first, second and third format, the category, the level and
  // a last pointer, which is null for the records in this catalogue. As a function static, the
  // object is built when the accessor is first called and not at program start, so code that runs
  // during the static setup of another source file can already use it, whatever the link order.
  // Two threads that make the first call together still build it only once, as the language
  // guarantees since C++11. The macros follow the same pattern.
  static CRecordInfo record(2, kShort, kFormat, kFormat, "ENVAPP", "Level_0",
                            nullptr);
  // The reference isn't const and callers share the one object, so a change made through it is
  // seen by the next user of this record. Its address may be kept after the call, as ModeRecord
  // does when it returns a pointer, because the object lives until the program ends.
  return record;
}
// A title without labels, such as "File Save#", goes with a writer that passes a null value
// format. Further down, the mode records have the numbers 194, 195, 222, 230 and 265, which
// ModeRecord repeats as case labels, so the two have to be kept in step. The update records build
// both texts from their title: "Update All Devices At" has two labels in the first format, and six
// in the full one once the tail "Date#" is added. With an empty tail the full text has five. A
// tail must bring its own closing '#', because the macro adds none after it.
NBX_SAME_FORMAT_RECORD(FileSaveRecord, 3, "File Save#", "ENVAPP", "Level_II")
NBX_SAME_FORMAT_RECORD(FileSaveAsRecord, 4,
                       "File Save As#Save As File Name#Save As Group File "
                       "Name#",
                       "ENVAPP", "Level_II")
NBX_SAME_FORMAT_RECORD(FileNewRecord, 5, "File New#", "ENVAPP", "Level_II")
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
NBX_SAME_FORMAT_RECORD(RemoveCikRegisterAnomaliesRecord, 225, "Remove CIK/Register anomalies#Event#Entries#", "ENVAPP",
                       "Level_II")
NBX_SAME_FORMAT_RECORD(RemoveCikRegisterRequestsRecord, 248, "Remove CIK/Register requests#Event#Entries#", "ENVAPP",
                       "Level_II")

NBX_SAME_FORMAT_RECORD(ModifyDevicesWhiteListRecord, 264,
                       "Modify Devices WhiteList#Added Serial "
                       "Numbers(s)#Removed Serial Numbers(s)#",
                       "ENVAPP", "Level_II")

NBX_SAME_FORMAT_RECORD(SetCikModeRecord, 194,
                       "Set CIK Mode#Automatic Mode#Maximun attempts number#",
                       "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(SetRegisterModeRecord, 195,
                       "Set Register Mode#Automatic Mode#Maximun attempts "
                       "number#",
                       "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(SetSerialNumberControlModeRecord, 222,
                       "Set Serial Number Control Mode#Check#", "ENVAPP",
                       "Level_0")
NBX_SAME_FORMAT_RECORD(SetZodModeRecord, 230, "Set ZOD Mode#Activate#",
                       "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(ChangedZodKeysStatusRecord, 231, "Changed ZOD Keys Status#Type#Status#", "ENVAPP",
                       "Level_0")
NBX_SAME_FORMAT_RECORD(CorruptedKeyFileRecord, 232, "Corrupted Key File#File Info#", "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(InstallZodKeysRecord, 269, "Install ZOD Keys#ZOD Keys Identification#", "ENVAPP",
                       "Level_I")
NBX_SAME_FORMAT_RECORD(InstallZrtKeysRecord, 270, "Install ZRT Keys#ZRT Keys Identification#", "ENVAPP",
                       "Level_0")
NBX_SAME_FORMAT_RECORD(SetWhiteListControlModeRecord, 265,
                       "Set White List Control Mode#Check#", "ENVAPP",
                       "Level_0")

// Records whose first format keeps the title and the first `keep` labels of the full one.
#define NBX_SHORT_FIRST_FORMAT_RECORD(fn, id, shortFormat, format, category,   \
                                      level)                                   \
  CRecordInfo& fn() {                                                          \
    static CRecordInfo record(id, shortFormat, format, format, category,       \
                              level, nullptr);                                 \
    return record;                                                             \
  }

#define NBX_UPDATE_RECORD(fn, id, title, tail)                                 \
  NBX_SHORT_FIRST_FORMAT_RECORD(fn, id,                                        \
                                title "#Failed Devices#Successfull Devices#",  \
                                title "#Failed Devices#Successfull Devices#"   \
                                      "Manager IP@#Manager Acknowledgement "   \
                                      "timeout#Manager Number of Attemps#" tail, \
                                "DEVICEUPDATE", "Level_I")

NBX_UPDATE_RECORD(UpdateAllDevicesRecord, 121, "Update All Devices", "")
NBX_UPDATE_RECORD(UpdateModifiedDevicesRecord, 122, "Update Modified Devices",
                  "")
NBX_UPDATE_RECORD(UpdateAllDevicesNewKeysRecord, 164,
                  "Update All Devices with New Keys", "")
NBX_UPDATE_RECORD(UpdateAllDevicesAtRecord, 259, "Update All Devices At",
                  "Date#")
NBX_UPDATE_RECORD(UpdateModifiedDevicesAtRecord, 260,
                  "Update Modified Devices At", "Date#")
NBX_SHORT_FIRST_FORMAT_RECORD(UpdateSelectedDeviceRecord, 123,
                              "Update Selected Device#Device Name#Device IP#",
                              "Update Selected Device#Device Name#Device IP#"
                              "Manager IP@#Manager Acknowledgement timeout#"
                              "Manager Number of Attemps#",
                              "DEVICEUPDATE", "Level_I")
NBX_SAME_FORMAT_RECORD(CancelUpdateAtRecord, 261,
                       "Cancel Update At#Failed Devices#Successfull Devices#",
                       "DEVICEUPDATE", "Level_I")
NBX_SHORT_FIRST_FORMAT_RECORD(
    RetryUpdateAtRecord, 262,
    "Retry Update At#Failed Devices#Successfull Devices#",
    "Retry Update At#Failed Devices#Successfull Devices#Date#", "DEVICEUPDATE",
    "Level_I")

#undef NBX_UPDATE_RECORD
// "CLIENTMANAGE" and "DEVICEREMOTE" records of the tree views.
CRecordInfo &CreateClientGroupRecord() {
  // Name and identity open both texts, so these two values keep positions one and two whichever
  // format is used. The provider is the third value and has a label only in the full text.
  static const char *kShort = "Create Client Group#Client Group Name#Client Group Identity#";
  static const char *kFormat = "Create Client Group#Client Group Name#Client Group Identity#Crypto Service Provider#";
  // The short text goes in the first place and the full text in the second and third, the layout
  // NBX_SHORT_FIRST_FORMAT_RECORD also produces. Both variables have the same type, so swapping
  // them would still compile and the order has to be checked by eye.
  static CRecordInfo record(87, kShort, kFormat, kFormat, "CLIENTMANAGE", "Level_I", nullptr);
  return record;
}
// The device records of this group take two values, the name and then the address. The rename
// records after them take three, with the new name last: renaming "east" to "west" supplies
// "east", the address, then "west". The first value is the old name, so a caller has to read it
// before the object is changed, or the record would show the new name twice. The address is what
// still identifies the object after the rename.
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
  // The three values that describe the rename itself: the old name, the identity that stays the
  // same, and the new name.
  static const char *kShort = "Change Client Name#Client Name#Client Identity#New Name#";
  // The two client group labels come after "New Name" instead of beside the client's own name, so
  // the first three positions agree with the short text. A writer has to supply five values in
  // this order: client name, client identity, new name, group name, group identity. With the group
  // placed before "New Name", the third position would mean the new name in one text and the group
  // name in the other.
  static const char *kFormat =
      "Change Client Name#Client Name#Client Identity#New Name#Client Group Name#Client Group Identity#";
  static CRecordInfo record(138, kShort, kFormat, kFormat, "CLIENTMANAGE", "Level_III", nullptr);
  return record;
}
// For script imports, the beginning records 215 and 216 have a title only, while the records of
// the outcome also take the file name. The delete and remove macros further down join literals:
// DeleteSystemRecord gets "Delete System#System Name#System IP@#" first, and the same with "Parent
// Devices#" added as its full text. Subnets put their mask before the parents. Macros expand where
// they are used, so NBX_SHORT_FIRST_FORMAT_RECORD must stay defined until the last record that
// reaches it through another macro. After NBX_SAME_FORMAT_RECORD is undefined, records with equal
// texts pass the same text twice.
NBX_SAME_FORMAT_RECORD(ChangeClientGroupNameRecord, 139,
                       "Change Client Group Name#Client Group Name#Client Group Identity#New Name#", "CLIENTMANAGE",
                       "Level_III")

// "ENVAPP" records of the configuration script commands.
NBX_SAME_FORMAT_RECORD(ImportFromScriptFileNetworkRecord, 187, "Import from Script File Network#File Name#", "ENVAPP",
                       "Level_0")
NBX_SAME_FORMAT_RECORD(ImportFromScriptFileSecurityRecord, 188, "Import from Script File Security Policy#File Name#",
                       "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(ExportToScriptFilesRecord, 189,
                       "Export to Script Files#Network File Name#Security Policy File Name#", "ENVAPP", "Level_II")
NBX_SAME_FORMAT_RECORD(BeginImportFromScriptFileNetworkRecord, 215, "Beginning Importing from Script File Network#",
                       "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(BeginImportFromScriptFileSecurityRecord, 216,
                       "Beginning Importing from Script File Security Policy#", "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(ImportFromScriptFileNetworkFailedRecord, 217,
                       "Unsuccessfull Import from Script File Network#File Name#", "ENVAPP", "Level_0")
NBX_SAME_FORMAT_RECORD(ImportFromScriptFileSecurityFailedRecord, 218,
                       "Unsuccessfull Import from Script File Security Policy#File Name#", "ENVAPP", "Level_0")

// "DEVICEREMOTE" records of the CIK and Register exchanges.
NBX_SAME_FORMAT_RECORD(RegisterRecord, 190, "Register#Device Name#Device IP@#", "DEVICEREMOTE", "Level_I")
NBX_SAME_FORMAT_RECORD(SendCikAndRegisterRecord, 192, "Send CIK and Register#Device Name#Device IP@#", "DEVICEREMOTE",
                       "Level_I")
NBX_SAME_FORMAT_RECORD(SendCikRecord, 193, "Send CIK#Device Name#Device IP@#", "DEVICEREMOTE", "Level_I")

#undef NBX_SAME_FORMAT_RECORD

// A deleted network object: its name and address (a subnet also its mask), then its parent devices.
#define NBX_PARENTS_RECORD(fn, id, title, what, parents, category)                     \
  NBX_SHORT_FIRST_FORMAT_RECORD(fn, id, title "#" what " Name#" what " IP@#",           \
                                title "#" what " Name#" what " IP@#" parents "#",       \
                                category, "Level_II")
#define NBX_SUBNET_RECORD(fn, id, title, parents, category)                            \
  NBX_SHORT_FIRST_FORMAT_RECORD(fn, id, title "#Subnet Name#Subnet IP@#Subnet IP Mask#", \
                                title "#Subnet Name#Subnet IP@#Subnet IP Mask#" parents "#", \
                                category, "Level_II")

NBX_PARENTS_RECORD(DeleteSystemRecord, 48, "Delete System", "System", "Parent Devices", "NETOBJDELETE")
NBX_SUBNET_RECORD(DeleteSubnetRecord, 49, "Delete Subnet", "Parent Devices", "NETOBJDELETE")
NBX_PARENTS_RECORD(DeleteSupervisorRecord, 51, "Delete Supervisor", "Supervisor", "Parent Devices", "NETOBJDELETE")
NBX_PARENTS_RECORD(DeleteManagerRecord, 53, "Delete Manager", "Manager", "Parent Devices", "NETOBJDELETE")
NBX_PARENTS_RECORD(DeleteYrtRecord, 174, "Delete YRT", "YRT", "Parent Devices", "NETOBJDELETE")
NBX_PARENTS_RECORD(RemoveSystemInstanceRecord, 140, "Remove System Instance", "System", "Parent Device", "NETOBJMOVE")
NBX_SUBNET_RECORD(RemoveSubnetInstanceRecord, 141, "Remove Subnet Instance", "Parent Device", "NETOBJMOVE")
NBX_PARENTS_RECORD(RemoveManagerInstanceRecord, 142, "Remove Manager Instance", "Manager", "Parent Device",
                   "NETOBJMOVE")
NBX_PARENTS_RECORD(RemoveYrtInstanceRecord, 181, "Remove YRT Instance", "YRT", "Parent Device", "NETOBJMOVE")
NBX_SHORT_FIRST_FORMAT_RECORD(DeleteDeviceRecord, 54, "Delete Device#Device Name#Device IP@#Device Type#",
                 "Delete Device#Device Name#Device IP@#Device Type#Childs#", "NETOBJDELETE", "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(DeleteDeviceAndKeyRecord, 55, "Delete Device and Key#Device Name#Device IP@#Device Type#",
                 "Delete Device and Key#Device Name#Device IP@#Device Type#Childs#", "NETOBJDELETE", "Level_I")
NBX_SHORT_FIRST_FORMAT_RECORD(DeleteDomainRecord, 98, "Delete Domain#Domain Name#Domain Security Policy#",
                 "Delete Domain#Domain Name#Domain Security Policy#Root Device(s)#Domain Objects#", "DOMAINMANAGE",
                 "Level_II")

NBX_SHORT_FIRST_FORMAT_RECORD(RemoveClientGroupFromDomainRecord, 151,
                              "Remove Client Group from Domain#Client Group Name#Client Group Identity#Domain Name#",
                              "Remove Client Group from Domain#Client Group Name#Client Group Identity#Domain Name#",
                              "DOMAINMANAGE", "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(RemoveQuilFromDomainRecord, 278,
                              "Remove QUILC from Domain#QUILC Name#QUILC Identity#Domain Name#",
                              "Remove QUILC from Domain#QUILC Name#QUILC Identity#Domain Name#", "DOMAINMANAGE",
                              "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(RemoveSystemFromDomainRecord, 107,
                              "Remove System from Domain#System Name#System IP@#Domain Name#",
                              "Remove System from Domain#System Name#System IP@#Domain Name#System Min. Security#",
                              "DOMAINMANAGE", "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(RemoveSubnetFromDomainRecord, 108,
                              "Remove Subnet from Domain#Subnet Name#Subnet IP@#Subnet IP Mask#Domain Name#",
                              "Remove Subnet from Domain#Subnet Name#Subnet IP@#Subnet IP Mask#Domain Name#"
                              "Subnet Min. Security#",
                              "DOMAINMANAGE", "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(RemoveYrtFromDomainRecord, 266, "Remove YRT from Domaine#YRT Name#YRT IP@#Domain Name#",
                              "Remove YRT from Domaine#YRT Name#YRT IP@#Domain Name#", "DOMAINMANAGE", "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(RemoveAllSystemInstancesFromDomainRecord, 152,
                              "Remove All System Instances from Domain#System Name#System IP@#Domain Name#",
                              "Remove All System Instances from Domain#System Name#System IP@#Domain Name#"
                              "System Min. Security#",
                              "DOMAINMANAGE", "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(RemoveAllSubnetInstancesFromDomainRecord, 153,
                              "Remove All Subnet Instances from Domain#Subnet Name#Subnet IP@#Subnet IP Mask#"
                              "Domain Name#",
                              "Remove All Subnet Instances from Domain#Subnet Name#Subnet IP@#Subnet IP Mask#"
                              "Domain Name#Subnet Min. Security#",
                              "DOMAINMANAGE", "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(RemoveDeviceFromDomainRecord, 154,
                              "Remove Device from Domain#Device Name#Device IP@#Domain Name#",
                              "Remove Device from Domain#Device Name#Device IP@#Domain Name#Childs#", "DOMAINMANAGE",
                              "Level_II")
NBX_SHORT_FIRST_FORMAT_RECORD(DeleteAllDomainsRecord, 169, "Delete All Domains#Domain Names#",
                              "Delete All Domains#Domain Names#", "DOMAINMANAGE", "Level_II")

#undef NBX_SUBNET_RECORD
#undef NBX_PARENTS_RECORD
#undef NBX_SHORT_FIRST_FORMAT_RECORD
