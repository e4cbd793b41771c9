/*
 * Models a device made up of ports: a COsmalConf owns the COsmalPort objects, and COsmalDevice
 * holds one such configuration beside the addresses and key numbers of its base class. A port on
 * the administration, supervision or audit address shares that role's key number, while another
 * interface A port has its own; numberPorts assigns them and UpdatePortKeyNumbers adapts them to a
 * change. Serialize runs from the device through the configuration to the ports and reads older
 * documents by their version. The device also owns a list of SNAT-by-DSCP configurations, one of
 * which may be current.
 */
#include "model/osmaldevice.h"

#include <algorithm>

#include "model/keys.h"
#include "model/manager.h"
#include "model/host.h"
#include "model/services.h"
#include "platform/archive/exceptions.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(COsmalPort, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(COsmalConf, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CSNATByDSCPDeviceConfiguration, nbx::archive::Object, 1,
                    nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(COsmalDevice, CZephDevice, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
std::string& snatText() {
  static std::string text;
  return text;
}
std::uint32_t rootManagerAddress() {
  CVpnManager* m = GetRootManager();
  return m ? m->GetAddress() : 0;
}
void serializeRole(Archive& ar, COsmalRoleAddress& r) {
  if (ar.IsStoring())
    ar << r.present << r.address << r.mask;
  else
    ar >> r.present >> r.address >> r.mask;
}
}  // namespace

// The result refers to the shared text itself, so a later SetSNATByDSCPFileDigest shows through a
// reference that a caller has kept.
const std::string& GetSNATByDSCPFileDigest() { return snatText(); }
void SetSNATByDSCPFileDigest(const std::string& text) { snatText() = text; }

// ---- Ports ---------------------------------------------------------------------------------------

COsmalPort::COsmalPort(const COsmalPort& o)
    : nbx::archive::Object(),
      m_id(o.m_id),
      m_interfaceA(o.m_interfaceA),
      m_interfaceB(o.m_interfaceB),
      m_address(o.m_address),
      m_mask(o.m_mask),
      m_keyNumber(o.m_keyNumber),
      m_admin(o.m_admin),
      m_audit(o.m_audit),
      m_superv(o.m_superv),
      m_ipsec(o.m_ipsec),
      m_vlans(o.m_vlans),
      m_vrrpInterface(o.m_vrrpInterface),
      m_vrrpId(o.m_vrrpId),
      m_vrrpAddress(o.m_vrrpAddress),
      m_vrrpMask(o.m_vrrpMask) {}

COsmalPort& COsmalPort::operator=(const COsmalPort& o) {
  if (this == &o) return *this;
  m_id = o.m_id;
  m_interfaceA = o.m_interfaceA;
  m_interfaceB = o.m_interfaceB;
  m_address = o.m_address;
  m_mask = o.m_mask;
  m_admin = o.m_admin;
  m_audit = o.m_audit;
  m_superv = o.m_superv;
  m_ipsec = o.m_ipsec;
  m_vrrpInterface = o.m_vrrpInterface;
  m_vrrpId = o.m_vrrpId;
  m_vrrpAddress = o.m_vrrpAddress;
  m_vrrpMask = o.m_vrrpMask;
  m_vlans = o.m_vlans;
  return *this;
}

// VLAN lists are compared position by position, so the same VLANs in another order count as a
// difference.
bool COsmalPort::Equals(const COsmalPort& o) const {
  if (m_id != o.m_id || m_interfaceA != o.m_interfaceA || m_interfaceB != o.m_interfaceB ||
      m_address != o.m_address || m_mask != o.m_mask)
    return false;
  if (!(m_admin == o.m_admin) || !(m_audit == o.m_audit) || !(m_superv == o.m_superv) || !(m_ipsec == o.m_ipsec))
    return false;
  if (m_vrrpInterface != o.m_vrrpInterface || m_vrrpId != o.m_vrrpId || m_vrrpAddress != o.m_vrrpAddress ||
      m_vrrpMask != o.m_vrrpMask)
    return false;
  if (m_vlans.size() != o.m_vlans.size()) return false;
  for (std::size_t i = 0; i < m_vlans.size(); ++i)
    if (!m_vlans[i].IsEqual(o.m_vlans[i])) return false;
  return true;
}

