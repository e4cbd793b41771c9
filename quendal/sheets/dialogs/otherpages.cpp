/*
 * Reads version information from a device and shows it in read-only fields, with one page for each
 * device family. Opening a page or pressing Refresh runs the family's OnRefresh, which builds a
 * request and passes it to Send; the answer arrives later as a window message and ends in
 * OnAnswer, which decodes it into m_info and refreshes the fields. Send marks the sheet busy, and
 * either its own failure path or OnAnswer has to release it again.
 */
#include "sheetsdlg/otherpages.h"

#include "app/accessors.h"
#include "kelvet/comrequest.h"
#include "model/manager.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "sheets/resource.h"
#include "sheetsdlg/devicesheets.h"
#include "sheetsdlg/sheetmessage.h"

using nbx::ui::DataExchange;

namespace {

// A nonzero labelId gives the caption a control of its own, so it can be hidden together with its
// field, as the ZEPH page does with the Redboot rows. With 0 the caption is plain text that cannot
// be addressed.
nbx::ui::layout::Item readOnlyField(int labelId, const char* text, int id) {
  using namespace nbx::ui::layout;
  return labelId ? field(label(labelId, text), edit(id, kReadOnly)) : field(text, edit(id, kReadOnly));
}

}  // namespace

// ---- what both pages share

CDeviceInformationPage::CDeviceInformationPage(int templateId) : _CScrollDialog(templateId) {
  // The call goes through the virtual OnRefresh at the time of the click, so the derived page's
  // version runs.
  onCommand(IDC_INFO_REFRESH, [this] { OnRefresh(); });
}

bool CDeviceInformationPage::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  // The answer window is made once and kept if the page is initialised again. It must exist with
  // its handler before OnRefresh, which gives its handle to the request as the place to send the
  // answer.
  if (!m_wnd.GetSafeHwnd()) {
    m_wnd.Create("DeviceInformationWindow");
    m_wnd.On(WM_DEVICE_INFORMATION_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnAnswer(w); });
  }
  OnRefresh();
  return true;
}

// The cursor changes for every page with a sheet, but closing and input are blocked only where
// BlocksSheetWhileReading says so. Each call with true needs a later call with false, or such a
// sheet stays disabled and cannot be closed.
void CDeviceInformationPage::SetSheetBusy(bool busy) {
  if (!m_sheet) return;
  m_sheet->SetBusyCursor(busy);
  if (!BlocksSheetWhileReading()) return;
  m_sheet->EnableCloseCommand(!busy);
  m_sheet->setEnabled(!busy);
}

void CDeviceInformationPage::FocusSheet() {
  if (!m_sheet) return;
  // The window is activated first because Qt gives keyboard focus only within the active window.
  m_sheet->activateWindow();
  m_sheet->setFocus(Qt::OtherFocusReason);
}

// Takes the request by value and adds the information object to that copy. m_device is
// dereferenced without a test, so callers check it first, as each OnRefresh does.
void CDeviceInformationPage::Send(CDeviceRequest request, const CVpnBaseManager& manager) {
  request.objects.push_back(CSnmpMibObject(device_objects::kInformation));
  // Set before sending, so that an answer handled early cannot release the sheet first and leave
  // it busy afterwards.
  SetSheetBusy(true);
  // Success leaves the sheet busy until OnAnswer runs. On failure OnAnswer is not relied on, so
  // the state is undone here, before the message is shown, and the operator is not left with a
  // disabled sheet behind it.
  if (SendDeviceRequest(*m_device, manager, request)) return;
  SetSheetBusy(false);
  ShowSheetMessage(*this, kSheetsStrings, IDS_SHEETS_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
}

// ---- the JXB page

CVpnDevicePropertyPage_Other_Parameters::CVpnDevicePropertyPage_Other_Parameters()
    : CDeviceInformationPage(IDD_JXB_OTHER_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Other parameters",
        column({group(IDC_INFO_GROUP, "Other parameters",
                      {form({readOnlyField(0, "i960 software version:", IDC_INFO_I960_VERSION),
                             readOnlyField(0, "i960 software date:", IDC_INFO_I960_DATE),
                             readOnlyField(0, "80CT86 software version:", IDC_INFO_CT86_VERSION),
                             readOnlyField(0, "80CT86 software date:", IDC_INFO_CT86_DATE),
                             readOnlyField(0, "Hardware version:", IDC_INFO_HARDWARE_VERSION),
                             readOnlyField(0, "Type:", IDC_INFO_TYPE),
                             readOnlyField(0, "MIB version:", IDC_INFO_MIB_VERSION),
                             readOnlyField(0, "MIB creation date:", IDC_INFO_MIB_DATE)}),
                       row({stretch(), button(IDC_INFO_REFRESH, "Refresh")})}),
                stretch()}));
}

