// The update commands and the schedules driven as the frame drives them, offscreen, on a topology
// like the sample home's: the checks before a run and their messages, the run on the Update task
// window with its journal record, the new system keys, the reuse of the classes by the one-device
// update, the schedule on a clock of the test's own, the key change at a date, and the checks of
// the scheduled-update commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/helpers.h"
#include "app/resource.h"
#include "classes_fixture.h"
#include "document/devicetasks.h"
#include "runner_host.h"
#include "document/resource.h"
#include "document/update.h"
#include "journal/journal.h"
#include "kelvet/keyprofile.h"
#include "model/manager.h"
#include "model/resource.h"
#include "platform/base/paths.h"
#include "platform/base/time.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"
#include "quendaltask/resource.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"
#include "quendaltask/taskspages.h"
#include "document/selectivedisplay.h"
#include "journaltext.h"

namespace win = nbx::win;

namespace {

// The test's clock: nbx::time::now() answers g_now.
std::int64_t g_now = 0;
// The clock stands still until a test assigns g_now, so a date can be placed exactly before, at or
// after a boundary.
std::int64_t TestNow() { return g_now; }

// The frame as the commands see it: the two task windows, the object windows (kept open, asking
// 62316, when `objectWindowsOpen`), the titles set, a right for every command; its multi-device
// runner is the test's.
struct TestFrame : nbx::test::RunnerDocumentHost {
  // Both windows belong to the test; the frame only points at them, and they must be set before a
  // command asks for them.
  CQuendalTasksDialog* update = nullptr;
  CQuendalTasksDialog* updateAt = nullptr;
  bool objectWindowsOpen = false;
  // Counts the runs that got as far as preparing a window. Tests compare it before and after a
  // command to prove that a refused command started nothing.
  int prepared = 0;
  std::vector<std::string> titles;
  CQuendalTasksDialog* GetUpdateTasksDialog() override { return update; }
  CQuendalTasksDialog* GetUpdateAtTasksDialog() override { return updateAt; }
  void PrepareTaskWindow(CQuendalTasksDialog* w, const std::string& prefix) override {
    ++prepared;
    w->SetDefaultLogFileNamePrefix(prefix);
    w->Reset();
    w->EnableStop(1);
    w->ShowWindow(true);
  }
  int IsTaskWindowVisible(CQuendalTasksDialog* w) override { return w->isVisible() ? 1 : 0; }
  // Showing the window through the toggle also marks its task completed; the latest-results test
  // relies on both effects.
  void ToggleTaskWindow(CQuendalTasksDialog* w) override {
    w->TaskIsCompleted(1);
    w->ShowWindow(!w->isVisible());
  }
  // With nothing open, or in quiet mode, the answer is Yes without a message. Otherwise the answer
  // comes from the presenter's queue, so a test must queue one before it runs a command with
  // objectWindowsOpen set.
  int CloseAllObjectWindows(int quiet) override {
    if (!objectWindowsOpen || quiet) return nbx::ui::kIdYes;
    return MessageBoxId(IDS_CLOSE_OBJECT_WINDOWS, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion);
  }
  // Keeps each title in order. The last entry tells the current state: a text with the date while
  // a schedule is pending, an empty string once it is cleared.
  void BuildWindowTitle(const std::string& extra) override { titles.push_back(extra); }
  // Rights are granted throughout, so a command found disabled in these tests is disabled for
  // another reason.
  int CheckCommandUIRight(unsigned) override { return 1; }
};

// A runner of multi-device runs that records its requests and answers `answer`.
struct RecordedRun {
  // Operation 12 is the scheduled update and 13 its cancellation; option is 1 for a retry of
  // operation 12 and 0 for its first run.
  int operation = 0, option = 0;
  std::vector<CVpnDevice*> devices;
};
// Global because the runner is a plain function with no access to the fixture; SetUp empties it so
// that runs do not leak from one test into the next.
std::vector<RecordedRun> g_runs;
// 1 makes the recorded run succeed, 0 makes it fail.
int g_runAnswer = 1;
// Sends nothing and leaves SucceededDevices and FailedDevices alone, so after a recorded run these
// lists hold whatever they held before. The device pointers are copied out of the request during
// the call, since tests look at them after the command has returned.
int RecordingRunner(CQuendalTasksDialog*, CQuendalDocument*, SDeviceTaskRequest* request, int) {
  RecordedRun r{request->operation, request->option, {}};
  for (SDeviceTaskEntry* e : *request->devices) r.devices.push_back(e->device);
  g_runs.push_back(r);
  // A failed first run of the scheduled update drops the schedule from within the runner. A failed
  // retry keeps it, because the earlier schedule still stands for the devices that accepted it.
  if (!g_runAnswer && request->operation == 12 && !request->option) ClearScheduledUpdateAt();
  return g_runAnswer;
}

// Gives each test a document, a frame, two task windows and the sample topology. Much of what the
// commands use is process-wide (document values, result lists, busy flags, clock, retry lists,
// local manager), so SetUp puts it in a known state and TearDown takes back what points into this
// fixture.
class UpdateCommandsTest : public ClassesFixture {
 protected:
  // The base SetUp comes first, because the topology helpers used by BuildSample work on what the
  // base class prepares.
  void SetUp() override {
    ClassesFixture::SetUp();
    app_.SetDocument(&doc_);
    update_.Create();
    updateAt_.Create();
    frame_.update = &update_;
    frame_.updateAt = &updateAt_;
    // Default values mean that neither an update nor a key change is scheduled; a date left by an
    // earlier test would make the commands refuse to run.
    GetDocumentValues() = DocumentValues{};
    SucceededDevices.clear();
    FailedDevices.clear();
    // Both busy flags must be 0, or the update commands return without doing anything.
    UpdateInProgress() = 0;
    NewKeysUpdateInProgress() = 0;
    g_runs.clear();
    g_runAnswer = 1;
    // Noon local time on a fixed day, because expected messages spell the date out: g_now + 3600
    // must read as September 13th 2020, 13:00.
    g_now = nbx::time::fromLocal(2020, 9, 13, 12, 0, 0);
    nbx::time::setClock(TestNow);
    nbx::test::UseFullJournal();
    BuildSample();
  }
  // Global references are dropped before the objects they point to: the local manager before
  // manager_ is deleted, the retry list and the classes before the base class takes down the
  // topology.
  void TearDown() override {
    nbx::time::setClock(nullptr);
    frame_.SetRunner(nullptr);
    SetLocalManager(nullptr);
    GetRetryList(12).clear();
    doctest::EmptyClasses(doc_.GetClassList());
    delete manager_;
    ClassesFixture::TearDown();
    // doc_ is a member and dies after TearDown, so the application must let go of it here.
    app_.SetDocument(nullptr);
  }

