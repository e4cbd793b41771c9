// The creation and modification records of the topology objects, and the parameter lists their
// modification records compare.
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/classlist.h"
#include "model/clients.h"
#include "model/deviceparams.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/securitytext.h"
#include "model/system.h"
#include "model/vlan.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "qjournal/writers.h"

namespace {

// Writes the journal records for created and modified topology objects. A creation function reads
// the object and writes its record at once. A modification takes more steps: a parameter function
// fills one list before the change and another after it, then the matching modify function writes
// both, together with the identity the object has at that moment. The lists carry no labels, so
// the order of their entries is their meaning. A system's list also needs the devices that name
// the system, found by a walk or through an index kept while a hold is on.
CRecordInfo& CreateSystemRecord() { return JournalEntry(14); }
CRecordInfo& CreateSubnetRecord() { return JournalEntry(15); }
CRecordInfo& CreateManagerRecord() { return JournalEntry(19); }
CRecordInfo& CreateYrtRecord() { return JournalEntry(170); }
CRecordInfo& CreateZephRecord() { return JournalEntry(21); }
CRecordInfo& CreateZeph2Record() { return JournalEntry(132); }
CRecordInfo& CreateZeph3Record() { return JournalEntry(199); }
CRecordInfo& CreateMorlRecord() { return JournalEntry(201); }
CRecordInfo& CreateMorl2Record() { return JournalEntry(209); }
CRecordInfo& CreateMorl3Record() { return JournalEntry(257); }
CRecordInfo& CreateQuilcRecord() { return JournalEntry(276); }
// The record is looked up on each call and not kept in a static reference, so JournalEntry is not
// run from here during static initialisation.
CRecordInfo& SetSystemRecord() { return JournalEntry(27); }
CRecordInfo& SetSubnetRecord() { return JournalEntry(28); }
CRecordInfo& SetManagerRecord() { return JournalEntry(31); }
CRecordInfo& SetYrtRecord() { return JournalEntry(171); }

CRecordInfo& SetJxbRecord() { return JournalEntry(32); }
CRecordInfo& SetZephRecord() { return JournalEntry(33); }
CRecordInfo& SetZeph2Record() { return JournalEntry(133); }
CRecordInfo& SetZeph3Record() { return JournalEntry(200); }
CRecordInfo& SetMorlRecord() { return JournalEntry(202); }
CRecordInfo& SetMorl2Record() { return JournalEntry(210); }
CRecordInfo& SetMorl3Record() { return JournalEntry(258); }
CRecordInfo& SetHalvexRecord() { return JournalEntry(287); }
CRecordInfo& SetClientGroupRecord() { return JournalEntry(90); }
CRecordInfo& SetQuilcRecord() { return JournalEntry(280); }
// A null object and an object with a null name both give "", so callers can take c_str() of the
// result without a check.
std::string nameOf(const CXelObject* o) { return o && o->GetName() ? o->GetName() : ""; }

// The first mode that matches wins. A device in none of the three gives an empty text, which still
// takes up its place in the record, so the entries after it don't shift.
std::string cryptographyText(const CVpnDevice& d) {
  if (d.IsDes3Cryptography()) return ConsoleText::text(IDS_JOURNAL_DES3);
  if (d.IsAesCryptography()) return ConsoleText::text(IDS_JOURNAL_AES);
  if (d.IsFullAesCryptography()) return ConsoleText::text(IDS_JOURNAL_FULL_AES);
  return {};
}

void addVlanRows(CVpnDevice& d, CMultiRowsParam& rows) {
  for (const CVlan& v : d.GetVlans()) {
    // The texts are held in named strings because the row is built from their bare c_str()
    // pointers, which must stay valid until the constructor returns.
    const std::string number = std::to_string(v.m_number), address = FormatIpAddress(v.m_address), mask = FormatIpAddress(v.m_mask);
    COneRowParam row("%s%s%s", number.c_str(), address.c_str(), mask.c_str());
    rows.TakeOneRowParam(std::move(row));
  }
}

// The first element tells how to read the rest: a filter that allows ports 80 and 443 gives
// {"allowed", "80", "443"}. With no ports the array still holds that one word, so a switch between
// allowing and forbidding shows even then.
CStringArray portListOf(CVpnSystem& s) {
  CStringArray out{s.GetPortFilter().allowed ? "allowed" : "forbidden"};
  for (std::uint16_t p : s.GetPortFilter().ports) out.push_back(std::to_string(p));
  return out;
}

// Supervisor rows (system name, address; with `ports`, its port list) of a device's name list.
void addSupervisorRows(const std::vector<std::string>& names, CMultiRowsParam& rows, bool ports) {
  for (const std::string& n : names) {
    // A name that matches no system still gets its row, with an empty address and an empty port
    // array. The device goes on naming that server, so dropping the row would hide the reference
    // from the record.
    CVpnSystem* s = CVpnSystem::FindByName(n);
    const std::string address = s ? FormatIpAddress(s->GetAddress()) : std::string();
    const CStringArray list = s && ports ? portListOf(*s) : CStringArray{};
    COneRowParam row;
    if (ports)
      row.Add("%s%s%a", n.c_str(), address.c_str(), &list);
    else
      row.Add("%s%s", n.c_str(), address.c_str());
    rows.TakeOneRowParam(std::move(row));
  }
}

// Adds one alarm as a single row of two texts, the count and the name of the period's unit. An
// alarm thus takes one entry of the list, and the order of the calls fixes which alarm an entry
// stands for.
void copyAlarm(CParamsList* list, std::int32_t count, std::int32_t period) {
  COneRowParam row;
  row.AppendText(std::to_string(count));
  row.AppendText(GetPeriodUnitName(period));
  list->TakeRow(std::move(row));
}

// Only the identity is turned into a pointer here; before and after go on as the caller gave them,
// with no null check on this side.
int writeModified(CRecordInfo& record, CParamsList& identity, CParamsList* before, CParamsList* after) {
  return WriteModifiedRecord(record, &identity, before, after);
}

}  // namespace

