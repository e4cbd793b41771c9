// The task dialog and its pages driven offscreen: states, levels, buttons, messages, sorting.
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/ui/cursor.h"
#include "quendaltask/tasks.h"

namespace {

using namespace quendaltask;

using Dlg = CQuendalTasksDialog;

// Gives each test a fresh dialog with its own log folder. Members are built in the order written
// and destroyed in reverse: the folder has to exist before the dialog that receives its path, and
// the dialog is gone before the presenter is.
class TaskDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sort column and direction are static and would otherwise carry over from an earlier
    // test, turning an expected first click into a second one.
    CQuendalTasksPropertyPage_Tasks::s_lastSortedColumn = -1;
    CQuendalTasksPropertyPage_Tasks::s_descending = 1;
  }
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  qtest::DialogFixture f{home.path("logs/")};
  CQuendalTasksDialog& d = f.dialog;
};

// Checks the dialog as it stands before a task is added. Hidden controls must exist as well, so
// the progress bar and the summary are found by id first and then expected to be invisible.
TEST_F(TaskDialog, TemplateControlsAndTheirTexts) {
  for (int id : {IDC_STATUS, IDC_ERRORS_WARNINGS, IDC_PROGRESS, IDC_SEPARATOR, IDC_SHEET_PLACEHOLDER,
                 IDC_COMPLETED_TASKS, IDC_CLOSE, IDC_STOP, IDC_DETAILS, IDC_WRITE_TO_FILE})
    EXPECT_NE(nbx::test::findControl(&d, id), nullptr) << id;
  EXPECT_EQ(f.text(IDC_CLOSE), "Close");
  EXPECT_EQ(f.text(IDC_STOP), "Stop");
  EXPECT_EQ(f.text(IDC_DETAILS), "<< Details");
  EXPECT_EQ(f.text(IDC_STATUS), "The requested tasks were completed successfully");
  EXPECT_EQ(f.text(IDC_ERRORS_WARNINGS), "");
  EXPECT_FALSE(d.IsDlgItemVisible(IDC_PROGRESS));
  EXPECT_FALSE(d.IsDlgItemVisible(IDC_COMPLETED_TASKS));
  EXPECT_TRUE(d.IsDlgItemVisible(IDC_WRITE_TO_FILE));
  EXPECT_EQ(f.tasks().GetColumnText(0), "Tasks");
  EXPECT_EQ(f.tasks().GetColumnText(1), "Status");
  EXPECT_EQ(f.messages().GetColumnText(0), "Messages");
  EXPECT_EQ(d.Sheet().GetActivePage(), &d.Sheet().m_tasks);
  // The Tasks page is in front, yet the other page already has its window, because the sheet
  // activates both pages once while it starts.
  EXPECT_TRUE(d.Sheet().m_messages.IsWindowCreated());
}

// Walks through the states 0 to 10 and two numbers beyond them. 11 is the first value past the
// tables and 1000 lies far outside; both must give an empty label and leave the level alone.
TEST_F(TaskDialog, StateLabelsAndTheLevelsTheySet) {
  struct Case {
    unsigned state;
    const char* label;
    int level;  // -1: unchanged
  };
  const Case cases[] = {{0, "", -1},          {1, "Executing...", 1},  {2, "Completed", 2},
                        {3, "Failed", 6},     {4, "Operational", 2},   {5, "Down", 6},
                        {6, "Cancelled", 6},  {7, "Supported", 2},     {8, "Not supported", 6},
                        {9, "Timeout", 6},    {10, "Completed (see Messages)", 3}, {11, "", -1},
                        {1000, "", -1}};
  for (const Case& c : cases) {
    // A new row per case is needed because an error level from one case would stick and hide what
    // the next state sets.
    unsigned t = d.CreateTask("dev", 0, 1, 1, 0);
    EXPECT_EQ(f.tasks().GetItemImage(static_cast<int>(t)), 0);
    d.SetTaskLevel(t, 0);
    d.SetTaskState(t, c.state);
    EXPECT_EQ(f.tasks().GetItemText(static_cast<int>(t), 1), c.label) << c.state;
    // -1 stands for no change, and the row began with image 0, so 0 is what has to remain.
    EXPECT_EQ(f.tasks().GetItemImage(static_cast<int>(t)), c.level < 0 ? 0 : c.level) << c.state;
  }
  // CreateTask shows the state's label without applying its level.
  unsigned t = d.CreateTask("x", 0, 1, 1, 3);
  EXPECT_EQ(f.tasks().GetItemText(static_cast<int>(t), 1), "Failed");
  EXPECT_EQ(f.tasks().GetItemImage(static_cast<int>(t)), 0);
}

