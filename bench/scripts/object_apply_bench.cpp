// Network scripts, then security-policy scripts of their topology, of 100, 1,000 and 5,000 devices (four hosts each, a third behind another device,
// client groups and clients, a route per device) read and checked, applied into an empty
// configuration (keys on a software token on tmpfs) and written again, beside libxml2's SAX parse
// with empty handlers and a bare xmlTextWriter of the same file, in the same run. The devices' key
// and hosts' key creation on the card is measured apart, as the card's share of the apply.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "card_test_util.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/reader.h"
#include "scripts/writer.h"
#include "script_topology.h"

using namespace bench_scripts;

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Every child element with its text, and the children of the elements that hold elements.
void writeChildren(xmlTextWriterPtr w, xmlNodePtr parent) {
  for (xmlNodePtr p = parent->children; p; p = p->next) {
    if (p->type != XML_ELEMENT_NODE) continue;
    if (p->children && p->children->type == XML_TEXT_NODE && !p->children->next) {
      xmlTextWriterWriteElement(w, p->name, p->children->content);
    } else {
      xmlTextWriterStartElement(w, p->name);
      writeChildren(w, p);
      xmlTextWriterEndElement(w);
    }
  }
}

double saxEmpty(const std::string& script) {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                          const xmlChar**) {};
  sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  sax.characters = [](void*, const xmlChar*, int) {};
  const auto t = Clock::now();
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  xmlParseChunk(ctxt, script.data(), static_cast<int>(script.size()), 1);
  xmlFreeParserCtxt(ctxt);
  return ms(Clock::now() - t);
}

