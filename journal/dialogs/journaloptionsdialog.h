#pragma once
// The journal options dialog.
#include <QDialog>

#include "journal/journal.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class CJournalOptionsDialog : public QDialog {
 public:
  // `canModify`: the user's right to change the options.
  CJournalOptionsDialog(const nbx::journal::Options& options, bool canModify, QWidget* parent = nullptr);

  // The options as the controls hold them.
  nbx::journal::Options GetOptions() const;

  // Closes with OK only when every number is within its range; otherwise says so and keeps the
  // focus on that number.
  void accept() override;

 private:
  QCheckBox* m_onlyHighLevel;
  struct Number {
    QLineEdit* edit;
    int lo, hi;
  };
  Number m_fileSize, m_fileNumber, m_lifetime;
  QComboBox* m_informationLevel;
};
