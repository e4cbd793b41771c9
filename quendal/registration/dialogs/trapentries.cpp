/*
 * Displays the shared trap table as a list that can be refreshed and sorted. RefreshEntries copies
 * the table into a snapshot under the shared memory mutex, and both the rows and the sort read
 * that copy. Each row carries its snapshot index as item data, so the snapshot and the rows have
 * to be renewed together. ShowTrapEntriesDisplay is the entry point and reuses a display that is
 * already open.
 */
#include "trapentries.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "dialogs_resource.h"
#include "model/zephdevice.h"
#include "platform/base/format.h"
#include "platform/base/time.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "registration/traps.h"

using namespace nbx::registration;
namespace ui = nbx::ui;

namespace {

TrapEntriesSnapshot& snapshot() {
  // Static, so the last copy remains readable through GetTrapEntriesSnapshot after the dialog has
  // closed.
  static TrapEntriesSnapshot s;
  return s;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Hides slots in which every one of these fields is empty or zero; a single filled field is enough
// to show the entry.
bool listed(const TrapTableEntry& e) {
  return !TrapEntryAddressText(e).empty() || e.trap != 0 || e.time != 0 || !TrapEntryDataText(e).empty() ||
         e.status != 0 || e.rfu != 0;
}

int compareNoCase(const std::string& a, const std::string& b) {
  int r = QString::localeAwareCompare(QString::fromStdString(a).toLower(), QString::fromStdString(b).toLower());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The first two arguments are snapshot indexes, used without a bounds check. Index, time and rfu
// are compared as numbers, since their texts would sort wrongly: as text "10" comes before "9".
// Other columns compare the displayed text without regard to case.
int compareEntries(std::uintptr_t d1, std::uintptr_t d2, std::uintptr_t column) {
  const auto& s = snapshot().entries;
  const TrapTableEntry& a = s[d1];
  const TrapTableEntry& b = s[d2];
  switch (column) {
    case 0: return d1 < d2 ? -1 : d1 > d2 ? 1 : 0;
    // Subtracted in reverse so that the latest entry comes first: times 100 for a and 160 for b
    // give 60, which places b ahead.
    case 3: return static_cast<std::int32_t>(static_cast<std::uint32_t>(b.time) - static_cast<std::uint32_t>(a.time));
    case 7: return static_cast<std::int32_t>(a.rfu - b.rfu);
    default:
      return compareNoCase(CViewTrapEntries::ColumnText(static_cast<unsigned>(d1), static_cast<int>(column)),
                           CViewTrapEntries::ColumnText(static_cast<unsigned>(d2), static_cast<int>(column)));
  }
}

}  // namespace

const TrapEntriesSnapshot& GetTrapEntriesSnapshot() { return snapshot(); }

CViewTrapEntries::CViewTrapEntries(QWidget* parent) : CBaseDialog(IDD_TRAP_ENTRIES, parent) {
  using namespace ui::layout;
  build(*this, "Shared Memory display",
        column({
            group("Entries", {report(IDC_TRAP_ENTRIES_LIST).grow(1)}),
            label(IDC_TRAP_ENTRIES_COUNTER, "Allocated entries counter : "),
            label(IDC_TRAP_ENTRIES_LISTED, "Listed entries"),
            row({button(IDC_TRAP_ENTRIES_REFRESH, "Refresh"), stretch(), button(ui::kIdCancel, "Close")}),
        }));
  resize(900, 500);
  m_list = item<ui::ListCtrl>(IDC_TRAP_ENTRIES_LIST);
  m_list->setOwner(this);
  onCommand(IDC_TRAP_ENTRIES_REFRESH, [this] { RefreshEntries(); });
}

CViewTrapEntries::~CViewTrapEntries() {
  // The list is destroyed after this destructor, so its link to the dialog is cut first.
  if (m_list) m_list->setOwner(nullptr);
}

bool CViewTrapEntries::OnInitDialog() {
  CBaseDialog::OnInitDialog();
  // The list is not laid out yet: its width follows the dialog's.
  int client = std::max(m_list->viewport()->width(), width() - 50) -
               QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The six fixed columns add up to 460 and the two name and data columns share the rest, at least
  // 60 each. A client width of 834 gives (834 - 460) / 2 = 187.
  int x = std::max((client - 460) / 2, 60);
  const int widths[8] = {40, 60, 90, 130, x, 100, x, 40};
  std::vector<std::string> titles = splitLines(DialogString(IDS_TRAP_ENTRIES_COLUMNS));
  for (int c = 0; c < 8 && c < static_cast<int>(titles.size()); ++c)
    m_list->InsertColumn(c, titles[static_cast<std::size_t>(c)], ui::kLvcfmtLeft, widths[c]);
  return true;
}

void CViewTrapEntries::OnOK() { CBaseDialog::OnOK(); }

void CViewTrapEntries::PostNcDestroy() { delete this; }

// Supplies both the row texts and the sort keys of the text columns. An index outside the snapshot
// throws, and an unknown column gives an empty text.
std::string CViewTrapEntries::ColumnText(unsigned index, int column) {
  const TrapTableEntry& e = snapshot().entries.at(index);
  switch (column) {
    case 0: return std::to_string(index);
    case 1: return e.trap == kTrapCikRequest ? "CIK" : e.trap == kTrapRegisterRequest ? "Register" : hex(e.trap);
    case 2:
      switch (e.status) {
        case kTrapStatusPending: return "Pending";
        case kTrapStatusProcessing: return "Processing";
        case kTrapStatusAnomaly: return "Anomaly";
        // Both status bits set together; the combination needs its own case because the switch
        // matches whole values.
        case kTrapStatusFrozen | kTrapStatusAnomaly: return "Frozen Anomaly";
        default: return hex(e.status);
      }
    case 3: return nbx::time::formatFixed(e.time, "%m/%d/%Y  %H:%M:%S ");
    case 4: {
      CZephDevice* d = CZephDevice::FindByAddress(TrapEntryAddress(e));
      return d ? d->GetName() : "";
    }
    case 5: return FormatIpAddress(TrapEntryAddress(e), true);
    case 6: return TrapEntryDataText(e);
    case 7: return hex(e.rfu);
    default: return {};
  }
}

void CViewTrapEntries::RefreshEntries() {
  TrapEntriesSnapshot& s = snapshot();
  CQuendalApp& app = *GetQuendalApp();
  // The mutex is held only while the entries and the counter are copied, so both belong to the
  // same moment and formatting the rows doesn't block other users of the table.
  app.WaitForSharedMemoryMutex();
  if (const TrapTable* t = GetTrapTable()) {
    s.entries.assign(t->entries, t->entries + kTrapTableEntries);
    s.usedCount = t->header.usedCount;
  } else {
    // Without a trap table the snapshot still gets its full size, filled with zeroed entries.
    s.entries.assign(kTrapTableEntries, TrapTableEntry{});
    s.usedCount = 0;
  }
  app.ReleaseSharedMemoryMutex();
  SetDlgItemText(IDC_TRAP_ENTRIES_COUNTER,
                 nbx::insertArgs(DialogString(IDS_TRAP_ENTRIES_COUNTER), {std::to_string(s.usedCount)}));
  m_list->DeleteAllItems();
  for (unsigned i = 0; i < s.entries.size(); ++i) {
    if (!listed(s.entries[i])) continue;
    int row = m_list->InsertItem(m_list->GetItemCount(), ColumnText(i, 0));
    for (int c = 1; c < 8; ++c) m_list->SetItemText(row, c, ColumnText(i, c));
    // Unlisted slots are skipped, so row and index differ: if only slots 0 and 5 are shown, row 1
    // carries 5.
    m_list->SetItemData(row, i);
  }
  SetDlgItemText(IDC_TRAP_ENTRIES_LISTED,
                 nbx::insertArgs(DialogString(IDS_TRAP_ENTRIES_LISTED), {std::to_string(m_list->GetItemCount())}));
}

void CViewTrapEntries::OnColumnClick(ui::ListCtrl& list, int column) {
  list.SortItems(compareEntries, static_cast<std::uintptr_t>(column));
}

CViewTrapEntries* ShowTrapEntriesDisplay() {
  // The cast gives null both when nothing is registered for this operation and when the dialog is
  // of another type; a new display is then created.
  if (auto* open = dynamic_cast<CViewTrapEntries*>(CBaseDialog::ActiveOperationDialog(kTrapEntriesOperation))) {
    CBaseDialog::ShowActiveInstanceIfAllowed(kTrapEntriesOperation);
    open->RefreshEntries();
    return open;
  }
  // Released by PostNcDestroy, so callers must not delete the returned pointer. The list is filled
  // last, once Create and ShowWindow have run.
  auto* d = new CViewTrapEntries(nullptr);
  CBaseDialog::SetActiveOperationDialog(kTrapEntriesOperation, d);
  d->Create(nullptr);
  d->ShowWindow(true);
  d->RefreshEntries();
  return d;
}
