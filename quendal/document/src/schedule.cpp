// The scheduled updates ("Update at...", "Update all at...", their retry, cancel and latest
// results), the schedule checks that the device commands run first, the key change at a date, the
// enabling of the update commands, and the pumping wait for a worker thread.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/resource.h"
#include "document/devicetasks.h"
#include "document_internal.h"
#include "document/document.h"
#include "document/host.h"
#include "document/modelhost.h"
#include "document/resource.h"
#include "document/update.h"
#include "dravit/dravit.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/time.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"

namespace win = nbx::win;

namespace {

// The update and key change numbers also select the retry list that GetRetryList returns.
constexpr int kUpdateAtOperation = 12;
constexpr int kCancelUpdateAtOperation = 13;
constexpr int kChangeKeysAtOperation = 1;

void MarkScheduleDocumentModified() {
  if (CQuendalDocument* d = ProgramDocument()) d->SetModifiedFlag(1);
}

}  // namespace

// The seconds are the fixed text "00", not taken from the date: a date at 10:15:42 is shown as
// 10:15:00.
std::string FormatScheduleDate(std::int64_t date, bool withSeconds) {
  return FormatSuffixedDate(date, withSeconds ? " %Y, %H:%M:00" : " %Y, %H:%M");
}

// ---- the update-at schedule ---------------------------------------------------------------------

int RefreshScheduledUpdateAt(std::string& dateText) {
  const std::int64_t now = nbx::time::now();
  const std::int64_t date = GetDocumentValues().updateAtDate;
  // A negative date means that no update is scheduled. The result 1 tells the caller that the way
  // is free; dateText is filled only on the path that returns 0.
  if (date < 0) {
    DocumentHost().BuildWindowTitle("");
    return 1;
  }
  if (now < date) {
    dateText = FormatScheduleDate(date, false);
    DocumentHost().BuildWindowTitle(ConsoleText::text(IDS_UPDATE_AT_TITLE) + dateText);
    return 0;
  }
  // The date has been reached, so the schedule is over. Merely asking for the state thus resets
  // the date, the devices' deferred flags and the retry list.
  ClearScheduledUpdateAt();
  return 1;
}

// Returns 1 when no update is pending. A quiet call is still useful for its side effect, since it
// clears a schedule whose date has passed.
int CheckScheduledUpdateAt(int quiet) {
  std::string dateText;
  const int clear = RefreshScheduledUpdateAt(dateText);
  if (!clear && !quiet) MessageBoxId1(IDS_UPDATE_AT_PENDING, dateText, nbx::ui::kMbIconError);
  return clear;
}

// Ends the schedule, whether it was cancelled or its date has passed. The retry list must still be
// filled while the devices are walked, because it decides which of them get their flags restored;
// it is emptied only afterwards.
void ClearScheduledUpdateAt() {
  GetDocumentValues().updateAtDate = -1;
  MarkScheduleDocumentModified();
  CRetryList& retry = GetRetryList(kUpdateAtOperation);
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* d : *devices) {
      // Restoring has to come before clearing, as the deferred flags are what is being restored. A
      // device that is not on the retry list only has them cleared.
      if (std::find(retry.begin(), retry.end(), d) != retry.end()) d->RestoreDeferredFlags();
      d->ClearDeferredFlags();
    }
  if (!retry.empty()) {
    retry.clear();
    MarkScheduleDocumentModified();
  }
  if (CQuendalDocument* doc = ProgramDocument()) {
    doc->UpdateAllViews(1);
    doc->SaveModified();
  }
  DocumentHost().BuildWindowTitle("");
}

namespace {

// Uninstalled, transparent or hidden by the selective display.
bool IsOutOfScheduleReach(CVpnDevice* d) { return !d->IsInstalled() || !d->IsDisplayed(); }

}  // namespace