// The same file through a bare text writer, element by element from the parsed document.
double bareWriter(const std::string& script, const std::string& path, const char* type = "network") {
  xmlDocPtr doc = xmlReadMemory(script.data(), static_cast<int>(script.size()), nullptr, nullptr, XML_PARSE_NONET);
  const auto t = Clock::now();
  xmlTextWriterPtr w = xmlNewTextWriterFilename(path.c_str(), 0);
  xmlTextWriterSetIndent(w, 1);
  xmlTextWriterStartDocument(w, "1.0", "ISO-8859-1", "yes");
  xmlTextWriterWritePI(w, BAD_CAST "configuration_type", BAD_CAST type);
  xmlTextWriterWritePI(w, BAD_CAST "processing", BAD_CAST "start");
  xmlTextWriterStartElement(w, BAD_CAST "root");
  for (xmlNodePtr c = xmlDocGetRootElement(doc)->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    xmlTextWriterStartElement(w, c->name);
    writeChildren(w, c);
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndDocument(w);
  xmlFreeTextWriter(w);
  const double elapsed = ms(Clock::now() - t);
  xmlFreeDoc(doc);
  return elapsed;
}

struct Card {
  nbx::test::TempHome home{true};
  ModelState state;
  nbx::test::Token token;
  std::unique_ptr<CCryptoSession> session;
  bool ok = false;
  Card() {
    if (!model_test::OpenSlotZeroCard(token, session)) return;
    state.host.setSlotManagerKey(0, model_test::MakeTestKnbx(*session).GetHandle());
    ok = true;
  }
  ~Card() {
    state.host.setSlotManagerKey(0, 0);
    model_test::CloseCard(session);
  }
};

void BM_ReadCheckApplyWrite(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  const std::string script = networkScript(devices);
  const std::string path = card.home.path("again.xml"), barePath = card.home.path("bare.xml");
  CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
  double read = 0, apply = 0, write = 0, sax = 0, bare = 0, cardShare = 0;
  for (auto _ : state) {
    ViewRoots roots;
    ClearRegistry(1, true);
    auto t = Clock::now();
    SetExpectedConfigurationType("network");
    if (ReadConfigurationScriptText(script) != SCRIPT_S_OK) {
      state.SkipWithError("script refused");
      return;
    }
    read += ms(Clock::now() - t);
    t = Clock::now();
    SetApplyConfigurationType("network");
    if (!ApplyDescriptors(1, false)) {
      state.SkipWithError("apply refused");
      return;
    }
    apply += ms(Clock::now() - t);
    t = Clock::now();
    CXConfWriterNetwork::Create(path)->StartDocument();
    for (const auto& d : GetNetworkSideList(1)) d->WriteToScript();
    GetNetworkScriptWriter()->EndDocument();
    delete GetNetworkScriptWriter();
    write += ms(Clock::now() - t);
    ClearRegistry(1, true);
    sax += saxEmpty(script);
    bare += bareWriter(script, barePath);
    // The card's share: the same devices' keys made directly by the model.
    {
      ViewRoots keys;
      t = Clock::now();
      for (int d = 0; d < devices; ++d) {
        const std::uint32_t net = 0x0B000000u | (static_cast<std::uint32_t>(d) << 8);
        CZephDevice* z = CZephDevice::Create("key" + std::to_string(d), 3, net | 1, 0xFFFFFF80, net | 129, 0xFFFFFF80,
                                             net | 129, 0xFFFFFF80, net | 130, 0xFFFFFF80, net | 130, 0xFFFFFF80,
                                             net | 130, 0xFFFFFF80, 0x0A0000FE, 0, 2);
        if (!z) continue;
        CXelTreeItem* item = keys.topology->AddChild(z);
        for (std::uint32_t h = 0; h < 4; ++h)
          if (CVpnSystem* host = CVpnSystem::Create("keyhost" + std::to_string(d) + "_" + std::to_string(h),
                                                    0xAC000000u | (static_cast<std::uint32_t>(d) << 8) | (10 + h),
                                                    0xFFFFFFFF, 7))
            item->AddChild(host);
      }
      cardShare += ms(Clock::now() - t);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_check_ms"] = read / n;
  state.counters["apply_ms"] = apply / n;
  state.counters["card_ms"] = cardShare / n;
  state.counters["write_ms"] = write / n;
  state.counters["sax_empty_ms"] = sax / n;
  state.counters["bare_writer_ms"] = bare / n;
  state.counters["bytes"] = static_cast<double>(script.size());
}

void BM_SecurityReadCheckApplyWrite(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  const std::string network = networkScript(devices);
  const std::string script = securityScript(devices, 1000);
  const std::string path = card.home.path("security.xml"), barePath = card.home.path("bare.xml");
  CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
  double read = 0, apply = 0, write = 0, sax = 0, bare = 0;
  for (auto _ : state) {
    ViewRoots roots;
    // The topology, not measured.
    state.PauseTiming();
    ClearRegistry(1, true);
    SetExpectedConfigurationType("network");
    if (ReadConfigurationScriptText(network) != SCRIPT_S_OK) {
      state.SkipWithError("network script refused");
      return;
    }
    SetApplyConfigurationType("network");
    if (!ApplyDescriptors(1, true)) {
      state.SkipWithError("network apply refused");
      return;
    }
    state.ResumeTiming();
    auto t = Clock::now();
    SetExpectedConfigurationType("security_policy");
    if (ReadConfigurationScriptText(script) != SCRIPT_S_OK) {
      state.SkipWithError("security script refused");
      return;
    }
    read += ms(Clock::now() - t);
    t = Clock::now();
    SetApplyConfigurationType("security_policy");
    if (!ApplyDescriptors(1, false)) {
      state.SkipWithError("security apply refused");
      return;
    }
    apply += ms(Clock::now() - t);
    t = Clock::now();
    CXConfWriterSecurity::Create(path)->StartDocument();
    for (const auto& d : GetSecuritySideList(1)) d->WriteToScript();
    GetSecurityScriptWriter()->EndDocument();
    delete GetSecurityScriptWriter();
    write += ms(Clock::now() - t);
    ClearRegistry(1, true);
    sax += saxEmpty(script);
    bare += bareWriter(script, barePath, "security_policy");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_check_ms"] = read / n;
  state.counters["apply_ms"] = apply / n;
  state.counters["write_ms"] = write / n;
  state.counters["sax_empty_ms"] = sax / n;
  state.counters["bare_writer_ms"] = bare / n;
  state.counters["bytes"] = static_cast<double>(script.size());
}

}  // namespace

BENCHMARK(BM_SecurityReadCheckApplyWrite)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCheckApplyWrite)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
