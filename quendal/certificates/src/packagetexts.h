#pragma once
// What the package files' sources share: their message boxes and the keyword of a choice.
#include <string>
#include <vector>

#include "certificates/ipsec.h"
#include "certificates/resource.h"
#include "platform/ui/presenter.h"

namespace nbx::certificates {

inline void PackageError(unsigned id, const std::vector<std::string>& args = {}) {
  CertificateText::message(id, nbx::ui::kMbIconError, args);
}
// The keyword of the choice; empty for none.
inline std::string KeywordOf(const OptionalIpsecAlgorithm& a) {
  return a ? GetIpsecAlgorithmKeyword(a->GetCode()) : std::string();
}

}  // namespace nbx::certificates
