// The upgrade request of a ZEPH3, the installation of device software files on the console, the
// polling and version dialogs of many devices, the event viewer and the check of the key ids.
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "app/accessors.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "document/document.h"
#include "document/host.h"
#include "document/update.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/setwright/setwright.h"
#include "platform/base/time.h"
#include "platform/tools/base_dialog.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sendingdlg/multipledlg.h"
#include "views/devicecommands.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/walkcallbacks_checkingconf.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

constexpr int kZeph3Model = 4;
// The kind both picks the dialog and keys the record of the open one, so polling and version
// dialogs are tracked separately.
constexpr int kPollingKind = 2, kVersionKind = 3;
const char kUpgradedModel[] = "ZEPH3_600";

// Returns the object only when it is an installed, non-transparent device of the ZEPH3 model that
// can still be upgraded; a null or foreign object fails the cast and gives null. The upgrade
// commands' gates call it to decide whether they are enabled.
CZephDevice* UpgradableDevice(CXelObject* object) {
  auto* d = dynamic_cast<CZephDevice*>(object);
  if (!d || d->GetDeviceModel() != kZeph3Model || !d->IsInstalled() || d->IsTransparent()) return nullptr;
  const std::string model = d->GetUpgradeModelName();
  // An unnamed model, ZEPH3_100 and a device that already has the target model are left out.
  if (model.empty() || model == "ZEPH3_100" || model == kUpgradedModel) return nullptr;
  const std::string version = d->GetSoftwareVersion();
  // This compares text, not numbers, and gives the right order only while each field is padded to
  // two digits: "05.00.09" sorts before "05.01.00" and is refused, "05.01.00" itself is accepted.
  if (version.empty() || version < "05.01.00") return nullptr;
  return d;
}

void RunInstaller(int target) {
  CInstallNewZEPHSoftwareVersion installer(GetProgramFolder(), ViewsHost().MainWindow(), target);
  installer.DoModal();
}

// The settings' event viewer: a program and its arguments separated by blanks.
QStringList EventViewerCommand() {
  CQuendalApp* app = GetQuendalApp();
  const std::string text = app ? app->GetProfileString("Settings", "EventViewer") : std::string();
  // Skipping empty parts makes a missing or blank setting an empty list, which the caller tests.
  // Each blank separates, with no regard to quotes, so "viewer -a  log" gives three words and the
  // program's path must hold no blank.
  QStringList words = QString::fromStdString(text).split(' ', Qt::SkipEmptyParts);
  return words;
}

}  // namespace

std::string UpgradeRequestFileName(const std::string& serial, std::int64_t when) {
  const std::string date = nbx::time::formatLocaleLongDate(when);
  const std::string time = nbx::time::formatFixed(when, "%H:%M");
  std::string name = ViewText::text(IDS_VIEW_UPGRADE_REQUEST) + "-" + serial + "[" + date + " " + time + "]." +
                     ViewText::text(IDS_VIEW_UPGRADE_EXTENSION);
  // A colon is not allowed in a Windows file name, so 14:05 becomes 14 05. The replacement runs
  // over the whole name and so also covers colons from the date or the translated texts.
  std::replace(name.begin(), name.end(), ':', ' ');
  return name;
}

// Builds five lines, each ended by CR LF: the serial number, the bracketed date and time, a fixed
// 1, the current model and the target model. Unlike in the file name, the time keeps its colon
// here.
std::string UpgradeRequestText(const std::string& serial, std::int64_t when, const std::string& currentModel) {
  const std::string date = nbx::time::formatLocaleLongDate(when);
  const std::string time = nbx::time::formatFixed(when, "%H:%M");
  return serial + "\r\n[" + date + " " + time + "]\r\n1\r\n" + currentModel + "\r\n" + kUpgradedModel + "\r\n";
}

