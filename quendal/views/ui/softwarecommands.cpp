// The software update of devices: one device, and the runs over many devices (download, apply and
// the multiple-device update, with their retries and latest results).
#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <new>
#include <utility>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "document/document.h"
#include "document/host.h"
#include "document/update.h"
#include "dravit/dravit.h"
#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/patchwell/dialogs.h"
#include "platform/tools/base_dialog.h"
#include "platform/tools/tools.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"
#include "rq7300tools/rq7300tools.h"
#include "clientmediasupport.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "transfersupport.h"
#include "viewsupport.h"

namespace {

// Updates device software, for one device through a modal dialog or for many through
// RunMultipleSoftware. The six run commands share that one method and differ by their row in
// kRuns. BuildSoftwareRecords turns the matching devices into records, a dialog works on them
// while WaitForCompletion keeps events flowing, and the results then go to the devices, the family
// states and the journal. A device whose stored state is 0 is a candidate for the matching retry.
// The softwareUpdate marker keeps a second run from starting during the first.
constexpr std::uint32_t kRoleSoftwareUpdate = 16;
constexpr int kInstallTimeout900 = 900;
constexpr int kApplyNumber200 = 200;
constexpr unsigned kWakeAll = 0x1CFF;

// These numbers are the operation numbers under which CBaseDialog registers the run dialogs, so
// they must differ from those of other operations, such as 1 for applying routes to many devices.
enum : int { kKindDownload = 7, kKindApply = 8, kKindUpdate = 9 };

// The function-local static is built on first use, so it can be set without depending on
// initialization order. While it is empty, the platform wait is used.
MessageWaitProc& MessageWait() {
  static MessageWaitProc proc;
  return proc;
}

// A key id's bytes as the software dialogs take them.
std::string BytesOf(const CBuffer& id) { return std::string(reinterpret_cast<const char*>(id.Data()), id.Size()); }

// The software folder of a family below the program's folder.
std::string SoftwareFolder(const char* name) {
  // No separator is inserted, so GetAppDirectory() has to end with one; for ZEPH the path ends in
  // "Device Updates/ZEPH".
  return nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory() + "Device Updates/" + name;
}

// Tests in this order: MORL family, ZEPH3, Halvex, else ZEPH or ZEPH2.
std::pair<std::string, int> FolderAndTarget(const CVpnDevice* d) {
  if (d->IsMorlFamily())
    return {SoftwareFolder("MORL"),
            d->IsMorl() ? nbx::patchwell::UpdateTargetMorl : d->IsMorl2() ? nbx::patchwell::UpdateTargetMorl2 : nbx::patchwell::UpdateTargetMorl3};
  if (d->IsZeph3()) return {SoftwareFolder("ZEPH3"), nbx::patchwell::UpdateTargetZeph3};
  if (d->IsHalvex()) return {SoftwareFolder("HALVEX"), nbx::patchwell::UpdateTargetHalvex};
  // ZEPH and ZEPH2 share a folder and differ in the target alone. A device that matched none of
  // the tests above also ends here as ZEPH.
  return {SoftwareFolder("ZEPH"), d->IsZeph2() ? nbx::patchwell::UpdateTargetZeph2 : nbx::patchwell::UpdateTargetZeph};
}

// The server of the first domain with the Software Update role above one of the device's items in
// the domain view, else the workstation's manager.
std::uint32_t DeviceSoftwareServer(CVpnDevice* device) {
  // The climb does not stop at a domain that lacks the role or a selected server, but goes on to
  // its ancestors. With several placements, the first item that leads to a match decides.
  const auto* items = device->GetTreeItems(DocumentRoot(RootSlotDomain));
  if (items)
    for (CXelTreeItem* item : *items)
      for (CXelTreeItem* p = item->GetParent(); p; p = p->GetParent())
        if (p->GetObjectTypeCode() == kTypeDomain) {
          // The role is tested as a bit, so a domain that combines this role with others counts
          // too.
          auto* domain = static_cast<CVpnDomain*>(p->GetObject());
          if (domain && (domain->GetRole() & kRoleSoftwareUpdate) && domain->GetSelectedServer())
            return domain->GetSelectedServer()->GetAddress();
        }
  CVpnBaseManager* manager = GetLocalManager(1);
  // Without a local manager the address is 0.
  return manager ? manager->GetAddress() : 0;
}

std::uint32_t GatewayToManager(CVpnDevice* device) {
  auto* z = dynamic_cast<CZephDevice*>(device);
  return z ? z->GetGatewayToManager() : 0;
}

// ---- the callbacks -------------------------------------------------------------------------------

struct DeviceAndDocument {
  // The address of this pair is passed to the dialog as a long, so the pair has to live as long as
  // the dialog runs.
  CVpnDevice* device;
  CQuendalDocument* document;
};

int MarkDeviceForUpdateCallback(long argument) {
  auto* pair = reinterpret_cast<DeviceAndDocument*>(argument);
  if (pair && pair->device) SetDeviceUpdateNeeded(*pair->device);
  return 1;
}

// Used for a first download run: every record is pointed at the workstation's manager, and its
// gateway is cleared.
int SetManagerAsSoftwareServerCallback(long argument) {
  auto* record = reinterpret_cast<CDeviceInstallInfo*>(argument);
  CVpnBaseManager* manager = GetLocalManager(1);
  record->softwareServerAddress = manager ? manager->GetAddress() : 0;
  record->gatewayAddress = 0;
  return 1;
}

// Used for the multiple-device update, where the server can differ from device to device. It
// depends on the device pointer that BuildSoftwareRecords puts in the record.
int SetDeviceSoftwareServerCallback(long argument) {
  auto* record = reinterpret_cast<CDeviceInstallInfo*>(argument);
  auto* device = static_cast<CVpnDevice*>(record->device);
  record->softwareServerAddress = device ? DeviceSoftwareServer(device) : 0;
  record->gatewayAddress = device ? GatewayToManager(device) : 0;
  return 1;
}

// A version callback: a directory other than the remembered one empties the family's download
// retry list once the operator agrees.
template <class InSet>
int CheckVersion(long argument, int family, InSet inSet) {
  // The argument is the address of the directory string the operator chose. Returning 1 accepts
  // the choice, 0 refuses it.
  const std::string& chosen = *reinterpret_cast<const std::string*>(argument);
  if (chosen == GetFamilySoftwareState(family).updateDirectory) return 1;
  std::vector<CZephDevice*> set;
  bool pending = false;
  if (CZephDevice::List* all = GetZephDeviceList())
    for (CZephDevice* d : *all)
      if (inSet(d)) {
        // State 0 marks a device still waiting for a download retry. One such device is enough to
        // ask the question; without any, the new directory is accepted silently.
        set.push_back(d);
        pending = pending || d->GetSoftwareDownloadPending() == 0;
      }
  if (!pending) return 1;
  if (ViewText::message(IDS_VIEW_SOFTWARE_VERSION_DIFFERS, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes)
    return 0;
  // The whole set goes to 1, which takes it off the retry list, as BuildSoftwareRecords admits
  // just state 0 to a retry. Answering No leaves the states untouched.
  for (CZephDevice* d : set) d->SetSoftwareDownloadPending(1);
  return 1;
}

int CheckZephDownloadVersionCallback(long a) {
  return CheckVersion(a, FamilyZeph, [](CZephDevice* d) { return !d->IsMorlFamily(); });
}
int CheckZephUpdateVersionCallback(long a) {
  return CheckVersion(a, FamilyZeph, [](CZephDevice* d) { return !d->IsMorlFamily() && !d->IsZeph3(); });
}
int CheckZeph3UpdateVersionCallback(long a) {
  return CheckVersion(a, FamilyZeph3, [](CZephDevice* d) { return d->IsZeph3() != 0; });
}
int CheckMorlUpdateVersionCallback(long a) {
  return CheckVersion(a, FamilyMorl, [](CZephDevice* d) { return d->IsMorlFamily() != 0; });
}
int CheckHalvexUpdateVersionCallback(long a) {
  return CheckVersion(a, FamilyHalvex, [](CZephDevice* d) { return d->IsHalvex() != 0; });
}

// The card login before a run on an LKC2 card; false (journalled with the command's text) when it fails.
bool CardLogin(unsigned actionText) {
  // An LKC4 card needs no login at this point.
  if (CPkcsContext::IsLKC4()) return true;
  const std::string login = GetCurrentUserLogin();
  const CCryptoService& service = CCryptoSession::GetService();
  // With no slot present the test fails before GetSlotId(0) is called, and the failure is
  // journalled like a refused login.
  const bool ok = service.GetSlotCount() > 0 &&
                  WaitForRQ7300UserLogin(ViewsHost().MainWindow(), AppTitle(), login,
                                         service.GetSlotId(0), 0) != 0;
  if (!ok) JournalUserAuthenticationFailure(login, ViewText::text(actionText), ClientLocalIpAddress());
  return ok;
}

// The columns of the runs' table.
struct RunColumn {
  // The key ColumnOf() searches by, so it must be unique in the table. The kind is shared by a
  // first run and its retry, which is why one finds the other's dialog.
  int command;
  int kind;
  // Limits the run to devices with state 0 and starts the sending without showing the dialog
  // first.
  bool retry;
  bool apply;   // apply records and dialog
  bool update;  // the multiple-device update (every model but ZEPH)
  unsigned emptyMessage;
  unsigned loginText;
  EDeviceTaskWindow window;
  const char* prefix;
};

// Rows come in pairs, a first run and its retry. A command without a row does nothing, because
// ColumnOf() returns null and the callers leave at once. No row sets both apply and update.
const RunColumn kRuns[] = {
    {ID_VIEW_DOWNLOAD_ZEPHS_SOFTWARE, kKindDownload, false, false, false, IDS_VIEW_NO_DEVICE_TO_DOWNLOAD,
     IDS_VIEW_DOWNLOAD_ZEPHS_TEXT, EDeviceTaskWindow::ZephSoftwareDownload,
     "CQuendalTreeView::OnFileDownloadMultipleZEPHsSoftware() : "},
    {ID_VIEW_RETRY_DOWNLOAD_ZEPHS_SOFTWARE, kKindDownload, true, false, false, IDS_VIEW_NO_DEVICE_TO_RETRY_DOWNLOAD,
     IDS_VIEW_RETRY_DOWNLOAD_ZEPHS_TEXT, EDeviceTaskWindow::ZephSoftwareDownload,
     "CQuendalTreeView::OnFileRetryDownloadMultipleZEPHsSoftware() : "},
    {ID_VIEW_APPLY_ZEPHS_SOFTWARE, kKindApply, false, true, false, IDS_VIEW_NO_DEVICE_TO_APPLY,
     IDS_VIEW_APPLY_ZEPHS_TEXT, EDeviceTaskWindow::ZephSoftwareApply,
     "CQuendalTreeView::OnFileApplyMultipleZEPHsSoftware() : "},
    {ID_VIEW_RETRY_APPLY_ZEPHS_SOFTWARE, kKindApply, true, true, false, IDS_VIEW_NO_DEVICE_TO_RETRY_APPLY,
     IDS_VIEW_RETRY_APPLY_ZEPHS_TEXT, EDeviceTaskWindow::ZephSoftwareApply,
     "CQuendalTreeView::OnFileRetryApplyMultipleZEPHsSoftware() : "},
    {ID_VIEW_UPDATE_DEVICES_SOFTWARE, kKindUpdate, false, false, true, IDS_VIEW_NO_DEVICE_TO_UPDATE_SOFTWARE,
     IDS_VIEW_UPDATE_MORLS_TEXT, EDeviceTaskWindow::DevicesUpdate,
     "CQuendalTreeView::OnFileUpdateMultipleDevicesSoftware() : "},
    {ID_VIEW_RETRY_DEVICES_SOFTWARE, kKindUpdate, true, false, true, IDS_VIEW_NO_DEVICE_TO_RETRY_UPDATE,
     IDS_VIEW_RETRY_UPDATE_MORLS_TEXT, EDeviceTaskWindow::DevicesUpdate,
     "CQuendalTreeView::OnFileRetryMultipleDevicesPatchwell() : "},
};

const RunColumn* ColumnOf(int command) {
  for (const RunColumn& c : kRuns)
    if (c.command == command) return &c;
  return nullptr;
}

bool TakesPart(const RunColumn& c, const CZephDevice* d) {
  // ZEPH2 takes part in the download and apply runs as well as in the update. ZEPH is left out of
  // the update, and the other models are left out of download and apply.
  const bool zephModel = d->IsZeph() || d->IsZeph2();
  return c.update ? !d->IsZeph() : zephModel;
}

void ReportError(const std::string& text) {
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), DRAVIT_ERROR, nullptr, "quendal", __LINE__, __TIMESTAMP__,
                      __DATE__ " " __TIME__, &streams, nullptr);
  // The streams come as an array ended by null, and the array itself may be null, so both are
  // tested. RecordEnd has to follow with the same array.
  for (std::ostream** s = streams; s && *s; ++s) **s << text;
  Dravit__RecordEnd(0, streams);
}

