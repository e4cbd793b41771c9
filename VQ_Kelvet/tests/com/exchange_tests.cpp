// Secured exchanges of the layer against simulated devices (nbxsim) on loopback, with the
// cryptography simulated in the process (software keys behind the key handles).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/relay.h"
#include "platform/testing/tokens.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/appkeys.h"

using namespace nbx;
using nbx::win::HWND;

// One report message as the window procedure or a test's own queue reader saw it: the wParam is
// the slot to hand to CComResponse to take the answer, and the lParam is the cookie given to the
// request that started the exchange.
struct Report {
  win::WPARAM slot;
  win::LPARAM cookie;
};

namespace {

// The layer reads its settings from this key, so a test that needs a PDULimitation writes it here
// under CurrentUser before it builds its requests.
const char* const kSnmpKey = nbx::kAppSnmpKey;
// Base of the report messages the fixture's window collects. A request that reports with kReport +
// 3 is found in reports[3].
constexpr unsigned kReport = 30000;

// Lower-case hex for the key lines of sim.conf, two digits a byte: 0xAB gives "ab". The loop
// variable is unsigned so that c >> 4 stays within 0 to 15; a signed char above 0x7F would index
// before the table.
std::string hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}
// Takes the length from Size() and not from a terminator, so zero bytes inside a key or a value
// survive the conversion.
std::string bytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }
CBuffer buf(const std::string& s) { return CBuffer(s.data(), s.size(), 0); }


// Key handles the simulated cryptography resolves.
enum : std::uint32_t { kDes3 = 101, kKbc = 102, kKbi = 103, kWrong = 104, kRsa = 105, kAuth = 106, kCikMas = 107,
                       kMastCa = 108, kMastCc = 109, kNewKbc = 110, kNewKbi = 111, kKipsc = 112, kKipsi = 113,
                       // A wrong triple DES key needs a handle of its own because the fixture
                       // gives these keys 24 bytes, while kWrong stands for a 32-byte key.
                       kWrongDes3 = 114 };

// Both halves of one key pair, shared by all tests of the process: the PEM goes into the file that
// the device section names, the DER is the key behind kRsa.
std::string rsaPublicPem, rsaPrivateDer;

// Generates the pair at the first call and returns at once afterwards, with rsaPrivateDer as the
// mark that it is done. Generating a 2048-bit key is slow, so later tests reuse it.
void makeRsa() {
  if (!rsaPrivateDer.empty()) return;
  EVP_PKEY* k = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  // With der null, i2d_PrivateKey allocates the output itself, which is why OPENSSL_free must
  // follow once the bytes are copied.
  int n = i2d_PrivateKey(k, &der);
  rsaPrivateDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, k);
  char* p = nullptr;
  // This yields a pointer into the BIO's own memory, so the text has to be copied out before
  // BIO_free.
  long len = BIO_get_mem_data(bio, &p);
  rsaPublicPem.assign(p, static_cast<size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(k);
}

}  // namespace

// Fixture that sets up both ends of an exchange from one key map: device() writes the keys into
// the simulator's configuration and SetUp registers the same bytes behind the layer's handles.
// Reports come back as window messages, which waitReports pumps into `reports`; a test then builds
// a CComResponse from the slot in the report.
class ExchangeTest : public ::testing::Test {
 protected:
  // makeRsa has to run first because the key map copies rsaPrivateDer. The other keys are drawn
  // anew for each test, so no test can rely on a value left by the one before.
  void SetUp() override {
    makeRsa();
    port = test::freeUdpPort();
    // startSim writes the same port number as agent_port, so the layer and the simulator meet on a
    // port that was free when the test began.
    registry::setDword(registry::Root::CurrentUser, kSnmpKey, "AgentPort", static_cast<std::uint32_t>(port));
    keys = {{kDes3, kelvet::soft::Random(24)}, {kKbc, kelvet::soft::Random(32)}, {kKbi, kelvet::soft::Random(32)},
            {kWrong, kelvet::soft::Random(32)}, {kRsa, rsaPrivateDer}, {kAuth, kelvet::soft::Random(32)},
            {kCikMas, kelvet::soft::Random(32)}, {kMastCa, kelvet::soft::Random(32)},
            {kMastCc, kelvet::soft::Random(32)}, {kNewKbc, kelvet::soft::Random(32)},
            {kNewKbi, kelvet::soft::Random(32)}, {kKipsc, kelvet::soft::Random(32)}, {kKipsi, kelvet::soft::Random(32)},
            {kWrongDes3, kelvet::soft::Random(24)}};
    ComDemoInit(0, 1);
    for (auto& [h, v] : keys) ComDemoSetKey(CCryptoKey(h), buf(v));
    { std::ofstream(home.path("krsatcik.pem")) << rsaPublicPem; }
    // The procedure captures this, so the window must not outlive the fixture; TearDown destroys
    // it. It runs when a test dispatches messages, so a report shows up in `reports` only after
    // the test has pumped its queue.
    window = win::CreateMessageWindow([this](HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
      // Accepts 30000 to 30099 and files them under 0 to 99, so message 30050 lands in
      // reports[50]. Numbers outside that range go to the default procedure and are not recorded.
      if (m >= kReport && m < kReport + 100) reports[m - kReport].push_back({wp, lp});
      return win::DefWindowProc(h, m, wp, lp);
    });
  }
  // The layer is closed first, while the window that its exchanges post to still exists.
  void TearDown() override {
    ComClose();
    ComDemoInit(0, 0);
    win::DestroyWindow(window);
  }

  // Starts nbxsim with the given device sections.
  void startSim(const std::string& devices) {
    std::string conf = home.path("sim.conf");
    std::ofstream f(conf);
    f << "agent_port = " << port << "\n" << devices;
    // The file must be flushed and closed before the child starts, or nbxsim could read a
    // configuration that is cut short.
    f.close();
    std::string log = home.path("sim.log");
    sim = test::Child({test::buildDir() + "/sim/nbxsim", "run", conf}, log);
    // Requests sent before the simulator listens would be lost, so this polls its log for "ready".
    // An ASSERT inside a helper returns from the helper only: the calling test records the failure
    // and still goes on.
    ASSERT_TRUE(test::waitFor([&] {
      std::ifstream in(log);
      std::stringstream s;
      s << in.rdbuf();
      return s.str().find("ready") != std::string::npos;
    })) << "nbxsim did not start";
  }
  // Builds one device section with the fixture's keys, so several devices in one simulator all
  // share them. The secret keys are given in hex, the RSA key as the path of the public PEM file.
  // `extra` comes last and ends with its own newline, as in "plain = 1\n", so that sections can be
  // joined one after another.
  std::string device(const std::string& address, const std::string& extra = {}) {
    return "[device " + address + "]\nsysdescr = ZEPH3 06.01.10\nserial = SN-" + address + "\ndes3 = " +
           hex(keys[kDes3]) + "\nkbc = " + hex(keys[kKbc]) + "\nkbi = " + hex(keys[kKbi]) + "\nkauthcli = " +
           hex(keys[kAuth]) + "\nkrsatcik = " + home.path("krsatcik.pem") + "\nkmastca = " + hex(keys[kMastCa]) +
           "\nkmastcc = " + hex(keys[kMastCc]) + "\n" + extra;
  }

