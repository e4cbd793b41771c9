/*
 * Reads the VRRP groups out of the devices, lets them be edited as numbered rows, and writes the
 * result back. Build fills the before list and the rows; edits then change only the rows and
 * collect the devices touched in the pending list. Apply is the step that writes: pending devices
 * found in a row receive that row's record, the other pending ones are taken out of VRRP, and the
 * change is journalled from the before and after lists. Row keys run from 0 without gaps, which
 * the removal and lookup code relies on. A member's slot in a record also selects its port in each
 * virtual interface.
 */
#include "network/vrrpgroups.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model/deviceparams.h"
#include "model/host.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"
#include "network/resource.h"
#include "qjournal/writers.h"

using nbx::network::NetworkText;

namespace {

// Yields an empty string for a null device or a null name, since a std::string cannot be built
// from a null pointer.
std::string nameOf(const CZephDevice* d) { return d && d->GetName() ? d->GetName() : ""; }

// Visits the ports in configuration order and does nothing for a null device, so the result of
// HalvexObjectOf can be passed unchecked. The walk cannot be stopped early; callbacks wanting the
// first match keep their own flag, such as found or a non-zero port.
template <class F>
void forEachPort(COsmalDevice* h, F f) {
  if (!h) return;
  COsmalConf& conf = h->GetConf();
  for (int i = 0; i < conf.GetPortCount(); ++i)
    if (COsmalPort* p = conf.GetPort(i)) f(*p);
}

bool contains(const std::vector<CZephDevice*>& list, const CZephDevice* d) {
  return std::find(list.begin(), list.end(), d) != list.end();
}

}  // namespace

// ---- building from the devices -------------------------------------------------------------------

bool VrrpGroupMatchesDevice(CZephDevice* d, const VrrpGroupStruct& r) {
  if (!d) return false;
  const int count = std::clamp(r.interfaceCount, 0, VrrpGroupStruct::kInterfaces);
  for (int i = 0; i < count; ++i) {
    const VrrpVirtualInterface& v = r.interfaces[static_cast<std::size_t>(i)];
    if (d->IsHalvex()) {
      bool found = false;
      forEachPort(HalvexObjectOf(d), [&](COsmalPort& p) {
        if (found || !p.IsVrrpInterface() || (p.IsInterfaceA() != 0) != (v.typeA != 0)) return;
        if (p.GetVrrpId() != v.vrrpId || p.GetVrrpVirtualAddress() != v.address || p.GetVrrpVirtualMask() != v.mask)
          return;
        // The port's number must also be listed in the record; otherwise the search goes on with
        // the next port.
        found = std::find(v.ports.begin(), v.ports.end(), static_cast<std::int32_t>(p.GetId())) != v.ports.end();
      });
      if (!found) return false;
    } else if (v.typeA) {
      if (static_cast<std::int32_t>(d->GetVrrpVirtualIdA()) != v.vrrpId || d->GetVrrpVirtualAddressA() != v.address ||
          d->GetVrrpVirtualMaskA() != v.mask)
        return false;
    } else if (static_cast<std::int32_t>(d->GetVrrpVirtualIdB()) != v.vrrpId ||
               d->GetVrrpVirtualAddressB() != v.address || d->GetVrrpVirtualMaskB() != v.mask) {
      return false;
    }
  }
  // Both directions count: a device flagged master must be the record's master, and an unflagged
  // one must not be.
  return (r.master == d) == (d->IsVrrpMaster() != 0);
}

