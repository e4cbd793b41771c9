// The polling before an action against simulated devices on loopback, with the keys on a
// software token; the version gate, the latest-results lists and the route records.
#include <QTimer>

#include <filesystem>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "document/classdisplays.h"
#include "document/classes.h"
#include "document/devicetasks.h"
#include "app/helpers.h"
#include "dialogs/invalidversions.h"
#include "sendingdlg/multipledlg.h"
#include "src/pollingresource.h"
#include "update_run.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "quendaltask/tasks.h"
#include "model/classlist.h"
#include "sending/builderhelpers.h"
#include "sending/cancelkeys.h"
#include "sending/host.h"
#include "sending/polling.h"
#include "sending/pollingkeys.h"
#include "sending/routes.h"
#include "sending/update.h"

using namespace sendtest;

namespace {

// Runs a polling operation against simulated devices and then checks rows, report lines, boxes and
// what each device received. The retry lists are reached through the free function GetRetryList
// and not held by the fixture, so they are emptied on both sides of each test; otherwise one
// test's failed devices could be found in the next one's list.
class PollingRun : public UpdateRun {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    // This comes after the base set-up, so whatever UpdateRun::SetUp leaves in the lists is gone
    // before the test body starts.
    for (int code = 1; code <= 17; ++code) GetRetryList(code).clear();
  }
  void TearDown() override {
    // Emptied before UpdateRun takes down its own state, the reverse of the order in SetUp.
    for (int code = 1; code <= 17; ++code) GetRetryList(code).clear();
    UpdateRun::TearDown();
  }

  // Runs the operation on the named devices, as a command does; the runner's result.
  int Run(int operation, int interrogateFirst, const std::vector<std::string>& names, unsigned timeout = 2,
          unsigned attempts = 1) {
    // The entries are raw allocations that the run reads through the request, so they have to live
    // until RunMultiDeviceTasks has returned. Looking devices up with at() makes a mistyped name
    // throw, where operator[] would quietly add a null device.
    SDeviceTaskEntryList entries;
    for (const std::string& n : names) entries.push_back(new SDeviceTaskEntry{devices.at(n), 0});
    // One request type serves all the operations started through this helper. Tests that must set
    // more fields, such as the date of a keys change, build their own request and don't call Run.
    SChangeKeysAtRequest request;
    InitDeviceTaskRequest(request, interrogateFirst, operation, timeout, attempts, &entries, 0);
    // The result is kept in a local because the entries can be freed only after the run, and
    // before the return.
    const int r = RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1);
    FreeDeviceTaskEntries(entries);
    return r;
  }

  // Counts over every box recorded since the last ui.clear(). A test with two runs has to clear in
  // between: the cancel question is expected once after the first run and twice after the second,
  // and without the clear the second count would be 3.
  unsigned BoxesWithId(unsigned id) {
    unsigned n = 0;
    for (const auto& m : ui.messages()) n += m.stringId == id ? 1 : 0;
    return n;
  }

  // Matches a fragment inside a single report line, so the expected text may leave out what
  // surrounds it, but a text spread over two lines is not found.
  bool ReportHas(const std::string& text) {
    for (const std::string& line : dialog->BuildReportLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<CZephDevice*> Listed(int op) { return LatestResults(op); }
};

// String order agrees with version order only because each part is padded to two digits:
// "04.01.22" sorts before "04.01.23", while an unpadded "4.6.1" would sort after both. An empty
// version sorts before any other, so it is adequate just where the operation has an empty minimum,
// as for PollPolling. For PollExternalDevices the package raises the minimum: 06.01.05 is enough
// for package 1 and too old for package 2.
TEST(PollingGate, MinimumVersionsInPlainStringOrder) {
  struct Case {
    int op;
    int package;
    const char* version;
    bool adequate;
  } cases[] = {
      {PollChangeSystemKeys, 0, "02.04.00", true},  {PollChangeSystemKeys, 0, "02.03.99", false},
      {PollChangeBaseKeys, 0, "04.01.23", true},    {PollChangeBaseKeys, 0, "04.01.22", false},
      {PollFrontEndUpdate, 0, "04.06.00", false},   {PollFrontEndAfterExchange, 0, "04.06.01", true},
      {PollUpdateAt, 0, "10.00.00", true},          {PollCancelUpdateAt, 0, "", false},
      {PollApplyRoutes, 0, "04.02.10", true},       {PollApplyRoutes, 0, "04.02.09", false},
      {PollOcspCertificates, 0, "06.01.10", true},  {PollSnatByDscp, 0, "06.01.10", false},
      {PollExternalDevices, 1, "06.01.05", true},   {PollExternalDevices, 2, "06.01.05", false},
      {PollExternalDevices, 2, "06.01.09", true},   {PollPolling, 0, "", true},
      {PollGetVersion, 0, "00.00.00", true},        {PollRegisterZeph, 0, "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsVersionAdequate(c.version, PollingMinimumVersion(c.op, c.package)), c.adequate)
        << c.op << " " << c.version << " package " << c.package;
}

// Checks the byte layout of a route record and the rule that reads a route's fate from the
// device's status words.
TEST(PollingRoutes, RecordsAndStatusWords) {
  CNetworkRoute route;
  route.fields[kRouteDestination] = 0x0A000000;
  route.fields[kRouteGateway] = 0x0A0000FE;
  route.fields[kRouteNetmask] = 0xFFFFFF00;
  route.fields[kRouteInterface] = 3;
  route.fields[kRouteError] = 7;  // never sent
  // The words go out low byte first, in the order destination, netmask, gateway, interface, which
  // is not the order in which the fields are set above. Destination 0x0A000000 becomes 00 00 00 0A
  // and gateway 0x0A0000FE becomes FE 00 00 0A. The initializer zeroes the remaining bytes, so the
  // error value 7 would show up as a mismatch if it were written.
  const char expected[24] = {0, 0, 0, 0x0A, 0, '\xFF', '\xFF', '\xFF', '\xFE', 0, 0, 0x0A, 3};
  // The length is passed explicitly because the record begins with a zero byte, at which a plain C
  // string would end.
  EXPECT_EQ(FormatRouteRecord(route), std::string(expected, 24));
  // The first word is non-zero on purpose: only the fifth word, bytes 16 to 19, decides, and here
  // it is zero, so the route counts as applied.
  const unsigned char applied[20] = {1, 2, 3, 4};
  unsigned char refused[24] = {};
  refused[19] = 1;  // the fifth word's high byte
  EXPECT_TRUE(IsRouteApplied(applied, 20));
  EXPECT_FALSE(IsRouteApplied(refused, 24));
  EXPECT_FALSE(IsRouteApplied(applied, 19));  // too short for five words
  EXPECT_FALSE(IsRouteApplied(nullptr, 0));
}

// A document must not ask to be saved when nothing in it changed. Each step therefore starts from
// a modified flag of 0 and checks whether that step alone raised it.
TEST_F(PollingRun, LatestResultsListsChangeTheDocumentOnlyWhenTheyChange) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("zeph-a", "127.0.0.2");
  CZephDevice* b = AddDevice("zeph-b", "127.0.0.3");
  // Put back to 0 after the devices were added, so that the next check speaks for
  // ClearLatestResults only.
  doc->SetModifiedFlag(0);
  ClearLatestResults(PollPolling);  // empty: left alone
  EXPECT_FALSE(doc->IsModified());
  AddLatestResult(PollPolling, a);
  EXPECT_TRUE(doc->IsModified());
  doc->SetModifiedFlag(0);
  AddLatestResult(PollPolling, a);  // already there
  RemoveLatestResult(PollPolling, b);  // not there
  RemoveLatestResult(PollPolling, nullptr);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(Listed(PollPolling), (std::vector<CZephDevice*>{a}));
  // Operations 7 and 8 share one list.
  AddLatestResult(PollFrontEndAfterExchange, b);
  // Added under one operation and found under the other, then cleared under the second and gone
  // from the first: both directions of the sharing are checked.
  EXPECT_TRUE(IsLatestResult(PollFrontEndUpdate, b));
  ClearLatestResults(PollFrontEndUpdate);
  EXPECT_TRUE(Listed(PollFrontEndAfterExchange).empty());
  doc->SetModifiedFlag(0);
  RemoveLatestResult(PollPolling, a);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(Listed(PollPolling).empty());
}

// Runs all the description forms at once, one device for each. A device whose version cannot be
// decoded still answered, so its row is Completed with an empty version; only silence makes a
// failure.
TEST_F(PollingRun, GetVersionDecodesEachDescriptionLengthAndShowsItInTheStateColumn) {
  ASSERT_TRUE(OpenCard());
  struct Case {
    const char* name;
    const char* address;
    std::string settings;
    const char* version;
    const char* model;
  } cases[] = {
      {"pairs", "127.0.0.2", "version = 04.02.10\n", "04.02.10", ""},
      {"digits", "127.0.0.3", "version = 4.6.1\n", "04.06.01", ""},
      {"len45", "127.0.0.4", "version = 04.05.03\nversion_length = 45\n", "04.05.03", ""},
      {"len46", "127.0.0.5", "version = 04.05.03\nversion_length = 46\n", "", ""},
      {"len90", "127.0.0.6", "version = 04.05.03\nversion_length = 90\nupgrade_model = 2\n", "", ""},
      {"len91", "127.0.0.7", "version = 06.01.02\nversion_length = 91\nupgrade_model = 2\n", "06.01.02", "ZEPH3_300"},
      {"len250", "127.0.0.8", "version = 06.01.02\nversion_length = 250\nupgrade_model = 3\n", "05.04.01",
       "ZEPH3_600"},
  };
  // The simulated devices and the names are filled in the same loop as the document's devices, so
  // the three stay in step with the table. The second field is left empty here because the version
  // is given in the settings text.
  std::vector<SimDevice> sims;
  std::vector<std::string> names;
  for (const Case& c : cases) {
    AddDevice(c.name, c.address);
    sims.push_back({c.address, "", c.settings});
    names.push_back(c.name);
  }
  // Kept out of the table because it has no version to compare; it is the one device expected
  // among the failed ones, next to the seven successes from the table.
  AddDevice("quiet", "127.0.0.9");
  sims.push_back({"127.0.0.9", "04.02.10", "silent = 1\n"});
  names.push_back("quiet");
  StartSim(sims);
  EXPECT_EQ(Run(PollGetVersion, 0, names), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(RowState(c.name), kTaskStateCompleted) << c.name;
    // The stored text is the padded form, so "4.6.1" is kept as "04.06.01" and can be compared in
    // string order by the version gate. Length 45 still yields the version and 46 yields none; 90
    // yields nothing and 91 both version and model. At length 250 the expected version is
    // 05.04.01, not the 06.01.02 in the settings.
    EXPECT_EQ(devices[c.name]->GetSoftwareVersion(), c.version) << c.name;
    EXPECT_EQ(devices[c.name]->GetUpgradeModelName(), c.model) << c.name;
    // For the descriptions without a usable version the label is expected to be empty as well, not
    // some text for the completed state.
    EXPECT_EQ(RowStateLabel(c.name), c.version) << c.name;
  }
  EXPECT_EQ(RowState("quiet"), kTaskStateTimeout);
  EXPECT_EQ(SucceededDevices.size(), std::size(cases));
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{devices["quiet"]}));
  EXPECT_EQ(Listed(PollGetVersion), (std::vector<CZephDevice*>{devices["quiet"]}));
  EXPECT_TRUE(ui.messages().empty());
}

