/*
 * Collects the parameters of a new device and creates it, and writes the installation smart card
 * of an existing device. While the operator types, an address or mask spreads from the A and B
 * interfaces to the dependent ones, until a target has been edited by hand. On OK the controls are
 * read into members and checked, then a CZephDevice is created, given its cryptography and its
 * card or keys, and handed to the placement callback; journalling follows. Both dialogs share the
 * manager list and the manager and gateway exchange, which relies on the administration address
 * and mask being known first.
 */
#include "sheetsdlg/newzephdialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <initializer_list>

#include "app/accessors.h"
#include "app/addressddx.h"
#include "app/helpers.h"
#include "app/rights.h"
#include "document/document.h"
#include "kelvet/pkcscontext.h"
#include "model/manager.h"
#include "model/zephdevice.h"
#include "networkdlg/vlandialog.h"
#include "platform/base/text.h"
#include "platform/ui/layout.h"
#include "qjournal/writers.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

namespace ui = nbx::ui;
using ui::DataExchange;

namespace {

// The right of the command "Generate installation smart card".
constexpr int kRightGenerateSmartCard = 27;
// The codes that change the layout or the defaults; codes 5 and 6 differ in name and caption alone
// and appear as plain numbers in the switches below.
constexpr int kModelZeph2 = 3, kModelZeph3 = 4, kModelMorl3 = 7;

// These radios lose Qt's automatic exclusion in the constructor, and CheckOnly keeps their sets
// instead. A radio added to the dialog belongs here too, or Qt would group it with its siblings.
const int kRadios[] = {IDC_NEWZ_ACCESS_A, IDC_NEWZ_ACCESS_B, IDC_NEWZ_PROMISCUOUS, IDC_NEWZ_ROUTER,
                       IDC_NEWZ_SMART_CARD, IDC_NEWZ_ZRT,     IDC_NEWZ_DES3,        IDC_NEWZ_AES,
                       IDC_NEWZ_FULL_AES};
// OnInstalledBy shows and hides these together, because manager, gateway and access interface
// matter here just when the device is installed by smart card.
const int kManagerControls[] = {IDC_NEWZ_MANAGER_GROUP, IDC_NEWZ_MANAGER_LABEL, IDC_NEWZ_MANAGER,
                                IDC_NEWZ_GATEWAY_LABEL, IDC_NEWZ_GATEWAY,       IDC_NEWZ_ACCESS_LABEL,
                                IDC_NEWZ_ACCESS_A,      IDC_NEWZ_ACCESS_B};

// An unlisted code falls back to "ZEPH" here but to the MORL3 caption in CaptionOf, so a new model
// needs a case in both.
std::string ModelDisplayName(int model) {
  switch (model) {
    case kModelZeph2: return "ZEPH2";
    case kModelZeph3: return "ZEPH3";
    case 5: return "MORL";
    case 6: return "MORL2";
    case kModelMorl3: return "MORL3";
    default: return "ZEPH";
  }
}

unsigned CaptionOf(int model) {
  switch (model) {
    case kModelZeph2: return IDS_NEWZ_CAPTION_ZEPH2;
    case kModelZeph3: return IDS_NEWZ_CAPTION_ZEPH3;
    case 5: return IDS_NEWZ_CAPTION_MORL;
    case 6: return IDS_NEWZ_CAPTION_MORL2;
    default: return IDS_NEWZ_CAPTION_MORL3;
  }
}

// Checks one radio of a set and clears the others (the radios are not exclusive by themselves, so
// a set may also be left with none checked).
void CheckOnly(ui::Dialog& d, int id, std::initializer_list<int> set) {
  // An id outside the set clears the whole set.
  for (int r : set) d.CheckDlgButton(r, r == id ? ui::kBstChecked : ui::kBstUnchecked);
}

// The manager and gateway of a smart card: the manager among the configured ones, the gateway
// empty (no gateway, the manager then in the administration subnet) or an address of that subnet.
void ExchangeManagerAndGateway(DataExchange& dx, std::uint32_t& manager, std::uint32_t& gateway,
                               std::uint32_t adminAddress, std::uint32_t adminMask, const std::string* shownGateway) {
  DDX_IpAddress(dx, IDC_NEWZ_MANAGER, manager, kIpIsAddress);
  DDV_ManagerAddress(dx, manager);
  dx.PrepareEditCtrl(IDC_NEWZ_GATEWAY);
  if (!dx.m_bSaveAndValidate) {
    // A null shownGateway leaves the edit as it is, so a repeated exchange towards the controls
    // does not overwrite what the operator typed.
    if (shownGateway) dx.m_pDlgWnd->SetDlgItemText(IDC_NEWZ_GATEWAY, *shownGateway);
    return;
  }
  const std::string text = nbx::text::trim(dx.m_pDlgWnd->GetDlgItemText(IDC_NEWZ_GATEWAY));
  // Zero stands for "no gateway". The manager must then be reachable without one, so it is checked
  // against the administration address and mask instead of a gateway being parsed.
  if (text.empty()) {
    gateway = 0;
    DDV_GatewayNeeded(dx, manager, adminAddress, adminMask);
    return;
  }
  // The text is parsed into gateway first, since the subnet check after it works on the number.
  DDV_IpAddressText(dx, text, kIpIsAddress, gateway);
  DDV_AddressMatchesDevice(dx, gateway, adminAddress, adminMask);
}

}  // namespace

