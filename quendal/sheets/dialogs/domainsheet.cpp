/*
 * Runs the property sheet for one domain: its pages edit the security level, IKE and root devices,
 * the domain type and the comments, and an apply step writes the result back. The constructor
 * loads the page fields from the domain itself and clones it into m_copy, which the security,
 * features and type pages share, so a role picked on one page steers another before anything is
 * applied. ApplyChanges gathers the page fields into one DomainApply and hands it to ApplyDomain.
 * On a refresh the pages first drop pointers to vanished objects, then the active page reloads.
 */
#include "sheetsdlg/domainsheet.h"

#include "app/accessors.h"
#include "document/document.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "platform/ui/layout.h"
#include "sheets/hostroles.h"
#include "sheets/resource.h"
#include "securityradios.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

#include <unordered_set>

using nbx::ui::CheckListBox;
using nbx::ui::DataExchange;

namespace {
// The order has to match kRadioLevels, since OnLevelClicked uses a radio's position here as the
// index of its level code.
const int kDomainRadios[5] = {IDC_DOMAIN_TUNNEL_AES, IDC_DOMAIN_TUNNEL_DES3, IDC_DOMAIN_TRANSPORT_AES,
                              IDC_DOMAIN_TRANSPORT_DES3, IDC_DOMAIN_FORWARD};

struct DeviceItems {
  std::vector<CVpnObject*> devices;
};
// Union of the VPN and Zeph devices of kinds 1 and 2; a kind whose list is null adds nothing.
// DropGone looks addresses up in this set without dereferencing them, so a pointer to a destroyed
// device can still be tested.
std::unordered_set<const CVpnObject*> liveDevices() {
  std::unordered_set<const CVpnObject*> live;
  for (int kind = 1; kind <= 2; ++kind) {
    if (CVpnDevice::List* l = CVpnDevice::GetListOfKind(kind)) live.insert(l->begin(), l->end());
    if (CZephDevice::List* l = CZephDevice::GetListOfKind(kind)) live.insert(l->begin(), l->end());
  }
  return live;
}

// ctx must point to a DeviceItems. The cast gives null for an item with no object or with one that
// is not a CVpnObject, and such items are passed over.
int collectDevice(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  if (auto* d = dynamic_cast<CVpnObject*>(item->GetObject())) static_cast<DeviceItems*>(ctx)->devices.push_back(d);
  return 1;
}
}  // namespace

// ---- Security policy

CVpnDomainPropertyPage_Security::CVpnDomainPropertyPage_Security() : _CPropertyPageEx(IDD_DOMAIN_SECURITY_PAGE) {
  using namespace nbx::ui::layout;
  static const char* const captions[5] = {"  Tunnel AES", "  Tunnel DES3", "  Transport AES", "  Transport DES3",
                                          "  Forward"};
  std::vector<Item> items{icon(0, "network").at(7, 7, 20, 20),
                          label("Specify the security algorithm to be used between all the systems belonging to this domain",
                                kWordWrap)
                              .at(36, 7, 170, 24),
                          group("Security policy", {}).at(7, 36, 198, 90)};
  // Radios sit 14 units apart: i = 0 gives y 50 and i = 4 gives y 106, which ends at 116, inside
  // the group box that runs from 36 to 126.
  for (int i = 0; i < 5; ++i) items.push_back(radio(kDomainRadios[i], captions[i]).at(20, 50 + 14 * i, 150, 10));
  build(*this, "Security policy", fixed(212, 140, std::move(items)));
  for (int i = 0; i < 5; ++i) onCommand(kDomainRadios[i], [this, i] { OnLevelClicked(i); });
}

void CVpnDomainPropertyPage_Security::DoDataExchange(DataExchange& dx) {
  _CPropertyPageEx::DoDataExchange(dx);
  // Asked again on loading and on saving; without a document or a selected item, m_allowed keeps
  // the value the sheet's constructor gave it.
  if (CQuendalDocument* doc = GetAppDocument(); doc && m_item) m_allowed = doc->GetAllowedSecurityTypes(m_item, 0);
  DDX_SecurityRadios(dx, kDomainRadios, m_allowed, m_code);
}

