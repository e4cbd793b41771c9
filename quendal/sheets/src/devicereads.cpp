/*
 * Builds and sends queries to devices, then turns the raw bytes of a reply into text, counters and
 * table rows. A builder fills a CDeviceRequest, and SendDeviceRequest passes it on with its
 * objects, as a CComRequest or its AES variant. The decoders are independent of that path: they
 * take a pointer and a length. Word, Piece and Date do no bounds check, so a decoder tests the
 * length before using them, while the Halvex decoder relies on CutField, which stops at the end of
 * the value. No state is kept between calls.
 */
#include "sheets/devicereads.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "platform/base/address.h"
#include "sending/update.h"

namespace {

// Reads four bytes, least significant first, whatever the host's byte order: 10 0E 00 00 (hex)
// gives 3600. Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more
// never lands in the sign bit of an int.
std::uint32_t Word(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Copies by count, so zero bytes inside the field stay in the string. The caller must already know
// that from + length lies within the value.
std::string Piece(const unsigned char* data, std::size_t from, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data) + from, length);
}

std::string Date(const unsigned char* data, std::size_t from) {
  return FormatDeviceDate(reinterpret_cast<const char*>(data) + from);
}

// A long layout's text field: trailing blanks trimmed, then cut before its first "-" (empty
// without one).
std::string LongVersion(const unsigned char* data, std::size_t from) {
  std::string s = Piece(data, from, 24);
  // For a field of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  // "05.02.01-r3" followed by blanks yields "05.02.01".
  const std::size_t dash = s.find('-');
  return dash == std::string::npos ? std::string() : s.substr(0, dash);
}

// At most `length` characters from `from`, ending early at a zero byte or the value's end.
std::string CutField(const unsigned char* data, std::size_t size, std::size_t from, std::size_t length) {
  std::string s;
  // The bound on i is tested before data[i] is read, so a start beyond the end of the value gives
  // an empty string.
  for (std::size_t i = from; i < from + length && i < size && data[i] != 0; ++i) s += static_cast<char>(data[i]);
  return s;
}

}  // namespace

// Polling is requested for each device, with the Halvex option added on top when it applies. The
// AES flag set here later decides which request class and how many base keys SendDeviceRequest
// uses.
CDeviceRequest ZephDeviceRequest(const CVpnDevice& device, int pduType, nbx::win::HWND window, unsigned message,
                                 nbx::win::LPARAM cookie) {
  CDeviceRequest r;
  r.pduType = pduType;
  r.environment = DevZeph;
  r.aes = device.IsAesMode() != 0;
  r.options = ComOptionPolling | (device.IsHalvex() ? ComOptionHalvex : 0u);
  r.window = window;
  r.message = message;
  r.cookie = cookie;
  return r;
}

// The PDU type, AES flag and options are not set here and keep the defaults of CDeviceRequest.
CDeviceRequest JxbDeviceRequest(nbx::win::HWND window, unsigned message, nbx::win::LPARAM cookie) {
  CDeviceRequest r;
  r.environment = DevJxb;
  r.window = window;
  r.message = message;
  r.cookie = cookie;
  return r;
}

// True means only that queuing and flushing raised no CDravitException; it says nothing about the
// content of an answer. Other exception types pass through to the caller.
bool SendDeviceRequest(const CVpnDevice& device, const CVpnBaseManager& manager, const CDeviceRequest& r) {
  const std::string target = FormatIpAddress(device.GetAdminAddress());
  const int timeout = static_cast<int>(manager.GetAcknowledgementTimeout());
  // The manager counts the first sending as an attempt, while the request wants the repeats alone:
  // 3 attempts become 2 retries.
  const int retries = static_cast<int>(manager.GetNumberOfAttempts()) - 1;
  try {
    std::unique_ptr<CComRequest> request;
    if (r.aes)
      request = std::make_unique<CComRequestAES>(device.GetSlotNumber(), r.pduType, target.c_str(), r.environment,
                                                 timeout, retries, device.GetPrimaryBaseKey(),
                                                 device.GetSecondBaseKey(), r.window, r.message, r.cookie, r.options);
    else
      request = std::make_unique<CComRequest>(device.GetSlotNumber(), r.pduType, target.c_str(), r.environment,
                                              timeout, retries, device.GetPrimaryBaseKey(), r.window, r.message,
                                              r.cookie, r.options);
    // The objects go in by list order, and the flush has to follow the last of them.
    for (const CSnmpMibObject& o : r.objects) *request << o;
    request->Flush();
  } catch (const CDravitException&) {
    return false;
  }
  return true;
}