// Keeps the user interface alive until `done`; false after a failed wait (reported, the run ends).
bool WaitForCompletion(const std::function<bool()>& done, const char* prefix) {
  while (!done()) {
    nbx::win::MSG m;
    // At most one message is taken per pass, so done() is asked again between messages.
    if (nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_NOREMOVE) &&
        nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_REMOVE)) {
      nbx::win::TranslateMessage(&m);
      nbx::win::DispatchMessage(&m);
    }
    // Qt's own events are served as well, since the dialogs and their widgets depend on them.
    QCoreApplication::processEvents();
    CQuendalApp* app = GetQuendalApp();
    nbx::win::HANDLE* idle = app ? app->GetIdleWaitEvent() : nullptr;
    // The wait is limited to 100 ms, so done() is checked again even when no message or event
    // arrives.
    const unsigned long result = MessageWait() ? MessageWait()(idle ? *idle : nullptr, 100)
                                               : nbx::win::MsgWaitForMultipleObjects(1, idle, 0, 100, kWakeAll);
    // With one handle, 0 means the event was signalled and 1 means that input is waiting; both,
    // like a timeout, just start another pass. Anything else is a failed wait.
    if (result == 0 || result == 1 || result == nbx::win::WAIT_TIMEOUT) continue;
    std::string text;
    FormatStringNumber(text, IDS_VIEW_WAIT_FAILED, static_cast<int>(result));
    ReportError(prefix + text);
    nbx::ui::messageBox(text, nbx::ui::kMbIconError);
    // The caller treats this as a cancelled run and stores no results.
    return false;
  }
  return true;
}

}  // namespace

