/*
 * Translates between the words of a script and the numbers the program works with. Element names
 * go through g_Tags, which keeps a map from id to name and, built from it once, an open-addressing
 * hash table from name to id. Parameter keywords have a plain map in g_Params, searched in order.
 * Values such as roles, protocols and periods use small code and keyword tables, read in both
 * directions by one pair of templates. Decimal and hexadecimal conversions complete the set. All
 * matching is exact and case-sensitive.
 */
#include "scripts/vocabulary.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "scripts/parameters.h"

namespace {

// Ids have gaps and must be unique, since the map built from these rows keeps only the first row
// of an id. Case matters in the names: "interface" is 91 and "Interface" is 401.
const std::pair<int, const char*> kTagRows[] = {
      {0, "root"},
      {1, "create_network_zeph_profile"},
      {2, "create_security_policy_zeph_profile"},
      {3, "create_security_policy_host_profile"},
      {4, "create_zeph"},
      {5, "create_zeph2"},
      {6, "create_zeph3"},
      {7, "create_morl"},
      {8, "create_morl2"},
      {9, "create_morl3"},
      {10, "create_supervisor"},
      {11, "create_system"},
      {12, "create_subnet"},
      {13, "create_manager"},
      {14, "create_submanager"},
      {15, "create_yrt"},
      {16, "create_client_group"},
      {17, "create_client"},
      {18, "create_vrrp_group"},
      {19, "create_qos_rule"},
      {20, "create_domain"},
      {21, "create_quilc"},
      {22, "delete_vrrp_group"},
      {23, "delete_qos_rule"},
      {25, "add_route"},
      {28, "remove_route"},
      {30, "copy"},
      {31, "add_to_domain"},
      {32, "add_to_special_domain"},
      {33, "set_network_zeph"},
      {34, "set_network_manager"},
      {40, "set_security_policy_zeph"},
      {41, "set_security_policy_host"},
      {42, "set_security_policy_manager"},
      {43, "set_security_policy_domain"},
      {44, "add_vlan"},
      {45, "remove_vlan"},
      {50, "name"},
      {51, "ip_addr"},
      {52, "ip_mask"},
      {53, "security_level"},
      {54, "comments"},
      {55, "network_profile"},
      {56, "security_policy_profile"},
      {57, "object"},
      {58, "behind"},
      {59, "timeout"},
      {60, "object_role"},
      {70, "ip_addr_a"},
      {71, "ip_mask_a"},
      {72, "ip_addr_b"},
      {73, "ip_mask_b"},
      {74, "ip_addr_ipsec"},
      {75, "ip_mask_ipsec"},
      {76, "ip_addr_admin"},
      {77, "ip_mask_admin"},
      {78, "ip_addr_superv"},
      {79, "ip_mask_superv"},
      {80, "ip_addr_audit"},
      {81, "ip_mask_audit"},
      {82, "manager_ip_addr"},
      {83, "gateway_addr_to_manager"},
      {84, "interface_to_manager"},
      {85, "mode"},
      {86, "mtu"},
      {87, "compress"},
      {88, "destination"},
      {89, "netmask"},
      {90, "gateway"},
      {91, "interface"},
      {92, "x_flag"},
      {93, "u_flag"},
      {94, "s_flag"},
      {95, "perso"},
      {96, "optimized"},
      {97, "cik_mode"},
      {98, "add_path_thru_supervisor"},
      {99, "add_get_trap_supervisor"},
      {100, "add_server_syslog"},
      {101, "add_server_dhcp"},
      {102, "add_server_yrt_audit"},
      {103, "add_server_software_update"},
      {104, "remove_path_thru_supervisor"},
      {105, "remove_get_trap_supervisor"},
      {106, "remove_server_syslog"},
      {107, "remove_server_dhcp"},
      {108, "remove_server_yrt_audit"},
      {109, "remove_server_software_update"},
      {110, "restrict_mib2_access"},
      {111, "network_alarms"},
      {112, "frames_in_overflow_eth"},
      {113, "unknown_protocols"},
      {114, "tcp_udp_checksum_errors"},
      {115, "mib_access_errors"},
      {116, "frames_in_overflow_des"},
      {117, "dropped_ip_frames"},
      {118, "forbidden_port"},
      {119, "ipsec_authentication_errors"},
      {120, "authentication_alarms"},
      {121, "authentication_errors"},
      {122, "failed_requests"},
      {123, "integrity_errors"},
      {124, "threshold"},
      {125, "period"},
      {130, "icmp_filters"},
      {131, "echo_reply"},
      {132, "destination_unreachable"},
      {133, "source_quench"},
      {134, "redirect"},
      {135, "alternate_host_address"},
      {136, "echo_request"},
      {137, "router_advertisement"},
      {138, "router_selection"},
      {139, "time_exceeded"},
      {140, "parameter_problem"},
      {141, "timestamp_request"},
      {142, "timestamp_reply"},
      {143, "information_request"},
      {144, "information_reply"},
      {145, "address_mask_request"},
      {146, "address_mask_reply"},
      {147, "trace_route"},
      {148, "datagram_conversion_error"},
      {160, "tcp_udp_filters"},
      {161, "port_tcp_bgp"},
      {162, "port_udp_rip"},
      {163, "port_udp_bootp_dhcp"},
      {170, "routing_filters"},
      {171, "ggp"},
      {172, "egp"},
      {173, "igp"},
      {174, "hello"},
      {175, "igrp"},
      {176, "ospf"},
      {180, "misc_filters"},
      {181, "arp"},
      {182, "rarp"},
      {190, "port_list"},
      {191, "port"},
      {192, "securized"},
      {200, "number_of_attempts"},
      {204, "domain_type"},
      {205, "all_ip_securization"},
      {206, "add_root_device"},
      {207, "add_server"},
      {208, "index"},
      {209, "remove_root_device"},
      {210, "remove_server"},
      {211, "object_a"},
      {212, "object_b"},
      {220, "identifier"},
      {221, "csp"},
      {225, "medium"},
      {227, "member"},
      {228, "master"},
      {229, "id_a"},
      {230, "ip_addr_virtual_a"},
      {231, "ip_mask_virtual_a"},
      {232, "id_b"},
      {233, "ip_addr_virtual_b"},
      {234, "ip_mask_virtual_b"},
      {235, "ip_addr_virtual_ipsec"},
      {236, "ip_mask_virtual_ipsec"},
      {237, "add_vrrp_vlan"},
      {238, "VNumber"},
      {239, "VAddress"},
      {240, "VNetMask"},
      {250, "ip_addr_source"},
      {251, "ip_mask_source"},
      {252, "port_source_range"},
      {253, "ip_addr_destination"},
      {254, "ip_mask_destination"},
      {255, "port_destination_range"},
      {256, "dscp_code"},
      {257, "protocol"},
      {260, "path_thru_supervisor"},
      {261, "get_trap_supervisor"},
      {262, "root_device"},
      {333, "ip_address_range_min"},
      {334, "ip_address_range_max"},
      {335, "dead_peer_detection_interval"},
      {336, "ike_sa_lifetime"},
      {337, "esp_sa_lifetime"},
      {380, "Number"},
      {381, "Address"},
      {382, "NetMask"},
      {390, "MORL_Plus_mode"},
      {400, "create_halvex"},
      {401, "Interface"},
      {402, "Id"},
      {403, "set_security_policy_halvex"},
      {404, "SAs_generation_by_IKE"},
      {405, "halvex_port_id_a"},
      {406, "halvex_port_id_b"},
      {407, "VVirtualInterfaceId"},
      {409, "add_OCSP_primary_server"},
      {410, "OCSP_policy"},
      {411, "add_server_OCSP"},
      {415, "OCSP_server_port"},
      {418, "CRL_policy"},
      {419, "add_vlan_by_dhcp"},
      {420, "OCSP_server_ressource"},
};

// Two keywords stand here twice: "smartcard" as 300 and 351, "wdx" as 330 and 350. Each id gives
// its keyword back, but the keyword alone leads only to the lower id.
const std::pair<int, const char*> kParamRows[] = {
      {270, "Tunnel_AES"},
      {271, "Tunnel_DES3"},
      {272, "Transport_AES"},
      {273, "Transport_DES3"},
      {276, "Forward"},
      {277, "yes"},
      {278, "no"},
      {290, "drop"},
      {291, "forward"},
      {292, "verify"},
      {293, "don't_verify"},
      {294, "10_seconds"},
      {295, "minute"},
      {296, "hour"},
      {297, "day"},
      {298, "infinite"},
      {299, "zrt"},
      {300, "smartcard"},
      {301, "des3"},
      {302, "aes"},
      {303, "full_aes"},
      {304, "smartcard_cik"},
      {305, "nbx_cik"},
      {310, "A"},
      {311, "B"},
      {312, "installed"},
      {313, "uninstalled"},
      {314, "transparent"},
      {330, "wdx"},
      {331, "software"},
      {332, "full aes wdx"},
      {340, "system"},
      {341, "server_syslog"},
      {342, "server_dhcp"},
      {343, "supervisor"},
      {344, "server_yrt_audit"},
      {345, "server_software_update"},
      {408, "server_OCSP"},
      {350, "wdx"},
      {351, "smartcard"},
      {352, "floppy"},
      {353, "floppy_certificate"},
      {370, "TCP"},
      {371, "UDP"},
      {372, "ICMP"},
      {373, "all"},
      {416, "strict"},
      {417, "permissive"},
};

}  // namespace

