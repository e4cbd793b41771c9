// The trap link across two processes: the real relay (nbxtrap) receives snmptrap's Register and CIK
// traps on loopback and writes the shared table; this process is the console, its view a window
// that receives the notifications.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/quendalapp.h"
#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "registration/traps.h"
#include "platform/base/appkeys.h"
#include "platform/testing/traps.h"

namespace win = nbx::win;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

struct Notification {
  win::UINT message;
  unsigned index;
  bool operator==(const Notification&) const = default;
};

class TrapLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    syslog = std::make_unique<traptest::SyslogCapture>(home.path("syslog.sock"));
    port = nbx::test::freeUdpPort();
    nbx::registry::setDword(nbx::registry::Root::CurrentUser, nbx::kAppSnmpKey, "TrapPort",
                            static_cast<std::uint32_t>(port));
    nbx::paths::makeDirs(home.home());
    relay = nbx::test::Child({nbx::test::buildDir() + "/nbxtrap/nbxtrap"}, home.path("relay.out"));
    ASSERT_TRUE(nbx::test::waitFor([&] { return syslog->count(200) > 0; })) << ReadAll(home.path("relay.out"));
    single = win::CreateMutex(nullptr, 1, "Local\\QuendalSharedMutex");
    ASSERT_TRUE(app.OpenTrapLink());
    EXPECT_TRUE(presenter.messages().empty());  // the relay runs: no question
    table = GetTrapTable();
    view = win::CreateMessageWindow([this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
      if (m == WM_USER_CIK_REQUEST || m == WM_USER_REGISTER_REQUEST)
        received.push_back({m, static_cast<unsigned>(w)});
      return win::DefWindowProc(h, m, w, l);
    });
    app.WaitForSharedMemoryMutex();
    table->header.window = win::hwndValue(view);
    app.ReleaseSharedMemoryMutex();
  }

  void TearDown() override {
    relay.stop();
    if (view) win::DestroyWindow(view);
    if (single) {
      win::ReleaseMutex(single);
      win::CloseHandle(single);
    }
  }

  void Send(int specific, const std::string& serial) {
    auto r = nbx::test::run({"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "",
                             "127.0.0.1:" + std::to_string(port), "1.3.6.1.4.1.61234", "127.0.0.1", "6",
                             std::to_string(specific), "0", "1.3.6.1.4.1.61234.1.1.0", "s", serial},
                            std::chrono::seconds(20));
    ASSERT_EQ(0, r.exitCode) << r.out;
  }

  // Dispatches the view's messages until `n` notifications came.
  bool Receive(std::size_t n) {
    return nbx::test::waitFor([&] {
      win::MSG m;
      while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&m);
      return received.size() >= n;
    });
  }

  // Waits, without dispatching, until the relay has written `n` used entries.
  bool Written(std::uint32_t n) {
    return nbx::test::waitFor([&] {
      app.WaitForSharedMemoryMutex();
      std::uint32_t used = table->header.usedCount;
      app.ReleaseSharedMemoryMutex();
      return used >= n;
    });
  }

  TrapTableEntry Entry(unsigned i) {
    app.WaitForSharedMemoryMutex();
    TrapTableEntry e = table->entries[i];
    app.ReleaseSharedMemoryMutex();
    return e;
  }

  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  std::unique_ptr<traptest::SyslogCapture> syslog;
  int port = 0;
  nbx::test::Child relay;
  CQuendalApp app;
  win::HANDLE single = nullptr;
  TrapTable* table = nullptr;
  win::HWND view = nullptr;
  std::vector<Notification> received;
};

constexpr std::uint32_t kLoopback = 0x7F000001;

