#pragma once
// The console's journal writers. Each writes one record of the audit journal for an action the
// console has carried out, with the values in the order of its record's labels; the result is the
// journal library's (kJournalOk, ...).
#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

// "Launch Application": the workstation's address (host order), the logged-in login, its profile's
// name and the five journal options in force.
int JournalLaunchApplication(const std::string& userName, const std::string& profileName, std::uint32_t address);

class CParamsList;

// "Exit Application": the workstation's address (host order).
int JournalExitApplication(std::uint32_t address);
// The five journal options as a parameter list: "yes"/"no", then the four numbers.
void GetApplicationOptionsJournalParams(CParamsList* list);
// "Set Journal Options": the options that changed between the two lists; nothing when none did.
int JournalSetJournalOptions(CParamsList* before, CParamsList* after);
// "Delete Journal Files": one row per deleted file name.
int JournalDeleteJournalFiles(const std::vector<std::string>& names);
// "File Open": the document's path and its client-group file, the workstation's own manager, the
// devices whose base keys the card lacks and the client groups without their key.
int JournalFileOpen(const std::string& fileName, const std::string& groupFileName,
                    const std::vector<std::string>& groupsWithoutKey = {});
// "File Save" and "File New": the title alone. "File Save As": the copy's path and its client-group
// file (empty when none was written).
int JournalFileSave();
int JournalFileNew();
int JournalFileSaveAs(const std::string& fileName, const std::string& groupFileName = {});
// The key-transfer records, each with the "File Name" of the archive: "Import Keys", "Export Keys",
// "Import All", "Export All", "Import Keys for YRT" and "Export Keys for YRT".
int JournalImportKeys(const std::string& fileName);
int JournalExportKeys(const std::string& fileName);
int JournalImportAll(const std::string& fileName);
int JournalExportAll(const std::string& fileName);
int JournalImportKeysForYrt(const std::string& fileName);
int JournalExportKeysForYrt(const std::string& fileName);
// "Modify Devices BlackList" / "Modify Devices WhiteList": the serials added and removed between the
// list before the edit and the list after it (a serial of a ZEPH-family device with its name and
// main address). Nothing is written when nothing changed.
int JournalModifyDevicesBlackList(const std::list<std::string>& before, const std::list<std::string>& after);
int JournalModifyDevicesWhiteList(const std::list<std::string>& before, const std::list<std::string>& after);
// The option mode records: the mode as "yes"/"no", then the number ("%i"), which records of one
// label leave out. An entry that is no mode record writes nothing.
int JournalModeChange(int entry, int mode, int number);
// "Set CIK Mode" and "Set Register Mode": the automatic flag and the maximum number of attempts.
int JournalSetCikMode(int automatic, int maxAttempts);
int JournalSetRegisterMode(int automatic, int maxAttempts);
// "Set ZOD Mode", "Set Serial Number Control Mode", "Set White List Control Mode": the flag.
int JournalSetZodMode(int on);
// "Changed ZOD Keys Status": a pool's journal name and its new status text.
int JournalChangedKeysStatus(const std::string& type, const std::string& status);
// "Corrupted Key File": the card layer's text about the file.
int JournalCorruptedKeyFile(const std::string& fileInfo);
// "Install ZOD Keys" and "Install ZRT Keys": the installed CD-ROM's identification.
int JournalInstallZodKeys(const std::string& identification);
int JournalInstallZrtKeys(const std::string& identification);
// ---- keys on the card slots
// "Distribute Keys in MultiLKC2 Configuration": the number of card slots as text.
int JournalDistributeKeysInMultiLkc2Configuration(const std::string& slotCount);
// One removed unused device key: its key text ("zeph" and the zero-padded address), the main key's
// kind (21 smart card; 31 and 16 the personalisation station), whether a main key handle was held,
// and its card slot.
struct JournalUnusedDeviceKey {
  std::string keyId;
  unsigned keyType = 0;
  bool hasHandle = false;
  int slot = -1;
};
// "Remove Unused Device Keys": the number of keys, then one row per key (key, personalised by,
// slot).
int JournalRemoveUnusedDeviceKeys(const std::vector<JournalUnusedDeviceKey>& keys);
int JournalSetSerialNumberControlMode(int on);
int JournalSetWhiteListControlMode(int on);

