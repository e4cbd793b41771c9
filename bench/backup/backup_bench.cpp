// The manager backup's keys archive with 1,000 and 5,000 keys on a software token in tmpfs: export
// and import beside the module's own save and reload of the same keys and libarchive's packing and
// unpacking of the same bytes, measured in the same run; the check of colliding system key names
// over 1,000 and 10,000 systems without collisions, with how its time grows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/checks.h"
#include "app/quendalapp.h"
#include "bench_main.h"
#include "document/backup.h"
#include "document/backuptar.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/testing/card_session.h"
#include "platform/tools/tools.h"
#include "rq7300tools/rq7300tools.h"

namespace {

namespace fs = std::filesystem;


struct Environment {
  nbx::test::CardSession card{true};
  std::unique_ptr<CQuendalApp> app;
  std::map<std::string, std::unique_ptr<CCryptoSession>> sessions;
  std::map<int, std::string> saved;  // key count -> the module's saved bytes of those keys

  Environment() {
    // The import and the reload of each key count into a token of their own, empty whatever ran before.
    const std::vector<std::string> labels = {"K1000", "K5000", "IMPORT1000", "IMPORT5000", "RELOAD1000", "RELOAD5000"};
    if (!card.open(kLkc4ModuleName, labels, "1234", false)) std::abort();
    app = std::make_unique<CQuendalApp>();
    app->m_nCryptoSlotCount = 1;
    for (const std::string& label : labels) {
      int index = -1;
      CCryptoSession::GetQorvSlotNumber(label, index);
      auto s = std::make_unique<CCryptoSession>(index);
      auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1234"));
      CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*s, CKU_USER, pin, 4);
      sessions[label] = std::move(s);
    }
  }
  // The token of `n` keys, its keys made on first use.
  CCryptoSession& keysToken(int n) {
    CCryptoSession& s = *sessions[tokenOf(n)];
    if (made[n]) return s;
    for (int i = 0; i < n; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "zeph%06d", i);
      CKeyProfile p(KeyBase, DevZeph, CBuffer(id, std::strlen(id)));
      s.Key(p.Generate());
    }
    made[n] = true;
    return s;
  }
  std::map<int, bool> made;
  ~Environment() {
    app->m_pQorvSession.reset();
    sessions.clear();
    card.close();
    app.reset();
  }
  static std::string tokenOf(int n) { return n == 1000 ? "K1000" : "K5000"; }
  void use(const std::string& label) { app->m_pQorvSession.reset(sessions[label].get(), nullptr); }
  void useKeys(int n) {
    keysToken(n);
    use(tokenOf(n));
  }
  std::string archive(int n) { return card.home.path("Keys" + std::to_string(n) + ".mkb"); }
  CkObjectIdList keys(int n) {
    useKeys(n);
    CkObjectIdList list;
    CollectKeysToExport(0, list);
    return list;
  }
};

Environment& env() {
  static Environment* e = new Environment;
  return *e;
}

