// ZEPH base keys end to end: the CIK key exchange with a simulated device (nbxsim) on loopback, and a
// DES3 base key moved between two software tokens. Key values are checked outside the code under
// test: by the simulated device accepting or refusing requests, and by raw PKCS#11 against OpenSSL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "kelvet/comrequest.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/snmpmibobject.h"
#include "model/zephdevice.h"
#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/relay.h"
#include "platform/testing/tokens.h"
#include "platform/win/win.h"
#include "platform/base/appkeys.h"

namespace {

namespace win = nbx::win;

const char* const kSnmpKey = nbx::kAppSnmpKey;
// SendCikKeys takes no message number, so 1051 has to equal the one under which its reports
// arrive. Probe hands 1060 to its own request, and that number only has to differ from 1051,
// because reports_ is keyed by it.
constexpr unsigned kCikReport = 1051, kProbeReport = 1060;

// Bytes are walked as unsigned char because a negative char would give a negative index into the
// digits: 0x2F gives "2f" and 0xE0 gives "e0".
std::string Hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) r += {d[c >> 4], d[c & 15]};
  return r;
}

// Byte i is seed + 7 * i, cut to eight bits, so the same seed gives the same key on the card and
// in the simulator's file. Value(32, 0x20) starts 20 27 2e and Value(32, 0x21) starts 21 28 2f:
// neighbouring seeds differ in each byte.
std::string Value(std::size_t n, int seed) {
  std::string v(n, '\0');
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>(seed + 7 * static_cast<int>(i));
  return v;
}

CK_FUNCTION_LIST_PTR Card() { return CPkcsContext::GetInstancePkcsContext()->GetFunctionList(); }

// The secret keys of the identifier on the session, through raw PKCS#11.
std::vector<CK_OBJECT_HANDLE> KeysWithId(CCryptoSession& s, const CBuffer& id) {
  // Both attributes must match, so objects of another class under the same identifier are left
  // out. Private keys are invisible to a search before the token's login, which means an empty
  // result proves absence only on a logged-in session.
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_ATTRIBUTE t[2] = {{CKA_ID, const_cast<unsigned char*>(id.Data()), id.Size()}, {CKA_CLASS, &cls, sizeof cls}};
  // At most eight handles are fetched; the tests expect no more than two. If the search fails, n
  // stays 0 and the result is empty, next to the recorded failure.
  CK_OBJECT_HANDLE found[8];
  CK_ULONG n = 0;
  EXPECT_EQ(CKR_OK, Card()->C_FindObjectsInit(s, t, 2));
  EXPECT_EQ(CKR_OK, Card()->C_FindObjects(s, found, 8, &n));
  // A session holds one search at a time; without this call the next C_FindObjectsInit on it would
  // be refused.
  EXPECT_EQ(CKR_OK, Card()->C_FindObjectsFinal(s));
  return std::vector<CK_OBJECT_HANDLE>(found, found + n);
}

// One block enciphered with a DES3 key of the card (DES3-ECB, raw PKCS#11); empty on failure.
std::string CardDes3Block(CCryptoSession& s, CK_OBJECT_HANDLE key, const std::string& block) {
  // ECB takes no IV and adds no padding, so the block must be a multiple of 8 bytes, and one block
  // of 8 gives 8 bytes back. This makes the result directly comparable with a single OpenSSL
  // encryption.
  CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
  unsigned char out[8];
  // Passed in as the room in `out`, and set by C_Encrypt to the length written.
  CK_ULONG n = sizeof out;
  if (Card()->C_EncryptInit(s, &m, key) != CKR_OK) return {};
  if (Card()->C_Encrypt(s, reinterpret_cast<unsigned char*>(const_cast<char*>(block.data())), block.size(), out, &n) !=
      CKR_OK)
    return {};
  return std::string(reinterpret_cast<const char*>(out), n);
}

// The login state belongs to the token and not to one session: other sessions this process has on
// the same token see its private keys too. The code is returned so that callers can assert on it.
CK_RV Login(CCryptoSession& s, const nbx::test::Token& token) {
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(token.userPin.data()));
  return Card()->C_Login(s, CKU_USER, pin, token.userPin.size());
}

