#include "app/console.h"

#include "app/apphost.h"
#include "app/frameparts.h"
#include "app/mainframe.h"
#include "app/options.h"
#include "app/quendalapp.h"
#include "app/shellwindows.h"
#include "certificates/devicefileupdater.h"
#include "cikregister/hooks.h"
#include "document/classdisplays.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "document/update.h"
#include "keys/dialogs/changekeysat.h"
#include "keys/dialogs/installzodcdrom.h"
#include "keys/dialogs/removaldialogs.h"
#include "keys/dialogs/zodkeysmngt.h"
#include "keys/keymedia.h"
#include "keys/zodpools.h"
#include "model/zephdevice.h"
#include "networkdlg/qosdialog.h"
#include "networkdlg/snatdisplaydialog.h"
#include "networkdlg/snatmanagementdialog.h"
#include "networkdlg/snatupdaterdialog.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "pending/pendingrequests.h"
#include "platform/routing/routing.h"
#include "platform/tools/base_dialog.h"
#include "registration/traps.h"
#include "rq7300tools/dialogs.h"
#include "sending/cancelkeys.h"
#include "sending/documenthost.h"
#include "sending/polling.h"
#include "sending/routes.h"
#include "sending/update.h"
#include "sendingdlg/classlistdlg.h"
#include "sendingdlg/devicelists.h"
#include "sendingdlg/multipledlg.h"
#include "sheets/objectwindows.h"
#include "sheetsdlg/devicesheets.h"
#include "sheetsdlg/domainsheet.h"
#include "sheetsdlg/newzephdialog.h"
#include "sheetsdlg/objectsheets.h"
#include "sheetsdlg/routingtabledialog.h"
#include "sheetsdlg/searchdialog.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"
#include "views/treeview.h"

namespace {

// The views' operation kinds of the route update, polling and version dialogs.
constexpr int kViewApplyRoutesKind = 1, kViewPollingKind = 2, kViewVersionKind = 3;

// The subsystems' requests to the shell answered by the main frame and its windows.
class CShellAppHost : public CAppHost {
 public:
  QWidget* MainWindow() override { return GetMainFrameWindow(); }
  CQuendalTasksDialog* TaskWindow(int index) override { return GetTaskWindow(index); }
  int CloseAllObjectWindows(int noQuestion) override { return ::CloseAllObjectWindows(noQuestion); }
  void AddBackgroundActivity(std::uint32_t key, int type, std::uint32_t address, const std::string& name,
                             const std::string& parameters) override {
    ::AddBackgroundActivity(key, type, address, name, parameters);
  }
  void RemoveBackgroundActivity(std::uint32_t key) override { ::RemoveBackgroundActivity(key); }
  int FindAndSelectObjectInTopology(const std::string& text, int matchCase, int wholeName) override {
    return ::FindAndSelectObjectInTopology(text, matchCase, wholeName);
  }
};

// The document's runs served by sending and its dialogs; its selective display by the frame.
class CShellDocumentHost : public CSendingDocumentHost {
 public:
  int ShowClassList(CQuendalTasks* tasks, CVpnClassList* list) override { return ::ShowClassList(tasks, list); }
  void RebuildSelectiveDisplayViews() override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->QueueViewRebuild();
  }
  // The requests being processed in the trap table (none while the trap link is not open).
  int CountProcessingTrapRequests() override {
    CQuendalApp* app = GetQuendalApp();
    return app && app->m_hTrapMutex ? CountProcessingSharedMemEntries(0) : 0;
  }
  void ShowDisplayFamilyButton(int slot, const std::string& name) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->UpdateDisplayFamilyButton(slot, name);
  }
  void RenameDisplayFamilyButton(int slot, const std::string& name) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->RenameDisplayFamilyButton(slot, name);
  }
  void HideDisplayFamilyButton(int slot) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->HideDisplayFamilyButton(slot);
  }
  void CheckDisplayFamilyButton(int slot) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->CheckDisplayFamilyButton(slot);
  }
  int RunKeyDistribution() override { return ::RunKeyDistribution(); }
};

// The SNAT-by-DSCP commands' dialogs: the management, the updater (its chosen devices handed back).
bool RunSnatDialog(CSnatDialogCall& call) {
  switch (call.dialog) {
    case ESnatDialog::Manage:
      SNATByDSCPManagementDialog(GetMainFrameWindow(), 0, nullptr).DoModal();
      return true;
    case ESnatDialog::Update: {
      SNATByDSCPUpdaterDialog updater(GetMainFrameWindow());
      if (updater.DoModal() != nbx::ui::kIdOk) return false;
      call.selected = updater.GetSelectedDevices();
      return true;
    }
    case ESnatDialog::Display: {
      COsmalDevice* device = HalvexObjectOf(call.device);
      if (!device) return false;
      auto* window = new CDisplaySNATByDSCPDialog(device, GetMainFrameWindow());
      window->Create(GetMainFrameWindow());
      window->show();
      call.window = window;
      return true;
    }
  }
  return false;
}