  // Pumps this thread's queue until `n` reports of message kReport + index arrived.
  bool waitReports(unsigned index, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // n is a total since the start of the test, not a number of new reports. To wait for a fourth
    // report after three have come, pass 4. When enough have already arrived, it returns true
    // without touching the queue.
    while (reports[index].size() < n) {
      win::MSG msg;
      while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Declared before sim and therefore destroyed after it, so the directory with the configuration
  // and the log outlives the Child object.
  test::TempHome home;
  int port = 0;
  // Raw key bytes by handle number. The card tests also build their token keys from these values,
  // so the simulator needs no other configuration for them.
  std::map<std::uint32_t, std::string> keys;
  test::Child sim;
  HWND window = nullptr;
  // Reports by message number less kReport, each list in order of arrival. Entries stay after
  // their slot has been taken, so a slot number in here may since have passed to another exchange.
  std::map<unsigned, std::vector<Report>> reports;
};

// Stores 40 rows of three objects under the triple DES key and reads them back with the AES keys.
// With a limit of 400 the 120 objects cannot fit one PDU, yet each request must give a single
// report and a response that holds all objects in the order they were added.
TEST_F(ExchangeTest, SetOfManyObjectsOverSeveralPdusThenGetThemBack) {
  registry::setDword(registry::Root::CurrentUser, kSnmpKey, "PDULimitation", 400);
  startSim(device("127.0.0.2"));
  SSnmpMibObjectProfile textProfile = {KELVET_ARC ".5.1", SNMP_SYNTAX_OCTETS};
  SSnmpMibObjectProfile intProfile = {KELVET_ARC ".5.2", SNMP_SYNTAX_INT};
  SSnmpMibObjectProfile ipProfile = {KELVET_ARC ".5.3", SNMP_SYNTAX_IPADDR};
  // Serves both requests, so the GET names the same objects in the same order as the SET. Only the
  // SET carries values.
  auto fill = [&](CComRequest& r, bool values) {
    for (int i = 1; i <= 40; ++i) {
      std::string suffix = "." + std::to_string(i);
      CSnmpMibObject t(textProfile, suffix.c_str()), n(intProfile, suffix.c_str()), a(ipProfile, suffix.c_str());
      if (values) {
        t = buf("row " + std::to_string(i) + " of the table");
        // Row 40 gives -40000, which does not fit in 16 bits, so the check covers the sign and
        // more than the low two bytes. The integer travels in and out of CBuffer as its four bytes
        // in memory.
        std::int32_t v = -1000 * i;
        n = CBuffer(&v, 4, 0);
        unsigned char ip[4] = {10, 1, 2, static_cast<unsigned char>(i)};
        a = CBuffer(ip, 4, 0);
      }
      r << t << n << a;
    }
  };
  // After the key come the window, the message number, the cookie and the options. The 2 and 1
  // before the key are the timeout in seconds and the retries, as Timeout() and Retries() confirm
  // below.
  CComRequest set(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 2, 1, CCryptoKey(kDes3), window, kReport, 77, 2);
  fill(set, true);
  set.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  {
    CComResponse r(reports[0][0].slot);
    EXPECT_EQ(reports[0][0].cookie, 77);
    ASSERT_EQ(r.ReportCode(), Success) << r.Text();
    EXPECT_EQ(r.Count(), 120);
    EXPECT_EQ(r.Cookie(), 77);
    EXPECT_EQ(r.Timeout(), 2);
    EXPECT_EQ(r.Retries(), 1);
  }
  CComRequestAES get(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 2, 1, CCryptoKey(kKbc), CCryptoKey(kKbi), window,
                     kReport + 1, 78, 2);
  fill(get, false);
  get.Flush();
  ASSERT_TRUE(waitReports(1, 1));
  CComResponse r(reports[1][0].slot);
  ASSERT_EQ(r.ReportCode(), Success) << r.Text();
  ASSERT_EQ(r.Count(), 120);
  for (int i = 1; i <= 40; ++i) {
    CSnmpMibObject t, n, a;
    // Objects come out in the order they went in, not by OID, so this has to mirror the text,
    // integer, address order of fill.
    r >> t >> n >> a;
    EXPECT_EQ(t.Oid(), std::string(textProfile.oid) + "." + std::to_string(i));
    EXPECT_EQ(bytes(t.Value()), "row " + std::to_string(i) + " of the table");
    std::int32_t v = 0;
    ASSERT_EQ(n.Size(), 4u);
    std::memcpy(&v, n.Data(), 4);
    EXPECT_EQ(v, -1000 * i);
    ASSERT_EQ(a.Size(), 4u);
    EXPECT_EQ(a.Data()[3], i);
  }
  // Reading beyond the last object does not throw; it leaves an object with an empty OID, which a
  // caller can use as the end mark.
  CSnmpMibObject past;
  r >> past;
  EXPECT_TRUE(past.Oid().empty());
}

// An object larger than the limit goes alone in a PDU of its own; one beyond a datagram is refused.
TEST_F(ExchangeTest, AnObjectAboveTheLimitTravelsAlone) {
  registry::setDword(registry::Root::CurrentUser, kSnmpKey, "PDULimitation", 400);
  startSim(device("127.0.0.2"));
  SSnmpMibObjectProfile p = {KELVET_ARC ".5.1", SNMP_SYNTAX_OCTETS};
  const std::string big(3264, 'q');
  CComRequest set(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 2, 1, CCryptoKey(kDes3), window, kReport, 1, 2);
  // The large value stands between two small ones, so the division into PDUs has to close one
  // before it and open another after it. The response must still count three objects.
  const std::string values[] = {"before", big, "after"};
  for (int i = 0; i < 3; ++i) {
    CSnmpMibObject o(p, ("." + std::to_string(i + 1)).c_str());
    o = buf(values[i]);
    set << o;
  }
  set.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  {
    CComResponse r(reports[0][0].slot);
    ASSERT_EQ(r.ReportCode(), Success) << r.Text();
    EXPECT_EQ(r.Count(), 3);
  }
  CComRequest get(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 2, 1, CCryptoKey(kDes3), window, kReport + 1, 2, 2);
  get << CSnmpMibObject(p, ".2");
  get.Flush();
  ASSERT_TRUE(waitReports(1, 1));
  CComResponse r(reports[1][0].slot);
  ASSERT_EQ(r.ReportCode(), Success) << r.Text();
  CSnmpMibObject o;
  r >> o;
  EXPECT_EQ(bytes(o.Value()), big);
  CComRequest huge(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 2, 1, CCryptoKey(kDes3), window, kReport + 2, 3, 2);
  CSnmpMibObject h(p, ".4");
  // An IPv4 UDP datagram carries at most 65507 bytes of payload, so 70000 can never be sent. The
  // refusal comes from Flush, not from adding the object.
  h = buf(std::string(70000, 'h'));
  huge << h;
  EXPECT_THROW(huge.Flush(), CDravitException);
}

// Each case writes with its own pair of keys and reports with its own message, so a report can't
// be mistaken for that of another case. When either key is wrong the refusal comes from the
// device, hence FailDevice and not FailSignature.
TEST_F(ExchangeTest, AesIntegrityVariantsAndWrongKeys) {
  startSim(device("127.0.0.2"));
  SSnmpMibObjectProfile p = {KELVET_ARC ".6.1", SNMP_SYNTAX_OCTETS};
  struct Case {
    std::uint32_t kbc, kbi;
    unsigned options;
    EReportCode expected;
  };
  // The device's Kbi is 32 bytes for both HMACs; the Halvex flag selects SHA-256.
  std::vector<Case> cases = {{kKbc, kKbi, 0, Success},       {kKbc, kKbi, ComOptionHalvex, Success},
                             {kKbc, kWrong, 0, FailDevice},  {kWrong, kKbi, ComOptionHalvex, FailDevice},
                             {kKbc, kKbi, ComOptionPolling, Success}};
  for (size_t i = 0; i < cases.size(); ++i) {
    CComRequestAES set(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 2, 0, CCryptoKey(cases[i].kbc), CCryptoKey(cases[i].kbi),
                       window, kReport + static_cast<unsigned>(i), 0, cases[i].options);
    CSnmpMibObject o(p, ".0");
    o = buf("v" + std::to_string(i));
    set << o;
    set.Flush();
    ASSERT_TRUE(waitReports(static_cast<unsigned>(i), 1));
    CComResponse r(reports[static_cast<unsigned>(i)][0].slot);
    EXPECT_EQ(r.ReportCode(), cases[i].expected) << "case " << i << ": " << r.Text();
  }
  // Index 50 keeps this report clear of the indexes 0 to 4 that the cases above use.
  CComRequest wrong(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 2, 0, CCryptoKey(kWrongDes3), window, kReport + 50, 0, 0);
  wrong << CSnmpMibObject(p, ".0");
  wrong.Flush();
  ASSERT_TRUE(waitReports(50, 1));
  EXPECT_EQ(CComResponse(reports[50][0].slot).ReportCode(), FailDevice);
}

TEST_F(ExchangeTest, SilentDeviceTimesOutAfterTheRetriesAndCancelAbortsAtOnce) {
  startSim(device("127.0.0.2"));
  SSnmpMibObjectProfile p = {KELVET_ARC ".6.1", SNMP_SYNTAX_OCTETS};
  auto begin = std::chrono::steady_clock::now();
  CComRequest silent(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 1, 1, CCryptoKey(kDes3), window, kReport, 5, 0);
  silent << CSnmpMibObject(p, ".0");
  silent.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1900));  // 1 s, then one retry
  EXPECT_EQ(CComResponse(reports[0][0].slot).ReportCode(), FailTimeout);

