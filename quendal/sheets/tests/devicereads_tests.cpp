// The device reads of the sheets and display windows: the decoders over tables of answers, then the
// information pages, the statistics window and the routing-table window against nbxsim on loopback
// (secured requests under base keys made on the software token).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/commandids.h"
#include "kelvet/comrequest.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "model/manager.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/devicereads.h"
#include "devicereads_fixture.h"
#include "sheetsdlg/routingtabledialog.h"
#include "sheetsdlg/statisticsdialog.h"

namespace {

// The pointer aims into the string itself, so it must not outlive it. Passing a temporary, as in
// U(Block(...)), works because the decoder returns before the full expression ends and the
// temporary dies.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Lowest byte first: 0x01020304 becomes the bytes 04 03 02 01. The tables below are built from
// these words, so the decoders must read the same order whatever the host's own byte order is.
std::string Le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A statistics block whose word at each offset is given; the others 0.
std::string Block(std::initializer_list<std::pair<std::size_t, std::uint32_t>> words, std::size_t size = 136) {
  // Keep each offset at most size - 4. For 136 bytes the last word starts at 0x84 (132). A later
  // offset would make replace lengthen the string and spoil the length checks, and one beyond the
  // end would throw.
  std::string b(size, '\0');
  for (auto [offset, value] : words) b.replace(offset, 4, Le(value));
  return b;
}

// With six-character date and time texts a record is 4 + 6 + 6 = 16 bytes. The row tests count on
// that width for their whole and partial records.
std::string Reboot(std::uint32_t reason, const std::string& date, const std::string& time) {
  return Le(reason) + date + time;
}

// ---- the decoders -------------------------------------------------------------------------------

TEST(DeviceReadsDecoders, ElapsedTimeTakesItsFourForms) {
  // The values sit on either side of each change of form: 59/60 for minutes, 3599/3600 for hours,
  // 86399/86400 for days. The last one, 90061 = 86400 + 3600 + 60 + 1, puts a 1 in every unit so
  // that a swapped or dropped unit shows.
  const std::pair<std::int32_t, const char*> cases[] = {{59, "59s"},          {60, "1min0s"},
                                                        {3599, "59min59s"},   {3600, "1h0min0s"},
                                                        {86399, "23h59min59s"}, {86400, "1day(s) 0h0min0s"},
                                                        {90061, "1day(s) 1h1min1s"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(text, FormatElapsedTime(seconds)) << seconds;
}

// Some counters are the sum of two words of the block, others are one word. The block is filled so
// that each sum can be told from either of its parts.
TEST(DeviceReadsDecoders, StatisticsWordsAndSumsOn32Bits) {
  DeviceStatistics s;
  ASSERT_TRUE(DecodeStatistics(U(Block({{0x00, 0xFFFFFFFF}, {0x14, 1}, {0x28, 3600}, {0x30, 2}, {0x40, 59},
                                         {0x44, 5}, {0x5C, 6}, {0x84, 0x01020304}})),
                               136, s));
  // The words at 0x00 and 0x14 are added as unsigned 32-bit values: 0xFFFFFFFF + 1 wraps to 0. A
  // sum kept in a wider type would fail here.
  EXPECT_EQ(0u, s.counters[kStatReceivedFrames]);
  // 5 at 0x44 plus 6 at 0x5C.
  EXPECT_EQ(11u, s.counters[kStatUnknownProtocols]);
  EXPECT_EQ(0x01020304u, s.counters[kStatFragmentationErrors]);
  EXPECT_EQ(2u, s.counters[kStatRebootNumber]);
  EXPECT_EQ(3600, s.coldstartSeconds);
  EXPECT_EQ(59, s.resetSeconds);
  // A block shorter than its 136 bytes is not read.
  EXPECT_FALSE(DecodeStatistics(U(Block({}, 135)), 135, s));
  // The failed decode just above must have left s alone, since the reboot number 2 and the 3600
  // seconds are still expected from it. A reset keeps those two and sets the time since reset and
  // the other counter checked here to 0.
  const DeviceStatistics reset = ResetStatistics(s);
  EXPECT_EQ(2u, reset.counters[kStatRebootNumber]);
  EXPECT_EQ(3600, reset.coldstartSeconds);
  EXPECT_EQ(0, reset.resetSeconds);
  EXPECT_EQ(0u, reset.counters[kStatFragmentationErrors]);
}

TEST(DeviceReadsDecoders, RebootRowsOnePerWholeRecord) {
  // Two whole records and 8 stray bytes make 40 bytes, and 40 / 16 gives two rows with the tail
  // ignored. The date and time digits keep their order and only gain separators, so "181226" reads
  // 18/12/26.
  const std::string table = Reboot(0, "181226", "235959") + Reboot(7, "010127", "000102") + std::string(8, 'x');
  const auto rows = DecodeRebootTable(U(table), table.size());
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("18/12/26", rows[0].date);
  EXPECT_EQ("23:59:59", rows[0].time);
  // Reason 0 is shown as an empty cell, while any other number, such as 7 in the next row, is
  // shown in digits.
  EXPECT_EQ("", rows[0].reason);
  EXPECT_EQ("7", rows[1].reason);
  // One byte short of a record yields no row rather than a partly filled one.
  EXPECT_TRUE(DecodeRebootTable(U(table), 15).empty());
}

TEST(DeviceReadsDecoders, ResetGateByVersionText) {
  // The first number decides: 0 and 1 are refused, 2 and above are allowed. "10.00.00" guards
  // against comparing only the first character, which would take it for a version 1. A text
  // without three dotted parts is unreadable, which the window reports differently from a refusal.
  const std::pair<std::string, EResetGate> cases[] = {
      {"01.05.02", EResetGate::Refused},       {"1.2.3", EResetGate::Refused},
      {"00.09.00", EResetGate::Refused},       {"02.00.00", EResetGate::Allowed},
      {"3.1.0", EResetGate::Allowed},          {"10.00.00", EResetGate::Allowed},
      {std::string(46, ' '), EResetGate::Allowed},  // a long value is taken without the test
      {"1.2", EResetGate::Unreadable},         {"0400", EResetGate::Unreadable},
      {"", EResetGate::Unreadable}};
  for (const auto& [text, gate] : cases) EXPECT_EQ(gate, StatisticsResetGate(U(text), text.size())) << text;
}

TEST(DeviceReadsDecoders, JxbLayout) {
  // The fields follow each other without separators and are cut by width: 5 + 6 + 5 + 6 + 1 + 5 +
  // 6 + 5 = 39 bytes. Changing the length of one literal moves every field after it.
  const std::string text = "1.2.3" "311299" "4.5.6" "010203" "T" "7.8.9" "040506" "HW1.0";
  JxbInformation info;
  ASSERT_TRUE(DecodeJxbInformation(U(text), text.size(), info));
  EXPECT_EQ("1.2.3", info.i960Version);
  EXPECT_EQ("31/12/99", info.i960Date);
  EXPECT_EQ("01/02/03", info.ct86Date);
  EXPECT_EQ("T", info.type);
  EXPECT_EQ("040506", info.mibDate);
  EXPECT_EQ("HW1.0", info.hardwareVersion);
  JxbInformation untouched;
  // A value set beforehand shows whether a refused answer, here 38 of the 39 bytes, writes into
  // the output. It must not.
  untouched.type = "kept";
  EXPECT_FALSE(DecodeJxbInformation(U(text), 38, untouched));
  EXPECT_EQ("kept", untouched.type);
}

// A short answer: version of width w, date, token version, token date, type, version, date, firmware.
std::string ShortAnswer(const std::string& version) {
  // Both version fields of one answer have the same width, so this one follows the argument. The
  // totals are then 39 bytes for width 5 and 45 for width 8, and the decoder can tell the two
  // apart by length alone.
  const std::string kept = version.size() == 5 ? "9.9.9" : "09.09.09";
  return version + "311226" + "T1.00" + "010126" + "2" + kept + "020226" + "F2.00";
}

// A long answer: 24-character texts for the software and the Redboot.
std::string LongAnswer(const std::string& software, std::size_t size = 91) {
  // Spaces fill the field up to its fixed 24 characters; a longer text would be cut.
  auto field = [](std::string s) {
    s.resize(24, ' ');
    return s;
  };
  // The parts add up to 24 + 6 + 5 + 6 + 1 + 8 + 6 + 5 + 24 + 6 = 91 bytes, the default size.
  std::string v = field(software) + "311226" + "T1.00" + "010126" + "3" + "09.09.09" + "020226" + "F2.00" +
                  field("RB1.5-x86") + "150326";
  // A larger size only adds spaces at the end, so the fields keep their places. A size below 91
  // would cut into the last date.
  v.resize(size, ' ');
  return v;
}

TEST(DeviceReadsDecoders, ZephLayoutsByLength) {
  struct Case {
    std::string text;
    EZephLayout layout;
    std::string version, firmware, redboot;
  };
  // In a long answer the version is the text before the "-": "04.05.01-build 7" gives 04.05.01 and
  // "RB1.5-x86" gives RB1.5. The same software text in a 200-byte answer is expected with its
  // first two parts exchanged, 05.04.01, so the length matters beyond the choice of layout.
  const Case cases[] = {
      {ShortAnswer("4.1.0"), EZephLayout::Short, "4.1.0", "F2.00", ""},           // 39: width 5
      {ShortAnswer("04.01.00"), EZephLayout::Short, "04.01.00", "F2.00", ""},     // 45: width 8
      {ShortAnswer("4.1.0").substr(0, 38), EZephLayout::None, "", "", ""},        // stops before its end
      {std::string(60, 'x'), EZephLayout::None, "", "", ""},
      {LongAnswer("04.05.01-build 7"), EZephLayout::Long, "04.05.01", "F2.00", "RB1.5"},
      {LongAnswer("04.05.01 build 7"), EZephLayout::Long, "", "F2.00", "RB1.5"},  // no "-": no version
      {LongAnswer("04.05.01-build 7", 200), EZephLayout::Long, "05.04.01", "F2.00", "RB1.5"},
  };
  for (const Case& c : cases) {
    // A fresh structure for each case, so the empty strings expected for the None layout prove
    // that nothing was stored.
    ZephInformation info;
    char type = 0;
    EXPECT_EQ(c.layout, DecodeZephInformation(U(c.text), c.text.size(), info, &type)) << c.text;
    EXPECT_EQ(c.version, info.softwareVersion) << c.text;
    EXPECT_EQ(c.firmware, info.tokenFirmwareVersion) << c.text;
    EXPECT_EQ(c.redboot, info.redbootVersion) << c.text;
    if (c.layout == EZephLayout::Long) {
      EXPECT_EQ('3', type);
      EXPECT_EQ("15/03/26", info.redbootDate);
    }
    // The software date lies behind the version field, so a wrong field width would show up here
    // as shifted digits.
    if (c.layout != EZephLayout::None) {
      EXPECT_EQ("31/12/26", info.softwareDate);
    }
  }
  // Each part is padded to two digits, a version already in that form is unchanged, and an empty
  // one stays empty. The information page test below relies on this for the version it finds in
  // the device.
  EXPECT_EQ("04.01.00", StoredSoftwareVersion("4.1.0"));
  EXPECT_EQ("04.05.01", StoredSoftwareVersion("04.05.01"));
  EXPECT_EQ("", StoredSoftwareVersion(""));
}

TEST(DeviceReadsDecoders, RouteRowsFollowTheRowRules) {
  // Six entries give four rows: the all-zero one is dropped and the exact repeat is merged.
  // Addresses are plain 32-bit values with the first octet highest, so 0x0A000001 is 10.0.0.1.
  const std::vector<RouteEntry> entries = {
      {0, 0, 0x0A000001, 1},                   // default route
      {0, 0, 0, 1},                            // all zero: not listed
      {0x0A010000, 0xFFFF0000, 0x0A000002, 2},  // a net on B
      {0x0A010000, 0xFFFF0000, 0x0A000002, 2},  // the same again: one row
      {0x0A010000, 0xFFFF0000, 0x0A000002, 3},  // another interface value: a row of its own
      {0x0A020001, 0xFFFFFFFF, 0, 1},           // no gateway
  };
  const auto rows = RouteRows(entries, false, false);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ("default", rows[0].destination);
  EXPECT_EQ("", rows[0].netmask);
  EXPECT_EQ("10.0.0.1", rows[0].gateway);
  EXPECT_EQ("A (eth0)", rows[0].interfaceText);
  EXPECT_EQ("10.1.0.0", rows[1].destination);
  EXPECT_EQ("255.255.0.0", rows[1].netmask);
  EXPECT_EQ("B (eth1)", rows[1].interfaceText);
  // Interface value 3 has no name in this mode, so the cell is empty. The row still counts as
  // different from the one with value 2.
  EXPECT_EQ("", rows[2].interfaceText);
  EXPECT_EQ("", rows[3].gateway);
  // The last flag changes only the names in brackets, eth to ixp; the letters A and B stay.
  EXPECT_EQ("A (ixp0)", RouteRows(entries, false, true)[0].interfaceText);
  EXPECT_EQ("B (ixp1)", RouteRows(entries, false, true)[1].interfaceText);
  // With the first flag set the interface value is printed as a number instead of being looked up,
  // so 12 shows as "12".
  const auto halvex = RouteRows({{0x0A010000, 0xFFFF0000, 0x0A000002, 12}}, true, false);
  EXPECT_EQ("12", halvex[0].interfaceText);
  RouteEntry e;
  // Four words, 16 bytes, are the least an entry needs, and the fourth is the interface value.
  // With 15 bytes the entry is refused.
  const std::string value = Le(1) + Le(2) + Le(3) + Le(4);
  EXPECT_TRUE(DecodeRouteEntry(U(value), 16, e));
  EXPECT_EQ(4u, e.interfaceValue);
  EXPECT_FALSE(DecodeRouteEntry(U(value), 15, e));
}

// ---- against simulated devices ------------------------------------------------------------------

// ---- statistics

TEST_F(DeviceReadsTest, StatisticsShowTheBlockAndTheRebootsThenResetClearsTheCounters) {
  // The words are chosen for texts already worked out in the decoder tests: 90061 and 3599
  // seconds, and a received count that wraps to 0.
  const std::string block = Block({{0x00, 0xFFFFFFFF}, {0x14, 1}, {0x28, 90061}, {0x30, 3}, {0x34, 4}, {0x40, 3599},
                                   {0x74, 12}, {0x84, 9}});
  // The 7 bytes of "partial" are less than a record, so the list must show two rows.
  const std::string reboots = Reboot(0, "181226", "101112") + Reboot(5, "191226", "131415") + "partial";
  CZephDevice* d = Keyed("stats", 1, Object("128.3.1.0", block) + Object("128.3.2.0", reboots) + "version = 04.05.01\n");
  ASSERT_TRUE(d);
  ASSERT_NO_FATAL_FAILURE(StartSim());
  Command(d, ID_VIEW_DISPLAY_STATISTICS);
  auto* w = WindowOf<CZephDeviceStatisticsDialog>(d);
  ASSERT_TRUE(w);
  EXPECT_EQ("Statistics - stats (" + FormatIpAddress(d->GetMainAddress()) + ")", w->windowTitle().toStdString());
  // The read runs while the test pumps events, so the fields may be checked only once the window
  // is no longer busy.
  ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
  // Messages() hands over the message ids gathered so far and empties the list. Each check
  // therefore covers what happened since the previous call, and a bare call discards what is not
  // of interest.
  EXPECT_EQ(std::vector<unsigned>{}, Messages());
  EXPECT_EQ("1day(s) 1h1min1s", Text(*w, IDC_STATS_COLDSTART));
  EXPECT_EQ("59min59s", Text(*w, IDC_STATS_RESET_TIME));
  EXPECT_EQ("0", Text(*w, IDC_STATS_RECEIVED));
  EXPECT_EQ("3", Text(*w, IDC_STATS_REBOOT_NUMBER));
  EXPECT_EQ("4", Text(*w, IDC_STATS_AUTH_ERRORS));
  EXPECT_EQ("12", Text(*w, IDC_STATS_FORBIDDEN_PORTS));
  EXPECT_EQ("9", Text(*w, IDC_STATS_FRAGMENTATION_ERRORS));
  auto* list = w->item<nbx::ui::ListCtrl>(IDC_STATS_REBOOTS);
  ASSERT_EQ(2, list->GetItemCount());
  EXPECT_EQ("18/12/26", list->GetItemText(0, 0));
  EXPECT_EQ("10:11:12", list->GetItemText(0, 1));
  EXPECT_EQ("", list->GetItemText(0, 2));
  EXPECT_EQ("5", list->GetItemText(1, 2));
  EXPECT_TRUE(w->IsDlgItemEnabled(IDC_STATS_RESET));
  EXPECT_EQ(Qt::ArrowCursor, w->cursor().shape());
  Render(w, "statistics");

  // The device reports 04.05.01, a version the gate allows, so the reset goes through to the
  // write.
  w->OnCommand(IDC_STATS_RESET, nbx::ui::kBnClicked);
  ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
  EXPECT_EQ(std::vector<unsigned>{}, Messages());
  const auto got = ReceivedBy(d);
  ASSERT_FALSE(got.empty());
  // The write of four zero bytes is the last request received, so the window does not read the
  // block again after a reset.
  EXPECT_EQ("128.3.17.0", got.back().oid);
  EXPECT_EQ(std::string(4, '\0'), got.back().bytes);
  EXPECT_EQ("1day(s) 1h1min1s", Text(*w, IDC_STATS_COLDSTART));
  EXPECT_EQ("0s", Text(*w, IDC_STATS_RESET_TIME));
  EXPECT_EQ("3", Text(*w, IDC_STATS_REBOOT_NUMBER));
  // The zero comes from the window's own copy of the values; the simulator still holds its 4, as
  // the refresh below shows.
  EXPECT_EQ("0", Text(*w, IDC_STATS_AUTH_ERRORS));
  EXPECT_EQ(2, list->GetItemCount());

  // Return runs Refresh: the device's counters come back.
  w->OnCommand(nbx::ui::kIdOk, nbx::ui::kBnClicked);
  ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
  // Getting 4 back proves that this refresh asked the device and did not redraw the values cleared
  // by the reset.
  EXPECT_EQ("4", Text(*w, IDC_STATS_AUTH_ERRORS));
}

TEST_F(DeviceReadsTest, ResetAsksTheVersionAndWritesOnlyForVersionsThatSupportIt) {
  // The flag tells whether the write must reach the device. "1.2" is false like the two refused
  // versions but ends in another message.
  const std::pair<const char*, bool> versions[] = {
      {"01.05.02", false}, {"1.2.3", false}, {"02.00.00", true}, {"3.1.0", true}, {"1.2", false}};
  std::vector<CZephDevice*> devices;
  std::uint32_t host = 10;
  for (auto [v, allowed] : versions) {
    (void)allowed;
    devices.push_back(Keyed("v" + std::to_string(host), host, std::string("version = ") + v + "\n"));
    ++host;
  }
  ASSERT_NO_FATAL_FAILURE(StartSim());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(versions[i].first);
    // Open is called directly rather than through the menu command, so the test has to record the
    // window in the device itself on the next line.
    CZephDeviceStatisticsDialog* w = CZephDeviceStatisticsDialog::Open(devices[i], nullptr);
    devices[i]->SetPropertySheet(w);
    ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
    Messages();  // the simulator's default block is too short: 217
    w->OnReset();
    ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
    bool written = false;
    // The device also receives the reads made on opening and the version request, so the whole
    // list is searched for the one object that a reset writes.
    for (const Received& r : ReceivedBy(devices[i])) written |= r.oid == "128.3.17.0";
    EXPECT_EQ(versions[i].second, written);
    // No message after an allowed reset, the error for a version that cannot be read, and "not
    // supported" for one that is too old.
    const std::vector<unsigned> expected =
        versions[i].second ? std::vector<unsigned>{}
                           : std::vector<unsigned>{std::string(versions[i].first) == "1.2" ? IDS_SHEETS_RESET_ERROR
                                                                                          : IDS_SHEETS_RESET_NOT_SUPPORTED};
    EXPECT_EQ(expected, Messages());
  }
}

TEST_F(DeviceReadsTest, AFailedOrShortReadEmptiesTheFieldsAndASilentDeviceFailsTheReset) {
  CZephDevice* silent = Keyed("silent", 20, "silent = 1\n");
  // The word at 0x34 would show as 4 if a short block were decoded as far as it goes. At 100 of
  // 136 bytes the field must stay empty instead.
  CZephDevice* shortBlock = Keyed("short", 21, Object("128.3.1.0", Block({{0x34, 4}}, 100)));
  ASSERT_NO_FATAL_FAILURE(StartSim());
  for (CZephDevice* d : {silent, shortBlock}) {
    SCOPED_TRACE(d->GetName());
    CZephDeviceStatisticsDialog* w = CZephDeviceStatisticsDialog::Open(d, nullptr);
    d->SetPropertySheet(w);
    // Checked before any event is pumped: the window is busy as soon as Open returns, so no answer
    // can have arrived in between.
    EXPECT_TRUE(w->IsBusy());
    EXPECT_EQ(Qt::WaitCursor, w->cursor().shape());
    for (int id : {IDC_STATS_REFRESH, IDC_STATS_RESET, IDC_STATS_CLOSE}) EXPECT_FALSE(w->IsDlgItemEnabled(id));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    // Close, the close box and Escape are refused while busy.
    w->OnCommand(IDC_STATS_CLOSE, nbx::ui::kBnClicked);
    w->close();
    w->OnCommand(nbx::ui::kIdCancel, nbx::ui::kBnClicked);
    // A close that was wrongly accepted would take effect while events are handled, so they are
    // pumped before checking that the window is still there.
    Pump();
    ASSERT_EQ(w, d->GetPropertySheet());
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
    // One message for the whole refresh, although the window reads both the block and the reboot
    // table.
    EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_STATISTICS_ERROR}, Messages());
    EXPECT_EQ("", Text(*w, IDC_STATS_AUTH_ERRORS));
    EXPECT_EQ("", Text(*w, IDC_STATS_COLDSTART));
  }
  auto* w = WindowOf<CZephDeviceStatisticsDialog>(silent);
  // The silent device's window is still open from the loop. Its reset fails at the version
  // request, and that is reported as an error, not as an unsupported version.
  w->OnReset();
  ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_RESET_ERROR}, Messages());
  // Idle, Close closes.
  w->OnCommand(IDC_STATS_CLOSE, nbx::ui::kBnClicked);
  Pump();
  EXPECT_EQ(nullptr, silent->GetPropertySheet());
}

