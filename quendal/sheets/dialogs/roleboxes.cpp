/*
 * Converts server roles between a bit mask, seven check boxes and an array of seven flags. The box
 * identifiers, the captions and kServerRoles are matched by index alone, so a change of order or
 * number must be made in all of them.
 */
#include "roleboxes.h"

#include "platform/ui/dialog.h"
#include "sheets/hostroles.h"
#include "sheets/resource.h"

const int kRoleBoxIds[7] = {IDC_ROLE_SYSTEM, IDC_ROLE_SYSLOG, IDC_ROLE_DHCP, IDC_ROLE_SUPERVISOR,
                            IDC_ROLE_UPDATE, IDC_ROLE_AUDIT,  IDC_ROLE_OCSP};

// Matches one whole role value; a mask of several roles, or an unknown one, gives 0.
int RoleBoxId(std::uint32_t role) {
  for (int i = 0; i < 7; ++i)
    if (kServerRoles[i] == role) return kRoleBoxIds[i];
  return 0;
}

std::vector<nbx::ui::layout::Item> RoleBoxItems(int x, int y) {
  using namespace nbx::ui::layout;
  static const char* const captions[7] = {"System",          "Syslog",    "DHCP server", "Supervisor",
                                          "Software Update", "YRT Audit", "OCSP"};
  std::vector<Item> items{group(IDC_ROLES_GROUP, "Object roles", {}).at(x, y, 130, 116)};
  // Rows are 14 units apart: the last, i = 6, starts at y + 98 and ends at y + 108, inside the
  // group's height of 116.
  for (int i = 0; i < 7; ++i) items.push_back(check(kRoleBoxIds[i], captions[i]).at(x + 12, y + 14 + 14 * i, 100, 10));
  return items;
}

// Only clears boxes; it never checks one, not even that of role.
void UncheckExcludedRoles(nbx::ui::Dialog& dialog, std::uint32_t role) {
  const std::uint32_t excluded = RolesExcludedBy(role);
  for (int i = 0; i < 7; ++i)
    if (excluded & kServerRoles[i]) dialog.CheckDlgButton(kRoleBoxIds[i], 0);
}

std::uint32_t CheckedRoles(const nbx::ui::Dialog& dialog) {
  std::uint32_t mask = 0;
  for (int i = 0; i < 7; ++i)
    if (dialog.IsDlgButtonChecked(kRoleBoxIds[i])) mask |= kServerRoles[i];
  return mask;
}

// Sets flags but never clears them, so the caller must zero the array first for an exact copy of
// the mask.
void RolesToFlags(std::uint32_t mask, int (&flags)[7]) {
  for (int i = 0; i < 7; ++i)
    if (mask & kServerRoles[i]) flags[i] = 1;
}

// Any nonzero flag counts as set.
std::uint32_t FlagsToRoles(const int (&flags)[7]) {
  std::uint32_t mask = 0;
  for (int i = 0; i < 7; ++i)
    if (flags[i]) mask |= kServerRoles[i];
  return mask;
}