  // One exchange answered (not yet taken by its response), one still waiting on a silent device.
  CComRequest answered(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 5, 0, CCryptoKey(kDes3), window, kReport + 1, 6, 0);
  answered << CSnmpMibObject(sysDescr, ".0");
  answered.Flush();
  ASSERT_TRUE(waitReports(1, 1));
  // With 30 s and three retries this exchange would wait up to two minutes by itself, so a report
  // within 2 s can only be the work of the cancel.
  CComRequest waiting(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 30, 3, CCryptoKey(kDes3), window, kReport + 2, 7, 0);
  waiting << CSnmpMibObject(p, ".0");
  waiting.Flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the thread send it
  auto cancelAt = std::chrono::steady_clock::now();
  ComOperationCancel();
  ASSERT_TRUE(waitReports(2, 1, std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::seconds(2));
  EXPECT_EQ(reports[2][0].cookie, 7);
  EXPECT_EQ(CComResponse(reports[2][0].slot).ReportCode(), FailAborted);
  // This exchange had finished before the cancel but its response had not been taken. The cancel
  // must leave such an answer alone, with both its code and its value.
  CComResponse kept(reports[1][0].slot);
  EXPECT_EQ(kept.ReportCode(), Success);
  CSnmpMibObject d;
  kept >> d;
  EXPECT_EQ(bytes(d.Value()), "ZEPH3 06.01.10");
  // Nothing is posted twice.
  win::MSG msg;
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
  EXPECT_EQ(reports[1].size(), 1u);
  EXPECT_EQ(reports[2].size(), 1u);
}

TEST_F(ExchangeTest, TamperedAnswerIsABadSignature) {
  startSim(device("127.0.0.2"));
  // A relay at 127.0.0.8 that flips one byte of each answer's first value.
  test::UdpRelay relay(0x7F000008, 0x7F000002, port, [](std::string answer) -> std::optional<std::string> {
    snmp::Pdu pdu;
    std::string community, out;
    // Anything that does not decode as SNMP is passed on unchanged.
    if (!snmp::decode(answer, &pdu, &community)) return answer;
    // The packet is encoded again after the change, so it is still well-formed SNMP and just the
    // integrity check can notice the flipped bit.
    pdu.vbl[0].value.bytes[0] ^= 1;
    snmp::encode(pdu, community, &out);
    return out;
  });
  ASSERT_TRUE(relay.bound());
  CComRequestAES get(0, SNMP_PDU_GET, "127.0.0.8", DevZeph, 2, 0, CCryptoKey(kKbc), CCryptoKey(kKbi), window, kReport,
                     0, 0);
  get << CSnmpMibObject(sysDescr, ".0");
  get.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  CComResponse r(reports[0][0].slot);
  // Here the layer's own check of the answer fails, unlike the wrong-key cases, where the device
  // turns the request down.
  EXPECT_EQ(r.ReportCode(), FailSignature);
  EXPECT_EQ(r.Text(), "Bad signature");
}

// The same device serves unsealed requests from the Net-SNMP tools and sealed ones from the layer.
// The value written with snmpset is read back through an AES request, which shows that both ways
// reach the same object.
TEST_F(ExchangeTest, PlainPeersSysdescrAndSnmpset) {
  startSim(device("127.0.0.2", "plain = 1\n"));
  std::string target = "127.0.0.2:" + std::to_string(port);
  // The empty -M and -m keep the tool from loading MIB files, so the test does not depend on those
  // installed. -On prints OIDs as numbers and -Ov prints the value alone.
  auto got = test::run({"snmpget", "-v1", "-c", "public", "-M", "", "-m", "", "-On", "-Ov", target, "1.3.6.1.2.1.1.1.0"});
  ASSERT_EQ(got.exitCode, 0) << got.out;
  EXPECT_NE(got.out.find("ZEPH3 06.01.10"), std::string::npos);
  // This request takes no key and needs no object added before Flush; the answer holds the
  // description as its first object.
  CComRequestGetSysdescr sd(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 2, 0, window, kReport, 9);
  sd.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  {
    CComResponse r(reports[0][0].slot);
    ASSERT_EQ(r.ReportCode(), Success);
    CSnmpMibObject d;
    r >> d;
    EXPECT_EQ(bytes(d.Value()), "ZEPH3 06.01.10");
  }
  auto set = test::run({"snmpset", "-v1", "-c", "public", "-M", "", "-m", "", target, KELVET_ARC ".7.1.0", "s",
                        "set by snmpset"});
  ASSERT_EQ(set.exitCode, 0) << set.out;
  SSnmpMibObjectProfile p = {KELVET_ARC ".7.1", SNMP_SYNTAX_OCTETS};
  CComRequestAES get(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 2, 0, CCryptoKey(kKbc), CCryptoKey(kKbi), window,
                     kReport + 1, 0, 0);
  get << CSnmpMibObject(p, ".0");
  get.Flush();
  ASSERT_TRUE(waitReports(1, 1));
  CComResponse r(reports[1][0].slot);
  ASSERT_EQ(r.ReportCode(), Success) << r.Text();
  CSnmpMibObject o;
  r >> o;
  EXPECT_EQ(bytes(o.Value()), "set by snmpset");
}

TEST_F(ExchangeTest, BadUseAndUnknownObject) {
  startSim(device("127.0.0.2"));
  // A request without objects is refused at Flush, with an exception and no report.
  CComRequest empty(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 2, 0, CCryptoKey(kDes3), window, kReport, 0, 0);
  EXPECT_THROW(empty.Flush(), CDravitException);
  CComRequest badTarget(0, SNMP_PDU_GET, "127.0.0", DevZeph, 2, 0, CCryptoKey(kDes3), window, kReport, 0, 0);
  badTarget << CSnmpMibObject(sysDescr, ".0");
  EXPECT_THROW(badTarget.Flush(), CDravitException);
  // This uses the same message as the two refused requests. They posted nothing, so the first
  // report in the list belongs to this one.
  CComRequest unknown(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 2, 0, CCryptoKey(kDes3), window, kReport, 0, 0);
  unknown << CSnmpMibObject(std::string(KELVET_ARC) + ".99.0", SNMP_SYNTAX_OCTETS);
  unknown.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  EXPECT_EQ(CComResponse(reports[0][0].slot).ReportCode(), FailSnmp);
  // No report named this slot. Building a response from it must not throw but yield FailMistake.
  CComResponse none(5000);
  EXPECT_EQ(none.ReportCode(), FailMistake);
}

namespace {
// What the callbacks return: 1 lets the exchange go on, 0 aborts it. It is atomic because a
// callback may run on the communication thread while the test thread sets the value.
std::atomic<int> g_callbackResult{1};
std::string g_seenSerial;
// Common body of the callbacks: it notes the serial the device gave, then fills in date and hour
// as six digits each. A CComContextRegister converts to CComContextCIK, so the registration
// callbacks can pass their context here too.
int fillDateAndHour(CComContextCIK* c) {
  g_seenSerial = bytes(c->m_serial);
  c->m_date = CBuffer("151226", 6, 0);
  c->m_hour = CBuffer("203000", 6, 0);
  return g_callbackResult;
}
int cikCallback(CComContextCIK* c) { return fillDateAndHour(c); }
// The registration context takes two more key handles, which have to be set before the exchange
// continues. The card test uses a callback that leaves them alone.
int registerCallback(CComContextRegister* c) {
  c->m_kipsc = CCryptoKey(kKipsc);
  c->m_kipsi = CCryptoKey(kKipsi);
  return fillDateAndHour(c);
}
}  // namespace

// Runs the whole life of the keys against one device, and the order matters: the CIK exchange,
// then the registration of new base keys, then a check that the old ones no longer work, and at
// the end the two failures. The message numbers lie below kReport, so waitMsg has to collect them
// and not waitReports.
TEST_F(ExchangeTest, CikAndRegisterEndToEnd) {
  startSim(device("127.0.0.2"));
  g_callbackResult = 1;
  CComRequestCIK cik(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 30, 2, CCryptoKey(kRsa), CCryptoKey(kAuth),
                     CCryptoKey(kCikMas), window, 1052, 11, cikCallback, CBuffer("secret", 6, 0), 0);
  cik.Flush();
  // Takes messages of one number straight from the queue without dispatching them, because the
  // window procedure would not record these. Other messages stay queued. After 20 s it returns an
  // empty list, which the size check at the caller turns into a failure.
  auto waitMsg = [&](unsigned msg) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<Report> got;
    while (std::chrono::steady_clock::now() < end) {
      win::MSG m;
      while (win::PeekMessage(&m, window, msg, msg, win::PM_REMOVE)) got.push_back({m.wParam, m.lParam});
      if (!got.empty()) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  };
  auto a = waitMsg(1052);
  ASSERT_EQ(a.size(), 1u);
  {
    CComResponse r(a[0].slot);
    EXPECT_EQ(r.ReportCode(), Success) << r.Text();
    EXPECT_EQ(bytes(r.Serial()), "SN-127.0.0.2");
    EXPECT_EQ(r.Cookie(), 11);
  }
  EXPECT_EQ(g_seenSerial, "SN-127.0.0.2");

  // kNewKbc and kNewKbi are the base keys to install; the two master keys match those in the
  // device section.
  CComRequestRegister reg(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 30, 2, CCryptoKey(kNewKbc), CCryptoKey(kNewKbi),
                          CCryptoKey(kMastCa), CCryptoKey(kMastCc), window, 1054, 12, registerCallback, CBuffer(), 0);
  reg.Flush();
  auto b = waitMsg(1054);
  ASSERT_EQ(b.size(), 1u);
  {
    CComResponse r(b[0].slot);
    ASSERT_EQ(r.ReportCode(), Success) << r.Text();
    EXPECT_EQ(bytes(r.Serial()), "SN-127.0.0.2");
  }
  // The device now answers with the new base keys only.
  for (auto [kbc, kbi, expected] : {std::tuple{kNewKbc, kNewKbi, Success}, std::tuple{kKbc, kKbi, FailDevice}}) {
    CComRequestAES get(0, SNMP_PDU_GET, "127.0.0.2", DevZeph, 2, 0, CCryptoKey(kbc), CCryptoKey(kbi), window, 1055, 0,
                       0);
    get << CSnmpMibObject(sysDescr, ".0");
    get.Flush();
    auto c = waitMsg(1055);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(CComResponse(c[0].slot).ReportCode(), expected);
  }
  // A callback that refuses aborts the exchange; a wrong authentication key fails the device's seal.
  g_callbackResult = 0;
  CComRequestCIK refused(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 30, 2, CCryptoKey(kRsa), CCryptoKey(kAuth),
                         CCryptoKey(kCikMas), window, 1056, 0, cikCallback, CBuffer(), 0);
  refused.Flush();
  auto d = waitMsg(1056);
  ASSERT_EQ(d.size(), 1u);
  {
    CComResponse r(d[0].slot);
    EXPECT_EQ(r.ReportCode(), FailAborted);
    EXPECT_EQ(r.Text(), "Request aborted by NBX application");
  }
  g_callbackResult = 1;
  CComRequestCIK badSeal(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 30, 2, CCryptoKey(kRsa), CCryptoKey(kWrong),
                         CCryptoKey(kCikMas), window, 1057, 0, cikCallback, CBuffer(), 0);
  badSeal.Flush();
  auto e = waitMsg(1057);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(CComResponse(e[0].slot).ReportCode(), FailSignature);
}

// The same exchanges with the keys on the card (the software token behind the card stand-in).
class CardExchangeTest : public ExchangeTest {
 protected:
  // Runs after the base SetUp, which fills the key map these steps draw on. Module and token must
  // be ready before ComInit, the slot is looked up by the token's label, and the keys can be made
  // only once the session is logged in. A fatal failure here makes googletest skip the test body,
  // while TearDown still runs.
  void SetUp() override {
    ExchangeTest::SetUp();
    // Undoes the ComDemoInit(0, 1) of the base SetUp, as these tests must use the keys on the
    // token and not the ones behind the numbered handles.
    ComDemoInit(0, 0);
    test::setCardModule("kavrik.dll");
    token = test::makeToken("NBX");
    ASSERT_FALSE(token.label.empty());
    ASSERT_TRUE(ComInit(0, 0, nbx::kAppMaker, nbx::kAppProduct, "\\Nbx.log", "\\Nbx.old.log",
                        nbx::kAppLogKey, kSnmpKey, nullptr, "kavrik.dll", 0));
    ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber("NBX", slot));
    session = std::make_unique<CCryptoSession>(slot);
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(token.userPin.data()));
    // In PKCS#11 a login counts for all sessions the application has with the token, so sessions
    // opened for the exchanges are logged in through this one as well.
    ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session, CKU_USER, pin,
                                                                                          token.userPin.size()));
    des3 = make(KeyBase, keys[kDes3], "KB01");
    wrongDes3 = make(KeyBase, keys[kWrongDes3], "KB02");
    kbc = make(KeyBase_Kbc, keys[kKbc], "KB01");
    kbi = make(KeyBase_Kbi, keys[kKbi], "KB01");
    // The same bytes as kbi, but made under the SHA-256 profile and another id. The Halvex case
    // uses it, where the software test passes one handle for both HMACs.
    kbi256 = make(KeyBase_KbiSHA256, keys[kKbi], "KB03");
  }
  // The session goes first, before the base TearDown closes the layer.
  void TearDown() override {
    session.reset();
    ExchangeTest::TearDown();
  }
  // Makes a key from a known value and not a random one, so that the token holds the same bytes as
  // the device section.
  CCryptoKey make(EKeyProfileType type, const std::string& value, const std::string& id) {
    CKeyProfile p(type, DevZeph, buf(id));
    return session->Key(p.Generate(), buf(value));
  }
  test::Token token;
  // The token's slot, given to requests as their first argument. It is not related to
  // Report::slot, which numbers exchanges. It stays -1 until SetUp finds the token.
  int slot = -1;
  std::unique_ptr<CCryptoSession> session;
  CCryptoKey des3, wrongDes3, kbc, kbi, kbi256;
};

