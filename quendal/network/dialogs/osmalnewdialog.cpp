/*
 * Creates a new device from settings entered in an embedded configuration page. The page is given
 * the dialog's own m_conf, and OnOK works from that: exchange, address check, role pairs, device,
 * placement, journal. A step that fails before the journal entry returns early and leaves the
 * dialog open, so OnOK may run several times on the same m_conf.
 */
#include "networkdlg/osmalnewdialog.h"

#include "app/accessors.h"
#include "document/document.h"
#include "model/xelobject.h"
#include "network/resource.h"
#include "networkdlg/osmalconfdialog.h"
#include "platform/ui/layout.h"
#include "qjournal/writers.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {

constexpr int kModelHalvex = 8;

// The role pairs of a configuration, each from the last port that carries the role.
void TakeRolePairs(COsmalConf& conf) {
  // m_conf outlives a failed OnOK, so the pairs are cleared first; a role that no port carries any
  // longer ends as zero instead of keeping the pair of an earlier try.
  conf.m_adminAddress = conf.m_adminMask = conf.m_auditAddress = conf.m_auditMask = 0;
  conf.m_supervisionAddress = conf.m_supervisionMask = conf.m_ipsecAddress = conf.m_ipsecMask = 0;
  for (int i = 0; i < COsmalConf::kMaxPorts; ++i) {
    const COsmalPort* p = conf.GetPort(i);
    if (!p) continue;
    if (p->HasAdminAddress()) conf.m_adminAddress = p->GetAdminAddress(), conf.m_adminMask = p->GetAdminMask();
    if (p->HasAuditAddress()) conf.m_auditAddress = p->GetAuditAddress(), conf.m_auditMask = p->GetAuditMask();
    if (p->HasSupervAddress())
      conf.m_supervisionAddress = p->GetSupervAddress(), conf.m_supervisionMask = p->GetSupervMask();
    if (p->HasIpsecAddress()) conf.m_ipsecAddress = p->GetIpsecAddress(), conf.m_ipsecMask = p->GetIpsecMask();
  }
}

}  // namespace

COsmalNewDialog::COsmalNewDialog(Placement placement, QWidget* parent)
    : Dialog(IDD_OSMAL_NEW, parent), m_placement(std::move(placement)), m_conf(0) {
  using namespace ui::layout;
  build(*this, "New Halvex",
        fixed(349, 387,
              {button(ui::kIdOk, "Create", kDefault).at(236, 366, 50, 14),
               button(ui::kIdCancel, "Close").at(292, 366, 50, 14)},
              kFixedSize));
}

COsmalNewDialog::~COsmalNewDialog() = default;

bool COsmalNewDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  m_confDialog = std::make_unique<COsmalConfDialog>(&m_conf, this);
  m_confDialog->CreateChild(this);
  return true;
}

void COsmalNewDialog::DoDataExchange(ui::DataExchange& dx) {
  // m_confDialog is null until OnInitDialog has made it, and an exchange before that does nothing.
  // A refusal by the child page is raised as a failure of this dialog's exchange.
  if (m_confDialog && !m_confDialog->UpdateData(dx.m_bSaveAndValidate)) throw ui::DataExchangeFailure();
}

void COsmalNewDialog::OnOK() {
  if (!UpdateData(true)) return;
  COsmalPort* ports[COsmalConf::kMaxPorts] = {};
  for (int i = 0; i < COsmalConf::kMaxPorts; ++i) ports[i] = m_conf.GetPort(i);
  if (!CQuendalDocument::CheckOsmalPortAddresses(nullptr, ports, m_conf.GetName())) return;
  // The device is built on its role pairs, so that its keys and registered serial follow its
  // administration address.
  TakeRolePairs(m_conf);
  COsmalDevice* device = CreateOsmalDevice(m_conf);
  if (!device) return;
  // The first slot whose lookup gives 1 ends the search; if none does, creation goes on without
  // InitSlotResources.
  for (int slot = 0; slot < GetCryptoSlotCount(); ++slot)
    if (device->LookUpBaseKeys(slot) == 1) {
      device->InitSlotResources();
      break;
    }
  device->SetName(m_conf.GetName());
  device->SetDeviceModel(kModelHalvex);
  device->SetAdminAddress(m_conf.m_adminAddress);
  device->SetAdminMask(m_conf.m_adminMask);
  device->SetAuditAddress(m_conf.m_auditAddress);
  device->SetAuditMask(m_conf.m_auditMask);
  device->SetSupervisionAddress(m_conf.m_supervisionAddress);
  device->SetSupervisionMask(m_conf.m_supervisionMask);
  device->SetIpsecAddress(m_conf.m_ipsecAddress);
  device->SetIpsecMask(m_conf.m_ipsecMask);
  // The device belongs to this method until the placement callback accepts it, so an empty or
  // refusing callback means deleting it here. The journal entry comes after, so that it records
  // only placed devices.
  if (!m_placement || !m_placement(device)) {
    CVpnObject::Delete(device);
    return;
  }
  JournalCreateOsmal(device);
  EndDialog(ui::kIdOk);
}
