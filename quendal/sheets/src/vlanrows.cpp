/*
 * Checks VLAN rows as they are added or modified, and turns accepted rows back into device
 * records. The checks return a verdict with the index of the conflicting row, or -1 when no row is
 * to blame.
 */
#include "sheets/vlanrows.h"

#include <algorithm>

// The first conflicting row wins, and its number is compared before its address. `skip` leaves out
// the row being modified, which would otherwise clash with itself; -1 skips none.
VlanRowVerdict FindDuplicateVlan(const std::vector<VlanRow>& rows, const VlanRow& candidate, int skip) {
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    if (i == skip) continue;
    if (rows[i].number == candidate.number) return {EVlanRowCheck::DuplicateNumber, i};
    if (rows[i].address == candidate.address && rows[i].mask == candidate.mask)
      return {EVlanRowCheck::DuplicateAddress, i};
  }
  return {};
}

namespace {
EVlanRowCheck checkValues(const VlanRow& candidate) {
  // The cast lets one test catch both ends: -1 becomes 4294967295 and is refused as too high.
  if (static_cast<std::uint32_t>(candidate.number) > kMaxVlanNumber) return EVlanRowCheck::NumberTooHigh;
  if (candidate.address == 0 && candidate.mask == 0) return EVlanRowCheck::Blank;
  return EVlanRowCheck::Accepted;
}
}  // namespace

VlanRowVerdict CheckVlanAdd(const std::vector<VlanRow>& rows, const VlanRow& candidate) {
  if (rows.size() >= static_cast<size_t>(kMaxVlanRows)) return {EVlanRowCheck::Full, -1};
  if (EVlanRowCheck c = checkValues(candidate); c != EVlanRowCheck::Accepted) return {c, -1};
  return FindDuplicateVlan(rows, candidate, -1);
}

VlanRowVerdict CheckVlanModify(const std::vector<VlanRow>& rows, int index, const VlanRow& candidate) {
  if (EVlanRowCheck c = checkValues(candidate); c != EVlanRowCheck::Accepted) return {c, -1};
  return FindDuplicateVlan(rows, candidate, index);
}

CVlanList BuildVlanRecords(const std::vector<VlanRow>& rows, const CVlanList& device) {
  CVlanList out;
  for (const VlanRow& r : rows) {
    CVlan v;
    auto same = std::find_if(device.begin(), device.end(), [&](const CVlan& d) { return d.m_number == r.number; });
    // Starting from the device's record with that number keeps what a row does not carry, such as
    // the DHCP server names. A new number starts from a default record.
    if (same != device.end()) v = *same;
    v.m_number = r.number;
    v.m_address = r.address;
    v.m_mask = r.mask;
    out.push_back(v);
  }
  return out;
}

bool VlanRecordsDiffer(const CVlanList& records, const CVlanList& device) {
  if (records.size() != device.size()) return true;
  auto in = [](const CVlan& v, const CVlanList& list) {
    return std::any_of(list.begin(), list.end(), [&](const CVlan& o) { return !(o != v); });
  };
  for (const CVlan& v : device)
    if (!in(v, records)) return true;
  // The second pass is needed when the device repeats a record: with records A, B and device A, A,
  // the first pass finds nothing.
  for (const CVlan& v : records)
    if (!in(v, device)) return true;
  return false;
}
