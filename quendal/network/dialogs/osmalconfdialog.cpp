/*
 * Edits a port configuration through a stack of port editors that share one set of port numbers
 * and role rules. The configuration dialog owns one editor per used slot and adds or drops editors
 * when the interface count changes; each editor reports number, kind and role changes back to it,
 * and it then refreshes the siblings. Most choices stay in the controls until DoDataExchange
 * stores them in the ports, but the count, the role marks and the VLAN lists are written at once.
 * Role edits follow the port's address until they are typed into, and m_initialised and m_updating
 * hold back copies and refreshes during set-up.
 */
#include "networkdlg/osmalconfdialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app/addressddx.h"
#include "app/ddv.h"
#include "app/resource.h"
#include "model/osmaldevice.h"
#include "model/vlan.h"
#include "network/resource.h"
#include "networkdlg/vlandialog.h"
#include "platform/base/address.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {

// Is both the item data of the blank list entry and the result for an empty selection, so one
// comparison covers both.
constexpr std::uint32_t kNoNumber = 0xFFFF;
// The count list starts at 2, so a list index is the count minus kMinPorts. kMaxPorts also bounds
// the port numbers and must agree with the 24 slots of m_ports and of the role marks.
constexpr int kMinPorts = 2, kMaxPorts = 24;

// A role: its box, its address and mask edits, and the slot of each in the independence flags.
struct Role {
  int box, address, mask;
  int flag;  // index of the address flag; the mask's is flag + 1
};
// The port editor's constructor pairs its captions with these rows by index, and DoDataExchange
// loads the roles in this order. Administration has to stay before audit and supervision, which
// can take their text from it.
constexpr Role kRoles[] = {
    {IDC_PORT_ADMIN, IDC_PORT_ADMIN_ADDRESS, IDC_PORT_ADMIN_MASK, 0},
    {IDC_PORT_AUDIT, IDC_PORT_AUDIT_ADDRESS, IDC_PORT_AUDIT_MASK, 2},
    {IDC_PORT_SUPERVISION, IDC_PORT_SUPERVISION_ADDRESS, IDC_PORT_SUPERVISION_MASK, 4},
    {IDC_PORT_IPSEC, IDC_PORT_IPSEC_ADDRESS, IDC_PORT_IPSEC_MASK, 6},
};

// An id outside the table falls back to the administration row.
const Role& RoleOfBox(int box) {
  for (const Role& r : kRoles)
    if (r.box == box) return r;
  return kRoles[0];
}

// The cases must cover the boxes of kRoles: a role added there without a case here would be stored
// in the administration pair.
COsmalRoleAddress& RoleOfPort(COsmalPort& port, int box) {
  switch (box) {
    case IDC_PORT_AUDIT: return port.m_audit;
    case IDC_PORT_SUPERVISION: return port.m_superv;
    case IDC_PORT_IPSEC: return port.m_ipsec;
    default: return port.m_admin;
  }
}

// 2 gives 0 and 24 gives 22; a count outside the range gives -1, which leaves the list without a
// selection.
int CountIndex(int n) { return n >= kMinPorts && n <= kMaxPorts ? n - kMinPorts : -1; }

}  // namespace

// ---- the configuration dialog

COsmalConfDialog::COsmalConfDialog(COsmalConf* conf, QWidget* parent) : Dialog(IDD_OSMAL_CONF, parent), m_conf(conf) {
  using namespace ui::layout;
  build(*this, fixed(349, 354,
                     {group("General", {}).at(7, 4, 335, 58),
                      label(IDC_OSMAL_NAME_LABEL, "Name:").at(16, 18, 70, 8),
                      edit(IDC_OSMAL_NAME).at(90, 16, 130, 12),
                      label(IDC_OSMAL_COUNT_LABEL, "No. of interfaces:").at(16, 32, 70, 8),
                      combo(IDC_OSMAL_COUNT).at(90, 30, 40, 12),
                      label(IDC_OSMAL_SERIAL_LABEL, "Serial Number:").at(16, 46, 70, 8),
                      edit(IDC_OSMAL_SERIAL, kReadOnly).at(90, 44, 130, 12)},
                     kFixedSize));
  on(IDC_OSMAL_NAME, ui::kEnChange, [this] { SetModified(true); });
  on(IDC_OSMAL_COUNT, ui::kCbnSelChange, [this] { OnPortCountChanged(); });
}

