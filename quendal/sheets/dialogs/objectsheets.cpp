/*
 * Shows and applies the properties of managers and of QUILC groups. A sheet's constructor copies
 * the object's values into its pages, the pages exchange them with the controls, and ApplyChanges
 * checks rights and values before writing them back. It takes journal parameters before and after
 * the write, records the change and marks the document modified. The sheets are reached through
 * factories registered by name, and devices affected by a change are marked for update.
 */
#include "sheetsdlg/objectsheets.h"

#include <functional>

#include "app/accessors.h"
#include "app/addressddx.h"
#include "app/helpers.h"
#include "app/rights.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/clients.h"
#include "model/manager.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/layout.h"
#include "qjournal/writers.h"
#include "sheets/resource.h"
#include "sheetsdlg/newclientdialogs.h"
#include "objectsheetsupport.h"
#include "sheetsdlg/clientsheets.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

namespace ui = nbx::ui;
using ui::DataExchange;

namespace {

// Asked for when a QUILC group is applied, not when its sheet is opened.
constexpr int kRightQuilGroup = 58;

// The rights and refusals of a manager's kind: its properties, then its address.
struct ManagerRights {
  // The first right is needed for any apply; the address right is needed in addition when the
  // address field was touched.
  int right, addressRight;
  unsigned refusal, addressRefusal;
};
// A manager that is neither a submanager nor a YRT is treated as the root manager.
ManagerRights RightsOf(const CVpnBaseManager& m) {
  if (m.IsSubManager()) return {61, 66, IDS_MGR_SUB_RIGHT, IDS_MGR_SUB_ADDRESS_RIGHT};
  if (m.IsYrt()) return {62, 67, IDS_MGR_YRT_RIGHT, IDS_MGR_YRT_ADDRESS_RIGHT};
  return {60, 65, IDS_MGR_ROOT_RIGHT, IDS_MGR_ROOT_ADDRESS_RIGHT};
}

}  // namespace

std::string ObjectSheetCaption(CVpnObject& o) {
  return SheetsText::format(IDS_SHEETS_OBJECT_CAPTION, {o.GetTypeName(), o.GetName() ? o.GetName() : ""});
}

// Without an open document this does nothing.
void UpdateItemsAndMarkModified(CVpnObject* object) {
  if (CQuendalDocument* doc = GetAppDocument()) {
    doc->UpdateObjectItems(object, 1, nullptr);
    doc->SetModifiedFlag(1);
  }
}

// The names are the keys under which the sheets are looked up. UninstallObjectSheets repeats the
// same four, so a sheet added here must be added there too.
void InstallObjectSheets() {
  RegisterPropertySheetFactory("CVpnManagerPropertySheet", OpenObjectSheet<CVpnManagerPropertySheet, CVpnBaseManager>);
  RegisterPropertySheetFactory("CVpnQuilGroupPropertySheet", OpenObjectSheet<CVpnQuilPropertySheet, CVpnQuilGroup>);
  RegisterPropertySheetFactory("CVpnClientPropertySheet", OpenObjectSheet<CVpnClientPropertySheet, CVpnClient>);
  RegisterPropertySheetFactory("CVpnClientGroupPropertySheet",
                               OpenObjectSheet<CVpnClientGroupPropertySheet, CVpnClientGroup>);
}

void UninstallObjectSheets() {
  for (const char* key : {"CVpnManagerPropertySheet", "CVpnQuilGroupPropertySheet", "CVpnClientPropertySheet",
                          "CVpnClientGroupPropertySheet"})
    RegisterPropertySheetFactory(key, nullptr);
}

// ---- the manager sheet

CVpnManagerPropertyPage_Network::CVpnManagerPropertyPage_Network() : _CPropertyPageEx(IDD_MANAGER_NETWORK_PAGE) {
  using namespace ui::layout;
  build(*this, "Network",
        column({row({icon(0, "information"), label(IDC_MGRNET_TITLE, "VPN/Manager network parameters"), stretch()}),
                group("Network Parameters", {form({field("Address:", edit(IDC_MGRNET_ADDRESS).limit(15))})}), stretch()}));
  // The flag records that the field was touched, not that the value differs: typing a digit and
  // deleting it again still makes ApplyChanges ask for the address right.
  on(IDC_MGRNET_ADDRESS, ui::kEnChange, [this] {
    SetModified(true);
    m_addressChanged = 1;
  });
}

bool CVpnManagerPropertyPage_Network::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  if (m_yrt) SetDlgItemText(IDC_MGRNET_TITLE, SheetsText::text(IDS_MGR_YRT_NETWORK));
  return true;
}

