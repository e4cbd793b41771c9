#pragma once
// The journal options dialog.
#include "journal/journal.h"
#include "platform/ui/dialog.h"

class CJournalOptionsDialog : public nbx::ui::Dialog {
 public:
  // `canModify`: the user's right to change the options.
  CJournalOptionsDialog(const nbx::journal::Options& options, bool canModify, QWidget* parent = nullptr);

  // The options given, as the operator left them when the dialog closed with OK.
  nbx::journal::Options GetOptions() const { return m_options; }

  // OK closes only when every number is within its range; otherwise says so and keeps the focus on
  // that number, its text selected.
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

 private:
  nbx::journal::Options m_options;
};