// Either match is enough. An identifier of -1 and a number of 0 each switch off their half of the
// test, so HasVlan(-1, 0) is false whatever the list holds.
bool COsmalPort::HasVlan(std::int32_t identifier, std::uint32_t number) const {
  return std::any_of(m_vlans.begin(), m_vlans.end(), [&](const CVlan& v) {
    return (identifier != -1 && v.m_number == identifier) || (number != 0 && v.m_address == number);
  });
}

// Storing writes the newest layout, while loading follows the document version: VRRP data from 52,
// the key number from 53, the counted VLAN list from 56. A document of version 54 thus has the
// first two but an old VLAN list.
void COsmalPort::Serialize(Archive& ar) {
  const int v = GetDocumentVersion();
  if (ar.IsStoring()) {
    ar << m_id << m_interfaceA << m_interfaceB << m_address << m_mask << m_keyNumber;
    ar << m_vrrpInterface << m_vrrpId << m_vrrpAddress << m_vrrpMask;
    WriteVlanList(ar, m_vrrpVlans);
    for (COsmalRoleAddress* r : {&m_admin, &m_audit, &m_superv, &m_ipsec}) serializeRole(ar, *r);
    ar << static_cast<std::int32_t>(m_vlans.size());
    for (CVlan& vlan : m_vlans) vlan.Serialize(ar);
    return;
  }
  ar >> m_id >> m_interfaceA >> m_interfaceB >> m_address >> m_mask;
  m_keyNumber = 0;
  if (v >= 53) {
    ar >> m_keyNumber;
    if (m_interfaceA) MarkSpiUsed(m_keyNumber);
  }
  m_vrrpVlans.clear();
  if (v >= 52) {
    ar >> m_vrrpInterface >> m_vrrpId >> m_vrrpAddress >> m_vrrpMask;
    ReadVlanList(ar, m_vrrpVlans);
  } else {
    m_vrrpInterface = m_vrrpId = 0;
    m_vrrpAddress = m_vrrpMask = 0;
  }
  for (COsmalRoleAddress* r : {&m_admin, &m_audit, &m_superv, &m_ipsec}) serializeRole(ar, *r);
  m_vlans.clear();
  if (v >= 56) {
    std::int32_t n = 0;
    ar >> n;
    if (n < 0) throw nbx::archive::ArchiveException(nbx::archive::ArchiveException::genericException);
    for (; n > 0; --n) {
      CVlan vlan;
      vlan.Serialize(ar);
      m_vlans.push_back(vlan);
    }
  } else {
    ReadOldVlanList(ar, m_vlans);
  }
}

// ---- Configurations ------------------------------------------------------------------------------

COsmalConf::COsmalConf(int portCount) { SetPortCount(portCount); }

// A copy takes the manager address from the current root manager, not from the source, and gets
// port objects of its own.
COsmalConf::COsmalConf(const COsmalConf& o)
    : nbx::archive::Object(),
      m_name(o.m_name),
      m_flagA(o.m_flagA),
      m_flagB(o.m_flagB),
      m_portCount(o.m_portCount),
      m_adminAddress(o.m_adminAddress),
      m_adminMask(o.m_adminMask),
      m_ipsecAddress(o.m_ipsecAddress),
      m_ipsecMask(o.m_ipsecMask),
      m_auditAddress(o.m_auditAddress),
      m_auditMask(o.m_auditMask),
      m_supervisionAddress(o.m_supervisionAddress),
      m_supervisionMask(o.m_supervisionMask),
      m_managerAddress(rootManagerAddress()),
      m_gateway(o.m_gateway) {
  for (int i = 0; i < kMaxPorts; ++i)
    if (o.m_ports[i]) m_ports[i] = new COsmalPort(*o.m_ports[i]);
}

