/*
 * Lets the user choose a domain's type and, for some types, its servers and OCSP policy.
 * SelectRole is the centre: loading, saving and clicking a radio all pass through it, and it
 * enables the radios, shows the controls the type needs, fills their lists and stores the role in
 * m_domain. The chosen systems are kept as plain pointers, both in the page fields and as combo
 * item data, where zero stands for no server. DropGone therefore has to clear both places when
 * systems disappear.
 */
#include "sheetsdlg/domaintypepage.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "app/addressddx.h"
#include "document/modelhost.h"
#include "model/domain.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/ui/layout.h"
#include "sheets/hostroles.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

namespace {

// One index serves this table, the captions, kServerRoles and m_flags, so a type must have the
// same position in all of them.
const int kTypeRadios[7] = {IDC_DOMAIN_TYPE_SYSTEM, IDC_DOMAIN_TYPE_SYSLOG, IDC_DOMAIN_TYPE_DHCP,
                            IDC_DOMAIN_TYPE_SUPERVISOR, IDC_DOMAIN_TYPE_UPDATE, IDC_DOMAIN_TYPE_AUDIT,
                            IDC_DOMAIN_TYPE_OCSP};

// A sorted combo box's insertion: before the first item whose text sorts after (case-insensitive).
void insertSorted(QComboBox* combo, const std::string& text, CVpnSystem* system) {
  const QString q = QString::fromStdString(text);
  // Equal texts are stepped over, so a new item lands after its equals. Inserting "beta" into
  // "Alpha", "Gamma" passes Alpha, stops at Gamma and inserts at 1.
  int at = 0;
  while (at < combo->count() && QString::compare(combo->itemText(at), q, Qt::CaseInsensitive) <= 0) ++at;
  combo->insertItem(at, q);
  nbx::ui::setItemData(combo, at, reinterpret_cast<std::uintptr_t>(system));
}

// role is tested with a bitwise and, so a system holding several roles qualifies if one of them
// matches.
struct Candidates {
  std::uint32_t role;
  std::vector<CVpnSystem*> systems;
};
// A system can be met more than once in the walk; the search keeps each one single and in the
// order first met.
int collectCandidate(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  auto* c = static_cast<Candidates*>(ctx);
  auto* s = dynamic_cast<CVpnSystem*>(item->GetObject());
  if (s && (s->GetRoles() & c->role) && std::find(c->systems.begin(), c->systems.end(), s) == c->systems.end())
    c->systems.push_back(s);
  return 1;
}
// Starts a subtree walk at the item it is given and passes ctx straight on, so ctx must point to a
// Candidates.
int walkFirstItem(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  item->WalkSubtree(collectCandidate, 0x40000 | 0x1, ctx);
  return 0;
}

}  // namespace

