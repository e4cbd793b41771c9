#pragma once
// Ids of the document's dialogs.

enum : int {
  IDD_SYSTEM_RULES = 224,
  IDC_SYSTEM_RULES_SOURCE = 1335,
  IDC_SYSTEM_RULES_LIST = 1337,
};
