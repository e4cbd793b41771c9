// The mismatch notices of the card installation checks in real widgets, raised by the checks over
// the stand-ins of the card software's registry values, service and history file.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/dialogs.h"

namespace installnotices {
namespace {

using nbx::registry::Root;
constexpr const char* kCard = "SOFTWARE\\Corvane\\rq7300";
constexpr const char* kCompat = "SOFTWARE\\Corvane\\Console\\Compatibility";

// What one notice showed: its class, template, texts of every labelled and numbered control.
struct Shown {
  std::string kind;
  int templateId = 0;
  std::string text;                     // the message label
  std::map<int, std::string> controls;  // edits and group captions by control id
  bool readOnly = true;
};

// Runs `show`; each modal notice that comes up is recorded and closed with its OK button.
std::vector<Shown> Notices(const std::function<void()>& show) {
  std::vector<Shown> seen;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = dynamic_cast<nbx::ui::Dialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;  // OK hides a notice at once; the next may reuse its address
    Shown s;
    if (dynamic_cast<CCdRQ7300IncompatibleDialog*>(d)) s.kind = "cd";
    if (dynamic_cast<CSoftRQ7300IncompatibleDialog*>(d)) s.kind = "soft";
    if (dynamic_cast<CRQ7300CardNotInstalledDialog*>(d)) s.kind = "card";
    s.templateId = d->templateId();
    for (auto* l : d->findChildren<QLabel*>())
      if (l->text().contains("Exit application.")) s.text = l->text().toStdString();
    for (int id = 14000; id <= 14060; ++id)
      if (QWidget* w = d->findChild<QWidget*>(QString::number(id))) {
        s.controls[id] = d->GetDlgItemText(id);
        if (auto* e = qobject_cast<QLineEdit*>(w)) s.readOnly = s.readOnly && e->isReadOnly();
      }
    EXPECT_EQ(nullptr, d->findChild<QWidget*>(QString::number(nbx::ui::kIdCancel)));  // OK only
    seen.push_back(s);
    auto* ok = d->findChild<QPushButton*>(QString::number(nbx::ui::kIdOk));
    ASSERT_NE(nullptr, ok);
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  poll.start();
  show();
  return seen;
}

class InstallNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nbx::test::setCardModule(kLkc2ModuleName);
    tokens_.push_back(nbx::test::makeToken("CARD", "1111"));
    ASSERT_TRUE(CPkcsContext::CreateInstance());
    ASSERT_TRUE(CCryptoService::Open());
    nbx::tools::SetServiceState("rq7300", true, nbx::tools::kServiceRunning);
    history_ = home_.path("history.txt");
    std::ofstream(history_) << "v2.6 code_cip.001 sign_cip.001 code_iop.001 sign_iop.001\n";
    nbx::registry::createKey(Root::LocalMachine, kCard);
    nbx::registry::setString(Root::LocalMachine, kCard, "History", history_);
    nbx::registry::setString(Root::LocalMachine, kCard, "V_CD_rq7300", "2.1");
    nbx::registry::setString(Root::LocalMachine, kCard, "V_SoftCard", "V2.6");
    nbx::registry::createKey(Root::LocalMachine, kCompat);
    nbx::registry::setString(Root::LocalMachine, kCompat, "Min_V_CD_rq7300", "10.0");
  }
  void TearDown() override {
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }

  nbx::test::TempHome home_{true};
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope scope_{ui_};
  std::vector<nbx::test::Token> tokens_;
  std::string history_;
};

TEST_F(InstallNoticeTest, CoherentInstallationShowsNothing) {
  bool ok = false;
  EXPECT_TRUE(Notices([&] { ok = InstallCoherent("Console"); }).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ui_.records().empty());
}

TEST_F(InstallNoticeTest, OldCdRomShowsItsNoticeWithBothVersions) {
  nbx::registry::setString(Root::LocalMachine, kCard, "V_CD_rq7300", "1.9");
  nbx::registry::setString(Root::LocalMachine, kCompat, "Min_V_CD_rq7300", "2.0");
  bool ok = true;
  auto seen = Notices([&] { ok = InstallCoherent("Console"); });
  EXPECT_FALSE(ok);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("cd", seen[0].kind);
  EXPECT_EQ(14001, seen[0].templateId);
  EXPECT_EQ("Incompatible installed Veldmark Software RQ7300  CDRom version. \nExit application.", seen[0].text);
  EXPECT_EQ((std::map<int, std::string>{{14000, "1.9"}, {14001, "2.0"}}), seen[0].controls);
  EXPECT_TRUE(seen[0].readOnly);
  EXPECT_TRUE(ui_.records().empty());
}

TEST_F(InstallNoticeTest, EverySlotWithOtherSoftwareShowsANoticeWithItsNumber) {
  // Two cards; the expected version differs from both (a trailing blank counts), so both slots are
  // shown before the check fails.
  CCryptoService::Close();
  CPkcsContext::DeleteInstance();
  tokens_.push_back(nbx::test::makeToken("CARD2", "1111"));
  ASSERT_TRUE(CPkcsContext::CreateInstance());
  ASSERT_TRUE(CCryptoService::Open());
  nbx::registry::setString(Root::LocalMachine, kCard, "V_SoftCard", "v2.6 ");
  bool ok = true;
  auto seen = Notices([&] { ok = InstallCoherent("Console"); });
  EXPECT_FALSE(ok);
  ASSERT_EQ(2u, seen.size());
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ("soft", seen[slot].kind);
    EXPECT_EQ(14002, seen[slot].templateId);
    EXPECT_EQ(
        "Loaded RQ7300 card software version incompatible with\ninstalled Veldmark Software RQ7300 CDRom. \nExit "
        "application.",
        seen[slot].text);
    EXPECT_EQ((std::map<int, std::string>{
                  {14000, "V2.6"}, {14001, "V2.6 "}, {14060, "Slot \"" + std::to_string(slot) + "\" Status"}}),
              seen[slot].controls);
  }
}

TEST_F(InstallNoticeTest, CardNotInstalledShowsTheSlotsVersions) {
  CRQ7300CardNotInstalledDialog dlg("1", "2", "10", "26", "V2.6", 3);
  auto seen = Notices([&] { EXPECT_EQ(nbx::ui::kIdOk, dlg.DoModal()); });
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("card", seen[0].kind);
  EXPECT_EQ(14003, seen[0].templateId);
  EXPECT_EQ("RQ7300 card not installed.\nExit application.", seen[0].text);
  EXPECT_EQ((std::map<int, std::string>{{14000, "1"},
                                        {14001, "2"},
                                        {14002, "10"},
                                        {14003, "26"},
                                        {14004, "V2.6"},
                                        {14059, "Slot \"3\" RQ7300 card software version"},
                                        {14060, "Slot \"3\" Status"}}),
            seen[0].controls);
  // Opened again for another slot, the captions carry the new number.
  dlg.m_slot = 1;
  seen = Notices([&] { dlg.DoModal(); });
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("Slot \"1\" Status", seen[0].controls[14060]);
  EXPECT_EQ("Slot \"1\" RQ7300 card software version", seen[0].controls[14059]);
}

}  // namespace
}  // namespace installnotices
