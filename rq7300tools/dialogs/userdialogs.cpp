// The user management dialogs, and the management template they share with the profiles'.
#include <QComboBox>
#include <QLineEdit>

#include "journal/params.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/text.h"
#include "platform/ui/layout.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/profilesheet.h"
#include "rq_internal.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconQuestion;
using nbx::ui::kMbIconWarning;
using nbx::ui::kMbOk;
using nbx::ui::kMbOkCancel;
namespace ly = nbx::ui::layout;

// Works only when saving, and must follow the DDX call that reads the same control, since it trims
// the value that call delivered. PrepareCtrl comes first so that the failure is tied to the right
// control.
void TrimmedRequired(nbx::ui::DataExchange& dx, int id, std::string& value, unsigned message) {
  if (!dx.m_bSaveAndValidate) return;
  value = nbx::text::trim(value);
  if (value.empty()) {
    dx.PrepareCtrl(id);
    rq::RqText::message(message, kMbOk | kMbIconWarning);
    dx.Fail();
  }
}

// The bytes are overwritten before clear(), which would only set the length to zero and leave the
// text in the buffer.
void WipeText(std::string& s) {
  SafeErase(s.data(), s.size());
  s.clear();
}

const CMngtDialog::Template kUserMngt{IDD_USER_MNGT,  IDC_USER_LIST,         IDC_ADD_USER,
                                      IDC_EDIT_USER,  IDC_DELETE_USER,       "Users management",
                                      IDS_USER_NAME_COLUMN, IDS_USER_DESCRIPTION_COLUMN, 100, 240};

}  // namespace

// ---- the management template

CMngtDialog::CMngtDialog(const Template& t, CCryptoSession* session, CProfileList* profiles, CUserList* users,
                         const std::string& folder, deviceRightsType domain, QWidget* parent)
    : Dialog(t.templateId, parent), m_template(t), m_session(session), m_profiles(profiles), m_users(users),
      m_folder(folder), m_domain(domain) {
  using namespace nbx::ui::layout;
  build(*this, t.title, row({
                   report(t.list, kNoSortHeader),
                   column({button(t.add, "Add"), button(t.edit, "Edit"), button(t.remove, "Delete"),
                           button(nbx::ui::kIdOk, "Close")}),
               }));
  m_list = item<nbx::ui::ListCtrl>(t.list);
  // The owner is what receives OnItemChanged, which keeps the Edit and Delete buttons in step with
  // the selection.
  m_list->setOwner(this);
  onCommand(t.add, [this] { OnAdd(); });
  onCommand(t.edit, [this] { OnEdit(); });
  onCommand(t.remove, [this] { OnDelete(); });
}

// Qt deletes child widgets in the base class destructor, when this part of the dialog is already
// gone. Dropping the owner first keeps a late list notification from reaching it.
CMngtDialog::~CMngtDialog() { m_list->setOwner(nullptr); }

bool CMngtDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (m_list->GetColumnCount() == 0) {  // a dialog shown again keeps its columns
    m_list->InsertColumn(0, rq::RqText::text(m_template.nameColumn), nbx::ui::kLvcfmtLeft, m_template.nameWidth);
    m_list->InsertColumn(1, rq::RqText::text(m_template.descriptionColumn), nbx::ui::kLvcfmtLeft,
                         m_template.descriptionWidth);
  }
  GotoDlgCtrl(m_template.edit);
  // Comes after the columns are made, because ShowRecords fills in the text of column 1.
  Display();
  return true;
}

