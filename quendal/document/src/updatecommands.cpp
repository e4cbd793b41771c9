// The update commands: "Update", "Update All", "Update All with new keys..." and the one-device
// update; their runs on the Update task window, the task procedures, the new system keys, and the
// sending run reached through the entry points that the sending subsystem installs.
#include <algorithm>
#include <atomic>
#include <vector>
#include <limits>
#include <map>
#include <string>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "document/classes.h"
#include "document/document.h"
#include "document/host.h"
#include "document/modelhost.h"
#include "document/resource.h"
#include "document/update.h"
#include "document_internal.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "quendaltask/tasks.h"
#include "document/selectivedisplay.h"

CDeviceRunList SucceededDevices;
CDeviceRunList FailedDevices;
int UpdateModifiedOnly = 0;

int& UpdateInProgress() { return GetOperationMarkers().update; }
int& NewKeysUpdateInProgress() { return GetOperationMarkers().newKeysUpdate; }

// ---- hooks and entry points ------------------------------------------------------------------------

namespace {
// The block of the run in progress (one run at a time; Execute's parameter is 32 bits wide).
std::atomic<UpdateRunParameters*> g_runBlock{nullptr};

constexpr std::uint64_t kNoClasses = std::numeric_limits<std::uint64_t>::max();

struct RunBlockScope {
  explicit RunBlockScope(UpdateRunParameters* p) { g_runBlock = p; }
  ~RunBlockScope() { g_runBlock = nullptr; }
};

// Set for the command's length, cleared on every way out.
struct FlagScope {
  explicit FlagScope(int& f) : flag(f) { flag = 1; }
  ~FlagScope() { flag = 0; }
  int& flag;
};
}  // namespace

void CDocumentHost::BuildWindowTitle(const std::string& extra) {
  if (CQuendalApp* app = GetQuendalApp())
    if (app->m_pFrameLink) app->m_pFrameLink->UpdateTitle(extra);
}
int CDocumentHost::CheckCommandUIRight(unsigned commandId) { return ::CheckCommandUIRight(commandId); }


namespace {

// What the sending run would do to the device without the run: the device counts as failed.
void ReportSendingNotBuilt(UpdateRunParameters* p, CVpnDevice* d) {
  if (!d) return;
  FailedDevices.remove(d);
  FailedDevices.push_back(d);
  if (!p->tasks) return;
  const unsigned row = p->tasks->CreateTask(d->GetName(), d->GetAdminAddress(), 100, 1, kTaskStateNone);
  p->tasks->SetTaskState(row, kTaskStateFailed, ConsoleText::text(IDS_SENDING_NOT_BUILT), kTaskLevelError);
}

// The devices the sending run sends to: installed, registered and, for "Update", modified.
bool IsSendingTarget(CVpnDevice* d, int modifiedOnly) {
  if (modifiedOnly && !d->IsModified()) return false;
  return d->IsInstalled() && d->CheckKeysAndRegistration(1);
}

}  // namespace

void SendConfigurationToAllDevices(UpdateRunParameters* p) { DocumentHost().SendConfigurationToAllDevices(p); }
void SendConfigurationToOneDevice(UpdateRunParameters* p) { DocumentHost().SendConfigurationToOneDevice(p); }

void CDocumentHost::SendConfigurationToAllDevices(UpdateRunParameters* p) {
  p->classList->ForEachDevice([&](CVpnDevice* d) {
    if (IsSendingTarget(d, p->modifiedOnly)) ReportSendingNotBuilt(p, d);
    return 1;
  });
}

void CDocumentHost::SendConfigurationToOneDevice(UpdateRunParameters* p) {
  if (p->singleDevice && p->singleDevice->IsInstalled()) ReportSendingNotBuilt(p, p->singleDevice);
}

// ---- task procedures --------------------------------------------------------------------------------

