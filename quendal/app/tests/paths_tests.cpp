/*
 * Checks the helpers that name and create the application's folders, format file names and read or
 * write installation values. The tests compare results with paths built from the fixture's own
 * folders, and override environment variables or registry values to reach the other branches. Some
 * helpers just build a path while others create the folder, so the tests look at the disk as well
 * as at the returned text. The scripted presenter records what a helper shows, which separates
 * failures that tell the user from those that merely return an empty string or false.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/helpers.h"
#include "app/paths.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

namespace fs = std::filesystem;
using nbx::registry::Root;

namespace {

// Member order matters: scope is built from presenter, so presenter must come first, and reverse
// destruction then keeps it alive until scope is gone.
struct Paths : ::testing::Test {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
};

TEST_F(Paths, FoldersWithTheStandInsSet) {
  std::string nbxUser = home.appData() + "/corvane/NBX";
  struct Case {
    std::string (*fn)();
    std::string expected;
  } cases[] = {
      {GetCorvaneUserDirectory, home.appData() + "/corvane"},
      {GetNbxUserDirectory, nbxUser},
      {GetYrtUserDirectory, home.appData() + "/corvane/YRT"},
      {GetUserTempDirectory, nbxUser + "/temp"},
      {GetUserCrlDirectory, nbxUser + "/CRLs"},
      {GetUserCaCertificatesDirectory, nbxUser + "/CA certificates"},
      {GetUserOcspCertificatesDirectory, nbxUser + "/OCSP certificates"},
      {GetUserPackagesDirectory, nbxUser + "/Packages"},
      {GetUserObjectsDirectory, nbxUser + "/Objects"},
      {GetZodKeysDirectory, home.home() + "/ZOD Keys"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(), c.expected);
  // Runs after the calls above, so a helper that created its folder as a side effect would be
  // caught here.
  for (const auto& c : cases) EXPECT_FALSE(fs::exists(c.expected)) << c.expected << " is only built";

  std::string p;
  GetTempFolderPath(p);
  EXPECT_EQ(p, home.temp() + "/VQtemp");
  EXPECT_TRUE(GetConfigurationDirectory(p));
  EXPECT_EQ(p, home.home() + "/Configuration");

  std::string audit = home.appData() + "/corvane/YRT/VQauditData";
  // The parent has to exist, because the helper adds just the last folder; the next test shows the
  // failure without it.
  fs::create_directories(home.appData() + "/corvane/YRT");
  EXPECT_EQ(GetAuditDataDirectory(), audit);
  EXPECT_TRUE(fs::is_directory(audit));
  // The folder now exists, and that must count as success rather than as a failed creation.
  EXPECT_EQ(GetAuditDataDirectory(), audit);
}

TEST_F(Paths, AuditFolderThatCannotBeMadeShowsTheError) {
  ::unsetenv("NBX_APPDATA");
  ::setenv("NBX_APPDATA", (home.path("missing")).c_str(), 1);
  EXPECT_EQ(GetAuditDataDirectory(), "");
  auto m = presenter.messages();
  ASSERT_EQ(m.size(), 1u);
  // The parent folders are absent too, so creation stops with 3, the Win32 code for a path not
  // found.
  EXPECT_EQ(m[0].text, "CreateDirectory(" + home.path("missing") + "/corvane/YRT/VQauditData) failed. - error: 0x3.");
  EXPECT_EQ(m[0].style, 16u);
}

TEST_F(Paths, NoPerUserFolderGivesEmptyPathsAndNoMessage) {
  ::setenv("NBX_APPDATA", "", 1);
  // A variable that is set but empty stops the lookup, unlike an unset one, which falls through to
  // XDG_DATA_HOME below.
  for (auto fn : {GetCorvaneUserDirectory, GetNbxUserDirectory, GetYrtUserDirectory, GetUserTempDirectory,
                  GetUserCrlDirectory, GetUserObjectsDirectory, GetAuditDataDirectory})
    EXPECT_EQ(fn(), "");
  EXPECT_TRUE(presenter.messages().empty());
  // Joining the parts to an empty base would have given a folder at the file system root.
  EXPECT_FALSE(fs::exists("/corvane"));
  // Unset, the XDG default stands in.
  ::unsetenv("NBX_APPDATA");
  ::setenv("XDG_DATA_HOME", home.path("xdg").c_str(), 1);
  EXPECT_EQ(GetUserCrlDirectory(), home.path("xdg") + "/corvane/NBX/CRLs");
}

TEST_F(Paths, TemporaryFolderDefault) {
  ::unsetenv("TMPDIR");
  std::string p;
  GetTempFolderPath(p);
  EXPECT_EQ(p, "/tmp/VQtemp");
  ::setenv("TMPDIR", (home.temp() + "/").c_str(), 1);
  GetTempFolderPath(p);
  // The trailing slash in TMPDIR must not be doubled in the result.
  EXPECT_EQ(p, home.temp() + "/VQtemp");
}

TEST_F(Paths, BackupFolderAndNames) {
  std::string folder;
  EXPECT_TRUE(CreateBackupFilesDirectory(folder));
  EXPECT_EQ(folder, home.home() + "/Backup Files");
  EXPECT_TRUE(CreateBackupFilesDirectory(folder));
  EXPECT_TRUE(fs::is_directory(folder));

  // Whatever the locale's long date, the names stay inside their folder.
  ::setenv("LC_ALL", "C", 1);
  std::string daily, groups, timed;
  ASSERT_TRUE(GetDailyBackupPath(daily));
  ASSERT_TRUE(GetDailyClientGroupsBackupPath(groups));
  ASSERT_TRUE(GetTimedBackupPath(timed));
  EXPECT_EQ(fs::path(daily).parent_path(), fs::path(folder));
  EXPECT_EQ(fs::path(groups).parent_path(), fs::path(folder));
  // With a start position of 0, rfind matches nowhere but at the beginning, so this is a prefix
  // test.
  EXPECT_EQ(daily.rfind(folder + "/Backup (", 0), 0u);
  EXPECT_EQ(daily.substr(daily.size() - 5), ").nbx");
  EXPECT_EQ(groups.substr(groups.size() - 8), ").nbxgrp");
  EXPECT_EQ(fs::path(timed).parent_path(), fs::path(home.home() + "/Configuration"));
  std::string stamp = fs::path(timed).filename().string();
  EXPECT_EQ(stamp.find(':'), std::string::npos);
  // "<date> HH MM": the time without seconds, its colon a blank.
  std::string tail = stamp.substr(stamp.size() - 10);
  // The last ten characters look like "14 05).nbx": hour at 0 and 1, blank at 2, minutes at 3 and
  // 4, and the ending from 5.
  EXPECT_TRUE(std::isdigit(tail[0]) && std::isdigit(tail[1]) && tail[2] == ' ' && tail.substr(5) == ").nbx") << stamp;
}

TEST_F(Paths, BackupFolderThatCannotBeMade) {
  // A regular file in place of the home folder makes creating anything beneath it fail, whatever
  // the permissions of the account running the test.
  fs::remove_all(home.home());
  { std::ofstream(home.home()) << "a file"; }
  std::string folder, path = "unchanged";
  EXPECT_FALSE(CreateBackupFilesDirectory(folder));
  EXPECT_FALSE(GetDailyBackupPath(path));
  // On failure the output argument keeps its old value, so callers must look at the returned flag.
  EXPECT_EQ(path, "unchanged");
  EXPECT_TRUE(presenter.messages().empty());
  fs::remove(home.home());
}

TEST_F(Paths, InstallationValues) {
  const char* key = "SOFTWARE\\Corvane\\Veldmark Domain Manager";
  std::string text = "unchanged";
  EXPECT_FALSE(GetInstalledVersion(text));
  EXPECT_EQ(text, "unchanged");
  nbx::registry::createKey(Root::LocalMachine, key);
  // With the key present but the value absent the call succeeds and empties the text; a missing
  // key, as above, fails and leaves it alone.
  EXPECT_TRUE(GetPkcs11LibraryName(text));
  EXPECT_EQ(text, "");
  nbx::registry::setString(Root::LocalMachine, key, "Version", std::string(63, '7'));
  EXPECT_TRUE(GetInstalledVersion(text));
  EXPECT_EQ(text, std::string(63, '7'));
  // 63 characters is the longest version returned. One more gives an empty text instead of a
  // shortened one, still with a true result.
  nbx::registry::setString(Root::LocalMachine, key, "Version", std::string(64, '7'));
  EXPECT_TRUE(GetInstalledVersion(text));
  EXPECT_EQ(text, "");
  nbx::registry::setString(Root::LocalMachine, key, "Pkcs11dllName", "kavrik.dll");
  EXPECT_TRUE(GetPkcs11LibraryName(text));
  EXPECT_EQ(text, "kavrik.dll");

  EXPECT_FALSE(IsCalmerbyInstalled());
  nbx::registry::createKey(Root::LocalMachine, "SOFTWARE\\Corvane\\Veldmark Calmerby");
  EXPECT_TRUE(IsCalmerbyInstalled());

  const char* installed = "SOFTWARE\\Corvane\\Veldmark Calmerby\\Installed";
  EXPECT_FALSE(SetZrtKeysInstalledValue("CD 12"));
  EXPECT_FALSE(nbx::registry::openKey(Root::CurrentUser, installed)) << "the key is not created";
  nbx::registry::createKey(Root::CurrentUser, installed);
  // Writing differs from reading: 300 characters are cut to 255 and stored.
  EXPECT_TRUE(SetZrtKeysInstalledValue(std::string(300, 'z')));
  EXPECT_EQ(nbx::registry::getString(Root::CurrentUser, installed, "ZRT keys"), std::string(255, 'z'));
}

TEST(FormatAddressForFileName, ThreeDigitGroups) {
  EXPECT_EQ(FormatAddressForFileName(0x0A010203), "010X001X002X003");
  // Bytes are taken from the highest down: C0 is 192, A8 is 168, 01 is 1 and 14 is 20, padded to
  // three digits and joined by X.
  EXPECT_EQ(FormatAddressForFileName(0xC0A80114), "192X168X001X020");
}

}  // namespace
