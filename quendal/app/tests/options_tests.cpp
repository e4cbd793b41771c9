// The "Options" sheet and the option dialogs offscreen, driven as the operator does: the rights of
// the logged-in user, what OK stores, writes and journals, and the trap table the CIK and Register
// dialogs clear (its requests written by a second process).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/accessors.h"
#include "app/frameparts.h"
#include "app/mainframe.h"
#include "app/options.h"
#include "app/resource.h"
#include "app/settings.h"
#include "certificates/dialogs/fullipsecdrmodedialog.h"
#include "certificates/resource.h"
#include "document/document.h"
#include "journal/journal.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"
#include "platform/base/traptable.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "platform/ui/presenter.h"
#include "registration/traps.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"

namespace {

namespace ui = nbx::ui;
using nbx::test::click;
using nbx::test::runModal;

// Returns the path for a rendered picture and creates its folder, so the caller can write at once.
// Without NBX_BUILD_DIR the folder lies under the current directory: "zod.png" becomes
// "./artifacts/app_options_tests/zod.png".
std::string ArtifactPath(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  std::string folder = std::string(build ? build : ".") + "/artifacts/app_options_tests";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

// Joins the text of all journal files. The journal is closed first so that its records are in the
// files before they are read; later records can still be written. Nothing is erased, so a count
// taken from this text covers everything since the start of the test, not just the last step.
std::string JournalText() {
  nbx::journal::close();
  std::string text;
  for (const auto& f : nbx::journal::files()) {
    std::ifstream in(nbx::paths::join(nbx::journal::folder(), f.name), std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    text += os.str();
  }
  return text;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

constexpr std::uint32_t kDeviceAddress = 0x0A000005;  // 10.0.0.5

// Gives each test an application with a temporary home, a trap table, a document, a main frame and
// two logins. The order of the members matters: the home and the presenter are constructed before
// the application and destroyed after it.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    presenter_.answerMessages({ui::kIdYes});  // the relay does not run: open the trap link anyway
    ASSERT_TRUE(app_.OpenTrapLink());
    table_ = GetTrapTable();
    ASSERT_NE(nullptr, table_);
    // Drops the question about the relay, so that a test finds only its own messages.
    presenter_.clear();
    nbx::journal::close();
    // The application merely points at the document, which is a member of the fixture and is
    // destroyed before the application.
    app_.m_pDocument = &document_;
    app_.m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
    // "bob" holds no right; the administrator holds them all.
    auto* profile = new CProfile(RightsNbx);
    profile->m_name = "Operators";
    app_.m_ProfileList.push_back(profile);
    auto* user = new CUser;
    // User and profile are tied together by the profile's name, so both strings must read
    // "Operators".
    user->m_login = "bob";
    user->m_profileName = "Operators";
    app_.m_UserList.push_back(user);
    // Tests start as the administrator and switch user by assigning this login; no login dialog is
    // involved.
    app_.m_strLogin = GetAdministratorLogin();
    LoadApplicationSettings();
    optionsScope_ = std::make_unique<ScopedOptionsHost>(optionsHost_);
    frame_ = std::make_unique<CQuendalMainFrame>();
    ASSERT_EQ(0, frame_->OnCreate());
  }
  // The host goes first, because callbacks that a test put into it may refer to local variables
  // that no longer exist. The application must also let go of the document before the fixture's
  // members are destroyed.
  void TearDown() override {
    optionsScope_.reset();
    for (CZephDevice* d : devices_) delete d;
    frame_.reset();
    app_.m_pDocument = nullptr;
    ClearUsers(app_.m_UserList);
    ClearProfiles(app_.m_ProfileList);
  }

  // Yields -1 when nothing is stored. The options tested here store 0 or more, so -1 proves that a
  // dialog wrote nothing.
  int Setting(const char* name) { return app_.GetProfileInt("Settings", name, -1); }
  // Lists the string ids of the boxes in the order they were shown, so a comparison checks their
  // number and order as well.
  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : presenter_.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // The trap relay, a second process, places a request.
  void RelayWrites(unsigned index, std::uint32_t kind, const char* address, const char* serial, std::uint32_t status) {
    // The writer takes its arguments as text and has twenty seconds to finish. A failed assertion
    // here leaves only this helper, and the calling test goes on.
    auto r = nbx::test::run({NBX_TRAP_WRITER, std::to_string(index), std::to_string(kind), address, serial,
                             std::to_string(status)},
                            std::chrono::seconds(20));
    ASSERT_EQ(0, r.exitCode) << r.out;
  }
  // Tells whether a dialog has released the trap mutex. The attempt is made on another thread
  // because a mutex can be taken again by the thread that holds it, so a try from the test's own
  // thread would succeed even if the dialog had kept it. A timeout of 0 avoids blocking, and a
  // mutex obtained here is given back at once.
  bool TrapMutexFree() {
    nbx::win::DWORD r = 0;
    std::thread([&] {
      r = nbx::win::WaitForSingleObject(app_.m_hTrapMutex, 0);
      if (r == nbx::win::WAIT_OBJECT_0) nbx::win::ReleaseMutex(app_.m_hTrapMutex);
    }).join();
    return r == nbx::win::WAIT_OBJECT_0;
  }
  // Puts a device into the global list, where the dialogs look for it, and also into devices_,
  // from which TearDown deletes it.
  CZephDevice* Device(std::uint32_t adminAddress, int cikAttempts) {
    auto* d = new CZephDevice();
    d->SetAdminAddress(adminAddress);
    d->SetCikAttempts(cikAttempts);
    GetZephDeviceList()->push_back(d);
    devices_.push_back(d);
    return d;
  }

  nbx::test::TempHome home_;
  ui::ScriptedPresenter presenter_;
  // Routes message boxes to presenter_ for as long as the fixture lives, so it must be declared
  // after the presenter.
  ui::PresenterScope scope_{presenter_};
  CQuendalApp app_;
  CQuendalDocument document_;
  std::unique_ptr<CQuendalMainFrame> frame_;
  TrapTable* table_ = nullptr;
  // Counts the ZOD reloads; the front-end check and the pending window's closing are the test's.
  struct Host : COptionsHost {
    // The counter is held by reference, so a test can read zodLoads_ directly after a dialog
    // closes.
    explicit Host(int& zodLoads) : loads(zodLoads) {}
    // Without a callback from the test the base class decides.
    int CheckManagerFrontEnds() override { return check ? check() : COptionsHost::CheckManagerFrontEnds(); }
    void LoadZodParameters() override { ++loads; }
    void ClosePendingRequestsWindow() override {
      if (close) close();
    }
    int& loads;
    std::function<int()> check;
    std::function<void()> close;
  };
  int zodLoads_ = 0;
  Host optionsHost_{zodLoads_};
  std::unique_ptr<ScopedOptionsHost> optionsScope_;
  std::vector<CZephDevice*> devices_;
};

// ---- the Full IPsec DR mode

TEST_F(OptionsTest, FullIpsecDrModeSwitchedOffIsKeptSavedAndMarksTheDocument) {
  MarkConfigurationReady();
  // Set in memory only. The stored setting is still absent, which is why the first pass below
  // expects -1.
  app_.m_bFullIpsecDr = 1;
  // The order matters: the checked pass confirms the present state and must leave everything
  // alone, so the second pass again opens with the box checked and then makes the real change.
  for (int answer : {ui::kBstChecked, ui::kBstUnchecked}) {
    SCOPED_TRACE(answer);
    // The command blocks while its dialog is open, so the work on the dialog is passed along as a
    // function to be run once it appears.
    nbx::test::driveModals([&] { return DocumentCommandTarget().OnCmdMsg(ID_OPTIONS_FULL_IPSEC_DR_MODE, nullptr) ? 1 : 0; },
                           {[&](QWidget* w) {
                             auto* d = dynamic_cast<CFullIPsecDRModeOptionsDialog*>(w);
                             ASSERT_NE(nullptr, d);
                             EXPECT_EQ(ui::kBstChecked, d->IsDlgButtonChecked(nbx::certificates::IDC_FULL_IPSEC_DR));
                             d->CheckDlgButton(nbx::certificates::IDC_FULL_IPSEC_DR, answer);
                             nbx::test::click(w, ui::kIdOk);
                           }});
    // The same state changes nothing; another is kept, saved and marks the document.
    EXPECT_EQ(answer == ui::kBstChecked ? 1 : 0, app_.m_bFullIpsecDr);
    EXPECT_EQ(answer == ui::kBstChecked ? -1 : 0, Setting("Full IPsec DR"));
    EXPECT_EQ(answer == ui::kBstChecked ? 0 : 1, document_.IsModified());
  }
}

// ---- the sheet

TEST_F(OptionsTest, TheMenuOpensASheetOfThreeTabsWithoutApplyAndItsPagesAreRendered) {
  // The "&Options" menu without the secure administration item, which the frame removes.
  QMenu* options = frame_->menuAt(4);
  // A separator is listed with id 0, which accounts for the 0 in the middle of the expected list.
  std::vector<int> ids;
  for (int i = 0; i < ui::menuItemCount(options); ++i) ids.push_back(ui::menuItemId(options, i));
  EXPECT_EQ((std::vector<int>{ID_OPTIONS_GENERAL, ID_OPTIONS_ZOD, ID_OPTIONS_SERIAL_CONTROL, ID_OPTIONS_CIK,
                              ID_OPTIONS_REGISTER, ID_OPTIONS_FULL_IPSEC_DR_MODE, 0, ID_JOURNAL_OPTIONS, ID_JOURNAL_INFORMATION, ID_LKC2_MIGRATION}),
            ids);
  MarkConfigurationReady();
  // Passing a state object asks whether the command is enabled; passing a null pointer, as further
  // down, carries the command out.
  ui::CmdUI state(ID_OPTIONS_GENERAL);
  ASSERT_TRUE(DocumentCommandTarget().OnCmdMsg(ID_OPTIONS_GENERAL, &state));
  EXPECT_TRUE(state.enabled);
  app_.m_strLogin = "bob";  // neither 153 nor 154
  DocumentCommandTarget().OnCmdMsg(ID_OPTIONS_GENERAL, &state);
  EXPECT_FALSE(state.enabled);
  // The right is needed again for the opening below.
  app_.m_strLogin = GetAdministratorLogin();

  app_.m_Colors = ColorSettings{{0x0000FF, 0x00A000, 0x808000, 0xA00000, 0x000000}};
  std::vector<std::string> tabs;
  nbx::test::driveModals(
      [&] { return DocumentCommandTarget().OnCmdMsg(ID_OPTIONS_GENERAL, nullptr) ? 1 : 0; },
      {[&](QWidget* w) {
        auto* sheet = dynamic_cast<CQuendalOptionsPropertySheet*>(w);
        ASSERT_NE(nullptr, sheet);
        EXPECT_EQ("Options", sheet->GetWindowText());
        for (int i = 0; i < sheet->GetTabControl()->count(); ++i)
          tabs.push_back(sheet->GetTabControl()->tabText(i).toStdString());
        QPushButton* apply = sheet->button(ui::kIdApplyNow);
        // A button that is absent and one that is hidden are equally acceptable.
        EXPECT_TRUE(apply == nullptr || !apply->isVisible());
        for (int i = 0; i < 3; ++i) {
          ASSERT_TRUE(sheet->SetActivePage(i));
          // Lets the page just selected lay itself out and paint before its picture is taken.
          QApplication::processEvents();
          EXPECT_TRUE(ui::renderToPng(sheet, ArtifactPath("options_page_" + std::to_string(i) + ".png")));
        }
        // The XML and YRT pages are never shown.
        EXPECT_EQ(nullptr, nbx::test::findControl(w, IDC_OPTIONS_HIDE_GUI_XML));
        EXPECT_EQ(nullptr, nbx::test::findControl(w, IDC_OPTIONS_COLLECT_ONLY_INSTALLED));
        // Ends the modal loop; without it the command would not return.
        nbx::test::control<QPushButton>(w, ui::kIdCancel)->click();
      }});
  EXPECT_EQ((std::vector<std::string>{"General", "Colors", "Classes"}), tabs);
}

TEST_F(OptionsTest, ColorsStayUntilOkAndAChangeNeedsRight154) {
  // Five different values, so that a color stored in the wrong place would be noticed.
  const ColorSettings custom{{0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF}};
  const ColorSettings factory{{0x0000FF, 0, 0, 0, 0}};
  // Each case presses the defaults button and then OK or Cancel. The right is needed only for a
  // real change: "bob" is refused when custom colors would become the factory ones, but passes
  // when they already are, and the value is then written all the same.
  struct Case {
    const char* login;
    ColorSettings before;
    int press;
    ColorSettings after;
    std::vector<unsigned> messages;
    const char* stored;  // the "Colors" value written, empty for none
  } cases[] = {
      {"admin", custom, ui::kIdCancel, custom, {}, ""},
      {"bob", custom, ui::kIdOk, custom, {IDS_COLORS_REFUSED}, ""},
      {"admin", custom, ui::kIdOk, factory, {}, "0000FF,000000,000000,000000,000000"},
      {"bob", factory, ui::kIdOk, factory, {}, "0000FF,000000,000000,000000,000000"},  // no change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + " " + std::to_string(c.press));
    app_.m_strLogin = std::string(c.login) == "bob" ? "bob" : GetAdministratorLogin();
    // Clears what an earlier case stored, so an empty string afterwards means that this case wrote
    // nothing.
    app_.WriteProfileString("Settings", "Colors", "");
    app_.m_Colors = c.before;
    presenter_.clear();
    // Built after the colors are set, because the page's buttons are expected to show the values
    // of that moment.
    CQuendalOptionsPropertySheet sheet;
    const int result = runModal(sheet, [&] {
      ASSERT_TRUE(sheet.SetActivePage(1));
      EXPECT_EQ(c.before.colors[0], sheet.m_colors.m_buttons[0].GetColor());
      // The defaults button changes the page alone; the application's colors wait for OK, as the
      // Cancel case shows.
      click(&sheet, IDC_OPTIONS_COLOR_DEFAULTS);
      EXPECT_EQ(0x0000FFu, sheet.m_colors.m_buttons[0].GetColor());
      EXPECT_EQ(0u, sheet.m_colors.m_buttons[4].GetColor());
      nbx::test::control<QPushButton>(&sheet, c.press)->click();
    });
    EXPECT_EQ(c.press, result);  // a refusal does not keep the sheet open
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.after.colors[i], app_.m_Colors.colors[i]) << i;
    EXPECT_EQ(c.messages, MessageIds());
    if (!c.messages.empty()) {
      EXPECT_EQ("User \"bob\" is not allowed to modify security level colors.", presenter_.messages()[0].text);
      // The style also carries button bits, so only the icon part is compared.
      EXPECT_EQ(unsigned(ui::kMbIconError), presenter_.messages()[0].style & ui::kMbIconMask);
    }
    EXPECT_EQ(c.stored, app_.GetProfileString("Settings", "Colors"));
  }
}

TEST_F(OptionsTest, TheGeneralPageReloadsTheSettingsAndAChangeOfTheTipsNeedsRight153) {
  // The stored 1 contradicts the 0 put in memory below, which makes a reload visible.
  app_.WriteProfileInt("Settings", "Display Glimmerbox", 1);
  app_.m_bDisplayGlimmerbox[0] = 0;  // reloaded from "Settings" when the page is made
  struct Case {
    const char* login;
    bool toggle;
    int shown;
    std::vector<unsigned> messages;
  } cases[] = {
      {"bob", false, 1, {}},
      {"bob", true, 1, {IDS_GLIMMERBOX_REFUSED}},
      {"admin", true, 0, {}},
  };
  // The state carries over between the cases. The accepted change comes last, since it turns the
  // option off and the earlier cases expect it on.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + (c.toggle ? " toggles" : " leaves"));
    app_.m_strLogin = std::string(c.login) == "bob" ? "bob" : GetAdministratorLogin();
    presenter_.clear();
    CQuendalOptionsPropertySheet sheet;
    // Checked before the sheet is shown: building it is enough to reload the setting.
    EXPECT_EQ(1, app_.m_bDisplayGlimmerbox[0]);
    runModal(sheet, [&] {
      EXPECT_TRUE(sheet.m_general.IsDlgButtonChecked(IDC_OPTIONS_SHOW_GLIMMERBOX));
      if (c.toggle) click(&sheet, IDC_OPTIONS_SHOW_GLIMMERBOX);
      nbx::test::control<QPushButton>(&sheet, ui::kIdOk)->click();
    });
    EXPECT_EQ(c.messages, MessageIds());
    EXPECT_EQ(c.shown, app_.m_bDisplayGlimmerbox[0]);
    // Both elements must follow the outcome, after a refusal as well as after a change.
    EXPECT_EQ(c.shown, app_.m_bDisplayGlimmerbox[1]);
    EXPECT_EQ(c.shown, Setting("Display Glimmerbox"));
  }
}

