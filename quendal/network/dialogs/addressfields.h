#pragma once
// The address fields of the network dialogs (IP address controls, or edits of dotted text): blank
// stands for 0.
#include <cstdint>
#include <string>

class CZephDevice;

namespace nbx::ui {
class Dialog;
}

namespace nbx::network {

// The field's address (0 when blank); false after the invalid address message, the focus on it.
bool ReadAddressField(nbx::ui::Dialog& dialog, int id, std::uint32_t& value);
// Shows the address; 0 shows a blank field.
void WriteAddressField(nbx::ui::Dialog& dialog, int id, std::uint32_t value);
// The device's name; empty for none.
std::string DeviceName(const CZephDevice* device);

}  // namespace nbx::network