CDomainPropertyPageRoles::CDomainPropertyPageRoles() : _CPropertyPageEx(IDD_DOMAIN_TYPE_PAGE) {
  using namespace nbx::ui::layout;
  static const char* const captions[7] = {"System",          "Syslog",    "DHCP Server", "Supervisor",
                                          "Software Update", "YRT Audit", "OCSP"};
  std::vector<Item> items{group(IDC_DOMAIN_TYPES_GROUP, "Domain types", {}).at(7, 7, 96, 116)};
  for (int i = 0; i < 7; ++i) items.push_back(radio(kTypeRadios[i], captions[i]).at(15, 21 + 14 * i, 86, 10));
  // Everything here starts hidden; SelectRole reveals the server or OCSP controls when the type
  // calls for them.
  for (Item item : {label(IDC_DOMAIN_SERVER_LABEL, "Select server", kHidden).at(109, 9, 110, 8),
                    combo(IDC_DOMAIN_SERVER, kHidden).at(109, 20, 110, 13),
                    label(IDC_DOMAIN_OCSP_SERVER_LABEL, "Primary server:", kHidden).at(109, 40, 110, 8),
                    combo(IDC_DOMAIN_OCSP_SERVER, kHidden).at(109, 51, 110, 13),
                    label(IDC_DOMAIN_OCSP_POLICY_LABEL, "OCSP policy:", kHidden).at(109, 71, 110, 8),
                    combo(IDC_DOMAIN_OCSP_POLICY, kHidden).at(109, 82, 110, 13),
                    check(IDC_DOMAIN_MULTICAST, "Multicast", kHidden).at(7, 130, 80, 10),
                    label(IDC_DOMAIN_RED_GROUP_LABEL, "Red Group IP Address:", kHidden).at(7, 146, 90, 8),
                    ipAddress(IDC_DOMAIN_RED_GROUP, kHidden).at(107, 144, 100, 12),
                    label(IDC_DOMAIN_BLACK_GROUP_LABEL, "Black Group IP Address:", kHidden).at(7, 162, 90, 8),
                    ipAddress(IDC_DOMAIN_BLACK_GROUP, kHidden).at(107, 160, 100, 12)})
    items.push_back(item);
  build(*this, "Type", fixed(226, 180, std::move(items)));
  for (std::uint32_t type : kServerRoles) onCommand(kTypeRadios[RoleIndex(type)], [this, type] { OnTypeClicked(type); });
  on(IDC_DOMAIN_SERVER, nbx::ui::kCbnSelChange, [this] {
    auto* c = item<QComboBox>(IDC_DOMAIN_SERVER);
    // The item data is the system's address, or null for the entry that means no server.
    m_selectedServer = reinterpret_cast<CVpnSystem*>(nbx::ui::itemData(c, c->currentIndex()));
    SetModified(true);
  });
  on(IDC_DOMAIN_OCSP_SERVER, nbx::ui::kCbnSelChange, [this] {
    auto* c = item<QComboBox>(IDC_DOMAIN_OCSP_SERVER);
    m_ocspServer = reinterpret_cast<CVpnSystem*>(nbx::ui::itemData(c, c->currentIndex()));
    SetModified(true);
  });
  on(IDC_DOMAIN_OCSP_POLICY, nbx::ui::kCbnSelChange, [this] {
    auto* c = item<QComboBox>(IDC_DOMAIN_OCSP_POLICY);
    m_ocspPolicy = static_cast<std::uint16_t>(nbx::ui::itemData(c, c->currentIndex()));
    SetModified(true);
  });
  onCommand(IDC_DOMAIN_MULTICAST, [this] {
    ShowMulticastAddresses(IsDlgButtonChecked(IDC_DOMAIN_MULTICAST) != 0);
    SetModified(true);
  });
  for (int id : {IDC_DOMAIN_RED_GROUP, IDC_DOMAIN_BLACK_GROUP}) on(id, nbx::ui::kEnChange, [this] { SetModified(true); });
}

CDomainPropertyPageRoles::~CDomainPropertyPageRoles() = default;

// Role 0 counts as System and an unknown role is ignored. Other flags are not cleared, so this
// expects a page with no type set yet.
void CDomainPropertyPageRoles::SetRole(std::uint32_t type) {
  if (type == 0) type = kRoleSystem;
  if (const int i = RoleIndex(type); i >= 0) m_flags[i] = 1;
}

// Takes the first flag in kServerRoles order, and gives 0 when none is set.
std::uint32_t CDomainPropertyPageRoles::GetRole() const {
  for (int i = 0; i < 7; ++i)
    if (m_flags[i]) return kServerRoles[i];
  return 0;
}

void CDomainPropertyPageRoles::ShowMulticastAddresses(bool show) {
  for (int id : {IDC_DOMAIN_RED_GROUP_LABEL, IDC_DOMAIN_RED_GROUP, IDC_DOMAIN_BLACK_GROUP_LABEL, IDC_DOMAIN_BLACK_GROUP})
    ShowDlgItem(id, show);
}

void CDomainPropertyPageRoles::ShowOcspControls(bool show) {
  for (int id : {IDC_DOMAIN_OCSP_SERVER_LABEL, IDC_DOMAIN_OCSP_SERVER, IDC_DOMAIN_OCSP_POLICY_LABEL,
                 IDC_DOMAIN_OCSP_POLICY})
    ShowDlgItem(id, show);
}