TEST_F(OptionsTest, TheClassesPageStoresItsOptionWithoutARight) {
  app_.m_strLogin = "bob";
  // Written before the sheet is built, so the box starts checked and one click must store 0.
  app_.WriteProfileInt("Settings", "Classes Number Optimization", 1);
  CQuendalOptionsPropertySheet sheet;
  runModal(sheet, [&] {
    ASSERT_TRUE(sheet.SetActivePage(2));
    EXPECT_TRUE(sheet.m_classes.IsDlgButtonChecked(IDC_OPTIONS_CLASSES_OPTIMIZATION));
    click(&sheet, IDC_OPTIONS_CLASSES_OPTIMIZATION);
    nbx::test::control<QPushButton>(&sheet, ui::kIdOk)->click();
  });
  EXPECT_TRUE(presenter_.messages().empty());
  EXPECT_EQ(0, app_.m_bClassesNumberOptimization);
  EXPECT_EQ(0, Setting("Classes Number Optimization"));
}

TEST_F(OptionsTest, ARefusalOnOnePageLeavesTheOtherPagesOkAndTheClosing) {
  // This user lacks the rights for the first two pages, while the third asks for none. One OK
  // therefore meets two refusals and one success.
  app_.m_strLogin = "bob";
  app_.WriteProfileInt("Settings", "Display Glimmerbox", 1);
  app_.m_Colors = ColorSettings{{0x112233, 0, 0, 0, 0}};
  CQuendalOptionsPropertySheet sheet;
  const int result = runModal(sheet, [&] {
    click(&sheet, IDC_OPTIONS_SHOW_GLIMMERBOX);
    ASSERT_TRUE(sheet.SetActivePage(1));
    click(&sheet, IDC_OPTIONS_COLOR_DEFAULTS);
    ASSERT_TRUE(sheet.SetActivePage(2));
    click(&sheet, IDC_OPTIONS_CLASSES_OPTIMIZATION);
    nbx::test::control<QPushButton>(&sheet, ui::kIdOk)->click();
  });
  EXPECT_EQ(ui::kIdOk, result);
  // The order of the two messages shows that the General page handles OK before the Colors page.
  EXPECT_EQ((std::vector<unsigned>{IDS_GLIMMERBOX_REFUSED, IDS_COLORS_REFUSED}), MessageIds());
  EXPECT_EQ(1, app_.m_bDisplayGlimmerbox[1]);
  EXPECT_EQ(0x112233u, app_.m_Colors.colors[0]);
  // The accepted page is stored although both pages before it were refused.
  EXPECT_EQ(0, app_.m_bClassesNumberOptimization);
  EXPECT_EQ(0, Setting("Classes Number Optimization"));
}

