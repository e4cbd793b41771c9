// The operator's runs through the console's frame, offscreen, on the sample tool's homes of 100, 1,000
// and 5,000 devices (keys on a token kept on tmpfs, the sample's simulated devices in one nbxsim):
// Devices > "Update all" (on the home as made, then after "Remove all systems"), View > "Poll all
// devices" and File > Save, each sent to the frame as its menu sends it, with the task window, the delegate thread and the message pump of a console started by its
// first login. Beside each, in the same run, its plain peer: one plain SNMPv1 GET a device (Poll all);
// the same count of plain SET PDUs a device, of the same size, as the update run sent (nbxsim counts
// the datagrams and bytes each device received), to the same simulated devices; the same bytes as the
// saved file written, synced and renamed. Figures are devices per second.
//
// Options: --devices=N (repeatable; default 100, 1,000 and 5,000); --update-limit=S (default 60): an
// Update all still running after S seconds is stopped from its task window and its figure dropped; one
// that has not ended 60 seconds later ends the program with the figures so far; --memory-limit=MiB
// (default 3,072): a run during which the process holds more ends the program the same way.
#include <QApplication>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/accessors.h"
#include "app/commandids.h"
#include "app/console.h"
#include "app/mainframe.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "bench_main.h"
#include "document/document.h"
#include "document/update.h"
#include "plain_get.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"
#include "quendaltask/taskspages.h"
#include "rq7300tools/rq7300tools.h"
#include "startup_world.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int g_updateLimit = 60;  // seconds
std::size_t g_memoryLimit = std::size_t{3} << 30;  // bytes

// Open files up to the hard limit: one socket per device here and in nbxsim.
void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The datagrams and bytes each device received, as nbxsim counts them, by address.
using Received = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// A console started by its first login on the sample home of that many devices, and the home's
// simulated devices answering plain requests as well.
struct FrameWorld {
  int devices;
  nbx::test::TempHome home{true};
  nbx::test::Token token;
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope{ui};
  nbx::test::Child sim;
  int port = nbx::test::freeUdpPort();
  std::vector<std::string> addresses;
  std::unique_ptr<CConsoleInstallation> console;
  std::unique_ptr<CQuendalApp> app;
  CQuendalMainFrame* frame = nullptr;
  std::string error;

  explicit FrameWorld(int n) : devices(n) {
    nbx::test::setCardModule("kavrik.dll");
    token = nbx::test::makeToken("NBX", "135790");
    const std::string pinFile = home.path("user-pin");
    std::ofstream(pinFile) << token.userPin << "\n";
    ::chmod(pinFile.c_str(), 0600);
    const std::string conf = home.path("sim.conf");
    auto made = nbx::test::run({nbx::test::buildDir() + "/quendal/nbx/nbx-sample", pinFile, conf, std::to_string(port),
                                "3", std::to_string(n)},
                               std::chrono::hours(2));
    if (made.exitCode != 0) {
      error = "nbx-sample failed: " + made.out;
      return;
    }
    nbx::test::SetStartupInstallation();
    // The same devices, counting what they receive and answering plain requests too.
    std::stringstream settings;
    settings << std::ifstream(conf).rdbuf();
    std::string line, out = "stats = " + statsFile() + "\n";
    while (std::getline(settings, line)) {
      out += line + "\n";
      if (line.rfind("[device ", 0) == 0) {
        addresses.push_back(line.substr(8, line.size() - 9));
        out += "plain = 1\n";
      }
    }
    std::ofstream(conf) << out;
    if (!nbx::test::startSimulator(sim, conf, home.path("sim.log"), std::chrono::minutes(2))) {
      error = "nbxsim did not start";
      return;
    }
    const std::string runtime = home.path("run-console");
    std::filesystem::create_directories(runtime);
    ::setenv("NBX_RUNTIME", runtime.c_str(), 1);
    console = std::make_unique<CConsoleInstallation>();
    SetAdministratorPasswordData("");
    ui.answerMessages({nbx::ui::kIdYes});
    app = std::make_unique<CQuendalApp>();
    BOOL ok = 0;
    try {
      ok = nbx::test::driveModals([&] { return app->InitInstance({}); },
                                  nbx::test::FirstLogin(token.userPin, "first password"));
    } catch (const CProcessExit&) {
      ok = 0;
    }
    frame = ok ? GetMainFrameWindow() : nullptr;
    if (!frame) {
      error = "no frame after the first login";
      return;
    }
    frame->resize(1000, 700);
    QApplication::processEvents();
  }
  ~FrameWorld() {
    if (app) {
      try {
        app->ExitInstance();
      } catch (const CProcessExit&) {
      }
      app.reset();
    }
    console.reset();
    sim.stop();
  }
  FrameWorld(const FrameWorld&) = delete;
  FrameWorld& operator=(const FrameWorld&) = delete;