// Collects the devices in the order of the tree walk; items whose object is not a CVpnDevice are
// skipped, and a null root gives an empty list. The pointers are borrowed from the tree, so the
// list must not outlive its devices.
std::vector<CVpnDevice*> DevicesBelow(CXelTreeItem* root) {
  std::vector<CVpnDevice*> out;
  if (!root) return out;
  root->WalkSubtree(
      [](CXelTreeItem*, CXelTreeItem* item, void* list) {
        if (auto* d = dynamic_cast<CVpnDevice*>(item->GetObject()))
          static_cast<std::vector<CVpnDevice*>*>(list)->push_back(d);
        return 1;
      },
      0x20000 | 1, &out);
  return out;
}

// Returns 0 at the first device that is installed, registered, displayed and modified. A modified
// device that fails one of the other three conditions does not block the command.
int CheckNoModifiedDevice(int quiet) {
  for (CVpnDevice* d : DevicesBelow(GetDomainViewRootItem()))
    if (d->IsInstalled() && d->CheckKeysAndRegistration(1) && d->IsDisplayed() && d->IsModified(0)) {
      if (!quiet) MessageBoxId(IDS_DEVICES_MODIFIED_NOT_ALLOWED, nbx::ui::kMbIconError);
      return 0;
    }
  return 1;
}

// ---- the key change at a date ---------------------------------------------------------------------

int IsChangeKeysAtPending() {
  // A date that has been reached but not yet applied does not count as pending.
  // CheckScheduledChangeKeysAt therefore applies a due change before it asks.
  const std::int64_t date = GetDocumentValues().changeKeysAtDate;
  return date >= 0 && nbx::time::now() < date ? 1 : 0;
}

// Commits the next keys of the systems, Zeph devices and Yrt objects together once the date is
// reached. It does nothing before that date or when the date is negative, so it can be called at
// any time.
void ApplyDueKeyChange() {
  // This is a reference into the document values, so the assignment of -1 below ends the schedule
  // itself. A second call then returns at once and does not commit the keys again.
  std::int64_t& date = GetDocumentValues().changeKeysAtDate;
  if (date < 0 || nbx::time::now() < date) return;
  if (CVpnSystem::List* systems = GetConfigSystemList())
    for (CVpnSystem* s : *systems) {
      s->GetKd().CommitNextKeys();
      s->GetKa().CommitNextKeys();
    }
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* d : *devices) {
      d->GetKd().CommitNextKeys();
      d->GetKa().CommitNextKeys();
    }
  if (CVpnYrt::List* yrts = GetConfigYrtList())
    for (CVpnYrt* y : *yrts) {
      y->GetKd().CommitNextKeys();
      y->GetKa().CommitNextKeys();
    }
  date = -1;
  GetRetryList(kChangeKeysAtOperation).clear();
  // The keys and the date changed: the configuration is saved with them.
  MarkScheduleDocumentModified();
}

int CheckScheduledChangeKeysAt() {
  ApplyDueKeyChange();
  if (!IsChangeKeysAtPending()) return 1;
  MessageBoxId1(IDS_KEY_CHANGE_PENDING, FormatScheduleDate(GetDocumentValues().changeKeysAtDate, true),
                nbx::ui::kMbIconError);
  return 0;
}

// ---- the scheduled-update commands ------------------------------------------------------------------

namespace {

// Holds the busy flag for the length of a block, so that an early exit or an exception also resets
// it. The flag is not a counter: nesting two scopes would clear it when the inner one ends.
struct BusyScope {
  BusyScope() { UpdateInProgress() = 1; }
  ~BusyScope() { UpdateInProgress() = 0; }
};

void InitUpdateAtRequest(SUpdateAtRequest& request, CVpnBaseManager* manager, SDeviceTaskEntryList* devices,
                         int retry) {
  InitDeviceTaskRequest(request, 1, kUpdateAtOperation, manager->GetAcknowledgementTimeout(),
                        manager->GetNumberOfAttempts(), devices, retry);
  request.updateAtContext = nullptr;
}

void AddScheduleTaskEntry(SDeviceTaskEntryList& list, CVpnDevice* d) { list.push_back(new SDeviceTaskEntry{d, 0}); }

std::int64_t ScheduleJournalDate(std::int64_t chosen) { return chosen != 0 ? chosen : nbx::time::now(); }

bool AskScheduleQuestion(unsigned id) {
  return MessageBoxId(id, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) == nbx::ui::kIdYes;
}

}  // namespace

