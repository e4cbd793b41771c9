// The commands that push files and profiles to devices: the certificate, CRL and external
// configuration stores, the SNAT-by-DSCP configurations and the signed device profile, with the
// answer of a pushed configuration.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "certificates/devicefileupdater.h"
#include "certificates/dialogs/cacertificatemanagementdialog.h"
#include "certificates/dialogs/crlmanagementdialog.h"
#include "certificates/dialogs/devicefileupdaterdialog.h"
#include "certificates/dialogs/devicetabledialog.h"
#include "certificates/dialogs/displaypackagedialog.h"
#include "certificates/dialogs/packagemanagementdialog.h"
#include "certificates/dialogs/packageupdaterdialog.h"
#include "certificates/packages.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/snmpmibobject.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "networkdlg/snatdisplaydialog.h"
#include "networkdlg/snatmanagementdialog.h"
#include "networkdlg/snatupdaterdialog.h"
#include "platform/tools/tools.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "transfersupport.h"
#include "viewsupport.h"


namespace {

// Runs the tree view's commands that manage, show, push and delete device files, and sends a
// signed profile by SNMP. The update commands share one path: a dialog gives the devices, a
// running TFTP server must be given up, a numbered device operation runs, the devices it did not
// serve are dropped, and the push goes to the rest. CA certificates and CRLs go to the push
// without that operation. The profile takes its own way: its bytes and those of its signature
// travel in one set request, answered later by a window message. The registration at the end ties
// commands to handlers and availability.
constexpr int kRightUpgradeFromCdrom = 139;
// The BER tag of an SNMP SetRequest: context class 0x80, constructed 0x20 and number 3 add up to
// 0xA3.
constexpr int kSetPdu = 0xA3;
constexpr unsigned kProfileOptions = 6;
constexpr unsigned kDeviceFilePushTimeout = 300;  // seconds, of each request
// The final .0 addresses the single instance of a scalar object; the octet syntax lets the value
// hold arbitrary bytes.
const SSnmpMibObjectProfile kDeviceProfileObject = {KELVET_ARC ".128.90.20.1.0", SNMP_SYNTAX_OCTETS};

// Keeps the order of `chosen`: A, B, C with B failed gives A, C. An empty `failed` gives a plain
// copy.
std::vector<CVpnDevice*> WithoutFailed(const std::vector<CVpnDevice*>& chosen, const std::list<CVpnDevice*>& failed) {
  std::vector<CVpnDevice*> out;
  for (CVpnDevice* d : chosen)
    if (std::find(failed.begin(), failed.end(), d) == failed.end()) out.push_back(d);
  return out;
}

// Runs device operation `operation` over `devices` in its task window, with the local manager's
// acknowledgement timeout and attempts. False when there is no local manager or the run did not
// take place; else `failed` holds the devices the run failed.
bool RunDeviceOperation(CQuendalDocument* doc, int operation, EDeviceTaskWindow window,
                        const std::vector<CVpnDevice*>& devices, std::list<CVpnDevice*>& failed) {
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) return false;
  SDeviceTaskEntryList entries;
  // The entries are allocated here and released by FreeDeviceTaskEntries below, so a return added
  // in between would leak them.
  for (CVpnDevice* d : devices) entries.push_back(new SDeviceTaskEntry{d, 0});
  SDeviceTaskRequest request;
  // The request is given the address of `entries`, so the list has to stay alive and unchanged in
  // place until the run is over.
  InitDeviceTaskRequest(request, 1, operation, manager->GetAcknowledgementTimeout(), manager->GetNumberOfAttempts(),
                        &entries, 0);
  const int ran = RunMultiDeviceTasks(ViewsHost().TaskWindow(window), doc, &request, 1);
  FreeDeviceTaskEntries(entries);
  // Copied before the result is looked at, so `failed` is overwritten even when the run returns 0.
  // Without a manager it keeps what the caller put in it.
  failed = request.failedDevices;
  return ran != 0;
}

