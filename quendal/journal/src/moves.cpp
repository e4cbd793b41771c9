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

// One accessor per combination of object kind and direction. The numbers have gaps and the kinds
// do not follow one pattern, so a record cannot be computed from kind and direction; MoveRecordOf
// and the copy writers choose by name instead.
CRecordInfo& SystemMoveToInternetRecord() { return JournalEntry(56); }
CRecordInfo& SubnetMoveToInternetRecord() { return JournalEntry(57); }
CRecordInfo& ManagerMoveToInternetRecord() { return JournalEntry(58); }
CRecordInfo& DeviceMoveToInternetRecord() { return JournalEntry(60); }
CRecordInfo& SystemMoveToDeviceRecord() { return JournalEntry(61); }
CRecordInfo& SubnetMoveToDeviceRecord() { return JournalEntry(62); }
CRecordInfo& ManagerMoveToDeviceRecord() { return JournalEntry(63); }
CRecordInfo& DeviceMoveToDeviceFromInternetRecord() { return JournalEntry(65); }
CRecordInfo& SystemMoveBetweenRecord() { return JournalEntry(66); }
CRecordInfo& SubnetMoveBetweenRecord() { return JournalEntry(67); }
CRecordInfo& ManagerMoveBetweenRecord() { return JournalEntry(69); }
CRecordInfo& DeviceMoveBetweenRecord() { return JournalEntry(71); }
// The copy records cover systems, subnets, managers and YRTs. Devices have move records but no
// copy record here.
CRecordInfo& SystemCopyBetweenRecord() { return JournalEntry(72); }
CRecordInfo& SubnetCopyBetweenRecord() { return JournalEntry(73); }
CRecordInfo& SystemCopyToDeviceRecord() { return JournalEntry(143); }
CRecordInfo& SubnetCopyToDeviceRecord() { return JournalEntry(144); }
CRecordInfo& SystemCopyToInternetRecord() { return JournalEntry(145); }
CRecordInfo& SubnetCopyToInternetRecord() { return JournalEntry(146); }
CRecordInfo& ManagerCopyBetweenRecord() { return JournalEntry(147); }
CRecordInfo& ManagerCopyToDeviceRecord() { return JournalEntry(148); }
CRecordInfo& ManagerCopyToInternetRecord() { return JournalEntry(149); }
CRecordInfo& YrtMoveToInternetRecord() { return JournalEntry(175); }
CRecordInfo& YrtMoveToDeviceRecord() { return JournalEntry(176); }
CRecordInfo& YrtMoveBetweenRecord() { return JournalEntry(177); }
CRecordInfo& YrtCopyBetweenRecord() { return JournalEntry(178); }
CRecordInfo& YrtCopyToDeviceRecord() { return JournalEntry(179); }
CRecordInfo& YrtCopyToInternetRecord() { return JournalEntry(180); }

CRecordInfo& PutSystemIntoDomainRecord() { return JournalEntry(102); }
CRecordInfo& PutSubnetIntoDomainRecord() { return JournalEntry(103); }
CRecordInfo& PutClientGroupIntoDomainRecord() { return JournalEntry(150); }
CRecordInfo& PutYrtIntoDomainRecord() { return JournalEntry(233); }
CRecordInfo& PutQuilIntoDomainRecord() { return JournalEntry(277); }

constexpr std::uint32_t kMovedHostMask = 0xFFFFFFFF;

// What the move and copy writers read of the moved object, by its class.
struct MovedObject {
  // None is the starting value and means that there is no record for the object; MoveRecordOf
  // turns it into a null pointer.
  enum Kind { None, Manager, Yrt, Host, Subnet, Device } kind = None;
  std::string name;
  std::string address;
  std::string mask;
};

// Tries the classes in turn and stops at the first match. A null object gives empty values and
// kind None; an object of another class also keeps None, but has its name filled in. Address and
// mask are stored as text, ready for the record.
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

// A missing device gives empty text, as DeviceName does, so the two fields of a device are empty
// together.
std::string DeviceAddress(CVpnDevice* d) { return d ? FormatIpAddress(d->GetMainAddress()) : std::string(); }

// The record with the object's values, then those of one device.
int WriteWithDevice(CRecordInfo& record, const MovedObject& m, CVpnDevice* device) {
  const std::string name = DeviceName(device), ip = DeviceAddress(device);
  // Subnet records have one field more, the mask after the address: five values instead of four.
  // The record and the kind must come from the same object, or the fields would be shifted.
  if (m.kind == MovedObject::Subnet)
    return WriteRecord(record, "%s%s%s%s%s", m.name.c_str(), m.address.c_str(), m.mask.c_str(), name.c_str(), ip.c_str());
  return WriteRecord(record, "%s%s%s%s", m.name.c_str(), m.address.c_str(), name.c_str(), ip.c_str());
}

