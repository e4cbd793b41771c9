#pragma once
// Stands in for CString::Format and the "%1".."%9" message insertion of the original platform.
#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace nbx {

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);

// Replaces "%1".."%9" by the matching argument text; every other character is copied unchanged
// (a "%" not followed by 1..9, or one whose argument is missing, stays as it is).
std::string insertArgs(std::string_view pattern, std::initializer_list<std::string_view> args);
std::string insertArgs(std::string_view pattern, const std::vector<std::string>& args);

}  // namespace nbx
