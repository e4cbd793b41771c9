/*
 * Shows the state of a run and decides from it which buttons can be used. Calls about tasks go on
 * to the Tasks and Messages pages of the sheet, which hold the data; UpdateUI then derives the
 * error line and the buttons from the pages' counts, the stop flag and the completed flag. The
 * window has to be created first, because OnInitDialog reads the text formats and sizes used
 * later. A run goes through Reset, ResetStopButton, the task calls and TaskIsCompleted, after
 * which Close hides the window for the next run.
 */
#include "quendaltask/tasksdialog.h"

#include <QApplication>
#include <QDate>
#include <QEvent>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QTime>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kelvet/comrequest.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "quendaltask/taskspages.h"
#include "strings.h"

using namespace quendaltask;

namespace {

std::string spaces(std::size_t n) { return std::string(n, ' '); }

}  // namespace

// The constructing thread is recorded as the owner, and CQuendalTasks sends its calls there, so
// the dialog has to be constructed on the user-interface thread.
CQuendalTasksDialog::CQuendalTasksDialog(const std::string& currentLogFilePath,
                                         const std::string& defaultLogFileNamePrefix, QWidget* parent)
    : Dialog(IDD_TASKS, parent),
      m_pPropertySheet(nullptr),
      m_defaultLogFileNamePrefix(defaultLogFileNamePrefix),
      m_currentLogFilePath(currentLogFilePath),
      m_ownerThread(nbx::win::GetCurrentThreadId()) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  m_pPropertySheet = new CQuendalTasksPropertySheet(this);
  using namespace nbx::ui::layout;
  // Some of these texts are formats rather than display texts: OnInitDialog reads back the status,
  // error, summary and Details texts and keeps them for later use.
  build(*this, fixed(298, 226, {
                   label(IDC_STATUS, text(kStrAllCompleted), kCenter | kWordWrap).at(46, 16, 160, 16),
                   label(IDC_ERRORS_WARNINGS, text(kStrErrorsWarnings), kCenter).at(46, 37, 160, 8),
                   progress(IDC_PROGRESS).at(46, 42, 160, 14),
                   hline(IDC_SEPARATOR).at(7, 79, 283, 1),
                   label(IDC_SHEET_PLACEHOLDER, text(kStrTasksAndMessages), kHidden).at(7, 83, 284, 127),
                   label(IDC_COMPLETED_TASKS, text(kStrCompletedTasks)).at(7, 213, 252, 8),
                   button(IDC_CLOSE, text(kStrClose), kDefault).at(240, 7, 50, 14),
                   button(IDC_STOP, text(kStrStop)).at(240, 24, 50, 14),
                   button(IDC_DETAILS, text(kStrDetails)).at(240, 41, 50, 14),
                   button(IDC_WRITE_TO_FILE, text(kStrWriteToFile)).at(240, 58, 50, 14),
               }));
  onCommand(IDC_CLOSE, [this] { OnClose(); });
  onCommand(IDC_STOP, [this] { OnStop(); });
  onCommand(IDC_DETAILS, [this] { OnDetails(); });
  onCommand(IDC_WRITE_TO_FILE, [this] { OnButtonWriteToFile(); });
}

CQuendalTasksDialog::~CQuendalTasksDialog() = default;

bool CQuendalTasksDialog::Create(QWidget* parent) { return Dialog::Create(parent); }

void CQuendalTasksDialog::DoDataExchange(nbx::ui::DataExchange&) {}