  // As the sample home: the workstation's manager, three domains, a ZEPH2, a ZEPH3 and a Halvex
  // (behind the ZEPH3), each registered and installed with a system behind it in both views.
  void BuildSample() {
    manager_ = new CVpnManager("manager", 0x7F000001, 30, 3, 600);
    SetLocalManager(manager_);
    const int models[3] = {ModelZeph2, ModelZeph3, ModelHalvex};
    const char* names[3] = {"zeph2-1", "zeph3-1", "halvex-1"};
    // Topology item of the device added just before. Only the Halvex uses it: at i = 2 it holds
    // the item of zeph3-1, while the first two devices hang below the Internet object.
    CXelTreeItem* previous = nullptr;
    // The three devices and their systems in the first domain, whose classes they share.
    CXelTreeItem* dom = Domain("domain1", 6);
    // These two domains stay empty, so they add no class to the ones computed for domain1.
    Domain("domain2", 6);
    Domain("domain3", 6);
    for (unsigned i = 0; i < 3; ++i) {
      CZephDevice* d = Device(names[i], i + 1, models[i]);
      Register(d);
      CXelTreeItem* parent = models[i] == ModelHalvex ? previous : internet_;
      CXelTreeItem* item = parent->AddChild(d);
      CVpnSystem* s = System("host" + std::to_string(i + 1), ip(10, i + 1, 0, 16));
      item->AddChild(s);
      // The same device and system objects go into the domain view as well. The classes depend on
      // both views, so a system added to one alone would not be computed like the others.
      dom->AddChild(d)->AddChild(s);
      devices_.push_back(d);
      previous = item;
    }
  }
  // Brings a device to the state the update commands accept: base keys, a serial number,
  // installed, and no update needed. A test then changes just the one property it is about.
  void Register(CZephDevice* d) {
    // The name makes the identifier differ per device, for example KBzeph2-1, and the base key is
    // generated from that identifier.
    const std::string id = std::string("KB") + d->GetName();
    CCryptoKey k = session_->Key(CKeyProfile(KeyBase, DevZeph, CBuffer(id.data(), id.size(), 0)).Generate());
    d->SetBaseKeys(k, CCryptoKey());
    d->SetAesMode(0);
    d->SetBaseKeyId(CBuffer(id.data(), id.size(), 0));
    d->SetSlotNumber(0);
    // A non-empty serial number is what counts as registered; tests set it to an empty string to
    // get an unregistered device.
    d->SetSerialNumber(std::string("SN-") + d->GetName());
    d->SetInstalled(1);
    // With both flags cleared, a device counts as modified only when a test sets one again.
    d->SetUpdateNeededFirst(0);
    d->SetUpdateNeededSecond(0);
  }

  // String ids in the order the messages were shown. Comparing the whole vector also catches a
  // message too many.
  std::vector<unsigned> MessageIds() {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  std::string Journal() { return nbx::test::JournalText(); }
  // The search resumes one character after the last hit, so overlapping hits count separately. A
  // short text also counts inside longer ones: "Update" would match any of the update records.
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // Labels of the tasks still in the window, in order. The class computation has a row of its own
  // that goes away on success, so the rows tell how far a run came.
  std::vector<std::string> Rows(CQuendalTasksDialog& d) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < d.GetTasksCounts(); ++i) out.push_back(d.Sheet().m_tasks.GetTaskLabel(i));
    return out;
  }
  std::string Status(CQuendalTasksDialog& d) { return d.GetDlgItemText(quendaltask::IDC_STATUS); }

  CQuendalDocument doc_;
  TestFrame frame_;
  // Must stay declared after frame_: it is then constructed after the frame it installs and
  // destroyed before it.
  ScopedDocumentHost frameScope_{frame_};
  CQuendalTasksDialog update_{home_.path("logs/"), "Update"};
  CQuendalTasksDialog updateAt_{home_.path("logs/"), "UpdateAt"};
  // Owned by the fixture and deleted in TearDown, after SetLocalManager(nullptr).
  CVpnManager* manager_ = nullptr;
  // In the order zeph2-1, zeph3-1, halvex-1. The pointers are borrowed; TearDown does not delete
  // them.
  std::vector<CZephDevice*> devices_;
};