TEST_F(CardExchangeTest, Des3AndAesRequestsWithCardKeys) {
  registry::setDword(registry::Root::CurrentUser, kSnmpKey, "PDULimitation", 300);
  startSim(device("127.0.0.2"));
  SSnmpMibObjectProfile p = {KELVET_ARC ".8.1", SNMP_SYNTAX_OCTETS};
  CComRequest set(slot, SNMP_PDU_SET, "127.0.0.2", DevZeph, 5, 1, des3, window, kReport, 1, 2);
  for (int i = 0; i < 12; ++i) {
    CSnmpMibObject o(p, ("." + std::to_string(i)).c_str());
    o = buf("card value " + std::to_string(i));
    set << o;
  }
  set.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  {
    CComResponse r(reports[0][0].slot);
    ASSERT_EQ(r.ReportCode(), Success) << r.Text();
    EXPECT_EQ(r.Count(), 12);
  }
  struct Case {
    bool aes;
    CCryptoKey k1, k2;
    unsigned options;
    EReportCode expected;
  };
  // The triple DES rows leave the second key empty. The three good rows must read back what the
  // SET above wrote; the last one expects the device to refuse.
  std::vector<Case> cases = {{false, des3, {}, 0, Success},
                             {true, kbc, kbi, 0, Success},
                             {true, kbc, kbi256, ComOptionHalvex, Success},
                             {false, wrongDes3, {}, 0, FailDevice}};
  for (size_t i = 0; i < cases.size(); ++i) {
    // Index 0 belongs to the SET, so the cases take 1 to 4.
    unsigned msg = kReport + 1 + static_cast<unsigned>(i);
    std::unique_ptr<CComRequest> get;
    if (cases[i].aes)
      get = std::make_unique<CComRequestAES>(slot, SNMP_PDU_GET, "127.0.0.2", DevZeph, 5, 1, cases[i].k1, cases[i].k2,
                                             window, msg, 0, cases[i].options);
    else
      get = std::make_unique<CComRequest>(slot, SNMP_PDU_GET, "127.0.0.2", DevZeph, 5, 1, cases[i].k1, window, msg, 0,
                                          cases[i].options);
    for (int k = 0; k < 12; ++k) *get << CSnmpMibObject(p, ("." + std::to_string(k)).c_str());
    get->Flush();
    get.reset();  // the exchange keeps what it needs
    ASSERT_TRUE(waitReports(msg - kReport, 1));
    CComResponse r(reports[msg - kReport][0].slot);
    ASSERT_EQ(r.ReportCode(), cases[i].expected) << "case " << i << ": " << r.Text();
    // A refused request has no values to compare.
    if (cases[i].expected != Success) continue;
    ASSERT_EQ(r.Count(), 12);
    for (int k = 0; k < 12; ++k) {
      CSnmpMibObject o;
      r >> o;
      EXPECT_EQ(bytes(o.Value()), "card value " + std::to_string(k));
    }
  }
}

