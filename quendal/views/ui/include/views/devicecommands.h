#pragma once
// What the device commands of the views share: their common preconditions and the one open window
// of an object.
#include <functional>
#include <vector>

class CObjectPropertySheet;
class CVpnBaseManager;
class CVpnDevice;
class CVpnObject;

// The optional checks of CheckDeviceCommandPreconditions, or-ed together.
enum EDeviceCommandCheck : unsigned {
  kCheckNone = 0,
  kCheckDeviceOperation = 0x1,  // no device operation in progress (silent)
  kCheckUpdateAt = 0x2,         // no "update at" date blocks device operations (62768)
  kCheckChangeKeysAt = 0x4,     // no change of systems keys is scheduled (639)
  kCheckSkipKeys = 0x8,         // the device's keys and registration are not checked
};

// The common preconditions of the remote and key commands, in this order: the workstation's manager
// (445), the device's base keys, card slot and registration (62535; skipped for a null device or with
// kCheckSkipKeys), no background operation (silent), then the optional checks in the order of the
// enum. Each failed check shows its own message; the workstation's manager when all pass, else null.
CVpnBaseManager* CheckDeviceCommandPreconditions(CVpnDevice* device, unsigned checks = kCheckNone);

// A long background operation runs, the change of devices base keys included.
bool IsBackgroundWorkRunning();

// The object's one open window: when it is set, it is restored and activated and true is returned.
bool RestoreOpenWindow(CVpnObject* object);
// The rule of the modeless windows of an object: restores the window that is open, else makes one
// with `make` (null: nothing opened) and stores it as the object's open window. The window then open.
CObjectPropertySheet* OpenObjectWindow(CVpnObject* object, const std::function<CObjectPropertySheet*()>& make);

// ---- the windows of other modules that the device commands open ------------------------------

// Brings the VRRP groups window of the active view's plane forward, else opens one for that plane
// (the configuration plane without an active view).
void ShowVrrpGroupsWindow();

// The list of the devices without base key or known serial number, and the list of the devices
// whose smart card must be made again: brought forward when open, else opened.
void OpenDevicesWithoutBaseKeyWindow();
void OpenSmartcardRegenerationWindow();

// The walk callback run on each domain item of the domain view after a client VPN group changed
// (context: the group): the devices that serve a group of that name are marked to be updated. 1.
class CXelTreeItem;
int MarkClientGroupDevicesForUpdate(CXelTreeItem* root, CXelTreeItem* domainItem, void* group);

// The upgrade request file of a ZEPH3 made at `when`: its default name (no ":") and its text.
#include <cstdint>
#include <string>
std::string UpgradeRequestFileName(const std::string& serial, std::int64_t when);
std::string UpgradeRequestText(const std::string& serial, std::int64_t when, const std::string& currentModel);

// Runs one of the users-and-rights library's exchanges (tests put their own in place): the import
// and the export with the slot-0 session, the configuration folder, the lists, rights type 0, the
// source or kind and the parent; their result (0 or more done, -1 failed).
using ImportRightsProc = std::function<int(int source)>;
using ExportRightsProc = std::function<int(int kind)>;
void SetImportRightsProc(ImportRightsProc proc);
void SetExportRightsProc(ExportRightsProc proc);

// The devices of a change of the systems keys: under the topology, shown, in a domain, neither
// uninstalled nor transparent, with keys and registration (in topology order); *unregistered tells
// whether an installed one of them lacks its keys or registration.
std::vector<CVpnDevice*> ChangeKeysDevices(bool* unregistered);
// The devices of a change of devices base keys, first run (the topology's) or retry (the retry
// list's, in its order): installed, shown, not of the first ZEPH model, with keys and registration;
// *unregistered tells whether the run must ask before it leaves some out.
std::vector<CVpnDevice*> BaseKeysDevices(bool retry, bool* unregistered);
