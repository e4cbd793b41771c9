// A CA certificate store of 5,000 records loaded and saved, beside a plain read and write of the
// same bytes; and a device's table answer of 255 rows decoded, beside a plain copy of its values.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "bench_main.h"
#include "certificates/devicetables.h"
#include "certificates/stores.h"
#include "platform/base/paths.h"

namespace fs = std::filesystem;
using namespace nbx::certificates;

namespace {

// Setup creates a fresh temporary folder, keeps its name here and points the application's
// environment at it before the store directories are made; teardown removes the whole tree. The
// benchmarks come in two pairs, each setting a certificates call beside a bare loop over the same
// data. Records feeds the store pair and TableAnswer the table pair, and both sides of a pair
// report the same number of items, so their rates compare directly.
std::string g_folder;

CACertificateList Records(int n) {
  CACertificateList list;
  for (int i = 0; i < n; ++i) {
    const std::string name = "cert-" + std::to_string(i);
    list.push_back(std::make_unique<CACertificate>(GetStoredFilePath(StoreKind::CaCertificates, name), name,
                                                   "comments of " + name, "/C=FR/O=Org/CN=CA " + name, "0A0B",
                                                   "/C=FR/O=Org/CN=" + name, "01/01/2026", "01/01/2036",
                                                   std::string(40, 'a'), std::string(64, 'b')));
  }
  return list;
}

void BM_StoreSaveLoad(benchmark::State& state) {
  const CACertificateList list = Records(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (SaveCaCertificateStore(list, 0) != 1) state.SkipWithError("not saved");
    // A new list for each pass, so the size check counts only what this load brought back.
    // SkipWithError marks the run as failed but does not leave the loop.
    CACertificateList back;
    if (LoadCaCertificateStore(back, 0) != 1 || back.size() != list.size()) state.SkipWithError("not loaded");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainWriteRead(benchmark::State& state) {
  const CACertificateList list = Records(static_cast<int>(state.range(0)));
  // Saved once, before the timed loop, only to obtain the exact bytes that the plain write
  // repeats.
  SaveCaCertificateStore(list, 0);
  std::ifstream in(StoreFilePath(StoreKind::CaCertificates), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = g_folder + "/plain.bin";
  for (auto _ : state) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line opens it for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ifstream back(path, std::ios::binary);
    std::string read((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::vector<CBuffer> TableAnswer(unsigned rows) {
  // A date value is 28 bytes: 16 zero bytes, then three 32-bit numbers, high byte first. 130
  // becomes 00 00 00 82 in hexadecimal.
  std::string date(16, '\0');
  for (int v : {31, 11, 130})
    for (int shift = 24; shift >= 0; shift -= 8) date += static_cast<char>((v >> shift) & 0xFF);
  std::vector<CBuffer> values;
  // Eight values per row, laid end to end, so 255 rows give 2,040 buffers. Only the last value
  // differs from row to row.
  for (unsigned i = 0; i < rows; ++i)
    for (const std::string& v : {std::string("CN=CA,O=Org,C=FR"), std::string("CN=leaf,O=Org,C=FR"),
                                 std::string(40, 'A'), std::string(40, 'B'), std::string("0A0B"), date, date,
                                 "id-" + std::to_string(i)})
      values.emplace_back(v.data(), v.size());
  return values;
}

void BM_TableDecode(benchmark::State& state) {
  const std::vector<CBuffer> values = TableAnswer(kMaxDeviceTableRows);
  std::vector<DeviceTableRow> rows;
  for (auto _ : state)
    if (!DecodeTableRows(DeviceTable::CaCertificates, values, kMaxDeviceTableRows, rows)) state.SkipWithError("bad");
  state.SetItemsProcessed(state.iterations() * kMaxDeviceTableRows);
}

void BM_PlainValueCopy(benchmark::State& state) {
  const std::vector<CBuffer> values = TableAnswer(kMaxDeviceTableRows);
  for (auto _ : state) {
    std::vector<std::string> copy;
    // Reserving first keeps regrowth of the vector out of the measure, leaving one allocation for
    // the vector and one string built per value.
    copy.reserve(values.size());
    for (const CBuffer& v : values) copy.emplace_back(reinterpret_cast<const char*>(v.Data()), v.Size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * kMaxDeviceTableRows);
}

}  // namespace

BENCHMARK(BM_StoreSaveLoad)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteRead)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainValueCopy)->Unit(benchmark::kMicrosecond);

namespace nbx::bench {
int setUp(int&, char**) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char name[] = "/tmp/nbx-certificates-bench-XXXXXX";
  if (!::mkdtemp(name)) return 1;
  g_folder = name;
  ::setenv("NBX_APPDATA", g_folder.c_str(), 1);
  ::setenv("NBX_HOME", (g_folder + "/home").c_str(), 1);
  for (const std::string& d : {GetUserObjectsDirectory(), GetUserCaCertificatesDirectory()})
    if (!nbx::paths::makeDirs(d)) return 1;
  return -1;
}
void tearDown() {
  std::error_code ec;
  fs::remove_all(g_folder, ec);
}
void afterRatios() {}
}  // namespace nbx::bench
