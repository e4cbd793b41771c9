#pragma once
// The trap relay program: its hidden window and message loop, the reception and decoding of the
// devices' traps, the shared trap table through which Register and CIK requests reach the console,
// and the event-log writer.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <string>

#include "kelvet/comwindow.h"
#include "kelvet/log.h"
#include "kelvet/report.h"
#include "kelvet/snmptransport.h"
#include "kelvet/winapi.h"
#include "platform/base/appkeys.h"
#include "platform/base/traptable.h"

// ---- Names and numbers -------------------------------------------------------------------------

inline constexpr const char* kTrapServiceClass = "NbxTrapServiceClass";
inline constexpr const char* kTrapServiceWindow = "NbxTrapServiceWindow";
inline constexpr const char* kConsoleMutex = "Local\\QuendalSharedMutex";
inline constexpr const char* kTrapLogKey = nbx::kTrapServiceLogKey;
// The SNMP settings of the secured layer; "TrapPort" there is the port traps are received on.
inline constexpr const char* kSnmpSettingsKey = nbx::kAppSnmpKey;
inline constexpr const char* kStartupCaption = "Veldmark Domain Manager Trap Service";
inline constexpr const char* kEventSource = "Veldmark Manager";
inline constexpr std::uint32_t kTrapLogMaxSize = 0xA00000;

inline constexpr nbx::win::UINT WM_USER_ENABLE_TRAP = 1134;
inline constexpr nbx::win::UINT WM_USER_DISABLE_TRAP = 1135;
inline constexpr nbx::win::UINT WM_USER_STOP = 1136;
inline constexpr nbx::win::UINT WM_USER_SNMPTRAP = 1144;
inline constexpr nbx::win::UINT WM_USER_CIK_REQUEST = 0x658;
inline constexpr nbx::win::UINT WM_USER_REGISTER_REQUEST = 0x659;

// ---- Program-wide state ------------------------------------------------------------------------

namespace nbx::eventlog {
struct EventSource;
}

struct TrapServiceState {
  void* instance = nullptr;
  std::unique_ptr<CSafeLog> log;
  nbx::win::HANDLE mutex = nullptr;  // "Local\NbxTSMutex", or none
  std::unique_ptr<CSnmpStartup> snmpStartup;
  std::unique_ptr<CSnmpSession> session;  // while trap reception is enabled
  std::unique_ptr<CComWindowClass> windowClass;
  std::unique_ptr<CComWindow> window;
  // The mapping of the table and its view, kept while the console runs.
  nbx::win::HANDLE mapping = nullptr;
  TrapTable* table = nullptr;
  bool eventSourceRegistered = false;
  nbx::eventlog::EventSource* eventSource = nullptr;  // kept from one event to the next
  std::string eventSourceName;
  // The traps the SNMP layer refused that events reported, and when the last report was made.
  std::uint64_t refusedReported = 0;
  std::chrono::steady_clock::time_point refusedReportTime{};
  bool refusedTimer = false;  // a report is due when the timer fires
  // "VpnDevices" as last read, and what its file was then.
  struct DeviceNames {
    bool read = false;
    std::int64_t inode = 0, size = 0, mtimeNs = 0;
    std::string path, text;
  } deviceNames;
};
TrapServiceState& TrapService();

// Writes one record into the relay's trace log: RELAY_TRACE(Warning, "text " << value).
#define RELAY_TRACE(severity, expr) KELVET_LOG(CSafeLog::severity, expr)

// ---- Start-up, window and reception ------------------------------------------------------------

// The program's entry; argv[0] is not used, the program's path is read from the system.
int NbxTrapMain();
// The two trace-log names for the program at `programPath`, in `folder`.
void TrapLogNames(const std::string& programPath, const std::string& folder, std::string* log, std::string* oldLog);
// Opens the trace log with its four severities on, except those the "Log" key turns off; the
// transport classes trace into it.
void OpenTrapLog(const std::string& file, const std::string& oldFile);
// Creates or opens "Local\NbxTSMutex" into TrapService().mutex; false when no handle was obtained.
bool CreateTrapTableMutex();
// Window, reception, the message loop, until the window is destroyed.
void RunService();
nbx::win::LRESULT ServiceWindowProc(nbx::win::HWND hwnd, nbx::win::UINT msg, nbx::win::WPARAM wParam,
                                    nbx::win::LPARAM lParam);
// Takes one trap from the session and handles it.
void ReceiveTrap();
// Reports the traps the SNMP layer refused since the last report in one event (kEventTrapsRefused,
// their number as its string), at most once a second: a report due sooner, or one the full event
// log did not take, is made when the window's timer kRefusedReportTimer fires.
void ReportRefusedTraps(nbx::win::HWND hwnd);
inline constexpr nbx::win::UINT_PTR kRefusedReportTimer = 1;
// The sender's display name: "name (address)" from "VpnDevices" in the home folder, else the address.
std::string DeviceDisplayName(const std::string& address);
// Destroys the window, then unregisters its class.
void DeleteServiceWindow();

// ---- Decoding and the event log ----------------------------------------------------------------

// Decodes and logs one trap; the trap's one-line text, empty on any failure.
std::string ScanTrap(const std::string& displayName, const std::string& address, const CSnmpVbl& vbl);

inline constexpr std::uint16_t kEventSuccess = 0;
inline constexpr std::uint16_t kEventError = 1;
inline constexpr std::uint16_t kEventWarning = 2;
inline constexpr std::uint16_t kCategoryRelay = 1;
inline constexpr std::uint16_t kCategoryGeneric = 2;
inline constexpr std::uint16_t kCategorySpecific = 3;
inline constexpr std::uint32_t kEventTrapsRefused = 0x800000CC;  // category 1, warning: the number refused

// Writes one event of `source`; absent (null) strings are skipped. Raises CExceptionPack with
// FailOther when the source cannot be registered or the event cannot be written; false (with a
// warning trace) when the event log was full and the event was discarded.
bool logevent(const char* source, std::uint16_t category, std::uint32_t eventId, std::uint16_t type,
              const char* s1 = nullptr, const char* s2 = nullptr, const char* s3 = nullptr,
              const char* s4 = nullptr, const char* s5 = nullptr, const char* s6 = nullptr,
              const void* rawData = nullptr, std::uint32_t rawSize = 0);
// Closes the event source that logevent keeps.
void CloseEventSource();

// ---- The trap table ----------------------------------------------------------------------------

bool ForwardTrapToNBX(std::uint32_t kind, const std::string& address, const std::string& text);
bool ForwardMsgCIKREGToNBX(std::uint32_t kind, const std::string& address, const std::string& text);
// True when the console runs, the table's mutex is held and the table mapped (TrapService().table).
bool ShareMemoryMapping();
// Unmaps the kept view of the table and closes its mapping.
void DropTable();
// The entry of the request, found or newly taken; -1 when it can be neither (mutex held).
int FindTableEntry(std::uint32_t kind, const std::string& address, const std::string& text);
bool FreeEntry(unsigned index);
// Posts `message` with wParam = index to the header's window; false with the error in GetLastError.
bool NBXNotifyMsg(nbx::win::UINT message, unsigned index);
