#pragma once
// The modeless task dialog: the tasks of one kind of operation with their states, level icons and
// messages, the completed-tasks summary, the errors-and-warnings line, and Close (command 1), Stop
// (command 2), Details and "Write to file". Made once per kind of operation and reused for every
// run. User-interface thread only; task procedures reach it through CQuendalTasks.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "quendaltask/resource.h"
#include "quendaltask/tasks.h"

class CQuendalTasksPropertySheet;

class CQuendalTasksDialog : public nbx::ui::Dialog {
 public:
  CQuendalTasksDialog(const std::string& currentLogFilePath, const std::string& defaultLogFileNamePrefix,
                      QWidget* parent = nullptr);
  ~CQuendalTasksDialog() override;

  bool Create(QWidget* parent = nullptr) override;
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  // ---- tasks
  unsigned CreateTask(const std::string& label, std::uint32_t address, unsigned stepSize, unsigned stepCount,
                      unsigned state);
  void SetTaskState(unsigned task, unsigned state);
  void SetTaskState(unsigned task, unsigned state, const std::string& message, unsigned level);
  void SetTaskMessage(unsigned task, const std::string& text, unsigned level);
  void SetTaskLevel(unsigned task, unsigned level);
  void SetTaskProgress(unsigned task, unsigned value);
  void SetTaskLabel(unsigned task, const std::string& label);
  void SetTaskStateLabel(unsigned task, const std::string& label);
  void SetTaskStateColumnLabel(const std::string& label);
  std::string GetTaskLabel(unsigned task) const;
  unsigned GetLevelCounts(unsigned filter, unsigned& information, unsigned& warnings, unsigned& errors) const;
  void SetMessage(const std::string& text);
  void SetExternalTaskProgress(unsigned range, unsigned position);
  void EnableStop(int enable);
  int IsStopped() const { return m_bStopped.load() ? 1 : 0; }
  void CancelComOperationIfStopped();
  void SelectMessages(unsigned task);
  void SelectTasks();
  void RemoveAllTasks();

  // ---- runs
  void Reset();
  void ResetStopButton();
  void ResetCompletedTasks();
  void TaskIsCompleted(int completed);
  int IsTaskCompleted() const { return m_bTaskCompleted ? 1 : 0; }
  int AreAllTasksCompleted() const;
  int IsRunning() const;
  unsigned GetTasksCounts() const;
  void SetStopProc(QuendalStopProc proc) { m_pStopProc = proc; }
  void SetStopParam(std::int32_t param) { m_stopParam = param; }
  std::int32_t GetStopParam() const { return m_stopParam; }

  // ---- report file
  void SetDefaultLogFileNamePrefix(const std::string& prefix) { m_defaultLogFileNamePrefix = prefix; }
  void SetCurrentLogFilePath(const std::string& path) { m_currentLogFilePath = path; }
  std::string GetCurrentLogFilePath() const { return m_currentLogFilePath; }
  // The lines "Write to file" writes (ANSI, without line ends), in the list's order.
  std::vector<std::string> BuildReportLines() const;
  // The file name "Write to file" proposes at this moment.
  std::string ProposedLogFileName() const;

  // ---- look
  void ShowDetails(int show);
  int AreDetailsShown() const { return m_bDetailsShown ? 1 : 0; }
  void DisplayStateCursor(int cursorId);
  void UpdateUI();

  // ---- handlers
  void OnClose() override;
  void OnStop();
  void OnDetails();
  void OnButtonWriteToFile();
  void OnOK() override {}
  void OnCancel() override {}

  CQuendalTasksPropertySheet& Sheet() { return *m_pPropertySheet; }
  // The thread that made the dialog: its user-interface thread.
  std::uint32_t OwnerThreadId() const { return m_ownerThread; }

 protected:
  bool event(QEvent* e) override;

 private:
  void UpdateCompletedTasks();
  void EnableControl(int id, bool enable);
  bool IsControlEnabled(int id) const;

  CQuendalTasksPropertySheet* m_pPropertySheet;
  std::string m_defaultLogFileNamePrefix;
  std::string m_currentLogFilePath;
  nbx::ui::Rect m_detailsShownRect;
  nbx::ui::Rect m_detailsHiddenRect;
  std::string m_errorsWarningsFormat;
  std::string m_detailsCaption;
  std::string m_completedTasksFormat;
  std::string m_statusText;
  bool m_bWaitCursor = false;
  QuendalStopProc m_pStopProc = nullptr;
  std::int32_t m_stopParam = 0;
  bool m_bTaskCompleted = false;
  bool m_bRunMessage = false;  // the status line holds a message of the run since its Reset
  bool m_bDetailsShown = true;
  std::atomic<bool> m_bStopped{false};
  bool m_bWriteToFileHidden = false;
  std::uint32_t m_ownerThread;
};