// ---- creation ------------------------------------------------------------------------------------

int JournalCreateSystemOrSubnet(CVpnSystem* system) {
  if (!system) return 0;
  const std::string name = nameOf(system), address = FormatIpAddress(system->GetAddress());
  const std::string level = GetSecurityTypeText(system->GetMinimalSecurity());
  if (system->GetRawMask() == 0xFFFFFFFFu) {
    TraceJournal("Journal CreateSystem " + name);
    const std::string roles = system->GetServerRoleNames();
    return WriteRecord(CreateSystemRecord(), "%s%s%s%s", name.c_str(), address.c_str(), level.c_str(), roles.c_str());
  }
  TraceJournal("Journal CreateSubnet " + name);
  const std::string mask = FormatIpAddress(system->GetRawMask());
  return WriteRecord(CreateSubnetRecord(), "%s%s%s%s", name.c_str(), address.c_str(), mask.c_str(), level.c_str());
}

int JournalCreateSubmanagerOrYrt(CVpnBaseManager* manager) {
  if (!manager) return 0;
  const std::string name = nameOf(manager), address = FormatIpAddress(manager->GetAddress());
  // The YRT record takes just name and address. The submanager record has a third text for the
  // securized flag, so the two formats can't be merged.
  if (manager->IsYrt()) {
    TraceJournal("Journal CreateYRT " + name);
    return WriteRecord(CreateYrtRecord(), "%s%s", name.c_str(), address.c_str());
  }
  TraceJournal("Journal CreateSubmanager " + name);
  const std::string securized = JournalYesNo(manager->IsSecurized());
  return WriteRecord(CreateManagerRecord(), "%s%s%s", name.c_str(), address.c_str(), securized.c_str());
}

