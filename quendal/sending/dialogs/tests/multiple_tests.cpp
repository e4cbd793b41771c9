// The multiple-device dialogs, offscreen: the name and model filters with their history, the two
// lists, OK with an empty selection, the all-devices form, and the request as a recording runner
// receives it; the route update's list.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>

#include <cstring>
#include <fstream>
#include <list>
#include <optional>
#include <sstream>

#include "app/quendalapp.h"
#include "../dialogs_resource.h"
#include "dialogs_fixture.h"
#include "platform/base/traptable.h"
#include "registration/traps.h"
#include "document/devicetasks.h"
#include "journal/journal.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "runner_host.h"
#include "sending/documenthost.h"
#include "sending/polling.h"
#include "sendingdlg/multipledlg.h"
#include "journaltext.h"

namespace {

namespace t = nbx::test;
using Names = std::vector<std::string>;

// Control numbers of the polling dialog, for the tests that drive its filter row, model boxes and
// two lists.
enum : int {
  kFilter = 1671, kApply = 14046, kOnlyZephs = 14047, kOnlyMorls = 14048, kOnlyHalvexs = 1814,
  kAll = 14049, kSelected = 14050, kAdd = 14051, kRemove = 14052,
};

// What a recording runner received.
struct Received {
  // Counts the runs since SetUp, so a test can prove that a click started none. The -1 defaults
  // below cannot be mistaken for a 0 that a request really carried.
  int calls = 0;
  int show = -1;
  int interrogateFirst = -1, operation = -1, option = -1;
  unsigned timeout = 0, attempts = 0;
  void* run = nullptr;
  void* tasks = nullptr;
  Names devices;
  std::vector<int> singles;
  // Called from inside the run, which lets a test act while the operation is still in progress.
  std::function<void()> during;
  // What the run leaves in the request.
  std::list<CVpnDevice*> completed, failed;
};
// Global because the runner is a plain function with no test object to write to. SetUp replaces
// it, so nothing carries over from one test to the next.
Received g_received;

// Takes the place of the polling run: it copies the request into g_received, calls the test's
// hook, then fills in the outcome the test prepared. Nothing is sent to a device. The values are
// copied because the request belongs to the caller and need not outlive the call.
int RecordingRunner(CQuendalTasksDialog*, CQuendalDocument*, SDeviceTaskRequest* r, int show) {
  Received& g = g_received;
  ++g.calls;
  g.show = show;
  g.interrogateFirst = r->interrogateFirst;
  g.operation = r->operation;
  g.option = r->option;
  g.timeout = r->timeout;
  g.attempts = r->attempts;
  g.run = r->run;
  g.tasks = r->tasks;
  g.devices.clear();
  for (SDeviceTaskEntry* e : *r->devices) {
    g.devices.push_back(e->device->GetName());
    g.singles.push_back(e->single);
  }
  // The copy is complete before the hook runs, so a second run started from the hook would show as
  // an extra call and overwrite these values.
  if (g.during) g.during();
  // The dialog reads the outcome from the request after the runner returns, so a test must set
  // both lists before it presses OK.
  r->completedDevices = g.completed;
  r->failedDevices = g.failed;
  return 1;
}

// Sends the dialogs' runs to RecordingRunner and offers helpers that work the filter and the lists
// as a user would.
class MultipleDialogsTest : public SendingDialogsTest {
 protected:
  void SetUp() override {
    SendingDialogsTest::SetUp();
    g_received = Received{};
    runner_.SetRunner(RecordingRunner);
    // The scope is optional so that it can start only once the runner is set, and end at a chosen
    // point in TearDown rather than with the fixture's members.
    runnerScope_.emplace(runner_);
    nbx::test::UseFullJournal();
  }
  static std::string Journal() { return nbx::test::JournalText(); }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the journal, the runner's scope, then the base world
    // with its devices and manager.
    nbx::journal::close();
    runnerScope_.reset();
    SendingDialogsTest::TearDown();
  }
  // The runs' requests recorded in place of the polling run.
  nbx::test::RunnerDocumentHostOf<CSendingDocumentHost> runner_;
  std::optional<ScopedDocumentHost> runnerScope_;
  // Types through key events so the dialog sees a user's edit. Selecting all first makes the first
  // key replace the old text; otherwise "*word" would be added to the ".*" already there.
  void TypeFilter(QWidget* d, const std::string& text) {
    QLineEdit* edit = t::control<QComboBox>(d, kFilter)->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(text));
  }
  // Sets the state of each row, so rows not named are deselected. A name missing from the list is
  // passed over silently, and the mistake shows only in a later check.
  static void Select(QListWidget* list, const Names& names) {
    for (int i = 0; i < list->count(); ++i)
      list->item(i)->setSelected(std::find(names.begin(), names.end(), list->item(i)->text().toStdString()) != names.end());
  }
};