COsmalConfDialog::~COsmalConfDialog() {
  // The editors go before the view that holds them.
  for (auto& p : m_ports) p.reset();
  m_view.reset();
}

void COsmalConfDialog::CreateChild(QWidget* host, int x, int y) {
  placeAsChild(host);
  move(x, y);
  initialize();
  show();
}

// The dialog keeps no flag of its own: without an owner the change is not recorded and IsModified
// answers false.
void COsmalConfDialog::SetModified(bool modified) {
  if (m_owner.setModified) m_owner.setModified(modified);
}

bool COsmalConfDialog::IsModified() const { return m_owner.isModified ? m_owner.isModified() : false; }

COsmalPortDialog* COsmalConfDialog::GetPortDialog(int slot) const {
  return slot >= 0 && slot < kMaxPorts ? m_ports[static_cast<std::size_t>(slot)].get() : nullptr;
}

// 0 means that nothing is selected; index 3 means 5 interfaces.
int COsmalConfDialog::GetSelectedPortCount() const {
  auto* count = item<QComboBox>(IDC_OSMAL_COUNT);
  const int index = count ? count->currentIndex() : -1;
  return index < 0 ? 0 : index + kMinPorts;
}

bool COsmalConfDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  auto* count = item<QComboBox>(IDC_OSMAL_COUNT);
  for (int n = kMinPorts; n <= kMaxPorts; ++n)
    ui::addStringWithData(count, std::to_string(n), static_cast<std::uintptr_t>(n));
  count->setCurrentIndex(CountIndex(m_conf->GetPortCount()));
  // The view has to exist before the rebuild, which creates the editors as its children and sizes
  // it.
  m_view = std::make_unique<COsmalPortView>(this);
  RebuildPortEditors();
  SetDlgItemText(IDC_OSMAL_SERIAL,
                 m_serialNumber.empty() ? NetworkText::text(IDS_OSMAL_NOT_REGISTERED) : m_serialNumber);
  // Comes last because the rebuild marks the page as modified, and opening the dialog must not
  // count as a change.
  SetModified(false);
  return false;
}

// Brings the editors in line with the chosen count. Slots that stay in use keep their editor and
// the port pointer it was built with: going from 4 to 2 drops slots 2 and 3, going back to 4
// builds only those two again.
void COsmalConfDialog::RebuildPortEditors() {
  int n = GetSelectedPortCount();
  m_conf->SetPortCount(n);
  if (m_conf->GetPortCount() != n) {
    // The configuration keeps its count: so do the list and the editors.
    NetworkText::message(IDS_OSMAL_PORT_COUNT_KEPT, ui::kMbIconError,
                         {std::to_string(n), std::to_string(m_conf->GetPortCount())});
    n = m_conf->GetPortCount();
    item<QComboBox>(IDC_OSMAL_COUNT)->setCurrentIndex(CountIndex(n));
    // A kept count that the list cannot show leaves no editor at all.
    if (CountIndex(n) < 0) n = 0;
  }
  // The editors are placed at i * h below, which is right only while the view is scrolled to the
  // top.
  m_view->ResetScroll();
  int w = 0, h = 0;
  for (int i = 0; i < kMaxPorts; ++i) {
    auto& editor = m_ports[static_cast<std::size_t>(i)];
    if (i < n) {
      if (!editor) editor = std::make_unique<COsmalPortDialog>(this, m_conf->GetPort(i), m_view.get());
      w = editor->width();
      h = editor->height();
      editor->move(0, i * h);
      editor->show();
    } else {
      editor.reset();
    }
  }
  // At most two editors are visible at a time. The geometry must be set before SetRows, which
  // takes the scroll range from the view's height.
  m_view->setGeometry(12, 106, w + 30, h * std::min(n, 2));
  m_view->show();
  m_view->SetRows(n, h);
  // An editor is absent from m_ports until its constructor has returned, so rule calls made while
  // it is being built pass over it. The lists and both rules therefore run again once the slots
  // are final.
  RefreshNumberLists();
  ApplyAdministrationRule();
  ApplyAuditRule();
  GotoDlgCtrl(IDC_OSMAL_COUNT);
  SetModified(true);
}

