#pragma once
// The management sheet of the report library: the threshold of each scope and those of its
// destinations. Controls carry their ids as object names.
#include <vector>

#include "dravit/dravit.h"
#include "platform/ui/dialog.h"
#include "resource.h"

class QComboBox;
class QListWidget;

class CDravitManageSheet : public nbx::ui::Dialog {
 public:
  explicit CDravitManageSheet(QWidget* parent = nullptr);

  // Takes the edited thresholds into the live scopes and saves every changed scope's ".dvc";
  // false when a file could not be written (the operator is told which).
  bool ApplyChanges();

  // Lists the scopes with their thresholds in force.
  bool OnInitDialog() override;
  // Applies (a file that could not be saved is reported, the thresholds stay in force) and closes.
  void OnOK() override;

 private:
  struct Row {
    SDravit__Severity* scope;
    int values[1 + DRAVIT_DEST_COUNT];  // scope threshold, then destinations
  };
  void showRow(int row);
  void storeCombo(int which, int value);

  std::vector<Row> m_rows;
  QListWidget* m_list;
  QComboBox* m_combos[1 + DRAVIT_DEST_COUNT];
  bool m_loading = false;
};