  std::string statsFile() const { return home.path("sim-stats.txt"); }
  // What every device received so far.
  Received received() {
    std::filesystem::remove(statsFile());
    sim.kill(SIGUSR1);
    Received r;
    if (!nbx::test::waitFor([&] { return std::filesystem::exists(statsFile()); }, std::chrono::seconds(10))) return r;
    std::ifstream in(statsFile());
    std::string address;
    std::uint64_t datagrams = 0, bytes = 0;
    while (in >> address >> datagrams >> bytes) r[address] = {datagrams, bytes};
    return r;
  }
};

std::unique_ptr<FrameWorld>& currentWorld() {
  static std::unique_ptr<FrameWorld> w;
  return w;
}

// The world of the run's size, made once for its figures; null (the run skipped) when it could not be made.
FrameWorld* worldOf(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!currentWorld() || currentWorld()->devices != n) {
    currentWorld().reset();
    currentWorld() = std::make_unique<FrameWorld>(n);
  }
  if (currentWorld()->error.empty()) return currentWorld().get();
  state.SkipWithError(currentWorld()->error.c_str());
  return nullptr;
}

std::string Name(const char* what, int n) { return std::string(what) + "/" + std::to_string(n); }

// The rows of a task window by state.
std::map<unsigned, unsigned> RowStates(CQuendalTasksDialog* w) {
  std::map<unsigned, unsigned> states;
  if (!w) return states;
  for (unsigned i = 0; i < w->GetTasksCounts(); ++i) ++states[w->Sheet().m_tasks.GetTaskState(i)];
  return states;
}

// The process's resident memory, in bytes.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Ends the program with the figures so far when it is not released within its time, or when the
// process grows past the memory limit on the way (a run that ignores Stop is ended so).
class Deadline {
 public:
  Deadline(std::string what, int seconds) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
      const auto end = Clock::now() + std::chrono::seconds(seconds);
      std::unique_lock<std::mutex> lock(m_);
      while (!released_) {
        if (Clock::now() >= end) return endHere("has not ended");
        if (ResidentBytes() > g_memoryLimit) return endHere("holds more than the memory limit");
        cv_.wait_for(lock, std::chrono::milliseconds(250));
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  [[noreturn]] void endHere(const char* why) {
    std::printf("%s %s: the program ends here\n", what_.c_str(), why);
    nbx::bench::printRatios();
    std::fflush(stdout);
    // Nothing of the world stays behind: its simulator and its folder.
    if (FrameWorld* w = currentWorld().get()) {
      w->sim.kill(SIGKILL);
      std::error_code ignored;
      std::filesystem::remove_all(w->home.root(), ignored);
    }
    std::_Exit(3);
  }

  std::string what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread thread_;
};

// ---- Poll all and its peer -----------------------------------------------------------------------

void BM_FramePollAll(benchmark::State& state) {
  FrameWorld* w = worldOf(state);
  if (!w) return;
  const int n = w->devices;
  double seconds = 0;
  for (auto _ : state) {
    const Deadline deadline(Name("FramePollAll", n), 1800);
    const auto start = Clock::now();
    const bool sent = w->frame->SendCommand(ID_VIEW_POLL_ALL);
    seconds = Seconds(Clock::now() - start);
    const auto states = RowStates(GetPollingTasksDialog());
    if (!sent || states.size() != 1 || states.begin()->first != kTaskStateOperational ||
        static_cast<int>(states.begin()->second) != n) {
      std::string seen;
      for (auto [s, count] : states) seen += " state " + std::to_string(s) + ": " + std::to_string(count);
      state.SkipWithError(("not every device answered Operational:" + seen).c_str());
      break;
    }
    if (CQuendalTasksDialog* t = GetPollingTasksDialog()) t->OnClose();
  }
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  nbx::bench::recordRate(Name("FramePollAll", n), state, n, seconds);
}

void BM_PlainGet(benchmark::State& state) {
  FrameWorld* w = worldOf(state);
  if (!w) return;
  const int n = w->devices;
  nbx::bench::PlainGetSessions sessions;
  if (!sessions.Open(w->addresses, w->port)) return state.SkipWithError("cannot open a net-snmp session");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (sessions.Round(1000) < n) state.SkipWithError("plain requests unanswered");
    seconds = Seconds(Clock::now() - start);
  }
  nbx::bench::recordRate(Name("PlainGet", n), state, n, seconds);
}

