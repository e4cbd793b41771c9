/*
 * Implements the property sheet of a system and registers the system and domain sheets with the
 * model. The constructor copies the system's values into the pages, and the pages exchange those
 * copies with their controls, so edits do not touch the system at first. ApplyChanges() gathers
 * the copies into one SystemApply and hands it to ApplySystem(), then brings the sheet in line
 * with the result. Sheets are opened through factories registered by name, which have to be
 * installed first.
 */
#include "sheetsdlg/systemsheet.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include "app/addressddx.h"
#include "model/system.h"
#include "model/ui/portlistbox.h"
#include "platform/ui/layout.h"
#include "sheets/resource.h"
#include "securityradios.h"
#include "sheetsdlg/advancedsheets.h"
#include "sheetsdlg/domainsheet.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;
using namespace nbx::ui::layout;

namespace {
// The index links three lists: these ids, the captions in the security page and kRadioLevels. A
// change of order in one must be made in all of them.
const int kSystemRadios[5] = {IDC_SYSTEM_TUNNEL_AES, IDC_SYSTEM_TUNNEL_DES3, IDC_SYSTEM_TRANSPORT_AES,
                              IDC_SYSTEM_TRANSPORT_DES3, IDC_SYSTEM_FORWARD};
}  // namespace

// ---- Network

CVpnSystemPropertyPage_Network::CVpnSystemPropertyPage_Network() : _CScrollDialog(IDD_SYSTEM_NETWORK_PAGE) {
  // The handler below takes a change of text as an edit by the user and marks the page modified,
  // so filling the fields from code must not set it off.
  SetEditChangeOnSetText(false);
  build(*this, "Network",
        fixed(212, 110,
              {icon(0, "computer").at(7, 7, 20, 20), label("Specify system network parameters").at(36, 13, 170, 8),
               group("Network Parameters", {}).at(7, 36, 198, 60), label("Address:").at(17, 54, 40, 8),
               ipAddress(IDC_SYSTEM_ADDRESS).at(62, 52, 100, 12), label("Mask:").at(17, 74, 40, 8),
               ipAddress(IDC_SYSTEM_MASK).at(62, 72, 100, 12)}));
  for (int id : {IDC_SYSTEM_ADDRESS, IDC_SYSTEM_MASK})
    on(id, nbx::ui::kEnChange, [this] {
      SetModified(true);
      m_addressChanged = 1;
    });
}

bool CVpnSystemPropertyPage_Network::OnInitDialog() {
  m_subnet = m_mask == 0xFFFFFFFFu ? 0 : 1;
  _CScrollDialog::OnInitDialog();
  // A single host has only one possible mask, so there is nothing to edit.
  if (!m_subnet) EnableDlgItem(IDC_SYSTEM_MASK, false);
  return true;
}

void CVpnSystemPropertyPage_Network::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  DDX_IpAddress(dx, IDC_SYSTEM_ADDRESS, m_address, kIpIsAddress);
  // The mask is checked by kind: a subnet's mask must not be all ones, a single host's must be.
  DDX_IpAddress(dx, IDC_SYSTEM_MASK, m_mask, m_subnet ? kIpIsMask | kIpMaskNotAllOnes : kIpIsMask | kIpMaskAllOnes);
}

// ---- Security

CVpnSystemPropertyPage_Security::CVpnSystemPropertyPage_Security() : _CScrollDialog(IDD_SYSTEM_SECURITY_PAGE) {
  static const char* const captions[5] = {"  Tunnel AES", "  Tunnel DES3", "  Transport AES", "  Transport DES3 ",
                                          "  Forward"};
  std::vector<Item> items{label("Specify the minimal security algorithm enforced for this system", kWordWrap).at(7, 7, 198, 16),
                          group("Minimal security policy", {}).at(7, 28, 198, 90)};
  // The rows are 14 units apart, from 42 to 98. The last one ends at 108, inside the group, which
  // reaches down to 118.
  for (int i = 0; i < 5; ++i) items.push_back(radio(kSystemRadios[i], captions[i]).at(20, 42 + 14 * i, 150, 10));
  build(*this, "Security", fixed(212, 125, std::move(items)));
  // The chosen level is compared with m_code, so going back to the stored level takes the modified
  // mark away again. The index is captured by value because the loop variable is gone when the
  // handler runs.
  for (int i = 0; i < 5; ++i) onCommand(kSystemRadios[i], [this, i] { SetModified(kRadioLevels[i] != m_code); });
}

