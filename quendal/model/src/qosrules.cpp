/*
 * Keeps one process-wide list of QoS rules, archived as raw records, so the layout of QoSRule is
 * also the stored format.
 */
#include "model/qosrules.h"

#include <cstring>

void CQOSRulesList::Serialize(nbx::archive::Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<std::uint32_t>(size()));
    for (const QoSRule& r : *this) ar.Write(&r, sizeof r);
  } else {
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      QoSRule r;
      ar.ReadExact(&r, sizeof r);
      push_back(r);
    }
  }
}

bool CQOSRulesList::IsEqual(const CQOSRulesList& other) const {
  if (size() != other.size()) return false;
  // An empty list is settled first, as its data() may be null.
  return size() == 0 || std::memcmp(data(), other.data(), size() * sizeof(QoSRule)) == 0;
}

CQOSRulesList& GetQosRules() {
  static auto* rules = new CQOSRulesList;
  return *rules;
}
