// The console at a few hundred devices, driven through its frame offscreen as the operator drives it:
// the sample tool's home with its simulated devices, a first login, "Remove all systems", then
// Devices > "Update all" completing on every device, and a second one ended by Stop in its task window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/commandids.h"
#include "app/console.h"
#include "app/mainframe.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "document/update.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"
#include "quendaltask/taskspages.h"
#include "rq7300tools/rq7300tools.h"
#include "startup_world.h"

namespace {

constexpr int kDevices = 300;

class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAdministratorPasswordData("");
    nbx::test::SetStartupInstallation();
    nbx::test::setCardModule("kavrik.dll");
    token_ = nbx::test::makeToken("NBX", "135790");
    const std::string pinFile = home_.path("user-pin");
    std::ofstream(pinFile) << token_.userPin << "\n";
    ::chmod(pinFile.c_str(), 0600);
    const std::string conf = home_.path("sim.conf");
    auto made = nbx::test::run({nbx::test::buildDir() + "/quendal/nbx/nbx-sample", pinFile, conf,
                                std::to_string(nbx::test::freeUdpPort()), "3", std::to_string(kDevices)},
                               std::chrono::minutes(5));
    ASSERT_EQ(0, made.exitCode) << made.out;
    ASSERT_TRUE(nbx::test::startSimulator(sim_, conf, home_.path("sim.log"), std::chrono::minutes(1)));
  }

  // The task window's rows by state.
  static std::map<unsigned, unsigned> States(CQuendalTasksDialog* w) {
    std::map<unsigned, unsigned> states;
    for (unsigned i = 0; i < w->GetTasksCounts(); ++i) ++states[w->Sheet().m_tasks.GetTaskState(i)];
    return states;
  }

  nbx::test::TempHome home_{true};
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  CConsoleInstallation console_;
  nbx::test::Token token_;
  nbx::test::Child sim_;
};

TEST_F(FleetTest, UpdateAllCompletesOnEveryDeviceAndStopEndsTheNextOne) {
  CQuendalApp app;
  ui_.answerMessages({nbx::ui::kIdYes});
  ASSERT_TRUE(nbx::test::driveModals([&] { return app.InitInstance({}); },
                                     nbx::test::FirstLogin(token_.userPin, "first password")));
  CQuendalMainFrame* frame = GetMainFrameWindow();
  ASSERT_NE(nullptr, frame);
  ui_.clear();
  CQuendalTasksDialog* window = GetUpdateTasksDialog();
  ASSERT_NE(nullptr, window);

  // Before any run, the latest results claim nothing.
  ASSERT_TRUE(frame->SendCommand(ID_LATEST_UPDATE_RESULTS));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->GetDlgItemText(quendaltask::IDC_STATUS), "");
  EXPECT_FALSE(window->IsDlgItemVisible(quendaltask::IDC_COMPLETED_TASKS));
  window->OnClose();
  EXPECT_FALSE(window->isVisible());

  // The sample's domains ask a class for every pair of its devices' systems: without the systems the
  // run sends every device its own configuration, and the test stays short at this size.
  ui_.answerMessages({nbx::ui::kIdYes});
  ASSERT_TRUE(frame->SendCommand(ID_VIEW_REMOVE_ALL_SYSTEMS));
  ui_.clear();

  // Every device updated.
  ASSERT_TRUE(frame->SendCommand(ID_DEVICES_UPDATE_ALL));
  EXPECT_EQ((std::map<unsigned, unsigned>{{kTaskStateCompleted, kDevices}}), States(window));
  EXPECT_EQ(static_cast<std::size_t>(kDevices), SucceededDevices.size());
  EXPECT_TRUE(FailedDevices.empty());
  EXPECT_TRUE(window->IsDlgItemEnabled(quendaltask::IDC_CLOSE));
  EXPECT_EQ(window->GetDlgItemText(quendaltask::IDC_COMPLETED_TASKS),
            std::to_string(kDevices) + " of " + std::to_string(kDevices) + " task(s) have completed successfully");
  EXPECT_TRUE(ui_.messages().empty());
  window->OnClose();

  // The next one: Stop pressed as soon as the window offers it ends the run, which says so.
  bool pressed = false;
  std::chrono::steady_clock::time_point pressedAt;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* stop = nbx::test::findControl<QPushButton>(window, quendaltask::IDC_STOP);
    if (pressed || !window->isVisible() || !stop || !stop->isEnabled() || window->GetTasksCounts() == 0) return;
    pressed = true;
    pressedAt = std::chrono::steady_clock::now();
    stop->click();
  });
  watch.start(5);
  ASSERT_TRUE(frame->SendCommand(ID_DEVICES_UPDATE_ALL));
  watch.stop();
  ASSERT_TRUE(pressed) << "Stop was never offered";
  // Bounded: the run ends well after its Stop only when Stop is not heard.
  EXPECT_LT(std::chrono::steady_clock::now() - pressedAt, std::chrono::seconds(30));
  EXPECT_TRUE(window->IsStopped());
  EXPECT_TRUE(window->IsDlgItemEnabled(quendaltask::IDC_CLOSE));
  EXPECT_FALSE(window->IsDlgItemEnabled(quendaltask::IDC_STOP));
  EXPECT_NE(window->GetDlgItemText(quendaltask::IDC_STATUS), "The requested tasks were completed successfully");
  window->OnClose();
  app.ExitInstance();
  sim_.stop();
}

}  // namespace
