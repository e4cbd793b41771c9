// The relay's logic in this process: decoding and events, the trap table against a console played
// by the test (mutexes, mapping and window of the same named objects), the device names, and the
// window procedure with its message loop on a thread of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "eventlog.h"
#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "service.h"
#include "platform/testing/traps.h"

using namespace nbx::win;
namespace snmp = nbx::snmp;
namespace ipc = nbx::ipc;
using traptest::Event;
using traptest::SyslogCapture;

namespace {

// A file that cannot be opened gives an empty string, so a search in it finds nothing and does not
// throw.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// The result of the conversion is not looked at, so the text passed must be a well-formed dotted
// identifier.
snmp::Oid oid(const std::string& text) {
  snmp::Oid o;
  snmp::strToOid(text, &o);
  return o;
}

// The bytes travel with their length and may hold zeros. A literal with a zero inside must be
// passed as a std::string with its size, as in std::string("\x7f\x00\x00\x01", 4), or it would end
// at the first zero.
snmp::VarBind octets(const std::string& name, const std::string& bytes) {
  snmp::VarBind vb{oid(name), {}};
  vb.value.syntax = snmp::kOctets;
  vb.value.bytes = bytes;
  return vb;
}

// The syntax is a parameter because time ticks carry their value in the same number field as a
// plain integer.
snmp::VarBind integer(const std::string& name, std::int64_t v, int syntax = snmp::kInt32) {
  snmp::VarBind vb{oid(name), {}};
  vb.value.syntax = syntax;
  vb.value.number = v;
  return vb;
}

// A trap in the form the WinSNMP stand-in hands it over: sysUpTime.0, snmpTrapOID.0, the bindings,
// snmpTrapEnterprise.0.
CSnmpVbl trapVbl(const std::string& trapOid, std::vector<snmp::VarBind> bindings) {
  // The result always holds three bindings more than the caller gives. The counts in the case
  // names leave out the closing enterprise: one text binding makes 3, the six of counters() make
  // 8.
  std::vector<snmp::VarBind> vbl;
  vbl.push_back(integer("1.3.6.1.2.1.1.3.0", 100, snmp::kTimeTicks));
  snmp::VarBind id{oid("1.3.6.1.6.3.1.1.4.1.0"), {}};
  id.value.syntax = snmp::kOid;
  id.value.oid = oid(trapOid);
  vbl.push_back(id);
  for (auto& b : bindings) vbl.push_back(b);
  snmp::VarBind ent{oid("1.3.6.1.6.3.1.1.4.3.0"), {}};
  ent.value.syntax = snmp::kOid;
  ent.value.oid = oid("1.3.6.1.4.1.61234");
  vbl.push_back(ent);
  return CSnmpVbl(vbl);
}

// The test traps use this one name for all their own bindings, so the decoder has to tell them
// apart by position and syntax.
const std::string kDev = "1.3.6.1.4.1.61234.1.1.0";

// The counters form: N, A1, A2, H1, H2 and one more binding (8 in all).
std::vector<snmp::VarBind> counters(std::int64_t n, const std::string& a1, const std::string& a2, std::int64_t h1,
                                    std::int64_t h2) {
  // The sixth value only brings the count to 8. The order matters, as the cases below expect N
  // first, then the two addresses, then the two numbers.
  return {integer(kDev, n), octets(kDev, a1), octets(kDev, a2), integer(kDev, h1), integer(kDev, h2),
          integer(kDev, 0)};
}

class RelayTest : public ::testing::Test {
 protected:
  // The relay's state is one object for the process and outlives a test. Clearing
  // eventSourceRegistered makes the first event of each test register the source again, which the
  // registration tests depend on.
  void SetUp() override {
    syslog = std::make_unique<SyslogCapture>(home.path("syslog.sock"));
    OpenTrapLog(home.path("nbxtrap.log"), home.path("nbxtrap.old.log"));
    TrapService().eventSourceRegistered = false;
    ASSERT_TRUE(CreateTrapTableMutex());
  }
  // The table is let go before the mutex that guards it is closed, and the log target is cleared
  // before the log object is destroyed, so that no later trace goes to a dead object. The mutex
  // can already be null here, after the test of the abandoned mutex.
  void TearDown() override {
    TrapServiceState& g = TrapService();
    DropTable();
    CloseEventSource();
    if (g.mutex) CloseHandle(g.mutex);
    g.mutex = nullptr;
    Log_SetTarget(nullptr);
    g.log.reset();
    syslog.reset();
  }
  std::string log() { return readFile(home.path("nbxtrap.log")); }

