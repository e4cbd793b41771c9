// The removals of devices and client groups with their keys, the users and profiles management,
// and the refresh of the devices that serve a changed client VPN group.
#include <cstring>

#include "app/accessors.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "document/document.h"
#include "keys/dialogs/removaldialogs.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/profilesheet.h"
#include "views/clientmedia.h"
#include "views/devicecommands.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "viewsupport.h"

namespace {

// Runs the removal, profile and user dialogs of the tree views, and marks devices for update when
// a client VPN group has changed. RegisterRemovalCommands ties the command ids to their handlers,
// and the four removal handlers go through RunRemovalDialog, which brings the main topology view
// forward first. The device dialogs act on that view through the two callbacks of
// TopologyRemovals. The marking is a separate walk below a domain item, with the changed group
// handed over as its context.
constexpr int kRightRemoveDevice = 50;
constexpr std::uint32_t kTypeClientVpnGroup = 0x110;

// What the removals with keys do in the main topology view.
CDeviceRemovalView TopologyRemovals() {
  // Looks the view up at each call rather than keeping a pointer, so without a main topology view
  // it answers false and the second callback does nothing.
  return {[](CVpnDevice* device, bool journalled) {
            CQuendalTreeView* view = GetMainTopologyView();
            return view && view->RemoveDeviceFromView(device, journalled);
          },
          [] {
            if (CQuendalTreeView* view = GetMainTopologyView()) view->RemoveAllDevicesAndKeys();
          }};
}

QWidget* MainWindowOrNull() { return ViewsHost().MainWindow(); }

}  // namespace

void CQuendalTreeView::RegisterRemovalCommands() {
  OnCommandWithGate(ID_VIEW_REMOVE_DEVICE_AND_KEY, [this] { OnRemoveDeviceAndKey(); }, [this](nbx::ui::CmdUI& ui) {
    // The right is consulted only once PassGate has accepted the command. Any nonzero answer
    // enables it, a looser test than HoldsRight, which wants exactly 1.
    if (PassGate(ui, false)) ui.Enable(GetCurrentUserCommandRights(kRightRemoveDevice) != 0);
  });
  OnCommandWithGate(ID_VIEW_REMOVE_UNSUPPORTED_DEVICE, [this] { OnRemoveUnsupportedDevice(); },
                    [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); });
  // Common to both client group commands, which are greyed in full IPsec DR mode even when
  // PassGate accepts them.
  auto groupGate = [this](nbx::ui::CmdUI& ui) {
    if (PassGate(ui, false)) ui.Enable(!IsFullIPsecDRMode());
  };
  OnCommandWithGate(ID_VIEW_REMOVE_CLIENT_GROUP_AND_KEY, [this] { OnRemoveClientGroupAndKey(); }, groupGate);
  OnCommandWithGate(ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, [this] { OnRemoveUnsupportedClientGroup(); }, groupGate);
  OnCommandWithGate(ID_VIEW_PROFILES_MANAGEMENT, [this] { OnProfilesManagement(); },
                    [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); });
  OnCommandWithGate(ID_VIEW_USERS_MANAGEMENT, [this] { OnUsersManagement(); },
                    [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); });
}

// Works on the main topology view, whichever view received the command. The selection is kept
// visible there because the dialog takes the focus. Without that view the dialog still runs, and
// its result is not used.
void CQuendalTreeView::RunRemovalDialog(const std::function<int()>& dialog) {
  CQuendalTreeView* topology = GetMainTopologyView();
  if (topology) {
    ViewsHost().ActivateView(topology);
    topology->SetShowSelAlways(true);
  }
  dialog();
}

void CQuendalTreeView::OnRemoveDeviceAndKey() {
  // The dialog is constructed inside the lambda, so it is created after the topology view has been
  // activated.
  RunRemovalDialog([] { return CDeleteKeysDialog(TopologyRemovals()).DoModal(); });
}
void CQuendalTreeView::OnRemoveUnsupportedDevice() {
  RunRemovalDialog([] { return CDeleteErrorKbDeviceDialog(TopologyRemovals()).DoModal(); });
}
void CQuendalTreeView::OnRemoveClientGroupAndKey() {
  RunRemovalDialog([] { return RunDeleteClientGroupDialog(); });
}
void CQuendalTreeView::OnRemoveUnsupportedClientGroup() {
  RunRemovalDialog([] { return CDeleteErrorKbgGroupDialog().DoModal(); });
}

void CQuendalTreeView::OnProfilesManagement() {
  CQuendalApp* app = GetQuendalApp();
  CCryptoSession* session = app ? app->SlotCryptoSession(0) : nullptr;
  std::string folder;
  // Returns without a message when something is missing. The directory is asked for last, only
  // when the application and the session of slot 0 exist.
  if (!app || !session || !GetConfigurationDirectory(folder)) return;
  // The dialog receives pointers to the application's own profile and user lists, not copies.
  CProfileMngtDialog dialog(session, &app->m_ProfileList, &app->m_UserList, folder, RightsNbx, MainWindowOrNull());
  dialog.DoModal();
}

void CQuendalTreeView::OnUsersManagement() {
  CQuendalApp* app = GetQuendalApp();
  CCryptoSession* session = app ? app->SlotCryptoSession(0) : nullptr;
  std::string folder;
  if (!app || !session || !GetConfigurationDirectory(folder)) return;
  CUserMngtDialog dialog(session, &app->m_ProfileList, &app->m_UserList, folder, RightsNbx, GetCurrentUserLogin(),
                         MainWindowOrNull());
  dialog.DoModal();
}

// `context` must have been passed as a CXelObject*, since the cast from void* checks nothing. The
// result is 1 on every path, also when nothing was marked, so it says nothing about success.
int MarkClientGroupDevicesForUpdate(CXelTreeItem* /*root*/, CXelTreeItem* domainItem, void* context) {
  auto* group = static_cast<CXelObject*>(context);
  if (!domainItem || !group || !group->GetName()) return 1;
  // A depth-first walk with its own stack. Children are pushed in reverse so that they are popped
  // in tree order: for A, B, C the stack ends with A on top. The domain item itself is not tested.
  std::vector<CXelTreeItem*> stack(domainItem->GetChildren().rbegin(), domainItem->GetChildren().rend());
  while (!stack.empty()) {
    CXelTreeItem* item = stack.back();
    stack.pop_back();
    CXelObject* object = item->GetObject();
    // Groups are matched by type and name, not by pointer, so a different object of the same name
    // counts as well.
    if (object && object->GetTypeCode() == kTypeClientVpnGroup && object->GetName() &&
        std::strcmp(object->GetName(), group->GetName()) == 0) {
      CXelTreeItem* parent = item->GetParent();
      // A group directly under a domain ends the whole walk, including the items still on the
      // stack.
      if (parent && parent->GetObjectTypeCode() == kTypeDomain) {
        // One marking covers the whole domain.
        MarkDevicesForItem(item, 0, 0);
        break;
      }
      // Under a device, only that device is marked and the walk goes on, so a group found under
      // three devices marks all three. Other parents are passed over.
      if (auto* device = parent ? dynamic_cast<CVpnDevice*>(parent->GetObject()) : nullptr) {
        SetDeviceUpdateNeeded(*device);
        if (CQuendalDocument* document = GetAppDocument()) document->UpdateObjectItems(device, 1, nullptr);
      }
    }
    for (auto it = item->GetChildren().rbegin(); it != item->GetChildren().rend(); ++it) stack.push_back(*it);
  }
  return 1;
}
