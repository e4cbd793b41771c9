#pragma once
// The server roles of a host: the bits of its role word, which roles exclude which, and which roles
// the domains holding the host let it take or drop. A domain's role word names its single type.
#include <cstdint>
#include <vector>

class CVpnObject;

enum : std::uint32_t {
  kRoleSystem = 1,
  kRoleSyslog = 2,
  kRoleDhcp = 4,
  kRoleSupervisor = 8,
  kRoleUpdate = 16,
  kRoleAudit = 32,
  kRoleOcsp = 64,
};

// The seven roles in the order of their check boxes.
inline constexpr std::uint32_t kServerRoles[7] = {kRoleSystem, kRoleSyslog,     kRoleDhcp, kRoleSupervisor,
                                                  kRoleUpdate, kRoleAudit, kRoleOcsp};

// The roles unchecked when `role` is checked.
std::uint32_t RolesExcludedBy(std::uint32_t role);
// The roles of which one at least must stay checked when `role` is unchecked (0 when it cannot be
// unchecked at all).
std::uint32_t RolesKeepingUncheck(std::uint32_t role);
// Whether a host of a domain of role word `domainRole` may take role `r`.
bool DomainAllowsRole(std::uint32_t domainRole, std::uint32_t r);

// The role words of every domain of the domain view whose subtree holds a system item of `host`
// (one entry per domain).
std::vector<std::uint32_t> HostDomainRoles(const CVpnObject* host);
// Whether every domain holding the host allows role `r`.
bool CanHostTakeRole(const CVpnObject* host, std::uint32_t r);
// Whether no domain holding the host has `r` in its role word.
bool CanHostDropRole(const CVpnObject* host, std::uint32_t r);
