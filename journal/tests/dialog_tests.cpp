/*
 * Drives the options dialog and the information sheet through their real widgets. Each test passes
 * runModal a call that opens a dialog and a script that runs while it is up, then checks the
 * return value, the stored options or the files on disk. Each script ends with a click on OK or
 * Cancel, which lets the modal call return. The argument 1 or 0 of the opening call decides
 * whether the operator may change anything.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <functional>

#include "journal/dialogs.h"
#include "journal_fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/property_sheet.h"
#include "../src/strings.h"

namespace {

using nbx::test::control;
using nbx::test::keyIn;

// Runs `show` (which opens a modal dialog) and `script` on the dialog once it is up.
int runModal(const std::function<int()>& show, const nbx::test::ModalScript& script) {
  return nbx::test::driveModals(show, {script});
}

}  // namespace

using nbx::journal::Options;

TEST_F(JournalTest, OptionsDialogStoresWhatTheOperatorSets) {
  // The fields are the high level flag, the file size in KB, the number of files, the days to keep
  // them and the information level. Each of them differs from what the script enters, so a field
  // that is not stored shows up.
  setOptions(Options{0, 1000, 4, 14, 1});
  CRecordInfo entry(20, "T#A#", "T#A#", "T#A#B#", "ENVAPP", "Level_II", nullptr);
  int r = runModal([] { return SetJournalOptions(1); },
                   [](QWidget* d) {
                     EXPECT_EQ(d->objectName(), "JournalOptionsDialog");
                     EXPECT_EQ(control<QLineEdit>(d, kIdcFileSize)->text(), "1000");
                     EXPECT_EQ(control<QLineEdit>(d, kIdcFileNumber)->text(), "4");
                     EXPECT_EQ(control<QComboBox>(d, kIdcInformationLevel)->currentText(), "1");
                     // The flag starts at 0, so a single click turns it on.
                     QTest::mouseClick(control<QCheckBox>(d, kIdcOnlyHighLevel), Qt::LeftButton);
                     keyIn(d, kIdcFileSize, "2048");
                     keyIn(d, kIdcFileNumber, "10");
                     keyIn(d, kIdcLifetime, "30");
                     // The index counts from 0 and the levels from 1, so index 2 chooses level 3.
                     control<QComboBox>(d, kIdcInformationLevel)->setCurrentIndex(2);
                     QTest::mouseClick(control<QPushButton>(d, kIdcJournalOk), Qt::LeftButton);
                   });
  EXPECT_EQ(r, 1);
  Options o;
  ASSERT_TRUE(nbx::journal::options(o));
  EXPECT_EQ(o, (Options{1, 2048, 10, 30, 3}));
  // Checks the registry itself, not just the options in memory; the flag is kept there as the text
  // "Yes".
  EXPECT_EQ(nbx::registry::getDword(nbx::registry::Root::CurrentUser, section(), "File Size"), 2048u);
  EXPECT_EQ(nbx::registry::getString(nbx::registry::Root::CurrentUser, section(), "Only High Level Security Reporting"),
            "Yes");
  int a, b, c, d, e;
  ASSERT_EQ(GetJournalOptions(a, b, c, d, e), kJournalOk);
  EXPECT_EQ((Options{a, b, c, d, e}), o);
}

TEST_F(JournalTest, OptionsDialogRefusesNumbersOutOfRange) {
  int r = runModal([] { return SetJournalOptions(1); },
                   [this](QWidget* d) {
                     // 50 lies below the least size of 100, so OK must leave the dialog open.
                     keyIn(d, kIdcFileSize, "50");
                     QTest::mouseClick(control<QPushButton>(d, kIdcJournalOk), Qt::LeftButton);
                     EXPECT_TRUE(d->isVisible());
                     // The size is put right before the lifetime is spoiled, so the second message
                     // can only come from the lifetime. Text that is no number gets the same
                     // message as a number out of range.
                     keyIn(d, kIdcFileSize, "500");
                     keyIn(d, kIdcLifetime, "ten");
                     QTest::mouseClick(control<QPushButton>(d, kIdcJournalOk), Qt::LeftButton);
                     EXPECT_TRUE(d->isVisible());
                     EXPECT_EQ(control<QLineEdit>(d, kIdcLifetime)->selectedText(), "ten");  // chosen for correction
                     // The messages are listed oldest first: [0] belongs to the size 50 and [1] to
                     // the lifetime "ten".
                     auto asked = presenter.messages();
                     ASSERT_EQ(asked.size(), 2u);
                     EXPECT_EQ(asked[1].text, "Please enter a number between 1 and 3650.");
                     EXPECT_EQ(asked[0].stringId, nbx::journal::kStrOutOfRange);
                     EXPECT_EQ(asked[0].text, "Please enter a number between 100 and 1048576.");
                     keyIn(d, kIdcLifetime, "10");
                     QTest::mouseClick(control<QPushButton>(d, kIdcJournalOk), Qt::LeftButton);
                   });
  EXPECT_EQ(r, 1);
  Options o;
  ASSERT_TRUE(nbx::journal::options(o));
  // The 500 typed before the second refusal has survived it.
  EXPECT_EQ(o.maxFileSizeKb, 500);
}

TEST_F(JournalTest, OptionsDialogWithoutTheRightChangesNothing) {
  // Level 2 is not the default, so finding it in the dialog shows that the stored options are
  // displayed even without the right to change them.
  setOptions(Options{0, 1000, 4, 14, 2});
  int r = runModal([] { return SetJournalOptions(0); },
                   [](QWidget* d) {
                     // OK is disabled along with the input fields, which leaves Cancel as the
                     // script's way out.
                     for (int id : {kIdcOnlyHighLevel, kIdcFileSize, kIdcFileNumber, kIdcLifetime, kIdcInformationLevel,
                                    kIdcJournalOk})
                       EXPECT_FALSE(control(d, id)->isEnabled()) << id;
                     EXPECT_TRUE(control(d, kIdcReadOnlyNote)->isVisible());
                     EXPECT_EQ(control<QComboBox>(d, kIdcInformationLevel)->currentText(), "2");
                     QTest::mouseClick(control<QPushButton>(d, kIdcJournalCancel), Qt::LeftButton);
                   });
  EXPECT_EQ(r, 0);
  Options o;
  ASSERT_TRUE(nbx::journal::options(o));
  EXPECT_EQ(o, (Options{0, 1000, 4, 14, 2}));
}

TEST_F(JournalTest, InformationSheetDeletesTheChosenFiles) {
  CRecordInfo entry(21, "T#A#", "T#A#", "T#A#", "ENVAPP", "Level_II", nullptr);
  // Writing a record creates Journal0.trf and makes it the current file; the next two files are
  // put beside it by hand.
  ASSERT_EQ(entry.WriteVQRecord("%s", "x"), kJournalOk);
  { std::ofstream(path(1)) << "one"; }
  { std::ofstream(path(2)) << "two"; }
  CStringArray deleted;
  // One answer for each click on Delete, used in this order: the first click is refused, the
  // second confirmed.
  presenter.answerMessages({nbx::ui::kIdNo, nbx::ui::kIdYes});
  int r = runModal([&] { return ViewJournalInfo(1, deleted); },
                   [this](QWidget* d) {
                     EXPECT_EQ(d->objectName(), "JournalInfoSheet");
                     auto* list = control<nbx::ui::ListCtrl>(d, kIdcFileList);
                     ASSERT_EQ(list->GetItemCount(), 3);
                     EXPECT_EQ(list->GetItemText(0, 0), "Journal0.trf");
                     // Column 3 tells whether the file is the current one, and column 1 holds the
                     // size in bytes: "two" makes 3.
                     EXPECT_EQ(list->GetItemText(0, 3), "Yes");
                     EXPECT_EQ(list->GetItemText(2, 1), "3");
                     auto* del = control<QPushButton>(d, kIdcDelete);
                     EXPECT_FALSE(del->isEnabled());  // nothing chosen yet
                     // Rows 0 and 2 are chosen and row 1 is left out, so the test sees that only
                     // chosen files go, the current one among them.
                     list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
                     list->SetItemState(2, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
                     ASSERT_TRUE(del->isEnabled());
                     QTest::mouseClick(del, Qt::LeftButton);  // answered No
                     EXPECT_EQ(list->GetItemCount(), 3);
                     QTest::mouseClick(del, Qt::LeftButton);  // answered Yes
                     // The list is refreshed while the sheet is still open, so the remaining file
                     // has moved up to row 0.
                     ASSERT_EQ(list->GetItemCount(), 1);
                     EXPECT_EQ(list->GetItemText(0, 0), "Journal1.trf");
                     auto asked = presenter.messages();
                     ASSERT_EQ(asked.size(), 2u);
                     EXPECT_EQ(asked[1].stringId, nbx::journal::kStrDeleteQuestion);
                     // The question names the chosen files one to a line, in the order of the
                     // list.
                     EXPECT_NE(asked[1].text.find("Journal0.trf\nJournal2.trf"), std::string::npos);
                     QTest::mouseClick(control<QPushButton>(d, kIdcJournalOk), Qt::LeftButton);
                   });
  EXPECT_EQ(r, 1);
  // The caller receives the names of the files that were really deleted, so that it can record the
  // deletion.
  EXPECT_EQ(deleted, (CStringArray{"Journal0.trf", "Journal2.trf"}));
  EXPECT_FALSE(std::filesystem::exists(path(0)));
  EXPECT_FALSE(std::filesystem::exists(path(2)));
  // The record of the deletion goes to the current file, created again.
  ASSERT_EQ(entry.WriteVQRecord("%s", "y"), kJournalOk);
  EXPECT_NE(read(0).find("A : y"), std::string::npos);
}

TEST_F(JournalTest, InformationSheetWithoutTheRightDeletesNothing) {
  CRecordInfo entry(22, "T#A#", "T#A#", "T#A#", "ENVAPP", "Level_II", nullptr);
  ASSERT_EQ(entry.WriteVQRecord("%s", "x"), kJournalOk);
  CStringArray deleted;
  int r = runModal([&] { return ViewJournalInfo(0, deleted); },
                   [](QWidget* d) {
                     auto* list = control<nbx::ui::ListCtrl>(d, kIdcFileList);
                     ASSERT_EQ(list->GetItemCount(), 1);
                     // A row is chosen first, because without one the button would be disabled
                     // anyway. Here it stays disabled for lack of the right.
                     list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
                     EXPECT_FALSE(control(d, kIdcDelete)->isEnabled());
                     // No options were set in this test, so the summary shows the default size.
                     EXPECT_NE(control<QLabel>(d, kIdcSummary)->text().indexOf("Maximum file size: 1000 KB"), -1);
                     auto* tabs = control<QTabBar>(d, kIdcInfoTabs);
                     ASSERT_EQ(tabs->count(), 1);
                     EXPECT_EQ(tabs->tabText(0), "Journal Files");
                     EXPECT_FALSE(control(d, nbx::ui::kIdApplyNow)->isVisible());  // OK and Cancel only
                     QTest::mouseClick(control<QPushButton>(d, kIdcJournalCancel), Qt::LeftButton);
                   });
  EXPECT_EQ(r, 0);
  // Cancel returns 0 and leaves both the caller's list and the file as they were.
  EXPECT_TRUE(deleted.empty());
  EXPECT_TRUE(std::filesystem::exists(path(0)));
}
