// The writers of the tree views' actions.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "model/clients.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"

namespace {

enum : unsigned { IDS_JOURNAL_WDX = 62314, IDS_JOURNAL_SOFTWARE = 62315, IDS_JOURNAL_FULL_AES_WDX = 62806 };

int WriteDeviceRecord(CRecordInfo& record, CVpnDevice* device) {
  const std::string name = device && device->GetName() ? device->GetName() : "";
  const std::string ip = device ? FormatIpAddress(device->GetMainAddress()) : std::string();
  return record.WriteVQRecord("%s%s", name.c_str(), ip.c_str());
}

}  // namespace

int JournalCreateClientGroup(CVpnClientGroup* group) {
  if (!group) return 0;
  const std::string identity = std::to_string(group->GetIdentity());
  const unsigned provider = group->IsSoftwareClientType() ? IDS_JOURNAL_SOFTWARE
                            : group->IsClientType1()      ? IDS_JOURNAL_WDX
                                                          : IDS_JOURNAL_FULL_AES_WDX;
  const std::string providerText = LoadAppString(provider);
  return CreateClientGroupRecord().WriteVQRecord("%s%s%s", group->GetName(), identity.c_str(), providerText.c_str());
}

namespace {
// old name, address, new name.
int WriteRenameRecord(CRecordInfo& record, const std::string& oldName, std::uint32_t address, const char* newName) {
  const std::string ip = FormatIpAddress(address);
  return record.WriteVQRecord("%s%s%s", oldName.c_str(), ip.c_str(), newName);
}
}  // namespace

int JournalChangeObjectName(CXelObject* object, const std::string& oldName) {
  const char* name = object ? object->GetName() : nullptr;
  if (!name || oldName == name) return 0;
  if (auto* m = dynamic_cast<CVpnBaseManager*>(object))
    return WriteRenameRecord(m->IsYrt() ? ChangeYrtNameRecord() : ChangeManagerNameRecord(), oldName, m->GetAddress(),
                             name);
  if (auto* s = dynamic_cast<CVpnSystem*>(object)) {
    CRecordInfo& record = (s->GetRoles() & 0x8) ? ChangeSupervisorNameRecord()
                          : s->IsSubnet()       ? ChangeSubnetNameRecord()
                                                : ChangeSystemNameRecord();
    return WriteRenameRecord(record, oldName, s->GetAddress(), name);
  }
  if (auto* d = dynamic_cast<CVpnDevice*>(object))
    return WriteRenameRecord(ChangeDeviceNameRecord(), oldName, d->GetMainAddress(), name);
  if (auto* c = dynamic_cast<CVpnClient*>(object)) {
    CVpnClientGroup* g = CVpnClientGroup::FindByName(c->GetGroupName());
    const std::string identity = std::to_string(c->GetIdentity());
    const std::string groupIdentity = g ? std::to_string(g->GetIdentity()) : std::string();
    return ChangeClientNameRecord().WriteVQRecord("%s%s%s%s%s", oldName.c_str(), identity.c_str(), name,
                                                  c->GetGroupName().c_str(), groupIdentity.c_str());
  }
  if (auto* g = dynamic_cast<CVpnClientGroup*>(object)) {
    const std::string identity = std::to_string(g->GetIdentity());
    return ChangeClientGroupNameRecord().WriteVQRecord("%s%s%s", oldName.c_str(), identity.c_str(), name);
  }
  return 0;
}

int JournalRebootDevice(CVpnDevice* device) { return WriteDeviceRecord(RebootDeviceRecord(), device); }

int JournalUninstallDeviceCryptographicCard(CVpnDevice* device, int depersonalize) {
  return WriteDeviceRecord(depersonalize ? DepersonalizeDeviceRecord() : UninstallDeviceCryptographicCardRecord(), device);
}