bool CQuendalTasksDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // 1, 2: centred on the desktop; the rectangles with and without the details.
  resize(nbx::ui::dluX(298), nbx::ui::dluY(226));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The frame is included, so that the window with its title bar is centred and not just its
    // contents.
    QRect r(QPoint(0, 0), frameGeometry().size());
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
  m_detailsShownRect = {0, 0, width(), height()};
  // Ends at the top of the separator line, so shrinking to this size cuts off the sheet and the
  // summary below it.
  m_detailsHiddenRect = {0, 0, width(), GetDlgItemRect(IDC_SEPARATOR).top};
  // 3: the sheet over its placeholder.
  if (!m_pPropertySheet->IsWindowCreated()) m_pPropertySheet->CreateChild(this);
  nbx::ui::Rect holder = GetDlgItemRect(IDC_SHEET_PLACEHOLDER);
  m_pPropertySheet->setGeometry(holder.left, holder.top, holder.Width(), holder.Height());
  m_pPropertySheet->show();
  // 4: the texts of the template.
  m_errorsWarningsFormat = GetDlgItemText(IDC_ERRORS_WARNINGS);
  // Has to be read before ShowDetails, which writes the caption with arrows into the same button.
  m_detailsCaption = GetDlgItemText(IDC_DETAILS);
  m_completedTasksFormat = GetDlgItemText(IDC_COMPLETED_TASKS);
  m_statusText = GetDlgItemText(IDC_STATUS);
  SetDlgItemText(IDC_ERRORS_WARNINGS, "");
  // 5 to 7.
  ShowDetails(true);
  UpdateUI();
  ShowDlgItem(IDC_COMPLETED_TASKS, false);
  ShowDlgItem(IDC_PROGRESS, false);
  // Comes after UpdateUI, which sets this button by its own rule.
  EnableControl(IDC_WRITE_TO_FILE, false);
  // Decided once, here: giving the dialog a prefix or path later through the setters does not
  // bring the button back.
  m_bWriteToFileHidden = m_defaultLogFileNamePrefix.empty() || m_currentLogFilePath.empty();
  if (m_bWriteToFileHidden) ShowDlgItem(IDC_WRITE_TO_FILE, false);
  // 8: no initial focus.
  return false;
}

void CQuendalTasksDialog::EnableControl(int id, bool enable) { EnableDlgItem(id, enable); }
bool CQuendalTasksDialog::IsControlEnabled(int id) const { return IsDlgItemEnabled(id); }

// ---------------------------------------------------------------- tasks

unsigned CQuendalTasksDialog::CreateTask(const std::string& label, std::uint32_t address, unsigned stepSize,
                                         unsigned stepCount, unsigned state) {
  unsigned task = m_pPropertySheet->m_tasks.CreateTask(label, address, stepSize, stepCount, state);
  // The summary counted the tasks before this one, so it is hidden until TaskIsCompleted counts
  // again.
  ResetCompletedTasks();
  SetDlgItemText(IDC_ERRORS_WARNINGS, "");
  return task;
}

// UpdateUI is not called here, so the final state of the last task does not by itself enable
// Close; TaskIsCompleted does that.
void CQuendalTasksDialog::SetTaskState(unsigned task, unsigned state) {
  m_pPropertySheet->m_tasks.SetTaskState(task, state);
}

void CQuendalTasksDialog::SetTaskState(unsigned task, unsigned state, const std::string& message, unsigned level) {
  m_pPropertySheet->SetTaskState(task, state, message, level);
}

void CQuendalTasksDialog::SetTaskMessage(unsigned task, const std::string& message, unsigned level) {
  // An unknown task is dropped before either page is touched, so no message is stored without a
  // row it belongs to.
  if (task >= m_pPropertySheet->m_tasks.GetCount()) return;
  m_pPropertySheet->m_tasks.SetTaskLevel(task, level);
  m_pPropertySheet->m_messages.SetTaskMessage(task, message, level);
  UpdateUI();
}

void CQuendalTasksDialog::SetTaskLevel(unsigned task, unsigned level) {
  m_pPropertySheet->m_tasks.SetTaskLevel(task, level);
  UpdateUI();
}

void CQuendalTasksDialog::SetTaskProgress(unsigned task, unsigned value) {
  m_pPropertySheet->m_tasks.SetTaskProgress(task, value);
}

void CQuendalTasksDialog::SetTaskLabel(unsigned task, const std::string& label) {
  m_pPropertySheet->m_tasks.SetTaskLabel(task, label);
}

void CQuendalTasksDialog::SetTaskStateLabel(unsigned task, const std::string& label) {
  m_pPropertySheet->m_tasks.SetTaskStateLabel(task, label);
}