void CQuendalDocument::OnUpdateAt() {
  UpdateModifiedOnly = 1;
  RunUpdateAt();
}

void CQuendalDocument::OnUpdateAllAt() {
  UpdateModifiedOnly = 0;
  RunUpdateAt();
}

// Common body of both commands; UpdateModifiedOnly, set by the caller, decides whether unmodified
// devices are left out. The date is chosen first, then the devices are filtered, and the tasks run
// last under the busy flag.
void CQuendalDocument::RunUpdateAt() {
  CXelTreeItem* root = GetTopologyViewRootItem();
  CDocumentHost& hooks = DocumentHost();
  GetDocumentServices().SetActiveView(1);
  // The tests stop at the first refusal, so object windows are closed only once no schedule, key
  // change or other operation stands in the way. A pending update blocks a new one here, before
  // the dialog could replace its date.
  if (!CheckScheduledUpdateAt(0) || !CheckScheduledChangeKeysAt() || IsDeviceOperationInProgress() ||
      IsBackgroundOperationRunning() || hooks.CloseAllObjectWindows(0) == nbx::ui::kIdNo || UpdateInProgress())
    return;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) return;
  if (hooks.ShowUpdateAtDateDialog(GetDocumentValues().updateAtDate) != nbx::ui::kIdOk) return;
  WriteDocumentProbeLog("BEGIN : Update At");
  // Here a result of 1 means there is nothing left to wait for. If 10:00 was chosen and the dialog
  // is confirmed at 10:01, the check clears the schedule and the run ends without contacting a
  // device.
  if (CheckScheduledUpdateAt(1)) {
    WriteDocumentProbeLog("END   : Update At");
    return;
  }
  const auto passedOver = [](CVpnDevice* d) { return (UpdateModifiedOnly && !d->IsModified()) || IsOutOfScheduleReach(d); };
  const std::vector<CVpnDevice*> devices = DevicesBelow(root);
  // One unregistered device is enough to ask, and the break keeps the question from being repeated
  // for the next ones. A refusal also drops the date that was just chosen.
  for (CVpnDevice* d : devices) {
    if (passedOver(d) || d->CheckKeysAndRegistration(1)) continue;
    if (!AskScheduleQuestion(IDS_SOME_DEVICES_NOT_REGISTERED)) {
      ClearScheduledUpdateAt();
      WriteDocumentProbeLog("END   : Update At");
      return;
    }
    break;
  }
  SDeviceTaskEntryList entries;
  // Unregistered devices are left out silently, as the user has agreed to that above.
  for (CVpnDevice* d : devices)
    if (!passedOver(d) && d->CheckKeysAndRegistration(1)) AddScheduleTaskEntry(entries, d);
  SUpdateAtRequest request;
  InitUpdateAtRequest(request, manager, &entries, 0);
  SucceededDevices.clear();
  FailedDevices.clear();
  // The date chosen for this run: a failed run clears UpdateAtDate before the journal is written.
  const std::int64_t chosen = GetDocumentValues().updateAtDate;
  int ok = 0;
  {
    BusyScope busy;
    ok = RunMultiDeviceTasks(hooks.GetUpdateAtTasksDialog(), this, &request, 1);
    // The request points at entries, so they may be freed only after the tasks have run, and the
    // request must not be used again after this line.
    FreeDeviceTaskEntries(entries);
    JournalUpdateDevicesAt(manager, ScheduleJournalDate(chosen), UpdateModifiedOnly, FailedDevices, SucceededDevices);
  }
  UpdateAllViews(1);
  if (!ok || SucceededDevices.empty()) CheckScheduledUpdateAt(1);
  WriteDocumentProbeLog("END   : Update At");
}

