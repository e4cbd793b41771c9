// The writers of the moves and copies of network objects and of their placement into domains.
#include <cstdint>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/classlist.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/securitytext.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"

namespace {

// A "NETOBJMOVE" or "DOMAINMANAGE" record: format 1 keeps the title and the first `keep` labels.
class MoveRecord {
 public:
  MoveRecord(int id, const char* format, int keep, const char* category)
      : short_(Keep(format, keep)), record_(id, short_.c_str(), format, format, category, "Level_II", nullptr) {}
  CRecordInfo& get() { return record_; }

 private:
  static std::string Keep(const std::string& format, int keep) {
    std::size_t at = format.find('#');
    for (int i = 0; i < keep && at != std::string::npos; ++i) at = format.find('#', at + 1);
    return at == std::string::npos ? format : format.substr(0, at + 1);
  }
  std::string short_;
  CRecordInfo record_;
};

#define NBX_MOVE_RECORD(fn, id, keep, format)                  \
  CRecordInfo& fn() {                                          \
    static MoveRecord record(id, format, keep, "NETOBJMOVE");  \
    return record.get();                                       \
  }
#define NBX_DOMAIN_RECORD(fn, id, keep, format)                  \
  CRecordInfo& fn() {                                            \
    static MoveRecord record(id, format, keep, "DOMAINMANAGE");  \
    return record.get();                                         \
  }

#define NBX_TO_INTERNET(kind) kind " Name#" kind " IP@#Device Name#Device IP@#"
#define NBX_SUBNET_TO_INTERNET "Subnet Name#Subnet IP@#Subnet IP Mask#Device Name#Device IP@#"
#define NBX_BETWEEN(kind) kind " Name#" kind " IP@#Initial Device Name#Initial Device IP@#Final Device Name#Final Device IP@#"
#define NBX_SUBNET_BETWEEN \
  "Subnet Name#Subnet IP@#Subnet IP Mask#Initial Device Name#Initial Device IP@#Final Device Name#Final Device IP@#"

NBX_MOVE_RECORD(SystemMoveToInternetRecord, 56, 2, "System Move from Device to Internet#" NBX_TO_INTERNET("System"))
NBX_MOVE_RECORD(SubnetMoveToInternetRecord, 57, 3, "Subnet Move from Device to Internet#" NBX_SUBNET_TO_INTERNET)
NBX_MOVE_RECORD(ManagerMoveToInternetRecord, 58, 2, "Manager Move from Device to Internet#" NBX_TO_INTERNET("Manager"))
NBX_MOVE_RECORD(DeviceMoveToInternetRecord, 60, 2,
                "Device Move from Device to Internet#Device Name#Device IP@#Parent Device Name#Parent Device IP@#")
NBX_MOVE_RECORD(SystemMoveToDeviceRecord, 61, 2, "System Move from Internet to Device#" NBX_TO_INTERNET("System"))
NBX_MOVE_RECORD(SubnetMoveToDeviceRecord, 62, 3, "Subnet Move from Internet to Device#" NBX_SUBNET_TO_INTERNET)
NBX_MOVE_RECORD(ManagerMoveToDeviceRecord, 63, 2, "Manager Move from Internet to Device#" NBX_TO_INTERNET("Manager"))
NBX_MOVE_RECORD(DeviceMoveToDeviceFromInternetRecord, 65, 2,
                "Device Move from Internet to Device#Device Name#Device IP@#Parent Device Name#Parent Device IP@#")
NBX_MOVE_RECORD(SystemMoveBetweenRecord, 66, 2, "System Move from Device to Device#" NBX_BETWEEN("System"))
NBX_MOVE_RECORD(SubnetMoveBetweenRecord, 67, 3, "Subnet Move from Device to Device#" NBX_SUBNET_BETWEEN)
NBX_MOVE_RECORD(ManagerMoveBetweenRecord, 69, 2, "Manager Move from Device to Device#" NBX_BETWEEN("Manager"))
NBX_MOVE_RECORD(DeviceMoveBetweenRecord, 71, 2, "Device Move from Device to Device#" NBX_BETWEEN("Device"))
NBX_MOVE_RECORD(SystemCopyBetweenRecord, 72, 2, "System Copy from Device to Device#" NBX_BETWEEN("System"))
NBX_MOVE_RECORD(SubnetCopyBetweenRecord, 73, 3, "Subnet Copy from Device to Device#" NBX_SUBNET_BETWEEN)
NBX_MOVE_RECORD(SystemCopyToDeviceRecord, 143, 2,
                "System Copy from Internet to Device#System Name#System IP@#Final Device Name#Final Device IP@#")
NBX_MOVE_RECORD(SubnetCopyToDeviceRecord, 144, 3,
                "Subnet Copy from Internet to Device#Subnet Name#Subnet IP@#Subnet IP Mask#Final Device Name#Final Device "
                "IP@#")
NBX_MOVE_RECORD(SystemCopyToInternetRecord, 145, 2,
                "System Copy from Device to Internet#System Name#System IP@#Initial Device Name#Initial Device IP@#")
NBX_MOVE_RECORD(SubnetCopyToInternetRecord, 146, 3,
                "Subnet Copy from Device to Internet#Subnet Name#Subnet IP@#Subnet IP Mask#Initial Device Name#Initial "
                "Device IP@#")
NBX_MOVE_RECORD(ManagerCopyBetweenRecord, 147, 2, "Manager Copy from Device to Device#" NBX_BETWEEN("Manager"))
NBX_MOVE_RECORD(ManagerCopyToDeviceRecord, 148, 2,
                "Manager Copy from Internet to Device#Manager Name#Manager IP@#Final Device Name#Final Device IP@#")
NBX_MOVE_RECORD(ManagerCopyToInternetRecord, 149, 2,
                "Manager Copy from Device to Internet#Manager Name#Manager IP@#Initial Device Name#Initial Device IP@#")
NBX_MOVE_RECORD(YrtMoveToInternetRecord, 175, 2, "YRT Move from Device to Internet#" NBX_TO_INTERNET("YRT"))
NBX_MOVE_RECORD(YrtMoveToDeviceRecord, 176, 2, "YRT Move from Internet to Device#" NBX_TO_INTERNET("YRT"))
NBX_MOVE_RECORD(YrtMoveBetweenRecord, 177, 2, "YRT Move from Device to Device#" NBX_BETWEEN("YRT"))
NBX_MOVE_RECORD(YrtCopyBetweenRecord, 178, 2, "YRT Copy from Device to Device#" NBX_BETWEEN("YRT"))
NBX_MOVE_RECORD(YrtCopyToDeviceRecord, 179, 2,
                "YRT Copy from Internet to Device#YRT Name#YRT IP@#Final Device Name#Final Device IP@#")
NBX_MOVE_RECORD(YrtCopyToInternetRecord, 180, 2,
                "YRT Copy from Device to Internet#YRT Name#YRT IP@#Initial Device Name#Initial Device IP@#")

NBX_DOMAIN_RECORD(PutSystemIntoDomainRecord, 102, 3,
                  "Put System into Domain#System Name#System IP@#Domain Name#System Min. Security Policy#Domain Security "
                  "Policy#Root Device(s)#")
NBX_DOMAIN_RECORD(PutSubnetIntoDomainRecord, 103, 4,
                  "Put Subnet into Domain#Subnet Name#Subnet IP@#Subnet IP Mask#Domain Name#Subnet Min. Security "
                  "Policy#Domain Security Policy#Root Device(s)#")
NBX_DOMAIN_RECORD(PutClientGroupIntoDomainRecord, 150, 3,
                  "Put Client Group into Domain#Client Group Name#Client Group Identity#Domain Name#Domain Security "
                  "Policy#")
NBX_DOMAIN_RECORD(PutYrtIntoDomainRecord, 233, 3,
                  "Put YRT into Domain#YRT Name#YRT IP@#Domain Name#Domain Security Policy#")
NBX_DOMAIN_RECORD(PutQuilIntoDomainRecord, 277, 3,
                  "Put QUILC into Domain#QUILC Name#QUILC Identity#Domain Name#Domain Security Policy#")

constexpr std::uint32_t kMovedHostMask = 0xFFFFFFFF;

// What the move and copy writers read of the moved object, by its class.
struct MovedObject {
  enum Kind { None, Manager, Yrt, Host, Subnet, Device } kind = None;
  std::string name;
  std::string address;
  std::string mask;
};

MovedObject Describe(CXelObject* object) {
  MovedObject m;
  if (!object) return m;
  m.name = object->GetName() ? object->GetName() : "";
  if (auto* manager = dynamic_cast<CVpnBaseManager*>(object)) {
    m.kind = manager->IsYrt() ? MovedObject::Yrt : MovedObject::Manager;
    m.address = FormatIpAddress(manager->GetAddress());
  } else if (auto* system = dynamic_cast<CVpnSystem*>(object)) {
    m.kind = system->GetRawMask() == kMovedHostMask ? MovedObject::Host : MovedObject::Subnet;
    m.address = FormatIpAddress(system->GetAddress());
    m.mask = FormatIpAddress(system->GetRawMask());
  } else if (auto* device = dynamic_cast<CVpnDevice*>(object)) {
    m.kind = MovedObject::Device;
    m.address = FormatIpAddress(device->GetMainAddress());
  }
  return m;
}

std::string DeviceName(CVpnDevice* d) { return d && d->GetName() ? d->GetName() : ""; }
std::string DeviceAddress(CVpnDevice* d) { return d ? FormatIpAddress(d->GetMainAddress()) : std::string(); }

// The record with the object's values, then those of one device.
int WriteWithDevice(CRecordInfo& record, const MovedObject& m, CVpnDevice* device) {
  const std::string name = DeviceName(device), ip = DeviceAddress(device);
  if (m.kind == MovedObject::Subnet)
    return record.WriteVQRecord("%s%s%s%s%s", m.name.c_str(), m.address.c_str(), m.mask.c_str(), name.c_str(), ip.c_str());
  return record.WriteVQRecord("%s%s%s%s", m.name.c_str(), m.address.c_str(), name.c_str(), ip.c_str());
}

// The same with the device left, then the device reached.
int WriteWithDevices(CRecordInfo& record, const MovedObject& m, CVpnDevice* from, CVpnDevice* to) {
  const std::string n1 = DeviceName(from), ip1 = DeviceAddress(from), n2 = DeviceName(to), ip2 = DeviceAddress(to);
  if (m.kind == MovedObject::Subnet)
    return record.WriteVQRecord("%s%s%s%s%s%s%s", m.name.c_str(), m.address.c_str(), m.mask.c_str(), n1.c_str(),
                                ip1.c_str(), n2.c_str(), ip2.c_str());
  return record.WriteVQRecord("%s%s%s%s%s%s", m.name.c_str(), m.address.c_str(), n1.c_str(), ip1.c_str(), n2.c_str(),
                              ip2.c_str());
}

CRecordInfo* MoveRecordOf(const MovedObject& m, int direction) {
  // direction 0: device to Internet, 1: Internet to device, 2: device to device.
  switch (m.kind) {
    case MovedObject::Manager:
      return &(direction == 0 ? ManagerMoveToInternetRecord() : direction == 1 ? ManagerMoveToDeviceRecord() : ManagerMoveBetweenRecord());
    case MovedObject::Yrt:
      return &(direction == 0 ? YrtMoveToInternetRecord() : direction == 1 ? YrtMoveToDeviceRecord() : YrtMoveBetweenRecord());
    case MovedObject::Host:
      return &(direction == 0 ? SystemMoveToInternetRecord() : direction == 1 ? SystemMoveToDeviceRecord() : SystemMoveBetweenRecord());
    case MovedObject::Subnet:
      return &(direction == 0 ? SubnetMoveToInternetRecord() : direction == 1 ? SubnetMoveToDeviceRecord() : SubnetMoveBetweenRecord());
    case MovedObject::Device:
      return &(direction == 0 ? DeviceMoveToInternetRecord()
               : direction == 1 ? DeviceMoveToDeviceFromInternetRecord()
                                : DeviceMoveBetweenRecord());
    default: return nullptr;
  }
}

// The copy direction by the parents' type codes: 0 device to Internet, 1 Internet to device, 2
// device to device, -1 any other pair.
int CopyDirection(CXelObject* from, CXelObject* to) {
  const std::uint32_t f = from ? from->GetTypeCode() : ~0u, t = to ? to->GetTypeCode() : ~0u;
  if (f == kTypeInternet && t == kTypeDevice) return 1;
  if (f == kTypeDevice && t == kTypeInternet) return 0;
  if (f == kTypeDevice && t == kTypeDevice) return 2;
  return -1;
}

int WriteCopy(CRecordInfo& record, const MovedObject& m, int direction, CXelObject* from, CXelObject* to) {
  auto* fromDevice = dynamic_cast<CVpnDevice*>(from);
  auto* toDevice = dynamic_cast<CVpnDevice*>(to);
  if (direction == 2) return WriteWithDevices(record, m, fromDevice, toDevice);
  return WriteWithDevice(record, m, direction == 1 ? toDevice : fromDevice);
}

const char* const kCopyTraces[2][3] = {
    {"Journal ObjectCopyFromDeviceToInternet ", "Journal ObjectCopyFromInternetToDevice ",
     "Journal ObjectCopyFromDeviceToDevice "},
    {"Journal SubmanagerCopyFromDeviceToInternet ", "Journal SubmanagerCopyFromInternetToDevice ",
     "Journal SubmanagerCopyFromDeviceToDevice "},
};
const char* const kYrtCopyTraces[3] = {"Journal YRTCopyFromDeviceToInternet ", "Journal YRTCopyFromInternetToDevice ",
                                       "Journal YRTCopyFromDeviceToDevice "};

}  // namespace

