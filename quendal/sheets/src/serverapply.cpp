/*
 * Writes edited server name lists, and the DHCP server names of VLANs, into the devices that hold
 * them. One path replaces the lists of a single device; the other adds or removes one host's name
 * in the lists of many devices, then stores the host's OCSP port and URL. Both settle the right
 * before writing and read the journal parameters on either side of the writes; a refusal returns
 * without setting applied. VLAN edits travel as copies and find their way back by device, port id
 * and VLAN number.
 */
#include "sheets/serverapply.h"

#include <cstdio>
#include <map>
#include <tuple>

#include "app/helpers.h"
#include "journal/params.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sheets/corestrings.h"

namespace {

using VlanKey = std::tuple<const CZephDevice*, std::uint32_t, std::int32_t>;
using VlanIndex = std::map<VlanKey, const CVlan*>;

// The index points into `copies`, so that vector must outlive it and not be resized meanwhile. Of
// two copies with the same key, emplace keeps the first.
VlanIndex indexCopies(const std::vector<VlanCopy>& copies) {
  VlanIndex index;
  for (const VlanCopy& c : copies) index.emplace(VlanKey{c.device, c.portId, c.vlan.m_number}, &c.vlan);
  return index;
}

// Writes the copies' DHCP server names into the device's VLANs that differ; true when one did. A
// VLAN without a copy is left as it is.
bool writeServerVlanCopies(CZephDevice& device, const VlanIndex& copies) {
  auto* halvex = dynamic_cast<COsmalDevice*>(&device);
  if (!halvex) return false;
  bool changed = false;
  COsmalConf& conf = halvex->GetConf();
  for (int slot = 0; slot < 24; ++slot) {
    COsmalPort* port = conf.GetPort(slot);
    if (!port) continue;
    for (CVlan& vlan : port->GetVlanList()) {
      // The device is part of the key so that one index can serve several devices: VLAN 10 on port
      // 2 of one is not confused with the same pair on another.
      auto it = copies.find(VlanKey{&device, port->GetId(), vlan.m_number});
      if (it == copies.end() || AreListsEqual(it->second->m_dhcpServers, vlan.m_dhcpServers)) continue;
      vlan.SetNames(it->second->m_dhcpServers);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// Appends to `out` without clearing it, so calls for several devices can gather into one vector. A
// null device or one that is not a Halvex adds nothing.
void CopyDeviceVlans(CZephDevice* device, std::vector<VlanCopy>& out) {
  auto* halvex = dynamic_cast<COsmalDevice*>(device);
  if (!halvex || !halvex->IsHalvex()) return;
  COsmalConf& conf = halvex->GetConf();
  for (int slot = 0; slot < 24; ++slot)
    if (COsmalPort* port = conf.GetPort(slot))
      for (const CVlan& vlan : port->GetVlanList()) out.push_back({device, port->GetId(), vlan});
}

std::string VlanLabel(const VlanCopy& c) {
  char text[96];
  // Port 2 with VLAN 10 gives "Interface 2/Number 10(" followed by address, slash, mask and ")".
  // The formatted strings are temporaries that last until the call ends, and snprintf cuts a
  // longer text at the buffer's size.
  std::snprintf(text, sizeof text, "Interface %d/Number %d(%s/%s)", static_cast<int>(c.portId), c.vlan.m_number,
                FormatIpAddress(c.vlan.m_address).c_str(), FormatIpAddress(c.vlan.m_mask).c_str());
  return text;
}

ServersApplyResult ApplyDeviceServers(CZephDevice& device, const DeviceServersApply& v, CDeviceApplyUi& ui) {
  ServersApplyResult r;
  r.modified = v.syslogModified | v.dhcpModified | v.supervisorsModified | v.ocspModified;
  // With no page modified there is nothing to write, so the apply counts as done without the right
  // being asked.
  if (!r.modified) {
    r.applied = 1;
    return r;
  }
  if (!CheckDeviceRight(ui)) return r;
  CParamsList before, after;
  // Must run before the first write, since the journal entry sets these values against those read
  // after the loop.
  GetDeviceJournalParams(&device, &before);
  auto changed = [&] {
    SetDeviceUpdateNeeded(device);
    SetDocumentModified();
  };
  const struct {
    int modified;
    std::uint32_t role;
    const std::vector<std::string>* names;
  } pages[] = {{v.syslogModified, 2, &v.syslog},
               {v.dhcpModified, 4, &v.dhcp},
               {v.supervisorsModified, 8, &v.supervisors},
               {v.ocspModified, 64, &v.ocsp}};
  for (const auto& page : pages) {
    if (!page.modified) continue;
    std::vector<std::string>& list = *device.GetServerList(page.role);
    if (!AreListsEqual(list, *page.names)) {
      // `list` refers to the device's own vector and is replaced in place, so the old names have
      // to be copied first for the marking below.
      const std::vector<std::string> old = list;
      CVpnDevice::ReplaceNames(list, *page.names);
      MarkDevicesForServerListChange(&device, old, list, page.role);
      changed();
    }
    // Kept apart from the name comparison: a VLAN can differ while the device's DHCP list does
    // not, and that alone must mark the device.
    if (page.role == 4 && device.IsHalvex() && writeServerVlanCopies(device, indexCopies(v.vlans))) changed();
    if (page.role == 8 && device.GetRestrictMib2Access() != v.restrictMib2) {
      device.SetRestrictMib2Access(v.restrictMib2);
      changed();
    }
  }
  GetDeviceJournalParams(&device, &after);
  JournalModifyZeph(&device, &before, &after);
  r.applied = 1;
  return r;
}

ServersApplyResult ApplyHostServers(CVpnSystem& host, const HostServersApply& v, CDeviceApplyUi& ui) {
  ServersApplyResult r;
  for (int m : v.modified) r.modified |= m;
  if (!r.modified) {
    r.applied = 1;
    return r;
  }
  if (!CheckDeviceRight(ui)) return r;
  // Tested before any list is edited, whichever page was modified, because the port is written on
  // each apply that gets this far.
  if (v.ocspPort <= 0) {
    ui.Message(kSheetsCoreStrings, IDS_SHEETS_INVALID_OCSP_PORT, nbx::ui::kMbIconError);
    return r;
  }
  CParamsList before, after;
  GetSystemJournalParams(&host, &before);
  const std::string name = host.GetName() ? host.GetName() : "";
  for (int page = 0; page < 4; ++page) {
    // The page number ties the role to the modified flag and to the add and remove lists, so all
    // four must keep the same order.
    const std::uint32_t role = kHostServerRoles[page];
    auto edit = [&](CZephDevice* device, bool add) {
      std::vector<std::string>* list = device ? device->GetServerList(role) : nullptr;
      if (!list) return;
      const std::vector<std::string> old = *list;
      const bool changed = add ? CVpnDevice::AddName(*list, name) : CVpnDevice::RemoveName(*list, name);
      MarkDevicesForServerListChange(device, old, *list, role);
      if (changed) SetDeviceUpdateNeeded(*device);
    };
    for (CZephDevice* d : v.add[page]) edit(d, true);
    for (CZephDevice* d : v.remove[page]) edit(d, false);
    // The copies may concern devices that are in neither the add nor the remove list, so the whole
    // device list is walked with one shared index.
    if (role == 4 && v.modified[page])
      if (CZephDevice::List* zephs = CZephDevice::GetList()) {
        const VlanIndex copies = indexCopies(v.vlans);
        for (CZephDevice* d : *zephs)
          if (d->IsHalvex() && writeServerVlanCopies(*d, copies)) SetDeviceUpdateNeeded(*d);
      }
  }
  host.SetOcspPortNumber(static_cast<std::uint32_t>(v.ocspPort));
  host.SetOcspUrl(v.ocspUrl);
  GetSystemJournalParams(&host, &after);
  JournalModifySystem(&host, &before, &after);
  SetDocumentModified();
  r.applied = 1;
  return r;
}
