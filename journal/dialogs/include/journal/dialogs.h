#pragma once
// The journal's two dialogs, shown modally over the active window on the user-interface thread.
// Both are always shown; the right passed in (the logged-in user's right, 0 refused, any other
// value granted) decides what the operator may change:
//   SetJournalOptions  right 0: the options are shown, their controls and OK disabled, nothing is
//                      stored; granted: OK stores the options, in force at once.
//   ViewJournalInfo    right 0: the journal files are listed, Delete stays disabled; granted: the
//                      selected files can be deleted (after a question).
// Qt-free header; the library journal_dialogs alone links Qt.
#include "journal/journal.h"

// Shows the journal options dialog (loading the options first when needed). TRUE (1) when the
// options were stored, FALSE (0) otherwise.
int SetJournalOptions(int right);

// Shows the journal information sheet. `deletedNames` receives the names of the journal files the
// operator deleted ("Journal2.trf"), appended in the order deleted, whichever button closes the
// sheet. TRUE (1) when closed with OK.
int ViewJournalInfo(int right, CStringArray& deletedNames);

// Control ids of the two dialogs (the Qt object names of their controls).
enum : int {
  kIdcJournalOk = 1,
  kIdcJournalCancel = 2,
  kIdcOnlyHighLevel = 1001,
  kIdcFileSize = 1002,
  kIdcFileNumber = 1003,
  kIdcLifetime = 1004,
  kIdcInformationLevel = 1005,
  kIdcReadOnlyNote = 1006,
  kIdcInfoTabs = 1020,
  kIdcFolder = 1021,
  kIdcFileList = 1022,
  kIdcDelete = 1023,
  kIdcSummary = 1024,
};