void COsmalConfDialog::OnPortCountChanged() {
  const int n = GetSelectedPortCount();
  const int current = m_conf->GetPortCount();
  // Only the slots that would disappear are examined: from 6 to 4 these are slots 4 and 5. One
  // VRRP interface among them refuses the change and puts the old count back in the list.
  if (n && n < current)
    for (int i = n; i < current; ++i)
      if (COsmalPort* p = m_conf->GetPort(i); p && p->IsVrrpInterface()) {
        item<QComboBox>(IDC_OSMAL_COUNT)->setCurrentIndex(CountIndex(current));
        NetworkText::message(IDS_PORT_VRRP_INTERFACE, ui::kMbIconError);
        return;
      }
  RebuildPortEditors();
}

// Works in two passes, because the full set of chosen numbers must be known before a list is
// changed. An editor's own number is in the set too; OfferNumbers keeps it.
void COsmalConfDialog::RefreshNumberLists() {
  std::vector<std::uint32_t> taken;
  for (const auto& editor : m_ports)
    if (editor && editor->GetChosenNumber() != kNoNumber) taken.push_back(editor->GetChosenNumber());
  for (const auto& editor : m_ports)
    if (editor) editor->OfferNumbers(taken);
}

void COsmalConfDialog::ApplyRoleRule(int boxId, std::array<std::int32_t, 24>& marks) {
  // The marks are taken before boxes are cleared below, so a box that this call unchecks still
  // leaves its mark.
  for (std::size_t i = 0; i < m_ports.size(); ++i)
    if (m_ports[i] && m_ports[i]->IsDlgButtonChecked(boxId)) marks[i] = 1;
  for (const auto& editor : m_ports) {
    if (!editor) continue;
    if (editor->IsDlgButtonChecked(IDC_PORT_A) || editor->IsDlgButtonChecked(IDC_PORT_B)) {
      editor->EnableDlgItem(boxId, true);
      continue;
    }
    // The box is unchecked before its handler runs. The handler of these two roles calls the same
    // rule again, and each nested call finds one checked box fewer, which ends the recursion.
    if (editor->IsDlgButtonChecked(boxId)) {
      editor->CheckDlgButton(boxId, ui::kBstUnchecked);
      editor->OnRoleBox(boxId);
    }
    editor->EnableDlgItem(boxId, false);
  }
}

void COsmalConfDialog::ApplyAdministrationRule() { ApplyRoleRule(IDC_PORT_ADMIN, m_conf->m_flagA); }
void COsmalConfDialog::ApplyAuditRule() { ApplyRoleRule(IDC_PORT_AUDIT, m_conf->m_flagB); }

// Exchanges the name and count, then has each editor exchange its own port. The checks across
// ports (distinct numbers, at least one A, one B and one administration address) need the stored
// values and so come after each editor's save.
void COsmalConfDialog::DoDataExchange(ui::DataExchange& dx) {
  std::string name = m_conf->GetName();
  ui::DDX_Text(dx, IDC_OSMAL_NAME, name);
  if (dx.m_bSaveAndValidate) {
    ui::DDV_MaxChars(dx, name, 32);
    DDV_NonEmptyText(dx, name, IDS_CHK_NAME_EMPTY);
    m_conf->SetName(name);
  }
  dx.PrepareCtrl(IDC_OSMAL_COUNT);
  if (dx.m_bSaveAndValidate) {
    const int n = GetSelectedPortCount();
    ui::DDV_MinMaxInt(dx, n, kMinPorts, kMaxPorts);
    m_conf->SetPortCount(n);
  } else {
    item<QComboBox>(IDC_OSMAL_COUNT)->setCurrentIndex(CountIndex(m_conf->GetPortCount()));
  }
  int a = 0, b = 0, administration = 0;
  std::vector<std::uint32_t> numbers;
  for (const auto& editor : m_ports) {
    if (!editor) continue;
    // The failure of one editor ends the whole exchange, so the editors after it are not read.
    if (!editor->UpdateData(dx.m_bSaveAndValidate)) throw ui::DataExchangeFailure();
    if (!dx.m_bSaveAndValidate) continue;
    const COsmalPort& port = *editor->GetPort();
    const std::uint32_t id = port.GetId();
    // Each number is compared with those of the earlier slots, so when two ports both have 3, the
    // focus goes to the later one.
    if (id == kNoNumber || std::find(numbers.begin(), numbers.end(), id) != numbers.end()) {
      NetworkText::message(IDS_OSMAL_DIFFERENT_NUMBERS, ui::kMbIconWarning);
      editor->GotoDlgCtrl(IDC_PORT_NUMBER);
      throw ui::DataExchangeFailure();
    }
    numbers.push_back(id);
    a += port.IsInterfaceA() ? 1 : 0;
    b += port.IsInterfaceB() ? 1 : 0;
    administration += port.HasAdminAddress() ? 1 : 0;
  }
  if (!dx.m_bSaveAndValidate) return;
  // Only the first missing requirement is reported, in the order A, B, administration.
  unsigned refusal = 0;
  if (!a)
    refusal = IDS_OSMAL_NEED_A;
  else if (!b)
    refusal = IDS_OSMAL_NEED_B;
  else if (!administration)
    refusal = IDS_OSMAL_ONE_ADMINISTRATION;
  if (refusal) {
    NetworkText::message(refusal, ui::kMbIconWarning);
    throw ui::DataExchangeFailure();
  }
}