void CQuendalTasksDialog::SetTaskStateColumnLabel(const std::string& label) {
  m_pPropertySheet->m_tasks.SetTaskStateColumnLabel(label);
}

std::string CQuendalTasksDialog::GetTaskLabel(unsigned task) const { return m_pPropertySheet->GetTaskLabel(task); }

unsigned CQuendalTasksDialog::GetLevelCounts(unsigned filter, unsigned& information, unsigned& warnings,
                                             unsigned& errors) const {
  return m_pPropertySheet->m_tasks.GetLevelCounts(filter, information, warnings, errors);
}

// Marks the run as having its own message, which TaskIsCompleted then leaves standing. The
// progress bar starts again from 0 with each message.
void CQuendalTasksDialog::SetMessage(const std::string& message) {
  m_bRunMessage = true;
  SetDlgItemText(IDC_STATUS, message);
  if (auto* bar = item<QProgressBar>(IDC_PROGRESS)) bar->setValue(0);
}

void CQuendalTasksDialog::SetExternalTaskProgress(unsigned range, unsigned position) {
  if (auto* bar = item<QProgressBar>(IDC_PROGRESS)) {
    // Only the low 16 bits of the range count: 65535 stays as it is, while 70000 becomes 4464. The
    // range is set first because QProgressBar checks the position against it and ignores one that
    // lies outside.
    bar->setRange(0, static_cast<int>(range & 0xFFFFu));
    bar->setValue(static_cast<int>(position));
  }
}

// Can only enable: 0 changes nothing, and once the user has stopped the run the button is not
// enabled here until Reset clears the flag.
void CQuendalTasksDialog::EnableStop(int enable) {
  if (enable && !m_bStopped) EnableControl(IDC_STOP, true);
}

// Touches no control and reads an atomic flag, so a worker thread may call it directly, as
// CQuendalTasks does.
void CQuendalTasksDialog::CancelComOperationIfStopped() {
  if (m_bStopped) ComOperationCancel();
}

void CQuendalTasksDialog::SelectMessages(unsigned task) { m_pPropertySheet->m_tasks.SelectMessages(task); }

void CQuendalTasksDialog::SelectTasks() { m_pPropertySheet->SetActivePage(&m_pPropertySheet->m_tasks); }

void CQuendalTasksDialog::RemoveAllTasks() {
  m_pPropertySheet->m_tasks.RemoveAll();
  m_pPropertySheet->m_messages.RemoveAll();
  SelectTasks();
  SetExternalTaskProgress(0, 0);
  UpdateUI();
}

// ---------------------------------------------------------------- runs

void CQuendalTasksDialog::Reset() {
  // Cleared before RemoveAllTasks, whose UpdateUI would otherwise still judge the buttons by the
  // previous run's stop.
  m_bStopped = false;
  // A new run has done nothing yet: the status line waits for its messages.
  m_bRunMessage = false;
  SetDlgItemText(IDC_STATUS, "");
  RemoveAllTasks();
  // Has to follow RemoveAllTasks, because UpdateUI in there sets this button too.
  EnableControl(IDC_WRITE_TO_FILE, false);
}

// Gives the buttons their look for a run under way. It belongs after Reset, whose UpdateUI may
// change the same buttons.
void CQuendalTasksDialog::ResetStopButton() {
  EnableControl(IDC_STOP, true);
  EnableControl(IDC_CLOSE, false);
}

void CQuendalTasksDialog::ResetCompletedTasks() { ShowDlgItem(IDC_COMPLETED_TASKS, false); }