// Sets two levels in a row and checks which survives, in the record and in the row's image.
TEST_F(TaskDialog, LevelRuleKeepsInformationWarningsAndErrors) {
  struct Case {
    unsigned from, to, expected;
  };
  // 4, 5 and 6 refuse a lower number, as in 5 then 4 or 6 then 0. The others give way, as in 3
  // then 1. In the last case 7 replaces an error because the rule compares numbers and nothing
  // else.
  const Case cases[] = {{4, 2, 4}, {5, 4, 5}, {6, 5, 6}, {6, 0, 6}, {5, 6, 6}, {4, 5, 5},
                        {3, 1, 1}, {2, 0, 0}, {1, 2, 2}, {7, 3, 3}, {0, 7, 7}, {6, 7, 7}};
  for (const Case& c : cases) {
    unsigned t = d.CreateTask("dev", 0, 1, 1, 0);
    d.SetTaskLevel(t, c.from);
    d.SetTaskLevel(t, c.to);
    EXPECT_EQ(d.Sheet().m_tasks.GetTaskLevel(t), c.expected) << c.from << " then " << c.to;
    EXPECT_EQ(f.tasks().GetItemImage(static_cast<int>(t)), static_cast<int>(c.expected));
  }
  // A warning survives the completion; a running task completes with the green tick.
  unsigned w = d.CreateTask("w", 0, 1, 1, 1);
  // Setting state 1 again is not redundant: CreateTask stores the state but leaves the level at 0,
  // and this call brings the running arrow.
  d.SetTaskState(w, 1);
  // The message also raises the task's own level to 5, so the level 2 that comes with the
  // completion is refused.
  d.SetTaskMessage(w, "disk almost full", 5);
  d.SetTaskState(w, 2);
  EXPECT_EQ(f.tasks().GetItemImage(static_cast<int>(w)), 5);
  unsigned g = d.CreateTask("g", 0, 1, 1, 1);
  d.SetTaskState(g, 1);
  d.SetTaskState(g, 2);
  EXPECT_EQ(f.tasks().GetItemImage(static_cast<int>(g)), 2);
}

// Sends a late report to a task in every state from 0 to 11. In a final state nothing may change:
// state, level and message list are all checked. In the others the report must arrive completely.
TEST_F(TaskDialog, StateWithMessageIsIgnoredOnFinalStates) {
  for (unsigned state = 0; state <= 11; ++state) {
    // Starting empty puts the new task at row 0 and makes the message count either 0 or 1 in each
    // round.
    d.Reset();
    unsigned t = d.CreateTask("dev", 0, 1, 1, 0);
    // The form without a message goes straight to the given state; the guard under test sits in
    // the form with a message used below.
    d.SetTaskState(t, state);
    unsigned before = d.Sheet().m_tasks.GetTaskLevel(t);
    d.SetTaskState(t, 6, "late answer", 5);
    // The final states are spelled out here instead of asking QuendalTaskStateIsFinal, so a change
    // to that function shows up as a failure.
    const bool final = state == 2 || state == 3 || state == 5 || state == 6 || state == 8 || state == 9 || state == 10;
    if (final) {
      EXPECT_EQ(d.Sheet().m_tasks.GetTaskState(t), state) << state;
      EXPECT_EQ(d.Sheet().m_tasks.GetTaskLevel(t), before) << state;
      EXPECT_EQ(f.messages().GetItemCount(), 0) << state;
    } else {
      EXPECT_EQ(d.Sheet().m_tasks.GetTaskState(t), 6u) << state;
      EXPECT_EQ(f.tasks().GetItemText(0, 1), "Cancelled");
      // The report carries level 5, but Cancelled brings its own 6 afterwards and the higher one
      // wins. The message row is expected to keep the 5 it was given.
      EXPECT_EQ(d.Sheet().m_tasks.GetTaskLevel(t), 6u) << state;
      ASSERT_EQ(f.messages().GetItemCount(), 1) << state;
      EXPECT_EQ(f.messages().GetItemImage(0), 5);
    }
  }
}

