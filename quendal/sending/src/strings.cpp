// The module's string table.
#include <mutex>

#include "platform/ui/strings.h"
#include "resource.h"

namespace nbx::sending {

// Hands the module's message texts to the string registry under kModule, once per process. The ids
// come from the enum in resource.h, and each of them has one entry here, so a new id needs its
// text added in this table as well.
void RegisterSendingStrings() {
  // Static, so that all calls share the same flag; a local one would register the table again on
  // every call.
  static std::once_flag once;
  // Callers that arrive during the first registration wait until it is complete. If it throws, the
  // flag stays unset and the next call tries again.
  std::call_once(once, [] {
    // The marks %1, %2 and %3 stand for the arguments in the order the caller gives them, so both
    // must change together: the label "GW1" passed with IDS_REQUEST_ABORTED belongs at the %1 of
    // that text. A mark may occur twice, as %1 does in IDS_TOO_MANY_PORT_GROUPS. That text takes
    // its limit as %3, while IDS_GROUP_OVER_64_CLIENTS has the 64 written out, so a different
    // client limit means editing the sentence.
    ui::registerStrings(
        kModule,
        {
            {IDS_MSGWAIT_FAILED, "MsgWaitForMultipleObjects() failed - error: %1.\nApplication will be stopped."},
            {IDS_NO_MODIFIED_DEVICE, "No modified device to update.\nNo class sent."},
            {IDS_SENDING_CRYPTO_ERROR, "Local cryptography error."},
            {IDS_REQUEST_NOT_SENT, "An error occured while sending request. Request not sent."},
            {IDS_FLUSH_SYSTEM_ERROR, "System error while flushing request to device \"%1\". Request not sent."},
            {IDS_UPDATE_FINISHED, "Update devices configuration finished"},
            {IDS_SENDING_CONFIGURATION, "Sending devices configuration..."},
            {IDS_FAIL_RESPONSE_FIRST, "Fail on response of device \"%1\""},
            {IDS_FAIL_RESPONSE, "Fail on response of device \"%1\""},
            {IDS_ERROR_SENDING, "Error sending configuration and classes.\nDevices not updated."},
            {IDS_PORTS_INCONSISTENT, "Inconsistent device \"%1\" list of ports."},
            {IDS_ERROR_COMPUTING, "Error computing keys and classes on device \"%1\""},
            {IDS_COMPUTING_CANCELLED, "Computing of keys and classes cancelled on device \"%1\""},
            {IDS_UNREACHABLE_DEVICE, "Device \"%1\" unreachable."},
            {IDS_UNREACHABLE, "Unreachable"},
            {IDS_TRANSPORT_NOT_SUPPORTED, "Ipsec Transport not supported by device \"%1\". Request not sent."},
            {IDS_TIMEOUT_RESPONSE, "Timeout on response of device \"%1\""},
            {IDS_ALL_IP_NOT_SUPPORTED,
             "All IP protocols securization not supported by device \"%1\". Request not sent."},
            {IDS_REQUEST_ABORTED, "Request to device \"%1\" aborted."},
            {IDS_NOT_REGISTERED_CONTINUE, "Some devices are not registered.\n\nContinue action on remaining devices?"},
            {IDS_TOO_MANY_CLASSES, "Number of ciphering classes (%1) for device \"%2\" exceeds maximum allowed (%3)."},
            {IDS_DELEGATE_THREAD_FAILED, "Cannot create tasks delegate thread."},
            {IDS_GENERATING_FAILED, "Error generating configuration on device \"%1\""},
            {IDS_UPDATE_AT_FORMAT_FAILED, "Error while formatting device classes, update at cancelled."},
            {IDS_UPDATE_AT_SEND_FAILED, "Error while sending device classes, update at cancelled."},
            {IDS_POST_FAILED, "PostMessage() failed.\nApplication will be stopped."},
            {IDS_IMAGE_WRITE_FAILED, "WriteFile(%1) failed - error: %2."},
            {IDS_IMAGE_FILE_FAILED, "CreateFile(%1) failed - error: %2."},
            {IDS_GROUP_OVER_64_CLIENTS,
             "Client group \"%1\" has %2 clients: a device takes at most 64 per group.\nDevice \"%3\" not updated."},
            {IDS_TOO_MANY_PORT_GROUPS,
             "Device \"%1\" uses %2 port groups: a device takes at most %3.\nDevice \"%1\" not updated."},
        });
  });
}

}  // namespace nbx::sending