// The members must be in place before this call, because the port table is filled by looking
// through each member's ports. Existing interfaces are discarded; a null device leaves the record
// as it was.
void FillVrrpGroupInterfaces(VrrpGroupStruct& r, CZephDevice* d) {
  if (!d) return;
  r.interfaceCount = 0;
  r.interfaces = {};
  if (!d->IsHalvex()) {
    VrrpVirtualInterface& a = r.interfaces[0];
    a.typeA = 1;
    a.vrrpId = static_cast<std::int32_t>(d->GetVrrpVirtualIdA());
    a.address = d->GetVrrpVirtualAddressA();
    a.mask = d->GetVrrpVirtualMaskA();
    a.SetVlans(d->GetVlanList());
    // typeA stays 0 from the reset above, which marks this as the B interface; VLANs are carried
    // by the A interface only.
    VrrpVirtualInterface& b = r.interfaces[1];
    b.vrrpId = static_cast<std::int32_t>(d->GetVrrpVirtualIdB());
    b.address = d->GetVrrpVirtualAddressB();
    b.mask = d->GetVrrpVirtualMaskB();
    r.interfaceCount = 2;
  } else {
    forEachPort(HalvexObjectOf(d), [&](COsmalPort& p) {
      if (!p.IsVrrpInterface() || r.interfaceCount >= VrrpGroupStruct::kInterfaces) return;
      VrrpVirtualInterface& v = r.interfaces[static_cast<std::size_t>(r.interfaceCount++)];
      v.typeA = p.IsInterfaceA() ? 1 : 0;
      v.vrrpId = p.GetVrrpId();
      v.address = p.GetVrrpVirtualAddress();
      v.mask = p.GetVrrpVirtualMask();
      if (v.typeA) v.SetVlans(p.GetVrrpVlanList());
    });
  }
  for (int i = 0; i < r.interfaceCount; ++i) {
    VrrpVirtualInterface& v = r.interfaces[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < r.members.size(); ++k) {
      // Port 0 means none was found, which is what an empty slot or a member without a Halvex
      // object gets. Otherwise the first VRRP port with the interface's id is taken.
      std::int32_t port = 0;
      forEachPort(HalvexObjectOf(r.members[k]), [&](COsmalPort& p) {
        if (!port && p.IsVrrpInterface() && p.GetVrrpId() == v.vrrpId) port = static_cast<std::int32_t>(p.GetId());
      });
      v.ports[k] = port;
    }
  }
  r.ipsecAddress = d->GetIpsecAddress();
  r.ipsecMask = d->GetIpsecMask();
}

// Returns 1 when a record was added and 0 otherwise; a null entry in the member list is reported
// and nothing is added. If several members are flagged master, the last one listed wins.
int AddVrrpGroupOfDevice(CZephDevice* d, CGroupsList& groups) {
  if (!d || d->GetVrrpGroupMembers().empty()) return 0;
  VrrpGroupStruct r;
  std::size_t slot = 0;
  for (CZephDevice* m : d->GetVrrpGroupMembers()) {
    if (!m) {
      NetworkText::message(nbx::network::IDS_VRRP_LIST_ERROR, nbx::ui::kMbIconError, {nameOf(d)});
      return 0;
    }
    if (slot < r.members.size()) r.members[slot++] = m;
    if (m->IsVrrpMaster()) r.master = m;
  }
  FillVrrpGroupInterfaces(r, d);
  groups.push_back(std::move(r));
  return 1;
}

// Each device of a group lists the same members, so the first one met creates the record and the
// others should find it. Three consistent devices thus give one record; a member whose settings
// disagree gets a record of its own. The result is 0 if a device's group could not be read, but
// the remaining devices are still processed.
int BuildVrrpGroups(const std::vector<CZephDevice*>& devices, CGroupsList& groups) {
  int result = 1;
  groups.clear();
  // The records holding each device, in list order: a device's group is among them.
  std::unordered_map<const CZephDevice*, std::vector<std::size_t>> recordsOf;
  for (CZephDevice* d : devices) {
    if (!d || d->GetVrrpGroupMembers().empty()) continue;
    const std::vector<CZephDevice*>& members = d->GetVrrpGroupMembers();
    if (members.size() > VrrpGroupStruct::kMembers) {
      NetworkText::message(nbx::network::IDS_VRRP_LIST_ERROR, nbx::ui::kMbIconError, {nameOf(d)});
      result = 0;
      continue;
    }
    const auto isGroupOfDevice = [&](const VrrpGroupStruct& r) {
      // Equal counts plus every listed member being present make the two member sets the same,
      // whatever their order.
      return r.MemberCount() == static_cast<int>(members.size()) && VrrpGroupMatchesDevice(d, r) && r.HasMember(d) &&
             std::all_of(members.begin(), members.end(), [&](CZephDevice* m) { return r.HasMember(m); });
    };
    const std::vector<std::size_t>& candidates = recordsOf[d];
    if (std::any_of(candidates.begin(), candidates.end(), [&](std::size_t i) { return isGroupOfDevice(groups[i]); }))
      continue;
    if (!AddVrrpGroupOfDevice(d, groups)) {
      result = 0;
      continue;
    }
    // Indexing the new record under its members lets later devices compare against their own
    // candidates instead of the whole list.
    for (CZephDevice* m : groups.back().Members()) recordsOf[m].push_back(groups.size() - 1);
  }
  return result;
}

