#pragma once
// The registration module's string ids (module "nbx_registration"). Texts of the console's own
// table (message boxes of the start-up and the waits) are read from there.
namespace nbx::registration {

inline constexpr char kModule[] = "nbx_registration";

// Registers the module's table (once).
void RegisterRegistrationStrings();

enum : unsigned {
  // Console table ids used here beside those of app/resource.h.
  IDS_STDIO_OPEN_FAILED = 62228,

  // The module's own texts.
  IDS_FILE_OPEN_FAILED = 62215,
  IDS_INVALID_TRAP_ENTRY = 63101,  // "Invalid trap entry."
  IDS_ZRT_GENERATION_DATE = 63110,
  IDS_ZRT_GENERATION_NUMBER = 63111,
  IDS_ZRT_RECORDING_DATE = 63112,
  IDS_ZRT_RECORDING_NUMBER = 63113,
  IDS_ZRT_USER_NAME = 63114,
};

// Anomaly texts (also the CIK and Register exchanges' anomaly lines).
inline namespace anomaly_ids {
enum : unsigned {
  IDS_ANOMALY_BLACK_LISTED = 62556,
  IDS_ANOMALY_DEVICE_NOT_FOUND = 62557,
  IDS_ANOMALY_WRONG_TYPE = 62558,
  IDS_ANOMALY_NOT_INSTALLED = 62559,
  IDS_ANOMALY_NOT_GRANTED = 62560,
  IDS_ANOMALY_INCOHERENT_SERIALS = 62561,
  IDS_ANOMALY_NO_ZRT_KEYS = 62562,
  IDS_ANOMALY_TIMEOUT = 62563,
  IDS_ANOMALY_ERROR_RESPONSE = 62564,
  IDS_ANOMALY_ABORTED = 62565,
  IDS_ANOMALY_NOT_ZRT_PERSONALIZED = 62566,
  IDS_ANOMALY_NOT_TO_REGISTER = 62568,
  IDS_ANOMALY_SEND_FAILED = 62570,
  IDS_ANOMALY_SMART_CARD_INSTALLED = 62571,
  IDS_ANOMALY_NO_ACTIVE_MANAGER = 62572,
  IDS_ANOMALY_FRONT_ENDS_UPDATE = 62718,
  IDS_ANOMALY_NOT_WHITE_LISTED = 62788,
  IDS_ANOMALY_SMART_CARD_CIK = 62832,
  IDS_SERIAL_REGISTERED_IN_CONFIGURATION = 62230,
  IDS_SERIAL_REGISTERED_OUTSIDE = 62231,
  IDS_DEVICE_REGISTERED_OTHER_SERIAL = 62232,
};
}  // namespace anomaly_ids

enum : unsigned {
  IDS_FRONT_ENDS_NOT_UPDATED = 62475,
  IDS_FRONT_ENDS_INADEQUATE = 62476,
  IDS_FRONT_END_NOT_REGISTERED = 62482,
  IDS_FRONT_END_NOT_INSTALLED = 62483,
  IDS_FRONT_END_DEVICE_KEYS_MISSING = 63130,
};

}  // namespace nbx::registration
