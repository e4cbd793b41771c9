#include "journaloptionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

#include "journal/dialogs.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "strings.h"

namespace {

QString optionsText(unsigned id) { return QString::fromStdString(nbx::ui::loadString(nbx::journal::kModule, id)); }

// An option's number: the whole text, blanks around, within [lo, hi]; anything else is refused with
// the journal's own message.
void ddxNumber(nbx::ui::DataExchange& dx, int id, int& value, int lo, int hi) {
  auto* e = qobject_cast<QLineEdit*>(dx.PrepareEditCtrl(id));
  if (!e) return;
  if (!dx.m_bSaveAndValidate) {
    e->setText(QString::number(value));
    return;
  }
  bool ok = false;
  long long v = e->text().trimmed().toLongLong(&ok);
  if (ok && v >= lo && v <= hi) {
    value = static_cast<int>(v);
    return;
  }
  nbx::ui::ResourceScope scope(nbx::journal::kModule);
  nbx::ui::messageBoxId(nbx::journal::kStrOutOfRange, nbx::ui::kMbOk | nbx::ui::kMbIconWarning,
                        {std::to_string(lo), std::to_string(hi)});
  dx.Fail();
}

}  // namespace

CJournalOptionsDialog::CJournalOptionsDialog(const nbx::journal::Options& o, bool canModify, QWidget* parent)
    : Dialog(0, parent), m_options(o) {
  setObjectName("JournalOptionsDialog");
  setWindowTitle(optionsText(nbx::journal::kStrOptionsCaption));
  auto* layout = new QVBoxLayout(this);
  auto* onlyHighLevel = addControl(kIdcOnlyHighLevel, new QCheckBox(optionsText(nbx::journal::kStrOnlyHighLevel), this));
  layout->addWidget(onlyHighLevel);

  auto number = [this](int id) {
    auto* e = addControl(id, new QLineEdit(this));
    e->setMaxLength(10);
    return e;
  };
  auto* form = new QFormLayout;
  auto* fileSize = number(kIdcFileSize);
  auto* fileNumber = number(kIdcFileNumber);
  auto* lifetime = number(kIdcLifetime);
  auto* informationLevel = addControl(kIdcInformationLevel, new QComboBox(this));
  for (int level = 1; level <= 3; ++level)
    nbx::ui::addStringWithData(informationLevel, std::to_string(level), static_cast<std::uintptr_t>(level));
  form->addRow(optionsText(nbx::journal::kStrFileSize), fileSize);
  form->addRow(optionsText(nbx::journal::kStrFileNumber), fileNumber);
  form->addRow(optionsText(nbx::journal::kStrLifetime), lifetime);
  form->addRow(optionsText(nbx::journal::kStrInformationLevel), informationLevel);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox(this);
  auto* ok = addControl(kIdcJournalOk, buttons->addButton(optionsText(nbx::journal::kStrOk), QDialogButtonBox::AcceptRole));
  addControl(kIdcJournalCancel, buttons->addButton(optionsText(nbx::journal::kStrCancel), QDialogButtonBox::RejectRole));
  ok->setDefault(true);

  if (!canModify) {
    layout->addWidget(addControl(kIdcReadOnlyNote, new QLabel(optionsText(nbx::journal::kStrReadOnly), this)));
    for (QWidget* w : std::initializer_list<QWidget*>{onlyHighLevel, fileSize, fileNumber, lifetime, informationLevel, ok})
      w->setEnabled(false);
  }
  layout->addWidget(buttons);
}

void CJournalOptionsDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  bool onlyHighLevel = m_options.onlyHighLevel != 0;
  nbx::ui::DDX_Check(dx, kIdcOnlyHighLevel, onlyHighLevel);
  ddxNumber(dx, kIdcFileSize, m_options.maxFileSizeKb, 100, 1048576);
  ddxNumber(dx, kIdcFileNumber, m_options.maxFileCount, 1, 1000);
  ddxNumber(dx, kIdcLifetime, m_options.lifetimeDays, 1, 3650);
  std::uintptr_t level = static_cast<std::uintptr_t>(m_options.informationLevel);
  nbx::ui::DDX_CBItemData(dx, kIdcInformationLevel, level);
  if (dx.m_bSaveAndValidate) {
    m_options.onlyHighLevel = onlyHighLevel ? 1 : 0;
    m_options.informationLevel = static_cast<int>(level);
  }
}