// Besides reporting a difference, marks neu as needing an edit when its members changed. Slot
// order counts, because ports are stored by slot: the same devices in another order are a change.
bool VrrpGroupChanged(const VrrpGroupStruct& old, VrrpGroupStruct& neu) {
  bool changed = false;
  if (old.members != neu.members) {
    changed = true;
    neu.needsEdit = 1;
  }
  if (old.interfaceCount != neu.interfaceCount || old.ipsecAddress != neu.ipsecAddress ||
      old.ipsecMask != neu.ipsecMask || old.master != neu.master)
    changed = true;
  const int count = std::clamp(old.interfaceCount, 0, VrrpGroupStruct::kInterfaces);
  for (int i = 0; i < count && !changed; ++i) {
    const VrrpVirtualInterface& a = old.interfaces[static_cast<std::size_t>(i)];
    const VrrpVirtualInterface& b = neu.interfaces[static_cast<std::size_t>(i)];
    if (a.typeA != b.typeA || a.vrrpId != b.vrrpId || a.address != b.address || a.mask != b.mask ||
        a.ports != b.ports) {
      changed = true;
      break;
    }
    if (!a.typeA || !b.typeA) continue;
    for (std::size_t v = 0; v < a.vlans.size(); ++v) {
      const auto& x = a.vlans[v];
      const auto& y = b.vlans[v];
      // The first test catches a VLAN present on one side only; the values are compared only when
      // both exist.
      if (!x != !y || (x && *x != *y)) {
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// ---- the working set -------------------------------------------------------------------------------

void CVrrpWorkingSet::Build() {
  map.RemoveAll();
  pending.clear();
  m_pendingIndex.clear();
  std::vector<CZephDevice*> devices;
  if (CZephDevice::List* list = CZephDevice::GetList()) devices.assign(list->begin(), list->end());
  BuildVrrpGroups(devices, before);
  // Has to run before the loop below, which copies these records into the rows.
  for (VrrpGroupStruct& r : before) r.CopyVlansPrivately();
  // Records that do not qualify as a group stay in the before list but get no row.
  for (const VrrpGroupStruct& r : before)
    if (r.IsGroup()) map.SetAt(RowCount(), r);
}

// Returns the new row's key, or -1 when the record is not a group. Clearing the other groups may
// delete rows, so the key is read afterwards: with three rows of which one dissolves, the new key
// is 2.
int CVrrpWorkingSet::AddRow(const VrrpGroupStruct& record) {
  if (!record.IsGroup()) return -1;
  RemoveFromOtherGroups(record, -1);
  const int row = RowCount();
  map.SetAt(row, record);
  return row;
}

// Closes the gap by moving each later row down one key. Removing row 1 of 0 to 3 copies 2 to 1 and
// 3 to 2, then deletes the leftover key 3. Keys held by callers above the removed row are stale
// afterwards.
bool CVrrpWorkingSet::RemoveRow(int row) {
  if (!map.RemoveKey(row)) return false;
  int key = row;
  for (; const VrrpGroupStruct* next = map.Find(key + 1); ++key) {
    // Copied first, because next points into the map that SetAt is about to change.
    const VrrpGroupStruct copy = *next;
    map.SetAt(key, copy);
  }
  if (key != row) map.RemoveKey(key);
  return true;
}

void CVrrpWorkingSet::AddPending(const VrrpGroupStruct& record) {
  // The index prevents duplicates in the pending list. Apply can drop deleted devices from pending
  // alone, so a difference in size triggers a rebuild here.
  if (m_pendingIndex.size() != pending.size()) m_pendingIndex = {pending.begin(), pending.end()};
  for (CZephDevice* d : record.members)
    if (d && m_pendingIndex.insert(d).second) pending.push_back(d);
}

void CVrrpWorkingSet::RemoveFromOtherGroups(const VrrpGroupStruct& record, int excludedRow) {
  for (CZephDevice* d : record.Members()) {
    for (bool again = true; again;) {
      again = false;
      for (const CGroupsMap::Entry* e : map.Entries()) {
        if (e->key == excludedRow) continue;
        auto it = std::find(e->record.members.begin(), e->record.members.end(), d);
        if (it == e->record.members.end()) continue;
        VrrpGroupStruct entry = e->record;
        const auto slot = static_cast<std::size_t>(it - e->record.members.begin());
        std::copy(entry.members.begin() + static_cast<long>(slot) + 1, entry.members.end(),
                  entry.members.begin() + static_cast<long>(slot));
        entry.members.back() = nullptr;
        const int key = e->key;
        if (!entry.IsGroup()) {
          RemoveRow(key);
          // Removing a lower row moves the excluded row down by one, and its number has to follow
          // or the wrong row would be skipped.
          if (excludedRow > key) --excludedRow;
          // The removal renumbered the rows and made this list of entries stale, so the search
          // restarts for the same device.
          again = true;
          break;
        }
        AddPending(entry);
        map.SetAt(key, entry);
      }
    }
  }
}

// Takes neu by value because the comparison may set its edit mark, and that marked copy is what
// the row keeps. Returns the row where the group ends up, or -1 when the change dissolves it.
int CVrrpWorkingSet::ApplyGroupChange(int row, const VrrpGroupStruct& old, VrrpGroupStruct neu, bool* changed) {
  const bool differs = VrrpGroupChanged(old, neu);
  if (changed) *changed = differs;
  if (!differs) return row;
  // Both versions are recorded: devices only in old are later reset by Apply, while those in neu
  // are written.
  AddPending(old);
  AddPending(neu);
  if (!neu.IsGroup()) {
    RemoveRow(row);
    return -1;
  }
  map.SetAt(row, neu);
  RemoveFromOtherGroups(neu, row);
  // Looked up again since other rows may have gone: if row 2 was edited and row 0 dissolved, the
  // answer is 1.
  return RowOfDevice(neu.members[0]);
}

int CVrrpWorkingSet::RowOfDevice(const CZephDevice* device) const {
  if (!device) return -1;
  for (const CGroupsMap::Entry* e : map.Entries())
    if (contains({e->record.members.begin(), e->record.members.end()}, device)) return e->key;
  return -1;
}

int CVrrpWorkingSet::RowNeedingEdit() const {
  for (const CGroupsMap::Entry* e : map.Entries())
    if (e->record.needsEdit) return e->key;
  return -1;
}

namespace {

// A member whose VRRP VLANs on one interface pass the 16 a record holds.
bool HasMoreVrrpVlansThanARecord(CZephDevice* d) {
  if (!d->IsHalvex()) return d->GetVlanList().size() > VrrpVirtualInterface::kVlans;
  bool more = false;
  forEachPort(HalvexObjectOf(d), [&](COsmalPort& p) {
    more = more || (p.IsVrrpInterface() && p.GetVrrpVlanList().size() > VrrpVirtualInterface::kVlans);
  });
  return more;
}

void WriteMember(CZephDevice* d, std::size_t slot, const VrrpGroupStruct& r) {
  const int count = std::clamp(r.interfaceCount, 0, VrrpGroupStruct::kInterfaces);
  if (COsmalDevice* h = HalvexObjectOf(d)) {
    // Clears the flag on every port first, so a port the record no longer uses stops being a VRRP
    // interface.
    forEachPort(h, [](COsmalPort& p) { p.SetVrrpInterface(0); });
    for (int i = 0; i < count; ++i) {
      const VrrpVirtualInterface& v = r.interfaces[static_cast<std::size_t>(i)];
      const auto p = static_cast<std::uint32_t>(v.ports[slot]);
      h->SetPortVrrpInterface(p, 1);
      h->SetPortVrrpId(p, v.vrrpId);
      h->SetPortVrrpVirtualAddress(p, v.address);
      h->SetPortVrrpVirtualMask(p, v.mask);
      if (v.typeA) h->SetPortVrrpVlans(p, v.VlanCopies());
    }
  } else if (!d->IsHalvex()) {
    for (int i = 0; i < count; ++i) {
      const VrrpVirtualInterface& v = r.interfaces[static_cast<std::size_t>(i)];
      if (v.typeA) {
        d->SetVrrpVirtualIdA(static_cast<std::uint32_t>(v.vrrpId));
        d->SetVrrpVirtualAddressA(v.address);
        d->SetVrrpVirtualMaskA(v.mask);
        d->SetVlanList(v.VlanCopies());
      } else {
        d->SetVrrpVirtualIdB(static_cast<std::uint32_t>(v.vrrpId));
        d->SetVrrpVirtualAddressB(v.address);
        d->SetVrrpVirtualMaskB(v.mask);
      }
    }
  }
  // The IPsec pair is written, copied to the ports and its dependants marked only when it really
  // differs from the device's current one.
  if (d->GetIpsecAddress() != r.ipsecAddress || d->GetIpsecMask() != r.ipsecMask) {
    d->SetVrrpIpsecAddress(r.ipsecAddress);
    d->SetVrrpIpsecMask(r.ipsecMask);
    if (COsmalDevice* h = HalvexObjectOf(d)) CopyIpsecAddressToPorts(h, r.ipsecAddress, r.ipsecMask);
    MarkDevicesConcernedByObject(d, 1);
  }
  d->SetVrrpMaster(d == r.master ? 1 : 0);
  d->SetVrrpGroupDevices(r.Members());
}

void ResetLeavingMember(CZephDevice* d) {
  if (COsmalDevice* h = HalvexObjectOf(d)) {
    forEachPort(h, [](COsmalPort& p) {
      p.SetVrrpInterface(0);
      p.SetVrrpId(1);
      p.SetVrrpVirtualAddress(0);
      p.SetVrrpVirtualMask(0);
    });
  } else if (!d->IsHalvex()) {
    d->SetVrrpVirtualIdA(1);
    d->SetVrrpVirtualAddressA(0);
    d->SetVrrpVirtualMaskA(0);
    d->SetVrrpVirtualIdB(1);
    d->SetVrrpVirtualAddressB(0);
    d->SetVrrpVirtualMaskB(0);
  }
  d->RestoreIpsecAddress();
  d->RestoreIpsecMask();
  // Must follow the restore above, as it copies the device's own IPsec pair back onto the ports.
  if (COsmalDevice* h = HalvexObjectOf(d)) CopyIpsecAddressToPorts(h, d->GetIpsecAddress(), d->GetIpsecMask());
  d->SetVrrpGroupDevices({});
  d->SetVrrpMaster(0);
  d->GetVlanList().clear();
}

}  // namespace

// Takes the devices that are not present out of the record's members and master.
static void ForgetAbsentMembers(VrrpGroupStruct& r, const std::unordered_set<const CZephDevice*>& present) {
  // Compares pointers without following them, since an absent device may already be deleted. Null
  // slots are kept, and the tail left by remove_if is cleared next.
  auto end = std::remove_if(r.members.begin(), r.members.end(), [&](CZephDevice* d) { return d && !present.count(d); });
  std::fill(end, r.members.end(), nullptr);
  if (r.master && !present.count(r.master)) r.master = nullptr;
}

// Returns false only when the operator cancels the VLAN warning, at which point no device has been
// written; pending stays filled so Apply can be called again. With nothing pending it returns true
// without journalling.
bool CVrrpWorkingSet::Apply() {
  // A device deleted since the rows were built is neither written nor named: the rows, the before
  // list and the pending devices forget it.
  std::unordered_set<const CZephDevice*> present;
  if (CZephDevice::List* list = CZephDevice::GetList()) present.insert(list->begin(), list->end());
  std::erase_if(pending, [&](CZephDevice* d) { return !present.count(d); });
  for (VrrpGroupStruct& r : before) ForgetAbsentMembers(r, present);
  std::erase_if(before, [](const VrrpGroupStruct& r) { return !r.IsGroup(); });
  // Goes from the last row down because RemoveRow shifts the later rows, which have then been
  // visited already.
  for (int row = RowCount() - 1; row >= 0; --row)
    if (VrrpGroupStruct* r = map.Find(row)) {
      ForgetAbsentMembers(*r, present);
      if (!r->IsGroup()) RemoveRow(row);
    }
  if (pending.empty()) return true;

  std::unordered_set<const CZephDevice*> unwritten(pending.begin(), pending.end());
  for (const CGroupsMap::Entry* e : map.Entries())
    for (CZephDevice* d : e->record.Members())
      if (unwritten.count(d) && HasMoreVrrpVlansThanARecord(d) &&
          NetworkText::message(nbx::network::IDS_VLANS_DROPPED, nbx::ui::kMbOkCancel | nbx::ui::kMbIconWarning, {nameOf(d)}) !=
              nbx::ui::kIdOk)
        return false;

  after.clear();
  for (const CGroupsMap::Entry* e : map.Entries()) after.push_back(e->record);
  journalDevices = pending;
  for (CZephDevice* d : pending) SetDeviceUpdateNeeded(*d);
  modelHost().documentModified();

  const int rows = RowCount();
  for (int row = 0; row < rows; ++row) {
    const VrrpGroupStruct* r = map.Find(row);
    if (!r) return true;
    for (std::size_t k = 0; k < r->members.size(); ++k) {
      CZephDevice* d = r->members[k];
      // erase succeeds once per pending device, so devices that are not pending are left alone and
      // none is written twice. What remains in the set belongs to no row and is reset below.
      if (!d || !unwritten.erase(d)) continue;
      WriteMember(d, k, *r);
    }
  }
  for (CZephDevice* d : pending)
    if (unwritten.count(d)) ResetLeavingMember(d);
  pending.clear();
  m_pendingIndex.clear();

  JournalVrrpManagement(journalDevices, before, after);
  // The state just written becomes the baseline for the next Apply, so its journal entry covers
  // only later changes.
  before = after;
  return true;
}
