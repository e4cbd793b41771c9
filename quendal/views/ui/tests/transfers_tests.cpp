// The views' transfer commands against real peers: the SNAT-by-DSCP file and its update, the device
// profile sent to nbxsim, the answer of a pushed configuration, the version read before a routing
// table, the route windows on nbxsim's table, and the software runs served by in.tftpd.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <QtTest/QTest>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <openssl/sha.h>

#include "app/helpers.h"
#include "app/paths.h"
#include "certificates/devicefileupdater.h"
#include "certificates/dialogs/devicetabledialog.h"
#include "certificates/dialogs/displaypackagedialog.h"
#include "certificates/dialogs/packageeditdialog.h"
#include "certificates/packages.h"
#include "certificates/readers.h"
#include "certificates/records.h"
#include "certificates/resource.h"
#include "certificates/stores.h"
#include "document/host.h"
#include "document/update.h"
#include "journaltext.h"
#include "quendaltask/resource.h"
#include "document/addresstable.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "update_run.h"
#include "loggedinuser.h"
#include "kelvet/comrequest.h"
#include "kelvet/snmpmibobject.h"
#include "model/osmaldevice.h"
#include "network/resource.h"
#include "platform/patchwell/dialogs.h"
#include "platform/registry/registry.h"
#include "platform/routing/routing.h"
#include "platform/testing/gui.h"
#include "platform/tools/tools.h"
#include "platform/ui/list_ctrl.h"
#include "platform/win/win.h"
#include "sending/libraryrequests.h"
#include "sending/routes.h"
#include "views/devicetransfers.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that a comparison is byte for byte. A path that cannot be opened gives an
// empty string rather than an error, so a test that compares the result with non-empty content
// fails when the file was not produced.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, because an ofstream does not create them. The stream is a
// temporary, closed at the end of its statement, so the bytes are on disk before the caller starts
// a transfer that reads them. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One turn of both queues: the Qt events, then whatever waits in the nbx::win queue. Tests call it
// inside waitFor predicates, because answers to requests come back as window messages to this
// thread and a wait that did not dispatch them would run to its timeout.
void Pump() {
  QApplication::processEvents();
  nbx::win::MSG m;
  while (nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_REMOVE)) nbx::win::DispatchMessage(&m);
}

// The SNAT-by-DSCP file as the devices read it: 1000 records of 524 bytes (key, 64 entries of
// value, type, in-use and two zero bytes, the entry count, in-use and three zero bytes), then the
// key count; keys and values in network byte order, counts in the console's order.
std::string SnatFixture(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>>& keys) {
  // The size is 1000 records of 524 bytes plus the 4 bytes of the key count: 524000 + 4. Zero
  // filling stands for the unused records and entries, so an empty list of keys gives a file of
  // zero bytes.
  std::string out(524004, '\0');
  // Copies the four bytes as they lie in memory. Addresses are therefore passed as s_addr, already
  // in network order, and counts as plain integers. An ntohl on one of the addresses here would
  // reverse its bytes in the file on a little-endian machine.
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
  std::size_t r = 0;
  for (const auto& [key, entries] : keys) {
    // For the second key r is 1 and base is 524: its address lies at 524, its first entry at 528,
    // the entry's type at 532 and in-use byte at 533, the entry count at 1040 and the record's
    // in-use byte at 1044.
    const std::size_t base = r * 524;
    in_addr a{};
    inet_pton(AF_INET, key.c_str(), &a);
    put32(base, a.s_addr);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      inet_pton(AF_INET, entries[e].first.c_str(), &a);
      // Entry e starts 4 + e * 8 bytes into the record, after the key. For e = 1 the value takes
      // bytes 12 to 15, the type byte 16 and the in-use byte 17; bytes 18 and 19 keep their zeros.
      put32(base + 4 + e * 8, a.s_addr);
      out[base + 4 + e * 8 + 4] = static_cast<char>(entries[e].second);
      out[base + 4 + e * 8 + 5] = 1;
    }
    // 4 + 64 * 8 is 516, just past the room for 64 entries, whether or not they are filled. The
    // count takes 516 to 519 and the in-use byte 520, which leaves three zero bytes up to 524.
    put32(base + 4 + 64 * 8, static_cast<std::uint32_t>(entries.size()));
    out[base + 4 + 64 * 8 + 4] = 1;
    ++r;
  }
  put32(524000, static_cast<std::uint32_t>(keys.size()));
  return out;
}

// Builds a device whose enabled flag is on and whose single configuration is both in its list and
// active. The address goes in host order, hence the ntohl. The pointer is returned raw and the
// callers put it in a unique_ptr at once.
COsmalDevice* HalvexWithRules(const std::string& ipsec, std::vector<RuleInformation> rules) {
  auto* h = new COsmalDevice(0);
  in_addr a{};
  inet_pton(AF_INET, ipsec.c_str(), &a);
  h->SetIpsecAddress(ntohl(a.s_addr));
  auto* conf = new CSNATByDSCPDeviceConfiguration(h, "conf", "", &rules);
  h->GetSNATByDSCPConfigurations().push_back(conf);
  h->SetActiveSNATByDSCPConfiguration(conf);
  h->SetSNATByDSCPEnabled(1);
  return h;
}

std::uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

// Each case owns its devices and carries the whole expected file, built by SnatFixture
// independently of the writer under test. The three cases share one path, so each write also has
// to replace what the previous case left there.
TEST(SnatByDscpFile, IsTheAddressTableByteForByteWithRepeatsAndSharedKeysStoredOnce) {
  nbx::test::TempHome home;
  const std::string path = home.home() + "/SNATByDSCP.cfg";
  struct Case {
    const char* what;
    std::vector<std::unique_ptr<COsmalDevice>> devices;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    Case c{"one device, a rule given twice", {}, SnatFixture({{"10.0.0.1", {{"192.168.1.1", 46}}}})};
    // The same value and type are given twice, while the fixture holds one entry and an entry
    // count of 1. A writer that added repeats would differ at the second entry and in the count.
    c.devices.emplace_back(HalvexWithRules("10.0.0.1", {{Ip("192.168.1.1"), 46}, {Ip("192.168.1.1"), 46}}));
    cases.push_back(std::move(c));
  }
  {
    Case c{"two devices of one IPsec address", {},
           SnatFixture({{"10.0.0.1", {{"192.168.1.1", 46}, {"192.168.1.2", 10}}}})};
    c.devices.emplace_back(HalvexWithRules("10.0.0.1", {{Ip("192.168.1.1"), 46}}));
    c.devices.emplace_back(HalvexWithRules("10.0.0.1", {{Ip("192.168.1.2"), 10}}));
    cases.push_back(std::move(c));
  }
  {
    Case c{"a device without configuration adds nothing", {}, SnatFixture({})};
    // This device has neither an active configuration nor the enabled flag set by the test. The
    // write still succeeds and gives the full 524004 bytes, with a key count of zero.
    c.devices.emplace_back(new COsmalDevice(0));
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    std::vector<COsmalDevice*> selected;
    for (auto& d : c.devices) selected.push_back(d.get());
    ASSERT_EQ(0, WriteSnatByDscpFile(path, selected)) << c.what;
    const std::string written = ReadAll(path);
    EXPECT_EQ(524004u, written.size()) << c.what;
    // Compares with == inside EXPECT_TRUE, so a failure names the case without printing two
    // strings of half a megabyte.
    EXPECT_TRUE(written == c.expected) << c.what;
  }
  // 65 distinct rules do not fit one key: the addition fails and nothing is written.
  std::vector<RuleInformation> many;
  for (int i = 0; i < 65; ++i) many.push_back({Ip("192.168.1.1") + static_cast<std::uint32_t>(i), 1});
  std::unique_ptr<COsmalDevice> full(HalvexWithRules("10.0.0.2", many));
  // The cases above left a file at this path. Without the removal the check that nothing was
  // written would find the old one and fail.
  fs::remove(path);
  EXPECT_EQ(2, WriteSnatByDscpFile(path, {full.get()}));
  EXPECT_FALSE(fs::exists(path));
}

// The rows show that each occurrence in the file name is replaced while folders are left alone:
// "/a/profile/profileSN.profile" becomes "/a/profile/signSN.sign". A name without the word comes
// back unchanged, as "/x/SN1.bin" does.
TEST(DeviceProfileSignature, ReplacesProfileInTheFileNameOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"/media/profiles/SN123.profile", "/media/profiles/SN123.sign"},
      {"/a/profile/profileSN.profile", "/a/profile/signSN.sign"},
      {"SN1.profile", "SN1.sign"},
      {"/x/SN1.bin", "/x/SN1.bin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, DeviceProfileSignaturePath(in)) << in;
}

// The rows walk the length limits of the parser. At 5 characters "4.5.6" is padded to "04.05.06"
// but "04.05" has too few parts; 45 characters give a version and 46 to 90 none; from 91 on there
// is a model too. At 200 the result is 05.04.01 although the text says 04.03.00, so that length
// decides alone.
TEST(RouteVersion, ParsesByLengthAndTakesTheModelOfLongDescriptions) {
  struct Case {
    std::size_t length;
    std::string start;
    std::string version;
    char model;
  };
  const Case cases[] = {
      {3, "4.5", "", 0},
      {5, "4.5.6", "04.05.06", 0},
      {5, "04.05", "", 0},
      {8, "04.05.06", "04.05.06", 0},
      {45, "04.02.10", "04.02.10", 0},
      {46, "04.02.10", "", 0},
      {60, "04.02.10", "", 0},
      {90, "04.02.10", "", 0},
      {91, "04.01.05", "04.01.05", 'M'},
      {100, "04.03.00", "04.03.00", 'M'},
      {199, "04.03.00", "04.03.00", 'M'},
      {200, "04.03.00", "05.04.01", 'M'},
  };
  for (const Case& c : cases) {
    std::string value = c.start;
    // Blanks fill the start up to the length under test. No start is longer than its length, so
    // the resize does not cut one: "4.5" is exactly 3 characters, "04.05" exactly 5.
    value.resize(c.length, ' ');
    // The model letter is put at index 41 of each value long enough to hold it, including those of
    // 45 to 90 characters. Their rows expect 0, which shows that the letter is ignored there and
    // not merely absent.
    if (c.length > 41) value[41] = 'M';
    // Reset for each row: a call that reports no model may leave the variable untouched, and the
    // letter of an earlier row must not be taken for its result.
    char model = 0;
    EXPECT_EQ(c.version, RouteVersionOfValue(reinterpret_cast<const unsigned char*>(value.data()), value.size(), &model))
        << c.length;
    EXPECT_EQ(c.model, model) << c.length;
  }
}

// The right matters in the last two rows only: 04.01.05 is editable with it and read-only without.
// From 04.02.10 to 04.05.00 the window is read-only even with the right, and 04.05.01, later
// versions and an unknown version get the display window. The command's text follows the version
// alone.
TEST(RoutingTableWindow, IsChosenByVersionAndTheModifyRight) {
  struct Case {
    const char* version;
    bool right;
    ERoutingTableWindow window;
    bool displayText;
  };
  const Case cases[] = {
      {"", true, ERoutingTableWindow::Display, true},
      {"05.00.00", false, ERoutingTableWindow::Display, true},
      {"04.05.01", true, ERoutingTableWindow::Display, true},
      {"04.05.00", true, ERoutingTableWindow::ReadOnly, true},
      {"04.03.00", true, ERoutingTableWindow::ReadOnly, true},
      {"04.02.10", true, ERoutingTableWindow::ReadOnly, true},
      {"04.01.05", true, ERoutingTableWindow::Editable, false},
      {"04.01.05", false, ERoutingTableWindow::ReadOnly, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.window, ChooseRoutingTableWindow(c.version, c.right)) << c.version << ' ' << c.right;
    EXPECT_EQ(c.displayText, IsDisplayRoutingTableText(c.version)) << c.version;
  }
}

// ---- against nbxsim --------------------------------------------------------------------------------

