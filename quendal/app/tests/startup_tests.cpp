// The start-up driven offscreen to the login and through it, on a software token, with its exits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "views/registrationhost.h"
#include "views/treeview.h"
#include "model/xelobject.h"
#include "model/slotnumber.h"
#include "model/vpndevice.h"
#include "model/clients.h"
#include "app/commandids.h"
#include "app/apphost.h"
#include "app/console.h"
#include "app/mainframe.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "app/shellwindows.h"
#include "app/startup.h"
#include "document/host.h"
#include "platform/patchwell/requests.h"
#include "platform/routing/requests.h"
#include "keys/installed.h"
#include "document/update.h"
#include "journal/dialogs.h"
#include "kelvet/comrequest.h"
#include "platform/base/appkeys.h"
#include "platform/ipc/ipc.h"
#include "platform/pkcs11/card.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/testing/tokens.h"
#include "platform/tools/tools.h"
#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/resource.h"
#include "rq7300tools/rq7300tools.h"
#include "sending/delegatethread.h"
#include "sending/update.h"
#include "sheets/devicereads.h"
#include "document/selectivedisplay.h"
#include "startup_world.h"

using nbx::registry::Root;

namespace {

// An end of the process on the test's thread unwinds to the test (the console's wiring throws it).
using Exited = CProcessExit;

using Script = nbx::test::ModalScript;
using nbx::test::control;

using nbx::test::FirstLogin;
using nbx::test::Login;
using nbx::test::PickAdministrator;

// The token's objects as pkcs11-tool lists them on the token module.
std::string TokenObjects(const nbx::test::Token& token) {
  auto r = nbx::test::run({"pkcs11-tool", "--module", nbx::pkcs11::kDefaultTokenModule, "--token-label", token.label,
                           "--login", "--pin", nbx::test::toolPin(token.userPin), "--list-objects"});
  EXPECT_EQ(0, r.exitCode) << r.out;
  return r.out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The users file's administrator password is held process-wide once read or written.
    SetAdministratorPasswordData("");
    nbx::test::SetStartupInstallation();
    // The card's token module forwards to the software token and refuses what NBX_TOKEN_REFUSE names.
    // The card loads it once per process, so every test of this program sets it.
    nbx::registry::setString(Root::LocalMachine, nbx::pkcs11::kSettingsKey, nbx::pkcs11::kTokenModuleValue,
                             NBX_FAULTY_TOKEN);
  }
  void TearDown() override {
    ::unsetenv("NBX_TOKEN_REFUSE");
  }

  CConsoleInstallation console_;

  // One start-up with the trap-link question answered `trapAnswer`; the exit code when the
  // process would have ended, else -1 with `result` set.
  int Start(std::vector<Script> scripts, BOOL& result, std::vector<std::string> args = {},
            int trapAnswer = nbx::ui::kIdYes) {
    ui_.answerMessages({trapAnswer});
    CQuendalApp app;
    try {
      result = nbx::test::driveModals([&] { return app.InitInstance(args); }, std::move(scripts));
    } catch (const Exited& e) {
      return e.code;
    }
    if (result) {
      login_ = app.m_strUserName;
      zrtKeys_ = app.m_bZrtKeysInstalled;
      families_.clear();
      for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies())
        families_.push_back(f->GetName() + (f->IsDefault() ? " (default)" : ""));
      persoRow_.clear();
      for (const CCryptoKey& k : app.m_ZodKeys[0]) persoRow_.push_back(k.GetHandle());
      CheckZodPersoKeysInstalled(persoLabel_);
      keys_ = {static_cast<unsigned long>(app.m_SlotManagerKeys[0]), static_cast<unsigned long>(app.m_ClientPasswordKey),
               static_cast<unsigned long>(app.m_DummyKeys[0]), static_cast<unsigned long>(app.m_DummyKeys[1]),
               static_cast<unsigned long>(app.m_TransportKeys[0]), static_cast<unsigned long>(app.m_TransportKeys[1])};
      modelTokenKeys_ = {GetFirstTokenKey().GetHandle(), GetSecondTokenKey().GetHandle()};
      slots_ = app.m_nCryptoSlotCount;
      rightsSlots_ = 0;
      for (int i = 0; i < slots_; ++i) {
        int error = 0;
        CCryptoSession* session = app.SlotCryptoSession(i);
        if (session && FindRightsSignatureKey(*session, RightsNbx, error) != 0 &&
            FindRightsEncryptionKey(*session, RightsNbx, error) != 0)
          ++rightsSlots_;
      }
      threads_ = 0;
      for (auto& t : app.m_pSlotDelegateThreads) threads_ += t.get() != nullptr;
      threadRuns_ = false;
      if (auto* t = dynamic_cast<CDelegateThread*>(app.m_pQorvDelegateThread.get())) {
        std::atomic<unsigned long> id{0};
        t->PostJob([&] { id = nbx::win::GetCurrentThreadId(); });
        threadRuns_ = nbx::test::waitFor([&] { return id != 0; }) && id == t->m_nThreadID;
        priority_ = t->GetThreadPriority();
      }
    }
    return -1;
  }
  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (auto& m : ui_.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // nbxsim on those settings, once it says it is ready.
  nbx::test::Child StartSim(const std::string& conf) {
    const std::string log = home_.path("sim.log");
    nbx::test::Child sim;
    if (!nbx::test::startSimulator(sim, conf, log)) sim.stop();
    return sim;
  }
  // The sample home on a fresh "NBX" token: nbx-sample writes the home and the simulator's settings
  // `conf` with its devices answering on a free port; `counts` are nbx-sample's domain and device counts.
  void MakeSampleHome(nbx::test::Token& token, const std::string& conf, const std::vector<std::string>& counts = {}) {
    nbx::test::setCardModule("kavrik.dll");
    token = nbx::test::makeToken("NBX", "135790");
    const std::string pinFile = home_.path("user-pin");
    std::ofstream(pinFile) << token.userPin << "\n";
    ::chmod(pinFile.c_str(), 0600);
    std::vector<std::string> args = {nbx::test::buildDir() + "/quendal/nbx/nbx-sample", pinFile, conf,
                                     std::to_string(nbx::test::freeUdpPort())};
    args.insert(args.end(), counts.begin(), counts.end());
    auto made = nbx::test::run(args, std::chrono::seconds(60));
    ASSERT_EQ(0, made.exitCode) << made.out;
    EXPECT_EQ(std::string::npos, made.out.find(token.userPin));
  }
  // The console started by a first login, up to its frame.
  CQuendalMainFrame* StartFirstLogin(CQuendalApp& app, const nbx::test::Token& token) {
    SetAdministratorPasswordData("");
    ui_.answerMessages({nbx::ui::kIdYes});
    BOOL ok = nbx::test::driveModals([&] { return app.InitInstance({}); }, FirstLogin(token.userPin, "first password"));
    EXPECT_TRUE(ok) << ::testing::PrintToString(MessageIds());
    return ok ? GetMainFrameWindow() : nullptr;
  }
  std::string JournalText() const {
    std::ifstream in(home_.home() + "/Journal/Journal0.trf", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  nbx::test::TempHome home_{true};
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  std::string login_;
  int zrtKeys_ = 0;
  std::vector<std::string> families_;
  std::vector<std::uint32_t> persoRow_;
  std::string persoLabel_;
  std::vector<unsigned long> keys_;
  std::vector<unsigned long> modelTokenKeys_;
  int slots_ = 0;
  int rightsSlots_ = 0;
  int priority_ = 0;
  int threads_ = 0;
  bool threadRuns_ = false;
};

TEST_F(StartupTest, Lkc4FirstStartCreatesTheKeysAndTheSecondFindsThem) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::Token other = nbx::test::makeToken("OTHER", "1111");
  nbx::test::Token token = nbx::test::makeToken("NBX", "135790");
  BOOL ok = 0;
  ASSERT_EQ(-1, Start(FirstLogin(token.userPin, "first password"), ok));
  ASSERT_TRUE(ok) << ::testing::PrintToString(MessageIds());
  EXPECT_EQ("Administrator", login_);
  EXPECT_EQ(2, slots_);  // the library's slots, though only "NBX" has a session
  EXPECT_TRUE(threadRuns_);
  EXPECT_EQ(nbx::win::THREAD_PRIORITY_HIGHEST, priority_);
  for (unsigned long k : keys_) EXPECT_NE(0u, k);
  std::string journal = JournalText();
  EXPECT_NE(std::string::npos, journal.find("Launch Application"));
  EXPECT_NE(std::string::npos, journal.find("10.1.2.3"));

  EXPECT_EQ(std::vector<std::string>{"All (default)"}, families_);

  // A later run (its named objects apart from the first's, which this process still holds), with a
  // family left from before that the start-up drops.
  GetSelectiveDisplayFamilies().push_back(new CSelectiveDisplayFamily("left over", ""));
  std::filesystem::create_directories(home_.path("run2"));
  setenv("NBX_RUNTIME", home_.path("run2").c_str(), 1);

  ASSERT_EQ(-1, Start(Login("first password"), ok));
  ASSERT_TRUE(ok) << ::testing::PrintToString(MessageIds());
  for (unsigned long k : keys_) EXPECT_NE(0u, k);
  EXPECT_EQ(std::vector<std::string>{"All (default)"}, families_);
  // Found again, not made twice: one object of each identifier on the token.
  std::string objects = TokenObjects(token);
  EXPECT_EQ(1, Count(objects, "ID:         4b4e4258\n")) << objects;          // "KNBX"
  EXPECT_EQ(1, Count(objects, "ID:         4b4e425843505357\n")) << objects;  // "KNBXCPSW"
  EXPECT_EQ(1, Count(objects, "ID:         4b4e4258545243\n")) << objects;    // "KNBXTRC"
  EXPECT_EQ(1, Count(objects, "ID:         4b4e4258545249\n")) << objects;    // "KNBXTRI"
  // The transport keys are the model's first and second token keys.
  EXPECT_EQ((std::vector<unsigned long>{keys_[4], keys_[5]}), modelTokenKeys_);
}
}  // namespace

namespace {

TEST_F(StartupTest, Lkc2OpensEverySlotAndGivesEachTheRightsKeys) {
  nbx::test::setCardModule("lorvex_lib.dll");
  nbx::test::Token a = nbx::test::makeToken("CARD A", "135790");
  nbx::test::Token b = nbx::test::makeToken("CARD B", "135790");
  // The card installation as the README gives it: service running, history naming the card.
  nbx::tools::SetServiceState("rq7300", true, nbx::tools::kServiceRunning);
  std::string history = home_.path("history.txt");
  std::ofstream(history) << "v2.6 code_cip.001 sign_cip.001 code_iop.001 sign_iop.001\n";
  const char* card = "SOFTWARE\\Corvane\\rq7300";
  std::string compat = std::string(nbx::kAppKey) + "\\Compatibility";
  nbx::registry::createKey(Root::LocalMachine, card);
  nbx::registry::setString(Root::LocalMachine, card, "History", history);
  nbx::registry::setString(Root::LocalMachine, card, "V_CD_rq7300", "2.1");
  nbx::registry::setString(Root::LocalMachine, card, "V_SoftCard", "V2.6");
  nbx::registry::createKey(Root::LocalMachine, compat);
  nbx::registry::setString(Root::LocalMachine, compat, "Min_V_CD_rq7300", "1.0");
  ui_.answerPrompts({std::string("135790")});
  BOOL ok = 0;
  ASSERT_EQ(-1, Start({[](QWidget* w) {
                        auto* combo = control<QComboBox>(w, IDC_LOGIN_USER);
                        combo->setCurrentIndex(combo->findText("Administrator"));
                        control<QPushButton>(w, IDC_LOGIN)->click();
                      }},
                      ok));
  ASSERT_TRUE(ok) << ::testing::PrintToString(MessageIds());
  EXPECT_EQ(2, slots_);
  EXPECT_EQ(2, threads_);
  EXPECT_EQ(2, rightsSlots_);  // slot 1 received slot 0's keys
  for (unsigned long k : keys_) EXPECT_NE(0u, k);
}

// Exits that end the start-up with FALSE before the login, each with its messages.
TEST_F(StartupTest, ExitsBeforeTheLogin) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    int trapAnswer;
    std::vector<unsigned> messages;
  };
  const Case cases[] = {
      {"no machine key", [] { nbx::registry::deleteKey(Root::LocalMachine, nbx::kAppKey); }, {}, nbx::ui::kIdYes,
       {62256}},
      {"no NBX token", [] { nbx::test::makeToken("OTHER"); }, {}, nbx::ui::kIdYes, {62256, 62861}},
      {"install switch", [] {}, {"-install"}, nbx::ui::kIdYes, {}},
      {"trap service declined", [] {}, {}, nbx::ui::kIdNo, {62256}},
      {"unsupported option declined", [] {}, {"-foo"}, nbx::ui::kIdNo, {IDS_UNSUPPORTED_OPTION}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nbx::test::TempHome home(true);
    SetUp();
    nbx::test::setCardModule("kavrik.dll");
    c.prepare();
    ui_.clear();
    BOOL ok = 1;
    EXPECT_EQ(-1, Start({}, ok, c.args, c.trapAnswer));
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.messages, MessageIds());
  }
}

