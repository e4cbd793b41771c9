#pragma once
// The SNAT-by-DSCP configurations of the Halvex devices: the DSCP text of a rule, the checks a
// configuration must pass before it is stored, and the list of every device's configurations.
#include <cstdint>
#include <string>
#include <vector>

#include "model/osmaldevice.h"

namespace nbx::network {

inline constexpr std::size_t kMaxSnatConfigurationName = 32;
inline constexpr int kMinSnatDscp = 1, kMaxSnatDscp = 63;

using SnatConfigurationList = std::vector<CSNATByDSCPDeviceConfiguration*>;

// "0x" then hexadecimal digits only, after trimming and lower-casing; a value past 32 bits
// saturates (it is then out of range). False for any other text.
bool ParseSnatDscpText(const std::string& text, std::int32_t& value);
// "0x%x" of a rule's DSCP.
std::string FormatSnatDscp(std::int32_t dscp);

// A refused configuration: the message and its arguments (id 0 when accepted).
struct SnatRefusal {
  unsigned id = 0;
  std::vector<std::string> args;
  explicit operator bool() const { return id != 0; }
};
// The checks of a configuration named `name` of `device` holding `rules`, against every other
// configuration of `all` (`edited` is the one being changed, null for a new one): the name rule,
// its uniqueness (case-sensitive), no two rules of one DSCP, no address of another device's
// configuration, every DSCP in range.
SnatRefusal CheckSnatConfiguration(const COsmalDevice* device, const std::string& name,
                                   const CSNATByDSCPDeviceConfiguration::RuleList& rules,
                                   const SnatConfigurationList& all, const CSNATByDSCPDeviceConfiguration* edited);

// The Halvex devices of the main device list, in its order.
std::vector<COsmalDevice*> HalvexDevices();
// Every configuration of those devices, in device order then configuration order.
SnatConfigurationList AllSnatConfigurations();

}  // namespace nbx::network
