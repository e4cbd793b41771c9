#pragma once
// What the subsystems ask of the shell around them: the main window as the parent of their
// dialogs, the task-list windows their runs report in, the object windows closed before an operation, the rows of the background activity
// monitor, the selection of an object in the topology view and the end of the process. The shell installs its own host; the default answers as if there were no shell (no main
// window, nothing open, no monitor). Tests install one for a scope with ScopedAppHost. Qt-free.
#include <cstdint>
#include <string>

#include "platform/base/scoped.h"

class CQuendalTasksDialog;
class QWidget;

// The shell's task-list windows, by their index in its creation order.
enum ETaskWindow : int {
  TaskWindowUpdate = 0,
  TaskWindowPolling = 1,
  TaskWindowGetVersion = 2,
  TaskWindowChangeSystemKeysAt = 3,
  TaskWindowChangeBaseKeys = 4,
  TaskWindowZephSoftwareDownload = 6,
  TaskWindowZephSoftwareApply = 7,
  TaskWindowMultipleUpdate = 8,
  TaskWindowPatchwell = 9,
  TaskWindowZephRegister = 10,
  TaskWindowHalvexRegister = 11,
  TaskWindowMorlRegister = 12,
  TaskWindowStartRestartSecureAdmin = 13,
  TaskWindowFrontEndUpdate = 14,
  TaskWindowApplyRoutes = 15,
  TaskWindowUpdateAt = 16,
  TaskWindowOsmalUpdateOcspCertificates = 17,
  TaskWindowUpdateExternalDeviceConfigurations = 18,
  TaskWindowUpdateSnatByDscpConfigurations = 19,
};

class CAppHost {
 public:
  virtual ~CAppHost() = default;
  // The main frame's window (null before it exists).
  virtual QWidget* MainWindow() { return nullptr; }
  // A task-list window of the frame (ETaskWindow), null before the frame made it.
  virtual CQuendalTasksDialog* TaskWindow(int /*index*/) { return nullptr; }
  // Closes every open object window (without asking when `noQuestion` is 1); 6 (Yes) when all
  // closed, 7 (No) when the user kept them open.
  virtual int CloseAllObjectWindows(int /*noQuestion*/) { return 6; }
  // A row of the background activity monitor for a request, and its removal.
  virtual void AddBackgroundActivity(std::uint32_t /*key*/, int /*type*/, std::uint32_t /*address*/,
                                     const std::string& /*name*/, const std::string& /*parameters*/) {}
  virtual void RemoveBackgroundActivity(std::uint32_t /*key*/) {}
  // Selects, in the topology view, the first object whose name matches `text` (whole name or part,
  // with or without the case); 1 when one was found.
  virtual int FindAndSelectObjectInTopology(const std::string& /*text*/, int /*matchCase*/, int /*wholeName*/) {
    return 0;
  }
  // The end of the process with `code` (ExitApplication, once the delegate threads are stopped): a
  // host may unwind from here instead of returning (the console's throws to main on the
  // user-interface thread); when it returns, the process ends with std::exit.
  virtual void EndProcess(int /*code*/) {}
};

// A kind of modeless object window that the shell closes and refreshes with the others; its module
// keeps one for the program.
class CObjectWindowKind {
 public:
  virtual ~CObjectWindowKind() = default;
  virtual bool IsOpen() = 0;
  virtual void Close() = 0;
  virtual void Refresh() = 0;
  // False for a kind whose open windows are closed without being asked about (and not refreshed).
  virtual bool IsCounted() { return true; }
};

// The host in force: a default one until one is installed.
CAppHost& AppHost();
// Installs `host` (not owned); null restores the default. Returns the previous one (null for the
// default).
CAppHost* SetAppHost(CAppHost* host);

using ScopedAppHost = nbx::ScopedInstall<CAppHost, SetAppHost>;
