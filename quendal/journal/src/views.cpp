// The writers of the tree views' actions.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/classlist.h"
#include "model/slotnumber.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "model/xelobject.h"
#include "qjournal/writers.h"

namespace {

// Writes journal records for actions on the objects of the tree: creation, renaming, address
// changes, reboots, registration, deletion and removal from a domain. A public function works out
// which record fits, often from the object's type or its mask, turns the values into texts and
// passes them on, directly or through a shared helper, to WriteRecord. The formats must match the
// arguments in number and order, and the texts must outlive the call. For renames and address
// changes the caller supplies the old value, while the new one is read from the object, so these
// run after the change. Several writers return 0 without a record for a null object, whereas
// WriteDeviceRecord writes one with an empty name and address.
int WriteDeviceRecord(CRecordInfo& record, const char* trace, CVpnDevice* device) {
  const std::string name = device && device->GetName() ? device->GetName() : "";
  // The trace text and the name are joined without a separator, so callers pass a text that ends
  // in a space.
  TraceJournal(trace + name);
  const std::string ip = device ? FormatIpAddress(device->GetMainAddress()) : std::string();
  return WriteRecord(record, "%s%s", name.c_str(), ip.c_str());
}

}  // namespace

int JournalCreateClientGroup(CVpnClientGroup* group) {
  if (!group) return 0;
  TraceJournal(std::string("Journal Create Client Group ") + group->GetName());
  // The identity is a number but the format takes it as %s, so it is converted and kept in a local
  // until the record is written.
  const std::string identity = std::to_string(group->GetIdentity());
  const std::string providerText = JournalCryptoServiceProvider(*group);
  return WriteRecord(CreateClientGroupRecord(), "%s%s%s", group->GetName(), identity.c_str(), providerText.c_str());
}

namespace {
// old name, address, new name.
int WriteRenameRecord(CRecordInfo& record, const std::string& oldName, std::uint32_t address, const char* newName) {
  const std::string ip = FormatIpAddress(address);
  return WriteRecord(record, "%s%s%s", oldName.c_str(), ip.c_str(), newName);
}
}  // namespace

// Call this after the rename, with the former name in oldName. The first cast that succeeds
// decides the record, and its values depend on the type: network objects add their address,
// clients and client groups their identity.
int JournalChangeObjectName(CXelObject* object, const std::string& oldName) {
  const char* name = object ? object->GetName() : nullptr;
  // The null test has to come first, since the comparison reads the characters of name. Equal
  // texts mean that nothing changed, so no record is written.
  if (!name || oldName == name) return 0;
  // Repeats the types handled below so that a trace appears just for objects that get a record. A
  // type added to the chain below has to be added here as well, or its renames go untraced.
  const bool journalled = dynamic_cast<CVpnBaseManager*>(object) || dynamic_cast<CVpnSystem*>(object) ||
                          dynamic_cast<CVpnDevice*>(object) || dynamic_cast<CVpnClient*>(object) ||
                          dynamic_cast<CVpnClientGroup*>(object);
  if (journalled) TraceJournal(std::string("Journal ChangeObjectName for ") + name);
  if (auto* m = dynamic_cast<CVpnBaseManager*>(object))
    return WriteRenameRecord(m->IsYrt() ? ChangeYrtNameRecord() : ChangeManagerNameRecord(), oldName, m->GetAddress(),
                             name);
  if (auto* s = dynamic_cast<CVpnSystem*>(object)) {
    // The role bit is tested before IsSubnet, so a system with that bit gets the supervisor record
    // whatever IsSubnet says. For example, roles 0xA & 0x8 gives 0x8 and matches, while 0x5 & 0x8
    // gives 0 and goes on to the subnet test.
    CRecordInfo& record = (s->GetRoles() & 0x8) ? ChangeSupervisorNameRecord()
                          : s->IsSubnet()       ? ChangeSubnetNameRecord()
                                                : ChangeSystemNameRecord();
    return WriteRenameRecord(record, oldName, s->GetAddress(), name);
  }
  if (auto* d = dynamic_cast<CVpnDevice*>(object))
    return WriteRenameRecord(ChangeDeviceNameRecord(), oldName, d->GetMainAddress(), name);
  if (auto* c = dynamic_cast<CVpnClient*>(object)) {
    // The client is asked for its group's name only, so the group is looked up to get its
    // identity. If no group is found, that value is an empty text and the record is still written
    // with its five values.
    CVpnClientGroup* g = CVpnClientGroup::FindByName(c->GetGroupName());
    const std::string identity = std::to_string(c->GetIdentity());
    const std::string groupIdentity = g ? std::to_string(g->GetIdentity()) : std::string();
    return WriteRecord(ChangeClientNameRecord(), "%s%s%s%s%s", oldName.c_str(), identity.c_str(), name,
                                                  c->GetGroupName().c_str(), groupIdentity.c_str());
  }
  if (auto* g = dynamic_cast<CVpnClientGroup*>(object)) {
    const std::string identity = std::to_string(g->GetIdentity());
    return WriteRecord(ChangeClientGroupNameRecord(), "%s%s%s", oldName.c_str(), identity.c_str(), name);
  }
  // Reached by objects of other types, whose renames leave no record.
  return 0;
}