  // Declared before the capture so that it is destroyed after it: the capture's socket lies in
  // this directory.
  nbx::test::TempHome home;
  std::unique_ptr<SyslogCapture> syslog;
};

// ---- Decoding and events -------------------------------------------------------------------------

struct ScanCase {
  const char* what;
  std::string trapOid;
  std::vector<snmp::VarBind> bindings;
  std::string text;          // the one-line text ("" when the trap is not understood)
  unsigned event;            // 0: no event
  // 3 for enterprise-specific traps and 2 for the generic ones; not compared when there is no
  // event.
  unsigned category;
  std::vector<std::string> strings;  // after the display name
  const char* trace;         // a warning the decoder writes, or null
};

// Runs every case through ScanTrap and compares the returned text, the warning in the log and the
// event that reached syslog. An event's identifier is 0x80000000 plus a number: the specific trap
// number (80 is 0x50), 99 (0x63) for an alarm not understood, 100 plus the generic type (0x64
// onwards), or 199 (0xC7) for a generic type outside the table.
TEST_F(RelayTest, ScanTrapTextsEventsAndStrings) {
  // A version 1 specific trap in its version 2 form: the enterprise, a zero, then the specific
  // number, so number 80 ends in 0.80. Generic types end in the type plus one, which is why 5.3 is
  // link down, type 2, and 5.9 gives "Type 8".
  const std::string ent = "1.3.6.1.4.1.61234.0.";
  const std::vector<ScanCase> cases = {
      {"register, text form", ent + "80", {octets(kDev, "123456"), octets(kDev, "x")}, "Register request \"123456\"",
       0x80000050, 3, {"123456"}, nullptr},
      {"CIK, one binding", ent + "79", {octets(kDev, "SN-9")}, "CIK request \"SN-9\"", 0x8000004F, 3, {"SN-9"},
       nullptr},
      {"tripwire, text form", ent + "23", {octets(kDev, "door")}, "TripeWire alarm \"door\"", 0x80000017, 3,
       {"door"}, nullptr},
      {"VRRP, text form", ent + "83", {octets(kDev, "")}, "Switching to VRRP MASTER state \"\"", 0x80000053, 3, {""},
       nullptr},
      {"unknown number, text form", ent + "85", {octets(kDev, "t")}, "Alarm number 85", 0x80000063, 3, {"85"},
       "Unexpected alarm number 85"},
      {"register with 8 bindings is the counters form", ent + "80", counters(1, "", "", 0, 0), "Alarm number 80",
       0x80000063, 3, {"80"}, "Unexpected alarm number 80"},
      {"23 in the counters form", ent + "23", counters(1, "", "", 0, 0), "Alarm number 23", 0x80000063, 3, {"23"},
       nullptr},
      {"warm reboot, all five strings", ent + "3", counters(42, std::string("\x0a\x01", 2), "\xc0\xa8\x01\x02\x09", 1,
                                                              0x0A0B0C0D),
       "ZEPH warm reboot", 0x80000003, 3, {"42", "10.1", "192.168.1.2", "0x01000000 ", "0x0d0c0b0a "}, nullptr},
      {"empty address", ent + "12", counters(7, "", "", 0, 0), "Unauthorized ZEPH MIB access attempt through channel A",
       0x8000000C, 3, {"7", ""}, nullptr},
      {"count only", ent + "1", counters(-5, "", "", 0, 0), "Overflows buffer Ethernet channel A", 0x80000001, 3,
       {"-5"}, nullptr},
      {"unknown protocol: N, H1, H2", ent + "7", counters(3, "", "", 255, -1),
       "Frames received on channel A discarded on unknown protocol", 0x80000007, 3, {"3", "0xff000000 ", "0xffffffff "},
       nullptr},
      {"forbidden port: N, A1, P", ent + "19", counters(9, std::string("\x7f\x00\x00\x01", 4), "", 8080, 0),
       "Frames discarded on forbidden port", 0x80000013, 3, {"9", "127.0.0.1", "8080"}, nullptr},
      {"intrusion: A1, A2", ent + "21", counters(0, "\x01\x02\x03\x04", "\x05\x06\x07\x08", 0, 0),
       "Repeated intrusion attempt on channel B", 0x80000015, 3, {"1.2.3.4", "5.6.7.8"}, nullptr},
      {"no strings", ent + "26", counters(0, "", "", 0, 0), "Proxy not started (PXLB is unable to start a service)",
       0x8000001A, 3, {}, nullptr},
      {"SSL3 reception", ent + "29", counters(0, "", "", 0, 0), "Bad record MAC (SSL3 reception)", 0x8000001D, 3, {},
       nullptr},
      {"TLS1 reception, last", ent + "50", counters(0, "", "", 0, 0), "No renegotiation (TLS1 reception)", 0x80000032,
       3, {}, nullptr},
      {"SSL3 emission, first", ent + "52", counters(0, "", "", 0, 0), "Close notify (SSL3 emission)", 0x80000034, 3,
       {}, nullptr},
      {"TLS1 emission, first", ent + "64", counters(0, "", "", 0, 0), "Decryption failed (TLS1 emission)", 0x80000040,
       3, {}, nullptr},
      {"unknown desc", ent + "76", counters(0, "", "", 0, 0), "Unknown desc (SSL emission)", 0x8000004C, 3, {},
       nullptr},
      {"public key", ent + "77", counters(0, "", "", 0, 0), "Public key not created", 0x8000004D, 3, {}, nullptr},
      {"9 in the counters form", ent + "9", counters(0, "", "", 0, 0), "Alarm number 9", 0x80000063, 3, {"9"},
       nullptr},
      {"six bindings", ent + "80", {octets(kDev, "a"), octets(kDev, "b"), octets(kDev, "c"), octets(kDev, "d")}, "",
       0, 0, {}, "Specific Trap not in expected format"},
      {"text form with an integer", ent + "80", {integer(kDev, 5)}, "", 0, 0, {}, "Catched ScanTrap exception"},
      {"counters form with an octet string count", ent + "3",
       {octets(kDev, "1"), octets(kDev, ""), octets(kDev, ""), integer(kDev, 0), integer(kDev, 0), integer(kDev, 0)},
       "", 0, 0, {}, "Catched ScanTrap exception"},
      {"cold start", "1.3.6.1.6.3.1.1.5.1", {}, "Cold start", 0x80000064, 2, {}, nullptr},
      {"link down", "1.3.6.1.6.3.1.1.5.3", {integer(kDev, 2)}, "Link down", 0x80000066, 2, {}, nullptr},
      {"enterprise specific", "1.3.6.1.6.3.1.1.5.7", {}, "Enterprise specific", 0x8000006A, 2, {}, nullptr},
      {"generic type outside the table", "1.3.6.1.6.3.1.1.5.9", {}, "Type 8", 0x800000C7, 2, {"8"},
       "Unexpected generic type 8"},
      {"short identifier", "1.3.6", {}, "", 0, 0, {}, "Cannot get the generic type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture gathers the events of all the cases, so each case is judged by how many were
    // added since this point.
    std::size_t before = syslog->events().size();
    std::string text = ScanTrap("Paris-GW1 (10.1.2.3)", "10.1.2.3", trapVbl(c.trapOid, c.bindings));
    EXPECT_EQ(text, c.text);
    if (c.trace) {
      EXPECT_NE(log().find(c.trace), std::string::npos) << c.trace;
    }
    if (!c.event) {
      EXPECT_EQ(syslog->events().size(), before);
      continue;
    }
    // The event goes through a socket, so it is waited for before the count is compared; exactly
    // one event per understood trap is allowed.
    ASSERT_NE(syslog->waitFor(c.event, 2000), nullptr);
    ASSERT_EQ(syslog->events().size(), before + 1);
    const Event& e = syslog->events().back();
    EXPECT_EQ(e.id, c.event);
    EXPECT_EQ(e.source, "Veldmark Manager");
    EXPECT_EQ(e.type, "warning");
    EXPECT_EQ(e.category, c.category);
    // The display name given to ScanTrap is the first string of the event as it stands; the
    // strings of the case follow it.
    std::vector<std::string> strings = {"Paris-GW1 (10.1.2.3)"};
    strings.insert(strings.end(), c.strings.begin(), c.strings.end());
    EXPECT_EQ(e.strings, strings);
  }
}

TEST_F(RelayTest, EventTextsAreEscapedAndTheSourceIsRegisteredOnce) {
  using nbx::registry::Root;
  logevent(kEventSource, kCategoryRelay, 0xC00000CA, kEventError, "line1\nline2 \"q\" \\", "\x01");
  const Event* e = syslog->waitFor(0xC00000CA);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, "error");
  // A syslog priority is the facility times 8 plus the severity: facility 3 is daemon and severity
  // 3 is error, so 27.
  EXPECT_EQ(e->priority, 3 * 8 + 3);
  // The capture gives back the strings as they were before escaping, so the newline, the quotes,
  // the backslash and the control character must all survive the way there and back.
  EXPECT_EQ(e->strings, (std::vector<std::string>{"line1\nline2 \"q\" \\", "\x01"}));
  // One datagram is one line: nothing of the strings reaches syslog unescaped.
  std::string raw = nbx::eventlog::FormatEvent(kEventSource, kEventError, 1, 0xC00000CA, {"a\nb"});
  EXPECT_EQ(raw.find('\n'), std::string::npos);

  // The source's name is the last part of the key, as the Windows event log expects, so the name
  // in the events and the one registered have to agree.
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Veldmark Manager";
  EXPECT_EQ(nbx::registry::getString(Root::LocalMachine, key, "EventMessageFile"),
            "%SystemRoot%\\System32\\NbxEvLogMsg.dll");
  EXPECT_EQ(nbx::registry::getString(Root::LocalMachine, key, "CategoryMessageFile"),
            "%SystemRoot%\\System32\\NbxEvLogMsg.dll");
  // Categories run from 1 to this count; the relay uses 1 for itself, 2 for generic traps and 3
  // for specific ones.
  EXPECT_EQ(nbx::registry::getDword(Root::LocalMachine, key, "CategoryCount"), 3u);
  // The sum of the Windows event type bits: error 1, warning 2 and information 4.
  EXPECT_EQ(nbx::registry::getDword(Root::LocalMachine, key, "TypesSupported"), 7u);
}

TEST_F(RelayTest, FailedRegistrationLosesThatEventAndIsTriedAgain) {
  // Settings below a plain file cannot be written.
  std::ofstream(home.path("blocker")) << "x";
  // Kept to be put back below, since the second half of the test needs settings that can be
  // written.
  std::string settings = getenv("NBX_SETTINGS");
  // The path goes through a plain file, so no directory can be made there whatever rights the test
  // runs with.
  setenv("NBX_SETTINGS", home.path("blocker/settings").c_str(), 1);
  std::string text = ScanTrap("10.1.2.3", "10.1.2.3", trapVbl("1.3.6.1.6.3.1.1.5.3", {}));
  // The failure ends the whole scan: ScanTrap catches it, writes the trace and returns no text,
  // although the trap itself was well formed.
  EXPECT_EQ(text, "");
  EXPECT_NE(log().find("RegCreateKey() failed"), std::string::npos);
  EXPECT_NE(log().find("Catched ScanTrap exception"), std::string::npos);
  EXPECT_EQ(syslog->count(0x80000066), 0);
  setenv("NBX_SETTINGS", settings.c_str(), 1);
  // A failed registration must not mark the source as registered. With the settings writable again
  // the same trap registers it and is reported.
  EXPECT_EQ(ScanTrap("10.1.2.3", "10.1.2.3", trapVbl("1.3.6.1.6.3.1.1.5.3", {})), "Link down");
  EXPECT_NE(syslog->waitFor(0x80000066), nullptr);
}

TEST_F(RelayTest, NoSyslogDaemonDropsEventsAndAFullSocketIsTheFullLog) {
  // The capture goes first, then the variable names a path where no socket was ever made.
  syslog.reset();
  setenv("NBX_SYSLOG", home.path("nobody.sock").c_str(), 1);
  // The text does not depend on the event being delivered: with no daemon the trap is still
  // decoded, and the next check shows that no error is traced for it.
  EXPECT_EQ(ScanTrap("10.1.2.3", "10.1.2.3", trapVbl("1.3.6.1.6.3.1.1.5.1", {})), "Cold start");
  EXPECT_EQ(log().find("ReportEvent() failed"), std::string::npos);

  // A daemon that reads nothing: its queue fills, and the events beyond are discarded.
  SyslogCapture stuck(home.path("stuck.sock"));
  bool full = false;
  // The size of a socket's queue depends on the system, so the loop sends until the trace appears;
  // 5000 is only a bound that lets the test fail and not run on. The long string fills the queue
  // in fewer rounds.
  for (int i = 0; i < 5000 && !full; ++i) {
    logevent(kEventSource, kCategoryRelay, 200, kEventSuccess, std::string(4000, 'x').c_str());
    full = log().find("Event Log file if full (event discarded)") != std::string::npos;
  }
  EXPECT_TRUE(full);
}

// The bytes of one event: the syslog head, then the event's fields.
TEST_F(RelayTest, AnEventsDatagramWordForWord) {
  // The identifier is always eight hexadecimal digits, the category is decimal, and an empty
  // string still appears as a pair of quotes.
  EXPECT_EQ(nbx::eventlog::FormatEvent("Veldmark Manager", kEventWarning, 3, 0xC8, {"a", ""}),
            "source=\"Veldmark Manager\" event=0x000000C8 type=warning category=3 strings=\"a\",\"\"");
  // With no strings the whole strings field is left out. The values here are the largest a 16-bit
  // category and a 32-bit identifier can hold.
  EXPECT_EQ(nbx::eventlog::FormatEvent("S", kEventSuccess, 65535, 0xFFFFFFFF, {}),
            "source=\"S\" event=0xFFFFFFFF type=success category=65535");
  // A bare socket takes the place of the capture here, so that the test sees the bytes themselves
  // and not what the capture parsed from them.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = home.path("raw.sock");
  // One byte more than the length copies the closing zero as well. The path has to fit sun_path,
  // which holds about a hundred characters.
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  setenv("NBX_SYSLOG", path.c_str(), 1);
  logevent(kEventSource, kCategorySpecific, 0x80000050, kEventWarning, "dev (10.1.2.3)", "SN");
  char buf[1024];
  // Blocks until the datagram arrives, and returns exactly one datagram, so the bytes below are
  // one whole event.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  // 28 is facility 3 (daemon) times 8 plus severity 4 (warning). The day is padded with a blank
  // and not a zero, hence the blank in its first position, and the brackets round the process
  // number are escaped for the regular expression.
  std::regex datagram("<28>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " +
                      std::string(program_invocation_short_name) + "\\[" + std::to_string(::getpid()) +
                      "\\]: source=\"Veldmark Manager\" event=0x80000050 type=warning category=3 "
                      "strings=\"dev \\(10\\.1\\.2\\.3\\)\",\"SN\"");
  EXPECT_TRUE(std::regex_match(std::string(buf, static_cast<std::size_t>(n)), datagram)) << std::string(buf, n);
}

// The source stays connected to the daemon; a daemon started again at the same path, or another
// path named, gets the next events, and one gone meanwhile loses only what it was sent.
TEST_F(RelayTest, EventsFollowASyslogDaemonThatStartsAgain) {
  logevent(kEventSource, kCategoryRelay, 200, kEventSuccess);
  ASSERT_NE(syslog->waitFor(200), nullptr);
  syslog.reset();
  // The path is named again while nothing listens there, so that event 201 meets an absent daemon
  // at the very place where the next one will start.
  setenv("NBX_SYSLOG", home.path("syslog.sock").c_str(), 1);
  logevent(kEventSource, kCategoryRelay, 201, kEventSuccess);  // no daemon: dropped
  syslog = std::make_unique<SyslogCapture>(home.path("syslog.sock"));
  logevent(kEventSource, kCategoryRelay, 202, kEventSuccess);
  EXPECT_NE(syslog->waitFor(202), nullptr);
  // Event 201 was sent while the socket was gone; it must not be kept and delivered late to the
  // new daemon.
  EXPECT_EQ(syslog->count(201), 0);
  syslog.reset();  // gone and back
  // Unlike the first restart, no event is sent in between, so the relay finds out about the lost
  // connection only while sending 203 and has to connect again for that same event.
  syslog = std::make_unique<SyslogCapture>(home.path("syslog.sock"));
  logevent(kEventSource, kCategoryRelay, 203, kEventSuccess);
  EXPECT_NE(syslog->waitFor(203), nullptr);
  SyslogCapture other(home.path("other.sock"));
  logevent(kEventSource, kCategoryRelay, 204, kEventSuccess);
  // The first daemon is still listening here, so a working connection must not keep the relay from
  // following a change of the path.
  EXPECT_NE(other.waitFor(204), nullptr);
  // None of these restarts counts as a failure worth a trace.
  EXPECT_EQ(log().find("ReportEvent() failed"), std::string::npos);
}

// ---- Device names --------------------------------------------------------------------------------

TEST_F(RelayTest, DeviceNamesFromTheDeviceList) {
  nbx::paths::makeDirs(home.home());
  // The stream is a temporary, closed at the end of this statement, so the whole list is on disk
  // before the first name is looked up.
  std::ofstream(home.path("home/VpnDevices"), std::ios::binary)
      << "10.1.2.30 Other\r\n"
      << "   \r\n"
      << "10.1.2.3   Paris-GW1  \r\n"
      << "10.1.2.3 Second\r\n"
      << "10.9.9.9\r\n"
      << "\t10.7.7.7\tTabbed Name\t\r\n"
      << std::string(130, 'y') << "\r\n"
      << "10.8.8.8 AfterLongLine\r\n";
  EXPECT_EQ(DeviceDisplayName("10.1.2.3"), "Paris-GW1 (10.1.2.3)");
  EXPECT_EQ(DeviceDisplayName("10.1.2.30"), "Other (10.1.2.30)");
  // A line with an address but no name counts as no name, so the address stands alone without
  // brackets.
  EXPECT_EQ(DeviceDisplayName("10.9.9.9"), "10.9.9.9");
  // Tabs separate and pad like blanks, while the blank inside the name is kept.
  EXPECT_EQ(DeviceDisplayName("10.7.7.7"), "Tabbed Name (10.7.7.7)");
  // The reverse of the check on the first address: one that is only the beginning of a listed
  // address finds nothing.
  EXPECT_EQ(DeviceDisplayName("10.1.2"), "10.1.2");
  EXPECT_EQ(DeviceDisplayName("10.8.8.8"), "10.8.8.8");  // a line over 127 characters ends the reading
  std::remove(home.path("home/VpnDevices").c_str());
  // The list is gone now and the name with it, so a change to the file takes effect without a
  // restart. A missing list is no error.
  EXPECT_EQ(DeviceDisplayName("10.1.2.3"), "10.1.2.3");
}

TEST_F(RelayTest, TraceLevelsAreOnUnlessTheLogKeyTurnsThemOff) {
  // Nothing has been set under the log's key yet, so this shows the levels used when the values
  // are absent.
  CSafeLog* l = TrapService().log.get();
  EXPECT_TRUE(l->m_bError && l->m_bWarning && l->m_bMajor && l->m_bMinor);
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, kTrapLogKey, "Minor", 0);
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, kTrapLogKey, "Warning", 0);
  // The levels are read when the log is opened, so new settings need a new opening.
  OpenTrapLog(home.path("nbxtrap.log"), home.path("nbxtrap.old.log"));
  // Fetched again because opening the log can put another object in the place of the one the old
  // pointer named.
  l = TrapService().log.get();
  EXPECT_TRUE(l->m_bError && l->m_bMajor);
  EXPECT_FALSE(l->m_bMinor || l->m_bWarning);
  struct stat st {};
  ASSERT_EQ(::stat(home.path("nbxtrap.log").c_str(), &st), 0);
  // The log holds what devices sent, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RelayLogNames, BuiltFromTheProgramsName) {
  std::string log, old;
  TrapLogNames("/opt/nbx/bin/nbxtrap", "/home/op/nbx", &log, &old);
  EXPECT_EQ(log, "/home/op/nbx/nbxtrap.log");
  EXPECT_EQ(old, "/home/op/nbx/nbxtrap.old.log");
  // An .exe ending is dropped before .log is added; otherwise the name would be nbxtrap.exe.log.
  TrapLogNames("/opt/nbx/bin/nbxtrap.exe", "/h", &log, &old);
  EXPECT_EQ(log, "/h/nbxtrap.log");
  EXPECT_EQ(old, "/h/nbxtrap.old.log");
}