// Follows one task with a step of 30 and a count of 3, so a total of 90, through steps, plain
// values and completion. Refused values must leave the sum where it was.
TEST_F(TaskDialog, ProgressRule) {
  unsigned t = d.CreateTask("dev", 0, 30, 3, 1);
  unsigned total = 0;
  // Each call also refreshes the captured total, so the checks on it hold for the latest call to
  // this lambda.
  auto progress = [&] { return d.Sheet().m_tasks.GetProgress(total); };
  d.SetTaskProgress(t, kTaskProgressStep);
  d.SetTaskProgress(t, kTaskProgressStep);
  // Two steps of 30 make 60; the third part of the total is still open.
  EXPECT_EQ(progress(), 60u);
  EXPECT_EQ(total, 90u);
  d.SetTaskProgress(t, 95);  // above the total
  EXPECT_EQ(progress(), 60u);
  d.SetTaskProgress(t, 80);
  d.SetTaskProgress(t, kTaskProgressStep);  // 110 > 90
  EXPECT_EQ(progress(), 80u);
  // False means the stored value did not change, here because 80 is already there. Completing
  // moves it to 90 and returns true once; repeating that returns false.
  EXPECT_FALSE(d.Sheet().m_tasks.SetTaskProgress(t, 80));
  EXPECT_TRUE(d.Sheet().m_tasks.SetTaskProgress(t, kTaskProgressComplete));
  EXPECT_FALSE(d.Sheet().m_tasks.SetTaskProgress(t, kTaskProgressComplete));
  EXPECT_EQ(progress(), 90u);
  d.SetTaskProgress(t, 10);  // lower is taken
  EXPECT_EQ(progress(), 10u);
  d.CreateTask("other", 0, 5, 2, 0);
  EXPECT_EQ(progress(), 10u);
  // The second task adds 5 * 2 = 10 to the total of 90 and nothing to the progress.
  EXPECT_EQ(total, 100u);
}

// Five tasks end in different ways so that each counter receives exactly one: b gives the
// information, c the warning and e the error, while a and g end with plain ticks.
TEST_F(TaskDialog, LevelCountsSummaryAndErrorsLine) {
  unsigned a = d.CreateTask("a", 0, 1, 1, 1), b = d.CreateTask("b", 0, 1, 1, 1), c = d.CreateTask("c", 0, 1, 1, 1);
  unsigned e = d.CreateTask("e", 0, 1, 1, 1), g = d.CreateTask("g", 0, 1, 1, 1);
  d.SetTaskState(a, 2);
  d.SetTaskMessage(b, "note", 4);
  // Operational asks for level 2, but the message has already set 4, so b stays an information and
  // still counts as a success.
  d.SetTaskState(b, 4);
  d.SetTaskState(c, 10);  // warning, not a success
  d.SetTaskState(e, 3);
  d.SetTaskState(g, 7);
  // The nines prove that the counters are overwritten, not added to.
  unsigned info = 9, warn = 9, err = 9;
  EXPECT_EQ(d.GetLevelCounts(kAllTasks, info, warn, err), 5u);
  EXPECT_EQ(std::make_tuple(info, warn, err), std::make_tuple(1u, 1u, 1u));
  // Limited to one task, the counts cover e alone, whose state 3 made it an error.
  d.GetLevelCounts(e, info, warn, err);
  EXPECT_EQ(std::make_tuple(info, warn, err), std::make_tuple(0u, 0u, 1u));
  d.UpdateUI();
  // The line names errors and warnings; the one information does not appear in it.
  EXPECT_EQ(f.text(IDC_ERRORS_WARNINGS), "1 error(s), 1 warning(s)");
  d.TaskIsCompleted(1);
  EXPECT_TRUE(d.IsDlgItemVisible(IDC_COMPLETED_TASKS));
  // a is Completed, b Operational and g Supported, which makes 3. State 10 on c is no success, and
  // e failed.
  EXPECT_EQ(f.text(IDC_COMPLETED_TASKS), "3 of 5 task(s) have completed successfully");
  // A new task hides the summary and clears the line.
  d.CreateTask("h", 0, 1, 1, 0);
  EXPECT_FALSE(d.IsDlgItemVisible(IDC_COMPLETED_TASKS));
  EXPECT_EQ(f.text(IDC_ERRORS_WARNINGS), "");
}