// ---- the port view

COsmalPortView::COsmalPortView(COsmalConfDialog* conf) : Dialog(0, conf) {
  SetWindowText("COsmalPortView");
  placeAsChild(conf);
  initialize();
  ShowScrollBar(ui::kSbVert, false);
  show();
}

void COsmalPortView::ResetScroll() { ScrollTo(0); }

// Scrolling down has to move the contents up: from 0 to 60 the window shifts by -60. The position
// is not limited here; OnVScroll clamps it first.
void COsmalPortView::ScrollTo(int position) {
  if (position == m_position) return;
  ScrollWindow(0, m_position - position);
  m_position = position;
  SetScrollPos(ui::kSbVert, position);
}

// The range is what does not fit: 5 rows of 200 in a view 400 high give 600. A row count of zero
// or less, or a negative height, empties the view and hides the bar.
void COsmalPortView::SetRows(int rows, int rowHeight) {
  if (rows <= 0 || rowHeight < 0) rows = rowHeight = 0;
  const int range = std::max(0, rows * rowHeight - height());
  ResetScroll();
  m_rows = rows;
  m_rowHeight = rowHeight;
  m_range = range;
  SetScrollRange(ui::kSbVert, 0, range);
  SetScrollPos(ui::kSbVert, 0);
  ShowScrollBar(ui::kSbVert, range != 0);
}

// A line is a third of an editor and a page is a whole one; an unlisted code moves nothing.
void COsmalPortView::OnVScroll(int code, int pos) {
  if (!m_rows || !m_rowHeight || !m_range) return;
  const int h = m_rowHeight;
  int d = 0;
  switch (code) {
    case ui::kSbLineUp: d = -h / 3; break;
    case ui::kSbLineDown: d = h / 3; break;
    case ui::kSbPageUp: d = -h; break;
    case ui::kSbPageDown: d = h; break;
    // The thumb gives an absolute position, turned into a distance here because the move is added
    // to m_position below.
    case ui::kSbThumbTrack: d = pos - m_position; break;
    case ui::kSbTop: d = -m_position; break;
    // Deliberately goes past the end; the clamp below cuts it to the range. In the same way a page
    // of 200 from 550 with a range of 600 stops at 600.
    case ui::kSbBottom: d = h * m_rows; break;
    default: break;
  }
  ScrollTo(std::clamp(m_position + d, 0, m_range));
  setFocus(Qt::OtherFocusReason);
}

// ---- the port editor

