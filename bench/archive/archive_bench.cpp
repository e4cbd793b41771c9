// Archive write and read of many small objects with texts and references, in MB/s, beside a
// minimal serializer written here for exactly these objects (the same bytes, no class records to
// look up, no checks beyond the input's end) and a plain memcpy of the same bytes (the limit).
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include "bench_ratio.h"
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

// One heap setting for every peer: large blocks from the heap rather than fresh mappings, and freed
// memory kept rather than given back. Otherwise each run's figures depend on where glibc's adaptive
// mmap threshold and heap trim happen to stand (a fresh mapping costs a page fault per page), which
// swings a peer's rate by several times from run to run and measures the allocator, not the code.
const bool kHeapSettings = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// This thread's processor time: the figures stay those of the code on a machine others load.
struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<rep>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
};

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

// Each timed step is a function of its own, so that an instruction count can be taken of it alone
// (valgrind --tool=callgrind --toggle-collect='*WriteOnce*').
[[gnu::noinline]] void archiveWriteOnce(const Topology& t, std::size_t sizeHint) {
  nbx::archive::MemoryFile file(1024, sizeHint);
  Archive ar(file, Archive::store);
  writeAll(ar, t);
  ar.Close();
  benchmark::DoNotOptimize(file.Data());
}

// Into a fresh memory file each time; with `hinted`, one told the size to expect (the size of the
// last save).
void archiveWrite(benchmark::State& state, bool hinted) {
  Topology t(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = storeAll(t).size();
  auto start = CpuClock::now();
  for (auto _ : state) archiveWriteOnce(t, hinted ? bytes : 0);
  double seconds = std::chrono::duration<double>(CpuClock::now() - start).count();
  nbx::bench::recordRate((hinted ? "archive write, size hint/" : "archive write/") + std::to_string(state.range(0)),
                         state, static_cast<double>(bytes) * static_cast<double>(state.iterations()), seconds);
  setRate(state, bytes);
}

void BM_ArchiveWrite(benchmark::State& state) { archiveWrite(state, false); }
void BM_ArchiveWriteSizeHint(benchmark::State& state) { archiveWrite(state, true); }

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

// Reads the stored topology with `readOnce` (which answers the objects it made) each iteration;
// deleting them is not timed. Records the rate under `name`.
template <class F>
void readBench(benchmark::State& state, const char* name, F readOnce) {
  Topology t(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> data = storeAll(t);
  double paused = 0;
  auto start = CpuClock::now();
  for (auto _ : state) {
    std::vector<Object*> made = readOnce(data);
    benchmark::DoNotOptimize(made.data());
    auto p = CpuClock::now();
    state.PauseTiming();
    for (Object* o : made) delete o;
    state.ResumeTiming();
    paused += std::chrono::duration<double>(CpuClock::now() - p).count();
  }
  double seconds = std::chrono::duration<double>(CpuClock::now() - start).count() - paused;
  nbx::bench::recordRate(name + std::string("/") + std::to_string(state.range(0)), state,
                         static_cast<double>(data.size()) * static_cast<double>(state.iterations()), seconds);
  setRate(state, data.size());
}

[[gnu::noinline]] std::vector<Object*> archiveReadOnce(const std::vector<std::uint8_t>& data) {
  nbx::archive::MemoryFile file(data.data(), data.size());
  Archive ar(file, Archive::load);
  ar.SerializeClass(nbx::archive::classOf<CBenchDocument>());
  std::uint32_t version;
  ar >> version;
  std::vector<CBenchItem*> items;
  nbx::archive::ReadObjectList<CBenchItem>(ar, items);
  return ar.CreatedObjects();
}

void BM_ArchiveRead(benchmark::State& state) { readBench(state, "archive read", archiveReadOnce); }

// ---- The minimal serializer: the archive's bytes for these objects, written and read by hand ----

class Minimal {
 public:
  static void write(std::vector<std::uint8_t>& out, const Topology& t) {
    out.clear();
    Minimal w(out);
    w.word(0xFFFF);
    w.word(1);
    w.name("CBenchDocument");
    w.dword(58);
    w.count(t.items.size());
    std::unordered_map<const CBenchItem*, std::uint32_t> index;
    index.reserve(t.items.size());
    std::uint32_t next = 3;  // 1 the document's class, 2 the items' class
    bool first = true;
    for (const auto& item : t.items) {
      if (first) {
        w.word(0xFFFF);
        w.word(1);
        w.name("CBenchItem");
        first = false;
      } else {
        w.word(0x8002);
      }
      index[item.get()] = next++;
      w.text(item->name);
      w.text(item->comments);
      w.dword(static_cast<std::uint32_t>(item->id));
      w.ref(item->parent ? index.at(item->parent) : 0);
      w.ref(item->peer ? index.at(item->peer) : 0);
    }
  }

  // The objects of `in`; empty when it is not what write gives.
  static std::vector<Object*> read(const std::vector<std::uint8_t>& in) {
    Reader r{in.data(), in.data() + in.size()};
    std::vector<Object*> items;
    std::vector<CBenchItem*> byIndex(3, nullptr);
    if (r.word() != 0xFFFF) return items;
    r.skip(2);
    r.skip(r.word());
    r.skip(4);
    std::uint32_t n = r.word();
    if (n == 0xFFFF) n = r.dword();
    items.reserve(n);
    byIndex.reserve(n + 3);
    for (std::uint32_t i = 0; i < n && r.ok; ++i) {
      std::uint16_t tag = r.word();
      if (tag == 0xFFFF) {
        r.skip(2);
        r.skip(r.word());
      }
      auto* item = new CBenchItem;
      byIndex.push_back(item);
      items.push_back(item);
      r.text(item->name);
      r.text(item->comments);
      item->id = static_cast<std::int32_t>(r.dword());
      item->parent = r.ref(byIndex);
      item->peer = r.ref(byIndex);
    }
    return items;
  }

 private:
  explicit Minimal(std::vector<std::uint8_t>& out) : out_(out) {}
  std::vector<std::uint8_t>& out_;
  void word(std::uint16_t v) { put(&v, 2); }
  void dword(std::uint32_t v) { put(&v, 4); }
  void put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void name(std::string_view n) {
    word(static_cast<std::uint16_t>(n.size()));
    put(n.data(), n.size());
  }
  void count(std::size_t n) {
    if (n < 0xFFFF) {
      word(static_cast<std::uint16_t>(n));
    } else {
      word(0xFFFF);
      dword(static_cast<std::uint32_t>(n));
    }
  }
  void text(const std::string& s) {  // ASCII texts below 255 bytes
    out_.push_back(static_cast<std::uint8_t>(s.size()));
    put(s.data(), s.size());
  }
  void ref(std::uint32_t i) {
    if (i < 0x7FFF) {
      word(static_cast<std::uint16_t>(i));
    } else {
      word(0x7FFF);
      dword(i);
    }
  }

  struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool ok = true;
    bool has(std::size_t n) {
      ok = ok && static_cast<std::size_t>(end - p) >= n;
      return ok;
    }
    std::uint16_t word() {
      std::uint16_t v = 0;
      if (has(2)) std::memcpy(&v, p, 2), p += 2;
      return v;
    }
    std::uint32_t dword() {
      std::uint32_t v = 0;
      if (has(4)) std::memcpy(&v, p, 4), p += 4;
      return v;
    }
    void skip(std::size_t n) {
      if (has(n)) p += n;
    }
    void text(std::string& s) {
      if (!has(1)) return;
      std::size_t n = *p++;
      if (has(n)) s.assign(reinterpret_cast<const char*>(p), n), p += n;
    }
    CBenchItem* ref(const std::vector<CBenchItem*>& byIndex) {
      std::uint32_t i = word();
      if (i == 0x7FFF) i = dword();
      return i < byIndex.size() ? byIndex[i] : nullptr;
    }
  };
};

using BenchClock = CpuClock;

void recordBytes(const std::string& name, benchmark::State& state, std::size_t bytes, BenchClock::time_point start) {
  double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
  nbx::bench::recordRate(name, state, static_cast<double>(bytes) * static_cast<double>(state.iterations()), seconds);
}

[[gnu::noinline]] std::size_t minimalWriteOnce(const Topology& t) {
  std::vector<std::uint8_t> out;
  Minimal::write(out, t);
  benchmark::DoNotOptimize(out.data());
  return out.size();
}

[[gnu::noinline]] std::vector<Object*> minimalReadOnce(const std::vector<std::uint8_t>& data) {
  return Minimal::read(data);
}

void BM_MinimalWrite(benchmark::State& state) {
  Topology t(static_cast<std::size_t>(state.range(0)));
  std::vector<Object*> back = Minimal::read(storeAll(t));
  std::size_t read = back.size();
  for (Object* o : back) delete o;
  if (read != t.items.size()) {
    state.SkipWithError("the minimal serializer does not read the archive's bytes");
    return;
  }
  std::vector<std::uint8_t> check;
  Minimal::write(check, t);
  if (check != storeAll(t)) {
    state.SkipWithError("the minimal serializer does not write the archive's bytes");
    return;
  }
  std::size_t bytes = 0;
  auto start = BenchClock::now();
  for (auto _ : state) bytes = minimalWriteOnce(t);
  recordBytes("minimal write/" + std::to_string(state.range(0)), state, bytes, start);
  setRate(state, bytes);
}

void BM_MinimalRead(benchmark::State& state) {
  readBench(state, "minimal read", minimalReadOnce);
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
BENCHMARK(BM_ArchiveWriteSizeHint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveWriteReusedFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

const bool kPeers = [] {
  for (const char* n : {"10000", "100000"}) {
    nbx::bench::comparePeer(std::string("archive write/") + n, std::string("minimal write/") + n);
    nbx::bench::comparePeer(std::string("archive write, size hint/") + n, std::string("minimal write/") + n);
    nbx::bench::comparePeer(std::string("archive read/") + n, std::string("minimal read/") + n);
  }
  return true;
}();