// ---- ZOD

TEST_F(OptionsTest, ZodRefusesAChangeWithoutRight16AndRewritesEverythingOnAnyAcceptedOk) {
  app_.m_strLogin = "bob";
  {
    CQuendalOptionsDialog_ZOD d;
    const int result = runModal(d, [&] {
      EXPECT_TRUE(ui::renderToPng(&d, ArtifactPath("zod.png")));
      click(&d, IDC_OPTIONS_MODE);
      click(&d, ui::kIdOk);
      // A refusal here leaves the dialog open, unlike in the sheet, so Cancel is needed to end it.
      EXPECT_TRUE(d.isVisible());
      ASSERT_EQ(1u, presenter_.messages().size());
      EXPECT_EQ("User \"bob\" is not allowed to modify ZOD mode.", presenter_.messages()[0].text);
      click(&d, ui::kIdCancel);
    });
    EXPECT_EQ(ui::kIdCancel, result);
  }
  EXPECT_EQ(0, app_.m_bZodMode);
  // The refused change leaves no trace: no stored value, no reload of the parameters and no
  // journal record.
  EXPECT_EQ(-1, Setting("ZOD"));
  EXPECT_EQ(0, zodLoads_);
  EXPECT_EQ(0, Count(JournalText(), "Set ZOD Mode"));

  // Unchanged: the value, the record, the parameters and the title all the same.
  frame_->setWindowTitle("stale");
  {
    CQuendalOptionsDialog_ZOD d;
    // No change means no right is needed, so "bob" may press OK.
    EXPECT_EQ(ui::kIdOk, runModal(d, [&] { click(&d, ui::kIdOk); }));
  }
  EXPECT_EQ(0, Setting("ZOD"));
  // The first reload of the test, since the refused attempt caused none.
  EXPECT_EQ(1, zodLoads_);
  EXPECT_EQ("Veldmark Domain Manager (logged as \"bob\")", frame_->windowTitle().toStdString());
  std::string journal = JournalText();
  EXPECT_EQ(1, Count(journal, "Set ZOD Mode"));
  EXPECT_NE(std::string::npos, journal.find("Activate : no"));

  app_.m_strLogin = GetAdministratorLogin();
  {
    CQuendalOptionsDialog_ZOD d;
    EXPECT_EQ(ui::kIdOk, runModal(d, [&] {
                click(&d, IDC_OPTIONS_MODE);
                click(&d, ui::kIdOk);
              }));
  }
  EXPECT_EQ(1, app_.m_bZodMode);
  EXPECT_EQ(1, Setting("ZOD"));
  // One reload for each of the two accepted OKs.
  EXPECT_EQ(2, zodLoads_);
  EXPECT_NE(std::string::npos, frame_->windowTitle().toStdString().find(" - ZOD mode"));
  // The record before this one said "no", so "yes" can only come from the change just made.
  EXPECT_NE(std::string::npos, JournalText().find("Activate : yes"));
}