COsmalConf& COsmalConf::operator=(const COsmalConf& o) {
  if (this == &o) return *this;
  m_name = o.m_name;
  m_portCount = o.m_portCount;
  m_flagA = o.m_flagA;
  m_flagB = o.m_flagB;
  // A port already in a slot is assigned to and not replaced, so a pointer from GetPort stays
  // valid below the new count. A new count of 2 empties slot 2 and those after it.
  for (int i = 0; i < kMaxPorts; ++i) {
    if (i < static_cast<int>(m_portCount) && o.m_ports[i]) {
      if (m_ports[i])
        *m_ports[i] = *o.m_ports[i];
      else
        m_ports[i] = new COsmalPort(*o.m_ports[i]);
    } else if (i >= static_cast<int>(m_portCount)) {
      delete m_ports[i];
      m_ports[i] = nullptr;
    }
  }
  return *this;
}

COsmalConf::~COsmalConf() {
  for (COsmalPort*& p : m_ports) {
    delete p;
    p = nullptr;
  }
}

bool COsmalConf::Equals(const COsmalConf& o) const {
  if (m_name != o.m_name || m_portCount != o.m_portCount) return false;
  for (int i = 0; i < static_cast<int>(m_portCount) && i < kMaxPorts; ++i) {
    const COsmalPort* a = m_ports[i];
    const COsmalPort* b = o.m_ports[i];
    if ((a == nullptr) != (b == nullptr) || (a && a->Differs(*b))) return false;
    if (m_flagA[i] != o.m_flagA[i] || m_flagB[i] != o.m_flagB[i]) return false;
  }
  return true;
}

// Returns 0 and changes nothing when the count lies outside 2 to kMaxPorts. Otherwise ports below
// the count keep their settings, empty slots there get default ports, and ports beyond it are
// deleted, which invalidates pointers to them.
int COsmalConf::SetPortCount(int n) {
  if (n < 2 || n > kMaxPorts) return 0;
  if (n == static_cast<int>(m_portCount)) return 1;
  m_portCount = static_cast<std::uint32_t>(n);
  for (int i = 0; i < kMaxPorts; ++i) {
    if (i < n && !m_ports[i]) m_ports[i] = new COsmalPort;
    if (i >= n) {
      delete m_ports[i];
      m_ports[i] = nullptr;
    }
  }
  return 1;
}

COsmalPort* COsmalConf::GetPort(int slot) const {
  return slot >= 0 && slot < kMaxPorts ? m_ports[slot] : nullptr;
}

COsmalPort* COsmalConf::FindPortById(std::uint32_t id) const {
  for (COsmalPort* p : m_ports)
    if (p && p->GetId() == id) return p;
  return nullptr;
}

void COsmalConf::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_name;
    for (int i = 0; i < kMaxPorts; ++i) ar << m_flagA[i] << m_flagB[i];
    ar << m_portCount;
    ar << m_adminAddress << m_adminMask << m_ipsecAddress << m_ipsecMask << m_auditAddress << m_auditMask
       << m_supervisionAddress << m_supervisionMask << m_managerAddress << m_gateway;
    // Ports are written back to back with no marker for an empty slot, so the number of filled
    // slots has to equal the m_portCount written before them.
    for (COsmalPort* p : m_ports)
      if (p) p->Serialize(ar);
    return;
  }
  ar >> m_name;
  for (int i = 0; i < kMaxPorts; ++i) ar >> m_flagA[i] >> m_flagB[i];
  std::int32_t count = 0;
  ar >> count;
  // This has to come before the ports are read, because it creates or deletes port objects so that
  // the loop below finds one for each record.
  SetPortCount(count);
  ar >> m_adminAddress >> m_adminMask >> m_ipsecAddress >> m_ipsecMask >> m_auditAddress >> m_auditMask >>
      m_supervisionAddress >> m_supervisionMask >> m_managerAddress >> m_gateway;
  for (COsmalPort* p : m_ports)
    if (p) p->Serialize(ar);
}

