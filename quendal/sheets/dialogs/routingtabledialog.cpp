/*
 * Shows a device's routing table in a window of its own, fetched in two asynchronous steps.
 * OnRefresh asks for the number of routes, OnCount turns the answer into one request for that many
 * entries, and OnEntries decodes them and fills the list. Both answers arrive as messages at
 * m_wnd, so it must exist before the first request. The buttons stay disabled from the refresh
 * until the last answer or a failure, and each path that ends the exchange has to enable them
 * again.
 */
#include "sheetsdlg/routingtabledialog.h"

#include "kelvet/comrequest.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "platform/base/address.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/resource.h"
#include "sheetsdlg/waitcursor.h"
#include "sheetsstrings.h"

CDisplayRoutingTableDialog::CDisplayRoutingTableDialog(CVpnDevice* device, QWidget* parent)
    : CBaseDialog(IDD_ROUTING_TABLE, parent), m_device(device) {
  using namespace nbx::ui::layout;
  build(*this, "Routing table",
        column({report(IDC_ROUTES_LIST, kNoSortHeader).grow(1), hline(0),
                row({stretch(), button(IDC_ROUTES_REFRESH, "Refresh"), button(nbx::ui::kIdOk, "Close")})}));
  resize(nbx::ui::dluX(332), nbx::ui::dluY(191));
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  m_list = item<nbx::ui::ListCtrl>(IDC_ROUTES_LIST);
  onCommand(IDC_ROUTES_REFRESH, [this] { OnRefresh(); });
}

CDisplayRoutingTableDialog::~CDisplayRoutingTableDialog() {
  // The device points to its open window. The pointer is cleared only if it still names this
  // dialog, so another sheet registered since then stays registered.
  if (m_device && m_device->GetPropertySheet() == this) m_device->SetPropertySheet(nullptr);
}

// Returns null without a device or when the window can't be created; in the second case the dialog
// is deleted here. Otherwise the dialog is shown and the call returns at once.
CDisplayRoutingTableDialog* CDisplayRoutingTableDialog::Open(CVpnDevice* device, QWidget* parent) {
  if (!device) return nullptr;
  auto* dialog = new CDisplayRoutingTableDialog(device, parent);
  if (!dialog->Create(parent)) {
    delete dialog;
    return nullptr;
  }
  dialog->ShowWindow(true);
  return dialog;
}

bool CDisplayRoutingTableDialog::OnInitDialog() {
  CBaseDialog::OnInitDialog();
  m_wnd.Create("DeviceRoutesWindow");
  m_wnd.On(WM_ROUTE_COUNT_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnCount(w); });
  m_wnd.On(WM_ROUTE_ENTRIES_ANSWER, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnEntries(w); });
  m_list->SetSingleSelection(true);
  SetWindowText(SheetsText::text(IDS_SHEETS_ROUTING_TABLE) + " - " + m_device->GetName() + " (" +
                FormatIpAddress(m_device->GetMainAddress()) + ")");
  m_list->InsertColumn(0, SheetsText::text(IDS_SHEETS_ROUTE_DESTINATION), nbx::ui::kLvcfmtLeft, 120);
  m_list->InsertColumn(1, SheetsText::text(IDS_SHEETS_ROUTE_NETMASK), nbx::ui::kLvcfmtLeft, 120);
  m_list->InsertColumn(2, SheetsText::text(IDS_SHEETS_ROUTE_GATEWAY), nbx::ui::kLvcfmtLeft, 120);
  m_list->InsertColumn(
      3, SheetsText::text(m_device->IsHalvex() ? IDS_SHEETS_PORT_NUMBER : IDS_SHEETS_ROUTE_INTERFACE),
      nbx::ui::kLvcfmtLeft, 100);
  // Comes last, because the answers need the handlers above and the columns must stand before rows
  // are added.
  OnRefresh();
  return true;
}

void CDisplayRoutingTableDialog::Restore() {
  showNormal();
  raise();
  activateWindow();
}

void CDisplayRoutingTableDialog::EnableButtons(bool enable) {
  EnableDlgItem(IDC_ROUTES_REFRESH, enable);
  EnableDlgItem(nbx::ui::kIdOk, enable);
}