class CVpnBaseManager;
class CVpnDevice;
using JournalDeviceList = std::list<CVpnDevice*>;

// The date of a scheduled action: "%B %d", the day's suffix ("st", "nd", "rd" for the days 1 to 3,
// "th" for every other), then `timeFormat` (" %Y, %H:%M:00" for the journal), in local time; empty
// for the empty time (-1).
std::string FormatSuffixedDate(std::int64_t time, const char* timeFormat);
inline std::string FormatJournalDateTime(std::int64_t time) { return FormatSuffixedDate(time, " %Y, %H:%M:00"); }
// The update records, from the device lists of the run (failed, then succeeded; one row per device:
// name and main address) and the workstation's manager (address, acknowledgement time-out and
// attempts). The four multi-device ones write nothing when both lists are empty.
int JournalUpdateAllDevices(CVpnBaseManager* manager, const JournalDeviceList& failed,
                            const JournalDeviceList& succeeded);
int JournalUpdateModifiedDevices(CVpnBaseManager* manager, const JournalDeviceList& failed,
                                 const JournalDeviceList& succeeded);
int JournalUpdateAllDevicesNewKeys(CVpnBaseManager* manager, const JournalDeviceList& failed,
                                   const JournalDeviceList& succeeded);
// "Update Modified Devices At" (modifiedOnly non-zero) or "Update All Devices At", with the date.
int JournalUpdateDevicesAt(CVpnBaseManager* manager, std::int64_t date, int modifiedOnly,
                           const JournalDeviceList& failed, const JournalDeviceList& succeeded);
int JournalUpdateSelectedDevice(CVpnDevice* device, CVpnBaseManager* manager);
// Written even when both lists are empty.
int JournalCancelUpdateDevicesAt(const JournalDeviceList& failed, const JournalDeviceList& succeeded);
int JournalRetryUpdateDevicesAt(std::int64_t date, const JournalDeviceList& failed,
                                const JournalDeviceList& succeeded);

// The tree views' actions.
class CVpnClientGroup;
class CVpnDevice;
int JournalCreateClientGroup(CVpnClientGroup* group);
int JournalRebootDevice(CVpnDevice* device);
// A rename in a tree view, with the object's name before it; nothing when the name did not change or
// for a domain or a QUILC group.
class CXelObject;
int JournalChangeObjectName(CXelObject* object, const std::string& oldName);
// depersonalize 0: the card's uninstall, else the depersonalization.
int JournalUninstallDeviceCryptographicCard(CVpnDevice* device, int depersonalize);
// The CIK and Register exchanges answered by the device: "Register", "Send CIK and Register" and
// "Send CIK", with the device's name and main address.
class CSlotNumber;
int JournalRegister(CSlotNumber* device);
int JournalSendCikAndRegister(CSlotNumber* device);
int JournalSendCik(CSlotNumber* device);
// A removed row of the pending-requests dialog: its four column texts.
struct strtrap {
  std::string dateTime, deviceName, ipAdminAddress, serialNumber;
};
// "Remove CIK/Register anomalies" (225, anomalies set) or "... requests" (248): the list's kind
// ("Register" or "CIK") and one row per removed request.
int JournalRemoveCikRegisterAnomalies(int registerList, const std::vector<strtrap>& rows, int anomalies);
// "Set Device State": the device's name, main address and state once the command has run.
int JournalSetDeviceState(CVpnDevice* device);
// "Change Device(s) Key Base", or its retry: the devices that failed and succeeded in the run.
int JournalChangeDevicesKeyBase(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded);
// The systems-keys records: with a date "Change Systems Keys At" (cancel, retry) with its "Date" ("none"
// for -1), without one "Diversification" (cancel, retry).
int JournalChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                             const JournalDeviceList& succeeded);
int JournalCancelChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                                   const JournalDeviceList& succeeded);
int JournalRetryChangeSystemsKeys(const std::int64_t* date, const JournalDeviceList& failed,
                                  const JournalDeviceList& succeeded);