// Tells the two kinds of failure apart: a device that stays silent ends as Timeout, one that
// answers with a refusal ends as Down. Both go on the latest-results list, and the second run
// shows how a device leaves it.
TEST_F(PollingRun, PollingMarksAnsweringDevicesOperationalAndRetriesOnlyTheOthers) {
  ASSERT_TRUE(OpenCard());
  AddDevice("up", "127.0.0.2");
  AddDevice("aes", "127.0.0.3", ModelZeph3, nullptr, true);
  AddDevice("down", "127.0.0.4");
  AddDevice("unkeyed", "127.0.0.5");
  // The simulated device holds another base key: it refuses the request.
  StartSim({{"127.0.0.2"},
            {"127.0.0.3"},
            {"127.0.0.4", "04.02.10", "silent = 1\n"},
            {"127.0.0.5", "04.02.10", "des3 = " + std::string(48, '5') + "\n"}});
  EXPECT_EQ(Run(PollPolling, 0, {"up", "aes", "down", "unkeyed"}), 1);
  EXPECT_EQ(RowState("up"), kTaskStateOperational);
  EXPECT_EQ(RowState("aes"), kTaskStateOperational);
  EXPECT_EQ(RowState("down"), kTaskStateTimeout);
  EXPECT_EQ(RowState("unkeyed"), kTaskStateDown);
  EXPECT_TRUE(ReportHas("Fail on response of device \"unkeyed\"."));
  std::vector<CZephDevice*> listed = Listed(PollPolling);  // in the order of the answers
  // Sorting by pointer value has no meaning of its own; it gives both vectors the same order so
  // that they can be compared as sets.
  std::sort(listed.begin(), listed.end());
  std::vector<CZephDevice*> failed = {devices["down"], devices["unkeyed"]};
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(listed, failed);
  EXPECT_TRUE(ReportHas("Timeout on response of device \"down\""));

  // The next run starts with an empty list and takes the device off once it answers.
  sim = nbx::test::Child();
  // Removed before the next StartSim, so that sim.log holds nothing from the first set of devices.
  std::remove(home.path("sim.log").c_str());
  StartSim({{"127.0.0.4"}});
  EXPECT_EQ(Run(PollPolling, 0, {"down"}), 1);
  EXPECT_EQ(RowState("down"), kTaskStateOperational);
  // The first run left "down" and "unkeyed" on this list. "unkeyed" takes no part in the second
  // run, so an empty list shows that the run cleared it at the start and did not merely take off
  // the device that answered.
  EXPECT_TRUE(Listed(PollPolling).empty());
  EXPECT_EQ(SucceededDevices, (std::list<CVpnDevice*>{devices["down"]}));
  EXPECT_TRUE(FailedDevices.empty());
}

