/*
 * Shows the Register and CIK requests of the shared trap table that wait or have failed, one
 * window per mode, and lets the operator start, delete or look them up. FillList reads the table
 * and keeps each entry's table index as the row's item data; sorting, executing and deleting go
 * back to the table through that index under the shared-memory mutex. Execution and deletion look
 * at the entry's status again, because a row may be older than its entry's state. A failed request
 * leads from its row through the anomalies log to a detail window. The open windows stand in
 * g_dialogs and Details(): constructors enter them and destructors take them out.
 */
#include "pending/pendingrequests.h"

#include <QEvent>
#include <QHeaderView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <mutex>
#include <vector>

#include "app/accessors.h"
#include "app/apphost.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "document/document.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "platform/base/traptable.h"
#include "platform/ui/layout.h"
#include "platform/ui/moduletext.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "qjournal/writers.h"
#include "registration/anomalies.h"
#include "registration/cikregister.h"
#include "registration/traps.h"
#include "removeanomalies.h"
#include "views/treeview.h"

namespace ui = nbx::ui;

namespace {

constexpr char kModule[] = "nbx_pending_requests";
enum : int {
  IDD_VIEW_CIKREG_TRAPS = 294,
  IDD_READ_FILE_TEXT_ANOMALY = 364,
  IDC_REGISTER_REQUESTS = 1518,
  IDC_CIK_REQUESTS = 1519,
  IDC_DELETE = 3,
  IDC_ANOMALY_LINE = 1680,
};
enum : unsigned {
  IDS_STDIO_OPEN_FAILED = 62228,
  IDS_REQUEST_COLUMNS = 62292,
  IDS_ANOMALIES_TITLE = 63150,
  IDS_DETAIL_BUTTON = 63151,
  IDS_REMOVE_NOT_ALLOWED = 63152,
  IDS_READ_FAILED = 63153,
};
constexpr int kRemoveRequestsRight = 19;

// Handed to PendingText as its registration function; call_once makes repeated calls harmless and
// lets one thread alone fill the table.
void RegisterStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::registerStrings(kModule, {
                                     {IDS_STDIO_OPEN_FAILED, "CStdioFile::Open(%1) failed - error: %2."},
                                     {IDS_REQUEST_COLUMNS, "Date-Time\nName\nIP admin address\nSerial number"},
                                     {IDS_ANOMALIES_TITLE, "CIK or Register anomalies"},
                                     {IDS_DETAIL_BUTTON, "Detail..."},
                                     {IDS_REMOVE_NOT_ALLOWED, "User \"%1\" is not allowed to remove Register or CIK anomalies."},
                                     {IDS_READ_FAILED, "CFile::Read(%1) failed - error: %2."},
                                 });
  });
}

using PendingText = ui::ModuleText<kModule, RegisterStrings, AppTitle>;

// The open window of each mode, indexed by kPending and kOnError. The constructor sets the slot
// and the destructor clears it, so a non-null slot points to a window that still exists.
CViewCIKREGTrapsDialog* g_dialogs[2] = {nullptr, nullptr};
// The detail windows in existence, entered and removed by their own constructor and destructor.
// Deleting one changes this list, so a loop that deletes must run over a copy.
std::list<CReadFileTextAnomaly*>& Details() {
  static std::list<CReadFileTextAnomaly*> l;
  return l;
}

// Does nothing when there is no application object, as does Unlock, so the two stay balanced in
// either case.
void Lock() {
  if (CQuendalApp* app = GetQuendalApp()) app->WaitForSharedMemoryMutex();
}
void Unlock() {
  if (CQuendalApp* app = GetQuendalApp()) app->ReleaseSharedMemoryMutex();
}

// The frozen bit is masked out first, so a frozen anomaly still counts as an anomaly.
bool IsAnomalyStatus(std::uint32_t status) { return (status & ~kTrapStatusFrozen) == kTrapStatusAnomaly; }

std::string DeviceNameAt(std::uint32_t address) {
  CZephDevice* d = CZephDevice::FindByAddress(address);
  return d ? d->GetName() : std::string();
}

