// The update run against simulated devices on loopback, with the keys on a software token.
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <thread>

#include "update_run.h"
#include "model/classlist.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/xelobject.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "quendaltask/tasks.h"
#include "sending/builder.h"
#include "src/common.h"

namespace win = nbx::win;
using namespace sendtest;

namespace {

// Folds four bytes in from the highest index down, so the least significant byte comes first: 02
// 00 00 7f gives 0x7F000002. The access through at() throws when the record is too short, so a
// truncated object ends the test instead of giving a wrong number.
std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

CVpnClass* Class(std::uint32_t address, std::uint32_t wildcard, std::uint16_t action, char side) {
  auto* c = new CVpnClass;
  c->address = address;
  c->inverseMask = wildcard;
  c->security = action;
  c->side = side;
  return c;
}

// Keeps order and duplicates, so comparing the result checks the sending sequence as well as the
// repeated class rows.
std::vector<std::string> Oids(const std::vector<Received>& list) {
  std::vector<std::string> r;
  for (const auto& o : list) r.push_back(o.oid);
  return r;
}

}  // namespace

// Runs three devices at once to show that the reported version picks the set and layout of the
// objects: 04.02.10 gets packed tables, 3.4.5 the short older forms, and 00.00.00 the forms of
// 04.04.09. Objects are checked by position, so a change in the sending order shifts the indexes
// used further down.
TEST_F(UpdateRun, UpdateAllSendsEachDeviceItsWholeConfigurationByVersion) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("zeph-a", "127.0.0.2", ModelZeph3);
  AddDevice("zeph-b", "127.0.0.3", ModelZeph);
  AddDevice("zeph-c", "127.0.0.4", ModelZeph3);
  a->m_xPolicy = "Forward";
  a->m_uPolicy = "Drop";
  a->m_sPolicy = "Verify";
  a->m_compression = 1;
  CVpnClassList& list = doc->GetClassList();
  // The actions 1, 0 and 3 come out in byte 114 of the records as 1, 2 and 3, and in byte 112 as
  // 1, 0 and 2. The checks on fwd, drop and cipher below rely on this order of adding.
  list.Add(a, Class(0x0A000000, 0x000000FF, 1, 'A'));  // forward
  list.Add(a, Class(0x0B000001, 0, 0, 'B'));           // drop
  list.Add(a, Class(0, 0xFFFFFFFF, 3, '2'));           // cipher
  StartSim({{"127.0.0.2", "04.02.10"}, {"127.0.0.3", "3.4.5"}, {"127.0.0.4", "00.00.00"}});
  // A configuration spans several PDUs; the device takes them as one, in order.
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, nbx::kAppSnmpKey, "PDULimitation", 1000);
  RunAll();

  for (const char* n : {"zeph-a", "zeph-b", "zeph-c"}) EXPECT_EQ(RowState(n), kTaskStateCompleted) << n;
  EXPECT_EQ(SucceededDevices.size(), 3u);
  EXPECT_TRUE(FailedDevices.empty());
  EXPECT_EQ(a->GetSoftwareVersion(), "04.02.10");
  // The device reported "3.4.5"; the model stores two digits per part. Padding makes plain text
  // comparison follow version order: "3.4.5" would sort after "04.02.10", while "03.04.05" sorts
  // before it.
  EXPECT_EQ(devices["zeph-b"]->GetSoftwareVersion(), "03.04.05");
  EXPECT_EQ(devices["zeph-c"]->GetSoftwareVersion(), "00.00.00");  // configured as 04.04.09

  auto got = ReadReceived();
  // Thirty objects. 128.34.0 opens and closes the sequence, and 128.25.0 stands at positions 25 to
  // 27, once for each class added above; the indexes into r below follow from this list.
  const std::vector<std::string> withClasses = {
      "128.34.0", "128.16.0", "128.17.0", "128.90.1.0", "128.12.0", "128.63.0", "128.45.0", "128.33.0", "128.50.0",
      "128.15.2.0", "128.44.0", "128.65.1.0", "128.20.0", "128.59.1.0", "128.59.2.0", "128.59.3.0", "128.59.4.0",
      "128.59.5.0", "128.59.6.0", "128.59.7.0", "128.59.8.0", "128.59.9.0", "128.59.10.0", "128.23.0", "128.15.5.0",
      "128.25.0", "128.25.0", "128.25.0", "128.19.0", "128.34.0"};
  EXPECT_EQ(Oids(got["127.0.0.2"]), withClasses);
  // A DES3 device at 03.04.05 (below 04.02.10): no cryptography object, 8-byte manager rows and the
  // old client-group header.
  const auto& b = got["127.0.0.3"];
  EXPECT_EQ(Oids(b), (std::vector<std::string>{"128.34.0", "128.16.0", "128.17.0", "128.90.1.0", "128.12.0",
                                               "128.45.0", "128.33.0", "128.15.2.0", "128.44.0", "128.20.0",
                                               "128.23.0", "128.15.5.0", "128.19.0", "128.34.0"}));
  // Fatal, because the lines after it index up to b[12].
  ASSERT_EQ(b.size(), 14u);
  EXPECT_EQ(b[6].bytes, std::string("\x01\0\0\x7f\x03\0\0\0", 8));  // root manager 127.0.0.1, mode 3
  EXPECT_EQ(b[12].bytes.size(), kGroupRecordOldSize);
  // 04.04.09: the domain table in rows (its count and the two fixed rows).
  ASSERT_EQ(got["127.0.0.4"].size(), 29u);
  // Position 8 holds the packed 128.50.0 on the 04.02.10 device. Here a count of 2 stands there
  // and the rows are objects of their own; the one checked has 108 bytes, against 96 for both
  // packed rows together.
  EXPECT_EQ(got["127.0.0.4"][8].oid, "128.90.8.1.0");
  EXPECT_EQ(got["127.0.0.4"][8].bytes, std::string("\x02\0\0\0", 4));
  EXPECT_EQ(got["127.0.0.4"][10].oid, "128.90.8.2.1.2.2");
  EXPECT_EQ(got["127.0.0.4"][10].bytes.size(), 108u);
  EXPECT_EQ(got["127.0.0.4"][5].oid, "128.63.0");  // 04.04.09 passes 04.02.10

  const auto& r = got["127.0.0.2"];
  // The same object is sent first with 1 and last with 2, so it brackets the configuration; a 2 at
  // the end means that the sequence ran to its close.
  EXPECT_EQ(r[0].bytes, std::string("\x01\0\0\0", 4));
  EXPECT_EQ(r.back().bytes, std::string("\x02\0\0\0", 4));
  EXPECT_EQ(r[1].bytes.size(), 6u);
  EXPECT_EQ(r[2].bytes.size(), 6u);
  EXPECT_EQ(r[3].bytes.size(), 40u);
  EXPECT_EQ(r[4].bytes, std::string("\x01\x01\0\x01\x01", 5));  // X Forward, U Drop, compression, S Verify
  EXPECT_EQ(r[5].bytes, std::string("\x03\0\0\0", 4));  // full AES
  EXPECT_EQ(r[6].bytes, "zeph-a");
  EXPECT_EQ(r[7].bytes, std::string("\x01\0\0\x7f\x03\0\0\0\x02\0\0\0", 12));  // under the root
  EXPECT_EQ(r[8].bytes.size(), 96u);  // the two fixed domain rows, packed up to 04.03.01
  EXPECT_EQ(r[9].bytes.size(), 168u);
  EXPECT_EQ(r[11].bytes, std::string("\x02\0\0\0", 4));  // in no VRRP group
  EXPECT_EQ(r[13].bytes, std::string("\x02\0\0\x7f", 4));  // its address, least significant byte first
  EXPECT_EQ(r[10].bytes, std::string(a->GetRestrictMib2Access() ? "\x02\0\0\0" : "\x01\0\0\0", 4));
  EXPECT_EQ(r[12].bytes.size(), 270u);
  EXPECT_EQ(r[23].bytes, std::string(2, '\0'));
  EXPECT_EQ(Le32(r[24].bytes, 0), 2u);  // 'B' and '2' count for side B
  // The class records, numbered from 0 in the list's order.
  for (int i = 0; i < 3; ++i) {
    const std::string& c = r[25 + i].bytes;
    ASSERT_EQ(c.size(), kClassRecordSize);
    EXPECT_EQ(Le32(c, 0), static_cast<unsigned>(i));
  }
  const std::string& fwd = r[25].bytes;
  EXPECT_EQ(Le32(fwd, 4), 0x0A000000u);
  EXPECT_EQ(Le32(fwd, 8), 0x000000FFu);
  EXPECT_EQ(Le32(fwd, 12), 0u);  // no key types for a forward class
  EXPECT_EQ(Le32(fwd, 56), 0u);
  EXPECT_EQ(static_cast<unsigned char>(fwd[112]), 1u);
  EXPECT_EQ(static_cast<unsigned char>(fwd[114]), 1u);
  EXPECT_EQ(Le32(fwd, 128), 16u);
  EXPECT_EQ(Le32(fwd, 160), 16u);
  const std::string& drop = r[26].bytes;
  EXPECT_EQ(Le32(drop, 12), 21u);
  EXPECT_EQ(Le32(drop, 56), 31u);
  EXPECT_EQ(static_cast<unsigned char>(drop[112]), 0u);
  EXPECT_EQ(static_cast<unsigned char>(drop[114]), 2u);
  const std::string& cipher = r[27].bytes;
  EXPECT_EQ(static_cast<unsigned char>(cipher[112]), 2u);
  EXPECT_EQ(static_cast<unsigned char>(cipher[114]), 3u);
  // The option block's last word marks the device formatted.
  EXPECT_EQ(a->GetProtocolFilters()[36], 1);
  EXPECT_EQ(r[28].bytes.size(), kGroupRecordNewSize);
  EXPECT_EQ(Le32(r[28].bytes, 0), 3u);
}

