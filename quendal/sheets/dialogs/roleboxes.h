#pragma once
// The seven role boxes that the Roles page and the Advanced features dialog share: their ids, their
// group box, and the unchecking of the roles a checked role excludes.
#include <cstdint>
#include <vector>

#include "platform/ui/layout.h"

namespace nbx::ui {
class Dialog;
}

// The box of each of the seven roles, in the order of kServerRoles.
extern const int kRoleBoxIds[7];
int RoleBoxId(std::uint32_t role);
// The group box and its seven boxes, the group's top left corner at (x, y) dialog units.
std::vector<nbx::ui::layout::Item> RoleBoxItems(int x, int y);
// Unchecks the boxes of the roles that checking `role` excludes.
void UncheckExcludedRoles(nbx::ui::Dialog& dialog, std::uint32_t role);
// The mask of the checked boxes.
std::uint32_t CheckedRoles(const nbx::ui::Dialog& dialog);
// Flags (one per role, 0 or 1) from a mask and back.
void RolesToFlags(std::uint32_t mask, int (&flags)[7]);
std::uint32_t FlagsToRoles(const int (&flags)[7]);
