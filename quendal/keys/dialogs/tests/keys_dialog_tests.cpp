// The key media's dialogs in real widgets offscreen, over a software token: the ZOD key status
// window, the ZRT and ZOD key CD-ROM dialogs with drives made as folders, the ZRT CD-ROM management
// and the change-keys-at dialog. Pictures go to artifacts/keys_dialog_tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/commandids.h"
#include "app/console.h"
#include "app/mainframe.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/shellwindows.h"
#include "app/quendalapp.h"
#include "document/document.h"
#include "journal/journal.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "keys/dialogs/changekeysat.h"
#include "keys/dialogs/importzodkeys.h"
#include "keys/dialogs/installzodcdrom.h"
#include "keys/dialogs/installzrtcdrom.h"
#include "keys/dialogs/unuseddevicekeys.h"
#include "keys/dialogs/zodkeysmngt.h"
#include "keys/dialogs/zodnotification.h"
#include "keys/installed.h"
#include "keys/keymedia.h"
#include "keys/resource.h"
#include "keys/zodpools.h"
#include "keys/zrtkeys.h"
#include "journaltext.h"
#include "loggedinuser.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/testing/card_session.h"
#include "platform/testing/gui.h"
#include "platform/tools/tools.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/list_ctrl.h"
#include "registration/traps.h"
#include "slot_keys.h"
#include "zrt_key_set.h"

namespace fs = std::filesystem;
using nbx::registry::Root;
using nbx::ui::kIdCancel;
using nbx::ui::kIdOk;

namespace {

// Renders the widget off screen into a PNG called after `name`, below NBX_BUILD_DIR or, when that
// is unset, below the current directory. mkpath creates the folders, so the first picture of a run
// needs no preparation. The result of save() is not looked at: the pictures are for people, and no
// expectation rests on them.
void Save(QWidget* w, const char* name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  QDir dir(QString::fromUtf8(build ? build : ".") + "/artifacts/keys_dialog_tests");
  dir.mkpath(".");
  w->grab().save(dir.filePath(QString::fromUtf8(name) + ".png"));
}
// Creates the parent folders first, so a test can put KEYS/... on a drive that does not exist yet.
// An existing file is replaced, and empty `bytes` leave a file of length 0. The stream is a
// temporary, closed at the end of the statement, so a dialog that reads the file next finds it
// complete.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// Reads a control as the user sees it: a line edit first, then the current entry of a combo box. A
// control of another type gives "?" and a null one gives "", so a wrong id or a changed widget
// type shows up as a failed comparison with the expected text.
std::string Text(QWidget* root, int id) {
  if (auto* e = nbx::test::findControl<QLineEdit>(root, id)) return e->text().toStdString();
  if (auto* c = nbx::test::findControl<QComboBox>(root, id)) return c->currentText().toStdString();
  return nbx::test::control<QWidget>(root, id) ? "?" : "";
}
// Dereferences the control without a check, so the id must exist in the dialog under `root`.
bool Enabled(QWidget* root, int id) { return nbx::test::control<QWidget>(root, id)->isEnabled(); }

using nbx::test::Deadline;
using zrt_test::F;
using zrt_test::MakeZrtSet;

// A home with a card of the kind, the application with a logged-in user holding rights 42 and 43,
// the journal, and two CD-ROM drives that are folders of the home.
void NoDelete(CCryptoSession*) {}

// Open does the work of SetUp because the card module and the user's rights differ from test to
// test. A test calls it first: until then `app` is null and the drive paths d0 and d1 are empty.
// TearDown copes with an Open that stopped early.
class KeyDialogs : public ::testing::Test {
 protected:
  // Opens the token, logs in with its user PIN, and only then builds the application around that
  // session. The slot count goes both into the application and into SetCryptoSlotCount, which
  // TearDown sets back to 0 for the next test.
  void Open(const char* module, std::vector<int> rights = {kRightInstallZrtCdrom, kRightInstallZodCdrom}) {
    ASSERT_TRUE(card.open(module, {"NBX"}));
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(card.token().userPin.data()));
    F()->C_Login(*card.session, CKU_USER, pin, card.token().userPin.size());
    app = std::make_unique<CQuendalApp>();
    // The application shares the session but does not own it: with NoDelete as deleter, dropping
    // this pointer leaves the object to `card`, which closes it in TearDown.
    app->m_pQorvSession.reset(card.session.get(), NoDelete);
    app->m_nCryptoSlotCount = 1;
    app->m_pZodMutex = new CMutex;
    SetCryptoSlotCount(1);
    nbx::test::LogInUserWithRights(*app, rights);
    nbx::test::UseFullJournal();
    // Both drive paths end in a slash, so tests append a file name directly, as in d0 +
    // "KEYS/AES_S0001". The folders are not created here; WriteFile or the test does that.
    d0 = card.home.path("cd0") + "/";
    d1 = card.home.path("cd1") + "/";
    nbx::registry::createKey(Root::LocalMachine, nbx::tools::kCdromKey);
    // The drives are registered in reverse, cd1 before cd0. A dialog that shows d0 first has
    // therefore sorted them and not just kept the registry's order.
    nbx::registry::setString(Root::LocalMachine, nbx::tools::kCdromKey, "Drives", d1 + ";" + d0);
  }
  // The card closes before the application ends the secured layer.
  void TearDown() override {
    nbx::journal::close();
    // `app` is still null when card.open failed, because the ASSERT in Open returns before the
    // application is made. Otherwise the session pointer goes first, so that the application holds
    // no session once the card is closed.
    if (app) app->m_pQorvSession.reset();
    card.close();
    app.reset();
    SetCryptoSlotCount(0);
  }
  // The key set saved as a ZRT key CD-ROM in `drive`, then removed from the card.
  void MakeZrtCdrom(const std::string& drive, const std::string& id) {
    // The order matters: the key files are built from m_ZodKeyBuffers, so SaveZrtKeysFromCard has
    // to succeed before the loop. File i takes its name from kZrtKeyLabels[i] and its content from
    // buffer i.
    CCryptoSession& s = *card.session;
    MakeZrtSet(s);
    ASSERT_EQ(SaveZrtKeysFromCard(), 1);
    for (int i = 0; i < kZrtKeyLabelCount; ++i)
      WriteFile(drive + "KEYS/" + kZrtKeyLabels[i], zrt_test::CdromKeyFileBytes(i, app->m_ZodKeyBuffers[i]));
    WriteFile(drive + kZrtIdentificationFile, id + "\r\n");
    // Without this removal the installation under test would find the set already on the card and
    // ask about replacing it, instead of starting from "No ZRT CDROM installed".
    ASSERT_EQ(RemoveZrtKeysFromCard(), 1);
  }
  std::vector<std::string> Messages() { return card.messageTexts(); }

