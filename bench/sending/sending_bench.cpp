// Update All over 100, 1,000 and 5,000 simulated devices on distinct loopback addresses (one
// nbxsim), flat and in cascades of depth 3, ten classes per device, the keys on an LKC4 software
// token on tmpfs, dump flags off: the devices per second of the version phase and of the
// configurations, beside plain SNMPv1 GETs of the same devices by net-snmp's own library; and the
// polling runs of operations 10 and 11 over the same devices, with and without their version phase;
// and, beside the update run, the same configuration objects sent plainly by net-snmp's library in
// as many SET PDUs per device, each device's next PDU once it answered the last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "app/startup.h"
#include "bench_main.h"
#include "card_app.h"
#include "document/document.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/classlist.h"
#include "model/host.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "plain_get.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "sending/polling.h"
#include "sending/pollingkeys.h"
#include "sending/update.h"

using namespace nbx;

namespace {

constexpr int kClassesPerDevice = 10;

using namespace bench_sending;
using Environment = CardApp;

Environment* g_env = nullptr;

// One topology of n devices, its simulator and its document, for one benchmark.
struct Topology : DocumentWorld {
  std::vector<std::string> addresses;

  Topology() : DocumentWorld(*g_env) {}
  // `record`: the simulator keeps each device's configuration in that file; `plain`: the devices
  // also take unsealed requests.
  bool Build(int n, int depth, const std::string& record = {}, bool plain = false) {
    Environment& e = *g_env;
    if (!StartRoots()) return false;
    std::ostringstream conf;
    conf << SimulatorHeader();
    if (!record.empty()) conf << "record = " << record << "\n";
    CXelTreeItem* parent = topology;
    const std::string value = kelvet::soft::Random(24);  // one base-key value, a key object per device
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = AddressOf(i);
      const std::string name = "zeph" + std::to_string(i);
      CZephDevice* d = CZephDevice::Create(name, ModelZeph, a, 0xFFFFFFFF, a, 0xFFFFFFFF, a, 0xFFFFFFFF, a, 0xFFFFFFFF,
                                           a, 0xFFFFFFFF, a, 0xFFFFFFFF, 0x7F000001, 0, 1);
      if (!d) return false;
      const std::string id = "KB" + std::to_string(i);
      d->SetBaseKeys(e.session->Key(CKeyProfile(KeyBase, DevZeph, Buf(id)).Generate(), Buf(value)), CCryptoKey());
      d->SetAesMode(0);
      d->SetBaseKeyId(Buf(id));
      d->SetSlotNumber(e.slot);
      d->InitSlotResources();
      d->SetSerialNumber("SN" + std::to_string(i));
      d->SetInstalled(1);
      if (i % depth == 0) parent = topology;
      parent = parent->AddChild(d);
      CVpnClassList& list = doc->GetClassList();
      list.AddDevice(d);
      for (int c = 0; c < kClassesPerDevice; ++c) {
        auto* k = new CVpnClass;
        k->address = 0x0A000000u + static_cast<std::uint32_t>(c << 8);
        k->inverseMask = 0xFF;
        k->security = c % 2;  // drop and forward: no class key to re-wrap
        k->side = 'A';
        list.Add(d, k);
      }
      addresses.push_back(Dotted(a));
      conf << "[device " << Dotted(a) << "]\nserial = SN" << i << "\nversion = 04.02.10\ndes3 = " << Hex(value) << "\n";
      if (plain) conf << "plain = 1\n";
    }
    return StartSimulator(conf.str());
  }
};

// The whole run's seconds by (depth, devices).
std::map<std::pair<int, int>, double>& UpdateAllSeconds() {
  static std::map<std::pair<int, int>, double> m;
  return m;
}

