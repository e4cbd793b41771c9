/*
 * Implements three route windows over one shared layout: editing the configured list, applying it
 * to a device, and reading or rewriting the device's own table. The apply and table windows work
 * asynchronously: a request names a hidden window and a message, and the handler for that message
 * collects the answer by its slot. The define dialog changes the caller's vector directly, while
 * the other two work on their own copies. After a change to the routes the visible list is
 * rebuilt, because removal uses the list row as the index into the vector.
 */
#include "platform/routing/routing.h"

#include <arpa/inet.h>

#include <QComboBox>
#include <QListWidget>
#include <utility>

#include "platform/ui/layout.h"

namespace nbx::routing {

namespace {

using namespace nbx::ui::layout;

// The device's route objects: the table's open/close control and its entries, one record each.
const std::string kRouteControlOid = "1.3.6.1.4.1.61234.128.90.6.1.0";
// The entry number is appended, counting from 1, so the third route ends in ".2.3".
const std::string kRouteEntryOid = "1.3.6.1.4.1.61234.128.90.6.5.1.2.";
constexpr unsigned kRouteOptions = 2;
constexpr int kPduGet = 0xA0, kPduSet = 0xA3;

std::string Dotted(std::uint32_t address) {
  const std::uint32_t n = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &n, text, sizeof text);
  return text;
}

// Inverse of Dotted. Only full four-part addresses pass, so "10.1" is refused, and `out` keeps its
// value on failure.
bool Address(const std::string& text, std::uint32_t& out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

std::string RouteRecord(const Route& r) {
  return RouteRequests().FormatRouteRecord(r);
}

// Reads four bytes with the lowest first, whatever the host's order: 01 00 A8 C0 gives 0xC0A80001.
// Each byte is widened before its shift, so a high last byte does not shift into a sign bit.
std::uint32_t Word(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// With `editable` false the address fields and the interface combo do not exist, so code looking
// them up must cope with a missing control.
Item RouteEditor(bool editable, bool apply) {
  std::vector<Item> lines = {listBox(IDC_ROUTE_LIST).grow(1)};
  if (editable)
    lines.push_back(column({
        form({field("Destination:", edit(IDC_ROUTE_DESTINATION).limit(15)),
              field("Netmask:", edit(IDC_ROUTE_NETMASK).limit(15)),
              field("Gateway:", edit(IDC_ROUTE_GATEWAY).limit(15)), field("Interface:", combo(IDC_ROUTE_INTERFACE))}),
        row({button(IDC_ROUTE_ADD, "Add"), button(IDC_ROUTE_REMOVE, "Remove"), stretch()}),
    }));
  lines.push_back(label(IDC_ROUTE_STATUS, "", kPlainText));
  lines.push_back(row({stretch(), when(apply, button(IDC_ROUTE_APPLY, "Apply", kDefault)), button(2, "Close")}));
  return column(lines);
}

// The route of the edit fields, or false.
bool RouteOfFields(nbx::ui::Dialog& d, Route& r) {
  std::uint32_t destination = 0, netmask = 0, gateway = 0;
  if (!Address(d.GetDlgItemText(IDC_ROUTE_DESTINATION), destination) ||
      !Address(d.GetDlgItemText(IDC_ROUTE_NETMASK), netmask) || !Address(d.GetDlgItemText(IDC_ROUTE_GATEWAY), gateway))
    return false;
  // Reached only when all three addresses parsed, so a refused input leaves the caller's route as
  // it was. The status field stays 0.
  r = {};
  r.fields[kRouteDestination] = destination;
  r.fields[kRouteNetmask] = netmask;
  r.fields[kRouteGateway] = gateway;
  auto* interfaces = d.item<QComboBox>(IDC_ROUTE_INTERFACE);
  // Takes the number stored with the combo entry, not its label: "B" yields 2. Without a combo the
  // interface is 1; an empty combo yields 0.
  r.fields[kRouteInterface] = interfaces ? static_cast<std::uint32_t>(interfaces->currentData().toInt()) : 1;
  return true;
}

// Stores the interface number as the data of each entry, which RouteOfFields reads back. A
// read-only layout has no combo and is left alone.
void FillInterfaces(nbx::ui::Dialog& d, bool halvex, const std::vector<int>& ports) {
  auto* c = d.item<QComboBox>(IDC_ROUTE_INTERFACE);
  if (!c) return;
  if (halvex)
    for (int id : ports) c->addItem(QString::number(id), id);
  else {
    c->addItem("A", 1);
    c->addItem("B", 2);
  }
}

}  // namespace

std::string RouteText(const Route& r, bool halvex) {
  const std::uint32_t i = r.fields[kRouteInterface];
  // Outside the Halvex only 1 and 2 have letters; an interface of 3 is shown as "3".
  const std::string interface = halvex ? std::to_string(i) : i == 1 ? "A" : i == 2 ? "B" : std::to_string(i);
  return Dotted(r.fields[kRouteDestination]) + " / " + Dotted(r.fields[kRouteNetmask]) + " via " +
         Dotted(r.fields[kRouteGateway]) + " (" + interface + ")";
}

// ---- the common part -------------------------------------------------------------------------------

CRouteWindowBase::CRouteWindowBase(int templateId, CBaseDialog** slot, QWidget* parent)
    : CBaseDialog(templateId, parent), m_slot(slot) {}

CRouteWindowBase::~CRouteWindowBase() {
  // The slot is emptied only if it still points here, so a window that has registered in it since
  // is not dropped.
  if (m_slot && *m_slot == this) *m_slot = nullptr;
}

bool CRouteWindowBase::CreateAndShow(int, QWidget* parent) {
  if (!CBaseDialog::Create(parent)) return false;
  // Set only after creation succeeded, because it makes PostNcDestroy delete the object. After a
  // failed creation the slot is untouched and the caller still has the object to dispose of.
  m_modeless = true;
  if (m_slot) *m_slot = this;
  ShowWindow(true);
  return true;
}

// Finds the list control on first use and keeps it in m_list, which the RemoveSelected methods
// rely on. Rows are added in vector order, so row n is routes[n].
void CRouteWindowBase::FillList(const std::vector<Route>& routes, bool halvex) {
  if (!m_list) m_list = item<QListWidget>(IDC_ROUTE_LIST);
  if (!m_list) return;
  m_list->clear();
  for (const Route& r : routes) m_list->addItem(QString::fromStdString(RouteText(r, halvex)));
}

void CRouteWindowBase::OnCancel() { EndDialog(2); }

void CRouteWindowBase::PostNcDestroy() {
  if (m_slot && *m_slot == this) *m_slot = nullptr;
  // Must stay the last statement, as no member may be touched afterwards. It also means that a
  // modeless window has to be allocated with new.
  if (m_modeless) delete this;
}

// ---- define --------------------------------------------------------------------------------------------

CDefineRoutesDialog::CDefineRoutesDialog(int, const std::string& name, std::uint32_t, int readOnly,
                                         std::vector<Route>& routes, CBaseDialog** slot, RoutesChanged changed,
                                         QWidget* parent, int halvex, int portCount, const int* portIds)
    : CRouteWindowBase(kDefineRoutesTemplate, slot, parent),
      m_routes(routes),
      m_changed(std::move(changed)),
      m_readOnly(readOnly),
      m_halvex(halvex),
      m_ports(portIds ? std::vector<int>(portIds, portIds + portCount) : std::vector<int>()) {
  // m_routes is a reference to the caller's vector, which must outlive the dialog; the port
  // numbers were copied, so their array need not.
  build(*this, "Routes of " + name, RouteEditor(!readOnly, false));
  onCommand(IDC_ROUTE_ADD, [this] { AddRoute(); });
  onCommand(IDC_ROUTE_REMOVE, [this] { RemoveSelected(); });
}

bool CDefineRoutesDialog::Create(int templateId, QWidget* parent) { return CreateAndShow(templateId, parent); }

bool CDefineRoutesDialog::OnInitDialog() {
  FillInterfaces(*this, m_halvex, m_ports);
  FillList(m_routes, m_halvex);
  return true;
}

// Appends without looking for duplicates. The callback runs last, when both the vector and the
// list already hold the new route.
bool CDefineRoutesDialog::AddRoute() {
  Route r;
  if (m_readOnly || !RouteOfFields(*this, r)) return false;
  m_routes.push_back(r);
  FillList(m_routes, m_halvex);
  if (m_changed) m_changed();
  return true;
}

void CDefineRoutesDialog::RemoveSelected() {
  // The row is -1 when nothing is selected or the list was never filled; the range check below
  // then refuses it.
  const int row = m_list ? m_list->currentRow() : -1;
  if (m_readOnly || row < 0 || row >= static_cast<int>(m_routes.size())) return;
  m_routes.erase(m_routes.begin() + row);
  FillList(m_routes, m_halvex);
  if (m_changed) m_changed();
}

// ---- apply ---------------------------------------------------------------------------------------------

CApplyRoutesDialog::CApplyRoutesDialog(int, const std::string& name, std::uint32_t, int, int, unsigned timeout,
                                       unsigned retries, std::vector<Route> routes, KeysCallback keys,
                                       SendCallback send, ResultCallback result, QWidget* parent, int halvex, int,
                                       const int*)
    : CRouteWindowBase(kApplyRoutesTemplate, nullptr, parent),
      m_routes(std::move(routes)),
      m_keys(std::move(keys)),
      m_send(std::move(send)),
      m_result(std::move(result)),
      m_timeout(timeout),
      m_retries(retries),
      m_halvex(halvex) {
  build(*this, "Apply routes to " + name, RouteEditor(false, true));
  onCommand(IDC_ROUTE_APPLY, [this] { Apply(); });
  // This window receives the answer to the send. It has to exist before Apply, which passes its
  // handle on.
  m_wnd.Create("RoutingApplyWindow");
  m_wnd.On(WM_ROUTES_APPLIED, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnApplied(w); });
}

bool CApplyRoutesDialog::Create(int, QWidget* parent) {
  // A dialog created rather than run modally sends at once and goes once answered.
  if (!CBaseDialog::Create(parent)) return false;
  // Makes OnApplied schedule the deletion of the dialog, so one opened through Create must live on
  // the heap.
  m_selfDelete = true;
  return true;
}

bool CApplyRoutesDialog::OnInitDialog() {
  FillList(m_routes, m_halvex);
  return true;
}

bool CApplyRoutesDialog::Apply() {
  std::uint32_t primary = 0, second = 0;
  // A second press while an answer is awaited is ignored, without calling the result callback.
  if (m_applying) return false;
  // The device's table is written from the route objects the console builds for the device.
  if (!m_keys || !m_keys(primary, second) || !m_send ||
      !m_send(m_timeout, m_retries, m_wnd.m_hWnd, WM_ROUTES_APPLIED, 0)) {
    if (m_result) m_result(0);
    SetDlgItemText(IDC_ROUTE_STATUS, "The routes could not be sent.");
    return false;
  }
  m_applying = true;
  SetDlgItemText(IDC_ROUTE_STATUS, "Applying routes...");
  return true;
}

long CApplyRoutesDialog::OnApplied(nbx::win::WPARAM slot) {
  // Collecting the answer also releases its slot, so this is done once and the result kept for the
  // steps below.
  const RequestAnswer answer = RouteRequests().Answer(slot);
  // Cleared before the callback, which therefore sees IsApplying() as false. After a refusal in a
  // modal dialog the operator can press Apply again.
  m_applying = false;
  const int ok = answer.report == 1;
  SetDlgItemText(IDC_ROUTE_STATUS, ok ? "Routes applied." : "The device did not apply the routes.");
  if (m_result) m_result(ok);
  if (IsModal() && ok) EndDialog(1);
  // Deletion is deferred because this runs inside a message handler of m_wnd, a member that would
  // be destroyed under the running call.
  if (m_selfDelete) deleteLater();
  return ok;
}

// ---- the device's table -------------------------------------------------------------------------------

CRouteTableWnd::CRouteTableWnd(QWidget* parent, const std::string& name, std::uint32_t address, int environment,
                               CBaseDialog** slot, unsigned timeout, unsigned attempts, std::uint32_t primary,
                               std::uint32_t second, int aes, int, int cardSlot, int readOnly)
    : CRouteWindowBase(kRouteTableTemplate, slot, parent),
      m_address(Dotted(address)),
      m_environment(environment),
      m_timeout(timeout),
      m_attempts(attempts),
      m_primary(primary),
      m_second(second),
      m_aes(aes),
      m_cardSlot(cardSlot),
      m_readOnly(readOnly) {
  build(*this, "Routing table of " + name, RouteEditor(!readOnly, !readOnly));
  onCommand(IDC_ROUTE_ADD, [this] { AddRoute(); });
  onCommand(IDC_ROUTE_REMOVE, [this] { RemoveSelected(); });
  onCommand(IDC_ROUTE_APPLY, [this] { WriteTable(); });
  m_wnd.Create("RoutingTableWindow");
  m_wnd.On(WM_ROUTE_ENTRY_READ, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnEntry(w); });
  m_wnd.On(WM_ROUTES_WRITTEN, [this](nbx::win::WPARAM w, nbx::win::LPARAM) { return OnWritten(w); });
}

