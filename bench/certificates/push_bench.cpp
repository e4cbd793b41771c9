// Three CA certificates pushed to 100, 1,000 and 5,000 simulated Halvex devices (one nbxsim on
// distinct loopback addresses, each device fetching every file from the console's in.tftpd and
// checking its digest), the keys on a software token on tmpfs, beside three plain SNMPv1 SETs of
// each device by net-snmp's own library; the ratios and how the push's time grows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/paths.h"
#include "bench_main.h"
#include "card_app.h"
#include "certificates/devicefileupdater.h"
#include "certificates/stores.h"
#include "model/osmaldevice.h"
#include "plain_get.h"
#include "platform/tools/tools.h"
#include "platform/base/paths.h"
#include "quendaltask/tasks.h"
#include "quendaltask/taskspages.h"
#include "quendaltask/tasksdialog.h"

using namespace nbx;
using namespace bench_sending;

namespace {

CardApp* g_env = nullptr;
const char* const kSizes[] = {"100", "1000", "5000"};

// n Halvex devices sharing one pair of base-key values (a key object each), their simulator taking
// plain requests too, and the three stored certificates.
struct PushWorld : DocumentWorld {
  std::vector<CVpnDevice*> devices;
  std::vector<std::string> addresses, files;
  unsigned tftpPort = 0;

  PushWorld() : DocumentWorld(*g_env) {}
  bool Build(int n) {
    CardApp& e = *g_env;
    if (!StartRoots()) return false;
    tftpPort = static_cast<unsigned>(test::freeUdpPort());
    registry::setString(registry::Root::LocalMachine, tools::kTftpKey, "Address", "127.0.0.1");
    registry::setDword(registry::Root::LocalMachine, tools::kTftpKey, "Port", tftpPort);
    if (!tools::SetServiceState(tools::kInetdService, true, tools::kServiceStopped)) return false;
    const std::string kbc = kelvet::soft::Random(32), kbi = kelvet::soft::Random(32);
    std::ostringstream conf;
    conf << SimulatorHeader() << "tftp_port = " << tftpPort << "\n";
    for (int i = 0; i < n; ++i) {
      const std::uint32_t a = AddressOf(i);
      const std::string name = "halvex" + std::to_string(i);
      COsmalConf c(1);
      c.SetName(name);
      c.m_adminAddress = a;
      c.m_adminMask = 0xFFFFFFFF;
      COsmalDevice* d = CreateOsmalDevice(c);
      if (!d) return false;
      d->SetName(name);
      const std::string id = "KB" + std::to_string(i);
      d->SetBaseKeys(e.session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, Buf(id)).Generate(), Buf(kbc)),
                     e.session->Key(CKeyProfile(KeyBase_Kbi, DevZeph, Buf(id)).Generate(), Buf(kbi)));
      d->SetAesMode(1);
      d->SetBaseKeyId(Buf(id));
      d->SetSlotNumber(e.slot);
      d->InitSlotResources();
      d->SetSerialNumber("SN" + std::to_string(i));
      d->SetInstalled(1);
      topology->AddChild(d);
      devices.push_back(d);
      addresses.push_back(Dotted(a));
      conf << "[device " << Dotted(a) << "]\nserial = SN" << i << "\nversion = 04.02.10\nplain = 1\nkbc = " << Hex(kbc)
           << "\nkbi = " << Hex(kbi) << "\n";
    }
    if (!nbx::paths::makeDirs(GetUserCaCertificatesDirectory())) return false;
    for (const char* name : {"root-1", "root-2", "root-3"}) {
      const std::string path = certificates::GetStoredFilePath(certificates::StoreKind::CaCertificates, name);
      std::ofstream(path, std::ios::binary) << std::string(1500, name[5]);  // three TFTP blocks
      files.push_back(path);
    }
    return StartSimulator(conf.str());
  }
  ~PushWorld() { tools::StopSvc(tools::kInetdService); }
};

CQuendalTasksDialog* TaskWindow() {
  static CQuendalTasksDialog* d = [] {
    auto* w = new CQuendalTasksDialog("/tmp/", "MultipleUpdate");
    w->Create();
    return w;
  }();
  return d;
}

void Push(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  PushWorld w;
  if (!w.Build(n)) return state.SkipWithError("topology or simulator not ready");
  double seconds = 0;
  for (auto _ : state) {
    CQuendalTasksDialog* tasks = TaskWindow();
    tasks->Reset();
    const auto start = std::chrono::steady_clock::now();
    certificates::DeviceFileUpdateJob job(300, certificates::kPushCaCertificates, tasks, 0x7F000001, w.devices,
                                          w.files);
    if (job.Run() != 1) state.SkipWithError("the push did not run");
    seconds = Seconds(std::chrono::steady_clock::now() - start);
    unsigned completed = 0;
    for (int i = 0; i < n; ++i) completed += tasks->Sheet().m_tasks.GetTaskState(static_cast<unsigned>(i)) == kTaskStateCompleted;
    if (completed != static_cast<unsigned>(n)) state.SkipWithError("not every device took the files");
  }
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("Push/" + std::to_string(n), state, n, seconds);
}

void PlainSet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  PushWorld w;
  if (!w.Build(n)) return state.SkipWithError("topology or simulator not ready");
  bench::PlainGetSessions sessions;
  if (!sessions.Open(w.addresses, g_env->port)) return state.SkipWithError("cannot open a net-snmp session");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const char* file : {"root-1", "root-2", "root-3"})
      if (sessions.Round(1000, SNMP_MSG_SET, file) < n) state.SkipWithError("plain requests unanswered");
    seconds = Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("PlainSet/" + std::to_string(n), state, n, seconds);
}

}  // namespace

int nbx::bench::setUp(int&, char**) {
  RaiseFileLimit();  // one socket per simulated device, here and in nbxsim
  for (const char* size : kSizes) {
    const int n = std::stoi(size);
    benchmark::RegisterBenchmark("PlainSet", PlainSet)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Push", Push)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    bench::comparePeer(std::string("Push/") + size, std::string("PlainSet/") + size);
  }
  g_env = new CardApp;
  return -1;
}
void nbx::bench::tearDown() {
  delete g_env;
  g_env = nullptr;
}
void nbx::bench::afterRatios() { bench::printGrowth({"Push/", "PlainSet/"}, kSizes, 10); }
