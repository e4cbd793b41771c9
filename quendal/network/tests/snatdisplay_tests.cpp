// The SNAT-by-DSCP read-back window against simulated Halvex devices on loopback holding the name
// and digest of their SNAT-by-DSCP file: each answer's text or message, a silent device, Escape
// while a read runs, and the window closed before its reply.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/osmaldevice.h"
#include "network/resource.h"
#include "networkdlg/snatdisplaydialog.h"
#include "platform/testing/gui.h"
#include "platform/win/win.h"
#include "update_run.h"

using namespace nbx::network;
namespace ui = nbx::ui;

namespace snatdisplay_tests {

// Empties both queues once, Qt's events first and then the platform layer's messages, which are
// removed and dispatched on this thread. It does not wait for anything to arrive, so callers that
// need a reply must call it in a loop.
void Pump() {
  QApplication::processEvents();
  nbx::win::MSG m;
  while (nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_REMOVE)) nbx::win::DispatchMessage(&m);
}

// An empty digest leaves its line out altogether, while an empty name still gives a line, with the
// value "x:". Objects("digest-1", "") therefore makes two lines, the second ending in "= x:".
std::string Objects(const std::string& digest, const std::string& name) {
  std::string out;
  if (!digest.empty()) out += "object " KELVET_ARC ".128.90.23.6.0 = s:" + digest + "\n";
  out += "object " KELVET_ARC ".128.90.23.7.0 = " + (name.empty() ? std::string("x:") : "s:" + name) + "\n";
  return out;
}

class SnatDisplay : public sendtest::UpdateRun {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    ASSERT_TRUE(OpenCard());
    // The digest that the answers are compared with: a device answering "digest-1" passes and one
    // answering "digest-2" gets the hash message. It is held outside the fixture, so TearDown
    // empties it again.
    SetSNATByDSCPFileDigest("digest-1");
  }
  void TearDown() override {
    SetSNATByDSCPFileDigest("");
    UpdateRun::TearDown();
  }
  COsmalDevice* Halvex(const std::string& name, int n, bool active = true) {
    COsmalDevice* h = AddPortedHalvex(name, 0x7F000000u + static_cast<std::uint32_t>(n));
    if (!h) return nullptr;
    const CSNATByDSCPDeviceConfiguration::RuleList rules{{0x0A000001, 46}};
    auto* c = new CSNATByDSCPDeviceConfiguration(h, "cfg-" + name, "", &rules);
    h->GetSNATByDSCPConfigurations().push_back(c);
    if (active) h->SetActiveSNATByDSCPConfiguration(c);
    h->SetSNATByDSCPEnabled(1);
    return h;
  }
  // Opens the window on the device and waits for the end of its first read.
  CDisplaySNATByDSCPDialog* Open(COsmalDevice* h) {
    auto* d = new CDisplaySNATByDSCPDialog(h, nullptr);
    // The device keeps a pointer to its window; the tests read it back later to see that a closed
    // or destroyed window is no longer referred to.
    h->SetPropertySheet(d);
    d->Create(nullptr);
    d->show();
    // The read also has to end for a device that stays silent, so the limit must exceed the
    // dialog's own wait for a reply. EXPECT is used because ASSERT cannot return from a function
    // that has a result.
    EXPECT_TRUE(nbx::test::waitFor(
        [&] {
          Pump();
          return !d->IsBusy();
        },
        std::chrono::seconds(60)));
    return d;
  }
  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : ui.messages()) ids.push_back(m.stringId);
    return ids;
  }
};

