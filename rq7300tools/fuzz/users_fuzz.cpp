// Fuzz target of the users-and-profiles archive of every domain: the first byte picks the domain, the
// rest is read as its archive. Any input reads or fails; what reads writes at the current version and
// reads back to the same lists, and that writes the same bytes again.
#include <cstdint>
#include <cstdlib>

#include "fileforms.h"

namespace {

struct Lists {
  CProfileList profiles;
  CUserList users;
  ~Lists() {
    ClearProfiles(profiles);
    ClearUsers(users);
  }
};

bool Same(const Lists& a, const Lists& b) {
  if (a.profiles.size() != b.profiles.size() || a.users.size() != b.users.size()) return false;
  for (auto p = a.profiles.begin(), q = b.profiles.begin(); p != a.profiles.end(); ++p, ++q)
    if ((*p)->m_name != (*q)->m_name || (*p)->m_description != (*q)->m_description ||
        (*p)->m_comments != (*q)->m_comments || (*p)->m_rights != (*q)->m_rights)
      return false;
  for (auto u = a.users.begin(), v = b.users.begin(); u != a.users.end(); ++u, ++v)
    if ((*u)->m_login != (*v)->m_login || (*u)->m_detailedName != (*v)->m_detailedName ||
        (*u)->m_description != (*v)->m_description || (*u)->m_profileName != (*v)->m_profileName ||
        (*u)->m_passwordData != (*v)->m_passwordData || (*u)->m_userCard != (*v)->m_userCard)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int domain = data[0] % 5;
  SetAdministratorPasswordData("");
  Lists first;
  if (rq::ReadProfilesAndUsersArchive(domain, CBuffer(data + 1, size - 1), first.profiles, first.users) != 0) return 0;
  const std::string admin = GetAdministratorPasswordData();
  CBuffer once, twice;
  if (WriteProfilesAndUsersVersion(domain, GetCurrentFileVersion(domain), first.profiles, first.users, once) != 0)
    std::abort();
  Lists second;
  if (rq::ReadProfilesAndUsersArchive(domain, once, second.profiles, second.users) != 0 || !Same(first, second))
    std::abort();
  if (domain != RightsQzm && GetAdministratorPasswordData() != admin) std::abort();
  if (WriteProfilesAndUsersVersion(domain, GetCurrentFileVersion(domain), second.profiles, second.users, twice) != 0 ||
      !(once == twice))
    std::abort();
  return 0;
}