  nbx::test::CardSession card;
  std::unique_ptr<CQuendalApp> app;
  std::string d0, d1;
};

// The flag given to CreateZodNotificationDialog picks the class: true gives the LKC4 window, false
// the other one with its five status controls. Present takes its texts by position and shows the
// window; here index 3 lands in IDC_ZOD_SESSION_AES and index 8 in IDC_ZOD_TOKEN_GEN_SEC32, while
// the entries in between stay empty.
TEST_F(KeyDialogs, OnlyTheCardKindsStatusWindowExistsHiddenWithoutClose) {
  Open(kLkc4ModuleName);
  QWidget frame;
  std::unique_ptr<CZodNotificationDialogBase> w(CreateZodNotificationDialog(&frame, true));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), "CZodNotificationDialogLKC4");
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->GetWindowText(), AppTitle() + " : ZOD event notification");
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  std::vector<std::string> texts(9);
  texts[0] = "VARNING: Corrupted ZOD keys file(s).";
  texts[3] = "ZOD keys low threshold reached.";
  texts[8] = "No more ZOD key - install a ZOD CDROM.";
  w->Present(texts, true);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(Text(w.get(), IDC_ZOD_SESSION_AES), "ZOD keys low threshold reached.");
  EXPECT_EQ(Text(w.get(), IDC_ZOD_TOKEN_GEN_SEC32), "No more ZOD key - install a ZOD CDROM.");
  Save(w.get(), "zod_status_lkc4");
  // close() must hide the window without destroying it, since the unique_ptr still owns it and the
  // next lines go on using it.
  w->close();
  EXPECT_FALSE(w->isVisible()) << "a close hides it";
  EXPECT_FALSE(w->IsWindowVisible());
  std::unique_ptr<CZodNotificationDialogBase> lkc2(CreateZodNotificationDialog(&frame, false));
  EXPECT_EQ(lkc2->objectName(), "CZodNotificationDialog");
  EXPECT_EQ(lkc2->StatusControls(), (std::vector<int>{IDC_ZOD_CORRUPTED, IDC_ZOD_DES3, IDC_ZOD_GEN_SEC16, IDC_ZOD_AES,
                                                       IDC_ZOD_GEN_SEC32}));
}

TEST_F(KeyDialogs, TheZrtInstallationFollowsTheDriveAndReplacesTheKeysOnConsent) {
  Open(kLkc4ModuleName);
  MakeZrtCdrom(d0, "ZRT CD 1");
  fs::create_directories(d1);  // a medium without identification
  CInstallZodPersoCdromDialog dlg;
  // runModal runs the callback while the dialog is open and hands back the dialog's result. What
  // the controls show is therefore checked inside the callback, and what the installation left
  // behind is checked after it.
  const int r = nbx::test::runModal(dlg, [&] {
    EXPECT_EQ(Text(&dlg, IDC_CDROM_DRIVE), d0) << "sorted: the lowest first";
    EXPECT_EQ(Text(&dlg, IDC_CDROM_IDENTIFICATION), "ZRT CD 1");
    EXPECT_TRUE(Enabled(&dlg, kIdOk));
    EXPECT_EQ(Text(&dlg, IDC_ZRT_STATUS), "No ZRT CDROM installed");
    auto* combo = nbx::test::control<QComboBox>(&dlg, IDC_CDROM_DRIVE);
    combo->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it to make the dialog read the newly chosen drive.
    emit combo->activated(1);
    EXPECT_EQ(Text(&dlg, IDC_CDROM_IDENTIFICATION), "Wrong CDROM in drive " + d1 + ".");
    EXPECT_FALSE(Enabled(&dlg, kIdOk));
    // The medium changes: seen within a second.
    WriteFile(d1 + kZrtIdentificationFile2, "ZRT CD 2\n");
    // Waits at most 30 x 50 ms = 1.5 s and leaves as soon as the text changes. qWait keeps events
    // running, without which the dialog could not notice the new medium. The file written here has
    // the second identification name, so this also shows that either name is accepted.
    for (int i = 0; i < 30 && Text(&dlg, IDC_CDROM_IDENTIFICATION) != "ZRT CD 2"; ++i) QTest::qWait(50);
    EXPECT_EQ(Text(&dlg, IDC_CDROM_IDENTIFICATION), "ZRT CD 2");
    EXPECT_TRUE(Enabled(&dlg, kIdOk));
    // Goes back to the first drive, so that the set installed is the one of "ZRT CD 1"; the second
    // drive holds an identification but no key files.
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    Save(&dlg, "zrt_install");
    nbx::test::click(&dlg, kIdOk);
  });
  EXPECT_EQ(r, kIdOk);
  EXPECT_EQ(Messages().back(), "Keys from ZRT CDROM \"ZRT CD 1\" successfully installed.");
  std::string id;
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 1);
  EXPECT_EQ(id, "ZRT CD 1");
  // The directory exists but is empty: the key files copied from the medium do not stay on the
  // disk once the keys are on the card.
  EXPECT_TRUE(fs::is_empty(GetZrtKeysDirectory()));
  EXPECT_NE(nbx::test::JournalText().find("ZRT CD 1"), std::string::npos);

  // Installed now: "No" to the replacement ends with IDOK and keeps the keys.
  card.ui.answerMessages({nbx::ui::kIdNo});
  CInstallZodPersoCdromDialog again;
  EXPECT_EQ(nbx::test::runModal(again, [&] { nbx::test::click(&again, kIdOk); }), kIdOk);
  EXPECT_EQ(Messages().back(), "Keys from ZRT CDROM \"ZRT CD 1\" currently installed.\nReplace them with the new ones?");
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 1);
}