// Gives table indexes, not row numbers. Item data outside the table is dropped, so callers may
// index the entries with the result directly.
std::vector<unsigned> SelectedIndexes(ui::ListCtrl& list) {
  std::vector<unsigned> out;
  for (int i = list.GetNextItem(-1, ui::kLvniSelected); i >= 0; i = list.GetNextItem(i, ui::kLvniSelected))
    if (list.GetItemData(i) < kTrapTableEntries) out.push_back(static_cast<unsigned>(list.GetItemData(i)));
  return out;
}

// The selected rows whose entries still wait as requests of that kind (a row shown before its entry
// was handled or freed starts nothing).
std::vector<unsigned> SelectedPendingIndexes(ui::ListCtrl& list, std::uint32_t kind) {
  std::vector<unsigned> out;
  TrapTable* t = GetTrapTable();
  if (!t) return out;
  // The mutex covers only this look at the entries; OnExecute takes it again for each request and
  // has the entry checked once more before sending.
  Lock();
  for (unsigned i : SelectedIndexes(list))
    if (t->entries[i].trap == kind && t->entries[i].status == kTrapStatusPending) out.push_back(i);
  Unlock();
  return out;
}

// Shared by both lists and both windows. CompareRows reads it because OnColumnClick passes 0 as
// the sort's extra argument, so it must be set before SortItems is called.
int g_sortColumn = 0;

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 can have.
std::string LowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Receives the item data of two rows, that is their table indexes, and compares texts made from
// the table's present entries rather than the texts shown. Both entries are copied under the mutex
// so that the device lookup and formatting run without it. Letter case is ignored, and an index
// outside the table compares as equal.
int CompareRows(std::uintptr_t a, std::uintptr_t b, std::uintptr_t) {
  TrapTable* t = GetTrapTable();
  if (!t || a >= kTrapTableEntries || b >= kTrapTableEntries) return 0;
  Lock();
  const TrapTableEntry ea = t->entries[a], eb = t->entries[b];
  Unlock();
  std::string x, y;
  switch (g_sortColumn) {
    case 0:  // the second row's date against the first's
      x = CViewCIKREGTrapsDialog::FormatRowTime(eb.time);
      y = CViewCIKREGTrapsDialog::FormatRowTime(ea.time);
      break;
    case 1:
      x = DeviceNameAt(TrapEntryAddress(ea));
      y = DeviceNameAt(TrapEntryAddress(eb));
      break;
    case 2:
      x = TrapEntryAddressText(ea);
      y = TrapEntryAddressText(eb);
      break;
    case 3:
      x = TrapEntryDataText(ea);
      y = TrapEntryDataText(eb);
      break;
    default:
      return 0;
  }
  return LowerCase(x).compare(LowerCase(y));
}

}  // namespace

// ---- the requests window ---------------------------------------------------------------------------

CViewCIKREGTrapsDialog::CViewCIKREGTrapsDialog(QWidget* parent, int mode)
    : Dialog(IDD_VIEW_CIKREG_TRAPS, parent), m_mode(mode) {
  using namespace ui::layout;
  build(*this, "Register or CIK pending requests",
        column({group("Register", {report(IDC_REGISTER_REQUESTS, kMultiSelect).grow(1)}).grow(1),
                group("CIK", {report(IDC_CIK_REQUESTS, kMultiSelect).grow(1)}).grow(1),
                row({button(kIdExecute, "Execute"), button(IDC_DELETE, "Delete"), stretch(),
                     button(ui::kIdOk, "Close")})}));
  resize(620, 460);
  m_register = item<ui::ListCtrl>(IDC_REGISTER_REQUESTS);
  m_cik = item<ui::ListCtrl>(IDC_CIK_REQUESTS);
  // The window owns the notifications of both lists, and also filters their events so that
  // eventFilter sees which one gets the focus.
  for (ui::ListCtrl* l : {m_register, m_cik}) {
    l->setOwner(this);
    l->installEventFilter(this);
  }
  onCommand(kIdExecute, [this] { OnExecute(); });
  onCommand(IDC_DELETE, [this] { OnDelete(); });
  // The test of the mode guards the array index. An earlier window of the same mode is closed and
  // its slot taken over at once; if that window's destructor runs later, it finds another pointer
  // there and leaves the slot alone.
  if (mode == kPending || mode == kOnError) {
    if (g_dialogs[mode] && g_dialogs[mode] != this) g_dialogs[mode]->DestroyWindow();
    g_dialogs[mode] = this;
  }
}