// ---- The trap table ------------------------------------------------------------------------------

// The console's side as the console builds it: its single-instance mutex, the table's mutex and
// mapping, and a window whose handle the header holds.
class Console {
 public:
  // With withMapping false only the two mutexes exist, which looks to the relay like a console
  // that has not made its table yet. The table and window members then stay null, so entry() and
  // received() must not be used.
  explicit Console(bool withMapping = true) {
    // Owned from the start, as a running console would own it. The destructor has to run on the
    // same thread, since only the owner can release a mutex and only the creating thread can
    // destroy a window.
    single_ = CreateMutex(nullptr, TRUE, kConsoleMutex);
    mutex_ = CreateMutex(nullptr, FALSE, kTrapTableMutex);
    if (withMapping) {
      mapping_ = ipc::CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, ipc::PAGE_READWRITE, 0,
                                        static_cast<DWORD>(kTrapTableSize), kTrapTableMapping);
      table = static_cast<TrapTable*>(ipc::MapViewOfFile(mapping_, ipc::FILE_MAP_WRITE, 0, 0, 0));
      // The window belongs to the thread of the test, which has no message loop, so requests stay
      // in its queue until received() takes them.
      window = CreateMessageWindow([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
      // The table is cleared and the handle written under the table's mutex, the same one the
      // relay takes, so that a request never meets a half-built header.
      WaitForSingleObject(mutex_, INFINITE);
      std::memset(static_cast<void*>(table), 0, kTrapTableSize);
      table->header.window = hwndValue(window);
      ReleaseMutex(mutex_);
    }
  }
  // Undoes the constructor from the last step back: the view goes before its mapping, and the
  // owned mutex is released before it is closed, so that the next console of the process can start
  // afresh.
  ~Console() {
    if (window) DestroyWindow(window);
    if (table) ipc::UnmapViewOfFile(table);
    if (mapping_) CloseHandle(mapping_);
    CloseHandle(mutex_);
    ReleaseMutex(single_);
    CloseHandle(single_);
  }
  // The requests posted to the console's window so far.
  std::vector<MSG> received() {
    // Taking the messages out also empties the queue, so each call returns just what was posted
    // since the last one. The tests call it to start counting from nothing.
    std::vector<MSG> out;
    MSG m;
    while (PeekMessage(&m, window, 0, 0, PM_REMOVE)) out.push_back(m);
    return out;
  }
  // The index is not checked; it must be below 5000, the number of entries in the table.
  TrapTableEntry& entry(unsigned i) { return table->entries[i]; }

  TrapTable* table = nullptr;
  HWND window = nullptr;

 private:
  HANDLE single_ = nullptr, mutex_ = nullptr, mapping_ = nullptr;
};

TEST_F(RelayTest, ANewRequestTakesTheFirstFreeEntryAndIsPosted) {
  Console console;
  console.entry(0).status = kTrapStatusPending;  // a request in another entry
  console.entry(0).trap = 79;
  // The count has to agree with the entries set by hand, because the relay uses it to decide when
  // it has seen all the used ones.
  console.table->header.usedCount = 1;
  // Taken before the request, and the clock read again after it, so that the time in the entry can
  // be bounded without knowing it exactly.
  std::int64_t before = std::time(nullptr);
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "123456"));
  TrapTableEntry& e = console.entry(1);
  EXPECT_GE(e.time, before);
  EXPECT_LE(e.time, std::time(nullptr));
  EXPECT_EQ(e.trap, 80u);
  // The comparison covers all 16 bytes, so it also shows that the rest of the field is zero and
  // not left over from something else; the same goes for the 128 bytes of data.
  char address[16] = "10.1.2.3";
  EXPECT_EQ(std::memcmp(e.ipAddress, address, 16), 0);
  char data[128] = "123456";
  EXPECT_EQ(std::memcmp(e.data, data, 128), 0);
  EXPECT_EQ(e.status, kTrapStatusPending);
  EXPECT_EQ(e.rfu, 0u);
  EXPECT_EQ(e.reserved, 0u);
  EXPECT_EQ(console.table->header.usedCount, 2u);
  auto msgs = console.received();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].message, WM_USER_REGISTER_REQUEST);
  // The message tells the kind of request and wParam the index of the entry; the data itself
  // passes only through the shared table.
  EXPECT_EQ(msgs[0].wParam, 1u);
  EXPECT_EQ(msgs[0].lParam, 0);

  ASSERT_TRUE(ForwardTrapToNBX(79, "10.1.2.3", "123456"));  // the same text as a CIK request: a new entry
  msgs = console.received();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].message, WM_USER_CIK_REQUEST);
  EXPECT_EQ(msgs[0].wParam, 2u);
  EXPECT_EQ(console.table->header.usedCount, 3u);
  EXPECT_NE(log().find("ForwardMsgCIKREGToNBX() : NBXNotifyMsg() OK : "), std::string::npos);
}