int JournalCreateDevice(CVpnDevice* device) {
  if (!device) return 0;
  const std::string name = nameOf(device);
  TraceJournal("Journal CreateDevice " + name);
  CMultiRowsParam vlans;
  addVlanRows(*device, vlans);
  const std::string plus = JournalYesNo(device->IsMorlPlusMode());
  // The manager link is read through CZephDevice, so the cast decides whether there is one. When
  // it gives null, both addresses stay empty and the side falls to "B", as it does for any
  // interface number other than 1.
  auto* zeph = dynamic_cast<CZephDevice*>(device);
  const std::string manager = zeph ? FormatIpAddress(zeph->GetManagerAddress()) : std::string();
  const std::string gateway = zeph ? FormatIpAddress(zeph->GetGatewayToManager()) : std::string();
  const std::string side = zeph && zeph->GetInterfaceToManager() == 1 ? "A" : "B";
  const std::string admin = FormatIpAddress(device->GetAdminAddress()), adminMask = FormatIpAddress(device->GetAdminMask());
  const std::string a = FormatIpAddress(device->GetIpAddress()), aMask = FormatIpAddress(device->GetIpMask());
  const std::string b = FormatIpAddress(device->GetInterfaceBAddress()), bMask = FormatIpAddress(device->GetInterfaceBMask());
  const std::string ipsec = FormatIpAddress(device->GetIpsecAddress()), ipsecMask = FormatIpAddress(device->GetIpsecMask());
  const std::string audit = FormatIpAddress(device->GetAuditAddress()), auditMask = FormatIpAddress(device->GetAuditMask());
  const std::string superv = FormatIpAddress(device->GetSupervisionAddress()), supervMask = FormatIpAddress(device->GetSupervisionMask());
  const char* n = name.c_str();
  // The three Morl kinds differ only in the record number and share one format: 14 texts and the
  // VLAN rows. When a field is added, the specifiers, the arguments and the record's own layout
  // have to change together, since nothing here checks the varargs against the format.
  if (device->IsMorl() || device->IsMorl2() || device->IsMorl3()) {
    CRecordInfo& record = device->IsMorl() ? CreateMorlRecord() : device->IsMorl2() ? CreateMorl2Record() : CreateMorl3Record();
    return WriteRecord(record, "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%m", n, admin.c_str(), adminMask.c_str(), a.c_str(),
                                aMask.c_str(), b.c_str(), bMask.c_str(), ipsec.c_str(), ipsecMask.c_str(), audit.c_str(),
                                auditMask.c_str(), superv.c_str(), supervMask.c_str(), plus.c_str(), &vlans);
  }
  // This record has no interface B addresses, router mode or cryptography text. The Zeph2 and
  // Zeph3 formats below have all three, and Zeph3 adds the VLAN rows as a last parameter.
  if (device->IsZeph())
    return WriteRecord(CreateZephRecord(), "%s%s%s%s%s%s%s%s%s%s%s%s%s%s", n, admin.c_str(), adminMask.c_str(), a.c_str(),
                                            aMask.c_str(), manager.c_str(), gateway.c_str(), side.c_str(), ipsec.c_str(),
                                            ipsecMask.c_str(), audit.c_str(), auditMask.c_str(), superv.c_str(),
                                            supervMask.c_str());
  if (device->IsZeph2() || device->IsZeph3()) {
    const std::string router = JournalYesNo(device->IsRouterMode());
    const std::string optimized = cryptographyText(*device);
    if (device->IsZeph2())
      return WriteRecord(CreateZeph2Record(), 
          "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s", n, admin.c_str(), adminMask.c_str(), a.c_str(), aMask.c_str(), b.c_str(),
          bMask.c_str(), manager.c_str(), gateway.c_str(), side.c_str(), router.c_str(), ipsec.c_str(), ipsecMask.c_str(),
          audit.c_str(), auditMask.c_str(), superv.c_str(), supervMask.c_str(), optimized.c_str());
    return WriteRecord(CreateZeph3Record(), 
        "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%m", n, admin.c_str(), adminMask.c_str(), a.c_str(), aMask.c_str(), b.c_str(),
        bMask.c_str(), manager.c_str(), gateway.c_str(), side.c_str(), router.c_str(), ipsec.c_str(), ipsecMask.c_str(),
        audit.c_str(), auditMask.c_str(), superv.c_str(), supervMask.c_str(), optimized.c_str(), &vlans);
  }
  // A device of none of the kinds tested above has left its trace line by now but gets no record,
  // and the caller receives the same 0 as for a null device.
  return 0;
}

int JournalCreateQuilClientGroup(CVpnQuilGroup* group) {
  if (!group) return 0;
  const std::string name = nameOf(group);
  TraceJournal("Journal Create Quil Client Group " + name);
  CParamsList all;
  // The full list puts the name at position 0 and the six group settings at 1 to 6, which are the
  // seven texts read below. The list must live until WriteRecord returns, because GetTextAt's
  // results are passed on directly.
  GetQuilClientGroupFullJournalParams(group, &all);
  return WriteRecord(CreateQuilcRecord(), "%s%s%s%s%s%s%s", all.GetTextAt(0), all.GetTextAt(1), all.GetTextAt(2),
                     all.GetTextAt(3), all.GetTextAt(4), all.GetTextAt(5), all.GetTextAt(6));
}

// ---- parameter lists ---------------------------------------------------------------------------------

namespace {

// The devices naming a server: passing its traps through, sending it syslog, asking it DHCP, sending
// it traps, asking it OCSP; each in the order of the device lists.
struct ServerDevices {
  // The position is the meaning: 0 traps passed through, 1 syslog, 2 DHCP, 3 traps sent, 4 OCSP.
  // The walk binds its names in this order, the index files devices by these numbers, and
  // GetSystemJournalParams appends the lists in the same sequence.
  JournalDeviceList lists[5];
};

ServerDevices walkServerDevices(const std::string& name) {
  ServerDevices found;
  // The names are references into found.lists, so each push_back below fills the result itself.
  auto& [passed, syslog, dhcp, traps, ocsp] = found.lists;
  if (auto* zephs = CZephDevice::GetList())
    for (CZephDevice* z : *zephs) {
      const auto& pathThru = z->GetSnmpSupervisorList();
      if (std::find(pathThru.begin(), pathThru.end(), name) != pathThru.end()) passed.push_back(z);
      if (z->UsesSyslogServer(name)) syslog.push_back(z);
      if (z->UsesDhcpServer(name)) dhcp.push_back(z);
      if (z->HasOcspServer(name)) ocsp.push_back(z);
    }
  // Trap senders come from both lists, general devices first and zephs after them.
  // ServerDevicesIndex::build keeps the same order, so that a list taken with the index and one
  // taken by a walk agree.
  if (auto* devices = CVpnDevice::GetList())
    for (CVpnDevice* d : *devices)
      if (auto* z = dynamic_cast<CZephDevice*>(d); z && z->UsesSupervisorServer(name)) traps.push_back(d);
  if (auto* zephs = CZephDevice::GetList())
    for (CZephDevice* z : *zephs)
      if (z->UsesSupervisorServer(name)) traps.push_back(z);
  return found;
}

// What walkServerDevices answers, for every name at once, from one walk of the devices.
class ServerDevicesIndex {
 public:
  // Builds the map on first use and again when the device lists have changed. The returned
  // reference points into the map or to the shared empty none_; a later rebuild clears the map, so
  // use the result before calling Find again.
  const ServerDevices& Find(const std::string& name) {
    CZephDevice::List* zephs = CZephDevice::GetList();
    CVpnDevice::List* devices = CVpnDevice::GetList();
    // Change is judged by the list pointers and by the append and removal counters. Both counters
    // are compared because one removal plus one addition leaves the size as it was. Editing the
    // server names of a device already listed moves neither, so such an edit calls for releasing
    // the hold and taking it again.
    if (!built_ || zephs != zephs_ || devices != devices_ || counts(zephs) != zephCounts_ ||
        counts(devices) != deviceCounts_)
      build(zephs, devices);
    auto it = byName_.find(name);
    return it == byName_.end() ? none_ : it->second;
  }

