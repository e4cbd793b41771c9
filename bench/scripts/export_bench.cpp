// The export of generated topologies of 100, 1,000 and 5,000 devices (a host behind each, a client
// group per 100 devices, a domain per 100 devices holding them, a VRRP pair per 20 devices) into the
// two scripts, phase by phase (building the commands with their lookups, the engine's ordering
// checks inside it, the writing), and the exported files read back and checked, beside a bare
// xmlTextWriter of the same files and libxml2's SAX parse of them with empty handlers, in the same
// run (the read and its peer in several passes: the first and the best of them). The writer's peak
// memory is the process's peak resident size before and after the export.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench_main.h"
#include "bench_util.h"
#include "card_test_util.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "scripts/engine.h"
#include "scripts/export.h"
#include "scripts/reader.h"

using namespace bench_scripts;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Passes of the read and its peer: NBX_READ_PASSES, 3 unless set.
int readPasses() {
  static const int passes = [] {
    const char* v = std::getenv("NBX_READ_PASSES");
    const int n = v ? std::atoi(v) : 3;
    return n > 0 ? n : 3;
  }();
  return passes;
}

// The figures of one size, printed as ratios after the run.
std::map<int, std::map<std::string, double>>& figures() {
  static std::map<int, std::map<std::string, double>> f;
  return f;
}

void build(ViewRoots& roots, int devices) {
  roots.topology->AddChild(GetRootManager());
  CXelTreeItem* domainItem = nullptr;
  CZephDevice* previous = nullptr;
  for (int d = 0; d < devices; ++d) {
    const std::uint32_t net = 0x0A000000u | (static_cast<std::uint32_t>(d) << 8);
    CZephDevice* z = CZephDevice::Create("zeph" + std::to_string(d), ModelMorl3, net | 1, 0xFFFFFF80, net | 129,
                                         0xFFFFFF80, net | 129, 0xFFFFFF80, net | 130, 0xFFFFFF80, net | 130, 0xFFFFFF80,
                                         net | 130, 0xFFFFFF80, 0, 0, 2);
    if (!z) continue;
    z->SetInstalled(1);
    CXelTreeItem* item = roots.topology->AddChild(z);
    CVpnSystem* host = CVpnSystem::Create("host" + std::to_string(d), 0xAC000000u | (static_cast<std::uint32_t>(d) << 8) | 10,
                                          0xFFFFFFFF, 7);
    if (host) item->AddChild(host);
    if (d % 100 == 0) {
      if (CVpnClientGroup* g = CVpnClientGroup::CreateWithIdentity("group" + std::to_string(d / 100), d / 100 + 1))
        roots.topology->AddChild(g);
      const std::uint32_t number = static_cast<std::uint32_t>(d / 100 + 1);
      CVpnDomain* domain = CVpnDomain::Create("domain" + std::to_string(d / 100), 7, &number);
      domainItem = domain ? roots.domains->AddChild(domain) : nullptr;
    }
    if (domainItem) domainItem->AddChild(z)->AddChild(host);
    if (d % 20 == 1 && previous) {
      for (CZephDevice* m : {previous, z}) {
        m->SetVrrpGroupDevices({previous, z});
        m->SetVrrpVirtualIdA(static_cast<std::uint32_t>(d % 250 + 1));
        m->SetVrrpVirtualAddressA(net | 100);
        m->SetVrrpVirtualMaskA(0xFFFFFF80);
      }
      previous->SetVrrpMaster(1);
    }
    previous = z;
  }
}

