#include "journalinfosheet.h"

#include <QDateTime>

#include <algorithm>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "journal/dialogs.h"
#include "platform/base/format.h"
#include "platform/base/time.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "strings.h"

namespace {

QString sheetText(unsigned id) { return QString::fromStdString(nbx::ui::loadString(nbx::journal::kModule, id)); }

template <class T>
T* withId(T* w, int id) {
  w->setObjectName(QString::number(id));
  return w;
}

std::string lines(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : "\n") + n;
  return s;
}

}  // namespace

CJournalInfoSheet::CJournalInfoSheet(bool canDelete, QWidget* parent) : QDialog(parent), m_canDelete(canDelete) {
  setObjectName("JournalInfoSheet");
  setWindowTitle(sheetText(nbx::journal::kStrInfoCaption));
  auto* layout = new QVBoxLayout(this);
  auto* tabs = withId(new QTabWidget(this), kIdcInfoTabs);
  auto* page = new QWidget(tabs);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->addWidget(withId(new QLabel(sheetText(nbx::journal::kStrFolder) + " " +
                                              QString::fromStdString(nbx::journal::folder()),
                                          page),
                               kIdcFolder));
  m_files = withId(new QTreeWidget(page), kIdcFileList);
  m_files->setRootIsDecorated(false);
  m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_files->setHeaderLabels({sheetText(nbx::journal::kStrColumnName), sheetText(nbx::journal::kStrColumnSize),
                            sheetText(nbx::journal::kStrColumnWritten), sheetText(nbx::journal::kStrColumnCurrent)});
  pageLayout->addWidget(m_files);
  m_delete = withId(new QPushButton(sheetText(nbx::journal::kStrDelete), page), kIdcDelete);
  pageLayout->addWidget(m_delete, 0, Qt::AlignLeft);
  m_summary = withId(new QLabel(page), kIdcSummary);
  pageLayout->addWidget(m_summary);
  tabs->addTab(page, sheetText(nbx::journal::kStrFilesPage));
  layout->addWidget(tabs);

  auto* buttons = new QDialogButtonBox(this);
  auto* ok = withId(buttons->addButton(sheetText(nbx::journal::kStrOk), QDialogButtonBox::AcceptRole), kIdcJournalOk);
  withId(buttons->addButton(sheetText(nbx::journal::kStrCancel), QDialogButtonBox::RejectRole), kIdcJournalCancel);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(m_files, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  Refresh();
}

void CJournalInfoSheet::Refresh() {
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
    m_summary->setText(QString::fromStdString(nbx::insertArgs(
        nbx::ui::loadString(nbx::journal::kModule, nbx::journal::kStrSummary),
        {std::to_string(o.informationLevel), std::to_string(o.maxFileSizeKb), std::to_string(o.maxFileCount),
         std::to_string(o.lifetimeDays),
         nbx::ui::loadString(nbx::journal::kModule, o.onlyHighLevel ? nbx::journal::kStrYes : nbx::journal::kStrNo)})));
  }
  UpdateButtons();
}

void CJournalInfoSheet::UpdateButtons() { m_delete->setEnabled(m_canDelete && !m_files->selectedItems().isEmpty()); }

void CJournalInfoSheet::OnDelete() {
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
