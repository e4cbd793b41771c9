// The creation and modification records of the topology objects, and the parameter lists their
// modification records compare.
#include <list>
#include <string>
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

enum : unsigned {
  IDS_JOURNAL_OBJ_WDX = 62314,
  IDS_JOURNAL_OBJ_SOFTWARE = 62315,
  IDS_JOURNAL_OBJ_DES3 = 62398,
  IDS_JOURNAL_OBJ_AES = 62399,
  IDS_JOURNAL_OBJ_FULL_AES = 62400,
  IDS_JOURNAL_OBJ_YES = 62525,
  IDS_JOURNAL_OBJ_NO = 62526,
  IDS_JOURNAL_OBJ_FULL_AES_WDX = 62806,
  IDS_JOURNAL_OBJ_CIK_NBX = 62834,
  IDS_JOURNAL_OBJ_CIK_SMART_CARD = 62835,
};

// A record whose shorter formats keep the first `n1` and `n2` labels of the full one (-1: all).
class CObjectRecord {
 public:
  CObjectRecord(int id, const char* format, int n1, int n2, const char* category, const char* level)
      : m_f1(keep(format, n1)), m_f2(keep(format, n2)), m_f3(format),
        m_record(id, m_f1.c_str(), m_f2.c_str(), m_f3.c_str(), category, level, nullptr) {}
  CRecordInfo& operator*() { return m_record; }

 private:
  static std::string keep(const std::string& format, int labels) {
    if (labels < 0) return format;
    std::size_t at = format.find('#');
    for (int i = 0; i < labels && at != std::string::npos; ++i) at = format.find('#', at + 1);
    return at == std::string::npos ? format : format.substr(0, at + 1);
  }
  std::string m_f1, m_f2, m_f3;
  CRecordInfo m_record;
};

#define NBX_OBJECT_RECORD(fn, id, format, n1, n2, category, level) \
  CRecordInfo& fn() {                                               \
    static CObjectRecord record(id, format, n1, n2, category, level); \
    return *record;                                                 \
  }

NBX_OBJECT_RECORD(CreateSystemRecord, 14, "Create System#System Name#System  IP@#System Min.Security Level#Roles#", 2, -1,
                  "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateSubnetRecord, 15,
                  "Create Subnet#Subnet Name#Subnet IP@#Subnet IP Mask#Subnet Min. Security Level#", -1, -1,
                  "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateManagerRecord, 19, "Create Manager#Manager Name#Manager IP@#Administration Securization#", -1,
                  -1, "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateYrtRecord, 170, "Create YRT#YRT Name#YRT IP@#", -1, -1, "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateZephRecord, 21,
                  "Create ZEPH#ZEPH Name#ZEPH IP@#ZEPH IP Mask#ZEPH A IP@#ZEPH IP A Mask#Manager IP@#Gateway IP@#"
                  "InterfaceA/B#ZEPH IPSEC@#ZEPH IPSEC Mask#ZEPH Audit@#ZEPH Audit Mask#ZEPH Supervision@#ZEPH "
                  "Supervision Mask#",
                  3, -1, "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateZeph2Record, 132,
                  "Create ZEPH2#ZEPH Name#ZEPH IP@#ZEPH IP Mask#ZEPH A IP@#ZEPH IP A Mask#ZEPH B IP@#ZEPH IP B Mask#"
                  "Manager IP@#Gateway IP@#InterfaceA/B#Router Mode#ZEPH IPSEC@#ZEPH IPSEC Mask#ZEPH Audit IP@#ZEPH "
                  "Audit Mask#ZEPH Supervision IP@#ZEPH Supervision Mask#Optimized for#",
                  3, -1, "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateZeph3Record, 199,
                  "Create ZEPH3#ZEPH Name#ZEPH IP@#ZEPH IP Mask#ZEPH A IP@#ZEPH IP A Mask#ZEPH B IP@#ZEPH IP B Mask#"
                  "Manager IP@#Gateway IP@#InterfaceA/B#Router Mode#ZEPH IPSEC@#ZEPH IPSEC Mask#ZEPH Audit IP@#ZEPH "
                  "Audit Mask#ZEPH Supervision IP@#ZEPH Supervision Mask#Optimized for#Vlan details#",
                  3, -1, "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateMorlRecord, 201,
                  "Create MORL#MORL Name#MORL IP@#MORL IP Mask#MORL A IP@#MORL IP A Mask#MORL B IP@#MORL IP B Mask#"
                  "MORL IPSEC@#MORL IPSEC Mask#MORL Audit IP@#MORL Audit Mask#MORL Supervision IP@#MORL Supervision "
                  "Mask#MORL Plus mode#Vlan details#",
                  3, -1, "NETOBJCREATE", "Level_I")