void BM_ExportKeysArchive(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  env().useKeys(n);
  for (auto _ : state)
    if (!ExportKeysToArchive(env().archive(n))) state.SkipWithError("export failed");
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ModuleSaveKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CkObjectIdList list = env().keys(n);
  CCryptoSession& s = *env().sessions[Environment::tokenOf(n)];
  for (auto _ : state) {
    std::string bytes;
    for (const CkObjectId& k : list) {
      CK_OBJECT_HANDLE h = k.handle;
      CBuffer b = s.SaveSecretKeysWithHandles(&h, 1);
      bytes.append(reinterpret_cast<const char*>(b.Data()), b.Size());
    }
    env().saved[n] = bytes;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ImportKeysArchive(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  env().use("IMPORT" + std::to_string(n));
  for (auto _ : state)
    if (!ImportKeysFromArchive(env().archive(n))) state.SkipWithError("import failed");
  state.SetItemsProcessed(state.iterations() * n);
}

// Into a token of its own, as the import goes into its own: both start from an empty token.
void BM_ModuleReloadKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  CCryptoSession& s = *env().sessions["RELOAD" + std::to_string(n)];
  std::string bytes = env().saved[n];
  for (auto _ : state) {
    CK_ULONG len = bytes.size();
    if (s.VZE_Reload_Keys(nullptr, 0, reinterpret_cast<CK_BYTE_PTR>(bytes.data()), &len) != CKR_OK)
      state.SkipWithError("reload failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_LibarchivePack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string file = env().card.home.path("raw" + std::to_string(n) + "_slot_0.mktb");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << env().saved[n];
  const std::string out = env().card.home.path("raw" + std::to_string(n) + ".tar");
  std::string error;
  for (auto _ : state)
    if (!nbx::backup::WriteTarArchive(out, {{fs::path(file).filename().string(), file}}, {}, error))
      state.SkipWithError("pack failed");
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_LibarchiveUnpack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string in = env().card.home.path("raw" + std::to_string(n) + ".tar");
  const std::string parent = nbx::tools::GetTempWorkDirectory(0, 1);
  for (auto _ : state) {
    auto r = nbx::backup::ExtractTarArchive(in, parent, [](const std::string& name, bool) { return name; });
    if (r.status != nbx::backup::TarStatus::Ok) state.SkipWithError("unpack failed");
    state.PauseTiming();
    nbx::tools::RemoveDirectoryTree(r.folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Systems with distinct names and keys: no collision, so every system is looked at and nothing changes.
void BM_RenewCollidingSystemKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<CVpnSystem>> systems;
  for (int i = 0; i < n; ++i) {
    auto name = "S" + std::to_string(i);
    systems.push_back(std::make_unique<CVpnSystem>(name.c_str(), 0x0A000000u + i, 0xFFFFFFFFu, 3, 1));
    unsigned char v8[8] = {};
    char kd[16], kv[16], ka[16];
    std::snprintf(kd, sizeof kd, "KD%06d", 2 * i + 1);
    std::snprintf(kv, sizeof kv, "KV%06d", 2 * i + 2);
    std::snprintf(ka, sizeof ka, "KA%06d", i + 1);
    CVpnKd k(kd, kv, CBuffer(), CBuffer(), v8);
    CVpnKa a(ka, "", CBuffer(), CBuffer(), 0);
    systems.back()->GetKd().CopyFrom(k);
    systems.back()->GetKa().CopyFrom(a);
  }
  for (auto _ : state)
    if (RenewCollidingSystemKeys() != 0) state.SkipWithError("a collision");
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);  // the ratio is per system
}

const bool kPeers = nbx::bench::comparePeer("BM_ExportKeysArchive/1000/iterations:1", "BM_ModuleSaveKeys/1000/iterations:1") &&
                    nbx::bench::comparePeer("BM_ExportKeysArchive/5000/iterations:1", "BM_ModuleSaveKeys/5000/iterations:1") &&
                    nbx::bench::comparePeer("BM_ImportKeysArchive/1000/iterations:1", "BM_ModuleReloadKeys/1000/iterations:1") &&
                    nbx::bench::comparePeer("BM_ImportKeysArchive/5000/iterations:1", "BM_ModuleReloadKeys/5000/iterations:1") &&
                    nbx::bench::comparePeer("BM_ExportKeysArchive/1000/iterations:1", "BM_LibarchivePack/1000") &&
                    nbx::bench::comparePeer("BM_ExportKeysArchive/5000/iterations:1", "BM_LibarchivePack/5000") &&
                    nbx::bench::comparePeer("BM_ImportKeysArchive/1000/iterations:1", "BM_LibarchiveUnpack/1000") &&
                    nbx::bench::comparePeer("BM_ImportKeysArchive/5000/iterations:1", "BM_LibarchiveUnpack/5000") &&
                    nbx::bench::comparePeer("BM_RenewCollidingSystemKeys/10000", "BM_RenewCollidingSystemKeys/1000");

}  // namespace

// The module's save runs first: its bytes feed the reload and libarchive's runs.
BENCHMARK(BM_ModuleSaveKeys)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportKeysArchive)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibarchivePack)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibarchiveUnpack)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleReloadKeys)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportKeysArchive)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenewCollidingSystemKeys)->Arg(1000)->Arg(10000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

int nbx::bench::setUp(int&, char**) {
  env();
  return -1;
}
void nbx::bench::tearDown() { delete &env(); }