// Starts from a complete installation of "ZRT CD 1", then spoils one key file and renames the
// medium to "ZRT CD 9". The user agrees to the replacement, so if the old keys were removed before
// the new files had been read, the card would end up without a full set.
TEST_F(KeyDialogs, AnUnreadableKeyFileLeavesCardAndRegistryAsTheyWere) {
  Open(kLkc2ModuleName);
  MakeZrtCdrom(d0, "ZRT CD 1");
  CInstallZodPersoCdromDialog first;
  ASSERT_EQ(nbx::test::runModal(first, [&] { nbx::test::click(&first, kIdOk); }), kIdOk);
  WriteFile(d0 + "KEYS/KMASTTA", "");
  WriteFile(d0 + kZrtIdentificationFile, "ZRT CD 9\n");
  card.ui.answerMessages({nbx::ui::kIdYes});
  CInstallZodPersoCdromDialog dlg;
  nbx::test::runModal(dlg, [&] {
    nbx::test::click(&dlg, kIdOk);
    // The dialog is still open after the refused installation and names the old CD-ROM. "ZRT CD 9"
    // here would mean the identification was recorded before the keys were in place.
    EXPECT_EQ(Text(&dlg, IDC_ZRT_STATUS), "Installed ZRT CDROM");
    EXPECT_EQ(Text(&dlg, IDC_ZRT_INSTALLED), "ZRT CD 1");
  });
  std::string id;
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 1) << "every key still on the card";
  EXPECT_EQ(id, "ZRT CD 1");
  EXPECT_TRUE(fs::is_empty(GetZrtKeysDirectory()));
}

// A key CD-ROM's folder holding a FIFO, or a link to a device, in place of a file: the
// identification, the ZRT and the ZOD installations refuse it at once with their messages. A blank
// identification names no CD-ROM.
TEST_F(KeyDialogs, FifosLinksToDevicesAndBlankIdentificationsAreRefused) {
  Open(kLkc4ModuleName);
  // Both makers are declared as std::function, not as plain lambdas, so that they share one type
  // and the loop over {&fifo, &zero} compiles. The ASSERT leaves the lambda alone and not the
  // test, and for that reason the paths are cleared before each use.
  const std::function<void(const std::string&)> fifo = [](const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  };
  // The two kinds hang a careless reader in different ways: opening a FIFO for reading blocks
  // while it has no writer, and /dev/zero never reaches an end of file. The Deadline objects below
  // limit the time of each block in which they stand.
  const std::function<void(const std::string&)> zero = [](const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink("/dev/zero", path);
  };
  {
    Deadline deadline("the identification read");
    const std::string id = d0 + kZrtIdentificationFile;
    // The two ordinary files test the text itself. The first has a first line of nothing but white
    // space, and the "ZRT" on its second line must not be taken instead. The other has a first
    // line of 5000 characters, which is refused as too long to be an identification.
    const std::function<void()> kinds[] = {[&] { fifo(id); }, [&] { zero(id); }, [&] { WriteFile(id, " \t\r\nZRT\r\n"); },
                                           [&] { WriteFile(id, std::string(5000, 'x') + "\r\n"); }};
    for (const auto& make : kinds) {
      // The old entry has to go first: mkfifo fails on a path that exists, and WriteFile would
      // follow the link and write to /dev/zero instead of making a file. On the first round there
      // is nothing to remove, which is no error.
      fs::remove(id);
      make();
      CInstallZodPersoCdromDialog dlg;
      nbx::test::runModal(dlg, [&] {
        EXPECT_EQ(Text(&dlg, IDC_CDROM_IDENTIFICATION), "Wrong CDROM in drive " + d0 + ".");
        EXPECT_FALSE(Enabled(&dlg, kIdOk));
      });
    }
    fs::remove(id);
  }
  std::string date;
  // 1 is the answer for a CD-ROM that is not in the history, 0 for one that is. An empty or blank
  // identification gives 1, so it matches no entry.
  EXPECT_EQ(CheckZodInstallHistory("", date), 1);
  EXPECT_EQ(CheckZodInstallHistory("  ", date), 1);

  // The ZRT installation copies the medium first: the FIFO, then the link, stops the copy.
  MakeZrtCdrom(d0, "ZRT CD 1");
  for (const auto* make : {&fifo, &zero}) {
    Deadline deadline("the ZRT installation");
    fs::remove(d0 + "KEYS/EXTRA");
    (*make)(d0 + "KEYS/EXTRA");
    // The first message after this count is the one examined, because the failed copy may be
    // followed by further messages. rfind(..., 0) == 0 tests that the message begins with
    // "CopyFile(".
    const std::size_t before = Messages().size();
    CInstallZodPersoCdromDialog dlg;
    nbx::test::runModal(dlg, [&] { nbx::test::click(&dlg, kIdOk); });
    ASSERT_GT(Messages().size(), before);
    EXPECT_EQ(Messages()[before].rfind("CopyFile(", 0), 0u) << Messages()[before];
    EXPECT_NE(Messages()[before].find("EXTRA"), std::string::npos) << Messages()[before];
    std::string id;
    // 0 means that no complete set is on the card: the copy stopped before a key was installed,
    // and MakeZrtCdrom had removed the originals.
    EXPECT_EQ(CheckZodPersoKeysInstalled(id), 0);
  }
  fs::remove_all(d0);

  // The ZOD installation goes on past them and counts them as not copied.
  WriteFile(d0 + kZodIdentificationFile, "ZOD CD 7\r\n");
  WriteFile(d0 + "KEYS/AES_S0001", "a");
  fifo(d0 + "KEYS/AES_S0002");
  zero(d0 + "KEYS/AES_S0003");
  {
    Deadline deadline("the ZOD installation");
    CInstallZodKeyCdromDialog dlg;
    nbx::test::runModal(dlg, [&] { nbx::test::click(&dlg, kIdOk); });
  }
  // Of the three entries AES_S0001 is copied, while the FIFO and the link make up the 2 in the
  // message. Unlike the ZRT installation, one bad entry does not end the run, as a pool of keys is
  // of use without some of its files.
  EXPECT_EQ(Messages().back(),
            "Keys from ZOD CDROM \"ZOD CD 7\" installed, but 2 key file(s) could not be copied (see the report).");
  EXPECT_TRUE(fs::exists(GetZodKeysDirectory() + "/AES/Session/AES_S0001"));
}