// Built during static initialisation from the tables above. The static initialisers of other
// source files must not use them, because the order between files is not fixed.
const CTags g_Tags;
const CParams g_Params;

namespace {
std::uint64_t load64(const char* p) {
  // memcpy reads eight bytes at any alignment; the caller must make sure that eight are there.
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Every element and value of a script is looked up: the length and at most three words of the
// text (head, middle, tail) are mixed instead of every byte. Slots compare the whole name.
std::size_t tagHash(std::string_view s) {
  const std::size_t n = s.size();
  std::uint64_t a = 0, b = 0, c = 0;
  // From 8 to 16 bytes head and tail overlap and cover the whole text: with 10 bytes they read 0
  // to 7 and 2 to 9. The middle word extends full cover to 24 bytes. Beyond that some bytes are
  // not read: "create_security_policy_zeph_profile" and "create_security_policy_host_profile" have
  // 35 bytes and differ only in 23 to 26, between the middle word (13 to 20) and the tail (27 to
  // 34). They hash alike, and only the name comparison separates them.
  if (n >= 8) {
    a = load64(s.data());
    b = load64(s.data() + n - 8);
    if (n > 16) c = load64(s.data() + n / 2 - 4);
  } else {
    // Short names are packed byte by byte, the first one lowest, so nothing is read past the end.
    // The cast to unsigned char keeps a byte above 127 from spreading its sign into the higher
    // bytes.
    for (std::size_t i = 0; i < n; ++i) a |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  }
  // A multiplication carries differences only upwards, so each following step folds the high bits
  // down again before the next word is mixed in.
  std::uint64_t h = (a ^ n) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 31) ^ b) * 0xC2B2AE3D27D4EB4Full;
  h = (h ^ (h >> 29) ^ c) * 0x165667B19E3779F9ull;
  // The slot number is taken from the low bits, so the upper half is folded onto them.
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// A slot's mark: the hash's top byte, never 0.
std::uint8_t tagMark(std::size_t hash) { return static_cast<std::uint8_t>((hash >> (8 * sizeof hash - 8)) | 1); }
}  // namespace

