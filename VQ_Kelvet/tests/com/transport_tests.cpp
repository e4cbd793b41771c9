// The trap relay program's transport classes, linked on their own (KelvetTransport), against
// net-snmp's snmptrap and the simulated devices' trap sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <sstream>

#include "kelvet/comwindow.h"
#include "kelvet/display.h"
#include "kelvet/log.h"
#include "kelvet/report.h"
#include "kelvet/snmptransport.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"

using namespace nbx;

namespace {
// Every message the window procedure is given leaves its number here. The list is cleared before
// each trap, so a 1144 found later belongs to the current case.
std::vector<unsigned> g_seen;
win::LRESULT trapProc(win::HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) {
  g_seen.push_back(m);
  return win::DefWindowProc(h, m, wp, lp);
}
}  // namespace

TEST(TransportTest, SessionRegisteredForTrapsReceivesTheV2Form) {
  test::TempHome home;
  CSafeLog log(home.path("t.log"), home.path("t.old.log"), 0xA00000, "SOFTWARE\\Corvane\\Veldmark Trap Service\\Log");
  log.m_bMinor = 1;
  Log_SetTarget(&log);
  int port = test::freeUdpPort();
  const char* key = "SOFTWARE\\Corvane\\Veldmark Trap Service\\SNMP";
  registry::setDword(registry::Root::CurrentUser, key, "TrapPort", static_cast<std::uint32_t>(port));
  registry::setString(registry::Root::CurrentUser, key, "TrapAddress", "127.0.0.1");
  // Port and address must be in the registry by now, since this call is handed nothing but the key
  // path. It also comes before the session is opened.
  SnmpTrapEndpointFromSettings(key);
  {
    CSnmpStartup startup;
    EXPECT_EQ(snmp::getTranslateMode(), snmp::kUntranslatedV1);
    EXPECT_EQ(snmp::getRetransmitMode(), snmp::kRetransmitOn);
    CComWindowClass cls("NbxTrapServiceClass", trapProc);
    CComWindow window("NbxTrapServiceWindow", cls);
    EXPECT_EQ(win::FindWindow(nullptr, "NbxTrapServiceWindow"), window.GetHwnd());
    // 1144 is the message number handed to the session, and the wait loop below looks for that
    // same number in g_seen.
    CSnmpSession session(win::hwndValue(window), 1144, true);
    struct Case {
      std::vector<std::string> argv;
      std::string trapOid, text;
    };
    std::string to = "127.0.0.1:" + std::to_string(port);
    std::vector<Case> cases = {
        {{"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "", to, "1.3.6.1.4.1.61234", "127.0.0.1", "6", "79",
          "55", "1.3.6.1.4.1.61234.1.1.0", "s", "SN-79"},
         "1.3.6.1.4.1.61234.0.79", "SN-79"},
        {{"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "", to, "1.3.6.1.4.1.61234", "127.0.0.1", "6", "80",
          "55", "1.3.6.1.4.1.61234.1.1.0", "s", "123456"},
         "1.3.6.1.4.1.61234.0.80", "123456"},
        {{test::buildDir() + "/sim/nbxsim", "trap", "127.0.0.3", to, "80", "SN-SIM"}, "1.3.6.1.4.1.61234.0.80",
         "SN-SIM"},
    };
    for (const auto& c : cases) {
      g_seen.clear();
      auto res = test::run(c.argv);
      ASSERT_EQ(res.exitCode, 0) << res.out;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Messages posted to the window reach trapProc through DispatchMessage, so the test has to
      // pump the queue itself. Running out of the ten seconds is no failure here; the Receive
      // assertion after the loop then decides.
      while (std::find(g_seen.begin(), g_seen.end(), 1144u) == g_seen.end() && std::chrono::steady_clock::now() < end) {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      CSnmpMessage m(session);
      ASSERT_TRUE(m.Receive());
      // 167 is 0xA7, the tag of an SNMPv2 trap PDU. The v1 traps sent by snmptrap must therefore
      // arrive converted.
      EXPECT_EQ(m.Pdu().Type(), 167);
      const CSnmpVbl& vbl = m.Pdu().Vbl();
      ASSERT_EQ(vbl.Count(), 4);
      // Bindings count from 1. Binding 2 is snmpTrapOID.0, whose value for a v1 trap is the
      // enterprise, a zero and the specific number: 1.3.6.1.4.1.61234 with 79 gives
      // 1.3.6.1.4.1.61234.0.79. Binding 3 is the text, 4 the enterprise, and 5 lies past the count
      // and throws.
      EXPECT_EQ(snmp::oidToStr(vbl.Oid(2)), "1.3.6.1.6.3.1.1.4.1.0");
      EXPECT_EQ(snmp::oidToStr(vbl.OidValue(2)), c.trapOid);
      CBuffer t = vbl.Octets(3);
      EXPECT_EQ(std::string(static_cast<const char*>(t), t.Size()), c.text);
      EXPECT_EQ(snmp::oidToStr(vbl.OidValue(4)), "1.3.6.1.4.1.61234");
      EXPECT_THROW(vbl.Integer(3), CExceptionPack);
      EXPECT_THROW(vbl.Oid(5), CExceptionPack);
      std::ostringstream dump;
      m.RawDisplay(dump);
      EXPECT_NE(dump.str().find("PDU type: 167"), std::string::npos);
      EXPECT_EQ(m.GetSourceAddress(), c.argv[0] == "snmptrap" ? "127.0.0.1" : "127.0.0.3");
      // One trap yields one message, so a second Receive on the same object must find nothing.
      EXPECT_FALSE(m.Receive());
    }
  }
  // The log is a local of this test, so the global target has to be dropped before it is
  // destroyed. The inner block has already closed the session and window, which could still log
  // until then.
  Log_SetTarget(nullptr);
}