 private:
  template <class L>
  static std::pair<std::uint64_t, std::uint64_t> counts(const L* l) {
    // A missing list counts as {0, 0}, which lets Find compare and build store the counters
    // without a null test of their own.
    return l ? std::make_pair(l->appended(), l->removed()) : std::make_pair(std::uint64_t{0}, std::uint64_t{0});
  }
  // Adds `device` once under each name of `names`.
  void add(const std::vector<std::string>& names, int which, CVpnDevice* device) {
    // A name counts only where it first occurs: for {"a", "b", "a"} the search before the third
    // element finds "a" at the front, so the device is not added again. The walk likewise pushes a
    // device once per pass, however often it names the server.
    for (auto it = names.begin(); it != names.end(); ++it)
      if (std::find(names.begin(), it, *it) == it) byName_[*it].lists[which].push_back(device);
  }
  void build(CZephDevice::List* zephs, CVpnDevice::List* devices) {
    // Old entries must go first, because add only appends; without this, a rebuild would list the
    // devices twice and keep pointers to removed ones.
    byName_.clear();
    if (zephs)
      for (CZephDevice* z : *zephs) {
        add(z->GetSnmpSupervisorList(), 0, z);
        add(z->GetSyslogServers(), 1, z);
        add(z->GetDhcpServers(), 2, z);
        add(z->GetOcspServerList(), 4, z);
      }
    // General devices are filed before zephs under 3, as in walkServerDevices. Swapping the two
    // loops would change the row order of trap senders, and a list from the index would then
    // differ from a walked one with no real change behind it.
    if (devices)
      for (CVpnDevice* d : *devices)
        if (auto* z = dynamic_cast<CZephDevice*>(d)) add(z->GetSupervisorServers(), 3, d);
    if (zephs)
      for (CZephDevice* z : *zephs) add(z->GetSupervisorServers(), 3, z);
    built_ = true;
    zephs_ = zephs;
    devices_ = devices;
    // The counters are stored with the pointers they belong to, as the state Find compares against
    // next time.
    zephCounts_ = counts(zephs);
    deviceCounts_ = counts(devices);
  }

  bool built_ = false;
  const CZephDevice::List* zephs_ = nullptr;
  const CVpnDevice::List* devices_ = nullptr;
  std::pair<std::uint64_t, std::uint64_t> zephCounts_, deviceCounts_;
  std::unordered_map<std::string, ServerDevices> byName_;
  ServerDevices none_;
};

// Non-null means a hold is on. GetSystemJournalParams then asks the index and doesn't walk the
// devices for each system.
std::unique_ptr<ServerDevicesIndex> g_heldServerDevices;

}  // namespace

// Holds don't nest: a second hold keeps the index already there, and a single release drops it
// whatever the number of holds. Taking a hold costs little, since the index is filled at the first
// Find.
void HoldSystemJournalDevices(bool hold) {
  if (!hold)
    g_heldServerDevices.reset();
  else if (!g_heldServerDevices)
    g_heldServerDevices = std::make_unique<ServerDevicesIndex>();
}