// A domain's values for "Set Domain Properties": policy, root devices, the three flags, the server.
class CVpnDomain;
void GetDomainJournalParams(CVpnDomain* domain, CParamsList* list);
// "Set Domain Properties": the values that differ between the two lists; nothing when none does.
int JournalModifyDomain(CVpnDomain* domain, CParamsList* before, CParamsList* after);
// "QoS Management": one row per rule of the program-wide list, its ten texts (DSCP, protocol, source
// address, mask, ports, destination address, mask, ports).
using JournalQoSRow = std::array<std::string, 10>;
int JournalQoSManagement(const std::vector<JournalQoSRow>& rules);
// "Generate upgrade resquest file": the device, its serial number, the two types and the file's name.
int JournalGenerateUpgradeRequestFile(CVpnDevice* device, const std::string& fileName,
                                      const std::string& initialType, const std::string& finalType);

// The deletions of the tree views' Remove commands, written once the object's items are gone. The
// parent devices are those the object stood behind: one row (name, main address) each.
// A manager: "Delete Manager", or "Remove Manager Instance" when `instance`; a YRT: "Delete YRT" or
// "Remove YRT Instance".
int JournalDeleteManager(const std::string& name, std::uint32_t address, int instance, int yrt,
                         const JournalDeviceList& parents);
int JournalDeleteSupervisor(const std::string& name, std::uint32_t address, const JournalDeviceList& parents);
// A host (mask all ones): "Delete System", or "Remove System Instance" when another system of the
// name stays; a subnet: "Delete Subnet" or "Remove Subnet Instance", with its mask.
int JournalDeleteSystemOrSubnet(const std::string& name, std::uint32_t address, std::uint32_t mask, int instance,
                                const JournalDeviceList& parents);
// Object name to dotted address of the managers, devices and systems behind a deleted device.
using JournalObjectAddressMap = std::map<std::string, std::string>;
// "Delete Device", or "Delete Device and Key" when `withKey`; the children one row each.
int JournalDeleteDevice(const std::string& name, std::uint32_t address, const std::string& typeName, int withKey,
                        const JournalObjectAddressMap& children);
// A system of a deleted domain, with the device it stands behind (null directly under the domain).
class CVpnDomain;
class CVpnSystem;
struct JournalDeviceSystem {
  CVpnDevice* device = nullptr;
  CVpnSystem* system = nullptr;
};
// "Delete Domain": name, security policy, root devices, then one row per system and per client group.
int JournalDeleteDomain(CVpnDomain* domain, const std::vector<JournalDeviceSystem>& systems,
                        const std::vector<CVpnClientGroup*>& groups);
// An object of a domain view leaves its domain: "Remove Client Group from Domain", "Remove QUILC
// from Domain", "Remove System from Domain" (supervisors too), "Remove Subnet from Domain" or
// "Remove YRT from Domaine"; any other kind (a plain manager among them) writes nothing.
int JournalRemoveObjectFromDomain(CXelObject* object, CVpnDomain* domain);
// "Remove All System Instances from Domain" for a host, "Remove All Subnet Instances from Domain"
// for a subnet.
int JournalRemoveAllObjectsFromDomain(CVpnSystem* system, CVpnDomain* domain);
// "Remove Device from Domain": one child row per system below the device (its device part unused).
int JournalRemoveDeviceFromDomain(CVpnDevice* device, CVpnDomain* domain,
                                  const std::vector<JournalDeviceSystem>& systems);