// The sessions of ended exchanges serve the next ones: none keeps a message key.
TEST_F(CardExchangeTest, EndedExchangesLeaveNoSessionKeyBehind) {
  startSim(device("127.0.0.2"));
  // Counts the objects with CKA_TOKEN false. PKCS#11 shows an application's session objects to all
  // its sessions with the token, so this session also sees keys that the exchanges' sessions left
  // behind.
  auto sessionKeys = [&] {
    CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE t{CKA_TOKEN, &no, sizeof no};
    EXPECT_EQ(CKR_OK, f->C_FindObjectsInit(*session, &t, 1));
    CK_OBJECT_HANDLE h[64];
    // Handles come in batches of up to 64, and a batch of none ends the search: 70 objects would
    // arrive as 64, 6 and 0.
    CK_ULONG n = 0, total = 0;
    while (f->C_FindObjects(*session, h, 64, &n) == CKR_OK && n) total += n;
    f->C_FindObjectsFinal(*session);
    return total;
  };
  // The count is compared with this one rather than with zero, since the fixture may have session
  // objects of its own.
  const CK_ULONG before = sessionKeys();
  SSnmpMibObjectProfile p = {KELVET_ARC ".8.1", SNMP_SYNTAX_OCTETS};
  for (int round = 0; round < 3; ++round)
    for (bool aes : {false, true}) {
      // round * 2 + aes runs from 0 to 5, so the six exchanges use the indexes 1 to 6. Each one
      // ends before the next begins, which gives its session the chance to be used again.
      const unsigned msg = kReport + 1 + static_cast<unsigned>(round * 2 + aes);
      std::unique_ptr<CComRequest> set;
      if (aes)
        set = std::make_unique<CComRequestAES>(slot, SNMP_PDU_SET, "127.0.0.2", DevZeph, 5, 1, kbc, kbi, window, msg, 0, 0);
      else
        set = std::make_unique<CComRequest>(slot, SNMP_PDU_SET, "127.0.0.2", DevZeph, 5, 1, des3, window, msg, 0, 0);
      CSnmpMibObject o(p, ".0");
      o = buf("value");
      *set << o;
      set->Flush();
      ASSERT_TRUE(waitReports(msg - kReport, 1));
      CComResponse r(reports[msg - kReport][0].slot);
      ASSERT_EQ(r.ReportCode(), Success) << "round " << round << " aes " << aes << ": " << r.Text();
    }
  EXPECT_EQ(sessionKeys(), before);
}

// Fills every context with a request to a silent address. No simulator is started, and the 60 s
// timeout keeps the contexts occupied until the test cancels them.
TEST_F(ExchangeTest, EverySlotBusyFailsClearlyAndAGoneWindowReleasesItsContext) {
  SSnmpMibObjectProfile p = {KELVET_ARC ".6.1", SNMP_SYNTAX_OCTETS};
  HWND doomed = win::CreateMessageWindow([](HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) {
    return win::DefWindowProc(h, m, wp, lp);
  });
  for (int i = 0; i < kComContextCount; ++i) {
    CComRequest r(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 60, 0, CCryptoKey(kDes3), i == 0 ? doomed : window, kReport,
                  i, 0);
    r << CSnmpMibObject(p, ".0");
    r.Flush();
  }
  // One request more than there are contexts. It is kept after the failed Flush because the same
  // object is flushed again below.
  CComRequest one(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 60, 0, CCryptoKey(kDes3), window, kReport, 0, 0);
  one << CSnmpMibObject(p, ".0");
  try {
    one.Flush();
    ADD_FAILURE() << "Flush succeeded with every slot busy";
  } catch (const CDravitException& e) {
    EXPECT_NE(std::string(e.what()).find("No free communication context"), std::string::npos);
  }
  // The first exchange's window goes; once it ends, its slot serves the next request.
  win::DestroyWindow(doomed);
  // The window has to go before the cancel, so that the report of the first exchange has no
  // receiver. That is why one report fewer than kComContextCount is awaited.
  ComOperationCancel();
  ASSERT_TRUE(waitReports(0, kComContextCount - 1));
  // The other finished exchanges still hold answers that nobody has taken, so the slot of the
  // vanished window is the one left to serve this request. The refused Flush must have left the
  // request and its object usable.
  EXPECT_NO_THROW(one.Flush());
  // Taking each answer frees its slot.
  for (const auto& r : reports[0]) CComResponse(r.slot);
}