// The command returns only when its run has ended, so the window, the lists and the journal can be
// read directly afterwards. Each of the three sample devices ends as an error row and in
// FailedDevices, in topology order.
TEST_F(UpdateCommandsTest, UpdateAllComputesTheClassesFailsEveryDeviceWithoutSendingAndJournals) {
  doc_.OnDevicesUpdateAll();
  EXPECT_TRUE(MessageIds().empty()) << ::testing::PrintToString(MessageIds());
  EXPECT_NE(0u, GetSecurityClassCount(&doc_.GetClassList()));
  EXPECT_EQ((std::vector<std::string>{"zeph2-1", "zeph3-1", "halvex-1"}), Rows(update_))
      << "the classes' task goes once they are computed";
  unsigned info = 0, warnings = 0, errors = 0;
  update_.GetLevelCounts(kAllTasks, info, warnings, errors);
  EXPECT_EQ(3u, errors) << "one failed row per device the run would have sent to";
  EXPECT_EQ(CDeviceRunList(devices_.begin(), devices_.end()), FailedDevices);
  EXPECT_TRUE(SucceededDevices.empty());
  EXPECT_EQ(0, UpdateInProgress());
  EXPECT_EQ(1, update_.IsTaskCompleted());
  // Tells the two commands apart afterwards: 0 after Update All, 1 after the update of the
  // modified devices.
  EXPECT_EQ(0, UpdateModifiedOnly);
  const std::string journal = Journal();
  EXPECT_EQ(1, Count(journal, "Update All Devices")) << journal;
  EXPECT_NE(std::string::npos, journal.find("zeph3-1")) << journal;
  EXPECT_NE(std::string::npos, journal.find("127.0.0.1")) << journal;
  const std::string folder = nbx::test::buildDir() + "/artifacts/nbx_document_update_tests";
  std::filesystem::create_directories(folder);
  update_.resize(700, 450);
  // Lets the resize and its layout take effect before the window is drawn to the picture.
  QApplication::processEvents();
  EXPECT_TRUE(nbx::ui::renderToPng(&update_, folder + "/update-all.png"));
}

// Four obstacles, each tried with both commands, give eight passes. Each pass must show exactly
// its own message and leave the window count, the result lists, the classes and the busy flag as
// they were.
TEST_F(UpdateCommandsTest, TheChecksStopTheCommandsBeforeAnythingChanges) {
  struct Case {
    const char* name;
    // Sets up one obstacle only; the end of the loop body undoes all of them.
    std::function<void()> arrange;
    std::vector<unsigned> messages;
    std::string text;  // in the first message
  };
  // The two dates are written differently: the pending update without seconds (13:00), the pending
  // key change with them (13:00:00).
  const std::vector<Case> cases = {
      {"a pending schedule", [] { GetDocumentValues().updateAtDate = g_now + 3600; }, {IDS_UPDATE_AT_PENDING},
       "Update will be applied on September 13th 2020, 13:00.\nUntil"},
      {"a pending key change", [] { GetDocumentValues().changeKeysAtDate = g_now + 3600; }, {IDS_KEY_CHANGE_PENDING},
       "Systems keys will be changed on September 13th 2020, 13:00:00.\nUntil"},
      {"no local manager", [] { SetLocalManager(nullptr); }, {445}, "No Manager object defined"},
      {"object windows kept open", [this] {
         frame_.objectWindowsOpen = true;
         state_.presenter.answerMessages({nbx::ui::kIdNo});
       },
       {62316}, "All opened application properties windows will be closed"},
  };
  for (bool all : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (all ? " (Update All)" : " (Update)"));
      state_.presenter.clear();
      // A marker: a run would replace this list, so finding the one device still in it shows that
      // the check came before the lists were reset.
      FailedDevices = {devices_[0]};
      c.arrange();
      const int prepared = frame_.prepared;
      all ? doc_.OnDevicesUpdateAll() : doc_.OnDevicesUpdate();
      EXPECT_EQ(c.messages, MessageIds());
      // An assertion rather than an expectation, since the next check reads the first message and
      // must not run on an empty list.
      ASSERT_FALSE(state_.presenter.messages().empty());
      EXPECT_NE(std::string::npos, state_.presenter.messages()[0].text.find(c.text))
          << state_.presenter.messages()[0].text;
      EXPECT_EQ(prepared, frame_.prepared) << "no run";
      EXPECT_EQ(CDeviceRunList{devices_[0]}, FailedDevices) << "the lists untouched";
      EXPECT_EQ(0u, GetSecurityClassCount(&doc_.GetClassList()));
      EXPECT_EQ(0, UpdateInProgress());
      // Without this reset the first case's schedule would still be pending and would stop the
      // later cases at the wrong check.
      GetDocumentValues() = DocumentValues{};
      SetLocalManager(manager_);
      frame_.objectWindowsOpen = false;
    }
  // Covers all eight passes at once, since the journal is not emptied between them.
  EXPECT_EQ(0, Count(Journal(), "Update"));
}

TEST_F(UpdateCommandsTest, ASecondUpdateFromThePumpedLoopStopsAtTheRunningOne) {
  // Starts at -1 so that a timer that never fired cannot pass for a flag that was read as 0 or 1.
  int seenBusy = -1;
  int runsBefore = -1;
  // A zero timer fires only when events are processed, which here happens inside the first
  // command's own loop. The second command is thus called from within the first, on the same
  // thread.
  QTimer::singleShot(0, [&] {
    seenBusy = UpdateInProgress();
    runsBefore = frame_.prepared;
    doc_.OnDevicesUpdate();
  });
  doc_.OnDevicesUpdateAll();
  EXPECT_EQ(1, seenBusy) << "the second command came while the first ran";
  EXPECT_EQ(1, runsBefore);
  EXPECT_EQ(1, frame_.prepared) << "the second command ran nothing";
  EXPECT_TRUE(MessageIds().empty());
  const std::string journal = Journal();
  EXPECT_EQ(1, Count(journal, "Update All Devices"));
  EXPECT_EQ(0, Count(journal, "Update Modified Devices"));
  // Nor does an update start while the run with new keys pumps, nor that run during an update.
  NewKeysUpdateInProgress() = 1;
  doc_.OnDevicesUpdateAll();
  NewKeysUpdateInProgress() = 0;
  UpdateInProgress() = 1;
  // The OK would let the run begin if the question were reached. The empty message list below
  // shows that the busy check comes before the question.
  state_.presenter.answerMessages({nbx::ui::kIdOk});
  doc_.OnDevicesUpdateAllWithNewKeys();
  UpdateInProgress() = 0;
  EXPECT_EQ(1, frame_.prepared);
  EXPECT_TRUE(MessageIds().empty());
}