void CVpnSystemPropertyPage_Security::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  DDX_SecurityRadios(dx, kSystemRadios, m_allowed, m_code);
}

// ---- Ports

CVpnSystemPropertyPage_Ports::CVpnSystemPropertyPage_Ports() : _CScrollDialog(IDD_SYSTEM_PORTS_PAGE) {
  build(*this, "Ports",
        fixed(212, 150,
              {label("Specify the UDP/TCP destination ports which are allowed or forbidden for this system", kWordWrap)
                   .at(7, 7, 198, 16),
               label("Available ports:").at(7, 28, 80, 8), listBox(IDC_SYSTEM_AVAILABLE_PORTS, kMultiSelect).at(7, 38, 80, 104),
               button(IDC_SYSTEM_ADD_PORTS, "Add &port(s) >>").at(91, 60, 30, 14),
               button(IDC_SYSTEM_REMOVE_PORTS, "Remove").at(91, 80, 30, 14),
               combo(IDC_SYSTEM_PORTS_MODE).items({"Forbidden ports", "Allowed ports"}).at(125, 24, 80, 13),
               listBox(IDC_SYSTEM_PORTS, kMultiSelect).at(125, 38, 80, 104)}));
  onCommand(IDC_SYSTEM_ADD_PORTS, [this] { OnAdd(); });
  on(IDC_SYSTEM_AVAILABLE_PORTS, nbx::ui::kLbnDblClk, [this] { OnAdd(); });
  onCommand(IDC_SYSTEM_REMOVE_PORTS, [this] { OnRemove(); });
  for (int id : {IDC_SYSTEM_AVAILABLE_PORTS, IDC_SYSTEM_PORTS}) on(id, nbx::ui::kLbnSelChange, [this] { EnableButtons(); });
  // The page's modified mark and m_portsChanged are separate: ApplyChanges() passes on both, the
  // first merged with the marks of the other pages.
  on(IDC_SYSTEM_PORTS_MODE, nbx::ui::kCbnSelChange, [this] {
    SetModified(true);
    m_portsChanged = 1;
  });
}

bool CVpnSystemPropertyPage_Ports::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  // Sorting is switched on before the lists are filled, so ports added later also fall into their
  // sorted place.
  for (int id : {IDC_SYSTEM_AVAILABLE_PORTS, IDC_SYSTEM_PORTS}) item<QListWidget>(id)->setSortingEnabled(true);
  FillServicesListBox(item<QListWidget>(IDC_SYSTEM_AVAILABLE_PORTS));
  EnableButtons();
  return true;
}

void CVpnSystemPropertyPage_Ports::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  // The mode is the index in the combo box: 0 for forbidden ports, 1 for allowed ports.
  nbx::ui::DDX_CBIndex(dx, IDC_SYSTEM_PORTS_MODE, m_mode);
  ExchangePortsListBox(dx, IDC_SYSTEM_PORTS, m_ports);
}

// Each button depends on a selection in its own list. This has to run whenever a selection may
// have changed, including after items are deleted.
void CVpnSystemPropertyPage_Ports::EnableButtons() {
  EnableDlgItem(IDC_SYSTEM_ADD_PORTS, !item<QListWidget>(IDC_SYSTEM_AVAILABLE_PORTS)->selectedItems().isEmpty());
  EnableDlgItem(IDC_SYSTEM_REMOVE_PORTS, !item<QListWidget>(IDC_SYSTEM_PORTS)->selectedItems().isEmpty());
}

void CVpnSystemPropertyPage_Ports::OnAdd() {
  if (CopySelectedItems(item<QListWidget>(IDC_SYSTEM_PORTS), item<QListWidget>(IDC_SYSTEM_AVAILABLE_PORTS)) > 0)
    SetModified(true);
  m_portsChanged = 1;
}

void CVpnSystemPropertyPage_Ports::OnRemove() {
  if (DeleteSelectedItems(item<QListWidget>(IDC_SYSTEM_PORTS)) > 0) SetModified(true);
  m_portsChanged = 1;
  EnableButtons();
  // Disabling the Remove button can leave the page without a focus widget; the keyboard then
  // continues in the list of available ports.
  if (!focusWidget()) item<QListWidget>(IDC_SYSTEM_AVAILABLE_PORTS)->setFocus();
}

