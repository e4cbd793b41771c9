/*
 * Keeps the rows of a task window's two lists, tasks and messages, and the rules for how a task's
 * state, level and progress may change. A sheet joins both pages: a report enters there, is
 * dropped if the task has already ended, and otherwise changes the task row and the message list.
 * Each task row carries a heap record as its item data, and running tallies follow these records,
 * so changes to state or level have to be counted out and in again. Selecting a task row leads
 * through the sheet to its messages, and a double-click on a message opens it in a dialog.
 */
#include "quendaltask/taskspages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <cstring>

#include "platform/ui/layout.h"
#include "quendaltask/tasks.h"
#include "strings.h"

using namespace quendaltask;
using nbx::ui::ListCtrl;

// ---------------------------------------------------------------- rules

bool QuendalTaskStateIsFinal(unsigned state) {
  // Operational and Supported are absent here, so a task in one of them still accepts a later
  // report through the sheet's SetTaskState, while Completed or Timeout closes the task to it.
  switch (state) {
    case kTaskStateCompleted:
    case kTaskStateFailed:
    case kTaskStateDown:
    case kTaskStateCancelled:
    case kTaskStateNotSupported:
    case kTaskStateTimeout:
    case kTaskStateCompletedSeeMessages:
      return true;
    default:
      return false;
  }
}

// Indexed by the state number; -1 tells SetTaskState to leave the level alone. State 3 gives level
// 6, state 10 gives 3, and state 0 or anything above 10 gives -1.
int QuendalTaskStateLevel(unsigned state) {
  static const int levels[] = {-1, 1, 2, 6, 2, 6, 6, 2, 6, 6, 3};
  return state <= 10 ? levels[state] : -1;
}

// Information, warning and error hold their ground against lower numbers; other levels are simply
// replaced. From 5, a 4 is refused and a 6 is taken, while from 3 a 1 is taken. The comparison is
// purely numeric, so 7 replaces even an error's 6.
unsigned QuendalTaskApplyLevel(unsigned current, unsigned level) {
  if ((current == kTaskLevelInformation || current == kTaskLevelWarning || current == kTaskLevelError) &&
      level < current)
    return current;
  return level;
}

// Returns the progress the record should hold next, and the old value when the request is refused,
// which is how SetTaskProgress sees that nothing changed. A plain value may be lower than the
// present one.
std::uint32_t QuendalTaskApplyProgress(const QuendalTaskRecord& r, unsigned value) {
  // The sum is formed in 64 bits so that a step near the top of the 32-bit range cannot wrap to a
  // small number and slip past the check against the total.
  std::uint64_t next = value;
  if (value == kTaskProgressStep)
    next = std::uint64_t{r.progress} + r.stepSize;
  else if (value == kTaskProgressComplete)
    next = r.total;
  // A step that overshoots is refused, not clamped: at 80 of 90 with a step size of 30, the sum
  // 110 leaves 80 in place. Completing goes to the total directly.
  if (next > r.total || next == r.progress) return r.progress;
  return static_cast<std::uint32_t>(next);
}