void BM_Export(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
  ViewRoots roots;
  modelHost().setViewRoot(RootDomain, roots.domains);
  build(roots, devices);
  const ScriptFilePaths paths{card.home.path("network.xml"), card.home.path("security.xml")};
  auto& f = figures()[devices];
  for (auto _ : state) {
    ClearRegistry(1, true);
    auto t = Clock::now();
    if (!BuildExportDescriptors(1)) {
      state.SkipWithError("export refused");
      return;
    }
    f["build_ms"] = ms(Clock::now() - t);
    ClearRegistry(1, true);
    const long before = peakKb();
    t = Clock::now();
    if (ExportScriptFiles(paths) != 0) {
      state.SkipWithError("export failed");
      return;
    }
    f["export_ms"] = ms(Clock::now() - t);
    f["peak_rss_growth_kb"] = static_cast<double>(peakKb() - before);
    const std::string network = readAll(paths.network), security = readAll(paths.security);
    f["bytes"] = static_cast<double>(network.size() + security.size());
    f["bare_writer_ms"] = bareWriter(network, card.home.path("bare_n.xml"), "network") +
                          bareWriter(security, card.home.path("bare_s.xml"), "security_policy");
    // The first pass of each is the figure; the best of the passes (the read and its peer
    // taken in turn) is the steadier one on a shared machine.
    double bestRead = 0, bestSax = 0;
    for (int pass = 0; pass < readPasses(); ++pass) {
      t = Clock::now();
      SetExpectedConfigurationType("network");
      const long n = ReadConfigurationScript(paths.network);
      SetExpectedConfigurationType("security_policy");
      const long s = ReadConfigurationScript(paths.security);
      const double read = ms(Clock::now() - t);
      if (n != SCRIPT_S_OK || s != SCRIPT_S_OK) {
        const auto m = card.state.presenter.messages();
        state.SkipWithError(("exported scripts refused: " + (m.empty() ? std::string() : m.back().text)).c_str());
        return;
      }
      ClearRegistry(1, true);
      const double sax = saxEmpty(network) + saxEmpty(security);
      if (pass == 0) {
        f["read_check_ms"] = read;
        f["sax_empty_ms"] = sax;
      }
      bestRead = pass == 0 ? read : std::min(bestRead, read);
      bestSax = pass == 0 ? sax : std::min(bestSax, sax);
    }
    f["read_check_best_ms"] = bestRead;
    f["sax_empty_best_ms"] = bestSax;
  }
  for (const auto& [name, value] : f) state.counters[name] = value;
}

}  // namespace

BENCHMARK(BM_Export)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

void nbx::bench::afterRatios() {
  for (const auto& [devices, f] : figures()) {
    auto get = [&](const char* k) {
      auto it = f.find(k);
      return it == f.end() ? 0.0 : it->second;
    };
    if (get("bare_writer_ms") > 0)
      std::printf("ratio %-40s / %-28s = %.3f\n", ("export_ms/" + std::to_string(devices)).c_str(), "bare_writer_ms",
                  get("export_ms") / get("bare_writer_ms"));
    if (get("sax_empty_ms") > 0)
      std::printf("ratio %-40s / %-28s = %.3f\n", ("read_check_ms/" + std::to_string(devices)).c_str(), "sax_empty_ms",
                  get("read_check_ms") / get("sax_empty_ms"));
    if (get("sax_empty_best_ms") > 0 && readPasses() > 1)
      std::printf("ratio %-40s / %-28s = %.3f\n", ("read_check_best_ms/" + std::to_string(devices)).c_str(),
                  "sax_empty_best_ms", get("read_check_best_ms") / get("sax_empty_best_ms"));
  }
  // Growth per tenfold size: close to 10 is linear.
  const auto& all = figures();
  for (const char* phase : {"build_ms", "export_ms", "read_check_ms"})
    for (auto it = all.begin(); it != all.end(); ++it) {
      auto next = std::next(it);
      if (next == all.end()) break;
      const double a = it->second.count(phase) ? it->second.at(phase) : 0, b = next->second.count(phase) ? next->second.at(phase) : 0;
      if (a > 0)
        std::printf("growth %-14s %5d -> %5d devices: x%.2f for x%.1f devices\n", phase, it->first, next->first, b / a,
                    static_cast<double>(next->first) / it->first);
    }
}
