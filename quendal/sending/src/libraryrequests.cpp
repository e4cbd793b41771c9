/*
 * Carries the requests of the routing and patchwell libraries over secured SNMP. Each library
 * hands its data to an adapter struct whose Send unpacks it into the shared SendSecured, which
 * builds the request, adds one MIB object per entry and flushes it. The window and message travel
 * with the request, and a response is read back through the slot number given to Answer or Report.
 * The two accessors at the end each hand out one shared adapter.
 */
#include "sending/libraryrequests.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/report.h"
#include "kelvet/snmpmibobject.h"
#include "platform/base/address.h"
#include "sending/routes.h"

namespace win = nbx::win;

namespace {

// What both libraries' requests carry, in their own object types.
template <class Object>
bool SendSecured(const std::string& address, int environment, int slot, std::uint32_t primary, std::uint32_t second,
                 bool aes, int pdu, const std::vector<Object>& objects, unsigned timeout, int retries,
                 unsigned options, win::HWND window, win::UINT message) {
  const auto env = static_cast<EKeyProfileEnvironment>(environment);
  const int t = static_cast<int>(timeout);
  try {
    std::unique_ptr<CComRequest> request;
    // The AES request takes both keys; the other takes the primary alone and leaves second unused.
    if (aes)
      request = std::make_unique<CComRequestAES>(slot, pdu, address.c_str(), env, t, retries, CCryptoKey(primary),
                                                 CCryptoKey(second), window, message, 0, options);
    else
      request = std::make_unique<CComRequest>(slot, pdu, address.c_str(), env, t, retries, CCryptoKey(primary), window,
                                              message, 0, options);
    for (const Object& o : objects) {
      // The syntax is chosen per object, but the value is passed as raw bytes either way, so the
      // library must supply an integer's bytes already laid out.
      CSnmpMibObject object(o.oid, o.integer ? SNMP_SYNTAX_INT : SNMP_SYNTAX_OCTETS);
      object = CBuffer(o.value.data(), o.value.size());
      *request << object;
    }
    request->Flush();
    return true;
  } catch (const CDravitException&) {
    // A CDravitException from building, filling or flushing becomes false; other exception types
    // pass on to the caller.
    return false;
  }
}

struct RouteRequests : nbx::routing::CRouteRequests {
  std::string FormatRouteRecord(const nbx::routing::Route& route) override { return ::FormatRouteRecord(route); }
  bool Send(const nbx::routing::DeviceRequest& r, win::HWND window, win::UINT message) override {
    return SendSecured(r.address, r.environment, r.cardSlot, r.primaryKey, r.secondKey, r.aes, r.pdu, r.objects,
                       r.timeout, r.retries, r.options, window, message);
  }
  nbx::routing::RequestAnswer Answer(win::WPARAM slot) override {
    CComResponse response(slot);
    CSnmpMibObject o;
    response >> o;
    // The explicit size keeps zero bytes inside the value, which a plain C string would cut off.
    return {response.ReportCode(), std::string(reinterpret_cast<const char*>(o.Data()), o.Size())};
  }
};

struct SoftwareRequests : nbx::patchwell::CSoftwareRequests {
  bool Send(const nbx::patchwell::SoftwareTarget& t, const std::vector<nbx::patchwell::SoftwareObject>& objects,
            unsigned timeout, int retries, unsigned options, win::HWND window, win::UINT message) override {
    return SendSecured(FormatIpAddress(t.address), DevZeph, t.cardSlot, t.primary, t.second, t.aes != 0, SNMP_PDU_SET,
                       objects, timeout, retries, options, window, message);
  }
  int Report(win::WPARAM slot) override { return CComResponse(slot).ReportCode(); }
};

}  // namespace

nbx::routing::CRouteRequests& SendingRouteRequests() {
  // Built on the first call and kept until the program ends, so callers must not delete it.
  static RouteRequests requests;
  return requests;
}

nbx::patchwell::CSoftwareRequests& SendingSoftwareRequests() {
  static SoftwareRequests requests;
  return requests;
}
