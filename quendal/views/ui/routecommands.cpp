// The route commands of the views: the routing table a device holds (read after its version), the
// routes of the configuration, their application to one device and to many.
#include <QWidget>

#include <memory>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/rights.h"
#include "document/document.h"
#include "document/host.h"
#include "document/update.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/snmpmibobject.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/routing/routing.h"
#include "platform/tools/base_dialog.h"
#include "platform/ui/cursor.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sending/routes.h"
#include "sendingdlg/multipledlg.h"
#include "sheetsdlg/routingtabledialog.h"
#include "views/devicecommands.h"
#include "views/devicetransfers.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "views/host.h"
#include "transfersupport.h"
#include "viewsupport.h"

namespace {

// Reads the routing table a device holds, edits the routes stored with a device and sends them
// out, to one device or to many. Reading takes two steps: OnRoutingTable locks the main window and
// sends a version request, then OnRouteVersionAnswer unlocks it, stores the version and lets
// ShowRoutingTable choose the window by it. Route windows are tied to their device by its
// RouteWindowSlot(), through which an open one is found again. Editing marks the routes as
// pending, and a successful OnApplyRoutes clears that mark. RegisterRouteCommands binds the
// handlers to their menu ids and gates.
constexpr int kRightModifyRoutes = 131;
constexpr int kRightOpenDefineRoutes = 144;
constexpr int kGetPdu = 0xA0;
constexpr int kMultipleApplyRoutesOperation = 1;
// The identifier is formed by joining adjacent literals, so KELVET_ARC has to expand to a string
// literal.
const SSnmpMibObjectProfile kVersionObject = {KELVET_ARC ".128.1.0", SNMP_SYNTAX_OCTETS};

// Brings the device's open route window forward; true when there was one.
bool RestoreRouteWindow(CVpnDevice* device) {
  // The slot is not written here: its address goes to the route windows when they are constructed,
  // and null means that none is open.
  CBaseDialog* open = device->RouteWindowSlot();
  if (!open) return false;
  // A minimized window is restored first, because raising alone changes just the stacking order.
  if (open->IsIconic()) open->showNormal();
  open->ShowWindow(true);
  open->raise();
  open->activateWindow();
  return true;
}

// The HALVEX port list the routing dialogs take.
struct PortList {
  explicit PortList(CVpnDevice* device) {
    // Other devices leave the list empty, so their dialogs receive a count of 0 and a null
    // pointer.
    auto* halvex = device->IsHalvex() ? dynamic_cast<COsmalDevice*>(device) : nullptr;
    if (!halvex) return;
    COsmalConf& conf = halvex->GetConf();
    // Null ports are skipped, so the list can be shorter than GetPortCount() and its positions are
    // not port indexes.
    for (int i = 0; i < conf.GetPortCount(); ++i)
      if (COsmalPort* p = conf.GetPort(i)) ids.push_back(static_cast<int>(p->GetId()));
  }
  int count() const { return static_cast<int>(ids.size()); }
  // An empty vector may still return a non-null data(), so null is given explicitly.
  const int* data() const { return ids.empty() ? nullptr : ids.data(); }
  std::vector<int> ids;
};

int TargetKind(CVpnDevice* d) { return d->IsMorlFamily() ? nbx::routing::kTargetMorl : nbx::routing::kTargetDevice; }

// Serves as the change callback of the define dialog. The pending flag set here stays until
// OnApplyRoutes reports a successful send.
void RoutesChanged(CQuendalDocument* document, CVpnDevice* device) {
  if (!device || !document) return;
  device->SetRoutesPending(1);
  document->SetModifiedFlag(1);
  document->UpdateAllViews(1);
}

// The journal's texts of a route: destination, gateway, netmask, interface, type, default.
JournalRouteChange JournalRoute(const CNetworkRoute& r, bool added, bool halvex) {
  JournalRouteChange c;
  c.added = added;
  // The interface field reads differently by model: HALVEX prints the number itself, other devices
  // print "A" for 1 and "B" for any other value.
  const std::uint32_t i = r.fields[nbx::routing::kRouteInterface];
  c.texts[0] = FormatIpAddress(r.fields[nbx::routing::kRouteDestination]);
  c.texts[1] = FormatIpAddress(r.fields[nbx::routing::kRouteGateway]);
  c.texts[2] = FormatIpAddress(r.fields[nbx::routing::kRouteNetmask]);
  c.texts[3] = halvex ? std::to_string(i) : i == 1 ? "A" : "B";
  // The destination is tested before the netmask, so destination 0 is "Default" whatever its mask.
  // With another destination, mask 0xFFFFFFFF gives "Host" and 0xFFFFFF00 gives "Net".
  c.texts[4] = r.fields[nbx::routing::kRouteDestination] == 0 ? "Default" : r.fields[nbx::routing::kRouteNetmask] == 0xFFFFFFFF ? "Host" : "Net";
  c.texts[5] = r.fields[nbx::routing::kRouteDestination] == 0 ? "Yes" : "No";
  return c;
}

}  // namespace