void CQuendalDocument::OnRetryUpdateAt() {
  CDocumentHost& hooks = DocumentHost();
  // If the date has passed, this call empties the retry list too, and the command then ends with
  // the message that there is no device to act on.
  CheckScheduledUpdateAt(1);
  CRetryList& retry = GetRetryList(kUpdateAtOperation);
  if (retry.empty()) {
    MessageBoxId(IDS_NO_DEVICE_TO_ACT_ON, nbx::ui::kMbIconWarning);
    return;
  }
  // A retry does not start while a registered, visible device carries modifications, unlike a
  // first run, which may be there to send them.
  if (!CheckNoModifiedDevice(0) || IsDeviceOperationInProgress() || IsBackgroundOperationRunning() ||
      hooks.CloseAllObjectWindows(0) == nbx::ui::kIdNo)
    return;
  GetDocumentServices().SetActiveView(1);
  if (UpdateInProgress()) return;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager || !AskScheduleQuestion(IDS_RETRY_UPDATE_AT_QUESTION)) return;
  // Looks at the whole retry list before asking, so the question comes at most once. If the user
  // agrees, the devices concerned are skipped when the entries are built.
  const bool someUnreachable = std::any_of(retry.begin(), retry.end(), [](CZephDevice* d) {
    return IsOutOfScheduleReach(d) || !d->CheckKeysAndRegistration(1);
  });
  if (someUnreachable && !AskScheduleQuestion(IDS_SOME_DEVICES_NOT_REGISTERED)) return;
  SucceededDevices.clear();
  FailedDevices.clear();
  const std::int64_t chosen = GetDocumentValues().updateAtDate;
  {
    BusyScope busy;
    WriteDocumentProbeLog("BEGIN : Retry Update At");
    SDeviceTaskEntryList entries;
    for (CZephDevice* d : retry)
      if (!IsOutOfScheduleReach(d) && d->CheckKeysAndRegistration(1)) AddScheduleTaskEntry(entries, d);
    SUpdateAtRequest request;
    InitUpdateAtRequest(request, manager, &entries, 1);
    RunMultiDeviceTasks(hooks.GetUpdateAtTasksDialog(), this, &request, 1);
    FreeDeviceTaskEntries(entries);
    JournalRetryUpdateDevicesAt(ScheduleJournalDate(chosen), FailedDevices, SucceededDevices);
  }
  UpdateAllViews(1);
  WriteDocumentProbeLog("END   : Retry Update At");
}

