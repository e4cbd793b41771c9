// The device commands of the views against nbxsim: their common preconditions, the remote requests
// and their answers, the installation states and the multiple-device runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QTimeEdit>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/accessors.h"
#include "document/document.h"
#include "document/resource.h"
#include "document/devicetasks.h"
#include "document/update.h"
#include "update_run.h"
#include "loggedinuser.h"
#include "journal/journal.h"
#include "kelvet/keyprofile.h"
#include "kelvet/snmpmibobject.h"
#include "model/services.h"
#include "rq7300tools/rq7300tools.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/base/paths.h"
#include "platform/win/win.h"
#include "model/manager.h"
#include "model/resource.h"
#include "platform/base/time.h"
#include "platform/setwright/setwright.h"
#include "keys/dialogs/changekeysat.h"
#include "keys/resource.h"
#include "network/resource.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "platform/testing/gui.h"
#include "platform/ui/ip_address.h"
#include "sheets/resource.h"
#include "sheetsdlg/newzephdialog.h"
#include "views/devicecommands.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "journaltext.h"

namespace {

// Fixed instant behind the expected texts: the requests carry it as 040326 (day, month, two-digit
// year) and 050607 (hour, minute, second), and the upgrade request shows it as 05:06. Changing it
// means changing those literals too.
constexpr nbx::time::Seconds kNow = 1772600767;  // 2026-03-04 05:06:07 UTC

// Fixture for the command tests. It adds a fixed clock and time zone to the inherited run, plus
// helpers that build a view, select through the tree and compare the message boxes a command has
// shown.
class DeviceCommands : public sendtest::UpdateRun {
 protected:
  // Local time is made equal to UTC before any time is formatted, so that texts such as 05:06 come
  // out the same on a machine in another zone. tzset is what makes the C library take up the
  // changed variable.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    sendtest::UpdateRun::SetUp();
    // The unary plus turns the captureless lambda into a plain function pointer. It can use kNow
    // without a capture because that is a namespace-scope constant.
    nbx::time::setClock(+[] { return kNow; });
  }
  // The clock and the runner are set outside the fixture object, so both are put back before the
  // base class takes the rest down; otherwise the next test would inherit them.
  void TearDown() override {
    nbx::time::setClock(nullptr);
    sending.SetRunner(nullptr);
    sendtest::UpdateRun::TearDown();
  }
  // Pumps the view's messages until a box more than `before` was shown (or 30 s).
  void WaitForBox(std::size_t before) {
    // A command can return before its report is shown, so the test has to pump by itself. The
    // count is compared after both the Qt events and the window messages are drained, and it must
    // exceed `before`: a caller that expects a question first has to count that question in. A
    // timeout is recorded as a failure but does not stop the test.
    EXPECT_TRUE(nbx::test::waitFor(
        [&] {
          QApplication::processEvents();
          nbx::win::MSG m;
          while (nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_REMOVE)) nbx::win::DispatchMessage(&m);
          return ui.messages().size() > before;
        },
        std::chrono::seconds(30)));
  }
  // Builds a topology view in the order creation, then initial update. The view gets a bare
  // pointer to the document, so the caller has to let it go before the fixture is torn down; a
  // local variable in the test body does that.
  std::unique_ptr<CQuendalTopologyView> View() {
    auto view = std::make_unique<CQuendalTopologyView>(doc.get());
    EXPECT_EQ(0, view->OnCreate());
    view->OnInitialUpdate();
    return view;
  }
  // Selection goes through the handle of the object's tree item, so the object must already be in
  // this view's tree. Tests that add items after the view was built call ClearTree before they
  // select one.
  void Select(CQuendalTreeView& view, CXelObject* object) {
    view.SelectItem(static_cast<HTreeItem>(ItemOf(object)->GetTreeItemHandle()));
  }
  static std::string Journal() { return nbx::test::JournalText(); }
  // The string ids of the boxes shown since `before`.
  std::vector<unsigned> ShownSince(std::size_t before) {
    // Works on a copy of the message list and returns its tail. With `before` at 2 and four boxes
    // shown it gives the ids of the third and fourth; with nothing new it gives an empty vector,
    // which is how silence is checked.
    std::vector<unsigned> ids;
    const auto all = ui.messages();
    for (std::size_t i = before; i < all.size(); ++i) ids.push_back(all[i].stringId);
    return ids;
  }
};

// Property sheet that counts how often it is brought back, so a test can tell a restored window
// from a newly made one.
class CountingWindow : public CObjectPropertySheet {
 public:
  void Restore() override { ++restored; }
  void Refresh() override {}
  int restored = 0;
};

// Each row breaks one condition, or two for the order check, calls the function and repairs the
// state. A row that does not pass and has an empty `shown` is a silent refusal; one with an id
// must show exactly that box.
TEST_F(DeviceCommands, PreconditionsRunInTheirOrderAndTheSilentOnesShowNothing) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* device = AddDevice("zeph", "127.0.0.2");
  CVpnBaseManager* manager = GetLocalManager(1);
  ASSERT_NE(nullptr, manager);
  // An hour after the fixed clock, so the two schedule rows find a date that is still pending and
  // not one that is already due.
  const std::int64_t future = nbx::time::now() + 3600;
  struct Case {
    const char* what;
    unsigned checks;
    std::function<void()> arrange;
    std::function<void()> undo;
    bool passes;
    std::vector<unsigned> shown;
  };
  // The rows share one device, one manager and the global markers, so every `undo` must restore
  // exactly what its `arrange` changed. The pairs with and without a check flag show that the same
  // state is refused only when the caller asks for that check.
  const std::vector<Case> cases = {
      {"all pass", kCheckDeviceOperation | kCheckUpdateAt | kCheckChangeKeysAt, [] {}, [] {}, true, {}},
      {"no manager", kCheckNone, [] { SetLocalManager(nullptr); }, [manager] { SetLocalManager(manager); }, false,
       {IDS_NO_MANAGER_FOR_WORKSTATION}},
      {"no slot", kCheckNone, [device] { device->SetSlotNumber(-1); }, [device, this] { device->SetSlotNumber(slot); },
       false, {IDS_DEVICE_NOT_REGISTERED}},
      {"no slot, keys skipped", kCheckSkipKeys, [device] { device->SetSlotNumber(-1); },
       [device, this] { device->SetSlotNumber(slot); }, true, {}},
      {"background operation", kCheckNone, [] { SetBackgroundOperation(1, 1); }, [] { SetBackgroundOperation(1, 0); },
       false, {}},
      {"base keys change", kCheckNone, [] { GetOperationMarkers().background = 1; },
       [] { GetOperationMarkers().background = 0; }, false, {}},
      {"device operation", kCheckDeviceOperation, [] { GetOperationMarkers().polling = 1; },
       [] { GetOperationMarkers().polling = 0; }, false, {}},
      {"device operation unchecked", kCheckNone, [] { GetOperationMarkers().polling = 1; },
       [] { GetOperationMarkers().polling = 0; }, true, {}},
      {"update at", kCheckUpdateAt, [future] { GetDocumentValues().updateAtDate = future; },
       [] { GetDocumentValues().updateAtDate = -1; }, false, {IDS_UPDATE_AT_PENDING}},
      {"change keys at", kCheckChangeKeysAt, [future] { GetDocumentValues().changeKeysAtDate = future; },
       [] { GetDocumentValues().changeKeysAtDate = -1; }, false, {IDS_KEY_CHANGE_PENDING}},
      // The manager is asked before the keys: one message only.
      {"no manager, no slot", kCheckNone,
       [device] {
         SetLocalManager(nullptr);
         device->SetSlotNumber(-1);
       },
       [device, manager, this] {
         SetLocalManager(manager);
         device->SetSlotNumber(slot);
       },
       false, {IDS_NO_MANAGER_FOR_WORKSTATION}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const std::size_t before = ui.messages().size();
    CVpnBaseManager* got = CheckDeviceCommandPreconditions(device, c.checks);
    // The state is repaired before the results are compared, so the next row starts from the
    // passing state whatever this one returned.
    c.undo();
    EXPECT_EQ(c.passes ? manager : nullptr, got);
    EXPECT_EQ(c.shown, ShownSince(before));
  }
}

// The factory passed in is to run only when the object has no open window. The first call makes
// one; the second must return the same pointer, call Restore on it once and leave `made` at 1.
TEST_F(DeviceCommands, AnObjectKeepsOneOpenWindow) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* device = AddDevice("zeph", "127.0.0.2");
  auto* window = new CountingWindow;
  int made = 0;
  EXPECT_EQ(window, OpenObjectWindow(device, [&]() -> CObjectPropertySheet* {
              ++made;
              return window;
            }));
  EXPECT_EQ(window, OpenObjectWindow(device, [&]() -> CObjectPropertySheet* {
              ++made;
              return new CountingWindow;
            }));
  EXPECT_EQ(1, made);
  EXPECT_EQ(1, window->restored);
  // After the sheet is destroyed the object must no longer offer a window to restore. The counter
  // is read before this line, because the window pointer is not to be used afterwards.
  device->DestroyPropertySheet();
  EXPECT_FALSE(RestoreOpenWindow(device));
}

// ---- availability and rights ----

