#pragma once
// The Roles page of the system and supervisor sheets: the host's server roles as seven boxes.
// Checking a role unchecks the roles it excludes; a role that a domain holding the host forbids
// cannot be checked, one that such a domain requires cannot be dropped, and a host keeps at least
// one role of its group. Refused clicks are undone silently. A subnet's roles are shown only.
// The page never writes the host: the sheet reads GetRoles when the page was modified.
#include <cstdint>

#include "app/sheetbases.h"

class CVpnSystem;

class CHostPropertyPageRoles : public _CPropertyPageEx {
 public:
  CHostPropertyPageRoles();
  ~CHostPropertyPageRoles() override;

  // Sets the flag of every role of the mask; the others are left as they are.
  void SetRoles(std::uint32_t mask);
  std::uint32_t GetRoles() const;
  void SetHost(CVpnSystem* host) { m_host = host; }
  CVpnSystem* GetHost() const { return m_host; }
  bool CanTakeRole(std::uint32_t role) const;
  bool CanDropRole(std::uint32_t role) const;

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnRoleClicked(std::uint32_t role);

  int m_flags[7] = {};  // System, Syslog, DHCP server, Supervisor, Software Update, YRT audit, OCSP

 private:
  // The rule of a checked box: false (the box unchecked again) when the host may not take the role.
  bool takeRole(std::uint32_t role);
  bool isSubnet() const;

  CVpnSystem* m_host = nullptr;
};