// The file's bytes appended to `out`; false with 62215 shown.
bool AppendFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is turned into text before any other call can change it, and the text is cut to 256
    // characters for the message.
    const std::string why = std::string(std::strerror(errno)).substr(0, 256);
    ViewText::message(IDS_VIEW_CFILE_OPEN_FAILED, nbx::ui::kMbIconError, {path, why});
    return false;
  }
  // An empty file adds nothing and still counts as success; bytes already in `out` stay in front.
  out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// ---- the TFTP check and the push ------------------------------------------------------------------

bool CQuendalTreeView::CheckTftpServerIdle() {
  CDocumentServices& services = GetDocumentServices();
  if (!services.IsTftpServerRunning()) return true;
  // Any answer but Yes leaves the server running, and the callers then give up their command
  // before anything is pushed.
  if (ViewMessage(IDS_VIEW_TFTP_RUNNING, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes) return false;
  services.StopTftpServer();
  return true;
}

// The last step of the update commands and of the deletion. It returns nothing, so a caller cannot
// tell a finished push from one that was skipped for want of a local manager.
void CQuendalTreeView::RunDeviceFilePush(int kind, const std::vector<CVpnDevice*>& devices,
                                         const std::vector<std::string>& files) {
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) return;
  // A reference into the shared markers: both writes below must reach the shared value, which a
  // copy would not do.
  int& marker = GetOperationMarkers().softwareUpdate;
  marker = 1;
  // The job is a temporary that lives until Run returns, so the marker stays at 1 for the whole
  // push. The job is told the local manager's address besides the devices and files.
  nbx::certificates::DeviceFileUpdateJob(kDeviceFilePushTimeout, kind,
                                         ViewsHost().TaskWindow(EDeviceTaskWindow::MultipleUpdate),
                                         manager->GetAddress(), devices, files)
      .Run();
  marker = 0;
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  // The views are refreshed after the marker is back at 0, so what they read then is the state
  // after the push.
  if (GetDocument()) GetDocument()->UpdateAllViews(1);
}

// Shows one message for the answer and returns 1 for a configuration that was sent, 0 for the
// rest. The sender must have put the device pointer in the request's cookie, and the device must
// still exist when the answer arrives, since its name is read from it.
long CQuendalTreeView::OnDeviceConfigurationAnswer(std::uintptr_t slot) {
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  CComResponse response(slot);
  const std::string name = ObjectName(reinterpret_cast<CVpnDevice*>(response.Cookie()));
  switch (response.ReportCode()) {
    case 1: ViewMessage(IDS_VIEW_CONFIGURATION_SENT, nbx::ui::kMbIconInformation, {name}); return 1;
    case 6: ViewMessage(IDS_VIEW_RESPONSE_TIMEOUT, nbx::ui::kMbIconError, {name}); return 0;
    case 12: ViewMessage(IDS_VIEW_REQUEST_ABORTED, nbx::ui::kMbIconError, {name}); return 0;
    // Report codes other than 1, 6 and 12 share this general error.
    default: ViewMessage(IDS_VIEW_RESPONSE_ERROR, nbx::ui::kMbIconError, {name}); return 0;
  }
}

// ---- the stores -----------------------------------------------------------------------------------

namespace {
// The devices and files the user chose to receive files of a kind (0 CA, 1 CRL, 3 OCSP); false
// when the choice was left.
bool ChooseFiles(int kind, std::vector<CVpnDevice*>& devices, std::vector<std::string>& files) {
  DeviceFileUpdaterDialog dialog(ViewsHost().MainWindow());
  dialog.SetKind(kind);
  if (dialog.DoModal() != nbx::ui::kIdOk) return false;
  // Written after OK alone, so a cancelled dialog leaves both of the caller's vectors as they
  // were.
  devices = dialog.m_selectedDevices;
  files = dialog.m_selectedFiles;
  return true;
}

// Made and shown, owned by nobody; null when it could not be made.
CObjectPropertySheet* ShowDeviceRequestWindow(nbx::certificates::CDeviceRequestDialog* window) {
  if (!window->Create()) {
    // Nothing else holds the window yet, so it is freed here; the null returned keeps
    // OpenObjectWindow from registering it on the device.
    delete window;
    return nullptr;
  }
  window->ShowWindow(true);
  return window;
}
}  // namespace