// A replacement is called with the idle handle and 100 ms and has to return the same codes as the
// platform wait, or the run ends as failed. An empty function brings the platform wait back.
void SetSoftwareRunMessageWait(MessageWaitProc proc) { MessageWait() = std::move(proc); }

// Appends newly allocated records to the lists, and the caller has to delete them. An apply
// command fills just applies, the other commands just installs. The result is the size of both
// lists together, so it counts records that were there before; an unknown command gives 0.
std::size_t BuildSoftwareRecords(int command, std::list<CDeviceInstallInfo*>& installs,
                                 std::list<CDeviceApplyInfo*>& applies) {
  const RunColumn* c = ColumnOf(command);
  if (!c) return 0;
  if (CZephDevice::List* all = GetZephDeviceList())
    for (CZephDevice* d : *all) {
      if (!TakesPart(*c, d) || !d->IsInstalled() || !d->CheckKeysAndRegistration(1) || !d->IsDisplayed()) continue;
      // A retry skips every device whose state is not 0. Apply runs look at the apply state, the
      // others at the download state.
      if (c->retry && (c->apply ? d->GetSoftwareApplyState() : d->GetSoftwareDownloadPending()) != 0) continue;
      const int target = FolderAndTarget(d).second;
      if (c->apply) {
        auto* r = new CDeviceApplyInfo;
        r->deviceName = d->GetName();
        r->deviceAddress = d->GetAdminAddress();
        r->updateTarget = target;
        r->cardSlot = d->GetSlotNumber();
        r->primaryBaseKey = d->GetPrimaryBaseKey().GetHandle();
        r->secondBaseKey = d->GetSecondBaseKey().GetHandle();
        r->aesMode = d->IsAesMode();
        applies.push_back(r);
      } else {
        auto* r = new CDeviceInstallInfo;
        r->deviceName = d->GetName();
        r->deviceAddress = d->GetAdminAddress();
        r->updateTarget = target;
        r->cardSlot = d->GetSlotNumber();
        r->primaryBaseKey = d->GetPrimaryBaseKey().GetHandle();
        r->secondBaseKey = d->GetSecondBaseKey().GetHandle();
        r->baseKeyId = BytesOf(d->GetBaseKeyId());
        r->aesMode = d->IsAesMode();
        r->currentSoftwareVersion = d->GetSoftwareVersion();
        // SetDeviceSoftwareServerCallback reads this pointer back, so the device must outlive the
        // record's use.
        r->device = d;
        installs.push_back(r);
      }
    }
  return installs.size() + applies.size();
}


