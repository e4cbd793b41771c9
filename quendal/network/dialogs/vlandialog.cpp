/*
 * Edits the VLAN list of one device, with the dialog's list rows as the working copy: the caller's
 * list stays as it was until OnOK rebuilds it. A row carries as item data the address of the CVlan
 * it came from, an element of m_edited or of m_added, and OnOK uses it to keep the SPI and to find
 * deleted entries. Selecting a row copies it into the entry fields; the Add, Modify and Delete
 * handlers work from those fields and m_selected, then reset them. SPIs are allocated and released
 * only in OnOK.
 */
#include "networkdlg/vlandialog.h"

#include <algorithm>
#include <cstdlib>

#include "addressfields.h"
#include "app/helpers.h"
#include "model/keys.h"
#include "model/services.h"
#include "network/resource.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {
// Inclusive bound: 4095 is accepted, 4096 refused.
constexpr std::uint32_t kHighestVlanNumber = 4095;
// Limits the list rows: with 16 present, a 17th is refused. Entries refused while loading are
// outside this count and return in OnOK.
constexpr int kMaxVlans = 16;

// Leaves out the SPI and the DHCP servers, so the change test in OnOK looks only at what can be
// typed here.
bool SameValues(const CVlan& a, const CVlan& b) {
  return a.m_number == b.m_number && a.m_address == b.m_address && a.m_mask == b.m_mask;
}
}  // namespace

// A null device name differs from an empty one: with null, OnInitDialog leaves the title given
// here. The edited list may be null; otherwise it must outlive the dialog and not be resized
// meanwhile, because rows point at its elements.
CDevicesVlanDialog::CDevicesVlanDialog(int, const char* deviceName, std::uint32_t deviceAddress, CVlanList* edited,
                                       QWidget* parent)
    : Dialog(IDD_DEVICES_VLAN, parent),
      m_edited(edited),
      m_deviceName(deviceName ? deviceName : ""),
      m_hasDeviceName(deviceName != nullptr),
      m_deviceAddress(deviceAddress) {
  using namespace ui::layout;
  build(*this, "VLAN definition",
        column({
            report(IDC_VLAN_LIST, kNoSortHeader).grow(1),
            group(IDC_VLAN_GROUP, "VLAN",
                  {form({field(label(IDC_VLAN_NUMBER_LABEL, "Number:"), edit(IDC_VLAN_NUMBER).limit(5)),
                         field(label(IDC_VLAN_ADDRESS_LABEL, "Address:"), ipAddress(IDC_VLAN_ADDRESS)),
                         field(label(IDC_VLAN_MASK_LABEL, "Mask:"), ipAddress(IDC_VLAN_MASK))}),
                   row({button(IDC_VLAN_ADD, "&Add"), button(IDC_VLAN_MODIFY, "&Modify"),
                        button(IDC_VLAN_DELETE, "&Delete")})}),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  resize(360, 400);
  list()->setOwner(this);
  onCommand(IDC_VLAN_ADD, [this] { OnAdd(); });
  onCommand(IDC_VLAN_MODIFY, [this] { OnModify(); });
  onCommand(IDC_VLAN_DELETE, [this] { OnDelete(); });
}

CDevicesVlanDialog::~CDevicesVlanDialog() {
  // Detaches the list so that it can't call back into a dialog being destroyed.
  if (ui::ListCtrl* l = list()) l->setOwner(nullptr);
}

ui::ListCtrl* CDevicesVlanDialog::list() const { return item<ui::ListCtrl>(IDC_VLAN_LIST); }

bool CDevicesVlanDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_hasDeviceName)
    SetWindowText(NetworkText::text(IDS_EQUIPMENT_VLAN) + " - " + m_deviceName + " (" +
                  FormatIpAddress(m_deviceAddress) + ")");
  ui::ListCtrl* l = list();
  l->SetSingleSelection(true);
  l->InsertColumn(0, NetworkText::text(IDS_VLAN_NUMBER_COLUMN), ui::kLvcfmtLeft, 70);
  l->InsertColumn(1, NetworkText::text(IDS_VLAN_ADDRESS_COLUMN), ui::kLvcfmtLeft, 120);
  l->InsertColumn(2, NetworkText::text(IDS_VLAN_MASK_COLUMN), ui::kLvcfmtLeft, 120);
  ResetEntryFields();
  m_refused.clear();
  if (m_edited)
    for (std::size_t i = 0; i < m_edited->size(); ++i) {
      const CVlan& v = (*m_edited)[i];
      // An entry that gets no row, for instance a second VLAN 10, is remembered by its index, so
      // that OnOK neither takes it for a deleted one nor drops it.
      if (!AddVlanRow(v.m_number, v.m_address, v.m_mask, &v)) m_refused.push_back(i);
    }
  return true;
}

void CDevicesVlanDialog::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, IDC_VLAN_NUMBER, m_number); }