// ---- SNAT-by-DSCP configurations -----------------------------------------------------------------

void RuleInformation::Serialize(Archive& ar) {
  if (ar.IsStoring())
    ar << m_ipsecAddress << m_dscp;
  else
    ar >> m_ipsecAddress >> m_dscp;
}

CSNATByDSCPDeviceConfiguration::CSNATByDSCPDeviceConfiguration(COsmalDevice* owner, const std::string& name,
                                                               const std::string& comments, const RuleList* rules)
    : m_owner(owner), m_name(name), m_comments(comments) {
  SetRules(rules);
}

void CSNATByDSCPDeviceConfiguration::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_name << m_comments << static_cast<std::int32_t>(m_rules.size());
    for (RuleInformation& r : m_rules) r.Serialize(ar);
    return;
  }
  ar >> m_name >> m_comments;
  m_rules.clear();
  std::int32_t n = 0;
  ar >> n;
  if (n < 0) throw nbx::archive::ArchiveException(nbx::archive::ArchiveException::genericException);
  for (std::int32_t i = 0; i < n; ++i) {
    RuleInformation r;
    r.Serialize(ar);
    m_rules.push_back(r);
  }
}

void CSNATByDSCPDeviceConfiguration::SetRules(const RuleList* source) {
  // Clearing would also empty the source if the caller passes this configuration's own list. A
  // null source leaves the configuration without rules.
  if (source == &m_rules) return;
  m_rules.clear();
  if (source) m_rules = *source;
}

std::string CSNATByDSCPDeviceConfiguration::GetOwnerDeviceName() const {
  return m_owner && m_owner->GetName() ? std::string(m_owner->GetName()) : std::string();
}

// ---- Devices -------------------------------------------------------------------------------------

COsmalDevice::COsmalDevice(int portCount) : m_conf(portCount) {
  m_managerAddress = rootManagerAddress();
  m_conf.m_managerAddress = m_managerAddress;
  SetFullAesCryptography();
}

COsmalDevice::COsmalDevice(const COsmalConf& c)
    : CZephDevice(c.m_name, ModelHalvex, 0, 0, 0, 0, c.m_ipsecAddress, c.m_ipsecMask, c.m_adminAddress,
                  c.m_adminMask, c.m_supervisionAddress, c.m_supervisionMask, c.m_auditAddress, c.m_auditMask,
                  c.m_managerAddress, c.m_gateway, 0),
      m_conf(c) {
  m_managerAddress = rootManagerAddress();
  SetFullAesCryptography();
  SetDeviceModel(ModelHalvex);
  // The base constructor has numbered the supervision and audit roles already; only the ports remain.
  if (!m_keysFailed) numberPorts();
}

COsmalDevice::~COsmalDevice() { clearSnatConfigurations(); }

// The device owns these objects. m_snatCurrent points at one of them, so it has to be reset
// together with the list.
void COsmalDevice::clearSnatConfigurations() {
  for (CSNATByDSCPDeviceConfiguration* c : m_snatConfigurations) delete c;
  m_snatConfigurations.clear();
  m_snatCurrent = nullptr;
}

// Returns a device that the caller has to delete, or null if its keys failed. The mutex is held
// only while the serial number is looked up by administration address.
COsmalDevice* CreateOsmalDevice(const COsmalConf& conf) {
  auto* d = new COsmalDevice(conf);
  if (d->KeysFailed()) {
    delete d;
    return nullptr;
  }
  WaitOnRegisterDatabaseMutex();
  d->SetSerialNumber(GetRegisteredSerial(d->GetAdminAddress()));
  ReleaseRegisterDatabaseMutex();
  return d;
}