void CVpnManagerPropertyPage_Network::DoDataExchange(DataExchange& dx) {
  DDX_IpAddress(dx, IDC_MGRNET_ADDRESS, m_address, kIpIsAddress);
}

CVpnManagerPropertyPage_Parameters::CVpnManagerPropertyPage_Parameters()
    : _CPropertyPageEx(IDD_MANAGER_PARAMETERS_PAGE) {
  using namespace ui::layout;
  build(*this, "Parameters",
        column({group(IDC_MGRPAR_LOCAL_GROUP, "Local communication parameters",
                      {form({field("Acknowledgement timeout:", row({edit(IDC_MGRPAR_ACK_TIMEOUT), label("seconds")})),
                             field("Number of attempts:", edit(IDC_MGRPAR_ATTEMPTS))})}),
                group(IDC_MGRPAR_SECURIZED_GROUP, "Administration securization option",
                      {check(IDC_MGRPAR_SECURIZED, "Securized")}),
                stretch()}));
  on(IDC_MGRPAR_ACK_TIMEOUT, ui::kEnChange, [this] { SetModified(true); });
  on(IDC_MGRPAR_ATTEMPTS, ui::kEnChange, [this] { SetModified(true); });
  onCommand(IDC_MGRPAR_SECURIZED, [this] { SetModified(true); });
}

bool CVpnManagerPropertyPage_Parameters::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  // Hidden for every kind; the flag still goes through the exchange.
  ShowDlgItem(IDC_MGRPAR_SECURIZED_GROUP, false);
  ShowDlgItem(IDC_MGRPAR_SECURIZED, false);
  return true;
}

// The timeout must lie in 5 to 1000 seconds and the attempts in 1 to 100, both ends included. Each
// range check directly follows its own field, so that a refusal points to the right control.
void CVpnManagerPropertyPage_Parameters::DoDataExchange(DataExchange& dx) {
  ui::DDX_Text(dx, IDC_MGRPAR_ACK_TIMEOUT, m_ackTimeout);
  ui::DDV_MinMaxInt(dx, m_ackTimeout, 5, 1000);
  ui::DDX_Text(dx, IDC_MGRPAR_ATTEMPTS, m_attempts);
  ui::DDV_MinMaxInt(dx, m_attempts, 1, 100);
  ui::DDX_Check(dx, IDC_MGRPAR_SECURIZED, m_securized);
}

// The pages are members of the sheet and are filled here, before their windows exchange data. The
// manager is kept by pointer and written by ApplyChanges.
CVpnManagerPropertySheet::CVpnManagerPropertySheet(CVpnBaseManager* manager, QWidget* parent, int startPage)
    : CModelessObjectSheet(manager, ObjectSheetCaption(*manager), parent, startPage), m_manager(manager) {
  AddPage(&m_networkPage);
  AddPage(&m_parametersPage);
  AddPage(&m_commentsPage);
  m_networkPage.m_address = manager->GetAddress();
  m_networkPage.m_subManager = manager->IsSubManager();
  m_networkPage.m_yrt = manager->IsYrt();
  m_parametersPage.m_ackTimeout = static_cast<int>(manager->GetAcknowledgementTimeout());
  m_parametersPage.m_attempts = static_cast<int>(manager->GetNumberOfAttempts());
  m_parametersPage.m_yrt = manager->IsYrt();
  m_parametersPage.m_securized = manager->IsSecurized();
  manager->GetComments(m_commentsPage.m_comments);
}

// A refusal names the current user's login in the message, so callers just stop.
bool CVpnManagerPropertySheet::Granted(int right, unsigned refusal) {
  if (GetCurrentUserCommandRights(right)) return true;
  ::ShowSheetMessage(*this, kSheetsStrings, refusal, ui::kMbIconWarning, {GetCurrentUserLogin()});
  return false;
}

