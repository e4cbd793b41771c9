// The profile property sheet, its pages, the details list and the profiles management dialog.
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "journal/params.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/text.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/profilesheet.h"
#include "rq_internal.h"
#include "rq_keys.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconQuestion;
using nbx::ui::kMbIconWarning;
using nbx::ui::kMbOk;

Qt::CheckState ToCheck(int state) {
  return state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}
int FromCheck(Qt::CheckState s) { return s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0; }

// The conditional line is listed on LKC2 cards of more than one slot only.
bool ListsDistributeKeys() {
  if (CPkcsContext::IsLKC4()) return false;
  std::vector<CK_SLOT_ID> ids;
  return rq::ListSlots(ids) && ids.size() > 1;
}

}  // namespace

// ---- details list

CProfileDetailsDlg::CProfileDetailsDlg(CCommandNameAndRightsList* lines, int displayOnly, const std::string& title,
                                       int* category, ProfilePropertyPage* page)
    : Dialog(14018, page), m_lines(lines), m_displayOnly(displayOnly), m_title(title), m_category(category),
      m_page(page) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("To modify rights, click the check box.", this));
  layout->addWidget(new QLabel("Commands:", this));
  m_list = addControl(14049, new QListWidget(this));
  layout->addWidget(m_list);
  auto* row = new QHBoxLayout;
  auto* ok = addControl(14054, new QPushButton("OK", this));
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(addControl(14055, new QPushButton("Cancel", this)));
  layout->addLayout(row);
  onCommand(14054, [this] { OnOK(); });
  onCommand(14055, [this] { OnCancel(); });
  QObject::connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // Display-only boxes do not toggle.
    int row = m_list->row(item);
    if (m_displayOnly && row >= 0 && row < static_cast<int>(m_shown.size()) &&
        FromCheck(item->checkState()) != m_shown[row]) {
      QSignalBlocker block(m_list);
      item->setCheckState(ToCheck(m_shown[row]));
    }
  });
}

bool CProfileDetailsDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetWindowText(m_title);
  QSignalBlocker block(m_list);
  m_list->clear();
  m_shown.clear();
  for (CCommandNameAndRights* line : *m_lines) {
    auto* item = new QListWidgetItem(QString::fromStdString(line->name), m_list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(*line->right ? Qt::Checked : Qt::Unchecked);
    m_shown.push_back(*line->right ? 1 : 0);
  }
  if (m_displayOnly) EnableDlgItem(14054, false);
  return true;
}

void CProfileDetailsDlg::OnOK() {
  if (m_displayOnly || !UpdateData(true)) return;
  int checked = 0, row = 0;
  for (CCommandNameAndRights* line : *m_lines) {
    *line->right = m_list->item(row++)->checkState() == Qt::Checked ? 1 : 0;
    checked += *line->right;
  }
  int total = static_cast<int>(m_lines->size());
  *m_category = checked == 0 ? 0 : checked == total ? 1 : 2;
  if (m_page) {
    m_page->SetModified(true);
    m_page->m_modified = 1;
  }
  EndDialog(nbx::ui::kIdOk);
}

void CProfileDetailsDlg::OnCancel() { EndDialog(nbx::ui::kIdCancel); }

// ---- rights pages

ProfilePropertyPage::ProfilePropertyPage(int domain, int pageIndex)
    : PropertyPage(14007, 0), m_table(&GetRightsDomainTable(domain).pages[pageIndex]) {
  m_states.assign(m_table->count, 0);
  auto* layout = new QVBoxLayout(this);
  auto* help = new QLabel(
      "To modify rights, click the check box. A shaded box means that only a part of commands are allowed. To see "
      "what commands are included in a category, click Details.",
      this);
  help->setWordWrap(true);
  layout->addWidget(help);
  layout->addWidget(new QLabel("Categories:", this));
  m_list = addControl(14047, new QListWidget(this));
  layout->addWidget(m_list);
  layout->addWidget(addControl(14048, new QPushButton("Details...", this)));
  SetCaption(rq::Text(m_table->captionId));
  onCommand(14048, [this] { OnDetails(); });
  QObject::connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (!m_filling) OnCheckChange();
  });
  QObject::connect(m_list, &QListWidget::currentRowChanged, this, [this](int) { OnSelChange(); });
}