void GetSystemJournalParams(CVpnSystem* system, CParamsList* list) {
  if (!system || !list) return;
  const std::string security = GetSecurityTypeText(system->GetMinimalSecurity());
  const CStringArray ports = portListOf(*system);
  // A subnet's list ends here, with the security level and the ports only. JournalModifySystem
  // makes the same mask test to choose the record, so list and record fit together.
  if (system->GetRawMask() != 0xFFFFFFFFu) {
    list->Copy("%s%a", security.c_str(), &ports);
    return;
  }
  const std::string name = nameOf(system);
  // The local result must outlive the reference bound to it below. While a hold is on it stays
  // empty, and the reference goes to the index entry without copying the device lists.
  ServerDevices walked;
  if (!g_heldServerDevices) walked = walkServerDevices(name);
  const ServerDevices& found = g_heldServerDevices ? g_heldServerDevices->Find(name) : walked;
  CMultiRowsParam rows[5];
  // All five row sets are added, empty or not, so the OCSP port and URL that follow keep their
  // positions for a system that no device names.
  for (int i = 0; i < 5; ++i) AddDeviceRows(rows[i], found.lists[i]);
  const std::string roles = system->GetServerRoleNames();
  list->Copy("%s%s%a", security.c_str(), roles.c_str(), &ports);
  for (CMultiRowsParam& r : rows) list->TakeRows(std::move(r));
  // The temporary strings live until the end of the full statement, so their c_str() pointers are
  // valid throughout Copy. The same holds for the other calls of this form.
  list->Copy("%s%s", std::to_string(system->GetOcspPortNumber()).c_str(), system->GetOcspUrl().c_str());
}

void GetManagerJournalParams(CVpnBaseManager* manager, CParamsList* list) {
  if (!manager || !list) return;
  const std::string timeout = std::to_string(manager->GetAcknowledgementTimeout());
  const std::string attempts = std::to_string(manager->GetNumberOfAttempts());
  const std::string securized = JournalYesNo(manager->IsSecurized());
  list->Copy("%s%s%s", timeout.c_str(), attempts.c_str(), securized.c_str());
}

// The list's layout depends on the device's kind, so before and after can be set against each
// other only if the kind is the same for both. Address entries come first, then server rows,
// VLANs, alarms and finally policies.
void GetDeviceJournalParams(CVpnDevice* device, CParamsList* list) {
  if (!device || !list) return;
  CVpnDevice& d = *device;
  auto* zeph = dynamic_cast<CZephDevice*>(device);
  auto* halvex = dynamic_cast<COsmalDevice*>(device);
  // A device of class COsmalDevice gives one row per port in place of the fixed interface A and B
  // addresses. A Zeph gets neither, nor does a Halvex for which the cast fails.
  if (halvex) {
    CMultiRowsParam ports;
    AddDeviceInterfaceJournalRows(halvex, &ports);
    list->TakeRows(std::move(ports));
  } else if (!d.IsZeph() && !d.IsHalvex())
    list->Copy("%s%s%s%s", FormatIpAddress(d.GetIpAddress()).c_str(), FormatIpAddress(d.GetIpMask()).c_str(),
               FormatIpAddress(d.GetInterfaceBAddress()).c_str(), FormatIpAddress(d.GetInterfaceBMask()).c_str());
  if (d.IsZeph() || d.IsZeph2())
    list->Copy("%s%s", FormatIpAddress(zeph ? zeph->GetGatewayToManager() : 0).c_str(),
               zeph && zeph->GetInterfaceToManager() == 1 ? "A" : "B");
  list->Copy("%s%s%s%s%s%s", FormatIpAddress(d.GetIpsecAddress()).c_str(), FormatIpAddress(d.GetIpsecMask()).c_str(),
             FormatIpAddress(d.GetAuditAddress()).c_str(), FormatIpAddress(d.GetAuditMask()).c_str(),
             FormatIpAddress(d.GetSupervisionAddress()).c_str(), FormatIpAddress(d.GetSupervisionMask()).c_str());
  if (d.IsZeph2()) list->Copy("%s", cryptographyText(d).c_str());
  if (d.IsZeph3() || d.IsHalvex())
    list->Copy("%s", ConsoleText::text(d.GetCikMode() ? IDS_JOURNAL_CIK_NBX : IDS_JOURNAL_CIK_SMART_CARD).c_str());
  // The row sets are filled in one order and handed over in another; the order of the TakeRows
  // calls is what counts. A Zeph passes on two sets, the other kinds four, with syslog and DHCP
  // between the pass-through and trap rows.
  CMultiRowsParam pathThru, syslog, dhcp, traps;
  addSupervisorRows(d.GetSnmpSupervisorList(), pathThru, true);
  addSupervisorRows(d.GetSupervisorServers(), traps, false);
  if (d.IsZeph()) {
    list->TakeRows(std::move(pathThru));
    list->TakeRows(std::move(traps));
  } else {
    addSupervisorRows(d.GetSyslogServers(), syslog, false);
    addSupervisorRows(d.GetDhcpServers(), dhcp, false);
    // Looping over pointers lets each local set be moved from; an initializer list of the sets
    // themselves would hold const copies.
    for (CMultiRowsParam* r : {&pathThru, &syslog, &dhcp, &traps}) list->TakeRows(std::move(*r));
  }
  if (d.IsMorlFamily()) list->Copy("%s", JournalYesNo(d.IsMorlPlusMode()).c_str());
  if (d.IsZeph3() || d.IsMorlFamily()) {
    CMultiRowsParam vlans;
    addVlanRows(d, vlans);
    list->TakeRows(std::move(vlans));
  }
  // The VLANs sit on the ports here, so they are gathered per port into two sets: the VLANs, then
  // their address entries.
  if (halvex) {
    CMultiRowsParam vlans, addresses;
    AddDeviceVlanJournalRows(halvex, &vlans, &addresses);
    list->TakeRows(std::move(vlans));
    list->TakeRows(std::move(addresses));
  }
  list->Copy("%s", JournalYesNo(d.GetRestrictMib2Access()).c_str());
  // The same pair number means a different alarm in each group, so the group is picked through its
  // own reference: auth pair 1 and net pair 1 are two separate alarms.
  const CAuthAlarms& auth = d;
  const CNetAlarms& net = d;
  const CNetAlarmsZEPH& netZeph = d;
  copyAlarm(list, auth.GetCount(1), auth.GetPeriod(1));
  copyAlarm(list, auth.GetCount(2), auth.GetPeriod(2));
  copyAlarm(list, auth.GetCount(3), auth.GetPeriod(3));
  copyAlarm(list, net.GetCount(0), net.GetPeriod(0));
  copyAlarm(list, net.GetCount(1), net.GetPeriod(1));
  // The order of these calls is the order of the entries, not of the pair numbers: 1 comes before
  // 0 here, and pair 2 of this group follows only after net pair 4. There are eleven alarm rows in
  // all.
  copyAlarm(list, netZeph.GetCount(1), netZeph.GetPeriod(1));
  copyAlarm(list, netZeph.GetCount(0), netZeph.GetPeriod(0));
  copyAlarm(list, net.GetCount(2), net.GetPeriod(2));
  copyAlarm(list, net.GetCount(3), net.GetPeriod(3));
  copyAlarm(list, net.GetCount(4), net.GetPeriod(4));
  copyAlarm(list, netZeph.GetCount(2), netZeph.GetPeriod(2));
  const std::string mtu = std::to_string(d.m_mtu), compress = JournalYesNo(d.GetCompression());
  // This branch has one text more, the CRL policy ahead of the MTU, giving six against five.
  if (halvex)
    list->Copy("%s%s%s%s%s%s", d.m_xPolicy.c_str(), d.m_uPolicy.c_str(), d.m_sPolicy.c_str(), d.m_crlPolicy.c_str(),
               mtu.c_str(), compress.c_str());
  else
    list->Copy("%s%s%s%s%s", d.m_xPolicy.c_str(), d.m_uPolicy.c_str(), d.m_sPolicy.c_str(), mtu.c_str(), compress.c_str());
}

