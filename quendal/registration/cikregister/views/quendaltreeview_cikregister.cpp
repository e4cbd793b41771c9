// Registration's handler of the tree views' CIK and Register commands, their update handlers, the
// answers of the exchanges they and the trap runs start, and the trap relay's two notifications.
#include <QTimer>

#include <map>

#include <string>
#include <vector>

#include "app/accessors.h"
#include "app/apphost.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "app/startup.h"
#include "keys/installed.h"
#include "cikregister/hooks.h"
#include "cikregister/viewhandler.h"
#include "document/document.h"
#include "document/update.h"
#include "blacklist.h"
#include "platform/tools/base_dialog.h"
#include "quendaltask/tasksdialog.h"
#include "sending/polling.h"
#include "keys/kipa.h"
#include "registration/frontend.h"
#include "sending/frontends.h"
#include "dravit/dravit.h"
#include "exchangestrings.h"
#include "kelvet/comrequest.h"
#include "model/deviceparams.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sendingdlg/multipledlg.h"  // after the presenter's ids
#include "registration/anomalies.h"
#include "registration/cikregister.h"
#include "registration/database.h"
#include "registration/traps.h"
#include "views/registrationhost.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"

namespace win = nbx::win;
using namespace nbx::cikregister;
using nbx::cikregister::CCikRegisterHandler;

namespace {

// The securization's start, retry and results ask the rights of the ZEPH register family's run,
// retry and results (the run places Register requests of the console's own).
int SecureAdminRight(unsigned id) { return id == ID_START_RESTART_SECURE_ADMIN ? 31 : id == ID_RETRY_SECURE_ADMIN ? 32 : 33; }
// Operation 6 is the key under which the latest results of a securization run are looked up for a
// retry, and kind 6 the slot of its active dialog. The two are equal here but not interchangeable:
// the third register family has operation 14 and kind 13.
constexpr int kSecurizationOperation = 6;
constexpr int kSecurizationKind = 6;
// The register families: their commands, the polling run's operation, the active-operation kind.
struct RegisterFamily {
  // Held by reference, so the command ids stay those of kRegisterFamilyCommands and are not copied
  // into this table.
  const CRegisterFamilyCommands& ids;
  int operation, kind;
};
// Each row pairs a command set with its operation and kind by position, so the order must follow
// that of kRegisterFamilyCommands. Reordering one table alone would give a family another family's
// results and dialog slot.
constexpr RegisterFamily kFamilies[] = {
    {kRegisterFamilyCommands[0], 5, 5},
    {kRegisterFamilyCommands[1], 4, 4},
    {kRegisterFamilyCommands[2], 14, 13},
};
// Looks the family up by the code in its command set, not by its position. An unknown code gives
// null, and the callers then do nothing.
const RegisterFamily* FindFamily(int code) {
  for (const RegisterFamily& f : kFamilies)
    if (f.ids.code == code) return &f;
  return nullptr;
}
// Codes 11 and 13 have windows of their own and every other code falls to the HALVEX window, so a
// code should have gone through FindFamily first, as ShowRegisterResults does.
CQuendalTasksDialog* FamilyTasksDialog(int code) {
  return AppHost().TaskWindow(code == 11   ? TaskWindowZephRegister
                              : code == 13 ? TaskWindowMorlRegister
                                           : TaskWindowHalvexRegister);
}
// A null window is accepted, so callers can pass the result of TaskWindow straight in.
void ShowCompleted(CQuendalTasksDialog* dialog) {
  if (!dialog) return;
  dialog->TaskIsCompleted(1);
  dialog->ShowWindow(true);
  dialog->raise();
  dialog->activateWindow();
}

// The right the rights table gives the update commands, asked by "Update front end".
constexpr int kUpdateRight = 25;
// The busy flag of the registering runs (IsBackgroundOperationRunning).
constexpr int kRegisteringFlag = 1;

// Takes the length from the buffer and not from a terminator, so zero bytes inside an answer stay
// in the string.
std::string Bytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }
// Strips white space at both ends only. For " A12 \n" the first kept index is 1 and the last 3, so
// 3 - 1 + 1 = 3 characters remain, "A12". Text made of white space alone gives an empty string,
// before the subtraction could run on npos.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
// A null device or a null name gives an empty string, so the failure boxes and anomaly lines can
// be filled without testing the device first.
std::string Name(const CVpnDevice* d) { return d && d->GetName() ? d->GetName() : ""; }
std::string Admin(const CVpnDevice* d) { return d ? FormatIpAddress(d->GetAdminAddress()) : std::string(); }

void Cursor(int wait) { ViewsHost().SetFrameCursor(wait ? nbx::ui::kIdcWait : nbx::ui::kIdcArrow); }
void Refresh() {
  RefreshTrapIndicators();
  RefreshTrapDialogs();
}
void SetRegistering(int on) { SetBackgroundOperation(kRegisteringFlag, on); }

// Without an application object or a mutex handle this does nothing. UnlockTable tests the same
// two conditions, so a skipped wait is matched by a skipped release; keep the two tests alike.
void LockTable() {
  if (CQuendalApp* a = GetQuendalApp(); a && a->m_hTrapMutex) a->WaitForSharedMemoryMutex();
}
void UnlockTable() {
  if (CQuendalApp* a = GetQuendalApp(); a && a->m_hTrapMutex) a->ReleaseSharedMemoryMutex();
}

// The line carries the time the caller passes, which in this code is the entry's own time and not
// that of the answer.
void AnomalyLine(std::int64_t time, unsigned id, std::initializer_list<std::string> args) {
  WriteAnomalyLog(FormatExchangeAnomaly(id, args), time);
}

