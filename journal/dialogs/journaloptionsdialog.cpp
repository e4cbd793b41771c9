/*
 * Shows the five journal options and collects the operator's changes in a copy, which the caller
 * stores. The constructor builds the controls, locked when changes are not allowed, and
 * DoDataExchange moves values both ways: from the copy into the controls, then back when the input
 * is validated. Numbers are range-checked on the way back, and a refused one stops the dialog from
 * closing.
 */
#include "journaloptionsdialog.h"

#include <QComboBox>
#include <QLineEdit>

#include <string>

#include "journal/dialogs.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "strings.h"

namespace {

std::string optionsString(unsigned id) { return nbx::ui::loadString(nbx::journal::kModule, id); }

// An option's number: the whole text, blanks around, within [lo, hi]; anything else is refused with
// the journal's own message.
void ddxNumber(nbx::ui::DataExchange& dx, int id, int& value, int lo, int hi) {
  auto* e = qobject_cast<QLineEdit*>(dx.PrepareEditCtrl(id));
  if (!e) return;
  if (!dx.m_bSaveAndValidate) {
    e->setText(QString::number(value));
    return;
  }
  // Text that is not wholly a number leaves ok false: " 14 " gives 14, "14 days" is refused.
  bool ok = false;
  // Ten digits can exceed an int, so 9999999999 is compared as a long long and refused before the
  // cast.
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
  using namespace nbx::ui::layout;
  namespace js = nbx::journal;
  // Also applied to the OK button below, which leaves Cancel as the only working button of a
  // read-only dialog.
  const unsigned locked = canModify ? 0u : unsigned{kDisabled};
  build(*this, optionsString(js::kStrOptionsCaption), column({
                   check(kIdcOnlyHighLevel, optionsString(js::kStrOnlyHighLevel), locked),
                   form({
                       field(optionsString(js::kStrFileSize), edit(kIdcFileSize, locked).limit(10)),
                       field(optionsString(js::kStrFileNumber), edit(kIdcFileNumber, locked).limit(10)),
                       field(optionsString(js::kStrLifetime), edit(kIdcLifetime, locked).limit(10)),
                       field(optionsString(js::kStrInformationLevel), combo(kIdcInformationLevel, locked)),
                   }),
                   when(!canModify, label(kIdcReadOnlyNote, optionsString(js::kStrReadOnly))),
                   row({stretch(), button(kIdcJournalOk, optionsString(js::kStrOk), kDefault | locked),
                        button(kIdcJournalCancel, optionsString(js::kStrCancel))}),
               }));
  auto* informationLevel = item<QComboBox>(kIdcInformationLevel);
  // Each level is stored as item data, so level 2 is found by its value although its index is 1.
  for (int level = 1; level <= 3; ++level)
    nbx::ui::addStringWithData(informationLevel, std::to_string(level), static_cast<std::uintptr_t>(level));
}

void CJournalOptionsDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  // Flag and level pass through locals of the types the exchange calls take; the copy gets them
  // back only when saving.
  bool onlyHighLevel = m_options.onlyHighLevel != 0;
  nbx::ui::DDX_Check(dx, kIdcOnlyHighLevel, onlyHighLevel);
  // Each accepted number goes straight into m_options, so a later refusal leaves earlier ones
  // changed; GetOptions counts only after OK.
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
