/*
 * Edits the virtual interfaces of one VRRP group as rows of a list. The record found under the key
 * is copied into the controls when the dialog opens, and from then on the list cells, with
 * m_rowVlans beside them, are the working state: Add and Modify check the edit fields and write
 * them into cells, and ReadRow turns cells back into an interface. OK compares the rows with each
 * other and gathers them into m_record; the map is not written. Row i of the list and entry i of
 * m_rowVlans must stay together through each insertion and deletion.
 */
#include "networkdlg/groupeditdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>

#include <cstdlib>
#include <sstream>
#include <string>

#include "addressfields.h"
#include "app/addressddx.h"
#include "app/helpers.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"
#include "network/resource.h"
#include "networkdlg/vlandialog.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {

// Columns 0 to 3 hold type, ID, address and mask, 4 to 7 the ports of up to four members, and 8
// the VLAN mark; member k therefore uses column 4 + k.
constexpr int kColumns = 9;
constexpr int kVlanColumn = 8;
// The name controls are looked up in this table, while the port edits and the device and port
// labels are reached by adding the slot to the first ID, which needs those IDs to be consecutive.
constexpr int kNameLabels[4] = {IDC_EDIT_NAME1, IDC_EDIT_NAME2, IDC_EDIT_NAME3, IDC_EDIT_NAME4};
constexpr const char kPresent[] = "present";
constexpr const char kAbsent[] = "absent";