class Transfers : public sendtest::UpdateRun {
 protected:
  // The base comes first, since it provides the application and document used below. The card is
  // opened and the user logged in before the view is built. The two request hooks are process-wide
  // pointers, which TearDown takes back so that they do not reach the next test.
  void SetUp() override {
    UpdateRun::SetUp();
    // The routing windows' and the software dialogs' requests, as the console wires them.
    nbx::routing::SetRouteRequests(&SendingRouteRequests());
    nbx::patchwell::SetSoftwareRequests(&SendingSoftwareRequests());
    ASSERT_TRUE(OpenCard());
    nbx::test::LogInUserWithRights(*app, kRights);
    OpenView();
  }
  // The full set of rights the tests log in with. The command test leaves one number out at a
  // time, so a command added to its table needs its right in this list, or it would be found
  // disabled even for the full user.
  static inline const std::vector<int> kRights = {98, 99, 100, 106, 107, 108, 121, 122, 123, 124, 125, 126, 127,
                                                  128, 129, 130, 131, 132, 139, 143, 144};
  // Asks the view about a command the way a menu does, through OnCmdMsg with a CmdUI, and returns
  // the enabled state it was given. The object is new on each call, so the answer to an earlier
  // question cannot show through. A command the view does not handle is a failure in itself.
  bool Enabled(unsigned id) {
    nbx::ui::CmdUI cmd(static_cast<int>(id));
    EXPECT_TRUE(view->OnCmdMsg(static_cast<int>(id), &cmd)) << id;
    return cmd.enabled;
  }
  // The topology view, built anew over the devices added so far.
  void OpenView() {
    // The old view is destroyed before the new one is made, so two views do not stand on the same
    // document at once. OnInitialUpdate follows a successful OnCreate; tests rely on it to give
    // the devices of the document their tree items.
    view.reset();
    view = std::make_unique<CQuendalTopologyView>(doc.get());
    ASSERT_EQ(0, view->OnCreate());
    view->OnInitialUpdate();
  }
  // The runner is reset first, because a test may have installed its own. The view goes before the
  // base is torn down, since it was built on the document the base holds. The request hooks are
  // cleared last, once no view is left to use them.
  void TearDown() override {
    sending.SetRunner(nullptr);
    view.reset();
    nbx::routing::SetRouteRequests(nullptr);
    nbx::patchwell::SetSoftwareRequests(nullptr);
    UpdateRun::TearDown();
  }
  // A device added after the view was built has no tree item yet, so the view is rebuilt once to
  // give it one. The closing assertion makes sure that the command tested next acts on this object
  // and not on an earlier selection.
  void Select(CXelObject* o) {
    if (!ItemOf(o)->GetTreeItemHandle()) OpenView();
    view->SelectItem(static_cast<HTreeItem>(ItemOf(o)->GetTreeItemHandle()));
    ASSERT_EQ(o, view->GetSelectedItemObject());
  }
  // Pumps until a message box beyond `before` was shown; its id.
  unsigned WaitForMessage(std::size_t before) {
    // The count must be taken before the action that causes the message. With before = 3 the
    // result is the id of message index 3, the first new one, even if others followed it. After 30
    // seconds without a message the expectation fails and 0 is returned.
    EXPECT_TRUE(nbx::test::waitFor(
        [&] {
          Pump();
          return ui.messages().size() > before;
        },
        std::chrono::seconds(30)));
    return ui.messages().size() > before ? ui.messages()[before].stringId : 0;
  }
  // Built on the fixture's document, so it has to be released before the document is; TearDown
  // does this before calling the base.
  std::unique_ptr<CQuendalTopologyView> view;
};

// The runner of the poll: records the request and leaves `silent` on the operation's list.
std::vector<CVpnDevice*> g_polled;
// Keeps its value from one test to the next, so a test that installs RecordingRunner sets it
// first. The runner compares the pointer with the devices of the request and does not look inside
// it.
CZephDevice* g_silent = nullptr;
int g_pollOperation = 0;
// Stands in for the poll without any traffic. It empties the operation's retry list first, so that
// a device left by an earlier poll is not taken for a failure of this one. The silent device is
// put both on that list and among the request's failed devices; the others count as having
// answered. The recorded devices and operation are those of the latest call.
int RecordingRunner(CQuendalTasksDialog*, CQuendalDocument*, SDeviceTaskRequest* request, int) {
  g_polled.clear();
  g_pollOperation = request->operation;
  GetRetryList(request->operation).clear();
  for (SDeviceTaskEntry* e : *request->devices) {
    g_polled.push_back(e->device);
    if (e->device == g_silent) {
      GetRetryList(request->operation).push_back(g_silent);
      request->failedDevices.push_back(g_silent);
    }
  }
  return 1;
}

TEST_F(Transfers, ThePushedConfigurationsAnswerIsShownByReportCode) {
  CZephDevice* answering = AddDevice("answering", "127.0.0.2");
  CZephDevice* silent = AddDevice("silent", "127.0.0.9");
  StartSim({sendtest::SimDevice("127.0.0.2")});
  auto exchange = [&](CZephDevice* d, bool cancel) {
    const std::size_t before = ui.messages().size();
    // The request carries the view's window, the answer message and the device pointer as its
    // parameter. That is how the result returns to the view, which picks the text from the report
    // code and takes the name from the device.
    CComRequest request(d->GetSlotNumber(), 0xA0, FormatIpAddress(d->GetAdminAddress()).c_str(), DevZeph, 2, 0,
                        d->GetPrimaryBaseKey(), view->GetSafeHwnd(), WM_VIEW_CONFIGURATION_ANSWER,
                        reinterpret_cast<nbx::win::LPARAM>(d), 0);
    request << CSnmpMibObject(SSnmpMibObjectProfile{KELVET_ARC ".128.1", SNMP_SYNTAX_OCTETS}, ".0");
    request.Flush();
    // Cancelled after the flush, when the request has already been handed over. The same silent
    // device then ends with the aborted message instead of the timeout it gave in the exchange
    // before.
    if (cancel) ComOperationCancel();
    const unsigned id = WaitForMessage(before);
    EXPECT_NE(std::string::npos, ui.messages().back().text.find(d->GetName()));
    return id;
  };
  EXPECT_EQ(IDS_VIEW_CONFIGURATION_SENT, exchange(answering, false));
  EXPECT_EQ(IDS_VIEW_RESPONSE_TIMEOUT, exchange(silent, false));
  EXPECT_EQ(IDS_VIEW_REQUEST_ABORTED, exchange(silent, true));
}

// The file name has to carry the device's serial number, and the signature is looked for beside
// the profile under the name with "profile" replaced. What reaches the device is one value, the
// profile's bytes followed by those of the signature.
TEST_F(Transfers, TheDeviceProfileReachesNbxsimWithItsSignatureAndWrongFilesAreRefused) {
  CZephDevice* device = AddDevice("dev", "127.0.0.2");
  device->SetSerialNumber("SN-dev");
  StartSim({sendtest::SimDevice("127.0.0.2")});
  Select(device);
  const std::string folder = home.path("profiles");
  const std::string profile(600, 'P');
  // Two signature lengths show that no fixed size is assumed: the device must receive 664 bytes in
  // the first round and 800 in the second. Both files are rewritten for each round.
  for (const std::string& signature : {std::string(64, 'S'), std::string(200, 's')}) {
    WriteFile(folder + "/SN-dev.profile", profile);
    WriteFile(folder + "/SN-dev.sign", signature);
    const std::size_t before = ui.messages().size();
    // The answer to the file dialog is queued before the command runs, because the command asks
    // for the file while it executes.
    ui.answerFiles({folder + "/SN-dev.profile"});
    view->OnUpgradeDeviceProfile();
    EXPECT_EQ(IDS_VIEW_PROFILE_UPGRADE_DONE, WaitForMessage(before));
    std::string received;
    auto all = ReadReceived();
    // Keeps the last value of the object. The received list still holds the first round during the
    // second, so stopping at the first match would compare the 664 bytes of the earlier profile
    // with the 800 expected.
    for (const sendtest::Received& r : all["127.0.0.2"])
      if (r.oid == "128.90.20.1.0") received = r.bytes;
    EXPECT_EQ(profile.size() + signature.size(), received.size());
    EXPECT_TRUE(received == profile + signature);
  }
  // Another device's file, a missing signature, a device without serial number.
  struct Refusal {
    std::string file;
    std::string serial;
    unsigned message;
  };
  WriteFile(folder + "/SN-other.profile", profile);
  WriteFile(folder + "/SN-lone.profile", profile);
  // The first row gives a file named for another serial number. The second matches its serial,
  // SN-lone, but has no .sign file beside it. The third takes a file with its signature in place,
  // yet an empty serial number is refused as a mismatch, not treated as matching everything.
  const Refusal refusals[] = {
      {folder + "/SN-other.profile", "SN-dev", IDS_VIEW_PROFILE_SERIAL_MISMATCH},
      {folder + "/SN-lone.profile", "SN-lone", IDS_VIEW_PROFILE_NO_SIGNATURE},
      {folder + "/SN-dev.profile", "", IDS_VIEW_PROFILE_SERIAL_MISMATCH},
  };
  for (const Refusal& r : refusals) {
    device->SetSerialNumber(r.serial);
    const std::size_t before = ui.messages().size();
    ui.answerFiles({r.file});
    view->OnUpgradeDeviceProfile();
    // Exactly one message, read without pumping: a refusal is reported before the command returns.
    // The assertion also guards the index used on the next line.
    ASSERT_EQ(before + 1, ui.messages().size()) << r.file;
    EXPECT_EQ(r.message, ui.messages()[before].stringId) << r.file;
  }
}

// Follows one set of routes all the way: typed into the define dialog, kept by the device, applied
// to nbxsim and read back from it. The route window slot of the device holds whichever routing
// window is open, so each window has to be gone before the next is looked for there.
TEST_F(Transfers, RoutesAreDefinedAppliedToNbxsimAndReadBackInTheDevicesTable) {
  CZephDevice* device = AddDevice("dev", "127.0.0.2");
  CZephDevice* bare = AddDevice("bare", "127.0.0.3");
  StartSim({sendtest::SimDevice("127.0.0.2", "04.03.00"), sendtest::SimDevice("127.0.0.3", "04.03.00")});
  // Define: two routes typed into the dialog; the device then has routes to apply.
  Select(device);
  view->OnDefineRoutes();
  // The dialog is found through the device's slot, where it registers itself, and not through a
  // return value. The cast checks that the window in the slot is the define dialog.
  auto* define = dynamic_cast<nbx::routing::CDefineRoutesDialog*>(device->RouteWindowSlot());
  ASSERT_NE(nullptr, define);
  const std::pair<const char*, const char*> typed[] = {{"10.1.0.0", "10.0.0.254"}, {"10.2.0.0", "10.0.0.253"}};
  for (const auto& [destination, gateway] : typed) {
    nbx::test::type(define, nbx::routing::IDC_ROUTE_DESTINATION, destination);
    nbx::test::type(define, nbx::routing::IDC_ROUTE_NETMASK, "255.255.0.0");
    nbx::test::type(define, nbx::routing::IDC_ROUTE_GATEWAY, gateway);
    nbx::test::click(define, nbx::routing::IDC_ROUTE_ADD);
  }
  ASSERT_EQ(2u, device->GetRoutes().size());
  // Index 1 holds the second route typed, so the order of entry is kept. Adding routes is also
  // what marks them as waiting to be applied.
  EXPECT_EQ(Ip("10.2.0.0"), device->GetRoutes()[1].fields[nbx::routing::kRouteDestination]);
  EXPECT_TRUE(device->AreRoutesPending());
  // A second Define brings the open dialog forward.
  view->OnDefineRoutes();
  EXPECT_EQ(define, device->RouteWindowSlot());
  define->grab().save(QString::fromStdString(nbx::test::buildDir() + "/artifacts/define_routes.png"));
  // Closing takes effect when the queued messages are handled, hence the pumping wait until the
  // slot is empty. The routing table further down uses the same slot.
  nbx::test::click(define, 2);
  EXPECT_TRUE(nbx::test::waitFor([&] {
    Pump();
    return device->RouteWindowSlot() == nullptr;
  }));

  // Apply: the modal dialog sends the copy; the answer clears the routes to apply.
  nbx::test::forEachModal([&] { view->OnApplyRoutes(); }, [&](QWidget* w) {
    auto* apply = dynamic_cast<nbx::routing::CApplyRoutesDialog*>(w);
    ASSERT_NE(nullptr, apply);
    nbx::test::click(apply, nbx::routing::IDC_ROUTE_APPLY);
    EXPECT_TRUE(nbx::test::waitFor([&] {
      Pump();
      return !apply->IsApplying();
    }, std::chrono::seconds(30)));
  });
  EXPECT_FALSE(device->AreRoutesPending());

  // The routing table of a 04.03.00 device: its version read first, then the read-only table of
  // what nbxsim holds.
  view->OnRoutingTable();
  EXPECT_TRUE(nbx::test::waitFor([&] {
    Pump();
    auto* t = dynamic_cast<nbx::routing::CRouteTableWnd*>(device->RouteWindowSlot());
    return t && t->IsTableRead();
  }, std::chrono::seconds(30)));
  // The test did not set this version: it is the one nbxsim was started with, stored on the device
  // by the read that comes before the table.
  EXPECT_EQ("04.03.00", device->GetSoftwareVersion());
  auto* table = dynamic_cast<nbx::routing::CRouteTableWnd*>(device->RouteWindowSlot());
  ASSERT_NE(nullptr, table);
  // Closes the round trip: the table read from nbxsim equals the routes typed at the start.
  // Applying them cleared the pending mark and left the device's own list as it was.
  EXPECT_EQ(device->GetRoutes(), table->Routes());
  table->grab().save(QString::fromStdString(nbx::test::buildDir() + "/artifacts/routing_table.png"));
  nbx::test::click(table, 2);
  EXPECT_TRUE(nbx::test::waitFor([&] {
    Pump();
    return device->RouteWindowSlot() == nullptr;
  }));

  // A device without routes gets the empty set at once, without a dialog; its table is then empty.
  Select(bare);
  // No routes were defined for this device, so the mark is set by hand to give the command
  // something to apply. The wait below ends when the answer has cleared it. No modal driver is
  // needed, because the empty set is sent directly.
  bare->SetRoutesPending(1);
  view->OnApplyRoutes();
  EXPECT_TRUE(nbx::test::waitFor([&] {
    Pump();
    return !bare->AreRoutesPending();
  }, std::chrono::seconds(30)));
}

