// The relay's event writer: the source's registration, then one event per call.
#include <string>

#include "eventlog.h"
#include "kelvet/display.h"
#include "platform/registry/registry.h"
#include "service.h"

namespace {

// Sends the relay's events to the event log through one source that stays open. The first call of
// logevent registers the source in the registry and opens it; later calls reuse the handle kept in
// TrapServiceState until the name changes or a report fails. A full log gives false, while other
// failures raise FailOther, so callers must be ready for both. CloseEventSource gives the handle
// back at shutdown, while the trace log is still open.
constexpr const char* kEventLogKeyPrefix = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr const char* kEventMessageFile = "%SystemRoot%\\System32\\NbxEvLogMsg.dll";

// Creates or opens the source's key and sets its four values; raises FailOther on failure.
void RegisterSource(const char* source) {
  using nbx::registry::Root;
  std::string key = std::string(kEventLogKeyPrefix) + source;
  if (!nbx::registry::createKey(Root::LocalMachine, key)) {
    RELAY_TRACE(Error, "RegCreateKey() failed " << nbx::registry::lastError());
    KELVET_THROW_PACK(FailOther);
  }
  // The chain stops at the first failed write, so the error traced below belongs to that write.
  // CategoryCount covers categories 1 to 3 of service.h; TypesSupported 7 is error 1, warning 2
  // and information 4 together.
  bool ok = nbx::registry::setString(Root::LocalMachine, key, "EventMessageFile", kEventMessageFile) &&
            nbx::registry::setString(Root::LocalMachine, key, "CategoryMessageFile", kEventMessageFile) &&
            nbx::registry::setDword(Root::LocalMachine, key, "CategoryCount", 3) &&
            nbx::registry::setDword(Root::LocalMachine, key, "TypesSupported", 7);
  if (!ok) {
    RELAY_TRACE(Error, "RegSetValueEx() failed " << nbx::registry::lastError());
    KELVET_THROW_PACK(FailOther);
  }
}

}  // namespace

bool logevent(const char* source, std::uint16_t category, std::uint32_t eventId, std::uint16_t type, const char* s1,
              const char* s2, const char* s3, const char* s4, const char* s5, const char* s6, const void*,
              std::uint32_t) {
  namespace ev = nbx::eventlog;
  TrapServiceState& g = TrapService();
  if (!g.eventSourceRegistered) {
    RegisterSource(source);
    // Set only after RegisterSource has returned: if it raises, the next event tries the
    // registration again.
    g.eventSourceRegistered = true;
  }
  // The source, and its socket, are opened once and kept for the next events.
  if (g.eventSource && g.eventSourceName != source) {
    ev::DeregisterEventSource(g.eventSource);
    g.eventSource = nullptr;
  }
  if (!g.eventSource) {
    g.eventSource = ev::RegisterEventSource(nullptr, source);
    if (!g.eventSource) {
      RELAY_TRACE(Error, "RegisterEventSource() failed " << CLastError());
      KELVET_THROW_PACK(FailOther);
    }
    g.eventSourceName = source;
  }
  ev::HANDLE h = g.eventSource;
  // One slot for each string parameter. Null ones leave no gap: s1 "a", s2 null, s3 "b" gives a
  // count of 2.
  const char* strings[6];
  std::uint16_t count = 0;
  for (const char* s : {s1, s2, s3, s4, s5, s6})
    if (s) strings[count++] = s;
  if (!ev::ReportEvent(h, type, category, eventId, nullptr, count, 0, strings, nullptr)) {
    if (nbx::win::GetLastError() == ev::ERROR_LOG_FILE_FULL) {
      RELAY_TRACE(Warning, "Event Log file if full (event discarded)");
      // The handle stays open, and the caller learns that the event was not taken;
      // ReportRefusedTraps relies on this to keep its count pending.
      return false;
    } else {
      // Captured before the source is closed, because that call may replace the last error.
      CLastError error;
      ev::DeregisterEventSource(h);
      // Without this the next event would use a closed handle; null makes it open the source
      // afresh.
      g.eventSource = nullptr;
      RELAY_TRACE(Error, "ReportEvent() failed " << error);
      KELVET_THROW_PACK(FailOther);
    }
  }
  return true;
}

void CloseEventSource() {
  TrapServiceState& g = TrapService();
  if (!g.eventSource) return;
  if (!nbx::eventlog::DeregisterEventSource(g.eventSource))
    RELAY_TRACE(Warning, "DeregisterEventSource() failed " << CLastError());
  // Cleared even when closing failed, so the handle is not closed twice.
  g.eventSource = nullptr;
}
