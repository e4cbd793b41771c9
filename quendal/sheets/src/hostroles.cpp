/*
 * Decides which roles a host may combine, take or drop. The first two functions are fixed tables
 * between roles, while CanHostTakeRole and CanHostDropRole test the roles of the domains found by
 * walking the domain view tree for that host.
 */
#include "sheets/hostroles.h"

#include "model/domain.h"
#include "model/services.h"
#include "model/xelobject.h"

// Expects one role at a time; a value matching no case excludes nothing.
std::uint32_t RolesExcludedBy(std::uint32_t role) {
  constexpr std::uint32_t all = 0x7F;
  switch (role) {
    case kRoleSystem: return kRoleDhcp | kRoleUpdate | kRoleAudit;
    case kRoleSyslog:
    case kRoleSupervisor: return kRoleDhcp | kRoleUpdate | kRoleAudit | kRoleOcsp;
    case kRoleOcsp: return kRoleSyslog | kRoleDhcp | kRoleSupervisor | kRoleUpdate | kRoleAudit;
    case kRoleDhcp:
    case kRoleUpdate:
    case kRoleAudit: return all & ~role;
    default: return 0;
  }
}

std::uint32_t RolesKeepingUncheck(std::uint32_t role) {
  switch (role) {
    case kRoleSystem: return kRoleSyslog | kRoleSupervisor | kRoleOcsp;
    case kRoleSyslog: return kRoleSystem | kRoleSupervisor;
    case kRoleSupervisor: return kRoleSystem | kRoleSyslog;
    case kRoleOcsp: return kRoleSystem;
    default: return 0;
  }
}

// For the shared roles one match in r is enough, even a different one: a syslog domain accepts a
// supervisor host. DHCP, update and audit domains demand exactly their own role, with nothing
// added.
bool DomainAllowsRole(std::uint32_t domainRole, std::uint32_t r) {
  constexpr std::uint32_t shared = kRoleSystem | kRoleSyslog | kRoleSupervisor | kRoleOcsp;
  if ((domainRole & shared) && !(r & shared)) return false;
  for (std::uint32_t single : {kRoleDhcp, kRoleUpdate, kRoleAudit})
    if ((domainRole & single) && r != single) return false;
  return true;
}

namespace {
struct Membership {
  const CVpnObject* host;
  bool found = false;
};
int findHost(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  auto* m = static_cast<Membership*>(ctx);
  // Compares pointers, so the host must be the very object the tree holds.
  if (item->GetObject() != m->host) return 1;
  m->found = true;
  return 0;
}
struct Domains {
  const CVpnObject* host;
  std::vector<std::uint32_t> roles;
};
int domainHoldingHost(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  auto* d = static_cast<Domains*>(ctx);
  Membership m{d->host};
  item->WalkSubtree(findHost, 0x40000 | 0x1, &m);
  if (m.found) d->roles.push_back(static_cast<CVpnDomain*>(item->GetObject())->GetRole());
  return 1;
}
}  // namespace

// Gives one entry per domain, repeats included. Without a host or a tree the list is empty, and
// both checks below then answer true.
std::vector<std::uint32_t> HostDomainRoles(const CVpnObject* host) {
  Domains d{host, {}};
  if (CXelTreeItem* root = GetDomainViewRootItem(); root && host) root->WalkSubtree(domainHoldingHost, 0x10000 | 0x1, &d);
  return d.roles;
}

bool CanHostTakeRole(const CVpnObject* host, std::uint32_t r) {
  for (std::uint32_t role : HostDomainRoles(host))
    if (!DomainAllowsRole(role, r)) return false;
  return true;
}

// One bit in common with a single domain's role is enough to refuse.
bool CanHostDropRole(const CVpnObject* host, std::uint32_t r) {
  for (std::uint32_t role : HostDomainRoles(host))
    if (role & r) return false;
  return true;
}