// The box of a failed answer: 709 time-out, 62309 aborted, 710 any other.
void FailureBox(EReportCode code, const std::string& name) {
  const unsigned id = code == FailTimeout   ? IDS_TIMEOUT_ON_RESPONSE
                      : code == FailAborted ? IDS_REQUEST_ABORTED
                                            : IDS_ERROR_ON_RESPONSE;
  ExchangeMessageBox(id, nbx::ui::kMbIconError, {name});
}

// No local manager counts as not securized here. OnUpdateStartRestartSecureAdmin decides the
// opposite way for a missing manager, so it does not use this helper.
bool LocalManagerSecurized() {
  CVpnBaseManager* m = GetLocalManager(1);
  return m && m->IsSecurized();
}

// The entry's address, status and time read under the mutex.
struct EntryView {
  // Stays false for a free entry, an index past the table or a missing table; the other fields
  // then keep their defaults and must not be used.
  bool used = false;
  std::uint32_t address = 0;
  std::string ip, serial;
  std::int64_t time = 0;
};
// Copies what the answer handlers need, so that the mutex is not held during message boxes, card
// work or new exchanges. The copy can be out of date as soon as this returns: anything that
// depends on the entry's present state has to lock and read again.
EntryView ReadEntry(unsigned index) {
  EntryView v;
  LockTable();
  TrapTable* t = GetTrapTable();
  if (t && index < static_cast<unsigned>(kTrapTableEntries) && t->entries[index].status != kTrapStatusFree) {
    const TrapTableEntry& e = t->entries[index];
    v.used = true;
    v.address = TrapEntryAddress(e);
    v.ip = TrapEntryAddressText(e);
    v.serial = TrapEntryDataText(e);
    v.time = e.time;
  }
  UnlockTable();
  return v;
}

// A trap answer whose entry's device went: the entry goes in anomaly.
void TrapDeviceGone(unsigned index, const EntryView& e, const std::string& label) {
  LockTable();
  // Only the change of state is done under the mutex; the anomaly line and the refresh come after
  // the release.
  SetSharedMemEntryAnomaly(index);
  UnlockTable();
  AnomalyLine(e.time, IDS_ANOMALY_DEVICE_NOT_FOUND, {label, e.ip});
  Refresh();
}

// The device of an answered entry, its monitor row removed; null when no device has the entry's
// address any more (the entry then goes in anomaly).
CZephDevice* AnsweringDevice(unsigned index, const EntryView& e, const std::string& label) {
  // The row goes before the device is looked up, so it also disappears when no device is found.
  ExchangeHost().RemoveMonitorRow(index);
  CZephDevice* d = CZephDevice::FindByAddress(e.address);
  if (!d) TrapDeviceGone(index, e, label);
  return d;
}

// A trap answer that failed: the entry fails under the attempts rule, with its line unless aborted.
void TrapAnswerFailed(unsigned index, const EntryView& e, CZephDevice* d, int registerKind, EReportCode code,
                      const std::string& label) {
  // registerKind says which attempts count: 1 for a Register, 0 for a CIK. The CIK sent ahead of a
  // Register passes 1, since its entry is a Register request. An aborted exchange still goes
  // through the attempts rule; it only leaves no anomaly line.
  MarkTrapEntryFailed(index, d, registerKind);
  if (code != FailAborted)
    AnomalyLine(e.time, code == FailTimeout ? IDS_ANOMALY_TIMEOUT : IDS_ANOMALY_ERROR_RESPONSE,
                {label, Name(d), Admin(d)});
  Refresh();
}

}  // namespace

// The registered device's administration-flow keys into the KIPA stores (after a Register), the
// front ends of the securized managers told about it, then operation 7 or 8 over those of the
// local manager. 0 when the preparation failed.
int UpdateFrontEndsAfterRegister(CZephDevice* device, int derive, const std::string& serial, int operation,
                                 int show) {
  // With derive set, nothing goes to the KIPA stores here. OnTrapCikBeforeRegisterAnswer calls it
  // that way before the Register is sent, with the entry's serial number; the calls after a
  // registration pass 0 and an empty serial.
  if (!derive) {
    SaveKipaCipherEntry(device->GetAdminAddress(), device->GetKipacEntry());
    SaveKipaIntegrityEntry(device->GetAdminAddress(), device->GetKipaiEntry());
  }
  std::map<CVpnDevice*, CVpnBaseManager*> map;
  BuildSecurizedManagerDeviceMap(map);
  if (!PrepareFrontEndsUpdate(device, map, derive, serial)) return 0;
  (void)show;  // the front ends update's task list shows itself as its run decides
  // The outcome of the run is not part of the result: 1 means that the preparation succeeded and
  // the run was called.
  RunFrontEndsUpdate(operation);
  return 1;
}