// ---- one device ------------------------------------------------------------------------------------

void CQuendalTreeView::OnFileUpdateDeviceSoftware() {
  QWidget* main = ViewsHost().MainWindow();
  CVpnDevice* device = SelectedTransferDevice(*this);
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager || !device) return;
  if (!device->CheckKeysAndRegistration(0)) return;
  // The slot of the device's open session wins over its configured slot. It is used for the
  // manager key alone; the dialog still gets the device's own slot.
  const int slot = device->GetCryptoSession() ? device->GetCryptoSession()->GetSlotNumber() : device->GetSlotNumber();
  // These checks come before the card login, so the operator is not asked to log in for an update
  // that cannot start.
  if (!CheckScheduledChangeKeysAt() || IsBackgroundOperationRunning() || !CheckTftpServerIdle()) return;
  if (!CardLogin(IDS_VIEW_SOFTWARE_UPDATE_TEXT)) return;
  const auto [folder, target] = FolderAndTarget(device);
  CCryptoKey managerKey;
  GetSlotManagerKey(managerKey, slot);
  // Lives on the stack, which is long enough because DoModal returns before this method ends.
  DeviceAndDocument pair{device, GetDocument()};
  CPatchwellTokenDialog dialog(main, device->GetName(), device->GetAdminAddress(), device->GetSlotNumber(),
                               device->GetPrimaryBaseKey().GetHandle(), device->GetSecondBaseKey().GetHandle(),
                               BytesOf(device->GetBaseKeyId()), device->IsAesMode(), kInstallTimeout900,
                               manager->GetAcknowledgementTimeout(), manager->GetNumberOfAttempts(),
                               DeviceSoftwareServer(device), manager->GetAddress(), GatewayToManager(device), "PUFW",
                               managerKey.GetHandle(), KeyNbx, DevZeph, folder,
                               MarkDeviceForUpdateCallback, reinterpret_cast<long>(&pair), 0, target);
  if (dialog.DoModal() == nbx::ui::kIdOk) {
    // After the update the stored version no longer describes the device, so it is emptied until
    // it is read again.
    if (auto* z = dynamic_cast<CZephDevice*>(device)) z->SetSoftwareVersion({});
    JournalUpdateDeviceSoftware(device, dialog.GetSoftwareServerAddress(), dialog.GetSoftwareVersion());
    // For the MORL family the message says that the update was initiated, not that it is done.
    ViewMessage(device->IsMorlFamily() ? IDS_VIEW_SOFTWARE_UPDATE_INITIATED : IDS_VIEW_SOFTWARE_UPDATED,
                nbx::ui::kMbIconInformation, {ObjectName(device)});
  }
  // Reached after a cancelled dialog as well as after OK.
  if (GetDocument()) GetDocument()->SaveModified();
}