// Five devices are eligible and four are not; the test then narrows the list by name, by model and
// by both, and ends with an expression that cannot be read.
TEST_F(MultipleDialogsTest, PollingFiltersByNameAndModelWithAHistory) {
  Device("alpha-word", ModelZeph3);
  Device("morl-word", ModelMorl2);
  Device("word-halvex", ModelHalvex);
  Device("jxb-word", ModelJxb);
  Device("beta", ModelZeph);
  Device("unregistered-word", ModelZeph3, false);
  Device("off-word")->SetInstalled(0);
  Device("hidden-word")->SetDisplayed(0);
  // Transparent as well as not installed: being transparent must not bring it into the list.
  TestDevice* transparent = Device("transparent-word");
  transparent->SetInstalled(0);
  transparent->SetTransparent();

  // Allocated on the heap because the dialog deletes itself once destroyed; the guarded pointer
  // lets the end of the test see that happen.
  auto* d = new CMultiplePollingDialog(0, nullptr);
  QPointer<CMultiplePollingDialog> alive = d;
  ASSERT_TRUE(d->Create());
  d->ShowWindow(true);
  EXPECT_EQ("Poll devices", d->GetWindowText());
  // Apply is enabled only while the typed text differs from the filter in force: off here, on
  // after typing, off again once applied.
  EXPECT_FALSE(d->IsDlgItemEnabled(kApply));
  EXPECT_EQ(".*", t::control<QComboBox>(d, kFilter)->currentText().toStdString());
  EXPECT_EQ((Names{"alpha-word", "beta", "jxb-word", "morl-word", "word-halvex"}), Texts(d->AllList()))
      << "eligible devices only, sorted";

  // A leading "*" reads as ".*"; Apply keeps the text in the history.
  TypeFilter(d, "*word");
  EXPECT_TRUE(d->IsDlgItemEnabled(kApply));
  t::click(d, kApply);
  EXPECT_EQ((Names{"alpha-word", "jxb-word", "morl-word", "word-halvex"}), Texts(d->AllList()));
  EXPECT_FALSE(d->IsDlgItemEnabled(kApply));
  EXPECT_EQ("*word", nbx::registry::getString(nbx::registry::Root::CurrentUser,
                                              "Software\\Corvane\\Veldmark Domain Manager\\History\\Polling\\Filter",
                                              "Entry1")
                         .value_or(""));

  // One model filter at most; a device of another model stays listed.
  t::click(d, kOnlyZephs);
  // "beta" is a ZEPH too, yet stays out because the name filter "*word" is still in force: the two
  // filters combine.
  EXPECT_EQ((Names{"alpha-word", "jxb-word"}), Texts(d->AllList()));
  t::click(d, kOnlyMorls);
  EXPECT_EQ(0, d->IsDlgButtonChecked(kOnlyZephs));
  EXPECT_EQ((Names{"jxb-word", "morl-word"}), Texts(d->AllList()));

  // An invalid expression: the message, the list as it was, the clicked box put back.
  TypeFilter(d, "(word");
  // A model box also applies the text as typed, so the unclosed parenthesis is met here without a
  // press of Apply.
  t::click(d, kOnlyHalvexs);
  ASSERT_EQ((std::vector<unsigned>{nbx::sendingdlg::IDS_MULTI_BAD_EXPRESSION}), MessageIds());
  EXPECT_EQ("Invalid regular expression: \"(word\".", ui_.messages()[0].text);
  EXPECT_EQ(0, d->IsDlgButtonChecked(kOnlyHalvexs));
  EXPECT_EQ(1, d->IsDlgButtonChecked(kOnlyMorls));
  EXPECT_EQ((Names{"jxb-word", "morl-word"}), Texts(d->AllList()));
  EXPECT_TRUE(nbx::ui::renderToPng(d, Artifact("poll-devices.png")));
  d->DestroyWindow();
  // The object may outlive DestroyWindow, so events are pumped until the guarded pointer turns
  // null.
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return alive.isNull();
  }));
}