// Returns 0 if a check or right refuses, with the manager unchanged, and 1 once the values are
// written.
int CVpnManagerPropertySheet::ApplyChanges() {
  CVpnBaseManager& m = *m_manager;
  const std::uint32_t oldAddress = m.GetAddress(), address = m_networkPage.m_address;
  CParamsList before, after;
  // Must be taken before the first setter, or the journal would compare the new values with
  // themselves.
  GetManagerJournalParams(&m, &before);
  // Each kind of manager has its own uniqueness check. The root manager skips it when the address
  // is unchanged.
  int unique;
  if (m.IsSubManager())
    unique = CQuendalDocument::CheckManagerAddressUniqueForSubManager(dynamic_cast<CVpnSubManager*>(&m), address);
  else if (m.IsYrt())
    unique = CQuendalDocument::CheckYrtAddressUnique(dynamic_cast<CVpnYrt*>(&m), address);
  else
    unique = address == oldAddress || CQuendalDocument::CheckManagerAddressUnique(address);
  if (!unique) return 0;
  const ManagerRights rights = RightsOf(m);
  if (!Granted(rights.right, rights.refusal)) return 0;
  // Both rights are decided before anything is written.
  const bool addressChanged = m_networkPage.m_addressChanged == 1;
  if (addressChanged && !Granted(rights.addressRight, rights.addressRefusal)) return 0;
  m.SetComments(m_commentsPage.m_comments);
  if (addressChanged) MarkAllDevicesToUpdate();
  // Remembered before the address changes, because the new address may decide whether this manager
  // is the local workstation. If it was local and no longer is, the local manager is cleared
  // below.
  const bool wasLocal = m.IsThisWorkstation();
  m.SetAddress(address);
  m.SetAcknowledgementTimeout(static_cast<std::uint32_t>(m_parametersPage.m_ackTimeout));
  m.SetNumberOfAttempts(static_cast<std::uint32_t>(m_parametersPage.m_attempts));
  if (m.IsThisWorkstation())
    SetLocalManager(&m);
  else if (wasLocal)
    SetLocalManager(nullptr);
  const int securized = m.IsSecurized();
  // The flag is set first so that the front end check sees the new state; if the check fails, the
  // former value returns. Other settings written above stay.
  m.SetSecurized(m_parametersPage.m_securized);
  if (m_parametersPage.m_securized && !CheckManagerFrontEnds()) m.SetSecurized(securized);
  // Touched pages decide about journal and document, so applying an untouched sheet leaves no
  // entry.
  m_modifiedResult = m_networkPage.IsModified() || m_parametersPage.IsModified() || m_commentsPage.IsModified();
  if (m_modifiedResult) {
    GetManagerJournalParams(&m, &after);
    JournalChangeObjectIpAddress(&m, oldAddress, 0);
    JournalModifySubmanagerOrYrt(&m, &before, &after);
    UpdateItemsAndMarkModified(&m);
  }
  // Reset so that the next apply asks for the address right again just if the field is touched
  // again.
  m_networkPage.m_addressChanged = 0;
  m_applied = 1;
  return 1;
}

// ---- the QUILC group sheet

CVpnQuilPropertyPage_General::CVpnQuilPropertyPage_General() : _CPropertyPageEx(IDD_QUIL_GENERAL_PAGE) {
  using namespace ui::layout;
  build(*this, "General",
        column({row({icon(0, "information"), label("Specify QUILC Parameters"), stretch()}),
                group("", {form({field(label(IDC_QUIL_GROUP_ID_LABEL, "Group ID:"),
                                       edit(IDC_QUIL_GROUP_ID, kMultiLine).limit(512)),
                                 field("IP Address Range:",
                                       row({ipAddress(IDC_QUIL_FIRST), label("to"), ipAddress(IDC_QUIL_LAST)})),
                                 field("Dead Peer Detection:",
                                       row({radio(IDC_QUIL_SLOW, "Slow"), radio(IDC_QUIL_FAST, "Fast"), stretch()})),
                                 field("IKE SA Lifetime:", row({edit(IDC_QUIL_IKE_LIFETIME), label("seconds")})),
                                 field("Child SA Lifetime:", row({edit(IDC_QUIL_CHILD_LIFETIME), label("seconds")}))})}),
                stretch()}));
  // The two address controls are not in this list because their handler also has to store the
  // value.
  for (int id : {IDC_QUIL_GROUP_ID, IDC_QUIL_IKE_LIFETIME, IDC_QUIL_CHILD_LIFETIME})
    on(id, ui::kEnChange, [this] { SetModified(true); });
  on(IDC_QUIL_FIRST, ui::kEnChange, [this] { OnAddressChanged(IDC_QUIL_FIRST, m_first); });
  on(IDC_QUIL_LAST, ui::kEnChange, [this] { OnAddressChanged(IDC_QUIL_LAST, m_last); });
  onCommand(IDC_QUIL_SLOW, [this] { OnDeadPeerDetection(IDC_QUIL_SLOW); });
  onCommand(IDC_QUIL_FAST, [this] { OnDeadPeerDetection(IDC_QUIL_FAST); });
}

