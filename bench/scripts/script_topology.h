/*
 * Builds XML test input as plain strings, with the device index as the only source of names and
 * addresses. Both builders derive the same zephN and hostN_M names from it, so a security script
 * fits a network script made with the same device count. The network script has to be applied
 * first, since the security script refers to those objects by name and does not create them.
 */
#pragma once
// The network script of a topology of `devices` devices (four hosts each, a third behind another
// device, client groups and clients, a route per device) and its security-policy script.
#include <string>

namespace bench_scripts {

// The low 16 bits of the index as two address octets: 300 gives "1.44". Indexes 65536 apart give
// the same octets.
inline std::string octets(int d) { return std::to_string((d >> 8) & 0xFF) + "." + std::to_string(d & 0xFF); }

// The text goes in without escaping, so callers must pass none with & or < in it.
inline std::string el(const std::string& tag, const std::string& text) { return "  <" + tag + ">" + text + "</" + tag + ">\n"; }

inline std::string networkScript(int devices) {
  std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
                  "<?configuration_type network?>\n<?processing start?>\n<root>\n";
  for (int d = 0; d < devices; ++d) {
    const std::string net = "10." + octets(d) + ".";
    s += " <create_zeph2>\n" + el("name", "zeph" + std::to_string(d));
    // Devices 2, 5, 8 and so on stand behind 1, 4, 7, which come earlier in the script and are
    // themselves behind nothing, so nesting is one deep.
    if (d % 3 == 2) s += el("behind", "zeph" + std::to_string(d - 1));
    s += el("ip_addr_a", net + "1") + el("ip_mask_a", "255.255.255.128") + el("ip_addr_b", net + "129") +
         el("ip_mask_b", "255.255.255.128") + el("ip_addr_admin", net + "130") + el("ip_mask_admin", "255.255.255.128") +
         el("mtu", "1500") + " </create_zeph2>\n";
  }
  for (int d = 0; d < devices; ++d)
    for (int h = 0; h < 4; ++h)
      s += " <create_system>\n" + el("name", "host" + std::to_string(d) + "_" + std::to_string(h)) +
           el("behind", "zeph" + std::to_string(d)) + el("ip_addr", "172." + octets(d) + "." + std::to_string(10 + h)) +
           el("object_role", "system") + " </create_system>\n";
  // The division rounds up, so every client's d / 100 below names a group written here: 101
  // devices give two groups, and client100 stands behind group1.
  for (int g = 0; g < (devices + 99) / 100; ++g)
    s += " <create_client_group>\n" + el("name", "group" + std::to_string(g)) + el("csp", "wdx") +
         " </create_client_group>\n";
  // The gateway .2 shares the lower half of the network with the device's own .1 on interface A.
  for (int d = 0; d < devices; ++d)
    s += " <set_network_zeph>\n" + el("name", "zeph" + std::to_string(d)) +
         "  <add_route>\n" + el("destination", "192." + octets(d) + ".0") + el("netmask", "255.255.255.0") +
         el("gateway", "10." + octets(d) + ".2") + el("interface", "A") + "  </add_route>\n </set_network_zeph>\n";
  for (int d = 0; d < devices; ++d)
    s += " <create_client>\n" + el("name", "client" + std::to_string(d)) +
         el("behind", "group" + std::to_string(d / 100)) + " </create_client>\n";
  return s + "</root>\n";
}

// The security-policy script of the network script's topology: a policy per device, the four
// hosts' policies, a domain per ten devices holding them with its first device as root device, and
// `rules` QoS rules.
inline std::string securityScript(int devices, int rules) {
  std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
                  "<?configuration_type security_policy?>\n<?processing start?>\n<root>\n";
  // Stops while g * 10 is still an existing device: 101 devices give domains 0 to 10, the last one
  // with zeph100 as root device.
  for (int g = 0; g * 10 < devices; ++g)
    s += " <create_domain>\n" + el("name", "domain" + std::to_string(g)) + el("security_level", "Tunnel_AES") +
         el("all_ip_securization", "yes") + el("add_root_device", "zeph" + std::to_string(g * 10)) + " </create_domain>\n";
  for (int d = 0; d < devices; ++d) {
    s += " <set_security_policy_zeph>\n" + el("name", "zeph" + std::to_string(d)) + el("x_flag", "drop") +
         el("u_flag", "forward") + el("s_flag", "verify") + el("restrict_mib2_access", "yes") +
         "  <network_alarms>\n   <forbidden_port>" + el("threshold", "5") + el("period", "minute") +
         "   </forbidden_port>\n  </network_alarms>\n  <icmp_filters>\n" + el("echo_reply", "yes") +
         el("redirect", "no") + "  </icmp_filters>\n </set_security_policy_zeph>\n";
    for (int h = 0; h < 4; ++h)
      s += " <set_security_policy_host>\n" + el("name", "host" + std::to_string(d) + "_" + std::to_string(h)) +
           el("security_level", "Tunnel_AES") + "  <port_list type=\"allowed\">\n" + el("port", "80") +
           el("port", "443") + "  </port_list>\n </set_security_policy_host>\n";
  }
  for (int d = 0; d < devices; ++d) {
    const std::string domain = el("name", "domain" + std::to_string(d / 10));
    // The same d % 3 == 2 rule as in networkScript; both must change together, or the two scripts
    // would disagree on where a device stands.
    const std::string behind = d % 3 == 2 ? el("behind", "zeph" + std::to_string(d - 1)) : "";
    s += " <add_to_domain>\n" + domain + el("object", "zeph" + std::to_string(d)) + behind + " </add_to_domain>\n";
    for (int h = 0; h < 4; ++h)
      s += " <add_to_domain>\n" + domain + el("object", "host" + std::to_string(d) + "_" + std::to_string(h)) +
           el("behind", "zeph" + std::to_string(d)) + " </add_to_domain>\n";
  }
  // The modulo keeps the upper port at 60009 or less, within 16 bits; rule 999 gets "999 1009".
  // The rule count is independent of the device count, so source networks may go past those of the
  // devices.
  for (int r = 0; r < rules; ++r)
    s += " <create_qos_rule>\n" + el("ip_addr_source", "10." + octets(r) + ".0") + el("ip_mask_source", "255.255.255.0") +
         el("port_destination_range", std::to_string(r % 60000) + " " + std::to_string(r % 60000 + 10)) +
         el("dscp_code", "0x2e") + el("protocol", "TCP") + " </create_qos_rule>\n";
  return s + "</root>\n";
}


}  // namespace bench_scripts
