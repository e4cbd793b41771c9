// Decoding of one trap: the devices' specific alarms and the generic traps, one event each, with
// Register and CIK requests forwarded to the console.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kelvet/display.h"
#include "service.h"

namespace {

// Turns the bindings of one trap into a line of text for the caller and, when the trap is
// recognised well enough, a warning event. ScanTrap reads the identifying OID and either handles a
// generic trap itself or passes the OID's last number to ScanSpecific. There the count of
// bindings, not the alarm number, selects the counters layout or the text layout, and each layout
// looks only in its own tables. A binding of the wrong syntax raises out of the helpers and ends
// in ScanTrap's handlers as an empty text.
struct TextAlarm {
  std::uint32_t number;
  const char* prefix;
};

// Each prefix ends with an opening quote; ScanSpecific appends the device's text and the closing
// quote, so 79 with SN-42 reads CIK request "SN-42".
const TextAlarm kTextAlarms[] = {
    {23, "TripeWire alarm \""},
    {78, "Change Key \""},
    {79, "CIK request \""},
    {80, "Register request \""},
    {81, "MORL update failure \""},
    {82, "LKC3 Cryptographic card Alarm \""},
    {83, "Switching to VRRP MASTER state \""},
    {84, "Differed configuration application failure \""},
};

// Strings after the display name: N count, A first address, B second address, H first hex value,
// I second hex value, P port.
struct CounterAlarm {
  std::uint32_t number;
  const char* text;
  const char* strings;
};

// The order of the letters is the order of the event's strings, and TrapEvent has room for five.
// Numbers 27 to 50 and 52 to 75 are absent because CounterAlarmText computes them from ranges.
const CounterAlarm kCounterAlarms[] = {
    {1, "Overflows buffer Ethernet channel A", "N"},
    {2, "Overflows buffer Ethernet channel B", "N"},
    {3, "ZEPH warm reboot", "NABHI"},
    {4, "Authentication error between Manager and ZEPH", "NABHI"},
    {5, "Failed request during a session Manager and ZEPH", "NABHI"},
    {6, "Integrity error during a session Manager and ZEPH", "NABHI"},
    {7, "Frames received on channel A discarded on unknown protocol", "NHI"},
    {10, "Overflows encrypt buffer (channel A)", "N"},
    {11, "IP frames received on channel A and discarded", "N"},
    {12, "Unauthorized ZEPH MIB access attempt through channel A", "NA"},
    {13, "Frames received on channel B discarded on unknown protocol", "NHI"},
    {14, "Checksum error on a TCP frame received on channel B", "NAB"},
    {15, "ZEPH Authentication error", "NAB"},
    {16, "Overflows decrypt buffer (channel B)", "N"},
    {17, "IP frames received on channel B and discarded", "N"},
    {18, "Unauthorized ZEPH MIB access attempt through channel B", "NA"},
    {19, "Frames discarded on forbidden port", "NAP"},
    {20, "Repeated intrusion attempt on channel A", "AB"},
    {21, "Repeated intrusion attempt on channel B", "AB"},
    {22, "Error during installation of the new configuration", ""},
    {24, "Cannot find cipher or sign keys created at reception of the first configuration", ""},
    {25, "A reset happened during installation of a new configuration", ""},
    {26, "Proxy not started (PXLB is unable to start a service)", ""},
    {51, "Unknown desc (SSL reception)", ""},
    {76, "Unknown desc (SSL emission)", ""},
    {77, "Public key not created", ""},
};

// Position matters here and in the TLS1 list: the index is the alarm number minus the first number
// of its range. The length of 12 must agree with the bound tested in CounterAlarmText.
const char* const kSsl3Alerts[12] = {"Close notify",       "Unexpected message",      "Bad record MAC",
                                     "Decompression failure", "Handshake failure",    "No certificate",
                                     "Bad certificate",    "Unsupported certificate", "Certificate revoked",
                                     "Certificate expired", "Certificate unknown",    "Illegal parameter"};
const char* const kTls1Alerts[12] = {"Decryption failed",  "Record overflow",       "Unknown CA",
                                     "Access denied",      "Decode error",          "Decrypt error",
                                     "Export restriction", "Protocol version",      "Insufficient security",
                                     "Internal error",     "User cancelled",        "No renegotiation"};

const char* const kGenericTexts[7] = {"Cold start",   "Warm start",           "Link down",        "Link up",
                                      "Authentication failure", "EGP neighbor loss", "Enterprise specific"};

// The text of a counters-form alarm, and the strings it carries; false for an unknown number.
bool CounterAlarmText(std::uint32_t number, std::string* text, std::string* strings) {
  for (const auto& a : kCounterAlarms) {
    if (a.number == number) {
      *text = a.text;
      *strings = a.strings;
      return true;
    }
  }
  struct Range {
    std::uint32_t first;
    const char* const* names;
    const char* suffix;
  };
  // For example, 45 falls in the range starting at 39, so index 6 gives "Export restriction (TLS1
  // reception)". The four ranges don't overlap, and 51 and 76, which lie just outside them, come
  // from the table above.
  const Range ranges[] = {{27, kSsl3Alerts, " (SSL3 reception)"},
                          {39, kTls1Alerts, " (TLS1 reception)"},
                          {52, kSsl3Alerts, " (SSL3 emission)"},
                          {64, kTls1Alerts, " (TLS1 emission)"}};
  for (const auto& r : ranges) {
    if (number >= r.first && number < r.first + 12) {
      *text = std::string(r.names[number - r.first]) + r.suffix;
      // These alarms carry no strings, so the event holds the display name alone.
      strings->clear();
      return true;
    }
  }
  return false;
}

std::string Decimal(std::int64_t v) { return std::to_string(v); }

// An integer binding in decimal, as its syntax gives it (signed INTEGER, unsigned counters).
std::int64_t IntegerValue(const CSnmpVbl& vbl, int i) {
  vbl.Integer(i);  // raises for another syntax
  return vbl.At(i).value.number;
}

// The first four bytes (fewer if shorter) of an octet-string binding, in dotted decimal.
std::string AddressValue(const CSnmpVbl& vbl, int i) {
  CBuffer b = vbl.Octets(i);
  std::ostringstream os;
  os << CDisplay_DotNotation(b.Data(), std::min<std::size_t>(b.Size(), 4));
  return os.str();
}

// "0x" and the four bytes of the 32-bit value in memory order (least significant first).
std::string HexValue(const CSnmpVbl& vbl, int i) {
  auto v = static_cast<std::uint32_t>(vbl.Integer(i));
  // Shifting fixes the byte order whatever the host's own: 0x01020304 is shown from the bytes 04
  // 03 02 01.
  unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::ostringstream os;
  os << "0x" << CDisplay_Memory(bytes, 4);
  return os.str();
}

void TrapEvent(std::uint16_t category, std::uint32_t eventId, const std::string& name,
               const std::vector<std::string>& strings) {
  // Slots without a string stay null, and strings past the fifth are dropped.
  const char* s[5] = {};
  for (std::size_t i = 0; i < strings.size() && i < 5; ++i) s[i] = strings[i].c_str();
  logevent(kEventSource, category, eventId, kEventWarning, name.c_str(), s[0], s[1], s[2], s[3], s[4]);
}

std::string UnexpectedAlarm(const std::string& name, std::uint32_t number) {
  RELAY_TRACE(Warning, "Unexpected alarm number " << number);
  // 0x63 is 99, above the highest number in the alarm tables (84) and just below the first generic
  // event, 0x80000064, so this identifier stays distinct from theirs.
  TrapEvent(kCategorySpecific, 0x80000063, name, {Decimal(number)});
  return "Alarm number " + Decimal(number);
}

std::string ScanSpecific(const std::string& name, const std::string& address, const CSnmpVbl& vbl,
                         std::uint32_t number) {
  int count = vbl.Count();
  if (count == 8 || count == 9) {
    // All the fields are decoded before the alarm number is looked up. One binding of the wrong
    // syntax therefore raises and loses the event, even for an alarm that uses none of them.
    std::string n = Decimal(IntegerValue(vbl, 3));
    std::string a1 = AddressValue(vbl, 4);
    std::string a2 = AddressValue(vbl, 5);
    std::string h1 = HexValue(vbl, 6);
    std::string h2 = HexValue(vbl, 7);
    // Binding 6 is read twice, as the first hex value and as the port; the alarm's letters decide
    // which reading is used.
    std::string p = Decimal(IntegerValue(vbl, 6));
    std::string text, fields;
    if (!CounterAlarmText(number, &text, &fields)) return UnexpectedAlarm(name, number);
    std::vector<std::string> strings;
    for (char c : fields) {
      switch (c) {
        case 'N': strings.push_back(n); break;
        case 'A': strings.push_back(a1); break;
        case 'B': strings.push_back(a2); break;
        case 'H': strings.push_back(h1); break;
        case 'I': strings.push_back(h2); break;
        case 'P': strings.push_back(p); break;
      }
    }
    TrapEvent(kCategorySpecific, 0x80000000u + number, name, strings);
    return text;
  }
  if (count == 4 || count == 5) {
    CBuffer b = vbl.Octets(3);
    // The explicit size keeps any zero byte in the text, which lets ForwardTrapToNBX detect and
    // refuse such a request.
    std::string t(reinterpret_cast<const char*>(b.Data()), b.Size());
    for (const auto& a : kTextAlarms) {
      if (a.number != number) continue;
      // The result is ignored on purpose of the flow below: the event and text are produced
      // whether or not the console was notified. The call can wait for the table's mutex, which
      // delays this trap's event.
      if (number == kTrapCikRequest || number == kTrapRegisterRequest) ForwardTrapToNBX(number, address, t);
      TrapEvent(kCategorySpecific, 0x80000000u + number, name, {t});
      return a.prefix + t + "\"";
    }
    return UnexpectedAlarm(name, number);
  }
  // Other counts, such as 6 or 7, match neither layout: no event is logged and the text is empty.
  RELAY_TRACE(Warning, "Specific Trap not in expected format");
  return {};
}

}  // namespace

