// The object sheet framework on the ZEPH device's sheet: one window per object, OK, Apply and
// Cancel of a modeless sheet, the right refused, and the two program-wide operations.
#include <QPlainTextEdit>
#include <QTest>

#include "app/frameparts.h"
#include "loggedinuser.h"
#include "model/services.h"
#include "pending/pendingrequests.h"
#include "platform/ui/presenter.h"
#include "sheets/corestrings.h"
#include "sheets_fixture.h"

namespace {

// The id that Messages() reports when CloseAllObjectWindows asks before closing. An empty list
// means the question was not asked.
constexpr unsigned kCloseWindowsQuestion = 62316;

TEST_F(SheetsTest, OneWindowPerObjectASecondPropertiesRestoresTheMinimisedSheet) {
  CZephDevice* d = Installed("zeph", 1);
  // Properties as the views call it, through the document.
  CXelTreeItem* item = items_[d];
  // Makes sure that the tree item really stands for this device before the document is asked to
  // edit it.
  ASSERT_TRUE(item && item->GetObject() == d);
  EXPECT_EQ(0, doc_.EditObjectProperties(item));
  Pump();
  QPointer<CZephDevicePropertySheet> sheet = SheetOf(d);
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->IsModal());
  EXPECT_EQ("ZEPH3 \"zeph\" Properties", sheet->GetWindowText());
  // Minimised on purpose: the second call must find this sheet and restore it, and the pointer
  // comparison rules out a replacement.
  sheet->showMinimized();
  Pump();
  EXPECT_EQ(0, doc_.EditObjectProperties(item));
  Pump();
  EXPECT_EQ(sheet.data(), SheetOf(d)) << "no second sheet";
  EXPECT_FALSE(sheet->isMinimized());
  Press(*sheet, nbx::ui::kIdCancel);
  EXPECT_TRUE(sheet.isNull()) << "Cancel deletes the sheet";
  EXPECT_EQ(nullptr, d->GetPropertySheet());
}

TEST_F(SheetsTest, OkWithTheRightRefusedShowsTheMessageOnceAndKeepsTheSheet) {
  CZephDevice* d = Installed("zeph", 1);
  // The user loses the rights before the sheet opens; the refusal itself comes only at OK.
  nbx::test::LogInUserWithRights(app_, {});
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  // Changes the page's value directly instead of typing, which gives OK something to apply without
  // visiting the page.
  sheet->m_commentsPage.m_comments = "changed";
  Messages();
  Press(*sheet, nbx::ui::kIdOk);
  // The list holds exactly one id, so the refusal is not repeated for each page.
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_DEVICE_RIGHT}, Messages());
  EXPECT_TRUE(sheet) << "the sheet stays open";
  // The device is read back because the sheet still shows the edit: the comment must be empty and
  // the journal without an entry.
  std::string comment;
  d->GetComments(comment);
  EXPECT_EQ("", comment);
  EXPECT_EQ(std::string::npos, Journal().find("Set ZEPH3 Properties"));
}

TEST_F(SheetsTest, ApplyThenCancelKeepsTheAppliedValuesAndACommentAloneIsNotJournalled) {
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  // The page is activated before its edit control is fetched and typed into, so the change takes
  // the same path as a user's.
  sheet->SetActivePage(&sheet->m_commentsPage);
  Pump();
  auto* edit = nbx::test::control<QPlainTextEdit>(sheet, IDC_COMMENTS_TEXT);
  ASSERT_TRUE(edit);
  edit->setFocus();
  QTest::keyClicks(edit, "a note");
  // Setting up the device may have marked the document as modified. The flag is cleared so that
  // the last check concerns the apply alone.
  doc_.SetModifiedFlag(0);
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_TRUE(sheet);
  EXPECT_EQ(1, sheet->GetModifiedResult()) << "the comments page counts";
  Press(*sheet, nbx::ui::kIdCancel);
  EXPECT_TRUE(sheet.isNull());
  // Cancel drops only what was not yet applied, so the note must still be in the device after the
  // sheet is gone.
  std::string comment;
  d->GetComments(comment);
  EXPECT_EQ("a note", comment);
  EXPECT_EQ(std::string::npos, Journal().find("Set ZEPH3 Properties")) << "no journal field changed";
  EXPECT_FALSE(doc_.IsModified()) << "no device field changed";
}