bool CRouteTableWnd::Create(int templateId, QWidget* parent) { return CreateAndShow(templateId, parent); }

bool CRouteTableWnd::OnInitDialog() {
  FillInterfaces(*this, false, {});
  SetDlgItemText(IDC_ROUTE_STATUS, "Reading the routing table...");
  // Starts the chain of reads; OnEntry asks for the following entry after each good answer.
  ReadEntry(1);
  return true;
}

bool CRouteTableWnd::Send(int pdu, std::vector<RequestObject> objects, unsigned message) {
  DeviceRequest request;
  request.address = m_address;
  request.environment = m_environment;
  request.cardSlot = m_cardSlot;
  request.primaryKey = m_primary;
  request.secondKey = m_second;
  request.aes = m_aes != 0;
  request.pdu = pdu;
  request.objects = std::move(objects);
  request.timeout = m_timeout;
  // The setting counts all tries, the request only the repeats: 3 attempts become 2 retries.
  request.retries = static_cast<int>(m_attempts) - 1;
  request.options = kRouteOptions;
  if (RouteRequests().Send(request, m_wnd.m_hWnd, message)) return true;
  SetDlgItemText(IDC_ROUTE_STATUS, "Local cryptography error.");
  return false;
}

void CRouteTableWnd::ReadEntry(int n) {
  // Noted before sending, since OnEntry is given only a slot and takes the entry number from here.
  // If the send fails, the chain stops with m_read still false.
  m_next = n;
  Send(kPduGet, {{kRouteEntryOid + std::to_string(n), false, std::string(24, '\0')}}, WM_ROUTE_ENTRY_READ);
}