TEST_F(MultipleDialogsTest, TheListsAddOnceRemoveAndOkWithNothingSelectedAsks) {
  Device("one");
  Device("two");
  Device("three");
  auto* d = new CMultiplePollingDialog(0, nullptr);
  ASSERT_TRUE(d->Create());
  d->ShowWindow(true);
  Select(d->AllList(), {"one", "two"});
  EXPECT_TRUE(d->IsDlgItemEnabled(kAdd));
  EXPECT_FALSE(d->IsDlgItemEnabled(kRemove));
  t::click(d, kAdd);
  // "two" is picked in both rounds, so four picks must give three rows.
  Select(d->AllList(), {"two", "three"});
  t::click(d, kAdd);
  EXPECT_EQ((Names{"one", "three", "two"}), Texts(d->SelectedList())) << "two added once";
  // Selecting in one list clears the other's selection.
  Select(d->SelectedList(), {"one"});
  EXPECT_TRUE(d->AllList()->selectedItems().isEmpty());
  EXPECT_TRUE(d->IsDlgItemEnabled(kRemove));
  EXPECT_FALSE(d->IsDlgItemEnabled(kAdd));
  // Ctrl+A selects every entry.
  d->SelectedList()->setFocus();
  QTest::keyClick(d->SelectedList(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(3, d->SelectedList()->selectedItems().size());
  // Removing all three rows also prepares the next step, OK with an empty selection.
  t::click(d, kRemove);
  EXPECT_EQ(0, d->SelectedList()->count());
  EXPECT_FALSE(d->IsDlgItemEnabled(kRemove));

  t::click(d, nbx::ui::kIdOk);
  EXPECT_EQ((std::vector<unsigned>{nbx::sendingdlg::IDS_MULTI_SELECT_DEVICE}), MessageIds());
  EXPECT_EQ(0, g_received.calls);
  EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
  QPointer<CMultiplePollingDialog> alive = d;
  d->DestroyWindow();
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return alive.isNull();
  }));
}

// Opens the polling dialog in the form that needs no picking and checks that its run has already
// happened when the open call returns. A version dialog, open and ready beforehand, shows that a
// second operation cannot start inside the first.
TEST_F(MultipleDialogsTest, TheAllDevicesFormSelectsEveryDeviceAndStartsAtOnce) {
  Device("m2", ModelMorl);
  Device("z1", ModelZeph3);
  Device("a3", ModelHalvex);
  // The version dialog's OK while the polling run is in progress does nothing.
  QPointer<CMultipleVersionDialog> version = OpenMultipleVersionDialog(0, nullptr);
  ASSERT_TRUE(version);
  Select(version->AllList(), {"z1"});
  t::click(version, nbx::sendingdlg::IDC_VERSION_ADD);
  // The version dialog already has a device selected, so only the polling run in progress can hold
  // its OK back.
  g_received.during = [&] { t::click(version, nbx::ui::kIdOk); };

  QPointer<CMultiplePollingDialog> d = OpenMultiplePollingDialog(1, nullptr);
  EXPECT_EQ(1, g_received.calls) << "the version run did not start inside the polling run";
  EXPECT_EQ(1, g_received.show);
  EXPECT_EQ(0, g_received.interrogateFirst);
  EXPECT_EQ(PollPolling, g_received.operation);
  // The timeout and attempts are the 30 and 3 that the fixture gave the local manager.
  EXPECT_EQ(30u, g_received.timeout);
  EXPECT_EQ(3u, g_received.attempts);
  EXPECT_EQ(0, g_received.option);
  EXPECT_EQ(nullptr, g_received.run);
  EXPECT_EQ(nullptr, g_received.tasks);
  // The devices were created as m2, z1, a3; the request follows the sorted list instead.
  EXPECT_EQ((Names{"a3", "m2", "z1"}), g_received.devices) << "in the selected list's order";
  EXPECT_EQ((std::vector<int>{0, 0, 0}), g_received.singles);
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return d.isNull();
  })) << "closed after the run";
  EXPECT_EQ(nullptr, CBaseDialog::ActiveOperationDialog(MultipleDialogPolling));

  // Now the version run goes.
  g_received.during = nullptr;
  // The click ignored a moment ago must now start a run. The hook was cleared first, or it would
  // press this same OK again from inside the version run.
  EXPECT_FALSE(IsMultiplePollingInProgress());
  t::click(version, nbx::ui::kIdOk);
  EXPECT_EQ(2, g_received.calls);
  EXPECT_EQ(PollGetVersion, g_received.operation);
  EXPECT_EQ((Names{"z1"}), g_received.devices);
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return version.isNull();
  }));
}

