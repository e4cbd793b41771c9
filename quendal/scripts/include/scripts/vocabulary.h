#pragma once
// The vocabulary of the configuration scripts: the tag table, the value keyword table and the small
// keyword parsers and formatters between parameter texts and codes.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Tag names by id. Lookups are exact and case-sensitive. Built during static initialisation and
// never changed, so any thread may read it.
class CTags {
 public:
  CTags();
  virtual ~CTags() = default;
  // The id of a tag name; -1 when there is none.
  int GetTagId(std::string_view name) const;
  // The table's own copy of a tag name, alive as long as the table, and its id in `id`; null when
  // there is none.
  const std::string* FindTagName(std::string_view name, int* id = nullptr) const;
  // The name of an id; empty when the id is not in the table.
  std::string GetTagName(int id) const;
  int GetCount() const { return static_cast<int>(m_names.size()); }
  const std::map<int, std::string>& GetAll() const { return m_names; }

 private:
  struct IdSlot {
    std::string_view name;  // into m_names; empty in a free slot
    int id = -1;
    const std::string* text = nullptr;
  };
  const IdSlot* findSlot(std::string_view name) const;
  std::map<int, std::string> m_names;
  std::vector<IdSlot> m_ids;  // open addressing, a power of two long and at most a quarter full
  // Beside each slot, a byte of its name's hash (never 0) or 0 for a free slot: most lookups are of
  // values, which no slot holds, and end on these bytes alone.
  std::vector<std::uint8_t> m_marks;
};

class CTagOrParam;
// The tag id of an item's text (-1 when it names no tag): the one kept in the item, else looked up.
int TagIdOf(const CTagOrParam& item);

// Value keywords by id, the same shape. "wdx" and "smartcard" each have two ids; GetParamId gives
// the lower one.
class CParams {
 public:
  CParams();
  virtual ~CParams() = default;
  int GetParamId(std::string_view keyword) const;
  std::string GetParamName(int id) const;
  int GetCount() const { return static_cast<int>(m_names.size()); }
  const std::map<int, std::string>& GetAll() const { return m_names; }

 private:
  std::map<int, std::string> m_names;
};

extern const CTags g_Tags;
extern const CParams g_Params;

