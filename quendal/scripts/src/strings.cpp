/*
 * Holds the English texts of the script module's messages and labels, and hands them to the
 * platform's string registry in one call, keyed by the ids of resource.h under the module name
 * kModule. Registration is on demand: ScriptText takes the module name and the registering
 * function as template arguments, which ties the message code to this table. A once flag guards
 * the table, so repeated or concurrent calls register it a single time. Two placeholder styles
 * live side by side, numbered ones such as %1 and printf-style %s, and the id decides which one a
 * caller has to fill in.
 */
#include <mutex>

#include "platform/ui/strings.h"
#include "resource.h"

namespace nbx::scripts {

// Takes no arguments and returns nothing, so it fits as a template argument of ScriptText; its
// signature and external linkage have to stay as declared in resource.h. It may be called from
// several places and threads: the first call does the work and later ones return at once. A new
// message needs two edits, an id in the enum with its arguments noted beside it and a row in the
// table here. The enum gives each id an explicit number, so the rows can be moved or regrouped
// without changing which text belongs to which id.
void RegisterScriptStrings() {
  // One flag is shared by all callers because it is a static local; as an ordinary local it would
  // be fresh on each call and the table would be registered again every time. std::once_flag has a
  // constexpr constructor, so the flag is ready before any code runs, and this function can be
  // called even while other global objects are still being initialized.
  static std::once_flag once;
  // A second thread arriving during the first registration waits here until it ends, so no caller
  // returns while the table is half done. If building the table or registering it throws, for
  // instance when memory runs out, the exception reaches the caller and the flag stays unset, so
  // the next call tries again. Nothing reached from this lambda may call RegisterScriptStrings,
  // since re-entering call_once on the same flag from inside it can deadlock. The lambda captures
  // nothing: kModule and the ids are constants at namespace scope.
  std::call_once(once, [] {
    // Numbered placeholders follow the argument order noted in resource.h, not their order in the
    // sentence: for IDS_SCRIPT_VRRP_TOO_MANY_ROWS, arguments "row" and 8 give: Vrrp group: more
    // than 8 "row" rows. The ids marked "formatted" use %s, which is filled strictly from left to
    // right, so callers must match number and order: IDS_SCRIPT_DEVICE_FORBIDDEN_B_ADMIN takes
    // five strings, the device, then address and mask for B, then for Admin. Reordering such a
    // text means changing its callers too. Long texts are adjacent literals joined with nothing
    // between them, so spaces and \n must be written inside the quotes.
    ui::registerStrings(
        kModule,
        {
            {IDS_SCRIPT_IN_PROGRESS, "\"%1\" in progress: cannot process \"%2\"."},
            {IDS_SCRIPT_UNKNOWN_TAG, "Unknown tag \"%1\"."},
            {IDS_SCRIPT_TAG_UNEXPECTED, "\"%1\" tag unexpected while processing \"%2\"."},
            {IDS_SCRIPT_INVALID_TAG, "Invalid tag \"%1\" while processing \"%2\"."},
            {IDS_SCRIPT_NO_CREATION, "No creation in progress: cannot process \"%1\"."},
            {IDS_SCRIPT_VALUE_IS_TAG, "Parameter \"%1\" is equal to a tag."},
            {IDS_SCRIPT_PARAM_UNEXPECTED, "\"%1\" parameter unexpected while processing \"%2\"."},
            {IDS_SCRIPT_DUPLICATE_COMMAND, "Command \"%1\" with name \"%2\" already declared."},
            {IDS_SCRIPT_MANDATORY, "Mandatory parameter(s) is(are) not declared while processing \"%1\"."},
            {IDS_SCRIPT_PROFILE_UNDECLARED, "Profile \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_DOMAIN_UNDECLARED, "Domain \"%1\" referenced by add_to_domain not declared."},
            {IDS_SCRIPT_PARENT_NOT_DEVICE, "\"%1\" protecting object \"%2\" not declared as a device."},
            {IDS_SCRIPT_INVALID_CONFIGURATION_TYPE, "Invalid configuration type \"%1\"."},
            {IDS_SCRIPT_PI_MISSING, "\"%1\" processing instruction missing before \"%2\" tag."},
            {IDS_SCRIPT_INCOMPATIBLE, "\"%1\" uncompatible with \"%2\" configuration type."},
            {IDS_SCRIPT_EMPTY, "Empty configuration."},
            {IDS_SCRIPT_COPY_TARGET, "Target object \"%1\" for copy of \"%2\" not declared as a device."},
            {IDS_SCRIPT_COPY_OBJECT,
             "Object \"%1\" copied behind \"%2\" not found in topology as a host, manager or sub-manager."},
            {IDS_SCRIPT_DEVICE_UNDECLARED, "Device \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_MANAGER_UNDECLARED, "Manager \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_ROOT_DEVICE, "Root device \"%1\" for domain \"%2\" not declared in domain."},
            {IDS_SCRIPT_INVALID_ACTION, "Invalid action type \"%1\"."},
            {IDS_SCRIPT_PI_TWICE, "More than one \"%1\" processing instruction."},
            {IDS_SCRIPT_UNEXPECTED_TYPE, "Unexpected configuration type \"%1\" for opened XML configuration file"},
            {IDS_SCRIPT_CLIENT_GROUP, "Client group \"%1\" including client \"%2\" not declared."},
            {IDS_SCRIPT_ZEPH_PROFILE, "Profile \"%1\" referenced by set_security_zeph \"%2\" not declared."},
            {IDS_SCRIPT_HOST_PROFILE, "Profile \"%1\" referenced by set_security_host \"%2\" not declared."},
            {IDS_SCRIPT_NETWORK_PROFILE, "Profile \"%1\" referenced by set_network_zeph \"%2\" not declared."},
            {IDS_SCRIPT_OSMAL_PROFILE, "Profile \"%1\" referenced by set_security_osmal \"%2\" not declared."},
            {IDS_SCRIPT_VRRP_MEMBER, "Vrrp group member object \"%1\" not declared as a device."},
            {IDS_SCRIPT_VRRP_MEMBER_TWICE, "Vrrp group member \"%1\" already declared as a Vrrp group member."},
            {IDS_SCRIPT_DUPLICATED_VALUE, "Duplicated %1 \"%2\"."},
            {IDS_SCRIPT_VRRP_DELETE, "WARNING: Vrrp group to delete (%1) not declared."},
            {IDS_SCRIPT_SERVER, "Server \"%1\" for domain \"%2\" not declared in domain."},
            {IDS_SCRIPT_PROFILE_DECLARED, "\"%1\" not allowed ( \"%2\" profile already declared)."},
            {IDS_SCRIPT_INDIVIDUAL_DECLARED, "\"%1\" not allowed (individual item(s) already declared)."},
            {IDS_SCRIPT_BEHIND_UNDECLARED, "Device \"%1\" before \"%2\" not declared."},
            {IDS_SCRIPT_OBJECT_UNDECLARED, "Object \"%1\" referenced by \"%2\" not declared or not appropriate."},
            {IDS_SCRIPT_AB_DIFFERENT_NETWORKS, "Not allowed A,B addresses in different sub-networks."},
            {IDS_SCRIPT_DUPLICATED_FIELD, "Duplicated %1 \"%2\"."},
            {IDS_SCRIPT_ROUTE_NOT_DECLARED, "Route \"%1\" to remove from \"%2\" not declared."},
            {IDS_SCRIPT_NOT_SUPPORTED, "\"%1\" not supported for %2 devices."},
            {IDS_SCRIPT_VRRP_IPSEC_CHANGE,
             "\"%1\" %2 belongs to a Vrrp group; changing its IPSEC address or mask is not allowed."},
            {IDS_SCRIPT_VRRP_ROUTER_MODE,
             "Device \"%1\" referenced by \"%2\" should be in router mode to be part of a Vrrp group."},
            {IDS_SCRIPT_VRRP_SAME_ADDRESS,
             "Device \"%1\" to add to a Vrrp group must not have same A or B address as \"%2\"."},
            {IDS_SCRIPT_DES3_DOMAIN, "Device \"%1\" is in a DES3 domain and must not be full AES optimized."},
            {IDS_SCRIPT_TRANSPARENT_COPIES,
             "Device \"%1\" protects system(s) copied behind other device(s),\nand must not be set to transparent mode."},
            {IDS_SCRIPT_ROLES_TOGETHER, "%1: only '%2', '%3', '%4' and '%5' roles allowed simultaneously."},
            {IDS_SCRIPT_VLAN_NOT_DECLARED, "Vlan \"%1\" to remove from \"%2\" not declared."},
            {IDS_SCRIPT_MASK_HOLES, "Mask with \"holes\" not allowed. "},
            {IDS_SCRIPT_VIRTUAL_IS_DEVICE,
             "The device \"%1\" has the same A or B address in Vrrp group. Specify a different virtual address."},
            {IDS_SCRIPT_SUBMANAGER_LIMIT, "You cannot have more than %1 sub-managers."},
            {IDS_SCRIPT_YRT_LIMIT, "You cannot have more than %1 yrts."},
            {IDS_SCRIPT_CLIENT_GROUP_LIMIT, "You cannot have more than %1 client groups."},
            {IDS_SCRIPT_GATEWAY_MISMATCH, "Please enter an IP address compatible with device address and mask."},
            {IDS_SCRIPT_GATEWAY_NEEDED,
             "You must enter a gateway IP address because device\nand manager are not on the same subnet."},
            {IDS_SCRIPT_APPLY_ITEM_MISSING, "The \"%1\" command \"%2\" cannot be applied: %3 not found."},
            {IDS_SCRIPT_BAD_ROUTE, "Route \"%1\" of \"%2\" is not valid."},
            {IDS_SCRIPT_BAD_VLAN, "Vlan \"%1\" of \"%2\" is not valid."},
            {IDS_SCRIPT_ROUTE_INTERFACE, "Route \"%1\" of \"%2\" names an interface that the device does not have."},
            {IDS_SCRIPT_VLAN_NO_PORT, "Vlan \"%1\" of \"%2\" names no port of the device."},
            {IDS_SCRIPT_CLIENT_GROUP_IDENTIFIER,
             "Client group \"%2\": identifier %1 is already the identifier of client group \"%3\"."},
            {IDS_SCRIPT_RANGE_ORDER, "QUILC \"%1\": the last address of the range is below the first one."},
            {IDS_SCRIPT_VRRP_VLAN, "Vrrp Vlan \"%1\" of \"%2\" is not valid."},
            {IDS_SCRIPT_DEVICE_FORBIDDEN_B_ADMIN,
             "Device '%s': addresse/mask B/Admin must not be specified.\nB address :       '%s'\nB mask :          "
             "'%s'\nAdmin address :       '%s'\nAdmin mask :          '%s'"},
            {IDS_SCRIPT_ZEPH_ADDRESSES,
             "Device '%s': addresses/masks error.\n\nA address:       '%s'\nA mask:          '%s'\nB address:       "
             "'%s'\nB mask:          '%s'\nIpsec address:   '%s'\nIpsec mask:      '%s'\nAdmin address:   '%s'\nAdmin "
             "mask:      '%s'\nSuperv address:  '%s'\nSuperv mask:     '%s'\nAudit address:   '%s\nAudit mask:      "
             "'%s'\nManager address: '%s'\nGateway address to manager: '%s'\nInterface to manager: '%s'"},
            {IDS_SCRIPT_MORL_ADDRESSES,
             "Device '%s': addresses/masks error.\n\nA address :       '%s'\nA mask :          '%s'\nB address :       "
             "'%s'\nB mask :          '%s'\nIpsec address :   '%s'\nIpsec mask :      '%s'\nAdmin address :   "
             "'%s'\nAdmin mask :      '%s'\nSuperv address :  '%s'\nSuperv mask :     '%s'\nAudit address :   "
             "'%s\nAudit mask :      '%s'\nManager address : '%s'\nGateway address to manager : '%s'\nInterface to "
             "manager '%s'"},
            {IDS_SCRIPT_VRRP_ADDRESSES,
             "Device '%s': addresses/masks error.\n\nA address :                '%s',\nA mask :                   "
             "'%s',\nB address :                '%s',\nB mask :                   '%s',\nIpsec address :            "
             "'%s',\nIpsec mask :               '%s',\nvirtual A address :        '%s'\nvirtual A mask :             "
             "'%s'\nvirtual B address :        '%s'\nvirtual B mask :             '%s'\nvirtual Ipsec address :  "
             "'%s'\nvirtual Ipsec mask :       '%s'"},
            {IDS_SCRIPT_SET_ADDRESSES,
             "Device '%s': addresses/masks error.\n\nA address :       '%s'\nA mask :          '%s'\nB address :       "
             "'%s'\nB mask :          '%s'\nIpsec address :   '%s'\nIpsec mask :      '%s'\nAdmin address :   "
             "'%s'\nAdmin mask :      '%s'\nSuperv address :  '%s'\nSuperv mask :     '%s'\nAudit address :   "
             "'%s\nAudit mask :      '%s'\nManager address : '%s'\nGateway address to manager : '%s'"},
            {IDS_SCRIPT_FORBIDDEN_SUPERV_AUDIT,
             "Device '%s': addresse/mask superv/audit must not be specified.\nSuperv address :       '%s'\nSuperv mask "
             ":          '%s'\nAudit address :       '%s'\nAudit mask :          '%s'"},
            {IDS_SCRIPT_NOT_IN_BLOCK, "\"%1\" tag should be enclosed in \"%2\" block."},
            {IDS_SCRIPT_ONE_ATTRIBUTE, "One single attribute is required while processing \"%1\"."},
            {IDS_SCRIPT_ATTRIBUTE_NAME, "Invalid attribute name \"%1\" while processing \"%2\"."},
            {IDS_SCRIPT_ATTRIBUTE_VALUE, "Invalid attribute value \"%1\" while processing \"%2\"."},
            {IDS_SCRIPT_PORT_LIST_TWICE, "A port list already declared while processing \"%1\""},
            {IDS_SCRIPT_MEMBER_NOT_DEVICE,
             "\"%1\" protecting object \"%2\" added to domain \"%3\" not declared as a device."},
            {IDS_SCRIPT_HOST_UNDECLARED, "Host \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_SUPERVISOR_UNDECLARED, "Supervisor \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_SPECIAL_NOT_DEVICE,
             "\"%1\" protecting objects \"%2\" and \"%3\" added to domain \"%4\" not declared as a device."},
            {IDS_SCRIPT_CHANNEL_MISSING, "Channel \"%1\"on device \"%2\" not found."},
            {IDS_SCRIPT_SPECIAL_OBJECT_MISSING,
             "Object \"%1\" added to special domain \"%2\" not found in topology as a host, a device or a manager."},
            {IDS_SCRIPT_ROOT_NOT_DEVICE, "\"%1\" root device for domain \"%2\" not declared as a device."},
            {IDS_SCRIPT_MEMBER_KIND,
             "Object \"%1\" added to domain \"%2\" not found in topology as a host, a device, a YRT or a client group."},
            {IDS_SCRIPT_MEMBER_MISSING,
             "Object \"%1\" behind \"%2\" added to domain \"%3\" not found in topology as a host, a device, a YRT or "
             "a client group."},
            {IDS_SCRIPT_DROP_REFUSED, "Adding \"%1\" behind \"%2\" to domain \"%3\" not allowed."},
            {IDS_SCRIPT_PERSO_VALUE, "Invalid value %1 for parameter %2 (should be %3)."},
            {IDS_SCRIPT_DES3_IN_AES, "Device %1 is in a AES domain and must not be DES3 optimized."},
            {IDS_SCRIPT_INVALID_PARAMETER, "Invalid parameter %1."},
            {IDS_SCRIPT_COPY_TRANSPARENT, "Copying \"%1\" %2 behind \"%3\" device in transparent mode not allowed."},
            {IDS_SCRIPT_SERVER_TO_REMOVE, "Server \"%1\" to remove from \"%2\" not declared."},
            {IDS_SCRIPT_DHCP_ROUTER_MODE,
             "Device \"%1\" referenced by \"%2\" should be in router mode to act as DHCP relay."},
            {IDS_SCRIPT_SERVER_NOT_SYSTEM, "\"%1\" server for domain \"%2\" not declared as a system."},
            {IDS_SCRIPT_ROOT_TO_REMOVE, "Root device \"%1\" to remove from \"%2\" not a root device."},
            {IDS_SCRIPT_TYPE_NOT_ALLOWED, "Type %1 not allowed for domain \"%2\"."},
            {IDS_SCRIPT_LEVEL_NOT_ALLOWED, "Security policy %1 not allowed for domain \"%2\"."},
            {IDS_SCRIPT_ROLE_MISSING, "Host \"%1\" referenced by \"%2\" has not the role required to be a %3 server."},
            {IDS_SCRIPT_PATH_THRU_HALVEX, "Passed thru supervisor \"%1\" referenced by Halvex \"%2\", forbidden."},
            {IDS_SCRIPT_POLICY_DROP, "Drop"},
            {IDS_SCRIPT_POLICY_FORWARD, "Forward"},
            {IDS_SCRIPT_POLICY_DONT_VERIFY, "Don't verify"},
            {IDS_SCRIPT_POLICY_VERIFY, "Verify"},
            {IDS_SCRIPT_POLICY_STRICT, "strict"},
            {IDS_SCRIPT_POLICY_PERMISSIVE, "permissive"},
            {IDS_SCRIPT_SPECIAL_IPSEC, "Special IPSEC Forwarding"},
            {IDS_SCRIPT_CHANNEL_A, "Channel A"},
            {IDS_SCRIPT_CHANNEL_B, "Channel B"},
            {IDS_SCRIPT_SPECIAL_ADMIN, "Special Admin Forwarding"},
            {IDS_SCRIPT_NOT_PLACED, "The \"%1\" command could not place \"%2\": %3."},
            {IDS_SCRIPT_NOT_CURRENT_SERVER, "Server \"%1\" to remove is not the server of domain \"%2\"."},
            {IDS_SCRIPT_SECURITY_ADDRESSES,
             "Device '%s': addresses/masks error.\n\nA address :       '%s'\nA mask :          '%s'\nB address :       "
             "'%s'\nB mask :          '%s'\nIpsec address :   '%s'\nIpsec mask :      '%s'\nAdmin address :   "
             "'%s'\nAdmin mask :      '%s'\nSuperv address :  '%s'\nSuperv mask :     '%s'\nAudit address :   "
             "'%s\nAudit mask :      '%s'\nManager address : '%s'\nGateway address to manager : '%s'\nInterface to "
             "manager '%s'"},
            {IDS_DIFF_PARAMETER, "Parameter:"},
            {IDS_DIFF_EXPECTED, "Expected:"},
            {IDS_DIFF_OPERATING, "Operating:"},
            {IDS_SCRIPT_PARSING_ERROR, "Parsing error - line %1, column %2 - %3"},
            {IDS_SCRIPT_DOCTYPE,
             "The configuration script holds a document type declaration (line %1): scripts may not declare "
             "a document type."},
            {IDS_SCRIPT_APPLY_MISSING, "The \"%1\" command \"%2\" cannot be applied: this command is not available yet."},
            {IDS_SCRIPT_DEVICE_LOOP,
             "Device \"%1\" cannot be placed behind \"%2\": the devices behind one another form a loop."},
            {IDS_SCRIPT_WRITE_FAILED, "The configuration script \"%1\" could not be written."},
            {IDS_SCRIPT_READ_FAILED, "The configuration script \"%1\" could not be read."},
            {IDS_SCRIPT_VRRP_ROWS,
             "Vrrp group: every \"%1\" needs one \"%2\", one \"%3\" when masks are given, and as many \"%4\" as "
             "the other rows."},
            {IDS_SCRIPT_VRRP_PORT_WITHOUT_ROW, "Vrrp group: \"%1\" %2 stands before the first \"%3\"."},
            {IDS_SCRIPT_VRRP_TOO_MANY_ROWS, "Vrrp group: more than %2 \"%1\" rows."},
            {IDS_SCRIPT_VRRP_NO_PORT_ID, "Halvex device \"%1\": Vrrp group row \"%2\" %3 holds no port id for it."},
            {IDS_SCRIPT_VRRP_PORT_UNKNOWN,
             "Halvex device \"%1\": port id %4 of Vrrp group row \"%2\" %3 names none of its ports."},
            {IDS_SCRIPT_VRRP_ROW_ADDRESS,
             "Halvex device \"%1\": Vrrp group row \"%2\" %3 holds the invalid address or mask \"%4\"."},
            {IDS_SCRIPT_VRRP_ROW_VLAN, "Halvex device \"%1\": Vrrp group row \"%2\" %3 holds the invalid VLAN %4."},
            {IDS_SCRIPT_OSMAL_OTHER_MODEL, "Device \"%1\" of \"%2\" is a %3 device, not a Halvex device."},
            {IDS_SCRIPT_OSMAL_VRRP_ADDRESSES,
             "Device '%s': addresses/masks error.\n\n address :                '%s',\n mask :                   '%s'"},
            {IDS_SCRIPT_OSMAL_VRRP_COLLISION, "Device '%s': address collision.\n\n address :                '%s'"},
            {IDS_SCRIPT_OSMAL_VRRP_MEMBER_COLLISION,
             "Devices '%s' '%s' : address collision.\n\n address :                '%s'"},
            {IDS_SCRIPT_OSMAL_VRRP_IPSEC,
             "Device '%s': VRRP IPSEC addresses/masks error.\n\nIpsec address :            '%s',\nIpsec mask :    "
             "           '%s'"},
            {IDS_SCRIPT_EXPORT_REFUSED, "\"%1\" cannot be exported to a configuration script: %2."},
            {IDS_SCRIPT_EXPORT_FAILED,
             "The configuration scripts \"%1\" and \"%2\" could not be written; existing files are unchanged."},
        });
  });
}

}  // namespace nbx::scripts
