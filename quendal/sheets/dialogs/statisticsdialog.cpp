/*
 * Shows the counters and the reboot history of one device in a window of its own and lets the user
 * reset them. A refresh or a reset only sends an SNMP request and returns; the answer arrives
 * later as a message to m_wnd, whose handler decodes it, ends the busy state and fills the fields.
 * A reset is a chain of two exchanges, a version read that decides whether the device can do it
 * and then the write. While an exchange runs, the buttons and closing are blocked, so a second one
 * cannot be started from the window. The last good values stay in m_values, from which the fields
 * are shown.
 */
#include "sheetsdlg/statisticsdialog.h"

#include <QLineEdit>
#include <QPushButton>

#include "kelvet/comrequest.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "platform/base/address.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/resource.h"
#include "sheetsdlg/waitcursor.h"
#include "sheetsstrings.h"

namespace {

// The value edits of the counters, in the order of DeviceStatistics::counters.
constexpr int kCounterIds[kStatisticsCounterCount] = {
    IDC_STATS_AUTH_ERRORS,      IDC_STATS_FAILED_REQUESTS,     IDC_STATS_INTEGRITY_ERRORS, IDC_STATS_REBOOT_NUMBER,
    IDC_STATS_RECEIVED,         IDC_STATS_SENT,                IDC_STATS_CRYPTED,          IDC_STATS_OVERFLOW_ETH,
    IDC_STATS_IN_ERROR,         IDC_STATS_UNKNOWN_PROTOCOLS,   IDC_STATS_CHECKSUM_ERRORS,  IDC_STATS_OVERFLOW_CRYPTO,
    IDC_STATS_DROPPED,          IDC_STATS_FORBIDDEN_ACCESS,    IDC_STATS_FORBIDDEN_PORTS,  IDC_STATS_SEQUENCE_OVERFLOWS,
    IDC_STATS_DUPLICATED,       IDC_STATS_IPSEC_AUTH_ERRORS,   IDC_STATS_FRAGMENTATION_ERRORS};
// The buttons SetBusy() disables during an exchange. A new button that sends a request or closes
// the window belongs in this list.
constexpr int kButtons[] = {IDC_STATS_REFRESH, IDC_STATS_RESET, IDC_STATS_CLOSE};

nbx::ui::layout::Item value(const char* text, int id) {
  using namespace nbx::ui::layout;
  return field(text, edit(id, kReadOnly));
}

}  // namespace

