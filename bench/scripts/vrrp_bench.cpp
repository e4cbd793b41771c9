// Network scripts of 100, 1,000 and 5,000 devices, a quarter of them Halvex devices of eight ports,
// every device in a VRRP group of four (three ZEPH2 devices and a Halvex device), read and checked
// (the groups handed to their members), applied into an empty configuration (keys on a software
// token on tmpfs) and written again, beside libxml2's SAX parse with empty handlers and a bare
// xmlTextWriter of the same file, in the same run.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "bench_util.h"
#include "card_test_util.h"
#include "model/manager.h"
#include "model/xelobject.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/reader.h"
#include "scripts/writer.h"

using namespace bench_scripts;

namespace {

std::string octets(int d) { return std::to_string((d >> 8) & 0xFF) + "." + std::to_string(d & 0xFF); }
std::string el(const std::string& tag, const std::string& text) { return "  <" + tag + ">" + text + "</" + tag + ">\n"; }

std::string name(int d) { return (d % 4 == 3 ? "halvex" : "zeph") + std::to_string(d); }

std::string vrrpScript(int devices) {
  std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
                  "<?configuration_type network?>\n<?processing start?>\n<root>\n";
  for (int d = 0; d < devices; ++d) {
    const std::string net = "10." + octets(d) + ".";
    if (d % 4 != 3) {
      s += " <create_zeph2>\n" + el("name", name(d)) + el("ip_addr_a", net + "1") + el("ip_mask_a", "255.255.255.128") +
           el("ip_addr_b", net + "129") + el("ip_mask_b", "255.255.255.128") + el("ip_addr_admin", net + "130") +
           el("ip_mask_admin", "255.255.255.128") + " </create_zeph2>\n";
      continue;
    }
    s += " <create_halvex>\n" + el("name", name(d));
    for (int p = 1; p <= 8; ++p) {
      const std::string host = net + std::to_string(p * 16 + 1);
      s += "  <Interface>\n" + el("Id", std::to_string(p));
      if (p <= 6)
        s += el("ip_addr_a", host) + el("ip_mask_a", "255.255.255.240");
      else
        s += el("ip_addr_b", host) + el("ip_mask_b", "255.255.255.240") +
             el("ip_addr_ipsec", net + std::to_string(p * 16 + 2));
      if (p == 1) s += el("ip_addr_admin", net + "18");
      s += "  </Interface>\n";
    }
    s += " </create_halvex>\n";
  }
  for (int g = 0; g * 4 < devices; ++g) {
    s += " <create_vrrp_group>\n";
    for (int m = 0; m < 4 && g * 4 + m < devices; ++m) s += el("member", name(g * 4 + m));
    s += el("master", name(g * 4)) + el("id_a", "1") + el("ip_addr_virtual_a", "192." + octets(g) + ".1") +
         el("ip_mask_virtual_a", "255.255.255.0") + el("halvex_port_id_a", "1") + el("id_b", "2") +
         el("ip_addr_virtual_b", "193." + octets(g) + ".1") + el("ip_mask_virtual_b", "255.255.255.0") +
         el("halvex_port_id_b", "7") + el("ip_addr_virtual_ipsec", "194." + octets(g) + ".1") +
         el("ip_mask_virtual_ipsec", "255.255.255.0") + " </create_vrrp_group>\n";
  }
  return s + "</root>\n";
}

void BM_HalvexVrrpReadCheckApplyWrite(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  const std::string script = vrrpScript(devices);
  const std::string path = card.home.path("again.xml"), barePath = card.home.path("bare.xml");
  CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
  ScriptCycleTimes times;
  for (auto _ : state) {
    ViewRoots roots;
    if (const char* error = RunNetworkCycle(script, path, barePath, times)) {
      state.SkipWithError(error);
      break;
    }
  }
  times.report(state, script.size());
}

}  // namespace

BENCHMARK(BM_HalvexVrrpReadCheckApplyWrite)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
