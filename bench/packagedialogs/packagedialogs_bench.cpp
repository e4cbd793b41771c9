// The package dialogs over large stores and topologies, in one run: the management dialog opened on
// 200 packages of 20 tunnels (store and parameter files loaded, rows filled) beside the bare store
// load, and the updater opened on 1,000 and 5,000 Halvex devices beside a plain list widget filled
// with the same names. Prints each ratio to its peer.
#include <benchmark/benchmark.h>

#include <QListWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/quendalapp.h"
#include "bench_main.h"
#include "certificates/dialogs/packagemanagementdialog.h"
#include "certificates/dialogs/packageupdaterdialog.h"
#include "certificates/packages.h"
#include "model/osmaldevice.h"
#include "platform/base/paths.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

namespace {

using Clock = std::chrono::steady_clock;
// The result names "load/200" and "management/200" spell out the package count, so they have to
// change together with it.
constexpr int kPackages = 200, kTunnels = 20;

// Everything the benchmarks share. The order of the members matters: the temporary home comes
// first, and the presenter is in place before the application and the devices are made.
// Destruction runs the other way, devices first.
struct World {
  nbx::test::TempHome home{true};
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  CQuendalApp app;
  std::vector<std::unique_ptr<COsmalDevice>> devices;

  World() {
    // Both folders must exist before the parameter files and the store are written below.
    nbx::paths::makeDirs(GetUserObjectsDirectory());
    nbx::paths::makeDirs(GetUserPackagesDirectory());
    VPNInformationList tunnels;
    for (int t = 0; t < kTunnels; ++t) {
      VPNInformation r;
      r.SetRemoteDeviceAddress(0xC0A80000u + static_cast<std::uint32_t>(t));
      r.SetRemoteIkeId("CN=peer" + std::to_string(t));
      r.SetIkeLifetime(3600);
      r.SetIkeEncryption(IpsecAlgorithm(kIpsecAes256Gcm));
      r.SetIkeDhGroup(IpsecAlgorithm(kIpsecEcp256));
      r.SetIkePrf(IpsecAlgorithm(kIpsecPrfSha256));
      r.SetCertificateAuthentication(1);
      r.SetCertificateAlgorithm(IpsecAlgorithm(kIpsecEcdsa));
      r.SetEspLifetime(3600);
      r.SetEspEncryption(IpsecAlgorithm(kIpsecAes256Gcm));
      r.SetEspDhGroup(IpsecAlgorithm(kIpsecEcp256));
      r.SetEspEsn(IpsecAlgorithm(kIpsecEsn));
      tunnels.push_back(r);
    }
    PackageList list;
    for (int p = 0; p < kPackages; ++p) {
      const std::string name = "package" + std::to_string(p);
      auto package = std::make_shared<Package>(nullptr, PackageArchivePath(name), PackageParamsPath(name), name, "",
                                               0x0A000001, "CN=local", &tunnels);
      // Each package gets its own parameter file before the store listing them all is saved.
      // Results are not checked here; a store that loads with fewer packages stops the benchmarks
      // instead.
      WritePackageParameterFile("", package.get());
      list.push_back(package);
    }
    SavePackageStore(list);
    // Made once for the largest size. Smaller sizes take the first devices of this list.
    for (int d = 0; d < 5000; ++d) {
      auto device = std::make_unique<COsmalDevice>(2);
      device->SetName("halvex" + std::to_string(d));
      devices.push_back(std::move(device));
    }
  }
};
// Built on the first call, which takes long, so each benchmark has to reach it before its timing
// starts, either directly or through First().
World& world() {
  static World w;
  return w;
}

// Gives the dialog a fixed set of candidate devices, so the number of entries is exactly the size
// being measured.
class BenchUpdater : public PackageUpdaterDialog {
 public:
  // The vector of pointers is copied for each dialog, and that copy falls within the timed part.
  explicit BenchUpdater(std::vector<COsmalDevice*> d) : m_devices(std::move(d)) {}

 protected:
  std::vector<COsmalDevice*> CandidateDevices() const override { return m_devices; }

 private:
  std::vector<COsmalDevice*> m_devices;
};

// Times body with a local clock and records it under the given name. The items are those of one
// iteration, multiplied here by the iteration count: 200 packages over 10 iterations make 2,000.
void time(benchmark::State& state, const std::string& name, double items, const std::function<void()>& body) {
  double seconds = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    body();
    seconds += std::chrono::duration<double>(Clock::now() - t).count();
  }
  nbx::bench::recordRate(name, state, items * static_cast<double>(state.iterations()), seconds);
}

void BM_LoadPackageStore(benchmark::State& state) {
  world();
  time(state, "load/200", kPackages, [] {
    PackageList list;
    // A short or failed load would look fast, so the run is aborted and no time is recorded.
    if (!LoadPackageStore(list, 0) || list.size() != kPackages) std::abort();
    benchmark::DoNotOptimize(list.data());
  });
}

void BM_ManagementOpen(benchmark::State& state) {
  world();
  // Constructing, creating and destroying the dialog are all timed. The row count check makes sure
  // that every package was filled in.
  time(state, "management/200", kPackages, [] {
    PackageManagementDialog d(nullptr);
    d.Create(nullptr);
    if (d.ListControl()->GetItemCount() != kPackages) std::abort();
  });
}

// Borrowed pointers to the first devices, in creation order. The count must not exceed the 5,000
// that World makes, as the index is not checked.
std::vector<COsmalDevice*> First(int count) {
  std::vector<COsmalDevice*> out;
  for (int i = 0; i < count; ++i) out.push_back(world().devices[static_cast<std::size_t>(i)].get());
  return out;
}

void BM_UpdaterOpen(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // Taken before time() is called, so that building the World is not measured.
  const std::vector<COsmalDevice*> devices = First(count);
  time(state, "updater/" + std::to_string(count), count, [&] {
    BenchUpdater d(devices);
    d.Create(nullptr);
    if (d.Available()->count() != count) std::abort();
  });
}

void BM_PlainList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<COsmalDevice*> devices = First(count);
  time(state, "plainlist/" + std::to_string(count), count, [&] {
    QListWidget list;
    for (COsmalDevice* d : devices) {
      // Constructing the item with the list as parent adds it and hands over ownership, so the
      // list's destructor frees the items, also within the timed part.
      auto* item = new QListWidgetItem(QString::fromUtf8(d->GetName()), &list);
      // Each entry carries its device pointer as an integer, so the plain list stores a pointer
      // per row besides the name.
      item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(d)));
    }
    benchmark::DoNotOptimize(list.count());
  });
}

// Registered during static initialization. Each name must equal the one passed to time(),
// including the size after the slash.
const bool kPeers = [] {
  nbx::bench::comparePeer("management/200", "load/200");
  for (const char* n : {"1000", "5000"}) nbx::bench::comparePeer(std::string("updater/") + n, std::string("plainlist/") + n);
  return true;
}();

}  // namespace

BENCHMARK(BM_LoadPackageStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagementOpen)->Unit(benchmark::kMillisecond);
// These sizes must agree with the ones in kPeers and stay within the 5,000 devices of World.
BENCHMARK(BM_PlainList)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdaterOpen)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
