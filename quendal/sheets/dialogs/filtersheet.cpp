/*
 * Shows the protocol filters of a device as check boxes on four pages of a modeless sheet and
 * writes them back on apply. Each page reads the device's filter states once, in its constructor,
 * into a vector that runs parallel to its box list. Data exchange moves values between that vector
 * and the check boxes, and the sheet's apply copies the vectors into the device. Edits therefore
 * stay in the pages until ApplyChanges runs, and a read-only sheet stops there before anything is
 * written.
 */
#include "sheetsdlg/filtersheet.h"

#include "app/accessors.h"
#include "app/helpers.h"
#include "document/document.h"
#include "model/domain.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

namespace ui = nbx::ui;
using Z = CZephDevice;

namespace {

// A domain of this security level lets no filter be changed.
constexpr int kFixedFiltersLevel = 3;

// Carries the result out of the tree walk: the callback captures nothing and reaches this only
// through its void pointer.
struct LockedContext {
  bool locked = false;
};

// Whether one of the device's items in the domain view lies in a domain of the fixed level.
bool InFixedFiltersDomain(CZephDevice* device) {
  CXelTreeItem* root = GetDomainViewRootItem();
  // Without a device or a domain view the answer is false, so the boxes stay enabled.
  if (!device || !root) return false;
  LockedContext ctx;
  // The callback only ever sets the flag, so one match is enough: a device with items in domains
  // of levels 1 and 3 gives true, whichever is met first.
  device->ForEachTreeItem(
      root,
      [](CXelTreeItem*, CXelTreeItem* item, void* data) {
        CXelTreeItem* d = item->FindAncestorOfType(kTypeDomain, 0);
        // An item with no domain above it, or whose ancestor holds another kind of object, gives
        // null here and is skipped.
        auto* domain = d ? dynamic_cast<CVpnDomain*>(d->GetObject()) : nullptr;
        if (domain && domain->GetSecurityLevel() == kFixedFiltersLevel) static_cast<LockedContext*>(data)->locked = true;
        return 1;
      },
      1, &ctx);
  return ctx.locked;
}

}  // namespace

// The device must not be null, since its filter states are read here. The loop uses m_boxes
// because the parameter has already been moved from.
CVpnFilterPropertyPage::CVpnFilterPropertyPage(int templateId, const char* caption, std::vector<Box> boxes,
                                               CZephDevice* device)
    : _CPropertyPageEx(templateId), m_boxes(std::move(boxes)), m_device(device) {
  using namespace ui::layout;
  std::vector<Item> items{label("Select filter(s) to apply:")};
  for (const Box& b : m_boxes) {
    items.push_back(check(b.id, b.caption));
    // Entry i belongs to m_boxes[i]; DoDataExchange and WriteTo both rely on the two vectors
    // having the same length and order.
    m_applied.push_back(device->IsFilterApplied(b.filter));
    // No values are compared, so a box checked and then unchecked still marks its page modified.
    onCommand(b.id, [this] { SetModified(true); });
  }
  items.push_back(stretch());
  build(*this, caption, column(std::move(items)));
}

bool CVpnFilterPropertyPage::OnInitDialog() {
  _CPropertyPageEx::OnInitDialog();
  // Greyed boxes keep their loaded values, which an apply writes back unchanged.
  if (InFixedFiltersDomain(m_device))
    for (const Box& b : m_boxes) EnableDlgItem(b.id, false);
  return true;
}

void CVpnFilterPropertyPage::DoDataExchange(ui::DataExchange& dx) {
  for (std::size_t i = 0; i < m_boxes.size(); ++i) ui::DDX_Check(dx, m_boxes[i].id, m_applied[i]);
}

// Writes every filter of the page, touched or not; an untouched box puts back the value read at
// construction.
void CVpnFilterPropertyPage::WriteTo(CZephDevice& device) const {
  for (std::size_t i = 0; i < m_boxes.size(); ++i) device.SetFilterApplied(m_boxes[i].filter, m_applied[i]);
}