// The views' Find (modal) and Find Next (hidden) over the views' kept search state.
void RunSearchDialog(CQuendalTreeView* view, HTreeItem start, CXelTreeItem*, CViewSearchState& state, bool findNext) {
  CSearchSettings settings;
  settings.byName = state.searchBy == 0;
  settings.byAddress = state.searchBy == 1;
  settings.bySerialNumber = state.searchBy == 2;
  settings.directionUp = state.directionUp;
  settings.matchCase = state.matchCase;
  settings.wholeName = state.wholeName;
  settings.lastText = state.lastText;
  settings.history = state.history;
  {
    CSearchDialog dialog(view, start, settings, GetMainFrameWindow());
    if (findNext)
      dialog.FindNext();
    else
      dialog.DoModal();
  }
  state.searchBy = settings.byAddress ? 1 : settings.bySerialNumber ? 2 : 0;
  state.directionUp = settings.directionUp;
  state.matchCase = settings.matchCase;
  state.wholeName = settings.wholeName;
  state.lastText = settings.lastText;
  state.history = settings.history;
}

}  // namespace

struct CConsoleInstallation::Hosts {
  CShellAppHost app;
  ScopedAppHost appScope{app};
  CShellDocumentHost document;
  ScopedDocumentHost documentScope{document};
  nbx::routing::CRouteRequests* previousRoutes = nbx::routing::SetRouteRequests(&SendingRouteRequests());
  ~Hosts() { nbx::routing::SetRouteRequests(previousRoutes); }
};

CConsoleInstallation::CConsoleInstallation() : hosts_(std::make_unique<Hosts>()) {
  InstallInvalidVersionsDialog();
  // The card installation checks' notices and the card-opening wait.
  SetRQ7300Notices(&RQ7300DialogNotices());

  // The shell's object windows.
  RegisterObjectWindowKind(ObjectWindowObjects, &ObjectSheetWindows());
  RegisterObjectWindowKind(ObjectWindowTrapRequests, &TrapRequestsWindows());
  RegisterObjectWindowKind(ObjectWindowSmartcardRegeneration, &SmartcardRegenerationWindows());
  RegisterObjectWindowKind(ObjectWindowDevicesWithoutBaseKey, &DevicesWithoutBaseKeyWindows());
  RegisterObjectWindowKind(ObjectWindowVrrpGroups, &VrrpGroupsWindows());

  // The devices' property sheets.
  InstallDeviceSheets({[] { ShowVrrpGroupsWindow(); }, nullptr});
  // The system and domain sheets.
  InstallServerRoleSheets();
  InstallObjectSheets();

  // The installation smart card.
  SetDeviceDialogFactory(EDeviceDialog::GenerateSmartCard, [](CVpnDevice* device) {
    auto* zeph = dynamic_cast<CZephDevice*>(device);
    return zeph ? CGenerateKV9ZephDialog(zeph, nullptr).DoModal() : nbx::ui::kIdCancel;
  });
  // The devices' routing table read from the device, and the views' search.
  SetRoutingTableDialogFactory([](CVpnDevice* device) -> CObjectPropertySheet* {
    return CDisplayRoutingTableDialog::Open(device, GetMainFrameWindow());
  });
  SetSearchDialogFactory(&RunSearchDialog);

  // What the tree views open from the sending dialogs.
  SetOperationDialogFactory(kViewPollingKind,
                            [](int allDevices) -> CBaseDialog* { return OpenMultiplePollingDialog(allDevices, nullptr); });
  SetOperationDialogFactory(kViewVersionKind,
                            [](int allDevices) -> CBaseDialog* { return OpenMultipleVersionDialog(allDevices, nullptr); });
  SetMultipleApplyRoutesEntry([](int retry) {
    CBaseDialog* dialog = OpenMultipleApplyRoutesDialog(retry, nullptr);
    if (dialog) CBaseDialog::SetActiveOperationDialog(kViewApplyRoutesKind, dialog);
    return dialog != nullptr;
  });
  SetDevicesWithoutBaseKeyWindowHook([] { OpenDevicesWithoutBaseKeyList(nullptr); });
  SetSmartcardRegenerationWindowHook([] { OpenSmartcardRegenerationList(nullptr); });
  SetCancelChangeKeysAtTask(&RunCancelChangeKeysAt);
  SetSnatDialogEntry(&RunSnatDialog);

  // The key media: the CD-ROM dialogs, the date of a keys change, the ZOD parameters on the options' OK.
  SetDeviceDialogFactory(EDeviceDialog::ZrtCdrom, [](CVpnDevice*) { return CZodKeysMngtDialog(nullptr).DoModal(); });
  SetDeviceDialogFactory(EDeviceDialog::ZodCdrom, [](CVpnDevice*) {
    const int result = CInstallZodKeyCdromDialog(nullptr).DoModal();
    SetProgramFolderCurrent();
    return result;
  });
  SetDeviceDialogFactory(EDeviceDialog::QosConfig, [](CVpnDevice*) { return CQoSConfigDialog(GetMainFrameWindow()).DoModal(); });
  SetDeviceDialogFactory(EDeviceDialog::ChangeKeysAt,
                         [](CVpnDevice*) { return CChangeKeysAtDlg(&GetDocumentValues().changeKeysAtDate).DoModal(); });
  OptionsLinks().loadZodParameters = [] { return static_cast<unsigned>(LoadZodParameters()); };
  // The removals with the keys on the card, acting in the topology view.
  const CDeviceRemovalView topology{
      [](CVpnDevice* device, bool journalled) {
        CQuendalTreeView* view = GetMainTopologyView();
        return view && view->RemoveDeviceFromView(device, journalled);
      },
      [] {
        if (CQuendalTreeView* view = GetMainTopologyView()) view->RemoveAllDevicesAndKeys();
      }};
  SetDeviceDialogFactory(EDeviceDialog::DeleteDeviceAndKey,
                         [topology](CVpnDevice*) { return CDeleteKeysDialog(topology).DoModal(); });
  SetDeviceDialogFactory(EDeviceDialog::DeleteUnsupportedDevice,
                         [topology](CVpnDevice*) { return CDeleteErrorKbDeviceDialog(topology).DoModal(); });
  SetDeviceDialogFactory(EDeviceDialog::DeleteUnsupportedClientGroup,
                         [](CVpnDevice*) { return CDeleteErrorKbgGroupDialog().DoModal(); });

  // The views' pushes of certificates, CRLs, configurations and SNAT-by-DSCP files.
  SetDeviceFilePushEntry([](const CDeviceFilePush& push) {
    nbx::certificates::DeviceFileUpdateJob job(push.timeout, push.kind, push.tasks, push.managerAddress, push.devices,
                                               push.files);
    return job.Run() != 0;
  });

  // Registration: the views' CIK and Register commands, the request windows refreshed with the table.
  nbx::cikregister::Install();
  SetTrapDialogsRefresher(&RefillTrapRequestsDialogs);
  // The CIK and Register option dialogs close the pending requests' window once both modes are automatic.
  OptionsLinks().closePendingRequestsWindow = &ClosePendingRequestsWindow;
}

