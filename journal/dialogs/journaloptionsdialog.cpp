#include "journaloptionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QVBoxLayout>

#include "journal/dialogs.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "strings.h"

namespace {

QString text(unsigned id) { return QString::fromStdString(nbx::ui::loadString(nbx::journal::kModule, id)); }

template <class T>
T* named(T* w, int id) {
  w->setObjectName(QString::number(id));
  return w;
}

QLineEdit* number(QWidget* parent, int id, int value) {
  auto* e = named(new QLineEdit(QString::number(value), parent), id);
  e->setMaxLength(10);
  return e;
}

// The number the edit holds when it is one within [lo, hi].
bool readNumber(const QLineEdit* e, int lo, int hi, int& out) {
  bool ok = false;
  long long v = e->text().trimmed().toLongLong(&ok);
  if (!ok || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

CJournalOptionsDialog::CJournalOptionsDialog(const nbx::journal::Options& o, bool canModify, QWidget* parent)
    : QDialog(parent) {
  setObjectName("JournalOptionsDialog");
  setWindowTitle(text(nbx::journal::kStrOptionsCaption));
  auto* layout = new QVBoxLayout(this);
  m_onlyHighLevel = named(new QCheckBox(text(nbx::journal::kStrOnlyHighLevel), this), kIdcOnlyHighLevel);
  m_onlyHighLevel->setChecked(o.onlyHighLevel != 0);
  layout->addWidget(m_onlyHighLevel);

  auto* form = new QFormLayout;
  m_fileSize = {number(this, kIdcFileSize, o.maxFileSizeKb), 100, 1048576};
  m_fileNumber = {number(this, kIdcFileNumber, o.maxFileCount), 1, 1000};
  m_lifetime = {number(this, kIdcLifetime, o.lifetimeDays), 1, 3650};
  m_informationLevel = named(new QComboBox(this), kIdcInformationLevel);
  for (int level = 1; level <= 3; ++level) m_informationLevel->addItem(QString::number(level), level);
  m_informationLevel->setCurrentIndex(o.informationLevel - 1);
  form->addRow(text(nbx::journal::kStrFileSize), m_fileSize.edit);
  form->addRow(text(nbx::journal::kStrFileNumber), m_fileNumber.edit);
  form->addRow(text(nbx::journal::kStrLifetime), m_lifetime.edit);
  form->addRow(text(nbx::journal::kStrInformationLevel), m_informationLevel);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox(this);
  auto* ok = named(buttons->addButton(text(nbx::journal::kStrOk), QDialogButtonBox::AcceptRole), kIdcJournalOk);
  named(buttons->addButton(text(nbx::journal::kStrCancel), QDialogButtonBox::RejectRole), kIdcJournalCancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  ok->setDefault(true);

  if (!canModify) {
    auto* note = named(new QLabel(text(nbx::journal::kStrReadOnly), this), kIdcReadOnlyNote);
    layout->addWidget(note);
    for (QWidget* w : std::initializer_list<QWidget*>{m_onlyHighLevel, m_fileSize.edit, m_fileNumber.edit,
                                                      m_lifetime.edit, m_informationLevel, ok})
      w->setEnabled(false);
  }
  layout->addWidget(buttons);
}

void CJournalOptionsDialog::accept() {
  for (const Number& n : {m_fileSize, m_fileNumber, m_lifetime}) {
    int v;
    if (readNumber(n.edit, n.lo, n.hi, v)) continue;
    nbx::ui::ResourceScope scope(nbx::journal::kModule);
    nbx::ui::messageBoxId(nbx::journal::kStrOutOfRange, nbx::ui::kMbOk | nbx::ui::kMbIconWarning,
                          {std::to_string(n.lo), std::to_string(n.hi)});
    n.edit->setFocus();
    n.edit->selectAll();
    return;
  }
  QDialog::accept();
}

nbx::journal::Options CJournalOptionsDialog::GetOptions() const {
  nbx::journal::Options o;
  o.onlyHighLevel = m_onlyHighLevel->isChecked() ? 1 : 0;
  readNumber(m_fileSize.edit, m_fileSize.lo, m_fileSize.hi, o.maxFileSizeKb);
  readNumber(m_fileNumber.edit, m_fileNumber.lo, m_fileNumber.hi, o.maxFileCount);
  readNumber(m_lifetime.edit, m_lifetime.lo, m_lifetime.hi, o.lifetimeDays);
  o.informationLevel = m_informationLevel->currentData().toInt();
  return o;
}
