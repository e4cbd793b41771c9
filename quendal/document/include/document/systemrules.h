#pragma once
// The rule between two systems, derived from the security classes on both sides: two classes that
// share a domain give a security level, and a rule sums up every such pair.
#include "model/securitytext.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/classlist.h"

struct CVpnClass;

// One rule of the system rules dialog: the other system, the security between the two (-1 when
// the directions differ) and the compression (-1 when mixed).
struct CSystemRule {
  std::string name;
  std::int32_t value = 0;  // the destination system's address
  std::int32_t security = 0;
  std::int32_t compress = 0;

  // -1 (directions that differ) forces -1; otherwise the security rises to `level`.
  void RaiseSecurity(std::int32_t level) {
    if (level == -1 || level > security) security = level;
  }
  // Mixed once a different (or mixed) value is merged.
  void MergeCompress(std::int32_t c) {
    if (c == -1 || c != compress) compress = -1;
  }
};

using ClassEntries = std::vector<CVpnClass*>;

// The security of a pair of classes by their security codes (0 drop .. 8 IPsec tunnel).
std::int32_t CombineClassSecurity(unsigned first, unsigned second);
// Both codes 8, or a domain in common.
bool ClassesShareDomain(const CVpnClass& a, const CVpnClass& b);
// Either class compresses.
bool PairCompresses(const CVpnClass& a, const CVpnClass& b);
// Every pair of A x B sharing a domain raises `rule` (made at the first pair when empty). True when
// a pair matched.
bool BuildSystemRule(const ClassEntries& a, const ClassEntries& b, std::unique_ptr<CSystemRule>& rule,
                     const std::string& name, std::int32_t value);
// Both directions, each from none; false (no rule) when either matched nothing. Directions that
// differ give -1 in the rule's security or compression.
bool BuildTwoWaySystemRule(const ClassEntries& a1, const ClassEntries& b1, const ClassEntries& a2,
                           const ClassEntries& b2, std::unique_ptr<CSystemRule>& rule, const std::string& name,
                           std::int32_t value);
