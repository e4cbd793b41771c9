/*
 * Supplies the default ModelHost and the switch that decides which host modelHost() returns. The
 * default host keeps per-slot card sessions and manager keys, the view roots and the application
 * values; its slot and root accessors check the index first, so a bad one reads as null or 0 and a
 * bad write is dropped. Another host can be installed with setModelHost, and the default serves
 * while none is.
 */
#include "model/host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>

DefaultModelHost::DefaultModelHost() = default;
DefaultModelHost::~DefaultModelHost() = default;

bool DefaultModelHost::workstationAddresses(std::vector<std::uint32_t>& out) {
  char name[256] = {};
  // One byte is held back so that the zeroed buffer stays terminated even if the name fills it.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Fixing the socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  for (addrinfo* p = res; p; p = p->ai_next) {
    auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
    std::uint32_t a = ntohl(sin->sin_addr.s_addr);
    // Appends to what the caller passed in, skipping values already there.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  freeaddrinfo(res);
  return true;
}

CCryptoSession* DefaultModelHost::slotCryptoSession(int slot) {
  return slot >= 0 && slot <= 3 ? slotSessions_[slot] : nullptr;
}
unsigned long DefaultModelHost::slotManagerKey(int slot) { return slot >= 0 && slot <= 3 ? slotManagerKeys_[slot] : 0; }
void DefaultModelHost::setSlotCryptoSession(int slot, CCryptoSession* session) {
  if (slot >= 0 && slot <= 3) slotSessions_[slot] = session;
}
void DefaultModelHost::setSlotManagerKey(int slot, unsigned long handle) {
  if (slot >= 0 && slot <= 3) slotManagerKeys_[slot] = handle;
}

std::uint32_t DefaultModelHost::securityLevelColor(unsigned code) {
  const auto& c = app.securityColors;
  switch (code) {
    case 1: case 2: case 3: return c[0];
    // From here the index is code minus 3, so code 6 gives c[3]; codes 1 to 3 share c[0].
    case 4: return c[1];
    case 5: return c[2];
    case 6: return c[3];
    case 7: return c[4];
    default: return 0;
  }
}

CXelTreeItem* DefaultModelHost::viewRoot(ERootKind kind) {
  return kind >= RootTopology && kind <= RootRealTopology ? roots_[kind] : nullptr;
}
void DefaultModelHost::setViewRoot(ERootKind kind, CXelTreeItem* item) {
  if (kind >= RootTopology && kind <= RootRealTopology) roots_[kind] = item;
}

namespace {
std::atomic<ModelHost*> g_host{nullptr};
}  // namespace

DefaultModelHost& defaultModelHost() {
  // Allocated once and not deleted, so it stays usable during exit.
  static auto* host = new DefaultModelHost;
  return *host;
}
ModelHost& modelHost() {
  ModelHost* h = g_host.load(std::memory_order_acquire);
  return h ? *h : defaultModelHost();
}
DefaultModelHost::AppValues& DefaultAppValues() {
  auto* d = dynamic_cast<DefaultModelHost*>(&modelHost());
  // When the installed host is of another type, the values of the default host are used.
  return (d ? *d : defaultModelHost()).app;
}
// Passing null brings the default host back. The previous pointer is returned, null if none was
// installed, and is not deleted here.
ModelHost* setModelHost(ModelHost* host) { return g_host.exchange(host, std::memory_order_acq_rel); }