TEST_F(UpdateCommandsTest, UpdateOfTheModifiedDevicesSendsToThoseAndJournalsItsOwnRecord) {
  // Register cleared the flags of all three devices, so this one alone is modified and must be the
  // only one in the run.
  devices_[1]->SetUpdateNeededSecond(1);
  doc_.OnDevicesUpdate();
  EXPECT_EQ(1, UpdateModifiedOnly);
  EXPECT_EQ(CDeviceRunList{devices_[1]}, FailedDevices);
  EXPECT_EQ(1, Count(Journal(), "Update Modified Devices"));
}

TEST_F(UpdateCommandsTest, AClassFailureEndsTheRunBeforeTheSendingAndStillJournals) {
  // A MORL holds 100 classes: 60 systems behind it and 60 behind a peer of its domain exceed it.
  CXelTreeItem* dom = Domain("aes", 5);
  CZephDevice* morl = Device("morl", 8, ModelMorl);
  CZephDevice* peer = Device("peer", 9);
  Register(morl);
  Register(peer);
  CXelTreeItem* mi = dom->AddChild(morl);
  CXelTreeItem* pi = dom->AddChild(peer);
  internet_->AddChild(morl);
  internet_->AddChild(peer);
  // The morl needs classes for its own 60 systems and the peer's 60, 120 in all against its 100.
  // The addresses run from .1 to .60 in two separate subnets, so no two systems coincide.
  for (unsigned i = 0; i < 60; ++i) {
    mi->AddChild(System("a" + std::to_string(i), ip(192, 168, 1, i + 1)));
    pi->AddChild(System("b" + std::to_string(i), ip(192, 168, 2, i + 1)));
  }
  doc_.OnDevicesUpdateAll();
  EXPECT_EQ("Error generating classes.\nDevices updates cancelled.", Status(update_));
  // After a success this row is removed; after a failure it stays and no device row is added.
  EXPECT_EQ((std::vector<std::string>{"Generating classes"}), Rows(update_)) << "nothing sent";
  EXPECT_EQ((CDeviceRunList{devices_[0], devices_[1], devices_[2], morl, peer}), FailedDevices)
      << "none of the run's devices was updated";
  EXPECT_EQ(0, UpdateInProgress());
  EXPECT_EQ(1, update_.IsTaskCompleted());
  const std::string journal = Journal();
  EXPECT_EQ(1, Count(journal, "Update All Devices")) << journal;
  EXPECT_NE(std::string::npos, journal.find("morl")) << journal;
}

TEST_F(UpdateCommandsTest, StopDuringTheClassesCancelsTheRunWith578) {
  bool pressed = false;
  // The hook is called while the classes are computed, which gives a fixed point inside the
  // computation for pressing Stop. It may be called more than once, so only the first call
  // presses.
  host_.onThreadLimit = [&] {
    if (pressed) return;
    pressed = true;
    // The button is handled on the UI thread, whichever thread the hook is called on.
    win::SendToThread(win::UiThreadId(), [&] {
      update_.EnableStop(1);
      update_.OnStop();
    });
  };
  doc_.OnDevicesUpdateAll();
  // The hook holds a reference to the local variable pressed and must be gone before the test
  // returns.
  host_.onThreadLimit = nullptr;
  EXPECT_TRUE(pressed);
  EXPECT_EQ("Devices updates cancelled by user.", Status(update_));
  // A stop by the user leaves the list empty, while a class failure puts the run's devices into
  // it.
  EXPECT_TRUE(FailedDevices.empty());
  EXPECT_EQ(0, UpdateInProgress());
}

