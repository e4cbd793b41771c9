// The trap-table display and the removal confirmation, offscreen, on the real shared table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <cstdlib>
#include <filesystem>

#include "dialogs/dialogs_resource.h"
#include "dialogs/removeanomalies.h"
#include "dialogs/trapentries.h"
#include "platform/testing/gui.h"
#include "platform/tools/base_dialog.h"
#include "platform/ui/presenter.h"
#include "trap_fixture.h"

namespace ui = nbx::ui;

namespace {

// Falls back to the current directory when NBX_BUILD_DIR is unset. The folder is made here because
// saving a picture does not make missing folders.
std::string Artifact(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  std::string folder = std::string(build ? build : ".") + "/test-artifacts/registration";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

// Reads from row 0 down, in the order shown, so one comparison checks the sort order and the
// number of rows together.
std::vector<std::string> Column(ui::ListCtrl& list, int column) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i, column));
  return out;
}

std::string LabelText(QWidget* root, int id) { return nbx::test::control<QLabel>(root, id)->text().toStdString(); }

using DialogsTest = TrapTableFixture;

TEST_F(DialogsTest, DisplayListsTheNonEmptyEntriesSortsThemAndComesBackRefreshed) {
  // The expected times are in UTC, so the zone is fixed before the window formats them. The
  // setting is process-wide and stays after the test.
  setenv("TZ", "UTC", 1);
  tzset();
  // Entry 1 stays free and must be skipped. Entry 3 holds values without a name: trap 77 is shown
  // as 0x4d, its two status flags as 0x10000001 and the address "bad" as 255.255.255.255.
  Put(0, kTrapRegisterRequest, "127.0.0.1", "SN-0", kTrapStatusFrozen | kTrapStatusAnomaly, 0, 1700000000);
  Put(2, kTrapCikRequest, "10.0.0.2", "SN-2", kTrapStatusPending, 1, 1700000500);
  Put(3, 77, "bad", "", kTrapStatusFrozen | kTrapStatusPending, 0, 1600000000);
  // A counter that says none is used beside listed rows (set once the outer lock has recounted it).
  app.WaitForSharedMemoryMutex();
  table->header.usedCount = 0;
  // Built while the lock is still held, so the label shows the 0 just stored. The list has three
  // rows all the same, because they come from the entries and not from the counter.
  CViewTrapEntries* d = ShowTrapEntriesDisplay();
  app.ReleaseSharedMemoryMutex();
  ASSERT_NE(nullptr, d);
  ui::ListCtrl& list = *d->m_list;
  EXPECT_EQ((std::vector<std::string>{"0", "2", "3"}), Column(list, 0));
  EXPECT_EQ((std::vector<std::string>{"Register", "CIK", "0x4d"}), Column(list, 1));
  EXPECT_EQ((std::vector<std::string>{"Frozen Anomaly", "Pending", "0x10000001"}), Column(list, 2));
  EXPECT_EQ("11/14/2023  22:13:20 ", list.GetItemText(0, 3));
  EXPECT_EQ((std::vector<std::string>{"127.000.000.001", "010.000.000.002", "255.255.255.255"}), Column(list, 5));
  EXPECT_EQ((std::vector<std::string>{"0x0", "0x1", "0x0"}), Column(list, 7));
  EXPECT_EQ("Allocated entries counter: 0", LabelText(d, nbx::registration::IDC_TRAP_ENTRIES_COUNTER));
  EXPECT_EQ("3 listed entries", LabelText(d, nbx::registration::IDC_TRAP_ENTRIES_LISTED));
  EXPECT_EQ("Date-Time", list.model()->headerData(3, Qt::Horizontal).toString().toStdString());

  d->OnColumnClick(list, 3);  // descending time
  EXPECT_EQ((std::vector<std::string>{"2", "0", "3"}), Column(list, 0));
  // Ascending by text: "0x10000001" comes before "Frozen Anomaly", and that before "Pending".
  d->OnColumnClick(list, 2);  // status texts
  EXPECT_EQ((std::vector<std::string>{"3", "0", "2"}), Column(list, 0));
  d->OnColumnClick(list, 0);
  EXPECT_EQ((std::vector<std::string>{"0", "2", "3"}), Column(list, 0));
  d->grab().save(QString::fromStdString(Artifact("trap_entries.png")));

  // Ctrl+Alt+T again: the same window, refreshed; the snapshot does not follow the table by itself.
  Put(9, kTrapRegisterRequest, "10.0.0.9", "SN-9", kTrapStatusProcessing);
  EXPECT_EQ(3, list.GetItemCount());
  EXPECT_EQ(d, ShowTrapEntriesDisplay());
  EXPECT_EQ(4, list.GetItemCount());
  EXPECT_EQ("Processing", list.GetItemText(3, 2));

  // Closed, it can be opened again.
  d->OnCancel();
  // Closing completes through the event loop. Five rounds at most keep a window that stays open
  // from hanging the test; the check after the loop reports it.
  for (int i = 0; i < 5 && CBaseDialog::ActiveOperationDialog(10); ++i) QApplication::processEvents();
  EXPECT_EQ(nullptr, CBaseDialog::ActiveOperationDialog(10));
  CViewTrapEntries* again = ShowTrapEntriesDisplay();
  ASSERT_NE(nullptr, again);
  again->OnCancel();
  for (int i = 0; i < 5 && CBaseDialog::ActiveOperationDialog(10); ++i) QApplication::processEvents();
}