TEST_F(DeviceReadsTest, TheWindowDeletedWhileBusyLosesItsLateAnswer) {
  CZephDevice* d = Keyed("late", 30, "silent = 1\n");
  ASSERT_NO_FATAL_FAILURE(StartSim());
  Command(d, ID_VIEW_DISPLAY_STATISTICS);
  ASSERT_TRUE(WindowOf<CZephDeviceStatisticsDialog>(d)->IsBusy());
  // With 1 the windows are closed without a question, and a busy one is not spared, unlike the
  // user's own Close above.
  CloseAllObjectWindows(1);
  EXPECT_EQ(nullptr, d->GetPropertySheet());
  // The exchanges time out after one second; their reports find no window.
  WaitFor([] { return false; }, 3);
  // A report that still reached a window would have left the statistics error here.
  EXPECT_EQ(std::vector<unsigned>{}, Messages());
}

// Removing the device from the topology deletes it and its window, busy or not; the late answer
// finds no window.
TEST_F(DeviceReadsTest, RemovingTheDeviceDeletesItsBusyWindow) {
  CZephDevice* d = Keyed("gone", 31, "silent = 1\n");
  ASSERT_NO_FATAL_FAILURE(StartSim());
  Command(d, ID_VIEW_DISPLAY_STATISTICS);
  // QPointer turns null when the window is destroyed, so it can be tested later without touching
  // freed memory.
  QPointer<CZephDeviceStatisticsDialog> w = WindowOf<CZephDeviceStatisticsDialog>(d);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->IsBusy());
  // The answer is queued before the command because the question is asked, and answered, inside
  // it.
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  Command(d, ID_VIEW_REMOVE);
  // From here on d points to a deleted object. It may be compared as an address, as find does, but
  // not dereferenced.
  CZephDevice::List* devices = CZephDevice::GetList();
  EXPECT_EQ(devices->end(), std::find(devices->begin(), devices->end(), d)) << "the device is deleted";
  // The fixture's map still has the dead device as a key, so the entry is removed to keep later
  // code from using it.
  items_.erase(d);
  EXPECT_TRUE(w.isNull());
  Messages();  // the removal's question
  WaitFor([] { return false; }, 3);
  EXPECT_EQ(std::vector<unsigned>{}, Messages());
}

