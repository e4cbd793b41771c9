// The Register exchange's polling run (operation 4) over 100 and 1,000 simulated ZEPH3 devices on
// distinct loopback addresses (one nbxsim), the keys on an LKC4 software token on tmpfs: devices
// per second beside the card's generation of a Kbc and Kbi pair alone (with as many devices' keys on
// the token: the software token's file store makes every token-object call scan them) and a secured
// GET of every device alone; and the front ends' class tables, BuildFrontEndClasses and PrepareFrontEndsUpdate
// (with BuildSecurizedManagerDeviceMap before it, as the Register answer runs them), over 1,000 to
// 5,000 registered devices beside the card's rate of one AES key wrapped under a Kbc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "app/quendalapp.h"
#include "app/startup.h"
#include "bench_main.h"
#include "card_app.h"
#include "document/devicetasks.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/snmpmibobject.h"
#include "keys/kipa.h"
#include "model/host.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "registration/cikregister.h"
#include "registration/frontend.h"
#include "sending/polling.h"
#include "sending/update.h"

using namespace nbx;

namespace {

using namespace bench_sending;

// The card with the Register's master keys, the application object and its delegate thread; the
// trap link opened first (the Register answer frees the device's trap entry).
struct Environment : CardApp {
  std::string kmastca = kelvet::soft::Random(32), kmastcc = kelvet::soft::Random(32);

  Environment()
      : CardApp([](CardApp& e) {
          e.presenter.answerMessages({ui::kIdYes});  // the trap link opens without the relay
          return e.app->OpenTrapLink();
        }) {
    // The Register's two master keys in the personalisation table's row (the one row of an LKC4 card).
    ok = ok && Secret("KMASTCA", CKK_GENERIC_SECRET, CKA_SIGN, kmastca, app->m_ZodKeys[0][6]) &&
         Secret("KMASTCC", CKK_AES, CKA_WRAP, kmastcc, app->m_ZodKeys[0][7]);
  }
  bool Secret(const char* label, CK_KEY_TYPE type, CK_ATTRIBUTE_TYPE usage, std::string value, CCryptoKey& out) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},      {CKA_KEY_TYPE, &type, sizeof type},
                        {usage, &yes, 1},                   {CKA_TOKEN, &no, 1},
                        {CKA_VALUE, value.data(), value.size()}, {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
                        {CKA_ID, const_cast<char*>(label), std::strlen(label)}};
    CK_OBJECT_HANDLE h = 0;
    if (CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_CreateObject(*session, t, 7, &h) != CKR_OK)
      return false;
    out = CCryptoKey(h);
    return true;
  }
};

Environment* g_env = nullptr;

// n registered ZEPH3 devices with AES base keys in the document and the tree, and optionally the
// simulator answering for them with the same keys and the Register's master keys.
struct Topology : DocumentWorld {
  std::vector<CZephDevice*> devices;

  Topology() : DocumentWorld(*g_env) {}
  CZephDevice* Add(const std::string& name, std::uint32_t a, CXelTreeItem* parent, std::string* conf) {
    Environment& e = *g_env;
    CZephDevice* d = CZephDevice::Create(name, ModelZeph3, a, 0xFFFFFFFF, a, 0xFFFFFFFF, a, 0xFFFFFFFF, a, 0xFFFFFFFF,
                                         a, 0xFFFFFFFF, a, 0xFFFFFFFF, 0x7F000001, 0, 1);
    if (!d) return nullptr;
    const std::string id = "KB" + name, kbc = kelvet::soft::Random(32), kbi = kelvet::soft::Random(32);
    d->SetBaseKeys(e.session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, Buf(id)).Generate(), Buf(kbc)),
                   e.session->Key(CKeyProfile(KeyBase_Kbi, DevZeph, Buf(id)).Generate(), Buf(kbi)));
    d->SetAesMode(1);
    d->SetBaseKeyId(Buf(id));
    d->SetSlotNumber(e.slot);
    d->InitSlotResources();
    d->SetSerialNumber("SN" + name);
    d->SetInstalled(1);
    parent->AddChild(d);
    doc->GetClassList().AddDevice(d);
    if (conf)
      *conf += "[device " + Dotted(a) + "]\nserial = SN" + name + "\nversion = 04.06.01\nkbc = " + Hex(kbc) +
               "\nkbi = " + Hex(kbi) + "\nkmastca = " + Hex(e.kmastca) + "\nkmastcc = " + Hex(e.kmastcc) + "\n";
    return d;
  }

  bool Build(int n, bool simulated) {
    if (!StartRoots()) return false;
    std::string conf = SimulatorHeader();
    for (int i = 0; i < n; ++i) {
      CZephDevice* d = Add("zeph" + std::to_string(i), AddressOf(i), topology, simulated ? &conf : nullptr);
      if (!d) return false;
      devices.push_back(d);
    }
    return !simulated || StartSimulator(conf);
  }
};

// ---- the Register run and its two peers --------------------------------------------------------