TEST_F(UpdateCommandsTest, NewKeysGiveNamesakesTheFirstSystemsKeysAndTheYrtsNewBlobs) {
  // A YRT of the configuration (outside the trees: its keys are all the run touches).
  CVpnYrt* yrt = CVpnYrt::Create("yrt", ip(10, 9, 9, 9));
  ASSERT_NE(nullptr, yrt);
  // Three systems of one name behind the three devices.
  std::vector<CVpnSystem*> twins;
  // twins[0] is the first created and the first in the topology, so its keys are the ones the
  // other two take over.
  for (unsigned i = 0; i < 3; ++i) {
    CVpnSystem* s = System("twin", ip(172, 16, i, 1));
    devices_[i]->GetTreeItems(topology_)->front()->AddChild(s);
    // The domain view holds the systems behind their devices too.
    for (CXelTreeItem* di : *devices_[i]->GetTreeItems(domains_)) di->AddChild(s);
    twins.push_back(s);
  }
  const CBuffer before = twins[1]->GetKd().GetKdValue();
  state_.presenter.answerMessages({nbx::ui::kIdOk});
  doc_.OnDevicesUpdateAllWithNewKeys();
  EXPECT_EQ(std::vector<unsigned>{IDS_CHANGE_SYSTEMS_KEYS_QUESTION}, MessageIds());
  EXPECT_FALSE(twins[0]->GetKd().GetKdValue() == before) << "new keys";
  // Namesakes share the whole set: both key values and the SPI.
  for (CVpnSystem* s : {twins[1], twins[2]}) {
    EXPECT_TRUE(s->GetKd().GetKdValue() == twins[0]->GetKd().GetKdValue());
    EXPECT_TRUE(s->GetKa().GetKaValue() == twins[0]->GetKa().GetKaValue());
    EXPECT_EQ(s->GetKa().GetSpi(), twins[0]->GetKa().GetSpi());
  }
  EXPECT_FALSE(yrt->GetKd().GetKdValue().IsEmpty());
  EXPECT_EQ(0, NewKeysUpdateInProgress());
  EXPECT_EQ(1, doc_.IsModified()) << "the new keys are saved with the configuration";
  EXPECT_EQ(1, Count(Journal(), "Update All Devices with New Keys"));

  // A YRT key the card cannot unwrap: 581, the run ends with nothing sent.
  state_.presenter.clear();
  // The first run filled this list; emptied here, it shows below that the second run ended before
  // reaching a device.
  FailedDevices.clear();
  const_cast<CBuffer&>(yrt->GetKa().GetKaValue()) = CBuffer("garbage", 7, 0);  // not a whole block
  state_.presenter.answerMessages({nbx::ui::kIdOk});
  doc_.OnDevicesUpdateAllWithNewKeys();
  EXPECT_EQ("Error while computing diversifiers", Status(update_));
  EXPECT_TRUE(FailedDevices.empty());
  EXPECT_EQ(0, NewKeysUpdateInProgress());
  EXPECT_EQ(1, update_.IsTaskCompleted());

  // Cancel at the question: nothing.
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdCancel});
  // The window count after Cancel must equal this one, which shows that the question comes before
  // the task window is prepared.
  const int prepared = frame_.prepared;
  doc_.OnDevicesUpdateAllWithNewKeys();
  EXPECT_EQ(prepared, frame_.prepared);
  delete yrt;
}

// The status text tells which way the one-device update went: "Updating device configuration and
// classes..." when the stored classes are reused, "Computing devices classes..." when they are
// computed again.
TEST_F(UpdateCommandsTest, TheOneDeviceUpdateReusesTheClassesUntilTheTopologyChanges) {
  doc_.OnDevicesUpdateAll();
  const std::size_t classes = GetSecurityClassCount(&doc_.GetClassList());
  ASSERT_NE(0u, classes);
  // Nothing changed: the classes are reused and the window says so.
  doc_.OnUpdateSelectedDevice(devices_[0]);
  EXPECT_EQ("Updating device configuration and classes...", Status(update_));
  EXPECT_EQ((std::vector<std::string>{"zeph2-1"}), Rows(update_));
  EXPECT_EQ(classes, GetSecurityClassCount(&doc_.GetClassList()));
  // The earlier run left three devices here; a run of one device starts its list afresh.
  EXPECT_EQ(CDeviceRunList{devices_[0]}, FailedDevices);
  EXPECT_EQ(0, UpdateInProgress());
  // A system added behind the first device: the classes are computed anew and hold it.
  CVpnSystem* added = System("added", ip(10, 1, 0, 99));
  devices_[0]->GetTreeItems(topology_)->front()->AddChild(added);
  for (CXelTreeItem* di : *devices_[0]->GetTreeItems(domains_)) di->AddChild(added);
  // The system was put straight into the trees, so the document has to be told that its
  // configuration changed.
  doc_.SetModifiedFlag(1);
  doc_.OnUpdateSelectedDevice(devices_[0]);
  EXPECT_EQ("Computing devices classes...", Status(update_));
  EXPECT_EQ((std::vector<std::string>{"zeph2-1"}), Rows(update_));
  EXPECT_LT(classes, GetSecurityClassCount(&doc_.GetClassList()));
  // A failed update of the one device writes no record.
  EXPECT_EQ(0, Count(Journal(), "Update Selected Device"));
  // An unregistered device is refused before anything runs.
  state_.presenter.clear();
  devices_[2]->SetSerialNumber("");
  // Taken after the two runs above, so that only the refused command is measured.
  const int prepared = frame_.prepared;
  doc_.OnUpdateSelectedDevice(devices_[2]);
  EXPECT_EQ(std::vector<unsigned>{IDS_DEVICE_NOT_REGISTERED}, MessageIds());
  EXPECT_EQ(prepared, frame_.prepared);
}

TEST_F(UpdateCommandsTest, WaitForThreadEndKeepsTheMessagesMovingThenDeletesTheThread) {
  struct Worker : win::WinThread {
    // The reference must outlive the thread object, because the destructor writes through it; that
    // write is how the test sees the deletion.
    explicit Worker(bool& deleted) : WinThread([] {
      // Long enough that the wait begins while the thread is still running and has to handle
      // messages in the meantime.
      win::Sleep(200);
      return win::DWORD{0};
    }), deleted_(deleted) {}
    ~Worker() override { deleted_ = true; }
    bool& deleted_;
  };
  constexpr win::UINT kProbe = win::WM_APP + 25;
  bool deleted = false, handled = false;
  win::WinThread* self = win::CurrentThread();
  ASSERT_NE(nullptr, self);
  self->OnThreadMessage(kProbe, [&](win::WPARAM, win::LPARAM) { handled = true; });
  auto* worker = new Worker(deleted);
  // Otherwise the thread object would delete itself when it ends, and WaitForThreadEnd would wait
  // on and delete an object already gone.
  worker->m_bAutoDelete = false;
  ASSERT_TRUE(worker->CreateThread());
  // Posted, not sent: the handler runs only once this thread handles its messages, and the only
  // place where it does so before the check is the wait.
  self->PostThreadMessage(kProbe, 0, 0);
  EXPECT_EQ(0, WaitForThreadEnd(worker));
  EXPECT_TRUE(handled) << "the message posted during the wait was handled";
  EXPECT_TRUE(deleted);
  // Replaces the handler that refers to the local variable handled, since the thread outlives this
  // test.
  self->OnThreadMessage(kProbe, [](win::WPARAM, win::LPARAM) {});
}