bool CVpnQuilPropertyPage_General::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  // 0xFFFFFFFF stands for "no address" and is shown as a blank control. The pairs hold copies of
  // both values, so a change raised while a control is filled cannot alter what is shown.
  for (auto [id, address] : {std::pair{IDC_QUIL_FIRST, m_first}, std::pair{IDC_QUIL_LAST, m_last}})
    if (auto* c = item<ui::IpAddressCtrl>(id)) {
      if (address == 0xFFFFFFFFu)
        c->ClearAddress();
      else
        c->SetAddress(address);
    }
  // Filling the address controls can mark the page as modified, which is undone here.
  SetModified(false);
  return true;
}

// The address goes straight into the page's member instead of through DoDataExchange. The blank
// value is stored first and replaced when the control holds something.
void CVpnQuilPropertyPage_General::OnAddressChanged(int id, std::uint32_t& address) {
  auto* c = item<ui::IpAddressCtrl>(id);
  address = 0xFFFFFFFFu;
  if (c && !c->IsBlank()) c->GetAddress(address);
  SetModified(true);
}

// Checks one radio, clears the other and stores the interval at once, since the exchange does not
// read the radios.
void CVpnQuilPropertyPage_General::OnDeadPeerDetection(int id) {
  CheckDlgButton(IDC_QUIL_SLOW, id == IDC_QUIL_SLOW ? ui::kBstChecked : ui::kBstUnchecked);
  CheckDlgButton(IDC_QUIL_FAST, id == IDC_QUIL_FAST ? ui::kBstChecked : ui::kBstUnchecked);
  m_deadPeerDetection = id == IDC_QUIL_FAST ? kFastDeadPeerDetection : kSlowDeadPeerDetection;
  SetModified(true);
}

void CVpnQuilPropertyPage_General::DoDataExchange(DataExchange& dx) {
  ui::DDX_Text(dx, IDC_QUIL_GROUP_ID, m_groupId);
  if (dx.m_bSaveAndValidate) ui::DDV_MaxChars(dx, m_groupId, 512);
  // The radios show the interval; only a click writes it.
  if (!dx.m_bSaveAndValidate) {
    // An interval that is neither the slow nor the fast constant is shown as Fast but stays stored
    // as it is until a radio is clicked.
    const bool slow = m_deadPeerDetection == kSlowDeadPeerDetection;
    CheckDlgButton(IDC_QUIL_SLOW, slow ? ui::kBstChecked : ui::kBstUnchecked);
    CheckDlgButton(IDC_QUIL_FAST, slow ? ui::kBstUnchecked : ui::kBstChecked);
  }
  ui::DDX_Text(dx, IDC_QUIL_IKE_LIFETIME, m_ikeSaLifetime);
  ui::DDX_Text(dx, IDC_QUIL_CHILD_LIFETIME, m_childSaLifetime);
}

CVpnQuilPropertySheet::CVpnQuilPropertySheet(CVpnQuilGroup* group, QWidget* parent, int startPage)
    : CModelessObjectSheet(group, ObjectSheetCaption(*group), parent, startPage), m_group(group) {
  AddPage(&m_generalPage);
  AddPage(&m_commentsPage);
  group->GetComments(m_commentsPage.m_comments);
  CVpnQuilPropertyPage_General& g = m_generalPage;
  g.m_groupId = group->GetIdentityText();
  g.m_first = group->GetMinimum();
  g.m_last = group->GetMaximum();
  g.m_deadPeerDetection = group->GetDeadPeerDetection();
  g.m_ikeSaLifetime = group->GetIkeSaLifetime();
  // The child SA lifetime is read through GetSessionTimeout and written through
  // SetChildSaLifetime.
  g.m_childSaLifetime = group->GetSessionTimeout();
}

// Works on the page members, so these must already hold the values from the controls. It stops at
// the first check that fails.
bool CVpnQuilPropertySheet::Validate() {
  const CVpnQuilPropertyPage_General& g = m_generalPage;
  if (!CQuendalDocument::CheckQuilGroupAddresses(m_group, g.m_first, g.m_last)) return false;
  if (!CQuendalDocument::CheckQuilGroupLifetimes(g.m_ikeSaLifetime, 1) ||
      !CQuendalDocument::CheckQuilGroupLifetimes(g.m_childSaLifetime, 2))
    return false;
  // The label text serves as the field's name, without its colon: "Group ID:" becomes "Group ID".
  std::string label = m_generalPage.GetDlgItemText(IDC_QUIL_GROUP_ID_LABEL);
  while (!label.empty() && label.back() == ':') label.pop_back();
  // A copy, because the page is const here; whatever the check does with it does not reach the
  // page.
  std::string id = g.m_groupId;
  return CQuendalDocument::CheckQuilGroupFields(m_group, label, id, g.m_first, g.m_last) != 0;
}

