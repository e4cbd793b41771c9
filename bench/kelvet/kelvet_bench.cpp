// Secured round trips through the communication thread to 1, 10 and 100 simulated devices on
// loopback, beside plain SNMPv1 GETs by net-snmp's own library to the same devices. Every
// iteration asks each device once, all at the same time, and waits for every answer.
#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/base/appkeys.h"

using namespace nbx;

namespace {

const char* const kSnmpKey = nbx::kAppSnmpKey;
constexpr int kMaxDevices = 100;

std::string hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) r += std::string{d[c >> 4], d[c & 15]};
  return r;
}

std::string address(int i) { return "127.0.1." + std::to_string(1 + i); }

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
    std::string dir = std::getenv("NBX_BUILD_DIR") ? std::getenv("NBX_BUILD_DIR") : NBX_BENCH_BUILD_DIR;
    sim = test::Child({dir + "/sim/nbxsim", "run", conf}, log);
    test::waitFor([&] {
      std::ifstream in(log);
      std::stringstream s;
      s << in.rdbuf();
      return s.str().find("ready") != std::string::npos;
    });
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
  ~Environment() {
    ComClose();
    win::DestroyWindow(window);
  }
};

Environment* g_env = nullptr;
Environment& env() { return *g_env; }

void SecuredGet(benchmark::State& state) {
  Environment& e = env();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    e.answered = 0;
    for (int i = 0; i < n; ++i) {
      CComRequestAES r(0, SNMP_PDU_GET, address(i).c_str(), DevZeph, 5, 1, CCryptoKey(1), CCryptoKey(2), e.window,
                       30000, i, 2);
      r << CSnmpMibObject(sysDescr, ".0");
      r.Flush();
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (e.answered < n && std::chrono::steady_clock::now() < end) {
      win::MSG msg;
      if (win::GetMessage(&msg, nullptr, 0, 0) > 0) win::DispatchMessage(&msg);
    }
    if (e.answered < n) state.SkipWithError("secured requests unanswered");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                           benchmark::Counter::kIsRate);
}

int g_plainAnswered = 0;
int plainCallback(int op, netsnmp_session*, int, netsnmp_pdu*, void*) {
  if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) ++g_plainAnswered;
  return 1;
}

void PlainNetSnmpGet(benchmark::State& state) {
  Environment& e = env();
  const int n = static_cast<int>(state.range(0));
  std::vector<void*> sessions;
  for (int i = 0; i < n; ++i) {
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_1;
    std::string peer = "udp:" + address(i) + ":" + std::to_string(e.port);
    s.peername = const_cast<char*>(peer.c_str());
    s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    s.community_len = 6;
    s.callback = plainCallback;
    s.timeout = 5000000;
    sessions.push_back(snmp_sess_open(&s));
  }
  oid name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
  for (auto _ : state) {
    g_plainAnswered = 0;
    for (void* s : sessions) {
      netsnmp_pdu* p = snmp_pdu_create(SNMP_MSG_GET);
      snmp_add_null_var(p, name, 9);
      if (!snmp_sess_async_send(s, p, plainCallback, nullptr)) snmp_free_pdu(p);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_plainAnswered < n && std::chrono::steady_clock::now() < end) {
      fd_set fds;
      FD_ZERO(&fds);
      int maxfd = 0;
      for (void* s : sessions) {
        int nfds = 0, block = 1;
        struct timeval tv {};
        snmp_sess_select_info(s, &nfds, &fds, &tv, &block);
        if (nfds > maxfd) maxfd = nfds;
      }
      struct timeval tv {0, 100000};
      if (select(maxfd, &fds, nullptr, nullptr, &tv) > 0)
        for (void* s : sessions) snmp_sess_read(s, &fds);
    }
    if (g_plainAnswered < n) state.SkipWithError("plain requests unanswered");
  }
  for (void* s : sessions) snmp_sess_close(s);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                           benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(SecuredGet)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainNetSnmpGet)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_env = new Environment;  // ended before the process's own exit handlers run
  benchmark::RunSpecifiedBenchmarks();
  delete g_env;
  benchmark::Shutdown();
  return 0;
}