CTags::CTags() {
  for (const auto& [id, name] : kTagRows) m_names.emplace(id, name);
  // A power of two lets a mask replace the modulo. The 202 rows ask for at least 808 slots, which
  // gives 1024; with three quarters or more free, probe runs stay short and each search meets a
  // free slot at which to stop.
  std::size_t size = 16;
  while (size < 4 * m_names.size()) size *= 2;
  m_ids.resize(size);
  m_marks.assign(size, 0);
  // By id: of a name given twice, the lower id.
  for (const auto& [id, name] : m_names) {
    // An empty name marks a free slot in m_ids, so such a name can't be stored.
    if (name.empty()) continue;
    const std::size_t hash = tagHash(name);
    // Linear probing: a taken slot sends the name to the next one, wrapping to slot 0 at the end.
    // The two profile names that hash alike thus end up in different slots, id 2 placed before id
    // 3.
    for (std::size_t i = hash & (size - 1);; i = (i + 1) & (size - 1)) {
      if (m_ids[i].name.empty()) {
        // The slot points at the string inside m_names, so that map must not lose entries while
        // the table is in use.
        m_ids[i] = {name, id, &name};
        m_marks[i] = tagMark(hash);
        break;
      }
      if (m_ids[i].name == name) break;
    }
  }
}

