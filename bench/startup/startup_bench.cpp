// The console's start-up on sample configurations of 100, 1,000 and 5,000 devices (the sample tool's
// home, keys on a token kept on tmpfs) up to the shown frame: through the first login (the password
// set, the rights key pair made; each run from the home as the sample tool left it) and through a
// later login (the password given), beside what it cannot do without: the token's login, a read(2)
// of the configuration file and a bare frame with two trees of the same names, shown, in the same run.
// Each figure is kept on the clock and in the process's CPU time.
#include <QApplication>
#include <QMainWindow>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "bench_main.h"
#include "app/mainframe.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"
#include "startup_world.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's CPU time (every thread), in seconds.
double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The time the timed parts of a run took: on the clock, and in CPU of the whole process (which a
// loaded machine bends less).
struct Spent {
  double wall = 0, cpu = 0;
};
class Stopwatch {
 public:
  explicit Stopwatch(Spent& into) : into_(into) {}
  void stop() {
    into_.wall += Seconds(Clock::now() - wall_);
    into_.cpu += ProcessCpuSeconds() - cpu_;
  }

 private:
  Spent& into_;
  Clock::time_point wall_ = Clock::now();
  double cpu_ = ProcessCpuSeconds();
};

// Each figure's rates, one a repetition; the ratios take their median.
std::map<std::string, std::vector<double>>& repetitions() {
  static std::map<std::string, std::vector<double>> m;
  return m;
}
void recordRun(const std::string& name, benchmark::State& state, int devices, const Spent& spent) {
  if (state.error_occurred() || spent.wall <= 0 || spent.cpu <= 0) return;
  repetitions()[name].push_back(devices * double(state.iterations()) / spent.wall);
  repetitions()["cpu " + name].push_back(devices * double(state.iterations()) / spent.cpu);
}

// The home of that many devices (three domains), made once for every figure of a size. Its home
// folder, token, settings and per-user data as the sample tool left them are kept aside, to be put
// back before each first login.
struct SampleHome {
  nbx::test::TempHome home{true};
  nbx::test::Token token;
  std::string error;
  bool loggedIn = false;  // a first login has set the password since the home was last put back
  explicit SampleHome(int devices) {
    nbx::test::setCardModule("kavrik.dll");
    token = nbx::test::makeToken("NBX", "135790");
    const std::string pinFile = home.path("user-pin");
    std::ofstream(pinFile) << token.userPin << "\n";
    ::chmod(pinFile.c_str(), 0600);
    auto made = nbx::test::run({nbx::test::buildDir() + "/quendal/nbx/nbx-sample", pinFile, home.path("sim.conf"),
                                std::to_string(nbx::test::freeUdpPort()), "3", std::to_string(devices)},
                               std::chrono::hours(2));
    if (made.exitCode != 0) error = "nbx-sample failed: " + made.out;
    nbx::test::SetStartupInstallation();
    for (const std::string& dir : kept()) copyTree(home.path(dir), home.path("as-made/" + dir));
  }
  std::string configuration() const { return home.home() + "/Configuration/nbx_data.nbx"; }
  // The home folder, token, settings and per-user data as the sample tool left them (no password set).
  void putBack() {
    for (const std::string& dir : kept()) {
      std::filesystem::remove_all(home.path(dir));
      copyTree(home.path("as-made/" + dir), home.path(dir));
    }
    loggedIn = false;
  }

 private:
  static std::vector<std::string> kept() { return {"home", "tokens", "settings", "appdata"}; }
  static void copyTree(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(to);
    if (!std::filesystem::exists(from)) return;
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
};

std::unique_ptr<SampleHome>& currentHome() {
  static std::unique_ptr<SampleHome> h;
  return h;
}
SampleHome& homeOf(int devices) {
  static int made = 0;
  if (made != devices) {
    currentHome().reset();
    currentHome() = std::make_unique<SampleHome>(devices);
    made = devices;
  }
  return *currentHome();
}

// The home of the run's size; null (the run skipped) when it could not be made.
SampleHome* readyHome(benchmark::State& state, int devices) {
  SampleHome& sample = homeOf(devices);
  if (sample.error.empty()) return &sample;
  state.SkipWithError(sample.error.c_str());
  return nullptr;
}

// An end of the process on the bench's thread unwinds to it (the console's wiring throws it).
using Exited = CProcessExit;

// One start-up of the console on the home, its login dialogs driven by `login`, timed from
// `InitInstance` to the shown frame; false when it ended without a frame.
bool StartOnce(SampleHome& sample, const std::vector<nbx::test::ModalScript>& login, Spent& spent) {
  // Each start with its named objects apart from the earlier ones, which this process still holds.
  static int starts = 0;
  const std::string runtime = sample.home.path("run" + std::to_string(++starts));
  std::filesystem::create_directories(runtime);
  ::setenv("NBX_RUNTIME", runtime.c_str(), 1);
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope(ui);
  ui.answerMessages({nbx::ui::kIdYes});
  // A new process knows no password until it reads the users file.
  SetAdministratorPasswordData("");
  BOOL ok = 0;
  CQuendalApp app;
  Stopwatch watch(spent);
  try {
    ok = nbx::test::driveModals([&] { return app.InitInstance({}); }, login);
  } catch (const Exited&) {
    ok = 0;
  }
  CQuendalMainFrame* frame = ok ? GetMainFrameWindow() : nullptr;
  if (frame) QApplication::processEvents();
  watch.stop();
  const bool shown = frame && frame->isVisible();
  try {
    app.ExitInstance();
  } catch (const Exited&) {
  }
  return shown;
}

const char* const kPassword = "first password";

// Through the first login: each run from the home as the sample tool made it (put back untimed).
void BM_StartUpToFrame(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  SampleHome* home = readyHome(state, devices);
  if (!home) return;
  SampleHome& sample = *home;
  CConsoleInstallation console;
  Spent spent;
  for (auto _ : state) {
    if (sample.loggedIn) sample.putBack();
    sample.loggedIn = StartOnce(sample, nbx::test::FirstLogin(sample.token.userPin, kPassword), spent);
    if (!sample.loggedIn) {
      state.SkipWithError("no frame");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * devices);
  recordRun("startup/" + std::to_string(devices), state, devices, spent);
}

// Through a later login, the everyday start-up: the password set by an earlier first login (made
// untimed when there was none).
void BM_StartUpLaterLogin(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  SampleHome* home = readyHome(state, devices);
  if (!home) return;
  SampleHome& sample = *home;
  CConsoleInstallation console;
  if (!sample.loggedIn) {
    Spent untimed;
    sample.loggedIn = StartOnce(sample, nbx::test::FirstLogin(sample.token.userPin, kPassword), untimed);
    if (!sample.loggedIn) {
      state.SkipWithError("no frame after the first login");
      return;
    }
  }
  Spent spent;
  for (auto _ : state) {
    if (!StartOnce(sample, nbx::test::Login(kPassword), spent)) {
      state.SkipWithError("no frame");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * devices);
  recordRun("startup-later/" + std::to_string(devices), state, devices, spent);
}

// The names the sample tool gives: a ZEPH2, a ZEPH3 and a Halvex in turn, each with a system.
std::string DeviceName(int i) {
  static const char* const kinds[3] = {"zeph2-", "zeph3-", "halvex-"};
  return kinds[i % 3] + std::to_string(i / 3 + 1);
}

void BM_LoginReadAndBareFrame(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  SampleHome* home = readyHome(state, devices);
  if (!home) return;
  SampleHome& sample = *home;
  Spent spent;
  for (auto _ : state) {
    Stopwatch watch(spent);
    // The token's login.
    if (!CPkcsContext::CreateInstance() || !CCryptoService::Open()) {
      state.SkipWithError("no card layer");
      break;
    }
    int index = -1;
    bool ok = CCryptoSession::GetQorvSlotNumber("NBX", index);
    {
      auto session = std::make_unique<CCryptoSession>(index);
      auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(sample.token.userPin.data()));
      ok = ok && CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session, CKU_USER, pin,
                                                                                  sample.token.userPin.size()) == CKR_OK;
      // The configuration file, read.
      std::vector<char> bytes(std::filesystem::file_size(sample.configuration()));
      const int fd = ::open(sample.configuration().c_str(), O_RDONLY | O_CLOEXEC);
      std::size_t done = 0;
      while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      if (fd >= 0) ::close(fd);
      benchmark::DoNotOptimize(bytes.data());
      // A bare frame: the topology (devices and their systems) and the domains (every device in the
      // first domain and in its own), shown.
      {
        QMainWindow frame;
        auto* split = new QSplitter(&frame);
        QStandardItemModel topology, domains;
        std::vector<QStandardItem*> domainItems;
        for (int d = 0; d < 3; ++d) {
          domainItems.push_back(new QStandardItem(QString("domain%1").arg(d + 1)));
          domains.appendRow(domainItems.back());
        }
        for (int i = 0; i < devices; ++i) {
          const QString name = QString::fromStdString(DeviceName(i)), host = QString("host%1").arg(i + 1);
          auto* t = new QStandardItem(name);
          t->appendRow(new QStandardItem(host));
          topology.appendRow(t);
          for (QStandardItem* d : {domainItems[static_cast<std::size_t>(i) % 3], domainItems[0]}) {
            auto* item = new QStandardItem(name);
            item->appendRow(new QStandardItem(host));
            d->appendRow(item);
            if (d == domainItems[0] && i % 3 == 0) break;
          }
        }
        auto* a = new QTreeView(split);
        auto* b = new QTreeView(split);
        a->setModel(&domains);
        b->setModel(&topology);
        frame.setCentralWidget(split);
        frame.resize(1000, 700);
        frame.show();
        QApplication::processEvents();
        watch.stop();
        frame.hide();
        a->setModel(nullptr);
        b->setModel(nullptr);
      }
      CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Logout(*session);
    }
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
    if (!ok) {
      state.SkipWithError("token login failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * devices);
  recordRun("bare/" + std::to_string(devices), state, devices, spent);
}

}  // namespace

// "--devices=N" (repeatable) gives the sizes, else 100, 1,000 and 5,000; each figure once a run
// (each repetition starts again: a first login from the home as made, a later login after one).
int nbx::bench::setUp(int& argc, char** argv) {
  std::vector<int> sizes;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--devices=", 0) == 0)
      sizes.push_back(std::atoi(argv[i] + 10));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (sizes.empty()) sizes = {100, 1000, 5000};
  for (int n : sizes) {
    benchmark::RegisterBenchmark("BM_StartUpToFrame", BM_StartUpToFrame)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StartUpLaterLogin", BM_StartUpLaterLogin)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoginReadAndBareFrame", BM_LoginReadAndBareFrame)->Arg(n)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    nbx::bench::comparePeer("startup/" + std::to_string(n), "bare/" + std::to_string(n));
    nbx::bench::comparePeer("startup-later/" + std::to_string(n), "bare/" + std::to_string(n));
    nbx::bench::comparePeer("cpu startup/" + std::to_string(n), "cpu bare/" + std::to_string(n));
    nbx::bench::comparePeer("cpu startup-later/" + std::to_string(n), "cpu bare/" + std::to_string(n));
  }
  return -1;
}

void nbx::bench::tearDown() {
  currentHome().reset();
  for (auto& [name, runs] : repetitions()) {
    std::sort(runs.begin(), runs.end());
    nbx::bench::rates()[name] = runs[runs.size() / 2];
  }
}

void nbx::bench::afterRatios() {
  const char* const sizes[] = {"100", "1000", "5000"};
  nbx::bench::printGrowth({"startup/", "startup-later/"}, sizes, 16);
}