COsmalPortDialog::COsmalPortDialog(COsmalConfDialog* conf, COsmalPort* port, COsmalPortView* view)
    : Dialog(IDD_OSMAL_PORT, view), m_confDialog(conf), m_port(port) {
  using namespace ui::layout;
  std::vector<Item> items = {
      group(IDC_PORT_INTERFACE_BOX, "Interface", {}).at(7, 3, 296, 138),
      label(IDC_PORT_NUMBER_LABEL, "Number :").at(16, 16, 34, 8),
      combo(IDC_PORT_NUMBER).at(52, 14, 40, 12),
      radio(IDC_PORT_A, "A").at(110, 15, 24, 10),
      radio(IDC_PORT_B, "B").at(140, 15, 24, 10),
      label(IDC_PORT_ADDRESS_LABEL, "IP Address:").at(16, 34, 44, 8),
      edit(IDC_PORT_ADDRESS).limit(15).at(86, 32, 80, 12),
      label(IDC_PORT_MASK_LABEL, "Mask:").at(176, 34, 24, 8),
      edit(IDC_PORT_MASK).limit(15).at(204, 32, 80, 12),
  };
  // The order must match kRoles, since row i takes its caption from here and its control ids from
  // there.
  const char* captions[] = {"Administration", "Audit", "Supervision", "IPSec"};
  int y = 54;
  for (std::size_t i = 0; i < std::size(kRoles); ++i, y += 18) {
    items.push_back(check(kRoles[i].box, captions[i]).at(14, y, 74, 10));
    items.push_back(edit(kRoles[i].address).limit(15).at(90, y - 1, 80, 12));
    items.push_back(edit(kRoles[i].mask).limit(15).at(204, y - 1, 80, 12));
  }
  items.push_back(button(IDC_PORT_VLAN_REPORT, "Vlan Report").at(234, 124, 60, 14));
  build(*this, fixed(310, 144, std::move(items), kFixedSize));
  // Qt does not let the checked button of an auto-exclusive group be unchecked, but a port without
  // a number has neither kind. OnKindClicked provides the exclusion instead.
  for (int id : {IDC_PORT_A, IDC_PORT_B})
    if (auto* r = item<QRadioButton>(id)) r->setAutoExclusive(false);
  // A copy into an edit raises that edit's change, so copies cascade.
  SetEditChangeOnSetText(true);
  on(IDC_PORT_NUMBER, ui::kCbnSelChange, [this] { OnNumberSelected(); });
  for (int id : {IDC_PORT_A, IDC_PORT_B}) onCommand(id, [this, id] { OnKindClicked(id); });
  for (const Role& r : kRoles) onCommand(r.box, [this, box = r.box] { OnRoleBox(box); });
  onCommand(IDC_PORT_VLAN_REPORT, [this] { OnVlanReport(); });
  for (int id : {IDC_PORT_ADDRESS, IDC_PORT_MASK}) on(id, ui::kEnChange, [this, id] { OnTextChanged(id); });
  for (const Role& r : kRoles)
    for (int id : {r.address, r.mask}) on(id, ui::kEnChange, [this, id] { OnTextChanged(id); });
  placeAsChild(view);
  initialize();
}

bool COsmalPortDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  auto* number = item<QComboBox>(IDC_PORT_NUMBER);
  ui::addStringWithData(number, "", kNoNumber);
  for (std::uint32_t k = 1; k <= kMaxPorts; ++k) ui::addStringWithData(number, std::to_string(k), k);
  const std::uint32_t id = m_port->GetId();
  // The list is still complete and entry 0 is the blank one, so the index equals the number. Once
  // OfferNumbers has removed entries this no longer holds and the entry must be looked up by its
  // data.
  number->setCurrentIndex(id >= 1 && id <= kMaxPorts ? static_cast<int>(id) : -1);
  NumberChanged();
  KindChanged();
  // Runs while m_initialised is still 0, so a checked role has its edits enabled without the
  // port's address being copied over its own.
  for (const Role& r : kRoles) OnRoleBox(r.box);
  m_initialised = 1;
  m_updating = 0;
  return false;
}

std::uint32_t COsmalPortDialog::GetChosenNumber() const {
  auto* number = item<QComboBox>(IDC_PORT_NUMBER);
  const int index = number ? number->currentIndex() : -1;
  return index < 0 ? kNoNumber : static_cast<std::uint32_t>(ui::itemData(number, index));
}

// Adds and removes single entries rather than refilling the list, so that the current choice
// survives. m_updating is set meanwhile, so a number change raised by this work does not start
// another refresh of the lists.
void COsmalPortDialog::OfferNumbers(const std::vector<std::uint32_t>& taken) {
  auto* number = item<QComboBox>(IDC_PORT_NUMBER);
  const std::uint32_t chosen = GetChosenNumber();
  m_updating = 1;
  for (std::uint32_t k = 1; k <= kMaxPorts; ++k) {
    const int at = ui::findItemData(number, k);
    const bool isTaken = std::find(taken.begin(), taken.end(), k) != taken.end();
    if (isTaken && at >= 0 && k != chosen) {
      number->removeItem(at);
    } else if (!isTaken && at < 0) {
      int before = number->count();
      // Starts at 1 to skip the blank entry, whose data 0xFFFF exceeds every port number and would
      // draw each insertion to the front. With blank, 1, 2, 5 in the list, 3 goes in at index 3.
      for (int i = 1; i < number->count(); ++i)
        if (ui::itemData(number, i) > k) {
          before = i;
          break;
        }
      number->insertItem(before, QString::number(k));
      ui::setItemData(number, before, k);
    }
  }
  m_updating = 0;
}

void COsmalPortDialog::ShowVrrpRefusal() { NetworkText::message(IDS_PORT_VRRP_INTERFACE, ui::kMbIconError); }