// Passing 0 only clears the flag and leaves the display alone. Otherwise the flag is set before
// UpdateUI, which enables Close only with it.
void CQuendalTasksDialog::TaskIsCompleted(int completed) {
  m_bTaskCompleted = completed != 0;
  if (!m_bTaskCompleted) return;
  // Without a message of the run, the template's "completed successfully" only over a run whose every
  // task completed successfully, else nothing.
  if (!m_bRunMessage) {
    unsigned rows = 0;
    const unsigned successes = m_pPropertySheet->m_tasks.GetSuccessfullyCompletedTasks(rows);
    // With 3 of 3 tasks successful the template text appears; with 2 of 3, an empty list or a
    // stopped run the line is emptied.
    SetDlgItemText(IDC_STATUS, rows != 0 && successes == rows && !m_bStopped ? m_statusText : std::string());
  }
  UpdateCompletedTasks();
  UpdateUI();
}

int CQuendalTasksDialog::AreAllTasksCompleted() const { return m_pPropertySheet->AreAllTasksCompleted() ? 1 : 0; }

// There is no separate running flag: a created window with Close disabled means a run. Code that
// enables or disables Close therefore changes this answer as well.
int CQuendalTasksDialog::IsRunning() const { return IsWindowCreated() && !IsControlEnabled(IDC_CLOSE) ? 1 : 0; }

unsigned CQuendalTasksDialog::GetTasksCounts() const { return m_pPropertySheet->m_tasks.GetCount(); }

void CQuendalTasksDialog::UpdateUI() {
  const bool allDone = AreAllTasksCompleted();
  unsigned information = 0, warnings = 0, errors = 0;
  GetLevelCounts(kAllTasks, information, warnings, errors);
  // With both counts at 0 the line keeps its text; CreateTask is what empties it.
  if (warnings || errors)
    SetDlgItemText(IDC_ERRORS_WARNINGS,
                   nbx::insertArgs(m_errorsWarningsFormat, {std::to_string(errors), std::to_string(warnings)}));
  // Finished or stopped tasks are not enough: the run itself must also have reported its end
  // through TaskIsCompleted, since after a stop the worker may still be busy.
  const bool over = (m_bStopped || allDone) && m_bTaskCompleted;
  if (over) {
    EnableControl(IDC_CLOSE, true);
    EnableControl(IDC_STOP, false);
  } else {
    // Stop is left as it is, because EnableStop and ResetStopButton decide about it during a run.
    EnableControl(IDC_CLOSE, false);
  }
  EnableControl(IDC_WRITE_TO_FILE, allDone);
  // Focus is given only when no widget has it and this window is active, so a refresh never takes
  // it from another control. The first enabled button of Close and Stop also becomes the default
  // button.
  if (!QApplication::focusWidget() && isActiveWindow()) {
    for (int id : {static_cast<int>(IDC_CLOSE), static_cast<int>(IDC_STOP)}) {
      if (!IsControlEnabled(id)) continue;
      SetDefID(id);
      GotoDlgCtrl(id);
      break;
    }
  }
}

void CQuendalTasksDialog::UpdateCompletedTasks() {
  unsigned rows = 0;
  unsigned successes = m_pPropertySheet->m_tasks.GetSuccessfullyCompletedTasks(rows);
  // The successes fill %1 and the rows %2, so 2 successes among 3 rows read "2 of 3 task(s) have
  // completed successfully".
  SetDlgItemText(IDC_COMPLETED_TASKS,
                 nbx::insertArgs(m_completedTasksFormat, {std::to_string(successes), std::to_string(rows)}));
  // An empty list has no tasks to count.
  ShowDlgItem(IDC_COMPLETED_TASKS, rows != 0);
}

// ---------------------------------------------------------------- handlers

void CQuendalTasksDialog::OnClose() {
  // Ignored while tasks are open, unless the run was stopped.
  if (!AreAllTasksCompleted() && !m_bStopped) return;
  // The dialog is only hidden and used again, so the flag must not carry over and make the next
  // run look finished.
  m_bTaskCompleted = false;
  ShowWindow(false);
}

void CQuendalTasksDialog::OnStop() {
  // Escape reaches this handler too: a disabled Stop stops nothing.
  if (!IsControlEnabled(IDC_STOP)) return;
  // Set first, because UpdateUI and CancelComOperationIfStopped below act on it and the worker
  // polls it through IsStopped.
  m_bStopped = true;
  UpdateUI();
  // Overrides whatever UpdateUI chose: after a stop, Close waits for the next update that finds
  // the run completed.
  EnableControl(IDC_CLOSE, false);
  // The stop procedure gets the stored parameter and this dialog's address as an integer; without
  // a procedure the step is skipped.
  if (m_pStopProc) m_pStopProc(m_stopParam, reinterpret_cast<std::intptr_t>(this));
  CancelComOperationIfStopped();
}