// A request takes the lowest slot that is empty or whose finished exchange's window is gone; a
// finished exchange whose window lives keeps its slot until its answer is taken.
TEST_F(ExchangeTest, RequestsTakeTheLowestFreeSlot) {
  // The layer now answers requests itself, so this test needs neither a simulator nor a device at
  // the address used.
  ComDemoInit(1, 0);
  SSnmpMibObjectProfile p = {KELVET_ARC ".6.2", SNMP_SYNTAX_OCTETS};
  HWND doomed = win::CreateMessageWindow([](HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) {
    return win::DefWindowProc(h, m, wp, lp);
  });
  unsigned sent = 0;
  auto flush = [&](HWND to) {
    CComRequest r(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 1, 0, CCryptoKey(kDes3), to, kReport, sent++, 0);
    r << CSnmpMibObject(p, ".0");
    r.Flush();
  };
  auto slotOf = [&](std::size_t report) { return reports[0].at(report).slot; };
  for (int i = 0; i < 3; ++i) flush(window);
  ASSERT_TRUE(waitReports(0, 3));
  EXPECT_EQ(slotOf(0), 0u);
  EXPECT_EQ(slotOf(1), 1u);
  EXPECT_EQ(slotOf(2), 2u);
  CComResponse{win::WPARAM{1}};  // taken: slot 1 is free again
  flush(window);
  ASSERT_TRUE(waitReports(0, 4));
  EXPECT_EQ(slotOf(3), 1u);
  flush(window);  // every lower slot holds an answer not yet taken
  ASSERT_TRUE(waitReports(0, 5));
  EXPECT_EQ(slotOf(4), 3u);
  for (win::WPARAM s : {0u, 1u, 2u, 3u}) CComResponse{s};

  flush(doomed);  // slot 0, its answer for a window about to go
  flush(window);  // slot 1
  // The report for slot 0 goes to the other window's procedure, which records nothing. The sixth
  // report is therefore the one from slot 1.
  ASSERT_TRUE(waitReports(0, 6));
  EXPECT_EQ(slotOf(5), 1u);
  win::DestroyWindow(doomed);
  flush(window);  // slot 0 again: its window is gone
  ASSERT_TRUE(waitReports(0, 7));
  EXPECT_EQ(slotOf(6), 0u);
  for (win::WPARAM s : {0u, 1u}) CComResponse{s};
}

TEST_F(ExchangeTest, PostingToAGoneWindowIsLoggedAndSimulatedCommunicationsAnswer) {
  // The base SetUp does not call ComInit. It is called here with the log file names, as the test
  // looks for the warning in Nbx.log under the temporary home.
  ASSERT_TRUE(ComInit(0, 0, nbx::kAppMaker, nbx::kAppProduct, "\\Nbx.log", "\\Nbx.old.log",
                      nbx::kAppLogKey, kSnmpKey, nullptr, "kavrik.dll", 0));
  HWND doomed = win::CreateMessageWindow([](HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) {
    return win::DefWindowProc(h, m, wp, lp);
  });
  SSnmpMibObjectProfile p = {KELVET_ARC ".6.1", SNMP_SYNTAX_OCTETS};
  CComRequest r(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 60, 0, CCryptoKey(kDes3), doomed, kReport, 0, 0);
  r << CSnmpMibObject(p, ".0");
  r.Flush();
  // The exchange is still waiting for its silent device. With the window destroyed first, the
  // report that the cancel brings about has nowhere to go and PostMessage fails.
  win::DestroyWindow(doomed);
  ComOperationCancel();
  std::string log = home.home() + "/Nbx.log";
  // Polled, since the line may be written some time after the cancel returns.
  EXPECT_TRUE(test::waitFor([&] {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find("-WARNING") != std::string::npos && s.str().find("PostMessage() failed") != std::string::npos;
  }));

  ComDemoInit(1, 0);
  // Handle 999 has no key behind it and no device listens at the address, yet the request
  // succeeds: in this mode neither of them counts.
  CComRequest get(0, SNMP_PDU_GET, "127.0.0.9", DevZeph, 1, 0, CCryptoKey(999), window, kReport + 1, 3, 0);
  get << CSnmpMibObject(p, ".0");
  get.Flush();
  ASSERT_TRUE(waitReports(1, 1));
  CComResponse answer(reports[1][0].slot);
  EXPECT_EQ(answer.ReportCode(), Success);
  EXPECT_EQ(answer.Count(), 1);
}

TEST(SimSettingsTest, BadSettingsAreRefusedWithTheirLine) {
  test::TempHome home;
  struct Case {
    std::string text, expected;
  };
  std::vector<Case> cases = {{"agent_port = 1161\n[device 127.0.0]\n", "sim.conf:2: bad section"},
                             {"[device 127.0.0.2]\ndes3 = 0011\n", "sim.conf:2: bad value for des3"},
                             {"[device 127.0.0.2]\ncolour = blue\n", "sim.conf:2: unknown key colour"},
                             {"[device 127.0.0.2]\nobject 1.3..6 = s:x\n", "sim.conf:2: bad value for object"},
                             {"just words\n", "sim.conf:1: expected key = value"},
                             {"agent_port = many\n", "sim.conf:1: bad number"},
                             {"threads = 0\n", "sim.conf:1: bad value for threads"}};
  for (const auto& c : cases) {
    std::string conf = home.path("sim.conf");
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // nbxsim opens it. Opening it again in the next round truncates the old text.
    std::ofstream(conf) << c.text;
    // The short limit is for the case where a bad file is accepted, as the simulator would then
    // keep running instead of exiting.
    auto r = test::run({test::buildDir() + "/sim/nbxsim", "run", conf}, std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 2) << c.text;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
  auto usage = test::run({test::buildDir() + "/sim/nbxsim"}, std::chrono::seconds(10));
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.out.find("usage: nbxsim run"), std::string::npos);
}

namespace {
// Returns one number of the key as big-endian bytes without leading zeros, the form PKCS#11 uses
// for its big integers: 65537 becomes 01 00 01. With bn null, OpenSSL allocates the number and the
// caller has to free it.
std::string bnBytes(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}
}  // namespace

// Repeats the CIK exchange and the registration with every key on the token, then reads an object
// under the newly registered base keys to show that the device took them over.
TEST_F(CardExchangeTest, CikAndRegisterWithCardKeys) {
  startSim(device("127.0.0.2"));
  CK_SESSION_HANDLE s = *session;
  auto* f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // Creates a session object with a known value and a single permitted use, signing or wrapping.
  // The value is copied first because the PKCS#11 template wants a pointer that is not const.
  auto secret = [&](CK_KEY_TYPE type, CK_ATTRIBUTE_TYPE usage, const std::string& value) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    std::string v = value;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {usage, &yes, 1},
                        {CKA_TOKEN, &no, 1},           {CKA_VALUE, v.data(), v.size()}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(CKR_OK, f->C_CreateObject(s, t, 5, &h));
    return CCryptoKey(h);
  };
  CCryptoKey auth = secret(CKK_GENERIC_SECRET, CKA_SIGN, keys[kAuth]);
  CCryptoKey cikmas = secret(CKK_GENERIC_SECRET, CKA_SIGN, keys[kCikMas]);
  CCryptoKey mastca = secret(CKK_GENERIC_SECRET, CKA_SIGN, keys[kMastCa]);
  CCryptoKey mastcc = secret(CKK_AES, CKA_WRAP, keys[kMastCc]);
  CCryptoKey newKbc = make(KeyBase_Kbc, keys[kNewKbc], "KB09");
  CCryptoKey newKbi = make(KeyBase_Kbi, keys[kNewKbi], "KB09");
  // d2i_AutoPrivateKey moves the pointer it is given past the data it reads, so it gets this
  // separate one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(rsaPrivateDer.data());
  EVP_PKEY* pk = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(rsaPrivateDer.size()));
  ASSERT_NE(pk, nullptr);
  std::string n = bnBytes(pk, "n"), e = bnBytes(pk, "e"), d = bnBytes(pk, "d"), p1 = bnBytes(pk, "rsa-factor1"),
              p2 = bnBytes(pk, "rsa-factor2"), e1 = bnBytes(pk, "rsa-exponent1"), e2 = bnBytes(pk, "rsa-exponent2"),
              c = bnBytes(pk, "rsa-coefficient1");
  EVP_PKEY_free(pk);
  CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  // The full private key, with primes, exponents and coefficient besides modulus and private
  // exponent. The 12 passed to C_CreateObject is the number of these entries and has to change
  // with them.
  CK_ATTRIBUTE rt[] = {{CKA_CLASS, &priv, sizeof priv},         {CKA_KEY_TYPE, &rsa, sizeof rsa},
                       {CKA_SIGN, &yes, 1},                     {CKA_TOKEN, &no, 1},
                       {CKA_MODULUS, n.data(), n.size()},       {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
                       {CKA_PRIVATE_EXPONENT, d.data(), d.size()}, {CKA_PRIME_1, p1.data(), p1.size()},
                       {CKA_PRIME_2, p2.data(), p2.size()},     {CKA_EXPONENT_1, e1.data(), e1.size()},
                       {CKA_EXPONENT_2, e2.data(), e2.size()},  {CKA_COEFFICIENT, c.data(), c.size()}};
  CK_OBJECT_HANDLE rh = 0;
  ASSERT_EQ(CKR_OK, f->C_CreateObject(s, rt, 12, &rh));
  g_callbackResult = 1;
  CComRequestCIK cik(slot, SNMP_PDU_SET, "127.0.0.2", DevZeph, 30, 2, CCryptoKey(rh), auth, cikmas, window, kReport,
                     1, cikCallback, CBuffer(), 0);
  cik.Flush();
  ASSERT_TRUE(waitReports(0, 1));
  {
    CComResponse r(reports[0][0].slot);
    EXPECT_EQ(r.ReportCode(), Success) << r.Text();
  }
  CComRequestRegister reg(slot, SNMP_PDU_SET, "127.0.0.2", DevZeph, 30, 2, newKbc, newKbi, mastca, mastcc, window,
                          kReport + 1, 2, [](CComContextRegister* ctx) { return fillDateAndHour(ctx); }, CBuffer(), 0);
  reg.Flush();
  ASSERT_TRUE(waitReports(1, 1));
  {
    CComResponse r(reports[1][0].slot);
    ASSERT_EQ(r.ReportCode(), Success) << r.Text();
  }
  CComRequestAES get(slot, SNMP_PDU_GET, "127.0.0.2", DevZeph, 5, 0, newKbc, newKbi, window, kReport + 2, 0, 0);
  get << CSnmpMibObject(sysDescr, ".0");
  get.Flush();
  ASSERT_TRUE(waitReports(2, 1));
  EXPECT_EQ(CComResponse(reports[2][0].slot).ReportCode(), Success);
}

