// The relay as a program: nbxtrap runs as its own process, net-snmp's snmptrap sends it traps on
// loopback, and this test plays the console (its single-instance mutex, the trap table's mutex and
// mapping, its window) in another process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/snmp/snmp.h"
#include "platform/testing/fixture.h"
#include "service.h"
#include "platform/testing/traps.h"

using namespace nbx::win;
namespace ipc = nbx::ipc;
using traptest::Event;
using traptest::SyslogCapture;

namespace {

const std::string kSerialOid = "1.3.6.1.4.1.61234.1.1.0";

// A Register request (trap 80) of the serial, encoded as a device sends it; the SNMP layer started.
std::string RegisterTrapDatagram(const std::string& serial) {
  namespace snmp = nbx::snmp;
  snmp::TrapV1 t;
  snmp::strToOid("1.3.6.1.4.1.61234", &t.enterprise);
  t.agentAddress = INADDR_LOOPBACK;
  t.genericTrap = 6;
  t.specificTrap = 80;
  snmp::VarBind vb;
  snmp::strToOid(kSerialOid, &vb.oid);
  vb.value.syntax = snmp::kOctets;
  vb.value.bytes = serial;
  t.vbl.push_back(vb);
  std::string d;
  snmp::encodeTrapV1(t, "public", &d);
  return d;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

class RelayProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    syslog = std::make_unique<SyslogCapture>(home.path("syslog.sock"));
    port = nbx::test::freeUdpPort();
    nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapPort",
                            static_cast<std::uint32_t>(port));
    nbx::paths::makeDirs(home.home());
    std::ofstream(home.path("home/VpnDevices"), std::ios::binary) << "127.0.0.1   Paris-GW1  \r\n";
  }

  void startRelay() {
    int started = syslog->count(200);
    relay = nbx::test::Child({nbx::test::buildDir() + "/nbxtrap/nbxtrap"}, home.path("relay.out"));
    ASSERT_TRUE(nbx::test::waitFor([&] { return syslog->count(200) > started; }))
        << readFile(home.path("relay.out"));
  }

  // The console: single-instance mutex, the table's mutex and mapping cleared, its window in the
  // header, written under the mutex.
  void startConsole() {
    single = CreateMutex(nullptr, TRUE, kConsoleMutex);
    ASSERT_EQ(GetLastError(), 0u);
    tableMutex = CreateMutex(nullptr, FALSE, kTrapTableMutex);
    tableMutexExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    mapping = ipc::CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, ipc::PAGE_READWRITE, 0,
                                     static_cast<DWORD>(kTrapTableSize), kTrapTableMapping);
    ASSERT_NE(mapping, nullptr);
    table = static_cast<TrapTable*>(ipc::MapViewOfFile(mapping, ipc::FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(table, nullptr);
    window = CreateMessageWindow([this](HWND h, UINT m, WPARAM w, LPARAM l) {
      if (m == WM_USER_CIK_REQUEST || m == WM_USER_REGISTER_REQUEST) received.push_back({m, w, l});
      return DefWindowProc(h, m, w, l);
    });
    ASSERT_EQ(WaitForSingleObject(tableMutex, 10000), WAIT_OBJECT_0);
    std::memset(static_cast<void*>(table), 0, kTrapTableSize);
    table->header.window = hwndValue(window);
    ReleaseMutex(tableMutex);
  }

  void TearDown() override {
    if (relay.pid() > 0) relay.stop();
    if (window) DestroyWindow(window);
    if (table) ipc::UnmapViewOfFile(table);
    if (mapping) CloseHandle(mapping);
    if (tableMutex) CloseHandle(tableMutex);
    if (single) {
      ReleaseMutex(single);
      CloseHandle(single);
    }
  }

  // snmptrap -v 1 from loopback: enterprise 1.3.6.1.4.1.61234, the given generic and specific
  // numbers and bindings (type and value pairs of the serial object).
  void sendTrap(const std::string& generic, const std::string& specific, const std::vector<std::string>& values) {
    std::vector<std::string> argv = {"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "",
                                     "127.0.0.1:" + std::to_string(port), "1.3.6.1.4.1.61234", "127.0.0.1", generic,
                                     specific, "0"};
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
      argv.push_back(kSerialOid);
      argv.push_back(values[i]);
      argv.push_back(values[i + 1]);
    }
    auto r = nbx::test::run(argv, std::chrono::seconds(20));
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }

  // Pumps the console window's messages until `n` requests arrived.
  bool waitRequests(std::size_t n) {
    return nbx::test::waitFor([&] {
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      return received.size() >= n;
    });
  }

  // A copy of entry i, read under the table's mutex.
  TrapTableEntry entry(unsigned i) {
    WaitForSingleObject(tableMutex, 10000);
    TrapTableEntry e = table->entries[i];
    ReleaseMutex(tableMutex);
    return e;
  }
  std::uint32_t usedCount() {
    WaitForSingleObject(tableMutex, 10000);
    std::uint32_t n = table->header.usedCount;
    ReleaseMutex(tableMutex);
    return n;
  }
  std::string relayLog() { return readFile(home.path("home/nbxtrap.log")); }

  struct Request {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

  nbx::test::TempHome home;
  std::unique_ptr<SyslogCapture> syslog;
  int port = 0;
  nbx::test::Child relay;
  HANDLE single = nullptr, tableMutex = nullptr, mapping = nullptr;
  TrapTable* table = nullptr;
  HWND window = nullptr;
  bool tableMutexExisted = false;  // the relay runs: it made the table's mutex at its start
  std::vector<Request> received;
};

