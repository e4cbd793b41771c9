/*
 * Supplies the English texts behind the network module's message, title and column ids, handed to
 * the ui layer as one table under kNetworkStrings. Code in the module names a text by its id and
 * passes the values for its numbered placeholders, as the VRRP and SNAT code does. Registration
 * completes at most once however often it is requested, and it has to come before the first lookup
 * of a text.
 */
#include "network/resource.h"

#include <mutex>

namespace nbx::network {

// Can be called from several places and threads: the first call fills the table and later ones
// return without touching it. A caller arriving while the first is still registering waits for it,
// so the table is in place whenever a call returns normally.
void RegisterNetworkStrings() {
  // Static so that the calls share one flag; an ordinary local would be new on each call and the
  // table would be registered again.
  static std::once_flag once;
  // If the registration throws, the exception reaches the caller and the flag stays unset, so a
  // later call tries again.
  std::call_once(once, [] {
    // Placeholder numbers must match the order of the caller's values: IDS_SNAT_DSCP_RANGE
    // receives "DSCP", the minimum and the maximum as %1, %2 and %3. Column texts hold titles
    // separated by newlines: nine in IDS_EDIT_COLUMNS, which also ends with one, ten in
    // IDS_QOS_COLUMNS and four in IDS_GROUPS_COLUMNS, which do not. Adjacent literals are joined
    // with nothing between them, so a blank at the end of a piece belongs to the text.
    // IDS_VLANS_DROPPED spells out the 16 that VrrpVirtualInterface::kVlans sets for the code, so
    // the two must change together.
    ui::registerStrings(kNetworkStrings, {
        {IDS_PLAINTEXT, "plaintext"},
        {IDS_CIPHERTEXT, "ciphertext"},
        {IDS_EDIT_COLUMNS,
         "Type\nID\nAddress\nMask\n1st device interface\n2nd device interface\n3rd device interface\n4th device "
         "interface\nVLANs\n"},
        {IDS_ONE_DEVICE_GROUP, "One device only VRRP group forbidden"},
        {IDS_CONFIRM_GROUP_DESTRUCTION, "Please confirm VRRP group destruction."},
        {IDS_GROUP_SHOULD_BE_EDITED, "Modified group should be edited."},
        {IDS_ADDRESS_USED_TWICE, "Address %1 used twice."},
        {IDS_PORT_USED_TWICE, "Halvex port %1 used twice."},
        {IDS_TYPE_A_MISSING, "Type A virtual interface missing."},
        {IDS_TYPE_B_MISSING, "Type B virtual interface missing."},
        {IDS_PORT_MISSING, "Port %1 doesnt exist."},
        {IDS_PORT_TYPE_ERROR, "Port %1 type error."},
        {IDS_TWO_INTERFACES_ONLY, "Only 2 virtual interfaces VRRP group."},
        {IDS_ID_VALUE_ERROR, "ID value error : %1."},
        {IDS_NO_VPN_DEVICES, "No VPN Devices"},
        {IDS_LOCAL_CRYPTOGRAPHY_ERROR, "Local cryptography error."},
        {IDS_NO_LOCAL_MANAGER, "No Manager object defined in topology with '%1' workstation address ."},
        {IDS_FIELD_EMPTY, "Field \"%1\" cannot be empty."},
        {IDS_ALL_HALVEX_DEVICES, "All Halvex devices"},
        {IDS_CANCEL, "Cancel"},
        {IDS_SNAT_READ_FAILED, "An SNMP error occured while reading the current configuration on the device."},
        {IDS_CLOSE, "Close"},
        {IDS_DEVICE_COLUMN, "Device"},
        {IDS_SNAT_SELECT_CAPTION, "Select SNAT by DSCP configuration"},
        {IDS_SNAT_DETAILS, "Details..."},
        {IDS_SNAT_NAME_COLUMN, "Name"},
        {IDS_SNAT_DEVICE_COLUMN, "Halvex device"},
        {IDS_SNAT_COMMENTS_COLUMN, "Comments"},
        {IDS_SNAT_NEW_TITLE, "New SNAT by DSCP configuration\""},
        {IDS_SNAT_VIEW_TITLE, "View SNAT by DSCP configuration"},
        {IDS_SNAT_EDIT_TITLE, "Edit SNAT by DSCP configuration"},
        {IDS_SNAT_CONFIRM_DELETE, "Do you really want to delete the selected configuration(s)?"},
        {IDS_SNAT_DSCP_COLUMN, "DSCP"},
        {IDS_SNAT_ADDRESS_COLUMN, "IPSEC address"},
        {IDS_SNAT_DSCP_RANGE, "\"%1\" out of range.\nDSCP must be between %2 and %3."},
        {IDS_SNAT_CONFIRM_RULE_DELETE, "Do you really want to delete the selected rule  information?"},
        {IDS_SNAT_INVALID_NAME,
         "Invalid name.\nThe SNAT by DSCP configuration name is a string of at most %1 characters, consisting of "
         "letters, digits, \"-\" and \"_\"."},
        {IDS_SNAT_NAME_EXISTS, "SNAT by DSCP configuration \"%1\" already exists."},
        {IDS_SNAT_CONFIGURATION_COLUMN, "Configuration"},
        {IDS_SNAT_DISPLAY_CAPTION, "SNAT by DSCP configuration on device \"%1\""},
        {IDS_SNAT_FILE_NAME_ERROR, "Display SNAT by DSCP : configuration file name error."},
        {IDS_SNAT_FILE_HASH_ERROR, "Display SNAT by DSCP : configuration file hash error."},
        {IDS_SNAT_ADDRESS_EXISTS, "SNAT by DSCP configuration secondary black IP address \"%1\" already exists."},
        {IDS_SNAT_DSCP_EXISTS, "SNAT by DSCP configuration DSCP \"%1\" already exists."},
        {IDS_SNAT_DISABLED_ON_DEVICE, "SNAT by DSCP disabled on this device."},
        {IDS_SNAT_NO_CONFIGURATION_ON_DEVICE,
         "Device without SNAT by DSCP configuration (or locally destroyed configuration)."},
        {IDS_SNAT_EMPTY_UPDATE, "Empty SNAT by DSCP configuration. Please use \"Remove all\" command."},
        {IDS_SNAT_DSCP_NOT_HEXADECIMAL, " DSCP incorrect hexadecimal value."},
        {IDS_SNAT_CONFIRM_ACTIVE_DELETE, "Do you really want to delete the ACTIVE configuration ?\nYou will need to update."},
        {IDS_SNAT_CONFIRM_ACTIVE_EDIT, "Do you really want to Modify the ACTIVE configuration?\nYou will need to update."},
        {IDS_QOS_TCP, "TCP"},
        {IDS_QOS_UDP, "UDP"},
        {IDS_QOS_ICMP, "ICMP"},
        {IDS_QOS_ALL, "all"},
        {IDS_QOS_COLUMNS,
         "Source Address\nSource Mask\nSource Port Min.\nSource Port Max.\nDest. Address\nDest. Mask\nDest Port "
         "Min.\nDest Port Max.\nProtocol\nDSCP"},
        {IDS_QOS_INVALID_PORT_RANGE, "Invalid port range"},
        {IDS_QOS_INVALID_DSCP, "Invalid DSCP value"},
        {IDS_QOS_NOT_GIVEN_ADDRESS,
         "The address 255.255.255.255 stands for an address not given: leave the field empty instead."},
        {IDS_QOS_MODIFY, "Modify"},
        {IDS_QOS_ADD, "Add"},
        {IDS_GROUPS_COLUMNS, "1st device\n2nd device\n3rd device\n4th device"},
        {IDS_TOO_MANY_DEVICES, "Too many device in Vrrp group."},
        {IDS_MODIFY_GROUP, "Modify VRRP group"},
        {IDS_MOVE_DEVICES,
         "Device(s) \"%1\" already belong(s) to a Vrrp group. Do you really want to move them to another group?"},
        {IDS_VRRP_LIST_ERROR, "An error occured while analizing vrrp devices list for device \"%1\"."},
        {IDS_NO_MASTER, "No master for this group."},
        {IDS_SAME_ADDRESS,
         "The device \"%1\" has the same A or B address as the selected device. This device cannot be added to the "
         "Vrrp group."},
        {IDS_EQUIPMENT_VLAN, "Equipment VLAN"},
        {IDS_VLAN_NUMBER_COLUMN, "Num"},
        {IDS_VLAN_ADDRESS_COLUMN, "Address"},
        {IDS_VLAN_MASK_COLUMN, "Sub-network mask"},
        {IDS_VLAN_MAX_REACHED, "The maximum number of VLan is reached for this equipement."},
        {IDS_VLAN_NUMBER_DEFINED, "The VLan number %1 is already defined for this equipment."},
        {IDS_VLAN_ADDRESS_DEFINED, "VLan address IP=%1 mask=%2 is already defined for this equipement."},
        {IDS_VLAN_NUMBER_BOUND, "The VLAN number must be inferior to %1."},
        {IDS_VLANS_DROPPED,
         "Device \"%1\" has more than 16 VLANs on a VRRP interface: the VLANs after the 16th will be removed. "
         "Apply the VRRP groups anyway?"},
    });
  });
}

}  // namespace nbx::network