namespace {
// These accessors tie each kind of address change to its record number, so the choice of record
// below reads by name and a number is changed in one place.
CRecordInfo& ChangeManagerAddressRecord() { return JournalEntry(41); }
CRecordInfo& ChangeYrtAddressRecord() { return JournalEntry(172); }
CRecordInfo& ChangeSupervisorAddressRecord() { return JournalEntry(40); }
CRecordInfo& ChangeSystemAddressRecord() { return JournalEntry(37); }
CRecordInfo& ChangeSubnetAddressRecord() { return JournalEntry(38); }
CRecordInfo& ChangeDeviceAddressRecord() { return JournalEntry(198); }

// Reads the object without a null test; callers pass the result of a cast that succeeded.
int WriteAddressRecord(CRecordInfo& record, CXelObject* object, std::uint32_t oldAddress, std::uint32_t newAddress) {
  const std::string name = object->GetName() ? object->GetName() : "";
  TraceJournal("Journal ChangeObjectIpAddress of " + name);
  const std::string before = FormatIpAddress(oldAddress), after = FormatIpAddress(newAddress);
  return WriteRecord(record, "%s%s%s", name.c_str(), before.c_str(), after.c_str());
}
int WriteAddressMaskRecord(CRecordInfo& record, CXelObject* object, std::uint32_t oldAddress, std::uint32_t newAddress,
                           std::uint32_t oldMask, std::uint32_t newMask) {
  const std::string name = object->GetName() ? object->GetName() : "";
  TraceJournal("Journal ChangeObjectIpAddress of " + name);
  // Both addresses go before both masks, old before new in each pair. The five values are all %s,
  // so a wrong order would not show up as an error.
  const std::string a0 = FormatIpAddress(oldAddress), a1 = FormatIpAddress(newAddress);
  const std::string m0 = FormatIpAddress(oldMask), m1 = FormatIpAddress(newMask);
  return WriteRecord(record, "%s%s%s%s%s", name.c_str(), a0.c_str(), a1.c_str(), m0.c_str(), m1.c_str());
}
}  // namespace

