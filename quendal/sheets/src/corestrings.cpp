#include "sheets/corestrings.h"

#include <mutex>

#include "platform/ui/strings.h"

void RegisterSheetsCoreStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    nbx::ui::registerStrings(
        kSheetsCoreStrings,
        {{IDS_SHEETS_DEVICE_RIGHT, "User \"%1\" is not allowed to modify device properties."},
         {IDS_SHEETS_FRONT_END_PROMISCUOUS,
          "Promiscuous mode (identical A and B addresses) not allowed for a front end device."},
         {IDS_SHEETS_REGENERATE_SMART_CARD,
          "Device IP admin address or mask have been changed;\nthe device install smart card must be re-generated."},
         {IDS_SHEETS_ROUTER_MODE_CHANGED,
          "      Router/Promiscuous mode has changed.\nDevice will reboot after configuration is updated."},
         {IDS_SHEETS_OPTIMIZATION_CHANGED,
          "        AES/DES3 optimization has changed.\nDevice will reboot after configuration is updated.\n\nCAUTION: "
          "Any action on device before automatic reboot is completed may result in severe device corruption!\n\n"},
         {IDS_SHEETS_DES3_IN_AES, "Device %1 is in a AES domain and must not be DES3 optimized."},
         {IDS_SHEETS_MORL_PLUS_IN_DES3, "Device \"%1\" is in a DES3 domain and must not be full AES optimized."}});
  });
}
