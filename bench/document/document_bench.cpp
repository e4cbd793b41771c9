// Open and save of topologies of 100, 1,000 and 5,000 devices (with their systems, domains and
// managers, keys on a software token kept on tmpfs), beside a plain read of the same bytes and a
// plain write and rename of them, measured in the same run. The new system keys of "Update All with
// new keys..." over 100, 1,000 and 5,000 devices of two systems each, beside the module's own rate
// of generating and wrapping one key, measured in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "bench_ratio.h"
#include "document/document.h"
#include "document/update.h"
#include "document/modelhost.h"
#include "kelvet/cryptosession.h"
#include "model/clients.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/services.h"
#include "platform/base/files.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "model_test_util.h"
#include "open_console_world.h"
#include "topology.h"

namespace {

using Clock = std::chrono::steady_clock;

// The console world: the application, the model host, the document, the card and its manager key.
using Card = nbx::test::OpenConsoleWorld<DocumentModelHostOf<TestModelHost>, doctest::TestApp>;

std::vector<char> slurp(const std::string& path) {
  std::vector<char> bytes(std::filesystem::file_size(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void releaseGroups() {
  for (int plane = 1; plane <= 2; ++plane) {
    std::vector<CVpnClientGroup*> all(GetClientGroupListOfPlane(plane)->begin(), GetClientGroupListOfPlane(plane)->end());
    GetClientGroupListOfPlane(plane)->clear();
    for (CVpnClientGroup* g : all) delete g;
  }
}

// One iteration: a save, an open, a plain read and a plain write-and-rename of the same files.
void BM_OpenAndSave(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  CQuendalDocument& doc = card.doc_;
  const std::string folder = card.home_.home() + "/Configuration";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/nbx_data.nbx";
  card.app_.SetDocumentPath(path);
  doc.SetPathName(path);
  if (!doctest::BuildTopology(devices)) {
    state.SkipWithError("topology not made");
    return;
  }
  for (int i = 0; i < 50; ++i) {
    auto* g = new CVpnClientGroup("group" + std::to_string(i), i + 1);
    GetClientGroupListOfPlane(1)->push_back(g);
  }
  DocumentFileError error;
  doc.GroupsFileName() = path + "grp";
  if (!doc.WriteDocument(path, &error)) {
    state.SkipWithError("first save failed");
    return;
  }
  double save = 0, open = 0, read = 0, write = 0;
  std::size_t topologyBytes = 0, groupsBytes = 0;
  for (auto _ : state) {
    doc.GroupsFileName() = path + "grp";
    auto t0 = Clock::now();
    const bool saved = doc.WriteDocument(path, &error);
    auto t1 = Clock::now();
    // The console's open releases the groups first; the open appends those it reads.
    releaseGroups();
    const auto tReleased = Clock::now();
    doc.GroupsFileName() = path + "grp";
    const bool opened = doc.ReadDocument(path, &error);
    auto t2 = Clock::now();
    if (!saved || !opened) {
      state.SkipWithError("save or open failed");
      break;
    }
    const std::vector<char> top = slurp(path), grp = slurp(path + "grp");
    auto t3 = Clock::now();
    nbx::files::replaceFile(folder + "/plain.nbx", std::string_view(top.data(), top.size()));
    nbx::files::replaceFile(folder + "/plain.nbxgrp", std::string_view(grp.data(), grp.size()));
    auto t4 = Clock::now();
    save += ms(t1 - t0);
    open += ms(t2 - tReleased);
    read += ms(t3 - t2);
    write += ms(t4 - t3);
    topologyBytes = top.size();
    groupsBytes = grp.size();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = save / n;
  state.counters["open_ms"] = open / n;
  state.counters["plain_read_ms"] = read / n;
  state.counters["plain_write_ms"] = write / n;
  state.counters["open/read"] = read > 0 ? open / read : 0;
  state.counters["save/write"] = write > 0 ? save / write : 0;
  state.counters["topology_bytes"] = static_cast<double>(topologyBytes);
  state.counters["groups_bytes"] = static_cast<double>(groupsBytes);
  const std::string size = "/" + std::to_string(devices);
  const double bytes = static_cast<double>(topologyBytes + groupsBytes) * n;
  nbx::bench::recordRate("document open" + size, state, bytes, open / 1000);
  nbx::bench::recordRate("plain read" + size, state, bytes, read / 1000);
  nbx::bench::recordRate("document save" + size, state, bytes, save / 1000);
  nbx::bench::recordRate("plain write and rename" + size, state, bytes, write / 1000);
  doc.DeleteContents();
  releaseGroups();
}
const bool kOpenAndSavePeers = [] {
  for (const char* n : {"/100", "/1000", "/5000"}) {
    nbx::bench::comparePeer(std::string("document open") + n, std::string("plain read") + n);
    nbx::bench::comparePeer(std::string("document save") + n, std::string("plain write and rename") + n);
  }
  return true;
}();
BENCHMARK(BM_OpenAndSave)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One key generated on the card, wrapped under the manager key and destroyed, as the key objects
// make theirs: keys per second.
double RawGenerateAndWrapRate(CCryptoSession& session, CCryptoKey wrapping, int count) {
  const unsigned char wrapId[4] = {'K', 'N', 'B', 'X'};
  CKeyProfile wrapProfile(KeyNbx, NoEnv, CBuffer(wrapId, sizeof wrapId, 0));
  CK_MECHANISM mech = wrapProfile.Wrap();
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string name = "KD" + std::to_string(i);
    CKeyProfile profile(KeyData, NetZephOnly, CBuffer(name.data(), name.size(), 0));
    CCryptoKey key = session.Key(profile.Generate());
    CBuffer wrapped = session.Wrap(mech, wrapping, key);
    benchmark::DoNotOptimize(wrapped);
    session.Destroy(key);
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return s > 0 ? count / s : 0;
}

void BM_GenerateNewSystemKeys(benchmark::State& state) {
  Card card;
  if (!card.ok) {
    state.SkipWithError("no token");
    return;
  }
  const int devices = static_cast<int>(state.range(0));
  if (!doctest::BuildTopology(devices, 2, true)) {
    state.SkipWithError("topology not made");
    return;
  }
  CCryptoKey wrapping;
  GetSlotManagerKey(wrapping, 0);
  // Each device and each of its systems: a Kd (two keys) and a Ka (two keys).
  const double keys = static_cast<double>(devices) * 3 * 4;
  double total = 0, raw = 0;
  for (auto _ : state) {
    raw += RawGenerateAndWrapRate(*card.session_, wrapping, 2000);
    const auto t0 = Clock::now();
    const int result = GenerateNewSystemKeys(nullptr, nullptr);
    total += ms(Clock::now() - t0);
    if (result != 0) {
      state.SkipWithError("key generation failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double keysPerSecond = total > 0 ? keys / (total / n / 1000) : 0;
  state.counters["run_ms"] = total / n;
  state.counters["us_per_device"] = total / n * 1000 / devices;
  state.counters["keys_per_s"] = keysPerSecond;
  state.counters["raw_keys_per_s"] = raw / n;
  state.counters["run/raw"] = raw > 0 ? keysPerSecond / (raw / n) : 0;
}
BENCHMARK(BM_GenerateNewSystemKeys)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