// Writes the level to the shared copy at once but leaves m_code alone. Because the comparison is
// with m_code, clicking back to the stored level clears the modified mark. index must be 0 to 4.
void CVpnDomainPropertyPage_Security::OnLevelClicked(int index) {
  const std::uint16_t code = kRadioLevels[index];
  SetModified(code != m_code);
  if (m_copy) m_copy->SetSecurityLevel(code);
}

// ---- Other security features

CVpnDomainPropertyPage_SecurityFeatures::CVpnDomainPropertyPage_SecurityFeatures()
    : _CPropertyPageEx(IDD_DOMAIN_FEATURES_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Other security features",
        fixed(212, 160,
              {icon(0, "network").at(7, 7, 20, 20), label("Specify other security related topics").at(36, 13, 170, 8),
               check(IDC_DOMAIN_IKE, "SAs generation by IKE").at(7, 36, 198, 10),
               check(IDC_DOMAIN_ALL_IP, "All IP protocols securization").at(7, 50, 198, 10),
               check(IDC_DOMAIN_ROOT_DEVICES, "Root device(s)").at(7, 64, 198, 10),
               checkList(IDC_DOMAIN_ROOT_LIST).at(7, 78, 198, 76)}));
  onCommand(IDC_DOMAIN_IKE, [this] { OnIke(); });
  onCommand(IDC_DOMAIN_ALL_IP, [this] {
    UpdateData(true);
    SetModified(true);
  });
  onCommand(IDC_DOMAIN_ROOT_DEVICES, [this] { OnRootDevices(); });
  on(IDC_DOMAIN_ROOT_LIST, nbx::ui::kClbnChkChange, [this] {
    RebuildRoots();
    SetModified(true);
  });
}

bool CVpnDomainPropertyPage_SecurityFeatures::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  DeviceItems found;
  if (m_item) m_item->WalkSubtree(collectDevice, 0x20000 | 0x1, &found);
  auto* list = item<CheckListBox>(IDC_DOMAIN_ROOT_LIST);
  for (CVpnObject* d : found.devices) {
    // The row carries the device's address as item data, which is how RebuildRoots and DropGone
    // get from a row back to its device. A null name becomes an empty text.
    const int i = list->AddString(d->GetName() ? d->GetName() : "", reinterpret_cast<std::uintptr_t>(d));
    if (std::find(m_roots.begin(), m_roots.end(), d) != m_roots.end()) list->SetCheck(i, nbx::ui::kBstChecked);
  }
  UpdateControls();
  return true;
}

void CVpnDomainPropertyPage_SecurityFeatures::DoDataExchange(DataExchange& dx) {
  _CPropertyPageEx::DoDataExchange(dx);
  nbx::ui::DDX_Check(dx, IDC_DOMAIN_IKE, m_ike);
  nbx::ui::DDX_Check(dx, IDC_DOMAIN_ALL_IP, m_allIp);
  nbx::ui::DDX_Check(dx, IDC_DOMAIN_ROOT_DEVICES, m_rootFlag);
  CQuendalDocument* doc = GetAppDocument();
  m_ikeAllowed = doc && m_item ? doc->CanGenerateSasByIke(m_item) : 0;
  if (!dx.m_bSaveAndValidate) EnableDlgItem(IDC_DOMAIN_IKE, m_ikeAllowed != 0);
  UpdateControls();
}

// Brings visibility and enabling in line with the fields and the copy's role. A role domain, or a
// missing copy, hides the root devices box and disables the list.
void CVpnDomainPropertyPage_SecurityFeatures::UpdateControls() {
  ShowDlgItem(IDC_DOMAIN_ROOT_LIST, m_rootFlag != 0);
  const bool ordinary = m_copy && !m_copy->IsRoleDomain();
  ShowDlgItem(IDC_DOMAIN_ROOT_DEVICES, ordinary);
  EnableDlgItem(IDC_DOMAIN_ROOT_LIST, ordinary);
  // The type page stores its chosen role in this same copy, so picking OCSP there unchecks and
  // locks the IKE box here at the next update, even where m_ikeAllowed is set.
  if (m_copy && (m_copy->GetRole() & kRoleOcsp)) {
    CheckDlgButton(IDC_DOMAIN_IKE, 0);
    EnableDlgItem(IDC_DOMAIN_IKE, false);
  } else {
    EnableDlgItem(IDC_DOMAIN_IKE, m_ikeAllowed != 0);
  }
  if (m_ike) EnableDlgItem(IDC_DOMAIN_ALL_IP, false);
}

