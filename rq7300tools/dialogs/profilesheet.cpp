// The profile property sheet, its pages, the details list and the profiles management dialog.
#include <QLineEdit>
#include <QListWidget>

#include "journal/params.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/text.h"
#include "platform/ui/layout.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/profilesheet.h"
#include "rq_internal.h"
#include "rq_keys.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconQuestion;
using nbx::ui::kMbIconWarning;
using nbx::ui::kMbOk;

// Any value other than 1 or 2 gives an unchecked box, so an unexpected right shows as not granted.
Qt::CheckState ToCheck(int state) {
  return state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}
// Exact inverse of ToCheck for 0, 1 and 2, which lets the handlers below compare a box with a
// stored state.
int FromCheck(Qt::CheckState s) { return s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0; }

// The conditional line is listed on LKC2 cards of more than one slot only.
bool ListsDistributeKeys() {
  // LKC4 is ruled out before the slots are listed, so no slot enumeration takes place in that
  // case.
  if (CPkcsContext::IsLKC4()) return false;
  std::vector<CK_SLOT_ID> ids;
  // A failed listing counts like a single slot: the line stays hidden.
  return rq::ListSlots(ids) && ids.size() > 1;
}

}  // namespace

// ---- details list

CProfileDetailsDlg::CProfileDetailsDlg(CCommandNameAndRightsList* lines, int displayOnly, const std::string& title,
                                       int* category, ProfilePropertyPage* page)
    : Dialog(IDD_PROFILE_DETAILS, page), m_lines(lines), m_displayOnly(displayOnly), m_title(title),
      m_category(category), m_page(page) {
  using namespace nbx::ui::layout;
  build(*this, column({
                   label("To modify rights, click the check box."),
                   label("Commands:"),
                   listBox(IDC_COMMANDS),
                   row({button(IDC_DETAILS_OK, "OK", kDefault), button(IDC_DETAILS_CANCEL, "Cancel")}),
               }));
  m_list = item<QListWidget>(IDC_COMMANDS);
  onCommand(IDC_DETAILS_OK, [this] { OnOK(); });
  onCommand(IDC_DETAILS_CANCEL, [this] { OnCancel(); });
  QObject::connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // Display-only boxes do not toggle.
    int row = m_list->row(item);
    // itemChanged reports more than toggles, so the box is compared with the state remembered at
    // fill time, and the row is checked against m_shown before it is used as an index.
    if (m_displayOnly && row >= 0 && row < static_cast<int>(m_shown.size()) &&
        FromCheck(item->checkState()) != m_shown[row]) {
      // Without the blocker, putting the box back would emit itemChanged again from inside its own
      // handler.
      QSignalBlocker block(m_list);
      item->setCheckState(ToCheck(m_shown[row]));
    }
  });
}

// Rebuilds the list in the order of *m_lines. Row i must stay the i-th line, because OnOK writes
// the boxes back by position alone.
bool CProfileDetailsDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetWindowText(m_title);
  // The handler must not run during the fill, when m_shown is still shorter than the list.
  QSignalBlocker block(m_list);
  m_list->clear();
  m_shown.clear();
  for (CCommandNameAndRights* line : *m_lines) {
    auto* item = new QListWidgetItem(QString::fromStdString(line->name), m_list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // A command is either granted or not, so a non-zero right shows as checked and is remembered
    // as 1; there is no shaded state here.
    item->setCheckState(*line->right ? Qt::Checked : Qt::Unchecked);
    m_shown.push_back(*line->right ? 1 : 0);
  }
  if (m_displayOnly) EnableDlgItem(IDC_DETAILS_OK, false);
  return true;
}

