/*
 * Builds text from printf-style formats and from numbered message patterns, with the variadic and
 * initializer-list forms handing over to one worker each.
 */
#include "platform/base/format.h"

#include <cstdio>
#include <vector>

namespace nbx {

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // Measuring consumes the copy, leaving ap unread for the second pass that a text of 256 bytes or
  // more needs.
  va_copy(copy, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  // The extra byte holds the terminator vsnprintf writes; the resize below drops it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

std::string insertArgs(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return insertArgs(pattern, std::vector<std::string>(args.begin(), args.end()));
}

std::string insertArgs(std::string_view pattern, const std::vector<std::string>& a) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      // "%1" gives index 0. Inserted text is not scanned again, so a "%2" inside an argument stays
      // literal.
      std::size_t k = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (k < a.size()) {
        out += a[k];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace nbx
