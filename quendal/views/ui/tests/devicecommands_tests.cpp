// The device commands of the views against nbxsim: their common preconditions, the remote requests
// and their answers, the installation states and the multiple-device runs.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/accessors.h"
#include "document/document.h"
#include "document/resource.h"
#include "document/devicetasks.h"
#include "document/update.h"
#include "fixture.h"
#include "journal/journal.h"
#include "kelvet/snmpmibobject.h"
#include "model/domain.h"
#include "model/host.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/base/paths.h"
#include "platform/win/win.h"
#include "model/manager.h"
#include "model/resource.h"
#include "platform/base/time.h"
#include "views/devicecommands.h"
#include "views/treeview.h"
#include "views/viewids.h"

namespace {

constexpr nbx::time::Seconds kNow = 1772600767;  // 2026-03-04 05:06:07 UTC

class DeviceCommands : public sendtest::UpdateRun {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    sendtest::UpdateRun::SetUp();
    nbx::time::setClock(+[] { return kNow; });
  }
  void TearDown() override {
    nbx::time::setClock(nullptr);
    SetRunMultiDeviceTasks(nullptr);
    sendtest::UpdateRun::TearDown();
  }
  // Pumps the view's messages until a box more than `before` was shown (or 30 s).
  void WaitForBox(std::size_t before) {
    EXPECT_TRUE(nbx::test::waitFor(
        [&] {
          QApplication::processEvents();
          nbx::win::MSG m;
          while (nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_REMOVE)) nbx::win::DispatchMessage(&m);
          return ui.messages().size() > before;
        },
        std::chrono::seconds(30)));
  }
  std::unique_ptr<CQuendalTopologyView> View() {
    auto view = std::make_unique<CQuendalTopologyView>(doc.get());
    EXPECT_EQ(0, view->OnCreate());
    view->OnInitialUpdate();
    return view;
  }
  void Select(CQuendalTreeView& view, CXelObject* object) {
    view.SelectItem(static_cast<HTreeItem>(ItemOf(object)->GetTreeItemHandle()));
  }
  static std::string Journal() {
    nbx::journal::close();
    std::ifstream in(nbx::paths::join(nbx::journal::folder(), nbx::journal::fileName(0)), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The string ids of the boxes shown since `before`.
  std::vector<unsigned> ShownSince(std::size_t before) {
    std::vector<unsigned> ids;
    const auto all = ui.messages();
    for (std::size_t i = before; i < all.size(); ++i) ids.push_back(all[i].stringId);
    return ids;
  }
};

class CountingWindow : public CObjectPropertySheet {
 public:
  void Restore() override { ++restored; }
  void Refresh() override {}
  int restored = 0;
};

TEST_F(DeviceCommands, PreconditionsRunInTheirOrderAndTheSilentOnesShowNothing) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* device = AddDevice("zeph", "127.0.0.2");
  CVpnBaseManager* manager = GetLocalManager(1);
  ASSERT_NE(nullptr, manager);
  const std::int64_t future = nbx::time::now() + 3600;
  struct Case {
    const char* what;
    unsigned checks;
    std::function<void()> arrange;
    std::function<void()> undo;
    bool passes;
    std::vector<unsigned> shown;
  };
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
    c.undo();
    EXPECT_EQ(c.passes ? manager : nullptr, got);
    EXPECT_EQ(c.shown, ShownSince(before));
  }
}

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
  device->DestroyPropertySheet();
  EXPECT_FALSE(RestoreOpenWindow(device));
}

// ---- remote requests against nbxsim ----

struct Sent {
  std::string oid;
  int syntax;
  std::string bytes;
  bool operator==(const Sent&) const = default;
};
std::vector<Sent> SentTo(const std::map<std::string, std::vector<sendtest::Received>>& all, const std::string& address) {
  std::vector<Sent> out;
  auto it = all.find(address);
  if (it != all.end())
    for (const auto& r : it->second) out.push_back({r.oid, r.syntax, r.bytes});
  return out;
}

