// Secured round trips through the communication thread to 1, 100, 1,000 and 5,000 simulated devices
// on loopback, with simulated keys and with the keys on the card (the software token), beside plain
// SNMPv1 GETs by net-snmp's own library to the same devices; the ratio of each secured rate to the
// plain one of the same devices is printed after the run. Every iteration asks each device once,
// all at the same time, and waits for every answer,
// with at most kInFlight requests outstanding on either side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench_main.h"
#include "plain_get.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

using namespace nbx;

namespace {

const char* const kSnmpKey = nbx::kAppSnmpKey;
constexpr int kMaxDevices = 5000;
const int kCounts[] = {1, 100, 1000, 5000};
constexpr int kInFlight = 1000;  // requests outstanding at most (the layer runs 1,700 exchanges at a time)

std::string hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) r += std::string{d[c >> 4], d[c & 15]};
  return r;
}

// Consecutive addresses from 127.0.1.1.
std::string address(int i) {
  const std::uint32_t a = (127u << 24) + (1u << 8) + 1u + static_cast<std::uint32_t>(i);
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
}

CBuffer buf(const std::string& s) { return CBuffer(s.data(), s.size(), 0); }

// One environment for the whole run: a private home, the devices, the layer with simulated keys.
struct Environment {
  test::TempHome home;
  int port = test::freeUdpPort();
  test::Child sim;
  win::HWND window = nullptr;
  int answered = 0;
  std::string kbc = kelvet::soft::Random(32), kbi = kelvet::soft::Random(32);

  Environment() {
    registry::setDword(registry::Root::CurrentUser, kSnmpKey, "AgentPort", static_cast<std::uint32_t>(port));
    std::string conf = home.path("sim.conf");
    std::ofstream(conf) << "agent_port = " << port << "\n[devices 127.0.1.1 " << kMaxDevices
                        << "]\nsysdescr = ZEPH3 06.01.10\nserial = SN\nkbc = " << hex(kbc) << "\nkbi = " << hex(kbi)
                        << "\n";
    std::string log = home.path("sim.log");
    test::startSimulator(sim, conf, log);
    ComDemoInit(0, 1);
    ComDemoSetKey(CCryptoKey(1), CBuffer(kbc.data(), kbc.size(), 0));
    ComDemoSetKey(CCryptoKey(2), CBuffer(kbi.data(), kbi.size(), 0));
    window = win::CreateMessageWindow([this](win::HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
      if (m == 30000) {
        CComResponse r(wp);
        if (r.ReportCode() == Success) ++answered;
        return 0;
      }
      return win::DefWindowProc(h, m, wp, lp);
    });
    ComCreateWindow();
  }
  // From then on the keys are on the card: a software token behind the card stand-in.
  bool UseCard() {
    if (session) return true;
    ComDemoInit(0, 0);
    test::setCardModule("kavrik.dll");
    token = test::makeToken("NBX");
    int slot = -1;
    if (token.label.empty() ||
        !ComInit(0, 0, nbx::kAppMaker, nbx::kAppProduct, "\\Nbx.log", "\\Nbx.old.log", nbx::kAppLogKey, kSnmpKey,
                 nullptr, "kavrik.dll", 0) ||
        !CCryptoSession::GetQorvSlotNumber("NBX", slot))
      return false;
    session = std::make_unique<CCryptoSession>(slot);
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(token.userPin.data()));
    if (CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session, CKU_USER, pin,
                                                                           token.userPin.size()) != CKR_OK)
      return false;
    cardKbc = session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, buf("KB01")).Generate(), buf(kbc));
    cardKbi = session->Key(CKeyProfile(KeyBase_Kbi, DevZeph, buf("KB01")).Generate(), buf(kbi));
    return true;
  }
  test::Token token;
  std::unique_ptr<CCryptoSession> session;
  CCryptoKey cardKbc, cardKbi;

  ~Environment() {
    session.reset();
    ComClose();
    win::DestroyWindow(window);
  }
};

Environment* g_env = nullptr;
Environment& env() { return *g_env; }

void SecuredGet(benchmark::State& state, bool card) {
  Environment& e = env();
  const int n = static_cast<int>(state.range(0));
  if (card && !e.UseCard()) {
    state.SkipWithError("no card");
    return;
  }
  const CCryptoKey kbc = card ? e.cardKbc : CCryptoKey(1), kbi = card ? e.cardKbi : CCryptoKey(2);
  std::vector<std::string> addresses;
  for (int i = 0; i < n; ++i) addresses.push_back(address(i));
  for (auto _ : state) {
    e.answered = 0;
    int sent = 0;
    auto top = [&] {
      for (; sent < n && sent - e.answered < kInFlight; ++sent) {
        CComRequestAES r(0, SNMP_PDU_GET, addresses[sent].c_str(), DevZeph, 5, 1, kbc, kbi, e.window, 30000, sent, 2);
        r << CSnmpMibObject(sysDescr, ".0");
        r.Flush();
      }
    };
    top();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (e.answered < n && std::chrono::steady_clock::now() < end) {
      win::MSG msg;
      if (win::GetMessage(&msg, nullptr, 0, 0) > 0) win::DispatchMessage(&msg);
      top();
    }
    if (e.answered < n) state.SkipWithError("secured requests unanswered");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                           benchmark::Counter::kIsRate);
}

void PlainNetSnmpGet(benchmark::State& state) {
  Environment& e = env();
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> addresses;
  for (int i = 0; i < n; ++i) addresses.push_back(address(i));
  bench::PlainGetSessions sessions;
  if (!sessions.Open(addresses, e.port)) {
    state.SkipWithError("cannot open a net-snmp session");
    return;
  }
  for (auto _ : state)
    if (sessions.Round(kInFlight) < n) state.SkipWithError("plain requests unanswered");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                           benchmark::Counter::kIsRate);
}

// Plain first, then simulated keys, then the card (which ends the simulated keys for the run).
void registerAll() {
  auto each = [](benchmark::internal::Benchmark* b) {
    for (int n : kCounts) b->Arg(n);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
  };
  each(benchmark::RegisterBenchmark("PlainNetSnmpGet", PlainNetSnmpGet));
  each(benchmark::RegisterBenchmark("SecuredGet", [](benchmark::State& s) { SecuredGet(s, false); }));
  each(benchmark::RegisterBenchmark("SecuredGetCard", [](benchmark::State& s) { SecuredGet(s, true); }));
  for (int n : kCounts) {
    const std::string plain = "PlainNetSnmpGet/" + std::to_string(n) + "/real_time";
    bench::comparePeer("SecuredGet/" + std::to_string(n) + "/real_time", plain);
    bench::comparePeer("SecuredGetCard/" + std::to_string(n) + "/real_time", plain);
  }
}

}  // namespace

int nbx::bench::setUp(int&, char**) {
  registerAll();
  g_env = new Environment;  // ended before the process's own exit handlers run
  return -1;
}
void nbx::bench::tearDown() {
  delete g_env;
  g_env = nullptr;
}
