#pragma once
// Pieces of the configuration builder that are whole on their own: the record sizes, the action to
// service code mappings, the client-group record forms and the re-wrap of a stored key for a device.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "kelvet/keyprofile.h"

class CVpnDevice;

inline constexpr std::size_t kClassRecordSize = 368;
inline constexpr std::size_t kGroupRecordOldSize = 460;
inline constexpr std::size_t kGroupRecordNewSize = 472;
// The port groups a device takes (rows of its port-set table).
inline constexpr std::size_t kPortSetRows = 15;

// Mapping 1 (DES3 device profile) or 2 (AES) of a class entry's action code.
std::uint8_t SecurityLevelToServiceCode(std::uint16_t action, int mapping);

struct GroupRecordFields {
  std::uint32_t number = 0;
  std::uint32_t sessionTimeout = 0;
  std::uint32_t groupWord = 0;
  std::uint32_t table[40] = {};
  std::vector<std::int32_t> clients;  // at most 64 are written
};
// The 460-byte and 472-byte forms; the size written.
std::size_t FillGroupRecordOld(unsigned char* rec, std::uint32_t kind, const GroupRecordFields& f, const CBuffer& key);
std::size_t FillGroupRecordNew(unsigned char* rec, std::uint32_t kind, std::uint32_t flags, const GroupRecordFields& f,
                               const CBuffer& key);

// Whether the device's base-key profile is the DES3 one (else the AES cipher key's).
bool DeviceProfileIsDes3(CVpnDevice& device);
// A key stored wrapped under the slot's manager key, wrapped under the device's primary base key on
// the card: by the card's re-wrap (`transWrap`), or unwrapped with the template of (type, env, name)
// and wrapped again with the device profile's mechanism (`profileMechanism`, or a DES3 device) or
// AES-CBC-PAD with a zero vector. Raises the card layer's exception.
CBuffer RewrapForDevice(CVpnDevice& device, const CBuffer& blob, EKeyProfileType type, EKeyProfileEnvironment env,
                        const std::string& name, bool profileMechanism, bool transWrap);
