// "Write to file": the proposed name, the chosen folder kept, the lines byte for byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "helpers.h"
#include "quendaltask/tasks.h"

namespace {

using namespace quendaltask;

// Opens in binary so that the comparison is byte for byte. A file that cannot be opened also gives
// an empty string, so a caller expecting an empty file must check first that it exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TaskReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sort state is static and outlives each dialog, so a header click in one test would
    // otherwise change the order in the next. From this state the first click on a column sorts it
    // Z to A.
    CQuendalTasksPropertyPage_Tasks::s_lastSortedColumn = -1;
    CQuendalTasksPropertyPage_Tasks::s_descending = 1;
    ::mkdir(home.path("logs").c_str(), 0700);
    ::mkdir(home.path("other").c_str(), 0700);
  }
  // Members are built in this order and destroyed in reverse: the temporary home exists before the
  // dialog takes a path in it, and the presenter outlives the scope that refers to it.
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  qtest::DialogFixture f{home.path("logs"), "Polling"};
  CQuendalTasksDialog& d = f.dialog;
};

TEST_F(TaskReport, LinesMatchTheFixtureInTheListsOrder) {
  unsigned zeph = d.CreateTask("zeph-paris", 0x0A000001, 1, 1, 1);
  unsigned morl = d.CreateTask("morl", 0, 1, 1, 1);
  unsigned lng = d.CreateTask("a-device-with-a-very-long-name-xyz", 0xC0A80A64, 1, 1, 1);
  unsigned cafe = d.CreateTask("café", 0x7F000001, 1, 1, 1);
  unsigned quilc = d.CreateTask("quilc", 0, 1, 1, 1);
  d.SetTaskMessage(zeph, "Configuration sent", 4);
  d.SetTaskMessage(zeph, "Second message", 4);
  d.SetTaskState(zeph, 2);
  d.SetTaskState(morl, 3, "No answer", 6);
  d.SetTaskState(lng, 9);
  d.SetTaskMessage(cafe, "Voilà \"quoted\"", 5);
  d.SetTaskState(cafe, 10);
  d.SetTaskState(quilc, 4);
  d.TaskIsCompleted(1);
  f.clickHeader(0);  // Z to A

  const std::string chosen = home.path("logs/polling-run.log");
  // The answer is queued first because the click runs the handler before it returns, and the file
  // is read straight after.
  presenter.answerFiles({chosen});
  QTest::mouseClick(f.button(IDC_WRITE_TO_FILE), Qt::LeftButton);
  EXPECT_EQ(readFile(chosen), readFile(std::string(std::getenv("NBX_QUENDALTASK_FIXTURES")) + "/report.log"));

  auto records = presenter.records();
  ASSERT_EQ(records.size(), 1u);
  const nbx::ui::FileRequest& r = records[0].fileRequest;
  EXPECT_TRUE(records[0].isFile);
  EXPECT_TRUE(r.save);
  EXPECT_EQ(r.caption, "Write to file");
  EXPECT_EQ(r.filter, "log files (*.log)|*.log||");
  const std::string folder = home.path("logs") + "/";
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  ASSERT_EQ(r.initialPath.rfind(folder, 0), 0u) << r.initialPath;
  const std::string name = r.initialPath.substr(folder.size());
  EXPECT_EQ(name.rfind("Polling[", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 5), "].log");
  EXPECT_EQ(name.find(':'), std::string::npos);
  // "Polling[" has 8 characters and "].log" has 5, so more than 13 means that something stands
  // between the brackets.
  EXPECT_EQ(name.size() > 13, true);
  EXPECT_EQ(d.GetCurrentLogFilePath(), folder);
}

TEST_F(TaskReport, FolderIsKeptNameGetsItsExtensionAndAnEmptyListGivesAnEmptyFile) {
  // A run without rows: the button is enabled once the run is over.
  EXPECT_FALSE(f.button(IDC_WRITE_TO_FILE)->isEnabled());
  d.TaskIsCompleted(1);
  // Two answers for two saves: a name without extension, then nullopt, which cancels the second.
  presenter.answerFiles({home.path("other/first"), std::nullopt});
  QTest::mouseClick(f.button(IDC_WRITE_TO_FILE), Qt::LeftButton);
  EXPECT_EQ(d.GetCurrentLogFilePath(), home.path("other") + "/");
  std::ifstream created(home.path("other/first.log"), std::ios::binary);
  ASSERT_TRUE(created.good());
  EXPECT_EQ(readFile(home.path("other/first.log")), "");
  // The next save opens in the folder just used; a cancelled one changes nothing.
  QTest::mouseClick(f.button(IDC_WRITE_TO_FILE), Qt::LeftButton);
  auto records = presenter.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].fileRequest.initialPath.rfind(home.path("other") + "/Polling[", 0), 0u);
  EXPECT_EQ(d.GetCurrentLogFilePath(), home.path("other") + "/");
}

TEST_F(TaskReport, NothingWhileATaskExecutesAndAnOpenFailureIsReported) {
  d.CreateTask("dev", 0, 1, 1, 1);
  // Calls the handler directly, so its own refusal is tested whatever the state of the button.
  d.OnButtonWriteToFile();
  EXPECT_TRUE(presenter.records().empty());
  d.SetTaskState(0, 2);
  // The folders in this path are never created, so opening the file fails after the choice was
  // made.
  presenter.answerFiles({home.path("missing/folder/out.log")});
  d.OnButtonWriteToFile();
  auto messages = presenter.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "CStdioFile::Open(" + home.path("missing/folder/out.log") + ") failed - error : No such file or directory.");
  EXPECT_EQ(messages[0].style & nbx::ui::kMbIconMask, static_cast<unsigned>(nbx::ui::kMbIconError));
  // The folder chosen is kept even so.
  EXPECT_EQ(d.GetCurrentLogFilePath(), home.path("missing/folder") + "/");
}

}  // namespace
