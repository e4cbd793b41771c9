#pragma once
// The update commands and the scheduled updates: "Update", "Update All", "Update All with new
// keys...", the one-device update, "Update at..." with its retry, cancel and latest results; the
// schedule checks every device command runs first; the device lists of the last multi-device run;
// the entry points that the sending subsystem installs. Free of Qt.
#include <cstdint>
#include <list>
#include <string>

#include "document/updateparams.h"

class CQuendalDocument;
class CQuendalTasks;
class CQuendalTasksDialog;
class CVpnBaseManager;
class CVpnDevice;
namespace nbx::win {
class WinThread;
}

// ---- Program-wide state of the update commands --------------------------------------------------

// The devices the last multi-device run succeeded and failed on: filled by the sending run, emptied
// by the commands before each run, read by the journal writers.
using CDeviceRunList = std::list<CVpnDevice*>;
extern CDeviceRunList SucceededDevices;
extern CDeviceRunList FailedDevices;
// 1: only the modified devices are to be updated.
extern int UpdateModifiedOnly;
// The in-progress flags (the document's operation markers under their command names).
int& UpdateInProgress();
int& NewKeysUpdateInProgress();

// ---- The sending run's entry points ---------------------------------------------------------------

// Version requests then configuration sending to every device of the block, or to the block's single
// device, by the document's host (CDocumentHost); both fill SucceededDevices and FailedDevices.
void SendConfigurationToAllDevices(UpdateRunParameters* params);
void SendConfigurationToOneDevice(UpdateRunParameters* params);

// ---- Task procedures and steps of the runs ----------------------------------------------------------

// The worker-thread procedures of CQuendalTasks::Execute; param is a handle of the run's block.
// 0 success, 1 key generation failed, 2 class generation failed, 3 cancelled.
unsigned UpdateTaskProc(CQuendalTasks* tasks, std::int32_t param);
unsigned UpdateDeviceTaskProc(CQuendalTasks* tasks, std::int32_t param);
unsigned UpdateWithNewKeysTaskProc(CQuendalTasks* tasks, std::int32_t param);
// New Kd and Ka keys for every device and the systems directly behind it, the YRTs' keys wrapped
// anew, namesake systems given the keys of the first of them. 0, or -1 after message 581 (in the
// window of `tasks`; none: reported nowhere).
int GenerateNewSystemKeys(CQuendalTasks* tasks, UpdateRunParameters* params);
// TRUE when no selective-display family is current or the current one is the default "All".
int IsWholeTopologyDisplayed();

// ---- The schedules ------------------------------------------------------------------------------------

// TRUE when no scheduled update blocks an operation; FALSE while one is pending, after 62768 unless
// quiet. Refreshes the title, and ends a schedule whose date has passed.
int CheckScheduledUpdateAt(int quiet);
// The comparison behind it; dateText gets the pending date's text.
int RefreshScheduledUpdateAt(std::string& dateText);
void ClearScheduledUpdateAt();
// FALSE, after 62772 unless quiet, when an installed, registered, displayed device is modified.
int CheckNoModifiedDevice(int quiet);
// Applies a key change that fell due, then FALSE after 639 while one is pending.
int CheckScheduledChangeKeysAt();
int IsChangeKeysAtPending();
// Once ChangeKeysAtDate has passed: every prepared next key blob of the systems, devices and YRTs
// replaces its current blob; the date is cleared and the key change's results emptied.
void ApplyDueKeyChange();
inline void CommitDueScheduledKeysChange() { ApplyDueKeyChange(); }
// "July 02nd 2020, 14:16" (withSeconds: "... 14:16:00"), in local time.
std::string FormatScheduleDate(std::int64_t date, bool withSeconds);
// Waits, dispatching messages, until the thread ends, then deletes it; 0. A failed wait shows 120
// and ends the program.
int WaitForThreadEnd(nbx::win::WinThread* thread);
