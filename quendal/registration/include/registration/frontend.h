#pragma once
// The administration-flow classes of the front ends: the 368-byte class record a front end keeps
// for the manager and for every device whose administration traffic it carries (the device's
// cipher and integrity keys wrapped under the front end's Kbc), and the two builders that leave a
// front end's pending request filled with classes. Qt-free.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "kelvet/buffer.h"

class CVpnBaseManager;
class CVpnDevice;
class CZephDevice;

inline constexpr std::size_t kAdminFlowClassRecordSize = 368;
inline constexpr std::size_t kAdminFlowCipherKeyRoom = 40;     // key slot 2, offset 68
inline constexpr std::size_t kAdminFlowIntegrityKeyRoom = 32;  // key slot 4, offset 172

// One class record: kind 1 (the manager's class) or 2 (a device's class).
struct AdminFlowClassRecord {
  std::array<unsigned char, kAdminFlowClassRecordSize> bytes{};
};

// "KIPC" or "KIPA" and the administration address's four bytes, last dotted byte first.
std::string GetKipcKeyLabel(std::uint32_t address);
std::string GetKipaKeyLabel(std::uint32_t address);

// The manager's class for the address.
AdminFlowClassRecord BuildManagerClassRecord(std::uint32_t managerAddress);
// A device's class with its wrapped keys (either may be empty: its area stays zero). False when a
// wrapped key is longer than its area.
bool BuildDeviceClassRecord(std::uint32_t deviceAddress, const CBuffer& wrappedCipher, const CBuffer& wrappedIntegrity,
                            AdminFlowClassRecord& out);

// The front end's whole class table anew in its pending request (reset, the manager's class, one
// class per registered peer device). FALSE after message 184, or when a device's keys cannot be
// restored (a message names it); the front end is then left without a pending request.
int BuildFrontEndClasses(CZephDevice* frontEnd);
// The class of `device` added to every front end of the local manager in `map` (from
// BuildSecurizedManagerDeviceMap); derive 1: keys derived from the master keys with `serial`, 0:
// restored from the KIPA stores. Front ends not installed or not registered get lines 62483 and 62482.
int PrepareFrontEndsUpdate(CVpnDevice* device, const std::map<CVpnDevice*, CVpnBaseManager*>& map, int derive,
                           const std::string& serial);
