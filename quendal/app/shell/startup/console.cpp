#include "app/console.h"

#include <thread>

#include "app/apphost.h"
#include "app/frameparts.h"
#include "app/mainframe.h"
#include "app/options.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "app/shellwindows.h"
#include "app/startup.h"
#include "cikregister/hooks.h"
#include "cikregister/viewhandler.h"
#include "document/classdisplays.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "document/update.h"
#include "keys/dialogs/changekeysat.h"
#include "keys/zodpools.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "pending/pendingrequests.h"
#include "platform/patchwell/requests.h"
#include "platform/routing/requests.h"
#include "platform/routing/routing.h"
#include "platform/ui/cursor.h"
#include "quendaltask/tasksdialog.h"
#include "registration/traps.h"
#include "rq7300tools/dialogs.h"
#include "scripts/consolehost.h"
#include "scripts/xconfcommands.h"
#include "sending/documenthost.h"
#include "sending/host.h"
#include "sending/libraryrequests.h"
#include "sending/polling.h"
#include "sending/routes.h"
#include "sending/update.h"
#include "sendingdlg/classlistdlg.h"
#include "sendingdlg/devicelists.h"
#include "sendingdlg/multipledlg.h"
#include "sheets/objectwindows.h"
#include "sheetsdlg/devicesheets.h"
#include "sheetsdlg/domainsheet.h"
#include "sheetsdlg/objectsheets.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"
#include "views/registrationhost.h"
#include "views/treeview.h"

// The hosts' classes are named (not file-local): the installation's members are of their types.
namespace console_hosts {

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
  void EndProcess(int code) override {
    if (std::this_thread::get_id() == uiThread_) throw CProcessExit{code};
  }

 private:
  const std::thread::id uiThread_ = std::this_thread::get_id();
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

  // The update, device and backup commands reach the frame's task windows, object windows, title,
  // cursor and the rights table.
  CQuendalTasksDialog* GetUpdateTasksDialog() override { return ::GetUpdateTasksDialog(); }
  CQuendalTasksDialog* GetUpdateAtTasksDialog() override { return ::GetUpdateAtTasksDialog(); }
  void PrepareTaskWindow(CQuendalTasksDialog* w, const std::string& logPrefix) override {
    w->SetDefaultLogFileNamePrefix(logPrefix);
    w->Reset();
    w->EnableStop(1);
    w->ShowWindow(true);
    w->repaint();
  }
  int IsTaskWindowVisible(CQuendalTasksDialog* w) override { return w->isVisible() ? 1 : 0; }
  void ToggleTaskWindow(CQuendalTasksDialog* w) override {
    w->TaskIsCompleted(1);
    w->ShowWindow(!w->isVisible());
  }
  int CloseAllObjectWindows(int quiet) override { return ::CloseAllObjectWindows(quiet); }
  void BuildWindowTitle(const std::string& extra) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->BuildWindowTitle(extra);
  }
  int CheckCommandUIRight(unsigned commandId) override { return ::CheckCommandUIRight(commandId); }
  bool HasUpdateAtDateDialog() override { return true; }
  int ShowUpdateAtDateDialog(std::int64_t& date) override { return CChangeKeysAtDlg(&date).DoModal(); }
  void SetFrameCursor(bool wait) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow())
      frame->SetFrameCursor(wait ? nbx::ui::kIdcWait : nbx::ui::kIdcArrow);
  }
  int CheckBackupCommandRight(unsigned commandId) override { return ::CheckCommandUIRight(commandId); }
  void WriteProbeLog(const std::string& text) override { ::WriteProbeLog(text); }
  int ConfirmScriptImport(const std::string& fileName) override { return RunXconfDialog(fileName); }
};

// The devices whose version does not support a polling operation, shown in their dialog.
class CShellSendingHost : public CSendingHost {
 public:
  int ShowInvalidVersions(const CInvalidDevicesVersions& list) override { return ShowInvalidVersionsDialog(list); }
};

// The options windows' ZOD parameters reloaded from the card and the pending requests' window closed.
class CShellOptionsHost : public COptionsHost {
 public:
  void LoadZodParameters() override { ::LoadZodParameters(); }
  void ClosePendingRequestsWindow() override { ::ClosePendingRequestsWindow(); }
};

// The trap indicators on the main frame's status bar, and the request windows refilled.
class CShellTrapHost : public CTrapHost {
 public:
  CTrapIndicatorPanes* TrapIndicatorPanes() override {
    CQuendalMainFrame* frame = GetMainFrameWindow();
    return frame ? frame->TrapIndicatorPanes() : nullptr;
  }
  void RefillTrapDialogs() override { RefillTrapRequestsDialogs(); }
};

// The script commands' apply over the console, with the document's processing after an import and
// the document's probe log.
class CShellScriptApplyHost : public CConsoleScriptApplyHost {
 public:
  bool PostImportProcessing(int registry) override { return ProcessImportedConfiguration(registry); }
  void WriteProbeLog(const std::string& text) override { WriteDocumentProbeLog(text); }
};

}  // namespace console_hosts

using namespace console_hosts;

struct CConsoleInstallation::Hosts {
  CShellAppHost app;
  ScopedAppHost appScope{app};
  CShellDocumentHost document;
  ScopedDocumentHost documentScope{document};
  // What the routing and software libraries ask of the console.
  nbx::routing::ScopedRouteRequests routeScope{SendingRouteRequests()};
  nbx::patchwell::ScopedSoftwareRequests softwareScope{SendingSoftwareRequests()};
  // The views' CIK and Register commands and answers, and what the exchanges ask of the views.
  nbx::cikregister::CCikRegisterHandler registration;
  ScopedViewRegistrationHost registrationScope{registration};
  nbx::cikregister::CViewExchangeHost exchange;
  nbx::cikregister::ScopedExchangeHost exchangeScope{exchange};
  // The script commands' apply over the application's document and the main frame's views.
  CShellScriptApplyHost script;
  ScopedScriptApplyHost scriptScope{script};
  // The polling runs' invalid versions window.
  CShellSendingHost sending;
  ScopedSendingHost sendingScope{sending};
  // The options windows' ZOD parameters and the pending requests' window once both modes are automatic.
  CShellOptionsHost options;
  ScopedOptionsHost optionsScope{options};
  // The trap indicators and the request windows.
  CShellTrapHost trap;
  ScopedTrapHost trapScope{trap};
};

CConsoleInstallation::CConsoleInstallation() : hosts_(std::make_unique<Hosts>()) {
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
}

CConsoleInstallation::~CConsoleInstallation() {
  RegisterObjectWindowKind(ObjectWindowVrrpGroups, nullptr);
  RegisterObjectWindowKind(ObjectWindowDevicesWithoutBaseKey, nullptr);
  RegisterObjectWindowKind(ObjectWindowSmartcardRegeneration, nullptr);
  RegisterObjectWindowKind(ObjectWindowTrapRequests, nullptr);
  RegisterObjectWindowKind(ObjectWindowObjects, nullptr);
  UninstallObjectSheets();
  UninstallDeviceSheets();
  SetRQ7300Notices(nullptr);
  UninstallServerRoleSheets();
}