// ---- CIK and Register

template <class D>
int RunAttempts(D& d, bool toggle, const std::string& attempts) {
  // Enters the number of attempts, toggles the mode if asked, and presses OK. A refused OK leaves
  // the dialog open, and Cancel then ends it, so the result tells the two apart: kIdOk when
  // accepted, kIdCancel when refused.
  return runModal(d, [&] {
    if (toggle) click(&d, IDC_OPTIONS_MODE);
    nbx::test::keyIn(&d, IDC_OPTIONS_MAX_ATTEMPTS, attempts);
    click(&d, ui::kIdOk);
    if (d.isVisible()) click(&d, ui::kIdCancel);
  });
}

TEST_F(OptionsTest, AttemptsOutsideOneToFiftyAreRefusedByTheRangeMessage) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"0", false}, {"51", false}, {"1", true}, {"50", true}};
  // Both ends of the range belong to it: 0 and 51 are refused, 1 and 50 accepted. The case of 50
  // runs last, which is why the checks after the loop find 50.
  for (const Case& c : cases) {
    for (int dialog = 0; dialog < 2; ++dialog) {
      SCOPED_TRACE(std::string(c.text) + (dialog ? " Register" : " CIK"));
      presenter_.clear();
      int result;
      // The two dialogs are separate types with the same control ids, so the template is
      // instantiated for each.
      if (dialog == 0) {
        CQuendalOptionsDialog_CIK d;
        result = RunAttempts(d, false, c.text);
      } else {
        CQuendalOptionsDialog_REG d;
        result = RunAttempts(d, false, c.text);
      }
      EXPECT_EQ(c.accepted ? ui::kIdOk : ui::kIdCancel, result);
      if (c.accepted) {
        EXPECT_TRUE(presenter_.messages().empty());
      } else {
        ASSERT_EQ(1u, presenter_.messages().size());
        EXPECT_EQ("Please enter an integer between 1 and 50.", presenter_.messages()[0].text);
      }
    }
  }
  EXPECT_EQ(50, app_.m_nCikMaxAttempts);
  EXPECT_EQ(50, Setting("CIK max attempts"));
  EXPECT_EQ(50, Setting("Register max attempts"));
}

