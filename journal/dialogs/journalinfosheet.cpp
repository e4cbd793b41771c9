#include "journalinfosheet.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "journal/dialogs.h"
#include "platform/base/format.h"
#include "platform/base/time.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "strings.h"

namespace {

std::string sheetString(unsigned id) { return nbx::ui::loadString(nbx::journal::kModule, id); }
QString sheetText(unsigned id) { return QString::fromStdString(sheetString(id)); }

std::string lines(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : "\n") + n;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- CJournalFilesPage

CJournalFilesPage::CJournalFilesPage(bool canDelete) : PropertyPage(0), m_canDelete(canDelete) {
  SetCaption(sheetString(nbx::journal::kStrFilesPage));
  auto* pageLayout = new QVBoxLayout(this);
  pageLayout->addWidget(addControl(kIdcFolder, new QLabel(this)));
  m_files = addControl(kIdcFileList, new QTreeWidget(this));
  m_files->setRootIsDecorated(false);
  m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_files->setHeaderLabels({sheetText(nbx::journal::kStrColumnName), sheetText(nbx::journal::kStrColumnSize),
                            sheetText(nbx::journal::kStrColumnWritten), sheetText(nbx::journal::kStrColumnCurrent)});
  pageLayout->addWidget(m_files);
  pageLayout->addWidget(addControl(kIdcDelete, new QPushButton(sheetText(nbx::journal::kStrDelete), this)), 0,
                        Qt::AlignLeft);
  pageLayout->addWidget(addControl(kIdcSummary, new QLabel(this)));

  onCommand(kIdcDelete, [this] { OnDelete(); });
  connect(m_files, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

bool CJournalFilesPage::OnInitDialog() {
  SetDlgItemText(kIdcFolder, sheetString(nbx::journal::kStrFolder) + " " + nbx::journal::folder());
  Refresh();
  return PropertyPage::OnInitDialog();
}

void CJournalFilesPage::Refresh() {
  m_files->clear();
  for (const auto& f : nbx::journal::files()) {
    auto* item = new QTreeWidgetItem(m_files);
    item->setText(0, QString::fromStdString(f.name));
    item->setText(1, QString::number(f.size));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(2, QString::fromStdString(nbx::time::formatLong(f.modified)));
    item->setText(3, f.current ? sheetText(nbx::journal::kStrYes) : QString());
  }
  for (int c = 0; c < m_files->columnCount(); ++c) m_files->resizeColumnToContents(c);

  nbx::journal::Options o;
  if (nbx::journal::options(o)) {
    SetDlgItemText(kIdcSummary,
                   nbx::insertArgs(sheetString(nbx::journal::kStrSummary),
                                   {std::to_string(o.informationLevel), std::to_string(o.maxFileSizeKb),
                                    std::to_string(o.maxFileCount), std::to_string(o.lifetimeDays),
                                    sheetString(o.onlyHighLevel ? nbx::journal::kStrYes : nbx::journal::kStrNo)}));
  }
  UpdateButtons();
}

void CJournalFilesPage::UpdateButtons() { EnableDlgItem(kIdcDelete, m_canDelete && !m_files->selectedItems().isEmpty()); }

void CJournalFilesPage::OnDelete() {
  if (!m_canDelete) return;
  std::vector<std::string> names;
  for (int i = 0; i < m_files->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_files->topLevelItem(i);
    if (item->isSelected()) names.push_back(item->text(0).toStdString());
  }
  if (names.empty()) return;
  nbx::ui::ResourceScope scope(nbx::journal::kModule);
  if (nbx::ui::messageBoxId(nbx::journal::kStrDeleteQuestion,
                            nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion | nbx::ui::kMbDefButton2,
                            {lines(names)}) != nbx::ui::kIdYes)
    return;
  auto deleted = nbx::journal::deleteFiles(names);
  m_deleted.insert(m_deleted.end(), deleted.begin(), deleted.end());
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