// One device that does not answer must not hold up or fail the other. Its row ends in time-out, it
// lands in the failed list and it keeps its modified mark, while the completed device loses the
// mark.
TEST_F(UpdateRun, SilentDeviceTimesOutWhileTheOthersComplete) {
  ASSERT_TRUE(OpenCard());
  AddDevice("zeph-a", "127.0.0.2");
  AddDevice("zeph-quiet", "127.0.0.3");
  StartSim({{"127.0.0.2"}, {"127.0.0.3", "04.02.10", "silent = 1\n"}});
  RunAll();
  EXPECT_EQ(RowState("zeph-a"), kTaskStateCompleted);
  EXPECT_EQ(RowState("zeph-quiet"), kTaskStateTimeout);
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{devices["zeph-quiet"]}));
  EXPECT_TRUE(devices["zeph-quiet"]->IsModified());
  EXPECT_FALSE(devices["zeph-a"]->IsModified());
}

TEST_F(UpdateRun, StopEndsTheWaitingRowsCancelled) {
  ASSERT_TRUE(OpenCard());
  AddDevice("zeph-q1", "127.0.0.2");
  AddDevice("zeph-q2", "127.0.0.3");
  // Answers in 60 s at the earliest: only Stop ends the run in time.
  for (auto& [n, d] : devices) d->SetInstalled(1);
  StartSim({{"127.0.0.2", "04.02.10", "silent = 1\n"}, {"127.0.0.3", "04.02.10", "silent = 1\n"}});
  GetLocalManager(1)->SetAcknowledgementTimeout(60);
  // Armed before RunAll, since that call returns after the run has ended; the timer fires from the
  // event loop turning inside it. At 1.5 s neither device can have reached its 60 s time-out, so
  // the cancelled rows come from Stop.
  QTimer::singleShot(1500, [this] { dialog->OnStop(); });
  RunAll();
  EXPECT_EQ(RowState("zeph-q1"), kTaskStateCancelled);
  EXPECT_EQ(RowState("zeph-q2"), kTaskStateCancelled);
  EXPECT_EQ(FailedDevices.size(), 2u);
  EXPECT_TRUE(SucceededDevices.empty());
}