NBX_OBJECT_RECORD(CreateMorl2Record, 209,
                  "Create MORL2#MORL Name#MORL IP@#MORL IP Mask#MORL A IP@#MORL IP A Mask#MORL2 B IP@#MORL IP B Mask#"
                  "MORL IPSEC@#MORL IPSEC Mask#MORL Audit IP@#MORL Audit Mask#MORL Supervision IP@#MORL Supervision "
                  "Mask#MORL Plus mode#Vlan details#",
                  3, -1, "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateMorl3Record, 257,
                  "Create MORL3#MORL Name#MORL IP@#MORL IP Mask#MORL A IP@#MORL IP A Mask#MORL3 B IP@#MORL IP B Mask#"
                  "MORL IPSEC@#MORL IPSEC Mask#MORL Audit IP@#MORL Audit Mask#MORL Supervision IP@#MORL Supervision "
                  "Mask#MORL Plus mode#Vlan details#",
                  3, -1, "NETOBJCREATE", "Level_II")
NBX_OBJECT_RECORD(CreateQuilcRecord, 276,
                  "Create QUILC#QUILC Name#QUILC Identity#IPv4 min#IPv4 max#Dead Peer Detection#IKE SA Lifetime#Child "
                  "SA Lifetime#",
                  2, 4, "CLIENTMANAGE", "Level_I")
NBX_OBJECT_RECORD(SetSystemRecord, 27,
                  "Set System Properties#System Name#System IP@#Min. Security Level#Roles#Port List#Devices Passed "
                  "Thru#Devices Syslog Server#Devices DHCP Server#Devices Trap Supersisor#Devices OCSP Server#OCSP port "
                  "number#OCSP URL#",
                  2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetSubnetRecord, 28,
                  "Set Subnet Properties#Subnet Name#Subnet IP@#Subnet IP Mask#Min. Security Level#Port List#", 3, -1,
                  "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetManagerRecord, 31,
                  "Set Manager Properties#Manager Name#Manager IP@#Acknowledgement timeout#Number of Attemps#"
                  "Administration Securization#",
                  2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetYrtRecord, 171, "Set YRT Properties#YRT Name#YRT IP@#Acknowledgement timeout#Number of Attemps#",
                  2, -1, "NETOBJMODIFY", "Level_II")

NBX_OBJECT_RECORD(SetJxbRecord, 32,
                  "Set JXB Properties#JXB Name#JXB IP@#Supervisors Passing Thru#Supervisors Get/Traps#Authentication "
                  "Errors#Failed Requests#Integrity Errors#Frames in Overflow Eth.#Unknown Protocol#TCP Checksum Error#"
                  "UDP Checksum Error#Frames in overflow DES#Dropped IP frames#Forbidden Port#Repeated IP Frames#X#Y#U#"
                  "Z#S#MTU#Compress#",
                  2, -1, "NETOBJMODIFY", "Level_II")
#define NBX_ALARM_AND_BASIC_LABELS                                                                                   \
  "Restrict MIB2 Access#Authentication Errors#Failed Requests#Integrity Errors#Frames in Overflow Eth.#Unknown "    \
  "Protocol#TCP and UDP Checksum Error#MIB Access Errors#Frames in overflow DES#Dropped IP frames#Forbidden Port#" \
  "IPSEC athentication Error#X#U#S#MTU#Compress#"