// With one device in the run and no version from it, nobody is left to go on with, so the run
// returns 0 without asking. The device still counts as failed and stays listed for a retry, unlike
// the refusal in the next test, which clears the list.
TEST_F(PollingRun, ASingleSilentDeviceEndsTheVersionPhaseWithoutAQuestion) {
  ASSERT_TRUE(OpenCard());
  AddDevice("quiet", "127.0.0.2");
  StartSim({{"127.0.0.2", "04.02.10", "silent = 1\n"}});
  EXPECT_EQ(Run(PollApplyRoutes, 1, {"quiet"}), 0);
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(RowState("quiet"), kTaskStateTimeout);
  EXPECT_EQ(Listed(PollApplyRoutes), (std::vector<CZephDevice*>{devices["quiet"]}));
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{devices["quiet"]}));
}

TEST_F(PollingRun, SilentAndOldDevicesAreAskedAboutThenShownDownInTheRequestsPhase) {
  ASSERT_TRUE(OpenCard());
  AddDevice("new", "127.0.0.2");
  AddDevice("old", "127.0.0.3");
  AddDevice("quiet", "127.0.0.4");
  // One device on the accepted version, one just under it and one that never gives a version, so
  // the run has to ask about two different reasons.
  StartSim({{"127.0.0.2", "04.06.01"}, {"127.0.0.3", "04.06.00"}, {"127.0.0.4", "04.06.01", "silent = 1\n"}});
  // Refused at the first question: nothing is sent and the list is cleared.
  ui.answerMessages({nbx::ui::kIdNo});
  // The 0 tells the caller that the run ended before its requests phase. One answer was queued and
  // one box is counted, so the second question is not reached after a No.
  EXPECT_EQ(Run(PollCancelUpdateAt, 1, {"new", "old", "quiet"}), 0);
  EXPECT_EQ(BoxesWithId(nbx::polling::IDS_POLL_CANCEL_AT_QUESTION), 1u);
  EXPECT_TRUE(Listed(PollCancelUpdateAt).empty());
  EXPECT_EQ(devices["new"]->GetSoftwareVersion(), "");  // stored only after the phase
  auto got = ReadReceived();
  // The device did answer the version query, yet nothing is recorded for it: version queries don't
  // appear in what ReadReceived returns here. An empty record therefore means that no request of
  // the operation itself was taken.
  EXPECT_TRUE(got["127.0.0.2"].empty());

  // Yes twice: the old and the silent device are Down rows, the new one gets its request.
  ui.clear();
  // One Yes for the silent device and one for the old device, each with its own question under the
  // same string id.
  ui.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdYes});
  // Sets the flag, saves it into the deferred copy and lowers the live flag again. That leaves
  // live 0 and deferred 1, so the 1 read after the run can only have come from the deferred copy.
  devices["new"]->SetUpdateNeededFirst(1);
  devices["new"]->SaveDeferredFlags();
  devices["new"]->SetUpdateNeededFirst(0);
  EXPECT_EQ(Run(PollCancelUpdateAt, 1, {"new", "old", "quiet"}), 1);
  EXPECT_EQ(BoxesWithId(nbx::polling::IDS_POLL_CANCEL_AT_QUESTION), 2u);
  EXPECT_EQ(RowState("new"), kTaskStateCompleted);
  EXPECT_EQ(RowState("old"), kTaskStateDown);
  EXPECT_EQ(RowState("quiet"), kTaskStateDown);
  EXPECT_EQ(devices["new"]->GetSoftwareVersion(), "04.06.01");
  EXPECT_EQ(devices["old"]->GetSoftwareVersion(), "04.06.00");
  EXPECT_EQ(devices["new"]->IsUpdateNeededFirst(), 1);  // its deferred flags came back
  EXPECT_EQ(SucceededDevices, (std::list<CVpnDevice*>{devices["new"]}));
  // The lists compare in order: the silent device comes before the old one, although the run was
  // given "old" first.
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{devices["quiet"], devices["old"]}));
  EXPECT_TRUE(Listed(PollCancelUpdateAt).empty());  // cleared again after the run
  got = ReadReceived();
  // Two leading values come before the operation's own: 128.16.0 with six bytes, 128.17.0, then
  // the word "cancel". The other requests that change a device's keys or schedule in these tests
  // start with the same pair.
  ASSERT_EQ(got["127.0.0.2"].size(), 3u);
  EXPECT_EQ(got["127.0.0.2"][0].oid, "128.16.0");
  EXPECT_EQ(got["127.0.0.2"][0].bytes.size(), 6u);
  EXPECT_EQ(got["127.0.0.2"][1].oid, "128.17.0");
  EXPECT_EQ(got["127.0.0.2"][2].oid, "128.90.10.0");
  EXPECT_EQ(got["127.0.0.2"][2].bytes, "cancel");
  EXPECT_TRUE(got["127.0.0.3"].empty());
}

// One refused route does not make the device a failure: the row says to see the messages, the
// pending flag drops and the device is among the succeeded ones. A device without routes completes
// too.
TEST_F(PollingRun, RoutesGoOutAsRecordsAndTheStatusTellsWhichWereNotApplied) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("routed", "127.0.0.2");
  AddDevice("bare", "127.0.0.3");
  // The destinations differ in the third octet, 0x0A000000, 0x0A000100 and 0x0A000200, and the
  // interface numbers differ too, so a record sent twice or out of order would not match.
  for (std::uint32_t i = 0; i < 3; ++i) {
    CNetworkRoute r;
    r.fields[kRouteDestination] = 0x0A000000 + (i << 8);
    r.fields[kRouteGateway] = 0x7F000001;
    r.fields[kRouteNetmask] = 0xFFFFFF00;
    r.fields[kRouteInterface] = i;
    a->GetRoutes().push_back(r);
  }
  a->SetRoutesPending(1);
  StartSim({{"127.0.0.2", "04.02.10", "routes_not_applied = 2\n"}, {"127.0.0.3"}});
  EXPECT_EQ(Run(PollApplyRoutes, 1, {"routed", "bare"}), 1);
  EXPECT_EQ(RowState("routed"), kTaskStateCompletedSeeMessages);
  // The count reported is 1, so the 2 in the device's settings picks out a route and is not a
  // number of routes.
  EXPECT_TRUE(ReportHas("1 route(s) out of 3 could not be applied."));
  EXPECT_EQ(RowState("bare"), kTaskStateCompleted);
  EXPECT_EQ(a->AreRoutesPending(), 0);
  EXPECT_EQ(SucceededDevices.size(), 2u);
  auto got = ReadReceived()["127.0.0.2"];
  // Three records between an opening value of 1 and a closing value of 2, hence five. Both of
  // those are four bytes, low byte first, and are built with an explicit length because of their
  // zero bytes.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].oid, "128.90.6.1.0");
  EXPECT_EQ(got[0].bytes, std::string("\x01\0\0\0", 4));
  for (std::size_t i = 0; i < 3; ++i) {
    // The table index sent to the device starts at 1 while the vector starts at 0, so route i goes
    // out under i + 1.
    EXPECT_EQ(got[1 + i].oid, "128.90.6.5.1.2." + std::to_string(i + 1));
    EXPECT_EQ(got[1 + i].bytes, FormatRouteRecord(a->GetRoutes()[i]));
  }
  EXPECT_EQ(got[4].bytes, std::string("\x02\0\0\0", 4));
}

