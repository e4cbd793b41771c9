#include "document/addresstable.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {
struct State {
  AddressTable table;
  bool initialised = false;
  std::string path;
  // The record of each key in use, and where the search for a free record starts: records are only
  // taken, never given back, until the table is cleared.
  std::unordered_map<std::uint32_t, int> records;
  int firstFree = 0;
};
State& state() {
  static auto* s = new State{};
  return *s;
}
}  // namespace

const AddressTable& GetAddressTable() { return state().table; }

int AddressTableInit(const std::string& path) {
  State& s = state();
  std::memset(&s.table, 0, sizeof s.table);
  s.records.clear();
  s.firstFree = 0;
  s.path = path;
  s.initialised = true;
  return 0;
}

int AddressTableAdd(std::uint32_t key, std::uint32_t value, std::uint8_t type) {
  State& s = state();
  if (!s.initialised) return -1;
  AddressTable& t = s.table;
  AddressTableRecord* record = nullptr;
  if (auto it = s.records.find(key); it != s.records.end()) record = &t.records[it->second];
  if (!record) {
    // The limit applies to new keys only: a key in use still takes entries.
    if (t.keyCount >= AddressTable::kRecords) return -2;
    while (s.firstFree < AddressTable::kRecords && t.records[s.firstFree].inUse) ++s.firstFree;
    ++t.keyCount;
    if (s.firstFree == AddressTable::kRecords) return -3;
    record = &t.records[s.firstFree];
    s.records.emplace(key, s.firstFree);
    record->inUse = 1;
    record->key = key;
  }
  for (int j = 0; j < AddressTableRecord::kEntries && record->entryCount; ++j) {
    const AddressTableEntry& e = record->entries[j];
    if (e.inUse && e.value == value && e.type == type) return 0;
  }
  if (record->entryCount >= AddressTableRecord::kEntries) return -4;
  for (AddressTableEntry& e : record->entries)
    if (!e.inUse) {
      e.value = value;
      e.type = type;
      e.inUse = 1;
      ++record->entryCount;
      return 0;
    }
  return -5;
}

int AddressTableWrite() {
  State& s = state();
  if (!s.initialised) return -1;
  std::FILE* f = std::fopen(s.path.c_str(), "wb+");
  if (!f) return -2;
  if (std::fwrite(&s.table, 1, sizeof s.table, f) != sizeof s.table) {
    std::fclose(f);
    return -3;
  }
  return std::fclose(f) == 0 ? 0 : -4;
}