// Takes each command through four states: installed with full rights, installed without its right,
// uninstalled and transparent. A command has to be enabled in the first and disabled in the
// second; the table gives the other two.
TEST_F(Transfers, DeviceCommandsFollowTheDevicesStateListAndTheUsersRights) {
  CZephDevice* device = AddDevice("dev", "127.0.0.2");
  Select(device);
  struct Command {
    unsigned id;
    int right;  // 0: the command's own rule only
    bool uninstalled, transparent;
  };
  // Enabled for an uninstalled device, and for a transparent one.
  const Command commands[] = {
      {ID_VIEW_DISPLAY_CA_CERTIFICATES, 98, false, false},
      {ID_VIEW_DISPLAY_CRLS, 99, false, false},
      {ID_VIEW_DELETE_EXTERNAL_CONFIGURATION, 100, false, false},
      {ID_VIEW_UPGRADE_DEVICE_PROFILE, 139, false, false},
      {ID_VIEW_UPDATE_DEVICE_SOFTWARE, 121, false, false},
      {ID_VIEW_ROUTING_TABLE, 143, false, false},
      {ID_VIEW_APPLY_ROUTES, 132, false, false},
      {ID_VIEW_DEFINE_ROUTES, 144, true, true},
      {ID_VIEW_UPDATE_CA_CERTIFICATES, 106, true, true},
      {ID_VIEW_DOWNLOAD_ZEPHS_SOFTWARE, 122, true, true},
      {ID_VIEW_UPDATE_DEVICES_SOFTWARE, 128, true, true},
  };
  for (const Command& c : commands) {
    device->SetInstalled(1);
    EXPECT_TRUE(Enabled(c.id)) << c.id;
    // The user is logged in again with the full list less one number. As the command was enabled a
    // moment before, the right left out is what disables it.
    std::vector<int> without;
    for (int r : kRights)
      if (r != c.right) without.push_back(r);
    nbx::test::LogInUserWithRights(*app, without);
    EXPECT_FALSE(Enabled(c.id)) << c.id << " without right " << c.right;
    // Full rights return before the device's state is changed, so that the next two results depend
    // on the state alone. Without this, the commands expected to stay enabled would fail for lack
    // of their right.
    nbx::test::LogInUserWithRights(*app, kRights);
    device->SetInstalled(0);
    device->ClearMode();
    EXPECT_EQ(c.uninstalled, Enabled(c.id)) << c.id << " uninstalled";
    device->SetTransparent();
    EXPECT_EQ(c.transparent, Enabled(c.id)) << c.id << " transparent";
    // Puts the device back to installed, with neither transparency nor another mode, before the
    // next row. A state left over would make that row's first expectation fail for the wrong
    // reason.
    device->ClearTransparent();
    device->ClearMode();
    device->SetInstalled(1);
  }
  // The routing table's text by the known version.
  device->SetSoftwareVersion("04.01.05");
  // The same CmdUI is used for both versions on purpose of order: with 04.01.05 the view must
  // leave the text alone, and that is checked first. Once a text has been set, textSet could no
  // longer show it.
  nbx::ui::CmdUI text(ID_VIEW_ROUTING_TABLE);
  view->OnCmdMsg(ID_VIEW_ROUTING_TABLE, &text);
  EXPECT_FALSE(text.textSet);
  device->SetSoftwareVersion("04.02.10");
  view->OnCmdMsg(ID_VIEW_ROUTING_TABLE, &text);
  EXPECT_EQ("Display routing table", text.text);
}

// ---- software ------------------------------------------------------------------------------------------

// The console's TFTP server on a free loopback port, the software of the ZEPH family in two version
// folders, and the document's services asking the real server.
class Software : public Transfers {
 protected:
  // Answers the document's questions from the real process table, so the views see the server that
  // a run has actually started. Stopping kills the server process and then stops the inetd service
  // as well.
  struct Services : CDocumentServices {
    bool IsTftpServerRunning() override { return nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName); }
    void StopTftpServer() override {
      nbx::tools::KillProcess(nbx::tools::kTftpProcessName);
      nbx::tools::StopSvc(nbx::tools::kInetdService);
    }
  } services;
  // The address and port go into the registry, where the console reads its TFTP settings, and the
  // port is a free one so that runs do not collide. The service is left stopped, so that a
  // software run has to start it itself.
  void SetUp() override {
    Transfers::SetUp();
    using nbx::registry::Root;
    nbx::registry::setString(Root::LocalMachine, nbx::tools::kTftpKey, "Address", "127.0.0.1");
    nbx::registry::setDword(Root::LocalMachine, nbx::tools::kTftpKey, "Port",
                            static_cast<std::uint32_t>(nbx::test::freeUdpPort()));
    ASSERT_TRUE(nbx::tools::SetServiceState(nbx::tools::kInetdService, true, nbx::tools::kServiceStopped));
    SetDocumentServices(&services);
    // Two version folders let the tests tell a chosen version from the preset one. The image of
    // 04.09.01 is 3003 bytes, six blocks at TFTP's default 512, so a transfer that stopped after
    // one block would be noticed; the other image is the word "old".
    zeph = nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory() + "Device Updates/ZEPH";
    WriteFile(zeph + "/04.09.01/zeph.img", std::string(3000, 'Z') + "end");
    WriteFile(zeph + "/04.09.01/zeph.sig", std::string(100, 'G'));
    WriteFile(zeph + "/04.08.00/zeph.img", "old");
  }
  // Stops the service and takes back the two process-wide hooks before the base is torn down. The
  // services object is a member of this fixture and must not be reachable once the fixture is
  // gone.
  void TearDown() override {
    nbx::tools::StopSvc(nbx::tools::kInetdService);
    SetDocumentServices(nullptr);
    SetSoftwareRunMessageWait(nullptr);
    Transfers::TearDown();
  }
  // Runs a multiple-device command whose dialog a timer drives from inside the run's wait loop.
  void RunDriven(void (CQuendalTreeView::*command)(), int kind, int button) {
    // The command blocks in its own wait loop, so the button has to be pressed from within it. A
    // 50 ms timer looks for the visible dialog of that kind, and the flag limits it to one click,
    // since the dialog can stay up while devices are served. If no dialog appeared, the last
    // expectation fails.
    bool driven = false;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      CBaseDialog* d = CBaseDialog::ActiveOperationDialog(kind);
      if (!d || driven || !d->isVisible()) return;
      driven = true;
      nbx::test::click(d, button);
    });
    timer.start();
    (view.get()->*command)();
    EXPECT_TRUE(driven);
  }
  // The copy that nbxsim keeps of what a device fetched, under a folder named by the device's
  // address. It is empty if the file was not fetched, and a later fetch of the same name replaces
  // it.
  std::string Fetched(const std::string& address, const std::string& file) {
    return ReadAll(home.path("software/" + address + "/" + file));
  }
  // Counts the software requests a device has received since nbxsim started, not since the last
  // call. Tests therefore compare with running totals: 1 after the first download, still 1 after a
  // retry that leaves the device out.
  int SoftwareRequests(const std::string& address) {
    int n = 0;
    auto all = ReadReceived();
    for (const sendtest::Received& r : all[address]) n += r.oid == "128.95.3.0";
    return n;
  }
  std::string zeph;
};

// Runs the update for one device through its modal dialog, then checks three sides of it: the
// console's message, the state of the device object and the bytes fetched from the server.
TEST_F(Software, OneDeviceFetchesTheChosenVersionFromTheConsolesServer) {
  CZephDevice* device = AddDevice("dev", "127.0.0.2", ModelZeph2);
  StartSim({sendtest::SimDevice("127.0.0.2")});
  // Set so that the empty version expected after the update means something: success makes the
  // console forget what it knew, and the device is then marked as needing an update first.
  device->SetSoftwareVersion("04.02.10");
  Select(device);
  const std::size_t before = ui.messages().size();
  nbx::test::forEachModal([&] { view->OnFileUpdateDeviceSoftware(); }, [&](QWidget* w) {
    auto* combo = nbx::test::control<QComboBox>(w, nbx::patchwell::IDC_PW_VERSION);
    ASSERT_NE(nullptr, combo);
    combo->setCurrentText("04.09.01");
    w->grab().save(QString::fromStdString(nbx::test::buildDir() + "/artifacts/update_device_software.png"));
    nbx::test::click(w, nbx::patchwell::IDC_PW_START);
    // Waits inside the dialog until it has closed itself, which it does at the end of the
    // transfer. The message and the fetched files are looked at only after that.
    EXPECT_TRUE(nbx::test::waitFor([&] {
      Pump();
      return !w->isVisible();
    }, std::chrono::seconds(30)));
  });
  ASSERT_LT(before, ui.messages().size());
  EXPECT_EQ(IDS_VIEW_SOFTWARE_UPDATED, ui.messages()[before].stringId) << ui.messages()[before].text;
  EXPECT_EQ("", device->GetSoftwareVersion());
  EXPECT_TRUE(device->IsUpdateNeededFirst());
  EXPECT_EQ(std::string(3000, 'Z') + "end", Fetched("127.0.0.2", "zeph.img"));
  EXPECT_EQ(std::string(100, 'G'), Fetched("127.0.0.2", "zeph.sig"));
  // The server now runs: the next update asks first, and No leaves it running and opens nothing.
  ui.answerMessages({nbx::ui::kIdNo});
  view->OnFileUpdateDeviceSoftware();
  EXPECT_EQ(IDS_VIEW_TFTP_RUNNING, ui.messages().back().stringId);
  EXPECT_TRUE(nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName));
}

TEST_F(Software, DownloadRunsSetTheRetryListsAndRetriesTakeOnlyThem) {
  CZephDevice* a = AddDevice("a", "127.0.0.2", ModelZeph2);
  CZephDevice* b = AddDevice("b", "127.0.0.9", ModelZeph2);
  StartSim({sendtest::SimDevice("127.0.0.2")});
  OpenView();
  // A first download, started by the operator from the shown dialog while the run waits.
  RunDriven(&CQuendalTreeView::OnFileDownloadMultipleZEPHsSoftware, 7, nbx::patchwell::IDC_PW_START);
  // 1 marks a device that has taken the software and 0 one that is still owed it, which is what
  // the retry command goes by.
  EXPECT_EQ(1, a->GetSoftwareDownloadPending());
  EXPECT_EQ(0, b->GetSoftwareDownloadPending());
  EXPECT_EQ(1, SoftwareRequests("127.0.0.2"));
  // No version was picked in the dialog, so the run used the preset one, 04.08.00. The family
  // remembers that folder, and its parent as the software folder; the later change of version is
  // judged against it.
  EXPECT_EQ(zeph + "/04.08.00", GetFamilySoftwareState(FamilyZeph).updateDirectory);
  EXPECT_EQ(zeph, GetFamilySoftwareState(FamilyZeph).softwareFolder);
  // The run has to release both the operation marker and the dialog's slot when it ends. A marker
  // left set would say that a software update is still going on.
  EXPECT_EQ(0, GetOperationMarkers().softwareUpdate);
  EXPECT_EQ(nullptr, CBaseDialog::ActiveOperationDialog(7));

  // A retry takes b alone, at once.
  view->OnFileRetryDownloadMultipleZEPHsSoftware();
  EXPECT_EQ(1, SoftwareRequests("127.0.0.2"));
  EXPECT_EQ(0, b->GetSoftwareDownloadPending());

  // A cancelled first run leaves every flag.
  RunDriven(&CQuendalTreeView::OnFileDownloadMultipleZEPHsSoftware, 7, 2);
  EXPECT_EQ(1, a->GetSoftwareDownloadPending());
  EXPECT_EQ(0, b->GetSoftwareDownloadPending());
  EXPECT_EQ(1, SoftwareRequests("127.0.0.2"));

  // Another version than the remembered one with b on the retry list: No refuses the run (then
  // cancelled), Yes empties the retry list.
  services.StopTftpServer();
  ui.answerMessages({nbx::ui::kIdNo});
  bool picked = false;
  QTimer pick;
  pick.setInterval(50);
  QObject::connect(&pick, &QTimer::timeout, [&] {
    CBaseDialog* d = CBaseDialog::ActiveOperationDialog(7);
    if (!d || !d->isVisible()) return;
    if (!picked) {
      nbx::test::control<QComboBox>(d, nbx::patchwell::IDC_PW_VERSION)->setCurrentText("04.09.01");
      // The flag is set before Start is clicked, so that a tick arriving during the click does not
      // pick a second time. After the refusal the dialog is still open, and the click on 2 is what
      // ends the run; without it the command would not return.
      picked = true;
      nbx::test::click(d, nbx::patchwell::IDC_PW_START);  // refused
      nbx::test::click(d, 2);
    }
  });
  pick.start();
  view->OnFileDownloadMultipleZEPHsSoftware();
  pick.stop();
  EXPECT_EQ(IDS_VIEW_SOFTWARE_VERSION_DIFFERS, ui.messages().back().stringId);
  EXPECT_EQ(0, b->GetSoftwareDownloadPending());
  ui.answerMessages({nbx::ui::kIdYes});
  picked = false;
  // Removes the first slot from the timer before another is connected. Both would run otherwise,
  // and the old one would cancel the dialog that this round wants to start.
  QObject::disconnect(&pick, nullptr, nullptr, nullptr);
  QObject::connect(&pick, &QTimer::timeout, [&] {
    CBaseDialog* d = CBaseDialog::ActiveOperationDialog(7);
    if (!d || !d->isVisible() || picked) return;
    picked = true;
    nbx::test::control<QComboBox>(d, nbx::patchwell::IDC_PW_VERSION)->setCurrentText("04.09.01");
    nbx::test::click(d, nbx::patchwell::IDC_PW_START);
  });
  pick.start();
  view->OnFileDownloadMultipleZEPHsSoftware();
  // The total of 2 is one request from the first download and one from this run; the refused and
  // the cancelled runs added none. That the device is asked again although it had been served
  // follows from the new version starting over.
  EXPECT_EQ(2, SoftwareRequests("127.0.0.2"));
  EXPECT_EQ(zeph + "/04.09.01", GetFamilySoftwareState(FamilyZeph).updateDirectory);
  EXPECT_EQ(1, a->GetSoftwareDownloadPending());
  EXPECT_EQ(0, b->GetSoftwareDownloadPending());  // failed again, on the new version's list
  // The first download fetched the three bytes "old" under this name. The new content shows that
  // the server now gives the 04.09.01 folder.
  EXPECT_EQ(std::string(3000, 'Z') + "end", Fetched("127.0.0.2", "zeph.img"));

  // Apply: the answering device takes the downloaded version, the silent one goes on the apply list.
  RunDriven(&CQuendalTreeView::OnFileApplyMultipleZEPHsSoftware, 8, nbx::patchwell::IDC_PW_START);
  EXPECT_EQ(1, a->GetSoftwareApplyState());
  EXPECT_EQ(0, b->GetSoftwareApplyState());
  EXPECT_TRUE(a->IsUpdateNeededFirst());
}