namespace {

// A device command's device: a ZEPH-class device of the selection.
CZephDevice* SelectedDevice(CQuendalTreeView& view) { return dynamic_cast<CZephDevice*>(view.GetSelectedItemObject()); }

// Test 4 and 5 of "Send CIK" on the device.
bool CikAllowedFor(CZephDevice* d) {
  if (!d) return false;
  if (d->IsUninstalled() || d->IsTransparent()) return false;
  // A HALVEX device skips the family and card mode tests. Any other must be of the MORL family or
  // a ZEPH3, and must not be in smart card CIK mode.
  if (!d->IsHalvex()) {
    if (!d->IsMorlFamily() && !d->IsZeph3()) return false;
    if (d->IsSmartCardCikMode()) return false;
  }
  // Asked of all devices that got this far, HALVEX included.
  return IsDeviceSerialNumberAllowed(d->GetSerialNumber()) != 0;
}

// Searches by the device's administration address under the mutex. The device is dereferenced
// without a test, so callers check it for null first.
bool RegisterEntryWaits(CVpnDevice* d) {
  std::vector<unsigned> found;
  LockTable();
  FindSharedMemEntries(found, kTrapRegisterRequest, d->GetAdminAddress(), std::string());
  UnlockTable();
  return !found.empty();
}

// The checks "Register" and "Send CIK && Register" share before they start; false stops.
bool RegisterStartAllowed(bool cikFirst) {
  // The order decides which refusal the user meets first. cikFirst selects the extra tests: false
  // adds the one on running operations, true adds the personalisation keys and the script import.
  if (!CheckScheduledUpdateAt(0) || !CheckScheduledChangeKeysAt()) return false;
  if (!cikFirst && (IsDeviceOperationInProgress() || IsBackgroundOperationRunning())) return false;
  if (!CheckZrtKeysInstalled(0)) return false;
  if (cikFirst && IsClientPersonalisationStationInstalled()) {
    std::string label;
    if (!CheckZodPersoKeysInstalled(label)) return false;
  }
  if (cikFirst && IsScriptImportInProgress()) return false;
  return true;
}

// 62229 for a device that has a serial number already; true to go on.
bool ConfirmRegisterAgain(CZephDevice* d) {
  const std::string serial = d->GetSerialNumber();
  // A device without a serial number goes on without a question; with one, only an explicit Yes
  // continues.
  if (serial.empty()) return true;
  return ExchangeMessageBox(IDS_ALREADY_REGISTERED, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion,
                            {Admin(d), serial}) == nbx::ui::kIdYes;
}

// The registration recorded after the device's success: serial, register database, lists.
void RecordDeviceRegistration(CZephDevice* d, const std::string& serial) {
  // The serial is set on the device and recorded against its address before the database is saved,
  // so the save must stay last to include this registration.
  d->SetSerialNumber(serial);
  RecordRegistration(serial, d->GetAdminAddress());
  RemoveDeviceWithoutBaseKey(d);
  RefreshDevicesWithoutBaseKeyWindow();
  SaveRegisterDatabase();
}

// The front ends after a registration in securized administration; true to go on.
bool FrontEndsAfterRegister(CZephDevice* d, int operation, int show) {
  // Outside securized administration there is nothing to tell and the caller goes on. False
  // therefore means only that the preparation for a securized device failed.
  if (!IsSecurizedAdministrationFor(d)) return true;
  return ExchangeHost().UpdateFrontEnds(d, 0, std::string(), operation, show, 0) != 0;
}

// Declined console Register entries are notified again once the import or opening ended.
void RenotifyLater(win::HWND window, unsigned message, std::uintptr_t entry) {
  // The timer captures the window handle and not the view. The posted message runs the whole of
  // OnTrapRequest again, so if the import is still going on after 500 ms the entry is simply put
  // off for another 500 ms.
  QTimer::singleShot(500, [window, message, entry] { win::PostMessage(window, message, entry, 0); });
}

}  // namespace

// ---- the exchanges' host ------------------------------------------------------------------------

namespace nbx::cikregister {
void CViewExchangeHost::SetCursor(int wait) { Cursor(wait); }
int CViewExchangeHost::UpdateFrontEnds(CZephDevice* device, int derive, const std::string& serial, int operation,
                                       int show, int /*localOnly*/) {
  return UpdateFrontEndsAfterRegister(device, derive, serial, operation, show);
}
int CViewExchangeHost::MakeAdminFlowKeys(CZephDevice* device, CCryptoKey& cipher, CCryptoKey& integrity) {
  // The device receives its two entries together and only once both were read: a zero key or an
  // empty entry returns 0 with the device unchanged. The caller's cipher and integrity variables
  // may have been overwritten by then, so they count only when the result is 1.
  const int slot = device->GetSlotNumber();
  cipher = NewKipacKey(slot);
  // HALVEX devices ask for the integrity key with 0, all others with 1.
  integrity = NewKipaiKey(slot, device->IsHalvex() ? 0 : 1);
  if (cipher == 0 || integrity == 0) return 0;
  const CBuffer c = GetKipacKeyEntry(slot, cipher), i = GetKipaiKeyEntry(slot, integrity);
  if (c.IsEmpty() || i.IsEmpty()) return 0;
  device->SetKipaEntries(c, i);
  return 1;
}
}  // namespace nbx::cikregister

// ---- update handlers --------------------------------------------------------------------------------

void CCikRegisterHandler::OnUpdateSendCik(CQuendalTreeView& view, nbx::ui::CmdUI& ui) {
  // SelectedDevice gives null for a selection that is not a ZEPH-class device, and CikAllowedFor
  // turns that into false, so the command is greyed without a separate test.
  ui.Enable(!IsConfigurationNotReady() && view.GetViewKind() == 1 && CikAllowedFor(SelectedDevice(view)) &&
            CheckCommandUIRight(ID_SEND_CIK));
}

void CCikRegisterHandler::OnUpdateRegister(CQuendalTreeView& view, nbx::ui::CmdUI& ui) {
  auto allowed = [&view] {
    if (IsConfigurationNotReady() || view.GetViewKind() != 1) return false;
    CZephDevice* d = SelectedDevice(view);
    if (!d) return false;
    if (d->GetDeviceListKind() == 2 || d->IsUninstalled() || d->IsTransparent()) return false;
    // HALVEX is exempt from this test. Otherwise a ZEPH is refused outright, and a ZEPH2 only when
    // it is in smart card mode.
    if (!d->IsHalvex() && (d->IsZeph() || (d->IsZeph2() && d->IsSmartCardMode()))) return false;
    if (!IsDeviceSerialNumberAllowed(d->GetSerialNumber())) return false;
    if (!CheckCommandUIRight(ID_REGISTER)) return false;
    // A waiting Register request of the device is handled from the pending requests.
    return !(LocalManagerSecurized() && RegisterEntryWaits(d));
  };
  ui.Enable(allowed());
}

