#pragma once
// What the document asks of the floors above it: the sending runs that carry out its update and
// multi-device commands, the generated-classes list, the frame's part of the selective display (the
// views rebuilt, the family buttons), and the frame's task windows, object windows, title, cursor
// and rights that the update, device and backup commands use. The console's composition root
// installs the shell's host; the default answers as if none of them were there (no run, nothing
// shown). Tests install one for a scope with ScopedDocumentHost. Qt-free.
#include <cstdint>
#include <string>

#include "platform/base/scoped.h"

class CQuendalDocument;
class CQuendalTasks;
class CQuendalTasksDialog;
class CVpnClassList;
struct SDeviceTaskRequest;
struct UpdateRunParameters;

class CDocumentHost {
 public:
  virtual ~CDocumentHost() = default;

  // ---- the sending runs
  // Whether a sending run is there (the commands that need one stay disabled without it).
  virtual bool HasSendingRuns() { return false; }
  // Version requests then configuration sending to every device of the block, or to its single
  // device; both fill SucceededDevices and FailedDevices. By default every device the run would send
  // to fails with a task message saying that the sending is not part of the program.
  virtual void SendConfigurationToAllDevices(UpdateRunParameters* params);
  virtual void SendConfigurationToOneDevice(UpdateRunParameters* params);
  // Runs a multi-device request (the polling before an action): non-zero when the run's procedure
  // returned 0. By default nothing runs and the answer is 0.
  virtual int RunMultiDeviceTasks(CQuendalTasksDialog* /*dialog*/, CQuendalDocument* /*document*/,
                                  SDeviceTaskRequest* /*request*/, int /*show*/) {
    return 0;
  }

  // ---- the classes computing phase
  // The generated-classes list, shown until the operator answers: 1 to send, 2 to cancel the run.
  // By default nothing is shown and the run goes on.
  virtual int ShowClassList(CQuendalTasks* /*tasks*/, CVpnClassList* /*list*/) { return 1; }

  // ---- the key distribution over the card slots
  // Runs the distribution on its worker thread with its progress window, the main window disabled
  // while messages keep moving: 1 when every phase succeeded. By default nothing runs and the answer
  // is 0.
  virtual int RunKeyDistribution() { return 0; }

  // ---- the selective display
  // Rebuilds the active pair of views from the devices' displayed flags and selects again the item
  // that was selected (or the root).
  virtual void RebuildSelectiveDisplayViews() {}
  // The frame's family buttons, by slot: added or shown with the text, renamed, unchecked and
  // hidden, checked alone.
  virtual void ShowDisplayFamilyButton(int /*slot*/, const std::string& /*name*/) {}
  virtual void RenameDisplayFamilyButton(int /*slot*/, const std::string& /*name*/) {}
  virtual void HideDisplayFamilyButton(int /*slot*/) {}
  virtual void CheckDisplayFamilyButton(int /*slot*/) {}

  // ---- the trap link
  // The CIK and Register requests being processed in the trap table; none by default (no link).
  virtual int CountProcessingTrapRequests() { return 0; }

  // ---- the frame, for the update and device commands
  // The task windows (none by default: the commands then do nothing).
  virtual CQuendalTasksDialog* GetUpdateTasksDialog() { return nullptr; }
  virtual CQuendalTasksDialog* GetUpdateAtTasksDialog() { return nullptr; }
  // Before a run: the window's log-file name prefix, Reset, Stop enabled, shown and repainted.
  virtual void PrepareTaskWindow(CQuendalTasksDialog* /*window*/, const std::string& /*logPrefix*/) {}
  virtual int IsTaskWindowVisible(CQuendalTasksDialog* /*window*/) { return 0; }
  // The run marked completed, then the window hidden when visible, else shown.
  virtual void ToggleTaskWindow(CQuendalTasksDialog* /*window*/) {}
  // 6 (Yes) when every object window was closed, 7 (No) when the user kept them; by default none
  // is open.
  virtual int CloseAllObjectWindows(int /*quiet*/) { return 6; }
  // The main window's title with the extra text (none: the plain title); by default through the
  // application's frame link.
  virtual void BuildWindowTitle(const std::string& extra);
  // Non-zero when the logged-in user holds the command's right (the rights table by default).
  virtual int CheckCommandUIRight(unsigned commandId);
  // The date dialog of "Update at...": IDOK once it stored the chosen moment in `date`. Without it
  // (the default) the commands that need it stay disabled.
  virtual bool HasUpdateAtDateDialog() { return false; }
  virtual int ShowUpdateAtDateDialog(std::int64_t& /*date*/) { return 2; }

  // ---- the frame, for the manager backup commands
  // The frame's wait cursor with its busy flag (wait), or the arrow cursor; none by default.
  virtual void SetFrameCursor(bool /*wait*/) {}
  // Non-zero when the logged-in user holds the right of a backup command; by default through the
  // users and rights library with the command's right number.
  virtual int CheckBackupCommandRight(unsigned commandId);

  // ---- the probe log
  // A text of the document's probe points (the application writes it only while "ActiveProbePoints"
  // is on); by default nothing is written.
  virtual void WriteProbeLog(const std::string& /*text*/) {}

  // ---- the script commands
  // The confirmation of a single script import (dialog 248): IDOK (1) to import; by default IDCANCEL
  // (2), and nothing is imported.
  virtual int ConfirmScriptImport(const std::string& /*fileName*/) { return 2; }
};

// The host in force: a default one until one is installed.
CDocumentHost& DocumentHost();
// Installs `host` (not owned); null restores the default. Returns the previous one (null for the
// default).
CDocumentHost* SetDocumentHost(CDocumentHost* host);

using ScopedDocumentHost = nbx::ScopedInstall<CDocumentHost, SetDocumentHost>;