TEST_F(SnatDisplay, EachAnswerShowsItsTextOrMessage) {
  const struct {
    const char* name;
    std::string objects;
    bool active;
    unsigned message;   // 0: none
    const char* shown;  // control 2044
    bool view;
  } cases[] = {
      {"match", Objects("digest-1", "SNATByDSCP.cfg"), true, 0, "cfg-match", true},
      {"empty", Objects("digest-1", ""), true, IDS_SNAT_DISABLED_ON_DEVICE, "", false},
      {"other", Objects("digest-1", "other.cfg"), true, IDS_SNAT_FILE_NAME_ERROR, "", false},
      {"hash", Objects("digest-2", "SNATByDSCP.cfg"), true, IDS_SNAT_FILE_HASH_ERROR, "", false},
      {"none", Objects("digest-1", "SNATByDSCP.cfg"), false, 0,
       "Device without SNAT by DSCP configuration (or locally destroyed configuration).", false},
      {"silent", "silent = 1\n", true, IDS_SNAT_READ_FAILED, "", false},
  };
  std::vector<COsmalDevice*> devices;
  std::vector<sendtest::SimDevice> sim;
  int n = 2;
  for (const auto& c : cases) {
    // Device and simulator entry share n, which runs from 2 to 7 over the six cases; both lists
    // stay in case order, so devices[i] belongs to cases[i].
    devices.push_back(Halvex(c.name, n, c.active));
    ASSERT_TRUE(devices.back());
    sim.push_back({"127.0.0." + std::to_string(n), "06.01.10", c.objects});
    ++n;
  }
  // A fatal failure inside StartSim only leaves StartSim; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(StartSim(sim));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Messages pile up over the cases, and the comparison below is with the whole list.
    ui.clear();
    CDisplaySNATByDSCPDialog* d = Open(devices[i]);
    EXPECT_EQ(std::string("SNAT by DSCP configuration on device \"") + c.name + "\"", d->GetWindowText());
    EXPECT_EQ(c.message ? std::vector<unsigned>{c.message} : std::vector<unsigned>{}, MessageIds());
    EXPECT_EQ(c.shown, d->GetDlgItemText(IDC_SNAT_DISPLAY_NAME));
    EXPECT_EQ(c.view, d->IsDlgItemEnabled(IDC_SNAT_DISPLAY_VIEW));
    EXPECT_TRUE(d->IsDlgItemEnabled(IDC_SNAT_DISPLAY_CLOSE));
    if (i == 0) {
      for (int k = 0; k < 3; ++k) QApplication::processEvents();
      const char* build = std::getenv("NBX_BUILD_DIR");
      const std::string folder = std::string(build ? build : ".") + "/artifacts/network";
      std::filesystem::create_directories(folder);
      d->grab().save(QString::fromStdString(folder + "/snat_display.png"));
    }
    nbx::test::click(d, IDC_SNAT_DISPLAY_CLOSE);
    Pump();
    EXPECT_EQ(nullptr, devices[i]->GetPropertySheet()) << "closed, the device's window pointer is cleared";
  }
}

TEST_F(SnatDisplay, EscapeWaitsForTheReplyAndAWindowClosedMeanwhileFreesItsExchange) {
  COsmalDevice* h = Halvex("slow", 2);
  ASSERT_TRUE(h);
  ASSERT_NO_FATAL_FAILURE(StartSim({{"127.0.0.2", "06.01.10", Objects("digest-1", "SNATByDSCP.cfg")}}));
  auto* d = new CDisplaySNATByDSCPDialog(h, nullptr);
  h->SetPropertySheet(d);
  d->Create(nullptr);
  d->show();
  // Nothing has been pumped since show, so the read is still open here. Both attempts to close
  // follow at once, before a reply can be handled.
  ASSERT_TRUE(d->IsBusy());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(d, &escape);
  d->close();  // Alt+F4
  EXPECT_TRUE(d->isVisible()) << "no closing during a read";
  EXPECT_FALSE(d->IsDlgItemEnabled(IDC_SNAT_DISPLAY_REFRESH));
  ASSERT_TRUE(nbx::test::waitFor(
      [&] {
        Pump();
        return !d->IsBusy();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ("cfg-slow", d->GetDlgItemText(IDC_SNAT_DISPLAY_NAME));

  // Refresh, then the window destroyed before the reply (the device's windows closed together).
  nbx::test::click(d, IDC_SNAT_DISPLAY_REFRESH);
  ASSERT_TRUE(d->IsBusy());
  // d is not used after this line; the remaining checks go through the device and the recorded
  // messages.
  h->DestroyPropertySheet();
  EXPECT_EQ(nullptr, h->GetPropertySheet());
  // The reply still arrives and is taken; nothing is shown.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) Pump();
  // The list was not cleared in between, so this covers the first, successful read too.
  EXPECT_TRUE(MessageIds().empty());
}

}  // namespace snatdisplay_tests