void FillManagerAddresses(ui::Dialog& dialog, int comboId) {
  auto* combo = dialog.item<QComboBox>(comboId);
  if (!combo) return;
  // Submanagers without an address are left out. Equal addresses are not merged, so two managers
  // with one address give two entries.
  if (CVpnSubManager::List* subs = GetConfigSubManagerList())
    for (CVpnSubManager* s : *subs)
      if (s && s->GetAddress()) combo->addItem(QString::fromStdString(FormatIpAddress(s->GetAddress())));
  if (CVpnManager* root = GetRootManager()) combo->addItem(QString::fromStdString(FormatIpAddress(root->GetAddress())));
  combo->model()->sort(0);
}

// ---- the new device dialog

CNewZephDialog::CNewZephDialog(Placement placement, int modelCode, QWidget* parent)
    : Dialog(IDD_NEW_ZEPH, parent), m_placement(std::move(placement)), m_model(modelCode) {
  using namespace ui::layout;
  // The root manager is the default. Without a smart card the manager field is not read, so this
  // value is what OnOK passes to the new device.
  if (CVpnManager* root = GetRootManager()) m_managerAddress = root->GetAddress();
  auto pair = [](const char* caption, int address, int mask, int maskLimit) {
    return group(caption, {form({field("IP Address:", edit(address).limit(15)), field("Mask:", edit(mask).limit(maskLimit))})});
  };
  build(*this, "New ZEPH",
        column({
            group("Name", {edit(IDC_NEWZ_NAME).limit(32)}),
            row({column({pair("A Interface", IDC_NEWZ_A_ADDRESS, IDC_NEWZ_A_MASK, 15),
                         pair("B Interface", IDC_NEWZ_B_ADDRESS, IDC_NEWZ_B_MASK, 15),
                         pair("IPSEC Interface", IDC_NEWZ_IPSEC_ADDRESS, IDC_NEWZ_IPSEC_MASK, 32767)}),
                 column({pair("Administration Interface", IDC_NEWZ_ADMIN_ADDRESS, IDC_NEWZ_ADMIN_MASK, 15),
                         pair("Audit Interface", IDC_NEWZ_AUDIT_ADDRESS, IDC_NEWZ_AUDIT_MASK, 15),
                         pair("Supervision Interface", IDC_NEWZ_SUPERVISION_ADDRESS, IDC_NEWZ_SUPERVISION_MASK, 15)})}),
            group(IDC_NEWZ_MANAGER_GROUP, "Manager",
                  {form({field(label(IDC_NEWZ_MANAGER_LABEL, "IP Address:"), combo(IDC_NEWZ_MANAGER)),
                         field(label(IDC_NEWZ_GATEWAY_LABEL, "Gateway to Manager:"), edit(IDC_NEWZ_GATEWAY).limit(15))}),
                   row({label(IDC_NEWZ_ACCESS_LABEL, "Access interface:"), radio(IDC_NEWZ_ACCESS_A, "&A"),
                        radio(IDC_NEWZ_ACCESS_B, "&B"), stretch()})}),
            row({group(IDC_NEWZ_MODE_GROUP, "Mode",
                       {radio(IDC_NEWZ_PROMISCUOUS, "Promiscuous"), radio(IDC_NEWZ_ROUTER, "Router")}),
                 group(IDC_NEWZ_OPTIONS_GROUP, "Options",
                       {row({label(IDC_NEWZ_INSTALLED_LABEL, "Installed by"), radio(IDC_NEWZ_SMART_CARD, "Smart card"),
                             radio(IDC_NEWZ_ZRT, "ZRT"), stretch()}),
                        row({label(IDC_NEWZ_OPTIMIZED_LABEL, "Optimized for"), radio(IDC_NEWZ_DES3, "DES3"),
                             radio(IDC_NEWZ_AES, "AES"), radio(IDC_NEWZ_FULL_AES, "Full AES"), stretch()})})}),
            check(IDC_NEWZ_GENERATE_NOW, "Generate installation smart card now"),
            check(IDC_NEWZ_MORL_PLUS, "MORL Plus mode"),
            row({button(IDC_NEWZ_VLAN_REPORT, "Vlan Report"), stretch(), button(ui::kIdOk, "Create", kDefault),
                 button(ui::kIdCancel, "Close")}),
        }));
  // The list is a help, not a restriction: an address that is not in it can be typed, and
  // OnInitDialog can show one.
  if (auto* combo = item<QComboBox>(IDC_NEWZ_MANAGER)) combo->setEditable(true);
  // Qt would otherwise refuse to leave a set without a checked radio, which OnInstalledBy does
  // when it turns down the smart card.
  for (int id : kRadios)
    if (auto* r = item<QRadioButton>(id)) r->setAutoExclusive(false);
  // A copy into an edit raises that edit's own change, so copies cascade.
  SetEditChangeOnSetText(true);
  // All twelve edits report here, A included, because a change in A has to be passed on although A
  // itself never receives a copy.
  for (int id : {IDC_NEWZ_A_ADDRESS, IDC_NEWZ_A_MASK, IDC_NEWZ_B_ADDRESS, IDC_NEWZ_B_MASK, IDC_NEWZ_ADMIN_ADDRESS,
                 IDC_NEWZ_ADMIN_MASK, IDC_NEWZ_IPSEC_ADDRESS, IDC_NEWZ_IPSEC_MASK, IDC_NEWZ_AUDIT_ADDRESS,
                 IDC_NEWZ_AUDIT_MASK, IDC_NEWZ_SUPERVISION_ADDRESS, IDC_NEWZ_SUPERVISION_MASK})
    on(id, ui::kEnChange, [this, id] { OnEditChange(id); });
  onCommand(IDC_NEWZ_PROMISCUOUS, [this] { OnPromiscuous(); });
  onCommand(IDC_NEWZ_ROUTER, [this] { OnRouter(); });
  // Without automatic exclusion a click on a checked radio unchecks it, so CheckOnly sets the
  // state again. It must run before the handler, which reads the radio to choose its branch.
  onCommand(IDC_NEWZ_SMART_CARD, [this] {
    CheckOnly(*this, IDC_NEWZ_SMART_CARD, {IDC_NEWZ_SMART_CARD, IDC_NEWZ_ZRT});
    OnInstalledBy();
  });
  onCommand(IDC_NEWZ_ZRT, [this] {
    CheckOnly(*this, IDC_NEWZ_ZRT, {IDC_NEWZ_SMART_CARD, IDC_NEWZ_ZRT});
    OnInstalledBy();
  });
  // The set is settled before OnOptimizedFor looks at the DES3 radio.
  for (int id : {IDC_NEWZ_DES3, IDC_NEWZ_AES, IDC_NEWZ_FULL_AES})
    onCommand(id, [this, id] {
      CheckOnly(*this, id, {IDC_NEWZ_DES3, IDC_NEWZ_AES, IDC_NEWZ_FULL_AES});
      OnOptimizedFor();
    });
  for (int id : {IDC_NEWZ_ACCESS_A, IDC_NEWZ_ACCESS_B})
    onCommand(id, [this, id] {
      CheckOnly(*this, id, {IDC_NEWZ_ACCESS_A, IDC_NEWZ_ACCESS_B});
      OnAccessInterface();
    });
  onCommand(IDC_NEWZ_VLAN_REPORT, [this] { OnVlanReport(); });
}