// Null means an empty or unknown name. The result points into m_ids and is valid as long as the
// table is.
const CTags::IdSlot* CTags::findSlot(std::string_view name) const {
  if (name.empty()) return nullptr;
  const std::size_t mask = m_ids.size() - 1, hash = tagHash(name);
  const std::uint8_t mark = tagMark(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint8_t m = m_marks[i];
    // A zero mark is a free slot. Names are never taken out of the table, so a stored name can't
    // lie beyond the first free slot of its probe run.
    if (m == 0) return nullptr;
    // The mark rejects most other names with one byte, before the strings are compared.
    if (m == mark && m_ids[i].name == name) return &m_ids[i];
  }
}

// Gives -1 for an unknown name. Callers must not test for zero, which is the id of "root".
int CTags::GetTagId(std::string_view name) const {
  const IdSlot* slot = findSlot(name);
  return slot ? slot->id : -1;
}

// Returns the table's own string rather than a copy, or null for an unknown name; id may be null,
// and otherwise receives -1 in that case.
const std::string* CTags::FindTagName(std::string_view name, int* id) const {
  const IdSlot* slot = findSlot(name);
  if (id) *id = slot ? slot->id : -1;
  return slot ? slot->text : nullptr;
}

// An id the item already keeps saves the lookup. One found by lookup is not stored back into the
// item.
int TagIdOf(const CTagOrParam& item) {
  const int kept = item.GetKeptTagId();
  return kept != CTagOrParam::kTagIdNotKept ? kept : g_Tags.GetTagId(item.GetText());
}

// An unknown id gives an empty string, not an error.
std::string CTags::GetTagName(int id) const {
  auto it = m_names.find(id);
  return it == m_names.end() ? std::string() : it->second;
}

CParams::CParams() {
  for (const auto& [id, name] : kParamRows) m_names.emplace(id, name);
}

// Walks the map in rising id order, so "wdx" gives 330 and not 350. The cost grows with the number
// of keywords, unlike the hashed tag lookup.
int CParams::GetParamId(std::string_view keyword) const {
  for (const auto& [id, name] : m_names)
    if (name == keyword) return id;
  return -1;
}

std::string CParams::GetParamName(int id) const {
  auto it = m_names.find(id);
  return it == m_names.end() ? std::string() : it->second;
}

