/*
 * Turns window messages, system errors, memory and report codes into text for streams. Small
 * display objects hold the value, and the operators format it when it is written.
 */
#include "kelvet/display.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string>

#include "kelvet/report.h"
#if __has_include("platform/win/win.h")  // the relay may build without it
#include "kelvet/winapi.h"
// Selects the source of the error code and of its text together, so that a code from errno is not
// looked up as a Windows error.
#define KELVET_HAVE_WIN 1
#endif

// Gives null for an unknown number, which the operator below then prints in decimal. For the SNMP
// messages just the base number is named: slot 5's 1229 prints as a number.
const char* WindowMessageName(unsigned message) {
  switch (message) {
    case 1124: return "WM_USER_REQUEST";
    case 1134: return "WM_USER_ENABLE_TRAP";
    case 1135: return "WM_USER_DISABLE_TRAP";
    case 1136: return "WM_USER_STOP";
    case 1144: return "WM_USER_SNMPTRAP";
    case 1154: return "WM_USER_SERVICE_CONTROL";
    case 1224: return "WM_USER_SNMP";
    case 0x0000: return "WM_NULL";
    case 0x0001: return "WM_CREATE";
    case 0x0002: return "WM_DESTROY";
    case 0x0003: return "WM_MOVE";
    case 0x0005: return "WM_SIZE";
    case 0x0006: return "WM_ACTIVATE";
    case 0x0007: return "WM_SETFOCUS";
    case 0x0008: return "WM_KILLFOCUS";
    case 0x000F: return "WM_PAINT";
    case 0x0010: return "WM_CLOSE";
    case 0x0011: return "WM_QUERYENDSESSION";
    case 0x0012: return "WM_QUIT";
    case 0x0016: return "WM_ENDSESSION";
    case 0x0018: return "WM_SHOWWINDOW";
    case 0x001A: return "WM_SETTINGCHANGE";
    case 0x0024: return "WM_GETMINMAXINFO";
    case 0x0046: return "WM_WINDOWPOSCHANGING";
    case 0x0047: return "WM_WINDOWPOSCHANGED";
    case 0x0081: return "WM_NCCREATE";
    case 0x0082: return "WM_NCDESTROY";
    case 0x0083: return "WM_NCCALCSIZE";
    case 0x0113: return "WM_TIMER";
    case 0x0218: return "WM_POWERBROADCAST";
    default: return nullptr;
  }
}

#ifdef KELVET_HAVE_WIN
CLastError::CLastError() : m_code(nbx::win::GetLastError()) {}
#else
// The code is captured at construction, so later calls that change errno do not alter what is
// printed.
CLastError::CLastError() : m_code(static_cast<std::uint32_t>(errno)) {}
#endif

std::ostream& operator<<(std::ostream& os, const CDisplay_WindowMessage& d) {
  if (const char* n = WindowMessageName(d.m_message)) return os << n;
  return os << d.m_message;
}

std::ostream& operator<<(std::ostream& os, const CLastError& d) {
#ifdef KELVET_HAVE_WIN
  return os << nbx::win::ErrorText(d.m_code);
#else
  return os << std::strerror(static_cast<int>(d.m_code));
#endif
}

// The texts are made whole and written at once.
std::ostream& operator<<(std::ostream& os, const CDisplay_Memory& d) {
  static const char hex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(d.m_data);
  std::string text;
  // Two digits a byte and a space after every fourth: 8 bytes take 16 + 2 = 18 characters, the
  // last one a space.
  text.reserve(d.m_length * 2 + d.m_length / 4);
  for (std::size_t i = 0; i < d.m_length; ++i) {
    text += hex[p[i] >> 4];
    text += hex[p[i] & 15];
    if (i % 4 == 3) text += ' ';
  }
  return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& os, const CDisplay_DotNotation& d) {
  const auto* p = static_cast<const unsigned char*>(d.m_data);
  std::string text;
  text.reserve(d.m_length * 4);
  char digits[4];
  for (std::size_t i = 0; i < d.m_length; ++i) {
    if (i) text += '.';
    // A byte has at most three digits, so four characters suffice and the conversion cannot fail;
    // r.ptr marks the end, as no terminator is written. Bytes C0 A8 00 01 give 192.168.0.1.
    auto r = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(p[i]));
    text.append(digits, r.ptr);
  }
  return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& os, const CDisplay_EReportCode& d) { return os << ReportCodeName(d.m_code); }
