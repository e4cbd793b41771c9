// Archive write and read of many small objects with texts and references, in MB/s, beside a plain
// memcpy of the same bytes (the limit).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/archive/archive.h"

using nbx::archive::Archive;
using nbx::archive::Object;

class CBenchItem : public Object {
  NBX_DECLARE_CLASS(CBenchItem)
 public:
  std::string name;
  std::string comments;
  std::int32_t id = 0;
  CBenchItem* parent = nullptr;  // an item stored before: a back reference
  CBenchItem* peer = nullptr;
  void Serialize(Archive& ar) override {
    ar.SerializeText(name);
    ar.SerializeText(comments);
    if (ar.IsStoring())
      ar << id;
    else
      ar >> id;
    ar.SerializeObject(parent);
    ar.SerializeObject(peer);
  }
};

class CBenchDocument : public Object {
  NBX_DECLARE_CLASS(CBenchDocument)
};

NBX_IMPLEMENT_CLASS(CBenchItem, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CBenchDocument, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {

struct Topology {
  std::vector<std::unique_ptr<CBenchItem>> items;
  explicit Topology(std::size_t n) {
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto item = std::make_unique<CBenchItem>();
      item->name = "device-" + std::to_string(i);
      item->comments = "Site " + std::to_string(i % 97) + ", rack " + std::to_string(i % 13);
      item->id = static_cast<std::int32_t>(i);
      if (i > 0) item->parent = items[(i - 1) / 10].get();
      if (i > 1) item->peer = items[i - 2].get();
      items.push_back(std::move(item));
    }
  }
};

void writeAll(Archive& ar, const Topology& t) {
  ar.SerializeClass(nbx::archive::classOf<CBenchDocument>());
  ar << std::uint32_t{58};
  ar.WriteCount(static_cast<std::uint32_t>(t.items.size()));
  for (const auto& item : t.items) ar.WriteObject(item.get());
}

std::vector<std::uint8_t> storeAll(const Topology& t) {
  nbx::archive::MemoryFile file(1024);
  Archive ar(file, Archive::store);
  writeAll(ar, t);
  ar.Close();
  return file.Detach();
}

void setRate(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ArchiveWrite(benchmark::State& state) {
  Topology t(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    nbx::archive::MemoryFile file(1024);
    Archive ar(file, Archive::store);
    writeAll(ar, t);
    ar.Close();
    bytes = file.Size();
    benchmark::DoNotOptimize(file.Data());
  }
  setRate(state, bytes);
}

// The same into one memory file kept from run to run: without the first touch of fresh pages.
void BM_ArchiveWriteReusedFile(benchmark::State& state) {
  Topology t(static_cast<std::size_t>(state.range(0)));
  nbx::archive::MemoryFile file(1024);
  std::size_t bytes = 0;
  for (auto _ : state) {
    file.Seek(0, nbx::archive::File::begin);
    Archive ar(file, Archive::store);
    writeAll(ar, t);
    ar.Close();
    bytes = file.Size();
    benchmark::DoNotOptimize(file.Data());
  }
  setRate(state, bytes);
}

void BM_ArchiveRead(benchmark::State& state) {
  Topology t(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> data = storeAll(t);
  for (auto _ : state) {
    nbx::archive::MemoryFile file(data.data(), data.size());
    Archive ar(file, Archive::load);
    ar.SerializeClass(nbx::archive::classOf<CBenchDocument>());
    std::uint32_t version;
    ar >> version;
    std::vector<CBenchItem*> items;
    nbx::archive::ReadObjectList<CBenchItem>(ar, items);
    benchmark::DoNotOptimize(items.data());
    state.PauseTiming();
    for (Object* o : ar.CreatedObjects()) delete o;
    state.ResumeTiming();
  }
  setRate(state, data.size());
}

void BM_Memcpy(benchmark::State& state) {
  Topology t(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> data = storeAll(t);
  std::vector<std::uint8_t> copy(data.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  setRate(state, data.size());
}

}  // namespace

BENCHMARK(BM_ArchiveWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveWriteReusedFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