TEST_F(StartupTest, NoLoginEndsWithCodeTwoEvenAfterAnInvalidUsersFile) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::makeToken("NBX", "135790");
  std::string folder = home_.home() + "/UsersAndProfiles";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/users.pro") << "not a users file";
  BOOL ok = 0;
  // The login dialog preset with the administrator's login is closed: no session.
  EXPECT_EQ(2, Start({}, ok));
  EXPECT_EQ((std::vector<unsigned>{IDS_TRAP_NOT_RUNNING, IDS_INVALID_USERS_FILE}), MessageIds());
}

TEST_F(StartupTest, SpecialBehaviourIsYOrYesInAnyCase) {
  const std::string key = std::string(nbx::kAppKey) + "\\Special Behaviour";
  const std::pair<const char*, int> cases[] = {{"y", 1}, {"YES", 1}, {"Yes", 1}, {"1", 0}, {"true", 0}, {"", 0},
                                               {nullptr, 0}};
  for (auto [text, on] : cases) {
    SCOPED_TRACE(text ? text : "(missing)");
    nbx::registry::deleteKey(Root::LocalMachine, key);
    if (text) nbx::registry::setString(Root::LocalMachine, key, "ActiveProbePoints", text);
    CQuendalApp app;
    ReadSpecialBehaviour(app);
    EXPECT_EQ(on, app.m_bActiveProbePoints);
    EXPECT_EQ(0, app.m_bNoMaxClassControl);
  }
}

TEST(DelegateThread, RunsPostedJobsInOrderOnItsOwnThreadUntilAskedToQuit) {
  CDelegateThread t;
  ASSERT_TRUE(t.CreateThread());
  std::vector<int> done;
  std::atomic<bool> elsewhere{false};
  auto caller = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i) t.PostJob([&, i] {
    done.push_back(i);
    elsewhere = std::this_thread::get_id() != caller;
  });
  t.PostThreadMessage(nbx::win::WM_QUIT, 0, 0);
  ASSERT_EQ(nbx::win::WAIT_OBJECT_0, nbx::win::WaitForSingleObject(t.m_hThread, 10000));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), done);
  EXPECT_TRUE(elsewhere);
}

// The composition root wires the floors for its life and takes every entry back when it goes, so
// that a test can hold one and the next starts bare.
TEST(ConsoleInstallation, WiresTheDocumentsRunsTheViewsCommandsAndTheShellsHostForItsLifeOnly) {
  auto wired = [] {
    return std::vector<bool>{DocumentHost().HasSendingRuns(),
                             typeid(nbx::routing::RouteRequests()) != typeid(nbx::routing::CRouteRequests),
                             ViewRegistrationHost().Handles(),
                             typeid(AppHost()) != typeid(CAppHost)};
  };
  auto software = [] { return typeid(nbx::patchwell::SoftwareRequests()) != typeid(nbx::patchwell::CSoftwareRequests); };
  EXPECT_EQ((std::vector<bool>{false, false, false, false}), wired());
  EXPECT_FALSE(software());
  {
    CConsoleInstallation console;
    EXPECT_EQ((std::vector<bool>{true, true, true, true}), wired());
    EXPECT_TRUE(software());
  }
  EXPECT_EQ((std::vector<bool>{false, false, false, false}), wired());
  EXPECT_FALSE(software());
}

}  // namespace

namespace {

// The files of a folder tree with their contents.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      files[e.path().string()] = s.str();
    }
  return files;
}

// A second instance beside a running console says why it ends, and ends leaving the first's TFTP
// server and settings alone.
TEST_F(StartupTest, ASecondInstanceSaysWhyAndLeavesTheFirstsAlone) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::makeToken("NBX", "135790");
  const std::string nbx = nbx::test::buildDir() + "/quendal/nbx/nbx";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The first stops at its trap-link question, past the single-instance mutex and its settings.
  nbx::test::Child first({nbx}, home_.path("first.log"));
  std::string mutex = nbx::ipc::objectPath("mutex", "Local\\NbxTSMutex") + ".lock";
  ASSERT_TRUE(nbx::test::waitFor([&] { return std::filesystem::exists(mutex); }, std::chrono::seconds(30)))
      << mutex << "\n"
      << Snapshot(home_.root())[home_.path("first.log")];
  ASSERT_TRUE(first.running());
  ASSERT_EQ(0u, nbx::tools::StartSvc(nbx::tools::kInetdService));  // the first's TFTP server
  ASSERT_TRUE(nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName));
  auto before = Snapshot(home_.settings());

  {
    CQuendalApp second;
    ui_.clear();
    EXPECT_FALSE(second.InitInstance({}));
    ASSERT_EQ(1u, ui_.messages().size());
    EXPECT_EQ(IDS_ALREADY_RUNNING, ui_.messages()[0].stringId);
    EXPECT_EQ("Veldmark Domain Manager is already running for this user: its window is brought to the front.",
              ui_.messages()[0].text);
    EXPECT_EQ(0, second.ExitInstance());
  }
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(nbx::tools::IsProcessRunning(nbx::tools::kTftpProcessName));
  EXPECT_EQ(before, Snapshot(home_.settings()));
  nbx::tools::StopSvc(nbx::tools::kInetdService);
  first.stop();
}

}  // namespace

namespace {

// Makes a key (secret, or a key pair) with that label on the token, as another program would.
void MakeTokenKey(const nbx::test::Token& token, const std::string& label, bool pair) {
  std::vector<std::string> argv = {"pkcs11-tool", "--module", nbx::pkcs11::kDefaultTokenModule, "--token-label",
                                   token.label,   "--login",  "--pin",  nbx::test::toolPin(token.userPin), "--label", label};
  // The set is found by its CKA_ID: the label's characters.
  std::string id;
  for (unsigned char c : label) id += "0123456789abcdef"[c >> 4], id += "0123456789abcdef"[c & 15];
  argv.insert(argv.end(), {"--id", id});
  if (pair)
    argv.insert(argv.end(), {"--keypairgen", "--key-type", "rsa:1024"});
  else
    argv.insert(argv.end(), {"--keygen", "--key-type", "AES:16"});
  auto r = nbx::test::run(argv);
  ASSERT_EQ(0, r.exitCode) << r.out;
}

TEST_F(StartupTest, PersonalisationKeysSetTheZrtFlagOnlyWhenAllTenAreOnTheCard) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::Token token = nbx::test::makeToken("NBX", "135790");
  for (const char* label : {"KRSAPERS", "KRSATCIK"}) MakeTokenKey(token, label, true);
  for (const char* label : {"KAUTHCLI", "KDCIKMAS", "KMASTCA", "KMASTCC", "KMASTTA"}) MakeTokenKey(token, label, false);
  const std::string installed = std::string(nbx::kAppKey) + "\\Installed";
  nbx::registry::createKey(Root::CurrentUser, installed);
  nbx::registry::setString(Root::CurrentUser, installed, "ZOD perso keys", "CD 12");
  BOOL ok = 0;
  ASSERT_EQ(-1, Start(FirstLogin(token.userPin, "first password"), ok));
  ASSERT_TRUE(ok) << ::testing::PrintToString(MessageIds());
  EXPECT_EQ(0, zrtKeys_) << "KMASTTC is missing";
  EXPECT_EQ("CD 12", persoLabel_);
  ASSERT_EQ(10u, persoRow_.size());
  EXPECT_EQ(0u, persoRow_[9]);
  for (int i = 0; i < 9; ++i) EXPECT_NE(0u, persoRow_[i]) << i;
  EXPECT_NE(persoRow_[0], persoRow_[1]) << "the public and the private half";

  MakeTokenKey(token, "KMASTTC", false);
  std::filesystem::create_directories(home_.path("run2"));
  setenv("NBX_RUNTIME", home_.path("run2").c_str(), 1);
  ASSERT_EQ(-1, Start(Login("first password"), ok));
  ASSERT_TRUE(ok) << ::testing::PrintToString(MessageIds());
  EXPECT_EQ(1, zrtKeys_);
  for (std::uint32_t h : persoRow_) EXPECT_NE(0u, h);
}

// The manager and client-password keys found or made after the login: a card that fails either
// ends the start-up with code 2 and its message.
TEST_F(StartupTest, ACardFailingTheManagerOrClientPasswordKeyEndsTheStartUp) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::Token token = nbx::test::makeToken("NBX", "135790");
  const struct {
    const char* refuse;
    unsigned message;
  } cases[] = {
      // The searches by identifier answer from one listing of the card's keys (a search without an
      // identifier): a refused search reaches the console only when the listing is refused too.
      {"C_FindObjectsInit:,C_FindObjectsInit:KNBX", IDS_GET_NBX_KB},
      {"C_GenerateKey:KNBX", IDS_GET_NBX_KB},
      {"C_FindObjectsInit:,C_FindObjectsInit:KNBXCPSW", IDS_GET_CPSW},
      {"C_GenerateKey:KNBXCPSW", IDS_CREATE_CPSW},
  };
  int run = 0;
  // Each start with its named objects apart from the earlier ones, which this process still holds.
  auto freshRuntime = [&] {
    const std::string dir = home_.path("run" + std::to_string(++run));
    std::filesystem::create_directories(dir);
    setenv("NBX_RUNTIME", dir.c_str(), 1);
    SetAdministratorPasswordData("");
    ui_.clear();
  };
  for (const auto& c : cases) {
    freshRuntime();
    ::setenv("NBX_TOKEN_REFUSE", c.refuse, 1);
    BOOL ok = 0;
    // The first login sets the password before the keys are looked for; the later ones give it.
    EXPECT_EQ(2, Start(run == 1 ? FirstLogin(token.userPin, "first password") : Login("first password"), ok))
        << c.refuse;
    ASSERT_FALSE(ui_.messages().empty()) << c.refuse;
    EXPECT_EQ(c.message, ui_.messages().back().stringId) << c.refuse << ": " << ::testing::PrintToString(MessageIds());
  }
  // The same token then starts: nothing was left half made.
  ::unsetenv("NBX_TOKEN_REFUSE");
  freshRuntime();
  BOOL ok = 0;
  ASSERT_EQ(-1, Start(Login("first password"), ok));
  EXPECT_TRUE(ok) << ::testing::PrintToString(MessageIds());
  const std::string objects = TokenObjects(token);
  EXPECT_EQ(1, Count(objects, "ID:         4b4e4258\n")) << objects;          // "KNBX"
  EXPECT_EQ(1, Count(objects, "ID:         4b4e425843505357\n")) << objects;  // "KNBXCPSW"
}

TEST_F(StartupTest, AMissingServicesFileEndsTheStartUpAfterTheLogin) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::Token token = nbx::test::makeToken("NBX", "135790");
  const std::string services = home_.path("no-such-services");
  BOOL ok = 1;
  EXPECT_EQ(-1, Start(FirstLogin(token.userPin, "first password"), ok, {"-services", services}));
  EXPECT_FALSE(ok);
  ASSERT_FALSE(ui_.messages().empty());
  EXPECT_NE(std::string::npos, ui_.messages().back().text.find(services)) << ui_.messages().back().text;
}

// From the login on, the first start's seconds of work show: the wait cursor and the processing
// window are up when the services file turns out missing, and the cursor goes with the start-up.
TEST_F(StartupTest, AfterTheLoginTheWaitCursorAndTheProcessingWindowShow) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::Token token = nbx::test::makeToken("NBX", "135790");
  const std::string services = home_.path("no-such-services");
  bool asked = false, waiting = false, processing = false;
  ui_.onMessage([&](const nbx::ui::MessageRequest& r) {
    if (r.text.find(services) != std::string::npos) {
      asked = true;
      const QCursor* cursor = QApplication::overrideCursor();
      waiting = cursor && cursor->shape() == Qt::WaitCursor;
      CQuendalApp* app = GetQuendalApp();
      processing = app && app->m_pProcessingDialog && app->m_pProcessingDialog->isVisible();
    }
    return nbx::ui::kIdOk;
  });
  BOOL ok = 1;
  EXPECT_EQ(-1, Start(FirstLogin(token.userPin, "first password"), ok, {"-services", services}));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(processing);
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