// Plays one run from start to end and checks the buttons at each stage. Two separate conditions
// matter: whether a row still executes, and whether the run has been marked completed with
// TaskIsCompleted.
TEST_F(TaskDialog, CloseStopAndWriteToFileFollowTheRun) {
  d.Reset();
  d.ResetCompletedTasks();
  d.EnableStop(1);
  unsigned t = d.CreateTask("dev", 0, 1, 1, 1);
  d.UpdateUI();
  EXPECT_FALSE(f.button(IDC_CLOSE)->isEnabled());
  EXPECT_TRUE(f.button(IDC_STOP)->isEnabled());
  EXPECT_FALSE(f.button(IDC_WRITE_TO_FILE)->isEnabled());
  EXPECT_TRUE(d.IsRunning());
  // Close while a task executes and Stop was not pressed: nothing.
  d.OnClose();
  EXPECT_TRUE(d.isVisible());
  QTest::keyClick(&d, Qt::Key_Return);
  EXPECT_TRUE(d.isVisible());
  d.SetTaskState(t, 2);
  d.UpdateUI();
  // No row executes any more, which is enough for writing the file.
  EXPECT_TRUE(f.button(IDC_WRITE_TO_FILE)->isEnabled());
  EXPECT_FALSE(f.button(IDC_CLOSE)->isEnabled());  // the run is not marked completed yet
  d.TaskIsCompleted(1);
  EXPECT_TRUE(f.button(IDC_CLOSE)->isEnabled());
  EXPECT_FALSE(f.button(IDC_STOP)->isEnabled());
  EXPECT_FALSE(d.IsRunning());
  // Escape with Stop disabled stops nothing.
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_FALSE(d.IsStopped());
  EXPECT_TRUE(f.button(IDC_CLOSE)->isEnabled());
  // Closing hides the dialog and also takes back the completed mark, as the check after the next
  // one shows.
  QTest::mouseClick(f.button(IDC_CLOSE), Qt::LeftButton);
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.IsTaskCompleted());
  // No rows: all completed, Write to file enabled by UpdateUI, disabled again by Reset; 0 of 0.
  d.ShowWindow(true);
  d.Reset();
  EXPECT_FALSE(f.button(IDC_WRITE_TO_FILE)->isEnabled());
  d.UpdateUI();
  // An empty list has no executing row, so the refresh treats it as finished and enables the
  // button that Reset had just disabled.
  EXPECT_TRUE(f.button(IDC_WRITE_TO_FILE)->isEnabled());
  d.TaskIsCompleted(1);
  EXPECT_EQ(f.text(IDC_COMPLETED_TASKS), "0 of 0 task(s) have completed successfully");
}

