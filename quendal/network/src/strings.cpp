#include "network/resource.h"

#include <mutex>

namespace nbx::network {

void RegisterNetworkStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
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
