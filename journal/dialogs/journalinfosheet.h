#pragma once
// The journal information sheet: the journal files with their sizes and last writes, the options in
// force, and the deletion of files. One page, "Journal Files".
#include <string>
#include <vector>

#include "platform/ui/list_ctrl.h"
#include "platform/ui/property_sheet.h"

class CJournalFilesPage : public nbx::ui::PropertyPage, public nbx::ui::ListOwner {
 public:
  // `canDelete`: the user's right to delete journal files.
  explicit CJournalFilesPage(bool canDelete);
  ~CJournalFilesPage() override;

  // The names of the files deleted so far, in order.
  const std::vector<std::string>& GetDeletedNames() const { return m_deleted; }

  // Lists the files and the options in force.
  bool OnInitDialog() override;

 protected:
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

 private:
  void Refresh();
  void OnDelete();
  void UpdateButtons();

  bool m_canDelete;
  nbx::ui::ListCtrl* m_files;
  std::vector<std::string> m_deleted;
};

class CJournalInfoSheet : public nbx::ui::PropertySheet {
 public:
  explicit CJournalInfoSheet(bool canDelete, QWidget* parent = nullptr);

  const std::vector<std::string>& GetDeletedNames() const { return m_filesPage.GetDeletedNames(); }

 private:
  CJournalFilesPage m_filesPage;
};
