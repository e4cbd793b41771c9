#pragma once
// Stands in for the system's event log (event sources, reporting an event with its type, category,
// identifier and insertion strings): each event becomes one syslog message, sent as a datagram to
// the local syslog socket ($NBX_SYSLOG, default /dev/log), of the form
//   <pri>Mmm dd hh:mm:ss nbxtrap[pid]: source="..." event=0x... type=... category=N strings="...","..."
// Strings are quoted; a backslash, a double quote and every byte below 0x20 or 0x7F inside them are
// escaped (\\, \", \xNN). With no syslog daemon listening the event is dropped, as syslog(3) does; a
// socket whose buffer is full reports the event log as full.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvet/winapi.h"

namespace nbx::eventlog {

inline constexpr std::uint16_t EVENTLOG_SUCCESS = 0;
inline constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 1;
inline constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 2;
inline constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 4;
inline constexpr win::DWORD ERROR_LOG_FILE_FULL = 1502;

struct EventSource;
using HANDLE = EventSource*;

// The socket path events go to.
std::string socketPath();

// Opens the source on the local computer (server must be null); null with GetLastError on failure.
HANDLE RegisterEventSource(const char* server, const char* source);
// Reports one event; false with GetLastError (ERROR_LOG_FILE_FULL when the log cannot take it).
win::BOOL ReportEvent(HANDLE source, std::uint16_t type, std::uint16_t category, win::DWORD eventId, const void* sid,
                      std::uint16_t numStrings, win::DWORD dataSize, const char** strings, const void* rawData);
win::BOOL DeregisterEventSource(HANDLE source);

// The message text that ReportEvent sends (without the syslog header), for a given event.
std::string FormatEvent(const std::string& source, std::uint16_t type, std::uint16_t category, win::DWORD eventId,
                        const std::vector<std::string>& strings);

}  // namespace nbx::eventlog