void CQuendalTasksDialog::OnDetails() { ShowDetails(!m_bDetailsShown); }

void CQuendalTasksDialog::ShowDetails(int show) {
  m_bDetailsShown = show != 0;
  const nbx::ui::Rect& r = m_bDetailsShown ? m_detailsShownRect : m_detailsHiddenRect;
  // A rectangle without area is skipped, so the window is not shrunk to nothing.
  if (r.Width() > 0 && r.Height() > 0) resize(r.Width(), r.Height());
  // The sheet is cut off rather than hidden when the details are closed; disabling it keeps the
  // keyboard focus from moving into it.
  m_pPropertySheet->setEnabled(m_bDetailsShown);
  // With the caption "Details" this gives "<< Details" while they are shown and "Details >>" while
  // they are not.
  SetDlgItemText(IDC_DETAILS, m_bDetailsShown ? nbx::format("<< %s", m_detailsCaption.c_str())
                                              : nbx::format("%s >>", m_detailsCaption.c_str()));
  update();
}

void CQuendalTasksDialog::DisplayStateCursor(int cursorId) {
  // Set before the cursor changes, so that event does not put the wait cursor back when another
  // one is asked for.
  m_bWaitCursor = cursorId == nbx::ui::kIdcWait;
  nbx::ui::setSystemCursor(this, cursorId);
}

// Puts the wait cursor back when something else has replaced it. Comparing with the current cursor
// first matters, because setting it can raise CursorChange again and would otherwise repeat
// without end.
bool CQuendalTasksDialog::event(QEvent* e) {
  if (m_bWaitCursor && (e->type() == QEvent::MouseMove || e->type() == QEvent::CursorChange) &&
      nbx::ui::systemCursorOf(this) != nbx::ui::kIdcWait)
    nbx::ui::setSystemCursor(this, nbx::ui::kIdcWait);
  return Dialog::event(e);
}

// ---------------------------------------------------------------- report file

std::vector<std::string> CQuendalTasksDialog::BuildReportLines() const {
  const CQuendalTasksPropertyPage_Tasks& tasks = m_pPropertySheet->m_tasks;
  const CQuendalTasksPropertyPage_Messages& messages = m_pPropertySheet->m_messages;
  // List() is not const; the list is only read here.
  auto& list = const_cast<CQuendalTasksPropertyPage_Tasks&>(tasks).List();
  const std::string name = nbx::text::toAnsi(tasks.GetText(CQuendalTasksPropertyPage_Tasks::kSlotName));
  const std::string address = nbx::text::toAnsi(tasks.GetText(CQuendalTasksPropertyPage_Tasks::kSlotAddress));
  const std::string status = nbx::text::toAnsi(tasks.GetText(CQuendalTasksPropertyPage_Tasks::kSlotStatus));
  const std::string message = nbx::text::toAnsi(tasks.GetText(CQuendalTasksPropertyPage_Tasks::kSlotMessage));
  std::vector<std::string> lines;
  for (int row = 0, n = list.GetItemCount(); row < n; ++row) {
    const QuendalTaskRecord* r = tasks.GetRecord(row);
    const std::string l = nbx::text::toAnsi(list.GetItemText(row, 0));
    const std::string s = nbx::text::toAnsi(list.GetItemText(row, 1));
    // Looked up by the record's task index and not by the row, since sorting the Tasks page moves
    // rows. Only a task's first message enters the report.
    const std::string m = nbx::text::toAnsi(messages.GetFirstMessage(r->taskIndex));
    std::string line = name + " \"" + l + "\"";
    // Address 0 means the task has none, and the column is left out together with its padding.
    if (r->address != 0) {
      const std::uint32_t a = r->address;
      const std::string dotted = nbx::format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
      // Pads labels to 32 bytes: one of 10 gets 22 spaces, one of 40 none, and two more follow in
      // either case. The dotted form has at most 15 characters, so the unsigned subtraction cannot
      // wrap.
      line += spaces(l.size() < 32 ? 32 - l.size() : 0) + "  " + address + " \"" + dotted + "\"" +
              spaces(15 - dotted.size()) + "  ";
    }
    line += status + " \"" + s + "\"";
    // The status is padded to 24 bytes only when a message follows, so a line without one ends at
    // the closing quote. "Completed", with 9 bytes, gets 15 spaces and the two separating ones.
    if (!m.empty()) line += spaces(s.size() < 24 ? 24 - s.size() : 0) + "  " + message + " \"" + m + "\"";
    lines.push_back(std::move(line));
  }
  return lines;
}