// Two conditions decide the list, the software version and the pending routes. ZEPH version
// 04.02.09 is too old and 04.02.10 is enough, while the Halvex passes with 01.00.00 and a device
// of unknown version is offered too.
TEST_F(MultipleDialogsTest, RouteUpdateListsRecentEnoughDevicesWithModifiedRoutes) {
  TestDevice* old = Device("old", ModelZeph3);
  old->SetSoftwareVersion("04.02.09");
  old->SetRoutesPending(1);
  TestDevice* recent = Device("recent", ModelZeph3);
  recent->SetSoftwareVersion("04.02.10");
  recent->SetRoutesPending(1);
  TestDevice* halvex = Device("halvex", ModelHalvex);
  halvex->SetSoftwareVersion("01.00.00");
  halvex->SetRoutesPending(1);
  Device("unknown", ModelMorl)->SetRoutesPending(1);
  Device("unchanged", ModelZeph3);

  QPointer<CMultipleApplyRoutesDialog> d = OpenMultipleApplyRoutesDialog(0, nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ("Update routes", d->GetWindowText());
  EXPECT_EQ(1, d->IsDlgButtonChecked(nbx::sendingdlg::IDC_ROUTES_ONLY_MODIFIED));
  EXPECT_EQ((Names{"halvex", "recent", "unknown"}), Texts(d->AllList()));
  t::click(d, nbx::sendingdlg::IDC_ROUTES_ONLY_MODIFIED);
  // Clearing the box adds "unchanged" but not "old": it lifts the condition on routes, not the one
  // on the version.
  EXPECT_EQ((Names{"halvex", "recent", "unchanged", "unknown"}), Texts(d->AllList()));
  Select(d->AllList(), {"recent", "halvex"});
  t::click(d, nbx::sendingdlg::IDC_ROUTES_ADD);
  CNetworkRoute route;
  route.fields[0] = 0x0A140000;  // destination
  route.fields[1] = 0x0A0000FE;  // gateway
  route.fields[2] = 0xFFFF0000;  // netmask
  route.fields[3] = 1;           // interface A
  recent->GetRoutes().push_back(route);
  g_received.completed = {recent};
  g_received.failed = {halvex};
  t::click(d, nbx::ui::kIdOk);
  const std::string journal = Journal();
  const std::size_t record = journal.find("Apply Routes on Device(s) ## 213 : DEVICEREMOTE : Level_II");
  ASSERT_NE(std::string::npos, record) << journal;
  // Searching from the record's title onward keeps earlier journal entries from satisfying the
  // checks.
  const std::string text = journal.substr(record);
  for (const char* value : {"halvex", "recent", "10.20.0.0", "255.255.0.0", "10.0.0.254", "OK"})
    EXPECT_NE(std::string::npos, text.find(value)) << value << "\n" << text;
  EXPECT_LT(text.find("halvex"), text.find("recent")) << "the failed devices first";
  EXPECT_EQ(PollApplyRoutes, g_received.operation);
  EXPECT_EQ(1, g_received.interrogateFirst);
  EXPECT_EQ((Names{"halvex", "recent"}), g_received.devices);
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return d.isNull();
  }));
}

}  // namespace

