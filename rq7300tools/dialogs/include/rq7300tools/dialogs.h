#pragma once
// The dialogs of RQ7300Tools (Qt): the login dialog, the password entry and change dialogs. Every
// control carries its control id as object name.
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"
#include "rq7300tools/notices.h"
#include "rq7300tools/resource.h"
#include "rq7300tools/rq7300tools.h"

class QComboBox;

// The login dialog: a user is chosen and proves their identity (a password on an LKC4 card, the
// safe pad on LKC2). On IDOK the caller's login holds the logged-in login; on cancel it is empty.
class CUserLoginDlg : public nbx::ui::Dialog {
 public:
  CUserLoginDlg(CCryptoSession* session, CProfileList* profiles, CUserList* users, deviceRightsType domain,
                std::string& login, const std::string& title, QWidget* parent, unsigned long address);
  CUserLoginDlg(CCryptoSession* session, CProfileList* profiles, CUserList* users, deviceRightsType domain,
                std::string& login, const std::string& title, QWidget* parent, int option, unsigned long address);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnCancel() override;
  virtual void OnCancelUserLogin();
  virtual void OnUserLogin();
  bool GetUsersWithCard();
  void OnUserItemChanged();

 private:
  bool Authenticate();
  CCryptoSession* m_session;
  CProfileList* m_profiles;
  CUserList* m_users;
  deviceRightsType m_domain;
  std::string& m_login;
  std::string m_title;
  unsigned long m_address;
  QComboBox* m_combo = nullptr;
  std::string m_selected;
};

// Asks for one password and checks it against the password data; after IDOK GetPin() holds the
// card user's PIN that the data yielded (wiped with the dialog).
class CEnterPasswordDialog : public nbx::ui::Dialog {
 public:
  CEnterPasswordDialog(CCryptoSession* session, const std::string& login, const std::string& passwordData,
                       int administratorCaption, QWidget* parent);
  ~CEnterPasswordDialog() override;
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  const std::string& GetPin() const { return m_pin; }

 private:
  CCryptoSession* m_session;
  std::string m_login, m_data, m_password, m_pin;
  int m_adminCaption;
};

// Sets a new password: the current user's, a chosen user's, or the administrator's first one.
class CChangePasswordDialog : public nbx::ui::Dialog {
 public:
  CChangePasswordDialog(CCryptoSession* session, const std::string& login, CUserList* users, CProfileList* profiles,
                        deviceRightsType domain, int firstPassword, QWidget* parent);
  ~CChangePasswordDialog() override;
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  bool AdministratorAuthorises() const { return m_adminAuthorises != 0; }

 private:
  CCryptoSession* m_session;
  std::string m_login;
  CUserList* m_users;
  CProfileList* m_profiles;
  deviceRightsType m_domain;
  int m_firstPassword;
  int m_adminAuthorises = 0;
  std::string m_password, m_newPassword, m_confirmation;
};

// The template the users and profiles management dialogs share: the list of one kind of record
// (name and description) beside its Add, Edit, Delete and Close buttons. Edit and Delete are
// enabled while a record is selected.
class CMngtDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  struct Template {
    int templateId, list, add, edit, remove;
    const char* title;
    unsigned nameColumn, descriptionColumn;
    int nameWidth, descriptionWidth;
  };
  CMngtDialog(const Template& t, CCryptoSession* session, CProfileList* profiles, CUserList* users,
              const std::string& folder, deviceRightsType domain, QWidget* parent);
  ~CMngtDialog() override;
  bool OnInitDialog() override;

 protected:
  // Lists the records (name, description) and selects the first.
  void ShowRecords(const std::vector<std::pair<std::string, std::string>>& records);
  // The selected record's name (empty for none).
  std::string SelectedName() const;
  void EnableRecordButtons();
  virtual void Display() = 0;
  virtual void OnAdd() = 0;
  virtual void OnEdit() = 0;
  virtual void OnDelete() = 0;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

  const Template& m_template;
  nbx::ui::ListCtrl* m_list = nullptr;
  CCryptoSession* m_session;
  CProfileList* m_profiles;
  CUserList* m_users;
  std::string m_folder;
  deviceRightsType m_domain;
};

