#pragma once
// The SNAT-by-DSCP address table: up to 1000 keys (a device's IPsec address) of up to 64 entries
// (a rule's address and DSCP value each), written whole, byte for byte as it lies in memory, to the
// file the devices receive. Keys and values come in network byte order.
#include <cstdint>
#include <string>

struct AddressTableEntry {
  std::uint32_t value;
  std::uint8_t type;
  std::uint8_t inUse;
  std::uint8_t zero[2];
};
struct AddressTableRecord {
  static constexpr int kEntries = 64;
  std::uint32_t key;
  AddressTableEntry entries[kEntries];
  std::uint32_t entryCount;
  std::uint8_t inUse;
  std::uint8_t zero[3];
};
struct AddressTable {
  static constexpr int kRecords = 1000;
  AddressTableRecord records[kRecords];
  std::uint32_t keyCount;
};
static_assert(sizeof(AddressTableEntry) == 8 && sizeof(AddressTableRecord) == 524 && sizeof(AddressTable) == 524004);

// Clears the table and remembers the path; 0.
int AddressTableInit(const std::string& path);
// 0 added or already present; -1 not initialised; -2 a new key with 1000 keys in use; -3 no free
// record; -4 the key already has 64 entries; -5 no free entry.
int AddressTableAdd(std::uint32_t key, std::uint32_t value, std::uint8_t type);
// 0 written; -1 not initialised; -2 the file cannot be created; -3 short write; -4 close failed.
int AddressTableWrite();
// The table in memory.
const AddressTable& GetAddressTable();