TEST_F(OptionsTest, CikAndRegisterRefuseAUserWithoutTheirRightAndKeepTheDialogOpen) {
  app_.m_strLogin = "bob";
  // A pending request that an accepted change of mode would put at risk; the refusal must leave it
  // alone.
  RelayWrites(0, kTrapCikRequest, "10.0.0.5", "SN-CIK", kTrapStatusPending);
  // Copies the whole table byte by byte, so a change in the header or in another entry would also
  // be found.
  const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(table_),
                                          reinterpret_cast<unsigned char*>(table_) + kTrapTableSize);
  bool stayedOpen[2] = {};
  {
    CQuendalOptionsDialog_CIK d;
    runModal(d, [&] {
      EXPECT_TRUE(ui::renderToPng(&d, ArtifactPath("cik.png")));
      // The CIK dialog is refused for a changed mode and the Register dialog below for a changed
      // maximum, 1 to 7, so either kind of change needs the right.
      click(&d, IDC_OPTIONS_MODE);
      click(&d, ui::kIdOk);
      // Noted while the dialog runs, because after Cancel it is closed in either case.
      stayedOpen[0] = d.isVisible();
      click(&d, ui::kIdCancel);
    });
  }
  {
    CQuendalOptionsDialog_REG d;
    runModal(d, [&] {
      EXPECT_TRUE(ui::renderToPng(&d, ArtifactPath("register.png")));
      nbx::test::keyIn(&d, IDC_OPTIONS_MAX_ATTEMPTS, "7");
      click(&d, ui::kIdOk);
      stayedOpen[1] = d.isVisible();
      click(&d, ui::kIdCancel);
    });
  }
  EXPECT_TRUE(stayedOpen[0]);
  EXPECT_TRUE(stayedOpen[1]);
  // Exactly two boxes: the question about erasing pending requests is missing, so the right is
  // examined before the table matters.
  ASSERT_EQ((std::vector<unsigned>{IDS_CIK_OPTIONS_REFUSED, IDS_REGISTER_OPTIONS_REFUSED}), MessageIds());
  EXPECT_EQ("User \"bob\" is not allowed to modify CIK options.", presenter_.messages()[0].text);
  EXPECT_EQ("User \"bob\" is not allowed to modify Register options.", presenter_.messages()[1].text);
  EXPECT_EQ(unsigned(ui::kMbIconError), presenter_.messages()[1].style & ui::kMbIconMask);
  EXPECT_EQ(0, app_.m_bCikMode);
  EXPECT_EQ(1, app_.m_nRegisterMaxAttempts);
  for (const char* name : {"CIK", "CIK max attempts", "Register", "Register max attempts"})
    EXPECT_EQ(-1, Setting(name)) << name;
  // "Mode" is part of both records, "Set CIK Mode" and "Set Register Mode", so one count covers
  // the two dialogs.
  EXPECT_EQ(0, Count(JournalText(), "Mode"));
  EXPECT_TRUE(before == std::vector<unsigned char>(reinterpret_cast<unsigned char*>(table_),
                                                   reinterpret_cast<unsigned char*>(table_) + kTrapTableSize));
}

