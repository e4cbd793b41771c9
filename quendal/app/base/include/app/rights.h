#pragma once
// The rights of the logged-in user: the fixed table from a menu command id to its right number, and
// the questions the program asks of the users and rights library through it.
#include <optional>

// 1 for the always-allowed commands; else, for a command of the table, 1 when the library grants
// its right (any other answer of the library refuses: 0); a command outside the table shows 607
// and gives 0.
int CheckCommandUserRights(unsigned command);
// The library's answer for a right number given directly, 1 or 0 (any other answer refuses).
int GetCurrentUserCommandRights(int right);
// The question of the update-UI handlers, asked on every idle pass: as CheckCommandUserRights, but
// an id outside the table is refused silently (one diagnostic record per id for the run).
int CheckCommandUIRight(unsigned command);
// The right number of a command of the table; -1 for an always-allowed id; none outside.
std::optional<int> CommandRight(unsigned command);