// A ZEPH device of the configuration list with its identifier, on a card slot.
std::unique_ptr<CZephDevice> MakeDevice(int model, int aes, std::uint32_t number, int slot) {
  // The number goes into the base key identifier, so two devices made with the same number look
  // for the same keys on the card. The tests use this to find keys afresh through a second device
  // object.
  auto d = std::make_unique<CZephDevice>();
  d->SetDeviceModel(model);
  d->SetName("z" + std::to_string(number));
  d->SetAesMode(aes);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
  EXPECT_EQ(1, d->SetBaseKeyIdentifier(-1, number));
  d->SetSlotNumber(slot);
  d->InitSlotResources();
  return d;
}

// ---- The CIK exchange with a simulated device ---------------------------------------------------

struct Report {
  // The message's two parameters: the slot from which CComResponse reads the answer, and the
  // caller's own value, by which a test recognises its request.
  win::WPARAM slot;
  win::LPARAM cookie;
};

// Runs the communication service against a simulator child process, with one logged-in token in
// slot 0. Requests carry window_, their answers come back as messages to it, and TakeReport pumps
// those messages and hands them to the test.
class CikExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same port goes to the service through the registry and to the simulator through
    // StartSim's file. The registry value is stored before ComInit, which is given the same key.
    port_ = nbx::test::freeUdpPort();
    nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpKey, "AgentPort",
                            static_cast<std::uint32_t>(port_));
    nbx::test::setCardModule(kLkc4ModuleName);
    token_ = nbx::test::makeToken("NBX");
    ASSERT_FALSE(token_.label.empty());
    ASSERT_TRUE(ComInit(0, 0, nbx::kAppMaker, nbx::kAppProduct, "\\Nbx.log", "\\Nbx.old.log",
                        nbx::kAppLogKey, kSnmpKey, nullptr, kLkc4ModuleName, 0));
    int index = -1;
    ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber(token_.label, index));
    // The tests and KeyedDevice use slot 0 literally, so the new token must have landed there.
    ASSERT_EQ(0, index);
    session_ = std::make_unique<CCryptoSession>(index);
    // Logged in before a key is written or looked up; the base keys would otherwise be out of
    // reach.
    ASSERT_EQ(CKR_OK, Login(*session_, token_));
    TestHost().setSlotCryptoSession(0, session_.get());
    SetMainCryptoSessionIndex(0);
    SetCryptoSlotCount(1);
    // This list is global to the process, so entries left by an earlier test are dropped here.
    ClearDevicesWithoutBaseKey();
    // Reports are only stored here and judged later by the test. The procedure runs while
    // TakeReport pumps messages on the test's own thread, so reports_ needs no lock.
    window_ = win::CreateMessageWindow([this](win::HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) {
      if (m == kCikReport || m == kProbeReport) reports_[m].push_back({wp, lp});
      return win::DefWindowProc(h, m, wp, lp);
    });
  }
  // The order matters: the host's pointer is cleared before the session it points to is destroyed,
  // and the session is closed before ComClose. Left to the member's destructor, the session would
  // end after the service. The window goes last, since requests were given its handle.
  void TearDown() override {
    sim_.stop();
    TestHost().setSlotCryptoSession(0, nullptr);
    session_.reset();
    ComClose();
    win::DestroyWindow(window_);
  }

  // A fatal failure in here only returns to the caller, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  void StartSim(const std::string& devices) {
    const std::string conf = home_.path("sim.conf"), log = home_.path("sim.log");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the simulator reads it.
    std::ofstream(conf) << "agent_port = " << port_ << "\n" << devices;
    ASSERT_TRUE(nbx::test::startSimulator(sim_, conf, log)) << "nbxsim did not start";
  }

  // Pumps this thread's messages until a report of `message` arrives; takes it.
  bool TakeReport(unsigned message, Report& out) {
    // The deadline turns a report that never comes into a false result instead of a hanging test.
    // Reports of the other message met while waiting stay in their own queue.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reports_[message].empty()) {
      win::MSG msg;
      while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out = reports_[message].front();
    // The oldest report is removed, so the next call waits for a new one instead of returning this
    // one again.
    reports_[message].erase(reports_[message].begin());
    return true;
  }

  // A secured GET of the device's description under the keys, as the device's requests are made.
  EReportCode Probe(const CZephDevice& d, CCryptoKey k1, CCryptoKey k2) {
    // An AES device needs both keys. A DES3 device uses k1 alone, so k2 may then be an empty key.
    // Success means the device accepted the keys, which is how the tests learn what it holds
    // without asking the code under test.
    const std::string target = FormatIpAddress(d.GetAdminAddress());
    std::unique_ptr<CComRequest> get;
    if (d.IsAesMode())
      get = std::make_unique<CComRequestAES>(0, SNMP_PDU_GET, target.c_str(), DevZeph, 10, 0, k1, k2, window_,
                                             kProbeReport, 0, d.IsHalvex() ? ComOptionHalvex : 0u);
    else
      get = std::make_unique<CComRequest>(0, SNMP_PDU_GET, target.c_str(), DevZeph, 10, 0, k1, window_, kProbeReport,
                                          0, 0u);
    *get << CSnmpMibObject(sysDescr, ".0");
    // The request object lives until the function returns, so it is still there when its report is
    // taken. NotYet stands for no report before the deadline.
    get->Flush();
    Report r{};
    if (!TakeReport(kProbeReport, r)) return NotYet;
    return CComResponse(r.slot).ReportCode();
  }

  // A device whose base keys, of known values, are on the card; the simulated device's section.
  struct Keyed {
    std::unique_ptr<CZephDevice> device;
    std::string section;
  };
  Keyed KeyedDevice(int model, int aes, std::uint32_t address, int seed) {
    Keyed k{MakeDevice(model, aes, address, 0), {}};
    k.device->SetAdminAddress(address);
    const CBuffer id = k.device->GetBaseKeyId();
    k.section = "[device " + FormatIpAddress(address) + "]\nserial = S" + std::to_string(seed) + "\n";
    if (aes) {
      const std::string kbc = Value(32, seed), kbi = Value(32, seed + 1);
      // Halvex keeps its second key under a profile of its own, KeyBase_KbiSHA256; with the plain
      // Kbi profile this setup would not match its model.
      CKeyProfile pc(KeyBase_Kbc, DevZeph, id), pi(model == ModelHalvex ? KeyBase_KbiSHA256 : KeyBase_Kbi, DevZeph, id);
      EXPECT_NE(0u, session_->Key(pc.Generate(), CBuffer(kbc.data(), kbc.size())).GetHandle());
      EXPECT_NE(0u, session_->Key(pi.Generate(), CBuffer(kbi.data(), kbi.size())).GetHandle());
      k.section += "kbc = " + Hex(kbc) + "\nkbi = " + Hex(kbi) + "\n";
    } else {
      const std::string des3 = Value(24, seed);
      CKeyProfile p(KeyBase, DevZeph, id);
      EXPECT_NE(0u, session_->Key(p.Generate(), CBuffer(des3.data(), des3.size())).GetHandle());
      k.section += "des3 = " + Hex(des3) + "\n";
    }
    // The device gets its key handles by this search, so it has to follow the creation of the
    // keys.
    EXPECT_EQ(1, k.device->LookUpBaseKeys(0));
    return k;
  }

  // Declared first and so destroyed last, after the token, the session and the simulator's child
  // object.
  nbx::test::TempHome home_;
  ModelState state_;
  int port_ = 0;
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  nbx::test::Child sim_;
  win::HWND window_ = nullptr;
  std::map<unsigned, std::vector<Report>> reports_;
};