void UpdateAll(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0)), depth = static_cast<int>(state.range(1));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(n, depth)) return state.SkipWithError("topology or simulator not ready");
  double version = 0, configuration = 0;
  for (auto _ : state) {
    SucceededDevices.clear();
    FailedDevices.clear();
    UpdateRunParameters params;
    params.classList = &t.doc->GetClassList();
    params.document = t.doc.get();
    auto start = std::chrono::steady_clock::now();
    {
      CSendInterrogationsBeforeUpdate driver(&params);
      driver.All_InterrogationsSend(&params);
    }
    UpdateRunState& s = GetUpdateRunState();
    version = Seconds(s.lastVersionAnswer - start);
    configuration = Seconds(s.lastConfigurationAnswer - start);
    if (static_cast<int>(SucceededDevices.size()) != n) state.SkipWithError("not every device was updated");
  }
  state.counters["version_devices_per_s"] = version > 0 ? n / version : 0;
  state.counters["configured_devices_per_s"] = configuration > 0 ? n / configuration : 0;
  state.SetItemsProcessed(state.iterations() * n);
  const std::string shape = std::to_string(n) + "/" + std::to_string(depth);
  bench::recordRate("UpdateAll/" + shape, state, n, configuration);
  bench::recordRate("UpdateAllVersions/" + shape, state, n, version);
  if (!state.error_occurred()) UpdateAllSeconds()[{depth, n}] = configuration;
}

// How the run's time grows with the devices, against the 100-device run of the same shape.
void PrintUpdateAllGrowth() {
  for (const auto& [key, seconds] : UpdateAllSeconds()) {
    auto base = UpdateAllSeconds().find({key.first, 100});
    if (key.second == 100 || base == UpdateAllSeconds().end() || base->second <= 0) continue;
    std::printf("growth UpdateAll depth %d: %d devices take %.2f times the time of 100 (devices %.0f times)\n",
                key.first, key.second, seconds / base->second, key.second / 100.0);
  }
}

// A polling run (operation 10 or 11) over every device, on this thread as the task list's worker
// runs it: the version phase's rate is that of the run with it less the run without it.
double PollingSeconds(Topology& t, int operation, int interrogateFirst, int n, benchmark::State& state) {
  SDeviceTaskEntryList entries;
  t.doc->GetClassList().ForEachDevice([&](CVpnDevice* d) {
    entries.push_back(new SDeviceTaskEntry{d, 0});
    return 1;
  });
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, interrogateFirst, operation, 10, 2, &entries, 0);
  SucceededDevices.clear();
  FailedDevices.clear();
  const auto start = std::chrono::steady_clock::now();
  {
    CSendInterrogationsBeforeAction run(nullptr);
    request.run = &run;
    run.All_InterrogationsSend(&request);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  FreeDeviceTaskEntries(entries);
  if (static_cast<int>(SucceededDevices.size()) != n) state.SkipWithError("not every device answered");
  return seconds;
}

void PollingRun(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0)), operation = static_cast<int>(state.range(1));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(n, 1)) return state.SkipWithError("topology or simulator not ready");
  double requests = 0, both = 0;
  for (auto _ : state) {
    requests = PollingSeconds(t, operation, 0, n, state);
    both = PollingSeconds(t, operation, 1, n, state);
  }
  const double version = both - requests;
  state.counters["requests_devices_per_s"] = requests > 0 ? n / requests : 0;
  state.counters["version_devices_per_s"] = version > 0 ? n / version : 0;
  state.SetItemsProcessed(state.iterations() * n);
  bench::recordRate("Polling" + std::to_string(operation) + "/" + std::to_string(n), state, n, requests);
}

// The key records of operation 1 for one device as its classes grow (each record: the card
// unwraps four stored keys and wraps them under the device's base key, or re-wraps the AES and
// SHA-1 ones inside the card), beside the card's own wrap rate of one key under a base key.
void KeyRecords(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int classes = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(1, 1)) return state.SkipWithError("topology or simulator not ready");
  CZephDevice* d = nullptr;
  t.doc->GetClassList().ForEachDevice([&](CVpnDevice* v) {
    d = dynamic_cast<CZephDevice*>(v);
    return 0;
  });
  if (!d || !d->GetKd().GenerateNextKeys() || !d->GetKa().GenerateNextKeys())
    return state.SkipWithError("no class keys");
  std::vector<std::unique_ptr<CVpnClass>> entries;
  for (int c = 0; c < classes; ++c) {
    auto e = std::make_unique<CVpnClass>();
    e->security = 3;
    e->kd = &d->GetKd();
    e->ka = &d->GetKa();
    entries.push_back(std::move(e));
  }
  std::size_t made = 0;
  for (auto _ : state) {
    std::vector<CBuffer> records;
    for (auto& e : entries)
      if (!CollectClassKeys(d, "04.01.23", e.get(), records)) return state.SkipWithError("record failed");
    made = records.size();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(made));
}