// CA and OCSP certificates share one dialog class; the flag picks the store, false here and true
// for OCSP below.
void CQuendalTreeView::OnManageCaCertificates() { CACertificateManagementDialog(ViewsHost().MainWindow(), false).DoModal(); }
void CQuendalTreeView::OnManageOcspStore() { CACertificateManagementDialog(ViewsHost().MainWindow(), true).DoModal(); }
void CQuendalTreeView::OnManageCrls() { CRLManagementDialog(ViewsHost().MainWindow()).DoModal(); }
void CQuendalTreeView::OnManageExternalDeviceConfigurations() { PackageManagementDialog(ViewsHost().MainWindow()).DoModal(); }

// The common body of the CA, CRL and OCSP updates; `kind` sets what the dialog offers, whether an
// operation runs first, and what the push sends.
void CQuendalTreeView::RunDeviceFileChoice(int kind) {
  std::vector<CVpnDevice*> devices;
  std::vector<std::string> files;
  // The dialog comes first and the test stops at its failure, so cancelling it never asks about
  // the TFTP server or stops it.
  if (!ChooseFiles(kind, devices, files) || !CheckTftpServerIdle()) return;
  // Of the three kinds, this one alone must first run operation 15 on the devices. The empty
  // choice is refused before it, so the operation has at least one device.
  if (kind == kDeviceFileOcspCertificates) {
    if (devices.empty()) {
      ViewMessage(IDS_VIEW_SELECT_ONE_DEVICE, nbx::ui::kMbIconError);
      setFocus();
      return;
    }
    std::list<CVpnDevice*> failed;
    if (!RunDeviceOperation(GetDocument(), 15, EDeviceTaskWindow::UpdateOcsp, devices, failed)) return;
    // The push goes only where the operation succeeded: three chosen and one failed leaves two.
    // With all failed the command ends without a push.
    devices = WithoutFailed(devices, failed);
    if (devices.empty()) return;
  }
  RunDeviceFilePush(kind, devices, files);
}

void CQuendalTreeView::OnDevicesUpdateCaCertificates() { RunDeviceFileChoice(kDeviceFileCaCertificates); }
void CQuendalTreeView::OnDevicesUpdateCrl() { RunDeviceFileChoice(kDeviceFileCrl); }
void CQuendalTreeView::OnDevicesUpdateOcsp() { RunDeviceFileChoice(kDeviceFileOcspCertificates); }

void CQuendalTreeView::OnDevicesUpdateExternalDeviceConfigurations() {
  PackageUpdaterDialog chooser(ViewsHost().MainWindow());
  if (chooser.DoModal() != nbx::ui::kIdOk) return;
  const std::vector<CVpnDevice*> chosen(chooser.GetDevices().begin(), chooser.GetDevices().end());
  std::vector<COsmalDevice*> halvex;
  // A device of another class leaves a null at its place, so this list keeps the length and order
  // of `chosen`.
  for (CVpnDevice* d : chosen) halvex.push_back(dynamic_cast<COsmalDevice*>(d));
  std::vector<std::string> files;
  // Any result but 1 ends the command. This stands before the TFTP question, so a failure here
  // does not stop a running server.
  if (SecurePackageArchives(halvex, files) != 1) return;
  if (!CheckTftpServerIdle()) return;
  if (chosen.empty()) {
    ViewMessage(IDS_VIEW_SELECT_ONE_DEVICE, nbx::ui::kMbIconError);
    setFocus();
    return;
  }
  std::list<CVpnDevice*> failed;
  // Operation 16 plays the part that 15 has for OCSP: devices it fails are left out of the push
  // below.
  if (!RunDeviceOperation(GetDocument(), 16, EDeviceTaskWindow::UpdateExternalConfigurations, chosen, failed))
    return;
  const std::vector<CVpnDevice*> targets = WithoutFailed(chosen, failed);
  if (!targets.empty()) RunDeviceFilePush(kDeviceFileExternalConfiguration, targets, files);
}