TEST_F(StartupTest, BesideTheRunningRelayTheTrapLinkAsksNothing) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::Token token = nbx::test::makeToken("NBX", "135790");
  nbx::registry::setDword(Root::CurrentUser, nbx::kAppSnmpKey, "TrapPort",
                          static_cast<std::uint32_t>(nbx::test::freeUdpPort()));
  nbx::test::Child relay({nbx::test::buildDir() + "/nbxtrap/nbxtrap"}, home_.path("relay.log"));
  const std::string mutex = nbx::ipc::objectPath("mutex", "Local\\NbxTSMutex") + ".lock";
  ASSERT_TRUE(nbx::test::waitFor([&] { return std::filesystem::exists(mutex); }, std::chrono::seconds(30)));
  BOOL ok = 0;
  ASSERT_EQ(-1, Start(FirstLogin(token.userPin, "first password"), ok));
  EXPECT_TRUE(ok) << ::testing::PrintToString(MessageIds());
  EXPECT_TRUE(MessageIds().empty()) << ::testing::PrintToString(MessageIds());
  EXPECT_TRUE(relay.running());
  relay.stop();
}

}  // namespace


namespace {

TEST_F(StartupTest, RunsToTheFrameAndTheShutDownLeavesNoSessionKeysOnTheToken) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::Token token = nbx::test::makeToken("NBX", "135790");
  SetAdministratorPasswordData("");  // a first login, whatever an earlier test of this process did
  ui_.answerMessages({nbx::ui::kIdYes});
  {
    CQuendalApp app;
    BOOL ok = nbx::test::driveModals([&] { return app.InitInstance({}); }, FirstLogin(token.userPin, "first password"));
    ASSERT_TRUE(ok) << ::testing::PrintToString(MessageIds());
    CQuendalMainFrame* frame = GetMainFrameWindow();
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->isMinimized()) << "processing mode ended";
    EXPECT_EQ(app.GetMainFrame(), frame);
    EXPECT_NE(nullptr, app.m_pBackgroundMonitor.get());
    EXPECT_NE(nullptr, app.m_pProcessingDialog.get());
    EXPECT_EQ(1, app.m_bConfigurationReady);
    EXPECT_EQ(0, g_bLoadingConfiguration);
    EXPECT_NE(nullptr, GetUpdateTasksDialog());
    EXPECT_NE(std::string::npos, frame->windowTitle().toStdString().find("(logged as \"Administrator\")"));
    // The journal options command: the administrator holds right 14; a changed option is journaled.
    nbx::test::driveModals(
        [&] { return frame->SendCommand(ID_JOURNAL_OPTIONS) ? 1 : 0; },
        {[](QWidget* w) {
          auto* count = control<QLineEdit>(w, kIdcFileNumber);
          count->setText(QString::number(count->text().toInt() + 1));
          control<QPushButton>(w, nbx::ui::kIdOk)->click();
        }});
    EXPECT_EQ(1, Count(JournalText(), "Set Journal Options")) << ::testing::PrintToString(MessageIds());
    EXPECT_NE(0u, static_cast<unsigned long>(app.m_DummyKeys[0]));
    EXPECT_EQ(0, app.ExitInstance());
    EXPECT_EQ(nullptr, GetMainFrameWindow());
  }
  std::string objects = TokenObjects(token);
  EXPECT_EQ(std::string::npos, objects.find("dummyKd")) << objects;
  EXPECT_EQ(std::string::npos, objects.find("dummyKa")) << objects;
  EXPECT_EQ(1, Count(JournalText(), "Exit Application"));
}

TEST_F(StartupTest, AShutDownBeforeTheLoginWritesNoExitRecord) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::makeToken("NBX", "135790");
  BOOL ok = 1;
  ui_.answerMessages({nbx::ui::kIdNo});  // the trap service question declined
  CQuendalApp app;
  ok = app.InitInstance({});
  ASSERT_FALSE(ok);
  app.ExitInstance();
  EXPECT_EQ(0, Count(JournalText(), "Exit Application"));
}

TEST_F(StartupTest, ASecondInstanceBringsTheFirstsFrameForward) {
  nbx::test::setCardModule("kavrik.dll");
  nbx::test::makeToken("NBX", "135790");
  CQuendalApp app;
  ASSERT_TRUE(app.CheckSingleInstance());
  CQuendalMainFrame frame;
  ASSERT_EQ(0, frame.OnCreate());
  frame.show();
  frame.showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(frame.isMinimized());
  CQuendalApp second;
  EXPECT_FALSE(second.InitInstance({}));
  QApplication::processEvents();
  EXPECT_FALSE(frame.isMinimized());
  EXPECT_EQ(std::vector<unsigned>{IDS_ALREADY_RUNNING}, MessageIds());
}

}  // namespace


#include "app/helpers.h"
#include "kelvet/snmpmibobject.h"
#include "model/slotnumber.h"
#include "model/vpndevice.h"
#include "model/clients.h"
#include "app/commandids.h"
#include "model/zephdevice.h"

