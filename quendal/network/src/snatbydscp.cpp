/*
 * Converts DSCP values to and from hexadecimal text and decides whether a SNAT by DSCP
 * configuration may be accepted. The check works only on what it is given and returns the first
 * rule broken, as a message id with the values for its text, or an empty refusal when nothing is
 * wrong. The existing configurations are gathered by walking the Halvex devices, and the resulting
 * list has the type the check expects for its comparisons.
 */
#include "network/snatbydscp.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "app/helpers.h"
#include "network/resource.h"
#include "platform/base/text.h"

namespace nbx::network {

// Leaves value untouched when the text is refused; a bare "0x" is refused for want of a digit.
bool ParseSnatDscpText(const std::string& text, std::int32_t& value) {
  std::string t = nbx::text::trim(text);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.size() < 3 || t.compare(0, 2, "0x") != 0) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const char c = t[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    v = v * 16 + static_cast<unsigned>(digit);
    // Clamping after each digit keeps v * 16 + 15 within 64 bits however long the text is, so the
    // result saturates instead of wrapping: "0x2E" gives 46 and "0xFFFFFFFF" gives 2147483647.
    if (v > std::numeric_limits<std::uint32_t>::max()) v = std::numeric_limits<std::uint32_t>::max();
  }
  value = v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
              ? std::numeric_limits<std::int32_t>::max()
              : static_cast<std::int32_t>(v);
  return true;
}

std::string FormatSnatDscp(std::int32_t dscp) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(dscp));
  return text;
}

SnatRefusal CheckSnatConfiguration(const COsmalDevice* device, const std::string& name,
                                   const CSNATByDSCPDeviceConfiguration::RuleList& rules,
                                   const SnatConfigurationList& all, const CSNATByDSCPDeviceConfiguration* edited) {
  if (name.empty() || !IsValidConfigurationName(name))
    return {IDS_SNAT_INVALID_NAME, {std::to_string(kMaxSnatConfigurationName)}};
  for (const CSNATByDSCPDeviceConfiguration* c : all)
    if (c != edited && c->GetName() == name) return {IDS_SNAT_NAME_EXISTS, {name}};
  for (std::size_t i = 0; i < rules.size(); ++i)
    for (std::size_t j = 0; j < rules.size(); ++j) {
      // Only an equal DSCP conflicts here: 46 twice with one address reports the address, 46 with
      // two addresses reports the DSCP. One address under two different DSCPs passes.
      if (i == j || rules[i].GetDscp() != rules[j].GetDscp()) continue;
      if (rules[i].GetIpsecAddress() == rules[j].GetIpsecAddress())
        return {IDS_SNAT_ADDRESS_EXISTS, {FormatIpAddress(rules[i].GetIpsecAddress())}};
      return {IDS_SNAT_DSCP_EXISTS, {std::to_string(rules[i].GetDscp())}};
    }
  std::unordered_set<std::uint32_t> addresses;
  for (const RuleInformation& r : rules) addresses.insert(r.GetIpsecAddress());
  for (const CSNATByDSCPDeviceConfiguration* c : all) {
    // Addresses may repeat between configurations of the same device; only those owned by another
    // device conflict.
    if (c->GetOwnerDevice() == device) continue;
    for (const RuleInformation& r : c->GetRules())
      if (addresses.count(r.GetIpsecAddress()))
        return {IDS_SNAT_ADDRESS_EXISTS, {FormatIpAddress(r.GetIpsecAddress())}};
  }
  // The range comes last, so a value both duplicated and out of range is reported as a duplicate.
  for (const RuleInformation& r : rules)
    if (r.GetDscp() < kMinSnatDscp || r.GetDscp() > kMaxSnatDscp)
      return {IDS_SNAT_DSCP_RANGE, {"DSCP", std::to_string(kMinSnatDscp), std::to_string(kMaxSnatDscp)}};
  return {};
}

std::vector<COsmalDevice*> HalvexDevices() {
  std::vector<COsmalDevice*> out;
  if (CZephDevice::List* list = GetZephDeviceList())
    for (CZephDevice* d : *list)
      if (COsmalDevice* h = HalvexObjectOf(d)) out.push_back(h);
  return out;
}

SnatConfigurationList AllSnatConfigurations() {
  SnatConfigurationList out;
  for (COsmalDevice* h : HalvexDevices())
    for (CSNATByDSCPDeviceConfiguration* c : h->GetSNATByDSCPConfigurations()) out.push_back(c);
  return out;
}

}  // namespace nbx::network