// ---- the sheet

namespace {
std::string systemCaption(CVpnSystem* s) {
  return SheetsText::format(IDS_SHEETS_OBJECT_CAPTION, {s->GetTypeName(), s->GetName() ? s->GetName() : ""});
}
}  // namespace

// The system pointer is kept for the sheet's whole life and used even in the destructor, so the
// system must outlive the sheet.
CVpnSystemPropertySheet::CVpnSystemPropertySheet(CVpnSystem* system, std::uint16_t allowed, QWidget* parent,
                                                 int startPage)
    : CModelessObjectSheet<CResizablePropertySheet>(system, systemCaption(system), parent, startPage), m_system(system) {
  AddPage(&m_networkPage);
  AddPage(&m_securityPage);
  AddPage(&m_rolesPage);
  AddPage(&m_portsPage);
  AddPage(&m_passThruPage);
  AddPage(&m_commentsPage);
  m_networkPage.m_address = system->GetAddress();
  m_networkPage.m_mask = system->GetRawMask();
  m_securityPage.m_allowed = allowed;
  m_securityPage.m_code = system->GetMinimalSecurity();
  // The page works on its own port list, so adding and removing ports leaves the system's filter
  // alone until the changes are applied.
  CopyPortList(m_portsPage.m_ports, system->GetPortFilter());
  // The list's allowed flag serves directly as the combo index, which is why "Forbidden ports"
  // must stay the first entry.
  m_portsPage.m_mode = m_portsPage.m_ports.allowed;
  m_rolesPage.SetHost(system);
  m_rolesPage.SetRoles(system->GetRoles());
  m_passThruPage.SetSystem(system);
  m_commentsPage.m_comments = system->GetComments();
}

CVpnSystemPropertySheet::~CVpnSystemPropertySheet() {
  // The advanced sheet belongs to this one and goes with it; deleting a null pointer does nothing.
  delete m_advanced;
  if (m_system->GetPropertySheet() == this) m_system->SetPropertySheet(nullptr);
}

bool CVpnSystemPropertySheet::OnInitDialog() {
  CResizablePropertySheet::OnInitDialog();
  // Taken before the resize, so that the window can then be moved to where the corner of its
  // client area was.
  const QPoint client = mapToGlobal(QPoint(0, 0));
  resize(370, 360);
  move(client);
  if (QPushButton* ok = button(nbx::ui::kIdOk)) {
    m_advancedButton = new QPushButton(QString::fromStdString(SheetsText::text(IDS_SHEETS_ADVANCED)), ok->parentWidget());
    addControl(IDC_SHEET_ADVANCED, m_advancedButton);
    // Qt makes push buttons in a dialog auto-default, so with the focus on it this button would
    // take the Enter key over from OK.
    m_advancedButton->setAutoDefault(false);
    m_advancedButton->setMinimumSize(ok->sizeHint());
    // Position 0 puts the button in front of the others in the row that holds OK.
    if (auto* box = qobject_cast<QBoxLayout*>(ok->parentWidget()->layout())) box->insertWidget(0, m_advancedButton);
    m_advancedButton->setVisible(HasAdvancedRoles(m_system->GetRoles()));
  }
  onCommand(IDC_SHEET_ADVANCED, [this] { OnAdvanced(); });
  SetActivePage(&m_networkPage);
  return false;
}

// The address of m_advanced is passed, not its value, because this sheet later refreshes and
// deletes the advanced sheet through that pointer.
void CVpnSystemPropertySheet::OnAdvanced() { OpenHostAdvancedSheet(m_system, &m_advanced); }

// Only the loading direction does anything here; on saving, the values are collected from the
// pages by ApplyChanges().
void CVpnSystemPropertySheet::DoDataExchange(DataExchange& dx) {
  if (dx.m_bSaveAndValidate) return;
  m_passThruPage.DropGone();
  // A page has no controls to refresh until its window has been created.
  if (nbx::ui::PropertyPage* page = GetActivePage(); page && page->IsWindowCreated()) page->UpdateData(false);
  if (m_advanced) m_advanced->UpdateData(false);
}