// Writes the boxes through the record pointers, straight into the caller's rights, then derives
// the category from them: 0 for no command, 1 for all, 2 for a part. With 3 of 5 boxes checked,
// the category becomes 2; an empty list gives 0.
void CProfileDetailsDlg::OnOK() {
  if (m_displayOnly || !UpdateData(true)) return;
  int checked = 0, row = 0;
  for (CCommandNameAndRights* line : *m_lines) {
    *line->right = m_list->item(row++)->checkState() == Qt::Checked ? 1 : 0;
    // The right was just set to 0 or 1, so the sum is the number of checked lines.
    checked += *line->right;
  }
  int total = static_cast<int>(m_lines->size());
  *m_category = checked == 0 ? 0 : checked == total ? 1 : 2;
  // The page is told of the change here because the rights were altered behind its own check box
  // handler.
  if (m_page) {
    m_page->SetModified(true);
    m_page->m_modified = 1;
  }
  EndDialog(nbx::ui::kIdOk);
}

// Rights are written only in OnOK, so cancelling needs no undo.
void CProfileDetailsDlg::OnCancel() { EndDialog(nbx::ui::kIdCancel); }

// ---- rights pages

ProfilePropertyPage::ProfilePropertyPage(int domain, int pageIndex)
    : PropertyPage(IDD_PROFILE_RIGHTS_PAGE, 0), m_table(&GetRightsDomainTable(domain).pages[pageIndex]) {
  using namespace nbx::ui::layout;
  // One state per table entry, categories and commands alike, with the same index as the table. A
  // new profile therefore starts with no rights.
  m_states.assign(m_table->count, 0);
  build(*this, column({
                   label("To modify rights, click the check box. A shaded box means that only a part of commands "
                         "are allowed. To see what commands are included in a category, click Details.",
                         kWordWrap),
                   label("Categories:"),
                   listBox(IDC_CATEGORIES),
                   button(IDC_DETAILS, "Details..."),
               }));
  m_list = item<QListWidget>(IDC_CATEGORIES);
  SetCaption(rq::RqText::text(m_table->captionId));
  onCommand(IDC_DETAILS, [this] { OnDetails(); });
  // m_filling tells changes made by the code from clicks; only clicks may alter m_states.
  QObject::connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (!m_filling) OnCheckChange();
  });
  QObject::connect(m_list, &QListWidget::currentRowChanged, this, [this](int) { OnSelChange(); });
}

// Shows the category entries only; their commands are reached through Details. m_lineEntries
// records which table entry each visible line stands for, since the two indexes differ.
bool ProfilePropertyPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  EnableDlgItem(IDC_DETAILS, false);
  // The item joins the list before its entry is pushed to m_lineEntries. A change signal handled
  // in between would find no category for the line, and OnCheckChange would index m_states with
  // -1.
  m_filling = true;
  m_list->clear();
  m_lineEntries.clear();
  bool distribute = ListsDistributeKeys();
  for (int e = 0; e < m_table->count; ++e) {
    const RightsEntry& entry = m_table->entries[e];
    if (entry.kind != RightsEntryKind::kCategory) continue;
    // Hiding the line leaves its state in m_states alone, so Store still writes back the value
    // that was loaded.
    if (entry.stringId == kDistributeKeysStringId && !distribute) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(rq::RqText::text(entry.stringId)), m_list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(ToCheck(m_states[e]));
    m_lineEntries.push_back(e);
  }
  m_filling = false;
  return true;
}

int ProfilePropertyPage::CategoryOfLine(int line) const {
  return line >= 0 && line < static_cast<int>(m_lineEntries.size()) ? m_lineEntries[line] : -1;
}

// A category owns the unbroken run of command entries right after it, so the order of the table
// defines the grouping. The result is empty if another kind of entry or the table's end follows at
// once.
std::vector<int> ProfilePropertyPage::CommandsOf(int entry) const {
  std::vector<int> out;
  for (int e = entry + 1; e < m_table->count && m_table->entries[e].kind == RightsEntryKind::kCommand; ++e)
    out.push_back(e);
  return out;
}

// Changes a box without having it taken for a click. It leaves m_filling false whatever it was
// before, so it must not be called in the middle of a fill.
void ProfilePropertyPage::SetBox(int line, int state) {
  m_filling = true;
  m_list->item(line)->setCheckState(ToCheck(state));
  m_filling = false;
}

