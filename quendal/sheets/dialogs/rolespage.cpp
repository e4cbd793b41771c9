/*
 * Keeps seven role flags in step with seven check boxes for one host. SetRoles and GetRoles
 * convert between a mask and the flags, and DoDataExchange moves the flags to the boxes and back.
 * A click goes to OnRoleClicked, which may refuse it by putting the check back; otherwise takeRole
 * clears the excluded boxes and the flags are read again from all the boxes.
 */
#include "sheetsdlg/rolespage.h"

#include "model/system.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "roleboxes.h"
#include "sheets/hostroles.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"

namespace {
// A role outside kServerRoles gives 0, the index of the first role, so callers must pass a listed
// role.
int indexOf(std::uint32_t role) {
  for (int i = 0; i < 7; ++i)
    if (kServerRoles[i] == role) return i;
  return 0;
}
}  // namespace

CHostPropertyPageRoles::CHostPropertyPageRoles() : _CPropertyPageEx(IDD_ROLES_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Roles", fixed(212, 140, RoleBoxItems(7, 7)));
  for (std::uint32_t role : kServerRoles) onCommand(RoleBoxId(role), [this, role] { OnRoleClicked(role); });
}

CHostPropertyPageRoles::~CHostPropertyPageRoles() = default;

void CHostPropertyPageRoles::SetRoles(std::uint32_t mask) { RolesToFlags(mask, m_flags); }

std::uint32_t CHostPropertyPageRoles::GetRoles() const { return FlagsToRoles(m_flags); }

bool CHostPropertyPageRoles::CanTakeRole(std::uint32_t role) const { return CanHostTakeRole(m_host, role); }

bool CHostPropertyPageRoles::CanDropRole(std::uint32_t role) const { return CanHostDropRole(m_host, role); }

// A mask of all ones is a single host; any other mask makes the entry a subnet. Without a host the
// answer is false.
bool CHostPropertyPageRoles::isSubnet() const { return m_host && m_host->GetRawMask() != 0xFFFFFFFFu; }

bool CHostPropertyPageRoles::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  if (isSubnet())
    for (int id : kRoleBoxIds) EnableDlgItem(id, false);
  return true;
}

void CHostPropertyPageRoles::DoDataExchange(nbx::ui::DataExchange& dx) {
  _CPropertyPageEx::DoDataExchange(dx);
  for (int i = 0; i < 7; ++i) nbx::ui::DDX_Check(dx, kRoleBoxIds[i], m_flags[i]);
  if (!GetRoles()) ShowPageMessage(*this, IDS_SHEETS_NO_ROLE, {}, nbx::ui::kMbIconInformation);
  if (!m_flags[indexOf(kRoleSupervisor)]) EnableDlgItem(IDC_ROLE_SUPERVISOR, !isSubnet());
  // A stored mask that breaks the exclusions, or that a domain no longer allows, shows in a valid form.
  for (std::uint32_t role : {kRoleDhcp, kRoleUpdate, kRoleAudit, kRoleOcsp})
    if (m_flags[indexOf(role)]) takeRole(role);
}

// Sets the flag of `role` alone. The excluded roles lose their box here, and their flag when the
// boxes are next read.
bool CHostPropertyPageRoles::takeRole(std::uint32_t role) {
  if (!CanTakeRole(role)) {
    CheckDlgButton(RoleBoxId(role), 0);
    return false;
  }
  m_flags[indexOf(role)] = 1;
  UncheckExcludedRoles(*this, role);
  return true;
}

void CHostPropertyPageRoles::OnRoleClicked(std::uint32_t role) {
  const int id = RoleBoxId(role);
  const bool checked = IsDlgButtonChecked(id) != 0;
  const bool groupRole = role == kRoleSystem || role == kRoleSyslog || role == kRoleSupervisor || role == kRoleOcsp;
  // The box has already toggled when this runs, so a refusal means checking it again and leaving
  // the flags alone.
  if (!checked && groupRole && !CanDropRole(role)) {
    CheckDlgButton(id, 1);
    return;
  }
  if (checked) {
    // A role already held can be unchecked only while another checked box is among those
    // RolesKeepingUncheck names for it.
    if (!takeRole(role)) return;
  } else if (m_flags[indexOf(role)] && !(CheckedRoles(*this) & RolesKeepingUncheck(role))) {
    CheckDlgButton(id, 1);
    return;
  }
  // Read after takeRole, so that the boxes it cleared clear their flags too.
  for (int i = 0; i < 7; ++i) m_flags[i] = IsDlgButtonChecked(kRoleBoxIds[i]) ? 1 : 0;
  SetModified(true);
}