// Used both when the dialog opens and when the smart card is chosen, so the two places cannot
// disagree about the "generate now" box.
bool CNewZephDialog::MayGenerateCard() const {
  return !CPkcsContext::IsLKC4() && GetCurrentUserCommandRights(kRightGenerateSmartCard);
}

bool CNewZephDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // With all flags at zero, the dependent fields follow their sources from the first keystroke.
  m_edited.fill(0);
  // B is the default access interface. Models that never show these radios keep it, so their
  // administration fields follow B.
  CheckOnly(*this, IDC_NEWZ_ACCESS_B, {IDC_NEWZ_ACCESS_A, IDC_NEWZ_ACCESS_B});
  ApplyModelLayout();
  FillManagerAddresses(*this, IDC_NEWZ_MANAGER);
  // Set after the list is filled, because Qt makes the first item added to an empty combo the
  // current one and would replace the text.
  SetDlgItemText(IDC_NEWZ_MANAGER, FormatIpAddress(m_managerAddress));
  if (!MayGenerateCard()) {
    CheckDlgButton(IDC_NEWZ_GENERATE_NOW, ui::kBstUnchecked);
    EnableDlgItem(IDC_NEWZ_GENERATE_NOW, false);
  }
  // The focus is placed by hand, and the false returned next tells the dialog code not to move it,
  // as is usual for Windows dialogs.
  GotoDlgCtrl(IDC_NEWZ_NAME);
  return false;
}

