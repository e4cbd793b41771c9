#pragma once
// The property sheet of a system (host, subnet or supervisor): network, minimal security, server
// roles, ports, the devices it passes thru as a supervisor, and its comment. Every system of the
// same name takes the values. "Advanced..." opens the host advanced sheet for a host of a server
// role; the sheet deletes it when it goes or when the roles no longer call for it.
#include <cstdint>

#include "app/resizable.h"
#include "model/classlist.h"
#include "sheets/systemapply.h"
#include "sheetsdlg/commentspage.h"
#include "sheetsdlg/objectsheet.h"
#include "sheetsdlg/rolespage.h"
#include "sheetsdlg/serverpages.h"

class QPushButton;

class CVpnSystemPropertyPage_Network : public _CScrollDialog {
 public:
  CVpnSystemPropertyPage_Network();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::uint32_t m_address = 0;
  std::uint32_t m_mask = 0xFFFFFFFFu;
  int m_subnet = 0;
  int m_addressChanged = 0;
};

class CVpnSystemPropertyPage_Security : public _CScrollDialog {
 public:
  CVpnSystemPropertyPage_Security();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::uint16_t m_allowed = 0;
  std::uint16_t m_code = 0;
};

class CVpnSystemPropertyPage_Ports : public _CScrollDialog {
 public:
  CVpnSystemPropertyPage_Ports();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  int m_mode = -1;  // 0 forbidden ports, 1 allowed ports
  CPortList m_ports;
  int m_portsChanged = 0;

 private:
  void OnAdd();
  void OnRemove();
  void EnableButtons();
};

class CVpnSystemPropertySheet : public CModelessObjectSheet<CResizablePropertySheet>, public CDeviceApplyUi {
 public:
  CVpnSystemPropertySheet(CVpnSystem* system, std::uint16_t allowedSecurityTypes, QWidget* parent = nullptr,
                          int startPage = 0);
  ~CVpnSystemPropertySheet() override;
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  int ApplyChanges() override;
  int HasPendingChanges() override { return 0; }
  int GetModifiedResult() const { return m_modifiedResult; }
  void OnAdvanced();
  int Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args) override;
  int MessageText(const std::string& text, unsigned type) override;

  CVpnSystemPropertyPage_Network m_networkPage;
  CVpnSystemPropertyPage_Security m_securityPage;
  CVpnSystemPropertyPage_Ports m_portsPage;
  CHostPropertyPageRoles m_rolesPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;
  CVpnSupervisorPropertyPage_PassThru_Devices m_passThruPage;
  CVpnSystem* m_system;
  int m_modifiedResult = 0;
  QPushButton* m_advancedButton = nullptr;
  nbx::ui::Dialog* m_advanced = nullptr;
};