CConsoleInstallation::~CConsoleInstallation() {
  OptionsLinks().closePendingRequestsWindow = nullptr;
  OptionsLinks().loadZodParameters = nullptr;
  for (EDeviceDialog d : {EDeviceDialog::ZrtCdrom, EDeviceDialog::ZodCdrom, EDeviceDialog::QosConfig,
                          EDeviceDialog::ChangeKeysAt, EDeviceDialog::GenerateSmartCard,
                          EDeviceDialog::DeleteDeviceAndKey, EDeviceDialog::DeleteUnsupportedDevice,
                          EDeviceDialog::DeleteUnsupportedClientGroup})
    SetDeviceDialogFactory(d, nullptr);
  SetTrapDialogsRefresher(nullptr);
  nbx::cikregister::Uninstall();
  SetCancelChangeKeysAtTask(nullptr);
  SetSnatDialogEntry(nullptr);
  SetSmartcardRegenerationWindowHook(nullptr);
  SetDevicesWithoutBaseKeyWindowHook(nullptr);
  SetMultipleApplyRoutesEntry(nullptr);
  SetDeviceFilePushEntry(nullptr);
  SetOperationDialogFactory(kViewVersionKind, nullptr);
  SetOperationDialogFactory(kViewPollingKind, nullptr);
  RegisterObjectWindowKind(ObjectWindowVrrpGroups, nullptr);
  RegisterObjectWindowKind(ObjectWindowDevicesWithoutBaseKey, nullptr);
  RegisterObjectWindowKind(ObjectWindowSmartcardRegeneration, nullptr);
  RegisterObjectWindowKind(ObjectWindowTrapRequests, nullptr);
  RegisterObjectWindowKind(ObjectWindowObjects, nullptr);
  UninstallObjectSheets();
  SetSearchDialogFactory(nullptr);
  SetRoutingTableDialogFactory(nullptr);
  UninstallDeviceSheets();
  SetRQ7300Notices(nullptr);
  UninstallServerRoleSheets();
  SetInvalidVersionsPresenter(nullptr);
}