CViewCIKREGTrapsDialog::~CViewCIKREGTrapsDialog() {
  // Every open detail window goes with either request window.
  std::list<CReadFileTextAnomaly*> details = Details();
  // Runs over the copy because each deleted window removes itself from Details(), which would
  // invalidate the iterator of a loop over the original.
  for (CReadFileTextAnomaly* d : details) delete d;
  for (auto*& slot : g_dialogs)
    if (slot == this) slot = nullptr;
}

// The window frees itself here, so it must be created with new. deleteLater puts the deletion off
// to the event loop, letting handlers still running on this object return first.
void CViewCIKREGTrapsDialog::PostNcDestroy() { deleteLater(); }

// The result is also what CompareRows compares for the date column. With a four-digit year it
// takes 21 characters including the final blank, well within the buffer.
std::string CViewCIKREGTrapsDialog::FormatRowTime(std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&t, &local);
  char text[48];
  std::strftime(text, sizeof text, "%m/%d/%Y  %H:%M:%S ", &local);
  return text;
}

bool CViewCIKREGTrapsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  const std::string columns = PendingText::text(IDS_REQUEST_COLUMNS);
  std::vector<std::string> titles;
  // Cuts the column text at its line feeds. In "Date-Time\nName\n..." the first one is at 9, so
  // the title is characters 0 to 8 and the search goes on from 10; the last title has no line feed
  // after it and ends the loop.
  for (std::size_t at = 0;;) {
    const std::size_t nl = columns.find('\n', at);
    titles.push_back(columns.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // The window is not laid out yet: the date takes what its "mm/dd/yyyy  hh:mm:ss" needs.
  const int widths[] = {150, 140, 120, 140};
  // Both lists get the same columns, whose order FillList, OpenRow and OnDelete rely on by number.
  // The min gives columns beyond the fourth the last width instead of reading past the array.
  for (ui::ListCtrl* l : {m_register, m_cik})
    for (std::size_t c = 0; c < titles.size(); ++c)
      l->InsertColumn(static_cast<int>(c), titles[c], ui::kLvcfmtLeft, widths[std::min<std::size_t>(c, 3)]);
  if (m_mode == kOnError) SetWindowText(PendingText::text(IDS_ANOMALIES_TITLE));
  Refill();
  EnableDlgItem(kIdExecute, false);
  EnableDlgItem(IDC_DELETE, false);
  if (m_mode == kOnError) SetDlgItemText(kIdExecute, PendingText::text(IDS_DETAIL_BUTTON));
  return true;
}

void CViewCIKREGTrapsDialog::FillPendingRequests() { Fill(false); }
void CViewCIKREGTrapsDialog::FillAnomalies() { Fill(true); }

// One hold of the mutex covers both lists, so they show the same state of the table. In the
// pending mode a list is emptied and disabled while its kind runs automatically; anomalies are
// listed whatever the automatic modes. The buttons follow at the end, since refilling drops the
// selection they depend on.
void CViewCIKREGTrapsDialog::Fill(bool anomalies) {
  CQuendalApp* app = GetQuendalApp();
  Lock();
  FillList(*m_register, kTrapRegisterRequest, anomalies, !anomalies && app && app->m_bRegisterMode);
  FillList(*m_cik, kTrapCikRequest, anomalies, !anomalies && app && app->m_bCikMode);
  Unlock();
  EnableButtons();
}

// The caller holds the table's mutex: entries are read twice, once to choose them and once to fill
// the rows, and must not change in between.
void CViewCIKREGTrapsDialog::FillList(ui::ListCtrl& list, std::uint32_t kind, bool anomalies, bool disabled) {
  list.DeleteAllItems();
  list.setEnabled(!disabled);
  TrapTable* t = GetTrapTable();
  if (disabled || !t) return;
  struct timeindex {
    std::int64_t entryTime;
    std::uint32_t entryIndex;
  };
  std::vector<timeindex> found;
  for (std::uint32_t i = 0; i < kTrapTableEntries; ++i) {
    const TrapTableEntry& e = t->entries[i];
    if (e.trap != kind) continue;
    // A pending entry must match its status exactly, so one that also carries the frozen bit is
    // not listed, whereas a frozen anomaly is.
    if (anomalies ? IsAnomalyStatus(e.status) : e.status == kTrapStatusPending) found.push_back({e.time, i});
  }
  // Newest first; of equal times the first in table order.
  std::stable_sort(found.begin(), found.end(),
                   [](const timeindex& a, const timeindex& b) { return a.entryTime > b.entryTime; });
  // With entries 2, 5 and 7 at times 100, 300 and 300, the rows come out as 5, 7, 2.
  for (const timeindex& r : found) {
    const TrapTableEntry& e = t->entries[r.entryIndex];
    const int row = list.InsertItem(list.GetItemCount(), FormatRowTime(e.time));
    // This index ties the row to its entry and stays right when the rows are sorted, which a row
    // number would not.
    list.SetItemData(row, r.entryIndex);
    list.SetItemText(row, 1, DeviceNameAt(TrapEntryAddress(e)));
    list.SetItemText(row, 2, TrapEntryAddressText(e));
    list.SetItemText(row, 3, TrapEntryDataText(e));
  }
}

void CViewCIKREGTrapsDialog::EnableButtons() {
  const bool any = m_register->GetSelectedCount() > 0 || m_cik->GetSelectedCount() > 0;
  EnableDlgItem(kIdExecute, any);
  EnableDlgItem(IDC_DELETE, any);
}

void CViewCIKREGTrapsDialog::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  // The exclusive or leaves the bits that changed, so a change of the focus mark alone does not
  // touch the buttons.
  if ((oldState ^ newState) & ui::kLvisSelected) EnableButtons();
}

