/*
 * Runs each dialog modally and turns its outcome into 1 or 0 for callers that need not know Qt.
 */
#include "journal/dialogs.h"

#include <QApplication>

#include "journalinfosheet.h"
#include "journaloptionsdialog.h"
#include "platform/ui/presenter.h"

int SetJournalOptions(int right) {
  nbx::journal::Options o;
  if (!nbx::journal::options(o)) return 0;
  CJournalOptionsDialog dialog(o, right != 0, QApplication::activeWindow());
  // Without the right even an OK result stores nothing.
  if (dialog.DoModal() != nbx::ui::kIdOk || right == 0) return 0;
  return nbx::journal::storeOptions(dialog.GetOptions()) ? 1 : 0;
}

int ViewJournalInfo(int right, CStringArray& deletedNames) {
  CJournalInfoSheet sheet(right != 0, QApplication::activeWindow());
  int result = sheet.DoModal();
  const auto& deleted = sheet.GetDeletedNames();
  // Files are deleted while the sheet is open, so Cancel cannot undo them.
  deletedNames.insert(deletedNames.end(), deleted.begin(), deleted.end());
  return result == nbx::ui::kIdOk ? 1 : 0;
}
