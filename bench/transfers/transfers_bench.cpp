// The SNAT-by-DSCP file of 1,000 Halvex devices of 64 rules each, built and written, beside a plain
// write of the file's 524,004 bytes; and the record lists of the software runs over 100, 1,000 and
// 5,000 ZEPH devices, beside the model's plain walk of the same devices. Both pairs in one run.
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "bench_main.h"
#include "model/osmaldevice.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "platform/patchwell/dialogs.h"
#include "views/devicetransfers.h"
#include "views/viewids.h"

namespace {

// Falls back to /tmp when TMPDIR is unset; a TMPDIR of /var/tmp gives
// /var/tmp/nbx-bench-plain.bin. The directory must already exist, as it is not created here.
std::string TempPath(const char* name) { return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name; }

// The devices vector owns the objects; selected holds the same pointers in the same order, so it
// is valid only while this world lives.
struct SnatWorld {
  std::vector<std::unique_ptr<COsmalDevice>> devices;
  std::vector<COsmalDevice*> selected;
  SnatWorld() {
    for (int d = 0; d < 1000; ++d) {
      auto* h = new COsmalDevice(0);
      h->SetIpsecAddress(0x0A000000u + static_cast<std::uint32_t>(d));
      CSNATByDSCPDeviceConfiguration::RuleList rules;
      for (int r = 0; r < 64; ++r) rules.emplace_back(0xC0A80000u + static_cast<std::uint32_t>(r), r);
      auto* conf = new CSNATByDSCPDeviceConfiguration(h, "c", "", &rules);
      h->GetSNATByDSCPConfigurations().push_back(conf);
      h->SetActiveSNATByDSCPConfiguration(conf);
      devices.emplace_back(h);
      selected.push_back(h);
    }
  }
};

// The world is built before the loop and the file removed after it, so neither is timed. Every
// pass writes to the same path.
void BM_SnatFile(benchmark::State& state) {
  SnatWorld world;
  const std::string path = TempPath("nbx-bench-SNATByDSCP.cfg");
  for (auto _ : state)
    if (WriteSnatByDscpFile(path, world.selected) != 0) state.SkipWithError("the table was not written");
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainFileWrite(benchmark::State& state) {
  const std::string bytes(524004, 'Z');
  const std::string path = TempPath("nbx-bench-plain.bin");
  for (auto _ : state) {
    // The stream is scoped to the pass, so its destructor flushes and closes the file within the
    // measured time.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}

// ZEPH2 devices with base-key handles, a slot and a serial number, installed.
struct DeviceWorld {
  explicit DeviceWorld(int n) {
    SetMainCryptoSessionIndex(0);
    for (int i = 0; i < n; ++i) {
      auto* z = new CZephDevice;
      z->SetName("zeph" + std::to_string(i));
      z->SetDeviceModel(ModelZeph2);
      z->SetAdminAddress(0x0B000000u + static_cast<std::uint32_t>(i));
      // The two handle ranges stay apart at the largest size: 5,000 devices use 100 to 5099 and
      // 100000 to 104999.
      z->SetBaseKeys(CCryptoKey(100 + i), CCryptoKey(100000 + i));
      z->SetSlotNumber(0);
      z->SetSerialNumber("SN" + std::to_string(i));
      z->SetInstalled(1);
      z->SetDisplayed(1);
      GetZephDeviceList()->push_back(z);
    }
  }
  // Empties the shared device list before deleting, so it never holds a dead pointer and the next
  // benchmark starts from no devices.
  ~DeviceWorld() {
    std::vector<CZephDevice*> all(GetZephDeviceList()->begin(), GetZephDeviceList()->end());
    GetZephDeviceList()->clear();
    for (CZephDevice* z : all) delete z;
  }
};

void BM_SoftwareRecords(benchmark::State& state) {
  DeviceWorld world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Fresh lists on each pass keep the records of one pass out of the next.
    std::list<CDeviceInstallInfo*> installs;
    std::list<CDeviceApplyInfo*> applies;
    if (BuildSoftwareRecords(ID_VIEW_DOWNLOAD_ZEPHS_SOFTWARE, installs, applies) !=
        static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("not every device has its record");
    for (CDeviceInstallInfo* r : installs) delete r;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainDeviceWalk(benchmark::State& state) {
  DeviceWorld world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t n = 0;
    // Adds up the serial number lengths of installed devices; for 100 devices, SN0 to SN99, that
    // is 10 * 3 + 90 * 4 = 390.
    for (CZephDevice* z : *GetZephDeviceList()) n += z->IsInstalled() ? z->GetSerialNumber().size() : 0;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Pairs the benchmarks during static initialization; the bool exists only to run the lambda. The
// sizes must match the Arg values registered below, since Arg(100) yields the name
// BM_SoftwareRecords/100.
const bool kPeers = [] {
  nbx::bench::comparePeer("BM_SnatFile", "BM_PlainFileWrite");
  for (const char* n : {"100", "1000", "5000"})
    nbx::bench::comparePeer(std::string("BM_SoftwareRecords/") + n, std::string("BM_PlainDeviceWalk/") + n);
  return true;
}();

}  // namespace

BENCHMARK(BM_SnatFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftwareRecords)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDeviceWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