// "Delete All Domains": the names of the domain items' objects in the list's order.
class CXelTreeItem;
int JournalDeleteAllDomains(const std::vector<CXelTreeItem*>& domainItems);

// ---- multiple-device runs: the failed and successful devices the run left
// "Apply Routes on Device(s)" (retry: "Retry Apply Routes on Device(s)"); each successful device's
// row is followed by one row per route (destination, netmask, gateway, interface, OK or KO).
int JournalMultipleApplyRoutes(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded);
// "Register ZEPHs", "Register MORLs", "Register Halvexs" (their "Retry" forms), with the
// acknowledgement time-out in seconds.
int JournalRegisterZephs(int retry, int timeout, const JournalDeviceList& failed, const JournalDeviceList& succeeded);
int JournalRegisterMorls(int retry, int timeout, const JournalDeviceList& failed, const JournalDeviceList& succeeded);
int JournalRegisterHalvexes(int retry, int timeout, const JournalDeviceList& failed,
                            const JournalDeviceList& succeeded);

// The moves of the tree views' drops: a manager, YRT, host, subnet or device (any other object
// writes nothing), with the device it left and the device it reached.
class CVpnObject;
class CVpnBaseManager;
int JournalObjectMoveFromDeviceToInternet(CXelObject* object, CVpnDevice* formerDevice);
int JournalObjectMoveFromInternetToDevice(CXelObject* object, CVpnDevice* newDevice);
int JournalObjectMoveFromDeviceToDevice(CXelObject* object, CVpnDevice* formerDevice, CVpnDevice* newDevice);
// The copy of a system, sub-manager or YRT from one parent to another (the Internet or a device;
// any other pair writes nothing).
int JournalObjectCopy(CVpnSystem* system, CXelObject* from, CXelObject* to);
int JournalSubmanagerOrYrtCopy(CVpnBaseManager* manager, CXelObject* from, CXelObject* to);
// "Put System/Subnet/Client Group/QUILC/YRT into Domain"; devices and other managers write nothing.
int JournalPutObjectIntoDomain(CVpnObject* object, CVpnDomain* domain);

// The client media records ("CLIENTMANAGE"): client name, identity, group name and number, then the
// entry's own values. `entry` picks the medium; the text is the configuration file's path (86).
class CVpnClient;
enum : int {
  kJournalEntryClientSmartCard = 85,
  kJournalEntryClientConfigurationFile = 86,
  kJournalEntryClientWdx = 191,
};
void JournalCreateClientMedia(CVpnClient* client, int entry, const std::string& text);
// One row per entry of the client's server table: address, mask and, when not 0, the IPsec address.
void JournalGenerateClientServerListFile(CVpnClient* client, const std::string& fileName);
void JournalGenerateClientAddressFile(CVpnClient* client, const std::string& fileName);
// The software update of one device (114): the server's name is the workstation's manager's, else
// the name of the system at exactly that address, else "none".
int JournalUpdateDeviceSoftware(CVpnDevice* device, std::uint32_t serverAddress, const std::string& softwareVersion);
// The runs over many devices: download (167, retry 184) with the ZEPH version and time-out, apply
// (168, retry 185), and the multiple-device update (249, retry 250) with the MORL and ZEPH versions
// and time-outs.
int JournalDownloadZephsSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded,
                                 const std::string& version, int timeout);
int JournalApplyZephsSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded);
int JournalUpdateDevicesSoftware(int retry, const JournalDeviceList& failed, const JournalDeviceList& succeeded,
                                 const std::string& morlVersion, const std::string& zephVersion, int morlTimeout,
                                 int zephTimeout);
