// Safe save, the daily backup copies, a save killed part way, the device list file and the
// address table, checked on the files themselves.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "document/addresstable.h"
#include "app_fixture.h"
#include "console_world.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "document/mirrorfile.h"
#include "document_test_util.h"
#include "model/clients.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/time.h"
#include "document/selectivedisplay.h"

namespace fs = std::filesystem;

namespace {

// Checks what saves, backups, the device list and the address table leave on disk by comparing
// whole files and folder listings. The fixture fixes the clock, so the backup names are known, and
// State changes the rules and the client group so that two saves differ in bytes. The stage hook
// of the mirror file lets a child process be killed at a chosen stage of a save. Listings are
// sorted, because directory iteration has no set order, and a missing folder counts as empty.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The console world without the card or the journal, the document not the application's.
class FilesTest : public ::testing::Test,
                  protected nbx::test::ConsoleWorld<DocumentModelHostOf<TestModelHost>, doctest::TestApp,
                                                    nbx::test::WorldParts{.homeOnTmpfs = false, .card = false,
                                                                          .appDocument = false, .journal = false}> {
 protected:
  void SetUp() override {
    // Without this wrapper a fatal failure inside OpenWorld would return from that call only, and
    // the set-up would go on with a world half open.
    ASSERT_NO_FATAL_FAILURE(OpenWorld());
    fs::create_directories(home_.home());
    top_ = home_.home() + "/Configuration/nbx_data.nbx";
    fs::create_directories(home_.home() + "/Configuration");
    app_.SetDocumentPath(top_);
    doc_.SetPathName(top_);
    // Noon on a fixed day: the backup names contain the date, so a test running over midnight
    // would otherwise see two days.
    s_clock = nbx::time::fromLocal(2026, 3, 10, 12, 0, 0);
    // The function captures nothing and reads the static s_clock, so a test moves time by changing
    // that value alone.
    nbx::time::setClock([] { return s_clock; });
  }
  void TearDown() override {
    nbx::time::setClock(nullptr);
    CQuendalMirrorFile::SetStageHook(nullptr);
    // Drops the pointers without deleting them; the groups are still in the plane lists and are
    // deleted from there.
    groups_.clear();
    // Every group in the lists, also those the reads appended, was made here.
    for (int plane = 1; plane <= 2; ++plane) {
      // The pointers are copied and the list emptied before the deletes, so the list never holds a
      // freed group.
      std::vector<CVpnClientGroup*> all(GetClientGroupListOfPlane(plane)->begin(), GetClientGroupListOfPlane(plane)->end());
      GetClientGroupListOfPlane(plane)->clear();
      for (CVpnClientGroup* g : all) delete g;
    }
    doctest::SetQosRules(0);
    CloseWorld();
  }
  // A topology whose size depends on `rules`, with one client group named `group`.
  void State(int rules, const std::string& group) {
    doctest::SetQosRules(static_cast<std::size_t>(rules));
    // Only the groups made by an earlier State are deleted, each taken out of the list first.
    // Groups that a read appended are not in groups_ and stay in the list.
    for (CVpnClientGroup* g : groups_) {
      GetClientGroupListOfPlane(1)->remove(g);
      delete g;
    }
    groups_ = {new CVpnClientGroup(group, 7)};
    GetClientGroupListOfPlane(1)->push_back(groups_[0]);
  }
  std::string Backups() const { return home_.home() + "/Backup Files"; }

  std::string top_;
  std::vector<CVpnClientGroup*> groups_;
  static inline nbx::time::Seconds s_clock = 0;
};

TEST_F(FilesTest, MirrorReplacesTheTargetOnlyWhenClosedComplete) {
  const std::string target = home_.path("f.bin");
  doctest::writeFile(target, {1, 2, 3});
  {
    CQuendalMirrorFile f(0);
    ASSERT_TRUE(f.Open(target, nbx::archive::DiskFile::modeCreate | nbx::archive::DiskFile::modeReadWrite));
    f.Write("abcd", 4);
    // The length counts the four new bytes while the target still reads as the old three, so the
    // writing goes to a separate copy.
    EXPECT_EQ(4u, f.GetLength());
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), doctest::readFile(target));
    // Abort discards the copy; the target must keep its old bytes when the object goes out of
    // scope.
    f.Abort();
  }
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), doctest::readFile(target));
  // The temporary copy's name starts with a dot and the target's name. rfind with position 0
  // returns 0 only for a name that starts that way.
  for (const std::string& name : FolderNames(home_.root()))
    EXPECT_NE(0u, name.rfind(".f.bin", 0)) << "left: " << name;
  {
    CQuendalMirrorFile f(0);
    ASSERT_TRUE(f.Open(target, nbx::archive::DiskFile::modeCreate | nbx::archive::DiskFile::modeReadWrite));
    f.Write("abcd", 4);
    // Close puts the finished copy in the target's place.
    f.Close();
  }
  EXPECT_EQ((std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}), doctest::readFile(target));
}

