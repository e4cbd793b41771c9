// Network scripts, then security-policy scripts of their topology, of 100, 1,000 and 5,000 devices (four hosts each, a third behind another device,
// client groups and clients, a route per device) read and checked, applied into an empty
// configuration (keys on a software token on tmpfs) and written again, beside libxml2's SAX parse
// with empty handlers and a bare xmlTextWriter of the same file, in the same run. The devices' key
// and hosts' key creation on the card is measured apart, as the card's share of the apply.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "bench_util.h"
#include "card_test_util.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/reader.h"
#include "scripts/writer.h"
#include "script_topology.h"

using namespace bench_scripts;

namespace {

void BM_ReadCheckApplyWrite(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  const std::string script = networkScript(devices);
  const std::string path = card.home.path("again.xml"), barePath = card.home.path("bare.xml");
  CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
  ScriptCycleTimes times;
  double cardShare = 0;
  for (auto _ : state) {
    ViewRoots roots;
    if (const char* error = RunNetworkCycle(script, path, barePath, times)) {
      state.SkipWithError(error);
      return;
    }
    // The card's share: the same devices' keys made directly by the model.
    {
      ViewRoots keys;
      const auto t = Clock::now();
      for (int d = 0; d < devices; ++d) {
        const std::uint32_t net = 0x0B000000u | (static_cast<std::uint32_t>(d) << 8);
        CZephDevice* z = CZephDevice::Create("key" + std::to_string(d), 3, net | 1, 0xFFFFFF80, net | 129, 0xFFFFFF80,
                                             net | 129, 0xFFFFFF80, net | 130, 0xFFFFFF80, net | 130, 0xFFFFFF80,
                                             net | 130, 0xFFFFFF80, 0x0A0000FE, 0, 2);
        if (!z) continue;
        CXelTreeItem* item = keys.topology->AddChild(z);
        for (std::uint32_t h = 0; h < 4; ++h)
          if (CVpnSystem* host = CVpnSystem::Create("keyhost" + std::to_string(d) + "_" + std::to_string(h),
                                                    0xAC000000u | (static_cast<std::uint32_t>(d) << 8) | (10 + h),
                                                    0xFFFFFFFF, 7))
            item->AddChild(host);
      }
      cardShare += ms(Clock::now() - t);
    }
  }
  times.report(state, script.size());
  state.counters["card_ms"] = cardShare / static_cast<double>(state.iterations());
}

void BM_SecurityReadCheckApplyWrite(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  const std::string network = networkScript(devices);
  const std::string script = securityScript(devices, 1000);
  const std::string path = card.home.path("security.xml"), barePath = card.home.path("bare.xml");
  CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
  ScriptCycleTimes times;
  for (auto _ : state) {
    ViewRoots roots;
    // The topology, not measured.
    state.PauseTiming();
    ClearRegistry(1, true);
    SetExpectedConfigurationType("network");
    if (ReadConfigurationScriptText(network) != SCRIPT_S_OK) {
      state.SkipWithError("network script refused");
      return;
    }
    SetApplyConfigurationType("network");
    if (!ApplyDescriptors(1, true)) {
      state.SkipWithError("network apply refused");
      return;
    }
    state.ResumeTiming();
    auto t = Clock::now();
    SetExpectedConfigurationType("security_policy");
    if (ReadConfigurationScriptText(script) != SCRIPT_S_OK) {
      state.SkipWithError("security script refused");
      return;
    }
    times.read += ms(Clock::now() - t);
    t = Clock::now();
    SetApplyConfigurationType("security_policy");
    if (!ApplyDescriptors(1, false)) {
      state.SkipWithError("security apply refused");
      return;
    }
    times.apply += ms(Clock::now() - t);
    t = Clock::now();
    CXConfWriterSecurity::Create(path)->StartDocument();
    for (const auto& d : GetSecuritySideList(1)) d->WriteToScript();
    GetSecurityScriptWriter()->EndDocument();
    delete GetSecurityScriptWriter();
    times.write += ms(Clock::now() - t);
    ClearRegistry(1, true);
    times.sax += saxEmpty(script);
    times.bare += bareWriter(script, barePath, "security_policy");
  }
  times.report(state, script.size());
}

}  // namespace

BENCHMARK(BM_SecurityReadCheckApplyWrite)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCheckApplyWrite)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