// Checks the ways out of a run that does no work. A wait that fails must still end it, with the
// marker and the dialog slot released, and a retry with nobody on its list must say so.
TEST_F(Software, AFailedWaitEndsTheRunWithItsMessageAndLeavesTheProgram) {
  AddDevice("a", "127.0.0.2", ModelZeph2);
  OpenView();
  // Replaces the wait of the run with one that returns 0xFFFFFFFF, the failure value of
  // MsgWaitForMultipleObjects. No dialog has to be driven, as the run ends at its first wait.
  SetSoftwareRunMessageWait([](void*, unsigned) { return 0xFFFFFFFFul; });
  view->OnFileDownloadMultipleZEPHsSoftware();
  ASSERT_FALSE(ui.messages().empty());
  EXPECT_NE(std::string::npos, ui.messages().back().text.find("MsgWaitForMultipleObjects() failed"));
  EXPECT_EQ(0, GetOperationMarkers().softwareUpdate);
  EXPECT_EQ(nullptr, CBaseDialog::ActiveOperationDialog(7));
  // Nothing eligible: the command's own message.
  SetSoftwareRunMessageWait(nullptr);
  view->OnFileRetryApplyMultipleZEPHsSoftware();
  EXPECT_EQ(IDS_VIEW_NO_DEVICE_TO_RETRY_APPLY, ui.messages().back().stringId);
}

// ---- the push of files -----------------------------------------------------------------------------

// The push as the console installs it, on the test's task window, with the console's TFTP server on
// a free loopback port that nbxsim fetches from.
class FilePush : public Software {
 protected:
  // Returns the fixture's one dialog for whichever task window the views ask for, so the rows,
  // status and report of a push can be read from it.
  struct Hooks : CViewsHost {
    CQuendalTasksDialog* window = nullptr;
    CQuendalTasksDialog* TaskWindow(EDeviceTaskWindow) override { return window; }
  } hooks;
  // The world's runs, with the task window prepared as the frame does, though not shown.
  struct FrameHooks : CDocumentHost {
    // The host that was installed before this one; the four run methods pass straight through to
    // it. Only the preparation of the task window is done here: log prefix, reset, then Stop
    // enabled for the run.
    CDocumentHost* runs = nullptr;
    bool HasSendingRuns() override { return runs->HasSendingRuns(); }
    void SendConfigurationToAllDevices(UpdateRunParameters* p) override { runs->SendConfigurationToAllDevices(p); }
    void SendConfigurationToOneDevice(UpdateRunParameters* p) override { runs->SendConfigurationToOneDevice(p); }
    int RunMultiDeviceTasks(CQuendalTasksDialog* d, CQuendalDocument* doc, SDeviceTaskRequest* r, int show) override {
      return runs->RunMultiDeviceTasks(d, doc, r, show);
    }
    void PrepareTaskWindow(CQuendalTasksDialog* w, const std::string& prefix) override {
      w->SetDefaultLogFileNamePrefix(prefix);
      w->Reset();
      w->EnableStop(1);
    }
  } frameHooks;
  // What SetDocumentHost returned, kept so that TearDown can put back the host found at SetUp
  // rather than leave a pointer to this fixture.
  CDocumentHost* previousDocumentHost = nullptr;
  void SetUp() override {
    Software::SetUp();
    hooks.window = dialog.get();
    SetViewsHost(&hooks);
    // The current host has to be read before the hooks replace it. The other way round, runs would
    // point to frameHooks itself and its first forwarded call would recurse without end.
    frameHooks.runs = &DocumentHost();
    previousDocumentHost = SetDocumentHost(&frameHooks);
    // Reads back the port that Software's SetUp chose, so that the test's own TFTP client and
    // nbxsim use the console's server. simGlobals is prepared for the simulators, hence before a
    // test calls StartSim.
    tftpPort = nbx::registry::getDword(nbx::registry::Root::LocalMachine, nbx::tools::kTftpKey, "Port").value_or(0);
    simGlobals = "tftp_port = " + std::to_string(tftpPort) + "\n";
  }
  // Undoes SetUp in reverse. Both hooks refer to members of this fixture, so they are withdrawn
  // before the base classes are torn down.
  void TearDown() override {
    SetDocumentHost(previousDocumentHost);
    SetViewsHost(nullptr);
    Software::TearDown();
  }
  // Stored CA (or OCSP) certificates of those names (their bytes: the name repeated), in the store.
  std::vector<std::string> StoreCertificates(const std::vector<std::string>& names, int ocsp = 0) {
    using namespace nbx::certificates;
    // Writes each file at the place the store gives it and then saves records pointing there. The
    // place matters: a push refuses a stored path outside that folder, as a later test shows. The
    // paths come back in the order of the names.
    std::vector<std::pair<std::string, std::string>> records;
    for (const std::string& n : names) {
      const std::string path = GetStoredFilePath(CertificateKind(ocsp), n);
      WriteFile(path, Content(n));
      records.emplace_back(n, path);
    }
    return SaveStore(records, ocsp);
  }
  // The store of those records (name, stored path), whatever their paths; the paths.
  static std::vector<std::string> SaveStore(const std::vector<std::pair<std::string, std::string>>& records,
                                            int ocsp = 0) {
    using namespace nbx::certificates;
    // Takes the paths as they are, which lets a test save a record that points elsewhere. Subject
    // and issuer are made from the name, and the serial number is the same for all records, so
    // records differ by name.
    CACertificateList list;
    std::vector<std::string> paths;
    for (const auto& [n, path] : records) {
      list.push_back(std::make_unique<CACertificate>(path, n, "", "CN=ca-" + n, "01", "CN=" + n, "", "", "", ""));
      paths.push_back(path);
    }
    EXPECT_EQ(1, SaveCaCertificateStore(list, ocsp));
    return paths;
  }
  // Repeats the name 300 times: "root-1" gives 1800 bytes, which is four blocks of 512. Different
  // names give different content, so a file served under the wrong name is noticed.
  static std::string Content(const std::string& name) {
    std::string c;
    for (int i = 0; i < 300; ++i) c += name;  // more than one TFTP block
    return c;
  }
  // Runs an update command, its choice dialog given these devices, in order, and every record of the store.
  void UpdateWith(void (CQuendalTreeView::*command)(), const std::vector<CVpnDevice*>& devices) {
    // The choice dialog is modal, so the command runs in the first function and the choices are
    // made in the second. The command returns once the update has ended, and callers can read the
    // results straight away.
    nbx::test::driveModals(
        [&] {
          (view.get()->*command)();
          return 0;
        },
        {[&](QWidget* w) {
          auto* available = nbx::test::control<QListWidget>(w, nbx::certificates::IDC_UPDATER_DEVICES_AVAILABLE);
          for (CVpnDevice* d : devices) {
            // Clearing the selection first makes Add move exactly one device. They are therefore
            // chosen in the order of the vector, which the tests depend on when they say which
            // device is reached first.
            available->clearSelection();
            const QList<QListWidgetItem*> found = available->findItems(QString::fromUtf8(d->GetName()), Qt::MatchExactly);
            ASSERT_EQ(1, found.size()) << d->GetName();
            found[0]->setSelected(true);
            nbx::test::click(w, nbx::certificates::IDC_UPDATER_DEVICES_ADD);
          }
          nbx::test::click(w, nbx::certificates::IDC_UPDATER_ITEMS_ADD_ALL);
          nbx::test::click(w, nbx::certificates::IDC_UPDATER_UPDATE);
        }});
  }
  // The file objects a device accepted, in order: (name, address, digest).
  std::vector<std::tuple<std::string, std::string, std::string>> Accepted(const std::string& address,
                                                                       const std::string& nameOid,
                                                                       const std::string& addressOid,
                                                                       const std::string& digestOid) {
    // A push sends the address and the digest before the file name, so the name closes a group and
    // the two others are collected until it arrives. They are cleared afterwards: a push that left
    // one out shows an empty field instead of the value of the file before it.
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    std::string addr, digest;
    auto received = ReadReceived();
    for (const sendtest::Received& r : received[address]) {
      if (r.oid == addressOid) addr = r.bytes;
      if (r.oid == digestOid) digest = r.bytes;
      if (r.oid == nameOid) {
        out.emplace_back(r.bytes, addr, digest);
        addr.clear();
        digest.clear();
      }
    }
    return out;
  }
  std::string Status() const { return dialog->GetDlgItemText(quendaltask::IDC_STATUS); }
  std::string Report() const {
    std::string all;
    for (const std::string& line : dialog->BuildReportLines()) all += line + "\n";
    return all;
  }
  // The raw 32 bytes and not hexadecimal text, since the requests carry the digest in that form
  // and the tests compare it directly.
  static std::string Sha256(const std::string& bytes) {
    unsigned char md[32];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    return std::string(reinterpret_cast<const char*>(md), 32);
  }
  std::string Loopback() const { return std::string("\x7f\0\0\1", 4); }
  std::uint32_t tftpPort = 0;
};

