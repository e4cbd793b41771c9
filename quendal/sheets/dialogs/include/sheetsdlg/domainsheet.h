#pragma once
// The domain's property sheet: security policy, other security features, type and comment. The
// pages work on a working copy of the domain (never put into the model) so that one page's choice
// is seen at once by the others; the apply writes the pages' values into the domain. The pages keep
// the domain item that was selected when the sheet opened.
#include <cstdint>

#include "sheets/domainapply.h"
#include "sheetsdlg/commentspage.h"
#include "sheetsdlg/domaintypepage.h"
#include "sheetsdlg/objectsheet.h"

class CXelTreeItem;

class CVpnDomainPropertyPage_Security : public _CPropertyPageEx {
 public:
  CVpnDomainPropertyPage_Security();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::uint16_t m_allowed = 0;
  std::uint16_t m_code = 0;
  CVpnDomain* m_copy = nullptr;
  CXelTreeItem* m_item = nullptr;

 private:
  void OnLevelClicked(int index);
};

class CVpnDomainPropertyPage_SecurityFeatures : public _CPropertyPageEx {
 public:
  CVpnDomainPropertyPage_SecurityFeatures();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // The root devices that are gone leave the list and the roots.
  void DropGone();

  int m_allIp = 0, m_allIpRemembered = 0, m_ike = 0, m_rootFlag = 0, m_ikeAllowed = 0;
  CRootDevicesList m_roots;
  CVpnDomain* m_copy = nullptr;
  CXelTreeItem* m_item = nullptr;

 private:
  void UpdateControls();
  void RebuildRoots();
  void OnIke();
  void OnRootDevices();
};

class CVpnDomainPropertySheet : public CModelessObjectSheet<_CPropertySheetEx>, public CDeviceApplyUi {
 public:
  CVpnDomainPropertySheet(CVpnDomain* domain, std::uint16_t allowedSecurityTypes, QWidget* parent = nullptr,
                          int startPage = 0);
  ~CVpnDomainPropertySheet() override;
  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  // The close box closes without the Cancel button's test.
  void OnClose() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  int ApplyChanges() override;
  int HasPendingChanges() override { return 0; }
  int GetModifiedResult() const { return m_modifiedResult; }
  int Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args) override;
  int MessageText(const std::string& text, unsigned type) override;

  CVpnDomainPropertyPage_Security m_securityPage;
  CVpnDomainPropertyPage_SecurityFeatures m_featuresPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;
  CDomainPropertyPageRoles m_typePage;
  CVpnDomain* m_copy = nullptr;
  CVpnDomain* m_domain;
  int m_modifiedResult = 0;

 private:
  bool m_closing = false;
};

// Registers the system and domain sheets with the model.
void InstallServerRoleSheets();
void UninstallServerRoleSheets();