// With an empty value the object stays as the profile and suffix built it; otherwise the bytes are
// assigned by length, so embedded zeros count.
CSnmpMibObject DeviceObject(const SSnmpMibObjectProfile& profile, const char* suffix, std::string value) {
  CSnmpMibObject o(profile, suffix);
  if (!value.empty()) o = CBuffer(value.data(), value.size());
  return o;
}

// Needs six readable characters and no terminator: "150324" becomes "15/03/24".
std::string FormatDeviceDate(const char* p) {
  char out[9] = {p[0], p[1], '/', p[2], p[3], '/', p[4], p[5], 0};
  return std::string(out, 8);
}

// The largest unit present picks the format, and smaller units are then printed even when zero.
// 93784 gives "1day(s) 2h3min4s", and 3600 gives "1h0min0s".
std::string FormatElapsedTime(std::int32_t s) {
  const int d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60, r = s % 60;
  char out[64];
  if (s >= 86400)
    std::snprintf(out, sizeof out, "%dday(s) %dh%dmin%ds", d, h, m, r);
  else if (s >= 3600)
    std::snprintf(out, sizeof out, "%dh%dmin%ds", h, m, r);
  else if (s >= 60)
    std::snprintf(out, sizeof out, "%dmin%ds", m, r);
  else
    std::snprintf(out, sizeof out, "%ds", r);
  return out;
}

// ---- information

bool DecodeJxbInformation(const unsigned char* v, std::size_t n, JxbInformation& out) {
  // The last field starts at 34 and takes 5 bytes, hence 39. On refusal, out is left untouched.
  if (!v || n < 39) return false;
  out.i960Version = Piece(v, 0, 5);
  out.i960Date = Date(v, 5);
  out.ct86Version = Piece(v, 11, 5);
  out.ct86Date = Date(v, 16);
  out.type = Piece(v, 22, 1);
  out.mibVersion = Piece(v, 23, 5);
  out.mibDate = Piece(v, 28, 6);
  out.hardwareVersion = Piece(v, 34, 5);
  return true;
}

// Accepts truncated values: a field lying past the end comes out empty instead of failing the
// whole decode.
HalvexInformation DecodeHalvexInformation(const unsigned char* v, std::size_t n) {
  HalvexInformation out;
  if (!v) return out;
  out.softwareVersion = CutField(v, n, 0, 8);
  // The date's format, ending where its first missing character would stand.
  const std::string date = CutField(v, n, 19, 6);
  // The separator is added before the test for a missing character, so "1503" gives "15/03/" while
  // an empty date stays empty.
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == 2 || i == 4) out.softwareDate += '/';
    if (i == date.size()) break;
    out.softwareDate += date[i];
  }
  out.bootloaderVersion = CutField(v, n, 25, 4);
  out.deviceType = CutField(v, n, 29, 10);
  out.biosVersion = CutField(v, n, 53, 8);
  return out;
}