// Calls the journal writers directly, without a run, to pin down when they write: Update All skips
// its record when both lists are empty, Cancel Update At does not.
TEST_F(UpdateCommandsTest, TheUpdateWritersListTheDevicesAndTheManagersValues) {
  JournalUpdateSelectedDevice(devices_[1], manager_);
  JournalUpdateAllDevices(manager_, {}, {});  // both lists empty: no record
  JournalCancelUpdateDevicesAt({}, {});       // written all the same
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("Update Selected Device ## 123 : DEVICEUPDATE : Level_I")) << journal;
  EXPECT_NE(std::string::npos, journal.find("Device Name : zeph3-1")) << journal;
  EXPECT_NE(std::string::npos, journal.find("Manager Acknowledgement timeout : 30")) << journal;
  EXPECT_NE(std::string::npos, journal.find("Manager Number of Attemps : 3")) << journal;
  EXPECT_EQ(0, Count(journal, "Update All Devices"));
  // Each of the two empty lists is written as ": none". Counting starts at the cancel record, so
  // the same text in an earlier record does not add to it.
  EXPECT_EQ(2, Count(journal.substr(journal.find("Cancel Update At")), ": none")) << journal;
}

// ---- the schedule -------------------------------------------------------------------------------

TEST_F(UpdateCommandsTest, DateTextsTakeTheirSuffixesAsTheConsoleWritesThem) {
  const struct {
    int day;
    const char* updateAt;
    const char* keyChange;
  } days[] = {
      {1, "July 01st 2020, 14:16", "July 01st 2020, 14:16:00"},
      {2, "July 02nd 2020, 14:16", "July 02nd 2020, 14:16:00"},
      {3, "July 03rd 2020, 14:16", "July 03rd 2020, 14:16:00"},
      {21, "July 21th 2020, 14:16", "July 21th 2020, 14:16:00"},
      {31, "July 31th 2020, 14:16", "July 31th 2020, 14:16:00"},
  };
  for (const auto& d : days) {
    // The time has 59 seconds on purpose: the text with seconds still ends in :00, so both forms
    // show the minute and drop the seconds.
    const std::int64_t t = nbx::time::fromLocal(2020, 7, d.day, 14, 16, 59);
    EXPECT_EQ(d.updateAt, FormatScheduleDate(t, false));
    EXPECT_EQ(d.keyChange, FormatScheduleDate(t, true));
    EXPECT_EQ(d.keyChange, FormatJournalDateTime(t));
  }
  // -1 stands for no date and gives an empty text.
  EXPECT_EQ("", FormatJournalDateTime(-1));
}

TEST_F(UpdateCommandsTest, TheQuietCheckShowsThePendingDateAndClearsTheScheduleOnceItPassed) {
  // Device 0 failed the scheduled run (it is in the retry list), device 1 was sent its update.
  for (CZephDevice* d : {devices_[0], devices_[1]}) {
    // Set, saved, cleared, in this order: the flag then remains only in the deferred copy, which
    // IsModified(1) reads, while IsModified() answers 0.
    d->SetUpdateNeededSecond(1);
    d->SaveDeferredFlags();
    d->SetUpdateNeededSecond(0);
  }
  GetRetryList(12) = {devices_[0]};
  const std::int64_t date = nbx::time::fromLocal(2020, 9, 13, 14, 16, 59);
  // 30 seconds early, at 14:16:29: the displayed minute has come, but the schedule is still
  // pending.
  g_now = date - 30;
  GetDocumentValues().updateAtDate = date;
  // The timer's tick.
  EXPECT_EQ(0, CheckScheduledUpdateAt(1));
  EXPECT_EQ("Update at: September 13th 2020, 14:16", frame_.titles.back());
  EXPECT_TRUE(MessageIds().empty());
  EXPECT_EQ(1, doc_.OnUpdateUpdateCommand(ID_UPDATE_AT_LATEST_RESULTS)) << "available while pending";
  // The exact second counts as passed. The check then clears the date, the title and the retry
  // list, and returns 1.
  g_now = date;
  EXPECT_EQ(1, CheckScheduledUpdateAt(1));
  EXPECT_EQ(-1, GetDocumentValues().updateAtDate);
  EXPECT_EQ("", frame_.titles.back());
  EXPECT_TRUE(GetRetryList(12).empty());
  // A device in the retry list gets its deferred flag back as a current one, so the next update
  // includes it.
  EXPECT_EQ(1, devices_[0]->IsModified()) << "the failed device needs its update again";
  EXPECT_EQ(0, devices_[0]->IsModified(1));
  EXPECT_EQ(0, devices_[1]->IsModified());
  EXPECT_EQ(0, devices_[1]->IsModified(1)) << "the others lose their deferred flags";
  EXPECT_EQ(1, doc_.IsModified());
}

