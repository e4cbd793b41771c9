/*
 * Copies, compares and archives VLAN records, singly or as whole lists. CVlan::Serialize handles
 * one object with its DHCP server names, while the list functions move fixed records without those
 * names. ReadVlanList mirrors the 48-byte layout of WriteVlanList, and ReadOldVlanList takes the
 * earlier form of separate fields. Where a key number is loaded, it is passed to MarkSpiUsed.
 */
#include "model/vlan.h"

#include <algorithm>
#include <cstring>

#include "model/keys.h"
#include "model/services.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CVlan, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVlanBeforeVlanByDHCP, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

CVlan::CVlan(const CVlan& o)
    : nbx::archive::Object(o),
      m_number(o.m_number),
      m_address(o.m_address),
      m_mask(o.m_mask),
      m_dhcpServers(o.m_dhcpServers),
      m_keyNumber(o.m_keyNumber) {}

CVlan& CVlan::operator=(const CVlan& o) {
  m_number = o.m_number;
  m_address = o.m_address;
  m_mask = o.m_mask;
  m_dhcpServers = o.m_dhcpServers;
  m_keyNumber = o.m_keyNumber;
  return *this;
}

void CVlan::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_number << m_address << m_mask;
    if (GetDocumentVersion() >= 56) {
      nbx::archive::WriteStringList(ar, m_dhcpServers);
      ar << m_keyNumber;
    }
    return;
  }
  ar >> m_number >> m_address >> m_mask;
  // Both members are reset first, so a document below version 56 leaves no servers and key number
  // 0.
  m_dhcpServers.clear();
  m_keyNumber = 0;
  if (GetDocumentVersion() >= 56) {
    nbx::archive::ReadStringList(ar, m_dhcpServers);
    ar >> m_keyNumber;
  }
  MarkSpiUsed(m_keyNumber);
}

// Sorts copies, so order does not matter but repeats do: {a,b} equals {b,a}, while {a,a,b} differs
// from {a,b,b}.
bool AreListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::string> x = a, y = b;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

bool CVlan::IsEqual(const CVlan& o) const {
  return m_number == o.m_number && m_address == o.m_address && m_mask == o.m_mask &&
         AreListsEqual(m_dhcpServers, o.m_dhcpServers) && m_keyNumber == o.m_keyNumber;
}

// Appends without clearing the list. The leading word of each entry is read and dropped to keep
// the stream aligned.
void ReadOldVlanList(Archive& ar, CVlanList& list) {
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    std::uint32_t ignored = 0;
    CVlan v;
    ar >> ignored >> v.m_number >> v.m_address >> v.m_mask;
    list.push_back(v);
  }
}

namespace {
// memcpy copes with unaligned offsets and keeps the host's byte order.
inline void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

// Number sits at offset 4, address at 8, mask at 12 and the two-byte key number at 44; the other
// bytes are zero. Three VLANs take the count plus 144 bytes.
void WriteVlanList(Archive& ar, const CVlanList& list) {
  ar.WriteCount(static_cast<std::uint32_t>(list.size()));
  for (const CVlan& v : list) {
    std::uint8_t e[48] = {};
    put32(e + 4, static_cast<std::uint32_t>(v.m_number));
    put32(e + 8, v.m_address);
    put32(e + 12, v.m_mask);
    std::memcpy(e + 44, &v.m_keyNumber, 2);
    ar.Write(e, sizeof e);
  }
}

// The offsets must match WriteVlanList. Entries are appended, so the caller clears the list.
void ReadVlanList(Archive& ar, CVlanList& list) {
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    std::uint8_t e[48];
    ar.ReadExact(e, sizeof e);
    CVlan v;
    v.m_number = static_cast<std::int32_t>(get32(e + 4));
    v.m_address = get32(e + 8);
    v.m_mask = get32(e + 12);
    std::memcpy(&v.m_keyNumber, e + 44, 2);
    MarkSpiUsed(v.m_keyNumber);
    list.push_back(v);
  }
}

bool CVlan::HasServer(const std::string& name) const {
  return std::find(m_dhcpServers.begin(), m_dhcpServers.end(), name) != m_dhcpServers.end();
}

// Erases the first match and returns false if there is none.
bool CVlan::RemoveServer(const std::string& name) {
  auto it = std::find(m_dhcpServers.begin(), m_dhcpServers.end(), name);
  if (it == m_dhcpServers.end()) return false;
  m_dhcpServers.erase(it);
  return true;
}