NBX_OBJECT_RECORD(SetZephRecord, 33,
                  "Set ZEPH Properties#ZEPH Name#ZEPH IP@#Gateway IP@#InterfaceA/B#ZEPH IPSEC@#ZEPH IPSEC Mask#ZEPH "
                  "Audit IP@#ZEPH Audit Mask#ZEPH Supervision IP@#ZEPH Supervision Mask#Supervisors Passing Thru#"
                  "Supervisors Get/Traps#" NBX_ALARM_AND_BASIC_LABELS,
                  2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetZeph2Record, 133,
                  "Set ZEPH2 Properties#ZEPH Name#ZEPH IP@#ZEPH A IP@#ZEPH IP A Mask#ZEPH B IP@#ZEPH IP B Mask#Gateway "
                  "IP@#InterfaceA/B#ZEPH IPSEC@#ZEPH IPSEC Mask#ZEPH Audit IP@#ZEPH Audit Mask#ZEPH Supervision IP@#"
                  "ZEPH Supervision Mask#Optimized for#Supervisors Passing Thru#Syslog Servers#DHCP Servers#"
                  "Supervisors Get/Traps#" NBX_ALARM_AND_BASIC_LABELS,
                  2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetZeph3Record, 200,
                  "Set ZEPH3 Properties#ZEPH Name#ZEPH IP@#ZEPH A IP@#ZEPH IP A Mask#ZEPH B IP@#ZEPH IP B Mask#ZEPH "
                  "IPSEC@#ZEPH IPSEC Mask#ZEPH Audit IP@#ZEPH Audit Mask#ZEPH Supervision IP@#ZEPH Supervision Mask#"
                  "CIK mode#Supervisors Passing Thru#Syslog Servers#DHCP Servers#Supervisors Get/Traps#Vlan details#"
                  NBX_ALARM_AND_BASIC_LABELS,
                  2, -1, "NETOBJMODIFY", "Level_II")
#define NBX_MORL_MODIFY_LABELS(title)                                                                              \
  "Set " title " Properties#MORL Name#MORL IP@#MORL A IP@#MORL IP A Mask#MORL B IP@#MORL IP B Mask#MORL IPSEC@#" \
  "MORL IPSEC Mask#MORL Audit IP@#MORL Audit Mask#MORL Supervision IP@#MORL Supervision Mask#Supervisors Passing " \
  "Thru#Syslog Servers#DHCP Servers#Supervisors Get/Traps#MORL Plus mode#Vlan details#" NBX_ALARM_AND_BASIC_LABELS
NBX_OBJECT_RECORD(SetMorlRecord, 202, NBX_MORL_MODIFY_LABELS("MORL"), 2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetMorl2Record, 210, NBX_MORL_MODIFY_LABELS("MORL2"), 2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetMorl3Record, 258, NBX_MORL_MODIFY_LABELS("MORL3"), 2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetHalvexRecord, 287,
                  "Set HALVEX Properties#HALVEX Name#HALVEX IP@#HALVEX ports details#HALVEX IPSEC@#HALVEX IPSEC Mask#"
                  "HALVEX Audit IP@#HALVEX Audit Mask#HALVEX Supervision IP@#HALVEX Supervision Mask#CIK mode#"
                  "Supervisors Passing Thru#Syslog Servers#DHCP Servers#Supervisors Get/Traps#Vlan details#VLAN/DHCP#"
                  "Restrict MIB2 Access#Authentication Errors#Failed Requests#Integrity Errors#Frames in Overflow Eth.#"
                  "Unknown Protocol#TCP and UDP Checksum Error#MIB Access Errors#Frames in overflow DES#Dropped IP "
                  "frames#Forbidden Port#IPSEC athentication Error#X#U#S#CRL policy#MTU#Compress#",
                  2, -1, "NETOBJMODIFY", "Level_II")
NBX_OBJECT_RECORD(SetClientGroupRecord, 90,
                  "Set Client Group Properties#Client Group Name#Client Group Identity#Session Timeout#Black List#"
                  "Crypto Service Provider#",
                  2, -1, "CLIENTMANAGE", "Level_II")
NBX_OBJECT_RECORD(SetQuilcRecord, 280,
                  "Set QUILC Properties#QUILC Name#QUILC Identity#IPv4 min#IPv4 max#Dead Peer Detection#IKE SA "
                  "Lifetime#Child SA Lifetime#",
                  2, 4, "CLIENTMANAGE", "Level_I")
std::string nameOf(const CXelObject* o) { return o && o->GetName() ? o->GetName() : ""; }
std::string dotted(std::uint32_t a) { return FormatIpAddress(a); }
std::string yesNo(int flag) { return ConsoleText::text(flag ? IDS_JOURNAL_OBJ_YES : IDS_JOURNAL_OBJ_NO); }