// Call this after the change, with the former values. The object supplies the new ones, and if
// they equal the old ones the function returns 0 and writes nothing. oldMask is compared only for
// subnets and for CZephDevice objects.
int JournalChangeObjectIpAddress(CVpnObject* object, std::uint32_t oldAddress, std::uint32_t oldMask) {
  if (!object) return 0;
  if (auto* m = dynamic_cast<CVpnBaseManager*>(object)) {
    if (m->GetAddress() == oldAddress) return 0;
    return WriteAddressRecord(m->IsYrt() ? ChangeYrtAddressRecord() : ChangeManagerAddressRecord(), m, oldAddress,
                              m->GetAddress());
  }
  if (auto* s = dynamic_cast<CVpnSystem*>(object)) {
    // The supervisor case needs both the type code and IsSupervisorServer, and it rules out the
    // subnet case. The rename writer decides by role bit 0x8 instead, so the two tests are
    // separate and have to be kept in step by hand.
    const bool supervisor = s->GetTypeCode() == kTypeSystem && s->IsSupervisorServer();
    const bool subnet = !supervisor && s->IsSubnet();
    if (s->GetAddress() == oldAddress && (!subnet || s->GetRawMask() == oldMask)) return 0;
    if (supervisor)
      return WriteAddressRecord(ChangeSupervisorAddressRecord(), s, oldAddress, s->GetAddress());
    // Supervisors have already returned, so IsSubnet alone now separates the record with an
    // address pair from the one that also has a mask pair.
    if (!s->IsSubnet()) return WriteAddressRecord(ChangeSystemAddressRecord(), s, oldAddress, s->GetAddress());
    return WriteAddressMaskRecord(ChangeSubnetAddressRecord(), s, oldAddress, s->GetAddress(), oldMask, s->GetRawMask());
  }
  if (auto* d = dynamic_cast<CZephDevice*>(object)) {
    // Compares and records the administration address and mask, not the main address used by the
    // other device records. A change in either one is enough. Devices that are not CZephDevice
    // have no branch here and end at the final return.
    if (d->GetAdminAddress() == oldAddress && d->GetAdminMask() == oldMask) return 0;
    return WriteAddressMaskRecord(ChangeDeviceAddressRecord(), d, oldAddress, d->GetAdminAddress(), oldMask,
                                  d->GetAdminMask());
  }
  return 0;
}


int JournalRebootDevice(CVpnDevice* device) {
  return WriteDeviceRecord(RebootDeviceRecord(), "Journal RebootDevice ", device);
}

namespace {
// The name and address come from the owner of the slot number object, not from the object itself.
// In contrast to WriteDeviceRecord, a null pointer writes no record at all.
int WriteExchangeRecord(CRecordInfo& record, const char* trace, CSlotNumber* device) {
  if (!device) return 0;
  const std::string name = device->GetOwnerName();
  TraceJournal(trace + name);
  const std::string ip = FormatIpAddress(device->GetOwnerMainAddress());
  return WriteRecord(record, "%s%s", name.c_str(), ip.c_str());
}
}  // namespace

int JournalRegister(CSlotNumber* device) { return WriteExchangeRecord(RegisterRecord(), "Journal Register ", device); }
int JournalSendCikAndRegister(CSlotNumber* device) {
  return WriteExchangeRecord(SendCikAndRegisterRecord(), "Journal SendCIKAndRegister ", device);
}
int JournalSendCik(CSlotNumber* device) { return WriteExchangeRecord(SendCikRecord(), "Journal SendCIK ", device); }

// A nonzero depersonalize selects a different record and trace; the values are the same name and
// address.
int JournalUninstallDeviceCryptographicCard(CVpnDevice* device, int depersonalize) {
  if (depersonalize) return WriteDeviceRecord(DepersonalizeDeviceRecord(), "Journal Depersonalize ", device);
  return WriteDeviceRecord(UninstallDeviceCryptographicCardRecord(), "Journal UninstallDeviceCryptographicCard ", device);
}

