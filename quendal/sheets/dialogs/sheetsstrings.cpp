// The sheets library's string table.
#include "sheetsstrings.h"

#include <mutex>

#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "sheets/resource.h"

// Makes the texts of the sheets library available under the module name kSheetsStrings. The
// function may be called as often as needed: ShowSheetMessage() calls it before each lookup, and
// the SheetsText alias takes it as a template argument next to the module name, so callers need no
// separate start-up step. The first call does the registration and later ones return without
// touching the table.
void RegisterSheetsStrings() {
  // The flag is local and static, so all callers in the process share one flag and it keeps its
  // state between calls. An ordinary local flag would be new on each call and the table would be
  // registered again each time.
  static std::once_flag once;
  // With call_once, a thread that arrives during the first registration waits until it has
  // finished, so nobody returns from here before the table is in place. If the registration
  // throws, the flag stays unset and the next call tries again. The lambda must not lead back into
  // RegisterSheetsStrings(), because the nested call would wait for itself.
  std::call_once(once, [] {
    // Each entry pairs an id from sheets/resource.h with its text. %1 and %2 are places for
    // arguments, which the caller passes in that order: the object caption gets a type name and
    // then an object name, so "Host" and "alpha" give Host "alpha" Properties. When a text gains
    // or loses a placeholder, the calls that use its id have to change with it. Long texts are
    // split into adjacent literals, which the language joins without a separator, so the space at
    // the end of the first piece has to stay. Some ids share the same wording but remain separate
    // entries.
    nbx::ui::registerStrings(
        kSheetsStrings,
        {{IDS_SHEETS_CLIENT_GROUP_REMOVED, "Client group and key successfully removed."},
         {IDS_SHEETS_ALL_CLIENT_GROUPS_REMOVED, "All client groups and keys successfully removed."},
         {IDS_SHEETS_COLUMN_CLIENT, "Client"},
         {IDS_SHEETS_COLUMN_PASSWORD, "Password"},
         {IDS_SHEETS_INVALID_CLIENT_GROUP, "Please enter a valid client group name."},
         {IDS_SHEETS_CONFIRM_REMOVE_CLIENT_GROUP,
          "Do you really want to remove client group \"%1\" from configuration and delete its Kbg key from "
          "cryptographic card?"},
         {IDS_SHEETS_JXB_CAPTION, "JXB \"%1\" Properties"},
         {IDS_SHEETS_OBJECT_CAPTION, "%1 \"%2\" Properties"},
         {IDS_SHEETS_ADVANCED, "Advanced..."},
         {IDS_SHEETS_ROUTER_MODE, "Router Mode"},
         {IDS_SHEETS_PROMISCUOUS_MODE, "Promiscous Mode"},
         {IDS_SHEETS_NOT_REGISTERED, "Not registered"},
         {IDS_SHEETS_VRRP_PROMISCUOUS, "Cannot configure promiscous mode for a device belonging to a Vrrp group."},
         {IDS_SHEETS_VRRP_OWN_VIRTUAL,
          "The device has the same Virtual A or B address in a Vrrp group. Specify a different address."},
         {IDS_SHEETS_VRRP_MEMBER_ADDRESS,
          "A device in the Vrrp group has the same A (B) address. Specify another address."},
         {IDS_SHEETS_VLAN_COLUMN_NUMBER, "Num"},
         {IDS_SHEETS_VLAN_COLUMN_ADDRESS, "Address"},
         {IDS_SHEETS_VLAN_COLUMN_MASK, "Sub-network mask"},
         {IDS_SHEETS_VLAN_FULL, "The maximum number of VLan is reached for this equipement."},
         {IDS_SHEETS_VLAN_NUMBER_USED, "The VLan number %1 is already defined for this equipment."},
         {IDS_SHEETS_VLAN_ADDRESS_USED, "VLan address IP=%1 mask=%2 is already defined for this equipement."},
         {IDS_SHEETS_VLAN_NUMBER_TOO_HIGH, "The VLAN number must be inferior to %1."},
         {IDS_SHEETS_POLICY_DROP, "Drop"},
         {IDS_SHEETS_POLICY_FORWARD, "Forward"},
         {IDS_SHEETS_POLICY_MANUAL, "Manual"},
         {IDS_SHEETS_POLICY_AUTOMATIC, "Automatic"},
         {IDS_SHEETS_POLICY_DONT_VERIFY, "Don't verify"},
         {IDS_SHEETS_POLICY_VERIFY, "Verify"},
         {IDS_SHEETS_SELECT_XYU, "Please select a value from the list."},
         {IDS_SHEETS_SELECT_Z, "Please select a value from the list."},
         {IDS_SHEETS_SELECT_S, "Please select a value from the list."},
         {IDS_SHEETS_CLIENT_GROUP_NOT_FOUND, "Cannot find specified client group in configuration."},
         // The device reads and the search.
         {IDS_SHEETS_PORT_NUMBER, "Port number"},
         {IDS_SHEETS_INFORMATION_ERROR, "Cannot retrieve device information."},
         {IDS_SHEETS_LOCAL_CRYPTO_ERROR, "Local cryptography error."},
         {IDS_SHEETS_STATISTICS_ERROR, "Cannot retrieve device statistics."},
         {IDS_SHEETS_STATISTICS, "Statistics"},
         {IDS_SHEETS_COLUMN_DATE, "Date"},
         {IDS_SHEETS_COLUMN_TIME, "Time"},
         {IDS_SHEETS_RESET_ERROR, "Cannot reset device statistics."},
         {IDS_SHEETS_RESET_NOT_SUPPORTED, "Device \"%1\" version does not support Statistics Reset."},
         {IDS_SHEETS_COLUMN_REASON, "Reason"},
         {IDS_SHEETS_ROUTE_DESTINATION, "Destination"},
         {IDS_SHEETS_ROUTE_GATEWAY, "Gateway"},
         {IDS_SHEETS_ROUTE_NETMASK, "Netmask"},
         {IDS_SHEETS_ROUTE_INTERFACE, "Interface"},
         {IDS_SHEETS_ROUTING_TABLE, "Routing table"},
         {IDS_SHEETS_ROUTE_COUNT_ERROR, "An SNMP error occured while reading number of routes."},
         {IDS_SHEETS_ROUTES_ERROR, "An SNMP error occured while reading routes."},
         {IDS_SHEETS_NO_MATCH, "No matching item in configuration."},
         {IDS_SHEETS_NO_MORE_MATCH, "No more matching item in configuration."},
         {IDS_SHEETS_ENTER_NAME, "Please enter a name."},
         {IDS_SHEETS_ENTER_SERIAL, "Please enter a serial number."},
         {IDS_SHEETS_CONFIRM_REMOVE_ALL_CLIENT_GROUPS,
          "Do you really want to remove all client groups from configuration\nand delete all their Kbg keys from "
          "cryptographic card?"},
         // The new device dialog and the installation smart card dialog.
         {IDS_NEWZ_CAPTION_ZEPH2, "New ZEPH2"},
         {IDS_NEWZ_CAPTION_ZEPH3, "New ZEPH3"},
         {IDS_NEWZ_CAPTION_MORL, "New MORL"},
         {IDS_NEWZ_CAPTION_MORL2, "New MORL2"},
         {IDS_NEWZ_CAPTION_MORL3, "New MORL3"},
         {IDS_NEWZ_ENTER_NAME, "Please enter a name."},
         {IDS_NEWZ_AB_SAME_SUBNET, "Not allowed A,B addresses in the same sub-network."},
         {IDS_NEWZ_SECURIZED_NO_CARD, "A %1 in a secure administration configuration must not be installed by %2."},
         {IDS_NEWZ_SMART_CARD, "smart card"},
         {IDS_NEWZ_FOLLOW_READER,
          "Follow instructions on smart card reader to\ncreate installation card.\nClick OK when operation is completed."},
         {IDS_NEWZ_CARD_FAILED, "An error occured while generating smart card (error %1).\nCard not generated."},
         {IDS_NEWS_NEW_YRT, "New YRT"},
         {IDS_NEWS_ENTER_ADDRESS, "Please enter an address."},
         {IDS_NEWS_ENTER_MASK, "Please enter a mask."},
         {IDS_NEWS_INVALID_MASK, "Please enter a valid mask."},
         {IDS_MGR_YRT_NETWORK, "YRT network parameters"},
         {IDS_MGR_SUB_RIGHT, "User \"%1\" is not allowed to modify sub-manager properties."},
         {IDS_MGR_YRT_RIGHT, "User \"%1\" is not allowed to modify YRT properties."},
         {IDS_MGR_ROOT_RIGHT, "User \"%1\" is not allowed to modify manager properties."},
         {IDS_MGR_SUB_ADDRESS_RIGHT, "User \"%1\" is not allowed to modify sub-manager IP address."},
         {IDS_MGR_YRT_ADDRESS_RIGHT, "User \"%1\" is not allowed to modify YRT IP address."},
         {IDS_MGR_ROOT_ADDRESS_RIGHT, "User \"%1\" is not allowed to modify manager IP address."},
         {IDS_QUIL_RIGHT, "User \"%1\" is not allowed to modify QULC properties."},
         {IDS_FILTERS_CAPTION, "Filters"},
         {IDS_FILTERS_READ_ONLY, "User \"%1\" is not allowed to modify filters."},
         // The server roles.
         {IDS_SHEETS_NO_ROLE, "At least one role must be selected."},
         {IDS_SHEETS_NO_SELECTED_SERVER, "No selected server for this domain."},
         {IDS_SHEETS_OCSP_STRICT, "Strict"},
         {IDS_SHEETS_OCSP_BACKUP_CRL, "Backup CRL"},
         {IDS_SHEETS_ADVANCED_CAPTION, "%1 \"%2\" Advanced Properties"}});
  });
}

