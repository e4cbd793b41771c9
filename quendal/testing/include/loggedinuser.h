/*
 * Replaces the application's users and profiles with one of each, tied together by the profile's
 * name, and makes that user the current login.
 */
#pragma once
// Test support: the application's only user `login`, logged in, whose profile grants `rights`.
#include <cstddef>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"

namespace nbx::test {

inline CUser* LogInUserWithRights(CQuendalApp& app, const std::vector<int>& rights, const std::string& login = "alice",
                                  const std::string& profileName = "operators") {
  ClearUsers(app.m_UserList);
  ClearProfiles(app.m_ProfileList);
  auto* profile = new CProfile(RightsNbx);
  profile->m_name = profileName;
  // The flags are indexed by command slot, not by right id, so each id is mapped first; an empty
  // `rights` sets none.
  for (int right : rights) profile->m_rights[static_cast<std::size_t>(GetCommandSlot(RightsNbx, right))] = 1;
  app.m_ProfileList.push_back(profile);
  auto* user = new CUser;
  user->m_login = login;
  user->m_profileName = profileName;
  app.m_UserList.push_back(user);
  app.m_strLogin = login;
  // The same pointer stays in m_UserList, so the caller must not delete it.
  return user;
}

}  // namespace nbx::test