// The deletion is itself a push of the external configuration kind, to the selected device alone.
// The question is asked first, and the TFTP server is touched only after the device has passed its
// checks.
void CQuendalTreeView::OnDeleteExternalDeviceConfiguration() {
  if (ViewMessage(IDS_VIEW_CONFIRM_DELETE_EXTERNAL_CONFIGURATION, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) !=
      nbx::ui::kIdYes)
    return;
  CVpnDevice* device = SelectedTransferDevice(*this);
  // Beyond the keys and the background work, this flag also asks for the check of a scheduled
  // change of keys.
  if (!device || !CheckDeviceCommandPreconditions(device, kCheckChangeKeysAt)) return;
  if (!CheckTftpServerIdle()) return;
  // For a device of another class the cast gives null, and the push alone is made.
  if (auto* halvex = dynamic_cast<COsmalDevice*>(device)) halvex->SetAttachedPackage(nullptr);
  RunDeviceFilePush(kDeviceFileExternalConfiguration, {device}, {std::string()});
}

// Opens the window of one store for the selected device. OpenObjectWindow keeps a single window
// per object, so while one is open for the device it is restored, whatever `kind` is asked for.
void CQuendalTreeView::OpenDeviceStoreWindow(int kind) {
  CVpnBaseManager* manager = GetLocalManager(0);
  CVpnDevice* device = SelectedTransferDevice(*this);
  if (!manager || !device || !device->CheckKeysAndRegistration(0)) return;
  // Holds the tree's selection visible until this method returns, on each path out of it.
  ShowSelectionScope shown(*this);
  // The lambda captures by reference, which holds because OpenObjectWindow calls it before
  // returning and does not keep it.
  OpenObjectWindow(device, [&]() -> CObjectPropertySheet* {
    using namespace nbx::certificates;
    switch (kind) {
      case kDeviceFileCaCertificates: return ShowDeviceRequestWindow(new CDisplayCADialog(device, nullptr, 0));
      // The last argument is what separates OCSP from CA here: 1 against 0 in the same dialog
      // class.
      case kDeviceFileOcspCertificates: return ShowDeviceRequestWindow(new CDisplayCADialog(device, nullptr, 1));
      case kDeviceFileCrl: return ShowDeviceRequestWindow(new CDisplayCRLDialog(device, nullptr));
      // Takes the external configuration and any kind without a case of its own.
      default: return ShowDeviceRequestWindow(new CDisplayPackageDialog(device, nullptr));
    }
  });
}

void CQuendalTreeView::OnDisplayCaCertificates() { OpenDeviceStoreWindow(kDeviceFileCaCertificates); }
void CQuendalTreeView::OnDisplayOcsp() { OpenDeviceStoreWindow(kDeviceFileOcspCertificates); }
void CQuendalTreeView::OnDisplayCrls() { OpenDeviceStoreWindow(kDeviceFileCrl); }
void CQuendalTreeView::OnDisplayExternalDeviceConfiguration() {
  OpenDeviceStoreWindow(kDeviceFileExternalConfiguration);
}

// ---- SNAT by DSCP ----------------------------------------------------------------------------------

void CQuendalTreeView::OnFileManageSnatByDscpConfigurations() {
  SNATByDSCPManagementDialog(ViewsHost().MainWindow(), 0, nullptr).DoModal();
}