void COsmalPortDialog::OnNumberSelected() {
  // A port used as a VRRP interface keeps its number: the list goes back to the stored one, which
  // the port still holds because a choice is written only on a save.
  if (m_port->IsVrrpInterface()) {
    auto* number = item<QComboBox>(IDC_PORT_NUMBER);
    number->setCurrentIndex(ui::findItemData(number, m_port->GetId()));
    ShowVrrpRefusal();
    return;
  }
  NumberChanged();
}

// A port without a number can have no kind, so A and B are cleared and disabled. KindChanged runs
// only if one of them was set, to clear what depended on it.
void COsmalPortDialog::NumberChanged() {
  if (GetChosenNumber() == kNoNumber) {
    const bool hadKind = Is(IDC_PORT_A) || Is(IDC_PORT_B);
    CheckDlgButton(IDC_PORT_A, ui::kBstUnchecked);
    CheckDlgButton(IDC_PORT_B, ui::kBstUnchecked);
    if (hadKind) KindChanged();
    EnableDlgItem(IDC_PORT_A, false);
    EnableDlgItem(IDC_PORT_B, false);
  } else {
    EnableDlgItem(IDC_PORT_A, true);
    EnableDlgItem(IDC_PORT_B, true);
  }
  if (!m_updating) m_confDialog->RefreshNumberLists();
  m_confDialog->SetModified(true);
}

void COsmalPortDialog::OnKindClicked(int boxId) {
  // A and B act as one group of radio buttons.
  CheckDlgButton(boxId == IDC_PORT_A ? IDC_PORT_B : IDC_PORT_A, ui::kBstUnchecked);
  CheckDlgButton(boxId, ui::kBstChecked);
  // Only a real change of kind is refused on a VRRP interface; clicking the kind it already has
  // passes.
  if (m_port->IsVrrpInterface() &&
      (Is(IDC_PORT_A) != (m_port->IsInterfaceA() != 0) || Is(IDC_PORT_B) != (m_port->IsInterfaceB() != 0))) {
    CheckDlgButton(IDC_PORT_A, m_port->IsInterfaceA() ? ui::kBstChecked : ui::kBstUnchecked);
    CheckDlgButton(IDC_PORT_B, m_port->IsInterfaceB() ? ui::kBstChecked : ui::kBstUnchecked);
    ShowVrrpRefusal();
    return;
  }
  KindChanged();
}

// Derives the other controls from A and B: VLANs need A, IPsec goes with B, and the remaining
// roles need either.
void COsmalPortDialog::KindChanged() {
  const bool a = Is(IDC_PORT_A), b = Is(IDC_PORT_B);
  EnableDlgItem(IDC_PORT_VLAN_REPORT, a);
  if (b) {
    if (!Is(IDC_PORT_IPSEC)) {
      // Has to come before the VRRP pair is written, because the box's handler fills the edits
      // from the port's own address and would overwrite it. A port whose IPsec box is already
      // checked keeps its pair.
      SetRoleBox(IDC_PORT_IPSEC, true);
      // A port that becomes B takes the IPsec pair of the VRRP interfaces.
      const COsmalConf* conf = m_confDialog->GetConf();
      for (int i = 0; i < conf->GetPortCount(); ++i) {
        const COsmalPort* p = conf->GetPort(i);
        if (p && p->IsVrrpInterface() && p->HasIpsecAddress()) {
          SetDlgItemText(IDC_PORT_IPSEC_ADDRESS, FormatIpAddress(p->GetIpsecAddress()));
          SetDlgItemText(IDC_PORT_IPSEC_MASK, FormatIpAddress(p->GetIpsecMask()));
          break;
        }
      }
    }
  } else {
    SetRoleBox(IDC_PORT_IPSEC, false);
  }
  // The box is disabled for both kinds, as its state follows from B and is not the user's choice.
  EnableDlgItem(IDC_PORT_IPSEC, false);
  const bool kind = a || b;
  if (!kind) {
    SetDlgItemText(IDC_PORT_ADDRESS, "");
    SetDlgItemText(IDC_PORT_MASK, "");
    SetRoleBox(IDC_PORT_AUDIT, false);
    SetRoleBox(IDC_PORT_SUPERVISION, false);
  }
  for (int id : {IDC_PORT_ADDRESS, IDC_PORT_MASK, IDC_PORT_AUDIT, IDC_PORT_SUPERVISION}) EnableDlgItem(id, kind);
  for (int box : {IDC_PORT_ADMIN, IDC_PORT_AUDIT}) {
    if (!kind) SetRoleBox(box, false);
    EnableDlgItem(box, kind);
  }
  m_confDialog->SetModified(true);
}