TEST_F(RelayProcessTest, RegisterAndCikRequestsReachTheConsole) {
  startConsole();
  startRelay();
  std::int64_t before = std::time(nullptr);
  sendTrap("6", "80", {"s", "123456", "s", "extra"});
  ASSERT_TRUE(waitRequests(1));
  EXPECT_EQ(received[0].message, 0x659u);
  EXPECT_EQ(received[0].wParam, 0u);
  EXPECT_EQ(received[0].lParam, 0);

  TrapTableEntry e = entry(0);
  unsigned char bytes[sizeof e];
  std::memcpy(bytes, &e, sizeof e);
  std::int64_t t;
  std::memcpy(&t, bytes, 8);
  EXPECT_GE(t, before);
  EXPECT_LE(t, std::time(nullptr));
  const unsigned char expected[] = {80, 0, 0, 0, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0, 0, 0, 0, 0, 0, 0,
                                    '1', '2', '3', '4', '5', '6'};
  EXPECT_EQ(std::memcmp(bytes + 8, expected, sizeof expected), 0);
  for (std::size_t i = 8 + sizeof expected; i < 156; ++i) ASSERT_EQ(bytes[i], 0) << i;
  const unsigned char tail[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // pending, rfu 0, reserved 0
  EXPECT_EQ(std::memcmp(bytes + 156, tail, sizeof tail), 0);
  EXPECT_EQ(usedCount(), 1u);

  const Event* ev = syslog->waitFor(0x80000050);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->category, 3u);
  EXPECT_EQ(ev->type, "warning");
  EXPECT_EQ(ev->strings, (std::vector<std::string>{"Paris-GW1 (127.0.0.1)", "123456"}));

  sendTrap("6", "79", {"s", "SN-42"});
  ASSERT_TRUE(waitRequests(2));
  EXPECT_EQ(received[1].message, 0x658u);
  EXPECT_EQ(received[1].wParam, 1u);
  EXPECT_EQ(entry(1).trap, 79u);
  EXPECT_EQ(std::string(entry(1).data), "SN-42");

  // The device repeats its Register request: the same entry, posted again.
  sendTrap("6", "80", {"s", "123456"});
  ASSERT_TRUE(waitRequests(3));
  EXPECT_EQ(received[2].message, 0x659u);
  EXPECT_EQ(received[2].wParam, 0u);
  EXPECT_EQ(usedCount(), 2u);

  std::string log = relayLog();
  EXPECT_NE(log.find("Trap message : from Paris-GW1 (127.0.0.1): Register request \"123456\""), std::string::npos);
  EXPECT_NE(log.find("Trap message : from Paris-GW1 (127.0.0.1): CIK request \"SN-42\""), std::string::npos);
  // The trace is the user's alone and holds no community.
  EXPECT_EQ(log.find("public"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(home.path("home/nbxtrap.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RelayProcessTest, OtherTrapsAreLoggedWithTheirEvents) {
  startConsole();
  startRelay();
  sendTrap("2", "0", {});  // link down
  const Event* e = syslog->waitFor(0x80000066);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->category, 2u);
  EXPECT_EQ(e->strings, std::vector<std::string>{"Paris-GW1 (127.0.0.1)"});

  sendTrap("6", "15", {"i", "12", "x", "0A000001", "x", "C0A80001", "i", "1", "i", "2"});
  e = syslog->waitFor(0x8000000F);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->strings, (std::vector<std::string>{"Paris-GW1 (127.0.0.1)", "12", "10.0.0.1", "192.168.0.1"}));

  sendTrap("6", "80", {"i", "5", "s", "a", "s", "b", "s", "c"});  // six bindings: neither form
  ASSERT_TRUE(nbx::test::waitFor([&] { return relayLog().find("Specific Trap not in expected format") !=
                                               std::string::npos; }));
  EXPECT_TRUE(nbx::test::waitFor(
      [&] { return relayLog().find("Trap message when error : from Paris-GW1 (127.0.0.1): ") != std::string::npos; }));
  EXPECT_EQ(usedCount(), 0u);
  EXPECT_TRUE(received.empty());
}

TEST_F(RelayProcessTest, WithoutTheConsoleRequestsAreOnlyLogged) {
  startRelay();
  sendTrap("6", "80", {"s", "123456"});
  ASSERT_NE(syslog->waitFor(0x80000050), nullptr);
  ASSERT_TRUE(nbx::test::waitFor(
      [&] { return relayLog().find("ForwardMsgCIKREGToNBX() KO: 80 device : 127.0.0.1") != std::string::npos; }));
  // Nothing the relay's check made is left: the console starts as the first holder of its mutex,
  // and it finds the table's mutex that the running relay holds.
  startConsole();
  EXPECT_TRUE(tableMutexExisted);
  sendTrap("6", "80", {"s", "123456"});
  ASSERT_TRUE(waitRequests(1));
  EXPECT_EQ(received[0].wParam, 0u);
}

// Register requests of as many devices as the table holds, sent at once: every one is stored.
TEST_F(RelayProcessTest, ABurstOfAFullTableOfRequestsLosesNone) {
  startConsole();
  startRelay();
  namespace snmp = nbx::snmp;
  ASSERT_TRUE(snmp::startup(nullptr));
  std::vector<std::string> datagrams;
  for (int i = 0; i < kTrapTableEntries; ++i) {
    datagrams.push_back(RegisterTrapDatagram("SN" + std::to_string(100000 + i)));
    ASSERT_FALSE(datagrams.back().empty());
  }
  snmp::cleanup();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  for (const std::string& d : datagrams)
    ASSERT_EQ(::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  ::close(fd);
  EXPECT_TRUE(nbx::test::waitFor(
      [&] {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        return usedCount() == static_cast<std::uint32_t>(kTrapTableEntries);
      },
      std::chrono::seconds(240)))
      << usedCount() << " stored";
  std::set<std::string> serials;
  for (unsigned i = 0; i < static_cast<unsigned>(kTrapTableEntries); ++i) serials.insert(entry(i).data);
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kTrapTableEntries));
}

// Register requests from one device, many more at once than the relay's queue holds: each is
// relayed to the console or counted in the refused traps' events, and traps sent afterwards are
// relayed at once.
TEST_F(RelayProcessTest, ABurstPastTheQueueIsRelayedOrCountedAndLaterTrapsFollow) {
  constexpr std::size_t kSent = 50000, kQueue = 20000, kAfter = 10;
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapQueueLimit", kQueue);
  startConsole();
  startRelay();
  namespace snmp = nbx::snmp;
  ASSERT_TRUE(snmp::startup(nullptr));
  const std::string burst = RegisterTrapDatagram("SN-BURST"), after = RegisterTrapDatagram("SN-AFTER");
  snmp::cleanup();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  auto send = [&](const std::string& d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(d.size()));
  };
  send(burst, kSent);

  std::uint64_t refused = 0;
  std::size_t eventsSeen = 0;
  auto pump = [&] {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    const auto& events = syslog->events();
    for (; eventsSeen < events.size(); ++eventsSeen)
      if (events[eventsSeen].id == kEventTrapsRefused && events[eventsSeen].strings.size() == 1)
        refused += std::stoull(events[eventsSeen].strings[0]);
    return received.size() + refused;
  };
  // Until every trap is accounted for; a relay that stops making progress fails at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  auto lastProgress = std::chrono::steady_clock::now();
  for (std::uint64_t done = 0, now; (now = pump()) < kSent && std::chrono::steady_clock::now() < deadline;) {
    if (now != done) {
      done = now;
      lastProgress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(15)) {
      break;
    }
    usleep(1000);
  }
  EXPECT_EQ(received.size() + refused, kSent) << received.size() << " relayed, " << refused << " refused";
  EXPECT_GE(received.size(), kQueue);
  EXPECT_GT(refused, 0u);

  const std::size_t before = received.size();
  const std::uint64_t refusedBefore = refused;
  send(after, kAfter);
  ::close(fd);
  EXPECT_TRUE(nbx::test::waitFor([&] { return pump() >= before + refusedBefore + kAfter; }, std::chrono::seconds(2)))
      << received.size() - before << " of the later traps relayed, " << refused - refusedBefore << " refused";
  EXPECT_EQ(refused, refusedBefore);
  ASSERT_GE(received.size(), before + 1);
  EXPECT_EQ(received[before].wParam, 1u);  // the later device's own entry
}

