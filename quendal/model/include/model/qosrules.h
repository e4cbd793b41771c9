#pragma once
// QoS rules: one 40-byte record per rule, kept byte for byte in the topology file, and the
// program-wide list of them that the document saves and reloads.
#include <cstdint>
#include <vector>

#include "platform/archive/archive.h"

struct QoSRule {
  std::int32_t sourceAddress = -1;  // host order; -1 for none
  std::int32_t sourceMask = -1;
  std::int32_t sourcePortLow = 0;
  std::int32_t sourcePortHigh = 0;
  std::int32_t destinationAddress = -1;
  std::int32_t destinationMask = -1;
  std::int32_t destinationPortLow = 0;
  std::int32_t destinationPortHigh = 0;
  std::int32_t protocol = 0;  // 0 all, 1 TCP, 2 UDP, 3 ICMP
  std::int32_t dscp = 0;
  bool operator==(const QoSRule&) const = default;
};
static_assert(sizeof(QoSRule) == 40);

class CQOSRulesList : public std::vector<QoSRule> {
 public:
  // Count, then each rule as its 40 raw bytes; reading appends.
  void Serialize(nbx::archive::Archive& ar);
  // Same number of rules, each equal byte for byte to the one at its position.
  bool IsEqual(const CQOSRulesList& other) const;
  void RemoveAll() { clear(); }
};

// The configuration's QoS rules.
CQOSRulesList& GetQosRules();
