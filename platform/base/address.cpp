// The address texts; the checked parsers scan as the C library's formats would, without its
// undefined overflow.
#include "platform/base/address.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <limits>

#include "platform/base/format.h"

namespace {

// One "%d" or "%x" conversion: blanks, a sign, digits (hexadecimal ones after an optional 0x).
// False when no digit follows.
bool scanNumber(const char*& p, bool hex, long long& out) {
  // Works on a copy, so the caller's position moves only when a number was read.
  const char* q = p;
  while (std::isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  auto isDigit = [hex](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0;
  };
  // The prefix is skipped only if a hexadecimal digit follows it. Otherwise "0xg" reads as the
  // number 0 and scanning stops at the x.
  if (hex && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && isDigit(q[2])) q += 2;
  if (!isDigit(*q)) return false;
  constexpr long long kCap = std::numeric_limits<int>::max();
  long long n = 0;
  for (; isDigit(*q); ++q) {
    const int d = std::isdigit(static_cast<unsigned char>(*q)) ? *q - '0' : (std::tolower(*q) - 'a' + 10);
    // Stops growing once past the cap but goes on consuming digits. The largest step, 2147483647 *
    // 16 + 15, is far below the limit of long long.
    if (n <= kCap) n = n * (hex ? 16 : 10) + d;
  }
  if (n > kCap) n = kCap + 1;  // any value out of range stays out of range
  out = negative ? -n : n;
  p = q;
  return true;
}

// Scans `count` numbers separated by `sep`, then anything but blanks as one more field. Returns the
// number of fields read.
int scanFields(const std::string& text, char sep, bool hex, long long* numbers, int count) {
  const char* p = text.c_str();
  int fields = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      // The separator must follow the digits directly, while blanks after it are taken by
      // scanNumber: "1. 2.3.4" passes and "1 .2.3.4" ends after one field.
      if (*p != sep) return fields;
      ++p;
    }
    if (!scanNumber(p, hex, numbers[i])) return fields;
    ++fields;
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  return *p ? fields + 1 : fields;
}

}  // namespace

// Returns 0 for a good address, 1 for an empty text and 2 for a malformed one. Both outputs are
// written in each case.
int ParseIpAddressText(const std::string& text, std::string& padded, std::uint32_t& value) {
  long long n[4] = {0, 0, 0, 0};
  int code = 0;
  if (text.empty()) {
    code = 1;
  } else if (scanFields(text, '.', false, n, 4) != 4) {
    code = 2;
  } else {
    for (long long v : n)
      if (v < 0 || v > 255) code = 2;
    if (code) n[0] = n[1] = n[2] = n[3] = 0;
  }
  // Room for four ints of up to 11 characters, three dots and the NUL, 48 in all.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%03d.%03d.%03d.%03d", static_cast<int>(n[0]), static_cast<int>(n[1]),
                static_cast<int>(n[2]), static_cast<int>(n[3]));
  padded = buf;
  value = static_cast<std::uint32_t>(n[0]) * 0x1000000u + static_cast<std::uint32_t>(n[1]) * 0x10000u +
          static_cast<std::uint32_t>(n[2]) * 0x100u + static_cast<std::uint32_t>(n[3]);
  return code;
}

// Turns the code round, 1 for valid and 0 for not; `value` is written either way.
int IsValidIpAddressText(const std::string& text, std::uint32_t& value) {
  std::string padded;
  return ParseIpAddressText(text, padded, value) == 0 ? 1 : 0;
}

int ParseMacAddressText(const std::string& text, std::uint64_t& value) {
  long long n[6] = {0, 0, 0, 0, 0, 0};
  int code = 0;
  if (text.empty()) {
    code = 1;
  } else if (scanFields(text, ':', true, n, 6) != 6) {
    code = 2;
  } else {
    // "%x" reads an unsigned number: a sign only negates it.
    for (long long& v : n) {
      // "-1" becomes 4294967295 and fails the range test below, while "-0" stays 0 and passes.
      if (v < 0) v = static_cast<long long>(static_cast<unsigned>(v));
      if (v > 0xFF) code = 2;
    }
    if (code)
      for (long long& v : n) v = 0;
  }
  value = 0;
  // The first group lands in bits 40 to 47, so 00:00:00:00:01:02 gives 0x0102, or 258.
  for (int i = 0; i < 6; ++i) value += static_cast<std::uint64_t>(n[i]) << (8 * (5 - i));
  return code;
}

int IsValidMacAddressText(const std::string& text, std::uint64_t& value) {
  return ParseMacAddressText(text, value) == 0 ? 1 : 0;
}

std::string FormatMacAddress(std::uint64_t value) {
  char buf[32];
  // The top 16 bits of the value lie outside the six groups and are dropped.
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(value >> 40 & 0xFF),
                static_cast<unsigned>(value >> 32 & 0xFF), static_cast<unsigned>(value >> 24 & 0xFF),
                static_cast<unsigned>(value >> 16 & 0xFF), static_cast<unsigned>(value >> 8 & 0xFF),
                static_cast<unsigned>(value & 0xFF));
  return buf;
}

// Dotted decimal ("%d" each, or "%03d" when padded), written in place: at most 15 characters.
std::string FormatIpAddress(std::uint32_t a, bool padded) {
  // Holds no NUL; the length is handed to the string constructor instead.
  char buf[16];
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned b = (a >> shift) & 0xFF;
    if (shift != 24) *p++ = '.';
    if (padded || b >= 100) *p++ = static_cast<char>('0' + b / 100);
    // The remainder isolates the middle digit: for 105, 105 / 10 is 10 and its last digit is 0.
    // Unpadded, 7 skips both lines above the last and gives "7".
    if (padded || b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
    *p++ = static_cast<char>('0' + b % 10);
  }
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

std::uint32_t ParseIpAddress(const std::string& text) {
  constexpr std::uint32_t kError = 0xFFFFFFFFu;
  if (text.empty()) return 0;
  const char* p = text.c_str();
  std::uint32_t value = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (*p != '.') return kError;
      ++p;
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return kError;
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // Growth stops past 255, at 2559 at most, so a long run of digits cannot overflow and is
      // still refused below.
      if (n <= 255) n = n * 10 + (*p - '0');
      ++p;
    }
    // A minus sign is tolerated before zero only.
    if (negative && n != 0) return kError;
    if (n > 255) return kError;
    value = (value << 8) | static_cast<std::uint32_t>(n);
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  return *p ? kError : value;
}

std::string StripAddressZeros(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string group = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::size_t zeros = 0;
    while (zeros + 1 < group.size() && group[zeros] == '0') ++zeros;
    out += group.substr(zeros);
    if (dot == std::string::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

// inet_addr reads a group with a leading zero as octal, so "010" would mean 8 and the zeros have
// to go first. Its result is in network order, hence ntohl.
std::uint32_t ParsePaddedIpAddress(const std::string& text) {
  in_addr_t a = ::inet_addr(StripAddressZeros(text).c_str());
  return a == INADDR_NONE ? 0xFFFFFFFFu : ntohl(a);
}
