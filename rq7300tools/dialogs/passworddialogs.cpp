// The password entry and change dialogs.
#include "kelvet/pkcscontext.h"
#include "platform/base/text.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "rq7300tools/dialogs.h"
#include "rq_internal.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconInformation;
using nbx::ui::kMbIconWarning;
using nbx::ui::kMbOk;

namespace ly = nbx::ui::layout;

// Reads passwords, checks them against stored password data and replaces that data on a change.
// Both dialogs start OnOK with UpdateData, which sends each field through ExchangePassword.
// CEnterPasswordDialog keeps the PIN that CheckPasswordData yields in m_pin for its caller, while
// CChangePasswordDialog uses such a PIN to make the new data, stores it with the user or the
// administrator and saves the lists. The password members are wiped after use and again in the
// destructors.
ly::Item PasswordEdit(int id) { return ly::edit(id, ly::kPassword).limit(16); }
ly::Item Buttons() {
  return ly::row({ly::button(nbx::ui::kIdOk, "OK", ly::kDefault), ly::button(nbx::ui::kIdCancel, "Cancel")});
}

// A password as typed: trimmed, at most 16 characters; empty fails with its message when required.
void ExchangePassword(nbx::ui::DataExchange& dx, int id, std::string& value, bool required) {
  nbx::ui::DDX_Text(dx, id, value);
  if (!dx.m_bSaveAndValidate) return;
  // Trimming comes before the checks, so a password of blanks only counts as empty, and
  // surrounding blanks never become part of a password.
  value = nbx::text::trim(value);
  if (required && value.empty()) {
    rq::RqText::message(IDS_ENTER_A_PASSWORD, kMbOk | kMbIconWarning);
    dx.Fail();
  }
  // The same limit as in PasswordEdit; the two numbers must stay equal.
  nbx::ui::DDV_MaxChars(dx, value, 16);
}

// The characters are erased before clear, which by itself only resets the length and can leave
// them in memory.
void Wipe(std::string& s) {
  SafeErase(s.data(), s.size());
  s.clear();
}

}  // namespace

// m_data is a copy of the password data, so the caller may erase its own string as soon as the
// dialog is constructed.
CEnterPasswordDialog::CEnterPasswordDialog(CCryptoSession* session, const std::string& login,
                                           const std::string& passwordData, int administratorCaption, QWidget* parent)
    : Dialog(IDD_ENTER_PASSWORD, parent), m_session(session), m_login(login), m_data(passwordData),
      m_adminCaption(administratorCaption) {
  ly::build(*this, "Password", ly::column({PasswordEdit(IDC_PASSWORD), Buttons()}));
}

CEnterPasswordDialog::~CEnterPasswordDialog() {
  Wipe(m_password);
  Wipe(m_pin);
  Wipe(m_data);
}

bool CEnterPasswordDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_adminCaption) SetWindowText(rq::RqText::text(IDS_ADMINISTRATOR_PASSWORD));
  return true;
}

void CEnterPasswordDialog::DoDataExchange(nbx::ui::DataExchange& dx) { ExchangePassword(dx, IDC_PASSWORD, m_password, true); }

void CEnterPasswordDialog::OnOK() {
  if (!UpdateData(true)) return;
  std::string pin;
  // Without a session the result is 1, which is handled below like a wrong password.
  int r = m_session ? CheckPasswordData(*m_session, m_login, m_data, m_password, pin) : 1;
  // The typed password is wiped and the field emptied before the result is looked at, so neither
  // outcome leaves it behind. After a wrong password the dialog stays open for another try.
  Wipe(m_password);
  SetDlgItemText(IDC_PASSWORD, "");
  if (r != 0) {
    rq::RqText::message(IDS_WRONG_PASSWORD, kMbOk | kMbIconError);
    return;
  }
  // m_pin stays filled after the dialog closes and is wiped by the destructor.
  m_pin = pin;
  Wipe(pin);
  EndDialog(nbx::ui::kIdOk);
}

CChangePasswordDialog::CChangePasswordDialog(CCryptoSession* session, const std::string& login, CUserList* users,
                                             CProfileList* profiles, deviceRightsType domain, int firstPassword,
                                             QWidget* parent)
    : Dialog(IDD_CHANGE_PASSWORD, parent), m_session(session), m_login(login), m_users(users), m_profiles(profiles),
      m_domain(domain), m_firstPassword(firstPassword) {
  ly::build(*this, "Change password", ly::column({
                       ly::form({
                           ly::field(ly::label(IDC_OLD_PASSWORD_LABEL, "Password:"), PasswordEdit(IDC_OLD_PASSWORD)),
                           ly::field("New password:", PasswordEdit(IDC_NEW_PASSWORD)),
                           ly::field("Confirmation:", PasswordEdit(IDC_CONFIRMATION)),
                       }),
                       Buttons(),
                   }));
}

CChangePasswordDialog::~CChangePasswordDialog() {
  Wipe(m_password);
  Wipe(m_newPassword);
  Wipe(m_confirmation);
}

