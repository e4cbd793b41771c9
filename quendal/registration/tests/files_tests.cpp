// The files of the registration side against hand-written fixtures: "register.db", the three serial
// lists, the anomalies log and the ZRT identification file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "platform/base/paths.h"
#include "platform/base/time.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "registration/resource.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "registration/anomalies.h"
#include "registration/database.h"
#include "model/zephdevice.h"
#include "registration/zrt.h"

namespace {

// Binary mode keeps the CR LF pairs that the tests compare. A file that cannot be opened reads as
// an empty string, so an expected empty text does not prove that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}
// The temporary stream closes at the end of the statement, so the bytes can be read back at once.
// It makes no folder and reports no failure: the folder has to exist first.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Members are built in the order written: the temporary home stands before the application is made
// and goes last, and the presenter outlives the scope that refers to it.
struct FilesTest : ::testing::Test {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  CQuendalApp app;
  std::string folder;

  void SetUp() override {
    // These two names form the registry path of the settings. The limits test writes its values
    // under the same names, so the two places must change together.
    app.m_pszRegistryKey = "Corvane";
    app.m_pszProfileName = "Veldmark Domain Manager";
    // Only the path is worked out here. A test that writes a file itself must first make the
    // folder, with makeDirs or through a load of the register database.
    folder = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), "CikRegister");
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string File(const char* name) { return nbx::paths::join(folder, name); }
  // Gives the string ids of the messages shown so far, in order, so a comparison also catches an
  // extra or a missing message.
  std::vector<unsigned> Ids() const {
    std::vector<unsigned> ids;
    for (auto& m : presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
};

TEST_F(FilesTest, RegisterDatabaseIsReadAndWrittenBackByteForByte) {
  // No folder yet: made on first use, and an empty file created at the load.
  ASSERT_TRUE(app.InitRegisterDatabase());
  EXPECT_TRUE(std::filesystem::exists(File("register.db")));
  EXPECT_TRUE(app.m_RegisterDatabase.empty());
  // An empty map leaves the file untouched.
  WriteAll(File("register.db"), "kept as it is");
  EXPECT_TRUE(SaveRegisterDatabase());
  EXPECT_EQ("kept as it is", ReadAll(File("register.db")));

  WriteAll(File("register.db"),
           "010.000.000.001 ABC123\r\n192.168.001.020   SN 2\r\n010.000.000.001 LATER\r\n010.000.000.003\r\n");
  ASSERT_TRUE(app.InitRegisterDatabase());
  EXPECT_EQ((std::map<std::uint32_t, std::string>{
                {0x0A000001, "LATER"}, {0x0A000003, ""}, {0xC0A80114, "SN 2"}}),
            app.m_RegisterDatabase);
  ASSERT_TRUE(SaveRegisterDatabase());
  // The save writes the map and not the lines it was read from: ascending addresses, one line for
  // each, and one space after the address even when the serial is empty.
  EXPECT_EQ("010.000.000.001 LATER\r\n010.000.000.003 \r\n192.168.001.020 SN 2\r\n", ReadAll(File("register.db")));
  StringList entries;
  ASSERT_TRUE(ListRegisterDatabaseEntries(entries));
  EXPECT_EQ("192.168.001.020 SN 2", entries.back());
}

// Addresses other than four padded groups go through the address conversion: short forms, groups
// out of range or too long, a tab before the serial.
TEST_F(FilesTest, RegisterDatabaseAddressesOfEveryFormAreReadAsTheConversionReadsThem) {
  ASSERT_TRUE(app.InitRegisterDatabase());  // makes the folder
  WriteAll(File("register.db"), "010.000.000.009 A\r\n10.1 B\r\n300.000.000.001 C\r\n0010.000.000.002 D\r\n"
                                "010.000.000.004\tX\r\n010.008.009.010 E\r\n");
  ASSERT_TRUE(app.InitRegisterDatabase());
  EXPECT_EQ((std::map<std::uint32_t, std::string>{{0x0A000001, "B"},
                                                  {0x0A000002, "D"},
                                                  {0x0A000004, ""},
                                                  {0x0A000009, "A"},
                                                  {0x0A08090A, "E"},
                                                  {0xFFFFFFFF, "C"}}),
            app.m_RegisterDatabase);
  // Writing back brings the short and overlong forms to four padded groups, and the address that
  // failed to convert is written as 255.255.255.255.
  ASSERT_TRUE(SaveRegisterDatabase());
  EXPECT_EQ("010.000.000.001 B\r\n010.000.000.002 D\r\n010.000.000.004 \r\n010.000.000.009 A\r\n"
            "010.008.009.010 E\r\n255.255.255.255 C\r\n",
            ReadAll(File("register.db")));
}

// A load over entries already held gives what a first load gives: the entries the file no longer
// has go, the others take the file's serials, lines out of order and repeated addresses included.
TEST_F(FilesTest, RegisterDatabaseLoadedOverHeldEntriesFollowsTheFile) {
  ASSERT_TRUE(app.InitRegisterDatabase());  // makes the folder
  using Entries = std::map<std::uint32_t, std::string>;
  const Entries held{{0x0A000001, "OLD1"}, {0x0A000002, "OLD2"}, {0x0A000005, "OLD5"}, {0x0A000009, "OLD9"}};
  struct Case {
    const char* file;
    Entries expected;
  };
  // From held addresses 1, 2, 5 and 9 the files in turn empty the map, drop 1 and 5 while changing
  // 2, insert 3 in the middle and 10 past the end, and step backwards from 5 to 2 before repeating
  // 5. In the last one F replaces E, and the bare address replaces OLD1 with an empty serial.
  const Case cases[] = {
      {"", {}},
      {"010.000.000.002 NEW2\r\n010.000.000.009 OLD9\r\n", {{0x0A000002, "NEW2"}, {0x0A000009, "OLD9"}}},
      {"010.000.000.001 A\r\n010.000.000.003 C\r\n010.000.000.005 E\r\n010.000.000.010 J\r\n",
       {{0x0A000001, "A"}, {0x0A000003, "C"}, {0x0A000005, "E"}, {0x0A00000A, "J"}}},
      {"010.000.000.005 E\r\n010.000.000.002 B\r\n010.000.000.005 F\r\n010.000.000.001\r\n",
       {{0x0A000001, ""}, {0x0A000002, "B"}, {0x0A000005, "F"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The previous round's load changed the map, so it is filled again to let each case start from
    // the same entries.
    app.m_RegisterDatabase = held;
    WriteAll(File("register.db"), c.file);
    ASSERT_TRUE(app.InitRegisterDatabase());
    EXPECT_EQ(c.expected, app.m_RegisterDatabase);
  }
}

TEST_F(FilesTest, ASerialStandsUnderOneAddressAndAnAddressHoldsOneSerial) {
  SetRegisteredSerial("S", 0x0A000001);
  // Giving S to a second address takes it away from the first, so a single entry is left.
  SetRegisteredSerial("S", 0x0A000002);
  EXPECT_EQ((std::map<std::uint32_t, std::string>{{0x0A000002, "S"}}), app.m_RegisterDatabase);
  // The address is already in use: T replaces S, which from then on is found nowhere.
  AssignRegisteredSerial(0x0A000002, "T");
  EXPECT_EQ((std::map<std::uint32_t, std::string>{{0x0A000002, "T"}}), app.m_RegisterDatabase);
  EXPECT_EQ(0x0A000002u, FindAddressBySerial("T"));
  // 0 is the answer for a serial that is not held and also for an empty one, so callers must not
  // take it for an address.
  EXPECT_EQ(0u, FindAddressBySerial("S"));
  EXPECT_EQ(0u, FindAddressBySerial(""));
  StringList serials;
  EXPECT_TRUE(GetRegisteredSerials(serials));
  EXPECT_EQ((StringList{"T"}), serials);
}

TEST_F(FilesTest, TheModelTakesTheApplicationRegisterDatabaseMutex) {
  app.WaitOnRegisterDatabaseMutex();
  std::atomic<bool> taken{false};
  // The main thread locks through the application object and the worker through the free
  // functions. The wait shows only if both reach the same mutex, and it takes a second thread
  // because an owner may be let into its own mutex again.
  std::thread worker([&] {
    WaitOnRegisterDatabaseMutex();
    taken = true;
    ReleaseRegisterDatabaseMutex();
  });
  // Long enough for the worker to get through if the two locks were different. A worker that
  // starts late leaves the flag false, so a slow machine does not fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken);
  // Must come before the join: the worker cannot end while this thread holds the mutex.
  app.ReleaseRegisterDatabaseMutex();
  worker.join();
  EXPECT_TRUE(taken);
}

TEST_F(FilesTest, ListsFollowTheirReadingRulesAndAbsentFilesAreEmpty) {
  // The old content shows that a load clears the list even when there is no file, which counts as
  // success and shows no message.
  StringList list{"stale"};
  ASSERT_TRUE(LoadSerialBlackList(list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(presenter.messages().empty());
  nbx::paths::makeDirs(folder);
  // This file and the black list get the same first line to show their different rules: here the
  // spaces round SN1 are trimmed, there they are kept. Blank lines are dropped from both.
  WriteAll(File("toregister.sn"), "  SN1 \r\n\r\nSN2\r\n");
  WriteAll(File("serial.bl"), "  SN1 \r\n\r\nSN3\r\n");
  WriteAll(File("serial.wl"), "W1\r\n W2\r\n");
  ASSERT_TRUE(LoadToRegisterList(app.m_ToRegisterList));
  ASSERT_TRUE(LoadSerialBlackList(app.m_SerialBlackList));
  ASSERT_TRUE(LoadSerialWhiteList(app.m_SerialWhiteList));
  EXPECT_EQ((StringList{"SN1", "SN2"}), app.m_ToRegisterList);
  EXPECT_EQ((StringList{"  SN1 ", "SN3"}), app.m_SerialBlackList);  // as they stand
  EXPECT_EQ((StringList{"W1", " W2"}), app.m_SerialWhiteList);
  // A list that cannot be read: 62228, FALSE.
  ::chmod(File("serial.wl").c_str(), 0);
  // A privileged user can read the file in spite of its mode 0. The failure cannot be produced
  // then, so this part is skipped.
  if (::access(File("serial.wl").c_str(), R_OK) != 0) {
    EXPECT_FALSE(LoadSerialWhiteList(list));
    EXPECT_EQ((std::vector<unsigned>{nbx::registration::IDS_STDIO_OPEN_FAILED}), Ids());
  }
}

TEST_F(FilesTest, EachReaderRefusesALineOrAFilePastItsLimit) {
  const char* key = "Software\\Corvane\\Veldmark Domain Manager\\Settings";
  ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser, key, "MaxRegisterLineLength", 24));
  ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser, key, "MaxRegisterFileSize", 100));
  nbx::paths::makeDirs(folder);
  // 15 characters of address, one space and 8 of serial make exactly the limit of 24.
  const std::string atLimit = "010.000.000.001 " + std::string(8, 'S');  // 24 characters
  struct Case {
    const char* file;
    std::function<bool()> load;
  };
  const Case cases[] = {
      {"register.db", [&] { return app.InitRegisterDatabase() != 0; }},
      {"toregister.sn", [&] { return LoadToRegisterList(app.m_ToRegisterList) != 0; }},
      {"serial.bl", [&] { return LoadSerialBlackList(app.m_SerialBlackList) != 0; }},
      {"serial.wl", [&] { return LoadSerialWhiteList(app.m_SerialWhiteList) != 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    struct Content {
      std::string bytes;
      bool read;
    };
    // The first content passes with two lines of exactly 24 characters, so the line end is not
    // counted. The last one has 4 + 97 = 101 bytes against a limit of 100; its lines are short, so
    // it is the file size that refuses it.
    const Content contents[] = {
        {atLimit + "\r\n" + atLimit, true},
        {atLimit + "S\r\n", false},                 // one line too long
        {atLimit + "\r\n" + atLimit + "S", false},  // and the last, without its line end
        {std::string(4, 'x') + std::string(97, '\n'), false},  // the file too long
    };
    for (const Content& content : contents) {
      // Messages from the round before would otherwise spoil the check for exactly one message.
      presenter.clear();
      WriteAll(File(c.file), content.bytes);
      EXPECT_EQ(content.read, c.load());
      if (!content.read) {
        ASSERT_EQ((std::vector<unsigned>{nbx::registration::IDS_STDIO_OPEN_FAILED}), Ids());
        // An oversized file is reported like one that failed to open, with the system's text for
        // EFBIG as the reason.
        EXPECT_NE(std::string::npos, presenter.messages()[0].text.find(std::strerror(EFBIG)));
        // The file stays as it was.
        EXPECT_EQ(content.bytes, ReadAll(File(c.file)));
      }
    }
  }
}

TEST_F(FilesTest, ChecksWithEachControlSetting) {
  // The held list is emptied on purpose: SN1 and SN2 can then come only from the file, which the
  // check reads itself.
  app.m_ToRegisterList = {};
  nbx::paths::makeDirs(folder);
  WriteAll(File("toregister.sn"), " SN1 \r\nSN2\r\n");
  app.m_SerialBlackList = {" BAD "};
  app.m_SerialWhiteList = {"SN1", "WHITE"};
  // The black list counts even with both controls off, and " BAD " matches "BAD" because spaces
  // are ignored. An empty serial passes the to-register control but not the white list. With both
  // controls on a serial must be in both lists: SN1 is, while SN2 and WHITE are each in one.
  struct Case {
    int toRegister, white;
    const char* serial;
    int allowed;
  } cases[] = {
      {0, 0, "", 1},      {0, 0, "ANY", 1},   {0, 0, "BAD", 0},  {0, 0, " BAD", 0},
      {1, 0, "SN1", 1},   {1, 0, " SN1", 1},  {1, 0, "OTHER", 0}, {1, 0, "", 1},
      {0, 1, "", 0},      {0, 1, "WHITE", 1}, {0, 1, "SN2", 0},   {1, 1, "SN1", 1},
      {1, 1, "SN2", 0},   {1, 1, "WHITE", 0},
  };
  for (const Case& c : cases) {
    app.m_bCikAndRegisterControlled = c.toRegister;
    app.m_bCikAndRegisterControlledWhiteList = c.white;
    EXPECT_EQ(c.allowed, IsDeviceSerialNumberAllowed(c.serial))
        << c.toRegister << c.white << " '" << c.serial << "'";
  }
  // The last case left the white list control on and X is not listed, so it is the 0 passed here
  // that lets it through.
  EXPECT_TRUE(IsSerialWhiteListed("X", 0));
}

TEST_F(FilesTest, TheToRegisterListFollowsTheFileWhileTheConsoleRuns) {
  app.m_bCikAndRegisterControlled = 1;
  nbx::paths::makeDirs(folder);
  WriteAll(File("toregister.sn"), "SN1\r\n");
  ASSERT_TRUE(LoadToRegisterList(app.m_ToRegisterList));
  EXPECT_TRUE(IsSerialToRegister("SN1"));
  EXPECT_FALSE(IsSerialToRegister("SN2"));
  WriteAll(File("toregister.sn"), "SN1\r\nSN2\r\n");  // size changes
  EXPECT_TRUE(IsSerialToRegister("SN2"));
  WriteAll(File("toregister.sn"), "SN3\r\nSN4\r\n");  // same size, new write time
  // The new text has the same 10 bytes, so only the write time can reveal the change. It is set by
  // hand because two quick writes may get the same time; UTIME_OMIT leaves the access time alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ::utimensat(AT_FDCWD, File("toregister.sn").c_str(), times, 0);
  EXPECT_FALSE(IsSerialToRegister("SN2"));
  EXPECT_TRUE(IsSerialToRegister("SN4"));
  std::filesystem::remove(File("toregister.sn"));
  // Removing the file empties the list without a message, as for a file that was not there at the
  // start.
  EXPECT_TRUE(GetToRegisterList().empty());
  EXPECT_TRUE(presenter.messages().empty());
}

TEST_F(FilesTest, ListSavesWriteCrLfLinesAndAppendKeepsTheFile) {
  // The folder does not exist yet; the save makes it.
  ASSERT_TRUE(SaveSerialBlackList({"B1", " B2"}));
  EXPECT_EQ("B1\r\n B2\r\n", ReadAll(File("serial.bl")));
  EXPECT_EQ((StringList{"B1", " B2"}), CopySerialBlackList());
  ASSERT_TRUE(AddSerialToBlackList("B3"));
  // A duplicate still returns success, but the file gets no second line: " B2" and "B2" are equal
  // once trimmed.
  ASSERT_TRUE(AddSerialToBlackList("B2"));  // listed already (compared trimmed)
  EXPECT_EQ("B1\r\n B2\r\nB3\r\n", ReadAll(File("serial.bl")));
  ASSERT_TRUE(SaveSerialWhiteList({"W"}));
  EXPECT_EQ("W\r\n", ReadAll(File("serial.wl")));
  // A folder that cannot be made: 61408, then the failed save leaves the list as it was.
  std::filesystem::remove_all(folder);
  // A plain file on the folder's path makes creating the folder fail for any user, which a
  // permission change would not.
  WriteAll(folder, "a file where the folder belongs");
  EXPECT_FALSE(SaveSerialWhiteList({"X"}));
  EXPECT_EQ((std::vector<unsigned>{IDS_CREATE_DIRECTORY_FAILED, nbx::registration::IDS_STDIO_OPEN_FAILED}), Ids());
  EXPECT_EQ((StringList{"W"}), CopySerialWhiteList());
}

TEST_F(FilesTest, AnomaliesLogRecordsAgainstAFixture) {
  WriteAnomalyLog("Request CIK - Serial number in black list. Serial number: SN1.", 1700000000);
  // A time of 0 means the current clock, set here to 3600 seconds after the first record, so
  // 22:13:20 becomes 23:13:20. The clock is shared by the process and is put back before the
  // checks.
  nbx::time::setClock([] { return nbx::time::Seconds{1700003600}; });
  // CR and LF inside an argument come out as \x0D\x0A, so a serial cannot start a line of its own
  // in the log. The line breaks of the message text itself are kept.
  WriteAnomalyLog(
      FormatAnomalyText(nbx::registration::IDS_SERIAL_REGISTERED_IN_CONFIGURATION, {"SN\r\n9", "DEV-A", "DEV-B"}), 0);
  nbx::time::setClock(nullptr);
  EXPECT_EQ(
      "Tue Nov 14 22:13:20 2023 Request CIK - Serial number in black list. Serial number: SN1.\r\n\r\n"
      "Tue Nov 14 23:13:20 2023 Serial number SN\\x0D\\x0A9 has already been registered with device DEV-A in "
      "configuration.\r\nSerial number SN\\x0D\\x0A9 will be associated with device DEV-B.\r\nProceed anyway?\r\n\r\n",
      ReadAll(nbx::paths::join(nbx::paths::home(), "anomalies.log")));
  EXPECT_EQ("Request Register - Serial number is not to be registered. Serial number: X\\x09Y.",
            FormatAnomalyText(nbx::registration::IDS_ANOMALY_NOT_TO_REGISTER, {"Request Register", "X\tY"}));
}

TEST_F(FilesTest, AnomaliesLogRecordsFromTwoThreadsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) WriteAnomalyLog(std::string(200, static_cast<char>('a' + t)), 1700000000);
    });
  for (auto& t : threads) t.join();
  std::istringstream in(ReadAll(GetAnomaliesLogPath()));
  int records = 0;
  for (std::string line; std::getline(in, line);) {
    // Lines are split at LF and keep their CR, so the blank line that closes a record reads as a
    // single CR.
    if (line == "\r") continue;
    // 24 characters of date, a space, 200 letters and the CR make 226. Records run together would
    // change the length, and mixed ones would break the run of 200 equal letters.
    ASSERT_EQ(226u, line.size());
    EXPECT_TRUE(line.find(std::string(200, 'a')) != std::string::npos ||
                line.find(std::string(200, 'b')) != std::string::npos);
    ++records;
  }
  EXPECT_EQ(200, records);
}

TEST_F(FilesTest, ZrtIdentificationFileHasFourLines) {
  // Writing the identification file does not make its folder, as the failures at the end of this
  // test show.
  nbx::paths::makeDirs(GetZrtIdentificationFolder());
  app.m_strUserName = "alice";
  ASSERT_TRUE(WriteZrtIdentificationFile());
  std::string first = ReadAll(GetZrtIdentificationFilePath());
  // The recording date is the current one, so only the text before and after it is compared. With
  // nothing stored yet the generation date is empty, its number 0 and the recording number 1.
  EXPECT_EQ(0u, first.find(" #0 #1\r\nKeys generation date :  - Keys generation number : 0\r\nKeys recording date : "));
  EXPECT_TRUE(first.ends_with(" - Keys recording number : 1\r\nAuthentified user name : alice")) << first;

  app.WriteProfileString("Generated", "Keys generation date", "2024-03-05");
  app.WriteProfileInt("Generated", "Keys generation number", 7);
  ASSERT_TRUE(IncrementZrtRecordingNumber());
  // The file carries the stored recording number plus one: 1 is stored after the first increment,
  // so it says #2. The second increment brings the stored number to 2, and the record then takes
  // "#2" from the file, so the two agree. Another order of these calls would set them apart.
  ASSERT_TRUE(WriteZrtIdentificationFile());
  ASSERT_TRUE(IncrementZrtRecordingNumber());
  ASSERT_TRUE(RecordZrtIdentification());
  EXPECT_EQ("2024-03-05 #7 #2", app.GetProfileString("Recorded", "Keys identification"));
  EXPECT_EQ(2, app.GetProfileInt("Recorded", "Keys recording number", 0));

  ASSERT_TRUE(SetInstalledZrtKeys("SET-7"));
  EXPECT_EQ("SET-7", app.GetProfileString("Installed", "ZRT keys"));
  ASSERT_TRUE(ClearZrtKeyRecords());
  EXPECT_EQ("", app.GetProfileString("Installed", "ZRT keys"));

  std::filesystem::remove_all(GetZrtIdentificationFolder());
  // Recording reads the file and so fails without it, with the same message as the failed write.
  EXPECT_FALSE(RecordZrtIdentification());
  EXPECT_FALSE(WriteZrtIdentificationFile());
  EXPECT_EQ((std::vector<unsigned>{nbx::registration::IDS_FILE_OPEN_FAILED, nbx::registration::IDS_FILE_OPEN_FAILED}), Ids());
}

TEST_F(FilesTest, ZodPersoKeysAreSetOnlyWhereTheSectionExists) {
  std::string key = nbx::registry::appSection(app.m_pszRegistryKey, app.m_pszProfileName, "Installed");
  EXPECT_FALSE(SetInstalledZodPersoKeys("L"));
  // The refused call must not have created the section as a side effect.
  EXPECT_FALSE(nbx::registry::openKey(nbx::registry::Root::CurrentUser, key));
  // Writing any value creates the section, after which the same call succeeds.
  app.WriteProfileString("Installed", "ZRT keys", "x");
  EXPECT_TRUE(SetInstalledZodPersoKeys("L"));
  EXPECT_EQ("L", app.GetProfileString("Installed", "ZOD perso keys"));
}

TEST_F(FilesTest, FolderHoldsFilesAtAnyDepth) {
  std::string root = home.path("keys");
  nbx::paths::makeDirs(root + "/a/b/c");
  nbx::paths::makeDirs(root + "/d");
  // Empty folders do not count, however deep they lie, and a missing root gives false as well.
  EXPECT_FALSE(FolderHoldsFiles(root));
  EXPECT_FALSE(FolderHoldsFiles(home.path("missing")));
  WriteAll(root + "/a/b/c/key", "k");
  EXPECT_TRUE(FolderHoldsFiles(root));
}

}  // namespace
