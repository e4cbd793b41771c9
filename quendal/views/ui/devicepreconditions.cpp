// The common preconditions of the device commands and the open-window rule.
#include "app/accessors.h"
#include "document/document.h"
#include "document/update.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "views/devicecommands.h"

// Decides whether a device command may start, and keeps one window per object. The precondition
// check returns the local manager when the requested checks pass and null at the first that fails,
// so a caller tests and uses one value. A window already registered on an object is restored
// before a new one is made.
bool IsBackgroundWorkRunning() {
  // The change of devices base keys counts as a background operation.
  return IsBackgroundOperationRunning() || GetOperationMarkers().background;
}

CVpnBaseManager* CheckDeviceCommandPreconditions(CVpnDevice* device, unsigned checks) {
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) return nullptr;
  // A null device skips the key check, as kCheckSkipKeys does; the background check below has no
  // such way out.
  if (device && !(checks & kCheckSkipKeys) && !device->CheckKeysAndRegistration(0)) return nullptr;
  if (IsBackgroundWorkRunning()) return nullptr;
  if ((checks & kCheckDeviceOperation) && IsDeviceOperationInProgress()) return nullptr;
  if ((checks & kCheckUpdateAt) && !CheckScheduledUpdateAt(0)) return nullptr;
  if ((checks & kCheckChangeKeysAt) && !CheckScheduledChangeKeysAt()) return nullptr;
  return manager;
}

bool RestoreOpenWindow(CVpnObject* object) {
  CObjectPropertySheet* open = object ? object->GetPropertySheet() : nullptr;
  if (!open) return false;
  open->Restore();
  return true;
}

CObjectPropertySheet* OpenObjectWindow(CVpnObject* object, const std::function<CObjectPropertySheet*()>& make) {
  if (!object) return nullptr;
  if (RestoreOpenWindow(object)) return object->GetPropertySheet();
  CObjectPropertySheet* window = make ? make() : nullptr;
  // A window that could not be made is not registered, so the next call tries again.
  if (window) object->SetPropertySheet(window);
  return window;
}
