#pragma once
#include <initializer_list>
#include <string>

#include "registration/resource.h"
// The string ids of the CIK and Register exchanges and commands (module "nbx_cikregister"), and
// those of the registration table they format anomaly lines with.
namespace nbx::cikregister {

inline constexpr const char* kModule = "nbx_cikregister";
inline constexpr const char* kRegistrationModule = "nbx_registration";

// The text of an id: this module's table, else the registration table's.
std::string ExchangeText(unsigned id);
// An anomaly line of that text, its inserted texts escaped as the anomalies log wants them.
std::string FormatExchangeAnomaly(unsigned id, std::initializer_list<std::string> args);

// The registration table's anomaly texts.
using namespace registration::anomaly_ids;

enum : unsigned {
  // Titles of the anomaly lines.
  IDS_TITLE_REQUEST_CIK = 62551,
  IDS_TITLE_CIK_BEFORE_REGISTER = 62552,
  IDS_TITLE_REGISTER_PARAM_SENDING = 62553,
  IDS_TITLE_SEND_CIK_BEFORE_REGISTER = 62554,
  IDS_TITLE_REQUEST_REGISTER = 62555,

  // Boxes.
  IDS_NO_DEVICE_TO_ACT_ON = 613,
  IDS_TIMEOUT_ON_RESPONSE = 709,
  IDS_ERROR_ON_RESPONSE = 710,
  IDS_DEVICE_REGISTERED = 711,
  IDS_CARD_ERROR = 184,
  IDS_CREATE_KBC_FAILED = 149,
  IDS_CREATE_KBI_FAILED = 61430,
  IDS_MEMORY_ALLOCATION_ERROR = 223,
  IDS_CIK_SENT = 61418,
  IDS_ALREADY_REGISTERED = 62229,
  IDS_BOX_BLACK_LISTED = 62262,
  IDS_BOX_NOT_TO_REGISTER = 62308,
  IDS_REQUEST_ABORTED = 62309,
  IDS_FRONT_END_UPDATED = 62444,
  IDS_BOX_NOT_WHITE_LISTED = 62787,
  IDS_BOX_SERIAL_NOT_RECORDABLE = 61992,       // %1 address, %2 serial
  IDS_ANOMALY_SERIAL_NOT_RECORDABLE = 61993,   // %1 title, %2 serial
  IDS_REINSTALL_ZRT_CDROM = 63120,
  IDS_ANOMALY_CARD_REFUSED = 63121,
  IDS_ANOMALY_NO_PERSO_KEYS = 63122,
};

}  // namespace nbx::cikregister
