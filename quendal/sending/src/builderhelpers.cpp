// What the configuration-class builder reads of the class store, the Halvex ports and the local
// manager's place in the topology.
#include "sending/builderhelpers.h"

#include <algorithm>

#include "model/classlist.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "sending/update.h"

std::uint16_t GetEntryPortGroupMask(const CVpnClassList& list, CVpnClass* entry) {
  return list.GetClassPortGroupMask(entry);
}

std::uint32_t GetQuilGroupCount(const CVpnClassList& list, CVpnDevice* device) {
  const auto* groups = const_cast<CVpnClassList&>(list).GetQuilGroups().GetGroups(device);
  return groups ? static_cast<std::uint32_t>(groups->size()) : 0;
}

bool HasLocalManagerBehind(const CVpnDevice* device) {
  CVpnBaseManager* local = GetLocalManager(1);
  if (!device || !local) return false;
  std::vector<CVpnBaseManager*> managers;
  device->GetManagersBehind(managers);
  return std::find(managers.begin(), managers.end(), local) != managers.end();
}

bool IsLocalManagerBehindSomeDevice() { return !GetUpdateRunState().managerGateways.empty(); }