TEST_F(SheetsTest, OkWithoutAChangeClosesAndWritesNothing) {
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  // Cleared after the setup, so that a flag found set below would come from OK.
  doc_.SetModifiedFlag(0);
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_TRUE(sheet.isNull());
  // Both journal texts are looked for, since a change of the device's address has an entry of its
  // own.
  EXPECT_EQ(std::string::npos, Journal().find("Set ZEPH3 Properties"));
  EXPECT_EQ(std::string::npos, Journal().find("Change Device IP@"));
  EXPECT_FALSE(doc_.IsModified());
}

TEST_F(SheetsTest, CloseAllObjectWindowsAsksOnlyForCountedWindows) {
  CZephDevice* d = Installed("zeph", 1);
  // Nothing open: closed at once, no question.
  Messages();
  // Yes is also the result when there was nothing to close, so a caller can take it as leave to go
  // on.
  EXPECT_EQ(nbx::ui::kIdYes, CloseAllObjectWindows(0));
  EXPECT_TRUE(Messages().empty());
  // The CIK and Register window alone: closed without a question.
  state_.presenter.answerMessages({nbx::ui::kIdYes});  // no relay: the link opens all the same
  // The link is opened before the requests window is asked for, and the messages from opening it
  // are dropped so that they are not mistaken for the closing question.
  ASSERT_TRUE(app_.OpenTrapLink());
  Messages();
  QPointer<CViewCIKREGTrapsDialog> requests = OnViewTrapRequests(0);
  ASSERT_TRUE(requests);
  EXPECT_EQ(nbx::ui::kIdYes, CloseAllObjectWindows(0));
  Pump();
  EXPECT_TRUE(requests.isNull());
  EXPECT_TRUE(Messages().empty());
  // A sheet open: No keeps it, Yes closes it; without a prompt nothing is asked.
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  // The answer has to be queued first, because the question is asked inside the call.
  state_.presenter.answerMessages({nbx::ui::kIdNo});
  EXPECT_EQ(nbx::ui::kIdNo, CloseAllObjectWindows(0));
  EXPECT_EQ(std::vector<unsigned>{kCloseWindowsQuestion}, Messages());
  EXPECT_TRUE(sheet);
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  EXPECT_EQ(nbx::ui::kIdYes, CloseAllObjectWindows(0));
  EXPECT_EQ(std::vector<unsigned>{kCloseWindowsQuestion}, Messages());
  // Events are pumped before the pointer is checked, so that a deletion put off until then is
  // complete.
  Pump();
  EXPECT_TRUE(sheet.isNull());
  EXPECT_EQ(nullptr, d->GetPropertySheet());
  sheet = Open(d);
  // The argument 1 suppresses the question even though a sheet is open, and the result is still
  // Yes.
  EXPECT_EQ(nbx::ui::kIdYes, CloseAllObjectWindows(1));
  EXPECT_TRUE(Messages().empty());
  Pump();
  EXPECT_TRUE(sheet.isNull());
}

// The test changes the device behind the open sheet and uses the address field to see whether a
// refresh reached it.
TEST_F(SheetsTest, RefreshShowsTheDataAgainExceptWhileTheDocumentEmptiesItsViews) {
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  CZephDevicePropertyPage_Network& page = sheet->m_zephNetworkPage;
  ASSERT_EQ(&page, sheet->GetActivePage());
  const std::string before = page.GetDlgItemText(IDC_ZNET_IPSEC_ADDRESS);
  d->SetIpsecAddress(0x0D000001);
  // While this global is set the refresh must leave the sheet alone. It is cleared straight after
  // the call because it outlives the test and would block refreshes in later ones.
  g_nContentsClearing = 1;
  RefreshAllObjectWindows();
  g_nContentsClearing = 0;
  EXPECT_EQ(before, page.GetDlgItemText(IDC_ZNET_IPSEC_ADDRESS));
  RefreshAllObjectWindows();
  EXPECT_EQ("13.0.0.1", page.GetDlgItemText(IDC_ZNET_IPSEC_ADDRESS));
}

}  // namespace