namespace {

TEST_F(StartupTest, TheSampleHomeOpensInTheFrameAndItsDevicesAnswerWithTheTokensKeys) {
  nbx::test::Token token;
  const std::string conf = home_.path("sim.conf");
  MakeSampleHome(token, conf);
  if (HasFatalFailure()) return;
  struct stat st{};
  ASSERT_EQ(0, ::stat(conf.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  nbx::test::Child sim = StartSim(conf);
  ASSERT_TRUE(sim.running()) << "nbxsim did not start";

  CQuendalApp app;
  CQuendalMainFrame* frame = StartFirstLogin(app, token);
  ASSERT_NE(nullptr, frame);
  // Whether a view shows an object of that name.
  std::function<bool(CQuendalTreeView*, HTreeItem, const std::string&)> shows =
      [&](CQuendalTreeView* v, HTreeItem h, const std::string& name) {
        for (HTreeItem c = h ? v->GetChildItem(h) : v->GetRootItem(); c; c = v->GetNextSiblingItem(c)) {
          CXelObject* o = v->GetItemObject(c);
          if ((o && o->GetName() && name == o->GetName()) || shows(v, c, name)) return true;
          if (!h) break;
        }
        return false;
      };
  for (const char* name : {"zeph2-1", "zeph3-1", "halvex-1", "host1"})
    EXPECT_TRUE(shows(frame->GetTopologyView(), nullptr, name)) << name;
  EXPECT_TRUE(shows(frame->GetDomainViewPane(), nullptr, "domain3"));
  // The register database read at start-up holds each device's serial by its administration address.
  EXPECT_EQ(3u, app.m_RegisterDatabase.size());
  EXPECT_EQ("SN-SAMPLE-1", app.m_RegisterDatabase[0x7F000002u]);
  {
    const std::string folder = nbx::test::buildDir() + "/artifacts/app_startup_tests";
    std::filesystem::create_directories(folder);
    frame->resize(1000, 700);
    QApplication::processEvents();
    EXPECT_TRUE(nbx::ui::renderToPng(frame, folder + "/sample-frame.png"));
  }

  // Each device answers a secured GET of its version under the keys found on the token.
  constexpr unsigned kVersionReport = 1060;
  std::vector<std::pair<nbx::win::WPARAM, nbx::win::LPARAM>> reports;
  nbx::win::HWND window = nbx::win::CreateMessageWindow(
      [&](nbx::win::HWND h, unsigned m, nbx::win::WPARAM wp, nbx::win::LPARAM lp) {
        if (m == kVersionReport) reports.push_back({wp, lp});
        return nbx::win::DefWindowProc(h, m, wp, lp);
      });
  const std::map<std::string, std::string> versions = {
      {"zeph2-1", "04.02.10"}, {"zeph3-1", "05.04.01"}, {"halvex-1", "06.01.10"}};
  CZephDevice::List* devices = CZephDevice::GetList();
  ASSERT_NE(nullptr, devices);
  ASSERT_EQ(3u, devices->size());
  for (CZephDevice* d : *devices) {
    SCOPED_TRACE(std::string(d->GetName()) + " aes " + std::to_string(d->IsAesMode()) + " id " + std::to_string(d->GetBaseKeyId().Size()) + " list " + std::to_string(d->GetOwnerListKind()));
    ASSERT_EQ(1, d->LookUpBaseKeys(0));
    const std::string target = FormatIpAddress(d->GetAdminAddress());
    std::unique_ptr<CComRequest> get;
    if (d->IsAesMode())
      get = std::make_unique<CComRequestAES>(0, SNMP_PDU_GET, target.c_str(), DevZeph, 10, 0, d->GetPrimaryBaseKey(),
                                             d->GetSecondBaseKey(), window, kVersionReport, 0,
                                             d->IsHalvex() ? ComOptionHalvex : 0u);
    else
      get = std::make_unique<CComRequest>(0, SNMP_PDU_GET, target.c_str(), DevZeph, 10, 0, d->GetPrimaryBaseKey(),
                                          window, kVersionReport, 0, 0u);
    *get << CSnmpMibObject(std::string(KELVET_ARC) + ".128.1.0", SNMP_SYNTAX_OCTETS);
    get->Flush();
    reports.clear();
    ASSERT_TRUE(nbx::test::waitFor(
        [&] {
          QApplication::processEvents();
          return !reports.empty();
        },
        std::chrono::seconds(30)));
    CComResponse answer(reports.front().first);
    ASSERT_EQ(Success, answer.ReportCode()) << answer.Text();
    CSnmpMibObject version;
    answer >> version;
    // In the record of the device's kind, as the update run and the "Other parameters" pages read it.
    EXPECT_EQ(versions.at(d->GetName()), ParseVersionValue(version.Data(), version.Size()));
    if (d->IsHalvex()) {
      const HalvexInformation info = DecodeHalvexInformation(version.Data(), version.Size());
      EXPECT_EQ("06.01.10", info.softwareVersion);
      EXPECT_EQ("15/06/24", info.softwareDate);
      EXPECT_FALSE(info.bootloaderVersion.empty() || info.deviceType.empty() || info.biosVersion.empty());
    } else {
      ZephInformation info;
      ASSERT_EQ(EZephLayout::Short, DecodeZephInformation(version.Data(), version.Size(), info, nullptr));
      EXPECT_EQ(versions.at(d->GetName()), info.softwareVersion);
      EXPECT_EQ("15/06/24", info.softwareDate);
      EXPECT_FALSE(info.tokenSoftwareVersion.empty() || info.tokenFirmwareVersion.empty());
    }
  }
  nbx::win::DestroyWindow(window);
  EXPECT_NE(std::string::npos, JournalText().find("nbx_data.nbxgrp")) << "the File Open record";
  app.ExitInstance();
  sim.stop();
}

}  // namespace

#include "pending/pendingrequests.h"
#include "registration/anomalies.h"
#include "registration/database.h"
#include "registration/traps.h"

namespace {

// The index of the entry of that kind and status in the trap table, -1 when none.
int TrapEntryOf(std::uint32_t kind, std::uint32_t status) {
  const TrapTable* t = GetTrapTable();
  for (int i = 0; t && i < kTrapTableEntries; ++i)
    if (t->entries[i].trap == kind && t->entries[i].status == status) return i;
  return -1;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A secured GET of the device's version with its base keys; the report code.
int SampleSecuredVersion(CZephDevice* d) {
  constexpr unsigned kReport = 1061;
  int code = -1;
  nbx::win::HWND window = nbx::win::CreateMessageWindow(
      [&](nbx::win::HWND h, unsigned m, nbx::win::WPARAM wp, nbx::win::LPARAM lp) {
        if (m == kReport) code = CComResponse(wp).ReportCode();
        return nbx::win::DefWindowProc(h, m, wp, lp);
      });
  CComRequestAES get(d->GetSlotNumber(), SNMP_PDU_GET, FormatIpAddress(d->GetAdminAddress()).c_str(), DevZeph, 10, 0,
                     d->GetPrimaryBaseKey(), d->GetSecondBaseKey(), window, kReport, 0,
                     d->IsHalvex() ? ComOptionHalvex : 0u);
  get << CSnmpMibObject(std::string(KELVET_ARC) + ".128.1.0", SNMP_SYNTAX_OCTETS);
  get.Flush();
  nbx::test::waitFor(
      [&] {
        QApplication::processEvents();
        return code != -1;
      },
      std::chrono::seconds(30));
  nbx::win::DestroyWindow(window);
  return code;
}

// The sample's devices send their CIK and Register requests as traps to the running relay; the
// operator runs them from the pending requests' window, as a device's own would be.
TEST_F(StartupTest, TheSampleDevicesCikAndRegisterTrapsCompleteAndAFailedOneShowsItsDetail) {
  nbx::test::Token token;
  const std::string conf = home_.path("sim.conf");
  MakeSampleHome(token, conf);
  if (HasFatalFailure()) return;
  nbx::test::Child sim = StartSim(conf);
  ASSERT_TRUE(sim.running()) << "nbxsim did not start";
  const int trapPort = nbx::test::freeUdpPort();
  nbx::registry::setDword(Root::CurrentUser, nbx::kAppSnmpKey, "TrapPort", static_cast<std::uint32_t>(trapPort));
  nbx::test::Child relay({nbx::test::buildDir() + "/nbxtrap/nbxtrap"}, home_.path("relay.log"));
  const std::string mutex = nbx::ipc::objectPath("mutex", "Local\\NbxTSMutex") + ".lock";
  ASSERT_TRUE(nbx::test::waitFor([&] { return std::filesystem::exists(mutex); }, std::chrono::seconds(30)));
  CQuendalApp app;
  ASSERT_NE(nullptr, StartFirstLogin(app, token));
  app.m_bCikMode = app.m_bRegisterMode = 0;  // the operator starts each request
  auto pump = [](const std::function<bool()>& done) {
    return nbx::test::waitFor(
        [&] {
          QApplication::processEvents();
          return done();
        },
        std::chrono::seconds(30));
  };
  // A trap sent from the device's own address; the index of its pending entry.
  auto trap = [&](const std::string& from, const char* specific, const std::string& serial) {
    auto sent = nbx::test::run({nbx::test::buildDir() + "/sim/nbxsim", "trap", from,
                                "127.0.0.1:" + std::to_string(trapPort), specific, serial});
    EXPECT_EQ(0, sent.exitCode) << sent.out;
    const std::uint32_t kind = std::string(specific) == "79" ? kTrapCikRequest : kTrapRegisterRequest;
    EXPECT_TRUE(pump([&] { return TrapEntryOf(kind, kTrapStatusPending) >= 0; })) << FileText(home_.path("relay.log"));
    return TrapEntryOf(kind, kTrapStatusPending);
  };
  CViewCIKREGTrapsDialog* pending = OnViewTrapRequests(CViewCIKREGTrapsDialog::kPending);
  ASSERT_NE(nullptr, pending);
  auto execute = [&](nbx::ui::ListCtrl* list, int entry) {
    pending->Refill();
    ASSERT_EQ(1, list->GetItemCount());
    list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
    nbx::test::click(pending, CViewCIKREGTrapsDialog::kIdExecute);
    const TrapTableEntry& e = GetTrapTable()->entries[entry];
    EXPECT_TRUE(pump([&] { return e.status == kTrapStatusFree || (e.status & ~kTrapStatusFrozen) == kTrapStatusAnomaly; }));
  };
  CZephDevice* zeph3 = CZephDevice::FindByName("zeph3-1");
  CZephDevice* zeph2 = CZephDevice::FindByName("zeph2-1");
  ASSERT_TRUE(zeph3 && zeph2);

  // The ZEPH3's CIK: the exchange completes, the entry goes, the journal has its record.
  const int cikRecords = Count(JournalText(), "Send CIK");
  const int registerRecords = Count(JournalText(), "Send CIK and Register");
  int entry = trap("127.0.0.3", "79", "SN-SAMPLE-2");
  ASSERT_GE(entry, 0);
  EXPECT_EQ("zeph3-1", pending->CikList()->GetItemText(0, 1));
  execute(pending->CikList(), entry);
  EXPECT_EQ(kTrapStatusFree, GetTrapTable()->entries[entry].status);
  EXPECT_EQ("", FileText(GetAnomaliesLogPath()));
  EXPECT_EQ(cikRecords + 1, Count(JournalText(), "Send CIK"));

  // The ZEPH2's Register: registered with the serial it answers, the database written, no anomaly.
  entry = trap("127.0.0.2", "80", "SN-SAMPLE-1");
  ASSERT_GE(entry, 0);
  execute(pending->RegisterList(), entry);
  EXPECT_EQ(kTrapStatusFree, GetTrapTable()->entries[entry].status);
  EXPECT_EQ("", FileText(GetAnomaliesLogPath()));
  EXPECT_EQ("SN-SAMPLE-1", zeph2->GetSerialNumber());
  EXPECT_EQ(registerRecords + 1, Count(JournalText(), "Send CIK and Register"));
  EXPECT_NE(std::string::npos, FileText(GetRegisterDatabaseFilePath()).find("SN-SAMPLE-1"));
  EXPECT_EQ(Success, SampleSecuredVersion(zeph2)) << "the device's new base keys";

  // A CIK request whose serial is not the device's: in the on-error list, its line as the detail.
  entry = trap("127.0.0.3", "79", "SN-NOT-ZEPH3");
  ASSERT_GE(entry, 0);
  execute(pending->CikList(), entry);
  const std::string log = FileText(GetAnomaliesLogPath());
  EXPECT_NE(std::string::npos,
            log.find("Request CIK - Incoherent serial numbers. Serial Number: SN-SAMPLE-2 - Trap Serial Number: SN-NOT-ZEPH3."))
      << log;
  CViewCIKREGTrapsDialog* failed = OnViewTrapRequests(CViewCIKREGTrapsDialog::kOnError);
  ASSERT_NE(nullptr, failed);
  ASSERT_EQ(1, failed->CikList()->GetItemCount());
  EXPECT_EQ("zeph3-1", failed->CikList()->GetItemText(0, 1));
  EXPECT_EQ("SN-NOT-ZEPH3", failed->CikList()->GetItemText(0, 3));
  failed->CikList()->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  nbx::test::click(failed, CViewCIKREGTrapsDialog::kIdExecute);
  CReadFileTextAnomaly* detail = FindAnomalyDetail(static_cast<unsigned>(entry));
  ASSERT_NE(nullptr, detail);
  EXPECT_NE(std::string::npos, detail->m_line.find("Incoherent serial numbers")) << detail->m_line;
  delete failed;
  delete pending;
  app.ExitInstance();
  relay.stop();
  sim.stop();
}

}  // namespace

#include <algorithm>

#include "app/accessors.h"
#include "document/classes.h"
#include "platform/base/time.h"
#include "document/document.h"
#include "document/update.h"
#include "quendaltask/tasksdialog.h"
#include "quendaltask/taskspages.h"

namespace {

// The Devices menu's "Update All" and "Update at..." (the document's resource names clash with the
// users library's here).
constexpr int kUpdateAllCommand = ID_DEVICES_UPDATE_ALL;
constexpr int kUpdateAtCommand = ID_UPDATE_AT;

TEST_F(StartupTest, InTheSampleHomeANewUserRunsUpdateAllFromTheMenu) {
  nbx::test::Token token;
  const std::string conf = home_.path("sim.conf");
  MakeSampleHome(token, conf);
  if (HasFatalFailure()) return;
  // The simulated devices of the sample, recording what each one is sent.
  const std::string received = home_.path("received.txt");
  {
    std::stringstream settings;
    settings << std::ifstream(conf).rdbuf();
    std::ofstream(conf) << "record = " << received << "\n" << settings.str();
  }
  nbx::test::Child sim = StartSim(conf);
  ASSERT_TRUE(sim.running()) << "nbxsim did not start";
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFirstLogin(app, token);
  ASSERT_NE(nullptr, frame);
  ui_.clear();
  ASSERT_TRUE(frame->UpdateCommand(kUpdateAllCommand).enabled);
  // "Update at..." opens the date dialog in its update-at form; cancelled, nothing is scheduled.
  ASSERT_TRUE(frame->UpdateCommand(kUpdateAtCommand).enabled);
  std::string caption;
  nbx::test::driveModals([&] { return frame->SendCommand(kUpdateAtCommand) ? 1 : 0; },
                         {[&](QWidget* w) {
                           caption = w->windowTitle().toStdString();
                           nbx::test::click(w, nbx::ui::kIdCancel);
                         }});
  EXPECT_EQ(caption, "Update at...");
  EXPECT_EQ(GetDocumentValues().updateAtDate, -1);
  ui_.clear();
  ASSERT_TRUE(frame->SendCommand(kUpdateAllCommand));
  // Each device is asked its version, sent its classes over the secured protocol and answers.
  std::vector<std::string> shown;
  for (auto& m : ui_.messages()) shown.push_back(m.text);
  EXPECT_EQ(std::vector<std::string>{}, shown);
  CQuendalDocument* doc = GetAppDocument();
  ASSERT_NE(nullptr, doc);
  EXPECT_NE(0u, GetSecurityClassCount(&doc->GetClassList())) << "the classes computed";
  CQuendalTasksDialog* window = GetUpdateTasksDialog();
  ASSERT_NE(nullptr, window);
  EXPECT_TRUE(window->isVisible());
  std::vector<std::string> rows;
  std::map<std::string, unsigned> states;
  for (unsigned i = 0; i < window->GetTasksCounts(); ++i) {
    rows.push_back(window->Sheet().m_tasks.GetTaskLabel(i));
    states[rows.back()] = window->Sheet().m_tasks.GetTaskState(i);
  }
  EXPECT_EQ((std::vector<std::string>{"zeph2-1", "zeph3-1", "halvex-1"}), rows);
  EXPECT_EQ((std::map<std::string, unsigned>{{"zeph2-1", kTaskStateCompleted},
                                             {"zeph3-1", kTaskStateCompleted},
                                             {"halvex-1", kTaskStateCompleted}}),
            states);
  auto names = [](const CDeviceRunList& list) {
    std::vector<std::string> r;
    for (CVpnDevice* d : list) r.push_back(d->GetName());
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ((std::vector<std::string>{"halvex-1", "zeph2-1", "zeph3-1"}), names(SucceededDevices));
  EXPECT_EQ(std::vector<std::string>{}, names(FailedDevices));
  // What nbxsim recorded: the class records each answering device received.
  std::map<std::string, int> classRecords;
  {
    std::ifstream in(received);
    std::string address, oid, syntax, bytes;
    while (in >> address >> oid >> syntax >> bytes)
      if (oid == std::string(KELVET_ARC) + ".128.25.0") ++classRecords[address];
  }
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}), [&] {
    std::vector<std::string> r;
    for (auto& [a, n] : classRecords) r.push_back(a);
    return r;
  }()) << "every device received class records";
  {
    const std::string folder = nbx::test::buildDir() + "/artifacts/app_startup_tests";
    std::filesystem::create_directories(folder);
    window->resize(700, 450);
    QApplication::processEvents();
    EXPECT_TRUE(nbx::ui::renderToPng(window, folder + "/sample-update-all.png"));
  }
  // The frame's timer shows a pending schedule in the title, and ends it once its date passed.
  GetDocumentValues().updateAtDate = nbx::time::now() + 3600;
  frame->OnTimer(kFrameTimerId);
  EXPECT_NE(std::string::npos, frame->windowTitle().toStdString().find(" - Update at: "))
      << frame->windowTitle().toStdString();
  GetDocumentValues().updateAtDate = nbx::time::now() - 1;
  frame->OnTimer(kFrameTimerId);
  EXPECT_EQ(-1, GetDocumentValues().updateAtDate);
  EXPECT_EQ(std::string::npos, frame->windowTitle().toStdString().find("Update at: "));
  app.ExitInstance();
  const std::string journal = JournalText();
  EXPECT_EQ(1, Count(journal, "Update All Devices")) << journal;
  // The record: no failed device, the three successful ones in the order they completed.
  const std::size_t at = journal.find("Update All Devices ##");
  ASSERT_NE(std::string::npos, at) << journal;
  const std::string record = journal.substr(at, journal.find("\r\n****", journal.find("Successfull", at)) + 2 - at);
  EXPECT_NE(std::string::npos, record.find("Failed Devices : none\r\n")) << record;
  for (const char* row : {"zeph2-1#127.0.0.2\r\n", "zeph3-1#127.0.0.3\r\n", "halvex-1#127.0.0.4\r\n"})
    EXPECT_NE(std::string::npos, record.find(row)) << record;
  sim.stop();
}

}  // namespace

#include <QTest>

namespace {

constexpr int kExportCommand = ID_FILE_SAVE_TO_SCRIPT, kImportBothCommand = ID_FILE_NEW_FROM_SCRIPT_BOTH,
              kRenameCommand = ID_VIEW_RENAME;
constexpr unsigned kSaveConfigurationQuestion = 336;  // "save the configuration?"

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The control item of the object of that name in the view, depth first.
HTreeItem FindItem(CQuendalTreeView* v, const std::string& name, HTreeItem from = nullptr) {
  for (HTreeItem c = from ? v->GetChildItem(from) : v->GetRootItem(); c; c = v->GetNextSiblingItem(c)) {
    CXelObject* o = v->GetItemObject(c);
    if (o && o->GetName() && name == o->GetName()) return c;
    if (HTreeItem below = FindItem(v, name, c)) return below;
  }
  return nullptr;
}

// The sample home's own export, imported into an empty configuration and exported again, gives the
// same two files; the import leaves the document modified, so that Exit asks, and the main window in
// front.
TEST_F(StartupTest, TheSampleExportImportsBackAndExitAsksToSaveIt) {
  nbx::test::Token token;
  MakeSampleHome(token, home_.path("sim.conf"));
  if (HasFatalFailure()) return;
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFirstLogin(app, token);
  ASSERT_NE(nullptr, frame);
  auto exportTo = [&](const std::string& stem) {
    ui_.clear();
    const std::string network = home_.path(stem + "-network.xml"), security = home_.path(stem + "-security.xml");
    ui_.answerFiles({network, security});
    EXPECT_TRUE(frame->SendCommand(kExportCommand));
    EXPECT_EQ(std::vector<unsigned>{}, MessageIds()) << stem;
    return std::pair{network, security};
  };
  const auto first = exportTo("first");
  ASSERT_TRUE(std::filesystem::exists(first.second));
  CQuendalDocument* doc = GetAppDocument();
  ASSERT_NE(nullptr, doc);
  EXPECT_FALSE(doc->IsModified());

  frame->showMinimized();
  ui_.clear();
  ui_.answerFiles({first.first, first.second});
  ASSERT_TRUE(frame->SendCommand(kImportBothCommand));
  std::vector<std::string> shown;
  for (auto& m : ui_.messages()) shown.push_back(m.text);
  EXPECT_EQ(std::vector<std::string>{}, shown);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(frame->windowTitle().endsWith(" *")) << frame->windowTitle().toStdString();
  EXPECT_FALSE(frame->isMinimized());

  const auto again = exportTo("again");
  EXPECT_TRUE(Bytes(again.first) == Bytes(first.first)) << Bytes(again.first);
  EXPECT_TRUE(Bytes(again.second) == Bytes(first.second)) << Bytes(again.second);

  ui_.clear();
  ui_.answerMessages({nbx::ui::kIdCancel});
  EXPECT_FALSE(frame->OnClose());
  EXPECT_EQ(std::vector<unsigned>{kSaveConfigurationQuestion}, MessageIds());
  app.ExitInstance();
}

// A view's tree as the operator sees it: each item's depth, text and images, depth first.
std::vector<std::string> TreeLines(CQuendalTreeView* v, HTreeItem from = nullptr, int depth = 0) {
  std::vector<std::string> lines;
  for (HTreeItem c = from ? v->GetChildItem(from) : v->GetRootItem(); c; c = v->GetNextSiblingItem(c)) {
    int image = -1, selected = -1;
    v->GetItemImage(c, image, selected);
    lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + v->GetItemText(c) + " [" +
                    std::to_string(image) + "/" + std::to_string(selected) + "]");
    for (std::string& below : TreeLines(v, c, depth + 1)) lines.push_back(std::move(below));
  }
  return lines;
}

// The sample's two scripts, imported into a new configuration, give back the sample's trees: the
// same items, nested alike, with the same pictures.
TEST_F(StartupTest, TheSampleScriptsImportedIntoANewConfigurationGiveBackItsTrees) {
  nbx::test::Token token;
  MakeSampleHome(token, home_.path("sim.conf"));
  if (HasFatalFailure()) return;
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFirstLogin(app, token);
  ASSERT_NE(nullptr, frame);
  const auto trees = [&] {
    return std::pair{TreeLines(frame->GetTopologyView()), TreeLines(frame->GetDomainViewPane())};
  };
  const auto before = trees();
  ASSERT_FALSE(before.second.empty());
  ui_.clear();
  const std::string network = home_.path("network.xml"), security = home_.path("security.xml");
  ui_.answerFiles({network, security});
  ASSERT_TRUE(frame->SendCommand(kExportCommand));
  ui_.clear();
  ASSERT_TRUE(frame->SendCommand(ID_FILE_NEW));
  EXPECT_NE(before.first, trees().first);
  ui_.clear();
  ui_.answerFiles({network, security});
  ASSERT_TRUE(frame->SendCommand(kImportBothCommand));
  // The import ends on the view of its last script, collapsed to its root, the root selected; the
  // devices found registered at their addresses have their keys, so no list of devices without one.
  EXPECT_EQ(std::vector<unsigned>{}, MessageIds());
  CQuendalTreeView* domains = frame->GetDomainViewPane();
  EXPECT_EQ(domains, frame->GetActiveView());
  EXPECT_EQ(domains->GetRootItem(), domains->GetSelectedTreeItem());
  EXPECT_TRUE(NoDeviceWithoutBaseKey());
  const auto after = trees();
  EXPECT_EQ(before.first, after.first);
  EXPECT_EQ(before.second, after.second);
  app.ExitInstance();
}

// Rename of a device and of a system in the topology tree: the command (F2, the popup's and the Edit
// menu's item) opens the label edit, and Return renames the object.
TEST_F(StartupTest, TheTopologyTreeRenamesADeviceAndASystem) {
  nbx::test::Token token;
  MakeSampleHome(token, home_.path("sim.conf"));
  if (HasFatalFailure()) return;
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFirstLogin(app, token);
  ASSERT_NE(nullptr, frame);
  CQuendalTreeView* view = frame->GetTopologyView();
  const struct {
    const char* from;
    const char* to;
    bool key;
  } cases[] = {{"zeph3-1", "edge", false}, {"host2", "server", true}};
  for (const auto& c : cases) {
    HTreeItem item = FindItem(view, c.from);
    ASSERT_TRUE(item) << c.from;
    view->SelectItem(item);
    view->setFocus();
    if (c.key)
      QTest::keyClick(view, Qt::Key_F2);
    else
      EXPECT_TRUE(frame->SendCommand(kRenameCommand));
    QApplication::processEvents();
    QLineEdit* edit = view->GetEditControl();
    ASSERT_NE(nullptr, edit) << c.from;
    EXPECT_EQ(c.from, edit->text().toStdString());
    edit->setText(c.to);
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(nullptr, view->GetEditControl());
    EXPECT_EQ(nullptr, FindItem(view, c.from)) << c.from;
    EXPECT_TRUE(FindItem(view, c.to)) << c.to;
  }
  EXPECT_TRUE(GetAppDocument()->IsModified());
  app.ExitInstance();
}

// A client group made from the topology view's command opens its property sheet from Properties.
TEST_F(StartupTest, ANewClientGroupOpensItsSheetFromProperties) {
  nbx::test::Token token;
  MakeSampleHome(token, home_.path("sim.conf"));
  if (HasFatalFailure()) return;
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFirstLogin(app, token);
  ASSERT_NE(nullptr, frame);
  CQuendalTreeView* view = frame->GetTopologyView();
  view->SelectItem(view->GetRootItem());
  view->setFocus();
  EXPECT_TRUE(frame->SendCommand(ID_VIEW_NEW_CLIENT_GROUP));
  QApplication::processEvents();
  QLineEdit* edit = view->GetEditControl();
  ASSERT_NE(nullptr, edit);
  edit->setText("field staff");
  QTest::keyClick(edit, Qt::Key_Return);
  QApplication::processEvents();
  HTreeItem item = FindItem(view, "field staff");
  ASSERT_TRUE(item);
  auto* group = dynamic_cast<CVpnClientGroup*>(view->GetItemObject(item));
  ASSERT_NE(nullptr, group);
  view->SelectItem(item);
  EXPECT_TRUE(frame->SendCommand(ID_VIEW_PROPERTIES));
  QApplication::processEvents();
  auto* sheet = dynamic_cast<QWidget*>(group->GetPropertySheet());
  ASSERT_NE(nullptr, sheet);
  EXPECT_TRUE(sheet->isVisible());
  const std::string folder = nbx::test::buildDir() + "/artifacts/app_startup_tests";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(nbx::ui::renderToPng(sheet, folder + "/client-group-sheet.png"));
  app.ExitInstance();
}

}  // namespace

