#pragma once
// Ids of the console's strings that the application shell uses by name.

enum : unsigned {
  IDS_WAIT_FAILED = 120,
  IDS_CANNOT_OPEN_CRYPTO_SESSION = 140,
  IDS_UNSUPPORTED_OPTION = 144,
  IDS_MAKER = 256,
  IDS_PRODUCT = 257,
  IDS_WINDOW_POSITION = 545,
  IDS_COLORS = 546,
  IDS_CLIENTS_IPSEC_SUPPORT = 548,
  IDS_LOGGED_AS = 610,
  IDS_ZOD_MODE = 720,
  IDS_FULL_IPSEC_DR_MODE = 725,
  IDS_FILE_ERROR_FIRST = 61234,  // causes 1 to 14: 61234 to 61247
  IDS_CREATE_DIRECTORY_FAILED = 61408,
  IDS_RELEASE_MUTEX_FAILED = 62528,
  IDS_WAIT_TIMEOUT = 62600,
  IDS_BEGIN_THREAD_FAILED = 62748,
  IDS_CALMERBY_PRODUCT = 62808,
  IDS_ZRT_KEYS_VALUE = 62812,
  IDS_INSTALLED_SECTION = 62813,
  IDS_APP_TITLE = 57344,
};

// The module name of the console's string table.
inline constexpr const char* kConsoleStrings = "nbx";