// Sets the controls for the model. Hidden radios still count: OnOK reads their state, so the
// defaults chosen here decide the cryptography of models that show no options.
void CNewZephDialog::ApplyModelLayout() {
  SetWindowText(SheetsText::text(CaptionOf(m_model)));
  const bool zeph2 = m_model == kModelZeph2, zeph3 = m_model == kModelZeph3;
  // ZEPH2 can always choose its mode, ZEPH3 just when promiscuous mode is enabled, the others
  // never. With the choice, ZEPH3 starts as promiscuous and ZEPH2 as router; without it the mode
  // is fixed to router.
  const bool modeChoice = zeph2 || (zeph3 && IsZeph3PromiscuousEnabled());
  CheckOnly(*this, zeph3 && modeChoice ? IDC_NEWZ_PROMISCUOUS : IDC_NEWZ_ROUTER, {IDC_NEWZ_PROMISCUOUS, IDC_NEWZ_ROUTER});
  EnableDlgItem(IDC_NEWZ_PROMISCUOUS, modeChoice);
  EnableDlgItem(IDC_NEWZ_ROUTER, modeChoice);
  for (int id : {IDC_NEWZ_OPTIONS_GROUP, IDC_NEWZ_INSTALLED_LABEL, IDC_NEWZ_SMART_CARD, IDC_NEWZ_ZRT,
                 IDC_NEWZ_OPTIMIZED_LABEL, IDC_NEWZ_DES3, IDC_NEWZ_AES, IDC_NEWZ_FULL_AES})
    ShowDlgItem(id, zeph2);
  // ZRT is the start for all models, which sends OnInstalledBy below into its branch without a
  // card, where the manager controls are hidden.
  CheckOnly(*this, IDC_NEWZ_ZRT, {IDC_NEWZ_SMART_CARD, IDC_NEWZ_ZRT});
  CheckOnly(*this, zeph3 ? IDC_NEWZ_FULL_AES : IDC_NEWZ_AES, {IDC_NEWZ_DES3, IDC_NEWZ_AES, IDC_NEWZ_FULL_AES});
  EnableDlgItem(IDC_NEWZ_VLAN_REPORT, !zeph2);
  ShowDlgItem(IDC_NEWZ_VLAN_REPORT, !zeph2);
  ShowDlgItem(IDC_NEWZ_MORL_PLUS, m_model == kModelMorl3);
  // Cleared even where the box is hidden, since the exchange and OnOK use it for any model.
  CheckDlgButton(IDC_NEWZ_MORL_PLUS, ui::kBstUnchecked);
  // Must come last: it reads the smart card radio set above and settles the controls that depend
  // on it.
  OnInstalledBy();
}

// Adapts the manager, card and cryptography controls to the checked installation radio. No checked
// radio counts as "not by smart card".
void CNewZephDialog::OnInstalledBy() {
  const bool zeph3 = m_model == kModelZeph3;
  if (!IsDlgButtonChecked(IDC_NEWZ_SMART_CARD)) {
    EnableDlgItem(IDC_NEWZ_GENERATE_NOW, false);
    ShowDlgItem(IDC_NEWZ_GENERATE_NOW, false);
    for (int id : kManagerControls) ShowDlgItem(id, false);
    EnableDlgItem(IDC_NEWZ_ACCESS_A, false);
    EnableDlgItem(IDC_NEWZ_ACCESS_B, false);
    // DES3 goes with the smart card, so it is cleared and locked here. For ZEPH2 with ZRT this
    // leaves AES checked and Full AES clear; for ZEPH3 it is the reverse.
    EnableDlgItem(IDC_NEWZ_DES3, false);
    CheckDlgButton(IDC_NEWZ_DES3, ui::kBstUnchecked);
    EnableDlgItem(IDC_NEWZ_AES, true);
    CheckDlgButton(IDC_NEWZ_AES, zeph3 ? ui::kBstUnchecked : ui::kBstChecked);
    EnableDlgItem(IDC_NEWZ_FULL_AES, true);
    CheckDlgButton(IDC_NEWZ_FULL_AES, zeph3 ? ui::kBstChecked : ui::kBstUnchecked);
    return;
  }
  // A securized manager excludes the card. Both radios are cleared, so the operator has to choose
  // again, and the remaining controls stay as they were before the click.
  if (HasSecurizedManager()) {
    SheetsText::message(IDS_NEWZ_SECURIZED_NO_CARD, ui::kMbIconWarning,
                        {ModelDisplayName(m_model), SheetsText::text(IDS_NEWZ_SMART_CARD)});
    CheckDlgButton(IDC_NEWZ_SMART_CARD, ui::kBstUnchecked);
    CheckDlgButton(IDC_NEWZ_ZRT, ui::kBstUnchecked);
    return;
  }
  const bool mayGenerate = MayGenerateCard();
  ShowDlgItem(IDC_NEWZ_GENERATE_NOW, true);
  EnableDlgItem(IDC_NEWZ_GENERATE_NOW, mayGenerate);
  for (int id : kManagerControls) ShowDlgItem(id, true);
  EnableDlgItem(IDC_NEWZ_ACCESS_A, true);
  EnableDlgItem(IDC_NEWZ_ACCESS_B, true);
  EnableDlgItem(IDC_NEWZ_DES3, true);
  // Choosing the smart card sets the cryptography back to AES, even if Full AES had been picked
  // before.
  CheckOnly(*this, IDC_NEWZ_AES, {IDC_NEWZ_DES3, IDC_NEWZ_AES, IDC_NEWZ_FULL_AES});
  EnableDlgItem(IDC_NEWZ_AES, true);
  EnableDlgItem(IDC_NEWZ_FULL_AES, true);
}