// Rebuilds the combo and returns the system that ends up selected, which may differ from current.
// Callers store the result, so a server no longer on offer turns into null.
CVpnSystem* CDomainPropertyPageRoles::FillServerList(int id, std::uint32_t role, CVpnSystem* current) {
  auto* combo = item<QComboBox>(id);
  if (!combo) return nullptr;
  Candidates c{role, {}};
  if (m_domain) m_domain->ForEachTreeItem(GetActiveDomainRootItem(), walkFirstItem, 1, &c);
  combo->clear();
  insertSorted(combo, SheetsText::text(IDS_SHEETS_NO_SELECTED_SERVER), nullptr);
  for (CVpnSystem* s : c.systems) {
    const std::string name = s->GetName() ? s->GetName() : "";
    // This match ignores case, so of "Srv1" and "SRV1" only the first one met gets an entry.
    if (combo->findText(QString::fromStdString(name), Qt::MatchFixedString) >= 0) continue;
    insertSorted(combo, name, s);
  }
  int at = current ? nbx::ui::findItemData(combo, reinterpret_cast<std::uintptr_t>(current)) : -1;
  // Reached for a null current or one without an entry. The no-server entry is looked up by its
  // zero data because names that sort before its text stand above it.
  if (at < 0) at = nbx::ui::findItemData(combo, 0);
  combo->setCurrentIndex(at);
  return reinterpret_cast<CVpnSystem*>(nbx::ui::itemData(combo, at));
}

void CDomainPropertyPageRoles::DropGone() {
  std::unordered_set<const CVpnSystem*> live;
  for (int kind = 1; kind <= 2; ++kind)
    if (CVpnSystem::List* l = CVpnSystem::GetListOfKind(kind)) live.insert(l->begin(), l->end());
  // Addresses are compared without being dereferenced, so pointers to destroyed systems can be
  // tested here.
  for (CVpnSystem** server : {&m_selectedServer, &m_ocspServer})
    if (*server && !live.count(*server)) *server = nullptr;
  for (int id : {IDC_DOMAIN_SERVER, IDC_DOMAIN_OCSP_SERVER}) {
    auto* combo = item<QComboBox>(id);
    if (!combo) continue;
    // Removing rows can move the current index; with the combo's signals blocked, this cleanup
    // does not look like a user's choice.
    const QSignalBlocker quiet(combo);
    for (int i = combo->count() - 1; i >= 0; --i) {
      const auto* s = reinterpret_cast<const CVpnSystem*>(nbx::ui::itemData(combo, i));
      if (!s || live.count(s)) continue;
      // Has to be read before the removal, since Qt picks another current row once this one is
      // gone. The selection then goes to the no-server entry, matching the pointer cleared above.
      const bool current = combo->currentIndex() == i;
      combo->removeItem(i);
      if (current) combo->setCurrentIndex(nbx::ui::findItemData(combo, 0));
    }
  }
}

void CDomainPropertyPageRoles::FillPolicyList() {
  auto* combo = item<QComboBox>(IDC_DOMAIN_OCSP_POLICY);
  if (!combo) return;
  combo->clear();
  nbx::ui::addStringWithData(combo, SheetsText::text(IDS_SHEETS_OCSP_STRICT), kPolicyStrict);
  nbx::ui::addStringWithData(combo, SheetsText::text(IDS_SHEETS_OCSP_BACKUP_CRL), kPolicyBackupCrl);
  // Relies on strict having been added first. A policy other than strict selects row 1.
  combo->setCurrentIndex(m_ocspPolicy == kPolicyStrict ? 0 : 1);
}

// Gives null when the combo is missing or empty, or when its first entry is the no-server one.
CVpnSystem* CDomainPropertyPageRoles::SelectFirst(int id) {
  auto* combo = item<QComboBox>(id);
  if (!combo || combo->count() == 0) return nullptr;
  combo->setCurrentIndex(0);
  return reinterpret_cast<CVpnSystem*>(nbx::ui::itemData(combo, 0));
}