// Two devices take the same three files. One accepts them slowly while a client fetches the files
// from the same server; the other refuses the second. This shows what was served, that one
// device's failure does not stop the other, and that records are written for the one that
// succeeded.
TEST_F(FilePush, ThreeCertificatesReachTwoDevicesAndTheOneFailingOnTheSecondGetsNoThirdNorRecord) {
  COsmalDevice* a = AddPortedHalvex("halvex-a", 0x7F000002);
  COsmalDevice* b = AddPortedHalvex("halvex-b", 0x7F000003);
  ASSERT_TRUE(a && b);
  const std::vector<std::string> paths = StoreCertificates({"root-1", "root-2", "root-3"});
  // a holds each answer long enough for the test to fetch every file from the console's server.
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", "delay = 700\n"),
            sendtest::SimDevice("127.0.0.3", "04.02.10", "refuse_files = root-2\n")});
  std::map<std::string, std::string> fetched;
  // Tells the client thread to give up once the update is over. The map it fills needs no lock,
  // because this thread reads it only after the join.
  std::atomic<bool> done{false};
  std::thread client([&] {
    while (fetched.size() < 3 && !done) {
      for (const char* n : {"root-1", "root-2", "root-3"}) {
        if (fetched.count(n)) continue;
        const std::string got = home.path(std::string("got-") + n);
        // Before the server runs, the client waits: short tries, again and again.
        auto r = nbx::test::run({"tftp", "127.0.0.1", std::to_string(tftpPort), "-c", "get", n, got},
                                std::chrono::milliseconds(500));
        if (r.exitCode == 0 && fs::exists(got) && fs::file_size(got) > 0) fetched[n] = ReadAll(got);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string journalBefore = nbx::test::JournalText();
  UpdateWith(&CQuendalTreeView::OnDevicesUpdateCaCertificates, {a, b});
  // Set before the join. If one of the files had not been fetched, the client would otherwise go
  // on trying a server that is stopped, and the join would not return.
  done = true;
  client.join();

  // Every pushed file as the server gave it, with the digest each request carried.
  const auto sent = Accepted("127.0.0.2", "128.90.17.1.1.0", "128.90.17.1.3.0", "128.90.17.1.6.0");
  ASSERT_EQ(3u, sent.size());
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = "root-" + std::to_string(i + 1);
    EXPECT_EQ(name, std::get<0>(sent[i]));
    EXPECT_EQ(Loopback(), std::get<1>(sent[i]));
    ASSERT_TRUE(fetched.count(name)) << name;
    EXPECT_EQ(Content(name), fetched[name]);
    // The digest sent to the device is compared with one computed from the bytes the server gave,
    // not from the stored file. Together with the content check above, this ties the request to
    // what the device could really download.
    EXPECT_EQ(Sha256(fetched[name]), std::get<2>(sent[i])) << name;
  }
  // b refused the second: it accepted the first alone and was never sent the third.
  const auto toB = Accepted("127.0.0.3", "128.90.17.1.1.0", "128.90.17.1.3.0", "128.90.17.1.6.0");
  ASSERT_EQ(1u, toB.size());
  EXPECT_EQ("root-1", std::get<0>(toB[0]));
  EXPECT_EQ(kTaskStateCompleted, RowState("halvex-a"));
  EXPECT_EQ(kTaskStateFailed, RowState("halvex-b"));
  const std::string report = Report();
  EXPECT_NE(std::string::npos, report.find("Error on response from device \"halvex-b\"")) << report;
  EXPECT_EQ("CA Certificates update completed.", Status());
  // One record per certificate for a, none for b; the server stopped and its folder emptied.
  const std::string journal = nbx::test::JournalText().substr(journalBefore.size());
  // Counts the records added since the push began; the text before that was cut off by its length.
  // The search resumes one character past each match, so three certificates for one device give 3.
  std::size_t records = 0;
  for (std::size_t at = journal.find("Update CA Certificate"); at != std::string::npos;
       at = journal.find("Update CA Certificate", at + 1))
    ++records;
  EXPECT_EQ(3u, records) << journal;
  EXPECT_EQ(std::string::npos, journal.find("halvex-b")) << journal;
  // The end of a push has to leave nothing behind, even though one device failed: the server is
  // stopped, the copies are out of its folder and the operation marker is back to 0.
  EXPECT_FALSE(nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName));
  EXPECT_TRUE(fs::is_empty(nbx::tools::GetTftpDirectory()));
  EXPECT_EQ(0, GetOperationMarkers().softwareUpdate);
}

// The deletion is a push without a file. The two objects have to arrive in this order, the address
// first, and the name is one zero byte and not an empty value, which the length of 1 in the last
// comparison checks.
TEST_F(FilePush, AConfigurationDeletionSendsTheAddressAndOneZeroByte) {
  COsmalDevice* a = AddPortedHalvex("halvex-a", 0x7F000002);
  StartSim({sendtest::SimDevice("127.0.0.2")});
  Select(a);
  ui.answerMessages({nbx::ui::kIdYes});
  view->OnDeleteExternalDeviceConfiguration();
  auto received = ReadReceived();
  const auto all = received["127.0.0.2"];
  std::vector<std::string> oids;
  for (const auto& r : all) oids.push_back(r.oid);
  EXPECT_EQ((std::vector<std::string>{"128.90.18.2.0", "128.90.18.1.0"}), oids);
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ(Loopback(), all[0].bytes);
  EXPECT_EQ(std::string(1, '\0'), all[1].bytes);
  EXPECT_EQ(kTaskStateCompleted, RowState("halvex-a"));
  EXPECT_EQ("External device configuration deletion completed.", Status());
}

// Runs the job directly, without the dialogs, on three devices: one with its flag on, one with it
// off and one that does not answer. The flag decides how much is sent, and the outcome can change
// it.
TEST_F(FilePush, SnatWithTheFlagOffSendsTheStateAloneAndAFailureTurnsTheFlagOn) {
  COsmalDevice* on = AddPortedHalvex("snat-on", 0x7F000002);
  COsmalDevice* off = AddPortedHalvex("snat-off", 0x7F000003);
  COsmalDevice* silent = AddPortedHalvex("snat-silent", 0x7F000004);
  on->SetSNATByDSCPEnabled(1);
  StartSim({sendtest::SimDevice("127.0.0.2"), sendtest::SimDevice("127.0.0.3"),
            sendtest::SimDevice("127.0.0.4", "04.02.10", "silent = 1\n")});
  const std::string file = nbx::tools::GetTempWorkDirectory(0, 1) + "/SNATByDSCP.cfg";
  WriteFile(file, "snat table");
  nbx::certificates::DeviceFileUpdateJob job(2, kDeviceFileSnatByDscp, dialog.get(), 0x7F000001, {on, off, silent},
                                             {file});
  ASSERT_EQ(1, job.Run());
  auto received = ReadReceived();
  std::vector<std::string> toOn, toOff;
  for (const auto& r : received["127.0.0.2"]) toOn.push_back(r.oid);
  for (const auto& r : received["127.0.0.3"]) toOff.push_back(r.oid);
  // The table is replaced while the function is off: state 0 first, then the count, address,
  // digest and name, and state 1 at the end. A device whose flag is off gets the first two objects
  // and nothing after them.
  EXPECT_EQ((std::vector<std::string>{"128.90.23.1.0", "128.90.23.5.0", "128.90.23.2.0", "128.90.23.3.0",
                                      "128.90.23.4.0", "128.90.23.1.0"}),
            toOn);
  EXPECT_EQ((std::vector<std::string>{"128.90.23.1.0", "128.90.23.5.0"}), toOff);
  ASSERT_EQ(6u, received["127.0.0.2"].size());
  // Integers are compared as four bytes with the lowest first, so 1 is "\1\0\0\0". The explicit
  // length of 4 keeps the zero bytes in the string.
  EXPECT_EQ(std::string("\0\0\0\0", 4), received["127.0.0.2"][0].bytes);
  EXPECT_EQ(std::string("\1\0\0\0", 4), received["127.0.0.2"][1].bytes);
  EXPECT_EQ(Sha256("snat table"), received["127.0.0.2"][3].bytes);
  EXPECT_EQ("SNATByDSCP.cfg", received["127.0.0.2"][4].bytes);
  EXPECT_EQ(std::string("\1\0\0\0", 4), received["127.0.0.2"][5].bytes);
  EXPECT_EQ(0, off->IsSNATByDSCPEnabled());
  EXPECT_EQ(kTaskStateCompleted, RowState("snat-off"));
  // The device that never answered: its flag is turned on.
  EXPECT_EQ(kTaskStateTimeout, RowState("snat-silent"));
  // This flag was not turned on by the test before the run, so the 1 is an effect of the failure.
  // The device with the flag off that did answer keeps its 0.
  EXPECT_EQ(1, silent->IsSNATByDSCPEnabled());
  // The ending status is empty for this kind.
  EXPECT_EQ("", Status());
}

// Stop is pressed as soon as the rows exist, before a request has gone out. Answers are held for 5
// seconds, so a run that waited for even one of them would exceed the time limit checked below.
TEST_F(FilePush, StopBeforeTheDevicesAreReachedCancelsThemWithoutWaitingOrRecords) {
  std::vector<CVpnDevice*> devices;
  std::string sims;
  std::vector<sendtest::SimDevice> simulated;
  for (int i = 0; i < 5; ++i) {
    devices.push_back(AddPortedHalvex("dev-" + std::to_string(i), 0x7F000002 + static_cast<std::uint32_t>(i)));
    simulated.emplace_back("127.0.0." + std::to_string(2 + i), "04.02.10", "delay = 5000\n");
  }
  StartSim(simulated);
  StoreCertificates({"root"});
  // Stop as soon as the rows are there: the server's start comes before any device is sent.
  QTimer stopper;
  // An interval of 0 makes the timer fire whenever the event loop has nothing else to do. The row
  // of dev-4 is watched because it is the last of the five: once it is executing the others are
  // there as well. The IsStopped test keeps Stop from being pressed twice.
  stopper.setInterval(0);
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    if (RowState("dev-4") == kTaskStateExecuting && !dialog->IsStopped()) dialog->OnStop();
  });
  stopper.start();
  const std::string journalBefore = nbx::test::JournalText();
  const auto started = std::chrono::steady_clock::now();
  UpdateWith(&CQuendalTreeView::OnDevicesUpdateCaCertificates, devices);
  stopper.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const std::string report = Report();
  int cancelled = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "dev-" + std::to_string(i);
    if (RowStateLabel(name) != "Cancelled") continue;
    ++cancelled;
    EXPECT_NE(std::string::npos, report.find("Update cancelled on device \"" + name + "\"")) << report;
  }
  // The loop skips rows with another label, so this count is what makes sure that no device was
  // missed. The absence of journal records and of requests to the first device then shows that
  // nothing was sent.
  EXPECT_EQ(5, cancelled) << report;
  EXPECT_EQ("Operation cancelled\nAll non-started tasks stopped", Status());
  EXPECT_EQ(std::string::npos, nbx::test::JournalText().substr(journalBefore.size()).find("Update CA Certificate"));
  EXPECT_TRUE(ReadReceived().count("127.0.0.2") == 0);
}

// Stops the run between the second and the third device. That leaves three outcomes to tell apart:
// one answered, one sent but not answered, and three not reached.
TEST_F(FilePush, StopBeforeTheThirdOfFiveCancelsTheRestAndRecordsOnlyTheDeviceThatSucceeded) {
  std::vector<CVpnDevice*> devices;
  std::vector<sendtest::SimDevice> simulated;
  for (int i = 0; i < 5; ++i) {
    devices.push_back(AddPortedHalvex("dev-" + std::to_string(i), 0x7F000002 + static_cast<std::uint32_t>(i)));
    // The first answers at once; the second holds its answer past the end of the run.
    simulated.emplace_back("127.0.0." + std::to_string(2 + i), "04.02.10", i == 0 ? "" : "delay = 5000\n");
  }
  StartSim(simulated);
  StoreCertificates({"root"});
  // The worker raises the overall progress on this thread and waits for it: at two devices sent, the
  // first device's answer is taken, then Stop is pressed before the third is reached.
  auto* progress = dialog->item<QProgressBar>(quendaltask::IDC_PROGRESS);
  ASSERT_NE(nullptr, progress);
  bool stopped = false;
  QObject::connect(progress, &QProgressBar::valueChanged, [&](int value) {
    // The value 2 with a maximum of 5 is the moment when two of the five devices have been sent.
    // The flag matters because the wait below pumps events, through which the slot could be
    // entered again.
    if (value != 2 || progress->maximum() != 5 || stopped) return;
    stopped = true;
    EXPECT_TRUE(nbx::test::waitFor(
        [&] {
          Pump();
          return RowState("dev-0") == kTaskStateCompleted;
        },
        std::chrono::seconds(30)));
    // Pressed only after the first device's answer has been taken. Stopping earlier would leave it
    // open whether that device counts as completed, and the single journal record expected below
    // depends on it.
    dialog->OnStop();
  });
  const std::string journalBefore = nbx::test::JournalText();
  UpdateWith(&CQuendalTreeView::OnDevicesUpdateCaCertificates, devices);
  // The slot refers to local variables of this test, while the progress bar belongs to the
  // fixture's dialog and lives longer. It is disconnected before those variables go away.
  QObject::disconnect(progress, nullptr, nullptr, nullptr);
  ASSERT_TRUE(stopped);
  // The run ended without the second device's answer.
  EXPECT_NE(kTaskStateCompleted, RowState("dev-1"));
  EXPECT_EQ(kTaskStateCompleted, RowState("dev-0"));
  const std::string report = Report();
  for (int i = 2; i < 5; ++i) {
    const std::string name = "dev-" + std::to_string(i);
    EXPECT_EQ("Cancelled", RowStateLabel(name)) << name;
    EXPECT_NE(std::string::npos, report.find("Update cancelled on device \"" + name + "\"")) << report;
  }
  // A device that was already sent its request is not reported as cancelled, even though dev-1 had
  // not answered when the run ended.
  for (const std::string name : {"dev-0", "dev-1"})
    EXPECT_EQ(std::string::npos, report.find("Update cancelled on device \"" + name + "\"")) << report;
  EXPECT_EQ("Operation cancelled\nAll non-started tasks stopped", Status());
  // The two devices reached got their request; the three others none.
  EXPECT_TRUE(nbx::test::waitFor([&] { return ReadReceived().count("127.0.0.3") == 1; }, std::chrono::seconds(10)));
  auto received = ReadReceived();
  EXPECT_EQ(1u, received.count("127.0.0.2"));
  for (const char* address : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) EXPECT_EQ(0u, received.count(address)) << address;
  // One record: the device whose answer succeeded before the stop.
  const std::string journal = nbx::test::JournalText().substr(journalBefore.size());
  std::size_t records = 0;
  for (std::size_t at = journal.find("Update CA Certificate"); at != std::string::npos;
       at = journal.find("Update CA Certificate", at + 1))
    ++records;
  EXPECT_EQ(1u, records) << journal;
  EXPECT_NE(std::string::npos, journal.find("dev-0")) << journal;
  // The unanswered device gets no record either: being sent a file is not enough, its answer must
  // have been taken before the stop.
  for (const char* name : {"dev-1", "dev-2", "dev-3", "dev-4"})
    EXPECT_EQ(std::string::npos, journal.find(name)) << journal;
  EXPECT_FALSE(nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName));
}

