#pragma once
// Stands in for the ANSI/UTF-16 text handling of the original platform: texts are UTF-8
// std::string inside; Windows-1252 (the ANSI code page) is converted only at stored formats.
#include <cstdint>
#include <string>
#include <string_view>

namespace nbx::text {

// Windows-1252 bytes to UTF-8. Every byte value maps to a code point and back again:
// the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081... as
// the system conversion does.
std::string fromAnsi(std::string_view ansi);

// UTF-8 to Windows-1252; a character the code page cannot hold becomes '?'. Invalid UTF-8 bytes
// also become '?'.
std::string toAnsi(std::string_view utf8);

// UTF-16 (little-endian code units) to UTF-8, and back.
std::string fromUtf16(std::u16string_view utf16);
std::u16string toUtf16(std::string_view utf8);

// UTF-16 text read from a stored file, converted to the ANSI code page and back to UTF-8:
// what Windows-1252 cannot hold is lost as '?', as the system's own conversion loses it.
std::string utf16ThroughAnsi(std::u16string_view utf16);

// ASCII-only case helpers (the system compares names without regard to ASCII case).
std::string toUpperAscii(std::string_view s);
std::string toLowerAscii(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);

std::string trim(std::string_view s);

}  // namespace nbx::text
