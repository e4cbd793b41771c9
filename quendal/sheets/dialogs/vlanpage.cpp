/*
 * Edits a device's VLANs as rows of a list. The fields under the list hold one row at a time, and
 * the Add, Modify and Delete handlers carry their values into it. The list's text is the working
 * copy: rows() parses it back into numbers for the checks and for the final records. This code
 * does not write to the device; GetVlanRows hands the records out and IsVlanListChanged compares
 * them with the device's. The click, Modify and Delete handlers share m_selected, the row being
 * edited or -1.
 */
#include "sheetsdlg/vlanpage.h"

#include <QEvent>

#include <cstdlib>

#include "app/helpers.h"
#include "model/zephdevice.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;

CZephDevicePropertyPage_Vlan::CZephDevicePropertyPage_Vlan() : _CScrollDialog(IDD_VLAN_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Vlan",
        fixed(303, 167,
              {report(IDC_VLAN_LIST).at(36, 9, 229, 95), group(IDC_VLAN_GROUP, "VLAN", {}).at(9, 108, 283, 28),
               label(IDC_VLAN_NUMBER_LABEL, "Number:").at(19, 118, 28, 10), edit(IDC_VLAN_NUMBER).at(51, 116, 25, 12),
               label(IDC_VLAN_ADDRESS_LABEL, "Address:", kCenter).at(84, 118, 32, 10),
               ipAddress(IDC_VLAN_ADDRESS).at(120, 116, 62, 12),
               label(IDC_VLAN_MASK_LABEL, "Mask:", kCenter).at(189, 118, 31, 10),
               ipAddress(IDC_VLAN_MASK).at(225, 116, 62, 12), button(IDC_VLAN_ADD, "&Add").at(67, 138, 50, 14),
               button(IDC_VLAN_MODIFY, "&Modify").at(126, 138, 50, 14),
               button(IDC_VLAN_DELETE, "&Delete").at(185, 138, 50, 14)}));
  onCommand(IDC_VLAN_ADD, [this] { OnAdd(); });
  onCommand(IDC_VLAN_MODIFY, [this] { OnModify(); });
  onCommand(IDC_VLAN_DELETE, [this] { OnDelete(); });
  // The filter sits on the viewport because a Qt item view receives its mouse events there. It has
  // to follow build(), which creates the list.
  list()->viewport()->installEventFilter(this);
}

nbx::ui::ListCtrl* CZephDevicePropertyPage_Vlan::list() const { return item<nbx::ui::ListCtrl>(IDC_VLAN_LIST); }

bool CZephDevicePropertyPage_Vlan::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the release before the list does, so OnListClick works from the selection made
  // by the press. The event then goes on to the base class and is not swallowed here.
  if (watched == list()->viewport() && event->type() == QEvent::MouseButtonRelease) OnListClick();
  return _CScrollDialog::eventFilter(watched, event);
}

bool CZephDevicePropertyPage_Vlan::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  nbx::ui::ListCtrl* l = list();
  l->SetSingleSelection(true);
  l->InsertColumn(0, SheetsText::text(IDS_SHEETS_VLAN_COLUMN_NUMBER), nbx::ui::kLvcfmtLeft, 70);
  l->InsertColumn(1, SheetsText::text(IDS_SHEETS_VLAN_COLUMN_ADDRESS), nbx::ui::kLvcfmtLeft, 120);
  l->InsertColumn(2, SheetsText::text(IDS_SHEETS_VLAN_COLUMN_MASK), nbx::ui::kLvcfmtLeft, 120);
  ClearSelection();
  // Until this is set IsVlanListChanged answers false; a list not yet filled would otherwise look
  // like one whose VLANs were all deleted.
  m_initialized = 1;
  // The device's own VLANs pass the same checks as typed ones, so a refused one can bring up its
  // message while the page opens. It is then kept aside for GetVlanRows.
  m_kept.clear();
  if (m_device)
    for (const CVlan& v : m_device->GetVlans())
      if (!AddVlanRow(v.m_address, v.m_mask, v.m_number)) m_kept.push_back(v);
  return true;
}

void CZephDevicePropertyPage_Vlan::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  nbx::ui::DDX_Text(dx, IDC_VLAN_NUMBER, m_number);
}

// Entry i is list row i, so m_selected and a verdict's row can index the list and this vector
// alike.
std::vector<VlanRow> CZephDevicePropertyPage_Vlan::rows() const {
  std::vector<VlanRow> out;
  nbx::ui::ListCtrl* l = list();
  for (int i = 0; i < l->GetItemCount(); ++i)
    out.push_back({std::atoi(l->GetItemText(i, 0).c_str()), ParseIpAddress(l->GetItemText(i, 1)),
                   ParseIpAddress(l->GetItemText(i, 2))});
  return out;
}

void CZephDevicePropertyPage_Vlan::showVerdict(const VlanRowVerdict& v) {
  nbx::ui::ListCtrl* l = list();
  switch (v.check) {
    case EVlanRowCheck::Full: ShowPageMessage(*this, IDS_SHEETS_VLAN_FULL); break;
    case EVlanRowCheck::NumberTooHigh:
      ShowPageMessage(*this, IDS_SHEETS_VLAN_NUMBER_TOO_HIGH, {std::to_string(kMaxVlanNumber)});
      break;
    case EVlanRowCheck::DuplicateNumber:
      ShowPageMessage(*this, IDS_SHEETS_VLAN_NUMBER_USED, {l->GetItemText(v.row, 0)});
      break;
    case EVlanRowCheck::DuplicateAddress:
      ShowPageMessage(*this, IDS_SHEETS_VLAN_ADDRESS_USED, {l->GetItemText(v.row, 1), l->GetItemText(v.row, 2)});
      break;
    // Other verdicts have no text here, so such a row is refused without a message.
    default: break;
  }
}

