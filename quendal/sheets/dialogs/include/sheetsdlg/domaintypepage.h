#pragma once
// The Type page of the domain sheet: the domain's type as seven radios (each enabled when the
// domain's members allow it), the selected server of a Software Update or YRT audit domain, and the
// primary server and revocation policy of an OCSP domain. A type chosen is written at once into the
// domain the page is given (the sheet's working copy); the rest is read back by the sheet.
#include <cstdint>

#include "app/sheetbases.h"

class CVpnDomain;
class CVpnSystem;
class QComboBox;

class CDomainPropertyPageRoles : public _CPropertyPageEx {
 public:
  CDomainPropertyPageRoles();
  ~CDomainPropertyPageRoles() override;

  // 0 or 1 sets the System flag, another single role its own; flags already set stay.
  void SetRole(std::uint32_t type);
  // The first set flag's type (System first), 0 when none.
  std::uint32_t GetRole() const;
  void SelectRole(std::uint32_t type);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // A server that is gone is no longer selected nor listed.
  void DropGone();

  static constexpr std::uint16_t kPolicyStrict = 1;
  static constexpr std::uint16_t kPolicyBackupCrl = 2;

  int m_flags[7] = {};  // System, Syslog, DHCP server, Supervisor, Software Update, YRT audit, OCSP
  // Handed back as loaded: the page never shows the multicast option.
  int m_multicast = 0;
  std::uint32_t m_redGroup = 0;
  std::uint32_t m_blackGroup = 0;
  CVpnDomain* m_domain = nullptr;
  CVpnSystem* m_selectedServer = nullptr;
  CVpnSystem* m_ocspServer = nullptr;
  std::uint16_t m_ocspPolicy = 0;

 private:
  void OnTypeClicked(std::uint32_t type);
  // Refills a server list with the systems of the role below the domain; selects `current` when
  // listed, else the no-server item; answers the selected item's system.
  CVpnSystem* FillServerList(int id, std::uint32_t role, CVpnSystem* current);
  void FillPolicyList();
  void ShowMulticastAddresses(bool show);
  void ShowOcspControls(bool show);
  CVpnSystem* SelectFirst(int id);
};
