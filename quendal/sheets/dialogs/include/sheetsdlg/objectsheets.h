#pragma once
// The sheets of the managers and of the QUILC groups: each is the object's open window, runs
// without blocking the console, and applies its pages under the rights of the object's kind.
#include <cstdint>
#include <string>

#include "app/resizable.h"
#include "sheetsdlg/commentspage.h"
#include "sheetsdlg/objectsheet.h"

class CVpnBaseManager;
class CVpnQuilGroup;

// Registers these sheets and the client and client group sheets with the model, and takes them back.
void InstallObjectSheets();
void UninstallObjectSheets();

class CVpnManagerPropertyPage_Network : public _CPropertyPageEx {
 public:
  CVpnManagerPropertyPage_Network();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::uint32_t m_address = 0;
  int m_subManager = 0, m_yrt = 0, m_addressChanged = 0;
};

class CVpnManagerPropertyPage_Parameters : public _CPropertyPageEx {
 public:
  CVpnManagerPropertyPage_Parameters();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  int m_ackTimeout = 0, m_attempts = 0, m_yrt = 0, m_securized = 0;
};

class CVpnManagerPropertySheet : public CModelessObjectSheet<CResizablePropertySheet> {
 public:
  CVpnManagerPropertySheet(CVpnBaseManager* manager, QWidget* parent = nullptr, int startPage = 0);
  int ApplyChanges() override;
  int HasPendingChanges() override { return 0; }
  int GetModifiedResult() const { return m_modifiedResult; }

  CVpnManagerPropertyPage_Network m_networkPage;
  CVpnManagerPropertyPage_Parameters m_parametersPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;

 private:
  // The right's refusal with the login; false when refused.
  bool Granted(int right, unsigned refusal);

  CVpnBaseManager* m_manager;
  int m_modifiedResult = 0;
};

class CVpnQuilPropertyPage_General : public _CPropertyPageEx {
 public:
  CVpnQuilPropertyPage_General();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::string m_groupId;
  std::uint32_t m_first = 0xFFFFFFFFu, m_last = 0xFFFFFFFFu;  // all ones: a blank control
  int m_deadPeerDetection = 600, m_ikeSaLifetime = 0, m_childSaLifetime = 0;

 private:
  void OnAddressChanged(int id, std::uint32_t& address);
  void OnDeadPeerDetection(int id);
};

class CVpnQuilPropertySheet : public CModelessObjectSheet<CResizablePropertySheet> {
 public:
  CVpnQuilPropertySheet(CVpnQuilGroup* group, QWidget* parent = nullptr, int startPage = 0);
  int ApplyChanges() override;
  int HasPendingChanges() override { return 0; }
  int GetModifiedResult() const { return m_modifiedResult; }

  CVpnQuilPropertyPage_General m_generalPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;

 private:
  bool Validate();

  CVpnQuilGroup* m_group;
  int m_modifiedResult = 0;
};