// ---- File > Save and its peer --------------------------------------------------------------------

std::string ConfigurationPath(const FrameWorld& w) { return w.home.home() + "/Configuration/nbx_data.nbx"; }

void BM_FrameSave(benchmark::State& state) {
  FrameWorld* w = worldOf(state);
  if (!w) return;
  const int n = w->devices;
  double seconds = 0;
  for (auto _ : state) {
    // Saved as the operator saves after a change.
    if (CQuendalDocument* doc = GetAppDocument()) doc->SetModifiedFlag(1);
    const auto start = Clock::now();
    const bool sent = w->frame->SendCommand(ID_FILE_SAVE);
    seconds += Seconds(Clock::now() - start);
    if (!sent || (GetAppDocument() && GetAppDocument()->IsModified())) {
      state.SkipWithError("the document was not saved");
      break;
    }
  }
  nbx::bench::recordRate(Name("FrameSave", n), state, n * double(state.iterations()), seconds);
}

void BM_WriteRename(benchmark::State& state) {
  FrameWorld* w = worldOf(state);
  if (!w) return;
  const int n = w->devices;
  std::string bytes;
  {
    std::ifstream in(ConfigurationPath(*w), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }
  if (bytes.empty()) return state.SkipWithError("no saved configuration");
  const std::string target = w->home.home() + "/Configuration/peer.nbx", tmp = target + ".tmp";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (k <= 0) break;
      done += static_cast<std::size_t>(k);
    }
    const bool ok = fd >= 0 && done == bytes.size() && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || std::rename(tmp.c_str(), target.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    seconds += Seconds(Clock::now() - start);
  }
  nbx::bench::recordRate(Name("WriteRename", n), state, n * double(state.iterations()), seconds);
}

// ---- Update all and its peer ---------------------------------------------------------------------

// What the devices received during each size's Update all (with and without systems): PDUs a device
// and bytes a PDU.
std::map<std::pair<int, bool>, std::pair<double, double>>& UpdateTraffic() {
  static std::map<std::pair<int, bool>, std::pair<double, double>> m;
  return m;
}

// Update all on the sample's home, or (`withoutSystems`) after "Remove all systems", which leaves
// every device its own configuration to receive.
void FrameUpdateAll(benchmark::State& state, bool withoutSystems) {
  FrameWorld* w = worldOf(state);
  if (!w) return;
  const int n = w->devices;
  const char* name = withoutSystems ? "FrameUpdateAllNoSystems" : "FrameUpdateAll";
  if (withoutSystems) {
    w->ui.answerMessages({nbx::ui::kIdYes});
    if (!w->frame->SendCommand(ID_VIEW_REMOVE_ALL_SYSTEMS)) return state.SkipWithError("systems not removed");
  }
  double seconds = 0;
  for (auto _ : state) {
    const Received before = w->received();
    // An operator gives up after the limit: Stop, and the figure is dropped.
    bool stopped = false;
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [&] {
      stopped = true;
      if (CQuendalTasksDialog* t = GetUpdateTasksDialog()) t->OnStop();
    });
    stop.start(g_updateLimit * 1000);
    bool sent = false;
    {
      const Deadline deadline(Name(name, n), g_updateLimit + 60);
      const auto start = Clock::now();
      sent = w->frame->SendCommand(ID_DEVICES_UPDATE_ALL);
      seconds = Seconds(Clock::now() - start);
    }
    stop.stop();
    if (stopped) {
      state.SkipWithError(("stopped after " + std::to_string(g_updateLimit) + " s").c_str());
      break;
    }
    const auto states = RowStates(GetUpdateTasksDialog());
    if (!sent || static_cast<int>(SucceededDevices.size()) != n) {
      std::string seen;
      for (auto [s, count] : states) seen += " state " + std::to_string(s) + ": " + std::to_string(count);
      state.SkipWithError(("updated " + std::to_string(SucceededDevices.size()) + " of " + std::to_string(n) + ";" + seen).c_str());
      break;
    }
    const Received after = w->received();
    std::uint64_t datagrams = 0, bytes = 0;
    for (const auto& [address, counts] : after) {
      auto b = before.find(address);
      datagrams += counts.first - (b == before.end() ? 0 : b->second.first);
      bytes += counts.second - (b == before.end() ? 0 : b->second.second);
    }
    if (datagrams == 0) {
      state.SkipWithError("the devices received nothing");
      break;
    }
    UpdateTraffic()[{n, withoutSystems}] = {double(datagrams) / n, double(bytes) / double(datagrams)};
    if (CQuendalTasksDialog* t = GetUpdateTasksDialog()) t->OnClose();
  }
  if (auto t = UpdateTraffic().find({n, withoutSystems}); t != UpdateTraffic().end())
    std::printf("%s: %.1f PDUs a device, %.0f bytes a PDU\n", Name(name, n).c_str(), t->second.first, t->second.second);
  state.counters["devices_per_s"] = seconds > 0 ? n / seconds : 0;
  nbx::bench::recordRate(Name(name, n), state, n, seconds);
}