bool CZephDevicePropertyPage_Vlan::AddVlanRow(std::uint32_t address, std::uint32_t mask, std::int32_t number) {
  // The parameters come as address, mask, number, while the row takes number, address, mask.
  const VlanRowVerdict v = CheckVlanAdd(rows(), {number, address, mask});
  if (v.check != EVlanRowCheck::Accepted) {
    showVerdict(v);
    return false;
  }
  nbx::ui::ListCtrl* l = list();
  const int i = l->InsertItem(l->GetItemCount(), std::to_string(number));
  l->SetItemText(i, 1, FormatIpAddress(address));
  l->SetItemText(i, 2, FormatIpAddress(mask));
  return true;
}

void CZephDevicePropertyPage_Vlan::ClearSelection() {
  m_selected = -1;
  item<nbx::ui::IpAddressCtrl>(IDC_VLAN_ADDRESS)->ClearAddress();
  item<nbx::ui::IpAddressCtrl>(IDC_VLAN_MASK)->ClearAddress();
  m_number = 0;
  EnableDlgItem(IDC_VLAN_MODIFY, false);
  EnableDlgItem(IDC_VLAN_DELETE, false);
  // Pushes the zeroed m_number into its field, so it must come after the assignment.
  UpdateData(false);
}

void CZephDevicePropertyPage_Vlan::readFields(std::uint32_t& address, std::uint32_t& mask) {
  // Only the number goes through DoDataExchange and lands in m_number; the two addresses are read
  // from their controls directly.
  UpdateData(true);
  item<nbx::ui::IpAddressCtrl>(IDC_VLAN_ADDRESS)->GetAddress(address);
  item<nbx::ui::IpAddressCtrl>(IDC_VLAN_MASK)->GetAddress(mask);
}

void CZephDevicePropertyPage_Vlan::OnAdd() {
  std::uint32_t address = 0, mask = 0;
  readFields(address, mask);
  AddVlanRow(address, mask, m_number);
  ClearSelection();
  SetModified(true);
}

void CZephDevicePropertyPage_Vlan::OnModify() {
  if (m_selected < 0) return;
  std::uint32_t address = 0, mask = 0;
  readFields(address, mask);
  // Refused as Add refuses them: a number above the bound and a blank address and mask.
  const VlanRowVerdict v = CheckVlanModify(rows(), m_selected, {m_number, address, mask});
  // A refusal leaves the selection and the fields as they are, so the user can correct the entry
  // and try again.
  if (v.check != EVlanRowCheck::Accepted) return showVerdict(v);
  nbx::ui::ListCtrl* l = list();
  l->SetItemText(m_selected, 1, FormatIpAddress(address));
  l->SetItemText(m_selected, 2, FormatIpAddress(mask));
  l->SetItemText(m_selected, 0, std::to_string(m_number));
  ClearSelection();
  SetModified(true);
}

void CZephDevicePropertyPage_Vlan::OnDelete() {
  if (m_selected < 0) return;
  list()->DeleteItem(m_selected);
  // The rows below have moved up by one, so the old index would now name the next VLAN: after
  // deleting row 2, the former row 3 is row 2.
  ClearSelection();
  SetModified(true);
}

void CZephDevicePropertyPage_Vlan::OnListClick() {
  nbx::ui::ListCtrl* l = list();
  const int row = l->GetNextItem(-1, nbx::ui::kLvniSelected);
  // A click that leaves no row selected empties the fields and disables Modify and Delete.
  if (row < 0) return ClearSelection();
  m_selected = row;
  item<nbx::ui::IpAddressCtrl>(IDC_VLAN_ADDRESS)->SetAddress(ParseIpAddress(l->GetItemText(row, 1)));
  item<nbx::ui::IpAddressCtrl>(IDC_VLAN_MASK)->SetAddress(ParseIpAddress(l->GetItemText(row, 2)));
  m_number = std::atoi(l->GetItemText(row, 0).c_str());
  EnableDlgItem(IDC_VLAN_MODIFY, true);
  EnableDlgItem(IDC_VLAN_DELETE, true);
  UpdateData(false);
}

// Appends to `out` without clearing it, so the caller passes an empty list to get just this page's
// VLANs.
void CZephDevicePropertyPage_Vlan::GetVlanRows(CVlanList& out) {
  const CVlanList records = BuildVlanRecords(rows(), m_device ? m_device->GetVlans() : CVlanList{});
  out.insert(out.end(), records.begin(), records.end());
  // The device's VLANs the list could not show go back as they came.
  out.insert(out.end(), m_kept.begin(), m_kept.end());
}

bool CZephDevicePropertyPage_Vlan::IsVlanListChanged() {
  if (m_initialized != 1 || !m_device) return false;
  CVlanList records;
  GetVlanRows(records);
  return VlanRecordsDiffer(records, m_device->GetVlans());
}