// Makes the checked rows the whole truth: m_roots is emptied and refilled in list order, so a
// cleared check removes its device.
void CVpnDomainPropertyPage_SecurityFeatures::RebuildRoots() {
  auto* list = item<CheckListBox>(IDC_DOMAIN_ROOT_LIST);
  m_roots.clear();
  for (int i = 0; i < list->GetCount(); ++i)
    if (list->GetCheck(i) == nbx::ui::kBstChecked) m_roots.push_back(reinterpret_cast<CVpnObject*>(list->GetItemData(i)));
}

void CVpnDomainPropertyPage_SecurityFeatures::DropGone() {
  const std::unordered_set<const CVpnObject*> live = liveDevices();
  std::erase_if(m_roots, [&](const CVpnObject* d) { return !live.count(d); });
  // The list is null until the page's controls exist. Going backwards keeps the remaining indexes
  // valid: with rows 0, 1, 2 and row 1 gone, deleting 1 moves only row 2, which was already
  // checked.
  if (auto* list = item<CheckListBox>(IDC_DOMAIN_ROOT_LIST))
    for (int i = list->GetCount() - 1; i >= 0; --i)
      if (!live.count(reinterpret_cast<const CVpnObject*>(list->GetItemData(i)))) list->DeleteString(i);
}

// IKE forces the all-protocols option on and locks it, so the user's own choice is set aside
// first. Starting from m_allIp 0, checking IKE remembers 0 and shows 1; unchecking reads the
// forced 1 from the box and then puts 0 back.
void CVpnDomainPropertyPage_SecurityFeatures::OnIke() {
  UpdateData(true);
  if (m_ike) {
    m_allIpRemembered = m_allIp;
    m_allIp = 1;
  } else {
    m_allIp = m_allIpRemembered;
  }
  CheckDlgButton(IDC_DOMAIN_ALL_IP, m_allIp);
  EnableDlgItem(IDC_DOMAIN_ALL_IP, !m_ike);
  SetModified(true);
}

void CVpnDomainPropertyPage_SecurityFeatures::OnRootDevices() {
  UpdateData(true);
  ShowDlgItem(IDC_DOMAIN_ROOT_LIST, m_rootFlag != 0);
  // Switching the option off leaves m_roots as it was, and the flag is passed to the apply step
  // separately. Switching it on takes the roots from the checks still in the list.
  if (m_rootFlag) RebuildRoots();
  SetModified(true);
}

// ---- the sheet

namespace {
std::string domainCaption(CVpnDomain* d) {
  return SheetsText::format(IDS_SHEETS_OBJECT_CAPTION, {d->GetTypeName(), d->GetName() ? d->GetName() : ""});
}
}  // namespace

// Fields are loaded from the domain, not from the clone, while edits made during the dialog go to
// the clone.
CVpnDomainPropertySheet::CVpnDomainPropertySheet(CVpnDomain* domain, std::uint16_t allowed, QWidget* parent,
                                                 int startPage)
    : CModelessObjectSheet<_CPropertySheetEx>(domain, domainCaption(domain), parent, startPage), m_domain(domain) {
  m_copy = CVpnDomain::Clone(domain);
  // The selection is taken once, at opening; selecting another tree item later does not change
  // what the pages refer to.
  CXelTreeItem* item = GetActiveViewSelectedItem();
  AddPage(&m_securityPage);
  AddPage(&m_featuresPage);
  AddPage(&m_typePage);
  AddPage(&m_commentsPage);
  m_securityPage.m_copy = m_copy;
  m_securityPage.m_item = item;
  m_securityPage.m_allowed = allowed;
  m_securityPage.m_code = domain->GetSecurityLevel();
  m_featuresPage.m_copy = m_copy;
  m_featuresPage.m_item = item;
  m_featuresPage.m_ike = domain->IsIkeSaGeneration();
  // Both fields start equal, so unchecking IKE on a domain opened with IKE on brings back the
  // domain's stored setting.
  m_featuresPage.m_allIp = m_featuresPage.m_allIpRemembered = domain->IsAllIpSecurization();
  if (domain->IsCentralized()) {
    m_featuresPage.m_rootFlag = 1;
    m_featuresPage.m_roots = domain->GetRootDevices();
  }
  m_typePage.m_domain = m_copy;
  m_typePage.SetRole(domain->GetRole());
  m_typePage.m_selectedServer = domain->GetSelectedServer();
  m_typePage.m_ocspServer = domain->GetOcspPrimaryServer();
  m_typePage.m_ocspPolicy = domain->GetOcspPolicy();
  m_typePage.m_multicast = static_cast<int>(domain->GetMulticast());
  m_typePage.m_redGroup = domain->GetRedGroupAddress();
  m_typePage.m_blackGroup = domain->GetBlackGroupAddress();
  m_commentsPage.m_comments = domain->GetComments();
}

