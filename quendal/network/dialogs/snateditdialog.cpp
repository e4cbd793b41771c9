/*
 * Edits, creates or shows one SNAT by DSCP configuration: its device, name, comments and rules.
 * The mode and the optional configuration decide what OnInitDialog loads and locks. From then on
 * the dialog works on its own copies, m_name, m_comments and m_rules, and the caller takes them
 * over only after DoModal returns kIdOk. Row i of the rule list shows m_rules[i], and the add,
 * modify and delete handlers change both together. OnOK lets the dialog close only when
 * CheckSnatConfiguration raises no refusal.
 */
#include "networkdlg/snateditdialog.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

#include "app/ddv.h"
#include "app/helpers.h"
#include "network/resource.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"

namespace ui = nbx::ui;
using namespace nbx::network;

SNATByDSCPAddAndEditDialog::SNATByDSCPAddAndEditDialog(QWidget* parent, const std::string& title, int mode)
    : Dialog(IDD_SNAT_EDIT, parent), m_title(title), m_mode(mode) {
  using namespace ui::layout;
  build(*this, "New SNAT by DSCP configuration",
        column({
            group(IDC_SNAT_GENERAL_BOX, "General",
                  {form({field(label(IDC_SNAT_DEVICE_LABEL, "Local device:"), combo(IDC_SNAT_DEVICE)),
                         field(label(IDC_SNAT_NAME_LABEL, "Name:"), edit(IDC_SNAT_NAME)),
                         field(label(IDC_SNAT_COMMENTS_LABEL, "Comments:"), edit(IDC_SNAT_COMMENTS))})}),
            group(IDC_SNAT_RULES_BOX, "Rules",
                  {report(IDC_SNAT_RULES, kMultiSelect | kNoSortHeader).grow(1),
                   form({field(label(IDC_SNAT_ADDRESS_LABEL, "Local IPSEC address:"), ipAddress(IDC_SNAT_ADDRESS)),
                         field(label(IDC_SNAT_DSCP_LABEL, "DSCP:"), edit(IDC_SNAT_DSCP))}),
                   row({button(IDC_SNAT_RULE_ADD, "Add"), button(IDC_SNAT_RULE_MODIFY, "Modify"),
                        button(IDC_SNAT_RULE_DELETE, "Delete")})})
                .grow(1),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Annuler")}),
        }));
  resize(420, 460);
  // Makes selection changes in the list arrive at OnItemChanged, which fills the entry fields.
  rules()->setOwner(this);
  onCommand(IDC_SNAT_RULE_ADD, [this] { OnAddRule(); });
  onCommand(IDC_SNAT_RULE_MODIFY, [this] { OnModifyRule(); });
  onCommand(IDC_SNAT_RULE_DELETE, [this] { OnDeleteRules(); });
}

SNATByDSCPAddAndEditDialog::~SNATByDSCPAddAndEditDialog() {
  // The list is a child widget, destroyed by the Qt base class after this part of the object is
  // gone, so it must stop notifying the dialog first.
  if (ui::ListCtrl* l = rules()) l->setOwner(nullptr);
}

ui::ListCtrl* SNATByDSCPAddAndEditDialog::rules() const { return item<ui::ListCtrl>(IDC_SNAT_RULES); }

// Turns a caption into a field name for messages: "DSCP:" gives "DSCP". Text without a final colon
// is returned as it is.
std::string SNATByDSCPAddAndEditDialog::LabelName(int id) const {
  std::string text = GetDlgItemText(id);
  if (!text.empty() && text.back() == ':') text.pop_back();
  return text;
}

bool SNATByDSCPAddAndEditDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (!m_title.empty()) SetWindowText(m_title);
  auto* devices = item<QComboBox>(IDC_SNAT_DEVICE);
  const auto add = [&](COsmalDevice* d) {
    ui::addStringWithData(devices, d->GetName(), reinterpret_cast<std::uintptr_t>(d));
  };
  // Edit mode offers the owner alone, so a configuration cannot move to another device. Otherwise
  // a preset device is the single choice, and the full list appears only for a new configuration
  // without one.
  if (m_mode == kModeEdit) {
    if (m_configuration && m_configuration->GetOwnerDevice()) add(m_configuration->GetOwnerDevice());
  } else if (m_device) {
    add(m_device);
  } else if (m_mode == kModeNew) {
    for (COsmalDevice* d : HalvexDevices()) add(d);
  }
  // Selection goes by name; findText gives -1 for a name not in the box, which leaves nothing
  // selected.
  if (m_device) devices->setCurrentIndex(devices->findText(QString::fromStdString(m_device->GetName())));
  EnableDlgItem(IDC_SNAT_DEVICE, m_mode != kModeView);
  item<QLineEdit>(IDC_SNAT_NAME)->setMaxLength(static_cast<int>(kMaxSnatConfigurationName));
  ui::ListCtrl* l = rules();
  l->InsertColumn(0, NetworkText::text(IDS_SNAT_DSCP_COLUMN), ui::kLvcfmtLeft, 150);
  l->InsertColumn(1, NetworkText::text(IDS_SNAT_ADDRESS_COLUMN), ui::kLvcfmtLeft, 200);
  if (m_configuration) {
    m_name = m_configuration->GetName();
    m_comments = m_configuration->GetComments();
    // Filled before the rows are inserted, because OnItemChanged looks up m_rules by row number.
    m_rules = m_configuration->GetRules();
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
      const int row = l->InsertItem(static_cast<int>(i), "");
      ShowRule(row, m_rules[i]);
    }
  }
  // Viewing hides the rule buttons and OK, so the dialog can be left only through the cancel
  // button, relabelled as Close.
  if (m_mode == kModeView) {
    for (int id : {IDC_SNAT_NAME, IDC_SNAT_COMMENTS, IDC_SNAT_DSCP}) item<QLineEdit>(id)->setReadOnly(true);
    EnableDlgItem(IDC_SNAT_ADDRESS, false);
    for (int id : std::initializer_list<int>{IDC_SNAT_RULE_ADD, IDC_SNAT_RULE_MODIFY, IDC_SNAT_RULE_DELETE, ui::kIdOk})
      ShowDlgItem(id, false);
    SetDlgItemText(ui::kIdCancel, NetworkText::text(IDS_CLOSE));
  }
  // Must come before SelectOnly: selecting a row fills the DSCP field, and this transfer would
  // then overwrite it with the still empty m_dscpText.
  UpdateData(false);
  if (m_configuration) {
    GotoDlgCtrl(IDC_SNAT_NAME);
    item<QLineEdit>(IDC_SNAT_NAME)->selectAll();
  }
  if (l->GetItemCount() > 0) {
    SelectOnly(0);
    l->setFocus();
  }
  RefreshButtons();
  // False when a configuration was loaded, following the MFC convention that the handler has
  // already placed the focus itself.
  return !m_configuration;
}

// Each UpdateData(true) runs this whole exchange, so the name checks apply when a rule is added or
// modified as well as on OK.
void SNATByDSCPAddAndEditDialog::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_SNAT_NAME, m_name);
  ui::DDV_MaxChars(dx, m_name, static_cast<int>(kMaxSnatConfigurationName));
  DDV_NonEmptyText(dx, m_name, IDS_CHK_NAME_EMPTY);
  ui::DDX_Text(dx, IDC_SNAT_COMMENTS, m_comments);
  ui::DDX_Text(dx, IDC_SNAT_DSCP, m_dscpText);
}

void SNATByDSCPAddAndEditDialog::ShowRule(int row, const RuleInformation& rule) {
  ui::ListCtrl* l = rules();
  l->SetItemText(row, 0, FormatSnatDscp(rule.GetDscp()));
  l->SetItemText(row, 1, FormatIpAddress(rule.GetIpsecAddress()));
}

