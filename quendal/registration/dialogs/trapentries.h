#pragma once
// The "Shared Memory display": a snapshot of every non-empty trap-table entry with its raw fields,
// refreshed on demand and sorted by a column click; one instance at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/traptable.h"
#include "platform/tools/base_dialog.h"
#include "platform/ui/list_ctrl.h"
#include "registration/trapdisplay.h"

class CViewTrapEntries : public CBaseDialog, public nbx::ui::ListOwner {
 public:
  explicit CViewTrapEntries(QWidget* parent = nullptr);
  ~CViewTrapEntries() override;

  // Copies the table under its mutex and refills the list.
  void RefreshEntries();
  bool OnInitDialog() override;
  void OnOK() override;
  void OnColumnClick(nbx::ui::ListCtrl&, int column) override;

  // The eight column texts of entry i of the snapshot.
  static std::string ColumnText(unsigned index, int column);

  void PostNcDestroy() override;

  nbx::ui::ListCtrl* m_list = nullptr;
};


// The snapshot of the last refresh.
struct TrapEntriesSnapshot {
  std::vector<TrapTableEntry> entries;
  std::uint32_t usedCount = 0;
};
const TrapEntriesSnapshot& GetTrapEntriesSnapshot();