// Writes to the domain, so the domain must still exist when its sheet is destroyed.
CVpnDomainPropertySheet::~CVpnDomainPropertySheet() {
  m_domain->SetNewDomainMark(1);
  // Unregisters only itself; if the domain already points to another sheet, that link stays.
  if (m_domain->GetPropertySheet() == this) m_domain->SetPropertySheet(nullptr);
  if (m_copy) {
    // The copy shares the domain's items: they stay the domain's.
    m_copy->RemoveAllTreeItems();
    CVpnObject::Delete(m_copy);
  }
}

bool CVpnDomainPropertySheet::OnInitDialog() {
  _CPropertySheetEx::OnInitDialog();
  return true;
}

// A refused check swallows the Cancel click and the sheet stays open. While OnClose is running,
// m_closing lets a Cancel through without the check.
bool CVpnDomainPropertySheet::OnCommand(int id, int code) {
  if (code == nbx::ui::kBnClicked && id == nbx::ui::kIdCancel && !m_closing && !CheckDomainOnCancel(*m_domain, *this))
    return true;
  return CModelessObjectSheet<_CPropertySheetEx>::OnCommand(id, code);
}

void CVpnDomainPropertySheet::OnClose() {
  m_closing = true;
  CModelessObjectSheet<_CPropertySheetEx>::OnClose();
  m_closing = false;
}

void CVpnDomainPropertySheet::DoDataExchange(DataExchange& dx) {
  if (dx.m_bSaveAndValidate) return;
  // A refresh (the object windows are refreshed whenever an object goes): the pages let go of the
  // devices and systems that are gone.
  m_featuresPage.DropGone();
  m_typePage.DropGone();
  // Comes after both DropGone calls, so the reload works from cleaned pointers. A page whose
  // window is not yet created is left out.
  if (nbx::ui::PropertyPage* page = GetActivePage(); page && page->IsWindowCreated()) page->UpdateData(false);
}

// Reads the page fields, not the controls, so edits must already have been moved into the fields.
// Returns 1 when applied; on 0 m_modifiedResult and m_applied keep their former values.
int CVpnDomainPropertySheet::ApplyChanges() {
  DomainApply v;
  v.securityModified = m_securityPage.IsModified();
  v.featuresModified = m_featuresPage.IsModified();
  v.typeModified = m_typePage.IsModified();
  v.commentsModified = m_commentsPage.IsModified();
  v.code = m_securityPage.m_code;
  v.ike = m_featuresPage.m_ike;
  v.allIp = m_featuresPage.m_allIp;
  v.rootFlag = m_featuresPage.m_rootFlag;
  v.roots = m_featuresPage.m_roots;
  v.type = m_typePage.GetRole();
  v.multicast = m_typePage.m_multicast;
  v.redGroup = m_typePage.m_redGroup;
  v.blackGroup = m_typePage.m_blackGroup;
  v.selectedServer = m_typePage.m_selectedServer;
  v.ocspServer = m_typePage.m_ocspServer;
  v.ocspPolicy = m_typePage.m_ocspPolicy;
  v.comment = m_commentsPage.m_comments;
  const DomainApplyResult r = ApplyDomain(*m_domain, v, *this);
  if (!r.applied) return 0;
  m_modifiedResult = r.modified;
  m_applied = 1;
  return 1;
}

int CVpnDomainPropertySheet::Message(const char* module, unsigned id, unsigned type,
                                     const std::vector<std::string>& args) {
  return ::ShowSheetMessage(*this, module, id, type, args);
}

int CVpnDomainPropertySheet::MessageText(const std::string& text, unsigned type) { return ShowSheetText(*this, text, type); }
