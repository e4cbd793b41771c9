#pragma once
// String ids of the configuration sending module (its own table, module "sending").
namespace nbx::sending {

inline constexpr const char* kModule = "sending";

enum : unsigned {
  IDS_MSGWAIT_FAILED = 120,
  IDS_NO_MODIFIED_DEVICE = 179,
  IDS_SENDING_CRYPTO_ERROR = 184,
  IDS_REQUEST_NOT_SENT = 187,
  IDS_FLUSH_SYSTEM_ERROR = 226,
  IDS_UPDATE_FINISHED = 553,
  IDS_SENDING_CONFIGURATION = 549,
  IDS_FAIL_RESPONSE_FIRST = 552,
  IDS_FAIL_RESPONSE = 556,
  IDS_ERROR_SENDING = 567,
  IDS_PORTS_INCONSISTENT = 568,
  IDS_ERROR_COMPUTING = 585,
  IDS_COMPUTING_CANCELLED = 586,
  IDS_UNREACHABLE_DEVICE = 650,
  IDS_UNREACHABLE = 651,
  IDS_TRANSPORT_NOT_SUPPORTED = 659,
  IDS_TIMEOUT_RESPONSE = 660,
  IDS_ALL_IP_NOT_SUPPORTED = 669,
  IDS_REQUEST_ABORTED = 62309,
  IDS_NOT_REGISTERED_CONTINUE = 62340,
  IDS_TOO_MANY_CLASSES = 62345,
  IDS_DELEGATE_THREAD_FAILED = 62466,
  IDS_GENERATING_FAILED = 62489,
  IDS_UPDATE_AT_FORMAT_FAILED = 62761,
  IDS_UPDATE_AT_SEND_FAILED = 62762,
  IDS_POST_FAILED = 62771,
  IDS_IMAGE_WRITE_FAILED = 62783,
  IDS_IMAGE_FILE_FAILED = 62784,
  // Our own: a client group whose clients do not fit its record.
  IDS_GROUP_OVER_64_CLIENTS = 62990,
  // Our own: a device with more port groups than its port-set table takes.
  IDS_TOO_MANY_PORT_GROUPS = 62991,
};

// Registers the module's table once.
void RegisterSendingStrings();

}  // namespace nbx::sending