// Tag ids used by the engine, the reader and the writers.
enum ETagId : int {
  TAG_ROOT = 0,
  TAG_CREATE_NETWORK_ZEPH_PROFILE = 1,
  TAG_CREATE_SECURITY_POLICY_ZEPH_PROFILE = 2,
  TAG_CREATE_SECURITY_POLICY_HOST_PROFILE = 3,
  TAG_CREATE_ZEPH = 4,
  TAG_CREATE_ZEPH2 = 5,
  TAG_CREATE_ZEPH3 = 6,
  TAG_CREATE_MORL = 7,
  TAG_CREATE_MORL2 = 8,
  TAG_CREATE_MORL3 = 9,
  TAG_CREATE_SUPERVISOR = 10,
  TAG_CREATE_SYSTEM = 11,
  TAG_CREATE_SUBNET = 12,
  TAG_CREATE_MANAGER = 13,
  TAG_CREATE_SUBMANAGER = 14,
  TAG_CREATE_YRT = 15,
  TAG_CREATE_CLIENT_GROUP = 16,
  TAG_CREATE_CLIENT = 17,
  TAG_CREATE_VRRP_GROUP = 18,
  TAG_CREATE_QOS_RULE = 19,
  TAG_CREATE_DOMAIN = 20,
  TAG_CREATE_QUILC = 21,
  TAG_DELETE_VRRP_GROUP = 22,
  TAG_DELETE_QOS_RULE = 23,
  TAG_ADD_ROUTE = 25,
  TAG_REMOVE_ROUTE = 28,
  TAG_COPY = 30,
  TAG_ADD_TO_DOMAIN = 31,
  TAG_ADD_TO_SPECIAL_DOMAIN = 32,
  TAG_SET_NETWORK_ZEPH = 33,
  TAG_SET_NETWORK_MANAGER = 34,
  TAG_SET_SECURITY_POLICY_ZEPH = 40,
  TAG_SET_SECURITY_POLICY_HOST = 41,
  TAG_SET_SECURITY_POLICY_MANAGER = 42,
  TAG_SET_SECURITY_POLICY_DOMAIN = 43,
  TAG_ADD_VLAN = 44,
  TAG_REMOVE_VLAN = 45,
  TAG_NAME = 50,
  TAG_IP_ADDR = 51,
  TAG_IP_MASK = 52,
  TAG_SECURITY_LEVEL = 53,
  TAG_COMMENTS = 54,
  TAG_NETWORK_PROFILE = 55,
  TAG_SECURITY_POLICY_PROFILE = 56,
  TAG_OBJECT = 57,
  TAG_BEHIND = 58,
  TAG_TIMEOUT = 59,
  TAG_OBJECT_ROLE = 60,
  TAG_IP_ADDR_A = 70,
  TAG_IP_MASK_A = 71,
  TAG_IP_ADDR_B = 72,
  TAG_IP_MASK_B = 73,
  TAG_IP_ADDR_IPSEC = 74,
  TAG_IP_MASK_IPSEC = 75,
  TAG_IP_ADDR_ADMIN = 76,
  TAG_IP_MASK_ADMIN = 77,
  TAG_IP_ADDR_SUPERV = 78,
  TAG_IP_MASK_SUPERV = 79,
  TAG_IP_ADDR_AUDIT = 80,
  TAG_IP_MASK_AUDIT = 81,
  TAG_MANAGER_IP_ADDR = 82,
  TAG_GATEWAY_ADDR_TO_MANAGER = 83,
  TAG_INTERFACE_TO_MANAGER = 84,
  TAG_MODE = 85,
  TAG_MTU = 86,
  TAG_COMPRESS = 87,
  TAG_DESTINATION = 88,
  TAG_NETMASK = 89,
  TAG_GATEWAY = 90,
  TAG_INTERFACE = 91,
  TAG_X_FLAG = 92,
  TAG_U_FLAG = 93,
  TAG_S_FLAG = 94,
  TAG_PERSO = 95,
  TAG_OPTIMIZED = 96,
  TAG_CIK_MODE = 97,
  TAG_ADD_PATH_THRU_SUPERVISOR = 98,
  TAG_ADD_GET_TRAP_SUPERVISOR = 99,
  TAG_ADD_SERVER_SYSLOG = 100,
  TAG_ADD_SERVER_DHCP = 101,
  TAG_ADD_SERVER_YRT_AUDIT = 102,
  TAG_ADD_SERVER_SOFTWARE_UPDATE = 103,
  TAG_REMOVE_PATH_THRU_SUPERVISOR = 104,
  TAG_REMOVE_GET_TRAP_SUPERVISOR = 105,
  TAG_REMOVE_SERVER_SYSLOG = 106,
  TAG_REMOVE_SERVER_DHCP = 107,
  TAG_REMOVE_SERVER_YRT_AUDIT = 108,
  TAG_REMOVE_SERVER_SOFTWARE_UPDATE = 109,
  TAG_RESTRICT_MIB2_ACCESS = 110,
  TAG_NETWORK_ALARMS = 111,
  TAG_FRAMES_IN_OVERFLOW_ETH = 112,
  TAG_AUTHENTICATION_ALARMS = 120,
  TAG_AUTHENTICATION_ERRORS = 121,
  TAG_THRESHOLD = 124,
  TAG_PERIOD = 125,
  TAG_ICMP_FILTERS = 130,
  TAG_ECHO_REPLY = 131,
  TAG_TCP_UDP_FILTERS = 160,
  TAG_PORT_TCP_BGP = 161,
  TAG_ROUTING_FILTERS = 170,
  TAG_GGP = 171,
  TAG_MISC_FILTERS = 180,
  TAG_ARP = 181,
  TAG_PORT_LIST = 190,
  TAG_PORT = 191,
  TAG_SECURIZED = 192,
  TAG_NUMBER_OF_ATTEMPTS = 200,
  TAG_DOMAIN_TYPE = 204,
  TAG_ALL_IP_SECURIZATION = 205,
  TAG_ADD_ROOT_DEVICE = 206,
  TAG_ADD_SERVER = 207,
  TAG_INDEX = 208,
  TAG_REMOVE_ROOT_DEVICE = 209,
  TAG_REMOVE_SERVER = 210,
  TAG_OBJECT_A = 211,
  TAG_OBJECT_B = 212,
  TAG_IDENTIFIER = 220,
  TAG_CSP = 221,
  TAG_MEDIUM = 225,
  TAG_MEMBER = 227,
  TAG_MASTER = 228,
  TAG_ID_A = 229,
  TAG_IP_ADDR_VIRTUAL_A = 230,
  TAG_IP_MASK_VIRTUAL_A = 231,
  TAG_ID_B = 232,
  TAG_IP_ADDR_VIRTUAL_B = 233,
  TAG_IP_MASK_VIRTUAL_B = 234,
  TAG_IP_ADDR_VIRTUAL_IPSEC = 235,
  TAG_IP_MASK_VIRTUAL_IPSEC = 236,
  TAG_ADD_VRRP_VLAN = 237,
  TAG_VNUMBER = 238,
  TAG_VADDRESS = 239,
  TAG_VNETMASK = 240,
  TAG_IP_ADDR_SOURCE = 250,
  TAG_IP_MASK_SOURCE = 251,
  TAG_PORT_SOURCE_RANGE = 252,
  TAG_IP_ADDR_DESTINATION = 253,
  TAG_IP_MASK_DESTINATION = 254,
  TAG_PORT_DESTINATION_RANGE = 255,
  TAG_DSCP_CODE = 256,
  TAG_PROTOCOL = 257,
  TAG_PATH_THRU_SUPERVISOR = 260,
  TAG_GET_TRAP_SUPERVISOR = 261,
  TAG_ROOT_DEVICE = 262,
  TAG_IP_ADDRESS_RANGE_MIN = 333,
  TAG_IP_ADDRESS_RANGE_MAX = 334,
  TAG_DEAD_PEER_DETECTION_INTERVAL = 335,
  TAG_IKE_SA_LIFETIME = 336,
  TAG_ESP_SA_LIFETIME = 337,
  TAG_NUMBER = 380,
  TAG_ADDRESS = 381,
  TAG_NETMASK_VLAN = 382,
  TAG_MORL_PLUS_MODE = 390,
  TAG_CREATE_HALVEX = 400,
  TAG_INTERFACE_ELEMENT = 401,
  TAG_ID = 402,
  TAG_SET_SECURITY_POLICY_HALVEX = 403,
  TAG_SAS_GENERATION_BY_IKE = 404,
  TAG_HALVEX_PORT_ID_A = 405,
  TAG_HALVEX_PORT_ID_B = 406,
  TAG_VVIRTUAL_INTERFACE_ID = 407,
  TAG_ADD_OCSP_PRIMARY_SERVER = 409,
  TAG_OCSP_POLICY = 410,
  TAG_ADD_SERVER_OCSP = 411,
  TAG_OCSP_SERVER_PORT = 415,
  TAG_CRL_POLICY = 418,
  TAG_ADD_VLAN_BY_DHCP = 419,
  TAG_OCSP_SERVER_RESSOURCE = 420,
};