TEST_F(DeviceCommands, EachCommandAsksItsRightAndItsOwnRule) {
  // Every row is asked twice, once with just the right it names and once with no right, and the
  // item must be enabled only if both the right and the command's own rule allow it.
  ASSERT_TRUE(OpenCard());
  app->m_bConfigurationReady = 1;
  CZephDevice* device = AddDevice("zeph", "127.0.0.2");
  // A plain CVpnDevice rather than a CZephDevice: it lets the filter command be tried on a device
  // of another kind as well as on a manager.
  auto* jxb = new CVpnDevice();
  jxb->SetName("jxb");
  topology->AddChild(jxb);
  auto view = View();
  enum Sel { Device, Manager, Jxb };
  struct Case {
    const char* what;
    unsigned id;
    int right;
    Sel selection;
    std::function<void()> arrange;
    bool enabled;
    const char* text;
  };
  // State in which the device accepts the commands under test: installed, model 4, smart-card
  // mode. It runs before each `arrange`, since the rows share the device and would otherwise build
  // on each other's changes.
  auto reset = [device] {
    device->SetInstalled(1);
    device->ClearMode();
    device->SetDeviceModel(4);
    device->SetPersoMode(1);
  };
  // `right` is the single right granted in the first pass. A null `text` means that the caption is
  // not checked; where one is given it must be right in both passes, even when the item is
  // disabled.
  const std::vector<Case> cases = {
      {"uninstall", ID_VIEW_INSTALL_DEVICE, 71, Device, [] {}, true, "Uninstall"},
      {"install", ID_VIEW_INSTALL_DEVICE, 71, Device, [device] { device->SetInstalled(0); }, true, "Install"},
      {"install on a manager", ID_VIEW_INSTALL_DEVICE, 71, Manager, [] {}, false, nullptr},
      {"reboot", ID_VIEW_REBOOT_DEVICE, 119, Device, [] {}, true, nullptr},
      {"reboot uninstalled", ID_VIEW_REBOOT_DEVICE, 119, Device, [device] { device->SetInstalled(0); }, false, nullptr},
      {"reboot transparent", ID_VIEW_REBOOT_DEVICE, 119, Device,
       [device] {
         device->SetInstalled(0);
         device->SetTransparent();
       },
       false, nullptr},
      {"card", ID_VIEW_UNINSTALL_CARD, 120, Device, [] {}, true, nullptr},
      {"card in register mode", ID_VIEW_UNINSTALL_CARD, 120, Device, [device] { device->SetPersoMode(0); }, true,
       "Depersonalize..."},
      {"base key", ID_VIEW_CHANGE_DEVICE_BASE_KEY, 116, Device, [] {}, true, nullptr},
      {"base key of a first-model ZEPH", ID_VIEW_CHANGE_DEVICE_BASE_KEY, 116, Device,
       [device] { device->SetDeviceModel(2); }, false, nullptr},
      {"statistics", ID_VIEW_DISPLAY_STATISTICS, 142, Device, [] {}, true, nullptr},
      {"filters", ID_VIEW_EDIT_FILTERS, 94, Device, [] {}, true, nullptr},
      {"filters on a manager", ID_VIEW_EDIT_FILTERS, 94, Manager, [] {}, false, nullptr},
      {"filters on a JXB", ID_VIEW_EDIT_FILTERS, 94, Jxb, [] {}, false, nullptr},
      // The card in use is an LKC4: no smart card generation, whatever the right.
      {"smart card on LKC4", ID_VIEW_GENERATE_SMART_CARD, 27, Device, [] {}, false, nullptr},
      {"QoS", ID_VIEW_QOS_MANAGEMENT, 96, Device, [] {}, true, nullptr},
      {"ZRT CD-ROM", ID_VIEW_ZRT_CDROM, 42, Device, [] {}, true, nullptr},
      {"ZOD CD-ROM", ID_VIEW_ZOD_CDROM, 43, Device, [] {}, true, nullptr},
      {"change keys", ID_VIEW_CHANGE_KEYS_AT, 112, Device, [] {}, true, nullptr},
      {"retry keys", ID_VIEW_RETRY_CHANGE_KEYS_AT, 113, Device, [] {}, true, nullptr},
      {"cancel keys", ID_VIEW_CANCEL_CHANGE_KEYS_AT, 114, Device, [] {}, true, nullptr},
      {"base keys", ID_VIEW_CHANGE_DEVICES_BASE_KEYS, 116, Device, [] {}, true, nullptr},
      {"retry base keys", ID_VIEW_RETRY_DEVICES_BASE_KEYS, 117, Device, [] {}, true, nullptr},
  };
  for (const Case& c : cases) {
    for (bool granted : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (granted ? " with the right" : " without the right"));
      nbx::test::LogInUserWithRights(*app, granted ? std::vector<int>{c.right} : std::vector<int>{});
      reset();
      c.arrange();
      // The casts give the branches of the conditional one common pointer type; CZephDevice* and
      // CVpnDevice* would otherwise not combine with the manager's type.
      CXelObject* selected = c.selection == Device ? static_cast<CXelObject*>(device)
                             : c.selection == Jxb  ? static_cast<CXelObject*>(jxb)
                                                   : GetLocalManager(1);
      view->SelectItem(static_cast<HTreeItem>(ItemOf(selected)->GetTreeItemHandle()));
      ASSERT_EQ(selected, view->GetSelectedItemObject());
      // This local `ui` hides the fixture's member of the same name for the rest of the loop body.
      // Handing it to OnCmdMsg asks for the state of the menu item instead of running the command.
      nbx::ui::CmdUI ui(static_cast<int>(c.id));
      ASSERT_TRUE(view->OnCmdMsg(static_cast<int>(c.id), &ui));
      EXPECT_EQ(c.enabled && granted, ui.enabled);
      if (c.text) {
        EXPECT_EQ(c.text, ui.text);
      }
    }
  }
  reset();
}

// ---- remote requests against nbxsim ----

struct Sent {
  std::string oid;
  int syntax;
  std::string bytes;
  // Memberwise comparison, so whole sequences can be compared at once: a wrong object, syntax,
  // value or order, or an extra request, makes the vectors differ.
  bool operator==(const Sent&) const = default;
};
// Picks one device's requests out of the simulator's log, in the order they arrived. An address
// that received nothing is missing from the map and gives an empty vector, not an error.
std::vector<Sent> SentTo(const std::map<std::string, std::vector<sendtest::Received>>& all, const std::string& address) {
  std::vector<Sent> out;
  auto it = all.find(address);
  if (it != all.end())
    for (const auto& r : it->second) out.push_back({r.oid, r.syntax, r.bytes});
  return out;
}

// The shell lines are compared byte for byte, including the spacing around the pipe, which differs
// between the two. `at` queues the command for a minute later instead of running it at once.
const char kReboot[] = "echo 'reboot' | at now+1minutes";
const char kUninstall[] =
    "echo 'sync; teststopkcrypto.exe; rq7300desinstalltoken; rm -f /var/vpn/vpnmibfile; sleep 15; reboot'|at "
    "now+1minutes";

// Both commands must send the same three writes, date, time and shell line, whichever way the
// device is keyed. The devices differ in keys and kind, the expected requests do not.
TEST_F(DeviceCommands, RebootAndUninstallSendDateTimeAndTheShellLineToDes3AesAndHalvexDevices) {
  ASSERT_TRUE(OpenCard());
  CVpnDevice* des3 = AddDevice("des3", "127.0.0.2");
  CVpnDevice* aes = AddDevice("aes", "127.0.0.3", 4, nullptr, true);
  // The number is the fourth loopback address, the one used as text for this device's simulator
  // and in its table row.
  CVpnDevice* halvex = AddPortedHalvex("halvex", 0x7F000004);
  for (CVpnDevice* d : {des3, aes, halvex}) d->SetPersoMode(1);  // smart-card mode
  // A smart-card source clears the AES mode; these two keep administering with their AES keys.
  for (CVpnDevice* d : {aes, halvex}) d->SetAesMode(1);
  // All three simulated devices run from the start, so one view and one simulator serve the whole
  // loop, and the answers are told apart by address.
  StartSim({sendtest::SimDevice("127.0.0.2"), sendtest::SimDevice("127.0.0.3"), sendtest::SimDevice("127.0.0.4")});
  auto view = View();
  struct Case {
    CVpnDevice* device;
    const char* address;
  };
  for (const Case& c : {Case{des3, "127.0.0.2"}, Case{aes, "127.0.0.3"}, Case{halvex, "127.0.0.4"}}) {
    SCOPED_TRACE(c.address);
    Select(*view, c.device);
    ui.answerMessages({nbx::ui::kIdYes});
    // Counts the question in advance, so that the wait ends at the report. If no box was shown
    // yet, `before` is 1, the wait needs a second box, and ShownSince(before - 1) returns both.
    std::size_t before = ui.messages().size() + 1;  // the question
    view->OnRebootDevice();
    WaitForBox(before);
    EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONFIRM_REBOOT, IDS_VIEW_REBOOT_DONE}), ShownSince(before - 1));
    ui.answerMessages({nbx::ui::kIdYes});
    before = ui.messages().size() + 1;
    view->OnUninstallCryptographicCard();
    WaitForBox(before);
    EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONFIRM_UNINSTALL_CARD, IDS_VIEW_UNINSTALL_DONE}),
              ShownSince(before - 1));
    // The first row is the reboot, the second the uninstall. The log is read after both commands,
    // so the six writes must follow one another with nothing in between.
    const std::vector<Sent> expected = {
        {"128.16.0", 4, "040326"}, {"128.17.0", 4, "050607"}, {"128.32.0", 4, kReboot},
        {"128.16.0", 4, "040326"}, {"128.17.0", 4, "050607"}, {"128.32.0", 4, kUninstall}};
    EXPECT_EQ(expected, SentTo(ReadReceived(), c.address));
  }
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("Reboot Device"));
  EXPECT_NE(std::string::npos, journal.find("Uninstall Device Cryptographic Card"));
}

