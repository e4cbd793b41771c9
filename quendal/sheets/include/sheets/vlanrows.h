#pragma once
// The rows of a device's VLAN page: at most 16, numbers 0 to 4095, no two with the same number nor
// with the same address and mask. Rows carry number, address and mask; the records built from them
// keep the DHCP server names and key number of the device's VLAN of the same number.
#include <cstdint>
#include <vector>

#include "model/vlan.h"

struct VlanRow {
  std::int32_t number = 0;
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
};

inline constexpr int kMaxVlanRows = 16;
inline constexpr std::uint32_t kMaxVlanNumber = 4095;

enum class EVlanRowCheck {
  Accepted,
  Full,             // 62855
  NumberTooHigh,    // 62858
  Blank,            // address and mask both 0: refused without a message
  DuplicateNumber,  // 62856, with the row found
  DuplicateAddress, // 62857, with the row found
};

struct VlanRowVerdict {
  EVlanRowCheck check = EVlanRowCheck::Accepted;
  int row = -1;  // the row found by a duplicate check
};

// A duplicate of `candidate` among the rows (the row `skip` left out; -1 none).
VlanRowVerdict FindDuplicateVlan(const std::vector<VlanRow>& rows, const VlanRow& candidate, int skip);
// Whether `candidate` may be added to the rows.
VlanRowVerdict CheckVlanAdd(const std::vector<VlanRow>& rows, const VlanRow& candidate);
// Whether the row `index` may become `candidate`: the bound and the blank pair as on Add, then the
// duplicates of the other rows.
VlanRowVerdict CheckVlanModify(const std::vector<VlanRow>& rows, int index, const VlanRow& candidate);
// The device's records for the rows, in row order.
CVlanList BuildVlanRecords(const std::vector<VlanRow>& rows, const CVlanList& device);
// Whether the records of the rows differ from the device's list (in any order).
bool VlanRecordsDiffer(const CVlanList& records, const CVlanList& device);