// Keeps the rule that DES3 needs the smart card from the other side: while DES3 is checked the
// installation radios are locked, and picking AES or Full AES releases them without changing the
// choice.
void CNewZephDialog::OnOptimizedFor() {
  if (IsDlgButtonChecked(IDC_NEWZ_DES3)) {
    // A DES3 device is installed by smart card.
    CheckOnly(*this, IDC_NEWZ_SMART_CARD, {IDC_NEWZ_SMART_CARD, IDC_NEWZ_ZRT});
    EnableDlgItem(IDC_NEWZ_SMART_CARD, false);
    EnableDlgItem(IDC_NEWZ_ZRT, false);
    return;
  }
  EnableDlgItem(IDC_NEWZ_SMART_CARD, true);
  EnableDlgItem(IDC_NEWZ_ZRT, true);
}

// Copies the text as typed, without parsing, so a half-typed address is mirrored too. Setting the
// text raises the target's change, and OnEditChange carries it further.
void CNewZephDialog::Copy(int source, int target) {
  if (auto* e = item<QLineEdit>(target)) {
    e->selectAll();
    SetDlgItemText(target, GetDlgItemText(source));
  }
}

// Emptying a field by hand also counts as editing it, so it does not start following its source
// again.
void CNewZephDialog::CopyUnlessEdited(int source, int target, enum Edited flag) {
  if (!Edited(flag)) Copy(source, target);
}

void CNewZephDialog::OnPromiscuous() {
  CheckOnly(*this, IDC_NEWZ_PROMISCUOUS, {IDC_NEWZ_PROMISCUOUS, IDC_NEWZ_ROUTER});
  Copy(IDC_NEWZ_A_ADDRESS, IDC_NEWZ_B_ADDRESS);
  Copy(IDC_NEWZ_A_MASK, IDC_NEWZ_B_MASK);
  CopyUnlessEdited(IDC_NEWZ_A_ADDRESS, IDC_NEWZ_ADMIN_ADDRESS, AdminAddress);
  CopyUnlessEdited(IDC_NEWZ_A_MASK, IDC_NEWZ_ADMIN_MASK, AdminMask);
  for (int id : {IDC_NEWZ_B_ADDRESS, IDC_NEWZ_B_MASK})
    if (auto* e = item<QLineEdit>(id)) e->setReadOnly(true);
}

// The administration fields are taken from B here whichever access interface is checked. B keeps
// the values mirrored from A, so the operator must change them before OnOK accepts two different
// subnets.
void CNewZephDialog::OnRouter() {
  CheckOnly(*this, IDC_NEWZ_ROUTER, {IDC_NEWZ_PROMISCUOUS, IDC_NEWZ_ROUTER});
  CopyUnlessEdited(IDC_NEWZ_B_ADDRESS, IDC_NEWZ_ADMIN_ADDRESS, AdminAddress);
  CopyUnlessEdited(IDC_NEWZ_B_MASK, IDC_NEWZ_ADMIN_MASK, AdminMask);
  for (int id : {IDC_NEWZ_B_ADDRESS, IDC_NEWZ_B_MASK})
    if (auto* e = item<QLineEdit>(id)) e->setReadOnly(false);
}

// The administration interface follows the access interface; if A is not checked, B is used.
// OnEditChange also calls this after a change in A or B.
void CNewZephDialog::OnAccessInterface() {
  const bool a = IsDlgButtonChecked(IDC_NEWZ_ACCESS_A);
  CopyUnlessEdited(a ? IDC_NEWZ_A_ADDRESS : IDC_NEWZ_B_ADDRESS, IDC_NEWZ_ADMIN_ADDRESS, AdminAddress);
  CopyUnlessEdited(a ? IDC_NEWZ_A_MASK : IDC_NEWZ_B_MASK, IDC_NEWZ_ADMIN_MASK, AdminMask);
}