std::string ScanTrap(const std::string& displayName, const std::string& address, const CSnmpVbl& vbl) {
  try {
    const std::vector<std::uint32_t>& id = vbl.OidValue(2);
    // An OID under 1.3.6.1.4 is a vendor's own; its last number is the alarm number, so one ending
    // in 80 is a Register request. The size test must come first, as a shorter OID has no fifth
    // number.
    if (id.size() >= 5 && id[4] == 4) return ScanSpecific(displayName, address, vbl, id.back());
    if (id.size() >= 10) {
      // The standard generic traps are 1.3.6.1.6.3.1.1.5.1 onwards, which puts their number at
      // index 9.
      std::uint32_t g = id[9];
      if (g >= 1 && g <= 7) {
        // Link down has g = 3, giving event 0x80000066 and the text at index 2.
        TrapEvent(kCategoryGeneric, 0x80000063u + g, displayName, {});
        return kGenericTexts[g - 1];
      }
      // Reported numbers count from 0, one below the OID's. Widening before the subtraction makes
      // g = 0 read "-1" instead of wrapping to a huge value.
      std::string type = Decimal(static_cast<std::int64_t>(g) - 1);
      RELAY_TRACE(Warning, "Unexpected generic type " << type);
      TrapEvent(kCategoryGeneric, 0x800000C7, displayName, {type});
      return "Type " + type;
    }
    RELAY_TRACE(Warning, "Cannot get the generic type");
    return {};
  } catch (const CExceptionPack& e) {
    RELAY_TRACE(Warning, "Catched ScanTrap exception " << e);
  } catch (...) {
    RELAY_TRACE(Warning, "Unexpected trap format (recover error while scanning trap)");
  }
  return {};
}