// With perso mode left off, the same command takes another path: it writes one object after the
// date and time and sends no shell line. It also asks other questions, and their number depends on
// the kind of device.
TEST_F(DeviceCommands, ARegisterModeDeviceIsDepersonalizedAndNeverGetsTheUninstallLine) {
  ASSERT_TRUE(OpenCard());
  // Depersonalization always goes AES-secured: register-mode devices are AES keyed.
  CVpnDevice* zeph = AddDevice("zeph", "127.0.0.2", 4, nullptr, true);
  CVpnDevice* halvex = AddPortedHalvex("halvex", 0x7F000004);
  StartSim({sendtest::SimDevice("127.0.0.2"), sendtest::SimDevice("127.0.0.4")});
  auto view = View();
  // The menu item reads "Depersonalize...".
  Select(*view, zeph);
  // Asks for the state of the item without running it, to show that the caption already tells the
  // user which of the two paths will be taken.
  nbx::ui::CmdUI probe(ID_VIEW_UNINSTALL_CARD);
  view->OnCmdMsg(ID_VIEW_UNINSTALL_CARD, &probe);
  EXPECT_EQ("Depersonalize...", probe.text);
  // Four zero bytes, built by count because a string literal would end at its first zero.
  const std::string zero(4, '\0');
  // A ZEPH asks both questions, a Halvex one; the blacklist question after the answer is declined.
  struct Case {
    CVpnDevice* device;
    const char* address;
    std::vector<unsigned> questions;
  };
  for (const Case& c : {Case{zeph, "127.0.0.2", {IDS_VIEW_CONFIRM_DEPERSONALIZE, IDS_VIEW_CONFIRM_DEPERSONALIZE_SITE}},
                        Case{halvex, "127.0.0.4", {IDS_VIEW_CONFIRM_DEPERSONALIZE}}}) {
    SCOPED_TRACE(c.address);
    Select(*view, c.device);
    // Answers are chosen by string id, not by position, since the two devices ask a different
    // number of questions before the blacklist one.
    ui.onMessage([](const nbx::ui::MessageRequest& r) {
      return r.stringId == IDS_VIEW_ASK_BLACKLIST ? nbx::ui::kIdNo : nbx::ui::kIdYes;
    });
    const std::size_t start = ui.messages().size();
    view->OnUninstallCryptographicCard();
    // Waits for the first box beyond the questions: the third for the ZEPH, the second for the
    // Halvex. The blacklist question follows that report and is part of the expected list, so it
    // must have come by the time the pump returns.
    WaitForBox(start + c.questions.size());
    std::vector<unsigned> expected = c.questions;
    expected.push_back(IDS_VIEW_DEPERSONALIZE_DONE);
    expected.push_back(IDS_VIEW_ASK_BLACKLIST);
    EXPECT_EQ(expected, ShownSince(start));
    // The comparison is exact, so it also proves that no write to 128.32.0, the object of the
    // shell line, was made.
    EXPECT_EQ((std::vector<Sent>{{"128.16.0", 4, "040326"}, {"128.17.0", 4, "050607"}, {"128.66.0", 2, zero}}),
              SentTo(ReadReceived(), c.address));
  }
  // A No to the second question sends nothing.
  Select(*view, zeph);
  ui.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdNo});
  view->OnUninstallCryptographicCard();
  // The log keeps growing over the test, so three is the number already reached in the loop. A
  // fourth entry would mean that the refused command had sent something.
  EXPECT_EQ(3u, SentTo(ReadReceived(), "127.0.0.2").size());
  // The journal text has two spaces between the words, and the search is literal.
  EXPECT_NE(std::string::npos, Journal().find("Depersonalize  Device"));
}

TEST_F(DeviceCommands, ASilentDeviceIsReportedUnanswered) {
  ASSERT_TRUE(OpenCard());
  CVpnDevice* silent = AddDevice("silent", "127.0.0.9", 4, nullptr, true);
  silent->SetPersoMode(1);
  silent->SetAesMode(1);
  // The simulator answers for another address than the device's, so the requests go out and stay
  // unanswered until the command gives up.
  StartSim({sendtest::SimDevice("127.0.0.2")});
  auto view = View();
  Select(*view, silent);
  struct Case {
    // Pointer to a member function, so one loop body can run both commands. It is declared on the
    // tree view base and called on the topology view.
    void (CQuendalTreeView::*command)();
    unsigned question, report;
  };
  for (const Case& c : {Case{&CQuendalTreeView::OnRebootDevice, IDS_VIEW_CONFIRM_REBOOT, IDS_VIEW_REBOOT_NO_RESPONSE},
                        Case{&CQuendalTreeView::OnUninstallCryptographicCard, IDS_VIEW_CONFIRM_UNINSTALL_CARD,
                             IDS_VIEW_UNINSTALL_ERROR}}) {
    ui.answerMessages({nbx::ui::kIdYes});
    const std::size_t start = ui.messages().size();
    (view.get()->*c.command)();
    WaitForBox(start + 1);
    EXPECT_EQ((std::vector<unsigned>{c.question, c.report}), ShownSince(start));
  }
  // Depersonalization of a silent device.
  silent->SetPersoMode(0);
  ui.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdYes});
  const std::size_t start = ui.messages().size();
  view->OnUninstallCryptographicCard();
  WaitForBox(start + 2);
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONFIRM_DEPERSONALIZE, IDS_VIEW_CONFIRM_DEPERSONALIZE_SITE,
                                   IDS_VIEW_DEPERSONALIZE_ERROR}),
            ShownSince(start));
}

// ---- installation states ----

TEST_F(DeviceCommands, InstallAndUninstallMoveBetweenTheThreeStatesAndCountTransparentDevicesInTheDomains) {
  // Walks a single device round its states and checks after each step the boxes, the domain's
  // transparent count and the document's modified flag.
  ASSERT_TRUE(OpenCard());
  CVpnDevice* device = AddDevice("zeph", "127.0.0.2");
  // This domain is not placed in the domain tree; the device's domain list is the only link to it.
  // The test therefore owns it and frees it at the end.
  CVpnDomain* domain = CVpnDomain::Create("dom", 6);
  ASSERT_TRUE(domain);
  device->GetDomainList().push_back(domain);
  auto view = View();
  Select(*view, device);
  enum State { Installed, Uninstalled, Transparent };
  // Installed is asked first and transparent second; what is neither counts as uninstalled.
  auto state = [&] {
    return device->IsInstalled() ? Installed : device->IsTransparent() ? Transparent : Uninstalled;
  };
  struct Step {
    State from;
    // Zero means that no question is expected and no answer is prepared, which is the case for
    // both ways back to installed.
    int answer;  // to 61206
    State to;
    std::vector<unsigned> shown;
    unsigned transparentCount;
    const char* journalled;
  };
  // The rows form a chain in which each starts in the state the last one left, so they can't be
  // reordered freely. The count goes 0, 0, 1, 0: entering transparent mode adds the device to its
  // domain and installing it takes it out again.
  const std::vector<Step> steps = {
      {Installed, nbx::ui::kIdNo, Uninstalled, {IDS_VIEW_ASK_TRANSPARENT}, 0, "Uninstalled"},
      {Uninstalled, 0, Installed, {IDS_VIEW_DEVICE_INSTALLED}, 0, "Installed"},
      {Installed, nbx::ui::kIdYes, Transparent, {IDS_VIEW_ASK_TRANSPARENT, IDS_VIEW_TRANSPARENT_DONE}, 1,
       "Transparent"},
      {Transparent, 0, Installed, {IDS_VIEW_DEVICE_INSTALLED}, 0, "Installed"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.journalled);
    ASSERT_EQ(step.from, state());
    // Cleared before each step, so that the step itself has to mark the document and can't pass on
    // an earlier one's mark.
    doc->SetModifiedFlag(0);
    if (step.answer) ui.answerMessages({step.answer});
    const std::size_t before = ui.messages().size();
    view->OnInstallDevice();
    EXPECT_EQ(step.to, state());
    EXPECT_EQ(step.shown, ShownSince(before));
    EXPECT_EQ(step.transparentCount, domain->GetTransparentDevices());
    EXPECT_TRUE(doc->IsModified());
  }
  const std::string journal = Journal();
  for (const char* s : {"Uninstalled", "Transparent", "Installed"}) EXPECT_NE(std::string::npos, journal.find(s)) << s;
  // A system under the device that is also placed elsewhere keeps the device out of transparent mode.
  CVpnSystem* system = CVpnSystem::Create("shared", 0x0C000001, 0xFFFFFFFF, 1);
  ASSERT_TRUE(system);
  ItemOf(device)->AddChild(system);
  // The copy is a second placement of the same system, outside the device. Until it is added
  // nothing stands in the way of transparent mode, as the third step above showed.
  CVpnSystem* copy = CVpnSystem::CreateCopy(system);
  ASSERT_TRUE(copy);
  topology->AddChild(copy);
  ui.answerMessages({nbx::ui::kIdYes});
  const std::size_t before = ui.messages().size();
  view->OnInstallDevice();
  // The Yes is not honoured, but the device doesn't stay installed either: it ends up uninstalled,
  // with a box that gives the reason, and the domain's count stays at 0.
  EXPECT_EQ(Uninstalled, state());
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_ASK_TRANSPARENT, IDS_VIEW_NO_TRANSPARENT_COPIES}), ShownSince(before));
  EXPECT_EQ(0u, domain->GetTransparentDevices());
  // The device outlives this test body, so its list must drop the pointer before the domain is
  // deleted.
  device->GetDomainList().clear();
  delete domain;
}

