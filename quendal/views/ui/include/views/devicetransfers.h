#pragma once
// What the views' commands that carry files, profiles, software and routes to devices share: the
// task windows' kinds (views/host.h); and the pure steps of those commands (the SNAT-by-DSCP
// table, the device profile's value, the version read before a routing table).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "views/host.h"

class CBaseDialog;
struct CDeviceApplyInfo;
struct CDeviceInstallInfo;
class COsmalDevice;
class CZephDevice;

// ---- the certificates, CRLs and packages ----------------------------------------------------------

// File kinds of a push.
enum : int {
  kDeviceFileCaCertificates = 0,
  kDeviceFileCrl = 1,
  kDeviceFileExternalConfiguration = 2,
  kDeviceFileOcspCertificates = 3,
  kDeviceFileSnatByDscp = 4,
};

// ---- pure steps ------------------------------------------------------------------------------------

// Fills the address table at `path` from the selected devices' attached configurations and writes
// it: 0 on success, else the step that failed (1 open, 2 an addition, 3 the write).
int WriteSnatByDscpFile(const std::string& path, const std::vector<COsmalDevice*>& selected);

// The signature beside a profile: "profile" replaced by "sign" in the file's name only.
std::string DeviceProfileSignaturePath(const std::string& profilePath);

// The software version of a device version value (the routing table's rules) and, for a value of
// more than 90 characters, its upgrade-model character (0 otherwise).
std::string RouteVersionOfValue(const unsigned char* value, std::size_t length, char* upgradeModel);

// Which routing-table window a device of that version opens: the program's dialog, the read-only
// table or the editable one (right 131 held or not).
enum class ERoutingTableWindow { Display, ReadOnly, Editable };
ERoutingTableWindow ChooseRoutingTableWindow(const std::string& version, bool holdsModifyRight);
// "Display routing table" is the menu text when the version is empty or not below "04.02.10".
bool IsDisplayRoutingTableText(const std::string& version);

// The remembered software choice of each family, in the document (families FamilyZeph ...).
void ResetFamilySoftwareChoice(int family);

// The software runs' wait for messages (the default: MsgWaitForMultipleObjects on the idle-wait event,
// 100 ms); tests replace it. Its result as the wait's: 0, 1 and 258 go on, anything else ends the run.
using MessageWaitProc = std::function<unsigned long(void* handle, unsigned ms)>;
void SetSoftwareRunMessageWait(MessageWaitProc proc);
// The records of a software run over many devices (its command id): one per eligible device of the
// main VPN family, in the family list's order; their number.
std::size_t BuildSoftwareRecords(int command, std::list<CDeviceInstallInfo*>& installs,
                                 std::list<CDeviceApplyInfo*>& applies);
