/*
 * Moves IP addresses between dialog fields and 32-bit values, with blank text and 0 standing for
 * each other, and gives device names as strings.
 */
#include "addressfields.h"

#include "app/addressddx.h"
#include "app/helpers.h"
#include "model/zephdevice.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"

namespace nbx::network {

bool ReadAddressField(nbx::ui::Dialog& dialog, int id, std::uint32_t& value) {
  if (nbx::text::trim(dialog.GetDlgItemText(id)).empty()) {
    value = 0;
    return true;
  }
  // The exchange reports a bad address by throwing, which becomes a false return here.
  nbx::ui::DataExchange dx(&dialog, true);
  try {
    DDX_IpAddress(dx, id, value, kIpIsAddress);
  } catch (const nbx::ui::DataExchangeFailure&) {
    return false;
  }
  return true;
}

void WriteAddressField(nbx::ui::Dialog& dialog, int id, std::uint32_t value) {
  dialog.SetDlgItemText(id, value ? FormatIpAddress(value) : std::string());
}

std::string DeviceName(const CZephDevice* device) { return device && device->GetName() ? device->GetName() : ""; }

}  // namespace nbx::network
