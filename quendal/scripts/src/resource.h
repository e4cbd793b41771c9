#pragma once
// The configuration scripts' string ids (module "nbx_scripts").
#include "platform/ui/moduletext.h"

namespace nbx::scripts {

inline constexpr char kModule[] = "nbx_scripts";

enum : unsigned {
  IDS_SCRIPT_IN_PROGRESS = 61281,        // %1 open command's tag, %2 new item
  IDS_SCRIPT_UNKNOWN_TAG = 61282,        // %1 tag
  IDS_SCRIPT_TAG_UNEXPECTED = 61283,     // %1 item, %2 parameter tag
  IDS_SCRIPT_INVALID_TAG = 61284,        // %1 tag, %2 command tag
  IDS_SCRIPT_NO_CREATION = 61285,        // %1 item
  IDS_SCRIPT_VALUE_IS_TAG = 61286,       // %1 value
  IDS_SCRIPT_VALUE_TOO_LONG = 61990,     // %1 line, %2 limit
  IDS_SCRIPT_PARAM_UNEXPECTED = 61287,   // %1 value, %2 parameter tag
  IDS_SCRIPT_DUPLICATE_COMMAND = 61295,  // %1 tag, %2 name
  IDS_SCRIPT_MANDATORY = 61296,          // %1 command tag
  IDS_SCRIPT_PROFILE_UNDECLARED = 61299,
  IDS_SCRIPT_DOMAIN_UNDECLARED = 61300,
  IDS_SCRIPT_PARENT_NOT_DEVICE = 61303,
  IDS_SCRIPT_INVALID_CONFIGURATION_TYPE = 61305,
  IDS_SCRIPT_PI_MISSING = 61306,
  IDS_SCRIPT_INCOMPATIBLE = 61307,
  IDS_SCRIPT_EMPTY = 61308,
  IDS_SCRIPT_COPY_TARGET = 61309,
  IDS_SCRIPT_COPY_OBJECT = 61310,
  IDS_SCRIPT_DEVICE_UNDECLARED = 61345,
  IDS_SCRIPT_MANAGER_UNDECLARED = 61349,
  IDS_SCRIPT_ROOT_DEVICE = 61367,
  IDS_SCRIPT_INVALID_ACTION = 61368,
  IDS_SCRIPT_PI_TWICE = 61370,
  IDS_SCRIPT_UNEXPECTED_TYPE = 61374,
  IDS_SCRIPT_CLIENT_GROUP = 61376,
  IDS_SCRIPT_ZEPH_PROFILE = 61401,
  IDS_SCRIPT_HOST_PROFILE = 61402,
  IDS_SCRIPT_NETWORK_PROFILE = 61423,
  IDS_SCRIPT_OSMAL_PROFILE = 33316,
  IDS_SCRIPT_VRRP_MEMBER = 62348,
  IDS_SCRIPT_VRRP_MEMBER_TWICE = 62355,
  IDS_SCRIPT_DUPLICATED_VALUE = 62356,
  IDS_SCRIPT_VRRP_DELETE = 62367,
  IDS_SCRIPT_SERVER = 62418,
  IDS_SCRIPT_PROFILE_DECLARED = 61293,     // %1 refused tag, %2 profile
  IDS_SCRIPT_INDIVIDUAL_DECLARED = 61294,  // %1 "network_profile"
  IDS_SCRIPT_BEHIND_UNDECLARED = 61375,    // %1 behind, %2 command's name
  IDS_SCRIPT_OBJECT_UNDECLARED = 61352,    // %1 behind, %2 client's name
  IDS_SCRIPT_AB_DIFFERENT_NETWORKS = 61404,
  IDS_SCRIPT_DUPLICATED_FIELD = 62380,     // %1 element, %2 sub-element
  IDS_SCRIPT_ROUTE_NOT_DECLARED = 62381,   // %1 route, %2 device
  IDS_SCRIPT_NOT_SUPPORTED = 62382,        // %1 item, %2 type name
  IDS_SCRIPT_VRRP_IPSEC_CHANGE = 62383,    // %1 device, %2 type name
  IDS_SCRIPT_VRRP_ROUTER_MODE = 62357,     // %1 device, %2 command tag
  IDS_SCRIPT_VRRP_SAME_ADDRESS = 62393,    // %1 device, %2 member
  IDS_SCRIPT_DES3_DOMAIN = 62395,          // %1 device
  IDS_SCRIPT_TRANSPARENT_COPIES = 62371,   // %1 device
  IDS_SCRIPT_ROLES_TOGETHER = 62599,       // %1 name, %2..%5 roles
  IDS_SCRIPT_VLAN_NOT_DECLARED = 62854,    // %1 VLAN, %2 device
  IDS_SCRIPT_MASK_HOLES = 62324,
  IDS_SCRIPT_VIRTUAL_IS_DEVICE = 62322,    // %1 device
  IDS_SCRIPT_SUBMANAGER_LIMIT = 438,       // %1 limit
  IDS_SCRIPT_YRT_LIMIT = 704,              // %1 limit
  IDS_SCRIPT_CLIENT_GROUP_LIMIT = 705,     // %1 limit
  IDS_SCRIPT_GATEWAY_MISMATCH = 448,
  IDS_SCRIPT_GATEWAY_NEEDED = 449,
  IDS_SCRIPT_NOT_IN_BLOCK = 61288,       // %1 tag, %2 block
  IDS_SCRIPT_ONE_ATTRIBUTE = 61289,      // %1 tag
  IDS_SCRIPT_ATTRIBUTE_NAME = 61290,     // %1 attribute, %2 tag
  IDS_SCRIPT_ATTRIBUTE_VALUE = 61291,    // %1 value, %2 tag
  IDS_SCRIPT_PORT_LIST_TWICE = 61298,    // %1 command tag
  IDS_SCRIPT_MEMBER_NOT_DEVICE = 61302,  // %1 behind, %2 object, %3 domain
  IDS_SCRIPT_HOST_UNDECLARED = 61346,    // %1 host, %2 command tag
  IDS_SCRIPT_SUPERVISOR_UNDECLARED = 61347,  // %1 supervisor, %2 command tag
  IDS_SCRIPT_SPECIAL_NOT_DEVICE = 61351,     // %1 behind, %2 side A, %3 side B, %4 domain
  IDS_SCRIPT_CHANNEL_MISSING = 61353,        // %1 channel, %2 device
  IDS_SCRIPT_SPECIAL_OBJECT_MISSING = 61354, // %1 object, %2 domain
  IDS_SCRIPT_ROOT_NOT_DEVICE = 61366,        // %1 device, %2 domain
  IDS_SCRIPT_MEMBER_KIND = 61377,            // %1 object, %2 domain
  IDS_SCRIPT_MEMBER_MISSING = 61378,         // %1 object, %2 parent, %3 domain
  IDS_SCRIPT_DROP_REFUSED = 62221,           // %1 object, %2 parent, %3 domain
  IDS_SCRIPT_PERSO_VALUE = 62293,            // %1 value, %2 tag, %3 required
  IDS_SCRIPT_DES3_IN_AES = 62296,            // %1 device
  IDS_SCRIPT_INVALID_PARAMETER = 62301,      // %1 tag
  IDS_SCRIPT_COPY_TRANSPARENT = 62373,       // %1 name, %2 type, %3 behind
  IDS_SCRIPT_SERVER_TO_REMOVE = 62387,       // %1 name, %2 command's name
  IDS_SCRIPT_DHCP_ROUTER_MODE = 62392,       // %1 name, %2 command tag
  IDS_SCRIPT_SERVER_NOT_SYSTEM = 62417,      // %1 server, %2 domain
  IDS_SCRIPT_ROOT_TO_REMOVE = 62419,         // %1 device, %2 domain
  IDS_SCRIPT_TYPE_NOT_ALLOWED = 62421,       // %1 type, %2 domain
  IDS_SCRIPT_LEVEL_NOT_ALLOWED = 62422,      // %1 level, %2 domain
  IDS_SCRIPT_ROLE_MISSING = 62479,           // %1 host, %2 command tag, %3 role
  IDS_SCRIPT_PATH_THRU_HALVEX = 805,         // %1 supervisor, %2 device
  IDS_SCRIPT_POLICY_DROP = 61210,
  IDS_SCRIPT_POLICY_FORWARD = 61211,
  IDS_SCRIPT_POLICY_DONT_VERIFY = 61214,
  IDS_SCRIPT_POLICY_VERIFY = 61215,
  IDS_SCRIPT_POLICY_STRICT = 797,
  IDS_SCRIPT_POLICY_PERMISSIVE = 799,
  IDS_SCRIPT_SPECIAL_IPSEC = 312,
  IDS_SCRIPT_CHANNEL_A = 313,
  IDS_SCRIPT_CHANNEL_B = 314,
  IDS_SCRIPT_SPECIAL_ADMIN = 661,
  IDS_DIFF_PARAMETER = 62546,
  IDS_DIFF_EXPECTED = 62547,
  IDS_DIFF_OPERATING = 62548,
  // This module's own.
  IDS_SCRIPT_PARSING_ERROR = 61900,  // %1 line, %2 column, %3 the parser's message
  IDS_SCRIPT_DOCTYPE = 61901,        // %1 line
  IDS_SCRIPT_APPLY_MISSING = 61902,  // %1 command tag, %2 name
  IDS_SCRIPT_DEVICE_LOOP = 61903,    // %1 device, %2 its behind
  IDS_SCRIPT_WRITE_FAILED = 61904,   // %1 path
  IDS_SCRIPT_READ_FAILED = 61905,    // %1 path
  IDS_SCRIPT_VRRP_ROWS = 61906,              // %1..%4 the side's tags
  IDS_SCRIPT_VRRP_PORT_WITHOUT_ROW = 61924,  // %1 tag, %2 port id, %3 identifier tag
  IDS_SCRIPT_VRRP_TOO_MANY_ROWS = 61925,     // %1 identifier tag, %2 limit
  IDS_SCRIPT_VRRP_NO_PORT_ID = 61926,        // %1 device, %2 identifier tag, %3 identifier
  IDS_SCRIPT_VRRP_PORT_UNKNOWN = 61927,      // %1 device, %2 identifier tag, %3 identifier, %4 port id
  IDS_SCRIPT_VRRP_ROW_ADDRESS = 61928,       // %1 device, %2 identifier tag, %3 identifier, %4 text
  IDS_SCRIPT_VRRP_ROW_VLAN = 61929,          // %1 device, %2 identifier tag, %3 identifier, %4 VLAN
  IDS_SCRIPT_OSMAL_OTHER_MODEL = 61930,      // %1 device, %2 command tag, %3 model name
  IDS_SCRIPT_OSMAL_VRRP_ADDRESSES = 61931,   // formatted
  IDS_SCRIPT_OSMAL_VRRP_COLLISION = 61932,   // formatted
  IDS_SCRIPT_OSMAL_VRRP_MEMBER_COLLISION = 61933,  // formatted
  IDS_SCRIPT_OSMAL_VRRP_IPSEC = 61934,       // formatted
  IDS_SCRIPT_EXPORT_REFUSED = 61935,         // %1 object, %2 why its value cannot be written
  IDS_SCRIPT_EXPORT_FAILED = 61936,          // %1 network script, %2 security-policy script
  IDS_SCRIPT_HALVEX_WITHOUT_PORTS = 61937,   // %1 device
  // The script commands of the File menu.
  IDS_SCRIPT_EXTENSION = 61278,
  IDS_SCRIPT_FILTER = 61279,
  IDS_SCRIPT_NETWORK_BASE = 61355,
  IDS_SCRIPT_SECURITY_BASE = 61356,
  IDS_SCRIPT_EXPORT_NETWORK_TITLE = 61357,
  IDS_SCRIPT_EXPORT_SECURITY_TITLE = 61358,
  IDS_SCRIPT_OPEN_NETWORK_TITLE = 61419,
  IDS_SCRIPT_OPEN_SECURITY_TITLE = 61420,
  IDS_SCRIPT_APPLY_ITEM_MISSING = 61907,  // %1 command tag, %2 name, %3 missing item
  IDS_SCRIPT_BAD_ROUTE = 61908,           // %1 route, %2 command's name
  IDS_SCRIPT_BAD_VLAN = 61909,            // %1 VLAN, %2 command's name
  IDS_SCRIPT_ROUTE_INTERFACE = 61910,     // %1 route, %2 device
  IDS_SCRIPT_VLAN_NO_PORT = 61911,        // %1 VLAN, %2 device
  IDS_SCRIPT_CLIENT_GROUP_IDENTIFIER = 61912,  // %1 identifier, %2 group, %3 other group
  IDS_SCRIPT_RANGE_ORDER = 61913,         // %1 name
  IDS_SCRIPT_VRRP_VLAN = 61914,           // %1 VLAN, %2 device
  IDS_SCRIPT_DEVICE_FORBIDDEN_B_ADMIN = 61915,  // formatted
  IDS_SCRIPT_ZEPH_ADDRESSES = 61916,      // formatted
  IDS_SCRIPT_MORL_ADDRESSES = 61917,      // formatted
  IDS_SCRIPT_VRRP_ADDRESSES = 61918,      // formatted
  IDS_SCRIPT_SET_ADDRESSES = 61919,       // formatted
  IDS_SCRIPT_FORBIDDEN_SUPERV_AUDIT = 61920,  // formatted
  IDS_SCRIPT_NOT_PLACED = 61921,              // %1 command tag, %2 object, %3 what refused
  IDS_SCRIPT_NOT_CURRENT_SERVER = 61922,      // %1 server, %2 domain
  IDS_SCRIPT_SECURITY_ADDRESSES = 61923,      // formatted
};

void RegisterScriptStrings();
// The module's strings and message boxes.
using ScriptText = nbx::ui::ModuleText<kModule, RegisterScriptStrings>;

}  // namespace nbx::scripts
