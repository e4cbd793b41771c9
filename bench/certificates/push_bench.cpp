// Three CA certificates pushed to 100, 1,000 and 5,000 simulated Halvex devices (one nbxsim on
// distinct loopback addresses, each device fetching every file from the console's in.tftpd and
// checking its digest), the keys on a software token on tmpfs, beside three plain SNMPv1 SETs of
// each device by net-snmp's own library; the ratios and how the push's time grows. And a device's
// CA certificate table of 255 rows read into its window (the count, then every row in one secured
// GET), beside the same two GETs sent plainly by net-snmp's library, cut into PDUs alike.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/paths.h"
#include "bench_main.h"
#include "card_app.h"
#include "certificates/devicefileupdater.h"
#include "certificates/devicetables.h"
#include "certificates/dialogs/devicetabledialog.h"
#include "certificates/resource.h"
#include "certificates/stores.h"
#include "model/osmaldevice.h"
#include "plain_get.h"
#include "platform/tools/tools.h"
#include "platform/base/paths.h"
#include "platform/ui/list_ctrl.h"
#include "platform/win/win.h"
#include "quendaltask/tasks.h"
#include "quendaltask/taskspages.h"
#include "quendaltask/tasksdialog.h"

using namespace nbx;
using namespace bench_sending;

namespace {

// Two jobs are timed here, a push of files and the reading of a table, each beside bare net-snmp
// traffic to the same kind of simulated devices. Every benchmark first takes the card through
// OwnCard, which must come before a world is made because the worlds dereference g_env. The world
// then builds devices in the topology and a simulator configuration holding the same addresses,
// serials and keys. The measured seconds are recorded under names such as Push/100, and setUp
// pairs those names for the ratios.
CardApp* g_env = nullptr;
// Kept as text because the sizes become part of the recorded names; setUp turns them into numbers
// for the benchmark argument.
const char* const kSizes[] = {"100", "1000", "5000"};

// n Halvex devices sharing one pair of base-key values (a key object each), their simulator taking
// plain requests too, and the three stored certificates.
struct PushWorld : DocumentWorld {
  // Filled in step by Build: devices[i] and addresses[i] belong to the same simulated device.
  std::vector<CVpnDevice*> devices;
  std::vector<std::string> addresses, files;
  unsigned tftpPort = 0;

  PushWorld() : DocumentWorld(*g_env) {}
  bool Build(int n) {
    CardApp& e = *g_env;
    if (!StartRoots()) return false;
    // One free port is chosen per world and written both to the registry, for the console's
    // server, and to the simulator's configuration. The two must agree, or the devices would ask
    // for their files at the wrong port.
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
      // The section repeats what the console was given above. Device 7 gets serial SN7 on both
      // sides, and the base keys are the same values in hexadecimal; a difference in the keys
      // would break the secured exchange.
      conf << "[device " << Dotted(a) << "]\nserial = SN" << i << "\nversion = 04.02.10\nplain = 1\nkbc = " << Hex(kbc)
           << "\nkbi = " << Hex(kbi) << "\n";
    }
    if (!nbx::paths::makeDirs(GetUserCaCertificatesDirectory())) return false;
    for (const char* name : {"root-1", "root-2", "root-3"}) {
      const std::string path = certificates::GetStoredFilePath(certificates::StoreKind::CaCertificates, name);
      // name[5] is the digit, so root-2 holds 1,500 times the character 2 and each file has its
      // own digest. The blocks are 512, 512 and 476 bytes, the short one ending the transfer.
      std::ofstream(path, std::ios::binary) << std::string(1500, name[5]);  // three TFTP blocks
      files.push_back(path);
    }
    return StartSimulator(conf.str());
  }
  // This body runs before the DocumentWorld part is destroyed, so the service is stopped while the
  // rest of the world still stands.
  ~PushWorld() { tools::StopSvc(tools::kInetdService); }
};