// Stopping the run is not the same as running out of time: the rows become Cancelled, not Timeout,
// and the devices still count as failed. The run itself returns 1.
TEST_F(PollingRun, StopDuringTheRequestsCancelsTheWaitingRows) {
  ASSERT_TRUE(OpenCard());
  AddDevice("slow-a", "127.0.0.2");
  AddDevice("slow-b", "127.0.0.3");
  StartSim({{"127.0.0.2", "04.02.10", "silent = 1\n"}, {"127.0.0.3", "04.02.10", "silent = 1\n"}});
  // The timer has to fire while Run is still waiting, which needs events to be handled during the
  // run. The 60-second timeout is far beyond the 1.5 seconds, so no row can time out first.
  QTimer::singleShot(1500, [this] { dialog->OnStop(); });
  EXPECT_EQ(Run(PollPolling, 0, {"slow-a", "slow-b"}, 60, 1), 1);
  EXPECT_EQ(RowState("slow-a"), kTaskStateCancelled);
  EXPECT_EQ(RowState("slow-b"), kTaskStateCancelled);
  EXPECT_TRUE(ReportHas("Request to device \"slow-a\" aborted."));
  EXPECT_EQ(FailedDevices.size(), 2u);
}

// Compares each predicate on the same version for a Zeph and a Halvex device. The OrHalvex forms
// hold for a Halvex even with an empty version, the upper-bound and range forms do not hold for
// it, and IsAtLeast020000 goes by the version alone. Most rows sit on a threshold or one step
// beside it, so a wrong comparison operator shows.
TEST_F(PollingRun, VersionPredicatesByThresholdAndHalvex) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* zeph = AddDevice("zeph", "127.0.0.2");
  CZephDevice* halvex = AddDevice("halvex", "127.0.0.3", ModelHalvex);
  using P = int (CVpnInterrogationsBeforeUpdate::*)() const;
  struct Case {
    const char* name;
    P predicate;
    const char* version;
    int zeph, halvex;
  } cases[] = {
      {"040210 empty", &CVpnInterrogationsBeforeUpdate::IsAtLeast040210OrHalvex, "", 0, 1},
      {"040210 at", &CVpnInterrogationsBeforeUpdate::IsAtLeast040210OrHalvex, "04.02.10", 1, 1},
      {"below 040210 at", &CVpnInterrogationsBeforeUpdate::IsBelow040210, "04.02.10", 0, 0},
      {"below 040210 under", &CVpnInterrogationsBeforeUpdate::IsBelow040210, "04.02.09", 1, 0},
      {"at most 040301", &CVpnInterrogationsBeforeUpdate::IsAtMost040301, "04.03.01", 1, 0},
      {"040301 at", &CVpnInterrogationsBeforeUpdate::IsAtLeast040301OrHalvex, "04.03.01", 1, 1},
      {"below 040301 at", &CVpnInterrogationsBeforeUpdate::IsBelow040301, "04.03.01", 0, 0},
      {"between top", &CVpnInterrogationsBeforeUpdate::IsBetween020400And020503, "02.05.03", 1, 0},
      {"between above", &CVpnInterrogationsBeforeUpdate::IsBetween020400And020503, "02.05.04", 0, 0},
      {"between bottom", &CVpnInterrogationsBeforeUpdate::IsBetween020400And020503, "02.04.00", 1, 0},
      {"020000 plain", &CVpnInterrogationsBeforeUpdate::IsAtLeast020000, "01.09.99", 0, 0},
      {"020000 plain at", &CVpnInterrogationsBeforeUpdate::IsAtLeast020000, "02.00.00", 1, 1},
      {"020000 or halvex", &CVpnInterrogationsBeforeUpdate::IsAtLeast020000OrHalvex, "01.00.00", 0, 1},
      {"from 020000 below 040210", &CVpnInterrogationsBeforeUpdate::IsFrom020000Below040210, "04.02.09", 1, 0},
      {"from 020000 below 040210 at", &CVpnInterrogationsBeforeUpdate::IsFrom020000Below040210, "04.02.10", 0, 0},
      {"020400", &CVpnInterrogationsBeforeUpdate::IsAtLeast020400OrHalvex, "02.03.99", 0, 1},
      {"020502", &CVpnInterrogationsBeforeUpdate::IsAtLeast020502OrHalvex, "02.05.02", 1, 1},
      {"030200", &CVpnInterrogationsBeforeUpdate::IsAtLeast030200OrHalvex, "03.01.99", 0, 1},
      {"040601", &CVpnInterrogationsBeforeUpdate::IsAtLeast040601OrHalvex, "04.06.00", 0, 1},
      {"040701", &CVpnInterrogationsBeforeUpdate::IsAtLeast040701OrHalvex, "04.07.01", 1, 1},
      {"halvex 060110", &CVpnInterrogationsBeforeUpdate::IsHalvexAtLeast060110, "06.01.10", 0, 1},
      {"halvex 060110 under", &CVpnInterrogationsBeforeUpdate::IsHalvexAtLeast060110, "06.01.09", 0, 0},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no version carries over from the row before.
    CVpnInterrogationsBeforeUpdate z(zeph, nullptr, nullptr), h(halvex, nullptr, nullptr);
    z.SetVersion(c.version);
    h.SetVersion(c.version);
    // Both sides are reduced to a truth value because the predicates return int, and a non-zero
    // result other than 1 would be just as right.
    EXPECT_EQ((z.*c.predicate)() != 0, c.zeph != 0) << c.name;
    EXPECT_EQ((h.*c.predicate)() != 0, c.halvex != 0) << c.name;
  }
  struct FailOver {
    int kind;
    const char* version;
    int zeph, halvex;
  } failOver[] = {{1, "04.08.00", 0, 0}, {1, "04.08.01", 1, 1}, {2, "05.04.00", 0, 1}, {2, "05.04.01", 1, 1}};
  // For kind 1 both models need 04.08.01. For kind 2 the Zeph needs 05.04.01 while the Halvex
  // already passes with 05.04.00.
  for (const FailOver& c : failOver) {
    CVpnInterrogationsBeforeUpdate z(zeph, nullptr, nullptr), h(halvex, nullptr, nullptr);
    z.SetVersion(c.version);
    h.SetVersion(c.version);
    EXPECT_EQ(z.IsAtLeastForFailOver(c.kind) != 0, c.zeph != 0) << c.kind << " " << c.version;
    EXPECT_EQ(h.IsAtLeastForFailOver(c.kind) != 0, c.halvex != 0) << c.kind << " " << c.version;
  }
}