// The changes of an editable routing table (115 "Add Route" when `added`, else 116 "Delete Route",
// each with its six texts: destination, gateway, netmask, interface, type, default), then always 117
// "Routing" with one row per route of the table (its first five texts).
struct JournalRouteChange {
  bool added = true;
  std::string texts[6];
};
int JournalRouting(CVpnDevice* device, const std::vector<JournalRouteChange>& changes,
                   const std::vector<JournalRouteChange>& routes);
// "Delete Client Group" (88): the group's name, identity and one row (name, identity) per client, in
// that order, appended to `list` by GetClientGroupDeletionJournalParams before the group goes; the
// writer reads the list's first three values.
void GetClientGroupDeletionJournalParams(CVpnClientGroup* group, CParamsList* list);
int JournalDeleteClientGroupAndKey(CParamsList* list);
// Written only when the client's password deciphers; the password itself is never written.
void JournalRetrieveClientPassword(CVpnClient* client);
// One row (name, identity) per client with a configuration file, no certificate and a password that
// deciphers.
void JournalRetrieveClientPasswords(CVpnClientGroup* group);
// The configuration script records: the beginning of an import (215 network, 216 security policy,
// by the command 33061 or any other), its end (187/188) or failure (217/218) with the script's "File
// Name", and the export (189) with both file names.
int JournalBeginImportFromScriptFile(int commandId);
int JournalImportFromScriptFile(const std::string& fileName, int commandId);
int JournalImportFromScriptFileFailed(const std::string& fileName, int commandId);
int JournalExportToScriptFiles(const std::string& networkFileName, const std::string& securityFileName);

// The creation records of the topology objects ("NETOBJCREATE", "CLIENTMANAGE" for QUIL groups):
// host or subnet by the mask, sub-manager or YRT, device by its model (a Halvex device writes
// nothing here), QUIL group.
class CVpnQuilGroup;
class CParamsList;
int JournalCreateSystemOrSubnet(CVpnSystem* system);
int JournalCreateSubmanagerOrYrt(CVpnBaseManager* manager);
int JournalCreateDevice(CVpnDevice* device);
int JournalCreateQuilClientGroup(CVpnQuilGroup* group);
// The installation smart card of a ZEPH device ("Create ZEPH Smart Card") and a new supervisor.
class CZephDevice;
int JournalCreateSmartCard(CZephDevice* device);
int JournalCreateSupervisor(CVpnSystem* supervisor);
// The values an object's modification record compares, after its identifying values.
void GetSystemJournalParams(CVpnSystem* system, CParamsList* list);
// While held, GetSystemJournalParams keeps the devices it finds naming each server: the holder
// changes no device's server lists in between (a change of the device lists drops what is kept).
void HoldSystemJournalDevices(bool hold);
void GetManagerJournalParams(CVpnBaseManager* manager, CParamsList* list);
void GetDeviceJournalParams(CVpnDevice* device, CParamsList* list);
void GetQuilClientGroupJournalParams(CVpnQuilGroup* group, CParamsList* list);
void GetClientGroupJournalParams(CVpnClientGroup* group, CParamsList* list);
// A Halvex device's ports (id, "A" or "B", address, mask, roles), its VLANs per port and their address lists.
class COsmalDevice;
class CMultiRowsParam;
void AddDeviceInterfaceJournalRows(COsmalDevice* device, CMultiRowsParam* portRows);
void AddDeviceVlanJournalRows(COsmalDevice* device, CMultiRowsParam* vlanRows, CMultiRowsParam* vlanAddressRows);
// The modification records: the object's identity, then only the values that differ between the two
// lists (nothing when none differs).
int JournalModifySystem(CVpnSystem* system, CParamsList* before, CParamsList* after);
int JournalModifySubmanagerOrYrt(CVpnBaseManager* manager, CParamsList* before, CParamsList* after);
int JournalModifyZeph(CVpnDevice* device, CParamsList* before, CParamsList* after);
// A JXB device's sheet: its journal fields ("Set JXB Properties"), and the record when they changed.
void GetJxbJournalParams(CVpnDevice* device, CParamsList* list);
int JournalModifyJxb(CVpnDevice* device, CParamsList* before, CParamsList* after);
// The address-change record of the object's kind when its address (a ZEPH-family device's
// administration address and mask, a subnet's address and mask) differs from the old values.
int JournalChangeObjectIpAddress(CVpnObject* object, std::uint32_t oldAddress, std::uint32_t oldMask);
int JournalModifyQuilClientGroup(CVpnQuilGroup* group, CParamsList* before, CParamsList* after);
int JournalModifyClientGroup(CVpnClientGroup* group, CParamsList* before, CParamsList* after);