// Presses Stop during a run, checks what the stop procedure receives, and then tries to bring the
// button back. The second half compares what clears the stopped flag: Reset does, RemoveAllTasks
// does not.
TEST_F(TaskDialog, StopSetsTheFlagCallsTheStopProcAndCannotBeUndone) {
  // These are static because the procedure below captures nothing; a lambda without captures can
  // be passed as a plain function pointer but reaches no ordinary local variables.
  static std::int32_t seenParam;
  static std::intptr_t seenDialog;
  // Static variables keep their values when the test is repeated in one process, so they are
  // cleared before use.
  seenParam = 0;
  seenDialog = 0;
  d.Reset();
  d.EnableStop(1);
  d.SetStopProc([](std::int32_t p, std::intptr_t dlg) -> unsigned {
    seenParam = p;
    seenDialog = dlg;
    return 0;
  });
  d.SetStopParam(42);
  EXPECT_EQ(d.GetStopParam(), 42);
  d.CreateTask("dev", 0, 1, 1, 1);
  QTest::mouseClick(f.button(IDC_STOP), Qt::LeftButton);
  EXPECT_TRUE(d.IsStopped());
  EXPECT_EQ(seenParam, 42);
  // The procedure gets the dialog as an integer holding its address, so the expected value is cast
  // the same way.
  EXPECT_EQ(seenDialog, reinterpret_cast<std::intptr_t>(&d));
  // Stop alone does not free the Close button; that follows once the run is marked completed.
  EXPECT_FALSE(f.button(IDC_CLOSE)->isEnabled());
  d.EnableStop(1);  // after Stop: stays as it is
  d.TaskIsCompleted(1);
  EXPECT_TRUE(f.button(IDC_CLOSE)->isEnabled());
  EXPECT_FALSE(f.button(IDC_STOP)->isEnabled());
  d.EnableStop(1);
  EXPECT_FALSE(f.button(IDC_STOP)->isEnabled());
  // Stopped: Close hides although a task still executes; RemoveAllTasks keeps the flag.
  d.RemoveAllTasks();
  EXPECT_TRUE(d.IsStopped());
  // The new task executes while the stopped flag is still set, which is the combination the next
  // click needs.
  d.CreateTask("dev", 0, 1, 1, 1);
  QTest::mouseClick(f.button(IDC_CLOSE), Qt::LeftButton);
  EXPECT_FALSE(d.isVisible());
  d.Reset();
  EXPECT_FALSE(d.IsStopped());
  // EnableStop with FALSE never disables it.
  d.ResetStopButton();
  d.EnableStop(0);
  EXPECT_TRUE(f.button(IDC_STOP)->isEnabled());
  EXPECT_FALSE(f.button(IDC_CLOSE)->isEnabled());
}

TEST(TaskDialogWriteButton, HiddenForAnEmptyPrefixOrPath) {
  // The fixture is not used since the dialog needs other constructor arguments. std::pair deduces
  // const char* for both literals, so the two entries share one type in spite of their different
  // lengths.
  for (auto [path, prefix] : {std::pair{"", "Update"}, std::pair{"/tmp/", ""}}) {
    CQuendalTasksDialog d(path, prefix);
    d.Create();
    d.ShowWindow(true);
    // The refresh comes before the check so that the button is also shown to stay hidden when the
    // other controls are updated.
    d.UpdateUI();
    EXPECT_FALSE(d.IsDlgItemVisible(IDC_WRITE_TO_FILE));
  }
}

// Five calls produce four rows, because the fourth repeats a text that task a already has.
TEST_F(TaskDialog, MessagesAreListedOncePerTaskAndKeepTheirOrder) {
  unsigned a = d.CreateTask("a", 0, 1, 1, 1), b = d.CreateTask("b", 0, 1, 1, 1);
  d.SetTaskMessage(a, "no answer", 5);
  d.SetTaskMessage(b, "no answer", 4);
  d.SetTaskMessage(a, "first", 4);
  // Finds row 0 again and changes its image from 5 to 6 instead of adding a row.
  d.SetTaskMessage(a, "no answer", 6);
  // The comparison respects case, so the capital N makes this a new message.
  d.SetTaskMessage(a, "No answer", 4);
  ASSERT_EQ(f.messages().GetItemCount(), 4);
  EXPECT_EQ(f.messages().GetItemText(0, 0), "no answer");
  EXPECT_EQ(f.messages().GetItemImage(0), 6);  // the repeat's level
  EXPECT_EQ(f.messages().GetItemData(0), a);
  EXPECT_EQ(f.messages().GetItemText(1, 0), "no answer");
  // The same text from b has its own row, and the item data tells the two apart.
  EXPECT_EQ(f.messages().GetItemData(1), b);
  EXPECT_EQ(f.messages().GetItemText(2, 0), "first");
  EXPECT_EQ(f.messages().GetItemText(3, 0), "No answer");
  // Task a received 5, 4, 6 and 4 in turn; both fours were refused and the 6 remained.
  EXPECT_EQ(d.Sheet().m_tasks.GetTaskLevel(a), 6u);
}