TEST_F(DeviceCommands, AHalvexStateChangeWritesNoJournalRecord) {
  ASSERT_TRUE(OpenCard());
  CVpnDevice* halvex = AddPortedHalvex("halvex", 0x7F000004);
  auto view = View();
  Select(*view, halvex);
  ui.answerMessages({nbx::ui::kIdNo});
  view->OnInstallDevice();
  // Checked first to show that the command did change the state; the missing journal record is
  // then not just the sign of a command that did nothing.
  EXPECT_TRUE(halvex->IsUninstalled());
  EXPECT_EQ(std::string::npos, Journal().find("Set Device State"));
}

// ---- the multiple-device runs ----

struct Recorded {
  int operation = 0;
  int option = 0;
  std::string date;
  // Device name and its `single` flag. The names are copied, so the record can still be read once
  // the request and its entries are gone.
  std::vector<std::pair<std::string, int>> entries;
  int busy = 0;  // IsBackgroundOperationRunning while the run lasts
};
// The runner is a free function without access to the fixture, so its records are kept in this
// static. It outlasts a test, and DeviceRuns::SetUp empties it.
std::vector<Recorded>& Runs() {
  static std::vector<Recorded> runs;
  return runs;
}
// Takes the place of the real sending: it copies what the tests compare, reports every device as
// completed and returns at once. A command's run can therefore be examined as soon as the command
// returns.
int RecordingRunner(CQuendalTasksDialog*, CQuendalDocument*, SDeviceTaskRequest* request, int) {
  Recorded r;
  r.operation = request->operation;
  r.option = request->option;
  r.busy = IsBackgroundOperationRunning();
  // The date belongs to the derived request of operation 1, so the cast is valid for that
  // operation alone. The explicit length of 12 keeps the zero bytes that follow a short text such
  // as "now".
  if (request->operation == 1) r.date.assign(static_cast<SChangeKeysAtRequest*>(request)->date, 12);
  for (SDeviceTaskEntry* e : *request->devices) r.entries.emplace_back(e->device->GetName(), e->single);
  for (SDeviceTaskEntry* e : *request->devices) request->completedDevices.push_back(e->device);
  Runs().push_back(r);
  return 1;
}
std::vector<std::string>& ProbeLog() {
  static std::vector<std::string> lines;
  return lines;
}

// Fixture with a fixed population of six devices, each fit or unfit for a run for a different
// reason, and with the sending replaced by the recording runner.
class DeviceRuns : public DeviceCommands {
 protected:
  void SetUp() override {
    DeviceCommands::SetUp();
    Runs().clear();
    ProbeLog().clear();
    sending.SetRunner(RecordingRunner);
    sending.SetProbeLogWriter([](const std::string& line) { ProbeLog().push_back(line); });
    ASSERT_TRUE(OpenCard());
    domains = GetDomainViewRootItem();
    ASSERT_TRUE(domains);
    domain = CVpnDomain::Create("dom", 6);
    domainItem = domains->AddChild(domain);
    // In the domain: a and b (ready), first (a first-model ZEPH), hidden, off (uninstalled); outside: c.
    for (const char* name : {"a", "first", "hidden", "off", "b"}) domainItem->AddChild(Device(name));
    Device("c");
    // Model 2 bars this device from the base key change but not from the change of the systems'
    // keys, so it appears in the entries of one operation and not of the other.
    devices["first"]->SetDeviceModel(2);
    devices["hidden"]->SetDisplayed(0);
    devices["off"]->SetInstalled(0);
  }
  // The retry lists, the schedule and the log writer are global, so a leftover would change the
  // next test: a pending date, for instance, would make a precondition fail. The runner is removed
  // by the base class.
  void TearDown() override {
    sending.SetProbeLogWriter(nullptr);
    GetRetryList(1).clear();
    GetRetryList(3).clear();
    GetDocumentValues().changeKeysAtDate = -1;
    DeviceCommands::TearDown();
  }
  // AddDevice registers the device by name in `devices`, so the size before the call gives the
  // next free host number: 1 for a, 2 for first, up to 6 for c. Both update marks are cleared, so
  // a mark found later was set by the command under test.
  CZephDevice* Device(const std::string& name) {
    CZephDevice* d = AddDevice(name, "127.0.1." + std::to_string(devices.size() + 1));
    d->SetUpdateNeededSecond(0);
    d->SetUpdateNeededFirst(0);
    return d;
  }
  // Runs the command, its date dialog answered with `date`: 0 now, else that local time (its
  // seconds are the dialog's own 59).
  void ChangeKeysAt(CQuendalTreeView& view, std::int64_t date) {
    // The first function opens the modal dialog and blocks in it; the second is called with the
    // open dialog, fills it in and closes it with OK.
    nbx::test::driveModals(
        [&] {
          view.OnChangeSystemsKeysAt();
          return 0;
        },
        {[date](QWidget* w) {
          auto* dialog = dynamic_cast<CChangeKeysAtDlg*>(w);
          ASSERT_TRUE(dialog);
          // For 0 the dialog is confirmed as it opens, which means now. Otherwise the date option
          // has to be chosen as well as the calendar and time filled in.
          if (date > 0) {
            const std::time_t t = static_cast<std::time_t>(date);
            std::tm tm{};
            localtime_r(&t, &tm);
            nbx::test::click(dialog, IDC_KEYS_AT_DATE);
            // tm counts years from 1900 and months from 0, QDate from year 0 and month 1: 136 and
            // 2 become 2036 and 3.
            dialog->Calendar()->setSelectedDate(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
            dialog->TimePicker()->setTime(QTime(tm.tm_hour, tm.tm_min, 0));
          }
          nbx::test::click(dialog, nbx::ui::kIdOk);
        }});
  }
  using Entries = std::vector<std::pair<std::string, int>>;
  CXelTreeItem* domains = nullptr;
  CXelTreeItem* domainItem = nullptr;
  CVpnDomain* domain = nullptr;
};

TEST_F(DeviceRuns, ChangeKeysSendsTheDateTextToTheDomainsDevicesThatCanTakeIt) {
  auto view = View();
  // The dialog refuses a time before the machine's clock: a date well ahead.
  const std::int64_t at = nbx::time::fromLocal(2036, 3, 5, 12, 30, 59);
  struct Case {
    std::int64_t date;
    std::string text;
  };
  // The text has twelve characters at most: year, month, day, hour and minute, without the 59
  // seconds. "now" is filled up with nine zero bytes to the same length.
  for (const Case& c : {Case{at, "203603051230"}, Case{0, std::string("now", 3) + std::string(9, '\0')}}) {
    SCOPED_TRACE(c.date);
    Runs().clear();
    const std::size_t before = ui.messages().size();
    ChangeKeysAt(*view, c.date);
    ASSERT_EQ(1u, Runs().size());
    EXPECT_EQ(1, Runs()[0].operation);
    EXPECT_EQ(c.text, Runs()[0].date);
    // c stands outside every domain, hidden is hidden, off uninstalled: all left out without a word.
    EXPECT_EQ((Entries{{"a", 0}, {"first", 0}, {"b", 0}}), Runs()[0].entries);
    EXPECT_TRUE(ShownSince(before).empty());
    EXPECT_EQ(0, GetOperationMarkers().changeSystemKeys);
    // Drops the schedule the command has just set; with a date still pending, the second row would
    // be refused by the preconditions.
    GetDocumentValues().changeKeysAtDate = -1;
  }
  // Two rows, two pairs: each run opens and closes its own section in the log.
  EXPECT_EQ((std::vector<std::string>{"BEGIN : change systems keys", "END   : change systems keys",
                                      "BEGIN : change systems keys", "END   : change systems keys"}),
            ProbeLog());
  EXPECT_NE(std::string::npos, Journal().find("Change Systems Keys At"));
}

TEST_F(DeviceRuns, AnUnregisteredDeviceAsksOnceAndNoDropsTheSchedule) {
  auto view = View();
  // Without a slot the device can't take part, but unlike a hidden or uninstalled one it is not
  // left out silently: the user is asked whether to go on.
  devices["b"]->SetSlotNumber(-1);
  const std::int64_t at = nbx::time::fromLocal(2036, 3, 5, 12, 30, 59);
  ui.answerMessages({nbx::ui::kIdNo});
  const std::size_t before = ui.messages().size();
  ChangeKeysAt(*view, at);
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONTINUE_UNREGISTERED}), ShownSince(before));
  EXPECT_TRUE(Runs().empty());
  // The refusal takes back the date entered in the dialog, and the closing log line is still
  // written. That is also why the second call below isn't stopped by a pending schedule.
  EXPECT_EQ(-1, GetDocumentValues().changeKeysAtDate);
  EXPECT_EQ((std::vector<std::string>{"BEGIN : change systems keys", "END   : change systems keys"}), ProbeLog());
  // Yes goes on without b.
  ui.answerMessages({nbx::ui::kIdYes});
  ChangeKeysAt(*view, at);
  ASSERT_EQ(1u, Runs().size());
  EXPECT_EQ((Entries{{"a", 0}, {"first", 0}}), Runs()[0].entries);
}