void CDisplayRoutingTableDialog::SetBusy(bool busy) {
  m_busy = busy ? 1 : 0;
  SetWaitCursor(*this, busy);
}

// On success the dialog stays busy and its buttons disabled until the answer's handler runs. On
// failure both are undone here, since no answer will come to do it.
bool CDisplayRoutingTableDialog::Send(unsigned message, std::vector<CSnmpMibObject> objects) {
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) {
    EnableButtons(true);
    return false;
  }
  CDeviceRequest request = ZephDeviceRequest(*m_device, SNMP_PDU_GET, m_wnd.GetSafeHwnd(), message, 0);
  request.objects = std::move(objects);
  // Set before sending, so that the handler's SetBusy(false) can't come ahead of it.
  SetBusy(true);
  if (SendDeviceRequest(*m_device, *manager, request)) return true;
  SetBusy(false);
  EnableButtons(true);
  SheetsText::message(IDS_SHEETS_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
  return false;
}

void CDisplayRoutingTableDialog::OnRefresh() {
  if (!GetLocalManager(0)) return;
  EnableButtons(false);
  m_list->DeleteAllItems();
  Send(WM_ROUTE_COUNT_ANSWER, {DeviceObject(device_objects::kRouteCount, nullptr, std::string(1, '\0'))});
}

long CDisplayRoutingTableDialog::OnCount(nbx::win::WPARAM slot) {
  SetBusy(false);
  CComResponse response(slot);
  CSnmpMibObject count;
  if (response.ReportCode() == 1) response >> count;
  // A count without its byte fails as the exchange does.
  if (response.ReportCode() != 1 || count.Size() < 1) {
    SheetsText::message(IDS_SHEETS_ROUTE_COUNT_ERROR, nbx::ui::kMbIconError);
    EnableButtons(true);
    return 0;
  }
  // The count is a single byte, so one refresh asks for at most 255 entries.
  m_routeCount = count.Data()[0];
  // No second request is needed: OnRefresh has already emptied the list.
  if (m_routeCount == 0) {
    EnableButtons(true);
    return 1;
  }
  std::vector<CSnmpMibObject> entries;
  // Entries are numbered from 1: a count of 3 asks for the suffixes .1, .2 and .3 in one request.
  for (int i = 1; i <= m_routeCount; ++i)
    entries.push_back(DeviceObject(device_objects::kRouteEntry, ("." + std::to_string(i)).c_str(),
                                   std::string(kRouteEntrySize, '\0')));
  Send(WM_ROUTE_ENTRIES_ANSWER, std::move(entries));
  return 1;
}

long CDisplayRoutingTableDialog::OnEntries(nbx::win::WPARAM slot) {
  SetBusy(false);
  // Enabled before anything is decoded, so that the early return below also leaves the dialog
  // usable.
  EnableButtons(true);
  CComResponse response(slot);
  // Fewer objects than announced, or one too short for its four fields, fail as the exchange does.
  std::vector<RouteEntry> entries;
  // The loop ends at the first entry that doesn't decode. With 3 routes announced and 2 objects
  // received, it doesn't start.
  bool read = response.ReportCode() == 1 && response.Count() >= m_routeCount;
  for (int i = 0; read && i < m_routeCount; ++i) {
    CSnmpMibObject o;
    response >> o;
    RouteEntry e;
    read = DecodeRouteEntry(o.Data(), o.Size(), e);
    entries.push_back(e);
  }
  if (!read) {
    SheetsText::message(IDS_SHEETS_ROUTES_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  // Rows are added only once all the entries have been decoded, so a bad answer shows no partial
  // table.
  m_list->DeleteAllItems();
  for (const RouteRow& r : RouteRows(entries, m_device->IsHalvex() != 0, m_device->IsMorlFamily() != 0)) {
    const int row = m_list->InsertItem(m_list->GetItemCount(), r.destination);
    m_list->SetItemText(row, 1, r.netmask);
    m_list->SetItemText(row, 2, r.gateway);
    m_list->SetItemText(row, 3, r.interfaceText);
  }
  return 1;
}