TEST_F(FilePush, ARefusedAddressAStoredPathOutsideItsFolderAndMissingBaseKeysSendNothing) {
  COsmalDevice* a = AddPortedHalvex("halvex-a", 0x7F000002);
  StartSim({sendtest::SimDevice("127.0.0.2")});
  const std::vector<std::string> paths = StoreCertificates({"root"});
  // Saves a store with the given paths, named by their last part, and runs the whole command on
  // it, so that the path checks are met the way an operator would meet them.
  auto run = [&](const std::vector<std::string>& files) {
    std::vector<std::pair<std::string, std::string>> records;
    for (const std::string& f : files) records.emplace_back(fs::path(f).filename().string(), f);
    SaveStore(records);
    UpdateWith(&CQuendalTreeView::OnDevicesUpdateCaCertificates, {a});
  };
  // A server configured on an address the devices are not given.
  using nbx::registry::Root;
  nbx::registry::setString(Root::LocalMachine, nbx::tools::kTftpKey, "Address", "127.0.0.5");
  std::size_t before = ui.messages().size();
  run(paths);
  ASSERT_LT(before, ui.messages().size());
  EXPECT_EQ(nbx::certificates::IDS_PUSH_TFTP_ADDRESS, ui.messages()[before].stringId);
  EXPECT_EQ("Operation cancelled\nAll non-started tasks stopped", Status());
  EXPECT_TRUE(ReadReceived().count("127.0.0.2") == 0);
  nbx::registry::setString(Root::LocalMachine, nbx::tools::kTftpKey, "Address", "127.0.0.1");

  // A stored path that a hand edit moved out of the folder of copies.
  const std::string outside = home.path("elsewhere/secret");
  WriteFile(outside, "not a certificate");
  before = ui.messages().size();
  run({outside});
  ASSERT_LT(before, ui.messages().size());
  EXPECT_EQ(nbx::certificates::IDS_PATH_OUTSIDE_STORE, ui.messages()[before].stringId);
  // The message has to name the offending path, and the server's folder must be empty: the file is
  // refused before a copy of it could be served.
  EXPECT_NE(std::string::npos, ui.messages()[before].text.find(outside));
  EXPECT_TRUE(fs::is_empty(nbx::tools::GetTftpDirectory()));

  // A device whose base keys are gone (the choice no longer offers it; a run given it all the same):
  // its request cannot be built, it ends failed and the run ends.
  a->SetBaseKeys(CCryptoKey(), CCryptoKey());
  before = ui.messages().size();
  // The job is run directly, because the choice dialog would not list a device without base keys.
  // The certificate paths are the valid ones from the start, so the missing keys are what makes it
  // fail.
  nbx::certificates::DeviceFileUpdateJob job(300, kDeviceFileCaCertificates, dialog.get(), 0x7F000001, {a}, paths);
  job.Run();
  ASSERT_LT(before, ui.messages().size());
  EXPECT_EQ(nbx::certificates::IDS_PUSH_LOCAL_CRYPTO_ERROR, ui.messages()[before].stringId);
  EXPECT_EQ(kTaskStateFailed, RowState("halvex-a"));
  EXPECT_TRUE(ReadReceived().count("127.0.0.2") == 0);
}

// The SNAT-by-DSCP objects a device accepted, in order: (object, bytes).
std::vector<std::pair<std::string, std::string>> SnatObjects(const std::vector<sendtest::Received>& received) {
  // Keeps the objects whose identifier begins with the SNAT prefix; rfind with position 0 tests
  // the start alone. The received list grows during a test, so callers compare totals.
  std::vector<std::pair<std::string, std::string>> out;
  for (const sendtest::Received& r : received)
    if (r.oid.rfind("128.90.23.", 0) == 0) out.emplace_back(r.oid, r.bytes);
  return out;
}

// Follows the update from the dialog to the devices: the operator's choice changes the flags, the
// poll finds who answers, the file is written and the push goes to those that did. The second half
// repeats it with a file that cannot be written.
TEST_F(FilePush, SnatUpdatePollsWithdrawnThenSelectedAndPushesKindFourToTheAnswering) {
  COsmalDevice* withdrawn = AddPortedHalvex("withdrawn", 0x7F000002);
  COsmalDevice* kept = AddPortedHalvex("kept", 0x7F000003);
  COsmalDevice* silent = AddPortedHalvex("silent", 0x7F000004);
  ASSERT_TRUE(withdrawn && kept && silent);
  std::vector<RuleInformation> rules = {{Ip("192.168.1.1"), 46}, {Ip("192.168.1.1"), 46}};
  for (COsmalDevice* h : {withdrawn, kept, silent}) {
    auto* conf = new CSNATByDSCPDeviceConfiguration(h, "c", "", &rules);
    h->GetSNATByDSCPConfigurations().push_back(conf);
    h->SetActiveSNATByDSCPConfiguration(conf);
    h->SetSNATByDSCPEnabled(1);
  }
  StartSim({sendtest::SimDevice("127.0.0.2"), sendtest::SimDevice("127.0.0.3"), sendtest::SimDevice("127.0.0.4")});
  // The operator takes withdrawn's configuration away and keeps the two others.
  auto update = [&] {
    nbx::test::driveModals(
        [&] {
          view->OnFileUpdateSnatByDscpConfigurations();
          return 0;
        },
        {[&](QWidget* w) {
          auto* selected = nbx::test::control<nbx::ui::ListCtrl>(w, nbx::network::IDC_SNAT_SELECTED);
          // Index -1 addresses all rows, so this clears whatever the dialog had preselected.
          // Without it Remove could take other rows along with the one named "withdrawn", and two
          // would not be left.
          selected->SetItemState(-1, 0, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
          for (int r = 0; r < selected->GetItemCount(); ++r)
            if (selected->GetItemText(r, 0) == "withdrawn")
              selected->SetItemState(r, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused,
                                     nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
          nbx::test::click(w, nbx::network::IDC_SNAT_REMOVE);
          ASSERT_EQ(2, selected->GetItemCount());
          nbx::test::click(w, nbx::network::IDC_SNAT_UPDATE);
        }});
  };
  g_silent = silent;
  sending.SetRunner(RecordingRunner);
  update();
  EXPECT_EQ(0, withdrawn->IsSNATByDSCPEnabled());
  EXPECT_EQ(17, g_pollOperation);
  // The withdrawn device is polled too, and first, because it has to be told that its function is
  // off. The silent one is polled but, being on the failed list, gets no push.
  EXPECT_EQ((std::vector<CVpnDevice*>{withdrawn, kept, silent}), g_polled);
  const std::string path = nbx::tools::GetTempWorkDirectory(0, 0) + "/SNATByDSCP.cfg";
  // The withdrawn device gets the file without an entry of its own; the two others share one key.
  in_addr key{};
  // The device keeps its address in host order and inet_ntoa expects network order. The table has
  // a single key for two devices and a single entry for the rule that was given twice to each.
  key.s_addr = htonl(kept->GetIpsecAddress());
  const std::string table = ReadAll(path);
  // The silent device's configuration still counts in the table, as the file is made from the
  // operator's selection. Not answering only keeps a device out of the push.
  EXPECT_TRUE(table == SnatFixture({{inet_ntoa(key), {{"192.168.1.1", 46}}}}));
  // One push of kind 4 to withdrawn (its state alone) and kept (the file); the silent one left out.
  auto received = ReadReceived();
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"128.90.23.1.0", std::string("\0\0\0\0", 4)},
                                                               {"128.90.23.5.0", std::string("\1\0\0\0", 4)}}),
            SnatObjects(received["127.0.0.2"]));
  const auto toKept = SnatObjects(received["127.0.0.3"]);
  // The six objects are the full sequence of a device with its flag on; index 3 is the digest and
  // index 4 the file name. The digest is checked against the file as it lies on disk.
  ASSERT_EQ(6u, toKept.size());
  EXPECT_EQ(Sha256(table), toKept[3].second);
  EXPECT_EQ("SNATByDSCP.cfg", toKept[4].second);
  EXPECT_TRUE(SnatObjects(received["127.0.0.4"]).empty());
  EXPECT_EQ(0, GetOperationMarkers().softwareUpdate);

  // A file that cannot be written says so, naming it, and nothing is pushed.
  fs::remove(path);
  // A folder standing at the path of the file makes opening it for writing fail. The withdrawn
  // device's flag is turned on again first, so that the dialog shows it among the selected ones as
  // in the first run.
  fs::create_directories(path);
  withdrawn->SetSNATByDSCPEnabled(1);
  const std::size_t before = ui.messages().size();
  update();
  received = ReadReceived();
  // Still the 2 and 6 objects of the first run, since the received list is cumulative: the failed
  // write stopped the command before the push.
  EXPECT_EQ(2u, SnatObjects(received["127.0.0.2"]).size());
  EXPECT_EQ(6u, SnatObjects(received["127.0.0.3"]).size());
  ASSERT_EQ(before + 1, ui.messages().size());
  EXPECT_EQ(IDS_VIEW_SNAT_FILE_FAILED, ui.messages()[before].stringId);
  EXPECT_NE(std::string::npos, ui.messages()[before].text.find(path));
}

// The OCSP objects a device accepted: their file names.
std::vector<std::string> OcspFiles(const std::vector<sendtest::Received>& received) {
  // The names in the order they arrived, since nbxsim started. A later push to the same device
  // adds to the list.
  std::vector<std::string> out;
  for (const sendtest::Received& r : received)
    if (r.oid == "128.90.17.1.7.0") out.push_back(r.bytes);
  return out;
}

// The poll is played by RecordingRunner and the server question by a counting object, so the test
// decides who fails and whether a server runs. The pushes themselves are real and are checked at
// nbxsim.
TEST_F(FilePush, FilePushesAskBeforeStoppingTheTftpServerAndLeaveFailedDevicesOut) {
  COsmalDevice* a = AddPortedHalvex("a", 0x7F000002);
  COsmalDevice* b = AddPortedHalvex("b", 0x7F000003);
  ASSERT_TRUE(a && b);
  StartSim({sendtest::SimDevice("127.0.0.2"), sendtest::SimDevice("127.0.0.3")});
  StoreCertificates({"ocsp.pem"}, 1);
  // Used instead of the fixture's services: it claims that a server is running until it is told to
  // stop, and counts how often that happens. The question can thus be tested without a server
  // started by somebody else.
  struct Services : CDocumentServices {
    bool running = true;
    int stops = 0;
    bool IsTftpServerRunning() override { return running; }
    void StopTftpServer() override {
      ++stops;
      running = false;
    }
  } services;
  SetDocumentServices(&services);
  g_silent = b;
  sending.SetRunner(RecordingRunner);
  ui.answerMessages({nbx::ui::kIdNo});
  UpdateWith(&CQuendalTreeView::OnDevicesUpdateOcsp, {a, b});
  // With No the command gives up before it stops the server or sends anything, and the question is
  // the last message shown.
  EXPECT_EQ(0, services.stops);
  EXPECT_TRUE(OcspFiles(ReadReceived()["127.0.0.2"]).empty());
  EXPECT_EQ(IDS_VIEW_TFTP_RUNNING, ui.messages().back().stringId);
  ui.answerMessages({nbx::ui::kIdYes});
  UpdateWith(&CQuendalTreeView::OnDevicesUpdateOcsp, {a, b});
  // Yes stops the server once, and from then on it is reported as not running. That is why the
  // push to b further down runs without another answer being queued.
  EXPECT_EQ(1, services.stops);
  EXPECT_EQ(15, g_pollOperation);
  auto received = ReadReceived();
  EXPECT_EQ(std::vector<std::string>{"ocsp.pem"}, OcspFiles(received["127.0.0.2"]));
  EXPECT_TRUE(OcspFiles(received["127.0.0.3"]).empty());
  // Every device failed: no push at all.
  UpdateWith(&CQuendalTreeView::OnDevicesUpdateOcsp, {b});
  received = ReadReceived();
  EXPECT_EQ(1u, OcspFiles(received["127.0.0.2"]).size());
  EXPECT_TRUE(OcspFiles(received["127.0.0.3"]).empty());
  // Deleting the external configuration pushes one empty file name to the device alone.
  Select(a);
  ui.answerMessages({nbx::ui::kIdYes});
  view->OnDeleteExternalDeviceConfiguration();
  received = ReadReceived();
  std::vector<std::string> deletion;
  for (const sendtest::Received& r : received["127.0.0.2"])
    if (r.oid == "128.90.18.1.0") deletion.push_back(r.bytes);
  EXPECT_EQ(std::vector<std::string>{std::string(1, '\0')}, deletion);
  for (const sendtest::Received& r : received["127.0.0.3"]) EXPECT_NE("128.90.18.1.0", r.oid);
  // The services object is local to this test. The document must let go of it here, because the
  // fixture clears the pointer only after the object has gone.
  SetDocumentServices(nullptr);
}

// ---- the device tables -----------------------------------------------------------------------------

// A table opened on its device as the console opens it, read from nbxsim's table of the device.
class DeviceTables : public FilePush {
 protected:
  // A self-signed certificate of that subject and serial, as a PEM file.
  std::string MakeCertificate(const std::string& name, const std::string& serial) {
    // Made by the openssl tool, valid for 30 days, with subject and issuer alike because it is
    // self-signed. The serial number can be given in hexadecimal with 0x, as in "0x0A0B". The key
    // is written beside the certificate and not used again.
    const std::string pem = home.path(name + ".pem");
    auto r = nbx::test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                             home.path(name + ".key"), "-out", pem, "-days", "30", "-subj", "/C=FR/O=Org/CN=" + name,
                             "-set_serial", serial});
    EXPECT_EQ(0, r.exitCode) << r.out;
    return pem;
  }
  nbx::certificates::CDeviceTableDialog* Open(CVpnDevice* device) {
    // The dialog is not modal and is attached to the device, which is how the tests later see that
    // it has gone. It starts reading the device by itself, so the helper returns only when that
    // first read is over and the rows can be checked.
    auto* table = new nbx::certificates::CDisplayCADialog(device, nullptr, 0);
    EXPECT_TRUE(table->Create());
    table->ShowWindow(true);
    device->SetPropertySheet(table);
    WaitIdle(table);
    return table;
  }
  void WaitIdle(nbx::certificates::CDeviceRequestDialog* t) {
    // Pumps, because the answers that end a request are delivered on this thread. After 20 seconds
    // the expectation fails and the test goes on.
    EXPECT_TRUE(nbx::test::waitFor([&] {
      Pump();
      return !t->IsBusy();
    }, std::chrono::seconds(20)));
  }
  nbx::ui::ListCtrl* List(nbx::certificates::CDeviceTableDialog* t) {
    return t->item<nbx::ui::ListCtrl>(nbx::certificates::IDC_DEVICE_CA_LIST);
  }
  void Close(nbx::certificates::CDeviceTableDialog* t) {
    // The click alone may not finish the closing; the pump handles what it has queued. Afterwards
    // the pointer must not be used, and the device no longer refers to the dialog.
    nbx::test::click(t, nbx::certificates::IDC_DEVICE_CA_CLOSE);
    Pump();
  }
};