namespace {

// A mask with all 32 bits set covers exactly one address. The code below uses it to tell a single
// host from a subnet, and passes it for objects that have no mask of their own.
constexpr std::uint32_t kHostMask = 0xFFFFFFFF;

// Works from plain values instead of an object pointer, so it does not need the deleted object to
// exist any more. A null trace means that no trace is written.
int WriteNetworkObjectDeletion(CRecordInfo& record, const char* trace, const std::string& name,
                               std::uint32_t address, std::uint32_t mask, const JournalDeviceList& parents) {
  if (trace) TraceJournal(trace + name);
  CMultiRowsParam rows;
  AddDeviceRows(rows, parents);
  const std::string ip = FormatIpAddress(address);
  if (mask == kHostMask) return WriteRecord(record, "%s%s%m", name.c_str(), ip.c_str(), &rows);
  const std::string maskText = FormatIpAddress(mask);
  return WriteRecord(record, "%s%s%s%m", name.c_str(), ip.c_str(), maskText.c_str(), &rows);
}

}  // namespace

// A nonzero instance selects the record for removing one occurrence instead of the one for
// deletion. Passing kHostMask picks the form without a mask. The yrt branch passes a null trace,
// so it writes its record without tracing.
int JournalDeleteManager(const std::string& name, std::uint32_t address, int instance, int yrt,
                         const JournalDeviceList& parents) {
  if (yrt)
    return WriteNetworkObjectDeletion(instance ? RemoveYrtInstanceRecord() : DeleteYrtRecord(), nullptr, name, address,
                                      kHostMask, parents);
  return WriteNetworkObjectDeletion(instance ? RemoveManagerInstanceRecord() : DeleteManagerRecord(),
                                    instance ? "Journal RemoveManager " : "Journal DeleteManager ", name, address,
                                    kHostMask, parents);
}

int JournalDeleteSupervisor(const std::string& name, std::uint32_t address, const JournalDeviceList& parents) {
  return WriteNetworkObjectDeletion(DeleteSupervisorRecord(), "Journal DeleteSupervisor ", name, address, kHostMask,
                                    parents);
}

int JournalDeleteSystemOrSubnet(const std::string& name, std::uint32_t address, std::uint32_t mask, int instance,
                                const JournalDeviceList& parents) {
  if (mask == kHostMask)
    return WriteNetworkObjectDeletion(instance ? RemoveSystemInstanceRecord() : DeleteSystemRecord(),
                                      instance ? "Journal RemoveSystem " : "Journal DeleteSystem ", name, address,
                                      kHostMask, parents);
  return WriteNetworkObjectDeletion(instance ? RemoveSubnetInstanceRecord() : DeleteSubnetRecord(),
                                    instance ? "Journal RemoveSubnet " : "Journal DeleteSubnet ", name, address, mask,
                                    parents);
}

int JournalDeleteDevice(const std::string& name, std::uint32_t address, const std::string& typeName, int withKey,
                        const JournalObjectAddressMap& children) {
  TraceJournal((withKey ? "Journal DeleteDevice and Key " : "Journal DeleteDevice ") + name);
  CMultiRowsParam rows;
  for (const auto& [child, childAddress] : children) {
    // The row points into the current map entry, so it is copied into rows within the same pass.
    // With no children the record is still written, with an empty row set.
    COneRowParam row("%s%s", child.c_str(), childAddress.c_str());
    rows.CopyOneRowParam(&row);
  }
  const std::string ip = FormatIpAddress(address);
  return WriteRecord(withKey ? DeleteDeviceAndKeyRecord() : DeleteDeviceRecord(), "%s%s%s%m", name.c_str(), ip.c_str(), typeName.c_str(), &rows);
}