// Finds what changed by comparing each box with its stored state, then passes the new state of a
// category on to its commands. Lines that did not change are skipped, which keeps individually
// chosen commands intact.
void ProfilePropertyPage::OnCheckChange() {
  for (int line = 0; line < m_list->count(); ++line) {
    int e = CategoryOfLine(line);
    int box = FromCheck(m_list->item(line)->checkState());
    // In a display-only sheet m_states is the truth and the box is put back to it; nothing is
    // marked as modified.
    if (m_displayOnly) {
      if (box != m_states[e]) SetBox(line, m_states[e]);
      continue;
    }
    // A click on a shaded box unchecks it.
    if (m_states[e] == 2 && box != 2) box = 0;
    if (box != FromCheck(m_list->item(line)->checkState())) SetBox(line, box);
    if (box == m_states[e]) continue;
    m_states[e] = box;
    // A partial state does not say which commands are granted, so it is never spread over them.
    if (box != 2)
      for (int c : CommandsOf(e)) m_states[c] = box;
  }
  if (m_displayOnly) return;
  SetModified(true);
  m_modified = 1;
}

// Details is offered only where it would have something to list; a cleared selection gives entry
// -1 and disables it.
void ProfilePropertyPage::OnSelChange() {
  int e = CategoryOfLine(m_list->currentRow());
  EnableDlgItem(IDC_DETAILS, e >= 0 && !CommandsOf(e).empty());
}

void ProfilePropertyPage::OnDetails() {
  int line = m_list->currentRow();
  int e = CategoryOfLine(line);
  if (e < 0) return;
  // Each record points at its command's element of m_states, so the dialog edits the page's rights
  // in place. m_states must not be resized while the dialog is open.
  std::vector<CCommandNameAndRights> records;
  for (int c : CommandsOf(e)) records.push_back({rq::RqText::text(m_table->entries[c].stringId), &m_states[c]});
  CCommandNameAndRightsList list;
  // Pointers are taken only once the vector is complete, since growing it would move the records.
  for (auto& r : records) list.push_back(&r);
  CProfileDetailsDlg dlg(&list, m_displayOnly, rq::RqText::text(m_table->entries[e].stringId), &m_states[e], this);
  dlg.DoModal();
  // The dialog may have changed the category state; after a cancel this sets the same value again.
  SetBox(line, m_states[e]);
}

bool ProfilePropertyPage::OnApply() {
  if (!PropertyPage::OnApply()) return false;
  // The sheet is stored as a whole, not page by page. The first page to get here finds the guard
  // clear, sets it and runs ApplyProfile; pages that follow find it set and report success without
  // storing again.
  if (!m_sheet || m_sheet->SwapApplyGuard(true)) return true;
  return m_sheet->ApplyProfile();
}

bool ProfilePropertyPage::OnKillActive() {
  // Clearing the guard lets the next apply store the sheet again; left set, later changes would be
  // skipped silently.
  if (m_sheet) m_sheet->SwapApplyGuard(false);
  return PropertyPage::OnKillActive();
}

// ---- General page

namespace {
const int kGeneralEdits[] = {IDC_PROFILE_NAME, IDC_PROFILE_DESCRIPTION, IDC_PROFILE_COMMENTS};
}  // namespace

ProfilePropertyPage_General::ProfilePropertyPage_General() : PropertyPage(IDD_PROFILE_GENERAL_PAGE, 0) {
  using namespace nbx::ui::layout;
  build(*this, "General", form({
                   field("Name:", edit(IDC_PROFILE_NAME)),
                   field("Description:", edit(IDC_PROFILE_DESCRIPTION)),
                   field("Comments:", edit(IDC_PROFILE_COMMENTS)),
               }));
  for (int id : kGeneralEdits)
    on(id, nbx::ui::kEnChange, [this] {
      SetModified(true);
      m_modified = 1;
    });
}

bool ProfilePropertyPage_General::OnInitDialog() {
  PropertyPage::OnInitDialog();
  // Read-only fields, unlike disabled ones, still let the text be selected and copied.
  if (m_displayOnly)
    for (int id : kGeneralEdits) item<QLineEdit>(id)->setReadOnly(true);
  return true;
}