TEST_F(OptionsTest, AutomaticCikWithoutAPendingRequestAsksNothingAndResetsTheDevicesAttempts) {
  // One device has an attempt left and the other has none. They decide which anomaly entries are
  // freed when the mode is switched on.
  CZephDevice* counting = Device(kDeviceAddress, 1);
  CZephDevice* exhausted = Device(0x0A000006, 0);
  RelayWrites(2, kTrapCikRequest, "10.0.0.5", "SN-5", kTrapStatusAnomaly);
  RelayWrites(3, kTrapCikRequest, "10.0.0.6", "SN-6", kTrapStatusAnomaly);
  // A pending request of the other kind, which must neither raise the CIK question nor be erased.
  RelayWrites(4, kTrapRegisterRequest, "10.0.0.5", "SN-5", kTrapStatusPending);

  // Only the maximum, the mode left off: no entry touched.
  const auto snapshot = [this] {
    return std::vector<unsigned char>(reinterpret_cast<unsigned char*>(table_),
                                      reinterpret_cast<unsigned char*>(table_) + kTrapTableSize);
  };
  const auto before = snapshot();
  {
    CQuendalOptionsDialog_CIK d;
    EXPECT_EQ(ui::kIdOk, RunAttempts(d, false, "4"));
  }
  EXPECT_TRUE(before == snapshot());
  // A new maximum alone does not reach the devices; their attempts are reset only when the mode is
  // switched on.
  EXPECT_EQ(1, counting->GetCikAttempts());

  {
    CQuendalOptionsDialog_CIK d;
    EXPECT_EQ(ui::kIdOk, RunAttempts(d, true, "3"));
  }
  // Neither an anomaly nor a pending Register request calls for the question.
  EXPECT_TRUE(presenter_.messages().empty());
  EXPECT_EQ(1, app_.m_bCikMode);
  EXPECT_EQ(3, app_.m_nCikMaxAttempts);
  EXPECT_EQ(1, Setting("CIK"));
  EXPECT_EQ(3, Setting("CIK max attempts"));
  // Raised from 1 to the new maximum of 3. The device below had run out of attempts and stays at
  // 0.
  EXPECT_EQ(3, counting->GetCikAttempts());
  EXPECT_EQ(0, exhausted->GetCikAttempts());
  EXPECT_EQ(kTrapStatusFree, table_->entries[2].status);     // the counting device's anomaly
  EXPECT_EQ(kTrapStatusAnomaly, table_->entries[3].status);  // a device without attempts left
  EXPECT_EQ(kTrapStatusPending, table_->entries[4].status);  // another kind
  // The dialog changed the table, and it must have let go of the mutex afterwards.
  EXPECT_TRUE(TrapMutexFree());
  const std::string journal = JournalText();
  // One record for each accepted OK, including the one that changed only the maximum.
  EXPECT_EQ(2, Count(journal, "Set CIK Mode"));
  EXPECT_NE(std::string::npos, journal.find("Automatic Mode : yes"));
  EXPECT_NE(std::string::npos, journal.find("Maximun attempts number : 3"));
}

