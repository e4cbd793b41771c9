// The mismatch notices of the card installation checks in real widgets, raised by the checks over
// the stand-ins of the card software's registry values, service and history file.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/registry/registry.h"
#include "platform/testing/card_session.h"
#include "platform/testing/gui.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/dialogs.h"

namespace installnotices {
namespace {

using nbx::registry::Root;
// The first key holds what is installed on this machine, the second the oldest CD-ROM version that
// the application accepts.
constexpr const char* kCard = "SOFTWARE\\Corvane\\rq7300";
constexpr const char* kCompat = "SOFTWARE\\Corvane\\Console\\Compatibility";

// What one notice showed: its class, template, texts of every labelled and numbered control.
struct Shown {
  // Set from the dialog's real class to "cd", "soft" or "card"; it stays empty if the notice is
  // none of these.
  std::string kind;
  int templateId = 0;
  std::string text;                     // the message label
  std::map<int, std::string> controls;  // edits and group captions by control id
  // Starts true and turns false as soon as one edit field can be changed, so it speaks for all the
  // edits of the notice together.
  bool readOnly = true;
};

// Runs `show`; each modal notice that comes up is recorded and closed with its OK button.
std::vector<Shown> Notices(const std::function<void()>& show) {
  // Everything is copied into the record before the OK button is clicked, because the click closes
  // the notice whose controls are being read. The records keep the order in which the notices came
  // up.
  std::vector<Shown> seen;
  nbx::test::forEachModal(show, [&](QWidget* w) {
    auto* d = dynamic_cast<nbx::ui::Dialog*>(w);
    ASSERT_NE(nullptr, d);
    Shown s;
    if (dynamic_cast<CCdRQ7300IncompatibleDialog*>(d)) s.kind = "cd";
    if (dynamic_cast<CSoftRQ7300IncompatibleDialog*>(d)) s.kind = "soft";
    if (dynamic_cast<CRQ7300CardNotInstalledDialog*>(d)) s.kind = "card";
    s.templateId = d->templateId();
    // The message label is recognised by its closing sentence, which the tested notices share;
    // other labels are passed over.
    for (auto* l : d->findChildren<QLabel*>())
      if (l->text().contains("Exit application.")) s.text = l->text().toStdString();
    // Tries each id in the range and records only the controls that this template has. Comparing
    // the whole map in a test therefore also proves that no other control of the range is there. A
    // new control needs an id inside this range to be seen.
    for (int id = IDC_INSTALLED_VERSION; id <= IDC_SLOT_STATUS; ++id)
      if (QWidget* c = nbx::test::findControl(d, id)) {
        s.controls[id] = d->GetDlgItemText(id);
        if (auto* e = qobject_cast<QLineEdit*>(c)) s.readOnly = s.readOnly && e->isReadOnly();
      }
    EXPECT_EQ(nullptr, nbx::test::findControl(d, nbx::ui::kIdCancel));  // OK only
    seen.push_back(s);
    QTest::mouseClick(nbx::test::control<QPushButton>(d, nbx::ui::kIdOk), Qt::LeftButton);
  });
  return seen;
}

// SetUp builds an installation in which all the checks pass, and each test then spoils one value.
// The dialog notices are registered last, so that a mismatch opens a real widget here instead of
// leaving a message with the presenter.
class InstallNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(card_.open(kLkc2ModuleName, {"CARD"}, "1111", false));
    nbx::tools::SetServiceState("rq7300", true, nbx::tools::kServiceRunning);
    history_ = home_.path("history.txt");
    // The line links the name "v2.6" to the code and signature numbers 001. The check finds the
    // name of the software on the card through this file and compares it with V_SoftCard.
    std::ofstream(history_) << "v2.6 code_cip.001 sign_cip.001 code_iop.001 sign_iop.001\n";
    nbx::registry::createKey(Root::LocalMachine, kCard);
    nbx::registry::setString(Root::LocalMachine, kCard, "History", history_);
    nbx::registry::setString(Root::LocalMachine, kCard, "V_CD_rq7300", "2.1");
    nbx::registry::setString(Root::LocalMachine, kCard, "V_SoftCard", "V2.6");
    nbx::registry::createKey(Root::LocalMachine, kCompat);
    // Versions are compared as text: "2.1" is above "10.0" because '2' comes after '1'. A
    // comparison by number would make this installation fail.
    nbx::registry::setString(Root::LocalMachine, kCompat, "Min_V_CD_rq7300", "10.0");
    SetRQ7300Notices(&RQ7300DialogNotices());
  }
  // The registered notices outlive the fixture, so they are taken out again for tests that expect
  // presenter messages.
  void TearDown() override { SetRQ7300Notices(nullptr); }

  nbx::test::CardSession card_;
  nbx::test::TempHome& home_ = card_.home;
  nbx::ui::ScriptedPresenter& ui_ = card_.ui;
  std::string history_;
};