// The device has a single slot for its window, shared by the statistics and the property sheet.
// Whichever opens first holds it, and the test tries both orders.
TEST_F(DeviceReadsTest, TheStatisticsWindowIsTheDevicesOneWindowWithItsSheet) {
  CZephDevice* d = Keyed("shared", 40, "version = 04.05.01\n");
  ASSERT_NO_FATAL_FAILURE(StartSim());
  Command(d, ID_VIEW_DISPLAY_STATISTICS);
  auto* w = WindowOf<CZephDeviceStatisticsDialog>(d);
  ASSERT_TRUE(w);
  ASSERT_TRUE(WaitFor([&] { return !w->IsBusy(); }));
  w->showMinimized();
  Command(d, ID_VIEW_PROPERTIES);  // brings the statistics forward, opens no sheet
  EXPECT_EQ(w, d->GetPropertySheet());
  EXPECT_FALSE(w->IsIconic());
  Command(d, ID_VIEW_DISPLAY_STATISTICS);
  EXPECT_EQ(w, d->GetPropertySheet());
  // Refreshing all object windows shows the values kept.
  w->SetDlgItemText(IDC_STATS_COLDSTART, "edited");
  RefreshAllObjectWindows();
  // The typed text is replaced at once from the values the window keeps, with no wait for the
  // device.
  EXPECT_EQ("0s", Text(*w, IDC_STATS_COLDSTART));
  w->OnCommand(IDC_STATS_CLOSE, nbx::ui::kBnClicked);
  Pump();
  ASSERT_EQ(nullptr, d->GetPropertySheet());
  // The slot is empty again after Close, so the sheet can open now. The opposite order is tested
  // from here.
  CZephDevicePropertySheet* sheet = Open(d);
  ASSERT_TRUE(sheet);
  Command(d, ID_VIEW_DISPLAY_STATISTICS);  // brings the sheet forward, opens no statistics
  EXPECT_EQ(sheet, SheetOf(d));
}

