#pragma once
// The sheets of a VPN client and of a client group: each is the object's open window and runs
// without blocking the console. The client sheet changes the address and comment; the group sheet
// the session timeout, the crypto service provider and the black list of the configured clients.
#include <cstdint>
#include <string>

#include "app/resizable.h"
#include "model/clients.h"
#include "sheetsdlg/commentspage.h"
#include "sheetsdlg/objectsheet.h"

class QWidget;

// Creation dates in the user's locale: empty for a null date, "Invalid DateTime" for an invalid one.
std::string FormatCreationDate(const nbx::archive::OleDateTime& date);

class CVpnClientPropertyPage_General : public _CPropertyPageEx {
 public:
  CVpnClientPropertyPage_General();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  int m_identity = 0, m_timeout = 0;
  std::string m_created;
  std::uint32_t m_address = 0;  // 0: none
};

class CVpnClientPropertySheet : public CModelessObjectSheet<CResizablePropertySheet> {
 public:
  CVpnClientPropertySheet(CVpnClient* client, QWidget* parent = nullptr, int startPage = 0);
  int ApplyChanges() override;
  int HasPendingChanges() override { return 0; }
  int GetModifiedResult() const { return m_modifiedResult; }

  CVpnClientPropertyPage_General m_generalPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;

 private:
  CVpnClient* m_client;
  int m_modifiedResult = 0;
};

class CVpnClientGroupPropertyPage_General : public _CPropertyPageEx {
 public:
  explicit CVpnClientGroupPropertyPage_General(CVpnClientGroup* group);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  int m_identity = 0, m_timeout = 0;
  std::string m_created;
  int m_provider = -1;  // 0 Software, 1 WDX, 2 full AES WDX

 private:
  CVpnClientGroup* m_group;
};

class CVpnClientGroupPropertyPage_Clients : public _CPropertyPageEx {
 public:
  static constexpr int kBlackListLimit = 64;

  CVpnClientGroupPropertyPage_Clients();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // The configured clients of `map` with their black-list flags.
  void SetConfiguredClients(const CVpnClientGroup::ClientMap& map);
  // The clients that are gone leave the list and the flags.
  void DropGone();

  CVpnClientGroup::ClientMap m_clients;

 private:
  void OnCheckChange(int index);
};

class CVpnClientGroupPropertySheet : public CModelessObjectSheet<CResizablePropertySheet> {
 public:
  CVpnClientGroupPropertySheet(CVpnClientGroup* group, QWidget* parent = nullptr, int startPage = 0);
  ~CVpnClientGroupPropertySheet() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  int ApplyChanges() override;
  int HasPendingChanges() override { return 0; }
  int GetModifiedResult() const { return m_modifiedResult; }

  CVpnClientGroupPropertyPage_General m_generalPage;
  CVpnClientGroupPropertyPage_Clients m_clientsPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;

 private:
  // The provider refused by the domains the group is in: the message, the group's provider shown.
  bool ProviderAllowed();
  // The Clients page back to the group's black list, unmodified.
  void RestoreBlackList();

  CVpnClientGroup* m_group;
  int m_modifiedResult = 0;
};