void CNewZephDialog::OnEditChange(int id) {
  // A has no entry because nothing is copied into it.
  static const std::pair<int, enum Edited> kFlags[] = {
      {IDC_NEWZ_B_ADDRESS, BAddress},         {IDC_NEWZ_B_MASK, BMask},
      {IDC_NEWZ_IPSEC_ADDRESS, IpsecAddress}, {IDC_NEWZ_IPSEC_MASK, IpsecMask},
      {IDC_NEWZ_ADMIN_ADDRESS, AdminAddress}, {IDC_NEWZ_ADMIN_MASK, AdminMask},
      {IDC_NEWZ_AUDIT_ADDRESS, AuditAddress}, {IDC_NEWZ_AUDIT_MASK, AuditMask},
      {IDC_NEWZ_SUPERVISION_ADDRESS, SupervisionAddress}, {IDC_NEWZ_SUPERVISION_MASK, SupervisionMask}};
  // Typed by the operator: the edit has the focus.
  if (GetFocusId() == id)
    for (const auto& [control, flag] : kFlags)
      if (control == id) m_edited[flag] = 1;
  // Read at the time of the change, so a switch of mode takes effect with the next keystroke.
  const bool promiscuous = IsDlgButtonChecked(IDC_NEWZ_PROMISCUOUS);
  switch (id) {
    case IDC_NEWZ_A_ADDRESS:
      if (promiscuous) Copy(IDC_NEWZ_A_ADDRESS, IDC_NEWZ_B_ADDRESS);
      OnAccessInterface();
      break;
    case IDC_NEWZ_A_MASK:
      if (promiscuous) Copy(IDC_NEWZ_A_MASK, IDC_NEWZ_B_MASK);
      OnAccessInterface();
      break;
    case IDC_NEWZ_B_ADDRESS:
      CopyUnlessEdited(IDC_NEWZ_B_ADDRESS, IDC_NEWZ_IPSEC_ADDRESS, IpsecAddress);
      OnAccessInterface();
      break;
    case IDC_NEWZ_B_MASK:
      CopyUnlessEdited(IDC_NEWZ_B_MASK, IDC_NEWZ_IPSEC_MASK, IpsecMask);
      OnAccessInterface();
      break;
    case IDC_NEWZ_ADMIN_ADDRESS:
      CopyUnlessEdited(IDC_NEWZ_ADMIN_ADDRESS, IDC_NEWZ_AUDIT_ADDRESS, AuditAddress);
      CopyUnlessEdited(IDC_NEWZ_ADMIN_ADDRESS, IDC_NEWZ_SUPERVISION_ADDRESS, SupervisionAddress);
      break;
    case IDC_NEWZ_ADMIN_MASK:
      CopyUnlessEdited(IDC_NEWZ_ADMIN_MASK, IDC_NEWZ_AUDIT_MASK, AuditMask);
      CopyUnlessEdited(IDC_NEWZ_ADMIN_MASK, IDC_NEWZ_SUPERVISION_MASK, SupervisionMask);
      break;
    default: break;
  }
}

// The dialog works on m_vlans directly; OnOK hands the result to the device once that exists.
void CNewZephDialog::OnVlanReport() { CDevicesVlanDialog(0, nullptr, 0, &m_vlans, this).DoModal(); }

// The order matters. The administration address and mask are read before the gateway is checked
// against them, and the smart card radio before the block that depends on it.
void CNewZephDialog::DoDataExchange(DataExchange& dx) {
  ui::DDX_Text(dx, IDC_NEWZ_NAME, m_name);
  if (dx.m_bSaveAndValidate) {
    // The limit applies to the text with its outer blanks; trimming follows, so a name made of
    // blanks ends up empty and is refused.
    ui::DDV_MaxChars(dx, m_name, 32);
    m_name = nbx::text::trim(m_name);
    if (m_name.empty()) {
      SheetsText::message(IDS_NEWZ_ENTER_NAME, ui::kMbIconWarning);
      dx.Fail();
    }
  }
  DDX_IpAddress(dx, IDC_NEWZ_A_ADDRESS, m_aAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_NEWZ_A_MASK, m_aMask, kIpIsMask);
  DDX_IpAddress(dx, IDC_NEWZ_B_ADDRESS, m_bAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_NEWZ_B_MASK, m_bMask, kIpIsMask);
  ui::DDX_Check(dx, IDC_NEWZ_PROMISCUOUS, m_promiscuous);
  DDX_IpAddress(dx, IDC_NEWZ_IPSEC_ADDRESS, m_ipsecAddress, kIpIsAddress);
  // The IPsec mask may stay empty: no mask.
  dx.PrepareEditCtrl(IDC_NEWZ_IPSEC_MASK);
  if (!dx.m_bSaveAndValidate) {
    // A zero mask is shown as an empty field rather than as an address, matching the way an empty
    // field is read back as zero.
    SetDlgItemText(IDC_NEWZ_IPSEC_MASK, m_ipsecMask ? FormatIpAddress(m_ipsecMask) : std::string());
  } else {
    const std::string text = nbx::text::trim(GetDlgItemText(IDC_NEWZ_IPSEC_MASK));
    if (text.empty())
      m_ipsecMask = 0;
    else
      DDV_IpAddressText(dx, text, kIpIsMask, m_ipsecMask);
  }
  DDX_IpAddress(dx, IDC_NEWZ_ADMIN_ADDRESS, m_adminAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_NEWZ_ADMIN_MASK, m_adminMask, kIpIsMask);
  DDX_IpAddress(dx, IDC_NEWZ_AUDIT_ADDRESS, m_auditAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_NEWZ_AUDIT_MASK, m_auditMask, kIpIsMask);
  DDX_IpAddress(dx, IDC_NEWZ_SUPERVISION_ADDRESS, m_supervisionAddress, kIpIsAddress);
  DDX_IpAddress(dx, IDC_NEWZ_SUPERVISION_MASK, m_supervisionMask, kIpIsMask);
  ui::DDX_Check(dx, IDC_NEWZ_SMART_CARD, m_bySmartCard);
  ui::DDX_Check(dx, IDC_NEWZ_DES3, m_des3);
  ui::DDX_Check(dx, IDC_NEWZ_AES, m_aes);
  ui::DDX_Check(dx, IDC_NEWZ_FULL_AES, m_fullAes);
  // Without a card these controls are hidden, so they are neither filled nor checked, and the
  // members keep their earlier values.
  if (!IsMorlFamily() && m_bySmartCard) {
    ui::DDX_Check(dx, IDC_NEWZ_GENERATE_NOW, m_generateNow);
    // The access interface is coded as 1 for A and 2 for B.
    if (dx.m_bSaveAndValidate) m_accessInterface = IsDlgButtonChecked(IDC_NEWZ_ACCESS_A) ? 1 : 2;
    ExchangeManagerAndGateway(dx, m_managerAddress, m_gateway, m_adminAddress, m_adminMask, nullptr);
  }
  ui::DDX_Check(dx, IDC_NEWZ_MORL_PLUS, m_morlPlus);
}