namespace {

UpdateRunParameters* RunBlock() { return g_runBlock.load(); }

// A run ended by a class failure updated none of its devices: they are the run's failed devices,
// which the command's journal record lists.
void MarkRunTargetsFailed(UpdateRunParameters* p, bool oneDevice) {
  auto add = [](CVpnDevice* d) {
    if (std::find(FailedDevices.begin(), FailedDevices.end(), d) == FailedDevices.end()) FailedDevices.push_back(d);
  };
  if (oneDevice) {
    if (p->singleDevice) add(p->singleDevice);
    return;
  }
  for (CVpnDevice* d : DevicesBelow(GetTopologyViewRootItem()))
    if (IsSendingTarget(d, p->modifiedOnly)) add(d);
}

// The classes, then the sending; the failure paths of the one-device run hand Stop back instead of
// ending the run (UpdateDevice ends it after Execute).
unsigned ClassesThenSending(CQuendalTasks* tasks, UpdateRunParameters* p, bool oneDevice) {
  const int result = ComputeDeviceClasses(tasks, p);
  auto cancelled = [&](unsigned message) {
    if (!oneDevice) tasks->TaskIsCompleted(1);
    tasks->SetMessage(ConsoleText::text(message));
    if (oneDevice) tasks->EnableStop(1);
  };
  if (result == kClassesFailed) {
    cancelled(IDS_CLASSES_ERROR_UPDATES_CANCELLED);
    MarkRunTargetsFailed(p, oneDevice);
    return 2;
  }
  if (result == kClassesCancelled || tasks->IsStopped()) {
    cancelled(IDS_UPDATES_CANCELLED_BY_USER);
    return static_cast<unsigned>(result);
  }
  if (oneDevice)
    SendConfigurationToOneDevice(p);
  else
    SendConfigurationToAllDevices(p);
  tasks->EnableStop(1);
  return 0;
}

}  // namespace

void EmptyClassList(CVpnClassList& list) {
  list.ForEachEntry([](CVpnClassList::Key k, CVpnClass* c) { return ReleaseClass(k, c, nullptr); });
  list.RemoveAll();
}

unsigned UpdateTaskProc(CQuendalTasks* tasks, std::int32_t) { return ClassesThenSending(tasks, RunBlock(), false); }

unsigned UpdateDeviceTaskProc(CQuendalTasks* tasks, std::int32_t) {
  return ClassesThenSending(tasks, RunBlock(), true);
}

unsigned UpdateWithNewKeysTaskProc(CQuendalTasks* tasks, std::int32_t) {
  UpdateRunParameters* p = RunBlock();
  if (GenerateNewSystemKeys(tasks, p) == -1) return 1;
  return ClassesThenSending(tasks, p, false);
}

// ---- the new system keys ------------------------------------------------------------------------

namespace {

int GenerateDeviceAndSystemKeys(CXelTreeItem*, CXelTreeItem* item, void* failed) {
  auto* device = dynamic_cast<CZephDevice*>(item->GetObject());
  if (!device) return 1;
  if (!device->GetKd().Generate(0) || !device->GetKa().Generate(0, 0)) {
    *static_cast<bool*>(failed) = true;
    return 0;
  }
  for (CXelTreeItem* child : item->GetChildren()) {
    auto* system = dynamic_cast<CVpnSystem*>(child->GetObject());
    if (!system) continue;
    if (!system->GetKd().Generate(0) || !system->GetKa().Generate(0, 0)) {
      *static_cast<bool*>(failed) = true;
      return 0;
    }
  }
  return 1;
}

constexpr std::uint32_t kWalkDevicesRecursively = 0x20000 | 1;

}  // namespace