// The check is changed before the handler, which reads it. Returning early when nothing changes
// keeps the role's texts from being copied or cleared again.
void COsmalPortDialog::SetRoleBox(int boxId, bool checked) {
  if (Is(boxId) == checked) return;
  CheckDlgButton(boxId, checked ? ui::kBstChecked : ui::kBstUnchecked);
  OnRoleBox(boxId);
}

void COsmalPortDialog::OnRoleBox(int boxId) {
  const Role& role = RoleOfBox(boxId);
  const bool checked = Is(boxId);
  EnableDlgItem(role.address, checked);
  EnableDlgItem(role.mask, checked);
  if (!checked) {
    SetDlgItemText(role.address, "");
    SetDlgItemText(role.mask, "");
  } else if (m_initialised) {
    // Audit and supervision start from the administration pair when that role is checked,
    // otherwise from the port's own pair; administration and IPsec start from the port's.
    const bool fromAdministration = (boxId == IDC_PORT_AUDIT || boxId == IDC_PORT_SUPERVISION) && Is(IDC_PORT_ADMIN);
    SetDlgItemText(role.address, GetDlgItemText(fromAdministration ? IDC_PORT_ADMIN_ADDRESS : IDC_PORT_ADDRESS));
    SetDlgItemText(role.mask, GetDlgItemText(fromAdministration ? IDC_PORT_ADMIN_MASK : IDC_PORT_MASK));
  }
  m_confDialog->SetModified(true);
  if (boxId == IDC_PORT_ADMIN) {
    m_confDialog->ApplyAdministrationRule();
    m_confDialog->SetModified(true);
  } else if (boxId == IDC_PORT_AUDIT) {
    m_confDialog->ApplyAuditRule();
  }
}

// The address takes the row's flag and the mask the next one, so the audit mask gives 3. The
// port's own address and mask have no slot and give -1.
int COsmalPortDialog::IndependenceIndex(int editId) const {
  for (const Role& r : kRoles) {
    if (r.address == editId) return r.flag;
    if (r.mask == editId) return r.flag + 1;
  }
  return -1;
}

bool COsmalPortDialog::IsIndependent(int editId) const {
  const int i = IndependenceIndex(editId);
  return i >= 0 && m_independent[static_cast<std::size_t>(i)] != 0;
}

// Setting the target's text raises its own change, so a copy into administration goes on to the
// edits that follow it.
void COsmalPortDialog::Follow(int source, int target) {
  if (!IsIndependent(target)) SetDlgItemText(target, GetDlgItemText(source));
}

void COsmalPortDialog::OnTextChanged(int editId) {
  if (m_initialised) {
    const int flag = IndependenceIndex(editId);
    // The focus tells typing from copying: a text set by Follow arrives while another edit has the
    // focus and leaves the target dependent. Once typed into, an edit stops following until
    // DoDataExchange works out the flags again.
    if (flag >= 0 && GetFocusId() == editId) m_independent[static_cast<std::size_t>(flag)] = 1;
    // Picks the mask or the address column for the copies. An audit, supervision or IPsec edit
    // matches neither branch below, so its change goes no further.
    const bool mask = editId == IDC_PORT_MASK || editId == IDC_PORT_ADMIN_MASK;
    const int admin = mask ? IDC_PORT_ADMIN_MASK : IDC_PORT_ADMIN_ADDRESS;
    const int audit = mask ? IDC_PORT_AUDIT_MASK : IDC_PORT_AUDIT_ADDRESS;
    const int supervision = mask ? IDC_PORT_SUPERVISION_MASK : IDC_PORT_SUPERVISION_ADDRESS;
    const int ipsec = mask ? IDC_PORT_IPSEC_MASK : IDC_PORT_IPSEC_ADDRESS;
    if (editId == IDC_PORT_ADDRESS || editId == IDC_PORT_MASK) {
      // With administration checked, the port's change reaches audit and supervision only through
      // the administration edit. If that edit is independent, the chain stops there and they keep
      // their texts; IPsec follows the port directly in either case.
      if (Is(IDC_PORT_ADMIN)) {
        Follow(editId, admin);
      } else {
        if (Is(IDC_PORT_AUDIT)) Follow(editId, audit);
        if (Is(IDC_PORT_SUPERVISION)) Follow(editId, supervision);
      }
      if (Is(IDC_PORT_IPSEC)) Follow(editId, ipsec);
    } else if (editId == admin) {
      if (Is(IDC_PORT_AUDIT)) Follow(editId, audit);
      if (Is(IDC_PORT_SUPERVISION)) Follow(editId, supervision);
    }
  }
  m_confDialog->SetModified(true);
}