// Both media are in order and carry an identification, so the missing right is the only reason
// left for a refusal. The whole message list is compared, which shows that no other question or
// error came up, and the absent ZRT directory shows that copying had not begun.
TEST_F(KeyDialogs, RightsAreAskedBeforeAnything) {
  Open(kLkc4ModuleName, {});
  WriteFile(d0 + kZrtIdentificationFile, "ZRT CD 1\n");
  WriteFile(d0 + kZodIdentificationFile, "ZOD CD 1\n");
  CInstallZodPersoCdromDialog zrt;
  nbx::test::runModal(zrt, [&] { nbx::test::click(&zrt, kIdOk); });
  CInstallZodKeyCdromDialog zod;
  nbx::test::runModal(zod, [&] { nbx::test::click(&zod, kIdOk); });
  EXPECT_EQ(Messages(), (std::vector<std::string>{"User \"alice\" is not allowed to install ZRT CDROM.",
                                                   "User \"alice\" is not allowed to install ZOD CDROM."}));
  EXPECT_FALSE(fs::exists(GetZrtKeysDirectory()));
}

// An installation that leaves files behind still counts as done: it ends with IDOK, goes into the
// journal and enters the history, so the same CD-ROM is refused afterwards. Here two files are
// copied and the folder DES3_0003 is the 1 in the message.
TEST_F(KeyDialogs, AZodCdromInstallsOnceAndReportsFilesLeftBehind) {
  Open(kLkc4ModuleName);
  WriteFile(d0 + kZodIdentificationFile, "ZOD CD 7\r\n");
  WriteFile(d0 + "KEYS/AES_S0001", "a");
  WriteFile(d0 + "KEYS/GEN_SEC32_0001", "b");
  fs::create_directories(d0 + "KEYS/DES3_0003");  // cannot be copied
  CInstallZodKeyCdromDialog dlg;
  EXPECT_EQ(nbx::test::runModal(dlg,
                                [&] {
                                  EXPECT_EQ(Text(&dlg, IDC_ZOD_STATUS), "No ZOD CDROM installed");
                                  EXPECT_EQ(Text(&dlg, IDC_CDROM_IDENTIFICATION), "ZOD CD 7");
                                  Save(&dlg, "zod_install");
                                  nbx::test::click(&dlg, kIdOk);
                                }),
            kIdOk);
  EXPECT_EQ(Messages().back(),
            "Keys from ZOD CDROM \"ZOD CD 7\" installed, but 1 key file(s) could not be copied (see the report).");
  // The copy sorts files into pools by their names: GEN_SEC32_0001 goes to GEN_SEC32/Token,
  // whereas AES_S0001 in the test above goes to AES/Session.
  EXPECT_TRUE(fs::exists(GetZodKeysDirectory() + "/GEN_SEC32/Token/GEN_SEC32_0001"));
  EXPECT_NE(nbx::test::JournalText().find("ZOD CD 7"), std::string::npos);
  // The same CD-ROM again: refused with the date of the first installation; nothing changes.
  std::string date;
  // The date is fetched here because the refusal below must quote the very date kept in the
  // history, which the test cannot know beforehand.
  ASSERT_EQ(CheckZodInstallHistory("ZOD CD 7", date), 0);
  CInstallZodKeyCdromDialog again;
  nbx::test::runModal(again, [&] {
    nbx::test::click(&again, kIdOk);
    EXPECT_EQ(Text(&again, IDC_ZOD_STATUS), "Installed ZOD CDROM");
  });
  EXPECT_EQ(Messages().back(), "The ZOD CDROM \"ZOD CD 7\" has already been installed (" + date + ").");
}

TEST_F(KeyDialogs, CancelStopsTheZodCopyBetweenFilesAndRecordsNothing) {
  Open(kLkc2ModuleName);
  WriteFile(d0 + kZodIdentificationFile, "ZOD CD 8\n");
  for (int i = 0; i < 200; ++i) WriteFile(d0 + "KEYS/AES" + std::to_string(1000 + i), std::string(1024, 'k'));
  // The card layer holds the pool lock: the copy waits on the first file while Cancel is pressed.
  LockZodKeys();
  CInstallZodKeyCdromDialog dlg;
  // The steps interlock. The timer is armed before OK is pressed; the installation then waits on
  // the pool lock, and after 50 ms the timer finds it running. Cancel is pressed before
  // UnlockZodKeys, so the copy meets the request when it gets the lock. Unlocking first could let
  // all 200 files through. That the timer fires at all shows that the dialog handles events while
  // the copy waits.
  const int r = nbx::test::runModal(dlg, [&] {
    QTimer::singleShot(50, &dlg, [&] {
      EXPECT_TRUE(dlg.IsInstalling());
      nbx::test::click(&dlg, kIdOk);  // ignored while it runs
      nbx::test::click(&dlg, kIdCancel);
      UnlockZodKeys();
    });
    nbx::test::clickLater(&dlg, kIdOk);
  });
  EXPECT_EQ(r, kIdCancel);
  std::size_t copied = 0;
  // Adds 1 for each regular file. The exact number depends on where the copy noticed the cancel,
  // so the test asks only for fewer than the 200 on the medium.
  for (const auto& e : fs::directory_iterator(GetZodKeysDirectory() + "/AES")) copied += e.is_regular_file();
  EXPECT_LT(copied, 200u);
  // The three places where a finished installation leaves its mark stay untouched: the installed
  // value, the history and the journal. The same CD-ROM can therefore be installed later.
  EXPECT_EQ(GetInstalledValue(kZodApplicationKeysValue), "");
  std::string date;
  EXPECT_EQ(CheckZodInstallHistory("ZOD CD 8", date), 1);
  EXPECT_EQ(nbx::test::JournalText().find("ZOD CD 8"), std::string::npos);
}

TEST_F(KeyDialogs, TheManagementDialogShowsTheStateAndOffersMigrationOnLkc4Only) {
  Open(kLkc2ModuleName);
  // Writes the identification without putting a key on the card, so the two sources disagree. The
  // status goes by the keys and says that nothing is installed, while the identification field
  // still shows the recorded name.
  ASSERT_TRUE(SetInstalledValue(kZodPersoKeysValue, "ZRT CD 4"));
  CZodKeysMngtDialog dlg;
  nbx::test::runModal(dlg, [&] {
    EXPECT_EQ(Text(&dlg, IDC_ZRT_STATUS), "No ZRT CDROM installed") << "a key of the set is missing";
    EXPECT_EQ(Text(&dlg, IDC_ZRT_INSTALLED), "ZRT CD 4");
    EXPECT_FALSE(nbx::test::control<QWidget>(&dlg, IDC_ZRT_MIGRATE)->isVisible());
    Save(&dlg, "zrt_management");
  });
}