#include "certificates/dialogs/devicefileupdaterdialog.h"
#include "model/zephdevice.h"

namespace {

// The sample's Halvex can receive certificates: it is offered by the device and file choice.
TEST_F(StartupTest, TheSampleHalvexIsOfferedForCertificateUpdates) {
  nbx::test::Token token;
  const std::string conf = home_.path("sim.conf");
  MakeSampleHome(token, conf);
  if (HasFatalFailure()) return;
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFirstLogin(app, token);
  ASSERT_NE(nullptr, frame);
  std::vector<std::string> halvexes;
  for (CZephDevice* d : *CZephDevice::GetList())
    if (d->IsHalvex()) {
      halvexes.push_back(d->GetName());
      EXPECT_TRUE(d->HasBaseKeys(1)) << d->GetName();
      EXPECT_NE(-1, d->GetSlotNumber()) << d->GetName();
      EXPECT_FALSE(d->GetSerialNumber().empty()) << d->GetName();
      EXPECT_TRUE(d->IsInstalled()) << d->GetName();
    }
  ASSERT_FALSE(halvexes.empty());
  std::vector<std::string> offered;
  for (CVpnDevice* d : DeviceFileUpdaterDialog::LoadDevices()) offered.push_back(d->GetName());
  EXPECT_EQ(halvexes, offered);
}

}  // namespace

#include <QAbstractItemView>
#include <QMenu>
#include <QTimer>

#include "app/commandids.h"
#include "model/domain.h"
#include "model/system.h"
#include "platform/ui/check_list.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/resource.h"
#include "sheetsdlg/advancedsheets.h"
#include "sheetsdlg/devicesheets.h"
#include "sheetsdlg/domainsheet.h"
#include "sheetsdlg/routingtabledialog.h"
#include "sheetsdlg/statisticsdialog.h"
#include "sheetsdlg/systemsheet.h"

