/*
 * Fills the string table that the sheets' apply steps draw their refusals and warnings from. One
 * function hands the whole table to the UI string registry under kSheetsCoreStrings, and the apply
 * code then names a message by that table and an id. The registration has to come before the first
 * such message is shown.
 */
#include "sheets/corestrings.h"

#include <mutex>

#include "platform/ui/strings.h"

// May be called repeatedly and from several threads: the first call registers, a concurrent one
// waits for it to finish, and later ones return at once. If the registration throws, the flag
// stays unset and the next call tries again.
void RegisterSheetsCoreStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A text with %1 needs its caller to pass one argument, as CheckDeviceRight passes the user's
    // login; the root device limit is also an argument, so its text holds no number. The mask text
    // here is separate from IDS_INVALID_MASK of the console strings, which the device apply shows,
    // so changing one leaves the other as it is.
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
         {IDS_SHEETS_MORL_PLUS_IN_DES3, "Device \"%1\" is in a DES3 domain and must not be full AES optimized."},
         // The server roles.
         {IDS_SHEETS_INVALID_OCSP_PORT, "Invalid OCSP server port number"},
         {IDS_SHEETS_DOMAIN_RIGHT, "User \"%1\" is not allowed to modify domain properties."},
         {IDS_SHEETS_UPDATE_NEEDS_FORWARD,
          "Security policy must be set to \"Forward\" when domain type is \"Software Update\"."},
         {IDS_SHEETS_OCSP_NEEDS_FORWARD, "Security policy must be set to \"Forward\" when domain type is \"OCSP\"."},
         {IDS_SHEETS_IKE_NEEDS_TUNNEL_AES,
          "Security policy must be set to \"Tunnel AES\" when \"SAs generation by IKE\" option is selected."},
         {IDS_SHEETS_IKE_NEEDS_ALL_IP,
          "\"All IP protocols securization\" option must be selected when \"SAs generation by IKE\" option is "
          "selected."},
         {IDS_SHEETS_TOO_MANY_ROOT_DEVICES, "Too many root devices.\nThe maximum number allowed is %1."},
         {IDS_SHEETS_FORWARD_WITHOUT_ALL_IP,
          "\"All IP protocols securization\" option cannot be selected when security policy is set to \"Forward\"."},
         {IDS_SHEETS_FULL_DR_NEEDS_IKE,
          "When \"Full IPsec DR\" mode is activated, \"SAs generation by IKE\" option must be selected for a "
          "domain with a type different from \"Software Update\"."},
         {IDS_SHEETS_FULL_DR_NEEDS_TUNNEL_AES,
          "When \"Full IPsec DR\" mode is activated, Security policy must be set to \"Tunnel AES\" for a domain "
          "with a type different from \"Software Update\"."},
         {IDS_SHEETS_SYSTEM_RIGHT, "User \"%1\" is not allowed to modify system properties."},
         {IDS_SHEETS_SUBNET_RIGHT, "User \"%1\" is not allowed to modify subnet properties."},
         {IDS_SHEETS_SYSTEM_ADDRESS_RIGHT, "User \"%1\" is not allowed to modify system IP address or mask."},
         {IDS_SHEETS_SUBNET_ADDRESS_RIGHT, "User \"%1\" is not allowed to modify subnet IP address or mask."},
         {IDS_SHEETS_INVALID_MASK, "Please enter a valid mask."}});
  });
}