namespace {
// Set by the callback and read by the relay on another thread, hence atomic. It tells the relay
// when to let the device's answer through.
std::atomic<bool> g_callbackBusy{false};
int slowCallback(CComContextCIK* c) {
  g_callbackBusy = true;
  // Longer than the one-second timeout of the GET in the test below, so the deadline of that
  // request passes while the callback still blocks.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a message box the operator reads
  g_callbackBusy = false;
  return fillDateAndHour(c);
}
}  // namespace

TEST_F(ExchangeTest, AnswersArrivingDuringABlockingCallbackAreKept) {
  startSim(device("127.0.0.2"));
  // A relay at 127.0.0.8 that holds each answer of the device until the callback blocks.
  test::UdpRelay relay(0x7F000008, 0x7F000002, port, [](std::string answer) -> std::optional<std::string> {
    // The wait is limited to 5 s, so the relay lets the answer go even if the callback never
    // starts.
    test::waitFor([] { return g_callbackBusy.load(); }, std::chrono::seconds(5));
    return answer;
  });
  ASSERT_TRUE(relay.bound());
  // One second and no retry: a second attempt could otherwise hide an answer that was thrown away
  // as late.
  CComRequestAES get(0, SNMP_PDU_GET, "127.0.0.8", DevZeph, 1, 0, CCryptoKey(kKbc), CCryptoKey(kKbi), window, kReport,
                     0, 0);
  get << CSnmpMibObject(sysDescr, ".0");
  get.Flush();
  CComRequestCIK cik(0, SNMP_PDU_SET, "127.0.0.2", DevZeph, 30, 2, CCryptoKey(kRsa), CCryptoKey(kAuth),
                     CCryptoKey(kCikMas), window, kReport + 1, 0, slowCallback, CBuffer(), 0);
  cik.Flush();
  ASSERT_TRUE(waitReports(0, 1) && waitReports(1, 1));
  // The answer came during the callback, well within the second the request allowed; the
  // communication thread handled it after the callback, more than a second after it was sent.
  EXPECT_EQ(CComResponse(reports[0][0].slot).ReportCode(), Success);
  EXPECT_EQ(CComResponse(reports[1][0].slot).ReportCode(), Success);
}

// A secured GET of `oid` sealed under the test's keys, as bytes for the wire.
std::string sealedGet(std::map<std::uint32_t, std::string>& keys, std::int64_t time, const std::string& nonce,
                      const std::string& oid) {
  using namespace kelvet;
  Seal s;
  s.kind = kSealRequest;
  s.cipher = kCipherAes;
  s.mac = kMacSha1Kbi;
  s.time = time;
  s.nonce = nonce;
  // The message key is random for each request and travels wrapped under Kbc, so two calls with
  // the same nonce still produce different datagrams.
  s.wrappedKm = soft::Wrap(kCipherAes, keys[kKbc], soft::Random(32));
  snmp::Pdu p;
  p.type = snmp::kPduGet;
  p.requestId = 4711;
  snmp::VarBind vb;
  snmp::strToOid(oid, &vb.oid);
  p.vbl.push_back(vb);
  // The HMAC covers the PDU type, the objects and the seal's fields, and must be computed before
  // the seal joins the list. Done after the push_back, it would cover the seal object as well.
  s.macValue = soft::Hmac(s.mac, keys[kKbi], SealedBytes(p.type, p.vbl, s));
  snmp::VarBind seal;
  snmp::strToOid(std::string(secSeal.oid) + ".0", &seal.oid);
  seal.value.syntax = snmp::kOctets;
  seal.value.bytes = EncodeSeal(s);
  p.vbl.push_back(seal);
  std::string bytes;
  snmp::encode(p, "public", &bytes);
  return bytes;
}

// Sends datagrams to devices from one socket and reads each answer.
struct RawAsker {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int port;
  explicit RawAsker(int p) : port(p) {
    // Bounds the wait for an answer at 2 s, so a silent device fails the test instead of hanging
    // it.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawAsker() { ::close(fd); }
  snmp::Pdu ask(const char* address, const std::string& bytes) {
    sockaddr_in dev{};
    dev.sin_family = AF_INET;
    dev.sin_addr.s_addr = inet_addr(address);
    dev.sin_port = htons(static_cast<std::uint16_t>(port));
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&dev), sizeof dev);
    char b[4096];
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    snmp::Pdu a;
    // Without an answer the check fails and a default Pdu goes back to the caller, whose own
    // checks then run on that.
    EXPECT_GT(n, 0) << address;
    if (n > 0) snmp::decode(std::string(b, static_cast<size_t>(n)), &a, nullptr);
    return a;
  }
};

TEST_F(ExchangeTest, DeviceAnswersRetransmissionsOnceAndRefusesReplaysAndStaleRequests) {
  startSim(device("127.0.0.2"));
  using namespace kelvet;
  RawAsker raw(port);
  auto ask = [&](const std::string& bytes) { return raw.ask("127.0.0.2", bytes); };
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::string nonce = soft::Random(kNonceSize);
  // Built once and sent twice, so the second datagram is byte for byte a retransmission. A second
  // call of sealedGet would draw another message key.
  std::string first = sealedGet(keys, now, nonce, "1.3.6.1.2.1.1.1.0");
  snmp::Pdu a1 = ask(first), a2 = ask(first);
  EXPECT_EQ(a1.errorStatus, 0);
  // The value asked for and the seal behind it.
  ASSERT_EQ(a1.vbl.size(), 2u);
  EXPECT_EQ(a1.vbl[1].value.bytes, a2.vbl[1].value.bytes);  // the same answer, seal and all
  // The same nonce and time with another object is a new request under a used nonce, not a
  // retransmission, so the device answers with error status 5, genErr in SNMPv1.
  snmp::Pdu replay = ask(sealedGet(keys, now, nonce, std::string(KELVET_ARC) + ".9.0"));
  EXPECT_EQ(replay.errorStatus, 5);
  // The nonce is fresh, so the age of one hour is the sole reason for the refusal.
  snmp::Pdu stale = ask(sealedGet(keys, now - 3600, soft::Random(kNonceSize), "1.3.6.1.2.1.1.1.0"));
  EXPECT_EQ(stale.errorStatus, 5);
  EXPECT_EQ(stale.vbl.size(), 1u);  // no seal in a refusal
}