TEST_F(UpdateCommandsTest, AKeyChangeDueWhileTheProgramWasClosedIsAppliedByTheFirstCommand) {
  // As read at the start: prepared next keys, a key-change date already passed, its results.
  CVpnSystem* s = CVpnSystem::FindByName("host1");
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(1, s->GetKd().GenerateNextKeys());
  ASSERT_EQ(1, devices_[0]->GetKa().GenerateNextKeys());
  // Copies taken before the change, because applying it moves the next values into the current
  // ones and empties the next ones.
  const CBuffer next = s->GetKd().GetKdNextValue(), nextKa = devices_[0]->GetKa().GetKaNextValue();
  // This key gets no next value, to show that a change does not replace a key for which none was
  // prepared.
  const CBuffer kept = s->GetKa().GetKaValue();
  GetDocumentValues().changeKeysAtDate = g_now - 60;
  GetRetryList(1) = {devices_[0]};
  // A date in the past is no longer pending, even though it is still stored and its keys are not
  // yet applied.
  EXPECT_EQ(0, IsChangeKeysAtPending());
  // Cleared so that the modified flag checked below can only come from the key change.
  doc_.SetModifiedFlag(0);
  SetLocalManager(nullptr);  // the command stops at its manager check, after the key change
  doc_.OnDevicesUpdateAll();
  EXPECT_EQ(std::vector<unsigned>{IDS_NO_MANAGER_FOR_WORKSTATION}, MessageIds());
  EXPECT_EQ(-1, GetDocumentValues().changeKeysAtDate);
  EXPECT_EQ(1, doc_.IsModified()) << "the committed keys and the cleared date are to be saved";
  EXPECT_TRUE(s->GetKd().GetKdValue() == next);
  EXPECT_TRUE(s->GetKd().GetKdNextValue().IsEmpty());
  EXPECT_TRUE(s->GetKa().GetKaValue() == kept) << "no next key: the current one stays";
  EXPECT_TRUE(devices_[0]->GetKa().GetKaValue() == nextKa);
  EXPECT_TRUE(GetRetryList(1).empty());
  // A key change still ahead refuses with its date and leaves the keys.
  state_.presenter.clear();
  SetLocalManager(manager_);
  GetDocumentValues().changeKeysAtDate = g_now + 3600;
  ASSERT_EQ(1, s->GetKd().GenerateNextKeys());
  EXPECT_EQ(0, CheckScheduledChangeKeysAt());
  EXPECT_EQ(std::vector<unsigned>{IDS_KEY_CHANGE_PENDING}, MessageIds());
  EXPECT_FALSE(s->GetKd().GetKdNextValue().IsEmpty());
}

TEST_F(UpdateCommandsTest, TheScheduledCommandsStayDisabledUntilTheirRunnerAndDialogExist) {
  // No runner is installed yet, and these commands need one. The plain update commands in the next
  // loop do not.
  for (unsigned id : {ID_UPDATE_AT, ID_UPDATE_ALL_AT, ID_UPDATE_AT_RETRY, ID_UPDATE_AT_CANCEL})
    EXPECT_EQ(0, doc_.OnUpdateUpdateCommand(id)) << id;
  for (unsigned id : {ID_DEVICES_UPDATE, ID_DEVICES_UPDATE_ALL, ID_DEVICES_UPDATE_NEW_KEYS})
    EXPECT_EQ(1, doc_.OnUpdateUpdateCommand(id)) << id;
  frame_.SetRunner(RecordingRunner);
  // Retry needs only the runner, while Update at... also needs a frame that has the date dialog.
  EXPECT_EQ(1, doc_.OnUpdateUpdateCommand(ID_UPDATE_AT_RETRY));
  EXPECT_EQ(0, doc_.OnUpdateUpdateCommand(ID_UPDATE_AT)) << "no date dialog yet";
  // Another family than "All" disables the whole-topology commands.
  ResetSelectiveDisplayFamilies();
  auto* family = new CSelectiveDisplayFamily("some", "");
  GetSelectiveDisplayFamilies().push_back(family);
  family->MarkCurrent();
  EXPECT_EQ(0, doc_.OnUpdateUpdateCommand(ID_DEVICES_UPDATE_ALL));
  EXPECT_EQ(0, doc_.OnUpdateUpdateCommand(ID_UPDATE_AT_RETRY));
  ClearSelectiveDisplayFamilies();
  EXPECT_EQ(1, doc_.OnUpdateUpdateCommand(ID_DEVICES_UPDATE_ALL));
  int checked = -1;
  // checked goes in as -1, so the 0 below proves that the command wrote the state of the hidden
  // window.
  EXPECT_EQ(1, doc_.OnUpdateUpdateCommand(ID_UPDATE_AT_LATEST_RESULTS, &checked));
  EXPECT_EQ(0, checked);
  // Toggles the results window from hidden to visible, which turns the check mark on.
  doc_.OnLatestUpdateAtResults();
  EXPECT_EQ(1, doc_.OnUpdateUpdateCommand(ID_UPDATE_AT_LATEST_RESULTS, &checked));
  EXPECT_EQ(1, checked);
  EXPECT_EQ(1, updateAt_.IsTaskCompleted());
}

// The date dialog of "Update at..." as the test answers it.
struct DatedFrame : TestFrame {
  std::int64_t chosen = 0;
  int answer = nbx::ui::kIdOk;
  bool HasUpdateAtDateDialog() override { return true; }
  // The date is written only on OK; after any other answer the caller's value is unchanged.
  int ShowUpdateAtDateDialog(std::int64_t& date) override {
    if (answer == nbx::ui::kIdOk) date = chosen;
    return answer;
  }
};