// Replaces the whole list and selects the first row, so after each add, edit or delete the
// selection returns to the top instead of staying on the record concerned.
void CMngtDialog::ShowRecords(const std::vector<std::pair<std::string, std::string>>& records) {
  m_list->DeleteAllItems();
  for (const auto& [name, description] : records) {
    int row = m_list->InsertItem(m_list->GetItemCount(), name);
    m_list->SetItemText(row, 1, description);
  }
  if (m_list->GetItemCount() > 0) {
    m_list->setFocus();
    // The first argument pair gives the new state and the mask; with equal bits both flags are
    // switched on and other flags stay untouched.
    m_list->SetItemState(0, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused,
                         nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
  }
  // With no records no row becomes selected, so the buttons are set here instead of being left to
  // a selection change.
  EnableRecordButtons();
}

// Starting from -1 searches from the first row. The empty string means no selection, and
// SelectedUser and SelectedProfile turn it into null.
std::string CMngtDialog::SelectedName() const {
  int row = m_list->GetNextItem(-1, nbx::ui::kLvniSelected);
  return row < 0 ? std::string() : m_list->GetItemText(row, 0);
}

void CMngtDialog::EnableRecordButtons() {
  bool selected = m_list->GetSelectedCount() > 0;
  EnableDlgItem(m_template.edit, selected);
  EnableDlgItem(m_template.remove, selected);
}

void CMngtDialog::OnItemChanged(nbx::ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // XOR leaves the bits that differ. A row that was selected and now also gains the focus differs
  // in the focus bit only, so the buttons are not recomputed.
  if ((oldState ^ newState) & nbx::ui::kLvisSelected) EnableRecordButtons();
}

// ---- users management

CUserMngtDialog::CUserMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                 const std::string& folder, deviceRightsType domain, const std::string& currentLogin,
                                 QWidget* parent)
    : CUserMngtDialog(session, profiles, users, folder, 0, domain, currentLogin, parent) {}

// The current login is kept only to be handed to the user dialogs, which compare it with the
// administrator's login to decide what to offer.
CUserMngtDialog::CUserMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                 const std::string& folder, int /*option*/, deviceRightsType domain,
                                 const std::string& currentLogin, QWidget* parent)
    : CMngtDialog(kUserMngt, session, profiles, users, folder, domain, parent), m_currentLogin(currentLogin) {}

void CUserMngtDialog::DisplayUsers() {
  std::vector<std::pair<std::string, std::string>> records;
  for (const CUser* u : *m_users) records.emplace_back(u->m_login, u->m_description);
  ShowRecords(records);
}

// Looks the record up by the login shown in the list, which works because CheckLoginFree keeps
// logins unique.
CUser* CUserMngtDialog::SelectedUser() const {
  std::string name = SelectedName();
  return name.empty() ? nullptr : FindUser(*m_users, name);
}

// The dialog creates, saves and journals the user itself; all that remains here is to show the
// list again.
void CUserMngtDialog::OnAddUser() {
  CNewUserDialog dlg(m_session, m_profiles, m_users, m_domain, m_currentLogin, this);
  dlg.DoModal();
  DisplayUsers();
}

void CUserMngtDialog::OnEditUser() {
  CUser* user = SelectedUser();
  if (!user) return;
  // The dialog may rename the user, and the journal entry is made under the login the user had
  // before.
  std::string login = user->m_login;
  CParamsList before, after;
  // Taken before the dialog opens, since it changes this same record in place.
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
  // The copy outlives the record, which is already deleted when the journal entry is written.
  std::string login = user->m_login;
  if (rq::RqText::message(IDS_DELETE_USER_QUESTION, kMbOkCancel | kMbIconQuestion, {login}) != nbx::ui::kIdOk) return;
  // The list holds plain pointers, so the record leaves it before being deleted; otherwise the
  // save below would walk over a dead pointer.
  m_users->remove(user);
  delete user;
  if (m_session) SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain);
  JournalDeleteUser(login);
  DisplayUsers();
}

// ---- the user dialogs

namespace {

// The login, names and profile controls of both user dialogs, then the dialog's own `tail`.
ly::Item UserTemplate(std::vector<ly::Item> tail) {
  using namespace nbx::ui::layout;
  // The limit of 16 on the login field is checked again in CUserDialogBase::DoDataExchange; both
  // have to be changed together.
  std::vector<Item> items{
      form({
          field("User login:", edit(IDC_USER_LOGIN).limit(16)),
          field("Detailed name:", edit(IDC_USER_DETAILED_NAME)),
          field("Description:", edit(IDC_USER_DESCRIPTION)),
      }),
      group("Security profile", {row({label("Name:"), combo(IDC_USER_PROFILE), button(IDC_DISPLAY_PROFILE, "Display")})}),
  };
  for (Item& i : tail) items.push_back(std::move(i));
  return column(std::move(items));
}

}  // namespace