// Stop while the configurations are out: the devices answered their versions and hold the SETs
// unanswered (60 s before a time-out); the run ends with the rows cancelled, not timed out.
TEST_F(UpdateRun, StopDuringTheSendingEndsTheRowsCancelled) {
  ASSERT_TRUE(OpenCard());
  AddDevice("zeph-s1", "127.0.0.2");
  AddDevice("zeph-s2", "127.0.0.3");
  StartSim({{"127.0.0.2", "04.02.10", "silent_sets = 1\n"}, {"127.0.0.3", "04.02.10", "silent_sets = 1\n"}});
  GetLocalManager(1)->SetAcknowledgementTimeout(60);
  // The 1.5 s must leave room for the version answers to arrive, so that Stop falls in the sending
  // phase; any earlier, the test would repeat the case above.
  QTimer::singleShot(1500, [this] { dialog->OnStop(); });
  RunAll();
  EXPECT_EQ(RowState("zeph-s1"), kTaskStateCancelled);
  EXPECT_EQ(RowState("zeph-s2"), kTaskStateCancelled);
  EXPECT_EQ(FailedDevices.size(), 2u);
  EXPECT_TRUE(SucceededDevices.empty());
  const auto received = ReadReceived();
  EXPECT_TRUE(received.empty()) << "no configuration was taken";
}