void AddDeviceInterfaceJournalRows(COsmalDevice* device, CMultiRowsParam* portRows) {
  if (!device || !portRows) return;
  COsmalConf& conf = device->GetConf();
  for (int i = 0; i < conf.GetPortCount(); ++i) {
    COsmalPort* port = conf.GetPort(i);
    if (!port) continue;
    // Each role brings its own leading space, so a port with the admin and IPsec addresses reads "
    // Admin IPSec", and a port with none of the four gives an empty text.
    std::string roles;
    if (port->HasAdminAddress()) roles += " Admin";
    if (port->HasAuditAddress()) roles += " Audit";
    if (port->HasIpsecAddress()) roles += " IPSec";
    if (port->HasSupervAddress()) roles += " Super";
    const std::string id = std::to_string(port->GetId()), address = FormatIpAddress(port->GetAddress()),
                      mask = FormatIpAddress(port->GetMask());
    COneRowParam row("%s%s%s%s%s", id.c_str(), port->IsInterfaceA() ? "A" : "B", address.c_str(), mask.c_str(),
                     roles.c_str());
    portRows->TakeOneRowParam(std::move(row));
  }
}

void AddDeviceVlanJournalRows(COsmalDevice* device, CMultiRowsParam* vlanRows, CMultiRowsParam* vlanAddressRows) {
  if (!device || !vlanRows || !vlanAddressRows) return;
  COsmalConf& conf = device->GetConf();
  for (int i = 0; i < conf.GetPortCount(); ++i) {
    COsmalPort* port = conf.GetPort(i);
    // An empty port slot is skipped. Rows therefore can't be matched to ports by their position,
    // and each carries the port's id.
    if (!port) continue;
    const std::string id = std::to_string(port->GetId());
    for (const CVlan& v : port->GetVlanList()) {
      const std::string number = std::to_string(v.m_number), address = FormatIpAddress(v.m_address), mask = FormatIpAddress(v.m_mask);
      COneRowParam row("%s%s%s%s", id.c_str(), number.c_str(), address.c_str(), mask.c_str());
      vlanRows->TakeOneRowParam(std::move(row));
      std::vector<std::string> entries;
      v.GetAddressList(entries);
      for (const std::string& entry : entries) {
        // Address rows go to a set of their own and repeat port id and VLAN number to show where
        // they belong. VLAN 10 on port 2 with two entries gives one VLAN row and two address rows
        // starting "2", "10"; without entries it gives the VLAN row alone.
        COneRowParam entryRow("%s%s%s", id.c_str(), number.c_str(), entry.c_str());
        vlanAddressRows->TakeOneRowParam(std::move(entryRow));
      }
    }
  }
}