std::string cryptographyText(const CVpnDevice& d) {
  if (d.IsDes3Cryptography()) return ConsoleText::text(IDS_JOURNAL_OBJ_DES3);
  if (d.IsAesCryptography()) return ConsoleText::text(IDS_JOURNAL_OBJ_AES);
  if (d.IsFullAesCryptography()) return ConsoleText::text(IDS_JOURNAL_OBJ_FULL_AES);
  return {};
}

void addVlanRows(CVpnDevice& d, CMultiRowsParam& rows) {
  for (const CVlan& v : d.GetVlans()) {
    const std::string number = std::to_string(v.m_number), address = dotted(v.m_address), mask = dotted(v.m_mask);
    COneRowParam row("%s%s%s", number.c_str(), address.c_str(), mask.c_str());
    rows.CopyOneRowParam(&row);
  }
}

CStringArray portListOf(CVpnSystem& s) {
  CStringArray out{s.GetPortFilter().allowed ? "allowed" : "forbidden"};
  for (std::uint16_t p : s.GetPortFilter().ports) out.push_back(std::to_string(p));
  return out;
}

// Supervisor rows (system name, address; with `ports`, its port list) of a device's name list.
void addSupervisorRows(const std::vector<std::string>& names, CMultiRowsParam& rows, bool ports) {
  for (const std::string& n : names) {
    CVpnSystem* s = CVpnSystem::FindByName(n);
    const std::string address = s ? dotted(s->GetAddress()) : std::string();
    const CStringArray list = s && ports ? portListOf(*s) : CStringArray{};
    COneRowParam row;
    if (ports)
      row.Add("%s%s%a", n.c_str(), address.c_str(), &list);
    else
      row.Add("%s%s", n.c_str(), address.c_str());
    rows.CopyOneRowParam(&row);
  }
}

void copyAlarm(CParamsList* list, std::int32_t count, std::int32_t period) {
  const std::string c = std::to_string(count), p = GetPeriodUnitName(period);
  COneRowParam row;
  row.Add("%s%s", c.c_str(), p.c_str());
  list->Copy("%o", &row);
}

int writeModified(CRecordInfo& record, CParamsList& identity, CParamsList* before, CParamsList* after) {
  return record.WriteModifiedVQRecord(&identity, before, after);
}

}  // namespace

// ---- creation ------------------------------------------------------------------------------------

int JournalCreateSystemOrSubnet(CVpnSystem* system) {
  if (!system) return 0;
  const std::string name = nameOf(system), address = dotted(system->GetAddress());
  const std::string level = GetSecurityTypeText(system->GetMinimalSecurity());
  if (system->GetRawMask() == 0xFFFFFFFFu) {
    TraceJournal("Journal CreateSystem " + name);
    const std::string roles = system->GetServerRoleNames();
    return CreateSystemRecord().WriteVQRecord("%s%s%s%s", name.c_str(), address.c_str(), level.c_str(), roles.c_str());
  }
  TraceJournal("Journal CreateSubnet " + name);
  const std::string mask = dotted(system->GetRawMask());
  return CreateSubnetRecord().WriteVQRecord("%s%s%s%s", name.c_str(), address.c_str(), mask.c_str(), level.c_str());
}

int JournalCreateSubmanagerOrYrt(CVpnBaseManager* manager) {
  if (!manager) return 0;
  const std::string name = nameOf(manager), address = dotted(manager->GetAddress());
  if (manager->IsYrt()) {
    TraceJournal("Journal CreateYRT " + name);
    return CreateYrtRecord().WriteVQRecord("%s%s", name.c_str(), address.c_str());
  }
  TraceJournal("Journal CreateSubmanager " + name);
  const std::string securized = yesNo(manager->IsSecurized());
  return CreateManagerRecord().WriteVQRecord("%s%s%s", name.c_str(), address.c_str(), securized.c_str());
}