long CRouteTableWnd::OnEntry(nbx::win::WPARAM slot) {
  const RequestAnswer answer = RouteRequests().Answer(slot);
  // The four words used need 16 bytes, though a full record has 24. The first answer that fails
  // this test ends the chain and leaves the routes gathered so far.
  if (answer.report == 1 && answer.value.size() >= 16) {
    const auto* data = reinterpret_cast<const unsigned char*>(answer.value.data());
    Route r;
    // The record's order: destination, netmask, gateway, interface.
    r.fields[kRouteDestination] = Word(data);
    // The record's order differs from that of Route, where the gateway precedes the netmask, so
    // the words cannot be copied straight across: bytes 4 to 7 go to field 2.
    r.fields[kRouteNetmask] = Word(data + 4);
    r.fields[kRouteGateway] = Word(data + 8);
    r.fields[kRouteInterface] = Word(data + 12);
    m_routes.push_back(r);
    FillList(m_routes, false);
    ReadEntry(m_next + 1);
    return 1;
  }
  m_read = true;
  SetDlgItemText(IDC_ROUTE_STATUS, std::to_string(m_routes.size()) + " route(s).");
  return 0;
}

bool CRouteTableWnd::AddRoute() {
  Route r;
  if (m_readOnly || !RouteOfFields(*this, r)) return false;
  m_routes.push_back(r);
  // Changes are only logged here, in the order made; the device sees nothing until WriteTable.
  m_changes.push_back({true, r});
  FillList(m_routes, false);
  return true;
}