// Four devices give the four contents a table has to deal with: two certificates, none, more than
// a table shows and records that cannot be read. The store knows one of the two certificates,
// which shows what comes from the device and what from the store.
TEST_F(DeviceTables, RowsAreReadCompletedFromTheStoreAndDeletedFromTheDevice) {
  using namespace nbx::certificates;
  const std::string root = MakeCertificate("Root", "0x0A0B"), other = MakeCertificate("Other", "0xAB12");
  COsmalDevice* a = AddPortedHalvex("halvex-a", 0x7F000002);
  COsmalDevice* empty = AddPortedHalvex("halvex-empty", 0x7F000003);
  COsmalDevice* many = AddPortedHalvex("halvex-many", 0x7F000004);
  COsmalDevice* shortDates = AddPortedHalvex("halvex-short", 0x7F000005);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", "ca_certificate = " + root + "\nca_certificate = " + other + "\n"),
            sendtest::SimDevice("127.0.0.3"),
            sendtest::SimDevice("127.0.0.4", "04.02.10", "ca_certificate = " + root + " 300\n"),
            sendtest::SimDevice("127.0.0.5", "04.02.10", "ca_certificate = " + root + "\nshort_dates = 1\n")});
  // The store knows Root (slash form, as its reader keeps it); Other matches nothing.
  fs::create_directories(fs::path(StoreFilePath(StoreKind::CaCertificates)).parent_path());
  CACertificateList store;
  // The record has to match the certificate by issuer and serial number: "0A0B" here is the 0x0A0B
  // given to the tool. Name and comments exist in the store alone, so their appearance in a row
  // proves the match.
  store.push_back(std::make_unique<CACertificate>(GetStoredFilePath(StoreKind::CaCertificates, "root-ca"), "root-ca",
                                                  "the root", "/C=FR/O=Org/CN=Root", "0A0B", "/C=FR/O=Org/CN=Root",
                                                  "", "", "", ""));
  ASSERT_EQ(1, SaveCaCertificateStore(store, 0));

  // No entry: an empty list, Delete disabled, Refresh and Close enabled.
  CDeviceTableDialog* t = Open(empty);
  EXPECT_EQ(0, List(t)->GetItemCount());
  EXPECT_FALSE(t->IsDlgItemEnabled(IDC_DEVICE_CA_DELETE));
  EXPECT_TRUE(t->IsDlgItemEnabled(IDC_DEVICE_CA_REFRESH));
  EXPECT_TRUE(t->IsDlgItemEnabled(IDC_DEVICE_CA_CLOSE));
  Close(t);

  t = Open(a);
  EXPECT_EQ("CA Certificates installed on device \"halvex-a\" (127.0.0.2)", t->GetWindowText());
  ASSERT_EQ(2, List(t)->GetItemCount());
  // The name is in column 1 and the comments in column 4. The second certificate is on the device
  // but not in the store, so its row is there with an empty name.
  EXPECT_EQ("root-ca", List(t)->GetItemText(0, 1));
  EXPECT_EQ("the root", List(t)->GetItemText(0, 4));
  EXPECT_EQ("", List(t)->GetItemText(1, 1));
  // The details are those of the first row although the test selected nothing: the table selects
  // it by itself. The serial number is shown in pairs, and the issuer is turned round, with the
  // common name first.
  EXPECT_EQ("0A:0B", t->GetDlgItemText(IDC_DEVICE_CA_SERIAL));
  EXPECT_EQ("CN=Root\nO=Org\nC=FR", t->GetDlgItemText(IDC_DEVICE_CA_ISSUER));
  EXPECT_EQ(10u, t->GetDlgItemText(IDC_DEVICE_CA_START).size());
  fs::create_directories(nbx::test::buildDir() + "/artifacts");
  t->grab().save(QString::fromStdString(nbx::test::buildDir() + "/artifacts/device_ca_table.png"));
  // Both rows deleted: one record, for the one the store knows; the rows leave together.
  List(t)->SetItemState(1, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  const std::string journalBefore = nbx::test::JournalText();
  ui.answerMessages({nbx::ui::kIdYes});
  const std::size_t before = this->ui.messages().size();
  nbx::test::click(t, IDC_DEVICE_CA_DELETE);
  WaitIdle(t);
  ASSERT_LT(before, this->ui.messages().size());
  EXPECT_EQ(IDS_TABLE_CA_DELETED, this->ui.messages().back().stringId);
  EXPECT_EQ(0, List(t)->GetItemCount());
  const std::string journal = nbx::test::JournalText().substr(journalBefore.size());
  EXPECT_NE(std::string::npos, journal.find("root-ca")) << journal;
  // The empty list after the deletion could be the dialog's own doing. Reading again asks the
  // device and shows that it has lost the entries as well.
  t->Refresh();
  WaitIdle(t);
  EXPECT_EQ(0, List(t)->GetItemCount());
  Close(t);
  EXPECT_EQ(nullptr, a->GetPropertySheet());

  // 300 entries: our message, then the first 255 rows.
  t = Open(many);
  EXPECT_EQ(IDS_TABLE_TOO_MANY_ROWS, this->ui.messages().back().stringId);
  EXPECT_EQ(255, List(t)->GetItemCount());
  Close(t);

  // Dates shorter than their record: the table's read error, an empty list.
  t = Open(shortDates);
  EXPECT_EQ(IDS_TABLE_CA_READ_FAILED, this->ui.messages().back().stringId);
  EXPECT_EQ(0, List(t)->GetItemCount());
  Close(t);
}

// Pushes a certificate first and then opens the table, so the row shown has gone through the
// device. The held answers also make the read last long enough to try closing the window while it
// runs.
TEST_F(DeviceTables, APushedCertificateJoinsTheTableAndEscapeWaitsWhileBusy) {
  using namespace nbx::certificates;
  const std::string root = MakeCertificate("Root", "0x01");
  COsmalDevice* a = AddPortedHalvex("halvex-a", 0x7F000002);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", "delay = 400\n")});
  const std::string stored = GetStoredFilePath(StoreKind::CaCertificates, "pushed");
  WriteFile(stored, ReadAll(root));
  CACertificateList store;
  store.push_back(std::make_unique<CACertificate>(stored, "pushed", "", "/C=FR/O=Org/CN=Root", "01",
                                                  "/C=FR/O=Org/CN=Root", "", "", "", ""));
  ASSERT_EQ(1, SaveCaCertificateStore(store, 0));
  UpdateWith(&CQuendalTreeView::OnDevicesUpdateCaCertificates, {a});
  // Written out instead of calling Open, which waits until the dialog is idle. The test needs the
  // time before that, while the first read is still running.
  auto* t = new CDisplayCADialog(a, nullptr, 0);
  ASSERT_TRUE(t->Create());
  t->ShowWindow(true);
  a->SetPropertySheet(t);
  // While the read runs, Escape and Alt+F4 leave the window open.
  ASSERT_TRUE(t->IsBusy());
  // Two ways of closing, the key and the window's own close, both ignored while a request is under
  // way. Its answer still has to find the dialog. Once idle, the same key closes it, as the end of
  // the test shows.
  QTest::keyClick(t, Qt::Key_Escape);
  t->close();
  EXPECT_TRUE(t->isVisible());
  WaitIdle(t);
  ASSERT_EQ(1, List(t)->GetItemCount());
  EXPECT_EQ("pushed", List(t)->GetItemText(0, 1));
  QTest::keyClick(t, Qt::Key_Escape);
  Pump();
  EXPECT_EQ(nullptr, a->GetPropertySheet());
}

// The deletion has to work on the rows fixed when the operator said Yes. The selection is turned
// round while it runs, so a dialog that consulted the list again later would delete the wrong
// entries.
TEST_F(DeviceTables, ADeletionTakesTheRowsChosenAtTheAnswerWhateverTheSelectionBecomes) {
  using namespace nbx::certificates;
  const std::string root = MakeCertificate("Root", "0x0A0B");
  COsmalDevice* a = AddPortedHalvex("halvex-a", 0x7F000002);
  // Each answer held long enough for the selection to change while the deletion runs.
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", "ca_certificate = " + root + " 4\ndelay = 300\n")});
  CDeviceTableDialog* t = Open(a);
  ASSERT_EQ(4, List(t)->GetItemCount());
  // The first row may already be selected by the table, so both loops together set the state of
  // all four rows and leave exactly rows 0 and 1 chosen.
  for (int i : {0, 1}) List(t)->SetItemState(i, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  for (int i : {2, 3}) List(t)->SetItemState(i, 0, nbx::ui::kLvisSelected);
  ui.answerMessages({nbx::ui::kIdYes});
  nbx::test::click(t, IDC_DEVICE_CA_DELETE);
  ASSERT_TRUE(t->IsBusy());
  // Now rows 2 and 3 are selected and rows 0 and 1 are not, with the deletion still in progress,
  // as the assertion before has made sure.
  for (int i = 0; i < 4; ++i) List(t)->SetItemState(i, i >= 2 ? nbx::ui::kLvisSelected : 0u, nbx::ui::kLvisSelected);
  WaitIdle(t);
  EXPECT_EQ(IDS_TABLE_CA_DELETED, this->ui.messages().back().stringId);
  ASSERT_EQ(2, List(t)->GetItemCount());
  // Column 0 holds the number a row had when it was read. The remaining rows keep 3 and 4 and are
  // not renumbered, so the texts tell which ones survived.
  EXPECT_EQ("3", List(t)->GetItemText(0, 0));
  EXPECT_EQ("4", List(t)->GetItemText(1, 0));
  // The device lost the first two entries and holds the others.
  t->Refresh();
  WaitIdle(t);
  EXPECT_EQ(2, List(t)->GetItemCount());
  Close(t);
}

// Uses CRLs made by a real CA, so that the number, dates and issuer come from the files and not
// from the test. Their numbers appear in decimal in the store and in hexadecimal on the device,
// and a row has to be matched across the two.
TEST_F(DeviceTables, CrlRowsOfTheToolsCaAreReadShownAndDeleted) {
  using namespace nbx::certificates;
  // A CA directory of the openssl tool: its CRLs, numbered from the number file.
  const std::string dir = home.path("ca");
  fs::create_directories(dir);
  auto r = nbx::test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key",
                           "-out", dir + "/ca.pem", "-days", "30", "-subj", "/C=FR/O=My Org/CN=Root CA"});
  ASSERT_EQ(0, r.exitCode) << r.out;
  // What "openssl ca" needs for a CRL: a configuration, a database file that exists even if it is
  // empty, and a number file. The tool raises the number after each CRL, so starting from 0A the
  // two get 0A and 0B.
  std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << dir << "/index.txt\ncrlnumber = " << dir
                                 << "/crlnumber\ndefault_md = sha256\ndefault_crl_days = 7\n";
  std::ofstream(dir + "/index.txt").flush();
  std::ofstream(dir + "/crlnumber") << "0A\n";
  std::vector<std::string> crls;
  for (const char* name : {"first.pem", "second.pem"}) {
    crls.push_back(dir + "/" + name);
    r = nbx::test::run({"openssl", "ca", "-config", dir + "/ca.cnf", "-gencrl", "-keyfile", dir + "/ca.key", "-cert",
                        dir + "/ca.pem", "-out", crls.back()});
    ASSERT_EQ(0, r.exitCode) << r.out;
  }
  COsmalDevice* a = AddPortedHalvex("halvex-a", 0x7F000002);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", "crl = " + crls[0] + "\ncrl = " + crls[1] + "\n")});
  std::string issuer, number, last, next, sha1, sha256;
  ASSERT_EQ(1, ReadCrlFile(crls[0], issuer, number, last, next, sha1, sha256));
  // The store holds the first CRL by its number in decimal ("10"), the device reports it in
  // hexadecimal ("0A"): its row gets the store's name and comments.
  ASSERT_EQ("10", number);
  {
    fs::create_directories(GetUserObjectsDirectory());
    CRLList store;
    // Saved before the dialog is opened. The record uses the values just read from the first file;
    // the second CRL is left out, so its row has no name.
    store.push_back(std::make_unique<CRL>(crls[0], "first", "the first", issuer, number, last, next, sha1, sha256));
    ASSERT_EQ(1, SaveCrlStore(store));
  }

  auto* t = new CDisplayCRLDialog(a, nullptr);
  ASSERT_TRUE(t->Create());
  t->ShowWindow(true);
  a->SetPropertySheet(t);
  WaitIdle(t);
  EXPECT_EQ("CRL installed on device \"halvex-a\" (127.0.0.2)", t->GetWindowText());
  auto* list = t->item<nbx::ui::ListCtrl>(IDC_DEVICE_CRL_LIST);
  ASSERT_EQ(2, list->GetItemCount());
  EXPECT_EQ("1", list->GetItemText(0, 0));
  EXPECT_EQ("first", list->GetItemText(0, 1));
  EXPECT_EQ("the first", list->GetItemText(0, 4));
  EXPECT_EQ("", list->GetItemText(1, 1));
  // The dates shown come from the device and are compared with those read from the file, so both
  // ways of reading have to agree on the text.
  EXPECT_EQ(last, list->GetItemText(0, 2));
  EXPECT_EQ(next, list->GetItemText(0, 3));
  // The first row's details: the issuer one part per line (blanks inside values kept), its number.
  EXPECT_EQ("CN=Root CA\nO=My Org\nC=FR", t->GetDlgItemText(IDC_DEVICE_CRL_ISSUER));
  EXPECT_EQ("0A", t->GetDlgItemText(IDC_DEVICE_CRL_SERIAL));
  EXPECT_EQ(next, t->GetDlgItemText(IDC_DEVICE_CRL_NEXT_UPDATE));
  for (unsigned id : {IDC_DEVICE_CRL_REFRESH, IDC_DEVICE_CRL_DELETE, IDC_DEVICE_CRL_CLOSE})
    EXPECT_TRUE(t->IsDlgItemEnabled(id)) << id;
  fs::create_directories(nbx::test::buildDir() + "/artifacts");
  t->grab().save(QString::fromStdString(nbx::test::buildDir() + "/artifacts/device_crl_table.png"));

  // The first deleted: the device holds the second alone.
  for (int i = 0; i < 2; ++i) list->SetItemState(i, i == 0 ? nbx::ui::kLvisSelected : 0u, nbx::ui::kLvisSelected);
  ui.answerMessages({nbx::ui::kIdYes});
  nbx::test::click(t, IDC_DEVICE_CRL_DELETE);
  WaitIdle(t);
  EXPECT_EQ(IDS_TABLE_CRL_DELETED, ui.messages().back().stringId);
  ASSERT_EQ(1, list->GetItemCount());
  // The remaining row keeps its number 2. After the refresh its details show 0B, the second CRL,
  // which confirms that the device deleted the right one.
  EXPECT_EQ("2", list->GetItemText(0, 0));
  t->Refresh();
  WaitIdle(t);
  ASSERT_EQ(1, list->GetItemCount());
  EXPECT_EQ("0B", t->GetDlgItemText(IDC_DEVICE_CRL_SERIAL));
  nbx::test::click(t, IDC_DEVICE_CRL_CLOSE);
  Pump();
  EXPECT_EQ(nullptr, a->GetPropertySheet());
}