int JournalCreateDevice(CVpnDevice* device) {
  if (!device) return 0;
  const std::string name = nameOf(device);
  TraceJournal("Journal CreateDevice " + name);
  CMultiRowsParam vlans;
  addVlanRows(*device, vlans);
  const std::string plus = yesNo(device->IsMorlPlusMode());
  auto* zeph = dynamic_cast<CZephDevice*>(device);
  const std::string manager = zeph ? dotted(zeph->GetManagerAddress()) : std::string();
  const std::string gateway = zeph ? dotted(zeph->GetGatewayToManager()) : std::string();
  const std::string side = zeph && zeph->GetInterfaceToManager() == 1 ? "A" : "B";
  const std::string admin = dotted(device->GetAdminAddress()), adminMask = dotted(device->GetAdminMask());
  const std::string a = dotted(device->GetIpAddress()), aMask = dotted(device->GetIpMask());
  const std::string b = dotted(device->GetInterfaceBAddress()), bMask = dotted(device->GetInterfaceBMask());
  const std::string ipsec = dotted(device->GetIpsecAddress()), ipsecMask = dotted(device->GetIpsecMask());
  const std::string audit = dotted(device->GetAuditAddress()), auditMask = dotted(device->GetAuditMask());
  const std::string superv = dotted(device->GetSupervisionAddress()), supervMask = dotted(device->GetSupervisionMask());
  const char* n = name.c_str();
  if (device->IsMorl() || device->IsMorl2() || device->IsMorl3()) {
    CRecordInfo& record = device->IsMorl() ? CreateMorlRecord() : device->IsMorl2() ? CreateMorl2Record() : CreateMorl3Record();
    return record.WriteVQRecord("%s%s%s%s%s%s%s%s%s%s%s%s%s%s%m", n, admin.c_str(), adminMask.c_str(), a.c_str(),
                                aMask.c_str(), b.c_str(), bMask.c_str(), ipsec.c_str(), ipsecMask.c_str(), audit.c_str(),
                                auditMask.c_str(), superv.c_str(), supervMask.c_str(), plus.c_str(), &vlans);
  }
  if (device->IsZeph())
    return CreateZephRecord().WriteVQRecord("%s%s%s%s%s%s%s%s%s%s%s%s%s%s", n, admin.c_str(), adminMask.c_str(), a.c_str(),
                                            aMask.c_str(), manager.c_str(), gateway.c_str(), side.c_str(), ipsec.c_str(),
                                            ipsecMask.c_str(), audit.c_str(), auditMask.c_str(), superv.c_str(),
                                            supervMask.c_str());
  if (device->IsZeph2() || device->IsZeph3()) {
    const std::string router = yesNo(device->IsRouterMode());
    const std::string optimized = cryptographyText(*device);
    if (device->IsZeph2())
      return CreateZeph2Record().WriteVQRecord(
          "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s", n, admin.c_str(), adminMask.c_str(), a.c_str(), aMask.c_str(), b.c_str(),
          bMask.c_str(), manager.c_str(), gateway.c_str(), side.c_str(), router.c_str(), ipsec.c_str(), ipsecMask.c_str(),
          audit.c_str(), auditMask.c_str(), superv.c_str(), supervMask.c_str(), optimized.c_str());
    return CreateZeph3Record().WriteVQRecord(
        "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%m", n, admin.c_str(), adminMask.c_str(), a.c_str(), aMask.c_str(), b.c_str(),
        bMask.c_str(), manager.c_str(), gateway.c_str(), side.c_str(), router.c_str(), ipsec.c_str(), ipsecMask.c_str(),
        audit.c_str(), auditMask.c_str(), superv.c_str(), supervMask.c_str(), optimized.c_str(), &vlans);
  }
  return 0;
}

int JournalCreateQuilClientGroup(CVpnQuilGroup* group) {
  if (!group) return 0;
  const std::string name = nameOf(group);
  TraceJournal("Journal Create Quil Client Group " + name);
  CParamsList values;
  GetQuilClientGroupJournalParams(group, &values);
  CParamsList all;
  all.Copy("%s", name.c_str());
  for (int i = 0; i < values.GetCount(); ++i) all.Copy("%s", values.GetTextAt(i));
  return CreateQuilcRecord().WriteVQRecord("%s%s%s%s%s%s%s", all.GetTextAt(0), all.GetTextAt(1), all.GetTextAt(2),
                                           all.GetTextAt(3), all.GetTextAt(4), all.GetTextAt(5), all.GetTextAt(6));
}

// ---- parameter lists ---------------------------------------------------------------------------------