void CQuendalDocument::OnCancelUpdateAt() {
  CDocumentHost& hooks = DocumentHost();
  if (IsDeviceOperationInProgress() || IsBackgroundOperationRunning()) return;
  GetDocumentServices().SetActiveView(1);
  if (UpdateInProgress() || !GetLocalManager(0) || hooks.CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  CVpnBaseManager* manager = GetLocalManager(1);
  if (!AskScheduleQuestion(IDS_CANCEL_UPDATE_AT_QUESTION)) return;
  WriteDocumentProbeLog("BEGIN : Cancel Update At");
  const std::vector<CVpnDevice*> devices = DevicesBelow(GetTopologyViewRootItem());
  // Asks once, as in RunUpdateAt, but a refusal here leaves the schedule as it is. Whether a
  // device is modified plays no part: the cancellation goes to each registered device within
  // reach.
  for (CVpnDevice* d : devices) {
    if (IsOutOfScheduleReach(d) || d->CheckKeysAndRegistration(1)) continue;
    if (!AskScheduleQuestion(IDS_SOME_DEVICES_NOT_REGISTERED)) {
      WriteDocumentProbeLog("END   : Cancel Update At");
      return;
    }
    break;
  }
  SucceededDevices.clear();
  FailedDevices.clear();
  {
    BusyScope busy;
    SDeviceTaskEntryList entries;
    for (CVpnDevice* d : devices)
      if (!IsOutOfScheduleReach(d) && d->CheckKeysAndRegistration(1)) AddScheduleTaskEntry(entries, d);
    SDeviceTaskRequest request;
    InitDeviceTaskRequest(request, 1, kCancelUpdateAtOperation, manager->GetAcknowledgementTimeout(),
                          manager->GetNumberOfAttempts(), &entries, 0);
    const int ok = RunMultiDeviceTasks(hooks.GetUpdateTasksDialog(), this, &request, 1);
    FreeDeviceTaskEntries(entries);
    // The schedule is dropped only when the task run returns 1. Otherwise the date and the retry
    // list stay, and the cancellation can be tried again.
    if (ok == 1) ClearScheduledUpdateAt();
  }
  UpdateAllViews(1);
  WriteDocumentProbeLog("END   : Cancel Update At");
  JournalCancelUpdateDevicesAt(FailedDevices, SucceededDevices);
}

void CQuendalDocument::OnLatestUpdateAtResults() {
  if (CQuendalTasksDialog* w = DocumentHost().GetUpdateAtTasksDialog()) DocumentHost().ToggleTaskWindow(w);
}

// Returns 1 to enable the command and 0 to grey it. Commands that act on devices need the whole
// topology on display, since a selective display would hide some of the devices concerned.
int CQuendalDocument::OnUpdateUpdateCommand(unsigned commandId, int* checked) {
  CDocumentHost& hooks = DocumentHost();
  // Reset before the first return, so that a refused command does not keep an old check mark. The
  // pointer may be null.
  if (checked) *checked = 0;
  if (IsConfigurationNotReady() || !hooks.CheckCommandUIRight(commandId)) return 0;
  switch (commandId) {
    case ID_DEVICES_UPDATE:
    case ID_DEVICES_UPDATE_ALL:
      return IsWholeTopologyDisplayed();
    case ID_DEVICES_UPDATE_NEW_KEYS:
      return IsWholeTopologyDisplayed() && !IsFullIPsecDRMode() ? 1 : 0;
    case ID_UPDATE_AT:
    case ID_UPDATE_ALL_AT:
      return IsWholeTopologyDisplayed() && DocumentHost().HasSendingRuns() && hooks.HasUpdateAtDateDialog() ? 1 : 0;
    case ID_UPDATE_AT_RETRY:
    case ID_UPDATE_AT_CANCEL:
      return IsWholeTopologyDisplayed() && DocumentHost().HasSendingRuns() ? 1 : 0;
    // The results window only shows what has been done, so it stays available under a selective
    // display. The check mark follows the visibility of the window.
    case ID_UPDATE_AT_LATEST_RESULTS: {
      CQuendalTasksDialog* w = hooks.GetUpdateAtTasksDialog();
      if (checked && w) *checked = hooks.IsTaskWindowVisible(w);
      return w ? 1 : 0;
    }
    default:
      return 0;
  }
}

// ---- the pumping wait ---------------------------------------------------------------------------------

int WaitForThreadEnd(win::WinThread* thread) {
  // Waits without freezing the interface by handling messages between the waits. On success the
  // thread object is deleted here, so the caller must not touch its pointer again.
  if (!thread) return 0;
  win::HANDLE handle = thread->m_hThread;
  for (;;) {
    win::MSG msg;
    win::WinThread* self = win::CurrentThread();
    // The queue is emptied before each wait, because MsgWaitForMultipleObjects does not wake for
    // input that an earlier peek has already seen. PM_NOREMOVE leaves the message in place for
    // PumpMessage to fetch; a result of 0 from it ends the loop.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE))
      if (!self || !self->PumpMessage()) break;
    const win::DWORD r = win::MsgWaitForMultipleObjects(1, &handle, 0, win::INFINITE, win::QS_ALLINPUT);
    if (r == win::WAIT_OBJECT_0) {
      delete thread;
      return 0;
    }
    // With one handle, index 0 is the thread and index 1 means new input: go round again and
    // handle it.
    if (r == win::WAIT_OBJECT_0 + 1) continue;
    // Any other result means the wait itself failed, and the program stops after reporting it.
    // WAIT_FAILED, 0xFFFFFFFF, appears as -1 in the text because of the cast.
    std::string text;
    FormatStringNumber(text, IDS_WAIT_FAILED, static_cast<int>(r));
    ReportRecord(DRAVIT_ERROR, "updateutils", __LINE__, "WaitForThreadEnd() : " + text);
    nbx::ui::messageBox(text, nbx::ui::kMbIconError, AppTitle());
    std::abort();
  }
}
