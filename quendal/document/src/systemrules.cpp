/*
 * Combines the security classes of two sides into one system rule. Each pair of classes that
 * shares a domain contributes a level from a fixed table and its compression setting, merged into
 * the rule. The two-way form builds one rule per direction and joins them.
 */
#include "document/systemrules.h"

#include "model/classlist.h"

namespace {

// Rows: the first class's code; columns: the second's.
constexpr std::int32_t kCombination[9][9] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1, 1, 0}, {0, 1, 2, 3, 2, 2, 2, 2, 0},
    {0, 1, 3, 3, 3, 3, 3, 3, 0}, {0, 1, 2, 3, 4, 4, 4, 4, 0}, {0, 1, 2, 3, 4, 5, 4, 5, 0},
    {0, 1, 2, 3, 4, 4, 6, 6, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 8},
};


}  // namespace

// Codes above 8 give 0. Classes 5 and 6 combine to 4, and 8 combines only with itself.
std::int32_t CombineClassSecurity(unsigned first, unsigned second) {
  if (first > 8 || second > 8) return 0;
  return kCombination[first][second];
}

// Two classes of level 8 match without a common domain bit.
bool ClassesShareDomain(const CVpnClass& a, const CVpnClass& b) {
  if (a.security == 8 && b.security == 8) return true;
  for (int i = 0; i < CVpnClass::kDomainWords; ++i)
    if (a.domains[i] & b.domains[i]) return true;
  return false;
}

bool PairCompresses(const CVpnClass& a, const CVpnClass& b) { return a.compress || b.compress; }

// An existing rule is merged into and keeps its name and value; without a match it stays
// untouched.
bool BuildSystemRule(const ClassEntries& a, const ClassEntries& b, std::unique_ptr<CSystemRule>& rule,
                     const std::string& name, std::int32_t value) {
  bool matched = false;
  for (const CVpnClass* x : a) {
    for (const CVpnClass* y : b) {
      if (!x || !y || !ClassesShareDomain(*x, *y)) continue;
      const std::int32_t compress = PairCompresses(*x, *y) ? 1 : 0;
      if (!rule) {
        rule = std::make_unique<CSystemRule>();
        rule->name = name;
        rule->value = value;
        rule->compress = compress;
      }
      matched = true;
      rule->RaiseSecurity(CombineClassSecurity(x->security, y->security));
      rule->MergeCompress(compress);
    }
  }
  return matched;
}

bool BuildTwoWaySystemRule(const ClassEntries& a1, const ClassEntries& b1, const ClassEntries& a2,
                           const ClassEntries& b2, std::unique_ptr<CSystemRule>& rule, const std::string& name,
                           std::int32_t value) {
  std::unique_ptr<CSystemRule> r1, r2;
  BuildSystemRule(a1, b1, r1, name, value);
  BuildSystemRule(a2, b2, r2, name, value);
  if (!r1 || !r2) return false;
  // Directions that differ, say 4 and 6, are marked -1.
  if (r1->security != r2->security) r1->security = -1;
  if (r1->compress != r2->compress) r1->compress = -1;
  rule = std::move(r1);
  return true;
}