// ---- the information page

TEST_F(DeviceReadsTest, TheOtherParametersPageShowsEachLayoutAndStoresTheVersion) {
  struct Case {
    std::string answer;
    std::string shown, stored;
  };
  // "shown" is the text on the page and "stored" is what the device keeps, with two digits in each
  // part. They differ only where the answer uses the narrow form or cannot be decoded.
  const Case cases[] = {
      {ShortAnswer("4.1.0"), "4.1.0", "04.01.00"},
      {ShortAnswer("04.02.10"), "04.02.10", "04.02.10"},
      {LongAnswer("04.06.02-rc1"), "04.06.02", "04.06.02"},
      {std::string(60, 'y'), "", "03.00.00"},  // nothing read: the device keeps its version
  };
  std::vector<CZephDevice*> devices;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    devices.push_back(Keyed("info" + std::to_string(i), 50 + i, Object("128.1.0", cases[i].answer)));
    // A starting version that no answer contains, so a stored version can be told from one left
    // untouched.
    devices.back()->SetSoftwareVersion("03.00.00");
  }
  CZephDevice* silent = Keyed("mute", 59, "silent = 1\n");
  ASSERT_NO_FATAL_FAILURE(StartSim());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].answer);
    CZephDevicePropertySheet* sheet = Open(devices[i]);
    ASSERT_TRUE(sheet);
    // Activating the page starts the read, and the sheet is busy until the answer has been
    // handled.
    sheet->SetActivePage(&sheet->m_otherPage);
    Pump();
    ASSERT_TRUE(WaitFor([&] { return !sheet->IsBusy(); }));
    EXPECT_TRUE(sheet->isEnabled());
    EXPECT_EQ(std::vector<unsigned>{}, Messages());
    EXPECT_EQ(cases[i].shown, Text(sheet->m_otherPage, IDC_INFO_SOFTWARE_VERSION));
    EXPECT_EQ(cases[i].stored, devices[i]->GetSoftwareVersion());
    const auto got = ReceivedBy(devices[i]);
    // Exactly one request: opening the sheet asks nothing of the device, and one answer fills the
    // whole page.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("128.1.0", got[0].oid);
    // Index 2 is the long answer, the layout that carries a Redboot date.
    if (i == 2) {
      EXPECT_TRUE(sheet->m_otherPage.IsDlgItemVisible(IDC_INFO_DEVICE_TYPE));
      EXPECT_EQ("15/03/26", Text(sheet->m_otherPage, IDC_INFO_REDBOOT_DATE));
      Render(sheet, "other-parameters");
    }
  }
  CZephDevicePropertySheet* sheet = Open(silent);
  sheet->SetActivePage(&sheet->m_otherPage);
  Pump();
  ASSERT_TRUE(WaitFor([&] { return !sheet->IsBusy(); }));
  // No answer gives an error, whereas the undecodable answer above gave none. In both cases the
  // sheet must be usable again afterwards.
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_INFORMATION_ERROR}, Messages());
  EXPECT_TRUE(sheet->isEnabled());
}

