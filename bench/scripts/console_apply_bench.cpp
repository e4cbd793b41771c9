// The network script and then the security-policy script of 100 and 1,000 devices (and 5,000 with
// "--large") applied into an empty configuration twice in the same run: through the model alone
// (the host the tests and the other benchmarks use) and through the console's host, with the real
// document and domain and topology views offscreen (its checks, drops, copies and journal
// records). Keys on a software token on tmpfs. Prints each phase's times, then the console's as a
// ratio to the model's. The journal's file may grow to its largest size, so that every record of the
// run is written (past four full files of the default size, each would be refused after a question).
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "bench_main.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "model/xelobject.h"
#include "model_test_util.h"
#include "open_console_world.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"
#include "script_topology.h"
#include "scripts/applyhost.h"
#include "scripts/consolehost.h"
#include "scripts/engine.h"
#include "scripts/reader.h"
#include "view_world.h"
#include "views/treeview.h"

using namespace bench_scripts;

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Phases {
  double network = -1, security = -1;
};

// Reads and applies one script; its time in ms, or -1 with the first message when refused. The
// console applies within a pass of the document's checks, as its import commands do.
double applyScript(const std::string& script, const char* type, nbx::ui::ScriptedPresenter& presenter,
                   bool console) {
  const auto t = Clock::now();
  SetExpectedConfigurationType(type);
  bool ok = ReadConfigurationScriptText(script) == SCRIPT_S_OK;
  if (ok) {
    SetApplyConfigurationType(type);
    std::optional<CQuendalDocument::ScriptChecksPass> checks;
    if (console) checks.emplace();
    ok = ApplyDescriptors(1, true);
  }
  const double elapsed = ms(Clock::now() - t);
  ClearRegistry(1, true);
  if (ok) return elapsed;
  auto m = presenter.messages();
  std::fprintf(stderr, "%s script refused: %s\n", type, m.empty() ? "(no message)" : m.front().text.c_str());
  return -1;
}

struct ConsoleModelHost : DocumentModelHostOf<TestModelHost> {};

// The same document and roots both ways; the views and the console's host only with `withConsole`.
Phases run(bool withConsole, const std::string& network, const std::string& security) {
  nbx::test::OpenConsoleWorld<ConsoleModelHost, CQuendalApp> world;
  if (!world.ok) return {};
  nbx::journal::Options journal;
  nbx::journal::options(journal);
  journal.maxFileSizeKb = 1048576;
  nbx::journal::storeOptions(journal);
  CQuendalApp& app = world.app_;
  CQuendalDocument& doc = world.doc_;
  ModelState& state = world.state_;
  app.m_bShowDomainDevices = 1;
  // A user whose profile holds the rights of the moves and the domain items.
  auto* profile = new CProfile(RightsNbx);
  profile->m_name = "importers";
  for (int right : {46, 47, 48, 68, 69, 70, 74, 76})
    profile->m_rights[static_cast<std::size_t>(GetCommandSlot(RightsNbx, right))] = 1;
  app.m_ProfileList.push_back(profile);
  auto* user = new CUser;
  user->m_login = "bench";
  user->m_profileName = "importers";
  app.m_UserList.push_back(user);
  app.m_strLogin = "bench";
  CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
  DocumentRoot(RootSlotDomain) = new CXelTreeItem(GetRootManager(), nullptr);
  DocumentRoot(RootSlotDomain)->AddChild(CXelTunnel::GetInstance());
  DocumentRoot(RootSlotDomain)->AddChild(CXelForward::GetInstance());
  DocumentRoot(RootSlotTopology) = new CXelTreeItem(GetInternet(), nullptr);
  DocumentRoot(RootSlotTopology)->AddChild(GetRootManager());
  Phases p;
  if (!withConsole) {
    ClearRegistry(1, true);
    p.network = applyScript(network, "network", state.presenter, false);
    if (p.network >= 0) p.security = applyScript(security, "security_policy", state.presenter, false);
  } else {
    std::unique_ptr<CQuendalDomainView> domainView;
    std::unique_ptr<CQuendalTopologyView> topologyView;
    MakeMainViews(doc, domainView, topologyView);
    CConsoleScriptApplyHost host(&doc);
    ScopedScriptApplyHost scope(host);
    ClearRegistry(1, true);
    p.network = applyScript(network, "network", state.presenter, true);
    if (p.network >= 0) p.security = applyScript(security, "security_policy", state.presenter, true);
    SetMainViews(nullptr, nullptr);
  }
  doc.DeleteContents();
  ClearUsers(app.m_UserList);
  ClearProfiles(app.m_ProfileList);
  return p;
}

void printRowRatios(int devices, const Phases& model, const Phases& console) {
  const std::string n = std::to_string(devices);
  if (model.network > 0 && console.network > 0)
    std::printf("ratio %-40s / %-28s = %.3f\n", ("console_network_apply(" + n + ")").c_str(),
                ("model_network_apply(" + n + ")").c_str(), console.network / model.network);
  if (model.security > 0 && console.security > 0)
    std::printf("ratio %-40s / %-28s = %.3f\n", ("console_security_apply(" + n + ")").c_str(),
                ("model_security_apply(" + n + ")").c_str(), console.security / model.security);
  std::fflush(stdout);
}

struct Row {
  int devices;
  Phases model, console;
};
std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// Both ways over one size, once: the row of their phases' times.
void ConsoleApply(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const std::string network = networkScript(devices), security = securityScript(devices, 1000);
  Row r{devices, {}, {}};
  for (auto _ : state) {
    r.model = run(false, network, security);
    r.console = run(true, network, security);
  }
  rows().push_back(r);
  std::printf("%6d devices  network: model %10.1f ms  console %10.1f ms   security: model %10.1f ms  console %10.1f ms\n",
              devices, r.model.network, r.console.network, r.model.security, r.console.security);
  std::fflush(stdout);
}

}  // namespace

// "--large" adds 5,000 devices to the sizes.
int nbx::bench::setUp(int& argc, char** argv) {
  std::vector<int> sizes = {100, 1000};
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0)
      sizes.push_back(5000);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  for (int devices : sizes)
    benchmark::RegisterBenchmark("ConsoleApply", ConsoleApply)
        ->Arg(devices)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  return -1;
}

void nbx::bench::afterRatios() {
  std::printf("\n");
  for (const Row& r : rows()) printRowRatios(r.devices, r.model, r.console);
}
