// Network scripts of N devices with four hosts each: reading through the reader, the engine and the
// cross-checks beside libxml2's own SAX parse with empty handlers; writing beside a bare text writer
// of the same elements; and the network cross-checks alone.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/reader.h"
#include "scripts/writer.h"
#include "xml_baselines.h"

namespace {

std::string address(int n, int host) {
  return "10." + std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF) + "." + std::to_string(host);
}

// Every tenth device stands behind the one before it.
std::string networkScript(int devices) {
  // The element order and values here are repeated by hand in buildRegistry and
  // writeBareTextWriter. A change to one has to be made in all three, or the benches no longer
  // compare the same content.
  std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
                  "<?configuration_type network?>\n<?processing start?>\n<root>\n";
  for (int d = 0; d < devices; ++d) {
    s += " <create_zeph>\n  <name>zeph" + std::to_string(d) + "</name>\n";
    // Device 9 stands behind zeph8, 19 behind zeph18; the device named has already been written by
    // then.
    if (d % 10 == 9) s += "  <behind>zeph" + std::to_string(d - 1) + "</behind>\n";
    s += "  <ip_addr_a>" + address(d, 1) + "</ip_addr_a>\n  <ip_mask_a>255.255.255.0</ip_mask_a>\n"
         "  <mtu>1500</mtu>\n </create_zeph>\n";
  }
  for (int d = 0; d < devices; ++d)
    for (int h = 0; h < 4; ++h)
      s += " <create_system>\n  <name>host" + std::to_string(d) + "_" + std::to_string(h) + "</name>\n  <behind>zeph" +
           std::to_string(d) + "</behind>\n  <ip_addr>" + address(d, 10 + h) +
           "</ip_addr>\n  <object_role>system</object_role>\n </create_system>\n";
  return s + "</root>\n";
}

// The script is built once before the loop, so the time covers the read and the clearing of the
// registry but not the string building.
void readThroughEngine(benchmark::State& state) {
  const std::string script = networkScript(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Set before the read, to the same type that the script's configuration_type instruction
    // carries.
    SetExpectedConfigurationType("network");
    if (ReadConfigurationScriptText(script) != SCRIPT_S_OK) state.SkipWithError("script refused");
    // Keeps the compiler from discarding the result of the lookup.
    benchmark::DoNotOptimize(GetNetworkSideList(1).size());
    ClearRegistry(1, true);
  }
  // The device count is the N that Complexity() fits the times against; the byte count gives a
  // throughput comparable with the empty-handler parse.
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}

