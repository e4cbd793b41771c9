#pragma once
// Trace printers: each object writes one thing into a text stream.
#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "kelvet/buffer.h"

// A window message by the name of the trace table ("WM_USER_REQUEST", ...), or its number.
class KELVET_API CDisplay_WindowMessage {
 public:
  explicit CDisplay_WindowMessage(unsigned message) : m_message(message) {}
  unsigned m_message;
};
KELVET_API const char* WindowMessageName(unsigned message);  // null when the table has none

// The system's text of the last error (or of the given code).
class KELVET_API CLastError {
 public:
  CLastError();
  explicit CLastError(std::uint32_t code) : m_code(code) {}
  std::uint32_t m_code;
};

// Bytes in hexadecimal: two lower-case digits each, a blank after every fourth byte.
class KELVET_API CDisplay_Memory {
 public:
  CDisplay_Memory(const void* data, std::size_t length) : m_data(data), m_length(length) {}
  const void* m_data;
  std::size_t m_length;
};

// Bytes in decimal separated by dots (an IPv4 address from its four bytes).
class KELVET_API CDisplay_DotNotation {
 public:
  CDisplay_DotNotation(const void* data, std::size_t length) : m_data(data), m_length(length) {}
  const void* m_data;
  std::size_t m_length;
};

// A report code by name.
class KELVET_API CDisplay_EReportCode {
 public:
  explicit CDisplay_EReportCode(int code) : m_code(code) {}
  int m_code;
};

KELVET_API std::ostream& operator<<(std::ostream& os, const CDisplay_WindowMessage& d);
KELVET_API std::ostream& operator<<(std::ostream& os, const CLastError& d);
KELVET_API std::ostream& operator<<(std::ostream& os, const CDisplay_Memory& d);
KELVET_API std::ostream& operator<<(std::ostream& os, const CDisplay_DotNotation& d);
KELVET_API std::ostream& operator<<(std::ostream& os, const CDisplay_EReportCode& d);