// Devices served by several threads each keep their own replay cache, and a nonce is forgotten
// once its request has left the window, while one that came later is still known.
TEST_F(ExchangeTest, ReplayCacheForgetsNoncesInArrivalOrderOnEveryThread) {
  startSim("replay_window = 2\nthreads = 3\n" + device("127.0.0.2") + device("127.0.0.3") + device("127.0.0.4"));
  using namespace kelvet;
  RawAsker raw(port);
  const char* devices[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  const std::string sys = "1.3.6.1.2.1.1.1.0", other = std::string(KELVET_ARC) + ".9.0";
  std::map<std::string, std::string> early, late;
  std::int64_t t0 = static_cast<std::int64_t>(std::time(nullptr));
  for (const char* d : devices) {
    early[d] = soft::Random(kNonceSize);
    EXPECT_EQ(raw.ask(d, sealedGet(keys, t0, early[d], sys)).errorStatus, 0) << d;
  }
  // Carries the early nonces past the window of 2 s before the late ones are sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  std::int64_t t1 = static_cast<std::int64_t>(std::time(nullptr));
  for (const char* d : devices) {
    late[d] = soft::Random(kNonceSize);
    EXPECT_EQ(raw.ask(d, sealedGet(keys, t1, late[d], sys)).errorStatus, 0) << d;
  }
  // By now the early nonces are at least 3.4 s old, the late ones about 1.2 s. With a window of 2
  // s the first must be forgotten and the second still known.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  std::int64_t t2 = static_cast<std::int64_t>(std::time(nullptr));
  for (const char* d : devices) {
    // The early nonce has expired: a new request under it is no replay. The late one is still known.
    EXPECT_EQ(raw.ask(d, sealedGet(keys, t2, early[d], sys)).errorStatus, 0) << d;
    // It asks for another object, so the device can't treat it as a retransmission of the late
    // request.
    EXPECT_EQ(raw.ask(d, sealedGet(keys, t2, late[d], other)).errorStatus, 5) << d;
  }
}

// Requests sent from the caller's thread still time out: a silent device's request times out on
// time while the thread serves a stream of answers, and an answer that comes after its request
// timed out is dropped, even when a new request has taken its slot.
TEST_F(ExchangeTest, TimeOutsComeWhileAnswersFlowAndLateAnswersAreDropped) {
  startSim(device("127.0.0.2"));
  auto get = [&](const char* to, int timeout, unsigned index, win::LPARAM cookie) {
    CComRequestAES r(0, SNMP_PDU_GET, to, DevZeph, timeout, 0, CCryptoKey(kKbc), CCryptoKey(kKbi), window,
                     kReport + index, cookie, 0);
    r << CSnmpMibObject(sysDescr, ".0");
    r.Flush();
  };
  const auto begin = std::chrono::steady_clock::now();
  get("127.0.0.9", 1, 0, 1);
  std::size_t answered = 0;
  while (reports[0].empty() && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) {
    get("127.0.0.2", 5, 1, 2);
    // The answers are not taken until the loop further down, so each round occupies one more slot
    // while the silent request runs towards its timeout.
    ASSERT_TRUE(waitReports(1, ++answered));
  }
  ASSERT_EQ(reports[0].size(), 1u);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_EQ(CComResponse(reports[0][0].slot).ReportCode(), FailTimeout);
  // Makes sure that a stream of answers really was flowing while the timeout came due.
  EXPECT_GT(answered, 5u);
  for (const auto& r : reports[1]) {
    CComResponse a(r.slot);
    ASSERT_EQ(a.ReportCode(), Success);
    CSnmpMibObject d;
    a >> d;
    EXPECT_EQ(bytes(d.Value()), "ZEPH3 06.01.10");
  }

  // A relay that holds the device's first answer past its request's time-out.
  std::atomic<int> held{0};
  std::atomic<bool> late{false};
  test::UdpRelay relay(
      0x7F000008, 0x7F000002, port,
      [&](std::string answer) -> std::optional<std::string> {
        // Only the first answer is held back; the count rises with each answer, so later ones pass
        // at once.
        if (held++ == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          late = true;
        }
        return answer;
      },
      std::chrono::milliseconds(1000));
  ASSERT_TRUE(relay.bound());
  get("127.0.0.8", 1, 2, 3);
  ASSERT_TRUE(waitReports(2, 1));
  EXPECT_EQ(reports[2][0].cookie, 3);
  // Remembered to prove further down that the new request sits in the very slot the late answer
  // was meant for.
  const win::WPARAM slot = reports[2][0].slot;
  EXPECT_EQ(CComResponse(slot).ReportCode(), FailTimeout);  // taken: the next request takes its slot
  // The new request is sent once the relay has let the old answer go, so that answer can reach the
  // layer while the slot already belongs to the new exchange.
  ASSERT_TRUE(test::waitFor([&] { return late.load(); }));
  get("127.0.0.8", 5, 3, 4);
  ASSERT_TRUE(waitReports(3, 1));
  EXPECT_EQ(reports[3][0].slot, slot);
  CComResponse next(reports[3][0].slot);
  EXPECT_EQ(next.ReportCode(), Success);
  EXPECT_EQ(next.Cookie(), 4);
  // Leaves time for a wrong extra report to arrive before the queue is drained and the counts are
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  win::MSG msg;
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
  EXPECT_EQ(reports[2].size(), 1u);  // the late answer made no report
  EXPECT_EQ(reports[3].size(), 1u);
  // Two answers passed through the relay, so the late one was really delivered and not lost on the
  // way.
  EXPECT_EQ(held.load(), 2);
}

// Many requests outstanding at once, to many devices: every one is answered, once.
TEST_F(ExchangeTest, ManyOutstandingRequestsToManyDevicesAreAllAnswered) {
  // That makes 1200 exchanges. No answer is taken until all reports are in, so the layer needs at
  // least that many contexts or a Flush would throw.
  constexpr int kDevices = 300, kEach = 4;
  startSim("[devices 127.0.1.1 " + std::to_string(kDevices) + "]\nsysdescr = ZEPH3 06.01.10\nserial = SN\nkbc = " +
           hex(keys[kKbc]) + "\nkbi = " + hex(keys[kKbi]) + "\n");
  for (int k = 0; k < kEach; ++k)
    for (int i = 0; i < kDevices; ++i) {
      const std::uint32_t a = 0x7F000101u + static_cast<std::uint32_t>(i);  // from 127.0.1.1
      const std::string address = "127.0." + std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
      // k * kDevices + i gives each request a cookie of its own from 0 to 1199, so a doubled or
      // missing report can be told from the cookies.
      CComRequestAES r(0, SNMP_PDU_GET, address.c_str(), DevZeph, 10, 1, CCryptoKey(kKbc), CCryptoKey(kKbi), window,
                       kReport, k * kDevices + i, 0);
      r << CSnmpMibObject(sysDescr, ".0");
      r.Flush();
    }
  ASSERT_TRUE(waitReports(0, kDevices * kEach, std::chrono::seconds(60)));
  std::set<win::LPARAM> cookies;
  for (const auto& rep : reports[0]) {
    CComResponse a(rep.slot);
    ASSERT_EQ(a.ReportCode(), Success) << a.Text();
    EXPECT_EQ(a.Cookie(), rep.cookie);
    CSnmpMibObject d;
    a >> d;
    EXPECT_EQ(bytes(d.Value()), "ZEPH3 06.01.10");
    // The insertion fails if the cookie has been seen before, which would mean that one request
    // was reported twice.
    EXPECT_TRUE(cookies.insert(rep.cookie).second);
  }
  EXPECT_EQ(cookies.size(), static_cast<std::size_t>(kDevices * kEach));
}