// ---- many devices ------------------------------------------------------------------------------------

void CQuendalTreeView::RunMultipleSoftware(int command) {
  const RunColumn* c = ColumnOf(command);
  if (!c) return;
  QWidget* main = ViewsHost().MainWindow();
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager || IsBackgroundOperationRunning()) return;
  // A reference to the shared marker, so setting it below is seen by later calls and by
  // ToggleLatestResults.
  int& marker = GetOperationMarkers().softwareUpdate;
  if (marker) {
    CBaseDialog::ShowActiveInstanceIfAllowed(c->kind);
    return;
  }
  // An apply run does not go through the TFTP server check, unlike the download and update runs.
  if (!c->apply && !CheckTftpServerIdle()) return;
  ViewsHost().ActivateView(GetMainTopologyView());

  std::list<CDeviceInstallInfo*> installs;
  std::list<CDeviceApplyInfo*> applies;
  // This method owns the records, while the dialog gets the addresses of the two lists. Every
  // early exit taken once the lists are filled has to call this.
  auto freeRecords = [&] {
    for (CDeviceInstallInfo* r : installs) delete r;
    for (CDeviceApplyInfo* r : applies) delete r;
    installs.clear();
    applies.clear();
  };
  BuildSoftwareRecords(command, installs, applies);
  if (installs.empty() && applies.empty()) {
    ViewMessage(c->emptyMessage, nbx::ui::kMbIconError);
    return;
  }
  // The windows are closed before the login, so a No there spares the operator the card prompt.
  if (DocumentHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo || !CardLogin(c->loginText)) {
    freeRecords();
    return;
  }
  ViewsHost().SetFrameCursor(nbx::ui::kIdcWait);
  const bool first = !c->retry;
  // A fresh download or update forgets the earlier choice for the families it covers. Retries keep
  // it, and an apply run needs it, because its dialog is given the remembered folder and
  // directory.
  if (first && !c->apply) {
    ResetFamilySoftwareChoice(FamilyZeph);
    if (c->update)
      for (int f : {FamilyZeph3, FamilyMorl, FamilyHalvex}) ResetFamilySoftwareChoice(f);
  }
  // The families' folders and remembered choices (ZEPH, ZEPH3, MORL, Halvex).
  const int families[4] = {FamilyZeph, FamilyZeph3, FamilyMorl, FamilyHalvex};
  const char* folderNames[4] = {"ZEPH", "ZEPH3", "MORL", "HALVEX"};
  std::string folders[4], versions[4];
  int timeouts[4] = {};
  for (int i = 0; i < 4; ++i) {
    FamilySoftwareState& s = GetFamilySoftwareState(families[i]);
    // A download run covers ZEPH alone, so the other folders stay empty, and the empty ones are
    // skipped when folders are remembered afterwards.
    if (i == 0 || c->update) folders[i] = SoftwareFolder(folderNames[i]);
    versions[i] = s.installToken;
    timeouts[i] = static_cast<int>(s.installTokenNumber);
  }
  CQuendalTasksDialog* tasks = ViewsHost().TaskWindow(c->window);
  // A dialog still registered for this kind is brought forward, and the wait cursor and the
  // records are undone before leaving.
  if (CBaseDialog::ActiveOperationDialog(c->kind)) {
    CBaseDialog::ShowActiveInstanceIfAllowed(c->kind);
    ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
    freeRecords();
    return;
  }
  CMultipleSoftwareInstallTokenDialog* install = nullptr;
  CMultiplePatchwellTokenDialog* apply = nullptr;
  if (c->apply) {
    const FamilySoftwareState& zeph = GetFamilySoftwareState(FamilyZeph);
    // The nothrow form returns null when memory runs out, which leads to the message below instead
    // of an exception.
    apply = new (std::nothrow) CMultiplePatchwellTokenDialog(main, &applies, kApplyNumber200,
                                                             manager->GetAcknowledgementTimeout(),
                                                             manager->GetNumberOfAttempts(), 0, tasks,
                                                             nbx::patchwell::UpdateTargetApply, zeph.softwareFolder,
                                                             zeph.updateDirectory);
  } else {
    // The checks stay null on a retry, so changing the directory raises no question about the
    // retry list. A first download fills the ZEPH entry alone, a first update all four.
    PatchwellCallback checks[4] = {};
    if (first && c->update)
      std::copy_n(std::begin({CheckZephUpdateVersionCallback, CheckZeph3UpdateVersionCallback,
                              CheckMorlUpdateVersionCallback, CheckHalvexUpdateVersionCallback}),
                  4, checks);
    else if (first)
      checks[0] = CheckZephDownloadVersionCallback;
    // An update looks up the server for each device, on a retry too. A first download uses the
    // manager, and a download retry has no callback.
    PatchwellCallback perRecord = c->update ? SetDeviceSoftwareServerCallback
                                  : first   ? SetManagerAsSoftwareServerCallback
                                            : nullptr;
    install = new (std::nothrow) CMultipleSoftwareInstallTokenDialog(
        main, &installs, manager->GetAcknowledgementTimeout(), manager->GetNumberOfAttempts(), KeyNbx, DevZeph,
        folders[0], versions[0], timeouts[0], folders[1], versions[1], timeouts[1], folders[2], versions[2],
        timeouts[2], folders[3], versions[3], timeouts[3], nullptr, 0, 0, tasks, c->update ? 1 : 0, checks[0],
        checks[1], checks[2], checks[3], perRecord);
  }
  CBaseDialog* dialog = install ? static_cast<CBaseDialog*>(install) : apply;
  if (!dialog) {
    // No dialog: the run ends here with its message; the program and its document stay.
    ReportError(std::string(c->prefix) + ViewText::text(IDS_VIEW_MEMORY_ALLOCATION_ERROR));
    ViewMessage(IDS_VIEW_MEMORY_ALLOCATION_ERROR, nbx::ui::kMbIconError);
    ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
    freeRecords();
    return;
  }
  // Registered before the dialog runs, so that a repeated command finds it; the entry is removed
  // again just before the delete.
  CBaseDialog::SetActiveOperationDialog(c->kind, dialog);
  if (install) install->SetRetryInstall(c->retry ? 1 : 0);
  if (apply) apply->SetRetryApply(c->retry ? 1 : 0);
  // Every path from here has to reach the reset near the end, or later runs would stay blocked.
  marker = 1;
  bool cancelled = false;
  if (dialog->Create(main)) {
    // A first run shows the dialog and lets the operator start it. A retry sends at once to the
    // devices in the records.
    if (first)
      dialog->ShowWindow(true);
    else if (install)
      install->SendDevicesInterrogations();
    else
      apply->SendDevicesSoftwareApply();
    // Blocks here while events are still handled, so the local lists and arrays the dialog was
    // given stay valid during the run.
    const bool waited = WaitForCompletion(
        [&] { return install ? install->isPatchwellInstallCompleted() : apply->isPatchwellApplyCompleted(); },
        c->prefix);
    // A failed wait cancels any run. The dialog's own cancel state is consulted for first runs
    // only.
    cancelled = !waited || (first && (install ? install->isPatchwellInstallCanceled() : apply->isPatchwellApplyCanceled()));
    if (!cancelled) {
      JournalDeviceList failed, succeeded;
      auto result = [&](std::uint32_t address, int ok, bool applied) {
        // The device is looked up again by address, since apply records are given no device
        // pointer. One that is no longer found is skipped.
        CZephDevice* d = CZephDevice::FindByAddress(address);
        if (!d) return;
        (ok == 1 ? succeeded : failed).push_back(d);
        if (applied) {
          d->SetSoftwareApplyState(ok);
        } else {
          // The result is stored as it is: 1 takes the device off the download retry list, and 0
          // puts it there.
          d->SetSoftwareDownloadPending(ok);
          // A good download supersedes an earlier failed apply, so the device leaves the apply
          // retry list until an apply fails again.
          if (ok == 1 && !c->update) d->SetSoftwareApplyState(1);
        }
        // A mere download does not change what the device runs. After an apply or an update the
        // old version no longer holds, so it is emptied and the device is marked.
        if (ok == 1 && (applied || c->update)) {
          SetDeviceUpdateNeeded(*d);
          d->SetSoftwareVersion({});
        }
      };
      for (CDeviceInstallInfo* r : installs) result(r->deviceAddress, r->installResult, false);
      for (CDeviceApplyInfo* r : applies) result(r->deviceAddress, r->applyResult, true);
      // Just a first download or update remembers its folders and directories. An empty directory
      // leaves the remembered one alone.
      if (first && install) {
        const std::string dirs[4] = {install->GetZephUpdateDirectory(), install->GetZeph3UpdateDirectory(),
                                     install->GetMorlUpdateDirectory(), install->GetOsmalUpdateDirectory()};
        for (int i = 0; i < 4; ++i)
          if (!folders[i].empty()) {
            FamilySoftwareState& s = GetFamilySoftwareState(families[i]);
            s.softwareFolder = folders[i];
            if (!dirs[i].empty()) s.updateDirectory = dirs[i];
          }
      }
      // The runs' journal records, which the catalogue holds for them.
      if (install) {
        // Saved for later runs, which read the token and its number back into these arrays before
        // building the dialog.
        for (int i = 0; i < 4; ++i) {
          FamilySoftwareState& s = GetFamilySoftwareState(families[i]);
          s.installToken = versions[i];
          s.installTokenNumber = static_cast<std::uint32_t>(timeouts[i]);
        }
        // Index 2 is MORL and index 0 is ZEPH, so the MORL values are passed ahead of the ZEPH
        // ones.
        if (c->update)
          JournalUpdateDevicesSoftware(c->retry, failed, succeeded, versions[2], versions[0], timeouts[2],
                                       timeouts[0]);
        else
          JournalDownloadZephsSoftware(c->retry, failed, succeeded, versions[0], timeouts[0]);
      } else {
        JournalApplyZephsSoftware(c->retry, failed, succeeded);
      }
      if (GetDocument()) GetDocument()->SaveModified();
    }
  }
  // The cleanup from here on is shared by finished and cancelled runs and by a failed Create. The
  // records go before the dialog, so its destructor must not use them.
  freeRecords();
  marker = 0;
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  if (main) main->activateWindow();
  // The download commands do not refresh the views, and a first apply does so unless it was
  // cancelled. The apply retry and both update commands refresh in every case.
  const bool refresh = command == ID_VIEW_APPLY_ZEPHS_SOFTWARE ? !cancelled
                                                                : command != ID_VIEW_DOWNLOAD_ZEPHS_SOFTWARE &&
                                                                      command != ID_VIEW_RETRY_DOWNLOAD_ZEPHS_SOFTWARE;
  if (refresh && GetDocument()) GetDocument()->UpdateAllViews(1);
  // Unregistered before the delete, so that nobody can fetch a pointer to a destroyed dialog.
  CBaseDialog::SetActiveOperationDialog(c->kind, nullptr);
  delete dialog;
}