int COsmalDevice::OpenPropertySheet(int, int parentWindow, int startPage) {
  OpenSheet("COsmalPropertySheet", 0, parentWindow, startPage);
  return 0;
}

// numberPorts copies from m_ka and m_keyNumbers, so the base class has to do its part first.
void COsmalDevice::ResolveSharedInterfaces() {
  CZephDevice::ResolveSharedInterfaces();
  numberPorts();
}

// The first match wins, in the order administration, supervision, audit: a port whose address
// serves both administration and supervision gets the number of m_ka. m_keyNumbers[0] belongs to
// supervision, m_keyNumbers[1] to audit. Ports without interface A are left alone.
void COsmalDevice::numberPorts() {
  const std::uint16_t ka = m_ka.GetSpi();
  for (COsmalPort* p : m_conf.m_ports) {
    if (!p || !p->IsInterfaceA()) continue;
    if (p->GetAddress() == m_adminAddress)
      p->SetKeyNumber(ka);
    else if (p->GetAddress() == m_supervisionAddress)
      p->SetKeyNumber(m_keyNumbers[0]);
    else if (p->GetAddress() == m_auditAddress)
      p->SetKeyNumber(m_keyNumbers[1]);
    else
      AllocateSpi(p->m_keyNumber);
  }
}

// Works out the key numbers for a new supervision address s, audit address a and configuration
// next. It compares them with the present state, so it has to run while m_conf,
// m_supervisionAddress and m_auditAddress still hold the old values; storing the new ones is left
// to the caller.
void COsmalDevice::UpdatePortKeyNumbers(std::uint32_t s, std::uint32_t a, COsmalConf& next) {
  const std::uint16_t ka = m_ka.GetSpi();
  std::uint16_t& sup = m_keyNumbers[0];
  std::uint16_t& audit = m_keyNumbers[1];
  // sup and audit are references into m_keyNumbers, so the old values are saved before the steps
  // below overwrite them.
  const std::uint16_t oldSup = sup, oldAudit = audit;
  auto currentPortNumber = [&](std::uint32_t address, std::uint16_t& out) {
    for (COsmalPort* p : m_conf.m_ports)
      if (p && p->IsInterfaceA() && p->GetAddress() == address) {
        out = p->GetKeyNumber();
        return true;
      }
    return false;
  };
  // An unchanged address keeps its number. A changed one takes the number that its new address
  // already has, and an SPI is allocated only if it has none. If s is the old audit address, for
  // example, sup becomes oldAudit.
  if (s != m_supervisionAddress) {
    if (s == m_adminAddress)
      sup = ka;
    else if (s == m_auditAddress)
      sup = oldAudit;
    else if (!currentPortNumber(s, sup))
      AllocateSpi(sup);
  }
  if (a != m_auditAddress) {
    if (a == m_adminAddress)
      audit = ka;
    else if (a == m_supervisionAddress)
      audit = sup;
    else if (!currentPortNumber(a, audit))
      AllocateSpi(audit);
  }
  // Same precedence as in numberPorts, but with the new role addresses. Another port carries on
  // with the number its address had in m_conf, even from a different slot.
  for (COsmalPort* p : next.m_ports) {
    if (!p || !p->IsInterfaceA()) continue;
    if (p->GetAddress() == m_adminAddress)
      p->SetKeyNumber(ka);
    else if (p->GetAddress() == s)
      p->SetKeyNumber(sup);
    else if (p->GetAddress() == a)
      p->SetKeyNumber(audit);
    else if (!currentPortNumber(p->GetAddress(), p->m_keyNumber))
      AllocateSpi(p->m_keyNumber);
  }
  std::vector<std::uint16_t> kept{ka, sup, audit};
  for (COsmalPort* p : next.m_ports)
    if (p && p->IsInterfaceA()) kept.push_back(p->GetKeyNumber());
  std::vector<std::uint16_t> released;
  // Roles and ports may share a number, so each is released once at most. If the old supervision
  // role and the port at its address both had 300 and nothing keeps it, release(oldSup) gives it
  // back and the later call for the port finds it in released.
  auto release = [&](std::uint16_t n) {
    if (!n || std::find(kept.begin(), kept.end(), n) != kept.end()) return;
    if (std::find(released.begin(), released.end(), n) != released.end()) return;
    ReleaseSpi(n);
    released.push_back(n);
  };
  release(oldSup);
  release(oldAudit);
  for (COsmalPort* p : m_conf.m_ports)
    if (p && p->IsInterfaceA()) release(p->GetKeyNumber());
}