TEST_F(FilesTest, OneBackupOfEachKindPerDayAndNoneForReading) {
  doc_.GroupsFileName() = top_ + "grp";
  State(1, "g1");
  doc_.SaveConfiguration();
  State(2, "g2");
  doc_.GroupsFileName() = top_ + "grp";
  doc_.SaveConfiguration();
  const std::string day1 = nbx::time::formatLocaleLongDate(s_clock);
  // Two saves on one day give one pair of names. The comparisons below show that the second save
  // replaced the first one's backups, as they equal the current files.
  EXPECT_EQ((std::vector<std::string>{"Backup (" + day1 + ").nbx", "Backup (" + day1 + ").nbxgrp"}),
            FolderNames(Backups()));
  EXPECT_EQ(doctest::readFile(top_), doctest::readFile(Backups() + "/Backup (" + day1 + ").nbx"));
  EXPECT_EQ(doctest::readFile(top_ + "grp"), doctest::readFile(Backups() + "/Backup (" + day1 + ").nbxgrp"));

  // Reading copies nothing.
  fs::remove_all(Backups());
  doc_.GroupsFileName() = top_ + "grp";
  ASSERT_TRUE(doc_.ReadDocument(top_, nullptr));
  EXPECT_TRUE(FolderNames(Backups()).empty());

  // One day in seconds, from noon on 10 March to noon on 11 March, so the next save belongs to a
  // new day.
  s_clock += 86400;
  doc_.GroupsFileName().clear();
  doc_.SaveConfiguration();
  // The folder was removed before the read, so these two files are the new day's configuration and
  // groups backup. The save made both although the groups name had been cleared.
  EXPECT_EQ(2u, FolderNames(Backups()).size());
}

TEST_F(FilesTest, ACopySavedElsewhereKeepsItsGroupsFileBackupApart) {
  const std::string copy = home_.path("elsewhere.nbx");
  State(3, "gcopy");
  doc_.GroupsFileName() = home_.path("elsewhere.nbxgrp");
  DocumentFileError e;
  ASSERT_TRUE(doc_.WriteDocument(copy, &e));
  const std::string day = nbx::time::formatLocaleLongDate(s_clock);
  // The backup goes to the folder under the home directory, even when the saved file lies
  // elsewhere.
  EXPECT_EQ(doctest::readFile(copy), doctest::readFile(Backups() + "/Backup (" + day + ").nbx"));
  EXPECT_EQ(doctest::readFile(home_.path("elsewhere.nbxgrp")),
            doctest::readFile(Backups() + "/Backup (" + day + ").nbxgrp"));
}

TEST_F(FilesTest, AFailedBackupSaysNothingAndLeavesTheSave) {
  doctest::writeFile(Backups(), {0});  // a file where the folder should be
  State(1, "g");
  doc_.SaveConfiguration();
  EXPECT_TRUE(fs::exists(top_));
  EXPECT_TRUE(fs::exists(top_ + "grp"));
  EXPECT_TRUE(state_.presenter.messages().empty());

  // A copy that cannot take the backup's name (a folder that is not empty holds it): the save
  // stands, nothing is said and the temporary copy goes.
  fs::remove(Backups());
  const std::string day = nbx::time::formatLocaleLongDate(s_clock);
  const std::string name = Backups() + "/Backup (" + day + ").nbx";
  // The inner folder keeps the backup's name occupied: a file cannot be renamed over a directory.
  fs::create_directories(name + "/kept");
  State(2, "g2");
  doc_.GroupsFileName().clear();
  doc_.SaveConfiguration();
  EXPECT_TRUE(fs::exists(top_));
  EXPECT_TRUE(state_.presenter.messages().empty());
  EXPECT_TRUE(fs::is_directory(name + "/kept"));
  // Each name left must start with the backup prefix; a temporary copy, which starts with a dot,
  // would fail here.
  for (const std::string& n : FolderNames(Backups())) EXPECT_EQ(0u, n.rfind("Backup (", 0)) << n;
}