void CQuendalTreeView::OnFileDownloadMultipleZEPHsSoftware() { RunMultipleSoftware(ID_VIEW_DOWNLOAD_ZEPHS_SOFTWARE); }
void CQuendalTreeView::OnFileRetryDownloadMultipleZEPHsSoftware() {
  RunMultipleSoftware(ID_VIEW_RETRY_DOWNLOAD_ZEPHS_SOFTWARE);
}
void CQuendalTreeView::OnFileApplyMultipleZEPHsSoftware() { RunMultipleSoftware(ID_VIEW_APPLY_ZEPHS_SOFTWARE); }
void CQuendalTreeView::OnFileRetryApplyMultipleZEPHsSoftware() { RunMultipleSoftware(ID_VIEW_RETRY_APPLY_ZEPHS_SOFTWARE); }
void CQuendalTreeView::OnFileUpdateMultipleDevicesSoftware() { RunMultipleSoftware(ID_VIEW_UPDATE_DEVICES_SOFTWARE); }
void CQuendalTreeView::OnFileRetryMultipleDevicesPatchwell() { RunMultipleSoftware(ID_VIEW_RETRY_DEVICES_SOFTWARE); }

namespace {
void ToggleLatestResults(EDeviceTaskWindow window) {
  CQuendalTasksDialog* w = ViewsHost().TaskWindow(window);
  // While a run is active its dialog may be using this window, so toggling waits until the marker
  // is back to 0.
  if (!w || GetOperationMarkers().softwareUpdate) return;
  DocumentHost().ToggleTaskWindow(w);
}
}  // namespace

