#pragma once
// VRRP group records: a group as a value computed over its member devices (never stored nor sent),
// its list and its map by management row, and their look-ups. A record's VLANs are shared copies:
// copies of a record share them, and each stays alive while some record or dialog holds it.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/vlan.h"

class CZephDevice;

struct VrrpVirtualInterface {
  static constexpr int kVlans = 16;
  std::int32_t typeA = 0;
  std::int32_t vrrpId = 0;
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  // One per member slot: the Halvex member's port Id carrying the interface; 0 otherwise.
  std::array<std::int32_t, 4> ports{};
  // Packed from the first entry; all null for a type-B interface.
  std::array<std::shared_ptr<CVlan>, kVlans> vlans{};

  int VlanCount() const;
  // The VLANs in order, up to the first empty slot.
  CVlanList VlanCopies() const;
  // Fills the slots with new copies of the list's first 16 VLANs (the rest emptied).
  void SetVlans(const CVlanList& list);
};

struct VrrpGroupStruct {
  static constexpr int kMembers = 4;
  static constexpr int kInterfaces = 24;
  std::array<CZephDevice*, kMembers> members{};
  CZephDevice* master = nullptr;
  std::int32_t interfaceCount = 0;
  std::array<VrrpVirtualInterface, kInterfaces> interfaces{};
  std::uint32_t ipsecAddress = 0;
  std::uint32_t ipsecMask = 0;
  std::int32_t needsEdit = 0;

  bool IsGroup() const { return members[0] != nullptr; }
  // The members before the first empty slot.
  int MemberCount() const;
  // The device among the members before the first empty slot.
  bool HasMember(const CZephDevice* device) const;
  // The members before the first empty slot, in slot order.
  std::vector<CZephDevice*> Members() const;
  // Replaces each VLAN of a type-A interface by a private copy; clears those of type-B ones.
  void CopyVlansPrivately();
};

// The group equality of the look-ups: interfaces (type, id, address, mask, and per slot the port Id
// of two Halvex members or the kinds of two devices), IPsec pair, master and members; VLANs and the
// needs-edit flag are not compared.
bool SameVrrpGroup(const VrrpGroupStruct& a, const VrrpGroupStruct& b);

class CGroupsList : public std::vector<VrrpGroupStruct> {
 public:
  // The first record holding the device among its members; null when none.
  const VrrpGroupStruct* FindDevice(const CZephDevice* device) const;
  const VrrpGroupStruct* FindGroupOfDevice(const CZephDevice* device) const { return FindDevice(device); }
  // The first record equal to the given one (SameVrrpGroup); null when none.
  const VrrpGroupStruct* FindGroup(const VrrpGroupStruct& record) const;
  bool ContainsGroup(const VrrpGroupStruct& record) const { return FindGroup(record) != nullptr; }
};

// Records by management row, in 17 buckets of HashObjectKey: iteration runs bucket by bucket, the
// key set last first within a bucket.
class CGroupsMap {
 public:
  static constexpr int kBuckets = 17;
  struct Entry {
    int key;
    VrrpGroupStruct record;
  };

  bool Lookup(int key, VrrpGroupStruct& out) const;
  const VrrpGroupStruct* Find(int key) const;
  VrrpGroupStruct* Find(int key);
  void SetAt(int key, const VrrpGroupStruct& record);
  bool RemoveKey(int key);
  void RemoveAll();
  int GetCount() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  // The entries in iteration order.
  std::vector<const Entry*> Entries() const;
  // The first entry, in iteration order, holding the device among its members; null when none.
  const Entry* FindDevice(const CZephDevice* device) const;

 private:
  static int bucketOf(int key);
  std::array<std::vector<Entry>, kBuckets> m_buckets;  // each bucket's newest entry last
  int m_count = 0;
};

// The IPsec address and mask of every port of the Halvex device that carries one.
class COsmalDevice;
void CopyIpsecAddressToPorts(COsmalDevice* device, std::uint32_t address, std::uint32_t mask);