bool CViewCIKREGTrapsDialog::eventFilter(QObject* watched, QEvent* event) {
  // A list that gets the focus clears the other's selection.
  if (event->type() == QEvent::FocusIn) {
    // Item -1 addresses all rows. Keeping the selection in one list matters to OnExecute and
    // OnDelete, which look at the Register list first and ignore the CIK list when something is
    // selected there.
    if (watched == m_register) m_cik->SetItemState(-1, 0, ui::kLvisSelected);
    if (watched == m_cik) m_register->SetItemState(-1, 0, ui::kLvisSelected);
    EnableButtons();
  }
  // The event is passed on, so the list still gets its normal focus handling.
  return Dialog::eventFilter(watched, event);
}

// The order lasts until the next refill, which puts the newest request first again.
void CViewCIKREGTrapsDialog::OnColumnClick(ui::ListCtrl& list, int column) {
  g_sortColumn = column;
  list.SortItems(CompareRows, 0);
}

void CViewCIKREGTrapsDialog::OnDblClk(ui::ListCtrl& list, int) { OpenRow(list); }

// Needs exactly one selected row, so OnExecute can call it for both lists and the one without a
// selection does nothing. In either mode the device is selected in the topology; the log is
// searched only for failed requests.
void CViewCIKREGTrapsDialog::OpenRow(ui::ListCtrl& list) {
  if (list.GetSelectedCount() != 1) return;
  const int row = list.GetNextItem(-1, ui::kLvniSelected);
  const std::uintptr_t index = list.GetItemData(row);
  TrapTable* t = GetTrapTable();
  if (!t || index >= kTrapTableEntries) return;
  // The entry is copied so that the mutex is free again before the topology and the message boxes
  // come into play.
  Lock();
  const TrapTableEntry e = t->entries[index];
  Unlock();
  if (CZephDevice* d = CZephDevice::FindByAddress(TrapEntryAddress(e))) FindAndSelectObjectInTopology(d->GetName(), 1, 1);
  setFocus();
  if (m_mode != kOnError) return;
  const std::time_t time = static_cast<std::time_t>(e.time);
  std::tm local{};
  localtime_r(&time, &local);
  char date[64];
  // This must stay the date format of the anomalies log, because FindAnomalyLine looks for this
  // text as it stands; the format of the row's date would find nothing.
  std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &local);
  ReadAnomalyLine(static_cast<unsigned>(index), date, list.GetItemText(row, 1), list.GetItemText(row, 2),
                  list.GetItemText(row, 3));
}

