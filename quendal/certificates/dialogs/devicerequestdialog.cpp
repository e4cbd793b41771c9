/*
 * Base for dialogs that exchange SNMP requests with one device. Send hands over a request together
 * with the dialog's own message window and a message id; the report comes back to that window and
 * is passed to the derived class's OnReport. m_busy marks an outstanding request and keeps the
 * window from being cancelled or closed.
 */
#include "certificates/dialogs/devicerequestdialog.h"

#include "certificates/resource.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "platform/base/address.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"

namespace nbx::certificates {

namespace win = nbx::win;

namespace {
constexpr unsigned kRequestOptions = 6;
}  // namespace

CDeviceRequestDialog::CDeviceRequestDialog(int templateId, CVpnDevice* device, QWidget* parent)
    : CBaseDialog(templateId, parent), m_device(device) {
  m_window = win::CreateMessageWindow(
      [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        // OnReport returns whether it handled the message; the value for the sender travels
        // separately in result.
        win::LRESULT result = 0;
        return OnReport(m, w, l, result) ? result : win::DefWindowProc(h, m, w, l);
      },
      "DeviceRequestWindow");
}

CDeviceRequestDialog::~CDeviceRequestDialog() {
  // The device may by now refer to another dialog, so its pointer is cleared only if it still
  // names this one.
  if (m_device && m_device->GetPropertySheet() == this) m_device->SetPropertySheet(nullptr);
  if (m_window) win::DestroyWindow(m_window);
}

// Escape and Alt+F4 close the window only while no request is outstanding.
void CDeviceRequestDialog::OnCancel() {
  if (!m_busy) CBaseDialog::OnCancel();
}
void CDeviceRequestDialog::OnClose() {
  if (!m_busy) CBaseDialog::OnCancel();
}

void CDeviceRequestDialog::Restore() {
  if (IsIconic()) showNormal();
  ShowWindow(true);
  raise();
  activateWindow();
}

void CDeviceRequestDialog::SetBusy(bool busy) {
  m_busy = busy;
  nbx::ui::setSystemCursor(this, busy ? nbx::ui::kIdcWait : nbx::ui::kIdcArrow);
}

// True means only that the request was handed over; its outcome arrives later through OnReport.
// After false no report is to be expected, so the caller must end its busy state itself.
bool CDeviceRequestDialog::Send(bool read, bool managerTimes, unsigned message, win::LPARAM cookie,
                                const std::vector<CSnmpMibObject>& objects) {
  // These values apply when managerTimes is false: a timeout of 300 and no retry.
  int timeout = 300, retries = 0;
  if (managerTimes) {
    CVpnBaseManager* manager = GetLocalManager(0);
    if (!manager) return false;
    timeout = static_cast<int>(manager->GetAcknowledgementTimeout());
    // The manager counts attempts including the first, so 3 attempts mean 2 retries.
    retries = static_cast<int>(manager->GetNumberOfAttempts()) - 1;
  }
  try {
    CComRequestAES request(m_device->GetSlotNumber(), read ? SNMP_PDU_GET : SNMP_PDU_SET,
                           FormatIpAddress(m_device->GetAdminAddress()).c_str(), DevZeph, timeout, retries,
                           m_device->GetPrimaryBaseKey(), m_device->GetSecondBaseKey(), m_window, message, cookie,
                           kRequestOptions);
    for (const CSnmpMibObject& o : objects) request << o;
    request.Flush();
    return true;
  } catch (const CDravitException&) {
    CertificateText::message(IDS_PUSH_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    return false;
  }
}

}  // namespace nbx::certificates