void SNATByDSCPAddAndEditDialog::SelectOnly(int row) {
  ui::ListCtrl* l = rules();
  // Row -1 addresses all rows, so the old selection is cleared before the one row is selected.
  l->SetItemState(-1, 0, ui::kLvisSelected);
  l->SetItemState(row, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  l->EnsureVisible(row);
}

void SNATByDSCPAddAndEditDialog::RefreshButtons() {
  const int selected = rules()->GetSelectedCount();
  EnableDlgItem(IDC_SNAT_RULE_MODIFY, selected == 1);
  EnableDlgItem(IDC_SNAT_RULE_DELETE, selected >= 1);
  // A configuration without rules cannot be confirmed; removing the last rule disables OK again.
  EnableDlgItem(ui::kIdOk, !m_rules.empty());
}

void SNATByDSCPAddAndEditDialog::OnItemChanged(ui::ListCtrl& l, int, unsigned oldState, unsigned newState) {
  // The XOR leaves the bits that changed. Going from selected to selected plus focused changes
  // just the focus bit, so the notice is ignored and text being typed is not overwritten.
  if (!((oldState ^ newState) & ui::kLvisSelected)) return;
  auto* address = item<ui::IpAddressCtrl>(IDC_SNAT_ADDRESS);
  const int row = l.GetNextItem(-1, ui::kLvniSelected);
  // The bounds check covers notices that arrive while the list and m_rules differ by a row, as
  // between the erase and DeleteItem in OnDeleteRules.
  if (l.GetSelectedCount() == 1 && row >= 0 && static_cast<std::size_t>(row) < m_rules.size()) {
    address->SetAddress(m_rules[static_cast<std::size_t>(row)].GetIpsecAddress());
    SetDlgItemText(IDC_SNAT_DSCP, FormatSnatDscp(m_rules[static_cast<std::size_t>(row)].GetDscp()));
  } else {
    address->ClearAddress();
    SetDlgItemText(IDC_SNAT_DSCP, "");
  }
  RefreshButtons();
}

// Builds a rule from the entry fields and reports the first problem found: exchange, DSCP syntax,
// blank address, then DSCP range. The output is written only on success, so a caller that gets
// false has nothing to undo.
bool SNATByDSCPAddAndEditDialog::ReadEntry(RuleInformation& rule) {
  if (!UpdateData(true)) return false;
  auto* addressField = item<ui::IpAddressCtrl>(IDC_SNAT_ADDRESS);
  std::uint32_t address = 0;
  addressField->GetAddress(address);
  std::int32_t dscp = 0;
  // m_dscpText was refreshed by UpdateData above; without that call the text of an earlier entry
  // would be parsed.
  if (!ParseSnatDscpText(m_dscpText, dscp)) {
    NetworkText::message(IDS_SNAT_DSCP_NOT_HEXADECIMAL, ui::kMbIconError);
    return false;
  }
  if (addressField->IsBlank()) {
    NetworkText::message(IDS_FIELD_EMPTY, ui::kMbIconError, {LabelName(IDC_SNAT_ADDRESS_LABEL)});
    return false;
  }
  if (dscp < kMinSnatDscp || dscp > kMaxSnatDscp) {
    NetworkText::message(IDS_SNAT_DSCP_RANGE, ui::kMbIconError,
                         {LabelName(IDC_SNAT_DSCP_LABEL), std::to_string(kMinSnatDscp), std::to_string(kMaxSnatDscp)});
    return false;
  }
  rule = RuleInformation(address, dscp);
  return true;
}

void SNATByDSCPAddAndEditDialog::OnAddRule() {
  RuleInformation rule;
  if (!ReadEntry(rule)) return;
  // The vector grows before the row appears, so the notice caused by SelectOnly finds the new rule
  // and shows it in the fields.
  m_rules.push_back(rule);
  const int row = rules()->InsertItem(rules()->GetItemCount(), "");
  ShowRule(row, rule);
  SelectOnly(row);
  rules()->setFocus();
  RefreshButtons();
}

void SNATByDSCPAddAndEditDialog::OnModifyRule() {
  ui::ListCtrl* l = rules();
  int row = -1;
  // Walks the selected rows and keeps the last one; with the button enabled for a single
  // selection, that is the selected row.
  for (int r = l->GetNextItem(-1, ui::kLvniSelected); r >= 0; r = l->GetNextItem(r, ui::kLvniSelected)) row = r;
  if (row < 0 || static_cast<std::size_t>(row) >= m_rules.size()) return;
  RuleInformation rule;
  if (!ReadEntry(rule)) return;
  m_rules[static_cast<std::size_t>(row)] = rule;
  ShowRule(row, rule);
}

void SNATByDSCPAddAndEditDialog::OnDeleteRules() {
  ui::ListCtrl* l = rules();
  if (l->GetSelectedCount() == 0) return;
  if (NetworkText::message(IDS_SNAT_CONFIRM_RULE_DELETE, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  // Runs from the bottom up so that a deletion does not shift rows still to be visited. With rows
  // 1 and 3 selected, 3 goes first and 1 keeps its index in both the list and m_rules.
  for (int row = l->GetItemCount() - 1; row >= 0; --row) {
    if (!(l->GetItemState(row, ui::kLvisSelected) & ui::kLvisSelected)) continue;
    m_rules.erase(m_rules.begin() + row);
    l->DeleteItem(row);
  }
  RefreshButtons();
}

void SNATByDSCPAddAndEditDialog::OnOK() {
  if (!UpdateData(true)) return;
  auto* devices = item<QComboBox>(IDC_SNAT_DEVICE);
  // With no entry selected, the device given through SetDevice is kept, and only if that is null
  // too is the field reported as empty.
  if (devices->currentIndex() >= 0)
    m_device = reinterpret_cast<COsmalDevice*>(ui::itemData(devices, devices->currentIndex()));
  if (!m_device) {
    NetworkText::message(IDS_FIELD_EMPTY, ui::kMbIconError, {LabelName(IDC_SNAT_DEVICE_LABEL)});
    return;
  }
  // Stands in when the caller set no configuration list, as the read-only opening from the display
  // dialog does; static so that it can be passed by reference.
  static const SnatConfigurationList kNone;
  if (const SnatRefusal refusal =
          CheckSnatConfiguration(m_device, m_name, m_rules, m_all ? *m_all : kNone, m_configuration)) {
    NetworkText::message(refusal.id, ui::kMbIconError, refusal.args);
    return;
  }
  EndDialog(ui::kIdOk);
}