void GetSystemJournalParams(CVpnSystem* system, CParamsList* list) {
  if (!system || !list) return;
  const std::string security = GetSecurityTypeText(system->GetMinimalSecurity());
  const CStringArray ports = portListOf(*system);
  if (system->GetRawMask() != 0xFFFFFFFFu) {
    list->Copy("%s%a", security.c_str(), &ports);
    return;
  }
  const std::string name = nameOf(system);
  JournalDeviceList passed, syslog, dhcp, traps, ocsp;
  if (auto* zephs = CZephDevice::GetList())
    for (CZephDevice* z : *zephs) {
      const auto& pathThru = z->GetSnmpSupervisorList();
      if (std::find(pathThru.begin(), pathThru.end(), name) != pathThru.end()) passed.push_back(z);
      if (z->UsesSyslogServer(name)) syslog.push_back(z);
      if (z->UsesDhcpServer(name)) dhcp.push_back(z);
      if (z->HasOcspServer(name)) ocsp.push_back(z);
    }
  if (auto* devices = CVpnDevice::GetList())
    for (CVpnDevice* d : *devices)
      if (auto* z = dynamic_cast<CZephDevice*>(d); z && z->UsesSupervisorServer(name)) traps.push_back(d);
  if (auto* zephs = CZephDevice::GetList())
    for (CZephDevice* z : *zephs)
      if (z->UsesSupervisorServer(name)) traps.push_back(z);
  CMultiRowsParam rows[5];
  const JournalDeviceList* lists[5] = {&passed, &syslog, &dhcp, &traps, &ocsp};
  for (int i = 0; i < 5; ++i) AddDeviceRows(rows[i], *lists[i]);
  const std::string roles = system->GetServerRoleNames();
  list->Copy("%s%s%a%m%m%m%m%m%s%s", security.c_str(), roles.c_str(), &ports, &rows[0], &rows[1], &rows[2], &rows[3],
             &rows[4], std::to_string(system->GetOcspPortNumber()).c_str(), system->GetOcspUrl().c_str());
}

void GetManagerJournalParams(CVpnBaseManager* manager, CParamsList* list) {
  if (!manager || !list) return;
  const std::string timeout = std::to_string(manager->GetAcknowledgementTimeout());
  const std::string attempts = std::to_string(manager->GetNumberOfAttempts());
  const std::string securized = yesNo(manager->IsSecurized());
  list->Copy("%s%s%s", timeout.c_str(), attempts.c_str(), securized.c_str());
}