// The retry takes its devices from the retry list instead of the domains, so c takes part here
// although it stands outside every domain.
TEST_F(DeviceRuns, RetryRunsTheRetryListAndSendsNowWithoutASchedule) {
  auto view = View();
  std::size_t before = ui.messages().size();
  view->OnRetryChangeSystemsKeysAt();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_NO_DEVICE_FOR_ACTION}), ShownSince(before));
  EXPECT_TRUE(Runs().empty());
  // The retry list's order holds; the hidden device asks 62340 once.
  GetRetryList(1) = {devices["b"], devices["hidden"], devices["c"]};
  // The first Yes confirms the retry, the second goes on without the hidden device.
  ui.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdYes});
  before = ui.messages().size();
  view->OnRetryChangeSystemsKeysAt();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONFIRM_RETRY_KEYS_AT, IDS_VIEW_CONTINUE_UNREGISTERED}),
            ShownSince(before));
  ASSERT_EQ(1u, Runs().size());
  EXPECT_EQ(std::string("now", 3) + std::string(9, '\0'), Runs()[0].date);
  EXPECT_EQ((Entries{{"b", 0}, {"c", 0}}), Runs()[0].entries);
  EXPECT_NE(std::string::npos, Journal().find("Retry Change Systems Keys At"));
}

TEST_F(DeviceRuns, CancelCommitsADueChangeBeforeItsQuestionAndDropsThePendingKeys) {
  auto view = View();
  CVpnSystem* system = CVpnSystem::Create("sys", 0x0C000001, 0xFFFFFFFF, 1);
  ASSERT_TRUE(system);
  ItemOf(devices["a"])->AddChild(system);
  // A change that fell due: committed before the question, which then finds no schedule.
  GetDocumentValues().changeKeysAtDate = kNow - 60;
  ui.answerMessages({nbx::ui::kIdNo});
  // The expectation sits in the answer itself, because the order is what counts: the date must
  // already be gone while the question is on screen, not only after the command.
  ui.onMessage([](const nbx::ui::MessageRequest&) {
    EXPECT_EQ(-1, GetDocumentValues().changeKeysAtDate);
    return nbx::ui::kIdNo;
  });
  view->OnCancelChangeSystemsKeysAt();
  EXPECT_EQ(-1, GetDocumentValues().changeKeysAtDate);
  // A pending change: Yes drops the systems' next keys and the schedule.
  ui.onMessage(nullptr);
  // Gives the system next keys that are waiting to be committed; without them the check after the
  // cancel would prove nothing.
  ASSERT_NE(0, system->GetKd().GenerateNextKeys());
  GetDocumentValues().changeKeysAtDate = kNow + 3600;
  GetRetryList(1) = {devices["b"]};
  ui.answerMessages({nbx::ui::kIdYes});
  const std::size_t before = ui.messages().size();
  view->OnCancelChangeSystemsKeysAt();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONFIRM_CANCEL_KEYS_AT}), ShownSince(before));
  // A result of 0 means there was nothing left to commit, so the cancel has dropped the next keys.
  EXPECT_EQ(0, system->GetKd().CommitNextKeys());
  EXPECT_TRUE(GetRetryList(1).empty());
  EXPECT_EQ(-1, GetDocumentValues().changeKeysAtDate);
  EXPECT_EQ(0, GetOperationMarkers().changeSystemKeys);
  EXPECT_NE(std::string::npos, Journal().find("Cancel Change Systems Keys At"));
}

TEST_F(DeviceRuns, ChangeBaseKeysRunsOperationThreeOnTheDevicesThatCanTakeIt) {
  auto view = View();
  // First run: every installed, displayed device of the topology but the first-model ZEPH.
  ui.answerMessages({nbx::ui::kIdYes});
  std::size_t before = ui.messages().size();
  view->OnChangeDevicesBaseKeys();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONFIRM_BASE_KEY}), ShownSince(before));
  ASSERT_EQ(1u, Runs().size());
  EXPECT_EQ(3, Runs()[0].operation);
  EXPECT_EQ(0, Runs()[0].option);
  // Here c is included, since this run covers the topology and not just the domains; first is out
  // because of its model, hidden and off as before.
  EXPECT_EQ((Entries{{"a", 0}, {"b", 0}, {"c", 0}}), Runs()[0].entries);
  // Recorded inside the runner: the background operation is marked while the run lasts, and the
  // two checks that follow show the mark removed afterwards.
  EXPECT_EQ(1, Runs()[0].busy);
  EXPECT_EQ(0, GetOperationMarkers().background);
  EXPECT_EQ(0, IsBackgroundOperationRunning());
  EXPECT_EQ((std::vector<std::string>{"BEGIN : change base keys", "END   : change base keys"}), ProbeLog());
  // Retry: the first-model ZEPH on the list asks 62340; Yes leaves it out.
  GetRetryList(3) = {devices["c"], devices["first"], devices["a"]};
  // One Yes for the retry itself and one to go on without first. The list's order is kept: c,
  // first, a becomes c, a.
  ui.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdYes});
  before = ui.messages().size();
  view->OnRetryChangeDevicesBaseKeys();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_CONFIRM_RETRY_BASE_KEYS, IDS_VIEW_CONTINUE_UNREGISTERED}),
            ShownSince(before));
  ASSERT_EQ(2u, Runs().size());
  // The option tells a retry from a first run, which had 0 with the same operation number.
  EXPECT_EQ(1, Runs()[1].option);
  EXPECT_EQ((Entries{{"c", 0}, {"a", 0}}), Runs()[1].entries);
  // A run that lasts makes a second one return silently.
  GetOperationMarkers().background = 1;
  before = ui.messages().size();
  view->OnChangeDevicesBaseKeys();
  EXPECT_TRUE(ShownSince(before).empty());
  // Set by hand above, so it must be cleared by hand, or the retry below would be refused silently
  // instead of reporting the empty list.
  GetOperationMarkers().background = 0;
  EXPECT_EQ(2u, Runs().size());
  // Retry with an empty list only says so.
  GetRetryList(3).clear();
  before = ui.messages().size();
  view->OnRetryChangeDevicesBaseKeys();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_NO_DEVICE_FOR_ACTION}), ShownSince(before));
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("Change Device(s) Key Base"));
  EXPECT_NE(std::string::npos, journal.find("Retry Change Device(s) Key Base"));
}

TEST_F(DeviceRuns, ChangeBaseKeyOfTheSelectedDeviceRunsItAlone) {
  auto view = View();
  view->SelectItem(static_cast<HTreeItem>(ItemOf(devices["b"])->GetTreeItemHandle()));
  ui.answerMessages({nbx::ui::kIdYes});
  view->OnChangeDeviceBaseKey();
  ASSERT_EQ(1u, Runs().size());
  EXPECT_EQ(3, Runs()[0].operation);
  // The second value is the entry's `single` flag: 1 for a run on the selected device, 0 in the
  // runs over several.
  EXPECT_EQ((Entries{{"b", 1}}), Runs()[0].entries);
}

// ---- marks, hide/show, expand/collapse, remove all domains ----

