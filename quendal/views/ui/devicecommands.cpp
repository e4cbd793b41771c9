// The commands on devices: installation, update, reboot, the card's uninstall and the
// depersonalization, statistics, smart card and filters, QoS, VRRP and the key CD-ROMs, and the
// multiple-device changes of the systems keys and of the devices base keys.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "document/host.h"
#include "document/update.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/snmpmibobject.h"
#include "keys/dialogs/changekeysat.h"
#include "keys/dialogs/installzodcdrom.h"
#include "keys/dialogs/zodkeysmngt.h"
#include "keys/keymedia.h"
#include "model/classlist.h"
#include "model/manager.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/time.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sending/cancelkeys.h"
#include "sendingdlg/devicelists.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"
#include "networkdlg/qosdialog.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "sheetsdlg/filtersheet.h"
#include "sheetsdlg/newzephdialog.h"
#include "sheetsdlg/statisticsdialog.h"
#include "views/devicecommands.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "transfersupport.h"
#include "viewsupport.h"

namespace {

// The busy flag that the change of devices base keys holds (the registering runs hold flag 1).
constexpr int kBaseKeysChangeFlag = 0;

// 0xA3 is the tag of an SNMP SetRequest; the requests built below write values on the device.
constexpr int kPduSet = 0xA3;
// Lacking this right does not block the filter command; the sheet then opens read-only.
constexpr int kRightFilterWrite = 95;
// This right and the next are asked twice, once by the command's gate and again by its handler.
constexpr int kRightZrtCdrom = 42;
constexpr int kRightZodCdrom = 43;
// The operation codes go both to InitDeviceTaskRequest and to GetRetryList, so a run and its retry
// must use the same code.
constexpr int kChangeKeysOperation = 1;
constexpr int kChangeBaseKeysOperation = 3;
// Devices of this model are kept out of the base key change, for one selected device as for many.
constexpr int kFirstZephModel = 2;

// Each request carries the date and the time first, then either the shell line or the
// depersonalize integer.
const SSnmpMibObjectProfile kDateObject = {KELVET_ARC ".128.16.0", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kTimeObject = {KELVET_ARC ".128.17.0", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kShellObject = {KELVET_ARC ".128.32.0", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kDepersonalizeObject = {KELVET_ARC ".128.66.0", SNMP_SYNTAX_INT};

// The line only queues a job with at, so the reboot starts about a minute later and leaves the
// device time to answer the request.
const char kRebootLine[] = "echo 'reboot' | at now+1minutes";
// Semicolons join the steps, so a failing one does not stop those after it. Their order matters:
// sync comes first, and the reboot comes last, after a 15 second pause.
const char kUninstallCardLine[] =
    "echo 'sync; teststopkcrypto.exe; rq7300desinstalltoken; rm -f /var/vpn/vpnmibfile; sleep 15; reboot'|at "
    "now+1minutes";

// The length is text.size(), so the terminating zero is not part of the buffer.
CBuffer TextBytes(const std::string& text) { return CBuffer(text.data(), text.size()); }

// A null object gives null, so handlers pass the selection in directly and test only the result.
CVpnDevice* AsDevice(CXelObject* object) { return dynamic_cast<CVpnDevice*>(object); }


// The devices under the topology view's root, depth first, each once.
std::vector<CVpnDevice*> TopologyDevices() {
  std::vector<CVpnDevice*> out;
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (!root) return out;
  // A device can be met through several items; the set keeps its first occurrence and drops the
  // others.
  std::unordered_set<CVpnDevice*> seen;
  std::vector<CXelTreeItem*> stack{root};
  while (!stack.empty()) {
    CXelTreeItem* item = stack.back();
    stack.pop_back();
    if (auto* d = AsDevice(item->GetObject()); d && seen.insert(d).second) out.push_back(d);
    const auto& children = item->GetChildren();
    // Children are pushed last to first because the stack reverses them: for children A and B, B
    // goes in first and A is popped next, which keeps the tree's own order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Null and an empty list both mean that the device has no item under the domain view's root.
bool BelongsToDomain(CVpnDevice* d) {
  const auto* items = d->GetTreeItems(GetDomainViewRootItem());
  return items && !items->empty();
}

JournalDeviceList ToJournalList(const std::list<CVpnDevice*>& devices) { return {devices.begin(), devices.end()}; }

// A null window is passed on unprepared, so callers can wrap the host's call without testing it
// first.
CQuendalTasksDialog* PreparedWindow(CQuendalTasksDialog* window, const char* logPrefix) {
  if (window) DocumentHost().PrepareTaskWindow(window, logPrefix);
  return window;
}

// The shell line for the date text of a change of systems keys: "now" for 0, and for no schedule (-1).
void FillChangeKeysDate(SChangeKeysAtRequest& request, std::int64_t date) {
  // The field is cleared first, so the short text "now" is followed by zeros. A real date gives
  // twelve digits: four for the year, then two each for month, day, hour and minute. The copy
  // never runs past the field.
  std::fill(std::begin(request.date), std::end(request.date), '\0');
  const std::string text = date > 0 ? nbx::time::formatFixed(date, "%Y%m%d%H%M") : std::string("now");
  std::copy_n(text.begin(), std::min(text.size(), sizeof request.date), request.date);
}

// The journal's texts of one QoS rule, as the QoS dialog shows its cells.
JournalQoSRow QoSRuleTexts(const QoSRule& r) {
  // The rule holds addresses as signed numbers; the cast keeps the bits, so a stored -256 is
  // formatted as 0xFFFFFF00.
  auto address = [](std::int32_t a) { return FormatIpAddress(static_cast<std::uint32_t>(a)); };
  // The values are matched by position, so their order here has to follow that of JournalQoSRow.
  return {CQoSConfigDialog::FormatDscp(r.dscp),
          CQoSConfigDialog::FormatProtocol(r.protocol),
          address(r.sourceAddress),
          address(r.sourceMask),
          CQoSConfigDialog::FormatPort(r.sourcePortLow),
          CQoSConfigDialog::FormatPort(r.sourcePortHigh),
          address(r.destinationAddress),
          address(r.destinationMask),
          CQoSConfigDialog::FormatPort(r.destinationPortLow),
          CQoSConfigDialog::FormatPort(r.destinationPortHigh)};
}

}  // namespace

void OpenDevicesWithoutBaseKeyWindow() { OpenDevicesWithoutBaseKeyList(nullptr); }
void OpenSmartcardRegenerationWindow() { OpenSmartcardRegenerationList(nullptr); }

// Returns the devices a change of systems keys will reach and reports through unregistered, which
// may be null, whether the user should be asked before some are left out.
std::vector<CVpnDevice*> ChangeKeysDevices(bool* unregistered) {
  std::vector<CVpnDevice*> chosen;
  bool asked = false;
  for (CVpnDevice* d : TopologyDevices()) {
    if (!d->IsDisplayed() || !BelongsToDomain(d)) continue;
    const bool registered = d->CheckKeysAndRegistration(1) != 0;
    // An installed device that fails the registration check raises the question and is not chosen.
    // One that is not installed and fails it is left out without a question.
    if (d->IsInstalled() && !registered) asked = true;
    if (IsActiveDevice(d) && registered) chosen.push_back(d);
  }
  if (unregistered) *unregistered = asked;
  return chosen;
}

// A first run takes its candidates from the topology, a retry from the stored list of the base
// keys operation. Both go through the same tests, so a device that has become ineligible since the
// last run is not retried.
std::vector<CVpnDevice*> BaseKeysDevices(bool retry, bool* unregistered) {
  auto eligible = [](CVpnDevice* d) {
    return IsActiveDevice(d) && d->IsDisplayed() && d->GetDeviceModel() != kFirstZephModel;
  };
  std::vector<CVpnDevice*> candidates;
  if (retry)
    for (CZephDevice* d : GetRetryList(kChangeBaseKeysOperation)) candidates.push_back(d);
  else
    candidates = TopologyDevices();
  std::vector<CVpnDevice*> chosen;
  bool asked = false;
  for (CVpnDevice* d : candidates) {
    const bool ok = eligible(d);
    // This reads as (ok || retry) ? check : true. On a first run an ineligible device is therefore
    // not checked at all and counts as registered, which keeps it from raising the question below.
    const bool registered = ok || retry ? d->CheckKeysAndRegistration(1) != 0 : true;
    // A first run asks about eligible devices only; a retry about any device it must leave out.
    if (retry ? (!ok || !registered) : (ok && !registered)) asked = true;
    if (ok && registered) chosen.push_back(d);
  }
  if (unregistered) *unregistered = asked;
  return chosen;
}

// ---- the availability of the commands ---------------------------------------------------------

void CQuendalTreeView::RegisterDeviceCommands() {
  // The gates copy this lambda and call it on each update, so they judge the current selection and
  // not the one at registration.
  auto selectedDevice = [this] { return AsDevice(GetSelectedItemObject()); };
  OnCommandWithGate(ID_VIEW_INSTALL_DEVICE, [this] { OnInstallDevice(); }, [this, selectedDevice](nbx::ui::CmdUI& ui) {
    CVpnDevice* d = selectedDevice();
    // The text is set before the gate is asked, so the label fits the device's state even when the
    // command ends up disabled.
    ui.SetText(ViewText::text(d && d->IsInstalled() ? IDS_VIEW_UNINSTALL : IDS_VIEW_INSTALL));
    if (PassGate(ui, false)) ui.Enable(d != nullptr);
  });
  OnCommandWithGate(ID_DEVICE_UPDATE_SELECTED, [this] { OnUpdateSelectedDevice(); },
                    [this, selectedDevice](nbx::ui::CmdUI& ui) {
                      if (!PassGate(ui, false)) return;
                      CVpnDevice* d = selectedDevice();
                      CVpnBaseManager* m = GetLocalManager(1);
                      // IsActiveDevice has to be false for a null device, because the calls after
                      // it dereference d. An active device with pending modifications can be
                      // updated only if it lies behind the local manager.
                      ui.Enable(IsActiveDevice(d) &&
                                ((m && IsBehindLocalManager(d)) || !d->IsModified()));
                    });
  OnCommandWithGate(ID_VIEW_CHANGE_DEVICE_BASE_KEY, [this] { OnChangeDeviceBaseKey(); },
                    [this, selectedDevice](nbx::ui::CmdUI& ui) {
                      if (!PassGate(ui, false)) return;
                      CVpnDevice* d = selectedDevice();
                      ui.Enable(IsActiveDevice(d) && d->GetDeviceModel() != kFirstZephModel);
                    });
  OnCommandWithGate(ID_VIEW_REBOOT_DEVICE, [this] { OnRebootDevice(); }, [this, selectedDevice](nbx::ui::CmdUI& ui) {
    if (PassGate(ui, false)) ui.Enable(IsActiveDevice(selectedDevice()));
  });
  OnCommandWithGate(ID_VIEW_UNINSTALL_CARD, [this] { OnUninstallCryptographicCard(); },
                    [this, selectedDevice](nbx::ui::CmdUI& ui) {
                      CVpnDevice* d = selectedDevice();
                      // The label follows the same smart card test that
                      // OnUninstallCryptographicCard uses to choose between its two actions.
                      if (d && !d->IsSmartCardMode()) ui.SetText(ViewText::text(IDS_VIEW_DEPERSONALIZE));
                      if (PassGate(ui, false)) ui.Enable(IsActiveDevice(d));
                    });
  OnCommandWithGate(ID_VIEW_DISPLAY_STATISTICS, [this] { OnDisplayStatistics(); },
                    [this, selectedDevice](nbx::ui::CmdUI& ui) {
                      if (!PassGate(ui)) return;
                      CVpnDevice* d = selectedDevice();
                      ui.Enable(IsActiveDevice(d) && d->GetDeviceListKind() == 1);
                    });
  OnCommandWithGate(ID_VIEW_GENERATE_SMART_CARD, [this] { OnGenerateSmartCard(); },
                    [this, selectedDevice](nbx::ui::CmdUI& ui) {
                      // The card kind comes before everything else.
                      if (CPkcsContext::IsLKC4()) {
                        ui.Enable(false);
                        return;
                      }
                      if (!PassGate(ui)) return;
                      CVpnDevice* d = selectedDevice();
                      ui.Enable(d && !d->IsMorlFamily());
                    });
  // The filter sheet is the ZEPH family's: a JXB has none to open.
  OnCommandWithGate(ID_VIEW_EDIT_FILTERS, [this] { OnEditFilters(); }, [this, selectedDevice](nbx::ui::CmdUI& ui) {
    if (PassGate(ui)) ui.Enable(dynamic_cast<CZephDevice*>(selectedDevice()) != nullptr);
  });

  // QoS, VRRP, the key CD-ROMs and the devices list.
  OnCommandWithGate(ID_VIEW_QOS_MANAGEMENT, [this] { OnQosManagement(); }, [this](nbx::ui::CmdUI& ui) { PassGate(ui); });
  OnCommandWithGate(ID_VIEW_VRRP_GROUPS, [this] { OnVrrpGroupsManagement(); }, [this](nbx::ui::CmdUI& ui) {
    if (PassGate(ui)) ui.Enable(ViewsHost().ActiveView() != nullptr);
  });
  // The CD-ROM windows install keys: each asks its own right.
  OnCommandWithGate(ID_VIEW_ZRT_CDROM, [this] { OnZrtCdromManagement(); }, [](nbx::ui::CmdUI& ui) {
    ui.Enable(IsConfigurationLoaded() && GetCurrentUserCommandRights(kRightZrtCdrom));
  });
  OnCommandWithGate(ID_VIEW_ZOD_CDROM, [this] { OnZodCdromManagement(); }, [](nbx::ui::CmdUI& ui) {
    ui.Enable(IsConfigurationLoaded() && GetCurrentUserCommandRights(kRightZodCdrom));
  });
  OnCommandWithGate(ID_VIEW_DEVICES_NOT_MANAGEABLE, [this] { OnDevicesNotManageable(); },
                    [](nbx::ui::CmdUI& ui) { ui.Enable(IsConfigurationLoaded() != 0); });

  // The change of systems keys at a date.
  auto keysAtGate = [this](nbx::ui::CmdUI& ui) {
    // Disabled first, so that each early return below leaves the command disabled.
    ui.Enable(false);
    if (!IsConfigurationLoaded() || !IsEditableDisplay()) return;
    if (PassGate(ui, false)) ui.Enable(!IsFullIPsecDRMode());
  };
  OnCommandWithGate(ID_VIEW_CHANGE_KEYS_AT, [this] { OnChangeSystemsKeysAt(); }, keysAtGate);
  OnCommandWithGate(ID_VIEW_RETRY_CHANGE_KEYS_AT, [this] { OnRetryChangeSystemsKeysAt(); }, keysAtGate);
  OnCommandWithGate(ID_VIEW_CANCEL_CHANGE_KEYS_AT, [this] { OnCancelChangeSystemsKeysAt(); }, keysAtGate);
  OnCommandWithGate(ID_VIEW_CHANGE_KEYS_AT_RESULTS, [this] { OnChangeSystemsKeysAtLatestResults(); },
                    [this](nbx::ui::CmdUI& ui) {
                      if (!PassGate(ui, false)) return;
                      ui.Enable(!IsFullIPsecDRMode());
                      CQuendalTasksDialog* w = ViewsHost().ChangeSystemKeysAtTasksWindow();
                      // The check mark shows whether the results window is visible, which is what
                      // the command toggles.
                      ui.SetCheck(w && DocumentHost().IsTaskWindowVisible(w) ? 1 : 0);
                    });
  for (int id : {ID_VIEW_DIVERSIFICATION_CHANGE, ID_VIEW_DIVERSIFICATION_CANCEL, ID_VIEW_DIVERSIFICATION_RETRY})
    OnCommandWithGate(id, [] {}, [](nbx::ui::CmdUI& ui) { ui.Enable(false); });

  // The change of devices base keys.
  OnCommandWithGate(ID_VIEW_CHANGE_DEVICES_BASE_KEYS, [this] { OnChangeDevicesBaseKeys(); },
                    [this](nbx::ui::CmdUI& ui) { PassGate(ui); });
  // This gate does not look at the retry list; the handler answers an empty one with a message.
  OnCommandWithGate(ID_VIEW_RETRY_DEVICES_BASE_KEYS, [this] { OnRetryChangeDevicesBaseKeys(); },
                    [this](nbx::ui::CmdUI& ui) { PassGate(ui); });
  OnCommandWithGate(ID_VIEW_DEVICES_BASE_KEYS_RESULTS, [this] { OnChangeDevicesBaseKeysLatestResults(); },
                    [this](nbx::ui::CmdUI& ui) { PassGate(ui); });
}

// ---- one selected device ------------------------------------------------------------------------

void CQuendalTreeView::OnInstallDevice() {
  CVpnDevice* device = AsDevice(GetSelectedItemObject());
  if (!device) return;
  const std::string name = ObjectName(device);
  if (device->IsInstalled()) {
    // The device is uninstalled before the question is put. Answering No only declines
    // transparency, and the device stays uninstalled.
    device->ClearMode();
    device->SetInstalled(0);
    MarkDevice(device);
    if (ViewMessage(IDS_VIEW_ASK_TRANSPARENT, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {name}) ==
        nbx::ui::kIdYes) {
      bool copied = false;
      // Only the direct children of the selected item are looked at. One system with a namesake is
      // enough to refuse transparency, which matches CopyObjectBehind refusing to copy a system
      // behind a transparent device.
      if (CXelTreeItem* item = GetXelTreeItem(GetSelectedItem()))
        for (CXelTreeItem* child : item->GetChildren())
          if (auto* system = dynamic_cast<CVpnSystem*>(child->GetObject()); system && system->HasNamesake()) {
            copied = true;
            break;
          }
      if (copied) {
        ViewMessage(IDS_VIEW_NO_TRANSPARENT_COPIES, nbx::ui::kMbIconError, {name});
      } else {
        device->SetTransparent();
        ViewMessage(IDS_VIEW_TRANSPARENT_DONE, nbx::ui::kMbIconInformation, {name});
        MarkDevicesConcernedByObject(device, 0);
      }
    }
  } else {
    // Remembered before ClearTransparent wipes it, because it decides below whether the other
    // devices concerned are marked too.
    const bool wasTransparent = device->IsTransparent() != 0;
    device->ClearTransparent();
    device->SetInstalled(1);
    MarkDevice(device);
    if (wasTransparent) MarkDevicesConcernedByObject(device, 0);
    ViewMessage(IDS_VIEW_DEVICE_INSTALLED, nbx::ui::kMbIconInformation);
  }
  // The state change of a COsmalDevice is not journaled, though the document is still marked as
  // modified.
  if (!dynamic_cast<COsmalDevice*>(device)) JournalSetDeviceState(device);
  m_pDocument->SetModifiedFlag(1);
  m_pDocument->UpdateAllViews(1);
}

void CQuendalTreeView::OnUpdateSelectedDevice() {
  CVpnDevice* device = AsDevice(GetSelectedItemObject());
  // The marker is a reference to shared state. It stops a second update from starting inside this
  // one, and the changes of systems keys also refuse to run while it is set.
  int& marker = GetOperationMarkers().selectedUpdate;
  if (!device || marker) return;
  if (!CheckDeviceCommandPreconditions(device, kCheckChangeKeysAt)) return;
  marker = 1;
  m_pDocument->UpdateDevice(device);
  // Saved while the marker is still set, so the save counts as part of the update.
  m_pDocument->SaveModified();
  marker = 0;
}

void CQuendalTreeView::OnChangeDeviceBaseKey() {
  CVpnDevice* device = AsDevice(GetSelectedItemObject());
  if (!device) return;
  // The returned manager supplies the timeout and the number of attempts; null means that a
  // precondition failed.
  CVpnBaseManager* manager =
      CheckDeviceCommandPreconditions(device, kCheckDeviceOperation | kCheckUpdateAt | kCheckChangeKeysAt);
  if (!manager) return;
  if (ViewMessage(IDS_VIEW_CONFIRM_BASE_KEY, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes) return;
  SDeviceTaskEntryList devices;
  // Entries are allocated here and released by FreeDeviceTaskEntries. The request is given the
  // address of the list, so the list must live until the run is over. The second field is 1 for
  // this single device and 0 in the multiple-device runs.
  devices.push_back(new SDeviceTaskEntry{device, 1});
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 1, kChangeBaseKeysOperation, manager->GetAcknowledgementTimeout(),
                        manager->GetNumberOfAttempts(), &devices, 0);
  RunMultiDeviceTasks(PreparedWindow(ViewsHost().ChangeBaseKeysTasksWindow(), "ChangeBaseKeys"), m_pDocument,
                      &request, 1);
  FreeDeviceTaskEntries(devices);
  // The lists of failed and completed devices hold device pointers, not entries, so they can still
  // be read after the entries are freed. The leading 0 marks a first run, as opposed to a retry.
  JournalChangeDevicesKeyBase(0, ToJournalList(request.failedDevices), ToJournalList(request.completedDevices));
}

// Builds one SET request and sends it without waiting for the outcome here: the window, the
// message number and the device are handed to the request for its report. On success the main
// window is left disabled with the wait cursor; only the failure path of this method restores
// both.
bool CQuendalTreeView::SendDeviceShellRequest(CVpnDevice* device, CVpnBaseManager* manager, unsigned reportMessage,
                                              const std::string& command, bool depersonalize) {
  ViewsHost().SetFrameCursor(nbx::ui::kIdcWait);
  ViewsHost().EnableMainWindow(false);
  try {
    const std::string target = FormatIpAddress(device->GetAdminAddress());
    const int timeout = static_cast<int>(manager->GetAcknowledgementTimeout());
    // The manager counts the first sending as an attempt and the request does not: 3 attempts
    // become 2 retries.
    const int retries = static_cast<int>(manager->GetNumberOfAttempts()) - 1;
    const unsigned options = ComOptionPolling | (device->IsHalvex() ? ComOptionHalvex : 0u);
    // The cookie is the bare address of the device, so it is meaningful only as long as that
    // device exists.
    const auto cookie = reinterpret_cast<nbx::win::LPARAM>(device);
    std::unique_ptr<CComRequest> request;
    // Depersonalization takes the AES form whatever the device's own mode. That form needs the
    // second base key as well as the primary one.
    if (depersonalize || device->IsAesMode())
      request = std::make_unique<CComRequestAES>(device->GetSlotNumber(), kPduSet, target.c_str(), DevZeph, timeout,
                                                 retries, device->GetPrimaryBaseKey(), device->GetSecondBaseKey(),
                                                 GetSafeHwnd(), reportMessage, cookie, options);
    else
      request = std::make_unique<CComRequest>(device->GetSlotNumber(), kPduSet, target.c_str(), DevZeph, timeout,
                                              retries, device->GetPrimaryBaseKey(), GetSafeHwnd(), reportMessage,
                                              cookie, options);
    // Date and time come from one reading of the clock. Two readings around midnight could pair
    // the old date with 000000.
    const std::int64_t now = nbx::time::now();
    CSnmpMibObject date(kDateObject), time(kTimeObject);
    date = TextBytes(nbx::time::formatFixed(now, "%d%m%y"));
    time = TextBytes(nbx::time::formatFixed(now, "%H%M%S"));
    *request << date << time;
    if (depersonalize) {
      // The value is an integer 0, sent as its four raw bytes. The command text is not used on
      // this path.
      CSnmpMibObject zero(kDepersonalizeObject);
      const std::int32_t value = 0;
      zero = CBuffer(&value, sizeof value);
      *request << zero;
    } else {
      CSnmpMibObject shell(kShellObject);
      shell = TextBytes(command);
      *request << shell;
    }
    request->Flush();
    return true;
  } catch (const CDravitException&) {
    // The window is enabled again before the message is shown, so the user is not left with a
    // blocked program once it is closed.
    ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
    ViewsHost().EnableMainWindow(true);
    ViewMessage(IDS_VIEW_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    return false;
  }
}

void CQuendalTreeView::OnRebootDevice() {
  CVpnDevice* device = AsDevice(GetSelectedItemObject());
  if (!device) return;
  CVpnBaseManager* manager = CheckDeviceCommandPreconditions(device);
  if (!manager) return;
  if (ViewMessage(IDS_VIEW_CONFIRM_REBOOT, nbx::ui::kMbYesNo | nbx::ui::kMbIconInformation, {ObjectName(device)}) !=
      nbx::ui::kIdYes)
    return;
  // The result can be ignored, since a failure has already been shown to the user by the sending
  // method.
  SendDeviceShellRequest(device, manager, WM_VIEW_REBOOT_ANSWER, kRebootLine, false);
}

void CQuendalTreeView::OnUninstallCryptographicCard() {
  CVpnDevice* device = AsDevice(GetSelectedItemObject());
  if (!device) return;
  CVpnBaseManager* manager = CheckDeviceCommandPreconditions(device);
  if (!manager) return;
  if (!device->IsSmartCardMode()) {
    DepersonalizeDevice(device, manager);
    return;
  }
  if (ViewMessage(IDS_VIEW_CONFIRM_UNINSTALL_CARD, nbx::ui::kMbYesNo | nbx::ui::kMbIconInformation,
                  {ObjectName(device)}) != nbx::ui::kIdYes)
    return;
  SendDeviceShellRequest(device, manager, WM_VIEW_UNINSTALL_ANSWER, kUninstallCardLine, false);
}

void CQuendalTreeView::DepersonalizeDevice(CVpnDevice* device, CVpnBaseManager* manager) {
  // A device that fails the registration check ends the command without a message, before any
  // question.
  if (!device || !manager || !device->CheckKeysAndRegistration(0)) return;
  const std::string name = ObjectName(device);
  if (ViewMessage(IDS_VIEW_CONFIRM_DEPERSONALIZE, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {name}) !=
      nbx::ui::kIdYes)
    return;
  // A Halvex device needs the first confirmation only; the others need a second one.
  if (!device->IsHalvex() &&
      ViewMessage(IDS_VIEW_CONFIRM_DEPERSONALIZE_SITE, nbx::ui::kMbYesNo | nbx::ui::kMbIconWarning) != nbx::ui::kIdYes)
    return;
  // The command is empty because the last argument makes the request carry the integer instead of
  // a shell line.
  SendDeviceShellRequest(device, manager, WM_VIEW_DEPERSONALIZE_ANSWER, {}, true);
}

void CQuendalTreeView::OnDisplayStatistics() {
  CVpnDevice* device = AsDevice(GetSelectedItemObject());
  if (!device || !CheckDeviceCommandPreconditions(device)) return;
  // The lambda captures the local device by reference, so it has to run before this method
  // returns.
  OpenObjectWindow(device, [&] { return CZephDeviceStatisticsDialog::Open(device, ViewsHost().MainWindow()); });
}

void CQuendalTreeView::OnGenerateSmartCard() {
  auto* zeph = dynamic_cast<CZephDevice*>(GetSelectedItemObject());
  if (!zeph) return;
  if (CGenerateKV9ZephDialog(zeph, nullptr).DoModal() == nbx::ui::kIdOk) m_pDocument->SetModifiedFlag(1);
}

void CQuendalTreeView::OnEditFilters() {
  CVpnDevice* device = AsDevice(GetSelectedItemObject());
  if (!device) return;
  const int readOnly = GetCurrentUserCommandRights(kRightFilterWrite) ? 0 : 1;
  OpenObjectWindow(device, [&] { return OpenFilterSheet(device, readOnly); });
}

// ---- QoS, VRRP, key CD-ROMs, the devices list --------------------------------------------------

void CQuendalTreeView::OnQosManagement() {
  // Copied before the dialog opens, as the dialog works on the global rules. Closing it with OK
  // but without a difference marks nothing and writes no journal entry.
  const CQOSRulesList before = g_QosRules;
  if (CQoSConfigDialog(ViewsHost().MainWindow()).DoModal() != nbx::ui::kIdOk || g_QosRules.IsEqual(before)) return;
  m_pDocument->SetModifiedFlag(1);
  // The rules are one global table and not tied to a device, so a change concerns all devices.
  MarkAllDevicesToUpdate();
  std::vector<JournalQoSRow> rows;
  // The journal receives the whole table as it now stands, not just the rules that differ.
  for (const QoSRule& r : g_QosRules.Rules()) rows.push_back(QoSRuleTexts(r));
  JournalQoSManagement(rows);
}

void ShowVrrpGroupsWindow() {
  CQuendalTreeView* active = ViewsHost().ActiveView();
  // Without an active view the plane is the one for view kind 1.
  CDevicesVrrpGroups::Show(VrrpPlane(active ? active->GetViewKind() : 1));
}

void CQuendalTreeView::OnVrrpGroupsManagement() { ShowVrrpGroupsWindow(); }

void CQuendalTreeView::OnZrtCdromManagement() {
  if (!GetCurrentUserCommandRights(kRightZrtCdrom)) return;
  CZodKeysMngtDialog(nullptr).DoModal();
}

void CQuendalTreeView::OnZodCdromManagement() {
  if (!GetCurrentUserCommandRights(kRightZodCdrom)) return;
  CInstallZodKeyCdromDialog(nullptr).DoModal();
  SetProgramFolderCurrent();
}

void CQuendalTreeView::OnDevicesNotManageable() { OpenDevicesWithoutBaseKeyWindow(); }

// ---- the change of systems keys at a date --------------------------------------------------------

void CQuendalTreeView::OnChangeSystemsKeysAt() {
  OperationMarkers& markers = GetOperationMarkers();
  // These refusals all come before the marker is set, so they can return without undoing anything.
  if (!CheckScheduledUpdateAt(0) || !CheckScheduledChangeKeysAt() || markers.selectedUpdate) return;
  if (!CheckNoDeviceNeedsUpdate() || IsBackgroundWorkRunning()) return;
  // The marker is tested after the object windows are closed, so a run begun in the meantime is
  // noticed too.
  if (DocumentHost().CloseAllObjectWindows(0) != nbx::ui::kIdYes || markers.changeSystemKeys) return;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) return;
  // From here on, each way out has to clear the marker, or later key changes would be refused.
  markers.changeSystemKeys = 1;
  // A reference, so the dialog writes straight into the document's values. A date of 0 means now
  // and -1 means that nothing is scheduled.
  std::int64_t& date = GetDocumentValues().changeKeysAtDate;
  if (CChangeKeysAtDlg(&date).DoModal() == nbx::ui::kIdOk) {
    WriteDocumentProbeLog("BEGIN : change systems keys");
    bool unregistered = false;
    const std::vector<CVpnDevice*> chosen = ChangeKeysDevices(&unregistered);
    if (unregistered && ViewMessage(IDS_VIEW_CONTINUE_UNREGISTERED, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) !=
                            nbx::ui::kIdYes) {
      markers.changeSystemKeys = 0;
      // The dialog has already stored the chosen date, so declining has to take it back.
      date = -1;
      WriteDocumentProbeLog("END   : change systems keys");
      return;
    }
    SDeviceTaskEntryList devices;
    for (CVpnDevice* d : chosen) devices.push_back(new SDeviceTaskEntry{d, 0});
    SChangeKeysAtRequest request;
    InitDeviceTaskRequest(request, 1, kChangeKeysOperation, manager->GetAcknowledgementTimeout(),
                          manager->GetNumberOfAttempts(), &devices, 0);
    FillChangeKeysDate(request, date);
    // Kept apart because a run that returns 0 resets the stored date to -1 while the journal still
    // needs the chosen one.
    const std::int64_t scheduled = date;
    if (!RunMultiDeviceTasks(PreparedWindow(ViewsHost().ChangeSystemKeysAtTasksWindow(), "ChangeKeysAt"),
                             m_pDocument, &request, 1))
      date = -1;
    FreeDeviceTaskEntries(devices);
    // A change made now is stored as 0, so the journal is given the current time instead.
    const std::int64_t journalDate = scheduled != 0 ? scheduled : nbx::time::now();
    JournalChangeSystemsKeys(&journalDate, ToJournalList(request.failedDevices),
                             ToJournalList(request.completedDevices));
  }
  markers.changeSystemKeys = 0;
  WriteDocumentProbeLog("END   : change systems keys");
}

void CQuendalTreeView::OnRetryChangeSystemsKeysAt() {
  // A copy is taken, so the loops below work on a fixed list whatever happens to the stored one
  // while questions are open.
  const CRetryList retry = GetRetryList(kChangeKeysOperation);
  if (retry.empty()) {
    ViewMessage(IDS_VIEW_NO_DEVICE_FOR_ACTION, nbx::ui::kMbIconWarning);
    return;
  }
  OperationMarkers& markers = GetOperationMarkers();
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager || !CheckNoDeviceNeedsUpdate() || markers.selectedUpdate || IsBackgroundWorkRunning()) return;
  if (DocumentHost().CloseAllObjectWindows(0) != nbx::ui::kIdYes || markers.changeSystemKeys) return;
  markers.changeSystemKeys = 1;
  if (ViewMessage(IDS_VIEW_CONFIRM_RETRY_KEYS_AT, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes) {
    markers.changeSystemKeys = 0;
    return;
  }
  // Taken by value: unlike the first run, this method does not alter the stored date, even when
  // the retry fails.
  const std::int64_t date = GetDocumentValues().changeKeysAtDate;
  auto passes = [](CVpnDevice* d) { return IsActiveDevice(d) && d->IsDisplayed() && d->CheckKeysAndRegistration(1); };
  for (CZephDevice* d : retry)
    if (!passes(d)) {
      // The question is put once, at the first device that does not pass; the break skips the
      // remaining ones.
      if (ViewMessage(IDS_VIEW_CONTINUE_UNREGISTERED, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) !=
          nbx::ui::kIdYes) {
        markers.changeSystemKeys = 0;
        return;
      }
      break;
    }
  SDeviceTaskEntryList devices;
  // The test is applied again, so after a Yes the devices that do not pass are simply left out.
  for (CZephDevice* d : retry)
    if (passes(d)) devices.push_back(new SDeviceTaskEntry{d, 0});
  SChangeKeysAtRequest request;
  InitDeviceTaskRequest(request, 1, kChangeKeysOperation, manager->GetAcknowledgementTimeout(),
                        manager->GetNumberOfAttempts(), &devices, 0);
  // No change scheduled (-1) retries at once, as a change "now" does.
  FillChangeKeysDate(request, date);
  RunMultiDeviceTasks(PreparedWindow(ViewsHost().ChangeSystemKeysAtTasksWindow(), "ChangeKeysAt"), m_pDocument,
                      &request, 1);
  FreeDeviceTaskEntries(devices);
  markers.changeSystemKeys = 0;
  const std::int64_t journalDate = date != 0 ? date : nbx::time::now();
  JournalRetryChangeSystemsKeys(&journalDate, ToJournalList(request.failedDevices),
                                ToJournalList(request.completedDevices));
}

void CQuendalTreeView::OnCancelChangeSystemsKeysAt() {
  // Called ahead of the marker test and of the reading of the date, so that both see the state it
  // leaves.
  CommitDueScheduledKeysChange();
  OperationMarkers& markers = GetOperationMarkers();
  if (markers.changeSystemKeys) return;
  markers.changeSystemKeys = 1;
  if (GetLocalManager(0) &&
      ViewMessage(IDS_VIEW_CONFIRM_CANCEL_KEYS_AT, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) == nbx::ui::kIdYes) {
    // With the list emptied, a later retry command finds no device and says so, instead of
    // resuming the cancelled change.
    GetRetryList(kChangeKeysOperation).clear();
    // Saved for the journal before the stored date can be reset.
    const std::int64_t date = GetDocumentValues().changeKeysAtDate;
    if (CXelTreeItem* root = GetTopologyViewRootItem()) {
      std::vector<CXelTreeItem*> stack{root};
      while (!stack.empty()) {
        CXelTreeItem* item = stack.back();
        stack.pop_back();
        if (auto* system = dynamic_cast<CVpnSystem*>(item->GetObject())) {
          // The next keys of both sets are dropped for each system in the topology, before the
          // task that cancels on the devices runs.
          system->GetKd().ClearNextKeys();
          system->GetKa().ClearNextKeys();
        }
        // The order of the visit does not matter here, so the children are not pushed in reverse
        // as in TopologyDevices.
        for (CXelTreeItem* c : item->GetChildren()) stack.push_back(c);
      }
    }
    unsigned failed = 0;
    if (CQuendalTasksDialog* window = PreparedWindow(ViewsHost().ChangeSystemKeysAtTasksWindow(), "ChangeKeysAt");
        window) {
      // The cancelling itself runs as a task in the window. Its result serves only to decide
      // whether the views are refreshed.
      CQuendalTasks tasks(window);
      failed = tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) { return RunCancelChangeKeysAt(t); });
    } else {
      // With no window no task can run, so the schedule is dropped directly.
      GetDocumentValues().changeKeysAtDate = -1;
    }
    if (failed) m_pDocument->UpdateAllViews(1);
    JournalCancelChangeSystemsKeys(&date, {}, {});
  }
  markers.changeSystemKeys = 0;
}

void CQuendalTreeView::OnChangeSystemsKeysAtLatestResults() {
  if (CQuendalTasksDialog* window = ViewsHost().ChangeSystemKeysAtTasksWindow())
    DocumentHost().ToggleTaskWindow(window);
}

// ---- the change of devices base keys ----------------------------------------------------------

void CQuendalTreeView::OnChangeDevicesBaseKeys() { ChangeDevicesBaseKeys(ID_VIEW_CHANGE_DEVICES_BASE_KEYS); }

void CQuendalTreeView::OnRetryChangeDevicesBaseKeys() {
  // Checked before the common path, so an empty list closes no window and asks for no
  // confirmation.
  if (GetRetryList(kChangeBaseKeysOperation).empty()) {
    ViewMessage(IDS_VIEW_NO_DEVICE_FOR_ACTION, nbx::ui::kMbIconWarning);
    return;
  }
  ChangeDevicesBaseKeys(ID_VIEW_RETRY_DEVICES_BASE_KEYS);
}

void CQuendalTreeView::OnChangeDevicesBaseKeysLatestResults() {
  if (CQuendalTasksDialog* window = ViewsHost().ChangeBaseKeysTasksWindow())
    DocumentHost().ToggleTaskWindow(window);
}

// Serves both the first run and the retry. The command id selects the source of the devices, the
// wording of the question, the last argument of the request and the flag in the journal.
void CQuendalTreeView::ChangeDevicesBaseKeys(unsigned commandId) {
  const bool retry = commandId == ID_VIEW_RETRY_DEVICES_BASE_KEYS;
  CVpnBaseManager* manager =
      CheckDeviceCommandPreconditions(nullptr, kCheckUpdateAt | kCheckChangeKeysAt | kCheckDeviceOperation);
  if (!manager) return;
  if (DocumentHost().CloseAllObjectWindows(0) != nbx::ui::kIdYes) return;
  int& marker = GetOperationMarkers().background;
  if (marker) return;
  // Asked before the marker is set, so answering No has nothing to release.
  if (ViewMessage(retry ? IDS_VIEW_CONFIRM_RETRY_BASE_KEYS : IDS_VIEW_CONFIRM_BASE_KEY,
                  nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes)
    return;
  // The marker and the background flag are set together and must be cleared together on both ways
  // out below.
  marker = 1;
  SetBackgroundOperation(kBaseKeysChangeFlag, 1);
  if (CQuendalTreeView* topology = GetMainTopologyView()) ViewsHost().ActivateView(topology);
  WriteDocumentProbeLog("BEGIN : change base keys");
  bool unregistered = false;
  const std::vector<CVpnDevice*> chosen = BaseKeysDevices(retry, &unregistered);
  if (unregistered &&
      ViewMessage(IDS_VIEW_CONTINUE_UNREGISTERED, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes) {
    // Declining here has to undo the marker and the flag by hand, because the run has already been
    // announced.
    marker = 0;
    SetBackgroundOperation(kBaseKeysChangeFlag, 0);
    WriteDocumentProbeLog("END   : change base keys");
    return;
  }
  SDeviceTaskEntryList devices;
  for (CVpnDevice* d : chosen) devices.push_back(new SDeviceTaskEntry{d, 0});
  SDeviceTaskRequest request;
  // The last argument tells a retry (1) from a first run (0).
  InitDeviceTaskRequest(request, 1, kChangeBaseKeysOperation, manager->GetAcknowledgementTimeout(),
                        manager->GetNumberOfAttempts(), &devices, retry ? 1 : 0);
  RunMultiDeviceTasks(PreparedWindow(ViewsHost().ChangeBaseKeysTasksWindow(), "ChangeBaseKeys"), m_pDocument,
                      &request, 1);
  FreeDeviceTaskEntries(devices);
  JournalChangeDevicesKeyBase(retry ? 1 : 0, ToJournalList(request.failedDevices),
                              ToJournalList(request.completedDevices));
  // Released only after the run and its journal entry, so a second change cannot start before this
  // one is recorded.
  marker = 0;
  SetBackgroundOperation(kBaseKeysChangeFlag, 0);
  WriteDocumentProbeLog("END   : change base keys");
}
