// The software-version predicates of a device of the update run.
#include "model/vpndevice.h"
#include "sending/update.h"

namespace {

// Answers questions about a device's software version by comparing m_version as text with fixed
// thresholds, in some cases together with IsHalvex(). Text order matches version order only while
// both sides keep the two-digit form: "04.02.10" sorts below "04.03.01" at the fifth character,
// but "4.2.1" would sort above both. An empty version sorts below every threshold.
bool VersionAtLeastText(const std::string& v, const char* t) { return v.compare(t) >= 0; }
bool VersionAtMostText(const std::string& v, const char* t) { return v.compare(t) <= 0; }
bool VersionBelowText(const std::string& v, const char* t) { return v.compare(t) < 0; }

}  // namespace

// The || binds tighter than the ?:, so the whole test picks 1 or 0, and a Halvex device passes
// whatever its version.
#define NBX_HALVEX_OR_AT_LEAST(name, threshold)                                        \
  int CVpnInterrogationsBeforeUpdate::name() const {                                  \
    return m_device->IsHalvex() || VersionAtLeastText(m_version, threshold) ? 1 : 0; \
  }
NBX_HALVEX_OR_AT_LEAST(IsAtLeast020000OrHalvex, "02.00.00")
NBX_HALVEX_OR_AT_LEAST(IsAtLeast020400OrHalvex, "02.04.00")
NBX_HALVEX_OR_AT_LEAST(IsAtLeast020502OrHalvex, "02.05.02")
NBX_HALVEX_OR_AT_LEAST(IsAtLeast030200OrHalvex, "03.02.00")
NBX_HALVEX_OR_AT_LEAST(IsAtLeast040210OrHalvex, "04.02.10")
NBX_HALVEX_OR_AT_LEAST(IsAtLeast040301OrHalvex, "04.03.01")
NBX_HALVEX_OR_AT_LEAST(IsAtLeast040601OrHalvex, "04.06.01")
NBX_HALVEX_OR_AT_LEAST(IsAtLeast040701OrHalvex, "04.07.01")
#undef NBX_HALVEX_OR_AT_LEAST

int CVpnInterrogationsBeforeUpdate::IsAtLeast020000() const { return VersionAtLeastText(m_version, "02.00.00"); }

// Both ends count: 02.05.03 passes and 02.05.04 does not.
int CVpnInterrogationsBeforeUpdate::IsBetween020400And020503() const {
  return !m_device->IsHalvex() && VersionAtLeastText(m_version, "02.04.00") &&
         VersionAtMostText(m_version, "02.05.03");
}

int CVpnInterrogationsBeforeUpdate::IsFrom020000Below040210() const {
  return !m_device->IsHalvex() && VersionAtLeastText(m_version, "02.00.00") &&
         VersionBelowText(m_version, "04.02.10");
}

// An empty version passes here on a device that is not Halvex.
int CVpnInterrogationsBeforeUpdate::IsBelow040210() const {
  return !m_device->IsHalvex() && VersionBelowText(m_version, "04.02.10");
}

int CVpnInterrogationsBeforeUpdate::IsAtMost040301() const {
  return !m_device->IsHalvex() && VersionAtMostText(m_version, "04.03.01");
}

// Differs from IsAtMost040301 only for 04.03.01 itself, which fails here.
int CVpnInterrogationsBeforeUpdate::IsBelow040301() const {
  return !m_device->IsHalvex() && VersionBelowText(m_version, "04.03.01");
}

int CVpnInterrogationsBeforeUpdate::IsHalvexAtLeast060110() const {
  return m_device->IsHalvex() && VersionAtLeastText(m_version, "06.01.10");
}

int CVpnInterrogationsBeforeUpdate::IsAtLeastForFailOver(int kind) const {
  // For kind 1 a Halvex device must reach 04.08.01 too: at 04.07.01 it gets 0 here but 1 for
  // another kind.
  if (kind == 1) return VersionAtLeastText(m_version, "04.08.01");
  return m_device->IsHalvex() || VersionAtLeastText(m_version, "05.04.01");
}