// Message rows 0 and 2 belong to a and row 1 to b, while c has none. The gap between a's rows
// shows that matching rows are selected one by one and not as a range.
TEST_F(TaskDialog, SelectingTasksSelectsTheirMessages) {
  unsigned a = d.CreateTask("a", 0, 1, 1, 2), b = d.CreateTask("b", 0, 1, 1, 2), c = d.CreateTask("c", 0, 1, 1, 2);
  d.SetTaskMessage(a, "a1", 4);
  d.SetTaskMessage(b, "b1", 4);
  d.SetTaskMessage(a, "a2", 4);
  auto selected = [&] {
    std::vector<int> rows;
    for (int i = 0; i < f.messages().GetItemCount(); ++i)
      if (f.messages().GetItemState(i, nbx::ui::kLvisSelected)) rows.push_back(i);
    return rows;
  };
  auto focused = [&] { return f.messages().GetNextItem(-1, nbx::ui::kLvniFocused); };
  d.SelectMessages(kAllTasks);
  EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(d.Sheet().GetActivePage(), &d.Sheet().m_messages);
  d.SelectMessages(c);  // no messages: none selected, row 0 focused
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(focused(), 0);
  // Brings the Tasks page back to the front, so the clicks that follow reach a visible list.
  d.SelectTasks();
  // Clicking a task row selects its messages; the page stays.
  QTest::mouseClick(f.tasks().viewport(), Qt::LeftButton, {}, f.tasks().visualRect(f.tasks().indexOf(1)).center());
  // Task row 1 is b, whose one message is in row 1; the earlier selection must be gone.
  EXPECT_EQ(selected(), (std::vector<int>{1}));
  EXPECT_EQ(d.Sheet().GetActivePage(), &d.Sheet().m_tasks);
  QTest::mouseClick(f.tasks().viewport(), Qt::LeftButton, {}, f.tasks().visualRect(f.tasks().indexOf(0)).center());
  EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
  // The focus goes to the first of the selected rows, not the last.
  EXPECT_EQ(focused(), 0);
  // Double-click on the empty area: nothing; on a row: its messages, page to the front.
  QPoint empty(5, f.tasks().viewport()->height() - 3);
  // The point lies three pixels above the lower edge, below the three task rows, and so hits no
  // item.
  QTest::mouseDClick(f.tasks().viewport(), Qt::LeftButton, {}, empty);
  EXPECT_EQ(d.Sheet().GetActivePage(), &d.Sheet().m_tasks);
  QTest::mouseDClick(f.tasks().viewport(), Qt::LeftButton, {}, f.tasks().visualRect(f.tasks().indexOf(1)).center());
  EXPECT_EQ(d.Sheet().GetActivePage(), &d.Sheet().m_messages);
  EXPECT_EQ(selected(), (std::vector<int>{1}));
}

