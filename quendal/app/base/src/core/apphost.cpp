/*
 * Holds the current application host; setting null brings back the built-in default object.
 */
#include "app/apphost.h"

#include <atomic>

namespace {
CAppHost g_defaultAppHost;
std::atomic<CAppHost*> g_appHost{nullptr};
}  // namespace

CAppHost& AppHost() {
  CAppHost* h = g_appHost.load();
  return h ? *h : g_defaultAppHost;
}

CAppHost* SetAppHost(CAppHost* host) { return g_appHost.exchange(host); }