TEST_F(DeviceRuns, ShowNextWalksBetweenTwoPlacementsOfASystem) {
  auto view = View();
  CVpnSystem* system = CVpnSystem::Create("sys", 0x0C000001, 0xFFFFFFFF, 1);
  ASSERT_TRUE(system);
  // One system shown behind two devices.
  CXelTreeItem* firstItem = ItemOf(devices["a"])->AddChild(system);
  CXelTreeItem* secondItem = ItemOf(devices["b"])->AddChild(system);
  // The system's items were added after the view was built; this renews the tree, after which both
  // items have the handles that the test selects by.
  view->ClearTree();
  const HTreeItem first = static_cast<HTreeItem>(firstItem->GetTreeItemHandle());
  const HTreeItem second = static_cast<HTreeItem>(secondItem->GetTreeItemHandle());
  ASSERT_TRUE(first && second);
  auto state = [&](unsigned id) {
    nbx::ui::CmdUI ui(static_cast<int>(id));
    view->OnCmdMsg(static_cast<int>(id), &ui);
    return ui;
  };
  // A user without a single right: marking and walking between placements must work all the same.
  nbx::test::LogInUserWithRights(*app, {});
  view->SelectItem(first);
  EXPECT_FALSE(state(ID_VIEW_SHOW_NEXT_MARKED).enabled);
  view->OnMarkObjectInstances();
  EXPECT_EQ(system, doc->GetMarkedObject());
  // The other placement has the mark checked and offers Show Next.
  view->SelectItem(second);
  EXPECT_EQ(1, state(ID_VIEW_MARK_INSTANCES).checked);
  EXPECT_TRUE(state(ID_VIEW_SHOW_NEXT_MARKED).enabled);
  EXPECT_TRUE(state(ID_VIEW_SHOW_PREVIOUS_MARKED).enabled);
  view->SelectItem(first);
  // With two placements, one step leads from the first to the second and the next wraps round to
  // the first again.
  view->OnShowNextMarked();
  EXPECT_EQ(second, view->GetSelectedItem());
  view->OnShowNextMarked();
  EXPECT_EQ(first, view->GetSelectedItem());
  // Marking another placement of the same object clears the mark.
  view->SelectItem(second);
  // The mark belongs to the object and not to a placement, so the same command on the second item
  // acts as a switch and turns the mark off.
  view->OnMarkObjectInstances();
  EXPECT_EQ(nullptr, doc->GetMarkedObject());
}

TEST_F(DeviceRuns, ExpandCollapseStartsByCollapsingAndLeavesSystemsAlone) {
  auto view = View();
  CVpnSystem* system = CVpnSystem::Create("sys", 0x0C000001, 0xFFFFFFFF, 1);
  ASSERT_TRUE(system);
  CXelTreeItem* systemItem = ItemOf(devices["a"])->AddChild(system);
  view->ClearTree();
  CXelTreeItem* deviceItem = ItemOf(devices["a"]);
  // Remembered so that the end of the test can show that both passes left the system's item as it
  // was.
  const int systemBefore = systemItem->GetExpandAction();
  EXPECT_EQ(0, view->GetExpandMode());
  view->OnExpandCollapseItems();
  EXPECT_EQ(nbx::ui::kTveCollapse, deviceItem->GetExpandAction());
  // The mode holds what the next call will do: 0 collapses and switches to 1, 1 expands and
  // switches back to 0.
  EXPECT_EQ(1, view->GetExpandMode());
  view->OnExpandCollapseItems();
  EXPECT_EQ(nbx::ui::kTveExpand, deviceItem->GetExpandAction());
  EXPECT_EQ(0, view->GetExpandMode());
  EXPECT_EQ(systemBefore, systemItem->GetExpandAction());
}

TEST_F(DeviceRuns, HideShowRebuildsOnlyTheDomainViewAndKeepsTheTopologySelection) {
  auto topologyView = View();
  CQuendalDomainView domainView(doc.get());
  ASSERT_EQ(0, domainView.OnCreate());
  domainView.OnInitialUpdate();
  // The command reaches the domain view through these global pointers, although it is called on
  // the topology view. Both views are locals, so the pointers are reset at the end of the test.
  SetMainViews(&domainView, topologyView.get());
  SetShowDevicesInDomainView(1);
  domainView.ClearTree();
  CXelTreeItem* deviceInDomain = nullptr;
  // The device also stands in the topology, so its item is searched among the domain's own
  // children.
  for (CXelTreeItem* c : domainItem->GetChildren())
    if (c->GetObject() == devices["a"]) deviceInDomain = c;
  ASSERT_TRUE(deviceInDomain);
  ASSERT_TRUE(deviceInDomain->GetTreeItemHandle());
  Select(*topologyView, devices["b"]);
  const HTreeItem selected = topologyView->GetSelectedItem();
  topologyView->OnHideShowDevices();
  EXPECT_EQ(0, GetShowDevicesInDomainView());
  // An item without a handle is not in the tree: the device is hidden from the view, while its
  // item stays in the domain and gets a handle again on the next call.
  EXPECT_EQ(nullptr, deviceInDomain->GetTreeItemHandle());
  // The same handle is still selected, which would not hold if the topology's tree had been
  // rebuilt too.
  EXPECT_EQ(selected, topologyView->GetSelectedItem());
  topologyView->OnHideShowDevices();
  EXPECT_NE(nullptr, deviceInDomain->GetTreeItemHandle());
  EXPECT_EQ(selected, topologyView->GetSelectedItem());
  SetMainViews(nullptr, nullptr);
}

TEST_F(DeviceRuns, RemoveAllDomainsAsksAndRemovesEveryDomain) {
  CQuendalDomainView domainView(doc.get());
  ASSERT_EQ(0, domainView.OnCreate());
  domainView.OnInitialUpdate();
  doc->SetModifiedFlag(0);
  ui.answerMessages({nbx::ui::kIdNo});
  domainView.OnRemoveAllDomains();
  // All children less those of another type gives the number of domains. One is left, so the No
  // removed nothing.
  EXPECT_EQ(1u, domains->GetChildren().size() - std::count_if(domains->GetChildren().begin(),
                                                               domains->GetChildren().end(), [](CXelTreeItem* c) {
                                                                 return c->GetObjectTypeCode() != kTypeDomain;
                                                               }));
  EXPECT_FALSE(doc->IsModified());
  ui.answerMessages({nbx::ui::kIdYes});
  domainView.OnRemoveAllDomains();
  for (CXelTreeItem* c : domains->GetChildren()) EXPECT_NE(kTypeDomain, c->GetObjectTypeCode());
  EXPECT_TRUE(doc->IsModified());
  EXPECT_NE(std::string::npos, Journal().find("Delete All Domains"));
  // None left: Yes changes nothing.
  doc->SetModifiedFlag(0);
  ui.answerMessages({nbx::ui::kIdYes});
  domainView.OnRemoveAllDomains();
  EXPECT_FALSE(doc->IsModified());
}

// ---- security levels ----

TEST_F(DeviceRuns, DomainPolicyInFullIpsecDrModeOffersTunnelAesUnlessTheDomainIsOfTheSoftwareUpdateRole) {
  // A domain of no device: every level can be chosen.
  CVpnDomain* open = CVpnDomain::Create("open", 6);
  ASSERT_TRUE(open);
  CXelTreeItem* openItem = domains->AddChild(open);
  CQuendalDomainView domainView(doc.get());
  ASSERT_EQ(0, domainView.OnCreate());
  domainView.OnInitialUpdate();
  domainView.SelectItem(static_cast<HTreeItem>(openItem->GetTreeItemHandle()));
  auto enabled = [&](unsigned id) {
    nbx::ui::CmdUI ui(static_cast<int>(id));
    domainView.OnCmdMsg(static_cast<int>(id), &ui);
    return ui;
  };
  nbx::test::LogInUserWithRights(*app, {75});
  const std::uint16_t allowed = doc->GetAllowedSecurityTypes(openItem, 0);
  // Both bits must be on offer from the start, or a disabled item in the rows below could not be
  // put down to the mode.
  ASSERT_EQ(0x60, allowed & 0x60) << allowed;
  struct Case {
    int fullDr;
    std::uint32_t role;
    bool desOffered;
  };
  // The second item is withdrawn only by the mode together with role 0; role 16 brings it back.
  // The first item stays available throughout. The trace numbers of the rows are 0, 100 and 116.
  for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{1, 16, true}}) {
    SCOPED_TRACE(c.fullDr * 100 + c.role);
    app->m_bFullIpsecDr = c.fullDr;
    open->SetRole(c.role);
    EXPECT_TRUE(enabled(ID_VIEW_DOMAIN_SECURITY_FIRST).enabled);
    EXPECT_EQ(c.desOffered, enabled(ID_VIEW_DOMAIN_SECURITY_FIRST + 1).enabled);
  }
  app->m_bFullIpsecDr = 0;
  open->SetRole(0);
  // The current level is checked; a change journals the domain's values before and after.
  domainView.OnDomainSecurityPolicy(7);
  EXPECT_EQ(7, open->GetSecurityLevel());
  EXPECT_EQ(1, enabled(ID_VIEW_DOMAIN_SECURITY_FIRST).checked);
  EXPECT_EQ(0, enabled(ID_VIEW_DOMAIN_SECURITY_FIRST + 1).checked);
  EXPECT_NE(std::string::npos, Journal().find("Set Domain Properties"));
}

TEST_F(DeviceRuns, MinimalSecurityChangesEverySystemOfTheName) {
  auto view = View();
  nbx::test::LogInUserWithRights(*app, {57});
  std::vector<CVpnSystem*> systems;
  CVpnSystem* first = CVpnSystem::Create("sys", 0x0C000001, 0xFFFFFFFF, 1);
  ASSERT_TRUE(first);
  systems.push_back(first);
  // Copies are further placements of the same system under the same name; with the original they
  // make three, one behind each of a, b and c.
  for (int i = 0; i < 2; ++i) systems.push_back(CVpnSystem::CreateCopy(first));
  const char* behind[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(systems[static_cast<std::size_t>(i)]);
    ItemOf(devices[behind[i]])->AddChild(systems[static_cast<std::size_t>(i)]);
  }
  view->ClearTree();
  // A copy is selected, not the original, to show that the change spreads from any placement to
  // the others.
  Select(*view, systems[1]);
  view->OnSystemMinimalSecurity(6);
  for (CVpnSystem* s : systems) EXPECT_EQ(6, s->GetMinimalSecurity());
  nbx::ui::CmdUI ui(ID_VIEW_SYSTEM_SECURITY_FIRST + 1);
  view->OnCmdMsg(ui.m_nID, &ui);
  EXPECT_EQ(1, ui.checked);
}