void CQuendalTreeView::RegisterToolCommands() {
  OnCommandWithGate(ID_VIEW_GENERATE_UPGRADE_REQUEST, [this] { OnGenerateUpgradeRequestFile(); },
                    [this](nbx::ui::CmdUI& ui) {
                      // The common gate is asked first; when it refuses, its result stands and the
                      // device is not examined.
                      if (PassGate(ui)) ui.Enable(UpgradableDevice(GetSelectedItemObject()) != nullptr);
                    });
  OnCommandWithGate(ID_VIEW_APPLY_UPGRADE, [this] { OnApplyUpgradeFromCdrom(); }, [this](nbx::ui::CmdUI& ui) {
    if (PassGate(ui)) ui.Enable(UpgradableDevice(GetSelectedItemObject()) != nullptr);
  });
  // Shared by the three installers below, which are disabled in full IPsec DR mode; the Halvex
  // installer has its own gate without that test.
  auto installGate = [this](nbx::ui::CmdUI& ui) {
    if (PassGate(ui, false)) ui.Enable(!IsFullIPsecDRMode());
  };
  OnCommandWithGate(ID_VIEW_INSTALL_ZEPH_FILES, [] { RunInstaller(UpdateTargetZeph); }, installGate);
  OnCommandWithGate(ID_VIEW_INSTALL_ZEPH3_FILES, [] { RunInstaller(UpdateTargetZeph3); }, installGate);
  OnCommandWithGate(ID_VIEW_INSTALL_MORL_FILES, [] { RunInstaller(UpdateTargetMorl); }, installGate);
  OnCommandWithGate(ID_VIEW_INSTALL_HALVEX_FILES, [this] { OnInstallHalvexSoftwareFiles(); },
                    [this](nbx::ui::CmdUI& ui) { PassGate(ui); });
  auto gate = [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); };
  // The last argument is 0 for the selected devices and 1 for all of them.
  OnCommandWithGate(ID_VIEW_POLL_SELECTED, [this] { OpenOperationDialog(kPollingKind, 0); }, gate);
  OnCommandWithGate(ID_VIEW_POLL_ALL, [this] { OpenOperationDialog(kPollingKind, 1); }, gate);
  OnCommandWithGate(ID_VIEW_VERSION_SELECTED, [this] { OpenOperationDialog(kVersionKind, 0); }, gate);
  OnCommandWithGate(ID_VIEW_VERSION_ALL, [this] { OpenOperationDialog(kVersionKind, 1); }, gate);
  OnCommandWithGate(ID_VIEW_EVENT_MANAGER, [this] { OnEventManager(); },
                    [](nbx::ui::CmdUI& ui) { ui.Enable(IsConfigurationLoaded() != 0); });
  OnCommandWithGate(ID_VIEW_CHECK_KEYS, [this] { OnCheckAndCorrectKeys(); },
                    [](nbx::ui::CmdUI& ui) { ui.Enable(IsConfigurationLoaded() != 0); });
}

void CQuendalTreeView::OnGenerateUpgradeRequestFile() {
  auto* device = dynamic_cast<CZephDevice*>(GetSelectedItemObject());
  if (!device || !device->CheckKeysAndRegistration(0)) return;
  // The time is read once, before the file dialog, so the name and the content carry the same
  // minute however long the user takes to choose.
  const std::int64_t now = nbx::time::now();
  const std::string serial = device->GetSerialNumber();
  nbx::ui::FileRequest request;
  request.save = true;
  request.caption = ViewText::text(IDS_VIEW_UPGRADE_TITLE);
  request.filter = ViewText::text(IDS_VIEW_UPGRADE_FILTER);
  request.initialPath = UpgradeRequestFileName(serial, now);
  const std::optional<std::string> chosen = nbx::ui::presenter().chooseFile(request);
  if (!chosen || chosen->empty()) return;
  const std::string path = *chosen;
  // Binary mode matters because the text brings its own CR LF; text mode on Windows would turn
  // each into CR CR LF.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    ViewMessage(IDS_VIEW_FILE_OPEN_FAILED, nbx::ui::kMbIconError, {path, std::strerror(errno)});
    return;
  }
  const std::string model = device->GetUpgradeModelName();
  const std::string text = UpgradeRequestText(serial, now, model);
  // The flush pushes buffered bytes out now, so that a full disk, for example, is noticed before
  // the request counts as complete.
  bool complete = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  // There is no return here, because the file must still be closed below.
  if (!complete) ViewMessage(IDS_VIEW_FILE_WRITE_FAILED, nbx::ui::kMbIconError, {path, std::strerror(errno)});
  if (std::fclose(file) != 0) {
    ViewMessage(IDS_VIEW_FILE_CLOSE_FAILED, nbx::ui::kMbIconError, {path, std::strerror(errno)});
    return;
  }
  // A file that could not be written whole is not a request: nothing is journalled.
  if (complete) JournalGenerateUpgradeRequestFile(device, path, model, kUpgradedModel);
}