// The floor for readThroughEngine: the same script, with the parser context created and freed
// inside the timed loop.
void readWithEmptyHandlers(benchmark::State& state) {
  const std::string script = networkScript(static_cast<int>(state.range(0)));
  xmlSAXHandler sax = bench_scripts::emptySaxHandler();
  for (auto _ : state) {
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    // The whole script goes in as a single chunk, and the final 1 tells the push parser that the
    // input ends there.
    xmlParseChunk(ctxt, script.data(), static_cast<int>(script.size()), 1);
    xmlFreeParserCtxt(ctxt);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}

// The commands of the same script, built as the export builds them.
void buildRegistry(int devices) {
  // Starting from a cleared registry lets the function be called once per iteration without adding
  // to the previous commands.
  ClearRegistry(1, true);
  for (int d = 0; d < devices; ++d) {
    // The number 4 given to the constructor is also the one that selects the list below; the
    // systems use 11 in the same way.
    auto z = std::make_unique<CZephFamilyDescriptor>(4);
    z->m_name.SetValue("zeph" + std::to_string(d));
    if (d % 10 == 9) z->m_behind.SetValue("zeph" + std::to_string(d - 1));
    z->m_ipAddrA.SetValue(address(d, 1));
    z->m_ipMaskA.SetValue("255.255.255.0");
    z->m_mtu.SetValue(1500);
    // The list takes ownership, and z is empty afterwards, so the fields have to be set before
    // this.
    GetDescriptorList(4, 1)->push_back(std::move(z));
  }
  for (int d = 0; d < devices; ++d)
    for (int h = 0; h < 4; ++h) {
      auto s = std::make_unique<CSystemDescriptor>(11);
      s->m_name.SetValue("host" + std::to_string(d) + "_" + std::to_string(h));
      s->m_behind.SetValue("zeph" + std::to_string(d));
      s->m_ipAddr.SetValue(address(d, 10 + h));
      s->m_objectRole.AddValue("system");
      GetDescriptorList(11, 1)->push_back(std::move(s));
    }
}

void networkCrossChecks(benchmark::State& state) {
  for (auto _ : state) {
    // The rebuild happens with the clock stopped, so each iteration times one check over freshly
    // built commands.
    state.PauseTiming();
    buildRegistry(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    if (!CheckNetworkDescriptors(1)) state.SkipWithError("check refused");
  }
  // Leaves no commands behind for the benchmark that runs next.
  ClearRegistry(1, true);
  state.SetComplexityN(state.range(0));
}

// mkstemp replaces the X's in place and creates the file. Only the name is wanted, so the
// descriptor is closed at once; the file stays, and the caller must unlink it. The return copies
// the local array into a string.
std::string tempPath() {
  char tmpl[] = "/tmp/nbx_scripts_bench_XXXXXX";
  const int fd = mkstemp(tmpl);
  close(fd);
  return tmpl;
}

// Building and checking the commands come before the loop, so only the writing is timed.
void writeThroughWriter(benchmark::State& state) {
  buildRegistry(static_cast<int>(state.range(0)));
  CheckNetworkDescriptors(1);
  const std::string path = tempPath();
  for (auto _ : state) {
    // The writer is not passed around: Create sets it up, and the later calls reach it through
    // GetNetworkScriptWriter. It is deleted at the end of each round, before the next Create on
    // the same path.
    CXConfWriterNetwork::Create(path)->StartDocument();
    for (const auto& d : GetNetworkSideList(1)) d->WriteToScript();
    GetNetworkScriptWriter()->EndDocument();
    delete GetNetworkScriptWriter();
  }
  ClearRegistry(1, true);
  unlink(path.c_str());
  state.SetComplexityN(state.range(0));
}

// The peer of writeThroughWriter. Names and addresses are formatted inside the loop, so that
// string building is part of its time.
void writeBareTextWriter(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const std::string path = tempPath();
  auto el = [](xmlTextWriterPtr w, const char* tag, const std::string& text) {
    xmlTextWriterWriteElement(w, BAD_CAST tag, BAD_CAST text.c_str());
  };
  for (auto _ : state) {
    xmlBufferPtr buf = xmlBufferCreate();
    // Doubling the buffer as it fills keeps the copying proportional to the output size.
    xmlBufferSetAllocationScheme(buf, XML_BUFFER_ALLOC_DOUBLEIT);
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buf, 0);
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterStartDocument(w, "1.0", "ISO-8859-1", "yes");
    xmlTextWriterWritePI(w, BAD_CAST "configuration_type", BAD_CAST "network");
    xmlTextWriterWritePI(w, BAD_CAST "processing", BAD_CAST "start");
    xmlTextWriterStartElement(w, BAD_CAST "root");
    for (int d = 0; d < devices; ++d) {
      xmlTextWriterStartElement(w, BAD_CAST "create_zeph");
      el(w, "name", "zeph" + std::to_string(d));
      if (d % 10 == 9) el(w, "behind", "zeph" + std::to_string(d - 1));
      el(w, "ip_addr_a", address(d, 1));
      el(w, "ip_mask_a", "255.255.255.0");
      el(w, "mtu", "1500");
      xmlTextWriterEndElement(w);
    }
    for (int d = 0; d < devices; ++d)
      for (int h = 0; h < 4; ++h) {
        xmlTextWriterStartElement(w, BAD_CAST "create_system");
        el(w, "name", "host" + std::to_string(d) + "_" + std::to_string(h));
        el(w, "behind", "zeph" + std::to_string(d));
        el(w, "ip_addr", address(d, 10 + h));
        el(w, "object_role", "system");
        xmlTextWriterEndElement(w);
      }
    // Also closes the root element, which has no end call of its own.
    xmlTextWriterEndDocument(w);
    // The writer is freed before the buffer is read, so that nothing is left unflushed. The buffer
    // is not the writer's and is freed separately after the file is written.
    xmlFreeTextWriter(w);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(xmlBufferContent(buf), 1, static_cast<std::size_t>(xmlBufferLength(buf)), f);
    std::fclose(f);
    xmlBufferFree(buf);
  }
  unlink(path.c_str());
  state.SetComplexityN(state.range(0));
}

}  // namespace

// The arguments are device counts; 5000 means 25,000 commands with the hosts. No iteration count
// is fixed, so the library chooses it.
BENCHMARK(readThroughEngine)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(readWithEmptyHandlers)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(networkCrossChecks)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(writeThroughWriter)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(writeBareTextWriter)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
