/*
 * Gives callers the installed host, or a static default while none is set.
 */
#include "document/host.h"

#include <atomic>

namespace {
CDocumentHost g_defaultDocumentHost;
std::atomic<CDocumentHost*> g_documentHost{nullptr};
}  // namespace

CDocumentHost& DocumentHost() {
  CDocumentHost* host = g_documentHost.load();
  return host ? *host : g_defaultDocumentHost;
}

// Null restores the default; the old pointer is returned, not deleted.
CDocumentHost* SetDocumentHost(CDocumentHost* host) { return g_documentHost.exchange(host); }