void CCikRegisterHandler::OnUpdateSendCikAndRegister(CQuendalTreeView& view, nbx::ui::CmdUI& ui) {
  CZephDevice* d = SelectedDevice(view);
  // CikAllowedFor must come before RegisterEntryWaits, because it rejects the null device that the
  // latter would dereference. Unlike in OnUpdateRegister, a waiting request disables the command
  // whether or not the local manager is securized.
  ui.Enable(!IsConfigurationNotReady() && CikAllowedFor(d) && CheckCommandUIRight(ID_SEND_CIK_AND_REGISTER) &&
            !RegisterEntryWaits(d));
}

void CCikRegisterHandler::OnUpdateUpdateFrontEnd(CQuendalTreeView& view, nbx::ui::CmdUI& ui) {
  CZephDevice* d = SelectedDevice(view);
  ui.Enable(!IsConfigurationNotReady() && d && !d->IsUninstalled() && !d->IsTransparent() &&
            GetCurrentUserCommandRights(kUpdateRight));
}

// ---- commands ----------------------------------------------------------------------------------------

void CCikRegisterHandler::OnSendCik(CQuendalTreeView& view) {
  if (!CheckZrtKeysInstalled(0)) return;
  if (IsClientPersonalisationStationInstalled()) {
    std::string label;
    if (!CheckZodPersoKeysInstalled(label)) return;
  }
  if (IsScriptImportInProgress()) return;
  CZephDevice* d = SelectedDevice(view);
  if (!d || !CheckCommandUserRights(ID_SEND_CIK)) return;
  // Slot -1 stops the command here, whereas OnSendCikAndRegister calls AssignDeviceCardSlot before
  // it reads the slot.
  if (!GetLocalManager(0) || d->GetSlotNumber() == -1) return;
  const int slot = d->GetSlotNumber();
  const std::string target = Admin(d);
  // The private key and the two other keys are fetched inside the try, so a card failure there
  // ends in the same message box as one while sending.
  try {
    // The device pointer travels as the request's parameter and comes back as the response's
    // cookie in OnCikAnswer. The device therefore has to outlive the exchange.
    CComRequestCIK request(slot, SNMP_PDU_SET, target.c_str(), DevZeph, GetExchangeTimeout(), GetExchangeRetries(),
                           GetKrsatcikPrivateKey(slot), GetKauthcliKey(slot), GetKdcikmasKey(slot), view.GetSafeHwnd(),
                           WM_CIK_ANSWER, reinterpret_cast<win::LPARAM>(d), CikCallback, GetCardSecretBlob(),
                           GetExchangeOptions(d));
    // The wait cursor stays on after this method returns; OnCikAnswer takes it off, or the catch
    // below when sending fails.
    Cursor(1);
    request.Flush();
  } catch (const CDravitException&) {
    Cursor(0);
    ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
  }
}

void CCikRegisterHandler::OnRegister(CQuendalTreeView& view) {
  CZephDevice* d = SelectedDevice(view);
  if (!d || !CheckCommandUserRights(ID_REGISTER)) return;
  if (!RegisterStartAllowed(false)) return;
  if (!GetLocalManager(0)) return;
  if (!ConfirmRegisterAgain(d)) return;
  // Raised only after the last question, so a refusal leaves no flag behind. From here each path
  // must lower it: the failed send just below, or OnRegisterAnswer whatever the outcome.
  SetRegistering(1);
  if (!SendRegisterRequest(d, GetExchangeTimeout(), GetExchangeRetries(), view.GetSafeHwnd(), WM_REGISTER_ANSWER,
                           reinterpret_cast<win::LPARAM>(d), RegisterCallback)) {
    Cursor(0);
    SetRegistering(0);
  }
}

void CCikRegisterHandler::OnSendCikAndRegister(CQuendalTreeView& view) {
  CZephDevice* d = SelectedDevice(view);
  if (!d || !CheckCommandUserRights(ID_SEND_CIK_AND_REGISTER)) return;
  if (!RegisterStartAllowed(true)) return;
  if (!GetLocalManager(0)) return;
  if (!ConfirmRegisterAgain(d)) return;
  // The slot has to be assigned before it is read for the key lookups that follow.
  if (!AssignDeviceCardSlot(d)) return;
  const int slot = d->GetSlotNumber();
  const std::string target = Admin(d);
  try {
    CComRequestCIK request(slot, SNMP_PDU_SET, target.c_str(), DevZeph, GetExchangeTimeout(), GetExchangeRetries(),
                           GetKrsatcikPrivateKey(slot), GetKauthcliKey(slot), GetKdcikmasKey(slot), view.GetSafeHwnd(),
                           WM_CIK_BEFORE_REGISTER_ANSWER, reinterpret_cast<win::LPARAM>(d), CikBeforeRegisterCallback,
                           GetCardSecretBlob(), GetExchangeOptions(d));
    Cursor(1);
    // The flag covers both exchanges. OnCikBeforeRegisterAnswer lowers it when the CIK fails or
    // the Register cannot be sent, and otherwise leaves it up for the Register.
    SetRegistering(1);
    request.Flush();
  } catch (const CDravitException&) {
    Cursor(0);
    SetRegistering(0);
    ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
  }
}

void CCikRegisterHandler::OnUpdateFrontEnd(CQuendalTreeView& view) {
  CZephDevice* d = SelectedDevice(view);
  if (!d || !GetCurrentUserCommandRights(kUpdateRight)) return;
  // The request belongs to the device and not to this method: BuildFrontEndClasses has to succeed
  // and leave one there before it can be addressed to this view.
  if (!BuildFrontEndClasses(d) || !d->GetFrontEndRequest()) return;
  CComRequestAES* request = d->GetFrontEndRequest();
  request->SetReportWindow(view.GetSafeHwnd());
  request->SetReportBack(reinterpret_cast<win::LPARAM>(d));
  request->m_reportMessage = WM_FRONT_END_UPDATE_ANSWER;
  Cursor(1);
  try {
    request->Flush();
  } catch (const CDravitException&) {
    Cursor(0);
    // The device must not keep a request that failed to go out; OnFrontEndUpdateAnswer clears it
    // in the same way once an answer arrives.
    d->SetFrontEndRequest(nullptr);
    ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
  }
}

