// The creation records of a ZEPH device's installation smart card and of a supervisor.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "model/securitytext.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "qjournal/writers.h"

// A null device writes no record and returns 0, the same value JournalChecked treats as success,
// so a caller cannot tell the two apart by the result.
int JournalCreateSmartCard(CZephDevice* device) {
  if (!device) return 0;
  const std::string name = DeviceName(device);
  TraceJournal("Journal CreateSmartCard for " + name);
  const std::string address = FormatIpAddress(device->GetAdminAddress()), mask = FormatIpAddress(device->GetAdminMask());
  const std::string manager = FormatIpAddress(device->GetManagerAddress());
  const std::string gateway = FormatIpAddress(device->GetGatewayToManager());
  // Interface 1 is recorded as "A" and any other value as "B", so 0 and 2 both give "B".
  const char* access = device->GetInterfaceToManager() == 1 ? "A" : "B";
  // The six values travel through a format string, so their number and order must be kept in step
  // with it by hand and with the fields of record 22.
  return WriteRecord(JournalEntry(22), "%s%s%s%s%s%s", name.c_str(), address.c_str(), mask.c_str(), manager.c_str(),
                     gateway.c_str(), access);
}

// Follows the same steps as the smart card writer: leave on null, trace, turn the values into
// text, write. A supervisor without a name is still recorded, with an empty name field.
int JournalCreateSupervisor(CVpnSystem* supervisor) {
  if (!supervisor) return 0;
  const std::string name = supervisor->GetName() ? supervisor->GetName() : "";
  TraceJournal("Journal CreateSupervisor " + name);
  // The texts are kept in named strings because the write receives bare character pointers into
  // them.
  const std::string address = FormatIpAddress(supervisor->GetAddress());
  const std::string level = GetSecurityTypeText(supervisor->GetMinimalSecurity());
  return WriteRecord(JournalEntry(17), "%s%s%s", name.c_str(), address.c_str(), level.c_str());
}