// Each step's seconds by devices, for the growth lines.
std::map<std::string, std::map<int, double>>& GrowthSeconds() {
  static std::map<std::string, std::map<int, double>> m;
  return m;
}


void RegisterRun(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(n, true)) return state.SkipWithError("topology or simulator not ready");
  double seconds = 0;
  const std::size_t boxes = g_env->presenter.messages().size();
  for (auto _ : state) {
    SDeviceTaskEntryList entries;
    for (CZephDevice* d : t.devices) entries.push_back(new SDeviceTaskEntry{d, 0});
    SDeviceTaskRequest request;
    InitDeviceTaskRequest(request, 0, PollRegisterZeph, 10, 2, &entries, 0);
    SucceededDevices.clear();
    FailedDevices.clear();
    const auto start = std::chrono::steady_clock::now();
    {
      CSendInterrogationsBeforeAction run(nullptr);
      request.run = &run;
      run.All_InterrogationsSend(&request);
    }
    seconds = Seconds(std::chrono::steady_clock::now() - start);
    FreeDeviceTaskEntries(entries);
    if (static_cast<int>(SucceededDevices.size()) != n) {
      state.SkipWithError(("registered " + std::to_string(SucceededDevices.size()) + " of " + std::to_string(n)).c_str());
      break;
    }
  }
  if (g_env->presenter.messages().size() != boxes) state.SkipWithError("a box was shown during the run");
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("Register/" + std::to_string(n), state, n, seconds);
  if (!state.error_occurred()) GrowthSeconds()["Register"][n] = seconds;
}

// The Register's own card work: a Kbc and a Kbi made under a temporary identifier (and destroyed),
// with the base keys of n devices on the token beside them.
void CardKeyPair(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(n, false)) return state.SkipWithError("topology not ready");
  CCryptoSession& s = *g_env->session;
  const CBuffer id = Buf("KBTMP");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CCryptoKey kbc = s.Key(CKeyProfile(KeyBase_Kbc, DevZeph, id).Generate());
    CCryptoKey kbi = s.Key(CKeyProfile(KeyBase_Kbi, DevZeph, id).Generate());
    s.Destroy(kbc);
    s.Destroy(kbi);
  }
  state.SetItemsProcessed(state.iterations());
  bench::recordRate("CardKeyPair/" + std::to_string(n), state, static_cast<double>(state.iterations()),
                    Seconds(std::chrono::steady_clock::now() - start));
}

// A secured GET of sysDescr to every device at once with its base keys, answered by nbxsim.
void SecuredGet(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(n, true)) return state.SkipWithError("topology or simulator not ready");
  int answered = 0, succeeded = 0;
  win::HWND w = win::CreateMessageWindow([&](win::HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    if (m == 30000) {
      ++answered;
      succeeded += CComResponse(wp).ReportCode() == Success ? 1 : 0;
    }
    return win::DefWindowProc(h, m, wp, lp);
  });
  static const SSnmpMibObjectProfile version = {KELVET_ARC ".128.1", SNMP_SYNTAX_OCTETS};
  double seconds = 0;
  for (auto _ : state) {
    answered = succeeded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (CZephDevice* d : t.devices) {
      CComRequestAES get(d->GetSlotNumber(), SNMP_PDU_GET, Dotted(d->GetAdminAddress()).c_str(), DevZeph, 10, 2,
                         d->GetPrimaryBaseKey(), d->GetSecondBaseKey(), w, 30000, 0, GetExchangeOptions(d));
      get << CSnmpMibObject(version, ".0");
      get.Flush();
    }
    test::waitFor(
        [&] {
          win::MSG m;
          while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&m);
          return answered >= n;
        },
        std::chrono::seconds(120));
    seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (succeeded != n) {
      state.SkipWithError(("answered " + std::to_string(succeeded) + " of " + std::to_string(n)).c_str());
      break;
    }
  }
  win::DestroyWindow(w);
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("SecuredGet/" + std::to_string(n), state, n, seconds);
}

// ---- the front ends' class tables --------------------------------------------------------------

// n registered devices behind one front end of the securized local manager, their
// administration-flow keys in the KIPA stores (one pair of values wrapped once, stored under
// every address: the restore's unwrap costs the same).
struct FrontEndWorld {
  Topology t;
  CZephDevice* frontEnd = nullptr;

  bool Build(int n) {
    if (!t.Build(n, false)) return false;
    frontEnd = t.Add("front", 0x7F000002, t.topology, nullptr);
    if (!frontEnd) return false;
    frontEnd->GetTreeItems(t.topology)->front()->AddChild(t.manager);
    t.manager->SetSecurized(1);
    OpenKipaKeyStores();
    const int slot = g_env->slot;
    CCryptoKey c = GenerateKipacKey(slot), i = GenerateKipaiKey(slot, 1);
    const CBuffer wc = WrapKipacKey(slot, c), wi = WrapKipaiKey(slot, i);
    DestroyKipaKey(slot, c);
    DestroyKipaKey(slot, i);
    if (wc.IsEmpty() || wi.IsEmpty()) return false;
    for (CZephDevice* d : t.devices)
      if (StoreKipacEntry(wc, d->GetAdminAddress()) != 1 || StoreKipaiEntry(wi, d->GetAdminAddress()) != 1) return false;
    return true;
  }
  ~FrontEndWorld() { CloseKipaKeyStores(); }
};

