#pragma once
// The device reads of the sheets and display windows: one secured request builder (AES or DES3 by the
// device's mode) and the decoders of what the devices answer: the information text, the statistics
// block and reboot table, the software version before a statistics reset, and the route entries.
// Every decoder reads within the bytes it is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvet/keyprofile.h"
#include "kelvet/snmpmibobject.h"
#include "platform/win/win.h"

class CVpnBaseManager;
class CVpnDevice;

// The device objects read and written, under the devices' arc.
namespace device_objects {
inline constexpr SSnmpMibObjectProfile kInformation = {KELVET_ARC ".128.1.0", SNMP_SYNTAX_OCTETS};
inline constexpr SSnmpMibObjectProfile kStatistics = {KELVET_ARC ".128.3.1.0", SNMP_SYNTAX_OCTETS};
inline constexpr SSnmpMibObjectProfile kRebootTable = {KELVET_ARC ".128.3.2.0", SNMP_SYNTAX_OCTETS};
inline constexpr SSnmpMibObjectProfile kStatisticsReset = {KELVET_ARC ".128.3.17.0", SNMP_SYNTAX_OCTETS};
inline constexpr SSnmpMibObjectProfile kRouteCount = {KELVET_ARC ".128.90.9.1.0", SNMP_SYNTAX_OCTETS};
inline constexpr SSnmpMibObjectProfile kRouteEntry = {KELVET_ARC ".128.90.9.2.1.2", SNMP_SYNTAX_OCTETS};
}  // namespace device_objects

// The answer messages of the windows' reads.
inline constexpr unsigned WM_DEVICE_INFORMATION_ANSWER = 1031;
inline constexpr unsigned WM_STATISTICS_ANSWER = 1036;
inline constexpr unsigned WM_STATISTICS_RESET_ANSWER = 1039;
inline constexpr unsigned WM_STATISTICS_VERSION_ANSWER = 1044;
inline constexpr unsigned WM_ROUTE_COUNT_ANSWER = 1068;
inline constexpr unsigned WM_ROUTE_ENTRIES_ANSWER = 1069;

// One secured request to a device, as the windows send it.
struct CDeviceRequest {
  int pduType = 0xA0;  // GET
  EKeyProfileEnvironment environment = DevZeph;
  bool aes = false;      // CComRequestAES with both base keys, else CComRequest with the first
  unsigned options = 0;  // 2, plus 4 for a Halvex device
  nbx::win::HWND window = nullptr;
  unsigned message = 0;
  nbx::win::LPARAM cookie = 0;
  std::vector<CSnmpMibObject> objects;
};

// A ZEPH-family device's request: environment 2, AES by the device's mode, options 2 (plus 4 for a
// Halvex device).
CDeviceRequest ZephDeviceRequest(const CVpnDevice& device, int pduType, nbx::win::HWND window, unsigned message,
                                 nbx::win::LPARAM cookie);
// A JXB device's request: environment 1, DES3, options 0.
CDeviceRequest JxbDeviceRequest(nbx::win::HWND window, unsigned message, nbx::win::LPARAM cookie);
// Builds the request to the device's administration address with the manager's time-out and
// attempts less one, appends its objects and flushes it. False when the card or the secured layer
// failed (the caller shows 184).
bool SendDeviceRequest(const CVpnDevice& device, const CVpnBaseManager& manager, const CDeviceRequest& request);

// An object of the profile (OID followed by the suffix) carrying the value bytes.
CSnmpMibObject DeviceObject(const SSnmpMibObjectProfile& profile, const char* suffix, std::string value);

// "c1c2/c3c4/c5c6" of the six characters at `p`.
std::string FormatDeviceDate(const char* p);
// The elapsed time of `seconds`: "1day(s) 0h0min0s", "1h0min0s", "1min0s" or "59s".
std::string FormatElapsedTime(std::int32_t seconds);

// ---- the information text (128.1.0)

struct JxbInformation {
  std::string i960Version, i960Date, ct86Version, ct86Date, type, mibVersion, mibDate, hardwareVersion;
};
// The JXB layout (39 characters); false, nothing changed, for a shorter text.
bool DecodeJxbInformation(const unsigned char* data, std::size_t size, JxbInformation& out);

