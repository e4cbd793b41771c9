/*
 * Shows the name of the configuration held by a VPN device and lets the user refresh, view or
 * delete it. Refresh and DeleteConfiguration send a request and return; the answer comes later as
 * a window message, which OnReport passes to OnReadReport or OnDeleteReport. In between, the
 * window is busy and its four buttons are disabled. m_name holds the text shown and m_matched the
 * local package of that name, if there is one, and both decide which buttons are usable
 * afterwards.
 */
#include "certificates/dialogs/displaypackagedialog.h"

#include "certificates/dialogs/packageeditdialog.h"

#include <arpa/inet.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "certificates/devicefileupdater.h"
#include "certificates/devicetables.h"
#include "certificates/resource.h"
#include "kelvet/comrequest.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"

namespace nbx::certificates {

namespace ui = nbx::ui;
namespace win = nbx::win;

namespace {

// The two ids must differ from each other, since OnReport tells a read answer from a delete answer
// by the id alone.
constexpr win::UINT kReadMessage = win::WM_USER + 68;
constexpr win::UINT kDeleteMessage = win::WM_USER + 69;

}  // namespace

CDisplayPackageDialog::CDisplayPackageDialog(CVpnDevice* device, QWidget* parent)
    : CDeviceRequestDialog(IDD_DEVICE_CONFIGURATION, device, parent) {
  using namespace ui::layout;
  build(*this, "Display external device configuration",
        column({
            group(IDC_DEVICE_CONFIGURATION_GROUP, "Package",
                  {row({label(IDC_DEVICE_CONFIGURATION_LABEL, "Name:"),
                        edit(IDC_DEVICE_CONFIGURATION_NAME, kReadOnly).grow(1)})}),
            row({button(IDC_DEVICE_CONFIGURATION_REFRESH, "Refresh"), button(IDC_DEVICE_CONFIGURATION_VIEW, "View"),
                 button(IDC_DEVICE_CONFIGURATION_DELETE, "Delete"), stretch(),
                 button(IDC_DEVICE_CONFIGURATION_CLOSE, "Close")}),
        }));
  resize(ui::dluX(300), ui::dluY(70));
  onCommand(IDC_DEVICE_CONFIGURATION_REFRESH, [this] { Refresh(); });
  onCommand(IDC_DEVICE_CONFIGURATION_VIEW, [this] { OnView(); });
  onCommand(IDC_DEVICE_CONFIGURATION_DELETE, [this] { OnDelete(); });
  onCommand(IDC_DEVICE_CONFIGURATION_CLOSE, [this] { CBaseDialog::OnCancel(); });
}

// The slot in w identifies the response to open. A false return means the message is not one of
// the two reports, and result is then left untouched.
bool CDisplayPackageDialog::OnReport(win::UINT m, win::WPARAM w, win::LPARAM, win::LRESULT& result) {
  if (m == kReadMessage)
    result = OnReadReport(w);
  else if (m == kDeleteMessage)
    result = OnDeleteReport(w);
  else
    return false;
  return true;
}

bool CDisplayPackageDialog::OnInitDialog() {
  CBaseDialog::OnInitDialog();
  SetWindowText(CertificateText::format(IDS_CONFIGURATION_TITLE, {m_device->GetName()}));
  // The store as it is now: a package added later is matched once the window opens again.
  LoadPackageStore(m_packages, 0);
  // Comes after the store is loaded, because OnReadReport looks the device's name up in
  // m_packages.
  Refresh();
  return true;
}

void CDisplayPackageDialog::DoDataExchange(ui::DataExchange& dx) {
  CBaseDialog::DoDataExchange(dx);
  ui::DDX_Text(dx, IDC_DEVICE_CONFIGURATION_NAME, m_name);
}

void CDisplayPackageDialog::EnableButtons(bool enable) {
  EnableDlgItem(IDC_DEVICE_CONFIGURATION_REFRESH, enable);
  EnableDlgItem(IDC_DEVICE_CONFIGURATION_CLOSE, enable);
  // View needs a local package to show, so a name that matches nothing in m_packages leaves it
  // disabled even when the window is idle.
  EnableDlgItem(IDC_DEVICE_CONFIGURATION_VIEW, enable && m_matched != nullptr);
  EnableDlgItem(IDC_DEVICE_CONFIGURATION_DELETE, enable && !m_name.empty());
  // Disabling the buttons takes the focus away from the one just pressed, so it is put on Close
  // when they come back.
  if (enable) GotoDlgCtrl(IDC_DEVICE_CONFIGURATION_CLOSE);
}

// Common end of an exchange. With showName, m_name is copied to the box through DoDataExchange;
// without it the box keeps what it shows, which after a failed Refresh is the blank text set
// there.
void CDisplayPackageDialog::Idle(bool showName) {
  if (showName) UpdateData(false);
  SetBusy(false);
  EnableButtons(true);
}

void CDisplayPackageDialog::Refresh() {
  if (m_busy) return;  // one exchange at a time
  SetBusy(true);
  EnableButtons(false);
  SetDlgItemText(IDC_DEVICE_CONFIGURATION_NAME, "");
  // Drops the old match before asking, so that View cannot open a package belonging to an earlier
  // answer.
  m_matched.reset();
  // If Send returns false the window goes idle at once; otherwise it stays busy until OnReadReport
  // runs.
  if (!Send(true, true, kReadMessage, 0, {CSnmpMibObject(ConfigurationNameObject(), ".0")})) Idle(false);
}

long CDisplayPackageDialog::OnReadReport(win::WPARAM slot) {
  CComResponse response(slot);
  CSnmpMibObject value;
  response >> value;
  if (response.ReportCode() != Success) {
    m_matched.reset();
    SetBusy(false);
    CertificateText::message(IDS_CONFIGURATION_READ_FAILED, ui::kMbIconError);
    // Enabled after the message call, so the buttons stay disabled while the user reads the error.
    // m_matched is already empty, which keeps View off.
    EnableButtons(true);
    return 0;
  }
  m_name = DecodeConfigurationName(value.Value());
  if (m_name.empty()) {
    // The placeholder text goes into m_name itself because that is the member the box is filled
    // from. It is not looked up in the store, and m_matched stays empty from Refresh.
    m_name = CertificateText::text(IDS_CONFIGURATION_NONE);
  } else {
    m_matched = FindPackageByName(m_packages, m_name);
  }
  Idle(true);
  return 1;
}

void CDisplayPackageDialog::OnView() {
  if (!m_matched) return;
  PackageAddAndEditDialog dialog(this, CertificateText::text(IDS_CONFIGURATION_VIEW_TITLE),
                                 PackageAddAndEditDialog::kView);
  dialog.SetDevice(HalvexObjectOf(m_device));
  // The dialog receives a plain pointer, and m_matched keeps the package alive until DoModal
  // returns. View is disabled during an exchange, so no pending report resets it meanwhile.
  dialog.SetEditedPackage(m_matched.get());
  dialog.SetPackageList(&m_packages);
  dialog.DoModal();
}

void CDisplayPackageDialog::OnDelete() {
  if (CertificateText::message(IDS_CONFIGURATION_CONFIRM_DELETE, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes)
    return;
  DeleteConfiguration();
}

void CDisplayPackageDialog::DeleteConfiguration() {
  SetBusy(true);
  EnableButtons(false);
  CVpnBaseManager* manager = GetLocalManager(0);
  // Without a local manager there is no address to put in the request, so the window goes idle and
  // nothing is sent.
  if (!manager) {
    Idle(false);
    return;
  }
  CSnmpMibObject address(*GetFileAddressProfile(kPushConfigurations), ".0");
  const std::uint32_t network = htonl(manager->GetAddress());
  address = CBuffer(&network, sizeof network);
  CSnmpMibObject file(*GetFileNameProfile(kPushConfigurations), ".0");
  file = CBuffer("", 1);
  if (!Send(false, true, kDeleteMessage, 0, {address, file})) Idle(false);
}

long CDisplayPackageDialog::OnDeleteReport(win::WPARAM slot) {
  CComResponse response(slot);
  if (response.ReportCode() != Success) {
    SetBusy(false);
    CertificateText::message(IDS_CONFIGURATION_DELETE_FAILED, ui::kMbIconError);
    EnableButtons(true);
    return 0;
  }
  {
    // The store read anew for the record: a package added since the window opened is found.
    PackageList store;
    LoadPackageStore(store, 0);
    // Must run before m_name is replaced below, as the name is the search key. A configuration
    // unknown to the local store is not journalled.
    if (std::shared_ptr<Package> known = FindPackageByName(store, m_name))
      JournalDeleteVpnPackageInDevice(known->GetName(), m_device->GetName());
  }
  m_name = CertificateText::text(IDS_CONFIGURATION_NONE);
  m_matched.reset();
  Idle(true);
  CertificateText::message(IDS_CONFIGURATION_DELETED, ui::kMbIconInformation);
  return 1;
}

}  // namespace nbx::certificates