// The class records of one device's configuration in an update run (a tunnel AES class each: the
// card re-wraps its Kd AES and Ka SHA-1 keys from the manager key to the device's base key), with a
// key pair of their own each, as in a full mesh, or all naming the same pair.
void ClassRecords(benchmark::State& state) {
  const int classes = static_cast<int>(state.range(0)), pairs = static_cast<int>(state.range(1));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(1, 1)) return state.SkipWithError("topology or simulator not ready");
  CVpnDevice* d = nullptr;
  t.doc->GetClassList().ForEachDevice([&](CVpnDevice* v) {
    d = v;
    return 0;
  });
  std::vector<std::unique_ptr<CVpnKd>> kds;
  std::vector<std::unique_ptr<CVpnKa>> kas;
  const unsigned char iv[8] = {};
  for (int p = 0; p < pairs; ++p) {
    CVpnKd kd;
    CVpnKa ka;
    if (!kd.GenerateNextKeys() || !ka.GenerateNextKeys()) return state.SkipWithError("no class keys");
    const std::string n = std::to_string(p);
    kds.push_back(std::make_unique<CVpnKd>("KD" + n, "KDA" + n, kd.GetKdNextValue(), kd.GetAesKdNextValue(), iv));
    kas.push_back(std::make_unique<CVpnKa>("KA" + n, "KAS" + n, ka.GetKaNextValue(), ka.GetSha1KaNextValue(), 1));
  }
  CVpnClassList& list = t.doc->GetClassList();
  std::vector<ClassEntryView> entries;
  for (int c = 0; c < classes; ++c) {
    CVpnClass e;
    e.address = 0x0B000000u + static_cast<std::uint32_t>(c);
    e.security = 7;
    e.side = 'A';
    e.kd = kds[static_cast<std::size_t>(c % pairs)].get();
    e.ka = kas[static_cast<std::size_t>(c % pairs)].get();
    entries.push_back(ReadClassEntry(list, e));
  }
  UpdateRunParameters params;
  params.classList = &list;
  for (auto _ : state) {
    CVpnInterrogationsBeforeUpdate r(d, &params, nullptr);
    r.PrepareConfigurationRequest("04.02.10");
    for (const ClassEntryView& e : entries)
      if (!r.AddSecurityClassRecord(e)) return state.SkipWithError("record failed");
  }
  state.SetItemsProcessed(state.iterations() * classes);
}

void CardWrap(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  if (!g_env->ok) return state.SkipWithError("no card");
  CCryptoSession& s = *g_env->session;
  const char id[] = "KBW";
  CCryptoKey base = s.Key(CKeyProfile(KeyBase, DevZeph, CBuffer(id, 3)).Generate());
  CKeyProfile dataProfile(KeyData, NetZephOnly, CBuffer("KD000001", 8));
  CCryptoKey key = s.Key(dataProfile.Generate());
  CKeyProfile baseProfile(KeyBase, DevZeph, CBuffer(id, 3));
  CK_MECHANISM mech = baseProfile.Wrap();
  for (auto _ : state) benchmark::DoNotOptimize(s.Wrap(mech, base, key));
  state.SetItemsProcessed(state.iterations());
  s.Destroy(key);
  s.Destroy(base);
}

// The SET PDUs of an update run per device, as the issue of this benchmark counts them.
constexpr int kSetPdusPerDevice = 6;