namespace {

// Paints one 16-pixel cell per level, with cell n starting at x = 16 * n, so a level number serves
// directly as the image index. Cell 0 keeps nothing but the mask colour. A new level needs its own
// cell here and a larger kTaskLevelCount.
nbx::ui::ImageList DrawTaskLevelImages() {
  const QColor mask(0, 128, 128);
  QPixmap strip(16 * kTaskLevelCount, 16);
  strip.fill(mask);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  // The argument is the left edge of the cell, so 32 draws into cell 2 and 112 into cell 7.
  auto tick = [&](int x, const QColor& c) {
    p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF pts[] = {{x + 3.0, 8.5}, {x + 6.5, 12.0}, {x + 13.0, 4.0}};
    p.drawPolyline(pts, 3);
  };
  // 1: running arrow.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 128));
  const QPointF arrow[] = {{16 + 3.0, 3.0}, {16 + 13.0, 8.0}, {16 + 3.0, 13.0}};
  p.drawPolygon(arrow, 3);
  tick(32, QColor(0, 176, 0));      // 2: green tick
  tick(48, QColor(224, 192, 0));    // 3: yellow tick
  p.setPen(Qt::NoPen);               // 4: information
  p.setBrush(QColor(0, 64, 224));
  p.drawEllipse(QRectF(64 + 1.5, 1.5, 13, 13));
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(64 + 8, 7), QPointF(64 + 8, 12));
  p.drawPoint(QPointF(64 + 8, 4.5));
  p.setPen(QPen(Qt::black, 1));      // 5: warning triangle
  p.setBrush(QColor(255, 208, 0));
  const QPointF tri[] = {{80 + 8.0, 1.5}, {80 + 14.5, 14.5}, {80 + 1.5, 14.5}};
  p.drawPolygon(tri, 3);
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(QPointF(80 + 8, 5.5), QPointF(80 + 8, 10));
  p.drawPoint(QPointF(80 + 8, 12.5));
  p.setPen(Qt::NoPen);               // 6: error disc
  p.setBrush(QColor(208, 0, 0));
  p.drawEllipse(QRectF(96 + 1.5, 1.5, 13, 13));
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(96 + 5, 5), QPointF(96 + 11, 11));
  p.drawLine(QPointF(96 + 11, 5), QPointF(96 + 5, 11));
  tick(112, QColor(0, 100, 0));      // 7: dark green tick
  // Painting has to end before the strip is cut up, because a QPixmap must not be read or copied
  // while a painter is still active on it.
  p.end();
  return nbx::ui::ImageList::fromStrip(strip, 16, mask);
}

}  // namespace

// The drawing waits for the first call because a QPixmap needs an existing QGuiApplication; do not
// call this from the initializer of a global.
nbx::ui::ImageList QuendalTaskLevelImages() {
  // Drawn once: the lists of every task window show the same images (the icons are shared, not copied).
  static const nbx::ui::ImageList images = DrawTaskLevelImages();
  return images;
}

