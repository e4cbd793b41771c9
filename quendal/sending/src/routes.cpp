// The route requests of a device.
#include "sending/routes.h"

#include <memory>

#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "model/vpndevice.h"
#include "sending/polling.h"

namespace win = nbx::win;

namespace {

// Builds and flushes one request that carries all routes of a device, either to write them or to
// read them, and packs and checks single route records. Both public builders go through
// SendRouteRequest and differ in the PDU type and the update flag they pass. FormatRouteRecord
// writes six little-endian words, 24 bytes, and IsRouteApplied judges a value by its fifth word.
void RoutePutWord(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t RouteGetWord(const unsigned char* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
  // overflow a signed int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const std::string kRouteControlOid = KELVET_ARC ".128.90.6.1.0";
const std::string kRouteEntryOid = KELVET_ARC ".128.90.6.5.1.2.";

CSnmpMibObject RouteControl(std::int32_t value) {
  CSnmpMibObject o(kRouteControlOid, SNMP_SYNTAX_INT);
  o = CBuffer(&value, sizeof value);
  return o;
}

CSnmpMibObject RouteEntry(std::size_t n, const std::string& bytes) {
  CSnmpMibObject o(kRouteEntryOid + std::to_string(n), SNMP_SYNTAX_OCTETS);
  o = CBuffer(bytes.data(), bytes.size());
  return o;
}

int SendRouteRequest(CVpnDevice* device, int pdu, bool update, unsigned timeout, unsigned retries, win::HWND window,
         win::UINT message, win::LPARAM cookie) {
  try {
    std::unique_ptr<CComRequest> request(
        NewDeviceRequest(device, pdu, timeout, retries, window, message, cookie));
    const auto& routes = device->GetRoutes();
    // An update writes 1 to the control object before the entries and 2 after them; a read adds
    // the entries alone.
    if (update) *request << RouteControl(1);
    // Entries are numbered from 1, so routes[0] goes to the OID ending in ".1"; a read sends zero
    // bytes in place of each record.
    for (std::size_t i = 0; i < routes.size(); ++i)
      *request << RouteEntry(i + 1, update ? FormatRouteRecord(routes[i]) : std::string(kRouteRecordSize, '\0'));
    if (update) *request << RouteControl(2);
    FlushPollingRequest(*request);
    return 1;
  } catch (const CDravitException&) {
    return 0;
  }
}

}  // namespace

std::string FormatRouteRecord(const CNetworkRoute& route) {
  std::string r;
  RoutePutWord(r, route.fields[kRouteDestination]);
  RoutePutWord(r, route.fields[kRouteNetmask]);
  RoutePutWord(r, route.fields[kRouteGateway]);
  RoutePutWord(r, route.fields[kRouteInterface]);
  RoutePutWord(r, 0);
  RoutePutWord(r, 0);
  return r;
}

bool IsRouteApplied(const unsigned char* value, std::size_t size) {
  // The error word fills bytes 16 to 19, so a value needs at least 20 bytes to be judged.
  if (!value || size < 20) return false;
  return RouteGetWord(value + 16) == 0;  // the error word
}

int BuildRouteUpdateRequest(CVpnDevice* device, unsigned timeout, unsigned retries, win::HWND window,
                            win::UINT message, win::LPARAM cookie) {
  return SendRouteRequest(device, SNMP_PDU_SET, true, timeout, retries, window, message, cookie);
}

int BuildRouteReadRequest(CVpnDevice* device, unsigned timeout, unsigned retries, win::HWND window,
                          win::UINT message, win::LPARAM cookie) {
  return SendRouteRequest(device, SNMP_PDU_GET, false, timeout, retries, window, message, cookie);
}