// Reads the members of the pages, not their controls, so the pages must have saved their contents
// before. Returns 1 when the system took the changes and 0 when it did not; in that case the pages
// keep their pending edits.
int CVpnSystemPropertySheet::ApplyChanges() {
  SystemApply v;
  v.pagesModified = m_networkPage.IsModified() | m_securityPage.IsModified() | m_portsPage.IsModified() |
                    m_rolesPage.IsModified() | m_commentsPage.IsModified() | m_passThruPage.IsModified();
  v.address = m_networkPage.m_address;
  v.mask = m_networkPage.m_mask;
  v.addressChanged = m_networkPage.m_addressChanged;
  v.security = m_securityPage.m_code;
  v.ports = m_portsPage.m_ports;
  v.portsMode = m_portsPage.m_mode;
  v.portsChanged = m_portsPage.m_portsChanged;
  v.rolesModified = m_rolesPage.IsModified();
  v.roles = m_rolesPage.GetRoles();
  v.passAdd = m_passThruPage.m_add;
  v.passRemove = m_passThruPage.m_remove;
  v.comment = m_commentsPage.m_comments;
  // The sheet passes itself along so that messages can be shown through its Message() and
  // MessageText(), which disable it meanwhile.
  const SystemApplyResult r = ApplySystem(*m_system, v, *this);
  if (r.noRole) setFocus(Qt::OtherFocusReason);
  if (!r.applied) return 0;
  m_modifiedResult = r.modified;
  // The pending additions and removals are now in the system. If kept, the next apply would hand
  // them over a second time.
  m_passThruPage.ForgetChanges();
  // Asked of the system again, because the apply may have changed its roles. If none with advanced
  // settings is left, the button is hidden and an open advanced sheet is closed.
  const bool advanced = HasAdvancedRoles(m_system->GetRoles());
  if (m_advancedButton) m_advancedButton->setVisible(advanced);
  if (!advanced && m_advanced) {
    delete m_advanced;
    // Reset because DoDataExchange() and the destructor still use the pointer.
    m_advanced = nullptr;
  }
  m_applied = 1;
  return 1;
}

int CVpnSystemPropertySheet::Message(const char* module, unsigned id, unsigned type,
                                     const std::vector<std::string>& args) {
  return ::ShowSheetMessage(*this, module, id, type, args);
}

int CVpnSystemPropertySheet::MessageText(const std::string& text, unsigned type) { return ShowSheetText(*this, text, type); }

// ---- registration with the model

namespace {
// One factory body for both kinds of sheet, in the signature the model expects; the third argument
// is not used. An object of the wrong type opens nothing. The result is 0 on every path, so it
// does not tell the caller whether a sheet was opened.
template <class Sheet, class Object>
int openSheet(CXelObject* object, int allowedSecurityTypes, int, int startPage) {
  auto* typed = dynamic_cast<Object*>(object);
  if (!typed) return 0;
  auto* sheet = new Sheet(typed, static_cast<std::uint16_t>(allowedSecurityTypes), nullptr, startPage);
  // The domain sheet needs its m_copy, and one without it is deleted unopened. The test is made at
  // compile time, so the system sheet does not need such a member.
  if constexpr (std::is_same_v<Sheet, CVpnDomainPropertySheet>)
    if (!sheet->m_copy) {
      delete sheet;
      return 0;
    }
  // Only a sheet that failed to open is deleted here; an open one outlives this call.
  if (!sheet->Open()) delete sheet;
  return 0;
}
}  // namespace

// The names are the keys by which the factories are registered. They must match those in
// UninstallServerRoleSheets(), which sets the same entries to null, so a sheet added here has to
// be added there as well.
void InstallServerRoleSheets() {
  RegisterPropertySheetFactory("CVpnSystemPropertySheet", openSheet<CVpnSystemPropertySheet, CVpnSystem>);
  RegisterPropertySheetFactory("CVpnDomainPropertySheet", openSheet<CVpnDomainPropertySheet, CVpnDomain>);
}

void UninstallServerRoleSheets() {
  RegisterPropertySheetFactory("CVpnSystemPropertySheet", nullptr);
  RegisterPropertySheetFactory("CVpnDomainPropertySheet", nullptr);
}