// For each device the sequence is probe, prepare, send, check the answer, probe with the old keys,
// install, probe with the new ones. One simulator serves all three, so an exchange with one device
// also must not disturb the others.
TEST_F(CikExchangeTest, NewKeysReachTheDeviceAndBecomeTheBaseKeys) {
  struct Case {
    const char* name;
    int model, aes;
  };
  const Case cases[] = {{"DES3 ZEPH2", ModelZeph2, 0}, {"AES ZEPH3", ModelZeph3, 1}, {"AES Halvex", ModelHalvex, 1}};
  std::vector<Keyed> devices;
  std::string sections;
  for (int i = 0; i < 3; ++i) {
    devices.push_back(KeyedDevice(cases[i].model, cases[i].aes, 0x7F000002u + static_cast<std::uint32_t>(i), 0x20 * i));
    sections += devices.back().section;
  }
  ASSERT_NO_FATAL_FAILURE(StartSim(sections));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    CZephDevice& d = *devices[static_cast<std::size_t>(i)].device;
    // Copies taken before the install, since the device's own keys are replaced by it.
    const CCryptoKey old1 = d.GetPrimaryBaseKey(), old2 = d.GetSecondBaseKey();
    // Shows that card and simulator agree at the start; without it, the later refusal of the old
    // keys would prove nothing.
    ASSERT_EQ(Success, Probe(d, old1, old2));
    ASSERT_EQ(1, d.PrepareCikKeys());
    // A different value for each device, 4000 to 4002, so a report belonging to an earlier
    // exchange would be noticed.
    const std::intptr_t cookie = 4000 + i;
    ASSERT_EQ(1, d.SendCikKeys(10, 1, window_, cookie));
    Report r{};
    ASSERT_TRUE(TakeReport(kCikReport, r));
    EXPECT_EQ(cookie, r.cookie);
    {
      // The block ends the response object before the next request goes out.
      CComResponse answer(r.slot);
      ASSERT_EQ(Success, answer.ReportCode()) << answer.Text();
      EXPECT_EQ(cookie, answer.Cookie());
    }
    // The device took the new keys: the old ones no longer open a request.
    EXPECT_EQ(FailDevice, Probe(d, old1, old2));
    // The probe with the old keys has to come before this call, because installing removes them
    // from the card.
    ASSERT_EQ(1, d.InstallCikKeys());
    EXPECT_NE(old1.GetHandle(), d.GetPrimaryBaseKey().GetHandle());
    if (cases[i].aes) {
      EXPECT_NE(old2.GetHandle(), d.GetSecondBaseKey().GetHandle());
    }
    // The simulator accepts these only if the keys installed on the card have the values that were
    // sent to it.
    EXPECT_EQ(Success, Probe(d, d.GetPrimaryBaseKey(), d.GetSecondBaseKey()));
    // The card holds the new keys alone under the identifier.
    EXPECT_EQ(cases[i].aes ? 2u : 1u, KeysWithId(*session_, d.GetBaseKeyId()).size());
    // A second object with the same identifier must find the same handles by search, so the result
    // lives on the card and not just in the first object.
    auto again = MakeDevice(cases[i].model, cases[i].aes, d.GetAdminAddress(), 0);
    ASSERT_EQ(1, again->LookUpBaseKeys(0));
    EXPECT_EQ(d.GetPrimaryBaseKey().GetHandle(), again->GetPrimaryBaseKey().GetHandle());
    EXPECT_EQ(d.GetSecondBaseKey().GetHandle(), again->GetSecondBaseKey().GetHandle());
  }
  EXPECT_TRUE(state_.presenter.records().empty());
}

