// Base keys of growing numbers of key holders (ZEPH devices) on a software token kept on tmpfs:
// generation of both keys, the CIK keys wrapped under them, beside the module's raw token-key rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"

namespace {

struct Card {
  nbx::test::TempHome home{true};
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  std::unique_ptr<CCryptoSession> session;
  bool ok = false;
  Card() {
    nbx::test::setCardModule(kLkc4ModuleName);
    nbx::test::Token t = nbx::test::makeToken("NBX");
    if (t.label.empty() || !CPkcsContext::CreateInstance() || !CCryptoService::Open()) return;
    int index = -1;
    if (!CCryptoSession::GetQorvSlotNumber("NBX", index)) return;
    session = std::make_unique<CCryptoSession>(index);
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(t.userPin.data()));
    if (CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session, CKU_USER, pin, t.userPin.size()))
      return;
    SetSlotCryptoSession(0, session.get());
    SetMainCryptoSessionIndex(0);
    SetCryptoSlotCount(1);
    GetQuendalApp().activeViewKind = 1;
    ok = true;
  }
  ~Card() {
    SetSlotCryptoSession(0, nullptr);
    session.reset();
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
};

// Token keys created and destroyed one by one: the module's own rate.
void BM_RawTokenKeys(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<CCryptoKey> keys;
    for (int i = 0; i < n; ++i) {
      unsigned char id[8] = {'r', 'a', 'w', '_', static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 0, 0};
      CKeyProfile p(KeyBase_Kbc, DevZeph, CBuffer(id, 8));
      keys.push_back(card.session->Key(p.Generate()));
    }
    state.PauseTiming();
    for (CCryptoKey& k : keys) card.session->Destroy(k);
    state.ResumeTiming();
  }
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// n key holders: both base keys generated, then the CIK keys made and wrapped under them.
void BM_KeyHolders(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  double generate = 0, wrap = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<CZephDevice>> devices;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      auto d = std::make_unique<CZephDevice>();
      d->SetDeviceModel(ModelZeph3);
      d->SetBaseKeyIdentifier(-1, 0x0A000000u + static_cast<std::uint32_t>(i));
      d->SetSlotNumber(0);
      d->InitSlotResources();
      d->GenerateBaseKeys(0, 0);
      devices.push_back(std::move(d));
    }
    auto t1 = std::chrono::steady_clock::now();
    for (auto& d : devices) d->PrepareCikKeys();
    auto t2 = std::chrono::steady_clock::now();
    generate = std::chrono::duration<double>(t1 - t0).count();
    wrap = std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    SetDeleteDeviceKeysFlag(1);
    devices.clear();
    SetDeleteDeviceKeysFlag(0);
    state.ResumeTiming();
  }
  state.counters["generate_s"] = generate;
  state.counters["cik_wrap_s"] = wrap;
  state.counters["holders/s"] = static_cast<double>(n) / (generate + wrap);
  std::printf("key holders %6d: base keys %.2f s (%.0f holders/s, %.0f token keys/s), CIK keys %.2f s\n", n, generate,
              n / generate, 2.0 * n / generate, wrap);
}

BENCHMARK(BM_RawTokenKeys)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyHolders)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