CZephDeviceStatisticsDialog::CZephDeviceStatisticsDialog(CVpnDevice* device)
    : CScrollableDialog(IDD_DEVICE_STATISTICS), m_device(device) {
  using namespace nbx::ui::layout;
  build(*this, "Statistics",
        column({row({column({form({value("Coldstart elapsed time:", IDC_STATS_COLDSTART),
                                   value("Reset elapsed time:", IDC_STATS_RESET_TIME),
                                   value("Authentication errors:", IDC_STATS_AUTH_ERRORS),
                                   value("Failed requests", IDC_STATS_FAILED_REQUESTS),
                                   value("Integrity errors:", IDC_STATS_INTEGRITY_ERRORS)}),
                             group(IDC_STATS_REBOOT_GROUP, "Reboot",
                                   {form({value("Reboot number:", IDC_STATS_REBOOT_NUMBER)}),
                                    report(IDC_STATS_REBOOTS, kNoSortHeader).grow(1)})})
                         .grow(1),
                     column({group(IDC_STATS_GROUP, "",
                                   {form({value("Received frames:", IDC_STATS_RECEIVED),
                                          value("Sent frames:", IDC_STATS_SENT),
                                          value("Encrypted/Decrypted frames:", IDC_STATS_CRYPTED),
                                          value("Frames in overflow eth:", IDC_STATS_OVERFLOW_ETH),
                                          value("Frames in error:", IDC_STATS_IN_ERROR),
                                          value("Unknown protocols:", IDC_STATS_UNKNOWN_PROTOCOLS),
                                          value("TCP/UDP checksum errors:", IDC_STATS_CHECKSUM_ERRORS),
                                          value("Frames in overflow DES3/AES:", IDC_STATS_OVERFLOW_CRYPTO),
                                          value("Dropped IP frames:", IDC_STATS_DROPPED),
                                          value("Forbidden access:", IDC_STATS_FORBIDDEN_ACCESS),
                                          value("Forbidden ports:", IDC_STATS_FORBIDDEN_PORTS)})}),
                             group(IDC_STATS_IPSEC_GROUP, "IPSEC",
                                   {form({value("Sequence number overflows:", IDC_STATS_SEQUENCE_OVERFLOWS),
                                          value("Duplicated packets:", IDC_STATS_DUPLICATED),
                                          value("Authentication errors:", IDC_STATS_IPSEC_AUTH_ERRORS),
                                          value("Fragmentation errors:", IDC_STATS_FRAGMENTATION_ERRORS)})})})
                         .grow(1)}),
                row({button(IDC_STATS_RESET, "Reset"), stretch(), button(IDC_STATS_REFRESH, "Refresh"),
                     button(IDC_STATS_CLOSE, "Close")})}));
  // The fields are wide enough for their longest values: a 32-bit counter, an elapsed time.
  const auto fit = [this](int id, const char* longest) {
    if (auto* e = item<QLineEdit>(id))
      e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QString::fromLatin1(longest)) + nbx::ui::dluX(6));
  };
  for (int id : kCounterIds) fit(id, "4294967295");
  // 2147483647 seconds, the largest signed 32-bit number, come to 24855 whole days; the hours,
  // minutes and seconds are at their widest.
  for (int id : {IDC_STATS_COLDSTART, IDC_STATS_RESET_TIME}) fit(id, "24855day(s) 23h59min59s");
  resize(nbx::ui::dluX(352), nbx::ui::dluY(290));
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  // Looked up once and kept. OnInitDialog(), EmptyValues() and OnStatistics() rely on this
  // pointer, so the layout must keep a list under this id.
  m_reboots = item<nbx::ui::ListCtrl>(IDC_STATS_REBOOTS);
  onCommand(IDC_STATS_REFRESH, [this] { OnRefresh(); });
  onCommand(IDC_STATS_RESET, [this] { OnReset(); });
  onCommand(IDC_STATS_CLOSE, [this] { OnCancel(); });
}

// The device may point back to its open window. The pointer is cleared only if it still refers to
// this dialog, so another window registered in the meantime keeps its place.
CZephDeviceStatisticsDialog::~CZephDeviceStatisticsDialog() {
  if (m_device && m_device->GetPropertySheet() == this) m_device->SetPropertySheet(nullptr);
}

// Returns null for a null device or when the window cannot be created, and in the second case
// deletes the dialog itself. On success the dialog lives on after the call, already shown.
CZephDeviceStatisticsDialog* CZephDeviceStatisticsDialog::Open(CVpnDevice* device, QWidget* parent) {
  if (!device) return nullptr;
  auto* dialog = new CZephDeviceStatisticsDialog(device);
  if (!dialog->Create(parent)) {
    delete dialog;
    return nullptr;
  }
  dialog->ShowWindow(true);
  return dialog;
}

bool CZephDeviceStatisticsDialog::OnInitDialog() {
  CScrollableDialog::OnInitDialog();
  // The answers are addressed to this window's handle, so it and its three handlers must exist
  // before OnRefresh() sends the first request below.
  m_wnd.Create("DeviceStatisticsWindow");
  m_wnd.On(WM_STATISTICS_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnStatistics(w); });
  m_wnd.On(WM_STATISTICS_VERSION_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnVersion(w); });
  m_wnd.On(WM_STATISTICS_RESET_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnResetWritten(w); });
  SetWindowText(SheetsText::text(IDS_SHEETS_STATISTICS) + " - " + m_device->GetName() + " (" +
                FormatIpAddress(m_device->GetMainAddress()) + ")");
  m_reboots->SetSingleSelection(true);
  m_reboots->InsertColumn(0, SheetsText::text(IDS_SHEETS_COLUMN_DATE), nbx::ui::kLvcfmtLeft, 64);
  m_reboots->InsertColumn(1, SheetsText::text(IDS_SHEETS_COLUMN_TIME), nbx::ui::kLvcfmtLeft, 64);
  m_reboots->InsertColumn(2, SheetsText::text(IDS_SHEETS_COLUMN_REASON), nbx::ui::kLvcfmtLeft, 68);
  FocusRefresh();
  OnRefresh();
  return true;
}

