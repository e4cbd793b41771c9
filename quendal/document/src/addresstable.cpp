#include "document/addresstable.h"

#include <algorithm>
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
  int lastRecord = -1;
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
  s.lastRecord = -1;
  s.path = path;
  s.initialised = true;
  return 0;
}

int AddressTableAdd(std::uint32_t key, std::uint32_t value, std::uint8_t type) {
  State& s = state();
  if (!s.initialised) return -1;
  AddressTable& t = s.table;
  AddressTableRecord* record = nullptr;
  // The fills add a key's entries one after another: the last key's record answers first.
  if (s.lastRecord >= 0 && t.records[s.lastRecord].key == key)
    record = &t.records[s.lastRecord];
  else if (auto it = s.records.find(key); it != s.records.end())
    record = &t.records[s.lastRecord = it->second];
  if (!record) {
    // The limit applies to new keys only: a key in use still takes entries.
    if (t.keyCount >= AddressTable::kRecords) return -2;
    while (s.firstFree < AddressTable::kRecords && t.records[s.firstFree].inUse) ++s.firstFree;
    ++t.keyCount;
    if (s.firstFree == AddressTable::kRecords) return -3;
    record = &t.records[s.firstFree];
    s.records.emplace(key, s.lastRecord = s.firstFree);
    record->inUse = 1;
    record->key = key;
  }
  // Entries are taken in order and never given back until the table is cleared, so the first
  // entryCount entries are those in use and the next one is free.
  const std::uint32_t used = std::min<std::uint32_t>(record->entryCount, AddressTableRecord::kEntries);
  bool present = false;
  for (std::uint32_t j = 0; j < used; ++j)
    present |= record->entries[j].value == value && record->entries[j].type == type;
  if (present) return 0;
  if (record->entryCount >= AddressTableRecord::kEntries) return -4;
  AddressTableEntry& e = record->entries[record->entryCount];
  if (e.inUse) return -5;
  e.value = value;
  e.type = type;
  e.inUse = 1;
  ++record->entryCount;
  return 0;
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
