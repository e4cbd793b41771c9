/*
 * Shows a device's VRRP data: the members of its group with the master marked, the virtual ids and
 * addresses, and a VLAN report. OnInitDialog copies the values from the device into the controls
 * once, and nothing here writes them back. Two actions remain: the management button runs a
 * callback, and a double click on a member looks that device up by its admin address. The member
 * rows carry plain device pointers, so those devices must stay alive as long as the rows can be
 * clicked.
 */
#include "sheetsdlg/vrrppage.h"

#include <QHeaderView>
#include <QPainter>
#include <QPixmap>

#include "app/commandids.h"
#include "app/helpers.h"
#include "app/rights.h"
#include "model/find.h"
#include "model/zephdevice.h"
#include "platform/ui/image_list.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;

namespace {

// The frames, labels and fields that OnInitDialog disables, so the values can be seen but not
// typed over. The member and VLAN lists are left out because they are disabled only when there are
// no members.
const int kGroupProperties[] = {IDC_VRRP_A_GROUP,       IDC_VRRP_A_ID_LABEL,       IDC_VRRP_A_ID,
                                IDC_VRRP_A_ADDRESS_LABEL, IDC_VRRP_A_ADDRESS,      IDC_VRRP_A_MASK_LABEL,
                                IDC_VRRP_A_MASK,        IDC_VRRP_B_GROUP,          IDC_VRRP_B_ID_LABEL,
                                IDC_VRRP_B_ID,          IDC_VRRP_B_ADDRESS_LABEL,  IDC_VRRP_B_ADDRESS,
                                IDC_VRRP_B_MASK_LABEL,  IDC_VRRP_B_MASK,           IDC_VRRP_IPSEC_GROUP,
                                IDC_VRRP_IPSEC_ADDRESS_LABEL, IDC_VRRP_IPSEC_ADDRESS, IDC_VRRP_IPSEC_MASK_LABEL,
                                IDC_VRRP_IPSEC_MASK};

// Image 1 marks the master: a crown-like star drawn once.
nbx::ui::ImageList memberImages() {
  // A row names its image by position, so the order of the Add calls matters: the blank comes
  // first as 0, the star second as 1.
  nbx::ui::ImageList images;
  QPixmap blank(16, 16);
  // A new QPixmap has undefined content, so it is filled before use.
  blank.fill(Qt::transparent);
  images.Add(QIcon(blank));
  QPixmap master(16, 16);
  master.fill(Qt::transparent);
  QPainter p(&master);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(220, 170, 0));
  p.setPen(QColor(120, 80, 0));
  // The points alternate between the five tips and the five inner corners, starting at the top tip
  // (8, 1); drawPolygon joins the last point to the first.
  const QPointF star[] = {{8, 1}, {10, 6}, {15, 6}, {11, 9}, {13, 15}, {8, 11}, {3, 15}, {5, 9}, {1, 6}, {6, 6}};
  p.drawPolygon(star, 10);
  // The painter must let go of the pixmap before the icon takes it.
  p.end();
  images.Add(QIcon(master));
  return images;
}

}  // namespace

CZephDevicePropertyPage_Vrrp::CZephDevicePropertyPage_Vrrp() : _CScrollDialog(IDD_VRRP_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Vrrp",
        fixed(276, 251,
              {group(IDC_VRRP_MEMBERSHIP_GROUP, "Group membership and role", {}).at(7, 6, 261, 61),
               report(IDC_VRRP_MEMBERS, kNoSortHeader).at(13, 20, 185, 42),
               button(IDC_VRRP_MANAGEMENT, "Vrrp groups\nmanagement...").at(205, 29, 58, 23),
               group(IDC_VRRP_PROPERTIES_GROUP, "Group properties", {}).at(7, 72, 261, 173),
               group(IDC_VRRP_A_GROUP, "Virtual A", {}).at(11, 79, 254, 28),
               label(IDC_VRRP_A_ID_LABEL, "Id:").at(15, 93, 9, 8), edit(IDC_VRRP_A_ID).at(29, 90, 25, 14),
               label(IDC_VRRP_A_ADDRESS_LABEL, "Address:").at(58, 93, 35, 8),
               ipAddress(IDC_VRRP_A_ADDRESS).at(98, 90, 59, 14),
               label(IDC_VRRP_A_MASK_LABEL, "Mask:").at(162, 93, 32, 8), ipAddress(IDC_VRRP_A_MASK).at(198, 90, 59, 14),
               group(IDC_VRRP_B_GROUP, "Virtual B", {}).at(11, 110, 254, 28),
               label(IDC_VRRP_B_ID_LABEL, "Id:").at(15, 124, 9, 8), edit(IDC_VRRP_B_ID).at(29, 121, 25, 14),
               label(IDC_VRRP_B_ADDRESS_LABEL, "Address:").at(58, 124, 35, 8),
               ipAddress(IDC_VRRP_B_ADDRESS).at(98, 121, 59, 14),
               label(IDC_VRRP_B_MASK_LABEL, "Mask:").at(162, 124, 32, 8),
               ipAddress(IDC_VRRP_B_MASK).at(198, 121, 59, 14),
               group(IDC_VRRP_IPSEC_GROUP, "Virtual IPSEC", {}).at(11, 141, 254, 28),
               label(IDC_VRRP_IPSEC_ADDRESS_LABEL, "Address:").at(16, 155, 35, 8),
               ipAddress(IDC_VRRP_IPSEC_ADDRESS).at(54, 152, 59, 14),
               label(IDC_VRRP_IPSEC_MASK_LABEL, "Mask:").at(119, 155, 32, 8),
               ipAddress(IDC_VRRP_IPSEC_MASK).at(153, 152, 59, 14),
               group(IDC_VRRP_VLAN_GROUP, "Vlan report", {}).at(11, 172, 254, 67),
               report(IDC_VRRP_VLANS).at(22, 186, 229, 49)}));
  onCommand(IDC_VRRP_MANAGEMENT, [this] { OnManagement(); });
}