TEST_F(TrapLinkTest, RequestsAreFoundProcessedFrozenTakenAgainAndFreedWhileTheRelayWrites) {
  Send(80, "SN-0001");
  ASSERT_TRUE(Receive(1));
  const unsigned reg = received[0].index;
  EXPECT_EQ(WM_USER_REGISTER_REQUEST, received[0].message);
  app.WaitForSharedMemoryMutex();
  std::vector<unsigned> found;
  FindSharedMemEntries(found, kTrapRegisterRequest, kLoopback, " SN-0001 ");
  EXPECT_EQ((std::vector<unsigned>{reg}), found);
  EXPECT_STREQ("127.0.0.1", table->entries[reg].ipAddress);
  app.ReleaseSharedMemoryMutex();

  // Processing: the relay posts nothing for a repeated request; the CIK request behind it arrives.
  ASSERT_TRUE(SetSharedMemEntryProcessing(reg));
  Send(80, "SN-0001");
  Send(79, "SN-0001");
  ASSERT_TRUE(Receive(2));
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(WM_USER_CIK_REQUEST, received[1].message);
  EXPECT_NE(reg, received[1].index);
  EXPECT_EQ(1, CountProcessingSharedMemEntries(kTrapRegisterRequest));

  // A frozen anomaly keeps its time when the device repeats the request, and is notified again.
  app.WaitForSharedMemoryMutex();
  SetSharedMemEntryAnomaly(reg);
  FreezeSharedMemEntry(reg);
  table->entries[reg].time = 1000;
  app.ReleaseSharedMemoryMutex();
  Send(80, "SN-0001");
  ASSERT_TRUE(Receive(3));
  EXPECT_EQ((Notification{WM_USER_REGISTER_REQUEST, reg}), received[2]);
  EXPECT_EQ(1000, Entry(reg).time);

  // The console takes the failed request again for the same device: same entry, pending.
  app.WaitForSharedMemoryMutex();
  unsigned index = 0;
  EXPECT_EQ(0, AllocateSharedMemEntry(kTrapRegisterRequest, kLoopback, "SN-0001", 1, index));
  EXPECT_EQ(reg, index);
  EXPECT_EQ(kTrapStatusPending, table->entries[reg].status);
  app.ReleaseSharedMemoryMutex();

  // Freed by the console; the relay takes a free entry for the next request.
  FreeSharedMemEntryAndAnomalies(reg);
  EXPECT_EQ(1u, table->header.usedCount);
  Send(80, "SN-0002");
  ASSERT_TRUE(Receive(4));
  EXPECT_EQ(kTrapStatusPending, Entry(received[3].index).status);
  EXPECT_EQ(2u, table->header.usedCount);
}

TEST_F(TrapLinkTest, APurgeKeepsTheOtherMessagesOfTheRangeInTheirOrder) {
  Send(80, "SN-A");
  Send(80, "SN-B");
  ASSERT_TRUE(Receive(2));
  const unsigned a = received[0].index, b = received[1].index;
  received.clear();
  // Queued and not yet dispatched: A repeated, B repeated, a CIK request, a message of our own.
  Send(80, "SN-A");
  win::PostMessage(view, 0x500, 7, 0);
  Send(80, "SN-B");
  Send(79, "SN-A");
  ASSERT_TRUE(Written(3));
  FreeSharedMemEntryAndAnomalies(kTrapRegisterRequest, kLoopback, "SN-A", nullptr);
  EXPECT_TRUE(Entry(a).status == kTrapStatusFree);
  EXPECT_EQ(kTrapStatusPending, Entry(b).status);
  std::vector<std::pair<win::UINT, unsigned>> order;
  win::MSG m;
  while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE))
    if (m.hwnd == view) order.emplace_back(m.message, static_cast<unsigned>(m.wParam));
  ASSERT_EQ(3u, order.size());
  EXPECT_EQ(0x500u, order[0].first);
  EXPECT_EQ((std::pair<win::UINT, unsigned>{WM_USER_REGISTER_REQUEST, b}), order[1]);
  EXPECT_EQ(WM_USER_CIK_REQUEST, order[2].first);
}

}  // namespace