TEST_F(RelayTest, ARepeatedRequestReusesItsEntryByState) {
  Console console;
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "123456"));
  console.received();

  // Pending: time refreshed, posted again with the same index, count unchanged.
  console.entry(0).time = 5;
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "123456"));
  EXPECT_GT(console.entry(0).time, 5);
  auto msgs = console.received();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].wParam, 0u);
  EXPECT_EQ(console.table->header.usedCount, 1u);

  // Processing: nothing posted, reported as success.
  console.entry(0).status = kTrapStatusProcessing;
  EXPECT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "123456"));
  // A request the console is already working on must not reach it a second time; the sender still
  // gets success, as nothing is left to do.
  EXPECT_TRUE(console.received().empty());
  EXPECT_EQ(console.entry(0).status, kTrapStatusProcessing);

  // Frozen anomaly: time kept, posted again, still frozen for the console to decide.
  console.entry(0).status = kTrapStatusFrozen | kTrapStatusAnomaly;
  console.entry(0).time = 7;
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "123456"));
  EXPECT_EQ(console.entry(0).time, 7);
  EXPECT_EQ(console.entry(0).status, kTrapStatusFrozen | kTrapStatusAnomaly);
  EXPECT_EQ(console.received().size(), 1u);

  // Another text, and the console's own zero-padded entry of the same device: new entries.
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "1234567"));
  // The first entry's text "123456" is the beginning of this one, so whole texts are compared and
  // not prefixes.
  EXPECT_EQ(console.entry(1).data, std::string("1234567"));
  // Entry 0 is overwritten in place as one of the console's own, marked by rfu 1. The count stays
  // at 2, since the entry was in use before and still is.
  console.entry(0) = TrapTableEntry{};
  std::strcpy(console.entry(0).ipAddress, "010.001.002.003");
  std::strcpy(console.entry(0).data, "555");
  console.entry(0).trap = 80;
  console.entry(0).status = kTrapStatusPending;
  console.entry(0).rfu = 1;
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "555"));
  EXPECT_EQ(console.entry(2).data, std::string("555"));
  EXPECT_EQ(console.table->header.usedCount, 3u);
  EXPECT_EQ(console.entry(2).rfu, 0u);
}