// Writes one record with the domain's name, its security type, the names of its root devices and
// one row set. That set holds the systems first and then the client groups. A null domain or a
// null name returns 0 before anything is traced.
int JournalDeleteDomain(CVpnDomain* domain, const std::vector<JournalDeviceSystem>& systems,
                        const std::vector<CVpnClientGroup*>& groups) {
  if (!domain || !domain->GetName()) return 0;
  const std::string name = domain->GetName();
  TraceJournal("Delete Domain " + name);
  const std::string policy = GetDomainSecurityTypeName(domain->GetSecurityLevel());
  CStringArray roots;
  for (CVpnObject* d : domain->GetRootDevices())
    if (d && d->GetName()) roots.push_back(d->GetName());
  CMultiRowsParam rows;
  for (const JournalDeviceSystem& e : systems) {
    // An entry without a system gives no row, even if it has a device.
    if (!e.system) continue;
    const std::string sysName = e.system->GetName() ? e.system->GetName() : "";
    const std::string sysIp = FormatIpAddress(e.system->GetAddress());
    const std::string devName = e.device && e.device->GetName() ? e.device->GetName() : "";
    const std::string devIp = e.device ? FormatIpAddress(e.device->GetMainAddress()) : std::string();
    const bool subnet = e.system->GetRawMask() != kHostMask;
    const std::string maskText = subnet ? FormatIpAddress(e.system->GetRawMask()) : std::string();
    COneRowParam row;
    // The width of a row depends on the entry: device name and address if there is a device, then
    // system name and address, then the mask for a subnet. A host without a device gives two
    // texts, a subnet behind a device gives five.
    if (e.device) row.Add("%s%s", devName.c_str(), devIp.c_str());
    row.Add("%s%s", sysName.c_str(), sysIp.c_str());
    if (subnet) row.Add("%s", maskText.c_str());
    rows.CopyOneRowParam(&row);
  }
  // Groups are added to the same set as the systems, as rows of name and identity.
  for (CVpnClientGroup* g : groups) {
    if (!g) continue;
    const std::string number = std::to_string(g->GetIdentity());
    COneRowParam row("%s%s", g->GetName() ? g->GetName() : "", number.c_str());
    rows.CopyOneRowParam(&row);
  }
  // %a takes the string array by pointer, in the same way as %m takes the row set.
  return WriteRecord(DeleteDomainRecord(), "%s%s%a%m", name.c_str(), policy.c_str(), &roots, &rows);
}

namespace {

// Gives a text that can be joined and passed on without further tests: a null object and a null
// name both become an empty string.
std::string NameOf(const CXelObject* object) { return object && object->GetName() ? object->GetName() : ""; }

// A system's name, address and, for a subnet, its mask, then the domain's name and the system's
// minimal security: the values of the records of a system leaving a domain.
int WriteSystemLeavingDomain(CRecordInfo& hostRecord, CRecordInfo& subnetRecord, CVpnSystem* system,
                             CVpnDomain* domain) {
  // The domain may be null, which gives an empty name, but the system is read directly on the next
  // line, so callers must have checked it.
  const std::string name = NameOf(system), domainName = NameOf(domain);
  const std::string ip = FormatIpAddress(system->GetAddress());
  const std::string security = GetSecurityTypeText(system->GetMinimalSecurity());
  // A host uses hostRecord with four values. Any other mask uses subnetRecord with five, the mask
  // standing third, before the domain's name.
  if (system->GetRawMask() == kHostMask)
    return WriteRecord(hostRecord, "%s%s%s%s", name.c_str(), ip.c_str(), domainName.c_str(), security.c_str());
  const std::string mask = FormatIpAddress(system->GetRawMask());
  return WriteRecord(subnetRecord, "%s%s%s%s%s", name.c_str(), ip.c_str(), mask.c_str(), domainName.c_str(),
                                    security.c_str());
}

}  // namespace