TEST_F(OptionsTest, APendingCikRequestAsksFirstAndCancelStoresNothing) {
  RelayWrites(7, kTrapCikRequest, "10.0.0.9", "SN-9", kTrapStatusPending);
  // Queued in advance because the question comes up inside the click on OK.
  presenter_.answerMessages({ui::kIdCancel});
  {
    CQuendalOptionsDialog_CIK d;
    // Cancelling the question also closes the dialog with kIdCancel; no further click is needed,
    // unlike after a missing right.
    EXPECT_EQ(ui::kIdCancel, runModal(d, [&] {
                click(&d, IDC_OPTIONS_MODE);
                click(&d, ui::kIdOk);
              }));
  }
  ASSERT_EQ((std::vector<unsigned>{IDS_PENDING_REQUESTS_ERASED}), MessageIds());
  EXPECT_EQ(unsigned(ui::kMbOkCancel | ui::kMbIconQuestion), presenter_.messages()[0].style);
  EXPECT_EQ(kTrapStatusPending, table_->entries[7].status);
  // The mutex must be free on the cancelled path too, or the relay could no longer get at the
  // table.
  EXPECT_TRUE(TrapMutexFree());
  EXPECT_EQ(0, app_.m_bCikMode);
  EXPECT_EQ(-1, Setting("CIK"));
  EXPECT_EQ(0, Count(JournalText(), "Set CIK Mode"));

  presenter_.clear();
  // The same request is still pending, so the question returns and this time is accepted.
  presenter_.answerMessages({ui::kIdOk});
  {
    CQuendalOptionsDialog_CIK d;
    EXPECT_EQ(ui::kIdOk, runModal(d, [&] {
                click(&d, IDC_OPTIONS_MODE);
                click(&d, ui::kIdOk);
              }));
  }
  EXPECT_EQ((std::vector<unsigned>{IDS_PENDING_REQUESTS_ERASED}), MessageIds());
  EXPECT_EQ(kTrapStatusFree, table_->entries[7].status);
  // The entry was the only one in use, so freeing it must bring the header's count down to 0 as
  // well.
  EXPECT_EQ(0u, table_->header.usedCount);
  EXPECT_TRUE(TrapMutexFree());
  EXPECT_EQ(1, app_.m_bCikMode);
  EXPECT_EQ(1, Setting("CIK"));
  // The cancelled attempt wrote no record, so the total is 1.
  EXPECT_EQ(1, Count(JournalText(), "Set CIK Mode"));
}

TEST_F(OptionsTest, BothAutomaticModesOnCloseThePendingRequestsWindow) {
  int closed = 0;
  optionsHost_.close = [&] { ++closed; };
  {
    CQuendalOptionsDialog_REG d;
    // Only the Register mode is automatic after this, so the window stays open.
    EXPECT_EQ(ui::kIdOk, RunAttempts(d, true, "2"));
  }
  EXPECT_EQ(0, closed);
  {
    CQuendalOptionsDialog_CIK d;
    // Now both modes are on, and the window is closed exactly once.
    EXPECT_EQ(ui::kIdOk, RunAttempts(d, true, "2"));
  }
  EXPECT_EQ(1, closed);
  EXPECT_EQ(1, Setting("Register"));
  EXPECT_EQ(1, Count(JournalText(), "Set Register Mode"));
}