// Picks the layout by length alone. The short one needs at most 2 * 8 + 29 = 45 bytes, which is
// why 46 is the dividing line; lengths from 46 to 90 fit neither and give None.
EZephLayout DecodeZephInformation(const unsigned char* v, std::size_t n, ZephInformation& out, char* typeCode) {
  if (!v) return EZephLayout::None;
  if (n < 46) {
    if (n < 4) return EZephLayout::None;
    // A dot at index 3 marks the five-character form, as in "3.1.4"; "03.01.04" has a digit there
    // and takes eight. This width shifts each later offset, so the required length is 39 or 45.
    const std::size_t w = v[3] == '.' ? 5 : 8;
    if (n < 2 * w + 29) return EZephLayout::None;
    out.softwareVersion = Piece(v, 0, w);
    out.softwareDate = Date(v, w);
    out.tokenSoftwareVersion = Piece(v, w + 6, 5);
    out.tokenSoftwareDate = Date(v, w + 11);
    out.deviceType = Piece(v, w + 17, 1);
    out.keptVersion = Piece(v, w + 18, w);
    out.keptDate = Piece(v, 2 * w + 18, 6);
    out.tokenFirmwareVersion = Piece(v, 2 * w + 24, 5);
    return EZephLayout::Short;
  }
  // The final date occupies bytes 85 to 90.
  if (n < 91) return EZephLayout::None;
  out.softwareVersion = n >= 200 ? std::string("05.04.01") : LongVersion(v, 0);
  out.softwareDate = Date(v, 24);
  out.tokenSoftwareVersion = Piece(v, 30, 5);
  out.tokenSoftwareDate = Date(v, 35);
  // In this layout the type is handed back as a raw code and out.deviceType is not written; the
  // short layout does the reverse.
  if (typeCode) *typeCode = static_cast<char>(v[41]);
  out.keptVersion = Piece(v, 42, 8);
  out.keptDate = Piece(v, 50, 6);
  out.tokenFirmwareVersion = Piece(v, 56, 5);
  out.redbootVersion = LongVersion(v, 61);
  out.redbootDate = Date(v, 85);
  return EZephLayout::Long;
}

std::string StoredSoftwareVersion(const std::string& shown) {
  return ParseVersionValue(reinterpret_cast<const unsigned char*>(shown.data()), shown.size());
}

// ---- statistics

bool DecodeStatistics(const unsigned char* v, std::size_t n, DeviceStatistics& out) {
  // This single test covers all the reads below, the last of which takes the four bytes from 0x84
  // and so needs 0x88 in total.
  if (!v || n < kStatisticsBlockSize) return false;
  auto w = [v](std::size_t offset) { return Word(v + offset); };
  // Addition is modulo 2^32, so a total that overflows wraps around.
  auto sum = [&](std::size_t a, std::size_t b) { return static_cast<std::uint32_t>(w(a) + w(b)); };
  out.coldstartSeconds = static_cast<std::int32_t>(w(0x28));
  out.resetSeconds = static_cast<std::int32_t>(w(0x40));
  std::uint32_t* c = out.counters;
  c[kStatAuthenticationErrors] = w(0x34);
  c[kStatFailedRequests] = w(0x38);
  c[kStatIntegrityErrors] = w(0x3C);
  c[kStatRebootNumber] = w(0x30);
  // These counters add two words held 0x14 apart, such as 0x00 and 0x14; the summed ones from 0x44
  // onwards are 0x18 apart.
  c[kStatReceivedFrames] = sum(0x00, 0x14);
  c[kStatSentFrames] = sum(0x04, 0x18);
  c[kStatCryptedFrames] = sum(0x08, 0x1C);
  c[kStatOverflowEth] = sum(0x0C, 0x20);
  c[kStatFramesInError] = sum(0x10, 0x24);
  c[kStatUnknownProtocols] = sum(0x44, 0x5C);
  c[kStatChecksumErrors] = sum(0x48, 0x60);
  c[kStatOverflowCrypto] = sum(0x50, 0x68);
  c[kStatDroppedFrames] = sum(0x54, 0x6C);
  c[kStatForbiddenAccess] = sum(0x58, 0x70);
  c[kStatForbiddenPorts] = w(0x74);
  c[kStatSequenceOverflows] = w(0x78);
  c[kStatDuplicatedPackets] = w(0x7C);
  c[kStatIpsecAuthenticationErrors] = w(0x80);
  c[kStatFragmentationErrors] = w(0x84);
  return true;
}