// ---- the routing table --------------------------------------------------------------------------------

void CQuendalTreeView::OnRoutingTable() {
  CVpnDevice* device = SelectedTransferDevice(*this);
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!device || !manager || !device->CheckKeysAndRegistration(0)) return;
  const int timeout = static_cast<int>(manager->GetAcknowledgementTimeout());
  // The setting counts attempts including the first one, so 3 attempts become 2 retries.
  const int retries = static_cast<int>(manager->GetNumberOfAttempts()) - 1;
  const unsigned options = 2u | (device->IsHalvex() ? 4u : 0u);
  const std::string address = FormatIpAddress(device->GetAdminAddress());
  // The device pointer travels with the request and comes back through response.Cookie(), so the
  // device must still exist when the answer arrives.
  const auto cookie = reinterpret_cast<nbx::win::LPARAM>(device);
  ViewsHost().SetFrameCursor(nbx::ui::kIdcWait);
  // From here on the window stays disabled until the answer handler or the catch block enables it
  // again. A new exit added in between has to undo both the cursor and the lock.
  ViewsHost().EnableMainWindow(false);
  try {
    std::unique_ptr<CComRequest> request;
    if (device->IsAesMode())
      request = std::make_unique<CComRequestAES>(device->GetSlotNumber(), kGetPdu, address.c_str(), DevZeph, timeout,
                                                 retries, device->GetPrimaryBaseKey(), device->GetSecondBaseKey(),
                                                 GetSafeHwnd(), WM_VIEW_ROUTE_VERSION_ANSWER, cookie, options);
    else
      request = std::make_unique<CComRequest>(device->GetSlotNumber(), kGetPdu, address.c_str(), DevZeph, timeout,
                                              retries, device->GetPrimaryBaseKey(), GetSafeHwnd(),
                                              WM_VIEW_ROUTE_VERSION_ANSWER, cookie, options);
    *request << CSnmpMibObject(kVersionObject);
    request->Flush();
  } catch (const CDravitException&) {
    // With the request failed, the answer handler cannot be counted on to unlock the window, so it
    // is done here.
    ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
    ViewsHost().EnableMainWindow(true);
    ViewMessage(IDS_VIEW_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
  }
}