int JournalObjectMoveFromDeviceToInternet(CXelObject* object, CVpnDevice* formerDevice) {
  const MovedObject m = Describe(object);
  CRecordInfo* record = MoveRecordOf(m, 0);
  if (!record) return 0;
  TraceJournal("Journal ObjectMoveFromDeviceToInternet " + m.name);
  return WriteWithDevice(*record, m, formerDevice);
}

int JournalObjectMoveFromInternetToDevice(CXelObject* object, CVpnDevice* newDevice) {
  const MovedObject m = Describe(object);
  CRecordInfo* record = MoveRecordOf(m, 1);
  if (!record) return 0;
  TraceJournal("Journal ObjectMoveFromInternetToDevice " + m.name);
  return WriteWithDevice(*record, m, newDevice);
}

int JournalObjectMoveFromDeviceToDevice(CXelObject* object, CVpnDevice* formerDevice, CVpnDevice* newDevice) {
  const MovedObject m = Describe(object);
  CRecordInfo* record = MoveRecordOf(m, 2);
  if (!record) return 0;
  TraceJournal("Journal ObjectMoveFromDeviceToDevice " + m.name);
  return WriteWithDevices(*record, m, formerDevice, newDevice);
}

int JournalObjectCopy(CVpnSystem* system, CXelObject* from, CXelObject* to) {
  const int direction = CopyDirection(from, to);
  if (!system || direction < 0) return 0;
  const MovedObject m = Describe(system);
  const bool subnet = m.kind == MovedObject::Subnet;
  CRecordInfo& record = direction == 0   ? (subnet ? SubnetCopyToInternetRecord() : SystemCopyToInternetRecord())
                        : direction == 1 ? (subnet ? SubnetCopyToDeviceRecord() : SystemCopyToDeviceRecord())
                                         : (subnet ? SubnetCopyBetweenRecord() : SystemCopyBetweenRecord());
  TraceJournal(kCopyTraces[0][direction] + m.name);
  return WriteCopy(record, m, direction, from, to);
}