// The same with the device left, then the device reached.
int WriteWithDevices(CRecordInfo& record, const MovedObject& m, CVpnDevice* from, CVpnDevice* to) {
  // The values are fetched for both devices even if one is null, which leaves its two fields empty
  // and the field count unchanged.
  const std::string n1 = DeviceName(from), ip1 = DeviceAddress(from), n2 = DeviceName(to), ip2 = DeviceAddress(to);
  // With two devices the count is seven values for a subnet and six for the other kinds.
  if (m.kind == MovedObject::Subnet)
    return WriteRecord(record, "%s%s%s%s%s%s%s", m.name.c_str(), m.address.c_str(), m.mask.c_str(), n1.c_str(),
                                ip1.c_str(), n2.c_str(), ip2.c_str());
  return WriteRecord(record, "%s%s%s%s%s%s", m.name.c_str(), m.address.c_str(), n1.c_str(), ip1.c_str(), n2.c_str(),
                              ip2.c_str());
}

// Returns a pointer rather than a reference so that an object without a record can be expressed as
// null. The move writers test for that before they trace or write.
CRecordInfo* MoveRecordOf(const MovedObject& m, int direction) {
  // direction 0: device to Internet, 1: Internet to device, 2: device to device.
  switch (m.kind) {
    case MovedObject::Manager:
      // Here and in the cases below, a direction other than 0 or 1 falls through to the
      // device-to-device record, so the callers must pass 0, 1 or 2.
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
  // A null parent gets a code with all bits set, so the comparisons below can run without
  // dereferencing it.
  const std::uint32_t f = from ? from->GetTypeCode() : ~0u, t = to ? to->GetTypeCode() : ~0u;
  if (f == kTypeInternet && t == kTypeDevice) return 1;
  if (f == kTypeDevice && t == kTypeInternet) return 0;
  if (f == kTypeDevice && t == kTypeDevice) return 2;
  return -1;
}

// Picks which parents are recorded. With direction 2 both are devices and both are written; with 1
// it is the destination and with 0 the source, the other side being the Internet. The direction
// must be one that CopyDirection accepted.
int WriteCopy(CRecordInfo& record, const MovedObject& m, int direction, CXelObject* from, CXelObject* to) {
  // The cast gives null for a parent that is not a device, and that parent is not the one selected
  // below.
  auto* fromDevice = dynamic_cast<CVpnDevice*>(from);
  auto* toDevice = dynamic_cast<CVpnDevice*>(to);
  if (direction == 2) return WriteWithDevices(record, m, fromDevice, toDevice);
  return WriteWithDevice(record, m, direction == 1 ? toDevice : fromDevice);
}

// The first index is 0 for systems and subnets and 1 for submanagers; the second is the direction
// code. The columns must keep the order of CopyDirection: to Internet, to device, between devices.
const char* const kCopyTraces[2][3] = {
    {"Journal ObjectCopyFromDeviceToInternet ", "Journal ObjectCopyFromInternetToDevice ",
     "Journal ObjectCopyFromDeviceToDevice "},
    {"Journal SubmanagerCopyFromDeviceToInternet ", "Journal SubmanagerCopyFromInternetToDevice ",
     "Journal SubmanagerCopyFromDeviceToDevice "},
};
// Indexed by the same direction code as the table above, so the two must be reordered together.
const char* const kYrtCopyTraces[3] = {"Journal YRTCopyFromDeviceToInternet ", "Journal YRTCopyFromInternetToDevice ",
                                       "Journal YRTCopyFromDeviceToDevice "};

}  // namespace

// The direction is fixed by the function and not checked against the object's actual parents. An
// object that is null or of an unknown class returns 0 without a trace or a record. A null former
// device is still recorded, with empty fields.
int JournalObjectMoveFromDeviceToInternet(CXelObject* object, CVpnDevice* formerDevice) {
  const MovedObject m = Describe(object);
  CRecordInfo* record = MoveRecordOf(m, 0);
  if (!record) return 0;
  TraceJournal("Journal ObjectMoveFromDeviceToInternet " + m.name);
  return WriteWithDevice(*record, m, formerDevice);
}

// Same path with direction 1; the device written is the one reached.
int JournalObjectMoveFromInternetToDevice(CXelObject* object, CVpnDevice* newDevice) {
  const MovedObject m = Describe(object);
  CRecordInfo* record = MoveRecordOf(m, 1);
  if (!record) return 0;
  TraceJournal("Journal ObjectMoveFromInternetToDevice " + m.name);
  return WriteWithDevice(*record, m, newDevice);
}

// Direction 2 needs both devices, and their order matters: the one left comes first in the record.
int JournalObjectMoveFromDeviceToDevice(CXelObject* object, CVpnDevice* formerDevice, CVpnDevice* newDevice) {
  const MovedObject m = Describe(object);
  CRecordInfo* record = MoveRecordOf(m, 2);
  if (!record) return 0;
  TraceJournal("Journal ObjectMoveFromDeviceToDevice " + m.name);
  return WriteWithDevices(*record, m, formerDevice, newDevice);
}

