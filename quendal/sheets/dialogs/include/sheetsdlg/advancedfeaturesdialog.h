#pragma once
// The Advanced features dialog: the server roles of a host about to be created. Checking a role
// unchecks the roles it excludes; OK is refused while no role is checked. No domain is consulted:
// the host does not exist yet.
#include <cstdint>

#include "platform/ui/dialog.h"

class CAdvancedFeaturesDialog : public nbx::ui::Dialog {
 public:
  explicit CAdvancedFeaturesDialog(std::uint32_t roles, QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override;

  // The mask of the checked roles; read after DoModal answered IDOK.
  std::uint32_t GetRoles();
  int IsSystem() const { return m_flags[0]; }
  int IsSyslog() const { return m_flags[1]; }
  int IsDhcpServer() const { return m_flags[2]; }
  int IsSupervisor() const { return m_flags[3]; }
  int IsUpdateServer() const { return m_flags[4]; }
  int IsAuditServer() const { return m_flags[5]; }

 private:
  void LoadRoleFlags();
  void StoreRoleFlags();
  void OnRoleClicked(std::uint32_t role);

  int m_flags[7] = {};  // System, Syslog, DHCP server, Supervisor, Software Update, YRT audit, OCSP
  std::uint32_t m_initialRoles;
  std::uint32_t m_roles = 0;
};