namespace {

// The object sheets and the device windows of the sample home, reached from the frame's menus, its
// keys, the trees' popups and double-clicks, each rendered to a picture.
class SampleWindowsTest : public StartupTest {
 protected:
  static std::string Picture(const std::string& name) {
    const std::string folder = nbx::test::buildDir() + "/artifacts/app_startup_tests";
    std::filesystem::create_directories(folder);
    return folder + "/" + name + ".png";
  }
  static void Pump() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  }
  static bool WaitFor(const std::function<bool()>& done) {
    return nbx::test::waitFor(
        [&] {
          QApplication::processEvents();
          return done();
        },
        std::chrono::seconds(30));
  }
  // Selects the object's item in the view, which becomes the frame's active view.
  static HTreeItem Select(CQuendalMainFrame* frame, CQuendalTreeView* view, const std::string& name) {
    HTreeItem item = FindItem(view, name);
    EXPECT_TRUE(item) << name;
    if (!item) return nullptr;
    view->SelectItem(item);
    Activate(frame, view);
    EXPECT_EQ(view, frame->GetActiveView());
    return item;
  }
  // The view takes the focus, which makes it the frame's active view.
  static void Activate(CQuendalMainFrame* frame, CQuendalTreeView* view) {
    frame->activateWindow();
    view->setFocus();
    Pump();
    frame->SetActiveView(view);
  }
  // A double-click of the mouse on the item.
  static void DoubleClick(CQuendalMainFrame* frame, CQuendalTreeView* view, HTreeItem item) {
    Activate(frame, view);
    view->EnsureVisible(item);
    const nbx::ui::Rect r = view->GetItemRect(item);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    Pump();
  }
  // Runs the view's popup on the item and picks the command's entry, as the mouse does.
  static void RunPopup(CQuendalTreeView* view, HTreeItem item, int id) {
    QTimer pick;
    pick.setInterval(10);
    QObject::connect(&pick, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      pick.stop();
      for (QAction* a : menu->actions())
        if (a->objectName().toInt() == id) {
          menu->setActiveAction(a);
          QTest::keyClick(menu, Qt::Key_Return);
          return;
        }
      ADD_FAILURE() << "the popup has no entry " << id;
      menu->close();
    });
    pick.start();
    view->OnContextMenuAt(item, 10, 10);
    Pump();
  }
  // The console started by a first login, its frame at the pictures' size, with its two views.
  CQuendalMainFrame* StartFrame(CQuendalApp& app, const nbx::test::Token& token) {
    CQuendalMainFrame* frame = StartFirstLogin(app, token);
    if (!frame) return nullptr;
    frame->resize(1000, 700);
    topology = frame->GetTopologyView();
    domains = frame->GetDomainViewPane();
    return frame;
  }
  static CXelObject* SelectedObject(CQuendalTreeView* view) { return view->GetItemObject(view->GetSelectedItem()); }
  static std::string Text(QWidget* w, int id) {
    auto* e = control<QLineEdit>(w, id);
    return e ? e->text().toStdString() : std::string("?");
  }
  static void Render(QWidget* w, const std::string& name) {
    Pump();
    EXPECT_TRUE(nbx::ui::renderToPng(w, Picture(name))) << name;
  }

  CQuendalTreeView* topology = nullptr;
  CQuendalTreeView* domains = nullptr;
};

// Little-endian words, and the simulator's line of an object of those bytes.
std::string Le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string SimObject(const std::string& oid, const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {d[c >> 4], d[c & 15]};
  return "object " KELVET_ARC "." + oid + " = x:" + hex + "\n";
}

TEST_F(SampleWindowsTest, TheSystemDomainAndAdvancedSheetsOpenFromTheMenusAndTheTrees) {
  nbx::test::Token token;
  MakeSampleHome(token, home_.path("sim.conf"));
  if (HasFatalFailure()) return;
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFrame(app, token);
  ASSERT_NE(nullptr, frame);

  // Edit > Properties... on a host: the system sheet. Made a Syslog server on its Roles page and
  // applied, it shows "Advanced...", which opens the host's advanced sheet.
  ASSERT_TRUE(Select(frame, topology, "host2"));
  auto* host = dynamic_cast<CVpnSystem*>(SelectedObject(topology));
  ASSERT_NE(nullptr, host);
  ASSERT_TRUE(frame->UpdateCommand(ID_VIEW_PROPERTIES).enabled);
  ASSERT_TRUE(frame->SendCommand(ID_VIEW_PROPERTIES));
  Pump();
  EXPECT_EQ(1u, host->GetRoles()) << "a new host";
  auto* sheet = dynamic_cast<CVpnSystemPropertySheet*>(host->GetPropertySheet());
  ASSERT_NE(nullptr, sheet);
  EXPECT_TRUE(sheet->isVisible());
  auto* advanced = control<QPushButton>(sheet, IDC_SHEET_ADVANCED);
  ASSERT_NE(nullptr, advanced);
  EXPECT_FALSE(advanced->isVisible()) << "a host of no server role";
  ASSERT_TRUE(sheet->SetActivePage(&sheet->m_rolesPage));
  Pump();
  nbx::test::click(&sheet->m_rolesPage, IDC_ROLE_SYSLOG);
  EXPECT_EQ(3u, sheet->m_rolesPage.GetRoles());
  sheet->OnCommand(nbx::ui::kIdApplyNow, nbx::ui::kBnClicked);
  Pump();
  EXPECT_EQ(3u, host->GetRoles());
  EXPECT_TRUE(advanced->isVisible());
  advanced->click();
  Pump();
  auto* hostAdvanced = dynamic_cast<CHostPropertySheetAdvanced*>(sheet->m_advanced);
  ASSERT_NE(nullptr, hostAdvanced);
  ASSERT_TRUE(hostAdvanced->SetActivePage(&hostAdvanced->m_syslogPage));
  Pump();
  auto* served = control<nbx::ui::CheckListBox>(&hostAdvanced->m_syslogPage, IDC_HOST_DEVICES);
  ASSERT_NE(nullptr, served);
  const int row = served->FindString(-1, "zeph3-1 (");
  ASSERT_GE(row, 0);
  served->SetCurSel(row);
  served->item(row)->setCheckState(Qt::Checked);
  Render(hostAdvanced, "sample-host-advanced-syslog");
  hostAdvanced->OnCommand(nbx::ui::kIdOk, nbx::ui::kBnClicked);
  Pump();
  auto* zeph3 = dynamic_cast<CZephDevice*>(topology->GetItemObject(FindItem(topology, "zeph3-1")));
  ASSERT_NE(nullptr, zeph3);
  EXPECT_EQ(std::vector<std::string>{"host2"}, zeph3->GetSyslogServers());
  sheet->OnCommand(nbx::ui::kIdOk, nbx::ui::kBnClicked);
  Pump();
  EXPECT_EQ(nullptr, host->GetPropertySheet());

  // A double-click on a domain: the domain sheet, shown on its Type page.
  HTreeItem domain3 = FindItem(domains, "domain3");
  ASSERT_TRUE(domain3);
  auto* domain = dynamic_cast<CVpnDomain*>(domains->GetItemObject(domain3));
  ASSERT_NE(nullptr, domain);
  DoubleClick(frame, domains, domain3);
  auto* domainSheet = dynamic_cast<CVpnDomainPropertySheet*>(domain->GetPropertySheet());
  ASSERT_NE(nullptr, domainSheet);
  ASSERT_TRUE(domainSheet->SetActivePage(&domainSheet->m_typePage));
  Render(domainSheet, "sample-domain-sheet-type");
  domainSheet->OnCommand(nbx::ui::kIdCancel, nbx::ui::kBnClicked);
  Pump();
  EXPECT_EQ(nullptr, domain->GetPropertySheet());

  // The device popup's "Properties..." on the ZEPH: its sheet's "Advanced..." opens the device's
  // advanced sheet, where the Syslog server chosen above is checked.
  HTreeItem zephItem = Select(frame, topology, "zeph3-1");
  ASSERT_TRUE(zephItem);
  RunPopup(topology, zephItem, ID_VIEW_PROPERTIES);
  auto* zephSheet = dynamic_cast<CZephDevicePropertySheet*>(zeph3->GetPropertySheet());
  ASSERT_NE(nullptr, zephSheet);
  nbx::test::click(zephSheet, IDC_SHEET_ADVANCED);
  Pump();
  QPointer<nbx::ui::Dialog> deviceAdvanced = zephSheet->m_advanced;
  auto* deviceSheet = dynamic_cast<CDevicePropertySheetAdvanced*>(deviceAdvanced.data());
  ASSERT_NE(nullptr, deviceSheet);
  ASSERT_TRUE(deviceSheet->SetActivePage(&deviceSheet->m_syslogPage));
  Pump();
  auto* syslog = control<nbx::ui::CheckListBox>(&deviceSheet->m_syslogPage, IDC_DEVICE_SYSLOG_LIST);
  ASSERT_NE(nullptr, syslog);
  const int listed = syslog->FindString(-1, "host2 (");
  ASSERT_GE(listed, 0);
  EXPECT_EQ(nbx::ui::kBstChecked, syslog->GetCheck(listed));
  Render(deviceSheet, "sample-device-advanced-syslog");
  zephSheet->OnCommand(nbx::ui::kIdCancel, nbx::ui::kBnClicked);
  Pump();
  EXPECT_TRUE(deviceAdvanced.isNull()) << "the advanced sheet goes with its opener";
  app.ExitInstance();
}

TEST_F(SampleWindowsTest, TheDeviceWindowsAndTheSearchOpenFromTheMenusTheKeysAndThePopup) {
  nbx::test::Token token;
  const std::string conf = home_.path("sim.conf");
  MakeSampleHome(token, conf);
  if (HasFatalFailure()) return;
  // The ZEPH3 of the sample answers a full information text, its statistics with two reboots and
  // a routing table of a default route and a network route.
  {
    std::stringstream settings;
    settings << std::ifstream(conf).rdbuf();
    std::string text = settings.str();
    const std::string version = "version = 05.04.01\nversion_record = zeph\n";
    const std::size_t section = text.find("[device 127.0.0.3]");
    const std::size_t at = text.find(version, section);
    ASSERT_NE(std::string::npos, at);
    std::string block(136, '\0');
    auto put = [&](std::size_t offset, std::uint32_t v) { block.replace(offset, 4, Le(v)); };
    put(0x28, 90061);  // since the cold start
    put(0x40, 3599);   // since the last reset
    put(0x30, 2);      // reboots
    put(0x34, 7);      // authentication errors
    auto route = [](std::uint32_t dest, std::uint32_t mask, std::uint32_t gateway, std::uint32_t iface) {
      return Le(dest) + Le(mask) + Le(gateway) + Le(iface) + Le(0);
    };
    const std::string objects =
        SimObject("128.1.0", "05.04.01" "311226" "T1.00" "010126" "2" "09.09.09" "020226" "F2.00") +
        SimObject("128.3.1.0", block) +
        SimObject("128.3.2.0", Le(0) + "181226" "101112" + Le(5) + "191226" "131415") +
        SimObject("128.90.9.1.0", std::string(1, '\2')) + SimObject("128.90.9.2.1.2.1", route(0, 0, 0x0A000101, 1)) +
        SimObject("128.90.9.2.1.2.2", route(0x0A020000, 0xFFFF0000, 0x0A000102, 2));
    text.replace(at, version.size(), objects);
    std::ofstream(conf) << text;
  }
  nbx::test::Child sim = StartSim(conf);
  ASSERT_TRUE(sim.running()) << "nbxsim did not start";
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFrame(app, token);
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(Select(frame, topology, "zeph3-1"));
  auto* zeph3 = dynamic_cast<CZephDevice*>(SelectedObject(topology));
  ASSERT_NE(nullptr, zeph3);
  ui_.clear();

  // The device sheet's "Other parameters" page reads the device.
  ASSERT_TRUE(frame->SendCommand(ID_VIEW_PROPERTIES));
  Pump();
  auto* sheet = dynamic_cast<CZephDevicePropertySheet*>(zeph3->GetPropertySheet());
  ASSERT_NE(nullptr, sheet);
  ASSERT_TRUE(sheet->SetActivePage(&sheet->m_otherPage));
  Pump();
  ASSERT_TRUE(WaitFor([&] { return !sheet->IsBusy(); }));
  EXPECT_EQ("05.04.01", Text(&sheet->m_otherPage, IDC_INFO_SOFTWARE_VERSION));
  Render(sheet, "sample-other-parameters");
  sheet->OnCommand(nbx::ui::kIdCancel, nbx::ui::kBnClicked);
  Pump();
  ASSERT_EQ(nullptr, zeph3->GetPropertySheet());

  // Devices > Device > Statistics: the counters and the two reboots.
  ASSERT_TRUE(frame->UpdateCommand(ID_VIEW_DISPLAY_STATISTICS).enabled);
  ASSERT_TRUE(frame->SendCommand(ID_VIEW_DISPLAY_STATISTICS));
  Pump();
  auto* statistics = dynamic_cast<CZephDeviceStatisticsDialog*>(zeph3->GetPropertySheet());
  ASSERT_NE(nullptr, statistics);
  ASSERT_TRUE(WaitFor([&] { return !statistics->IsBusy(); }));
  EXPECT_EQ("1day(s) 1h1min1s", Text(statistics, IDC_STATS_COLDSTART));
  EXPECT_EQ("2", Text(statistics, IDC_STATS_REBOOT_NUMBER));
  auto* reboots = statistics->item<nbx::ui::ListCtrl>(IDC_STATS_REBOOTS);
  ASSERT_NE(nullptr, reboots);
  EXPECT_EQ(2, reboots->GetItemCount());
  Render(statistics, "sample-statistics");
  statistics->OnCommand(IDC_STATS_CLOSE, nbx::ui::kBnClicked);
  Pump();
  ASSERT_TRUE(WaitFor([&] { return zeph3->GetPropertySheet() == nullptr; }));

  // Devices > Device > Routing table...: the window opens on the answer to the device's version
  // read (or a message says the read failed); the default route first.
  ASSERT_TRUE(frame->UpdateCommand(ID_VIEW_ROUTING_TABLE).enabled);
  const std::size_t told = ui_.messages().size();
  ASSERT_TRUE(frame->SendCommand(ID_VIEW_ROUTING_TABLE));
  ASSERT_TRUE(WaitFor([&] { return zeph3->GetPropertySheet() != nullptr || ui_.messages().size() > told; }))
      << "no answer to the version read";
  auto* routes = dynamic_cast<CDisplayRoutingTableDialog*>(zeph3->GetPropertySheet());
  ASSERT_NE(nullptr, routes) << ::testing::PrintToString(MessageIds());
  ASSERT_TRUE(WaitFor([&] { return routes->IsDlgItemEnabled(IDC_ROUTES_REFRESH); }));
  auto* rows = routes->item<nbx::ui::ListCtrl>(IDC_ROUTES_LIST);
  ASSERT_NE(nullptr, rows);
  ASSERT_EQ(2, rows->GetItemCount());
  EXPECT_EQ("default", rows->GetItemText(0, 0));
  EXPECT_EQ("10.0.1.1", rows->GetItemText(0, 2));
  Render(routes, "sample-routing-table");
  routes->OnCommand(nbx::ui::kIdOk, nbx::ui::kBnClicked);
  Pump();
  ASSERT_TRUE(WaitFor([&] { return zeph3->GetPropertySheet() == nullptr; }));
  EXPECT_EQ(std::vector<unsigned>{}, MessageIds());

  // Edit > Find...: a name searched down from the ZEPH3 selects the host behind its Halvex.
  ASSERT_TRUE(frame->UpdateCommand(ID_VIEW_FIND).enabled);
  std::string caption;
  nbx::test::driveModals([&] { return frame->SendCommand(ID_VIEW_FIND) ? 1 : 0; },
                         {[&](QWidget* w) {
                           caption = w->windowTitle().toStdString();
                           control<QComboBox>(w, IDC_SEARCH_TEXT)->setEditText("host3");
                           nbx::test::click(w, IDC_SEARCH_FIND);
                         }});
  EXPECT_EQ("Search item in configuration", caption);
  ASSERT_NE(nullptr, SelectedObject(topology));
  EXPECT_STREQ("host3", SelectedObject(topology)->GetName());

  // Ctrl+F on the view: the dialog again, with the text of the last search in its history.
  Activate(frame, topology);
  std::vector<std::string> history;
  nbx::test::driveModals(
      [&] {
        QTest::keyClick(topology, Qt::Key_F, Qt::ControlModifier);
        return 1;
      },
      {[&](QWidget* w) {
        auto* text = control<QComboBox>(w, IDC_SEARCH_TEXT);
        for (int i = 0; i < text->count(); ++i) history.push_back(text->itemText(i).toStdString());
        EXPECT_TRUE(nbx::ui::renderToPng(w, Picture("sample-search")));
        text->showPopup();
        QApplication::processEvents();
        EXPECT_TRUE(nbx::ui::renderToPng(text->view()->window(), Picture("sample-search-history")));
        text->hidePopup();
        nbx::test::click(w, nbx::ui::kIdCancel);
      }});
  EXPECT_EQ(std::vector<std::string>{"host3"}, history);

  // F3 repeats the search without a dialog: the next host3 is the domain view's.
  Activate(frame, topology);
  int shown = 0;
  nbx::test::forEachModal([&] { QTest::keyClick(topology, Qt::Key_F3); }, [&](QWidget*) { ++shown; });
  EXPECT_EQ(0, shown);
  EXPECT_EQ(domains, frame->GetActiveView());
  ASSERT_NE(nullptr, SelectedObject(domains));
  EXPECT_STREQ("host3", SelectedObject(domains)->GetName());

  // The Internet popup's "Find..." opens the dialog too.
  caption.clear();
  nbx::test::driveModals(
      [&] {
        RunPopup(topology, topology->GetRootItem(), ID_VIEW_FIND);
        return 1;
      },
      {[&](QWidget* w) {
        caption = w->windowTitle().toStdString();
        nbx::test::click(w, nbx::ui::kIdCancel);
      }});
  EXPECT_EQ("Search item in configuration", caption);
  EXPECT_EQ(std::vector<unsigned>{}, MessageIds());
  app.ExitInstance();
  sim.stop();
}

}  // namespace