bool ProfilePropertyPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  EnableDlgItem(14048, false);
  m_filling = true;
  m_list->clear();
  m_lineEntries.clear();
  bool distribute = ListsDistributeKeys();
  for (int e = 0; e < m_table->count; ++e) {
    const RightsEntry& entry = m_table->entries[e];
    if (entry.kind != RightsEntryKind::kCategory) continue;
    if (entry.stringId == kDistributeKeysStringId && !distribute) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(rq::Text(entry.stringId)), m_list);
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

std::vector<int> ProfilePropertyPage::CommandsOf(int entry) const {
  std::vector<int> out;
  for (int e = entry + 1; e < m_table->count && m_table->entries[e].kind == RightsEntryKind::kCommand; ++e)
    out.push_back(e);
  return out;
}

void ProfilePropertyPage::SetBox(int line, int state) {
  m_filling = true;
  m_list->item(line)->setCheckState(ToCheck(state));
  m_filling = false;
}

void ProfilePropertyPage::OnCheckChange() {
  for (int line = 0; line < m_list->count(); ++line) {
    int e = CategoryOfLine(line);
    int box = FromCheck(m_list->item(line)->checkState());
    if (m_displayOnly) {
      if (box != m_states[e]) SetBox(line, m_states[e]);
      continue;
    }
    // A click on a shaded box unchecks it.
    if (m_states[e] == 2 && box != 2) box = 0;
    if (box != FromCheck(m_list->item(line)->checkState())) SetBox(line, box);
    if (box == m_states[e]) continue;
    m_states[e] = box;
    if (box != 2)
      for (int c : CommandsOf(e)) m_states[c] = box;
  }
  if (m_displayOnly) return;
  SetModified(true);
  m_modified = 1;
}

void ProfilePropertyPage::OnSelChange() {
  int e = CategoryOfLine(m_list->currentRow());
  EnableDlgItem(14048, e >= 0 && !CommandsOf(e).empty());
}

void ProfilePropertyPage::OnDetails() {
  int line = m_list->currentRow();
  int e = CategoryOfLine(line);
  if (e < 0) return;
  std::vector<CCommandNameAndRights> records;
  for (int c : CommandsOf(e)) records.push_back({rq::Text(m_table->entries[c].stringId), &m_states[c]});
  CCommandNameAndRightsList list;
  for (auto& r : records) list.push_back(&r);
  CProfileDetailsDlg dlg(&list, m_displayOnly, rq::Text(m_table->entries[e].stringId), &m_states[e], this);
  dlg.DoModal();
  SetBox(line, m_states[e]);
}

bool ProfilePropertyPage::OnApply() {
  if (!PropertyPage::OnApply()) return false;
  if (!m_sheet || m_sheet->SwapApplyGuard(true)) return true;
  return m_sheet->ApplyProfile();
}

bool ProfilePropertyPage::OnKillActive() {
  if (m_sheet) m_sheet->SwapApplyGuard(false);
  return PropertyPage::OnKillActive();
}

// ---- General page

ProfilePropertyPage_General::ProfilePropertyPage_General() : PropertyPage(14015, 0) {
  auto* form = new QFormLayout(this);
  form->addRow(new QLabel("Name:", this), addControl(14042, new QLineEdit(this)));
  form->addRow(new QLabel("Description:", this), addControl(14043, new QLineEdit(this)));
  form->addRow(new QLabel("Comments:", this), addControl(14058, new QLineEdit(this)));
  SetCaption("General");
  for (int id : {14042, 14043, 14058})
    on(id, nbx::ui::kEnChange, [this] {
      SetModified(true);
      m_modified = 1;
    });
}

bool ProfilePropertyPage_General::OnInitDialog() {
  PropertyPage::OnInitDialog();
  if (m_displayOnly)
    for (int id : {14042, 14043, 14058}) item<QLineEdit>(id)->setReadOnly(true);
  return true;
}

void ProfilePropertyPage_General::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, 14042, m_name);
  if (dx.m_bSaveAndValidate) {
    m_name = nbx::text::trim(m_name);
    if (m_name.empty()) {
      rq::Message(32, kMbOk | kMbIconWarning);
      dx.Fail();
    }
  }
  nbx::ui::DDX_Text(dx, 14043, m_description);
  nbx::ui::DDX_Text(dx, 14058, m_comments);
}

