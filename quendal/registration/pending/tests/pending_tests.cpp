// The windows of the pending and failed Register and CIK requests, offscreen over a real trap
// table: order and dates of the rows, the automatic modes, the anomaly detail found by the
// backward block search of the anomalies log, and Delete with its right, its confirmation, the
// attempts given back and the journal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/frameparts.h"
#include "app/mainframe.h"
#include "app/options.h"
#include "app/quendalapp.h"
#include "journal/journal.h"
#include "journaltext.h"
#include "loggedinuser.h"
#include "model/manager.h"
#include "model/zephdevice.h"
#include "pending/pendingrequests.h"
#include "platform/base/paths.h"
#include "platform/base/traptable.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "platform/ui/presenter.h"
#include "registration/anomalies.h"
#include "registration/traps.h"

namespace {

namespace t = nbx::test;
using Rows = std::vector<std::vector<std::string>>;

// The two matching lines stand first, and 60 filler lines of 64 bytes put 3840 bytes between them
// and the end of the file, so a search from the end has to go back through the filler before it
// meets them. Both matches lie close together, and the earlier one is expected.
TEST(AnomalyLine, TheBackwardBlockSearchFindsTheFirstMatchOfTheLastBlockHoldingOne) {
  t::TempHome home;
  const std::string path = nbx::paths::join(nbx::paths::home(), "log.txt");
  std::string text = "Mon Nov 14 22:13:20 2023 early - dev 10.0.0.1 SN1\r\n";
  text += "Mon Nov 14 22:13:20 2023 second - dev 10.0.0.1 SN1\r\n";
  for (int i = 0; i < 60; ++i) text += "Tue Nov 15 10:00:00 2023 filler line that matches nothing here\r\n";
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_GT(text.size(), 3000u);
  std::string line;
  ASSERT_TRUE(CViewCIKREGTrapsDialog::FindAnomalyLine(path, "Mon Nov 14 22:13:20 2023", "", "10.0.0.1", "", line));
  EXPECT_EQ(line, "Mon Nov 14 22:13:20 2023 early - dev 10.0.0.1 SN1");
  // Finding nothing is not a failure: the result stays true and `line` is emptied, so the match of
  // the call before does not linger. A file that cannot be opened gives false, as the last check
  // shows.
  ASSERT_TRUE(CViewCIKREGTrapsDialog::FindAnomalyLine(path, "Mon Nov 14 22:13:20 2023", "none1", "none2", "none3", line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(CViewCIKREGTrapsDialog::FindAnomalyLine(path + ".missing", "a", "", "", "", line));
}

// Sets up a console in miniature: a manager, an open trap table, a journal and the two hosts
// through which other code reaches the request windows. Tests fill table slots with Put, open a
// window by mode (0 pending, 1 failed) and read its rows back with RowsOf.
class TrapRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<CVpnManager>("manager", 0x7F000001, 30, 3, 600);
    SetLocalManager(manager_.get());
    ui_.answerMessages({nbx::ui::kIdYes});  // no relay: the link opens all the same
    ASSERT_TRUE(app_.OpenTrapLink());
    // Drops what was recorded while the link opened, so that a test counting messages sees its
    // own.
    ui_.clear();
    SetRegisterMaxAttempts(3);
    SetCikMaxAttempts(3);
    nbx::test::UseFullJournal();
    trapScope_ = std::make_unique<ScopedTrapHost>(trapHost_);  // as the console wires it
    optionsScope_ = std::make_unique<ScopedOptionsHost>(optionsHost_);
  }
  void TearDown() override {
    // The hosts are withdrawn before the windows are deleted, and the windows go before the
    // devices and the manager they may still show.
    trapScope_.reset();
    optionsScope_.reset();
    // The fixture does not own the windows. Whichever mode a test left open is deleted here, so
    // that the next test starts without one.
    for (int m = 0; m < 2; ++m)
      if (CViewCIKREGTrapsDialog* d = GetTrapRequestsDialog(m)) delete d;
    nbx::journal::close();
    devices_.clear();
    // The global holds a plain pointer to `manager_`, so it is cleared before the member is
    // destroyed.
    SetLocalManager(nullptr);
  }
  CZephDevice* Device(const std::string& name, std::uint32_t address) {
    auto d = std::make_unique<CZephDevice>();
    d->SetName(name);
    d->SetDeviceModel(ModelZeph3);
    d->SetAdminAddress(address);
    d->SetInstalled(1);
    // The global list takes the plain pointer while `devices_` keeps the ownership, so the pointer
    // returned is good until TearDown.
    GetZephDeviceList()->push_back(d.get());
    devices_.push_back(std::move(d));
    return devices_.back().get();
  }
  // Writes a request straight into slot `index` of the shared table, under its mutex. The slot
  // number matters to the tests: rows carry it as their item data, and the detail windows are
  // found by it.
  void Put(unsigned index, std::uint32_t trap, const std::string& address, const std::string& serial,
           std::int64_t time, std::uint32_t status) {
    app_.WaitForSharedMemoryMutex();
    TrapTable* table = GetTrapTable();
    TrapTableEntry& e = table->entries[index];
    // Tested before the slot is reset, since the reset loses the old status. Filling a used slot
    // again must not raise the count a second time.
    if (e.status == kTrapStatusFree) ++table->header.usedCount;
    e = {};
    e.time = time;
    e.trap = trap;
    std::memcpy(e.ipAddress, address.data(), std::min(address.size(), sizeof e.ipAddress));
    std::memcpy(e.data, serial.data(), std::min(serial.size(), sizeof e.data));
    e.status = status;
    app_.ReleaseSharedMemoryMutex();
  }
  static Rows RowsOf(nbx::ui::ListCtrl* l) {
    Rows rows;
    for (int i = 0; i < l->GetItemCount(); ++i)
      rows.push_back({l->GetItemText(i, 0), l->GetItemText(i, 1), l->GetItemText(i, 2), l->GetItemText(i, 3)});
    return rows;
  }
  static std::string Artifact(const std::string& name) {
    const std::string folder = t::buildDir() + "/artifacts/pending_requests_tests";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
  }

  // Members are built in this order and destroyed in reverse: the temporary home and the scripted
  // presenter are in place before the application is constructed and outlast it.
  t::TempHome home_;
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  CQuendalApp app_;
  std::unique_ptr<CVpnManager> manager_;
  std::vector<std::unique_ptr<CZephDevice>> devices_;
  struct RequestWindows : CTrapHost {
    void RefillTrapDialogs() override { RefillTrapRequestsDialogs(); }
  } trapHost_;
  std::unique_ptr<ScopedTrapHost> trapScope_;
  struct PendingWindowOptions : COptionsHost {
    // The leading `::` reaches the free function; without it the method would call itself without
    // end.
    void ClosePendingRequestsWindow() override { ::ClosePendingRequestsWindow(); }
  } optionsHost_;
  std::unique_ptr<ScopedOptionsHost> optionsScope_;
};

// Five requests are put in. Slots 3, 5 and 9 are pending registers and make the three rows; slot
// 11 is an anomaly and belongs to the other window; slot 12 is a CIK request, held back while the
// automatic CIK mode is on.
TEST_F(TrapRequests, PendingRowsNewestFirstWithTheirDatesAndTheAutomaticModesEmptyTheirList) {
  Device("zeph", 0x0A000001);
  Put(3, kTrapRegisterRequest, "10.0.0.1", "SN-A", 1700000000, kTrapStatusPending);
  Put(5, kTrapRegisterRequest, "10.0.0.9", "SN-B", 1700000000, kTrapStatusPending);
  Put(9, kTrapRegisterRequest, "10.0.0.7", "SN-C", 1700000100, kTrapStatusPending);
  Put(11, kTrapRegisterRequest, "10.0.0.8", "SN-D", 1700000200, kTrapStatusAnomaly);
  Put(12, kTrapCikRequest, "10.0.0.1", "SN-A", 1700000300, kTrapStatusPending);
  app_.m_bCikMode = 1;
  // "Pending Registers && CIKs..." through the application's commands.
  ASSERT_TRUE(AppCommandTarget().OnCmdMsg(ID_PENDING_TRAPS, nullptr));
  CViewCIKREGTrapsDialog* d = GetTrapRequestsDialog(0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->GetWindowText(), "Register or CIK pending requests");
  const Rows rows = RowsOf(d->RegisterList());
  ASSERT_EQ(rows.size(), 3u);
  // Slot 9 is 100 seconds newer and comes first. Slots 3 and 5 share their time and follow in slot
  // order, SN-A before SN-B.
  EXPECT_EQ(rows[0][3], "SN-C");
  EXPECT_EQ(rows[1], (std::vector<std::string>{CViewCIKREGTrapsDialog::FormatRowTime(1700000000), "zeph", "10.0.0.1", "SN-A"}));
  EXPECT_EQ(rows[2][1], "");  // no device at that address
  EXPECT_EQ(rows[2][3], "SN-B");
  // Only the length is compared, 21 characters with the trailing blank, so the check holds
  // whatever date and hour the text shows.
  EXPECT_EQ(CViewCIKREGTrapsDialog::FormatRowTime(0).size(), std::string("01/01/1970  00:00:00 ").size());
  EXPECT_EQ(d->CikList()->GetItemCount(), 0);
  EXPECT_FALSE(d->CikList()->isEnabled());
  EXPECT_FALSE(d->IsDlgItemEnabled(CViewCIKREGTrapsDialog::kIdExecute));
  d->RegisterList()->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  EXPECT_TRUE(d->IsDlgItemEnabled(CViewCIKREGTrapsDialog::kIdExecute));
  EXPECT_TRUE(d->IsDlgItemEnabled(3));
  EXPECT_TRUE(nbx::ui::renderToPng(d, Artifact("pending-requests.png")));
  // With the mode off again, a refresh brings slot 12 into the open window without reopening it.
  app_.m_bCikMode = 0;
  RefreshTrapDialogs();
  EXPECT_EQ(d->CikList()->GetItemCount(), 1);
  EXPECT_EQ(OnViewTrapRequests(0), d);  // one window per mode
  // The option dialogs close it once both automatic modes are on; the window of failed requests stays.
  CViewCIKREGTrapsDialog* failed = OnViewTrapRequests(1);
  ASSERT_NE(nullptr, failed);
  ASSERT_EQ(&OptionsHost(), &optionsHost_);
  // Closing hides the window at once but deletes it later from the event loop. The QPointer turns
  // null at that moment, and the loop below waits for it up to 50 times 10 ms.
  QPointer<CViewCIKREGTrapsDialog> closing(d);
  OptionsHost().ClosePendingRequestsWindow();
  EXPECT_FALSE(d->isVisible());
  for (int i = 0; i < 50 && closing; ++i) QTest::qWait(10);
  EXPECT_EQ(nullptr, GetTrapRequestsDialog(0));
  EXPECT_EQ(failed, GetTrapRequestsDialog(1));
}

// Slots 3 and 4 are anomalies of the same address, so deleting one leaves the other to hold the
// attempts back. The log has a record with the time of slot 3, followed by 40 records of another
// time that the search must pass over.
TEST_F(TrapRequests, TheDetailOfAnAnomalyComesFromTheLogAndDeletingTheLastOneGivesTheAttemptsBack) {
  app_.m_nRegisterMaxAttempts = 3;  // "Register max attempts"
  CZephDevice* zeph = Device("zeph", 0x0A000001);
  zeph->SetRegisterAttempts(0);
  Put(3, kTrapRegisterRequest, "10.0.0.1", "SN-A", 1700000000, kTrapStatusAnomaly | kTrapStatusFrozen);
  Put(4, kTrapRegisterRequest, "10.0.0.1", "SN-A", 1700000050, kTrapStatusAnomaly);
  WriteAnomalyLog("Request Register - Timeout on response from device: zeph - 10.0.0.1", 1700000000);
  for (int i = 0; i < 40; ++i) WriteAnomalyLog("Request CIK - another device far away", 1700009999);
  CViewCIKREGTrapsDialog* d = OnViewTrapRequests(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetWindowText(), "CIK or Register anomalies");
  EXPECT_EQ(d->GetDlgItemText(CViewCIKREGTrapsDialog::kIdExecute), "Detail...");
  nbx::ui::ListCtrl* list = d->RegisterList();
  ASSERT_EQ(list->GetItemCount(), 2);
  // The item data is the table slot, so the older anomaly is found by its slot 3 whatever order
  // the rows have.
  const int older = list->GetItemData(0) == 3 ? 0 : 1;
  list->SetItemState(older, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  t::click(d, CViewCIKREGTrapsDialog::kIdExecute);
  CReadFileTextAnomaly* detail = FindAnomalyDetail(3);
  ASSERT_NE(detail, nullptr);
  EXPECT_NE(detail->m_line.find("Timeout on response from device: zeph"), std::string::npos) << detail->m_line;

  // Without right 19 nothing goes.
  t::LogInUserWithRights(app_, {});
  ui_.clear();
  t::click(d, 3);
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, "User \"alice\" is not allowed to remove Register or CIK anomalies.");
  EXPECT_EQ(list->GetItemCount(), 2);

  // One of the address's two anomalies: the attempts stay used up.
  t::LogInUserWithRights(app_, {19});
  // The click does not return while the confirmation is open, so the second function answers it
  // with OK from inside. The older row is still selected from the step before.
  t::forEachModal([&] { t::click(d, 3); }, [](QWidget* w) { t::click(w, nbx::ui::kIdOk); });
  ASSERT_EQ(list->GetItemCount(), 1);
  EXPECT_EQ(GetTrapTable()->entries[3].status, kTrapStatusFree);
  EXPECT_EQ(zeph->GetRegisterAttempts(), 0);
  EXPECT_EQ(FindAnomalyDetail(3), nullptr);
  // The last one: they come back.
  list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  t::forEachModal([&] { t::click(d, 3); }, [](QWidget* w) { t::click(w, nbx::ui::kIdOk); });
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(zeph->GetRegisterAttempts(), 3);
  const std::string journal = t::JournalText();
  EXPECT_NE(journal.find("Remove CIK/Register anomalies"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SN-A"), std::string::npos);
}

}  // namespace