// The relay remembers where each request went; what the console did to the table since wins.
TEST_F(RelayTest, ARepeatedRequestFollowsWhatTheConsoleDidToItsEntry) {
  Console console;
  // Writes an entry as the console would: cleared first so that nothing of an earlier request
  // remains, then counted in the header.
  auto place = [&](unsigned i, std::uint32_t kind, const char* address, const char* data) {
    TrapTableEntry& e = console.entry(i);
    e = TrapTableEntry{};
    e.trap = kind;
    std::strcpy(e.ipAddress, address);
    std::strcpy(e.data, data);
    e.status = kTrapStatusPending;
    e.rfu = 1;
    ++console.table->header.usedCount;
  };
  // Freeing is clearing the entry and lowering the count; the two belong together, or the relay's
  // walk would stop at the wrong place.
  auto release = [&](unsigned i) {
    console.entry(i) = TrapTableEntry{};
    --console.table->header.usedCount;
  };
  // Gives the index that was posted, -1 when the relay refused the request, and -2 when anything
  // but one message arrived, so a single comparison checks all three. The fixed address has the
  // full three digits in each part.
  auto forward = [&](const char* data) -> long {
    if (!ForwardTrapToNBX(80, "100.101.102.103", data)) return -1;
    auto msgs = console.received();
    return msgs.size() == 1 ? static_cast<long>(msgs[0].wParam) : -2;
  };
  ASSERT_EQ(forward("K"), 0);
  place(1, 80, "100.101.102.103", "K2");  // the console's own request, before the relay saw it
  EXPECT_EQ(forward("K2"), 1);
  EXPECT_EQ(console.table->header.usedCount, 2u);

  // Entry 0 freed and given to another request: K gets the first free entry.
  release(0);
  place(0, 80, "100.101.102.103", "L");
  // Entry 0 now holds L and entry 1 holds K2, so the remembered place of K is of no use and entry
  // 2 is the first free one. The count went from 2 to 1, back to 2, and is now 3.
  EXPECT_EQ(forward("K"), 2);
  EXPECT_EQ(std::string(console.entry(0).data), "L");
  EXPECT_EQ(console.table->header.usedCount, 3u);
  EXPECT_EQ(forward("L"), 0);

  // Freed: taken again at the first free entry, which is that one.
  release(2);
  EXPECT_EQ(forward("K"), 2);
  EXPECT_EQ(console.table->header.usedCount, 3u);

  // Moved by the console to another entry: that one is used, no second one is made.
  release(2);
  place(4000, 80, "100.101.102.103", "K");
  // Entry 2 is free and comes first, but the relay must look for an existing K in the rest of the
  // table before it takes a free entry; otherwise the console would hold the request twice.
  EXPECT_EQ(forward("K"), 4000);
  EXPECT_EQ(console.table->header.usedCount, 3u);
  EXPECT_EQ(console.entry(2).status, kTrapStatusFree);

  // The same entry as a CIK request, or the table cleared whole: not the hinted request.
  console.entry(4000).trap = 79;
  // Address and text still match at 4000, but the kind differs, so K is a new request again and
  // takes entry 2.
  EXPECT_EQ(forward("K"), 2);
  // Only the entries are cleared, not the header, so the window's handle stays and requests can
  // still be posted.
  std::memset(static_cast<void*>(console.table->entries), 0, sizeof console.table->entries);
  console.table->header.usedCount = 0;
  // The remembered places were 1 for K2 and 2 for K. Both are empty now, and the requests go to 0
  // and 1 in the order they come, not back to where they were.
  EXPECT_EQ(forward("K2"), 0);
  EXPECT_EQ(forward("K"), 1);
  EXPECT_EQ(console.table->header.usedCount, 2u);
}