void CViewCIKREGTrapsDialog::OnExecute() {
  if (m_mode == kOnError) {
    OpenRow(*m_register);
    OpenRow(*m_cik);
    return;
  }
  // No request starts during a script import, the opening of a document or a key distribution; the
  // selection is left as it is.
  if (IsScriptImportInProgress() || IsOpeningDocument() || IsBackgroundOperationSet(kKeyDistributionFlag)) return;
  CQuendalApp* app = GetQuendalApp();
  if (!app) return;
  if (m_register->GetSelectedCount() > 0) {
    const std::vector<unsigned> indexes = SelectedPendingIndexes(*m_register, kTrapRegisterRequest);
    // All chosen entries are marked before the first is sent, because the mutex is given back
    // between requests and the later ones would otherwise still stand as pending. The call takes
    // the mutex itself.
    for (unsigned i : indexes) SetSharedMemEntryProcessing(i);
    for (unsigned i : indexes) {
      // Each round takes the mutex once and gives it back once: the send does so after a
      // successful check, the else branch after a refusal. A further release after the send would
      // unbalance it.
      app->WaitForSharedMemoryMutex();
      CZephDevice* device = nullptr;
      if (CheckRegisterTrapEntry(i, device) == 1)
        SendRegisterForTrapEntry(i, device);  // gives the mutex back
      else
        app->ReleaseSharedMemoryMutex();
    }
  } else if (m_cik->GetSelectedCount() > 0) {
    // The indexes are collected once before the loop, so changes to the table or the list during
    // the sends do not disturb the iteration.
    for (unsigned i : SelectedPendingIndexes(*m_cik, kTrapCikRequest)) {
      app->WaitForSharedMemoryMutex();
      CZephDevice* device = nullptr;
      if (CheckCikTrapEntry(i, device) == 1)
        SendCikForTrapEntry(i, device);
      else
        app->ReleaseSharedMemoryMutex();
    }
  }
  RefreshTrapIndicators();
  RefreshTrapDialogs();
  EnableButtons();
}