bool IsCommandTagName(std::string_view name) {
  // Only beginnings are compared, and a name shorter than the prefix can't match. "add_to_domain"
  // counts as a command, while "add_route" and "add_vlan" do not.
  for (std::string_view prefix : {"create_", "delete_", "add_to_", "set_network", "set_security_policy", "copy"})
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

namespace {

template <typename Code>
struct KeywordRow {
  Code code;
  const char* keyword;
};

// The fallback may itself be a valid code, so a caller that must tell an unknown word from a real
// one has to pass known. A null known is allowed.
template <typename Code, std::size_t N>
Code parseKeyword(const KeywordRow<Code> (&rows)[N], std::string_view text, Code fallback, bool* known) {
  for (const auto& row : rows)
    if (text == row.keyword) {
      if (known) *known = true;
      return row.code;
    }
  if (known) *known = false;
  return fallback;
}

// The first row with the code wins; a code without a row gives an empty string.
template <typename Code, std::size_t N>
std::string formatKeyword(const KeywordRow<Code> (&rows)[N], Code code) {
  for (const auto& row : rows)
    if (row.code == code) return row.keyword;
  return {};
}

const KeywordRow<int> kYesNo[] = {{1, "yes"}, {0, "no"}};
const KeywordRow<int> kSecurity[] = {{7, "Tunnel_AES"},     {6, "Tunnel_DES3"}, {5, "Transport_AES"},
                                     {4, "Transport_DES3"}, {3, "Cipher"},      {2, "Authenticate"},
                                     {1, "Forward"}};
// Each role is one bit, so several fit into one mask; formatKeyword finds only a single bit, never
// a combination.
const KeywordRow<std::uint32_t> kRoles[] = {{1, "system"},      {2, "server_syslog"},
                                            {4, "server_dhcp"}, {8, "supervisor"},
                                            {16, "server_software_update"}, {32, "server_yrt_audit"},
                                            {64, "server_OCSP"}};
const KeywordRow<int> kInterfaces[] = {{1, "A"}, {2, "B"}};
const KeywordRow<int> kProtocols[] = {{1, "TCP"}, {2, "UDP"}, {3, "ICMP"}, {0, "all"}};
const KeywordRow<int> kOcspPolicies[] = {{1, "OCSP_policy_strict"}, {2, "OCSP_policy_backup_CRL"}};
// Codes are seconds, except that 0 stands for "infinite".
const KeywordRow<int> kPeriods[] = {
    {0, "infinite"}, {10, "10_seconds"}, {60, "minute"}, {3600, "hour"}, {86400, "day"}};

}  // namespace

// Neither word gives -1, which stays distinct from the 0 of "no".
int ParseYesNoKeyword(std::string_view text, bool* known) { return parseKeyword(kYesNo, text, -1, known); }
std::string FormatYesNoKeyword(int code) { return formatKeyword(kYesNo, code); }

std::int16_t ParseMinimalSecurityKeyword(std::string_view text, bool* known) {
  // The fallback 9 has no row, so formatting it again gives an empty string.
  return static_cast<std::int16_t>(parseKeyword(kSecurity, text, 9, known));
}
std::string FormatMinimalSecurityKeyword(int code) { return formatKeyword(kSecurity, code); }

std::uint32_t ParseObjectRoleKeyword(std::string_view text, bool* known) {
  return parseKeyword(kRoles, text, 0u, known);
}
std::string FormatObjectRoleKeyword(std::uint32_t role) { return formatKeyword(kRoles, role); }

// Appends to out without clearing it, lowest bit first: mask 9 adds "system" and then
// "supervisor". Bits above 64 are ignored.
void AddObjectRoleKeywords(std::uint32_t mask, std::vector<std::string>& out) {
  for (std::uint32_t bit = 1; bit <= 64; bit <<= 1)
    if (mask & bit) out.push_back(FormatObjectRoleKeyword(bit));
}

int ParseInterfaceKeyword(std::string_view text, bool* known) { return parseKeyword(kInterfaces, text, 0, known); }
std::string FormatInterfaceKeyword(int code) { return formatKeyword(kInterfaces, code); }

// An unknown word gives 0, the same code as "all"; only known separates the two.
int ParseProtocolKeyword(std::string_view text, bool* known) { return parseKeyword(kProtocols, text, 0, known); }
std::string FormatProtocolKeyword(int code) { return formatKeyword(kProtocols, code); }

int ParseOcspPolicyKeyword(std::string_view text, bool* known) {
  // An unknown word gives 1, the code of "OCSP_policy_strict", so only known shows that it was not
  // recognised.
  return parseKeyword(kOcspPolicies, text, 1, known);
}
std::string FormatOcspPolicyKeyword(int code) { return formatKeyword(kOcspPolicies, code); }

// Only the five listed periods have a word; 30 seconds, for example, gives an empty string.
std::string FormatPeriodKeyword(int seconds) { return formatKeyword(kPeriods, seconds); }
int ParsePeriodKeyword(std::string_view text) { return parseKeyword(kPeriods, text, -1, nullptr); }

// Returns the best number it can read, while isNumber reports whether the whole text was one.
// "12ab" gives 12 and false, " 5" gives 5 and false, "+7" gives 7 and true, an empty text 0 and
// false.
int ParseDecimal(std::string_view text, bool* isNumber) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const std::size_t signAt = i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digitsAt = i;
  long long value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The value stops growing once it is past 2147483648, so however many digits follow, it stays
    // far inside a long long.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) overflow = true;
  }
  const bool digits = i > digitsAt;
  // The negative side reaches one further: "-2147483648" fits, while "2147483648" does not and
  // returns INT_MAX with isNumber false.
  const bool fits = !overflow && value <= static_cast<long long>(INT_MAX) + (negative ? 1 : 0);
  if (isNumber) *isNumber = signAt == 0 && digits && fits && i == text.size();
  if (!fits) return negative ? INT_MIN : INT_MAX;
  if (negative) value = -value;
  return static_cast<int>(value);
}

std::string FormatDecimal(int value) { return std::to_string(value); }

std::string FormatHexadecimal(std::uint32_t value) {
  // Eight hexadecimal digits and the terminator are the longest possible result. No "0x" is added:
  // 46 gives "2e".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}