// Leaves out the group's name, since JournalModifyQuilClientGroup gives that as the identity. The
// creation record needs it and uses the full variant below.
void GetQuilClientGroupJournalParams(CVpnQuilGroup* group, CParamsList* list) {
  if (!group || !list) return;
  list->Copy("%s%s%s%s%s%s", group->GetIdentityText().c_str(), FormatIpAddress(group->GetMinimum()).c_str(),
             FormatIpAddress(group->GetMaximum()).c_str(), std::to_string(group->GetDeadPeerDetection()).c_str(),
             std::to_string(group->GetIkeSaLifetime()).c_str(), std::to_string(group->GetSessionTimeout()).c_str());
}

void GetQuilClientGroupFullJournalParams(CVpnQuilGroup* group, CParamsList* list) {
  if (!group || !list) return;
  // The name must go in first, because Copy appends and JournalCreateQuilClientGroup reads the
  // texts by position.
  list->Copy("%s", nameOf(group).c_str());
  GetQuilClientGroupJournalParams(group, list);
}

void GetClientJournalParams(CVpnClient* client, CParamsList* list) {
  if (!client || !list) return;
  list->Copy("%s", FormatIpAddress(client->GetIpAddress()).c_str());
}

void GetClientGroupJournalParams(CVpnClientGroup* group, CParamsList* list) {
  if (!group || !list) return;
  CMultiRowsParam black;
  for (const auto& [client, excluded] : group->Clients()) {
    // Only clients whose flag is set get a row. Adding a client without the flag therefore leaves
    // this list unchanged.
    if (!excluded || !client) continue;
    const std::string name = nameOf(client), identity = std::to_string(client->GetIdentity());
    COneRowParam row("%s%s", name.c_str(), identity.c_str());
    black.CopyOneRowParam(&row);
  }
  list->Copy("%s%m%s", std::to_string(group->GetTimeout()).c_str(), &black,
             JournalCryptoServiceProvider(*group).c_str());
}

// ---- modification --------------------------------------------------------------------------------------

int JournalModifySystem(CVpnSystem* system, CParamsList* before, CParamsList* after) {
  if (!system) return 0;
  const std::string name = nameOf(system), address = FormatIpAddress(system->GetAddress());
  TraceJournal("Journal Modify System " + name);
  CParamsList identity;
  // A host is identified by name and address, a subnet by its mask as well. All are read from the
  // object now, so a name or address already altered appears here in its new form.
  if (system->GetRawMask() == 0xFFFFFFFFu) {
    identity.Copy("%s%s", name.c_str(), address.c_str());
    return writeModified(SetSystemRecord(), identity, before, after);
  }
  identity.Copy("%s%s%s", name.c_str(), address.c_str(), FormatIpAddress(system->GetRawMask()).c_str());
  return writeModified(SetSubnetRecord(), identity, before, after);
}

int JournalModifySubmanagerOrYrt(CVpnBaseManager* manager, CParamsList* before, CParamsList* after) {
  if (!manager) return 0;
  const std::string name = nameOf(manager);
  TraceJournal((manager->IsYrt() ? "Journal Modify YRT " : "Journal Modify Submanager ") + name);
  CParamsList identity;
  identity.Copy("%s%s", name.c_str(), FormatIpAddress(manager->GetAddress()).c_str());
  return writeModified(manager->IsYrt() ? SetYrtRecord() : SetManagerRecord(), identity, before, after);
}

int JournalModifyZeph(CVpnDevice* device, CParamsList* before, CParamsList* after) {
  if (!device) return 0;
  const std::string name = nameOf(device);
  TraceJournal("Journal Modify ZEPH " + name);
  // A device that answers to none of the tests is written with the plain Zeph record, so a new
  // kind needs its own branch here. The trace line says ZEPH for every kind.
  CRecordInfo& record = device->IsZeph2()    ? SetZeph2Record()
                        : device->IsZeph3()  ? SetZeph3Record()
                        : device->IsMorl()   ? SetMorlRecord()
                        : device->IsMorl2()  ? SetMorl2Record()
                        : device->IsMorl3()  ? SetMorl3Record()
                        : device->IsHalvex() ? SetHalvexRecord()
                                             : SetZephRecord();
  CParamsList identity;
  identity.Copy("%s%s", name.c_str(), FormatIpAddress(device->GetMainAddress()).c_str());
  return writeModified(record, identity, before, after);
}