// The configuration objects one device receives in an update run (from the simulator's record of a
// run over one device), in kSetPdusPerDevice PDUs in their order; empty when the run fails.
std::vector<std::vector<bench::PlainGetSessions::Object>> UpdatePdus() {
  static std::vector<std::vector<bench::PlainGetSessions::Object>> pdus;
  if (!pdus.empty()) return pdus;
  const std::string record = g_env->home.path("update-record.txt");
  {
    Topology t;
    if (!t.Build(1, 1, record)) return {};
    UpdateRunParameters params;
    params.classList = &t.doc->GetClassList();
    params.document = t.doc.get();
    SucceededDevices.clear();
    FailedDevices.clear();
    CSendInterrogationsBeforeUpdate driver(&params);
    driver.All_InterrogationsSend(&params);
    if (SucceededDevices.size() != 1) return {};
  }
  // "<address> <oid> <syntax> <hex>", integers as 4 little-endian bytes.
  std::vector<bench::PlainGetSessions::Object> objects;
  std::ifstream in(record);
  std::string address, name, hex;
  int syntax = 0;
  while (in >> address >> name >> syntax >> hex) {
    bench::PlainGetSessions::Object o;
    for (std::size_t p = 0; p < name.size();) {
      const std::size_t dot = name.find('.', p);
      o.name.push_back(std::stoul(name.substr(p, dot - p)));
      p = dot == std::string::npos ? name.size() : dot + 1;
    }
    const bool number = syntax == ASN_INTEGER || syntax == ASN_COUNTER || syntax == ASN_GAUGE || syntax == ASN_TIMETICKS;
    o.type = number || syntax == ASN_IPADDRESS ? static_cast<u_char>(syntax) : ASN_OCTET_STR;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) o.value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    objects.push_back(std::move(o));
  }
  if (objects.empty()) return {};
  const std::size_t per = (objects.size() + kSetPdusPerDevice - 1) / kSetPdusPerDevice;
  for (std::size_t i = 0; i < objects.size(); i += per)
    pdus.emplace_back(objects.begin() + static_cast<std::ptrdiff_t>(i),
                      objects.begin() + static_cast<std::ptrdiff_t>(std::min(objects.size(), i + per)));
  std::printf("plain update: %zu objects in %zu SET PDUs per device\n", objects.size(), pdus.size());
  return pdus;
}

void PlainSet(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  const auto pdus = UpdatePdus();
  if (pdus.empty()) return state.SkipWithError("no update run to record");
  Topology t;
  if (!t.Build(n, 1, {}, true)) return state.SkipWithError("topology or simulator not ready");
  bench::PlainGetSessions sessions;
  if (!sessions.Open(t.addresses, g_env->port)) return state.SkipWithError("cannot open a net-snmp session");
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (sessions.SetRound(pdus, 1000) < n) state.SkipWithError("plain SETs unanswered");
    seconds = Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("PlainSet/" + std::to_string(n), state, n, seconds);
}

void PlainGet(benchmark::State& state) {
  OwnCard<Environment> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  Topology t;
  if (!t.Build(n, 1)) return state.SkipWithError("topology or simulator not ready");
  bench::PlainGetSessions sessions;
  if (!sessions.Open(t.addresses, g_env->port)) return state.SkipWithError("cannot open a net-snmp session");
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (sessions.Round(1000) < n) state.SkipWithError("plain requests unanswered");
    seconds = Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("PlainGet/" + std::to_string(n), state, n, seconds);
}

}  // namespace

int nbx::bench::setUp(int&, char**) {
  RaiseFileLimit();  // one socket per simulated device, here and in nbxsim
  for (int n : {100, 1000, 5000}) {
    benchmark::RegisterBenchmark("PlainGet", PlainGet)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlainSet", PlainSet)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (int operation : {PollPolling, PollGetVersion}) {
      benchmark::RegisterBenchmark("PollingRun", PollingRun)
          ->Args({n, operation})
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      bench::comparePeer("Polling" + std::to_string(operation) + "/" + std::to_string(n), "PlainGet/" + std::to_string(n));
    }
    for (int depth : {1, 3}) {
      benchmark::RegisterBenchmark("UpdateAll", UpdateAll)
          ->Args({n, depth})
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      const std::string shape = std::to_string(n) + "/" + std::to_string(depth);
      bench::comparePeer("UpdateAllVersions/" + shape, "PlainGet/" + std::to_string(n));
      bench::comparePeer("UpdateAll/" + shape, "PlainSet/" + std::to_string(n));
    }
  }
  for (int classes : {1, 10, 100})
    benchmark::RegisterBenchmark("KeyRecords", KeyRecords)->Arg(classes)->UseRealTime()->Unit(benchmark::kMillisecond);
  for (int pairs : {1, 1000})
    benchmark::RegisterBenchmark("ClassRecords", ClassRecords)
        ->Args({1000, pairs})
        ->ArgNames({"classes", "key_pairs"})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CardWrap", CardWrap)->UseRealTime();
  return -1;
}
void nbx::bench::tearDown() {
  delete g_env;
  g_env = nullptr;
}
void nbx::bench::afterRatios() { PrintUpdateAllGrowth(); }