// Opens the zoom dialog with a real double-click and closes it from a timer, as the modal dialog
// holds the test inside the click until it ends.
TEST_F(TaskDialog, DoubleClickOnAMessageZoomsIt) {
  unsigned a = d.CreateTask("a", 0, 1, 1, 2);
  const std::string longText(300, 'x');
  d.SetTaskMessage(a, "short", 4);
  d.SetTaskMessage(a, longText, 6);
  d.SelectMessages(a);
  std::string shown, caption;
  int zooms = 0;
  auto closeZoom = [&] {
    // The cast gives null both when no modal window is open and when it is another kind of window,
    // so early ticks do nothing.
    if (auto* z = dynamic_cast<CQuendalTasksZoomDialog*>(QApplication::activeModalWidget())) {
      ++zooms;
      shown = z->GetDlgItemText(IDC_ZOOM_TEXT);
      caption = z->GetWindowText();
      z->EndDialog(1);
    }
  };
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, closeZoom);
  // The timer has to run before the double-click. It fires inside the modal dialog's own event
  // loop, and without it the click below would not return.
  poll.start(5);
  QTest::mouseDClick(f.messages().viewport(), Qt::LeftButton, {},
                     f.messages().visualRect(f.messages().indexOf(1)).center());
  EXPECT_EQ(zooms, 1);
  // All 300 characters must arrive, which shows that the text is not cut to what the list column
  // can display.
  EXPECT_EQ(shown, longText);
  EXPECT_EQ(caption, "Message");
  QTest::mouseDClick(f.messages().viewport(), Qt::LeftButton, {}, QPoint(5, f.messages().viewport()->height() - 3));
  // The second double-click hits no row, so the count stays at 1.
  EXPECT_EQ(zooms, 1);
}

// Follows the shared sort state through a refused click, both columns in both directions, and a
// second dialog.
TEST_F(TaskDialog, SortingLabelsLevelsAndTheSharedState) {
  unsigned tb = d.CreateTask("beta", 0, 1, 1, 1), ta = d.CreateTask("Alpha", 0, 1, 1, 1);
  unsigned tz = d.CreateTask("zeta", 0, 1, 1, 1), tg = d.CreateTask("gamma", 0, 1, 1, 1);
  d.SetTaskState(tb, 2);
  d.SetTaskState(ta, 3);
  d.SetTaskState(tz, 10);
  f.clickHeader(0);  // gamma still executes
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"beta", "Alpha", "zeta", "gamma"}));
  EXPECT_EQ(CQuendalTasksPropertyPage_Tasks::s_lastSortedColumn, -1);
  // The message lifts gamma to 5 and its state 4 cannot lower that, which gives the four tasks
  // four different levels: 2, 6, 3 and 5.
  d.SetTaskMessage(tg, "careful", 5);
  d.SetTaskState(tg, 4);
  // This is the first accepted click, so the labels run from Z to A; the second on the same column
  // reverses them.
  f.clickHeader(0);
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"zeta", "gamma", "beta", "Alpha"}));
  f.clickHeader(0);
  // Alpha leads because a capital A has a lower byte value than the small letters.
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Alpha", "beta", "gamma", "zeta"}));
  // Rows moved; the task indices stay with their records, and counts by task follow them.
  EXPECT_EQ(d.Sheet().m_tasks.GetRecord(0)->taskIndex, ta);
  unsigned info = 0, warn = 0, err = 0;
  d.GetLevelCounts(ta, info, warn, err);
  EXPECT_EQ(std::make_tuple(info, warn, err), std::make_tuple(0u, 0u, 1u));
  d.GetLevelCounts(tg, info, warn, err);
  EXPECT_EQ(std::make_tuple(info, warn, err), std::make_tuple(0u, 1u, 0u));
  // Status: by level, errors first (6 Alpha, 5 gamma, 3 zeta, 2 beta), then the reverse.
  f.clickHeader(1);
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Alpha", "gamma", "zeta", "beta"}));
  f.clickHeader(1);
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"beta", "zeta", "gamma", "Alpha"}));

  // The state is shared: column 0 in this dialog, then column 0 in another sorts that one A to Z.
  f.clickHeader(0);
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"zeta", "gamma", "beta", "Alpha"}));
  qtest::DialogFixture other(home.path("logs/"), "Polling");
  // State 2 matters here: with an executing task the click on the header would be ignored.
  for (const char* l : {"m", "c", "x"}) other.dialog.CreateTask(l, 0, 1, 1, 2);
  other.clickHeader(0);
  // Column 0 was the last one sorted in the first dialog, so this click counts as the second on it
  // and flips the direction to upwards.
  EXPECT_EQ(other.labels(), (std::vector<std::string>{"c", "m", "x"}));
}