// A separate layout from GetDeviceJournalParams: no addresses, just the two supervisor row sets,
// the alarms, and seven closing texts that include two policies the other list lacks. The result
// belongs with JournalModifyJxb and its record.
void GetJxbJournalParams(CVpnDevice* device, CParamsList* list) {
  if (!device || !list) return;
  CVpnDevice& d = *device;
  CMultiRowsParam pathThru, traps;
  addSupervisorRows(d.GetSnmpSupervisorList(), pathThru, true);
  addSupervisorRows(d.GetSupervisorServers(), traps, false);
  list->Copy("%m%m", &pathThru, &traps);
  const CAuthAlarms& auth = d;
  const CNetAlarms& net = d;
  const CNetAlarmsJXB& jxb = d;
  // Eleven alarm rows again, in the fixed order auth 1 to 3, net 0 and 1, jxb 1 and 2, net 2 to 4,
  // jxb 3. The net group is split around the jxb pairs, so merging its loops would shift entries.
  for (int pair : {1, 2, 3}) copyAlarm(list, auth.GetCount(pair), auth.GetPeriod(pair));
  copyAlarm(list, net.GetCount(0), net.GetPeriod(0));
  copyAlarm(list, net.GetCount(1), net.GetPeriod(1));
  copyAlarm(list, jxb.GetCount(1), jxb.GetPeriod(1));
  copyAlarm(list, jxb.GetCount(2), jxb.GetPeriod(2));
  for (int pair : {2, 3, 4}) copyAlarm(list, net.GetCount(pair), net.GetPeriod(pair));
  copyAlarm(list, jxb.GetCount(3), jxb.GetPeriod(3));
  const std::string mtu = std::to_string(d.m_mtu), compress = JournalYesNo(d.GetCompression() != 0);
  list->Copy("%s%s%s%s%s%s%s", d.m_xPolicy.c_str(), d.m_yPolicy.c_str(), d.m_uPolicy.c_str(), d.m_zPolicy.c_str(),
             d.m_sPolicy.c_str(), mtu.c_str(), compress.c_str());
}

int JournalModifyJxb(CVpnDevice* device, CParamsList* before, CParamsList* after) {
  if (!device) return 0;
  const std::string name = nameOf(device);
  TraceJournal("Journal Modify JXB " + name);
  CParamsList identity;
  identity.Copy("%s%s", name.c_str(), FormatIpAddress(device->GetMainAddress()).c_str());
  return writeModified(SetJxbRecord(), identity, before, after);
}

int JournalModifyQuilClientGroup(CVpnQuilGroup* group, CParamsList* before, CParamsList* after) {
  if (!group) return 0;
  const std::string name = nameOf(group);
  TraceJournal("Modify Quil Client Group " + name);
  CParamsList identity;
  identity.Copy("%s", name.c_str());
  return writeModified(SetQuilcRecord(), identity, before, after);
}

int JournalModifyClientGroup(CVpnClientGroup* group, CParamsList* before, CParamsList* after) {
  if (!group) return 0;
  const std::string name = nameOf(group);
  TraceJournal("Modify Client Group " + name);
  CParamsList identity;
  // The group's number joins the name in the identity, and the number is turned into text since
  // "%s" takes only C strings.
  identity.Copy("%s%s", name.c_str(), std::to_string(group->GetNumber()).c_str());
  return writeModified(SetClientGroupRecord(), identity, before, after);
}

// ---- the supervisor's modification ----------------------------------------------------------------

void GetSupervisorJournalParams(CVpnSystem* supervisor, CParamsList* list) {
  if (!supervisor || !list) return;
  const std::string security = GetSecurityTypeText(supervisor->GetMinimalSecurity());
  const CStringArray ports = portListOf(*supervisor);
  const std::string name = nameOf(supervisor);
  JournalDeviceList passed, traps;
  // Both device lists go through this one test. Pass-through is asked of any device, while trap
  // sending needs a CZephDevice. The walk is made afresh on each call, whether or not a hold is
  // on.
  auto visit = [&](CVpnDevice* d) {
    if (d->HasSnmpSupervisor(name)) passed.push_back(d);
    if (auto* z = dynamic_cast<CZephDevice*>(d); z && z->UsesSupervisorServer(name)) traps.push_back(d);
  };
  if (auto* devices = CVpnDevice::GetList())
    for (CVpnDevice* d : *devices) visit(d);
  if (auto* zephs = CZephDevice::GetList())
    for (CZephDevice* z : *zephs) visit(z);
  CMultiRowsParam rows[2];
  AddDeviceRows(rows[0], passed);
  AddDeviceRows(rows[1], traps);
  list->Copy("%s%a%m%m", security.c_str(), &ports, &rows[0], &rows[1]);
}

// The lists passed in should come from GetSupervisorJournalParams: it gives four entries (level,
// ports, pass-through devices, trap senders), whereas GetSystemJournalParams lays out a host
// differently.
int JournalModifySupervisor(CVpnSystem* supervisor, CParamsList* before, CParamsList* after) {
  if (!supervisor) return 0;
  const std::string name = nameOf(supervisor);
  TraceJournal("Journal Modify Supervisor " + name);
  CParamsList identity;
  identity.Copy("%s%s", name.c_str(), FormatIpAddress(supervisor->GetAddress()).c_str());
  return writeModified(JournalEntry(29), identity, before, after);
}