// Moves text between m_info and the fields; OnAnswer relies on it through UpdateData(false) to
// show what was decoded.
void CVpnDevicePropertyPage_Other_Parameters::DoDataExchange(DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_INFO_I960_VERSION, m_info.i960Version);
  nbx::ui::DDX_Text(dx, IDC_INFO_I960_DATE, m_info.i960Date);
  nbx::ui::DDX_Text(dx, IDC_INFO_CT86_VERSION, m_info.ct86Version);
  nbx::ui::DDX_Text(dx, IDC_INFO_CT86_DATE, m_info.ct86Date);
  nbx::ui::DDX_Text(dx, IDC_INFO_HARDWARE_VERSION, m_info.hardwareVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_TYPE, m_info.type);
  nbx::ui::DDX_Text(dx, IDC_INFO_MIB_VERSION, m_info.mibVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_MIB_DATE, m_info.mibDate);
}

// Asks for the local manager quietly: without one, or without a device, nothing is sent and the
// fields keep their text.
void CVpnDevicePropertyPage_Other_Parameters::OnRefresh() {
  CVpnBaseManager* manager = GetLocalManager(1);
  if (!manager || !m_device) return;
  // The device's address travels with the request as the message's second parameter, but the
  // handler set in OnInitDialog ignores it and works with m_device.
  Send(JxbDeviceRequest(m_wnd.GetSafeHwnd(), WM_DEVICE_INFORMATION_ANSWER, reinterpret_cast<nbx::win::LPARAM>(m_device)),
       *manager);
}

