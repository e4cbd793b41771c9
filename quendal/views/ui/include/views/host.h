#pragma once
// What the views ask of the main frame: its cursor, window, active view and command routing, and the
// task windows of the runs the views start. The frame installs the shell's host while it has its
// views; the default does nothing and has no windows. Tests install one for a scope with ScopedViewsHost.
#include "platform/base/scoped.h"
class QWidget;
class CQuendalTasksDialog;
class CQuendalTreeView;

// The task windows of the views' pushes of files, profiles, software and routes.
enum class EDeviceTaskWindow {
  MultipleUpdate,                 // the device file pushes ("MultipleUpdate")
  UpdateOcsp,                     // operation 15
  UpdateExternalConfigurations,   // operation 16
  SnatByDscpUpdate,               // operation 17
  ZephSoftwareDownload,
  ZephSoftwareApply,
  DevicesUpdate,
  ApplyRoutes,
};

class CViewsHost {
 public:
  virtual ~CViewsHost() = default;
  virtual void SetFrameCursor(int /*cursorId*/) {}
  virtual void EnableMainWindow(bool /*enable*/) {}
  // Makes the view the frame's active view.
  virtual void ActivateView(CQuendalTreeView* /*view*/) {}
  // One idle pass, so that the command states are current.
  virtual void RunIdle() {}
  virtual QWidget* MainWindow() { return nullptr; }
  // The frame's command routing of a popup's choice.
  virtual void SendCommand(int /*id*/) {}
  // Off while a label is edited, so that keys typed in the edit box are not taken as commands.
  virtual void SetAcceleratorsEnabled(bool /*on*/) {}
  // The frame's active view (null when none) and the task windows of the key changes.
  virtual CQuendalTreeView* ActiveView() { return nullptr; }
  virtual CQuendalTasksDialog* ChangeSystemKeysAtTasksWindow() { return nullptr; }
  virtual CQuendalTasksDialog* ChangeBaseKeysTasksWindow() { return nullptr; }
  // The task window of a file, software or route run.
  virtual CQuendalTasksDialog* TaskWindow(EDeviceTaskWindow) { return nullptr; }
  // The check and correction of the systems' key ids, run on a worker thread: the number corrected
  // (none checked by default).
  virtual int CheckAndCorrectKeyIds() { return 0; }
};

CViewsHost& ViewsHost();
// The previous host; null puts the default back.
CViewsHost* SetViewsHost(CViewsHost* host);

using ScopedViewsHost = nbx::ScopedInstall<CViewsHost, SetViewsHost>;