// The same count of SET PDUs a device as the update run sent, each as large, sent plainly one after
// the other per device (the next when the device answered the last).
void PlainUpdate(benchmark::State& state, bool withoutSystems) {
  FrameWorld* w = worldOf(state);
  if (!w) return;
  const int n = w->devices;
  auto traffic = UpdateTraffic().find({n, withoutSystems});
  if (traffic == UpdateTraffic().end()) return state.SkipWithError("no Update all to match");
  const int count = std::max(1, static_cast<int>(traffic->second.first + 0.5));
  // A plain SET of the system description carries about 45 bytes beside its value.
  const std::size_t value = static_cast<std::size_t>(std::max(1.0, traffic->second.second - 45));
  nbx::bench::PlainGetSessions::Object o{{1, 3, 6, 1, 2, 1, 1, 1, 0}, ASN_OCTET_STR, std::string(value, 'x')};
  const std::vector<std::vector<nbx::bench::PlainGetSessions::Object>> pdus(static_cast<std::size_t>(count), {o});
  nbx::bench::PlainGetSessions sessions;
  if (!sessions.Open(w->addresses, w->port)) return state.SkipWithError("cannot open a net-snmp session");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (sessions.SetRound(pdus, 1000) < n) state.SkipWithError("plain SETs unanswered");
    seconds = Seconds(Clock::now() - start);
  }
  nbx::bench::recordRate(Name(withoutSystems ? "PlainUpdateNoSystems" : "PlainUpdate", n), state, n, seconds);
}

}  // namespace

int nbx::bench::setUp(int& argc, char** argv) {
  std::vector<int> sizes;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--devices=", 0) == 0)
      sizes.push_back(std::atoi(argv[i] + 10));
    else if (a.rfind("--update-limit=", 0) == 0)
      g_updateLimit = std::max(1, std::atoi(argv[i] + 15));
    else if (a.rfind("--memory-limit=", 0) == 0)
      g_memoryLimit = static_cast<std::size_t>(std::max(1, std::atoi(argv[i] + 15))) << 20;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (sizes.empty()) sizes = {100, 1000, 5000};
  RaiseFileLimit();
  for (int n : sizes) {
    auto once = [](benchmark::internal::Benchmark* b, int n) {
      b->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    once(benchmark::RegisterBenchmark("BM_FramePollAll", BM_FramePollAll), n);
    once(benchmark::RegisterBenchmark("BM_PlainGet", BM_PlainGet), n);
    once(benchmark::RegisterBenchmark("BM_FrameSave", BM_FrameSave), n);
    once(benchmark::RegisterBenchmark("BM_WriteRename", BM_WriteRename), n);
    once(benchmark::RegisterBenchmark("BM_FrameUpdateAll", [](benchmark::State& s) { FrameUpdateAll(s, false); }), n);
    once(benchmark::RegisterBenchmark("BM_PlainUpdate", [](benchmark::State& s) { PlainUpdate(s, false); }), n);
    // Last of its size: the systems stay removed.
    once(benchmark::RegisterBenchmark("BM_FrameUpdateAllNoSystems", [](benchmark::State& s) { FrameUpdateAll(s, true); }), n);
    once(benchmark::RegisterBenchmark("BM_PlainUpdateNoSystems", [](benchmark::State& s) { PlainUpdate(s, true); }), n);
    nbx::bench::comparePeer(Name("FrameUpdateAll", n), Name("PlainUpdate", n));
    nbx::bench::comparePeer(Name("FrameUpdateAllNoSystems", n), Name("PlainUpdateNoSystems", n));
    nbx::bench::comparePeer(Name("FramePollAll", n), Name("PlainGet", n));
    nbx::bench::comparePeer(Name("FrameSave", n), Name("WriteRename", n));
  }
  return -1;
}

void nbx::bench::tearDown() { currentWorld().reset(); }

void nbx::bench::afterRatios() {
  const char* const sizes[] = {"100", "1000", "5000"};
  nbx::bench::printGrowth({"FrameUpdateAll/", "FrameUpdateAllNoSystems/", "FramePollAll/", "FrameSave/"}, sizes, 26);
}
