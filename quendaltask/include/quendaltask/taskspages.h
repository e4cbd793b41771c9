#pragma once
// The pages of the task dialog: the Tasks page (one row per task: label, displayed state, level
// icon, and the task's record) and the Messages page (the messages reported, each tagged with its
// task and level), in a property sheet without buttons; and the zoom dialog that shows one message.
// User-interface thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/list_ctrl.h"
#include "platform/ui/property_sheet.h"
#include "quendaltask/resource.h"

// What the Tasks page keeps for each row (the row's item data).
struct QuendalTaskRecord {
  std::uint32_t address = 0;
  std::uint32_t stepSize = 0;
  std::uint32_t total = 0;
  std::uint32_t progress = 0;
  std::uint32_t level = 0;
  std::uint32_t state = 0;
  std::uint32_t taskIndex = 0;
  std::string sortKey;
};

class CQuendalTasksPropertySheet;

class CQuendalTasksPropertyPage_Tasks : public nbx::ui::PropertyPage, public nbx::ui::ListOwner {
 public:
  // Slots of the texts loaded at construction.
  enum : unsigned { kSlotName = 11, kSlotAddress = 12, kSlotStatus = 13, kSlotMessage = 14, kSlotCount = 15 };

  CQuendalTasksPropertyPage_Tasks();
  ~CQuendalTasksPropertyPage_Tasks() override;

  void SetSheet(CQuendalTasksPropertySheet* sheet) { m_pSheet = sheet; }

  unsigned CreateTask(const std::string& label, std::uint32_t address, unsigned stepSize, unsigned stepCount,
                      unsigned state);
  const std::string& GetState(unsigned state) const;
  const std::string& GetText(unsigned slot) const { return m_texts[slot]; }
  void SetTaskState(unsigned task, unsigned state);
  void SetTaskLevel(unsigned task, unsigned level);
  bool SetTaskProgress(unsigned task, unsigned value);
  void SetTaskLabel(unsigned task, const std::string& label);
  void SetTaskStateLabel(unsigned task, const std::string& label);
  void SetTaskStateColumnLabel(const std::string& label);
  std::string GetTaskLabel(unsigned task) const;
  std::string GetTaskStateLabel(unsigned task) const;
  unsigned GetLevelCounts(unsigned filter, unsigned& information, unsigned& warnings, unsigned& errors) const;
  unsigned GetProgress(unsigned& total) const;
  unsigned GetSuccessfullyCompletedTasks(unsigned& rows) const;
  bool AreAllTasksCompleted() const;
  // The state of a task (0 for an unknown one).
  unsigned GetTaskState(unsigned task) const;
  unsigned GetTaskLevel(unsigned task) const;
  unsigned GetCount() const;
  // The record of the row at `row` (nullptr outside the list).
  const QuendalTaskRecord* GetRecord(int row) const;
  void SelectMessages(unsigned task);
  void RemoveAll();

  bool OnInitDialog() override;
  nbx::ui::ListCtrl& List() { return *m_list; }

  // The sort state shared by every task dialog of the process.
  static int s_lastSortedColumn;
  static int s_descending;

 protected:
  void OnColumnClick(nbx::ui::ListCtrl&, int column) override;
  void OnDeleteItem(nbx::ui::ListCtrl&, int item, std::uintptr_t data) override;
  void OnDblClk(nbx::ui::ListCtrl&, int item) override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

 private:
  QuendalTaskRecord* record(unsigned task) const;
  static int CompareTasks(std::uintptr_t a, std::uintptr_t b, std::uintptr_t descending);

  void count(const QuendalTaskRecord& r, int delta);

  CQuendalTasksPropertySheet* m_pSheet = nullptr;
  nbx::ui::ListCtrl* m_list;
  std::vector<std::string> m_texts;
  // Rows in state 1, and rows by level, kept as rows change.
  unsigned m_executing = 0;
  unsigned m_rowsAtLevel[8] = {};
};

class CQuendalTasksPropertyPage_Messages : public nbx::ui::PropertyPage, public nbx::ui::ListOwner {
 public:

  CQuendalTasksPropertyPage_Messages();
  ~CQuendalTasksPropertyPage_Messages() override;

  void SetTaskMessage(unsigned task, const std::string& text, unsigned level);
  void SelectMessages(unsigned task);
  // The first message of a task in list order (empty without one).
  std::string GetFirstMessage(unsigned task) const;
  unsigned GetCount() const;
  void RemoveAll();
  long long OnQuerySiblings(long long code, long long value) override;
  bool OnInitDialog() override;
  nbx::ui::ListCtrl& List() { return *m_list; }

 protected:
  void OnDblClk(nbx::ui::ListCtrl&, int item) override;
  void OnDoubleClickMessage();

 private:
  nbx::ui::ListCtrl* m_list;
  int m_zoomRow = -1;
  // The rows of each task in list order (rows are only appended, and the list is never sorted).
  std::unordered_map<unsigned, std::vector<int>> m_rowsOfTask;
};

class CQuendalTasksPropertySheet : public nbx::ui::PropertySheet {
 public:
  explicit CQuendalTasksPropertySheet(QWidget* parent = nullptr);
  ~CQuendalTasksPropertySheet() override;

  bool OnInitDialog() override;
  bool AreAllTasksCompleted() const { return m_tasks.AreAllTasksCompleted(); }
  std::string GetTaskLabel(unsigned task) const { return m_tasks.GetTaskLabel(task); }
  // The state with a message: nothing on a task in a final state; else the level, the message, the state.
  void SetTaskState(unsigned task, unsigned state, const std::string& message, unsigned level);

  CQuendalTasksPropertyPage_Tasks m_tasks;
  CQuendalTasksPropertyPage_Messages m_messages;
};

class CQuendalTasksZoomDialog : public nbx::ui::Dialog {
 public:
  CQuendalTasksZoomDialog(const std::string& text, QWidget* parent);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  std::string m_text;
};

// The strip of the eight level images.
nbx::ui::ImageList QuendalTaskLevelImages();
// True for a state after which the state-with-message call changes nothing.
bool QuendalTaskStateIsFinal(unsigned state);
// The level a state sets, or -1 when it sets none.
int QuendalTaskStateLevel(unsigned state);
// The level rule: information, warnings and errors are not replaced by a lower level.
unsigned QuendalTaskApplyLevel(unsigned current, unsigned level);
// The progress rule; returns the new progress.
std::uint32_t QuendalTaskApplyProgress(const QuendalTaskRecord& r, unsigned value);
