#pragma once
// The display text of a security type code (0 Drop to 8 Tunnel; "Unknown" for any other).
#include <cstdint>
#include <string>

std::string GetSecurityTypeText(std::int32_t code);