CUserDialogBase::CUserDialogBase(int templateId, CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                 deviceRightsType domain, const std::string& currentLogin, QWidget* parent)
    : Dialog(templateId, parent), m_session(session), m_profiles(profiles), m_users(users), m_domain(domain),
      m_currentLogin(currentLogin) {
  // Registered before the controls exist: the derived constructor builds them and sets m_combo
  // afterwards. That works because the handler reads m_combo only when the button is clicked.
  onCommand(IDC_DISPLAY_PROFILE, [this] {
    auto* profile = reinterpret_cast<CProfile*>(nbx::ui::itemData(m_combo, m_combo->currentIndex()));
    if (m_combo->currentIndex() < 0 || !profile) return;
    // The 1 opens the sheet for display only, so a profile can be looked at but not saved from a
    // user dialog.
    CProfilePropertySheet sheet(m_session, profile, m_profiles, m_users, m_domain, this, 1, 0);
    sheet.DoModal();
  });
}

// Only the names are sorted, ignoring case, so "audit" comes before "Backup". Each profile is then
// found again by name and its pointer kept as item data for the Display button. The pointers hold
// as long as the profiles stay in the list.
void CUserDialogBase::FillProfiles() {
  m_combo->clear();
  QStringList names;
  for (const CProfile* p : *m_profiles) names << QString::fromStdString(p->m_name);
  names.sort(Qt::CaseInsensitive);
  for (const QString& n : names)
    nbx::ui::addStringWithData(m_combo, n.toStdString(),
                               reinterpret_cast<std::uintptr_t>(FindProfile(*m_profiles, n.toStdString())));
}

// Trimming comes before the length check, so blanks around the login do not count towards the 16
// characters. Both the login and the profile must be non-empty to save.
void CUserDialogBase::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_USER_LOGIN, m_login);
  TrimmedRequired(dx, IDC_USER_LOGIN, m_login, IDS_ENTER_NAME);
  nbx::ui::DDV_MaxChars(dx, m_login, 16);
  nbx::ui::DDX_Text(dx, IDC_USER_DETAILED_NAME, m_detailedName);
  nbx::ui::DDX_Text(dx, IDC_USER_DESCRIPTION, m_description);
  nbx::ui::DDX_CBString(dx, IDC_USER_PROFILE, m_profileName);
  TrimmedRequired(dx, IDC_USER_PROFILE, m_profileName, IDS_SELECT_PROFILE);
}

// Pass the record being edited so that it may keep its own login, or null for a new user, which
// compares against every record. The comparison is exact, so logins differing only in case are
// different. It tests m_login, so UpdateData(true) has to run first.
bool CUserDialogBase::CheckLoginFree(const CUser* self) {
  for (const CUser* u : *m_users)
    if (u != self && u->m_login == m_login) {
      rq::RqText::message(IDS_USER_EXISTS, kMbOk | kMbIconError);
      return false;
    }
  // The administrator is no user record: its login given to a user would carry its rights.
  if (m_login == GetAdministratorLogin()) {
    rq::RqText::message(IDS_RESERVED_LOGIN, kMbOk | kMbIconError, {m_login});
    return false;
  }
  return true;
}

CNewUserDialog::CNewUserDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                               deviceRightsType domain, const std::string& currentLogin, QWidget* parent)
    : CUserDialogBase(IDD_NEW_USER, session, profiles, users, domain, currentLogin, parent) {
  using namespace nbx::ui::layout;
  build(*this, "New user", UserTemplate({
                   group("Password", {form({
                                         field("Password:", edit(IDC_USER_PASSWORD, kPassword).limit(16)),
                                         field("Confirmation:", edit(IDC_USER_CONFIRMATION, kPassword).limit(16)),
                                     })}),
                   check(IDC_GENERATE_CARD, "Generate smart card"),
                   row({button(IDC_CREATE_USER, "Create", kDefault), button(IDC_USER_CANCEL, "Cancel")}),
               }));
  // Has to be set before OnInitDialog, where FillProfiles uses it.
  m_combo = item<QComboBox>(IDC_USER_PROFILE);
  onCommand(IDC_CREATE_USER, [this] { OnCreate(); });
  onCommand(IDC_USER_CANCEL, [this] { EndDialog(nbx::ui::kIdCancel); });
  on(IDC_USER_PROFILE, nbx::ui::kCbnSelChange,
     [this] { EnableDlgItem(IDC_DISPLAY_PROFILE, m_combo->currentIndex() >= 0); });
}