// Compares formatted texts, as the rows hold them. A number must be unique, while an address is
// taken only together with its mask: one address under two masks passes. The skip row is the one
// being modified, which must not clash with itself; -1 checks every row.
bool CDevicesVlanDialog::PassesDuplicateTest(std::int32_t number, std::uint32_t address, std::uint32_t mask,
                                             int skip) {
  ui::ListCtrl* l = list();
  const std::string numberText = std::to_string(number);
  const std::string addressText = FormatIpAddress(address), maskText = FormatIpAddress(mask);
  for (int r = 0; r < l->GetItemCount(); ++r) {
    if (r == skip) continue;
    if (l->GetItemText(r, 0) == numberText) {
      NetworkText::message(IDS_VLAN_NUMBER_DEFINED, ui::kMbIconWarning, {l->GetItemText(r, 0)});
      return false;
    }
  }
  // A separate pass, so that a clash of numbers in any row is reported before a clash of
  // addresses.
  for (int r = 0; r < l->GetItemCount(); ++r) {
    if (r == skip) continue;
    if (l->GetItemText(r, 1) == addressText && l->GetItemText(r, 2) == maskText) {
      NetworkText::message(IDS_VLAN_ADDRESS_DEFINED, ui::kMbIconWarning, {l->GetItemText(r, 1), l->GetItemText(r, 2)});
      return false;
    }
  }
  return true;
}

// Returns false, with no row added, when a check fails. The source pointer is stored as it is and
// must stay valid until OnOK reads it.
bool CDevicesVlanDialog::AddVlanRow(std::int32_t number, std::uint32_t address, std::uint32_t mask,
                                    const CVlan* source) {
  ui::ListCtrl* l = list();
  if (l->GetItemCount() >= kMaxVlans) {
    NetworkText::message(IDS_VLAN_MAX_REACHED, ui::kMbIconWarning);
    return false;
  }
  // The cast lets one comparison refuse negative numbers too: -1 becomes 4294967295, above 4095.
  if (static_cast<std::uint32_t>(number) > kHighestVlanNumber) {
    NetworkText::message(IDS_VLAN_NUMBER_BOUND, ui::kMbIconWarning, {std::to_string(kHighestVlanNumber)});
    return false;
  }
  // Refused without a message. An entry with just one of the two at zero goes on.
  if (address == 0 && mask == 0) return false;
  if (!PassesDuplicateTest(number, address, mask, -1)) return false;
  const int row = l->InsertItem(l->GetItemCount(), std::to_string(number));
  l->SetItemText(row, 1, FormatIpAddress(address));
  l->SetItemText(row, 2, FormatIpAddress(mask));
  l->SetItemData(row, reinterpret_cast<std::uintptr_t>(source));
  return true;
}

// m_number is set before UpdateData(false), which copies it to the number field. With m_selected
// at -1, OnModify and OnDelete return at once.
void CDevicesVlanDialog::ResetEntryFields() {
  m_selected = -1;
  SetDlgItemText(IDC_VLAN_ADDRESS, "");
  SetDlgItemText(IDC_VLAN_MASK, "");
  m_number = 0;
  EnableDlgItem(IDC_VLAN_MODIFY, false);
  EnableDlgItem(IDC_VLAN_DELETE, false);
  UpdateData(false);
}

void CDevicesVlanDialog::OnItemChanged(ui::ListCtrl& l, int, unsigned oldState, unsigned newState) {
  // Only a flip of the selected bit counts: a change of focus alone must not overwrite what is
  // being typed.
  if (!((oldState ^ newState) & ui::kLvisSelected)) return;
  const int row = l.GetNextItem(-1, ui::kLvniSelected);
  if (row < 0) {
    ResetEntryFields();
    return;
  }
  m_selected = row;
  WriteAddressField(*this, IDC_VLAN_ADDRESS, ParseIpAddress(l.GetItemText(row, 1)));
  WriteAddressField(*this, IDC_VLAN_MASK, ParseIpAddress(l.GetItemText(row, 2)));
  m_number = static_cast<int>(std::strtol(l.GetItemText(row, 0).c_str(), nullptr, 10));
  UpdateData(false);
  EnableDlgItem(IDC_VLAN_MODIFY, true);
  EnableDlgItem(IDC_VLAN_DELETE, true);
}

// The outputs are usable only on true: the number is already written when reading an address
// fails.
bool CDevicesVlanDialog::ReadEntry(std::int32_t& number, std::uint32_t& address, std::uint32_t& mask) {
  if (!UpdateData(true)) return false;
  number = m_number;
  return ReadAddressField(*this, IDC_VLAN_ADDRESS, address) && ReadAddressField(*this, IDC_VLAN_MASK, mask);
}