void CQuendalTreeView::OnFileUpdateSnatByDscpConfigurations() {
  // Must be collected before the dialog is shown, because the dialog may change the enabled state
  // that is compared afterwards.
  std::vector<COsmalDevice*> enabledBefore;
  if (CZephDevice::List* all = GetZephDeviceList())
    for (CZephDevice* d : *all)
      if (auto* h = dynamic_cast<COsmalDevice*>(d); h && h->IsHalvex() && h->IsSNATByDSCPEnabled())
        enabledBefore.push_back(h);
  SNATByDSCPUpdaterDialog updater(ViewsHost().MainWindow());
  if (updater.DoModal() != nbx::ui::kIdOk) return;
  const std::vector<COsmalDevice*> selected = updater.GetSelectedDevices();
  // Gathers the devices that were enabled before the dialog and no longer are. With A and B
  // enabled before and only B after, A is run too, although it is not selected.
  std::vector<CVpnDevice*> run;
  for (COsmalDevice* h : enabledBefore)
    if (!h->IsSNATByDSCPEnabled()) run.push_back(h);
  if (!CheckTftpServerIdle()) return;
  // The selected devices follow those just switched off, so one operation and one push serve both
  // groups.
  run.insert(run.end(), selected.begin(), selected.end());
  std::list<CVpnDevice*> failed;
  if (!RunDeviceOperation(GetDocument(), 17, EDeviceTaskWindow::SnatByDscpUpdate, run, failed)) return;
  // Read after the run. The targets are filtered by the retry list of operation 17, where the
  // other commands use the list of failed devices.
  const CRetryList& silent = GetRetryList(17);
  std::vector<CVpnDevice*> targets;
  for (CVpnDevice* d : run)
    if (std::find(silent.begin(), silent.end(), d) == silent.end()) targets.push_back(d);
  const std::string path = nbx::tools::GetTempWorkDirectory(0, 0) + "/" + kSNATByDSCPFileName;
  // The table is built from `selected`, not from `targets`: a device that was switched off adds no
  // rows through this list, though it receives the file. The file is complete before the push
  // names it.
  if (WriteSnatByDscpFile(path, selected) != 0) {
    // The table's failures say nothing themselves: the operator learns which file was not made.
    ViewMessage(IDS_VIEW_SNAT_FILE_FAILED, nbx::ui::kMbIconError, {path});
    return;
  }
  RunDeviceFilePush(kDeviceFileSnatByDscp, targets, {path});
}

void CQuendalTreeView::OnDisplaySnatByDscpConfiguration() {
  CVpnBaseManager* manager = GetLocalManager(0);
  CVpnDevice* device = SelectedTransferDevice(*this);
  if (!manager || !device || !device->CheckKeysAndRegistration(0)) return;
  ShowDeviceSnatByDscpWindow(device);
}

// Takes the device as a parameter, so that the checks of the selection, the manager and the keys
// stay with the caller.
void CQuendalTreeView::ShowDeviceSnatByDscpWindow(CVpnDevice* device) {
  ShowSelectionScope shown(*this);
  OpenObjectWindow(device, [&]() -> CObjectPropertySheet* {
    COsmalDevice* halvex = HalvexObjectOf(device);
    // A null from here makes OpenObjectWindow register nothing, and no window appears.
    if (!halvex) return nullptr;
    QWidget* parent = ViewsHost().MainWindow();
    auto* window = new CDisplaySNATByDSCPDialog(halvex, parent);
    window->Create(parent);
    window->show();
    return window;
  });
}

// ---- the device profile -----------------------------------------------------------------------------

