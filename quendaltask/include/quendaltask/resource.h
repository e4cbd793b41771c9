#pragma once
// The resource ids of the task list library: its templates (IDD_) and controls (IDC_), in number
// order; its strings are in src/strings.h. Qt-free.

namespace quendaltask {

// ---- templates
enum : int {
  IDD_MESSAGES_PAGE = 10000,
  IDD_TASKS_PAGE = 10001,
  IDD_ZOOM = 10002,
  IDD_TASKS = 10003,
};

// ---- controls
enum : int {
  IDC_CLOSE = 1,
  IDC_STOP = 2,
  IDC_DETAILS = 1001,
  IDC_SHEET_PLACEHOLDER = 1002,
  IDC_MESSAGES = 1004,
  IDC_PROGRESS = 1005,
  IDC_SEPARATOR = 1006,
  IDC_COMPLETED_TASKS = 1007,
  IDC_STATUS = 1008,
  IDC_ZOOM_TEXT = 1008,
  IDC_TASKS = 1009,
  IDC_ERRORS_WARNINGS = 1047,
  IDC_WRITE_TO_FILE = 1648,
};

}  // namespace quendaltask