// ---- change keys at

class ChangeKeysAt : public ::testing::Test {
 protected:
  // Fixes the time zone, so the conversions between calendar fields and seconds do not depend on
  // the machine's setting; tzset makes the C library take up the new value.
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    app = std::make_unique<CQuendalApp>();
    app->m_pDocument = &doc;
  }
  // The application only points to `doc`. As the last member, `doc` is destroyed before `app`, so
  // the pointer has to be cleared here.
  void TearDown() override { app->m_pDocument = nullptr; }
  // Splits a point in time into local calendar fields and puts them into the two widgets. The tm
  // structure counts years from 1900 and months from 0, hence the + 1900 and + 1 for QDate.
  static void Choose(CChangeKeysAtDlg& d, std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    d.Calendar()->setSelectedDate(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    d.TimePicker()->setTime(QTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
  }
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter ui;
  // Declared after `ui` and so destroyed before it: the presenter is still alive when its scope
  // ends.
  nbx::ui::PresenterScope scope{ui};
  std::unique_ptr<CQuendalApp> app;
  CQuendalDocument doc;
};

TEST_F(ChangeKeysAt, NowDateAndAPastTime) {
  // A starting value that no result can be mistaken for. The dialog writes through the pointer,
  // and the 0 expected below, which stands for "now", proves that it did.
  std::int64_t target = 12345;
  CChangeKeysAtDlg now(&target);
  EXPECT_EQ(nbx::test::runModal(now, [&] {
              EXPECT_FALSE(now.Calendar()->isEnabled());
              Save(&now, "change_keys_at");
              nbx::test::click(&now, kIdOk);
            }),
            kIdOk);
  EXPECT_EQ(target, 0);
  EXPECT_FALSE(doc.IsModified());

  // The next minute, seconds 0: accepted, plus 59 s.
  const std::time_t next = (std::time(nullptr) / 60 + 1) * 60;
  CChangeKeysAtDlg at(&target);
  EXPECT_EQ(nbx::test::runModal(at, [&] {
              nbx::test::click(&at, IDC_KEYS_AT_DATE);
              EXPECT_TRUE(at.Calendar()->isEnabled());
              Choose(at, next);
              nbx::test::click(&at, kIdOk);
            }),
            kIdOk);
  EXPECT_EQ(target, static_cast<std::int64_t>(next) + 59);
  EXPECT_TRUE(doc.IsModified());

  // A minute ago: refused, -1, still open; a later time then replaces the -1.
  doc.SetModifiedFlag(0);
  CChangeKeysAtDlg past(&target);
  EXPECT_EQ(nbx::test::runModal(past, [&] {
              nbx::test::click(&past, IDC_KEYS_AT_DATE);
              // One minute back stays in the past even with the 59 s added, since now - 60 + 59 is
              // one second ago. A smaller step could be accepted.
              Choose(past, std::time(nullptr) - 60);
              nbx::test::click(&past, kIdOk);
              EXPECT_EQ(target, -1);
              EXPECT_TRUE(past.isVisible());
              EXPECT_FALSE(doc.IsModified());
              Choose(past, next + 3600);
              nbx::test::click(&past, kIdOk);
            }),
            kIdOk);
  EXPECT_EQ(target, static_cast<std::int64_t>(next) + 3600 + 59);
  // One presenter serves all three dialogs, so the single message also shows that the two accepted
  // choices were made without any.
  EXPECT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].text, "Invalid date.\nSelected date and time must be after current time.");
}

TEST_F(ChangeKeysAt, TheUpdateAtFormOffersTheDateAlone) {
  // The form follows from the pointer handed in: for the document's updateAtDate the dialog drops
  // the choice between now and a date and enables the calendar from the start, whereas in the test
  // above IDC_KEYS_AT_DATE had to be clicked first.
  CChangeKeysAtDlg d(&GetDocumentValues().updateAtDate);
  nbx::test::runModal(d, [&] {
    EXPECT_FALSE(nbx::test::control<QWidget>(&d, IDC_KEYS_NOW)->isVisible());
    EXPECT_FALSE(nbx::test::control<QWidget>(&d, IDC_KEYS_AT_DATE)->isVisible());
    EXPECT_TRUE(d.Calendar()->isEnabled());
    EXPECT_TRUE(d.TimePicker()->isEnabled());
    EXPECT_EQ(d.GetWindowText(), "Update at...");
    EXPECT_EQ(nbx::ui::Dialog::controlId(d.Calendar()), IDC_KEYS_CALENDAR);
    Save(&d, "update_at");
  });
}

}  // namespace

// ---- the unused device keys ---------------------------------------------------------------------

