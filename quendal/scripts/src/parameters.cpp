/*
 * Turns dotted IPv4 text into 32-bit numbers and back, and compares routes and VLANs by those
 * numbers.
 */
#include "scripts/parameters.h"

std::uint32_t ParseScriptAddress(const std::string& text) {
  if (text.empty()) return 0;
  std::uint32_t result = 0;
  std::size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= text.size() || text[i] != '.') return 0xFFFFFFFFu;
      ++i;
    }
    const std::size_t start = i;
    // Digits stop once v passes 255, so long input cannot overflow: 2560 stops at 256 and is
    // rejected.
    unsigned v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 255) v = v * 10 + (text[i++] - '0');
    if (i == start || v > 255) return 0xFFFFFFFFu;
    result = (result << 8) | v;
  }
  return i == text.size() ? result : 0xFFFFFFFFu;
}

std::string FormatScriptAddress(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
         '.' + std::to_string(a & 0xFF);
}

std::string CRoute::GetDescription() const {
  return "destination : " + m_destination + ", netmask : " + m_netmask + ", gateway : " + m_gateway +
         ", interface : " + m_interface;
}

bool CRoute::operator==(const CRoute& o) const {
  return ParseScriptAddress(m_destination) == ParseScriptAddress(o.m_destination) &&
         ParseScriptAddress(m_netmask) == ParseScriptAddress(o.m_netmask) &&
         ParseScriptAddress(m_gateway) == ParseScriptAddress(o.m_gateway) && m_interface == o.m_interface;
}

std::string CVLan::GetDescription() const {
  return "Number : " + m_number + ", Address : " + m_address + ", NetMask : " + m_netMask;
}

bool CVLan::operator==(const CVLan& o) const {
  return m_number == o.m_number && ParseScriptAddress(m_address) == ParseScriptAddress(o.m_address) &&
         ParseScriptAddress(m_netMask) == ParseScriptAddress(o.m_netMask);
}