// ---- serial numbers control and secure administration

TEST_F(OptionsTest, SerialNumbersControlHidesTheWhiteListAndJournalsOnlyAChange) {
  // Set in memory without being stored, so the value found in the settings at the end must have
  // been written by the dialog.
  app_.m_bCikAndRegisterControlledWhiteList = 1;
  struct Case {
    const char* login;
    bool toggle;
    std::vector<unsigned> messages;
    int stored;
  } cases[] = {
      {"bob", true, {IDS_SERIAL_CONTROL_REFUSED}, -1},
      {"admin", false, {}, -1},
      {"admin", true, {}, 1},
  };
  // The stored value stays absent through the refusal and through an OK without a change; only the
  // last case writes 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + (c.toggle ? " toggles" : " leaves"));
    app_.m_strLogin = std::string(c.login) == "bob" ? "bob" : GetAdministratorLogin();
    presenter_.clear();
    CQuendalOptionsDialog_CikAndRegisterControl d;
    bool open = false;
    runModal(d, [&] {
      EXPECT_TRUE(ui::renderToPng(&d, ArtifactPath("serial_numbers_control.png")));
      // The white list controls exist but are hidden, while the check for the serial numbers stays
      // available.
      EXPECT_FALSE(d.IsDlgItemVisible(IDC_OPTIONS_WHITE_LIST_GROUP));
      EXPECT_FALSE(d.IsDlgItemVisible(IDC_OPTIONS_CHECK_WHITE_LIST));
      EXPECT_TRUE(d.IsDlgItemVisible(IDC_OPTIONS_CHECK_TO_REGISTER));
      if (c.toggle) click(&d, IDC_OPTIONS_CHECK_TO_REGISTER);
      click(&d, ui::kIdOk);
      // Read before Cancel, since only a refused OK leaves the dialog visible at this point.
      open = d.isVisible();
      if (open) click(&d, ui::kIdCancel);
    });
    EXPECT_EQ(!c.messages.empty(), open);
    EXPECT_EQ(c.messages, MessageIds());
    EXPECT_EQ(c.stored, Setting("CIK and Register Controlled"));
  }
  EXPECT_EQ(1, app_.m_bCikAndRegisterControlled);
  EXPECT_EQ(1, Setting("CIK and Register Controlled White List"));  // written again, as loaded
  const std::string journal = JournalText();
  EXPECT_EQ(1, Count(journal, "Set Serial Number Control Mode"));
  EXPECT_NE(std::string::npos, journal.find("Check : yes"));
  // The white list value was written again but did not change, so it has no record.
  EXPECT_EQ(0, Count(journal, "Set White List Control Mode"));
}

TEST_F(OptionsTest, SecureAdministrationTurnsBackOffWhenTheFrontEndCheckFails) {
  int checks = 0, answer = 0;
  // Captures answer by reference, so each pass below can change the outcome without installing a
  // new callback.
  optionsHost_.check = [&] {
    ++checks;
    return answer;
  };
  app_.m_strLogin = "bob";  // asks no right
  // The failing check runs first, so the second pass starts with the option still off and one
  // click turns it on.
  for (int pass : {0, 1}) {
    answer = pass;
    CQuendalOptionsPropertyPage_SecureAdmin d;
    bool open = false;
    runModal(d, [&] {
      EXPECT_TRUE(ui::renderToPng(&d, ArtifactPath("secure_administration.png")));
      click(&d, IDC_OPTIONS_SECURE_ADMIN);
      click(&d, ui::kIdOk);
      open = d.isVisible();
      if (open) click(&d, ui::kIdCancel);
    });
    // A failed check keeps the dialog open; a passed one lets it close.
    EXPECT_EQ(pass == 0, open) << pass;
    EXPECT_EQ(pass, app_.m_bSecureAdmin) << pass;
    // After the failed check the setting reads 0 and not -1, so the value for off is stored.
    EXPECT_EQ(pass, Setting("Secure Admin")) << pass;
  }
  EXPECT_EQ(2, checks);
  // Turning it off asks no check.
  CQuendalOptionsPropertyPage_SecureAdmin d;
  // The option is on after the second pass, so this click clears it, and OK closes the dialog
  // without consulting the callback.
  EXPECT_EQ(ui::kIdOk, runModal(d, [&] {
              click(&d, IDC_OPTIONS_SECURE_ADMIN);
              click(&d, ui::kIdOk);
            }));
  EXPECT_EQ(0, app_.m_bSecureAdmin);
  EXPECT_EQ(2, checks);
  // The failed check produced no box from the dialog itself, and "bob" was not refused for a
  // missing right.
  EXPECT_TRUE(presenter_.messages().empty());
}

}  // namespace
