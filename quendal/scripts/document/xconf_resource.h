#pragma once
// Template and control ids of the script commands' confirmation dialog, and the ids of the
// commands' texts in the scripts' string table.
#include "../src/resource.h"

enum : int {
  IDD_XCONF = 248,
  IDC_XCONF_MESSAGE = 1383,
  IDC_XCONF_REUSE = 1384,
  IDC_XCONF_REUSE_LABEL = 1585,
};
