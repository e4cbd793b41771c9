/*
 * Lists the journal files beside a summary of the options in force and lets a permitted user
 * delete the selected ones. The sheet wraps a single page, which does the work: opening it and
 * each confirmed deletion go through Refresh, which rebuilds the rows and then sets the state of
 * the Delete button. Selection changes come back from the list through the owner callback and
 * update that button too. Names actually deleted gather in the page, from where the sheet hands
 * them to its caller.
 */
#include "journalinfosheet.h"

#include <QPushButton>

#include <algorithm>

#include "journal/dialogs.h"
#include "platform/base/format.h"
#include "platform/base/time.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "strings.h"

namespace {

std::string sheetString(unsigned id) { return nbx::ui::loadString(nbx::journal::kModule, id); }
QString sheetText(unsigned id) { return QString::fromStdString(sheetString(id)); }

// Joins the names with line breaks between them and none at the end; an empty list gives an empty
// text.
std::string lines(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : "\n") + n;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- CJournalFilesPage

CJournalFilesPage::CJournalFilesPage(bool canDelete) : PropertyPage(0), m_canDelete(canDelete) {
  using namespace nbx::ui::layout;
  build(*this, sheetString(nbx::journal::kStrFilesPage), column({
                   label(kIdcFolder, ""),
                   report(kIdcFileList, kMultiSelect),
                   button(kIdcDelete, sheetString(nbx::journal::kStrDelete), kAlignLeft),
                   label(kIdcSummary, ""),
               }));
  m_files = item<nbx::ui::ListCtrl>(kIdcFileList);
  m_files->InsertColumn(0, sheetString(nbx::journal::kStrColumnName));
  m_files->InsertColumn(1, sheetString(nbx::journal::kStrColumnSize), nbx::ui::kLvcfmtRight);
  m_files->InsertColumn(2, sheetString(nbx::journal::kStrColumnWritten));
  m_files->InsertColumn(3, sheetString(nbx::journal::kStrColumnCurrent));
  m_files->setOwner(this);

  onCommand(kIdcDelete, [this] { OnDelete(); });
}

// Detaches the page first, so that the list cannot call back into it while it is being destroyed.
CJournalFilesPage::~CJournalFilesPage() { m_files->setOwner(nullptr); }

void CJournalFilesPage::OnItemChanged(nbx::ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // The exclusive or keeps only the bits that changed, so a row that merely gains the focus leaves
  // the button alone.
  if ((oldState ^ newState) & nbx::ui::kLvisSelected) UpdateButtons();
}

bool CJournalFilesPage::OnInitDialog() {
  SetDlgItemText(kIdcFolder, sheetString(nbx::journal::kStrFolder) + " " + nbx::journal::folder());
  Refresh();
  return PropertyPage::OnInitDialog();
}

void CJournalFilesPage::Refresh() {
  // Rows are rebuilt from scratch each time, which drops the selection; the UpdateButtons call at
  // the end therefore disables Delete.
  m_files->DeleteAllItems();
  for (const auto& f : nbx::journal::files()) {
    int row = m_files->InsertItem(m_files->GetItemCount(), f.name);
    m_files->SetItemText(row, 1, std::to_string(f.size));
    m_files->SetItemText(row, 2, nbx::time::formatLong(f.modified));
    m_files->SetItemText(row, 3, f.current ? sheetString(nbx::journal::kStrYes) : std::string());
  }
  for (int c = 0; c < m_files->GetColumnCount(); ++c) m_files->resizeColumnToContents(c);

  nbx::journal::Options o;
  // When the options cannot be loaded the summary keeps its former text.
  if (nbx::journal::options(o)) {
    SetDlgItemText(kIdcSummary,
                   nbx::insertArgs(sheetString(nbx::journal::kStrSummary),
                                   {std::to_string(o.informationLevel), std::to_string(o.maxFileSizeKb),
                                    std::to_string(o.maxFileCount), std::to_string(o.lifetimeDays),
                                    sheetString(o.onlyHighLevel ? nbx::journal::kStrYes : nbx::journal::kStrNo)}));
  }
  UpdateButtons();
}

void CJournalFilesPage::UpdateButtons() { EnableDlgItem(kIdcDelete, m_canDelete && m_files->GetSelectedCount() > 0); }

void CJournalFilesPage::OnDelete() {
  if (!m_canDelete) return;
  std::vector<std::string> names;
  // Starts before the first row and passes the last hit back in, until a negative row says there
  // are no more.
  for (int row = m_files->GetNextItem(-1, nbx::ui::kLvniSelected); row >= 0;
       row = m_files->GetNextItem(row, nbx::ui::kLvniSelected))
    names.push_back(m_files->GetItemText(row, 0));
  if (names.empty()) return;
  // The message ids below belong to the journal's strings; the scope must last until the failure
  // message too.
  nbx::ui::ResourceScope scope(nbx::journal::kModule);
  // No is the default button, so a stray Enter deletes nothing.
  if (nbx::ui::messageBoxId(nbx::journal::kStrDeleteQuestion,
                            nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion | nbx::ui::kMbDefButton2,
                            {lines(names)}) != nbx::ui::kIdYes)
    return;
  auto deleted = nbx::journal::deleteFiles(names);
  m_deleted.insert(m_deleted.end(), deleted.begin(), deleted.end());
  // A shorter result means some files stayed: of three names with two deleted, the message lists
  // the third.
  if (deleted.size() != names.size()) {
    std::vector<std::string> failed;
    for (const auto& n : names)
      if (std::find(deleted.begin(), deleted.end(), n) == deleted.end()) failed.push_back(n);
    nbx::ui::messageBoxId(nbx::journal::kStrDeleteFailed, nbx::ui::kMbOk | nbx::ui::kMbIconError, {lines(failed)});
  }
  Refresh();
}

// ---------------------------------------------------------------- CJournalInfoSheet

CJournalInfoSheet::CJournalInfoSheet(bool canDelete, QWidget* parent)
    : PropertySheet(sheetString(nbx::journal::kStrInfoCaption), parent), m_filesPage(canDelete) {
  setObjectName("JournalInfoSheet");
  // The sheet's tab control keeps the id the journal gives it; OK and Cancel its texts; no Apply.
  setControlId(GetTabControl(), kIdcInfoTabs);
  button(nbx::ui::kIdOk)->setText(sheetText(nbx::journal::kStrOk));
  button(nbx::ui::kIdCancel)->setText(sheetText(nbx::journal::kStrCancel));
  SetApplyButton(false);
  AddPage(&m_filesPage);
}
