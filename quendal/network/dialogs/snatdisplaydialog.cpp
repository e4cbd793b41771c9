/*
 * Asks a device over SNMP for the name and digest of its SNAT by DSCP file, compares both with the
 * expected values and shows the name of the active configuration. StartRead sends the request and
 * returns; the answer arrives later as kReportMessage on m_wnd and is handled by OnReply. m_busy
 * spans that gap, and EndBusy ends it on success and failure alike. m_known and m_configuration
 * carry the result over to the View button.
 */
#include "networkdlg/snatdisplaydialog.h"

#include <QTimer>

#include "app/helpers.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/keyprofile.h"
#include "kelvet/snmpmibobject.h"
#include "model/manager.h"
#include "network/resource.h"
#include "networkdlg/snateditdialog.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {

constexpr int kGetPdu = 0xA0;
constexpr unsigned kReadOptions = 6;
const SSnmpMibObjectProfile kFileDigestObject = {KELVET_ARC ".128.90.23.6.0", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kFileNameObject = {KELVET_ARC ".128.90.23.7.0", SNMP_SYNTAX_OCTETS};

// The length comes from the object, so the octets need no terminating zero and a zero byte inside
// them is kept.
std::string TextOf(const CSnmpMibObject& o) {
  return std::string(reinterpret_cast<const char*>(o.Data()), o.Size());
}

}  // namespace

CDisplaySNATByDSCPDialog::CDisplaySNATByDSCPDialog(COsmalDevice* device, QWidget* parent)
    : m_device(device), m_wnd(std::make_unique<nbx::win::Wnd>()) {
  // Qt::Window keeps this a top-level window although it has a parent; setParent without flags
  // would embed it as a child widget.
  setParent(parent, windowFlags() | Qt::Window);
  using namespace ui::layout;
  build(*this, "SNAT by DSCP configuration on device",
        column({
            group(IDC_SNAT_DISPLAY_BOX, "Configuration",
                  {row({label(IDC_SNAT_DISPLAY_NAME_LABEL, "Name:"), edit(IDC_SNAT_DISPLAY_NAME, kReadOnly).grow(1)})}),
            row({button(IDC_SNAT_DISPLAY_REFRESH, "Refresh"), button(IDC_SNAT_DISPLAY_VIEW, "View"), stretch(),
                 button(IDC_SNAT_DISPLAY_CLOSE, "Close")}),
        }));
  resize(460, 140);
  m_wnd->Create("CDisplaySNATByDSCPDialog");
  // Registered before StartRead can run, because the request names this window as the place to
  // report to.
  m_wnd->On(kReportMessage, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnReply(w); });
  onCommand(IDC_SNAT_DISPLAY_REFRESH, [this] { StartRead(); });
  onCommand(IDC_SNAT_DISPLAY_VIEW, [this] {
    SNATByDSCPAddAndEditDialog view(this, NetworkText::text(IDS_SNAT_VIEW_TITLE), SNATByDSCPAddAndEditDialog::kModeView);
    view.SetDevice(m_device);
    view.SetConfiguration(m_configuration);
    view.DoModal();
  });
  onCommand(IDC_SNAT_DISPLAY_CLOSE, [this] { OnCancel(); });
}

CDisplaySNATByDSCPDialog::~CDisplaySNATByDSCPDialog() {
  // Cleared only while the device still points here, so a sheet registered later by another dialog
  // is left alone.
  if (m_device && m_device->GetPropertySheet() == this) m_device->SetPropertySheet(nullptr);
  if (m_busy && m_wnd) {
    // The reply still comes: its window outlives the dialog long enough to free the exchange.
    nbx::win::Wnd* orphan = m_wnd.release();
    // Replaces the handler that captured this, which is about to dangle. The deletion waits for
    // the event loop because the running lambda is itself held by the window it deletes.
    orphan->On(kReportMessage, [orphan](nbx::win::WPARAM w, nbx::win::LPARAM) {
      CComResponse discarded(w);
      QTimer::singleShot(0, [orphan] { delete orphan; });
      return nbx::win::LRESULT{0};
    });
  }
}

bool CDisplaySNATByDSCPDialog::OnInitDialog() {
  CBaseDialog::OnInitDialog();
  SetWindowText(NetworkText::format(IDS_SNAT_DISPLAY_CAPTION, {m_device ? m_device->GetName() : ""}));
  StartRead();
  return true;
}