// The simulator covers all three addresses, so the unreachable result comes from the position in
// the device tree and not from silence on the network: zeph-behind hangs under a device that is
// not installed. The front device in the same run still completes.
TEST_F(UpdateRun, DevicesBehindAnUninstalledDeviceAreUnreachable) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* off = AddDevice("zeph-off", "127.0.0.2");
  off->SetInstalled(0);
  off->ClearMode();
  AddDevice("zeph-behind", "127.0.0.3", ModelZeph3, ItemOf(off));
  AddDevice("zeph-front", "127.0.0.4");
  StartSim({{"127.0.0.2"}, {"127.0.0.3"}, {"127.0.0.4"}});
  RunAll();
  EXPECT_EQ(RowState("zeph-front"), kTaskStateCompleted);
  EXPECT_EQ(RowState("zeph-behind"), kTaskStateFailed);
  EXPECT_EQ(RowStateLabel("zeph-behind"), "Unreachable");
  EXPECT_EQ(RowState("zeph-off"), 0xFFFFu);  // no row
  EXPECT_EQ(ReadReceived().count("127.0.0.3"), 0u);
}

// The parent has no serial number and so takes no part in this run. A child that waited for its
// parent to finish would wait for ever; it must end as failed and unreachable instead.
TEST_F(UpdateRun, DeviceBehindAnUnregisteredDeviceEndsInsteadOfWaiting) {
  ASSERT_TRUE(OpenCard());
  AddDevice("zeph-front", "127.0.0.4");
  CZephDevice* unregistered = AddDevice("zeph-noserial", "127.0.0.2");
  AddDevice("zeph-behind", "127.0.0.3", ModelZeph3, ItemOf(unregistered));
  unregistered->SetSerialNumber("");
  ui.answerMessages({nbx::ui::kIdYes});  // 62340: go on with the others
  StartSim({{"127.0.0.2"}, {"127.0.0.3"}, {"127.0.0.4"}});
  RunAll();
  EXPECT_EQ(RowState("zeph-front"), kTaskStateCompleted);
  EXPECT_EQ(RowState("zeph-behind"), kTaskStateFailed);
  EXPECT_EQ(RowStateLabel("zeph-behind"), "Unreachable");
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_NE(ui.messages()[0].text.find("Some devices are not registered."), std::string::npos);
}