// Takes the pointer out of the list without deleting the object. The destructor then no longer
// frees it, so that falls to the caller.
void COsmalDevice::RemoveSNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration) {
  auto& list = m_snatConfigurations;
  list.erase(std::remove(list.begin(), list.end(), configuration), list.end());
}

std::string COsmalDevice::GetSNATByDSCPConfigurationName() const {
  return m_snatCurrent ? m_snatCurrent->GetName() : std::string();
}

std::string COsmalDevice::GetPackageName() const {
  if (!m_package) return {};
  if (IsFullIPsecDRMode() && !m_package->GetFullIpsecDrCompliant()) return {};
  return m_package->GetName();
}

int COsmalDevice::CheckPortAddresses() {
  return modelHost().checkOsmalPortAddresses(this, &m_conf, GetName());
}

// A role address stays as long as one port carries the role. Otherwise address and mask are zeroed
// both in the configuration and in the device, which each hold them.
void COsmalDevice::clearUncarriedRoleAddresses() {
  auto carried = [&](int (COsmalPort::*has)() const) {
    return std::any_of(m_conf.m_ports.begin(), m_conf.m_ports.end(),
                       [&](const COsmalPort* p) { return p && (p->*has)(); });
  };
  if (!carried(&COsmalPort::HasAdminAddress)) {
    m_conf.m_adminAddress = m_conf.m_adminMask = 0;
    SetAdminAddress(0);
    SetAdminMask(0);
  }
  if (!carried(&COsmalPort::HasAuditAddress)) {
    m_conf.m_auditAddress = m_conf.m_auditMask = 0;
    SetAuditAddress(0);
    SetAuditMask(0);
  }
  if (!carried(&COsmalPort::HasSupervAddress)) {
    m_conf.m_supervisionAddress = m_conf.m_supervisionMask = 0;
    SetSupervisionAddress(0);
    SetSupervisionMask(0);
  }
  if (!carried(&COsmalPort::HasIpsecAddress)) {
    m_conf.m_ipsecAddress = m_conf.m_ipsecMask = 0;
    SetIpsecAddress(0);
    SetIpsecMask(0);
  }
}

// The current SNAT-by-DSCP configuration is archived as its index in the list, or -1 for none:
// with three configurations and the second one current, 1 is written after them.
void COsmalDevice::Serialize(Archive& ar) {
  CZephDevice::Serialize(ar);
  if (ar.IsStoring()) {
    m_conf.Serialize(ar);
    ar << m_snatEnabled;
    ar << static_cast<std::int32_t>(m_snatConfigurations.size());
    std::int32_t current = -1;
    for (std::size_t i = 0; i < m_snatConfigurations.size(); ++i) {
      m_snatConfigurations[i]->Serialize(ar);
      if (m_snatConfigurations[i] == m_snatCurrent) current = static_cast<std::int32_t>(i);
    }
    ar << current;
    return;
  }
  m_conf.Serialize(ar);
  // Needs the ports just read, as they decide which addresses remain, and comes before the version
  // test so that older documents are covered too.
  clearUncarriedRoleAddresses();
  if (GetDocumentVersion() < 58) return;
  ar >> m_snatEnabled;
  clearSnatConfigurations();
  std::int32_t n = 0;
  ar >> n;
  if (n < 0) throw nbx::archive::ArchiveException(nbx::archive::ArchiveException::genericException);
  for (std::int32_t i = 0; i < n; ++i) {
    auto* c = new CSNATByDSCPDeviceConfiguration;
    // The entry joins the list before it is read. Should Serialize throw, the device already owns
    // it and deletes it with the others.
    m_snatConfigurations.push_back(c);
    c->Serialize(ar);
    c->SetOwnerDevice(this);
  }
  std::int32_t current = -1;
  ar >> current;
  if (current >= 0 && current < n) m_snatCurrent = m_snatConfigurations[static_cast<std::size_t>(current)];
}