void CCikRegisterHandler::OnUpdateRegisterFamily(CQuendalTreeView&, nbx::ui::CmdUI& ui) {
  ui.Enable(!IsConfigurationNotReady() && CheckCommandUIRight(static_cast<unsigned>(ui.m_nID)));
}

void CCikRegisterHandler::RunMultipleRegister(CQuendalTreeView&, int family, int retry) {
  const RegisterFamily* f = FindFamily(family);
  if (!f || !CheckCommandUserRights(retry ? f->ids.retry : f->ids.run)) return;
  // A retry works from the latest results of the family's operation, so without any the user gets
  // a warning and no dialog opens.
  if (retry && LatestResults(f->operation).empty()) {
    ExchangeMessageBox(nbx::cikregister::IDS_NO_DEVICE_TO_ACT_ON, nbx::ui::kMbIconWarning);
    return;
  }
  if (!GetLocalManager(0) || !CheckScheduledUpdateAt(0) || !CheckScheduledChangeKeysAt()) return;
  if (IsDeviceOperationInProgress() || IsBackgroundOperationRunning() || !CheckZrtKeysInstalled(0)) return;
  // The user can refuse to close the open object windows; a No abandons the run before anything
  // has been created.
  if (AppHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  if (CQuendalTreeView* topology = GetMainTopologyView()) ViewsHost().ActivateView(topology);
  // One dialog per operation kind: if one is active it is shown and no second one is made.
  if (CBaseDialog::ShowActiveInstanceIfAllowed(f->kind)) return;
  auto* dialog = new CMultipleRegisterDialog(family, retry, nullptr);
  // Entered as active before it is created, so a failed Create has to take the entry out again
  // before the delete, or the kind would keep a dangling pointer.
  CBaseDialog::SetActiveOperationDialog(f->kind, dialog);
  if (!dialog->Create(nullptr)) {
    CBaseDialog::SetActiveOperationDialog(f->kind, nullptr);
    delete dialog;
    return;
  }
  // This dialog is modeless: it outlives the method, which neither deletes it nor clears its entry
  // on success.
  dialog->ShowWindow(true);
}

void CCikRegisterHandler::ShowRegisterResults(CQuendalTreeView&, int family) {
  const RegisterFamily* f = FindFamily(family);
  if (!f || !CheckCommandUserRights(f->ids.results)) return;
  ShowCompleted(FamilyTasksDialog(family));
  // A securized local manager also had front ends to update, so that task window is shown along
  // with the family's own.
  if (LocalManagerSecurized()) ShowCompleted(AppHost().TaskWindow(TaskWindowFrontEndUpdate));
}

void CCikRegisterHandler::OnUpdateStartRestartSecureAdmin(CQuendalTreeView&, nbx::ui::CmdUI& ui) {
  if (IsConfigurationNotReady()) {
    ui.Enable(false);
    return;
  }
  CVpnBaseManager* m = GetLocalManager(1);
  // Enabled with no local manager at all or with a securized one; only an existing manager that is
  // not securized disables it. The right depends on which of the three commands asks.
  ui.Enable((!m || m->IsSecurized()) && GetCurrentUserCommandRights(SecureAdminRight(static_cast<unsigned>(ui.m_nID))));
}

void CCikRegisterHandler::OnStartRestartSecureAdmin(CQuendalTreeView&, int retry) {
  if (!GetCurrentUserCommandRights(SecureAdminRight(retry ? ID_RETRY_SECURE_ADMIN : ID_START_RESTART_SECURE_ADMIN)))
    return;
  if (retry && LatestResults(kSecurizationOperation).empty()) {
    ExchangeMessageBox(nbx::cikregister::IDS_NO_DEVICE_TO_ACT_ON, nbx::ui::kMbIconWarning);
    return;
  }
  if (!GetLocalManager(0) || !CheckScheduledUpdateAt(0) || !CheckScheduledChangeKeysAt() || !CheckZrtKeysInstalled(0))
    return;
  if (AppHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  if (CQuendalTreeView* topology = GetMainTopologyView()) ViewsHost().ActivateView(topology);
  if (CBaseDialog::ShowActiveInstanceIfAllowed(kSecurizationKind)) return;
  auto* dialog = new CStartRestartAdministrationSecurizationDialog(retry, nullptr);
  CBaseDialog::SetActiveOperationDialog(kSecurizationKind, dialog);
  // Modal, unlike the register family dialogs: the call returns once the dialog is closed, so its
  // entry is cleared and the dialog deleted right here.
  dialog->DoModal();
  CBaseDialog::SetActiveOperationDialog(kSecurizationKind, nullptr);
  delete dialog;
}

void CCikRegisterHandler::OnStartRestartSecureAdminResults(CQuendalTreeView&) {
  if (!GetCurrentUserCommandRights(SecureAdminRight(ID_SECURE_ADMIN_RESULTS))) return;
  CQuendalTasksDialog* d = AppHost().TaskWindow(TaskWindowStartRestartSecureAdmin);
  if (!d) return;
  d->TaskIsCompleted(1);
  // Works as a toggle: the command hides the window when it is already visible, where
  // ShowRegisterResults always shows it.
  d->ShowWindow(!d->isVisible());
}

void CCikRegisterHandler::OnUpdateDevicesBlacklist(CQuendalTreeView&, nbx::ui::CmdUI& ui) {
  ui.Enable(!IsConfigurationNotReady());
}
void CCikRegisterHandler::OnUpdateDevicesWhitelist(CQuendalTreeView&, nbx::ui::CmdUI& ui) {
  ui.Enable(!IsConfigurationNotReady());
}

namespace {
void OpenSerialListDialog(int mode) {
  if (CQuendalTreeView* topology = GetMainTopologyView()) ViewsHost().ActivateView(topology);
  // A reference to the stored pointer of this mode, 0 for the blacklist and 1 for the whitelist,
  // so assigning to it registers the dialog. Each mode can have one open dialog, and both can be
  // open together.
  CDeviceBlackListDialog*& open = CDeviceBlackListDialog::Instance(mode);
  if (open) return;
  open = new CDeviceBlackListDialog(mode, nullptr);
  if (!open->Create(nullptr)) {
    delete open;
    // Reset so that the next command tries again and does not take the deleted dialog for an open
    // one.
    open = nullptr;
    return;
  }
  open->ShowWindow(true);
}
}  // namespace

void CCikRegisterHandler::OnDevicesBlacklist(CQuendalTreeView&) { OpenSerialListDialog(0); }
void CCikRegisterHandler::OnDevicesWhitelist(CQuendalTreeView&) { OpenSerialListDialog(1); }

// ---- answers of the commands' exchanges ---------------------------------------------------------------

long CCikRegisterHandler::OnCikAnswer(CQuendalTreeView&, std::uintptr_t slot) {
  Cursor(0);
  CComResponse r(slot);
  // The cookie is the device pointer that OnSendCik passed with the request.
  auto* d = reinterpret_cast<CZephDevice*>(r.Cookie());
  if (r.ReportCode() != Success) {
    FailureBox(r.ReportCode(), Name(d));
    return 0;
  }
  // The CIK just sent also answers any CIK request waiting from this address, so that entry and
  // its anomalies are released.
  FreeSharedMemEntryAndAnomalies(kTrapCikRequest, d->GetAdminAddress(), std::string(), nullptr);
  Refresh();
  d->ResetCikAttempts();
  JournalSendCik(d);
  ExchangeMessageBox(IDS_CIK_SENT, nbx::ui::kMbIconInformation, {Name(d)});
  return 1;
}

// On success the wait cursor and the registering flag are deliberately left on, as the Register
// follows at once; only the failing paths take them off.
long CCikRegisterHandler::OnCikBeforeRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot) {
  CComResponse r(slot);
  auto* d = reinterpret_cast<CZephDevice*>(r.Cookie());
  if (r.ReportCode() != Success) {
    Cursor(0);
    SetRegistering(0);
    FailureBox(r.ReportCode(), Name(d));
    return 0;
  }
  FreeSharedMemEntryAndAnomalies(kTrapCikRequest, d->GetAdminAddress(), std::string(), nullptr);
  Refresh();
  d->ResetCikAttempts();
  if (!SendRegisterRequest(d, GetExchangeTimeout(), GetExchangeRetries(), view.GetSafeHwnd(),
                           WM_REGISTER_AFTER_CIK_ANSWER, reinterpret_cast<win::LPARAM>(d), RegisterCallback)) {
    Cursor(0);
    SetRegistering(0);
    return 0;
  }
  return 1;
}

long CCikRegisterHandler::OnRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot) {
  // Cursor and flag are reset before the answer is looked at, so none of the returns below can
  // leave the application marked as registering.
  Cursor(0);
  SetRegistering(0);
  CComResponse r(slot);
  auto* d = reinterpret_cast<CZephDevice*>(r.Cookie());
  if (r.ReportCode() != Success) {
    FailureBox(r.ReportCode(), Name(d));
    // The device kept its keys: only the new ones go.
    if (!DiscardRegisterBaseKeys(d)) ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  // The device uses the new keys now; a refused attribute change keeps them all the same.
  if (!CommitRegisterBaseKeys(d)) {
    ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  // The serial number comes from the device's answer and replaces whatever the console held. It is
  // recorded only after the keys were committed, so a card refusal leaves the old registration in
  // place.
  const std::string serial = Bytes(r.Serial());
  RecordDeviceRegistration(d, serial);
  FreeSharedMemEntryAndAnomalies(kTrapRegisterRequest, d->GetAdminAddress(), std::string(), nullptr);
  Refresh();
  d->ResetRegisterAttempts();
  if (CQuendalDocument* doc = view.GetDocument()) doc->UpdateAllViews(1);
  // ZEPH2 and MORL devices need their base key wrapped in two further ways. A card error here is
  // reported but does not stop the method: the registration is already recorded and the front ends
  // still have to follow.
  if (d->IsZeph2() || d->IsMorlFamily()) {
    try {
      d->WrapBaseKeyAes();
      d->WrapBaseKeyWithProfile();
    } catch (const CDravitException&) {
      ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
    }
  }
  // Operation 8 is the one for a registration asked by command, 7 for those that come from a trap.
  // A failed preparation returns before the success box and the journal line, with the
  // registration recorded above still standing.
  if (!FrontEndsAfterRegister(d, 8, 1)) return 0;
  // The administration-flow entries were put in the stores by the front ends update, so the stores
  // are saved after it and only in securized administration.
  if (IsSecurizedAdministrationFor(d)) SaveKipaKeyStores();
  ExchangeMessageBox(IDS_DEVICE_REGISTERED, nbx::ui::kMbIconInformation, {Name(d), d->GetSerialNumber()});
  JournalRegister(d);
  return 1;
}

long CCikRegisterHandler::OnFrontEndUpdateAnswer(CQuendalTreeView&, std::uintptr_t slot) {
  Cursor(0);
  CComResponse r(slot);
  auto* d = reinterpret_cast<CZephDevice*>(r.Cookie());
  // Done for failed answers as well, so the device is free for another update whatever the
  // outcome.
  if (d) d->SetFrontEndRequest(nullptr);
  if (r.ReportCode() != Success) {
    FailureBox(r.ReportCode(), Name(d));
    return 0;
  }
  ExchangeMessageBox(IDS_FRONT_END_UPDATED, nbx::ui::kMbIconInformation, {Name(d)});
  return 1;
}

// ---- answers of the trap requests --------------------------------------------------------------------

long CCikRegisterHandler::OnTrapCikBeforeRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot,
                                                        std::intptr_t entry) {
  const auto index = static_cast<unsigned>(entry);
  const EntryView e = ReadEntry(index);
  if (!e.used) {
    // Each path through this handler builds one response from the slot, also when nothing reads
    // it.
    CComResponse r(slot);
    return 0;
  }
  const std::string label = ExchangeText(IDS_TITLE_SEND_CIK_BEFORE_REGISTER);
  // AnsweringDevice is not used here because it removes the monitor row, which has to stay while
  // the Register is still to come.
  CZephDevice* d = CZephDevice::FindByAddress(e.address);
  if (!d) {
    { CComResponse r(slot); }
    TrapDeviceGone(index, e, label);
    return 0;
  }
  CComResponse r(slot);
  if (r.ReportCode() != Success) {
    Cursor(0);
    ExchangeHost().RemoveMonitorRow(index);
    TrapAnswerFailed(index, e, d, 1, r.ReportCode(), label);
    return 0;
  }
  // In securized administration the front ends are prepared before the device gets its Register.
  // The serial comes from the trap entry, as the device has not answered with one yet.
  if (IsSecurizedAdministrationFor(d) && !ExchangeHost().UpdateFrontEnds(d, 1, e.serial, 7, 0, 1)) {
    MarkTrapEntryFailed(index, d, 1);
    AnomalyLine(e.time, IDS_ANOMALY_FRONT_ENDS_UPDATE, {ExchangeText(IDS_TITLE_REQUEST_REGISTER), Name(d), e.ip});
    Refresh();
    Cursor(0);
    ExchangeHost().RemoveMonitorRow(index);
    return 0;
  }
  // The parameter is the entry's index and not the device pointer, since OnTrapRegisterAnswer
  // starts from the entry and finds the device again by its address.
  if (!SendRegisterRequest(d, GetExchangeTimeout(), GetExchangeRetries(), view.GetSafeHwnd(), WM_TRAP_REGISTER_ANSWER,
                           static_cast<win::LPARAM>(index), TrapRegisterCallback)) {
    Cursor(0);
    ExchangeHost().RemoveMonitorRow(index);
    MarkTrapEntryFailed(index, d, 1);
    AnomalyLine(e.time, IDS_ANOMALY_SEND_FAILED, {label, Name(d), Admin(d)});
    Refresh();
    return 0;
  }
  // Cursor, monitor row and entry are left as they are for OnTrapRegisterAnswer to settle.
  return 1;
}

long CCikRegisterHandler::OnTrapRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot,
                                               std::intptr_t entry) {
  Cursor(0);
  const auto index = static_cast<unsigned>(entry);
  // Read before the response is handled, because the entry may have been released while the device
  // was answering.
  const EntryView e = ReadEntry(index);
  CComResponse r(slot);
  if (!e.used) {
    // The entry went while the device answered: its keys still follow the answer.
    if (CZephDevice* d = FindPendingRegisterDevice(WM_TRAP_REGISTER_ANSWER, static_cast<win::LPARAM>(index)))
      r.ReportCode() == Success ? CommitRegisterBaseKeys(d) : DiscardRegisterBaseKeys(d);
    return 0;
  }
  const std::string label = ExchangeText(IDS_TITLE_REQUEST_REGISTER);
  CZephDevice* d = AnsweringDevice(index, e, label);
  if (!d) return 0;
  if (r.ReportCode() != Success) {
    TrapAnswerFailed(index, e, d, 1, r.ReportCode(), label);
    if (!DiscardRegisterBaseKeys(d)) ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  // Asked under the mutex and before the entry is released further down, while it can still tell
  // who placed the request.
  LockTable();
  const int console = IsConsoleRegisterEntry(index);
  UnlockTable();
  // A request that came from a device marks it as needing an update and the document as modified;
  // one placed by the console does neither.
  if (!console) {
    SetDeviceUpdateNeeded(*d);
    if (CQuendalDocument* doc = view.GetDocument()) {
      doc->SetModifiedFlag(1);
      doc->UpdateAllViews(1);
    }
  }
  if (!CommitRegisterBaseKeys(d)) {
    // The device has the new keys; the entry must not stay processing.
    ExchangeMessageBox(IDS_CARD_ERROR, nbx::ui::kMbIconError);
    MarkTrapEntryFailed(index, d, 1);
    AnomalyLine(e.time, IDS_ANOMALY_CARD_REFUSED, {label, Name(d), Admin(d)});
    Refresh();
    return 0;
  }
  const std::string serial = Trim(Bytes(r.Serial()));
  // Both sides are trimmed, so "A12 " and "A12" agree. On a real difference the keys stay
  // committed, as the device already uses them, but no registration is recorded and the entry
  // fails.
  if (serial != Trim(e.serial)) {
    MarkTrapEntryFailed(index, d, 1);
    AnomalyLine(e.time, IDS_ANOMALY_INCOHERENT_SERIALS, {label, serial, Trim(e.serial)});
    Refresh();
    return 0;
  }
  RecordDeviceRegistration(d, serial);
  d->ResetRegisterAttempts();
  // Released by index, as the entry is known here; the command answers have only an address to go
  // by.
  FreeSharedMemEntryAndAnomalies(index);
  Refresh();
  JournalSendCikAndRegister(d);
  // The entry is already released and the journal line written, so a failed preparation changes
  // only the return value and skips saving the stores.
  if (!FrontEndsAfterRegister(d, 7, 0)) return 0;
  if (IsSecurizedAdministrationFor(d)) SaveKipaKeyStores();
  return 1;
}

long CCikRegisterHandler::OnTrapCikAnswer(CQuendalTreeView&, std::uintptr_t slot, std::intptr_t entry) {
  Cursor(0);
  const auto index = static_cast<unsigned>(entry);
  const EntryView e = ReadEntry(index);
  CComResponse r(slot);
  if (!e.used) return 0;
  const std::string label = ExchangeText(IDS_TITLE_REQUEST_CIK);
  CZephDevice* d = AnsweringDevice(index, e, label);
  if (!d) return 0;
  if (r.ReportCode() != Success) {
    // Kind 0, so the failure counts against the device's CIK attempts and leaves those for
    // Register alone.
    TrapAnswerFailed(index, e, d, 0, r.ReportCode(), label);
    return 0;
  }
  d->ResetCikAttempts();
  FreeSharedMemEntryAndAnomalies(index);
  Refresh();
  JournalSendCik(d);
  return 1;
}

// ---- notifications of the trap relay ------------------------------------------------------------------

long CCikRegisterHandler::OnTrapCikRequest(CQuendalTreeView& view, std::uintptr_t entry) {
  return OnTrapRequest(view, WM_USER_CIK_REQUEST, entry);
}
long CCikRegisterHandler::OnTrapRegisterRequest(CQuendalTreeView& view, std::uintptr_t entry) {
  return OnTrapRequest(view, WM_USER_REGISTER_REQUEST, entry);
}

long CCikRegisterHandler::OnTrapRequest(CQuendalTreeView& view, unsigned message, std::uintptr_t entry) {
  const bool isRegister = message == WM_USER_REGISTER_REQUEST;
  // Compared at full width before the cast to unsigned. With 64-bit pointers the value 0x100000001
  // would otherwise be cut down to 1 and taken for entry 1.
  if (entry >= static_cast<std::uintptr_t>(kTrapTableEntries)) {
    IsSharedMemEntryFree(static_cast<unsigned>(std::min<std::uintptr_t>(entry, 0xFFFFFFFFu)));
    ReportRecord(DRAVIT_WARNING, "quendaltreeview_cikregister", __LINE__,
                 "Out of range table index sended by Trap Service : " + std::to_string(entry));
    return 0;
  }
  const auto index = static_cast<unsigned>(entry);
  // A notification can arrive after its entry was released; there is then nothing left to do.
  if (IsSharedMemEntryFree(index)) return 0;
  if (IsScriptImportInProgress() || IsOpeningDocument() || g_bLoadingConfiguration ||
      IsBackgroundOperationSet(kKeyDistributionFlag)) {
    // The relay notifies a device's request again; the console's own would wait for ever.
    if (isRegister && IsConsoleRegisterEntry(index)) RenotifyLater(view.GetSafeHwnd(), message, entry);
    return 0;
  }
  const int automatic = isRegister ? IsAutomaticRegisterMode() : IsAutomaticCikMode();
  // The state is tested and the request checked under one hold of the mutex, so the entry cannot
  // change hands between the two.
  LockTable();
  // An entry being processed is left to the exchange already running. One in anomaly is taken up
  // again only in automatic mode.
  if (IsSharedMemEntryProcessing(index) || (IsSharedMemEntryAnomaly(index) && !automatic)) {
    UnlockTable();
    return 0;
  }
  CZephDevice* d = nullptr;
  // The check also looks up the device and hands it back in d, which can still be null when the
  // entry is refused.
  const int accepted = isRegister ? CheckRegisterTrapEntry(index, d) : CheckCikTrapEntry(index, d);
  if (accepted) {
    // A console Register is sent in manual mode too, since the operator already asked for it. Both
    // sending functions are entered with the table's mutex held.
    if (isRegister && (automatic || IsConsoleRegisterEntry(index))) {
      SendRegisterForTrapEntry(index, d);
    } else if (!isRegister && automatic) {
      SendCikForTrapEntry(index, d);
    } else {
      // Manual mode: the request is only marked and waits for the operator to deal with it.
      SetSharedMemEntryPending(index);
      UnlockTable();
    }
    Refresh();
    // Further notifications of the same entry are dropped, the others handled at once.
    win::MSG m;
    // The queue is emptied first and dispatched afterwards. With 3, 5, 3, 7 queued while entry 3
    // is handled, both 3s are dropped, then 5 and 7 go out in that order. The filter takes this
    // one message only, so CIK and Register notifications do not mix.
    std::vector<win::MSG> others;
    while (win::PeekMessage(&m, view.GetSafeHwnd(), message, message, win::PM_REMOVE))
      if (m.wParam != entry) others.push_back(m);
    for (const win::MSG& o : others) win::DispatchMessage(&o);
    return 1;
  }
  // The check may have released the refused entry itself, so it is frozen only if it is still in
  // use.
  if (!IsSharedMemEntryFree(index)) {
    // Manual mode freezes without touching the attempts. Automatic mode uses up one attempt for
    // each freeze; with none left, or no device found, the entry's state is not changed here.
    if (!automatic) {
      FreezeSharedMemEntry(index);
    } else if (d && (isRegister ? d->HasRegisterAttemptsLeft() : d->HasCikAttemptsLeft())) {
      if (isRegister)
        d->DecrementRegisterAttempts();
      else
        d->DecrementCikAttempts();
      FreezeSharedMemEntry(index);
    }
  }
  UnlockTable();
  Refresh();
  return 0;
}