// Covers the values the helpers give when there is nothing to read: no Quil group gives 0 and a
// class without a port group gives an empty mask. A null device is accepted and has no local
// manager behind it.
TEST_F(PollingRun, BuilderHelpersReadPortGroupsQuilGroupsPortsAndTheLocalManager) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* zeph = AddDevice("zeph", "127.0.0.2");
  CVpnClassList& list = doc->GetClassList();
  EXPECT_EQ(GetQuilGroupCount(list, zeph), 0u);
  auto* entry = new CVpnClass;
  list.Add(zeph, entry);
  EXPECT_EQ(GetEntryPortGroupMask(list, entry), 0u);  // no port group
  // The local manager directly behind the inner device, two levels below the outer one.
  EXPECT_FALSE(HasLocalManagerBehind(zeph));
  CZephDevice* outer = AddDevice("outer", "127.0.0.3");
  CZephDevice* inner = AddDevice("inner", "127.0.0.4", ModelZeph3, ItemOf(outer));
  CVpnBaseManager* local = GetLocalManager(1);
  ASSERT_NE(local, nullptr);
  // Placed as a child of the inner device only. The outer device has it two levels down and is
  // expected to say no, so the helper looks at direct children and does not walk the tree.
  ItemOf(inner)->AddChild(local);
  EXPECT_TRUE(HasLocalManagerBehind(inner));
  EXPECT_FALSE(HasLocalManagerBehind(outer));
  EXPECT_FALSE(HasLocalManagerBehind(nullptr));

}

// The version read in the first phase selects the record format: below 04.01.23 the short record
// under 128.90.2.1.2, from 04.01.23 the long one under 128.90.4.1.2. The date follows as the last
// value for each device that has keys to change.
TEST_F(PollingRun, ChangeOfSystemsKeysSendsOneKeyRecordPerClassByAnsweredVersion) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* peer = AddDevice("peer", "127.0.0.9");
  CZephDevice* old = AddDevice("old", "127.0.0.2");
  CZephDevice* fresh = AddDevice("fresh", "127.0.0.3");
  AddDevice("bare", "127.0.0.4");
  CVpnClassList& list = doc->GetClassList();
  auto cipher = [&](std::uint32_t address) {
    auto* c = new CVpnClass;
    c->address = address;
    c->security = 3;
    // The class points at the peer's own key objects, so the peer must stay in the document for
    // the whole run. It has no simulated device because it takes no part in the run and only lends
    // its keys.
    c->kd = &peer->GetKd();
    c->ka = &peer->GetKa();
    return c;
  };
  auto* forward = new CVpnClass;
  forward->security = 1;  // no keys
  list.Add(old, cipher(0x0A000001));
  list.Add(fresh, forward);
  list.Add(fresh, cipher(0x0A000001));
  list.Add(fresh, cipher(0x0A000002));
  StartSim({{"127.0.0.2", "04.01.22"}, {"127.0.0.3", "04.01.23"}, {"127.0.0.4", "04.01.23"}});

  SDeviceTaskEntryList entries;
  for (const char* n : {"old", "fresh", "bare"}) entries.push_back(new SDeviceTaskEntry{devices.at(n), 0});
  SChangeKeysAtRequest request;
  InitDeviceTaskRequest(request, 1, PollChangeSystemKeys, 2, 1, &entries, 0);
  // Exactly twelve characters are copied, without a terminator, and the same twelve are expected
  // as the last value on each device. Date and class store are set after InitDeviceTaskRequest, so
  // the initialisation cannot overwrite them.
  std::memcpy(request.date, "202701011200", 12);
  request.classStore = &list;
  EXPECT_EQ(RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1), 1);
  FreeDeviceTaskEntries(entries);

  EXPECT_EQ(RowState("old"), kTaskStateCompleted);
  EXPECT_EQ(RowState("fresh"), kTaskStateCompleted);
  // A device with no class to re-key is neither sent to nor counted as succeeded; the reason is in
  // the report.
  EXPECT_EQ(RowState("bare"), kTaskStateCancelled);
  EXPECT_TRUE(ReportHas("No keys to change on device \"bare\""));
  EXPECT_EQ(SucceededDevices, (std::list<CVpnDevice*>{old, fresh}));
  auto got = ReadReceived();
  const auto& o = got["127.0.0.2"];
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].oid, "128.16.0");
  EXPECT_EQ(o[1].oid, "128.17.0");
  EXPECT_EQ(o[2].oid, "128.90.2.1.2.1");
  // Layout of the short record as checked below: the data key's name at offset 0, the wrapped key
  // in bytes 8 to 31, and the name of the second key at offset 32.
  ASSERT_EQ(o[2].bytes.size(), kShortKeyRecordSize);
  EXPECT_EQ(o[3].oid, "128.90.3.0");
  EXPECT_EQ(o[3].bytes, "202701011200");
  const std::string kdName = peer->GetKd().GetKdName(), kaName = peer->GetKa().GetKaName();
  EXPECT_EQ(o[2].bytes.substr(0, kdName.size()), kdName);
  EXPECT_EQ(o[2].bytes.substr(32, kaName.size()), kaName);
  EXPECT_NE(o[2].bytes.substr(8, 24), std::string(24, '\0'));  // the wrapped data key
  const auto& f = got["127.0.0.3"];
  // Three classes but two key records: the class without keys is skipped. It uses up no index
  // either, since the records are numbered 1 and 2 although it was added first. With the two
  // leading values and the date that makes five.
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[2].oid, "128.90.4.1.2.1");
  EXPECT_EQ(f[3].oid, "128.90.4.1.2.2");
  EXPECT_EQ(f[2].bytes.size(), kLongKeyRecordSize);
  // The AES key name takes eight bytes at offset 40, cut off when longer and filled with zero
  // bytes when shorter: a name of five characters would be followed by three zeros.
  EXPECT_EQ(f[2].bytes.substr(40, 8), peer->GetKd().GetAesKdName().substr(0, 8) +
                                          std::string(8 - std::min<std::size_t>(8, peer->GetKd().GetAesKdName().size()), '\0'));
  EXPECT_EQ(f[4].bytes, "202701011200");
  EXPECT_TRUE(got["127.0.0.4"].empty());
}

// Gives RunCancelChangeKeysAt the signature that CQuendalTasks::Execute expects; the number passed
// to Execute is not used.
unsigned CancelProc(CQuendalTasks* tasks, std::int32_t) { return RunCancelChangeKeysAt(tasks); }