TEST_F(CikExchangeTest, ALostAnswerIsSentAgainAfterTheKeyChange) {
  // The device at 127.0.0.2 is reached through a relay at 127.0.0.8 that loses the first answer.
  Keyed k = KeyedDevice(ModelZeph2, 0, 0x7F000002, 0x10);
  CZephDevice& d = *k.device;
  d.SetAdminAddress(0x7F000008);
  ASSERT_NO_FATAL_FAILURE(StartSim(k.section));
  // Declared before the relay, whose callback holds a reference to it, and so destroyed after it.
  bool lost = false;
  nbx::test::UdpRelay relay(
      0x7F000008, 0x7F000002, port_,
      [&lost](std::string answer) -> std::optional<std::string> {
        if (lost) return answer;
        // The device has already handled the request when its answer is dropped here, so the
        // repeat meets a device that has seen these keys. Later answers pass, including the one to
        // the closing probe.
        lost = true;
        return std::nullopt;
      },
      std::chrono::seconds(5));
  ASSERT_TRUE(relay.bound());
  const CCryptoKey old = d.GetPrimaryBaseKey();
  ASSERT_EQ(1, d.PrepareCikKeys());
  // The short timeout brings the repeat on soon, and the second argument leaves room for it; with
  // 0, as in the silent case below, one lost answer would end the exchange.
  ASSERT_EQ(1, d.SendCikKeys(1, 2, window_, 5));
  Report r{};
  const bool got = TakeReport(kCikReport, r);
  EReportCode code = NotYet;
  // Nothing fatal is asserted yet, so the relay's count is still checked when no report came;
  // `got` is asserted only at the end.
  if (got) code = CComResponse(r.slot).ReportCode();
  EXPECT_GE(relay.answers(), 2);  // the request went twice
  EXPECT_EQ(Success, code);
  if (code == Success) {
    ASSERT_EQ(1, d.InstallCikKeys());
    // This probe also goes through the relay. The device is DES3, so the second key may be empty.
    EXPECT_EQ(Success, Probe(d, d.GetPrimaryBaseKey(), CCryptoKey()));
  }
  ASSERT_TRUE(got);
  EXPECT_NE(old.GetHandle(), d.GetPrimaryBaseKey().GetHandle());
}