TEST_F(TaskDialog, RowRecordsAreFreedWithTheirRows) {
  // Leaks show under the sanitizer; the count shows the rows are gone from both pages.
  for (int i = 0; i < 20; ++i) d.SetTaskMessage(d.CreateTask("dev" + std::to_string(i), 0, 1, 1, 1), "m", 4);
  // The twenty tasks are still executing at this point; removal must work regardless of their
  // state.
  d.RemoveAllTasks();
  EXPECT_EQ(d.GetTasksCounts(), 0u);
  EXPECT_EQ(f.messages().GetItemCount(), 0);
  d.CreateTask("again", 0, 1, 1, 1);
  // Reset is tried on a list that has a row, since on an empty one the check would prove nothing.
  d.Reset();
  EXPECT_EQ(d.GetTasksCounts(), 0u);
}

// Covers the folding of the details, labels set by hand, the outside progress and the cursor.
TEST_F(TaskDialog, DetailsLabelsAndCursor) {
  // The exact height is kept so that unfolding can be shown to restore it and not merely to
  // enlarge the dialog again.
  const int shown = d.height();
  QTest::mouseClick(f.button(IDC_DETAILS), Qt::LeftButton);
  EXPECT_EQ(f.text(IDC_DETAILS), "Details >>");
  EXPECT_LT(d.height(), shown);
  // The folded sheet is also disabled, so its lists cannot take the keyboard focus while out of
  // view.
  EXPECT_FALSE(d.Sheet().isEnabled());
  QTest::mouseClick(f.button(IDC_DETAILS), Qt::LeftButton);
  EXPECT_EQ(f.text(IDC_DETAILS), "<< Details");
  EXPECT_EQ(d.height(), shown);
  EXPECT_TRUE(d.Sheet().isEnabled());

  unsigned t = d.CreateTask("old", 0, 1, 1, 0);
  d.SetTaskLabel(t, "new");
  d.SetTaskStateLabel(t, "06.01.10");
  d.SetTaskStateColumnLabel("Version");
  EXPECT_EQ(d.GetTaskLabel(t), "new");
  EXPECT_EQ(f.tasks().GetItemText(0, 1), "06.01.10");
  EXPECT_EQ(f.tasks().GetColumnText(1), "Version");
  // The label reads like a version number now, but the state in the record is still 0.
  EXPECT_EQ(d.Sheet().m_tasks.GetTaskState(t), 0u);

  d.SetMessage("Polling 10.0.0.1");
  EXPECT_EQ(f.text(IDC_STATUS), "Polling 10.0.0.1");
  // The lower 16 bits of 0x10064 are 0x64, which is 100, the maximum the bar reports below; 30
  // arrives as its value unchanged.
  d.SetExternalTaskProgress(0x10064, 30);
  auto* bar = nbx::test::findControl<QProgressBar>(&d, IDC_PROGRESS);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 30);
  // The bar takes range and value while it stays hidden.
  EXPECT_FALSE(bar->isVisible());

  d.DisplayStateCursor(nbx::ui::kIdcWait);
  EXPECT_EQ(nbx::ui::systemCursorOf(&d), nbx::ui::kIdcWait);
  // A mouse move over the dialog must not put the ordinary cursor back while the wait cursor is
  // set.
  QTest::mouseMove(&d, QPoint(10, 10));
  EXPECT_EQ(nbx::ui::systemCursorOf(&d), nbx::ui::kIdcWait);
  d.DisplayStateCursor(nbx::ui::kIdcArrow);
  EXPECT_EQ(nbx::ui::systemCursorOf(&d), nbx::ui::kIdcArrow);
}

}  // namespace