void ProfilePropertyPage_General::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_PROFILE_NAME, m_name);
  // The name is trimmed and required only on the way from the controls to the members. "  Ops " is
  // stored as "Ops", and a name of blanks alone is refused.
  if (dx.m_bSaveAndValidate) {
    m_name = nbx::text::trim(m_name);
    if (m_name.empty()) {
      rq::RqText::message(IDS_ENTER_NAME, kMbOk | kMbIconWarning);
      dx.Fail();
    }
  }
  nbx::ui::DDX_Text(dx, IDC_PROFILE_DESCRIPTION, m_description);
  nbx::ui::DDX_Text(dx, IDC_PROFILE_COMMENTS, m_comments);
}

bool ProfilePropertyPage_General::OnApply() {
  if (!PropertyPage::OnApply()) return false;
  // Shares the sheet's guard with the rights pages, so whichever page is applied first stores the
  // general data and the rights together.
  if (!m_sheet || m_sheet->SwapApplyGuard(true)) return true;
  return m_sheet->ApplyProfile();
}

bool ProfilePropertyPage_General::OnKillActive() {
  if (m_sheet) m_sheet->SwapApplyGuard(false);
  return PropertyPage::OnKillActive();
}

// ---- the sheet

CProfilePropertySheet::CProfilePropertySheet(CCryptoSession* session, CProfile* profile, CProfileList* profiles,
                                             CUserList* users, deviceRightsType domain, QWidget* parent,
                                             int displayOnly, unsigned firstPage)
    : PropertySheet(std::string(), parent, static_cast<int>(firstPage)), m_profile(profile),
      m_rememberedName(profile ? profile->m_name : std::string()), m_domain(domain), m_profiles(profiles),
      m_users(users), m_session(session), m_displayOnly(displayOnly) {
  SetTitle(!profile || profile->m_name.empty() ? rq::RqText::text(IDS_NEW_PROFILE)
                                              : nbx::insertArgs(rq::RqText::text(IDS_PROFILE_CAPTION), {profile->m_name}));
  m_general = new ProfilePropertyPage_General;
  // The order matters: RightsPages picks a domain's pages by position. A page added or moved here
  // needs its first[] and count[] tables changed too.
  m_pages = {new ProfilePropertyPageNbx_NbxManagement, new ProfilePropertyPageNbx_Scripting,
             new ProfilePropertyPageNbx_Ciphering,     new ProfilePropertyPageNbx_Definition,
             new ProfilePropertyPageNbx_Monitoring,    new ProfilePropertyPageNbx_Supervision,
             new ProfilePropertyPageYrt_YrtManagement, new ProfilePropertyPageYrt_Scripting,
             new ProfilePropertyPageYrt_Ciphering,     new ProfilePropertyPageYrt_Definition,
             new ProfilePropertyPageYrt_Monitoring,    new ProfilePropertyPageYrt_Supervision,
             new ProfilePropertyPageZrt_ZrtManagement, new ProfilePropertyPageZrt_Personalization,
             new ProfilePropertyPageZod_ZodManagement, new ProfilePropertyPageZod_KeyManagement,
             new ProfilePropertyPageQzm_NbxManagement};
  // The back pointer is how a page reaches the guard and ApplyProfile; without it OnApply succeeds
  // and stores nothing.
  m_general->m_sheet = this;
  for (ProfilePropertyPage* p : m_pages) p->m_sheet = this;
  // An unknown domain yields a sheet without pages. The pages exist all the same and are deleted
  // by the destructor.
  if (!IsValidRightsDomain(domain)) return;
  AddPage(m_general);
  if (profile) {
    m_general->m_name = profile->m_name;
    m_general->m_description = profile->m_description;
    m_general->m_comments = profile->m_comments;
    m_general->m_displayOnly = displayOnly;
  }
  for (ProfilePropertyPage* p : RightsPages()) {
    AddPage(p);
    if (!profile) continue;
    p->m_displayOnly = displayOnly;
    for (int e = 0; e < p->Table().count; ++e) {
      int slot = p->Table().entries[e].slot;
      // A profile whose rights are fewer than the table expects is accepted: entries beyond its
      // end keep the state 0.
      if (!SkipsSlot(slot) && slot < static_cast<int>(profile->m_rights.size()))
        p->m_states[e] = profile->m_rights[slot];
    }
  }
}