TEST_F(InstallNoticeTest, CoherentInstallationShowsNothing) {
  // Starts with the opposite of the expected result, so a check that did not run would fail the
  // test. The mismatch tests start with true for the same reason.
  bool ok = false;
  EXPECT_TRUE(Notices([&] { ok = InstallCoherent("Console"); }).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ui_.records().empty());
}

TEST_F(InstallNoticeTest, OldCdRomShowsItsNoticeWithBothVersions) {
  // "1.9" is below "2.0" as text too, so only the CD-ROM rule is broken and exactly one notice may
  // appear.
  nbx::registry::setString(Root::LocalMachine, kCard, "V_CD_rq7300", "1.9");
  nbx::registry::setString(Root::LocalMachine, kCompat, "Min_V_CD_rq7300", "2.0");
  bool ok = true;
  auto seen = Notices([&] { ok = InstallCoherent("Console"); });
  EXPECT_FALSE(ok);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("cd", seen[0].kind);
  EXPECT_EQ(IDD_CD_RQ7300_INCOMPATIBLE, seen[0].templateId);
  EXPECT_EQ("Incompatible installed Veldmark Software RQ7300  CDRom version. \nExit application.", seen[0].text);
  EXPECT_EQ((std::map<int, std::string>{{IDC_INSTALLED_VERSION, "1.9"}, {IDC_MINIMUM_VERSION, "2.0"}}), seen[0].controls);
  EXPECT_TRUE(seen[0].readOnly);
  // The dialog takes the place of the presenter message; the operator must not be told twice.
  EXPECT_TRUE(ui_.records().empty());
}

TEST_F(InstallNoticeTest, EverySlotWithOtherSoftwareShowsANoticeWithItsNumber) {
  // Two cards; the expected version differs from both (a trailing blank counts), so both slots are
  // shown before the check fails.
  card_.close();
  // Opening again with another label adds a second card, so the check has slots 0 and 1 to go
  // through.
  ASSERT_TRUE(card_.open(kLkc2ModuleName, {"CARD2"}, "1111", false));
  nbx::registry::setString(Root::LocalMachine, kCard, "V_SoftCard", "v2.6 ");
  bool ok = true;
  auto seen = Notices([&] { ok = InstallCoherent("Console"); });
  EXPECT_FALSE(ok);
  ASSERT_EQ(2u, seen.size());
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ("soft", seen[slot].kind);
    EXPECT_EQ(IDD_SOFT_RQ7300_INCOMPATIBLE, seen[slot].templateId);
    EXPECT_EQ(
        "Loaded RQ7300 card software version incompatible with\ninstalled Veldmark Software RQ7300 CDRom. \nExit "
        "application.",
        seen[slot].text);
    // The registry holds "v2.6 " in lower case and the notice shows "V2.6 ", so case is levelled
    // before the comparison but the trailing blank is kept. That blank is the only difference from
    // the "V2.6" of the card.
    EXPECT_EQ((std::map<int, std::string>{
                  {IDC_INSTALLED_VERSION, "V2.6"}, {IDC_MINIMUM_VERSION, "V2.6 "}, {IDC_SLOT_STATUS, "Slot \"" + std::to_string(slot) + "\" Status"}}),
              seen[slot].controls);
  }
}

TEST_F(InstallNoticeTest, CardNotInstalledShowsTheSlotsVersions) {
  // Built directly, without the installation check. The five texts go to their fields in the order
  // given, and the slot number 3 appears only in the two captions.
  CRQ7300CardNotInstalledDialog dlg("1", "2", "10", "26", "V2.6", 3);
  auto seen = Notices([&] { EXPECT_EQ(nbx::ui::kIdOk, dlg.DoModal()); });
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("card", seen[0].kind);
  EXPECT_EQ(IDD_RQ7300_CARD_NOT_INSTALLED, seen[0].templateId);
  EXPECT_EQ("RQ7300 card not installed.\nExit application.", seen[0].text);
  EXPECT_EQ((std::map<int, std::string>{{IDC_INSTALLED_VERSION, "1"},
                                        {IDC_MINIMUM_VERSION, "2"},
                                        {IDC_HARDWARE_VERSION, "10"},
                                        {IDC_FIRMWARE_VERSION, "26"},
                                        {IDC_CARD_SOFTWARE_VERSION, "V2.6"},
                                        {IDC_SLOT_VERSIONS, "Slot \"3\" RQ7300 card software version"},
                                        {IDC_SLOT_STATUS, "Slot \"3\" Status"}}),
            seen[0].controls);
  // Opened again for another slot, the captions carry the new number.
  dlg.m_slot = 1;
  seen = Notices([&] { dlg.DoModal(); });
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("Slot \"1\" Status", seen[0].controls[IDC_SLOT_STATUS]);
  EXPECT_EQ("Slot \"1\" RQ7300 card software version", seen[0].controls[IDC_SLOT_VERSIONS]);
}

}  // namespace
}  // namespace installnotices