// ---- the routing table

std::string Route(std::uint32_t d, std::uint32_t m, std::uint32_t g, std::uint32_t i) {
  // Five words, 20 bytes. The decoder needs the first 16, and the trailing zero word checks that a
  // longer entry is accepted.
  return Le(d) + Le(m) + Le(g) + Le(i) + Le(0);
}

TEST_F(DeviceReadsTest, TheRoutingTableReadsTheCountThenEveryEntryInOneRequest) {
  // The count is a single byte, here 3, and the entries are numbered from 1. Entries 2 and 3 are
  // equal, so three are read but two rows are listed.
  CZephDevice* d = Keyed("routes", 60,
                         "version = 04.05.01\n" + Object("128.90.9.1.0", std::string(1, '\3')) +
                             Object("128.90.9.2.1.2.1", Route(0, 0, 0x7F000001, 1)) +
                             Object("128.90.9.2.1.2.2", Route(0x0A010000, 0xFFFF0000, 0x0A000002, 2)) +
                             Object("128.90.9.2.1.2.3", Route(0x0A010000, 0xFFFF0000, 0x0A000002, 2)));
  CZephDevice* none = Keyed("noroutes", 61, "version = 04.05.01\n" + Object("128.90.9.1.0", std::string(1, '\0')));
  CZephDevice* shortEntry = Keyed("shortentry", 62,
                                  Object("128.90.9.1.0", std::string(1, '\1')) +
                                      Object("128.90.9.2.1.2.1", Le(0) + Le(0)));
  // The count promises two entries but only the first exists. It is well formed, so an empty list
  // later proves that a partial result is not shown.
  CZephDevice* missing = Keyed("missing", 63, Object("128.90.9.1.0", std::string(1, '\2')) +
                                                  Object("128.90.9.2.1.2.1", Route(1, 2, 3, 1)));
  CZephDevice* noCount = Keyed("nocount", 64, Object("128.90.9.1.0", ""));
  ASSERT_NO_FATAL_FAILURE(StartSim());

  Command(d, ID_VIEW_ROUTING_TABLE);
  // The window is waited for because it need not exist when the command returns; the request list
  // below shows the version being asked before the count.
  ASSERT_TRUE(WaitFor([&] { return WindowOf<CDisplayRoutingTableDialog>(d) != nullptr; }));
  auto* w = WindowOf<CDisplayRoutingTableDialog>(d);
  EXPECT_EQ("Routing table - routes (" + FormatIpAddress(d->GetMainAddress()) + ")", w->windowTitle().toStdString());
  ASSERT_TRUE(WaitFor([&] { return w->IsDlgItemEnabled(nbx::ui::kIdOk); }));
  EXPECT_EQ(std::vector<unsigned>{}, Messages());
  auto* list = w->item<nbx::ui::ListCtrl>(IDC_ROUTES_LIST);
  ASSERT_EQ(2, list->GetItemCount());
  EXPECT_EQ("default", list->GetItemText(0, 0));
  EXPECT_EQ("", list->GetItemText(0, 1));
  EXPECT_EQ("127.0.0.1", list->GetItemText(0, 2));
  EXPECT_EQ("A (eth0)", list->GetItemText(0, 3));
  EXPECT_EQ("B (eth1)", list->GetItemText(1, 3));
  EXPECT_EQ("Interface", list->GetColumnText(3));
  Render(w, "routing-table");
  // The version, the count, then the three entries in order (GETs carry NULL values on the wire).
  std::vector<Received> got = ReceivedBy(d);
  // One version request, one count and three entries. Entry i is found at got[1 + i], after the
  // first two.
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ("128.1.0", got[0].oid);
  EXPECT_EQ("128.90.9.1.0", got[1].oid);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ("128.90.9.2.1.2." + std::to_string(i), got[1 + i].oid);

  struct Case {
    CZephDevice* device;
    std::vector<unsigned> messages;
    std::size_t requests;
  };
  // A count of 0 is a valid empty table: no message and no entry request. An empty count answer
  // also stops after one request but has its own message.
  const Case cases[] = {{none, {}, 1},
                        {shortEntry, {IDS_SHEETS_ROUTES_ERROR}, 2},
                        {missing, {IDS_SHEETS_ROUTES_ERROR}, 2},  // the GET of a missing entry fails whole
                        {noCount, {IDS_SHEETS_ROUTE_COUNT_ERROR}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device->GetName());
    auto* t = CDisplayRoutingTableDialog::Open(c.device, nullptr);
    c.device->SetPropertySheet(t);
    ASSERT_TRUE(WaitFor([&] { return t->IsDlgItemEnabled(IDC_ROUTES_REFRESH); }));
    EXPECT_EQ(c.messages, Messages());
    EXPECT_EQ(0, t->item<nbx::ui::ListCtrl>(IDC_ROUTES_LIST)->GetItemCount());
    got = ReceivedBy(c.device);
    std::size_t requests = 0;
    // Each comparison adds 0 or 1. Only the count and the first entry are looked for, so the total
    // is 1 when the read stopped at the count and 2 when it went on to the entries.
    for (const Received& r : got) requests += r.oid == "128.90.9.1.0" || r.oid == "128.90.9.2.1.2.1";
    EXPECT_EQ(c.requests, requests);
  }
}

}  // namespace