// Starts with no device at all, which ends in a box, and then runs three that differ in outcome:
// one answers, one stays silent and one cannot be sent to.
TEST_F(PollingRun, CancellationOfKeysChangeSendsCancelToEveryConcernedDevice) {
  ASSERT_TRUE(OpenCard());
  {
    // The inner block destroys the tasks object before the results are checked and before the
    // second run creates its own on the same dialog.
    CQuendalTasks tasks(dialog.get());
    tasks.Execute(0, CancelProc);
  }
  EXPECT_EQ(BoxesWithId(nbx::polling::IDS_POLL_NO_CANCEL_DEVICE), 1u);  // nobody concerned
  ui.clear();

  CZephDevice* a = AddDevice("zeph-a", "127.0.0.2");
  CZephDevice* quiet = AddDevice("quiet", "127.0.0.3");
  CZephDevice* broken = AddDevice("broken", "127.0.0.4");
  // Its base key is gone from the card: its request cannot be sealed.
  CCryptoKey gone = broken->GetPrimaryBaseKey();
  // The key is destroyed on the token while the device still refers to it, so the failure appears
  // at the moment its request is built.
  app->SlotCryptoSession(slot)->Destroy(gone);
  StartSim({{"127.0.0.2"}, {"127.0.0.3", "04.02.10", "silent = 1\n"}, {"127.0.0.4"}});
  // A real date and a filled list are put in place first, so that the -1 and the empty list
  // checked afterwards are the work of the cancellation and not the state it started from.
  GetDocumentValues().changeKeysAtDate = 1800000000;
  AddLatestResult(PollChangeSystemKeys, a);
  {
    CQuendalTasks tasks(dialog.get());
    tasks.Execute(0, CancelProc);
  }
  EXPECT_EQ(RowState("zeph-a"), kTaskStateCompleted);
  EXPECT_EQ(RowState("quiet"), kTaskStateTimeout);
  EXPECT_EQ(RowState("broken"), kTaskStateFailed);
  EXPECT_TRUE(ReportHas("Keys change cancellation not sent to device \"broken\""));
  EXPECT_EQ(BoxesWithId(nbx::polling::IDS_POLL_SENDING_CRYPTO_ERROR), 1u);
  EXPECT_EQ(SucceededDevices, (std::list<CVpnDevice*>{a}));
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{quiet}));  // not the device never sent
  // The window and the counter are shared state that must be back at null and 0 once the
  // cancellation has ended, whatever the outcome for the single devices.
  EXPECT_EQ(GetCancelChangeKeysAtWindow(), nullptr);
  EXPECT_EQ(GetCancelChangeKeysAtCount(), 0u);
  EXPECT_EQ(GetDocumentValues().changeKeysAtDate, -1);
  EXPECT_TRUE(Listed(PollChangeSystemKeys).empty());
  auto got = ReadReceived()["127.0.0.2"];
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].oid, "128.16.0");
  EXPECT_EQ(got[1].oid, "128.17.0");
  EXPECT_EQ(got[2].oid, "128.90.3.0");
  EXPECT_EQ(got[2].bytes, "cancel");
}

// Three outcomes in one run: a device that takes its new key, one left out by the version gate and
// one whose change cannot be prepared. The last two are listed for a retry; the first is not.
TEST_F(PollingRun, BaseKeyChangeInstallsTheNewKeyThatTheDeviceThenAnswersWith) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("zeph-a", "127.0.0.2");
  AddDevice("old", "127.0.0.3");
  CZephDevice* broken = AddDevice("broken", "127.0.0.4");
  StartSim({{"127.0.0.2", "04.01.23"}, {"127.0.0.3", "04.01.22"}, {"127.0.0.4", "04.01.23"}});
  // Copied before the run, since the device holds a different key afterwards and the old handle
  // would no longer be there to compare with.
  const CCryptoKey before = a->GetPrimaryBaseKey();
  // 699: go on without the old device.
  ui.onMessage([&](const nbx::ui::MessageRequest& m) {
    // Once its version was read, the broken device's base key goes: its change cannot be prepared.
    if (m.stringId == nbx::polling::IDS_POLL_BASE_QUESTION) {
      CCryptoKey gone = broken->GetPrimaryBaseKey();
      app->SlotCryptoSession(slot)->Destroy(gone);
    }
    return nbx::ui::kIdYes;
  });
  EXPECT_EQ(Run(PollChangeBaseKeys, 1, {"zeph-a", "old", "broken"}), 1);
  EXPECT_EQ(RowState("broken"), kTaskStateFailed);
  EXPECT_TRUE(ReportHas("Error while initializing device \"broken\" base key change."));
  EXPECT_TRUE(IsLatestResult(PollChangeBaseKeys, broken));
  EXPECT_TRUE(std::find(FailedDevices.begin(), FailedDevices.end(), broken) != FailedDevices.end());
  EXPECT_EQ(BoxesWithId(nbx::polling::IDS_POLL_BASE_VERSION), 0u);
  EXPECT_EQ(BoxesWithId(nbx::polling::IDS_POLL_BASE_QUESTION), 1u);
  EXPECT_EQ(RowState("zeph-a"), kTaskStateCompleted);
  EXPECT_EQ(RowState("old"), kTaskStateDown);
  // A new handle shows only that the document's side changed. That the device agrees is shown by
  // the polling run that ends this test, which it has to answer under the new key.
  EXPECT_NE(a->GetPrimaryBaseKey().GetHandle(), before.GetHandle());
  EXPECT_TRUE(IsLatestResult(PollChangeBaseKeys, devices["old"]));
  EXPECT_FALSE(IsLatestResult(PollChangeBaseKeys, a));
  // The device took the new key: a polling run under it is answered.
  EXPECT_EQ(Run(PollPolling, 0, {"zeph-a"}), 1);
  EXPECT_EQ(RowState("zeph-a"), kTaskStateOperational);
}

// For these operations the run returns 1 after the gate although no request went out. The hidden
// task list, not the result, tells this ending from a normal one.
TEST_F(PollingRun, PackageOperationsStopAfterTheGateWithTheTaskListHidden) {
  ASSERT_TRUE(OpenCard());
  COsmalDevice* h = AddPortedHalvex("halvex-a", 0x7F000002);
  ASSERT_NE(nullptr, h);
  StartSim({{"127.0.0.2", "06.01.05"}});
  EXPECT_EQ(0, GetPackageId(h)) << "no package attached";
  // A package whose level the test can change. The device shares the same object, so setting
  // version on it later is enough for GetPackageId to return 2, with no need to attach it again.
  struct Choice : CExternalPackage {
    std::string GetName() const override { return "pkg"; }
    int GetVersion() const override { return version; }
    int GetFullIpsecDrCompliant() const override { return 0; }
    std::string GetArchivePath() const override { return {}; }
    int version = 1;
  };
  auto package = std::make_shared<Choice>();
  h->SetAttachedPackage(package);
  EXPECT_EQ(1, GetPackageId(h));
  // Level 1 needs 06.01.01: the run ends after the gate, hides the task list and sends nothing.
  EXPECT_EQ(Run(PollExternalDevices, 1, {"halvex-a"}), 1);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_TRUE(ReadReceived()["127.0.0.2"].empty());
  EXPECT_FALSE(IsLatestResult(PollExternalDevices, h));
  // Level 2 needs 06.01.09: the device is asked about, and No ends the run with the list shown.
  package->version = 2;
  EXPECT_EQ(2, GetPackageId(h));
  ui.answerMessages({nbx::ui::kIdNo});
  EXPECT_EQ(Run(PollExternalDevices, 1, {"halvex-a"}), 0);
  EXPECT_EQ(BoxesWithId(nbx::polling::IDS_POLL_EXTERNAL_COMPATIBLE), 1u);
  // The previous run left the dialog hidden, so being visible here means that this run showed it
  // again.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(IsLatestResult(PollExternalDevices, h));
  // The other two operations stop after the gate the same way.
  for (int op : {PollOcspCertificates, PollSnatByDscp}) {
    ui.clear();
    ui.answerMessages({nbx::ui::kIdYes});
    EXPECT_EQ(Run(op, 1, {"halvex-a"}), 1) << op;
    EXPECT_FALSE(dialog->isVisible()) << op;
  }
  // Makes the device drop its share of the package, whose class is local to this test.
  h->SetAttachedPackage(nullptr);
}

