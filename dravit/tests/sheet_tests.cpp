/*
 * Drives the threshold sheet through its controls and checks what OK, Cancel and the modal entry
 * point leave behind. The tests create their scopes first, edit them through the combos, press a
 * button, then compare the thresholds in memory with the text saved for the scope. Each test has
 * its own temporary home, and scope names are not reused within the process, so one test's
 * thresholds do not show up in another.
 */
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dravit/dravit.h"
#include "dravit_detail.h"
#include "manage_sheet.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/presenter.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the callers.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using nbx::test::control;

// Selects the scope's row, then sets the three thresholds through the combos as the operator does.
void edit(QWidget* sheet, const std::string& scope, int severity, int file, int box) {
  auto* list = control<QListWidget>(sheet, dravit::IDC_SCOPES);
  // A fatal assertion returns from this helper only; the calling test goes on.
  ASSERT_NE(list, nullptr);
  auto found = list->findItems(QString::fromStdString(scope), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  list->setCurrentItem(found[0]);
  // Combo indexes are the severity values themselves, so index 4 selects DRAVIT_ERROR.
  control<QComboBox>(sheet, dravit::IDC_SEVERITY)->setCurrentIndex(severity);
  control<QComboBox>(sheet, dravit::IDC_DEST_FILE)->setCurrentIndex(file);
  control<QComboBox>(sheet, dravit::IDC_DEST_BOX)->setCurrentIndex(box);
}

class SheetTest : public ::testing::Test {
 protected:
  nbx::test::TempHome home;
  static std::string freshScope(const char* base) {
    // The counter is shared by the tests, so the first two names asked for are, for example,
    // SheetA_1 and SheetB_2.
    static int n = 0;
    return std::string(base) + "_" + std::to_string(++n);
  }
};

TEST_F(SheetTest, OkAppliesAndSavesEachScope) {
  std::string a = freshScope("SheetA"), b = freshScope("SheetB");
  CDravitSeverity scopeA(a.c_str()), scopeB(b.c_str());
  SDravit__Severity* hb = scopeB;

  CDravitManageSheet sheet;
  sheet.show();
  edit(&sheet, a, DRAVIT_DEBUG, DRAVIT_MINOR, DRAVIT_ERROR);
  edit(&sheet, b, DRAVIT_FATAL, DRAVIT_DEBUG, DRAVIT_OFF);
  // Back on the first scope, the combos show its edited values.
  edit(&sheet, a, DRAVIT_DEBUG, DRAVIT_MINOR, DRAVIT_ERROR);
  EXPECT_EQ(control<QComboBox>(&sheet, dravit::IDC_SEVERITY)->currentIndex(), DRAVIT_DEBUG);
  EXPECT_EQ(scopeA.GetThreshold(), DRAVIT_WARNING);  // nothing in force before OK

  QTest::mouseClick(control<QPushButton>(&sheet, dravit::IDC_OK), Qt::LeftButton);
  EXPECT_EQ(sheet.result(), nbx::ui::kIdOk);
  EXPECT_EQ(scopeA.GetThreshold(), DRAVIT_DEBUG);
  EXPECT_EQ(scopeB.GetThreshold(), DRAVIT_FATAL);
  EXPECT_EQ(hb->destination[DRAVIT_DEST_FILE].load(), DRAVIT_DEBUG);
  EXPECT_EQ(static_cast<SDravit__Severity*>(scopeA)->destination[DRAVIT_DEST_BOX].load(), DRAVIT_ERROR);
  std::string dvc = readFile(dravit::detail::DvcPath(a));
  // The file holds the numeric values: DRAVIT_DEBUG is 0, DRAVIT_MINOR 1 and DRAVIT_ERROR 4.
  EXPECT_NE(dvc.find("severity=0\nfile=1\nbox=4\n"), std::string::npos) << dvc;
  EXPECT_NE(readFile(dravit::detail::DvcPath(b)).find("severity=5\nfile=0\nbox=6\n"), std::string::npos);
}

TEST_F(SheetTest, CancelKeepsEverything) {
  std::string a = freshScope("SheetC");
  CDravitSeverity scope(a.c_str());
  CDravitManageSheet sheet;
  sheet.show();
  edit(&sheet, a, DRAVIT_FATAL, DRAVIT_FATAL, DRAVIT_FATAL);
  QTest::mouseClick(control<QPushButton>(&sheet, dravit::IDC_CANCEL), Qt::LeftButton);
  EXPECT_EQ(sheet.result(), nbx::ui::kIdCancel);
  EXPECT_EQ(scope.GetThreshold(), DRAVIT_WARNING);
  EXPECT_EQ(readFile(dravit::detail::DvcPath(a)), "");
  EXPECT_EQ(control<QLabel>(&sheet, dravit::IDC_LOG_FOLDER)->text().toStdString(),
            home.home() + "/VQlog");
}

TEST_F(SheetTest, ManageShowsTheModalSheet) {
  std::string a = freshScope("SheetM");
  CDravitSeverity scope(a.c_str());
  // Dravit__Manage blocks until its sheet closes, so the clicks come from the callback, which runs
  // while the sheet is open.
  int result = nbx::test::driveModals([] { return Dravit__Manage(nullptr); }, {[&](QWidget* modal) {
                                         edit(modal, a, DRAVIT_ERROR, DRAVIT_DEBUG, DRAVIT_OFF);
                                         QTest::mouseClick(control<QPushButton>(modal, dravit::IDC_OK), Qt::LeftButton);
                                       }});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(scope.GetThreshold(), DRAVIT_ERROR);
  EXPECT_NE(readFile(dravit::detail::DvcPath(a)).find("severity=4\n"), std::string::npos);
}

}  // namespace