CProfilePropertySheet::~CProfilePropertySheet() {
  // Pages are taken out from the last to the first, so the remaining indexes stay valid, and
  // before they are deleted, so the sheet holds no dangling page. Pages of other domains were
  // never added and are only deleted.
  for (int i = GetPageCount() - 1; i >= 0; --i) RemovePage(i);
  delete m_general;
  for (ProfilePropertyPage* p : m_pages) delete p;
}

// Uses the domain's value as an index into both tables, so the enum order has to match them. Value
// 2 gives first 12 and count 2: the pages at 12 and 13.
std::vector<ProfilePropertyPage*> CProfilePropertySheet::RightsPages() const {
  static const int first[] = {0, 6, 12, 14, 16};
  static const int count[] = {6, 6, 2, 2, 1};
  if (!IsValidRightsDomain(m_domain)) return {};
  return std::vector<ProfilePropertyPage*>(m_pages.begin() + first[m_domain],
                                           m_pages.begin() + first[m_domain] + count[m_domain]);
}

// Such a slot is neither loaded into a page nor written by Store, so the value already in the
// profile survives an edit.
bool CProfilePropertySheet::SkipsSlot(int slot) const {
  return slot == 20 && m_domain <= RightsYrt && CPkcsContext::IsLKC4();
}

bool CProfilePropertySheet::OnInitDialog() {
  PropertySheet::OnInitDialog();
  if (m_displayOnly) EnableDlgItem(nbx::ui::kIdOk, false);
  return true;
}

// Returns the old value while setting the new one, so a page tests and takes the guard in one
// call.
bool CProfilePropertySheet::SwapApplyGuard(bool value) {
  bool was = m_applyGuard;
  m_applyGuard = value;
  return was;
}

// Returns 0 when stored, -1 when saving failed and -2 when the rights were not confirmed. It
// starts from a copy of the present rights, or a new profile's defaults, so slots that no page
// shows keep their values.
int CProfilePropertySheet::Store() {
  std::vector<std::int32_t> rights = m_profile ? m_profile->m_rights : CProfile(m_domain).m_rights;
  for (ProfilePropertyPage* p : RightsPages())
    for (int e = 0; e < p->Table().count; ++e) {
      int slot = p->Table().entries[e].slot;
      if (!SkipsSlot(slot)) rights[slot] = p->m_states[e];
    }
  // Asked before anything is touched: a refusal leaves the profile, the list and the users as they
  // were.
  if (!ConfirmProfileRights(m_domain, rights)) return -2;
  // A new profile comes into being only here, and the list keeps its pointer. A second Apply finds
  // m_profile set and updates the same object instead of adding another.
  if (!m_profile) {
    m_profile = new CProfile(m_domain);
    m_profiles->push_back(m_profile);
  }
  m_profile->m_name = m_general->m_name;
  m_profile->m_description = m_general->m_description;
  m_profile->m_comments = m_general->m_comments;
  m_profile->m_rights = rights;
  // Users refer to a profile by name, so a rename from "Ops" to "Operators" has to be carried to
  // each user holding "Ops". A new profile has no remembered name and skips this.
  if (m_profile->m_name != m_rememberedName && !m_rememberedName.empty())
    for (CUser* u : *m_users)
      if (u->m_profileName == m_rememberedName) u->m_profileName = m_profile->m_name;
  // Needed when Apply is used more than once: the next rename must be compared with the name the
  // users hold now.
  m_rememberedName = m_profile->m_name;
  if (m_displayOnly) return 0;
  if (!m_session || SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain) < 0) return -1;
  return 0;
}

