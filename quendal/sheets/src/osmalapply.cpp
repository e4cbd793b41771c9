#include "sheets/osmalapply.h"

#include <algorithm>
#include <vector>

#include "app/helpers.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "qjournal/writers.h"
#include "registration/database.h"
#include "sheets/deviceapply.h"
#include "sheets/objectwindows.h"

namespace {

const COsmalRoleAddress& roleOf(const COsmalPort& p, EOsmalRole role) {
  switch (role) {
    case EOsmalRole::Admin:
      return p.m_admin;
    case EOsmalRole::Audit:
      return p.m_audit;
    case EOsmalRole::Supervision:
      return p.m_superv;
    case EOsmalRole::Ipsec:
      break;
  }
  return p.m_ipsec;
}

// Each name once, in their first order.
std::vector<std::string> namesOnce(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

// The DHCP server names of the device's VLANs carried over to the working ports of the same
// number, VLAN by VLAN while both lists last (the port editor does not edit them).
void carryVlanNames(COsmalConf& device, COsmalConf& working) {
  for (int i = 0; i < device.GetPortCount(); ++i) {
    COsmalPort* own = device.GetPort(i);
    COsmalPort* edited = own ? working.FindPortById(own->GetId()) : nullptr;
    if (!edited) continue;
    CVlanList& from = own->GetVlanList();
    CVlanList& to = edited->GetVlanList();
    for (std::size_t k = 0; k < from.size() && k < to.size(); ++k) {
      to[k].RemoveAllNames();
      to[k].SetNames(namesOnce(from[k].m_dhcpServers));
    }
  }
}

// The configuration's port slots as the document's check takes them.
bool checkPorts(COsmalDevice& d, const COsmalConf& conf) {
  COsmalPort* ports[COsmalConf::kMaxPorts] = {};
  for (int i = 0; i < COsmalConf::kMaxPorts; ++i) ports[i] = conf.GetPort(i);
  return CQuendalDocument::CheckOsmalPortAddresses(&d, ports, d.GetName()) != 0;
}

}  // namespace

OsmalRolePair FirstOsmalRolePair(const COsmalConf& conf, EOsmalRole role) {
  for (int i = 0; i < COsmalConf::kMaxPorts; ++i)
    if (const COsmalPort* p = conf.GetPort(i); p && roleOf(*p, role).present)
      return {roleOf(*p, role).address, roleOf(*p, role).mask, true};
  return {};
}

OsmalApplyResult ApplyOsmalDevice(COsmalDevice& d, COsmalConf& working, const OsmalDeviceApply& v,
                                  CDeviceApplyUi& ui) {
  OsmalApplyResult r;
  if (!CheckDeviceRight(ui)) return r;
  CParamsList before;
  GetDeviceJournalParams(&d, &before);
  const std::uint32_t oldAdmin = d.GetAdminAddress(), oldAdminMask = d.GetAdminMask();
  const OsmalRolePair admin = FirstOsmalRolePair(working, EOsmalRole::Admin);
  const std::uint32_t newAdmin = admin.found ? admin.address : oldAdmin;
  const std::uint32_t newAdminMask = admin.found ? admin.mask : oldAdminMask;

  // The refusals first, so that a refused apply leaves the device as it was: the document's check
  // of the ports, then the base keys relabelled for a new administration address (the model has
  // shown 62225 when the card refuses).
  if (!checkPorts(d, working)) return r;
  if (newAdmin != oldAdmin && !d.SetBaseKeyIdentifier(d.GetSlotNumber(), newAdmin)) return r;

  int changed = 0;
  d.SetComments(v.comment);
  if (v.authAlarmsChanged == 1) SetDeviceUpdateNeeded(d);
  static_cast<CAuthAlarms&>(d) = v.authAlarms;
  const COsmalConf backup(d.GetConf());

  if (newAdmin != oldAdmin) {
    changed = 1;
    d.SetAdminAddress(newAdmin);
    MarkDevicesProtectingManagers();
    // The registered serial follows the address.
    WaitOnRegisterDatabaseMutex();
    const std::string serial = GetRegisteredSerial(oldAdmin);
    if (!serial.empty()) SetRegisteredSerial(serial, newAdmin);
    ReleaseRegisterDatabaseMutex();
  }
  if (newAdminMask != d.GetAdminMask()) {
    changed = 1;
    d.SetAdminMask(newAdminMask);
    MarkDevicesProtectingManagers();
  }
  if (newAdmin != oldAdmin || newAdminMask != oldAdminMask) MarkDevicesConcernedByServerRole(&d, 16);

  const OsmalRolePair audit = FirstOsmalRolePair(working, EOsmalRole::Audit);
  const OsmalRolePair supervision = FirstOsmalRolePair(working, EOsmalRole::Supervision);
  d.UpdatePortKeyNumbers(supervision.address, audit.address, working);
  ApplyAuditAndSupervision(d, audit.address, audit.mask, supervision.address, supervision.mask, changed);
  const OsmalRolePair ipsec = FirstOsmalRolePair(working, EOsmalRole::Ipsec);
  if (ipsec.address != d.GetIpsecAddress() || ipsec.mask != d.GetIpsecMask()) {
    changed = 1;
    MarkDevicesConcernedByObject(&d, 1);
  }
  // A member of a VRRP group keeps the group's IPsec pair.
  if (d.GetVrrpGroupMembers().empty()) {
    d.SetIpsecAddress(ipsec.address);
    d.SetIpsecMask(ipsec.mask);
  }
  d.BuildMibFileName();

  if (v.alarmsModified) {
    changed = 1;
    if (v.netAlarmsChanged == 1) SetDeviceUpdateNeeded(d);
    static_cast<CNetAlarms&>(d) = v.netAlarms;
    static_cast<CNetAlarmsZEPH&>(d) = v.netAlarmsZeph;
  }
  if (v.basicModified) {
    const CBasicParameters& now = d;
    if (v.basic.m_xPolicy != now.m_xPolicy || v.basic.m_uPolicy != now.m_uPolicy ||
        v.basic.m_sPolicy != now.m_sPolicy) {
      changed = 1;
      SetDeviceUpdateNeeded(d);
    }
    if (v.basic.m_mtu != now.m_mtu || v.basic.m_compression != now.m_compression) {
      changed = 1;
      MarkDevicesConcernedByObject(&d, 1);
    }
    if (v.basic.m_crlPolicy != now.m_crlPolicy) {
      changed = 1;
      SetDeviceUpdateNeeded(d);
    }
    static_cast<CBasicParameters&>(d) = v.basic;
  }

  carryVlanNames(d.GetConf(), working);
  COsmalConf& conf = d.GetConf();
  conf = working;
  // The assignment keeps each port's key number: the numbers just given to the working ports are
  // the ones the device now uses (those it held before may have been released).
  for (int i = 0; i < conf.GetPortCount(); ++i)
    if (COsmalPort* own = conf.GetPort(i); own && working.GetPort(i))
      own->SetKeyNumber(working.GetPort(i)->GetKeyNumber());
  if (conf.Differs(backup)) {
    SetDeviceUpdateNeeded(d);
    SetDocumentModified();
  }

  JournalDeviceSheetApply(d, before, oldAdmin, oldAdminMask, changed);
  RefreshAllObjectWindows();
  r.changed = changed;
  r.applied = 1;
  return r;
}

bool WriteOsmalPortVlans(COsmalDevice& device, std::uint32_t portId, const COsmalPort& edited, CDeviceApplyUi& ui) {
  COsmalPort* own = device.GetConf().FindPortById(portId);
  if (!own || !CheckDeviceRight(ui)) return false;
  CParamsList before, after;
  GetDeviceJournalParams(&device, &before);
  own->GetVlanList() = edited.m_vlans;
  SetDeviceUpdateNeeded(device);
  SetDocumentModified();
  GetDeviceJournalParams(&device, &after);
  JournalModifyZeph(&device, &before, &after);
  return true;
}