// Applies a type to the whole page. An unknown type returns before anything changes.
void CDomainPropertyPageRoles::SelectRole(std::uint32_t type) {
  const int index = RoleIndex(type);
  if (index < 0) return;
  for (int i = 0; i < 7; ++i) {
    // In this mode the Update radio keeps whatever enabled state it already has.
    if (kServerRoles[i] == kRoleUpdate && IsFullIPsecDRMode()) continue;
    const std::uint32_t role = kServerRoles[i];
    // System stays selectable in all cases; the other types need the domain's consent. The
    // question is put before SetRole below, so the domain answers with its previous role still in
    // place.
    EnableDlgItem(kTypeRadios[i], role == kRoleSystem || (m_domain && m_domain->CanSetSecurityFeature(role)));
  }
  const bool serverType = type == kRoleUpdate || type == kRoleAudit;
  ShowDlgItem(IDC_DOMAIN_SERVER_LABEL, serverType);
  ShowDlgItem(IDC_DOMAIN_SERVER, serverType);
  // Update and Audit share this combo and m_selectedServer, but the list is refilled for the type
  // at hand, so a server lacking the new role falls back to none.
  if (serverType) m_selectedServer = FillServerList(IDC_DOMAIN_SERVER, type, m_selectedServer);
  ShowOcspControls(type == kRoleOcsp);
  if (type == kRoleOcsp) {
    m_ocspServer = FillServerList(IDC_DOMAIN_OCSP_SERVER, kRoleOcsp, m_ocspServer);
    FillPolicyList();
  }
  for (int i = 0; i < 7; ++i) CheckDlgButton(kTypeRadios[i], i == index);
  // In the sheet this is the working copy, whose role the features page reads to decide on its IKE
  // and root device controls.
  if (m_domain) m_domain->SetRole(type);
  m_flags[index] = 1;
  CheckDlgButton(IDC_DOMAIN_MULTICAST, 0);
  ShowDlgItem(IDC_DOMAIN_MULTICAST, false);
  if (type != kRoleSystem) ShowMulticastAddresses(false);
}

// SelectRole tries to keep the earlier server, which suits a reload; a click on a type starts
// afresh, so the first entry and the strict policy replace it.
void CDomainPropertyPageRoles::OnTypeClicked(std::uint32_t type) {
  SelectRole(type);
  SetModified(true);
  if (type == kRoleUpdate || type == kRoleAudit) m_selectedServer = SelectFirst(IDC_DOMAIN_SERVER);
  if (type == kRoleOcsp) {
    m_ocspServer = SelectFirst(IDC_DOMAIN_OCSP_SERVER);
    if (auto* policy = item<QComboBox>(IDC_DOMAIN_OCSP_POLICY)) policy->setCurrentIndex(0);
    m_ocspPolicy = kPolicyStrict;
  }
}

void CDomainPropertyPageRoles::DoDataExchange(nbx::ui::DataExchange& dx) {
  _CPropertyPageEx::DoDataExchange(dx);
  if (!dx.m_bSaveAndValidate) {
    for (int i = 0; i < 7; ++i) nbx::ui::DDX_Check(dx, kTypeRadios[i], m_flags[i]);
    CheckDlgButton(IDC_DOMAIN_MULTICAST, m_multicast);
  } else {
    // SelectRole sets a flag without clearing the others, so flags from earlier clicks remain
    // until this step reads all seven radios again.
    for (int i = 0; i < 7; ++i) m_flags[i] = IsDlgButtonChecked(kTypeRadios[i]) ? 1 : 0;
  }
  // Runs in both directions, so the lists and enabled states are rebuilt on saving as well; the
  // stored pointers carry the server choice across.
  for (int i = 0; i < 7; ++i)
    if (m_flags[i]) SelectRole(kServerRoles[i]);
  // The multicast option is never shown, so its flag and addresses go back as they came.
  if (m_multicast && !dx.m_bSaveAndValidate) {
    DDX_IpAddress(dx, IDC_DOMAIN_RED_GROUP, m_redGroup, 1);
    DDX_IpAddress(dx, IDC_DOMAIN_BLACK_GROUP, m_blackGroup, 1);
  }
}

bool CDomainPropertyPageRoles::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  const bool ocsp = m_flags[RoleIndex(kRoleOcsp)] != 0;
  // Replaces the policy the sheet supplied: a domain whose role is exactly OCSP gives its own, and
  // otherwise strict is the start. The list is filled afterwards because FillPolicyList picks its
  // row from this field.
  m_ocspPolicy = m_domain && m_domain->GetRole() == kRoleOcsp ? m_domain->GetOcspPolicy() : kPolicyStrict;
  if (ocsp) FillPolicyList();
  ShowMulticastAddresses(false);
  ShowOcspControls(ocsp);
  return true;
}