// The registered device is left out too: No ends the whole run before a row is made for it.
TEST_F(UpdateRun, NoToTheUnregisteredQuestionSendsNothing) {
  ASSERT_TRUE(OpenCard());
  AddDevice("zeph-a", "127.0.0.2");
  AddDevice("zeph-noserial", "127.0.0.3")->SetSerialNumber("");
  ui.answerMessages({nbx::ui::kIdNo});
  StartSim({{"127.0.0.2"}, {"127.0.0.3"}});
  RunAll();
  EXPECT_TRUE(ReadReceived().empty());
  EXPECT_EQ(RowState("zeph-a"), 0xFFFFu);
  EXPECT_TRUE(SucceededDevices.empty());
}

TEST_F(UpdateRun, NothingModifiedShowsBox179) {
  ASSERT_TRUE(OpenCard());
  AddDevice("zeph-a", "127.0.0.2")->SetUpdateNeededSecond(0);
  StartSim({{"127.0.0.2"}});
  RunAll(1);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].text, "No modified device to update.\nNo class sent.");
  EXPECT_TRUE(ReadReceived().empty());
}

// Twenty QoS rules make one object of 3,264 bytes below 04.03.01: above the default PDU limit, it
// goes alone in a PDU of its own and the device takes its configuration.
TEST_F(UpdateRun, AQosTableAboveThePduLimitTravelsAlone) {
  ASSERT_TRUE(OpenCard());
  AddDevice("zeph-q", "127.0.0.2", ModelZeph3);
  // The rule list is a global that outlives the test, so leftovers from elsewhere are cleared
  // first. It is emptied again right after the run, ahead of the assertions, so that a fatal one
  // cannot leave twenty rules behind for the next test.
  g_QosRules.RemoveAll();
  for (int i = 0; i < 20; ++i) {
    QoSRule q;
    q.dscp = i;
    g_QosRules.AddTail(q);
  }
  StartSim({{"127.0.0.2", "04.02.10"}});
  RunAll();
  g_QosRules.RemoveAll();
  EXPECT_EQ(RowState("zeph-q"), kTaskStateCompleted);
  const auto got = ReadReceived()["127.0.0.2"];
  const auto qos = std::find_if(got.begin(), got.end(), [](const Received& r) { return r.oid == "128.54.0"; });
  ASSERT_NE(qos, got.end());
  EXPECT_EQ(qos->bytes.size(), 16u * 204);
}

TEST_F(UpdateRun, OneDeviceRunAndAesRequests) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* h = AddDevice("halvex", "127.0.0.2", ModelHalvex, nullptr, true);
  StartSim({{"127.0.0.2", "06.01.10"}});
  RunOne(h);
  EXPECT_EQ(RowState("halvex"), kTaskStateCompleted);
  EXPECT_EQ(SucceededDevices, (std::list<CVpnDevice*>{h}));
  auto got = ReadReceived()["127.0.0.2"];
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().oid, "128.34.0");
}

TEST_F(UpdateRun, TooManyClassesFailsTheDeviceWith62345) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* a = AddDevice("zeph-a", "127.0.0.2");
  // The bound is inclusive, so the list gets one class more than the device's limit: with a limit
  // of 10 the loop would add 11, at addresses 0x0A000000 to 0x0A00000A.
  for (int i = 0; i <= a->GetMaxClassCount(); ++i)
    doc->GetClassList().Add(a, Class(0x0A000000u + static_cast<std::uint32_t>(i), 0, 1, 'A'));
  StartSim({{"127.0.0.2"}});
  RunAll();
  EXPECT_EQ(RowState("zeph-a"), kTaskStateFailed);
  ASSERT_FALSE(ui.messages().empty());
  EXPECT_NE(ui.messages()[0].text.find("exceeds maximum allowed"), std::string::npos);
  EXPECT_EQ(ReadReceived().count("127.0.0.2"), 0u);
}