bool CZephDevicePropertyPage_Vrrp::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  auto* members = item<nbx::ui::ListCtrl>(IDC_VRRP_MEMBERS);
  members->setOwner(this);
  members->SetImageList(memberImages());
  members->SetSingleSelection(true);
  members->InsertColumn(0, "", nbx::ui::kLvcfmtLeft, members->viewport()->width() - 16);
  if (QHeaderView* h = members->header()) h->hide();
  // The steps below only disable controls, so a user without this right does not get the button
  // back later in the setup.
  if (!CheckCommandUserRights(ID_VIEW_VRRP_GROUPS)) EnableDlgItem(IDC_VRRP_MANAGEMENT, false);
  auto* vlans = item<nbx::ui::ListCtrl>(IDC_VRRP_VLANS);
  vlans->InsertColumn(0, SheetsText::text(IDS_SHEETS_VLAN_COLUMN_NUMBER), nbx::ui::kLvcfmtLeft, 70);
  vlans->InsertColumn(1, SheetsText::text(IDS_SHEETS_VLAN_COLUMN_ADDRESS), nbx::ui::kLvcfmtLeft, 120);
  vlans->InsertColumn(2, SheetsText::text(IDS_SHEETS_VLAN_COLUMN_MASK), nbx::ui::kLvcfmtLeft, 120);
  for (int id : kGroupProperties) EnableDlgItem(id, false);
  // Without a device the page keeps its columns and disabled fields, and both lists stay empty.
  if (!m_device) return true;
  CZephDevice& d = *m_device;
  for (CZephDevice* m : d.GetVrrpGroupMembers()) {
    if (!m) continue;
    // Each member goes in at the top, so members returned as A, B, C are listed as C, B, A. The
    // master gets image 1; the others pass -1, which is no index in the image list. A null name
    // becomes an empty text.
    const int row = members->InsertItem(0, m->GetName() ? m->GetName() : "", m->IsVrrpMaster() ? 1 : -1);
    // The row borrows the pointer; OnMemberDoubleClick casts it back to the same type.
    members->SetItemData(row, reinterpret_cast<std::uintptr_t>(m));
  }
  // Counts the rows rather than the returned members, so a group holding only null entries is
  // treated as empty too. The fields of the virtual addresses are already disabled by then.
  if (members->GetItemCount() == 0)
    for (int id : {IDC_VRRP_MEMBERSHIP_GROUP, IDC_VRRP_PROPERTIES_GROUP, IDC_VRRP_MEMBERS, IDC_VRRP_MANAGEMENT,
                   IDC_VRRP_VLANS})
      EnableDlgItem(id, false);
  // The ids only reach their fields through the UpdateData(false) at the end, whereas the
  // addresses are set on their controls directly.
  m_idA = static_cast<std::int32_t>(d.GetVrrpVirtualIdA());
  m_idB = static_cast<std::int32_t>(d.GetVrrpVirtualIdB());
  const struct {
    int id;
    std::uint32_t value;
  } addresses[] = {{IDC_VRRP_A_ADDRESS, d.GetVrrpVirtualAddressA()}, {IDC_VRRP_A_MASK, d.GetVrrpVirtualMaskA()},
                   {IDC_VRRP_B_ADDRESS, d.GetVrrpVirtualAddressB()}, {IDC_VRRP_B_MASK, d.GetVrrpVirtualMaskB()},
                   {IDC_VRRP_IPSEC_ADDRESS, d.GetIpsecAddress()},    {IDC_VRRP_IPSEC_MASK, d.GetIpsecMask()}};
  for (const auto& a : addresses) item<nbx::ui::IpAddressCtrl>(a.id)->SetAddress(a.value);
  vlans->DeleteAllItems();
  for (const CVlan& v : d.GetVlanList()) {
    const int row = vlans->InsertItem(vlans->GetItemCount(), std::to_string(v.m_number));
    vlans->SetItemText(row, 1, FormatIpAddress(v.m_address));
    vlans->SetItemText(row, 2, FormatIpAddress(v.m_mask));
  }
  UpdateData(false);
  return true;
}

void CZephDevicePropertyPage_Vrrp::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  nbx::ui::DDX_Text(dx, IDC_VRRP_A_ID, m_idA);
  nbx::ui::DDX_Text(dx, IDC_VRRP_B_ID, m_idB);
}

void CZephDevicePropertyPage_Vrrp::OnManagement() {
  // While no callback is set, the button does nothing.
  if (m_showManagement) m_showManagement();
}

void CZephDevicePropertyPage_Vrrp::OnDblClk(nbx::ui::ListCtrl& list, int) {
  // The handler is told which list was clicked; a double click in the VLAN report is ignored.
  if (&list == item<nbx::ui::ListCtrl>(IDC_VRRP_MEMBERS)) OnMemberDoubleClick();
}

void CZephDevicePropertyPage_Vrrp::OnMemberDoubleClick() {
  auto* members = item<nbx::ui::ListCtrl>(IDC_VRRP_MEMBERS);
  const int row = members->GetNextItem(-1, nbx::ui::kLvniSelected);
  // No row is selected, for instance when the list is empty.
  if (row < 0) return;
  if (auto* m = reinterpret_cast<CZephDevice*>(members->GetItemData(row))) FindObjectByAddress(m->GetAdminAddress());
}
