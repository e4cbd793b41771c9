#pragma once
// Control ids of the configuration sending dialogs that their callers drive.
namespace nbx::sendingdlg {

// The start/restart secure administration dialog's list buttons.
enum : int {
  IDC_SECURIZATION_ADD = 1652,
  IDC_SECURIZATION_REMOVE = 1653,
  IDC_SECURIZATION_ALL = 1654,
  IDC_SECURIZATION_SELECTED = 1655,
};

}  // namespace nbx::sendingdlg
