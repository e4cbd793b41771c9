/*
 * Converts text between the program's UTF-8 and the form used in scripts, where each Windows-1252
 * byte stands as the character of the same number. Pure ASCII text passes unchanged both ways.
 */
#include "codepage.h"

#include "platform/base/text.h"

namespace nbx::scripts {

bool IsAsciiText(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string ToScriptCharacters(std::string_view utf8) {
  if (IsAsciiText(utf8)) return std::string(utf8);
  const std::string ansi = text::toAnsi(utf8);
  std::string out;
  out.reserve(ansi.size());
  for (unsigned char c : ansi) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two-byte UTF-8 of the byte's number: the euro sign, 0x80 in Windows-1252, becomes C2 80,
      // and 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string FromScriptCharacters(std::string_view utf8) {
  // U+0080 to U+009F all begin with C2 in UTF-8, so a text without that byte needs no rebuilding.
  if (utf8.find('\xC2') == std::string_view::npos) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // A two-byte sequence C2 80..C2 9F is one of the C1 characters.
    if (c == 0xC2 && i + 1 < utf8.size()) {
      const auto d = static_cast<unsigned char>(utf8[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        const char byte = static_cast<char>(d);
        out += text::fromAnsi(std::string_view(&byte, 1));
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace nbx::scripts