#include <QListWidget>

#include "app/paths.h"
#include "certificates/dialogs/displaypackagedialog.h"
#include "certificates/dialogs/packageeditdialog.h"
#include "certificates/dialogs/packagemanagementdialog.h"
#include "certificates/dialogs/packageupdaterdialog.h"
#include "certificates/packages.h"
#include "certificates/resource.h"
#include "model/osmaldevice.h"
#include "tunnels.h"

namespace {

// A package of one tunnel for the device, written as the management dialog writes it; `compliant`
// picks algorithms that Full IPsec DR mode accepts.
void StorePackage(PackageList& store, const std::string& name, COsmalDevice* device, bool compliant) {
  VPNInformationList tunnels{nbx::test::Tunnel(0xC0A80001, compliant)};
  auto p = std::make_shared<Package>(device, PackageArchivePath(name), PackageParamsPath(name), name, "", 0x0A000001,
                                     "CN=" + name, &tunnels);
  p->SetFullIpsecDrCompliant(compliant);
  ASSERT_EQ(1, GeneratePackageArchive(*p)) << name;
  ASSERT_EQ(1, WritePackageParameterFile("", p.get())) << name;
  store.push_back(p);
  ASSERT_EQ(1, SavePackageStore(store)) << name;
}

void SelectRows(nbx::ui::ListCtrl& list, std::initializer_list<int> rows) {
  for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, nbx::ui::kLvisSelected);
  for (int r : rows) list.SetItemState(r, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
}
std::vector<std::string> Column(nbx::ui::ListCtrl& list, int column) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i, column));
  return out;
}
bool Enabled(QWidget* w, int id) { return control<QWidget>(w, id)->isEnabled(); }

// Devices > "Update external device configurations..." in the sample home of four Halvex devices, one
// without its keys and one not installed: the updater's rules, the choices made through the selection
// dialog, the secured archives fetched by the devices, and the configuration the first one then
// reports, opened read-only from its popup.
TEST_F(SampleWindowsTest, TheUpdaterSendsTheChosenConfigurationsAndTheDeviceShowsItsOwn) {
  using namespace nbx::certificates;
  namespace ui = nbx::ui;
  nbx::test::Token token;
  const std::string conf = home_.path("sim.conf");
  MakeSampleHome(token, conf, {"3", "12"});
  if (HasFatalFailure()) return;
  // The devices fetch pushed files from the console's server and report their configuration.
  const std::string received = home_.path("received.txt");
  {
    std::stringstream settings;
    settings << std::ifstream(conf).rdbuf();
    std::string text = settings.str();
    for (const char* halvex : {"127.0.0.4", "127.0.0.13"}) {
      const std::string section = std::string("[device ") + halvex + "]\n";
      const std::size_t at = text.find(section);
      ASSERT_NE(std::string::npos, at) << halvex;
      text.insert(at + section.size(), "configuration =\n");
    }
    const auto port = nbx::registry::getInt(Root::LocalMachine, nbx::tools::kTftpKey, "Port");
    ASSERT_TRUE(port);
    std::ofstream(conf) << "record = " << received << "\ntftp_port = " << *port << "\n" << text;
  }
  nbx::test::Child sim = StartSim(conf);
  ASSERT_TRUE(sim.running()) << "nbxsim did not start";
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFrame(app, token);
  ASSERT_NE(nullptr, frame);
  std::map<std::string, COsmalDevice*> halvex;
  for (CZephDevice* d : *CZephDevice::GetList())
    if (COsmalDevice* h = HalvexObjectOf(d)) halvex[h->GetName()] = h;
  ASSERT_EQ(4u, halvex.size());
  halvex["halvex-2"]->SetBaseKeys(CCryptoKey(), CCryptoKey());
  halvex["halvex-3"]->SetInstalled(0);

  PackageList store;
  StorePackage(store, "branch", halvex["halvex-1"], true);
  StorePackage(store, "weak", halvex["halvex-4"], false);
  StorePackage(store, "strong", halvex["halvex-4"], true);
  StorePackage(store, "orphan", nullptr, true);
  if (HasFatalFailure()) return;

  // No candidate: 16, and nothing runs.
  halvex["halvex-1"]->SetInstalled(0);
  halvex["halvex-4"]->SetInstalled(0);
  Activate(frame, topology);
  ui_.clear();
  EXPECT_TRUE(frame->SendCommand(ID_VIEW_UPDATE_EXTERNAL_CONFIGURATIONS));
  EXPECT_EQ(std::vector<unsigned>{IDS_NO_VPN_DEVICES}, MessageIds());
  EXPECT_FALSE(std::filesystem::exists(received));
  halvex["halvex-1"]->SetInstalled(1);
  halvex["halvex-4"]->SetInstalled(1);

  // Opens the selection dialog for the Selected list's row: it offers `offered`, and the row named
  // `choice` is selected.
  auto choose = [&](PackageUpdaterDialog& d, int row, const std::vector<std::string>& offered,
                    const std::string& choice) {
    SelectRows(*d.Selected(), {row});
    ASSERT_TRUE(Enabled(&d, IDC_PACKAGE_UPDATER_SELECT));
    nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGE_UPDATER_SELECT); return 0; },
                           {[&](QWidget* w) {
                             auto& m = dynamic_cast<PackageManagementDialog&>(*w);
                             ui::ListCtrl& rows = *m.ListControl();
                             EXPECT_EQ(offered, Column(rows, 0));
                             for (int i = 0; i < rows.GetItemCount(); ++i)
                               if (rows.GetItemText(i, 0) == choice) SelectRows(rows, {i});
                             nbx::test::click(w, IDC_PACKAGES_SELECT);
                           }});
  };
  const std::string deletion = "<Delete current configuration>";
  ui_.clear();
  bool shown = false;
  // The updater drives its selection dialogs itself: the first modal only.
  nbx::test::driveFirstModal(
      [&] { return frame->SendCommand(ID_VIEW_UPDATE_EXTERNAL_CONFIGURATIONS) ? 1 : 0; },
      [&](QWidget* w) {
        shown = true;
        auto& d = dynamic_cast<PackageUpdaterDialog&>(*w);
        QListWidget* available = d.Available();
        ui::ListCtrl& rows = *d.Selected();
        // Installed, keyed and registered Halvex devices, in the device list's order.
        ASSERT_EQ(2, available->count());
        EXPECT_EQ("halvex-1", available->item(0)->text().toStdString());
        EXPECT_EQ("halvex-4", available->item(1)->text().toStdString());
        EXPECT_TRUE(Enabled(w, IDC_PACKAGE_UPDATER_ADD_ALL));
        for (int id : {IDC_PACKAGE_UPDATER_ADD, IDC_PACKAGE_UPDATER_REMOVE, IDC_PACKAGE_UPDATER_REMOVE_ALL,
                       IDC_PACKAGE_UPDATER_SELECT, IDC_PACKAGE_UPDATER_UPDATE})
          EXPECT_FALSE(Enabled(w, id)) << id;
        // A double click in Available adds; one in Selected removes.
        available->item(1)->setSelected(true);
        EXPECT_TRUE(Enabled(w, IDC_PACKAGE_UPDATER_ADD));
        available->clearSelection();
        available->item(1)->setSelected(true);  // the first click of the double click
        emit available->itemDoubleClicked(available->item(1));
        ASSERT_EQ(1, rows.GetItemCount());
        EXPECT_EQ("halvex-4", rows.GetItemText(0, 0));
        EXPECT_EQ(1, available->count());
        SelectRows(rows, {0});  // the first click of the double click
        d.OnDblClk(rows, 0);
        EXPECT_EQ(0, rows.GetItemCount());
        EXPECT_EQ(2, available->count());
        nbx::test::click(w, IDC_PACKAGE_UPDATER_ADD_ALL);
        EXPECT_EQ(0, available->count());
        EXPECT_EQ((std::vector<std::string>{"halvex-1", "halvex-4"}), Column(rows, 0));
        SelectRows(rows, {0, 1});
        EXPECT_FALSE(Enabled(w, IDC_PACKAGE_UPDATER_SELECT)) << "two rows";
        EXPECT_TRUE(Enabled(w, IDC_PACKAGE_UPDATER_REMOVE));
        // Nothing chosen yet.
        nbx::test::click(w, IDC_PACKAGE_UPDATER_UPDATE);
        EXPECT_EQ(std::vector<unsigned>{IDS_UPDATER_CHOICE_MISSING}, MessageIds());
        // Each device is offered its own packages, then the deletion; the device's first choice is the
        // deletion, kept across a remove and an add.
        choose(d, 1, {"weak", "strong", deletion}, deletion);
        EXPECT_EQ(deletion, rows.GetItemText(1, 1));
        SelectRows(rows, {1});
        d.OnDblClk(rows, 1);
        ASSERT_EQ(1, available->count());
        available->item(0)->setSelected(true);
        nbx::test::click(w, IDC_PACKAGE_UPDATER_ADD);
        EXPECT_EQ((std::vector<std::string>{"", deletion}), Column(rows, 1));
        choose(d, 0, {"branch", deletion}, "branch");
        EXPECT_EQ((std::vector<std::string>{"branch", deletion}), Column(rows, 1));
        Render(w, "package-updater");
        // Full IPsec DR mode refuses the deletion.
        app.m_bFullIpsecDr = 1;
        ui_.clear();
        nbx::test::click(w, IDC_PACKAGE_UPDATER_UPDATE);
        EXPECT_EQ(std::vector<unsigned>{IDS_UPDATER_CHOICE_MISSING}, MessageIds());
        app.m_bFullIpsecDr = 0;
        ui_.clear();
        nbx::test::click(w, IDC_PACKAGE_UPDATER_UPDATE);
      });
  ASSERT_TRUE(shown);
  EXPECT_EQ(std::vector<unsigned>{}, MessageIds());

  // halvex-1 fetched its secured archive from the console's server (nbxsim checks it against the digest
  // it was sent); halvex-4 was told to delete its configuration; the others were sent nothing.
  const std::string fetched = home_.path("software/127.0.0.4/files/branch.tar.ss");
  ASSERT_TRUE(std::filesystem::exists(fetched));
  EXPECT_GT(std::filesystem::file_size(fetched), 0u);
  EXPECT_NE(Bytes(PackageArchivePath("branch")), Bytes(fetched)) << "the archive is sent secured";
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> names;
  {
    std::ifstream in(received);
    std::string address, oid, syntax, hex;
    while (in >> address >> oid >> syntax >> hex)
      if (oid == std::string(KELVET_ARC) + ".128.90.18.1.0") {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
          bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        names[address].emplace_back(oid, bytes);
      }
  }
  ASSERT_EQ(2u, names.size());
  ASSERT_EQ(1u, names["127.0.0.4"].size());
  EXPECT_EQ("branch.tar.ss", names["127.0.0.4"][0].second);
  ASSERT_EQ(1u, names["127.0.0.13"].size());
  EXPECT_EQ(std::string(1, '\0'), names["127.0.0.13"][0].second);

  // The device now reports "branch": its popup's display opens the package read-only.
  HTreeItem item = Select(frame, topology, "halvex-1");
  ASSERT_TRUE(item);
  RunPopup(topology, item, ID_VIEW_DISPLAY_EXTERNAL_CONFIGURATION);
  auto* window = dynamic_cast<CDisplayPackageDialog*>(halvex["halvex-1"]->GetPropertySheet());
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitFor([&] { return !window->IsBusy(); }));
  EXPECT_EQ("branch", window->GetDlgItemText(IDC_DEVICE_CONFIGURATION_NAME));
  ASSERT_TRUE(window->IsDlgItemEnabled(IDC_DEVICE_CONFIGURATION_VIEW));
  std::string viewed;
  nbx::test::driveModals([&] { nbx::test::click(window, IDC_DEVICE_CONFIGURATION_VIEW); return 0; },
                         {[&](QWidget* w) {
                           auto& e = dynamic_cast<PackageAddAndEditDialog&>(*w);
                           viewed = e.GetWindowText() + ": " + e.GetName();
                           EXPECT_EQ(halvex["halvex-1"], e.GetLocalDevice());
                           EXPECT_FALSE(control<QWidget>(w, ui::kIdOk)->isVisible());
                           EXPECT_TRUE(control<QLineEdit>(w, IDC_PACKAGE_NAME)->isReadOnly());
                           nbx::test::click(w, ui::kIdCancel);
                         }});
  EXPECT_EQ("View external device configuration: branch", viewed);
  nbx::test::click(window, IDC_DEVICE_CONFIGURATION_CLOSE);
  Pump();
  app.ExitInstance();
  sim.stop();
}

}  // namespace