// Without a folder named for it, net-snmp's own files go into the program's home.
TEST_F(RelayProcessTest, NetSnmpsFolderIsInTheHome) {
  std::string named = getenv("SNMP_PERSISTENT_DIR");
  unsetenv("SNMP_PERSISTENT_DIR");
  startRelay();
  setenv("SNMP_PERSISTENT_DIR", named.c_str(), 1);
  struct stat st {};
  EXPECT_EQ(::stat(home.path("home/snmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(RelayProcessTest, StopsOnTerminationWithItsLastEvent) {
  startRelay();
  relay.kill(SIGTERM);
  EXPECT_EQ(relay.wait(std::chrono::seconds(20)), 0);
  const Event* e = syslog->waitFor(201);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, "success");
  EXPECT_EQ(e->category, 1u);
  std::string log = relayLog();
  EXPECT_NE(log.find("Service started"), std::string::npos);
  EXPECT_NE(log.find("Leave message pump"), std::string::npos);
  EXPECT_NE(log.find("Service stopped"), std::string::npos);

  // The next run keeps the previous log aside.
  startRelay();
  EXPECT_NE(readFile(home.path("home/nbxtrap.old.log")).find("Service stopped"), std::string::npos);
}

TEST_F(RelayProcessTest, ASecondRelayRunsBesideTheFirst) {
  startConsole();
  startRelay();
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapPort",
                          static_cast<std::uint32_t>(nbx::test::freeUdpPort()));
  // The second one cannot share the log file name; it runs from a home of its own, on the same
  // named objects.
  std::string secondHome = home.path("second");
  nbx::paths::makeDirs(secondHome);
  setenv("NBX_HOME", secondHome.c_str(), 1);
  nbx::test::Child second({nbx::test::buildDir() + "/nbxtrap/nbxtrap"}, home.path("second.out"));
  setenv("NBX_HOME", home.home().c_str(), 1);
  ASSERT_TRUE(nbx::test::waitFor([&] { return syslog->count(200) == 2; }));
  sendTrap("6", "80", {"s", "1"});  // to the first one
  ASSERT_TRUE(waitRequests(1));
  second.stop();
}

}  // namespace