namespace {

class UnusedKeys : public slot_keys::SlotKeys {
 protected:
  void SetUp() override {
    // A failed ASSERT inside open() returns from open() alone. The wrapper stops SetUp as well,
    // before the slots are used.
    ASSERT_NO_FATAL_FAILURE(open(2));
    nbx::test::UseFullJournal();
    using slot_keys::DeviceId;
    slot_keys::MakeDeviceKeys(s(0), 0x0B000001);  // used
    slot_keys::MakeDeviceKeys(s(0), 0x0A000002);  // unused, in both slots
    slot_keys::MakeDeviceKeys(s(1), 0x0A000002);
    slot_keys::MakeKey(s(1), DeviceId(0x0A000001), CKK_DES3);
    slot_keys::MakeKey(s(0), DeviceId(0), CKK_AES);
    slot_keys::MakeGroupKey(s(0), 3);
    Device("used", 0x0B000001);
  }
  void TearDown() override {
    nbx::journal::close();
    slot_keys::SlotKeys::TearDown();
  }
  // Reads the rows in the order shown, so the result also tells how the list is sorted.
  static std::vector<std::string> Column(CUnusedDeviceKeys& d, int column) {
    std::vector<std::string> out;
    auto* list = nbx::test::control<nbx::ui::ListCtrl>(&d, IDC_UNUSED_KEYS_LIST);
    for (int row = 0; row < list->GetItemCount(); ++row) out.push_back(d.RowText(row, column));
    return out;
  }
  static std::vector<int> Selected(CUnusedDeviceKeys& d) {
    auto* list = nbx::test::control<nbx::ui::ListCtrl>(&d, IDC_UNUSED_KEYS_LIST);
    std::vector<int> rows;
    for (int row = 0; row < list->GetItemCount(); ++row)
      if (list->GetItemState(row, nbx::ui::kLvisSelected)) rows.push_back(row);
    return rows;
  }
  // Emits the header's signal directly, which spares the test from working out where the column
  // lies on the screen.
  static void ClickHeader(CUnusedDeviceKeys& d, int column) {
    auto* list = nbx::test::control<nbx::ui::ListCtrl>(&d, IDC_UNUSED_KEYS_LIST);
    emit list->header()->sectionClicked(column);
  }
};

TEST_F(UnusedKeys, ListsTheKeysOfNoDeviceSortsFindsAndDestroysThem) {
  CUnusedDeviceKeys d;
  nbx::test::runModal(d, [&] {
    auto* list = nbx::test::control<nbx::ui::ListCtrl>(&d, IDC_UNUSED_KEYS_LIST);
    EXPECT_EQ(d.GetKeyCount(), 4);
    EXPECT_EQ(Text(&d, IDC_UNUSED_KEYS_COUNT), "4");
    EXPECT_FALSE(Enabled(&d, IDC_UNUSED_KEYS_DESTROY));
    EXPECT_EQ(list->GetColumnText(1), "Personalized by");
    EXPECT_EQ(list->GetColumnCount(), 3);
    // Sorted before the comparison, because the order in which the keys come off the card is not
    // part of what is promised.
    std::vector<std::string> keys = Column(d, 0);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"zeph000.000.000.000", "zeph010.000.000.001", "zeph010.000.000.002",
                                              "zeph010.000.000.002"}));
    // The slot column: descending text first, then ascending; another column starts descending.
    ClickHeader(d, 2);
    EXPECT_EQ(Column(d, 2).front(), "1");
    ClickHeader(d, 2);
    EXPECT_EQ(Column(d, 2).front(), "0");
    ClickHeader(d, 0);
    EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"zeph010.000.000.002", "zeph010.000.000.002",
                                                      "zeph010.000.000.001", "zeph000.000.000.000"}));
    EXPECT_EQ(Column(d, 1)[2], "smart card");
    EXPECT_EQ(Column(d, 1)[0], "ZRT");

    // Find Key ID: the rows of the address; an empty field looks for 0.
    auto* address = nbx::test::control<nbx::ui::IpAddressCtrl>(&d, IDC_UNUSED_KEYS_ADDRESS);
    address->setText("10.0.0.1");
    nbx::test::click(&d, IDC_UNUSED_KEYS_FIND);
    EXPECT_EQ(Selected(d), std::vector<int>{2});
    // An address without a key must also clear the earlier selection; otherwise row 2 would still
    // look like a match.
    address->setText("10.9.9.9");
    nbx::test::click(&d, IDC_UNUSED_KEYS_FIND);
    EXPECT_TRUE(Selected(d).empty());
    address->ClearAddress();
    nbx::test::click(&d, IDC_UNUSED_KEYS_FIND);
    EXPECT_EQ(Selected(d), std::vector<int>{3});
    // Find has selected row 3, yet Destroy stays disabled: a search by itself does not make keys
    // ready for destruction.
    EXPECT_FALSE(Enabled(&d, IDC_UNUSED_KEYS_DESTROY));

    // 'A' alone does nothing; Ctrl then A selects every row and enables Destroy.
    list->setFocus();
    // Clears the row left selected by Find, so that the empty selection after the plain 'A' is a
    // meaningful result.
    list->SetItemState(3, 0, nbx::ui::kLvisSelected);
    QTest::keyClick(list, Qt::Key_A);
    EXPECT_TRUE(Selected(d).empty());
    QTest::keyPress(list, Qt::Key_Control);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyRelease(list, Qt::Key_Control);
    EXPECT_EQ(Selected(d).size(), 4u);
    EXPECT_TRUE(Enabled(&d, IDC_UNUSED_KEYS_DESTROY));
    Save(&d, "unused_device_keys");

    // No changes nothing; Yes destroys every selected key in its slot and reads the card again.
    card.ui.answerMessages({nbx::ui::kIdNo});
    nbx::test::click(&d, IDC_UNUSED_KEYS_DESTROY);
    // Four values for two rows: MakeDeviceKeys puts two keys under the identifier in a slot, and
    // this device has them in both slots. One row therefore stands for all keys of an identifier
    // in its slot.
    EXPECT_EQ(slot_keys::AllValues(sessions, slot_keys::DeviceId(0x0A000002)).size(), 4u);
    EXPECT_FALSE(Enabled(&d, IDC_UNUSED_KEYS_DESTROY));
    // Everything is selected anew because answering No has disabled Destroy again.
    QTest::keyPress(list, Qt::Key_Control);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    card.ui.answerMessages({nbx::ui::kIdYes});
    nbx::test::click(&d, IDC_UNUSED_KEYS_DESTROY);
    EXPECT_EQ(d.GetKeyCount(), 0);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_TRUE(slot_keys::AllValues(sessions, slot_keys::DeviceId(0x0A000002)).empty());
    EXPECT_EQ(slot_keys::Values(s(0), slot_keys::DeviceId(0x0B000001)).size(), 2u) << "the used key stays";
    EXPECT_EQ(slot_keys::Values(s(0), slot_keys::GroupId(3)).size(), 1u);
    nbx::test::click(&d, kIdCancel);
  });
  std::vector<std::string> questions;
  for (const std::string& m : Messages())
    if (m.find("destroy") != std::string::npos) questions.push_back(m);
  EXPECT_EQ(questions, (std::vector<std::string>(2, "Do you really want to destroy 4 selected key(s)?")));
  const std::string journal = nbx::test::JournalText();
  EXPECT_NE(journal.find("Remove Unused Device Keys"), std::string::npos) << journal;
  EXPECT_NE(journal.find("zeph010.000.000.001"), std::string::npos) << journal;
  EXPECT_NE(journal.find("smart card"), std::string::npos) << journal;
  // The first and the last occurrence being the same means that the journal holds exactly one
  // record, the one for Yes.
  EXPECT_EQ(journal.find("Remove Unused Device Keys"), journal.rfind("Remove Unused Device Keys")) << "No wrote none";
}