// Searches from the end, so the last of several equal entries is returned: looking up 7 among 7,
// 9, 7 gives 2. No match gives -1.
int FindOsmalComboEntry(int count, const std::function<std::uintptr_t(int)>& data, std::uintptr_t value) {
  for (int i = count - 1; i >= 0; --i)
    if (data(i) == value) return i;
  return -1;
}

// With saving set, a selection of -1 or past the end stores defaultValue. Without it, selection
// becomes -1 if no entry holds the value of the variable.
void ExchangeOsmalComboData(bool saving, int& selection, int count, const std::function<std::uintptr_t(int)>& data,
                            std::uintptr_t& variable, std::uintptr_t defaultValue) {
  if (saving)
    variable = selection >= 0 && selection < count ? data(selection) : defaultValue;
  else
    selection = FindOsmalComboEntry(count, data, variable);
}

// ---- VRRP settings of the ports, by port Id ---------------------------------------------------------

int COsmalDevice::IsPortVrrpInterface(std::uint32_t portId) const {
  // In this group an Id without a port reads as 0, and the setters do nothing for it.
  const COsmalPort* p = m_conf.FindPortById(portId);
  return p ? p->IsVrrpInterface() : 0;
}

std::int32_t COsmalDevice::GetPortVrrpId(std::uint32_t portId) const {
  const COsmalPort* p = m_conf.FindPortById(portId);
  return p ? p->GetVrrpId() : 0;
}

std::uint32_t COsmalDevice::GetPortVrrpVirtualAddress(std::uint32_t portId) const {
  const COsmalPort* p = m_conf.FindPortById(portId);
  return p ? p->GetVrrpVirtualAddress() : 0;
}

std::uint32_t COsmalDevice::GetPortVrrpVirtualMask(std::uint32_t portId) const {
  const COsmalPort* p = m_conf.FindPortById(portId);
  return p ? p->GetVrrpVirtualMask() : 0;
}

// A reference is returned, so an unknown Id needs an object that outlives the call, which the
// static empty list provides.
const CVlanList& COsmalDevice::GetPortVrrpVlanList(std::uint32_t portId) const {
  static const CVlanList none;
  COsmalPort* p = m_conf.FindPortById(portId);
  return p ? p->GetVrrpVlanList() : none;
}

void COsmalDevice::SetPortVrrpInterface(std::uint32_t portId, int used) {
  if (COsmalPort* p = m_conf.FindPortById(portId)) p->SetVrrpInterface(used);
}

void COsmalDevice::SetPortVrrpId(std::uint32_t portId, std::int32_t id) {
  if (COsmalPort* p = m_conf.FindPortById(portId)) p->SetVrrpId(id);
}

void COsmalDevice::SetPortVrrpVirtualAddress(std::uint32_t portId, std::uint32_t address) {
  if (COsmalPort* p = m_conf.FindPortById(portId)) p->SetVrrpVirtualAddress(address);
}

void COsmalDevice::SetPortVrrpVirtualMask(std::uint32_t portId, std::uint32_t mask) {
  if (COsmalPort* p = m_conf.FindPortById(portId)) p->SetVrrpVirtualMask(mask);
}

void COsmalDevice::SetPortVrrpVlans(std::uint32_t portId, const CVlanList& list) {
  if (COsmalPort* p = m_conf.FindPortById(portId)) p->SetVrrpVlans(list);
}