// Records the devices the run would show.
struct RecordingSendingHost : CSendingHost {
  // Answers Ok at once, so the run goes on without a window. Names and versions are copied out
  // because the list is only at hand during the call.
  int ShowInvalidVersions(const CInvalidDevicesVersions& dialog) override {
    for (const CDeviceNameVersion& r : dialog.Records()) shown.emplace_back(r.name, r.version);
    return nbx::ui::kIdOk;
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

// Shows the console's dialog.
struct DialogSendingHost : CSendingHost {
  int ShowInvalidVersions(const CInvalidDevicesVersions& list) override { return ShowInvalidVersionsDialog(list); }
};

// Unlike the operations that ask and go on, a keys change is given up for all devices as soon as
// one is too old. The device with 02.04.00 would pass, yet nothing is sent to it and the run
// returns 0.
TEST_F(PollingRun, AnOldDeviceCancelsTheKeysChangeWithTheInvalidVersionsList) {
  ASSERT_TRUE(OpenCard());
  AddDevice("new", "127.0.0.2");
  AddDevice("old", "127.0.0.3");
  StartSim({{"127.0.0.2", "02.04.00"}, {"127.0.0.3", "02.03.09"}});
  RecordingSendingHost host;
  {
    // The host is replaced for this block only. It is declared before the scope and so outlives
    // it.
    ScopedSendingHost scope(host);
    EXPECT_EQ(Run(PollChangeSystemKeys, 1, {"new", "old"}), 0);
  }
  EXPECT_EQ(host.shown, (std::vector<std::pair<std::string, std::string>>{{"old", "02.03.09"}}));
  EXPECT_TRUE(ui.messages().empty());  // no question for this operation
  // The rows keep the verdict of the gate, Supported or Not supported, because no requests phase
  // follows to overwrite them. Only the old device is listed.
  EXPECT_EQ(RowState("old"), kTaskStateNotSupported);
  EXPECT_EQ(RowState("new"), kTaskStateSupported);
  EXPECT_EQ(Listed(PollChangeSystemKeys), (std::vector<CZephDevice*>{devices["old"]}));
  EXPECT_TRUE(ReadReceived()["127.0.0.2"].empty());
}

// The same cancellation as with the recording host, but through the real window. "new" meets the
// minimum and must be missing from the list, while the two older devices appear with the versions
// they reported.
TEST_F(PollingRun, TheInvalidVersionsWindowListsTheOldDevicesWithTheirVersions) {
  ASSERT_TRUE(OpenCard());
  AddDevice("new", "127.0.0.2");
  AddDevice("old", "127.0.0.3");
  AddDevice("older", "127.0.0.4");
  StartSim({{"127.0.0.2", "02.04.00"}, {"127.0.0.3", "02.03.09"}, {"127.0.0.4", "01.00.00"}});
  DialogSendingHost host;
  // Held in an optional so that it can be ended by hand right after the run, while the strings
  // filled by the window's step stay in reach for the checks.
  std::optional<ScopedSendingHost> scope(std::in_place, host);
  std::vector<std::vector<std::string>> rows;
  std::string title, caption;
  // Run blocks while the window is open, so the window is read from inside a step that driveModals
  // calls with it. All that is needed later is copied into locals there.
  const int r = nbx::test::driveModals([&] { return Run(PollChangeSystemKeys, 1, {"new", "old", "older"}); },
                                       {[&](QWidget* w) {
                                         auto* d = dynamic_cast<CInvalidDevicesVersionsDialog*>(w);
                                         ASSERT_NE(nullptr, d);
                                         for (int i = 0; i < d->m_list->GetItemCount(); ++i)
                                           rows.push_back({d->m_list->GetItemText(i, 0), d->m_list->GetItemText(i, 1)});
                                         caption = d->m_list->model()->headerData(0, Qt::Horizontal).toString().toStdString() +
                                                   "/" +
                                                   d->m_list->model()->headerData(1, Qt::Horizontal).toString().toStdString();
                                         title = w->windowTitle().toStdString();
                                         const std::string folder = nbx::test::buildDir() + "/artifacts/nbx_sending_tests";
                                         std::filesystem::create_directories(folder);
                                         EXPECT_TRUE(nbx::ui::renderToPng(w, folder + "/invalid-versions.png"));
                                         // Has to be the last step: it closes the window, and the
                                         // rows, headers and title are read from it.
                                         nbx::test::click(w, nbx::ui::kIdOk);
                                       }});
  scope.reset();
  EXPECT_EQ(r, 0);
  // The list follows the order the answers arrived in, which the simulated devices do not fix.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"old", "02.03.09"}, {"older", "01.00.00"}}));
  EXPECT_EQ(caption, "Device/Version");
  EXPECT_EQ(title, AppTitle());
  EXPECT_TRUE(ReadReceived()["127.0.0.2"].empty()) << "the operation was cancelled";
}

// The outer run stops at its question with one failed device already noted, and the answer handler
// starts a whole polling run before it replies. SucceededDevices and FailedDevices must afterwards
// still describe the outer run.
TEST_F(PollingRun, ARunInsideAnotherKeepsItsListsAndLeavesTheOuterRunsAsTheyWere) {
  ASSERT_TRUE(OpenCard());
  AddDevice("outer-ok", "127.0.0.2");
  CZephDevice* quiet = AddDevice("outer-quiet", "127.0.0.3");
  CZephDevice* inner = AddDevice("inner", "127.0.0.4");
  StartSim({{"127.0.0.2"}, {"127.0.0.3", "04.02.10", "silent = 1\n"}, {"127.0.0.4"}});
  // The inner run gets a dialog of its own, so its rows and report don't mix with those of the
  // outer run.
  CQuendalTasksDialog innerDialog(home.path("logs/"), "Inner");
  innerDialog.Create();
  // Declared outside the handler because its device lists are checked after both runs have ended.
  SDeviceTaskRequest innerRequest;
  std::list<CVpnDevice*> outerFailedBefore, outerFailedAfter;
  ui.onMessage([&](const nbx::ui::MessageRequest& m) {
    if (m.stringId != nbx::polling::IDS_POLL_ROUTES_QUESTION) return nbx::ui::kIdNo;
    // The outer run waits for this answer on its task thread: a run of its own starts there.
    outerFailedBefore = FailedDevices;
    SDeviceTaskEntryList entries{new SDeviceTaskEntry{inner, 0}};
    InitDeviceTaskRequest(innerRequest, 0, PollPolling, 2, 1, &entries, 0);
    // Started with 0 as the last argument, where the other runs in these tests pass 1. Its outcome
    // is read from innerRequest and not from the shared lists.
    RunMultiDeviceTasks(&innerDialog, doc.get(), &innerRequest, 0);
    FreeDeviceTaskEntries(entries);
    outerFailedAfter = FailedDevices;
    return nbx::ui::kIdYes;
  });
  SDeviceTaskEntryList entries;
  for (const char* n : {"outer-ok", "outer-quiet"}) entries.push_back(new SDeviceTaskEntry{devices.at(n), 0});
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 1, PollApplyRoutes, 2, 1, &entries, 0);
  EXPECT_EQ(RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1), 1);
  FreeDeviceTaskEntries(entries);
  // Not empty, which matters: with an empty list before the inner run, a cleared list after it
  // would go unnoticed.
  EXPECT_EQ(outerFailedBefore, (std::list<CVpnDevice*>{quiet}));
  EXPECT_EQ(outerFailedAfter, outerFailedBefore);
  EXPECT_EQ(innerRequest.completedDevices, (std::list<CVpnDevice*>{inner}));
  EXPECT_TRUE(innerRequest.failedDevices.empty());
  EXPECT_EQ(SucceededDevices, (std::list<CVpnDevice*>{devices["outer-ok"]}));
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{quiet}));
  // Once the outer run has ended, the shared list and the one in its own request name the same
  // devices.
  EXPECT_EQ(request.completedDevices, SucceededDevices);
}