void GetDeviceJournalParams(CVpnDevice* device, CParamsList* list) {
  if (!device || !list) return;
  CVpnDevice& d = *device;
  auto* zeph = dynamic_cast<CZephDevice*>(device);
  auto* halvex = dynamic_cast<COsmalDevice*>(device);
  if (halvex) {
    CMultiRowsParam ports;
    AddDeviceInterfaceJournalRows(halvex, &ports);
    list->Copy("%m", &ports);
  } else if (!d.IsZeph() && !d.IsHalvex())
    list->Copy("%s%s%s%s", dotted(d.GetIpAddress()).c_str(), dotted(d.GetIpMask()).c_str(),
               dotted(d.GetInterfaceBAddress()).c_str(), dotted(d.GetInterfaceBMask()).c_str());
  if (d.IsZeph() || d.IsZeph2())
    list->Copy("%s%s", dotted(zeph ? zeph->GetGatewayToManager() : 0).c_str(),
               zeph && zeph->GetInterfaceToManager() == 1 ? "A" : "B");
  list->Copy("%s%s%s%s%s%s", dotted(d.GetIpsecAddress()).c_str(), dotted(d.GetIpsecMask()).c_str(),
             dotted(d.GetAuditAddress()).c_str(), dotted(d.GetAuditMask()).c_str(),
             dotted(d.GetSupervisionAddress()).c_str(), dotted(d.GetSupervisionMask()).c_str());
  if (d.IsZeph2()) list->Copy("%s", cryptographyText(d).c_str());
  if (d.IsZeph3() || d.IsHalvex())
    list->Copy("%s", ConsoleText::text(d.GetCikMode() ? IDS_JOURNAL_OBJ_CIK_NBX : IDS_JOURNAL_OBJ_CIK_SMART_CARD).c_str());
  CMultiRowsParam pathThru, syslog, dhcp, traps;
  addSupervisorRows(d.GetSnmpSupervisorList(), pathThru, true);
  addSupervisorRows(d.GetSupervisorServers(), traps, false);
  if (d.IsZeph()) {
    list->Copy("%m%m", &pathThru, &traps);
  } else {
    addSupervisorRows(d.GetSyslogServers(), syslog, false);
    addSupervisorRows(d.GetDhcpServers(), dhcp, false);
    list->Copy("%m%m%m%m", &pathThru, &syslog, &dhcp, &traps);
  }
  if (d.IsMorlFamily()) list->Copy("%s", yesNo(d.IsMorlPlusMode()).c_str());
  if (d.IsZeph3() || d.IsMorlFamily()) {
    CMultiRowsParam vlans;
    addVlanRows(d, vlans);
    list->Copy("%m", &vlans);
  }
  if (halvex) {
    CMultiRowsParam vlans, addresses;
    AddDeviceVlanJournalRows(halvex, &vlans, &addresses);
    list->Copy("%m%m", &vlans, &addresses);
  }
  list->Copy("%s", yesNo(d.GetRestrictMib2Access()).c_str());
  const CAuthAlarms& auth = d;
  const CNetAlarms& net = d;
  const CNetAlarmsZEPH& netZeph = d;
  copyAlarm(list, auth.GetCount(1), auth.GetPeriod(1));
  copyAlarm(list, auth.GetCount(2), auth.GetPeriod(2));
  copyAlarm(list, auth.GetCount(3), auth.GetPeriod(3));
  copyAlarm(list, net.GetCount(0), net.GetPeriod(0));
  copyAlarm(list, net.GetCount(1), net.GetPeriod(1));
  copyAlarm(list, netZeph.GetCount(1), netZeph.GetPeriod(1));
  copyAlarm(list, netZeph.GetCount(0), netZeph.GetPeriod(0));
  copyAlarm(list, net.GetCount(2), net.GetPeriod(2));
  copyAlarm(list, net.GetCount(3), net.GetPeriod(3));
  copyAlarm(list, net.GetCount(4), net.GetPeriod(4));
  copyAlarm(list, netZeph.GetCount(2), netZeph.GetPeriod(2));
  const std::string mtu = std::to_string(d.m_mtu), compress = yesNo(d.GetCompression());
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
    std::string roles;
    if (port->HasAdminAddress()) roles += " Admin";
    if (port->HasAuditAddress()) roles += " Audit";
    if (port->HasIpsecAddress()) roles += " IPSec";
    if (port->HasSupervAddress()) roles += " Super";
    const std::string id = std::to_string(port->GetId()), address = dotted(port->GetAddress()),
                      mask = dotted(port->GetMask());
    COneRowParam row("%s%s%s%s%s", id.c_str(), port->IsInterfaceA() ? "A" : "B", address.c_str(), mask.c_str(),
                     roles.c_str());
    portRows->CopyOneRowParam(&row);
  }
}

void AddDeviceVlanJournalRows(COsmalDevice* device, CMultiRowsParam* vlanRows, CMultiRowsParam* vlanAddressRows) {
  if (!device || !vlanRows || !vlanAddressRows) return;
  COsmalConf& conf = device->GetConf();
  for (int i = 0; i < conf.GetPortCount(); ++i) {
    COsmalPort* port = conf.GetPort(i);
    if (!port) continue;
    const std::string id = std::to_string(port->GetId());
    for (const CVlan& v : port->GetVlanList()) {
      const std::string number = std::to_string(v.m_number), address = dotted(v.m_address), mask = dotted(v.m_mask);
      COneRowParam row("%s%s%s%s", id.c_str(), number.c_str(), address.c_str(), mask.c_str());
      vlanRows->CopyOneRowParam(&row);
      std::vector<std::string> entries;
      v.GetAddressList(entries);
      for (const std::string& entry : entries) {
        COneRowParam entryRow("%s%s%s", id.c_str(), number.c_str(), entry.c_str());
        vlanAddressRows->CopyOneRowParam(&entryRow);
      }
    }
  }
}

void GetQuilClientGroupJournalParams(CVpnQuilGroup* group, CParamsList* list) {
  if (!group || !list) return;
  list->Copy("%s%s%s%s%s%s", group->GetIdentityText().c_str(), dotted(group->GetMinimum()).c_str(),
             dotted(group->GetMaximum()).c_str(), std::to_string(group->GetDeadPeerDetection()).c_str(),
             std::to_string(group->GetIkeSaLifetime()).c_str(), std::to_string(group->GetSessionTimeout()).c_str());
}

