// Records per second written to a log file by 1 and 4 threads, beside write(2) of the same bytes
// (one write per record to a file opened for appending, cut back at the same size cap).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "dravit/dravit.h"
#include "dravit_detail.h"

namespace {

constexpr unsigned long kCap = 1048576;  // the library's default size cap
const char* kBody = "request to 10.1.2.3 failed: no answer after 3 attempts (timeout 5 s)";

// A private home for the logs, removed at exit.
struct BenchHome {
  std::string root;
  BenchHome() {
    char tmpl[] = "/tmp/dravit-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("NBX_HOME", (root + "/home").c_str(), 1);
    ::setenv("NBX_SETTINGS", (root + "/settings").c_str(), 1);
  }
  ~BenchHome() { std::filesystem::remove_all(root); }
};
BenchHome& benchHome() {
  static BenchHome h;
  return h;
}

void writeRecord(int line) {
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, "BENCH", DRAVIT_ERROR, nullptr, "dravit_bench", line, __TIMESTAMP__, __DATE__ " " __TIME__,
                      &streams, nullptr);
  for (std::ostream** s = streams; *s; ++s) {
    CKOutMargin m(*s, -1);
    **s << kBody;
  }
  Dravit__RecordEnd(0, streams);
}

// The bytes of one record as the library writes it.
const std::string& sampleRecord() {
  static const std::string text = [] {
    benchHome();
    writeRecord(1);
    std::ifstream in(dravit::detail::LogPath(dravit::detail::ModuleName(nullptr)));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return text;
}

void BM_DravitRecord(benchmark::State& state) {
  benchHome();
  static CDravitSeverity scope("BENCH");
  for (auto _ : state) writeRecord(static_cast<int>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sampleRecord().size()));
}

struct RawFile {
  int fd = -1;
  std::atomic<unsigned long> size{0};
  std::mutex cut;
};
RawFile& rawFile() {
  static RawFile* f = [] {
    auto* r = new RawFile;
    std::string path = benchHome().root + "/raw.log";
    r->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    return r;
  }();
  return *f;
}

void BM_Write2(benchmark::State& state) {
  const std::string& rec = sampleRecord();
  RawFile& f = rawFile();
  for (auto _ : state) {
    if (::write(f.fd, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size())) state.SkipWithError("write");
    if (f.size.fetch_add(rec.size()) + rec.size() > kCap) {
      std::lock_guard<std::mutex> lock(f.cut);
      if (f.size.load() > kCap) {
        ::ftruncate(f.fd, 0);
        f.size = 0;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rec.size()));
}

BENCHMARK(BM_DravitRecord)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Write2)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
