#pragma once
// The configuration scripts' string ids (module "nbx_scripts").
namespace nbx::scripts {

inline constexpr const char* kModule = "nbx_scripts";

enum : unsigned {
  IDS_SCRIPT_IN_PROGRESS = 61281,        // %1 open command's tag, %2 new item
  IDS_SCRIPT_UNKNOWN_TAG = 61282,        // %1 tag
  IDS_SCRIPT_TAG_UNEXPECTED = 61283,     // %1 item, %2 parameter tag
  IDS_SCRIPT_INVALID_TAG = 61284,        // %1 tag, %2 command tag
  IDS_SCRIPT_NO_CREATION = 61285,        // %1 item
  IDS_SCRIPT_VALUE_IS_TAG = 61286,       // %1 value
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
  IDS_SCRIPT_VRRP_REFUSED = 61906,   // %1 member, %2 group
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
};

void RegisterScriptStrings();

}  // namespace nbx::scripts