void CQuendalTreeView::OnUpgradeDeviceProfile() {
  nbx::ui::FileRequest ask;
  ask.caption = ViewText::text(IDS_VIEW_PROFILE_OPEN_TITLE);
  ask.filter = ViewText::text(IDS_VIEW_PROFILE_FILTER);
  const std::optional<std::string> chosen = nbx::ui::presenter().chooseFile(ask);
  // A cancelled choice comes back as no value; an empty path is treated the same way.
  if (!chosen || chosen->empty()) return;
  const std::string& path = *chosen;
  const std::size_t slash = path.find_last_of('/');
  // Only the last part of the path is searched for the serial number: with serial 1234,
  // /tmp/profile1234.bin passes and /1234/profile.bin is refused.
  const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  CVpnDevice* device = SelectedTransferDevice(*this);
  if (!device) return;
  const std::string serial = device->GetSerialNumber();
  // An empty serial number would match every file: it is refused like a wrong one.
  if (serial.empty() || fileName.find(serial) == std::string::npos) {
    ViewMessage(IDS_VIEW_PROFILE_SERIAL_MISMATCH, nbx::ui::kMbIconError, {serial});
    return;
  }
  // The signature is looked for beside the profile: /tmp/profile1234.bin needs /tmp/sign1234.bin.
  const std::string signaturePath = DeviceProfileSignaturePath(path);
  struct stat st {};
  // Asked before any file is read, so that a missing signature gets its own message instead of the
  // general one for a file that cannot be opened.
  if (::stat(signaturePath.c_str(), &st) != 0) {
    ViewMessage(IDS_VIEW_PROFILE_NO_SIGNATURE, nbx::ui::kMbIconError);
    return;
  }
  // The value holds both files whole, whatever the signature's length.
  std::string value;
  // The order is part of the value: the profile's bytes, then the signature's, with no separator
  // or length between them. A failure has already been shown by AppendFile.
  if (!AppendFile(path, value) || !AppendFile(signaturePath, value)) return;
  const std::uint32_t address = device->GetAdminAddress();
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) return;
  // The manager counts attempts, the request counts repeats after the first sending: 3 attempts
  // make 2 retries.
  const int retries = static_cast<int>(manager->GetNumberOfAttempts()) - 1;
  const int timeout = static_cast<int>(manager->GetAcknowledgementTimeout());
  try {
    // The base class pointer lets both modes share the filling and sending below. The AES request
    // takes the primary and the second base key, the other one the primary key alone.
    std::unique_ptr<CComRequest> request;
    if (device->IsAesMode())
      request = std::make_unique<CComRequestAES>(
          device->GetSlotNumber(), kSetPdu, FormatIpAddress(address).c_str(), DevZeph, timeout, retries,
          device->GetPrimaryBaseKey(), device->GetSecondBaseKey(), GetSafeHwnd(), WM_VIEW_PROFILE_UPGRADE_ANSWER, 0,
          kProfileOptions);
    else
      request = std::make_unique<CComRequest>(device->GetSlotNumber(), kSetPdu, FormatIpAddress(address).c_str(),
                                              DevZeph, timeout, retries, device->GetPrimaryBaseKey(), GetSafeHwnd(),
                                              WM_VIEW_PROFILE_UPGRADE_ANSWER, 0, kProfileOptions);
    CSnmpMibObject object(kDeviceProfileObject);
    // The size is passed along with the data, so zero bytes inside the files do not end the value.
    object = CBuffer(value.data(), value.size());
    *request << object;
    // No result is read here: the answer comes to this window as WM_VIEW_PROFILE_UPGRADE_ANSWER.
    request->Flush();
  } catch (const CDravitException&) {
    // Building the request, filling it and sending it all stand inside the try, so a
    // CDravitException from any of these steps ends in this one message.
    ViewMessage(IDS_VIEW_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
  }
}

// ---- availability -------------------------------------------------------------------------------------