bool CProfilePropertySheet::ApplyProfile() {
  for (const CProfile* p : *m_profiles)
    if (p != m_profile && p->m_name == m_general->m_name) {
      rq::RqText::message(IDS_PROFILE_EXISTS, kMbOk | kMbIconError);
      return false;
    }
  if (!IsValidRightsDomain(m_domain)) return true;
  int r = Store();
  // The page is refused without a further message; only the failed save is reported here.
  if (r == -2) return false;
  if (r == -1) {
    rq::RqText::message(IDS_PROFILE_NOT_SAVED, kMbOk | kMbIconError);
    return false;
  }
  return true;
}

// ---- profiles management

namespace {
const CMngtDialog::Template kProfileMngt{IDD_PROFILE_MNGT,       IDC_PROFILE_LIST,          IDC_ADD_PROFILE,
                                         IDC_EDIT_PROFILE,       IDC_DELETE_PROFILE,        "Profiles management",
                                         IDS_PROFILE_NAME_COLUMN, IDS_PROFILE_DESCRIPTION_COLUMN, 130, 210};
}  // namespace

CProfileMngtDialog::CProfileMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                       const std::string& folder, deviceRightsType domain, QWidget* parent)
    : CProfileMngtDialog(session, profiles, users, folder, 0, domain, parent) {}

CProfileMngtDialog::CProfileMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                       const std::string& folder, int /*option*/, deviceRightsType domain,
                                       QWidget* parent)
    : CMngtDialog(kProfileMngt, session, profiles, users, folder, domain, parent) {}

void CProfileMngtDialog::DisplayProfiles() {
  std::vector<std::pair<std::string, std::string>> records;
  for (const CProfile* p : *m_profiles) records.emplace_back(p->m_name, p->m_description);
  ShowRecords(records);
}

// The list shows names, not pointers, so the record is found again by name. This relies on
// ApplyProfile refusing duplicates.
CProfile* CProfileMngtDialog::SelectedProfile() const {
  std::string name = SelectedName();
  return name.empty() ? nullptr : FindProfile(*m_profiles, name);
}

void CProfileMngtDialog::OnAddProfile() {
  CProfilePropertySheet sheet(m_session, nullptr, m_profiles, m_users, m_domain, this, 0, 0);
  sheet.DoModal();
  // The sheet starts without a profile and gets one only when Store creates it, so null means that
  // nothing was added.
  if (sheet.GetProfile()) JournalCreateProfile(m_domain, *sheet.GetProfile());
  DisplayProfiles();
}

void CProfileMngtDialog::OnEditProfile() {
  CProfile* profile = SelectedProfile();
  if (!profile) return;
  CParamsList before, after;
  // Must be read before the sheet opens, because the sheet edits this same object in place.
  GetProfileJournalParams(m_domain, *profile, before);
  CProfilePropertySheet sheet(m_session, profile, m_profiles, m_users, m_domain, this, 0, 0);
  sheet.DoModal();
  if (m_domain <= RightsZod) {
    GetProfileJournalParams(m_domain, *profile, after);
    JournalModifyProfile(m_domain, *profile, &before, &after);
  }
  DisplayProfiles();
}

void CProfileMngtDialog::OnDeleteProfile() {
  CProfile* profile = SelectedProfile();
  if (!profile) return;
  // Copied because the name is still needed for messages after the question.
  std::string name = profile->m_name;
  if (rq::RqText::message(IDS_DELETE_PROFILE_QUESTION, nbx::ui::kMbOkCancel | kMbIconQuestion, {name}) != nbx::ui::kIdOk) return;
  // Users hold the profile's name, so deleting a profile in use would leave them pointing at
  // nothing. The first such user is named in the message.
  for (const CUser* u : *m_users)
    if (u->m_profileName == name) {
      rq::RqText::message(IDS_PROFILE_IN_USE, kMbOk | kMbIconError, {name, u->m_login});
      return;
    }
  m_profiles->remove(profile);
  // The journal reads the profile, so the entry is made after it has left the list but before the
  // object is deleted.
  if (m_domain <= RightsZod) JournalDeleteProfile(*profile, m_domain);
  delete profile;
  if (m_session) SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain);
  DisplayProfiles();
}