void CQuendalTreeView::OnApplyUpgradeFromCdrom() {
  auto* device = dynamic_cast<CZephDevice*>(GetSelectedItemObject());
  // The import of the upgrade has no dialog yet: the command stops at the device's checks.
  if (!device || !device->CheckKeysAndRegistration(0)) return;
}

void CQuendalTreeView::OnInstallHalvexSoftwareFiles() { RunInstaller(UpdateTargetHalvex); }

// The checks run from cheap to intrusive: a manager must exist and no background work may run
// before the user's object windows are closed, and any answer but yes ends the command.
void CQuendalTreeView::OpenOperationDialog(int kind, int allDevices) {
  if (CQuendalTreeView* topology = GetMainTopologyView()) ViewsHost().ActivateView(topology);
  if (!GetLocalManager(0) || IsBackgroundWorkRunning()) return;
  if (DocumentHost().CloseAllObjectWindows(0) != nbx::ui::kIdYes) return;
  // Only one dialog of a kind is kept: a second request brings up the existing one instead of
  // opening another.
  if (CBaseDialog::ActiveOperationDialog(kind)) {
    CBaseDialog::ShowActiveInstanceIfAllowed(kind);
    return;
  }
  // Only installed and displayed devices count. The first one that fails its check raises the
  // question.
  if (allDevices)
    if (CZephDevice::List* list = GetZephDeviceList())
      for (CZephDevice* d : *list)
        if (d->IsInstalled() && d->IsDisplayed() && !d->CheckKeysAndRegistration(1)) {
          if (ViewMessage(IDS_VIEW_CONTINUE_UNREGISTERED, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) !=
              nbx::ui::kIdYes)
            return;
          // One yes covers the rest: with three failing devices the user is asked once, and the
          // later ones are not checked here.
          break;
        }
  // The cast gives both branches one pointer type. Any kind other than polling opens the version
  // dialog.
  CBaseDialog* dialog = kind == kPollingKind ? static_cast<CBaseDialog*>(OpenMultiplePollingDialog(allDevices, nullptr))
                                             : OpenMultipleVersionDialog(allDevices, nullptr);
  if (dialog) CBaseDialog::SetActiveOperationDialog(kind, dialog);
}

void CQuendalTreeView::OnEventManager() {
  // The viewer runs beside the console, which goes on at once.
  const QStringList command = EventViewerCommand();
  // The empty test must come first, since front() on an empty list is undefined. The first word is
  // the program, the others its arguments.
  if (command.isEmpty() || !QProcess::startDetached(command.front(), command.mid(1)))
    ViewMessage(IDS_VIEW_EVENT_MANAGER_ERROR, nbx::ui::kMbIconError);
}

// The check runs on a worker thread while this one keeps handling events, so the progress dialog
// still paints. The main window is disabled meanwhile to keep the user from working in it.
void CQuendalTreeView::OnCheckAndCorrectKeys() {
  CCheckingConfDlg dialog(ViewsHost().MainWindow());
  dialog.Create(ViewsHost().MainWindow());
  dialog.show();
  ViewsHost().EnableMainWindow(false);
  std::atomic<int> corrected{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    corrected = ViewsHost().CheckAndCorrectKeyIds();
    // Set last, after the count is stored, so that the waiting loop ends only when the result is
    // there.
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The join is required even though the work is done: destroying a thread that is still joinable
  // terminates the program, and the worker refers to this function's locals.
  worker.join();
  dialog.close();
  ViewsHost().EnableMainWindow(true);
  // A count above zero is reported and marks the document as modified, so the corrections count as
  // unsaved changes; zero leaves the document's flag alone.
  if (corrected) {
    ViewMessage(IDS_VIEW_KEY_IDS_CORRECTED, nbx::ui::kMbIconWarning, {std::to_string(corrected.load())});
    if (m_pDocument) m_pDocument->SetModifiedFlag(1);
  } else {
    ViewMessage(IDS_VIEW_KEY_IDS_CLEAN, nbx::ui::kMbIconInformation);
  }
}