// The run may return only when the device's record is closed, so a null context afterwards shows
// that nothing is still waiting for an answer.
TEST_F(PollingRun, UpdateAtHandsEachDeviceToItsDelegateThreadAndClosesItsRecordOnTheAnswer) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("zeph-a", "127.0.0.2");
  auto* forward = new CVpnClass;
  forward->address = 0x0A000000;
  forward->inverseMask = 0xFF;
  forward->security = 1;
  doc->GetClassList().Add(a, forward);
  StartSim({{"127.0.0.2", "04.06.01"}});
  // The date is read from the document's values and not from the request, so it has to be set
  // before the run.
  GetDocumentValues().updateAtDate = 1900000000;
  SDeviceTaskEntryList entries{new SDeviceTaskEntry{a, 0}};
  SUpdateAtRequest request;
  InitDeviceTaskRequest(request, 1, PollUpdateAt, 2, 1, &entries, 1);  // a retry: no class generation
  EXPECT_EQ(RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1), 1);
  FreeDeviceTaskEntries(entries);
  EXPECT_EQ(RowState("zeph-a"), kTaskStateCompleted);
  EXPECT_EQ(request.completedDevices, (std::list<CVpnDevice*>{a}));
  EXPECT_EQ(request.updateAtContext, nullptr);
  EXPECT_FALSE(ReadReceived()["127.0.0.2"].empty());  // its configuration for the date
  EXPECT_EQ(a->IsModified(), 0);  // its flags went to their deferred copies
  // With the argument 1 the deferred copy is asked for. Together with the check above it shows
  // that the change was moved there and not lost.
  EXPECT_EQ(a->IsModified(1), 1);
}

// Ctrl and Shift held, and the operator's answer to the class list.
struct HeldClassDisplays : CClassDisplays {
  // The operator's answer to the list: in the test below 1 sends and 2 cancels.
  int answer = 1;
  int shown = 0;
  void GetDisplayKeys(bool& ctrl, bool& shift) override { ctrl = shift = true; }
  int ShowClassList(CQuendalTasks*, CVpnClassList* list) override {
    // Counts a call only when there is a list with at least one security class in it, so the count
    // also proves that the operator was not shown an empty list.
    shown += list && GetSecurityClassCount(list) ? 1 : 0;
    return answer;
  }
};

TEST_F(PollingRun, CtrlAndShiftShowTheGeneratedClassesBeforeAnUpdateAt) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("zeph-a", "127.0.0.2");
  auto* forward = new CVpnClass;
  forward->address = 0x0A000000;
  forward->inverseMask = 0xFF;
  forward->security = 1;
  doc->GetClassList().Add(a, forward);
  StartSim({{"127.0.0.2", "04.06.01"}});
  HeldClassDisplays held;
  // The pointer is to a local object, so it must be set back to null before the test ends, as the
  // last line does.
  SetClassDisplays(&held);
  // Each call builds its own request and entries, so the second run carries nothing over from the
  // cancelled one.
  auto runUpdateAt = [&](int option) {
    SDeviceTaskEntryList entries{new SDeviceTaskEntry{a, 0}};
    SUpdateAtRequest request;
    InitDeviceTaskRequest(request, 1, PollUpdateAt, 2, 1, &entries, option);
    const int r = RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1);
    FreeDeviceTaskEntries(entries);
    return r;
  };
  // Cancel: nothing is sent and the schedule is withdrawn.
  held.answer = 2;
  a->SetUpdateNeededSecond(0);  // not modified: the classes are not generated again
  GetDocumentValues().updateAtDate = 1900000000;
  EXPECT_EQ(runUpdateAt(0), 0);
  EXPECT_EQ(held.shown, 1);
  // The value -1 stands for no schedule, the same as for the keys change date after its
  // cancellation. The date is therefore set again before the second run.
  EXPECT_EQ(GetDocumentValues().updateAtDate, -1);
  EXPECT_TRUE(ReadReceived()["127.0.0.2"].empty());
  // Send: the run goes on.
  held.answer = 1;
  GetDocumentValues().updateAtDate = 1900000000;
  EXPECT_EQ(runUpdateAt(1), 1);
  // The count goes from 1 to 2, so the list is shown again for the run with option 1.
  EXPECT_EQ(held.shown, 2);
  EXPECT_EQ(RowState("zeph-a"), kTaskStateCompleted);
  SetClassDisplays(nullptr);
}

// The device passes the gate and fails only when its configuration is to be sent. Its record must
// be closed on that path too, or the run would wait for an answer that cannot come.
TEST_F(PollingRun, AnUpdateAtJobThatCannotSendClosesItsRecord) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* b = AddDevice("zeph-b", "127.0.0.2");
  // The silent device is here to bring up the question. Without it there would be no moment
  // between reading the versions and sending at which the other device's key can be taken away.
  AddDevice("quiet", "127.0.0.3");
  auto* forward = new CVpnClass;
  forward->security = 1;
  doc->GetClassList().Add(b, forward);
  StartSim({{"127.0.0.2", "04.06.01"}, {"127.0.0.3", "04.06.01", "silent = 1\n"}});
  GetDocumentValues().updateAtDate = 1900000000;
  ui.onMessage([&](const nbx::ui::MessageRequest& m) {
    if (m.stringId == nbx::polling::IDS_POLL_UPDATE_AT_QUESTION) {  // after the versions: the device's key goes, its configuration cannot be sealed
      CCryptoKey gone = b->GetPrimaryBaseKey();
      app->SlotCryptoSession(slot)->Destroy(gone);
    }
    return nbx::ui::kIdYes;
  });
  SDeviceTaskEntryList entries{new SDeviceTaskEntry{b, 0}, new SDeviceTaskEntry{devices["quiet"], 0}};
  SUpdateAtRequest request;
  InitDeviceTaskRequest(request, 1, PollUpdateAt, 2, 1, &entries, 1);
  EXPECT_EQ(RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1), 1);  // ends: the record was closed
  FreeDeviceTaskEntries(entries);
  // Failed, and not Down like a device left out by the gate: the device was accepted and its
  // sending went wrong.
  EXPECT_EQ(RowState("zeph-b"), kTaskStateFailed);
  EXPECT_TRUE(ReportHas("Error while sending device classes, update at cancelled."));
  EXPECT_TRUE(std::find(FailedDevices.begin(), FailedDevices.end(), b) != FailedDevices.end());
}

}  // namespace