// ---- upgrade request, software files, event viewer ----

class ToolCommands : public DeviceCommands {
 protected:
  // A device that the upgrade commands accept: model 4, version 05.01.00 and upgrade model '2'.
  // Tests that need a refusal change one of the three.
  CZephDevice* Zeph3() {
    CZephDevice* d = AddDevice("z3", "127.0.0.2", 4);
    d->SetSoftwareVersion("05.01.00");
    d->SetUpgradeModelName('2');
    return d;
  }
};

TEST_F(ToolCommands, TheUpgradeRequestFileAndItsNameHoldTheirBytes) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* device = Zeph3();
  auto view = View();
  Select(*view, device);
  // The long date depends on the machine's locale, so the expectation is built with the same
  // function and not written out.
  const std::string date = nbx::time::formatLocaleLongDate(kNow);
  const std::string name = UpgradeRequestFileName("SN-z3", kNow);
  EXPECT_EQ("Request device upgrade-SN-z3[" + date + " 05 06].upgr", name);
  // A colon is not allowed in a Windows file name, so the name has 05 06 where the file's text has
  // 05:06.
  EXPECT_EQ(std::string::npos, name.find(':'));
  const std::string path = home.path("request.upgr");
  ui.answerFiles({path});
  view->OnGenerateUpgradeRequestFile();
  // Binary mode, so the carriage returns are compared as they were written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ("SN-z3\r\n[" + date + " 05:06]\r\n1\r\nZEPH3_300\r\nZEPH3_600\r\n", bytes.str());
  EXPECT_NE(std::string::npos, Journal().find("Generate upgrade resquest file"));
}

TEST_F(ToolCommands, AWriteErrorOnTheRequestFileIsReportedAndNotJournalled) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* device = Zeph3();
  auto view = View();
  Select(*view, device);
  // This device can be opened but reports a full disk on writing, so the failure comes after a
  // successful open. The missing folder below fails at the open and has a message of its own.
  ui.answerFiles({std::string("/dev/full")});
  std::size_t before = ui.messages().size();
  view->OnGenerateUpgradeRequestFile();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_FILE_WRITE_FAILED}), ShownSince(before));
  ui.answerFiles({home.path("no/such/folder/request.upgr")});
  before = ui.messages().size();
  view->OnGenerateUpgradeRequestFile();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_FILE_OPEN_FAILED}), ShownSince(before));
  EXPECT_EQ(std::string::npos, Journal().find("Generate upgrade resquest file"));
}

TEST_F(ToolCommands, UpgradeCommandsNeedAZeph3OfAnUpgradableModelAndVersion) {
  ASSERT_TRUE(OpenCard());
  app->m_bConfigurationReady = 1;
  nbx::test::LogInUserWithRights(*app, {138});
  CZephDevice* device = Zeph3();
  auto view = View();
  Select(*view, device);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool enabled;
  };
  // One row changes one property of the accepted device. 05.01.00 itself is accepted and 05.00.99
  // is not, which fixes the lower limit of the version.
  for (const Case& c : std::vector<Case>{
           {"ZEPH3_300 at 05.01.00", [] {}, true},
           {"ZEPH3_100", [device] { device->SetUpgradeModelName('1'); }, false},
           {"ZEPH3_600", [device] { device->SetUpgradeModelName('3'); }, false},
           {"version below", [device] { device->SetSoftwareVersion("05.00.99"); }, false},
           {"no version", [device] { device->SetSoftwareVersion(""); }, false},
           {"not a ZEPH3", [device] { device->SetDeviceModel(3); }, false},
       }) {
    SCOPED_TRACE(c.what);
    // Undoes the change of the row before, as all rows work on the same device.
    device->SetSoftwareVersion("05.01.00");
    device->SetUpgradeModelName('2');
    device->SetDeviceModel(4);
    c.arrange();
    nbx::ui::CmdUI ui(ID_VIEW_GENERATE_UPGRADE_REQUEST);
    view->OnCmdMsg(ui.m_nID, &ui);
    EXPECT_EQ(c.enabled, ui.enabled);
  }
}

TEST_F(ToolCommands, SoftwareFilesGoToTheirKindsFolderUnderDeviceUpdates) {
  const std::string file = home.path("zeph3.pkg");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is picked.
  std::ofstream(file) << "software";
  struct Case {
    int target;
    const char* folder;
  };
  for (const Case& c : {Case{UpdateTargetZeph, "ZEPH"}, Case{UpdateTargetZeph3, "ZEPH3"}, Case{UpdateTargetMorl, "MORL"},
                        Case{UpdateTargetHalvex, "HALVEX"}}) {
    CInstallNewZEPHSoftwareVersion installer(home.path("program"), nullptr, c.target);
    // The first answer picks the file, the second leaves the file dialog without one; the
    // installer still has to end with OK.
    ui.answerFiles({file, std::nullopt});
    EXPECT_EQ(nbx::ui::kIdOk, installer.DoModal());
    EXPECT_TRUE(std::ifstream(home.path(std::string("program/Device Updates/") + c.folder + "/zeph3.pkg")).good())
        << c.folder;
  }
}

TEST_F(ToolCommands, TheEventViewerOfTheSettingsStartsWithoutWaitingAndNoneIsReported) {
  auto view = View();
  app->WriteProfileString("Settings", "EventViewer", "");
  std::size_t before = ui.messages().size();
  view->OnEventManager();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_EVENT_MANAGER_ERROR}), ShownSince(before));
  app->WriteProfileString("Settings", "EventViewer", home.path("no-such-viewer"));
  before = ui.messages().size();
  view->OnEventManager();
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_EVENT_MANAGER_ERROR}), ShownSince(before));
  // A viewer that outlives the command: the command returns at once.
  app->WriteProfileString("Settings", "EventViewer", "/bin/sleep 5");
  before = ui.messages().size();
  const auto start = std::chrono::steady_clock::now();
  view->OnEventManager();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(ShownSince(before).empty());
}

// ---- users and profiles ----

class UserCommands : public DeviceCommands {
 protected:
  // The procedures set in the tests refer to their local variables, so they are removed before
  // anything else is torn down.
  void TearDown() override {
    SetImportRightsProc(nullptr);
    SetExportRightsProc(nullptr);
    DeviceCommands::TearDown();
  }
};

TEST_F(UserCommands, ImportAndExportReportTheLibrarysResult) {
  ASSERT_TRUE(OpenCard());
  auto view = View();
  struct Case {
    int result;
    unsigned imported, exported;  // 0: no message
  };
  // Zero and a positive result both count as success, -1 gives the error box, and -2 ends the
  // command without a word.
  for (const Case& c : {Case{0, IDS_VIEW_USERS_IMPORTED, IDS_VIEW_USERS_EXPORTED}, Case{3, IDS_VIEW_USERS_IMPORTED, IDS_VIEW_USERS_EXPORTED},
                        Case{-1, IDS_VIEW_USERS_IMPORT_ERROR, IDS_VIEW_USERS_EXPORT_ERROR}, Case{-2, 0, 0}}) {
    SCOPED_TRACE(c.result);
    // Neither value is one that the tests pass, so finding 0 or 1 afterwards shows that the
    // procedure was called with the command's own argument.
    int source = -1, kind = -1;
    SetImportRightsProc([&](int s) { source = s; return c.result; });
    SetExportRightsProc([&](int k) { kind = k; return c.result; });
    std::size_t before = ui.messages().size();
    view->ImportUsersAndProfiles(0);
    EXPECT_EQ(0, source);
    EXPECT_EQ(c.imported ? std::vector<unsigned>{c.imported} : std::vector<unsigned>{}, ShownSince(before));
    before = ui.messages().size();
    view->ExportUsersAndProfiles(1);
    EXPECT_EQ(1, kind);
    EXPECT_EQ(c.exported ? std::vector<unsigned>{c.exported} : std::vector<unsigned>{}, ShownSince(before));
  }
}

TEST_F(UserCommands, AFailedLkc1ImportStillFindsTheConsoleKeysAndTheBaseKeysAgain) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* device = AddDevice("zeph", "127.0.0.2");
  auto view = View();
  CCryptoSession* session = app->SlotCryptoSession(0);
  ASSERT_TRUE(session);
  CCryptoKey cpsw = session->Key(CKeyProfile(KeyPassClient, NoEnv, sendtest::Buf("KNBXCPSW")).Generate());
  const CCryptoKey knbx = session->Find(sendtest::Buf("KNBX"));
  const auto baseKey = device->GetPrimaryBaseKey().GetHandle();
  // The handle has to be a real one; otherwise the comparison at the end would also hold for a key
  // that was not found again.
  ASSERT_NE(0u, baseKey);
  // Puts the program in the state of having lost its keys, while they are still on the card. The
  // command must look them up again even though the import reports an error.
  SetSlotManagerKey(0, 0);
  SetClientPasswordKey(0);
  device->SetBaseKeys(CCryptoKey(), CCryptoKey());
  SetImportRightsProc([](int) { return -1; });
  const std::size_t before = ui.messages().size();
  view->ImportUsersAndProfiles(1);
  EXPECT_EQ((std::vector<unsigned>{IDS_VIEW_USERS_IMPORT_ERROR}), ShownSince(before));
  CCryptoKey found;
  GetSlotManagerKey(found, 0);
  EXPECT_EQ(knbx.GetHandle(), found.GetHandle());
  GetClientPasswordKey(found);
  EXPECT_EQ(cpsw.GetHandle(), found.GetHandle());
  EXPECT_EQ(baseKey, device->GetPrimaryBaseKey().GetHandle());
}