TEST_F(CikExchangeTest, SilentOrRefusingDeviceLeavesTheOldKeys) {
  // 127.0.0.5 answers with keys of its own; nothing answers at 127.0.0.9.
  Keyed refusingDes3 = KeyedDevice(ModelZeph2, 0, 0x7F000005, 0x50);
  // The card holds keys from seeds 0x60 and 0x61 while the simulator is given 0x65 and 0x66. The
  // sections built by KeyedDevice are deliberately not used here, so the two sides disagree.
  Keyed refusingAes = KeyedDevice(ModelZeph3, 1, 0x7F000006, 0x60);
  Keyed silent = KeyedDevice(ModelZeph3, 1, 0x7F000009, 0x70);
  ASSERT_NO_FATAL_FAILURE(StartSim("[device 127.0.0.5]\ndes3 = " + Hex(Value(24, 0x55)) +
                                   "\n[device 127.0.0.6]\nkbc = " + Hex(Value(32, 0x65)) +
                                   "\nkbi = " + Hex(Value(32, 0x66)) + "\n"));
  struct Case {
    const char* name;
    CZephDevice* device;
    int timeout;
    EReportCode expected;
  };
  // A refusal is an answer and ends the wait early, so its timeout can be long. The silent device
  // has to run into its timeout, which is therefore 1.
  const Case cases[] = {{"refusing DES3", refusingDes3.device.get(), 10, FailDevice},
                        {"refusing AES", refusingAes.device.get(), 10, FailDevice},
                        {"silent", silent.device.get(), 1, FailTimeout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZephDevice& d = *c.device;
    const CCryptoKey old1 = d.GetPrimaryBaseKey(), old2 = d.GetSecondBaseKey();
    // Prepared keys must stay apart from the current ones: after the failure the count under the
    // identifier is still two for AES and one for DES3.
    ASSERT_EQ(1, d.PrepareCikKeys());
    ASSERT_EQ(1, d.SendCikKeys(c.timeout, 0, window_, 77));
    Report r{};
    ASSERT_TRUE(TakeReport(kCikReport, r));
    EXPECT_EQ(77, r.cookie);
    EXPECT_EQ(c.expected, CComResponse(r.slot).ReportCode());
    // No success answer, no install: the card keeps the old keys, and only them.
    EXPECT_EQ(old1.GetHandle(), d.GetPrimaryBaseKey().GetHandle());
    EXPECT_EQ(old2.GetHandle(), d.GetSecondBaseKey().GetHandle());
    EXPECT_EQ(d.IsAesMode() ? 2u : 1u, KeysWithId(*session_, d.GetBaseKeyId()).size());
    auto again = MakeDevice(d.GetDeviceModel(), d.IsAesMode(), d.GetAdminAddress(), 0);
    ASSERT_EQ(1, again->LookUpBaseKeys(0));
    EXPECT_EQ(old1.GetHandle(), again->GetPrimaryBaseKey().GetHandle());
    EXPECT_EQ(old2.GetHandle(), again->GetSecondBaseKey().GetHandle());
  }
  EXPECT_TRUE(state_.presenter.records().empty());
}

// ---- A DES3 base key moved between two tokens ----------------------------------------------------

class TwoSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nbx::test::setCardModule(kLkc2ModuleName);
    tokens_[0] = nbx::test::makeToken("NBX-A");
    tokens_[1] = nbx::test::makeToken("NBX-B");
    ASSERT_FALSE(tokens_[0].label.empty());
    ASSERT_FALSE(tokens_[1].label.empty());
    // The context is created before the service is opened, and TearDown undoes the two in reverse.
    ASSERT_TRUE(CPkcsContext::CreateInstance() && CCryptoService::Open());
    // Card slot i is the card service's slot i.
    for (const auto& t : tokens_) {
      // The order in which tokens were made does not fix their slots: NBX-A may turn up in slot 1.
      // tokenOf_ records which token, and so which PIN, belongs to a slot.
      int index = -1;
      ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber(t.label, index));
      ASSERT_TRUE(index == 0 || index == 1);
      sessions_[index] = std::make_unique<CCryptoSession>(index);
      tokenOf_[index] = &t;
      TestHost().setSlotCryptoSession(index, sessions_[index].get());
    }
    SetMainCryptoSessionIndex(0);
    SetCryptoSlotCount(2);
    ClearDevicesWithoutBaseKey();
  }
  // The host lets go of each session before it is destroyed, and both sessions are closed before
  // the service and the context they work through.
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      TestHost().setSlotCryptoSession(i, nullptr);
      sessions_[i].reset();
    }
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
  CCryptoSession& S(int slot) { return *sessions_[slot]; }

  nbx::test::TempHome home_;
  ModelState state_;
  nbx::test::Token tokens_[2];
  const nbx::test::Token* tokenOf_[2] = {};
  std::unique_ptr<CCryptoSession> sessions_[2];
};