// An OK command means refresh here and does not reach the base class. During an exchange it is
// swallowed without effect, since a second request would overlap the first.
bool CZephDeviceStatisticsDialog::OnCommand(int id, int code) {
  if (code == nbx::ui::kBnClicked && id == nbx::ui::kIdOk) {
    if (!m_busy) OnRefresh();
    return true;
  }
  return CScrollableDialog::OnCommand(id, code);
}

// Closing is refused while an answer is outstanding, because the handlers that receive it belong
// to this dialog. The close box comes through here too, by way of OnClose().
void CZephDeviceStatisticsDialog::OnCancel() {
  if (!m_busy) EndDialog(nbx::ui::kIdCancel);
}

void CZephDeviceStatisticsDialog::OnClose() { OnCancel(); }

void CZephDeviceStatisticsDialog::Restore() {
  // showNormal() brings a minimized window back, which raise() and activateWindow() alone would
  // not do.
  showNormal();
  raise();
  activateWindow();
}

// Every path that ends an exchange has to call this with false, or the window stays locked and
// cannot be closed. Send() does so when it fails, and the answer handlers do so when the chain
// stops.
void CZephDeviceStatisticsDialog::SetBusy(bool busy) {
  m_busy = busy ? 1 : 0;
  for (int id : kButtons) EnableDlgItem(id, !busy);
  SetWaitCursor(*this, busy);
  // A window whose flags change is hidden: shown again as it was.
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowCloseButtonHint, !busy);
  if (shown) show();
}

// Disabling the buttons takes the focus away from them, so it is given back after an exchange.
// Call this after SetBusy(false): a disabled widget does not accept the focus.
void CZephDeviceStatisticsDialog::FocusRefresh() {
  if (QWidget* refresh = GetDlgItem(IDC_STATS_REFRESH)) {
    activateWindow();
    refresh->setFocus(Qt::OtherFocusReason);
  }
}

void CZephDeviceStatisticsDialog::Message(unsigned id, const std::vector<std::string>& args) {
  SheetsText::message(id, nbx::ui::kMbIconError, args);
}

// Sends the objects in one request whose answer comes back as the given message. True means the
// request is on its way and the window stays busy until the handler runs. False means no answer
// will come and the busy state has already been ended here. A missing local manager ends it
// without a message, a failed send with one.
bool CZephDeviceStatisticsDialog::Send(int pdu, unsigned message, std::vector<CSnmpMibObject> objects) {
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) {
    SetBusy(false);
    return false;
  }
  CDeviceRequest request =
      ZephDeviceRequest(*m_device, pdu, m_wnd.GetSafeHwnd(), message, reinterpret_cast<nbx::win::LPARAM>(m_device));
  request.objects = std::move(objects);
  if (SendDeviceRequest(*m_device, *manager, request)) return true;
  SetBusy(false);
  Message(IDS_SHEETS_LOCAL_CRYPTO_ERROR);
  return false;
}

void CZephDeviceStatisticsDialog::ShowValues() {
  SetDlgItemText(IDC_STATS_COLDSTART, FormatElapsedTime(m_values.coldstartSeconds));
  SetDlgItemText(IDC_STATS_RESET_TIME, FormatElapsedTime(m_values.resetSeconds));
  for (int i = 0; i < kStatisticsCounterCount; ++i) SetDlgItemText(kCounterIds[i], std::to_string(m_values.counters[i]));
}

// Clears only what is on screen; m_values keeps the last good read.
void CZephDeviceStatisticsDialog::EmptyValues() {
  SetDlgItemText(IDC_STATS_COLDSTART, {});
  SetDlgItemText(IDC_STATS_RESET_TIME, {});
  for (int id : kCounterIds) SetDlgItemText(id, {});
  m_reboots->DeleteAllItems();
}

