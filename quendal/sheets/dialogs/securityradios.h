#pragma once
// The five security level radios of the system and domain sheets: Tunnel AES, Tunnel DES3,
// Transport AES, Transport DES3, Forward, each enabled by its bit of the allowed-types mask.
#include <cstdint>

namespace nbx::ui {
class Dialog;
class DataExchange;
}  // namespace nbx::ui

inline constexpr std::uint16_t kRadioLevels[5] = {7, 6, 5, 4, 1};
inline constexpr std::uint16_t kRadioBits[5] = {0x40, 0x20, 0x10, 0x08, 0x01};

// The radio of a level: Forward 4, Transport DES3 3, Transport AES 2, Tunnel DES3 1, any other 0.
int SecurityRadioIndex(std::uint16_t level);
// Loading enables each radio by its bit; both directions exchange the checked radio with `level`.
void DDX_SecurityRadios(nbx::ui::DataExchange& dx, const int (&ids)[5], std::uint16_t allowed, std::uint16_t& level);