// OnCreate wipes the passwords only after a successful UpdateData. Text read by an exchange that
// then failed is still in the members, and is wiped here.
CNewUserDialog::~CNewUserDialog() {
  WipeText(m_password);
  WipeText(m_confirmation);
}

bool CNewUserDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  FillProfiles();
  // Qt selects the first item as soon as an empty combo is filled. Clearing that makes the profile
  // a deliberate choice, as saving without one is refused.
  m_combo->setCurrentIndex(-1);
  // Without a profile no user can be made: the empty list says where profiles are made.
  if (m_combo->count() == 0) m_combo->setPlaceholderText(QString::fromStdString(rq::RqText::text(IDS_NO_PROFILE_YET)));
  EnableDlgItem(IDC_DISPLAY_PROFILE, false);
  // The card option is for the administrator on a card other than LKC4. In all other cases it is
  // hidden.
  if (m_currentLogin != GetAdministratorLogin() || CPkcsContext::IsLKC4()) {
    // DoDataExchange reads the box even when it is hidden, so it must be unchecked for m_card to
    // come out as 0.
    CheckDlgButton(IDC_GENERATE_CARD, nbx::ui::kBstUnchecked);
    ShowDlgItem(IDC_GENERATE_CARD, false);
  }
  // Passwords are used with LKC4 only; otherwise the fields are disabled and DoDataExchange does
  // not require them.
  if (!CPkcsContext::IsLKC4()) {
    EnableDlgItem(IDC_USER_PASSWORD, false);
    EnableDlgItem(IDC_USER_CONFIRMATION, false);
  }
  return true;
}

void CNewUserDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  CUserDialogBase::DoDataExchange(dx);
  nbx::ui::DDX_Check(dx, IDC_GENERATE_CARD, m_card);
  nbx::ui::DDX_Text(dx, IDC_USER_PASSWORD, m_password);
  nbx::ui::DDX_Text(dx, IDC_USER_CONFIRMATION, m_confirmation);
  // Both passwords are trimmed in the same way before OnCreate compares them, so " abc" and "abc"
  // count as equal and "abc" is what gets used.
  if (CPkcsContext::IsLKC4()) {
    TrimmedRequired(dx, IDC_USER_PASSWORD, m_password, IDS_ENTER_PASSWORD);
    TrimmedRequired(dx, IDC_USER_CONFIRMATION, m_confirmation, IDS_ENTER_PASSWORD);
  }
  nbx::ui::DDV_MaxChars(dx, m_password, 16);
  nbx::ui::DDV_MaxChars(dx, m_confirmation, 16);
}