// Chooses the record by type code. The trace comes before the switch, so an object of a type
// without a record is traced and then returns 0.
int JournalRemoveObjectFromDomain(CXelObject* object, CVpnDomain* domain) {
  if (!object) return 0;
  const std::string name = NameOf(object), domainName = NameOf(domain);
  TraceJournal("Remove Object from Domain " + name);
  switch (object->GetTypeCode()) {
    case kTypeClientGroup: {
      // The static_cast relies on the type code alone: an object that reports kTypeClientGroup has
      // to be a CVpnClientGroup.
      const std::string identity = std::to_string(static_cast<CVpnClientGroup*>(object)->GetIdentity());
      return WriteRecord(RemoveClientGroupFromDomainRecord(), "%s%s%s", name.c_str(), identity.c_str(),
                                                               domainName.c_str());
    }
    case kTypeQuilGroup:
      // The identity text needs no local: even a temporary lives to the end of the full
      // expression, and so through the WriteRecord call.
      if (auto* quil = dynamic_cast<CVpnQuilGroup*>(object))
        return WriteRecord(RemoveQuilFromDomainRecord(), "%s%s%s", name.c_str(), quil->GetIdentityText().c_str(),
                                                          domainName.c_str());
      return 0;
    case kTypeSystem:
      if (auto* system = dynamic_cast<CVpnSystem*>(object))
        return WriteSystemLeavingDomain(RemoveSystemFromDomainRecord(), RemoveSubnetFromDomainRecord(), system, domain);
      return 0;
    case kTypeManager: {
      auto* manager = dynamic_cast<CVpnBaseManager*>(object);
      // Among managers, only those for which IsYrt holds have a record for leaving a domain.
      if (!manager || !manager->IsYrt()) return 0;
      const std::string ip = FormatIpAddress(manager->GetAddress());
      return WriteRecord(RemoveYrtFromDomainRecord(), "%s%s%s", name.c_str(), ip.c_str(), domainName.c_str());
    }
    default:
      return 0;
  }
}

// Writes the same values as the removal of a single system, but through the pair of records for
// all its instances; the mask again decides between the two.
int JournalRemoveAllObjectsFromDomain(CVpnSystem* system, CVpnDomain* domain) {
  if (!system) return 0;
  TraceJournal("Remove All Object from Domain " + NameOf(system));
  return WriteSystemLeavingDomain(RemoveAllSystemInstancesFromDomainRecord(),
                                  RemoveAllSubnetInstancesFromDomainRecord(), system, domain);
}

// Writes one record for the device, with a row for each system in the list. Entries without a
// system are skipped, and an empty list still gives a record.
int JournalRemoveDeviceFromDomain(CVpnDevice* device, CVpnDomain* domain,
                                  const std::vector<JournalDeviceSystem>& systems) {
  if (!device) return 0;
  const std::string name = NameOf(device), domainName = NameOf(domain);
  TraceJournal("Remove Device from Domain " + name);
  CMultiRowsParam rows;
  for (const JournalDeviceSystem& e : systems) {
    if (!e.system) continue;
    const std::string sysName = NameOf(e.system);
    const std::string sysIp = FormatIpAddress(e.system->GetAddress());
    const std::string security = GetSecurityTypeText(e.system->GetMinimalSecurity());
    const bool subnet = e.system->GetRawMask() != kHostMask;
    const std::string mask = subnet ? FormatIpAddress(e.system->GetRawMask()) : std::string();
    // The row keeps the texts' addresses until it is copied.
    COneRowParam row("%s%s", sysName.c_str(), sysIp.c_str());
    // The mask is added before the security text, so security stays last in both forms: three
    // texts for a host, four for a subnet.
    if (subnet) row.Add("%s", mask.c_str());
    row.Add("%s", security.c_str());
    rows.CopyOneRowParam(&row);
  }
  const std::string ip = FormatIpAddress(device->GetMainAddress());
  return WriteRecord(RemoveDeviceFromDomainRecord(), "%s%s%s%m", name.c_str(), ip.c_str(), domainName.c_str(), &rows);
}

// Null items are skipped, but an item whose object is null or nameless adds an empty name to the
// list. The record is written even when no names were collected.
int JournalDeleteAllDomains(const std::vector<CXelTreeItem*>& domainItems) {
  TraceJournal("Delete All Domains ");
  CStringArray names;
  for (CXelTreeItem* item : domainItems)
    if (item) names.push_back(NameOf(item->GetObject()));
  return WriteRecord(DeleteAllDomainsRecord(), "%a", &names);
}
