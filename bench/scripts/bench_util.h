#pragma once
// What the scripts' benches share: the clock and libxml2's baselines (xml_baselines.h) and a slot 0
// card with its manager key.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "scripts/engine.h"
#include "scripts/reader.h"
#include "scripts/writer.h"
#include "xml_baselines.h"

namespace bench_scripts {

// A temporary home and the slot 0 card of a software token, the manager key on it.
struct Card {
  nbx::test::TempHome home{true};
  ModelState state;
  nbx::test::Token token;
  std::unique_ptr<CCryptoSession> session;
  bool ok = false;
  Card() {
    if (!model_test::OpenSlotZeroCard(token, session)) return;
    state.host.setSlotManagerKey(0, model_test::MakeTestKnbx(*session).GetHandle());
    ok = true;
  }
  ~Card() {
    state.host.setSlotManagerKey(0, 0);
    model_test::CloseCard(session);
  }
};

// Milliseconds of each step of a script's cycles (read and check, apply, write back, and the two
// baselines), summed over the cycles.
struct ScriptCycleTimes {
  double read = 0, apply = 0, write = 0, sax = 0, bare = 0;
  void report(benchmark::State& state, std::size_t scriptBytes) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["read_check_ms"] = read / n;
    state.counters["apply_ms"] = apply / n;
    state.counters["write_ms"] = write / n;
    state.counters["sax_empty_ms"] = sax / n;
    state.counters["bare_writer_ms"] = bare / n;
    state.counters["bytes"] = static_cast<double>(scriptBytes);
  }
};

// A network script read and checked, applied, and written back to `path`, then its two libxml2
// baselines; the registry is left empty. Gives what went wrong, or null.
inline const char* RunNetworkCycle(const std::string& script, const std::string& path, const std::string& barePath,
                                   ScriptCycleTimes& times) {
  ClearRegistry(1, true);
  auto t = Clock::now();
  SetExpectedConfigurationType("network");
  if (ReadConfigurationScriptText(script) != SCRIPT_S_OK) return "script refused";
  times.read += ms(Clock::now() - t);
  t = Clock::now();
  SetApplyConfigurationType("network");
  if (!ApplyDescriptors(1, false)) return "apply refused";
  times.apply += ms(Clock::now() - t);
  t = Clock::now();
  CXConfWriterNetwork::Create(path)->StartDocument();
  for (const auto& d : GetNetworkSideList(1)) d->WriteToScript();
  GetNetworkScriptWriter()->EndDocument();
  delete GetNetworkScriptWriter();
  times.write += ms(Clock::now() - t);
  ClearRegistry(1, true);
  times.sax += saxEmpty(script);
  times.bare += bareWriter(script, barePath);
  return nullptr;
}

}  // namespace bench_scripts