// Uses the system locale's long date and short time, so the result changes with the moment of the
// call. The replacement runs over the whole name, prefix included: a time of 14:05 becomes "14
// 05".
std::string CQuendalTasksDialog::ProposedLogFileName() const {
  QLocale locale = QLocale::system();
  const std::string date = locale.toString(QDate::currentDate(), QLocale::LongFormat).toStdString();
  const std::string time = locale.toString(QTime::currentTime(), QLocale::ShortFormat).toStdString();
  std::string name = nbx::format("%s[%s %s].%s", m_defaultLogFileNamePrefix.c_str(), date.c_str(), time.c_str(), "log");
  // Neither a colon nor a path separator belongs in a file name.
  for (char& c : name)
    if (c == ':' || c == '/' || c == '\\') c = ' ';
  return name;
}

void CQuendalTasksDialog::OnButtonWriteToFile() {
  if (!AreAllTasksCompleted()) return;
  char cwd[PATH_MAX];
  // The working directory is noted before the file dialog and restored after it, so that relative
  // paths elsewhere in the program keep their meaning.
  const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
  auto restoreCwd = [&] {
    if (haveCwd && ::chdir(cwd) != 0) std::perror("chdir");
  };
  nbx::ui::FileRequest request;
  request.save = true;
  request.caption = text(kStrWriteToFile);
  request.filter = "log files (*.log)|*.log||";
  std::string folder = m_currentLogFilePath;
  // An empty folder stays empty, which makes the proposal a bare file name instead of one in the
  // root directory.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  request.initialPath = folder + ProposedLogFileName();
  std::optional<std::string> chosen = nbx::ui::presenter().chooseFile(request);
  restoreCwd();
  if (!chosen || chosen->empty()) return;
  std::string path = *chosen;
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Only the part after the last slash is searched, so a dot in a folder name does not count:
  // "logs.d/run" becomes "logs.d/run.log", while "run.txt" stays.
  if (path.find('.', nameStart) == std::string::npos) path += ".log";
  // Kept with its trailing slash as the start folder for the next time, even if opening the file
  // then fails.
  m_currentLogFilePath = path.substr(0, nameStart);

  const std::vector<std::string> lines = BuildReportLines();
  // Binary mode writes the "\r\n" line ends below unchanged. An existing file is overwritten.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::string box = nbx::insertArgs(text(kStrFileOpenFailed), {path});
    const std::size_t at = box.find("%s");
    if (at != std::string::npos) box.replace(at, 2, std::strerror(errno));
    nbx::ui::messageBox(box, nbx::ui::kMbOk | nbx::ui::kMbIconError);
    return;
  }
  bool failed = false;
  int error = 0;
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fwrite("\r\n", 1, 2, f) != 2) {
      failed = true;
      // Saved at once, because the fclose that follows can change errno.
      error = errno;
      break;
    }
  }
  // Buffered data may reach the disk only here, so a full disk can first show up as a failed
  // close. An earlier write error keeps precedence.
  if (std::fclose(f) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) nbx::ui::messageBox(path + ": " + std::strerror(error), nbx::ui::kMbOk | nbx::ui::kMbIconError);
}
