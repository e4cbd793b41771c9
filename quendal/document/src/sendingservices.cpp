/*
 * Keeps one program-wide set of sending services, built on first use and replaceable by
 * assignment.
 */
#include "document/sendingservices.h"

namespace {
CSendingServices& services() {
  static CSendingServices s;
  return s;
}
}  // namespace

void SetSendingServices(const CSendingServices& s) { services() = s; }
const CSendingServices& GetSendingServices() { return services(); }