bool ProfilePropertyPage_General::OnApply() {
  if (!PropertyPage::OnApply()) return false;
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
  SetTitle(!profile || profile->m_name.empty() ? rq::Text(30) : nbx::insertArgs(rq::Text(27), {profile->m_name}));
  m_general = new ProfilePropertyPage_General;
  m_pages = {new ProfilePropertyPageNbx_NbxManagement, new ProfilePropertyPageNbx_Scripting,
             new ProfilePropertyPageNbx_Ciphering,     new ProfilePropertyPageNbx_Definition,
             new ProfilePropertyPageNbx_Monitoring,    new ProfilePropertyPageNbx_Supervision,
             new ProfilePropertyPageYrt_YrtManagement, new ProfilePropertyPageYrt_Scripting,
             new ProfilePropertyPageYrt_Ciphering,     new ProfilePropertyPageYrt_Definition,
             new ProfilePropertyPageYrt_Monitoring,    new ProfilePropertyPageYrt_Supervision,
             new ProfilePropertyPageZrt_ZrtManagement, new ProfilePropertyPageZrt_Personalization,
             new ProfilePropertyPageZod_ZodManagement, new ProfilePropertyPageZod_KeyManagement,
             new ProfilePropertyPageQzm_NbxManagement};
  m_general->m_sheet = this;
  for (ProfilePropertyPage* p : m_pages) p->m_sheet = this;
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
      if (!SkipsSlot(slot) && slot < static_cast<int>(profile->m_rights.size()))
        p->m_states[e] = profile->m_rights[slot];
    }
  }
}

CProfilePropertySheet::~CProfilePropertySheet() {
  for (int i = GetPageCount() - 1; i >= 0; --i) RemovePage(i);
  delete m_general;
  for (ProfilePropertyPage* p : m_pages) delete p;
}

std::vector<ProfilePropertyPage*> CProfilePropertySheet::RightsPages() const {
  static const int first[] = {0, 6, 12, 14, 16};
  static const int count[] = {6, 6, 2, 2, 1};
  if (!IsValidRightsDomain(m_domain)) return {};
  return std::vector<ProfilePropertyPage*>(m_pages.begin() + first[m_domain],
                                           m_pages.begin() + first[m_domain] + count[m_domain]);
}

bool CProfilePropertySheet::SkipsSlot(int slot) const {
  return slot == 20 && m_domain <= RightsYrt && CPkcsContext::IsLKC4();
}

bool CProfilePropertySheet::OnInitDialog() {
  PropertySheet::OnInitDialog();
  if (m_displayOnly) EnableDlgItem(nbx::ui::kIdOk, false);
  return true;
}

bool CProfilePropertySheet::SwapApplyGuard(bool value) {
  bool was = m_applyGuard;
  m_applyGuard = value;
  return was;
}

int CProfilePropertySheet::Store() {
  std::vector<std::int32_t> rights = m_profile ? m_profile->m_rights : CProfile(m_domain).m_rights;
  for (ProfilePropertyPage* p : RightsPages())
    for (int e = 0; e < p->Table().count; ++e) {
      int slot = p->Table().entries[e].slot;
      if (!SkipsSlot(slot)) rights[slot] = p->m_states[e];
    }
  if (!ConfirmProfileRights(m_domain, rights)) return -2;
  if (!m_profile) {
    m_profile = new CProfile(m_domain);
    m_profiles->push_back(m_profile);
  }
  m_profile->m_name = m_general->m_name;
  m_profile->m_description = m_general->m_description;
  m_profile->m_comments = m_general->m_comments;
  m_profile->m_rights = rights;
  if (m_profile->m_name != m_rememberedName && !m_rememberedName.empty())
    for (CUser* u : *m_users)
      if (u->m_profileName == m_rememberedName) u->m_profileName = m_profile->m_name;
  m_rememberedName = m_profile->m_name;
  if (m_displayOnly) return 0;
  if (!m_session || SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain) < 0) return -1;
  return 0;
}