void CViewCIKREGTrapsDialog::OnDelete() {
  const bool registerList = m_register->GetSelectedCount() > 0;
  ui::ListCtrl& list = registerList ? *m_register : *m_cik;
  if (list.GetSelectedCount() == 0) return;
  const std::uint32_t kind = registerList ? kTrapRegisterRequest : kTrapCikRequest;
  if (!GetCurrentUserCommandRights(kRemoveRequestsRight)) {
    PendingText::message(IDS_REMOVE_NOT_ALLOWED, ui::kMbIconError, {GetCurrentUserLogin()});
    return;
  }
  CViewRemoveCIKRegAnomalies confirm(m_mode == kOnError, list, registerList ? 1 : 0, this);
  if (confirm.DoModal() != ui::kIdOk) return;
  // rows, indexes and the addresses below run in parallel. The texts are copied now because the
  // refill after the deletion removes these rows from the list.
  std::vector<strtrap> rows;
  std::vector<unsigned> indexes;
  for (int i = list.GetNextItem(-1, ui::kLvniSelected); i >= 0; i = list.GetNextItem(i, ui::kLvniSelected)) {
    if (list.GetItemData(i) >= kTrapTableEntries) continue;
    rows.push_back({list.GetItemText(i, 0), list.GetItemText(i, 1), list.GetItemText(i, 2), list.GetItemText(i, 3)});
    indexes.push_back(static_cast<unsigned>(list.GetItemData(i)));
  }
  // Only the entries still pending or in anomaly are freed: the journal names those rows only.
  std::vector<strtrap> freed;
  std::vector<std::uint32_t> addresses;
  {
    TrapTable* t = GetTrapTable();
    Lock();
    // Status and address must be read before the entries are freed. Of three selected rows where
    // one entry has meanwhile gone to processing, two get into freed, while addresses receives all
    // three to stay in step with indexes.
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      const std::uint32_t status = t ? t->entries[indexes[k]].status : 0;
      if (status == kTrapStatusPending || IsAnomalyStatus(status)) freed.push_back(rows[k]);
      addresses.push_back(t ? TrapEntryAddress(t->entries[indexes[k]]) : 0);
    }
    Unlock();
  }
  // Called after Unlock, as it takes the mutex itself; the index list picks the entries.
  FreeSharedMemEntryAndAnomalies(kind, 0, std::string(), &indexes);
  RefreshTrapIndicators();
  RefreshTrapDialogs();
  if (m_mode == kOnError) {
    // The list has been refilled by now and shows the anomalies that remain. A device gets its
    // full number of attempts back only when no row with its address is left: if it had two failed
    // requests and one was deleted, its counter stays untouched. Only the counter of the deleted
    // kind is set.
    for (std::size_t k = 0; k < rows.size(); ++k) {
      bool left = false;
      for (int i = 0; i < list.GetItemCount() && !left; ++i) left = list.GetItemText(i, 2) == rows[k].ipAdminAddress;
      if (left) continue;
      if (CZephDevice* d = CZephDevice::FindByAddress(addresses[k])) {
        if (registerList)
          d->SetRegisterAttempts(GetRegisterMaxAttempts());
        else
          d->SetCikAttempts(GetCikMaxAttempts());
      }
    }
    // An open detail window goes with its entry; where there is none, delete gets a null pointer
    // and does nothing.
    for (unsigned i : indexes) delete FindAnomalyDetail(i);
  }
  EnableButtons();
  if (!freed.empty()) JournalRemoveCikRegisterAnomalies(registerList ? 1 : 0, freed, m_mode == kOnError ? 1 : 0);
}

// ---- the anomalies log -------------------------------------------------------------------------------

bool CViewCIKREGTrapsDialog::FindAnomalyLine(const std::string& path, const std::string& date, const std::string& name,
                                            const std::string& address, const std::string& serial, std::string& line) {
  line.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg(), start = end;
  // The date is required, and one of the other three texts suffices beside it. An empty name, as
  // for an address without a device, is contained in any line, so the date alone then decides.
  auto matches = [&](const std::string& l) {
    return l.find(date) != std::string::npos &&
           (l.find(name) != std::string::npos || l.find(address) != std::string::npos ||
            l.find(serial) != std::string::npos);
  };
  // Goes back from the end of the file: for 2500 bytes the blocks start at 1476, 452 and 0. An
  // empty file skips the loop and gives an empty line with true, as does a log without a match.
  while (start > 0 && line.empty()) {
    start = start > 1024 ? start - 1024 : 0;
    // Reading the last block can set the end-of-file and fail flags, which would make the seek or
    // the reads of the next block fail.
    in.clear();
    in.seekg(start);
    if (!in) return false;
    std::string l;
    // The test concerns where a line begins, so one that starts in this block and runs past its
    // end is still read whole. A line cut by the block's start is therefore complete in the next
    // round, which begins before it.
    while (in.tellg() <= end && std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (matches(l)) {
        line = l;
        break;
      }
    }
    // Only a real read error counts here; reaching the end of the file is the normal way out of
    // the last block.
    if (in.bad()) return false;
    end = start;
  }
  return true;
}

void CViewCIKREGTrapsDialog::ReadAnomalyLine(unsigned index, const std::string& date, const std::string& name,
                                             const std::string& address, const std::string& serial) {
  const std::string path = GetAnomaliesLogPath();
  {
    // Opened once beforehand to tell a file that cannot be opened, reported with the system's
    // error text, from one that fails while being read.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      PendingText::message(IDS_STDIO_OPEN_FAILED, ui::kMbIconError, {path, std::strerror(errno)});
      return;
    }
  }
  std::string line;
  if (!FindAnomalyLine(path, date, name, address, serial, line)) {
    PendingText::message(IDS_READ_FAILED, ui::kMbIconError, {path, " read error"});
    return;
  }
  // A request whose line is not in the log opens no window and gives no message.
  if (!line.empty()) ShowAnomalyDetail(index, line);
}