const char kReboot[] = "echo 'reboot' | at now+1minutes";
const char kUninstall[] =
    "echo 'sync; teststopkcrypto.exe; rq7300desinstalltoken; rm -f /var/vpn/vpnmibfile; sleep 15; reboot'|at "
    "now+1minutes";

TEST_F(DeviceCommands, RebootAndUninstallSendDateTimeAndTheShellLineToDes3AesAndHalvexDevices) {
  ASSERT_TRUE(OpenCard());
  CVpnDevice* des3 = AddDevice("des3", "127.0.0.2");
  CVpnDevice* aes = AddDevice("aes", "127.0.0.3", 4, nullptr, true);
  CVpnDevice* halvex = AddPortedHalvex("halvex", 0x7F000004);
  for (CVpnDevice* d : {des3, aes, halvex}) d->SetPersoMode(1);  // smart-card mode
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
    const std::vector<Sent> expected = {
        {"128.16.0", 4, "040326"}, {"128.17.0", 4, "050607"}, {"128.32.0", 4, kReboot},
        {"128.16.0", 4, "040326"}, {"128.17.0", 4, "050607"}, {"128.32.0", 4, kUninstall}};
    EXPECT_EQ(expected, SentTo(ReadReceived(), c.address));
  }
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("Reboot Device"));
  EXPECT_NE(std::string::npos, journal.find("Uninstall Device Cryptographic Card"));
}

TEST_F(DeviceCommands, ARegisterModeDeviceIsDepersonalizedAndNeverGetsTheUninstallLine) {
  ASSERT_TRUE(OpenCard());
  // Depersonalization always goes AES-secured: register-mode devices are AES keyed.
  CVpnDevice* zeph = AddDevice("zeph", "127.0.0.2", 4, nullptr, true);
  CVpnDevice* halvex = AddPortedHalvex("halvex", 0x7F000004);
  StartSim({sendtest::SimDevice("127.0.0.2"), sendtest::SimDevice("127.0.0.4")});
  auto view = View();
  // The menu item reads "Depersonalize...".
  Select(*view, zeph);
  nbx::ui::CmdUI probe(ID_VIEW_UNINSTALL_CARD);
  view->OnCmdMsg(ID_VIEW_UNINSTALL_CARD, &probe);
  EXPECT_EQ("Depersonalize...", probe.text);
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
    ui.onMessage([](const nbx::ui::MessageRequest& r) {
      return r.stringId == IDS_VIEW_ASK_BLACKLIST ? nbx::ui::kIdNo : nbx::ui::kIdYes;
    });
    const std::size_t start = ui.messages().size();
    view->OnUninstallCryptographicCard();
    WaitForBox(start + c.questions.size());
    std::vector<unsigned> expected = c.questions;
    expected.push_back(IDS_VIEW_DEPERSONALIZE_DONE);
    expected.push_back(IDS_VIEW_ASK_BLACKLIST);
    EXPECT_EQ(expected, ShownSince(start));
    EXPECT_EQ((std::vector<Sent>{{"128.16.0", 4, "040326"}, {"128.17.0", 4, "050607"}, {"128.66.0", 2, zero}}),
              SentTo(ReadReceived(), c.address));
  }
  // A No to the second question sends nothing.
  Select(*view, zeph);
  ui.answerMessages({nbx::ui::kIdYes, nbx::ui::kIdNo});
  view->OnUninstallCryptographicCard();
  EXPECT_EQ(3u, SentTo(ReadReceived(), "127.0.0.2").size());
  EXPECT_NE(std::string::npos, Journal().find("Depersonalize  Device"));
}

TEST_F(DeviceCommands, ASilentDeviceIsReportedUnanswered) {
  ASSERT_TRUE(OpenCard());
  CVpnDevice* silent = AddDevice("silent", "127.0.0.9", 4, nullptr, true);
  silent->SetPersoMode(1);
  StartSim({sendtest::SimDevice("127.0.0.2")});
  auto view = View();
  Select(*view, silent);
  struct Case {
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

}  // namespace
