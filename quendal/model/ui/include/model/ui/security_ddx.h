#pragma once
// Data exchanges of the security-level combo box and the feature check boxes.
#include <cstdint>

namespace nbx::ui {
class DataExchange;
}

// The combo lists Tunnel AES, Tunnel DES3, Transport AES, Transport DES3, Forward.
void DDX_SecurityLevelCombo(nbx::ui::DataExchange& dx, int id, std::uint16_t& level);
// Towards the controls only: the check boxes firstId .. firstId + 4 show the bits 0x40, 0x20, 0x10,
// 0x8 and 0x1.
void DDX_SecurityFeatureChecks(nbx::ui::DataExchange& dx, int firstId, std::uint32_t features);
// Towards the control only: the check box state (0 unchecked, 1 checked, 2 indeterminate).
void DDX_CheckFromWord(nbx::ui::DataExchange& dx, int id, std::uint16_t value);