// Searches every domain of the domain view for items showing this object and marks the devices
// concerned. Items are matched by type code and name, not by pointer, so each place where the
// object appears is found.
void MarkDevicesCarryingObject(CVpnObject* object) {
  CXelTreeItem* root = GetDomainViewRootItem();
  if (!root || !object) return;
  const std::string name = object->GetName() ? object->GetName() : "";
  const std::uint32_t type = object->GetTypeCode();
  CQuendalDocument* doc = GetAppDocument();
  // True once the walk of that domain stops.
  std::function<bool(CXelTreeItem*, CXelTreeItem*)> walk = [&](CXelTreeItem* domain, CXelTreeItem* item) {
    CXelTreeItem::Position pos = item->GetFirstChildPosition();
    while (pos) {
      CXelTreeItem* child = item->GetNextChild(pos);
      if (!child) continue;
      CXelObject* shown = child->GetObject();
      if (shown && shown->GetTypeCode() == type && shown->GetName() && name == shown->GetName()) {
        // An item directly below the domain concerns the domain as a whole: its devices are marked
        // through the item, and the rest of this domain need not be searched.
        if (child->GetParent() == domain) {
          MarkDevicesForItem(child, 0, 0);
          return true;
        }
        // Elsewhere the item's parent counts if it is a device. That device alone is marked, and
        // the walk goes on, since others may carry the object too.
        if (auto* device = dynamic_cast<CVpnDevice*>(child->GetParent()->GetObject())) {
          SetDeviceUpdateNeeded(*device);
          if (doc) doc->UpdateObjectItems(device, 1, nullptr);
        }
      }
      // A stop found deeper down is passed up through all levels of the recursion.
      if (walk(domain, child)) return true;
    }
    return false;
  };
  CXelTreeItem::Position pos = root->GetFirstChildPosition();
  while (pos)
    if (CXelTreeItem* domain = root->GetNextChild(pos)) walk(domain, domain);
}

// Returns 0 on a missing right or failed check, before anything is written, and 1 otherwise, even
// if nothing was modified.
int CVpnQuilPropertySheet::ApplyChanges() {
  if (!GetCurrentUserCommandRights(kRightQuilGroup)) {
    ::ShowSheetMessage(*this, kSheetsStrings, IDS_QUIL_RIGHT, ui::kMbIconWarning, {GetCurrentUserLogin()});
    return 0;
  }
  if (!Validate()) return 0;
  CVpnQuilGroup& q = *m_group;
  const CVpnQuilPropertyPage_General& g = m_generalPage;
  CParamsList before, after;
  GetQuilClientGroupJournalParams(&q, &before);
  // Compared before the setters run, as afterwards both sides would be equal. A lifetime changed
  // from 3600 to 3601 and back leaves the page modified but gives false here: the group is
  // journalled, yet no device is marked.
  const bool differs = g.m_groupId != q.GetIdentityText() || g.m_first != q.GetMinimum() ||
                       g.m_last != q.GetMaximum() || g.m_deadPeerDetection != q.GetDeadPeerDetection() ||
                       g.m_ikeSaLifetime != q.GetIkeSaLifetime() || g.m_childSaLifetime != q.GetSessionTimeout();
  if (g.IsModified()) {
    q.SetIdentityText(g.m_groupId);
    q.SetMinimum(g.m_first);
    q.SetMaximum(g.m_last);
    q.SetDeadPeerDetection(g.m_deadPeerDetection);
    q.SetIkeSaLifetime(g.m_ikeSaLifetime);
    q.SetChildSaLifetime(g.m_childSaLifetime);
  }
  // Comments do not enter the comparison above, so changing them alone marks no device for update.
  if (m_commentsPage.IsModified()) q.SetComments(m_commentsPage.m_comments);
  if (differs) MarkDevicesCarryingObject(&q);
  m_modifiedResult = g.IsModified() || m_commentsPage.IsModified();
  if (m_modifiedResult) {
    GetQuilClientGroupJournalParams(&q, &after);
    JournalModifyQuilClientGroup(&q, &before, &after);
    UpdateItemsAndMarkModified(&q);
  }
  m_applied = 1;
  return 1;
}