// A key that left the card after the reading: its destruction fails with message 184, the next key
// is destroyed all the same, and the record lists only the key the card destroyed.
TEST_F(UnusedKeys, AFailedDestructionIsToldAndLeftOutOfTheRecord) {
  CUnusedDeviceKeys d;
  nbx::test::runModal(d, [&] {
    auto* list = nbx::test::control<nbx::ui::ListCtrl>(&d, IDC_UNUSED_KEYS_LIST);
    // Every row selected with Ctrl+A, then all but two left out.
    list->setFocus();
    QTest::keyPress(list, Qt::Key_Control);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyRelease(list, Qt::Key_Control);
    int kept = 0;
    for (int row = 0; row < list->GetItemCount(); ++row) {
      // Rows are recognised by identifier and not by number, since no sort has been asked for and
      // their order is not fixed.
      const std::string id = d.RowText(row, 0);
      if (id == "zeph010.000.000.001" || id == "zeph000.000.000.000") ++kept;
      else list->SetItemState(row, 0, nbx::ui::kLvisSelected);
    }
    ASSERT_EQ(kept, 2);
    ASSERT_TRUE(Enabled(&d, IDC_UNUSED_KEYS_DESTROY));
    const std::string id = slot_keys::DeviceId(0x0A000001);
    CCryptoKey gone = s(1).Find(CBuffer(id.data(), id.size()));
    ASSERT_NE(gone, 0u);
    // Destroys the key through the session, behind the dialog's back. The list keeps its row, so
    // the dialog will try to destroy a key that is gone.
    s(1).Destroy(gone);
    card.ui.answerMessages({nbx::ui::kIdYes});
    nbx::test::click(&d, IDC_UNUSED_KEYS_DESTROY);
    EXPECT_EQ(d.GetKeyCount(), 2) << "the two copies of zeph010.000.000.002 are left";
    nbx::test::click(&d, kIdCancel);
  });
  EXPECT_TRUE(slot_keys::Values(s(0), slot_keys::DeviceId(0)).empty());
  std::vector<std::string> errors;
  for (const std::string& m : Messages())
    if (m == "Local cryptography error.") errors.push_back(m);
  EXPECT_EQ(errors.size(), 1u) << ::testing::PrintToString(Messages());
  const std::string journal = nbx::test::JournalText();
  // The identifiers are looked for from the record's heading onward, so that an earlier mention in
  // the journal cannot decide the result.
  const std::size_t at = journal.find("Remove Unused Device Keys");
  ASSERT_NE(at, std::string::npos) << journal;
  EXPECT_NE(journal.find("zeph000.000.000.000", at), std::string::npos) << journal;
  EXPECT_EQ(journal.find("zeph010.000.000.001", at), std::string::npos) << "not destroyed, not recorded";
}

// ---- the File menu's key commands in the console's frame ----------------------------------------

class FrameKeyCommands : public slot_keys::SlotKeys {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open(2));
    nbx::test::UseFullJournal();
    nbx::test::LogInUserWithRights(*app, {44, 45});
    card.ui.answerMessages({nbx::ui::kIdYes});  // the trap relay is not running
    ASSERT_TRUE(app->OpenTrapLink());
    app->m_pDocument = &document;
    console = std::make_unique<CConsoleInstallation>();
    // Saved before the frame exists, so that its creation finds a placement: left 10, top 10,
    // right 1010, bottom 710, which is 1000 by 700.
    SaveWindowPlacementSetting(WindowRect{10, 10, 1010, 710});
    frame = std::make_unique<CQuendalMainFrame>();
    ASSERT_EQ(0, frame->OnCreate());
  }
  void TearDown() override {
    // Takes down in the reverse order of SetUp: the frame before the console it was created under,
    // then the pointer to `document`, which is a member of this fixture and not owned by the
    // application.
    frame.reset();
    console.reset();
    app->m_pDocument = nullptr;
    nbx::journal::close();
    slot_keys::SlotKeys::TearDown();
  }
  // The menu that holds the command, shown as the operator opens it: the File menu or its Remove
  // submenu.
  QMenu* MenuOf(int id) {
    QMenu* file = frame->menuAt(0);
    // The signal is what Qt sends when a menu is about to open. Emitting it lets the frame bring
    // the menu up to date before the test reads its entries.
    emit file->aboutToShow();
    if (QMenu* remove = nbx::ui::subMenuAt(file, nbx::ui::FindMenuItemPosition(file, "Remove"))) {
      emit remove->aboutToShow();
      for (int i = 0; i < nbx::ui::menuItemCount(remove); ++i)
        if (nbx::ui::menuItemId(remove, i) == id) return remove;
    }
    // Also the answer when the command is in neither menu; Position then searches the File menu in
    // vain and returns -1.
    return file;
  }
  // The command's position in its menu (-1 when not there).
  int Position(int id) {
    QMenu* menu = MenuOf(id);
    for (int i = 0; i < nbx::ui::menuItemCount(menu); ++i)
      if (nbx::ui::menuItemId(menu, i) == id) return i;
    return -1;
  }
  // Inside this fixture the name hides the file's Enabled(QWidget*, int), so a bare call here asks
  // about a menu command and not about a dialog's control.
  bool Enabled(int id) { return nbx::ui::IsMenuItemEnabledAt(MenuOf(id), Position(id)); }
  // Refuses to trigger a missing or disabled entry, as an operator could not choose it either. The
  // ASSERTs end this function but not the test that calls it.
  void Choose(int id) {
    const int at = Position(id);
    ASSERT_GE(at, 0);
    QMenu* menu = MenuOf(id);
    ASSERT_TRUE(nbx::ui::IsMenuItemEnabledAt(menu, at));
    menu->actions().at(at)->trigger();
  }

  CQuendalDocument document;
  std::unique_ptr<CConsoleInstallation> console;
  std::unique_ptr<CQuendalMainFrame> frame;
};