void GetClientGroupJournalParams(CVpnClientGroup* group, CParamsList* list) {
  if (!group || !list) return;
  CMultiRowsParam black;
  for (const auto& [client, excluded] : group->Clients()) {
    if (!excluded || !client) continue;
    const std::string name = nameOf(client), identity = std::to_string(client->GetIdentity());
    COneRowParam row("%s%s", name.c_str(), identity.c_str());
    black.CopyOneRowParam(&row);
  }
  const unsigned provider = group->IsSoftwareClientType() ? IDS_JOURNAL_OBJ_SOFTWARE
                            : group->IsClientType1()      ? IDS_JOURNAL_OBJ_WDX
                                                          : IDS_JOURNAL_OBJ_FULL_AES_WDX;
  list->Copy("%s%m%s", std::to_string(group->GetTimeout()).c_str(), &black, ConsoleText::text(provider).c_str());
}

// ---- modification --------------------------------------------------------------------------------------

int JournalModifySystem(CVpnSystem* system, CParamsList* before, CParamsList* after) {
  if (!system) return 0;
  const std::string name = nameOf(system), address = dotted(system->GetAddress());
  TraceJournal("Journal Modify System " + name);
  CParamsList identity;
  if (system->GetRawMask() == 0xFFFFFFFFu) {
    identity.Copy("%s%s", name.c_str(), address.c_str());
    return writeModified(SetSystemRecord(), identity, before, after);
  }
  identity.Copy("%s%s%s", name.c_str(), address.c_str(), dotted(system->GetRawMask()).c_str());
  return writeModified(SetSubnetRecord(), identity, before, after);
}

int JournalModifySubmanagerOrYrt(CVpnBaseManager* manager, CParamsList* before, CParamsList* after) {
  if (!manager) return 0;
  const std::string name = nameOf(manager);
  TraceJournal((manager->IsYrt() ? "Journal Modify YRT " : "Journal Modify Submanager ") + name);
  CParamsList identity;
  identity.Copy("%s%s", name.c_str(), dotted(manager->GetAddress()).c_str());
  return writeModified(manager->IsYrt() ? SetYrtRecord() : SetManagerRecord(), identity, before, after);
}

int JournalModifyZeph(CVpnDevice* device, CParamsList* before, CParamsList* after) {
  if (!device) return 0;
  const std::string name = nameOf(device);
  TraceJournal("Journal Modify ZEPH " + name);
  CRecordInfo& record = device->IsZeph2()    ? SetZeph2Record()
                        : device->IsZeph3()  ? SetZeph3Record()
                        : device->IsMorl()   ? SetMorlRecord()
                        : device->IsMorl2()  ? SetMorl2Record()
                        : device->IsMorl3()  ? SetMorl3Record()
                        : device->IsHalvex() ? SetHalvexRecord()
                                             : SetZephRecord();
  CParamsList identity;
  identity.Copy("%s%s", name.c_str(), dotted(device->GetMainAddress()).c_str());
  return writeModified(record, identity, before, after);
}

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
  for (int pair : {1, 2, 3}) copyAlarm(list, auth.GetCount(pair), auth.GetPeriod(pair));
  copyAlarm(list, net.GetCount(0), net.GetPeriod(0));
  copyAlarm(list, net.GetCount(1), net.GetPeriod(1));
  copyAlarm(list, jxb.GetCount(1), jxb.GetPeriod(1));
  copyAlarm(list, jxb.GetCount(2), jxb.GetPeriod(2));
  for (int pair : {2, 3, 4}) copyAlarm(list, net.GetCount(pair), net.GetPeriod(pair));
  copyAlarm(list, jxb.GetCount(3), jxb.GetPeriod(3));
  const std::string mtu = std::to_string(d.m_mtu), compress = yesNo(d.GetCompression());
  list->Copy("%s%s%s%s%s%s%s", d.m_xPolicy.c_str(), d.m_yPolicy.c_str(), d.m_uPolicy.c_str(), d.m_zPolicy.c_str(),
             d.m_sPolicy.c_str(), mtu.c_str(), compress.c_str());
}

int JournalModifyJxb(CVpnDevice* device, CParamsList* before, CParamsList* after) {
  if (!device) return 0;
  const std::string name = nameOf(device);
  TraceJournal("Journal Modify JXB " + name);
  CParamsList identity;
  identity.Copy("%s%s", name.c_str(), dotted(device->GetMainAddress()).c_str());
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
  identity.Copy("%s%s", name.c_str(), std::to_string(group->GetNumber()).c_str());
  return writeModified(SetClientGroupRecord(), identity, before, after);
}
