#pragma once
// What the views' commands that carry files, profiles, software and routes to devices share: the
// entries through which they reach the certificate, CRL and package stores and their file push,
// the SNAT-by-DSCP dialogs, the frame's task windows and the program's own routing-table dialog,
// each installed by its owner; and the pure steps of those commands (the SNAT-by-DSCP table, the
// device profile's value, the version read before a routing table).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

class CBaseDialog;
struct CDeviceApplyInfo;
struct CDeviceInstallInfo;
class CObjectPropertySheet;
class COsmalDevice;
class CQuendalTasksDialog;
class CVpnDevice;
class CZephDevice;

// ---- the task windows of the runs (the main frame's) ----------------------------------------------

enum class EDeviceTaskWindow {
  MultipleUpdate,                 // the device file pushes ("MultipleUpdate")
  UpdateOcsp,                     // operation 15
  UpdateExternalConfigurations,   // operation 16
  SnatByDscpUpdate,               // operation 17
  ZephSoftwareDownload,
  ZephSoftwareApply,
  DevicesUpdate,
  ApplyRoutes,
};

class CDeviceTransferHooks {
 public:
  virtual ~CDeviceTransferHooks() = default;
  virtual CQuendalTasksDialog* TaskWindow(EDeviceTaskWindow) { return nullptr; }
};
// Installs the hooks (not owned); null restores the defaults (no task windows).
void SetDeviceTransferHooks(CDeviceTransferHooks* hooks);
CDeviceTransferHooks& DeviceTransferHooks();

// ---- the certificates, CRLs and packages ----------------------------------------------------------

// File kinds of a push.
enum : int {
  kDeviceFileCaCertificates = 0,
  kDeviceFileCrl = 1,
  kDeviceFileExternalConfiguration = 2,
  kDeviceFileOcspCertificates = 3,
  kDeviceFileSnatByDscp = 4,
};

// One push of files to devices through the console's TFTP server and secured requests.
struct CDeviceFilePush {
  unsigned timeout = 300;  // seconds, of each request
  unsigned attempts = 0;   // the manager's number of attempts
  int kind = 0;
  CQuendalTasksDialog* tasks = nullptr;  // the multiple-update task window
  std::string logPrefix = "MultipleUpdate";
  std::uint32_t managerAddress = 0;
  std::vector<CVpnDevice*> devices;
  std::vector<std::string> files;
};
// Builds and runs the push; false when it could not be built. None installed: nothing is pushed.
using DeviceFilePushEntry = std::function<bool(const CDeviceFilePush& push)>;
void SetDeviceFilePushEntry(DeviceFilePushEntry entry);

// The stores' dialogs.
enum class EDeviceStoreDialog {
  ManageCaCertificates,   // modal, mode 0
  ManageOcspCertificates, // modal, mode 1
  ManageCrls,
  ManagePackages,
  ChooseFiles,            // the device and file choice of a push (kinds 0, 1, 3)
  ChoosePackageDevices,   // the device choice of the external configuration update
  PrepareExternalConfigurations,  // no dialog: each chosen device's configuration file
  DisplayCaCertificates,  // modeless, one per device (templates 1100, 1100, 1101, 1112)
  DisplayOcspCertificates,
  DisplayCrls,
  DisplayPackage,
};
struct CDeviceStoreCall {
  EDeviceStoreDialog dialog{};
  int kind = 0;                       // ChooseFiles: 0 CA, 1 CRL, 3 OCSP
  CVpnDevice* device = nullptr;       // the display dialogs' device
  std::vector<CVpnDevice*> devices;   // in for Prepare, out for the choices
  std::vector<std::string> files;     // out for ChooseFiles and Prepare
  CObjectPropertySheet* window = nullptr;  // out: the display dialog made (shown, owned by nobody)
};
// The modal dialogs: true on OK (Prepare: on success). None installed: false, nothing opens.
using DeviceStoreEntry = std::function<bool(CDeviceStoreCall& call)>;
void SetDeviceStoreEntry(DeviceStoreEntry entry);
bool CallDeviceStore(CDeviceStoreCall& call);

// ---- the SNAT-by-DSCP dialogs ---------------------------------------------------------------------

enum class ESnatDialog { Manage, Update, Display };
struct CSnatDialogCall {
  ESnatDialog dialog{};
  CVpnDevice* device = nullptr;            // Display
  std::vector<COsmalDevice*> selected;     // Update, out: the dialog's selected devices in order
  CObjectPropertySheet* window = nullptr;  // Display, out: the window made and shown
};
using SnatDialogEntry = std::function<bool(CSnatDialogCall& call)>;
void SetSnatDialogEntry(SnatDialogEntry entry);

// ---- the program's own routing-table dialog (newer devices) --------------------------------------

// Makes and shows the dialog of template 375 for the device, the device's object window. Null when
// none was made.
using RoutingTableDialogFactory = std::function<CObjectPropertySheet*(CVpnDevice* device)>;
void SetRoutingTableDialogFactory(RoutingTableDialogFactory factory);
// The multiple-device route update (mode 0 Update, 1 Retry); registered for operation 1.
using MultipleApplyRoutesEntry = std::function<bool(int retry)>;
void SetMultipleApplyRoutesEntry(MultipleApplyRoutesEntry entry);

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