TEST_F(FrameKeyCommands, DistributeKeysRunsFromTheFileMenuWithItsProgressWindow) {
  zrt_test::MakeZrtSet(s(0));
  for (std::uint32_t n = 1; n <= 3; ++n) slot_keys::MakeDeviceKeys(s(0), n);
  CZephDevice* second = Device("second", 2);
  ASSERT_GE(Position(ID_REMOVE_UNUSED_DEVICE_KEYS), 0);
  // No: nothing runs.
  card.ui.answerMessages({nbx::ui::kIdNo});
  Choose(ID_DISTRIBUTE_KEYS_LKC2);
  EXPECT_EQ(second->GetSlotNumber(), -1);
  EXPECT_FALSE(document.IsModified());
  // Yes: the keys go round the two slots; the window stays with its OK button and the success text.
  // While the worker runs the user-interface thread pumps with the distribution's flag up, which
  // holds back the trap requests and the pending requests' Execute.
  bool flagSeen = false;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] { flagSeen |= IsBackgroundOperationSet(kKeyDistributionFlag) != 0; });
  watch.start();
  card.ui.answerMessages({nbx::ui::kIdYes});
  Choose(ID_DISTRIBUTE_KEYS_LKC2);
  watch.stop();
  EXPECT_TRUE(flagSeen);
  EXPECT_EQ(IsBackgroundOperationSet(kKeyDistributionFlag), 0);
  EXPECT_TRUE(document.IsModified());
  EXPECT_EQ(IsBackgroundOperationRunning(), 0);
  EXPECT_TRUE(frame->isEnabled());
  CProgressDistributeDialog* progress = nullptr;
  // The window outlives the command and is not handed out, so it is searched for among the
  // top-level windows. The visibility test passes over one that has been closed, which matters for
  // the second search below.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<CProgressDistributeDialog*>(w); d && d->isVisible()) progress = d;
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetDlgItemText(IDC_DISTRIBUTE_TEXT), "All keys successfully distributed.");
  EXPECT_TRUE(nbx::test::control<QWidget>(progress, kIdOk)->isVisible());
  EXPECT_EQ(progress->m_progress->value(), 5);
  Save(progress, "distribute_keys");
  const int slot = second->GetSlotNumber();
  ASSERT_GE(slot, 0);
  // A key handle has a meaning only in its own slot, so the device must hold the handle found in
  // the slot it was given and not the one from the slot its keys came from.
  EXPECT_EQ(second->GetPrimaryBaseKey(), s(slot).Find(second->GetBaseKeyId()));
  for (int n = 0; n < 2; ++n) EXPECT_EQ(slot_keys::Values(s(n), "KAUTHCLI").size(), 1u) << n;
  const std::string journal = nbx::test::JournalText();
  EXPECT_NE(journal.find("Distribute Keys in MultiLKC2 Configuration"), std::string::npos) << journal;
  EXPECT_NE(journal.find("LKC2 Slots Number : 2"), std::string::npos) << journal;
  nbx::test::click(progress, kIdOk);
  // Without "KMASTTC" on any slot the run fails: no success text and no record, the OK button all the
  // same, the frame usable again.
  for (int n = 0; n < 2; ++n) {
    CCryptoKey tc = s(n).Find(ZrtKeyId(7));
    s(n).Destroy(tc);
  }
  card.ui.answerMessages({nbx::ui::kIdYes});
  Choose(ID_DISTRIBUTE_KEYS_LKC2);
  CProgressDistributeDialog* failed = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<CProgressDistributeDialog*>(w); d && d->isVisible()) failed = d;
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->GetDlgItemText(IDC_DISTRIBUTE_TEXT), "All keys successfully distributed.");
  EXPECT_TRUE(nbx::test::control<QWidget>(failed, kIdOk)->isVisible());
  EXPECT_TRUE(frame->isEnabled());
  EXPECT_EQ(IsBackgroundOperationRunning(), 0);
  // Even after the failed run the slot number and the handle of the device belong together, so it
  // can go on using its key.
  EXPECT_EQ(second->GetPrimaryBaseKey(), s(second->GetSlotNumber()).Find(second->GetBaseKeyId())) << "moved again";
  const std::string after = nbx::test::JournalText();
  EXPECT_EQ(after.find("Distribute Keys in MultiLKC2 Configuration"),
            after.rfind("Distribute Keys in MultiLKC2 Configuration"));
  nbx::test::click(failed, kIdOk);
  // A CIK or Register request being processed holds the command back.
  unsigned index = 0;
  // Puts a Register request into the shared table and marks it as being processed. `index` is
  // filled in by the allocation, which returns 0 on success.
  ASSERT_EQ(AllocateSharedMemEntry(kTrapRegisterRequest, 0x0A000009, "SN-9", 0, index), 0);
  SetSharedMemEntryProcessing(index);
  EXPECT_FALSE(Enabled(ID_DISTRIBUTE_KEYS_LKC2));
}

TEST_F(FrameKeyCommands, UnusedDeviceKeysOpensFromTheFileMenuOnceADeviceExists) {
  // The keys belong to address 7, while the device made below has address 1. They stay unused
  // after that device exists, and its arrival merely enables the command.
  slot_keys::MakeDeviceKeys(s(1), 7);
  EXPECT_FALSE(Enabled(ID_REMOVE_UNUSED_DEVICE_KEYS));
  Device("used", 1);
  int rows = -1;
  // Choosing the command opens a modal dialog and does not return until it closes. The handler in
  // the list therefore does the checks and closes the dialog with Cancel. `rows` starts at -1, so
  // a handler that did not run cannot pass for a count.
  nbx::test::driveModals(
      [&] {
        Choose(ID_REMOVE_UNUSED_DEVICE_KEYS);
        return 0;
      },
      {[&](QWidget* w) {
        auto* d = dynamic_cast<CUnusedDeviceKeys*>(w);
        ASSERT_NE(d, nullptr);
        rows = d->GetKeyCount();
        EXPECT_EQ(d->RowText(0, 0), "zeph000.000.000.007");
        EXPECT_EQ(d->RowText(0, 2), "1");
        nbx::test::click(w, kIdCancel);
      }});
  EXPECT_EQ(rows, 1);
}

}  // namespace