CQuendalTasksDialog* TaskWindow() {
  // The window is created at the first call and kept for the later sizes, so each push has to
  // reset it before use.
  static CQuendalTasksDialog* d = [] {
    auto* w = new CQuendalTasksDialog("/tmp/", "MultipleUpdate");
    w->Create();
    return w;
  }();
  return d;
}

void Push(benchmark::State& state) {
  OwnCard<CardApp> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  // Declared after the card, so it is destroyed before it: the devices and their key objects go
  // while the card is still held.
  PushWorld w;
  if (!w.Build(n)) return state.SkipWithError("topology or simulator not ready");
  double seconds = 0;
  for (auto _ : state) {
    CQuendalTasksDialog* tasks = TaskWindow();
    // Reset stays ahead of the clock, so neither creating the shared window nor clearing it counts
    // as push time.
    tasks->Reset();
    const auto start = std::chrono::steady_clock::now();
    certificates::DeviceFileUpdateJob job(300, certificates::kPushCaCertificates, tasks, 0x7F000001, w.devices,
                                          w.files);
    if (job.Run() != 1) state.SkipWithError("the push did not run");
    seconds = Seconds(std::chrono::steady_clock::now() - start);
    // A result of 1 from Run is not enough: the state of each device's task is read as well, after
    // the clock has stopped. With 100 devices, 99 completed tasks still fail the run.
    unsigned completed = 0;
    for (int i = 0; i < n; ++i) completed += tasks->Sheet().m_tasks.GetTaskState(static_cast<unsigned>(i)) == kTaskStateCompleted;
    if (completed != static_cast<unsigned>(n)) state.SkipWithError("not every device took the files");
  }
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("Push/" + std::to_string(n), state, n, seconds);
}

void PlainSet(benchmark::State& state) {
  OwnCard<CardApp> card(g_env);
  const int n = static_cast<int>(state.range(0));
  if (!g_env->ok) return state.SkipWithError("no card");
  PushWorld w;
  if (!w.Build(n)) return state.SkipWithError("topology or simulator not ready");
  bench::PlainGetSessions sessions;
  if (!sessions.Open(w.addresses, g_env->port)) return state.SkipWithError("cannot open a net-snmp session");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // One round of SETs to all the devices stands for each pushed file. A round that returns fewer
    // than n marks the run as failed.
    for (const char* file : {"root-1", "root-2", "root-3"})
      if (sessions.Round(1000, SNMP_MSG_SET, file) < n) state.SkipWithError("plain requests unanswered");
    seconds = Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  bench::recordRate("PlainSet/" + std::to_string(n), state, n, seconds);
}

// ---- a device's table --------------------------------------------------------------------------

// One Halvex device whose CA certificate table holds 255 rows, answering plain requests too.
struct TableWorld : DocumentWorld {
  COsmalDevice* device = nullptr;
  std::string address = Dotted(AddressOf(0));

  TableWorld() : DocumentWorld(*g_env) {}
  bool Build() {
    CardApp& e = *g_env;
    if (!StartRoots()) return false;
    const std::string pem = e.home.path("table-ca.pem");
    // The certificate is made before any timing. With -nodes the key is written unencrypted, so
    // openssl does not stop to ask for a passphrase.
    const auto made = test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 e.home.path("table-ca.key"), "-out", pem, "-days", "30", "-subj",
                                 "/C=FR/O=Org/CN=Table Root", "-set_serial", "0x0A0B"});
    if (made.exitCode != 0) return false;
    const std::string kbc = kelvet::soft::Random(32), kbi = kelvet::soft::Random(32);
    COsmalConf c(1);
    c.SetName("halvex-table");
    c.m_adminAddress = AddressOf(0);
    c.m_adminMask = 0xFFFFFFFF;
    device = CreateOsmalDevice(c);
    if (!device) return false;
    device->SetName("halvex-table");
    device->SetBaseKeys(e.session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, Buf("KBT")).Generate(), Buf(kbc)),
                        e.session->Key(CKeyProfile(KeyBase_Kbi, DevZeph, Buf("KBT")).Generate(), Buf(kbi)));
    device->SetAesMode(1);
    device->SetBaseKeyId(Buf("KBT"));
    device->SetSlotNumber(e.slot);
    device->InitSlotResources();
    device->SetSerialNumber("SNT");
    device->SetInstalled(1);
    topology->AddChild(device);
    std::ostringstream conf;
    // The number after the PEM path is the row count, so a single certificate file fills the whole
    // table.
    conf << SimulatorHeader() << "[device " << address << "]\nserial = SNT\nversion = 04.02.10\nplain = 1\nkbc = "
         << Hex(kbc) << "\nkbi = " << Hex(kbi) << "\nca_certificate = " << pem << " "
         << certificates::kMaxDeviceTableRows << "\n";
    return StartSimulator(conf.str());
  }
};