TEST_F(RelayTest, BadRequestsLeaveTheTableAlone) {
  Console console;
  // A copy of the whole table, header included, so that a single stray byte written by a refused
  // request is noticed.
  std::vector<char> before(reinterpret_cast<char*>(console.table),
                           reinterpret_cast<char*>(console.table) + kTrapTableSize);
  auto unchanged = [&] { return std::memcmp(before.data(), console.table, kTrapTableSize) == 0; };

  // 16 characters leave no room for the closing zero in the 16-byte field; 15 is the longest
  // address that fits, as the last part of this test shows.
  EXPECT_FALSE(ForwardTrapToNBX(80, "100.100.100.1000", "1"));
  EXPECT_NE(log().find("Invalid source IP address length - address 100.100.100.1000 length : 16"), std::string::npos);
  // The same limit for the text: 127 characters and a zero fill its 128 bytes.
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", std::string(128, 's')));
  // A zero inside the text would cut it to "12" in the table and make it look like another
  // device's number, so it is refused and not shortened.
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", std::string("12\0" "34", 5)));
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(ForwardTrapToNBX(23, "10.1.2.3", "x"));  // not a request: nothing to do
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(console.received().empty());

  // Both fields at their longest: 15 and 127 characters are accepted and come back whole.
  ASSERT_TRUE(ForwardTrapToNBX(80, "255.255.255.255", std::string(127, 's')));
  EXPECT_EQ(std::string(console.entry(0).data), std::string(127, 's'));
  EXPECT_EQ(std::string(console.entry(0).ipAddress), "255.255.255.255");
}

TEST_F(RelayTest, AFullTableRefusesANewRequestAndStillServesAKnownOne) {
  Console console;
  // Gives each entry its own address, so that the index can be told from it: i / 256 and i % 256
  // are its last two parts.
  for (unsigned i = 0; i < 5000; ++i) {
    TrapTableEntry& e = console.entry(i);
    e.trap = 80;
    e.status = kTrapStatusPending;
    std::snprintf(e.ipAddress, sizeof e.ipAddress, "10.0.%u.%u", i / 256, i % 256);
    std::strcpy(e.data, "S");
  }
  console.table->header.usedCount = 5000;
  std::vector<char> before(reinterpret_cast<char*>(console.table),
                           reinterpret_cast<char*>(console.table) + kTrapTableSize);
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "S"));
  EXPECT_EQ(std::memcmp(before.data(), console.table, kTrapTableSize), 0);
  EXPECT_TRUE(console.received().empty());
  EXPECT_NE(log().find("Not Found Table entry - trap : 80 device : 10.1.2.3 serial number : S"), std::string::npos);
  EXPECT_NE(log().find("ForwardMsgCIKREGToNBX() : Invalid trap table entry"), std::string::npos);

  // 4999 / 256 is 19 and 4999 % 256 is 135. The request is found in the last entry and posted
  // again, although the table has no free entry.
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.0.19.135", "S"));  // entry 4999
  auto msgs = console.received();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].wParam, 4999u);

  // A free entry after the point where the count of used entries is reached is still found.
  console.entry(4999) = TrapTableEntry{};
  console.table->header.usedCount = 4999;
  console.entry(10) = TrapTableEntry{};  // count now one too high: the walk goes to the end
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "T"));
  // The first free entry wins again: 10 comes before 4999, which is free as well.
  EXPECT_EQ(console.received()[0].wParam, 10u);
}

TEST_F(RelayTest, AGoneConsoleWindowClearsTheTableAnotherPostingFailureOnlyTheEntry) {
  Console console;
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  console.received();

  // The queue of the console's thread is full: only the new entry goes.
  for (std::size_t i = 0; i < kQueueLimit; ++i) PostMessage(console.window, WM_NULL, 0, 0);
  // The post fails because of the full queue, so the entry just made is taken back and the count
  // returns to 1; the request made before keeps its entry.
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.4", "2"));
  EXPECT_EQ(console.entry(1).status, 0u);
  EXPECT_EQ(console.table->header.usedCount, 1u);
  EXPECT_EQ(console.entry(0).status, kTrapStatusPending);
  // Removes the fillers, so that the next failure comes from the missing window and not from the
  // queue.
  console.received();

  // The window is gone: the whole table, header included, is cleared.
  HWND gone = CreateMessageWindow([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  console.table->header.window = hwndValue(gone);
  // The header now holds a handle that was valid once and no longer names a window, as after a
  // console that ended without clearing its table.
  DestroyWindow(gone);
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.5", "3"));
  std::vector<char> zero(kTrapTableSize, 0);
  // Clearing the header removes the dead handle too, so later requests find no window and do not
  // try to post to it again.
  EXPECT_EQ(std::memcmp(zero.data(), console.table, kTrapTableSize), 0);
  EXPECT_NE(log().find("NBXNotifyMsg() failed ERROR_INVALID_WINDOW_HANDLE"), std::string::npos);
}

TEST_F(RelayTest, NoConsoleWindowYetKeepsTheRequestPendingWithoutPosting) {
  Console console;
  console.table->header.window = 0;
  // The result is false although the entry was made: true would mean that the console has been
  // told.
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  EXPECT_EQ(console.entry(0).status, kTrapStatusPending);
  EXPECT_EQ(console.table->header.usedCount, 1u);
  // Posting to a null window puts the message in the queue of the calling thread, which is what
  // would happen if the relay did not check the handle first. That is why the queue is read here
  // without a window.
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));  // nothing landed in this thread's queue
}

// The relay keeps its view of the table between requests; a console that starts again gets the
// next request in the table it made, at its new window.
TEST_F(RelayTest, ARestartedConsoleGetsTheNextRequestInItsNewTable) {
  {
    Console first;
    ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
    EXPECT_EQ(first.received().size(), 1u);
  }
  // The relay has to see that the console is gone even though it still holds a view of the old
  // table, into which it could write without any error.
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));  // no console: nothing written
  {
    Console second;
    ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.4", "2"));
    EXPECT_EQ(second.received().size(), 1u);
    // The new table starts empty, so the request lands in entry 0; what was remembered about the
    // first console's table plays no part.
    EXPECT_EQ(std::string(second.entry(0).data), "2");
    EXPECT_EQ(second.table->header.usedCount, 1u);
  }
  Console third;  // started while the relay still held the view of the second one
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.5", "3"));
  EXPECT_EQ(third.received().size(), 1u);
  EXPECT_EQ(std::string(third.entry(0).data), "3");
}