// Runs all checks before the device is created, so a refusal leaves the dialog open with nothing
// to undo.
void CNewZephDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (!CQuendalDocument::CheckDeviceNameUnique(nullptr, m_name)) return;
  if (!CQuendalDocument::CheckDeviceAddressUnique(nullptr, m_aAddress, 0)) return;
  // A promiscuous device has the same address on both sides, so B is neither looked up again nor
  // compared with A.
  if (!m_promiscuous) {
    if (!CQuendalDocument::CheckDeviceAddressUnique(nullptr, m_bAddress, 0)) return;
    if ((m_aAddress & m_aMask) == (m_bAddress & m_bMask)) {
      SheetsText::message(IDS_NEWZ_AB_SAME_SUBNET, ui::kMbIconError);
      return;
    }
  }
  if (!CQuendalDocument::CheckDeviceAddressUnique(nullptr, m_ipsecAddress, 0)) return;
  for (std::uint32_t a : {m_adminAddress, m_auditAddress, m_supervisionAddress})
    if (!CQuendalDocument::CheckDeviceAddressUnique(nullptr, a, 1)) return;

  // The supervision pair comes before the audit pair here, and a swap would still compile.
  CZephDevice* device = CZephDevice::Create(m_name, m_model, m_aAddress, m_aMask, m_bAddress, m_bMask, m_ipsecAddress,
                                            m_ipsecMask, m_adminAddress, m_adminMask, m_supervisionAddress,
                                            m_supervisionMask, m_auditAddress, m_auditMask, m_managerAddress,
                                            m_gateway, m_accessInterface);
  if (!device) return;
  device->SetPersoMode(m_bySmartCard);
  if (IsDlgButtonChecked(IDC_NEWZ_DES3)) device->SetDes3Cryptography();
  if (IsDlgButtonChecked(IDC_NEWZ_AES)) device->SetAesCryptography();
  if (IsDlgButtonChecked(IDC_NEWZ_FULL_AES)) device->SetFullAesCryptography();

  bool cardWritten = false;
  // A failed card is reported with its error number, but the device is still kept and placed, just
  // without a slot.
  if (m_generateNow) {
    const int error =
        device->Install(0, m_ipsecAddress, m_ipsecMask, m_gateway, m_accessInterface, m_managerAddress);
    if (error) {
      SheetsText::message(IDS_NEWZ_CARD_FAILED, ui::kMbIconError, {std::to_string(error)});
    } else {
      // The slot number is set first, then the resources of that slot are prepared.
      device->SetSlotNumber(0);
      device->InitSlotResources();
      SheetsText::message(IDS_NEWZ_FOLLOW_READER, ui::kMbIconInformation);
      cardWritten = true;
    }
  } else {
    // Without a new card, the base keys may already be present in a slot. The first slot that
    // answers 1 is used; if none does, the device is created without slot resources.
    for (int slot = 0; slot < GetCryptoSlotCount(); ++slot)
      if (device->LookUpBaseKeys(slot) == 1) {
        device->InitSlotResources();
        break;
      }
  }
  device->SetVlans(m_vlans);
  device->SetMorlPlusMode(m_morlPlus);
  // MORL Plus implies Full AES. This has to follow the radio settings above, as it overrides them.
  if (m_morlPlus) device->SetFullAesCryptography();

  // The device belongs to this method until the callback accepts it. A missing or refusing
  // callback means it is deleted here and the dialog stays open.
  if (!m_placement || !m_placement(device)) {
    CVpnObject::Delete(device);
    return;
  }
  // Journalled after placement, so a refused device leaves no entry.
  JournalCreateDevice(device);
  // Only a card actually written is journalled.
  if (cardWritten) JournalCreateSmartCard(device);
  EndDialog(ui::kIdOk);
}

