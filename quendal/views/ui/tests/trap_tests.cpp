// A trap received by the running relay reaches the topology view's window: the view, created
// last, wrote its window into the trap table's header.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/quendalapp.h"
#include "document/document.h"
#include "platform/base/appkeys.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "registration/traps.h"
#include "platform/testing/traps.h"
#include "views/registrationhost.h"
#include "views/treeview.h"

namespace {

// Records the trap relay's notifications that reach a view.
struct RecordingRegistration : CViewRegistrationHost {
  // Each pair holds the message constant for the handler that ran and the entry value it was
  // given, in order of arrival.
  std::vector<std::pair<unsigned, std::uintptr_t>> received;
  bool Handles() const override { return true; }
  long OnTrapCikRequest(CQuendalTreeView&, std::uintptr_t entry) override {
    // The constant is written here, not taken from the message, so it shows which handler was
    // called.
    received.emplace_back(WM_USER_CIK_REQUEST, entry);
    return 0;
  }
  long OnTrapRegisterRequest(CQuendalTreeView&, std::uintptr_t entry) override {
    received.emplace_back(WM_USER_REGISTER_REQUEST, entry);
    return 0;
  }
};

TEST(ViewTrapTest, ARegisterTrapThroughTheRelayReachesTheTopologyView) {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  traptest::SyslogCapture syslog(home.path("syslog.sock"));
  const int port = nbx::test::freeUdpPort();
  // The same port is the snmptrap target below, so it has to be stored before the relay is
  // launched.
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, nbx::kAppSnmpKey, "TrapPort",
                          static_cast<std::uint32_t>(port));
  nbx::test::Child relay({nbx::test::buildDir() + "/nbxtrap/nbxtrap"}, home.path("relay.out"));
  ASSERT_TRUE(nbx::test::waitFor([&] { return syslog.count(200) > 0; }));
  // The second argument makes this thread the initial owner, hence the ReleaseMutex before
  // CloseHandle at the end.
  nbx::win::HANDLE single = nbx::win::CreateMutex(nullptr, 1, "Local\\QuendalSharedMutex");
  CQuendalApp app;
  ASSERT_TRUE(app.OpenTrapLink());
  RecordingRegistration registration;
  ScopedViewRegistrationHost registrationScope{registration};
  auto& received = registration.received;
  {
    // Keep topology's OnCreate after domain's, since the last view created is the one whose window
    // the trap table keeps. The inner block destroys both views before the relay stops.
    CQuendalDomainView domain(nullptr);
    CQuendalTopologyView topology(nullptr);
    ASSERT_EQ(0, domain.OnCreate());
    ASSERT_EQ(0, topology.OnCreate());
    // In the v1 argument order, generic type 6 means enterprise-specific and 80 is the specific
    // code; the varbind carries the string SN-VIEW.
    auto r = nbx::test::run({"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "", "127.0.0.1:" + std::to_string(port),
                             "1.3.6.1.4.1.61234", "127.0.0.1", "6", "80", "0", "1.3.6.1.4.1.61234.1.1.0", "s", "SN-VIEW"},
                            std::chrono::seconds(20));
    ASSERT_EQ(0, r.exitCode) << r.out;
    // Each poll runs Qt events and then drains this thread's message queue, because a posted
    // message reaches its window only once dispatched.
    EXPECT_TRUE(nbx::test::waitFor([&] {
      QApplication::processEvents();
      nbx::win::MSG m;
      while (nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_REMOVE)) nbx::win::DispatchMessage(&m);
      return !received.empty();
    }));
    // The EXPECT above lets the test continue after a timeout, so this stops it before received[0]
    // is read from an empty vector.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(WM_USER_REGISTER_REQUEST, received[0].first);
    // The recorded value is an index into the table's entries, not a pointer.
    EXPECT_EQ(kTrapRegisterRequest, GetTrapTable()->entries[received[0].second].trap);
  }
  relay.stop();
  nbx::win::ReleaseMutex(single);
  nbx::win::CloseHandle(single);
}

}  // namespace
