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

namespace {

const COsmalPort* HalvexPortById(const COsmalDevice& device, std::uint32_t id) {
  return const_cast<COsmalDevice&>(device).GetConf().FindPortById(id);
}

}  // namespace

int IsPortVrrpInterface(const COsmalDevice& device, std::uint32_t id) {
  const COsmalPort* p = HalvexPortById(device, id);
  return p ? p->IsVrrpInterface() : 0;
}

std::int32_t GetPortVrrpVirtualId(const COsmalDevice& device, std::uint32_t id) {
  const COsmalPort* p = HalvexPortById(device, id);
  return p ? p->GetVrrpId() : 0;
}

std::uint32_t GetPortVrrpVirtualAddress(const COsmalDevice& device, std::uint32_t id) {
  const COsmalPort* p = HalvexPortById(device, id);
  return p ? p->GetVrrpVirtualAddress() : 0;
}

std::uint32_t GetPortVrrpVirtualMask(const COsmalDevice& device, std::uint32_t id) {
  const COsmalPort* p = HalvexPortById(device, id);
  return p ? p->GetVrrpVirtualMask() : 0;
}

const CVlanList& GetPortVrrpVlanList(const COsmalDevice& device, std::uint32_t id) {
  static const CVlanList none;
  COsmalPort* p = const_cast<COsmalPort*>(HalvexPortById(device, id));
  return p ? p->GetVrrpVlanList() : none;
}

bool HasLocalManagerBehind(const CVpnDevice* device) {
  CVpnBaseManager* local = GetLocalManager(1);
  if (!device || !local) return false;
  std::vector<CVpnBaseManager*> managers;
  device->GetManagersBehind(managers);
  return std::find(managers.begin(), managers.end(), local) != managers.end();
}

bool IsLocalManagerBehindSomeDevice() { return !GetUpdateRunState().managerGateways.empty(); }