void CViewCIKREGTrapsDialog::ShowAnomalyDetail(unsigned index, const std::string& line) {
  // There is one window per table entry: a second look at the same entry puts the new line into
  // the open window, UpdateData(false) carrying m_line to the control.
  if (CReadFileTextAnomaly* d = FindAnomalyDetail(index)) {
    d->m_line = line;
    d->UpdateData(false);
    d->showNormal();
    d->ShowWindow(true);
    d->activateWindow();
    return;
  }
  auto* d = new CReadFileTextAnomaly(index, line, nullptr);
  // The constructor has already entered the window in Details(), so after a failed creation the
  // delete is also what takes it out again.
  if (!d->Create(nullptr)) {
    delete d;
    return;
  }
  d->ShowWindow(true);
}

// ---- the detail window ----------------------------------------------------------------------------------

CReadFileTextAnomaly::CReadFileTextAnomaly(unsigned index, const std::string& line, QWidget* parent)
    : Dialog(IDD_READ_FILE_TEXT_ANOMALY, parent), m_index(index), m_line(line) {
  using namespace ui::layout;
  build(*this, "Anomaly detail",
        column({edit(IDC_ANOMALY_LINE, kReadOnly).grow(1),
                row({stretch(), button(ui::kIdOk, "Close", kDefault)})}));
  resize(520, 160);
  Details().push_back(this);
}

CReadFileTextAnomaly::~CReadFileTextAnomaly() { Details().remove(this); }

void CReadFileTextAnomaly::DoDataExchange(ui::DataExchange& dx) { ui::DDX_Text(dx, IDC_ANOMALY_LINE, m_line); }

CReadFileTextAnomaly* FindAnomalyDetail(unsigned index) {
  for (CReadFileTextAnomaly* d : Details())
    if (d->m_index == index) return d;
  return nullptr;
}

// ---- the "External events" commands -------------------------------------------------------------------

CViewCIKREGTrapsDialog* GetTrapRequestsDialog(int mode) { return mode == 0 || mode == 1 ? g_dialogs[mode] : nullptr; }

CViewCIKREGTrapsDialog* OnViewTrapRequests(int mode) {
  if (CViewCIKREGTrapsDialog* d = GetTrapRequestsDialog(mode)) {
    d->Refill();
    d->showNormal();
    d->activateWindow();
    return d;
  }
  auto* d = new CViewCIKREGTrapsDialog(nullptr, mode);
  // The constructor has already taken the mode's slot; deleting the window clears it, so the next
  // call does not find one that was never created.
  if (!d->Create(nullptr)) {
    delete d;
    return nullptr;
  }
  d->ShowWindow(true);
  return d;
}

void RefillTrapRequestsDialogs() {
  for (CViewCIKREGTrapsDialog* d : g_dialogs)
    if (d) d->Refill();
}

void ClosePendingRequestsWindow() {
  if (CViewCIKREGTrapsDialog* d = GetTrapRequestsDialog(CViewCIKREGTrapsDialog::kPending)) d->OnOK();
}

namespace {
// Presents both request windows to the application as one kind: it is open when either window is,
// and closing it closes both.
class CTrapRequestsWindows : public CObjectWindowKind {
 public:
  bool IsOpen() override { return g_dialogs[0] || g_dialogs[1]; }
  void Close() override {
    // The braces copy both pointers before the destructors clear the slots. A null pointer is
    // deleted without effect, and the windows are gone on return, with no wait for the event loop.
    for (CViewCIKREGTrapsDialog* d : {g_dialogs[0], g_dialogs[1]}) delete d;
  }
  void Refresh() override {}
  bool IsCounted() override { return false; }
};
}  // namespace

// A local static is built at the first call, so the reference is valid even when asked for while
// other modules are still initialising.
CObjectWindowKind& TrapRequestsWindows() {
  static CTrapRequestsWindows kind;
  return kind;
}