// "Users management": lists the users; Add, Edit and Delete save at once and are journalled.
class CUserMngtDialog : public CMngtDialog {
 public:
  CUserMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users, const std::string& folder,
                  deviceRightsType domain, const std::string& currentLogin, QWidget* parent);
  CUserMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users, const std::string& folder,
                  int option, deviceRightsType domain, const std::string& currentLogin, QWidget* parent);
  void DisplayUsers();
  void OnUserItemChanged() { EnableRecordButtons(); }
  void OnAddUser();
  void OnEditUser();
  void OnDeleteUser();

 protected:
  void Display() override { DisplayUsers(); }
  void OnAdd() override { OnAddUser(); }
  void OnEdit() override { OnEditUser(); }
  void OnDelete() override { OnDeleteUser(); }

 private:
  CUser* SelectedUser() const;
  std::string m_currentLogin;
};

// Shared part of the two user dialogs: the login, names and profile controls and their checks.
class CUserDialogBase : public nbx::ui::Dialog {
 public:
  CUserDialogBase(int templateId, CCryptoSession* session, CProfileList* profiles, CUserList* users,
                  deviceRightsType domain, const std::string& currentLogin, QWidget* parent);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // False, after the message, when the login is taken by another user or is the administrator's.
  bool CheckLoginFree(const CUser* self);

 protected:
  void FillProfiles();
  CCryptoSession* m_session;
  CProfileList* m_profiles;
  CUserList* m_users;
  deviceRightsType m_domain;
  std::string m_currentLogin;
  std::string m_login, m_detailedName, m_description, m_profileName;
  QComboBox* m_combo = nullptr;
};

class CNewUserDialog : public CUserDialogBase {
 public:
  CNewUserDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users, deviceRightsType domain,
                 const std::string& currentLogin, QWidget* parent);
  ~CNewUserDialog() override;
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnCreate();

 private:
  int m_card = 0;
  std::string m_password, m_confirmation;
};

class CUserPropertiesDialog : public CUserDialogBase {
 public:
  CUserPropertiesDialog(CCryptoSession* session, CUser* user, CUserList* users, CProfileList* profiles,
                        deviceRightsType domain, const std::string& currentLogin, QWidget* parent);
  bool OnInitDialog() override;
  void OnOK() override;
  void OnGenerate();
  void OnPassword();

 private:
  CUser* m_user;
};

// When the exchange saves: trims the text; an empty one shows the message (exclamation icon) from
// this library's string table and fails the exchange.
void DDV_RequiredText(nbx::ui::DataExchange& dx, std::string& text, unsigned messageId, unsigned helpId = 0);

// The start-up mismatch notices of the card installation checks: modal, an OK button only, each
// ending with "Exit application.". The fields are exchanged with their edit controls; the slot
// number replaces "%i" in the group captions when the dialog opens.
class CCdRQ7300IncompatibleDialog : public nbx::ui::Dialog {
 public:
  CCdRQ7300IncompatibleDialog(const std::string& installed, const std::string& minimum, QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::string m_installed, m_minimum;
};

class CSoftRQ7300IncompatibleDialog : public nbx::ui::Dialog {
 public:
  CSoftRQ7300IncompatibleDialog(const std::string& loaded, const std::string& expected, int slot,
                                QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::string m_loaded, m_expected;
  int m_slot;
};

class CRQ7300CardNotInstalledDialog : public nbx::ui::Dialog {
 public:
  CRQ7300CardNotInstalledDialog(const std::string& cip, const std::string& iop, const std::string& hardware,
                                const std::string& firmware, const std::string& software, int slot,
                                QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::string m_cip, m_iop, m_hardware, m_firmware, m_software;
  int m_slot;
};

// The notices above and the card-opening wait as the checks' notices (rq7300tools/notices.h): the
// console installs them with `SetRQ7300Notices`.
const RQ7300Notices& RQ7300DialogNotices();