// Text without leading digits gives 0, so a blank ID later fails the 1 to 255 check; digits before
// other characters still count, "12x" giving 12.
int decimal(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

CGroupEditDialog::CGroupEditDialog(QWidget* parent, int key, const CGroupsMap& map)
    : Dialog(IDD_VRRP_GROUP_EDIT, parent), m_key(key), m_map(map) {
  using namespace ui::layout;
  std::vector<Item> ports, devices;
  static const char* const kOrdinals[] = {"1st", "2nd", "3rd", "4th"};
  for (int i = 0; i < 4; ++i) {
    ports.push_back(field(label(IDC_EDIT_PORT_LABEL1 + i, std::string(kOrdinals[i]) + " device port:"),
                          edit(IDC_EDIT_PORT1 + i).limit(5)));
    devices.push_back(field(label(IDC_EDIT_DEVICE_LABEL1 + i, std::string(kOrdinals[i]) + " device:"),
                            label(kNameLabels[i], "Halvex " + std::to_string(i + 1))));
  }
  build(*this, "Edit VRRP group",
        column({
            report(IDC_EDIT_INTERFACES, kNoSortHeader).grow(1),
            row({group(IDC_EDIT_INTERFACES_BOX, "Virtual interfaces",
                       {form({field("Type:", combo(IDC_EDIT_TYPE)), field("ID:", edit(IDC_EDIT_ID).limit(3)),
                              field(label(IDC_EDIT_ADDRESS_LABEL, "Address:"), ipAddress(IDC_EDIT_ADDRESS)),
                              field(label(IDC_EDIT_MASK_LABEL, "Mask:"), ipAddress(IDC_EDIT_MASK)),
                              field(label(IDC_EDIT_VLAN_LABEL, "VLAN:"),
                                    row({check(IDC_EDIT_VLAN_CHECK, ""), button(IDC_CONFIGURE_VLANS, "Configure...")})),
                              ports[0], ports[1], ports[2], ports[3]}),
                        row({button(IDC_EDIT_ADD, "Add"), button(IDC_EDIT_MODIFY, "Modify"),
                             button(IDC_EDIT_DELETE, "Delete")})}),
                 column({group(IDC_EDIT_IPSEC_BOX, "Virtual IPSEC",
                               {form({field(label(IDC_EDIT_IPSEC_ADDRESS_LABEL, "Address :"), ipAddress(IDC_EDIT_IPSEC_ADDRESS)),
                                      field(label(IDC_EDIT_IPSEC_MASK_LABEL, "Mask :"), ipAddress(IDC_EDIT_IPSEC_MASK))})}),
                         group(IDC_EDIT_DEVICES_BOX, "Devices in group", {form({devices[0], devices[1], devices[2], devices[3]})}),
                         stretch()})}),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  resize(760, 560);
  m_list = item<ui::ListCtrl>(IDC_EDIT_INTERFACES);
  m_type = item<QComboBox>(IDC_EDIT_TYPE);
  m_list->setOwner(this);
  m_list->SetSingleSelection(true);
  onCommand(IDC_CONFIGURE_VLANS, [this] { OnConfigureVlans(); });
  onCommand(IDC_EDIT_ADD, [this] { OnAdd(); });
  onCommand(IDC_EDIT_MODIFY, [this] { OnModify(); });
  onCommand(IDC_EDIT_DELETE, [this] { OnDelete(); });
  // A temporary interface carries the chosen type and, for A, the VLANs kept for the marked row,
  // so the controls can show that state before Modify is pressed.
  on(IDC_EDIT_TYPE, ui::kCbnSelChange, [this] {
    VrrpVirtualInterface v;
    v.typeA = m_type->currentIndex() == m_entryA;
    const int row = MarkedRow();
    if (v.typeA && row >= 0 && row < static_cast<int>(m_rowVlans.size())) v.SetVlans(m_rowVlans[static_cast<std::size_t>(row)]);
    UpdateVlanControls(v);
  });
}

CGroupEditDialog::~CGroupEditDialog() {
  // The list is a child widget and can outlive this body; without an owner it no longer calls back
  // into a dialog being destroyed.
  if (m_list) m_list->setOwner(nullptr);
}

// Goes by focus, not selection, and gives -1 when no row has it. MarkRow sets both states
// together, so that handlers reading one or the other meet the same row.
int CGroupEditDialog::MarkedRow() const { return m_list->GetNextItem(-1, ui::kLvniFocused); }

void CGroupEditDialog::MarkRow(int row) {
  if (row < 0 || row >= m_list->GetItemCount()) return;
  m_list->SetItemState(row, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
}

bool CGroupEditDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (QLayout* l = layout()) l->activate();  // the list's width before the columns share it
  // Room for a vertical scroll bar is set aside first: a viewport of 740 pixels and a bar of 20
  // give nine columns of 80.
  const int arrow = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int width = (m_list->viewport()->width() - arrow) / kColumns;
  std::istringstream titles(NetworkText::text(IDS_EDIT_COLUMNS));
  int c = 0;
  for (std::string t; c < kColumns && std::getline(titles, t); ++c) m_list->InsertColumn(c, t, ui::kLvcfmtLeft, width);
  const VrrpGroupStruct* record = m_map.Find(m_key);
  VrrpGroupStruct source = record ? *record : VrrpGroupStruct{};
  FillFromRecord(source);
  m_type->clear();
  m_type->addItem("A");
  m_type->addItem("B");
  m_entryA = 0;
  m_entryB = 1;
  m_type->setCurrentIndex(m_entryA);
  FitColumns();
  WriteAddressField(*this, IDC_EDIT_IPSEC_ADDRESS, source.ipsecAddress);
  WriteAddressField(*this, IDC_EDIT_IPSEC_MASK, source.ipsecMask);
  m_record.interfaceCount = source.interfaceCount;
  // ValidateFields looks up devices through m_record.members, so they are needed before the first
  // Add or Modify.
  m_record.members = source.members;
  m_record.master = source.master;
  for (int slot = 2; slot < 4; ++slot) {
    if (source.members[static_cast<std::size_t>(slot)]) continue;
    ShowDlgItem(IDC_EDIT_DEVICE_LABEL1 + slot, false);
    ShowDlgItem(IDC_EDIT_PORT_LABEL1 + slot, false);
    ShowDlgItem(IDC_EDIT_PORT1 + slot, false);
  }
  m_rowVlans.assign(static_cast<std::size_t>(std::max(source.interfaceCount, 0)), CVlanList{});
  for (int i = 0; i < source.interfaceCount && i < VrrpGroupStruct::kInterfaces; ++i) {
    const VrrpVirtualInterface& v = source.interfaces[static_cast<std::size_t>(i)];
    if (v.typeA) m_rowVlans[static_cast<std::size_t>(i)] = v.VlanCopies();
  }
  m_record.interfaces = source.interfaces;
  m_record.CopyVlansPrivately();
  m_list->setFocus();
  // The box only mirrors whether VLANs exist and is not enabled anywhere here; they change through
  // the Configure dialog.
  EnableDlgItem(IDC_EDIT_VLAN_CHECK, false);
  EnableDlgItem(IDC_CONFIGURE_VLANS, false);
  // Comes last because selecting a row leads to ShowSelectedRow, which reads m_rowVlans and may
  // enable the Configure button that was just disabled.
  MarkRow(0);
  return true;
}

// Sets m_memberCount and m_halvex, on which the loops over members in the other methods rest.
// These loops run from 0 to the count, so members have to fill the slots from the front without
// gaps.
void CGroupEditDialog::FillFromRecord(const VrrpGroupStruct& r) {
  m_memberCount = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    CZephDevice* m = r.members[i];
    if (m) {
      ++m_memberCount;
      SetDlgItemText(kNameLabels[i], m->GetName() ? m->GetName() : "");
      m_halvex[i] = m->IsHalvex() != 0;
    } else {
      SetDlgItemText(kNameLabels[i], "");
      m_halvex[i] = false;
    }
  }
  for (int i = 0; i < 4; ++i) EnableDlgItem(IDC_EDIT_PORT1 + i, i < m_memberCount && m_halvex[static_cast<std::size_t>(i)]);
  if (r.interfaceCount <= 0) return;
  m_list->DeleteAllItems();
  for (int i = 0; i < r.interfaceCount && i < VrrpGroupStruct::kInterfaces; ++i) {
    const VrrpVirtualInterface& v = r.interfaces[static_cast<std::size_t>(i)];
    const int row = m_list->InsertItem(m_list->GetItemCount(), v.typeA ? "A" : "B");
    m_list->SetItemText(row, 1, std::to_string(v.vrrpId));
    m_list->SetItemText(row, 2, FormatIpAddress(v.address));
    m_list->SetItemText(row, 3, FormatIpAddress(v.mask));
    for (int k = 0; k < m_memberCount; ++k)
      m_list->SetItemText(row, 4 + k,
                          m_halvex[static_cast<std::size_t>(k)] ? std::to_string(v.ports[static_cast<std::size_t>(k)])
                                                                : NetworkText::text(v.typeA ? IDS_PLAINTEXT : IDS_CIPHERTEXT));
    m_list->SetItemText(row, kVlanColumn, v.typeA ? (v.VlanCount() ? kPresent : kAbsent) : "");
  }
}

// Rebuilds an interface from the cells, except its VLANs, which are kept in m_rowVlans. A B row
// leaves them out, but the entry itself stays, so a row changed to B and back to A finds its VLANs
// again.
VrrpVirtualInterface CGroupEditDialog::ReadRow(int row) const {
  VrrpVirtualInterface v;
  v.typeA = m_list->GetItemText(row, 0) == "A" ? 1 : 0;
  v.vrrpId = decimal(m_list->GetItemText(row, 1));
  v.address = ParseIpAddress(m_list->GetItemText(row, 2));
  v.mask = ParseIpAddress(m_list->GetItemText(row, 3));
  for (int k = 0; k < m_memberCount; ++k)
    if (m_halvex[static_cast<std::size_t>(k)]) v.ports[static_cast<std::size_t>(k)] = decimal(m_list->GetItemText(row, 4 + k));
  if (v.typeA && row >= 0 && row < static_cast<int>(m_rowVlans.size())) v.SetVlans(m_rowVlans[static_cast<std::size_t>(row)]);
  return v;
}

// Starts from a blank interface, so ports of members that are not Halvex keep their default and no
// VLANs are carried. False means that an address was refused and the message has been shown.
bool CGroupEditDialog::ReadEditFields(VrrpVirtualInterface& v) {
  v = VrrpVirtualInterface{};
  v.typeA = m_type->currentIndex() == m_entryA ? 1 : 0;
  v.vrrpId = decimal(GetDlgItemText(IDC_EDIT_ID));
  if (!ReadAddressField(*this, IDC_EDIT_ADDRESS, v.address) || !ReadAddressField(*this, IDC_EDIT_MASK, v.mask))
    return false;
  for (int k = 0; k < m_memberCount; ++k)
    if (m_halvex[static_cast<std::size_t>(k)]) v.ports[static_cast<std::size_t>(k)] = decimal(GetDlgItemText(IDC_EDIT_PORT1 + k));
  return true;
}

// Expects ReadEditFields to have succeeded just before, which is why the results of the address
// reads are not looked at. ID and ports go in as typed and are parsed again by ReadRow.
void CGroupEditDialog::WriteRowCells(int row) {
  const bool typeA = m_type->currentIndex() == m_entryA;
  m_list->SetItemText(row, 0, typeA ? "A" : "B");
  m_list->SetItemText(row, 1, GetDlgItemText(IDC_EDIT_ID));
  std::uint32_t address = 0, mask = 0;
  ReadAddressField(*this, IDC_EDIT_ADDRESS, address);
  ReadAddressField(*this, IDC_EDIT_MASK, mask);
  m_list->SetItemText(row, 2, FormatIpAddress(address));
  m_list->SetItemText(row, 3, FormatIpAddress(mask));
  for (int k = 0; k < m_memberCount; ++k)
    m_list->SetItemText(row, 4 + k,
                        m_halvex[static_cast<std::size_t>(k)] ? GetDlgItemText(IDC_EDIT_PORT1 + k)
                                                              : NetworkText::text(typeA ? IDS_PLAINTEXT : IDS_CIPHERTEXT));
  m_list->SetItemText(row, kVlanColumn, !typeA ? "" : (IsDlgButtonChecked(IDC_EDIT_VLAN_CHECK) ? kPresent : kAbsent));
}

void CGroupEditDialog::UpdateVlanControls(const VrrpVirtualInterface& v) {
  EnableDlgItem(IDC_EDIT_VLAN_LABEL, v.typeA != 0);
  EnableDlgItem(IDC_CONFIGURE_VLANS, v.typeA != 0);
  if (!v.typeA) {
    CheckDlgButton(IDC_EDIT_VLAN_CHECK, ui::kBstUnchecked);
    return;
  }
  CheckDlgButton(IDC_EDIT_VLAN_CHECK, v.VlanCount() ? ui::kBstChecked : ui::kBstUnchecked);
  // For type A the marked row's VLAN cell is brought into line at once, since the VLAN dialog can
  // change the list without a press of Modify.
  const int row = MarkedRow();
  if (row >= 0)
    m_list->SetItemText(row, kVlanColumn,
                        m_type->currentIndex() == m_entryB ? ""
                                                           : (IsDlgButtonChecked(IDC_EDIT_VLAN_CHECK) ? kPresent : kAbsent));
}

void CGroupEditDialog::FitColumns() {
  QHeaderView* header = m_list->header();
  const QFontMetrics cells(m_list->font()), heads(header->font());
  for (int c = 0; c < kColumns; ++c) {
    // Each column takes the wider of its title plus 16 pixels and its longest cell plus 12: a 60
    // pixel title and a 90 pixel cell give 102.
    int width = heads.horizontalAdvance(QString::fromStdString(m_list->GetColumnText(c))) + 16;
    for (int r = 0; r < m_list->GetItemCount(); ++r)
      width = std::max(width, cells.horizontalAdvance(QString::fromStdString(m_list->GetItemText(r, c))) + 12);
    m_list->SetColumnWidth(c, width);
  }
  m_list->Invalidate();
}

// Checks one interface against the members; comparing rows with each other is left to ValidateAll.
// For each Halvex member the port must exist in that device's configuration and be on the side, A
// or B, that the type names.
bool CGroupEditDialog::ValidateFields(const VrrpVirtualInterface& v, bool isAdd) {
  bool zephMember = false;
  for (int k = 0; k < m_memberCount; ++k) {
    CZephDevice* m = m_record.members[static_cast<std::size_t>(k)];
    if (!m_halvex[static_cast<std::size_t>(k)]) {
      zephMember = true;
      continue;
    }
    const std::string port = std::to_string(v.ports[static_cast<std::size_t>(k)]);
    COsmalDevice* h = HalvexObjectOf(m);
    COsmalPort* p = h ? h->GetConf().FindPortById(static_cast<std::uint32_t>(v.ports[static_cast<std::size_t>(k)])) : nullptr;
    if (!p) {
      NetworkText::message(IDS_PORT_MISSING, ui::kMbIconError, {port});
      return false;
    }
    if ((p->IsInterfaceA() != 0) != (v.typeA != 0)) {
      NetworkText::message(IDS_PORT_TYPE_ERROR, ui::kMbIconError, {port});
      return false;
    }
  }
  // With a member that is not Halvex the list stops at two rows; Modify leaves the count alone and
  // skips this test.
  if (isAdd && zephMember && m_list->GetItemCount() >= 2) {
    NetworkText::message(IDS_TWO_INTERFACES_ONLY, ui::kMbIconError);
    return false;
  }
  if (v.vrrpId < 1 || v.vrrpId > 255) {
    NetworkText::message(IDS_ID_VALUE_ERROR, ui::kMbIconError, {std::to_string(v.vrrpId)});
    return false;
  }
  return true;
}

// Any two rows must differ in address, and in port on each Halvex member. Ports are compared per
// member, so port 5 on the first device in one row and port 5 on the second device in another do
// not clash. One row of each type is needed, so an empty list fails on type A.
bool CGroupEditDialog::ValidateAll() {
  bool hasA = false, hasB = false;
  const int rows = m_list->GetItemCount();
  for (int i = 0; i < rows; ++i) {
    const VrrpVirtualInterface a = ReadRow(i);
    (a.typeA ? hasA : hasB) = true;
    for (int j = 0; j < rows; ++j) {
      if (j == i) continue;
      const VrrpVirtualInterface b = ReadRow(j);
      if (a.address == b.address) {
        NetworkText::message(IDS_ADDRESS_USED_TWICE, ui::kMbIconError, {FormatIpAddress(a.address)});
        return false;
      }
      for (int k = 0; k < m_memberCount; ++k) {
        const auto s = static_cast<std::size_t>(k);
        if (m_halvex[s] && a.ports[s] == b.ports[s]) {
          NetworkText::message(IDS_PORT_USED_TWICE, ui::kMbIconError, {std::to_string(a.ports[s])});
          return false;
        }
      }
    }
  }
  if (!hasA) {
    NetworkText::message(IDS_TYPE_A_MISSING, ui::kMbIconError);
    return false;
  }
  if (!hasB) {
    NetworkText::message(IDS_TYPE_B_MISSING, ui::kMbIconError);
    return false;
  }
  return true;
}

void CGroupEditDialog::CollectRows() {
  const int rows = std::min(m_list->GetItemCount(), VrrpGroupStruct::kInterfaces);
  m_record.interfaceCount = rows;
  m_record.interfaces = {};
  for (int i = 0; i < rows; ++i) m_record.interfaces[static_cast<std::size_t>(i)] = ReadRow(i);
  ReadAddressField(*this, IDC_EDIT_IPSEC_ADDRESS, m_record.ipsecAddress);
  ReadAddressField(*this, IDC_EDIT_IPSEC_MASK, m_record.ipsecMask);
}

// Only checks the address and mask edits when saving: the values land in locals and are dropped.
// Loading is skipped, as OnInitDialog and ShowSelectedRow fill the fields themselves.
void CGroupEditDialog::DoDataExchange(ui::DataExchange& dx) {
  if (!dx.m_bSaveAndValidate) return;
  std::uint32_t address = 0, mask = 0;
  if (!GetDlgItemText(IDC_EDIT_ADDRESS).empty()) DDX_IpAddress(dx, IDC_EDIT_ADDRESS, address, kIpIsAddress);
  if (!GetDlgItemText(IDC_EDIT_MASK).empty()) {
    DDX_IpAddress(dx, IDC_EDIT_MASK, mask, kIpIsMask);
    DDV_ContiguousMask(dx, IDC_EDIT_MASK, mask);
  }
}

void CGroupEditDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // The exclusive or leaves the bits that changed, so a move of the focus alone does not reload
  // the fields and overwrite typed text.
  if ((oldState ^ newState) & ui::kLvisSelected) ShowSelectedRow();
}

void CGroupEditDialog::ShowSelectedRow() {
  const int row = m_list->GetNextItem(-1, ui::kLvniSelected);
  if (row < 0) {
    EnableDlgItem(IDC_CONFIGURE_VLANS, false);
    EnableDlgItem(IDC_EDIT_VLAN_LABEL, false);
    CheckDlgButton(IDC_EDIT_VLAN_CHECK, ui::kBstUnchecked);
    return;
  }
  const VrrpVirtualInterface v = ReadRow(row);
  m_type->setCurrentIndex(v.typeA ? m_entryA : m_entryB);
  SetDlgItemText(IDC_EDIT_ID, std::to_string(v.vrrpId));
  SetDlgItemText(IDC_EDIT_ADDRESS, FormatIpAddress(v.address));
  SetDlgItemText(IDC_EDIT_MASK, FormatIpAddress(v.mask));
  for (int k = 0; k < m_memberCount; ++k)
    if (m_halvex[static_cast<std::size_t>(k)]) SetDlgItemText(IDC_EDIT_PORT1 + k, std::to_string(v.ports[static_cast<std::size_t>(k)]));
  UpdateVlanControls(v);
}

void CGroupEditDialog::OnAdd() {
  VrrpVirtualInterface v;
  if (!ReadEditFields(v) || !ValidateFields(v, true)) return;
  const int row = m_list->InsertItem(m_list->GetItemCount(), "");
  WriteRowCells(row);
  m_rowVlans.resize(static_cast<std::size_t>(m_list->GetItemCount()));
  FitColumns();
}

void CGroupEditDialog::OnModify() {
  VrrpVirtualInterface v;
  if (!ReadEditFields(v) || !ValidateFields(v, false)) return;
  const int row = MarkedRow();
  if (row < 0) return;
  WriteRowCells(row);
  m_list->setFocus();
  MarkRow(row);
  FitColumns();
}

void CGroupEditDialog::OnDelete() {
  const int row = MarkedRow();
  if (row < 0) return;
  m_list->DeleteItem(row);
  // The entry goes before MarkRow selects another row, because that selection makes ReadRow look
  // up VLANs by index.
  if (row < static_cast<int>(m_rowVlans.size())) m_rowVlans.erase(m_rowVlans.begin() + row);
  m_list->setFocus();
  // Deleting row 2 marks row 1, and deleting row 0 marks the row that moved up into its place;
  // MarkRow ignores the request when the list is now empty.
  MarkRow(std::max(row - 1, 0));
  FitColumns();
}

void CGroupEditDialog::EnableButtons(bool enable) {
  for (int id : std::initializer_list<int>{IDC_EDIT_ADD, IDC_EDIT_MODIFY, IDC_EDIT_DELETE, ui::kIdOk, ui::kIdCancel})
    EnableDlgItem(id, enable);
}

void CGroupEditDialog::OnConfigureVlans() {
  const int row = m_list->GetNextItem(-1, ui::kLvniSelected);
  if (row < 0) return;
  if (row >= static_cast<int>(m_rowVlans.size())) m_rowVlans.resize(static_cast<std::size_t>(row) + 1);
  // While the dialog holds a pointer into m_rowVlans, Add and Delete must not resize the vector,
  // so the buttons are off until it closes.
  EnableButtons(false);
  CDevicesVlanDialog vlans(0, nullptr, 0, &m_rowVlans[static_cast<std::size_t>(row)], this);
  vlans.DoModal();
  activateWindow();
  UpdateVlanControls(ReadRow(row));
  EnableButtons(true);
}

void CGroupEditDialog::OnOK() {
  if (!ValidateAll()) return;
  CollectRows();
  // Runs DoDataExchange on the edit fields, even though the rows are already collected. A refusal
  // keeps the dialog open, and the next OK collects anew.
  if (!UpdateData(true)) return;
  m_record.needsEdit = 0;
  EndDialog(ui::kIdOk);
}