TEST_F(DialogsTest, ConfirmationListsTheValidSelectedRowsUnderTheTitleOfItsKindAndMode) {
  ui::ListCtrl source;
  source.SetSingleSelection(false);
  for (int c = 0; c < 4; ++c) source.InsertColumn(c, "c" + std::to_string(c));
  // The item data decides whether a selected row is taken over. Rows 0, 1 and 3 get selected, but
  // row 1 carries 5000 and is left out, so date0 and date3 remain.
  const std::uintptr_t data[] = {4, 5000, 7, 8};
  for (int r = 0; r < 4; ++r) {
    int row = source.InsertItem(r, "date" + std::to_string(r));
    for (int c = 1; c < 4; ++c) source.SetItemText(row, c, "r" + std::to_string(r) + "c" + std::to_string(c));
    source.SetItemData(row, data[r]);
  }
  for (int r : {0, 1, 3}) source.SetItemState(r, ui::kLvisSelected, ui::kLvisSelected);
  // Kind 0 is CIK and 1 is register; onError chooses anomalies or requests in both texts. Titles
  // are compared exactly, capitals included.
  struct Case {
    bool onError;
    int kind;
    const char* title;
    const char* question;
  } cases[] = {
      {true, 0, "Remove CIK anomalies", "Do you really want to remove these anomalies?"},
      {false, 0, "Remove CIK requests", "Do you really want to remove these requests?"},
      {false, 1, "Remove register requests", "Do you really want to remove these requests?"},
      {true, 1, "Remove Register anomalies", "Do you really want to remove these anomalies?"},
  };
  for (const Case& c : cases) {
    CViewRemoveCIKRegAnomalies confirm(c.onError, source, c.kind);
    // The lambda runs while the dialog is up and must end with a click, which closes the dialog
    // and gives runModal its result. Anomaly cases leave by OK and request cases by Cancel, so
    // both results are covered.
    int r = nbx::test::runModal(confirm, [&] {
      EXPECT_EQ(c.title, confirm.windowTitle().toStdString());
      EXPECT_EQ(c.question, LabelText(&confirm, nbx::registration::IDC_REMOVE_QUESTION));
      EXPECT_EQ((std::vector<std::string>{"date0", "date3"}), Column(*confirm.m_list, 0));
      EXPECT_EQ((std::vector<std::string>{"r0c3", "r3c3"}), Column(*confirm.m_list, 3));
      if (c.kind == 1 && c.onError) confirm.grab().save(QString::fromStdString(Artifact("remove_anomalies.png")));
      nbx::test::click(&confirm, c.onError ? ui::kIdOk : ui::kIdCancel);
    });
    EXPECT_EQ(c.onError ? ui::kIdOk : ui::kIdCancel, r) << c.title;
  }
}

}  // namespace
