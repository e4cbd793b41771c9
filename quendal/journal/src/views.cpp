// The writers of the tree views' actions.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "model/clients.h"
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

int JournalRebootDevice(CVpnDevice* device) { return WriteDeviceRecord(RebootDeviceRecord(), device); }

int JournalUninstallDeviceCryptographicCard(CVpnDevice* device, int depersonalize) {
  return WriteDeviceRecord(depersonalize ? DepersonalizeDeviceRecord() : UninstallDeviceCryptographicCardRecord(), device);
}