TEST_F(TwoSlotTest, Des3BaseKeyMovesToTheAskedSlotAndAFailedMoveLosesNothing) {
  ASSERT_EQ(CKR_OK, Login(S(1), *tokenOf_[1]));  // slot 0 refuses private keys until its login
  auto d = MakeDevice(ModelZeph2, 0, 0x0A000021, 1);
  const CBuffer id = d->GetBaseKeyId();
  const std::string value = Value(24, 0x31), block = "8 bytes.";
  // Worked out by OpenSSL from the known value. Comparing this block after each move shows that
  // the key's value travelled, which a handle cannot show. The block is exactly 8 bytes, as ECB
  // without padding needs.
  const std::string expected = model_test::Cipher(EVP_des_ede3_ecb(), true, value, "", block);
  CKeyProfile p(KeyBase, DevZeph, id);
  ASSERT_NE(0u, S(1).Key(p.Generate(), CBuffer(value.data(), value.size())).GetHandle());
  ASSERT_EQ(1, d->LookUpBaseKeys(1));
  const CCryptoKey onSlot1 = d->GetPrimaryBaseKey();
  ASSERT_EQ(expected, CardDes3Block(S(1), onSlot1, block));

  // The restore on slot 0 fails: the key stays where it was, and the operator is told.
  EXPECT_EQ(0, d->GenerateDes3BaseKey(0, 0));
  ASSERT_EQ(1u, state_.presenter.records().size());
  EXPECT_EQ("Cannot create ZEPH Kbc key.", state_.presenter.records()[0].message.text);
  // A failed move must leave slot number, handle and key object as they were; the search and the
  // encryption then confirm this on the card itself.
  EXPECT_EQ(1, d->GetSlotNumber());
  EXPECT_EQ(onSlot1.GetHandle(), d->GetPrimaryBaseKey().GetHandle());
  ASSERT_EQ(1u, KeysWithId(S(1), id).size());
  EXPECT_EQ(expected, CardDes3Block(S(1), KeysWithId(S(1), id)[0], block));
  // The login has to come before the search: on a closed slot a private key left behind would stay
  // hidden and the empty result would mean nothing.
  ASSERT_EQ(CKR_OK, Login(S(0), *tokenOf_[0]));
  EXPECT_TRUE(KeysWithId(S(0), id).empty());

  // With slot 0 open the key moves, with its value, and the device follows it.
  state_.presenter.clear();
  ASSERT_EQ(1, d->GenerateDes3BaseKey(0, 0));
  EXPECT_TRUE(state_.presenter.records().empty());
  // A move and not a copy: the source slot must be empty afterwards, or two tokens would hold the
  // same base key.
  EXPECT_TRUE(KeysWithId(S(1), id).empty());
  const auto moved = KeysWithId(S(0), id);
  ASSERT_EQ(1u, moved.size());
  EXPECT_EQ(expected, CardDes3Block(S(0), moved[0], block));
  EXPECT_EQ(0, d->GetSlotNumber());
  EXPECT_EQ(moved[0], d->GetPrimaryBaseKey().GetHandle());
  EXPECT_EQ(&S(0), d->GetCryptoSession());
  // A fresh search on the new slot must give the same handle as the one the move left in the
  // device.
  EXPECT_EQ(1, d->LookUpBaseKeys(0));
  EXPECT_EQ(moved[0], d->GetPrimaryBaseKey().GetHandle());
  EXPECT_FALSE(IsDeviceWithoutBaseKey(d.get()));

  // Asked for slot 1 again, the key goes back there rather than to slot 0.
  ASSERT_EQ(1, d->GenerateDes3BaseKey(1, 0));
  EXPECT_TRUE(KeysWithId(S(0), id).empty());
  const auto back = KeysWithId(S(1), id);
  // The return trip shows that the slot argument decides the target; a move that favoured slot 0
  // would pass the first half of the test and fail here.
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(expected, CardDes3Block(S(1), back[0], block));
  EXPECT_EQ(1, d->GetSlotNumber());
  EXPECT_EQ(back[0], d->GetPrimaryBaseKey().GetHandle());
  EXPECT_EQ(&S(1), d->GetCryptoSession());
  EXPECT_TRUE(state_.presenter.records().empty());
}

}  // namespace