// ---- the installation smart card dialog

CGenerateKV9ZephDialog::CGenerateKV9ZephDialog(CZephDevice* device, QWidget* parent)
    : Dialog(IDD_GENERATE_SMART_CARD, parent),
      m_device(device),
      m_gateway(device->GetGatewayToManager()),
      m_managerAddress(device->GetManagerAddress()),
      m_accessInterface(device->GetInterfaceToManager()) {
  using namespace ui::layout;
  // Reuses the control ids of the new device dialog, which lets both share the manager and gateway
  // exchange. Name and administration fields are for display. The device is held by pointer and
  // read again on OK, so it must outlive the dialog.
  build(*this, "Generate smart card",
        column({
            form({field("Name:", edit(IDC_NEWZ_NAME, kReadOnly))}),
            group("Administration Interface", {form({field("IP Address:", edit(IDC_NEWZ_ADMIN_ADDRESS, kReadOnly)),
                                                     field("Mask:", edit(IDC_NEWZ_ADMIN_MASK, kReadOnly))})}),
            group("Manager", {form({field("IP Address:", combo(IDC_NEWZ_MANAGER)),
                                    field("Gateway:\n(optional)", edit(IDC_NEWZ_GATEWAY).limit(15))}),
                              row({label("Access with interface:"), radio(IDC_NEWZ_ACCESS_A, "&A"),
                                   radio(IDC_NEWZ_ACCESS_B, "&B"), stretch()})}),
            row({stretch(), button(ui::kIdOk, "Generate", kDefault), button(ui::kIdCancel, "Close")}),
        }));
  if (auto* combo = item<QComboBox>(IDC_NEWZ_MANAGER)) combo->setEditable(true);
}

bool CGenerateKV9ZephDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillManagerAddresses(*this, IDC_NEWZ_MANAGER);
  // Follows the filling of the list for the same reason as in the new device dialog: the added
  // items would change the text.
  SetDlgItemText(IDC_NEWZ_MANAGER, FormatIpAddress(m_managerAddress));
  return true;
}

void CGenerateKV9ZephDialog::DoDataExchange(DataExchange& dx) {
  std::string name = m_device->GetName() ? m_device->GetName() : "";
  std::uint32_t adminAddress = m_device->GetAdminAddress(), adminMask = m_device->GetAdminMask();
  // Name and administration values are never read back; the gateway is checked against what the
  // device itself holds.
  if (!dx.m_bSaveAndValidate) {
    ui::DDX_Text(dx, IDC_NEWZ_NAME, name);
    SetDlgItemText(IDC_NEWZ_ADMIN_ADDRESS, FormatIpAddress(adminAddress));
    SetDlgItemText(IDC_NEWZ_ADMIN_MASK, FormatIpAddress(adminMask));
    CheckOnly(*this, m_accessInterface == 1 ? IDC_NEWZ_ACCESS_A : IDC_NEWZ_ACCESS_B,
              {IDC_NEWZ_ACCESS_A, IDC_NEWZ_ACCESS_B});
  } else {
    m_accessInterface = IsDlgButtonChecked(IDC_NEWZ_ACCESS_A) ? 1 : 2;
  }
  const std::string shown = m_gateway ? FormatIpAddress(m_gateway) : std::string();
  // The stored gateway is written to the edit on the first exchange alone; later ones keep the
  // operator's text.
  ExchangeManagerAndGateway(dx, m_managerAddress, m_gateway, adminAddress, adminMask,
                            m_firstExchange ? &shown : nullptr);
  m_firstExchange = 0;
}

void CGenerateKV9ZephDialog::OnOK() {
  if (!UpdateData(true)) return;
  const int error = m_device->Install(0, m_device->GetIpsecAddress(), m_device->GetIpsecMask(), m_gateway,
                                      m_accessInterface, m_managerAddress);
  // After a failed write the slot steps below are skipped and no card is journalled.
  if (error) {
    SheetsText::message(IDS_NEWZ_CARD_FAILED, ui::kMbIconError, {std::to_string(error)});
    EndDialog(ui::kIdOk);
    return;
  }
  m_device->SetSlotNumber(0);
  m_device->InitSlotResources();
  // Zero means no key number is pending. Otherwise the number becomes both the base key identifier
  // of the slot set above and the administration address. It is cleared last, so a refused
  // identifier leaves it pending and the dialog open.
  if (const auto pending = static_cast<std::uint32_t>(m_device->GetPendingKeyNumber())) {
    if (!m_device->SetBaseKeyIdentifier(m_device->GetSlotNumber(), pending)) return;
    m_device->SetAdminAddress(pending);
    m_device->SetPendingKeyNumber(0);
  }
  SheetsText::message(IDS_NEWZ_FOLLOW_READER, ui::kMbIconInformation);
  JournalCreateSmartCard(m_device);
  EndDialog(ui::kIdOk);
}
