// The string table of the polling before an action.
#include <mutex>

#include "platform/ui/strings.h"
#include "pollingresource.h"

namespace nbx::polling {

// Gives the polling run its user-visible texts by registering them once under kPollingModule,
// where they are looked up by id. The window and job code pass these ids to the row functions or
// to PollingText::format and hold hardly any text themselves. Registration has to come before the
// first lookup. Calling the function again does nothing, so each path that needs the texts can
// call it without checking whether another already has.
void RegisterPollingStrings() {
  // Static, so that all calls share one flag; as an ordinary local it would be new on each call
  // and the table would be registered every time. It needs no lock of its own: a once_flag is
  // constant-initialised and ready before any thread can get here.
  static std::once_flag once;
  // Threads that arrive together wait until the first has finished, so none returns while the
  // table is only partly registered. If the registration throws, the exception reaches the caller
  // and the flag stays unset, so the next call tries again. The lambda must not call
  // RegisterPollingStrings itself, as it would wait for its own end.
  std::call_once(once, [] {
    // A %1 marks where the argument goes: IDS_POLL_NOT_SUPPORTED formatted with fw1 reads: device
    // "fw1" does not support requested operation. An edited text must keep its %1, or the row no
    // longer says which device is meant. Some ids look like duplicates but serve different
    // callers: IDS_POLL_FAIL_RESPONSE is for the version answer and IDS_POLL_FAIL_RESPONSE_DOT,
    // with its full stop, for the other answers; the two cryptography texts read the same, one
    // used for routes and the other for the Register. Changing one leaves its twin as it was.
    ui::registerStrings(
        kPollingModule,
        {
            {IDS_POLL_MSGWAIT_FAILED, "MsgWaitForMultipleObjects() failed - error: %1.\nApplication will be stopped."},
            {IDS_POLL_TITLE, "Veldmark Domain Manager"},
            {IDS_POLL_DEVICE_COLUMN, "Device"},
            {IDS_POLL_VERSION_COLUMN, "Version"},
            {IDS_POLL_UPDATES_CANCELLED, "Devices updates cancelled by user."},
            {IDS_POLL_POLLING, "Polling devices..."},
            {IDS_POLL_NO_DEVICE, "No device to perform action on."},
            {IDS_POLL_COMPLETED_DOT, "Action on devices completed."},
            {IDS_POLL_FAIL_RESPONSE, "Fail on response of device \"%1\""},
            {IDS_POLL_CRYPTO_COMPUTING, "An error occured while computing polling.\npolling not done to device \"%1\"."},
            {IDS_POLL_CRYPTO_ERROR, "Local cryptography error."},
            {IDS_POLL_SENDING_CRYPTO_ERROR, "Local cryptography error."},
            {IDS_POLL_GENERATING_KEYS_FAILED, "Error while generating new systems keys"},
            {IDS_POLL_CLASSES_ERROR, "Error while generating classes"},
            {IDS_POLL_GENERATING_KEYS, "Generating new systems keys..."},
            {IDS_POLL_POLLING_ERROR, "Error while polling devices"},
            {IDS_POLL_COMPLETED, "Action on devices completed"},
            {IDS_POLL_CANCEL_QUESTION, "Do you really want to cancel keys change at the specified date?"},
            {IDS_POLL_CANCEL_FAILED, "Cannot cancel keys change at specified date."},
            {IDS_POLL_NO_CANCEL_DEVICE, "No device to send keys change cancellation."},
            {IDS_POLL_CANCEL_DONE, "Device keys change cancellation completed."},
            {IDS_POLL_CANCEL_NOT_SENT, "Keys change cancellation not sent to device \"%1\""},
            {IDS_POLL_SENDING_CANCELS, "Sending devices keys change cancellations..."},
            {IDS_POLL_NOT_SUPPORTED, "device \"%1\" does not support requested operation"},
            {IDS_POLL_KEYS_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to change keys only on responding devices?"},
            {IDS_POLL_KEYS_VERSION, "Error while checking devices software version, keys change cancelled"},
            {IDS_POLL_SENDING_KEYS, "Sending new keys to devices..."},
            {IDS_POLL_NO_KEYS, "No keys to change on device \"%1\""},
            {IDS_POLL_TIMEOUT, "Timeout on response of device \"%1\""},
            {IDS_POLL_BASE_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to change base key only on responding devices?"},
            {IDS_POLL_BASE_VERSION, "Error while checking devices software version, base key change cancelled."},
            {IDS_POLL_CHANGING_BASE, "Changing base key of devices..."},
            {IDS_POLL_BASE_PREPARE_FAILED, "Error while initializing device \"%1\" base key change."},
            {IDS_POLL_BASE_APPLY_FAILED, "Error while applying device %1 new base key"},
            {IDS_POLL_OCSP_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to update OCSP certificates only on responding "
             "devices?"},
            {IDS_POLL_OCSP_VERSION,
             "Error while checking devices software version, update OCSP certificates cancelled."},
            {IDS_POLL_EXTERNAL_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to update external device configuration only on "
             "responding devices?"},
            {IDS_POLL_EXTERNAL_VERSION,
             "Error while checking devices software version, update external device configurations cancelled."},
            {IDS_POLL_EXTERNAL_COMPATIBLE,
             "All devices does not support the requested operation.\nDo you nevertheless want to update external "
             "device configuration only on compatible devices?"},
            {IDS_POLL_OCSP_COMPATIBLE,
             "All devices does not support the requested operation.\nDo you nevertheless want to update OCSP "
             "certificates only on compatible devices?"},
            {IDS_POLL_SNAT_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to update SNAT by DSCP configuration only on "
             "responding devices?"},
            {IDS_POLL_SNAT_VERSION,
             "Error while checking devices software version, update SNAT by DSCP configurations cancelled."},
            {IDS_POLL_SNAT_COMPATIBLE,
             "All devices does not support the requested operation.\nDo you nevertheless want to update SNAT by "
             "DSCP configuration only on compatible devices?"},
            {IDS_POLL_SENDING_REGISTER, "Sending register to devices"},
            {IDS_POLL_ABORTED, "Request to device \"%1\" aborted."},
            {IDS_POLL_ROUTES_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to apply routes only on responding devices?"},
            {IDS_POLL_ROUTES_VERSION, "Error while checking devices software version, apply routes cancelled."},
            {IDS_POLL_FRONT_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to update only on responding devices?"},
            {IDS_POLL_FRONT_VERSION, "Error while checking devices software version, update cancelled."},
            {IDS_POLL_UPDATING_FRONT, "Updating front end devices..."},
            {IDS_POLL_SENDING_ROUTES, "Sending routes to devices"},
            {IDS_POLL_REGISTER_DONE, "Devices registration completed"},
            {IDS_POLL_FRONT_DONE, "Front end devices update completed"},
            {IDS_POLL_FRONT_NO_ANSWER, "Some manager front ends could not be updated."},
            {IDS_POLL_FRONT_BAD_VERSION, "Some manager front ends do not have adequate version."},
            {IDS_POLL_FAIL_RESPONSE_DOT, "Fail on response of device \"%1\"."},
            {IDS_POLL_SENDING_RESTART, "Sending start/restart administration securization requests to devices"},
            {IDS_POLL_UPDATE_AT_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to update at the specified date only on "
             "responding devices?"},
            {IDS_POLL_SENDING_UPDATE_AT, "Sending update at requests to devices"},
            {IDS_POLL_UPDATE_AT_VERSION, "Error while checking devices software version, update at cancelled."},
            {IDS_POLL_POST_THREAD_FAILED, "PostThreadMessage() failed.\nApplication will be stopped."},
            {IDS_POLL_CANCELLING_UPDATE_AT, "Cancelling update at requests to devices"},
            {IDS_POLL_CANCEL_AT_QUESTION,
             "All devices do not respond.\nDo you nevertheless want to cancel update at the specified date only on "
             "responding devices?"},
            {IDS_POLL_CANCEL_AT_VERSION, "Error while checking devices software version, operation cancelled."},
            {IDS_POLL_RESTART_INTERNAL, "Fail on response of device \"%1\" - internal error."},
            {IDS_POLL_RESTART_ANOMALIES, "Fail on response of device \"%1\" - view anomalies file."},
            {IDS_POLL_RESTART_BUSY, "Fail on response of device \"%1\" - another request in progress."},
        });
  });
}

}  // namespace nbx::polling
