#pragma once
// The resource ids of the report library's management sheet: its controls, in number order. Its
// texts live with its template. Qt-free.

namespace dravit {

enum : int {
  IDC_OK = 1,
  IDC_CANCEL = 2,
  IDC_SCOPES = 1001,      // list of the scopes
  IDC_SEVERITY = 1002,    // threshold of the selected scope
  IDC_DEST_FILE = 1003,   // threshold of its log file
  IDC_DEST_BOX = 1004,    // threshold of its dialog box
  IDC_LOG_FOLDER = 1005,  // where logs and ".dvc" files are kept
};

}  // namespace dravit