struct ZephInformation {
  std::string softwareVersion, softwareDate, redbootVersion, redbootDate, tokenSoftwareVersion,
      tokenFirmwareVersion, tokenSoftwareDate, deviceType, keptVersion, keptDate;
};
enum class EZephLayout { None, Short, Long };
// The ZEPH layouts by length: short (below 46: the version 5 or 8 characters wide, read up to
// 2V+29), long (91 and more), none between or when a short text stops before its layout's end.
// The long layout gives the device type code in *typeCode.
EZephLayout DecodeZephInformation(const unsigned char* data, std::size_t size, ZephInformation& out,
                                  char* typeCode);
struct HalvexInformation {
  std::string softwareVersion, softwareDate, bootloaderVersion, deviceType, biosVersion;
};
// The Halvex record: each field at most its width, ending early at a zero byte or at the value's
// end; the date "c0c1/c2c3/c4c5" ends where its first missing character would stand.
HalvexInformation DecodeHalvexInformation(const unsigned char* data, std::size_t size);
// The version text stored into the device: "NN.NN.NN" of the text shown, or empty when it is none.
std::string StoredSoftwareVersion(const std::string& shown);

// ---- the statistics (128.3.1.0, 128.3.2.0) and their reset

inline constexpr std::size_t kStatisticsBlockSize = 136;
inline constexpr std::size_t kRebootRecordSize = 16;
inline constexpr int kStatisticsCounterCount = 19;

// The counters in the order of the dialog's value fields after the two elapsed times:
// authentication errors, failed requests, integrity errors, reboot number, received, sent,
// encrypted/decrypted, overflow eth, in error, unknown protocols, checksum errors, overflow
// DES3/AES, dropped IP, forbidden access, forbidden ports, sequence overflows, duplicated packets,
// IPsec authentication errors, fragmentation errors. Sums of two words are 32-bit sums.
enum EStatisticsCounter {
  kStatAuthenticationErrors,
  kStatFailedRequests,
  kStatIntegrityErrors,
  kStatRebootNumber,
  kStatReceivedFrames,
  kStatSentFrames,
  kStatCryptedFrames,
  kStatOverflowEth,
  kStatFramesInError,
  kStatUnknownProtocols,
  kStatChecksumErrors,
  kStatOverflowCrypto,
  kStatDroppedFrames,
  kStatForbiddenAccess,
  kStatForbiddenPorts,
  kStatSequenceOverflows,
  kStatDuplicatedPackets,
  kStatIpsecAuthenticationErrors,
  kStatFragmentationErrors,
};

struct DeviceStatistics {
  std::int32_t coldstartSeconds = 0, resetSeconds = 0;
  std::uint32_t counters[kStatisticsCounterCount] = {};
};
struct RebootRow {
  std::string date, time, reason;
};
// The block's words, least significant byte first; false for a block shorter than 136 bytes.
bool DecodeStatistics(const unsigned char* data, std::size_t size, DeviceStatistics& out);
// One row per whole 16-byte record, in table order.
std::vector<RebootRow> DecodeRebootTable(const unsigned char* data, std::size_t size);
// The counters after a reset: all 0 but the reboot number, the coldstart time kept, the reset time 0.
DeviceStatistics ResetStatistics(const DeviceStatistics& before);

enum class EResetGate { Allowed, Refused, Unreadable };
// The version answered before a reset: up to 45 bytes a version text whose major version 00 or 01
// refuses it, longer values allowed; a text shorter than its 5- or 8-character form is unreadable.
EResetGate StatisticsResetGate(const unsigned char* data, std::size_t size);

// ---- the route entries (128.90.9.x)

struct RouteRow {
  std::string destination, netmask, gateway, interfaceText;
};
struct RouteEntry {
  std::uint32_t destination = 0, netmask = 0, gateway = 0, interfaceValue = 0;
};
inline constexpr std::size_t kRouteEntrySize = 24;
// The four fields read of an entry (little endian); false for a value shorter than 16 bytes.
bool DecodeRouteEntry(const unsigned char* data, std::size_t size, RouteEntry& out);
// The route table's rows of the entries, by the row rules: no all-zero route, no repeated route,
// "default" for destination and mask 0, empty mask and gateway texts for 0, the interface by family.
std::vector<RouteRow> RouteRows(const std::vector<RouteEntry>& entries, bool halvex, bool morl);
