#pragma once
// The cancellation of a scheduled change of the systems keys: every concerned device of the
// topology is sent a change date of "cancel"; one task row per device; the answers come to a
// hidden window ("CancelChangeKeysAtWindow") that lives until the last one is handled. Runs on the
// task list's worker thread. Free of Qt.
#include <string>

#include "platform/win/win.h"

class CQuendalTasks;
class CVpnDevice;
class CXelTreeItem;

enum : nbx::win::UINT {
  WM_CANCEL_KEYS_NOT_SENT = 1048,  // lParam the device
  WM_CANCEL_KEYS_ANSWER = 1049,    // wParam the exchange's slot, lParam the device
};

// One device of the cancellation.
class CVpnCancelChangeKeysAt {
 public:
  CVpnCancelChangeKeysAt(CVpnDevice* device, CQuendalTasks* tasks);
  // 1 when the request went out, else 0 (no local manager, or box 184 after a local error).
  int SendCancel(CVpnDevice* device, CQuendalTasks* tasks);
  unsigned m_task;
  bool m_sent = false;  // a device met twice in the walk is sent once
};

class CCancelChangeKeysAt {
 public:
  explicit CCancelChangeKeysAt(CQuendalTasks* tasks);
  ~CCancelChangeKeysAt();
  CCancelChangeKeysAt(const CCancelChangeKeysAt&) = delete;
  CCancelChangeKeysAt& operator=(const CCancelChangeKeysAt&) = delete;
  void All_CancelChangeKeysAt(CQuendalTasks* tasks);
};

// The task procedure of the cancel command: clears operation 1's latest results and the scheduled
// change date, then runs the cancellation with its texts; 0.
unsigned RunCancelChangeKeysAt(CQuendalTasks* tasks);

// The program-wide answers window, null when none exists.
nbx::win::HWND GetCancelChangeKeysAtWindow();
// The entries of the cancellation map.
std::size_t GetCancelChangeKeysAtCount();
bool HasCancelChangeKeysAtEntry(const std::string& deviceName);

// Walk callbacks of the selection and the sending (1: go on), and the sending worker (0, or -1
// after box 624 when the walk failed).
int SelectCancelKeysDevice(CXelTreeItem* start, CXelTreeItem* item, void* tasks);
int SendCancelKeysToDevice(CXelTreeItem* start, CXelTreeItem* item, void* tasks);
nbx::win::DWORD SendCancelKeysJob(void* tasks);