long CQuendalTreeView::OnRouteVersionAnswer(std::uintptr_t slot) {
  // The unlocking comes before the report code is looked at, so a failed read leaves the program
  // usable too.
  ViewsHost().SetFrameCursor(nbx::ui::kIdcArrow);
  ViewsHost().EnableMainWindow(true);
  CComResponse response(slot);
  auto* device = reinterpret_cast<CVpnDevice*>(response.Cookie());
  if (response.ReportCode() != 1) {
    ViewMessage(IDS_VIEW_VERSION_READ_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  CSnmpMibObject o;
  response >> o;
  // Stays 0 when the parser sets no model, and the model name already stored is then kept.
  char model = 0;
  const std::string version = RouteVersionOfValue(o.Data(), o.Size(), &model);
  if (auto* z = dynamic_cast<CZephDevice*>(device)) {
    if (model) z->SetUpgradeModelName(model);
    // Must precede ShowRoutingTable, which reads the version back from the device to choose the
    // window.
    z->SetSoftwareVersion(version);
  }
  ShowRoutingTable(device);
  return 1;
}

void CQuendalTreeView::ShowRoutingTable(CVpnDevice* device) {
  auto* zeph = dynamic_cast<CZephDevice*>(device);
  if (!zeph) return;
  ShowSelectionScope shown(*this);
  // Display opens the display dialog, ReadOnly a modeless route table, and the remaining result a
  // modal one whose changes are journalled.
  const ERoutingTableWindow kind =
      ChooseRoutingTableWindow(zeph->GetSoftwareVersion(), GetCurrentUserCommandRights(kRightModifyRoutes) != 0);
  if (kind == ERoutingTableWindow::Display) {
    OpenObjectWindow(device, [device] { return CDisplayRoutingTableDialog::Open(device, ViewsHost().MainWindow()); });
    return;
  }
  CVpnBaseManager* manager = GetLocalManager(1);
  if (!manager) return;
  const bool readOnly = kind == ERoutingTableWindow::ReadOnly;
  auto window = std::make_unique<nbx::routing::CRouteTableWnd>(
      ViewsHost().MainWindow(), device->GetName(), device->GetAdminAddress(), DevZeph, &device->RouteWindowSlot(),
      manager->GetAcknowledgementTimeout(), manager->GetNumberOfAttempts(), device->GetPrimaryBaseKey().GetHandle(),
      device->GetSecondBaseKey().GetHandle(), device->IsAesMode(), device->IsMorlFamily(), device->GetSlotNumber(),
      readOnly);
  // The read-only window is modeless and must outlive this call. After a successful Create the
  // unique_ptr lets go of it; if Create fails or another window is already open, the unique_ptr
  // deletes it.
  if (readOnly) {
    if (RestoreRouteWindow(device)) return;
    if (window->Create(nbx::routing::kRouteTableTemplate, ViewsHost().MainWindow())) window.release();
    return;
  }
  // Answering No to closing the object windows abandons the editing, and the unique_ptr frees the
  // window that was not shown.
  if (DocumentHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  window->DoModal();
  // The window object still exists after DoModal, so its results can be read. Changes keep their
  // own added flag, while the resulting table is passed with added set to true throughout.
  std::vector<JournalRouteChange> changes, routes;
  for (const auto& c : window->Changes()) changes.push_back(JournalRoute(c.route, c.added, device->IsHalvex()));
  for (const CNetworkRoute& r : window->Routes()) routes.push_back(JournalRoute(r, true, device->IsHalvex()));
  JournalRouting(device, changes, routes);
}

// ---- define and apply ------------------------------------------------------------------------------

void CQuendalTreeView::OnDefineRoutes() {
  CVpnDevice* device = SelectedTransferDevice(*this);
  if (!device) return;
  ShowSelectionScope shown(*this);
  // A missing modify right does not block the command; the dialog opens for reading.
  const int readOnly = GetCurrentUserCommandRights(kRightModifyRoutes) ? 0 : 1;
  // The slot is shared with the read-only routing table, so whichever route window is open comes
  // forward and no second one is made.
  if (RestoreRouteWindow(device)) return;
  PortList ports(device);
  CQuendalDocument* document = GetDocument();
  auto* dialog = new nbx::routing::CDefineRoutesDialog(
      TargetKind(device), device->GetName(), device->GetAdminAddress(), readOnly, device->GetRoutes(),
      &device->RouteWindowSlot(), [document, device] { RoutesChanged(document, device); },
      ViewsHost().MainWindow(), device->IsHalvex(), ports.count(), ports.data());
  // Deleted here only when Create fails; a created dialog is modeless and stays open after this
  // method returns.
  if (!dialog->Create(nbx::routing::kDefineRoutesTemplate, ViewsHost().MainWindow())) delete dialog;
}

void CQuendalTreeView::OnApplyRoutes() {
  CVpnDevice* device = SelectedTransferDevice(*this);
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!device || !manager || !device->CheckKeysAndRegistration(0)) return;
  if (DocumentHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  ShowSelectionScope shown(*this);
  // The dialog gets this copy of the routes, and its emptiness decides below whether the operator
  // sees a dialog.
  std::vector<CNetworkRoute> copy;
  for (const CNetworkRoute& r : device->GetRoutes()) copy.push_back(r);
  PortList ports(device);
  CQuendalDocument* document = GetDocument();
  auto dialog = std::make_unique<nbx::routing::CApplyRoutesDialog>(
      TargetKind(device), device->GetName(), device->GetAdminAddress(), device->IsAesMode(), device->GetSlotNumber(),
      manager->GetAcknowledgementTimeout(), manager->GetNumberOfAttempts() - 1, copy,
      [device](std::uint32_t& primary, std::uint32_t& second) {
        // The key handles are fetched when the dialog asks for them, not when it is built, so they
        // are those the device has at that moment.
        primary = device->GetPrimaryBaseKey().GetHandle();
        second = device->GetSecondBaseKey().GetHandle();
        return true;
      },
      [device](unsigned timeout, unsigned retries, nbx::win::HWND window, nbx::win::UINT message,
               nbx::win::LPARAM cookie) {
        return SendDeviceRouteTable(device, timeout, retries, window, message, cookie);
      },
      [document, device](int success) {
        // A failed send leaves the pending flag as it was, so the routes still count as not
        // applied.
        if (!success) return;
        device->SetRoutesPending(0);
        if (document) document->UpdateAllViews(1);
      },
      ViewsHost().MainWindow(), device->IsHalvex(), ports.count(), ports.data());
  // Ownership is given up only if both Create and Apply succeed; otherwise the dialog is deleted
  // on return.
  if (copy.empty()) {
    // The empty route set goes at once, without a question; the window goes once answered.
    if (dialog->Create(nbx::routing::kApplyRoutesTemplate, ViewsHost().MainWindow()) && dialog->Apply())
      dialog.release();
    return;
  }
  dialog->DoModal();
}

// ---- many devices ---------------------------------------------------------------------------------------

void CQuendalTreeView::OnUpdateRoutes(int retry) {
  // A retry with nothing to retry stops before any window is closed or view activated.
  if (retry && GetRetryList(9).empty()) {
    ViewMessage(IDS_VIEW_NO_DEVICE_FOR_ACTION, nbx::ui::kMbIconWarning);
    return;
  }
  if (DocumentHost().CloseAllObjectWindows(0) == nbx::ui::kIdNo) return;
  ViewsHost().ActivateView(GetMainTopologyView());
  // A run that is already open is shown instead of starting another. This works because the new
  // dialog is registered below under the same operation number.
  if (CBaseDialog::ShowActiveInstanceIfAllowed(kMultipleApplyRoutesOperation)) return;
  CBaseDialog* dialog = OpenMultipleApplyRoutesDialog(retry, nullptr);
  if (dialog)
    CBaseDialog::SetActiveOperationDialog(kMultipleApplyRoutesOperation, dialog);
  else
    ViewMessage(IDS_VIEW_MEMORY_ALLOCATION_ERROR, nbx::ui::kMbIconError);
}

void CQuendalTreeView::OnUpdateRoutesLatestResults() {
  if (CQuendalTasksDialog* w = ViewsHost().TaskWindow(EDeviceTaskWindow::ApplyRoutes))
    DocumentHost().ToggleTaskWindow(w);
}

// ---- availability ---------------------------------------------------------------------------------------

void CQuendalTreeView::RegisterRouteCommands() {
  OnCommandWithGate(ID_VIEW_ROUTING_TABLE, [this] { OnRoutingTable(); }, [this](nbx::ui::CmdUI& ui) {
    CVpnDevice* d = SelectedTransferDevice(*this);
    if (!d) {
      ui.Enable(false);
      return;
    }
    // The caption is set before PassGate, so it matches the device's version even when the gate
    // refuses the command.
    auto* z = dynamic_cast<CZephDevice*>(d);
    if (z && IsDisplayRoutingTableText(z->GetSoftwareVersion())) ui.SetText(ViewText::text(IDS_VIEW_DISPLAY_ROUTING_TABLE));
    if (!PassGate(ui, true, false)) return;
    ui.Enable(d->GetDeviceListKind() != 2 && CheckCommandUIRight(ID_VIEW_ROUTING_TABLE) && IsActiveDevice(d));
  });
  OnCommandWithGate(ID_VIEW_DEFINE_ROUTES, [this] { OnDefineRoutes(); }, [this](nbx::ui::CmdUI& ui) {
    // The right to open is enough here; OnDefineRoutes checks the right to modify and falls back
    // to reading.
    ui.Enable(IsConfigurationLoaded() && SelectedTransferDevice(*this) &&
              GetCurrentUserCommandRights(kRightOpenDefineRoutes));
  });
  OnCommandWithGate(ID_VIEW_APPLY_ROUTES, [this] { OnApplyRoutes(); }, [this](nbx::ui::CmdUI& ui) {
    CVpnDevice* d = SelectedTransferDevice(*this);
    if (!IsConfigurationLoaded() || !IsActiveDevice(d)) {
      ui.Enable(false);
      return;
    }
    ui.Enable(CheckCommandUIRight(ID_VIEW_APPLY_ROUTES) != 0);
  });
  auto gate = [this](nbx::ui::CmdUI& ui) { PassGate(ui, false); };
  OnCommandWithGate(ID_VIEW_UPDATE_ROUTES, [this] { OnUpdateRoutes(0); }, gate);
  OnCommandWithGate(ID_VIEW_RETRY_ROUTES, [this] { OnUpdateRoutes(1); }, gate);
  OnCommandWithGate(ID_VIEW_ROUTES_LATEST_RESULTS, [this] { OnUpdateRoutesLatestResults(); }, gate);
}