int JournalObjectCopy(CVpnSystem* system, CXelObject* from, CXelObject* to) {
  const int direction = CopyDirection(from, to);
  // A negative direction has to be rejected here because direction is used as an array index
  // below. A copy between other kinds of parents therefore returns 0 without a trace or a record.
  if (!system || direction < 0) return 0;
  const MovedObject m = Describe(system);
  const bool subnet = m.kind == MovedObject::Subnet;
  // Direction and kind together select one of six records. A system that is not a subnet takes the
  // System form, which has no mask field, in agreement with the test in WriteWithDevice.
  CRecordInfo& record = direction == 0   ? (subnet ? SubnetCopyToInternetRecord() : SystemCopyToInternetRecord())
                        : direction == 1 ? (subnet ? SubnetCopyToDeviceRecord() : SystemCopyToDeviceRecord())
                                         : (subnet ? SubnetCopyBetweenRecord() : SystemCopyBetweenRecord());
  TraceJournal(kCopyTraces[0][direction] + m.name);
  return WriteCopy(record, m, direction, from, to);
}

// Works as JournalObjectCopy does, for managers: the direction is checked first, then the YRT flag
// found by Describe selects both the record and the trace table.
int JournalSubmanagerOrYrtCopy(CVpnBaseManager* manager, CXelObject* from, CXelObject* to) {
  const int direction = CopyDirection(from, to);
  if (!manager || direction < 0) return 0;
  const MovedObject m = Describe(manager);
  const bool yrt = m.kind == MovedObject::Yrt;
  CRecordInfo& record = direction == 0   ? (yrt ? YrtCopyToInternetRecord() : ManagerCopyToInternetRecord())
                        : direction == 1 ? (yrt ? YrtCopyToDeviceRecord() : ManagerCopyToDeviceRecord())
                                         : (yrt ? YrtCopyBetweenRecord() : ManagerCopyBetweenRecord());
  // Submanagers use row 1 of the shared table, while YRTs have a table of their own.
  TraceJournal((yrt ? kYrtCopyTraces[direction] : kCopyTraces[1][direction]) + m.name);
  return WriteCopy(record, m, direction, from, to);
}

// Chooses the record by the object's type code. Both pointers are required; if either is null,
// nothing is traced or written and the result is 0.
int JournalPutObjectIntoDomain(CVpnObject* object, CVpnDomain* domain) {
  if (!object || !domain) return 0;
  const std::string domainName = domain->GetName() ? domain->GetName() : "";
  const std::string policy = GetDomainSecurityTypeName(domain->GetSecurityLevel());
  CStringArray roots;
  for (CVpnObject* d : domain->GetRootDevices())
    if (d && d->GetName()) roots.push_back(d->GetName());
  // The trace comes before the type is examined, so it also appears for an object that then gets
  // no record.
  TraceJournal("Put Object into Domain " + domainName);
  const std::string name = object->GetName() ? object->GetName() : "";
  switch (object->GetTypeCode()) {
    case kTypeSystem: {
      // The static casts here and in the cases below do no check at run time; they rely on the
      // type code matching the object's real class.
      auto* s = static_cast<CVpnSystem*>(object);
      const std::string ip = FormatIpAddress(s->GetAddress());
      const std::string minimal = GetSecurityTypeText(s->GetMinimalSecurity());
      // A host is written with six values. A subnet goes on to its own record with seven, the mask
      // being added after the address.
      if (s->GetRawMask() == kMovedHostMask)
        return WriteRecord(PutSystemIntoDomainRecord(), "%s%s%s%s%s%a", name.c_str(), ip.c_str(), domainName.c_str(),
                                                         minimal.c_str(), policy.c_str(), &roots);
      const std::string mask = FormatIpAddress(s->GetRawMask());
      return WriteRecord(PutSubnetIntoDomainRecord(), "%s%s%s%s%s%s%a", name.c_str(), ip.c_str(), mask.c_str(),
                                                       domainName.c_str(), minimal.c_str(), policy.c_str(), &roots);
    }
    // A group has no address, so its identity number is written as text in that place. The record
    // has no minimal security and no root devices.
    case kTypeClientGroup: {
      const std::string number = std::to_string(static_cast<CVpnClientGroup*>(object)->GetIdentity());
      return WriteRecord(PutClientGroupIntoDomainRecord(), "%s%s%s%s", name.c_str(), number.c_str(), domainName.c_str(),
                                                            policy.c_str());
    }
    // Same four fields as a client group, except that the identity is already text.
    case kTypeQuilGroup: {
      const std::string identity = static_cast<CVpnQuilGroup*>(object)->GetIdentityText();
      return WriteRecord(PutQuilIntoDomainRecord(), "%s%s%s%s", name.c_str(), identity.c_str(), domainName.c_str(),
                                                     policy.c_str());
    }
    case kTypeManager: {
      auto* m = static_cast<CVpnBaseManager*>(object);
      // Of the managers, just a YRT has a record for this. Another manager returns 0, like the
      // unknown types in the default case.
      if (!m->IsYrt()) return 0;
      const std::string ip = FormatIpAddress(m->GetAddress());
      return WriteRecord(PutYrtIntoDomainRecord(), "%s%s%s%s", name.c_str(), ip.c_str(), domainName.c_str(),
                                                    policy.c_str());
    }
    default: return 0;
  }
}