void COsmalPortDialog::OnVlanReport() {
  CDevicesVlanDialog dialog(0, nullptr, 0, &m_port->GetVlanList(), this);
  dialog.DoModal();
  if (!dialog.IsModified()) return;
  const COsmalConfDialog::Owner& owner = m_confDialog->GetOwner();
  // Passes the number stored in the port, which differs from a newly chosen one until the next
  // save.
  if (owner.vlansChanged) owner.vlansChanged(m_port->GetId(), *m_port);
  if (!m_confDialog->IsModified()) m_confDialog->SetModified(true);
}

void COsmalPortDialog::DoDataExchange(ui::DataExchange& dx) {
  auto* number = item<QComboBox>(IDC_PORT_NUMBER);
  dx.PrepareCtrl(IDC_PORT_NUMBER);
  if (dx.m_bSaveAndValidate) {
    const std::uint32_t id = GetChosenNumber();
    // The blank entry and an empty selection both give 0xFFFF, so this range check also refuses a
    // port without a number.
    ui::DDV_MinMaxUInt(dx, id, 1, kMaxPorts);
    m_port->m_id = id;
  } else {
    const std::uint32_t id = m_port->GetId();
    // Looked up by data because numbers taken by other editors are missing from this list.
    number->setCurrentIndex(id >= 1 && id <= kMaxPorts ? ui::findItemData(number, id) : -1);
  }
  ui::DDX_Check(dx, IDC_PORT_A, m_port->m_interfaceA);
  ui::DDX_Check(dx, IDC_PORT_B, m_port->m_interfaceB);
  if (!dx.m_bSaveAndValidate) {
    // One VRRP interface anywhere in the configuration makes the IPsec edits of each port
    // read-only. This blocks typing only; KindChanged can still set their text.
    bool vrrp = false;
    const COsmalConf* conf = m_confDialog->GetConf();
    for (int i = 0; i < conf->GetPortCount(); ++i)
      if (const COsmalPort* p = conf->GetPort(i); p && p->IsVrrpInterface()) vrrp = true;
    for (int id : {IDC_PORT_IPSEC_ADDRESS, IDC_PORT_IPSEC_MASK})
      if (auto* e = item<QLineEdit>(id)) e->setReadOnly(vrrp);
  } else if (!m_port->IsInterfaceA() && !m_port->IsInterfaceB()) {
    NetworkText::message(IDS_OSMAL_SELECT_A_OR_B, ui::kMbIconWarning);
    dx.Fail();
  }
  // The port's own pair is loaded before the roles', so a role's stored value replaces whatever a
  // change of the port's text copied into its edit.
  DDX_IpAddress(dx, IDC_PORT_ADDRESS, m_port->m_address, kIpIsAddress);
  DDX_IpAddress(dx, IDC_PORT_MASK, m_port->m_mask, kIpIsMask);
  for (const Role& r : kRoles) {
    COsmalRoleAddress& role = RoleOfPort(*m_port, r.box);
    ui::DDX_Check(dx, r.box, role.present);
    // On a save, the edits of an unchecked role are not read and its pair is stored as zero; on a
    // load they are always filled.
    if (role.present || !dx.m_bSaveAndValidate) {
      DDX_IpAddress(dx, r.address, role.address, kIpIsAddress);
      DDX_IpAddress(dx, r.mask, role.mask, kIpIsMask);
    } else {
      role.address = role.mask = 0;
    }
  }
  // After a load or a save, the flags are worked out from the texts: a role edit that differs from
  // the port's own is independent. The port is the reference for audit and supervision too, so an
  // audit address equal to administration's but not to the port's counts as independent.
  const std::string address = GetDlgItemText(IDC_PORT_ADDRESS), mask = GetDlgItemText(IDC_PORT_MASK);
  for (const Role& r : kRoles) {
    m_independent[static_cast<std::size_t>(r.flag)] = GetDlgItemText(r.address) != address ? 1 : 0;
    m_independent[static_cast<std::size_t>(r.flag + 1)] = GetDlgItemText(r.mask) != mask ? 1 : 0;
  }
}
