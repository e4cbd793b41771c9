#include "document/addresstable.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
struct State {
  AddressTable table;
  bool initialised = false;
  std::string path;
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
  s.path = path;
  s.initialised = true;
  return 0;
}

int AddressTableAdd(std::uint32_t key, std::uint32_t value, std::uint8_t type) {
  State& s = state();
  if (!s.initialised) return -1;
  AddressTable& t = s.table;
  AddressTableRecord* record = nullptr;
  for (AddressTableRecord& r : t.records)
    if (r.inUse && r.key == key) {
      record = &r;
      break;
    }
  if (!record) {
    // The limit applies to new keys only: a key in use still takes entries.
    if (t.keyCount >= AddressTable::kRecords) return -2;
    for (AddressTableRecord& r : t.records)
      if (!r.inUse) {
        record = &r;
        break;
      }
    ++t.keyCount;
    if (!record) return -3;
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
