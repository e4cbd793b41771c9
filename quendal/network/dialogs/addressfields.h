#pragma once
// The address fields of the network dialogs: dotted IPv4 text in an edit, blank standing for 0.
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
