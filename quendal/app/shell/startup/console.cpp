#include "app/console.h"

#include "app/apphost.h"
#include "app/frameparts.h"
#include "app/mainframe.h"
#include "app/options.h"
#include "cikregister/hooks.h"
#include "document/classdisplays.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "document/sendingservices.h"
#include "document/update.h"
#include "keys/dialogs/changekeysat.h"
#include "keys/dialogs/installzodcdrom.h"
#include "keys/dialogs/zodkeysmngt.h"
#include "keys/keymedia.h"
#include "keys/zodpools.h"
#include "pending/pendingrequests.h"
#include "platform/tools/base_dialog.h"
#include "registration/traps.h"
#include "sending/cancelkeys.h"
#include "sending/polling.h"
#include "sending/routes.h"
#include "sending/update.h"
#include "sendingdlg/classlistdlg.h"
#include "sendingdlg/devicelists.h"
#include "sendingdlg/multipledlg.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"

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
};

}  // namespace

struct CConsoleInstallation::Hosts {
  CShellAppHost app;
  ScopedAppHost appScope{app};
};

CConsoleInstallation::CConsoleInstallation() : hosts_(std::make_unique<Hosts>()) {
  // The document's runs and displays, served by sending and its dialogs.
  SetUpdateSendingRun(RunUpdateSendingAllDevices, RunUpdateSendingOneDevice);
  SetRunMultiDeviceTasks(RunPollingBeforeAction);
  SetSendingServices(SendingServices());
  SetClassListDisplay(&ShowClassList);
  InstallInvalidVersionsDialog();

  // The shell's object windows.
  RegisterObjectWindowKind(ObjectWindowSmartcardRegeneration, &SmartcardRegenerationWindows());
  RegisterObjectWindowKind(ObjectWindowDevicesWithoutBaseKey, &DevicesWithoutBaseKeyWindows());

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

  // The key media: the CD-ROM dialogs, the date of a keys change, the ZOD parameters on the options' OK.
  SetDeviceDialogFactory(EDeviceDialog::ZrtCdrom, [](CVpnDevice*) { return CZodKeysMngtDialog(nullptr).DoModal(); });
  SetDeviceDialogFactory(EDeviceDialog::ZodCdrom, [](CVpnDevice*) {
    const int result = CInstallZodKeyCdromDialog(nullptr).DoModal();
    SetProgramFolderCurrent();
    return result;
  });
  SetDeviceDialogFactory(EDeviceDialog::ChangeKeysAt,
                         [](CVpnDevice*) { return CChangeKeysAtDlg(&GetDocumentValues().changeKeysAtDate).DoModal(); });
  OptionsLinks().loadZodParameters = [] { return static_cast<unsigned>(LoadZodParameters()); };

  // Registration: the views' CIK and Register commands, the request windows refreshed with the table.
  nbx::cikregister::Install();
  SetTrapDialogsRefresher(&RefillTrapRequestsDialogs);
  // The CIK and Register option dialogs close the pending requests' window once both modes are automatic.
  OptionsLinks().closePendingRequestsWindow = &ClosePendingRequestsWindow;
}

CConsoleInstallation::~CConsoleInstallation() {
  OptionsLinks().closePendingRequestsWindow = nullptr;
  OptionsLinks().loadZodParameters = nullptr;
  for (EDeviceDialog d : {EDeviceDialog::ZrtCdrom, EDeviceDialog::ZodCdrom, EDeviceDialog::ChangeKeysAt})
    SetDeviceDialogFactory(d, nullptr);
  SetTrapDialogsRefresher(nullptr);
  nbx::cikregister::Uninstall();
  SetCancelChangeKeysAtTask(nullptr);
  SetSmartcardRegenerationWindowHook(nullptr);
  SetDevicesWithoutBaseKeyWindowHook(nullptr);
  SetMultipleApplyRoutesEntry(nullptr);
  SetOperationDialogFactory(kViewVersionKind, nullptr);
  SetOperationDialogFactory(kViewPollingKind, nullptr);
  RegisterObjectWindowKind(ObjectWindowDevicesWithoutBaseKey, nullptr);
  RegisterObjectWindowKind(ObjectWindowSmartcardRegeneration, nullptr);
  SetInvalidVersionsPresenter(nullptr);
  SetClassListDisplay(nullptr);
  SetSendingServices(CSendingServices());
  SetRunMultiDeviceTasks(nullptr);
  SetUpdateSendingRun(nullptr, nullptr);
}