// A command element's name begins with one of the command prefixes.
bool IsCommandTagName(std::string_view name);

// Keyword parsers and formatters. Every comparison is exact and case-sensitive. A parser's
// optional `known` receives whether the text is one of its keywords, so that a caller can refuse
// other text instead of taking the fallback code.
int ParseYesNoKeyword(std::string_view text, bool* known = nullptr);
std::string FormatYesNoKeyword(int code);
std::int16_t ParseMinimalSecurityKeyword(std::string_view text, bool* known = nullptr);
std::string FormatMinimalSecurityKeyword(int code);
std::uint32_t ParseObjectRoleKeyword(std::string_view text, bool* known = nullptr);
std::string FormatObjectRoleKeyword(std::uint32_t role);
// Appends the keyword of every role bit of the mask, in bit order.
void AddObjectRoleKeywords(std::uint32_t mask, std::vector<std::string>& out);
int ParseInterfaceKeyword(std::string_view text, bool* known = nullptr);
std::string FormatInterfaceKeyword(int code);
int ParseProtocolKeyword(std::string_view text, bool* known = nullptr);
std::string FormatProtocolKeyword(int code);
int ParseOcspPolicyKeyword(std::string_view text, bool* known = nullptr);
std::string FormatOcspPolicyKeyword(int code);
std::string FormatPeriodKeyword(int seconds);
// The seconds of a period keyword; -1 for any other text.
int ParsePeriodKeyword(std::string_view text);
// atoi's rule: leading white space, an optional sign, digits up to the first other character; 0
// without digits. `isNumber` receives whether the whole text is one decimal number of 32 bits
// (optional sign, at least one digit, nothing else).
int ParseDecimal(std::string_view text, bool* isNumber = nullptr);
std::string FormatDecimal(int value);
std::string FormatHexadecimal(std::uint32_t value);
