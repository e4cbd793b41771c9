#pragma once
#include <string>
// Template, control and string ids of the registration dialogs.
namespace nbx::registration {

inline constexpr const char* kDialogModule = "nbx_registration_dialogs";

enum : unsigned {
  IDD_REMOVE_CIKREG_ANOMALIES = 324,
  IDD_TRAP_ENTRIES = 372,
  IDD_DEVICE_BLACK_LIST = 282,

  IDC_REMOVE_LIST = 1632,
  IDC_REMOVE_QUESTION = 1633,
  IDC_TRAP_ENTRIES_LIST = 1684,
  IDC_TRAP_ENTRIES_REFRESH = 1685,
  IDC_TRAP_ENTRIES_COUNTER = 1686,
  IDC_TRAP_ENTRIES_LISTED = 1687,

  IDS_TRAP_ENTRIES_COLUMNS = 62737,
  IDS_REMOVE_COLUMNS = 62292,
  IDS_TRAP_ENTRIES_COUNTER = 63120,
  IDS_TRAP_ENTRIES_LISTED = 63121,
  IDS_REMOVE_CIK_ANOMALIES = 63122,
  IDS_REMOVE_CIK_REQUESTS = 63123,
  IDS_REMOVE_REGISTER_REQUESTS = 63124,
  IDS_REMOVE_REQUESTS_QUESTION = 63125,
};

std::string DialogString(unsigned id);

// The operation kind under which the one trap-table display is registered.
inline constexpr int kTrapEntriesOperation = 10;

}  // namespace nbx::registration