bool CProfilePropertySheet::ApplyProfile() {
  for (const CProfile* p : *m_profiles)
    if (p != m_profile && p->m_name == m_general->m_name) {
      rq::Message(34, kMbOk | kMbIconError);
      return false;
    }
  if (!IsValidRightsDomain(m_domain)) return true;
  int r = Store();
  if (r == -2) return false;
  if (r == -1) {
    rq::Message(153, kMbOk | kMbIconError);
    return false;
  }
  return true;
}

// ---- profiles management

CProfileMngtDialog::CProfileMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                       const std::string& folder, deviceRightsType domain, QWidget* parent)
    : CProfileMngtDialog(session, profiles, users, folder, 0, domain, parent) {}

CProfileMngtDialog::CProfileMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users,
                                       const std::string& folder, int /*option*/, deviceRightsType domain,
                                       QWidget* parent)
    : Dialog(14014, parent), m_session(session), m_profiles(profiles), m_users(users), m_folder(folder),
      m_domain(domain) {
  auto* layout = new QHBoxLayout(this);
  m_list = addControl(14041, new QTreeWidget(this));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->header()->setSectionsClickable(false);
  layout->addWidget(m_list);
  auto* column = new QVBoxLayout;
  column->addWidget(addControl(14039, new QPushButton("Add", this)));
  column->addWidget(addControl(14038, new QPushButton("Edit", this)));
  column->addWidget(addControl(14040, new QPushButton("Delete", this)));
  column->addWidget(addControl(nbx::ui::kIdOk, new QPushButton("Close", this)));
  layout->addLayout(column);
  SetWindowText("Profiles management");
  onCommand(14039, [this] { OnAddProfile(); });
  onCommand(14038, [this] { OnEditProfile(); });
  onCommand(14040, [this] { OnDeleteProfile(); });
  QObject::connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnProfileItemChanged(); });
}

bool CProfileMngtDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  m_list->setHeaderLabels({QString::fromStdString(rq::Text(28)), QString::fromStdString(rq::Text(29))});
  m_list->setColumnWidth(0, 130);
  m_list->setColumnWidth(1, 210);
  GotoDlgCtrl(14038);
  DisplayProfiles();
  return true;
}

void CProfileMngtDialog::DisplayProfiles() {
  m_list->clear();
  for (const CProfile* p : *m_profiles)
    m_list->addTopLevelItem(
        new QTreeWidgetItem({QString::fromStdString(p->m_name), QString::fromStdString(p->m_description)}));
  if (m_list->topLevelItemCount() > 0) {
    m_list->setFocus();
    m_list->setCurrentItem(m_list->topLevelItem(0));
  }
  OnProfileItemChanged();
}

void CProfileMngtDialog::OnProfileItemChanged() {
  bool selected = !m_list->selectedItems().isEmpty();
  EnableDlgItem(14038, selected);
  EnableDlgItem(14040, selected);
}

CProfile* CProfileMngtDialog::SelectedProfile() const {
  auto items = m_list->selectedItems();
  return items.isEmpty() ? nullptr : FindProfile(*m_profiles, items.front()->text(0).toStdString());
}

void CProfileMngtDialog::OnAddProfile() {
  CProfilePropertySheet sheet(m_session, nullptr, m_profiles, m_users, m_domain, this, 0, 0);
  sheet.DoModal();
  if (sheet.GetProfile()) JournalCreateProfile(m_domain, *sheet.GetProfile());
  DisplayProfiles();
}

void CProfileMngtDialog::OnEditProfile() {
  CProfile* profile = SelectedProfile();
  if (!profile) return;
  CParamsList before, after;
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
  std::string name = profile->m_name;
  if (rq::Message(43, nbx::ui::kMbOkCancel | kMbIconQuestion, {name}) != nbx::ui::kIdOk) return;
  for (const CUser* u : *m_users)
    if (u->m_profileName == name) {
      rq::Message(33, kMbOk | kMbIconError, {name, u->m_login});
      return;
    }
  m_profiles->remove(profile);
  if (m_domain <= RightsZod) JournalDeleteProfile(*profile, m_domain);
  delete profile;
  if (m_session) SaveProfilesAndUsers(*m_session, *m_profiles, *m_users, m_domain);
  DisplayProfiles();
}
