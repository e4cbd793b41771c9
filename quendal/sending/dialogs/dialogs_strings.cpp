// The module's string table.
#include <mutex>

#include "app/helpers.h"
#include "dialogs_resource.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

namespace nbx::sendingdlg {

// Each text is registered under kDialogsModule and its resource id, so code that shows a message
// passes only the id. A "%1" marks the place of an argument: FillAllListByFilter passes the filter
// as typed for IDS_MULTI_BAD_EXPRESSION.
void RegisterSendingDialogStrings() {
  // Being static, the flag outlives the call, so a repeated call finds it set and registers
  // nothing twice.
  static std::once_flag once;
  // If two threads arrive together, one runs the lambda and the other waits until it is done, so
  // neither returns before the table is complete.
  std::call_once(once, [] {
    ui::registerStrings(
        kDialogsModule,
        {
            {IDS_CLASSES_MODIFIED_TRANSPARENT, "(modified & transparent)"},
            {IDS_CLASSES_MODIFIED, "(modified)"},
            {IDS_CLASSES_TRANSPARENT, "(transparent)"},
            {IDS_CLASSES_MODIFIED_UNINSTALLED, "(modified & uninstalled)"},
            {IDS_CLASSES_UNINSTALLED, "(uninstalled)"},
            {IDS_CLASSES_ANY_SYSTEM, "Any System"},
            {IDS_DEVLIST_NAME, "Name"},
            {IDS_DEVLIST_ADDRESS, "IP Address"},
            {IDS_DEVLIST_TYPE, "Type"},
            {IDS_DEVLIST_BASE_KEY_BY, "Base key obtained by"},
            {IDS_DEVLIST_BY_SMART_CARD, "smart card"},
            {IDS_DEVLIST_BY_REGISTER, "register"},
            {IDS_MULTI_REGISTER_ZEPH, "Register ZEPH devices"},
            {IDS_MULTI_RETRY_REGISTER_ZEPH, "Retry register ZEPH(s)"},
            {IDS_MULTI_REGISTER_MORL, "Register MORL devices"},
            {IDS_MULTI_RETRY_REGISTER_MORL, "Retry register MORLs"},
            {IDS_MULTI_REGISTER_HALVEX, "Register Halvex(s)"},
            {IDS_MULTI_RETRY_REGISTER_HALVEX, "Retry register Halvex(s)"},
            {IDS_MULTI_BAD_EXPRESSION, "Invalid regular expression: \"%1\"."},
            {IDS_MULTI_SELECT_DEVICE, "Please select at least one device."},
            {IDS_MULTI_NO_DEVICE_TO_POLL, "No device to poll."},
            {IDS_MULTI_NO_DEVICE_TO_GET_VERSION, "No device to get version."},
        });
  });
}

}  // namespace nbx::sendingdlg
