// The ZOD key CD-ROM installation of 1,000, 10,000 and 50,000 key files into the pools of an LKC4
// card (each file replaced under the ZOD keys lock, the pools' status read at the end) beside a
// plain copy of the same files; the installation history's check and append with 5,000 entries.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/accessors.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "bench_main.h"
#include "kelvet/pkcscontext.h"
#include "keys/installed.h"
#include "keys/keymedia.h"
#include "platform/base/paths.h"
#include "platform/testing/card_session.h"
#include "platform/win/win.h"

namespace {

namespace fs = std::filesystem;

// Times the installation of key files and the work on the installation history, with a plain file
// copy as the yardstick. The benchmarks share one Environment, which opens the card, builds the
// application object around its session and creates the key directories before anything is
// installed. Source folders are generated per size outside the timed loops, and both the
// installation and the copy read the same ones. The history benchmarks write their own history
// file first.
const char* const kPrefixes[] = {"AES_S", "AES", "DES3_S", "DES3_", "GEN_SEC16_S", "GEN_SEC16_", "GEN_SEC32_S", "GEN_SEC32_"};

struct Environment {
  nbx::test::CardSession card{true};
  std::unique_ptr<CQuendalApp> app;

  Environment() {
    if (!card.open(kLkc4ModuleName, {"NBX"})) std::abort();
    app = std::make_unique<CQuendalApp>();
    app->m_pZodMutex = new CMutex;
    // The deleter does nothing because card.session keeps ownership; the application only borrows
    // the session.
    app->m_pQorvSession.reset(card.session.get(), [](CCryptoSession*) {});
    app->m_nCryptoSlotCount = 1;
    if (!CreateZodKeysDirectories()) std::abort();
  }
  ~Environment() {
    app->m_pQorvSession.reset();
    card.close();
    app.reset();
  }
  // A KEYS folder of `n` 64-byte key files spread over the eight pools, made on first use.
  std::string cdrom(int n) {
    const std::string folder = card.home.path("cd" + std::to_string(n) + "/KEYS");
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder);
    const std::string bytes(64, 'k');
    for (int i = 0; i < n; ++i) {
      char name[32];
      // For i = 10 the prefix is kPrefixes[2], giving DES3_S000010. The number keeps names unique
      // within a folder, and a larger folder repeats all the names of a smaller one.
      std::snprintf(name, sizeof name, "%s%06d", kPrefixes[i % 8], i);
      std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }
    return folder;
  }
};

Environment& env() {
  // Built by the first benchmark that asks and kept until the process ends, so folders made for
  // one size are still there for the next.
  static Environment* e = new Environment;
  return *e;
}

void BM_InstallZodCdrom(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string source = env().cdrom(n);
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    const SZodInstallResult r = InstallZodKeys(source, GetZodKeysDirectory(), "ZOD BENCH", cancel);
    if (!r.completed || r.notCopied) state.SkipWithError("installation incomplete");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InstallZodCdrom)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string source = env().cdrom(n), destination = env().card.home.path("plain");
  for (auto _ : state) {
    // copy_file fails on an existing target, so the folder is emptied first. This is inside the
    // timed loop: removing the copies of an earlier size counts in the figure.
    fs::remove_all(destination);
    fs::create_directories(destination);
    for (const auto& entry : fs::directory_iterator(source))
      fs::copy_file(entry.path(), destination / entry.path().filename());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainCopy)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A history of `n` entries, the one looked for not among them (the whole file scanned).
void WriteHistory(int n) {
  const std::string path = GetZodInstallHistoryPath();
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path);
  for (int i = 0; i < n; ++i) out << "ZOD CDROM " << i << " %%installDate%% 2026/12/18 03:00\n";
}

void BM_CheckZodInstallHistory(benchmark::State& state) {
  // Called for its effect alone: the application object and the card's home exist before the
  // history path is asked for.
  env();
  WriteHistory(static_cast<int>(state.range(0)));
  std::string date;
  for (auto _ : state)
    if (CheckZodInstallHistory("ZOD CDROM absent", date) != 1) state.SkipWithError("history not read");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckZodInstallHistory)->Arg(5000);

void BM_AddZodInstallHistoryEntry(benchmark::State& state) {
  env();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The history is rewritten with the clock stopped, so that each append meets exactly n entries
    // and not the one added by the iteration before.
    state.PauseTiming();
    WriteHistory(n);
    state.ResumeTiming();
    std::string date;
    if (!AddZodInstallHistoryEntry("ZOD CDROM new", date)) state.SkipWithError("entry not written");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddZodInstallHistoryEntry)->Arg(5000);

// Initialised before main runs, so the pairs are registered before the ratios are printed. The
// chain goes on only while comparePeer returns true. Iterations(1) adds "/iterations:1" to the
// reported names, so it must be part of the names here.
const bool kPeers = nbx::bench::comparePeer("BM_InstallZodCdrom/1000/iterations:1", "BM_PlainCopy/1000/iterations:1") &&
                    nbx::bench::comparePeer("BM_InstallZodCdrom/10000/iterations:1", "BM_PlainCopy/10000/iterations:1") &&
                    nbx::bench::comparePeer("BM_InstallZodCdrom/50000/iterations:1", "BM_PlainCopy/50000/iterations:1");

}  // namespace

namespace nbx::bench {
// Replaces the weak empty version in the bench main, which calls it after printing the ratios.
void afterRatios() {
  const char* const sizes[] = {"1000/iterations:1", "10000/iterations:1", "50000/iterations:1"};
  printGrowth({"BM_InstallZodCdrom/", "BM_PlainCopy/"}, sizes, 22);
}
}  // namespace nbx::bench