namespace {

// A console with its trap link open (the relay absent, its question answered Yes).
class MultipleRegisterTest : public MultipleDialogsTest {
 protected:
  // The answer must be queued before the link is opened, since opening it asks the question.
  // Clearing the presenter afterwards lets the tests count messages from zero.
  void SetUp() override {
    MultipleDialogsTest::SetUp();
    ui_.answerMessages({nbx::ui::kIdYes});
    ASSERT_TRUE(app_.OpenTrapLink());
    ui_.clear();
  }
  // A pending register request from the address, as the relay writes it.
  void PutRegisterRequest(unsigned index, const std::string& address) {
    // The index must name an unused entry, because the used count grows with each call. The entry
    // is zeroed before it is filled, so an address shorter than its field is followed by zero
    // bytes.
    TrapTable* table = GetTrapTable();
    TrapTableEntry& e = table->entries[index];
    ++table->header.usedCount;
    e = {};
    e.time = 1700000000;
    e.trap = kTrapRegisterRequest;
    std::memcpy(e.ipAddress, address.data(), std::min(address.size(), sizeof e.ipAddress));
    e.status = kTrapStatusPending;
  }
  CQuendalApp app_;
};

// One device stands for each reason to be left out: a waiting request, a finished registration,
// another model, keys from a smart card. Only "fresh" and "after" have none of these.
TEST_F(MultipleRegisterTest, PendingRequestsAndOtherModelsLeftOutAndATimeOutOf29Refused) {
  manager_->SetSecurized(1);
  Device("waiting", ModelZeph3, false, 0x0A000020);
  Device("fresh", ModelZeph2, false, 0x0A000021);
  Device("after", ModelZeph, false, 0x0A000022);
  Device("done", ModelZeph3, true, 0x0A000023);
  Device("morl", ModelMorl, false, 0x0A000024);
  Device("card", ModelZeph3, false, 0x0A000025)->SetSmartCardMode(1);
  PutRegisterRequest(7, "10.0.0.32");
  PutRegisterRequest(8, "10.0.0.99");

  QPointer<CMultipleRegisterDialog> d = OpenMultipleRegisterDialog(11, 0, nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ("Register ZEPH devices", d->GetWindowText());
  EXPECT_EQ("30", d->GetDlgItemText(nbx::sendingdlg::IDC_REGISTER_TIMEOUT));
  EXPECT_EQ((Names{"after", "fresh"}), Texts(d->AllList())) << "judged by their own requests only";
  t::click(d, nbx::sendingdlg::IDC_REGISTER_ONLY_NOT_REGISTERED);
  // Clearing the box brings back only "done"; the waiting request, the model and the smart card
  // still keep the others out.
  EXPECT_EQ((Names{"after", "done", "fresh"}), Texts(d->AllList()));

  Select(d->AllList(), {"fresh"});
  t::click(d, nbx::sendingdlg::IDC_REGISTER_ADD);
  // 29 is just below the lowest accepted value and 30 is that value. The refusal leaves the dialog
  // open with its selection, so the second OK needs no new pick.
  t::type(d, 1050, "29");
  t::click(d, nbx::ui::kIdOk);
  ASSERT_EQ(1u, ui_.messages().size());
  EXPECT_EQ("Please enter an integer between 30 and 1000.", ui_.messages()[0].text) << "the range message";
  EXPECT_EQ(0, g_received.calls) << "no registration started";
  t::type(d, 1050, "30");
  t::click(d, nbx::ui::kIdOk);
  EXPECT_EQ(1, g_received.calls);
  EXPECT_EQ(PollRegisterZeph, g_received.operation);
  EXPECT_EQ(0, g_received.interrogateFirst);
  EXPECT_EQ(30u, g_received.timeout);
  EXPECT_EQ((Names{"fresh"}), g_received.devices);
  const std::string journal = Journal();
  const std::size_t record = journal.find("Register ZEPHs ## 244 : DEVICEREMOTE : Level_I");
  ASSERT_NE(std::string::npos, record) << journal;
  EXPECT_NE(std::string::npos, journal.find("Acknowledgement timeout(seconds) : 30", record)) << journal;
  EXPECT_TRUE(t::waitFor([&] {
    QApplication::processEvents();
    return d.isNull();
  }));
}

TEST_F(MultipleRegisterTest, TitlesByKindAndForm) {
  const struct {
    int kind, retry;
    const char* title;
  } cases[] = {{3, 0, "Register Halvex(s)"},   {3, 1, "Retry register Halvex(s)"}, {11, 1, "Retry register ZEPH(s)"},
               {13, 0, "Register MORL devices"}, {13, 1, "Retry register MORLs"}};
  for (const auto& c : cases) {
    CMultipleRegisterDialog d(c.kind, c.retry, nullptr);
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(c.title, d.GetWindowText());
    // isHidden tells whether the check box itself was hidden. isVisible would be false in both
    // forms, as this dialog is created but never shown.
    EXPECT_EQ(c.retry != 0, t::control<QWidget>(&d, nbx::sendingdlg::IDC_REGISTER_ONLY_NOT_REGISTERED)->isHidden())
        << "the check box leaves the retry form";
  }
}

}  // namespace

namespace {

// The dialog is modal here, so the steps run inside runModal's callback and the run is checked
// after it returns. OK is pressed twice: with nothing selected it asks and stays open, with
// "fresh" selected it closes the dialog with the OK result.
TEST_F(MultipleRegisterTest, StartRestartSecurizationOffersTheDevicesWithoutRequestAndRunsOperationSix) {
  Device("waiting", ModelZeph3, false, 0x0A000020);
  Device("fresh", ModelZeph2, false, 0x0A000021);
  Device("done", ModelZeph3, true, 0x0A000023);
  PutRegisterRequest(7, "10.0.0.32");
  CStartRestartAdministrationSecurizationDialog d(0, nullptr);
  const int r = t::runModal(d, [&] {
    EXPECT_EQ("Start/Restart administration securization", d.GetWindowText());
    EXPECT_EQ((Names{"fresh"}), Texts(d.AllList())) << "only not registered, no request waiting";
    t::click(&d, nbx::sendingdlg::IDC_REGISTER_ONLY_NOT_REGISTERED);
    EXPECT_EQ((Names{"done", "fresh"}), Texts(d.AllList()));
    t::click(&d, nbx::ui::kIdOk);
    ASSERT_EQ(1u, ui_.messages().size());
    EXPECT_EQ("Please select at least one device.", ui_.messages()[0].text);
    EXPECT_TRUE(d.isVisible());
    Select(d.AllList(), {"fresh"});
    t::click(&d, nbx::sendingdlg::IDC_SECURIZATION_ADD);
    Select(d.AllList(), {"fresh"});
    t::click(&d, nbx::sendingdlg::IDC_SECURIZATION_ADD);
    EXPECT_EQ((Names{"fresh"}), Texts(d.SelectedList())) << "added once";
    EXPECT_TRUE(nbx::ui::renderToPng(&d, Artifact("start-restart-securization.png")));
    t::click(&d, nbx::ui::kIdOk);
  });
  EXPECT_EQ(nbx::ui::kIdOk, r);
  EXPECT_EQ(1, g_received.calls);
  EXPECT_EQ(PollSecurizationRestart, g_received.operation);
  EXPECT_EQ(0, g_received.interrogateFirst);
  // Compared with the manager's own settings, since this dialog is given no timeout by the test.
  EXPECT_EQ(manager_->GetAcknowledgementTimeout(), g_received.timeout);
  EXPECT_EQ(manager_->GetNumberOfAttempts(), g_received.attempts);
  EXPECT_EQ((Names{"fresh"}), g_received.devices);
}

// The retry form starts from the latest results. "waiting" has a result but also a pending
// request, and "other" has no result, which leaves "failed", offered even though it is registered.
TEST_F(MultipleRegisterTest, StartRestartRetryOffersTheFailedDevicesWhoseRequestIsGone) {
  TestDevice* waiting = Device("waiting", ModelZeph3, false, 0x0A000020);
  TestDevice* failed = Device("failed", ModelZeph3, true, 0x0A000021);
  Device("other", ModelZeph3, false, 0x0A000022);
  AddLatestResult(PollSecurizationRestart, waiting);
  AddLatestResult(PollSecurizationRestart, failed);
  PutRegisterRequest(7, "10.0.0.32");
  CStartRestartAdministrationSecurizationDialog d(1, nullptr);
  t::runModal(d, [&] {
    EXPECT_FALSE(d.IsDlgItemEnabled(1498));
    EXPECT_EQ((Names{"failed"}), Texts(d.AllList()));
    t::click(&d, nbx::ui::kIdCancel);
  });
  EXPECT_EQ(0, g_received.calls);
  // The results are kept outside the test's own objects, so they are cleared here and do not reach
  // a later test.
  ClearLatestResults(PollSecurizationRestart);
}

}  // namespace
