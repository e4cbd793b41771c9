/*
 * Edits a list of QoS rules on a working copy and writes it to the global g_QosRules only on OK.
 * OnInitDialog copies the global rules into m_rules and the list control, and from then on row i
 * of the list stands for m_rules[i], so the two must change together. An edit runs from
 * OnStartEdit to OnApplyEdit or OnCancelEdit; in between the entry fields are enabled and the list
 * and main buttons are locked. OnApplyEdit calls UpdateData, whose DoDataExchange checks the
 * fields and leaves the rule in m_entered.
 */
#include "networkdlg/qosdialog.h"

#include <QComboBox>
#include <QFontMetrics>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "app/helpers.h"
#include "model/services.h"
#include "network/resource.h"
#include "platform/base/text.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

namespace {

// These codes are stored in the rules and as item data of the protocol box. kAll is zero, which is
// also what DoDataExchange stores when no protocol is chosen.
constexpr std::int32_t kTcp = 1, kUdp = 2, kIcmp = 3, kAll = 0;
constexpr std::int32_t kMaxQosDscp = 63;
constexpr std::uint32_t kNotGiven = 0xFFFFFFFFu;
// The order here and in kAddressFields matters: ShowSelectedRow and DoDataExchange pair the
// entries by index with list columns and rule members.
constexpr int kPortBoxes[] = {IDC_QOS_SOURCE_PORT_FROM, IDC_QOS_SOURCE_PORT_TO, IDC_QOS_DESTINATION_PORT_FROM,
                              IDC_QOS_DESTINATION_PORT_TO};
constexpr int kAddressFields[] = {IDC_QOS_SOURCE_ADDRESS, IDC_QOS_SOURCE_MASK, IDC_QOS_DESTINATION_ADDRESS,
                                  IDC_QOS_DESTINATION_MASK};

// A blank address is stored as all ones, which is -1 in the signed member; it is shown as an empty
// text, not as 255.255.255.255.
std::string AddressText(std::int32_t value) {
  const auto a = static_cast<std::uint32_t>(value);
  return a == kNotGiven ? std::string() : FormatIpAddress(a);
}

// "0x" then one or two hexadecimal digits, after trimming and lower-casing, at most 0x3f.
bool ParseQosDscp(const std::string& text, std::int32_t& value) {
  std::string t = nbx::text::trim(text);
  // Lower-casing first lets the digit arithmetic below deal with 'a' to 'f' alone. "0x2E" becomes
  // "0x2e", and v goes from 2 to 2 * 16 + 14 = 46; "0x40" gives 64 and is refused. On failure the
  // caller's value is left untouched.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.size() < 3 || t.size() > 4 || t.compare(0, 2, "0x") != 0) return false;
  unsigned v = 0;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const char c = t[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
  }
  if (v > static_cast<unsigned>(kMaxQosDscp)) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

std::string CQoSConfigDialog::FormatDscp(std::int32_t value) {
  // The range is wider than the one ParseQosDscp accepts: a loaded rule with 64 is shown as
  // "0x40", but that text is refused when the rule is edited. Values outside one byte give an
  // empty text.
  if (value < 0 || value > 255) return {};
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(value));
  return text;
}

std::string CQoSConfigDialog::FormatProtocol(std::int32_t code) {
  switch (code) {
    case kTcp: return NetworkText::text(IDS_QOS_TCP);
    case kUdp: return NetworkText::text(IDS_QOS_UDP);
    case kIcmp: return NetworkText::text(IDS_QOS_ICMP);
    case kAll: return NetworkText::text(IDS_QOS_ALL);
    default: return {};
  }
}

// The text also serves as a key: ShowSelectedRow finds the entry of a port box by the text in the
// list, so both must come from this method.
std::string CQoSConfigDialog::FormatPort(std::int32_t port) {
  const auto& services = GetServicesTable();
  // The range is tested before the cast, because 65536 would otherwise narrow to 0 and take the
  // service name of port 0. A port without a known service is shown as its bare number.
  const auto it = port >= 0 && port <= 0xFFFF ? services.find(static_cast<std::uint16_t>(port)) : services.end();
  return it != services.end() ? std::to_string(port) + " (" + it->second + ")" : std::to_string(port);
}

CQoSConfigDialog::CQoSConfigDialog(QWidget* parent) : Dialog(IDD_QOS_CONFIG, parent) {
  using namespace ui::layout;
  const auto side = [](int address, int mask, int from, int to) {
    return form({field("Address", ipAddress(address)), field("Mask", ipAddress(mask)),
                 field("Port range from", combo(from)), field("to", combo(to))});
  };
  build(*this, "QoS Configuration",
        column({
            group("Editing Rule",
                  {row({group("Source", {side(IDC_QOS_SOURCE_ADDRESS, IDC_QOS_SOURCE_MASK, IDC_QOS_SOURCE_PORT_FROM,
                                              IDC_QOS_SOURCE_PORT_TO)}),
                        group("Destination", {side(IDC_QOS_DESTINATION_ADDRESS, IDC_QOS_DESTINATION_MASK,
                                                   IDC_QOS_DESTINATION_PORT_FROM, IDC_QOS_DESTINATION_PORT_TO)}),
                        column({group("DSCP", {combo(IDC_QOS_DSCP)}), group("Protocol", {combo(IDC_QOS_PROTOCOL)}),
                                stretch()})}),
                   row({stretch(), button(IDC_QOS_APPLY_EDIT, "Add/Modify"), button(IDC_QOS_CANCEL_EDIT, "Cancel")})}),
            group("Rules", {row({report(IDC_QOS_RULES, kNoSortHeader).grow(1),
                                 column({button(IDC_QOS_ADD, "Add"), button(IDC_QOS_MODIFY, "Modify"),
                                         button(IDC_QOS_DELETE, "Delete"), stretch()})})})
                .grow(1),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  resize(900, 560);
  // The DSCP box takes free text, and NoInsert keeps Enter from adding that text to its drop-down
  // list.
  box(IDC_QOS_DSCP)->setEditable(true);
  box(IDC_QOS_DSCP)->setInsertPolicy(QComboBox::NoInsert);
  rules()->setOwner(this);
  rules()->SetSingleSelection(true);
  onCommand(IDC_QOS_ADD, [this] { OnStartEdit(true); });
  onCommand(IDC_QOS_MODIFY, [this] { OnStartEdit(false); });
  onCommand(IDC_QOS_DELETE, [this] { OnDelete(); });
  onCommand(IDC_QOS_APPLY_EDIT, [this] { OnApplyEdit(); });
  onCommand(IDC_QOS_CANCEL_EDIT, [this] { OnCancelEdit(); });
  on(IDC_QOS_PROTOCOL, ui::kCbnSelChange, [this] { OnProtocolChanged(); });
}

CQoSConfigDialog::~CQoSConfigDialog() {
  // The list holds a pointer to this dialog as its owner, so it is cleared before the dialog goes.
  if (ui::ListCtrl* l = rules()) l->setOwner(nullptr);
}

ui::ListCtrl* CQoSConfigDialog::rules() const { return item<ui::ListCtrl>(IDC_QOS_RULES); }
QComboBox* CQoSConfigDialog::box(int id) const { return item<QComboBox>(id); }

bool CQoSConfigDialog::PortsApply() const {
  QComboBox* p = box(IDC_QOS_PROTOCOL);
  // With nothing chosen the code is -1, which matches no protocol, so the ports do not apply.
  const auto code = p->currentIndex() >= 0 ? static_cast<std::int32_t>(ui::itemData(p, p->currentIndex())) : -1;
  return code == kTcp || code == kUdp;
}

void CQoSConfigDialog::AddPortEntry(std::int32_t port) {
  const QString text = QString::fromStdString(FormatPort(port));
  for (int id : kPortBoxes) {
    QComboBox* c = box(id);
    // The same port may come from the services table and from several rules; an entry with the
    // same text is kept once.
    if (c->findText(text) >= 0) continue;
    // The boxes keep their texts sorted.
    int at = 0;
    while (at < c->count() && c->itemText(at) < text) ++at;
    // The order is that of the texts, not of the numbers, so "1000" stands before "22". The port
    // itself goes into the item data, from which DoDataExchange reads it back without parsing the
    // text.
    c->insertItem(at, text);
    ui::setItemData(c, at, static_cast<std::uintptr_t>(port));
  }
}

bool CQoSConfigDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  AddPortEntry(0);
  for (const auto& entry : GetServicesTable()) AddPortEntry(entry.first);
  // "0" sorts before the text of any other service port, so index 0 is port 0 here.
  for (int id : kPortBoxes) box(id)->setCurrentIndex(0);
  box(IDC_QOS_DSCP)->clear();
  box(IDC_QOS_DSCP)->setCurrentIndex(-1);
  QComboBox* protocol = box(IDC_QOS_PROTOCOL);
  for (std::int32_t code : {kTcp, kUdp, kIcmp, kAll})
    ui::addStringWithData(protocol, FormatProtocol(code), static_cast<std::uintptr_t>(code));
  protocol->setCurrentIndex(0);
  EnableDlgItem(IDC_QOS_MODIFY, false);

  ui::ListCtrl* l = rules();
  std::vector<std::string> titles;
  {
    std::string all = NetworkText::text(IDS_QOS_COLUMNS);
    for (std::size_t start = 0;;) {
      const std::size_t end = all.find('\n', start);
      titles.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // The titles are used by fixed index up to 9, so a resource text with fewer lines is padded
    // with empty titles and extra lines are dropped.
    titles.resize(10);
  }
  const QFontMetrics metrics(l->font());
  const auto width = [&](const std::string& t) { return metrics.horizontalAdvance(QString::fromStdString(t)) + 20; };
  int addressWidth = 0, portWidth = 0;
  // Address and mask columns share the width of their widest title, and the port columns share
  // another.
  for (int i : {0, 1, 4, 5}) addressWidth = std::max(addressWidth, width(titles[static_cast<std::size_t>(i)]));
  for (int i : {2, 3, 6, 7}) portWidth = std::max(portWidth, width(titles[static_cast<std::size_t>(i)]));
  // DSCP and Protocol first, then the source and destination columns.
  l->InsertColumn(0, titles[9], ui::kLvcfmtLeft, width(titles[9]));
  l->InsertColumn(1, titles[8], ui::kLvcfmtLeft, width(titles[8]));
  const int order[] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int c = 0; c < 8; ++c) {
    // Each side has four columns, address and mask before the two ports. For c = 6, 6 % 4 = 2
    // marks a port, which lands in list column 8.
    const bool port = c % 4 >= 2;
    l->InsertColumn(c + 2, titles[static_cast<std::size_t>(order[c])], ui::kLvcfmtLeft, port ? portWidth : addressWidth);
  }
  for (const QoSRule& r : g_QosRules.Rules()) {
    m_rules.push_back(r);
    const int row = l->InsertItem(l->GetItemCount(), "");
    ShowRule(row, r);
    // A rule may use a port that the services table lacks. Without an entry for it, selecting the
    // row would find nothing in the port box, and applying an edit would store 0 for that port.
    for (std::int32_t p : {r.sourcePortLow, r.sourcePortHigh, r.destinationPortLow, r.destinationPortHigh})
      AddPortEntry(p);
  }
  SetEditing(false);
  EnableMainButtons(true);
  return true;
}

// The column numbers are the ones OnInitDialog lays out and ShowSelectedRow reads back, so a moved
// column has to be changed in all three.
void CQoSConfigDialog::ShowRule(int row, const QoSRule& r) {
  ui::ListCtrl* l = rules();
  l->SetItemText(row, 0, FormatDscp(r.dscp));
  l->SetItemText(row, 1, FormatProtocol(r.protocol));
  l->SetItemText(row, 2, AddressText(r.sourceAddress));
  l->SetItemText(row, 3, AddressText(r.sourceMask));
  l->SetItemText(row, 4, FormatPort(r.sourcePortLow));
  l->SetItemText(row, 5, FormatPort(r.sourcePortHigh));
  l->SetItemText(row, 6, AddressText(r.destinationAddress));
  l->SetItemText(row, 7, AddressText(r.destinationMask));
  l->SetItemText(row, 8, FormatPort(r.destinationPortLow));
  l->SetItemText(row, 9, FormatPort(r.destinationPortHigh));
}

void CQoSConfigDialog::SetEditing(bool editing) {
  for (int id : kAddressFields) EnableDlgItem(id, editing);
  EnableDlgItem(IDC_QOS_DSCP, editing);
  EnableDlgItem(IDC_QOS_PROTOCOL, editing);
  // Ports need both an open edit and a protocol that has them.
  for (int id : kPortBoxes) EnableDlgItem(id, editing && PortsApply());
  // The visibility of this button is also the record of an open edit: ShowSelectedRow and
  // OnProtocolChanged ask for it.
  ShowDlgItem(IDC_QOS_APPLY_EDIT, editing);
  ShowDlgItem(IDC_QOS_CANCEL_EDIT, editing);
  // The caption depends on m_adding, so callers set that flag before they call with true.
  if (editing) SetDlgItemText(IDC_QOS_APPLY_EDIT, NetworkText::text(m_adding ? IDS_QOS_ADD : IDS_QOS_MODIFY));
}

void CQoSConfigDialog::EnableMainButtons(bool enable) {
  // The list is locked during an edit, so the user cannot move the selection away from the row
  // that OnApplyEdit will replace.
  for (int id : std::initializer_list<int>{IDC_QOS_RULES, IDC_QOS_ADD, ui::kIdOk, ui::kIdCancel})
    EnableDlgItem(id, enable);
  const bool rows = rules()->GetItemCount() > 0;
  EnableDlgItem(IDC_QOS_MODIFY, enable && rows);
  EnableDlgItem(IDC_QOS_DELETE, enable && rows);
}

void CQoSConfigDialog::ResetFields() {
  for (int id : kAddressFields) item<ui::IpAddressCtrl>(id)->ClearAddress();
  for (int id : kPortBoxes) box(id)->setCurrentIndex(0);
  box(IDC_QOS_DSCP)->setEditText("");
  // Index 0 is TCP, the first protocol that OnInitDialog adds.
  box(IDC_QOS_PROTOCOL)->setCurrentIndex(0);
}

// Fills the entry fields from the texts of the selected row, not from m_rules; with no selection
// it empties them.
void CQoSConfigDialog::ShowSelectedRow() {
  ui::ListCtrl* l = rules();
  const int row = l->GetNextItem(-1, ui::kLvniSelected);
  if (row < 0) {
    EnableDlgItem(IDC_QOS_MODIFY, false);
    EnableDlgItem(IDC_QOS_DELETE, false);
    ResetFields();
    return;
  }
  box(IDC_QOS_DSCP)->setEditText(QString::fromStdString(l->GetItemText(row, 0)));
  QComboBox* protocol = box(IDC_QOS_PROTOCOL);
  // The protocol is set before the port boxes are enabled, because PortsApply reads the current
  // choice. A text that the box does not hold gives index -1, which leaves nothing chosen.
  protocol->setCurrentIndex(protocol->findText(QString::fromStdString(l->GetItemText(row, 1))));
  const bool editing = IsDlgItemVisible(IDC_QOS_APPLY_EDIT);
  for (int id : kPortBoxes) EnableDlgItem(id, editing && PortsApply());
  const int addressColumns[] = {2, 3, 6, 7}, portColumns[] = {4, 5, 8, 9};
  for (int i = 0; i < 4; ++i) {
    item<ui::IpAddressCtrl>(kAddressFields[i])->setText(l->GetItemText(row, addressColumns[i]));
    QComboBox* c = box(kPortBoxes[i]);
    c->setCurrentIndex(c->findText(QString::fromStdString(l->GetItemText(row, portColumns[i]))));
  }
  EnableDlgItem(IDC_QOS_MODIFY, true);
  EnableDlgItem(IDC_QOS_DELETE, true);
}

void CQoSConfigDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // The exclusive or leaves the bits that changed, so a row that only gains or loses the focus
  // does not refill the fields.
  if ((oldState ^ newState) & ui::kLvisSelected) ShowSelectedRow();
}

void CQoSConfigDialog::OnProtocolChanged() {
  const bool editing = IsDlgItemVisible(IDC_QOS_APPLY_EDIT);
  for (int id : kPortBoxes) EnableDlgItem(id, editing && PortsApply());
}

void CQoSConfigDialog::DoDataExchange(ui::DataExchange& dx) {
  // Only saving is handled, since ShowSelectedRow fills the fields. The m_closing test keeps an
  // exchange made while OnOK closes the dialog from checking fields that are not being edited; an
  // empty DSCP box would fail it.
  if (!dx.m_bSaveAndValidate || m_closing) return;
  QoSRule r;
  std::int32_t* addresses[] = {&r.sourceAddress, &r.sourceMask, &r.destinationAddress, &r.destinationMask};
  for (int i = 0; i < 4; ++i) {
    auto* field = item<ui::IpAddressCtrl>(kAddressFields[i]);
    std::uint32_t a = kNotGiven;
    if (!field->IsBlank()) field->GetAddress(a);
    // Stored, all ones means "not given": typed, it would be lost on the way.
    if (!field->IsBlank() && a == kNotGiven) {
      dx.PrepareCtrl(kAddressFields[i]);
      NetworkText::message(IDS_QOS_NOT_GIVEN_ADDRESS, ui::kMbIconWarning);
      dx.Fail();
    }
    *addresses[i] = static_cast<std::int32_t>(a);
  }
  QComboBox* protocol = box(IDC_QOS_PROTOCOL);
  r.protocol = protocol->currentIndex() >= 0 ? static_cast<std::int32_t>(ui::itemData(protocol, protocol->currentIndex())) : 0;
  const auto port = [&](int id) {
    QComboBox* c = box(id);
    return c->currentIndex() >= 0 ? static_cast<std::int32_t>(ui::itemData(c, c->currentIndex())) : 0;
  };
  // For other protocols the port boxes are ignored and the members keep the values that QoSRule
  // starts with.
  if (PortsApply()) {
    r.sourcePortLow = port(IDC_QOS_SOURCE_PORT_FROM);
    r.sourcePortHigh = port(IDC_QOS_SOURCE_PORT_TO);
    r.destinationPortLow = port(IDC_QOS_DESTINATION_PORT_FROM);
    r.destinationPortHigh = port(IDC_QOS_DESTINATION_PORT_TO);
    // Equal ends are accepted and mean a single port: 80 to 80 passes, while from 443 to 80 fails
    // because 80 < 443.
    for (auto [from, low, high] : {std::tuple{IDC_QOS_SOURCE_PORT_FROM, r.sourcePortLow, r.sourcePortHigh},
                                   std::tuple{IDC_QOS_DESTINATION_PORT_FROM, r.destinationPortLow, r.destinationPortHigh}})
      if (high < low) {
        dx.PrepareCtrl(from);
        NetworkText::message(IDS_QOS_INVALID_PORT_RANGE, ui::kMbIconWarning);
        dx.Fail();
      }
  }
  // A DSCP value is required: the empty text left by ResetFields is shorter than three characters
  // and is refused.
  dx.PrepareCtrl(IDC_QOS_DSCP);
  if (!ParseQosDscp(box(IDC_QOS_DSCP)->currentText().toStdString(), r.dscp)) {
    NetworkText::message(IDS_QOS_INVALID_DSCP, ui::kMbIconWarning);
    dx.Fail();
  }
  // OnApplyEdit reads the rule from here once UpdateData has returned true.
  m_entered = r;
}

// The fields are not cleared, so a new rule starts from the values of the selected row.
void CQoSConfigDialog::OnStartEdit(bool adding) {
  m_adding = adding;
  m_modifying = !adding;
  SetEditing(true);
  EnableMainButtons(false);
}

void CQoSConfigDialog::OnApplyEdit() {
  // A refused entry leaves the edit open with the input still in the fields.
  if (!UpdateData(true)) return;
  const QoSRule& r = m_entered;
  const auto same = [&](const QoSRule& o) { return std::memcmp(&o, &r, sizeof r) == 0; };
  // A rule equal to one already in the list is not stored again. The edit still ends normally,
  // which also covers Modify with nothing changed.
  if (std::none_of(m_rules.begin(), m_rules.end(), same)) {
    ui::ListCtrl* l = rules();
    int row = -1;
    if (m_adding) {
      row = l->InsertItem(l->GetItemCount(), "");
      m_rules.push_back(r);
    } else {
      row = l->GetNextItem(-1, ui::kLvniSelected);
      if (row >= 0) m_rules[static_cast<std::size_t>(row)] = r;
    }
    if (row >= 0) {
      ShowRule(row, r);
      // Deselecting first makes the selected state change even when a modified row was already
      // selected, so that OnItemChanged refills the fields from the new texts.
      l->SetItemState(-1, 0, ui::kLvisSelected);
      l->SetItemState(row, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
      l->EnsureVisible(row);
    }
  }
  m_adding = m_modifying = false;
  SetEditing(false);
  EnableMainButtons(true);
}

void CQoSConfigDialog::OnCancelEdit() {
  // Puts the texts of the selected row back over whatever was typed; m_rules has not been touched
  // by the edit.
  ShowSelectedRow();
  m_adding = m_modifying = false;
  SetEditing(false);
  EnableMainButtons(true);
}

void CQoSConfigDialog::OnDelete() {
  ui::ListCtrl* l = rules();
  const int row = l->GetNextItem(-1, ui::kLvniSelected);
  if (row < 0) return;
  // Both removals use the same index, which keeps later rows and rules paired.
  m_rules.erase(m_rules.begin() + row);
  l->DeleteItem(row);
  if (l->GetItemCount() == 0) {
    ResetFields();
    EnableDlgItem(IDC_QOS_DELETE, false);
    EnableDlgItem(IDC_QOS_MODIFY, false);
    return;
  }
  // The selection goes to the last row, not to a neighbour: deleting row 1 of five leaves four and
  // selects row 3.
  const int last = l->GetItemCount() - 1;
  l->SetItemState(last, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  l->EnsureVisible(last);
}

void CQoSConfigDialog::OnOK() {
  // The global list is replaced as a whole, in the order of the rows. Until this point the changes
  // exist only in m_rules, so closing with Cancel drops them.
  g_QosRules.RemoveAll();
  for (const QoSRule& r : m_rules) g_QosRules.AddTail(r);
  m_closing = true;
  Dialog::OnOK();
  m_closing = false;
}