void CQuendalTreeView::RegisterTransferCommands() {
  // The gate for commands that need no selected device: the handlers bring their own dialogs for
  // the choice.
  auto always = [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); };
  const std::pair<int, void (CQuendalTreeView::*)()> storeCommands[] = {
      {ID_VIEW_MANAGE_CA_CERTIFICATES, &CQuendalTreeView::OnManageCaCertificates},
      {ID_VIEW_MANAGE_OCSP_CERTIFICATES, &CQuendalTreeView::OnManageOcspStore},
      {ID_VIEW_MANAGE_CRLS, &CQuendalTreeView::OnManageCrls},
      {ID_VIEW_MANAGE_EXTERNAL_CONFIGURATIONS, &CQuendalTreeView::OnManageExternalDeviceConfigurations},
      {ID_VIEW_UPDATE_CA_CERTIFICATES, &CQuendalTreeView::OnDevicesUpdateCaCertificates},
      {ID_VIEW_UPDATE_OCSP_CERTIFICATES, &CQuendalTreeView::OnDevicesUpdateOcsp},
      {ID_VIEW_UPDATE_CRL, &CQuendalTreeView::OnDevicesUpdateCrl},
      {ID_VIEW_UPDATE_EXTERNAL_CONFIGURATIONS, &CQuendalTreeView::OnDevicesUpdateExternalDeviceConfigurations},
      {ID_VIEW_MANAGE_SNAT_BY_DSCP, &CQuendalTreeView::OnFileManageSnatByDscpConfigurations},
      {ID_VIEW_UPDATE_SNAT_BY_DSCP, &CQuendalTreeView::OnFileUpdateSnatByDscpConfigurations},
  };
  // The handler is copied into `h` because a lambda cannot capture a structured binding directly
  // before C++20; the copy also outlives the local table.
  for (const auto& [id, handler] : storeCommands) OnCommandWithGate(id, [this, h = handler] { (this->*h)(); }, always);

  // Display: a device of the first list, neither uninstalled nor transparent; the right asked last.
  const std::pair<int, void (CQuendalTreeView::*)()> displays[] = {
      {ID_VIEW_DISPLAY_CA_CERTIFICATES, &CQuendalTreeView::OnDisplayCaCertificates},
      {ID_VIEW_DISPLAY_OCSP_CERTIFICATES, &CQuendalTreeView::OnDisplayOcsp},
      {ID_VIEW_DISPLAY_CRLS, &CQuendalTreeView::OnDisplayCrls},
      {ID_VIEW_DISPLAY_EXTERNAL_CONFIGURATION, &CQuendalTreeView::OnDisplayExternalDeviceConfiguration},
  };
  for (const auto& [id, handler] : displays)
    OnCommandWithGate(id, [this, h = handler] { (this->*h)(); }, [this](nbx::ui::CmdUI& ui) {
      CVpnDevice* d = SelectedTransferDevice(*this);
      if (!PassGate(ui, true, false)) return;
      // The tests run from left to right: a null device stops before its list kind is read, and
      // the right is asked for only when the device itself qualifies.
      ui.Enable(d && d->GetDeviceListKind() == 1 && IsActiveDevice(d) &&
                CheckCommandUIRight(static_cast<unsigned>(ui.m_nID)));
    });
  OnCommandWithGate(ID_VIEW_DELETE_EXTERNAL_CONFIGURATION, [this] { OnDeleteExternalDeviceConfiguration(); },
                    [this](nbx::ui::CmdUI& ui) {
                      // Unlike the display commands, this one does not look at the device's list
                      // kind; IsActiveDevice answers false for no selection.
                      if (PassGate(ui, false)) ui.Enable(IsActiveDevice(SelectedTransferDevice(*this)));
                    });
  // Its availability is the common commands' own.
  onCommand(ID_VIEW_DISPLAY_SNAT_BY_DSCP, [this] { OnDisplaySnatByDscpConfiguration(); });
  // The profile goes to the device signed by its maker all the same: the right of a device upgrade.
  OnCommandWithGate(ID_VIEW_UPGRADE_DEVICE_PROFILE, [this] { OnUpgradeDeviceProfile(); }, [this](nbx::ui::CmdUI& ui) {
    // Enable is called only once the gate has passed, and it then needs both an active device and
    // the upgrade right.
    if (PassGate(ui, false, false))
      ui.Enable(IsActiveDevice(SelectedTransferDevice(*this)) && GetCurrentUserCommandRights(kRightUpgradeFromCdrom));
  });
}