TEST_F(UserCommands, TheAdministratorPasswordItemIsOnlyTheAdministratorsOnAnLkc4Card) {
  struct Case {
    const char* module;
    bool administrator;
    bool shown;
  };
  for (const Case& c : {Case{"kavrik.dll", true, true}, Case{"kavrik.dll", false, false},
                        Case{"lorvex_lib.dll", true, false}}) {
    SCOPED_TRACE(std::string(c.module) + (c.administrator ? " administrator" : " operator"));
    // Each row needs another card module and user, so the fixture is restarted by hand. The first
    // round closes what the framework set up, and the framework closes the last one. The view is
    // local to the loop body and is gone before the next restart.
    TearDown();
    SetUp();
    ASSERT_TRUE(OpenCard(c.module));
    app->m_bConfigurationReady = 1;
    nbx::test::LogInUserWithRights(*app, {}, c.administrator ? GetAdministratorLogin() : std::string("alice"));
    auto view = View();
    nbx::ui::CmdUI ui(ID_VIEW_ADMINISTRATOR_PASSWORD);
    view->OnCmdMsg(ui.m_nID, &ui);
    EXPECT_EQ(c.shown, !ui.removed && ui.enabled);
    // Where the item doesn't apply it is taken out of the menu, not just disabled.
    EXPECT_EQ(!c.shown, ui.removed);
  }
}

// ---- QoS and VRRP ----

TEST_F(DeviceRuns, QosJournalsAndMarksTheDevicesOnlyWhenTheRulesChanged) {
  auto view = View();
  // The rules are global, so the test starts from an empty set and empties it again at the end;
  // the count of one below depends on it.
  g_QosRules.RemoveAll();
  struct Case {
    const char* what;
    int answer;
    bool change;
    bool journalled;
  };
  // The first row makes a real change and then cancels, the second confirms without a change.
  // Neither may leave a trace, so only the third marks the document and the devices.
  for (const Case& c : {Case{"cancel", nbx::ui::kIdCancel, true, false}, Case{"OK unchanged", nbx::ui::kIdOk, false, false},
                        Case{"OK changed", nbx::ui::kIdOk, true, true}}) {
    SCOPED_TRACE(c.what);
    CVpnDevice::List* all = CVpnDevice::GetList();
    if (all)
      for (CVpnDevice* d : *all) d->SetUpdateNeededFirst(0);
    doc->SetModifiedFlag(0);
    nbx::test::driveModals(
        [&] {
          view->OnQosManagement();
          return 0;
        },
        {[&](QWidget* w) {
          if (c.change) {
            nbx::test::click(w, nbx::network::IDC_QOS_ADD);
            nbx::test::control<nbx::ui::IpAddressCtrl>(w, nbx::network::IDC_QOS_DESTINATION_ADDRESS)->setText("10.1.0.0");
            auto* protocol = nbx::test::control<QComboBox>(w, nbx::network::IDC_QOS_PROTOCOL);
            const int icmp = nbx::ui::findItemData(protocol, 3);
            ASSERT_GE(icmp, 0);
            protocol->setCurrentIndex(icmp);
            // Qt sends this signal for a choice made by the user and not for setCurrentIndex, so
            // it is emitted by hand for the dialog to react to the new protocol.
            emit protocol->activated(icmp);
            nbx::test::control<QComboBox>(w, nbx::network::IDC_QOS_DSCP)->setEditText("0x2e");
            nbx::test::click(w, nbx::network::IDC_QOS_APPLY_EDIT);
          }
          nbx::test::click(w, c.answer);
        }});
    EXPECT_EQ(c.journalled, doc->IsModified() != 0);
    if (all) {
      for (CVpnDevice* d : *all) EXPECT_EQ(c.journalled, d->IsUpdateNeededFirst() != 0) << d->GetName();
    }
  }
  // One rule from three rounds: the one entered in the cancelled round was not kept.
  EXPECT_EQ(1u, g_QosRules.GetCount());
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("QoS Management"));
  EXPECT_NE(std::string::npos, journal.find("0x2e"));
  g_QosRules.RemoveAll();
}

TEST_F(DeviceRuns, GenerateSmartCardOpensTheSelectedZephsDialogAndCancelLeavesTheDocument) {
  auto view = View();
  Select(*view, devices["a"]);
  doc->SetModifiedFlag(0);
  std::string name;
  nbx::test::driveModals(
      [&] {
        view->OnGenerateSmartCard();
        return 0;
      },
      {[&](QWidget* w) {
        auto* dialog = dynamic_cast<CGenerateKV9ZephDialog*>(w);
        ASSERT_TRUE(dialog);
        // Read while the dialog is open, since the control can't be asked once the command has
        // returned.
        name = dialog->GetDlgItemText(IDC_NEWZ_NAME);
        nbx::test::click(dialog, nbx::ui::kIdCancel);
      }});
  EXPECT_EQ("a", name);
  EXPECT_FALSE(doc->IsModified());
  // A manager has no smart card to generate: no dialog.
  Select(*view, GetLocalManager(1));
  int shown = 0;
  // Counts the dialogs that open instead of driving one, so the check also holds when none
  // appears.
  nbx::test::forEachModal([&] { view->OnGenerateSmartCard(); }, [&](QWidget*) { ++shown; });
  EXPECT_EQ(0, shown);
}

// Lets a test decide which view counts as the active one, without a main window.
class ActiveViewHooks : public CViewsHost {
 public:
  CQuendalTreeView* ActiveView() override { return active; }
  CQuendalTreeView* active = nullptr;
};

TEST_F(DeviceRuns, EachPairOfViewKindsKeepsOneVrrpWindow) {
  auto topologyView = View();
  // Not created as a window: the command needs only to find a view of the other kind active.
  CQuendalRealTopologyView realView(doc.get());
  ActiveViewHooks hooks;
  // Declared after the hooks it installs, so it is destroyed before them.
  ScopedViewsHost scope(hooks);
  hooks.active = topologyView.get();
  ShowVrrpGroupsWindow();
  CDevicesVrrpGroups* configuration = CDevicesVrrpGroups::Instance(0);
  ASSERT_NE(nullptr, configuration);
  ShowVrrpGroupsWindow();
  EXPECT_EQ(configuration, CDevicesVrrpGroups::Instance(0)) << "the second command brings it forward";
  EXPECT_EQ(nullptr, CDevicesVrrpGroups::Instance(1));
  hooks.active = &realView;
  ShowVrrpGroupsWindow();
  CDevicesVrrpGroups* real = CDevicesVrrpGroups::Instance(1);
  ASSERT_NE(nullptr, real);
  EXPECT_NE(configuration, real);
  // The windows stay open after the command, so the test deletes them; the slots must then be
  // empty for a later command to open new ones.
  delete configuration;
  delete real;
  EXPECT_EQ(nullptr, CDevicesVrrpGroups::Instance(0)) << "the destructor empties the slot";
  EXPECT_EQ(nullptr, CDevicesVrrpGroups::Instance(1));
}

TEST_F(ToolCommands, TheKeyIdCheckRunsOnAWorkerAndReportsWhatItCorrected) {
  auto view = View();
  struct Case {
    int corrected;
    unsigned shown;
    bool modified;
  };
  for (const Case& c : {Case{3, IDS_VIEW_KEY_IDS_CORRECTED, true}, Case{0, IDS_VIEW_KEY_IDS_CLEAN, false}}) {
    SCOPED_TRACE(c.corrected);
    // Hides the fixture's `ui`, which is why the messages are reached through `this` below.
    const std::thread::id ui = std::this_thread::get_id();
    std::thread::id ran;
    struct Checker : CViewsHost {
      // A reference to the test's variable, so the thread id written by the check can be read
      // after the command. It is read without a lock, which relies on the command returning only
      // when the worker has finished.
      std::thread::id& ran;
      int corrected;
      Checker(std::thread::id& r, int n) : ran(r), corrected(n) {}
      int CheckAndCorrectKeyIds() override {
        ran = std::this_thread::get_id();
        return corrected;
      }
    } checker(ran, c.corrected);
    ScopedViewsHost scope(checker);
    doc->SetModifiedFlag(0);
    const std::size_t before = this->ui.messages().size();
    view->OnCheckAndCorrectKeys();
    EXPECT_NE(ui, ran);
    EXPECT_EQ((std::vector<unsigned>{c.shown}), ShownSince(before));
    // Three corrected ids mark the document as modified; a check that corrects nothing leaves it
    // unmodified and shows the other message.
    EXPECT_EQ(c.modified, doc->IsModified() != 0);
  }
}

}  // namespace