TEST_F(FilesTest, GroupsFileThatCannotBeCreatedIsReportedOnceAndTheTopologyStaysReadable) {
  State(1, "g");
  doc_.GroupsFileName() = home_.path("missing/folder/x.nbxgrp");
  DocumentFileError e;
  // The write still succeeds, as the topology itself was stored. The groups failure shows up as
  // the single message instead.
  ASSERT_TRUE(doc_.WriteDocument(top_, &e));
  EXPECT_EQ(1u, state_.presenter.messages().size());
  // Cleared so that the read below does not look for the groups file that was never made.
  doc_.GroupsFileName().clear();
  EXPECT_TRUE(doc_.ReadDocument(top_, &e));
}

// A save killed at every stage of its writing leaves, once the document is opened again, the
// previous pair or the new one, each whole, and so for the day's backup pair.
TEST_F(FilesTest, SaveKilledAtAnyPointLeavesWholeFiles) {
  const std::string grp = top_ + "grp";
  // Points both names at one pair before saving; the groups file is the path with grp added.
  auto save = [&](const std::string& path) {
    doc_.GroupsFileName() = path + "grp";
    doc_.SetPathName(path);
    doc_.SaveConfiguration();
  };
  State(50, "old");
  save(top_);
  const auto oldTop = doctest::readFile(top_), oldGrp = doctest::readFile(grp);
  State(3000, "new");  // several buffers of topology
  const std::string other = home_.path("n.nbx");
  // The new state goes to another path to get its expected bytes while the old pair stays.
  // Comparing them later with top_ relies on the contents not depending on the path.
  save(other);
  const auto newTop = doctest::readFile(other), newGrp = doctest::readFile(other + "grp");
  ASSERT_NE(oldTop, newTop);
  ASSERT_NE(oldGrp, newGrp);
  int stages = 0;
  // A complete save is run once just to count the hook calls, which sets how many kill points the
  // loop tries.
  CQuendalMirrorFile::SetStageHook([&](const char*) { ++stages; });
  save(other);
  CQuendalMirrorFile::SetStageHook(nullptr);
  // If the hook were hardly called, the loop would pass while testing almost nothing.
  ASSERT_GT(stages, 8);

  const std::string day = Backups() + "/Backup (" + nbx::time::formatLocaleLongDate(s_clock) + ").nbx";
  // The last round, stages + 1, never reaches its kill point. It is the control run, in which the
  // save finishes and the new pair must be there.
  for (int killAt = 1; killAt <= stages + 1; ++killAt) {
    SCOPED_TRACE(killAt);
    // Each round starts from the old pair, in the working place and in the backup folder, whatever
    // the round before left.
    doctest::writeFile(top_, oldTop);
    doctest::writeFile(grp, oldGrp);
    doctest::writeFile(day, oldTop);
    doctest::writeFile(day + "grp", oldGrp);
    doctest::SetQosRules(3000);  // the read above replaced them
    // The child gets its own copy of the memory, so it saves the same state in each round and its
    // death does not touch the parent's document.
    const pid_t pid = fork();
    if (pid == 0) {
      int n = 0;
      CQuendalMirrorFile::SetStageHook([&](const char*) {
        // SIGKILL cannot be caught, so no destructor or handler tidies up, just as when a process
        // is killed from outside.
        if (++n == killAt) ::raise(SIGKILL);
      });
      save(top_);
      // Leaves without running the fixture's teardown or exit handlers, which belong to the
      // parent.
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // Both directions are checked: killed by the signal in rounds 1 to stages, and a normal end in
    // the round after.
    EXPECT_EQ(killAt <= stages, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    doc_.GroupsFileName() = grp;
    DocumentFileError e;
    // The read comes before the comparison, since a pair is promised to be whole only once the
    // document has been opened again.
    EXPECT_TRUE(doc_.ReadDocument(top_, &e)) << e.messageId;
    const auto top = doctest::readFile(top_), g = doctest::readFile(grp);
    // One new file beside one old file fails; both must come from the same save.
    EXPECT_TRUE((top == oldTop && g == oldGrp) || (top == newTop && g == newGrp));
    if (killAt > stages) {
      EXPECT_TRUE(top == newTop && g == newGrp);
    }
    const auto backupTop = doctest::readFile(day), backupGrp = doctest::readFile(day + "grp");
    EXPECT_TRUE((backupTop == oldTop && backupGrp == oldGrp) || (backupTop == newTop && backupGrp == newGrp));
    doc_.DeleteContents();
    // The read appended its own groups to the list. Those not made by State are deleted, or the
    // next child would write more groups than newGrp holds. The loop runs over a copy because
    // remove changes the list.
    for (CVpnClientGroup* x : std::vector<CVpnClientGroup*>(GetClientGroupListOfPlane(1)->begin(),
                                                            GetClientGroupListOfPlane(1)->end()))
      if (std::find(groups_.begin(), groups_.end(), x) == groups_.end()) {
        GetClientGroupListOfPlane(1)->remove(x);
        delete x;
      }
  }
  // The next save takes away the copies the killed saves left.
  save(top_);
  // Temporary copies start with a dot, so no such name may remain in either folder after a
  // completed save.
  for (const std::string& folder : {fs::path(top_).parent_path().string(), Backups()})
    for (const std::string& name : FolderNames(folder)) EXPECT_NE('.', name[0]) << "left: " << name;
}

TEST_F(FilesTest, ASaveRemovesOnlyTheCopiesOfItsFileWhoseWriterIsGone) {
  const pid_t dead = fork();
  if (dead == 0) std::_Exit(0);
  // Waiting for the child also removes its process entry. Until then its number would still belong
  // to an existing process, and the copy's writer would not count as gone.
  ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
  // The parent of this process serves as the live writer: it is running and is not the process
  // doing the save.
  const std::string d = std::to_string(dead), live = std::to_string(getppid());
  // A copy's name is a dot, the file name, the writer's process number and a suffix. Only this one
  // has both the right file and a dead writer; each name kept below differs in one of these
  // points.
  const std::string killed = home_.path(".f.bin." + d + ".Ab12Cd");
  const std::vector<std::string> kept = {
      home_.path(".f.bin." + live + ".Ef34Gh"),  // a save running in another process
      home_.path(".g.bin." + d + ".Ij56Kl"),     // another file's
      home_.path(".f.bin.x" + d),                // not a copy's name
      home_.path("f.bin." + d),
  };
  doctest::writeFile(killed, {9});
  for (const std::string& k : kept) doctest::writeFile(k, {9});
  CQuendalMirrorFile f(0);
  ASSERT_TRUE(f.Open(home_.path("f.bin"), nbx::archive::DiskFile::modeCreate | nbx::archive::DiskFile::modeReadWrite));
  f.Write("abcd", 4);
  f.Close();
  EXPECT_FALSE(fs::exists(killed));
  for (const std::string& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
  EXPECT_EQ((std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}), doctest::readFile(home_.path("f.bin")));
}

TEST_F(FilesTest, DeviceListFileHasOneLinePerDeviceInListOrder) {
  const std::string path = home_.home() + "/VpnDevices";
  // An empty device list still succeeds and leaves an empty file.
  ASSERT_EQ(1, WriteDeviceListFile());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(0u, fs::file_size(path));

  // These pointers own the devices, while the global list holds plain pointers to them.
  std::vector<std::unique_ptr<CZephDevice>> devices;
  auto add = [&](const char* name, std::uint32_t address) {
    devices.push_back(std::make_unique<CZephDevice>());
    devices.back()->SetName(name);
    devices.back()->SetAdminAddress(address);
    GetZephDeviceList()->push_back(devices.back().get());
  };
  add("GW1", 0x0A000001);
  add("B", 0xC0A80114);
  ASSERT_EQ(1, WriteDeviceListFile());
  // The address is written from its top byte down, so 0xC0A80114 reads 192.168.1.20. Each line
  // ends in a carriage return and a line feed.
  const std::string expected = "10.0.0.1 GW1\r\n192.168.1.20 B\r\n";
  EXPECT_EQ(std::vector<std::uint8_t>(expected.begin(), expected.end()), doctest::readFile(path));

  // A name cannot forge a line of its own.
  devices[1]->SetName("X\n10.9.9.9 Evil\r");
  ASSERT_EQ(1, WriteDeviceListFile());
  // The line feed and the carriage return in the name each become a space, which is why a space
  // stands before the line end. The file still has two lines for two devices.
  const std::string forged = "10.0.0.1 GW1\r\n192.168.1.20 X 10.9.9.9 Evil \r\n";
  EXPECT_EQ(std::vector<std::uint8_t>(forged.begin(), forged.end()), doctest::readFile(path));
  // Taken out of the list before the owners are cleared, so the last write does not follow
  // pointers to freed devices.
  for (auto& d : devices) GetZephDeviceList()->remove(d.get());
  devices.clear();
  ASSERT_EQ(1, WriteDeviceListFile());
  EXPECT_EQ(0u, fs::file_size(path));
}

TEST_F(FilesTest, AddressTableLayoutAndLimits) {
  const std::string path = home_.path("SNATByDSCP.cfg");
  {
    // The table keeps its own copy of the path: the caller's text may go before the write.
    std::string given = path;
    ASSERT_EQ(0, AddressTableInit(given));
    given.assign(given.size(), 'x');
  }
  ASSERT_EQ(0, AddressTableWrite());
  // A record takes 524 bytes: a 4-byte key, 64 entries of 8 bytes up to offset 516, a 4-byte
  // count, and a flag with its padding. 1000 records make 524000, and the key count adds 4.
  EXPECT_EQ(std::vector<std::uint8_t>(524004, 0), doctest::readFile(path));

  // Two keys: the bytes of the file, written from the layout.
  ASSERT_EQ(0, AddressTableAdd(0x0100000A, 0x0200000A, 46));
  // An entry with the same key, address and type returns 0 without being added, which the count of
  // 2 below confirms.
  ASSERT_EQ(0, AddressTableAdd(0x0100000A, 0x0200000A, 46));  // already there
  ASSERT_EQ(0, AddressTableAdd(0x0100000A, 0x0200000A, 10));  // another type
  ASSERT_EQ(0, AddressTableAdd(0x0500000A, 0x0300000A, 0xFF));
  ASSERT_EQ(0, AddressTableWrite());
  std::vector<std::uint8_t> expected(524004, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Lowest byte first: 0x0100000A is stored as 0A 00 00 01.
    for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 0x0100000A);
  put32(4, 0x0200000A), expected[8] = 46, expected[9] = 1;
  // The second entry starts at 4 + 8 = 12. The same address with another type has an entry of its
  // own.
  put32(12, 0x0200000A), expected[16] = 10, expected[17] = 1;
  put32(516, 2), expected[520] = 1;
  put32(524, 0x0500000A);
  put32(528, 0x0300000A), expected[532] = 0xFF, expected[533] = 1;
  // The second record starts at 524, so its count and flag lie that much further on than the first
  // record's.
  put32(524 + 516, 1), expected[524 + 520] = 1;
  put32(524000, 2);
  EXPECT_EQ(expected, doctest::readFile(path));

  // 64 entries per key; the 65th distinct one is refused and changes nothing.
  for (std::uint32_t i = 2; i < 64; ++i) ASSERT_EQ(0, AddressTableAdd(0x0100000A, i, 1));
  // The key already had two entries and the loop added addresses 2 to 63, which is 62 more, so the
  // record is full at 64.
  const AddressTableRecord before = GetAddressTable().records[0];
  EXPECT_EQ(-4, AddressTableAdd(0x0100000A, 999, 1));
  EXPECT_EQ(0, std::memcmp(&before, &GetAddressTable().records[0], sizeof before));

  // 1000 keys: a new one is refused, a known one still takes an entry.
  ASSERT_EQ(0, AddressTableInit(path));
  // All 1000 fit only because the second Init dropped the two keys added earlier.
  for (std::uint32_t k = 1; k <= 1000; ++k) ASSERT_EQ(0, AddressTableAdd(k, 1, 1));
  EXPECT_EQ(-2, AddressTableAdd(1001, 1, 1));
  EXPECT_EQ(0, AddressTableAdd(500, 2, 1));
  // Keys are stored in the order they were added, so key 500 is at index 499.
  EXPECT_EQ(2u, GetAddressTable().records[499].entryCount);
  EXPECT_EQ(1000u, GetAddressTable().keyCount);

  // Init accepts a path in a missing folder; the error appears only when the table is written.
  ASSERT_EQ(0, AddressTableInit(home_.path("no/such/folder/x.cfg")));
  EXPECT_EQ(-2, AddressTableWrite());
}

}  // namespace
