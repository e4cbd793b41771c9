#pragma once
// What the device commands of the views share: their common preconditions and the one open window
// of an object.
#include <functional>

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

// The object's one open window: when it is set, it is restored and activated and true is returned.
bool RestoreOpenWindow(CVpnObject* object);
// The rule of the modeless windows of an object: restores the window that is open, else makes one
// with `make` (null: nothing opened) and stores it as the object's open window. The window then open.
CObjectPropertySheet* OpenObjectWindow(CVpnObject* object, const std::function<CObjectPropertySheet*()>& make);