// Runs all checks and prompts first and allocates the user last, so an early return leaves neither
// a half-made record nor anything to free.
void CNewUserDialog::OnCreate() {
  if (!UpdateData(true)) return;
  // The destructor runs on each way out below, so neither the fields nor the members keep a
  // password. After a refused attempt both have to be typed again.
  struct Clear {
    CNewUserDialog* d;
    ~Clear() {
      d->SetDlgItemText(IDC_USER_PASSWORD, "");
      d->SetDlgItemText(IDC_USER_CONFIRMATION, "");
      WipeText(d->m_password);
      WipeText(d->m_confirmation);
    }
  } clear{this};
  // Null, because the user has no record yet that could be left out of the comparison.
  if (!CheckLoginFree(nullptr)) return;
  std::string data;
  if (CPkcsContext::IsLKC4()) {
    if (m_password != m_confirmation) {
      rq::RqText::message(IDS_PASSWORDS_DIFFER, kMbOk | kMbIconError);
      return;
    }
    // The PIN entered here goes into MakePasswordData, so a new password cannot be prepared
    // without the administrator. The mismatch test comes first to spare a needless prompt.
    CEnterPasswordDialog admin(m_session, GetAdministratorLogin(), GetAdministratorPasswordData(), 1, this);
    if (admin.DoModal() != nbx::ui::kIdOk) return;
    if (!m_session || MakePasswordData(*m_session, m_login, m_password, admin.GetPin(), data) != 0) {
      rq::RqText::message(IDS_PASSWORD_CRYPTO_ERROR, kMbOk | kMbIconError);
      return;
    }
  }
  auto* user = new CUser;
  user->m_login = m_login;
  user->m_detailedName = m_detailedName;
  user->m_description = m_description;
  user->m_profileName = m_combo->currentText().toStdString();
  // Stays empty when the card is not LKC4, since the block that fills it is skipped.
  user->m_passwordData = data;
  // The user record now has its own copy, so the local one can be erased at once.
  WipeText(data);
  // From here on the list refers to the user, which is not deleted by this dialog.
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
    : CUserDialogBase(IDD_USER_PROPERTIES, session, profiles, users, domain, currentLogin, parent), m_user(user) {
  using namespace nbx::ui::layout;
  // Set before the dialog is initialised, because the first data exchange copies these members
  // into the controls.
  m_login = user->m_login;
  m_detailedName = user->m_detailedName;
  m_description = user->m_description;
  m_profileName = user->m_profileName;
  build(*this, "User properties", UserTemplate({row({
                   button(nbx::ui::kIdOk, "OK", kDefault),
                   button(IDC_USER_CANCEL, "Cancel"),
                   button(IDC_GENERATE_USER_CARD, "Generate"),
                   button(IDC_CHANGE_USER_PASSWORD, "Password"),
               })}));
  m_combo = item<QComboBox>(IDC_USER_PROFILE);
  onCommand(IDC_USER_CANCEL, [this] { EndDialog(nbx::ui::kIdCancel); });
  onCommand(IDC_GENERATE_USER_CARD, [this] { OnGenerate(); });
  onCommand(IDC_CHANGE_USER_PASSWORD, [this] { OnPassword(); });
}

bool CUserPropertiesDialog::OnInitDialog() {
  // The combo must be filled before the base call, which selects the user's profile by its name;
  // an empty combo would have nothing to match. CNewUserDialog fills it afterwards, as it has no
  // profile to select.
  FillProfiles();
  Dialog::OnInitDialog();  // fills the controls, the combo by prefix match
  SetWindowText(nbx::insertArgs(rq::RqText::text(IDS_USER_CAPTION), {m_user->m_login}));
  // Exactly one of the two buttons is disabled. The administrator with a card other than LKC4
  // keeps Generate; in all other cases Password stays available.
  if (m_currentLogin != GetAdministratorLogin() || CPkcsContext::IsLKC4())
    EnableDlgItem(IDC_GENERATE_USER_CARD, false);
  else
    EnableDlgItem(IDC_CHANGE_USER_PASSWORD, false);
  return true;
}

void CUserPropertiesDialog::OnOK() {
  if (!UpdateData(true)) return;
  // Passing the user's own record allows saving with an unchanged login.
  if (!CheckLoginFree(m_user)) return;
  m_user->m_login = m_login;
  m_user->m_detailedName = m_detailedName;
  m_user->m_description = m_description;
  m_user->m_profileName = m_profileName;
  // A missing session is treated like a failed save: the message appears and the dialog stays
  // open, so the save can be tried again.
  if (!m_session || SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain) < 0) {
    rq::RqText::message(IDS_USER_NOT_SAVED, kMbOk | kMbIconError);
    return;
  }
  EndDialog(nbx::ui::kIdOk);
}

// Checks the input before a card is written, as the card is made for the login now in the field,
// not the one stored in the record.
void CUserPropertiesDialog::OnGenerate() {
  if (!UpdateData(true)) return;
  if (!CheckLoginFree(m_user)) return;
  if (m_session && CreateRQ7300UserCard(this, GetWindowText(), m_login, m_session->GetSlotId())) {
    // Set before OnOK so that the save made there already includes it.
    m_user->m_userCard = 1;
    JournalCreateUser(m_login, m_user->m_profileName);
  }
  // Runs whether or not a card was made, so the other changes are saved and the dialog closes on
  // success. It reads and checks the controls a second time.
  OnOK();
}

void CUserPropertiesDialog::OnPassword() {
  // m_login is the login last read from the controls, or the one loaded from the record if nothing
  // was read yet; text still being edited is not picked up here.
  CChangePasswordDialog dlg(m_session, m_login, m_users, m_profiles, m_domain, 0, this);
  dlg.DoModal();
}