void FrontEndClasses(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  FrontEndWorld w;
  if (!w.Build(n)) return state.SkipWithError("devices or KIPA stores not ready");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int built = BuildFrontEndClasses(w.frontEnd);
    seconds = Seconds(std::chrono::steady_clock::now() - start);
    CComRequestAES* r = w.frontEnd->GetFrontEndRequest();
    if (!built || !r || static_cast<int>(r->Objects().size()) != n + 2) {
      state.SkipWithError("the class table is incomplete");
      break;
    }
  }
  w.frontEnd->SetFrontEndRequest(nullptr);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("BuildFrontEndClasses/" + std::to_string(n), state, n, seconds);
  if (!state.error_occurred()) GrowthSeconds()["BuildFrontEndClasses"][n] = seconds;
}

// One device's class for the front ends, as the Register answer prepares it: the map of the
// securized managers' front ends walked first.
void PrepareFrontEnds(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  FrontEndWorld w;
  if (!w.Build(n)) return state.SkipWithError("devices or KIPA stores not ready");
  std::size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CZephDevice* x = w.t.devices[next++ % w.t.devices.size()];
    std::map<CVpnDevice*, CVpnBaseManager*> map;
    BuildSecurizedManagerDeviceMap(map);
    if (map.size() != 1 || !PrepareFrontEndsUpdate(x, map, 0, std::string()) || !w.frontEnd->GetFrontEndRequest()) {
      state.SkipWithError("no front end prepared");
      break;
    }
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  w.frontEnd->SetFrontEndRequest(nullptr);
  state.SetItemsProcessed(state.iterations());
  bench::recordRate("PrepareFrontEndsUpdate/" + std::to_string(n), state, static_cast<double>(state.iterations()),
                    seconds);
  if (!state.error_occurred() && state.iterations() > 0)
    GrowthSeconds()["PrepareFrontEndsUpdate"][n] = seconds / static_cast<double>(state.iterations());
}

// The card's wrap of one AES key under a Kbc, the unit of a front end's class.
void CardWrap(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  if (!g_env->ok) return state.SkipWithError("no card");
  CCryptoSession& s = *g_env->session;
  const CBuffer id = Buf("KBWRAP");
  CCryptoKey kbc = s.Key(CKeyProfile(KeyBase_Kbc, DevZeph, id).Generate());
  CCryptoKey key = GenerateKipacKey(g_env->slot);
  CKeyProfile profile(KeyBase_Kbc, DevZeph, id);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CK_MECHANISM mech = profile.Wrap();
    benchmark::DoNotOptimize(s.Wrap(mech, kbc, key));
  }
  state.SetItemsProcessed(state.iterations());
  bench::recordRate("CardWrap", state, static_cast<double>(state.iterations()),
                    Seconds(std::chrono::steady_clock::now() - start));
  DestroyKipaKey(g_env->slot, key);
  s.Destroy(kbc);
}

// How each step's time grows with the devices, against its smallest run.
void PrintGrowth() {
  for (const auto& [name, runs] : GrowthSeconds()) {
    if (runs.empty()) continue;
    const auto& [n0, s0] = *runs.begin();
    for (const auto& [n, s] : runs)
      if (n != n0 && s0 > 0)
        std::printf("growth %s: %d devices take %.2f times the time of %d (devices %.1f times)\n", name.c_str(), n,
                    s / s0, n0, static_cast<double>(n) / n0);
  }
}

}  // namespace

int nbx::bench::setUp(int&, char**) {
  RaiseFileLimit();  // one socket per simulated device, here and in nbxsim
  for (int n : {100, 1000}) {
    benchmark::RegisterBenchmark("CardKeyPair", CardKeyPair)->Arg(n)->Iterations(100)->UseRealTime();
    benchmark::RegisterBenchmark("SecuredGet", SecuredGet)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RegisterRun", RegisterRun)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    bench::comparePeer("Register/" + std::to_string(n), "CardKeyPair/" + std::to_string(n));
    bench::comparePeer("Register/" + std::to_string(n), "SecuredGet/" + std::to_string(n));
  }
  benchmark::RegisterBenchmark("CardWrap", CardWrap)->UseRealTime();
  for (int n : {1000, 2000, 5000}) {
    benchmark::RegisterBenchmark("BuildFrontEndClasses", FrontEndClasses)
        ->Arg(n)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PrepareFrontEndsUpdate", PrepareFrontEnds)
        ->Arg(n)
        ->Iterations(200)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    bench::comparePeer("BuildFrontEndClasses/" + std::to_string(n), "CardWrap");
    bench::comparePeer("PrepareFrontEndsUpdate/" + std::to_string(n), "CardWrap");
  }
  return -1;
}
void nbx::bench::tearDown() {}
void nbx::bench::afterRatios() { PrintGrowth(); }