TEST_F(UpdateRun, TransportDomainNeedsVersion020501ButNotOnAHalvexDevice) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* old = AddDevice("zeph-old", "127.0.0.2", ModelZeph);
  CZephDevice* halvex = AddDevice("halvex", "127.0.0.3", ModelHalvex);
  CZephDevice* recent = AddDevice("zeph-recent", "127.0.0.4", ModelZeph);
  CVpnDomain* transport = CVpnDomain::Create("transport", 5);  // Transport AES
  ASSERT_NE(transport, nullptr);
  CXelTreeItem* domainItem = GetDomainViewRootItem()->AddChild(transport);
  for (CZephDevice* d : {old, halvex, recent}) domainItem->AddChild(d);
  // The versions sit on both sides of the limit: 02.05.00 is just below 02.05.01. The halvex
  // device reports the same 02.05.00 as the refused one, so its success comes from its model, and
  // the recent device passes at exactly 02.05.01.
  StartSim({{"127.0.0.2", "02.05.00"}, {"127.0.0.3", "02.05.00"}, {"127.0.0.4", "02.05.01"}});
  RunAll();
  EXPECT_EQ(RowState("zeph-old"), kTaskStateNotSupported);
  EXPECT_EQ(RowState("halvex"), kTaskStateCompleted);
  EXPECT_EQ(RowState("zeph-recent"), kTaskStateCompleted);
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{old}));
  EXPECT_EQ(ReadReceived().count("127.0.0.2"), 0u);
}

TEST_F(UpdateRun, OneDeviceRunOfASilentDeviceEndsInTimeoutWithoutRetry) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* q = AddDevice("zeph-quiet", "127.0.0.2");
  StartSim({{"127.0.0.2", "04.02.10", "silent = 1\n"}});
  RunOne(q);
  EXPECT_EQ(RowState("zeph-quiet"), kTaskStateTimeout);
  EXPECT_EQ(FailedDevices, (std::list<CVpnDevice*>{q}));
  EXPECT_TRUE(GetUpdateRunState().retry.IsEmpty());
}

// A hand-over waiting for a free exchange context: only the thread of the run's window handles its
// messages meanwhile; a delegate thread's next job stays in its queue (it was taken and lost before,
// which held the run for good once every context was busy).
TEST(FreeContextWait, OnlyTheRunWindowsThreadHandlesItsMessages) {
  constexpr win::UINT kJob = win::WM_USER + 0x75;
  int handled = 0;
  win::HWND window = win::CreateMessageWindow(
      [&handled](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        if (m == kJob) return ++handled;
        return win::DefWindowProc(h, m, w, l);
      },
      "FreeContextWaitWindow");
  ASSERT_TRUE(window);
  // Posted, not sent: it stays in the queue until the thread handles its messages, so a count of 1
  // afterwards shows that the wait itself did so.
  ASSERT_TRUE(win::PostMessage(window, kJob, 0, 0));
  nbx::sending::WaitForFreeContext(window, 0);
  EXPECT_EQ(handled, 1);

  bool kept = false;
  std::thread delegate([&] {
    win::MSG msg;
    // The first message call gives a thread its queue; posting to a thread without one fails.
    // PM_NOREMOVE leaves whatever is there in place.
    win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE);  // this thread's queue
    win::PostThreadMessage(win::GetCurrentThreadId(), kJob, 7, 0);
    nbx::sending::WaitForFreeContext(window, 0);
    kept = win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE) && msg.message == kJob && msg.wParam == 7;
  });
  // The join comes before kept is read, so the plain bool needs no lock.
  delegate.join();
  EXPECT_TRUE(kept);
  // The window is destroyed on the thread that created it, and before handled, which its procedure
  // holds by reference, leaves scope.
  win::DestroyWindow(window);
}