TEST_F(UpdateCommandsTest, UpdateAtAsksAboutUnregisteredDevicesAndJournalsTheChosenDate) {
  DatedFrame dated;
  dated.update = &update_;
  dated.updateAt = &updateAt_;
  // Puts this frame in place of the fixture's for the rest of the test; declared after dated, it
  // is taken back before that frame is destroyed.
  ScopedDocumentHost datedScope(dated);
  dated.SetRunner(RecordingRunner);
  const std::int64_t date = nbx::time::fromLocal(2020, 9, 13, 15, 0, 59);
  // Ten minutes before the date, so the schedule is still ahead during the whole test.
  g_now = date - 600;
  dated.chosen = date;
  devices_[2]->SetSerialNumber("");  // the Halvex is not registered

  // No at the registration question: the schedule is cleared, nothing runs.
  state_.presenter.answerMessages({nbx::ui::kIdNo});
  doc_.OnUpdateAllAt();
  EXPECT_EQ(std::vector<unsigned>{IDS_SOME_DEVICES_NOT_REGISTERED}, MessageIds());
  EXPECT_EQ(-1, GetDocumentValues().updateAtDate);
  EXPECT_TRUE(g_runs.empty());

  // Yes: the registered devices go to the run; a failed run clears the schedule, and the record
  // carries the date chosen before it.
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  // Makes the recording runner fail, and for a first run of operation 12 it then clears the
  // schedule itself.
  g_runAnswer = 0;
  doc_.OnUpdateAllAt();
  ASSERT_EQ(1u, g_runs.size());
  EXPECT_EQ(12, g_runs[0].operation);
  EXPECT_EQ(0, g_runs[0].option);
  EXPECT_EQ((std::vector<CVpnDevice*>{devices_[0], devices_[1]}), g_runs[0].devices);
  EXPECT_EQ(-1, GetDocumentValues().updateAtDate);
  EXPECT_EQ(0, UpdateInProgress());
  // The runner left both lists empty: no record.
  EXPECT_EQ(0, Count(Journal(), "Update All Devices At"));

  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  g_runs.clear();
  // This runner reports one failed device, which is enough for a record, and clears the schedule
  // before returning. The record can therefore show 15:00:00 only if the command kept the date
  // from before the run.
  dated.SetRunner([](CQuendalTasksDialog*, CQuendalDocument*, SDeviceTaskRequest* r, int) {
    FailedDevices.push_back(r->devices->front()->device);
    ClearScheduledUpdateAt();
    return 0;
  });
  doc_.OnUpdateAllAt();
  const std::string journal = Journal();
  EXPECT_EQ(1, Count(journal, "Update All Devices At")) << journal;
  EXPECT_NE(std::string::npos, journal.find("September 13th 2020, 15:00:00")) << journal;

  // Pending: "Update at..." itself refuses with the date.
  state_.presenter.clear();
  GetDocumentValues().updateAtDate = date;
  doc_.OnUpdateAt();
  EXPECT_EQ(std::vector<unsigned>{IDS_UPDATE_AT_PENDING}, MessageIds());
}

// Follows the order of the retry checks: an empty retry list, then a modified device, then the
// question. Each step removes the obstacle of the one before so that the next check is reached.
TEST_F(UpdateCommandsTest, RetryAndCancelAskTheirQuestionsBeforeTheirRuns) {
  frame_.SetRunner(RecordingRunner);
  const std::int64_t date = g_now + 3600;
  GetDocumentValues().updateAtDate = date;

  // Retry with an empty retry list.
  doc_.OnRetryUpdateAt();
  EXPECT_EQ(std::vector<unsigned>{IDS_NO_DEVICE_TO_ACT_ON}, MessageIds());
  // A device modified since the run, though not in the retry list.
  state_.presenter.clear();
  // The list is no longer empty, so the command gets past the first check and meets the modified
  // device.
  GetRetryList(12) = {devices_[0]};
  devices_[1]->SetUpdateNeededSecond(1);
  doc_.OnRetryUpdateAt();
  EXPECT_EQ(std::vector<unsigned>{IDS_DEVICES_MODIFIED_NOT_ALLOWED}, MessageIds());
  devices_[1]->SetUpdateNeededSecond(0);
  // No to the retry question.
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdNo});
  doc_.OnRetryUpdateAt();
  EXPECT_EQ(std::vector<unsigned>{IDS_RETRY_UPDATE_AT_QUESTION}, MessageIds());
  EXPECT_TRUE(g_runs.empty());
  // Yes: the retry list's devices, retry flag set, the record with the schedule's date.
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  doc_.OnRetryUpdateAt();
  ASSERT_EQ(1u, g_runs.size());
  EXPECT_EQ(12, g_runs[0].operation);
  EXPECT_EQ(1, g_runs[0].option);
  EXPECT_EQ((std::vector<CVpnDevice*>{devices_[0]}), g_runs[0].devices);
  EXPECT_EQ(1, Count(Journal(), "Retry Update At"));
  // The runner succeeded and left the schedule in place, so the record carries the date still
  // stored.
  EXPECT_NE(std::string::npos, Journal().find(FormatJournalDateTime(date)));

  // Cancel: No stops; Yes runs operation 13 on every reachable device, modified or not, and a
  // success clears the schedule.
  g_runs.clear();
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdNo});
  doc_.OnCancelUpdateAt();
  EXPECT_EQ(std::vector<unsigned>{IDS_CANCEL_UPDATE_AT_QUESTION}, MessageIds());
  EXPECT_TRUE(g_runs.empty());
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  doc_.OnCancelUpdateAt();
  ASSERT_EQ(1u, g_runs.size());
  EXPECT_EQ(13, g_runs[0].operation);
  // None of the three is modified at this point; a cancellation goes to all of them, not just to
  // the retry list.
  EXPECT_EQ(3u, g_runs[0].devices.size());
  // The recording runner clears the schedule only for a failed operation 12, so here the command
  // itself did it.
  EXPECT_EQ(-1, GetDocumentValues().updateAtDate);
  EXPECT_EQ(1, Count(Journal(), "Cancel Update At")) << "written with both lists empty";
}

}  // namespace