void CRouteTableWnd::RemoveSelected() {
  const int row = m_list ? m_list->currentRow() : -1;
  if (m_readOnly || row < 0 || row >= static_cast<int>(m_routes.size())) return;
  // Logged before the erase, while the removed route can still be read from the vector.
  m_changes.push_back({false, m_routes[static_cast<std::size_t>(row)]});
  m_routes.erase(m_routes.begin() + row);
  FillList(m_routes, false);
}

// Sends the whole current table in one request, not the logged changes: open, the entries numbered
// from 1, then close. Two routes make four objects. The order matters, as the entries must lie
// between the two control values.
bool CRouteTableWnd::WriteTable() {
  if (m_readOnly) return false;
  const std::int32_t open = 1, close = 2;
  std::vector<RequestObject> objects;
  objects.push_back({kRouteControlOid, true, std::string(reinterpret_cast<const char*>(&open), 4)});
  for (std::size_t i = 0; i < m_routes.size(); ++i)
    objects.push_back({kRouteEntryOid + std::to_string(i + 1), false, RouteRecord(m_routes[i])});
  objects.push_back({kRouteControlOid, true, std::string(reinterpret_cast<const char*>(&close), 4)});
  SetDlgItemText(IDC_ROUTE_STATUS, "Writing the routing table...");
  return Send(kPduSet, std::move(objects), WM_ROUTES_WRITTEN);
}

long CRouteTableWnd::OnWritten(nbx::win::WPARAM slot) {
  // Reflects the latest answer, so a refused rewrite turns an earlier success back to false.
  m_written = RouteRequests().Answer(slot).report == 1;
  SetDlgItemText(IDC_ROUTE_STATUS, m_written ? "Routing table written." : "The device refused the routing table.");
  return m_written;
}

}  // namespace nbx::routing