// The writers no command calls, kept with their families.
class CVpnClient;
// "Set Client Properties": the client's name, identity, group name and group number, then the values
// that differ between two lists built by GetClientJournalParams (the client's address).
int JournalModifyClient(CVpnClient* client, CParamsList* before, CParamsList* after);
void GetClientJournalParams(CVpnClient* client, CParamsList* list);
// A QUILC group's name, then the values of GetQuilClientGroupJournalParams.
void GetQuilClientGroupFullJournalParams(CVpnQuilGroup* group, CParamsList* list);
// "Add To Devices BlackList" / "Add To Devices WhiteList": the device's name.
int JournalAddToDevicesBlackList(CVpnDevice* device);
int JournalAddToDevicesWhiteList(CVpnDevice* device);
// "Remove QUILC from Internet": the first two values of `list`, the group's name and identity; nothing
// when the list holds fewer texts.
int JournalDeleteQuilClientGroup(CParamsList* list);
// "Device Update Data": the device's name and main address.
int JournalDeviceUpdate(CVpnDevice* device);
// "Apply upgrade": the device, its serial number and the two types.
int JournalApplyUpgradeFromCdrom(CVpnDevice* device, const std::string& initialType, const std::string& finalType);

// ---- the certificate, OCSP certificate and CRL stores, and their items in Halvex devices
// The values of a certificate record (name, issuer, subject) and of a CRL record as the stores hold them.
struct JournalCertificateValues {
  std::string name, issuer, subject;
};
struct JournalCrlValues {
  std::string name, issuer, number, lastUpdate, nextUpdate;
};
int JournalImportCACertificate(const JournalCertificateValues& certificate);
int JournalModifyCACertificate(const JournalCertificateValues& certificate);
int JournalDeleteCACertificate(const JournalCertificateValues& certificate);
int JournalUpdateCACertificateInDevice(CVpnDevice* device, const JournalCertificateValues& certificate);
int JournalDeleteCACertificateInDevice(CVpnDevice* device, const JournalCertificateValues& certificate);
int JournalImportOCSPCertificate(const JournalCertificateValues& certificate);
int JournalModifyOCSPCertificate(const JournalCertificateValues& certificate);
int JournalDeleteOCSPCertificate(const JournalCertificateValues& certificate);
int JournalUpdateOCSPCertificateInDevice(CVpnDevice* device, const JournalCertificateValues& certificate);
int JournalDeleteOCSPCertificateInDevice(CVpnDevice* device, const JournalCertificateValues& certificate);
int JournalImportCRL(const JournalCrlValues& crl);
int JournalModifyCRL(const JournalCrlValues& crl);
int JournalDeleteCRL(const JournalCrlValues& crl);
int JournalUpdateCRLInDevice(CVpnDevice* device, const JournalCrlValues& crl);
int JournalDeleteCRLInDevice(CVpnDevice* device, const JournalCrlValues& crl);
// A package pushed to (deleted from) its device; the device's SNAT-by-DSCP status and configuration sent.
int JournalUpdateVpnPackageInDevice(const std::string& packageName, const std::string& deviceName);
int JournalDeleteVpnPackageInDevice(const std::string& packageName, const std::string& deviceName);
int JournalUpdateSNATByDSCPConfigurationInDevice(COsmalDevice* device);