long CVpnDevicePropertyPage_Other_Parameters::OnAnswer(nbx::win::WPARAM slot) {
  // Released before the report code is looked at, so the failure path frees the sheet as well.
  SetSheetBusy(false);
  CComResponse response(slot);
  // Any report code but 1 counts as failure: m_info and the fields keep the values of the last
  // good answer.
  if (response.ReportCode() != 1) {
    ShowSheetMessage(*this, kSheetsStrings, IDS_SHEETS_INFORMATION_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  CSnmpMibObject o;
  response >> o;
  DecodeJxbInformation(o.Data(), o.Size(), m_info);
  UpdateData(false);
  return 1;
}

// ---- the ZEPH page

CZephDevicePropertyPage_Other_Parameters::CZephDevicePropertyPage_Other_Parameters()
    : CDeviceInformationPage(IDD_ZEPH_OTHER_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Other parameters",
        column({group(IDC_INFO_GROUP, "Other parameters",
                      {form({readOnlyField(0, "Device software version:", IDC_INFO_SOFTWARE_VERSION),
                             readOnlyField(0, "Device software date:", IDC_INFO_SOFTWARE_DATE),
                             readOnlyField(IDC_INFO_REDBOOT_VERSION_LABEL, "Device Redboot version:",
                                           IDC_INFO_REDBOOT_VERSION),
                             readOnlyField(IDC_INFO_REDBOOT_DATE_LABEL, "Device Redboot date:", IDC_INFO_REDBOOT_DATE),
                             readOnlyField(0, "Token software version:", IDC_INFO_TOKEN_SOFTWARE_VERSION),
                             readOnlyField(0, "Token firmware version:", IDC_INFO_TOKEN_FIRMWARE_VERSION),
                             readOnlyField(IDC_INFO_DEVICE_TYPE_LABEL, "Device type :", IDC_INFO_DEVICE_TYPE)}),
                       row({stretch(), button(IDC_INFO_REFRESH, "Refresh")})}),
                stretch()}));
}

// The rows are hidden before the base version runs, because that ends by sending the first
// request; hiding the device type afterwards could undo what an answer has just shown.
bool CZephDevicePropertyPage_Other_Parameters::OnInitDialog() {
  if (m_device && (m_device->IsZeph2() || m_device->IsZeph3()))
    for (int id : {IDC_INFO_REDBOOT_VERSION_LABEL, IDC_INFO_REDBOOT_VERSION, IDC_INFO_REDBOOT_DATE_LABEL,
                   IDC_INFO_REDBOOT_DATE})
      ShowDlgItem(id, false);
  // The device type stays hidden until OnAnswer gets a long layout that yields a model name.
  ShowDlgItem(IDC_INFO_DEVICE_TYPE_LABEL, false);
  ShowDlgItem(IDC_INFO_DEVICE_TYPE, false);
  return CDeviceInformationPage::OnInitDialog();
}

void CZephDevicePropertyPage_Other_Parameters::DoDataExchange(DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_INFO_SOFTWARE_VERSION, m_info.softwareVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_SOFTWARE_DATE, m_info.softwareDate);
  nbx::ui::DDX_Text(dx, IDC_INFO_REDBOOT_VERSION, m_info.redbootVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_REDBOOT_DATE, m_info.redbootDate);
  nbx::ui::DDX_Text(dx, IDC_INFO_TOKEN_SOFTWARE_VERSION, m_info.tokenSoftwareVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_TOKEN_FIRMWARE_VERSION, m_info.tokenFirmwareVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_DEVICE_TYPE, m_info.deviceType);
}

void CZephDevicePropertyPage_Other_Parameters::OnRefresh() {
  CVpnBaseManager* manager = GetLocalManager(1);
  // The order matters: CanReadZephFamily uses m_device without testing it, so the null test has to
  // come before it.
  if (!manager || !m_device || !CanReadZephFamily()) return;
  Send(ZephDeviceRequest(*m_device, SNMP_PDU_GET, m_wnd.GetSafeHwnd(), WM_DEVICE_INFORMATION_ANSWER,
                         reinterpret_cast<nbx::win::LPARAM>(m_device)),
       *manager);
}

// Shared by the ZEPH and Halvex pages. A refusal happens before Send, so the sheet was never made
// busy and only the focus is returned to it.
bool CDeviceInformationPage::CanReadZephFamily() {
  // The tests stop at the first that refuses: a device of list kind 2 is turned away without its
  // keys and registration being checked.
  if (m_device->GetDeviceListKind() == 2 || !m_device->CheckKeysAndRegistration(0) ||
      IsBackgroundOperationRunning()) {
    FocusSheet();
    return false;
  }
  return true;
}

