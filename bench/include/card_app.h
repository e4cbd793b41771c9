#pragma once
// What the sending and Register benches share: the card with the application object and its delegate thread for
// the whole run, the document roots of a topology, and nbxsim answering for its devices.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/quendalapp.h"
#include "app_card.h"
#include "document/document.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "model/xelobject.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "sending/update.h"

namespace bench_sending {

using namespace nbx;

inline std::string Hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) r += std::string{d[c >> 4], d[c & 15]};
  return r;
}
inline CBuffer Buf(const std::string& s) { return CBuffer(s.data(), s.size()); }
// The i-th device's address: 127.1.0.1 onwards.
inline std::uint32_t AddressOf(int i) { return (127u << 24) + (1u << 16) + 1u + static_cast<std::uint32_t>(i); }
inline std::string Dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
}
inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
// Open files up to the hard limit.
inline void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The card (an LKC4 software token logged in on slot 0's session, the manager key on it), the
// application object and its delegate thread. `beforeThreads` runs once the card is ready and
// before the delegate thread starts; a false answer leaves `ok` false.
struct CardApp {
  nbx::test::TempHome home{true};
  nbx::ui::ScriptedPresenter presenter;  // answers the boxes
  nbx::ui::PresenterScope scope{presenter};
  int port = nbx::test::freeUdpPort();
  std::unique_ptr<CQuendalApp> app = std::make_unique<CQuendalApp>();
  nbx::test::AppCard card;
  int slot = -1;
  CCryptoSession* session = nullptr;
  bool ok = false;

  explicit CardApp(const std::function<bool(CardApp&)>& beforeThreads = {}) {
    registry::setDword(registry::Root::CurrentUser, kAppSnmpKey, "AgentPort", static_cast<std::uint32_t>(port));
    test::MakeAppThreadObjects(*app);
    const auto opened = [this] {
      slot = card.slot();
      session = card.session();
    };
    std::function<bool()> before;
    if (beforeThreads)
      before = [&] {
        opened();
        return beforeThreads(*this);
      };
    ok = card.Open(*app, "kavrik.dll", before);
    opened();
    if (ok) GetDocumentValues().updateAtDate = -1;
  }
  ~CardApp() {
    card.Close(*app);
    app.reset();
  }
  CardApp(const CardApp&) = delete;
  CardApp& operator=(const CardApp&) = delete;
};

// Each benchmark on a card of its own, made at its start into `slot` and ended at its end: its token
// starts empty whatever ran before, and goes with its folder (no object destroyed one by one: the
// software token rescans its folder on each destroy).
template <class Env>
class OwnCard {
 public:
  explicit OwnCard(Env*& slot) : slot_(slot) { slot_ = new Env; }
  ~OwnCard() {
    delete slot_;
    slot_ = nullptr;
  }
  OwnCard(const OwnCard&) = delete;
  OwnCard& operator=(const OwnCard&) = delete;

 private:
  Env*& slot_;
};

// A document with the local manager under a fresh topology tree, and the simulator of its devices.
struct DocumentWorld {
  CardApp& env;
  std::unique_ptr<CQuendalDocument> doc = std::make_unique<CQuendalDocument>();
  CVpnManager* manager = nullptr;
  CXelTreeItem* topology = nullptr;
  nbx::test::Child sim;

  explicit DocumentWorld(CardApp& e) : env(e) {}
  ~DocumentWorld() {
    sim = nbx::test::Child();
    ClearAllInterrogations();
    doc->DeleteContents();
    env.app->m_pDocument = nullptr;
    SetLocalManager(nullptr);
  }
  DocumentWorld(const DocumentWorld&) = delete;
  DocumentWorld& operator=(const DocumentWorld&) = delete;

  bool StartRoots() {

    env.app->m_pDocument = doc.get();
    manager = CVpnManager::CreateRoot("manager", 0x7F000001, 10, 2, 600);
    if (!manager) return false;
    SetLocalManager(manager);
    DocumentRoot(RootSlotDomain) = GetDomainViewRootItem();
    topology = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
    DocumentRoot(RootSlotTopology) = topology;
    modelHost().setViewRoot(RootTopology, topology);
    topology->AddChild(manager);
    return true;
  }
  // The simulator's settings before its device sections.
  std::string SimulatorHeader() const { return "agent_port = " + std::to_string(env.port) + "\nthreads = 4\n"; }
  // Starts nbxsim on `conf` and waits until it says it is ready.
  bool StartSimulator(const std::string& conf) {

    const std::string path = env.home.path("sim.conf");
    std::ofstream(path) << conf;
    return test::startSimulator(sim, path, env.home.path("sim.log"), std::chrono::seconds(60));
  }
};

}  // namespace bench_sending
