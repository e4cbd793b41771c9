// What the tree views open from this module, installed when it loads: the polling and version
// dialogs of many devices, the route update of many devices, the lists of the devices without base
// key and of those whose smart card must be made again, and the task that sends the cancellations
// of a scheduled change of systems keys.
#include "platform/tools/base_dialog.h"
#include "sending/cancelkeys.h"
#include "sendingdlg/devicelists.h"
#include "sendingdlg/multipledlg.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"

namespace {
// The views' operation kinds of the route update, polling and version dialogs.
constexpr int kViewApplyRoutesKind = 1, kViewPollingKind = 2, kViewVersionKind = 3;

[[maybe_unused]] const bool kViewHooksInstalled = [] {
  SetOperationDialogFactory(kViewPollingKind,
                            [](int allDevices) -> CBaseDialog* { return OpenMultiplePollingDialog(allDevices, nullptr); });
  SetOperationDialogFactory(kViewVersionKind,
                            [](int allDevices) -> CBaseDialog* { return OpenMultipleVersionDialog(allDevices, nullptr); });
  SetMultipleApplyRoutesEntry([](int retry) {
    CBaseDialog* dialog = OpenMultipleApplyRoutesDialog(retry, nullptr);
    if (dialog) CBaseDialog::SetActiveOperationDialog(kViewApplyRoutesKind, dialog);
    return dialog != nullptr;
  });
  SetDevicesWithoutBaseKeyWindowHook([] { OpenDevicesWithoutBaseKeyList(nullptr); });
  SetSmartcardRegenerationWindowHook([] { OpenSmartcardRegenerationList(nullptr); });
  SetCancelChangeKeysAtTask(&RunCancelChangeKeysAt);
  return true;
}();
}  // namespace