void CQuendalTreeView::OnFileZephDownloadLatestResults() { ToggleLatestResults(EDeviceTaskWindow::ZephSoftwareDownload); }
void CQuendalTreeView::OnFileZephApplyLatestResults() { ToggleLatestResults(EDeviceTaskWindow::ZephSoftwareApply); }
void CQuendalTreeView::OnFileDevicesUpdateLatestResults() { ToggleLatestResults(EDeviceTaskWindow::DevicesUpdate); }

void CQuendalTreeView::RegisterSoftwareCommands() {
  OnCommandWithGate(ID_VIEW_UPDATE_DEVICE_SOFTWARE, [this] { OnFileUpdateDeviceSoftware(); },
                    [this](nbx::ui::CmdUI& ui) {
                      if (!PassGate(ui, false)) return;
                      CXelObject* o = GetSelectedItemObject();
                      // The type code is checked before the static_cast, and both a missing
                      // selection and another type give null, which disables the command.
                      auto* d = o && o->GetTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(o) : nullptr;
                      ui.Enable(d && !d->IsUninstalled() && !d->IsTransparent());
                    });
  const std::pair<int, void (CQuendalTreeView::*)()> zeph[] = {
      {ID_VIEW_DOWNLOAD_ZEPHS_SOFTWARE, &CQuendalTreeView::OnFileDownloadMultipleZEPHsSoftware},
      {ID_VIEW_RETRY_DOWNLOAD_ZEPHS_SOFTWARE, &CQuendalTreeView::OnFileRetryDownloadMultipleZEPHsSoftware},
      {ID_VIEW_ZEPH_DOWNLOAD_LATEST_RESULTS, &CQuendalTreeView::OnFileZephDownloadLatestResults},
      {ID_VIEW_APPLY_ZEPHS_SOFTWARE, &CQuendalTreeView::OnFileApplyMultipleZEPHsSoftware},
      {ID_VIEW_RETRY_APPLY_ZEPHS_SOFTWARE, &CQuendalTreeView::OnFileRetryApplyMultipleZEPHsSoftware},
      {ID_VIEW_ZEPH_APPLY_LATEST_RESULTS, &CQuendalTreeView::OnFileZephApplyLatestResults},
  };
  // The handler is copied into h because a structured binding cannot be captured directly before
  // C++20.
  for (const auto& [id, handler] : zeph)
    OnCommandWithGate(id, [this, h = handler] { (this->*h)(); }, [this](nbx::ui::CmdUI& ui) {
      // The ZEPH runs and their results are closed in full IPsec DR mode, even when the common
      // gate passes.
      if (PassGate(ui, false)) ui.Enable(!IsFullIPsecDRMode());
    });
  const std::pair<int, void (CQuendalTreeView::*)()> all[] = {
      {ID_VIEW_UPDATE_DEVICES_SOFTWARE, &CQuendalTreeView::OnFileUpdateMultipleDevicesSoftware},
      {ID_VIEW_RETRY_DEVICES_SOFTWARE, &CQuendalTreeView::OnFileRetryMultipleDevicesPatchwell},
      {ID_VIEW_DEVICES_SOFTWARE_LATEST_RESULTS, &CQuendalTreeView::OnFileDevicesUpdateLatestResults},
  };
  // The multiple-device update uses the common gate alone, so full IPsec DR mode adds no
  // restriction here.
  for (const auto& [id, handler] : all)
    OnCommandWithGate(id, [this, h = handler] { (this->*h)(); }, [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); });
}
