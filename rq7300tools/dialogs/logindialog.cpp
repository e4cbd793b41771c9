// The login dialog.
#include <QComboBox>

#include "kelvet/pkcscontext.h"
#include "platform/base/text.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "rq7300tools/dialogs.h"
#include "rq_internal.h"

// Lets the user pick a login name, authenticates it and leaves the result in m_login. OnInitDialog
// fills the combo box and preselects a name, and OnUserLogin moves the choice into m_selected
// through DoDataExchange before it calls Authenticate. With an LKC4 card the password dialogs do
// the check; otherwise the dialog waits for the login at the card. Success copies m_selected to
// m_login, a failure is journalled and leaves the dialog open, and cancelling empties m_login.
CUserLoginDlg::CUserLoginDlg(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                             deviceRightsType domain, std::string& login, const std::string& title, QWidget* parent,
                             unsigned long address)
    : CUserLoginDlg(session, profiles, users, domain, login, title, parent, 0, address) {}

// The option argument has no effect. m_selected starts as the given login so that the first fill
// of the list can preselect it.
CUserLoginDlg::CUserLoginDlg(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                             deviceRightsType domain, std::string& login, const std::string& title, QWidget* parent,
                             int /*option*/, unsigned long address)
    : Dialog(IDD_USER_LOGIN, parent), m_session(session), m_profiles(profiles), m_users(users), m_domain(domain),
      m_login(login), m_title(title), m_address(address), m_selected(login) {
  using namespace nbx::ui::layout;
  build(*this, "User", column({
                   label("Select user:"),
                   combo(IDC_LOGIN_USER),
                   row({button(IDC_LOGIN, "Login", kDefault), button(IDC_USER_CANCEL, "Cancel")}),
               }));
  m_combo = item<QComboBox>(IDC_LOGIN_USER);
  onCommand(IDC_LOGIN, [this] { OnUserLogin(); });
  onCommand(IDC_USER_CANCEL, [this] { OnCancelUserLogin(); });
  on(IDC_LOGIN_USER, nbx::ui::kCbnSelChange, [this] { OnUserItemChanged(); });
}

bool CUserLoginDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetWindowText(m_title);
  GetUsersWithCard();
  return true;
}

bool CUserLoginDlg::GetUsersWithCard() {
  m_combo->clear();
  QStringList names;
  // The administrator is added apart from m_users, so the list has an entry even when m_users is
  // null.
  names << QString::fromStdString(GetAdministratorLogin());
  if (m_users)
    for (const CUser* u : *m_users) names << QString::fromStdString(u->m_login);
  names.sort(Qt::CaseInsensitive);  // a sorted combo box
  m_combo->addItems(names);
  int found = -1;
  QString pre = QString::fromStdString(m_selected);
  for (int i = 0; i < m_combo->count(); ++i)
    if (m_combo->itemText(i).startsWith(pre, Qt::CaseInsensitive)) {
      found = i;
      break;
    }
  m_combo->setCurrentIndex(found);
  EnableDlgItem(IDC_LOGIN, found >= 0);
  return true;
}

void CUserLoginDlg::OnUserItemChanged() { EnableDlgItem(IDC_LOGIN, m_combo->currentIndex() >= 0); }

void CUserLoginDlg::DoDataExchange(nbx::ui::DataExchange& dx) {
  if (!dx.m_bSaveAndValidate) return;
  dx.PrepareCtrl(IDC_LOGIN_USER);
  m_selected = m_combo->currentIndex() >= 0 ? nbx::text::trim(m_combo->currentText().toStdString()) : std::string();
  if (m_selected.empty()) {
    rq::RqText::message(IDS_SELECT_USER, nbx::ui::kMbOk | nbx::ui::kMbIconWarning);
    dx.Fail();
  }
}

bool CUserLoginDlg::Authenticate() {
  if (CPkcsContext::IsLKC4()) {
    // A null user means that the name is not in m_users, as for the administrator; the
    // administrator's password data is then used below.
    CUser* user = m_users ? FindUser(*m_users, m_selected) : nullptr;
    if (user && user->m_passwordData.empty()) {
      rq::RqText::message(IDS_PASSWORD_UNDEFINED, nbx::ui::kMbOk | nbx::ui::kMbIconError);
      return false;
    }
    std::string data = user ? user->m_passwordData : GetAdministratorPasswordData();
    // No administrator password exists yet, so one is set first. The login counts only if the
    // profiles and users are then saved as well.
    if (data.empty()) {
      CChangePasswordDialog first(m_session, m_selected, m_users, m_profiles, m_domain, 1, this);
      if (first.DoModal() != nbx::ui::kIdOk) return false;
      nbx::ui::WaitCursor wait;
      return m_session && m_profiles && m_users &&
             SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain) >= 0;
    }
    CEnterPasswordDialog enter(m_session, m_selected, data, 0, this);
    // The dialog already holds its own copy in m_data, so the local one can be erased before the
    // dialog runs.
    SafeErase(data.data(), data.size());
    return enter.DoModal() == nbx::ui::kIdOk;
  }
  return m_session && WaitForRQ7300UserLogin(this, GetWindowText(), m_selected, m_session->GetSlotId());
}

void CUserLoginDlg::OnUserLogin() {
  if (!UpdateData(true)) return;
  if (Authenticate()) {
    m_login = m_selected;
    EndDialog(nbx::ui::kIdOk);
    return;
  }
  // Also reached when a password dialog is cancelled. Wrong passwords keep that dialog open and do
  // not come here one by one.
  JournalUserAuthenticationFailure(m_selected, m_address);
  activateWindow();
}

void CUserLoginDlg::OnCancelUserLogin() { OnCancel(); }

void CUserLoginDlg::OnCancel() {
  m_login.clear();
  EndDialog(nbx::ui::kIdCancel);
}