int JournalSubmanagerOrYrtCopy(CVpnBaseManager* manager, CXelObject* from, CXelObject* to) {
  const int direction = CopyDirection(from, to);
  if (!manager || direction < 0) return 0;
  const MovedObject m = Describe(manager);
  const bool yrt = m.kind == MovedObject::Yrt;
  CRecordInfo& record = direction == 0   ? (yrt ? YrtCopyToInternetRecord() : ManagerCopyToInternetRecord())
                        : direction == 1 ? (yrt ? YrtCopyToDeviceRecord() : ManagerCopyToDeviceRecord())
                                         : (yrt ? YrtCopyBetweenRecord() : ManagerCopyBetweenRecord());
  TraceJournal((yrt ? kYrtCopyTraces[direction] : kCopyTraces[1][direction]) + m.name);
  return WriteCopy(record, m, direction, from, to);
}

int JournalPutObjectIntoDomain(CVpnObject* object, CVpnDomain* domain) {
  if (!object || !domain) return 0;
  const std::string domainName = domain->GetName() ? domain->GetName() : "";
  const std::string policy = GetDomainSecurityTypeName(domain->GetSecurityLevel());
  CStringArray roots;
  for (CVpnObject* d : domain->GetRootDevices())
    if (d && d->GetName()) roots.push_back(d->GetName());
  TraceJournal("Put Object into Domain " + domainName);
  const std::string name = object->GetName() ? object->GetName() : "";
  switch (object->GetTypeCode()) {
    case kTypeSystem: {
      auto* s = static_cast<CVpnSystem*>(object);
      const std::string ip = FormatIpAddress(s->GetAddress());
      const std::string minimal = GetSecurityTypeText(s->GetMinimalSecurity());
      if (s->GetRawMask() == kMovedHostMask)
        return PutSystemIntoDomainRecord().WriteVQRecord("%s%s%s%s%s%a", name.c_str(), ip.c_str(), domainName.c_str(),
                                                         minimal.c_str(), policy.c_str(), &roots);
      const std::string mask = FormatIpAddress(s->GetRawMask());
      return PutSubnetIntoDomainRecord().WriteVQRecord("%s%s%s%s%s%s%a", name.c_str(), ip.c_str(), mask.c_str(),
                                                       domainName.c_str(), minimal.c_str(), policy.c_str(), &roots);
    }
    case kTypeClientGroup: {
      const std::string number = std::to_string(static_cast<CVpnClientGroup*>(object)->GetIdentity());
      return PutClientGroupIntoDomainRecord().WriteVQRecord("%s%s%s%s", name.c_str(), number.c_str(), domainName.c_str(),
                                                            policy.c_str());
    }
    case kTypeQuilGroup: {
      const std::string identity = static_cast<CVpnQuilGroup*>(object)->GetIdentityText();
      return PutQuilIntoDomainRecord().WriteVQRecord("%s%s%s%s", name.c_str(), identity.c_str(), domainName.c_str(),
                                                     policy.c_str());
    }
    case kTypeManager: {
      auto* m = static_cast<CVpnBaseManager*>(object);
      if (!m->IsYrt()) return 0;
      const std::string ip = FormatIpAddress(m->GetAddress());
      return PutYrtIntoDomainRecord().WriteVQRecord("%s%s%s%s", name.c_str(), ip.c_str(), domainName.c_str(),
                                                    policy.c_str());
    }
    default: return 0;
  }
}