int GenerateNewSystemKeys(CQuendalTasks* tasks, UpdateRunParameters*) {
  if (tasks) {
    tasks->SetMessage(ConsoleText::text(IDS_COMPUTING_SYSTEMS_KEYS));
    tasks->EnableStop(0);
  }
  WriteDocumentProbeLog("  BEGIN : new keys generation phase");
  auto fail = [&] {
    if (tasks) {
      tasks->SetMessage(ConsoleText::text(IDS_DIVERSIFIER_ERROR));
      tasks->TaskIsCompleted(1);
    }
    NewKeysUpdateInProgress() = 0;
    return -1;
  };
  bool failed = false;
  if (CXelTreeItem* root = GetDomainViewRootItem()) root->WalkSubtree(GenerateDeviceAndSystemKeys, kWalkDevicesRecursively, &failed);
  if (failed) return fail();
  if (CVpnYrt::List* yrts = GetConfigYrtList())
    for (CVpnYrt* yrt : *yrts)
      if (!yrt->GetKd().RewrapKeys() || !yrt->GetKa().RewrapKeys()) return fail();
  if (CVpnSystem::List* systems = GetConfigSystemList()) {
    std::map<std::string, CVpnSystem*> first;
    for (CVpnSystem* s : *systems) {
      auto [it, inserted] = first.emplace(s->GetName(), s);
      if (inserted) continue;
      s->GetKd().CopyFrom(it->second->GetKd());
      s->GetKa().CopyFrom(it->second->GetKa());
    }
  }
  WriteDocumentProbeLog("  END   : new keys generation phase");
  return 0;
}

int IsWholeTopologyDisplayed() {
  CSelectiveDisplayFamily* family = GetCurrentSelectiveDisplayFamily();
  return !family || family->IsDefault();
}

// ---- the runs -----------------------------------------------------------------------------------------

namespace {

// The Update task window prepared for a run, its task list and the run's block; valid when the frame
// gave a window.
struct UpdateCommandRun {
  UpdateCommandRun(CQuendalDocument& doc, unsigned logPrefix, int modifiedOnly, CVpnDevice* device)
      : window(DocumentHost().GetUpdateTasksDialog()) {
    if (!window) return;
    DocumentHost().PrepareTaskWindow(window, ConsoleText::text(logPrefix));
    tasks = std::make_unique<CQuendalTasks>(window);
    block.classList = &doc.GetClassList();
    block.document = &doc;
    block.tasks = tasks.get();
    block.modifiedOnly = modifiedOnly;
    block.singleDevice = device;
  }
  CQuendalTasksDialog* window;
  std::unique_ptr<CQuendalTasks> tasks;
  UpdateRunParameters block;
};

// The local manager when every check before an update command passes, else null.
CVpnBaseManager* PassUpdateChecks() {
  GetDocumentServices().SetActiveView(1);
  if (!CheckScheduledUpdateAt(0) || !CheckScheduledChangeKeysAt() || IsBackgroundOperationRunning()) return nullptr;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) return nullptr;
  // Neither run starts inside the other's pumped wait: both work on the one class list.
  if (UpdateInProgress() || NewKeysUpdateInProgress()) return nullptr;
  return manager;
}

void ClearRunLists() {
  SucceededDevices.clear();
  FailedDevices.clear();
}

}  // namespace

void CQuendalDocument::RunClassesUpdateTask(unsigned logPrefix, int modifiedOnly,
                                             unsigned (*proc)(CQuendalTasks*, std::int32_t), const char* what) {
  WriteDeviceListFile();
  SaveModified();
  UpdateCommandRun run(*this, logPrefix, modifiedOnly, nullptr);
  if (!run.window) return;
  WriteDocumentProbeLog(std::string("BEGIN : ") + what);
  EmptyClassList(m_classList);
  m_classesChangeCount = kNoClasses;
  RunBlockScope scope(&run.block);
  if (run.tasks->Execute(0, proc) == 0) {
    m_classesChangeCount = m_changeCount;
    UpdateAllViews(1);
  }
  run.tasks->TaskIsCompleted(1);
  WriteDocumentProbeLog(std::string("END   : ") + what);
}

void CQuendalDocument::RunClassesUpdate(int modifiedOnly) {
  UpdateModifiedOnly = modifiedOnly;
  RunClassesUpdateTask(IDS_UPDATE_LOG_PREFIX, modifiedOnly, UpdateTaskProc, "classes update");
}

void CQuendalDocument::RunClassesUpdateWithNewKeys() {
  RunClassesUpdateTask(IDS_UPDATE_NEW_KEYS_LOG_PREFIX, 0, UpdateWithNewKeysTaskProc, "classes update with new keys");
}