#include "model/manager.h"

namespace {

// A saved client group whose key has gone from the card: the operator keeps the configuration
// (and is told how to remove the group) or starts on an empty one.
// One click on the selected item of either tree opens its label edit once no double click can follow;
// after it the frame's keys work again: F2 renames in each tree, Ctrl+S saves, and a new client group
// gets its name edit.
TEST_F(SampleWindowsTest, AClickOnTheSelectedItemLeavesTheFramesKeysWorking) {
  nbx::test::Token token;
  MakeSampleHome(token, home_.path("sim.conf"));
  if (HasFatalFailure()) return;
  CQuendalApp app;
  CQuendalMainFrame* frame = StartFrame(app, token);
  ASSERT_NE(nullptr, frame);
  CQuendalDocument* document = GetAppDocument();
  ASSERT_NE(nullptr, document);
  auto keysOff = [&] {
    int off = 0;
    for (QAction* a : frame->findChildren<QAction*>()) off += a->property("savedShortcut").isValid();
    return off;
  };
  auto click = [&](CQuendalTreeView* view, HTreeItem item) {
    view->EnsureVisible(item);
    const nbx::ui::Rect r = view->GetItemRect(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    Pump();
  };
  const struct {
    CQuendalTreeView* view;
    const char* from;
    const char* to;
  } cases[] = {{topology, "host2", "server"}, {domains, "domain3", "domain9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    CQuendalTreeView* view = c.view;
    HTreeItem item = Select(frame, view, c.from);
    ASSERT_TRUE(item);
    click(view, item);
    QLineEdit* edit = view->GetEditControl();
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(c.from, edit->text().toStdString());
    QTest::keyClick(edit, Qt::Key_Escape);
    Pump();
    EXPECT_EQ(nullptr, view->GetEditControl());
    EXPECT_EQ(0, keysOff());

    Activate(frame, view);
    QTest::keyClick(view, Qt::Key_F2);
    Pump();
    edit = view->GetEditControl();
    ASSERT_NE(nullptr, edit);
    edit->setText(c.to);
    QTest::keyClick(edit, Qt::Key_Return);
    Pump();
    EXPECT_TRUE(FindItem(view, c.to));
    EXPECT_EQ(0, keysOff());
    ASSERT_TRUE(document->IsModified());
    Activate(frame, view);
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    Pump();
    EXPECT_FALSE(document->IsModified());
  }

  // A click on the selected root, then a new client group: its name edit opens and names it.
  HTreeItem root = topology->GetRootItem();
  topology->SelectItem(root);
  Activate(frame, topology);
  click(topology, root);
  if (QLineEdit* open = topology->GetEditControl()) QTest::keyClick(open, Qt::Key_Escape);
  Pump();
  EXPECT_TRUE(frame->SendCommand(ID_VIEW_NEW_CLIENT_GROUP));
  Pump();
  QLineEdit* edit = topology->GetEditControl();
  ASSERT_NE(nullptr, edit);
  edit->setText("field staff");
  QTest::keyClick(edit, Qt::Key_Return);
  Pump();
  EXPECT_NE(nullptr, CVpnClientGroup::FindByName("field staff"));
  EXPECT_EQ(0, keysOff());
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != frame && w->isVisible() && w->inherits("QDialog")) w->close();
  Pump();
  app.ExitInstance();
}

TEST_F(StartupTest, AGroupWithoutItsKeyOnTheCardIsKeptOnYesAndDroppedOnNo) {
  nbx::test::Token token;
  MakeSampleHome(token, home_.path("sim.conf"));
  if (HasFatalFailure()) return;
  std::string label;
  {
    CQuendalApp app;
    CQuendalMainFrame* frame = StartFirstLogin(app, token);
    ASSERT_NE(nullptr, frame);
    CQuendalTreeView* view = frame->GetTopologyView();
    view->SelectItem(view->GetRootItem());
    view->setFocus();
    ASSERT_TRUE(frame->SendCommand(ID_VIEW_NEW_CLIENT_GROUP));
    QApplication::processEvents();
    QLineEdit* edit = view->GetEditControl();
    ASSERT_NE(nullptr, edit);
    edit->setText("field staff");
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    CVpnClientGroup* group = CVpnClientGroup::FindByName("field staff");
    ASSERT_NE(nullptr, group);
    const CBuffer id = group->GetKeyLabel();
    label.assign(reinterpret_cast<const char*>(id.Data()), id.Size());
    ASSERT_TRUE(frame->SendCommand(ID_FILE_SAVE));
    EXPECT_EQ(0, app.ExitInstance());
  }
  // The group's key taken off the token behind the console's back.
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : label) hex += {kHex[c >> 4], kHex[c & 15]};
  auto removed = nbx::test::run({"pkcs11-tool", "--module", nbx::pkcs11::kDefaultTokenModule, "--token-label",
                                 token.label, "--login", "--pin", nbx::test::toolPin(token.userPin), "--delete-object", "--type",
                                 "secrkey", "--id", hex});
  ASSERT_EQ(0, removed.exitCode) << removed.out;
  const std::size_t devices = 3;

  struct Case {
    const char* name;
    int answer;
    std::vector<unsigned> asked;
    bool kept;
  };
  // No twice: the blank configuration's file is written by the first reset, read by the second.
  for (const Case& c : {Case{"yes", nbx::ui::kIdYes, {IDS_KBG_KEYS_MISSING, IDS_REMOVE_UNSUPPORTED_GROUPS}, true},
                        Case{"no", nbx::ui::kIdNo, {IDS_KBG_KEYS_MISSING}, false},
                        Case{"no again", nbx::ui::kIdNo, {IDS_KBG_KEYS_MISSING}, false}}) {
    SCOPED_TRACE(c.name);
    // A later run: its named objects apart from those this process still holds.
    const std::string runtime = home_.path(std::string("run-") + c.name);
    std::filesystem::create_directories(runtime);
    setenv("NBX_RUNTIME", runtime.c_str(), 1);
    ui_.clear();
    ui_.answerMessages({nbx::ui::kIdYes});  // the trap service question
    ui_.onMessage([&](const nbx::ui::MessageRequest& r) {
      return r.stringId == IDS_KBG_KEYS_MISSING ? c.answer : nbx::ui::kIdYes;
    });
    CQuendalApp app;
    BOOL ok = nbx::test::driveModals([&] { return app.InitInstance({}); }, Login("first password"));
    ASSERT_TRUE(ok) << ::testing::PrintToString(MessageIds());
    std::vector<unsigned> asked;
    for (unsigned id : MessageIds())
      if (id == IDS_KBG_KEYS_MISSING || id == IDS_REMOVE_UNSUPPORTED_GROUPS) asked.push_back(id);
    EXPECT_EQ(c.asked, asked) << ::testing::PrintToString(MessageIds());
    CQuendalDocument* document = GetAppDocument();
    ASSERT_NE(nullptr, document);
    EXPECT_EQ(c.kept, CVpnClientGroup::FindByName("field staff") != nullptr);
    EXPECT_EQ(c.kept ? 1u : 0u, CVpnClientGroup::GetGroupsWithoutKey().size());
    EXPECT_EQ(c.kept ? devices : 0u, CZephDevice::GetList() ? CZephDevice::GetList()->size() : 0u);
    CQuendalMainFrame* frame = GetMainFrameWindow();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(c.kept, FindItem(frame->GetTopologyView(), "zeph2-1") != nullptr);
    EXPECT_NE(nullptr, GetRootManager());
    EXPECT_EQ(GetDocumentPath(), document->GetPathName());
    EXPECT_FALSE(document->IsModified());
    EXPECT_EQ(1, app.m_bConfigurationReady);
    if (!c.kept) {
      EXPECT_TRUE(std::filesystem::exists(GetNewConfigurationTemplatePath()));
    }
    EXPECT_EQ(0, app.ExitInstance());
  }
}

}  // namespace
