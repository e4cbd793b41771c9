#pragma once
// The journal information sheet: the journal files with their sizes and last writes, the options in
// force, and the deletion of files.
#include <QDialog>

#include <string>
#include <vector>

class QTreeWidget;
class QPushButton;
class QLabel;

class CJournalInfoSheet : public QDialog {
 public:
  // `canDelete`: the user's right to delete journal files.
  explicit CJournalInfoSheet(bool canDelete, QWidget* parent = nullptr);

  // The names of the files deleted so far, in order.
  const std::vector<std::string>& GetDeletedNames() const { return m_deleted; }

 private:
  void Refresh();
  void OnDelete();
  void UpdateButtons();

  bool m_canDelete;
  QTreeWidget* m_files;
  QPushButton* m_delete;
  QLabel* m_summary;
  std::vector<std::string> m_deleted;
};
