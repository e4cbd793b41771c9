#pragma once
// The parts of the shell around the main frame that other folders reach: the document's command
// target on the frame's route, the application's command target, the scheduled-update check the
// timer runs, the object windows, the processing mode and the background activity monitor. Qt-free.
#include <cstdint>
#include <functional>
#include <string>

#include "app/apphost.h"
#include "platform/ui/frame.h"

// The document's commands on the frame's route (the document's command handlers register here).
class CFrameDocumentTarget : public nbx::ui::CmdTarget {
 public:
  CFrameDocumentTarget();
};
nbx::ui::CmdTarget& DocumentCommandTarget();

// The application's commands: About, LKC2 migration, journal options and information, the monitor.
class CQuendalAppCommands : public nbx::ui::CmdTarget {
 public:
  CQuendalAppCommands();
  bool OnCmdMsg(int id, nbx::ui::CmdUI* ui) override;
};
// Further application handlers (the Register/CIK lists, ...) register on this target.
nbx::ui::CmdTarget& AppCommandTarget();

// The check timer 2010 runs: the document's scheduled-update check, quietly.
void CheckScheduledUpdateAtQuietly();

// Closes every open object window (without asking when `noQuestion` is 1); 6 (Yes) when all closed.
// When windows are open and it may ask, 62316 asks first; No leaves them open and gives 7 (No).
int CloseAllObjectWindows(int noQuestion);
// The kinds of object windows (app/apphost.h) that CloseAllObjectWindows closes and
// RefreshObjectWindows refreshes, in this order; each registered once by the composition root.
enum EObjectWindowKind : int {
  ObjectWindowObjects = 1,        // the objects' sheets and display windows
  ObjectWindowVrrpGroups = 2,     // the VRRP groups management windows
  ObjectWindowTrapRequests = 3,   // the Register and CIK request windows (not counted)
  ObjectWindowDevicesWithoutBaseKey = 4,
  ObjectWindowSmartcardRegeneration = 5,
};
void RegisterObjectWindowKind(int kind, CObjectWindowKind* windows);
// Refreshes the open windows of every counted kind (kind 0), or of one kind; nothing while a
// configuration is being opened or the document is emptying its views.
void RefreshObjectWindows(int kind = 0);
// 0 with the LKC4 card, else the card generation the card library reports.
int GetCryptoCardType();

// The task-list windows: made by the frame's creation (false when one cannot be made), their log
// paths stored back and saved, and deleted, by its destruction.
bool CreateTaskWindows(void* frame);
void DestroyTaskWindows();
// The application's log-path entries (the order of kTaskLogPathNames; the twenty-first lives for the
// run only), and a getter and a setter per entry named after its Settings value.
std::string GetTaskLogPath(int entry);
void SetTaskLogPath(int entry, const std::string& path);
#define NBX_TASK_LOG_PATH(Name, entry)                                                 \
  inline std::string Get##Name##LogPath() { return GetTaskLogPath(entry); }            \
  inline void Set##Name##LogPath(const std::string& path) { SetTaskLogPath(entry, path); }
NBX_TASK_LOG_PATH(Update, 0)
NBX_TASK_LOG_PATH(UpdateAllWithNewKeys, 1)
NBX_TASK_LOG_PATH(Polling, 2)
NBX_TASK_LOG_PATH(GetVersion, 3)
NBX_TASK_LOG_PATH(ChangeSystemKeysAt, 4)
NBX_TASK_LOG_PATH(ChangeBaseKeys, 5)
NBX_TASK_LOG_PATH(YrtAudit, 6)
NBX_TASK_LOG_PATH(ZephSoftwareDownload, 7)
NBX_TASK_LOG_PATH(ZephSoftwareApply, 8)
NBX_TASK_LOG_PATH(Patchwell, 9)
NBX_TASK_LOG_PATH(ZephRegister, 10)
NBX_TASK_LOG_PATH(HalvexRegister, 11)
NBX_TASK_LOG_PATH(MorlRegister, 12)
NBX_TASK_LOG_PATH(StartRestartSecureAdmin, 13)
NBX_TASK_LOG_PATH(FrontEndUpdate, 14)
NBX_TASK_LOG_PATH(ApplyRoutes, 15)
NBX_TASK_LOG_PATH(UpdateAt, 16)
NBX_TASK_LOG_PATH(UpdateOCSPCertificates, 17)
NBX_TASK_LOG_PATH(UpdatePackages, 18)
NBX_TASK_LOG_PATH(MultipleUpdate, 19)
NBX_TASK_LOG_PATH(UpdateSNATByDSCPConfigurations, 20)
#undef NBX_TASK_LOG_PATH

// The ZOD keys status window (the LKC4 variant with that card); false when it cannot be made.
bool CreateZodNotificationWindow(void* frame);

// The processing window around long operations.
void ShowProcessingDialog();
void HideProcessingDialog();
void BeginProcessingMode();
void EndProcessingMode();
// The main window shown restored, raised and active.
void RestoreMainFrame();
// The modeless windows of the start-up (their parent the desktop).
bool CreateProcessingDialog();
bool CreateBackgroundMonitor();
// The background activity monitor through the application.
void AddBackgroundActivity(std::uint32_t key, int type, std::uint32_t address, const std::string& name,
                           const std::string& parameters);
void RemoveBackgroundActivity(std::uint32_t key);
int GetBackgroundActivityCount();
void ShowBackgroundActivityMonitor();

// The start-up's steps around the frame (its document, frame and model host) and their release.
void FinishStartupConfiguration();
void ReleaseStartupFrame();