// Each row ties a control id and a caption to one filter constant, and the page builds its box,
// exchange and write-back from that row alone. The doubled ampersand in a caption displays as a
// single one instead of marking a shortcut key.
CVpnFilterPropertySheet::CVpnFilterPropertySheet(CZephDevice* device, QWidget* parent, int readOnly, int startPage)
    : CModelessObjectSheet(device, SheetsText::text(IDS_FILTERS_CAPTION), parent, startPage),
      m_icmpPage(IDD_FILTER_ICMP_PAGE, "ICMP",
                 {{IDC_FILTER_ECHO_REPLY, "Echo reply", Z::kFilterEchoReply},
                  {IDC_FILTER_DESTINATION_UNREACHABLE, "Destination unreachable", Z::kFilterDestinationUnreachable},
                  {IDC_FILTER_SOURCE_QUENCH, "Source quench", Z::kFilterSourceQuench},
                  {IDC_FILTER_REDIRECT, "Redirect (change route)", Z::kFilterRedirect},
                  {IDC_FILTER_ALTERNATE_HOST_ADDRESS, "Alternate host address", Z::kFilterAlternateHostAddress},
                  {IDC_FILTER_ECHO_REQUEST, "Echo request", Z::kFilterEchoRequest},
                  {IDC_FILTER_ROUTER_ADVERTISEMENT, "Router advertisement", Z::kFilterRouterAdvertisement},
                  {IDC_FILTER_ROUTER_SELECTION, "Router selection", Z::kFilterRouterSelection},
                  {IDC_FILTER_TIME_EXCEEDED, "Time exceeded", Z::kFilterTimeExceeded},
                  {IDC_FILTER_PARAMETER_PROBLEM, "Parameter problem", Z::kFilterParameterProblem},
                  {IDC_FILTER_TIMESTAMP_REQUEST, "Timestamp request", Z::kFilterTimestampRequest},
                  {IDC_FILTER_TIMESTAMP_REPLY, "Timestamp reply", Z::kFilterTimestampReply},
                  {IDC_FILTER_INFORMATION_REQUEST, "Information request", Z::kFilterInformationRequest},
                  {IDC_FILTER_INFORMATION_REPLY, "Information reply", Z::kFilterInformationReply},
                  {IDC_FILTER_ADDRESS_MASK_REQUEST, "Address mask request", Z::kFilterAddressMaskRequest},
                  {IDC_FILTER_ADDRESS_MASK_REPLY, "Address mask reply", Z::kFilterAddressMaskReply},
                  {IDC_FILTER_TRACE_ROUTE, "Trace route", Z::kFilterTraceRoute},
                  {IDC_FILTER_DATAGRAM_CONVERSION_ERROR, "Datagram conversion error",
                   Z::kFilterDatagramConversionError}},
                 device),
      m_tcpUdpPage(IDD_FILTER_TCP_UDP_PAGE, "TCP/UDP",
                   {{IDC_FILTER_PORT_TCP_BGP, "port TCP/BGP", Z::kFilterPortTcpBgp},
                    {IDC_FILTER_PORT_UDP_RIP, "port UDP/RIP", Z::kFilterPortUdpRip},
                    {IDC_FILTER_PORT_UDP_BOOTP_DHCP, "Port UDP/BOOTP && DHCP", Z::kFilterPortUdpBootpDhcp}},
                   device),
      m_routingPage(IDD_FILTER_ROUTING_PAGE, "Routing",
                    {{IDC_FILTER_GGP, "GGP (Gateway Gateway Protocol)", Z::kFilterGgp},
                     {IDC_FILTER_EGP, "EGP (Exterior Gateway Protocol)", Z::kFilterEgp},
                     {IDC_FILTER_IGP, "IGP (Interior Gateway Protocol)", Z::kFilterIgp},
                     {IDC_FILTER_HELLO, "HELLO (Any Local Network)", Z::kFilterHello},
                     {IDC_FILTER_IGRP, "IGRP (Cisco Interior Routing Protocol)", Z::kFilterIgrp},
                     {IDC_FILTER_OSPF, "OSPF (Open Shortest Path First)", Z::kFilterOspf}},
                    device),
      m_miscellaneousPage(IDD_FILTER_MISCELLANEOUS_PAGE, "Miscellaneous",
                          {{IDC_FILTER_ARP, "ARP (Address Resolution Packet) bcast or not, not to ZEPH", Z::kFilterArp},
                           {IDC_FILTER_RARP, "RARP (Reverse Address Resolution Packet) bcast or not, not to ZEPH",
                            Z::kFilterRarp}},
                          device),
      m_device(device),
      m_readOnly(readOnly) {
  AddPage(&m_icmpPage);
  AddPage(&m_tcpUdpPage);
  AddPage(&m_routingPage);
  AddPage(&m_miscellaneousPage);
}

bool CVpnFilterPropertySheet::OnInitDialog() {
  CResizablePropertySheet::OnInitDialog();
  // A missing name becomes empty text, so the title still shows the caption and the address.
  SetWindowText(SheetsText::text(IDS_FILTERS_CAPTION) + " - " + (m_device->GetName() ? m_device->GetName() : "") +
                " (" + FormatIpAddress(m_device->GetMainAddress()) + ")");
  return true;
}

int CVpnFilterPropertySheet::ApplyChanges() {
  if (IsReadOnly()) {
    ::ShowSheetMessage(*this, kSheetsStrings, IDS_FILTERS_READ_ONLY, ui::kMbIconError, {GetCurrentUserLogin()});
    return 0;
  }
  // Reads the pages' vectors, not the controls, so data exchange must have stored the boxes' state
  // beforehand.
  for (const CVpnFilterPropertyPage* page : {&m_icmpPage, &m_tcpUdpPage, &m_routingPage, &m_miscellaneousPage})
    page->WriteTo(*m_device);
  // Taken from the pages' flags, not from a comparison with the device. If no page is modified,
  // the same values are still written, but neither the device nor the document is marked.
  m_modifiedResult = m_icmpPage.IsModified() || m_tcpUdpPage.IsModified() || m_routingPage.IsModified() ||
                     m_miscellaneousPage.IsModified();
  if (m_modifiedResult) {
    SetDeviceUpdateNeeded(*m_device);
    if (CQuendalDocument* doc = GetAppDocument()) doc->SetModifiedFlag(1);
  }
  // This is the flag inherited from the base sheet, not the pages' vector of the same name.
  m_applied = 1;
  return 1;
}

CObjectPropertySheet* OpenFilterSheet(CVpnDevice* device, int readOnly) {
  // A null device fails the cast just as another device type does, so both return null.
  auto* zeph = dynamic_cast<CZephDevice*>(device);
  if (!zeph) return nullptr;
  auto* sheet = new CVpnFilterPropertySheet(zeph, nullptr, readOnly);
  // A sheet that fails to open is deleted here, so the caller never receives one that is not
  // showing.
  if (!sheet->Open()) {
    delete sheet;
    return nullptr;
  }
  return sheet;
}