TEST_F(RelayTest, WithoutTheConsoleNothingOutlivesTheCheck) {
  // The relay looks for the console by asking for its single-instance mutex: if the name did not
  // exist before, there is no console, and the trace says so.
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  EXPECT_NE(log().find("ShareMemoryMapping() : erc != ERROR_ALREADY_EXISTS"), std::string::npos);
  HANDLE h = CreateMutex(nullptr, FALSE, kConsoleMutex);
  // No error means that this call created the mutex, so the relay has closed the one it made for
  // its check. A leftover handle would make a starting console believe that another one is
  // running.
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(h);

  // The console's mutex without its table: the mapping made for the test is closed again.
  {
    Console console(false);
    EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
    EXPECT_NE(log().find("NBX application not present"), std::string::npos);
    // Asking for the mapping by name without creating it shows whether anyone still holds it. If
    // the relay had kept it, a console that starts later would find a table it did not make.
    EXPECT_EQ(ipc::OpenFileMapping(ipc::FILE_MAP_READ, FALSE, kTrapTableMapping), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  h = CreateMutex(nullptr, FALSE, kConsoleMutex);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(h);
}

TEST_F(RelayTest, AMappingOfAnotherSizeIsNotWrittenInto) {
  // The console is played by hand here, as the Console class would make a mapping of the right
  // size.
  HANDLE single = CreateMutex(nullptr, TRUE, kConsoleMutex);
  // 5000 entries need far more than 4096 bytes, so writing as if this were the table would run
  // past its end.
  HANDLE small = ipc::CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, ipc::PAGE_READWRITE, 0, 4096, kTrapTableMapping);
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  EXPECT_NE(log().find("ShareMemoryMapping() : Cannot map view of file "), std::string::npos);
  auto* view = static_cast<unsigned char*>(ipc::MapViewOfFile(small, ipc::FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::vector<unsigned char> zero(4096, 0);
  // A new mapping starts as zeros, so zeros all through mean that nothing was written, not even in
  // the part that would have fitted.
  EXPECT_EQ(std::memcmp(view, zero.data(), 4096), 0);
  ipc::UnmapViewOfFile(view);
  CloseHandle(small);
  ReleaseMutex(single);
  CloseHandle(single);
  // The table's mutex was given back: another thread takes it at once.
  std::thread([] {
    // The check needs another thread because a mutex can be taken again by the thread that owns
    // it, so here the test would get it even if the relay had not given it back. The timeout of 0
    // makes a held mutex fail at once.
    HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, kTrapTableMutex);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ReleaseMutex(h);
    CloseHandle(h);
  }).join();
}

TEST_F(RelayTest, ATableHeldTooLongDropsTheRequestAndTheNextOneGoesThrough) {
  Console console;
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  // The mutex is held by a second thread, since only another owner makes the relay wait. The flags
  // held and done order the two threads: the request starts after the mutex is taken, and the
  // mutex is released after the request has failed.
  std::thread holder([&] {
    HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, kTrapTableMutex);
    WaitForSingleObject(h, INFINITE);
    std::unique_lock lk(m);
    held = true;
    cv.notify_all();
    // Waiting gives up m but not the table's mutex, so the test can set done while the table stays
    // locked.
    cv.wait(lk, [&] { return done; });
    ReleaseMutex(h);
    CloseHandle(h);
  });
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return held; });
  }
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  {
    std::lock_guard lk(m);
    done = true;
    cv.notify_all();
  }
  // After the join the mutex is surely released, so the last request cannot run into the same
  // timeout.
  holder.join();
  EXPECT_NE(log().find("ShareMemoryMapping() : WaitForSingleObject() wait timeout "), std::string::npos);
  EXPECT_EQ(console.table->header.usedCount, 0u);
  EXPECT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
}

TEST_F(RelayTest, AnAbandonedTableMutexEndsForwardingForTheRun) {
  Console console;
  std::thread([] {
    HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, kTrapTableMutex);
    // A thread that ends while it owns a mutex leaves it abandoned: the next wait gets it, but
    // with a result that says the table may be half changed.
    WaitForSingleObject(h, INFINITE);  // and ends holding it
  }).join();
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  EXPECT_NE(log().find("WAIT_ABANDONED"), std::string::npos);
  // The relay gives up its handle for good, so the second request fails on the missing mutex with
  // another trace, before it looks at the table.
  EXPECT_EQ(TrapService().mutex, nullptr);
  EXPECT_FALSE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  EXPECT_NE(log().find("ShareMemoryMapping() : old mutex error "), std::string::npos);
  EXPECT_EQ(console.table->header.usedCount, 0u);
}

TEST_F(RelayTest, FreeEntryChecksItsIndex) {
  Console console;
  ASSERT_TRUE(ForwardTrapToNBX(80, "10.1.2.3", "1"));
  // On success the table stays mapped and its mutex held, which is the state FreeEntry works in.
  // The end of this test therefore has to do what ForwardTrapToNBX otherwise does itself.
  ASSERT_TRUE(ShareMemoryMapping());
  // Valid indexes run from 0 to 4999, so 5000 is the first one outside.
  EXPECT_FALSE(FreeEntry(5000));
  EXPECT_NE(log().find("FreeEntry() : Invalid shared memory entry 5000"), std::string::npos);
  EXPECT_TRUE(FreeEntry(0));
  std::vector<char> zero(sizeof(TrapTableEntry), 0);
  EXPECT_EQ(std::memcmp(zero.data(), &console.entry(0), sizeof(TrapTableEntry)), 0);
  EXPECT_EQ(console.table->header.usedCount, 0u);
  // Takes back what ShareMemoryMapping() set up: the view first, then the mapping, and the mutex
  // last, when nothing uses the table any more. The pointers are set to null so that TearDown does
  // not let go of the same objects again.
  TrapServiceState& g = TrapService();
  ipc::UnmapViewOfFile(g.table);
  g.table = nullptr;
  CloseHandle(g.mapping);
  g.mapping = nullptr;
  ReleaseMutex(g.mutex);
}

// ---- The window and its message loop -------------------------------------------------------------

class RelayLoopTest : public RelayTest {
 protected:
  // Runs the relay's window and loop on a thread of its own, receiving traps on `port`.
  void start(int port) {
    // Written before the thread starts, because the relay reads its port from the settings when it
    // begins to receive.
    nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapPort",
                            static_cast<std::uint32_t>(port));
    loop = std::thread([] { RunService(); });
    // Event 200 says that the service has started; only after it may the window be read from the
    // shared state, which the other thread fills.
    ASSERT_NE(syslog->waitFor(200), nullptr);
    hwnd = TrapService().window->GetHwnd();
  }
  void stop() {
    // A test may stop the loop itself to check the closing records, and TearDown then calls this
    // again; a thread already joined is not joinable, so the second call does nothing.
    if (!loop.joinable()) return;
    PostMessage(hwnd, WM_USER_STOP, 0, 0);
    loop.join();
    // The objects of the relay's thread are freed only after the join, when it can no longer use
    // them: the session first, then the SNMP startup it was opened under, and last the poster.
    TrapServiceState& g = TrapService();
    g.session.reset();
    g.snmpStartup.reset();
    snmp::setPoster(nullptr);
  }
  void TearDown() override {
    // The loop must end first, as the base class frees the log, the mutex and the syslog capture
    // that the loop's thread still uses.
    stop();
    RelayTest::TearDown();
  }
  bool logHas(const std::string& text) {
    // The records are written by another thread, so the log is read again until the text appears
    // or the wait gives up.
    return nbx::test::waitFor([&] { return log().find(text) != std::string::npos; });
  }
  std::thread loop;
  HWND hwnd = nullptr;
};

