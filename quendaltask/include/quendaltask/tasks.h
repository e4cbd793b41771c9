#pragma once
// The task list's facade: a caller binds one CQuendalTasks to a task dialog for one run and hands it
// to the task procedure, which reports through it from its worker thread. Every operation is carried
// out by the dialog on the user-interface thread (a blocking send served by the pump of Execute).
// Task states and message levels are plain numbers (constants below). Free of Qt.
#include <cstdint>
#include <string>

#include "platform/archive/object.h"

class CQuendalTasksDialog;
class CQuendalTasks;

// Task states: what each caller passes; the dialog maps each to its label and level.
enum : unsigned {
  kTaskStateNone = 0,
  kTaskStateExecuting = 1,
  kTaskStateCompleted = 2,
  kTaskStateFailed = 3,
  kTaskStateOperational = 4,
  kTaskStateDown = 5,
  kTaskStateCancelled = 6,
  kTaskStateSupported = 7,
  kTaskStateNotSupported = 8,
  kTaskStateTimeout = 9,
  kTaskStateCompletedSeeMessages = 10,
};

// Levels: the index of a row's icon; 3 and 5 count as warnings, 4 as information, 6 as error.
enum : unsigned {
  kTaskLevelNone = 0,
  kTaskLevelRunning = 1,
  kTaskLevelSuccess = 2,
  kTaskLevelSuccessWarning = 3,
  kTaskLevelInformation = 4,
  kTaskLevelWarning = 5,
  kTaskLevelError = 6,
  kTaskLevelDone = 7,
  kTaskLevelCount = 8,
};

// SetTaskProgress values: one more step, and the task's whole progress.
inline constexpr unsigned kTaskProgressStep = 0xFFFFFFFFu;
inline constexpr unsigned kTaskProgressComplete = 0xFFFFFFFEu;
// GetLevelCounts filter over every row; SelectMessages of every task.
inline constexpr unsigned kAllTasks = 0xFFFFFFFFu;

using QuendalTaskProc = unsigned (*)(CQuendalTasks* tasks, std::int32_t param);
using QuendalStopProc = unsigned (*)(std::int32_t param, std::intptr_t dialog);

class CQuendalTasks : public nbx::archive::Object {
 public:
  explicit CQuendalTasks(CQuendalTasksDialog* dialog);
  ~CQuendalTasks() override;
  CQuendalTasks(const CQuendalTasks&) = delete;
  CQuendalTasks& operator=(const CQuendalTasks&) = delete;

  CQuendalTasksDialog* GetTasksDialog() const { return m_pTasksDialog; }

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
  int IsStopped() const;
  // Cancels every secured exchange in progress once Stop was pressed.
  void CancelComOperationIfStopped();
  // Marks the run complete on the dialog (non-zero flag).
  void TaskIsCompleted(int completed);
  void SelectMessages(unsigned task);
  void SelectTasks();
  void RemoveAllTasks();

  // Runs `proc(this, param)` (or ThreadEntry(param) without one) on a worker thread while this, the
  // user-interface thread, keeps its messages moving; returns the exit code, 0 when no thread started.
  unsigned Execute(std::int32_t param, QuendalTaskProc proc = nullptr);
  virtual unsigned ThreadEntry(std::int32_t param);

 private:
  struct RunContext;
  static unsigned ThreadEntry(RunContext* context);

  CQuendalTasksDialog* m_pTasksDialog;
};