std::vector<RebootRow> DecodeRebootTable(const unsigned char* v, std::size_t n) {
  std::vector<RebootRow> rows;
  if (!v) return rows;
  // An incomplete record at the end is ignored. Each record holds a four-byte reason, then six
  // date and six time characters.
  for (std::size_t at = 0; at + kRebootRecordSize <= n; at += kRebootRecordSize) {
    const std::uint32_t reason = Word(v + at);
    const char* date = reinterpret_cast<const char*>(v + at + 4);
    const char* time = reinterpret_cast<const char*>(v + at + 10);
    char t[9] = {time[0], time[1], ':', time[2], time[3], ':', time[4], time[5], 0};
    // A zero reason shows as an empty cell, not as "0".
    rows.push_back({FormatDeviceDate(date), std::string(t, 8), reason ? std::to_string(reason) : std::string()});
  }
  return rows;
}

// Keeps the cold start time and the reboot count; the remaining fields return to their
// DeviceStatistics defaults.
DeviceStatistics ResetStatistics(const DeviceStatistics& before) {
  DeviceStatistics after;
  after.coldstartSeconds = before.coldstartSeconds;
  after.counters[kStatRebootNumber] = before.counters[kStatRebootNumber];
  return after;
}

// Refuses a major version of 0 or 1. A one-digit major is padded with '0' so both forms share one
// comparison: "1.2.3" becomes "01" and is refused, whereas "02" and "10" are allowed. Values above
// 45 bytes are allowed without reading their version.
EResetGate StatisticsResetGate(const unsigned char* v, std::size_t n) {
  if (!v) return EResetGate::Unreadable;
  if (n > 45) return EResetGate::Allowed;
  char major[2];
  if (n >= 4 && v[3] == '.') {
    if (n < 5) return EResetGate::Unreadable;
    major[0] = '0';
    major[1] = static_cast<char>(v[0]);
  } else {
    if (n < 8) return EResetGate::Unreadable;
    major[0] = static_cast<char>(v[0]);
    major[1] = static_cast<char>(v[1]);
  }
  return major[0] <= '0' && major[1] <= '1' ? EResetGate::Refused : EResetGate::Allowed;
}

// ---- routes

bool DecodeRouteEntry(const unsigned char* v, std::size_t n, RouteEntry& out) {
  if (!v || n < 16) return false;
  out.destination = Word(v);
  out.netmask = Word(v + 4);
  out.gateway = Word(v + 8);
  out.interfaceValue = Word(v + 12);
  return true;
}

// Entries keep their order, less empty routes and repeats of one already listed.
std::vector<RouteRow> RouteRows(const std::vector<RouteEntry>& entries, bool halvex, bool morl) {
  struct Listed {
    std::uint32_t d, m, g;
    std::int64_t p;
  };
  std::vector<Listed> listed;
  std::vector<RouteRow> rows;
  for (const RouteEntry& e : entries) {
    // Outside Halvex, values other than 1 and 2 collapse to -1. Two routes differing only by
    // interfaces 3 and 4 therefore count as duplicates, and the surviving row has no interface
    // text.
    const std::int64_t p = halvex                    ? static_cast<std::int64_t>(e.interfaceValue)
                           : e.interfaceValue == 1 ? 0
                           : e.interfaceValue == 2 ? 1
                                                   : -1;
    // A route with only a gateway set passes this test and is shown below as "default".
    if (e.destination == 0 && e.gateway == 0 && e.netmask == 0) continue;
    if (std::any_of(listed.begin(), listed.end(), [&](const Listed& l) {
          return l.d == e.destination && l.m == e.netmask && l.g == e.gateway && l.p == p;
        }))
      continue;
    listed.push_back({e.destination, e.netmask, e.gateway, p});
    RouteRow row;
    row.destination = e.destination == 0 && e.netmask == 0 ? std::string("default") : FormatIpAddress(e.destination);
    row.netmask = e.netmask ? FormatIpAddress(e.netmask) : std::string();
    row.gateway = e.gateway ? FormatIpAddress(e.gateway) : std::string();
    if (halvex)
      row.interfaceText = std::to_string(static_cast<std::int32_t>(e.interfaceValue));
    else if (p == 0)
      row.interfaceText = morl ? "A (ixp0)" : "A (eth0)";
    else if (p == 1)
      row.interfaceText = morl ? "B (ixp1)" : "B (eth1)";
    rows.push_back(std::move(row));
  }
  return rows;
}