TEST_F(RelayLoopTest, EnableDisableStopAndTrapsOnTheWindow) {
  int port = nbx::test::freeUdpPort();
  start(port);
  EXPECT_TRUE(logHas("Service started"));
  EXPECT_EQ(FindWindow(kTrapServiceClass, kTrapServiceWindow), hwnd);
  EXPECT_FALSE(IsWindowVisible(hwnd));

  // Sends a real version 1 trap with the snmptrap tool: generic type 6 means enterprise-specific,
  // then come the specific number, an uptime of 0 and one string binding. The empty -M and -m keep
  // it from loading MIB files, so only numeric names are used.
  auto trap = [&](const std::string& specific, const std::string& serial) {
    return nbx::test::run({"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "",
                           "127.0.0.1:" + std::to_string(port), "1.3.6.1.4.1.61234", "127.0.0.1", "6", specific, "0",
                           kDev, "s", serial});
  };
  ASSERT_EQ(trap("80", "777").exitCode, 0);
  EXPECT_NE(syslog->waitFor(0x80000050), nullptr);
  EXPECT_TRUE(logHas("Trap message : from 127.0.0.1: Register request \"777\""));

  PostMessage(hwnd, WM_USER_ENABLE_TRAP, 0, 0);
  EXPECT_TRUE(logHas("Receiving SNMP traps already enabled"));
  PostMessage(hwnd, WM_USER_DISABLE_TRAP, 0, 0);
  // The first message turns reception off; the second one finds it off and produces the record
  // waited for next.
  PostMessage(hwnd, WM_USER_DISABLE_TRAP, 0, 0);
  EXPECT_TRUE(logHas("Receiving SNMP traps already disabled"));
  // A notification without a session is a bad use, reported and survived.
  PostMessage(hwnd, WM_USER_SNMPTRAP, 0, 0);
  const Event* e = syslog->waitFor(0xC00000CA);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->category, 1u);
  ASSERT_EQ(e->strings.size(), 1u);
  // The error's own text is the only string of the event, and the messages after it are still
  // answered, so the loop outlived the failure.
  EXPECT_NE(e->strings[0].find("FailMistake"), std::string::npos);
  EXPECT_TRUE(logHas("Bad use"));
  PostMessage(hwnd, WM_USER_ENABLE_TRAP, 0, 0);
  EXPECT_TRUE(logHas("Window message WM_USER_ENABLE_TRAP"));
  ASSERT_EQ(trap("79", "888").exitCode, 0);
  EXPECT_NE(syslog->waitFor(0x8000004F), nullptr);

  // Stopped here and not in TearDown, so that the closing event and records can be checked.
  stop();
  EXPECT_NE(syslog->waitFor(201), nullptr);
  // The loop's thread has been joined, so the log is complete and can be read once without
  // waiting.
  std::string text = log();
  EXPECT_NE(text.find("Delete window NbxTrapServiceWindow"), std::string::npos);
  EXPECT_NE(text.find("Delete window class NbxTrapServiceClass"), std::string::npos);
  EXPECT_NE(text.find("Service stopped"), std::string::npos);
}

// A trap's records, from the window message to the dump of the datagram, come whole and in order.
TEST_F(RelayLoopTest, ATrapsRecordsAndItsDump) {
  int port = nbx::test::freeUdpPort();
  start(port);
  // Four bindings of different syntaxes. With the uptime and the trap identifier they make 6,
  // which is neither the text form nor the counters form, so the decoder refuses the trap and the
  // datagram is dumped.
  auto sent = nbx::test::run({"snmptrap", "-v", "1", "-c", "secret-community", "-M", "", "-m", "",
                              "127.0.0.1:" + std::to_string(port), "1.3.6.1.4.1.61234", "127.0.0.1", "6", "80", "0",
                              kDev, "s", "77789", kDev, "a", "10.200.3.4", kDev, "i", "-5", kDev, "x", "00FF10"});
  ASSERT_EQ(sent.exitCode, 0) << sent.out;
  // These digits come from the sixth binding, near the end of the dump, so the records before it
  // have been written when they appear.
  ASSERT_TRUE(logHas("ff10"));
  std::string text = log();
  std::size_t first = text.find(") : Window message WM_USER_SNMPTRAP");
  ASSERT_NE(first, std::string::npos);
  // The trap was sent as version 1 but is dumped in its version 2 form: type 167 is 0xA7, and the
  // uptime, the trap identifier and the enterprise raise four bindings to 7. Octets are shown in
  // hexadecimal in groups of four, so "77789" becomes 37373738 39. The closing $ allows no further
  // record after the dump.
  std::regex records(
      "\\) : Window message WM_USER_SNMPTRAP\n"
      "[0-9/: ]+ -WARNING servicescan\\.cpp\\([0-9]+\\) : Specific Trap not in expected format\n"
      "[0-9/: ]+ -WARNING service\\.cpp\\([0-9]+\\) : Trap message when error : from 127\\.0\\.0\\.1: \\n"
      "Source: 127\\.0\\.0\\.1:[0-9]+\\n"
      "PDU type: 167 Request id: -?[0-9]+ Error status: 0 Error index: 0 Bindings: 7\\n"
      "  1: 1\\.3\\.6\\.1\\.2\\.1\\.1\\.3\\.0 = TimeTicks 0\\n"
      "  2: 1\\.3\\.6\\.1\\.6\\.3\\.1\\.1\\.4\\.1\\.0 = OBJECT IDENTIFIER 1\\.3\\.6\\.1\\.4\\.1\\.61234\\.0\\.80\\n"
      "  3: 1\\.3\\.6\\.1\\.4\\.1\\.61234\\.1\\.1\\.0 = OCTET STRING 37373738 39\\n"
      "  4: 1\\.3\\.6\\.1\\.4\\.1\\.61234\\.1\\.1\\.0 = IpAddress 10\\.200\\.3\\.4\\n"
      "  5: 1\\.3\\.6\\.1\\.4\\.1\\.61234\\.1\\.1\\.0 = INTEGER -5\\n"
      "  6: 1\\.3\\.6\\.1\\.4\\.1\\.61234\\.1\\.1\\.0 = OCTET STRING 00ff10\\n"
      "  7: 1\\.3\\.6\\.1\\.6\\.3\\.1\\.1\\.4\\.3\\.0 = OBJECT IDENTIFIER 1\\.3\\.6\\.1\\.4\\.1\\.61234\\n$");
  EXPECT_TRUE(std::regex_search(text.substr(first), records)) << text.substr(first);
  // The community string works as a password in SNMP version 1, so it must not reach the log, not
  // even in the dump of a refused trap.
  EXPECT_EQ(text.find("secret-community"), std::string::npos);
}

TEST_F(RelayLoopTest, ATrapPortThatCannotBeBoundLeavesTheRelayRunningWithoutReception) {
  int port = nbx::test::freeUdpPort();
  // Takes the port on all addresses before the relay starts, so that the relay's own bind has to
  // fail.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapPort",
                          static_cast<std::uint32_t>(port));
  loop = std::thread([] { RunService(); });
  const Event* e = syslog->waitFor(0xC00000CB);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, "error");
  EXPECT_TRUE(e->strings.empty());
  // The error event does not end the start: the service still reports itself as running, with its
  // window ready for the message that enables reception.
  ASSERT_NE(syslog->waitFor(200), nullptr);
  EXPECT_TRUE(logHas("SnmpRegister() failed"));
  hwnd = TrapService().window->GetHwnd();
  ::close(fd);
  PostMessage(hwnd, WM_USER_ENABLE_TRAP, 0, 0);  // the port is free again
  EXPECT_TRUE(logHas("Window message WM_USER_ENABLE_TRAP"));
  // Generic type 2 is link down, reported as 100 + 2, which is 0x66. Its arrival shows that
  // enabling reception again really bound the port.
  auto sent = nbx::test::run({"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "",
                              "127.0.0.1:" + std::to_string(port), "1.3.6.1.4.1.61234", "127.0.0.1", "2", "0", "0"});
  ASSERT_EQ(sent.exitCode, 0) << sent.out;
  EXPECT_NE(syslog->waitFor(0x80000066), nullptr);
}

}  // namespace
