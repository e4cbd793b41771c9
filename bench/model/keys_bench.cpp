// Base keys of growing numbers of key holders (ZEPH devices) on a software token kept on tmpfs:
// generation of both keys, the CIK keys wrapped under them, beside the module's raw token-key rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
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
    defaultModelHost().setSlotCryptoSession(0, session.get());
    SetMainCryptoSessionIndex(0);
    SetCryptoSlotCount(1);
    DefaultAppValues().activeViewKind = 1;
    ok = true;
  }
  ~Card() {
    defaultModelHost().setSlotCryptoSession(0, nullptr);
    session.reset();
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
};

// Token keys created one by one, then each found again by its identifier with all n on the token:
// the module's own rates, beside which the holders' figures read. One iteration: the keys stay
// until the token goes with the card.
void BM_RawTokenKeys(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  double create = 0, find = 0;
  for (auto _ : state) {
    std::vector<CCryptoKey> keys;
    std::vector<CBuffer> ids;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      unsigned char id[8] = {'r', 'a', 'w', '_', static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 0, 0};
      ids.emplace_back(id, 8);
      CKeyProfile p(KeyBase_Kbc, DevZeph, ids.back());
      keys.push_back(card.session->Key(p.Generate()));
    }
    auto t1 = std::chrono::steady_clock::now();
    // A find costs the module a pass over every object: a sample of 100 spread over the keys.
    const int finds = std::min(n, 100);
    for (int i = 0; i < finds; ++i) benchmark::DoNotOptimize(card.session->Find(ids[static_cast<std::size_t>(i * n / finds)]));
    auto t2 = std::chrono::steady_clock::now();
    create = std::chrono::duration<double>(t1 - t0).count();
    find = std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["keys/s"] = n / create;
  const double finds = std::min(n, 100);
  state.counters["finds/s"] = finds / find;
  std::printf("raw token  %6d keys:    %6.0f keys/s created, %6.0f finds/s with all on the token\n", n, n / create,
              finds / find);
  std::fflush(stdout);
}

// n key holders (ZEPH3 devices) with identifiers of their own.
std::vector<std::unique_ptr<CZephDevice>> Holders(int n) {
  std::vector<std::unique_ptr<CZephDevice>> devices;
  for (int i = 0; i < n; ++i) {
    auto d = std::make_unique<CZephDevice>();
    d->SetDeviceModel(ModelZeph3);
    d->SetBaseKeyIdentifier(-1, 0x0A000000u + static_cast<std::uint32_t>(i));
    d->SetSlotNumber(0);
    d->InitSlotResources();
    devices.push_back(std::move(d));
  }
  return devices;
}

// The holders go without their keys: the token goes with the card, and destroying keys one by one
// on a full token is the module's slowest operation.
void DropHolders(std::vector<std::unique_ptr<CZephDevice>>& devices) { devices.clear(); }

using HolderList = std::vector<std::unique_ptr<CZephDevice>>;

// Times `measured` over n fresh holders readied by `prepare` (not timed); the seconds it took,
// or a negative value without a token.
template <class Prepare, class Measured>
double TimeOverHolders(benchmark::State& state, Prepare prepare, Measured measured) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return -1;
  }
  const int n = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HolderList devices = Holders(n);
    prepare(devices);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (auto& d : devices) measured(*d);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    DropHolders(devices);
    state.ResumeTiming();
  }
  state.counters["holders/s"] = n / seconds;
  return seconds;
}

// Both base keys (AES Kbc, 32-byte Kbi) generated on the token for n holders.
void BM_BaseKeys(benchmark::State& state) {
  const double seconds =
      TimeOverHolders(state, [](HolderList&) {}, [](CZephDevice& d) { d.GenerateBaseKeys(0, 0); });
  if (seconds < 0) return;
  const double n = static_cast<double>(state.range(0));
  std::printf("base keys   %6.0f holders: %7.2f s, %6.0f holders/s, %6.0f token keys/s\n", n, seconds, n / seconds,
              2.0 * n / seconds);
  std::fflush(stdout);
}

// The CIK keys of n holders: two new keys each, wrapped under the holder's Kbc.
void BM_CikKeys(benchmark::State& state) {
  const double seconds = TimeOverHolders(
      state,
      [](HolderList& devices) {
        for (auto& d : devices) d->GenerateBaseKeys(0, 0);
      },
      [](CZephDevice& d) { d.PrepareCikKeys(); });
  if (seconds < 0) return;
  const double n = static_cast<double>(state.range(0));
  std::printf("CIK keys    %6.0f holders: %7.2f s, %6.0f holders/s\n", n, seconds, n / seconds);
  std::fflush(stdout);
}

BENCHMARK(BM_RawTokenKeys)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaseKeys)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CikKeys)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
