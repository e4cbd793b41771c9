// The password entry and change dialogs.
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kelvet/pkcscontext.h"
#include "platform/base/text.h"
#include "rq7300tools/dialogs.h"
#include "rq_internal.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconInformation;
using nbx::ui::kMbIconWarning;
using nbx::ui::kMbOk;

QLineEdit* PasswordEdit(nbx::ui::Dialog* d, int id) {
  auto* e = d->addControl(id, new QLineEdit(d));
  e->setEchoMode(QLineEdit::Password);
  e->setMaxLength(16);
  return e;
}

void Buttons(nbx::ui::Dialog* d, QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  auto* ok = d->addControl(nbx::ui::kIdOk, new QPushButton("OK", d));
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(d->addControl(nbx::ui::kIdCancel, new QPushButton("Cancel", d)));
  layout->addLayout(row);
}

// A password as typed: trimmed, at most 16 characters; empty fails with message 62852 when required.
void ExchangePassword(nbx::ui::DataExchange& dx, int id, std::string& value, bool required) {
  nbx::ui::DDX_Text(dx, id, value);
  if (!dx.m_bSaveAndValidate) return;
  value = nbx::text::trim(value);
  if (required && value.empty()) {
    rq::Message(62852, kMbOk | kMbIconWarning);
    dx.Fail();
  }
  nbx::ui::DDV_MaxChars(dx, value, 16);
}

void Wipe(std::string& s) {
  SafeErase(s.data(), s.size());
  s.clear();
}

}  // namespace

CEnterPasswordDialog::CEnterPasswordDialog(CCryptoSession* session, const std::string& login,
                                           const std::string& passwordData, int administratorCaption, QWidget* parent)
    : Dialog(14023, parent), m_session(session), m_login(login), m_data(passwordData), m_adminCaption(administratorCaption) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PasswordEdit(this, 14061));
  Buttons(this, layout);
  SetWindowText("Password");
}

CEnterPasswordDialog::~CEnterPasswordDialog() {
  Wipe(m_password);
  Wipe(m_pin);
  Wipe(m_data);
}

bool CEnterPasswordDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_adminCaption) SetWindowText(rq::Text(62854));
  return true;
}

void CEnterPasswordDialog::DoDataExchange(nbx::ui::DataExchange& dx) { ExchangePassword(dx, 14061, m_password, true); }

void CEnterPasswordDialog::OnOK() {
  if (!UpdateData(true)) return;
  std::string pin;
  int r = m_session ? CheckPasswordData(*m_session, m_login, m_data, m_password, pin) : 1;
  Wipe(m_password);
  SetDlgItemText(14061, "");
  if (r != 0) {
    rq::Message(56, kMbOk | kMbIconError);
    return;
  }
  m_pin = pin;
  Wipe(pin);
  EndDialog(nbx::ui::kIdOk);
}

CChangePasswordDialog::CChangePasswordDialog(CCryptoSession* session, const std::string& login, CUserList* users,
                                             CProfileList* profiles, deviceRightsType domain, int firstPassword,
                                             QWidget* parent)
    : Dialog(14022, parent), m_session(session), m_login(login), m_users(users), m_profiles(profiles),
      m_domain(domain), m_firstPassword(firstPassword) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->addRow(addControl(14067, new QLabel("Password:", this)), PasswordEdit(this, 14063));
  form->addRow(new QLabel("New password:", this), PasswordEdit(this, 14064));
  form->addRow(new QLabel("Confirmation:", this), PasswordEdit(this, 14062));
  layout->addLayout(form);
  Buttons(this, layout);
  SetWindowText("Change password");
}

CChangePasswordDialog::~CChangePasswordDialog() {
  Wipe(m_password);
  Wipe(m_newPassword);
  Wipe(m_confirmation);
}

bool CChangePasswordDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_firstPassword) SetDlgItemText(14067, rq::Text(62853));
  if (m_login == GetAdministratorLogin() && !GetAdministratorPasswordData().empty()) {
    SetDlgItemText(14067, rq::Text(62854));
    m_adminAuthorises = 1;
  }
  if (m_users) {
    CUser* u = FindUser(*m_users, m_login);
    if (u && u->m_passwordData.empty()) {
      SetDlgItemText(14067, rq::Text(62854));
      m_adminAuthorises = 1;
    }
  }
  return true;
}

void CChangePasswordDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  ExchangePassword(dx, 14063, m_password, false);
  ExchangePassword(dx, 14064, m_newPassword, true);
  ExchangePassword(dx, 14062, m_confirmation, true);
}

void CChangePasswordDialog::OnOK() {
  if (!UpdateData(true)) return;
  struct Clear {
    CChangePasswordDialog* d;
    ~Clear() {
      for (int id : {14063, 14064, 14062}) d->SetDlgItemText(id, "");
      Wipe(d->m_password);
      Wipe(d->m_newPassword);
      Wipe(d->m_confirmation);
    }
  } clear{this};
  if (m_password.empty()) {
    rq::Message(62852, kMbOk | kMbIconWarning);
    return;
  }
  if (m_newPassword != m_confirmation) {
    rq::Message(55, kMbOk | kMbIconError);
    return;
  }
  if (!m_session) return;
  if (m_firstPassword) {
    std::string data;
    if (MakeFirstPasswordData(*m_session, m_password, m_newPassword, data) != 0) {
      rq::Message(56, kMbOk | kMbIconError);
      return;
    }
    SetAdministratorPasswordData(data);
    Wipe(data);
  } else {
    std::string authLogin = m_login, authData;
    CUser* user = m_users ? FindUser(*m_users, m_login) : nullptr;
    if (m_adminAuthorises) {
      authLogin = GetAdministratorLogin();
      authData = GetAdministratorPasswordData();
    } else if (user) {
      authData = user->m_passwordData;
    }
    std::string pin;
    if (authData.empty() || CheckPasswordData(*m_session, authLogin, authData, m_password, pin) != 0) {
      rq::Message(56, kMbOk | kMbIconError);
      return;
    }
    std::string data;
    int r = MakePasswordData(*m_session, m_login, m_newPassword, pin, data);
    Wipe(pin);
    if (r != 0) {
      rq::Message(62855, kMbOk | kMbIconError);
      return;
    }
    if (m_adminAuthorises && m_login == GetAdministratorLogin())
      SetAdministratorPasswordData(data);
    else if (user)
      user->m_passwordData = data;
    Wipe(data);
    rq::Message(62856, kMbOk | kMbIconInformation);
    if (m_profiles && m_users && SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain) < 0) {
      rq::Message(56, kMbOk | kMbIconError);
      return;
    }
  }
  if (m_adminAuthorises)
    JournalChangeAdminPassword();
  else
    JournalChangeUserPassword(m_login);
  EndDialog(nbx::ui::kIdOk);
}

void DDV_RequiredText(nbx::ui::DataExchange& dx, std::string& text, unsigned messageId, unsigned /*helpId*/) {
  if (!dx.m_bSaveAndValidate) return;
  text = nbx::text::trim(text);
  if (text.empty()) {
    rq::Message(messageId, kMbOk | kMbIconWarning);
    dx.Fail();
  }
}
