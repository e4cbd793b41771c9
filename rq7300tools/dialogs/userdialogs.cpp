// The user management dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "journal/params.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/text.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/profilesheet.h"
#include "rq_internal.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconQuestion;
using nbx::ui::kMbIconWarning;
using nbx::ui::kMbOk;
using nbx::ui::kMbOkCancel;

QPushButton* Button(nbx::ui::Dialog* d, int id, const char* text) { return d->addControl(id, new QPushButton(text, d)); }

void TrimmedRequired(nbx::ui::DataExchange& dx, int id, std::string& value, unsigned message) {
  if (!dx.m_bSaveAndValidate) return;
  value = nbx::text::trim(value);
  if (value.empty()) {
    dx.PrepareCtrl(id);
    rq::Message(message, kMbOk | kMbIconWarning);
    dx.Fail();
  }
}

void WipeText(std::string& s) {
  SafeErase(s.data(), s.size());
  s.clear();
}

}  // namespace

// ---- management dialog

CUserMngtDialog::CUserMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                 const std::string& folder, deviceRightsType domain, const std::string& currentLogin,
                                 QWidget* parent)
    : CUserMngtDialog(session, profiles, users, folder, 0, domain, currentLogin, parent) {}

CUserMngtDialog::CUserMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                 const std::string& folder, int /*option*/, deviceRightsType domain,
                                 const std::string& currentLogin, QWidget* parent)
    : Dialog(14004, parent), m_session(session), m_profiles(profiles), m_users(users), m_folder(folder),
      m_domain(domain), m_currentLogin(currentLogin) {
  auto* layout = new QHBoxLayout(this);
  m_list = addControl(14005, new QTreeWidget(this));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->header()->setSectionsClickable(false);
  layout->addWidget(m_list);
  auto* column = new QVBoxLayout;
  column->addWidget(Button(this, 14002, "Add"));
  column->addWidget(Button(this, 14003, "Edit"));
  column->addWidget(Button(this, 14004, "Delete"));
  column->addWidget(Button(this, nbx::ui::kIdOk, "Close"));
  layout->addLayout(column);
  SetWindowText("Users management");
  onCommand(14002, [this] { OnAddUser(); });
  onCommand(14003, [this] { OnEditUser(); });
  onCommand(14004, [this] { OnDeleteUser(); });
  QObject::connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnUserItemChanged(); });
}

bool CUserMngtDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  m_list->setHeaderLabels({QString::fromStdString(rq::Text(25)), QString::fromStdString(rq::Text(26))});
  m_list->setColumnWidth(0, 100);
  m_list->setColumnWidth(1, 240);
  GotoDlgCtrl(14003);
  DisplayUsers();
  return true;
}

void CUserMngtDialog::DisplayUsers() {
  m_list->clear();
  for (const CUser* u : *m_users)
    m_list->addTopLevelItem(
        new QTreeWidgetItem({QString::fromStdString(u->m_login), QString::fromStdString(u->m_description)}));
  if (m_list->topLevelItemCount() > 0) {
    m_list->setFocus();
    m_list->setCurrentItem(m_list->topLevelItem(0));
  }
  OnUserItemChanged();
}

void CUserMngtDialog::OnUserItemChanged() {
  bool selected = !m_list->selectedItems().isEmpty();
  EnableDlgItem(14003, selected);
  EnableDlgItem(14004, selected);
}

CUser* CUserMngtDialog::SelectedUser() const {
  auto items = m_list->selectedItems();
  if (items.isEmpty()) return nullptr;
  return FindUser(*m_users, items.front()->text(0).toStdString());
}

void CUserMngtDialog::OnAddUser() {
  CNewUserDialog dlg(m_session, m_profiles, m_users, m_domain, m_currentLogin, this);
  dlg.DoModal();
  DisplayUsers();
}

void CUserMngtDialog::OnEditUser() {
  CUser* user = SelectedUser();
  if (!user) return;
  std::string login = user->m_login;
  CParamsList before, after;
  GetUserJournalParams(*user, before);
  CUserPropertiesDialog dlg(m_session, user, m_users, m_profiles, m_domain, m_currentLogin, this);
  dlg.DoModal();
  GetUserJournalParams(*user, after);
  JournalModifyUser(login, &before, &after);
  DisplayUsers();
}

void CUserMngtDialog::OnDeleteUser() {
  CUser* user = SelectedUser();
  if (!user) return;
  std::string login = user->m_login;
  if (rq::Message(44, kMbOkCancel | kMbIconQuestion, {login}) != nbx::ui::kIdOk) return;
  m_users->remove(user);
  delete user;
  if (m_session) SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain);
  JournalDeleteUser(login);
  DisplayUsers();
}

// ---- the user dialogs

