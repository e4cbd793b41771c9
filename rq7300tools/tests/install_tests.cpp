// Card installation checks over the stand-ins of the card software's registry values, service and
// history file; card logins at the safe pad on an LKC2 card.
#include <gtest/gtest.h>

#include <fstream>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/registry/registry.h"
#include "platform/testing/card_session.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"

namespace {

using nbx::registry::Root;
constexpr const char* kCard = "SOFTWARE\\Corvane\\rq7300";
constexpr const char* kCompat = "SOFTWARE\\Corvane\\Console\\Compatibility";

// No dialog notices are registered here, so each failed check leaves its text with the scripted
// presenter. The tests start from a coherent installation, change single values, and read the
// result through LastText().
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(card_.open(kLkc2ModuleName, {"CARD"}, "1111", false));
    // A present, coherent installation: the card service runs, the CD-ROM is recent enough and the
    // history file names the loaded software of the card (status record: CIP 1, IOP 1).
    nbx::tools::SetServiceState("rq7300", true, nbx::tools::kServiceRunning);
    history_ = home_.path("history.txt");
    std::ofstream(history_) << "V100 code_cip.000 sign_cip.000 code_iop.000 sign_iop.000\n"
                            << "v2.6 code_cip.001 sign_cip.001 code_iop.001 sign_iop.001\n";
    nbx::registry::createKey(Root::LocalMachine, kCard);
    nbx::registry::setString(Root::LocalMachine, kCard, "History", history_);
    nbx::registry::setString(Root::LocalMachine, kCard, "V_CD_rq7300", "2.1");
    nbx::registry::setString(Root::LocalMachine, kCard, "V_SoftCard", "V2.6");
    nbx::registry::createKey(Root::LocalMachine, kCompat);
    // Looks higher than the installed "2.1" but is lower as text, which is how the check compares
    // the two.
    nbx::registry::setString(Root::LocalMachine, kCompat, "Min_V_CD_rq7300", "10.0");
  }
  // Gives an empty string when nothing was reported, so a search for an expected text fails
  // normally instead of reading the last element of an empty list.
  std::string LastText() const { return ui_.records().empty() ? "" : ui_.records().back().message.text; }

  nbx::test::CardSession card_;
  nbx::test::TempHome& home_ = card_.home;
  nbx::ui::ScriptedPresenter& ui_ = card_.ui;
  std::string history_;
};

TEST_F(InstallTest, CoherentInstallationPassesAndReadsTheCard) {
  EXPECT_TRUE(DriverStarted());
  EXPECT_TRUE(InstallCoherent("Console"));  // "2.1" is above "10.0" as text; "v2.6" matches "V2.6"
  std::vector<unsigned char> st;
  // GetCardInfo fills these lists side by side, with one entry for each slot. With a single card,
  // index 0 in each of them describes the same slot.
  std::vector<std::string> cip, iop, hw, fw, sw;
  ASSERT_EQ(0, GetCardInfo(st, cip, iop, hw, fw, sw));
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(1, st[0]);
  EXPECT_EQ("1", cip[0]);
  EXPECT_EQ("v2.6", sw[0]);
  EXPECT_TRUE(CanStartCardAdmin());
  EXPECT_TRUE(ui_.records().empty());
}

// The steps build on each other. The software version is put right before the CD-ROM version is
// spoiled, but the later faults are left in place, so the last steps also show which check comes
// first.
TEST_F(InstallTest, EachMismatchEndsTheCheck) {
  nbx::registry::setString(Root::LocalMachine, kCard, "V_SoftCard", "V2.6 ");
  EXPECT_FALSE(InstallCoherent("Console"));
  EXPECT_NE(std::string::npos, LastText().find("Loaded RQ7300 card software version incompatible"));
  nbx::registry::setString(Root::LocalMachine, kCard, "V_SoftCard", "V2.6");
  nbx::registry::setString(Root::LocalMachine, kCard, "V_CD_rq7300", "1.9");
  nbx::registry::setString(Root::LocalMachine, kCompat, "Min_V_CD_rq7300", "2.0");
  EXPECT_FALSE(InstallCoherent("Console"));
  EXPECT_NE(std::string::npos, LastText().find("CDRom version"));
  // Only the line with the 000 numbers remains, and the card reports 1 for both parts, so no
  // version name can be found for it.
  std::ofstream(history_, std::ios::trunc) << "V100 code_cip.000 sign_cip.000 code_iop.000 sign_iop.000\n";
  std::vector<unsigned char> st;
  std::vector<std::string> cip, iop, hw, fw, sw;
  EXPECT_EQ(-1, GetCardInfo(st, cip, iop, hw, fw, sw));
  EXPECT_NE(std::string::npos, LastText().find("Cannot determine rq7300 card software version"));
  // The CD-ROM version is still too low at this point. That the driver message appears shows that
  // the service is checked before the versions.
  nbx::tools::SetServiceState("rq7300", true, nbx::tools::kServiceStopped);
  EXPECT_FALSE(InstallCoherent("Console"));
  EXPECT_EQ("rq7300 driver not started.", LastText());
  // With false the service does not exist at all, which is reported differently from one that is
  // installed but stopped.
  nbx::tools::SetServiceState("rq7300", false, 0);
  EXPECT_FALSE(DriverStarted());
  EXPECT_EQ("rq7300 driver not installed.", LastText());
}

TEST_F(InstallTest, SafePadLoginRunsOnAWorkerAndReportsRefusals) {
  // An entered PIN gives 1 and a prompt left without an answer gives 0 and a message with the
  // error code.
  ui_.answerPrompts({std::string("1111")});
  EXPECT_EQ(1, WaitForRQ7300UserLogin(nullptr, "Console", "alice", card_.token().slot));
  ui_.answerPrompts({std::nullopt});
  EXPECT_EQ(0, WaitForRQ7300UserLogin(nullptr, "Console", "alice", card_.token().slot));
  EXPECT_NE(std::string::npos, LastText().find("Cannot login to cryptographic card (error 0x"));
  // Covers the messages of both attempts: the PIN typed at the pad must not appear in any of them.
  for (const auto& r : ui_.records()) EXPECT_EQ(std::string::npos, r.message.text.find("1111"));
}

}  // namespace
