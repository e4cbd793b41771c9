// The device commands of the views against nbxsim: their common preconditions, the remote requests
// and their answers, the installation states and the multiple-device runs.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/accessors.h"
#include "document/document.h"
#include "document/resource.h"
#include "fixture.h"
#include "model/manager.h"
#include "model/resource.h"
#include "platform/base/time.h"
#include "views/devicecommands.h"
#include "views/treeview.h"
#include "views/viewids.h"

namespace {

class DeviceCommands : public sendtest::UpdateRun {
 protected:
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

}  // namespace