namespace {
// "Update Selected Device" when the one-device run ended with exactly that device updated.
void JournalSelectedDeviceIfUpdated(CVpnDevice* device) {
  if (SucceededDevices.size() == 1 && SucceededDevices.front() == device)
    JournalUpdateSelectedDevice(device, GetLocalManager(1));
}
}  // namespace

void CQuendalDocument::UpdateDevice(CVpnDevice* device) {
  if (!CheckScheduledUpdateAt(0)) return;
  UpdateCommandRun run(*this, IDS_UPDATE_LOG_PREFIX, 0, device);
  if (!run.window) return;
  WriteDocumentProbeLog("BEGIN : classes update");
  // Classes are reused only while they are those of the current topology.
  const bool reuse = GetSecurityClassCount(&m_classList) != 0 && m_classesChangeCount == m_changeCount;
  if (reuse) {
    run.tasks->SetMessage(ConsoleText::text(IDS_UPDATING_DEVICE_AND_CLASSES));
    ClearRunLists();
    SendConfigurationToOneDevice(&run.block);
    run.tasks->EnableStop(1);
    JournalSelectedDeviceIfUpdated(device);
  } else {
    EmptyClassList(m_classList);
    m_classesChangeCount = kNoClasses;
    ClearRunLists();
    RunBlockScope scope(&run.block);
    const unsigned result = run.tasks->Execute(0, UpdateDeviceTaskProc);
    if (result == 0) {
      m_classesChangeCount = m_changeCount;
      JournalSelectedDeviceIfUpdated(device);
    }
  }
  run.tasks->TaskIsCompleted(1);
  UpdateAllViews(1);
  WriteDocumentProbeLog("END   : classes update");
  if (m_classesChangeCount != kNoClasses) finishClassesRun();
}

void CQuendalDocument::OnUpdateSelectedDevice(CVpnDevice* device) {
  if (!device || !device->CheckKeysAndRegistration(0) || !CheckScheduledChangeKeysAt() ||
      IsBackgroundOperationRunning() || !GetLocalManager(0) || UpdateInProgress() || NewKeysUpdateInProgress())
    return;
  FlagScope busy(UpdateInProgress());
  UpdateDevice(device);
  SaveModified();
  if (m_classesChangeCount != kNoClasses) finishClassesRun();
}

namespace {

void RunUpdateCommand(CQuendalDocument& doc, int modifiedOnly) {
  CVpnBaseManager* manager = PassUpdateChecks();
  if (!manager) return;
  FlagScope busy(UpdateInProgress());
  if (DocumentHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  ClearRunLists();
  doc.RunClassesUpdate(modifiedOnly);
  doc.SetModifiedFlag(1);
  doc.SaveModified();
  if (modifiedOnly)
    JournalUpdateModifiedDevices(manager, FailedDevices, SucceededDevices);
  else
    JournalUpdateAllDevices(manager, FailedDevices, SucceededDevices);
}

}  // namespace

void CQuendalDocument::OnDevicesUpdate() {
  RunUpdateCommand(*this, 1);
  if (m_classesChangeCount != kNoClasses) finishClassesRun();
}

void CQuendalDocument::OnDevicesUpdateAll() {
  RunUpdateCommand(*this, 0);
  if (m_classesChangeCount != kNoClasses) finishClassesRun();
}

void CQuendalDocument::OnDevicesUpdateAllWithNewKeys() {
  CVpnBaseManager* manager = PassUpdateChecks();
  if (!manager) return;
  if (MessageBoxId(IDS_CHANGE_SYSTEMS_KEYS_QUESTION, nbx::ui::kMbOkCancel | nbx::ui::kMbIconQuestion) !=
      nbx::ui::kIdOk)
    return;
  if (DocumentHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  FlagScope busy(NewKeysUpdateInProgress());
  ClearRunLists();
  RunClassesUpdateWithNewKeys();
  JournalUpdateAllDevicesNewKeys(manager, FailedDevices, SucceededDevices);
  // The keys changed (all of them, or some before a failure): they are saved with the rest.
  SetModifiedFlag(1);
  SaveModified();
  if (m_classesChangeCount != kNoClasses) finishClassesRun();
}