// Serves both the Qt events and the window messages on the calling thread, since the work waited
// for advances only while they are dispatched. It gives up silently after 30 seconds, so the
// caller must check the outcome itself, as TableRead does with its row count.
void PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    win::MSG m;
    while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&m);
  }
}

void TableRead(benchmark::State& state) {
  OwnCard<CardApp> card(g_env);
  if (!g_env->ok) return state.SkipWithError("no card");
  TableWorld w;
  if (!w.Build()) return state.SkipWithError("device or simulator not ready");
  auto* table = new certificates::CDisplayCADialog(w.device, nullptr, 0);
  if (!table->Create()) return state.SkipWithError("no window");
  w.device->SetPropertySheet(table);
  // Any work begun when the window was created ends here, so that it does not run into the first
  // timed refresh.
  PumpUntil([&] { return !table->IsBusy(); });
  auto* list = table->item<ui::ListCtrl>(certificates::IDC_DEVICE_CA_LIST);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The wait below depends on the window being busy by the time Refresh returns; otherwise
    // PumpUntil would end at once and the row count would be that of an earlier read.
    table->Refresh();
    PumpUntil([&] { return !table->IsBusy(); });
    seconds += Seconds(std::chrono::steady_clock::now() - start);
    if (list->GetItemCount() != static_cast<int>(certificates::kMaxDeviceTableRows))
      state.SkipWithError("the table was not read whole");
  }
  // The device lets go of the window before the window is deleted, so it keeps no pointer to a
  // dead object.
  w.device->SetPropertySheet(nullptr);
  delete table;
  bench::recordRate("TableRead/255", state, static_cast<double>(state.iterations()), seconds);
}

// The OID text's arcs.
std::vector<oid> Arcs(const std::string& text) {
  std::vector<oid> out;
  std::istringstream in(text);
  // A leading dot yields an empty piece, which is skipped: ".1.3.6" gives 1, 3, 6. Text that is
  // not a number makes stoul throw.
  for (std::string arc; std::getline(in, arc, '.');)
    if (!arc.empty()) out.push_back(static_cast<oid>(std::stoul(arc)));
  return out;
}

