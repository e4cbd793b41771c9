// Users and profiles found by name, the administrator and the command rights check.

#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

// Decides whether a login may run a command. The login leads to a user, the user's profile name to
// a profile, and the domain to the lookup that reads the right from the profile's m_rights at the
// index GetCommandSlot gives. An unknown user or profile gives 0 without a message, and an unknown
// domain gives -1.
int LookupCommand(int domain, unsigned command, const CProfile& profile) {
  int slot = GetCommandSlot(domain, command);
  if (slot >= 0 && slot < static_cast<int>(profile.m_rights.size())) return profile.m_rights[slot];
  // These four commands are granted to every profile, but only when no right is stored for them.
  // Other commands without a stored right are refused with a message.
  if (domain == RightsNbx && command >= 178 && command <= 181) return 1;
  rq::RqText::message(IDS_NOT_MANAGED, nbx::ui::kMbOk | nbx::ui::kMbIconError);
  return 0;
}

}  // namespace

std::string GetAdministratorLogin() { return rq::RqText::text(IDS_ADMINISTRATOR); }
CUser* FindUser(const CUserList& users, const std::string& login) {
  for (CUser* u : users)
    if (u->m_login == login) return u;
  return nullptr;
}

CProfile* FindProfile(const CProfileList& profiles, const std::string& name) {
  for (CProfile* p : profiles)
    if (p->m_name == name) return p;
  return nullptr;
}

int LookupNbxCommandRight(unsigned command, const CProfile& profile) { return LookupCommand(0, command, profile); }
int LookupYrtCommandRight(unsigned command, const CProfile& profile) { return LookupCommand(1, command, profile); }
int LookupZrtCommandRight(unsigned command, const CProfile& profile) { return LookupCommand(2, command, profile); }
int LookupZodCommandRight(unsigned command, const CProfile& profile) { return LookupCommand(3, command, profile); }
int LookupQzmCommandRight(unsigned command, const CProfile& profile) { return LookupCommand(4, command, profile); }

int GetCommandUserRights(unsigned command, const std::string& login, int domain, const CProfileList& profiles,
                         const CUserList& users) {
  // The administrator is recognised before the lists are searched, so this login works even when
  // both are empty.
  if (login == GetAdministratorLogin()) return 1;
  const CUser* user = FindUser(users, login);
  if (!user) return 0;
  const CProfile* profile = FindProfile(profiles, user->m_profileName);
  if (!profile) return 0;
  switch (domain) {
    case RightsNbx: return LookupNbxCommandRight(command, *profile);
    case RightsYrt: return LookupYrtCommandRight(command, *profile);
    case RightsZrt: return LookupZrtCommandRight(command, *profile);
    case RightsZod: return LookupZodCommandRight(command, *profile);
    case RightsQzm: return LookupQzmCommandRight(command, *profile);
    default: return -1;
  }
}
