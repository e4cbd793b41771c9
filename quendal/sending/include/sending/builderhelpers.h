#pragma once
// What the configuration-class builder reads of the class store and the local
// manager's place in the topology. None of these changes what it reads or takes a lock. Free of Qt.
#include <cstdint>
#include <vector>

#include "model/vlan.h"

class COsmalDevice;
class CVpnClassList;
class CVpnDevice;
struct CVpnClass;

// Bit i set when the i-th port group of the entry's device is one of the entry's groups (the first
// 16 positions only); 0 for an entry the registry does not know.
std::uint16_t GetEntryPortGroupMask(const CVpnClassList& list, CVpnClass* entry);
// The QUIL groups recorded for the device; 0 without any.
std::uint32_t GetQuilGroupCount(const CVpnClassList& list, CVpnDevice* device);

// The local manager (quiet) is one of the managers directly behind the device.
bool HasLocalManagerBehind(const CVpnDevice* device);
// The update run's last plan put the local manager directly behind some device.
bool IsLocalManagerBehindSomeDevice();