void PlainTableGet(benchmark::State& state) {
  OwnCard<CardApp> card(g_env);
  if (!g_env->ok) return state.SkipWithError("no card");
  TableWorld w;
  if (!w.Build()) return state.SkipWithError("device or simulator not ready");
  netsnmp_session s;
  // This fills the structure with defaults, so it must run before the fields below are set. The
  // timeout is in microseconds, 5 seconds here, and peername points into peer, which must outlive
  // the opening of the session.
  snmp_sess_init(&s);
  s.version = SNMP_VERSION_1;
  std::string peer = "udp:" + w.address + ":" + std::to_string(g_env->port);
  s.peername = const_cast<char*>(peer.c_str());
  s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
  s.community_len = 6;
  s.timeout = 5000000;
  void* session = snmp_sess_open(&s);
  if (!session) return state.SkipWithError("cannot open a net-snmp session");
  const certificates::DeviceTableObjects& t = certificates::TableObjects(certificates::DeviceTable::CaCertificates);
  const std::vector<oid> count = Arcs(std::string(t.count.oid) + ".0");
  std::vector<std::vector<oid>> columns;
  for (unsigned i = 1; i <= certificates::kMaxDeviceTableRows; ++i)
    for (int c = t.firstColumn; c <= t.lastColumn; ++c)
      columns.push_back(Arcs(std::string(t.column.oid) + "." + std::to_string(c) + "." + std::to_string(i)));
  // The secured transport sends a request in PDUs of at most 1,400 encoded bytes, one after the
  // other; the plain GETs are cut the same way (a binding: its header, the OID and a NULL).
  std::size_t longest = 0;
  // Finds the longest encoded OID. The first two arcs share one byte and every other arc takes one
  // byte per 7 bits: 127 needs one, 128 needs two. Counting before the test gives an arc of 0 its
  // one byte.
  for (const auto& n : columns) {
    std::size_t bytes = 1;  // the first two arcs
    for (std::size_t a = 2; a < n.size(); ++a)
      for (oid v = n[a]; ; v >>= 7) {
        ++bytes;
        if (v < 128) break;
      }
    longest = std::max(longest, bytes);
  }
  // 40 bytes are set aside for the message around the bindings. Each binding is reckoned at the
  // longest OID, so no PDU passes the limit: with an OID of 18 bytes, 1,360 / 24 gives 56
  // bindings.
  const std::size_t perPdu = (1400 - 40) / (2 + 2 + longest + 2);
  // Sends the names in slices, waiting for each answer before the next request, and returns how
  // many values came back. With 56 per PDU, 130 names go as 56, 56 and 18. A failed slice adds
  // nothing, so the total falls short and the caller notices.
  auto get = [&](const std::vector<std::vector<oid>>& names) {
    std::size_t values = 0;
    for (std::size_t first = 0; first < names.size(); first += perPdu) {
      netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
      for (std::size_t i = first; i < std::min(names.size(), first + perPdu); ++i)
        snmp_add_null_var(pdu, names[i].data(), names[i].size());
      netsnmp_pdu* answer = nullptr;
      const int status = snmp_sess_synch_response(session, pdu, &answer);
      // STAT_SUCCESS says only that an answer arrived; errstat tells whether the agent accepted
      // the request. In SNMPv1 one bad name fails the whole PDU, so its values are not counted.
      if (status == STAT_SUCCESS && answer && answer->errstat == SNMP_ERR_NOERROR)
        for (netsnmp_variable_list* v = answer->variables; v; v = v->next_variable) ++values;
      if (answer) snmp_free_pdu(answer);
    }
    return values;
  };
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The count is asked first, as a GET of its own; if it fails, the columns are not requested.
    if (get({count}) != 1 || get(columns) != columns.size()) state.SkipWithError("plain requests unanswered");
    seconds += Seconds(std::chrono::steady_clock::now() - start);
  }
  snmp_sess_close(session);
  bench::recordRate("PlainTableGet/255", state, static_cast<double>(state.iterations()), seconds);
}

}  // namespace

int nbx::bench::setUp(int&, char**) {
  RaiseFileLimit();  // one socket per simulated device, here and in nbxsim
  for (const char* size : kSizes) {
    const int n = std::stoi(size);
    // Most of the time goes in waiting for other processes, hence real time and not CPU time. One
    // iteration is enough here, which is why Push and PlainSet overwrite their seconds at each
    // pass.
    benchmark::RegisterBenchmark("PlainSet", PlainSet)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Push", Push)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    bench::comparePeer(std::string("Push/") + size, std::string("PlainSet/") + size);
  }
  // No iteration count is fixed for the table pair, so the library chooses it; both functions
  // therefore add up their seconds and record them with the number of iterations.
  benchmark::RegisterBenchmark("PlainTableGet", PlainTableGet)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("TableRead", TableRead)->UseRealTime()->Unit(benchmark::kMillisecond);
  bench::comparePeer("TableRead/255", "PlainTableGet/255");
  return -1;
}
void nbx::bench::tearDown() {
  delete g_env;
  g_env = nullptr;
}
void nbx::bench::afterRatios() { bench::printGrowth({"Push/", "PlainSet/"}, kSizes, 10); }