// ---- external device configurations (VPN packages) and their tunnels
// A package's values as the records write them; the device's name empty when it has none.
struct JournalPackageValues {
  std::string name, deviceName;
  std::uint32_t localIpsecAddress = 0;
  std::string localIkeId;
};
// A tunnel's values as the VPN records write them (addresses dotted, flags "yes" or "no", choices
// by keyword, empty for none); of the pre-shared key only whether one is set.
struct JournalVpnValues {
  std::uint32_t remoteAddress = 0;
  std::string remoteIkeId;
  bool udpEncapsulation = false;
  int ikeLifetime = 0;
  bool certificate = false, preSharedKey = false, keySet = false;
  std::string ikeEncryption, ikeIntegrity, ikeDhGroup, ikePrf;
  bool deadPeerDetection = false;
  int dpdDelay = 0, espLifetime = 0;
  std::uint32_t localSubnetAddress = 0, localSubnetMask = 0, remoteSubnetAddress = 0, remoteSubnetMask = 0;
  std::string espEncryption, espIntegrity, espDhGroup, espEsn;
};
// The text written for a pre-shared key that is set.
inline constexpr char kJournalMaskedKey[] = "********";
int JournalCreateVpnPackage(const JournalPackageValues& package);
int JournalModifyVpnPackage(const std::string& packageName, CParamsList* before, CParamsList* after);
int JournalDeleteVpnPackage(const JournalPackageValues& package);
// Appends the device's name, the dotted local IPsec address and the local IKE identity.
void GetExternalPackageJournalParams(const JournalPackageValues& package, CParamsList* list);
// The package name is empty while a new package is being made.
int JournalCreateVpn(const std::string& packageName, const JournalVpnValues& vpn);
int JournalModifyVpn(const std::string& packageName, CParamsList* before, CParamsList* after);
int JournalDeleteVpn(const std::string& packageName, const JournalVpnValues& vpn);
// Appends the 22 values of the tunnel.
void GetPackageVpnInfoJournalParams(const JournalVpnValues& vpn, CParamsList* list);

// ---- SNAT-by-DSCP configurations (records 310 to 312) and the Halvex device's creation (281)
class CSNATByDSCPDeviceConfiguration;
int JournalCreateSNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration);
// Compares the lists of GetSNATByDSCPConfigurationJournalParams; nothing when they are equal.
int JournalModifySNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration, CParamsList* before,
                                         CParamsList* after);
int JournalDeleteSNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration);
// The configuration's name, comments and rules (one row per rule: address, "0x%x" DSCP).
void GetSNATByDSCPConfigurationJournalParams(CSNATByDSCPDeviceConfiguration* configuration, CParamsList* list);
int JournalCreateOsmal(COsmalDevice* device);

// ---- VRRP groups management
class CGroupsList;
class CZephDevice;
// One row per device: its name and dotted main address.
void AddVrrpDeviceJournalRows(const std::vector<CZephDevice*>& devices, CMultiRowsParam* rows);
// Per group: members, master and IPsec pair, then per interface its values, each Halvex member's
// port and (interface A) its VLANs.
void AddVrrpGroupJournalRows(const CGroupsList& groups, CMultiRowsParam* rows);
// "Add Devices to Vrrp Groups", "Modify Devices in Vrrp Groups", "Remove Devices from Vrrp
// Groups" for the devices by their groups before and after; nothing when a device is in neither.
int JournalVrrpManagement(const std::vector<CZephDevice*>& devices, const CGroupsList& before,
                          const CGroupsList& after);

// A supervisor's modification: its values (security, ports, devices passing it thru, devices sending
// it traps) and "Set Supervisor Properties" with its name and address.
void GetSupervisorJournalParams(CVpnSystem* supervisor, CParamsList* list);
int JournalModifySupervisor(CVpnSystem* supervisor, CParamsList* before, CParamsList* after);