// Decides whose password the first field asks for. A later case overrides the label of an earlier
// one: the first-password text gives way to the administrator's when the administrator has
// password data, or when the listed user has none yet. In both of these cases m_adminAuthorises
// makes OnOK check against the administrator's data.
bool CChangePasswordDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_firstPassword) SetDlgItemText(IDC_OLD_PASSWORD_LABEL, rq::RqText::text(IDS_QORV_PASSWORD));
  if (m_login == GetAdministratorLogin() && !GetAdministratorPasswordData().empty()) {
    SetDlgItemText(IDC_OLD_PASSWORD_LABEL, rq::RqText::text(IDS_ADMINISTRATOR_PASSWORD));
    m_adminAuthorises = 1;
  }
  if (m_users) {
    CUser* u = FindUser(*m_users, m_login);
    if (u && u->m_passwordData.empty()) {
      SetDlgItemText(IDC_OLD_PASSWORD_LABEL, rq::RqText::text(IDS_ADMINISTRATOR_PASSWORD));
      m_adminAuthorises = 1;
    }
  }
  return true;
}

void CChangePasswordDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  // The old password is not required here because OnOK tests it itself, after the new password and
  // its confirmation have passed this exchange.
  ExchangePassword(dx, IDC_OLD_PASSWORD, m_password, false);
  ExchangePassword(dx, IDC_NEW_PASSWORD, m_newPassword, true);
  ExchangePassword(dx, IDC_CONFIRMATION, m_confirmation, true);
}

void CChangePasswordDialog::OnOK() {
  if (!UpdateData(true)) return;
  // The destructor empties the fields and wipes the passwords on every return from here on,
  // success included. A failed UpdateData returns before this, so the typed text stays for
  // correction.
  struct Clear {
    CChangePasswordDialog* d;
    ~Clear() {
      for (int id : {IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRMATION}) d->SetDlgItemText(id, "");
      Wipe(d->m_password);
      Wipe(d->m_newPassword);
      Wipe(d->m_confirmation);
    }
  } clear{this};
  if (m_password.empty()) {
    rq::RqText::message(IDS_ENTER_A_PASSWORD, kMbOk | kMbIconWarning);
    return;
  }
  if (m_newPassword != m_confirmation) {
    rq::RqText::message(IDS_PASSWORDS_DIFFER, kMbOk | kMbIconError);
    return;
  }
  if (!m_session) return;
  // For a first password there is no stored data to check against, so m_password goes straight
  // into MakeFirstPasswordData. The result is kept as the administrator's data, and nothing is
  // saved here: CUserLoginDlg::Authenticate saves after this dialog returns OK.
  if (m_firstPassword) {
    std::string data;
    int made;
    {
      nbx::ui::WaitCursor wait;
      made = MakeFirstPasswordData(*m_session, m_password, m_newPassword, data);
    }
    if (made != 0) {
      rq::RqText::message(IDS_WRONG_PASSWORD, kMbOk | kMbIconError);
      return;
    }
    SetAdministratorPasswordData(data);
    Wipe(data);
  } else {
    std::string authLogin = m_login, authData;
    CUser* user = m_users ? FindUser(*m_users, m_login) : nullptr;
    // Picks the login and data that m_password is checked against. For a user without a password
    // these are the administrator's, while the new data is still made for m_login.
    if (m_adminAuthorises) {
      authLogin = GetAdministratorLogin();
      authData = GetAdministratorPasswordData();
    } else if (user) {
      authData = user->m_passwordData;
    }
    std::string pin;
    // Empty data fails without calling CheckPasswordData. On success pin is filled, and
    // MakePasswordData needs it to make the new data.
    if (authData.empty() || CheckPasswordData(*m_session, authLogin, authData, m_password, pin) != 0) {
      rq::RqText::message(IDS_WRONG_PASSWORD, kMbOk | kMbIconError);
      return;
    }
    std::string data;
    int r = MakePasswordData(*m_session, m_login, m_newPassword, pin, data);
    Wipe(pin);
    if (r != 0) {
      rq::RqText::message(IDS_PASSWORD_CRYPTO_ERROR, kMbOk | kMbIconError);
      return;
    }
    // The administrator's data is replaced only when the administrator's own password is being
    // changed; when the administrator authorises a user's first password, the data goes to that
    // user.
    if (m_adminAuthorises && m_login == GetAdministratorLogin())
      SetAdministratorPasswordData(data);
    else if (user)
      user->m_passwordData = data;
    Wipe(data);
    rq::RqText::message(IDS_PASSWORD_MODIFIED, kMbOk | kMbIconInformation);
    if (m_profiles && m_users && SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain) < 0) {
      rq::RqText::message(IDS_WRONG_PASSWORD, kMbOk | kMbIconError);
      return;
    }
  }
  if (m_adminAuthorises)
    JournalChangeAdminPassword();
  else
    JournalChangeUserPassword(m_login);
  EndDialog(nbx::ui::kIdOk);
}

// Acts only when saving. It trims the caller's string in place, so text of blanks only fails, and
// accepted text is stored without surrounding blanks. The help id is not used.
void DDV_RequiredText(nbx::ui::DataExchange& dx, std::string& text, unsigned messageId, unsigned /*helpId*/) {
  if (!dx.m_bSaveAndValidate) return;
  text = nbx::text::trim(text);
  if (text.empty()) {
    rq::RqText::message(messageId, kMbOk | kMbIconWarning);
    dx.Fail();
  }
}