namespace {

// Maps a state number to its place in m_texts, whose order differs from the states: Cancelled is
// state 6 but slot 4, which moves states 4 and 5 to slots 5 and 6. Unknown states fall to slot 0,
// the empty text.
unsigned stateSlot(unsigned state) {
  static const unsigned kSlots[] = {0, 1, 2, 3, 5, 6, 4, 7, 8, 9, 10};
  return state <= 10 ? kSlots[state] : 0;
}

// Usable width of a list's columns: its inner width less a scroll bar's arrow.
int usableWidth(const ListCtrl& list) {
  // The frame is taken off twice, for the left and right edges. Leaving the scroll bar's width
  // free lets a vertical bar appear without the columns becoming wider than the view.
  return list.width() - 2 * list.frameWidth() - list.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

}  // namespace

// ---------------------------------------------------------------- Tasks page

int CQuendalTasksPropertyPage_Tasks::s_lastSortedColumn = -1;
// Shared by the Tasks pages of all windows, like the last sorted column. That column starts at -1,
// which equals no real column, so the first click takes the value 1 and sorts downwards.
int CQuendalTasksPropertyPage_Tasks::s_descending = 1;

CQuendalTasksPropertyPage_Tasks::CQuendalTasksPropertyPage_Tasks() : PropertyPage(IDD_TASKS_PAGE) {
  // The order must agree with stateSlot, since GetState indexes the loaded texts by slot. The
  // leading 0 is no string id; it makes the empty text for states without a label.
  static const unsigned ids[kSlotCount] = {0,  kStrExecuting, kStrCompleted, kStrFailed, kStrCancelled,
                                           kStrOperational, kStrDown, kStrSupported, kStrNotSupported,
                                           kStrTimeout, kStrCompletedSeeMessages, kStrName, kStrAddress,
                                           kStrStatus, kStrMessage};
  for (unsigned id : ids) m_texts.push_back(id ? text(id) : std::string());
  nbx::ui::layout::build(*this, text(kStrTasksTab),
                         nbx::ui::layout::fixed(0, 0, {nbx::ui::layout::report(IDC_TASKS).at(7, 7, 257, 87)}));
  m_list = item<ListCtrl>(IDC_TASKS);
  m_list->setOwner(this);
}

// Rows go first, while the page is still the list's owner, because OnDeleteItem is what frees
// their records. Clearing the owner earlier would leak them; leaving it set would let the list
// call a page that is already destroyed.
CQuendalTasksPropertyPage_Tasks::~CQuendalTasksPropertyPage_Tasks() {
  m_list->DeleteAllItems();
  m_list->setOwner(nullptr);
}

bool CQuendalTasksPropertyPage_Tasks::OnInitDialog() {
  PropertyPage::OnInitDialog();
  m_list->SetImageList(QuendalTaskLevelImages());
  int w = usableWidth(*m_list);
  QFontMetrics fm(m_list->font());
  // The status column is made wide enough for the longer of two labels, plus 16 pixels, and the
  // task column takes the rest. With 400 usable pixels and a label of 134, the columns get 250 and
  // 150.
  int s = std::max(fm.horizontalAdvance(QString::fromStdString(GetState(kTaskStateExecuting))),
                   fm.horizontalAdvance(QString::fromStdString(GetState(kTaskStateCompletedSeeMessages)))) +
          16;
  std::string headings = text(kStrTasksStatusColumns);
  // Both headings come from one string, split at the line break. Without a break, substr with npos
  // takes the whole string for the first column and the second heading stays empty.
  auto cut = headings.find('\n');
  m_list->InsertColumn(0, headings.substr(0, cut), nbx::ui::kLvcfmtLeft, w - s);
  m_list->InsertColumn(1, cut == std::string::npos ? std::string() : headings.substr(cut + 1), nbx::ui::kLvcfmtLeft,
                       s);
  return true;
}

// The reference points into the page's own table, so it must not outlive the page.
const std::string& CQuendalTasksPropertyPage_Tasks::GetState(unsigned state) const {
  return m_texts[stateSlot(state)];
}

// The unsigned comparison also rejects the -1 that a failed CreateTask returns, as it becomes the
// largest unsigned value. Setters then do nothing, and getters return an empty text or 0.
QuendalTaskRecord* CQuendalTasksPropertyPage_Tasks::record(unsigned task) const {
  if (task >= static_cast<unsigned>(m_list->GetItemCount())) return nullptr;
  return reinterpret_cast<QuendalTaskRecord*>(m_list->GetItemData(static_cast<int>(task)));
}

// Accepts -1, so the result of a search for the selected row can be passed in directly when
// nothing is selected.
const QuendalTaskRecord* CQuendalTasksPropertyPage_Tasks::GetRecord(int row) const {
  if (row < 0 || row >= m_list->GetItemCount()) return nullptr;
  return reinterpret_cast<const QuendalTaskRecord*>(m_list->GetItemData(row));
}

// Appends a row and hands it ownership of a new record. The total is the step size times the
// count, so steps of 30 and a count of 3 give 90.
unsigned CQuendalTasksPropertyPage_Tasks::CreateTask(const std::string& label, std::uint32_t address,
                                                     unsigned stepSize, unsigned stepCount, unsigned state) {
  auto* r = new QuendalTaskRecord;
  r->stepSize = stepSize;
  r->total = stepSize * stepCount;
  r->state = state;
  r->address = address;
  int row = m_list->InsertItem(m_list->GetItemCount(), label, 0);
  if (row < 0) {
    // No row has taken the record yet and it has not been counted, so deleting it is the whole
    // cleanup.
    delete r;
    return static_cast<unsigned>(-1);
  }
  m_list->SetItemData(row, reinterpret_cast<std::uintptr_t>(r));
  m_list->SetItemText(row, 1, GetState(state));
  r->taskIndex = static_cast<std::uint32_t>(row);
  // This is the one counting-in that OnDeleteItem later balances; it has to follow the state's
  // assignment.
  count(*r, 1);
  return r->taskIndex;
}

// Adds or removes one record from the tallies. Casting -1 to unsigned and adding it wraps round to
// a subtraction, as long as the record was counted in before. The level check keeps an unknown
// level from indexing past the array.
void CQuendalTasksPropertyPage_Tasks::count(const QuendalTaskRecord& r, int delta) {
  if (r.state == kTaskStateExecuting) m_executing += static_cast<unsigned>(delta);
  if (r.level < kTaskLevelCount) m_rowsAtLevel[r.level] += static_cast<unsigned>(delta);
}

void CQuendalTasksPropertyPage_Tasks::SetTaskState(unsigned task, unsigned state) {
  QuendalTaskRecord* r = record(task);
  if (!r) return;
  // The record must leave the tallies under its old state before that state is overwritten.
  // Otherwise going from Executing to Completed would leave m_executing at 1, and
  // AreAllTasksCompleted would stay false.
  count(*r, -1);
  r->state = state;
  count(*r, 1);
  m_list->SetItemText(static_cast<int>(task), 1, GetState(state));
  int level = QuendalTaskStateLevel(state);
  // Passing through SetTaskLevel keeps a warning alive: at level 5, the 2 that Completed asks for
  // is refused.
  if (level >= 0) SetTaskLevel(task, static_cast<unsigned>(level));
}

// Record, tally and row image change together, which lets GetLevelCounts read either the tallies
// or the images. A refused or equal level returns before touching them.
void CQuendalTasksPropertyPage_Tasks::SetTaskLevel(unsigned task, unsigned level) {
  QuendalTaskRecord* r = record(task);
  if (!r) return;
  unsigned next = QuendalTaskApplyLevel(r->level, level);
  if (next == r->level) return;
  count(*r, -1);
  r->level = next;
  count(*r, 1);
  m_list->SetItemImage(static_cast<int>(task), static_cast<int>(next));
}

bool CQuendalTasksPropertyPage_Tasks::SetTaskProgress(unsigned task, unsigned value) {
  QuendalTaskRecord* r = record(task);
  if (!r) return false;
  std::uint32_t next = QuendalTaskApplyProgress(*r, value);
  if (next == r->progress) return false;
  r->progress = next;
  return true;
}

void CQuendalTasksPropertyPage_Tasks::SetTaskLabel(unsigned task, const std::string& label) {
  if (record(task)) m_list->SetItemText(static_cast<int>(task), 0, label);
}

// Replaces the shown text while the record's state stays as it is; the next SetTaskState writes
// the state's own label over it.
void CQuendalTasksPropertyPage_Tasks::SetTaskStateLabel(unsigned task, const std::string& label) {
  if (record(task)) m_list->SetItemText(static_cast<int>(task), 1, label);
}

void CQuendalTasksPropertyPage_Tasks::SetTaskStateColumnLabel(const std::string& label) {
  m_list->SetColumnText(1, label);
}

std::string CQuendalTasksPropertyPage_Tasks::GetTaskLabel(unsigned task) const {
  return record(task) ? m_list->GetItemText(static_cast<int>(task), 0) : std::string();
}

std::string CQuendalTasksPropertyPage_Tasks::GetTaskStateLabel(unsigned task) const {
  return record(task) ? m_list->GetItemText(static_cast<int>(task), 1) : std::string();
}

// An unknown task gives 0, the same as a task really in state 0, so a caller that needs the
// difference must compare with GetCount first.
unsigned CQuendalTasksPropertyPage_Tasks::GetTaskState(unsigned task) const {
  const QuendalTaskRecord* r = record(task);
  return r ? r->state : 0;
}

unsigned CQuendalTasksPropertyPage_Tasks::GetTaskLevel(unsigned task) const {
  const QuendalTaskRecord* r = record(task);
  return r ? r->level : 0;
}

unsigned CQuendalTasksPropertyPage_Tasks::GetCount() const { return static_cast<unsigned>(m_list->GetItemCount()); }

// Fills in the counts for one task or for the whole list, and in both cases returns the number of
// rows in the list. Level 3, success with a warning, counts as a warning; the running arrow and
// the ticks at 2 and 7 count nowhere.
unsigned CQuendalTasksPropertyPage_Tasks::GetLevelCounts(unsigned filter, unsigned& information,
                                                         unsigned& warnings, unsigned& errors) const {
  information = warnings = errors = 0;
  int n = m_list->GetItemCount();
  if (filter == kAllTasks) {
    information = m_rowsAtLevel[kTaskLevelInformation];
    warnings = m_rowsAtLevel[kTaskLevelSuccessWarning] + m_rowsAtLevel[kTaskLevelWarning];
    errors = m_rowsAtLevel[kTaskLevelError];
    return static_cast<unsigned>(n);
  }
  for (int row = 0; row < n; ++row) {
    const QuendalTaskRecord* r = GetRecord(row);
    // The match uses the index stored in the record, as sorting moves rows but leaves that index
    // unchanged.
    if (filter != kAllTasks && r->taskIndex != filter) continue;
    switch (m_list->GetItemImage(row)) {
      case kTaskLevelInformation:
        ++information;
        break;
      case kTaskLevelSuccessWarning:
      case kTaskLevelWarning:
        ++warnings;
        break;
      case kTaskLevelError:
        ++errors;
        break;
      default:
        break;
    }
  }
  return static_cast<unsigned>(n);
}

unsigned CQuendalTasksPropertyPage_Tasks::GetProgress(unsigned& total) const {
  unsigned sum = 0;
  total = 0;
  for (int row = 0, n = m_list->GetItemCount(); row < n; ++row) {
    sum += GetRecord(row)->progress;
    total += GetRecord(row)->total;
  }
  return sum;
}

// Completed with a hint to see the messages is a final state but no success here, so the result
// can be below the row count although no task failed.
unsigned CQuendalTasksPropertyPage_Tasks::GetSuccessfullyCompletedTasks(unsigned& rows) const {
  unsigned done = 0;
  int n = m_list->GetItemCount();
  for (int row = 0; row < n; ++row) {
    unsigned s = GetRecord(row)->state;
    if (s == kTaskStateCompleted || s == kTaskStateOperational || s == kTaskStateSupported) ++done;
  }
  rows = static_cast<unsigned>(n);
  return done;
}

// Means that no row is executing, which is also true for an empty list and for rows still in state
// 0.
bool CQuendalTasksPropertyPage_Tasks::AreAllTasksCompleted() const { return m_executing == 0; }

void CQuendalTasksPropertyPage_Tasks::SelectMessages(unsigned task) {
  if (!m_pSheet) return;
  // Code 0 is the one the Messages page's OnQuerySiblings answers by selecting the task's rows;
  // both sides have to keep the same number.
  m_pSheet->QuerySiblings(0, task, this);
  m_pSheet->SetActivePage(&m_pSheet->m_messages);
}

void CQuendalTasksPropertyPage_Tasks::RemoveAll() { m_list->DeleteAllItems(); }

void CQuendalTasksPropertyPage_Tasks::OnDeleteItem(ListCtrl&, int, std::uintptr_t data) {
  auto* r = reinterpret_cast<QuendalTaskRecord*>(data);
  if (!r) return;
  // Counting out has to come before the delete, which ends the record. Removing a row that still
  // executes thus lowers m_executing too, so an emptied list does not block sorting.
  count(*r, -1);
  delete r;
}

void CQuendalTasksPropertyPage_Tasks::OnItemChanged(ListCtrl&, int item, unsigned, unsigned newState) {
  // Moving the selection also reports the row that loses it; that report lacks the selected bit
  // and is ignored. The messages are selected here without bringing their page to the front,
  // unlike on a double-click.
  if (!(newState & nbx::ui::kLvisSelected) || !m_pSheet) return;
  if (const QuendalTaskRecord* r = GetRecord(item)) m_pSheet->m_messages.SelectMessages(r->taskIndex);
}

void CQuendalTasksPropertyPage_Tasks::OnDblClk(ListCtrl&, int item) {
  if (item < 0) return;
  int selected = m_list->GetNextItem(-1, nbx::ui::kLvniSelected);
  if (const QuendalTaskRecord* r = GetRecord(selected)) SelectMessages(r->taskIndex);
}

int CQuendalTasksPropertyPage_Tasks::CompareTasks(std::uintptr_t a, std::uintptr_t b, std::uintptr_t descending) {
  const auto* ra = reinterpret_cast<const QuendalTaskRecord*>(a);
  const auto* rb = reinterpret_cast<const QuendalTaskRecord*>(b);
  // Keys are empty after a click on a column other than the first, and rows are then compared by
  // level. Downwards, level 2 against level 6 returns 1, which places the 6 first.
  if (ra->sortKey.empty() && rb->sortKey.empty()) {
    if (descending) return ra->level < rb->level ? 1 : 0;
    return rb->level < ra->level ? 1 : 0;
  }
  // The comparison goes byte by byte, so capitals precede small letters: "Alpha" comes before
  // "beta", but "Zeta" would too.
  return descending ? std::strcmp(rb->sortKey.c_str(), ra->sortKey.c_str())
                    : std::strcmp(ra->sortKey.c_str(), rb->sortKey.c_str());
}

// Clicks are ignored while a task executes, and the shared column and direction then stay as they
// were.
void CQuendalTasksPropertyPage_Tasks::OnColumnClick(ListCtrl&, int column) {
  if (!AreAllTasksCompleted()) return;
  // The same column again flips 1 to 0 and back; another column starts at 1. The old column must
  // be compared before the next line replaces it.
  s_descending = column == s_lastSortedColumn ? !s_descending : 1;
  s_lastSortedColumn = column;
  for (int row = 0, n = m_list->GetItemCount(); row < n; ++row) {
    auto* r = reinterpret_cast<QuendalTaskRecord*>(m_list->GetItemData(row));
    // The comparison function receives the records and not the rows, so the label is copied into
    // the record first. Doing this on every click picks up labels changed since the last sort.
    r->sortKey = column == 0 ? m_list->GetItemText(row, 0) : std::string();
  }
  m_list->SortItems(&CompareTasks, static_cast<std::uintptr_t>(s_descending));
}

// ---------------------------------------------------------------- Messages page

CQuendalTasksPropertyPage_Messages::CQuendalTasksPropertyPage_Messages() : PropertyPage(IDD_MESSAGES_PAGE) {
  using namespace nbx::ui::layout;
  // Multiple selection is needed because one task can own several messages. The header must not
  // sort, as m_rowsOfTask remembers messages by row number.
  build(*this, text(kStrMessagesTab),
        fixed(0, 0, {report(IDC_MESSAGES, kMultiSelect | kNoSortHeader).at(8, 7, 256, 87)}));
  m_list = item<ListCtrl>(IDC_MESSAGES);
  m_list->setOwner(this);
}

CQuendalTasksPropertyPage_Messages::~CQuendalTasksPropertyPage_Messages() {
  m_list->DeleteAllItems();
  m_list->setOwner(nullptr);
}

bool CQuendalTasksPropertyPage_Messages::OnInitDialog() {
  PropertyPage::OnInitDialog();
  m_list->SetImageList(QuendalTaskLevelImages());
  m_list->InsertColumn(0, text(kStrMessagesColumn), nbx::ui::kLvcfmtLeft, usableWidth(*m_list));
  return true;
}

// Lists a text once per task. The search covers this task's rows alone, so two tasks can show the
// same text in separate rows. A repeat takes the new level even when it is lower.
void CQuendalTasksPropertyPage_Messages::SetTaskMessage(unsigned task, const std::string& message, unsigned level) {
  // The lookup creates an empty entry for a new task, which remains if the insertion fails;
  // GetFirstMessage therefore tests for an empty list as well.
  std::vector<int>& rows = m_rowsOfTask[task];
  for (int row : rows) {
    if (m_list->GetItemText(row, 0) == message) {
      m_list->SetItemImage(row, static_cast<int>(level));
      return;
    }
  }
  int row = m_list->InsertItem(m_list->GetItemCount(), message, static_cast<int>(level));
  if (row < 0) return;
  m_list->SetItemData(row, task);
  rows.push_back(row);
}

void CQuendalTasksPropertyPage_Messages::SelectMessages(unsigned task) {
  int first = -1;
  for (int row = 0, n = m_list->GetItemCount(); row < n; ++row) {
    bool mine = task == kAllTasks || m_list->GetItemData(row) == task;
    // The last argument limits the change to the selected bit, so the focus is left alone until
    // the end.
    m_list->SetItemState(row, mine ? unsigned{nbx::ui::kLvisSelected} : 0u, nbx::ui::kLvisSelected);
    if (mine && first < 0) first = row;
  }
  // A task without messages moves the focus to row 0; the check below covers a list with no rows.
  if (first < 0) first = 0;
  if (first < m_list->GetItemCount()) {
    m_list->EnsureVisible(first);
    m_list->SetItemState(first, nbx::ui::kLvisFocused, nbx::ui::kLvisFocused);
  }
}

std::string CQuendalTasksPropertyPage_Messages::GetFirstMessage(unsigned task) const {
  auto it = m_rowsOfTask.find(task);
  return it == m_rowsOfTask.end() || it->second.empty() ? std::string() : m_list->GetItemText(it->second.front(), 0);
}

unsigned CQuendalTasksPropertyPage_Messages::GetCount() const {
  return static_cast<unsigned>(m_list->GetItemCount());
}

void CQuendalTasksPropertyPage_Messages::RemoveAll() {
  m_list->DeleteAllItems();
  // The remembered row numbers have to go with the rows, or new messages would be mistaken for old
  // ones at the same positions.
  m_rowsOfTask.clear();
}

long long CQuendalTasksPropertyPage_Messages::OnQuerySiblings(long long code, long long value) {
  if (code == 0) SelectMessages(static_cast<unsigned>(value));
  return 0;
}

void CQuendalTasksPropertyPage_Messages::OnDblClk(ListCtrl&, int item) {
  m_zoomRow = item;
  OnDoubleClickMessage();
}

void CQuendalTasksPropertyPage_Messages::OnDoubleClickMessage() {
  // Stops a double-click on the empty area, which arrives as row -1, and a remembered row that has
  // since been removed.
  if (m_zoomRow < 0 || m_zoomRow >= m_list->GetItemCount()) return;
  CQuendalTasksZoomDialog zoom(m_list->GetItemText(m_zoomRow, 0), window());
  zoom.DoModal();
}

// ---------------------------------------------------------------- sheet

CQuendalTasksPropertySheet::CQuendalTasksPropertySheet(QWidget* parent)
    : PropertySheet(text(kStrSheetCaption), parent) {
  AddPage(&m_tasks);
  AddPage(&m_messages);
  m_tasks.SetSheet(this);
}

// The pages are members and are destroyed after this body. With the pointer cleared, a selection
// change raised while the Tasks page empties its list is ignored.
CQuendalTasksPropertySheet::~CQuendalTasksPropertySheet() { m_tasks.SetSheet(nullptr); }

bool CQuendalTasksPropertySheet::OnInitDialog() {
  PropertySheet::OnInitDialog();
  // Visiting the Messages page once gets its window and list column created before the first
  // message arrives; the Tasks page is then the one left in front.
  SetActivePage(&m_messages);
  SetActivePage(&m_tasks);
  return true;
}

void CQuendalTasksPropertySheet::SetTaskState(unsigned task, unsigned state, const std::string& message,
                                              unsigned level) {
  // The range check is needed on its own, since GetTaskState answers 0 for an unknown task and 0
  // is not final. Returning here drops the message along with the state.
  if (task >= m_tasks.GetCount() || QuendalTaskStateIsFinal(m_tasks.GetTaskState(task))) return;
  // The given level comes first and the state's own level last, both under the same rule.
  // Cancelled with level 5 leaves the message at 5 but raises the task to 6; Completed with level
  // 5 leaves the task at 5.
  m_tasks.SetTaskLevel(task, level);
  m_messages.SetTaskMessage(task, message, level);
  m_tasks.SetTaskState(task, state);
}

// ---------------------------------------------------------------- zoom dialog

CQuendalTasksZoomDialog::CQuendalTasksZoomDialog(const std::string& message, QWidget* parent)
    : Dialog(IDD_ZOOM, parent), m_text(message) {
  using namespace nbx::ui::layout;
  // Plain text makes Qt show a message with angle brackets literally instead of reading it as rich
  // text.
  build(*this, text(kStrMessageCaption),
        fixed(215, 95, {label(IDC_ZOOM_TEXT, "", kSunken | kWordWrap | kTop | kPlainText | kSelectable).at(7, 7, 202, 81)},
              kFixedSize));
}

void CQuendalTasksZoomDialog::DoDataExchange(nbx::ui::DataExchange& dx) { nbx::ui::DDX_Text(dx, IDC_ZOOM_TEXT, m_text); }
