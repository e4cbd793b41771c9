/*
 * Runs the folder operations, system commands, the TFTP service and image burning against real
 * files and real child processes. Each test works below its own TempHome, and the service and
 * drive settings are put in the registry before the calls that read them. Steps within a test
 * build on each other, so their order matters: the service is installed before it starts, and an
 * image is written before a second burn is refused.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/tools/tools.h"

namespace fs = std::filesystem;
using namespace nbx::tools;
using nbx::registry::Root;

namespace {

// Makes the parent folders first, so tests can name a deep path directly. The temporary stream is
// closed at the end of the statement, and the text is on disk for the next call.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppFolder, DriveAndDirectoryJoinToTheHome) {
  nbx::test::TempHome home;
  EXPECT_EQ(GetAppDrive(), "");
  EXPECT_EQ(GetAppDirectory(), home.home() + "/");
  EXPECT_EQ(GetAppDrive() + GetAppDirectory() + "Configuration", home.home() + "/Configuration");
}

TEST(CleanDirectory, RemovesLinksNeverWhatTheyPointTo) {
  nbx::test::TempHome home;
  fs::path outside = home.path("outside"), tree = home.path("tree");
  write(outside / "keep.txt", "keep");
  write(tree / "a.txt", "a");
  write(tree / "sub/deeper/b.txt", "b");
  // One link to a folder and one to a file: the first would be descended into if links were
  // followed, the second is a plain unlink.
  fs::create_directory_symlink(outside, tree / "sub/link-to-outside");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");

  EXPECT_TRUE(CleanDirectory(tree.string()));
  // Cleaning empties the folder but keeps the folder itself, unlike RemoveDirectoryTree below.
  EXPECT_TRUE(fs::is_directory(tree));
  EXPECT_TRUE(fs::is_empty(tree));
  EXPECT_EQ(read(outside / "keep.txt"), "keep");

  // A link given as the folder itself is refused and left alone, and so is the empty path.
  fs::create_directory_symlink(outside, home.path("link"));
  // The target belongs to the same user and is a real folder, so it is the link alone that causes
  // the refusal.
  EXPECT_FALSE(CleanDirectory(home.path("link")));
  EXPECT_EQ(read(outside / "keep.txt"), "keep");
  EXPECT_FALSE(CleanDirectory(""));
  EXPECT_FALSE(RemoveDirectoryTree(""));

  write(tree / "x/y.txt", "y");
  fs::create_directory_symlink(outside, tree / "x/out");
  EXPECT_TRUE(RemoveDirectoryTree(tree.string()));
  EXPECT_FALSE(fs::exists(tree));
  // A missing folder counts as success, so the call can be repeated.
  EXPECT_TRUE(RemoveDirectoryTree(tree.string())) << "already gone";
  EXPECT_FALSE(RemoveDirectoryTree(home.path("link")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(CleanDirectory, LeavesAFolderOfAnotherUserAlone) {
  // Only root can give a folder away with chown.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a folder to another user";
  nbx::test::TempHome home;
  fs::path shared = home.path("shared");
  write(shared / "theirs.txt", "theirs");
  // Only the folder changes owner; the file inside still belongs to the test's user, so its
  // survival shows that the check on the folder comes before any deletion.
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(CleanDirectory(shared.string()));
  EXPECT_FALSE(RemoveDirectoryTree(shared.string()));
  EXPECT_EQ(read(shared / "theirs.txt"), "theirs");
}

TEST(CopyAndMoveDirectory, ReplaceTheTarget) {
  nbx::test::TempHome home;
  fs::path src = home.path("src"), dst = home.path("dst"), moved = home.path("moved");
  write(src / "a.txt", "new");
  write(src / "sub/b.txt", "b");
  // Differs from the source's a.txt, so the read below tells whether it was replaced.
  write(dst / "a.txt", "old");
  EXPECT_NE(CopyDirectory(src.string(), dst.string(), 1), 0);
  EXPECT_EQ(read(dst / "a.txt"), "new");
  EXPECT_EQ(read(dst / "sub/b.txt"), "b");
  // Nothing exists at `moved` yet, so this takes the rename path and not the copy.
  EXPECT_NE(MoveDirectory(src.string(), moved.string(), 1), 0);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read(moved / "sub/b.txt"), "b");
  EXPECT_EQ(CopyDirectory(home.path("none"), dst.string(), 1), 0);
  EXPECT_EQ(CopyDirectory("", dst.string(), 1), 0);
  EXPECT_EQ(MoveDirectory(moved.string(), "", 1), 0);
}

TEST(ExecuteSystemCommand, NoShellAndTheFolderOfTheChildAlone) {
  nbx::test::TempHome home;
  fs::path work = home.path("work");
  fs::create_directories(work);
  std::string before = fs::current_path().string();
  // A shell would split this at the semicolon and create two files; passed as a single argument it
  // is one odd file name.
  EXPECT_EQ(ExecuteSystemCommand({"touch", "made; touch injected"}, work.string()), 0);
  EXPECT_TRUE(fs::exists(work / "made; touch injected"));
  EXPECT_FALSE(fs::exists(work / "injected"));
  // The working folder is set in the child alone, so the test process stays where it was.
  EXPECT_EQ(fs::current_path().string(), before);
  // The child's own exit status comes through, while -1 below means that no program ran.
  EXPECT_EQ(ExecuteSystemCommand({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(ExecuteSystemCommand({"no-such-program-here"}), -1);
  EXPECT_EQ(ExecuteSystemCommand({}), -1);
}

// The TFTP server on a free loopback port, with a process of the same name beside it.
struct TftpServer : ::testing::Test {
  nbx::test::TempHome home;
  // A free high port needs no privileges, unlike the default 69.
  int port = nbx::test::freeUdpPort();
  void SetUp() override {
    nbx::registry::setString(Root::LocalMachine, kTftpKey, "Address", "127.0.0.1");
    nbx::registry::setDword(Root::LocalMachine, kTftpKey, "Port", static_cast<std::uint32_t>(port));
    nbx::registry::setString(Root::LocalMachine, kTftpKey, "Folder", home.path("tftp"));
  }
  // Googletest calls this even after a failed ASSERT, and before `home` is destroyed, so no server
  // outlives its folder. The result is ignored because a test may have stopped the server already.
  void TearDown() override { StopSvc(kInetdService); }
  // Reads 0 when the service is not installed, as the query then leaves `s` alone or the caller
  // sees neither defined state.
  unsigned long state() {
    unsigned long s = 0;
    QueryServiceState(kInetdService, s);
    return s;
  }
};

TEST_F(TftpServer, ServesItsFolderAndStopsByItsOwnId) {
  // Nothing is installed yet, so the start is refused before any process is launched.
  EXPECT_EQ(StartSvc(kInetdService), kErrorServiceDoesNotExist);
  EXPECT_EQ(InstallInetdService(), 0);
  EXPECT_NE(ConfigureTftp(), 0);
  EXPECT_TRUE(fs::is_directory(home.path("tftp")));
  write(home.path("tftp/conf.bin"), "configuration bytes");

  // An unrelated process that carries the server's name.
  fs::path impostor = home.path("bin/in.tftpd");
  fs::create_directories(impostor.parent_path());
  fs::copy_file("/bin/sleep", impostor);
  // A copy of sleep under the server's file name; a stop that went by name would end it too.
  nbx::test::Child other({impostor.string(), "60"});

  ASSERT_EQ(StartSvc(kInetdService), 0u);
  EXPECT_EQ(state(), kServiceRunning);
  EXPECT_TRUE(IsProcessRunning(kTftpProcessName));
  EXPECT_EQ(StartSvc(kInetdService), kErrorServiceAlreadyRunning);

  fs::path got = home.path("got.bin");
  // A real client fetches the file, which shows that the server listens on the configured port and
  // serves the configured folder.
  auto r = nbx::test::run({"tftp", "127.0.0.1", std::to_string(port), "-c", "get", "conf.bin", got.string()},
                          std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(read(got), "configuration bytes");

  EXPECT_EQ(StopSvc(kInetdService), 0u);
  EXPECT_FALSE(IsProcessRunning(kTftpProcessName));
  EXPECT_EQ(state(), kServiceStopped);
  EXPECT_TRUE(other.running()) << "a process of the same name is not ours";
  // The service is still installed, so a second stop reports "not active" and not "does not
  // exist".
  EXPECT_EQ(StopSvc(kInetdService), kErrorServiceNotActive);

  ASSERT_EQ(StartSvc(kInetdService), 0u);
  EXPECT_TRUE(KillProcess(kTftpProcessName));
  EXPECT_FALSE(IsProcessRunning(kTftpProcessName));
  // Names other than the server's are refused, whether or not such a process runs.
  EXPECT_FALSE(KillProcess("sleep"));
  EXPECT_TRUE(other.running());
  EXPECT_EQ(UninstallInetdService(), 0);
  EXPECT_EQ(UninstallInetdService(), static_cast<int>(kErrorServiceDoesNotExist));
}

TEST_F(TftpServer, ARecordLeftByAnEarlierRunNamesNothingOnceItsProcessIsGone) {
  ASSERT_EQ(InstallInetdService(), 0);
  // A record whose id now names another process (one started later): never stopped for it.
  nbx::test::Child other({"sleep", "60"});
  {
    // The id is real but the start time 1 is not that of the new process, so the record must not
    // be taken for a live server.
    std::ofstream(home.runtime() + "/tftpd.server") << other.pid() << " 1\n";
  }
  EXPECT_FALSE(IsProcessRunning(kTftpProcessName));
  EXPECT_EQ(StopSvc(kInetdService), kErrorServiceNotActive);
  // True because no recorded server runs afterwards; the other process is not signalled.
  EXPECT_TRUE(KillProcess(kTftpProcessName));
  EXPECT_TRUE(other.running());
  ASSERT_EQ(StartSvc(kInetdService), 0u) << "the stale record does not block a start";
  EXPECT_TRUE(IsProcessRunning(kTftpProcessName));
}

}  // namespace

namespace {

void setCdrom(const std::string& name, const std::string& value) {
  nbx::registry::createKey(Root::LocalMachine, kCdromKey);
  nbx::registry::setString(Root::LocalMachine, kCdromKey, name, value);
}

TEST(Cdrom, DrivesAreTheConfiguredFoldersWithATrailingSlash) {
  nbx::test::TempHome home;
  EXPECT_TRUE(GetCdromDrives().empty());
  fs::create_directories(home.path("cd0"));
  // The doubled semicolon gives an empty part that must be skipped, and the second folder already
  // has its slash, which must not be doubled.
  setCdrom("Drives", home.path("cd0") + ";;" + home.path("cd1") + "/");
  EXPECT_EQ(GetCdromDrives(), (std::vector<std::string>{home.path("cd0") + "/", home.path("cd1") + "/"}));
  EXPECT_EQ(IsCdromInserted(home.path("cd0") + "/"), 1);
  EXPECT_EQ(IsCdromInserted(home.path("cd1") + "/"), 0) << "no medium: the folder is missing";
  EXPECT_EQ(IsCdromInserted(""), 0);
  EXPECT_NE(EjectMedia('/'), 0);
}

TEST(Cdrom, BurningWritesAnOwnerOnlyRockRidgeImageAndNeverOverwritesOne) {
  nbx::test::TempHome home;
  // The explicit length 6 keeps the zero byte and what follows it; a plain literal would end after
  // two bytes.
  write(home.path("tree/KEYS/KMASTCA"), std::string("\x01\x02\0key", 6));
  write(home.path("tree/ZOD_zrt_identification"), "CD 7\r\n");
  std::string error;
  // BurnCDROM returns 0 for failure, the reverse of ExecuteSystemCommand's exit status.
  EXPECT_EQ(BurnCDROM(home.path("tree"), nullptr, &error), 0);
  EXPECT_EQ(error, "No CD-ROM recorder is configured.");

  const std::string image = home.path("burn/cd.iso");
  fs::create_directories(home.path("burn"));
  setCdrom("Image", image);
  ASSERT_EQ(BurnCDROM(home.path("tree"), nullptr, &error), 1) << error;
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The temporary name is gone once the image has been renamed into place.
  EXPECT_FALSE(fs::exists(image + ".part"));
  // Extracts the image again with Rock Ridge names on, so that the long mixed-case file name and
  // the binary content can be compared.
  ASSERT_EQ(ExecuteSystemCommand({"xorriso", "-report_about", "FAILURE", "-osirrox", "on", "-indev", image, "-extract",
                                  "/", home.path("back")}),
            0);
  EXPECT_EQ(read(home.path("back/KEYS/KMASTCA")), std::string("\x01\x02\0key", 6));
  EXPECT_EQ(read(home.path("back/ZOD_zrt_identification")), "CD 7\r\n");

  // A second burn finds the medium written: refused, the image kept as it was.
  const auto size = fs::file_size(image);
  // The tree has grown, so an image written again would be likely to differ in size.
  write(home.path("tree/more"), "more");
  EXPECT_EQ(BurnCDROM(home.path("tree"), nullptr, &error), 0);
  EXPECT_EQ(error, "The CD-ROM in the recorder is not blank (" + image + ").");
  EXPECT_EQ(fs::file_size(image), size);

  // No folder, no image folder, xorriso failing: no image and no partial file.
  setCdrom("Image", home.path("burn/other.iso"));
  EXPECT_EQ(BurnCDROM(home.path("missing"), nullptr, &error), 0);
  setCdrom("Image", home.path("absent/other.iso"));
  EXPECT_EQ(BurnCDROM(home.path("tree"), nullptr, &error), 0);
  setCdrom("Image", home.path("burn/other.iso"));
  write(home.path("bin/xorriso"), "#!/bin/sh\nexit 3\n");
  fs::permissions(home.path("bin/xorriso"), fs::perms::owner_all);
  const std::string path = getenv("PATH");
  setenv("PATH", (home.path("bin") + ":" + path).c_str(), 1);
  EXPECT_EQ(BurnCDROM(home.path("tree"), nullptr, &error), 0);
  // Restored before the checks, so that the changed PATH does not reach later tests.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(error, "The CD-ROM could not be written (xorriso ended with 3).");
  EXPECT_FALSE(fs::exists(home.path("burn/other.iso")));
  EXPECT_FALSE(fs::exists(home.path("burn/other.iso.part")));
}

}  // namespace