void CZephDeviceStatisticsDialog::OnRefresh() {
  SetBusy(true);
  // The reboot list is emptied before the request, because OnStatistics() appends its rows to
  // whatever is there.
  EmptyValues();
  // The order of the objects matters: OnStatistics() takes the statistics block out of the answer
  // first and the reboot table second.
  Send(SNMP_PDU_GET, WM_STATISTICS_ANSWER,
       {CSnmpMibObject(device_objects::kStatistics), CSnmpMibObject(device_objects::kRebootTable)});
}

long CZephDeviceStatisticsDialog::OnStatistics(nbx::win::WPARAM slot) {
  CComResponse response(slot);
  CSnmpMibObject block, reboots;
  DeviceStatistics values;
  // The steps depend on each other from left to right. Nothing is extracted unless the report code
  // is 1, and nothing is decoded before the extraction, which the comma expression turns into a
  // true value.
  const bool read = response.ReportCode() == 1 && ((response >> block >> reboots), true) &&
                    DecodeStatistics(block.Data(), block.Size(), values);
  SetBusy(false);
  if (!read) {
    // A block shorter than its 136 bytes fails as an exchange does.
    Message(IDS_SHEETS_STATISTICS_ERROR);
    EmptyValues();
    FocusRefresh();
    return 0;
  }
  // Replaced only after a complete decode, so a failed read cannot leave half-filled values
  // behind.
  m_values = values;
  // With a reboot counter of 0 the table in the answer is ignored and the list stays empty.
  if (m_values.counters[kStatRebootNumber] != 0)
    for (const RebootRow& r : DecodeRebootTable(reboots.Data(), reboots.Size())) {
      // The date becomes the row's first column; the returned index is then used to fill the time
      // and the reason.
      const int row = m_reboots->InsertItem(m_reboots->GetItemCount(), r.date);
      m_reboots->SetItemText(row, 1, r.time);
      m_reboots->SetItemText(row, 2, r.reason);
    }
  ShowValues();
  FocusRefresh();
  return 1;
}

// Starts with a read instead of the write: OnVersion() judges from the information object whether
// the device supports the reset. The window stays busy across both exchanges.
void CZephDeviceStatisticsDialog::OnReset() {
  SetBusy(true);
  Send(SNMP_PDU_GET, WM_STATISTICS_VERSION_ANSWER, {CSnmpMibObject(device_objects::kInformation)});
}

long CZephDeviceStatisticsDialog::OnVersion(nbx::win::WPARAM slot) {
  CComResponse response(slot);
  // Starting from Unreadable lets a failed exchange end in the same error message as a version
  // that cannot be read.
  EResetGate gate = EResetGate::Unreadable;
  if (response.ReportCode() == 1) {
    CSnmpMibObject version;
    response >> version;
    gate = StatisticsResetGate(version.Data(), version.Size());
  }
  if (gate != EResetGate::Allowed) {
    SetBusy(false);
    // A version text too short for its form is a failed read: nothing is written to the device.
    if (gate == EResetGate::Refused)
      Message(IDS_SHEETS_RESET_NOT_SUPPORTED, {m_device->GetName()});
    else
      Message(IDS_SHEETS_RESET_ERROR);
    FocusRefresh();
    return 0;
  }
  // The write's answer comes through the event loop; nothing is pumped here, where closing all
  // object windows could delete this dialog.
  if (Send(SNMP_PDU_SET, WM_STATISTICS_RESET_ANSWER,
           {DeviceObject(device_objects::kStatisticsReset, nullptr, std::string(4, '\0'))}))
    return 1;
  // Send() has already ended the busy state, so the button can take the focus again.
  FocusRefresh();
  return 0;
}

long CZephDeviceStatisticsDialog::OnResetWritten(nbx::win::WPARAM slot) {
  CComResponse response(slot);
  const bool done = response.ReportCode() == 1;
  SetBusy(false);
  if (done) {
    // The new values are computed from the last read and not fetched again. After a failed write
    // the fields keep what they showed.
    m_values = ResetStatistics(m_values);
    ShowValues();
  } else {
    Message(IDS_SHEETS_RESET_ERROR);
  }
  FocusRefresh();
  return done ? 1 : 0;
}
