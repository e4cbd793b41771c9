#pragma once
// Ids of the sheets library: templates, controls and strings.

enum : int {
  IDD_DISPLAY_CLIENT_PASSWORD = 215,
  IDD_DISPLAY_CLIENTS_PASSWORDS = 216,
  IDD_CLIENT_GROUP_MIGRATION_302 = 296,
  IDC_CLIENT_PASSWORD = 1312,
  IDC_CLIENTS_PASSWORDS_LIST = 1316,
  IDC_MIGRATION_WDX_PROVIDER = 1552,
};

enum : unsigned {
  IDS_SHEETS_COLUMN_CLIENT = 244,
  IDS_SHEETS_COLUMN_PASSWORD = 245,
};

inline constexpr const char* kSheetsStrings = "nbx_sheets";