// ---- the external configuration ------------------------------------------------------------------

class DeviceConfiguration : public DeviceTables {
 protected:
  // The counterpart of Open for the configuration window: attached to the device, then waited for
  // until the first read has ended, whether or not it succeeded.
  nbx::certificates::CDisplayPackageDialog* OpenConfiguration(CVpnDevice* device) {
    auto* w = new nbx::certificates::CDisplayPackageDialog(device, nullptr);
    EXPECT_TRUE(w->Create());
    w->ShowWindow(true);
    device->SetPropertySheet(w);
    WaitIdle(w);
    return w;
  }
  static void SaveStore(const std::vector<std::string>& names) {
    // Hides the certificate helper of the same name in the base fixture. The records get the paths
    // that belong to their names, but no archive or parameter file is written, as the tests need
    // the records alone.
    fs::create_directories(GetUserPackagesDirectory());
    PackageList list;
    for (const std::string& n : names)
      list.push_back(std::make_shared<Package>(nullptr, PackageArchivePath(n), PackageParamsPath(n), n, "", 1, "",
                                               nullptr));
    ASSERT_EQ(1, SavePackageStore(list));
  }
  static std::string Name(nbx::certificates::CDisplayPackageDialog* w) {
    return w->GetDlgItemText(nbx::certificates::IDC_DEVICE_CONFIGURATION_NAME);
  }
  // (View, Delete) enabled.
  static std::pair<bool, bool> Buttons(nbx::certificates::CDisplayPackageDialog* w) {
    // The pair is compared as a whole, so a row can state both buttons. View needs a package the
    // store knows, while Delete needs just a read that succeeded.
    return {w->IsDlgItemEnabled(nbx::certificates::IDC_DEVICE_CONFIGURATION_VIEW),
            w->IsDlgItemEnabled(nbx::certificates::IDC_DEVICE_CONFIGURATION_DELETE)};
  }
  void CloseConfiguration(nbx::certificates::CDisplayPackageDialog* w) {
    nbx::test::click(w, nbx::certificates::IDC_DEVICE_CONFIGURATION_CLOSE);
    Pump();
  }
};

// One device per case, all served by one simulator run. The windows are opened one after the
// other, and each is closed before the next. The last part returns to one of the devices to see
// when the store is looked at.
TEST_F(DeviceConfiguration, TheNameIsCutAtItsSuffixAndMatchedInTheStoreAsItWasWhenTheWindowOpened) {
  using namespace nbx::certificates;
  SaveStore({"branch"});
  struct Case {
    const char* device;
    std::uint32_t address;
    const char* sim;
    const char* settings;
    const char* shown;
    std::pair<bool, bool> buttons;  // View, Delete
    unsigned message;               // 0: none
  };
  // The name is cut at the first ".tar.ss" that does not stand at its start:
  // "branch.tar.ss.tar.ss" gives "branch", while ".tar.ss-x" is left whole. "Branch" differs from
  // the stored "branch" by its case and is not viewable. An empty name still allows Delete; a
  // failed read allows neither.
  const Case cases[] = {
      {"cut", 0x7F000002, "127.0.0.2", "configuration = branch.tar.ss\n", "branch", {true, true}, 0},
      {"none", 0x7F000003, "127.0.0.3", "configuration =\n", "<No external device configuration found on device>", {false, true}, 0},
      {"starts", 0x7F000004, "127.0.0.4", "configuration = .tar.ss-x\n", ".tar.ss-x", {false, true}, 0},
      {"twice", 0x7F000005, "127.0.0.5", "configuration = branch.tar.ss.tar.ss\n", "branch", {true, true}, 0},
      {"inexact", 0x7F000006, "127.0.0.6", "configuration = Branch.tar.ss\n", "Branch", {false, true}, 0},
      {"unread", 0x7F000007, "127.0.0.7", "", "", {false, false}, IDS_CONFIGURATION_READ_FAILED},
  };
  std::vector<sendtest::SimDevice> sims;
  std::vector<COsmalDevice*> devices;
  for (const Case& c : cases) {
    devices.push_back(AddPortedHalvex(c.device, c.address));
    sims.emplace_back(c.sim, "04.02.10", c.settings);
  }
  StartSim(sims);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.device);
    const std::size_t before = ui.messages().size();
    CDisplayPackageDialog* w = OpenConfiguration(devices[i]);
    EXPECT_EQ("External device configuration on device \"" + std::string(c.device) + "\"", w->GetWindowText());
    EXPECT_EQ(c.shown, Name(w));
    EXPECT_EQ(c.buttons, Buttons(w));
    EXPECT_TRUE(w->IsDlgItemEnabled(IDC_DEVICE_CONFIGURATION_REFRESH));
    if (c.message) {
      ASSERT_LT(before, ui.messages().size());
      EXPECT_EQ(c.message, ui.messages().back().stringId);
    } else {
      // A row without a message must show none at all, so the count has not moved. For the failing
      // row the count is checked first, because the last message could be an old one.
      EXPECT_EQ(before, ui.messages().size());
    }
    if (i == 0) {
      fs::create_directories(nbx::test::buildDir() + "/artifacts");
      w->grab().save(QString::fromStdString(nbx::test::buildDir() + "/artifacts/device_configuration.png"));
      // View opens the package read-only over the stored record.
      std::vector<PackageAddAndEditDialog*> viewed;
      // View opens a modal dialog from within the click, so the checks run in the driver while it
      // is open. The vector records that it was opened exactly once.
      nbx::test::driveModals([&] { nbx::test::click(w, IDC_DEVICE_CONFIGURATION_VIEW); return 0; },
                             {[&](QWidget* d) {
                               viewed.push_back(dynamic_cast<PackageAddAndEditDialog*>(d));
                               ASSERT_NE(nullptr, viewed.back());
                               EXPECT_EQ("View external device configuration", viewed.back()->GetWindowText());
                               EXPECT_EQ(devices[0], viewed.back()->GetLocalDevice());
                               EXPECT_EQ("branch", viewed.back()->GetName());
                             }});
      EXPECT_EQ(1u, viewed.size());
    }
    CloseConfiguration(w);
    EXPECT_EQ(nullptr, devices[i]->GetPropertySheet());
  }
  // A package stored while the window is open is matched only by a window opened afterwards.
  CDisplayPackageDialog* w = OpenConfiguration(devices[4]);
  SaveStore({"branch", "Branch"});
  nbx::test::click(w, IDC_DEVICE_CONFIGURATION_REFRESH);
  WaitIdle(w);
  EXPECT_EQ((std::pair<bool, bool>{false, true}), Buttons(w));
  CloseConfiguration(w);
  w = OpenConfiguration(devices[4]);
  EXPECT_EQ((std::pair<bool, bool>{true, true}), Buttons(w));
  CloseConfiguration(w);
}

// Three devices: a configuration the store knows, one it does not, and one whose deletion is
// refused. The message follows the device's answer, and the journal record needs a known package
// as well.
TEST_F(DeviceConfiguration, DeleteSendsTheManagerAddressAndOneZeroByteAndRecordsOnlyAKnownPackage) {
  using namespace nbx::certificates;
  SaveStore({"branch"});
  COsmalDevice* known = AddPortedHalvex("halvex-known", 0x7F000002);
  COsmalDevice* unknown = AddPortedHalvex("halvex-unknown", 0x7F000003);
  COsmalDevice* refusing = AddPortedHalvex("halvex-refusing", 0x7F000004);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", "configuration = branch.tar.ss\ndelay = 300\n"),
            sendtest::SimDevice("127.0.0.3", "04.02.10", "configuration = gone.tar.ss\n"),
            sendtest::SimDevice("127.0.0.4", "04.02.10", "configuration = kept.tar.ss\nrefuse_deletions = 1\n")});

  // No: nothing sent.
  CDisplayPackageDialog* w = OpenConfiguration(known);
  ui.answerMessages({nbx::ui::kIdNo});
  nbx::test::click(w, IDC_DEVICE_CONFIGURATION_DELETE);
  // A deletion that had begun would make the dialog busy at once, so this is enough to show that
  // No sent nothing. The list of received objects further down confirms it, as it holds a single
  // deletion.
  EXPECT_FALSE(w->IsBusy());
  // Yes: the SET, during which Escape and Alt+F4 leave the window open.
  const std::string journalBefore = nbx::test::JournalText();
  ui.answerMessages({nbx::ui::kIdYes});
  nbx::test::click(w, IDC_DEVICE_CONFIGURATION_DELETE);
  ASSERT_TRUE(w->IsBusy());
  // The device holds its answer for 300 ms, which leaves time to try both ways of closing while
  // the request is out.
  QTest::keyClick(w, Qt::Key_Escape);
  w->close();
  EXPECT_TRUE(w->isVisible());
  WaitIdle(w);
  EXPECT_EQ(IDS_CONFIGURATION_DELETED, ui.messages().back().stringId);
  // The window shows the empty state as soon as the deletion is confirmed, without a new read. The
  // refresh further down then asks the device and has to give the same text.
  EXPECT_EQ("<No external device configuration found on device>", Name(w));
  EXPECT_EQ((std::pair<bool, bool>{false, true}), Buttons(w));
  std::vector<std::pair<std::string, std::string>> sent;
  auto received = ReadReceived();
  // The list holds the two objects of the deletion and nothing else, so the reads made by the
  // window do not appear in it. The address goes before the zero byte, as in the deletion started
  // from the tree.
  for (const auto& r : received["127.0.0.2"]) sent.emplace_back(r.oid, r.bytes);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"128.90.18.2.0", Loopback()},
                                                              {"128.90.18.1.0", std::string(1, '\0')}}),
            sent);
  std::string journal = nbx::test::JournalText().substr(journalBefore.size());
  EXPECT_NE(std::string::npos, journal.find("branch")) << journal;
  EXPECT_NE(std::string::npos, journal.find("halvex-known")) << journal;
  // The device holds none now.
  nbx::test::click(w, IDC_DEVICE_CONFIGURATION_REFRESH);
  WaitIdle(w);
  EXPECT_EQ("<No external device configuration found on device>", Name(w));
  CloseConfiguration(w);

  // A configuration the store does not know: deleted, no record.
  w = OpenConfiguration(unknown);
  // The size is taken after the window has opened and compared after the deletion, so an added
  // record of whatever kind would be noticed.
  const std::size_t journalSize = nbx::test::JournalText().size();
  ui.answerMessages({nbx::ui::kIdYes});
  nbx::test::click(w, IDC_DEVICE_CONFIGURATION_DELETE);
  WaitIdle(w);
  EXPECT_EQ(IDS_CONFIGURATION_DELETED, ui.messages().back().stringId);
  EXPECT_EQ(journalSize, nbx::test::JournalText().size());
  CloseConfiguration(w);

  // A refused deletion: its message, the name kept.
  w = OpenConfiguration(refusing);
  ui.answerMessages({nbx::ui::kIdYes});
  nbx::test::click(w, IDC_DEVICE_CONFIGURATION_DELETE);
  WaitIdle(w);
  EXPECT_EQ(IDS_CONFIGURATION_DELETE_FAILED, ui.messages().back().stringId);
  // The name stays because the device still has the configuration. Delete stays enabled for
  // another try, and View is disabled because "kept" is not in the store.
  EXPECT_EQ("kept", Name(w));
  EXPECT_EQ((std::pair<bool, bool>{false, true}), Buttons(w));
  CloseConfiguration(w);
}

}  // namespace
