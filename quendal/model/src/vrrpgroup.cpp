/*
 * Holds VRRP group records and finds them by content, by member device or by integer key. Members
 * and each interface's VLANs fill fixed arrays from the front, and the first null slot ends them,
 * so counting, copying and searching stop there. The list and the map both ask a record whether it
 * has a device, while the map reaches a key by hashing it to a bucket. Found records come back as
 * pointers into the container, so they hold only while the entry stays in place.
 */
#include "model/vrrpgroup.h"

#include <algorithm>

#include "model/clients.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"

int VrrpVirtualInterface::VlanCount() const {
  int n = 0;
  while (n < kVlans && vlans[static_cast<std::size_t>(n)]) ++n;
  return n;
}

CVlanList VrrpVirtualInterface::VlanCopies() const {
  CVlanList out;
  for (const auto& v : vlans) {
    if (!v) break;
    out.push_back(*v);
  }
  return out;
}

// Each used slot gets a fresh copy, so a CVlan shared with another record is replaced, not
// altered. Entries beyond the array are dropped, and slots beyond the list become null, which
// marks the end.
void VrrpVirtualInterface::SetVlans(const CVlanList& list) {
  for (std::size_t i = 0; i < vlans.size(); ++i)
    vlans[i] = i < list.size() ? std::make_shared<CVlan>(list[i]) : nullptr;
}

int VrrpGroupStruct::MemberCount() const {
  int n = 0;
  while (n < kMembers && members[static_cast<std::size_t>(n)]) ++n;
  return n;
}

bool VrrpGroupStruct::HasMember(const CZephDevice* device) const {
  if (!device) return false;
  for (CZephDevice* m : members) {
    if (!m) return false;
    if (m == device) return true;
  }
  return false;
}

std::vector<CZephDevice*> VrrpGroupStruct::Members() const {
  return {members.begin(), members.begin() + MemberCount()};
}

// Gives this record its own CVlan objects in place of ones it may share; an interface without
// typeA loses its VLANs instead.
void VrrpGroupStruct::CopyVlansPrivately() {
  for (VrrpVirtualInterface& i : interfaces) {
    for (auto& v : i.vlans)
      if (v) v = i.typeA ? std::make_shared<CVlan>(*v) : nullptr;
  }
}

// VLANs take no part in the comparison. Members have to match slot by slot, so the same devices in
// another order make a different group.
bool SameVrrpGroup(const VrrpGroupStruct& a, const VrrpGroupStruct& b) {
  if (a.interfaceCount != b.interfaceCount) return false;
  // The counts were compared as stored, but the loop must stay inside the interfaces array.
  const int count = std::clamp(a.interfaceCount, 0, VrrpGroupStruct::kInterfaces);
  for (int i = 0; i < count; ++i) {
    const VrrpVirtualInterface& x = a.interfaces[static_cast<std::size_t>(i)];
    const VrrpVirtualInterface& y = b.interfaces[static_cast<std::size_t>(i)];
    if (x.typeA != y.typeA || x.vrrpId != y.vrrpId || x.address != y.address || x.mask != y.mask) return false;
    for (std::size_t k = 0; k < a.members.size(); ++k) {
      CZephDevice* p = a.members[k];
      CZephDevice* q = b.members[k];
      if (!p || !q) continue;
      const bool ph = p->IsHalvex() != 0, qh = q->IsHalvex() != 0;
      if (ph != qh) return false;
      if (ph && x.ports[k] != y.ports[k]) return false;
    }
  }
  return a.ipsecAddress == b.ipsecAddress && a.ipsecMask == b.ipsecMask && a.master == b.master &&
         a.members == b.members;
}

const VrrpGroupStruct* CGroupsList::FindDevice(const CZephDevice* device) const {
  for (const VrrpGroupStruct& g : *this)
    if (g.HasMember(device)) return &g;
  return nullptr;
}

const VrrpGroupStruct* CGroupsList::FindGroup(const VrrpGroupStruct& record) const {
  for (const VrrpGroupStruct& g : *this)
    if (SameVrrpGroup(g, record)) return &g;
  return nullptr;
}

int CGroupsMap::bucketOf(int key) { return static_cast<int>(HashObjectKey(static_cast<std::uint32_t>(key)) % kBuckets); }

const VrrpGroupStruct* CGroupsMap::Find(int key) const {
  for (const Entry& e : m_buckets[static_cast<std::size_t>(bucketOf(key))])
    if (e.key == key) return &e.record;
  return nullptr;
}

// as_const picks the const overload; without it this call would recurse into itself.
VrrpGroupStruct* CGroupsMap::Find(int key) { return const_cast<VrrpGroupStruct*>(std::as_const(*this).Find(key)); }

bool CGroupsMap::Lookup(int key, VrrpGroupStruct& out) const {
  const VrrpGroupStruct* r = Find(key);
  if (r) out = *r;
  return r != nullptr;
}

// Replacing the record of a known key keeps its place in the bucket; only a new key raises
// m_count.
void CGroupsMap::SetAt(int key, const VrrpGroupStruct& record) {
  if (VrrpGroupStruct* r = Find(key)) {
    *r = record;
    return;
  }
  m_buckets[static_cast<std::size_t>(bucketOf(key))].push_back({key, record});
  ++m_count;
}

bool CGroupsMap::RemoveKey(int key) {
  auto& b = m_buckets[static_cast<std::size_t>(bucketOf(key))];
  auto it = std::find_if(b.begin(), b.end(), [key](const Entry& e) { return e.key == key; });
  if (it == b.end()) return false;
  b.erase(it);
  --m_count;
  return true;
}

void CGroupsMap::RemoveAll() {
  for (auto& b : m_buckets) b.clear();
  m_count = 0;
}

// Takes the buckets in order and each bucket from its newest key back: of two keys sharing a
// bucket, the one added later comes first.
std::vector<const CGroupsMap::Entry*> CGroupsMap::Entries() const {
  std::vector<const Entry*> out;
  out.reserve(static_cast<std::size_t>(m_count));
  for (const auto& b : m_buckets)
    for (auto it = b.rbegin(); it != b.rend(); ++it) out.push_back(&*it);
  return out;
}

const CGroupsMap::Entry* CGroupsMap::FindDevice(const CZephDevice* device) const {
  for (const auto& b : m_buckets)
    for (auto it = b.rbegin(); it != b.rend(); ++it)
      if (it->record.HasMember(device)) return &*it;
  return nullptr;
}

void CopyIpsecAddressToPorts(COsmalDevice* device, std::uint32_t address, std::uint32_t mask) {
  if (!device) return;
  COsmalConf& conf = device->GetConf();
  for (int i = 0; i < conf.GetPortCount(); ++i) {
    COsmalPort* p = conf.GetPort(i);
    // A port without an IPsec address is not given one here.
    if (!p || !p->HasIpsecAddress()) continue;
    p->m_ipsec.address = address;
    p->m_ipsec.mask = mask;
  }
}
