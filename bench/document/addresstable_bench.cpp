// The SNAT-by-DSCP address table filled as the SNAT update fills it (1,000 device keys of 64 rules)
// and written, beside the same fill into a table of its own through a hash index and one fwrite.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "bench_main.h"
#include "document/addresstable.h"

namespace {

// Compares two ways of filling and saving an address table with the same 64,000 entries, 1,000
// keys times 64 rules. One goes through the AddressTable functions, the other finds each key's
// record through a hash map and writes the whole structure at once. Each pass starts its table
// afresh and includes the file write in its time; the files are removed after the loop.
constexpr std::uint32_t kKeys = 1000, kRules = 64;

// An unset or empty TMPDIR falls back to /tmp.
std::string TablePath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

void BM_AddressTableFill(benchmark::State& state) {
  const std::string path = TablePath("nbx-bench-snat.cfg");
  for (auto _ : state) {
    AddressTableInit(path);
    for (std::uint32_t k = 0; k < kKeys; ++k)
      for (std::uint32_t r = 0; r < kRules; ++r)
        if (AddressTableAdd(0x0A000000u + k, 0xC0A80000u + r, static_cast<std::uint8_t>(r)) != 0)
          state.SkipWithError("refused");
    if (AddressTableWrite() != 0) state.SkipWithError("write");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kKeys * kRules);
}

void BM_IndexedFillAndFwrite(benchmark::State& state) {
  const std::string path = TablePath("nbx-bench-snat-peer.cfg");
  auto table = std::make_unique<AddressTable>();
  for (auto _ : state) {
    // The table is allocated once and reused, so the counts of the last pass must be cleared or
    // entryCount would run on past 64.
    std::memset(table.get(), 0, sizeof *table);
    std::unordered_map<std::uint32_t, int> index;
    for (std::uint32_t k = 0; k < kKeys; ++k)
      for (std::uint32_t r = 0; r < kRules; ++r) {
        // A new key takes the next free record: the first gets 0, the second 1. For rules 1 to 63
        // emplace finds the key present and returns its existing record.
        auto [it, made] = index.emplace(0x0A000000u + k, static_cast<int>(index.size()));
        AddressTableRecord& rec = table->records[it->second];
        if (made) rec.key = it->first, rec.inUse = 1, ++table->keyCount;
        AddressTableEntry& e = rec.entries[rec.entryCount++];
        e.value = 0xC0A80000u + r, e.type = static_cast<std::uint8_t>(r), e.inUse = 1;
      }
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    if (!f || std::fwrite(table.get(), 1, sizeof *table, f) != sizeof *table) state.SkipWithError("write");
    if (f) std::fclose(f);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kKeys * kRules);
}

BENCHMARK(BM_AddressTableFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedFillAndFwrite)->Unit(benchmark::kMillisecond);
const bool kPeers = nbx::bench::comparePeer("BM_AddressTableFill", "BM_IndexedFillAndFwrite");

}  // namespace
