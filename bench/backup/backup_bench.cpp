// The manager backup's keys archive with 1,000 and 5,000 keys on a software token in tmpfs: export
// and import beside the module's own save and reload of the same keys and libarchive's packing and
// unpacking of the same bytes, measured in the same run; the check of colliding system key names
// over 1,000 and 10,000 systems without collisions, with how its time grows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <initializer_list>
#include <string>
#include <utility>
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
    // The keys of the one key count, and the tokens the import and the reload go into, empty.
    const std::vector<std::string> labels = {"KEYS", "IMPORT", "RELOAD"};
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
  explicit Environment(int n) : Environment() { keyCount = n; }
  int keyCount = 0;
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
  static std::string tokenOf(int) { return "KEYS"; }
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

// The card of the key count being measured: each count's benchmarks on tokens of their own, which go
// with their folder when the next count starts (no token object destroyed one by one).
std::unique_ptr<Environment>& current() {
  static std::unique_ptr<Environment> e;
  return e;
}
int g_keyCount = 0;
Environment& env() {
  if (!current() || current()->keyCount != g_keyCount) {
    current().reset();
    current() = std::make_unique<Environment>(g_keyCount);
  }
  return *current();
}
// Each benchmark of a key count names it first.
void KeyCount(benchmark::State& state) { g_keyCount = static_cast<int>(state.range(0)); }

void BM_ExportKeysArchive(benchmark::State& state) {
  KeyCount(state);
  const int n = static_cast<int>(state.range(0));
  env().useKeys(n);
  for (auto _ : state)
    if (!ExportKeysToArchive(env().archive(n))) state.SkipWithError("export failed");
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ModuleSaveKeys(benchmark::State& state) {
  KeyCount(state);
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
  KeyCount(state);
  const int n = static_cast<int>(state.range(0));
  env().use("IMPORT");
  for (auto _ : state)
    if (!ImportKeysFromArchive(env().archive(n))) state.SkipWithError("import failed");
  state.SetItemsProcessed(state.iterations() * n);
}

// Into a token of its own, as the import goes into its own: both start from an empty token.
void BM_ModuleReloadKeys(benchmark::State& state) {
  KeyCount(state);
  const int n = static_cast<int>(state.range(0));
  CCryptoSession& s = *env().sessions["RELOAD"];
  std::string bytes = env().saved[n];
  for (auto _ : state) {
    CK_ULONG len = bytes.size();
    if (s.VZE_Reload_Keys(nullptr, 0, reinterpret_cast<CK_BYTE_PTR>(bytes.data()), &len) != CKR_OK)
      state.SkipWithError("reload failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_LibarchivePack(benchmark::State& state) {
  KeyCount(state);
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
  KeyCount(state);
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

// Each key count in turn, the module's save first: its bytes feed the reload and libarchive's runs.
void RegisterKeyCount(int n) {
  for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_ModuleSaveKeys", BM_ModuleSaveKeys},
           {"BM_ExportKeysArchive", BM_ExportKeysArchive},
           {"BM_LibarchivePack", BM_LibarchivePack},
           {"BM_LibarchiveUnpack", BM_LibarchiveUnpack},
           {"BM_ModuleReloadKeys", BM_ModuleReloadKeys},
           {"BM_ImportKeysArchive", BM_ImportKeysArchive}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond);
    // The card's runs once: a second would find the keys of the first.
    if (fn != BM_LibarchivePack && fn != BM_LibarchiveUnpack) b->Iterations(1);
  }
}
BENCHMARK(BM_RenewCollidingSystemKeys)->Arg(1000)->Arg(10000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

int nbx::bench::setUp(int&, char**) {
  for (int n : {1000, 5000}) RegisterKeyCount(n);
  return -1;
}
void nbx::bench::tearDown() { current().reset(); }