CUserDialogBase::CUserDialogBase(int templateId, CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                 deviceRightsType domain, const std::string& currentLogin, QWidget* parent)
    : Dialog(templateId, parent), m_session(session), m_profiles(profiles), m_users(users), m_domain(domain),
      m_currentLogin(currentLogin) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto* login = addControl(14009, new QLineEdit(this));
  login->setMaxLength(16);
  form->addRow(new QLabel("User login:", this), login);
  form->addRow(new QLabel("Detailed name:", this), addControl(14010, new QLineEdit(this)));
  form->addRow(new QLabel("Description:", this), addControl(14011, new QLineEdit(this)));
  layout->addLayout(form);
  auto* group = new QGroupBox("Security profile", this);
  auto* row = new QHBoxLayout(group);
  row->addWidget(new QLabel("Name:", group));
  m_combo = addControl(14007, new QComboBox(group));
  row->addWidget(m_combo);
  row->addWidget(addControl(14012, new QPushButton("Display", group)));
  layout->addWidget(group);
  onCommand(14012, [this] {
    auto* profile = reinterpret_cast<CProfile*>(nbx::ui::itemData(m_combo, m_combo->currentIndex()));
    if (m_combo->currentIndex() < 0 || !profile) return;
    CProfilePropertySheet sheet(m_session, profile, m_profiles, m_users, m_domain, this, 1, 0);
    sheet.DoModal();
  });
}

void CUserDialogBase::FillProfiles() {
  m_combo->clear();
  QStringList names;
  for (const CProfile* p : *m_profiles) names << QString::fromStdString(p->m_name);
  names.sort(Qt::CaseInsensitive);
  for (const QString& n : names)
    nbx::ui::addStringWithData(m_combo, n.toStdString(),
                               reinterpret_cast<std::uintptr_t>(FindProfile(*m_profiles, n.toStdString())));
}

void CUserDialogBase::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, 14009, m_login);
  TrimmedRequired(dx, 14009, m_login, 32);
  nbx::ui::DDV_MaxChars(dx, m_login, 16);
  nbx::ui::DDX_Text(dx, 14010, m_detailedName);
  nbx::ui::DDX_Text(dx, 14011, m_description);
  nbx::ui::DDX_CBString(dx, 14007, m_profileName);
  TrimmedRequired(dx, 14007, m_profileName, 36);
}

bool CUserDialogBase::CheckLoginFree(const CUser* self) {
  for (const CUser* u : *m_users)
    if (u != self && u->m_login == m_login) {
      rq::Message(35, kMbOk | kMbIconError);
      return false;
    }
  // The administrator is no user record: its login given to a user would carry its rights.
  if (m_login == GetAdministratorLogin()) {
    rq::Message(IDS_RESERVED_LOGIN, kMbOk | kMbIconError, {m_login});
    return false;
  }
  return true;
}

CNewUserDialog::CNewUserDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                               deviceRightsType domain, const std::string& currentLogin, QWidget* parent)
    : CUserDialogBase(14005, session, profiles, users, domain, currentLogin, parent) {
  auto* vbox = static_cast<QVBoxLayout*>(layout());
  auto* group = new QGroupBox("Password", this);
  auto* form = new QFormLayout(group);
  for (int id : {14015, 14017}) {
    auto* e = addControl(id, new QLineEdit(group));
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(16);
    form->addRow(new QLabel(id == 14015 ? "Password:" : "Confirmation:", group), e);
  }
  vbox->addWidget(group);
  vbox->addWidget(addControl(14016, new QCheckBox("Generate smart card", this)));
  auto* row = new QHBoxLayout;
  auto* create = Button(this, 14013, "Create");
  create->setDefault(true);
  row->addWidget(create);
  row->addWidget(Button(this, 14014, "Cancel"));
  vbox->addLayout(row);
  SetWindowText("New user");
  onCommand(14013, [this] { OnCreate(); });
  onCommand(14014, [this] { EndDialog(nbx::ui::kIdCancel); });
  on(14007, nbx::ui::kCbnSelChange, [this] { EnableDlgItem(14012, m_combo->currentIndex() >= 0); });
}

CNewUserDialog::~CNewUserDialog() {
  WipeText(m_password);
  WipeText(m_confirmation);
}

bool CNewUserDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillProfiles();
  m_combo->setCurrentIndex(-1);
  EnableDlgItem(14012, false);
  if (m_currentLogin != GetAdministratorLogin() || CPkcsContext::IsLKC4()) {
    CheckDlgButton(14016, nbx::ui::kBstUnchecked);
    ShowDlgItem(14016, false);
  }
  if (!CPkcsContext::IsLKC4()) {
    EnableDlgItem(14015, false);
    EnableDlgItem(14017, false);
  }
  return true;
}

void CNewUserDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  CUserDialogBase::DoDataExchange(dx);
  nbx::ui::DDX_Check(dx, 14016, m_card);
  nbx::ui::DDX_Text(dx, 14015, m_password);
  nbx::ui::DDX_Text(dx, 14017, m_confirmation);
  if (CPkcsContext::IsLKC4()) {
    TrimmedRequired(dx, 14015, m_password, 51);
    TrimmedRequired(dx, 14017, m_confirmation, 51);
  }
  nbx::ui::DDV_MaxChars(dx, m_password, 16);
  nbx::ui::DDV_MaxChars(dx, m_confirmation, 16);
}

void CNewUserDialog::OnCreate() {
  if (!UpdateData(true)) return;
  struct Clear {
    CNewUserDialog* d;
    ~Clear() {
      d->SetDlgItemText(14015, "");
      d->SetDlgItemText(14017, "");
      WipeText(d->m_password);
      WipeText(d->m_confirmation);
    }
  } clear{this};
  if (!CheckLoginFree(nullptr)) return;
  std::string data;
  if (CPkcsContext::IsLKC4()) {
    if (m_password != m_confirmation) {
      rq::Message(55, kMbOk | kMbIconError);
      return;
    }
    CEnterPasswordDialog admin(m_session, GetAdministratorLogin(), GetAdministratorPasswordData(), 1, this);
    if (admin.DoModal() != nbx::ui::kIdOk) return;
    if (!m_session || MakePasswordData(*m_session, m_login, m_password, admin.GetPin(), data) != 0) {
      rq::Message(62855, kMbOk | kMbIconError);
      return;
    }
  }
  auto* user = new CUser;
  user->m_login = m_login;
  user->m_detailedName = m_detailedName;
  user->m_description = m_description;
  user->m_profileName = m_combo->currentText().toStdString();
  user->m_passwordData = data;
  WipeText(data);
  m_users->push_back(user);
  if (m_session) SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain);
  if (m_card) {
    if (m_session && CreateRQ7300UserCard(this, GetWindowText(), m_login, m_session->GetSlotId())) {
      user->m_userCard = 1;
      JournalCreateUser(user->m_login, user->m_profileName);
    }
  } else {
    JournalCreateUser(user->m_login, user->m_profileName);
  }
  EndDialog(nbx::ui::kIdOk);
}

CUserPropertiesDialog::CUserPropertiesDialog(CCryptoSession* session, CUser* user, CUserList* users,
                                             CProfileList* profiles, deviceRightsType domain,
                                             const std::string& currentLogin, QWidget* parent)
    : CUserDialogBase(14006, session, profiles, users, domain, currentLogin, parent), m_user(user) {
  m_login = user->m_login;
  m_detailedName = user->m_detailedName;
  m_description = user->m_description;
  m_profileName = user->m_profileName;
  auto* row = new QHBoxLayout;
  auto* ok = Button(this, nbx::ui::kIdOk, "OK");
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(Button(this, 14014, "Cancel"));
  row->addWidget(Button(this, 14017, "Generate"));
  row->addWidget(Button(this, 14013, "Password"));
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  SetWindowText("User properties");
  onCommand(14014, [this] { EndDialog(nbx::ui::kIdCancel); });
  onCommand(14017, [this] { OnGenerate(); });
  onCommand(14013, [this] { OnPassword(); });
}

bool CUserPropertiesDialog::OnInitDialog() {
  FillProfiles();
  Dialog::OnInitDialog();  // fills the controls, the combo by prefix match
  SetWindowText(nbx::insertArgs(rq::Text(31), {m_user->m_login}));
  if (m_currentLogin != GetAdministratorLogin() || CPkcsContext::IsLKC4())
    EnableDlgItem(14017, false);
  else
    EnableDlgItem(14013, false);
  return true;
}

void CUserPropertiesDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (!CheckLoginFree(m_user)) return;
  m_user->m_login = m_login;
  m_user->m_detailedName = m_detailedName;
  m_user->m_description = m_description;
  m_user->m_profileName = m_profileName;
  if (!m_session || SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain) < 0) {
    rq::Message(154, kMbOk | kMbIconError);
    return;
  }
  EndDialog(nbx::ui::kIdOk);
}

void CUserPropertiesDialog::OnGenerate() {
  if (!UpdateData(true)) return;
  if (!CheckLoginFree(m_user)) return;
  if (m_session && CreateRQ7300UserCard(this, GetWindowText(), m_login, m_session->GetSlotId())) {
    m_user->m_userCard = 1;
    JournalCreateUser(m_login, m_user->m_profileName);
  }
  OnOK();
}

void CUserPropertiesDialog::OnPassword() {
  CChangePasswordDialog dlg(m_session, m_login, m_users, m_profiles, m_domain, 0, this);
  dlg.DoModal();
}