void CDevicesVlanDialog::OnAdd() {
  std::int32_t number = 0;
  std::uint32_t address = 0, mask = 0;
  if (!ReadEntry(number, address, mask)) return;
  // The new entry lives in m_added because the row keeps its address. SPI 0 marks it as having
  // none yet.
  CVlan& v = m_added.emplace_back();
  v.m_number = number;
  v.m_address = address;
  v.m_mask = mask;
  v.SetSpi(0);
  AddVlanRow(number, address, mask, &v);
  ResetEntryFields();
}

void CDevicesVlanDialog::OnModify() {
  if (m_selected < 0) return;
  std::int32_t number = 0;
  std::uint32_t address = 0, mask = 0;
  if (!ReadEntry(number, address, mask)) return;
  if (static_cast<std::uint32_t>(number) > kHighestVlanNumber) {
    NetworkText::message(IDS_VLAN_NUMBER_BOUND, ui::kMbIconWarning, {std::to_string(kHighestVlanNumber)});
    return;
  }
  if (address == 0 && mask == 0) return;
  if (!PassesDuplicateTest(number, address, mask, m_selected)) return;
  ui::ListCtrl* l = list();
  // Only the texts change. The item data still points at the original entry, so VLAN 10 renumbered
  // to 20 keeps its SPI and DHCP servers.
  l->SetItemText(m_selected, 0, std::to_string(number));
  l->SetItemText(m_selected, 1, FormatIpAddress(address));
  l->SetItemText(m_selected, 2, FormatIpAddress(mask));
  ResetEntryFields();
}

void CDevicesVlanDialog::OnDelete() {
  if (m_selected < 0) return;
  // An entry of m_edited stays there until OnOK finds that no row refers to it and releases its
  // SPI.
  list()->DeleteItem(m_selected);
  ResetEntryFields();
}

void CDevicesVlanDialog::OnOK() {
  if (!m_edited) {
    EndDialog(ui::kIdOk);
    return;
  }
  ui::ListCtrl* l = list();
  CVlanList rows;
  std::vector<const CVlan*> sources;
  for (int r = 0; r < l->GetItemCount(); ++r) {
    CVlan v;
    v.m_number = static_cast<std::int32_t>(std::strtol(l->GetItemText(r, 0).c_str(), nullptr, 10));
    v.m_address = ParseIpAddress(l->GetItemText(r, 1));
    v.m_mask = ParseIpAddress(l->GetItemText(r, 2));
    const auto* source = reinterpret_cast<const CVlan*>(l->GetItemData(r));
    // The rows don't show the DHCP servers or the SPI, so both are carried over from the source
    // entry.
    if (source) v.SetNames(source->m_dhcpServers);
    v.SetSpi(source ? source->GetSpi() : 0);
    rows.push_back(v);
    sources.push_back(source);
  }
  const auto refused = [&](std::size_t i) { return std::find(m_refused.begin(), m_refused.end(), i) != m_refused.end(); };
  std::vector<std::uint16_t> released;
  bool changed = false;
  // An old entry whose address no row holds was deleted. Its SPI is noted now, because the
  // assignment to *m_edited below replaces the entry.
  for (std::size_t i = 0; i < m_edited->size(); ++i) {
    const CVlan* v = &(*m_edited)[i];
    if (refused(i) || std::find(sources.begin(), sources.end(), v) != sources.end()) continue;
    released.push_back(v->GetSpi());
    changed = true;
  }
  // With nothing deleted, the values are compared in both directions and order is ignored.
  // Renumbering 10 to 20 shows up in the first pass, an added row in the second.
  if (!changed) {
    for (std::size_t i = 0; i < m_edited->size() && !changed; ++i)
      changed = !refused(i) && std::none_of(rows.begin(), rows.end(),
                                            [&](const CVlan& n) { return SameValues(n, (*m_edited)[i]); });
    for (const CVlan& n : rows) {
      if (changed) break;
      changed = std::none_of(m_edited->begin(), m_edited->end(), [&](const CVlan& o) { return SameValues(n, o); });
    }
  }
  // Every new SPI is taken before any is given back: a full pool leaves the list and the pool as
  // they were.
  std::vector<std::uint16_t> taken;
  for (CVlan& v : rows) {
    if (v.GetSpi() != 0) continue;
    std::uint16_t spi = 0;
    try {
      AllocateSpi(spi);
    } catch (const CUserException&) {
      // Returning without EndDialog keeps the dialog open with its rows.
      for (std::uint16_t t : taken) ReleaseSpi(t);
      return;
    }
    taken.push_back(spi);
    v.SetSpi(spi);
  }
  for (std::uint16_t spi : released) ReleaseSpi(spi);
  // Refused entries go back unchanged after the rows, so they end up last whatever their former
  // position.
  for (std::size_t i = 0; i < m_edited->size(); ++i)
    if (refused(i)) rows.push_back((*m_edited)[i]);
  *m_edited = std::move(rows);
  if (changed) m_modified = 1;
  EndDialog(ui::kIdOk);
}