void CDisplaySNATByDSCPDialog::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, IDC_SNAT_DISPLAY_NAME, m_nameText); }

void CDisplaySNATByDSCPDialog::Restore() {
  show();
  raise();
  activateWindow();
}

void CDisplaySNATByDSCPDialog::OnCancel() {
  // No closing before the reply.
  if (m_busy) return;
  DestroyWindow();
}

void CDisplaySNATByDSCPDialog::StartRead() {
  m_busy = true;
  for (int id : {IDC_SNAT_DISPLAY_REFRESH, IDC_SNAT_DISPLAY_VIEW, IDC_SNAT_DISPLAY_CLOSE}) EnableDlgItem(id, false);
  m_waitCursor.emplace();
  m_nameText.clear();
  SetDlgItemText(IDC_SNAT_DISPLAY_NAME, "");
  // Reset before the early exits below, since EndBusy enables View from m_known and a stale true
  // would offer the previous result.
  m_known = false;
  m_configuration = nullptr;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager || !m_device) {
    EndBusy();
    return;
  }
  try {
    CComRequestAES request(m_device->GetSlotNumber(), kGetPdu, FormatIpAddress(m_device->GetAdminAddress()).c_str(),
                           DevZeph, static_cast<int>(manager->GetAcknowledgementTimeout()),
                           static_cast<int>(manager->GetNumberOfAttempts()), m_device->GetPrimaryBaseKey(),
                           m_device->GetSecondBaseKey(), m_wnd->GetSafeHwnd(), kReportMessage, 0, kReadOptions);
    CSnmpMibObject digest(kFileDigestObject), name(kFileNameObject);
    request << digest;
    request << name;
    request.Flush();
  } catch (const CDravitException&) {
    EndBusy();
    NetworkText::message(nbx::network::IDS_LOCAL_CRYPTOGRAPHY_ERROR, ui::kMbIconError);
  }
}

// Runs before the message boxes, so the user meets them with a normal cursor and working buttons.
void CDisplaySNATByDSCPDialog::EndBusy() {
  m_busy = false;
  m_waitCursor.reset();
  EnableDlgItem(IDC_SNAT_DISPLAY_REFRESH, true);
  EnableDlgItem(IDC_SNAT_DISPLAY_CLOSE, true);
  EnableDlgItem(IDC_SNAT_DISPLAY_VIEW, m_known);
  GotoDlgCtrl(IDC_SNAT_DISPLAY_CLOSE);
}

nbx::win::LRESULT CDisplaySNATByDSCPDialog::OnReply(nbx::win::WPARAM slot) {
  CComResponse response(slot);
  if (response.ReportCode() != Success) {
    m_known = false;
    EndBusy();
    NetworkText::message(IDS_SNAT_READ_FAILED, ui::kMbIconError);
    return 0;
  }
  CSnmpMibObject digestObject, nameObject;
  // Extraction follows the order in which StartRead queued the objects: digest first, then name.
  response >> digestObject;
  response >> nameObject;
  const std::string digest = TextOf(digestObject), fileName = TextOf(nameObject);
  unsigned refusal = 0;
  // The first mismatch wins: an empty file name reads as disabled, and the digest is compared only
  // once the name agrees.
  if (fileName.empty())
    refusal = IDS_SNAT_DISABLED_ON_DEVICE;
  else if (fileName != GetSNATByDSCPFileName())
    refusal = IDS_SNAT_FILE_NAME_ERROR;
  else if (digest != GetSNATByDSCPFileDigest())
    refusal = IDS_SNAT_FILE_HASH_ERROR;
  if (!refusal && m_device) {
    const std::string active = m_device->GetSNATByDSCPConfigurationName();
    if (active.empty()) {
      m_nameText = NetworkText::text(IDS_SNAT_NO_CONFIGURATION_ON_DEVICE);
    } else {
      m_nameText = active;
      // Depends on the name alone; m_configuration stays null when no local configuration bears
      // it.
      m_known = true;
      for (CSNATByDSCPDeviceConfiguration* c : m_device->GetSNATByDSCPConfigurations())
        if (c->GetName() == active) m_configuration = c;
    }
  }
  UpdateData(false);
  EndBusy();
  if (refusal) NetworkText::message(refusal, ui::kMbIconError);
  return 1;
}