long CZephDevicePropertyPage_Other_Parameters::OnAnswer(nbx::win::WPARAM slot) {
  SetSheetBusy(false);
  CComResponse response(slot);
  if (response.ReportCode() != 1) {
    ShowSheetMessage(*this, kSheetsStrings, IDS_SHEETS_INFORMATION_ERROR, nbx::ui::kMbIconError);
    FocusSheet();
    return 0;
  }
  CSnmpMibObject o;
  response >> o;
  char typeCode = 0;
  // Null when the device is of another class; the fields are then still filled, but nothing is
  // stored in the device.
  auto* zeph = dynamic_cast<CZephDevice*>(m_device);
  // Decoding stands first in the condition so that it runs even when zeph is null. With the
  // operands swapped, m_info would keep its old values for such a device.
  if (DecodeZephInformation(o.Data(), o.Size(), m_info, &typeCode) == EZephLayout::Long && zeph) {
    // The device turns the type code into a model name, which is read back for display. An empty
    // name hides the row again, even if an earlier answer had shown it. This changes the device
    // object directly, without an apply of the sheet.
    zeph->SetUpgradeModelName(typeCode);
    m_info.deviceType = zeph->GetUpgradeModelName();
    const bool shown = !m_info.deviceType.empty();
    ShowDlgItem(IDC_INFO_DEVICE_TYPE_LABEL, shown);
    ShowDlgItem(IDC_INFO_DEVICE_TYPE, shown);
  }
  // Runs after deviceType is filled in, so the model name reaches its field together with the
  // decoded values.
  UpdateData(false);
  // Stored in the form every version test compares ("NN.NN.NN"); an answer that gave none keeps the
  // device's version.
  if (const std::string stored = StoredSoftwareVersion(m_info.softwareVersion); zeph && !stored.empty())
    zeph->SetSoftwareVersion(stored);
  return 1;
}

// ---- the Halvex page

COsmalDevicePropertyPage_Other_Parameters::COsmalDevicePropertyPage_Other_Parameters()
    : CDeviceInformationPage(IDD_OSMAL_OTHER_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Other parameters",
        column({group(IDC_INFO_GROUP, "Other parameters",
                      {form({readOnlyField(0, "Device software version:", IDC_INFO_HALVEX_SOFTWARE_VERSION),
                             readOnlyField(0, "Device software date:", IDC_INFO_HALVEX_SOFTWARE_DATE),
                             readOnlyField(0, "Bootloader version:", IDC_INFO_HALVEX_BOOTLOADER_VERSION),
                             readOnlyField(0, "BIOS version:", IDC_INFO_HALVEX_BIOS_VERSION),
                             readOnlyField(IDC_INFO_DEVICE_TYPE_LABEL, "Device type :", IDC_INFO_HALVEX_DEVICE_TYPE)}),
                       row({stretch(), button(IDC_INFO_REFRESH, "Refresh")})}),
                stretch()}));
}

void COsmalDevicePropertyPage_Other_Parameters::DoDataExchange(DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_INFO_HALVEX_SOFTWARE_VERSION, m_info.softwareVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_HALVEX_BIOS_VERSION, m_info.biosVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_HALVEX_BOOTLOADER_VERSION, m_info.bootloaderVersion);
  nbx::ui::DDX_Text(dx, IDC_INFO_HALVEX_SOFTWARE_DATE, m_info.softwareDate);
  nbx::ui::DDX_Text(dx, IDC_INFO_HALVEX_DEVICE_TYPE, m_info.deviceType);
}

// Sends the same kind of request as the ZEPH page, under the same conditions; the two differ in
// how the answer is decoded.
void COsmalDevicePropertyPage_Other_Parameters::OnRefresh() {
  // Not quiet: without a local manager the operator is told why nothing is read.
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager || !m_device || !CanReadZephFamily()) return;
  Send(ZephDeviceRequest(*m_device, SNMP_PDU_GET, m_wnd.GetSafeHwnd(), WM_DEVICE_INFORMATION_ANSWER,
                         reinterpret_cast<nbx::win::LPARAM>(m_device)),
       *manager);
}

long COsmalDevicePropertyPage_Other_Parameters::OnAnswer(nbx::win::WPARAM slot) {
  SetSheetBusy(false);
  CComResponse response(slot);
  if (response.ReportCode() != 1) {
    ShowSheetMessage(*this, kSheetsStrings, IDS_SHEETS_INFORMATION_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  CSnmpMibObject o;
  response >> o;
  // The decoder returns a whole new value, so nothing of an earlier answer survives. Unlike the
  // ZEPH page, this one only displays the result and stores nothing in the device.
  m_info = DecodeHalvexInformation(o.Data(), o.Size());
  UpdateData(false);
  return 1;
}
